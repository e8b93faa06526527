// Scalar transforms of dequantized blocks whose DC carries the level shift
// (+1024): the sparse-case accurate integer transform (mode 7) and the
// floating-point transform with rounding half away from zero (mode 8).
#include <cstdint>

#include "idct/idct.h"

namespace {

// ---------------------------------------------------------------------------
// Mode 7: the 13-bit fixed-point kernel of the accurate transform, rows
// first, choosing per row and per column a formula by its zero inputs.
// Arithmetic is that of signed 32-bit integers, carried out on unsigned
// values so that extreme inputs wrap instead of being undefined.

typedef uint32_t u32;

inline u32 k(int32_t c) { return static_cast<u32>(c); }
inline int32_t asr(u32 v, int n) { return static_cast<int32_t>(v) >> n; }

// o[0..7] from natural-order inputs x[0..7].
inline void sparse_kernel(const u32 x[8], u32 o[8]) {
    // Even part. A lone x2 or x6 uses the merged products 10703 = 4433 + 6270
    // and -10703 (not 4433 - 15137 = -10704).
    const u32 t0 = (x[0] + x[4]) << 13;
    const u32 t1 = (x[0] - x[4]) << 13;
    u32 e0, e1, e2, e3;
    if ((x[2] | x[6]) == 0) {
        e0 = e3 = t0;
        e1 = e2 = t1;
    } else {
        u32 t2, t3;
        if (x[6] == 0) {
            t2 = k(4433) * x[2];
            t3 = k(10703) * x[2];
        } else if (x[2] == 0) {
            t2 = k(-10703) * x[6];
            t3 = k(4433) * x[6];
        } else {
            const u32 z1 = (x[2] + x[6]) * k(4433);
            t2 = z1 - x[6] * k(15137);
            t3 = z1 + x[2] * k(6270);
        }
        e0 = t0 + t3;
        e3 = t0 - t3;
        e1 = t1 + t2;
        e2 = t1 - t2;
    }

    // Odd part: T0..T3 are the terms paired with e3, e2, e1 and e0. One or
    // two nonzero inputs take the merged constants, each rounded on its own.
    const u32 x1 = x[1], x3 = x[3], x5 = x[5], x7 = x[7];
    const int nz = (x1 != 0) | (x3 != 0) << 1 | (x5 != 0) << 2 | (x7 != 0) << 3;
    u32 T0, T1, T2, T3;
    switch (nz) {
    case 1: // x1
        T0 = k(2260) * x1;
        T1 = k(6436) * x1;
        T2 = k(9633) * x1;
        T3 = k(11363) * x1;
        break;
    case 2: // x3
        T0 = k(-6436) * x3;
        T1 = k(-11363) * x3;
        T2 = k(-2260) * x3;
        T3 = k(9633) * x3;
        break;
    case 4: // x5
        T0 = k(9633) * x5;
        T1 = k(2260) * x5;
        T2 = k(-11363) * x5;
        T3 = k(6436) * x5;
        break;
    case 8: // x7
        T0 = k(-11363) * x7;
        T1 = k(9633) * x7;
        T2 = k(-6436) * x7;
        T3 = k(2260) * x7;
        break;
    case 3: { // x1, x3
        const u32 s = x1 + x3;
        T0 = k(8697) * x1 - k(6436) * s;
        T1 = k(6436) * s - k(17799) * x3;
        T2 = k(9633) * s - k(11893) * x3;
        T3 = k(1730) * x1 + k(9633) * s;
        break;
    }
    case 5: { // x1, x5
        const u32 s = x1 + x5;
        T0 = k(9633) * s - k(7373) * x1;
        T1 = k(6436) * s - k(4176) * x5;
        T2 = k(9633) * s - k(20995) * x5;
        T3 = k(4926) * x1 + k(6436) * s;
        break;
    }
    case 6: { // x3, x5
        const u32 s = x3 + x5;
        T0 = k(9633) * s - k(16069) * x3;
        T1 = k(13623) * x5 - k(11363) * s;
        T2 = k(9102) * x3 - k(11363) * s;
        T3 = k(9633) * s - k(3196) * x5;
        break;
    }
    case 9: { // x1, x7
        const u32 s = x1 + x7;
        T0 = k(2260) * s - k(13623) * x7;
        T1 = k(9633) * s - k(3196) * x1;
        T2 = k(9633) * s - k(16069) * x7;
        T3 = k(9102) * x1 + k(2260) * s;
        break;
    }
    case 10: { // x3, x7
        const u32 s = x3 + x7;
        T0 = k(-6436) * s - k(4926) * x7;
        T1 = k(9633) * s - k(20995) * x3;
        T2 = k(4176) * x3 - k(6436) * s;
        T3 = k(9633) * s - k(7373) * x7;
        break;
    }
    case 12: { // x5, x7
        const u32 s = x5 + x7;
        T0 = k(9633) * s - k(16069) * x7 - k(4926) * x7;
        T1 = k(9633) * s - k(3196) * x5 - k(4176) * x5;
        T2 = k(9633) * s - k(16069) * x7 - k(20995) * x5;
        T3 = k(9633) * s - k(3196) * x5 - k(7373) * x7;
        break;
    }
    default: { // none, three or four: the full formulas
        u32 a = x7, b = x5, c = x3, d = x1;
        u32 z1 = a + d, z2 = b + c, z3 = a + c, z4 = b + d;
        const u32 z5 = (z3 + z4) * k(9633);
        a *= k(2446);
        b *= k(16819);
        c *= k(25172);
        d *= k(12299);
        z1 *= k(-7373);
        z2 *= k(-20995);
        z3 = z3 * k(-16069) + z5;
        z4 = z4 * k(-3196) + z5;
        T0 = a + z1 + z3;
        T1 = b + z2 + z4;
        T2 = c + z2 + z3;
        T3 = d + z1 + z4;
        break;
    }
    }
    o[0] = e0 + T3;
    o[7] = e0 - T3;
    o[1] = e1 + T2;
    o[6] = e1 - T2;
    o[2] = e2 + T1;
    o[5] = e2 - T1;
    o[3] = e3 + T0;
    o[4] = e3 - T0;
}

inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---------------------------------------------------------------------------
// Mode 8.

// s(0) = 1, s(k) = sqrt(2) cos(k pi / 16).
constexpr double kS[8] = {1.0,
                          1.3870398453221475,
                          1.3065629648763766,
                          1.1758756024193588,
                          1.0,
                          0.7856949583871023,
                          0.5411961001461971,
                          0.2758993792829431};

struct Prescale {
    float p[64];
};
constexpr Prescale make_prescale() {
    Prescale t{};
    for (int i = 0; i < 64; ++i) t.p[i] = static_cast<float>(kS[i >> 3] * kS[i & 7] / 8.0);
    return t;
}
// P[8r+c] = s(r) s(c) / 8 in single precision.
constexpr Prescale kPrescale = make_prescale();

constexpr double kC6p = 1.8477590650225735; // 2 cos(pi/8)
constexpr double kC2p = 0.7653668647301797; // 2 sin(pi/8)
constexpr double kR2 = 1.4142135623730951;  // sqrt(2)

// One-dimensional pass on x[0], x[step], ..., x[7 step]. Named values and
// parenthesised groups are single precision; the products inside a group
// are formed in double precision.
inline void round_pass(const float *in, int step, float y[8]) {
    const float x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
    const float x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
    const float s17 = x1 + x7;
    const float d17 = x1 - x7;
    const float s53 = x5 + x3;
    const float d53 = x5 - x3;
    const float od07 = s17 + s53;
    const float g16 = static_cast<float>(double(d17) * kC6p - double(d53) * kC2p);
    const float od16 = g16 - od07;
    const float g25 = s17 - s53;
    const float od25 = static_cast<float>(double(g25) * kR2 - double(od16));
    const float g34 = static_cast<float>(double(d17) * -kC2p - double(d53) * kC6p);
    const float od34 = g34 + od25;
    const float s26 = x2 + x6;
    const float g26 = x2 - x6;
    const float d26 = static_cast<float>(double(g26) * kR2 - double(s26));
    const float s04 = x0 + x4;
    const float d04 = x0 - x4;
    const float os07 = s04 + s26;
    const float os16 = d04 + d26;
    const float os25 = d04 - d26;
    const float os34 = s04 - s26;
    y[0] = os07 + od07;
    y[7] = os07 - od07;
    y[1] = os16 + od16;
    y[6] = os16 - od16;
    y[2] = os25 + od25;
    y[5] = os25 - od25;
    y[3] = os34 - od34;
    y[4] = os34 + od34;
}

// Rounding half away from zero, then clamping to 0..255. A negative value
// rounds to 0 or below and clamps to 0; a nonnegative one is floor(y + 0.5),
// formed exactly in double precision and truncated (which is floor there)
// after clamping, so no conversion is out of range.
inline uint8_t round_clamp(float y) {
    if (!(y >= 0.0f)) return 0;
    const double t = double(y) + 0.5;
    if (t >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(t));
}

} // namespace

