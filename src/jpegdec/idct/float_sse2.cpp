// Floating-point inverse DCT (mode 3), SSE2 form: the AAN kernel of the
// scalar form on four single-precision lanes.
//
// Pass 1 runs on each group of four columns (skipping the kernel when the
// group's rows 1..7 are zero); pass 2 takes four rows at a time, transposed
// in 4x4 tiles. Coefficients are dequantized without the 1/8, which is
// applied to the final values instead; these are rounded to the nearest
// integer, ties to even (the default rounding of the conversion), packed to
// bytes with signed saturation and moved to 0..255 by adding 128. Values are
// clamped to +-1024 before the conversion, so huge results saturate to 0 or
// 255 like the scalar form's instead of turning into the conversion's
// out-of-range value. The samples differ from the scalar form's by at most
// one, where a value lies at or within rounding of a half.
#include <emmintrin.h>

#include "idct/float_sse_kernel.h"
#include "idct/idct.h"

namespace {

using qel_float_sse::kernel;
using qel_float_sse::row_pass;

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

// Signed 16-bit lanes 0-3 (hi: 4-7) of v as floats.
QEL_ALWAYS_INLINE __m128 lo_ps(__m128i v) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)); }
QEL_ALWAYS_INLINE __m128 hi_ps(__m128i v) { return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)); }

// x / 8 rounded to an integer, after clamping to +-1024.
QEL_ALWAYS_INLINE __m128i to_int(__m128 x) {
    const __m128 v = _mm_mul_ps(x, _mm_set1_ps(0.125f));
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1024.0f)), _mm_set1_ps(1024.0f)));
}

} // namespace

void qel_jpegdec_idct_float_sse2(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                 const qel_range_tables *) {
    const float *m = static_cast<const float *>(quant);
    const __m128i *cp = reinterpret_cast<const __m128i *>(coef);
    __m128 w[2][8]; // pass-1 results: [column group][row]

    __m128i c[8];
    for (int r = 0; r < 8; ++r) c[r] = _mm_loadu_si128(cp + r);
    __m128i ac = _mm_or_si128(_mm_or_si128(c[1], c[2]), _mm_or_si128(c[3], c[4]));
    ac = _mm_or_si128(ac, _mm_or_si128(_mm_or_si128(c[5], c[6]), c[7]));
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128()));

    for (int g = 0; g < 2; ++g) {
        __m128 *x = w[g];
        if (((zero >> (8 * g)) & 0xFF) == 0xFF) {
            const __m128 d0 = _mm_mul_ps(g ? hi_ps(c[0]) : lo_ps(c[0]), _mm_loadu_ps(m + 4 * g));
            for (int k = 0; k < 8; ++k) x[k] = d0;
            continue;
        }
        for (int k = 0; k < 8; ++k) x[k] = _mm_mul_ps(g ? hi_ps(c[k]) : lo_ps(c[k]), _mm_loadu_ps(m + 8 * k + 4 * g));
        kernel(x);
    }

    const __m128i bias = _mm_set1_epi8(-128);
    for (int h = 0; h < 2; ++h) {
        __m128 x[8];
        row_pass(w, h, x);
        const __m128i p0 = _mm_packs_epi32(to_int(x[0]), to_int(x[4]));
        const __m128i p1 = _mm_packs_epi32(to_int(x[1]), to_int(x[5]));
        const __m128i p2 = _mm_packs_epi32(to_int(x[2]), to_int(x[6]));
        const __m128i p3 = _mm_packs_epi32(to_int(x[3]), to_int(x[7]));
        const __m128i b01 = _mm_add_epi8(_mm_packs_epi16(p0, p1), bias);
        const __m128i b23 = _mm_add_epi8(_mm_packs_epi16(p2, p3), bias);
        uint8_t *const *out = rows + 4 * h;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out[0] + col), b01);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out[1] + col), _mm_unpackhi_epi64(b01, b01));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out[2] + col), b23);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out[3] + col), _mm_unpackhi_epi64(b23, b23));
    }
}
