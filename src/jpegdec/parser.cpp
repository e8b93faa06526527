// The stand-alone parser: a light marker walk on a temporary context that
// reports the first frame header's properties without a decoder handle.
#include <cstring>
#include <memory>

#include "jpegdec.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "tables.h"
#include "sof.h"
#include "segments.h"
#include "frame.h"

namespace {

// Finds the start of image, then walks the segments after it on a zeroed context, feeding table,
// application and comment segments to the decoder's own segment readers. A supported SOF marker
// only records the coding mode and stops the walk. The frame header itself is read after the loop,
// from the bit reader left at its start, and the caller's info is filled from the context.
// Whichever way the function returns, the context is released.
const char kOp[] = "JPEG_Parser_Start";

// Releases everything the temporary context obtained.
struct TemporaryContext {
    MJpegDecodeContext *s;
    explicit TemporaryContext(MJpegDecodeContext *ctx) : s(ctx) {}
    // Runs on every return after the context is obtained. What the context holds goes first, since
    // that call still reads the struct freed after it.
    ~TemporaryContext() {
        qel_jpegdec_free_context(s);
        qel_free(s);
    }
};

const uint8_t *find_soi2(const uint8_t *p, int32_t len) {
    // Stopping at i + 1 < len keeps p[i + 1] inside the data, so a single byte yields nullptr.
    for (int32_t i = 0; i + 1 < len; ++i)
        if (p[i] == 0xFF && p[i + 1] == QEL_M_SOI) return p + i;
    return nullptr;
}

// Why the walk stopped. Loop still standing after the walk means the data ran out exactly at the
// end of a segment.
enum class Next { Loop, FrameHeader, Missing, Return };

} // namespace

