// Mode 0 with whole rows in 128-bit registers: what the SSE2 and AVX2 forms
// share besides the column pass (dh_default_columns.h). Included by those
// two instruction-set files only; everything here has internal linkage, so
// each file keeps its own copy compiled with its own flags.
//
// Rows that the scalar form counts as zero are all-zero input rows (their
// rounders are below 2048), so a form may choose the column transform from
// the input: any of rows 4..7 nonzero gives the full transform, else row 3
// nonzero the transform for rows 4..7 zero, else the one for rows 3..7 zero.
// Empty rows are left as they are (zero), except that an empty row 1 or 2
// becomes 1 through its rounder.
#ifndef QEL_DH_DEFAULT_X128_H
#define QEL_DH_DEFAULT_X128_H

#include <emmintrin.h>

#include "idct/dh_default_columns.h"

namespace {

struct V128 {
    using T = __m128i;
    // Loaded through a pointer the compiler cannot see through: it would
    // otherwise rebuild the constant from a general register (three
    // instructions instead of one load, often folded into its use).
    template <int v> static T splat() {
        alignas(16) static constexpr int16_t k[8] = {v, v, v, v, v, v, v, v};
        const int16_t *p = k;
        __asm__("" : "+r"(p));
        return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    }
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

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// A block holding only its DC x0: row 0 becomes a = (16384 x0 + 65536) >> 11
// = 8 x0 + 32 (saturated), the empty rows 1 and 2 become 1, and the column
// transform for rows 3..7 zero reduces to these rows (every column alike;
// its multiplications of 1 all give 0): row 0 ((a + 1) + 1) >> 6, rows 1, 2,
// 5, 6 a >> 6, rows 3, 4 (a - 1) >> 6, row 7 ((a + 1) - 1) >> 6, each sum
// saturated as the column pass's additions are.
inline __attribute__((always_inline)) void dc_only_block(int16_t *coef) {
    const int32_t a = sat16(8 * static_cast<int32_t>(coef[0]) + 32);
    const int32_t a1 = sat16(a + 1);
    const __m128i r0 = _mm_set1_epi16(static_cast<int16_t>(sat16(a1 + 1) >> 6));
    const __m128i mid = _mm_set1_epi16(static_cast<int16_t>(a >> 6));
    const __m128i r34 = _mm_set1_epi16(static_cast<int16_t>(sat16(a - 1) >> 6));
    const __m128i r7 = _mm_set1_epi16(static_cast<int16_t>((a1 - 1) >> 6));
    __m128i *p = reinterpret_cast<__m128i *>(coef);
    _mm_storeu_si128(p, r0);
    _mm_storeu_si128(p + 1, mid);
    _mm_storeu_si128(p + 2, mid);
    _mm_storeu_si128(p + 3, r34);
    _mm_storeu_si128(p + 4, r34);
    _mm_storeu_si128(p + 5, mid);
    _mm_storeu_si128(p + 6, mid);
    _mm_storeu_si128(p + 7, r7);
}

} // namespace

#endif
