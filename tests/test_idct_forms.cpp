// Accurate integer IDCT (mode 1), sizes 1, 2, 4 and 8: the properties that
// the transform promises for every form of the registry this processor runs
// (test_forms.cpp compares the vector forms with the scalar ones). Blocks
// come from a double-precision forward DCT of 8-bit sample blocks quantized
// with realistic tables.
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
#include "test_idct_blocks.h"

namespace {

using namespace idcttest;

// ---------------------------------------------------------------------------
// Forms

// Every form of sizes 1, 2, 4 and 8 this machine runs.
std::vector<const qel_form *> all_forms() {
    std::vector<const qel_form *> v;
    for (const qel_form *f : runnable_forms(JPEG_IDCT_ISLOW))
        if (f->size <= 8 && (f->size & (f->size - 1)) == 0) v.push_back(f);
    return v;
}

// ---------------------------------------------------------------------------
// Seed

const idcttest::Seed &seed() {
    static const idcttest::Seed s("idct forms");
    return s;
}
std::mt19937_64 make_rng(uint64_t salt) { return seed().rng(static_cast<uint32_t>(salt)); }
std::string seed_note() { return seed().note(); }

// ---------------------------------------------------------------------------
// Blocks and tables

std::vector<Quant> realistic_tables() {
    std::vector<Quant> v = example_tables({50, 90, 100});
    v.push_back(unit_table());
    return v;
}

// Samples of an inverse DCT in double precision (clamped, rounded).
void reference_idct(const double f[64], double s[64]) {
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++)
                    sum += dct_c(u) * dct_c(v) * f[8 * v + u] * std::cos((2 * x + 1) * u * kPi / 16) *
                           std::cos((2 * y + 1) * v * kPi / 16);
            s[8 * y + x] = 0.25 * sum + 128.0;
        }
}

enum { kColumnsOnly = kCommonKinds, kRowsOnly, kKindCount };

// The common kinds, and blocks that vary along one axis only.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    auto byte = [&] { return std::floor(256 * u01(rng)); };
    switch (kind) {
    case kColumnsOnly: { // depends on x only: coefficient rows 1..7 are zero
        double c[8];
        for (double &v : c) v = byte();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = c[x];
        break;
    }
    case kRowsOnly: {
        double r[8];
        for (double &v : r) v = byte();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = r[y];
        break;
    }
    default: idcttest::make_samples(rng, kind, s);
    }
}

struct Case {
    Block block;
    Quant quant;
    int kind;
};

// Realistic blocks: every sample kind against every table, `per` of each.
std::vector<Case> realistic_cases(std::mt19937_64 &rng, int per) {
    std::vector<Case> cases;
    const std::vector<Quant> tables = realistic_tables();
    for (int kind = 0; kind < kKindCount; kind++)
        for (const Quant &q : tables)
            for (int i = 0; i < per; i++) {
                double s[64], f[64];
                make_samples(rng, kind, s);
                forward_dct_direct(s, f);
                cases.push_back({quantize(f, q), q, kind});
            }
    return cases;
}

// ---------------------------------------------------------------------------
// Output rows with padding

struct Output {
    static const int kPad = 24;
    static const int kWidth = 8 + 2 * kPad;
    static const uint8_t kFill = 0x99;
    alignas(32) uint8_t buf[8][kWidth];
    uint8_t *rows[8];
    int col;

    explicit Output(int c) : col(c) {
        std::memset(buf, kFill, sizeof buf);
        for (int r = 0; r < 8; r++) rows[r] = &buf[r][kPad];
    }
    uint8_t at(int r, int c) const { return buf[r][kPad + col + c]; }
    // Bytes outside the N x N square at [col, col + N) that were written.
    int written_outside(int n) const {
        int bad = 0;
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < kWidth; i++) {
                const bool inside = r < n && i >= kPad + col && i < kPad + col + n;
                if (!inside && buf[r][i] != kFill) bad++;
            }
        return bad;
    }
};

