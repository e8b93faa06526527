// The registry of forms, walked in the manner of checkasm: at every processor
// level this machine has, each vector form the level adds runs against the
// scalar form of its mode (or placement family) and size, on picture blocks,
// small sparse blocks and random and extreme blocks, with guard bytes around
// every output and its inputs checked unchanged where the form promises it.
// Where a family's vector forms differ from the scalar form by design, the
// documented tolerance applies, and the vector forms must agree with each
// other exactly. Also the selection: which registry entry each slot receives
// for each feature set.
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

#include "alloc.h"
#include "idct/forms.h"
#include "idct/idct_select.h"
#include "jpegdec.h"
#include "place.h"
#include "qel_core.h"
#include "tables.h"
#include "test_idct_blocks.h"

namespace {

using namespace idcttest;

const Seed &seed() {
    static const Seed s("forms");
    return s;
}

// ---------------------------------------------------------------------------
// Processor levels: each adds an instruction set to the one before.

struct Level {
    const char *name;
    uint32_t flags;
};
const Level kLevels[] = {{"scalar", 0},
                         {"mmx", CPU_MMX},
                         {"sse", CPU_MMX | CPU_SSE},
                         {"sse2", CPU_MMX | CPU_SSE | CPU_SSE2},
                         {"avx2", CPU_ALL}};

bool machine_has(uint32_t flags) { return (flags & ~cpu_flags()) == 0; }

// ---------------------------------------------------------------------------
// Cases: what a form receives, in natural order, and how its results must
// relate to the scalar form's and to the other vector forms'.

struct Case {
    alignas(32) int16_t coef[64];   // the coefficient block (placements: the mode-0 block)
    alignas(32) uint8_t quant[256]; // the quantization input: 16-bit table or multipliers
    uint8_t samples[256];           // 16 rows of 16 samples for the sample placements
    int tolerance;                  // largest difference from the scalar form; -1: not compared
    bool vectors_agree;             // every vector form gives the same results
};

struct Domain {
    const char *what;
    std::vector<Case> cases;
};

Case blank_case() {
    Case c;
    std::memset(&c, 0, sizeof c);
    return c;
}

void set_table(Case &c, const Quant &q) { std::memcpy(c.quant, q.q, sizeof q.q); }

// Quantized blocks of 8-bit sample blocks of every kind, with example tables
// and the table of ones.
struct Quantized {
    Block b;
    Quant q;
};
std::vector<Quantized> picture_blocks(std::mt19937_64 &rng, int per) {
    std::vector<Quant> tables = example_tables({30, 50, 75, 90, 100});
    tables.push_back(unit_table());
    std::vector<Quantized> v;
    for (int kind = 0; kind <= kCommonKinds; kind++)
        for (const Quant &q : tables)
            for (int i = 0; i < per; i++) {
                double s[64], f[64];
                if (kind == kCommonKinds) stripes(rng, true, s);
                else make_samples(rng, kind, s);
                forward_dct(s, f);
                v.push_back({quantize(f, q), q});
            }
    return v;
}

// The stored block of modes 0 and 9: dequantized, DC biased by 1024.
void dequantize_into(Case &c, const int32_t quantized[64], const uint16_t *q) {
    for (int i = 0; i < 64; i++) {
        const int32_t v = quantized[i] * q[i];
        c.coef[i] = static_cast<int16_t>(i == 0 ? v + 1024 : v);
    }
}

// A case holding the stored block of a quantized picture block.
Case stored_case(const Quantized &p) {
    Case c = blank_case();
    int32_t q[64];
    for (int i = 0; i < 64; i++) q[i] = p.b.coef[i];
    dequantize_into(c, q, p.q.q);
    return c;
}

// Random 16-bit values over the whole range; half of the blocks have values
// in their first one to four rows only, where forms may take shorter paths.
void wild_coefficients(std::mt19937_64 &rng, int16_t *coef) {
    const int bits = 1 + static_cast<int>(rng() % 16);
    const int density = static_cast<int>(rng() % 64);
    const int rows = (rng() & 1) ? 8 : 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < 64; i++) {
        const int32_t r = static_cast<int32_t>(rng() & 0xFFFF) - 32768;
        const bool kept = (static_cast<int>(rng() % 64) <= density && i < 8 * rows) || i == 0;
        coef[i] = kept ? static_cast<int16_t>(r >> (16 - bits)) : 0;
    }
}

// The largest coefficients 8-bit pictures give, with q = 1: full-swing
// patterns, and one coefficient of +-1024 at every position on top of a DC
// of 0, 1024 or 2040 (stored blocks of modes 0 and 9).
std::vector<Case> extreme_stored_blocks() {
    std::vector<Case> v;
    const Quant ones = unit_table();
    const double levels[][2] = {{0, 255}, {255, 0}, {0, 0}, {255, 255}};
    for (const auto &l : levels)
        for (int pattern = 0; pattern < 4; pattern++) {
            double s[64], f[64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const bool hi = pattern == 0   ? ((x + y) & 1) != 0
                                    : pattern == 1 ? x == 3 && y == 4
                                    : pattern == 2 ? (x & 1) != 0
                                                   : x + y < 7;
                    s[8 * y + x] = l[hi ? 1 : 0];
                }
            forward_dct(s, f);
            int32_t c[64];
            for (int i = 0; i < 64; i++) c[i] = static_cast<int32_t>(std::lround(f[i]));
            Case k = blank_case();
            dequantize_into(k, c, ones.q);
            set_table(k, ones);
            v.push_back(k);
        }
    for (int dc : {-1024, 0, 1016})
        for (int i = 1; i < 64; i++)
            for (int a : {-1024, -300, 300, 1024}) {
                int32_t c[64] = {};
                c[0] = dc;
                c[i] = a;
                Case k = blank_case();
                dequantize_into(k, c, ones.q);
                set_table(k, ones);
                v.push_back(k);
            }
    return v;
}

