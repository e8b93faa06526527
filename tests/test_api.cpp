// Handle life cycle, versions, the information call, the stand-alone parser
// and the statuses of the frame driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "qel_core.h"
#include "stream_builder.h"
#include "test_util.h"
#include "frame.h"

using qeltest::read_file;
using qeltest::SplitStream;
using qeltest::stdout_of;

namespace {

// An empty `text` is found in every output, so a test that expects silence compares the output
// with "" instead.
bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// The width of the open record sizes two buffers: 8 bytes and 3 bytes per column. A null record,
// or one with a zero dimension, falls back to 1920 (8 * 1920 = 15360 and 5760) with a warning,
// even when the other dimension is valid, as in 640x0. 4000x1 is taken as given and makes 32000
// and 12000.
TEST(Open, ParameterRecordSizesTheLosslessBuffers) {
    struct Case {
        bool null_param;
        int w, h;
        int32_t expect_width;
        const char *text;
    } cases[] = {
        {true, 0, 0, 1920, "input param is NULL.\n"},
        {false, 640, 0, 1920, "input maxwidth or maxheight is error. nWidth:640,nHeight:0.\n"},
        {false, 4000, 1, 4000, ""},
    };
    for (const Case &c : cases) {
        JPEG_DEC_OPEN_PARAM prm{c.w, c.h};
        MJpegDecodeContext *s = nullptr;
        // The handle is assigned inside the lambda so that whatever the open prints ends up in
        // `out`.
        std::string out = stdout_of([&] { s = JPEG_Dec_Open(c.null_param ? nullptr : &prm); });
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ljpeg_buffer_size, 8 * c.expect_width);
        EXPECT_EQ(s->zero_size, 3 * c.expect_width);
        EXPECT_EQ(s->max_buffer_len, 0x80000);
        EXPECT_EQ(s->buffer_size, 0);
        EXPECT_EQ(s->down_sample, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
        // A case without text is one the open must accept silently.
        if (*c.text) {
            EXPECT_TRUE(has(out, "JPEG_Dec_Open,")) << out;
            EXPECT_TRUE(has(out, "VAZUVURO JPEGDEC warning:\n")) << out;
            EXPECT_TRUE(has(out, c.text)) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        JPEG_Dec_Close(s);
    }
    // Closing a null handle is allowed; the check is simply that the call returns.
    JPEG_Dec_Close(nullptr);
}

// Every allocation of the open sequence may fail: the open then returns
// null having released everything (the sanitizer build checks for leaks).
TEST(Open, FailureAtEveryStepReleasesEverything) {
    // The loop makes request number `step` fail, one step further each round, and ends with the
    // first open that succeeds. At that point `step` is one more than the number of requests an
    // open makes, which the sum after the loop spells out: 72 requests, so the loop stops at 73.
    JPEG_DEC_OPEN_PARAM prm{320, 240};
    int step = 1;
    for (;; ++step) {
        qel_jpegdec_fail_allocation_after(step);
        MJpegDecodeContext *s = nullptr;
        std::string out = stdout_of([&] { s = JPEG_Dec_Open(&prm); });
        // Withdraws the armed failure. In the last round it has not fired, because the open made
        // fewer requests than `step`, and it would otherwise hit some later allocation.
        qel_jpegdec_fail_allocation_after(0);
        if (s) {
            JPEG_Dec_Close(s);
            break;
        }
        // Step 1 is the handle itself.
        if (step == 1) {
            EXPECT_TRUE(has(out, "not enough memory\n")) << out;
        }
        // Step 2 is the first of the four dct tables; steps 3 to 5 are the others, whose messages
        // are not compared.
        if (step == 2) {
            EXPECT_TRUE(has(out, "dqt: malloc dct_table fail.\n")) << out;
        }
        // One handle and four tables come first, so the sixth request is the comment buffer.
        if (step == 6) {
            EXPECT_TRUE(has(out, "mb: malloc cbuf_comment error fail.\n")) << out;
        }
    }
    // handle, 4 dct tables, comment, row table, block, work buffer, 32
    // statistics areas, 8 lookup areas, 20 table records, 3 lossless buffers
    EXPECT_EQ(step, 1 + 4 + 1 + 2 + 1 + 32 + 8 + 20 + 3 + 1);
}

// The check call stays silent and returns 0 on a match. On a mismatch it returns -121 and prints
// both numbers in decimal, the library's own first: 0x4000000 is 67108864.
TEST(Version, NumbersAndString) {
    EXPECT_EQ(JPEG_Dec_lib_getVersion(), 0x4000000u);
    EXPECT_STREQ(JPEG_Dec_lib_get_version(), "799200");
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(JPEG_Dec_lib_checkVersion(0x4000000), 0); }), "");
    std::string out = stdout_of([] { EXPECT_EQ(JPEG_Dec_lib_checkVersion(1), -121); });
    EXPECT_TRUE(has(out, "JPEG_Dec_lib_checkVersion,")) << out;
    EXPECT_TRUE(has(out, ":jpegdec vision not match 67108864 != 1\n")) << out;
    // These two have no result to compare; they only have to return.
    JPEG_Dec_Init();
    JPEG_Dec_DeInit();
}

