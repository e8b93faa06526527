// Huffman table module: the lookahead `seq` against a prefix search of the
// canonical codes, the progressive unguarded reader (which resolves codes
// through `seq`) against the guarded one on random data, and the unsigned DC
// quantizer of the sequential decoder in the saturating modes 7, 8 and 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "huff_tables.h"
#include "stream_builder.h"
#include "test_util.h"

namespace {

using qeltest::StreamBuilder;
using qeltest::TableSpec;

// ---- tables ----

// A random table the build accepts: at every length some code stays unused.
// `pool` gives the symbols, in random order; lengths are spread up to 16.
TableSpec random_table(std::mt19937 &rng, std::vector<uint8_t> pool) {
    std::shuffle(pool.begin(), pool.end(), rng);
    TableSpec t = {{}, {}};
    size_t placed = 0;
    uint32_t free_codes = 2; // codes of the current length not taken by shorter ones
    for (int l = 1; l <= 16 && placed < pool.size(); ++l) {
        const uint32_t room = std::min<uint32_t>(free_codes - 1, uint32_t(pool.size() - placed));
        uint32_t n = l == 16 ? room : uint32_t(rng() % (room / 2 + 1));
        if (l > 2 && rng() % 3 == 0) n = std::min<uint32_t>(room, n * 2 + 1);
        t.counts[l] = uint8_t(n);
        placed += n;
        free_codes = 2 * (free_codes - n);
    }
    t.symbols.assign(pool.begin(), pool.begin() + long(placed));
    return t;
}

// DC sizes 0..max_size.
std::vector<uint8_t> dc_pool(int max_size = 15) {
    std::vector<uint8_t> p;
    for (int s = 0; s <= max_size; ++s) p.push_back(uint8_t(s));
    return p;
}

// AC symbols: every run with sizes 1..max_size, the end of block, sixteen
// zeros and the end-of-band runs 1 to 3. Without 0xFF (15 zeros, size 15):
// the walk of a progressive frame looks for markers inside the segments it
// has read.
std::vector<uint8_t> ac_pool(int max_size = 15) {
    std::vector<uint8_t> p = {0x00, 0xF0, 0x10, 0x20, 0x30};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= max_size; ++size)
            if ((run << 4 | size) != 0xFF) p.push_back(uint8_t(run << 4 | size));
    return p;
}

// ---- seq against a prefix search ----

struct Code {
    uint32_t bits;
    int len;
    uint8_t symbol;
};

std::vector<Code> canonical_codes(const TableSpec &t) {
    std::vector<Code> out;
    uint32_t code = 0;
    size_t p = 0;
    for (int l = 1; l <= 16; ++l, code <<= 1)
        for (int i = 0; i < t.counts[l]; ++i) out.push_back({code++, l, t.symbols[p++]});
    return out;
}

// The entry `seq` should hold for the 11 bits idx, from the code that
// prefixes them (none: 0).
uint32_t expected_entry(const std::vector<Code> &codes, bool dc, uint32_t idx) {
    constexpr int F = QEL_HUFF_SEQ_BITS;
    for (const Code &c : codes) {
        if (c.len > F || (idx >> (F - c.len)) != c.bits) continue;
        const int size = dc ? c.symbol : c.symbol & 15, run = dc ? 0 : c.symbol >> 4;
        const bool zero_run = !dc && size == 0 && run == 15;
        if ((dc || size || zero_run) && c.len + size <= F) {
            const uint32_t extra = (idx >> (F - c.len - size)) & ((1u << size) - 1);
            int32_t v = 0;
            if (size) v = extra >= (1u << (size - 1)) ? int32_t(extra) : int32_t(extra) - int32_t((1u << size) - 1);
            return uint32_t(v) << 16 | uint32_t(dc ? 0 : run + 1) << 8 | 0x80u | uint32_t(c.len + size);
        }
        const bool eob = !dc && size == 0 && !zero_run;
        return uint32_t(c.symbol) << 8 | (eob ? 0x40u : 0u) | uint32_t(c.len);
    }
    return 0;
}

