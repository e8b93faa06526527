// File output: bands of decoded rows written into the host's open stream at
// the positions their rows belong to, each plane tightly packed after the
// planes before it.
#include <cstdio>

#include "jpegdec.h"
#include "fileout.h"

namespace {

// Byte offset of component c's plane in the file and its size.
int64_t plane_start(const MJpegDecodeContext *s, int c) {
    int64_t start = 0;
    for (int j = 0; j < c; ++j) start += int64_t(s->geom.comp[j].plane_w) * s->geom.comp[j].plane_h;
    return start;
}

bool seek_to(MJpegDecodeContext *s, int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(s->out_file, s->file_start_offset + offset, SEEK_SET) == 0;
#else
    return fseeko(s->out_file, off_t(s->file_start_offset + offset), SEEK_SET) == 0;
#endif
}

// Writes `rows` rows of component c from src (rows `stride` bytes apart),
// the first being plane row `first`.
int write_rows_from(MJpegDecodeContext *s, int c, int64_t first, int rows, const uint8_t *src, int64_t stride) {
    const int32_t w = s->geom.comp[c].plane_w, h = s->geom.comp[c].plane_h;
    if (w <= 0 || first >= h) return 0;
    if (!seek_to(s, plane_start(s, c) + int64_t(w) * first)) {
        std::printf("%s:%d: fseek fail\n", __FILE__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    for (int r = 0; r < rows && first + r < h; ++r) {
        const uint8_t *row = src + int64_t(r) * stride;
        if (std::fwrite(row, 1, size_t(w), s->out_file) != size_t(w)) {
            std::printf("%s:%d: fwrite fail\n", __FILE__, __LINE__);
            return JPEG_DEC_ERR_MEMORY;
        }
    }
    return 0;
}

// Writes `rows` band rows of component c, the first being plane row `first`.
int write_rows(MJpegDecodeContext *s, int c, int64_t first, int rows) {
    return write_rows_from(s, c, first, rows, s->out_buf[c], s->linesize[c]);
}

} // namespace

int qel_jpegdec_write_plane_rows(MJpegDecodeContext *s, int c, int64_t first, int rows, const uint8_t *src,
                                 int64_t stride) {
    return write_rows_from(s, c, first, rows, src, stride);
}

int qel_jpegdec_write_packed_row(MJpegDecodeContext *s, int64_t row, const uint8_t *line, int64_t bytes) {
    if (!seek_to(s, bytes * row)) {
        std::printf("%s:%d: fseek fail\n", __FILE__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    if (std::fwrite(line, 1, size_t(bytes), s->out_file) != size_t(bytes)) {
        std::printf("%s:%d: fwrite fail\n", __FILE__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    return 0;
}

int qel_jpegdec_write_scan_band(MJpegDecodeContext *s, int mb_row) {
    const bool interleaved = s->comps_in_scan > 1;
    for (int i = 0; i < s->comps_in_scan; ++i) {
        const int c = s->comp_index[i];
        const qel_plane_geometry &g = s->geom.comp[c];
        // Rows of the component in one MCU row, fewer where 4:2:0 output
        // decimates the plane.
        const int rows = (interleaved ? g.mcu_h_out : g.own_mcu_h_out) >> g.shift_y;
        int r = write_rows(s, c, int64_t(rows) * mb_row, rows);
        if (r < 0) return r;
    }
    return 0;
}

int qel_jpegdec_write_block_row_band(MJpegDecodeContext *s, int block_row, int c) {
    // One block row of the component (file output does not scale).
    const int rows = 8 >> s->geom.comp[c].shift_y;
    return write_rows(s, c, int64_t(rows) * block_row, rows);
}
