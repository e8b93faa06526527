// Accurate integer inverse DCT, MMX forms of sizes 8, 4 and 2,
// and the MMX state release.
//
// Four 16-bit lanes at a time: pass 1 runs on groups of four columns (the 8x8
// form tests each group's rows 1..7 for zero), every multiply-accumulate pairs
// two 16-bit inputs with a pair of constants (pmaddwd), pass-1 results are
// packed to 16 bits with signed saturation into a work area, pass 2 runs on two
// work rows at a time and its results are packed with signed saturation to 16
// and then 8 bits and moved to 0..255 by adding 128. Every form ends by
// emptying the MMX state. Only MMX instructions are used (no pshufw).
#include <mmintrin.h>

#include <cstring>

#include "idct/idct.h"
#include "idct/islow_pmadd_kernel.h"

namespace {

using namespace qel_islow_pmadd;

#define QEL_PAIR(a, b) static_cast<int16_t>(a), static_cast<int16_t>(b)
#define QEL_PAIR2(a, b) QEL_PAIR(a, b), QEL_PAIR(a, b)

enum {
    // After the kernels' pairs (islow_pmadd_kernel.h), 2x2: pass-1 pairs,
    // pass-2 row constants of words 0-3 and 4-7, w0 << 14.
    K2_P13 = K_SHARED_COUNT, K2_P57, K2_ROW_LO, K2_ROW_HI, K2_W0,
    K_COUNT
};

alignas(16) const int16_t kConst[K_COUNT][4] = {
    {QEL_PAIR2(8192, 8192)},    {QEL_PAIR2(8192, -8192)},   {QEL_PAIR2(10703, 4433)},
    {QEL_PAIR2(4433, -10704)},  {QEL_PAIR2(11363, 6437)},   {QEL_PAIR2(9633, 2260)},
    {QEL_PAIR2(9633, -11362)},  {QEL_PAIR2(-2259, -6436)},  {QEL_PAIR2(6437, 2261)},
    {QEL_PAIR2(-11362, 9633)},  {QEL_PAIR2(2260, 9633)},    {QEL_PAIR2(-6436, -11363)},
    {QEL_PAIR2(15137, -6270)},  {QEL_PAIR2(8697, 11893)},   {QEL_PAIR2(-17799, -1730)},
    {QEL_PAIR2(20995, -4926)},  {QEL_PAIR2(7373, -4176)},   {QEL_PAIR2(16384, 0)},
    {QEL_PAIR2(29692, -10426)}, {QEL_PAIR2(6967, -5906)},
    {QEL_PAIR(0, 29692), QEL_PAIR(0, -10426)}, {QEL_PAIR(0, 6967), QEL_PAIR(0, -5906)},
    {QEL_PAIR(16384, 0), QEL_PAIR(0, 0)},
};

#define QEL_ALWAYS_INLINE inline __attribute__((always_inline))

QEL_ALWAYS_INLINE __m64 kload(int i) {
    __m64 v;
    std::memcpy(&v, kConst[i], 8);
    return v;
}

QEL_ALWAYS_INLINE __m64 madd(__m64 a, int i) { return _mm_madd_pi16(a, kload(i)); }

QEL_ALWAYS_INLINE __m64 load4(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

QEL_ALWAYS_INLINE void store_m64(void *p, __m64 v) { std::memcpy(p, &v, 8); }

QEL_ALWAYS_INLINE __m64 dequant4(const int16_t *coef, const uint16_t *quant, int i) {
    return _mm_mullo_pi16(load4(coef + i), load4(quant + i));
}

QEL_ALWAYS_INLINE __m64 set1_32(int32_t x) { return _mm_set_pi32(x, x); }

QEL_ALWAYS_INLINE __m64 bias128() { return _mm_set1_pi8(static_cast<char>(0x80)); }

struct V64 {
    using T = __m64;
    static QEL_ALWAYS_INLINE T madd(T a, int k) { return _mm_madd_pi16(a, kload(k)); }
    static QEL_ALWAYS_INLINE T add(T a, T b) { return _mm_add_pi32(a, b); }
    static QEL_ALWAYS_INLINE T sub(T a, T b) { return _mm_sub_pi32(a, b); }
    template <int N> static QEL_ALWAYS_INLINE T srai(T a) { return _mm_srai_pi32(a, N); }
};

// Pass-2 input pairs of work rows r and r+1 (each 8 words at ws + 8 r).
QEL_ALWAYS_INLINE void row_pairs(const int16_t *ws, __m64 t[4]) {
    const __m64 lo0 = load4(ws), hi0 = load4(ws + 4), lo1 = load4(ws + 8), hi1 = load4(ws + 12);
    const __m64 a0 = _mm_unpacklo_pi16(lo0, hi0); // (w0,w4) (w1,w5) of row r
    const __m64 b0 = _mm_unpackhi_pi16(lo0, hi0); // (w2,w6) (w3,w7)
    const __m64 a1 = _mm_unpacklo_pi16(lo1, hi1);
    const __m64 b1 = _mm_unpackhi_pi16(lo1, hi1);
    t[0] = _mm_unpacklo_pi32(a0, a1);
    t[1] = _mm_unpackhi_pi32(a0, a1);
    t[2] = _mm_unpacklo_pi32(b0, b1);
    t[3] = _mm_unpackhi_pi32(b0, b1);
}

} // namespace

void qel_jpegdec_idct_islow_8x8_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                    int col) {
    alignas(16) int16_t ws[64]; // work area, ws[8 * row + column]
    const __m64 rnd1 = set1_32(1 << 10);
    for (int g = 0; g < 8; g += 4) {
        const __m64 ac = _mm_or_si64(
            _mm_or_si64(_mm_or_si64(load4(coef + 8 + g), load4(coef + 16 + g)),
                        _mm_or_si64(load4(coef + 24 + g), load4(coef + 32 + g))),
            _mm_or_si64(_mm_or_si64(load4(coef + 40 + g), load4(coef + 48 + g)), load4(coef + 56 + g)));
        const __m64 d0 = dequant4(coef, quant, g);
        if (_mm_cvtsi64_si32(_mm_or_si64(ac, _mm_srli_si64(ac, 32))) == 0) {
            const __m64 dc = _mm_slli_pi16(d0, 2);
            for (int k = 0; k < 8; k++) store_m64(ws + 8 * k + g, dc);
            continue;
        }
        __m64 plo[4], phi[4];
        {
            const __m64 d4 = dequant4(coef, quant, 32 + g);
            plo[0] = _mm_unpacklo_pi16(d0, d4);
            phi[0] = _mm_unpackhi_pi16(d0, d4);
        }
        for (int i = 1; i < 4; i++) {
            const __m64 di = dequant4(coef, quant, 8 * i + g);
            const __m64 dj = dequant4(coef, quant, 8 * (i + 4) + g);
            plo[i] = _mm_unpacklo_pi16(di, dj);
            phi[i] = _mm_unpackhi_pi16(di, dj);
        }
        __m64 olo[8], ohi[8];
        kernel8<V64, 11>(plo[0], plo[1], plo[2], plo[3], rnd1, olo);
        kernel8<V64, 11>(phi[0], phi[1], phi[2], phi[3], rnd1, ohi);
        for (int k = 0; k < 8; k++) store_m64(ws + 8 * k + g, _mm_packs_pi32(olo[k], ohi[k]));
    }

    const __m64 rnd2 = set1_32(1 << 17);
    for (int r = 0; r < 8; r += 2) {
        __m64 t[4], o[8];
        row_pairs(ws + 8 * r, t);
        kernel8<V64, 18>(t[0], t[1], t[2], t[3], rnd2, o);
        // o[k]: sample k of rows r, r+1.
        const __m64 a = _mm_packs_pi16(_mm_packs_pi32(o[0], o[1]), _mm_packs_pi32(o[2], o[3]));
        const __m64 b = _mm_packs_pi16(_mm_packs_pi32(o[4], o[5]), _mm_packs_pi32(o[6], o[7]));
        const __m64 u = _mm_unpacklo_pi8(a, b);
        const __m64 v = _mm_unpackhi_pi8(a, b);
        const __m64 p = _mm_unpacklo_pi8(u, v);
        const __m64 q = _mm_unpackhi_pi8(u, v);
        store_m64(rows[r] + col, _mm_xor_si64(_mm_unpacklo_pi8(p, q), bias128()));
        store_m64(rows[r + 1] + col, _mm_xor_si64(_mm_unpackhi_pi8(p, q), bias128()));
    }
    _mm_empty();
}

