// Lossless JPEG scans: every sample is a Huffman-coded difference from a
// prediction made of its decoded neighbours. The differences of a row of
// MCUs are decoded a run at a time (up to the end of the row or of the
// restart interval), then the samples are rebuilt with the predictor chosen
// once per stretch of the row: the first row of an interval and the first
// column are the stretches with other rules.
#include <algorithm>
#include <cstring>

#include "jpegdec.h"
#include "alloc.h"
#include "entropy.h"
#include "entropy_source.h"
#include "fileout.h"
#include "lossless.h"
#include "report.h"

namespace {

const char kPackedWriterOp[] = "qel_jpegdec_downsample_mcu_line_to_data_lossess_rgb";
const char kYuvWriterOp[] = "qel_jpegdec_downsample_mcu_line_to_data_lossess_yuv";

// ---- prediction ----

template <int kPred>
QEL_INLINE int32_t predict(int32_t a, int32_t b, int32_t c) {
    switch (kPred) {
    case 0: return 0;
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    default: return (a + b) >> 1;
    }
}

// Selection values above 7 predict as 7.
int scan_predictor(int p) { return p < 0 ? 0 : p > 7 ? 7 : p; }

// Where the current restart interval began (MCU row and column). The first
// row of an interval predicts from the left; so does the next row up to the
// interval's first column.
struct Anchor {
    int y = 0, x = 0;
};

// A stretch [x0, x1) of MCU row y and whether it lies in the first row of
// its interval.
struct Stretch {
    int x0, x1;
    bool top_row;
};

// Splits the run [x0, x1) of row y where the top-row rule changes: at most
// two stretches.
int split_run(const Anchor &a, int y, int x0, int x1, Stretch *out) {
    if (y == a.y) {
        out[0] = {x0, x1, true};
        return 1;
    }
    if (y == a.y + 1 && x0 < a.x) {
        const int m = std::min(x1, a.x);
        out[0] = {x0, m, true};
        if (m == x1) return 1;
        out[1] = {m, x1, false};
        return 2;
    }
    out[0] = {x0, x1, false};
    return 1;
}

// The bit reader's position stands for the scan's progress: it moves only at
// the end of each restart interval, to the next byte and 16 bits further.
void pass_restart_marker(GetBitContext *gb) {
    const int64_t at = ((int64_t(gb->index) + 7) & ~int64_t(7)) + 16;
    gb->index = int32_t(std::min<int64_t>(at, int64_t(gb->size_in_bits) + 8));
}

bool reader_at_end(const GetBitContext *gb) { return gb->index >= gb->size_in_bits; }
bool reader_past_end(const GetBitContext *gb) { return gb->index > gb->size_in_bits; }

// Points the entropy byte source at the coded data after the scan header.
void start_byte_source(MJpegDecodeContext *s) {
    const int64_t at = s->gb.index >> 3;
    qel_entropy_source_start(s, s->gb.buffer + at, s->gb.size_in_bits / 8 - at);
}

void *malloc_or_report(uint64_t bytes, const char *op, int line) {
    void *p = qel_malloc(bytes ? bytes : 1);
    if (!p) std::printf("%s,%s,%d: malloc fail\n", QEL_SRC_FILE, op, line);
    return p;
}

// ---- scaled output ----

// Full-size samples kept of every 8 (residues, in order) by a scaled writer;
// d = 16 keeps every sample twice.
struct Residues {
    int n;
    uint8_t r[16];
};

const Residues *scaled_residues(int d, bool yuv) {
    static const Residues k1 = {1, {0}}, k2 = {2, {0, 4}}, k3p = {3, {0, 3, 6}}, k3y = {3, {0, 2, 5}},
                          k4 = {4, {0, 2, 4, 6}}, k5p = {5, {0, 2, 4, 6, 7}}, k5y = {5, {0, 1, 3, 4, 6}},
                          k7 = {7, {0, 1, 2, 3, 4, 5, 6}},
                          k16 = {16, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}};
    switch (d) {
    case 1: return &k1;
    case 2: return &k2;
    case 3: return yuv ? &k3y : &k3p;
    case 4: return &k4;
    case 5: return yuv ? &k5y : &k5p;
    case 7: return &k7;
    case 16: return &k16;
    default: return nullptr;
    }
}

