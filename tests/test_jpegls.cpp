// JPEG-LS pictures: exact decodes into memory, into a file and scaled, the
// coding parameters, restarts, preset and palette segments, refusals, and
// damaged streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "jpegls.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::read_file;

namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG-LS stream cut at its first scan: everything before the SOS marker,
// the SOS segment, the entropy-coded data, and what follows the data.
struct LsParts {
    Bytes head, sos, data, tail;
};

LsParts split(const Bytes &d) {
    LsParts p;
    size_t i = 2;
    while (i + 1 < d.size() && !(d[i] == 0xFF && d[i + 1] == 0xDA)) i += 2 + ((d[i + 2] << 8) | d[i + 3]);
    const size_t len = (d[i + 2] << 8) | d[i + 3];
    size_t e = i + 2 + len;
    while (e + 1 < d.size() && !(d[e] == 0xFF && d[e + 1] >= 0x80)) ++e;
    p.head.assign(d.begin(), d.begin() + i);
    p.sos.assign(d.begin() + i, d.begin() + i + 2 + len);
    p.data.assign(d.begin() + i + 2 + len, d.begin() + e);
    p.tail.assign(d.begin() + e, d.end());
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Height field of the SOF55 segment, which directly follows the SOI in
// these streams.
void set_height(Bytes &head, int h) {
    ASSERT_EQ(head[3], 0xF7);
    head[7] = uint8_t(h >> 8);
    head[8] = uint8_t(h);
}

class JpegLs : public qeltest::HandleTest {
  protected:
    struct Result {
        int status;
        std::string output;
        Bytes picture; // rows of width x bytes per pixel, tightly packed
        int width, height;
    };

    Result decode(const Bytes &stream, int scale = 8, int bpp = 0) {
        Result r{};
        Bytes plane(1 << 22, 0xEE);
        JPEG_DEC_INPUT_PARAM in{stream.data(), int32_t(stream.size()), OUT_TYPES, 1};
        JPEG_DEC_OUTPUT_PARAM out{};
        out.out_buf[0] = plane.data();
        out.buffersize[0] = int32_t(plane.size());
        out.down_sample = scale;
        testing::internal::CaptureStdout();
        r.status = JPEG_Dec_Decode(s, &in, &out);
        r.output = testing::internal::GetCapturedStdout();
        r.width = out.width;
        r.height = out.height;
        if (r.status < 0) return r;
        if (bpp == 0) bpp = out.jpeg_type == JPEG_TYPE_LS_RGB ? 3 : 1;
        for (int y = 0; y < out.height; ++y) {
            const uint8_t *row = plane.data() + int64_t(y) * out.out_stride[0];
            r.picture.insert(r.picture.end(), row, row + out.width * bpp);
        }
        return r;
    }

    // The whole file after decoding into a fresh temporary file.
    Bytes decode_to_file(const Bytes &stream, int *status, std::string *output) {
        std::FILE *f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        JPEG_DEC_INPUT_PARAM in{stream.data(), int32_t(stream.size()), OUT_TYPES, 1};
        JPEG_DEC_OUTPUT_PARAM out{};
        out.out_file = f;
        out.down_sample = 8;
        testing::internal::CaptureStdout();
        *status = JPEG_Dec_Decode(s, &in, &out);
        *output = testing::internal::GetCapturedStdout();
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        Bytes bytes(size_t(std::ftell(f)));
        std::rewind(f);
        if (!bytes.empty()) {
            EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
        return bytes;
    }
};

// Gray NEAR 0 and 3, one pixel, line-interleaved RGB with NEAR 2, and RGB
// sent as three scans (interleave mode 0), which lands in the same packed
// plane as its line-interleaved twin.
TEST_F(JpegLs, DecodesExactlyIntoMemory) {
    struct Case {
        const char *stream, *ref;
        int w, h, bpp;
    } cases[] = {
        {"gray_near0_7x9.jls", "gray_near0_7x9.s8.yuv", 7, 9, 1},
        {"gray_near3_100x75.jls", "gray_near3_100x75.s8.yuv", 100, 75, 1},
        {"rgb_line_near2_17x17.jls", "rgb_line_near2_17x17.s8.yuv", 17, 17, 3},
        {"rgb_none_100x75.jls", "rgb_line_100x75.s8.yuv", 100, 75, 3},
    };
    for (const Case &c : cases) {
        const Bytes stream = read_file(data_path(c.stream)), ref = read_file(data_path(c.ref));
        ASSERT_FALSE(stream.empty()) << c.stream;
        ASSERT_EQ(ref.size(), size_t(c.w * c.h * c.bpp)) << c.ref;
        const Result r = decode(stream);
        EXPECT_EQ(r.status, int(stream.size())) << c.stream << r.output;
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        EXPECT_TRUE(r.picture == ref) << c.stream;
    }
}

// The defaults of the coding parameters: only zero values are replaced.
TEST(JpegLsParameters, DefaultsFollowMaxvalAndNear) {
    struct Case {
        int bpp, maxval, near, t1, t2, t3, reset; // given (0: default)
        int want_maxval, want_t1, want_t2, want_t3, want_reset;
    } cases[] = {
        {8, 0, 0, 0, 0, 0, 0, 255, 3, 7, 21, 64},
        {8, 0, 3, 0, 0, 0, 0, 255, 12, 22, 42, 64},   // raised by 3, 5 and 7 x NEAR
        {8, 0, 0, 5, 0, 30, 40, 255, 5, 7, 30, 40},   // given values stay
        {4, 0, 0, 0, 0, 0, 0, 15, 2, 3, 4, 64},       // small MAXVAL: the floors
        {2, 0, 0, 0, 0, 0, 0, 3, 2, 3, 3, 64},        // floors, then clamped to MAXVAL
        {8, 100, 1, 0, 0, 0, 0, 100, 4, 8, 17, 64},   // LSE MAXVAL below 128
        {8, 4095, 0, 0, 0, 0, 0, 4095, 18, 67, 276, 64},
    };
    for (const Case &c : cases) {
        JLSState st{};
        st.bpp = c.bpp;
        st.maxval = c.maxval;
        st.near = c.near;
        st.T1 = c.t1;
        st.T2 = c.t2;
        st.T3 = c.t3;
        st.reset = c.reset;
        qel_jpegdec_ls_reset_coding_parameters(&st, 0);
        EXPECT_EQ(st.maxval, c.want_maxval) << c.bpp << "/" << c.maxval;
        EXPECT_EQ(st.T1, c.want_t1) << c.bpp << "/" << c.maxval << " near " << c.near;
        EXPECT_EQ(st.T2, c.want_t2) << c.bpp << "/" << c.maxval << " near " << c.near;
        EXPECT_EQ(st.T3, c.want_t3) << c.bpp << "/" << c.maxval << " near " << c.near;
        EXPECT_EQ(st.reset, c.want_reset);
    }
    // Derived values: 8-bit lossless and NEAR 3.
    JLSState st{};
    st.bpp = 8;
    qel_jpegdec_ls_reset_coding_parameters(&st, 1);
    qel_jpegdec_ls_init_state(&st);
    EXPECT_EQ(st.range, 256);
    EXPECT_EQ(st.qbpp, 8);
    EXPECT_EQ(st.limit, 32);
    EXPECT_EQ(st.ctx[1].a, 4);
    EXPECT_EQ(st.ctx[1].n, 1);
    st.near = 3;
    qel_jpegdec_ls_init_state(&st);
    EXPECT_EQ(st.range, 38);
    EXPECT_EQ(st.qbpp, 6);
    EXPECT_EQ(st.ctx[366].a, 2);
}

// With a restart interval every interval starts afresh (contexts, run
// indices, the line above): a picture stacked on itself with an RSTn
// between the copies decodes to the two copies. The count is reloaded after
// each restart, and a line-interleaved line of all components is one unit.
TEST_F(JpegLs, RestartIntervalsStartEachIntervalAfresh) {
    struct Case {
        const char *stream, *ref;
        int h, copies;
    } cases[] = {
        {"gray_near0_7x9.jls", "gray_near0_7x9.s8.yuv", 9, 2},
        {"gray_near0_7x9.jls", "gray_near0_7x9.s8.yuv", 9, 3},
        {"rgb_line_near2_17x17.jls", "rgb_line_near2_17x17.s8.yuv", 17, 3},
    };
    for (const Case &c : cases) {
        LsParts p = split(read_file(data_path(c.stream)));
        const Bytes ref = read_file(data_path(c.ref));
        set_height(p.head, c.h * c.copies);
        const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, uint8_t(c.h >> 8), uint8_t(c.h)};
        Bytes stream = cat({p.head, dri, p.sos, p.data});
        Bytes want = ref;
        for (int k = 1; k < c.copies; ++k) {
            stream = cat({stream, {0xFF, uint8_t(0xD0 + k - 1)}, p.data});
            want = cat({want, ref});
        }
        stream = cat({stream, {0xFF, 0xD9}});
        const Result r = decode(stream);
        EXPECT_EQ(r.status, int(stream.size())) << c.stream << r.output;
        EXPECT_TRUE(r.picture == want) << c.stream << " x" << c.copies;
    }
}

TEST_F(JpegLs, FileHoldsTheMemoryPicture) {
    for (const char *name : {"gray_near0_7x9.jls", "rgb_line_near2_17x17.jls", "gray_near3_100x75.jls"}) {
        const Bytes stream = read_file(data_path(name));
        const Result mem = decode(stream);
        ASSERT_GE(mem.status, 0) << name;
        int status = 0;
        std::string output;
        const Bytes file = decode_to_file(stream, &status, &output);
        EXPECT_EQ(status, int(stream.size())) << name << output;
        EXPECT_TRUE(file == mem.picture) << name << ": " << file.size() << " bytes";
    }
    // Components in separate scans cannot be written row by row.
    int status = 0;
    std::string output;
    decode_to_file(read_file(data_path("rgb_none_100x75.jls")), &status, &output);
    EXPECT_EQ(status, JPEG_DEC_ERR_UNSUPPORTED);
    EXPECT_NE(output.find("JPEG-LS components in separate scans,file output not support.\n"), std::string::npos);
}

// Scaled output keeps the full-size samples of the retained residues; every
// sample of the scaled plane is written.
TEST_F(JpegLs, ScaledOutputKeepsTheRetainedSamples) {
    struct Case {
        const char *stream, *ref;
        int w, h, bpp;
    } cases[] = {
        {"gray_near3_100x75.jls", "gray_near3_100x75.s8.yuv", 100, 75, 1},
        {"rgb_line_near2_17x17.jls", "rgb_line_near2_17x17.s8.yuv", 17, 17, 3},
        {"rgb_none_100x75.jls", "rgb_line_100x75.s8.yuv", 100, 75, 3},
    };
    const std::vector<std::pair<int, std::vector<int>>> scales = {
        {1, {0}}, {2, {0, 4}}, {3, {0, 3, 6}}, {4, {0, 2, 4, 6}}, {5, {0, 2, 4, 6, 7}}, {7, {0, 1, 2, 3, 4, 5, 6}},
        {16, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}}};
    for (const Case &c : cases) {
        const Bytes stream = read_file(data_path(c.stream)), ref = read_file(data_path(c.ref));
        for (const auto &sc : scales) {
            const int d = sc.first;
            const Result r = decode(stream, d, c.bpp);
            ASSERT_GE(r.status, 0) << c.stream << " scale " << d << r.output;
            const int ow = (c.w * d + 7) / 8, oh = (c.h * d + 7) / 8;
            ASSERT_EQ(r.width, ow);
            ASSERT_EQ(r.height, oh);
            auto src = [&](int i, int size) { return std::min((i / d) * 8 + sc.second[i % d], size - 1); };
            Bytes want;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    for (int k = 0; k < c.bpp; ++k)
                        want.push_back(ref[(size_t(src(y, c.h)) * c.w + src(x, c.w)) * c.bpp + k]);
            EXPECT_TRUE(r.picture == want) << c.stream << " scale " << d;
        }
    }
    const Result r = decode(read_file(data_path("gray_near0_7x9.jls")), 6);
    EXPECT_EQ(r.status, JPEG_DEC_ERR_UNSUPPORTED);
    EXPECT_NE(r.output.find("jpeg-ls model is not support downsample = 6.\n"), std::string::npos);
}

