// Progressive Huffman decoding: the four scan decoders on crafted scans
// (coefficients checked directly), and whole pictures against reference
// planes, against sequential twins holding the same coefficients in every
// transform mode, with the unguarded reader against the guarded one, and on
// truncated and damaged streams.
//
// The *.seq.jpg twins are lossless sequential transcodes (jpegtran) of the
// progressive streams; p420_* were made with cjpeg -progressive from
// synthetic pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "phuff.h"
#include "qel_core.h"
#include "stream_builder.h"
#include "test_util.h"
#include "alloc.h"
#include "tables.h"

using qeltest::data_path;
using qeltest::FrameFacts;
using qeltest::read_file;

namespace {

// ---- crafted scans ----

// Scan data is written from bit patterns with the stream builder's
// BitWriter: pattern() takes '0' and '1' (other characters are ignored) and
// stuffs, marker() pads with ones and writes FF m.
using qeltest::BitWriter;

// Codes of the crafted tables.
//   DC: size 0 '0', size 1 '10', size 2 '110'.
//   AC: 0x01 '00', EOB '01', 0x11 '100', ZRL '101', EOB14 '110', EOB1 '1110',
//       0x02 '11110', EOB2 '111110'.
const qeltest::TableSpec kDcTable = {{0, 1, 1, 1}, {0, 1, 2}};
const qeltest::TableSpec kAcTable = {{0, 0, 2, 3, 1, 1, 1}, {0x01, 0x00, 0x11, 0xF0, 0xE0, 0x10, 0x02, 0x20}};

// A handle with a frame of 1x1-sampled components, bw x bh blocks each, its
// coefficient buffers, the crafted tables and one scan at a time.
class ScanRig {
  public:
    ScanRig(int bw, int bh, int ncomp = 1, int mode = 1) : bw_(bw), bh_(bh) {
        JPEG_DEC_OPEN_PARAM prm{1920, 1080};
        s = JPEG_Dec_Open(&prm);
        s->width = 8 * bw;
        s->height = 8 * bh;
        s->nb_components = ncomp;
        s->h_max = s->v_max = 1;
        s->bits = 8;
        s->idctflag = mode;
        s->cpu_flags = CPU_ALL;
        if (mode == 7 || mode == 8 || mode == 9) qel_jpegdec_init_scan_order(s);
        for (int i = 0; i < 64; ++i) s->quant_matrixes[0][i] = 16;
        for (int c = 0; c < ncomp; ++c) {
            s->h_count[c] = s->v_count[c] = 1;
            s->quant_index[c] = 0;
            s->blocks_per_row[c] = bw;
            s->block_rows[c] = bh;
            s->whole_image[c] = static_cast<int16_t *>(qel_malloc_pages(uint64_t(bw) * bh * 128));
            s->coef_nonzero[c] = static_cast<uint16_t *>(qel_mallocz(uint64_t(bw) * bh * 2));
        }
        qeltest::load_table(s->dc_huff_tbl_ptrs[0], kDcTable);
        qeltest::load_table(s->ac_huff_tbl_ptrs[0], kAcTable);
    }
    ~ScanRig() {
        for (int c = 0; c < 4; ++c) {
            qel_freep_pages(&s->whole_image[c]);
            qel_freep(&s->coef_nonzero[c]);
        }
        JPEG_Dec_Close(s);
    }
    ScanRig(const ScanRig &) = delete;
    ScanRig &operator=(const ScanRig &) = delete;