class HuffTables : public qeltest::HandleTest {};

TEST_F(HuffTables, SeqEntriesFollowThePrefixCode) {
    std::mt19937 rng(811);
    for (int round = 0; round < 60; ++round) {
        const bool dc = round % 3 == 0;
        const TableSpec t = random_table(rng, dc ? dc_pool() : ac_pool());
        HuffTable *h = dc ? s->dc_huff_tbl_ptrs[1] : s->ac_huff_tbl_ptrs[1];
        qeltest::load_table(h, t);
        d_derived_tbl *d = s->prog_entropy.derived_tbls[1];
        ASSERT_EQ(qel_jpegdec_jpeg_make_d_derived_tbl(s, dc, 1, d), 0) << "round " << round;
        const std::vector<Code> codes = canonical_codes(t);
        for (uint32_t idx = 0; idx < (1u << QEL_HUFF_SEQ_BITS); ++idx)
            ASSERT_EQ(d->seq[idx], expected_entry(codes, dc, idx)) << "round " << round << " index " << idx;
    }
}

// ---- pair against a prefix search ----

// Reads the AC symbols of a 32-bit window from its top bit.
struct WindowReader {
    const std::vector<Code> &codes;
    uint32_t w;
    int pos = 0;
    // A symbol's run, size and value (0 for an end of block or sixteen zeros).
    struct Symbol {
        int run, size, value;
        bool eob;
    };
    Symbol next() {
        for (const Code &c : codes) {
            if ((w << pos) >> (32 - c.len) != c.bits) continue;
            pos += c.len;
            const int run = c.symbol >> 4, size = c.symbol & 15;
            int v = 0;
            if (size) {
                const uint32_t extra = (w << pos) >> (32 - size);
                v = extra >= (1u << (size - 1)) ? int(extra) : int(extra) - int((1u << size) - 1);
                pos += size;
            }
            return {run, size, v, size == 0 && run != 15};
        }
        ADD_FAILURE() << "no code at bit " << pos;
        return {0, 0, 0, true};
    }
};

// Every entry of `pair` that holds symbols decodes, whatever bits follow the
// lookahead, what a prefix search of the canonical codes reads there: its
// bits, where its coefficients land and, for the last one, its value from
// the entry's bits and bias (modulo 2^16, as the fast path takes it).
TEST_F(HuffTables, PairEntriesFollowThePrefixCode) {
    constexpr int P = QEL_HUFF_PAIR_BITS, kEnd = QEL_HUFF_PAIR_END;
    std::mt19937 rng(4242);
    int taken = 0, past = 0;
    for (int round = 0; round < 40; ++round) {
        const TableSpec t = random_table(rng, ac_pool(round % 2 ? 15 : 10));
        qeltest::load_table(s->ac_huff_tbl_ptrs[1], t);
        d_derived_ac_tbl *d = s->ac_derived_tbls[1];
        ASSERT_EQ(qel_jpegdec_jpeg_make_d_derived_tbl(s, 0, 1, d), 0) << "round " << round;
        qel_jpegdec_derive_ac_way(d, QEL_HUFF_AC_PAIR);
        const std::vector<Code> codes = canonical_codes(t);
        for (uint32_t idx = 0; idx < (1u << P); ++idx) {
            const qel_huff_pair &e = d->pair[idx];
            if (e.len == 0) continue;
            ++taken;
            for (int tail = 0; tail < 8; ++tail) {
                const uint32_t w = idx << (32 - P) | (rng() >> P);
                SCOPED_TRACE("round " + std::to_string(round) + " index " + std::to_string(idx) + " window " +
                             std::to_string(w));
                ASSERT_LE(e.len, QEL_HUFF_PAIR_MAX_LEN);
                const int last = int16_t(uint16_t((w >> (32 - e.len)) + e.bias));
                if (e.len > P) ++past;
                WindowReader rd{codes, w};
                const WindowReader::Symbol a = rd.next();
                if (a.eob) {
                    EXPECT_EQ(rd.pos, e.len);
                    EXPECT_EQ(e.next, kEnd);
                    EXPECT_EQ(e.step1, 1);
                    EXPECT_EQ(e.step12, 1);
                    EXPECT_EQ(e.v1, 0);
                    EXPECT_EQ(last, 0);
                    continue;
                }
                ASSERT_EQ(e.step1, a.run + 1);
                if (rd.pos == e.len) { // one coefficient
                    EXPECT_EQ(e.step12, e.step1);
                    EXPECT_EQ(e.next, e.step1);
                    EXPECT_EQ(last, a.value);
                    continue;
                }
                EXPECT_EQ(e.v1, a.value);
                const WindowReader::Symbol b = rd.next();
                EXPECT_EQ(rd.pos, e.len);
                if (b.eob) {
                    EXPECT_EQ(e.next, e.step1 + kEnd);
                    EXPECT_EQ(e.step12, e.step1);
                    EXPECT_EQ(last, a.value);
                } else {
                    EXPECT_EQ(e.step12, e.step1 + b.run + 1);
                    EXPECT_EQ(e.next, e.step12);
                    EXPECT_EQ(last, b.value);
                }
            }
        }
    }
    // Entries that run past the lookahead were among them.
    EXPECT_GT(past, 0);
    EXPECT_GT(taken, 0);
}

