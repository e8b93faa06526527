// The sequential scan loop: entropy-decodes each MCU, transforms every block
// with the mode's entry and places its samples in the host's planes, clipped
// at the picture's edges when the planes hold only the picture, decimated
// for 4:2:0 output of pictures with fuller chroma.
#include <cstring>

#include "entropy.h"
#include "entropy_source.h"
#include "jpegdec.h"
#include "place.h"
#include "report.h"
#include "fileout.h"
#include "scan.h"
#include "idct/idct_select.h"

namespace {

// Everything about one block position of the MCU that stays fixed for the scan.
struct BlockPlan {
    qel_place_target t;
    int bx, by;         // block column and row inside the component's part of the MCU
    int hs, vs;         // blocks per MCU of the component, across and down
    int fh, fv;         // component block size in picture blocks
    int32_t mcu_w_out;  // the component's MCU size in output samples
    int32_t mcu_h_out;
};

// Edge class of the scan's MCUs: interleaved ones span h_max x v_max
// blocks, those of a one-component scan one block of the component.
int edge_class(const MJpegDecodeContext *s) {
    return s->comps_in_scan > 1 ? s->geom.edge : s->geom.comp[s->comp_index[0]].own_edge;
}

void plan_blocks(MJpegDecodeContext *s, BlockPlan *plan) {
    const bool interleaved = s->comps_in_scan > 1;
    int b = 0;
    for (int i = 0; i < s->comps_in_scan; ++i) {
        const int c = s->comp_index[i];
        const qel_plane_geometry &g = s->geom.comp[c];
        for (int k = 0; k < s->nb_blocks[i]; ++k, ++b) {
            BlockPlan &p = plan[b];
            s->MCU_membership[b] = c;
            qel_jpegdec_place_target(s, c, &p.t);
            p.hs = s->h_scount[i];
            p.vs = s->v_scount[i];
            p.bx = k % s->h_scount[i];
            p.by = k / s->h_scount[i];
            p.fh = g.fh;
            p.fv = g.fv;
            p.mcu_w_out = interleaved ? g.mcu_w_out : g.own_mcu_w_out;
            p.mcu_h_out = interleaved ? g.mcu_h_out : g.own_mcu_h_out;
        }
    }
    s->blocks_in_MCU = b;
}

// How the blocks of one MCU row meet the picture's bottom edge; the same for
// every MCU of the row.
struct RowEdge {
    bool outside; // wholly below the picture: skipped
    int rows;     // visible rows (n unless clipped)
};

// Whole blocks of sequential pictures go straight to the resolved forms with
// row tables kept per MCU row; mode 1 blocks holding only a DC value are
// filled.
struct DirectBlock {
    const void *quant;  // the component's multipliers in the mode's layout
    int col_step, col0; // first column: col_step * mb_x + col0
    int32_t stride;     // of the component's plane (mode 0 placement)
    uint8_t *rows[16];  // the component's rows of the current MCU row
};

// `count` consecutive MCUs of whole blocks from column mb_x, MCU m in
// blocks[nb * m ...]; N: the output size when DC-only blocks are filled (1,
// 2, 4 or 8), 0 when every block goes to the form.
template <int N>
void place_direct(const DirectBlock *db, int nb, int16_t (*blocks)[64], const uint8_t *ext, int mb_x, int count,
                  qel_islow_kernel form) {
    for (int m = 0; m < count; ++m, blocks += nb, ext += nb) {
        for (int b = 0; b < nb; ++b) {
            const DirectBlock &d = db[b];
            const int col = d.col_step * (mb_x + m) + d.col0;
            // Only the DC reaches a 1x1 output.
            const uint16_t *quant = static_cast<const uint16_t *>(d.quant);
            if (N != 0 && (N == 1 || ext[b] == 0) && qel_place_dc_only<N>(blocks[b], quant, d.rows, col)) continue;
            form(quant, blocks[b], d.rows, col);
        }
    }
}

// Asks the caches for the output lines that the direct placement of MCUs
// [mb_x, mb_x + mcus) of the current MCU row writes. Issued before those
// MCUs are decoded, so that the lines arrive meanwhile: a block holding only
// a DC value takes a few instructions and eight stores, which would
// otherwise wait for their lines. The first block of each block row of a
// component spans the rows the others of that row write. Inlined: GCC takes
// a function that only prefetches for one without effects and drops its calls.
QEL_INLINE void prefetch_output(const DirectBlock *db, const BlockPlan *plan, int nb, int n, int mb_x, int mcus) {
    constexpr uintptr_t kLine = 64;
    if (mcus <= 0) return;
    for (int b = 0; b < nb; ++b) {
        if (plan[b].bx != 0) continue;
        const DirectBlock &d = db[b];
        const uintptr_t from = uintptr_t(d.col_step) * uintptr_t(mb_x);
        const uintptr_t to = uintptr_t(d.col_step) * uintptr_t(mb_x + mcus);
        for (int k = 0; k < n; ++k) {
            // From the first line the chunk before did not ask for (at the
            // start of the row, the line of its first sample) to the line of
            // the chunk's last sample.
            const uintptr_t row = uintptr_t(d.rows[k]);
            uintptr_t a = from ? (row + from + kLine - 1) & ~(kLine - 1) : row & ~(kLine - 1);
            for (const uintptr_t end = row + to; a < end; a += kLine)
                __builtin_prefetch(reinterpret_cast<const void *>(a), 1);
        }
    }
}

typedef void (*place_direct_fn)(const DirectBlock *, int, int16_t (*)[64], const uint8_t *, int, int,
                                qel_islow_kernel);

place_direct_fn direct_placement(int n) {
    switch (n) {
    case 1: return place_direct<1>;
    case 2: return place_direct<2>;
    case 4: return place_direct<4>;
    case 8: return place_direct<8>;
    default: return place_direct<0>;
    }
}

enum class DirectKind { None, Islow, Kernel, DhDefault };

// The forms the direct path calls, resolved once per scan.
struct DirectPath {
    DirectKind kind = DirectKind::None;
    place_direct_fn islow_mcu = nullptr;
    qel_islow_kernel islow = nullptr;
    qel_idct_kernel kernel = nullptr; // the form of every mode but 0 and 1
    const qel_range_tables *rt = nullptr;
    qel_idct_inplace_kernel dh = nullptr;
    qel_put_coef_fn put = nullptr;
    MJpegDecodeContext *s = nullptr;

