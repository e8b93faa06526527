// Accurate integer inverse DCT, SSE2 forms of sizes 8, 4 and 2.
//
// Every multiply-accumulate pairs two 16-bit inputs with a pair of constants
// (pmaddwd), so each 32-bit sum is exactly the one of the scalar form; pass-1
// results are packed to 16 bits and pass-2 results to 8 bits with signed
// saturation, then moved to 0..255 by adding 128. The 8x8 form keeps the whole
// block in registers: pass 1 holds the columns in the order 0 4 1 5 2 6 3 7 so
// that every 32-bit unit of a packed work row is a pass-2 input pair.
#include <emmintrin.h>

#include <cstring>

#include "idct/idct.h"
#include "idct/islow_pmadd_kernel.h"

namespace {

using namespace qel_islow_pmadd;

// The casts keep braced initialisers of int16_t free of narrowing errors. Each constant must lie
// in -32768..32767, since pmaddwd multiplies signed 16-bit words.
#define QEL_PAIR(a, b) static_cast<int16_t>(a), static_cast<int16_t>(b)
#define QEL_PAIR4(a, b) QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b), QEL_PAIR(a, b)

// The constant table shared by the SSE2 forms (16-byte aligned).
enum {
    // After the kernels' pairs (islow_pmadd_kernel.h), 2x2: (x1,x3) and
    // (x5,x7) parts of p; the pass-2 row constants.
    K2_P13 = K_SHARED_COUNT, K2_P57, K2_ROW,
    K_COUNT
};

// Rows are found by enum index alone, so their order must match the enumerators of the shared
// header and then the K2 ones. A row left out would shift all later constants and leave zeros at
// the end. The last row differs from the others: its four pairs are distinct, and the zero in each
// drops the even-numbered words of a work row.
alignas(16) const int16_t kConst[K_COUNT][8] = {
    {QEL_PAIR4(8192, 8192)},     {QEL_PAIR4(8192, -8192)},   {QEL_PAIR4(10703, 4433)},
    {QEL_PAIR4(4433, -10704)},   {QEL_PAIR4(11363, 6437)},   {QEL_PAIR4(9633, 2260)},
    {QEL_PAIR4(9633, -11362)},   {QEL_PAIR4(-2259, -6436)},  {QEL_PAIR4(6437, 2261)},
    {QEL_PAIR4(-11362, 9633)},   {QEL_PAIR4(2260, 9633)},    {QEL_PAIR4(-6436, -11363)},
    {QEL_PAIR4(15137, -6270)},   {QEL_PAIR4(8697, 11893)},   {QEL_PAIR4(-17799, -1730)},
    {QEL_PAIR4(20995, -4926)},   {QEL_PAIR4(7373, -4176)},   {QEL_PAIR4(16384, 0)},
    {QEL_PAIR4(29692, -10426)},  {QEL_PAIR4(6967, -5906)},
    {QEL_PAIR(0, 29692), QEL_PAIR(0, -10426), QEL_PAIR(0, 6967), QEL_PAIR(0, -5906)},
};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

// The aligned load relies on the alignas(16) of kConst; each row is 16 bytes long, so every row
// starts on such a boundary.
QEL_ALWAYS_INLINE __m128i kload(int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kConst[i]));
}

QEL_ALWAYS_INLINE __m128i madd(__m128i a, int i) { return _mm_madd_epi16(a, kload(i)); }

QEL_ALWAYS_INLINE __m128i load_row(const int16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Keeps the low 16 bits of each product, which are the same for signed and unsigned factors.
// Larger products wrap: 300 * 200 = 60000 becomes -5536.
QEL_ALWAYS_INLINE __m128i dequant_row(const int16_t *coef, const uint16_t *quant, int r) {
    return _mm_mullo_epi16(load_row(coef + 8 * r),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * r)));
}

