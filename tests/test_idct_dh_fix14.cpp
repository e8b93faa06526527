// Row-table transform (mode 0, in-place 16-bit samples) and 14-bit transform
// (mode 9): the accuracy of every form of the registry this processor runs
// against a double-precision inverse DCT on blocks of real 8-bit pictures
// (double-precision forward DCT, quantized with realistic tables,
// dequantized as the entropy decoders do for these modes), and hand-computed
// cases (test_forms.cpp compares the vector forms with the scalar ones).
//
// The random seed is printed; set QEL_TEST_SEED to repeat a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "idct/idct.h"
#include "place.h"
#include "test_idct_blocks.h"

namespace {

using idcttest::clamp255;
using idcttest::cpu_flags;
using idcttest::forward_dct;
using idcttest::inverse_dct;
using idcttest::kPi;
using idcttest::kVectorLayout;
using idcttest::Quant;
using idcttest::runnable_forms;

// ---------------------------------------------------------------------------
// Seed

const idcttest::Seed &seed() {
    static const idcttest::Seed s("dh/fix14 transforms");
    return s;
}
std::mt19937_64 make_rng(uint32_t salt) { return seed().rng(salt); }

// ---------------------------------------------------------------------------
// Pictures, quantization and dequantization

enum { kNoise, kLowNoise, kGradient, kEdge, kFlat, kSmooth, kChecker, kStripes, kKindCount };

// Noise, gradient, edge and flat blocks as the other transform tests draw
// them; low noise, smooth, checker and stripes of their own.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    auto uni = [&](double a, double b) { return a + (b - a) * u01(rng); };
    auto byte = [&] { return std::floor(uni(0, 256)); };
    switch (kind) {
    case kNoise: idcttest::make_samples(rng, idcttest::kNoise, s); break;
    case kGradient: idcttest::make_samples(rng, idcttest::kGradient, s); break;
    case kEdge: idcttest::make_samples(rng, idcttest::kEdge, s); break;
    case kFlat: idcttest::make_samples(rng, idcttest::kFlat, s); break;
    case kLowNoise: {
        const double m = uni(4, 252), a = uni(1, 10);
        for (int i = 0; i < 64; i++) s[i] = std::round(clamp255(m + uni(-a, a)));
        break;
    }
    case kSmooth: {
        const double m = uni(30, 225), ax = uni(-60, 60), ay = uni(-60, 60), fx = uni(0.2, 1.2),
                     fy = uni(0.2, 1.2), ph = uni(0, 2 * kPi);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                s[8 * y + x] = std::round(clamp255(m + ax * std::sin(fx * x + ph) + ay * std::cos(fy * y + ph)));
        break;
    }
    case kChecker: {
        const double lo = byte(), hi = byte();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = ((x + y) & 1) ? hi : lo;
        break;
    }
    default: { // stripes of one direction
        const double lo = byte(), hi = byte();
        const bool vertical = u01(rng) < 0.5;
        const int w = 1 + static_cast<int>(uni(0, 3));
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) s[8 * y + x] = (((vertical ? x : y) / w) & 1) ? hi : lo;
        break;
    }
    }
}

std::vector<Quant> realistic_tables() { return idcttest::example_tables({30, 75, 95, 100}); }

// A block as both modes receive it: natural order, AC multiplied by q, DC
// q0 x DC + 1024 (the predictor of both modes starts at 1024 for 8-bit
// samples). `f` holds the dequantized coefficients without the bias, for the
// reference transform.
struct TestBlock {
    int16_t coef[64];
    double f[64];
};

TestBlock dequantized(const int32_t quantized[64], const Quant &q) {
    TestBlock b;
    for (int i = 0; i < 64; i++) {
        const int32_t v = quantized[i] * q.q[i];
        b.coef[i] = static_cast<int16_t>(i == 0 ? v + 1024 : v);
        b.f[i] = v;
    }
    return b;
}

TestBlock block_from_samples(const double s[64], const Quant &q) {
    double f[64];
    forward_dct(s, f);
    int32_t c[64];
    for (int i = 0; i < 64; i++) c[i] = static_cast<int32_t>(std::lround(f[i] / q.q[i]));
    return dequantized(c, q);
}

// Blocks of every picture kind and table.
std::vector<TestBlock> realistic_blocks(uint32_t salt, int per_kind_and_table) {
    std::mt19937_64 rng = make_rng(salt);
    std::vector<TestBlock> v;
    for (const Quant &q : realistic_tables())
        for (int kind = 0; kind < kKindCount; kind++)
            for (int n = 0; n < per_kind_and_table; n++) {
                double s[64];
                make_samples(rng, kind, s);
                v.push_back(block_from_samples(s, q));
            }
    return v;
}

