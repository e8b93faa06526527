// Mode 0: row/column transform with per-row tables on dequantized
// coefficients in natural order (DC biased by 1024, which becomes the level
// shift). The block is transformed in place into 64 signed 16-bit samples,
// unclamped; the placement clamps them. Scalar form.
//
// Rows are multiplied by per-row tables that fold the column pass's input
// scaling into them, with per-row rounders that carry the column pass's
// rounding (dh_default_tables.h); the column pass needs only tangent
// multipliers.
//
// 32-bit arithmetic is carried out on unsigned values so that extreme inputs
// wrap as the hardware's does instead of being undefined; every pass stores
// the low 16 bits of its results.
#include "idct/dh_default_tables.h"
#include "idct/idct.h"

namespace {

typedef uint32_t u32;

using qel_dh::kCos4;
using qel_dh::kRowGroup;
using qel_dh::kRowRounder;
using qel_dh::kRowTable;
using qel_dh::kTan1;
using qel_dh::kTan2;
using qel_dh::kTan3;

inline int32_t asr(u32 v, int n) { return static_cast<int32_t>(v) >> n; }
inline u32 mul(int32_t x, int32_t w) { return static_cast<u32>(x) * static_cast<u32>(w); }
inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// (x c) >> 16 in 32 bits (wrapping only for sums far outside real data).
inline int32_t mulhi(int32_t x, int32_t c) { return asr(mul(x, c), 16); }

// Row step. Result: whether the row holds anything after the step (an
// all-zero row whose rounder vanishes is left alone and counts as zero).
bool qel_jpegdec_idct_dh_row(int16_t *row, const int32_t *w, int32_t rounder) {
    const int32_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
    const int32_t x4 = row[4], x5 = row[5], x6 = row[6], x7 = row[7];
    const bool left = (x1 | x2 | x3) != 0;
    const bool right = (x5 | x6 | x7) != 0;
    const u32 r = static_cast<u32>(rounder);
    u32 a0, a1, a2, a3, b0, b1, b2, b3;
    if (x4 == 0 && !right) {
        const u32 k = mul(x0, w[4]) + r;
        if (!left) {
            const int32_t a = asr(k, 11);
            if (a == 0) return false;
            const int16_t v = low16(a);
            for (int i = 0; i < 8; i++) row[i] = v;
            return true;
        }
        a0 = k + mul(x2, w[2]);
        a1 = k + mul(x2, w[6]);
        a2 = k - mul(x2, w[6]);
        a3 = k - mul(x2, w[2]);
        b0 = mul(x1, w[1]) + mul(x3, w[3]);
        b1 = mul(x1, w[3]) - mul(x3, w[7]);
        b2 = mul(x1, w[5]) - mul(x3, w[1]);
        b3 = mul(x1, w[7]) - mul(x3, w[5]);
    } else if (!left && !right) {
        const int16_t p = low16(asr(mul(x0 + x4, w[4]) + r, 11));
        const int16_t m = low16(asr(mul(x0 - x4, w[4]) + r, 11));
        row[0] = row[3] = row[4] = row[7] = p;
        row[1] = row[2] = row[5] = row[6] = m;
        return true;
    } else {
        const u32 e = mul(x0, w[4]) + mul(x4, w[4]) + r; // (x0 + x4) W4 + R
        const u32 o = mul(x0, w[4]) - mul(x4, w[4]) + r; // (x0 - x4) W4 + R
        a0 = e + mul(x2, w[2]) + mul(x6, w[6]);
        a3 = e - mul(x2, w[2]) - mul(x6, w[6]);
        a1 = o + mul(x2, w[6]) - mul(x6, w[2]);
        a2 = o - mul(x2, w[6]) + mul(x6, w[2]);
        b0 = mul(x1, w[1]) + mul(x3, w[3]) + mul(x5, w[5]) + mul(x7, w[7]);
        b1 = mul(x1, w[3]) - mul(x3, w[7]) - mul(x5, w[1]) - mul(x7, w[5]);
        b2 = mul(x1, w[5]) - mul(x3, w[1]) + mul(x5, w[7]) + mul(x7, w[3]);
        b3 = mul(x1, w[7]) - mul(x3, w[5]) + mul(x5, w[3]) - mul(x7, w[1]);
    }
    row[0] = low16(asr(a0 + b0, 11));
    row[7] = low16(asr(a0 - b0, 11));
    row[1] = low16(asr(a1 + b1, 11));
    row[6] = low16(asr(a1 - b1, 11));
    row[2] = low16(asr(a2 + b2, 11));
    row[5] = low16(asr(a2 - b2, 11));
    row[3] = low16(asr(a3 + b3, 11));
    row[4] = low16(asr(a3 - b3, 11));
    return true;
}

// Butterfly shared by the column transforms: rows 0..7 of the column become
// (a_i + b_i) >> 6 and (a_i - b_i) >> 6.
inline void col_out(int16_t *c, int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t b0, int32_t b1,
                    int32_t b2, int32_t b3) {
    c[0] = low16((a0 + b0) >> 6);
    c[8] = low16((a1 + b1) >> 6);
    c[16] = low16((a2 + b2) >> 6);
    c[24] = low16((a3 + b3) >> 6);
    c[32] = low16((a3 - b3) >> 6);
    c[40] = low16((a2 - b2) >> 6);
    c[48] = low16((a1 - b1) >> 6);
    c[56] = low16((a0 - b0) >> 6);
}

// Full column transform of the column starting at c (stride 8). The odd part
// rotates (x1, x7) by pi/16 and (x3, x5) by 3pi/16 through tangents; b1 and b2
// are the sum and difference rotated by pi/4 (cos(pi/4) in 15 bits, doubled).
void qel_jpegdec_idct_dh_col8(int16_t *c) {
    const int32_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24];
    const int32_t x4 = c[32], x5 = c[40], x6 = c[48], x7 = c[56];
    const int32_t g17 = mulhi(x1, kTan1) - x7, h17 = mulhi(x7, kTan1) + x1;
    const int32_t g35 = mulhi(x3, kTan3) - x5, h35 = mulhi(x5, kTan3) + x3;
    const int32_t b0 = h17 + h35, b3 = g17 - g35;
    const int32_t s = h17 - h35, t = g17 + g35;
    const int32_t b1 = 2 * mulhi(s + t, kCos4), b2 = 2 * mulhi(s - t, kCos4);
    const int32_t g26 = mulhi(x6, kTan2) + x2, h26 = mulhi(x2, kTan2) - x6;
    col_out(c, x0 + x4 + g26, x0 - x4 + h26, x0 - x4 - h26, x0 + x4 - g26, b0, b1, b2, b3);
}

