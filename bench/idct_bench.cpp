// Micro benchmark of the accurate integer IDCT (mode 1): nanoseconds per block
// for every form this processor supports, on corpora of blocks made by a
// forward DCT of synthetic 8-bit sample blocks and quantized like real
// pictures (one block per iteration, cycling through 4096 blocks so that the
// shortcut branches see a realistic mix).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "idct/forms.h"


namespace {


// The size is 128 bytes, a multiple of the alignment, so consecutive blocks of a corpus keep the
// same position relative to a 32-byte boundary.
struct alignas(32) Block {
    int16_t coef[64];
};
struct alignas(32) Quant {
    uint16_t q[64];
};

// Entries stand in row order, the same index 8 * v + u that fdct uses, so coefficient k is divided
// by entry k without a zigzag step.
const uint16_t kStdLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Quality must lie in 1..100, as zero would divide by zero. At 75 the scale is 50 and the entry 16
// becomes (800 + 50) / 100 = 8; at 100 the scale is 0, so the lower clamp turns each entry into 1.
Quant scaled(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    Quant t;
    for (int i = 0; i < 64; i++) {
        const int v = (kStdLuma[i] * scale + 50) / 100;
        t.q[i] = static_cast<uint16_t>(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
    return t;
}

const double kPi = 3.14159265358979323846;

// Evaluates the two-dimensional DCT sum directly in double precision, which is slow but runs only
// while a corpus is built. Samples are shifted by 128 first, so a flat block of 255 gives a DC of
// 0.25 * 0.5 * 64 * 127 = 1016 and AC terms of zero up to rounding.
void fdct(const double s[64], double f[64]) {
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += (s[8 * y + x] - 128) * std::cos((2 * x + 1) * u * kPi / 16) *
                           std::cos((2 * y + 1) * v * kPi / 16);
            f[8 * v + u] = 0.25 * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) * sum;
        }
}

// Picture-like blocks: smooth areas, gradients, edges and texture.
void picture_block(std::mt19937 &rng, double s[64]) {
    std::uniform_real_distribution<double> u(0, 1);
    const double m = 30 + 200 * u(rng);
    // Kinds 0 to 3 get faint noise, 4 to 7 moderate and 8 to 9 strong; 5 and 9 add an edge, so
    // about one block in five has one.
    const int kind = static_cast<int>(rng() % 10);
    const double gx = (u(rng) - 0.5) * 12, gy = (u(rng) - 0.5) * 12;
    const double noise = kind < 4 ? 1.5 : (kind < 8 ? 6 : 25);
    const bool edge = kind == 5 || kind == 9;
    const double ang = u(rng) * 2 * kPi, step = (u(rng) - 0.5) * 160;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double v = m + gx * (x - 3.5) + gy * (y - 3.5) + noise * (u(rng) - 0.5) * 2;
            // The edge is a line through the block centre at angle ang; samples on one side of it
            // shift by step, between -80 and 80.
            if (edge && (x - 3.5) * std::cos(ang) + (y - 3.5) * std::sin(ang) > 0) v += step;
            s[8 * y + x] = std::round(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

struct Corpus {
    std::vector<Block> blocks;
    Quant quant;
};

Corpus make_corpus(const std::string &name) {
    // The fixed seed repeats the same blocks on each run, so timings of different forms compare on
    // equal input.
    std::mt19937 rng(12345);
    Corpus c;
    // A name other than q50, q75 or dense ends up with the quality 90 table, which is how dc_only
    // gets its quantizer.
    c.quant = name == "q50" ? scaled(50) : (name == "q75" ? scaled(75) : scaled(90));
    if (name == "dense") c.quant = scaled(100);
    for (int i = 0; i < 4096; i++) {
        double s[64], f[64];
        if (name == "dense") {
            for (double &v : s) v = static_cast<double>(rng() % 256);
        } else {
            picture_block(rng, s);
        }
        fdct(s, f);
        Block b;
        for (int k = 0; k < 64; k++) b.coef[k] = static_cast<int16_t>(std::lround(f[k] / c.quant.q[k]));
        // Clearing after quantization leaves the DC values that the same picture blocks have in
        // q90.
        if (name == "dc_only") std::memset(b.coef + 1, 0, 63 * sizeof(int16_t));
        c.blocks.push_back(b);
    }
    return c;
}

const Corpus &corpus(const std::string &name) {
    // The first call builds all five corpora; run makes that call before its timing loop, so the
    // cost stays out of the figures.
    static const Corpus q50 = make_corpus("q50"), q75 = make_corpus("q75"), q90 = make_corpus("q90"),
                        dense = make_corpus("dense"), dc = make_corpus("dc_only");
    if (name == "q50") return q50;
    if (name == "q75") return q75;
    if (name == "q90") return q90;
    if (name == "dense") return dense;
    return dc;
}

void run(benchmark::State &state, qel_islow_kernel fn, uint32_t need, std::string corpus_name) {
    // Every needed feature bit must be present, or the kernel could execute instructions this
    // processor lacks.
    if ((qel_jpegdec_detect_cpu() & need) != need) {
        state.SkipWithError("not supported on this processor");
        return;
    }
    const Corpus &c = corpus(corpus_name);
    alignas(32) uint8_t out[8][16];
    uint8_t *rows[8];
    for (int r = 0; r < 8; r++) rows[r] = out[r];
    size_t i = 0;
    for (auto _ : state) {
        fn(c.quant.q, c.blocks[i].coef, rows, 0);
        // These two calls make the compiler treat the output as used, so the kernel's stores
        // cannot be dropped.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        // The mask wraps 4095 to 0 and relies on make_corpus producing exactly 4096 blocks.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}

// Registration happens during static initialization, before main runs the benchmarks. The size
// test keeps powers of two up to 8: 8 & 7 is 0, while 6 & 5 is 4 and is rejected.
const int registered = [] {
    for (const char *cn : {"q50", "q75", "q90", "dense", "dc_only"})
        for (const qel_form &f : qel_jpegdec_forms())
            if (f.mode == 1 && f.size <= 8 && (f.size & (f.size - 1)) == 0)
                benchmark::RegisterBenchmark((std::string(f.name) + "/" + cn).c_str(), run, f.fn.islow, f.needs,
                                             std::string(cn));
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
