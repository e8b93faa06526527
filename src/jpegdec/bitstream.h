// Stream primitives: marker search, bit reader and writer, JPEG-LS unescaping.
#ifndef QEL_BITSTREAM_H
#define QEL_BITSTREAM_H

#include "jpegdec.h"

int qel_jpegdec_find_marker(const uint8_t **pbuf, const uint8_t *buf_end);
void qel_init_get_bits(GetBitContext *gb, const uint8_t *data, int64_t bit_size);
uint32_t qel_get_bits(GetBitContext *gb, int n);
uint32_t qel_get_bits1(GetBitContext *gb);
void qel_skip_bits(GetBitContext *gb, int64_t n);
int64_t qel_bits_left(const GetBitContext *gb);
uint32_t qel_jpegdec_get_bits_padded(GetBitContext *gb, int n);
struct PutBitContext {
    uint32_t bit_buf;
    int32_t bit_left;
    uint8_t *buf, *buf_ptr, *buf_end;
};
void qel_init_put_bits(PutBitContext *pb, uint8_t *buf, int32_t size);
void put_bits(PutBitContext *pb, int n, uint32_t value);
void qel_flush_put_bits(PutBitContext *pb);
// Zero bytes the JPEG-LS staging writes after the staged data.
constexpr int QEL_LS_STAGING_PADDING = 64;
// Bytes of JPEG-LS scan data before the next marker (or the end).
int64_t qel_jpegdec_ls_extent(const uint8_t *buf, const uint8_t *buf_end);
void qel_jpegdec_unescape_ls(MJpegDecodeContext *s, const uint8_t *buf, const uint8_t *buf_end,
                             const uint8_t **data_out, int32_t *size_out);

#endif
