// Progressive frames: every scan of the frame is decoded into whole-picture
// coefficient buffers, one per component; when the frame ends, every block is
// dequantized, transformed and placed in the host's planes, component by
// component, with the transforms and placement of the sequential loop.
#include <cstring>

#include "arith.h"
#include "jpegdec.h"
#include "entropy.h"
#include "entropy_source.h"
#include "place.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "frame.h"
#include "output.h"
#include "fileout.h"
#include "progressive.h"

namespace {

const char kOp[] = "qel_jpegdec_decode_progressive";

int allocate_coefficients(MJpegDecodeContext *s) {
    for (int c = 0; c < s->nb_components && c < 4; ++c) {
        const qel_plane_geometry &g = s->geom.comp[c];
        s->blocks_per_row[c] = g.coef_cols;
        s->block_rows[c] = g.coef_rows;
        const uint64_t blocks = uint64_t(g.coef_cols) * uint64_t(g.coef_rows);
        s->whole_image[c] = static_cast<int16_t *>(qel_malloc_pages(blocks * 64 * sizeof(int16_t)));
        s->coef_nonzero[c] = static_cast<uint16_t *>(qel_mallocz(blocks * sizeof(uint16_t)));
        if (!s->whole_image[c] || !s->coef_nonzero[c]) {
            QEL_ERROR_AT(kOp, "malloc decode buffer whole_image[%d] fail\n", c);
            return JPEG_DEC_ERR_MEMORY;
        }
    }
    return 0;
}

// Mode 0 receives finished values: 16-bit products, the DC biased by 1024.
void dequantize_dh_default(int16_t *blk, const uint16_t *q) {
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(uint32_t(uint16_t(blk[i])) * q[i]);
    blk[0] = int16_t(blk[0] + 1024);
}

int run_frame(MJpegDecodeContext *s, const uint8_t **pbuf, const uint8_t **pend) {
    qel_jpegdec_choose_entropy(s);
    const qel_entropy_decoder *const entropy = s->entropy;
    // A JPEG-LS frame header earlier in the stream leaves its flag set for
    // a later progressive arithmetic one: no decoder codes that mix.
    if (!entropy) {
        QEL_ERROR_AT(kOp, "progressive frame with JPEG-LS coding not supported.\n");
        return JPEG_DEC_ERR_FORMAT;
    }
    int r = qel_jpegdec_caculate_stridemode(s);
    if (r < 0) return r;
    r = allocate_coefficients(s);
    if (r < 0) return r;
    r = qel_jpegdec_check_input_memory(s);
    if (r < 0) return r;

    // The data may end anywhere: inside a segment between scans or a scan
    // header (the parser read past the end), or where a restart marker was
    // due (the marker search ran out of data). The frame then ends as if the
    // data had run out inside a scan: the scans received are reconstructed.
    bool cut = false;
    while ((r = qel_jpegdec_read_marker(s, pbuf, pend)) == QEL_SCAN_FOLLOWS) {
        if (qel_bits_left(&s->gb) < 0) {
            r = QEL_FRAME_ENDS;
            cut = true;
            break;
        }
        const int64_t n = *pend - *pbuf;
        qel_entropy_source_start(s, *pbuf, n);
        qel_init_get_bits(&s->gb, *pbuf, n * 8);
        r = entropy->start_pass(s);
        if (r >= 0) r = entropy->decode_scan(s);
        if (r == JPEG_DEC_ERR_MCU && s->bytes_in_buffer <= 0) {
            r = QEL_FRAME_ENDS;
            cut = true;
            break;
        }
        if (r < 0) return r;
        // After the substitute end of image the source is no longer the input.
        *pbuf = s->end_of_data ? *pend : s->next_input_byte;
    }
    if (r < 0) {
        if (qel_bits_left(&s->gb) >= 0) return r;
        cut = true;
    }
    if (s->end_of_data || cut) *pbuf = *pend;
    if (s->end_of_data || cut || s->unread_marker != QEL_M_EOI) {
        QEL_WARNING_AT(kOp, "progressive stream no EOI.\n");
    }
    return qel_jpegdec_Progressive_Deq_Idct(s);
}

} // namespace