const Residues *packed_residues_or_report(const MJpegDecodeContext *s) {
    const Residues *t = scaled_residues(s->down_sample, false);
    if (!t) std::printf("%s, %d :lossless-rgb or jpeg-ls model is not support downsample = %d.\n", kPackedWriterOp,
                        __LINE__, s->down_sample);
    return t;
}

const Residues *yuv_residues_or_report(const MJpegDecodeContext *s) {
    const Residues *t = scaled_residues(s->down_sample, true);
    if (!t) std::printf("%s, %d :lossless-yuv model is not support downsample = %d.\n", kYuvWriterOp, __LINE__,
                        s->down_sample);
    return t;
}

// A scaled plane and the full-size picture part it is made from.
struct ScaledPlane {
    uint8_t *data;
    int64_t stride;
    int out_w, out_h;       // the scaled plane
    int full_w, full_h;     // full-size samples (units of kBytes bytes)
};

// Writes full-size row r into the scaled plane: into the rows that keep it,
// and, for the last full-size row, into every scaled row below (the edge
// repeated where the scaled plane is larger than what its residues keep).
// Columns likewise: each scaled column takes its full-size column, the last
// one where that lies past the picture.
template <int kBytes>
void write_scaled_row(const Residues &t, const uint8_t *line, int r, const ScaledPlane &p) {
    if (r >= p.full_h) return;
    const int group = r / 8, res = r % 8;
    int upto = 0, same = 0; // residues <= res, == res
    for (int k = 0; k < t.n; ++k) {
        upto += t.r[k] <= res;
        same += t.r[k] == res;
    }
    const int64_t base = int64_t(group) * t.n;
    const int64_t first = base + upto - same;
    int64_t end = r == p.full_h - 1 ? p.out_h : std::min<int64_t>(base + upto, p.out_h);
    if (first >= end || first >= p.out_h) return;

    uint8_t *dst = p.data + first * p.stride;
    const int last_col = p.full_w - 1;
    for (int o = 0, g = 0; o < p.out_w; g += 8) {
        for (int k = 0; k < t.n && o < p.out_w; ++k, ++o) {
            const int src = std::min(g + t.r[k], last_col);
            std::memcpy(dst + int64_t(o) * kBytes, line + int64_t(src) * kBytes, kBytes);
        }
    }
    for (int64_t o = first + 1; o < end; ++o)
        std::memcpy(p.data + o * p.stride, dst, size_t(p.out_w) * kBytes);
}

ScaledPlane packed_scaled_plane(const MJpegDecodeContext *s) {
    const qel_plane_geometry &g = s->geom.comp[0];
    return {s->out_buf[0], s->scaled_linesize[0], g.native_w, g.native_h, s->width, s->height};
}

// Writes one full-size packed line of kBytes-byte pixels into the scaled
// picture.
template <int kBytes>
int write_packed_scaled(MJpegDecodeContext *s, int row, const uint8_t *line) {
    const Residues *t = packed_residues_or_report(s);
    if (!t) return JPEG_DEC_ERR_UNSUPPORTED;
    write_scaled_row<kBytes>(*t, line, row, packed_scaled_plane(s));
    return 0;
}

// ---- the packed RGB scan ----

constexpr int kLjpegStride = 4; // values of a pixel in ljpeg_buffer

// Samples [a, b) of the row in buf (the previous row's values, replaced
// in place) with the predictor kPred; left and top carry the neighbours
// of component i from one pixel to the next (top: the previous row's value
// above the last pixel, which is the next pixel's upper left).
template <int kNc, int kPred>
void rebuild_pixels(uint16_t *buf, int a, int b, const int16_t *d, int32_t *left, int32_t *top, int pt,
                    uint32_t mask) {
    int32_t l[kNc], t[kNc];
    for (int i = 0; i < kNc; ++i) l[i] = left[i], t[i] = top[i];
    uint16_t *px = buf + int64_t(a) * kLjpegStride;
    for (int x = a; x < b; ++x, px += kLjpegStride, d += kNc) {
        for (int i = 0; i < kNc; ++i) {
            const int32_t c = t[i];
            t[i] = px[i];
            const int32_t p = predict<kPred>(l[i], t[i], c);
            l[i] = int32_t((uint32_t(p) + (uint32_t(d[i]) << pt)) & mask);
            px[i] = uint16_t(l[i]);
        }
    }
    for (int i = 0; i < kNc; ++i) left[i] = l[i], top[i] = t[i];
}