    // Decodes one scan of `comps` over `data`, held in a heap block of
    // exactly its size.
    int scan(std::vector<int> comps, int Ss, int Se, int Ah, int Al, const std::vector<uint8_t> &data,
             int restart = 0) {
        s->comps_in_scan = int(comps.size());
        for (size_t i = 0; i < comps.size(); ++i) {
            s->comp_index[i] = comps[i];
            s->dc_tbl_no[i] = s->ac_tbl_no[i] = 0;
            s->nb_blocks[i] = s->h_scount[i] = s->v_scount[i] = 1;
        }
        s->Ss = Ss;
        s->Se = Se;
        s->Ah = Ah;
        s->Al = Al;
        s->mb_width = bw_;
        s->mb_height = bh_;
        s->restart_interval = restart;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
        std::memcpy(exact.get(), data.data(), data.size());
        s->next_input_byte = exact.get();
        s->bytes_in_buffer = int32_t(data.size());
        s->unread_marker = 0;
        s->end_of_data = 0;
        s->next_restart_num = 0;
        testing::internal::CaptureStdout();
        int r = qel_jpegdec_decode_mcu_progressive(s);
        log = testing::internal::GetCapturedStdout();
        return r;
    }
    // Coefficient of zigzag index k in block b of component c.
    int coef(int c, int b, int k) const {
        const bool scan_order = s->idctflag == 7 || s->idctflag == 8 || s->idctflag == 9;
        return s->whole_image[c][64 * b + (scan_order ? s->scan_order[k] : natural_order[k])];
    }
    // Indices of the nonzero coefficients of a block, with their values.
    std::vector<std::pair<int, int>> nonzero(int c, int b) const {
        std::vector<std::pair<int, int>> out;
        for (int k = 0; k < 64; ++k)
            if (coef(c, b, k)) out.push_back({k, coef(c, b, k)});
        return out;
    }

    MJpegDecodeContext *s;
    std::string log;

  private:
    int bw_, bh_;
};

using Coefs = std::vector<std::pair<int, int>>;

// Every crafted case once with the unguarded reader allowed (it runs where
// the data is long enough) and once with the guarded reader alone.
class PhuffScan : public ::testing::TestWithParam<bool> {
  protected:
    void prepare(ScanRig &rig) const { rig.s->prog_entropy.general_only = GetParam(); }
};

TEST_P(PhuffScan, AcFirstPlacesCoefficientsAfterRunsAndZeroRuns) {
    // Per block: +1 at index 1, a run of sixteen zeros, then after one more
    // zero -1 at index 19, end of block; Al = 2 scales them by 4.
    const int n = 1200;
    ScanRig rig(40, 30);
    prepare(rig);
    BitWriter d;
    for (int b = 0; b < n; ++b) d.pattern("00 1  101  100 0  01");
    d.marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 63, 0, 2, d.out), 0) << rig.log;
    for (int b = 0; b < n; ++b) ASSERT_EQ(rig.nonzero(0, b), (Coefs{{1, 4}, {19, -4}})) << "block " << b;
}

TEST_P(PhuffScan, AcFirstEndOfBandRunOfFourteenSkipsTheNext16383Blocks) {
    ScanRig rig(1640, 11);
    prepare(rig);
    BitWriter d;
    d.pattern("110 00000000000000");     // run of 2^14 blocks, this one included
    d.pattern("00 1  01");                 // block 16384: +1 at index 1
    d.pattern("110 11111111111111");     // the rest
    d.marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 63, 0, 0, d.out), 0) << rig.log;
    for (int b : {0, 1, 16383, 16385, 1640 * 11 - 1}) EXPECT_EQ(rig.nonzero(0, b), Coefs{}) << "block " << b;
    EXPECT_EQ(rig.nonzero(0, 16384), (Coefs{{1, 1}}));
}

TEST_P(PhuffScan, AcRefinementRefinesInZigzagOrderAndPlacesAfterTheRun) {
    // First pass (Al = 1): +2 at index 1, -2 at index 3. Refinement (Al = 0):
    // a new coefficient after one zero, sign +; the walk passes index 1
    // (correction bit), index 2 (the zero), index 3 (correction bit) and
    // stops on index 4. Even blocks correct index 1, odd ones index 3.
    const int n = 1200;
    ScanRig rig(40, 30);
    prepare(rig);
    BitWriter first, refine;
    for (int b = 0; b < n; ++b) {
        first.pattern("00 1  100 0  01");
        refine.pattern(b % 2 ? "100 1  0 1  01" : "100 1  1 0  01");
    }
    first.marker(0xD9);
    refine.marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 63, 0, 1, first.out), 0) << rig.log;
    ASSERT_EQ(rig.scan({0}, 1, 63, 1, 0, refine.out), 0) << rig.log;
    for (int b = 0; b < n; ++b)
        ASSERT_EQ(rig.nonzero(0, b), b % 2 ? (Coefs{{1, 2}, {3, -3}, {4, 1}}) : (Coefs{{1, 3}, {3, -2}, {4, 1}}))
            << "block " << b;
}

