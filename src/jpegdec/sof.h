// Frame header and picture classification.
#ifndef QEL_SOF_H
#define QEL_SOF_H

#include "jpegdec.h"

// Numbers a refused frame header stores in jpeg_type and prints in its
// message; no decoded picture carries them.
enum qel_refused_format : int {
    QEL_REFUSED_FOUR = 10,              // four 1x1 components, no usable transform
    QEL_REFUSED_LS_PALETTE = JPEG_TYPE_YUV411_ITU, // 8-bit JPEG-LS with a palette
    QEL_REFUSED_DEEP_PACKED_RGB = 17,   // lossless RGB above 9 bits
    QEL_REFUSED_DEEP_RGB_IDS = 19,      // R, G, B identifiers above 8 bits
    QEL_REFUSED_PACKED_FOUR = 22,       // lossless four 1x1 components
    QEL_REFUSED_DEEP_PACKED_FOUR = 24,  // the same above 9 bits
    QEL_REFUSED_DEEP_420 = 26,
    QEL_REFUSED_DEEP_422 = 28,
    QEL_REFUSED_DEEP_444 = 30,
    QEL_REFUSED_DEEP_YUVA = 33,
    QEL_REFUSED_DEEP_FOUR = 37,
    QEL_REFUSED_DEEP_GRAY = 39,
    QEL_TYPE_PASSES_CHECK = 40          // passes the final range check, never produced
};

int qel_jpegdec_dec_mjpeg_decode_sof(MJpegDecodeContext *s);
// Classification of a reduced sampling identifier; exposed for table tests.
uint32_t qel_jpegdec_reduce_sampling_id(uint32_t id);

#endif
