// Accurate integer inverse DCT (mode 1), scalar forms of sizes 1, 2, 4 and 8.
//
// All arithmetic is that of signed 32-bit integers. It is carried out on
// unsigned 32-bit values so that out-of-range inputs wrap (as 32-bit hardware
// arithmetic does) instead of being undefined; ">> n" is an arithmetic shift
// of the signed value.
#include "idct/idct.h"

namespace {

typedef uint32_t u32;

// Arithmetic shift right of the signed 32-bit value held in v.
inline int32_t asr(u32 v, int n) { return static_cast<int32_t>(v) >> n; }

// Level shift by 128 and saturating clamp to 0..255.
inline uint8_t clamp_sample(int32_t y) {
    int64_t s = static_cast<int64_t>(y) + 128;
    return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

// 32-bit product of a coefficient and its quantization value.
inline u32 dequant(const int16_t *coef, const uint16_t *quant, int i) {
    return static_cast<u32>(static_cast<int32_t>(coef[i]) * static_cast<int32_t>(quant[i]));
}

inline u32 k(int32_t c) { return static_cast<u32>(c); }

// The 8-point kernel shared by both passes of the 8x8 transform.
inline void kernel8(u32 x0, u32 x1, u32 x2, u32 x3, u32 x4, u32 x5, u32 x6, u32 x7, u32 o[8]) {
    // Even part.
    u32 z1 = (x2 + x6) * k(4433);
    u32 t2 = z1 - x6 * k(15137);
    u32 t3 = z1 + x2 * k(6270);
    u32 t0 = (x0 + x4) << 13;
    u32 t1 = (x0 - x4) << 13;
    u32 e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
    // Odd part.
    u32 a = x7, b = x5, c = x3, d = x1;
    u32 y1 = a + d, y2 = b + c, y3 = a + c, y4 = b + d;
    u32 y5 = (y3 + y4) * k(9633);
    a *= k(2446);
    b *= k(16819);
    c *= k(25172);
    d *= k(12299);
    y1 *= k(-7373);
    y2 *= k(-20995);
    y3 = y3 * k(-16069) + y5;
    y4 = y4 * k(-3196) + y5;
    a += y1 + y3;
    b += y2 + y4;
    c += y2 + y3;
    d += y1 + y4;
    o[0] = e0 + d;
    o[7] = e0 - d;
    o[1] = e1 + c;
    o[6] = e1 - c;
    o[2] = e2 + b;
    o[5] = e2 - b;
    o[3] = e3 + a;
    o[4] = e3 - a;
}

// The reduced 4-point kernel (x4 is not an input).
inline void kernel4(u32 x0, u32 x1, u32 x2, u32 x3, u32 x5, u32 x6, u32 x7, u32 o[4]) {
    u32 t0 = x0 << 14;
    u32 t2 = x2 * k(15137) - x6 * k(6270);
    u32 e0 = t0 + t2, e1 = t0 - t2;
    u32 a = x7, b = x5, c = x3, d = x1;
    u32 p = a * k(-1730) + b * k(11893) + c * k(-17799) + d * k(8697);
    u32 r = a * k(-4176) + b * k(-4926) + c * k(7373) + d * k(20995);
    o[0] = e0 + r;
    o[1] = e1 + p;
    o[2] = e1 - p;
    o[3] = e0 - r;
}

// The reduced 2-point kernel (inputs x0, x1, x3, x5, x7).
inline void kernel2(u32 x0, u32 x1, u32 x3, u32 x5, u32 x7, u32 o[2]) {
    u32 e = x0 << 15;
    u32 p = x7 * k(-5906) + x5 * k(6967) + x3 * k(-10426) + x1 * k(29692);
    o[0] = e + p;
    o[1] = e - p;
}

} // namespace

void qel_jpegdec_idct_islow_8x8(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                int col) {
    u32 ws[64]; // ws[8 * row + column]
    for (int c = 0; c < 8; c++) {
        u32 d[8];
        for (int v = 0; v < 8; v++) d[v] = dequant(coef, quant, 8 * v + c);
        if ((d[1] | d[2] | d[3] | d[4] | d[5] | d[6] | d[7]) == 0) {
            u32 dc = d[0] << 2;
            for (int v = 0; v < 8; v++) ws[8 * v + c] = dc;
            continue;
        }
        u32 o[8];
        kernel8(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], o);
        for (int v = 0; v < 8; v++) ws[8 * v + c] = static_cast<u32>(asr(o[v] + 1024, 11));
    }
    for (int r = 0; r < 8; r++) {
        const u32 *w = ws + 8 * r;
        uint8_t *out = rows[r] + col;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            uint8_t s = clamp_sample(asr(w[0] + 16, 5));
            for (int i = 0; i < 8; i++) out[i] = s;
            continue;
        }
        u32 o[8];
        kernel8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int i = 0; i < 8; i++) out[i] = clamp_sample(asr(o[i] + 131072, 18));
    }
}

