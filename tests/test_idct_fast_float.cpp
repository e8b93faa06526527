// Fast integer, floating-point, sparse-case and rounding transforms (modes 2,
// 3, 6, 7, 8, 12, 13, 14) and the range-limit tables: every form of the
// registry this processor runs against a double-precision inverse DCT, on
// extreme blocks, and with the exact values each mode gives for DC-only
// blocks and its other pinned cases (test_forms.cpp compares the vector
// forms with the scalar ones). Blocks come from a double-precision forward DCT of 8-bit
// sample blocks quantized with realistic tables.
//
// The random seed is printed; set QEL_TEST_SEED to repeat a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "idct/idct.h"
#include "test_idct_blocks.h"

namespace {

using namespace idcttest;

// ---------------------------------------------------------------------------
// Seed

const idcttest::Seed &seed() {
    static const idcttest::Seed s("fast/float idct");
    return s;
}
std::mt19937_64 make_rng(uint32_t salt) { return seed().rng(salt); }
std::string seed_note() { return seed().note(); }

const qel_range_tables &tables() {
    static const qel_range_tables t = [] {
        qel_range_tables r;
        std::memset(&r, 0xA5, sizeof r);
        qel_jpegdec_build_range_tables(&r);
        return r;
    }();
    return t;
}

// ---------------------------------------------------------------------------
// Modes and their inputs

// What a transform receives: the block (natural order, or the even/odd
// column layout for mode 7) and its quantization input.
struct Input {
    alignas(32) int16_t coef[64];
    alignas(32) uint8_t quant[256];
};

enum Arith { kQuantized, kDequantized };

struct Mode {
    int mode;
    Arith arith;
};

// Position of natural element i in the even/odd column layout of mode 7.
int sparse_pos(int i) {
    const int c = i & 7;
    return (i & ~7) | ((c >> 1) & 3) | ((c & 1) << 2);
}

// The input of a mode for a quantized block in natural order. Modes 7 and 8
// get what the entropy decoders store: 16-bit products, the DC saturated
// and biased by 1024 (4 << 8).
Input make_input(int mode, const int16_t *coef, const Quant &q) {
    Input in;
    if (mode != 7 && mode != 8) {
        std::memcpy(in.coef, coef, sizeof in.coef);
        dct_table_multipliers(mode, q, in.quant);
        return in;
    }
    int16_t d[64];
    for (int i = 1; i < 64; i++) d[i] = static_cast<int16_t>(static_cast<uint16_t>(coef[i] * q.q[i]));
    int32_t dc = 1024 + int32_t(coef[0]) * q.q[0];
    d[0] = static_cast<int16_t>(dc < -32768 ? -32768 : (dc > 32767 ? 32767 : dc));
    uint16_t qs[64];
    for (int i = 0; i < 64; i++) {
        const int p = mode == 7 ? sparse_pos(i) : i;
        in.coef[p] = d[i];
        qs[p] = q.q[i];
    }
    std::memset(in.quant, 0, sizeof in.quant);
    std::memcpy(in.quant, qs, sizeof qs);
    return in;
}

// Every form of these modes that this machine runs.
std::vector<const qel_form *> forms() {
    std::vector<const qel_form *> v;
    for (int mode : {2, 12, 3, 6, 13, 14, 7, 8})
        for (const qel_form *f : runnable_forms(mode)) v.push_back(f);
    return v;
}

// ---------------------------------------------------------------------------
// Output rows: eight separate rows with guard bytes, in reverse memory order
// so that no form can rely on rows being contiguous.

struct Output {
    static const int kPad = 24;
    static const int kWidth = 8 + 2 * kPad;
    alignas(32) uint8_t buf[8][kWidth];
    uint8_t *rows[8];
    int col;
    uint8_t fill;