// Runs a form and checks that the input is unchanged and that nothing outside
// the square is written.
void run_form(const qel_form &f, const Quant &q, const Block &b, Output &out) {
    const Block b_copy = b;
    const Quant q_copy = q;
    f.fn.islow(q.q, b.coef, out.rows, out.col);
    qel_jpegdec_empty_mmx_state(cpu_flags());
    EXPECT_EQ(std::memcmp(&b_copy, &b, sizeof b), 0) << f.name << ": coefficient block changed";
    EXPECT_EQ(std::memcmp(&q_copy, &q, sizeof q), 0) << f.name << ": quantization table changed";
    EXPECT_EQ(out.written_outside(f.size), 0) << f.name << ": wrote outside its " << int(f.size) << "x"
                                              << int(f.size) << " square (col " << out.col << ")";
}

// The scalar 8x8 form against a double-precision inverse DCT.
TEST(IdctForms, Scalar8x8IsAccurate) {
    std::mt19937_64 rng = make_rng(3);
    const std::vector<Case> cases = realistic_cases(rng, 20);
    int worst = 0;
    for (const Case &c : cases) {
        double f[64], s[64];
        for (int i = 0; i < 64; i++) f[i] = double(c.block.coef[i]) * c.quant.q[i];
        reference_idct(f, s);
        Output out(0);
        qel_jpegdec_idct_islow_8x8(c.quant.q, c.block.coef, out.rows, 0);
        for (int r = 0; r < 8; r++)
            for (int x = 0; x < 8; x++) {
                const int want = static_cast<int>(std::lround(clamp255(s[8 * r + x])));
                const int d = std::abs(int(out.at(r, x)) - want);
                if (d > worst) worst = d;
            }
    }
    EXPECT_LE(worst, 1) << seed_note();
}

// (b) DC-only blocks: ((d0 + 4) >> 3) + 128, clamped, in every form and size.
TEST(IdctForms, DcOnlyBlocks) {
    std::mt19937_64 rng = make_rng(4);
    for (const qel_form *form : all_forms()) {
        const qel_form &f = *form;
        int failures = 0;
        for (int d0 = -8191; d0 <= 8191 && failures < 3; d0++) {
            // Dequantized DC d0 as coefficient x quantization value.
            static const int kQ[] = {1, 2, 3, 5, 7, 16, 99, 255};
            int qv = 1;
            for (int i = 0; i < 8; i++)
                if (d0 % kQ[i] == 0 && (rng() & 1)) qv = kQ[i];
            Block b;
            Quant q;
            std::memset(b.coef, 0, sizeof b.coef);
            for (auto &x : q.q) x = static_cast<uint16_t>(1 + rng() % 255);
            b.coef[0] = static_cast<int16_t>(d0 / qv);
            q.q[0] = static_cast<uint16_t>(qv);
            int want = ((d0 + 4) >> 3) + 128;
            want = want < 0 ? 0 : (want > 255 ? 255 : want);
            Output out(static_cast<int>(rng() % 9));
            run_form(f, q, b, out);
            for (int r = 0; r < int(f.size); r++)
                for (int c = 0; c < int(f.size); c++)
                    if (out.at(r, c) != want) {
                        ADD_FAILURE() << f.name << ": DC " << d0 << " (" << d0 / qv << " x " << qv << ") gives "
                                      << int(out.at(r, c)) << " at " << r << "," << c << ", want " << want;
                        failures++;
                        r = c = 99;
                    }
        }
    }
}

// (b) Dequantized DC of +4000 / -4000 saturates to 255 / 0 in every form.
TEST(IdctForms, LargeDcClamps) {
    struct {
        int16_t c;
        uint16_t q;
        int want;
    } const cases[] = {{4000, 1, 255}, {250, 16, 255}, {-4000, 1, 0}, {-250, 16, 0}, {8191, 1, 255}, {-8191, 1, 0}};
    for (const qel_form *form : all_forms())
        for (const auto &k : cases) {
            const qel_form &f = *form;
            Block b;
            Quant q;
            std::memset(b.coef, 0, sizeof b.coef);
            for (auto &x : q.q) x = 1;
            b.coef[0] = k.c;
            q.q[0] = k.q;
            Output out(3);
            run_form(f, q, b, out);
            for (int r = 0; r < int(f.size); r++)
                for (int c = 0; c < int(f.size); c++)
                    ASSERT_EQ(out.at(r, c), k.want) << f.name << " DC " << k.c << " x " << k.q;
        }
}

