// Sequential scan loop.
#ifndef QEL_SCAN_H
#define QEL_SCAN_H

#include "jpegdec.h"

int qel_jpegdec_decode_scan(MJpegDecodeContext *s);

#endif
