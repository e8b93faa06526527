// Restart interval, application and comment segments.
#ifndef QEL_SEGMENTS_H
#define QEL_SEGMENTS_H

#include "jpegdec.h"

// Declares the parsers for restart interval, application and comment segments, which all read from
// s->gb, positioned at the segment's length field.
int qel_jpegdec_dec_mjpeg_decode_dri(MJpegDecodeContext *s);
void qel_jpegdec_dec_mjpeg_decode_app(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_app1(MJpegDecodeContext *s, JPEG_EXIF_REQ *req);
int qel_jpegdec_dec_mjpeg_decode_app14(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_com(MJpegDecodeContext *s);

#endif