extern "C" QELJPEGDEC_API int32_t JPEG_Parser_Start(JPEG_PARSER_HANDLE hnd, JPEG_PARSER_INPUT *in,
                                                    JPEG_PARSER_INFO *info) {
    if (!hnd || !in || !info) {
        QEL_ERROR_AT(kOp, "JPEG_Parser_Start, input param is NULL.\n");
        return JPEG_DEC_ERR_GENERIC;
    }
    MJpegDecodeContext *ctx = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
    if (!ctx) {
        std::printf("%s,%s,%d: malloc fail\n", QEL_SRC_FILE, kOp, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    TemporaryContext temp(ctx);
    MJpegDecodeContext *s = ctx;
    // The parser handle describes an empty work buffer and no lookup areas.
    s->buffer_size = hnd->buffer_size;
    s->max_buffer_len = hnd->max_buffer_len;
    s->buffer = nullptr;
    s->max_buffer_len = 0;
    s->adobe_marker = 0;
    s->adobe_transform = 0;

    const uint8_t *soi = (in->pStream && in->nStreamLen > 0) ? find_soi2(in->pStream, in->nStreamLen) : nullptr;
    const uint8_t *end = in->pStream + (in->nStreamLen > 0 ? in->nStreamLen : 0);
    // At least one byte must follow the SOI: a stream of just FF D8 gives soi + 2 == end and fails
    // here.
    if (!soi || soi + 2 >= end) return JPEG_DEC_ERR_GENERIC;
    const uint8_t *pos = soi + 2;

    Next next = Next::Loop;
    while (pos < end && next == Next::Loop) {
        int marker = qel_jpegdec_find_marker(&pos, end);
        if (marker < 0) {
            next = Next::Missing;
            break;
        }
        int64_t n = end - pos;
        if (n > s->buffer_size) {
            s->buffer_size = int32_t(n);
            // 64 bytes are kept beyond the payload, so n = 1000 asks for 1064.
            if (n + 64 > s->max_buffer_len) {
                s->buffer = static_cast<uint8_t *>(qel_fast_realloc(s->buffer, &s->max_buffer_len, n + 64));
                if (!s->buffer) {
                    std::printf("%s,%s,%d: malloc fail\n", QEL_SRC_FILE, kOp, __LINE__);
                    return JPEG_DEC_ERR_MEMORY;
                }
            }
        }
        if (marker == QEL_M_SOS) {
            // An SOS that ends the data leaves nothing to copy, and no work
            // buffer may have been obtained yet.
            if (n > 0) std::memcpy(s->buffer, pos, size_t(n));
            qel_init_get_bits(&s->gb, s->buffer, n * 8);
        } else {
            // Segments other than SOS are read in place, without a copy.
            qel_init_get_bits(&s->gb, pos, n * 8);
        }
        if (qel_is_app_marker(marker)) {
            qel_jpegdec_dec_mjpeg_decode_app(s);
        } else if (marker == QEL_M_COM && qel_jpegdec_dec_mjpeg_decode_com(s) < 0) {
            // An unreadable comment ends the walk with the same status as a missing frame header.
            QEL_ERROR_AT(kOp, "parser Comment fail.\n");
            next = Next::Missing;
            break;
        }
        switch (marker) {
        case QEL_M_SOF0: case QEL_M_SOF1: case QEL_M_SOF2: case QEL_M_SOF9: case QEL_M_SOF10:
            // The offset from SOF0 is the coding type: SOF0 gives 0, SOF2 gives 2, SOF10 gives 10.
            s->coding_type = marker - QEL_M_SOF0;
            next = Next::FrameHeader;
            break;
        case QEL_M_SOF3:
            // The lossless flags must be set before the frame header is decoded below, as it works
            // on this same context.
            s->ls = 0;
            s->coding_type = QEL_CODING_SOF3;
            s->lossless = 1;
            s->progressive_mode = 0;
            next = Next::FrameHeader;
            break;
        case QEL_M_SOF55:
            s->coding_type = QEL_CODING_LS;
            s->lossless = 1;
            s->ls = 1;
            s->progressive_mode = 0;
            next = Next::FrameHeader;
            break;
        case QEL_M_DHT:
            if (qel_jpegdec_dec_mjpeg_decode_dht(s) < 0) {
                QEL_ERROR_AT(kOp, "huffman table decode error\n");
                return JPEG_DEC_ERR_GENERIC;
            }
            break;
        case QEL_M_SOF5: case QEL_M_SOF6: case QEL_M_SOF7: case QEL_M_JPG: case QEL_M_SOF11: case QEL_M_SOF13: case QEL_M_SOF14: case QEL_M_SOF15:
            QEL_ERROR_AT(kOp, "mjpeg: unsupported coding type (%x)\n", marker);
            return JPEG_DEC_ERR_GENERIC;
        case QEL_M_DQT:
            qel_jpegdec_dec_mjpeg_decode_dqt(s);
            break;
        case QEL_M_DRI:
            qel_jpegdec_dec_mjpeg_decode_dri(s);
            break;
        default:
            break;
        }
        // A break inside the switch leaves only the switch; this one ends the walk before pos
        // moves on, with gb still at the frame header.
        if (next != Next::Loop) break;
        // Bits read are rounded up to whole bytes (index 529 gives 67), and a count reaching past
        // the data is clamped to end.
        int64_t consumed = (int64_t(s->gb.index) + 7) / 8;
        pos = consumed >= end - pos ? end : pos + consumed;
    }

    if (next == Next::FrameHeader) {
        // On a bad frame header info is left unwritten.
        if (qel_jpegdec_dec_mjpeg_decode_sof(s) < 0) return JPEG_DEC_ERR_GENERIC;
        qel_jpegdec_fill_info(s, info);
        return 0;
    }
    if (next == Next::Missing) {
        QEL_ERROR_AT(kOp, "SOF missing, stream error.\n");
        return JPEG_DEC_ERR_NO_DATA;
    }
    return JPEG_DEC_ERR_GENERIC; // end of data without a frame header
}
