// Helpers shared by the fuzz targets: a reader of decode options from the
// back of the input, memory blocks that end at an inaccessible page, and the
// plane sizes of a picture as the host would compute them from the
// information call.
#ifndef QEL_FUZZ_SUPPORT_H
#define QEL_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jpegdec.h"
#include "qeljpegdec.h"

namespace qelfuzz {

// Stops the run with a message: a broken promise of the library.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Takes option bytes from the end of the input, leaving the front (the
// stream) as it is, so that a plain stream with a few bytes appended is a
// good seed. Past the input's start every option reads as 0.
class OptionReader {
  public:
    OptionReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() {
        if (size_ == 0) return 0;
        return data_[--size_];
    }
    // A value from 0 to n - 1.
    uint32_t below(uint32_t n) { return byte() % n; }

    // What is left of the input: the stream.
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    const uint8_t *data_;
    size_t size_;
};

// A block of memory whose last byte is followed by an inaccessible page, so
// that writing or reading one byte past it faults at once. The bytes
// between the mapping's start and the block are filled with a pattern that
// intact() checks, so that writes before the block are caught as well.
class GuardedBlock {
  public:
    static constexpr uint8_t kFill = 0xA5;

    explicit GuardedBlock(size_t size) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t data_pages = (size + page - 1) / page;
        map_size_ = (data_pages + 1) * page;
        void *m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) fail("mmap");
        map_ = static_cast<uint8_t *>(m);
        uint8_t *guard = map_ + data_pages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) fail("mprotect");
        block_ = guard - size;
        std::memset(map_, kFill, size_t(block_ - map_));
    }
    ~GuardedBlock() { munmap(map_, map_size_); }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;

    uint8_t *data() { return block_; }
    size_t size() const { return size_; }
    // Nothing was written in front of the block.
    bool intact() const {
        for (const uint8_t *p = map_; p < block_; ++p)
            if (*p != kFill) return false;
        return true;
    }

  private:
    uint8_t *map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t *block_ = nullptr;
    size_t size_ = 0;
};

// Copies the stream into a block of its exact size that ends at a guard
// page: reading past the input faults.
class GuardedStream {
  public:
    GuardedStream(const uint8_t *data, size_t size) : block_(size) {
        if (size) std::memcpy(block_.data(), data, size);
    }
    const uint8_t *data() { return block_.data(); }
    int32_t size() const { return int32_t(block_.size()); }

  private:
    GuardedBlock block_;
};

// The picture as the information call and the frame header describe it.
struct PictureFacts {
    int32_t width, height, jpeg_type, coding_type, bits;
    int32_t nb, hmax, vmax, h[4], v[4];
};

// The information call on `h`; the frame description it leaves in the
// handle gives the components' sampling. Its result is the call's status.
inline int32_t read_facts(JPEG_DEC_HANDLE h, const uint8_t *stream, int32_t size, PictureFacts *f,
                          JPEG_EXIF_REQ *exif = nullptr) {
    JPEG_DEC_INPUT_PARAM in{stream, size, OUT_TYPES, 0};
    JPEG_DEC_INFO info{};
    info.pExifReq = exif;
    const int32_t r = JPEG_Dec_Get_Info(h, &in, &info);
    *f = PictureFacts{info.width, info.height, info.jpeg_type, info.coding_type, info.bits, h->nb_components,
                      h->h_max, h->v_max, {}, {}};
    for (int c = 0; c < 4; ++c) {
        f->h[c] = h->h_count[c];
        f->v[c] = h->v_count[c];
    }
    return r;
}

inline bool is_lossless_coding(int32_t coding_type) { return coding_type == 3 || coding_type == 16; }
inline bool is_packed_type(int32_t jpeg_type) {
    return jpeg_type == JPEG_TYPE_BGR24 || jpeg_type == JPEG_TYPE_LS_RGB;
}

// The output type a decode settles on for a requested one.
inline int32_t output_type_used(const PictureFacts &f, int32_t requested) {
    if (is_lossless_coding(f.coding_type)) return OUT_TYPES;
    const int32_t t = f.jpeg_type;
    switch (requested) {
    case JPEG_OUT_YUV420:
        return (t >= 0 && t <= 5) || t == 7 || t == 8 ? requested : OUT_TYPES;
    case JPEG_OUT_GRAY:
        return t == JPEG_TYPE_GRAY ? requested : OUT_TYPES;
    case JPEG_OUT_YUV444:
        return t == 4 || t == 5 ? requested : OUT_TYPES;
    default:
        return OUT_TYPES;
    }
}

// Width and height of the plane of component c: the picture's samples of
// that component at block edge `scale` (8: full size), chroma reshaped for
// 4:2:0 output. Packed pictures have one plane three bytes a pixel wide.
struct PlaneSize {
    int64_t w, h;      // row bytes and rows of the picture part
    int64_t lib_w;     // row bytes of the library's own stride
};

inline PlaneSize plane_size(const PictureFacts &f, int scale, int32_t out_type, int c) {
    auto native = [&](int i, int64_t *w, int64_t *h) {
        const int64_t fh = f.hmax / (f.h[i] ? f.h[i] : 1), fv = f.vmax / (f.v[i] ? f.v[i] : 1);
        if (scale == 8) {
            *w = f.width / fh;
            *h = f.height / fv;
        } else {
            *w = ((int64_t(f.width) * scale + 7) / 8 + fh - 1) / fh;
            *h = ((int64_t(f.height) * scale + 7) / 8 + fv - 1) / fv;
        }
    };
    auto library_row = [&](int i) {
        const int64_t mcu_w = 8 * int64_t(f.hmax ? f.hmax : 1);
        const int64_t row = (int64_t(f.width) + mcu_w - 1) / mcu_w * mcu_w * f.h[i] / (f.hmax ? f.hmax : 1);
        return scale == 8 ? row : (scale * row + 7) / 8;
    };
    PlaneSize p{};
    native(c, &p.w, &p.h);
    p.lib_w = library_row(c);
    if (is_packed_type(f.jpeg_type)) {
        p.w *= 3;
        p.lib_w *= 3;
        return p;
    }
    if (out_type == JPEG_OUT_YUV420 && (c == 1 || c == 2)) {
        int64_t w0, h0;
        native(0, &w0, &h0);
        const int32_t t = f.jpeg_type;
        if (t == 4 || t == 5 || t == 7 || t == 8) {
            p.w = w0 / 2;
            p.lib_w = library_row(0) / 2;
        }
        if (t == 4 || t == 5 || t == 2 || t == 3) p.h = h0 / 2;
    }
    return p;
}

} // namespace qelfuzz

#endif
