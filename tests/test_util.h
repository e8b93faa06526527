// Shared helpers of the tests: fixture files and small stream builders.
#ifndef QEL_TEST_UTIL_H
#define QEL_TEST_UTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qeljpegdec.h"

namespace qeltest {

// Bytes of a file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);
// Path of a file bundled in tests/data.
std::string data_path(const std::string &name);
// Path of a stream of the shared fixture set, or "" when the set is absent.
std::string shared_fixture(const std::string &relative);

// What a call prints to stdout, captured.
std::string stdout_of(const std::function<void()> &call);
// Decodes with stdout captured into *log (when given): the decode's result.
int32_t decode_logged(JPEG_DEC_HANDLE h, JPEG_DEC_INPUT_PARAM *in, JPEG_DEC_OUTPUT_PARAM *out,
                      std::string *log = nullptr);

// Appends a marker segment: FF code, big-endian length (payload + 2), payload.
void append_segment(std::vector<uint8_t> &out, uint8_t code, const std::vector<uint8_t> &payload);

// A stream cut into its marker segments up to the first SOS; `tail` holds the
// SOS marker and everything after it.
struct Segment {
    uint8_t code;
    std::vector<uint8_t> payload; // without the length field
};
struct SplitStream {
    std::vector<Segment> segments; // after the SOI
    std::vector<uint8_t> tail;
};
SplitStream split_stream(const std::vector<uint8_t> &jpeg);
std::vector<uint8_t> join_stream(const SplitStream &s);

// Frame header facts of a stream, read through the information call on `h`
// (status: its result).
struct FrameFacts {
    int status;
    int width, height, type, nb, hmax, vmax;
    int h[4], v[4];
};
FrameFacts frame_facts(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &jpeg);
// Size of plane c of a DCT picture at `scale` (8: full size), chroma halved
// where 4:2:0 output (out_type 1) halves it: what the decoded plane holds.
void picture_plane_dims(const FrameFacts &f, int scale, int out_type, int c, int *w, int *h);

// What a whole-picture decode asks for.
struct PictureRequest {
    int mode = 1;
    int scale = 8;
    int out_type = 5;
    bool tight = false; // planes and strides exactly the picture's
};

// The planes of a decode, each between two guard zones.
struct GuardedPicture {
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    int status = 0;
    std::string log;
    int nb = 0;
    int w[4] = {}, h[4] = {};
    int32_t stride[4] = {};
    std::vector<uint8_t> mem[4]; // guard, plane, guard
    const uint8_t *plane(int c) const { return mem[c].data() + kGuard; }
    uint8_t at(int c, int x, int y) const { return plane(c)[size_t(y) * size_t(stride[c]) + size_t(x)]; }
    bool guards_intact(int c) const;
    bool guards_intact() const; // of every plane
};

// Decodes `jpeg`, from a heap block of exactly its size, into planes of
// exactly the picture's size when rq.tight (host strides = widths), else
// into roomy planes with the library's strides; f are the stream's facts
// (no planes when their status failed).
GuardedPicture decode_guarded(JPEG_DEC_HANDLE h, const FrameFacts &f, const std::vector<uint8_t> &jpeg,
                              const PictureRequest &rq);

// A small stream of each coding process (sequential and progressive
// Huffman, sequential and progressive arithmetic, lossless, JPEG-LS in two
// interleave modes), every one with clipped edge blocks or MCUs.
struct NamedStream {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<NamedStream> streams_of_every_process();

// Room for buffers of up to `capacity` bytes, each placed so that its last
// byte lies just before a page that may not be touched: any access past the
// end faults.
class GuardedPages {
  public:
    explicit GuardedPages(size_t capacity);
    ~GuardedPages();
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    // A buffer of exactly n bytes filled with `fill`.
    uint8_t *place(size_t n, uint8_t fill);
    // A buffer of exactly bytes.size() bytes holding them.
    const uint8_t *place(const std::vector<uint8_t> &bytes);

  private:
    size_t page_ = 0, room_ = 0;
    uint8_t *base_ = nullptr;
};

// A fixture holding a decoder handle `s`, opened for pictures up to the size
// given to the constructor and closed after each test.
class HandleTest : public ::testing::Test {
  protected:
    explicit HandleTest(int max_width = 1920, int max_height = 1080) : max_w_(max_width), max_h_(max_height) {}
    void SetUp() override {
        JPEG_DEC_OPEN_PARAM prm{max_w_, max_h_};
        s = JPEG_Dec_Open(&prm);
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override { JPEG_Dec_Close(s); }

    // Frame facts of a stream whose information call is expected to succeed.
    FrameFacts facts(const std::vector<uint8_t> &jpeg) {
        FrameFacts f = frame_facts(s, jpeg);
        EXPECT_EQ(f.status, 0);
        return f;
    }

    JPEG_DEC_HANDLE s = nullptr;

  private:
    int max_w_, max_h_;
};

} // namespace qeltest

#endif