TEST_P(PhuffScan, AcRefinementEndOfBandRunRefinesEveryNonzeroCoefficient) {
    ScanRig rig(3, 1);
    prepare(rig);
    BitWriter first, refine;
    for (int b = 0; b < 3; ++b) first.pattern("00 1  100 0  01"); // +2 at 1, -2 at 3
    refine.pattern("1110 1");  // a run of three blocks
    refine.pattern("1 0  0 0  1 1");  // correction bits in block and zigzag order
    first.marker(0xD9);
    refine.marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 63, 0, 1, first.out), 0) << rig.log;
    ASSERT_EQ(rig.scan({0}, 1, 63, 1, 0, refine.out), 0) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{1, 3}, {3, -2}}));
    EXPECT_EQ(rig.nonzero(0, 1), (Coefs{{1, 2}, {3, -2}}));
    EXPECT_EQ(rig.nonzero(0, 2), (Coefs{{1, 3}, {3, -3}}));
}

TEST_P(PhuffScan, AcRefinementRunPastTheBandEndsTheBlockOnTheNextIndex) {
    // Band 1..5, first pass (Al = 1): -2 at index 2. Refinement (Al = 0):
    // +1 after no zero (index 1), -1 after one zero passing index 2 (its
    // correction bit 1) to index 4; then a run of one from index 5 passes
    // the band's end: the new +1 lands on index 6 and the block's codes end.
    // Block 1 is all end of band. A refinement of band 6..10 at the next bit
    // up (an end of band, then its correction bit) finds index 6 nonzero.
    ScanRig rig(2, 1);
    prepare(rig);
    BitWriter first, refine, again;
    first.pattern("100 0  01  01").marker(0xD9);
    refine.pattern("00 1  100 0 1  100 1  01").marker(0xD9);
    again.pattern("01 1").marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 5, 0, 1, first.out), 0) << rig.log;
    ASSERT_EQ(rig.nonzero(0, 0), (Coefs{{2, -2}}));
    ASSERT_EQ(rig.scan({0}, 1, 5, 1, 0, refine.out), 0) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{1, 1}, {2, -3}, {4, -1}, {6, 1}}));
    EXPECT_EQ(rig.nonzero(0, 1), Coefs{});
    ASSERT_EQ(rig.scan({0}, 6, 10, 2, 1, again.out), 0) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{1, 1}, {2, -3}, {4, -1}, {6, 3}}));
}

TEST_P(PhuffScan, DcFirstAndRefinementInQuantizedAndDequantizedModes) {
    // Differences +1, 0, -3, 0 with Al = 2, then refinement bits 1 0 1 1 at
    // Al = 1: mode 1 sets bit 1; mode 9 (DC held as 1024 + q0 * DC) adds
    // q0 << 1 = 32.
    struct Case {
        int mode;
        int dc[4];
    };
    for (const Case &c : {Case{1, {6, 4, -6, -6}}, Case{9, {1120, 1088, 928, 928}}}) {
        ScanRig rig(4, 1, 1, c.mode);
        prepare(rig);
        BitWriter first, refine;
        first.pattern("10 1  0  110 00  0").marker(0xD9);
        refine.pattern("1011").marker(0xD9);
        ASSERT_EQ(rig.scan({0}, 0, 0, 0, 2, first.out), 0) << rig.log;
        ASSERT_EQ(rig.scan({0}, 0, 0, 2, 1, refine.out), 0) << rig.log;
        for (int b = 0; b < 4; ++b) EXPECT_EQ(rig.coef(0, b, 0), c.dc[b]) << "mode " << c.mode << " block " << b;
    }
}