template <int kNc>
void rebuild_stretch(int pred, uint16_t *buf, int a, int b, const int16_t *d, int32_t *left, int32_t *top, int pt,
                     uint32_t mask) {
    switch (pred) {
    case 0: rebuild_pixels<kNc, 0>(buf, a, b, d, left, top, pt, mask); break;
    case 1: rebuild_pixels<kNc, 1>(buf, a, b, d, left, top, pt, mask); break;
    case 2: rebuild_pixels<kNc, 2>(buf, a, b, d, left, top, pt, mask); break;
    case 3: rebuild_pixels<kNc, 3>(buf, a, b, d, left, top, pt, mask); break;
    case 4: rebuild_pixels<kNc, 4>(buf, a, b, d, left, top, pt, mask); break;
    case 5: rebuild_pixels<kNc, 5>(buf, a, b, d, left, top, pt, mask); break;
    case 6: rebuild_pixels<kNc, 6>(buf, a, b, d, left, top, pt, mask); break;
    default: rebuild_pixels<kNc, 7>(buf, a, b, d, left, top, pt, mask); break;
    }
}

struct RgbScan {
    int nc;        // components in the scan (3 or 4)
    int pred;      // the scan's predictor
    int pt;
    uint32_t mask; // of a rebuilt value
    int32_t start; // the value predicted for the first sample of an interval
    uint16_t *buf; // ljpeg_buffer
    int32_t left[4], top[4];
};

template <int kNc>
void rebuild_run_nc(RgbScan &r, const Anchor &a, int y, int x0, int x1, const int16_t *diffs) {
    Stretch st[2];
    const int n = split_run(a, y, x0, x1, st);
    for (int k = 0; k < n; ++k) {
        int xa = st[k].x0;
        const int xb = st[k].x1;
        const int16_t *d = diffs + int64_t(xa - x0) * kNc;
        if (st[k].top_row) {
            rebuild_stretch<kNc>(1, r.buf, xa, xb, d, r.left, r.top, r.pt, r.mask);
            continue;
        }
        if (xa == 0) {
            // The first column predicts from the left value, which at the
            // start of a row is the sample above.
            rebuild_stretch<kNc>(1, r.buf, 0, 1, d, r.left, r.top, r.pt, r.mask);
            xa = 1;
            d += kNc;
        }
        if (xa < xb) rebuild_stretch<kNc>(r.pred, r.buf, xa, xb, d, r.left, r.top, r.pt, r.mask);
    }
}

void rebuild_rgb_run(RgbScan &r, const Anchor &a, int y, int x0, int x1, const int16_t *diffs) {
    if (r.nc == 3)
        rebuild_run_nc<3>(r, a, y, x0, x1, diffs);
    else
        rebuild_run_nc<4>(r, a, y, x0, x1, diffs);
}

// The packed pixels of a rebuilt row, from the low 8 bits of each value:
// through the reversible colour transform, or component i into byte
// kNc - 1 - comp_index[i].
template <int kNc>
void pack_row(const MJpegDecodeContext *s, const uint16_t *buf, int w, uint8_t *dst) {
    if (s->rct) {
        for (int x = 0; x < w; ++x, buf += kLjpegStride, dst += kNc) {
            const int32_t b0 = buf[0], b1 = buf[1], b2 = buf[2];
            const int32_t g = b0 - ((b1 + b2 - 512) >> 2);
            uint8_t *o = dst;
            if (kNc == 4) *o++ = uint8_t(buf[3]);
            o[0] = uint8_t(b1 + g);
            o[1] = uint8_t(g);
            o[2] = uint8_t(b2 + g);
        }
        return;
    }
    int at[kNc];
    for (int i = 0; i < kNc; ++i) at[i] = kNc - 1 - (s->comp_index[i] & 3);
    for (int x = 0; x < w; ++x, buf += kLjpegStride, dst += kNc)
        for (int i = 0; i < kNc; ++i) dst[at[i]] = uint8_t(buf[i]);
}

