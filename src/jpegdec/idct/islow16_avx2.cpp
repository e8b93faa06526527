// Accurate integer inverse DCT, 16x16 AVX2 form: the samples of the scalar
// form for every block.
//
// The computation of the SSE2 form with both of its sets in one register:
// pass 1 holds all eight columns in the order 0 4 1 5 | 2 6 3 7, so the
// signed-saturating pack of work rows k and k + 1 gives their pairs (w0,w4)
// (w1,w5) | (w2,w6) (w3,w7); pass 2 takes work rows 0..3 | 4..7, then
// 8..11 | 12..15, and each 128-bit half of its samples turns into four rows.
// Blocks whose coefficients or work values do not fit in 16 bits go to the
// scalar form, and blocks with coefficient rows 1..7 zero compute one row of
// samples, as in the SSE2 form.
#include <immintrin.h>

#include "idct/idct.h"
#include "idct/islow16_pmadd_kernel.h"
#include "idct/islow_scaled.h"

namespace {

using namespace qel_islow16;

constexpr Pairs<8> kPairs = make_pairs<8>();

// Row 0 excluded from the zero test of the first register (rows 0 and 1).
alignas(32) const int16_t kRow1Mask[16] = {0,  0,  0,  0,  0,  0,  0,  0,
                                           -1, -1, -1, -1, -1, -1, -1, -1};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m256i load(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }

QEL_ALWAYS_INLINE void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

QEL_ALWAYS_INLINE __m256i bias128() { return _mm256_set1_epi8(static_cast<char>(0x80)); }

struct V256 {
    using T = __m256i;
    static QEL_ALWAYS_INLINE T madd(T a, int k) {
        return _mm256_madd_epi16(a, _mm256_load_si256(reinterpret_cast<const __m256i *>(kPairs.v[k])));
    }
    static QEL_ALWAYS_INLINE T add(T a, T b) { return _mm256_add_epi32(a, b); }
    static QEL_ALWAYS_INLINE T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    template <int N> static QEL_ALWAYS_INLINE T srai(T a) { return _mm256_srai_epi32(a, N); }
    static QEL_ALWAYS_INLINE T packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
    static QEL_ALWAYS_INLINE T packs16(T a, T b) { return _mm256_packs_epi16(a, b); }
    static QEL_ALWAYS_INLINE T lo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
    static QEL_ALWAYS_INLINE T hi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
    static QEL_ALWAYS_INLINE T flip(T a) { return _mm256_xor_si256(a, bias128()); }
};

QEL_ALWAYS_INLINE bool all_zero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }

// As in the SSE2 form: 16-bit products, and the bits of those that do not fit.
QEL_ALWAYS_INLINE __m256i dequant(__m256i c, __m256i q, __m256i *d) {
    *d = _mm256_mullo_epi16(c, q);
    return _mm256_xor_si256(_mm256_mulhi_epi16(c, q), _mm256_srai_epi16(*d, 15));
}

// Pass 1 pairs (x_i, x_i+4) and (x_i+1, x_i+5) of rows i, i+1 (ab) and
// i+4, i+5 (ef), columns 0 4 1 5 | 2 6 3 7.
QEL_ALWAYS_INLINE void column_pairs(__m256i ab, __m256i ef, __m256i *p0, __m256i *p1) {
    const __m256i lo = _mm256_unpacklo_epi16(ab, ef); // (xi,xi+4) c0-3 | (xi+1,xi+5) c0-3
    const __m256i hi = _mm256_unpackhi_epi16(ab, ef); // (xi,xi+4) c4-7 | (xi+1,xi+5) c4-7
    const __m256i a = _mm256_unpacklo_epi32(lo, hi);  // c0 c4 c1 c5
    const __m256i b = _mm256_unpackhi_epi32(lo, hi);  // c2 c6 c3 c7
    *p0 = _mm256_permute2x128_si256(a, b, 0x20);
    *p1 = _mm256_permute2x128_si256(a, b, 0x31);
}

// Pass 2 pairs of the work rows g..g+3 (packed rows k01 = g, g+1 and
// k23 = g+2, g+3) in one half: (w0,w4) | (w2,w6) and (w1,w5) | (w3,w7).
QEL_ALWAYS_INLINE void row_pairs(__m256i k01, __m256i k23, __m256i *even, __m256i *odd) {
    const __m256 a = _mm256_castsi256_ps(k01), b = _mm256_castsi256_ps(k23);
    *even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Every work row is w (16 bits, natural order): pass 2 once, 16 rows stored.
QEL_ALWAYS_INLINE void equal_rows(__m128i w, uint8_t *const *rows, int col) {
    const __m256i *t = reinterpret_cast<const __m256i *>(kRowPairs.v);
    const __m256i wb = _mm256_broadcastsi128_si256(w);
    const __m256i b[4] = {_mm256_shuffle_epi32(wb, 0x00), _mm256_shuffle_epi32(wb, 0x55),
                          _mm256_shuffle_epi32(wb, 0xAA), _mm256_shuffle_epi32(wb, 0xFF)};
    const __m256i rnd = _mm256_set1_epi32(1 << 17);
    __m256i s[2]; // samples 0-3 | 4-7 and 8-11 | 12-15
    for (int g = 0; g < 2; g++) {
        const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(b[0], _mm256_load_si256(t + g)),
                                           _mm256_madd_epi16(b[1], _mm256_load_si256(t + 2 + g)));
        const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(b[2], _mm256_load_si256(t + 4 + g)),
                                           _mm256_madd_epi16(b[3], _mm256_load_si256(t + 6 + g)));
        s[g] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, c), rnd), 18);
    }
    const __m128i v0 = _mm_packs_epi32(_mm256_castsi256_si128(s[0]), _mm256_extracti128_si256(s[0], 1));
    const __m128i v1 = _mm_packs_epi32(_mm256_castsi256_si128(s[1]), _mm256_extracti128_si256(s[1], 1));
    const __m128i v = _mm_xor_si128(_mm_packs_epi16(v0, v1), _mm256_castsi256_si128(bias128()));
    for (int r = 0; r < 16; r++) store(rows[r] + col, v);
}