void qel_jpegdec_idct_islow_sparse_c(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                     const qel_range_tables *) {
    int16_t ws[64];

    // Row pass on the even/odd layout: a stored row is x0 x2 x4 x6 x1 x3 x5 x7.
    for (int r = 0; r < 8; ++r) {
        const int16_t *p = coef + 8 * r;
        int16_t *w = ws + 8 * r;
        if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
            const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(u32(int32_t(p[0])) << 2));
            for (int i = 0; i < 8; ++i) w[i] = v;
            continue;
        }
        const u32 x[8] = {u32(int32_t(p[0])), u32(int32_t(p[4])), u32(int32_t(p[1])), u32(int32_t(p[5])),
                          u32(int32_t(p[2])), u32(int32_t(p[6])), u32(int32_t(p[3])), u32(int32_t(p[7]))};
        u32 o[8];
        sparse_kernel(x, o);
        for (int i = 0; i < 8; ++i) w[i] = static_cast<int16_t>(static_cast<uint16_t>(asr(o[i] + 1024, 11)));
    }

    // Column pass, natural order; the level shift is in the DC.
    for (int c = 0; c < 8; ++c) {
        const int16_t *w = ws + c;
        if ((w[8] | w[16] | w[24] | w[32] | w[40] | w[48] | w[56]) == 0) {
            // (w0 << 13 + 2^17) >> 18.
            const uint8_t v = clamp255((int32_t(w[0]) + 16) >> 5);
            for (int r = 0; r < 8; ++r) rows[r][col + c] = v;
            continue;
        }
        u32 x[8], o[8];
        for (int i = 0; i < 8; ++i) x[i] = u32(int32_t(w[8 * i]));
        sparse_kernel(x, o);
        for (int r = 0; r < 8; ++r) rows[r][col + c] = clamp255(asr(o[r] + 131072, 18));
    }
}

void qel_jpegdec_idct_float_round_c(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                    const qel_range_tables *) {
    float ws[64];
    for (int i = 0; i < 64; ++i) ws[i] = float(coef[i]) * kPrescale.p[i];
    for (int r = 0; r < 8; ++r) {
        float y[8];
        round_pass(ws + 8 * r, 1, y);
        for (int i = 0; i < 8; ++i) ws[8 * r + i] = y[i];
    }
    for (int c = 0; c < 8; ++c) {
        float y[8];
        round_pass(ws + c, 8, y);
        for (int r = 0; r < 8; ++r) rows[r][col + c] = round_clamp(y[r]);
    }
}
