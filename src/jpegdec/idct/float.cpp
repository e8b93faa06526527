// Floating-point inverse DCTs of the AAN factorisation: the scalar form of
// mode 3, and the range-table modes 6, 13 and 14.
//
// The dct_table multipliers are q[8r+c] * s(r) * s(c) in single precision
// (times 1/8 for modes 13 and 14), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16),
// so a dequantized input d = coefficient * multiplier is already scaled for
// the AAN kernel, and the two passes together multiply by 8. Every value is
// kept in single precision. The modes differ only in where the 1/8 is
// applied and in how a pass-2 value becomes a sample:
//   3:  d carries the 1/8; bias 128.5 in the DC; truncate; clamp.
//   6:  no 1/8; truncate to v; sample R[((v + 4) >> 3) & 1023] from centred + 384.
//   13: 1/8 in the multipliers; bias 512.5; truncate to v; R[v & 1023] from offset + 128.
//   14: 1/8 in the multipliers; bias 128.5; truncate to v; R[v & 1023] from centred + 256.
// The callers empty the MMX state before these forms run.
#include <cstdint>

#include "idct/aan_kernel.h"
#include "idct/idct.h"

namespace {

// The multiplier K of qel_aan's kernel.
constexpr float kMul[3] = {1.414213562f, 1.847759065f, 1.082392200f};

// Single precision throughout.
struct FloatArith {
    using T = float;
    static float cut(float v) { return v; }
    template <int K> static float mul(float x) { return x * kMul[K]; }
    static float t12(float z5, float z10) { return z5 + z10 * -2.613125930f; }
};

inline void kernel(const float x[8], float o[8]) { qel_aan::kernel<FloatArith>(x, o); }

// Both passes. `pre` multiplies every multiplier (1 or the 1/8 of mode 3),
// `bias` is added to each row's DC term before pass 2, and `sample` turns a
// pass-2 value into a byte.
template <class Sample>
inline void transform(const float *m, float pre, const int16_t *coef, float bias, uint8_t *const *rows, int col,
                      Sample sample) {
    float ws[64];
    for (int c = 0; c < 8; ++c) {
        if ((coef[8 + c] | coef[16 + c] | coef[24 + c] | coef[32 + c] | coef[40 + c] | coef[48 + c] |
             coef[56 + c]) == 0) {
            const float d0 = (m[c] * pre) * float(coef[c]);
            for (int k = 0; k < 8; ++k) ws[8 * k + c] = d0;
            continue;
        }
        float x[8], o[8];
        for (int k = 0; k < 8; ++k) x[k] = (m[8 * k + c] * pre) * float(coef[8 * k + c]);
        kernel(x, o);
        for (int k = 0; k < 8; ++k) ws[8 * k + c] = o[k];
    }
    for (int r = 0; r < 8; ++r) {
        float *w = ws + 8 * r;
        w[0] += bias;
        float o[8];
        kernel(w, o);
        uint8_t *out = rows[r] + col;
        for (int k = 0; k < 8; ++k) out[k] = sample(o[k]);
    }
}

// Truncation toward zero to a 32-bit integer, saturating (NaN gives the
// minimum) so that no conversion is out of range.
inline int32_t trunc_sat(float v) {
    if (!(v >= -2147483648.0f)) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Truncation toward zero, then clamping to 0..255.
inline uint8_t trunc_clamp(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

void prescaled(const void *quant, const int16_t *coef, uint8_t *const *rows, int col, float bias,
               const uint8_t *range) {
    transform(static_cast<const float *>(quant), 1.0f, coef, bias, rows, col,
              [range](float v) { return range[static_cast<uint32_t>(trunc_sat(v)) & 1023]; });
}

} // namespace

void qel_jpegdec_idct_float_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                              const qel_range_tables *) {
    transform(static_cast<const float *>(quant), 0.125f, coef, 128.5f, rows, col, trunc_clamp);
}

void qel_jpegdec_idct_float_descale_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                      const qel_range_tables *rt) {
    // Index ((v + 4) >> 3) & 1023 from byte 384: y = (v + 4) >> 3 in
    // -512..511 gives y + 128 clamped; only bits 3..12 of v + 4 matter, so
    // the 32-bit sum may wrap.
    const uint8_t *range = rt->centred + 384;
    transform(static_cast<const float *>(quant), 1.0f, coef, 0.0f, rows, col, [range](float v) {
        return range[((static_cast<uint32_t>(trunc_sat(v)) + 4u) >> 3) & 1023];
    });
}

void qel_jpegdec_idct_float_prescaled_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                        const qel_range_tables *rt) {
    // v in 384..639 gives v - 384, lower v 0, higher v 255.
    prescaled(quant, coef, rows, col, 512.5f, rt->offset + 512 - 384);
}

void qel_jpegdec_idct_float_prescaled_center_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                               const qel_range_tables *rt) {
    // v in 0..255 is the sample, 256..639 gives 255, 640..1023 gives 0.
    prescaled(quant, coef, rows, col, 128.5f, rt->centred + 256);
}
