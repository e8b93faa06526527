// Lossless JPEG (SOF3): prediction at the picture's and the intervals'
// edges, the colour transform, the sample layouts, point transform, restart
// intervals counted in MCUs, scaled and file output, and damaged streams.
// Streams are put together from differences by the test stream builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitstream.h"
#include "entropy.h"
#include "huffman.h"
#include "jpegdec.h"
#include "lossless.h"
#include "stream_builder.h"
#include "test_util.h"

namespace {

using qeltest::BitWriter;
using qeltest::kLosslessDc;
using qeltest::StreamBuilder;

struct Comp {
    int h, v;
};

// A lossless picture of one interleaved scan whose differences are `diffs`,
// in coding order; every component uses DC table 0.
std::vector<uint8_t> lossless_stream(int w, int h, const std::vector<Comp> &comps, int predictor,
                                     const std::vector<int> &diffs, int pt = 0, int precision = 8,
                                     int restart = 0, int rst_every = 0) {
    const qeltest::Coder coder = qeltest::make_coder(kLosslessDc);
    BitWriter bw;
    for (size_t i = 0; i < diffs.size(); ++i) {
        if (rst_every && i && i % rst_every == 0) bw.restart(int(i / rst_every) - 1);
        qeltest::encode_difference(bw, coder, diffs[i]);
    }
    bw.pad_ones();
    std::vector<qeltest::FrameComponent> fc;
    std::vector<qeltest::ScanComponent> sc;
    for (size_t c = 0; c < comps.size(); ++c) {
        fc.push_back({int(c) + 1, comps[c].h, comps[c].v, 0});
        sc.push_back({int(c) + 1, 0, 0});
    }
    StreamBuilder b;
    b.soi().dht(0, 0, kLosslessDc).sof(0xC3, w, h, fc, precision);
    if (restart) b.dri(restart);
    b.sos(sc, predictor, 0, 0, pt).data(bw.out).eoi();
    return b.out;
}

class Lossless : public qeltest::HandleTest {
  protected:
    struct Result {
        int status;
        std::string output;
        std::vector<std::vector<uint8_t>> planes; // cropped to w x h each
    };

    // Decodes into planes of `size` bytes with host strides `stride`, and
    // crops plane c to sizes[c].
    Result decode(const std::vector<uint8_t> &jpeg, const std::vector<std::pair<int, int>> &sizes,
                  int down_sample = 8, std::vector<int32_t> stride = {}, std::vector<int32_t> bytes = {}) {
        Result r;
        std::vector<std::vector<uint8_t>> bufs(4);
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int c = 0; c < 4; ++c) {
            bufs[c].assign(c < int(bytes.size()) ? size_t(bytes[c]) : size_t(1) << 16, 0xEE);
            out.out_buf[c] = bufs[c].data();
            out.buffersize[c] = int32_t(bufs[c].size());
            out.out_stride[c] = c < int(stride.size()) ? stride[c] : 0;
        }
        out.down_sample = down_sample;
        testing::internal::CaptureStdout();
        r.status = JPEG_Dec_Decode(s, &in, &out);
        r.output = testing::internal::GetCapturedStdout();
        for (size_t c = 0; c < sizes.size() && r.status >= 0; ++c) {
            std::vector<uint8_t> p;
            for (int y = 0; y < sizes[c].second; ++y)
                p.insert(p.end(), bufs[c].begin() + int64_t(y) * out.out_stride[c],
                         bufs[c].begin() + int64_t(y) * out.out_stride[c] + sizes[c].first);
            r.planes.push_back(p);
        }
        return r;
    }
};

// ---- prediction, layouts and point transform ----

struct PictureCase {
    const char *name;
    int w, h;
    std::vector<Comp> comps;
    int predictor, pt, precision;
    std::vector<int> diffs;
    std::vector<std::pair<int, int>> sizes; // of the planes (packed: bytes x rows)
    std::vector<std::vector<uint8_t>> expect;
};

