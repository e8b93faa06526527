// Mode 9 (14-bit row/column transform), MMX form on the vector layout.
//
// Each group of 16 coefficients holds two rows A and B (rows 0/4, 1/3, 2/6,
// 5/7) as the 32-bit pairs
//   A(x0,x4) B(x0,x4) | A(x2,x6) B(x2,x6) | A(x1,x3) B(x1,x3) | A(x5,x7) B(x5,x7),
// so its four quadwords are the pmaddwd operands of the row kernel for rows A
// and B. Output k of the four groups, packed to 16 bits side by side, is
// column k of the work area in row order 0 4 1 3 2 6 5 7: the pairs (y0,y4)
// (y1,y3) (y2,y6) (y5,y7) of the column pass, which runs on two columns at a
// time after interleaving their pairs.
//
// Rounding as in the SSE2 form (1024 per row, 65536 more for row 0, nothing
// in the column pass), with the same results: work values are packed with
// signed saturation, samples with unsigned saturation. Only MMX instructions
// are used; the MMX state is left for the caller to empty.
#include <mmintrin.h>

#include <cstring>

#include "idct/idct.h"

void qel_jpegdec_idct_fix14_mmx(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *rt);

namespace {

constexpr int W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

#define QEL_PAIR2(a, b) a, b, a, b

struct Consts {
    alignas(8) int16_t e04[4], o04[4], e26[4], o26[4];
    alignas(8) int16_t b13[4][4], b57[4][4];
    alignas(8) int32_t rnd_first[2], rnd[2];
};

alignas(16) constexpr Consts kC = {
    {QEL_PAIR2(W4, W4)},
    {QEL_PAIR2(W4, -W4)},
    {QEL_PAIR2(W2, W6)},
    {QEL_PAIR2(W6, -W2)},
    {{QEL_PAIR2(W1, W3)}, {QEL_PAIR2(W3, -W7)}, {QEL_PAIR2(W5, -W1)}, {QEL_PAIR2(W7, -W5)}},
    {{QEL_PAIR2(W5, W7)}, {QEL_PAIR2(-W1, -W5)}, {QEL_PAIR2(W7, W3)}, {QEL_PAIR2(W3, -W1)}},
    {1024 + 65536, 1024}, // lane 0 is row 0
    {1024, 1024},
};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m64 load8(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

QEL_ALWAYS_INLINE void store8(void *p, __m64 v) { std::memcpy(p, &v, 8); }

QEL_ALWAYS_INLINE void store4(void *p, __m64 v) {
    const int32_t x = _mm_cvtsi64_si32(v);
    std::memcpy(p, &x, 4);
}

QEL_ALWAYS_INLINE __m64 madd(__m64 a, const int16_t *k) { return _mm_madd_pi16(a, load8(k)); }

// The 8-point kernel on two lanes of pairs; o[k] = output k >> SHIFT.
template <int SHIFT, bool ROUND>
QEL_ALWAYS_INLINE void kernel(__m64 p04, __m64 p26, __m64 p13, __m64 p57, __m64 rnd, __m64 o[8]) {
    __m64 e = madd(p04, kC.e04), od = madd(p04, kC.o04);
    if (ROUND) {
        e = _mm_add_pi32(e, rnd);
        od = _mm_add_pi32(od, rnd);
    }
    const __m64 e26 = madd(p26, kC.e26), o26 = madd(p26, kC.o26);
    const __m64 a0 = _mm_add_pi32(e, e26), a3 = _mm_sub_pi32(e, e26);
    const __m64 a1 = _mm_add_pi32(od, o26), a2 = _mm_sub_pi32(od, o26);
    const __m64 b0 = _mm_add_pi32(madd(p13, kC.b13[0]), madd(p57, kC.b57[0]));
    const __m64 b1 = _mm_add_pi32(madd(p13, kC.b13[1]), madd(p57, kC.b57[1]));
    const __m64 b2 = _mm_add_pi32(madd(p13, kC.b13[2]), madd(p57, kC.b57[2]));
    const __m64 b3 = _mm_add_pi32(madd(p13, kC.b13[3]), madd(p57, kC.b57[3]));
    o[0] = _mm_srai_pi32(_mm_add_pi32(a0, b0), SHIFT);
    o[7] = _mm_srai_pi32(_mm_sub_pi32(a0, b0), SHIFT);
    o[1] = _mm_srai_pi32(_mm_add_pi32(a1, b1), SHIFT);
    o[6] = _mm_srai_pi32(_mm_sub_pi32(a1, b1), SHIFT);
    o[2] = _mm_srai_pi32(_mm_add_pi32(a2, b2), SHIFT);
    o[5] = _mm_srai_pi32(_mm_sub_pi32(a2, b2), SHIFT);
    o[3] = _mm_srai_pi32(_mm_add_pi32(a3, b3), SHIFT);
    o[4] = _mm_srai_pi32(_mm_sub_pi32(a3, b3), SHIFT);
}

} // namespace

void qel_jpegdec_idct_fix14_mmx(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *) {
    // Only the DC (element 0 is x0 of row 0): as in the SSE2 form.
    {
        __m64 ac = _mm_srli_si64(load8(coef), 16);
        for (int i = 4; i < 64; i += 4) ac = _mm_or_si64(ac, load8(coef + i));
        if (_mm_cvtsi64_si32(_mm_or_si64(ac, _mm_srli_si64(ac, 32))) == 0) {
            int32_t v = (W4 * coef[0] + 1024 + 65536) >> 11;
            v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
            int32_t s = (W4 * v) >> 20;
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
            const __m64 b = _mm_set1_pi8(static_cast<char>(s));
            for (int r = 0; r < 8; r++) store8(rows[r] + col, b);
            return;
        }
    }

    // Rows: ws[8 k + 2 g + j] = output k of row j of group g, so that
    // ws[8 k .. 8 k + 7] is column k in row order 0 4 1 3 2 6 5 7.
    alignas(8) int16_t ws[64];
    for (int g = 0; g < 4; g++) {
        const int16_t *q = coef + 16 * g;
        __m64 o[8];
        kernel<11, true>(load8(q), load8(q + 4), load8(q + 8), load8(q + 12),
                         load8(g == 0 ? kC.rnd_first : kC.rnd), o);
        for (int k = 0; k < 8; k++) store4(ws + 8 * k + 2 * g, _mm_packs_pi32(o[k], o[k]));
    }

    // Columns, two at a time: sw[8 r + c] = sample of row r, column c.
    alignas(8) int16_t sw[64];
    for (int c = 0; c < 8; c += 2) {
        const __m64 l0 = load8(ws + 8 * c), h0 = load8(ws + 8 * c + 4);
        const __m64 l1 = load8(ws + 8 * c + 8), h1 = load8(ws + 8 * c + 12);
        __m64 o[8];
        kernel<20, false>(_mm_unpacklo_pi32(l0, l1), _mm_unpacklo_pi32(h0, h1), _mm_unpackhi_pi32(l0, l1),
                          _mm_unpackhi_pi32(h0, h1), _mm_setzero_si64(), o);
        for (int r = 0; r < 8; r++) store4(sw + 8 * r + c, _mm_packs_pi32(o[r], o[r]));
    }
    for (int r = 0; r < 8; r++) store8(rows[r] + col, _mm_packs_pu16(load8(sw + 8 * r), load8(sw + 8 * r + 4)));
}