TEST_P(PhuffScan, RestartEndsAnEndOfBandRun) {
    // Interval of two blocks: a run of seven announced in block 0 ends at RST0.
    ScanRig rig(4, 1);
    prepare(rig);
    BitWriter d;
    d.pattern("111110 11").marker(0xD0).pattern("00 1  01  00 0  01").marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 1, 63, 0, 0, d.out, 2), 0) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 1), Coefs{});
    EXPECT_EQ(rig.nonzero(0, 2), (Coefs{{1, 1}}));
    EXPECT_EQ(rig.nonzero(0, 3), (Coefs{{1, -1}}));
}

TEST_P(PhuffScan, MissingRestartMarkerFailsTheScan) {
    ScanRig rig(4, 1);
    prepare(rig);
    BitWriter d;
    d.pattern("01 01 1111");
    std::vector<uint8_t> data = d.out;
    data.insert(data.end(), 12, 0x00); // data without any marker
    EXPECT_EQ(rig.scan({0}, 1, 63, 0, 0, data, 2), JPEG_DEC_ERR_MCU);
    EXPECT_NE(rig.log.find("AC decode error mb_y=0 mb_x=2\n"), std::string::npos) << rig.log;
}

TEST_P(PhuffScan, BandsBeyondTheBlockEndAtItsLastCoefficient) {
    // Ss 60, Se 90: +1 at index 61, then a zero run that ends on the guard
    // entries; a second run would index past the order table if the band
    // went on. Ss 70, Se 80 leaves the band {63}.
    ScanRig rig(2, 1);
    prepare(rig);
    BitWriter d;
    d.pattern("100 1  101  101  101").marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 60, 90, 0, 0, d.out), 0);
    EXPECT_NE(rig.log.find("JERR_BAD_PROGRESSIONC, Ss:60,  Se:90,  Ah:0,  Al:0.\n"), std::string::npos) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{61, 1}}));
    EXPECT_EQ(rig.nonzero(0, 1), Coefs{});

    BitWriter e;
    e.pattern("00 1  00 0").marker(0xD9);
    ASSERT_EQ(rig.scan({0}, 70, 80, 0, 0, e.out), 0);
    EXPECT_NE(rig.log.find("Ss:70,  Se:80"), std::string::npos) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{61, 1}, {63, 1}}));
    EXPECT_EQ(rig.nonzero(0, 1), (Coefs{{63, -1}}));
}

TEST_P(PhuffScan, InterleavedAcScanIsReportedAndFillsTheFirstComponentOnly) {
    ScanRig rig(2, 1, 2);
    prepare(rig);
    BitWriter d;
    d.pattern("00 1  01  00 0  01").marker(0xD9);
    ASSERT_EQ(rig.scan({0, 1}, 1, 63, 0, 0, d.out), 0);
    EXPECT_NE(rig.log.find("JERR_BAD_PROGRESSIONC, Ss:1,  Se:63,  Ah:0,  Al:0.\n"), std::string::npos) << rig.log;
    EXPECT_EQ(rig.nonzero(0, 0), (Coefs{{1, 1}}));
    EXPECT_EQ(rig.nonzero(0, 1), (Coefs{{1, -1}}));
    EXPECT_EQ(rig.nonzero(1, 0), Coefs{});
    EXPECT_EQ(rig.nonzero(1, 1), Coefs{});
}

TEST_P(PhuffScan, TruncatedDcRefinementReadsZeroBits) {
    ScanRig rig(16, 1);
    prepare(rig);
    ASSERT_EQ(rig.scan({0}, 0, 0, 1, 0, {0xAA}), 0) << rig.log;
    for (int b = 0; b < 16; ++b) EXPECT_EQ(rig.coef(0, b, 0), b < 8 && b % 2 == 0 ? 1 : 0) << "block " << b;
    EXPECT_EQ(rig.s->end_of_data, 1);
}

INSTANTIATE_TEST_SUITE_P(Readers, PhuffScan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "GuardedOnly" : "Unguarded"; });

// ---- whole pictures ----

struct Request : qeltest::PictureRequest {
    uint32_t cpu = CPU_ALL;
    bool guarded_only = false;
};

using Picture = qeltest::GuardedPicture;

