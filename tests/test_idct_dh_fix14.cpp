// Row-table transform (mode 0, in-place 16-bit samples) and 14-bit transform
// (mode 9 with its forced scalar and MMX variants): every vector form against
// its scalar form on blocks of real 8-bit pictures (double-precision forward
// DCT, quantized with realistic tables, dequantized as the entropy decoders
// do for these modes), extreme blocks, the accuracy of each form against a
// double-precision inverse DCT, and hand-computed cases.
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
#include "test_idct_blocks.h"

namespace {

using idcttest::clamp255;
using idcttest::cpu_flags;
using idcttest::forward_dct;
using idcttest::inverse_dct;
using idcttest::kPi;
using idcttest::Quant;

// ---------------------------------------------------------------------------
// Processor and seed

bool runs_here(uint32_t flags) { return (flags & cpu_flags()) == flags; }

const idcttest::Seed &seed() {
    static const idcttest::Seed s("dh/fix14 transforms");
    return s;
}
std::mt19937_64 make_rng(uint32_t salt) { return seed().rng(salt); }
std::string seed_note() { return seed().note(); }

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

// The largest coefficients 8-bit pictures give, with q = 1: full-swing
// patterns, and one coefficient of +-1024 at every position (no 8-bit block
// reaches more) on top of a DC of 0, 1024 or 2040.
std::vector<TestBlock> extreme_blocks() {
    Quant ones;
    for (auto &x : ones.q) x = 1;
    std::vector<TestBlock> v;
    const double levels[][2] = {{0, 255}, {255, 0}, {0, 0}, {255, 255}};
    for (const auto &l : levels) {
        for (int pattern = 0; pattern < 4; pattern++) {
            double s[64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    bool hi = false;
                    switch (pattern) {
                    case 0: hi = ((x + y) & 1) != 0; break;
                    case 1: hi = x == 3 && y == 4; break;
                    case 2: hi = (x & 1) != 0; break;
                    default: hi = x + y < 7; break;
                    }
                    s[8 * y + x] = l[hi ? 1 : 0];
                }
            v.push_back(block_from_samples(s, ones));
        }
    }
    for (int dc : {-1024, 0, 1016})
        for (int i = 1; i < 64; i++)
            for (int a : {-1024, -300, 300, 1024}) {
                int32_t c[64] = {};
                c[0] = dc;
                c[i] = a;
                v.push_back(dequantized(c, ones));
            }
    return v;
}

// Random 16-bit values over the whole range (far beyond what pictures give);
// half of the blocks have values in their first one to four rows only, where
// forms may take shorter paths.
std::vector<TestBlock> wild_blocks(uint32_t salt, int count) {
    std::mt19937_64 rng = make_rng(salt);
    std::vector<TestBlock> v(count);
    for (TestBlock &b : v) {
        const int bits = 1 + static_cast<int>(rng() % 16);
        const int density = static_cast<int>(rng() % 64);
        const int rows = (rng() & 1) ? 8 : 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < 64; i++) {
            const int32_t r = static_cast<int32_t>(rng() & 0xFFFF) - 32768;
            b.coef[i] = ((static_cast<int>(rng() % 64) <= density && i < 8 * rows) || i == 0)
                            ? static_cast<int16_t>(r >> (16 - bits))
                            : 0;
            b.f[i] = b.coef[i];
        }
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

struct DhForm {
    const char *name;
    uint32_t flags; // the features that select it
};
const DhForm kDhForms[] = {
    {"avx2", CPU_SSE2 | CPU_AVX2}, {"sse2", CPU_SSE2}, {"sse", CPU_SSE}, {"mmx", CPU_MMX}, {"c", 0}};

// Runs a mode-0 form on a copy of the block.
void run_dh(uint32_t flags, const int16_t in[64], int16_t out[64]) {
    alignas(16) int16_t blk[64];
    std::memcpy(blk, in, sizeof blk);
    qel_jpegdec_select_dh_default(flags)(blk);
    qel_jpegdec_empty_mmx_state(cpu_flags());
    std::memcpy(out, blk, sizeof blk);
}

TEST(RowTableTransform, SelectionOrder) {
    const qel_idct_inplace_kernel c = qel_jpegdec_select_dh_default(0);
    const qel_idct_inplace_kernel mmx = qel_jpegdec_select_dh_default(CPU_MMX);
    const qel_idct_inplace_kernel sse = qel_jpegdec_select_dh_default(CPU_MMX | CPU_SSE);
    const qel_idct_inplace_kernel sse2 = qel_jpegdec_select_dh_default(CPU_MMX | CPU_SSE | CPU_SSE2);
    EXPECT_NE(c, mmx);
    EXPECT_NE(mmx, sse);
    EXPECT_NE(sse, sse2);
    EXPECT_NE(c, sse2);
    EXPECT_EQ(sse, qel_jpegdec_select_dh_default(CPU_SSE));
    EXPECT_EQ(sse2, qel_jpegdec_select_dh_default(CPU_SSE2));
    EXPECT_EQ(c, qel_jpegdec_select_dh_default(CPU_AVX2));
    // AVX2 takes the SSE2 form's place.
    const qel_idct_inplace_kernel avx2 = qel_jpegdec_select_dh_default(CPU_SSE2 | CPU_AVX2);
    EXPECT_NE(avx2, sse2);
    EXPECT_NE(avx2, sse);
    EXPECT_NE(avx2, c);
    EXPECT_EQ(avx2, qel_jpegdec_select_dh_default(CPU_ALL));
    EXPECT_EQ(sse, qel_jpegdec_select_dh_default(CPU_SSE | CPU_AVX2));
}

// Every vector form gives exactly the scalar form's 16-bit samples on blocks
// of pictures, including the largest coefficients pictures give.
TEST(RowTableTransform, VectorFormsEqualScalarOnPictureBlocks) {
    std::vector<TestBlock> blocks = realistic_blocks(1, 150);
    const std::vector<TestBlock> extremes = extreme_blocks();
    blocks.insert(blocks.end(), extremes.begin(), extremes.end());
    for (const DhForm &form : kDhForms) {
        if (form.flags == 0 || !runs_here(form.flags)) continue;
        long compared = 0, differing = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            int16_t want[64], got[64];
            run_dh(0, blocks[i].coef, want);
            run_dh(form.flags, blocks[i].coef, got);
            compared++;
            if (std::memcmp(want, got, sizeof want) != 0) {
                if (differing++ < 3) {
                    for (int k = 0; k < 64; k++)
                        if (want[k] != got[k]) {
                            ADD_FAILURE() << form.name << " block " << i << " sample " << k << ": " << got[k]
                                          << " scalar " << want[k] << " " << seed_note();
                            break;
                        }
                }
            }
        }
        EXPECT_EQ(differing, 0) << form.name;
        std::printf("mode 0 %s: %ld blocks, %ld differ from the scalar form\n", form.name, compared, differing);
    }
}

// Far outside pictures the vector forms saturate where the scalar form
// wraps; all vector forms still agree with each other exactly, and with the
// scalar form wherever no 16-bit value overflowed (small inputs).
TEST(RowTableTransform, VectorFormsAgreeOnWildBlocks) {
    const std::vector<TestBlock> blocks = wild_blocks(2, 20000);
    std::vector<uint32_t> forms;
    for (const DhForm &form : kDhForms)
        if (form.flags != 0 && runs_here(form.flags)) forms.push_back(form.flags);
    if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
    long small = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        int16_t first[64];
        run_dh(forms[0], blocks[i].coef, first);
        for (size_t f = 1; f < forms.size(); f++) {
            int16_t got[64];
            run_dh(forms[f], blocks[i].coef, got);
            ASSERT_EQ(0, std::memcmp(first, got, sizeof got)) << "block " << i << " " << seed_note();
        }
        // Inputs within +-48 keep every intermediate within 16 bits: row
        // values stay below 83 x 48 + 32, column sums below 7.5 times that.
        bool within = true;
        for (int k = 0; k < 64; k++) within &= std::abs(blocks[i].coef[k]) <= 48;
        if (!within) continue;
        // The one row the scalar form leaves alone, row 0 = (-4, 0, ...),
        // differs from the vector forms' zeros.
        bool untouched = blocks[i].coef[0] == -4;
        for (int k = 1; k < 8; k++) untouched &= blocks[i].coef[k] == 0;
        if (untouched) continue;
        small++;
        int16_t want[64];
        run_dh(0, blocks[i].coef, want);
        for (int k = 0; k < 64; k++) ASSERT_EQ(want[k], first[k]) << "block " << i << " " << seed_note();
    }
    EXPECT_GT(small, 100);
}

