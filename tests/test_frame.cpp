// The frame driver's walk over whole streams: the byte count a decode
// returns, and sequential pictures sent as one scan per component with
// restart intervals.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "stream_builder.h"
#include "test_util.h"

using qeltest::read_file;

namespace {

// ---- pictures ----

// Three components whose size is a whole number of MCUs, so that the
// interleaved scan and the one-component scans cover the same blocks; a few
// random coefficients a block.
qeltest::BlockPicture picture(int width, int height, std::array<int, 3> h, std::array<int, 3> v, uint32_t seed) {
    qeltest::BlockPicture p(width, height, {{1, h[0], v[0], 0}, {2, h[1], v[1], 0}, {3, h[2], v[2], 0}});
    std::mt19937 rng(seed);
    for (std::vector<qeltest::Block> &blocks : p.blocks)
        for (qeltest::Block &b : blocks) {
            b.zz[0] = int(rng() % 601) - 300;
            for (int n = int(rng() % 6); n > 0; --n) b.zz[1 + rng() % 63] = int(rng() % 121) - 60;
        }
    return p;
}

// A baseline stream of the picture: one interleaved scan, or one scan per
// component; a DRI segment when `ri` is not 0; a comment after the SOI when
// `comment` is not empty.
std::vector<uint8_t> encode(const qeltest::BlockPicture &p, bool scan_per_component, int ri,
                            const std::string &comment = "") {
    qeltest::StreamBuilder sb;
    sb.soi();
    if (!comment.empty()) sb.com(comment);
    sb.dqt(0, std::vector<int>(64, 2)).sof(QEL_M_SOF0, p).dht({{0, 0, qeltest::kFixedDc}, {1, 0, qeltest::kFixedAc}});
    if (ri) sb.dri(ri);
    const std::vector<qeltest::ScanComponent> all = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    if (scan_per_component)
        for (const qeltest::ScanComponent &c : all) sb.scan(p, {c});
    else
        sb.scan(p, all);
    return sb.eoi().out;
}

// ---- decoding ----

constexpr uint8_t kUntouched = 0x5A;

struct Decoded {
    int status;
    std::vector<std::vector<uint8_t>> planes;
    std::string text;
};

Decoded decode(JPEG_DEC_HANDLE h, const uint8_t *data, size_t len) {
    Decoded d;
    d.planes.assign(3, std::vector<uint8_t>(1 << 18, kUntouched));
    JPEG_DEC_INPUT_PARAM in{data, int32_t(len), 5, JPEG_IDCT_ISLOW};
    JPEG_DEC_OUTPUT_PARAM out{};
    for (int i = 0; i < 3; ++i) {
        out.out_buf[i] = d.planes[i].data();
        out.buffersize[i] = int32_t(d.planes[i].size());
    }
    out.down_sample = 8;
    d.status = qeltest::decode_logged(h, &in, &out, &d.text);
    return d;
}

Decoded decode(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &data) { return decode(h, data.data(), data.size()); }

bool touched(const std::vector<uint8_t> &plane) {
    for (uint8_t b : plane)
        if (b != kUntouched) return true;
    return false;
}

class FrameWalk : public qeltest::HandleTest {};

// One scan per component with a restart interval: every scan decodes, the
// planes equal those of the interleaved twin and the byte count covers the
// whole stream.
TEST_F(FrameWalk, ScanPerComponentWithRestartIntervals) {
    struct Case {
        const char *name;
        int width, height;
        std::array<int, 3> h, v;
        int ri;
    } cases[] = {
        {"4:4:4, restart every MCU", 32, 24, {1, 1, 1}, {1, 1, 1}, 1},
        {"4:4:4, restart every 5 MCUs", 48, 40, {1, 1, 1}, {1, 1, 1}, 5},
        {"4:2:0, restart every 2 MCUs", 32, 32, {2, 1, 1}, {2, 1, 1}, 2},
        {"4:2:2, restart every 3 MCUs", 48, 16, {2, 1, 1}, {1, 1, 1}, 3},
        {"4:4:4, no restart interval", 32, 24, {1, 1, 1}, {1, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qeltest::BlockPicture pic = picture(c.width, c.height, c.h, c.v, 7);
        const std::vector<uint8_t> interleaved = encode(pic, false, c.ri);
        const std::vector<uint8_t> three = encode(pic, true, c.ri);
        const Decoded ref = decode(s, interleaved);
        const Decoded got = decode(s, three);
        ASSERT_EQ(ref.status, int(interleaved.size())) << ref.text;
        ASSERT_EQ(got.status, int(three.size())) << got.text;
        EXPECT_EQ(got.text, "");
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(touched(ref.planes[i])) << "plane " << i;
            EXPECT_TRUE(got.planes[i] == ref.planes[i]) << "plane " << i;
        }
    }

    // After an AVID comment the walk still ends with the first scan: the
    // count stops at the second scan header.
    const qeltest::BlockPicture pic = picture(32, 24, {1, 1, 1}, {1, 1, 1}, 7);
    const Decoded ref = decode(s, encode(pic, false, 1));
    const std::vector<uint8_t> avid = encode(pic, true, 1, "AVID");
    size_t second_sos = 0;
    for (size_t i = 2, seen = 0; i + 1 < avid.size() && !second_sos; ++i)
        if (avid[i] == 0xFF && avid[i + 1] == 0xDA && ++seen == 2) second_sos = i;
    const Decoded got = decode(s, avid);
    EXPECT_EQ(got.status, int(second_sos)) << got.text;
    EXPECT_TRUE(got.planes[0] == ref.planes[0]);
    EXPECT_FALSE(touched(got.planes[1]));
    EXPECT_FALSE(touched(got.planes[2]));
}

// The count ends after the EOI marker (or at the end of the data without
// one), whatever follows, for sequential, restart, progressive and AVID
// pictures alike; junk before the SOI is not counted.
TEST_F(FrameWalk, ByteCountEndsAfterTheEoi) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    for (const char *name : {"s420_100x75.jpg", "gray_17x17.jpg", "s422_100x75_r2.jpg", "s444_17x17_r1B.jpg",
                             "p420_128x17.jpg", "p420_128x17.seq.jpg", "s420_333x217_prog_r2.jpg"}) {
        streams.emplace_back(name, read_file(qeltest::data_path(name)));
        ASSERT_FALSE(streams.back().second.empty()) << name;
    }
    streams.emplace_back("three scans with restarts", encode(picture(32, 32, {2, 1, 1}, {2, 1, 1}, 3), true, 2));
    // Last: an AVID comment ends every later walk of the handle at its first scan.
    streams.emplace_back("avid_420_100x75.jpg", read_file(qeltest::data_path("avid_420_100x75.jpg")));
    ASSERT_FALSE(streams.back().second.empty());

    for (const auto &[name, jpeg] : streams) {
        SCOPED_TRACE(name);
        ASSERT_GE(jpeg.size(), 4u);
        ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const int size = int(jpeg.size());
        const Decoded whole = decode(s, jpeg);
        EXPECT_EQ(whole.status, size) << whole.text;

        std::vector<uint8_t> trailing = jpeg;
        trailing.insert(trailing.end(), {0x00, 0x12, 0xFF, 0x00, 0xFF});
        trailing.insert(trailing.end(), 100, 0xA5);
        EXPECT_EQ(decode(s, trailing).status, size);

        std::vector<uint8_t> junk_first(50, 0x37);
        junk_first.insert(junk_first.end(), jpeg.begin(), jpeg.end());
        EXPECT_EQ(decode(s, junk_first).status, size);

        std::vector<uint8_t> fill = jpeg;
        fill.insert(fill.end() - 2, {0xFF, 0xFF});
        EXPECT_EQ(decode(s, fill).status, size + 2);

        // Bytes that hold no marker between the scan data and the EOI.
        std::vector<uint8_t> gap = jpeg;
        std::vector<uint8_t> junk = {0x23, 0xFF, 0x00};
        junk.resize(300, 0x11);
        gap.insert(gap.end() - 2, junk.begin(), junk.end());
        EXPECT_EQ(decode(s, gap).status, size + 300);

        const Decoded no_eoi = decode(s, jpeg.data(), jpeg.size() - 2);
        EXPECT_EQ(no_eoi.status, size - 2) << no_eoi.text;
        EXPECT_TRUE(no_eoi.planes == whole.planes);
    }
}

// Two pictures back to back in one buffer: the count of the first finds the
// second, which then decodes as it does alone.
TEST_F(FrameWalk, ByteCountFindsTheNextPicture) {
    const char *pairs[][2] = {{"s420_100x75.jpg", "gray_17x17.jpg"},
                              {"p420_128x17.jpg", "s422_100x75_r2.jpg"},
                              {"s444_17x17_r1B.jpg", "p420_128x17.seq.jpg"}};
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair[0]) + " + " + pair[1]);
        const std::vector<uint8_t> a = read_file(qeltest::data_path(pair[0]));
        const std::vector<uint8_t> b = read_file(qeltest::data_path(pair[1]));
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        std::vector<uint8_t> both = a;
        both.insert(both.end(), b.begin(), b.end());
        const Decoded first = decode(s, both);
        ASSERT_EQ(first.status, int(a.size())) << first.text;
        EXPECT_TRUE(first.planes == decode(s, a).planes);
        const Decoded second = decode(s, both.data() + first.status, both.size() - size_t(first.status));
        EXPECT_EQ(second.status, int(b.size())) << second.text;
        EXPECT_TRUE(second.planes == decode(s, b).planes);
    }
}

