// Mode 0 (row tables, in-place 16-bit result), SSE2 form.
//
// Rows: each row is interleaved into the pairs (x0,x4) (x1,x5) (x2,x6)
// (x3,x7), each pair is broadcast and multiplied with pmaddwd against the
// row's table, giving the four even sums a0..a3 and the four odd sums b0..b3
// as 32-bit lanes (exactly the scalar form's sums, wrapping alike); the
// outputs (a +- b) >> 11 are packed to 16 bits with signed saturation.
// Columns: all eight at once in 16-bit lanes, high-half multiplies and
// saturating additions, shifted by 6. Results equal the scalar form's except
// where the scalar form would wrap a 16-bit value, and for a row 0 of only
// x0 = -4, which the scalar form leaves alone and this form makes zero.
#include <emmintrin.h>

#include "idct/idct.h"

void qel_jpegdec_idct_dh_default_sse2(int16_t *coef);

namespace {

// T_g[k] = round(16384 s(g) s(k)), k = 1..7 (element 0 unused).
constexpr int16_t kRowTable[4][8] = {
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// pmaddwd constants of one table. Lane i of the even product gives a_i, of
// the odd product b_i:
//   a_i = (x0,x4).k04[i] + (x2,x6).k26[i] + R,  b_i = (x1,x5).k15[i] + (x3,x7).k37[i].
struct RowPairs {
    alignas(16) int16_t k04[8], k26[8], k15[8], k37[8];
};
struct RowConsts {
    RowPairs t[4];
    alignas(16) int32_t rnd[8][4];
};

constexpr void set_pairs(int16_t *dst, const int (&v)[8]) {
    for (int i = 0; i < 8; i++) dst[i] = static_cast<int16_t>(v[i]);
}

constexpr RowConsts make_consts() {
    RowConsts c{};
    for (int g = 0; g < 4; g++) {
        const int w1 = kRowTable[g][1], w2 = kRowTable[g][2], w3 = kRowTable[g][3], w4 = kRowTable[g][4];
        const int w5 = kRowTable[g][5], w6 = kRowTable[g][6], w7 = kRowTable[g][7];
        set_pairs(c.t[g].k04, {w4, w4, w4, -w4, w4, -w4, w4, w4});
        set_pairs(c.t[g].k26, {w2, w6, w6, -w2, -w6, w2, -w2, -w6});
        set_pairs(c.t[g].k15, {w1, w5, w3, -w1, w5, w7, w7, w3});
        set_pairs(c.t[g].k37, {w3, w7, -w7, -w5, -w1, w3, -w5, -w1});
    }
    for (int r = 0; r < 8; r++)
        for (int i = 0; i < 4; i++) c.rnd[r][i] = kRowRounder[r];
    return c;
}

alignas(16) constexpr RowConsts kConsts = make_consts();

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m128i cload(const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); }

QEL_ALWAYS_INLINE bool all_zero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// One row through table g with the rounder of row r.
QEL_ALWAYS_INLINE __m128i row_pass(__m128i x, int r) {
    const RowPairs &k = kConsts.t[kRowGroup[r]];
    const __m128i t = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8)); // x0 x4 x1 x5 x2 x6 x3 x7
    const __m128i p04 = _mm_shuffle_epi32(t, 0x00), p15 = _mm_shuffle_epi32(t, 0x55);
    const __m128i p26 = _mm_shuffle_epi32(t, 0xAA), p37 = _mm_shuffle_epi32(t, 0xFF);
    const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, cload(k.k04)), cload(kConsts.rnd[r])),
                                    _mm_madd_epi16(p26, cload(k.k26)));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(p15, cload(k.k15)), _mm_madd_epi16(p37, cload(k.k37)));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                          // o0 o1 o2 o3
    const __m128i hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B); // o4 o5 o6 o7
    return _mm_packs_epi32(lo, hi);
}

// Column pass on the rows v[0..7] (eight columns per vector). M(x, c) is the
// high half of x c; 43790 does not fit a signed 16-bit multiplier, so
// M(x, 43790) = M(x, 43790 - 65536) + x, exact because the result fits.
struct ColConsts {
    __m128i t1, t2, t3, c4;
};

QEL_ALWAYS_INLINE ColConsts col_consts() {
    return {_mm_set1_epi16(13036), _mm_set1_epi16(27146), _mm_set1_epi16(43790 - 65536),
            _mm_set1_epi16(23170)};
}

QEL_ALWAYS_INLINE __m128i mulhi(__m128i x, __m128i c) { return _mm_mulhi_epi16(x, c); }
QEL_ALWAYS_INLINE __m128i adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
QEL_ALWAYS_INLINE __m128i subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }

