// Inverse-transform kernels and processor features. Nothing here depends on
// the decoder handle: the handle's entry slots (idct_select.cpp) resolve and
// call these kernels, so each instruction-set file stays self-contained.
#ifndef QEL_IDCT_H
#define QEL_IDCT_H

#include <cstdint>

// Processor feature bits of cpu_flags.
enum : uint32_t {
    CPU_MMX = 0x1,
    CPU_SSE = 0x4,
    CPU_SSE2 = 0x8,
    CPU_AVX2 = 0x80,
    CPU_ALL = CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_AVX2
};

// Register values that feature detection reads; a pure function maps them to
// cpu_flags so the decision can be tested with canned values.
struct qel_cpuid_regs {
    bool has_cpuid;         // bit 21 of the flags register could be toggled
    uint32_t max_leaf;      // leaf 0 EAX
    uint32_t leaf1_ecx, leaf1_edx;
    uint32_t leaf7_ebx;     // leaf 7 sub-leaf 0
    uint64_t xcr0;          // XGETBV(0), only meaningful when OSXSAVE is set
};
uint32_t qel_jpegdec_cpu_flags_from_regs(const qel_cpuid_regs &r);
qel_cpuid_regs qel_jpegdec_read_cpuid(void);
uint32_t qel_jpegdec_detect_cpu(void);

// Accurate integer transform of one block of quantized coefficients in
// natural order into N x N samples: row r goes to rows[r] + col.
typedef void (*qel_islow_kernel)(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                 int col);

void qel_jpegdec_idct_islow_1x1(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_2x2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_4x4(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_8x8(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);

void qel_jpegdec_idct_islow_8x8_avx2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_8x8_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_8x8_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_4x4_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_4x4_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_2x2_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_2x2_mmx(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);

// The form of the accurate transform for an output size and feature set,
// following the selection order of the vector-aware and scaled dispatchers.
// Sizes without a kernel return nullptr.
qel_islow_kernel qel_jpegdec_select_islow(uint32_t cpu_flags, int down_sample);

// Range-limit tables of the table-driven modes, built once per handle.
struct qel_range_tables {
    // Modes 6 and 14 receive centred + 256: bytes 0..255 are 0, 256..511 are
    // 0..255, 512..895 are 255, 896..1279 are 0, 1280..1407 repeat 0..127.
    alignas(32) uint8_t centred[1408];
    // Modes 12 and 13 receive offset + 512: bytes 0..511 are 0, 512..767 are
    // 0..255, 768..1279 are 255, the rest unused (0).
    alignas(32) uint8_t offset[1408];
};
void qel_jpegdec_build_range_tables(qel_range_tables *t);

// Kernel of the 8x8 transform modes other than 0 and 1. `quant` is the
// mode's quantization input: the unsigned 16-bit quant_matrixes table for
// modes 7, 8 and 9, the dct_table multiplier area for 2, 3, 6, 12, 13, 14.
// Modes 7, 8, 9 may change the block (their coefficients are scratch).
typedef void (*qel_idct_kernel)(const void *quant, int16_t *coef, uint8_t *const *rows, int col,
                                const qel_range_tables *rt);
// Mode 0: transforms the dequantized block in place into 64 signed 16-bit
// samples (level shift carried by the DC bias).
typedef void (*qel_idct_inplace_kernel)(int16_t *coef);

// Form choice of the 14-bit transform (modes 10 and 11 fold into mode 9).
enum qel_fix14_variant : uint32_t {
    QEL_FIX14_BY_FEATURES = 0, // the best form the processor runs
    QEL_FIX14_FORCE_C = 1,     // mode 10: the scalar form
    QEL_FIX14_FORCE_MMX = 2    // mode 11: the MMX form when MMX exists
};

// Forms chosen by the selection order of each mode; every function returns
// a non-null kernel.
qel_idct_inplace_kernel qel_jpegdec_select_dh_default(uint32_t cpu_flags);       // mode 0
qel_idct_kernel qel_jpegdec_select_fix14(uint32_t cpu_flags, uint32_t variant); // mode 9
qel_idct_kernel qel_jpegdec_select_ifast(uint32_t cpu_flags);                    // mode 2
qel_idct_kernel qel_jpegdec_select_float(uint32_t cpu_flags);                    // mode 3
// Scalar-only modes.
void qel_jpegdec_idct_ifast_wide_c(const void *, int16_t *, uint8_t *const *, int, const qel_range_tables *);
void qel_jpegdec_idct_float_descale_c(const void *, int16_t *, uint8_t *const *, int, const qel_range_tables *);
void qel_jpegdec_idct_float_prescaled_c(const void *, int16_t *, uint8_t *const *, int, const qel_range_tables *);
void qel_jpegdec_idct_float_prescaled_center_c(const void *, int16_t *, uint8_t *const *, int,
                                               const qel_range_tables *);
void qel_jpegdec_idct_islow_sparse_c(const void *, int16_t *, uint8_t *const *, int, const qel_range_tables *);
void qel_jpegdec_idct_float_round_c(const void *, int16_t *, uint8_t *const *, int, const qel_range_tables *);

// Empties the MMX state (no-op where MMX is not compiled in).
void qel_jpegdec_empty_mmx_state(uint32_t cpu_flags);

#endif