    Output(int c, uint8_t f) : col(c), fill(f) {
        std::memset(buf, f, sizeof buf);
        for (int r = 0; r < 8; r++) rows[r] = &buf[7 - r][kPad];
    }
    uint8_t at(int r, int c) const { return rows[r][col + c]; }
    int written_outside() const {
        int bad = 0;
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < kWidth; i++) {
                const bool inside = i >= kPad + col && i < kPad + col + 8;
                if (!inside && buf[r][i] != fill) bad++;
            }
        return bad;
    }
};

struct Samples {
    uint8_t s[64];
};

std::string dump(const int16_t *coef) {
    std::string s = "coefficients:";
    for (int i = 0; i < 64; i++) {
        if (i % 8 == 0) s += "\n ";
        s += " " + std::to_string(coef[i]);
    }
    return s;
}

// Runs a form on a copy of its input and checks what every form must do:
// write all of the 8x8 square at the column and nothing else, and, for the
// modes that take quantized blocks, leave block and multipliers unchanged.
Samples run(const qel_form &f, const Input &in, int col) {
    Samples res[2];
    const uint8_t fills[2] = {0x5A, 0xC3};
    for (int t = 0; t < 2; t++) {
        Input work = in;
        Output out(col, fills[t]);
        f.fn.kernel(work.quant, work.coef, out.rows, out.col, &tables());
        EXPECT_EQ(out.written_outside(), 0) << f.name << ": wrote outside the 8x8 square (col " << col << ")";
        if (!(f.traits & QEL_FORM_SCRATCH)) {
            EXPECT_EQ(std::memcmp(&work, &in, sizeof in), 0) << f.name << ": changed its input";
        }
        for (int i = 0; i < 64; i++) res[t].s[i] = out.at(i >> 3, i & 7);
    }
    EXPECT_EQ(std::memcmp(res[0].s, res[1].s, 64), 0) << f.name << ": left samples unwritten or is not deterministic";
    return res[0];
}

// ---------------------------------------------------------------------------
// Realistic blocks

std::vector<Quant> realistic_tables() { return example_tables({25, 50, 75, 90, 100}); }

enum { kStripes = kCommonKinds, kKindCount };

// The common kinds, and stripes: whole rows or columns of zero coefficients.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]) {
    if (kind == kStripes) stripes(rng, true, s);
    else idcttest::make_samples(rng, kind, s);
}

struct Case {
    int16_t coef[64]; // quantized, natural order
    Quant quant;
    int kind;
};

// Every sample kind against every table, `per` blocks of each.
const std::vector<Case> &realistic_cases() {
    static const std::vector<Case> cases = [] {
        std::mt19937_64 rng = make_rng(1);
        std::vector<Case> v;
        const int per = 80;
        for (int kind = 0; kind < kKindCount; kind++)
            for (const Quant &q : realistic_tables())
                for (int i = 0; i < per; i++) {
                    double s[64], f[64];
                    make_samples(rng, kind, s);
                    forward_dct(s, f);
                    Case c;
                    std::memcpy(c.coef, quantize(f, q).coef, sizeof c.coef);
                    c.quant = q;
                    c.kind = kind;
                    v.push_back(c);
                }
        return v;
    }();
    return cases;
}

// Samples of the exact inverse DCT of the dequantized block, rounded and
// clamped.
Samples reference(const Case &c) {
    double f[64], s[64];
    for (int i = 0; i < 64; i++) f[i] = double(c.coef[i]) * c.quant.q[i];
    inverse_dct(f, s);
    Samples r;
    for (int i = 0; i < 64; i++) r.s[i] = static_cast<uint8_t>(std::lround(clamp255(s[i])));
    return r;
}

// ---------------------------------------------------------------------------
// Tests

TEST(IdctFastFloat, RangeTablesLayout) {
    const qel_range_tables &t = tables();
    for (int i = 0; i < 1408; i++) {
        int centred;
        if (i < 256) centred = 0;
        else if (i < 512) centred = i - 256;
        else if (i < 896) centred = 255;
        else if (i < 1280) centred = 0;
        else centred = i - 1280;
        ASSERT_EQ(t.centred[i], centred) << "centred byte " << i;
        int offset = i < 512 ? 0 : (i < 768 ? i - 512 : 255);
        if (i >= 1280) offset = 0; // unused, but defined
        ASSERT_EQ(t.offset[i], offset) << "offset byte " << i;
    }
}

