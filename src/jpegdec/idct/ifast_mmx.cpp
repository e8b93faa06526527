// Fast integer inverse DCT (mode 2), MMX form: the AAN kernel of the scalar
// form on four 16-bit lanes, with the arithmetic of the SSE2 form (exact
// 16-bit M from the low and high halves of each product).
//
// Pass 1 runs on each group of four columns (skipping the kernel when the
// group's rows 1..7 are zero) into a 16-bit work block; pass 2 takes four
// rows at a time, transposed in 4x4 tiles, and transposes its outputs back
// before packing each row to bytes. Only MMX instructions are used, and the
// form ends by emptying the MMX state.
#include <mmintrin.h>

#include <cstring>

#include "idct/idct.h"

namespace {

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

// The constants k of M (see ifast_sse2.cpp).
enum : int16_t { K_SQRT2 = 362, K_1_847 = 473, K_1_082 = 277, K_M2_613 = -669 };

QEL_ALWAYS_INLINE __m64 load4(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

QEL_ALWAYS_INLINE void store_m64(void *p, __m64 v) { std::memcpy(p, &v, 8); }

// Bits 8..23 of the 32-bit products x * k.
QEL_ALWAYS_INLINE __m64 mulk(__m64 x, int16_t k) {
    const __m64 kk = _mm_set1_pi16(k);
    return _mm_or_si64(_mm_slli_pi16(_mm_mulhi_pi16(x, kk), 8), _mm_srli_pi16(_mm_mullo_pi16(x, kk), 8));
}

QEL_ALWAYS_INLINE void kernel(__m64 x[8]) {
    const __m64 a10 = _mm_add_pi16(x[0], x[4]);
    const __m64 a11 = _mm_sub_pi16(x[0], x[4]);
    const __m64 a13 = _mm_add_pi16(x[2], x[6]);
    const __m64 a12 = _mm_sub_pi16(mulk(_mm_sub_pi16(x[2], x[6]), K_SQRT2), a13);
    const __m64 e0 = _mm_add_pi16(a10, a13);
    const __m64 e3 = _mm_sub_pi16(a10, a13);
    const __m64 e1 = _mm_add_pi16(a11, a12);
    const __m64 e2 = _mm_sub_pi16(a11, a12);

    const __m64 z13 = _mm_add_pi16(x[5], x[3]);
    const __m64 z10 = _mm_sub_pi16(x[5], x[3]);
    const __m64 z11 = _mm_add_pi16(x[1], x[7]);
    const __m64 z12 = _mm_sub_pi16(x[1], x[7]);
    const __m64 t7 = _mm_add_pi16(z11, z13);
    const __m64 t11 = mulk(_mm_sub_pi16(z11, z13), K_SQRT2);
    const __m64 z5 = mulk(_mm_add_pi16(z10, z12), K_1_847);
    const __m64 t10 = _mm_sub_pi16(mulk(z12, K_1_082), z5);
    const __m64 t12 = _mm_add_pi16(z5, mulk(z10, K_M2_613));
    const __m64 t6 = _mm_sub_pi16(t12, t7);
    const __m64 t5 = _mm_sub_pi16(t11, t6);
    const __m64 t4 = _mm_add_pi16(t10, t5);

    x[0] = _mm_add_pi16(e0, t7);
    x[7] = _mm_sub_pi16(e0, t7);
    x[1] = _mm_add_pi16(e1, t6);
    x[6] = _mm_sub_pi16(e1, t6);
    x[2] = _mm_add_pi16(e2, t5);
    x[5] = _mm_sub_pi16(e2, t5);
    x[4] = _mm_add_pi16(e3, t4);
    x[3] = _mm_sub_pi16(e3, t4);
}

// 4x4 transpose of 16-bit elements.
QEL_ALWAYS_INLINE void transpose4(__m64 &a, __m64 &b, __m64 &c, __m64 &d) {
    const __m64 t0 = _mm_unpacklo_pi16(a, b);
    const __m64 t1 = _mm_unpackhi_pi16(a, b);
    const __m64 t2 = _mm_unpacklo_pi16(c, d);
    const __m64 t3 = _mm_unpackhi_pi16(c, d);
    a = _mm_unpacklo_pi32(t0, t2);
    b = _mm_unpackhi_pi32(t0, t2);
    c = _mm_unpacklo_pi32(t1, t3);
    d = _mm_unpackhi_pi32(t1, t3);
}

} // namespace

void qel_jpegdec_idct_ifast_mmx(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *) {
    const int16_t *m = static_cast<const int16_t *>(quant);
    alignas(8) int16_t ws[64];

    // Pass 1: columns 4g..4g+3, one per lane.
    for (int g = 0; g < 2; ++g) {
        const int16_t *cp = coef + 4 * g;
        const int16_t *mp = m + 4 * g;
        __m64 x[8];
        __m64 ac = _mm_or_si64(_mm_or_si64(load4(cp + 8), load4(cp + 16)), _mm_or_si64(load4(cp + 24), load4(cp + 32)));
        ac = _mm_or_si64(ac, _mm_or_si64(_mm_or_si64(load4(cp + 40), load4(cp + 48)), load4(cp + 56)));
        if ((_mm_cvtsi64_si32(ac) | _mm_cvtsi64_si32(_mm_srli_si64(ac, 32))) == 0) {
            const __m64 d0 = _mm_mullo_pi16(load4(cp), load4(mp));
            for (int k = 0; k < 8; ++k) store_m64(ws + 8 * k + 4 * g, d0);
            continue;
        }
        for (int k = 0; k < 8; ++k) x[k] = _mm_mullo_pi16(load4(cp + 8 * k), load4(mp + 8 * k));
        kernel(x);
        for (int k = 0; k < 8; ++k) store_m64(ws + 8 * k + 4 * g, x[k]);
    }

    // Pass 2: rows 4h..4h+3, one per lane.
    const __m64 bias = _mm_set1_pi8(-128);
    for (int h = 0; h < 2; ++h) {
        const int16_t *w = ws + 32 * h;
        __m64 x[8];
        for (int k = 0; k < 4; ++k) {
            x[k] = load4(w + 8 * k);
            x[4 + k] = load4(w + 8 * k + 4);
        }
        transpose4(x[0], x[1], x[2], x[3]);
        transpose4(x[4], x[5], x[6], x[7]);
        kernel(x);
        for (int k = 0; k < 8; ++k) x[k] = _mm_srai_pi16(x[k], 5);
        // Back to one row per register: columns 0-3 and 4-7.
        transpose4(x[0], x[1], x[2], x[3]);
        transpose4(x[4], x[5], x[6], x[7]);
        for (int j = 0; j < 4; ++j)
            store_m64(rows[4 * h + j] + col, _mm_add_pi8(_mm_packs_pi16(x[j], x[4 + j]), bias));
    }
    _mm_empty();
}
