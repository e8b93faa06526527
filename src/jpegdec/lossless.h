// Lossless JPEG scans.
#ifndef QEL_LOSSLESS_H
#define QEL_LOSSLESS_H

#include "jpegdec.h"

int qel_jpegdec_lossless_decode_rgb_scan(MJpegDecodeContext *s, int nb_components, int predictor,
                                          int point_transform);
int qel_jpegdec_lossless_decode_scan(MJpegDecodeContext *s, int predictor, int point_transform,
                                      int nb_components);

#endif