// Mode 9's vector forms take the general row formula for rows holding only
// x0, where the scalar form takes 8 x0: the two agree for x0 in -1023..1024.
bool fix14_exact(const int16_t natural[64]) {
    for (int r = 0; r < 8; r++) {
        bool ac = false;
        for (int k = 1; k < 8; k++) ac |= natural[8 * r + k] != 0;
        const int x0 = natural[8 * r];
        if (!ac && (x0 < -1023 || x0 > 1024)) return false;
    }
    return true;
}

bool all_within(const int16_t *coef, int limit) {
    for (int k = 0; k < 64; k++)
        if (std::abs(coef[k]) > limit) return false;
    return true;
}

void set_multipliers(Case &c, std::mt19937_64 &rng, const uint16_t *choices, size_t count) {
    for (int k = 0; k < 64; k++) {
        const uint16_t q = choices[rng() % count];
        std::memcpy(c.quant + 2 * k, &q, 2);
    }
}

// The 16x16 forms at the edges of their 16-bit path: all-zero and DC-only
// blocks over the whole range; row-0-only blocks around a dequantized value
// of +-8192 (equal work rows of 4 d0 no longer fit); a DC around +-8192 with
// one AC value (a work value of 4 d0 in the full path); products around
// +-32768; multipliers from 32768 up; every coefficient at the extremes.
Domain islow16_extremes(std::mt19937_64 &rng) {
    Domain d{"extreme 16x16 blocks", {}};
    static const uint16_t kMult[] = {1, 2, 3, 255, 256, 32767, 32768, 40000, 65535};
    static const int16_t kExtreme[] = {-32768, -32767, -16385, -16384, -8193, -8192, -8191, -1,
                                       0,      1,      8191,   8192,   8193,  16384, 32767};
    const size_t nmult = sizeof kMult / sizeof kMult[0], nextreme = sizeof kExtreme / sizeof kExtreme[0];
    for (uint16_t m : kMult) {
        Case c = blank_case();
        for (int k = 0; k < 64; k++) std::memcpy(c.quant + 2 * k, &m, 2);
        d.cases.push_back(c);
        for (int16_t dc : kExtreme) {
            c.coef[0] = dc;
            d.cases.push_back(c);
        }
    }
    const Quant ones = unit_table();
    for (int i = 0; i < 400; i++) {
        Case c = blank_case();
        set_table(c, ones);
        const int sign = (i & 1) ? -1 : 1;
        if (i % 4 < 2) {
            for (int k = 0; k < 8; k++)
                c.coef[k] = static_cast<int16_t>(rng() % 3 ? static_cast<int>(rng() % 2001) - 1000
                                                           : sign * (8188 + static_cast<int>(rng() % 9)));
        } else {
            c.coef[0] = static_cast<int16_t>(sign * (8186 + static_cast<int>(rng() % 13)));
            c.coef[1 + rng() % 63] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        }
        d.cases.push_back(c);
    }
    for (int i = 0; i < 400; i++) {
        Case c = blank_case();
        static const uint16_t kTwo[] = {1, 2, 4};
        set_multipliers(c, rng, kTwo, 3);
        for (int k = 0; k < 64; k++) {
            uint16_t q;
            std::memcpy(&q, c.quant + 2 * k, 2);
            if (rng() % 3 == 0) c.coef[k] = static_cast<int16_t>((32768 / q + static_cast<int>(rng() % 3) - 1) *
                                                                 ((rng() & 1) ? -1 : 1));
            else if (rng() % 2) c.coef[k] = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
        }
        d.cases.push_back(c);
    }
    for (int i = 0; i < 600; i++) {
        Case c = blank_case();
        set_multipliers(c, rng, kMult, i % 3 ? 5 : nmult);
        const int kept = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < 64; k++)
            if (static_cast<int>(rng() % 64) < kept) c.coef[k] = kExtreme[rng() % nextreme];
        d.cases.push_back(c);
    }
    return d;
}

// Mode 1: exact on picture blocks and on sparse blocks of small values; far
// outside pictures the vector forms of sizes 2, 4 and 8 saturate where the
// scalar form does not, those of size 16 are exact for every block.
std::vector<Domain> islow_domains(std::mt19937_64 &rng, int size) {
    Domain pictures{"picture blocks", {}}, sparse{"sparse small blocks", {}}, wild{"random 16-bit blocks", {}};
    for (const Quantized &p : picture_blocks(rng, 40)) {
        Case c = blank_case();
        std::memcpy(c.coef, p.b.coef, sizeof c.coef);
        set_table(c, p.q);
        pictures.cases.push_back(c);
    }
    const Quant ones = unit_table();
    for (int i = 0; i < 3000; i++) {
        Case c = blank_case();
        set_table(c, ones);
        const int count = 1 + static_cast<int>(rng() % 12), mag = (i % 3 == 0) ? 1024 : 64;
        for (int k = 0; k < count; k++) {
            const int pos = (rng() & 1) ? static_cast<int>(rng() % 64)
                                        : static_cast<int>(rng() % 16) / 4 * 8 + static_cast<int>(rng() % 4);
            c.coef[pos] = static_cast<int16_t>(static_cast<int>(rng() % (2 * mag + 1)) - mag);
        }
        sparse.cases.push_back(c);
    }
    for (int i = 0; i < 2000; i++) {
        Case c = blank_case();
        wild_coefficients(rng, c.coef);
        for (int k = 0; k < 64; k++) {
            const uint16_t q = static_cast<uint16_t>(i % 2 ? 1 + rng() % 255 : rng());
            std::memcpy(c.quant + 2 * k, &q, 2);
        }
        c.tolerance = size == 16 ? 0 : -1;
        wild.cases.push_back(c);
    }
    if (size == 16) return {pictures, sparse, wild, islow16_extremes(rng)};
    return {pictures, sparse, wild};
}

