// Mode 9 (14-bit row/column transform), SSE2 form on the vector layout.
//
// The vector layout stores the block in four groups of 16 coefficients, each
// holding two rows A and B (rows 0/4, 1/3, 2/6, 5/7) as the 32-bit pairs
//   A(x0,x4) B(x0,x4) A(x2,x6) B(x2,x6) | A(x1,x3) B(x1,x3) A(x5,x7) B(x5,x7),
// so every pair is a pmaddwd operand. Two groups side by side give the four
// pair vectors of four rows; the row kernel yields each output k as 32-bit
// lanes, and packing the two row sets gives, per column k, the 16-bit work
// values of rows (0 4 1 3 2 6 5 7): again the pairs (y0,y4) (y1,y3) (y2,y6)
// (y5,y7) of the column pass. A 4 x 4 transpose of 32-bit pairs puts four
// columns side by side, and the same kernel runs on them.
//
// Rounding: every row gets 1024 before the shift by 11; row 0 gets 65536
// more, which adds 32 to its work values and stands for the column pass's
// rounding, so the column pass adds nothing before its shift by 20. Work
// values are packed with signed saturation, samples with unsigned saturation.
// Against the scalar form: rows with only x0 take the general formula here
// (the scalar form uses 8 x0, different by one once |x0| exceeds 1024), so
// samples may differ by one in isolated positions.
#include <emmintrin.h>

#include "idct/idct.h"

void qel_jpegdec_idct_fix14_sse2(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                 const qel_range_tables *rt);

namespace {

constexpr int W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

#define QEL_PAIR4(a, b) a, b, a, b, a, b, a, b

struct Consts {
    // a0 = E + E26, a3 = E - E26, a1 = O + O26, a2 = O - O26 with
    // E = (x0,x4).(W4,W4), O = (x0,x4).(W4,-W4), E26 = (x2,x6).(W2,W6),
    // O26 = (x2,x6).(W6,-W2); b_i = (x1,x3).b13[i] + (x5,x7).b57[i].
    alignas(16) int16_t e04[8], o04[8], e26[8], o26[8];
    alignas(16) int16_t b13[4][8], b57[4][8];
    alignas(16) int32_t rnd_first[4], rnd[4];
};

alignas(16) constexpr Consts kC = {
    {QEL_PAIR4(W4, W4)},
    {QEL_PAIR4(W4, -W4)},
    {QEL_PAIR4(W2, W6)},
    {QEL_PAIR4(W6, -W2)},
    {{QEL_PAIR4(W1, W3)}, {QEL_PAIR4(W3, -W7)}, {QEL_PAIR4(W5, -W1)}, {QEL_PAIR4(W7, -W5)}},
    {{QEL_PAIR4(W5, W7)}, {QEL_PAIR4(-W1, -W5)}, {QEL_PAIR4(W7, W3)}, {QEL_PAIR4(W3, -W1)}},
    {1024 + 65536, 1024, 1024, 1024}, // lane 0 is row 0
    {1024, 1024, 1024, 1024},
};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m128i cload(const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); }
QEL_ALWAYS_INLINE __m128i madd(__m128i a, const int16_t *k) { return _mm_madd_epi16(a, cload(k)); }

