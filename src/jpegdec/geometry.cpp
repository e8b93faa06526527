// Plane geometry of the current frame, worked out once per scale and output
// type at the output check.
#include <algorithm>

#include "jpegdec.h"
#include "geometry.h"

namespace {

enum { kHalfCols = 1, kHalfRows = 2 };

int32_t at_least_one(int32_t v) { return std::max(v, 1); }

int component_count(const MJpegDecodeContext *s) { return std::min(std::max(s->nb_components, 0), 4); }

// Directions in which 4:2:0 output converts chroma plane c to half the
// luma plane.
int converted_420(const MJpegDecodeContext *s, int c) {
    if (s->out_type != JPEG_OUT_YUV420 || (c != 1 && c != 2)) return 0;
    switch (s->jpeg_type) {
    case JPEG_TYPE_YUV444_ITU:
    case JPEG_TYPE_YUV444: return kHalfCols | kHalfRows;
    case JPEG_TYPE_YUV422_ITU:
    case JPEG_TYPE_YUV422: return kHalfRows;
    case JPEG_TYPE_YUV440_ITU:
    case JPEG_TYPE_YUV440: return kHalfCols;
    default: return 0;
    }
}

// Decimation of a converted direction, as a shift: one 4:2:0 chroma sample
// stands for 2 x f0 / fc native ones (f0, fc: picture samples per luma and
// per chroma sample). A plane that already has 4:2:0 size keeps every
// sample; one narrower than that (or at a ratio other than 2 or 4) too,
// written at its own positions.
int32_t decimation_shift(int32_t f0, int32_t fc) {
    if ((2 * f0) % fc) return 0;
    switch (2 * f0 / fc) {
    case 2: return 1;
    case 4: return 2;
    default: return 0;
    }
}

// The component's own plane.
void native_size(const MJpegDecodeContext *s, const qel_plane_geometry &g, int32_t *w, int32_t *h) {
    if (s->down_sample == 8) {
        *w = s->width / g.fh;
        *h = s->height / g.fv;
    } else {
        const int64_t d = s->down_sample;
        *w = static_cast<int32_t>(qel_ceil_div64((s->width * d + 7) / 8, g.fh));
        *h = static_cast<int32_t>(qel_ceil_div64((s->height * d + 7) / 8, g.fv));
    }
}

// Whole blocks of the component's own plane: the further of an interleaved
// scan (MCUs of h_max x v_max blocks) and a one-component scan (one block
// per MCU). A one-component frame has only one-component scans.
void native_extent(const MJpegDecodeContext *s, int c, const qel_plane_geometry &g, int64_t *cols, int64_t *rows) {
    const int64_t n = s->down_sample == 8 ? 8 : s->down_sample;
    const int32_t hmax = at_least_one(s->h_max), vmax = at_least_one(s->v_max);
    int64_t x = qel_ceil_div64(s->width, 8LL * g.fh) * n;
    int64_t y = qel_ceil_div64(s->height, 8LL * g.fv) * n;
    if (component_count(s) > 1) {
        x = std::max(x, qel_ceil_div64(s->width, 8LL * hmax) * n * at_least_one(s->h_count[c]));
        y = std::max(y, qel_ceil_div64(s->height, 8LL * vmax) * n * at_least_one(s->v_count[c]));
    }
    *cols = x;
    *rows = y;
}

void block_grid(const MJpegDecodeContext *s, int c, qel_plane_geometry &g) {
    const int64_t hmax = at_least_one(s->h_max), vmax = at_least_one(s->v_max);
    const int64_t h = at_least_one(s->h_count[c]), v = at_least_one(s->v_count[c]);
    g.block_cols = qel_ceil_div(s->width, 8 * g.fh);
    g.block_rows = qel_ceil_div(s->height, 8 * g.fv);
    // Rows keep the padding blocks of interleaved MCUs beyond the
    // component's own block columns: a block is found by its position.
    g.coef_cols = int32_t(std::max(h * qel_ceil_div64(s->width, 8 * hmax), qel_ceil_div64(s->width, 8LL * g.fh)));
    g.coef_rows = int32_t(std::max(v * qel_ceil_div64(s->height, 8 * vmax), qel_ceil_div64(s->height, 8LL * g.fv)));
    g.own_edge = (s->width % (8 * g.fh) ? QEL_EDGE_COLS : 0) | (s->height % (8 * g.fv) ? QEL_EDGE_ROWS : 0);
}

// The component's share of an MCU of mcu_w x mcu_h picture samples, in
// output samples.
void mcu_out(const MJpegDecodeContext *s, int c, int32_t mcu_w, int32_t mcu_h, int32_t *w, int32_t *h) {
    const int32_t n = s->down_sample;
    *w = ((mcu_w * n + 7) / 8) * s->h_count[c] / at_least_one(s->h_max);
    *h = ((mcu_h * n + 7) / 8) * s->v_count[c] / at_least_one(s->v_max);
}

} // namespace

void qel_jpegdec_frame_geometry(MJpegDecodeContext *s) {
    qel_frame_geometry &f = s->geom;
    const int32_t hmax = at_least_one(s->h_max), vmax = at_least_one(s->v_max);
    f.n = s->down_sample;
    f.packed = qel_type_is_packed(s->jpeg_type);
    f.planes = f.packed ? 1 : component_count(s);
    f.edge = (s->width % (8 * hmax) ? QEL_EDGE_COLS : 0) | (s->height % (8 * vmax) ? QEL_EDGE_ROWS : 0);

    for (int c = 0; c < 4; ++c) {
        qel_plane_geometry &g = f.comp[c];
        g = qel_plane_geometry{};
        if (c >= component_count(s)) continue;
        g.fh = at_least_one(hmax / at_least_one(s->h_count[c]));
        g.fv = at_least_one(vmax / at_least_one(s->v_count[c]));
        native_size(s, g, &g.native_w, &g.native_h);
        native_extent(s, c, g, &g.native_cols, &g.native_rows);
        block_grid(s, c, g);
        mcu_out(s, c, 8 * hmax, 8 * vmax, &g.mcu_w_out, &g.mcu_h_out);
        mcu_out(s, c, 8 * g.fh, 8 * g.fv, &g.own_mcu_w_out, &g.own_mcu_h_out);
    }

    const qel_plane_geometry &luma = f.comp[0];
    for (int c = 0; c < component_count(s); ++c) {
        qel_plane_geometry &g = f.comp[c];
        const int conv = converted_420(s, c);
        g.plane_w = (conv & kHalfCols) ? luma.native_w / 2 : g.native_w;
        g.plane_h = (conv & kHalfRows) ? luma.native_h / 2 : g.native_h;
        g.decimate = conv != 0;
        g.shift_x = (conv & kHalfCols) ? decimation_shift(luma.fh, g.fh) : 0;
        g.shift_y = (conv & kHalfRows) ? decimation_shift(luma.fv, g.fv) : 0;
        g.half_luma_stride = (conv & kHalfCols) != 0;
        g.extent_cols = qel_decimated_position(g.native_cols, g.shift_x);
        g.extent_rows = qel_decimated_position(g.native_rows, g.shift_y);
    }
}
