// Output into the host's file, band by band.
#ifndef QEL_FILEOUT_H
#define QEL_FILEOUT_H

#include "jpegdec.h"

// Writes the band of MCU row mb_row of every scan component.
int qel_jpegdec_write_scan_band(MJpegDecodeContext *s, int mb_row);
// Writes the band of one block row of component c (progressive pictures).
int qel_jpegdec_write_block_row_band(MJpegDecodeContext *s, int block_row, int c);
// Writes `rows` rows of component c's plane from src (rows `stride` bytes
// apart), the first being plane row `first`; rows past the plane are left out.
int qel_jpegdec_write_plane_rows(MJpegDecodeContext *s, int c, int64_t first, int rows, const uint8_t *src,
                                 int64_t stride);
// Writes row `row` of a packed picture, `bytes` bytes a row, from line.
int qel_jpegdec_write_packed_row(MJpegDecodeContext *s, int64_t row, const uint8_t *line, int64_t bytes);

#endif
