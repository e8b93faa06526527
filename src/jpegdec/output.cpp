// Output layout: validation of the requested output type, the choice of each
// plane's row stride between the host's and the library's, and the test of
// the host's buffers, falling back to tightly packed rows when whole-block
// writing does not fit. The outcome is `stridemode` (1: edge blocks are
// written whole, 0: they are clipped to the picture) and the final strides.
#include <algorithm>
#include <cstdint>

#include "jpegdec.h"
#include "output.h"
#include "report.h"

namespace {

const char kStrideOp[] = "qel_jpegdec_caculate_stridemode";
const char kMemoryOp[] = "qel_jpegdec_check_input_memory";

bool is_packed(const MJpegDecodeContext *s) { return s->geom.packed; }

bool is_scaled(const MJpegDecodeContext *s) { return s->down_sample != 8; }

int component_count(const MJpegDecodeContext *s) {
    return std::min(std::max(s->nb_components, 0), 4);
}

// Planes the output actually uses: a packed picture lives in plane 0 alone.
int plane_count(const MJpegDecodeContext *s) { return s->geom.planes; }

int32_t *lib_strides(MJpegDecodeContext *s) {
    return is_scaled(s) ? s->scaled_linesize : s->linesize;
}

// What the check knows about one plane; widths, extents and strides in bytes.
struct Plane {
    int64_t w, h;       // picture part of the plane
    int64_t cols, rows; // whole-block extent
    int64_t stride;
    int64_t size;       // bytes behind the plane pointer
};

Plane describe(MJpegDecodeContext *s, int i) {
    const qel_plane_geometry &g = s->geom.comp[i];
    Plane p;
    const int64_t bpp = is_packed(s) ? 3 : 1;
    p.w = g.plane_w * bpp;
    p.h = g.plane_h;
    p.cols = g.extent_cols * bpp;
    p.rows = g.extent_rows;
    const int32_t *l = lib_strides(s);
    // Planes converted to 4:2:0 columns run at half the luma stride, whether
    // or not the stride rule has been applied to the array yet.
    p.stride = g.half_luma_stride ? (l[0] >> 1) : l[i];
    p.size = s->out_buf[i] ? s->buffersize[i] : 0;
    return p;
}

bool whole_blocks_fit(const Plane &p) {
    return p.stride >= p.cols && p.size >= p.stride * p.rows;
}

bool picture_fits(const Plane &p) { return p.stride >= p.w && p.size >= p.stride * p.h; }

bool tight_fits(const Plane &p) { return p.size >= p.w * p.h; }

// Sum of the three buffers when the host laid them out back to back.
int64_t packed_capacity(const MJpegDecodeContext *s) {
    int64_t total = s->out_buf[0] ? s->buffersize[0] : 0;
    if (!s->out_buf[0] || !s->out_buf[1] || !s->out_buf[2] || s->buffersize[0] < 0 ||
        s->buffersize[1] < 0 || s->buffersize[2] < 0)
        return total;
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(s->out_buf[0]);
    const uintptr_t b1 = reinterpret_cast<uintptr_t>(s->out_buf[1]);
    const uintptr_t b2 = reinterpret_cast<uintptr_t>(s->out_buf[2]);
    if (b1 == b0 + static_cast<uintptr_t>(s->buffersize[0]) &&
        b2 == b1 + static_cast<uintptr_t>(s->buffersize[1]))
        total += static_cast<int64_t>(s->buffersize[1]) + s->buffersize[2];
    return total;
}

// Plane 0 of a packed picture failed with the strides in force.
int packed_fallback(MJpegDecodeContext *s, const Plane &p) {
    int32_t *l = lib_strides(s);
    if (!is_scaled(s)) {
        if (packed_capacity(s) >= 3LL * s->width * s->height) {
            l[0] = 3 * s->width;
            return 0;
        }
        QEL_ERROR_AT(kMemoryOp, "Components memmory is not enough.RGB packed format,all components store in "
                                "one buffer.\n");
        return JPEG_DEC_ERR_PACKED_BUFFER;
    }
    // p.w is already three bytes per pixel.
    if (p.size >= p.w * p.h) {
        QEL_ERROR_AT(kMemoryOp,
                     "warning:RGB packed format,components memmory is not enough for config "
                     "stride[%d]:%d, using width inside of lib as stride!please check whether "
                     "buffersize >= stride * height!\n",
                     0, l[0]);
        l[0] = static_cast<int32_t>(p.w);
        return 0;
    }
    QEL_ERROR_AT(kMemoryOp, "Components memmory is not enough.RGB packed format,all components store in one "
                            "buffer.\n");
    return JPEG_DEC_ERR_MEMORY;
}

int report_too_small(const MJpegDecodeContext *s, int i, const Plane &p) {
    if (!is_scaled(s))
        QEL_ERROR_AT(kMemoryOp,
                     "Components memmory is not enough,components_id:%d, s->buffersize[i] = %d, "
                     "width[i] =%d, height[i]=%d \n",
                     i, static_cast<int32_t>(p.size), static_cast<int32_t>(p.w), static_cast<int32_t>(p.h));
    else
        QEL_ERROR_AT(kMemoryOp, "Components memmory is not enough,components_id:%d.\n", i);
    return JPEG_DEC_ERR_MEMORY;
}

// Plane i failed with the strides in force (stridemode is 0 by now): use
// tight rows for every plane if they fit, else fail.
int fallback(MJpegDecodeContext *s, int i, const Plane &p) {
    if (is_packed(s)) return packed_fallback(s, p);
    if (!tight_fits(p)) return report_too_small(s, i, p);

    int32_t *l = lib_strides(s);
    // Reported as a warning at full scale, as an error when scaled.
    qel_report(is_scaled(s) ? QEL_REPORT_ERROR : QEL_REPORT_WARNING, kMemoryOp, __LINE__,
               "warning:components memmory is not enough for config stride[%d]:%d, using width "
               "inside of lib as stride!please check whether buffersize >= stride * height!\n",
               i, static_cast<int32_t>(p.stride));
    const int n = component_count(s);
    for (int j = 0; j < n; ++j) l[j] = s->geom.comp[j].plane_w;
    // The tight rows must hold every plane, not only the one that failed.
    for (int j = 0; j < plane_count(s); ++j) {
        const Plane q = describe(s, j);
        if (!tight_fits(q)) return report_too_small(s, j, q);
    }
    return 0;
}

} // namespace