// (c) Coefficient row/column 4 do not affect 4x4 outputs; rows/columns 2, 4, 6
// do not affect 2x2 outputs. The ignored positions get arbitrary values,
// quantization values included.
TEST(IdctForms, IgnoredCoefficientsHaveNoEffect) {
    std::mt19937_64 rng = make_rng(5);
    const std::vector<Case> cases = realistic_cases(rng, 8);
    for (const qel_form *form : all_forms()) {
        const qel_form &f = *form;
        if (f.size != 4 && f.size != 2) continue;
        auto ignored = [&](int i) {
            const int v = i / 8, u = i % 8;
            if (f.size == 4) return v == 4 || u == 4;
            return v == 2 || v == 4 || v == 6 || u == 2 || u == 4 || u == 6;
        };
        int failures = 0;
        for (size_t n = 0; n < cases.size() && failures < 3; n++) {
            const Case &c = cases[n];
            Block b = c.block;
            Quant q = c.quant;
            for (int i = 0; i < 64; i++)
                if (ignored(i)) {
                    b.coef[i] = 0;
                }
            Output base(0);
            run_form(f, q, b, base);
            for (int i = 0; i < 64; i++)
                if (ignored(i)) {
                    b.coef[i] = static_cast<int16_t>(rng());
                    q.q[i] = static_cast<uint16_t>(rng());
                }
            Output changed(0);
            run_form(f, q, b, changed);
            for (int r = 0; r < int(f.size); r++)
                for (int x = 0; x < int(f.size); x++)
                    if (base.at(r, x) != changed.at(r, x)) {
                        ADD_FAILURE() << f.name << ": ignored coefficients changed sample " << r << "," << x << "\n"
                                      << dump(b, q) << "\n" << seed_note();
                        failures++;
                        r = x = 99;
                    }
        }
    }
}

// Reduced outputs agree within one with the means of the groups of the 8x8
// output where no sample of the group is clamped.
TEST(IdctForms, ReducedSizesAreGroupMeans) {
    std::mt19937_64 rng = make_rng(6);
    const std::vector<Case> cases = realistic_cases(rng, 20);
    for (const qel_form *form : all_forms()) {
        const qel_form &f = *form;
        if (f.size != 4 && f.size != 2) continue;
        const int g = 8 / f.size;
        int failures = 0, groups = 0;
        for (size_t n = 0; n < cases.size() && failures < 3; n++) {
            const Case &c = cases[n];
            Output full(0), red(0);
            qel_jpegdec_idct_islow_8x8(c.quant.q, c.block.coef, full.rows, 0);
            run_form(f, c.quant, c.block, red);
            for (int r = 0; r < int(f.size); r++)
                for (int x = 0; x < int(f.size); x++) {
                    int sum = 0;
                    bool clamped = false;
                    for (int j = 0; j < g; j++)
                        for (int i = 0; i < g; i++) {
                            const int v = full.at(r * g + j, x * g + i);
                            sum += v;
                            clamped |= v == 0 || v == 255;
                        }
                    if (clamped) continue;
                    groups++;
                    const double mean = double(sum) / (g * g);
                    if (std::fabs(red.at(r, x) - mean) > 1.0) {
                        ADD_FAILURE() << f.name << ": sample " << r << "," << x << " = " << int(red.at(r, x))
                                      << ", mean of the 8x8 group " << mean << " (kind " << c.kind << ")\n"
                                      << dump(c.block, c.quant) << "\n" << seed_note();
                        failures++;
                        r = x = 99;
                    }
                }
        }
        EXPECT_GT(groups, 1000) << f.name;
    }
}

} // namespace
