// Mode 0 (row tables, in-place 16-bit result), AVX2 form.
//
// The SSE2 form's computation with the row step run on two rows at a time:
// rows 2j and 2j + 1 share one 256-bit register, each half with its own
// table and rounder; the in-lane interleave, broadcasts and pmaddwd give the
// same 32-bit sums as the SSE2 form, packed with the same saturation. Every
// block but one holding only its DC takes all rows and the full column
// transform: for rows left empty the shorter paths of the SSE2 form give the
// same values (an empty row 3..7 steps to zero, and the full column
// transform on zero rows equals the reduced ones), and one path with no
// unpredictable branches is faster here than choosing. The column pass is
// the SSE2 form's (dh_default_columns.h). Results equal the SSE2 form's for
// every input.
#include <immintrin.h>

#include "idct/dh_default_x128.h"
#include "idct/idct.h"

namespace {

// pmaddwd operands and rounders of rows 2j (low half) and 2j + 1 (high half).
struct PairConsts {
    alignas(32) int16_t k04[16], k26[16], k15[16], k37[16];
    alignas(32) int32_t rnd[8];
};

constexpr PairConsts pair_consts(int j) {
    PairConsts c{};
    for (int h = 0; h < 2; h++) {
        const int r = 2 * j + h;
        const qel_dh::RowPairs p = qel_dh::row_pairs(qel_dh::kRowGroup[r]);
        for (int i = 0; i < 8; i++) {
            c.k04[8 * h + i] = p.k04[i];
            c.k26[8 * h + i] = p.k26[i];
            c.k15[8 * h + i] = p.k15[i];
            c.k37[8 * h + i] = p.k37[i];
        }
        for (int i = 0; i < 4; i++) c.rnd[4 * h + i] = qel_dh::kRowRounder[r];
    }
    return c;
}

alignas(32) constexpr PairConsts kPairs[4] = {pair_consts(0), pair_consts(1), pair_consts(2), pair_consts(3)};

inline __attribute__((always_inline)) __m256i cload(const void *p) {
    return _mm256_load_si256(static_cast<const __m256i *>(p));
}

// Rows 2j and 2j + 1 (x, low and high half) through their tables.
inline __attribute__((always_inline)) __m256i pair_step(__m256i x, const PairConsts &k) {
    const __m256i t = _mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 8)); // x0 x4 x1 x5 x2 x6 x3 x7
    const __m256i p04 = _mm256_shuffle_epi32(t, 0x00), p15 = _mm256_shuffle_epi32(t, 0x55);
    const __m256i p26 = _mm256_shuffle_epi32(t, 0xAA), p37 = _mm256_shuffle_epi32(t, 0xFF);
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p04, cload(k.k04)), cload(k.rnd)),
                                       _mm256_madd_epi16(p26, cload(k.k26)));
    const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(p15, cload(k.k15)), _mm256_madd_epi16(p37, cload(k.k37)));
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);                             // o0..o3
    const __m256i hi = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(a, b), 11), 0x1B); // o4..o7
    return _mm256_packs_epi32(lo, hi);
}

inline __attribute__((always_inline)) void split(__m256i x, __m128i &lo, __m128i &hi) {
    lo = _mm256_castsi256_si128(x);
    hi = _mm256_extracti128_si256(x, 1);
}

} // namespace

void qel_jpegdec_idct_dh_default_avx2(int16_t *coef) {
    const __m256i *p = reinterpret_cast<const __m256i *>(coef);
    const __m256i r01 = _mm256_loadu_si256(p), r23 = _mm256_loadu_si256(p + 1);
    const __m256i r45 = _mm256_loadu_si256(p + 2), r67 = _mm256_loadu_si256(p + 3);
    const qel_dh::Columns<V128> cols;
    // Read the tables as memory the compiler knows nothing of, so that it
    // folds them into the multiply-adds instead of loading them first.
    const PairConsts *k = kPairs;
    __asm__("" : "+r"(k));
    __m128i v[8];
    const __m256i dc_mask = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(r01, dc_mask), r23), _mm256_or_si256(r45, r67));
    if (_mm256_testz_si256(ac, ac)) {
        dc_only_block(coef);
        _mm256_zeroupper();
        return;
    }
    split(pair_step(r01, k[0]), v[0], v[1]);
    split(pair_step(r23, k[1]), v[2], v[3]);
    split(pair_step(r45, k[2]), v[4], v[5]);
    split(pair_step(r67, k[3]), v[6], v[7]);
    cols.col8(v);
    __m128i *out = reinterpret_cast<__m128i *>(coef);
    for (int r = 0; r < 8; r++) _mm_storeu_si128(out + r, v[r]);
    _mm256_zeroupper();
}