void qel_jpegdec_idct_islow_4x4(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                int col) {
    u32 ws[32]; // ws[8 * row + column], rows 0..3; column 4 is never used
    for (int c = 0; c < 8; c++) {
        if (c == 4) continue;
        u32 d0 = dequant(coef, quant, c), d1 = dequant(coef, quant, 8 + c),
            d2 = dequant(coef, quant, 16 + c), d3 = dequant(coef, quant, 24 + c),
            d5 = dequant(coef, quant, 40 + c), d6 = dequant(coef, quant, 48 + c),
            d7 = dequant(coef, quant, 56 + c);
        if ((d1 | d2 | d3 | d5 | d6 | d7) == 0) {
            u32 dc = d0 << 2;
            for (int v = 0; v < 4; v++) ws[8 * v + c] = dc;
            continue;
        }
        u32 o[4];
        kernel4(d0, d1, d2, d3, d5, d6, d7, o);
        for (int v = 0; v < 4; v++) ws[8 * v + c] = static_cast<u32>(asr(o[v] + 2048, 12));
    }
    for (int r = 0; r < 4; r++) {
        const u32 *w = ws + 8 * r;
        uint8_t *out = rows[r] + col;
        if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
            uint8_t s = clamp_sample(asr(w[0] + 16, 5));
            for (int i = 0; i < 4; i++) out[i] = s;
            continue;
        }
        u32 o[4];
        kernel4(w[0], w[1], w[2], w[3], w[5], w[6], w[7], o);
        for (int i = 0; i < 4; i++) out[i] = clamp_sample(asr(o[i] + 262144, 19));
    }
}

void qel_jpegdec_idct_islow_2x2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                int col) {
    static const int kCols[5] = {0, 1, 3, 5, 7};
    u32 ws[16]; // ws[8 * row + column], rows 0 and 1; columns 2, 4, 6 unused
    for (int i = 0; i < 5; i++) {
        int c = kCols[i];
        u32 d0 = dequant(coef, quant, c), d1 = dequant(coef, quant, 8 + c),
            d3 = dequant(coef, quant, 24 + c), d5 = dequant(coef, quant, 40 + c),
            d7 = dequant(coef, quant, 56 + c);
        if ((d1 | d3 | d5 | d7) == 0) {
            ws[c] = ws[8 + c] = d0 << 2;
            continue;
        }
        u32 o[2];
        kernel2(d0, d1, d3, d5, d7, o);
        ws[c] = static_cast<u32>(asr(o[0] + 4096, 13));
        ws[8 + c] = static_cast<u32>(asr(o[1] + 4096, 13));
    }
    for (int r = 0; r < 2; r++) {
        const u32 *w = ws + 8 * r;
        uint8_t *out = rows[r] + col;
        if ((w[1] | w[3] | w[5] | w[7]) == 0) {
            out[0] = out[1] = clamp_sample(asr(w[0] + 16, 5));
            continue;
        }
        u32 o[2];
        kernel2(w[0], w[1], w[3], w[5], w[7], o);
        out[0] = clamp_sample(asr(o[0] + 524288, 20));
        out[1] = clamp_sample(asr(o[1] + 524288, 20));
    }
}

void qel_jpegdec_idct_islow_1x1(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                int col) {
    rows[0][col] = clamp_sample(asr(dequant(coef, quant, 0) + 4, 3));
}