// Mode 0: exact on the stored blocks of pictures; far outside them the
// vector forms saturate where the scalar form wraps, and agree with each
// other; inputs within +-48 keep every value within 16 bits (except the one
// row the scalar form leaves untouched: row 0 = (-4, 0, ...)).
std::vector<Domain> dh_domains(std::mt19937_64 &rng) {
    Domain pictures{"stored picture blocks", {}}, extremes{"largest stored picture blocks", extreme_stored_blocks()},
        wild{"random 16-bit blocks", {}};
    for (const Quantized &p : picture_blocks(rng, 30)) pictures.cases.push_back(stored_case(p));
    for (Case &c : pictures.cases) c.vectors_agree = true;
    for (Case &c : extremes.cases) c.vectors_agree = true;
    for (int i = 0; i < 6000; i++) {
        Case c = blank_case();
        wild_coefficients(rng, c.coef);
        bool untouched = c.coef[0] == -4;
        for (int k = 1; k < 8; k++) untouched &= c.coef[k] == 0;
        c.tolerance = all_within(c.coef, 48) && !untouched ? 0 : -1;
        c.vectors_agree = true;
        wild.cases.push_back(c);
    }
    return {pictures, extremes, wild};
}

// Mode 9: within one of the scalar form, exact where no row holds only an x0
// beyond 1024; the vector forms are one computation and agree on every
// input; inputs within +-256 overflow nothing.
std::vector<Domain> fix14_domains(std::mt19937_64 &rng) {
    Domain pictures{"stored picture blocks", {}}, extremes{"largest stored picture blocks", extreme_stored_blocks()},
        wild{"random 16-bit blocks", {}};
    for (const Quantized &p : picture_blocks(rng, 30)) {
        Case c = stored_case(p);
        set_table(c, p.q);
        pictures.cases.push_back(c);
    }
    for (int i = 0; i < 6000; i++) {
        Case c = blank_case();
        wild_coefficients(rng, c.coef);
        wild.cases.push_back(c);
    }
    for (Domain *d : {&pictures, &extremes, &wild})
        for (Case &c : d->cases) {
            c.vectors_agree = true;
            c.tolerance = d == &wild && !all_within(c.coef, 256) ? -1 : fix14_exact(c.coef) ? 0 : 1;
        }
    return {pictures, extremes, wild};
}

// Modes 2 and 3: quantized blocks with the mode's multipliers. Mode 2's
// vector forms equal the scalar form wherever the products and pass-2
// outputs fit in 16 bits, also where 16-bit products wrap to small values;
// mode 3's round ties to even after the 1/8 where the scalar form rounds
// halves up (within one), and agree with each other.
std::vector<Domain> aan_domains(int mode, std::mt19937_64 &rng) {
    const int tolerance = mode == 3 ? 1 : 0;
    Domain pictures{"picture blocks", {}}, sparse{"sparse small blocks", {}}, wrapped{"wrapping products", {}},
        wild{"random 16-bit blocks", {}};
    for (const Quantized &p : picture_blocks(rng, 40)) {
        Case c = blank_case();
        std::memcpy(c.coef, p.b.coef, sizeof c.coef);
        dct_table_multipliers(mode, p.q, c.quant);
        pictures.cases.push_back(c);
    }
    for (int i = 0; i < 3000; i++) {
        Case c = blank_case();
        const int count = 1 + static_cast<int>(rng() % 10);
        for (int k = 0; k < count; k++)
            c.coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
        Quant q;
        for (auto &x : q.q) x = static_cast<uint16_t>(1 + rng() % 16);
        dct_table_multipliers(mode, q, c.quant);
        sparse.cases.push_back(c);
    }
    for (Domain *d : {&pictures, &sparse})
        for (Case &c : d->cases) {
            c.tolerance = tolerance;
            c.vectors_agree = true;
        }
    if (mode == 2) {
        // Every coefficient at +-32767 or -32768, multipliers given directly.
        static const int16_t kCoef[] = {32767, -32767, -32768};
        static const uint16_t kMult[] = {2, 4, 6, 0xFFFE, 0xFFFC, 0};
        for (int i = 0; i < 2000; i++) {
            Case c = blank_case();
            for (int k = 0; k < 64; k++) {
                c.coef[k] = kCoef[rng() % 3];
                std::memcpy(c.quant + 2 * k, &kMult[rng() % 6], 2);
            }
            c.vectors_agree = true;
            wrapped.cases.push_back(c);
        }
    }
    Quant q_max;
    for (auto &x : q_max.q) x = 65535;
    const Quant quants[] = {q_max, unit_table(), scaled_table(kStdLuma, 50)};
    for (int i = 0; i < 1500; i++) {
        Case c = blank_case();
        wild_coefficients(rng, c.coef);
        dct_table_multipliers(mode, quants[i % 3], c.quant);
        c.tolerance = -1;
        wild.cases.push_back(c);
    }
    std::vector<Domain> v = {pictures, sparse, wild};
    if (mode == 2) v.push_back(wrapped);
    return v;
}

