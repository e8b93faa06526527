// Decoding into the host's open file: the file holds the planes one after
// another, tightly packed, equal to a decode into memory planes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::read_file;

namespace {

class FileOutput : public qeltest::HandleTest {
  protected:
    struct Plane {
        int w, h;
    };

    // The planes the file holds, from the frame header: each component at
    // its own sampling, chroma halved further by 4:2:0 output of fuller
    // chroma.
    std::vector<Plane> file_planes(const std::vector<uint8_t> &jpeg, int out_type) {
        const qeltest::FrameFacts f = facts(jpeg);
        std::vector<Plane> planes;
        for (int c = 0; c < f.nb && c < 4; ++c) {
            Plane p{f.width / (f.hmax / f.h[c]), f.height / (f.vmax / f.v[c])};
            if (out_type == JPEG_OUT_YUV420 && c > 0) {
                const bool rows = f.type == JPEG_TYPE_YUV444 || f.type == JPEG_TYPE_YUV444_ITU ||
                                  f.type == JPEG_TYPE_YUV422 || f.type == JPEG_TYPE_YUV422_ITU;
                const bool cols = f.type == JPEG_TYPE_YUV444 || f.type == JPEG_TYPE_YUV444_ITU ||
                                  f.type == JPEG_TYPE_YUV440 || f.type == JPEG_TYPE_YUV440_ITU;
                if (rows) p.h = f.height / 2;
                if (cols) p.w = f.width / 2;
            }
            planes.push_back(p);
        }
        return planes;
    }

    // The planes a memory decode writes, cropped to the file's plane sizes
    // and concatenated in component order.
    std::vector<uint8_t> memory_picture(const std::vector<uint8_t> &jpeg, int out_type) {
        const std::vector<Plane> sizes = file_planes(jpeg, out_type);
        std::vector<std::vector<uint8_t>> planes(4);
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, mode};
        JPEG_DEC_OUTPUT_PARAM out{};
        // Strides longer than any fixture's rows keep whole-block writing.
        constexpr int32_t kStride = 2048;
        for (int c = 0; c < 4; ++c) {
            planes[c].assign(1 << 20, 0);
            out.out_buf[c] = planes[c].data();
            out.buffersize[c] = int32_t(planes[c].size());
            out.out_stride[c] = kStride;
        }
        out.down_sample = 8;
        memory_status = qeltest::decode_logged(s, &in, &out);
        std::vector<uint8_t> all;
        for (size_t c = 0; c < sizes.size(); ++c) {
            // A failed decode reports no strides; it used the requested ones.
            const int64_t stride = memory_status >= 0 ? out.out_stride[c] : kStride;
            for (int y = 0; y < sizes[c].h; ++y)
                all.insert(all.end(), planes[c].begin() + y * stride, planes[c].begin() + y * stride + sizes[c].w);
        }
        return all;
    }

    struct FileResult {
        int status;
        std::string output;
        std::vector<uint8_t> bytes; // the whole file afterwards
        int32_t stride[4];
    };

    // Decodes into a temporary file that already holds `prefix`.
    FileResult decode_to_file(const std::vector<uint8_t> &jpeg, int out_type, const std::vector<uint8_t> &prefix = {},
                              bool read_only = false) {
        FileResult res{};
        std::FILE *f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f) return res;
        if (!prefix.empty()) std::fwrite(prefix.data(), 1, prefix.size(), f);
        std::FILE *target = f;
        std::string path;
        if (read_only) {
            // A stream that cannot be written: a read-only view of a file.
            path = testing::TempDir() + "qel_fileout_ro.bin";
            std::FILE *w = std::fopen(path.c_str(), "wb");
            std::fclose(w);
            target = std::fopen(path.c_str(), "rb");
        }
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, mode};
        JPEG_DEC_OUTPUT_PARAM out{};
        out.out_file = target;
        out.down_sample = 8;
        res.status = qeltest::decode_logged(s, &in, &out, &res.output);
        for (int c = 0; c < 4; ++c) res.stride[c] = out.out_stride[c];
        if (read_only) {
            std::fclose(target);
            std::remove(path.c_str());
        }
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        res.bytes.resize(size_t(std::ftell(f)));
        std::rewind(f);
        if (!res.bytes.empty()) {
            EXPECT_EQ(std::fread(res.bytes.data(), 1, res.bytes.size(), f), res.bytes.size());
        }
        std::fclose(f);
        return res;
    }

    int memory_status = 0; // result of the last memory_picture decode
    int mode = 1;          // transform mode of both decodes
};

