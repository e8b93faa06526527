/*
 * Builds JPEG streams for tests, from single Huffman codes up to complete marker segments.
 * StreamBuilder appends to one byte vector and remembers the tables given to dht() and the
 * interval given to dri(), so scan() has to follow both. scan() turns the remembered tables into
 * Coders, writes the SOS header and appends the output of scan_data(). There walk_scan() picks the
 * order of blocks and restarts, encode_dc() and encode_band() turn each block into codes, and
 * BitWriter packs the bits.
 */
#include "stream_builder.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "jpegdec.h"
#include "test_util.h"

namespace qeltest {

// Entry 0 of the counts is a placeholder so that the index equals the code length. The counts must
// add up to the number of symbols, here 1 + 5 + 6 = 12, because make_coder() takes one symbol per
// counted code.
const TableSpec kLumaDc = {{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const TableSpec kChromaDc = {{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// An AC symbol is run << 4 | size. Both AC tables hold 162 symbols: 16 runs with 10 sizes, plus
// 0x00 and 0xF0; 0x7d of them have 16-bit codes here.
const TableSpec kLumaAc = {
    {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const TableSpec kChromaAc = {
    {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

namespace {

// Twelve of the sixteen 4-bit codes are used, so size 11 is 1011 and the all-ones code stays free.
TableSpec fixed_length_dc() {
    TableSpec t = {{}, {}};
    t.counts[4] = 12;
    for (int size = 0; size < 12; ++size) t.symbols.push_back(uint8_t(size));
    return t;
}

// The end of block is code 0 and 0xF0 is code 1, so a run and size get code 2 + 10 * run + size -
// 1: symbol 0x13 is code 14. The 162 symbols fit both the 8-bit codes and the uint8_t count.
TableSpec fixed_length_ac() {
    TableSpec t = {{}, {0x00, 0xF0}};
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) t.symbols.push_back(uint8_t(run << 4 | size));
    t.counts[8] = uint8_t(t.symbols.size());
    return t;
}

} // namespace

// The tables hold vectors and are filled at program start, so a static initializer in another
// source file must not depend on them.
const TableSpec kFixedDc = fixed_length_dc();
const TableSpec kFixedAc = fixed_length_ac();

// The counts 1, 2, 4, 4, 4, 2 cover 17 categories. Category 0 is coded 00 and category 16 is
// 1111001.
const TableSpec kLosslessDc = {{0, 0, 1, 2, 4, 4, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Clearing first leaves zeros behind a short symbol list. The list must fit the record's symbol
// array, as its length is not checked here.
void load_table(HuffTable *h, const TableSpec &t) {
    std::memset(h, 0, sizeof(*h));
    std::memcpy(h->code_counts, t.counts, 17);
    if (!t.symbols.empty()) std::memcpy(h->symbols, t.symbols.data(), t.symbols.size());
}

// Assigns canonical codes: consecutive within a length, then doubled for the next. With kLumaDc
// size 0 gets 00, sizes 1 to 5 get 010 to 110 and size 6 gets 1110. A symbol absent from the table
// keeps length 0 and would write no bits, so the table must cover everything a test encodes.
Coder make_coder(const TableSpec &t) {
    Coder c;
    uint32_t code = 0;
    size_t p = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < t.counts[l]; ++i, ++p) {
            c.code[t.symbols[p]] = code++;
            c.len[t.symbols[p]] = l;
        }
        code <<= 1;
    }
    return c;
}

// Takes the low n bits of value and ignores higher ones. A stuffed zero goes straight into the
// output, so bits() does not count it, though it does count padding.
BitWriter &BitWriter::put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        acc_ = (acc_ << 1) | ((value >> i) & 1);
        ++bits_;
        if (++nacc_ == 8) {
            out.push_back(uint8_t(acc_));
            if (acc_ == 0xFF) out.push_back(0);
            acc_ = 0;
            nacc_ = 0;
        }
    }
    return *this;
}

BitWriter &BitWriter::pattern(const std::string &bits) {
    for (char ch : bits)
        if (ch == '0' || ch == '1') put(ch == '1', 1);
    return *this;
}

// Does nothing on a byte boundary. With 101 pending it adds five ones and emits 0xBF. Going
// through put() means a padded byte that becomes 0xFF is stuffed as well.
BitWriter &BitWriter::pad_ones() {
    if (nacc_) put(0xFF, 8 - nacc_);
    return *this;
}

// The two bytes bypass put(), which would stuff a zero after the 0xFF and destroy the marker.
BitWriter &BitWriter::marker(uint8_t m) {
    pad_ones();
    out.push_back(0xFF);
    out.push_back(m);
    return *this;
}

int magnitude_size(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

// A negative value is sent as the low n bits of v - 1. For n = 3, 5 gives 101 and -5 gives 010, so
// a leading zero marks a negative value.
void put_value(BitWriter &bw, int v, int n) {
    if (n) bw.put(uint32_t(v < 0 ? v - 1 : v) & ((1u << n) - 1), n);
}

// Both signs of 32768 are the same difference modulo 65536. They must be caught first, since
// magnitude_size() also returns 16 for them and sixteen extra bits would follow.
void encode_difference(BitWriter &bw, const Coder &dc, int diff) {
    if (diff == 32768 || diff == -32768) {
        bw.put(dc.code[16], dc.len[16]);
        return;
    }
    const int n = magnitude_size(diff);
    bw.put(dc.code[n], dc.len[n]);
    put_value(bw, diff, n);
}

void encode_dc(BitWriter &bw, const Coder &dc, int value, int *pred) {
    const int diff = value - *pred;
    *pred = value;
    encode_difference(bw, dc, diff);
}

// Zeros are only counted until a nonzero value follows: after 20 zeros it is coded as one 0xF0 and
// a run of 4. Zeros at the end of the band therefore never produce 0xF0, just one end of block,
// and a band whose last coefficient is nonzero gets none.
void encode_band(BitWriter &bw, const Coder &ac, const Block &blk, int ss, int se) {
    int run = 0;
    for (int k = ss; k <= se; ++k) {
        const int v = blk.zz[k];
        if (!v) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) bw.put(ac.code[0xF0], ac.len[0xF0]);
        const int n = magnitude_size(v);
        bw.put(ac.code[run << 4 | n], ac.len[run << 4 | n]);
        put_value(bw, v, n);
        run = 0;
    }
    if (run) bw.put(ac.code[0], ac.len[0]);
}

void encode_block(BitWriter &bw, const Coder &dc, const Coder &ac, const Block &blk, int *pred) {
    encode_dc(bw, dc, blk.zz[0], pred);
    encode_band(bw, ac, blk, 1, 63);
}

// The maximum factors must be known before the blocks are sized, because cols() and rows() divide
// by them. A 17x17 picture with 2x2 luma and 1x1 chroma has 2x2 MCUs, hence 16 luma blocks and 4
// per chroma component.
BlockPicture::BlockPicture(int width_, int height_, std::vector<FrameComponent> comps_)
    : width(width_), height(height_), comps(std::move(comps_)) {
    for (const FrameComponent &c : comps) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    blocks.resize(comps.size());
    for (size_t c = 0; c < comps.size(); ++c) blocks[c].resize(size_t(cols(int(c))) * size_t(rows(int(c))));
}

// Rounds up twice, to samples and then to blocks. At width 17 with hmax 2, a component with h = 2
// has 17 samples and 3 blocks, while cols() gives 4; with h = 1 it has 9 samples and 2 blocks.
int BlockPicture::own_cols(int c) const { return ((width * comps[size_t(c)].h + hmax - 1) / hmax + 7) / 8; }

int BlockPicture::own_rows(int c) const { return ((height * comps[size_t(c)].v + vmax - 1) / vmax + 7) / 8; }

int BlockPicture::index_of(int id) const {
    for (size_t c = 0; c < comps.size(); ++c)
        if (comps[c].id == id) return int(c);
    return -1;
}

// All component identifiers are resolved before the walk starts, so an unknown one fails without
// any callback having run. An empty component list visits nothing and returns true.
bool walk_scan(const BlockPicture &pic, const std::vector<ScanComponent> &comps, int restart_interval,
               const std::function<void(int n)> &restart, const std::function<void(size_t i, const Block &blk)> &block) {
    std::vector<int> index;
    for (const ScanComponent &sc : comps) {
        index.push_back(pic.index_of(sc.id));
        if (index.back() < 0) {
            ADD_FAILURE() << "scan of component " << sc.id << ", which the picture does not have";
            return false;
        }
    }
    int mcu = 0;
    auto start_mcu = [&] {
        // The restart precedes the MCU that opens a new interval, so none follows the last MCU.
        // With an interval of 4, MCU 4 calls restart(0) and MCU 8 calls restart(1).
        if (restart_interval && mcu && mcu % restart_interval == 0) restart(mcu / restart_interval - 1);
        ++mcu;
    };
    if (comps.size() > 1) {
        for (int my = 0; my < pic.mcu_rows(); ++my)
            for (int mx = 0; mx < pic.mcu_cols(); ++mx) {
                start_mcu();
                for (size_t i = 0; i < comps.size(); ++i) {
                    const FrameComponent &fc = pic.comps[size_t(index[i])];
                    for (int by = 0; by < fc.v; ++by)
                        for (int bx = 0; bx < fc.h; ++bx) block(i, pic.block(index[i], mx * fc.h + bx, my * fc.v + by));
                }
            }
    } else if (comps.size() == 1) {
        // With one component each block is an MCU of its own, so the restart interval counts
        // blocks here, whatever the sampling factors.
        for (int by = 0; by < pic.own_rows(index[0]); ++by)
            for (int bx = 0; bx < pic.own_cols(index[0]); ++bx) {
                start_mcu();
                block(0, pic.block(index[0], bx, by));
            }
    }
    return true;
}

std::vector<uint8_t> scan_data(const BlockPicture &pic, const std::vector<ScanComponent> &comps,
                               const CoderSet &tables, int ss, int se, int restart_interval) {
    // The selectors index the four-entry arrays of CoderSet below, so they are checked before any
    // block is coded.
    for (const ScanComponent &sc : comps)
        if (sc.td < 0 || sc.td > 3 || sc.ta < 0 || sc.ta > 3) {
            ADD_FAILURE() << "scan of component " << sc.id << " with tables " << sc.td << ", " << sc.ta;
            return {};
        }
    BitWriter bw;
    std::vector<int> pred(comps.size(), 0);
    // The decoder restarts its DC prediction at zero after a marker, so the predictors here must
    // do the same or every later DC value would be off.
    auto restart = [&](int n) {
        bw.restart(n);
        std::fill(pred.begin(), pred.end(), 0);
    };
    auto code = [&](size_t i, const Block &blk) {
        // A band of 0..63 codes both parts, 0..0 only the DC value, and one starting above 0 only
        // AC. The max() keeps the DC value out of the run coding.
        if (ss == 0) encode_dc(bw, tables.dc[comps[i].td], blk.zz[0], &pred[i]);
        if (se > 0) encode_band(bw, tables.ac[comps[i].ta], blk, std::max(ss, 1), se);
    };
    if (!walk_scan(pic, comps, restart_interval, restart, code)) return {};
    bw.pad_ones();
    return bw.out;
}

namespace {

void put16(std::vector<uint8_t> &p, int v) {
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
}

} // namespace

StreamBuilder &StreamBuilder::soi() {
    out.push_back(0xFF);
    out.push_back(QEL_M_SOI);
    return *this;
}

StreamBuilder &StreamBuilder::eoi() {
    out.push_back(0xFF);
    out.push_back(QEL_M_EOI);
    return *this;
}

// One value above 255 makes all entries 16 bits wide and sets the precision nibble to 1. The
// number of values is not checked.
StreamBuilder &StreamBuilder::dqt(int tq, const std::vector<int> &zigzag) {
    bool wide = false;
    for (int v : zigzag) wide = wide || v > 255;
    std::vector<uint8_t> p{uint8_t((wide ? 0x10 : 0) | tq)};
    for (int v : zigzag) {
        if (wide) p.push_back(uint8_t(v >> 8));
        p.push_back(uint8_t(v));
    }
    append_segment(out, QEL_M_DQT, p);
    return *this;
}

StreamBuilder &StreamBuilder::dht(int cls, int th, const TableSpec &t) { return dht({{cls, th, t}}); }

// A table with a class or number out of range is still written to the stream but not remembered,
// so scan() cannot use it. A later table with the same class and number replaces the earlier one.
StreamBuilder &StreamBuilder::dht(const std::vector<DhtTable> &tables) {
    std::vector<uint8_t> p;
    for (const DhtTable &t : tables) {
        p.push_back(uint8_t(t.cls << 4 | t.th));
        for (int l = 1; l <= 16; ++l) p.push_back(t.table.counts[l]);
        for (uint8_t sym : t.table.symbols) p.push_back(sym);
        if (t.cls >= 0 && t.cls < 2 && t.th >= 0 && t.th < 4) tables_[t.cls][t.th] = t.table;
    }
    append_segment(out, QEL_M_DHT, p);
    return *this;
}

// The segment stores the height before the width, the reverse of the parameter order.
StreamBuilder &StreamBuilder::sof(uint8_t code, int width, int height, const std::vector<FrameComponent> &comps,
                                  int precision) {
    std::vector<uint8_t> p{uint8_t(precision)};
    put16(p, height);
    put16(p, width);
    p.push_back(uint8_t(comps.size()));
    for (const FrameComponent &c : comps) {
        p.push_back(uint8_t(c.id));
        p.push_back(uint8_t(c.h << 4 | c.v));
        p.push_back(uint8_t(c.tq));
    }
    append_segment(out, code, p);
    return *this;
}

StreamBuilder &StreamBuilder::dac(const std::vector<DacEntry> &entries) {
    std::vector<uint8_t> p;
    for (const DacEntry &e : entries) {
        p.push_back(uint8_t(e.cls << 4 | e.tb));
        p.push_back(uint8_t(e.value));
    }
    append_segment(out, QEL_M_DAC, p);
    return *this;
}

StreamBuilder &StreamBuilder::dri(int interval) {
    std::vector<uint8_t> p;
    put16(p, interval);
    append_segment(out, QEL_M_DRI, p);
    restart_interval_ = interval;
    return *this;
}

// Writes the header only; the entropy-coded data has to be appended next.
StreamBuilder &StreamBuilder::sos(const std::vector<ScanComponent> &comps, int Ss, int Se, int Ah, int Al) {
    std::vector<uint8_t> p{uint8_t(comps.size())};
    for (const ScanComponent &c : comps) {
        p.push_back(uint8_t(c.id));
        p.push_back(uint8_t(c.td << 4 | c.ta));
    }
    p.push_back(uint8_t(Ss));
    p.push_back(uint8_t(Se));
    p.push_back(uint8_t(Ah << 4 | Al));
    append_segment(out, QEL_M_SOS, p);
    return *this;
}

// Only the tables this band needs are converted. A selector out of range is passed over here and
// reported by scan_data(), which then returns no data, leaving the header alone in the stream.
StreamBuilder &StreamBuilder::scan(const BlockPicture &pic, const std::vector<ScanComponent> &comps, int Ss, int Se) {
    CoderSet tables;
    for (const ScanComponent &c : comps) {
        if (Ss == 0 && c.td >= 0 && c.td < 4) tables.dc[c.td] = make_coder(tables_[0][c.td]);
        if (Se > 0 && c.ta >= 0 && c.ta < 4) tables.ac[c.ta] = make_coder(tables_[1][c.ta]);
    }
    return sos(comps, Ss, Se).data(scan_data(pic, comps, tables, Ss, Se, restart_interval_));
}

StreamBuilder &StreamBuilder::com(const std::string &text) {
    return segment(QEL_M_COM, std::vector<uint8_t>(text.begin(), text.end()));
}

StreamBuilder &StreamBuilder::app(int n, const std::vector<uint8_t> &payload) {
    return segment(uint8_t(QEL_M_APP0 + n), payload);
}

StreamBuilder &StreamBuilder::adobe(int transform) {
    // "Adobe", version 100, two words of flags, the transform.
    return app(14, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, uint8_t(transform)});
}

StreamBuilder &StreamBuilder::segment(uint8_t code, const std::vector<uint8_t> &payload) {
    append_segment(out, code, payload);
    return *this;
}

// Nothing is stuffed or padded here, so the bytes must already be in their final form, as
// BitWriter leaves them.
StreamBuilder &StreamBuilder::data(const std::vector<uint8_t> &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
}

// Going through dht() also records the tables, so a scan with selectors 0 and 1 can follow.
StreamBuilder &StreamBuilder::standard_tables() {
    return dht(0, 0, kLumaDc).dht(1, 0, kLumaAc).dht(0, 1, kChromaDc).dht(1, 1, kChromaAc);
}

} // namespace qeltest
