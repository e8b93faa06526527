// Shared helpers of the transform tests (see test_idct_blocks.h).
#include "test_idct_blocks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "idct/idct.h"

namespace idcttest {

// The static is initialised on the first call, so detection runs once and every later caller
// filters forms with the same flags.
uint32_t cpu_flags() {
    static const uint32_t flags = qel_jpegdec_detect_cpu();
    return flags;
}

// The result is empty when no form of the mode and size is allowed on this processor, and a loop
// over it then runs no checks.
std::vector<const qel_form *> runnable_forms(int mode, int size) {
    std::vector<const qel_form *> v;
    for (const qel_form &f : qel_jpegdec_forms())
        if (f.mode == mode && (size == 0 || f.size == size) && f.allowed(cpu_flags())) v.push_back(&f);
    return v;
}

// The lookup result is dereferenced directly, so mode and size must name a form that exists.
const qel_form &scalar_form(int mode, int size) { return *qel_jpegdec_transform_form(mode, size, 0); }

// Used as blk[kVectorLayout[i]] = natural[i], so it has to be a permutation or some positions
// would stay unwritten. Rows 0 and 4 share positions 0 to 15, rows 1 and 3 the next 16, then 2 and
// 6, then 5 and 7: natural index 32 (row 4, column 0) goes to position 2.
const uint8_t kVectorLayout[64] = {0,  8,  4,  9,  1,  12, 5,  13, 16, 24, 20, 25, 17, 28, 21, 29,
                                   32, 40, 36, 41, 33, 44, 37, 45, 18, 26, 22, 27, 19, 30, 23, 31,
                                   2,  10, 6,  11, 3,  14, 7,  15, 48, 56, 52, 57, 49, 60, 53, 61,
                                   34, 42, 38, 43, 35, 46, 39, 47, 50, 58, 54, 59, 51, 62, 55, 63};

#if defined(__i386__) || defined(__x86_64__)
// The asm has no outputs, so volatile keeps it from being dropped. No emms follows: the caller has
// to empty the state before x87 code runs again.
__attribute__((target("mmx"))) void dirty_mmx_state() { __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0"); }
#else
void dirty_mmx_state() {}
#endif

bool x87_usable() {
    // volatile forces the arithmetic to happen at run time instead of being folded. 1.25 * 1.25 +
    // 0.5 = 2.0625 is exact in binary, so == is a valid test; with the MMX state dirty the loads
    // give NaN and the comparison is false.
    volatile long double x = 1.25L;
    const long double y = x * x + 0.5L;
    return y == 2.0625L;
}

Seed::Seed(const char *label) {
    const char *e = std::getenv("QEL_TEST_SEED");
    if (e && *e) {
        // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. Text that is not a number
        // gives seed 0, and an empty variable counts as unset.
        value_ = std::strtoull(e, nullptr, 0);
    } else {
        std::random_device rd;
        value_ = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }
    std::printf("%s: QEL_TEST_SEED=%llu\n", label, static_cast<unsigned long long>(value_));
}

// Each call builds a fresh generator from both halves of the seed and the salt, so a test draws
// the same blocks whether it runs alone or after others.
std::mt19937_64 Seed::rng(uint32_t salt) const {
    std::seed_seq seq{static_cast<uint32_t>(value_), static_cast<uint32_t>(value_ >> 32), salt};
    return std::mt19937_64(seq);
}

std::string Seed::note() const { return "QEL_TEST_SEED=" + std::to_string(value_); }

// Realistic blocks

const uint16_t kStdLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint16_t kStdChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

Quant scaled_table(const uint16_t *base, int quality) {
    // Quality must be at least 1, since it is a divisor. For a base entry of 16, quality 30 gives
    // scale 166 and entry 27, quality 50 gives scale 100 and leaves 16, and quality 100 gives
    // scale 0, which the lower clamp turns into 1. That clamp also keeps quantize from dividing by
    // zero.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    Quant t;
    for (int i = 0; i < 64; i++) {
        const int v = (base[i] * scale + 50) / 100;
        t.q[i] = static_cast<uint16_t>(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
    return t;
}

std::vector<Quant> example_tables(std::initializer_list<int> qualities) {
    std::vector<Quant> v;
    for (int quality : qualities) {
        v.push_back(scaled_table(kStdLuma, quality));
        v.push_back(scaled_table(kStdChroma, quality));
    }
    return v;
}

Quant unit_table() {
    Quant ones;
    for (auto &x : ones.q) x = 1;
    return ones;
}

void dct_table_multipliers(int mode, const Quant &q, uint8_t *area) {
    // Mode 2 fills only the first 128 bytes; clearing first gives the rest a fixed value.
    std::memset(area, 0, 256);
    auto s = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * kPi / 16); };
    for (int i = 0; i < 64; i++) {
        const double ss = s(i >> 3) * s(i & 7);
        const int32_t aan = static_cast<int32_t>(std::lround(16384 * ss));
        // aan has 14 fraction bits and the shift removes 12, so m keeps 2: entry 16 at index 0
        // gives 64. With entries up to 255, m is at most 1962 and fits the 16 bits of mode 2.
        const int32_t m = (static_cast<int32_t>(q.q[i]) * aan + 2048) >> 12;
        if (mode == 2) {
            const int16_t v = static_cast<int16_t>(m);
            std::memcpy(area + 2 * i, &v, 2);
        } else if (mode == 12) {
            std::memcpy(area + 4 * i, &m, 4);
        } else {
            const float v = static_cast<float>(q.q[i] * ss * (mode >= 13 ? 0.125 : 1.0));
            std::memcpy(area + 4 * i, &v, 4);
        }
    }
}

Block quantize(const double f[64], const Quant &q) {
    Block b;
    // lround takes halves away from zero, so 24 / 16 gives 2 and -24 / 16 gives -2.
    for (int i = 0; i < 64; i++) b.coef[i] = static_cast<int16_t>(std::lround(f[i] / q.q[i]));
    return b;
}

std::string dump(const Block &b, const Quant &q) {
    std::string s = "coef/quant:";
    for (int i = 0; i < 64; i++) {
        if (i % 8 == 0) s += "\n ";
        s += " " + std::to_string(b.coef[i]) + "/" + std::to_string(q.q[i]);
    }
    return s;
}

namespace {

// Orthonormal 8-point DCT basis: B[k][x] = C(k)/2 cos((2x+1) k pi / 16).
struct Basis {
    double b[8][8];
    Basis() {
        for (int k = 0; k < 8; k++)
            for (int x = 0; x < 8; x++) b[k][x] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * k * kPi / 16);
    }
};
// The basis is orthonormal, so its transpose is its inverse and one table serves both directions.
const Basis &basis() {
    static const Basis b;
    return b;
}

} // namespace

// The first pass transforms each row into t, the second each column of t, leaving vertical
// frequency v as the row index of f. A flat block of 255 gives f[0] = 8 * 127 = 1016 and AC terms
// of zero up to rounding.
void forward_dct(const double s[64], double f[64]) {
    const Basis &B = basis();
    double t[64];
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            double a = 0;
            for (int x = 0; x < 8; x++) a += B.b[u][x] * (s[8 * y + x] - 128.0);
            t[8 * y + u] = a;
        }
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double a = 0;
            for (int y = 0; y < 8; y++) a += B.b[v][y] * t[8 * y + u];
            f[8 * v + u] = a;
        }
}

