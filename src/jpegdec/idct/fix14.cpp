// Mode 9: row/column transform with 14-bit constants on dequantized
// coefficients (DC biased by 4 << bits, which becomes the level shift).
// Scalar form on natural order (the vector forms read the vector
// coefficient layout, which the entropy decoders produce exactly when a
// vector form is selected).
//
// Constants W_k = round(16384 sqrt(2) cos(k pi / 16)), except W4 = 16383.
// Rows are shifted by 11 and columns by 20: 31 bits, the 2 x 14 bits of the
// constants and the 3 of the 2-D transform's 1/8 (a DC of 1024 gives 128).
// The column rounding, one half after the shift, is 32 x W4 folded into the
// DC term.
// 32-bit sums are formed on unsigned values so that extreme inputs wrap as
// the hardware's do; work values keep their low 16 bits.
#include <cstring>

#include "idct/idct.h"

namespace {

typedef uint32_t u32;

constexpr int32_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

inline u32 mul(int32_t w, int32_t x) { return static_cast<u32>(w) * static_cast<u32>(x); }
inline int32_t asr(u32 v, int n) { return static_cast<int32_t>(v) >> n; }
inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The terms of inputs 1, 2 and 3 of both passes: a0 holds the term of input 0
// (with its rounding) on entry and the even output 0 on return.
inline void terms0123(int32_t x1, int32_t x2, int32_t x3, u32 &a0, u32 &a1, u32 &a2, u32 &a3, u32 &b0, u32 &b1,
                      u32 &b2, u32 &b3) {
    a1 = a0 + mul(W6, x2);
    a2 = a0 - mul(W6, x2);
    a3 = a0 - mul(W2, x2);
    a0 += mul(W2, x2);
    b0 = mul(W1, x1) + mul(W3, x3);
    b1 = mul(W3, x1) - mul(W7, x3);
    b2 = mul(W5, x1) - mul(W1, x3);
    b3 = mul(W7, x1) - mul(W5, x3);
}

void row_pass(const int16_t *x, int16_t *w) {
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
        const int16_t v = low16(x[0] * 8);
        for (int i = 0; i < 8; i++) w[i] = v;
        return;
    }
    const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    u32 a0 = mul(W4, x0) + 1024;
    u32 a1, a2, a3, b0, b1, b2, b3;
    terms0123(x1, x2, x3, a0, a1, a2, a3, b0, b1, b2, b3);
    if ((x[4] | x[5] | x[6] | x[7]) != 0) {
        const int32_t x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
        a0 += mul(W4, x4) + mul(W6, x6);
        a1 += -mul(W4, x4) - mul(W2, x6);
        a2 += -mul(W4, x4) + mul(W2, x6);
        a3 += mul(W4, x4) - mul(W6, x6);
        b0 += mul(W5, x5) + mul(W7, x7);
        b1 += -mul(W1, x5) - mul(W5, x7);
        b2 += mul(W7, x5) + mul(W3, x7);
        b3 += mul(W3, x5) - mul(W1, x7);
    }
    w[0] = low16(asr(a0 + b0, 11));
    w[7] = low16(asr(a0 - b0, 11));
    w[1] = low16(asr(a1 + b1, 11));
    w[6] = low16(asr(a1 - b1, 11));
    w[2] = low16(asr(a2 + b2, 11));
    w[5] = low16(asr(a2 - b2, 11));
    w[3] = low16(asr(a3 + b3, 11));
    w[4] = low16(asr(a3 - b3, 11));
}

// Column c of the work area into the samples s[8 r + c].
void col_pass(const int16_t *w, uint8_t *s) {
    const int32_t x0 = w[0], x1 = w[8], x2 = w[16], x3 = w[24];
    const int32_t x4 = w[32], x5 = w[40], x6 = w[48], x7 = w[56];
    u32 a0 = mul(W4, x0 + 32);
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        const uint8_t v = clamp255(asr(a0, 20));
        for (int r = 0; r < 8; r++) s[8 * r] = v;
        return;
    }
    u32 a1, a2, a3, b0, b1, b2, b3;
    terms0123(x1, x2, x3, a0, a1, a2, a3, b0, b1, b2, b3);
    if (x4) {
        a0 += mul(W4, x4);
        a1 -= mul(W4, x4);
        a2 -= mul(W4, x4);
        a3 += mul(W4, x4);
    }
    if (x5) {
        b0 += mul(W5, x5);
        b1 -= mul(W1, x5);
        b2 += mul(W7, x5);
        b3 += mul(W3, x5);
    }
    if (x6) {
        a0 += mul(W6, x6);
        a1 -= mul(W2, x6);
        a2 += mul(W2, x6);
        a3 -= mul(W6, x6);
    }
    if (x7) {
        b0 += mul(W7, x7);
        b1 -= mul(W5, x7);
        b2 += mul(W3, x7);
        b3 -= mul(W1, x7);
    }
    s[0] = clamp255(asr(a0 + b0, 20));
    s[56] = clamp255(asr(a0 - b0, 20));
    s[8] = clamp255(asr(a1 + b1, 20));
    s[48] = clamp255(asr(a1 - b1, 20));
    s[16] = clamp255(asr(a2 + b2, 20));
    s[40] = clamp255(asr(a2 - b2, 20));
    s[24] = clamp255(asr(a3 + b3, 20));
    s[32] = clamp255(asr(a3 - b3, 20));
}

} // namespace

// Natural-order block into 8 x 8 samples, row r at rows[r] + col.
void qel_jpegdec_idct_fix14_c(const void *, int16_t *coef, uint8_t *const *rows, int col,
                              const qel_range_tables *) {
    uint64_t ac = 0;
    for (int i = 0; i < 64; i += 4) {
        uint64_t v;
        std::memcpy(&v, coef + i, 8);
        ac |= i == 0 ? v >> 16 : v;
    }
    if (ac == 0) {
        // Only the DC: row 0 becomes 8 x0 (low 16 bits), the other rows 0.
        const uint8_t v = clamp255(asr(mul(W4, low16(coef[0] * 8) + 32), 20));
        for (int r = 0; r < 8; r++) std::memset(rows[r] + col, v, 8);
        return;
    }
    int16_t ws[64];
    uint8_t s[64];
    for (int r = 0; r < 8; r++) row_pass(coef + 8 * r, ws + 8 * r);
    for (int c = 0; c < 8; c++) col_pass(ws + c, s + c);
    for (int r = 0; r < 8; r++) std::memcpy(rows[r] + col, s + 8 * r, 8);
}