// Extreme blocks: every form writes the whole square and nothing else, is
// deterministic and (under the sanitizers) free of undefined behaviour;
// results of blocks that saturate agree across forms.
TEST(IdctFastFloat, ExtremeBlocks) {
    std::mt19937_64 rng = make_rng(3);
    std::vector<std::vector<int16_t>> blocks;
    for (int16_t v : {int16_t(32767), int16_t(-32767), int16_t(-32768)}) blocks.push_back(std::vector<int16_t>(64, v));
    for (int n = 0; n < 200; n++) {
        std::vector<int16_t> b(64);
        for (auto &x : b) {
            const int r = static_cast<int>(rng() % 4);
            x = r == 0 ? 32767 : r == 1 ? -32768 : static_cast<int16_t>(rng());
        }
        blocks.push_back(b);
    }
    for (int16_t dc : {int16_t(32767), int16_t(-32768), int16_t(20000), int16_t(-20000)}) {
        std::vector<int16_t> b(64, 0);
        b[0] = dc;
        blocks.push_back(b);
        b[9] = 1; // and one small AC term
        blocks.push_back(b);
    }
    Quant q_max, q_one;
    for (int i = 0; i < 64; i++) {
        q_max.q[i] = 65535;
        q_one.q[i] = 1;
    }
    const Quant quants[] = {q_max, q_one, scaled_table(kStdLuma, 50)};
    int runs = 0;
    for (const qel_form *form : forms()) {
        const qel_form &f = *form;
        for (const auto &b : blocks)
            for (const Quant &q : quants) {
                run(f, make_input(f.mode, b.data(), q), static_cast<int>(rng() % 9));
                runs++;
            }
    }
    EXPECT_GT(runs, 0);

    // A huge DC alone saturates in every float form of mode 3.
    for (const qel_form *form : runnable_forms(3)) {
        const qel_form &f = *form;
        for (int16_t dc : {int16_t(32767), int16_t(-32768)})
            for (const Quant &q : quants) {
                int16_t b[64] = {dc};
                const Samples s = run(f, make_input(3, b, q), 0);
                for (int i = 0; i < 64; i++)
                    ASSERT_EQ(s.s[i], dc > 0 ? 255 : 0) << f.name << " DC " << dc << " x " << q.q[0];
            }
    }
}

// Every form against the double-precision inverse DCT of the dequantized
// block over the realistic set.
TEST(IdctFastFloat, AccuracyAgainstDoubleReference) {
    struct Limit {
        int mode;
        int max_diff;
        double min_psnr;
    } const limits[] = {{2, 8, 45.0}, {12, 8, 45.0}, {3, 1, 55.0}, {6, 1, 55.0},
                        {13, 1, 55.0}, {14, 1, 55.0}, {7, 1, 55.0}, {8, 1, 55.0}};
    const std::vector<Case> &cases = realistic_cases();
    std::vector<Samples> refs;
    for (const Case &c : cases) refs.push_back(reference(c));
    for (const qel_form *form : forms()) {
        const qel_form &f = *form;
        const Limit *lim = nullptr;
        for (const Limit &l : limits)
            if (l.mode == f.mode) lim = &l;
        ASSERT_NE(lim, nullptr);
        int worst = 0;
        double sq = 0;
        size_t worst_block = 0;
        size_t blocks = 0;
        for (size_t n = 0; n < cases.size(); n++) {
            // The multipliers of the fast integer modes keep two fraction
            // bits, so with the all-ones table of quality 100 the smallest
            // high-frequency factors round to zero and whole levels are
            // lost; full-swing checkerboards lose them at any quality. Those
            // blocks are judged by the exact-arithmetic tests instead.
            const bool coarse = f.mode == 2 || f.mode == 12;
            if (coarse && (cases[n].kind == kChecker || cases[n].kind == kExtremes || cases[n].quant.q[63] == 1))
                continue;
            blocks++;
            const Samples s = run(f, make_input(f.mode, cases[n].coef, cases[n].quant), static_cast<int>(n % 9));
            for (int i = 0; i < 64; i++) {
                const int d = std::abs(int(s.s[i]) - int(refs[n].s[i]));
                if (d > worst) {
                    worst = d;
                    worst_block = n;
                }
                sq += double(d) * d;
            }
        }
        const double mse = sq / (64.0 * blocks);
        const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
        std::printf("  %-30s %zu blocks: max difference %d, PSNR %.2f dB\n", f.name, blocks, worst, psnr);
        EXPECT_LE(worst, lim->max_diff) << f.name << " worst block " << worst_block << " (kind "
                                        << cases[worst_block].kind << ")\n"
                                        << dump(cases[worst_block].coef) << "\n" << seed_note();
        EXPECT_GE(psnr, lim->min_psnr) << f.name;
    }
}