// Sums over u first, then over v, reading the basis transposed. A lone f[0] of 80 gives 80 / 8 +
// 128 = 138 everywhere, up to rounding.
void inverse_dct(const double f[64], double s[64]) {
    const Basis &B = basis();
    double t[64];
    for (int v = 0; v < 8; v++)
        for (int x = 0; x < 8; x++) {
            double a = 0;
            for (int u = 0; u < 8; u++) a += B.b[u][x] * f[8 * v + u];
            t[8 * v + x] = a;
        }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double a = 0;
            for (int v = 0; v < 8; v++) a += B.b[v][y] * t[8 * v + x];
            s[8 * y + x] = a + 128.0;
        }
}

void forward_dct_direct(const double s[64], double f[64]) {
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += (s[8 * y + x] - 128.0) * std::cos((2 * x + 1) * u * kPi / 16) *
                           std::cos((2 * y + 1) * v * kPi / 16);
            f[8 * v + u] = 0.25 * dct_c(u) * dct_c(v) * sum;
        }
}

// Every kind writes whole numbers from 0 to 255; a kind without a case leaves s unwritten. The
// number and order of draws are part of the result: changing them alters the later blocks of a
// given seed.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    auto uni = [&](double a, double b) { return a + (b - a) * u01(rng); };
    // Floor over a range of 256 gives all byte values an equal share; rounding over 0 to 255 would
    // halve that of the two ends.
    auto byte = [&] { return std::floor(uni(0, 256)); };
    switch (kind) {
    case kNoise:
        for (int i = 0; i < 64; i++) s[i] = byte();
        break;
    case kLowNoise: {
        const double m = uni(8, 248), a = uni(1, 8);
        for (int i = 0; i < 64; i++) s[i] = std::round(clamp255(m + uni(-a, a)));
        break;
    }
    case kGradient: {
        const double a = uni(0, 255), bx = uni(-40, 40), by = uni(-40, 40);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = std::round(clamp255(a + bx * (x - 3.5) + by * (y - 3.5)));
        break;
    }
    case kEdge: {
        // off is a signed distance from the block centre. With ang 0 the largest projection is
        // 3.5, so an off of 3.8 leaves the whole block at lo.
        const double lo = byte(), hi = byte(), ang = uni(0, 2 * kPi), off = uni(-4, 4);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                s[8 * y + x] = ((x - 3.5) * std::cos(ang) + (y - 3.5) * std::sin(ang) > off) ? hi : lo;
        break;
    }
    case kFlat: {
        const double v = byte();
        for (int i = 0; i < 64; i++) s[i] = v;
        break;
    }
    case kSmooth: {
        double amp[3][3];
        for (auto &r : amp)
            for (auto &a : r) a = uni(-60, 60);
        const double m = uni(0, 255);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                double v = m;
                for (int j = 0; j < 3; j++)
                    for (int i = 0; i < 3; i++)
                        v += amp[j][i] * std::cos((2 * x + 1) * i * kPi / 16) * std::cos((2 * y + 1) * j * kPi / 16);
                s[8 * y + x] = std::round(clamp255(v));
            }
        break;
    }
    case kChecker: {
        const int phase = static_cast<int>(rng() & 1);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = ((x + y + phase) & 1) ? 255 : 0;
        break;
    }
    case kExtremes:
        for (int i = 0; i < 64; i++) s[i] = (rng() & 1) ? 255 : 0;
        break;
    }
}

void stripes(std::mt19937_64 &rng, bool set_bit_along_x, double s[64]) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    double v[8];
    for (double &x : v) x = std::floor(256 * u01(rng));
    // Callers passing opposite flags get opposite directions from the same generator state, with
    // the same eight bytes.
    const bool along_x = static_cast<bool>(rng() & 1) == set_bit_along_x;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) s[8 * y + x] = v[along_x ? x : y];
}

} // namespace idcttest
