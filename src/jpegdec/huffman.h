// Derived Huffman decoding tables and the sequential Huffman decoder.
#ifndef QEL_HUFFMAN_H
#define QEL_HUFFMAN_H

#include "jpegdec.h"

// Decoding table derived from a HuffTable at the start of a scan.
struct d_derived_tbl {
    int32_t maxcode[18];   // largest code of each length, -1 when none; [17] stops every search
    int32_t valoffset[18]; // index in symbols of the first code of a length, minus that code
    const HuffTable *table;
    int32_t lookup[256];   // next 8 bits -> (length << 8) | symbol, or 9 << 8 for longer codes
};

int qel_jpegdec_jpeg_make_d_derived_tbl(MJpegDecodeContext *s, int isDC, int tblno, d_derived_tbl *slot);
int qel_jpegdec_start_pass_huff_decoder(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu_lossless(MJpegDecodeContext *s, int b);
int qel_jpegdec_read_restart_marker(MJpegDecodeContext *s);

#endif
