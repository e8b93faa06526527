// The 16-point kernel of the vector forms of the 16x16 accurate integer
// transform (SSE2, AVX2), written once for every vector width.
//
// The scalar 16-point kernel is linear in its eight inputs apart from the
// final shift, and its arithmetic is that of 32-bit integers, which wraps:
// every output before the shift is, modulo 2^32, the DC term plus the sum of
// x_i M[k][i] with the integer matrix M below (the scalar constants' sums,
// e.g. the x1 weight of output 0 is 11086 + 10217 + 8956 - 18730 = 11529).
// Every weight fits in 16 bits, so wherever the inputs do too, multiplying
// 16-bit pairs into 32-bit sums (pmaddwd) and adding with wrap-around gives
// exactly the scalar form's 32-bit values. The forms test that the
// dequantized coefficients and the work-area values fit before they take
// this path; any other block goes to the scalar form.
//
// V describes a vector of 32-bit lanes that hold pmaddwd pairs: T, madd (the
// multiply-add of the 16-bit pairs with the pair constant of index k of the
// file's own table made by make_pairs), add, sub and srai (32-bit), and for
// the samples packs32, packs16 (signed saturation), lo8 / hi8 (byte
// interleaves of the low / high halves of each 128-bit lane) and flip (adds
// 128 to every byte). Each form includes this header into its own
// instruction-set file with its own V, declared in that file's anonymous
// namespace, so no two instruction sets share an instantiation.
#ifndef QEL_ISLOW16_PMADD_KERNEL_H
#define QEL_ISLOW16_PMADD_KERNEL_H

#include <cstdint>

namespace qel_islow16 {

#define QEL_ISLOW16_INLINE inline __attribute__((always_inline))

// M[k][i] for outputs k = 0..7; column 0 is the DC weight (x0 << 13).
constexpr int16_t kMatrix[8][8] = {
    {8192, 11529, 11363, 11086, 10703, 10217, 9632, 8956},
    {8192, 11086, 9633, 7350, 4433, 1136, -2260, -5461},
    {8192, 10217, 6437, 1136, -4433, -8955, -11363, -11086},
    {8192, 8956, 2260, -5461, -10703, -11086, -6436, 1137},
    {8192, 7350, -2260, -10217, -10703, -3363, 6436, 11529},
    {8192, 5461, -6437, -11529, -4433, 7349, 11363, 3363},
    {8192, 3363, -9633, -8955, 4433, 11529, 2260, -10217},
    {8192, 1136, -11363, -3363, 10703, 5461, -9632, -7350},
};

// Output 15 - k takes the even inputs as output k does and the odd ones
// negated (o15-k = e_k - q_k).
constexpr int matrix(int k, int i) {
    return k < 8 ? kMatrix[k][i] : ((i & 1) ? -kMatrix[15 - k][i] : kMatrix[15 - k][i]);
}

// Within the even half, output 7 - k takes x0 and x4 as output k does and x2
// and x6 negated (e7-k = E_k - A_k), which the kernel's butterflies rely on.
constexpr bool even_half_mirrors() {
    for (int k = 0; k < 4; k++)
        if (kMatrix[7 - k][0] != kMatrix[k][0] || kMatrix[7 - k][4] != kMatrix[k][4] ||
            kMatrix[7 - k][2] != -kMatrix[k][2] || kMatrix[7 - k][6] != -kMatrix[k][6])
            return false;
    return true;
}
static_assert(even_half_mirrors(), "the even half of the 16-point kernel is symmetric");

// Pair constants of the kernel: K_E + k (x0,x4) and K_A + k (x2,x6) of the
// even outputs k = 0..3; K_Q15 + k (x1,x5) and K_Q37 + k (x3,x7) of the odd
// part of outputs k = 0..7.
enum { K_E = 0, K_A = 4, K_Q15 = 8, K_Q37 = 16, K_COUNT = 24 };

// Every pair constant repeated across LANES 32-bit lanes (32-byte aligned).
template <int LANES> struct Pairs {
    alignas(32) int16_t v[K_COUNT][2 * LANES];
};

template <int LANES> constexpr Pairs<LANES> make_pairs() {
    Pairs<LANES> t{};
    for (int l = 0; l < LANES; l++) {
        for (int k = 0; k < 4; k++) {
            t.v[K_E + k][2 * l] = kMatrix[k][0];
            t.v[K_E + k][2 * l + 1] = kMatrix[k][4];
            t.v[K_A + k][2 * l] = kMatrix[k][2];
            t.v[K_A + k][2 * l + 1] = kMatrix[k][6];
        }
        for (int k = 0; k < 8; k++) {
            t.v[K_Q15 + k][2 * l] = kMatrix[k][1];
            t.v[K_Q15 + k][2 * l + 1] = kMatrix[k][5];
            t.v[K_Q37 + k][2 * l] = kMatrix[k][3];
            t.v[K_Q37 + k][2 * l + 1] = kMatrix[k][7];
        }
    }
    return t;
}

// For a row whose eight inputs are pairs (w0,w1) (w2,w3) (w4,w5) (w6,w7):
// v[j] holds, for outputs k = 0..15, the pair (M[k][2j], M[k][2j+1]).
struct RowPairs {
    alignas(32) int16_t v[4][32];
};

constexpr RowPairs make_row_pairs() {
    RowPairs t{};
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 16; k++) {
            t.v[j][2 * k] = static_cast<int16_t>(matrix(k, 2 * j));
            t.v[j][2 * k + 1] = static_cast<int16_t>(matrix(k, 2 * j + 1));
        }
    return t;
}