// Placements: any 16-bit block and any samples give the scalar form's bytes.
std::vector<Domain> placement_domains(std::mt19937_64 &rng) {
    static const int16_t kExtremes[] = {-32768, -32767, -256, -255, -1,  0,     1,    127,
                                        128,    254,    255,  256,  511, 32766, 32767};
    Domain blocks{"random and extreme blocks", {}};
    for (int i = 0; i < 400; i++) {
        Case c = blank_case();
        const int kind = i % 4; // whole range, near 0..255, extremes only, mixed
        for (int k = 0; k < 64; k++) {
            const int use = kind == 3 ? static_cast<int>(rng() % 3) : kind;
            c.coef[k] = use == 0   ? static_cast<int16_t>(rng())
                        : use == 1 ? static_cast<int16_t>(static_cast<int>(rng() % 861) - 300)
                                   : kExtremes[rng() % (sizeof kExtremes / sizeof kExtremes[0])];
        }
        for (uint8_t &v : c.samples) v = rng() % 4 == 0 ? uint8_t(rng() % 2 ? 255 : 0) : uint8_t(rng());
        blocks.cases.push_back(c);
    }
    return {blocks};
}

std::vector<Domain> domains_of(const qel_form &f, std::mt19937_64 &rng) {
    if (f.mode < 0) return placement_domains(rng);
    switch (f.mode) {
    case JPEG_IDCT_DH_DEFAULT: return dh_domains(rng);
    case JPEG_IDCT_ISLOW: return islow_domains(rng, f.size);
    case JPEG_IDCT_FIX14: return fix14_domains(rng);
    default: return aan_domains(f.mode, rng);
    }
}

// ---------------------------------------------------------------------------
// Running a form: outputs inside guard bytes, inputs compared afterwards, the
// MMX state probed where the form promises to leave it empty.

struct Results {
    std::vector<int> v;
    std::string fault; // empty when the form kept its promises
};

// N rows of samples at column `col`, each row between 24 guard bytes on
// either side, rows in reverse memory order with a guard row beyond each end.
struct RowOutput {
    static constexpr int kPad = 24, kWidth = 16 + 2 * kPad, kRows = 18;
    alignas(32) uint8_t buf[kRows][kWidth];
    uint8_t *rows[16];
    int n, col;
    uint8_t fill;

    RowOutput(int size, int column, uint8_t f) : n(size), col(column), fill(f) {
        std::memset(buf, fill, sizeof buf);
        for (int r = 0; r < 16; r++) rows[r] = &buf[16 - r][kPad];
    }
    bool inside(int y, int x) const {
        const int r = 16 - y;
        return r >= 0 && r < n && x >= kPad + col && x < kPad + col + n;
    }
    bool guards_intact() const {
        for (int y = 0; y < kRows; y++)
            for (int x = 0; x < kWidth; x++)
                if (!inside(y, x) && buf[y][x] != fill) return false;
        return true;
    }
    std::vector<int> square() const {
        std::vector<int> v;
        for (int r = 0; r < n; r++)
            for (int c = 0; c < n; c++) v.push_back(rows[r][col + c]);
        return v;
    }
};

// The block as the form reads it: in the vector layout for the vector forms
// of mode 9, in the even/odd column layout for mode 7, else in natural order.
void lay_out(const qel_form &f, const Case &c, int16_t *coef, uint8_t *quant) {
    std::memcpy(quant, c.quant, 256);
    for (int i = 0; i < 64; i++) {
        int p = i;
        if (f.traits & QEL_FORM_VECTOR_LAYOUT) p = kVectorLayout[i];
        if (f.traits & QEL_FORM_EVEN_ODD) p = (i & ~7) | (((i & 7) >> 1) & 3) | ((i & 1) << 2);
        coef[p] = c.coef[i];
        if (f.mode == JPEG_IDCT_FIX14) std::memcpy(quant + 2 * p, c.quant + 2 * i, 2);
    }
}

const qel_range_tables &range_tables() {
    static const qel_range_tables t = [] {
        qel_range_tables r;
        qel_jpegdec_build_range_tables(&r);
        return r;
    }();
    return t;
}

// A zero-filled handle for the placements, which read the scale and strides.
struct PlacementHandle {
    MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
    ~PlacementHandle() { qel_free(s); }
};

// Empties the MMX state after a form; for a form that promises to leave it
// empty, first checks that x87 arithmetic still works.
void settle_mmx_state(const qel_form &f, Results &res) {
    if (!(f.traits & QEL_FORM_LEAVES_MMX) && !x87_usable()) res.fault = "left the MMX state dirty";
    qel_jpegdec_empty_mmx_state(cpu_flags());
}

