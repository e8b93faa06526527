// Output plane geometry shared by the output layout checks, the scan loops
// and the file writers, so that all of them agree on what a plane holds.
#ifndef QEL_OUTPUT_H
#define QEL_OUTPUT_H

#include <cstdint>

#include "jpegdec.h"

// Size of component c's output plane in samples at the handle's scale
// (down_sample), with the 4:2:0 conversion of out_type 1 applied to the
// chroma planes (half the luma plane's width and/or height). Packed types
// (11, 12) report plane 0 in pixels of three bytes. Clipped placement must
// stay inside this rectangle.
void qel_jpegdec_plane_size(const MJpegDecodeContext *s, int c, int32_t *w, int32_t *h);

// Columns and rows of component c's plane that unclipped (whole-block)
// placement writes at the handle's scale: every MCU column and row of an
// interleaved scan or of a one-component scan, whichever reaches further,
// with the same 4:2:0 conversion. Packed types count pixels. With
// stridemode 1 each plane needs a stride of at least `cols` and `rows` rows.
void qel_jpegdec_whole_block_extent(const MJpegDecodeContext *s, int c, int64_t *cols,
                                    int64_t *rows);

void qel_jpegdec_check_JPEG_OUTPUT_TYPE(MJpegDecodeContext *s);
int qel_jpegdec_caculate_stridemode(MJpegDecodeContext *s);
void qel_jpegdec_set_stride_yuv420(MJpegDecodeContext *s, int32_t *strides);
int qel_jpegdec_check_input_memory(MJpegDecodeContext *s);
void qel_jpegdec_file_linesizes(MJpegDecodeContext *s);

#endif