alignas(32) constexpr RowPairs kRowPairs = make_row_pairs();

// 16-point kernel on pairs (x0,x4), (x1,x5), (x2,x6), (x3,x7); o[k] receives
// (output k + rnd) >> SHIFT.
template <class V, int SHIFT>
QEL_ISLOW16_INLINE void kernel16(typename V::T p04, typename V::T p15, typename V::T p26,
                                 typename V::T p37, typename V::T rnd, typename V::T o[16]) {
    using T = typename V::T;
    T e[8];
    for (int k = 0; k < 4; k++) {
        const T ek = V::add(V::madd(p04, K_E + k), rnd);
        const T ak = V::madd(p26, K_A + k);
        e[k] = V::add(ek, ak);
        e[7 - k] = V::sub(ek, ak);
    }
    for (int k = 0; k < 8; k++) {
        const T q = V::add(V::madd(p15, K_Q15 + k), V::madd(p37, K_Q37 + k));
        o[k] = V::template srai<SHIFT>(V::add(e[k], q));
        o[15 - k] = V::template srai<SHIFT>(V::sub(e[k], q));
    }
}

// o[k] (k = 0..15): sample k of four rows r = 0..3 per 128-bit lane, before
// the level shift, each within -8192..8191. Packs them to bytes, saturating
// to -128..127, adds 128 and turns them around: r[i] holds row i's 16
// samples in each lane.
//
// After the packs, vector j holds sample 4j + m of row r at byte 4m + r:
// vector index (k3 k2) and byte index (k1 k0 r1 r0) for sample k. Each
// interleave step below takes vector index (v1 v0) and byte index
// (b3 b2 b1 b0) to (v0 b3) and (b2 b1 b0 v1); four steps give vector index
// (r1 r0) and byte index (k3 k2 k1 k0).
template <class V> QEL_ISLOW16_INLINE void samples_by_row(const typename V::T o[16], typename V::T r[4]) {
    using T = typename V::T;
    T b[4];
    for (int j = 0; j < 4; j++)
        b[j] = V::packs16(V::packs32(o[4 * j], o[4 * j + 1]), V::packs32(o[4 * j + 2], o[4 * j + 3]));
    for (int step = 0; step < 4; step++) {
        const T t0 = V::lo8(b[0], b[2]), t1 = V::hi8(b[0], b[2]);
        const T t2 = V::lo8(b[1], b[3]), t3 = V::hi8(b[1], b[3]);
        b[0] = t0;
        b[1] = t1;
        b[2] = t2;
        b[3] = t3;
    }
    for (int i = 0; i < 4; i++) r[i] = V::flip(b[i]);
}

} // namespace qel_islow16

#endif
