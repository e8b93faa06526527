// Shared helpers of the transform tests: the example quantization tables and
// their quality scaling, double-precision DCTs, picture-like 8x8 sample
// blocks, the printed random seed, the forms of the registry this machine
// runs, the mode-9 vector layout, the multiplier tables and the MMX state.
#ifndef QEL_TEST_IDCT_BLOCKS_H
#define QEL_TEST_IDCT_BLOCKS_H

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "idct/forms.h"

namespace idcttest {

constexpr double kPi = 3.14159265358979323846;

inline double clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The processor features this machine has.
uint32_t cpu_flags();

// The forms of the registry for transform mode `mode` that this machine
// runs, in registry order; `size` 0 takes every size.
std::vector<const qel_form *> runnable_forms(int mode, int size = 0);
// The scalar form of a mode and size.
const qel_form &scalar_form(int mode, int size);

// Storage position of natural index i in the vector layout of mode 9.
extern const uint8_t kVectorLayout[64];

// Puts the MMX/x87 register file into MMX state (an MMX instruction); x87
// arithmetic then fails until the state is emptied.
void dirty_mmx_state();
// Whether a small computation on the x87 register stack gives its value:
// false while the MMX state is dirty.
bool x87_usable();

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

// The dct_table multipliers of mode 2 (16 bits), 12 (32 bits) or 3, 6, 13
// and 14 (single precision, with 1/8 for 13 and 14) for table q: 256 bytes.
void dct_table_multipliers(int mode, const Quant &q, uint8_t *area);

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
