// Block placement: the placement forms (clamped copies of mode-0 blocks and
// copies of the sample block buffer into a plane), block offsets in the
// planes, clipped and decimated writes, and the transform-and-place step of
// one block shared by the sequential and progressive loops.
#include <cstring>

#include "output.h"
#include "place.h"
#include "place_forms.h"

void qel_jpegdec_put_coef_block_c(MJpegDecodeContext *, uint8_t *dst, const int16_t *block, int stride) {
    for (int r = 0; r < 8; ++r, dst += stride, block += 8)
        for (int k = 0; k < 8; ++k) dst[k] = qel_clamp_sample(block[k]);
}

void qel_jpegdec_put_sample_block_c(MJpegDecodeContext *s, uint8_t *dst, uint8_t *const *rows, int component) {
    const int n = s->down_sample;
    const int stride = n == 8 ? s->linesize[component] : s->scaled_linesize[component];
    for (int r = 0; r < n; ++r, dst += stride) std::memcpy(dst, rows[r], size_t(n));
}

namespace {

// Writes the kept samples of a chroma block at half resolution; (x0, y0)
// is the block's position in the full-resolution chroma plane.
void place_decimated(MJpegDecodeContext *s, const qel_place_target &t, uint8_t *plane, int64_t x0, int64_t y0) {
    const int n = s->down_sample;
    for (int r = 0; r < n; ++r) {
        int64_t y = y0 + r;
        if (t.halve_y && (y & 1)) continue;
        int64_t dy = t.halve_y ? y / 2 : y;
        if (dy >= t.plane_h) break;
        uint8_t *row = plane + dy * t.stride;
        for (int k = 0; k < n; ++k) {
            int64_t x = x0 + k;
            if (t.halve_x && (x & 1)) continue;
            int64_t dx = t.halve_x ? x / 2 : x;
            if (dx >= t.plane_w) break;
            row[dx] = s->mb[r][k];
        }
    }
}

} // namespace

void qel_jpegdec_clamp_coef_block(const int16_t *block, uint8_t *const *rows) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) rows[r][k] = qel_clamp_sample(block[8 * r + k]);
}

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

qel_idct_entry qel_jpegdec_transform_entry(const MJpegDecodeContext *s) {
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

bool qel_jpegdec_transform_available(const MJpegDecodeContext *s) {
    const int mode = s->idctflag;
    if (mode == 0) return s->idct_dh_default && s->dh_form;
    if (!qel_jpegdec_transform_entry(s)) return false;
    return mode == 1 ? s->islow_form != nullptr : s->forms[mode] != nullptr;
}

void qel_jpegdec_place_target(const MJpegDecodeContext *s, int c, qel_place_target *t) {
    const int n = s->down_sample;
    const int fh = s->h_max / s->h_count[c], fv = s->v_max / s->v_count[c];
    t->c = c;
    t->stride = n == 8 ? s->linesize[c] : s->scaled_linesize[c];
    const int q = s->quant_index[c];
    t->quant = qel_mode_uses_dct_table(s->idctflag) ? static_cast<const void *>(s->dct_table[q])
                                           : static_cast<const void *>(s->quant_matrixes[q]);
    qel_jpegdec_plane_size(s, c, &t->plane_w, &t->plane_h);
    const int type = s->jpeg_type;
    t->decimate = c != 0 && s->out_type == JPEG_OUT_YUV420 && type != JPEG_TYPE_YUV420 &&
                  type != JPEG_TYPE_YUV420_ITU;
    // Each chroma plane is halved in the directions it is not already
    // subsampled in.
    t->halve_x = t->decimate && fh == 1;
    t->halve_y = t->decimate && fv == 1;
}

void qel_jpegdec_put_block(MJpegDecodeContext *s, const qel_place_target &t, qel_idct_entry entry, int16_t *block,
                           int64_t X, int64_t Y, int cols, int rows, bool clipped) {
    const int n = s->down_sample;
    const bool mode0 = s->idctflag == 0;
    uint8_t *plane = s->out_buf[t.c];
    if (t.decimate) {
        if (mode0) {
            s->idct_dh_default(s, block);
            qel_jpegdec_clamp_coef_block(block, s->mb);
        } else {
            entry(s, t.quant, block, s->mb, 0);
        }
        place_decimated(s, t, plane, X * n, Y * n);
        return;
    }
    // One block per MCU: the offset of block column X and row Y.
    uint8_t *dst = plane + qel_jpegdec_calculate_block_offset(s, t.c, 1, 0, 0, 1, int(X), 0, int(Y));
    if (mode0) {
        s->idct_dh_default(s, block);
        if (clipped) {
            qel_jpegdec_clamp_coef_block(block, s->mb);
            qel_jpegdec_pixel_copy_c(s, dst, cols, rows, t.c);
        } else {
            s->put_coef_block(s, dst, block, t.stride);
        }
    } else if (clipped) {
        entry(s, t.quant, block, s->mb, 0);
        qel_jpegdec_pixel_copy_c(s, dst, cols, rows, t.c);
    } else {
        // Whole blocks go straight into the plane.
        uint8_t *out_rows[16];
        for (int k = 0; k < n; ++k) out_rows[k] = dst + int64_t(k) * t.stride;
        entry(s, t.quant, block, out_rows, 0);
    }
}
