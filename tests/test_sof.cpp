// Frame header parsing and the picture classification table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpegdec.h"
#include "test_util.h"
#include "bitstream.h"
#include "sof.h"

namespace {

// Each test describes a frame header as a small struct, turns it into segment bytes, runs the
// decoder's header parser on a real handle and checks what the handle holds afterwards. State that
// a stream would have set earlier, such as the Adobe transform or the lossless flag, goes straight
// into the handle just before the call. The main table walks through picture layouts and refusals.
// The later tests cover reduction of sampling factors, row lengths and values that must follow the
// newest frame.
struct Comp {
    int id, h, v, tq;
};

// Precision, size and components become segment bytes; the remaining fields are copied into the
// handle by parse(). The defaults describe an 8-bit 100x75 frame with no Adobe marker, so a test
// sets just what it varies.
struct Frame {
    int precision = 8;
    int width = 100, height = 75;
    std::vector<Comp> comps;
    int lossless = 0, ls = 0;
    int adobe_marker = 0, adobe_transform = -1;
    int itu = 0;
    int palette = 0;
    // Left in jpeg_type before the parse, so a row can prove that the type was computed anew and
    // not inherited from an earlier frame.
    int prior_type = 0;
};

// Builds the segment from its length field on, without the marker. The length counts its own two
// bytes, six fixed bytes and three per component, so three components give 17.
std::vector<uint8_t> sof_segment(const Frame &f) {
    std::vector<uint8_t> seg;
    size_t len = 8 + 3 * f.comps.size();
    // The order is fixed by the format: length, precision, height before width, then the component
    // count. Two-byte values are big-endian.
    seg = {uint8_t(len >> 8), uint8_t(len), uint8_t(f.precision), uint8_t(f.height >> 8), uint8_t(f.height),
           uint8_t(f.width >> 8), uint8_t(f.width), uint8_t(f.comps.size())};
    for (const Comp &c : f.comps) {
        seg.push_back(uint8_t(c.id));
        // The horizontal factor takes the high nibble: 2x1 sampling is stored as 0x21.
        seg.push_back(uint8_t((c.h << 4) | c.v));
        seg.push_back(uint8_t(c.tq));
    }
    return seg;
}

// Type is read from the handle whatever the status, because a refusal with -1001 still leaves the
// type it arrived at.
struct Result {
    int status;
    int type;
    std::string out;
};

class Sof : public qeltest::HandleTest {
  protected:
    Sof() : HandleTest(64, 64) {}
    void SetUp() override {
        HandleTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this check the
        // next line could use a handle that was never opened.
        if (HasFatalFailure()) return;
        s->down_sample = 8;
    }

    // Writes every handle field that Frame models before each call, so table rows can share one
    // handle without affecting each other. down_sample is not among them and keeps its value
    // between calls.
    Result parse(const Frame &f) {
        std::vector<uint8_t> seg = sof_segment(f);
        s->lossless = f.lossless;
        s->ls = f.ls;
        s->adobe_marker = f.adobe_marker;
        s->adobe_transform = f.adobe_transform;
        s->cs_itu601 = f.itu;
        s->palette_index = f.palette;
        s->jpeg_type = f.prior_type;
        // Cleared first, so that the check after the call shows what this very parse did.
        s->got_sof = 0;
        // The reader takes its size in bits, hence the factor of 8.
        qel_init_get_bits(&s->gb, seg.data(), int64_t(seg.size()) * 8);
        testing::internal::CaptureStdout();
        int r = qel_jpegdec_dec_mjpeg_decode_sof(s);
        // Capture ends before the expectation below, so a failure message from it is not swallowed
        // into the decoder's output.
        std::string out = testing::internal::GetCapturedStdout();
        // Any nonzero status, -1001 included, must leave the frame unmarked.
        EXPECT_EQ(s->got_sof, r == 0 ? 1 : 0);
        return {r, s->jpeg_type, out};
    }
};

const std::vector<Comp> k420 = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
const std::vector<Comp> k444 = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
// Same 1x1 factors as k444, so the letter identifiers are what lead to type 13 with no Adobe
// marker present.
const std::vector<Comp> kRGB = {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}};
const std::vector<Comp> kCMYK = {{'C', 1, 1, 0}, {'M', 1, 1, 0}, {'Y', 1, 1, 0}, {'K', 1, 1, 0}};
// Differs from kCMYK in the identifiers alone. With no Adobe marker the letters are accepted as
// type 9, while 1 to 4 are refused with type 10.
const std::vector<Comp> kFour1x1 = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}};
const std::vector<Comp> kYuva = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}};
const std::vector<Comp> kGray = {{1, 1, 1, 0}};

