// The 8- and 4-point kernels of the vector forms of the accurate integer
// transform (MMX, SSE2, AVX2), written once for every vector width. V
// describes a vector of 32-bit lanes that hold pmaddwd pairs: T, madd (the
// multiply-add of the 16-bit pairs with the pair constant of index k of the
// file's own constant table), add, sub and srai (32-bit). Each form includes
// this header into its own instruction-set file with its own V, declared in
// that file's anonymous namespace, so no two instruction sets share an
// instantiation.
#ifndef QEL_ISLOW_PMADD_KERNEL_H
#define QEL_ISLOW_PMADD_KERNEL_H

#include <cstdint>

namespace qel_islow_pmadd {

#define QEL_ISLOW_INLINE inline __attribute__((always_inline))

// Indices of the pair constants; every form's table starts with these
// pairs, each repeated across the vector:
//   8x8: the even part uses the scalar constants' sums and differences
//   (10703 = 4433 + 6270, -10704 = 4433 - 15137); the odd part is the scalar
//   odd part expanded into one constant per input, e.g. the x1 constant of
//   the output added to o0 is 12299 - 7373 - 3196 + 9633 = 11363.
//   K_T0 (x0,x4) -> (x0 + x4) << 13, K_T1 (x0,x4) -> (x0 - x4) << 13,
//   K_T3 / K_T2 (x2,x6), K_D* the (x1,x5) and (x3,x7) parts of the odd output
//   of o0/o7, K_C* of o1/o6, K_B* of o2/o5, K_A* of o3/o4
//   (pairs (8192,8192) (8192,-8192) (10703,4433) (4433,-10704) (11363,6437)
//   (9633,2260) (9633,-11362) (-2259,-6436) (6437,2261) (-11362,9633)
//   (2260,9633) (-6436,-11363)).
//   4x4: K4_T2 (x2,x6) -> x2*15137 - x6*6270 (15137,-6270); odd outputs p
//   (8697,11893) (-17799,-1730) and r (20995,-4926) (7373,-4176);
//   K4_W0 (w0,w4) -> w0 << 14 (16384,0).
enum {
    K_T0, K_T1, K_T3, K_T2, K_D15, K_D37, K_C15, K_C37, K_B15, K_B37, K_A15, K_A37,
    K4_T2, K4_P15, K4_P37, K4_R15, K4_R37, K4_W0,
    K_SHARED_COUNT
};

// 8-point kernel on pairs (x0,x4), (x1,x5), (x2,x6), (x3,x7); o[k] receives
// (output k + rnd) >> SHIFT.
template <class V, int SHIFT>
QEL_ISLOW_INLINE void kernel8(typename V::T p04, typename V::T p15, typename V::T p26,
                              typename V::T p37, typename V::T rnd, typename V::T o[8]) {
    using T = typename V::T;
    const T t0 = V::add(V::madd(p04, K_T0), rnd);
    const T t1 = V::add(V::madd(p04, K_T1), rnd);
    const T t3 = V::madd(p26, K_T3);
    const T t2 = V::madd(p26, K_T2);
    const T e0 = V::add(t0, t3);
    const T e3 = V::sub(t0, t3);
    const T e1 = V::add(t1, t2);
    const T e2 = V::sub(t1, t2);
    const T d = V::add(V::madd(p15, K_D15), V::madd(p37, K_D37));
    const T c = V::add(V::madd(p15, K_C15), V::madd(p37, K_C37));
    const T b = V::add(V::madd(p15, K_B15), V::madd(p37, K_B37));
    const T a = V::add(V::madd(p15, K_A15), V::madd(p37, K_A37));
    o[0] = V::template srai<SHIFT>(V::add(e0, d));
    o[7] = V::template srai<SHIFT>(V::sub(e0, d));
    o[1] = V::template srai<SHIFT>(V::add(e1, c));
    o[6] = V::template srai<SHIFT>(V::sub(e1, c));
    o[2] = V::template srai<SHIFT>(V::add(e2, b));
    o[5] = V::template srai<SHIFT>(V::sub(e2, b));
    o[3] = V::template srai<SHIFT>(V::add(e3, a));
    o[4] = V::template srai<SHIFT>(V::sub(e3, a));
}

// Reduced 4-point kernel; base = (x0 << 14) + rounding.
template <class V, int SHIFT>
QEL_ISLOW_INLINE void kernel4(typename V::T base, typename V::T p15, typename V::T p26,
                              typename V::T p37, typename V::T o[4]) {
    using T = typename V::T;
    const T t2 = V::madd(p26, K4_T2);
    const T e0 = V::add(base, t2);
    const T e1 = V::sub(base, t2);
    const T p = V::add(V::madd(p15, K4_P15), V::madd(p37, K4_P37));
    const T r = V::add(V::madd(p15, K4_R15), V::madd(p37, K4_R37));
    o[0] = V::template srai<SHIFT>(V::add(e0, r));
    o[1] = V::template srai<SHIFT>(V::add(e1, p));
    o[2] = V::template srai<SHIFT>(V::sub(e1, p));
    o[3] = V::template srai<SHIFT>(V::sub(e0, r));
}

// The 8-point transform as a matrix: output k = sum of w_j M[k][j] (the exact
// expansion of the kernel, used when all work rows are equal).
constexpr int16_t kMatrix[8][8] = {
    {8192, 11363, 10703, 9633, 8192, 6437, 4433, 2260},
    {8192, 9633, 4433, -2259, -8192, -11362, -10704, -6436},
    {8192, 6437, -4433, -11362, -8192, 2261, 10704, 9633},
    {8192, 2260, -10703, -6436, 8192, 9633, -4433, -11363},
    {8192, -2260, -10703, 6436, 8192, -9633, -4433, 11363},
    {8192, -6437, -4433, 11362, -8192, -2261, 10704, -9633},
    {8192, -9633, 4433, 2259, -8192, 11362, -10704, 6436},
    {8192, -11363, 10703, -9633, 8192, -6437, 4433, -2260},
};

struct RowTable {
    alignas(32) int16_t v[4][16]; // v[j]: for output k, the pair (M[k][2j], M[k][2j+1])
};

constexpr RowTable make_row_table() {
    RowTable t{};
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 8; k++) {
            t.v[j][2 * k] = kMatrix[k][2 * j];
            t.v[j][2 * k + 1] = kMatrix[k][2 * j + 1];
        }
    return t;
}

alignas(32) constexpr RowTable kRowTable = make_row_table();

} // namespace qel_islow_pmadd

#endif
