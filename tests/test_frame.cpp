// The frame driver's walk over whole streams: the byte count a decode
// returns, and sequential pictures sent as one scan per component with
// restart intervals.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "qeljpegdec.h"
#include "test_util.h"

using qeltest::append_segment;
using qeltest::read_file;

namespace {

// ---- a small baseline encoder ----

// Entropy-coded bytes: 0xFF is stuffed, an interval ends padded with 1 bits.
class BitSink {
  public:
    void put(uint32_t bits, int n) {
        acc_ = (acc_ << n) | (bits & ((1u << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            emit(uint8_t(acc_ >> count_));
        }
        acc_ &= (1u << count_) - 1;
    }
    void flush() {
        if (count_) put(0xFF, 8 - count_);
    }
    void restart_marker(int n) {
        flush();
        bytes.push_back(0xFF);
        bytes.push_back(uint8_t(0xD0 + (n & 7)));
    }
    std::vector<uint8_t> bytes;

  private:
    void emit(uint8_t b) {
        bytes.push_back(b);
        if (b == 0xFF) bytes.push_back(0);
    }
    uint32_t acc_ = 0;
    int count_ = 0;
};

// Huffman tables of the encoder: DC sizes 0..11 with 4-bit codes; EOB, ZRL
// and every run/size symbol with 8-bit codes (the code is the symbol's index).
std::vector<uint8_t> ac_symbols() {
    std::vector<uint8_t> sym = {0x00, 0xF0};
    for (int r = 0; r < 16; ++r)
        for (int sz = 1; sz <= 10; ++sz) sym.push_back(uint8_t(r << 4 | sz));
    return sym;
}

int ac_code(uint8_t symbol) {
    static const std::vector<uint8_t> sym = ac_symbols();
    for (size_t i = 0; i < sym.size(); ++i)
        if (sym[i] == symbol) return int(i);
    return -1;
}

int magnitude_size(int v) {
    int n = 0;
    for (int a = v < 0 ? -v : v; a; a >>= 1) ++n;
    return n;
}

void put_value(BitSink &bs, int v, int n) {
    if (n) bs.put(uint32_t(v >= 0 ? v : v + (1 << n) - 1), n);
}

// Coefficients in zigzag order.
using Block = std::array<int16_t, 64>;

void encode_block(BitSink &bs, const Block &b, int *pred) {
    const int diff = b[0] - *pred;
    *pred = b[0];
    bs.put(uint32_t(magnitude_size(diff)), 4);
    put_value(bs, diff, magnitude_size(diff));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        if (b[k] == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) bs.put(uint32_t(ac_code(0xF0)), 8);
        const int n = magnitude_size(b[k]);
        bs.put(uint32_t(ac_code(uint8_t(run << 4 | n))), 8);
        put_value(bs, b[k], n);
        run = 0;
    }
    if (run) bs.put(uint32_t(ac_code(0x00)), 8);
}

// Three components whose size is a whole number of MCUs, so that the
// interleaved scan and the one-component scans cover the same blocks.
struct Picture {
    int width, height;
    int h[3], v[3];
    int hmax, vmax;
    int bw[3], bh[3];                 // blocks across and down per component
    std::vector<Block> blocks[3];     // row by row

