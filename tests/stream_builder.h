// Builder of test streams for the entropy decoders' tests: Huffman tables
// and their codes, entropy-coded data with byte stuffing, restart and other
// markers, and the marker segments of whole pictures (SOI, DQT, DHT, SOF,
// DRI, SOS, EOI).
#ifndef QEL_TEST_STREAM_BUILDER_H
#define QEL_TEST_STREAM_BUILDER_H

#include <cstdint>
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

// Codes a block of a sequential Huffman scan; *pred is the component's DC
// predictor, updated.
void encode_block(BitWriter &bw, const Coder &dc, const Coder &ac, const Block &blk, int *pred);

// ---- lossless differences (SOF3) ----

// A DC table of every lossless category, 0..16 (codes of 2 to 7 bits).
extern const TableSpec kLosslessDc;

// Codes one lossless difference: its category, then its extra bits; 32768
// (or -32768) is category 16, without extra bits.
void encode_difference(BitWriter &bw, const Coder &dc, int diff);

// ---- marker segments ----

struct FrameComponent {
    int id, h, v, tq;
};
struct ScanComponent {
    int id, td, ta;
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
    // Frame header SOFn (code 0xC0 + n).
    StreamBuilder &sof(uint8_t code, int width, int height, const std::vector<FrameComponent> &comps,
                       int precision = 8);
    StreamBuilder &dri(int interval);
    StreamBuilder &sos(const std::vector<ScanComponent> &comps, int Ss = 0, int Se = 63, int Ah = 0, int Al = 0);
    // Any other segment: FF code, length, payload.
    StreamBuilder &segment(uint8_t code, const std::vector<uint8_t> &payload);
    // Entropy-coded data as written (pad it first).
    StreamBuilder &data(const std::vector<uint8_t> &bytes);
    // The four tables of Annex K.3: DC and AC 0 (luminance), 1 (chrominance).
    StreamBuilder &standard_tables();
    std::vector<uint8_t> out;
};

} // namespace qeltest

#endif