    // `count` consecutive MCUs from column mb_x, MCU m in blocks[nb * m ...]
    // with its extents at ext[nb * m].
    void place(const DirectBlock *db, int nb, int16_t (*blocks)[64], const uint8_t *ext, int mb_x,
               int count) const {
        switch (kind) {
        case DirectKind::Islow: islow_mcu(db, nb, blocks, ext, mb_x, count, islow); break;
        case DirectKind::Kernel:
            for (int m = 0; m < count; ++m, blocks += nb) {
                for (int b = 0; b < nb; ++b) {
                    const DirectBlock &d = db[b];
                    kernel(d.quant, blocks[b], d.rows, d.col_step * (mb_x + m) + d.col0, rt);
                }
            }
            break;
        case DirectKind::DhDefault:
            // In-place transform, then the clamped copy at the block's place.
            for (int m = 0; m < count; ++m, blocks += nb, ext += nb) {
                for (int b = 0; b < nb; ++b) {
                    const DirectBlock &d = db[b];
                    uint8_t *const dst = d.rows[0] + d.col_step * (mb_x + m) + d.col0;
                    if (ext[b] == 0 && qel_place_dh_dc_only(blocks[b], dst, d.stride)) continue;
                    dh(blocks[b]);
                    put(s, dst, blocks[b], d.stride);
                }
            }
            break;
        case DirectKind::None: break;
        }
    }
};

// The direct path of the scan, as the transform selection publishes it for
// the mode. For sequential 8-bit pictures the loop calls the resolved form
// itself; the floating-point forms need the MMX state empty, which nothing
// on the direct path dirties: done once for the scan.
DirectPath direct_path(MJpegDecodeContext *s) {
    DirectPath d;
    if (s->bits > 8 || s->progressive_mode) return d;
    d.s = s;
    switch (s->direct_kind[s->idctflag]) {
    case QEL_DIRECT_DH:
        d.kind = DirectKind::DhDefault;
        d.dh = s->dh_form;
        d.put = s->put_coef_block;
        break;
    case QEL_DIRECT_ISLOW:
        d.kind = DirectKind::Islow;
        d.islow = s->islow_form;
        d.islow_mcu = direct_placement(s->down_sample);
        break;
    case QEL_DIRECT_KERNEL:
        d.kind = DirectKind::Kernel;
        d.kernel = s->forms[s->idctflag];
        d.rt = &s->range_tables;
        qel_jpegdec_empty_mmx_state(s->cpu_flags);
        break;
    case QEL_DIRECT_NONE: break;
    }
    return d;
}

} // namespace