int qel_jpegdec_decode_progressive(MJpegDecodeContext *s, const uint8_t **pbuf, const uint8_t **pend) {
    const int r = run_frame(s, pbuf, pend);
    s->unread_marker = QEL_M_EOI;
    for (int c = 0; c < 4; ++c) {
        qel_freep_pages(&s->whole_image[c]);
        qel_freep(&s->coef_nonzero[c]);
    }
    return r;
}

namespace {

// How the whole blocks of a block row go to the planes: straight through the
// mode's resolved form with one row table for the row, as the sequential loop
// places its blocks; accurate-mode blocks without AC coefficients are filled.
enum class RowForm { Entry, Islow, DhDefault };

struct RowPlacer {
    RowForm kind;
    int n;                // block edge in output samples
    int dc_fill;          // size whose DC-only blocks are filled (1, 2, 4, 8), else 0
    const void *quant;    // the component's input of the transform
    const uint16_t *q;    // its quantization table
    int32_t stride;
    uint8_t *rows[16];    // the block row's sample rows
};

RowPlacer row_placer(const MJpegDecodeContext *s, const qel_place_target &t) {
    RowPlacer p;
    p.n = s->down_sample;
    p.quant = t.quant;
    p.q = s->quant_matrixes[s->quant_index[t.c] & 3];
    p.stride = t.stride;
    switch (s->direct_kind[s->idctflag]) {
    case QEL_DIRECT_ISLOW: p.kind = RowForm::Islow; break;
    case QEL_DIRECT_DH: p.kind = RowForm::DhDefault; break;
    default: p.kind = RowForm::Entry; break;
    }
    p.dc_fill = (p.n == 1 || p.n == 2 || p.n == 4 || p.n == 8) ? p.n : 0;
    return p;
}

// Accurate mode: the form of the scale, or the fill of size N for blocks whose
// AC coefficients are all zero (only the DC reaches a 1x1 output).
template <int N>
void islow_row(const RowPlacer &p, qel_islow_kernel form, const int16_t *blk, const uint16_t *nonzero, int count) {
    const int n = N ? N : p.n;
    for (int bx = 0; bx < count; ++bx, blk += 64) {
        const int col = bx * n;
        if (N != 0 && (N == 1 || nonzero[bx] == 0) && qel_place_dc_only<N>(blk, p.q, p.rows, col)) continue;
        form(p.q, blk, p.rows, col);
    }
}

// Transforms and places `count` whole blocks from block column 0 of the row.
void place_row(MJpegDecodeContext *s, const RowPlacer &p, qel_idct_entry entry, int16_t *blk,
               const uint16_t *nonzero, int count) {
    switch (p.kind) {
    case RowForm::Islow:
        switch (p.dc_fill) {
        case 1: islow_row<1>(p, s->islow_form, blk, nonzero, count); break;
        case 2: islow_row<2>(p, s->islow_form, blk, nonzero, count); break;
        case 4: islow_row<4>(p, s->islow_form, blk, nonzero, count); break;
        case 8: islow_row<8>(p, s->islow_form, blk, nonzero, count); break;
        default: islow_row<0>(p, s->islow_form, blk, nonzero, count); break;
        }
        break;
    case RowForm::DhDefault:
        // Mode 0: in place, then the clamped copy.
        for (int bx = 0; bx < count; ++bx, blk += 64) {
            dequantize_dh_default(blk, p.q);
            uint8_t *const dst = p.rows[0] + bx * p.n;
            if (nonzero[bx] == 0 && qel_place_dh_dc_only(blk, dst, p.stride)) continue;
            s->dh_form(blk);
            s->put_coef_block(s, dst, blk, p.stride);
        }
        break;
    case RowForm::Entry:
        for (int bx = 0; bx < count; ++bx, blk += 64) entry(s, p.quant, blk, p.rows, bx * p.n);
        break;
    }
}

// The block at (bx, by) placed one by one, as edge and decimated blocks are:
// cut to the plane in the directions that may clip, else whole.
void place_one(MJpegDecodeContext *s, const qel_place_target &t, qel_idct_entry entry, int16_t *blk, int bx,
               int by, int prow, bool clip_cols, bool clip_rows) {
    const int n = s->down_sample;
    if (s->idctflag == JPEG_IDCT_DH_DEFAULT) dequantize_dh_default(blk, s->quant_matrixes[s->quant_index[t.c] & 3]);
    const int bcols = qel_visible_samples(clip_cols, t.plane_w, n * bx, n);
    const int brows = qel_visible_samples(clip_rows, t.plane_h, n * by, n);
    qel_jpegdec_put_block(s, t, entry, blk, bx, prow, bcols, brows, bcols != n || brows != n);
}

} // namespace

