// Scan header and scan dispatch.
#ifndef QEL_SOS_H
#define QEL_SOS_H

#include "jpegdec.h"

int qel_jpegdec_read_sos(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_sos(MJpegDecodeContext *s);

#endif
