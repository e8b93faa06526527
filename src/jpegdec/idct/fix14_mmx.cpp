// Mode 9 (14-bit row/column transform), MMX form on the vector layout.
//
// Each group of 16 coefficients holds two rows A and B (rows 0/4, 1/3, 2/6,
// 5/7) as the 32-bit pairs
//   A(x0,x4) B(x0,x4) | A(x2,x6) B(x2,x6) | A(x1,x3) B(x1,x3) | A(x5,x7) B(x5,x7),
// so its four quadwords are the pmaddwd operands of the row kernel
// (fix14_kernel.h) for rows A and B. Output k of the four groups, packed to
// 16 bits side by side, is column k of the work area in row order
// 0 4 1 3 2 6 5 7: the pairs (y0,y4) (y1,y3) (y2,y6) (y5,y7) of the column
// pass, which runs on two columns at a time after interleaving their pairs.
//
// Rounding and saturation as in the SSE2 form, with the same results. Only
// MMX instructions are used; the MMX state is left for the caller to empty.
#include <mmintrin.h>

#include <cstring>

#include "idct/fix14_kernel.h"
#include "idct/idct.h"

namespace {

struct V64 {
    using T = __m64;
    static T madd(T a, int32_t pair) { return _mm_madd_pi16(a, _mm_set1_pi32(pair)); }
    static T add(T a, T b) { return _mm_add_pi32(a, b); }
    static T sub(T a, T b) { return _mm_sub_pi32(a, b); }
    template <int N> static T srai(T a) { return _mm_srai_pi32(a, N); }
};

inline __attribute__((always_inline)) __m64 load8(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline __attribute__((always_inline)) void store8(void *p, __m64 v) { std::memcpy(p, &v, 8); }

inline __attribute__((always_inline)) void store4(void *p, __m64 v) {
    const int32_t x = _mm_cvtsi64_si32(v);
    std::memcpy(p, &x, 4);
}

} // namespace

void qel_jpegdec_idct_fix14_mmx(const void *, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *) {
    {
        __m64 ac = _mm_srli_si64(load8(coef), 16);
        for (int i = 4; i < 64; i += 4) ac = _mm_or_si64(ac, load8(coef + i));
        if (_mm_cvtsi64_si32(_mm_or_si64(ac, _mm_srli_si64(ac, 32))) == 0) {
            const __m64 b = _mm_set1_pi8(static_cast<char>(qel_fix14::dc_sample(coef[0])));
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
        // Lane 0 of group 0 is row 0.
        const __m64 rnd =
            _mm_set_pi32(qel_fix14::kRowRound, g == 0 ? qel_fix14::kRowRoundFirst : qel_fix14::kRowRound);
        qel_fix14::kernel<V64, 11, true>(load8(q), load8(q + 4), load8(q + 8), load8(q + 12), rnd, o);
        for (int k = 0; k < 8; k++) store4(ws + 8 * k + 2 * g, _mm_packs_pi32(o[k], o[k]));
    }

    // Columns, two at a time: sw[8 r + c] = sample of row r, column c.
    alignas(8) int16_t sw[64];
    for (int c = 0; c < 8; c += 2) {
        const __m64 l0 = load8(ws + 8 * c), h0 = load8(ws + 8 * c + 4);
        const __m64 l1 = load8(ws + 8 * c + 8), h1 = load8(ws + 8 * c + 12);
        __m64 o[8];
        qel_fix14::kernel<V64, 20, false>(_mm_unpacklo_pi32(l0, l1), _mm_unpacklo_pi32(h0, h1),
                                          _mm_unpackhi_pi32(l0, l1), _mm_unpackhi_pi32(h0, h1),
                                          _mm_setzero_si64(), o);
        for (int r = 0; r < 8; r++) store4(sw + 8 * r + c, _mm_packs_pi32(o[r], o[r]));
    }
    for (int r = 0; r < 8; r++) store8(rows[r] + col, _mm_packs_pu16(load8(sw + 8 * r), load8(sw + 8 * r + 4)));
}
