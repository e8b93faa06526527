// Sequential Huffman decoder: table derivation, the bit buffer, the general
// and fast MCU paths, restarts and truncated data. Streams are made by the
// test stream builder from coefficient blocks and the example tables of T.81
// Annex K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "huffman.h"
#include "alloc.h"
#include "stream_builder.h"
#include "tables.h"

namespace {

using qeltest::BitWriter;
using qeltest::Block;
using qeltest::Coder;
using qeltest::encode_block;
using qeltest::kChromaAc;
using qeltest::kChromaDc;
using qeltest::kLumaAc;
using qeltest::kLumaDc;
using qeltest::make_coder;
using qeltest::put_value;
using qeltest::TableSpec;

// ---- tables ----

// Tables for 15-bit magnitudes (12-bit sample precision and beyond): DC sizes
// 0..15, and every AC run/size with sizes up to 15, codes up to 16 bits long.
TableSpec extended_dc() {
    TableSpec t = {{0, 0, 0, 4, 4, 0, 4, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, {}};
    for (int i = 0; i < 16; ++i) t.symbols.push_back(uint8_t((i * 7) & 15));
    return t;
}
TableSpec extended_ac() {
    TableSpec t = {{0, 0, 0, 0, 4, 0, 8, 0, 20, 0, 60, 0, 100, 0, 0, 0, 50}, {0x00, 0xF0}};
    for (int r = 0; r < 16; ++r)
        for (int sz = 1; sz <= 15; ++sz) t.symbols.push_back(uint8_t(r << 4 | sz));
    std::mt19937 rng(7);
    std::shuffle(t.symbols.begin() + 1, t.symbols.end(), rng);
    return t;
}

// ---- blocks ----

// Random blocks of assorted densities, magnitudes up to max_size bits.
Block random_block(std::mt19937 &rng, int max_dc, int max_size) {
    auto value = [&](int cap) {
        int n = std::uniform_int_distribution<int>(1, rng() % 4 ? 3 : cap)(rng);
        int v = std::uniform_int_distribution<int>(1 << (n - 1), (1 << n) - 1)(rng);
        return rng() & 1 ? v : -v;
    };
    Block b;
    b.zz[0] = std::uniform_int_distribution<int>(-max_dc, max_dc)(rng);
    switch (rng() % 5) {
    case 0: break; // DC only
    case 1:
        for (int i = rng() % 6; i >= 0; --i) b.zz[1 + rng() % 20] = value(max_size);
        break;
    case 2:
        for (int k = 1; k < 64; ++k)
            if (rng() % 10 < 4) b.zz[k] = value(max_size);
        break;
    case 3:
        for (int k = 1; k < 64; ++k)
            if (rng() % 10 < 9) b.zz[k] = value(max_size);
        break;
    default: // long zero runs and a last coefficient
        b.zz[17 + rng() % 30] = value(max_size);
        b.zz[63] = value(max_size);
        break;
    }
    return b;
}

// ---- decoder handle for the tests ----

class Decoder {
public:
    Decoder() {
        s = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
        for (int t = 0; t < 4; ++t) {
            s->dc_derived_tbls[t] = static_cast<d_derived_tbl *>(qel_mallocz(sizeof(d_derived_tbl)));
            s->ac_derived_tbls[t] = static_cast<d_derived_ac_tbl *>(qel_mallocz(sizeof(d_derived_ac_tbl)));
            s->dc_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable)));
            s->ac_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable)));
        }
        s->bits = 8;
        s->idctflag = 1;
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 64; ++i) s->quant_matrixes[t][i] = 1;
        layout({1}, {0}, {0});
    }
    ~Decoder() {
        for (int t = 0; t < 4; ++t) {
            qel_free(s->dc_derived_tbls[t]);
            qel_free(s->ac_derived_tbls[t]);
            qel_free(s->dc_huff_tbl_ptrs[t]);
            qel_free(s->ac_huff_tbl_ptrs[t]);
        }
        qel_free(s);
        std::free(data_);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    void table(bool dc, int no, const TableSpec &t) {
        qeltest::load_table(dc ? s->dc_huff_tbl_ptrs[no] : s->ac_huff_tbl_ptrs[no], t);
    }

    // Scan components i = 0.. with blocks[i] blocks each, frame component i.
    void layout(std::vector<int> blocks, std::vector<int> dc_tbl, std::vector<int> ac_tbl) {
        s->comps_in_scan = int(blocks.size());
        s->nb_components = int(blocks.size());
        s->blocks_in_MCU = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            s->comp_index[i] = int(i);
            s->quant_index[i] = int(i);
            s->dc_tbl_no[i] = dc_tbl[i];
            s->ac_tbl_no[i] = ac_tbl[i];
            for (int j = 0; j < blocks[i]; ++j) s->MCU_membership[s->blocks_in_MCU++] = int(i);
        }
    }

    // Scan data in a heap block of exactly size + padding bytes, the padding zero.
    void feed(const std::vector<uint8_t> &bytes, size_t padding = 64) {
        std::free(data_);
        size_ = bytes.size();
        data_ = static_cast<uint8_t *>(std::calloc(size_ + padding ? size_ + padding : 1, 1));
        if (size_) std::memcpy(data_, bytes.data(), size_);
        s->next_input_byte = data_;
        s->bytes_in_buffer = int32_t(size_);
        s->unread_marker = 0;
        s->end_of_data = 0;
        s->next_restart_num = 0;
        // Data bytes before each raw offset: stuffed pairs count once, markers not.
        prefix_.assign(size_ + padding + 1, -1);
        prefix_[0] = 0;
        size_t j = 0;
        while (j < size_ + padding) {
            if (data_[j] == 0xFF && j + 1 < size_ + padding) {
                prefix_[j + 2] = prefix_[j] + (data_[j + 1] == 0 ? 1 : 0);
                j += 2;
            } else {
                prefix_[j + 1] = prefix_[j] + 1;
                j += 1;
            }
        }
    }

    // A 4:2:0 scan with DC tables 0, 1 and AC tables 0, 1, luma using tables
    // 0, in transform mode `mode`, random quantizers 1..qmax.
    void scan420(const TableSpec &dc0, const TableSpec &dc1, const TableSpec &ac0, const TableSpec &ac1, int mode,
                 int down_sample, std::mt19937 &rng, int qmax) {
        table(true, 0, dc0);
        table(true, 1, dc1);
        table(false, 0, ac0);
        table(false, 1, ac1);
        layout({4, 1, 1}, {0, 1, 1}, {0, 1, 1});
        s->idctflag = mode;
        s->down_sample = down_sample;
        qel_jpegdec_init_scan_order(s);
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < 64; ++i) s->quant_matrixes[t][i] = uint16_t(1 + rng() % uint32_t(qmax));
    }

    int start() { return qel_jpegdec_start_pass_huff_decoder(s); }

    // Entropy-coded bits consumed so far (-1 inside a stuffed pair). A source
    // outside the data is the substitute end-of-image: all data was read.
    int64_t position() const {
        const uint8_t *p = s->next_input_byte;
        bool inside = p >= data_ && p <= data_ + prefix_.size() - 1;
        int64_t bytes = prefix_[inside ? size_t(p - data_) : size_];
        return bytes < 0 ? -1 : bytes * 8 - s->bits_left;
    }

    // The pending marker, or the next one in the remaining data.
    int effective_marker() const {
        if (s->unread_marker) return s->unread_marker;
        const uint8_t *p = s->next_input_byte;
        if (p < data_ || p > data_ + size_) return 0;
        for (; p + 1 < data_ + size_; ++p)
            if (p[0] == 0xFF && p[1] != 0 && p[1] != 0xFF) return p[1];
        return 0;
    }

    void clear_blocks() { std::memset(s->blocks, 0, sizeof(s->blocks)); }

    MJpegDecodeContext *s;

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    std::vector<int64_t> prefix_;
};

struct McuResult {
    std::vector<int16_t> coef; // blocks_in_MCU x 64
    int64_t position;
    bool operator==(const McuResult &o) const { return coef == o.coef && position == o.position; }
};

// Stepwise: the choosing decoder, each MCU checked against the general path
// run from the same handle state (same coefficients, position and flags).
// Runs: the same for qel_jpegdec_decode_mcus over chunks of 1 to 9 MCUs;
// RunsVsChooser checks them against the choosing decoder instead (the fast
// path and the general path decode invalid codes differently).
enum class Path { General, Chooser, Mixed, Stepwise, Runs, RunsVsChooser };

std::vector<McuResult> decode_runs(Decoder &d, int nmcu, uint32_t seed, bool vs_general);