QEL_ALWAYS_INLINE void store8(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// Writes the upper 8 bytes. The cast to float only relabels the bits, and the store needs no
// alignment.
QEL_ALWAYS_INLINE void store8_high(uint8_t *p, __m128i v) {
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p), _mm_castsi128_ps(v));
}

// memcpy lets the 4 bytes go to an address of any alignment.
QEL_ALWAYS_INLINE void store4(uint8_t *p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

QEL_ALWAYS_INLINE void store2(uint8_t *p, uint32_t x) {
    const uint16_t h = static_cast<uint16_t>(x);
    std::memcpy(p, &h, 2);
}

// Flipping the top bit of a byte equals adding 128 modulo 256, so signed -128, 0 and 127 become 0,
// 128 and 255. It has to follow the signed saturation to 8 bits, which does the clamping.
QEL_ALWAYS_INLINE __m128i bias128() { return _mm_set1_epi8(static_cast<char>(0x80)); }

// The vector description that kernel8 and kernel4 are instantiated with: four 32-bit lanes, each
// fed by one pair of 16-bit inputs. Its madd takes the kernels' constant indices straight into
// kConst.
struct V128 {
    using T = __m128i;
    static QEL_ALWAYS_INLINE T madd(T a, int k) { return _mm_madd_epi16(a, kload(k)); }
    static QEL_ALWAYS_INLINE T add(T a, T b) { return _mm_add_epi32(a, b); }
    static QEL_ALWAYS_INLINE T sub(T a, T b) { return _mm_sub_epi32(a, b); }
    // The count is a template argument so that it reaches the shift instruction as a constant.
    template <int N> static QEL_ALWAYS_INLINE T srai(T a) { return _mm_srai_epi32(a, N); }
};

// 4x4 transpose of 32-bit units: a..d rows in, columns out.
QEL_ALWAYS_INLINE void transpose32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t[4]) {
    // With a = a0 a1 a2 a3 and so on, u0 is a0 b0 a1 b1 and u2 is c0 d0 c1 d1; joining their low
    // halves gives t[0] = a0 b0 c0 d0. A unit may be a pair of 16-bit values, which stays
    // together.
    const __m128i u0 = _mm_unpacklo_epi32(a, b);
    const __m128i u1 = _mm_unpackhi_epi32(a, b);
    const __m128i u2 = _mm_unpacklo_epi32(c, d);
    const __m128i u3 = _mm_unpackhi_epi32(c, d);
    t[0] = _mm_unpacklo_epi64(u0, u2);
    t[1] = _mm_unpackhi_epi64(u0, u2);
    t[2] = _mm_unpacklo_epi64(u1, u3);
    t[3] = _mm_unpackhi_epi64(u1, u3);
}

// Pass-2 results o[0..7] (sample k of four rows) to four rows of 8 samples.
QEL_ALWAYS_INLINE void store_rows4(const __m128i o[8], uint8_t *const *rows, int col) {
    // Two saturating packs clamp to -128..127 and leave the bytes grouped by sample: a holds
    // sample 0 of rows 0-3, then samples 1, 2 and 3; b holds samples 4-7 likewise.
    const __m128i a = _mm_packs_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3]));
    const __m128i b = _mm_packs_epi16(_mm_packs_epi32(o[4], o[5]), _mm_packs_epi32(o[6], o[7]));
    // Three rounds of byte interleaving turn sample order into row order. After the second, p
    // starts with samples 0 2 4 6 of row 0 and q with 1 3 5 7, so the third yields 0..7 of row 0
    // followed by row 1.
    const __m128i u = _mm_unpacklo_epi8(a, b);
    const __m128i v = _mm_unpackhi_epi8(a, b);
    const __m128i p = _mm_unpacklo_epi8(u, v);
    const __m128i q = _mm_unpackhi_epi8(u, v);
    const __m128i r01 = _mm_xor_si128(_mm_unpacklo_epi8(p, q), bias128());
    const __m128i r23 = _mm_xor_si128(_mm_unpackhi_epi8(p, q), bias128());
    store8(rows[0] + col, r01);
    store8_high(rows[1] + col, r01);
    store8(rows[2] + col, r23);
    store8_high(rows[3] + col, r23);
}

} // namespace