struct ClassCase {
    const char *name;
    Frame f;
    // With 0 or -1001 the type column is compared as well. For the other errors its 0 is a filler
    // that nothing checks.
    int status;
    int type;          // expected jpeg_type afterwards
    const char *text;  // expected in the output, or "" for silence
};

Frame frame(std::vector<Comp> c) {
    Frame f;
    f.comps = std::move(c);
    return f;
}
// The frame is taken by value, so an edit never reaches the shared component lists. The edit is a
// plain function pointer, so the lambdas passed here cannot capture anything.
Frame with(Frame f, void (*edit)(Frame &)) {
    edit(f);
    return f;
}

// Many rows repeat an earlier frame with one thing changed, which ties the new result to that
// change: k420 gives type 1, and with the ITU flag set it gives type 0.
TEST_F(Sof, ClassificationTable) {
    const ClassCase cases[] = {
        {"420", frame(k420), 0, 1, ""},
        {"420 itu", with(frame(k420), [](Frame &f) { f.itu = 1; }), 0, 0, ""},
        {"422", frame({{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), 0, 3, ""},
        {"440", frame({{1, 1, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), 0, 8, ""},
        {"411", frame({{1, 4, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), 0, 15, ""},
        {"411 itu refused", with(frame({{1, 4, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), [](Frame &f) { f.itu = 1; }),
         -1001, 14, "Unsupported coding and pixel format combination\n"},
        {"h4v2", frame({{1, 4, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), 0, 17, ""},
        {"440 cr2", frame({{1, 1, 2, 0}, {2, 1, 1, 1}, {3, 1, 2, 1}}), 0, 21, ""},
        {"all 2x2 reduce to 444", frame({{1, 2, 2, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}}), 0, 5, ""},
        {"444 itu", with(frame(k444), [](Frame &f) { f.itu = 1; }), 0, 4, ""},
        {"rgb ids", frame(kRGB), 0, 13, ""},
        {"adobe 0 ids 123", with(frame(k444), [](Frame &f) { f.adobe_marker = 1, f.adobe_transform = 0; }), 0, 13, ""},
        {"adobe 1", with(frame(k444), [](Frame &f) { f.adobe_marker = 1, f.adobe_transform = 1; }), 0, 5, ""},
        {"other adobe transform is yuv, not a stale type",
         with(frame(k444), [](Frame &f) { f.adobe_marker = 1, f.adobe_transform = 7, f.prior_type = 17; }), 0, 5, ""},
        {"gray", frame(kGray), 0, 6, ""},
        {"gray 2x2", frame({{1, 2, 2, 0}}), 0, 6, ""},
        {"cmyk ids no adobe", frame(kCMYK), 0, 9, ""},
        {"ycck adobe 2", with(frame(kFour1x1), [](Frame &f) { f.adobe_marker = 1, f.adobe_transform = 2; }), 0, 10, ""},
        {"four comps without adobe", frame(kFour1x1), -1001, 10, "unsupport pixfmt 10\n"},
        {"yuva", frame(kYuva), 0, 23, ""},
        {"yuva itu", with(frame(kYuva), [](Frame &f) { f.itu = 1; }), 0, 22, ""},
        {"yuva adobe 0 is cmyk", with(frame(kYuva), [](Frame &f) { f.adobe_transform = 0; }), 0, 9, ""},
        {"12-bit 420", with(frame(k420), [](Frame &f) { f.precision = 12; }), -1001, 26, "unsupport pixfmt 26\n"},
        {"12-bit gray", with(frame(kGray), [](Frame &f) { f.precision = 12; }), -1001, 39, "unsupport pixfmt 39\n"},
        {"12-bit ycck dct frame", with(frame(kFour1x1), [](Frame &f) { f.precision = 12, f.adobe_transform = 2; }),
         -1001, 10, "unsupport pixfmt 10\n"},
        {"12-bit adobe-0 dct frame",
         with(frame(k444), [](Frame &f) { f.precision = 12, f.adobe_marker = 1, f.adobe_transform = 0; }), -1001, 13,
         "unsupport pixfmt 13\n"},
        {"two components", frame({{1, 1, 1, 0}, {2, 1, 1, 0}}), -1001, 0,
         "Unhandled pixel format 0x11110000\nUnsupported colorspace type\n"},
        {"lossless rgb", with(frame(k444), [](Frame &f) { f.lossless = 1; }), 0, 11, ""},
        {"lossless rgb 12-bit", with(frame(k444), [](Frame &f) { f.lossless = 1, f.precision = 12; }), -1001, 17,
         "unsupport pixfmt 17\n"},
        {"lossless 422 mix 12-bit",
         with(frame({{1, 2, 2, 0}, {2, 1, 2, 0}, {3, 1, 1, 0}}), [](Frame &f) { f.lossless = 1, f.precision = 12; }),
         -1001, 28, "unsupport pixfmt 28\n"},
        {"jpeg-ls gray", with(frame(kGray), [](Frame &f) { f.lossless = 1, f.ls = 1; }), 0, 6, ""},
        {"jpeg-ls rgb", with(frame(k444), [](Frame &f) { f.lossless = 1, f.ls = 1; }), 0, 12, ""},
        {"jpeg-ls 420", with(frame(k420), [](Frame &f) { f.lossless = 1, f.ls = 1; }), -1001, 12,
         "Unsupported coding and pixel format combination\n"},
        {"jpeg-ls palette", with(frame(kGray), [](Frame &f) { f.lossless = 1, f.ls = 1, f.palette = 3; }), -1001, 14,
         "unsupport pixfmt 14\n"},
        {"jpeg-ls deep rgb", with(frame(k444), [](Frame &f) { f.lossless = 1, f.ls = 1, f.precision = 12; }), -105,
         0, "JPEG-LS that is not <= 8 bits/component or 16-bit gray.bits:12.\n"},
        {"precision 0", with(frame(k420), [](Frame &f) { f.precision = 0; }), -106, 0, ""},
        {"precision 17", with(frame(k420), [](Frame &f) { f.precision = 17; }), -106, 0, ""},
        {"width 0", with(frame(k420), [](Frame &f) { f.width = 0; }), -107, 0, "picture size invalid (0x75)\n"},
        {"no components", frame({}), -108, 0, "Picture components number invalid (0)\n"},
        {"five components", frame({{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0}}), -108, 0,
         "The number of color components that are currently supported is 1,3 and 4.\n"},
        {"zero factor", frame({{1, 0, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}), -105, 0, "SOF information error.\n"},
        {"table 4", frame({{1, 2, 2, 4}, {2, 1, 1, 1}, {3, 1, 1, 1}}), -111, 0, "components index_ invalid (4)\n"},
    };
    for (const auto &c : cases) {
        Result r = parse(c.f);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
        if (c.status == 0 || c.status == -1001) {
            EXPECT_EQ(r.type, c.type) << c.name;
        }
        if (*c.text) {
            // A substring match, so a row need not list everything that was printed. Rows that
            // succeed with an empty text are held to complete silence below.
            EXPECT_NE(r.out.find(c.text), std::string::npos) << c.name << ": " << r.out;
        } else if (c.status != -1001) {
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

// A sampling id packs H and V of up to four components as nibbles, first component highest, so
// 4:2:0 is 0x22111100. H and V are halved independently, when every component present has a 2
// there; zeros of absent components do not prevent it. In 0x12000000 H stays 1 and V drops from 2
// to 1.
TEST_F(Sof, SamplingReduction) {
    EXPECT_EQ(qel_jpegdec_reduce_sampling_id(0x22222200), 0x11111100u);
    EXPECT_EQ(qel_jpegdec_reduce_sampling_id(0x22111100), 0x22111100u);
    EXPECT_EQ(qel_jpegdec_reduce_sampling_id(0x12000000), 0x11000000u);
    EXPECT_EQ(qel_jpegdec_reduce_sampling_id(0x42000000), 0x41000000u);
    EXPECT_EQ(qel_jpegdec_reduce_sampling_id(0x24242400), 0x14141400u); // V of 4 is not halved
}

// Rows are padded to whole MCUs. At 1001 pixels and 16 per MCU there are 63 MCUs, giving 63 * 16 =
// 1008 luma bytes and 63 * 8 = 504 for chroma. Scale 4 halves the luma row to 504.
TEST_F(Sof, RowLengths) {
    Frame f = frame(k420);
    f.width = 1001;
    s->down_sample = 4;
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->linesize[0], 1008);
    EXPECT_EQ(s->scaled_linesize[0], 504);
    EXPECT_EQ(s->linesize[1], 504);
    EXPECT_EQ(s->aligned_width, 1024);

    // Restored by hand because parse() leaves the scale alone. A 3x1 MCU is 24 pixels wide, so 30
    // pixels need two: 2 * 24 = 48 luma and 2 * 8 = 16 chroma.
    s->down_sample = 8;
    f = frame({{1, 3, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    f.width = 30;
    ASSERT_EQ(parse(f).status, 0); // 3x1 luma is filed with the 4:4:4 layouts
    EXPECT_EQ(s->linesize[0], 48);
    EXPECT_EQ(s->linesize[1], 16);

    // Luma is not the widest component: each row length follows its own factor.
    f = frame({{1, 1, 1, 0}, {2, 2, 2, 1}, {3, 2, 2, 1}});
    // The MCU is 16 pixels wide because of the chroma factors. Two MCUs give luma 2 * 8 = 16 and
    // each chroma row 2 * 16 = 32.
    f.width = 30;
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->linesize[0], 16);
    EXPECT_EQ(s->linesize[1], 32);
    EXPECT_EQ(s->linesize[2], 32);

    // Packed lossless RGB: three bytes a pixel in one plane.
    f = frame(k444);
    f.lossless = 1;
    // 100 pixels round up to 104, and 104 * 3 = 312. The second plane has no row length since all
    // samples share the first.
    f.width = 100;
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->linesize[0], 312);
    EXPECT_EQ(s->linesize[1], 0);
}

// Both parses use one handle and parse() does not reset rct, so the 8-bit frame proves that the
// parser itself clears the flag set by the 9-bit one.
TEST_F(Sof, ColourTransformFlagFollowsEachFrame) {
    Frame f = frame(k444);
    f.lossless = 1;
    f.precision = 9;
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->rct, 1);
    f.precision = 8;
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->rct, 0);
}

// parse() puts -1 in adobe_transform beforehand, so the 0 comes from recognising the letters.
// Identifiers are stored less one, hence 'C' - 1.
TEST_F(Sof, CmykIdentifiersSetTheAdobeTransform) {
    Frame f = frame(kCMYK);
    ASSERT_EQ(parse(f).status, 0);
    EXPECT_EQ(s->adobe_transform, 0);
    EXPECT_EQ(s->component_id[0], 'C' - 1);
}

} // namespace
