// decode_sweep: decodes streams in every combination of settings and prints
// one line per call, so that the outputs of two builds of the library can be
// compared line for line (scripts/compare_builds.sh does that).
//
// Build against the core static library of any build:
//   g++ -O2 -std=c++17 -I SRC/src/jpegdec scripts/decode_sweep.cpp
//       BUILD/libqeljpegdec_core.a -o decode_sweep
// (-I names the folder of qeljpegdec.h and the folder of qel_core.h, if these
// ever part.) It uses only the public interface and the processor-level seam.
//
// Usage: decode_sweep [--quick] [--exact-messages] [--show-messages]
//                     [--no-file-output] FILE...
//
// The files are taken in sorted order. Each stream gets one handle, and every
// call below runs on it in this fixed order, so that the handle's state
// carries from one setting to the next as it does in a host:
//   open, information call, stand-alone parser;
//   memory output ("mem": host strides 0, planes of whole MCUs) for mode
//   0..14 x down_sample 1..8, 16 x output type 1, 3, 4, 5 x processor level
//   none, mmx, sse, sse2, avx2 (those the machine has), innermost last;
//   memory output with tight rows ("tight": plane 0 stride = picture width,
//   so edge blocks are clipped) for the settings above whose mode is 1 or
//   whose down_sample is 8 (the others decode as mode 1 anyway);
//   file output (tmpfile) at full size in mode 1 for every output type and
//   level, at file offsets 0 and 5;
//   the information call again.
// --quick leaves out the settings whose mode is not 1 and whose down_sample
// is not 8 (they decode as mode 1 after a warning): every transform, size,
// output type and level is still met, in about a third of the time.
// One process takes its streams one after another (compare_builds.sh runs a
// process per stream, two at a time).
//
// Per memory decode:
//   FILE MODE SCALE TYPE CPU mem|tight ret=R out=WxH cs=C jt=J ct=T bits=B
//     ds=D stride=S0,S1,S2,S3 bufs=.... rsv=A,B exif=LEN:HASH msg=LINES:HASH
//     over=PLANES hash=P0,P1,P2,P3
// ret is the status, out= ... ds= the output record and the output type
// written back, bufs tells per plane pointer whether the call kept it (k),
// cleared it (0) or changed it (x), rsv the two reserved words (filled with
// 0x5a5a5a5a before the call). Every output-only field starts at -7, so one
// the call does not write shows as -7. hash gives, per plane, the XXH64 of the
// whole host buffer plus a guard zone behind it, filled with a fixed pattern
// before the call: writes outside the picture change it too; over= names the
// planes written past their declared size.
// msg hashes what the library printed to standard output during the call.
// File lines end with size=FILE_BYTES pos=FTELL hash=HASH_OF_THE_WHOLE_FILE.
//
// Messages carry source line numbers, which move with any edit of the code:
// by default a number that follows an operation or file name at the start of
// a message line ("JPEG_Dec_Decode,301:", "[op,77]:", "Line:12") becomes '#',
// and a source path keeps its last component only. --exact-messages hashes
// the raw text; --show-messages prints the (masked) text in place of its hash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "qel_core.h"
#include "qeljpegdec.h"