// Whether two decodes agree over the planes' picture area.
::testing::AssertionResult same_planes(const Picture &a, const Picture &b) {
    for (int c = 0; c < a.nb; ++c)
        for (int y = 0; y < a.h[c]; ++y)
            for (int x = 0; x < a.w[c]; ++x) {
                int va = a.plane(c)[int64_t(y) * a.stride[c] + x], vb = b.plane(c)[int64_t(y) * b.stride[c] + x];
                if (va != vb)
                    return ::testing::AssertionFailure()
                           << "plane " << c << " differs at " << x << "," << y << ": " << va << " vs " << vb;
            }
    return ::testing::AssertionSuccess();
}

class Progressive : public qeltest::HandleTest {
  protected:
    Picture decode(const std::vector<uint8_t> &jpeg, const Request &rq) {
        qel_jpegdec_set_cpu_mask(s, rq.cpu);
        s->prog_entropy.general_only = rq.guarded_only;
        return qeltest::decode_guarded(s, facts(jpeg), jpeg, rq);
    }

    Picture decode_file(const std::string &name, const Request &rq) {
        std::vector<uint8_t> jpeg = read_file(data_path(name));
        EXPECT_FALSE(jpeg.empty()) << name;
        return decode(jpeg, rq);
    }
};

const uint32_t kCpuMasks[] = {0, CPU_MMX, CPU_MMX | CPU_SSE | CPU_SSE2, CPU_ALL};

// Mode 1 against the reference planes. Several pictures are not a whole
// number of MCUs wide (17 and 7 wide at 4:2:2 and 4:2:0, 100 wide at 4:2:2):
// their luma rows hold a padding block that the final pass must step over.
TEST_F(Progressive, ReferencePlanesInEveryProcessorForm) {
    struct Case {
        const char *stream, *ref;
        int scale;
        bool luma_only; // scaled references of subsampled chroma differ in size
    };
    const Case cases[] = {
        {"gray_17x17_prog", "gray_17x17_prog", 8, false},
        {"s422_17x17_sa", "s422_17x17_sa", 8, false},
        {"s420_7x9_prog", "s420_7x9_prog", 8, false},
        {"s422_100x75_bands", "s422_100x75_bands", 8, false},
        {"s422_100x75_bands", "s422_100x75_bands", 4, true},
        {"s444_100x75_prog", "s444_100x75_prog", 8, false},
        {"s444_100x75_prog", "s444_100x75_prog", 4, false},
        {"s444_100x75_prog", "s444_100x75_prog", 2, false},
        {"s444_100x75_prog", "s444_100x75_prog", 1, false},
        {"s444_100x75_prog_r3B", "s444_100x75_prog", 8, false},
        {"s420_333x217_prog", "s420_333x217_prog", 2, true},
        {"s420_333x217_prog", "s420_333x217_prog", 1, true},
        {"s420_333x217_prog_r2", "s420_333x217_prog", 2, true},
        {"s420_333x217_sa", "s420_333x217_sa", 2, true},
        {"s420_333x217_sa", "s420_333x217_sa", 1, true},
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(k.stream) + ".jpg"));
        std::vector<uint8_t> ref = read_file(data_path(std::string(k.ref) + ".s" + std::to_string(k.scale) + ".yuv"));
        ASSERT_FALSE(jpeg.empty() || ref.empty()) << k.stream;
        FrameFacts f = facts(jpeg);
        for (uint32_t cpu : kCpuMasks) {
            Request rq;
            rq.scale = k.scale;
            rq.cpu = cpu;
            Picture p = decode(jpeg, rq);
            const std::string what = std::string(k.stream) + " s" + std::to_string(k.scale) + " cpu " + std::to_string(cpu);
            ASSERT_GT(p.status, 0) << what << "\n" << p.log;
            EXPECT_EQ(p.log.find("no EOI"), std::string::npos) << what;
            size_t off = 0;
            for (int c = 0; c < f.nb; ++c) {
                // Reference planes are ceil(X * Hi / Hmax) wide, scaled by N/8.
                int rw = ((f.width * f.h[c] + f.hmax - 1) / f.hmax * k.scale + 7) / 8;
                int rh = ((f.height * f.v[c] + f.vmax - 1) / f.vmax * k.scale + 7) / 8;
                ASSERT_LE(off + size_t(rw) * rh, ref.size()) << what;
                if (c == 0 || !k.luma_only) {
                    ASSERT_GE(p.w[c], rw - 1);
                    ASSERT_GE(p.h[c], rh - 1);
                    for (int y = 0; y < std::min(rh, p.h[c]); ++y)
                        for (int x = 0; x < std::min(rw, p.w[c]); ++x)
                            ASSERT_EQ(p.plane(c)[int64_t(y) * p.stride[c] + x], ref[off + size_t(y) * rw + x])
                                << what << " plane " << c << " at " << x << "," << y;
                }
                off += size_t(rw) * rh;
            }
        }
    }
}

