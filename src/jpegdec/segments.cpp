// Restart interval, application and comment segments.
#include <cstring>

#include "jpegdec.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "segments.h"
#include "sof.h"

// Parses marker segments out of the shared bit reader s->gb, with each routine starting at the
// 16-bit segment length, which counts its own two bytes. Results stay in the context for the frame
// and scan stages, except Exif bytes, which go to the caller's buffer. Order matters for comments:
// a CS=ITU601 text seen before the frame header steers the classification there, while one seen
// afterwards adjusts the jpeg_type already stored.
int qel_jpegdec_dec_mjpeg_decode_dri(MJpegDecodeContext *s) {
    if (qel_get_bits(&s->gb, 16) != 4) return JPEG_DEC_ERR_GENERIC;
    s->restart_interval = int32_t(qel_get_bits(&s->gb, 16));
    s->restart_count = 0;
    return 0;
}

void qel_jpegdec_dec_mjpeg_decode_app(MJpegDecodeContext *s) {
    int32_t len = int32_t(qel_get_bits(&s->gb, 16));
    qel_skip_bits(&s->gb, 8 * int64_t(len - 2));
}

int qel_jpegdec_dec_mjpeg_decode_app1(MJpegDecodeContext *s, JPEG_EXIF_REQ *req) {
    GetBitContext *gb = &s->gb;
    int32_t len = int32_t(qel_get_bits(gb, 16));
    if (len < 6) {
        std::printf("[QELJPEGDEC ERROR]: Func:%s, Line:%d, app1 length:%d < 6.\n ", __func__, __LINE__, len);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    if (8 * int64_t(len) > qel_bits_left(gb)) {
        std::printf("[QELJPEGDEC ERROR]: Func:%s, Line:%d, app1 length:%d.\n ", __func__, __LINE__, len);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    uint32_t ident = qel_get_bits(gb, 32);
    // Six bytes are gone: two of length and four of identifier. A length of 6 therefore leaves n
    // at 0, and the Exif test needs two more for the filler.
    int32_t n = len - 6;
    if (ident == 0x45786966u && n >= 2) { // "Exif"
        qel_skip_bits(gb, 16);
        n -= 2;
        if (req && req->nEnable == 1 && req->pExifBuf && req->pExifBuf->pBuf) {
            JPEG_EXIF_BUF *eb = req->pExifBuf;
            // Cleared before the size test, so a payload that does not fit reports length 0 rather
            // than an old value.
            eb->nExifLen = 0;
            // The length was checked against the data above, so the n bytes
            // after the filler lie inside the input.
            if (n < eb->nBufSize) {
                // The copy does not move the reader; index counts bits, hence the shift to bytes.
                // The skip below consumes the n bytes whether or not they were copied.
                std::memcpy(eb->pBuf, gb->buffer + (gb->index >> 3), size_t(n));
                eb->nExifLen = uint32_t(n);
            }
        }
    }
    qel_skip_bits(gb, 8 * int64_t(n));
    return 0;
}

int qel_jpegdec_dec_mjpeg_decode_app14(MJpegDecodeContext *s) {
    GetBitContext *gb = &s->gb;
    int32_t len = int32_t(qel_get_bits(gb, 16));
    // Twelve bytes cover the 5-byte name, the 6 skipped bytes and the transform byte.
    if (len - 2 >= 12) {
        static const char adobe[5] = {'A', 'd', 'o', 'b', 'e'};
        int matched = 0;
        while (matched < 5 && qel_get_bits(gb, 8) == uint8_t(adobe[matched])) ++matched;
        if (matched == 5) {
            qel_skip_bits(gb, 6 * 8); // version and the two flag words
            s->adobe_transform = int32_t(qel_get_bits(gb, 8));
            s->adobe_marker = 1;
            return 0;
        }
    }
    QEL_ERR("Start of APP14 does not match Adobe, or too short.\n");
    return 0;
}

int qel_jpegdec_dec_mjpeg_decode_com(MJpegDecodeContext *s) {
    GetBitContext *gb = &s->gb;
    int32_t len = int32_t(qel_get_bits(gb, 16));
    if (len < 2) return 0;
    // The reader is already 16 bits into the segment, so these are taken back before testing that
    // the whole segment ends within the data.
    if (int64_t(gb->index) - 16 + 8 * int64_t(len) > gb->size_in_bits) return 0;
    // len - 1 is the n text bytes plus one terminator; a length of 2 still gets one byte for the
    // empty string.
    s->cbuf_comment = static_cast<uint8_t *>(qel_fast_realloc(s->cbuf_comment, &s->cbuf_comment_size, len - 1));
    if (!s->cbuf_comment) return JPEG_DEC_ERR_MEMORY;
    char *text = reinterpret_cast<char *>(s->cbuf_comment);
    int32_t n = len - 2;
    for (int32_t i = 0; i < n; ++i) text[i] = char(qel_get_bits(gb, 8));
    // A final newline gives way to the terminator, so "AVID\n" still compares equal to "AVID".
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
    else
        text[n] = '\0';

    if (std::strcmp(text, "AVID") == 0) {
        s->buggy_avid = 1;
    } else if (std::strcmp(text, "CS=ITU601") == 0) {
        s->cs_itu601 = 1;
        switch (s->jpeg_type) {
        // Full-range types (and one refusal number) become their ITU twin.
        case JPEG_TYPE_YUV420: case JPEG_TYPE_YUV422: case JPEG_TYPE_YUV444: case JPEG_TYPE_YUV440:
        case JPEG_TYPE_YUV411: case JPEG_TYPE_YUV420_H4: case QEL_REFUSED_DEEP_RGB_IDS:
        case JPEG_TYPE_YUV440_CR2: case JPEG_TYPE_YUVA420:
            // Relies on each ITU type being numbered exactly one below its full-range twin.
            s->jpeg_type -= 1;
            break;
        default:
            break;
        }
    }
    return 0;
}
