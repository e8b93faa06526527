// Accurate integer inverse DCTs of the sizes 3, 5, 6, 7 and 16 (mode 1
// scaled output). Each is a true N-point transform: 1-D kernel down the
// columns into a work area of 32-bit values, then the same kernel along the
// work-area rows into samples.
//
// Scaling. Every kernel evaluates, in units of 2^-13,
//     o_x = x0 + sqrt(2) * sum_{u>=1} x_u cos((2x + 1) u pi / 2N),
// i.e. 2 sqrt(2) times the orthonormal-style 1-D inverse with the 1/2 factor
// and c(0) = 1/sqrt(2). The column pass keeps o >> 11, so the work area holds
// 8 sqrt(2) times the column transform; the row pass then gives 2^18 times
// the 2-D transform (which carries 1/4), hence the final >> 18. The DC term
// carries each pass's rounding: (x0 << 13) + 1024 before >> 11, and
// (x0 + 16) << 13, i.e. + 2^17, before >> 18.
//
// All arithmetic is that of signed 32-bit integers, done on unsigned values
// so that out-of-range inputs wrap instead of being undefined.
#include "idct/islow_scaled.h"

namespace {

typedef uint32_t u32;

// Arithmetic shift right of the signed 32-bit value held in v.
inline int32_t asr(u32 v, int n) { return static_cast<int32_t>(v) >> n; }

// Level shift by 128 and saturating clamp to 0..255.
inline uint8_t clamp_sample(int32_t y) {
    const int64_t s = static_cast<int64_t>(y) + 128;
    return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

// 32-bit product of a coefficient and its quantization value.
inline u32 dequant(const int16_t *coef, const uint16_t *quant, int i) {
    return static_cast<u32>(static_cast<int32_t>(coef[i]) * static_cast<int32_t>(quant[i]));
}

inline u32 k(int32_t c) { return static_cast<u32>(c); }

// Column pass: outputs go to one column of the work area, descaled by 11.
struct ColumnStage {
    static constexpr bool kColumns = true;
    u32 *ws;    // first value of the column
    int stride; // values per work-area row
    static u32 dc(u32 x0) { return (x0 << 13) + 1024; }
    void put(int i, u32 o) const { ws[i * stride] = static_cast<u32>(asr(o, 11)); }
    // A value that is already at work-area scale.
    void put_descaled(int i, u32 v) const { ws[i * stride] = v; }
};

// Row pass: outputs become samples of one output row.
struct RowStage {
    static constexpr bool kColumns = false;
    uint8_t *out;
    static u32 dc(u32 x0) { return (x0 + 16) << 13; }
    void put(int i, u32 o) const { out[i] = clamp_sample(asr(o, 18)); }
};

// 3-point: sqrt(2) cos(pi/6) = 1.224744871, sqrt(2) cos(pi/3) = 0.707106781.
struct Idct3 {
    static constexpr int kOut = 3, kIn = 3;
    template <class S> static void run(const u32 *x, const S &s) {
        const u32 t = S::dc(x[0]);
        const u32 h = x[2] * k(5793);
        const u32 e = t + h;
        const u32 p = x[1] * k(10033);
        s.put(0, e + p);
        s.put(1, t - 2 * h);
        s.put(2, e - p);
    }
};

// 5-point. Even part from (x2 +- x4) with 0.790569415 = (c1 + c2) / 2 and
// 0.353553391 = (c1 - c2) / 2 of the even cosines; odd part by a rotation
// with 0.831253876 = sqrt(2) cos(3pi/10).
struct Idct5 {
    static constexpr int kOut = 5, kIn = 5;
    template <class S> static void run(const u32 *x, const S &s) {
        const u32 t = S::dc(x[0]);
        u32 z1 = (x[2] + x[4]) * k(6476);
        const u32 z2 = (x[2] - x[4]) * k(2896);
        const u32 z3 = t + z2;
        const u32 e0 = z3 + z1, e1 = z3 - z1, e2 = t - 4 * z2;
        z1 = (x[1] + x[3]) * k(6810);
        const u32 p0 = z1 + x[1] * k(4209);
        const u32 p1 = z1 - x[3] * k(17828);
        s.put(0, e0 + p0);
        s.put(4, e0 - p0);
        s.put(1, e1 + p1);
        s.put(3, e1 - p1);
        s.put(2, e2);
    }
};

// 6-point. Outputs 1 and 4 have unit odd weights (sqrt(2) cos(pi/4) = 1), so
// in the column pass their middle term is descaled on its own and the odd
// part added at work-area scale (<< 2 instead of << 13 then >> 11).
struct Idct6 {
    static constexpr int kOut = 6, kIn = 6;
    template <class S> static void run(const u32 *x, const S &s) {
        const u32 t = S::dc(x[0]);
        const u32 h = x[4] * k(5793);
        const u32 g = t + h;
        const u32 m = t - 2 * h;
        const u32 kk = x[2] * k(10033);
        const u32 e0 = g + kk, e2 = g - kk;
        const u32 sp = (x[1] + x[5]) * k(2998);
        const u32 p0 = sp + ((x[1] + x[3]) << 13);
        const u32 p2 = sp + ((x[5] - x[3]) << 13);
        s.put(0, e0 + p0);
        s.put(5, e0 - p0);
        s.put(2, e2 + p2);
        s.put(3, e2 - p2);
        if constexpr (S::kColumns) {
            const u32 md = static_cast<u32>(asr(m, 11));
            const u32 p1 = (x[1] - x[3] - x[5]) << 2;
            s.put_descaled(1, md + p1);
            s.put_descaled(4, md - p1);
        } else {
            const u32 p1 = (x[1] - x[3] - x[5]) << 13;
            s.put(1, m + p1);
            s.put(4, m - p1);
        }
    }
};

// 7-point. The three even cosines and the three odd cosines are each built
// from pairwise differences and sums so that every output takes a few
// multiplies; output 3 (cos(u pi / 2)) needs only the even terms.
struct Idct7 {
    static constexpr int kOut = 7, kIn = 7;
    template <class S> static void run(const u32 *x, const S &s) {
        const u32 t0 = S::dc(x[0]);
        // Even part.
        const u32 z1 = x[2], z3 = x[6];
        u32 z2 = x[4];
        u32 a = (z2 - z3) * k(7223);
        u32 c = (z1 - z2) * k(2578);
        const u32 b = a + c + t0 - z2 * k(15083);
        u32 t = z1 + z3;
        z2 -= t;
        t = t * k(10438) + t0;
        a += t - z3 * k(637);
        c += t - z1 * k(20239);
        const u32 m = t0 + z2 * k(11585);
        // Odd part.
        const u32 y1 = x[1], y2 = x[3], y3 = x[5];
        u32 p1 = (y1 + y2) * k(7663);
        u32 p2 = (y1 - y2) * k(1395);
        u32 p0 = p1 - p2;
        p1 += p2;
        p2 = (y2 + y3) * k(-11295);
        p1 += p2;
        const u32 u = (y1 + y3) * k(5027);
        p0 += u;
        p2 += u + y3 * k(15326);
        s.put(0, a + p0);
        s.put(6, a - p0);
        s.put(1, b + p1);
        s.put(5, b - p1);
        s.put(2, c + p2);
        s.put(4, c - p2);
        s.put(3, m);
    }
};

// 16-point from 8 inputs: the even half is an 8-point transform of x0, x2,
// x4, x6 (the cosines of (2x + 1) u pi / 32 for even u), the odd half the
// four odd inputs against the eight odd-index cosines, shared through sums.
struct Idct16 {
    static constexpr int kOut = 16, kIn = 8;
    template <class S> static void run(const u32 *x, const S &s) {
        const u32 t0 = S::dc(x[0]);
        // Even part.
        const u32 k1 = x[4] * k(10703), k2 = x[4] * k(4433);
        const u32 e10 = t0 + k1, e11 = t0 - k1, e12 = t0 + k2, e13 = t0 - k2;
        u32 g = x[2] - x[6];
        const u32 h = g * k(2260);
        g *= k(11363);
        const u32 a0 = g + x[6] * k(20995);
        const u32 a1 = h + x[2] * k(7373);
        const u32 a2 = g - x[2] * k(4926);
        const u32 a3 = h - x[6] * k(4176);
        const u32 e[8] = {e10 + a0, e12 + a1, e13 + a2, e11 + a3, e11 - a3, e13 - a2, e12 - a1, e10 - a0};
        // Odd part.
        const u32 z1 = x[1], z2 = x[3], z3 = x[5], z4 = x[7];
        const u32 s11 = z1 + z3;
        u32 q1 = (z1 + z2) * k(11086);
        u32 q2 = s11 * k(10217);
        u32 q3 = (z1 + z4) * k(8956);
        u32 q10 = (z1 - z4) * k(7350);
        u32 q11 = s11 * k(5461);
        u32 q12 = (z1 - z2) * k(3363);
        const u32 q0 = q1 + q2 + q3 - z1 * k(18730);
        const u32 q13 = q10 + q11 + q12 - z1 * k(15038);
        u32 u = (z2 + z3) * k(1136);
        q1 += u + z2 * k(589);
        q2 += u - z3 * k(9222);
        u = (z3 - z2) * k(11529);
        q11 += u - z3 * k(6278);
        q12 += u + z2 * k(16154);
        u32 v = z2 + z4;
        u = v * k(-5461);
        q1 += u;
        q3 += u + z4 * k(8728);
        v *= k(-10217);
        q10 += v + z4 * k(25733);
        q12 += v;
        u = (z3 + z4) * k(-11086);
        q2 += u;
        q3 += u;
        u = (z4 - z3) * k(3363);
        q10 += u;
        q11 += u;
        const u32 q[8] = {q0, q1, q2, q3, q10, q11, q12, q13};
        for (int i = 0; i < 8; i++) {
            s.put(i, e[i] + q[i]);
            s.put(15 - i, e[i] - q[i]);
        }
    }
};

// Both passes of one size. Columns 0..kIn-1 of coefficient rows 0..kIn-1 are
// read; the work area has kOut rows of kIn values.
//
// When the AC inputs of a column or row are all zero, every kernel output is
// exactly the DC term (every product is a multiple of zero), so the fill
// below gives the same values as running the kernel, wrap-around included.
template <class K>
void transform(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    constexpr int kOut = K::kOut, kIn = K::kIn;
    u32 ws[kOut * kIn]; // ws[kIn * row + column]
    for (int c = 0; c < kIn; c++) {
        u32 x[kIn];
        u32 ac = 0;
        x[0] = dequant(coef, quant, c);
        for (int v = 1; v < kIn; v++) {
            x[v] = dequant(coef, quant, 8 * v + c);
            ac |= x[v];
        }
        if (ac == 0) {
            const u32 d = static_cast<u32>(asr(ColumnStage::dc(x[0]), 11));
            for (int r = 0; r < kOut; r++) ws[kIn * r + c] = d;
            continue;
        }
        K::run(x, ColumnStage{ws + c, kIn});
    }
    for (int r = 0; r < kOut; r++) {
        const u32 *w = ws + kIn * r;
        uint8_t *out = rows[r] + col;
        u32 ac = 0;
        for (int i = 1; i < kIn; i++) ac |= w[i];
        if (ac == 0) {
            const uint8_t v = clamp_sample(asr(RowStage::dc(w[0]), 18));
            for (int i = 0; i < kOut; i++) out[i] = v;
            continue;
        }
        K::run(w, RowStage{out});
    }
}

} // namespace

void qel_jpegdec_idct_islow_3x3(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    transform<Idct3>(quant, coef, rows, col);
}

void qel_jpegdec_idct_islow_5x5(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    transform<Idct5>(quant, coef, rows, col);
}

void qel_jpegdec_idct_islow_6x6(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    transform<Idct6>(quant, coef, rows, col);
}

void qel_jpegdec_idct_islow_7x7(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    transform<Idct7>(quant, coef, rows, col);
}

void qel_jpegdec_idct_islow_16x16(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col) {
    transform<Idct16>(quant, coef, rows, col);
}
