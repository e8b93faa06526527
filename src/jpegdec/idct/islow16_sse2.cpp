// Accurate integer inverse DCT, 16x16 SSE2 form: the samples of the scalar
// form for every block.
//
// Pass 1 runs the 16-point kernel (islow16_pmadd_kernel.h) down the eight
// columns in two sets of four, held in the order 0 4 1 5 and 2 6 3 7, so that
// after the signed-saturating pack every 32-bit unit of a work row is one of
// the pass-2 input pairs (w0,w4) (w1,w5) (w2,w6) (w3,w7). Pass 2 takes four
// work rows at a time (a transpose of 32-bit units) and its results are
// packed to bytes with the clamp, turned into rows and stored 16 bytes a row.
//
// The pmaddwd sums are the scalar form's 32-bit values only while the
// dequantized coefficients and the work-area values fit in 16 bits, as they
// do for every block of an 8-bit picture; the form tests both (a work value
// that the pack saturated shows as -32768 or 32767) and hands any other
// block to the scalar form. Blocks with coefficient rows 1..7 zero have equal
// work rows: one row of samples is computed and stored 16 times.
#include <emmintrin.h>

#include "idct/idct.h"
#include "idct/islow16_pmadd_kernel.h"
#include "idct/islow_scaled.h"

namespace {

using namespace qel_islow16;

constexpr Pairs<4> kPairs = make_pairs<4>();

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m128i load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

QEL_ALWAYS_INLINE void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

struct V128 {
    using T = __m128i;
    static QEL_ALWAYS_INLINE T madd(T a, int k) {
        return _mm_madd_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i *>(kPairs.v[k])));
    }
    static QEL_ALWAYS_INLINE T add(T a, T b) { return _mm_add_epi32(a, b); }
    static QEL_ALWAYS_INLINE T sub(T a, T b) { return _mm_sub_epi32(a, b); }
    template <int N> static QEL_ALWAYS_INLINE T srai(T a) { return _mm_srai_epi32(a, N); }
    static QEL_ALWAYS_INLINE T packs32(T a, T b) { return _mm_packs_epi32(a, b); }
    static QEL_ALWAYS_INLINE T packs16(T a, T b) { return _mm_packs_epi16(a, b); }
    static QEL_ALWAYS_INLINE T lo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static QEL_ALWAYS_INLINE T hi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static QEL_ALWAYS_INLINE T flip(T a) { return _mm_xor_si128(a, _mm_set1_epi8(static_cast<char>(0x80))); }
};

QEL_ALWAYS_INLINE bool all_zero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// 16-bit products of coefficients and multipliers (read as signed); the
// result has bits set where a product does not fit in 16 bits.
QEL_ALWAYS_INLINE __m128i dequant(__m128i c, __m128i q, __m128i *d) {
    *d = _mm_mullo_epi16(c, q);
    return _mm_xor_si128(_mm_mulhi_epi16(c, q), _mm_srai_epi16(*d, 15));
}

// 4x4 transpose of 32-bit units: a..d rows in, columns out.
QEL_ALWAYS_INLINE void transpose32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t[4]) {
    const __m128i u0 = _mm_unpacklo_epi32(a, b);
    const __m128i u1 = _mm_unpackhi_epi32(a, b);
    const __m128i u2 = _mm_unpacklo_epi32(c, d);
    const __m128i u3 = _mm_unpackhi_epi32(c, d);
    t[0] = _mm_unpacklo_epi64(u0, u2);
    t[1] = _mm_unpackhi_epi64(u0, u2);
    t[2] = _mm_unpacklo_epi64(u1, u3);
    t[3] = _mm_unpackhi_epi64(u1, u3);
}

// Every work row is w (16 bits, natural order): pass 2 once, 16 rows stored.
QEL_ALWAYS_INLINE void equal_rows(__m128i w, uint8_t *const *rows, int col) {
    const __m128i *t = reinterpret_cast<const __m128i *>(kRowPairs.v);
    const __m128i b[4] = {_mm_shuffle_epi32(w, 0x00), _mm_shuffle_epi32(w, 0x55), _mm_shuffle_epi32(w, 0xAA),
                          _mm_shuffle_epi32(w, 0xFF)};
    const __m128i rnd = _mm_set1_epi32(1 << 17);
    __m128i s[4];
    for (int g = 0; g < 4; g++) {
        const __m128i a = _mm_add_epi32(_mm_madd_epi16(b[0], _mm_load_si128(t + g)),
                                        _mm_madd_epi16(b[1], _mm_load_si128(t + 4 + g)));
        const __m128i c = _mm_add_epi32(_mm_madd_epi16(b[2], _mm_load_si128(t + 8 + g)),
                                        _mm_madd_epi16(b[3], _mm_load_si128(t + 12 + g)));
        s[g] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, c), rnd), 18);
    }
    const __m128i v = V128::flip(_mm_packs_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3])));
    for (int r = 0; r < 16; r++) store(rows[r] + col, v);
}

} // namespace

