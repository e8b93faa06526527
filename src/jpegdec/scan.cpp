// The sequential scan loop: entropy-decodes each MCU, transforms every block
// with the mode's entry and places its samples in the host's planes, clipped
// at the picture's edges when the planes hold only the picture, decimated
// for 4:2:0 output of pictures with fuller chroma.
#include <cstring>

#include "huffman.h"
#include "jpegdec.h"
#include "output.h"
#include "report.h"

namespace {

// Everything about one block position of the MCU that stays fixed for the scan.
struct BlockPlan {
    int c;              // frame component
    int bx, by;         // block column and row inside the component's part of the MCU
    int hs, vs;         // blocks per MCU of the component, across and down
    int fh, fv;         // component block size in picture blocks
    int32_t stride;     // row stride of the component's plane
    const void *quant;  // quantization input of the mode
    int32_t plane_w;    // plane size (clip bounds) in output samples
    int32_t plane_h;
    int32_t mcu_w_out;  // the component's MCU size in output samples
    int32_t mcu_h_out;
    bool decimate;      // chroma written decimated for 4:2:0 output
    bool halve_x, halve_y;
};

int edge_class(const MJpegDecodeContext *s) {
    int cls = 0;
    if (s->width % s->mcu_width) cls |= 1;
    if (s->height % s->mcu_height) cls |= 2;
    return cls;
}

qel_idct_entry transform_entry(const MJpegDecodeContext *s) {
    switch (s->idctflag) {
    case 1: return s->idct_islow;
    case 2: return s->idct_ifast;
    case 3: return s->idct_float;
    case 6: return s->idct_float_descale;
    case 7: return s->idct_islow_sparse;
    case 8: return s->idct_float_round;
    case 9: return s->idct_fix14;
    case 12: return s->idct_ifast_wide;
    case 13: return s->idct_float_prescaled;
    case 14: return s->idct_float_prescaled_center;
    default: return nullptr;
    }
}

bool uses_dct_table(int mode) { return mode == 2 || mode == 3 || mode == 6 || mode >= 12; }

void plan_blocks(MJpegDecodeContext *s, BlockPlan *plan) {
    const int n = s->down_sample;
    int b = 0;
    for (int i = 0; i < s->comps_in_scan; ++i) {
        const int c = s->comp_index[i];
        for (int k = 0; k < s->nb_blocks[i]; ++k, ++b) {
            BlockPlan &p = plan[b];
            s->MCU_membership[b] = c;
            p.c = c;
            p.hs = s->h_scount[i];
            p.vs = s->v_scount[i];
            p.bx = k % s->h_scount[i];
            p.by = k / s->h_scount[i];
            p.fh = s->h_max / s->h_count[c];
            p.fv = s->v_max / s->v_count[c];
            p.stride = n == 8 ? s->linesize[c] : s->scaled_linesize[c];
            int q = s->quant_index[c];
            p.quant = uses_dct_table(s->idctflag) ? static_cast<const void *>(s->dct_table[q])
                                                  : static_cast<const void *>(s->quant_matrixes[q]);
            qel_jpegdec_plane_size(s, c, &p.plane_w, &p.plane_h);
            p.mcu_w_out = ((s->mcu_width * n + 7) / 8) * s->h_count[c] / s->h_max;
            p.mcu_h_out = ((s->mcu_height * n + 7) / 8) * s->v_count[c] / s->v_max;
            int t = s->jpeg_type;
            p.decimate = c != 0 && s->out_type == JPEG_OUT_YUV420 && t != JPEG_TYPE_YUV420 &&
                         t != JPEG_TYPE_YUV420_ITU;
            // Each chroma plane is halved in the directions it is not
            // already subsampled in.
            p.halve_x = p.decimate && p.fh == 1;
            p.halve_y = p.decimate && p.fv == 1;
        }
    }
    s->blocks_in_MCU = b;
}

// Writes the kept samples of a chroma block at half resolution; (x0, y0)
// is the block's position in the full-resolution chroma plane and y_base
// the first plane row the destination holds.
void place_decimated(MJpegDecodeContext *s, const BlockPlan &p, uint8_t *plane, int64_t x0, int64_t y0,
                     int64_t y_base) {
    const int n = s->down_sample;
    for (int r = 0; r < n; ++r) {
        int64_t y = y0 + r;
        if (p.halve_y && (y & 1)) continue;
        int64_t dy = p.halve_y ? y / 2 : y;
        if (dy >= p.plane_h) break;
        uint8_t *row = plane + (dy - y_base) * p.stride;
        for (int k = 0; k < n; ++k) {
            int64_t x = x0 + k;
            if (p.halve_x && (x & 1)) continue;
            int64_t dx = p.halve_x ? x / 2 : x;
            if (dx >= p.plane_w) break;
            row[dx] = s->mb[r][k];
        }
    }
}

} // namespace

