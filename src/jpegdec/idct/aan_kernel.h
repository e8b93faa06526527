// The 8-point kernel of the AAN factorisation, written once for the float
// transform (mode 3 and the range-table float modes) and the fast integer
// transforms (16-bit mode 2, 32-bit mode 12). A supplies the arithmetic:
//   T           the value type;
//   cut(v)      applied to every sum and difference inside the kernel (the
//               16-bit wrap of mode 2, nothing for the others);
//   mul<K>(x)   multiplication by sqrt 2, 1.847759065 or 1.082392200;
//   t12(z5, z10) z5 + z10 * -2.613125930 in the form of the mode (mode 12
//               subtracts the product of 2.613125930 instead).
// The eight outputs are the uncut sums and differences of two kernel values.
#ifndef QEL_AAN_KERNEL_H
#define QEL_AAN_KERNEL_H

namespace qel_aan {

enum { K_SQRT2, K_1_847, K_1_082 };

template <class A>
inline void kernel(const typename A::T x[8], typename A::T o[8]) {
    using T = typename A::T;
    // Even part.
    const T a10 = A::cut(x[0] + x[4]);
    const T a11 = A::cut(x[0] - x[4]);
    const T a13 = A::cut(x[2] + x[6]);
    const T a12 = A::cut(A::template mul<K_SQRT2>(A::cut(x[2] - x[6])) - a13);
    const T e0 = A::cut(a10 + a13);
    const T e3 = A::cut(a10 - a13);
    const T e1 = A::cut(a11 + a12);
    const T e2 = A::cut(a11 - a12);
    // Odd part.
    const T z13 = A::cut(x[5] + x[3]);
    const T z10 = A::cut(x[5] - x[3]);
    const T z11 = A::cut(x[1] + x[7]);
    const T z12 = A::cut(x[1] - x[7]);
    const T t7 = A::cut(z11 + z13);
    const T t11 = A::template mul<K_SQRT2>(A::cut(z11 - z13));
    const T z5 = A::template mul<K_1_847>(A::cut(z10 + z12));
    const T t10 = A::cut(A::template mul<K_1_082>(z12) - z5);
    const T t12 = A::cut(A::t12(z5, z10));
    const T t6 = A::cut(t12 - t7);
    const T t5 = A::cut(t11 - t6);
    const T t4 = A::cut(t10 + t5);
    o[0] = e0 + t7;
    o[7] = e0 - t7;
    o[1] = e1 + t6;
    o[6] = e1 - t6;
    o[2] = e2 + t5;
    o[5] = e2 - t5;
    o[4] = e3 + t4;
    o[3] = e3 - t4;
}

} // namespace qel_aan

#endif