// Every transform mode, scale, stride mode and output type gives the samples
// of a sequential decode of the same coefficients. p420_128x17 is 4:2:0 and
// 17 rows high: its luma buffer needs two block rows per MCU row.
TEST_F(Progressive, SameSamplesAsTheSequentialTwinInEveryMode) {
    struct Twin {
        const char *prog, *seq;
    };
    const Twin twins[] = {
        {"gray_17x17_prog", "gray_17x17_prog"},     {"s422_17x17_sa", "s422_17x17_sa"},
        {"s420_7x9_prog", "s420_7x9_prog"},         {"s444_100x75_prog", "s444_100x75_prog"},
        {"s444_100x75_prog_r3B", "s444_100x75_prog"}, {"s422_100x75_bands", "s422_100x75_bands"},
        {"s420_333x217_prog_r2", "s420_333x217_prog"}, {"s420_333x217_sa", "s420_333x217_sa"},
        {"cmyk_100x75_prog", "cmyk_100x75_prog"},   {"p420_128x17", "p420_128x17"},
        {"p420_200x120", "p420_200x120"},
    };
    std::vector<Request> requests;
    for (int mode = 0; mode <= 14; ++mode) {
        Request rq;
        rq.mode = mode;
        requests.push_back(rq);
    }
    for (int scale : {1, 2, 3, 4, 5, 6, 7, 16})
        for (bool tight : {false, true}) {
            Request rq;
            rq.scale = scale;
            rq.tight = tight;
            requests.push_back(rq);
        }
    for (int mode : {0, 1, 7, 9, 13}) {
        Request rq;
        rq.mode = mode;
        rq.tight = true;
        requests.push_back(rq);
        rq.out_type = 1;
        requests.push_back(rq);
        rq.tight = false;
        requests.push_back(rq);
    }
    for (const Twin &t : twins) {
        std::vector<uint8_t> prog = read_file(data_path(std::string(t.prog) + ".jpg"));
        std::vector<uint8_t> seq = read_file(data_path(std::string(t.seq) + ".seq.jpg"));
        ASSERT_FALSE(prog.empty() || seq.empty()) << t.prog;
        for (const Request &rq : requests) {
            const std::string what = std::string(t.prog) + " mode " + std::to_string(rq.mode) + " scale " +
                                     std::to_string(rq.scale) + " type " + std::to_string(rq.out_type) +
                                     (rq.tight ? " tight" : " roomy");
            Picture a = decode(prog, rq), b = decode(seq, rq);
            ASSERT_GT(a.status, 0) << what << "\n" << a.log;
            ASSERT_GT(b.status, 0) << what << "\n" << b.log;
            ASSERT_TRUE(same_planes(a, b)) << what;
            for (int c = 0; c < a.nb; ++c) ASSERT_TRUE(a.guards_intact(c)) << what << " plane " << c;
        }
    }
}

