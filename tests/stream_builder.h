// Builder of test streams for the decoders' tests: Huffman tables and their
// codes, entropy-coded data with byte stuffing, restart and other markers,
// pictures of coefficient blocks in any sampling layout coded as sequential
// or progressive scans, and the marker segments of whole pictures (SOI, DQT,
// DHT, DAC, SOF, DRI, SOS, COM, APPn, EOI).
#ifndef QEL_TEST_STREAM_BUILDER_H
#define QEL_TEST_STREAM_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HuffTable;

namespace qeltest {

// ---- Huffman tables ----

// A table as a DHT segment holds it.
struct TableSpec {
    uint8_t counts[17]; // [l] = codes of length l (1..16)
    std::vector<uint8_t> symbols;
};

// The example tables of T.81 Annex K.3.
extern const TableSpec kLumaDc, kChromaDc, kLumaAc, kChromaAc;
// Tables of fixed-length codes, each code the symbol's index: DC sizes 0..11
// with 4-bit codes; the end of block, sixteen zeros and every run 0..15 with
// sizes 1..10 with 8-bit codes.
extern const TableSpec kFixedDc, kFixedAc;

// Copies a table into a handle's raw table record (cleared first).
void load_table(HuffTable *h, const TableSpec &t);

// Code and code length of every symbol of a table.
struct Coder {
    uint32_t code[256] = {};
    int len[256] = {};
};
Coder make_coder(const TableSpec &t);

// ---- entropy-coded data ----

// Writes bits most significant first, stuffing a zero byte after each 0xFF.
class BitWriter {
  public:
    BitWriter &put(uint32_t value, int n);
    // Bits from a pattern of '0' and '1' (other characters are ignored).
    BitWriter &pattern(const std::string &bits);
    // Pads the last byte with one bits.
    BitWriter &pad_ones();
    // Pads, then writes FF m.
    BitWriter &marker(uint8_t m);
    // The restart marker RST(n mod 8).
    BitWriter &restart(int n) { return marker(uint8_t(0xD0 + (n & 7))); }
    int64_t bits() const { return bits_; } // entropy-coded bits written
    std::vector<uint8_t> out;

  private:
    uint32_t acc_ = 0;
    int nacc_ = 0;
    int64_t bits_ = 0;
};

// Bits of the magnitude category of v (0 for 0).
int magnitude_size(int v);
// The n extra bits of v in its category.
void put_value(BitWriter &bw, int v, int n);

// A block in zigzag order; zz[0] is the DC value itself.
struct Block {
    int zz[64] = {};
};

// Codes a DC value as its difference from *pred, the component's DC
// predictor, which it updates.
void encode_dc(BitWriter &bw, const Coder &dc, int value, int *pred);
// Codes coefficients ss..se (ss >= 1) of a block as runs and sizes, ended by
// an end of block when zeros close the band: the AC part of a sequential
// block, or the band of a progressive first scan without point transform in
// which every band ends on its own (no end-of-band runs).
void encode_band(BitWriter &bw, const Coder &ac, const Block &blk, int ss, int se);
// Codes a block of a sequential Huffman scan; *pred is the component's DC
// predictor, updated.
void encode_block(BitWriter &bw, const Coder &dc, const Coder &ac, const Block &blk, int *pred);

// ---- lossless differences (SOF3) ----

// A DC table of every lossless category, 0..16 (codes of 2 to 7 bits).
extern const TableSpec kLosslessDc;

// Codes one lossless difference: its category, then its extra bits; 32768
// (or -32768) is category 16, without extra bits.
void encode_difference(BitWriter &bw, const Coder &dc, int diff);


// ---- pictures of coefficient blocks ----

struct FrameComponent {
    int id, h, v, tq;
};
struct ScanComponent {
    int id, td, ta;
};

// A picture as quantized coefficient blocks, in any sampling layout. Each
// component's blocks cover whole MCUs of an interleaved scan; a scan of one
// component alone covers only the blocks that hold its samples.
class BlockPicture {
  public:
    BlockPicture(int width, int height, std::vector<FrameComponent> comps);

    int width, height;
    std::vector<FrameComponent> comps;
    int hmax = 1, vmax = 1;

    int mcu_cols() const { return (width + 8 * hmax - 1) / (8 * hmax); }
    int mcu_rows() const { return (height + 8 * vmax - 1) / (8 * vmax); }
    // Blocks of component c across and down, whole MCUs.
    int cols(int c) const { return mcu_cols() * comps[size_t(c)].h; }
    int rows(int c) const { return mcu_rows() * comps[size_t(c)].v; }
    // Blocks across and down that a scan of component c alone covers.
    int own_cols(int c) const;
    int own_rows(int c) const;
    // The index in `comps` of the component with identifier id (-1: none).
    int index_of(int id) const;

