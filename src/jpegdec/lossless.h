// Lossless JPEG scans: the packed scan of 3 or 4 components sampled 1x1
// (one plane of 3 or 4 bytes a pixel) and the component scan (a plane per
// component at its own sampling). 0 or a negative status.
#ifndef QEL_LOSSLESS_H
#define QEL_LOSSLESS_H

#include "jpegdec.h"

int qel_jpegdec_lossless_decode_rgb_scan(MJpegDecodeContext *s, int nb_components, int predictor,
                                          int point_transform);
int qel_jpegdec_lossless_decode_scan(MJpegDecodeContext *s, int predictor, int point_transform,
                                      int nb_components);
// Writes full-size row `row` of a packed picture (three bytes a pixel) into
// the scaled plane of down_sample 1, 2, 3, 4, 5, 7 or 16; any other scale:
// -127. Also used by JPEG-LS.
int qel_jpegdec_downsample_mcu_line_to_data_lossess_rgb(MJpegDecodeContext *s, int row, const uint8_t *line);

#endif
