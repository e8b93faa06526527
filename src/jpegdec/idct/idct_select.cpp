// Transform selection: the handle's entry slots, the scale set-up and each
// mode's form, resolved from the registry (forms.cpp) whenever the features,
// the mode variant or the scale change: each block costs one call.
#include "../jpegdec.h"
#include "../report.h"
#include "idct/forms.h"
#include "idct/idct_select.h"
#include "../place.h"

namespace {

// Progressive pictures deliver the AC terms of modes 7, 8 and 9 quantized:
// they are multiplied here with 16-bit wrap-around products.
inline void dequantize_progressive_ac(const MJpegDecodeContext *s, const void *quant, int16_t *block) {
    if (!s->progressive_mode) return;
    const uint16_t *q = static_cast<const uint16_t *>(quant);
    for (int i = 1; i < 64; ++i) block[i] = int16_t(uint16_t(uint32_t(uint16_t(block[i])) * q[i]));
}

void run_form(MJpegDecodeContext *s, int mode, const void *quant, int16_t *block, uint8_t *const *out, int col) {
    s->forms[mode](quant, block, out, col, &s->range_tables);
}

// Floating-point forms never start on a dirty MMX state.
void run_float_form(MJpegDecodeContext *s, int mode, const void *quant, int16_t *block, uint8_t *const *out,
                    int col) {
    qel_jpegdec_empty_mmx_state(s->cpu_flags);
    run_form(s, mode, quant, block, out, col);
}

} // namespace

// Vector-aware dispatcher (down_sample 2, 4, 8) and generic scaled
// dispatcher (every other size) share the form resolved for the scale.
void qel_jpegdec_idct_islow_simd(MJpegDecodeContext *s, const void *quant, int16_t *block, uint8_t *const *out,
                                 int col) {
    s->islow_form(static_cast<const uint16_t *>(quant), block, out, col);
}

void qel_jpegdec_idct_islow_scaled(MJpegDecodeContext *s, const void *quant, int16_t *block,
                                   uint8_t *const *out, int col) {
    s->islow_form(static_cast<const uint16_t *>(quant), block, out, col);
}

void qel_jpegdec_idct_dh_default(MJpegDecodeContext *s, int16_t *block) { s->dh_form(block); }

void qel_jpegdec_idct_ifast(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    run_form(s, JPEG_IDCT_IFAST, q, b, o, c);
}
void qel_jpegdec_idct_float(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    run_float_form(s, JPEG_IDCT_FLOAT, q, b, o, c);
}
void qel_jpegdec_idct_float_descale(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    run_float_form(s, JPEG_IDCT_FLOAT_DESCALE, q, b, o, c);
}
void qel_jpegdec_idct_islow_sparse(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    dequantize_progressive_ac(s, q, b);
    run_form(s, JPEG_IDCT_ISLOW_SPARSE, q, b, o, c);
}
void qel_jpegdec_idct_float_round(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    dequantize_progressive_ac(s, q, b);
    run_float_form(s, JPEG_IDCT_FLOAT_ROUND, q, b, o, c);
}
void qel_jpegdec_idct_fix14(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    dequantize_progressive_ac(s, q, b);
    run_form(s, JPEG_IDCT_FIX14, q, b, o, c);
}
void qel_jpegdec_idct_ifast_wide(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o, int c) {
    run_form(s, JPEG_IDCT_IFAST_WIDE, q, b, o, c);
}
void qel_jpegdec_idct_float_prescaled(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o,
                                      int c) {
    run_float_form(s, JPEG_IDCT_FLOAT_PRESCALED, q, b, o, c);
}
void qel_jpegdec_idct_float_prescaled_center(MJpegDecodeContext *s, const void *q, int16_t *b, uint8_t *const *o,
                                             int c) {
    run_float_form(s, JPEG_IDCT_FLOAT_PRESCALED_CENTER, q, b, o, c);
}