void qel_jpegdec_idct_islow_8x8_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                     int col) {
    __m128i x[8];
    for (int r = 0; r < 8; r++) x[r] = load_row(coef + 8 * r);
    // The test uses the raw coefficients, so rows 1..7 are multiplied by their quantization values
    // only when the full transform is needed.
    const __m128i ac = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(x[1], x[2]), _mm_or_si128(x[3], x[4])),
        _mm_or_si128(_mm_or_si128(x[5], x[6]), x[7]));
    const __m128i d0 = _mm_mullo_epi16(x[0], _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant)));

    // With x0 alone, every column output is (x0 * 8192 + 1024) >> 11, and the rounding term never
    // carries into the result: 100 gives 819200 + 1024, shifted to 400 = 100 << 2.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
        // Rows 1..7 zero: all work rows are d0 << 2, so one row of samples.
        const __m128i w = _mm_slli_epi16(d0, 2);
        // Each v[j] spans two 16-byte vectors: t + 2j serves outputs 0-3 and t + 2j + 1 outputs
        // 4-7.
        const __m128i *t = reinterpret_cast<const __m128i *>(kRowTable.v);
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        // Each shuffle repeats one pair of neighbouring columns, (w0,w1) up to (w6,w7), across all
        // lanes. Columns are in natural order here, unlike in the full path below, which is why
        // the matrix table pairs 2j with 2j+1.
        const __m128i b0 = _mm_shuffle_epi32(w, 0x00), b1 = _mm_shuffle_epi32(w, 0x55),
                      b2 = _mm_shuffle_epi32(w, 0xAA), b3 = _mm_shuffle_epi32(w, 0xFF);
        lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, _mm_load_si128(t + 0)),
                                         _mm_madd_epi16(b1, _mm_load_si128(t + 2))),
                           _mm_add_epi32(_mm_madd_epi16(b2, _mm_load_si128(t + 4)),
                                         _mm_madd_epi16(b3, _mm_load_si128(t + 6))));
        hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, _mm_load_si128(t + 1)),
                                         _mm_madd_epi16(b1, _mm_load_si128(t + 3))),
                           _mm_add_epi32(_mm_madd_epi16(b2, _mm_load_si128(t + 5)),
                                         _mm_madd_epi16(b3, _mm_load_si128(t + 7))));
        // Half of 2^18, so the shift rounds to nearest.
        const __m128i rnd = _mm_set1_epi32(1 << 17);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, rnd), 18);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, rnd), 18);
        __m128i v = _mm_packs_epi32(lo, hi);
        v = _mm_xor_si128(_mm_packs_epi16(v, v), bias128());
        for (int r = 0; r < 8; r++) store8(rows[r] + col, v);
        return;
    }

    __m128i d[8];
    d[0] = d0;
    for (int r = 1; r < 8; r++)
        d[r] = _mm_mullo_epi16(x[r], _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * r)));

    // Pass 1 input pairs (x_i, x_i+4), columns 0 4 1 5 (set a) and 2 6 3 7 (set b).
    __m128i pa[4], pb[4];
    // lo holds the pairs of columns 0-3 and hi those of columns 4-7. Interleaving them as 32-bit
    // units gives 0 4 1 5 and 2 6 3 7, the order pass 2 relies on.
    for (int i = 0; i < 4; i++) {
        const __m128i lo = _mm_unpacklo_epi16(d[i], d[i + 4]);
        const __m128i hi = _mm_unpackhi_epi16(d[i], d[i + 4]);
        pa[i] = _mm_unpacklo_epi32(lo, hi);
        pb[i] = _mm_unpackhi_epi32(lo, hi);
    }
    // Half of 2^11. The kernel adds it to t0 and t1 only, and each output contains exactly one of
    // these.
    const __m128i rnd1 = _mm_set1_epi32(1 << 10);
    __m128i oa[8], ob[8];
    kernel8<V128, 11>(pa[0], pa[1], pa[2], pa[3], rnd1, oa);
    kernel8<V128, 11>(pb[0], pb[1], pb[2], pb[3], rnd1, ob);
    // Work row k: (w0,w4) (w1,w5) (w2,w6) (w3,w7).
    __m128i w[8];
    // The pack puts columns 0 4 1 5 before 2 6 3 7 and saturates to 16 bits, as the next pmaddwd
    // needs.
    for (int k = 0; k < 8; k++) w[k] = _mm_packs_epi32(oa[k], ob[k]);

    const __m128i rnd2 = _mm_set1_epi32(1 << 17);
    __m128i t[4];
    // Each transposed vector holds one input pair for four work rows, so the kernel computes four
    // rows at once. oa and ob can be reused, because w already holds the pass-1 results.
    transpose32(w[0], w[1], w[2], w[3], t);
    kernel8<V128, 18>(t[0], t[1], t[2], t[3], rnd2, oa);
    transpose32(w[4], w[5], w[6], w[7], t);
    kernel8<V128, 18>(t[0], t[1], t[2], t[3], rnd2, ob);
    store_rows4(oa, rows, col);
    store_rows4(ob, rows + 4, col);
}