// ---- streams ----

// One 8-bit component, 1x1, quantization table 0.
const std::vector<qeltest::FrameComponent> kGray = {{1, 1, 1, 0}};

// Entropy data of random bytes, an 0xFF stuffed.
std::vector<uint8_t> random_data(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> d;
    while (d.size() < n) {
        d.push_back(uint8_t(rng()));
        if (d.back() == 0xFF) d.push_back(0);
    }
    return d;
}

struct Decoded {
    int status;
    std::string log;
    std::vector<uint8_t> plane;
    int32_t stride;
};

// Decodes a gray picture of up to 192 samples a row.
Decoded decode(JPEG_DEC_HANDLE s, const std::vector<uint8_t> &jpeg, int mode, int height,
               bool guarded_only = false) {
    Decoded d;
    d.plane.assign(size_t(64 + 128) * size_t(height), 0x5A);
    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, mode};
    JPEG_DEC_OUTPUT_PARAM out{};
    out.out_buf[0] = d.plane.data();
    out.buffersize[0] = int32_t(d.plane.size());
    out.down_sample = 8;
    s->prog_entropy.general_only = guarded_only;
    d.status = qeltest::decode_logged(s, &in, &out, &d.log);
    d.stride = out.out_stride[0];
    return d;
}

// ---- progressive readers ----

// A 128x128 gray progressive picture whose four scans (DC first, AC first,
// DC refinement, AC refinement) carry random data, with random tables: small
// magnitudes in the first scans, so that the samples show the coefficients;
// codes of every size (each taken as 1) in the AC refinement, with
// sixteen-zero runs, end-of-band runs and codes longer than the lookahead.
// The unguarded reader, which runs while the data ahead is long enough, gives
// what the guarded one gives alone.
TEST_F(HuffTables, ProgressiveReadersAgreeOnRandomData) {
    constexpr int kW = 128, kH = 128;
    std::mt19937 rng(4242);
    for (int round = 0; round < 12; ++round) {
        StreamBuilder sb;
        sb.soi().dqt(0, std::vector<int>(64, 1)).sof(QEL_M_SOF2, kW, kH, kGray);
        sb.dht(0, 0, random_table(rng, dc_pool(4)));
        sb.dht(1, 0, random_table(rng, ac_pool(3)));
        sb.dht(1, 1, random_table(rng, ac_pool()));
        // Ss, Se, Ah, Al and the AC table of each scan, and its bytes.
        const int scans[4][5] = {{0, 0, 0, 1, 0}, {1, 63, 0, 1, 0}, {0, 0, 1, 0, 0}, {1, 63, 1, 0, 1}};
        const size_t bytes[4] = {600, 3000, 60, 3000};
        for (int i = 0; i < 4; ++i) {
            const int *h = scans[i];
            sb.sos({{1, 0, h[4]}}, h[0], h[1], h[2], h[3]).data(random_data(rng, bytes[i]));
        }
        const std::vector<uint8_t> jpeg = sb.eoi().out;

        for (int mode : {JPEG_IDCT_ISLOW, JPEG_IDCT_FLOAT_ROUND}) {
            const std::string what = "round " + std::to_string(round) + " mode " + std::to_string(mode);
            const Decoded fast = decode(s, jpeg, mode, kH);
            const Decoded guarded = decode(s, jpeg, mode, kH, true);
            ASSERT_GE(guarded.status, 0) << what << "\n" << guarded.log;
            EXPECT_EQ(fast.status, guarded.status) << what;
            EXPECT_EQ(fast.log, guarded.log) << what;
            EXPECT_TRUE(fast.plane == guarded.plane) << what;
        }
    }
}