int64_t qel_jpegdec_calculate_block_offset(const MJpegDecodeContext *s, int c, int v_scount, int, int by,
                                           int h_scount, int mb_x, int bx, int placement_row) {
    const int64_t bps = s->bits > 8 ? 2 : 1;
    const int64_t X = int64_t(h_scount) * mb_x + bx;
    const int64_t Y = int64_t(v_scount) * placement_row + by;
    const int n = s->down_sample;
    const int t = s->jpeg_type;
    const bool chroma420 = c != 0 && s->out_type == JPEG_OUT_YUV420;
    const bool halve_both = chroma420 && (t == 4 || t == 5);
    const bool halve_rows = chroma420 && (t == 2 || t == 3);
    const bool halve_cols = chroma420 && (t == 7 || t == 8);
    if (n == 8) {
        const int64_t L = s->linesize[c];
        if (halve_both) return (Y * 8 * L) / 2 + (X * 8 / 2) * bps;
        if (halve_rows) return (Y * 8 * L) / 2 + X * 8 * bps;
        if (halve_cols) return Y * 8 * L + (X * 8 / 2) * bps;
        return Y * 8 * L + X * 8 * bps;
    }
    const int64_t L = s->scaled_linesize[c];
    // Halved positions keep even positions even: the block start rounds up
    // for odd block indices and down for even ones.
    const int64_t nup = (n + 1) & ~1, ndown = n & ~1;
    auto halve = [&](int64_t v) { return (((v + 1) & ~int64_t(1)) * nup) / 4 + ((v & ~int64_t(1)) * ndown) / 4; };
    int64_t row = (halve_both || halve_rows) ? halve(Y) : Y * n;
    int64_t col = (halve_both || halve_cols) ? halve(X) : X * n;
    return (row * L + col) * bps;
}

void qel_jpegdec_pixel_copy_c(MJpegDecodeContext *s, uint8_t *dst, int cols, int rows, int c) {
    if (cols <= 0 || rows <= 0) return;
    const int32_t stride = s->down_sample == 8 ? s->linesize[c] : s->scaled_linesize[c];
    for (int r = 0; r < rows; ++r, dst += stride) std::memcpy(dst, s->mb[r], size_t(cols));
}