struct Accuracy {
    int max_diff = 0;
    double sq = 0;
    long n = 0;
    void add(int got, double want) {
        const int ref = static_cast<int>(std::lround(clamp255(want)));
        const int d = std::abs(got - ref);
        max_diff = std::max(max_diff, d);
        sq += static_cast<double>(d) * d;
        n++;
    }
    double psnr() const { return sq == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sq); }
};

uint8_t clamp_sample(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---------------------------------------------------------------------------
// Mode 0

// Runs a mode-0 form on a copy of the block.
void run_dh(const qel_form &f, const int16_t in[64], int16_t out[64]) {
    alignas(16) int16_t blk[64];
    std::memcpy(blk, in, sizeof blk);
    f.fn.inplace(blk);
    qel_jpegdec_empty_mmx_state(cpu_flags());
    std::memcpy(out, blk, sizeof blk);
}

// Against the exact inverse DCT of the dequantized coefficients (after the
// clamping placement).
TEST(RowTableTransform, AccuracyAgainstDoubleReference) {
    const std::vector<TestBlock> blocks = realistic_blocks(3, 150);
    for (const qel_form *f : runnable_forms(0)) {
        const qel_form &form = *f;
        Accuracy acc;
        for (const TestBlock &b : blocks) {
            double ref[64];
            inverse_dct(b.f, ref);
            int16_t got[64];
            run_dh(form, b.coef, got);
            for (int k = 0; k < 64; k++) acc.add(clamp_sample(got[k]), ref[k]);
        }
        std::printf("mode 0 %s vs double IDCT: %zu blocks, max |diff| %d, PSNR %.2f dB\n", form.name,
                    blocks.size(), acc.max_diff, acc.psnr());
        EXPECT_LE(acc.max_diff, 2) << form.name;
        EXPECT_GT(acc.psnr(), 48.0) << form.name;
    }
}

// Hand-computed blocks of only a DC value x0: rows 1 and 2 become 1 (their
// rounders), row 0 8 x0 + 32, so the column samples are (8 x0 + 34) >> 6,
// (8 x0 + 32) >> 6 and (8 x0 + 31) >> 6.
TEST(RowTableTransform, DcOnlyBlocks) {
    struct Case {
        int16_t x0;
        int scalar[8];      // rows 0..7, every column alike
        int vector[8];
        int scalar_col0[8]; // column 0 of the scalar form where it differs (else all 0)
    };
    const Case cases[] = {
        {1024, {128, 128, 128, 128, 128, 128, 128, 128}, {128, 128, 128, 128, 128, 128, 128, 128}, {}},
        // Not flat: 8256 + 2 and 8256 reach 129, 8256 - 1 stays at 128.
        {1028, {129, 129, 129, 128, 128, 129, 129, 129}, {129, 129, 129, 128, 128, 129, 129, 129}, {}},
        {-24, {-3, -3, -3, -3, -3, -3, -3, -3}, {-3, -3, -3, -3, -3, -3, -3, -3}, {}},
        {2400, {300, 300, 300, 300, 300, 300, 300, 300}, {300, 300, 300, 300, 300, 300, 300, 300}, {}},
        // The row the scalar form leaves untouched: row 0 stays (-4, 0, ...),
        // so column 0 gives -1 throughout; the vector forms make the row 0.
        // All clamp to 0.
        {-4, {0, 0, 0, -1, -1, 0, 0, 0}, {0, 0, 0, -1, -1, 0, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        // 8 x0 + 32 = 40032: the scalar form keeps its low 16 bits (-25504),
        // the vector forms saturate to 32767.
        {5000, {-399, -399, -399, -399, -399, -399, -399, -399}, {511, 511, 511, 511, 511, 511, 511, 511}, {}},
    };
    for (const qel_form *f : runnable_forms(0)) {
        const qel_form &form = *f;
        for (const Case &c : cases) {
            int16_t in[64] = {}, out[64];
            in[0] = c.x0;
            run_dh(form, in, out);
            bool col0_differs = false;
            for (int v : c.scalar_col0) col0_differs |= v != 0;
            for (int k = 0; k < 64; k++) {
                const int *want = form.is_vector() ? c.vector : (k % 8 == 0 && col0_differs ? c.scalar_col0 : c.scalar);
                ASSERT_EQ(out[k], want[k / 8]) << form.name << " x0 " << c.x0 << " sample " << k;
            }
        }
    }
}

// The placement's fill of DC-only blocks gives the bytes of every form and
// the clamping copy wherever it takes the block: tried at every DC value,
// and it must take the whole range it claims.
TEST(RowTableTransform, DcOnlyFillMatchesEveryForm) {
    for (const qel_form *f : runnable_forms(0)) {
        int taken = 0;
        for (int32_t x0 = -32768; x0 <= 32767; ++x0) {
            int16_t in[64] = {}, out[64];
            in[0] = int16_t(x0);
            uint8_t filled[64], want[64];
            if (!qel_place_dh_dc_only(in, filled, 8)) continue;
            ++taken;
            run_dh(*f, in, out);
            uint8_t *rows[8];
            for (int r = 0; r < 8; r++) rows[r] = want + 8 * r;
            qel_jpegdec_clamp_coef_block(out, rows);
            ASSERT_EQ(0, std::memcmp(filled, want, sizeof want)) << f->name << " x0 " << x0;
        }
        EXPECT_EQ(taken, 4091 + 4096 + 1) << f->name;
    }
}

// ---------------------------------------------------------------------------
// Mode 9

// Runs a mode-9 form on a natural-order block laid out for it; the output
// goes to an 8 x 8 sample buffer through 8 row pointers.
void run_fix14(const qel_form &f, const int16_t natural[64], uint8_t out[64]) {
    const bool vector = (f.traits & QEL_FORM_VECTOR_LAYOUT) != 0;
    alignas(16) int16_t blk[64];
    for (int i = 0; i < 64; i++) blk[vector ? kVectorLayout[i] : i] = natural[i];
    alignas(16) uint16_t quant[64];
    for (auto &q : quant) q = 1;
    uint8_t *rows[8];
    for (int r = 0; r < 8; r++) rows[r] = out + 8 * r;
    f.fn.kernel(quant, blk, rows, 0, nullptr);
    qel_jpegdec_empty_mmx_state(cpu_flags());
}

TEST(Fix14Transform, LayoutIsAPermutation) {
    bool seen[64] = {};
    for (uint8_t p : kVectorLayout) {
        ASSERT_LT(p, 64);
        EXPECT_FALSE(seen[p]);
        seen[p] = true;
    }
}

TEST(Fix14Transform, AccuracyAgainstDoubleReference) {
    const std::vector<TestBlock> blocks = realistic_blocks(6, 150);
    for (const qel_form *f : runnable_forms(9)) {
        Accuracy acc;
        for (const TestBlock &b : blocks) {
            double ref[64];
            inverse_dct(b.f, ref);
            uint8_t got[64];
            run_fix14(*f, b.coef, got);
            for (int k = 0; k < 64; k++) acc.add(got[k], ref[k]);
        }
        std::printf("mode 9 %s vs double IDCT: %zu blocks, max |diff| %d, PSNR %.2f dB\n", f->name,
                    blocks.size(), acc.max_diff, acc.psnr());
        EXPECT_LE(acc.max_diff, 1) << f->name;
        EXPECT_GT(acc.psnr(), 50.0) << f->name;
    }
}

// Hand-computed blocks (natural order; every row holds only x0, so every
// column is alike).
TEST(Fix14Transform, HandComputedBlocks) {
    struct Case {
        const char *what;
        int16_t row0, row1; // x0 of rows 0 and 1
        int scalar[8];      // samples of rows 0..7
        int vector[8];
    };
    const Case cases[] = {
        {"DC 1024", 1024, 0, {128, 128, 128, 128, 128, 128, 128, 128}, {128, 128, 128, 128, 128, 128, 128, 128}},
        {"DC 0", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"DC 2040", 2040, 0, {255, 255, 255, 255, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}},
        // Row 0 x0 = 1025: the scalar form's 8 x0 = 8200 against the general
        // row formula's 8199; row 2's sample crosses 124.
        {"x0 beyond 1024", 1025, -47, {120, 121, 124, 126, 130, 133, 135, 136},
         {120, 121, 123, 126, 130, 133, 135, 136}},
        // 8 x0 = 40000 keeps its low 16 bits (-25536) in the scalar form; the
        // vector forms saturate the work value to 32767.
        {"DC 5000 wraps", 5000, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const qel_form *f : runnable_forms(9)) {
        const bool vec = (f->traits & QEL_FORM_VECTOR_LAYOUT) != 0;
        for (const Case &c : cases) {
            int16_t in[64] = {};
            in[0] = c.row0;
            in[8] = c.row1;
            uint8_t out[64];
            run_fix14(*f, in, out);
            const int *want = vec ? c.vector : c.scalar;
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(out[k], want[k / 8]) << f->name << " " << c.what << " sample " << k;
        }
    }
}

} // namespace
