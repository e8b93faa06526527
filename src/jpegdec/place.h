// Transform and placement of one coefficient block, shared by the sequential
// MCU loop and the progressive final pass.
#ifndef QEL_PLACE_H
#define QEL_PLACE_H

#include <cstdint>
#include <cstring>

#include "jpegdec.h"

// Where and how the blocks of one component are written; fixed for a scan
// (or for a component of the progressive final pass).
struct qel_place_target {
    int c;             // frame component
    int32_t stride;    // row stride of the component's plane at the handle's scale
    const void *quant; // quantization input of the transform mode
    int32_t plane_w;   // plane size in output samples: nothing is written beyond it
    int32_t plane_h;   // when blocks are clipped or decimated
    bool decimate;     // chroma written decimated for 4:2:0 output,
    int32_t shift_x, shift_y; // keeping every (1 << shift)-th sample (geometry.h)
};

void qel_jpegdec_place_target(const MJpegDecodeContext *s, int c, qel_place_target *t);

// Entry slot of the current transform mode (null for mode 0 and for values
// without a slot).
qel_idct_entry qel_jpegdec_transform_entry(const MJpegDecodeContext *s);

// Whether the current mode has its slot and a linked kernel form.
bool qel_jpegdec_transform_available(const MJpegDecodeContext *s);

// Transforms `block` with the current mode and writes it as block column X,
// block row Y of component t.c's plane (Y counted from the first row the
// plane pointer holds): decimated when t.decimate, else clipped to
// cols x rows when `clipped`, else whole, straight into the plane. The block
// is scratch: mode 0 and some kernels change it.
void qel_jpegdec_put_block(MJpegDecodeContext *s, const qel_place_target &t, qel_idct_entry entry, int16_t *block,
                           int64_t X, int64_t Y, int cols, int rows, bool clipped);

// Fills put_coef_block and put_sample_block for the scale and features.
void qel_jpegdec_fill_placement_slots(MJpegDecodeContext *s);
// Clamps the 16-bit samples of a mode-0 block into 8 rows of 8 bytes.
void qel_jpegdec_clamp_coef_block(const int16_t *block, uint8_t *const *rows);
int64_t qel_jpegdec_calculate_block_offset(const MJpegDecodeContext *s, int c, int v_scount, int mb_row, int by,
                                           int h_scount, int mb_x, int bx, int placement_row);
void qel_jpegdec_pixel_copy_c(MJpegDecodeContext *s, uint8_t *dst, int cols, int rows, int c);

// Samples of a block whose only nonzero coefficient is the DC: every
// accurate form of sizes 1, 2, 4 and 8 gives ((d0 + 4) >> 3) + 128, clamped,
// for a dequantized DC d0 of magnitude below 8192; the block's N rows from
// rows[r] + col are filled with it. Returns false outside that range.
template <int N>
inline bool qel_place_dc_only(const int16_t *blk, const uint16_t *quant, uint8_t *const *rows, int col) {
    const int32_t d0 = int32_t(blk[0]) * int32_t(quant[0]);
    if (d0 <= -8192 || d0 >= 8192) return false;
    int32_t v = ((d0 + 4) >> 3) + 128;
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    const uint64_t w = uint64_t(v) * 0x0101010101010101ull;
    for (int r = 0; r < N; ++r) std::memcpy(rows[r] + col, &w, N);
    return true;
}

// Mode-0 placement of a block whose only nonzero value is the DC x0 (its
// dequantized, biased value): every mode-0 form and put_coef_block give row
// 0 (a + 2) >> 6, rows 3 and 4 (a - 1) >> 6 and the other rows a >> 6, with
// a = 8 x0 + 32, each clamped to 0..255, where a and those sums stay inside
// 16 bits (x0 in -4096..4091; outside it the scalar and vector forms differ
// in how they wrap). Writes the 8 rows at dst, stride apart; false outside
// that range.
inline bool qel_place_dh_dc_only(const int16_t *blk, uint8_t *dst, int32_t stride) {
    const int32_t x0 = blk[0];
    if (x0 < -4096 || x0 > 4091) return false;
    const int32_t a = 8 * x0 + 32;
    const auto row = [](int32_t v) {
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return uint64_t(v) * 0x0101010101010101ull;
    };
    const uint64_t first = row((a + 2) >> 6), mid = row(a >> 6), low = row((a - 1) >> 6);
    for (int r = 0; r < 8; ++r) {
        const uint64_t *const w = r == 0 ? &first : (r == 3 || r == 4) ? &low : &mid;
        std::memcpy(dst + int64_t(r) * stride, w, 8);
    }
    return true;
}

#endif