// Rows 4..7 zero: the full transform without the x4..x7 terms.
void qel_jpegdec_idct_dh_col4(int16_t *c) {
    const int32_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24];
    const int32_t g17 = mulhi(x1, kTan1), h17 = x1;
    const int32_t g35 = mulhi(x3, kTan3), h35 = x3;
    const int32_t b0 = h17 + h35, b3 = g17 - g35;
    const int32_t s = h17 - h35, t = g17 + g35;
    const int32_t b1 = 2 * mulhi(s + t, kCos4), b2 = 2 * mulhi(s - t, kCos4);
    const int32_t h26 = mulhi(x2, kTan2);
    col_out(c, x0 + x2, x0 + h26, x0 - h26, x0 - x2, b0, b1, b2, b3);
}

// Rows 3..7 zero.
void qel_jpegdec_idct_dh_col3(int16_t *c) {
    const int32_t x0 = c[0], x1 = c[8], x2 = c[16];
    const int32_t g17 = mulhi(x1, kTan1);
    const int32_t b1 = 2 * mulhi(x1 + g17, kCos4), b2 = 2 * mulhi(x1 - g17, kCos4);
    const int32_t h26 = mulhi(x2, kTan2);
    col_out(c, x0 + x2, x0 + h26, x0 - h26, x0 - x2, x1, b1, b2, g17);
}

} // namespace

void qel_jpegdec_idct_dh_default_c(int16_t *coef) {
    // Rows 0..2 always feed the columns (their rounders make even an empty
    // row 1 or 2 nonzero); rows 3..7 only when the row step says so.
    bool late = false, row3 = false;
    for (int r = 0; r < 8; r++) {
        const bool nz = qel_jpegdec_idct_dh_row(coef + 8 * r, kRowTable[kRowGroup[r]], kRowRounder[r]);
        if (r == 3) row3 = nz;
        if (r >= 4) late |= nz;
    }
    void (*col)(int16_t *) =
        late ? qel_jpegdec_idct_dh_col8 : (row3 ? qel_jpegdec_idct_dh_col4 : qel_jpegdec_idct_dh_col3);
    for (int c = 0; c < 8; c++) col(coef + c);
}