TEST_F(Lossless, PredictsAtTheEdgesOfThePicture) {
    const std::vector<PictureCase> cases = {
        // Row 0 from 128 then from the left; every later row starts from
        // the sample above, then the scan's predictor.
        {"gray p1", 3, 2, {{1, 1}}, 1, 0, 8, {5, 1, -2, 3, 4, 4}, {{3, 2}}, {{133, 134, 132, 136, 140, 144}}},
        {"gray p2", 2, 2, {{1, 1}}, 2, 0, 8, {-28, 10, 7, -5}, {{2, 2}}, {{100, 110, 107, 105}}},
        // Predictor 4 (Ra + Rb - Rc) and 7 ((Ra + Rb) >> 1) at the second row.
        {"gray p4", 2, 2, {{1, 1}}, 4, 0, 8, {0, 10, 20, 1}, {{2, 2}}, {{128, 138, 148, 159}}},
        {"gray p7", 2, 2, {{1, 1}}, 7, 0, 8, {0, 11, 20, 1}, {{2, 2}}, {{128, 139, 148, 144}}},
        // Selection values above 7 predict as 7.
        {"gray p9", 2, 2, {{1, 1}}, 9, 0, 8, {0, 11, 20, 1}, {{2, 2}}, {{128, 139, 148, 144}}},
        // Point transform 2: differences in units of 4, low two bits clear.
        {"gray pt2", 3, 1, {{1, 1}}, 1, 2, 8, {3, -1, 30}, {{3, 1}}, {{140, 136, 0xFC & (136 + 120)}}},
        // Sums wrap inside the sample range.
        {"gray wrap", 2, 1, {{1, 1}}, 1, 0, 8, {127, 1}, {{2, 1}}, {{255, 0}}},
        // Packed RGB: component i in byte 2 - i, each from its own neighbours.
        {"rgb p1", 2, 1, {{1, 1}, {1, 1}, {1, 1}}, 1, 0, 8, {1, 2, 3, 10, 20, 30}, {{6, 1}},
         {{131, 130, 129, 161, 150, 139}}},
        // 9-bit RGB goes through the reversible colour transform; predictor 7
        // at pixel (1, 1).
        {"rgb rct p7", 2, 2, {{1, 1}, {1, 1}, {1, 1}}, 7, 0, 9,
         {10, 20, -8, 0, 0, 0, 4, 0, 0, 2, 2, 2}, {{6, 2}},
         // pixel (0,0): B = 266, 276, 248 -> G' = 263: bytes 539, 263, 511;
         // (0,1) equal; (1,0): B0 = 270 -> G' = 267; (1,1): (Ra + Rb) >> 1
         // = 268, 276, 248, B = 270, 278, 250 -> G' = 266.
         {{27, 7, 255, 27, 7, 255, 31, 11, 3, 32, 10, 4}}},
        // 4:2:0: one MCU of four luma differences (row by row) and one of
        // each chroma; the second luma row starts from the sample above.
        {"420", 2, 2, {{2, 2}, {1, 1}, {1, 1}}, 1, 0, 8, {1, 2, 3, 4, -5, 6}, {{2, 2}, {1, 1}, {1, 1}},
         {{129, 131, 132, 136}, {123}, {134}}},
        // 4:2:2: two luma differences an MCU; the second row from above.
        {"422 p2", 4, 2, {{2, 1}, {1, 1}, {1, 1}}, 2, 0, 8,
         {1, 1, 0, 0, 1, 1, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12}, {{4, 2}, {2, 2}, {2, 2}},
         {{129, 130, 131, 132, 134, 136, 140, 142}, {128, 128, 135, 139}, {128, 128, 136, 140}}},
    };
    for (const PictureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = lossless_stream(c.w, c.h, c.comps, c.predictor, c.diffs, c.pt, c.precision);
        const Result r = decode(jpeg, c.sizes);
        ASSERT_GT(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.planes, c.expect);
    }
}