// Output of rebuilt rows: memory planes, scaled planes or the host's file.
enum class Sink { Memory, Scaled, File };

Sink sink_of(const MJpegDecodeContext *s) {
    if (s->use_file_out) return Sink::File;
    return (s->down_sample == 8 || s->down_sample < 1 || s->down_sample > 16) ? Sink::Memory : Sink::Scaled;
}

// Packed samples above 8 bits are refused.
int check_packed_precision(MJpegDecodeContext *s, const char *op) {
    if (s->bits <= 8 || s->rct) return 0;
    if (s->bits == 9) return JPEG_DEC_ERR_PRECISION;
    QEL_ERROR_AT(op, "16bit not support now!!!\n");
    return JPEG_DEC_ERR_UNSUPPORTED;
}

int write_packed_row(MJpegDecodeContext *s, Sink sink, int nc, int y, const uint8_t *line) {
    switch (sink) {
    case Sink::Scaled: return nc == 3 ? write_packed_scaled<3>(s, y, line) : write_packed_scaled<4>(s, y, line);
    case Sink::File: return qel_jpegdec_write_packed_row(s, y, line, int64_t(nc) * s->width);
    case Sink::Memory: return 0;
    }
    return 0;
}

// Data ran out for good (not just up to a restart marker that resumes it).
bool out_of_data(const MJpegDecodeContext *s) {
    return s->insufficient_data && !(s->restart_interval && qel_is_rst_marker(s->unread_marker));
}

// Decodes the differences of MCU row y, w MCUs, run by run, and rebuilds
// the samples of each run (rebuild(x0, x1)); at each restart the predictor
// anchor moves to the restart's MCU and on_restart resets what the scan
// keeps besides. Data that runs out stops the scan (*stopped; *complete when
// it ran out exactly at the last MCU), the rest of the row keeping zero
// differences; a failed restart step sets *result. Reports name the
// operation op and the scan kind. Returns the MCUs decoded.
template <class OnRestart, class Rebuild>
int decode_row(MJpegDecodeContext *s, const qel_entropy_decoder *entropy, int y, int w, int16_t *diffs,
               size_t diff_bytes, const char *op, const char *scan, Anchor *anchor, int *result, bool *stopped,
               bool *complete, OnRestart on_restart, Rebuild rebuild) {
    int x = 0;
    while (x < w) {
        if (reader_at_end(&s->gb)) {
            QEL_WARNING_AT(op, "bitstream end in %s.Curblock:(mb_y,mb_x):%d,%d.\n", scan, y, x);
            *stopped = true;
            break;
        }
        if (s->restart_interval && s->restarts_to_go == 0) {
            if (!entropy->restart(s)) {
                QEL_ERROR_AT(op, "decode error at mb_y=%d mb_x=%d\n", y, x);
                *result = JPEG_DEC_ERR_MCU;
                break;
            }
            *anchor = {y, x};
            on_restart();
        }
        int want = w - x;
        if (s->restart_interval && s->restarts_to_go < want) want = s->restarts_to_go;
        int failed = 0;
        const int got = entropy->decode_diffs(s, want, diffs, &failed);
        rebuild(x, x + got);
        x += got;
        if (s->restart_interval && s->restarts_to_go == 0) pass_restart_marker(&s->gb);
        if (failed) {
            QEL_ERROR_AT(op, "decode error at mb_y=%d mb_x=%d\n", y, x);
            *result = JPEG_DEC_ERR_MCU;
            break;
        }
        if (out_of_data(s)) {
            *complete = y == s->mb_height - 1 && x == w;
            *stopped = true;
            if (x < w) {
                std::memset(diffs, 0, diff_bytes);
                rebuild(x, w);
            }
            break;
        }
    }
    return x;
}

// The end of a successful lossless scan: the frame ends once every
// component has been decoded.
void finish_lossless_scan(MJpegDecodeContext *s) {
    s->scan_comps_done += s->comps_in_scan;
    if (s->scan_comps_done >= s->nb_components) s->unread_marker = QEL_M_EOI;
}

} // namespace

int qel_jpegdec_downsample_mcu_line_to_data_lossess_rgb(MJpegDecodeContext *s, int row, const uint8_t *line) {
    return write_packed_scaled<3>(s, row, line);
}

