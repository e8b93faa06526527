// Frame driver: the marker walk of the decode and information calls.
#ifndef QEL_FRAME_H
#define QEL_FRAME_H

#include "jpegdec.h"

struct qel_walk_input {
    const uint8_t *stream;
    int32_t stream_len;
    int32_t idct_mode;
    int32_t out_type;
    uint8_t *out_buf[4];
    int32_t buffersize[4];
    int32_t out_stride[4];
};
int qel_jpegdec_dec_mjpeg_decode_frame(const qel_walk_input *in, MJpegDecodeContext *s,
                                       JPEG_EXIF_REQ *exif);
int qel_jpegdec_info_walk(MJpegDecodeContext *s, const uint8_t *stream, int32_t len,
                          JPEG_EXIF_REQ *exif);
// Results of the marker loop between progressive scans, besides a negative
// status.
enum qel_marker_loop_result : int {
    QEL_SCAN_FOLLOWS = 0, // a scan header was read; its scan data follows
    QEL_FRAME_ENDS = 1    // the picture or the data ended
};
int qel_jpegdec_read_marker(MJpegDecodeContext *s, const uint8_t **pbuf, const uint8_t **pend);


// Copies the frame facts into the record of the information call or of the
// stand-alone parser (both carry the same five fields).
template <class Info> inline void qel_jpegdec_fill_info(const MJpegDecodeContext *s, Info *info) {
    info->width = s->width;
    info->height = s->height;
    info->jpeg_type = s->jpeg_type;
    info->coding_type = s->coding_type;
    info->bits = s->bits;
}

#endif