Results run_transform(const qel_form &f, const Case &c, int size, int col) {
    Results res;
    std::vector<int> first;
    for (uint8_t fill : {uint8_t(0x5A), uint8_t(0xC3)}) {
        alignas(32) int16_t coef[64];
        alignas(32) uint8_t quant[256];
        lay_out(f, c, coef, quant);
        int16_t coef_before[64];
        std::memcpy(coef_before, coef, sizeof coef);
        RowOutput out(size, col, fill);
        if (f.fn.call == qel_form_call::islow) {
            f.fn.islow(reinterpret_cast<const uint16_t *>(quant), coef, out.rows, col);
        } else {
            f.fn.kernel(quant, coef, out.rows, col, &range_tables());
        }
        settle_mmx_state(f, res);
        if (!out.guards_intact()) res.fault = "wrote outside its square";
        if (!(f.traits & QEL_FORM_SCRATCH) && std::memcmp(coef, coef_before, sizeof coef) != 0)
            res.fault = "changed its coefficient block";
        if (std::memcmp(quant, c.quant, 256) != 0 && f.mode != JPEG_IDCT_FIX14) res.fault = "changed its table";
        res.v = out.square();
        if (!first.empty() && first != res.v) res.fault = "left samples unwritten";
        first = res.v;
    }
    return res;
}

Results run_inplace(const qel_form &f, const Case &c) {
    Results res;
    // 16 guard values on either side; the block stays 32-byte aligned.
    alignas(32) int16_t area[96];
    for (int i = 0; i < 96; i++) area[i] = static_cast<int16_t>(0x5A5A + i);
    std::memcpy(area + 16, c.coef, sizeof c.coef);
    f.fn.inplace(area + 16);
    settle_mmx_state(f, res);
    for (int i = 0; i < 96; i++)
        if ((i < 16 || i >= 80) && area[i] != static_cast<int16_t>(0x5A5A + i)) res.fault = "wrote outside its block";
    res.v.assign(area + 16, area + 80);
    return res;
}

// A plane that ends right after the last byte the placement writes, filled
// with guard bytes from the case, so that the address sanitizer sees any
// write beyond it and the guards any other stray write.
std::vector<uint8_t> guarded_plane(const Case &c, size_t bytes) {
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(c.samples[(i * 7 + 3) % 256] ^ 0x3C);
    return p;
}

Results placed(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, size_t offset, int stride,
               int n) {
    Results res;
    for (size_t i = 0; i < after.size(); i++) {
        const bool in_block = i >= offset && (i - offset) % size_t(stride) < size_t(n) &&
                              (i - offset) / size_t(stride) < size_t(n);
        if (in_block) res.v.push_back(after[i]);
        else if (after[i] != before[i]) res.fault = "wrote outside its block";
    }
    return res;
}

// Case i picks the stride and the offsets: unaligned sources and
// destinations, strides from the block's width up.
Results run_put_coef(const qel_form &f, const Case &c, int i) {
    static const int kStrides[] = {8, 9, 15, 64, 100};
    const int stride = kStrides[i % 5], dst_off = i % 7, src_off = i % 3;
    // The block ends its allocation too, so an over-wide read is seen.
    std::vector<int16_t> src(size_t(64 + src_off));
    std::memcpy(src.data() + src_off, c.coef, sizeof c.coef);
    const std::vector<int16_t> src_before = src;
    const size_t bytes = size_t(dst_off + 7 * stride + 8);
    const std::vector<uint8_t> before = guarded_plane(c, bytes);
    std::vector<uint8_t> plane = before;
    PlacementHandle h;
    f.fn.put_coef(h.s, plane.data() + dst_off, src.data() + src_off, stride);
    Results res = placed(before, plane, size_t(dst_off), stride, 8);
    settle_mmx_state(f, res);
    if (src != src_before) res.fault = "changed its block";
    return res;
}

Results run_put_sample(const qel_form &f, const Case &c, int n, int i) {
    const int strides[] = {n, n + 1, n + 5, 64, 257};
    const int stride = strides[i % 5], dst_off = i % 11, src_off = i % 5, component = i % 4;
    PlacementHandle h;
    h.s->down_sample = n;
    // Only the component's stride of the scale is right; any other moves the rows.
    for (int k = 0; k < 4; ++k) h.s->linesize[k] = h.s->scaled_linesize[k] = stride - 1;
    (n == 8 ? h.s->linesize : h.s->scaled_linesize)[component] = stride;
    // Each row ends its own allocation.
    std::vector<std::vector<uint8_t>> row_data(static_cast<size_t>(n));
    uint8_t *rows[16];
    for (int r = 0; r < n; ++r) {
        row_data[size_t(r)].assign(size_t(n + src_off), 0);
        std::memcpy(row_data[size_t(r)].data() + src_off, c.samples + 16 * r, size_t(n));
        rows[r] = row_data[size_t(r)].data() + src_off;
    }
    const auto rows_before = row_data;
    const size_t bytes = size_t(dst_off + (n - 1) * stride + n);
    const std::vector<uint8_t> before = guarded_plane(c, bytes);
    std::vector<uint8_t> plane = before;
    f.fn.put_sample(h.s, plane.data() + dst_off, rows, component);
    Results res = placed(before, plane, size_t(dst_off), stride, n);
    settle_mmx_state(f, res);
    if (row_data != rows_before) res.fault = "changed its sample rows";
    return res;
}

// Runs form f of output size n on case i of a domain.
Results run(const qel_form &f, int n, const Case &c, int i) {
    switch (f.fn.call) {
    case qel_form_call::inplace: return run_inplace(f, c);
    case qel_form_call::put_coef: return run_put_coef(f, c, i);
    case qel_form_call::put_sample: return run_put_sample(f, c, n, i);
    default: return run_transform(f, c, n, i % 9);
    }
}