int qel_jpegdec_lossless_decode_rgb_scan(MJpegDecodeContext *s, int nb_components, int predictor,
                                          int point_transform) {
    const int w = s->mb_width;
    const Sink sink = sink_of(s);
    const int nc = nb_components;
    if (nc != 3 && nc != 4) {
        QEL_ERR("Components error.nb_components=%d.\n", nc);
        return JPEG_DEC_ERR_LOSSLESS;
    }
    if (s->v_max != 1 || s->h_max != 1 || !s->lossless) {
        QEL_ERR("Params error.v_max=%d,h_max=%d,lossless=%d.\n", s->v_max, s->h_max, s->lossless);
        return JPEG_DEC_ERR_LOSSLESS;
    }
    // Four-component pixels take four bytes, in every output; the plane's
    // rows must hold them.
    if (nc == 4 && sink == Sink::Memory &&
        (s->linesize[0] < 4 * s->width ||
         int64_t(s->buffersize[0]) < int64_t(s->linesize[0]) * (s->height - 1) + 4 * s->width)) {
        QEL_ERR("Params error.four components need %d bytes a row.\n", 4 * s->width);
        return JPEG_DEC_ERR_LOSSLESS;
    }
    if (nc == 4 && sink == Sink::Scaled &&
        (s->scaled_linesize[0] < 4 * s->geom.comp[0].native_w ||
         int64_t(s->buffersize[0]) <
             int64_t(s->scaled_linesize[0]) * (s->geom.comp[0].native_h - 1) + 4 * s->geom.comp[0].native_w)) {
        QEL_ERR("Params error.four components need %d bytes a row.\n", 4 * s->geom.comp[0].native_w);
        return JPEG_DEC_ERR_LOSSLESS;
    }

    s->restart_count = s->restart_interval;
    const int64_t buf_bytes = int64_t(w) * kLjpegStride * sizeof(uint16_t);
    if (s->ljpeg_buffer_size < buf_bytes || !s->ljpeg_buffer) {
        s->ljpeg_buffer = static_cast<uint8_t *>(qel_fast_realloc(s->ljpeg_buffer, &s->ljpeg_buffer_size, buf_bytes));
        if (!s->ljpeg_buffer) return JPEG_DEC_ERR_MEMORY;
    }
    s->blocks_in_MCU = nc;
    for (int i = 0; i < nc; ++i) s->MCU_membership[i] = i;
    const qel_entropy_decoder *const entropy = s->entropy;
    int r = entropy->start_pass(s);
    if (r < 0) return r;
    start_byte_source(s);
    r = check_packed_precision(s, __func__);
    if (r < 0) return r;
    if (sink == Sink::Scaled && !packed_residues_or_report(s)) return JPEG_DEC_ERR_UNSUPPORTED;

    // Differences of one row, and the packed line of scaled and file output.
    const size_t diff_bytes = size_t(w) * nc * sizeof(int16_t);
    uint8_t *temp = static_cast<uint8_t *>(malloc_or_report(diff_bytes + size_t(nc) * s->width, __func__, __LINE__));
    if (!temp) return JPEG_DEC_ERR_MEMORY;
    int16_t *diffs = reinterpret_cast<int16_t *>(temp);
    uint8_t *line = temp + diff_bytes;

    RgbScan rs;
    rs.nc = nc;
    rs.pred = scan_predictor(predictor);
    rs.pt = point_transform;
    rs.mask = ((uint32_t(1) << s->bits) - 1) << point_transform;
    rs.start = int32_t(1) << (s->bits - 1);
    rs.buf = reinterpret_cast<uint16_t *>(s->ljpeg_buffer);
    // The row above the first is the start value throughout.
    for (int64_t k = 0; k < int64_t(w) * kLjpegStride; ++k) rs.buf[k] = uint16_t(rs.start);

    Anchor anchor;
    int result = 0;
    bool stopped = false, complete = false;
    for (int y = 0; y < s->mb_height && !stopped && result == 0; ++y) {
        for (int i = 0; i < 4; ++i) rs.left[i] = rs.top[i] = rs.buf[i];
        const int x = decode_row(
            s, entropy, y, w, diffs, diff_bytes, __func__, "rgb_scan", &anchor, &result, &stopped, &complete,
            [&] { for (int i = 0; i < 4; ++i) rs.left[i] = rs.top[i] = rs.start; },
            [&](int x0, int x1) { rebuild_rgb_run(rs, anchor, y, x0, x1, diffs); });
        if (result != 0) break;
        if (stopped && !complete && x == 0) break; // nothing of this row was decoded
        uint8_t *dst = sink == Sink::Memory ? s->out_buf[0] + int64_t(y) * s->linesize[0] : line;
        if (nc == 3)
            pack_row<3>(s, rs.buf, s->width, dst);
        else
            pack_row<4>(s, rs.buf, s->width, dst);
        result = write_packed_row(s, sink, nc, y, line);
        if (!stopped && y == s->mb_height - 1) complete = true;
    }
    qel_freep(&temp);
    if (result == 0) {
        if (!complete) QEL_WARN("ljpeg decode rgb: picture data is not enough to decode all MB!\n");
        finish_lossless_scan(s);
    }
    return result;
}

