// Frame header and picture classification.
#ifndef QEL_SOF_H
#define QEL_SOF_H

#include "jpegdec.h"

int qel_jpegdec_dec_mjpeg_decode_sof(MJpegDecodeContext *s);
// Classification of a reduced sampling identifier; exposed for table tests.
uint32_t qel_jpegdec_reduce_sampling_id(uint32_t id);

#endif