// Preset parameter segments: explicit default values decode as none; the
// parameters of one stream never reach the next (reset at every SOI).
TEST_F(JpegLs, PresetParametersLastOneStream) {
    const Bytes plain = read_file(data_path("gray_near0_7x9.jls"));
    const Bytes ref = read_file(data_path("gray_near0_7x9.s8.yuv"));
    LsParts p = split(plain);
    auto lse1 = [](int maxval, int t1, int t2, int t3, int reset) {
        return Bytes{0xFF, 0xF8, 0x00, 0x0D, 0x01, uint8_t(maxval >> 8), uint8_t(maxval), uint8_t(t1 >> 8),
                     uint8_t(t1), uint8_t(t2 >> 8), uint8_t(t2), uint8_t(t3 >> 8), uint8_t(t3),
                     uint8_t(reset >> 8), uint8_t(reset)};
    };
    const Result same = decode(cat({p.head, lse1(255, 3, 7, 21, 64), p.sos, p.data, p.tail}));
    EXPECT_GE(same.status, 0) << same.output;
    EXPECT_TRUE(same.picture == ref);
    // Other thresholds change the decode of the same data ...
    const Result other = decode(cat({p.head, lse1(0, 1, 1, 1, 2), p.sos, p.data, p.tail}));
    EXPECT_GE(other.status, 0) << other.output;
    EXPECT_FALSE(other.picture == ref);
    // ... and not the next stream's.
    const Result after = decode(plain);
    EXPECT_TRUE(after.picture == ref);
}

