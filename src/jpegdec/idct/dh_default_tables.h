// Constants of mode 0 (row tables, in-place 16-bit result), shared by its
// scalar and vector forms.
#ifndef QEL_DH_DEFAULT_TABLES_H
#define QEL_DH_DEFAULT_TABLES_H

#include <cstdint>

namespace qel_dh {

// Row r is multiplied by the table T_g, g = kRowGroup[r], where
// T_g[k] = round(16384 s(g) s(k)), s(0) = 1 and s(k) = sqrt(2) cos(k pi / 16)
// (element 0 unused). The tables fold the column pass's input scaling into
// the rows, so that the column pass needs only the tangent multipliers below.
constexpr int32_t kRowTable[4][8] = {
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Per-row rounders: row 0 gets 65536 (32 after the shift by 11, i.e. 0.5
// after the column pass's shift by 6), the others small biases that leave
// rows 1 and 2 of an all-zero row equal to 1 and the others 0.
constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Column constants: 65536 tan(pi/16), 65536 tan(pi/8), 65536 tan(3pi/16),
// 32768 cos(pi/4).
constexpr int32_t kTan1 = 13036, kTan2 = 27146, kTan3 = 43790, kCos4 = 23170;

// pmaddwd operands of table g: lane i of the products gives
//   a_i = (x0,x4).k04[i] + (x2,x6).k26[i] + R,  b_i = (x1,x5).k15[i] + (x3,x7).k37[i],
// and the row's outputs are (a_i + b_i) >> 11 at i, (a_i - b_i) >> 11 at 7 - i.
struct RowPairs {
    int16_t k04[8], k26[8], k15[8], k37[8];
};

constexpr RowPairs row_pairs(int g) {
    const int w1 = kRowTable[g][1], w2 = kRowTable[g][2], w3 = kRowTable[g][3], w4 = kRowTable[g][4];
    const int w5 = kRowTable[g][5], w6 = kRowTable[g][6], w7 = kRowTable[g][7];
    const int k04[8] = {w4, w4, w4, -w4, w4, -w4, w4, w4};
    const int k26[8] = {w2, w6, w6, -w2, -w6, w2, -w2, -w6};
    const int k15[8] = {w1, w5, w3, -w1, w5, w7, w7, w3};
    const int k37[8] = {w3, w7, -w7, -w5, -w1, w3, -w5, -w1};
    RowPairs p{};
    for (int i = 0; i < 8; i++) {
        p.k04[i] = static_cast<int16_t>(k04[i]);
        p.k26[i] = static_cast<int16_t>(k26[i]);
        p.k15[i] = static_cast<int16_t>(k15[i]);
        p.k37[i] = static_cast<int16_t>(k37[i]);
    }
    return p;
}

} // namespace qel_dh

#endif