int qel_jpegdec_decode_scan(MJpegDecodeContext *s) {
    const int mode = s->idctflag;
    const qel_idct_entry entry = transform_entry(s);
    if (mode == 0 ? !s->dh_form : (!entry || (mode == 1 ? !s->islow_form : !s->forms[mode]))) {
        QEL_ERR("transform mode %d is not available in this build.\n", mode);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    if (s->arith_code) {
        QEL_ERR("arithmetic-coded scans are not decoded by this build.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }

    const int edge = edge_class(s);
    BlockPlan plan[10];
    plan_blocks(s, plan);
    int r = qel_jpegdec_start_pass_huff_decoder(s);
    if (r < 0) {
        std::printf("%s,%d : qel_jpegdec_start_pass_huff_decoder error!\n", __func__, __LINE__);
        return r;
    }
    s->next_input_byte = s->gb.buffer + (s->gb.index >> 3);
    s->bytes_in_buffer = s->gb.size_in_bits > 0 ? s->gb.size_in_bits / 8 : 0;
    s->restart_count = s->restart_interval;

    const int n = s->down_sample;
    const bool clip_possible = s->stridemode == 0 && edge != 0;
    int result = 0;
    bool stopped = false;
    int stop_x = 0, stop_y = 0;
    uint8_t *rows[16];

    for (int mb_y = 0; mb_y < s->mb_height && !stopped; ++mb_y) {
        const int prow = mb_y;
        for (int mb_x = 0; mb_x < s->mb_width; ++mb_x) {
            std::memset(s->blocks, 0, sizeof(s->blocks[0]) * size_t(s->blocks_in_MCU));
            if (!qel_jpegdec_decode_mcu(s)) {
                QEL_ERR("decode error at mb_y=%d mb_x=%d\n", mb_y, mb_x);
                result = JPEG_DEC_ERR_MCU;
                break;
            }
            const bool last_col = mb_x == s->mb_width - 1, last_row = mb_y == s->mb_height - 1;
            for (int b = 0; b < s->blocks_in_MCU; ++b) {
                const BlockPlan &p = plan[b];
                int16_t *block = s->blocks[b];
                if (clip_possible && (s->width < s->mcu_width * mb_x + p.fh * p.bx * 8 ||
                                      s->height < s->mcu_height * mb_y + p.fv * p.by * 8))
                    continue;
                const int hsc = p.hs, vsc = p.vs;
                uint8_t *plane = s->out_buf[p.c];
                int cols = n, nrows = n;
                bool clipped = false;
                if (clip_possible && (last_col || last_row)) {
                    int vis_c = p.plane_w - p.mcu_w_out * mb_x - n * p.bx;
                    int vis_r = p.plane_h - p.mcu_h_out * mb_y - n * p.by;
                    if ((edge & 1) && last_col && vis_c < n) {
                        cols = vis_c < 0 ? 0 : vis_c;
                        clipped = true;
                    }
                    if ((edge & 2) && last_row && vis_r < n) {
                        nrows = vis_r < 0 ? 0 : vis_r;
                        clipped = true;
                    }
                }
                if (p.decimate) {
                    if (mode == 0) {
                        s->idct_dh_default(s, block);
                        qel_jpegdec_clamp_coef_block(block, s->mb);
                    } else {
                        entry(s, p.quant, block, s->mb, 0);
                    }
                    int64_t X = int64_t(hsc) * mb_x + p.bx, Y = int64_t(vsc) * prow + p.by;
                    place_decimated(s, p, plane, X * n, Y * n, 0);
                    continue;
                }
                uint8_t *dst = plane + qel_jpegdec_calculate_block_offset(s, p.c, vsc, mb_y, p.by, hsc, mb_x,
                                                                          p.bx, prow);
                if (mode == 0) {
                    s->idct_dh_default(s, block);
                    if (clipped) {
                        qel_jpegdec_clamp_coef_block(block, s->mb);
                        qel_jpegdec_pixel_copy_c(s, dst, cols, nrows, p.c);
                    } else {
                        s->put_coef_block(s, dst, block, p.stride);
                    }
                } else if (clipped) {
                    entry(s, p.quant, block, s->mb, 0);
                    qel_jpegdec_pixel_copy_c(s, dst, cols, nrows, p.c);
                } else {
                    // Whole blocks go straight into the plane.
                    for (int k = 0; k < n; ++k) rows[k] = dst + int64_t(k) * p.stride;
                    entry(s, p.quant, block, rows, 0);
                }
            }
            if (s->insufficient_data) {
                stopped = true;
                stop_x = mb_x;
                stop_y = mb_y;
                break;
            }
        }
    }
    if (result == 0) {
        if (stopped && !(stop_y == s->mb_height - 1 && stop_x == s->mb_width - 1)) {
            QEL_WARNING_BANNER(__func__);
            std::printf("qel_jpegdec_decode_scan: picture data is not enough to decode all MB!\n");
        }
        s->scan_comps_done += s->comps_in_scan;
        if (s->scan_comps_done == s->nb_components) s->unread_marker = 0xD9;
    }
    return result;
}