void qel_jpegdec_fill_slots(MJpegDecodeContext *s) {
    s->idct_dh_default = qel_jpegdec_idct_dh_default;
    s->idct_islow = qel_jpegdec_idct_islow_simd;
    s->idct_ifast = qel_jpegdec_idct_ifast;
    s->idct_float = qel_jpegdec_idct_float;
    s->idct_islow_sparse = qel_jpegdec_idct_islow_sparse;
    s->idct_float_descale = qel_jpegdec_idct_float_descale;
    s->idct_float_round = qel_jpegdec_idct_float_round;
    s->idct_fix14 = qel_jpegdec_idct_fix14;
    s->idct_ifast_wide = qel_jpegdec_idct_ifast_wide;
    s->idct_float_prescaled = qel_jpegdec_idct_float_prescaled;
    s->idct_float_prescaled_center = qel_jpegdec_idct_float_prescaled_center;
    qel_jpegdec_build_range_tables(&s->range_tables);
    qel_jpegdec_resolve_forms(s);
}

int qel_jpegdec_dct_scale_func_init(MJpegDecodeContext *s, int down_sample) {
    s->idct_islow = qel_jpegdec_idct_islow_scaled;
    qel_jpegdec_fill_placement_slots(s);
    if (down_sample == 2 || down_sample == 4 || down_sample == 8) {
        s->idct_islow = qel_jpegdec_idct_islow_simd;
        return 0;
    }
    if (down_sample >= 9 && down_sample <= 15) {
        std::printf("%s,%d :s->downsample = %d is not support now.\n", __func__, __LINE__, down_sample);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    return 0;
}

namespace {

// The modes other than 0 and 1 with an entry.
constexpr int kKernelModes[] = {JPEG_IDCT_IFAST,         JPEG_IDCT_FLOAT,
                                JPEG_IDCT_FLOAT_DESCALE, JPEG_IDCT_ISLOW_SPARSE,
                                JPEG_IDCT_FLOAT_ROUND,   JPEG_IDCT_FIX14,
                                JPEG_IDCT_IFAST_WIDE,    JPEG_IDCT_FLOAT_PRESCALED,
                                JPEG_IDCT_FLOAT_PRESCALED_CENTER};

// The features mode 9 chooses with: idct_variant 1 forces the scalar form,
// 2 the MMX form where MMX exists.
uint32_t fix14_features(uint32_t cpu, uint32_t variant) {
    if (variant == QEL_FIX14_FORCE_C) return 0;
    if (variant == QEL_FIX14_FORCE_MMX && (cpu & CPU_MMX)) return CPU_MMX;
    return cpu;
}

} // namespace

// Every entry the slots hold runs the resolved form of its mode (the
// floating-point ones after emptying the MMX state, those of modes 7, 8 and
// 9 after dequantizing progressive blocks), so each mode with a form has a
// direct kind.
void qel_jpegdec_resolve_forms(MJpegDecodeContext *s) {
    const uint32_t cpu = s->cpu_flags;
    const int d = s->down_sample ? s->down_sample : 8;
    const qel_form *islow = qel_jpegdec_transform_form(JPEG_IDCT_ISLOW, d, cpu);
    s->islow_form = islow ? islow->fn.islow : nullptr;
    s->dh_form = qel_jpegdec_transform_form(JPEG_IDCT_DH_DEFAULT, 8, cpu)->fn.inplace;
    for (int mode : kKernelModes) {
        const uint32_t features = mode == JPEG_IDCT_FIX14 ? fix14_features(cpu, s->idct_variant) : cpu;
        s->forms[mode] = qel_jpegdec_transform_form(mode, 8, features)->fn.kernel;
    }
    for (int mode = 0; mode < 15; ++mode) s->direct_kind[mode] = QEL_DIRECT_NONE;
    s->direct_kind[JPEG_IDCT_DH_DEFAULT] = QEL_DIRECT_DH;
    if (s->islow_form) s->direct_kind[JPEG_IDCT_ISLOW] = QEL_DIRECT_ISLOW;
    for (int mode : kKernelModes) s->direct_kind[mode] = QEL_DIRECT_KERNEL;
    qel_jpegdec_fill_placement_slots(s);
}

void qel_jpegdec_update_cpu_flags(MJpegDecodeContext *s) {
    s->cpu_flags = qel_jpegdec_detect_cpu() & ~s->cpu_disabled;
    qel_jpegdec_resolve_forms(s);
}
