// Table segments (DQT, DHT, DAC), storage orders and the small segments
// (DRI, APPn, APP14, COM).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "test_util.h"
#include "bitstream.h"
#include "tables.h"
#include "segments.h"

namespace {

// Feeds hand-built table and application segments to their parsers and inspects the handle
// afterwards. The fixture puts a length field before a payload and aims the handle's bit reader at
// the result, so a test loads a segment, calls one parser and checks status, stored values and
// printed text. Small builders produce quantizer and Huffman payloads whose values reveal their
// own position. Modes set in the handle before the call decide the storage order and the
// multiplier format, so those fields come first.
class Segments : public qeltest::HandleTest {
  protected:
    Segments() : HandleTest(64, 64) {}

    // Points the bit reader at a segment given without its marker; the
    // length field is computed unless `len` overrides it.
    void load(const std::vector<uint8_t> &payload, int len = -1, bool trailer = false) {
        data.clear();
        // The length counts its own two bytes. An override changes the field alone, not the data,
        // which is how tests announce more or less than is there.
        int l = len >= 0 ? len : int(payload.size()) + 2;
        data.push_back(uint8_t(l >> 8));
        data.push_back(uint8_t(l));
        data.insert(data.end(), payload.begin(), payload.end());
        if (trailer) data.insert(data.end(), {0xFF, 0xD9}); // the rest of a stream
        qel_init_get_bits(&s->gb, data.data(), int64_t(data.size()) * 8);
    }
    // Held by the fixture because the parser reads the bytes after load() has returned. The next
    // load() replaces them.
    std::vector<uint8_t> data;
};

// Entry k in zigzag order is base + k, so a stored value tells which index it came from. Precision
// 0 gives 65 bytes, any other 129 with big-endian values.
std::vector<uint8_t> dqt_table(int pq, int tq, int base) {
    std::vector<uint8_t> t = {uint8_t((pq << 4) | tq)};
    for (int k = 0; k < 64; ++k) {
        int v = base + k;
        if (pq) t.push_back(uint8_t(v >> 8));
        t.push_back(uint8_t(v));
    }
    return t;
}

TEST_F(Segments, DqtPlacesValuesByTheModesOrder) {
    s->idctflag = 1;
    load(dqt_table(0, 0, 1));
    ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
    EXPECT_EQ(s->quant_matrixes[0][8], 3); // zigzag index 2 -> natural position 8
    EXPECT_EQ(s->quant_matrixes[0][1], 2);

    s->idctflag = 7;
    // The order depends on idctflag, so it is rebuilt after the mode changes and before the table
    // is read.
    qel_jpegdec_init_scan_order(s);
    load(dqt_table(0, 1, 1));
    ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
    EXPECT_EQ(s->quant_matrixes[1][8], 3);
    EXPECT_EQ(s->quant_matrixes[1][4], 2); // zigzag index 1 -> even/odd column 4

    s->idctflag = 1;
    // 40000 is above 32767, so a signed 16-bit store would come back negative.
    load(dqt_table(1, 2, 40000));
    ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
    EXPECT_EQ(s->quant_matrixes[2][0], 40000); // unsigned 16-bit quantizers
}

TEST_F(Segments, DqtLengthsAndRefusals) {
    s->idctflag = 1;
    std::vector<uint8_t> four;
    for (int t = 0; t < 4; ++t) {
        auto one = dqt_table(0, t, 10 * t + 1);
        four.insert(four.end(), one.begin(), one.end());
    }
    load(four);
    // Two length bytes and four tables of 65 bytes make 262.
    ASSERT_EQ(data.size(), 262u);
    ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(s->quant_matrixes[t][0], 10 * t + 1);

    // Wiped so that a zero afterwards proves the short table was not stored. Such a table is
    // passed over with status 0, not reported as an error.
    std::fill(&s->quant_matrixes[0][0], &s->quant_matrixes[0][0] + 256, 0);
    auto short_table = dqt_table(0, 0, 9);
    short_table.pop_back();
    load(short_table); // length 66: one byte short
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
    EXPECT_EQ(s->quant_matrixes[0][0], 0);

    std::vector<uint8_t> third_bad = dqt_table(0, 0, 5);
    auto t1 = dqt_table(0, 1, 6), t2 = dqt_table(0, 4, 7);
    third_bad.insert(third_bad.end(), t1.begin(), t1.end());
    third_bad.insert(third_bad.end(), t2.begin(), t2.end());
    load(third_bad);
    std::string out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), -103); });
    EXPECT_NE(out.find("dqt: unsupported the number of dqt more than 4\n"), std::string::npos);
    // Tables are stored as they are read: the two good ones remain in place although the third
    // makes the segment fail.
    EXPECT_EQ(s->quant_matrixes[0][0], 5);
    EXPECT_EQ(s->quant_matrixes[1][0], 6);

    load(dqt_table(2, 5, 1));
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), -103); // table number before precision
    load(dqt_table(2, 1, 1));
    out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), -104); });
    EXPECT_NE(out.find("dqt: unsupported dqt precision,only support 0 or 1.\n"), std::string::npos);
}