// ---- restart intervals ----

// A 16 x 16 RGB picture with a restart every 4 MCUs (four per row): each
// interval starts from 128 and, with predictor 1, keeps its first pixel.
TEST_F(Lossless, RestartIntervalsCountMcus) {
    std::vector<int> diffs;
    std::vector<uint8_t> expect;
    for (int px = 0; px < 256; ++px) {
        const int k = px / 4;
        for (int i = 0; i < 3; ++i) diffs.push_back(px % 4 ? 0 : (k % 50) - 25 + i);
    }
    for (int px = 0; px < 256; ++px)
        for (int i = 2; i >= 0; --i) expect.push_back(uint8_t(128 + ((px / 4) % 50) - 25 + i));
    const Result r = decode(lossless_stream(16, 16, {{1, 1}, {1, 1}, {1, 1}}, 1, diffs, 0, 8, 4, 12), {{48, 16}});
    ASSERT_GT(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.planes[0], expect);
}

// A 4:2:0 picture with a restart every row of MCUs: the countdown of the
// Huffman decoder advances once per MCU of six differences.
TEST_F(Lossless, RestartIntervalsOfSampledComponents) {
    std::vector<int> diffs;
    for (int m = 0; m < 4 * 2; ++m)
        for (int b = 0; b < 6; ++b) diffs.push_back(b == 0 || b >= 4 ? m + b : 0);
    const Result r = decode(lossless_stream(8, 4, {{2, 2}, {1, 1}, {1, 1}}, 1, diffs, 0, 8, 4, 24),
                            {{8, 4}, {4, 2}, {4, 2}});
    ASSERT_GT(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // Every interval's first line starts from 128 and predicts from the
    // left; the luma line below it starts from above.
    const std::vector<uint8_t> luma = {128, 128, 129, 129, 131, 131, 134, 134, 128, 128, 128, 128, 128, 128, 128, 128,
                                       132, 132, 137, 137, 143, 143, 150, 150, 132, 132, 132, 132, 132, 132, 132, 132};
    EXPECT_EQ(r.planes[0], luma);
    EXPECT_EQ(r.planes[1], (std::vector<uint8_t>{132, 137, 143, 150, 136, 145, 155, 166}));
}

TEST(HuffLosslessRestart, CountdownAdvancesOncePerMcu) {
    JPEG_DEC_OPEN_PARAM prm{64, 64};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
    ASSERT_NE(h, nullptr);
    MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(h);
    qeltest::load_table(s->dc_huff_tbl_ptrs[0], kLosslessDc);
    s->lossless = 1;
    s->comps_in_scan = 1;
    s->dc_tbl_no[0] = 0;
    s->blocks_in_MCU = 3;
    for (int b = 0; b < 3; ++b) s->MCU_membership[b] = 0;
    s->restart_interval = 2;
    const std::vector<uint8_t> data(64, 0);
    ASSERT_EQ(qel_jpegdec_start_pass_huff_decoder(s), 0);
    s->next_input_byte = data.data();
    s->bytes_in_buffer = int32_t(data.size());
    for (int i = 0; i < 6; ++i) ASSERT_EQ(qel_jpegdec_decode_mcu_lossless(s, i % 3), 1);
    EXPECT_EQ(s->restarts_to_go, 0);
    JPEG_Dec_Close(h);
}

// Four 1x1 components reach the packed scan only by a direct call (the
// frame header refuses them): 4-byte pixels, component i in byte 3 - i,
// in rows that must hold them.
TEST(LosslessFourComponents, PixelsOfFourBytes) {
    JPEG_DEC_OPEN_PARAM prm{64, 64};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
    ASSERT_NE(h, nullptr);
    MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(h);
    qeltest::load_table(s->dc_huff_tbl_ptrs[0], kLosslessDc);
    const qeltest::Coder coder = qeltest::make_coder(kLosslessDc);
    BitWriter bw;
    for (int d : {1, 2, 3, 4, 10, 20, 30, 40}) qeltest::encode_difference(bw, coder, d);
    bw.pad_ones();
    bw.marker(0xD9);
    s->lossless = 1;
    s->bits = 8;
    s->width = 2;
    s->height = 1;
    s->nb_components = s->comps_in_scan = 4;
    s->h_max = s->v_max = 1;
    s->mb_width = 2;
    s->mb_height = 1;
    s->scan_comps_done = 0;
    for (int i = 0; i < 4; ++i) {
        s->comp_index[i] = i;
        s->dc_tbl_no[i] = 0;
        s->h_count[i] = s->v_count[i] = 1;
    }
    qel_jpegdec_choose_entropy(s);
    ASSERT_NE(s->entropy, nullptr);
    std::vector<uint8_t> plane(8, 0xEE);
    s->out_buf[0] = plane.data();
    s->buffersize[0] = int32_t(plane.size());
    for (int32_t stride : {6, 8}) {
        s->linesize[0] = stride;
        qel_init_get_bits(&s->gb, bw.out.data(), int64_t(bw.out.size()) * 8);
        testing::internal::CaptureStdout();
        const int r = qel_jpegdec_lossless_decode_rgb_scan(s, 4, 1, 0);
        const std::string text = testing::internal::GetCapturedStdout();
        if (stride == 6) {
            EXPECT_EQ(r, JPEG_DEC_ERR_LOSSLESS) << text;
            EXPECT_EQ(plane, std::vector<uint8_t>(8, 0xEE));
        } else {
            EXPECT_EQ(r, 0) << text;
            EXPECT_EQ(plane, (std::vector<uint8_t>{132, 131, 130, 129, 172, 161, 150, 139}));
        }
    }
    JPEG_Dec_Close(h);
}

// The lossless run of the Huffman decoder returns the differences as coded,
// in runs of any length, across stuffed bytes, over 1, 3 and 6 differences
// an MCU, up to the last MCU before the end of the data.
TEST(HuffLosslessRun, DecodesEveryDifference) {
    std::mt19937 rng(9);
    const qeltest::Coder coder = qeltest::make_coder(kLosslessDc);
    for (int nb : {1, 3, 6}) {
        BitWriter bw;
        std::vector<int> diffs;
        for (int i = 0; i < 6000 * nb; ++i) {
            const int n = int(rng() % 17);
            int v = n == 16 ? 32768 : n ? std::uniform_int_distribution<int>(1 << (n - 1), (1 << n) - 1)(rng) : 0;
            if (n < 16 && (rng() & 1)) v = -v;
            qeltest::encode_difference(bw, coder, v);
            diffs.push_back(v);
        }
        bw.pad_ones();
        bw.marker(0xD9);
        JPEG_DEC_OPEN_PARAM prm{64, 64};
        JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
        ASSERT_NE(h, nullptr);
        MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(h);
        qeltest::load_table(s->dc_huff_tbl_ptrs[0], kLosslessDc);
        s->lossless = 1;
        s->comps_in_scan = 1;
        s->blocks_in_MCU = nb;
        ASSERT_EQ(qel_jpegdec_start_pass_huff_decoder(s), 0);
        s->next_input_byte = bw.out.data();
        s->bytes_in_buffer = int32_t(bw.out.size());
        std::vector<int16_t> got(diffs.size());
        int done = 0;
        while (done < 6000) {
            int failed = 0;
            const int want = std::min(6000 - done, int(1 + rng() % 700));
            const int n = qel_jpegdec_decode_lossless_mcus(s, want, got.data() + done * nb, &failed);
            ASSERT_EQ(failed, 0);
            ASSERT_GT(n, 0);
            done += n;
        }
        EXPECT_EQ(s->insufficient_data, 0);
        for (size_t i = 0; i < diffs.size(); ++i) ASSERT_EQ(got[i], int16_t(diffs[i])) << nb << " at " << i;
        JPEG_Dec_Close(h);
    }
}

// ---- scaled output ----

TEST_F(Lossless, ScaledOutputKeepsTheResidues) {
    // Row y, column x holds 16 y + x + 1: with predictor 1, +1 from the
    // left, +16 from above in the first column.
    std::vector<int> gray;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) gray.push_back(x ? 1 : (y ? 16 : -127));
    const std::vector<uint8_t> jpeg = lossless_stream(16, 16, {{1, 1}}, 1, gray);
    std::vector<int> rgb;
    for (int x = 0; x < 16; ++x)
        for (int i = 0; i < 3; ++i) rgb.push_back(x ? 1 : -127 + i);
    const std::vector<uint8_t> packed = lossless_stream(16, 1, {{1, 1}, {1, 1}, {1, 1}}, 1, rgb);
    // down_sample 3: component planes keep 0, 2, 5 of every 8, packed 0, 3, 6.
    Result r = decode(jpeg, {{6, 6}}, 3);
    ASSERT_GT(r.status, 0) << r.output;
    std::vector<uint8_t> expect;
    for (int y : {0, 2, 5, 8, 10, 13})
        for (int x : {0, 2, 5, 8, 10, 13}) expect.push_back(uint8_t(16 * y + x + 1));
    EXPECT_EQ(r.planes[0], expect);
    r = decode(packed, {{18, 1}}, 3);
    ASSERT_GT(r.status, 0) << r.output;
    expect.clear();
    for (int x : {0, 3, 6, 8, 11, 14})
        for (int i = 2; i >= 0; --i) expect.push_back(uint8_t(x + 1 + i));
    EXPECT_EQ(r.planes[0], expect);
    // down_sample 16 doubles every sample and row.
    r = decode(jpeg, {{32, 32}}, 16);
    ASSERT_GT(r.status, 0) << r.output;
    EXPECT_EQ(r.planes[0][0], 1);
    EXPECT_EQ(r.planes[0][1], 1);
    EXPECT_EQ(r.planes[0][2], 2);
    EXPECT_EQ(r.planes[0][32 * 3 + 5], 16 * 1 + 2 + 1);
    // down_sample 6 is refused by both writers.
    for (const auto *stream : {&jpeg, &packed}) {
        r = decode(*stream, {}, 6);
        EXPECT_EQ(r.status, JPEG_DEC_ERR_UNSUPPORTED);
        const std::string word = stream == &jpeg ? "lossless-yuv model" : "lossless-rgb or jpeg-ls model";
        EXPECT_NE(r.output.find(word + " is not support downsample = 6.\n"), std::string::npos) << r.output;
    }
}

