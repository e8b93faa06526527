// Output into the host's file, band by band.
#ifndef QEL_FILEOUT_H
#define QEL_FILEOUT_H

#include "jpegdec.h"

// Writes the band of MCU row mb_row of every scan component.
int qel_jpegdec_write_scan_band(MJpegDecodeContext *s, int mb_row);
// Writes the band of one block row of component c (progressive pictures).
int qel_jpegdec_write_block_row_band(MJpegDecodeContext *s, int block_row, int c);

#endif