void scalar_form(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    _mm256_zeroupper();
    qel_jpegdec_idct_islow_16x16(quant, coef, rows, col);
}

} // namespace

void qel_jpegdec_idct_islow_16x16_avx2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                       int col) {
    const __m256i c01 = load(coef), c23 = load(coef + 16), c45 = load(coef + 32), c67 = load(coef + 48);
    const __m256i q01 = load(quant), q23 = load(quant + 16), q45 = load(quant + 32), q67 = load(quant + 48);
    // Multipliers from 32768 up do not fit signed 16-bit lanes.
    const __m256i qs = _mm256_or_si256(_mm256_or_si256(q01, q23), _mm256_or_si256(q45, q67));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(qs)) & 0xAAAAAAAAu) return scalar_form(quant, coef, rows, col);

    __m256i d01, d23, d45, d67;
    __m256i ac = _mm256_and_si256(c01, _mm256_load_si256(reinterpret_cast<const __m256i *>(kRow1Mask)));
    ac = _mm256_or_si256(_mm256_or_si256(ac, c23), _mm256_or_si256(c45, c67));
    if (all_zero(ac)) {
        // Each work row is d0 << 2, kept exactly in 16 bits for |d0| < 8192.
        __m256i bad = dequant(c01, q01, &d01);
        const __m128i d0 = _mm256_castsi256_si128(d01);
        const __m128i w = _mm_slli_epi16(d0, 2);
        const __m128i b = _mm_or_si128(_mm256_castsi256_si128(bad), _mm_xor_si128(_mm_srai_epi16(w, 2), d0));
        if (!_mm_testz_si128(b, b)) return scalar_form(quant, coef, rows, col);
        equal_rows(w, rows, col);
        _mm256_zeroupper();
        return;
    }
    __m256i bad = _mm256_or_si256(dequant(c01, q01, &d01), dequant(c23, q23, &d23));
    bad = _mm256_or_si256(bad, _mm256_or_si256(dequant(c45, q45, &d45), dequant(c67, q67, &d67)));
    if (!all_zero(bad)) return scalar_form(quant, coef, rows, col);

    __m256i p04, p15, p26, p37;
    column_pairs(d01, d45, &p04, &p15);
    column_pairs(d23, d67, &p26, &p37);
    __m256i o[16];
    kernel16<V256, 11>(p04, p15, p26, p37, _mm256_set1_epi32(1 << 10), o);
    // Work rows 2j, 2j + 1: [(w0,w4) (w1,w5) of both | (w2,w6) (w3,w7) of both].
    __m256i k[8];
    __m256i hi = _mm256_set1_epi16(-32768), lo = _mm256_set1_epi16(32767);
    for (int j = 0; j < 8; j++) {
        k[j] = _mm256_packs_epi32(o[2 * j], o[2 * j + 1]);
        hi = _mm256_max_epi16(hi, k[j]);
        lo = _mm256_min_epi16(lo, k[j]);
    }
    const __m256i saturated = _mm256_or_si256(_mm256_cmpeq_epi16(hi, _mm256_set1_epi16(32767)),
                                              _mm256_cmpeq_epi16(lo, _mm256_set1_epi16(-32768)));
    if (!all_zero(saturated)) return scalar_form(quant, coef, rows, col);

    const __m256i rnd2 = _mm256_set1_epi32(1 << 17);
    for (int g = 0; g < 16; g += 8) {
        // Work rows g..g+3 in the low half, g+4..g+7 in the high half.
        __m256i e0, f0, e1, f1;
        row_pairs(k[g / 2], k[g / 2 + 1], &e0, &f0);
        row_pairs(k[g / 2 + 2], k[g / 2 + 3], &e1, &f1);
        const __m256i t04 = _mm256_permute2x128_si256(e0, e1, 0x20);
        const __m256i t26 = _mm256_permute2x128_si256(e0, e1, 0x31);
        const __m256i t15 = _mm256_permute2x128_si256(f0, f1, 0x20);
        const __m256i t37 = _mm256_permute2x128_si256(f0, f1, 0x31);
        __m256i s[16], r[4];
        kernel16<V256, 18>(t04, t15, t26, t37, rnd2, s);
        samples_by_row<V256>(s, r);
        for (int i = 0; i < 4; i++) {
            store(rows[g + i] + col, _mm256_castsi256_si128(r[i]));
            store(rows[g + 4 + i] + col, _mm256_extracti128_si256(r[i], 1));
        }
    }
    _mm256_zeroupper();
}