TEST_F(Segments, MultiplierTablesPerMode) {
    auto table = dqt_table(0, 0, 2);
    // The same dct_table memory holds 16-bit integers in mode 2, 32-bit integers in mode 12 and
    // floats in modes 3 and 13.
    for (int mode : {2, 12, 3, 13}) {
        s->idctflag = mode;
        load(table);
        ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dqt(s), 0);
        const uint16_t *q = s->quant_matrixes[0];
        // Natural positions, with row i >> 3 and column i & 7: the corner, a first-row entry, one
        // off both edges and the last.
        for (int i : {0, 1, 9, 63}) {
            double sr = aan_factors[i >> 3], sc = aan_factors[i & 7];
            if (mode == 2) {
                // Scales carry 14 fraction bits and the shift drops 12 with rounding, so two
                // remain. At position 0 the quantizer is 2 and the scale 16384: (32768 + 2048) >>
                // 12 = 8.
                EXPECT_EQ(reinterpret_cast<int16_t *>(s->dct_table[0])[i], (q[i] * aan_scales[i] + 2048) >> 12);
            } else if (mode == 12) {
                EXPECT_EQ(reinterpret_cast<int32_t *>(s->dct_table[0])[i], (q[i] * aan_scales[i] + 2048) >> 12);
            } else {
                // Computed in double and rounded to float once, since the comparison is exact.
                // Mode 13 folds the transform's division by 8 into the table.
                float expect = float(q[i] * sr * sc * (mode == 13 ? 0.125 : 1.0));
                EXPECT_EQ(reinterpret_cast<float *>(s->dct_table[0])[i], expect);
            }
        }
    }
    // Every scale factor is round(16384 s(r) s(c)).
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(aan_scales[i], int(std::lround(16384 * aan_factors[i >> 3] * aan_factors[i & 7]))) << i;
}

// Missing counts become 0, so there are sixteen count bytes whatever is passed. Symbols run
// upwards from first_symbol: {0, 2, 1, 3} gives six, and 1 + 16 + 6 = 23 bytes.
std::vector<uint8_t> dht_table(int tc, int th, const std::vector<int> &counts, int first_symbol = 0) {
    std::vector<uint8_t> t = {uint8_t((tc << 4) | th)};
    int n = 0;
    for (int l = 0; l < 16; ++l) {
        int c = l < int(counts.size()) ? counts[l] : 0;
        t.push_back(uint8_t(c));
        n += c;
    }
    for (int i = 0; i < n; ++i) t.push_back(uint8_t(first_symbol + i));
    return t;
}

TEST_F(Segments, DhtStoresTablesAndRefusesMalformedOnes) {
    auto dc = dht_table(0, 0, {0, 1, 5, 1, 1, 1, 1, 1, 1}), ac = dht_table(1, 0, {0, 2, 1, 3}, 0x10);
    std::vector<uint8_t> both = dc;
    both.insert(both.end(), ac.begin(), ac.end());
    load(both);
    ASSERT_EQ(qel_jpegdec_dec_mjpeg_decode_dht(s), 0);
    // code_counts is indexed by code length, which starts at 1, so the third count lands at index
    // 3.
    EXPECT_EQ(s->dc_huff_tbl_ptrs[0]->code_counts[3], 5);
    EXPECT_EQ(s->dc_huff_tbl_ptrs[0]->symbols[11], 11);
    EXPECT_EQ(s->ac_huff_tbl_ptrs[0]->code_counts[2], 2);
    EXPECT_EQ(s->ac_huff_tbl_ptrs[0]->symbols[5], 0x15);

    struct Case {
        std::vector<uint8_t> payload;
        const char *text;
    } cases[] = {
        {dht_table(2, 0, {1}), "huffman table error:curr class_id num is 2,only support two classes,ac or dc!\n"},
        {dht_table(0, 4, {1}), "huffman table information error\n"},
        {std::vector<uint8_t>(10, 0), "huffman table error: curr data len is 10,need at least 17 byte.\n"},
    };
    for (auto &c : cases) {
        load(c.payload);
        // A class above 1, a table number above 3 and a payload too short for the header all share
        // status -113; the printed text tells them apart.
        std::string out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dht(s), -113); });
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    // A count total of 257.
    std::vector<uint8_t> big = {0x01};
    // 15 * 16 + 17 = 257, one more than the 256 values a symbol byte can have. All 257 symbols are
    // supplied below, so missing data cannot be the reason for the refusal.
    for (int l = 0; l < 16; ++l) big.push_back(l < 15 ? 16 : 17);
    big.resize(big.size() + 257, 0);
    load(big);
    std::string out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dht(s), -113); });
    EXPECT_NE(out.find("huffman table information error\n"), std::string::npos);
    // A complete table followed by ten stray bytes.
    std::vector<uint8_t> trailing = dht_table(0, 1, {1});
    // The first table takes 18 bytes, after which the parser sees ten more and tries to read
    // another table from them.
    trailing.resize(trailing.size() + 10, 0);
    load(trailing);
    out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dht(s), -113); });
    EXPECT_NE(out.find("curr data len is 10,"), std::string::npos) << out;
    EXPECT_EQ(s->dc_huff_tbl_ptrs[1]->code_counts[1], 1); // the complete table was stored
    // Fewer symbols than the counts announce.
    auto cut = dht_table(0, 2, {2, 2});
    // The counts announce four symbols and three remain.
    cut.pop_back();
    load(cut);
    EXPECT_EQ(qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dht(s), -113); }).empty(), false);
}

