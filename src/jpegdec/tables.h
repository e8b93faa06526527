// Quantization, Huffman and conditioning table segments, and the fixed tables.
#ifndef QEL_TABLES_H
#define QEL_TABLES_H

#include "jpegdec.h"

extern const uint8_t natural_order[80];
extern const int32_t aan_scales[64];
extern const double aan_factors[8];
// The three segment readers expect the bit reader at the length field, just past the marker, and
// return 0 on success.
int qel_jpegdec_dec_mjpeg_decode_dqt(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_dht(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_dac(MJpegDecodeContext *s);
void qel_jpegdec_reset_arith_conditioning(MJpegDecodeContext *s);
// Call this before reading a DQT segment, which may store its entries through scan_order.
void qel_jpegdec_init_scan_order(MJpegDecodeContext *s);
void qel_jpegdec_build_dct_table(MJpegDecodeContext *s, int tq);
void qel_jpegdec_DH_free_vlc(qel_vlc *vlc);
int qel_jpegdec_arith_tbl_free(MJpegDecodeContext *s);

#endif
