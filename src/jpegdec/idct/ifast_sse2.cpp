// Fast integer inverse DCT (mode 2), SSE2 form: the AAN kernel of the scalar
// form on eight 16-bit lanes.
//
// Pass 1 runs on the coefficient rows, one column per lane; the work block is
// transposed, pass 2 runs on it the same way, one row per lane, and the
// results are packed to bytes and transposed back while they are stored.
// Sums and differences wrap at 16 bits like the scalar form's. M(x, k) =
// (x * k) >> 8 cut to 16 bits is bits 8..23 of the 32-bit product, taken
// from its low and high halves (pmullw, pmulhw), so it is exact for every
// 16-bit x; the shortcut of the high half of (x << 2) * (k << 6) would wrap
// once |x| reaches 8192, which blocks of 8-bit samples quantized with a table
// of ones do reach. Outputs are shifted right by 5, packed to bytes with
// signed saturation and moved to 0..255 by adding 128. The samples equal the
// scalar form's whenever the DC products and the pass-2 outputs fit in 16
// bits, as they do for blocks of 8-bit samples.
#include <emmintrin.h>

#include <cstring>

#include "idct/idct.h"

namespace {

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

// The constants k of M: 256 times 1.414213562, 1.847759065, 1.082392200 and
// -2.613125930, rounded.
enum : int16_t { K_SQRT2 = 362, K_1_847 = 473, K_1_082 = 277, K_M2_613 = -669 };

// Bits 8..23 of the 32-bit products x * k.
QEL_ALWAYS_INLINE __m128i mulk(__m128i x, int16_t k) {
    const __m128i kk = _mm_set1_epi16(k);
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, kk), 8), _mm_srli_epi16(_mm_mullo_epi16(x, kk), 8));
}

// One-dimensional AAN kernel on eight lanes; x[k] becomes o_k.
QEL_ALWAYS_INLINE void kernel(__m128i x[8]) {
    const __m128i a10 = _mm_add_epi16(x[0], x[4]);
    const __m128i a11 = _mm_sub_epi16(x[0], x[4]);
    const __m128i a13 = _mm_add_epi16(x[2], x[6]);
    const __m128i a12 = _mm_sub_epi16(mulk(_mm_sub_epi16(x[2], x[6]), K_SQRT2), a13);
    const __m128i e0 = _mm_add_epi16(a10, a13);
    const __m128i e3 = _mm_sub_epi16(a10, a13);
    const __m128i e1 = _mm_add_epi16(a11, a12);
    const __m128i e2 = _mm_sub_epi16(a11, a12);

    const __m128i z13 = _mm_add_epi16(x[5], x[3]);
    const __m128i z10 = _mm_sub_epi16(x[5], x[3]);
    const __m128i z11 = _mm_add_epi16(x[1], x[7]);
    const __m128i z12 = _mm_sub_epi16(x[1], x[7]);
    const __m128i t7 = _mm_add_epi16(z11, z13);
    const __m128i t11 = mulk(_mm_sub_epi16(z11, z13), K_SQRT2);
    const __m128i z5 = mulk(_mm_add_epi16(z10, z12), K_1_847);
    const __m128i t10 = _mm_sub_epi16(mulk(z12, K_1_082), z5);
    const __m128i t12 = _mm_add_epi16(z5, mulk(z10, K_M2_613));
    const __m128i t6 = _mm_sub_epi16(t12, t7);
    const __m128i t5 = _mm_sub_epi16(t11, t6);
    const __m128i t4 = _mm_add_epi16(t10, t5);

    x[0] = _mm_add_epi16(e0, t7);
    x[7] = _mm_sub_epi16(e0, t7);
    x[1] = _mm_add_epi16(e1, t6);
    x[6] = _mm_sub_epi16(e1, t6);
    x[2] = _mm_add_epi16(e2, t5);
    x[5] = _mm_sub_epi16(e2, t5);
    x[4] = _mm_add_epi16(e3, t4);
    x[3] = _mm_sub_epi16(e3, t4);
}

// 8x8 transpose of 16-bit elements.
QEL_ALWAYS_INLINE void transpose8(__m128i r[8]) {
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i t5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i t7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2);
    const __m128i u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3);
    const __m128i u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6);
    const __m128i u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7);
    const __m128i u7 = _mm_unpackhi_epi32(t5, t7);
    r[0] = _mm_unpacklo_epi64(u0, u4);
    r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5);
    r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6);
    r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7);
    r[7] = _mm_unpackhi_epi64(u3, u7);
}

QEL_ALWAYS_INLINE void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

} // namespace