int qel_jpegdec_decode_scan(MJpegDecodeContext *s) {
    const int mode = s->idctflag;
    const qel_idct_entry entry = qel_jpegdec_transform_entry(s);
    if (!qel_jpegdec_transform_available(s)) {
        QEL_ERR("transform mode %d is not available in this build.\n", mode);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    const qel_entropy_decoder *const entropy = s->entropy;

    const int edge = edge_class(s);
    BlockPlan plan[10];
    plan_blocks(s, plan);
    int r = entropy->start_pass(s);
    if (r != 0) {
        // A negative status fails the call; a positive one leaves the scan
        // undecoded (the decoder reported why) and the walk goes on.
        if (r < 0) std::printf("%s,%d : %s error!\n", __func__, __LINE__, entropy->start_pass_name);
        return r;
    }
    qel_entropy_source_start(s, s->gb.buffer + (s->gb.index >> 3), s->gb.size_in_bits / 8);
    s->restart_count = s->restart_interval;

    const int n = s->down_sample;
    const bool clip_possible = s->stridemode == 0 && edge != 0;

    const DirectPath path = direct_path(s);
    const bool direct_ok = path.kind != DirectKind::None;
    DirectBlock direct[10];
    bool all_direct = direct_ok;
    for (int b = 0; b < s->blocks_in_MCU; ++b) {
        direct[b].quant = plan[b].t.quant;
        direct[b].col_step = plan[b].hs * n;
        direct[b].col0 = plan[b].bx * n;
        direct[b].stride = plan[b].t.stride;
        if (plan[b].t.decimate) all_direct = false;
    }

    int result = 0;
    bool stopped = false;
    int stop_x = 0, stop_y = 0;
    // MCUs are decoded a few at a time, then placed: as many as fill about
    // kChunkBlocks blocks, which stay in the first-level cache between the
    // two steps.
    constexpr int kChunkBlocks = 80;
    static_assert(kChunkBlocks >= int(sizeof(MJpegDecodeContext::blocks) / sizeof(MJpegDecodeContext::blocks[0])),
                  "a chunk holds at least one MCU of the most blocks");
    alignas(32) int16_t coef[kChunkBlocks][64];
    uint8_t extent[kChunkBlocks];
    const int nb = s->blocks_in_MCU;
    const int chunk_mcus = nb > 0 ? kChunkBlocks / nb : 1;

    // File output decodes each MCU row at the top of a cleared band and
    // writes the band afterwards, also for rows abandoned after an error and
    // for rows left undecoded after the data ran out.
    const bool to_file = s->use_file_out && s->band;
    const size_t band_bytes = 256 * size_t(s->aligned_width);

    for (int mb_y = 0; mb_y < s->mb_height; ++mb_y) {
        if (stopped && !to_file) break;
        if (to_file) std::memset(s->band, 0, band_bytes);
        if (!stopped) {
            const int prow = to_file ? 0 : mb_y;
            const bool last_row = mb_y == s->mb_height - 1;
            RowEdge row_edge[10];
            for (int b = 0; b < s->blocks_in_MCU; ++b) {
                const BlockPlan &p = plan[b];
                const bool bottom = clip_possible && last_row;
                row_edge[b].outside = bottom && s->height < s->mcu_height * mb_y + p.fv * p.by * 8;
                row_edge[b].rows = qel_visible_samples(bottom && (edge & QEL_EDGE_ROWS), p.t.plane_h,
                                                       p.mcu_h_out * mb_y + n * p.by, n);
            }
            // Output lines are prefetched in rows whose every block takes
            // the direct path.
            bool prefetch = all_direct;
            if (direct_ok) {
                // Row tables only for the blocks that may take the direct
                // path: whole, not decimated, inside the plane.
                for (int b = 0; b < s->blocks_in_MCU; ++b) {
                    const BlockPlan &p = plan[b];
                    if (p.t.decimate || row_edge[b].outside || row_edge[b].rows != n) {
                        prefetch = false;
                        continue;
                    }
                    uint8_t *first = s->out_buf[p.t.c] + (int64_t(p.vs) * prow + p.by) * n * p.t.stride;
                    for (int k = 0; k < n; ++k) direct[b].rows[k] = first + int64_t(k) * p.t.stride;
                }
            }
            // One MCU placed block by block: edge MCUs and those of pictures
            // with blocks the direct path does not take.
            const auto place_mcu = [&](int mb_x, int16_t(*blocks)[64], const uint8_t *ext) {
                const bool last_col = mb_x == s->mb_width - 1;
                const bool edge_mcu = clip_possible && (last_col || last_row);
                for (int b = 0; b < s->blocks_in_MCU; ++b) {
                    const BlockPlan &p = plan[b];
                    int cols = n, nrows = n;
                    bool clipped = false;
                    if (edge_mcu) {
                        // Blocks wholly outside the picture are skipped, edge blocks clipped.
                        if (s->width < s->mcu_width * mb_x + p.fh * p.bx * 8 || row_edge[b].outside) continue;
                        cols = qel_visible_samples((edge & QEL_EDGE_COLS) && last_col, p.t.plane_w,
                                                   p.mcu_w_out * mb_x + n * p.bx, n);
                        nrows = row_edge[b].rows;
                        clipped = cols != n || nrows != n;
                    }
                    const int64_t X = int64_t(p.hs) * mb_x + p.bx;
                    if (direct_ok && !clipped && !p.t.decimate) {
                        path.place(direct + b, 1, blocks + b, ext + b, mb_x, 1);
                        continue;
                    }
                    const int64_t Y = int64_t(p.vs) * prow + p.by;
                    qel_jpegdec_put_block(s, p.t, entry, blocks[b], X, Y, cols, nrows, clipped);
                }
            };
            // Whole MCUs of the row go to the direct path a chunk at once:
            // all but a clipped last one, none in a clipped last row.
            const bool row_direct = all_direct && !(clip_possible && last_row);
            const int direct_end = clip_possible ? s->mb_width - 1 : s->mb_width;
            int failed = 0;
            for (int mb_x = 0; mb_x < s->mb_width;) {
                // Runs end at the end of a restart interval, where the loop
                // runs the restart step.
                if (failed || (s->restart_interval && s->restarts_to_go == 0 && !entropy->restart(s))) {
                    QEL_ERR("decode error at mb_y=%d mb_x=%d\n", mb_y, mb_x);
                    result = JPEG_DEC_ERR_MCU;
                    break;
                }
                int want = s->mb_width - mb_x < chunk_mcus ? s->mb_width - mb_x : chunk_mcus;
                if (s->restart_interval && s->restarts_to_go < want) want = s->restarts_to_go;
                if (prefetch) {
                    // A clipped last MCU writes less than its span.
                    const int whole = (mb_x + want <= direct_end ? mb_x + want : direct_end) - mb_x;
                    prefetch_output(direct, plan, nb, n, mb_x, whole);
                }
                const int chunk_n = entropy->decode_mcus(s, want, coef, extent, &failed);
                if (chunk_n == 0) {
                    QEL_ERR("decode error at mb_y=%d mb_x=%d\n", mb_y, mb_x);
                    result = JPEG_DEC_ERR_MCU;
                    break;
                }
                int m = 0;
                if (row_direct) {
                    m = (mb_x + chunk_n <= direct_end ? mb_x + chunk_n : direct_end) - mb_x;
                    if (m > 0) path.place(direct, nb, coef, extent, mb_x, m);
                }
                for (; m < chunk_n; ++m) place_mcu(mb_x + m, coef + nb * m, extent + nb * m);
                mb_x += chunk_n;
                // Decoding stops after the MCU that ran out of data, the last
                // of its chunk, unless a restart marker ended the data: then
                // the rest of the interval decodes as zeroed MCUs and the
                // restart step resynchronises.
                if (s->insufficient_data && !(s->restart_interval && qel_is_rst_marker(s->unread_marker))) {
                    const int last_x = mb_x - 1;
                    const bool last_col = last_x == s->mb_width - 1;
                    if (entropy->short_data_fails_first_row_or_column && !(last_row && last_col)) {
                        // Data ending within the first MCU row or column fails the scan.
                        QEL_WARN("qel_jpegdec_decode_scan_yuv: picture data is not enough to decode all MB!\n");
                        if (mb_y == 0 || last_x == 0) {
                            QEL_ERR("qel_jpegdec_decode_scan_yuv: picture data is not enough to decode all MB!\n");
                            return JPEG_DEC_ERR_SOS_LENGTH;
                        }
                    }
                    stopped = true;
                    stop_x = last_x;
                    stop_y = mb_y;
                    break;
                }
            }
        }
        if (to_file) {
            // A failing write ends the scan; otherwise the result stays.
            const int w = qel_jpegdec_write_scan_band(s, mb_y);
            if (w != 0) return w;
        }
    }
    if (result == 0) {
        if (stopped && !(stop_y == s->mb_height - 1 && stop_x == s->mb_width - 1)) {
            QEL_WARN("qel_jpegdec_decode_scan: picture data is not enough to decode all MB!\n");
        }
        s->scan_comps_done += s->comps_in_scan;
        if (s->scan_comps_done == s->nb_components) s->unread_marker = QEL_M_EOI;
    }
    return result;
}
