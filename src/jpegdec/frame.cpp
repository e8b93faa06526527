// The frame driver: walks a stream from its SOI marker, hands every segment
// to its parser, refuses unsupported coding processes and starts each scan.
// The information walk is the same walk stopping at the first frame header.
#include <cstring>

#include "jpegdec.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "tables.h"
#include "sof.h"
#include "segments.h"
#include "frame.h"
#include "sos.h"
#include "output.h"
#include "progressive.h"
#include "jpegls.h"
#include "idct/idct_select.h"

namespace {

const char kDecodeOp[] = "qel_jpegdec_dec_mjpeg_decode_frame";
const char kInfoOp[] = "JPEG_Dec_Get_Info";


struct Walk {
    MJpegDecodeContext *s;
    bool info;       // information walk: stops at the first frame header
    const char *op;  // operation named in the banners
    JPEG_EXIF_REQ *exif;
    const uint8_t *soi;
    const uint8_t *pos;
    const uint8_t *end;
    int failure;     // status of the parser or scan that ended the walk
};

// Finds FF D8 FF; returns its position or null.
const uint8_t *find_soi(const uint8_t *p, int32_t len) {
    for (int32_t i = 0; i + 2 < len; ++i)
        if (p[i] == 0xFF && p[i + 1] == QEL_M_SOI && p[i + 2] == 0xFF) return p + i;
    return nullptr;
}

// Gives the work buffer at least `needed` bytes; the capacity really held
// (max_buffer_len) decides, whatever buffer_size records.
int ensure_work_buffer(MJpegDecodeContext *s, int64_t needed) {
    if (s->max_buffer_len < 0) {
        std::printf("%s:%d: max_buffer_len < 0.\n", QEL_SRC_FILE, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    if (needed <= s->max_buffer_len && s->buffer) return 0;
    s->buffer = static_cast<uint8_t *>(qel_fast_realloc(s->buffer, &s->max_buffer_len, needed));
    if (!s->buffer) {
        std::printf("%s:%d: malloc ChannelContext buffer fail\n", QEL_SRC_FILE, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    return 0;
}

// Every scan but a JPEG-LS one is read where it lies in the host's stream:
// the readers of entropy-coded data never read at or past the end of the
// data they are given. The work buffer is still sized for the largest
// segment met (buffer_size); only JPEG-LS scans are staged into it.
int setup_reader(Walk &w, int marker) {
    MJpegDecodeContext *s = w.s;
    int64_t n = w.end - w.pos;
    if (n > (INT32_MAX - 7) / 8 - QEL_LS_STAGING_PADDING) return JPEG_DEC_ERR_MEMORY; // bit count would not fit
    if (n > s->buffer_size) {
        s->buffer_size = int32_t(n);
        int r = ensure_work_buffer(s, n);
        if (r < 0) return r;
    }
    if (marker == QEL_M_SOS && s->ls) {
        int r = ensure_work_buffer(s, n + QEL_LS_STAGING_PADDING);
        if (r < 0) return r;
        const uint8_t *data;
        int32_t staged;
        qel_jpegdec_unescape_ls(s, w.pos, w.end, &data, &staged);
        s->ls_raw = w.pos;
        s->ls_raw_end = w.end;
        qel_init_get_bits(&s->gb, data, int64_t(staged) * 8);
    } else {
        qel_init_get_bits(&s->gb, w.pos, n * 8);
    }
    return 0;
}

void advance_by_reader(Walk &w) {
    int64_t consumed = (int64_t(w.s->gb.index) + 7) / 8;
    if (consumed < 0) consumed = 0;
    w.pos = (consumed >= w.end - w.pos) ? w.end : w.pos + consumed;
}

// Position of the first marker at or after p that is not a restart marker
// (restart markers belong to the scan data), or the end of the input.
const uint8_t *next_non_restart_marker(const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const void *ff = std::memchr(p, 0xFF, size_t(end - p));
        if (!ff) break;
        const uint8_t *m = static_cast<const uint8_t *>(ff);
        if (m + 1 >= end) break;
        // The marker codes of the marker search: 0xFF 0x00 and fill bytes are not.
        if (m[1] >= QEL_M_SOF0 && m[1] <= QEL_M_COM && !qel_is_rst_marker(m[1])) return m;
        p = m + 1;
    }
    return end;
}

// Where the search for the end of a scan's data may start. The entropy
// decoder never reads past a marker other than a restart marker by more than
// the few bytes its bit buffer holds, so the search starts a little before
// where it stopped instead of at the first data byte, which spares a second
// pass over the data.
const uint8_t *scan_search_start(const Walk &w, const uint8_t *header, const uint8_t *data) {
    constexpr int64_t kReadAhead = 64; // more than the decoder ever holds unread
    const uintptr_t at = reinterpret_cast<uintptr_t>(w.s->next_input_byte);
    const uintptr_t first = reinterpret_cast<uintptr_t>(header), last = reinterpret_cast<uintptr_t>(w.end);
    if (at < first || at > last) return data; // no decoder position in this scan's data
    const int64_t offset = int64_t(at - first);
    if (offset - kReadAhead <= data - header) return data;
    return header + (offset - kReadAhead);
}

// After a scan decoded without a failure: the walk has consumed the scan's
// data, and the EOI marker when it follows at once (the picture then ends).
// Every coding process counts its bytes this way; the progressive driver
// leaves the position after the EOI it meets.
void pass_scan_data(Walk &w, const uint8_t *header) {
    MJpegDecodeContext *s = w.s;
    if (s->progressive_mode) return;
    const int64_t header_len = w.end - header >= 2 ? (int64_t(header[0]) << 8) | header[1] : 0;
    const uint8_t *data = header_len < w.end - header ? header + header_len : w.end;
    w.pos = next_non_restart_marker(scan_search_start(w, header, data), w.end);
    if (w.end - w.pos >= 2 && w.pos[1] == QEL_M_EOI) {
        w.pos += 2;
        s->unread_marker = QEL_M_EOI;
    }
}

// Outcome of one dispatched marker: go on after advancing by what the bit
// reader consumed (Continue) or from where the step left the position
// (Positioned), end the walk, or return a result at once.
enum class Step { Continue, Positioned, EndWalk, Return };

Step run_frame_header(Walk &w, int &result) {
    MJpegDecodeContext *s = w.s;
    int r = qel_jpegdec_dec_mjpeg_decode_sof(s);
    if (w.info) {
        result = r;
        return Step::Return;
    }
    if (r < 0) {
        w.failure = r;
        return Step::EndWalk;
    }
    return Step::Continue;
}

Step refuse_coding(Walk &w, int coding, const char *msg, int status, int &result) {
    w.s->coding_type = coding;
    QEL_ERROR_AT(w.op, "%s", msg);
    result = status;
    return Step::Return;
}

// Frame types this library does not decode: "SOFn" and what it codes.
Step refuse_sof(Walk &w, int n, const char *what, int &result) {
    QEL_ERROR_AT(w.op, "mjpeg: unsupported coding type (SOF%d)\nSOF%d: %s\n", n, n, what);
    w.s->coding_type = n;
    result = JPEG_DEC_ERR_FORMAT;
    return Step::Return;
}

Step scan_step(Walk &w, int &result) {
    MJpegDecodeContext *s = w.s;
    if (!s->got_sof || w.info) return Step::Continue;
    s->scan_count++;
    s->sos_seen = 1;
    if (!s->lossless && !s->ls) {
        if (!s->dqt_seen) {
            QEL_ERROR_AT(w.op, "Input stream not define quantification table.\n");
            result = JPEG_DEC_ERR_DQT;
            return Step::Return;
        }
        if (!s->arith_code && !s->dht_seen) {
            QEL_ERROR_AT(w.op, "Input stream not define huffman table.\n");
            result = JPEG_DEC_ERR_NO_TABLE;
            return Step::Return;
        }
        if (s->arith_code && !s->dac_seen) {
            QEL_ERROR_AT(w.op, "Input stream not define DAC table.\n");
            result = JPEG_DEC_ERR_NO_TABLE;
            return Step::Return;
        }
    }
    if (s->use_file_out) {
        s->band = static_cast<uint8_t *>(qel_mallocz(256 * uint64_t(s->aligned_width)));
        if (!s->band) {
            std::printf("%s,%s,%d: malloc fail\n", QEL_SRC_FILE, w.op, __LINE__);
            result = JPEG_DEC_ERR_MEMORY;
            return Step::Return;
        }
        for (int c = 0; c < 4; ++c) s->out_buf[c] = s->band + 64 * int64_t(c) * s->aligned_width;
    }
    qel_jpegdec_check_JPEG_OUTPUT_TYPE(s);
    const uint8_t *header = w.pos;
    s->next_input_byte = nullptr; // set by an entropy decoder that reads through it
    int r = s->progressive_mode ? qel_jpegdec_decode_progressive(s, &w.pos, &w.end)
                                : qel_jpegdec_dec_mjpeg_decode_sos(s);
    qel_freep(&s->band);
    if (r < 0) {
        w.failure = r;
        return Step::EndWalk;
    }
    pass_scan_data(w, header);
    // Pictures after an AVID comment are decoded up to the end of their first
    // scan; all others go on to their next scans (the sequential loop ends
    // the walk once every component is decoded).
    if (s->buggy_avid) return Step::EndWalk;
    return Step::Positioned;
}

Step dispatch(Walk &w, int marker, int &result) {
    MJpegDecodeContext *s = w.s;
    switch (marker) {
    case QEL_M_SOF0:
        s->coding_type = QEL_CODING_SOF0;
        return run_frame_header(w, result);
    case QEL_M_SOF1:
        s->coding_type = QEL_CODING_SOF1;
        s->lossless = s->ls = s->progressive_mode = 0;
        return run_frame_header(w, result);
    case QEL_M_SOF2:
        s->lossless = s->ls = 0;
        s->coding_type = QEL_CODING_SOF2;
        s->progressive_mode = 1;
        return run_frame_header(w, result);
    case QEL_M_SOF3:
        s->ls = 0;
        s->coding_type = QEL_CODING_SOF3;
        s->progressive_mode = 0;
        s->lossless = 1;
        return run_frame_header(w, result);
    case QEL_M_SOF9:
        s->arith_code = 1;
        s->coding_type = QEL_CODING_SOF9;
        return run_frame_header(w, result);
    case QEL_M_SOF10:
        s->arith_code = 1;
        s->coding_type = QEL_CODING_SOF10;
        s->progressive_mode = 1;
        return run_frame_header(w, result);
    case QEL_M_SOF55:
        s->coding_type = QEL_CODING_LS;
        s->ls = 1;
        s->progressive_mode = 0;
        s->lossless = 1;
        return run_frame_header(w, result);
    case QEL_M_SOF5:
        return refuse_sof(w, QEL_CODING_SOF5, "differential sequential, huffman", result);
    case QEL_M_SOF6:
        return refuse_sof(w, QEL_CODING_SOF6, "differential progressive, huffman", result);
    case QEL_M_SOF7:
        return refuse_sof(w, QEL_CODING_SOF7, "differential lossless, huffman", result);
    case QEL_M_JPG:
        return refuse_coding(w, s->coding_type, "mjpeg: unsupported coding type (Reserved for JPEG extensions)\n",
                             JPEG_DEC_ERR_GENERIC, result);
    case QEL_M_SOF11:
        return refuse_sof(w, QEL_CODING_SOF11, "lossless, arithmetic", result);
    case QEL_M_SOF13:
        return refuse_sof(w, QEL_CODING_SOF13, "differential sequential, arithmetic", result);
    case QEL_M_SOF14:
        return refuse_sof(w, QEL_CODING_SOF14, "differential progressive, arithmetic", result);
    case QEL_M_SOF15:
        return refuse_sof(w, QEL_CODING_SOF15, "differential lossless, arithmetic", result);
    case QEL_M_DHT: {
        int r = qel_jpegdec_dec_mjpeg_decode_dht(s);
        if (r < 0) {
            QEL_ERROR_AT(w.op, "huffman table decode error\n");
            w.failure = r;
            return Step::EndWalk;
        }
        s->dht_seen = 1;
        return Step::Continue;
    }
    case QEL_M_DAC:
        qel_jpegdec_dec_mjpeg_decode_dac(s);
        s->dac_seen = 1;
        return Step::Continue;
    case QEL_M_EOI:
        return Step::EndWalk;
    case QEL_M_SOS:
        return scan_step(w, result);
    case QEL_M_DQT: {
        int r = qel_jpegdec_dec_mjpeg_decode_dqt(s);
        if (r < 0) {
            w.failure = r;
            return Step::EndWalk;
        }
        s->dqt_seen = 1;
        return Step::Continue;
    }
    case QEL_M_DRI:
        qel_jpegdec_dec_mjpeg_decode_dri(s);
        return Step::Continue;
    case QEL_M_APP1:
        qel_jpegdec_dec_mjpeg_decode_app1(s, w.exif);
        return Step::Continue;
    case QEL_M_APP14:
        qel_jpegdec_dec_mjpeg_decode_app14(s);
        return Step::Continue;
    case QEL_M_LSE: {
        int r = qel_jpegdec_ff_jpegls_decode_lse(s);
        if (r < 0) {
            w.failure = r;
            return Step::EndWalk;
        }
        return Step::Continue;
    }
    case QEL_M_COM: {
        int r = qel_jpegdec_dec_mjpeg_decode_com(s);
        if (r < 0) {
            QEL_ERROR_AT(w.op, "parser Comment fail.\n");
            w.failure = r;
            return Step::EndWalk;
        }
        return Step::Continue;
    }
    default:
        return Step::Continue;
    }
}

int finish_walk(Walk &w) {
    MJpegDecodeContext *s = w.s;
    qel_freep(&s->band);
    if (!s->got_sof) {
        QEL_ERROR_AT(w.op, "SOF missing in stream, stream error.\n");
        return w.info ? JPEG_DEC_ERR_NO_DATA : JPEG_DEC_ERR_NO_SOF;
    }
    if (w.info) return 0;
    if (!s->sos_seen) {
        QEL_ERROR_AT(w.op, "SOS missing in stream, stream error.\n");
        return JPEG_DEC_ERR_NO_SOS;
    }
    if (w.failure < 0) return w.failure;
    return int(w.pos - w.soi);
}

int run_walk(Walk &w, const uint8_t *stream, int32_t len) {
    MJpegDecodeContext *s = w.s;
    const uint8_t *soi = (stream && len > 0) ? find_soi(stream, len) : nullptr;
    if (!soi) {
        QEL_ERROR_AT(w.op, "No SOI start code in stream, stream error.\n");
        return JPEG_DEC_ERR_NO_DATA;
    }
    s->soi_seen = 1;
    s->restart_interval = 0;
    s->restart_count = 0;
    qel_jpegdec_ls_reset_presets(s);
    w.soi = soi;
    w.pos = soi + 2;
    w.end = stream + len;

    while (w.pos < w.end) {
        if (s->unread_marker == QEL_M_EOI) return finish_walk(w);
        s->unread_marker = qel_jpegdec_find_marker(&w.pos, w.end);
        if (s->unread_marker < 0) {
            QEL_ERROR_AT(w.op, "invalid header marker.\n");
            return JPEG_DEC_ERR_NO_MARKER;
        }
        int marker = s->unread_marker;
        int r = setup_reader(w, marker);
        if (r < 0) return r;
        if (marker >= QEL_M_APP0 && marker <= QEL_M_APP15 && marker != QEL_M_APP1 && marker != QEL_M_APP14)
            qel_jpegdec_dec_mjpeg_decode_app(s);
        int result = 0;
        Step step = dispatch(w, marker, result);
        if (step == Step::Return) return result;
        if (step == Step::EndWalk) return finish_walk(w);
        // Segments are passed by what their parsers read, in every kind of
        // frame: only entropy-coded data is searched for the next marker. A
        // scan step leaves the position after its scan's data itself.
        if (step == Step::Continue) advance_by_reader(w);
    }
    if (!s->got_sof) {
        QEL_ERROR_AT(w.op, "No JPEG data found in image\n");
        return JPEG_DEC_ERR_NO_DATA;
    }
    return finish_walk(w);
}

// A missing multiplier area for the fast integer mode ends the walk before
// its first marker.
bool dct_tables_present(const MJpegDecodeContext *s) {
    for (int i = 0; i < 4; ++i)
        if (!s->dct_table[i]) return false;
    return true;
}

} // namespace

int qel_jpegdec_dec_mjpeg_decode_frame(const qel_walk_input *in, MJpegDecodeContext *s,
                                       JPEG_EXIF_REQ *exif) {
    Walk w{s, false, kDecodeOp, exif, nullptr, nullptr, nullptr, 0};
    s->adobe_marker = 0;
    s->adobe_transform = -1;
    for (int c = 0; c < 4; ++c) {
        s->out_buf[c] = in->out_buf[c];
        s->buffersize[c] = in->buffersize[c];
        s->out_stride[c] = in->out_stride[c];
    }
    s->out_type = in->out_type;
    s->got_sof = s->soi_seen = s->sos_seen = 0;
    s->dqt_seen = s->dht_seen = s->dac_seen = 0;
    s->unread_marker = 0;
    s->progressive_mode = 0;
    s->arith_code = 0;
    s->ls = s->lossless = 0;
    s->end_of_data = 0;
    s->scan_comps_done = 0;
    if (s->idctflag == JPEG_IDCT_IFAST && !dct_tables_present(s)) {
        QEL_ERROR_AT(kDecodeOp, "dqt: malloc dct_table fail.\n");
        return finish_walk(w);
    }
    qel_jpegdec_update_cpu_flags(s);
    if (s->idctflag == JPEG_IDCT_FIX14_MMX) {
        s->idctflag = JPEG_IDCT_FIX14;
        s->idct_variant = QEL_FIX14_FORCE_MMX;
    } else if (s->idctflag == JPEG_IDCT_FIX14_C) {
        s->idctflag = JPEG_IDCT_FIX14;
        s->idct_variant = QEL_FIX14_FORCE_C;
    } else {
        s->idct_variant = QEL_FIX14_BY_FEATURES;
    }
    qel_jpegdec_resolve_forms(s); // the mode-9 form follows the variant
    if (qel_mode_holds_dequantized(s->idctflag)) qel_jpegdec_init_scan_order(s);
    qel_jpegdec_reset_arith_conditioning(s);
    return run_walk(w, in->stream, in->stream_len);
}

int qel_jpegdec_info_walk(MJpegDecodeContext *s, const uint8_t *stream, int32_t len, JPEG_EXIF_REQ *exif) {
    Walk w{s, true, kInfoOp, exif, nullptr, nullptr, nullptr, 0};
    s->adobe_marker = 0;
    s->adobe_transform = -1;
    s->got_sof = s->soi_seen = s->sos_seen = 0;
    s->unread_marker = 0;
    s->progressive_mode = 0;
    s->arith_code = 0;
    s->ls = s->lossless = 0;
    if (s->idctflag == JPEG_IDCT_IFAST && !dct_tables_present(s)) {
        QEL_ERROR_AT(kInfoOp, "dqt: malloc dct_table fail.\n");
        return finish_walk(w);
    }
    if (s->idctflag != JPEG_IDCT_DH_DEFAULT) qel_jpegdec_update_cpu_flags(s);
    return run_walk(w, stream, len);
}

int qel_jpegdec_read_marker(MJpegDecodeContext *s, const uint8_t **pbuf, const uint8_t **pend) {
    int counter = 1;
    if (*pbuf >= *pend) return QEL_FRAME_ENDS;
    while (*pbuf < *pend) {
        if (s->unread_marker == 0) s->unread_marker = qel_jpegdec_find_marker(pbuf, *pend);
        int64_t n = *pend - *pbuf;
        qel_init_get_bits(&s->gb, *pbuf, n * 8);
        auto advance = [&]() {
            int64_t consumed = (int64_t(s->gb.index) + 7) / 8;
            *pbuf = consumed >= n ? *pend : *pbuf + consumed;
        };
        switch (s->unread_marker) {
        case QEL_M_DHT: {
            int r = qel_jpegdec_dec_mjpeg_decode_dht(s);
            if (r < 0) {
                QEL_ERR("huffman table decode error\n");
                return r;
            }
            advance();
            break;
        }
        case QEL_M_DAC:
            ++counter;
            qel_jpegdec_dec_mjpeg_decode_dac(s);
            advance();
            break;
        case QEL_M_EOI:
            return QEL_FRAME_ENDS;
        case QEL_M_SOS: {
            int r = qel_jpegdec_read_sos(s);
            if (r < 0) {
                QEL_ERR("sos%d decode error\n", counter + 1);
                return r;
            }
            advance();
            s->unread_marker = 0;
            s->next_restart_num = 0;
            return QEL_SCAN_FOLLOWS;
        }
        case QEL_M_DQT: {
            int r = qel_jpegdec_dec_mjpeg_decode_dqt(s);
            if (r < 0) return r;
            advance();
            break;
        }
        case QEL_M_DRI:
            qel_jpegdec_dec_mjpeg_decode_dri(s);
            advance();
            break;
        case QEL_M_COM:
            if (qel_jpegdec_dec_mjpeg_decode_com(s) < 0) {
                QEL_ERR("parser Comment fail.\n");
                return QEL_FRAME_ENDS;
            }
            advance();
            break;
        case QEL_M_NONE:
            // No marker before the end of the data: the search left the
            // position at the end.
            return QEL_FRAME_ENDS;
        default:
            if (qel_is_app_marker(s->unread_marker)) {
                qel_jpegdec_dec_mjpeg_decode_app(s); // passed over, not parsed
                advance();
                break;
            }
            QEL_ERR("Invalid header marker \n");
            return JPEG_DEC_ERR_FORMAT;
        }
        s->unread_marker = 0;
    }
    return QEL_FRAME_ENDS;
}
