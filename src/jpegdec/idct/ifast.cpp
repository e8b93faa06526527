// Fast integer inverse DCTs of the AAN factorisation: the scalar 16-bit form
// of mode 2, and the 32-bit form of mode 12.
//
// Both take quantized coefficients in natural order and the dct_table
// multipliers, in which the AAN scale factors are folded:
//   m[8r+c] = (q[8r+c] * round(16384 * s(r) * s(c)) + 2048) >> 12,
//   s(0) = 1, s(k) = sqrt(2) cos(k pi / 16),
// so the dequantized inputs carry 2^2 = 4 extra units of precision, and the
// two one-dimensional passes together another factor 8: the outputs are
// descaled by >> 5. M(x, k) = (x * k) >> 8 stands for multiplication by k/256
// with k = 362 (sqrt 2), 473 (1.847759065), 277 (1.082392200) and 669
// (2.613125930); the shift truncates toward minus infinity.
#include <cstdint>

#include "idct/aan_kernel.h"
#include "idct/idct.h"

namespace {

// ---------------------------------------------------------------------------
// Mode 2: every product, sum, difference and M result is cut to 16 signed
// bits; the eight outputs of each one-dimensional pass are the full sums and
// differences of two such 16-bit values.

// Low 16 bits of v as a signed value.
inline int32_t w16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// M on a 16-bit value: the 32-bit product cannot overflow (|x| <= 2^15,
// k < 2^10).
inline int32_t m16(int32_t x, int32_t k) { return w16((x * k) >> 8); }

// M constant of qel_aan's multiplier K.
constexpr int32_t kM[3] = {362, 473, 277};

struct Arith16 {
    using T = int32_t;
    static int32_t cut(int32_t v) { return w16(v); }
    template <int K> static int32_t mul(int32_t x) { return m16(x, kM[K]); }
    static int32_t t12(int32_t z5, int32_t z10) { return z5 + m16(z10, -669); }
};

inline void kernel16(const int32_t x[8], int32_t o[8]) { qel_aan::kernel<Arith16>(x, o); }

// (v >> 5) + 128 clamped to 0..255, for any 32-bit v.
inline uint8_t descale_clamp(int32_t v) {
    const int32_t y = (v >> 5) + 128;
    return static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
}

// True when rows 1..7 of column c of the coefficient block are zero.
inline bool column_ac_zero(const int16_t *coef, int c) {
    return (coef[8 + c] | coef[16 + c] | coef[24 + c] | coef[32 + c] | coef[40 + c] | coef[48 + c] |
            coef[56 + c]) == 0;
}

// ---------------------------------------------------------------------------
// Mode 12: the same kernel in 32-bit arithmetic, which wraps modulo 2^32
// (unsigned arithmetic); ">>" is the arithmetic shift of the signed value.
// Its t12 is z5 - M(z10, 2.613125930), which differs by one from
// z5 + M(z10, -2.613125930) whenever 669 z10 is not a multiple of 256.

typedef uint32_t u32;

inline u32 asr(u32 v, int n) { return static_cast<u32>(static_cast<int32_t>(v) >> n); }
inline u32 m32(u32 x, u32 k) { return asr(x * k, 8); }

struct Arith32 {
    using T = u32;
    static u32 cut(u32 v) { return v; }
    template <int K> static u32 mul(u32 x) { return m32(x, u32(kM[K])); }
    static u32 t12(u32 z5, u32 z10) { return z5 - m32(z10, 669); }
};

inline void kernel32(const u32 x[8], u32 o[8]) { qel_aan::kernel<Arith32>(x, o); }

} // namespace

void qel_jpegdec_idct_ifast_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                              const qel_range_tables *) {
    const int16_t *m = static_cast<const int16_t *>(quant);
    int32_t ws[64];

    // Pass 1: columns. A column without AC terms keeps the full 32-bit
    // product of its DC term.
    for (int c = 0; c < 8; ++c) {
        if (column_ac_zero(coef, c)) {
            const int32_t d0 = int32_t(coef[c]) * m[c];
            for (int k = 0; k < 8; ++k) ws[8 * k + c] = d0;
            continue;
        }
        int32_t x[8], o[8];
        for (int k = 0; k < 8; ++k) x[k] = w16(int32_t(coef[8 * k + c]) * m[8 * k + c]);
        kernel16(x, o);
        for (int k = 0; k < 8; ++k) ws[8 * k + c] = o[k];
    }

    // Pass 2: rows, reading the low 16 bits of each work value; the zero
    // test and the DC of an all-zero row use the values as stored.
    for (int r = 0; r < 8; ++r) {
        const int32_t *w = ws + 8 * r;
        uint8_t *out = rows[r] + col;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            const uint8_t v = descale_clamp(w[0]);
            for (int k = 0; k < 8; ++k) out[k] = v;
            continue;
        }
        int32_t x[8], o[8];
        for (int k = 0; k < 8; ++k) x[k] = w16(w[k]);
        kernel16(x, o);
        for (int k = 0; k < 8; ++k) out[k] = descale_clamp(o[k]);
    }
}

void qel_jpegdec_idct_ifast_wide_c(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                   const qel_range_tables *rt) {
    const int32_t *m = static_cast<const int32_t *>(quant);
    // Offset layout from byte 512. An index ((v >> 5) & 1023) - 384 reaches
    // bytes 128..1151: with the bias 16400 = 16384 + 16 folded into v,
    // y = (v - 16384 + 16) >> 5 in -512..511 gives y + 128 clamped, larger
    // magnitudes wrap modulo 1024.
    const uint8_t *range = rt->offset + 512;
    u32 ws[64];

    for (int c = 0; c < 8; ++c) {
        if (column_ac_zero(coef, c)) {
            const u32 d0 = u32(int32_t(coef[c])) * u32(m[c]);
            for (int k = 0; k < 8; ++k) ws[8 * k + c] = d0;
            continue;
        }
        u32 x[8], o[8];
        for (int k = 0; k < 8; ++k) x[k] = u32(int32_t(coef[8 * k + c])) * u32(m[8 * k + c]);
        kernel32(x, o);
        for (int k = 0; k < 8; ++k) ws[8 * k + c] = o[k];
    }

    for (int r = 0; r < 8; ++r) {
        u32 *w = ws + 8 * r;
        uint8_t *out = rows[r] + col;
        w[0] += 16400;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            const uint8_t v = range[int32_t(asr(w[0], 5) & 1023) - 384];
            for (int k = 0; k < 8; ++k) out[k] = v;
            continue;
        }
        u32 o[8];
        kernel32(w, o);
        for (int k = 0; k < 8; ++k) out[k] = range[int32_t(asr(o[k], 5) & 1023) - 384];
    }
}