// Against the exact inverse DCT of the dequantized coefficients (after the
// clamping placement).
TEST(RowTableTransform, AccuracyAgainstDoubleReference) {
    const std::vector<TestBlock> blocks = realistic_blocks(3, 150);
    for (const DhForm &form : kDhForms) {
        if (!runs_here(form.flags)) continue;
        Accuracy acc;
        for (const TestBlock &b : blocks) {
            double ref[64];
            inverse_dct(b.f, ref);
            int16_t got[64];
            run_dh(form.flags, b.coef, got);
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
    for (const DhForm &form : kDhForms) {
        if (!runs_here(form.flags)) continue;
        for (const Case &c : cases) {
            int16_t in[64] = {}, out[64];
            in[0] = c.x0;
            run_dh(form.flags, in, out);
            bool col0_differs = false;
            for (int v : c.scalar_col0) col0_differs |= v != 0;
            for (int k = 0; k < 64; k++) {
                const int *want = form.flags ? c.vector : (k % 8 == 0 && col0_differs ? c.scalar_col0 : c.scalar);
                ASSERT_EQ(out[k], want[k / 8]) << form.name << " x0 " << c.x0 << " sample " << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Mode 9

// Storage position of natural index i in the vector layout.
const uint8_t kVectorLayout[64] = {0,  8,  4,  9,  1,  12, 5,  13, 16, 24, 20, 25, 17, 28, 21, 29,
                                   32, 40, 36, 41, 33, 44, 37, 45, 18, 26, 22, 27, 19, 30, 23, 31,
                                   2,  10, 6,  11, 3,  14, 7,  15, 48, 56, 52, 57, 49, 60, 53, 61,
                                   34, 42, 38, 43, 35, 46, 39, 47, 50, 58, 54, 59, 51, 62, 55, 63};

// The layout the entropy decoders store in for these features and variant.
bool vector_layout(uint32_t flags, uint32_t variant) { return (flags & (CPU_MMX | CPU_SSE2)) && variant != 1; }

// Runs the selected mode-9 form on a natural-order block laid out for it;
// the output goes to an 8 x 8 sample buffer through 8 row pointers.
void run_fix14(uint32_t flags, uint32_t variant, const int16_t natural[64], uint8_t out[64]) {
    alignas(16) int16_t blk[64];
    for (int i = 0; i < 64; i++) blk[vector_layout(flags, variant) ? kVectorLayout[i] : i] = natural[i];
    alignas(16) uint16_t quant[64];
    for (auto &q : quant) q = 1;
    uint8_t *rows[8];
    for (int r = 0; r < 8; r++) rows[r] = out + 8 * r;
    qel_jpegdec_select_fix14(flags, variant)(quant, blk, rows, 0, nullptr);
    qel_jpegdec_empty_mmx_state(cpu_flags());
}

struct Fix14Combo {
    uint32_t flags, variant;
};

// Feature sets and variants this processor can run.
std::vector<Fix14Combo> fix14_combos() {
    std::vector<Fix14Combo> v;
    for (uint32_t flags : {0u, 0u + CPU_MMX, 0u + CPU_SSE2, 0u + (CPU_MMX | CPU_SSE2),
                           0u + (CPU_MMX | CPU_SSE | CPU_SSE2), 0u + (CPU_SSE2 | CPU_AVX2), cpu_flags()})
        if (runs_here(flags))
            for (uint32_t variant : {0u, 1u, 2u}) v.push_back({flags, variant});
    return v;
}

std::string combo_name(const Fix14Combo &c) {
    char name[40];
    std::snprintf(name, sizeof name, "flags 0x%x variant %u", c.flags, c.variant);
    return name;
}

TEST(Fix14Transform, LayoutIsAPermutation) {
    bool seen[64] = {};
    for (uint8_t p : kVectorLayout) {
        ASSERT_LT(p, 64);
        EXPECT_FALSE(seen[p]);
        seen[p] = true;
    }
}

TEST(Fix14Transform, SelectionOrder) {
    const qel_idct_kernel c = qel_jpegdec_select_fix14(0, 0);
    const qel_idct_kernel mmx = qel_jpegdec_select_fix14(CPU_MMX, 0);
    const qel_idct_kernel sse2 = qel_jpegdec_select_fix14(CPU_SSE2, 0);
    EXPECT_NE(c, mmx);
    EXPECT_NE(c, sse2);
    EXPECT_NE(mmx, sse2);
    EXPECT_EQ(sse2, qel_jpegdec_select_fix14(CPU_MMX | CPU_SSE | CPU_SSE2, 0));
    EXPECT_EQ(c, qel_jpegdec_select_fix14(CPU_SSE | CPU_AVX2, 0));
    // AVX2 takes the SSE2 form's place, never that of a forced form.
    const qel_idct_kernel avx2 = qel_jpegdec_select_fix14(CPU_SSE2 | CPU_AVX2, 0);
    EXPECT_NE(avx2, sse2);
    EXPECT_NE(avx2, mmx);
    EXPECT_NE(avx2, c);
    EXPECT_EQ(avx2, qel_jpegdec_select_fix14(CPU_ALL, 0));
    EXPECT_EQ(mmx, qel_jpegdec_select_fix14(CPU_MMX | CPU_AVX2, 0));
    // Variant 2 (forced MMX form) needs MMX; otherwise the usual order.
    EXPECT_EQ(mmx, qel_jpegdec_select_fix14(CPU_ALL, 2));
    EXPECT_EQ(sse2, qel_jpegdec_select_fix14(CPU_SSE2, 2));
    EXPECT_EQ(c, qel_jpegdec_select_fix14(0, 2));
    // Variant 1 (forced scalar form) whatever the processor has.
    for (uint32_t flags : {0u, 0u + CPU_MMX, 0u + CPU_SSE2, 0u + CPU_ALL})
        EXPECT_EQ(c, qel_jpegdec_select_fix14(flags, 1));
}

// Whether the vector forms must match the scalar form exactly: they apply
// the general row formula to rows holding only x0, where the scalar form
// takes 8 x0; the two agree for x0 in -1023..1024.
bool vector_exact(const int16_t natural[64]) {
    for (int r = 0; r < 8; r++) {
        bool ac = false;
        for (int k = 1; k < 8; k++) ac |= natural[8 * r + k] != 0;
        const int x0 = natural[8 * r];
        if (!ac && (x0 < -1023 || x0 > 1024)) return false;
    }
    return true;
}

// Every combination of features and variant, with the input laid out as the
// entropy decoders would for it, against the scalar form on natural order:
// exact where the forms must agree bit for bit, else within one.
TEST(Fix14Transform, AllCombinationsAgreeOnPictureBlocks) {
    std::vector<TestBlock> blocks = realistic_blocks(4, 150);
    const std::vector<TestBlock> extremes = extreme_blocks();
    blocks.insert(blocks.end(), extremes.begin(), extremes.end());
    for (const Fix14Combo &combo : fix14_combos()) {
        long inexact_blocks = 0, off_by_one = 0, compared = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            uint8_t want[64], got[64];
            run_fix14(0, 0, blocks[i].coef, want);
            run_fix14(combo.flags, combo.variant, blocks[i].coef, got);
            compared++;
            const bool exact = vector_exact(blocks[i].coef);
            if (!exact) inexact_blocks++;
            for (int k = 0; k < 64; k++) {
                const int d = std::abs(got[k] - want[k]);
                if (d == 0) continue;
                off_by_one++;
                if (exact || d > 1) {
                    ADD_FAILURE() << combo_name(combo) << " block " << i << " sample " << k << ": " << int(got[k])
                                  << " scalar " << int(want[k]) << " " << seed_note();
                    break;
                }
            }
        }
        std::printf("mode 9 %s: %ld blocks (%ld with a row of only x0 beyond 1024), %ld samples off by one\n",
                    combo_name(combo).c_str(), compared, inexact_blocks, off_by_one);
        if (HasFailure()) return;
    }
}

// The vector forms are the same computation on the same layout: identical
// samples even far outside pictures (the MMX form is the reference; the
// SSE2 form, the AVX2 form that replaces it, and variant 2 with every
// feature, which forces the MMX form, must all give its samples).
TEST(Fix14Transform, VectorFormsIdenticalOnWildBlocks) {
    if (!runs_here(CPU_MMX)) GTEST_SKIP() << "needs MMX";
    const std::vector<TestBlock> blocks = wild_blocks(5, 20000);
    const Fix14Combo others[] = {{CPU_MMX | CPU_SSE2, 0}, {CPU_MMX | CPU_SSE2 | CPU_AVX2, 0}, {CPU_ALL, 2}};
    long small = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        uint8_t mmx[64];
        run_fix14(CPU_MMX, 0, blocks[i].coef, mmx);
        for (const Fix14Combo &combo : others) {
            if (!runs_here(combo.flags)) continue;
            uint8_t got[64];
            run_fix14(combo.flags, combo.variant, blocks[i].coef, got);
            ASSERT_EQ(0, std::memcmp(mmx, got, 64)) << combo_name(combo) << " block " << i << " " << seed_note();
        }
        // Inputs within +-256 overflow nothing (work values below
        // 60 x 256 + 33, column sums below 2^31): within one of the scalar form.
        bool within = true;
        for (int k = 0; k < 64; k++) within &= std::abs(blocks[i].coef[k]) <= 256;
        if (!within) continue;
        small++;
        uint8_t want[64];
        run_fix14(0, 0, blocks[i].coef, want);
        for (int k = 0; k < 64; k++)
            ASSERT_LE(std::abs(want[k] - mmx[k]), vector_exact(blocks[i].coef) ? 0 : 1)
                << "block " << i << " sample " << k << " " << seed_note();
    }
    EXPECT_GT(small, 100);
}

TEST(Fix14Transform, AccuracyAgainstDoubleReference) {
    const std::vector<TestBlock> blocks = realistic_blocks(6, 150);
    for (uint32_t flags : {0u, 0u + CPU_MMX, 0u + CPU_SSE2, 0u + (CPU_SSE2 | CPU_AVX2)}) {
        if (!runs_here(flags)) continue;
        Accuracy acc;
        for (const TestBlock &b : blocks) {
            double ref[64];
            inverse_dct(b.f, ref);
            uint8_t got[64];
            run_fix14(flags, 0, b.coef, got);
            for (int k = 0; k < 64; k++) acc.add(got[k], ref[k]);
        }
        std::printf("mode 9 flags 0x%x vs double IDCT: %zu blocks, max |diff| %d, PSNR %.2f dB\n", flags,
                    blocks.size(), acc.max_diff, acc.psnr());
        EXPECT_LE(acc.max_diff, 1) << flags;
        EXPECT_GT(acc.psnr(), 50.0) << flags;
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
    for (const Fix14Combo &combo : fix14_combos()) {
        const bool vec = vector_layout(combo.flags, combo.variant);
        for (const Case &c : cases) {
            int16_t in[64] = {};
            in[0] = c.row0;
            in[8] = c.row1;
            uint8_t out[64];
            run_fix14(combo.flags, combo.variant, in, out);
            const int *want = vec ? c.vector : c.scalar;
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(out[k], want[k / 8]) << combo_name(combo) << " " << c.what << " sample " << k;
        }
    }
}

// Every form writes row r at rows[r] + col and nothing else, so that blocks
// can go straight into a plane with any stride.
TEST(Fix14Transform, WritesThroughRowPointers) {
    const std::vector<TestBlock> blocks = realistic_blocks(7, 2);
    const int stride = 37, col = 5;
    for (const Fix14Combo &combo : fix14_combos()) {
        for (size_t i = 0; i < blocks.size(); i += 7) {
            uint8_t want[64];
            run_fix14(0, 0, blocks[i].coef, want);
            std::vector<uint8_t> plane(stride * 10, 0xA5);
            uint8_t *rows[8];
            for (int r = 0; r < 8; r++) rows[r] = plane.data() + stride * (r + 1);
            alignas(16) int16_t blk[64];
            for (int k = 0; k < 64; k++)
                blk[vector_layout(combo.flags, combo.variant) ? kVectorLayout[k] : k] = blocks[i].coef[k];
            alignas(16) uint16_t quant[64];
            for (auto &q : quant) q = 1;
            qel_jpegdec_select_fix14(combo.flags, combo.variant)(quant, blk, rows, col, nullptr);
            qel_jpegdec_empty_mmx_state(cpu_flags());
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < stride; x++) {
                    const bool inside = y >= 1 && y <= 8 && x >= col && x < col + 8;
                    const int v = plane[stride * y + x];
                    if (!inside) {
                        ASSERT_EQ(v, 0xA5) << combo_name(combo) << " wrote outside at " << y << "," << x;
                    } else {
                        ASSERT_LE(std::abs(v - want[8 * (y - 1) + x - col]), 1) << combo_name(combo);
                    }
                }
        }
    }
}

} // namespace
