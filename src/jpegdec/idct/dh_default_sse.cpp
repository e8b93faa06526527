// Mode 0 (row tables, in-place 16-bit result), SSE form: MMX registers with
// the SSE integer extensions (pshufw for the pair broadcasts and the output
// reordering of the rows).
//
// Rows: the pairs (x0,x4) (x1,x5) (x2,x6) (x3,x7) are broadcast and
// multiplied with pmaddwd against the row's table, giving a0..a3 and b0..b3
// as 32-bit lanes (the scalar form's sums); (a +- b) >> 11 is packed to 16
// bits with signed saturation. Columns: four at a time in 16-bit lanes with
// high-half multiplies and saturating additions, shifted by 6. Same results as
// the SSE2 form. The MMX state is left for the caller to empty.
#include <xmmintrin.h>

#include <cstring>

#include "idct/idct.h"

void qel_jpegdec_idct_dh_default_sse(int16_t *coef);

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

// pmaddwd constants of one table, lanes (0,1) and (2,3) of
//   a_i = (x0,x4).k04[i] + (x2,x6).k26[i] + R,  b_i = (x1,x5).k15[i] + (x3,x7).k37[i].
struct RowPairs {
    alignas(8) int16_t k04[8], k26[8], k15[8], k37[8];
};
struct RowConsts {
    RowPairs t[4];
    alignas(8) int32_t rnd[8][2];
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
    for (int r = 0; r < 8; r++) c.rnd[r][0] = c.rnd[r][1] = kRowRounder[r];
    return c;
}

alignas(16) constexpr RowConsts kConsts = make_consts();

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m64 load8(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

QEL_ALWAYS_INLINE void store8(void *p, __m64 v) { std::memcpy(p, &v, 8); }

QEL_ALWAYS_INLINE bool all_zero(__m64 v) {
    return _mm_cvtsi64_si32(_mm_or_si64(v, _mm_srli_si64(v, 32))) == 0;
}

QEL_ALWAYS_INLINE __m64 madd(__m64 a, const int16_t *k) { return _mm_madd_pi16(a, load8(k)); }

// One row (lo = x0..x3, hi = x4..x7) through table g with the rounder of row r.
QEL_ALWAYS_INLINE void row_pass(__m64 &lo, __m64 &hi, int r) {
    const RowPairs &k = kConsts.t[kRowGroup[r]];
    const __m64 rnd = load8(kConsts.rnd[r]);
    const __m64 t = _mm_unpacklo_pi16(lo, hi); // x0 x4 x1 x5
    const __m64 u = _mm_unpackhi_pi16(lo, hi); // x2 x6 x3 x7
    const __m64 p04 = _mm_shuffle_pi16(t, 0x44), p15 = _mm_shuffle_pi16(t, 0xEE);
    const __m64 p26 = _mm_shuffle_pi16(u, 0x44), p37 = _mm_shuffle_pi16(u, 0xEE);
    const __m64 a01 = _mm_add_pi32(_mm_add_pi32(madd(p04, k.k04), rnd), madd(p26, k.k26));
    const __m64 a23 = _mm_add_pi32(_mm_add_pi32(madd(p04, k.k04 + 4), rnd), madd(p26, k.k26 + 4));
    const __m64 b01 = _mm_add_pi32(madd(p15, k.k15), madd(p37, k.k37));
    const __m64 b23 = _mm_add_pi32(madd(p15, k.k15 + 4), madd(p37, k.k37 + 4));
    lo = _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(a01, b01), 11), _mm_srai_pi32(_mm_add_pi32(a23, b23), 11));
    // (o5 o4 o7 o6) -> (o4 o5 o6 o7).
    hi = _mm_shuffle_pi16(
        _mm_packs_pi32(_mm_srai_pi32(_mm_sub_pi32(a23, b23), 11), _mm_srai_pi32(_mm_sub_pi32(a01, b01), 11)),
        0xB1);
}

// Column pass on v[0..7], each four columns of one row. M(x, 43790) is
// M(x, 43790 - 65536) + x, exact because the result fits 16 bits.
struct ColConsts {
    __m64 t1, t2, t3, c4;
};

QEL_ALWAYS_INLINE ColConsts col_consts() {
    return {_mm_set1_pi16(13036), _mm_set1_pi16(27146), _mm_set1_pi16(43790 - 65536), _mm_set1_pi16(23170)};
}

QEL_ALWAYS_INLINE __m64 mulhi(__m64 x, __m64 c) { return _mm_mulhi_pi16(x, c); }
QEL_ALWAYS_INLINE __m64 adds(__m64 a, __m64 b) { return _mm_adds_pi16(a, b); }
QEL_ALWAYS_INLINE __m64 subs(__m64 a, __m64 b) { return _mm_subs_pi16(a, b); }

