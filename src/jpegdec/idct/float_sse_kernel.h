// The 8-point AAN kernel of the vector forms of mode 3 on four float lanes,
// and its second pass over four rows; both need SSE only. The SSE and
// the SSE2 form include this header in their own instruction-set files; the
// functions are static, so each file keeps its own copy.
#ifndef QEL_FLOAT_SSE_KERNEL_H
#define QEL_FLOAT_SSE_KERNEL_H

#include <xmmintrin.h>

#define QEL_FLOAT_SSE_INLINE static inline __attribute__((always_inline))

namespace qel_float_sse {

// One pass on x[0..7] (four lanes each), in place; outputs unscaled.
QEL_FLOAT_SSE_INLINE void kernel(__m128 x[8]) {
    const __m128 k_sqrt2 = _mm_set1_ps(1.414213562f);
    const __m128 a10 = _mm_add_ps(x[0], x[4]);
    const __m128 a11 = _mm_sub_ps(x[0], x[4]);
    const __m128 a13 = _mm_add_ps(x[2], x[6]);
    const __m128 a12 = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(x[2], x[6]), k_sqrt2), a13);
    const __m128 e0 = _mm_add_ps(a10, a13);
    const __m128 e3 = _mm_sub_ps(a10, a13);
    const __m128 e1 = _mm_add_ps(a11, a12);
    const __m128 e2 = _mm_sub_ps(a11, a12);

    const __m128 z13 = _mm_add_ps(x[5], x[3]);
    const __m128 z10 = _mm_sub_ps(x[5], x[3]);
    const __m128 z11 = _mm_add_ps(x[1], x[7]);
    const __m128 z12 = _mm_sub_ps(x[1], x[7]);
    const __m128 t7 = _mm_add_ps(z11, z13);
    const __m128 t11 = _mm_mul_ps(_mm_sub_ps(z11, z13), k_sqrt2);
    const __m128 z5 = _mm_mul_ps(_mm_add_ps(z10, z12), _mm_set1_ps(1.847759065f));
    const __m128 t10 = _mm_sub_ps(_mm_mul_ps(z12, _mm_set1_ps(1.082392200f)), z5);
    const __m128 t12 = _mm_add_ps(z5, _mm_mul_ps(z10, _mm_set1_ps(-2.613125930f)));
    const __m128 t6 = _mm_sub_ps(t12, t7);
    const __m128 t5 = _mm_sub_ps(t11, t6);
    const __m128 t4 = _mm_add_ps(t10, t5);

    x[0] = _mm_add_ps(e0, t7);
    x[7] = _mm_sub_ps(e0, t7);
    x[1] = _mm_add_ps(e1, t6);
    x[6] = _mm_sub_ps(e1, t6);
    x[2] = _mm_add_ps(e2, t5);
    x[5] = _mm_sub_ps(e2, t5);
    x[4] = _mm_add_ps(e3, t4);
    x[3] = _mm_sub_ps(e3, t4);
}

QEL_FLOAT_SSE_INLINE void transpose4(__m128 &a, __m128 &b, __m128 &c, __m128 &d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The second pass on rows 4h..4h+3 of the first pass's results
// w[column group][row]: x[j] holds columns 0-3 and x[4 + j] columns 4-7 of
// row 4h + j, unscaled.
QEL_FLOAT_SSE_INLINE void row_pass(const __m128 w[2][8], int h, __m128 x[8]) {
    for (int j = 0; j < 4; ++j) {
        x[j] = w[0][4 * h + j];
        x[4 + j] = w[1][4 * h + j];
    }
    transpose4(x[0], x[1], x[2], x[3]);
    transpose4(x[4], x[5], x[6], x[7]);
    kernel(x);
    // Back to one row per register.
    transpose4(x[0], x[1], x[2], x[3]);
    transpose4(x[4], x[5], x[6], x[7]);
}

} // namespace qel_float_sse

#undef QEL_FLOAT_SSE_INLINE

#endif