// Absurd preset parameters and NEAR values decode or fail as specified,
// never crash (the sanitizer builds check the accesses).
TEST_F(JpegLs, AbsurdParametersDecodeOrFail) {
    LsParts p = split(read_file(data_path("gray_near3_100x75.jls")));
    auto lse1 = [](int maxval, int t1, int t2, int t3, int reset) {
        return Bytes{0xFF, 0xF8, 0x00, 0x0D, 0x01, uint8_t(maxval >> 8), uint8_t(maxval), uint8_t(t1 >> 8),
                     uint8_t(t1), uint8_t(t2 >> 8), uint8_t(t2), uint8_t(t3 >> 8), uint8_t(t3),
                     uint8_t(reset >> 8), uint8_t(reset)};
    };
    struct Case {
        const char *what;
        Bytes lse;
        int near; // -1: the stream's own
        bool decodes;
    } cases[] = {
        {"MAXVAL above 8 bits", lse1(65535, 0, 0, 0, 0), -1, false},
        {"MAXVAL 1", lse1(1, 0, 0, 0, 0), -1, true},
        {"MAXVAL 200", lse1(200, 0, 0, 0, 0), -1, true},
        {"thresholds out of order", lse1(0, 200, 5, 1, 0), -1, true},
        {"RESET 1", lse1(0, 0, 0, 0, 1), -1, true},
        {"largest values", lse1(255, 65535, 65535, 65535, 65535), -1, true},
        {"NEAR 255", {}, 255, true},
        {"NEAR 127 with MAXVAL 3", lse1(3, 0, 0, 0, 0), 127, true},
    };
    for (const Case &c : cases) {
        Bytes sos = p.sos;
        if (c.near >= 0) sos[sos.size() - 3] = uint8_t(c.near);
        const Result r = decode(cat({p.head, c.lse, sos, p.data, p.tail}));
        if (c.decodes) {
            EXPECT_GE(r.status, 0) << c.what << "\n" << r.output;
        } else {
            EXPECT_EQ(r.status, JPEG_DEC_ERR_UNSUPPORTED) << c.what;
            EXPECT_NE(r.output.find("16bit not support now!!!\n"), std::string::npos) << c.what;
        }
    }
}

