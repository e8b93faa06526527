// Block placement: the placement forms (clamped copies of mode-0 blocks and
// copies of the sample block buffer into a plane), block offsets in the
// planes, clipped and decimated writes, and the transform-and-place step of
// one block shared by the sequential and progressive loops.
#include <cstring>

#include "geometry.h"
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

// Writes the kept samples of a chroma block into its 4:2:0 plane; (X, Y) is
// the block's column and row in the native chroma plane.
void place_decimated(MJpegDecodeContext *s, const qel_place_target &t, uint8_t *plane, int64_t X, int64_t Y) {
    const int n = s->down_sample;
    const int step_x = 1 << t.shift_x, step_y = 1 << t.shift_y;
    // The block's first kept sample in each direction and where it lands.
    const int64_t dy0 = qel_decimated_position(Y * n, t.shift_y), dx0 = qel_decimated_position(X * n, t.shift_x);
    const int r0 = int((dy0 << t.shift_y) - Y * n), k0 = int((dx0 << t.shift_x) - X * n);
    int64_t dy = dy0;
    for (int r = r0; r < n && dy < t.plane_h; r += step_y, ++dy) {
        uint8_t *row = plane + dy * t.stride;
        int64_t dx = dx0;
        for (int k = k0; k < n && dx < t.plane_w; k += step_x, ++dx) row[dx] = s->mb[r][k];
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
    // A decimated plane holds the block from its first kept sample on.
    const qel_plane_geometry &g = s->geom.comp[c];
    const int64_t row = qel_decimated_position(Y * n, g.shift_y);
    const int64_t col = qel_decimated_position(X * n, g.shift_x);
    if (n == 8) return row * s->linesize[c] + col * bps;
    return (row * s->scaled_linesize[c] + col) * bps;
}

void qel_jpegdec_pixel_copy_c(MJpegDecodeContext *s, uint8_t *dst, int cols, int rows, int c) {
    if (cols <= 0 || rows <= 0) return;
    const int32_t stride = s->down_sample == 8 ? s->linesize[c] : s->scaled_linesize[c];
    for (int r = 0; r < rows; ++r, dst += stride) std::memcpy(dst, s->mb[r], size_t(cols));
}

qel_idct_entry qel_jpegdec_transform_entry(const MJpegDecodeContext *s) {
    switch (s->idctflag) {
    case JPEG_IDCT_ISLOW: return s->idct_islow;
    case JPEG_IDCT_IFAST: return s->idct_ifast;
    case JPEG_IDCT_FLOAT: return s->idct_float;
    case JPEG_IDCT_FLOAT_DESCALE: return s->idct_float_descale;
    case JPEG_IDCT_ISLOW_SPARSE: return s->idct_islow_sparse;
    case JPEG_IDCT_FLOAT_ROUND: return s->idct_float_round;
    case JPEG_IDCT_FIX14: return s->idct_fix14;
    case JPEG_IDCT_IFAST_WIDE: return s->idct_ifast_wide;
    case JPEG_IDCT_FLOAT_PRESCALED: return s->idct_float_prescaled;
    case JPEG_IDCT_FLOAT_PRESCALED_CENTER: return s->idct_float_prescaled_center;
    default: return nullptr;
    }
}

bool qel_jpegdec_transform_available(const MJpegDecodeContext *s) {
    const int mode = s->idctflag;
    if (mode == JPEG_IDCT_DH_DEFAULT) return s->idct_dh_default && s->dh_form;
    if (!qel_jpegdec_transform_entry(s)) return false;
    return mode == JPEG_IDCT_ISLOW ? s->islow_form != nullptr : s->forms[mode] != nullptr;
}

void qel_jpegdec_place_target(const MJpegDecodeContext *s, int c, qel_place_target *t) {
    const int n = s->down_sample;
    const qel_plane_geometry &g = s->geom.comp[c];
    t->c = c;
    t->stride = n == 8 ? s->linesize[c] : s->scaled_linesize[c];
    const int q = s->quant_index[c];
    t->quant = qel_mode_uses_dct_table(s->idctflag) ? static_cast<const void *>(s->dct_table[q])
                                           : static_cast<const void *>(s->quant_matrixes[q]);
    t->plane_w = g.plane_w;
    t->plane_h = g.plane_h;
    t->decimate = g.decimate;
    t->shift_x = g.shift_x;
    t->shift_y = g.shift_y;
}

void qel_jpegdec_put_block(MJpegDecodeContext *s, const qel_place_target &t, qel_idct_entry entry, int16_t *block,
                           int64_t X, int64_t Y, int cols, int rows, bool clipped) {
    const int n = s->down_sample;
    const bool mode0 = s->idctflag == JPEG_IDCT_DH_DEFAULT;
    uint8_t *plane = s->out_buf[t.c];
    if (t.decimate) {
        if (mode0) {
            s->idct_dh_default(s, block);
            qel_jpegdec_clamp_coef_block(block, s->mb);
        } else {
            entry(s, t.quant, block, s->mb, 0);
        }
        place_decimated(s, t, plane, X, Y);
        return;
    }
    // A block clipped to nothing lies beyond the plane: nothing to place.
    if (clipped && (cols <= 0 || rows <= 0)) return;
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