// The final pass fills blocks without AC coefficients instead of
// transforming them, at the sizes where the two agree (a dequantized DC
// below 8192 in magnitude): every block must come out as the transform of
// its coefficients gives it, whichever side of the limit its DC lies and
// whether or not its neighbours are transformed.
TEST_F(Progressive, FinalPassPlacesDcOnlyBlocksAsTheirTransform) {
    using qeltest::Block;
    // 6 x 2 blocks of a gray picture, quantizer 16 everywhere.
    struct Coef {
        int k, v;
    };
    struct BlockSpec {
        int dc;
        std::vector<Coef> ac;
    };
    const BlockSpec block_cases[12] = {
        {10, {}},   {600, {}},  {-600, {}},           {5, {{1, 3}, {5, -2}}}, {0, {}},           {511, {}},
        {-511, {}}, {3, {{63, 1}}}, {512, {}}, {-512, {}}, {20, {{20, 7}}}, {7, {}},
    };
    qeltest::BlockPicture pic(48, 16, {{1, 1, 1, 0}});
    for (int b = 0; b < 12; ++b) {
        Block &blk = pic.block(0, b % 6, b / 6);
        blk.zz[0] = block_cases[b].dc;
        for (const Coef &c : block_cases[b].ac) blk.zz[c.k] = c.v;
    }
    const std::vector<qeltest::ScanComponent> comps = {{1, 0, 0}};
    qeltest::StreamBuilder sb;
    sb.soi().dqt(0, std::vector<int>(64, 16)).sof(0xC2, pic).standard_tables();
    sb.scan(pic, comps, 0, 0).scan(pic, comps, 1, 63).eoi();

    uint16_t q[64];
    for (uint16_t &v : q) v = 16;
    for (int n : {1, 2, 4, 8})
        for (uint32_t cpu : kCpuMasks) {
            Request rq;
            rq.scale = n;
            rq.cpu = cpu;
            Picture p = decode(sb.out, rq);
            const std::string what = "scale " + std::to_string(n) + " cpu " + std::to_string(cpu);
            ASSERT_GT(p.status, 0) << what << "\n" << p.log;
            ASSERT_EQ(p.w[0], 6 * n) << what;
            ASSERT_EQ(p.h[0], 2 * n) << what;
            // The transform the decode chose for the scale and processor
            // (vector forms leave DCs beyond the limit undefined).
            const qel_islow_kernel form = s->islow_form;
            ASSERT_NE(form, nullptr) << what;
            std::vector<uint8_t> want(size_t(6 * n) * 2 * n);
            for (int b = 0; b < 12; ++b) {
                int16_t coef[64] = {};
                for (int k = 0; k < 64; ++k) coef[natural_order[k]] = int16_t(pic.block(0, b % 6, b / 6).zz[k]);
                uint8_t *rows[8];
                for (int r = 0; r < n; ++r) rows[r] = want.data() + size_t(b / 6 * n + r) * size_t(6 * n);
                form(q, coef, rows, b % 6 * n);
            }
            for (int y = 0; y < 2 * n; ++y)
                for (int x = 0; x < 6 * n; ++x)
                    ASSERT_EQ(p.at(0, x, y), want[size_t(y) * size_t(6 * n) + size_t(x)])
                        << what << " block " << (y / n * 6 + x / n) << " at " << x % n << "," << y % n;
        }
}

// Offsets of the markers that end each scan's data.
std::vector<size_t> scan_ends(const std::vector<uint8_t> &jpeg) {
    std::vector<size_t> ends;
    size_t first_sos = jpeg.size() - qeltest::split_stream(jpeg).tail.size();
    bool in_scan = false;
    for (size_t i = first_sos; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0 || jpeg[i + 1] == 0xFF || (jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7))
            continue;
        if (in_scan) ends.push_back(i);
        in_scan = jpeg[i + 1] == 0xDA;
        if (in_scan) i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]) - 1;
    }
    return ends;
}

