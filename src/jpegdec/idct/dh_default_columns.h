// Column pass of the vector forms of mode 0, written once for every vector
// width. V describes a vector of 16-bit lanes (one row of four or eight
// columns): T, splat<v> (every lane v), zero, mulhi (high half of the signed
// product), add (wrapping), adds and subs (saturating) and srai6. Each form includes this
// header into its own instruction-set file and instantiates it with its own
// V, declared in that file's anonymous namespace, so no two instruction
// sets share an instantiation.
//
// M(x, c) is the high half of x c; 43790 does not fit a signed 16-bit
// multiplier, so M(x, 43790) = M(x, 43790 - 65536) + x, exact because the
// result fits. Rows of the transform are v[0..7]; the results replace them,
// shifted right by 6.
#ifndef QEL_DH_DEFAULT_COLUMNS_H
#define QEL_DH_DEFAULT_COLUMNS_H

#include "idct/dh_default_tables.h"

namespace qel_dh {

template <class V> struct Columns {
    using T = typename V::T;
    T t1 = V::template splat<kTan1>(), t2 = V::template splat<kTan2>();
    T t3 = V::template splat<kTan3 - 65536>(), c4 = V::template splat<kCos4>();

    // Odd part from g17, h17, g35, h35; even part from x0 +- x4, g26, h26;
    // then the output butterfly.
    __attribute__((always_inline)) void finish(T v[8], T e04, T o04, T g26, T h26, T g17, T h17, T g35,
                                               T h35) const {
        const T b0 = V::adds(h17, h35), b3 = V::subs(g17, g35);
        const T s = V::subs(h17, h35), t = V::adds(g17, g35);
        T b1 = V::mulhi(V::adds(s, t), c4), b2 = V::mulhi(V::subs(s, t), c4);
        b1 = V::adds(b1, b1);
        b2 = V::adds(b2, b2);
        const T a0 = V::adds(e04, g26), a3 = V::subs(e04, g26);
        const T a1 = V::adds(o04, h26), a2 = V::subs(o04, h26);
        v[0] = V::srai6(V::adds(a0, b0));
        v[7] = V::srai6(V::subs(a0, b0));
        v[1] = V::srai6(V::adds(a1, b1));
        v[6] = V::srai6(V::subs(a1, b1));
        v[2] = V::srai6(V::adds(a2, b2));
        v[5] = V::srai6(V::subs(a2, b2));
        v[3] = V::srai6(V::adds(a3, b3));
        v[4] = V::srai6(V::subs(a3, b3));
    }

    // All rows.
    __attribute__((always_inline)) void col8(T v[8]) const {
        const T g17 = V::subs(V::mulhi(v[1], t1), v[7]), h17 = V::adds(V::mulhi(v[7], t1), v[1]);
        const T g35 = V::subs(V::add(V::mulhi(v[3], t3), v[3]), v[5]);
        const T h35 = V::adds(V::add(V::mulhi(v[5], t3), v[5]), v[3]);
        const T g26 = V::adds(V::mulhi(v[6], t2), v[2]), h26 = V::subs(V::mulhi(v[2], t2), v[6]);
        finish(v, V::adds(v[0], v[4]), V::subs(v[0], v[4]), g26, h26, g17, h17, g35, h35);
    }

    // Rows 4..7 zero.
    __attribute__((always_inline)) void col4(T v[8]) const {
        const T g35 = V::add(V::mulhi(v[3], t3), v[3]);
        finish(v, v[0], v[0], v[2], V::mulhi(v[2], t2), V::mulhi(v[1], t1), v[1], g35, v[3]);
    }

    // Rows 3..7 zero.
    __attribute__((always_inline)) void col3(T v[8]) const {
        const T z = V::zero();
        finish(v, v[0], v[0], v[2], V::mulhi(v[2], t2), V::mulhi(v[1], t1), v[1], z, z);
    }
};

} // namespace qel_dh

#endif
