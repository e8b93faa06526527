// Progressive frames: collected scan by scan in whole-picture coefficient
// buffers and reconstructed when the frame ends.
#include "jpegdec.h"
#include "report.h"

int qel_jpegdec_decode_progressive(MJpegDecodeContext *s, const uint8_t **, const uint8_t **) {
    // Not decoded by this build: the walk ends with a clear refusal.
    QEL_ERR("progressive scans are not decoded by this build.\n");
    s->unread_marker = 0xD9;
    return JPEG_DEC_ERR_UNSUPPORTED;
}