    Picture(int w, int ht, std::array<int, 3> hs, std::array<int, 3> vs, uint32_t seed) : width(w), height(ht) {
        hmax = vmax = 1;
        for (int c = 0; c < 3; ++c) {
            h[c] = hs[c];
            v[c] = vs[c];
            hmax = std::max(hmax, h[c]);
            vmax = std::max(vmax, v[c]);
        }
        std::mt19937 rng(seed);
        for (int c = 0; c < 3; ++c) {
            bw[c] = width / (8 * hmax) * h[c];
            bh[c] = height / (8 * vmax) * v[c];
            blocks[c].resize(size_t(bw[c]) * bh[c]);
            for (Block &b : blocks[c]) {
                b.fill(0);
                b[0] = int16_t(int(rng() % 601) - 300);
                for (int n = int(rng() % 6); n > 0; --n) b[1 + rng() % 63] = int16_t(int(rng() % 121) - 60);
            }
        }
    }
    int mcus_across() const { return width / (8 * hmax); }
    int mcus_down() const { return height / (8 * vmax); }
};

// Entropy-coded data of one scan: every component interleaved (c < 0) or
// component c alone, with a restart marker every `ri` MCUs (0: none).
std::vector<uint8_t> scan_data(const Picture &p, int c, int ri) {
    BitSink bs;
    int pred[3] = {0, 0, 0};
    int mcu = 0, marker = 0;
    auto next_mcu = [&] {
        if (ri && mcu && mcu % ri == 0) {
            bs.restart_marker(marker++);
            pred[0] = pred[1] = pred[2] = 0;
        }
        ++mcu;
    };
    if (c < 0) {
        for (int my = 0; my < p.mcus_down(); ++my)
            for (int mx = 0; mx < p.mcus_across(); ++mx) {
                next_mcu();
                for (int k = 0; k < 3; ++k)
                    for (int y = 0; y < p.v[k]; ++y)
                        for (int x = 0; x < p.h[k]; ++x)
                            encode_block(bs, p.blocks[k][size_t(my * p.v[k] + y) * p.bw[k] + mx * p.h[k] + x],
                                         &pred[k]);
            }
    } else {
        for (const Block &b : p.blocks[c]) {
            next_mcu();
            encode_block(bs, b, &pred[c]);
        }
    }
    bs.flush();
    return bs.bytes;
}

// A baseline stream of the picture: one interleaved scan, or one scan per
// component; a DRI segment when `ri` is not 0.
std::vector<uint8_t> encode(const Picture &p, bool scan_per_component, int ri) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    std::vector<uint8_t> dqt = {0x00};
    dqt.resize(65, 2);
    append_segment(out, 0xDB, dqt);
    std::vector<uint8_t> sof = {8, uint8_t(p.height >> 8), uint8_t(p.height), uint8_t(p.width >> 8),
                                uint8_t(p.width), 3};
    for (int c = 0; c < 3; ++c) {
        sof.push_back(uint8_t(c + 1));
        sof.push_back(uint8_t(p.h[c] << 4 | p.v[c]));
        sof.push_back(0);
    }
    append_segment(out, 0xC0, sof);
    std::vector<uint8_t> dht = {0x00};
    for (int l = 1; l <= 16; ++l) dht.push_back(l == 4 ? 12 : 0);
    for (int s = 0; s < 12; ++s) dht.push_back(uint8_t(s));
    const std::vector<uint8_t> sym = ac_symbols();
    dht.push_back(0x10);
    for (int l = 1; l <= 16; ++l) dht.push_back(l == 8 ? uint8_t(sym.size()) : 0);
    dht.insert(dht.end(), sym.begin(), sym.end());
    append_segment(out, 0xC4, dht);
    if (ri) append_segment(out, 0xDD, {uint8_t(ri >> 8), uint8_t(ri)});
    auto add_scan = [&](int c) {
        std::vector<uint8_t> sos = {uint8_t(c < 0 ? 3 : 1)};
        for (int k = 0; k < 3; ++k) {
            if (c >= 0 && k != c) continue;
            sos.push_back(uint8_t(k + 1));
            sos.push_back(0x00);
        }
        sos.insert(sos.end(), {0, 63, 0});
        append_segment(out, 0xDA, sos);
        const std::vector<uint8_t> data = scan_data(p, c, ri);
        out.insert(out.end(), data.begin(), data.end());
    };
    if (scan_per_component) {
        for (int c = 0; c < 3; ++c) add_scan(c);
    } else {
        add_scan(-1);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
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
    testing::internal::CaptureStdout();
    d.status = JPEG_Dec_Decode(h, &in, &out);
    d.text = testing::internal::GetCapturedStdout();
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
        const Picture pic(c.width, c.height, c.h, c.v, 7);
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
    const Picture pic(32, 24, {1, 1, 1}, {1, 1, 1}, 7);
    const Decoded ref = decode(s, encode(pic, false, 1));
    std::vector<uint8_t> avid = encode(pic, true, 1);
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0x00, 0x06, 'A', 'V', 'I', 'D'};
    avid.insert(avid.begin() + 2, comment.begin(), comment.end());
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
    streams.emplace_back("three scans with restarts", encode(Picture(32, 32, {2, 1, 1}, {2, 1, 1}, 3), true, 2));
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

} // namespace
