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

// Mode 0 forms.
void qel_jpegdec_idct_dh_default_c(int16_t *coef);
void qel_jpegdec_idct_dh_default_mmx(int16_t *coef);
void qel_jpegdec_idct_dh_default_sse(int16_t *coef);
void qel_jpegdec_idct_dh_default_sse2(int16_t *coef);
void qel_jpegdec_idct_dh_default_avx2(int16_t *coef);

// Forms of the other 8x8 modes.
#define QEL_IDCT_KERNEL_FORM(name)                                                                           \
    void qel_jpegdec_idct_##name(const void *quant, int16_t *coef, uint8_t *const *rows, int col,          \
                                 const qel_range_tables *rt)
QEL_IDCT_KERNEL_FORM(ifast_c);                  // mode 2
QEL_IDCT_KERNEL_FORM(ifast_mmx);
QEL_IDCT_KERNEL_FORM(ifast_sse2);
QEL_IDCT_KERNEL_FORM(float_c);                  // mode 3
QEL_IDCT_KERNEL_FORM(float_sse);
QEL_IDCT_KERNEL_FORM(float_sse2);
QEL_IDCT_KERNEL_FORM(float_descale_c);          // mode 6
QEL_IDCT_KERNEL_FORM(islow_sparse_c);           // mode 7
QEL_IDCT_KERNEL_FORM(float_round_c);            // mode 8
QEL_IDCT_KERNEL_FORM(fix14_c);                  // mode 9
QEL_IDCT_KERNEL_FORM(fix14_mmx);
QEL_IDCT_KERNEL_FORM(fix14_sse2);
QEL_IDCT_KERNEL_FORM(fix14_avx2);
QEL_IDCT_KERNEL_FORM(ifast_wide_c);             // mode 12
QEL_IDCT_KERNEL_FORM(float_prescaled_c);        // mode 13
QEL_IDCT_KERNEL_FORM(float_prescaled_center_c); // mode 14
#undef QEL_IDCT_KERNEL_FORM

// Empties the MMX state (no-op where MMX is not compiled in).
void qel_jpegdec_empty_mmx_state(uint32_t cpu_flags);

#endif
