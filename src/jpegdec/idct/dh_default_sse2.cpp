// Mode 0 (row tables, in-place 16-bit result), SSE2 form.
//
// Rows: each row is interleaved into the pairs (x0,x4) (x1,x5) (x2,x6)
// (x3,x7), each pair is broadcast and multiplied with pmaddwd against the
// row's table, giving the four even sums a0..a3 and the four odd sums b0..b3
// as 32-bit lanes (exactly the scalar form's sums, wrapping alike); the
// outputs (a +- b) >> 11 are packed to 16 bits with signed saturation.
// Columns: all eight at once in 16-bit lanes, high-half multiplies and
// saturating additions, shifted by 6 (dh_default_columns.h), chosen as
// dh_default_x128.h describes. Results equal the scalar form's except where
// the scalar form would wrap a 16-bit value, and for a row 0 of only
// x0 = -4, which the scalar form leaves alone and this form makes zero.
#include <emmintrin.h>

#include "idct/dh_default_x128.h"
#include "idct/idct.h"

namespace {

// pmaddwd operands and rounder of each row.
struct RowConsts {
    alignas(16) qel_dh::RowPairs k;
    alignas(16) int32_t rnd[4];
};

constexpr RowConsts row_consts(int r) {
    RowConsts c{};
    c.k = qel_dh::row_pairs(qel_dh::kRowGroup[r]);
    for (int i = 0; i < 4; i++) c.rnd[i] = qel_dh::kRowRounder[r];
    return c;
}

alignas(16) constexpr RowConsts kRows[8] = {row_consts(0), row_consts(1), row_consts(2), row_consts(3),
                                            row_consts(4), row_consts(5), row_consts(6), row_consts(7)};

inline __attribute__((always_inline)) __m128i cload(const void *p) {
    return _mm_load_si128(static_cast<const __m128i *>(p));
}

// One row through the table and rounder of row r.
inline __attribute__((always_inline)) __m128i row_step(__m128i x, int r) {
    const RowConsts &k = kRows[r];
    const __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8)); // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i p04 = _mm_shuffle_epi32(t, 0x00), p15 = _mm_shuffle_epi32(t, 0x55);
    const __m128i p26 = _mm_shuffle_epi32(t, 0xAA), p37 = _mm_shuffle_epi32(t, 0xFF);
    const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, cload(k.k.k04)), cload(k.rnd)),
                                    _mm_madd_epi16(p26, cload(k.k.k26)));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(p15, cload(k.k.k15)), _mm_madd_epi16(p37, cload(k.k.k37)));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                          // o0 o1 o2 o3
    const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B); // o4 o5 o6 o7
    return _mm_packs_epi32(lo, hi);
}

} // namespace

void qel_jpegdec_idct_dh_default_sse2(int16_t *coef) {
    __m128i *p = reinterpret_cast<__m128i *>(coef);
    __m128i v[8];
    for (int r = 0; r < 8; r++) v[r] = _mm_loadu_si128(p + r);
    const qel_dh::Columns<V128> cols;
    if (!all_zero(_mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7])))) {
        for (int r = 0; r < 8; r++) v[r] = row_step(v[r], r);
        cols.col8(v);
    } else if (!all_zero(v[3])) {
        for (int r = 0; r < 4; r++) v[r] = row_step(v[r], r);
        cols.col4(v);
    } else {
        const __m128i ac0 = _mm_srli_si128(_mm_slli_si128(v[0], 14), 14);
        if (all_zero(_mm_or_si128(_mm_or_si128(v[1], v[2]), _mm_xor_si128(v[0], ac0)))) {
            dc_only_block(coef);
            return;
        }
        for (int r = 0; r < 3; r++) v[r] = row_step(v[r], r);
        cols.col3(v);
    }
    for (int r = 0; r < 8; r++) _mm_storeu_si128(p + r, v[r]);
}