void qel_jpegdec_idct_islow_4x4_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                     int col) {
    // Coefficient row 4 is never read.
    const __m128i d0 = dequant_row(coef, quant, 0), d1 = dequant_row(coef, quant, 1),
                  d2 = dequant_row(coef, quant, 2), d3 = dequant_row(coef, quant, 3),
                  d5 = dequant_row(coef, quant, 5), d6 = dequant_row(coef, quant, 6),
                  d7 = dequant_row(coef, quant, 7);
    const __m128i zero = _mm_setzero_si128();
    const __m128i rnd1 = _mm_set1_epi32(1 << 11);
    // Columns 0-3 (lo) and 4-7 (hi); column 4's work values are never used.
    __m128i olo[4], ohi[4];
    // Interleaving below zeros puts x0 in the upper half of a lane, as x0 << 16; the arithmetic
    // shift by 2 leaves x0 << 14 with its sign: -3 becomes -49152. The added 2^11 is half of the
    // kernel's 2^12.
    kernel4<V128, 12>(_mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, d0), 2), rnd1),
                _mm_unpacklo_epi16(d1, d5), _mm_unpacklo_epi16(d2, d6), _mm_unpacklo_epi16(d3, d7),
                olo);
    kernel4<V128, 12>(_mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(zero, d0), 2), rnd1),
                _mm_unpackhi_epi16(d1, d5), _mm_unpackhi_epi16(d2, d6), _mm_unpackhi_epi16(d3, d7),
                ohi);
    // Work row k as pairs (w0,w4) (w1,w5) (w2,w6) (w3,w7).
    __m128i w[4];
    // Columns are in natural order here, so each row is interleaved with its own upper half to
    // bring w0 next to w4, w1 next to w5 and so on.
    for (int k = 0; k < 4; k++) {
        const __m128i row = _mm_packs_epi32(olo[k], ohi[k]);
        w[k] = _mm_unpacklo_epi16(row, _mm_srli_si128(row, 8));
    }
    __m128i t[4];
    transpose32(w[0], w[1], w[2], w[3], t);
    __m128i o[4];
    // The zero in K4_W0 cancels w4. For a lone DC of 80, pass 1 leaves 320, and (320 * 16384 +
    // 2^18) >> 19 gives 10, stored as 138.
    kernel4<V128, 19>(_mm_add_epi32(madd(t[0], K4_W0), _mm_set1_epi32(1 << 18)), t[1], t[2], t[3], o);
    // o[k]: sample k of rows 0-3.
    const __m128i a = _mm_packs_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3]));
    // Bytes arrive as four rows' worth of sample 0, then of 1, 2 and 3. Interleaving the halves
    // twice leaves the four samples of each row adjacent, row 0 first.
    const __m128i u = _mm_unpacklo_epi8(a, _mm_srli_si128(a, 8));
    __m128i v = _mm_unpacklo_epi8(u, _mm_srli_si128(u, 8));
    v = _mm_xor_si128(v, bias128());
    store4(rows[0] + col, v);
    store4(rows[1] + col, _mm_srli_si128(v, 4));
    store4(rows[2] + col, _mm_srli_si128(v, 8));
    store4(rows[3] + col, _mm_srli_si128(v, 12));
}