// ---- unsigned DC quantizer ----

// A sequential 8 x 1600 gray picture with a 16-bit DC quantizer of 40000 and
// DC differences -1, +1, -1, then 0 for 195 blocks, then +1, -1: dequantized
// and saturated the DC runs -32768, 7232, -32768, ..., 7232, -32768, which
// every saturating mode shows as black and white (mode 7 keeps 16 bits of
// 4 x DC in its row pass, so it could not show 32767 as white). Read as
// signed (-25536), the first +1 gives 1024, gray; and the one near the end,
// from a right -32768, stays black. The first blocks go through the fast path
// (more than 512 bytes of data follow them), the last ones through the
// general path: 16-bit codes for the zero difference and the end of block
// make each middle block 4 bytes long.
TEST_F(HuffTables, SixteenBitDcQuantizerIsUnsignedOnEverySequentialPath) {
    constexpr int kW = 8, kBlocks = 200, kH = 8 * kBlocks;
    std::vector<int> quant(64, 1);
    quant[0] = 40000; // written as 16-bit values
    StreamBuilder sb;
    sb.soi().dqt(0, quant).sof(QEL_M_SOF1, kW, kH, kGray);
    // DC: "0" is size 1, "1000000000000000" size 0. AC: sixteen zeros end the block.
    TableSpec dc = {{}, {1, 0}}, ac = {{}, {0x00}};
    dc.counts[1] = 1;
    dc.counts[16] = 1;
    ac.counts[16] = 1;
    sb.dht(0, 0, dc).dht(1, 0, ac).sos({{1, 0, 0}});
    auto diff_of = [](int b) { return b == 0 || b == 2 || b == kBlocks - 1 ? -1 : b == 1 || b == kBlocks - 2 ? 1 : 0; };
    qeltest::BitWriter bw;
    for (int b = 0; b < kBlocks; ++b) {
        const int d = diff_of(b);
        if (d)
            bw.put(d > 0 ? 0b01 : 0b00, 2); // size 1 and its extra bit
        else
            bw.put(0x8000, 16);
        bw.put(0, 16); // end of block
    }
    const std::vector<uint8_t> jpeg = sb.data(bw.pad_ones().out).eoi().out;

    for (int mode : {JPEG_IDCT_ISLOW_SPARSE, JPEG_IDCT_FLOAT_ROUND, JPEG_IDCT_FIX14}) {
        const Decoded d = decode(s, jpeg, mode, kH);
        ASSERT_GT(d.status, 0) << "mode " << mode << "\n" << d.log;
        for (int y = 0; y < kH; ++y) {
            const int b = y / 8;
            const int want = b == 1 || b == kBlocks - 2 ? 255 : 0;
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(d.plane[size_t(y) * size_t(d.stride) + size_t(x)], want) << "mode " << mode << " block " << b;
        }
    }
}

} // namespace