// ---- buffers, truncation, damaged data ----

// A 16 x 17 4:2:0 picture into planes of exactly the picture's size, tight
// rows: chroma plane 8 x 8, its ninth row of samples is not stored.
TEST_F(Lossless, TightPlanesOfSampledComponentsAreNeverOverrun) {
    std::mt19937 rng(5);
    std::vector<int> diffs(8 * 9 * 6);
    for (int &d : diffs) d = int(rng() % 7) - 3;
    const std::vector<uint8_t> jpeg = lossless_stream(16, 17, {{2, 2}, {1, 1}, {1, 1}}, 4, diffs);
    const Result roomy = decode(jpeg, {{16, 17}, {8, 8}, {8, 8}});
    ASSERT_GT(roomy.status, 0) << roomy.output;
    const Result tight = decode(jpeg, {{16, 17}, {8, 8}, {8, 8}}, 8, {16, 8, 8}, {16 * 17, 8 * 8, 8 * 8});
    ASSERT_GT(tight.status, 0) << tight.output;
    EXPECT_EQ(tight.planes, roomy.planes);
}

TEST_F(Lossless, ScanOfMoreComponentsThanTheFrameIsRefused) {
    // Four scan components in a three-component frame.
    std::vector<uint8_t> jpeg = lossless_stream(2, 2, {{1, 1}, {1, 1}, {1, 1}}, 1, std::vector<int>(12, 0));
    StreamBuilder b;
    b.soi().dht(0, 0, kLosslessDc).sof(0xC3, 2, 2, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 0, 0}}, 1, 0, 0, 0).data({0, 0}).eoi();
    const Result r = decode(b.out, {});
    EXPECT_EQ(r.status, JPEG_DEC_ERR_SOS_LENGTH);
    EXPECT_NE(r.output.find("decode_sos: invalid component count (4)"), std::string::npos) << r.output;
}