TEST_F(Segments, DacConditioning) {
    qel_jpegdec_reset_arith_conditioning(s);
    // Pairs of a selector and a value. The selector's high nibble picks DC or AC and its low
    // nibble the table. A DC value holds L in the low nibble and U in the high one, so 0x32 sets L
    // to 2 and U to 3 for table 2.
    load({0x00, 0x10, 0x10, 0x05, 0x02, 0x32});
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dac(s), 0);
    EXPECT_EQ(s->arith_dc_L[0], 0);
    EXPECT_EQ(s->arith_dc_U[0], 1);
    EXPECT_EQ(s->arith_ac_K[0], 5);
    EXPECT_EQ(s->arith_dc_L[2], 2);
    EXPECT_EQ(s->arith_dc_U[2], 3);
    EXPECT_EQ(s->arith_ac_K[7], 5); // untouched entries keep the defaults
    load({0x01, 0x0F});
    // L of 15 exceeds U of 0, which is refused, yet both values have already been stored.
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dac(s), -1);
    EXPECT_EQ(s->arith_dc_L[1], 15);
    EXPECT_EQ(s->arith_dc_U[1], 0);
    load({0x20, 0x01});
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dac(s), -1);
    // An earlier stream's values are reset at the next stream.
    qel_jpegdec_reset_arith_conditioning(s);
    EXPECT_EQ(s->arith_dc_U[2], 1);
}

TEST_F(Segments, StorageOrders) {
    struct Case {
        int mode, variant;
        uint32_t cpu;
        int k, expect;
    } cases[] = {
        {7, 0, 0, 1, 4}, {7, 0, 0, 2, 8}, {8, 0, CPU_ALL, 1, 1}, {9, 0, 0, 1, 1},
        {9, 0, CPU_SSE2, 1, 8}, {9, 0, CPU_MMX, 2, 16}, {9, 1, CPU_ALL, 1, 1}, {9, 2, CPU_MMX, 1, 8},
    };
    // Rebuilds the order for each combination and looks up where zigzag index k is kept. In mode 9
    // variant and CPU flags both matter: index 1 goes to 1 with no flags but to 8 with CPU_SSE2.
    for (auto &c : cases) {
        s->idctflag = c.mode;
        s->idct_variant = uint32_t(c.variant);
        s->cpu_flags = c.cpu;
        qel_jpegdec_init_scan_order(s);
        EXPECT_EQ(s->scan_order[c.k], c.expect) << c.mode << "/" << c.variant << "/" << c.cpu;
        // The 16 entries beyond the block repeat position 63, so an index that a long zero run
        // pushes past the end still lands inside the 64 coefficients.
        for (int k = 64; k < 80; ++k) EXPECT_EQ(s->scan_order[k], 63);
    }
    EXPECT_EQ(natural_order[70], 63);
}

TEST_F(Segments, RestartInterval) {
    load({0x00, 0x0A});
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dri(s), 0);
    EXPECT_EQ(s->restart_interval, 10);
    // Reset so that the refusal of the wrong length, 5 where 4 is right, can be seen to leave the
    // interval untouched.
    s->restart_interval = 0;
    load({0x00, 0x0A, 0x00}, 5);
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_dri(s), -1);
    EXPECT_EQ(s->restart_interval, 0);
}

