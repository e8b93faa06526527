// Mode 9 (14-bit row/column transform), AVX2 form on the vector layout.
//
// The same computation as the SSE2 form, with all eight rows of the row pass
// and all eight columns of the column pass in one set of 32-bit lanes, so
// its samples equal the SSE2 (and MMX) form's for every input.
//
// Row pass: the vector layout holds rows 0/4, 1/3, 2/6 and 5/7 as pmaddwd
// pairs (see the SSE2 form); the two 128-bit halves take the groups 0, 1
// and 2, 3, so the lanes hold the rows 0 4 1 3 | 2 6 5 7. Packing outputs k
// and k + 4 with signed saturation gives the work columns k and k + 4 as
// 16-bit pairs (y0,y4) (y1,y3) | (y2,y6) (y5,y7); a transpose of 32-bit pairs
// and a swap of halves give the four pair vectors of columns 0..7.
// Column pass: no rounding term (row 0's rounder carries it), shift by 20,
// signed-saturating pack to 16 bits, unsigned-saturating pack to bytes.
#include <immintrin.h>

#include "idct/fix14_kernel.h"
#include "idct/idct.h"

namespace {

struct V256 {
    using T = __m256i;
    static T madd(T a, int32_t pair) { return _mm256_madd_epi16(a, _mm256_set1_epi32(pair)); }
    static T add(T a, T b) { return _mm256_add_epi32(a, b); }
    static T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    template <int N> static T srai(T a) { return _mm256_srai_epi32(a, N); }
};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m256i load2(const int16_t *lo, const int16_t *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

QEL_ALWAYS_INLINE void store8(uint8_t *const *rows, int r, int col, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r] + col), v);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(rows[r + 1] + col), _mm_castsi128_ps(v));
}

// Four output rows (lanes: columns 0..3 | 4..7) into bytes, rows r..r+3.
QEL_ALWAYS_INLINE void store4(uint8_t *const *rows, int r, int col, const __m256i *o) {
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3]));
    // Dwords: r c0-3, r+1 c0-3, r+2 c0-3, r+3 c0-3 | the same for c4-7.
    const __m256i v = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    store8(rows, r, col, _mm256_castsi256_si128(v));
    store8(rows, r + 2, col, _mm256_extracti128_si256(v, 1));
}

} // namespace

void qel_jpegdec_idct_fix14_avx2(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                 const qel_range_tables *) {
    // Groups of 16 coefficients, A holding the even pairs, B the odd ones.
    const __m256i a02 = load2(coef, coef + 32), b02 = load2(coef + 8, coef + 40);
    const __m256i a13 = load2(coef + 16, coef + 48), b13 = load2(coef + 24, coef + 56);

    const __m256i dc_mask = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(a02, dc_mask), b02), _mm256_or_si256(a13, b13));
    if (_mm256_testz_si256(ac, ac)) {
        const __m128i b = _mm_set1_epi8(static_cast<char>(qel_fix14::dc_sample(coef[0])));
        for (int r = 0; r < 8; r++) _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r] + col), b);
        _mm256_zeroupper();
        return;
    }

    __m256i s[8];
    const int32_t r0 = qel_fix14::kRowRoundFirst, r = qel_fix14::kRowRound;
    qel_fix14::kernel<V256, 11, true>(_mm256_unpacklo_epi64(a02, a13), _mm256_unpackhi_epi64(a02, a13),
                                      _mm256_unpacklo_epi64(b02, b13), _mm256_unpackhi_epi64(b02, b13),
                                      _mm256_setr_epi32(r0, r, r, r, r, r, r, r), s);
    // x_k: work columns k and k + 4, 16-bit pairs (y0,y4) (y1,y3) | (y2,y6) (y5,y7).
    const __m256i x0 = _mm256_packs_epi32(s[0], s[4]), x1 = _mm256_packs_epi32(s[1], s[5]);
    const __m256i x2 = _mm256_packs_epi32(s[2], s[6]), x3 = _mm256_packs_epi32(s[3], s[7]);
    const __m256i t0 = _mm256_unpacklo_epi32(x0, x1), t1 = _mm256_unpackhi_epi32(x0, x1); // columns 0 1, 4 5
    const __m256i t2 = _mm256_unpacklo_epi32(x2, x3), t3 = _mm256_unpackhi_epi32(x2, x3); // columns 2 3, 6 7
    // Pairs (y0,y4) | (y2,y6) of columns 0..3 and 4..7, then (y1,y3) | (y5,y7).
    const __m256i q0 = _mm256_unpacklo_epi64(t0, t2), q1 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i q2 = _mm256_unpackhi_epi64(t0, t2), q3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i o[8];
    qel_fix14::kernel<V256, 20, false>(
        _mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31),
        _mm256_permute2x128_si256(q2, q3, 0x20), _mm256_permute2x128_si256(q2, q3, 0x31), _mm256_setzero_si256(), o);
    store4(rows, 0, col, o);
    store4(rows, 4, col, o + 4);
    _mm256_zeroupper();
}
