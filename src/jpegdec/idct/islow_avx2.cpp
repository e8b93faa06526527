// Accurate integer inverse DCT, 8x8 AVX2 form.
//
// The whole block stays in registers. Pass 1 works on all eight columns at
// once: every multiply-accumulate pairs two rows of 16-bit dequantized
// coefficients (vpmaddwd) so that each 32-bit sum is exactly the one of the
// scalar form; the columns are held in the order 0 4 1 5 | 2 6 3 7, so that
// after the signed-saturating pack of pass 1 every 32-bit unit of a work row
// holds the pair (w0,w4), (w1,w5), (w2,w6) or (w3,w7) that pass 2 feeds to
// vpmaddwd. Pass 2 works on all eight work rows at once (rows in the order
// 0 1 4 5 | 2 3 6 7); its results are packed with signed saturation to 16 and
// then 8 bits, moved to 0..255 by adding 128 and transposed back in registers.
#include <immintrin.h>

#include <cstring>

#include "idct/idct.h"
#include "idct/islow_pmadd_kernel.h"

namespace {

using namespace qel_islow_pmadd;

#define QEL_PAIR(a, b) static_cast<int16_t>(a), static_cast<int16_t>(b)
#define QEL_REPEAT8(v) v, v, v, v, v, v, v, v
#define QEL_PAIR8(a, b)                                                                            \
    QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b), \
        QEL_PAIR(a, b), QEL_PAIR(a, b)

// The 8x8 kernel's pairs (islow_pmadd_kernel.h), eight times each.
alignas(32) const int16_t kPairs[K4_T2][16] = {
    {QEL_PAIR8(8192, 8192)},    {QEL_PAIR8(8192, -8192)},   {QEL_PAIR8(10703, 4433)},
    {QEL_PAIR8(4433, -10704)},  {QEL_PAIR8(11363, 6437)},   {QEL_PAIR8(9633, 2260)},
    {QEL_PAIR8(9633, -11362)},  {QEL_PAIR8(-2259, -6436)},  {QEL_PAIR8(6437, 2261)},
    {QEL_PAIR8(-11362, 9633)},  {QEL_PAIR8(2260, 9633)},    {QEL_PAIR8(-6436, -11363)},
};

// Byte order that turns four 4x4 byte squares (one per lane) around.
alignas(32) const int8_t kTranspose4x4[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Rounding of the two passes and the move of the samples to 0..255.
struct alignas(32) Constants {
    int32_t round1[8], round2[8];
    int8_t bias[32];
};
const Constants kConstants = {{QEL_REPEAT8(1 << 10)},
                               {QEL_REPEAT8(1 << 17)},
                               {QEL_REPEAT8(-128), QEL_REPEAT8(-128), QEL_REPEAT8(-128), QEL_REPEAT8(-128)}};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

// p, hidden from the compiler's knowledge of what it points to: vectors it
// would otherwise rebuild from immediates (three instructions each) are
// then loaded as they are, mostly as memory operands.
template <class T>
QEL_ALWAYS_INLINE const T *opaque(const T *p) {
    __asm__("" : "+r"(p));
    return p;
}

QEL_ALWAYS_INLINE __m256i vload(const void *p) { return _mm256_load_si256(static_cast<const __m256i *>(p)); }

QEL_ALWAYS_INLINE __m256i kload(int i) {
    // The pair (8192, 8192) is the one a broadcast of one immediate rebuilds.
    return vload(i == K_T0 ? opaque(kPairs[K_T0]) : kPairs[i]);
}

struct V256 {
    using T = __m256i;
    static QEL_ALWAYS_INLINE T madd(T a, int k) { return _mm256_madd_epi16(a, kload(k)); }
    static QEL_ALWAYS_INLINE T add(T a, T b) { return _mm256_add_epi32(a, b); }
    static QEL_ALWAYS_INLINE T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    template <int N> static QEL_ALWAYS_INLINE T srai(T a) { return _mm256_srai_epi32(a, N); }
};

QEL_ALWAYS_INLINE void store8(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// The high 8 bytes, stored through memcpy (one movhpd, at any alignment).
QEL_ALWAYS_INLINE void store8_high(uint8_t *p, __m128i v) {
    const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(v), _mm_castsi128_pd(v)));
    std::memcpy(p, &high, sizeof high);
}

} // namespace