// Scan data is decoded where it lies in the caller's stream. A stream whose
// last byte is the last one before an inaccessible page decodes as its copy
// in ordinary memory does: whole, without its EOI, and cut short at every
// byte near the end of its data, after each 0xFF there (a stuffed pair or a
// marker split at the end) and after the first restart marker's 0xFF.
TEST_F(FrameWalk, DataEndingAtAnInaccessiblePage) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
        {"4:2:0, no restart interval", encode(picture(256, 128, {2, 1, 1}, {2, 1, 1}, 5), false, 0)},
        {"4:2:0, restart every MCU", encode(picture(256, 128, {2, 1, 1}, {2, 1, 1}, 5), false, 1)},
        {"4:4:4, one scan a component, restart every 7 MCUs",
         encode(picture(128, 64, {1, 1, 1}, {1, 1, 1}, 9), true, 7)},
    };
    for (const char *name : {"s422_100x75_r2.jpg", "gray_1001x67.jpg"})
        streams.emplace_back(name, read_file(qeltest::data_path(name)));
    // Lossless scans are read in place too.
    for (const char *name : {"lossless/gray_p4_r2rows_333x217.jpg", "lossless/rgb_p1_100x75.jpg"}) {
        const std::string path = qeltest::shared_fixture(name);
        if (!path.empty()) streams.emplace_back(name, read_file(path));
    }

    qeltest::GuardedPages room(1 << 16);
    for (const auto &[name, jpeg] : streams) {
        SCOPED_TRACE(name);
        ASSERT_GE(jpeg.size(), 300u);
        ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const size_t data_end = jpeg.size() - 2;
        std::vector<size_t> cuts = {jpeg.size(), data_end, data_end / 2};
        for (size_t k = 1; k <= 12; ++k) cuts.push_back(data_end - k);
        for (size_t i = data_end - 200; i < data_end; ++i)
            if (jpeg[i] == 0xFF) cuts.push_back(i + 1);
        const size_t sos = jpeg.size() - qeltest::split_stream(jpeg).tail.size();
        for (size_t i = sos; i + 1 < data_end; ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] & 0xF8) == 0xD0) {
                cuts.push_back(i + 1);
                break;
            }
        for (size_t cut : cuts) {
            SCOPED_TRACE("first " + std::to_string(cut) + " of " + std::to_string(jpeg.size()) + " bytes");
            const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
            const Decoded ordinary = decode(s, part);
            const Decoded guarded = decode(s, room.place(part), part.size());
            EXPECT_EQ(guarded.status, ordinary.status);
            EXPECT_EQ(guarded.text, ordinary.text);
            EXPECT_TRUE(guarded.planes == ordinary.planes);
            if (cut >= data_end) {
                EXPECT_EQ(guarded.status, int(cut)) << guarded.text;
            }
        }
    }
}

} // namespace
