// Mode 0 with each row in two 64-bit MMX registers: the row step, the
// control flow and the column pass shared by the MMX and SSE forms, which
// differ only in how they broadcast the row's pairs and reorder its upper
// outputs. Included by those two instruction-set files only; everything here
// has internal linkage, so each file keeps its own copy compiled with its
// own flags.
//
// Rows: the pairs (x0,x4) (x1,x5) (x2,x6) (x3,x7) are broadcast and
// multiplied with pmaddwd against the row's table, giving a0..a3 and b0..b3
// as 32-bit lanes (the scalar form's sums); (a +- b) >> 11 is packed to 16
// bits with signed saturation. Columns: four at a time in 16-bit lanes with
// high-half multiplies and saturating additions, shifted by 6
// (dh_default_columns.h). The column transform is chosen from the input rows
// as in the SSE2 form (dh_default_x128.h). Same results as the SSE2 form.
// The MMX state is left for the caller to empty.
#ifndef QEL_DH_DEFAULT_M64_H
#define QEL_DH_DEFAULT_M64_H

#include <mmintrin.h>

#include <cstring>

#include "idct/dh_default_columns.h"

namespace {

struct V64 {
    using T = __m64;
    template <int v> static T splat() { return _mm_set1_pi16(static_cast<int16_t>(v)); }
    static T zero() { return _mm_setzero_si64(); }
    static T mulhi(T a, T b) { return _mm_mulhi_pi16(a, b); }
    static T add(T a, T b) { return _mm_add_pi16(a, b); }
    static T adds(T a, T b) { return _mm_adds_pi16(a, b); }
    static T subs(T a, T b) { return _mm_subs_pi16(a, b); }
    static T srai6(T a) { return _mm_srai_pi16(a, 6); }
};

// pmaddwd operands of each table and rounder of each row, lanes (0,1) and
// (2,3) of the sums.
struct M64Consts {
    alignas(8) qel_dh::RowPairs t[4];
    alignas(8) int32_t rnd[8][2];
};

constexpr M64Consts m64_consts() {
    M64Consts c{};
    for (int g = 0; g < 4; g++) c.t[g] = qel_dh::row_pairs(g);
    for (int r = 0; r < 8; r++) c.rnd[r][0] = c.rnd[r][1] = qel_dh::kRowRounder[r];
    return c;
}

alignas(16) constexpr M64Consts kM64 = m64_consts();

inline __attribute__((always_inline)) __m64 load8(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline __attribute__((always_inline)) void store8(void *p, __m64 v) { std::memcpy(p, &v, 8); }

inline __attribute__((always_inline)) bool all_zero(__m64 v) {
    return _mm_cvtsi64_si32(_mm_or_si64(v, _mm_srli_si64(v, 32))) == 0;
}

inline __attribute__((always_inline)) __m64 madd(__m64 a, const int16_t *k) { return _mm_madd_pi16(a, load8(k)); }

// One row (lo = x0..x3, hi = x4..x7) through table g with the rounder of row
// r. H::pairs(t) broadcasts the first and the second 32-bit pair of t;
// H::swap_words(h) turns (o5 o4 o7 o6) into (o4 o5 o6 o7).
template <class H> inline __attribute__((always_inline)) void row_step(__m64 &lo, __m64 &hi, int r) {
    const qel_dh::RowPairs &k = kM64.t[qel_dh::kRowGroup[r]];
    const __m64 rnd = load8(kM64.rnd[r]);
    __m64 p04, p15, p26, p37;
    H::pairs(_mm_unpacklo_pi16(lo, hi), p04, p15); // x0 x4 x1 x5
    H::pairs(_mm_unpackhi_pi16(lo, hi), p26, p37); // x2 x6 x3 x7
    const __m64 a01 = _mm_add_pi32(_mm_add_pi32(madd(p04, k.k04), rnd), madd(p26, k.k26));
    const __m64 a23 = _mm_add_pi32(_mm_add_pi32(madd(p04, k.k04 + 4), rnd), madd(p26, k.k26 + 4));
    const __m64 b01 = _mm_add_pi32(madd(p15, k.k15), madd(p37, k.k37));
    const __m64 b23 = _mm_add_pi32(madd(p15, k.k15 + 4), madd(p37, k.k37 + 4));
    lo = _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(a01, b01), 11), _mm_srai_pi32(_mm_add_pi32(a23, b23), 11));
    hi = H::swap_words(
        _mm_packs_pi32(_mm_srai_pi32(_mm_sub_pi32(a23, b23), 11), _mm_srai_pi32(_mm_sub_pi32(a01, b01), 11)));
}

template <class H> inline __attribute__((always_inline)) void dh_default_m64(int16_t *coef) {
    __m64 lo[8], hi[8];
    for (int r = 0; r < 8; r++) {
        lo[r] = load8(coef + 8 * r);
        hi[r] = load8(coef + 8 * r + 4);
    }
    const __m64 late = _mm_or_si64(_mm_or_si64(_mm_or_si64(lo[4], hi[4]), _mm_or_si64(lo[5], hi[5])),
                                   _mm_or_si64(_mm_or_si64(lo[6], hi[6]), _mm_or_si64(lo[7], hi[7])));
    const qel_dh::Columns<V64> cols;
    if (!all_zero(late)) {
        for (int r = 0; r < 8; r++) row_step<H>(lo[r], hi[r], r);
        cols.col8(lo);
        cols.col8(hi);
    } else if (!all_zero(_mm_or_si64(lo[3], hi[3]))) {
        for (int r = 0; r < 4; r++) row_step<H>(lo[r], hi[r], r);
        cols.col4(lo);
        cols.col4(hi);
    } else {
        const __m64 ac = _mm_or_si64(_mm_or_si64(_mm_or_si64(lo[1], hi[1]), _mm_or_si64(lo[2], hi[2])),
                                     _mm_or_si64(_mm_srli_si64(lo[0], 16), hi[0]));
        if (all_zero(ac)) {
            // Only the DC: row 0 becomes 8 x0 + 32 (saturated), empty rows 1
            // and 2 become 1.
            const int32_t a = 8 * static_cast<int32_t>(coef[0]) + 32;
            lo[0] = hi[0] = _mm_set1_pi16(static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a)));
            lo[1] = hi[1] = lo[2] = hi[2] = _mm_set1_pi16(1);
        } else {
            for (int r = 0; r < 3; r++) row_step<H>(lo[r], hi[r], r);
        }
        cols.col3(lo);
        cols.col3(hi);
    }
    for (int r = 0; r < 8; r++) {
        store8(coef + 8 * r, lo[r]);
        store8(coef + 8 * r + 4, hi[r]);
    }
}

} // namespace

#endif