void qel_jpegdec_check_JPEG_OUTPUT_TYPE(MJpegDecodeContext *s) {
    const int t = s->jpeg_type;
    bool ok;
    switch (s->out_type) {
    case JPEG_OUT_YUV420: ok = qel_type_converts_to_420(t); break;
    case JPEG_OUT_GRAY: ok = t == JPEG_TYPE_GRAY; break;
    case JPEG_OUT_YUV444: ok = qel_type_is_444(t); break;
    case OUT_TYPES: ok = true; break;
    default: ok = false; break;
    }
    if (!ok) {
        QEL_WARN("JPEG_OUTPUT_TYPE: %d not support!\n", s->out_type);
        s->out_type = OUT_TYPES;
    }
    // Scale and output type are settled: the planes follow from them.
    qel_jpegdec_frame_geometry(s);
}

int qel_jpegdec_caculate_stridemode(MJpegDecodeContext *s) {
    int32_t *l = lib_strides(s);
    const bool scaled = is_scaled(s);
    const bool packed = is_packed(s);
    const int n = component_count(s);

    s->stridemode = 1;
    // A file band has the library's layout; the host's stride means nothing.
    const int32_t s0 = s->use_file_out ? 0 : s->out_stride[0];
    const qel_plane_geometry *g = s->geom.comp;
    const int64_t ref = scaled ? g[0].native_w : s->width;
    const int64_t tight_limit = packed ? 3 * ref : ref;

    if (s0 == 0) {
        // The library's strides stay.
    } else if (s0 >= 1 && s0 <= tight_limit) {
        s->stridemode = 0;
        if (packed) {
            l[0] = static_cast<int32_t>(3 * ref);
            l[1] = l[2] = 0;
        } else {
            for (int i = 0; i < n; ++i) l[i] = g[i].native_w;
        }
    } else {
        bool refused = false;
        for (int i = 0; i < n; ++i) {
            const int32_t si = s->out_stride[i];
            const int64_t wi = scaled ? g[i].native_w : s->width;
            if (si > wi && si < l[i]) {
                // Long enough for the picture, too short for whole blocks.
                s->stridemode = 0;
            } else if (si <= wi && si < l[i]) {
                qel_report(scaled ? QEL_REPORT_ERROR : QEL_REPORT_WARNING, kStrideOp, __LINE__,
                           "warning: config stride[%d]:%d error, using config inside of lib!please "
                           "check whether stride >= width or 16 bytes aligned!\n",
                           i, si);
                refused = true;
            }
        }
        if (!refused)
            for (int i = 0; i < n; ++i) l[i] = s->out_stride[i];
    }

    // Whole blocks need whole MCU columns in every row. The strides kept from
    // an earlier scan (after a fall-back to tight rows) may be shorter.
    if (s->stridemode == 1) {
        const int64_t bpp = packed ? 3 : 1;
        for (int i = 0; i < plane_count(s); ++i)
            if (l[i] < g[i].native_cols * bpp) s->stridemode = 0;
    }
    return 0;
}

void qel_jpegdec_set_stride_yuv420(MJpegDecodeContext *s, int32_t *strides) {
    const int t = s->jpeg_type;
    switch (s->out_type) {
    case JPEG_OUT_YUV420:
        if (qel_type_is_444(t) || qel_type_is_440(t)) {
            strides[1] = strides[0] >> 1;
            strides[2] = strides[0] >> 1;
        } else if (!qel_type_is_420(t) && !qel_type_is_422(t)) {
            QEL_WARN("curr jpeg_type, lib not support output yuv420,jpeg_type:%d.\n", t);
        }
        break;
    case JPEG_OUT_GRAY:
        if (t != JPEG_TYPE_GRAY)
            QEL_WARN("lib will not support output yuv400,please check. jpeg_type:%d.\n", t);
        break;
    case JPEG_OUT_YUV444:
        if (!qel_type_is_444(t))
            QEL_WARN("lib will not support output yuv444,please check. jpeg_type:%d.\n", t);
        break;
    default: break;
    }
}

int qel_jpegdec_check_input_memory(MJpegDecodeContext *s) {
    if (s->use_file_out) return 0;
    for (int i = 0; i < plane_count(s); ++i) {
        const Plane p = describe(s, i);
        // Whole-block writing would overrun: clip the edge blocks instead.
        if (s->stridemode == 1 && !whole_blocks_fit(p)) s->stridemode = 0;
        if (s->stridemode == 0 && !picture_fits(p)) return fallback(s, i, p);
    }
    return 0;
}

void qel_jpegdec_file_linesizes(MJpegDecodeContext *s) {
    // The output type may have changed since the last output check (lossless
    // scans write their own layout).
    qel_jpegdec_frame_geometry(s);
    if (is_packed(s)) {
        s->linesize[0] = 3 * s->width;
        s->linesize[1] = s->linesize[2] = 0;
        return;
    }
    // The file holds tight rows (at full scale: file output does not scale).
    for (int c = 0; c < component_count(s); ++c) s->linesize[c] = s->geom.comp[c].plane_w;
}