// ---- the component scan ----

namespace {

// Samples [c, end) of a component row (c >= 1) with the predictor kPred
// from the row itself and the row above (read only by predictors 2 to 7).
template <int kPred>
void rebuild_samples(uint8_t *cur, const uint8_t *above, int c, int end, const int16_t *d, uint32_t mask, int shift) {
    int32_t ra = cur[c - 1];
    for (; c < end; ++c, ++d) {
        const int32_t rb = kPred >= 2 ? above[c] : 0;
        const int32_t rc = kPred >= 2 ? above[c - 1] : 0;
        const int32_t p = predict<kPred>(ra, rb, rc);
        ra = uint8_t((uint32_t(p) & mask) + ((uint32_t(*d) & 0xFF) << shift));
        cur[c] = uint8_t(ra);
    }
}

void rebuild_samples_with(int pred, uint8_t *cur, const uint8_t *above, int c, int end, const int16_t *d,
                          uint32_t mask, int shift) {
    switch (pred) {
    case 0: rebuild_samples<0>(cur, above, c, end, d, mask, shift); break;
    case 1: rebuild_samples<1>(cur, above, c, end, d, mask, shift); break;
    case 2: rebuild_samples<2>(cur, above, c, end, d, mask, shift); break;
    case 3: rebuild_samples<3>(cur, above, c, end, d, mask, shift); break;
    case 4: rebuild_samples<4>(cur, above, c, end, d, mask, shift); break;
    case 5: rebuild_samples<5>(cur, above, c, end, d, mask, shift); break;
    case 6: rebuild_samples<6>(cur, above, c, end, d, mask, shift); break;
    default: rebuild_samples<7>(cur, above, c, end, d, mask, shift); break;
    }
}

// One scan component: where its samples go and how many are rebuilt.
struct CompPlan {
    int c;            // frame component
    int h, v;         // samples per MCU across and down
    int first;        // its first difference in an MCU
    int limit_w, limit_h; // samples rebuilt: the plane in memory, the component's samples otherwise
    int full_w, full_h;   // the component's samples in the picture
    uint8_t *base;    // memory: the plane; otherwise v + 1 buffered rows (row 0: the row above)
    int64_t stride;
};

struct YuvScan {
    MJpegDecodeContext *s;
    Sink sink;
    int n;        // scan components
    int nb;       // differences per MCU
    int pred;
    uint32_t mask;
    int shift;
    int32_t start;
    CompPlan comp[4];
    int16_t *gather; // one component row of differences
};

uint8_t *row_of(const CompPlan &p, Sink sink, int y, int k) {
    if (sink != Sink::Memory) return p.base + int64_t(k + 1) * p.stride;
    return p.base + (int64_t(p.v) * y + k) * p.stride;
}

// The row above row k of MCU row y (not read in the picture's first row).
const uint8_t *row_above(const CompPlan &p, Sink sink, int y, int k) {
    if (k > 0) return row_of(p, sink, y, k - 1);
    if (sink != Sink::Memory) return p.base;
    return y > 0 ? p.base + (int64_t(p.v) * y - 1) * p.stride : nullptr;
}

void rebuild_yuv_run(YuvScan &ys, const Anchor &a, int y, int x0, int x1, const int16_t *diffs) {
    Stretch st[2];
    const int ns = split_run(a, y, x0, x1, st);
    for (int i = 0; i < ys.n; ++i) {
        const CompPlan &p = ys.comp[i];
        for (int k = 0; k < p.v; ++k) {
            if (int64_t(p.v) * y + k >= p.limit_h) break;
            uint8_t *cur = row_of(p, ys.sink, y, k);
            const uint8_t *above = row_above(p, ys.sink, y, k);
            for (int t = 0; t < ns; ++t) {
                const int col0 = p.h * st[t].x0;
                const int col1 = std::min(p.h * st[t].x1, p.limit_w);
                if (col0 >= col1) continue;
                const int16_t *d;
                if (ys.nb == 1) {
                    d = diffs + (st[t].x0 - x0);
                } else {
                    int col = col0;
                    for (int x = st[t].x0; col < col1; ++x) {
                        const int16_t *src = diffs + int64_t(x - x0) * ys.nb + p.first + k * p.h;
                        for (int j = 0; j < p.h && col < col1; ++j, ++col) ys.gather[col - col0] = src[j];
                    }
                    d = ys.gather;
                }
                const bool first_line = k == 0 && st[t].top_row;
                const bool left_col = st[t].x0 == 0 || (y == a.y && st[t].x0 == a.x);
                int col = col0;
                if (left_col) {
                    const int32_t pr = first_line ? ys.start : above[col];
                    cur[col] = uint8_t((uint32_t(pr) & ys.mask) + ((uint32_t(d[0]) & 0xFF) << ys.shift));
                    ++col;
                }
                rebuild_samples_with(first_line ? 1 : ys.pred, cur, above, col, col1, d + (col - col0), ys.mask,
                                     ys.shift);
            }
        }
    }
}

int write_yuv_scaled(YuvScan &ys, int y) {
    MJpegDecodeContext *s = ys.s;
    const Residues *t = yuv_residues_or_report(s);
    if (!t) return JPEG_DEC_ERR_UNSUPPORTED;
    for (int i = 0; i < ys.n; ++i) {
        const CompPlan &p = ys.comp[i];
        const qel_plane_geometry &g = s->geom.comp[p.c];
        const ScaledPlane sp = {s->out_buf[p.c], s->scaled_linesize[p.c], g.native_w, g.native_h, p.full_w, p.full_h};
        for (int k = 0; k < p.v; ++k) write_scaled_row<1>(*t, row_of(p, ys.sink, y, k), p.v * y + k, sp);
    }
    return 0;
}

// The rows of MCU row y of every scan component, for scaled and file output;
// the last buffered row becomes the row above the next MCU row.
int write_yuv_rows(YuvScan &ys, int y) {
    int r = 0;
    if (ys.sink == Sink::Scaled) {
        r = write_yuv_scaled(ys, y);
    } else if (ys.sink == Sink::File) {
        for (int i = 0; i < ys.n && r == 0; ++i) {
            const CompPlan &p = ys.comp[i];
            r = qel_jpegdec_write_plane_rows(ys.s, p.c, int64_t(p.v) * y, p.v, row_of(p, ys.sink, y, 0), p.stride);
        }
    }
    if (r == 0 && ys.sink != Sink::Memory)
        for (int i = 0; i < ys.n; ++i) {
            const CompPlan &p = ys.comp[i];
            std::memcpy(p.base, p.base + int64_t(p.v) * p.stride, size_t(p.stride));
        }
    return r;
}

} // namespace

