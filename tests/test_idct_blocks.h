// Shared helpers of the transform tests: the example quantization tables and
// their quality scaling, double-precision DCTs, picture-like 8x8 sample
// blocks, and the printed random seed.
#ifndef QEL_TEST_IDCT_BLOCKS_H
#define QEL_TEST_IDCT_BLOCKS_H

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace idcttest {

constexpr double kPi = 3.14159265358979323846;

inline double clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The processor features this machine has.
uint32_t cpu_flags();

// ---------------------------------------------------------------------------
// Seed: QEL_TEST_SEED when set, else a random one; printed with `label` when
// first made so that a failing run can be repeated.

class Seed {
public:
    explicit Seed(const char *label);
    // A generator of its own for each test, from the seed and `salt`.
    std::mt19937_64 rng(uint32_t salt) const;
    // "QEL_TEST_SEED=<seed>", for failure messages.
    std::string note() const;

private:
    uint64_t value_;
};

// ---------------------------------------------------------------------------
// Blocks and tables

struct Quant {
    alignas(32) uint16_t q[64];
};
struct Block {
    alignas(32) int16_t coef[64];
};

// The example luma and chroma tables that come with the JPEG standard, natural order.
extern const uint16_t kStdLuma[64];
extern const uint16_t kStdChroma[64];

// `base` scaled to a quality of 1..100, entries clamped to 1..255.
Quant scaled_table(const uint16_t *base, int quality);
// The luma and the chroma table at each quality, in that order.
std::vector<Quant> example_tables(std::initializer_list<int> qualities);
// All entries 1.
Quant unit_table();

// f / q, rounded.
Block quantize(const double f[64], const Quant &q);
// Coefficients and table entries, for failure messages.
std::string dump(const Block &b, const Quant &q);

// ---------------------------------------------------------------------------
// Orthonormal 8x8 DCTs in double precision. The row-column and the direct
// forms round differently, so each test keeps the one its blocks were made
// with.

// Row-column forward DCT of the level-shifted samples: F = B (s - 128) B^T.
void forward_dct(const double s[64], double f[64]);
// Row-column inverse: s = B^T F B + 128, not rounded or clamped.
void inverse_dct(const double f[64], double s[64]);

// C(0) = sqrt(1/2), C(k) = 1 otherwise.
inline double dct_c(int k) { return k == 0 ? std::sqrt(0.5) : 1.0; }
// F(v,u) = 1/4 C(u) C(v) sum (s(y,x) - 128) cos((2x+1)u pi/16) cos((2y+1)v pi/16).
void forward_dct_direct(const double s[64], double f[64]);

// ---------------------------------------------------------------------------
// Sample blocks like those of 8-bit pictures

enum SampleKind { kNoise, kLowNoise, kGradient, kEdge, kFlat, kSmooth, kChecker, kExtremes, kCommonKinds };

// A block of `kind` (below kCommonKinds), drawn from rng.
void make_samples(std::mt19937_64 &rng, int kind, double s[64]);
// Eight random bytes, then a random bit: the samples vary along x only (one
// byte a column) when the bit equals `set_bit_along_x`, else along y only.
void stripes(std::mt19937_64 &rng, bool set_bit_along_x, double s[64]);

} // namespace idcttest

#endif