// Every layout, sequential and progressive, restart intervals, edge MCUs
// (17 x 17, 1001 x 67), the tallest MCUs (h2v4, h4v2: 32 band rows) and
// 4:2:0 conversion of fuller chroma.
TEST_F(FileOutput, FileHoldsTheMemoryPlanes) {
    struct Case {
        const char *file;
        int out_type;
    } const cases[] = {
        {"s420_100x75.jpg", JPEG_OUT_YUV420},
        {"s420_17x17.jpg", JPEG_OUT_YUV420},
        {"gray_17x17.jpg", JPEG_OUT_GRAY},
        {"gray_1001x67.jpg", JPEG_OUT_GRAY},
        {"s444_17x17.jpg", JPEG_OUT_YUV420},
        {"s444_1001x67.jpg", OUT_TYPES},
        {"s422_100x75_r2.jpg", OUT_TYPES},
        {"s422_100x75_r2.jpg", JPEG_OUT_YUV420},
        {"s440_17x17.jpg", JPEG_OUT_YUV420},
        {"s411_7x9.jpg", OUT_TYPES},
        {"s411_1001x67.jpg", OUT_TYPES},
        {"h2v4_17x17.jpg", OUT_TYPES},
        {"h4v2_17x17.jpg", OUT_TYPES},
        {"cmyk_17x17.jpg", OUT_TYPES},
        {"s422_100x75_bands.jpg", OUT_TYPES}, // one scan per component
        {"gray_17x17_prog.jpg", JPEG_OUT_GRAY},
        {"s420_7x9_prog.jpg", OUT_TYPES},
        {"p420_128x17.jpg", OUT_TYPES},
        {"p420_200x120.jpg", JPEG_OUT_YUV420},
        {"s420_333x217_prog_r2.jpg", OUT_TYPES},
        {"s444_100x75_prog.jpg", JPEG_OUT_YUV420},
        {"s444_100x75_prog_r3B.jpg", OUT_TYPES},
        {"cmyk_100x75_prog.jpg", OUT_TYPES},
    };
    // Modes 0, 1 and 9 have their own paths straight into whole-block planes.
    for (const Case &c : cases) {
        for (const int m : {1, 0, 9}) {
            mode = m;
            SCOPED_TRACE(std::string(c.file) + " out_type " + std::to_string(c.out_type) + " mode " + std::to_string(m));
            const std::vector<uint8_t> jpeg = read_file(data_path(c.file));
            ASSERT_FALSE(jpeg.empty());
            const std::vector<uint8_t> want = memory_picture(jpeg, c.out_type);
            ASSERT_GE(memory_status, 0);
            const FileResult got = decode_to_file(jpeg, c.out_type);
            ASSERT_GE(got.status, 0) << got.output;
            EXPECT_EQ(got.bytes.size(), want.size());
            EXPECT_TRUE(got.bytes == want);
            // The reported strides are the rows the file holds.
            const std::vector<Plane> sizes = file_planes(jpeg, c.out_type);
            for (size_t p = 0; p < sizes.size(); ++p) EXPECT_EQ(got.stride[p], sizes[p].w) << "plane " << p;
        }
    }
}