// Modes 13 and 14 differ only in bias and table; on blocks whose pass-2
// values stay well inside the tables they give the same samples, except
// that the two biases round the single-precision sums of pass 2
// differently, which moves a value lying within rounding of an integer by
// one now and then.
TEST(IdctFastFloat, PrescaledModesAgree) {
    long samples = 0, differ = 0;
    for (const Case &c : realistic_cases()) {
        const Input in13 = make_input(13, c.coef, c.quant), in14 = make_input(14, c.coef, c.quant);
        const Samples a = run(scalar_form(13, 8), in13, 0), b = run(scalar_form(14, 8), in14, 0);
        for (int i = 0; i < 64; i++) {
            ASSERT_LE(std::abs(int(a.s[i]) - int(b.s[i])), 1) << dump(c.coef);
            differ += a.s[i] != b.s[i];
        }
        samples += 64;
    }
    EXPECT_GT(samples, 64000);
    EXPECT_LT(differ * 1000, samples) << differ << " of " << samples << " samples differ";
}

// The clamp of a wrapped value: ((y + 512) mod 1024) - 512 + 128 clamped.
int wrap_clamp(int32_t y) {
    const int32_t w = ((y + 512) & 1023) - 512 + 128;
    return w < 0 ? 0 : (w > 255 ? 255 : w);
}
int clampi(int64_t v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
int64_t floor_div8(int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }
// Nearest integer to v / 8, ties to even.
int64_t round_even_div8(int64_t v) {
    const int64_t f = floor_div8(v), r = v - 8 * f;
    if (r > 4 || (r == 4 && (f & 1))) return f + 1;
    return f;
}

// A block whose only nonzero value is the DC gives 64 equal samples with the
// value that each mode's output stage gives its pass-2 value: here c is the
// DC coefficient and q its quantization value (for modes 7 and 8, D is the
// stored DC: 1024 + c q).
int dc_only_expected(const qel_form &f, int32_t c, int32_t q) {
    const int64_t qc = int64_t(q) * c;
    switch (f.mode) {
    case 2: { // multiplier 4q; the scalar form keeps the full product, the vector forms 16 bits
        const int64_t d0 = 4 * qc;
        const int64_t d = f.is_vector() ? int16_t(uint16_t(d0)) : d0;
        return clampi((d >> 5) + 128);
    }
    case 12: { // R[(((d0 + 16400) >> 5) & 1023) - 384] of the offset table
        const int32_t d0 = static_cast<int32_t>(4 * qc);
        return clampi((((d0 + 16400) >> 5) & 1023) - 384);
    }
    case 3: // scalar: trunc(qc/8 + 128.5); vector: qc/8 to nearest, ties to even, + 128
        if (f.is_vector()) return clampi(round_even_div8(qc) + 128);
        return clampi(static_cast<int64_t>(std::floor(double(qc) / 8 + 128.5)));
    case 6: // y = (qc + 4) >> 3, wrapped to -512..511, + 128, clamped
        return wrap_clamp(static_cast<int32_t>(floor_div8(qc + 4)));
    case 13: { // v = trunc(qc/8 + 512.5), toward zero; offset table from 512 - 384
        const int64_t v = static_cast<int64_t>(std::trunc(double(qc) / 8 + 512.5));
        return clampi((v & 1023) - 384);
    }
    case 14: { // v = trunc(qc/8 + 128.5); 0..255 itself, 256..639 gives 255, 640..1023 gives 0
        const int64_t v = static_cast<int64_t>(std::trunc(double(qc) / 8 + 128.5)) & 1023;
        return v < 256 ? static_cast<int>(v) : (v < 640 ? 255 : 0);
    }
    case 7: { // row pass 4D in 16 bits, column pass (w + 16) >> 5
        const int32_t D = 1024 + static_cast<int32_t>(qc);
        return clampi((int16_t(uint16_t(4 * D)) + 16) >> 5);
    }
    case 8: { // D / 8 rounded half away from zero
        const double y = (1024.0 + double(qc)) / 8;
        return clampi(static_cast<int64_t>(y >= 0 ? std::floor(y + 0.5) : std::ceil(y - 0.5)));
    }
    }
    return -1;
}

TEST(IdctFastFloat, DcOnlyBlocks) {
    std::mt19937_64 rng = make_rng(4);
    for (const qel_form *form : forms()) {
        const qel_form &f = *form;
        int failures = 0, blocks = 0;
        for (int q : {1, 2, 3, 7, 16, 255}) {
            for (int32_t c = -32768; c <= 32767 && failures < 3; c += (q == 1 ? 1 : 13)) {
                int32_t d = f.mode == 7 || f.mode == 8 ? 1024 + q * c : q * c;
                if (f.mode == 7 || f.mode == 8) {
                    if (d < -32768 || d > 32767) continue;
                } else if (f.mode == 2 && f.is_vector() && std::abs(4 * d) >= 8192) {
                    continue; // the vector forms keep 16 bits with two spare bits
                } else if (f.mode == 2 && q > 8191) {
                    continue;
                }
                Quant quant;
                for (auto &x : quant.q) x = static_cast<uint16_t>(1 + rng() % 255);
                quant.q[0] = static_cast<uint16_t>(q);
                int16_t b[64] = {static_cast<int16_t>(c)};
                const int want = dc_only_expected(f, c, q);
                const Samples s = run(f, make_input(f.mode, b, quant), static_cast<int>(rng() % 9));
                blocks++;
                for (int i = 0; i < 64; i++)
                    if (s.s[i] != want) {
                        ADD_FAILURE() << f.name << ": DC " << c << " x " << q << " gives " << int(s.s[i]) << " at "
                                      << (i >> 3) << "," << (i & 7) << ", want " << want;
                        failures++;
                        break;
                    }
            }
        }
        // The vector forms of mode 2 are only defined for |4 q c| < 8192.
        EXPECT_GT(blocks, f.mode == 2 && f.is_vector() ? 4000 : 60000) << f.name;
    }
}

// Exact samples of the cases each mode pins. A case gives a block in the
// form's own input (natural quantized coefficients with the multipliers
// given directly, or the stored dequantized block of modes 7 and 8) and the
// samples expected at a few positions.
TEST(IdctFastFloat, PinnedCases) {
    struct Pin {
        int r, c, value;
    };
    struct PinCase {
        const char *what;
        int mode;
        bool vector_too;                                  // the vector forms give the same samples
        std::vector<std::pair<int, int>> coef;            // (position, value) in the form's layout
        std::vector<std::pair<int, int32_t>> multipliers; // (position, value); others 1 (mode 3: float)
        std::vector<Pin> pins;                            // r = -1: the whole column; c = -1: the whole row
    };
    auto all = [](int v) { return std::vector<Pin>{{-1, -1, v}}; };
    const PinCase cases[] = {
        // Mode 2: a product beyond 16 bits wraps in the kernel (660 x 100 =
        // 66000 -> 464, (464 >> 5) + 128 = 142) but a lone DC keeps the full
        // 32-bit product in the column and row shortcuts.
        {"mode 2 wrapped product", 2, true, {{0, 660}, {8, 1}}, {{0, 100}, {8, 1}}, all(142)},
        {"mode 2 DC shortcut keeps 32 bits", 2, false, {{0, 660}}, {{0, 100}}, all(255)},
        {"mode 2 negative wrap", 2, true, {{0, 1000}, {8, 1}}, {{0, 100}, {8, 1}}, all(0)},
        // Mode 12: (w0 + 16) >> 5 of -128, 127, 128, 511, 512 and -513.
        {"mode 12 -128", 12, false, {{0, -4096}}, {{0, 1}}, all(0)},
        {"mode 12 -127", 12, false, {{0, -4064}}, {{0, 1}}, all(1)},
        {"mode 12 127", 12, false, {{0, 4064}}, {{0, 1}}, all(255)},
        {"mode 12 511", 12, false, {{0, 16352}}, {{0, 1}}, all(255)},
        {"mode 12 512 wraps to 0", 12, false, {{0, 16368}}, {{0, 1}}, all(0)},
        {"mode 12 -513 wraps to 255", 12, false, {{0, -16432}}, {{0, 1}}, all(255)},
        // Mode 6: (v + 4) >> 3 of -4.0 is 0: sample 128; -5 gives 127.
        {"mode 6 -4.0", 6, false, {{0, -4}}, {{0, 1}}, all(128)},
        {"mode 6 -5.0", 6, false, {{0, -5}}, {{0, 1}}, all(127)},
        {"mode 6 3.0", 6, false, {{0, 3}}, {{0, 1}}, all(128)},
        // Mode 3: halves round up in the scalar form, to even in the vector forms.
        {"mode 3 scalar 0.5", 3, false, {{0, 4}}, {{0, 1}}, all(129)},
        {"mode 3 scalar 2.5", 3, false, {{0, 20}}, {{0, 1}}, all(131)},
        {"mode 3 1.5", 3, true, {{0, 12}}, {{0, 1}}, all(130)},
        // Mode 14 / 13: v = trunc(qc / 8 + bias) through their tables.
        {"mode 14 v 639", 14, false, {{0, 4088}}, {{0, 1}}, all(255)},
        {"mode 14 v 640", 14, false, {{0, 4096}}, {{0, 1}}, all(0)},
        {"mode 13 v 383", 13, false, {{0, -1036}}, {{0, 1}}, all(0)},
        {"mode 13 v 639", 13, false, {{0, 1012}}, {{0, 1}}, all(255)},
        // Mode 8: DC D gives D / 8 rounded half away from zero.
        {"mode 8 2.5", 8, false, {{0, 20}}, {}, all(3)},
        {"mode 8 130.5", 8, false, {{0, 1044}}, {}, all(131)},
        {"mode 8 129.5", 8, false, {{0, 1036}}, {}, all(130)},
        {"mode 8 -2.5", 8, false, {{0, -20}}, {}, all(0)},
        {"mode 8 1024", 8, false, {{0, 1024}}, {}, all(128)},
        // Mode 7: DC 1024 gives 128; a lone x6 in a row uses -10703 for t2
        // (columns 1 and 6 would be 97 with -10704); a lone x1 in a column
        // uses 6436 for T1 (rows 2 and 5 would be 124 and 101 with 6437).
        {"mode 7 1024", 7, false, {{0, 1024}}, {}, all(128)},
        {"mode 7 lone x6", 7, false, {{0, 904}, {3, 95}}, {},
         {{-1, 0, 119}, {-1, 1, 98}, {-1, 2, 129}, {-1, 3, 107}, {-1, 4, 107}, {-1, 5, 129}, {-1, 6, 98}, {-1, 7, 119}}},
        {"mode 7 lone x1", 7, false, {{0, 900}, {8, 112}}, {}, {{2, -1, 123}, {5, -1, 102}}},
    };
    for (const PinCase &pc : cases)
        for (const qel_form *form : runnable_forms(pc.mode)) {
            const qel_form &f = *form;
            if (f.is_vector() && !pc.vector_too) continue;
            Input in;
            std::memset(&in, 0, sizeof in);
            for (const auto &p : pc.coef) in.coef[p.first] = static_cast<int16_t>(p.second);
            for (int i = 0; i < 64; i++) {
                int32_t m = 1;
                for (const auto &p : pc.multipliers)
                    if (p.first == i) m = p.second;
                if (f.mode == 2) {
                    const int16_t v = static_cast<int16_t>(m);
                    std::memcpy(in.quant + 2 * i, &v, 2);
                } else if (f.mode == 12) {
                    std::memcpy(in.quant + 4 * i, &m, 4);
                } else if (f.mode == 7 || f.mode == 8) {
                    const uint16_t v = 1;
                    std::memcpy(in.quant + 2 * i, &v, 2);
                } else {
                    // Float modes: multiplier m, times 1/8 for 13 and 14.
                    const float v = static_cast<float>(m) * (f.mode >= 13 ? 0.125f : 1.0f);
                    std::memcpy(in.quant + 4 * i, &v, 4);
                }
            }
            const Samples s = run(f, in, 3);
            for (const Pin &p : pc.pins)
                for (int r = 0; r < 8; r++)
                    for (int c = 0; c < 8; c++) {
                        if ((p.r >= 0 && p.r != r) || (p.c >= 0 && p.c != c)) continue;
                        EXPECT_EQ(int(s.s[8 * r + c]), p.value) << pc.what << ", " << f.name << " at " << r << "," << c;
                    }
        }
}

// Mode 7 follows the full accurate transform within one on blocks of sparse
// rows and columns, where the merged formulas of one or two odd inputs and
// of lone even inputs are taken; its even/odd layout is read correctly.
TEST(IdctFastFloat, SparseModeFollowsAccurateTransform) {
    std::mt19937_64 rng = make_rng(5);
    Quant ones;
    for (auto &x : ones.q) x = 1;
    int worst = 0, blocks = 0;
    for (int n = 0; n < 20000; n++) {
        int16_t coef[64] = {0};
        coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 1600) - 800);
        // One to three nonzero values per chosen row, mostly in one row or one column.
        const int lines = 1 + static_cast<int>(rng() % 3);
        for (int l = 0; l < lines; l++) {
            const int line = static_cast<int>(rng() % 8), per = 1 + static_cast<int>(rng() % 3);
            const bool row = rng() & 1;
            for (int k = 0; k < per; k++) {
                const int pos = static_cast<int>(rng() % 8);
                coef[row ? 8 * line + pos : 8 * pos + line] = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
            }
        }
        const Samples s = run(scalar_form(7, 8), make_input(7, coef, ones), static_cast<int>(rng() % 9));
        Output ref(0, 0);
        qel_jpegdec_idct_islow_8x8(ones.q, coef, ref.rows, 0);
        blocks++;
        for (int i = 0; i < 64; i++) {
            const int d = std::abs(int(s.s[i]) - int(ref.at(i >> 3, i & 7)));
            worst = std::max(worst, d);
            if (d > 1) {
                ADD_FAILURE() << "mode 7 differs from the accurate transform by " << d << " at " << (i >> 3) << ","
                              << (i & 7) << "\n" << dump(coef) << "\n" << seed_note();
                n = 1 << 30;
                break;
            }
        }
    }
    std::printf("  mode 7 vs accurate transform: %d sparse blocks, max difference %d\n", blocks, worst);
}

} // namespace