    Block &block(int c, int bx, int by) { return blocks[size_t(c)][size_t(by) * size_t(cols(c)) + size_t(bx)]; }
    const Block &block(int c, int bx, int by) const {
        return blocks[size_t(c)][size_t(by) * size_t(cols(c)) + size_t(bx)];
    }
    // blocks[c]: component c's blocks row by row, cols(c) x rows(c), zeroed.
    std::vector<std::vector<Block>> blocks;
};

// Huffman tables by class (0: DC, 1: AC) and number, as codes.
struct CoderSet {
    Coder dc[4], ac[4];
};

// Walks the blocks of a scan of `pic` in coding order, for any entropy
// coder: several components interleave in MCUs, one component alone goes
// block by block over the blocks that hold its samples. restart(n) comes
// before every `restart_interval` MCUs after the first (0: never), n counting
// from 0; block(i, blk) for each block of the i-th scan component. False
// (a test failure added) when the scan names a component the picture lacks.
bool walk_scan(const BlockPicture &pic, const std::vector<ScanComponent> &comps, int restart_interval,
               const std::function<void(int n)> &restart, const std::function<void(size_t i, const Block &blk)> &block);

// Entropy-coded data of one scan of `pic` over coefficients ss..se with no
// point transform: a sequential scan (0..63) or a first progressive scan, DC
// (0..0) or an AC band, in the order of walk_scan. A restart marker follows
// every `restart_interval` MCUs (0: none), the DC predictors reset; the data
// ends padded with one bits.
std::vector<uint8_t> scan_data(const BlockPicture &pic, const std::vector<ScanComponent> &comps,
                               const CoderSet &tables, int ss, int se, int restart_interval);

// ---- marker segments ----

// One table of a DHT segment: class 0 (DC) or 1 (AC), number th.
struct DhtTable {
    int cls, th;
    TableSpec table;
};

// One entry of a DAC segment: for class 0 (DC) table tb the conditioning
// bounds as U << 4 | L, for class 1 (AC) the value Kx.
struct DacEntry {
    int cls, tb, value;
};

// A stream put together segment by segment.
class StreamBuilder {
  public:
    StreamBuilder &soi();
    StreamBuilder &eoi();
    // Quantization table tq from 64 values in zigzag order: 16-bit entries
    // when any value exceeds 255.
    StreamBuilder &dqt(int tq, const std::vector<int> &zigzag);
    // Huffman table of class 0 (DC) or 1 (AC), number th.
    StreamBuilder &dht(int cls, int th, const TableSpec &t);
    // Several tables in one DHT segment.
    StreamBuilder &dht(const std::vector<DhtTable> &tables);
    // Frame header SOFn (code 0xC0 + n).
    StreamBuilder &sof(uint8_t code, int width, int height, const std::vector<FrameComponent> &comps,
                       int precision = 8);
    // Frame header SOFn of a picture of blocks.
    StreamBuilder &sof(uint8_t code, const BlockPicture &pic) { return sof(code, pic.width, pic.height, pic.comps); }
    // Arithmetic conditioning of several tables in one DAC segment.
    StreamBuilder &dac(const std::vector<DacEntry> &entries);
    StreamBuilder &dri(int interval);
    StreamBuilder &sos(const std::vector<ScanComponent> &comps, int Ss = 0, int Se = 63, int Ah = 0, int Al = 0);
    // A scan of `pic` (see scan_data): its header and its data, coded with the
    // tables the DHT segments written so far define and restart markers at
    // the interval of the last DRI segment.
    StreamBuilder &scan(const BlockPicture &pic, const std::vector<ScanComponent> &comps, int Ss = 0, int Se = 63);
    // Comment segment COM holding the text.
    StreamBuilder &com(const std::string &text);
    // Application segment APPn.
    StreamBuilder &app(int n, const std::vector<uint8_t> &payload);
    // APP14 segment of Adobe with the given colour transform.
    StreamBuilder &adobe(int transform);
    // Any other segment: FF code, length, payload.
    StreamBuilder &segment(uint8_t code, const std::vector<uint8_t> &payload);
    // Entropy-coded data as written (pad it first).
    StreamBuilder &data(const std::vector<uint8_t> &bytes);
    // The four tables of Annex K.3: DC and AC 0 (luminance), 1 (chrominance).
    StreamBuilder &standard_tables();
    std::vector<uint8_t> out;

  private:
    TableSpec tables_[2][4] = {}; // by class and number, as the DHT segments define them
    int restart_interval_ = 0;
};

} // namespace qeltest

#endif