TEST_F(Segments, ApplicationSegments) {
    load(std::vector<uint8_t>(20, 7));
    qel_jpegdec_dec_mjpeg_decode_app(s);
    // The whole segment is skipped: 20 payload bytes and the 2 of the length.
    EXPECT_EQ(s->gb.index, 22 * 8);

    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
    for (int i = 0; i < 992; ++i) exif.push_back(uint8_t(i));
    std::vector<uint8_t> host(2000, 0xAA);
    JPEG_EXIF_BUF eb{host.data(), 2000, 0};
    JPEG_EXIF_REQ req{1, &eb};
    load(exif, -1, true);
    // 6 identifier bytes, 992 of content and 2 of length make 1000, followed by the 2 trailer
    // bytes.
    ASSERT_EQ(data.size(), 1002u);
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_app1(s, &req), 0);
    // The reported length leaves out the six-byte identifier, and the 0xAA after the copy shows
    // that nothing was written beyond it.
    EXPECT_EQ(eb.nExifLen, 992u);
    EXPECT_EQ(host[991], uint8_t(991));
    EXPECT_EQ(host[992], 0xAA);
    // The reader must stop at the trailer, ready for the next marker.
    EXPECT_EQ(s->gb.index, 1000 * 8);
    // 500 bytes cannot take 992. The call still succeeds, and the length changes from 9 to 0 to
    // tell the caller that nothing was delivered.
    JPEG_EXIF_BUF small{host.data(), 500, 9};
    req.pExifBuf = &small;
    load(exif, -1, true);
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_app1(s, &req), 0);
    EXPECT_EQ(small.nExifLen, 0u);

    load({1, 2}, 4);
    std::string out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_app1(s, &req), -127); });
    EXPECT_NE(out.find("app1 length:4 < 6.\n "), std::string::npos) << out;
    load(exif, 5000); // longer than the data
    out = qeltest::stdout_of([&] { EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_app1(s, &req), -127); });
    EXPECT_NE(out.find("app1 length:5000.\n "), std::string::npos) << out;

    s->adobe_marker = 0;
    s->adobe_transform = -1;
    // The transform is the last of twelve payload bytes. The second payload below has eleven and
    // is rejected, leaving the marker flag at 0.
    load({'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_app14(s), 0);
    EXPECT_EQ(s->adobe_marker, 1);
    EXPECT_EQ(s->adobe_transform, 2);
    s->adobe_marker = 0;
    load({'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 2});
    out = qeltest::stdout_of([&] { qel_jpegdec_dec_mjpeg_decode_app14(s); });
    EXPECT_NE(out.find("Start of APP14 does not match Adobe, or too short.\n"), std::string::npos);
    EXPECT_EQ(s->adobe_marker, 0);
}

TEST_F(Segments, Comments) {
    auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // The colour space text may end in a newline, but a trailing space makes it a different
    // comment.
    struct Case {
        std::string text;
        int itu, avid;
    } cases[] = {{"CS=ITU601", 1, 0}, {"CS=ITU601\n", 1, 0}, {"CS=ITU601 ", 0, 0}, {"AVID", 0, 1},
                 {"Intel(R) JPEG Library", 0, 0}, {"", 0, 0}};
    for (auto &c : cases) {
        s->cs_itu601 = s->buggy_avid = 0;
        // Starts as the ordinary 4:2:0 type, so the comment alone must be able to switch an
        // already chosen type to 0.
        s->jpeg_type = 1;
        load(text(c.text));
        EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_com(s), 0);
        EXPECT_EQ(s->cs_itu601, c.itu) << c.text;
        EXPECT_EQ(s->buggy_avid, c.avid) << c.text;
        EXPECT_EQ(s->jpeg_type, c.itu ? 0 : 1) << c.text;
    }
    // A comment longer than the data is passed over.
    s->cs_itu601 = 0;
    // The field claims 100 bytes where 11 exist. The result is still 0, and the text must not take
    // effect.
    load(text("CS=ITU601"), 100);
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_com(s), 0);
    EXPECT_EQ(s->cs_itu601, 0);
    // A long comment grows the comment buffer.
    load(std::vector<uint8_t>(3000, 'x'));
    EXPECT_EQ(qel_jpegdec_dec_mjpeg_decode_com(s), 0);
    // The buffer must be at least one byte larger than the 3000 bytes of text.
    EXPECT_GE(s->cbuf_comment_size, 3001);
}

} // namespace
