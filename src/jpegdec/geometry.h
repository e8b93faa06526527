// Plane geometry of the current frame at the decode's scale and output type:
// each component's plane, block grid and MCU size in output samples, how the
// 4:2:0 output reshapes a chroma plane, and which MCUs and blocks meet the
// picture's edges. Worked out once at the output check into the handle and
// read by the buffer check, the scan loops, the placement and the file
// output, so that what a plane is checked for is what is written into it.
#ifndef QEL_GEOMETRY_H
#define QEL_GEOMETRY_H

#include <cstdint>

struct MJpegDecodeContext;

// Edge classes: which directions of the picture end inside an MCU (or block).
enum { QEL_EDGE_COLS = 1, QEL_EDGE_ROWS = 2 };

struct qel_plane_geometry {
    int32_t fh, fv;                   // picture samples per component sample, across and down
    int32_t native_w, native_h;       // the component's own plane at the scale
    int64_t native_cols, native_rows; // what whole blocks cover of it: every MCU of an
                                      // interleaved scan and of a one-component scan
    int32_t plane_w, plane_h;         // the output plane (4:2:0 size for converted chroma):
                                      // clipped and decimated writes stay inside it
    int64_t extent_cols, extent_rows; // what whole blocks cover of the output plane
    // 4:2:0 output of a picture with fuller chroma: the chroma block is
    // written decimated, keeping the samples whose position in the native
    // plane is a multiple of 1 << shift (0: every sample of that direction).
    bool decimate;
    int32_t shift_x, shift_y;
    bool half_luma_stride;           // rows run at half of plane 0's stride
    int32_t block_cols, block_rows;  // the component's own blocks over the picture
    int32_t coef_cols, coef_rows;    // blocks of its coefficient buffer: those of
                                     // interleaved scans and of its own scans
    int32_t own_edge;                // edge class of its own blocks (one-component MCUs)
    int32_t mcu_w_out, mcu_h_out;    // its part of an interleaved MCU, in output samples
    int32_t own_mcu_w_out, own_mcu_h_out; // a one-component MCU, in output samples
};

struct qel_frame_geometry {
    int32_t n;         // block edge in output samples (down_sample)
    int32_t edge;      // edge class of interleaved MCUs
    bool packed;       // one packed plane of three bytes a pixel
    int32_t planes;    // planes the output uses
    qel_plane_geometry comp[4];
};

// Fills s->geom from the frame, down_sample and out_type.
void qel_jpegdec_frame_geometry(MJpegDecodeContext *s);

// Position in a decimated plane of the first sample kept at or after
// position `pos` of the native plane.
static inline int64_t qel_decimated_position(int64_t pos, int32_t shift) {
    return (pos + ((int64_t(1) << shift) - 1)) >> shift;
}

// Samples of a block that lie inside its plane in one direction: the block
// starts at output sample `at` of a plane `size` samples long and is n long.
// Only a direction that may clip (the edge class has it and the block is in
// the last MCU column or row) is cut, down to 0 for a block wholly outside.
static inline int qel_visible_samples(bool may_clip, int32_t size, int at, int n) {
    const int v = size - at;
    return (may_clip && v < n) ? (v < 0 ? 0 : v) : n;
}

#endif