// Odd part of a column from g17, h17, g35, h35; even part from x0, x4, g26,
// h26; then the output butterfly into v[0..7].
QEL_ALWAYS_INLINE void col_finish(__m128i v[8], const ColConsts &k, __m128i e04, __m128i o04, __m128i g26,
                                  __m128i h26, __m128i g17, __m128i h17, __m128i g35, __m128i h35) {
    const __m128i b0 = adds(h17, h35), b3 = subs(g17, g35);
    const __m128i s = subs(h17, h35), t = adds(g17, g35);
    __m128i b1 = mulhi(adds(s, t), k.c4), b2 = mulhi(subs(s, t), k.c4);
    b1 = adds(b1, b1);
    b2 = adds(b2, b2);
    const __m128i a0 = adds(e04, g26), a3 = subs(e04, g26);
    const __m128i a1 = adds(o04, h26), a2 = subs(o04, h26);
    v[0] = _mm_srai_epi16(adds(a0, b0), 6);
    v[7] = _mm_srai_epi16(subs(a0, b0), 6);
    v[1] = _mm_srai_epi16(adds(a1, b1), 6);
    v[6] = _mm_srai_epi16(subs(a1, b1), 6);
    v[2] = _mm_srai_epi16(adds(a2, b2), 6);
    v[5] = _mm_srai_epi16(subs(a2, b2), 6);
    v[3] = _mm_srai_epi16(adds(a3, b3), 6);
    v[4] = _mm_srai_epi16(subs(a3, b3), 6);
}

QEL_ALWAYS_INLINE void col8(__m128i v[8]) {
    const ColConsts k = col_consts();
    const __m128i g17 = subs(mulhi(v[1], k.t1), v[7]), h17 = adds(mulhi(v[7], k.t1), v[1]);
    const __m128i g35 = subs(_mm_add_epi16(mulhi(v[3], k.t3), v[3]), v[5]);
    const __m128i h35 = adds(_mm_add_epi16(mulhi(v[5], k.t3), v[5]), v[3]);
    const __m128i g26 = adds(mulhi(v[6], k.t2), v[2]), h26 = subs(mulhi(v[2], k.t2), v[6]);
    col_finish(v, k, adds(v[0], v[4]), subs(v[0], v[4]), g26, h26, g17, h17, g35, h35);
}

// Rows 4..7 zero.
QEL_ALWAYS_INLINE void col4(__m128i v[8]) {
    const ColConsts k = col_consts();
    const __m128i g35 = _mm_add_epi16(mulhi(v[3], k.t3), v[3]);
    col_finish(v, k, v[0], v[0], v[2], mulhi(v[2], k.t2), mulhi(v[1], k.t1), v[1], g35, v[3]);
}

// Rows 3..7 zero.
QEL_ALWAYS_INLINE void col3(__m128i v[8]) {
    const ColConsts k = col_consts();
    const __m128i z = _mm_setzero_si128();
    col_finish(v, k, v[0], v[0], v[2], mulhi(v[2], k.t2), mulhi(v[1], k.t1), v[1], z, z);
}

} // namespace

void qel_jpegdec_idct_dh_default_sse2(int16_t *coef) {
    __m128i *p = reinterpret_cast<__m128i *>(coef);
    __m128i v[8];
    for (int r = 0; r < 8; r++) v[r] = _mm_loadu_si128(p + r);
    if (!all_zero(_mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7])))) {
        for (int r = 0; r < 8; r++) v[r] = row_pass(v[r], r);
        col8(v);
    } else if (!all_zero(v[3])) {
        // Empty rows 4..7 stay zero through their row step (rounders below
        // 2048).
        for (int r = 0; r < 4; r++) v[r] = row_pass(v[r], r);
        col4(v);
    } else {
        const __m128i ac0 = _mm_srli_si128(_mm_slli_si128(v[0], 14), 14);
        if (all_zero(_mm_or_si128(_mm_or_si128(v[1], v[2]), _mm_xor_si128(v[0], ac0)))) {
            // Only the DC: row 0 becomes 16384 x0 + 65536 >> 11 = 8 x0 + 32
            // (saturated), empty rows 1 and 2 become 1 (their rounders).
            const int32_t a = 8 * static_cast<int32_t>(coef[0]) + 32;
            v[0] = _mm_set1_epi16(static_cast<int16_t>(a > 32767 ? 32767 : (a < -32768 ? -32768 : a)));
            v[1] = v[2] = _mm_set1_epi16(1);
        } else {
            for (int r = 0; r < 3; r++) v[r] = row_pass(v[r], r);
        }
        col3(v);
    }
    for (int r = 0; r < 8; r++) _mm_storeu_si128(p + r, v[r]);
}