std::vector<McuResult> decode_all(Decoder &d, int nmcu, Path path, uint32_t seed = 1) {
    if (path == Path::Runs || path == Path::RunsVsChooser) return decode_runs(d, nmcu, seed, path == Path::Runs);
    std::mt19937 rng(seed);
    std::vector<McuResult> out;
    std::vector<uint8_t> before(sizeof(MJpegDecodeContext)), after(sizeof(MJpegDecodeContext));
    auto result = [&] {
        const int16_t *c = &d.s->blocks[0][0];
        return McuResult{std::vector<int16_t>(c, c + 64 * d.s->blocks_in_MCU), d.position()};
    };
    for (int m = 0; m < nmcu; ++m) {
        d.clear_blocks();
        if (path == Path::Stepwise) std::memcpy(before.data(), d.s, before.size());
        bool general = path == Path::General || (path == Path::Mixed && (rng() & 1));
        int rc = general ? qel_jpegdec_decode_mcu_general(d.s) : qel_jpegdec_decode_mcu(d.s);
        EXPECT_EQ(rc, 1) << "MCU " << m;
        out.push_back(result());
        if (path == Path::Stepwise) {
            const int flags[3] = {d.s->unread_marker, d.s->insufficient_data, d.s->end_of_data};
            std::memcpy(after.data(), d.s, after.size());
            std::memcpy(static_cast<void *>(d.s), before.data(), before.size());
            EXPECT_EQ(qel_jpegdec_decode_mcu_general(d.s), 1);
            EXPECT_TRUE(result() == out.back()) << "MCU " << m;
            EXPECT_EQ(d.s->unread_marker, flags[0]) << "MCU " << m;
            EXPECT_EQ(d.s->insufficient_data, flags[1]) << "MCU " << m;
            EXPECT_EQ(d.s->end_of_data, flags[2]) << "MCU " << m;
            std::memcpy(static_cast<void *>(d.s), after.data(), after.size());
        }
    }
    return out;
}

// Each chunk is checked against the general path (or the choosing decoder)
// run from the same handle state: the same coefficients (for a 1x1 output of
// mode 1 only the DC values), extents at or beyond each block's last nonzero
// coefficient, and at the end of the chunk the same position and flags.
// Whether a marker right after the chunk has been read already (pending) or
// not depends on when each path last filled its bit buffer: the marker met
// next is compared. Returns the results of the reference.
std::vector<McuResult> decode_runs(Decoder &d, int nmcu, uint32_t seed, bool vs_general) {
    std::mt19937 rng(seed);
    std::vector<McuResult> out;
    std::vector<uint8_t> before(sizeof(MJpegDecodeContext)), after(sizeof(MJpegDecodeContext));
    const int nb = d.s->blocks_in_MCU;
    const bool dc_only = d.s->idctflag == 1 && d.s->down_sample == 1;
    const uint8_t *order = (d.s->idctflag >= 7 && d.s->idctflag <= 9) ? d.s->scan_order : natural_order;
    alignas(32) int16_t chunk[9 * 10][64];
    uint8_t extent[9 * 10];
    for (int m = 0; m < nmcu;) {
        const int want = std::min(1 + int(rng() % 9), nmcu - m);
        std::memcpy(before.data(), d.s, before.size());
        int failed = -1;
        const int got = qel_jpegdec_decode_mcus(d.s, want, chunk, extent, &failed);
        EXPECT_EQ(failed, 0) << "MCU " << m;
        EXPECT_TRUE(got == want || (got > 0 && d.s->insufficient_data)) << "MCU " << m << ": " << got << " of " << want;
        if (got <= 0) break;
        const int64_t position = d.position();
        const int flags[3] = {d.effective_marker(), d.s->insufficient_data, d.s->end_of_data};
        std::memcpy(after.data(), d.s, after.size());
        std::memcpy(static_cast<void *>(d.s), before.data(), before.size());
        for (int i = 0; i < got; ++i, ++m) {
            d.clear_blocks();
            EXPECT_EQ(vs_general ? qel_jpegdec_decode_mcu_general(d.s) : qel_jpegdec_decode_mcu(d.s), 1);
            for (int b = 0; b < nb; ++b) {
                const int16_t *run = chunk[nb * i + b], *ref = d.s->blocks[b];
                bool same = run[0] == ref[0];
                if (!dc_only || !vs_general) {
                    same = same && std::memcmp(run, ref, 64 * sizeof(int16_t)) == 0;
                    for (int k = extent[nb * i + b] + 1; k < 64; ++k) same = same && ref[order[k]] == 0;
                }
                if (!same) {
                    ADD_FAILURE() << "MCU " << m << " block " << b << " differs or passes its extent "
                                  << int(extent[nb * i + b]);
                    return out;
                }
            }
            const int16_t *c = &d.s->blocks[0][0];
            out.push_back(McuResult{std::vector<int16_t>(c, c + 64 * nb), d.position()});
        }
        EXPECT_EQ(d.position(), position) << "MCU " << m;
        EXPECT_EQ(d.effective_marker(), flags[0]) << "MCU " << m;
        EXPECT_EQ(d.s->insufficient_data, flags[1]) << "MCU " << m;
        EXPECT_EQ(d.s->end_of_data, flags[2]) << "MCU " << m;
        std::memcpy(static_cast<void *>(d.s), after.data(), after.size());
    }
    return out;
}

// Coefficients that a block decodes to in transform mode `mode` (no saturation
// occurs for the values used with this).
std::vector<int16_t> expected_block(const Block &b, int mode, const MJpegDecodeContext *s, int tq) {
    std::vector<int16_t> out(64, 0);
    const int16_t *q = reinterpret_cast<const int16_t *>(s->quant_matrixes[tq]);
    const bool scan = mode == 7 || mode == 8 || mode == 9;
    const bool deq = scan || mode == 0;
    const int bias = mode == 0 ? 1024 : scan ? 4 << s->bits : 0;
    out[0] = int16_t(bias + (deq ? q[0] : 1) * b.zz[0]);
    for (int k = 1; k < 64; ++k) {
        int p = scan ? s->scan_order[k] : natural_order[k];
        if (b.zz[k]) out[p] = int16_t(b.zz[k] * (deq ? q[p] : 1));
    }
    return out;
}

std::string captured_error(const std::string &out, const char *func) {
    // "<func>,<line>: VAZUVURO JPEGDEC error ret:\n<message>"
    std::string head = std::string(func) + ",";
    if (out.compare(0, head.size(), head) != 0) return "no banner: " + out;
    size_t nl = out.find(": VAZUVURO JPEGDEC error ret:\n");
    if (nl == std::string::npos) return "no banner: " + out;
    return out.substr(nl + std::strlen(": VAZUVURO JPEGDEC error ret:\n"));
}

// ---- table derivation ----

TEST(HuffTable, DerivesStandardLuminanceDcTable) {
    Decoder d;
    d.table(true, 0, kLumaDc);
    d_derived_tbl *t = d.s->dc_derived_tbls[0];
    ASSERT_EQ(qel_jpegdec_jpeg_make_d_derived_tbl(d.s, 1, 0, t), 0);
    EXPECT_EQ(t->table, d.s->dc_huff_tbl_ptrs[0]);
    const int32_t maxcode[18] = {-1, -1, 0, 6, 14, 30, 62, 126, 254, 510, -1, -1, -1, -1, -1, -1, -1, 0xFFFFF};
    for (int l = 1; l <= 17; ++l) EXPECT_EQ(t->maxcode[l], maxcode[l]) << "length " << l;
    EXPECT_EQ(t->valoffset[2], 0);
    EXPECT_EQ(t->valoffset[3], 1 - 2);
    EXPECT_EQ(t->valoffset[9], 11 - 510);
    EXPECT_EQ(t->valoffset[17], 0);
    EXPECT_EQ(t->lookup[0x00], 0x200);
    EXPECT_EQ(t->lookup[0x3F], 0x200);
    EXPECT_EQ(t->lookup[0x40], 0x301);
    EXPECT_EQ(t->lookup[0xDF], 0x305);
    EXPECT_EQ(t->lookup[0xE0], 0x406);
    EXPECT_EQ(t->lookup[0xFE], 0x80A);
    EXPECT_EQ(t->lookup[0xFF], 0x900); // 111111110 is 9 bits long
}

struct BuildFailure {
    const char *name;
    int isDC;
    int tblno;
    TableSpec table;
    bool null_record, null_slot;
    const char *message; // nullptr: the build succeeds
};

