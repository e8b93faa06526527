// Transform selection: slots, processor features and resolved forms.
#ifndef QEL_IDCT_SELECT_H
#define QEL_IDCT_SELECT_H

#include "../jpegdec.h"

void qel_jpegdec_fill_slots(MJpegDecodeContext *s);
int qel_jpegdec_dct_scale_func_init(MJpegDecodeContext *s, int down_sample);
// Detects features (less those withheld) and resolves the vector forms.
void qel_jpegdec_update_cpu_flags(MJpegDecodeContext *s);
// Resolves every mode's form for the current features, variant and scale.
void qel_jpegdec_resolve_forms(MJpegDecodeContext *s);
void qel_jpegdec_idct_islow_simd(MJpegDecodeContext *s, const void *quant, int16_t *block, uint8_t *const *out,
                                 int col);
void qel_jpegdec_idct_islow_scaled(MJpegDecodeContext *s, const void *quant, int16_t *block,
                                   uint8_t *const *out, int col);
void qel_jpegdec_idct_dh_default(MJpegDecodeContext *s, int16_t *block);

#endif
