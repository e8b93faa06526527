// Transform selection: the handle's entry slots, the scale set-up and the
// resolution of vector forms from the detected processor features.
#include "../jpegdec.h"
#include "../report.h"

namespace {

// Entry of the accurate transform: calls the form resolved for the current
// scale and features (both change only between blocks of different calls).
void islow_entry(MJpegDecodeContext *s, const void *quant, int16_t *block, uint8_t *const *out, int col) {
    s->islow_form(static_cast<const uint16_t *>(quant), block, out, col);
}

} // namespace

// Vector-aware dispatcher (down_sample 2, 4, 8) and generic scaled
// dispatcher (every other size) share the resolved form.
void qel_jpegdec_idct_islow_simd(MJpegDecodeContext *s, const void *quant, int16_t *block, uint8_t *const *out,
                                 int col) {
    islow_entry(s, quant, block, out, col);
}

void qel_jpegdec_idct_islow_scaled(MJpegDecodeContext *s, const void *quant, int16_t *block,
                                   uint8_t *const *out, int col) {
    islow_entry(s, quant, block, out, col);
}

void qel_jpegdec_fill_slots(MJpegDecodeContext *s) {
    s->idct_islow = qel_jpegdec_idct_islow_simd;
    s->idct_dh_default = nullptr;
    s->idct_ifast = nullptr;
    s->idct_float = nullptr;
    s->idct_islow_sparse = nullptr;
    s->idct_float_descale = nullptr;
    s->idct_float_round = nullptr;
    s->idct_fix14 = nullptr;
    s->idct_ifast_wide = nullptr;
    s->idct_float_prescaled = nullptr;
    s->idct_float_prescaled_center = nullptr;
    qel_jpegdec_fill_placement_slots(s);
    s->islow_form = qel_jpegdec_select_islow(0, 8);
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

void qel_jpegdec_update_cpu_flags(MJpegDecodeContext *s) {
    s->cpu_flags = qel_jpegdec_detect_cpu() & ~s->cpu_disabled;
    int d = s->down_sample ? s->down_sample : 8;
    s->islow_form = qel_jpegdec_select_islow(s->cpu_flags, d);
    qel_jpegdec_fill_placement_slots(s);
}