int qel_jpegdec_lossless_decode_scan(MJpegDecodeContext *s, int predictor, int point_transform, int nb_components) {
    const Sink sink = sink_of(s);
    const int n = nb_components < 1 ? 1 : nb_components > 4 ? 4 : nb_components;
    const int p8 = (s->bits + 7) & ~7;

    YuvScan ys;
    ys.s = s;
    ys.sink = sink;
    ys.n = n;
    ys.pred = scan_predictor(predictor);
    ys.shift = point_transform + (p8 - s->bits);
    ys.mask = ((uint32_t(1) << s->bits) - 1) << ys.shift;
    ys.start = int32_t(1) << (p8 - 1);
    int nb = 0;
    int64_t buffered = 0, widest = 1;
    for (int i = 0; i < n; ++i) {
        CompPlan &p = ys.comp[i];
        p.c = s->comp_index[i] & 3;
        p.h = std::max(s->h_scount[i], 1);
        p.v = std::max(s->v_scount[i], 1);
        p.first = nb;
        nb += p.h * p.v;
        const int hc = std::max(s->h_count[p.c], 1), vc = std::max(s->v_count[p.c], 1);
        p.full_w = int(qel_ceil_div64(int64_t(s->width) * hc, std::max(s->h_max, 1)));
        p.full_h = int(qel_ceil_div64(int64_t(s->height) * vc, std::max(s->v_max, 1)));
        p.stride = int64_t(p.h) * s->mb_width;
        widest = std::max(widest, p.stride);
        if (sink == Sink::Memory) {
            // Stores stay inside what the buffer check tested: whole blocks
            // (which cover all of the component's samples) or the plane.
            const qel_plane_geometry &g = s->geom.comp[p.c];
            p.limit_w = s->stridemode == 1 ? int(std::min<int64_t>(p.full_w, g.extent_cols)) : g.plane_w;
            p.limit_h = s->stridemode == 1 ? int(std::min<int64_t>(p.full_h, g.extent_rows)) : g.plane_h;
            p.base = s->out_buf[p.c];
            p.stride = s->linesize[p.c];
        } else {
            p.limit_w = int(std::min<int64_t>(p.full_w, p.stride));
            p.limit_h = p.full_h;
            buffered += (p.v + 1) * p.stride;
        }
    }
    ys.nb = nb;

    const size_t diff_bytes = size_t(s->mb_width) * nb * sizeof(int16_t);
    const size_t gather_bytes = size_t(widest) * sizeof(int16_t);
    uint8_t *temp = static_cast<uint8_t *>(
        malloc_or_report(diff_bytes + gather_bytes + size_t(buffered), __func__, __LINE__));
    if (!temp) return JPEG_DEC_ERR_MEMORY;
    int16_t *diffs = reinterpret_cast<int16_t *>(temp);
    ys.gather = reinterpret_cast<int16_t *>(temp + diff_bytes);
    uint8_t *rows = temp + diff_bytes + gather_bytes;
    if (sink != Sink::Memory) {
        std::memset(rows, 0, size_t(buffered));
        for (int i = 0; i < n; ++i) {
            ys.comp[i].base = rows;
            rows += (ys.comp[i].v + 1) * ys.comp[i].stride;
        }
    }

    s->blocks_in_MCU = nb;
    for (int i = 0, b = 0; i < n; ++i)
        for (int k = 0; k < ys.comp[i].h * ys.comp[i].v; ++k) s->MCU_membership[b++] = i;
    const qel_entropy_decoder *const entropy = s->entropy;
    int result = entropy->start_pass(s);
    if (result == 0) {
        start_byte_source(s);
        if (p8 > 8) {
            QEL_ERR("16bit not support now!!!\n");
            result = JPEG_DEC_ERR_UNSUPPORTED;
        } else if (sink == Sink::Scaled && !yuv_residues_or_report(s)) {
            result = JPEG_DEC_ERR_UNSUPPORTED;
        }
    }
    if (result < 0) {
        qel_freep(&temp);
        return result;
    }

    Anchor anchor;
    bool stopped = false, complete = false;
    const int w = s->mb_width;
    for (int y = 0; y < s->mb_height && !stopped && result == 0; ++y) {
        const int x = decode_row(
            s, entropy, y, w, diffs, diff_bytes, __func__, "yuv_scan", &anchor, &result, &stopped, &complete, [] {},
            [&](int x0, int x1) { rebuild_yuv_run(ys, anchor, y, x0, x1, diffs); });
        if (result != 0) break;
        if (stopped && !complete && x == 0) break;
        result = write_yuv_rows(ys, y);
        if (!stopped && y == s->mb_height - 1) complete = true;
        if (reader_past_end(&s->gb)) stopped = true;
    }
    qel_freep(&temp);
    if (result == 0) {
        if (!complete) QEL_WARN("ljpeg decode yuv: picture data is not enough to decode all MB!\n");
        finish_lossless_scan(s);
    }
    return result;
}