// A stream cut after any scan decodes what arrived, as if an EOI followed;
// cut after the first (DC) scan, every block is flat.
TEST_F(Progressive, StreamCutAfterAScanReconstructsWhatArrived) {
    for (const char *stem : {"s444_100x75_prog", "s420_333x217_sa", "gray_17x17_prog"}) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(stem) + ".jpg"));
        std::vector<size_t> ends = scan_ends(jpeg);
        ASSERT_GE(ends.size(), 6u) << stem;
        Request rq;
        Picture full = decode(jpeg, rq);
        ASSERT_GT(full.status, 0);
        for (size_t k = 0; k < ends.size(); ++k) {
            std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(ends[k]));
            std::vector<uint8_t> closed = cut;
            closed.push_back(0xFF);
            closed.push_back(0xD9);
            Picture a = decode(cut, rq), b = decode(closed, rq);
            const std::string what = std::string(stem) + " after scan " + std::to_string(k + 1);
            ASSERT_GE(a.status, 0) << what << "\n" << a.log;
            EXPECT_NE(a.log.find("progressive stream no EOI.\n"), std::string::npos) << what << "\n" << a.log;
            EXPECT_EQ(b.log.find("no EOI"), std::string::npos) << what << "\n" << b.log;
            ASSERT_TRUE(same_planes(a, b)) << what;
            if (k == 0) {
                EXPECT_FALSE(same_planes(a, full)) << what;
                for (int y = 0; y < a.h[0]; ++y)
                    for (int x = 0; x < a.w[0]; ++x)
                        ASSERT_EQ(a.plane(0)[y * a.stride[0] + x], a.plane(0)[(y & ~7) * a.stride[0] + (x & ~7)])
                            << what << " at " << x << "," << y;
            }
        }
    }
}

// Cuts anywhere after the first scan header: a non-negative result, the
// warning, and nothing written outside tight planes or read outside the data.
TEST_F(Progressive, TruncatedAnywhereDecodesWithTheWarning) {
    struct Case {
        const char *stem;
        size_t step;
    };
    for (const Case &k : {Case{"s444_100x75_prog", 1}, Case{"s422_17x17_sa", 1}, Case{"p420_128x17", 1},
                          Case{"s420_333x217_prog_r2", 5}, Case{"cmyk_100x75_prog", 3}}) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(k.stem) + ".jpg"));
        const size_t first_sos = jpeg.size() - qeltest::split_stream(jpeg).tail.size();
        Request rq;
        rq.tight = true;
        for (size_t n = first_sos + 2; n < jpeg.size() - 2; n += k.step) {
            std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(n));
            Picture p = decode(cut, rq);
            ASSERT_GE(p.status, 0) << k.stem << " cut at " << n << "\n" << p.log;
            ASSERT_NE(p.log.find("progressive stream no EOI.\n"), std::string::npos) << k.stem << " cut at " << n;
            for (int c = 0; c < p.nb; ++c) ASSERT_TRUE(p.guards_intact(c)) << k.stem << " cut at " << n;
        }
    }
}

// Damaged entropy data: the unguarded reader gives exactly what the guarded
// one gives, and nothing is written outside tight planes.
TEST_F(Progressive, UnguardedReaderAgreesWithTheGuardedOneOnIntactAndDamagedData) {
    std::mt19937 rng(2024);
    for (const char *stem : {"p420_200x120", "s420_333x217_prog", "s420_333x217_prog_r2", "cmyk_100x75_prog"}) {
        const std::vector<uint8_t> orig = read_file(data_path(std::string(stem) + ".jpg"));
        const size_t first_sos = orig.size() - qeltest::split_stream(orig).tail.size();
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> m = orig;
            if (round > 0) {
                for (int k = 1 + int(rng() % 6); k > 0; --k) {
                    size_t at = first_sos + 16 + rng() % (m.size() - first_sos - 16);
                    m[at] = round % 4 == 0 ? 0xFF : uint8_t(rng());
                }
                if (round % 5 == 0) m.resize(first_sos + 16 + rng() % (m.size() - first_sos - 16));
            }
            Request rq;
            rq.tight = true;
            Picture fast = decode(m, rq);
            rq.guarded_only = true;
            Picture guarded = decode(m, rq);
            const std::string what = std::string(stem) + " round " + std::to_string(round);
            ASSERT_EQ(fast.status, guarded.status) << what;
            ASSERT_EQ(fast.log, guarded.log) << what;
            ASSERT_TRUE(same_planes(fast, guarded)) << what;
            for (int c = 0; c < fast.nb; ++c) ASSERT_TRUE(fast.guards_intact(c)) << what;
            if (round == 0) {
                ASSERT_GT(fast.status, 0) << what << "\n" << fast.log;
            }
        }
    }
}

} // namespace