void qel_jpegdec_idct_islow_4x4_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                    int col) {
    alignas(16) int16_t ws[32]; // work rows 0..3; column 4 is never used
    const __m64 zero = _mm_setzero_si64();
    const __m64 rnd1 = set1_32(1 << 11);
    for (int g = 0; g < 8; g += 4) {
        // Coefficient row 4 is never read.
        const __m64 d0 = dequant4(coef, quant, g), d1 = dequant4(coef, quant, 8 + g),
                    d2 = dequant4(coef, quant, 16 + g), d3 = dequant4(coef, quant, 24 + g),
                    d5 = dequant4(coef, quant, 40 + g), d6 = dequant4(coef, quant, 48 + g),
                    d7 = dequant4(coef, quant, 56 + g);
        __m64 olo[4], ohi[4];
        kernel4<V64, 12>(_mm_add_pi32(_mm_srai_pi32(_mm_unpacklo_pi16(zero, d0), 2), rnd1),
                    _mm_unpacklo_pi16(d1, d5), _mm_unpacklo_pi16(d2, d6), _mm_unpacklo_pi16(d3, d7),
                    olo);
        kernel4<V64, 12>(_mm_add_pi32(_mm_srai_pi32(_mm_unpackhi_pi16(zero, d0), 2), rnd1),
                    _mm_unpackhi_pi16(d1, d5), _mm_unpackhi_pi16(d2, d6), _mm_unpackhi_pi16(d3, d7),
                    ohi);
        for (int k = 0; k < 4; k++) store_m64(ws + 8 * k + g, _mm_packs_pi32(olo[k], ohi[k]));
    }
    const __m64 rnd2 = set1_32(1 << 18);
    for (int r = 0; r < 4; r += 2) {
        __m64 t[4], o[4];
        row_pairs(ws + 8 * r, t);
        kernel4<V64, 19>(_mm_add_pi32(madd(t[0], K4_W0), rnd2), t[1], t[2], t[3], o);
        // Bytes: s0 of rows r, r+1, s1 of rows r, r+1, ...
        const __m64 a = _mm_packs_pi16(_mm_packs_pi32(o[0], o[1]), _mm_packs_pi32(o[2], o[3]));
        const __m64 u = _mm_unpacklo_pi8(a, _mm_srli_si64(a, 32));
        const __m64 v = _mm_xor_si64(_mm_unpacklo_pi8(u, _mm_srli_si64(u, 32)), bias128());
        const int32_t r0 = _mm_cvtsi64_si32(v), r1 = _mm_cvtsi64_si32(_mm_srli_si64(v, 32));
        std::memcpy(rows[r] + col, &r0, 4);
        std::memcpy(rows[r + 1] + col, &r1, 4);
    }
    _mm_empty();
}

