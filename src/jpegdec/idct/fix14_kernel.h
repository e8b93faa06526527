// The 8-point kernel of the vector forms of mode 9 (14-bit row/column
// transform), written once for every vector width. V describes a vector of
// 32-bit lanes that hold pmaddwd pairs: T, madd (multiply-add of the 16-bit
// pairs with a pair constant given as one 32-bit value), add, sub and srai
// (32-bit). Each form includes this header into its own
// instruction-set file with its own V, declared in that file's anonymous
// namespace, so no two instruction sets share an instantiation.
#ifndef QEL_FIX14_KERNEL_H
#define QEL_FIX14_KERNEL_H

#include <cstdint>

namespace qel_fix14 {

// W_k = round(16384 sqrt(2) cos(k pi / 16)), except W4 = 16383.
constexpr int W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

// The pmaddwd constant (a, b) as one 32-bit value, a in the low half.
constexpr int32_t pair(int a, int b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// Inputs are the pairs (x0,x4) (x2,x6) (x1,x3) (x5,x7) of one row (or
// column) per lane; o[k] = output k >> SHIFT, with rnd added to the even
// part first when ROUND:
//   a0 = E + E26, a3 = E - E26, a1 = O + O26, a2 = O - O26 with
//   E = (x0,x4).(W4,W4), O = (x0,x4).(W4,-W4), E26 = (x2,x6).(W2,W6),
//   O26 = (x2,x6).(W6,-W2); b_i = (x1,x3).B13[i] + (x5,x7).B57[i];
//   o_i = a_i + b_i, o_7-i = a_i - b_i.
template <class V, int SHIFT, bool ROUND>
inline __attribute__((always_inline)) void kernel(typename V::T p04, typename V::T p26, typename V::T p13,
                                                  typename V::T p57, typename V::T rnd, typename V::T o[8]) {
    using T = typename V::T;
    T e = V::madd(p04, pair(W4, W4)), od = V::madd(p04, pair(W4, -W4));
    if (ROUND) {
        e = V::add(e, rnd);
        od = V::add(od, rnd);
    }
    const T e26 = V::madd(p26, pair(W2, W6)), o26 = V::madd(p26, pair(W6, -W2));
    const T a0 = V::add(e, e26), a3 = V::sub(e, e26);
    const T a1 = V::add(od, o26), a2 = V::sub(od, o26);
    const T b0 = V::add(V::madd(p13, pair(W1, W3)), V::madd(p57, pair(W5, W7)));
    const T b1 = V::add(V::madd(p13, pair(W3, -W7)), V::madd(p57, pair(-W1, -W5)));
    const T b2 = V::add(V::madd(p13, pair(W5, -W1)), V::madd(p57, pair(W7, W3)));
    const T b3 = V::add(V::madd(p13, pair(W7, -W5)), V::madd(p57, pair(W3, -W1)));
    o[0] = V::template srai<SHIFT>(V::add(a0, b0));
    o[7] = V::template srai<SHIFT>(V::sub(a0, b0));
    o[1] = V::template srai<SHIFT>(V::add(a1, b1));
    o[6] = V::template srai<SHIFT>(V::sub(a1, b1));
    o[2] = V::template srai<SHIFT>(V::add(a2, b2));
    o[5] = V::template srai<SHIFT>(V::sub(a2, b2));
    o[3] = V::template srai<SHIFT>(V::add(a3, b3));
    o[4] = V::template srai<SHIFT>(V::sub(a3, b3));
}

// Row pass rounding: 1024 per row before the shift by 11, and for row 0
// 65536 more, which adds 32 to its work values and stands for the column
// pass's rounding (the column pass adds nothing before its shift by 20).
constexpr int32_t kRowRound = 1024, kRowRoundFirst = 1024 + 65536;

// The sample of a block holding only its DC value x0 (element 0 of the
// vector layout is x0 of row 0): the full computation makes row 0
// (W4 x0 + 1024 + 65536) >> 11, saturated to 16 bits, everywhere, the other
// rows 0, so every sample is (W4 v) >> 20, clamped.
inline uint8_t dc_sample(int16_t x0) {
    int32_t v = (W4 * x0 + kRowRoundFirst) >> 11;
    v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
    const int32_t s = (W4 * v) >> 20;
    return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

} // namespace qel_fix14

#endif