void qel_jpegdec_idct_islow_16x16_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                       int col) {
    __m128i c[8], q[8];
    for (int r = 0; r < 8; r++) {
        c[r] = load(coef + 8 * r);
        q[r] = load(quant + 8 * r);
    }
    // Multipliers from 32768 up do not fit signed 16-bit lanes.
    const __m128i qs = _mm_or_si128(_mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3])),
                                    _mm_or_si128(_mm_or_si128(q[4], q[5]), _mm_or_si128(q[6], q[7])));
    if (_mm_movemask_epi8(qs) & 0xAAAA) {
        qel_jpegdec_idct_islow_16x16(quant, coef, rows, col);
        return;
    }
    __m128i d[8];
    const __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(c[1], c[2]), _mm_or_si128(c[3], c[4])),
                                    _mm_or_si128(_mm_or_si128(c[5], c[6]), c[7]));
    if (all_zero(ac)) {
        // Each work row is d0 << 2, kept exactly in 16 bits for |d0| < 8192.
        __m128i bad = dequant(c[0], q[0], &d[0]);
        const __m128i w = _mm_slli_epi16(d[0], 2);
        bad = _mm_or_si128(bad, _mm_xor_si128(_mm_srai_epi16(w, 2), d[0]));
        if (all_zero(bad)) equal_rows(w, rows, col);
        else qel_jpegdec_idct_islow_16x16(quant, coef, rows, col);
        return;
    }
    __m128i bad = _mm_setzero_si128();
    for (int r = 0; r < 8; r++) bad = _mm_or_si128(bad, dequant(c[r], q[r], &d[r]));
    if (!all_zero(bad)) {
        qel_jpegdec_idct_islow_16x16(quant, coef, rows, col);
        return;
    }

    // Pass 1 input pairs (x_i, x_i+4), columns 0 4 1 5 (set a) and 2 6 3 7 (set b).
    __m128i pa[4], pb[4];
    for (int i = 0; i < 4; i++) {
        const __m128i lo = _mm_unpacklo_epi16(d[i], d[i + 4]);
        const __m128i hi = _mm_unpackhi_epi16(d[i], d[i + 4]);
        pa[i] = _mm_unpacklo_epi32(lo, hi);
        pb[i] = _mm_unpackhi_epi32(lo, hi);
    }
    const __m128i rnd1 = _mm_set1_epi32(1 << 10);
    __m128i oa[16], ob[16];
    kernel16<V128, 11>(pa[0], pa[1], pa[2], pa[3], rnd1, oa);
    kernel16<V128, 11>(pb[0], pb[1], pb[2], pb[3], rnd1, ob);
    // Work row k: (w0,w4) (w1,w5) (w2,w6) (w3,w7).
    __m128i w[16];
    __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
    for (int k = 0; k < 16; k++) {
        w[k] = _mm_packs_epi32(oa[k], ob[k]);
        hi = _mm_max_epi16(hi, w[k]);
        lo = _mm_min_epi16(lo, w[k]);
    }
    const __m128i saturated = _mm_or_si128(_mm_cmpeq_epi16(hi, _mm_set1_epi16(32767)),
                                           _mm_cmpeq_epi16(lo, _mm_set1_epi16(-32768)));
    if (!all_zero(saturated)) {
        qel_jpegdec_idct_islow_16x16(quant, coef, rows, col);
        return;
    }

    const __m128i rnd2 = _mm_set1_epi32(1 << 17);
    for (int g = 0; g < 16; g += 4) {
        __m128i t[4], o[16], r[4];
        transpose32(w[g], w[g + 1], w[g + 2], w[g + 3], t);
        kernel16<V128, 18>(t[0], t[1], t[2], t[3], rnd2, o);
        samples_by_row<V128>(o, r);
        for (int i = 0; i < 4; i++) store(rows[g + i] + col, r[i]);
    }
}