TEST_F(FileOutput, FourTwoZeroFromFourFourFourHasQuarterChroma) {
    struct Case {
        const char *file;
        size_t bytes;
    } const cases[] = {
        {"s444_17x17.jpg", 17 * 17 + 2 * 8 * 8},
        {"s444_100x75_prog.jpg", 100 * 75 + 2 * 50 * 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const FileResult got = decode_to_file(read_file(data_path(c.file)), JPEG_OUT_YUV420);
        ASSERT_GE(got.status, 0) << got.output;
        EXPECT_EQ(got.bytes.size(), c.bytes);
    }
}

TEST_F(FileOutput, StartsAtTheStreamsPosition) {
    for (const char *file : {"s420_100x75.jpg", "p420_200x120.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = read_file(data_path(file));
        const std::vector<uint8_t> want = memory_picture(jpeg, OUT_TYPES);
        std::vector<uint8_t> prefix(100);
        for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = uint8_t(i * 7 + 1);
        const FileResult got = decode_to_file(jpeg, OUT_TYPES, prefix);
        ASSERT_GE(got.status, 0) << got.output;
        EXPECT_NE(got.output.find("file_start_offset = 100"), std::string::npos) << got.output;
        ASSERT_EQ(got.bytes.size(), prefix.size() + want.size());
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), got.bytes.begin()));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.bytes.begin() + 100));
    }
}

TEST_F(FileOutput, UnwritableStreamFailsWithItsMessage) {
    for (const char *file : {"gray_17x17.jpg", "gray_17x17_prog.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> jpeg = read_file(data_path(file));
        const FileResult got = decode_to_file(jpeg, JPEG_OUT_GRAY, {}, true);
        EXPECT_EQ(got.status, JPEG_DEC_ERR_MEMORY);
        EXPECT_NE(got.output.find("fwrite fail"), std::string::npos) << got.output;
    }
}

// Rows left undecoded are still written, from the cleared band: the file
// equals a memory decode into zeroed planes.
TEST_F(FileOutput, TruncatedStreamStillWritesEveryBand) {
    struct Case {
        const char *file, *warning;
    } const cases[] = {
        {"s420_100x75.jpg", "not enough to decode all MB"},
        {"s422_100x75_r2.jpg", "not enough to decode all MB"},
        {"p420_200x120.jpg", "progressive stream no EOI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> jpeg = read_file(data_path(c.file));
        const size_t full = memory_picture(jpeg, OUT_TYPES).size();
        jpeg.resize(jpeg.size() / 2);
        const std::vector<uint8_t> want = memory_picture(jpeg, OUT_TYPES);
        ASSERT_GE(memory_status, 0);
        ASSERT_EQ(want.size(), full);
        const FileResult got = decode_to_file(jpeg, OUT_TYPES);
        ASSERT_GE(got.status, 0) << got.output;
        EXPECT_NE(got.output.find(c.warning), std::string::npos) << got.output;
        EXPECT_TRUE(got.bytes == want);
    }
}

// A restart marker that cannot be found abandons the rows from there on
// (-119): their bands are still written and the -119 stays.
TEST_F(FileOutput, RowsAbandonedAfterADecodeErrorAreWritten) {
    std::vector<uint8_t> jpeg = read_file(data_path("s422_100x75_r2.jpg"));
    // From its third restart marker on (after six of ten MCU rows) the
    // stream holds only zero bytes: no marker is found there.
    size_t cut = 0;
    int seen = 0;
    for (size_t i = 0; i + 1 < jpeg.size() && seen < 3; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && ++seen == 3) cut = i;
    ASSERT_GT(cut, 0u);
    jpeg.resize(cut);
    jpeg.resize(cut + 64, 0);
    const std::vector<uint8_t> want = memory_picture(jpeg, OUT_TYPES);
    ASSERT_EQ(memory_status, JPEG_DEC_ERR_MCU);
    const FileResult got = decode_to_file(jpeg, OUT_TYPES);
    EXPECT_EQ(got.status, JPEG_DEC_ERR_MCU) << got.output;
    EXPECT_NE(got.output.find("decode error at mb_y=6 mb_x=0"), std::string::npos) << got.output;
    EXPECT_TRUE(got.bytes == want);
    // The rows before the cut hold the picture.
    const std::vector<uint8_t> whole = memory_picture(read_file(data_path("s422_100x75_r2.jpg")), OUT_TYPES);
    ASSERT_EQ(whole.size(), got.bytes.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 100 * 48, got.bytes.begin()));
}

} // namespace