// Gives each test a decoder handle `s` from the base class and a separate parser handle, so the
// same bytes can go through the information call, the parser and the decoder, and their answers
// can be compared. The helpers build the parameter records and capture the printing.
class Walk : public qeltest::HandleTest {
  protected:
    void SetUp() override {
        HandleTest::SetUp();
        // A fatal failure in the base SetUp leaves just that function, so it has to be asked for
        // here before going on.
        if (HasFatalFailure()) return;
        parser = JPEG_Parser_Open();
        ASSERT_NE(parser, nullptr);
        sample = read_file(qeltest::data_path("s420_100x75.jpg"));
        ASSERT_FALSE(sample.empty());
    }
    // Runs even when SetUp stopped early; the parser is then still null.
    void TearDown() override {
        HandleTest::TearDown();
        JPEG_Parser_Close(parser);
    }

    // Runs a library call with its printing captured into `text` (if given).
    static int captured(const std::function<int()> &call, std::string *text) {
        // The capture returns the printed text, so the call's own status is carried out through
        // this variable.
        int r = 0;
        std::string t = stdout_of([&] { r = call(); });
        if (text) *text = t;
        return r;
    }
    // Pass `out` to read the results or to hand in a request such as the Exif one; otherwise a
    // zeroed local record is used, which carries no request. The last two input fields are the
    // output type and the IDCT mode.
    int info(const std::vector<uint8_t> &data, JPEG_DEC_INFO *out = nullptr, std::string *text = nullptr) {
        JPEG_DEC_INPUT_PARAM in{data.data(), int32_t(data.size()), 5, 1};
        JPEG_DEC_INFO local{};
        return captured([&] { return JPEG_Dec_Get_Info(s, &in, out ? out : &local); }, text);
    }
    // Works on the parser handle, whose input record has no output type or mode.
    int parse(const std::vector<uint8_t> &data, JPEG_PARSER_INFO *out = nullptr, std::string *text = nullptr) {
        JPEG_PARSER_INPUT in{data.data(), int32_t(data.size())};
        JPEG_PARSER_INFO local{};
        return captured([&] { return JPEG_Parser_Start(parser, &in, out ? out : &local); }, text);
    }
    // A decode into planes large enough for any picture of the tests.
    int decode(const std::vector<uint8_t> &data, std::string *text = nullptr, int mode = 1) {
        // Assigned before the pointers are taken below, since it may move the storage. It also
        // zeroes the planes, so nothing of an earlier decode remains. Each holds 1048576 bytes,
        // while the luma of a 100x75 picture needs 7500.
        planes.assign(3, std::vector<uint8_t>(1 << 20));
        JPEG_DEC_INPUT_PARAM in{data.data(), int32_t(data.size()), 5, mode};
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int i = 0; i < 3; ++i) {
            out.out_buf[i] = planes[i].data();
            out.buffersize[i] = int32_t(planes[i].size());
        }
        out.down_sample = 8;
        return captured([&] { return JPEG_Dec_Decode(s, &in, &out); }, text);
    }

    JPEG_PARSER_HANDLE parser = nullptr;
    std::vector<uint8_t> sample;
    // A member rather than a local, so the addresses given to the decoder stay valid after
    // decode() returns, until the next call assigns the planes again.
    std::vector<std::vector<uint8_t>> planes;
};

