// Mode 9 (14-bit row/column transform), SSE2 form on the vector layout.
//
// The vector layout stores the block in four groups of 16 coefficients, each
// holding two rows A and B (rows 0/4, 1/3, 2/6, 5/7) as the 32-bit pairs
//   A(x0,x4) B(x0,x4) A(x2,x6) B(x2,x6) | A(x1,x3) B(x1,x3) A(x5,x7) B(x5,x7),
// so every pair is a pmaddwd operand. Two groups side by side give the four
// pair vectors of four rows; the row kernel (fix14_kernel.h) yields each
// output k as 32-bit lanes, and packing the two row sets gives, per column
// k, the 16-bit work values of rows (0 4 1 3 2 6 5 7): again the pairs
// (y0,y4) (y1,y3) (y2,y6) (y5,y7) of the column pass. A 4 x 4 transpose of
// 32-bit pairs puts four columns side by side, and the same kernel runs on
// them.
//
// Work values are packed with signed saturation, samples with unsigned
// saturation. Against the scalar form: rows with only x0 take the general
// formula here (the scalar form uses 8 x0, different by one once |x0|
// exceeds 1024), so samples may differ by one in isolated positions.
#include <emmintrin.h>

#include "idct/fix14_kernel.h"
#include "idct/idct.h"

namespace {

struct V128 {
    using T = __m128i;
    static T madd(T a, int32_t pair) { return _mm_madd_epi16(a, _mm_set1_epi32(pair)); }
    static T add(T a, T b) { return _mm_add_epi32(a, b); }
    static T sub(T a, T b) { return _mm_sub_epi32(a, b); }
    template <int N> static T srai(T a) { return _mm_srai_epi32(a, N); }
};

// Column pass of four columns whose work vectors are w0..w3.
inline __attribute__((always_inline)) void columns(__m128i w0, __m128i w1, __m128i w2, __m128i w3,
                                                   __m128i o[8]) {
    const __m128i t0 = _mm_unpacklo_epi32(w0, w1), t1 = _mm_unpacklo_epi32(w2, w3);
    const __m128i t2 = _mm_unpackhi_epi32(w0, w1), t3 = _mm_unpackhi_epi32(w2, w3);
    qel_fix14::kernel<V128, 20, false>(_mm_unpacklo_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                       _mm_unpackhi_epi64(t0, t1), _mm_unpackhi_epi64(t2, t3),
                                       _mm_setzero_si128(), o);
}

inline __attribute__((always_inline)) void store2(uint8_t *const *rows, int r, int col, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r] + col), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r + 1] + col), _mm_unpackhi_epi64(v, v));
}

} // namespace

void qel_jpegdec_idct_fix14_sse2(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                 const qel_range_tables *) {
    const __m128i *p = reinterpret_cast<const __m128i *>(coef);
    const __m128i g0a = _mm_loadu_si128(p), g0b = _mm_loadu_si128(p + 1);
    const __m128i g1a = _mm_loadu_si128(p + 2), g1b = _mm_loadu_si128(p + 3);
    const __m128i g2a = _mm_loadu_si128(p + 4), g2b = _mm_loadu_si128(p + 5);
    const __m128i g3a = _mm_loadu_si128(p + 6), g3b = _mm_loadu_si128(p + 7);

    const __m128i ac = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(g0a, _mm_srli_si128(_mm_slli_si128(g0a, 14), 14)), g0b),
                     _mm_or_si128(g1a, g1b)),
        _mm_or_si128(_mm_or_si128(g2a, g2b), _mm_or_si128(g3a, g3b)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
        const __m128i b = _mm_set1_epi8(static_cast<char>(qel_fix14::dc_sample(coef[0])));
        for (int r = 0; r < 8; r++) _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r] + col), b);
        return;
    }

    __m128i s1[8], s2[8];
    // Rows 0 4 1 3 (row 0 in lane 0), then rows 2 6 5 7.
    const __m128i rnd_first = _mm_setr_epi32(qel_fix14::kRowRoundFirst, qel_fix14::kRowRound,
                                             qel_fix14::kRowRound, qel_fix14::kRowRound);
    qel_fix14::kernel<V128, 11, true>(_mm_unpacklo_epi64(g0a, g1a), _mm_unpackhi_epi64(g0a, g1a),
                                      _mm_unpacklo_epi64(g0b, g1b), _mm_unpackhi_epi64(g0b, g1b), rnd_first, s1);
    qel_fix14::kernel<V128, 11, true>(_mm_unpacklo_epi64(g2a, g3a), _mm_unpackhi_epi64(g2a, g3a),
                                      _mm_unpacklo_epi64(g2b, g3b), _mm_unpackhi_epi64(g2b, g3b),
                                      _mm_set1_epi32(qel_fix14::kRowRound), s2);
    __m128i w[8];
    for (int k = 0; k < 8; k++) w[k] = _mm_packs_epi32(s1[k], s2[k]);

    __m128i lo[8], hi[8];
    columns(w[0], w[1], w[2], w[3], lo);
    columns(w[4], w[5], w[6], w[7], hi);
    for (int r = 0; r < 8; r += 2)
        store2(rows, r, col,
               _mm_packus_epi16(_mm_packs_epi32(lo[r], hi[r]), _mm_packs_epi32(lo[r + 1], hi[r + 1])));
}