void qel_jpegdec_idct_ifast_sse2(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                 const qel_range_tables *) {
    const __m128i *cp = reinterpret_cast<const __m128i *>(coef);
    const __m128i *mp = reinterpret_cast<const __m128i *>(quant);
    __m128i x[8];

    // Rows 1..7 all zero: every column is its dequantized DC term.
    const __m128i c0 = _mm_loadu_si128(cp);
    __m128i ac = _mm_or_si128(_mm_loadu_si128(cp + 1), _mm_loadu_si128(cp + 2));
    ac = _mm_or_si128(ac, _mm_or_si128(_mm_loadu_si128(cp + 3), _mm_loadu_si128(cp + 4)));
    ac = _mm_or_si128(ac, _mm_or_si128(_mm_loadu_si128(cp + 5), _mm_loadu_si128(cp + 6)));
    ac = _mm_or_si128(ac, _mm_loadu_si128(cp + 7));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, zero)) == 0xFFFF) {
        const __m128i d0 = _mm_mullo_epi16(c0, _mm_loadu_si128(mp));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_si128(c0, 2), zero)) == 0xFFFF) {
            // DC only: one sample value everywhere.
            const __m128i v = _mm_srai_epi16(d0, 5);
            const __m128i b = _mm_add_epi8(_mm_packs_epi16(v, v), _mm_set1_epi8(-128));
            const uint8_t s = static_cast<uint8_t>(_mm_cvtsi128_si32(b));
            const __m128i all = _mm_set1_epi8(static_cast<char>(s));
            for (int r = 0; r < 8; ++r) store8(rows[r] + col, all);
            return;
        }
        for (int k = 0; k < 8; ++k) x[k] = d0;
    } else {
        for (int k = 0; k < 8; ++k) x[k] = _mm_mullo_epi16(_mm_loadu_si128(cp + k), _mm_loadu_si128(mp + k));
        kernel(x);
    }

    // Pass 2 on the rows of the work block.
    transpose8(x);
    kernel(x);

    // x[k] is output column k with one row per lane.
    const __m128i bias = _mm_set1_epi8(-128);
    const __m128i b01 = _mm_add_epi8(_mm_packs_epi16(_mm_srai_epi16(x[0], 5), _mm_srai_epi16(x[1], 5)), bias);
    const __m128i b23 = _mm_add_epi8(_mm_packs_epi16(_mm_srai_epi16(x[2], 5), _mm_srai_epi16(x[3], 5)), bias);
    const __m128i b45 = _mm_add_epi8(_mm_packs_epi16(_mm_srai_epi16(x[4], 5), _mm_srai_epi16(x[5], 5)), bias);
    const __m128i b67 = _mm_add_epi8(_mm_packs_epi16(_mm_srai_epi16(x[6], 5), _mm_srai_epi16(x[7], 5)), bias);
    // Byte transpose: bKL holds column K then column L, rows 0..7.
    const __m128i s0 = _mm_unpacklo_epi8(b01, b23); // c0 c2 per row
    const __m128i s1 = _mm_unpackhi_epi8(b01, b23); // c1 c3
    const __m128i s2 = _mm_unpacklo_epi8(b45, b67); // c4 c6
    const __m128i s3 = _mm_unpackhi_epi8(b45, b67); // c5 c7
    const __m128i v0 = _mm_unpacklo_epi8(s0, s1);   // rows 0-3, columns 0-3
    const __m128i v1 = _mm_unpackhi_epi8(s0, s1);   // rows 4-7, columns 0-3
    const __m128i v2 = _mm_unpacklo_epi8(s2, s3);   // rows 0-3, columns 4-7
    const __m128i v3 = _mm_unpackhi_epi8(s2, s3);   // rows 4-7, columns 4-7
    const __m128i r01 = _mm_unpacklo_epi32(v0, v2);
    const __m128i r23 = _mm_unpackhi_epi32(v0, v2);
    const __m128i r45 = _mm_unpacklo_epi32(v1, v3);
    const __m128i r67 = _mm_unpackhi_epi32(v1, v3);
    store8(rows[0] + col, r01);
    store8(rows[1] + col, _mm_unpackhi_epi64(r01, r01));
    store8(rows[2] + col, r23);
    store8(rows[3] + col, _mm_unpackhi_epi64(r23, r23));
    store8(rows[4] + col, r45);
    store8(rows[5] + col, _mm_unpackhi_epi64(r45, r45));
    store8(rows[6] + col, r67);
    store8(rows[7] + col, _mm_unpackhi_epi64(r67, r67));
}