int qel_jpegdec_Progressive_Deq_Idct(MJpegDecodeContext *s) {
    if (!qel_jpegdec_transform_available(s)) {
        QEL_ERR("Invalid IDCT_MODE:%d.\n", s->idctflag);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    const int n = s->down_sample;
    if (s->out_type != OUT_TYPES) qel_jpegdec_set_stride_yuv420(s, n == 8 ? s->linesize : s->scaled_linesize);
    const qel_idct_entry entry = qel_jpegdec_transform_entry(s);

    for (int c = 0; c < s->nb_components && c < 4; ++c) {
        if (!s->whole_image[c]) continue;
        // The component's own blocks: (fh x 8) x (fv x 8) picture samples each.
        const qel_plane_geometry &g = s->geom.comp[c];
        const int cols = g.block_cols, rows = g.block_rows;
        const int edge = g.own_edge;
        const bool clip = s->stridemode == 0 && edge != 0;
        qel_place_target t;
        qel_jpegdec_place_target(s, c, &t);
        RowPlacer p = row_placer(s, t);
        // Decimated blocks (and wider samples) keep the block-by-block placement.
        const bool direct = !t.decimate && s->bits <= 8;
        // Whole blocks of a row: all but a last column the plane clips.
        const bool clip_last_col = clip && (edge & QEL_EDGE_COLS) && cols > 0 &&
                                   qel_visible_samples(true, t.plane_w, n * (cols - 1), n) != n;
        const int whole_cols = clip_last_col ? cols - 1 : cols;

        for (int by = 0; by < rows; ++by) {
            // File output places every block row at row 0 of a cleared band
            // and writes it.
            const int prow = s->use_file_out ? 0 : by;
            if (s->use_file_out && s->band) std::memset(s->band, 0, 256 * size_t(s->aligned_width));
            const int64_t first = int64_t(by) * s->blocks_per_row[c];
            int16_t *blk = s->whole_image[c] + first * 64;
            const bool clip_rows = clip && (edge & QEL_EDGE_ROWS) && by == rows - 1;
            // The coefficients are not needed again: each block is the
            // transform's scratch.
            if (direct && qel_visible_samples(clip_rows, t.plane_h, n * by, n) == n) {
                uint8_t *row0 = s->out_buf[c] + int64_t(prow) * n * t.stride;
                for (int k = 0; k < n; ++k) p.rows[k] = row0 + int64_t(k) * t.stride;
                place_row(s, p, entry, blk, s->coef_nonzero[c] + first, whole_cols);
                for (int bx = whole_cols; bx < cols; ++bx)
                    place_one(s, t, entry, blk + 64 * bx, bx, by, prow, clip && (edge & QEL_EDGE_COLS), false);
            } else {
                for (int bx = 0; bx < cols; ++bx, blk += 64)
                    place_one(s, t, entry, blk, bx, by, prow, clip && (edge & QEL_EDGE_COLS) && bx == cols - 1,
                              clip_rows);
            }
            if (s->use_file_out) {
                const int r = qel_jpegdec_write_block_row_band(s, by, c);
                if (r < 0) return r;
            }
        }
    }
    return 0;
}