TEST_F(Walk, InformationAndParserAgree) {
    JPEG_DEC_INFO i{};
    JPEG_PARSER_INFO p{};
    ASSERT_EQ(info(sample, &i), 0);
    ASSERT_EQ(parse(sample, &p), 0);
    EXPECT_EQ(i.width, 100);
    EXPECT_EQ(i.height, 75);
    // Type 1 is what this 4:2:0 sample gives. Coding type 0 goes with its SOF0 header; the same
    // stream relabelled SOF2 gives 2 in a later test.
    EXPECT_EQ(i.jpeg_type, 1);
    EXPECT_EQ(i.coding_type, 0);
    EXPECT_EQ(i.bits, 8);
    EXPECT_EQ(p.width, i.width);
    EXPECT_EQ(p.height, i.height);
    EXPECT_EQ(p.jpeg_type, i.jpeg_type);
    EXPECT_EQ(p.coding_type, i.coding_type);
    EXPECT_EQ(p.bits, i.bits);
}

TEST_F(Walk, JunkBeforeTheStart) {
    // The filler holds no 0xFF, so nothing in it can look like a marker; the walk has to pass 100
    // bytes to reach the real SOI.
    std::vector<uint8_t> junk(100, 0x37);
    junk.insert(junk.end(), sample.begin(), sample.end());
    JPEG_DEC_INFO i{};
    EXPECT_EQ(info(junk, &i), 0);
    EXPECT_EQ(i.width, 100);
}

struct StatusCase {
    const char *name;
    std::vector<uint8_t> bytes;
    // Two statuses per stream, because the information call and the parser often judge the same
    // bytes differently.
    int info, parse;
    // An empty parse_text demands that the parser prints nothing at all, while a filled one only
    // has to occur in the output.
    const char *info_text, *parse_text;
};

TEST_F(Walk, StatusesOfShortStreams) {
    // The streams are cut to the few bytes that decide the outcome. In "bad dht", for example, the
    // length 5 counts itself and three more bytes, where a table needs at least 17: its class and
    // number byte and 16 code counts.
    const StatusCase cases[] = {
        {"soi eoi", {0xFF, 0xD8, 0xFF, 0xD9}, -101, -1, "SOF missing in stream, stream error.\n", ""},
        {"soi without ff", {0xFF, 0xD8, 0xD9}, -101, -101, "No SOI start code in stream, stream error.\n",
         "SOF missing, stream error.\n"},
        {"soi alone", {0xFF, 0xD8}, -101, -1, "No SOI start code in stream, stream error.\n", ""},
        {"no marker after soi", {0xFF, 0xD8, 0xFF, 0x00, 0x12}, -102, -101, "invalid header marker.\n",
         "SOF missing, stream error.\n"},
        {"garbage", std::vector<uint8_t>(64, 0x55), -101, -1, "No SOI start code in stream, stream error.\n", ""},
        {"jpg marker", {0xFF, 0xD8, 0xFF, 0xC8, 0x00, 0x02}, -1, -1,
         "mjpeg: unsupported coding type (Reserved for JPEG extensions)\n", "mjpeg: unsupported coding type (c8)\n"},
        {"sof5", {0xFF, 0xD8, 0xFF, 0xC5, 0x00, 0x02}, -1001, -1,
         "mjpeg: unsupported coding type (SOF5)\nSOF5: differential sequential, huffman\n",
         "mjpeg: unsupported coding type (c5)\n"},
        {"sof11", {0xFF, 0xD8, 0xFF, 0xCB, 0x00, 0x02}, -1001, -1,
         "mjpeg: unsupported coding type (SOF11)\nSOF11: lossless, arithmetic\n",
         "mjpeg: unsupported coding type (cb)\n"},
        {"bad dht", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x05, 0x20, 0, 0, 0xFF, 0xD9}, -101, -1,
         "huffman table decode error\n", "huffman table decode error\n"},
        // An SOS that ends the data, or nearly: nothing to copy and no work
        // buffer obtained yet.
        {"sos ends the data", {0xFF, 0xD8, 0xFF, 0xDA}, -101, -1, "No JPEG data found in image\n", ""},
        {"sos and one byte", {0xFF, 0xD8, 0xFF, 0xDA, 0x00}, -102, -101, "invalid header marker.\n",
         "SOF missing, stream error.\n"},
        {"sos and eoi", {0xFF, 0xD8, 0xFF, 0xDA, 0xFF, 0xD9}, -101, -1, "SOF missing in stream, stream error.\n", ""},
        {"eoi and sos", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA}, -101, -1, "SOF missing in stream, stream error.\n", ""},
    };
    for (const auto &c : cases) {
        std::string ti, tp;
        EXPECT_EQ(info(c.bytes, nullptr, &ti), c.info) << c.name << "\n" << ti;
        EXPECT_EQ(parse(c.bytes, nullptr, &tp), c.parse) << c.name << "\n" << tp;
        EXPECT_TRUE(has(ti, c.info_text)) << c.name << ": " << ti;
        if (*c.parse_text) {
            EXPECT_TRUE(has(tp, c.parse_text)) << c.name << ": " << tp;
        } else {
            EXPECT_EQ(tp, "") << c.name;
        }
        // Status -1 belongs to the "jpg marker" case alone, whose output is not required to name
        // the calling function.
        if (c.info != -1) {
            EXPECT_TRUE(ti.empty() || has(ti, "JPEG_Dec_Get_Info,")) << c.name << ": " << ti;
        }
    }
}