void qel_jpegdec_idct_islow_2x2_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                    int col) {
    alignas(16) int16_t ws[16]; // work rows 0 and 1; columns 2, 4, 6 are never used
    const __m64 zero = _mm_setzero_si64();
    const __m64 rnd1 = set1_32(1 << 12);
    for (int g = 0; g < 8; g += 4) {
        // Coefficient rows 2, 4 and 6 are never read.
        const __m64 d0 = dequant4(coef, quant, g), d1 = dequant4(coef, quant, 8 + g),
                    d3 = dequant4(coef, quant, 24 + g), d5 = dequant4(coef, quant, 40 + g),
                    d7 = dequant4(coef, quant, 56 + g);
        const __m64 elo = _mm_add_pi32(_mm_srai_pi32(_mm_unpacklo_pi16(zero, d0), 1), rnd1);
        const __m64 ehi = _mm_add_pi32(_mm_srai_pi32(_mm_unpackhi_pi16(zero, d0), 1), rnd1);
        const __m64 plo = _mm_add_pi32(madd(_mm_unpacklo_pi16(d1, d3), K2_P13),
                                       madd(_mm_unpacklo_pi16(d5, d7), K2_P57));
        const __m64 phi = _mm_add_pi32(madd(_mm_unpackhi_pi16(d1, d3), K2_P13),
                                       madd(_mm_unpackhi_pi16(d5, d7), K2_P57));
        store_m64(ws + g, _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(elo, plo), 13),
                                         _mm_srai_pi32(_mm_add_pi32(ehi, phi), 13)));
        store_m64(ws + 8 + g, _mm_packs_pi32(_mm_srai_pi32(_mm_sub_pi32(elo, plo), 13),
                                             _mm_srai_pi32(_mm_sub_pi32(ehi, phi), 13)));
    }
    // Pass 2 on work rows 0 and 1 (lanes 0 and 1).
    const __m64 lo0 = load4(ws), hi0 = load4(ws + 4), lo1 = load4(ws + 8), hi1 = load4(ws + 12);
    const __m64 x0 = _mm_add_pi32(madd(lo0, K2_ROW_LO), madd(hi0, K2_ROW_HI));
    const __m64 x1 = _mm_add_pi32(madd(lo1, K2_ROW_LO), madd(hi1, K2_ROW_HI));
    const __m64 p = _mm_add_pi32(_mm_unpacklo_pi32(x0, x1), _mm_unpackhi_pi32(x0, x1));
    __m64 e = _mm_slli_pi32(_mm_unpacklo_pi32(madd(lo0, K2_W0), madd(lo1, K2_W0)), 1);
    e = _mm_add_pi32(e, set1_32(1 << 19));
    const __m64 s0 = _mm_srai_pi32(_mm_add_pi32(e, p), 20); // sample 0 of rows 0, 1
    const __m64 s1 = _mm_srai_pi32(_mm_sub_pi32(e, p), 20); // sample 1
    __m64 v = _mm_packs_pi32(_mm_unpacklo_pi32(s0, s1), _mm_unpackhi_pi32(s0, s1));
    v = _mm_xor_si64(_mm_packs_pi16(v, v), bias128());
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi64_si32(v));
    const uint16_t r0 = static_cast<uint16_t>(b), r1 = static_cast<uint16_t>(b >> 16);
    std::memcpy(rows[0] + col, &r0, 2);
    std::memcpy(rows[1] + col, &r1, 2);
    _mm_empty();
}

void qel_jpegdec_empty_mmx_state(uint32_t cpu_flags) {
    if (cpu_flags & CPU_MMX) _mm_empty();
}
