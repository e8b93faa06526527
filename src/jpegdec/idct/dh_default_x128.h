// Mode 0 with whole rows in 128-bit registers: the control flow and the
// column pass shared by the SSE2 and AVX2 forms, which differ only in how
// they run the row step (one row per register, or two). Included by those
// two instruction-set files only; everything here has internal linkage, so
// each file keeps its own copy compiled with its own flags.
//
// Rows that the scalar form would count as zero are all-zero input rows
// (their rounders are below 2048), so the choice of column transform is
// taken from the input: any of rows 4..7 nonzero gives the full transform,
// else row 3 nonzero the transform for rows 4..7 zero, else the one for
// rows 3..7 zero. Empty rows are left as they are (zero); an empty row 1 or
// 2 becomes 1 through its rounder.
#ifndef QEL_DH_DEFAULT_X128_H
#define QEL_DH_DEFAULT_X128_H

#include <emmintrin.h>

#include "idct/dh_default_columns.h"

namespace {

struct V128 {
    using T = __m128i;
    template <int v> static T splat() { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static T zero() { return _mm_setzero_si128(); }
    static T mulhi(T a, T b) { return _mm_mulhi_epi16(a, b); }
    static T add(T a, T b) { return _mm_add_epi16(a, b); }
    static T adds(T a, T b) { return _mm_adds_epi16(a, b); }
    static T subs(T a, T b) { return _mm_subs_epi16(a, b); }
    static T srai6(T a) { return _mm_srai_epi16(a, 6); }
};

inline __attribute__((always_inline)) bool all_zero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// rows(v, n) runs the row step on rows 0..n-1 of v (n = 8, 4 or 3; with 3 it
// may also run row 3, which is then empty and stays zero).
template <class RowStep> inline __attribute__((always_inline)) void dh_default_x128(int16_t *coef, RowStep rows) {
    __m128i *p = reinterpret_cast<__m128i *>(coef);
    __m128i v[8];
    for (int r = 0; r < 8; r++) v[r] = _mm_loadu_si128(p + r);
    const qel_dh::Columns<V128> cols;
    if (!all_zero(_mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7])))) {
        rows(v, 8);
        cols.col8(v);
    } else if (!all_zero(v[3])) {
        rows(v, 4);
        cols.col4(v);
    } else {
        const __m128i ac0 = _mm_srli_si128(_mm_slli_si128(v[0], 14), 14);
        if (all_zero(_mm_or_si128(_mm_or_si128(v[1], v[2]), _mm_xor_si128(v[0], ac0)))) {
            // Only the DC: row 0 becomes (16384 x0 + 65536) >> 11 = 8 x0 + 32
            // (saturated), empty rows 1 and 2 become 1.
            const int32_t a = 8 * static_cast<int32_t>(coef[0]) + 32;
            v[0] = _mm_set1_epi16(static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a)));
            v[1] = v[2] = _mm_set1_epi16(1);
        } else {
            rows(v, 3);
        }
        cols.col3(v);
    }
    for (int r = 0; r < 8; r++) _mm_storeu_si128(p + r, v[r]);
}

} // namespace

#endif