TEST_F(Walk, FrameAfterEoiIsReportedByTheParser) {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xD9};
    // The sample's own SOI is left out, so the stream has one SOI, an EOI and then a complete
    // frame.
    b.insert(b.end(), sample.begin() + 2, sample.end());
    JPEG_PARSER_INFO p{};
    EXPECT_EQ(parse(b, &p), 0);
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(info(b), -101); // the information walk ends at the EOI
}

TEST_F(Walk, ParserIgnoresAdobeSegments) {
    // Frame headers of 16x16 pictures.
    const std::vector<uint8_t> three =
        qeltest::StreamBuilder().soi().adobe(0).sof(QEL_M_SOF0, 16, 16, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}).out;
    const std::vector<uint8_t> four =
        qeltest::StreamBuilder().soi().sof(QEL_M_SOF0, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}}).out;
    const std::vector<uint8_t> four1x1 =
        qeltest::StreamBuilder().soi().sof(QEL_M_SOF0, 16, 16, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 0}}).out;
    JPEG_DEC_INFO i{};
    JPEG_PARSER_INFO p{};
    ASSERT_EQ(info(three, &i), 0);
    ASSERT_EQ(parse(three, &p), 0);
    // The same bytes get two answers: 13 from the information call and 5 from the parser, which
    // pays no attention to the Adobe segment.
    EXPECT_EQ(i.jpeg_type, 13);
    EXPECT_EQ(p.jpeg_type, 5);
    ASSERT_EQ(info(four, &i), 0);
    ASSERT_EQ(parse(four, &p), 0);
    EXPECT_EQ(i.jpeg_type, 23);
    EXPECT_EQ(p.jpeg_type, 9);
    // With all four components 1x1 the information call refuses the frame, while the parser
    // returns 9 just as for the 2x2 layout above.
    EXPECT_EQ(info(four1x1, &i), -1001);
    ASSERT_EQ(parse(four1x1, &p), 0);
    EXPECT_EQ(p.jpeg_type, 9);

    // A comment counts only within its own parser call.
    std::vector<uint8_t> itu = qeltest::StreamBuilder().soi().com("CS=ITU601").out;
    // Skips the SOI of `three`, as the comment stream already starts with one.
    itu.insert(itu.end(), three.begin() + 2, three.end());
    ASSERT_EQ(parse(itu, &p), 0);
    EXPECT_EQ(p.jpeg_type, 4);
    // Parsing the stream without the comment on the same handle gives 5 again, so the 4 did not
    // stick to the parser.
    ASSERT_EQ(parse(three, &p), 0);
    EXPECT_EQ(p.jpeg_type, 5);
}

