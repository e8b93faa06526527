// Accurate integer transforms of the sizes 3, 5, 6, 7 and 16: bit-exact
// against blocks of a reference decode, within one of a double-precision
// N-point inverse DCT of the same dequantized coefficients, and the
// properties any such transform has: DC-only blocks, coefficients beyond
// N x N without effect, and writes confined to the N x N square.
//
// The random seed is printed; set QEL_TEST_SEED to repeat a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "idct/idct.h"
#include "idct/islow_scaled.h"
#include "test_idct_blocks.h"
#include "test_util.h"

namespace {

using namespace idcttest;

struct Size {
    const char *name;
    qel_islow_kernel fn;
    int n;
};

// The forms of sizes 3, 5, 6, 7 and 16 (16 with its vector forms) that this
// machine runs, from the registry.
const std::vector<Size> &sizes() {
    static const std::vector<Size> v = [] {
        std::vector<Size> r;
        for (const qel_form *f : runnable_forms(JPEG_IDCT_ISLOW))
            if (f->size == 3 || (f->size >= 5 && f->size != 8)) r.push_back({f->name, f->fn.islow, f->size});
        return r;
    }();
    return v;
}
const Size *size_of(int n) {
    for (const Size &s : sizes())
        if (s.n == n) return &s;
    return nullptr;
}

const idcttest::Seed &seed() {
    static const idcttest::Seed s("idct scaled");
    return s;
}
std::mt19937_64 make_rng(uint32_t salt) { return seed().rng(salt); }
std::string seed_note() { return seed().note(); }

// ---------------------------------------------------------------------------
// Realistic blocks: forward DCT of 8-bit sample blocks, quantized.

std::vector<Quant> realistic_tables() { return example_tables({30, 75, 95, 100}); }

const int kKinds = 7;

// Noise, low noise, gradient, edge, smooth, extreme checker, full-range
// random bytes along one axis.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]) {
    static const SampleKind kCommon[] = {kNoise, kLowNoise, kGradient, kEdge, kSmooth, kChecker};
    if (kind < 6) idcttest::make_samples(rng, kCommon[kind], s);
    else stripes(rng, false, s);
}

struct Case {
    Block block;
    Quant quant;
};

// `per` blocks of every kind against every table, then `sparse` blocks of a
// few small coefficients at unit quantization.
std::vector<Case> make_cases(std::mt19937_64 &rng, int per, int sparse) {
    std::vector<Case> cases;
    for (const Quant &q : realistic_tables())
        for (int kind = 0; kind < kKinds; kind++)
            for (int i = 0; i < per; i++) {
                double s[64], f[64];
                make_samples(rng, kind, s);
                forward_dct_direct(s, f);
                Case c;
                c.block = quantize(f, q);
                c.quant = q;
                cases.push_back(c);
            }
    const Quant ones = unit_table();
    for (int i = 0; i < sparse; i++) {
        Case c;
        std::memset(c.block.coef, 0, sizeof c.block.coef);
        c.quant = ones;
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < count; k++)
            c.block.coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 513) - 256);
        cases.push_back(c);
    }
    return cases;
}

// 128 + 1/4 sum_{u,v < min(N, 8)} c(u) c(v) d(v,u) cos((2x+1) u pi / 2N)
// cos((2y+1) v pi / 2N), clamped: the N-point inverse DCT of the lowest
// coefficients, with the normalisation of the 8-point one.
void reference_scaled(int n, const Block &b, const Quant &q, std::vector<double> &out) {
    const int m = n < 8 ? n : 8;
    std::vector<double> cs(n * m); // cs[x * m + u] = c(u) cos((2x+1) u pi / 2N)
    for (int x = 0; x < n; x++)
        for (int u = 0; u < m; u++) cs[x * m + u] = dct_c(u) * std::cos((2 * x + 1) * u * kPi / (2 * n));
    out.assign(n * n, 0.0);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double sum = 0;
            for (int v = 0; v < m; v++)
                for (int u = 0; u < m; u++)
                    sum += double(b.coef[8 * v + u]) * q.q[8 * v + u] * cs[x * m + u] * cs[y * m + v];
            out[y * n + x] = clamp255(0.25 * sum + 128.0);
        }
}

// ---------------------------------------------------------------------------
// Output rows with padding around an N x N square at column `col`.

struct Output {
    static const int kPad = 24;
    static const int kRows = 18;
    static const int kWidth = 16 + 2 * kPad;
    static const uint8_t kFill = 0x5a;
    uint8_t buf[kRows][kWidth];
    uint8_t *rows[16];
    int col;