QEL_ALWAYS_INLINE void col_finish(__m64 v[8], const ColConsts &k, __m64 e04, __m64 o04, __m64 g26, __m64 h26,
                                  __m64 g17, __m64 h17, __m64 g35, __m64 h35) {
    const __m64 b0 = adds(h17, h35), b3 = subs(g17, g35);
    const __m64 s = subs(h17, h35), t = adds(g17, g35);
    __m64 b1 = mulhi(adds(s, t), k.c4), b2 = mulhi(subs(s, t), k.c4);
    b1 = adds(b1, b1);
    b2 = adds(b2, b2);
    const __m64 a0 = adds(e04, g26), a3 = subs(e04, g26);
    const __m64 a1 = adds(o04, h26), a2 = subs(o04, h26);
    v[0] = _mm_srai_pi16(adds(a0, b0), 6);
    v[7] = _mm_srai_pi16(subs(a0, b0), 6);
    v[1] = _mm_srai_pi16(adds(a1, b1), 6);
    v[6] = _mm_srai_pi16(subs(a1, b1), 6);
    v[2] = _mm_srai_pi16(adds(a2, b2), 6);
    v[5] = _mm_srai_pi16(subs(a2, b2), 6);
    v[3] = _mm_srai_pi16(adds(a3, b3), 6);
    v[4] = _mm_srai_pi16(subs(a3, b3), 6);
}

QEL_ALWAYS_INLINE void col8(__m64 v[8]) {
    const ColConsts k = col_consts();
    const __m64 g17 = subs(mulhi(v[1], k.t1), v[7]), h17 = adds(mulhi(v[7], k.t1), v[1]);
    const __m64 g35 = subs(_mm_add_pi16(mulhi(v[3], k.t3), v[3]), v[5]);
    const __m64 h35 = adds(_mm_add_pi16(mulhi(v[5], k.t3), v[5]), v[3]);
    const __m64 g26 = adds(mulhi(v[6], k.t2), v[2]), h26 = subs(mulhi(v[2], k.t2), v[6]);
    col_finish(v, k, adds(v[0], v[4]), subs(v[0], v[4]), g26, h26, g17, h17, g35, h35);
}

QEL_ALWAYS_INLINE void col4(__m64 v[8]) {
    const ColConsts k = col_consts();
    const __m64 g35 = _mm_add_pi16(mulhi(v[3], k.t3), v[3]);
    col_finish(v, k, v[0], v[0], v[2], mulhi(v[2], k.t2), mulhi(v[1], k.t1), v[1], g35, v[3]);
}

QEL_ALWAYS_INLINE void col3(__m64 v[8]) {
    const ColConsts k = col_consts();
    const __m64 z = _mm_setzero_si64();
    col_finish(v, k, v[0], v[0], v[2], mulhi(v[2], k.t2), mulhi(v[1], k.t1), v[1], z, z);
}

// Column pass over both halves; `kind` is 8, 4 or 3 (the rows that matter).
QEL_ALWAYS_INLINE void columns(__m64 lo[8], __m64 hi[8], int kind) {
    if (kind == 8) {
        col8(lo);
        col8(hi);
    } else if (kind == 4) {
        col4(lo);
        col4(hi);
    } else {
        col3(lo);
        col3(hi);
    }
}

} // namespace

void qel_jpegdec_idct_dh_default_sse(int16_t *coef) {
    __m64 lo[8], hi[8];
    for (int r = 0; r < 8; r++) {
        lo[r] = load8(coef + 8 * r);
        hi[r] = load8(coef + 8 * r + 4);
    }
    const __m64 late = _mm_or_si64(_mm_or_si64(_mm_or_si64(lo[4], hi[4]), _mm_or_si64(lo[5], hi[5])),
                                   _mm_or_si64(_mm_or_si64(lo[6], hi[6]), _mm_or_si64(lo[7], hi[7])));
    int kind;
    if (!all_zero(late)) {
        for (int r = 0; r < 8; r++) row_pass(lo[r], hi[r], r);
        kind = 8;
    } else if (!all_zero(_mm_or_si64(lo[3], hi[3]))) {
        // Empty rows 4..7 stay zero through their row step.
        for (int r = 0; r < 4; r++) row_pass(lo[r], hi[r], r);
        kind = 4;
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
            for (int r = 0; r < 3; r++) row_pass(lo[r], hi[r], r);
        }
        kind = 3;
    }
    columns(lo, hi, kind);
    for (int r = 0; r < 8; r++) {
        store8(coef + 8 * r, lo[r]);
        store8(coef + 8 * r + 4, hi[r]);
    }
}