class HuffTableBuild : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(HuffTableBuild, ReportsEveryFailure) {
    const BuildFailure &c = GetParam();
    Decoder d;
    int no = c.tblno & 3;
    d.table(c.isDC, no, c.table);
    HuffTable *saved = c.isDC ? d.s->dc_huff_tbl_ptrs[no] : d.s->ac_huff_tbl_ptrs[no];
    if (c.null_record) (c.isDC ? d.s->dc_huff_tbl_ptrs[no] : d.s->ac_huff_tbl_ptrs[no]) = nullptr;
    d_derived_tbl *slot = c.null_slot ? nullptr : d.s->dc_derived_tbls[0];

    ::testing::internal::CaptureStdout();
    int rc = qel_jpegdec_jpeg_make_d_derived_tbl(d.s, c.isDC, c.tblno, slot);
    std::string out = ::testing::internal::GetCapturedStdout();
    (c.isDC ? d.s->dc_huff_tbl_ptrs[no] : d.s->ac_huff_tbl_ptrs[no]) = saved;

    if (!c.message) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(rc, -114);
        EXPECT_EQ(captured_error(out, "qel_jpegdec_jpeg_make_d_derived_tbl"), c.message);
    }
}

const TableSpec kOneCode = {{0, 1}, {3}};
INSTANTIATE_TEST_SUITE_P(
    Cases, HuffTableBuild,
    ::testing::Values(
        BuildFailure{"TableNumber4", 1, 4, kOneCode, false, false, "JERR_NO_HUFF_TABLE,tblno:4\n"},
        BuildFailure{"NoRecord", 1, 1, kOneCode, true, false, "JERR_NO_HUFF_TABLE,htblMEMORY NULL.\n"},
        BuildFailure{"NoSlot", 0, 2, kOneCode, false, true, "JERR_NO_HUFF_TABLE,pdtbl MEMORY NULL.\n"},
        BuildFailure{"MoreThan256Codes", 0, 0, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100}, {}},
                     false, false, "JERR_BAD_HUFF_TABLE,huffsize index error.\n"},
        BuildFailure{"ThreeOneBitCodes", 0, 0, {{0, 3}, {1, 2, 3}}, false, false,
                     "JERR_BAD_HUFF_TABLE,code error.\n"},
        BuildFailure{"OverfullAtTwoBits", 1, 0, {{0, 1, 3}, {0, 1, 2, 3}}, false, false,
                     "JERR_BAD_HUFF_TABLE,code error.\n"},
        BuildFailure{"DcSymbol16", 1, 3, {{0, 1, 1}, {0, 16}}, false, false, "JERR_BAD_HUFF_TABLE,sym error.\n"},
        BuildFailure{"AcSymbol16IsFine", 0, 3, {{0, 1, 1}, {0, 16}}, false, false, nullptr},
        BuildFailure{"All256CodesOf16Bits", 0, 1, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, {}},
                     false, false, nullptr}),
    [](const ::testing::TestParamInfo<BuildFailure> &i) { return std::string(i.param.name); });