// The scalar form and the first vector form this machine runs of the same
// mode (or placement family) and size as f.
const qel_form &scalar_of(const qel_form &f) {
    return f.mode >= 0 ? *qel_jpegdec_transform_form(f.mode, f.size, 0)
                       : *qel_jpegdec_placement_form(f.family, f.size, 0);
}
const qel_form *first_vector_of(const qel_form &f) {
    for (const qel_form &g : qel_jpegdec_forms())
        if (g.is_vector() && g.mode == f.mode && g.family == f.family && g.size == f.size &&
            g.allowed(cpu_flags()))
            return &g;
    return nullptr;
}

std::string values(const std::vector<int> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) s += (i % 16 ? " " : "\n  ") + std::to_string(v[i]);
    return s;
}

// Compares vector form f with its scalar form (and the family's first vector
// form) on every case of its domains; returns the cases run.
long check_form(const qel_form &f) {
    std::mt19937_64 rng = seed().rng(static_cast<uint32_t>(f.mode + 16 * int(f.family)));
    const qel_form &scalar = scalar_of(f);
    const qel_form *reference = first_vector_of(f);
    long runs = 0;
    for (const Domain &d : domains_of(f, rng)) {
        int failures = 0;
        for (size_t i = 0; i < d.cases.size() && failures < 3; i++) {
            const Case &c = d.cases[i];
            const int n = f.size;
            const Results got = run(f, n, c, int(i)), want = run(scalar, n, c, int(i));
            ++runs;
            std::string why = got.fault;
            if (why.empty() && !want.fault.empty()) why = "the scalar form " + want.fault;
            int worst = 0;
            for (size_t k = 0; k < got.v.size() && k < want.v.size(); k++)
                worst = std::max(worst, std::abs(got.v[k] - want.v[k]));
            if (why.empty() && c.tolerance >= 0 && worst > c.tolerance)
                why = "differs from " + std::string(scalar.name) + " by " + std::to_string(worst);
            if (why.empty() && c.vectors_agree && reference != &f && run(*reference, n, c, int(i)).v != got.v)
                why = "differs from " + std::string(reference->name);
            if (why.empty()) continue;
            ++failures;
            ADD_FAILURE() << f.name << " on " << d.what << " (case " << i << "): " << why << "\n got:" << values(got.v)
                          << "\n scalar:" << values(want.v) << "\n " << seed().note();
        }
    }
    return runs;
}

// The registry entry of a resolved form; nullptr for a function the registry
// does not list.
template <class Fn, class Member> const qel_form *find_form(qel_form_call call, Member member, Fn fn) {
    for (const qel_form &f : qel_jpegdec_forms())
        if (f.fn.call == call && f.fn.*member == fn) return &f;
    return nullptr;
}
const qel_form *registered(qel_islow_kernel fn) { return find_form(qel_form_call::islow, &qel_form_fn::islow, fn); }
const qel_form *registered(qel_idct_inplace_kernel fn) {
    return find_form(qel_form_call::inplace, &qel_form_fn::inplace, fn);
}
const qel_form *registered(qel_idct_kernel fn) { return find_form(qel_form_call::kernel, &qel_form_fn::kernel, fn); }
const qel_form *registered(qel_put_coef_fn fn) {
    return find_form(qel_form_call::put_coef, &qel_form_fn::put_coef, fn);
}
const qel_form *registered(qel_put_sample_fn fn) {
    return find_form(qel_form_call::put_sample, &qel_form_fn::put_sample, fn);
}

// The slots of a handle resolved with these features, variant and scale.
struct Slots {
    const qel_form *islow, *dh, *kernel[15], *put_coef, *put_sample;
};
Slots resolve(MJpegDecodeContext *s, uint32_t flags, uint32_t variant, int down_sample) {
    s->cpu_flags = flags;
    s->idct_variant = variant;
    s->down_sample = down_sample;
    qel_jpegdec_resolve_forms(s);
    Slots r;
    r.islow = s->islow_form ? registered(s->islow_form) : nullptr;
    r.dh = registered(s->dh_form);
    for (int m = 0; m < 15; m++) r.kernel[m] = s->forms[m] ? registered(s->forms[m]) : nullptr;
    r.put_coef = registered(s->put_coef_block);
    r.put_sample = registered(s->put_sample_block);
    return r;
}

struct OpenHandle {
    MJpegDecodeContext *s;
    OpenHandle() {
        JPEG_DEC_OPEN_PARAM prm{64, 64};
        s = JPEG_Dec_Open(&prm);
    }
    ~OpenHandle() { JPEG_Dec_Close(s); }
};

// ---------------------------------------------------------------------------
// Tests