// The 8-point kernel on four lanes of pairs; o[k] = output k >> SHIFT.
template <int SHIFT, bool ROUND>
QEL_ALWAYS_INLINE void kernel(__m128i p04, __m128i p26, __m128i p13, __m128i p57, __m128i rnd, __m128i o[8]) {
    __m128i e = madd(p04, kC.e04), od = madd(p04, kC.o04);
    if (ROUND) {
        e = _mm_add_epi32(e, rnd);
        od = _mm_add_epi32(od, rnd);
    }
    const __m128i e26 = madd(p26, kC.e26), o26 = madd(p26, kC.o26);
    const __m128i a0 = _mm_add_epi32(e, e26), a3 = _mm_sub_epi32(e, e26);
    const __m128i a1 = _mm_add_epi32(od, o26), a2 = _mm_sub_epi32(od, o26);
    const __m128i b0 = _mm_add_epi32(madd(p13, kC.b13[0]), madd(p57, kC.b57[0]));
    const __m128i b1 = _mm_add_epi32(madd(p13, kC.b13[1]), madd(p57, kC.b57[1]));
    const __m128i b2 = _mm_add_epi32(madd(p13, kC.b13[2]), madd(p57, kC.b57[2]));
    const __m128i b3 = _mm_add_epi32(madd(p13, kC.b13[3]), madd(p57, kC.b57[3]));
    o[0] = _mm_srai_epi32(_mm_add_epi32(a0, b0), SHIFT);
    o[7] = _mm_srai_epi32(_mm_sub_epi32(a0, b0), SHIFT);
    o[1] = _mm_srai_epi32(_mm_add_epi32(a1, b1), SHIFT);
    o[6] = _mm_srai_epi32(_mm_sub_epi32(a1, b1), SHIFT);
    o[2] = _mm_srai_epi32(_mm_add_epi32(a2, b2), SHIFT);
    o[5] = _mm_srai_epi32(_mm_sub_epi32(a2, b2), SHIFT);
    o[3] = _mm_srai_epi32(_mm_add_epi32(a3, b3), SHIFT);
    o[4] = _mm_srai_epi32(_mm_sub_epi32(a3, b3), SHIFT);
}

// Column pass of four columns whose work vectors are w0..w3.
QEL_ALWAYS_INLINE void columns(__m128i w0, __m128i w1, __m128i w2, __m128i w3, __m128i o[8]) {
    const __m128i t0 = _mm_unpacklo_epi32(w0, w1), t1 = _mm_unpacklo_epi32(w2, w3);
    const __m128i t2 = _mm_unpackhi_epi32(w0, w1), t3 = _mm_unpackhi_epi32(w2, w3);
    kernel<20, false>(_mm_unpacklo_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t0, t1),
                      _mm_unpackhi_epi64(t2, t3), _mm_setzero_si128(), o);
}

QEL_ALWAYS_INLINE void store2(uint8_t *const *rows, int r, int col, __m128i v) {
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

    // Only the DC (element 0 is x0 of row 0): the full computation makes row 0
    // (W4 x0 + 1024 + 65536) >> 11 (saturated) everywhere and the other rows
    // 0, so every sample is (W4 v) >> 20, clamped.
    const __m128i ac = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(g0a, _mm_srli_si128(_mm_slli_si128(g0a, 14), 14)), g0b),
                     _mm_or_si128(g1a, g1b)),
        _mm_or_si128(_mm_or_si128(g2a, g2b), _mm_or_si128(g3a, g3b)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
        int32_t v = (W4 * coef[0] + 1024 + 65536) >> 11;
        v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        int32_t s = (W4 * v) >> 20;
        s = s < 0 ? 0 : (s > 255 ? 255 : s);
        const __m128i b = _mm_set1_epi8(static_cast<char>(s));
        for (int r = 0; r < 8; r++) _mm_storel_epi64(reinterpret_cast<__m128i *>(rows[r] + col), b);
        return;
    }

    __m128i s1[8], s2[8];
    kernel<11, true>(_mm_unpacklo_epi64(g0a, g1a), _mm_unpackhi_epi64(g0a, g1a), _mm_unpacklo_epi64(g0b, g1b),
                     _mm_unpackhi_epi64(g0b, g1b), cload(kC.rnd_first), s1); // rows 0 4 1 3
    kernel<11, true>(_mm_unpacklo_epi64(g2a, g3a), _mm_unpackhi_epi64(g2a, g3a), _mm_unpacklo_epi64(g2b, g3b),
                     _mm_unpackhi_epi64(g2b, g3b), cload(kC.rnd), s2); // rows 2 6 5 7
    __m128i w[8];
    for (int k = 0; k < 8; k++) w[k] = _mm_packs_epi32(s1[k], s2[k]);

    __m128i lo[8], hi[8];
    columns(w[0], w[1], w[2], w[3], lo);
    columns(w[4], w[5], w[6], w[7], hi);
    for (int r = 0; r < 8; r += 2)
        store2(rows, r, col,
               _mm_packus_epi16(_mm_packs_epi32(lo[r], hi[r]), _mm_packs_epi32(lo[r + 1], hi[r + 1])));
}