void qel_jpegdec_idct_islow_8x8_avx2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                     int col) {
    // Dequantized rows, two a register. No shortcut for blocks whose AC
    // coefficients lie in row 0: callers fill DC-only blocks themselves, and
    // the test costs more than the few other blocks it would spare.
    __m256i d[4];
    for (int i = 0; i < 4; i++) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coef + 16 * i));
        d[i] = _mm256_mullo_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quant + 16 * i)));
    }
    const __m256i d01 = d[0], d23 = d[1], d45 = d[2], d67 = d[3];

    // Pass 1 inputs: row pairs, columns in the order 0 4 1 5 | 2 6 3 7.
    __m256i lo = _mm256_unpacklo_epi16(d01, d45); // (x0,x4) c0-3 | (x1,x5) c0-3
    __m256i hi = _mm256_unpackhi_epi16(d01, d45); // (x0,x4) c4-7 | (x1,x5) c4-7
    __m256i a = _mm256_unpacklo_epi32(lo, hi);    // c0 c4 c1 c5
    __m256i b = _mm256_unpackhi_epi32(lo, hi);    // c2 c6 c3 c7
    const __m256i p04 = _mm256_permute2x128_si256(a, b, 0x20);
    const __m256i p15 = _mm256_permute2x128_si256(a, b, 0x31);
    lo = _mm256_unpacklo_epi16(d23, d67);
    hi = _mm256_unpackhi_epi16(d23, d67);
    a = _mm256_unpacklo_epi32(lo, hi);
    b = _mm256_unpackhi_epi32(lo, hi);
    const __m256i p26 = _mm256_permute2x128_si256(a, b, 0x20);
    const __m256i p37 = _mm256_permute2x128_si256(a, b, 0x31);

    __m256i o[8];
    const Constants *k = opaque(&kConstants);
    kernel8<V256, 11>(p04, p15, p26, p37, vload(k->round1), o);

    // Work rows r, s packed: [r(w0,w4) r(w1,w5) s(w0,w4) s(w1,w5) | r(w2,w6) r(w3,w7) s.. s..].
    const __m256i k01 = _mm256_packs_epi32(o[0], o[1]);
    const __m256i k23 = _mm256_packs_epi32(o[2], o[3]);
    const __m256i k45 = _mm256_packs_epi32(o[4], o[5]);
    const __m256i k67 = _mm256_packs_epi32(o[6], o[7]);
    const __m256 m0 = _mm256_castsi256_ps(_mm256_permute2x128_si256(k01, k23, 0x20));
    const __m256 m1 = _mm256_castsi256_ps(_mm256_permute2x128_si256(k01, k23, 0x31));
    const __m256 m2 = _mm256_castsi256_ps(_mm256_permute2x128_si256(k45, k67, 0x20));
    const __m256 m3 = _mm256_castsi256_ps(_mm256_permute2x128_si256(k45, k67, 0x31));
    // Pair (wi, wi+4) of the work rows 0 1 4 5 | 2 3 6 7.
    const __m256i t04 = _mm256_castps_si256(_mm256_shuffle_ps(m0, m2, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i t15 = _mm256_castps_si256(_mm256_shuffle_ps(m0, m2, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i t26 = _mm256_castps_si256(_mm256_shuffle_ps(m1, m3, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i t37 = _mm256_castps_si256(_mm256_shuffle_ps(m1, m3, _MM_SHUFFLE(3, 1, 3, 1)));

    kernel8<V256, 18>(t04, t15, t26, t37, vload(k->round2), o);

    // o[k]: sample k of the rows 0 1 4 5 | 2 3 6 7.
    const __m256i s01 = _mm256_packs_epi32(o[0], o[1]);
    const __m256i s23 = _mm256_packs_epi32(o[2], o[3]);
    const __m256i s45 = _mm256_packs_epi32(o[4], o[5]);
    const __m256i s67 = _mm256_packs_epi32(o[6], o[7]);
    const __m256i tr = _mm256_load_si256(reinterpret_cast<const __m256i *>(kTranspose4x4));
    const __m256i b0 = _mm256_shuffle_epi8(_mm256_packs_epi16(s01, s23), tr); // samples 0-3
    const __m256i b1 = _mm256_shuffle_epi8(_mm256_packs_epi16(s45, s67), tr); // samples 4-7
    const __m256i bias = vload(k->bias);
    const __m256i u = _mm256_xor_si256(_mm256_unpacklo_epi32(b0, b1), bias); // rows 0 1 | 2 3
    const __m256i v = _mm256_xor_si256(_mm256_unpackhi_epi32(b0, b1), bias); // rows 4 5 | 6 7
    const __m128i u0 = _mm256_castsi256_si128(u);
    const __m128i u1 = _mm256_extracti128_si256(u, 1);
    const __m128i v0 = _mm256_castsi256_si128(v);
    const __m128i v1 = _mm256_extracti128_si256(v, 1);
    store8(rows[0] + col, u0);
    store8_high(rows[1] + col, u0);
    store8(rows[2] + col, u1);
    store8_high(rows[3] + col, u1);
    store8(rows[4] + col, v0);
    store8_high(rows[5] + col, v0);
    store8(rows[6] + col, v1);
    store8_high(rows[7] + col, v1);
    _mm256_zeroupper();
}
