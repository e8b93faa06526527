// Decodes a stream whose frame header is rewritten to declare WIDTH x HEIGHT
// and whose entropy-coded data is cut to a few bytes, for measuring the time
// and peak memory such a stream costs (run it under /usr/bin/time -v; see
// hostile_headers.sh).
//
// usage: hostile_headers FILE WIDTH HEIGHT declared|small|file [DATA_BYTES [eoi|cut]]
//   declared  planes sized for the declared picture (each component's
//             samples, host strides = widths), reserved with mmap and never
//             touched by the driver: only pages the library writes count;
//             a size above what buffersize can hold is given as INT32_MAX
//   small     planes of 4096 bytes each
//   file      file output into /dev/null
// DATA_BYTES (default 16) of the first scan are kept, followed by an EOI
// marker (eoi, the default) or by nothing (cut).
// Prints one line: status, reported size, time of the decode call.
#include <sys/mman.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qeljpegdec.h"

namespace {

bool is_frame_header(uint8_t code) {
    return code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC3 || code == 0xC9 || code == 0xCA ||
           code == 0xF7;
}

struct Frame {
    bool lossless = false; // SOF3 or SOF55
    int nb = 0;
    int h[4] = {}, v[4] = {};
    int hmax = 1, vmax = 1;
};

// Rewrites the frame header's size and keeps `data_bytes` bytes after the
// first scan header, then EOI when `eoi`. False when the stream has no
// frame or scan.
bool make_hostile(std::vector<uint8_t> &s, int width, int height, size_t data_bytes, bool eoi, Frame *f) {
    size_t i = 2;
    bool have_frame = false;
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        const uint8_t code = s[i + 1];
        const size_t len = (size_t(s[i + 2]) << 8) | s[i + 3];
        if (is_frame_header(code) && i + 10 <= s.size()) {
            s[i + 5] = uint8_t(height >> 8);
            s[i + 6] = uint8_t(height);
            s[i + 7] = uint8_t(width >> 8);
            s[i + 8] = uint8_t(width);
            f->lossless = code == 0xC3 || code == 0xF7;
            f->nb = s[i + 9];
            for (int c = 0; c < f->nb && c < 4; ++c) {
                f->h[c] = s[i + 11 + 3 * c] >> 4;
                f->v[c] = s[i + 11 + 3 * c] & 15;
                if (f->h[c] > f->hmax) f->hmax = f->h[c];
                if (f->v[c] > f->vmax) f->vmax = f->v[c];
            }
            have_frame = true;
        }
        if (code == 0xDA) {
            const size_t end = std::min(s.size(), i + 2 + len + data_bytes);
            s.resize(end);
            if (eoi) {
                s.push_back(0xFF);
                s.push_back(0xD9);
            }
            return have_frame;
        }
        i += 2 + len;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT declared|small|file [DATA_BYTES [eoi|cut]]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const std::string mode = argv[4];
    const size_t data_bytes = argc > 5 ? size_t(std::atoi(argv[5])) : 16;
    const bool eoi = argc <= 6 || std::string(argv[6]) != "cut";
    Frame f;
    if (!make_hostile(stream, width, height, data_bytes, eoi, &f)) {
        std::fprintf(stderr, "%s: no frame header and scan\n", argv[1]);
        return 2;
    }

    JPEG_DEC_OPEN_PARAM prm{width, height};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
    if (!h) return 3;
    JPEG_DEC_INPUT_PARAM din{stream.data(), int32_t(stream.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
    JPEG_DEC_OUTPUT_PARAM out{};
    out.down_sample = 8;
    std::vector<std::vector<uint8_t>> small;
    if (mode == "file") {
        out.out_file = std::fopen("/dev/null", "wb");
    } else {
        // Lossless pictures of several unsampled components come packed,
        // one plane of nb bytes a sample.
        const bool packed = f.lossless && f.nb > 1 && f.hmax == 1 && f.vmax == 1;
        for (int c = 0; c < (packed ? 1 : f.nb) && c < 4; ++c) {
            const uint64_t w = (uint64_t(width) * f.h[c] + f.hmax - 1) / f.hmax * (packed ? f.nb : 1);
            const uint64_t ht = (uint64_t(height) * f.v[c] + f.vmax - 1) / f.vmax;
            uint64_t bytes = mode == "declared" ? w * ht : 4096;
            if (bytes > uint64_t(INT32_MAX)) bytes = INT32_MAX;
            void *p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
            if (p == MAP_FAILED) return 4;
            out.out_buf[c] = static_cast<uint8_t *>(p);
            out.buffersize[c] = int32_t(bytes);
            out.out_stride[c] = mode == "declared" ? int32_t(w) : 0;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status = JPEG_Dec_Decode(h, &din, &out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fflush(stdout);
    std::fprintf(stderr, "RESULT status %d size %dx%d decode_ms %.1f\n", status, out.width, out.height, ms);
    JPEG_Dec_Close(h);
    if (out.out_file) std::fclose(out.out_file);
    return 0;
}