TEST_F(Walk, ProgressiveInformationWithoutDecoding) {
    SplitStream split = qeltest::split_stream(sample);
    // Only the marker code changes; the scan data stays baseline. The call still succeeds because
    // it reports from the headers and decodes no coefficients.
    for (auto &seg : split.segments)
        if (seg.code == 0xC0) seg.code = 0xC2;
    JPEG_DEC_INFO i{};
    ASSERT_EQ(info(qeltest::join_stream(split), &i), 0);
    EXPECT_EQ(i.coding_type, 2);
    EXPECT_EQ(i.jpeg_type, 1);
    EXPECT_EQ(i.bits, 8);
    EXPECT_EQ(i.width, 100);
}

TEST_F(Walk, ExifCopyThroughTheRequest) {
    std::vector<uint8_t> exif = read_file(qeltest::data_path("exif_com_420_100x75.jpg"));
    ASSERT_FALSE(exif.empty());
    SplitStream split = qeltest::split_stream(exif);
    size_t app1 = 0;
    for (auto &seg : split.segments)
        if (seg.code == 0xE1) app1 = seg.payload.size();
    // Keeps the subtraction below from wrapping around on a missing or tiny segment.
    ASSERT_GT(app1, 6u);
    const uint32_t expect = uint32_t(app1 - 6); // after "Exif" and the two filler bytes

    // The 0xAA fill shows where writing stopped: the byte right after the copied data must still
    // hold it. The preset length 12345 likewise reveals a call that never sets the field.
    std::vector<uint8_t> buf(4096, 0xAA);
    JPEG_EXIF_BUF eb{buf.data(), int32_t(buf.size()), 12345};
    JPEG_EXIF_REQ req{1, &eb};
    JPEG_DEC_INFO i{};
    i.pExifReq = &req;
    ASSERT_EQ(info(exif, &i), 0);
    ASSERT_EQ(eb.nExifLen, expect);
    // The copy starts at the TIFF header, whose first two bytes give the byte order, II or MM.
    EXPECT_TRUE((buf[0] == 'I' && buf[1] == 'I') || (buf[0] == 'M' && buf[1] == 'M'));
    EXPECT_EQ(buf[expect], 0xAA);

    // A buffer of exactly the data's length is refused and the length comes back as 0; the
    // capacity has to be larger than the data.
    JPEG_EXIF_BUF small{buf.data(), int32_t(expect), 777};
    req.pExifBuf = &small;
    ASSERT_EQ(info(exif, &i), 0);
    EXPECT_EQ(small.nExifLen, 0u);

    // With the request switched off the record is left untouched: the length stays 777 rather than
    // becoming 0.
    JPEG_EXIF_BUF off{buf.data(), 4096, 777};
    req = {0, &off};
    ASSERT_EQ(info(exif, &i), 0);
    EXPECT_EQ(off.nExifLen, 777u);
}

TEST_F(Walk, DecodeStatusesOfTheFrameDriver) {
    SplitStream split = qeltest::split_stream(sample);
    // Drops every segment of one code and keeps the scan, so the decoder meets a stream that lacks
    // just that kind of table.
    auto without = [&](uint8_t code) {
        SplitStream t = split;
        std::vector<qeltest::Segment> kept;
        for (auto &seg : t.segments)
            if (seg.code != code) kept.push_back(seg);
        t.segments = kept;
        return qeltest::join_stream(t);
    };
    // Keeps the tables, and the frame header if asked for, and replaces everything from the SOS on
    // with an EOI.
    auto header_only = [&](bool with_sof) {
        SplitStream t = split;
        std::vector<qeltest::Segment> kept;
        for (auto &seg : t.segments)
            if (seg.code == 0xDB || seg.code == 0xC4 || (with_sof && seg.code == 0xC0)) kept.push_back(seg);
        t.segments = kept;
        t.tail = {0xFF, 0xD9};
        return qeltest::join_stream(t);
    };
    // The statuses are the driver's own: a missing SOF is -105 here, though the information call
    // prints the same text with -101.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int status;
        const char *text;
    } cases[] = {
        {"no dqt", without(0xDB), -104, "Input stream not define quantification table.\n"},
        {"no dht", without(0xC4), -114, "Input stream not define huffman table.\n"},
        {"header only", header_only(true), -115, "SOS missing in stream, stream error.\n"},
        {"no frame", header_only(false), -105, "SOF missing in stream, stream error.\n"},
        {"no soi", {0xFF, 0xD8, 0xD9}, -101, "No SOI start code in stream, stream error.\n"},
    };
    for (auto &c : cases) {
        std::string t;
        EXPECT_EQ(decode(c.bytes, &t), c.status) << c.name << "\n" << t;
        EXPECT_TRUE(has(t, c.text)) << c.name << ": " << t;
        EXPECT_TRUE(has(t, "qel_jpegdec_dec_mjpeg_decode_frame,")) << c.name << ": " << t;
    }
    // Tables left by an earlier stream do not count for the next one.
    decode(sample);
    // The decode just before has loaded quantization tables into this handle; the stream without
    // DQT must fail all the same.
    EXPECT_EQ(decode(without(0xDB)), -104);
}