TEST(HuffStartPass, AssignsTablesByMembershipAndResetsState) {
    struct Case {
        int mode, bits;
        int32_t dc0;
    };
    for (Case c : {Case{1, 8, 0}, Case{0, 8, 1024}, Case{7, 8, 1024}, Case{9, 12, 16384}, Case{2, 12, 0}}) {
        Decoder d;
        d.table(true, 0, kLumaDc);
        d.table(true, 1, kChromaDc);
        d.table(false, 0, kLumaAc);
        d.table(false, 1, kChromaAc);
        d.layout({4, 1, 1}, {0, 1, 1}, {0, 1, 1});
        d.s->idctflag = c.mode;
        d.s->bits = c.bits;
        d.s->restart_interval = 7;
        d.s->bits_left = 13;
        d.s->insufficient_data = 1;
        for (int i = 0; i < 4; ++i) d.s->last_dc_val[i] = 555;
        ASSERT_EQ(d.start(), 0);
        for (int b = 0; b < 6; ++b) {
            int t = b < 4 ? 0 : 1;
            EXPECT_EQ(d.s->dc_cur_tbls[b], d.s->dc_derived_tbls[t]) << b;
            EXPECT_EQ(d.s->ac_cur_tbls[b], d.s->ac_derived_tbls[t]) << b;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(d.s->last_dc_val[i], c.dc0) << "mode " << c.mode;
        EXPECT_EQ(d.s->last_dc_val[3], 555); // not in the scan
        EXPECT_EQ(d.s->bits_left, 0);
        EXPECT_EQ(d.s->insufficient_data, 0);
        EXPECT_EQ(d.s->restarts_to_go, 7);
    }
}

TEST(HuffStartPass, StopsAtTheFirstBadTable) {
    Decoder d;
    d.table(true, 0, kLumaDc);
    d.table(false, 0, {{0, 3}, {1, 2, 3}});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(d.start(), -114);
    EXPECT_EQ(captured_error(::testing::internal::GetCapturedStdout(), "qel_jpegdec_jpeg_make_d_derived_tbl"),
              "JERR_BAD_HUFF_TABLE,code error.\n");

    // Lossless scans derive DC tables only.
    d.s->lossless = 1;
    EXPECT_EQ(d.start(), 0);
}

// ---- bit buffer ----

struct FillCase {
    std::vector<uint8_t> bytes;
    int nbits;
    uint32_t get_buffer;
    int bits_left, consumed, unread_marker, insufficient, end_of_data;
};

TEST(HuffBitBuffer, FillHandlesStuffingMarkersAndTheEnd) {
    const FillCase cases[] = {
        {{0x12, 0xFF, 0x00, 0x34, 0x56, 0x78}, 0, 0x12FF3456, 32, 5, 0, 0, 0},
        // Fill bytes before the stuffing zero, then the data runs out.
        {{0x12, 0xFF, 0xFF, 0x00, 0x34}, 0, 0x12FF34, 24, -1, 0xD9, 0, 1},
        // A marker with fewer bits than needed: zero bits appended.
        {{0x12, 0xFF, 0xD0, 0x34}, 9, 0x12u << 17, 25, 3, 0xD0, 1, 0},
        {{0x12, 0xFF, 0xD0, 0x34}, 8, 0x12, 8, 3, 0xD0, 0, 0},
        {{}, 1, 0, 25, -1, 0xD9, 1, 1},
        // The data ends on an 0xFF: the substitute end-of-image completes it.
        {{0xAB, 0xFF}, 0, 0xAB, 8, -1, 0xD9, 0, 1},
    };
    for (const FillCase &c : cases) {
        Decoder d;
        d.feed(c.bytes);
        const uint8_t *start = d.s->next_input_byte;
        qel_bitread_state st = {d.s->next_input_byte, d.s->bytes_in_buffer, 0, 0};
        EXPECT_EQ(qel_jpegdec_fill_bit_buffer(d.s, &st, 0, 0, c.nbits), 1);
        EXPECT_EQ(st.bits_left, c.bits_left);
        EXPECT_EQ(st.get_buffer & (st.bits_left == 32 ? ~0u : (1u << st.bits_left) - 1), c.get_buffer);
        if (c.consumed >= 0) EXPECT_EQ(st.next_input_byte - start, c.consumed);
        else EXPECT_EQ(st.bytes_in_buffer, 0);
        EXPECT_EQ(d.s->unread_marker, c.unread_marker);
        EXPECT_EQ(d.s->insufficient_data, c.insufficient);
        EXPECT_EQ(d.s->end_of_data, c.end_of_data);
    }
}

// ---- general path against fast path ----

struct RandomCase {
    const char *name;
    bool extended; // 15-bit magnitudes and codes up to 16 bits
    int mode;
    int down_sample; // 1: only the DC values are needed
};

class HuffRandom : public ::testing::TestWithParam<RandomCase> {};

// A 4:2:0 scan of random blocks followed by an end-of-image marker and more
// data: the fast path runs up to the marker. All paths, and any mixture of
// them, decode the same coefficients and reach the same bit positions; runs
// of MCUs too. For a 1x1 output only runs are compared, on the DC values.
TEST_P(HuffRandom, ChooserAndMixtureMatchTheGeneralPath) {
    const RandomCase &c = GetParam();
    const bool dc_only = c.down_sample == 1;
    const uint32_t seed = 20240611u + uint32_t(c.mode) * 7 + (c.extended ? 1 : 0);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    const TableSpec dc0 = c.extended ? extended_dc() : kLumaDc, dc1 = c.extended ? extended_dc() : kChromaDc;
    const TableSpec ac0 = c.extended ? extended_ac() : kLumaAc, ac1 = c.extended ? extended_ac() : kChromaAc;
    const Coder cdc[2] = {make_coder(dc0), make_coder(dc1)}, cac[2] = {make_coder(ac0), make_coder(ac1)};
    const int max_dc = c.extended ? 16383 : 1023, max_size = c.extended ? 15 : 10;
    const int nmcu = c.extended ? 700 : 1500;

    Decoder d;
    d.scan420(dc0, dc1, ac0, ac1, c.mode, c.down_sample, rng, c.extended ? 255 : 31);

    BitWriter bw;
    std::vector<std::vector<int16_t>> expected;
    int pred[3] = {0, 0, 0};
    for (int m = 0; m < nmcu; ++m) {
        std::vector<int16_t> mcu;
        for (int b = 0; b < 6; ++b) {
            int comp = d.s->MCU_membership[b];
            Block blk = random_block(rng, max_dc, max_size);
            encode_block(bw, cdc[comp ? 1 : 0], cac[comp ? 1 : 0], blk, &pred[comp]);
            std::vector<int16_t> e = expected_block(blk, c.mode, d.s, comp);
            mcu.insert(mcu.end(), e.begin(), e.end());
        }
        expected.push_back(mcu);
    }
    const int64_t end_bits = bw.bits();
    bw.marker(0xD9);
    for (int i = 0; i < 4096; ++i) bw.out.push_back(uint8_t(rng()));

    std::vector<McuResult> runs[4];
    int markers[4];
    const Path paths[4] = {Path::General, Path::Runs, Path::Stepwise, Path::Mixed};
    const int npaths = dc_only ? 2 : 4;
    for (int r = 0; r < npaths; ++r) {
        d.feed(bw.out);
        ASSERT_EQ(d.start(), 0);
        runs[r] = decode_all(d, nmcu, paths[r], seed);
        markers[r] = d.effective_marker();
        EXPECT_EQ(d.s->insufficient_data, 0);
        EXPECT_EQ(d.s->end_of_data, 0);
    }

    // Without saturation or wrap-around the general path reproduces the input.
    if (!c.extended) {
        for (int m = 0; m < nmcu; ++m) ASSERT_EQ(runs[0][m].coef, expected[m]) << "MCU " << m;
    }
    for (int r = 1; r < npaths; ++r) {
        ASSERT_EQ(runs[r].size(), runs[0].size());
        for (int m = 0; m < nmcu; ++m) ASSERT_TRUE(runs[r][m] == runs[0][m]) << "run " << r << " MCU " << m;
        EXPECT_EQ(markers[r], markers[0]);
    }
    EXPECT_EQ(markers[0], 0xD9);
    EXPECT_EQ(runs[0].back().position, end_bits);
}

INSTANTIATE_TEST_SUITE_P(Cases, HuffRandom,
                         ::testing::Values(RandomCase{"Quantized", false, 1, 8}, RandomCase{"Mode0", false, 0, 8},
                                           RandomCase{"Mode7", false, 7, 8}, RandomCase{"ExtQuantized", true, 1, 8},
                                           RandomCase{"ExtMode0", true, 0, 8}, RandomCase{"ExtMode9", true, 9, 8},
                                           RandomCase{"DcOnly", false, 1, 1}, RandomCase{"ExtDcOnly", true, 1, 1},
                                           RandomCase{"Quarter", false, 1, 2}),
                         [](const ::testing::TestParamInfo<RandomCase> &i) { return std::string(i.param.name); });

// Short scans whose end-of-image marker follows the data directly, with more
// data after it: wherever the general path would meet the marker within an
// MCU, the fast path leaves that MCU to it.
TEST(HuffFastPath, LeavesMcusNearAMarkerToTheGeneralPath) {
    const Coder dc = make_coder(kLumaDc), ac = make_coder(kLumaAc);
    std::mt19937 rng(77);
    for (int stream = 0; stream < 2000; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const int nmcu = 1 + int(rng() % 8);
        BitWriter bw;
        int pred = 0;
        for (int m = 0; m < nmcu; ++m) {
            Block b = random_block(rng, 1023, 10);
            // A last coefficient makes the general path fill for its extra bits
            // right at the end of the MCU.
            if (m + 1 == nmcu) b.zz[63] = 1 + int(rng() % 1023);
            encode_block(bw, dc, ac, b, &pred);
        }
        bw.marker(0xD9);
        for (int i = 0; i < 1024; ++i) bw.out.push_back(uint8_t(rng()));
        Decoder d;
        d.table(true, 0, kLumaDc);
        d.table(false, 0, kLumaAc);
        d.feed(bw.out);
        ASSERT_EQ(d.start(), 0);
        decode_all(d, nmcu, Path::Stepwise);
        EXPECT_EQ(d.effective_marker(), 0xD9);
    }
}

// ---- adversarial data for the unguarded path ----

struct LongCodeCase {
    const char *name;
    bool valid;  // valid 16-bit codes; otherwise the data is no code at all
    int nblocks; // blocks per MCU (one component)
    int nmcu;
    int marker_after; // invalid data only: an end-of-image after this many pairs
};

class HuffLongCodes : public ::testing::TestWithParam<LongCodeCase> {};

// Every coefficient is a 16-bit code and 15 extra bits, nearly all ones
// (valid: 1111111111111110 then 15 ones), or 17 bits of ones that are no
// code, read as the symbol at the masked index, and 15 ones. The data is
// mostly or wholly 0xFF 0x00 pairs: up to 512 bytes per block, the most a
// block can take. It ends exactly at the end of its heap block, so an
// over-read shows under AddressSanitizer.
TEST_P(HuffLongCodes, StayInsideTheData) {
    const LongCodeCase &c = GetParam();
    const int nmcu = c.nmcu;
    TableSpec dc, ac;
    std::vector<uint8_t> raw;
    int bits_per_block;
    if (c.valid) {
        // One code of each length: the 16-bit one is 1111111111111110.
        dc = {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        ac = {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
              {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x11, 0x12, 0x21, 0xF0, 0x0F}};
        const Coder cdc = make_coder(dc), cac = make_coder(ac);
        BitWriter bw;
        int pred = 0;
        for (int i = 0; i < nmcu * c.nblocks; ++i) {
            Block b;
            b.zz[0] = pred + 32767;
            for (int k = 1; k < 64; ++k) b.zz[k] = 32767;
            encode_block(bw, cdc, cac, b, &pred);
        }
        raw = bw.out; // ends on a byte boundary: 1984 bits a block
        bits_per_block = 64 * 31;
    } else {
        // One 15-bit and 255 16-bit codes: a run of ones is no code. The
        // masked index of 17 ones is 255, the last symbol.
        dc = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, std::vector<uint8_t>(256, 15)};
        ac = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, std::vector<uint8_t>(256, 0x0F)};
        bits_per_block = 64 * 32;
        const int pairs = c.marker_after ? c.marker_after : bits_per_block / 8 * c.nblocks * nmcu;
        for (int i = 0; i < pairs; ++i) {
            raw.push_back(0xFF);
            raw.push_back(0x00);
        }
        if (c.marker_after) {
            raw.push_back(0xFF);
            raw.push_back(0xD9);
            raw.resize(raw.size() + 1024 * c.nblocks, 0);
        }
    }

    Decoder d;
    d.table(true, 0, dc);
    d.table(false, 0, ac);
    d.layout({c.nblocks}, {0}, {0});

    auto check_full_block = [&](const int16_t *blk, int index) {
        EXPECT_EQ(blk[0], int16_t(uint32_t(index + 1) * 32767u)) << "block " << index;
        for (int k = 1; k < 64; ++k) ASSERT_EQ(blk[k], 32767) << "block " << index << " coefficient " << k;
    };

    // Runs of MCUs are checked as they go.
    d.feed(raw, 0);
    ASSERT_EQ(d.start(), 0);
    decode_all(d, nmcu, c.valid ? Path::Runs : Path::RunsVsChooser);
    d.feed(raw, 0);
    ASSERT_EQ(d.start(), 0);
    std::vector<McuResult> chooser = decode_all(d, nmcu, Path::Chooser);
    ASSERT_EQ(int(chooser.size()), nmcu);
    if (c.valid) {
        d.feed(raw, 0);
        ASSERT_EQ(d.start(), 0);
        std::vector<McuResult> general = decode_all(d, nmcu, Path::General);
        for (int m = 0; m < nmcu; ++m) {
            ASSERT_TRUE(chooser[m] == general[m]) << "MCU " << m;
            for (int b = 0; b < c.nblocks; ++b) check_full_block(&chooser[m].coef[64 * b], m * c.nblocks + b);
            EXPECT_EQ(chooser[m].position, int64_t(m + 1) * bits_per_block * c.nblocks);
        }
    } else {
        // All but the last MCU go the fast way, which reads the masked symbol.
        // A scan of one MCU has exactly 512 bytes a block: the fast path is
        // tried and would need bits past the data. Or it meets a marker. Either
        // way the general path decodes the MCU again, and no coefficient of the
        // attempt remains.
        for (int m = 0; m + 1 < nmcu; ++m) {
            for (int b = 0; b < c.nblocks; ++b) check_full_block(&chooser[m].coef[64 * b], m * c.nblocks + b);
            EXPECT_EQ(chooser[m].position, int64_t(m + 1) * bits_per_block * c.nblocks);
        }
        // The last one would need bits past the data: the general path takes
        // it, where an invalid code is symbol 0 (a zero difference, then an
        // end of block) and costs 17 bits.
        const McuResult &last = chooser.back();
        for (int b = 0; b < c.nblocks; ++b) {
            EXPECT_EQ(last.coef[64 * b], int16_t(uint32_t((nmcu - 1) * c.nblocks) * 32767u));
            for (int k = 1; k < 64; ++k) ASSERT_EQ(last.coef[64 * b + k], 0);
        }
        EXPECT_EQ(last.position, int64_t(nmcu - 1) * bits_per_block * c.nblocks + 34 * c.nblocks);
    }
    EXPECT_EQ(d.s->insufficient_data, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HuffLongCodes,
                         ::testing::Values(LongCodeCase{"Valid1", true, 1, 40, 0}, LongCodeCase{"Valid6", true, 6, 40, 0},
                                           LongCodeCase{"Invalid1", false, 1, 40, 0},
                                           LongCodeCase{"Invalid4", false, 4, 40, 0},
                                           LongCodeCase{"InvalidOneMcu", false, 1, 1, 0},
                                           LongCodeCase{"InvalidOneMcu6", false, 6, 1, 0},
                                           LongCodeCase{"InvalidThenMarker", false, 1, 1, 100},
                                           LongCodeCase{"InvalidThenMarker3", false, 3, 1, 300}),
                         [](const ::testing::TestParamInfo<LongCodeCase> &i) { return std::string(i.param.name); });

// A coefficient value of `size` extra bits (1..15), either sign.
int random_value(std::mt19937 &rng, int size) {
    const int mag = std::uniform_int_distribution<int>(1 << (size - 1), (1 << size) - 1)(rng);
    return rng() & 1 ? mag : -mag;
}

// Ends the stream of one-block MCUs written to bw (DC table kLumaDc, AC
// table ac), pads it with random bytes, and checks that the general path,
// MCU by MCU and in runs, gives back `blocks`.
void expect_every_path_decodes(BitWriter &bw, const TableSpec &ac, const std::vector<Block> &blocks,
                               std::mt19937 &rng) {
    bw.marker(0xD9);
    for (int i = 0; i < 2048; ++i) bw.out.push_back(uint8_t(rng()));
    const int nmcu = int(blocks.size());
    for (Path path : {Path::General, Path::Stepwise, Path::Runs}) {
        Decoder d;
        d.table(true, 0, kLumaDc);
        d.table(false, 0, ac);
        d.feed(bw.out, 0);
        ASSERT_EQ(d.start(), 0);
        std::vector<McuResult> out = decode_all(d, nmcu, path);
        for (int m = 0; m < nmcu; ++m)
            ASSERT_EQ(out[m].coef, expected_block(blocks[m], 1, d.s, 0)) << "path " << int(path) << ", MCU " << m;
    }
}

// n blocks of random DC values and AC coefficients, coded into bw: next(rng,
// &run, &size) draws the zeros before a coefficient and its size; a block
// ends where the run would pass index 63, or at one draw in end_odds.
template <class Next>
std::vector<Block> encode_random_blocks(BitWriter &bw, const Coder &cdc, const Coder &cac, int n,
                                        uint32_t end_odds, std::mt19937 &rng, Next next) {
    std::vector<Block> blocks;
    int pred = 0;
    for (int m = 0; m < n; ++m) {
        Block b;
        b.zz[0] = int(rng() % 2001) - 1000;
        for (int k = 1;;) {
            int run, size;
            next(rng, &run, &size);
            if (k + run > 63 || rng() % end_odds == 0) break;
            k += run;
            b.zz[k++] = random_value(rng, size);
        }
        encode_block(bw, cdc, cac, b, &pred);
        blocks.push_back(b);
    }
    return blocks;
}

// Short codes for large magnitudes: two coefficients of 1 and 6 bits share
// one lookup, one of 7 bits does not fit the 7-bit field of a pair entry, a
// run of sixteen zeros then a coefficient. Both paths give the input values.
TEST(HuffFastPath, ShortCodesForWideValues) {
    const uint8_t syms[] = {0x07, 0x06, 0x01, 0x00, 0x05, 0x02, 0xF0, 0x11, 0x16, 0x03, 0x04, 0x21};
    const TableSpec ac = {{0, 0, 3, 0, 3, 0, 3, 0, 3}, std::vector<uint8_t>(syms, syms + sizeof(syms))};
    const uint8_t coded[] = {0x07, 0x06, 0x01, 0x05, 0x02, 0x11, 0x16, 0x03, 0x04, 0x21};
    const Coder cdc = make_coder(kLumaDc), cac = make_coder(ac);
    std::mt19937 rng(5);
    BitWriter bw;
    const std::vector<Block> blocks =
        encode_random_blocks(bw, cdc, cac, 3000, 12, rng, [&](std::mt19937 &g, int *run, int *size) {
            for (;;) {
                const bool zrl = g() % 8 == 0;
                const uint8_t rs = coded[g() % sizeof(coded)];
                if (zrl && (rs >> 4)) continue; // after sixteen zeros only a run of 0 has a code
                *run = (zrl ? 16 : 0) + (rs >> 4);
                *size = rs & 15;
                return;
            }
        });
    expect_every_path_decodes(bw, ac, blocks, rng);
}

// A coefficient of `size` extra bits whose code is `code_len` bits long,
// among short codes: an end of block and 0x01 (2 bits), a run of sixteen
// zeros (3 bits), 0x02 (4 bits). The cases straddle where the fast path's
// lookahead of 10 bits stops holding one: the sign of the extra bits just
// inside it or not, up to 15 bits in all or more, after a short coefficient
// in the same lookup, and long codes; blocks made mostly of that
// coefficient put several in a row. Every path gives the input values.
struct WideCase {
    const char *name;
    int code_len, size;
};

class HuffWideCodes : public ::testing::TestWithParam<WideCase> {};

TEST_P(HuffWideCodes, EveryPathGivesTheInput) {
    const WideCase &c = GetParam();
    const uint8_t wide = uint8_t(0x20 | c.size); // a run of two zeros first
    TableSpec ac = {{}, {0x00, 0x01, 0xF0, 0x02, wide}};
    ac.counts[2] = 2;
    ac.counts[3] = 1;
    ac.counts[4] = 1;
    ac.counts[c.code_len] = 1;
    const Coder cdc = make_coder(kLumaDc), cac = make_coder(ac);
    std::mt19937 rng(uint32_t(c.code_len * 16 + c.size));
    BitWriter bw;
    const std::vector<Block> blocks =
        encode_random_blocks(bw, cdc, cac, 2000, 16, rng, [&](std::mt19937 &g, int *run, int *size) {
            const int pick = int(g() % 8);
            *size = pick < 5 ? c.size : pick < 7 ? 1 : 2;
            *run = (pick < 5 ? 2 : 0) + (g() % 10 == 0 ? 16 : 0);
        });
    expect_every_path_decodes(bw, ac, blocks, rng);
}

INSTANTIATE_TEST_SUITE_P(Cases, HuffWideCodes,
                         ::testing::Values(WideCase{"Code5Size5", 5, 5}, WideCase{"Code5Size10", 5, 10},
                                           WideCase{"Code5Size11", 5, 11}, WideCase{"Code5Size15", 5, 15},
                                           WideCase{"Code6Size6", 6, 6}, WideCase{"Code9Size1", 9, 1},
                                           WideCase{"Code9Size6", 9, 6}, WideCase{"Code9Size7", 9, 7},
                                           WideCase{"Code9Size15", 9, 15}, WideCase{"Code10Size1", 10, 1},
                                           WideCase{"Code10Size5", 10, 5}, WideCase{"Code11Size4", 11, 4},
                                           WideCase{"Code16Size15", 16, 15}),
                         [](const ::testing::TestParamInfo<WideCase> &i) { return std::string(i.param.name); });

// Blocks of ones up to index 45 or 46, then two symbols in one lookup of
// the fast path: runs of fifteen zeros that reach index 63 or (in invalid
// data) pass it, a coefficient at 63, an end of block. Every path ends the
// block where the general path does, with its extent.
TEST(HuffFastPath, EndsBlocksAtTheLastIndexInsideALookup) {
    TableSpec ac = {{}, {0x00, 0x01, 0xF1}};
    ac.counts[2] = 2;
    ac.counts[3] = 1;
    struct Case {
        int ones;
        uint8_t tail[2];
    };
    const Case cases[] = {{46, {0xF1, 0xF1}}, {45, {0xF1, 0xF1}}, {46, {0xF1, 0x01}}, {46, {0xF1, 0x00}}};
    const Coder cdc = make_coder(kLumaDc), cac = make_coder(ac);
    for (const Case &c : cases) {
        SCOPED_TRACE("ones " + std::to_string(c.ones) + " then " + std::to_string(c.tail[0]) + ", " +
                     std::to_string(c.tail[1]));
        BitWriter bw;
        const int nmcu = 40;
        for (int m = 0; m < nmcu; ++m) {
            int pred = 0;
            encode_dc(bw, cdc, 0, &pred);
            for (int i = 0; i < c.ones; ++i) {
                bw.put(cac.code[0x01], cac.len[0x01]);
                put_value(bw, 1, 1);
            }
            for (uint8_t rs : c.tail) {
                bw.put(cac.code[rs], cac.len[rs]);
                if (rs) put_value(bw, 1, 1);
            }
        }
        bw.marker(0xD9);
        for (int i = 0; i < 2048; ++i) bw.out.push_back(0);
        for (Path path : {Path::Stepwise, Path::Runs}) {
            Decoder d;
            d.table(true, 0, kLumaDc);
            d.table(false, 0, ac);
            d.feed(bw.out, 0);
            ASSERT_EQ(d.start(), 0);
            decode_all(d, nmcu, path);
        }
    }
}

// Random entropy-coded data decodes as arbitrary symbols: runs past the end
// of the block, sixteen-zero runs there, long codes, extents of any length.
// The only bit strings that start with no code are sixteen ones (the
// luminance AC table and a DC table of codes up to 16 bits), which the data
// never holds: the two paths decode those differently. Each MCU of the
// choosing decoder, and each run of MCUs, matches the general path from the
// same state, up to an end-of-image marker and the data after it; the data
// ends at the end of its heap block. One MCU of 4:2:0 in every transform
// kind, and a 1x1 output.
TEST(HuffFastPath, RandomDataMatchesTheGeneralPath) {
    TableSpec dc = {{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}};
    for (int i = 0; i < 17; ++i) dc.symbols.push_back(uint8_t(i % 12));
    struct Case {
        int mode, down_sample;
    };
    for (Case c : {Case{1, 8}, Case{0, 8}, Case{7, 8}, Case{1, 1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " down_sample " + std::to_string(c.down_sample));
        std::mt19937 rng(uint32_t(c.mode * 16 + c.down_sample));
        // Runs of ones are at most 15 long: a stuffed 0xFF is followed by a
        // byte below 0x80.
        std::vector<uint8_t> raw;
        while (raw.size() < 60000) {
            raw.push_back(uint8_t(rng()));
            if (raw.back() == 0xFF) {
                raw.push_back(0);
                raw.push_back(uint8_t(rng() & 0x7F));
            }
        }
        raw.push_back(0xFF);
        raw.push_back(0xD9);
        for (int i = 0; i < 700; ++i) raw.push_back(uint8_t(rng()));

        Decoder d;
        d.scan420(dc, dc, kLumaAc, kLumaAc, c.mode, c.down_sample, rng, 200);
        // Enough MCUs to reach the marker.
        const int nmcu = 3000;
        for (Path path : {Path::Runs, Path::Stepwise}) {
            if (path == Path::Stepwise && c.down_sample == 1) continue; // the chooser keeps only the DC
            d.feed(raw, 0);
            ASSERT_EQ(d.start(), 0);
            std::vector<McuResult> out = decode_all(d, nmcu, path);
            EXPECT_EQ(d.s->unread_marker, 0xD9);
            EXPECT_EQ(d.s->insufficient_data, 1);
        }
    }
}

// ---- transform modes ----

struct ModeCase {
    int mode, bits, q0;
    int dc[3];       // DC values of three blocks in quantized units
    int16_t out[3];  // element 0 of each decoded block
    int32_t last_dc; // predictor after the three blocks
    int ac_pos[2];   // where zigzag coefficients 1 (value 3) and 2 (value -1000) land
    int16_t ac[2];
};

TEST(HuffModes, PredictsAndDequantizesByMode) {
    const ModeCase cases[] = {
        {1, 8, 16, {5, 2, 12}, {5, 2, 12}, 12, {1, 8}, {3, -1000}},
        {3, 8, 16, {5, 2, 12}, {5, 2, 12}, 12, {1, 8}, {3, -1000}},
        {0, 8, 16, {5, 2, 12}, {1104, 1056, 1216}, 1216, {1, 8}, {6, 31072}},
        // Mode 0 does not saturate: the stored values wrap, the predictor does not.
        {0, 8, 100, {300, 400, 350}, {31024, -24512, -29512}, 36024, {1, 8}, {6, 31072}},
        // Modes 7, 8, 9 saturate the dequantized DC, which is also the new predictor.
        {7, 8, 100, {300, 400, 350}, {31024, 32767, 27767}, 27767, {4, 8}, {15, 31072}},
        {8, 8, 100, {-300, -400, -350}, {-28976, -32768, -27768}, -27768, {1, 8}, {6, 31072}},
        {9, 12, 100, {100, 100, 100}, {26384, 26384, 26384}, 26384, {1, 8}, {6, 31072}},
    };
    const Coder dc = make_coder(kLumaDc), ac = make_coder(kLumaAc);
    for (const ModeCase &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " q0 " + std::to_string(c.q0));
        Decoder d;
        d.table(true, 0, kLumaDc);
        d.table(false, 0, kLumaAc);
        d.s->idctflag = c.mode;
        d.s->bits = c.bits;
        qel_jpegdec_init_scan_order(d.s);
        // Quantizers by storage position: q[0] = q0, q[i] = i + 1, q[8] = 100.
        for (int i = 0; i < 64; ++i) d.s->quant_matrixes[0][i] = uint16_t(i + 1);
        d.s->quant_matrixes[0][0] = uint16_t(c.q0);
        d.s->quant_matrixes[0][8] = 100;

        BitWriter bw;
        int pred = 0;
        for (int i = 0; i < 3; ++i) {
            Block b;
            b.zz[0] = c.dc[i];
            if (i == 0) {
                b.zz[1] = 3;
                b.zz[2] = -1000;
            }
            encode_block(bw, dc, ac, b, &pred);
        }
        bw.marker(0xD9);
        d.feed(bw.out);
        ASSERT_EQ(d.start(), 0);
        for (int i = 0; i < 3; ++i) {
            d.clear_blocks();
            ASSERT_EQ(qel_jpegdec_decode_mcu(d.s), 1);
            EXPECT_EQ(d.s->blocks[0][0], c.out[i]) << "block " << i;
            if (i == 0) {
                EXPECT_EQ(d.s->blocks[0][c.ac_pos[0]], c.ac[0]);
                EXPECT_EQ(d.s->blocks[0][c.ac_pos[1]], c.ac[1]);
                int nonzero = 0;
                for (int k = 1; k < 64; ++k) nonzero += d.s->blocks[0][k] != 0;
                EXPECT_EQ(nonzero, 2);
            }
        }
        EXPECT_EQ(d.s->last_dc_val[0], c.last_dc);
    }
}

// A never-defined (all zero) table has no codes: every symbol is 0, which
// takes 17 bits, so each block is a DC difference of 0 and an end of block.
TEST(HuffModes, ZeroTableDecodesFlatBlocks) {
    for (size_t n : {size_t(100), size_t(4000)}) { // general path only / fast path too
        for (int mode : {1, 0}) {
            Decoder d;
            d.s->idctflag = mode;
            std::mt19937 rng(3);
            std::vector<uint8_t> raw(n);
            for (uint8_t &b : raw) b = uint8_t(rng() % 255); // no 0xFF
            d.feed(raw);
            ASSERT_EQ(d.start(), 0);
            std::vector<McuResult> out = decode_all(d, 20, Path::Chooser);
            for (int m = 0; m < 20; ++m) {
                EXPECT_EQ(out[m].coef[0], mode == 0 ? 1024 : 0);
                for (int k = 1; k < 64; ++k) ASSERT_EQ(out[m].coef[k], 0);
                EXPECT_EQ(out[m].position, 34 * (m + 1)) << "bytes " << n << " MCU " << m;
            }
        }
    }
}

// ---- restarts ----

// Blocks of one component, a restart marker after every `interval` MCUs;
// marker number `drop_marker` left out (its padding kept), number
// `wrong_marker` numbered one ahead.
struct RestartStream {
    std::vector<Block> blocks;
    std::vector<uint8_t> bytes;
};

RestartStream restart_stream(int nmcu, int interval, int drop_marker, uint32_t seed, int wrong_marker = -1) {
    std::mt19937 rng(seed);
    const Coder dc = make_coder(kLumaDc), ac = make_coder(kLumaAc);
    RestartStream out;
    BitWriter bw;
    int pred = 0, rst = 0;
    for (int m = 0; m < nmcu; ++m) {
        if (m && m % interval == 0) {
            if (rst != drop_marker) bw.marker(uint8_t(0xD0 + ((rst + (rst == wrong_marker)) & 7)));
            else bw.pad_ones();
            ++rst;
            pred = 0;
        }
        Block b = random_block(rng, 1023, 10);
        if (b.zz[0] == 0) b.zz[0] = 1; // a missed predictor reset must show
        out.blocks.push_back(b);
        encode_block(bw, dc, ac, b, &pred);
    }
    bw.marker(0xD9);
    out.bytes = bw.out;
    return out;
}

TEST(HuffRestart, ResetsPredictorsAtEachMarker) {
    for (int mode : {1, 0, 7}) {
        const RestartStream rs = restart_stream(40, 3, -1, 11);
        Decoder d;
        d.table(true, 0, kLumaDc);
        d.table(false, 0, kLumaAc);
        d.s->idctflag = mode;
        qel_jpegdec_init_scan_order(d.s);
        for (int i = 0; i < 64; ++i) d.s->quant_matrixes[0][i] = uint16_t(1 + (i * 5) % 31);
        d.s->restart_interval = 3;
        d.feed(rs.bytes);
        ASSERT_EQ(d.start(), 0);
        std::vector<McuResult> out = decode_all(d, 40, Path::Chooser);
        for (int m = 0; m < 40; ++m)
            ASSERT_EQ(out[m].coef, expected_block(rs.blocks[m], mode, d.s, 0)) << "mode " << mode << " MCU " << m;
        EXPECT_EQ(d.s->next_restart_num, 13 & 7);
        EXPECT_EQ(d.s->insufficient_data, 0);
    }
}

// Intervals of 7 MCUs, long enough for the fast path, decoded in runs of 1 to
// 9 MCUs that cross them and MCU by MCU: intact, with a marker lost, with one
// out of order (the interval after it reads as zero bits) and with the data
// ending inside an interval (an end-of-image there, more bytes after it).
// Every run and every MCU matches the general path from the same state in
// coefficients, position and flags.
TEST(HuffRestart, FastPathMatchesTheGeneralPathAcrossIntervals) {
    struct Case {
        const char *name;
        int drop, wrong;
        bool cut;
    };
    const Case cases[] = {
        {"intact", -1, -1, false},
        {"lost marker", 20, -1, false},
        {"marker out of order", -1, 30, false},
        {"data ends inside an interval", -1, -1, true},
    };
    constexpr int kMcus = 600, kInterval = 7;
    for (const Case &c : cases) {
        RestartStream rs = restart_stream(kMcus, kInterval, c.drop, 23, c.wrong);
        if (c.cut) {
            rs.bytes.resize(rs.bytes.size() * 3 / 5);
            while (rs.bytes.back() == 0xFF) rs.bytes.pop_back();
            rs.bytes.insert(rs.bytes.end(), {0xFF, 0xD9});
        }
        std::mt19937 rng(5);
        for (int i = 0; i < 2048; ++i) rs.bytes.push_back(uint8_t(rng()));
        for (int mode : {1, 0, 9}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            Decoder d;
            d.table(true, 0, kLumaDc);
            d.table(false, 0, kLumaAc);
            d.s->idctflag = mode;
            qel_jpegdec_init_scan_order(d.s);
            for (int i = 0; i < 64; ++i) d.s->quant_matrixes[0][i] = uint16_t(1 + (i * 7) % 29);
            d.s->restart_interval = kInterval;
            std::vector<McuResult> got[3];
            const Path paths[3] = {Path::Runs, Path::Stepwise, Path::General};
            for (int p = 0; p < 3; ++p) {
                d.feed(rs.bytes);
                ASSERT_EQ(d.start(), 0);
                got[p] = decode_all(d, kMcus, paths[p], 9);
            }
            ASSERT_EQ(got[0].size(), size_t(kMcus));
            const bool intact = c.drop < 0 && c.wrong < 0 && !c.cut;
            for (int m = 0; m < kMcus; ++m) {
                ASSERT_TRUE(got[0][m] == got[2][m] && got[1][m] == got[2][m]) << "MCU " << m;
                if (intact) {
                    ASSERT_EQ(got[2][m].coef, expected_block(rs.blocks[m], mode, d.s, 0)) << "MCU " << m;
                }
            }
        }
    }
}

// The marker after interval 3 is lost: the step expecting RST3 finds RST4,
// leaves it pending, and the interval after it reads as zero bits; the next
// step takes RST4 and decoding is back in step.
TEST(HuffRestart, RecoversFromAMissingMarker) {
    const RestartStream rs = restart_stream(16, 2, 3, 5);
    Decoder d;
    d.table(true, 0, kLumaDc);
    d.table(false, 0, kLumaAc);
    d.s->restart_interval = 2;
    d.feed(rs.bytes);
    ASSERT_EQ(d.start(), 0);
    for (int m = 0; m < 16; ++m) {
        d.clear_blocks();
        ASSERT_EQ(qel_jpegdec_decode_mcu(d.s), 1);
        std::vector<int16_t> got(d.s->blocks[0], d.s->blocks[0] + 64);
        if (m == 8) {
            // Zero bits: DC code 00 (size 0), then AC code 00 (0/1) with bit 0.
            EXPECT_EQ(got[0], 0);
            for (int k = 1; k < 64; ++k) EXPECT_EQ(got[k], -1) << k;
            EXPECT_EQ(d.s->unread_marker, 0xD4);
            EXPECT_EQ(d.s->insufficient_data, 1);
        } else if (m == 9) {
            EXPECT_EQ(got, std::vector<int16_t>(64, 0)); // skipped
        } else {
            EXPECT_EQ(got, expected_block(rs.blocks[m], 1, d.s, 0)) << "MCU " << m;
        }
        if (m == 10) {
            EXPECT_EQ(d.s->insufficient_data, 0);
        }
    }
    EXPECT_EQ(d.s->next_restart_num, 7 & 7);
}

TEST(HuffRestart, FailsWhenNoMarkerFollows) {
    const Coder dc = make_coder(kLumaDc), ac = make_coder(kLumaAc);
    BitWriter bw;
    int pred = 0;
    Block b;
    b.zz[0] = 9;
    encode_block(bw, dc, ac, b, &pred);
    bw.pad_ones();
    for (int i = 0; i < 16; ++i) bw.out.push_back(0x55);
    Decoder d;
    d.table(true, 0, kLumaDc);
    d.table(false, 0, kLumaAc);
    d.s->restart_interval = 1;
    d.feed(bw.out);
    ASSERT_EQ(d.start(), 0);
    EXPECT_EQ(qel_jpegdec_decode_mcu(d.s), 1);
    EXPECT_EQ(d.s->blocks[0][0], 9);
    EXPECT_EQ(qel_jpegdec_decode_mcu(d.s), 0);

    // A run stops before the MCU whose restart step fails.
    d.feed(bw.out);
    ASSERT_EQ(d.start(), 0);
    alignas(32) int16_t blocks[3][64];
    uint8_t extent[3];
    int failed = 0;
    EXPECT_EQ(qel_jpegdec_decode_mcus(d.s, 3, blocks, extent, &failed), 1);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(blocks[0][0], 9);
    EXPECT_EQ(extent[0], 0);
}

struct ResyncCase {
    int pending;               // marker pending when the step starts (0: none)
    std::vector<uint8_t> rest; // raw bytes that follow
    int rc, unread_after, consumed;
};

// Expecting RST3 in every case.
TEST(HuffRestart, ReadRestartMarkerResynchronises) {
    const ResyncCase cases[] = {
        {0xD3, {0x11}, 1, 0, 0},
        {0xD4, {0x11}, 1, 0xD4, 0}, // next two: left pending
        {0xD5, {0x11}, 1, 0xD5, 0},
        {0xD9, {0x11}, 1, 0xD9, 0}, // not a restart marker
        {0xD7, {0x11}, 1, 0, 0},    // far away: taken
        {0xD2, {0x11, 0xFF, 0xD3, 0x22}, 1, 0, 3}, // earlier ones: search on
        {0xD1, {0xFF, 0x00, 0xFF, 0xD4}, 1, 0xD4, 4},
        {0x05, {0x11, 0xFF, 0xD3}, 1, 0, 3},       // no marker code
        {0, {0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xD3, 0x99}, 1, 0, 8},
        {0, {0x00, 0x12, 0xFF, 0x00, 0x34}, 0, 0, 5},
        {0xD2, {0x11, 0x22}, 0, 0, 2},
    };
    for (const ResyncCase &c : cases) {
        SCOPED_TRACE("pending " + std::to_string(c.pending) + " consumed " + std::to_string(c.consumed));
        Decoder d;
        d.feed(c.rest);
        const uint8_t *start = d.s->next_input_byte;
        d.s->next_restart_num = 3;
        d.s->unread_marker = c.pending;
        EXPECT_EQ(qel_jpegdec_read_restart_marker(d.s), c.rc);
        if (c.rc) {
            EXPECT_EQ(d.s->unread_marker, c.unread_after);
            EXPECT_EQ(d.s->next_restart_num, 4);
        }
        EXPECT_EQ(d.s->next_input_byte - start, c.consumed);
    }
}

// ---- truncated data ----

class HuffTruncated : public ::testing::TestWithParam<bool> {};

TEST_P(HuffTruncated, SkipsTheRestAndFlagsIt) {
    const bool eoi = GetParam();
    std::mt19937 rng(99);
    const Coder cdc[2] = {make_coder(kLumaDc), make_coder(kChromaDc)};
    const Coder cac[2] = {make_coder(kLumaAc), make_coder(kChromaAc)};
    Decoder d;
    d.table(true, 0, kLumaDc);
    d.table(true, 1, kChromaDc);
    d.table(false, 0, kLumaAc);
    d.table(false, 1, kChromaAc);
    d.layout({4, 1, 1}, {0, 1, 1}, {0, 1, 1});

    const int nmcu = 120;
    BitWriter bw;
    std::vector<std::vector<int16_t>> expected;
    std::vector<int64_t> end_bits;
    int pred[3] = {0, 0, 0};
    for (int m = 0; m < nmcu; ++m) {
        std::vector<int16_t> mcu;
        for (int b = 0; b < 6; ++b) {
            int comp = d.s->MCU_membership[b];
            Block blk = random_block(rng, 1023, 10);
            encode_block(bw, cdc[comp ? 1 : 0], cac[comp ? 1 : 0], blk, &pred[comp]);
            std::vector<int16_t> e = expected_block(blk, 1, d.s, comp);
            mcu.insert(mcu.end(), e.begin(), e.end());
        }
        expected.push_back(mcu);
        end_bits.push_back(bw.bits());
    }
    bw.pad_ones();

    size_t cut = bw.out.size() / 2;
    if (bw.out[cut - 1] == 0xFF) ++cut; // keep stuffed pairs whole
    std::vector<uint8_t> raw(bw.out.begin(), bw.out.begin() + long(cut));
    int64_t data_bits = 0;
    for (size_t i = 0; i < cut; ++i) data_bits += (i > 0 && raw[i] == 0 && raw[i - 1] == 0xFF) ? 0 : 8;

    // Reference for the MCU that straddles the end: the same data followed by zeros.
    std::vector<uint8_t> padded = raw;
    padded.resize(cut + 4096, 0);
    if (eoi) {
        raw.push_back(0xFF);
        raw.push_back(0xD9);
    }
    d.feed(padded);
    ASSERT_EQ(d.start(), 0);
    std::vector<McuResult> zero_filled = decode_all(d, nmcu, Path::General);

    d.feed(raw, 0);
    ASSERT_EQ(d.start(), 0);
    decode_all(d, nmcu, Path::Runs);
    EXPECT_EQ(d.s->insufficient_data, 1);

    d.feed(raw, 0);
    ASSERT_EQ(d.start(), 0);
    std::vector<McuResult> out = decode_all(d, nmcu, Path::Chooser); // expects 1 from every call
    int first_short = 0;
    while (end_bits[first_short] <= data_bits) ++first_short;
    ASSERT_GT(first_short, 10);
    for (int m = 0; m < first_short; ++m) ASSERT_EQ(out[m].coef, expected[m]) << "MCU " << m;
    EXPECT_EQ(out[first_short].coef, zero_filled[first_short].coef);
    for (int m = first_short + 1; m < nmcu; ++m)
        ASSERT_EQ(out[m].coef, std::vector<int16_t>(6 * 64, 0)) << "MCU " << m;
    EXPECT_EQ(d.s->insufficient_data, 1);
    EXPECT_EQ(d.s->unread_marker, 0xD9);
    EXPECT_EQ(d.s->end_of_data, eoi ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, HuffTruncated, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "BeforeEoi" : "AtBufferEnd");
                         });

