// Floating-point inverse DCT (mode 3), SSE form: the arithmetic of the SSE2
// form (see float_sse2.cpp), with the conversions between 16-bit integers
// and floats done through MMX registers, as SSE without SSE2 requires. The
// final values are multiplied by 1/8 and converted with the default rounding
// (to nearest, ties to even). The form ends by emptying the MMX state.
#include <xmmintrin.h>

#include <cstring>

#include "idct/float_sse_kernel.h"
#include "idct/idct.h"

namespace {

using qel_float_sse::kernel;
using qel_float_sse::row_pass;

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m64 load4(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

QEL_ALWAYS_INLINE uint64_t bits4(const int16_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// x / 8 rounded to a signed 16-bit integer, after clamping to +-1024.
QEL_ALWAYS_INLINE __m64 to_int(__m128 x) {
    const __m128 v = _mm_mul_ps(x, _mm_set1_ps(0.125f));
    return _mm_cvtps_pi16(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1024.0f)), _mm_set1_ps(1024.0f)));
}

} // namespace

void qel_jpegdec_idct_float_sse(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *) {
    const float *m = static_cast<const float *>(quant);
    __m128 w[2][8]; // pass-1 results: [column group][row]

    for (int g = 0; g < 2; ++g) {
        const int16_t *cp = coef + 4 * g;
        __m128 *x = w[g];
        const uint64_t ac = bits4(cp + 8) | bits4(cp + 16) | bits4(cp + 24) | bits4(cp + 32) | bits4(cp + 40) |
                            bits4(cp + 48) | bits4(cp + 56);
        if (ac == 0) {
            const __m128 d0 = _mm_mul_ps(_mm_cvtpi16_ps(load4(cp)), _mm_loadu_ps(m + 4 * g));
            for (int k = 0; k < 8; ++k) x[k] = d0;
            continue;
        }
        for (int k = 0; k < 8; ++k)
            x[k] = _mm_mul_ps(_mm_cvtpi16_ps(load4(cp + 8 * k)), _mm_loadu_ps(m + 8 * k + 4 * g));
        kernel(x);
    }

    const __m64 bias = _mm_set1_pi8(-128);
    for (int h = 0; h < 2; ++h) {
        __m128 x[8];
        row_pass(w, h, x);
        for (int j = 0; j < 4; ++j) {
            const __m64 b = _mm_add_pi8(_mm_packs_pi16(to_int(x[j]), to_int(x[4 + j])), bias);
            std::memcpy(rows[4 * h + j] + col, &b, 8);
        }
    }
    _mm_empty();
}
