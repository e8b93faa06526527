// Block placement forms: clamped copies of mode-0 blocks and copies of the
// sample block buffer into a plane.
#include <cstring>

#include "jpegdec.h"

namespace {

inline uint8_t clamp_sample(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void put_coef_block_c(MJpegDecodeContext *, uint8_t *dst, const int16_t *block, int stride) {
    for (int r = 0; r < 8; ++r, dst += stride, block += 8)
        for (int k = 0; k < 8; ++k) dst[k] = clamp_sample(block[k]);
}

void put_sample_block_c(MJpegDecodeContext *s, uint8_t *dst, uint8_t *const *rows, int component) {
    const int n = s->down_sample;
    const int stride = n == 8 ? s->linesize[component] : s->scaled_linesize[component];
    for (int r = 0; r < n; ++r, dst += stride) std::memcpy(dst, rows[r], size_t(n));
}

} // namespace

void qel_jpegdec_fill_placement_slots(MJpegDecodeContext *s) {
    s->put_coef_block = put_coef_block_c;
    s->put_sample_block = put_sample_block_c;
}

void qel_jpegdec_clamp_coef_block(const int16_t *block, uint8_t *const *rows) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) rows[r][k] = clamp_sample(block[8 * r + k]);
}