// ---- lossless ----

TEST(HuffLossless, DecodesDifferencesOnBothPaths) {
    for (bool extended : {false, true}) {
        const TableSpec t0 = extended ? extended_dc() : kLumaDc, t1 = extended ? extended_dc() : kChromaDc;
        const Coder coders[2] = {make_coder(t0), make_coder(t1)};
        const int max_size = extended ? 15 : 11;
        std::mt19937 rng(extended ? 41 : 42);
        BitWriter bw;
        std::vector<int> diffs;
        for (int i = 0; i < 3000; ++i) {
            int n = int(rng() % (max_size + 1));
            int v = n ? std::uniform_int_distribution<int>(1 << (n - 1), (1 << n) - 1)(rng) : 0;
            if (rng() & 1) v = -v;
            const Coder &c = coders[i % 3 ? 1 : 0];
            bw.put(c.code[n], c.len[n]);
            put_value(bw, v, n);
            diffs.push_back(v);
        }
        const int64_t end_bits = bw.bits();
        bw.marker(0xD9);

        int64_t positions[2][3000];
        for (int path = 0; path < 2; ++path) {
            Decoder d;
            d.table(true, 0, t0);
            d.table(true, 1, t1);
            d.table(false, 0, {{0, 3}, {1, 2, 3}}); // never derived
            d.layout({1, 1, 1}, {0, 1, 1}, {0, 0, 0});
            d.s->lossless = 1;
            d.feed(bw.out);
            ASSERT_EQ(d.start(), 0);
            for (int i = 0; i < 3000; ++i) {
                int b = i % 3;
                int rc = path ? qel_jpegdec_decode_mcu_lossless(d.s, b) : qel_jpegdec_decode_mcu_lossless_general(d.s, b);
                ASSERT_EQ(rc, 1);
                ASSERT_EQ(d.s->blocks[b][0], int16_t(diffs[i])) << "sample " << i << " path " << path;
                positions[path][i] = d.position();
            }
            EXPECT_EQ(positions[path][2999], end_bits);
            EXPECT_EQ(d.s->insufficient_data, 0);
        }
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(positions[0][i], positions[1][i]) << i;
    }
}

