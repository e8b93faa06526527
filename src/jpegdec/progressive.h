// Progressive decoding driver and final reconstruction.
#ifndef QEL_PROGRESSIVE_H
#define QEL_PROGRESSIVE_H

#include "jpegdec.h"

int qel_jpegdec_decode_progressive(MJpegDecodeContext *s, const uint8_t **pbuf,
                                   const uint8_t **pend);
// Dequantizes, transforms and places every block of the coefficient buffers.
int qel_jpegdec_Progressive_Deq_Idct(MJpegDecodeContext *s);

#endif