// Palette segments: never written anywhere; a JPEG-LS palette picture is
// refused at its scan, and in a baseline frame the segment changes nothing.
TEST_F(JpegLs, PaletteSegmentsWriteNothing) {
    const Bytes palette = {0xFF, 0xF8, 0x00, 0x0A, 0x02, 0x01, 0x01, 10, 20, 30, 40, 50};
    LsParts p = split(read_file(data_path("gray_near0_7x9.jls")));
    const Result ls = decode(cat({p.head, palette, p.sos, p.data, p.tail}));
    EXPECT_EQ(ls.status, JPEG_DEC_ERR_FORMAT);
    EXPECT_NE(ls.output.find("INVALID_CSPTYPE = 14"), std::string::npos) << ls.output;

    const Bytes jpeg = read_file(data_path("gray_7x9.jpg"));
    const Bytes ref = read_file(data_path("gray_7x9.s8.yuv"));
    // After the frame header of the baseline stream.
    qeltest::SplitStream ss = qeltest::split_stream(jpeg);
    size_t sof = 0;
    while (sof < ss.segments.size() && ss.segments[sof].code != 0xC0) ++sof;
    ASSERT_LT(sof, ss.segments.size());
    ss.segments.insert(ss.segments.begin() + long(sof) + 1, {0xF8, Bytes(palette.begin() + 4, palette.end())});
    const Result base = decode(qeltest::join_stream(ss));
    EXPECT_GE(base.status, 0) << base.output;
    EXPECT_TRUE(base.picture == ref);
}