    explicit Output(int c) : col(c) {
        std::memset(buf, kFill, sizeof buf);
        for (int r = 0; r < 16; r++) rows[r] = &buf[r + 1][kPad]; // one guard row above
    }
    int at(int r, int c) const { return buf[r + 1][kPad + col + c]; }
    int written_outside(int n) const {
        int bad = 0;
        for (int r = 0; r < kRows; r++)
            for (int i = 0; i < kWidth; i++) {
                const bool inside = r >= 1 && r <= n && i >= kPad + col && i < kPad + col + n;
                if (!inside && buf[r][i] != kFill) bad++;
            }
        return bad;
    }
};

// Runs a kernel; checks that its inputs stay unchanged and that it writes
// nothing outside its square.
void run(const Size &s, const Quant &q, const Block &b, Output &out) {
    const Block b0 = b;
    const Quant q0 = q;
    s.fn(q.q, b.coef, out.rows, out.col);
    EXPECT_EQ(std::memcmp(&b0, &b, sizeof b), 0) << s.name << ": coefficient block changed";
    EXPECT_EQ(std::memcmp(&q0, &q, sizeof q), 0) << s.name << ": quantization table changed";
    EXPECT_EQ(out.written_outside(s.n), 0) << s.name << ": wrote outside its square (col " << out.col << ")";
}

// ---------------------------------------------------------------------------

TEST(IdctScaled, AgreesWithDoubleNPointTransform) {
    std::mt19937_64 rng = make_rng(1);
    const std::vector<Case> cases = make_cases(rng, 40, 2000);
    std::vector<double> ref;
    for (const Size &s : sizes()) {
        int worst = 0, failures = 0;
        double worst_real = 0;
        long exact = 0, samples = 0;
        for (const Case &c : cases) {
            Output out(static_cast<int>(rng() % 9));
            run(s, c.quant, c.block, out);
            reference_scaled(s.n, c.block, c.quant, ref);
            for (int y = 0; y < s.n; y++)
                for (int x = 0; x < s.n; x++) {
                    const double want = ref[y * s.n + x];
                    const int got = out.at(y, x);
                    const int d = std::abs(got - static_cast<int>(std::lround(want)));
                    worst = d > worst ? d : worst;
                    worst_real = std::fmax(worst_real, std::fabs(got - want));
                    exact += d == 0;
                    samples++;
                    if (d > 1 && failures++ < 3)
                        ADD_FAILURE() << s.name << ": sample " << y << "," << x << " = " << got << ", reference "
                                      << want << "\n" << dump(c.block, c.quant) << "\n" << seed_note();
                }
        }
        std::printf("  %-5s %zu blocks: max |sample - round(reference)| = %d, max |sample - reference| = %.3f, "
                    "%.2f%% exact\n",
                    s.name, cases.size(), worst, worst_real, 100.0 * exact / samples);
        EXPECT_LE(worst, 1) << s.name << " " << seed_note();
    }
}

// Known answers: twelve 8x8 blocks of seq/gray_333x217.jpg of the shared
// fixture set (the busiest interior blocks, covering every coefficient
// position, most with saturated samples) and the samples of the same blocks
// in that set's reference planes at 3/8, 5/8 and 16/8, which an independent
// decoder made. File layout, little-endian: "QSKA", the 64 quantization
// values (uint16, natural order), the block count (uint16), then per block
// 64 coefficients (int16, natural order) and the 3x3, 5x5 and 16x16 samples,
// row by row.
TEST(IdctScaled, MatchesReferenceDecodeBitForBit) {
    const std::vector<uint8_t> f = qeltest::read_file(qeltest::data_path("gray_333x217_scaled_blocks.bin"));
    ASSERT_GE(f.size(), 4u + 128u + 2u) << "test data missing";
    ASSERT_EQ(std::memcmp(f.data(), "QSKA", 4), 0);
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); };
    Quant q;
    for (int i = 0; i < 64; i++) q.q[i] = u16(4 + 2 * i);
    const int count = u16(132);
    const size_t per = 128 + 9 + 25 + 256;
    ASSERT_EQ(f.size(), 134 + count * per);
    const Size *picked[] = {size_of(3), size_of(5), size_of(16)};
    int compared = 0;
    for (int n = 0; n < count; n++) {
        const size_t at = 134 + n * per;
        Block b;
        for (int i = 0; i < 64; i++) b.coef[i] = static_cast<int16_t>(u16(at + 2 * i));
        size_t want = at + 128;
        for (const Size *s : picked) {
            Output out(static_cast<int>(n % 9));
            run(*s, q, b, out);
            int bad = 0;
            for (int r = 0; r < s->n; r++)
                for (int c = 0; c < s->n; c++) {
                    const int w = f[want + r * s->n + c];
                    if (out.at(r, c) != w && bad++ < 3)
                        ADD_FAILURE() << s->name << " block " << n << ": sample " << r << "," << c << " = "
                                      << out.at(r, c) << ", reference decode " << w;
                    compared++;
                }
            want += s->n * s->n;
        }
    }
    EXPECT_EQ(compared, count * (9 + 25 + 256));
}