TEST(Forms, RegistryIsConsistent) {
    for (const qel_form &f : qel_jpegdec_forms()) {
        SCOPED_TRACE(f.name);
        // Each form's own instruction set is among the features it needs.
        EXPECT_EQ(f.needs & f.isa, f.isa);
        EXPECT_EQ(f.needs & ~uint32_t(CPU_ALL), 0u);
        // Every mode and size has its scalar form, after every vector form.
        const qel_form &scalar = scalar_of(f);
        EXPECT_FALSE(scalar.is_vector());
        EXPECT_GE(&scalar, &f);
        // The signatures are those of the family.
        const qel_form_call want = f.family == qel_family::islow        ? qel_form_call::islow
                                   : f.family == qel_family::dh_default ? qel_form_call::inplace
                                   : f.family == qel_family::put_coef   ? qel_form_call::put_coef
                                   : f.family == qel_family::put_sample ? qel_form_call::put_sample
                                                                        : qel_form_call::kernel;
        EXPECT_EQ(int(f.fn.call), int(want));
        EXPECT_EQ(f.mode < 0, f.family == qel_family::put_coef || f.family == qel_family::put_sample);
        // Listed once.
        int seen = 0;
        for (const qel_form &g : qel_jpegdec_forms()) seen += std::strcmp(f.name, g.name) == 0;
        EXPECT_EQ(seen, 1);
    }
}

// The walk: at each level, the forms the level newly allows, each against
// its scalar form. The handle's forms at that level (through the cpu mask)
// are all registry forms the level allows.
TEST(Forms, EveryVectorFormMatchesItsScalarForm) {
    uint32_t previous = 0;
    int levels = 0, tested = 0;
    for (const Level &level : kLevels) {
        if (!machine_has(level.flags)) continue;
        ++levels;
        OpenHandle h;
        ASSERT_NE(h.s, nullptr);
        qel_jpegdec_set_cpu_mask(h.s, level.flags);
        ASSERT_EQ(h.s->cpu_flags, level.flags);
        for (uint32_t variant : {0u, 1u, 2u})
            for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
                const Slots r = resolve(h.s, level.flags, variant, n);
                for (const qel_form *f : {r.islow, r.dh, r.put_coef, r.put_sample}) {
                    ASSERT_NE(f, nullptr) << level.name << " scale " << n;
                    EXPECT_TRUE(f->allowed(level.flags)) << f->name << " at level " << level.name;
                }
            }
        std::string names;
        for (const qel_form &f : qel_jpegdec_forms()) {
            if (!f.is_vector() || !f.allowed(level.flags) || f.allowed(previous)) continue;
            names += std::string(" ") + f.name;
            ++tested;
            const long runs = check_form(f);
            EXPECT_GT(runs, 300) << f.name;
        }
        std::printf("  level %-6s:%s\n", level.name, names.empty() ? " (scalar forms only)" : names.c_str());
        previous = level.flags;
    }
#if defined(__x86_64__)
    EXPECT_GE(levels, 4);  // SSE2 is part of x86-64
    EXPECT_GE(tested, 30); // every form without AVX2
#endif
}

// Which registry entry fills each slot for each feature set: the instruction
// set of the chosen form (0: the scalar one). Sizes 1, 3, 5, 6 and 7 of
// mode 1, modes 6, 7, 8, 12, 13 and 14, mode 9 with idct_variant 1 and the
// sample placement of sizes 1, 2, 3 always get their scalar forms.
TEST(Forms, SelectionOrder) {
    constexpr uint32_t M = CPU_MMX, S = CPU_SSE, S2 = CPU_SSE2, A = CPU_AVX2;
    struct Row {
        uint32_t flags;
        // mode 0, mode 1 at 8 / at 4 and 2 / at 16, mode 2, mode 3, mode 9 variant
        // 0 / 2, put_coef_block, put_sample_block at 4..7 / 8 / 16
        uint32_t dh, islow8, islow42, islow16, ifast, flt, fix14, fix14_mmx, coef, sample47, sample8, sample16;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {M, M, M, M, 0, M, 0, M, M, M, M, M, M},
        {S, S, 0, 0, 0, 0, S, 0, 0, 0, 0, 0, S},
        {S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2},
        {A, 0, A, 0, A, 0, 0, 0, 0, 0, 0, 0, 0},
        {M | S, S, M, M, 0, M, S, M, M, M, M, M, S},
        {M | S2, S2, S2, S2, S2, S2, S2, S2, M, M, S2, M, S2},
        {S | S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2, S2},
        {M | S | S2, S2, S2, S2, S2, S2, S2, S2, M, M, S2, M, S2},
        {S2 | A, A, A, S2, A, S2, S2, A, A, S2, S2, S2, S2},
        {S | A, S, A, 0, A, 0, S, 0, 0, 0, 0, 0, S},
        {M | A, M, A, M, A, M, 0, M, M, M, M, M, M},
        {CPU_ALL, A, A, S2, A, S2, S2, A, M, M, S2, M, S2},
    };
    OpenHandle h;
    ASSERT_NE(h.s, nullptr);
    auto expect = [](const qel_form *got, int mode, int size, uint32_t isa, const char *slot) {
        ASSERT_NE(got, nullptr) << slot;
        EXPECT_EQ(got->mode, mode) << slot << " got " << got->name;
        EXPECT_TRUE(got->size == size || got->size == 0) << slot << " got " << got->name;
        EXPECT_EQ(got->isa, isa) << slot << " got " << got->name;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << row.flags);
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
            SCOPED_TRACE(testing::Message() << "down_sample " << n);
            const Slots r = resolve(h.s, row.flags, 0, n);
            const uint32_t islow = n == 8 ? row.islow8 : n == 4 || n == 2 ? row.islow42 : n == 16 ? row.islow16 : 0;
            expect(r.islow, 1, n, islow, "mode 1");
            expect(r.dh, 0, 8, row.dh, "mode 0");
            expect(r.kernel[2], 2, 8, row.ifast, "mode 2");
            expect(r.kernel[3], 3, 8, row.flt, "mode 3");
            expect(r.kernel[9], 9, 8, row.fix14, "mode 9");
            for (int m : {6, 7, 8, 12, 13, 14}) expect(r.kernel[m], m, 8, 0, "scalar-only mode");
            for (int m : {0, 1, 4, 5, 10, 11}) EXPECT_EQ(r.kernel[m], nullptr) << "mode " << m;
            expect(r.put_coef, -1, 8, row.coef, "put_coef_block");
            const uint32_t sample = n >= 4 && n <= 7 ? row.sample47 : n == 8 ? row.sample8 : n == 16 ? row.sample16 : 0;
            expect(r.put_sample, -1, n, sample, "put_sample_block");
        }
        expect(resolve(h.s, row.flags, 1, 8).kernel[9], 9, 8, 0, "mode 9 variant 1");
        expect(resolve(h.s, row.flags, 2, 8).kernel[9], 9, 8, row.fix14_mmx, "mode 9 variant 2");
        // No transform for the sizes 9..15; their samples would be placed by the scalar form.
        for (int n = 9; n <= 15; n++) {
            const Slots r = resolve(h.s, row.flags, 0, n);
            EXPECT_EQ(r.islow, nullptr) << n;
            expect(r.put_sample, -1, n, 0, "put_sample_block");
        }
    }
}

