// Lossless JPEG scans (predictive coding of samples).
#include "jpegdec.h"
#include "report.h"
#include "lossless.h"

int qel_jpegdec_lossless_decode_rgb_scan(MJpegDecodeContext *, int, int, int) {
    QEL_ERR("lossless scans are not decoded by this build.\n");
    return JPEG_DEC_ERR_UNSUPPORTED;
}

int qel_jpegdec_lossless_decode_scan(MJpegDecodeContext *, int, int, int) {
    QEL_ERR("lossless scans are not decoded by this build.\n");
    return JPEG_DEC_ERR_UNSUPPORTED;
}