void qel_jpegdec_idct_islow_2x2_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                     int col) {
    // Coefficient rows 2, 4 and 6 are never read.
    const __m128i d0 = dequant_row(coef, quant, 0), d1 = dequant_row(coef, quant, 1),
                  d3 = dequant_row(coef, quant, 3), d5 = dequant_row(coef, quant, 5),
                  d7 = dequant_row(coef, quant, 7);
    const __m128i zero = _mm_setzero_si128();
    const __m128i rnd1 = _mm_set1_epi32(1 << 12);
    __m128i w[2];
    {
        // Same widening as in the 4x4 form, but shifted by 1 to give x0 << 15; the rounding is
        // half of 2^13.
        const __m128i elo = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, d0), 1), rnd1);
        const __m128i ehi = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(zero, d0), 1), rnd1);
        const __m128i plo = _mm_add_epi32(madd(_mm_unpacklo_epi16(d1, d3), K2_P13),
                                          madd(_mm_unpacklo_epi16(d5, d7), K2_P57));
        const __m128i phi = _mm_add_epi32(madd(_mm_unpackhi_epi16(d1, d3), K2_P13),
                                          madd(_mm_unpackhi_epi16(d5, d7), K2_P57));
        // Work row 0 is even plus odd, work row 1 even minus odd, each with columns 0-7 in natural
        // order.
        w[0] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(elo, plo), 13),
                               _mm_srai_epi32(_mm_add_epi32(ehi, phi), 13));
        w[1] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(elo, plo), 13),
                               _mm_srai_epi32(_mm_sub_epi32(ehi, phi), 13));
    }
    // Pass 2 on work rows 0 and 1 (lanes 0 and 1).
    const __m128i x0 = madd(w[0], K2_ROW), x1 = madd(w[1], K2_ROW);
    // x0 and x1 each hold four products, of columns 1, 3, 5 and 7. Two additions sum them, leaving
    // the total for row 0 in lane 0 and for row 1 in lane 1; the upper lanes hold leftovers that
    // are not used.
    __m128i p = _mm_add_epi32(_mm_unpacklo_epi32(x0, x1), _mm_unpackhi_epi32(x0, x1));
    p = _mm_add_epi32(p, _mm_srli_si128(p, 8));
    // Shifting left by 16 discards w1 and the shift back by 1 leaves w0 << 15, so the two low
    // lanes hold the even terms of both rows.
    __m128i e = _mm_unpacklo_epi32(_mm_srai_epi32(_mm_slli_epi32(w[0], 16), 1),
                                   _mm_srai_epi32(_mm_slli_epi32(w[1], 16), 1));
    e = _mm_add_epi32(e, _mm_set1_epi32(1 << 19));
    const __m128i s0 = _mm_srai_epi32(_mm_add_epi32(e, p), 20);
    const __m128i s1 = _mm_srai_epi32(_mm_sub_epi32(e, p), 20);
    // Interleaving s0 and s1 orders the samples as row 0 left and right, then row 1 left and
    // right.
    __m128i v = _mm_packs_epi32(_mm_unpacklo_epi32(s0, s1), zero);
    v = _mm_xor_si128(_mm_packs_epi16(v, v), bias128());
    // On little-endian x86 the low 16 bits are the two samples of row 0 and the high 16 bits those
    // of row 1.
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    store2(rows[0] + col, b);
    store2(rows[1] + col, b >> 16);
}