// An unsuitable IDCT mode is replaced with a message instead of failing the call: 5 becomes 1,
// while 20 and -1, outside the range, become 0. The flag in the handle shows the mode actually
// set.
TEST_F(Walk, DecodeParameterNormalisation) {
    std::string t;
    decode(sample, &t, 5);
    EXPECT_TRUE(has(t, "idct mode:5 not supported currently.now set JPEG_IDCT_ISLOW!\n")) << t;
    EXPECT_EQ(s->idctflag, 1);
    decode(sample, &t, 20);
    EXPECT_TRUE(has(t, "invalid idct mode:20.now set JPEG_IDCT_DH_DEFAULT!\n")) << t;
    EXPECT_EQ(s->idctflag, 0);
    decode(sample, &t, -1);
    EXPECT_TRUE(has(t, "invalid idct mode:-1.now set JPEG_IDCT_DH_DEFAULT!\n")) << t;

    JPEG_DEC_INPUT_PARAM in{sample.data(), int32_t(sample.size()), 5, 1};
    JPEG_DEC_OUTPUT_PARAM out{};
    out.down_sample = 12;
    std::vector<uint8_t> plane(1 << 16);
    out.out_buf[0] = plane.data();
    out.buffersize[0] = int32_t(plane.size());
    // Done twice, since a refused scale must be refused again on the next call with the same
    // handle.
    for (int k = 0; k < 2; ++k) {
        t = stdout_of([&] { EXPECT_EQ(JPEG_Dec_Decode(s, &in, &out), -127); });
        EXPECT_TRUE(has(t, ":s->downsample = 12 is not support now.\n")) << t;
    }
    // Neither planes nor a file.
    JPEG_DEC_OUTPUT_PARAM none{};
    t = stdout_of([&] { EXPECT_EQ(JPEG_Dec_Decode(s, &in, &none), -100); });
    EXPECT_TRUE(has(t, ": malloc fail\n")) << t;
    // Null records and handles.
    JPEG_DEC_INPUT_PARAM nostream{nullptr, 10, 5, 1};
    // `out` still asks for the unsupported scale 12, yet the status is -101: the missing stream is
    // noticed before the scale is.
    EXPECT_EQ(JPEG_Dec_Decode(s, &nostream, &out), -101);
    EXPECT_EQ(JPEG_Dec_Decode(nullptr, &in, &out), -100);
    t = stdout_of([&] { EXPECT_EQ(JPEG_Dec_Get_Info(nullptr, &in, nullptr), -100); });
    EXPECT_TRUE(has(t, "JPEG_Dec_Get_Info, input hnd is NULL.\n")) << t;
}

// No prefix of a stream makes the walks read outside the input.
TEST_F(Walk, EveryPrefixIsSafe) {
    for (const char *name : {"s420_100x75.jpg", "exif_com_420_100x75.jpg", "gray_17x17.jpg", "cmyk_17x17.jpg"}) {
        std::vector<uint8_t> full = read_file(qeltest::data_path(name));
        ASSERT_FALSE(full.empty()) << name;
        // Every length is tried through the first 300 bytes, where the headers begin, then every
        // seventh (300, 307, 314) to keep the run short. Length 0 is included.
        for (size_t n = 0; n <= full.size(); n += (n < 300 ? 1 : 7)) {
            // An exact-size heap copy so that any over-read is caught.
            std::vector<uint8_t> prefix(full.begin(), full.begin() + long(n));
            prefix.shrink_to_fit();
            // The statuses are ignored, as most prefixes are broken streams; what counts is that
            // no call reads past the copy.
            info(prefix);
            parse(prefix);
            decode(prefix);
        }
    }
}

} // namespace