// The layout the entropy decoders store mode-9 blocks in is the one the
// resolved form reads, for every feature set and variant.
TEST(Forms, Mode9LayoutFollowsTheResolvedForm) {
    OpenHandle h;
    ASSERT_NE(h.s, nullptr);
    h.s->idctflag = JPEG_IDCT_FIX14;
    for (uint32_t flags = 0; flags <= CPU_ALL; flags++) {
        if (flags & ~uint32_t(CPU_ALL)) continue;
        for (uint32_t variant : {0u, 1u, 2u}) {
            const qel_form *f = resolve(h.s, flags, variant, 8).kernel[9];
            ASSERT_NE(f, nullptr);
            qel_jpegdec_init_scan_order(h.s);
            uint8_t order[80];
            std::memcpy(order, h.s->scan_order, sizeof order);
            h.s->idct_variant = 1; // natural order
            qel_jpegdec_init_scan_order(h.s);
            const bool vector = std::memcmp(order, h.s->scan_order, sizeof order) != 0;
            EXPECT_EQ(vector, (f->traits & QEL_FORM_VECTOR_LAYOUT) != 0)
                << f->name << " flags 0x" << std::hex << flags << " variant " << variant;
        }
    }
}

// A dirty MMX state spoils x87 arithmetic (so the probes of this file can
// fail), and the floating-point entries of the handle empty it before their
// forms run: after a dirtying MMX instruction, each gives the samples of a
// clean start and leaves x87 arithmetic working, at every level with MMX.
TEST(Forms, FloatEntriesStartOnAnEmptyMmxState) {
    if (!machine_has(CPU_MMX)) GTEST_SKIP() << "no MMX here";
    dirty_mmx_state();
    const bool spoiled = !x87_usable();
    qel_jpegdec_empty_mmx_state(CPU_MMX);
    ASSERT_TRUE(spoiled) << "an MMX instruction did not spoil x87 arithmetic";
    ASSERT_TRUE(x87_usable());

    std::mt19937_64 rng = seed().rng(99);
    const std::vector<Quantized> blocks = picture_blocks(rng, 1);
    for (const Level &level : kLevels) {
        if (!(level.flags & CPU_MMX) || !machine_has(level.flags)) continue;
        OpenHandle h;
        ASSERT_NE(h.s, nullptr);
        qel_jpegdec_set_cpu_mask(h.s, level.flags);
        for (int mode : {JPEG_IDCT_FLOAT, JPEG_IDCT_FLOAT_DESCALE, JPEG_IDCT_FLOAT_ROUND, JPEG_IDCT_FLOAT_PRESCALED,
                         JPEG_IDCT_FLOAT_PRESCALED_CENTER}) {
            h.s->idctflag = mode;
            const qel_idct_entry entry = qel_jpegdec_transform_entry(h.s);
            ASSERT_NE(entry, nullptr);
            for (size_t i = 0; i < blocks.size(); i += 5) {
                alignas(32) uint8_t quant[256];
                alignas(32) int16_t clean[64], dirty[64];
                if (mode == JPEG_IDCT_FLOAT_ROUND) {
                    std::memcpy(clean, stored_case(blocks[i]).coef, sizeof clean);
                    std::memcpy(quant, blocks[i].q.q, 128);
                } else {
                    std::memcpy(clean, blocks[i].b.coef, sizeof clean);
                    dct_table_multipliers(mode, blocks[i].q, quant);
                }
                std::memcpy(dirty, clean, sizeof dirty);
                RowOutput want(8, 0, 0), got(8, 0, 0);
                entry(h.s, quant, clean, want.rows, 0);
                dirty_mmx_state();
                entry(h.s, quant, dirty, got.rows, 0);
                const bool usable = x87_usable();
                qel_jpegdec_empty_mmx_state(CPU_MMX);
                EXPECT_TRUE(usable) << "mode " << mode << " at " << level.name << " left x87 unusable";
                EXPECT_EQ(got.square(), want.square()) << "mode " << mode << " at " << level.name;
            }
        }
    }
}

} // namespace