TEST_F(Lossless, DataEndingEarlyWarnsAndSucceeds) {
    for (const std::vector<Comp> &comps : {std::vector<Comp>{{1, 1}, {1, 1}, {1, 1}}, std::vector<Comp>{{1, 1}}}) {
        std::vector<int> diffs(comps.size() * 20 * 20, 3);
        std::vector<uint8_t> jpeg = lossless_stream(20, 20, comps, 1, diffs);
        jpeg.resize(jpeg.size() / 2); // no EOI either
        const Result r = decode(jpeg, {});
        EXPECT_GT(r.status, 0) << r.output;
        const std::string what = comps.size() == 3 ? "ljpeg decode rgb" : "ljpeg decode yuv";
        EXPECT_NE(r.output.find("VAZUVURO JPEGDEC warning:\n" + what + ": picture data is not enough to decode all MB!\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST_F(Lossless, MissingRestartMarkers) {
    const std::vector<int> diffs(3 * 8 * 4, 1);
    // A restart every 4 MCUs but no marker in the data: the first restart
    // step finds the EOI, which stays pending, so the data has ended: the
    // rest of the row from zero differences, and the shortfall. Without an
    // EOI no marker is found at all.
    std::vector<uint8_t> jpeg = lossless_stream(8, 4, {{1, 1}, {1, 1}, {1, 1}}, 1, diffs, 0, 8, 4, 0);
    Result r = decode(jpeg, {{24, 4}});
    ASSERT_GT(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ljpeg decode rgb: picture data is not enough to decode all MB!\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(std::vector<uint8_t>(r.planes[0].begin(), r.planes[0].begin() + 12),
              (std::vector<uint8_t>{129, 129, 129, 130, 130, 130, 131, 131, 131, 132, 132, 132}));
    EXPECT_EQ(std::vector<uint8_t>(r.planes[0].begin() + 12, r.planes[0].begin() + 24),
              std::vector<uint8_t>(12, 128)); // the second interval: from 128
    jpeg.resize(jpeg.size() - 2);
    r = decode(jpeg, {});
    EXPECT_EQ(r.status, JPEG_DEC_ERR_MCU);
    EXPECT_NE(r.output.find("decode error at mb_y=0 mb_x=4\n"), std::string::npos) << r.output;
}

TEST_F(Lossless, CategorySixteenAndTablesAboveIt) {
    // 32768 leaves 8-bit samples as they are.
    Result r = decode(lossless_stream(2, 1, {{1, 1}}, 1, {5, 32768}), {{2, 1}});
    ASSERT_GT(r.status, 0) << r.output;
    EXPECT_EQ(r.planes[0], (std::vector<uint8_t>{133, 133}));
    // A DC table with a symbol 17 is refused.
    qeltest::TableSpec bad = kLosslessDc;
    bad.symbols[16] = 17;
    StreamBuilder b;
    b.soi().dht(0, 0, bad).sof(0xC3, 2, 1, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 1, 0, 0, 0).data({0, 0}).eoi();
    r = decode(b.out, {});
    EXPECT_EQ(r.status, JPEG_DEC_ERR_NO_TABLE);
    EXPECT_NE(r.output.find("JERR_BAD_HUFF_TABLE,sym error.\n"), std::string::npos) << r.output;
}

// Every prefix and random corruptions of small pictures of each scan decode
// or fail without reading or writing outside a buffer (run under the
// sanitizers).
TEST_F(Lossless, DamagedStreamsStayInBounds) {
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> streams;
    std::vector<int> d3(3 * 7 * 5), d1(9 * 5 * 6);
    for (int &d : d3) d = int(rng() % 41) - 20;
    for (int &d : d1) d = int(rng() % 41) - 20;
    streams.push_back(lossless_stream(7, 5, {{1, 1}, {1, 1}, {1, 1}}, 5, d3, 1, 8, 3, 9));
    streams.push_back(lossless_stream(17, 9, {{2, 2}, {1, 1}, {1, 1}}, 6, d1, 0, 8, 9, 54));
    streams.push_back(qeltest::read_file(qeltest::data_path("tool/rgb_p6_7x9.jpg")));
    ASSERT_FALSE(streams.back().empty());
    for (const std::vector<uint8_t> &jpeg : streams) {
        for (size_t n = 1; n < jpeg.size(); ++n) {
            const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + n);
            decode(cut, {}, 8, {}, {17 * 9 * 3, 9 * 5, 9 * 5});
            decode(cut, {}, 3);
        }
        for (int t = 0; t < 300; ++t) {
            std::vector<uint8_t> bad = jpeg;
            for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = uint8_t(t % 5 ? rng() : 0xFF);
            decode(bad, {}, 8, {}, {17 * 9 * 3, 9 * 5, 9 * 5});
        }
    }
    const std::vector<uint8_t> ff(200, 0xFF);
    std::vector<uint8_t> jpeg = streams[0];
    const size_t data_at = jpeg.size() - 2 - 20;
    jpeg.resize(data_at);
    jpeg.insert(jpeg.end(), ff.begin(), ff.end());
    // Data of 0xFF fill bytes up to the end: zero bits, the shortfall.
    const Result r = decode(jpeg, {});
    EXPECT_GT(r.status, 0);
    EXPECT_NE(r.output.find("ljpeg decode rgb: picture data is not enough to decode all MB!\n"), std::string::npos)
        << r.output;
}

// ---- file output ----

TEST_F(Lossless, FileOutputHoldsThePlanesOneAfterAnother) {
    std::mt19937 rng(3);
    for (const std::vector<Comp> &comps : {std::vector<Comp>{{1, 1}, {1, 1}, {1, 1}},
                                           std::vector<Comp>{{2, 2}, {1, 1}, {1, 1}}, std::vector<Comp>{{1, 1}}}) {
        int per = 0;
        for (const Comp &c : comps) per += c.h * c.v;
        const int hm = comps[0].h, vm = comps[0].v;
        std::vector<int> diffs(size_t(per) * ((13 + hm - 1) / hm) * ((11 + vm - 1) / vm));
        for (int &d : diffs) d = int(rng() % 21) - 10;
        const std::vector<uint8_t> jpeg = lossless_stream(13, 11, comps, 6, diffs);
        std::vector<std::pair<int, int>> sizes;
        if (comps.size() == 3 && hm == 1)
            sizes = {{39, 11}};
        else
            for (const Comp &c : comps) sizes.push_back({13 * c.h / hm, 11 * c.v / vm});
        const Result mem = decode(jpeg, sizes);
        ASSERT_GT(mem.status, 0) << mem.output;
        std::vector<uint8_t> want;
        for (const auto &p : mem.planes) want.insert(want.end(), p.begin(), p.end());

        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
        JPEG_DEC_OUTPUT_PARAM out{};
        out.out_file = f;
        out.down_sample = 8;
        testing::internal::CaptureStdout();
        const int st = JPEG_Dec_Decode(s, &in, &out);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_GT(st, 0) << text;
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        std::vector<uint8_t> got(size_t(std::ftell(f)));
        std::rewind(f);
        ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
        std::fclose(f);
        EXPECT_EQ(got, want) << comps.size() << " components";
    }
}

} // namespace