TEST_F(JpegLs, RefusalsGiveTheirStatusAndMessage) {
    const Bytes gray = read_file(data_path("gray_near0_7x9.jls"));
    LsParts p = split(gray);
    struct Case {
        const char *what;
        Bytes stream;
        int status;
        const char *message;
    };
    std::vector<Case> cases;
    cases.push_back({"short LSE id 1", cat({p.head, {0xFF, 0xF8, 0x00, 0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, p.sos,
                                             p.data, p.tail}),
                     JPEG_DEC_ERR_NO_SOS, "id = 1, lse len < 13: 11.\n"});
    cases.push_back({"LSE id 7", cat({p.head, {0xFF, 0xF8, 0x00, 0x03, 0x07}, p.sos, p.data, p.tail}),
                     JPEG_DEC_ERR_NO_SOS, "invalid id 7\n"});
    Bytes sample = read_file(data_path("rgb_line_near2_17x17.jls"));
    {
        LsParts q = split(sample);
        q.sos[q.sos.size() - 2] = 2; // interleave mode
        cases.push_back({"sample interleave", cat({q.head, q.sos, q.data, q.tail}), JPEG_DEC_ERR_INTERLEAVE,
                         "Sample interleaved images,lib not support.\n"});
    }
    {
        Bytes deep = gray;
        deep[4 + 2] = 12; // precision
        cases.push_back({"12-bit gray", deep, JPEG_DEC_ERR_NO_SOF, "unsupport pixfmt 39\n"});
    }
    {
        // A fourth scan of a three-component picture sent one component a scan.
        const Bytes none = read_file(data_path("rgb_none_100x75.jls"));
        const size_t third = 7433, eoi = none.size() - 2;
        Bytes four(none.begin(), none.begin() + long(eoi));
        four.insert(four.end(), none.begin() + long(third), none.begin() + long(eoi));
        four.insert(four.end(), {0xFF, 0xD9});
        cases.push_back({"fourth scan", four, JPEG_DEC_ERR_LS_PARAM, "num of scan > nb_components,error.\n"});
    }
    {
        // Point transform 10 on 2-bit samples: a shift of 16.
        Bytes two = gray;
        two[4 + 2] = 2;
        LsParts q = split(two);
        q.sos[q.sos.size() - 1] = 10;
        cases.push_back({"shift", cat({q.head, q.sos, q.data, q.tail}), JPEG_DEC_ERR_LS_PARAM,
                         "shift >= 16,error.\n"});
    }
    cases.push_back({"fewer bits than lines", cat({p.head, p.sos, {0x12}, {0xFF, 0xD9}}), JPEG_DEC_ERR_LS_PARAM,
                     "bits_left < height,error.\n"});
    for (const Case &c : cases) {
        const Result r = decode(c.stream);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
}

// Damaged streams: every truncation and random byte changes of the small
// pictures decode or fail without reading or writing outside a buffer (the
// sanitizer builds check), and the bytes reported never exceed the stream.
TEST_F(JpegLs, DamagedStreamsStayInBounds) {
    std::mt19937 rng(1234);
    for (const char *name : {"gray_near0_7x9.jls", "rgb_line_near2_17x17.jls", "gray_near3_100x75.jls"}) {
        const Bytes stream = read_file(data_path(name));
        for (size_t n = 1; n < stream.size(); ++n) {
            const Bytes cut(stream.begin(), stream.begin() + long(n));
            const Result r = decode(cut);
            EXPECT_LE(r.status, int(n)) << name << " cut at " << n;
        }
        for (int k = 0; k < 300; ++k) {
            Bytes bad = stream;
            const int changes = 1 + int(rng() % 4);
            for (int j = 0; j < changes; ++j) bad[21 + rng() % (bad.size() - 21)] = uint8_t(rng());
            const Result r = decode(bad);
            EXPECT_LE(r.status, int(bad.size())) << name;
        }
        // All 0xFF after the scan header, and all zero.
        LsParts p = split(stream);
        for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
            const Result r = decode(cat({p.head, p.sos, Bytes(p.data.size(), fill), p.tail}));
            EXPECT_LE(r.status, int(stream.size())) << name;
        }
    }
}

} // namespace