// One difference of 32 bits (17 ones that are no code, then 15 ones) in
// 0xFF 0x00 pairs: with exactly 8 bytes the fast path is tried but would
// need bits past the data, so the general path decodes it (symbol 0, 17 bits).
TEST(HuffLossless, FastPathStopsAtTheEndOfTheData) {
    struct Case {
        int pairs;
        std::vector<int16_t> values;
        std::vector<int64_t> positions;
    };
    for (const Case &c : {Case{4, {0}, {17}}, Case{8, {32767, 0}, {32, 49}}}) {
        Decoder d;
        d.table(true, 0, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, std::vector<uint8_t>(256, 15)});
        d.s->lossless = 1;
        std::vector<uint8_t> raw;
        for (int i = 0; i < c.pairs; ++i) {
            raw.push_back(0xFF);
            raw.push_back(0x00);
        }
        d.feed(raw);
        ASSERT_EQ(d.start(), 0);
        for (size_t i = 0; i < c.values.size(); ++i) {
            ASSERT_EQ(qel_jpegdec_decode_mcu_lossless(d.s, 0), 1);
            EXPECT_EQ(d.s->blocks[0][0], c.values[i]) << c.pairs << " pairs, sample " << i;
            EXPECT_EQ(d.position(), c.positions[i]) << c.pairs << " pairs, sample " << i;
        }
    }
}

} // namespace