// Only the DC: every sample is ((d0 + 4) >> 3) + 128, clamped, whatever the
// other quantization values are.
TEST(IdctScaled, DcOnlyBlocks) {
    std::mt19937_64 rng = make_rng(2);
    static const int kQ[] = {1, 2, 3, 5, 8, 16, 99, 255};
    for (const Size &s : sizes()) {
        int failures = 0;
        for (int d0 = -9000; d0 <= 9000 && failures < 3; d0 += 1 + static_cast<int>(rng() % 3)) {
            int qv = 1;
            for (int q : kQ)
                if (d0 % q == 0 && (rng() & 1)) qv = q;
            Block b;
            Quant q;
            std::memset(b.coef, 0, sizeof b.coef);
            for (auto &x : q.q) x = static_cast<uint16_t>(1 + rng() % 255);
            b.coef[0] = static_cast<int16_t>(d0 / qv);
            q.q[0] = static_cast<uint16_t>(qv);
            int want = ((d0 + 4) >> 3) + 128;
            want = want < 0 ? 0 : (want > 255 ? 255 : want);
            Output out(static_cast<int>(rng() % 9));
            run(s, q, b, out);
            bool ok = true;
            for (int r = 0; r < s.n && ok; r++)
                for (int c = 0; c < s.n && ok; c++) ok = out.at(r, c) == want;
            if (!ok) {
                failures++;
                ADD_FAILURE() << s.name << ": DC " << d0 << " (" << d0 / qv << " x " << qv << ") does not give "
                              << want << " everywhere";
            }
        }
    }
}

// Large coefficients saturate instead of wrapping: a dequantized DC of
// +-4000 alone, and with strong AC terms that push part of the block out of
// range (checked against the reference where it is far from the limits).
TEST(IdctScaled, ResultsClampNotWrap) {
    std::vector<double> ref;
    Quant ones;
    for (auto &x : ones.q) x = 1;
    for (const Size &s : sizes())
        for (int sign : {1, -1}) {
            Block b;
            std::memset(b.coef, 0, sizeof b.coef);
            b.coef[0] = static_cast<int16_t>(4000 * sign);
            Output out(2);
            run(s, ones, b, out);
            for (int r = 0; r < s.n; r++)
                for (int c = 0; c < s.n; c++) ASSERT_EQ(out.at(r, c), sign > 0 ? 255 : 0) << s.name;
            b.coef[0] = static_cast<int16_t>(600 * sign);
            b.coef[1] = 1500;
            b.coef[8] = -1500;
            Output out2(0);
            run(s, ones, b, out2);
            reference_scaled(s.n, b, ones, ref);
            int saturated = 0;
            for (int r = 0; r < s.n; r++)
                for (int c = 0; c < s.n; c++) {
                    EXPECT_LE(std::fabs(out2.at(r, c) - ref[r * s.n + c]), 1.0) << s.name << " at " << r << "," << c;
                    saturated += ref[r * s.n + c] == 0.0 || ref[r * s.n + c] == 255.0;
                }
            EXPECT_GT(saturated, 0) << s.name; // the case does reach the limits
        }
}

// Sizes below 8 read only rows and columns 0..N-1: arbitrary coefficients and
// quantization values elsewhere change nothing.
TEST(IdctScaled, CoefficientsBeyondNHaveNoEffect) {
    std::mt19937_64 rng = make_rng(3);
    const std::vector<Case> cases = make_cases(rng, 4, 200);
    for (const Size &s : sizes()) {
        if (s.n >= 8) continue;
        int failures = 0;
        for (size_t i = 0; i < cases.size() && failures < 3; i++) {
            Block b = cases[i].block;
            Quant q = cases[i].quant;
            Output base(0);
            run(s, q, b, base);
            for (int j = 0; j < 64; j++)
                if (j / 8 >= s.n || j % 8 >= s.n) {
                    b.coef[j] = static_cast<int16_t>(rng());
                    q.q[j] = static_cast<uint16_t>(rng());
                }
            Output changed(0);
            run(s, q, b, changed);
            for (int r = 0; r < s.n; r++)
                for (int x = 0; x < s.n; x++)
                    if (base.at(r, x) != changed.at(r, x)) {
                        ADD_FAILURE() << s.name << ": coefficients beyond " << s.n << " changed sample " << r << ","
                                      << x << "\n" << dump(b, q) << "\n" << seed_note();
                        failures++;
                        r = x = 99;
                    }
        }
    }
}

} // namespace
