// File output: bands of decoded rows written into the host's open stream at
// the positions their rows belong to, each plane tightly packed after the
// planes before it.
#include <cstdio>

#include "jpegdec.h"
#include "output.h"
#include "fileout.h"

namespace {

// Byte offset of component c's plane in the file and its size.
int64_t plane_start(const MJpegDecodeContext *s, int c) {
    int64_t start = 0;
    for (int j = 0; j < c; ++j) {
        int32_t w, h;
        qel_jpegdec_plane_size(s, j, &w, &h);
        start += int64_t(w) * h;
    }
    return start;
}

bool seek_to(MJpegDecodeContext *s, int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(s->out_file, s->file_start_offset + offset, SEEK_SET) == 0;
#else
    return fseeko(s->out_file, off_t(s->file_start_offset + offset), SEEK_SET) == 0;
#endif
}

// Writes `rows` band rows of component c, the first being plane row `first`.
int write_rows(MJpegDecodeContext *s, int c, int64_t first, int rows) {
    int32_t w, h;
    qel_jpegdec_plane_size(s, c, &w, &h);
    if (w <= 0 || first >= h) return 0;
    if (!seek_to(s, plane_start(s, c) + int64_t(w) * first)) {
        std::printf("%s:%d: fseek fail\n", __FILE__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    for (int r = 0; r < rows && first + r < h; ++r) {
        const uint8_t *row = s->out_buf[c] + int64_t(r) * s->linesize[c];
        if (std::fwrite(row, 1, size_t(w), s->out_file) != size_t(w)) {
            std::printf("%s:%d: fwrite fail\n", __FILE__, __LINE__);
            return JPEG_DEC_ERR_MEMORY;
        }
    }
    return 0;
}

} // namespace

int qel_jpegdec_write_scan_band(MJpegDecodeContext *s, int mb_row) {
    for (int i = 0; i < s->comps_in_scan; ++i) {
        const int c = s->comp_index[i];
        int32_t w, h;
        qel_jpegdec_plane_size(s, c, &w, &h);
        // Rows of the component in one MCU row, halved where 4:2:0 output
        // halves the plane.
        int rows = s->mcu_height / (s->v_max / s->v_count[c]);
        int32_t full_h = s->height / (s->v_max / s->v_count[c]);
        if (h < full_h) rows /= 2;
        int r = write_rows(s, c, int64_t(rows) * mb_row, rows);
        if (r < 0) return r;
    }
    return 0;
}

int qel_jpegdec_write_block_row_band(MJpegDecodeContext *s, int block_row, int c) {
    int32_t w, h;
    qel_jpegdec_plane_size(s, c, &w, &h);
    int rows = 8;
    if (h < s->height / (s->v_max / s->v_count[c])) rows /= 2;
    return write_rows(s, c, int64_t(rows) * block_row, rows);
}