namespace {

// ---- hash -------------------------------------------------------------------

// XXH64 (seed 0): fast enough to hash every host buffer whole after each
// decode, and far beyond any chance of two different buffers agreeing.
class Xxh64 {
public:
    static uint64_t of(const uint8_t *p, size_t n)
    {
        size_t i = 0;
        uint64_t h;
        if (n >= 32) {
            uint64_t v[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
            for (; n - i >= 32; i += 32)
                for (int lane = 0; lane < 4; ++lane)
                    v[lane] = round(v[lane], read64(p + i + 8 * lane));
            h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
            for (uint64_t lane : v)
                h = (h ^ round(0, lane)) * kP1 + kP4;
        } else {
            h = kP5;
        }
        h += n;
        for (; n - i >= 8; i += 8)
            h = rotl(h ^ round(0, read64(p + i)), 27) * kP1 + kP4;
        if (n - i >= 4) {
            h = rotl(h ^ (read32(p + i) * kP1), 23) * kP2 + kP3;
            i += 4;
        }
        for (; i < n; ++i)
            h = rotl(h ^ (p[i] * kP5), 11) * kP1;
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        return h ^ (h >> 32);
    }

private:
    static const uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull,
                          kP4 = 0x85EBCA77C2B2AE63ull, kP5 = 0x27D4EB2F165667C5ull;

    static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t round(uint64_t acc, uint64_t in) { return rotl(acc + in * kP2, 31) * kP1; }
    static uint64_t read64(const uint8_t *p)
    {
        uint64_t v;
        std::memcpy(&v, p, 8); // x86: little-endian
        return v;
    }
    static uint64_t read32(const uint8_t *p)
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
};

std::string hash_hex(const uint8_t *p, size_t n)
{
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(Xxh64::of(p, n)));
    return out;
}

std::string hash_hex(const std::string &s) { return hash_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

// Published digests: short input, one 32-byte stripe and more, all tails.
bool hash_works()
{
    std::string mixed;
    for (int i = 0; i < 3 * 256; ++i)
        mixed += static_cast<char>(i & 0xFF);
    mixed += "xyz12";
    return hash_hex("") == "ef46db3751d8e999" && hash_hex("abc") == "44bc2cf5ad770999" &&
           hash_hex(std::string(1000, 'a')) == "56e43b712eda4223" && hash_hex(mixed) == "9b7d50c047818b1b";
}

// ---- settings -------------------------------------------------------------

struct CpuLevel {
    const char *name;
    uint32_t mask; // CPU_* bits of the library (idct/idct.h): MMX 0x1, SSE 0x4, SSE2 0x8, AVX2 0x80
    bool present;
};

std::vector<CpuLevel> machine_cpu_levels()
{
    __builtin_cpu_init();
    const bool mmx = __builtin_cpu_supports("mmx"), sse = __builtin_cpu_supports("sse");
    const bool sse2 = __builtin_cpu_supports("sse2"), avx2 = __builtin_cpu_supports("avx2");
    const CpuLevel all[] = {
        {"none", 0x0, true},
        {"mmx", 0x1, mmx},
        {"sse", 0x5, mmx && sse},
        {"sse2", 0xD, mmx && sse && sse2},
        {"avx2", 0x8D, mmx && sse && sse2 && avx2},
    };
    std::vector<CpuLevel> levels;
    for (const CpuLevel &l : all)
        if (l.present)
            levels.push_back(l);
    return levels;
}

struct Options {
    bool quick = false;
    bool exact_messages = false;
    bool show_messages = false;
    bool file_output = true;
    std::vector<std::string> files;
};

// Host strides: 0 (the library's own, planes of whole MCUs), or the picture
// width for plane 0 (tight rows, edge blocks clipped).
enum class Layout { Library, Tight };

struct Sweep {
    std::vector<int> modes, scales, types;
    std::vector<CpuLevel> cpus;
    std::vector<long> file_offsets{0, 5};
    bool quick = false;

    // Modes other than 1 at scaled sizes decode as mode 1 after a warning.
    bool distinct(int mode, int scale) const { return mode == JPEG_IDCT_ISLOW || scale == 8; }
    bool wanted(int mode, int scale) const { return !quick || distinct(mode, scale); }
};

Sweep sweep_for(const Options &o)
{
    Sweep s;
    for (int m = 0; m <= 14; ++m)
        s.modes.push_back(m);
    s.scales = {1, 2, 3, 4, 5, 6, 7, 8, 16};
    s.quick = o.quick;
    s.types = {JPEG_OUT_YUV420, JPEG_OUT_GRAY, JPEG_OUT_YUV444, OUT_TYPES};
    s.cpus = machine_cpu_levels();
    return s;
}

// ---- captured standard output --------------------------------------------

// Sends standard output to a temporary file for the whole run; the sweep's
// own lines go to the original standard output through `lines`.
class StdoutCapture {
public:
    bool start()
    {
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        tmp_ = std::tmpfile();
        if (saved < 0 || !tmp_ || dup2(fileno(tmp_), STDOUT_FILENO) < 0)
            return false;
        lines = fdopen(saved, "w");
        // Whole lines only, so that a crash leaves the last finished call.
        return lines != nullptr && setvbuf(lines, nullptr, _IOLBF, 1 << 16) == 0;
    }

    // Empties the capture before a call.
    void begin()
    {
        std::fflush(stdout);
        std::fseek(stdout, 0, SEEK_SET);
        if (ftruncate(STDOUT_FILENO, 0) != 0)
            std::perror("ftruncate");
    }

    // What the library printed since begin().
    std::string end()
    {
        std::fflush(stdout);
        const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = pread(STDOUT_FILENO, &text[got], text.size() - got, static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        return text;
    }

    FILE *lines = nullptr;

private:
    FILE *tmp_ = nullptr;
};

// Replaces the source line numbers of message banners by '#' and cuts source
// paths to their last component, line by line.
std::string mask_source_lines(const std::string &text)
{
    static const std::regex lead(R"(^(\s*\[?)((?:[A-Za-z_./][A-Za-z0-9_./-]*[,:])+)(\d+)(\s?[:\]]))");
    static const std::regex line_field(R"(Line:\d+)");
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t stop = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(pos, stop - pos);
        std::smatch m;
        if (std::regex_search(line, m, lead)) {
            std::string names = m[2].str();
            names = std::regex_replace(names, std::regex(R"([^,:]*/)"), "");
            line = m[1].str() + names + "#" + m[4].str() + m.suffix().str();
        }
        out += std::regex_replace(line, line_field, "Line:#");
        pos = stop;
    }
    return out;
}

std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 32 || c > 126 || c == ' ') {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

class MessageDigest {
public:
    explicit MessageDigest(const Options &o) : exact_(o.exact_messages), show_(o.show_messages) {}

    // "LINES:HASH" of one call's messages (or their text with --show-messages).
    std::string field(const std::string &raw)
    {
        if (raw.empty())
            return "0:-";
        auto it = cache_.find(raw);
        if (it != cache_.end())
            return it->second;
        const std::string text = exact_ ? raw : mask_source_lines(raw);
        const long lines = std::count(text.begin(), text.end(), '\n');
        const std::string f = std::to_string(lines) + ":" + (show_ ? printable(text) : hash_hex(text));
        cache_.emplace(raw, f);
        return f;
    }

private:
    bool exact_, show_;
    std::unordered_map<std::string, std::string> cache_;
};

// ---- host buffers ---------------------------------------------------------

const size_t kGuard = 256;        // bytes hashed behind each declared plane
const size_t kTokenPlane = 64;    // planes given when the information call fails
const size_t kMaxPlane = 1u << 30; // larger pictures get token planes too
const int kUnwritten = -7;
const int32_t kReservedFill = 0x5a5a5a5a;

// A fixed byte pattern, the same in every run, that no plane value
// reproduces by chance over a long run.
class Pattern {
public:
    const uint8_t *bytes(size_t n)
    {
        if (data_.size() < n) {
            uint32_t x = 0x12345678u + static_cast<uint32_t>(data_.size());
            for (size_t i = data_.size(); i < n; ++i) {
                x = x * 1664525u + 1013904223u;
                data_.push_back(static_cast<uint8_t>(x >> 24));
            }
        }
        return data_.data();
    }

    // Hash of the first n bytes of `buf`, with a shortcut for untouched buffers.
    std::string hash(const uint8_t *buf, size_t n)
    {
        if (std::memcmp(buf, bytes(n), n) == 0) {
            auto it = untouched_.find(n);
            if (it == untouched_.end())
                it = untouched_.emplace(n, hash_hex(bytes(n), n)).first;
            return it->second;
        }
        return hash_hex(buf, n);
    }

private:
    std::vector<uint8_t> data_;
    std::unordered_map<size_t, std::string> untouched_;
};

bool is_packed(int32_t jpeg_type) { return jpeg_type == JPEG_TYPE_BGR24 || jpeg_type == JPEG_TYPE_LS_RGB; }

size_t round_up(size_t v, size_t to) { return (v + to - 1) / to * to; }

// Bytes declared for each plane at output block edge `scale`: whole MCUs of
// up to 4x4 blocks with a further MCU on the right and at the bottom, three
// bytes a sample for packed pictures. 0 when no frame is known.
size_t plane_bytes(const JPEG_DEC_INFO &info, bool have_info, int scale)
{
    if (!have_info || info.width < 1 || info.height < 1)
        return kTokenPlane;
    const size_t w = round_up(static_cast<size_t>(info.width), 32) + 32;
    const size_t h = round_up(static_cast<size_t>(info.height), 32) + 32;
    const size_t stride = w * static_cast<size_t>(scale) / 8 * (is_packed(info.jpeg_type) ? 3 : 1);
    const size_t rows = h * static_cast<size_t>(scale) / 8;
    const size_t bytes = stride * rows;
    return bytes > kMaxPlane ? kTokenPlane : bytes;
}

struct HostPlanes {
    std::vector<uint8_t> store[4];
    size_t declared = 0;

    void prepare(size_t bytes, Pattern &pattern)
    {
        declared = bytes;
        const uint8_t *p = pattern.bytes(bytes + kGuard);
        for (auto &s : store) {
            if (s.size() < bytes + kGuard)
                s.resize(bytes + kGuard);
            std::memcpy(s.data(), p, bytes + kGuard);
        }
    }

    // The planes whose guard zone the call wrote into, "-" for none.
    std::string overruns(Pattern &pattern) const
    {
        const uint8_t *p = pattern.bytes(declared + kGuard) + declared;
        std::string s;
        for (int i = 0; i < 4; ++i)
            if (std::memcmp(store[i].data() + declared, p, kGuard) != 0)
                s += (s.empty() ? "" : ",") + std::to_string(i);
        return s.empty() ? "-" : s;
    }
};

// Exif request on every call: a buffer larger than any segment, filled with
// the pattern; the field gives the copied length (2779096485 = 0xa5a5a5a5,
// not written) and hashes the whole buffer ('!' when the call changed the
// buffer record itself).
struct ExifProbe {
    static const size_t kSize = 65536 + 16;
    std::vector<uint8_t> bytes;
    JPEG_EXIF_BUF buf{};
    JPEG_EXIF_REQ req{};

    JPEG_EXIF_REQ *arm(Pattern &pattern)
    {
        bytes.assign(pattern.bytes(kSize), pattern.bytes(kSize) + kSize);
        buf = JPEG_EXIF_BUF{};
        buf.pBuf = bytes.data();
        buf.nBufSize = static_cast<int32_t>(kSize);
        buf.nExifLen = 0xA5A5A5A5u;
        req = JPEG_EXIF_REQ{};
        req.nEnable = 1;
        req.pExifBuf = &buf;
        return &req;
    }

    std::string field(Pattern &pattern) const
    {
        return std::to_string(buf.nExifLen) + ":" + pattern.hash(bytes.data(), kSize) +
               (buf.pBuf == bytes.data() && buf.nBufSize == static_cast<int32_t>(kSize) ? "" : "!");
    }
};

// ---- one stream -----------------------------------------------------------

std::string fmt(const char *f, long a) { char b[64]; std::snprintf(b, sizeof b, f, a); return b; }

struct Call {
    JPEG_DEC_INPUT_PARAM in{};
    JPEG_DEC_OUTPUT_PARAM out{};
    uint8_t *given[4] = {};
};

void preset_output(JPEG_DEC_OUTPUT_PARAM &out)
{
    for (int i = 0; i < 4; ++i)
        out.out_stride[i] = 0;
    out.width = out.height = out.bits = out.jpeg_type = out.coding_type = kUnwritten;
    out.reserved17 = out.reserved19 = kReservedFill;
}

std::string output_record_fields(const Call &c)
{
    const JPEG_DEC_OUTPUT_PARAM &o = c.out;
    std::string s = "out=" + std::to_string(o.width) + "x" + std::to_string(o.height);
    s += " cs=" + std::to_string(c.in.nColorspace) + " jt=" + std::to_string(o.jpeg_type);
    s += " ct=" + std::to_string(o.coding_type) + " bits=" + std::to_string(o.bits);
    s += " ds=" + std::to_string(o.down_sample) + " stride=";
    for (int i = 0; i < 4; ++i)
        s += (i ? "," : "") + std::to_string(o.out_stride[i]);
    s += " bufs=";
    for (int i = 0; i < 4; ++i)
        s += o.out_buf[i] == c.given[i] ? 'k' : o.out_buf[i] ? 'x' : '0';
    s += " rsv=" + fmt("%lx", static_cast<uint32_t>(o.reserved17)) + "," +
         fmt("%lx", static_cast<uint32_t>(o.reserved19));
    return s;
}

class StreamSweep {
public:
    StreamSweep(const std::string &name, const std::vector<uint8_t> &data, const Sweep &sweep, StdoutCapture &cap,
                MessageDigest &msgs, Pattern &pattern, bool file_output)
        : name_(name), data_(data), sweep_(sweep), cap_(cap), msgs_(msgs), pattern_(pattern),
          file_output_(file_output)
    {
    }

    void run()
    {
        JPEG_DEC_OPEN_PARAM open{4096, 4096};
        cap_.begin();
        hnd_ = JPEG_Dec_Open(&open);
        emit(name_ + " open " + (hnd_ ? "ok" : "null") + " msg=" + msgs_.field(cap_.end()));
        if (!hnd_)
            return;
        have_info_ = information_call("info", &info_) == 0;
        parser_call();
        for (int mode : sweep_.modes)
            for (int scale : sweep_.scales)
                if (sweep_.wanted(mode, scale))
                    for (int type : sweep_.types)
                        for (const CpuLevel &cpu : sweep_.cpus)
                            memory_decode(mode, scale, type, cpu, Layout::Library);
        for (int mode : sweep_.modes)
            for (int scale : sweep_.scales)
                if (sweep_.distinct(mode, scale))
                    for (int type : sweep_.types)
                        for (const CpuLevel &cpu : sweep_.cpus)
                            memory_decode(mode, scale, type, cpu, Layout::Tight);
        if (file_output_)
            for (int type : sweep_.types)
                for (const CpuLevel &cpu : sweep_.cpus)
                    for (long offset : sweep_.file_offsets)
                        file_decode(type, cpu, offset);
        information_call("info-again", nullptr);
        cap_.begin();
        JPEG_Dec_Close(hnd_);
        emit(name_ + " close msg=" + msgs_.field(cap_.end()));
    }

private:
    void emit(const std::string &line) { std::fprintf(cap_.lines, "%s\n", line.c_str()); }

    void fill_input(JPEG_DEC_INPUT_PARAM &in, int type, int mode) const
    {
        in.pStream = data_.data();
        in.nStreamLen = static_cast<int32_t>(data_.size());
        in.nColorspace = type;
        in.nIdctMode = mode;
    }

    // The information call; `keep` receives the record of a successful one.
    int32_t information_call(const char *what, JPEG_DEC_INFO *keep)
    {
        JPEG_DEC_INPUT_PARAM in{};
        fill_input(in, 0, 0);
        JPEG_DEC_INFO got{};
        got.width = got.height = got.jpeg_type = got.coding_type = got.bits = kUnwritten;
        got.pExifReq = exif_.arm(pattern_);
        cap_.begin();
        const int32_t ret = JPEG_Dec_Get_Info(hnd_, &in, &got);
        const std::string m = cap_.end();
        if (keep && ret == 0)
            *keep = got;
        emit(name_ + " " + what + " ret=" + std::to_string(ret) + " size=" + std::to_string(got.width) + "x" +
             std::to_string(got.height) + " jt=" + std::to_string(got.jpeg_type) + " ct=" +
             std::to_string(got.coding_type) + " bits=" + std::to_string(got.bits) + " exif=" + exif_.field(pattern_) +
             " msg=" + msgs_.field(m));
        return ret;
    }

    void parser_call()
    {
        cap_.begin();
        JPEG_PARSER_HANDLE p = JPEG_Parser_Open();
        JPEG_PARSER_INPUT in{data_.data(), static_cast<int32_t>(data_.size())};
        JPEG_PARSER_INFO got{kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten};
        const int32_t ret = p ? JPEG_Parser_Start(p, &in, &got) : -99999;
        if (p)
            JPEG_Parser_Close(p);
        emit(name_ + " parser ret=" + std::to_string(ret) + " size=" + std::to_string(got.width) + "x" +
             std::to_string(got.height) + " jt=" + std::to_string(got.jpeg_type) + " ct=" +
             std::to_string(got.coding_type) + " bits=" + std::to_string(got.bits) + " msg=" + msgs_.field(cap_.end()));
    }

    // Row stride of plane 0 equal to the picture width: rows without room for
    // whole blocks, so the placement clips the edge blocks.
    int32_t tight_row(int scale) const
    {
        if (!have_info_)
            return 1;
        return scale == 8 ? info_.width : static_cast<int32_t>((static_cast<int64_t>(info_.width) * scale + 7) / 8);
    }

    std::string setting(int mode, int scale, int type, const CpuLevel &cpu) const
    {
        return name_ + " " + std::to_string(mode) + " " + std::to_string(scale) + " " + std::to_string(type) + " " +
               cpu.name;
    }

    void memory_decode(int mode, int scale, int type, const CpuLevel &cpu, Layout layout)
    {
        planes_.prepare(plane_bytes(info_, have_info_, scale), pattern_);
        Call c;
        fill_input(c.in, type, mode);
        preset_output(c.out);
        for (int i = 0; i < 4; ++i) {
            c.given[i] = c.out.out_buf[i] = planes_.store[i].data();
            c.out.buffersize[i] = static_cast<int32_t>(planes_.declared);
        }
        if (layout == Layout::Tight)
            c.out.out_stride[0] = tight_row(scale);
        c.out.down_sample = scale;
        c.out.pExifReq = exif_.arm(pattern_);
        qel_jpegdec_set_cpu_mask(hnd_, cpu.mask);
        cap_.begin();
        const int32_t ret = JPEG_Dec_Decode(hnd_, &c.in, &c.out);
        const std::string m = cap_.end();
        std::string line = setting(mode, scale, type, cpu) + (layout == Layout::Tight ? " tight" : " mem") + " ret=" + std::to_string(ret) + " " +
                           output_record_fields(c) + " exif=" + exif_.field(pattern_) + " msg=" + msgs_.field(m) +
                           " over=" + planes_.overruns(pattern_) + " hash=";
        for (int i = 0; i < 4; ++i)
            line += (i ? "," : "") + pattern_.hash(planes_.store[i].data(), planes_.declared + kGuard);
        emit(line);
    }

    void file_decode(int type, const CpuLevel &cpu, long offset)
    {
        FILE *f = std::tmpfile();
        if (!f) {
            emit(setting(1, 8, type, cpu) + " file+" + std::to_string(offset) + " tmpfile-failed");
            return;
        }
        std::fwrite(pattern_.bytes(static_cast<size_t>(offset)), 1, static_cast<size_t>(offset), f);
        Call c;
        fill_input(c.in, type, JPEG_IDCT_ISLOW);
        preset_output(c.out);
        c.out.out_file = f;
        c.out.down_sample = 8;
        c.out.pExifReq = exif_.arm(pattern_);
        qel_jpegdec_set_cpu_mask(hnd_, cpu.mask);
        cap_.begin();
        const int32_t ret = JPEG_Dec_Decode(hnd_, &c.in, &c.out);
        const std::string m = cap_.end();
        const long pos = std::ftell(f);
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        std::vector<uint8_t> content(static_cast<size_t>(std::max(0L, std::ftell(f))));
        std::rewind(f);
        content.resize(std::fread(content.data(), 1, content.size(), f));
        std::fclose(f);
        emit(setting(1, 8, type, cpu) + " file+" + std::to_string(offset) + " ret=" + std::to_string(ret) + " " +
             output_record_fields(c) + " exif=" + exif_.field(pattern_) + " msg=" + msgs_.field(m) +
             " size=" + std::to_string(content.size()) + " pos=" + std::to_string(pos) +
             " hash=" + hash_hex(content.data(), content.size()));
    }

    const std::string &name_;
    const std::vector<uint8_t> &data_;
    const Sweep &sweep_;
    StdoutCapture &cap_;
    MessageDigest &msgs_;
    Pattern &pattern_;
    bool file_output_;
    JPEG_DEC_HANDLE hnd_ = nullptr;
    JPEG_DEC_INFO info_{};
    bool have_info_ = false;
    HostPlanes planes_;
    ExifProbe exif_;
};

// ---- driver ---------------------------------------------------------------

bool read_file(const std::string &path, std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data.clear();
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + got);
    const bool ok = !std::ferror(f) && data.size() <= 0x7FFFFFFFu;
    std::fclose(f);
    return ok;
}

const char kUsage[] = "usage: decode_sweep [--quick] [--exact-messages] [--show-messages] [--no-file-output] FILE...\n";

bool parse_options(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            o.quick = true;
        else if (a == "--exact-messages")
            o.exact_messages = true;
        else if (a == "--show-messages")
            o.show_messages = true;
        else if (a == "--no-file-output")
            o.file_output = false;
        else if (a.size() > 1 && a[0] == '-')
            return false;
        else
            o.files.push_back(a);
    }
    std::sort(o.files.begin(), o.files.end());
    return !o.files.empty();
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse_options(argc, argv, opt)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!hash_works()) {
        std::fputs("decode_sweep: the hash code gives wrong digests\n", stderr);
        return 2;
    }
    const Sweep sweep = sweep_for(opt);
    StdoutCapture cap;
    if (!cap.start()) {
        std::perror("decode_sweep: cannot capture standard output");
        return 2;
    }
    MessageDigest msgs(opt);
    Pattern pattern;
    int rc = 0;
    JPEG_Dec_Init();
    for (const std::string &path : opt.files) {
        std::vector<uint8_t> data;
        if (!read_file(path, data)) {
            std::fprintf(stderr, "decode_sweep: cannot read %s\n", path.c_str());
            rc = 1;
            continue;
        }
        StreamSweep(path, data, sweep, cap, msgs, pattern, opt.file_output).run();
    }
    JPEG_Dec_DeInit();
    std::fflush(cap.lines);
    return rc;
}
