// Fuzz target of the decode call in every coding process. The last bytes of
// the input choose how the host calls it: transform mode, down_sample,
// output type, host strides and plane sizes, processor level, memory or
// file output, an Exif request and the open parameters; the rest is the
// stream. The planes are sized from the information call as a host would,
// each ending at an inaccessible page, sometimes one byte short. A decode
// may fail, but never touches memory it was not given, and the handle then
// decodes a good stream exactly as a fresh handle does.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "idct/idct.h"
#include "qel_core.h"

using namespace qelfuzz;

namespace {

#include "good_stream.inc"

// Beyond this a plane is not given its picture's size: the decode must
// refuse the small one instead.
constexpr int64_t kMaxPlaneBytes = int64_t(16) << 20;
constexpr int64_t kRefusedPlaneBytes = 4096;
// Lossless and JPEG-LS scans decode every line even after their data ends,
// so a stream of a hundred bytes can declare a picture that takes seconds
// under the sanitizers, whatever the scale of its output. A host accepts
// that cost by giving the planes; beyond this many full-size samples the
// target gives only the small planes (and no file), so the decode refuses
// at once and the run measures hangs, not picture sizes.
constexpr int64_t kMaxDecodedSamples = int64_t(1) << 22;

enum class Strides { Library, Tight, Padded, Wild };
enum class LibrarySize { WholeBlocks, Rows, Tight };

struct Options {
    int32_t mode;
    int32_t down_sample;
    int32_t out_type;
    Strides strides;
    LibrarySize library_size;
    uint8_t pad;
    uint8_t wild[4];
    int short_plane; // -1: none
    bool to_file;
    bool exif;
    size_t exif_size;
    bool reuse;
    int open_kind;
    uint32_t cpu;
};

Options read_options(OptionReader &o) {
    static const int32_t kOutTypes[8] = {OUT_TYPES, JPEG_OUT_YUV420, JPEG_OUT_GRAY, JPEG_OUT_YUV444, 0, 2, 7, 6};
    static const uint32_t kCpu[4] = {0, CPU_MMX, CPU_MMX | CPU_SSE | CPU_SSE2, CPU_ALL};
    Options p{};
    const uint8_t m = o.byte();
    p.mode = m < 240 ? int32_t(m % 15) : (m & 1 ? -1 : 20);
    p.down_sample = int32_t(o.below(18));
    p.out_type = kOutTypes[o.below(8)];
    const uint8_t s = o.byte();
    p.strides = Strides(s % 4);
    p.library_size = LibrarySize((s / 4) % 3);
    p.pad = uint8_t(1 + o.below(64));
    for (auto &w : p.wild) w = o.byte();
    const uint8_t sh = o.byte();
    p.short_plane = sh % 4 == 0 ? int((sh / 4) % 4) : -1;
    p.to_file = o.below(8) == 0;
    const uint8_t e = o.byte();
    p.exif = e % 4 == 0;
    p.exif_size = size_t(e / 4) * 16;
    p.reuse = o.below(2) == 0;
    p.open_kind = int(o.below(3));
    p.cpu = kCpu[o.below(4)];
    return p;
}

JPEG_DEC_HANDLE open_handle(int kind) {
    JPEG_DEC_OPEN_PARAM small{64, 1}, large{4000, 1};
    if (kind == 0) return JPEG_Dec_Open(nullptr);
    return JPEG_Dec_Open(kind == 1 ? &small : &large);
}

// The scale a decode settles on.
int scale_used(const Options &o) {
    if (o.to_file) return 8;
    return o.down_sample >= 1 && o.down_sample <= 16 ? o.down_sample : 8;
}

// A stride the host might get wrong in every way.
int64_t wild_stride(uint8_t b, const PlaneSize &p) {
    switch (b % 8) {
    case 0: return -1;
    case 1: return 1;
    case 2: return p.w - 1;
    case 3: return p.w + 1;
    case 4: return p.lib_w;
    case 5: return p.lib_w + 16;
    case 6: return 3 * p.w;
    default: return int64_t(int8_t(b)) * 97;
    }
}

// The host's planes for one decode.
struct Planes {
    std::unique_ptr<GuardedBlock> mem[4];
    int64_t tight_bytes[4] = {}; // what the picture part of each plane needs
    int count = 0;
};

int components(const PictureFacts &f) { return f.nb >= 1 && f.nb <= 4 ? f.nb : 1; }

bool too_large(const PictureFacts &f) {
    const int64_t w = f.width > 0 ? f.width : 0, h = f.height > 0 ? f.height : 0;
    return w * h * components(f) > kMaxDecodedSamples;
}

// `small`: every plane gets only the refused size.
Planes make_planes(const PictureFacts &f, const Options &o, bool small, JPEG_DEC_OUTPUT_PARAM *out) {
    Planes pl;
    const int scale = scale_used(o);
    const int32_t type = output_type_used(f, o.out_type);
    pl.count = is_packed_type(f.jpeg_type) ? 1 : components(f);
    for (int c = 0; c < pl.count; ++c) {
        const PlaneSize p = plane_size(f, scale, type, c);
        int64_t stride = 0, bytes = 0;
        switch (o.strides) {
        case Strides::Library: {
            const int64_t mcu = int64_t(scale) * (f.v[c] ? f.v[c] : 1);
            const int64_t rows = mcu ? (p.h + mcu - 1) / mcu * mcu : p.h;
            bytes = o.library_size == LibrarySize::WholeBlocks ? p.lib_w * rows
                    : o.library_size == LibrarySize::Rows      ? p.lib_w * p.h
                                                               : p.w * p.h;
            break;
        }
        case Strides::Tight:
            stride = p.w;
            bytes = p.w * p.h;
            break;
        case Strides::Padded:
            stride = p.w + o.pad;
            bytes = stride * p.h;
            break;
        case Strides::Wild:
            stride = wild_stride(o.wild[c], p);
            bytes = (stride > p.w ? stride : p.w) * p.h;
            break;
        }
        pl.tight_bytes[c] = p.w * p.h;
        if (c == o.short_plane && bytes > 0) --bytes;
        if (bytes <= 0 || bytes > kMaxPlaneBytes || small) bytes = kRefusedPlaneBytes;
        if (stride < INT32_MIN || stride > INT32_MAX) stride = 0;
        // Fresh pages read as zeros and cost nothing until written.
        pl.mem[c].reset(new GuardedBlock(size_t(bytes)));
        out->out_buf[c] = pl.mem[c]->data();
        out->buffersize[c] = int32_t(bytes);
        out->out_stride[c] = int32_t(stride);
    }
    return pl;
}

struct Result {
    int32_t status;
    JPEG_DEC_OUTPUT_PARAM out;
    int32_t out_type;
    std::vector<uint8_t> bytes; // planes or file contents
};

// Everything a decode wrote, for comparisons.
void collect(Result &r, Planes &pl, FILE *file) {
    if (file) {
        std::fflush(file);
        long n = std::ftell(file);
        if (n > 0) {
            r.bytes.resize(size_t(n));
            std::rewind(file);
            if (std::fread(r.bytes.data(), 1, size_t(n), file) != size_t(n)) fail("reading back the file output");
        }
        return;
    }
    for (int c = 0; c < pl.count; ++c) {
        const uint8_t *p = pl.mem[c]->data();
        r.bytes.insert(r.bytes.end(), p, p + pl.mem[c]->size());
    }
}

// The frame a decode reports is the one the information call described.
bool same_frame(const PictureFacts &f, const JPEG_DEC_OUTPUT_PARAM &out, int32_t out_type) {
    const int64_t d = out.down_sample;
    const int64_t w = d == 8 ? f.width : (f.width * d + 7) / 8, h = d == 8 ? f.height : (f.height * d + 7) / 8;
    return out.width == w && out.height == h && out.coding_type == f.coding_type &&
           (out_type == JPEG_OUT_YUV420 || out.jpeg_type == f.jpeg_type);
}

Result decode(JPEG_DEC_HANDLE h, GuardedStream &stream, const Options &asked) {
    Result r{};
    PictureFacts f{};
    const int32_t info = read_facts(h, stream.data(), stream.size(), &f);
    if (info != 0) f = PictureFacts{1, 1, JPEG_TYPE_GRAY, 0, 8, 1, 1, 1, {1}, {1}};
    const bool small = too_large(f);
    Options o = asked;
    if (small) o.to_file = false;

    JPEG_DEC_OUTPUT_PARAM &out = r.out;
    Planes pl = make_planes(f, o, small, &out);
    std::unique_ptr<FILE, int (*)(FILE *)> file(nullptr, std::fclose);
    if (o.to_file) {
        file.reset(std::tmpfile());
        if (!file) fail("tmpfile");
        out.out_buf[0] = nullptr;
        out.out_file = file.get();
    }
    out.down_sample = o.down_sample;
    GuardedBlock exif_mem(o.exif_size ? o.exif_size : 1);
    JPEG_EXIF_BUF exif_buf{exif_mem.data(), int32_t(o.exif_size), 0};
    JPEG_EXIF_REQ exif_req{1, &exif_buf};
    if (o.exif) out.pExifReq = &exif_req;

    JPEG_DEC_INPUT_PARAM in{stream.data(), stream.size(), o.out_type, o.mode};
    r.status = JPEG_Dec_Decode(h, &in, &out);
    r.out_type = in.nColorspace;

    if (r.status > stream.size()) fail("more bytes consumed than the stream holds");
    for (int c = 0; c < pl.count; ++c)
        if (!pl.mem[c]->intact()) fail("write in front of a plane");
    if (!exif_mem.intact()) fail("write in front of the Exif buffer");
    if (o.exif && exif_buf.nExifLen > o.exif_size) fail("Exif length beyond the buffer");
    // A plane one byte short of the picture cannot hold it (when the frame
    // decoded is the first one, which the information call described).
    if (info == 0 && r.status >= 0 && same_frame(f, out, r.out_type) && !o.to_file && o.short_plane >= 0 &&
        o.short_plane < pl.count &&
        int64_t(pl.mem[o.short_plane]->size()) < pl.tight_bytes[o.short_plane] && !is_packed_type(f.jpeg_type))
        fail("a decode succeeded into a plane too small for the picture");
    collect(r, pl, file.get());
    return r;
}

// The handle decodes a good stream as a fresh handle does.
void check_reuse(JPEG_DEC_HANDLE used, const Options &o) {
    GuardedStream good(kGoodStream, kGoodStream_len);
    Options g = o;
    g.short_plane = -1;
    g.exif = false;
    const Result a = decode(used, good, g);
    JPEG_DEC_HANDLE fresh = open_handle(o.open_kind);
    if (!fresh) fail("open");
    qel_jpegdec_set_cpu_mask(fresh, o.cpu);
    const Result b = decode(fresh, good, g);
    JPEG_Dec_Close(fresh);
    if (a.status != b.status) fail("a used handle decodes a good stream with another status");
    if (a.status < 0) return;
    if (a.out.width != b.out.width || a.out.height != b.out.height || a.out_type != b.out_type ||
        a.out.down_sample != b.out.down_sample || std::memcmp(a.out.out_stride, b.out.out_stride, sizeof a.out.out_stride))
        fail("a used handle reports a good stream otherwise");
    if (a.bytes != b.bytes) fail("a used handle decodes a good stream into other samples");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    OptionReader reader(data, size);
    const Options o = read_options(reader);
    GuardedStream stream(reader.data(), reader.size());

    JPEG_DEC_HANDLE h = open_handle(o.open_kind);
    if (!h) fail("open");
    qel_jpegdec_set_cpu_mask(h, o.cpu);
    decode(h, stream, o);
    if (o.reuse) check_reuse(h, o);
    JPEG_Dec_Close(h);
    return 0;
}
