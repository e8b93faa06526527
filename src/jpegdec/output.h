// Output layout: output type, strides and the host buffer checks.
#ifndef QEL_OUTPUT_H
#define QEL_OUTPUT_H

#include <cstdint>

#include "jpegdec.h"

// Validates out_type against the picture type (falling back to the native
// layout) and works out the plane geometry (geometry.h) for it.
void qel_jpegdec_check_JPEG_OUTPUT_TYPE(MJpegDecodeContext *s);
int qel_jpegdec_caculate_stridemode(MJpegDecodeContext *s);
void qel_jpegdec_set_stride_yuv420(MJpegDecodeContext *s, int32_t *strides);
int qel_jpegdec_check_input_memory(MJpegDecodeContext *s);
void qel_jpegdec_file_linesizes(MJpegDecodeContext *s);

#endif
