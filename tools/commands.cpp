#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "idct/idct.h"
#include "names.h"
#include "picture.h"
#include "qel_core.h"
#include "qeljpegdec.h"
#include "writers.h"

namespace {

// A decoder handle closed when it goes out of scope.
class DecoderHandle {
public:
    explicit DecoderHandle(int max_width)
    {
        JPEG_DEC_OPEN_PARAM param;
        param.nWidth = std::max(1920, max_width);
        param.nHeight = 1080;
        hnd_ = JPEG_Dec_Open(&param);
    }
    ~DecoderHandle() { JPEG_Dec_Close(hnd_); }
    DecoderHandle(const DecoderHandle &) = delete;
    DecoderHandle &operator=(const DecoderHandle &) = delete;
    JPEG_DEC_HANDLE get() const { return hnd_; }

private:
    JPEG_DEC_HANDLE hnd_ = nullptr;
};

int usage_error(const char *command, const std::string &message)
{
    std::fprintf(stderr, "qeljpeg %s: %s\n", command, message.c_str());
    if (const Command *c = find_command(command))
        std::fputs(c->usage.c_str(), stderr);
    return EXIT_USAGE;
}

// A failure before or after the library call (no library status).
int tool_failure(bool json, const std::string &message)
{
    std::fprintf(stderr, "error: %s\n", message.c_str());
    if (json) {
        JsonObject o;
        o.add_raw("status", "null").add("error", message).add("width", 0).add("height", 0);
        std::printf("%s\n", o.str().c_str());
    }
    return EXIT_FAILED;
}

// A negative library status.
int library_failure(bool json, int32_t status, const std::string &context = std::string())
{
    std::string text = status_text(status);
    if (!context.empty())
        text = context + ": " + text;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (json) {
        JsonObject o;
        o.add("status", status).add("error", status_meaning(status)).add("width", 0).add("height", 0);
        std::printf("%s\n", o.str().c_str());
    }
    return EXIT_FAILED;
}

int report_properties(bool json, int32_t status, int32_t width, int32_t height, int32_t type, int32_t coding,
                      int32_t bits)
{
    if (status < 0)
        return library_failure(json, status);
    if (json) {
        JsonObject o;
        o.add("status", status).add("width", width).add("height", height).add("jpeg_type", type);
        o.add("coding_type", coding).add("bits", bits);
        std::printf("%s\n", o.str().c_str());
    } else {
        std::printf("width=%ld height=%ld jpeg_type=%ld (%s) coding_type=%ld (%s) bits=%ld\n",
                    static_cast<long>(width), static_cast<long>(height), static_cast<long>(type),
                    jpeg_type_name(type), static_cast<long>(coding), coding_type_name(coding),
                    static_cast<long>(bits));
    }
    return EXIT_OK;
}

bool load(const std::string &path, std::vector<uint8_t> &data, bool json, int &exit_code)
{
    std::string why;
    if (read_file(path, data, why))
        return true;
    exit_code = tool_failure(json, why);
    return false;
}

// --cpu NAME -> mask of processor features; false for an unknown name.
bool cpu_mask_from_name(const std::string &name, uint32_t &mask)
{
    static const struct {
        const char *name;
        uint32_t mask;
    } kLevels[] = {
        {"none", 0},
        {"mmx", CPU_MMX},
        {"sse", CPU_MMX | CPU_SSE},
        {"sse2", CPU_MMX | CPU_SSE | CPU_SSE2},
        {"avx2", CPU_ALL},
    };
    for (const auto &l : kLevels)
        if (name == l.name) {
            mask = l.mask;
            return true;
        }
    return false;
}

// Options shared by decode and bench. Returns false after printing a usage error.
struct DecodeSettings {
    DecodeRequest req;
    bool limit_cpu = false;
    uint32_t cpu_mask = CPU_ALL;
};

bool read_decode_settings(const char *command, const ParsedArgs &a, DecodeSettings &s, int &exit_code)
{
    const long lo = -2147483647L - 1, hi = 2147483647L;
    struct {
        const char *name;
        long *target;
    } ints[] = {{"--mode", &s.req.mode}, {"--scale", &s.req.scale}, {"--out-type", &s.req.out_type}};
    for (const auto &i : ints)
        if (const std::string *v = a.value(i.name))
            if (!parse_int(*v, lo, hi, *i.target)) {
                exit_code = usage_error(command, std::string(i.name) + " needs an integer, not '" + *v + "'");
                return false;
            }
    if (const std::string *v = a.value("--stride")) {
        std::vector<long> list;
        if (!parse_int_list(*v, lo, hi, 4, list)) {
            exit_code = usage_error(command, "--stride needs 1 to 4 comma-separated integers, not '" + *v + "'");
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            s.req.stride[i] = static_cast<int32_t>(list[i]);
            s.req.has_stride |= list[i] != 0;
        }
    }
    if (const std::string *v = a.value("--cpu")) {
        if (!cpu_mask_from_name(*v, s.cpu_mask)) {
            exit_code = usage_error(command, "--cpu takes none, mmx, sse, sse2 or avx2, not '" + *v + "'");
            return false;
        }
        s.limit_cpu = true;
    }
    return true;
}

std::string plane_list_text(const Picture &pic)
{
    std::string s;
    for (size_t i = 0; i < pic.planes.size(); ++i)
        s += (i ? ", " : "") + std::to_string(pic.planes[i].row_bytes()) + "x" +
             std::to_string(pic.planes[i].height);
    return s;
}

// --- commands ---------------------------------------------------------------

int cmd_version(const ParsedArgs &)
{
    const uint32_t v = JPEG_Dec_lib_getVersion();
    const char *s = JPEG_Dec_lib_get_version();
    std::printf("version: 0x%lx (%lu)\n", static_cast<unsigned long>(v), static_cast<unsigned long>(v));
    std::printf("version string: %s\n", s ? s : "(none)");
    return EXIT_OK;
}

int cmd_info(const ParsedArgs &a)
{
    const bool json = a.has("--json");
    std::vector<uint8_t> data;
    int rc;
    if (!load(a.positionals[0], data, json, rc))
        return rc;
    DecoderHandle h(1920);
    if (!h.get())
        return tool_failure(json, "cannot open a decoder handle");
    JPEG_DEC_INPUT_PARAM in{};
    in.pStream = data.data();
    in.nStreamLen = static_cast<int32_t>(data.size());
    JPEG_DEC_INFO info{};
    const int32_t st = JPEG_Dec_Get_Info(h.get(), &in, &info);
    return report_properties(json, st, info.width, info.height, info.jpeg_type, info.coding_type, info.bits);
}

int cmd_parse(const ParsedArgs &a)
{
    const bool json = a.has("--json");
    std::vector<uint8_t> data;
    int rc;
    if (!load(a.positionals[0], data, json, rc))
        return rc;
    JPEG_PARSER_HANDLE p = JPEG_Parser_Open();
    if (!p)
        return tool_failure(json, "cannot open a parser handle");
    JPEG_PARSER_INPUT in{};
    in.pStream = data.data();
    in.nStreamLen = static_cast<int32_t>(data.size());
    JPEG_PARSER_INFO info{};
    const int32_t st = JPEG_Parser_Start(p, &in, &info);
    JPEG_Parser_Close(p);
    return report_properties(json, st, info.width, info.height, info.jpeg_type, info.coding_type, info.bits);
}

int cmd_exif(const ParsedArgs &a)
{
    const std::string *out_path = a.value("--output");
    if (!out_path)
        return usage_error("exif", "missing -o OUT");
    std::vector<uint8_t> data;
    int rc;
    if (!load(a.positionals[0], data, false, rc))
        return rc;
    DecoderHandle h(1920);
    if (!h.get())
        return tool_failure(false, "cannot open a decoder handle");
    std::vector<uint8_t> exif(std::max<size_t>(data.size(), 1));
    JPEG_EXIF_BUF buf{};
    buf.pBuf = exif.data();
    buf.nBufSize = static_cast<int32_t>(exif.size());
    JPEG_EXIF_REQ req{};
    req.nEnable = 1;
    req.pExifBuf = &buf;
    JPEG_DEC_INPUT_PARAM in{};
    in.pStream = data.data();
    in.nStreamLen = static_cast<int32_t>(data.size());
    JPEG_DEC_INFO info{};
    info.pExifReq = &req;
    const int32_t st = JPEG_Dec_Get_Info(h.get(), &in, &info);
    if (st < 0)
        return library_failure(false, st);
    if (buf.nExifLen == 0) {
        std::fprintf(stderr, "%s: no Exif data before the frame header\n", a.positionals[0].c_str());
        return EXIT_FAILED;
    }
    if (buf.nExifLen > exif.size())
        return tool_failure(false, "the library reports more Exif bytes than the buffer holds");
    FILE *f = std::fopen(out_path->c_str(), "wb");
    if (!f)
        return tool_failure(false, "cannot create " + *out_path + ": " + std::strerror(errno));
    const bool ok = std::fwrite(exif.data(), 1, buf.nExifLen, f) == buf.nExifLen;
    if (std::fclose(f) != 0 || !ok)
        return tool_failure(false, "cannot write " + *out_path);
    std::printf("wrote %lu bytes of Exif data to %s\n", static_cast<unsigned long>(buf.nExifLen),
                out_path->c_str());
    return EXIT_OK;
}

int cmd_decode(const ParsedArgs &a)
{
    const bool json = a.has("--json");
    DecodeSettings s;
    int rc;
    if (!read_decode_settings("decode", a, s, rc))
        return rc;
    const std::string *out_path = a.value("--output");
    if (!out_path)
        return usage_error("decode", "missing -o OUT");
    const OutputWriter *writer = find_writer(*out_path);
    if (!writer)
        return usage_error("decode", "cannot tell the output format of '" + *out_path + "' from its extension");
    DecodeJob job;
    if (!load(a.positionals[0], job.stream, json, rc))
        return rc;
    FrameHeader pre;
    const bool have_pre = find_frame_header(job.stream.data(), job.stream.size(), pre);
    DecoderHandle h(have_pre ? pre.width : 0);
    if (!h.get())
        return tool_failure(json, "cannot open a decoder handle");
    if (s.limit_cpu)
        qel_jpegdec_set_cpu_mask(h.get(), s.cpu_mask);

    std::string why;
    if (job.prepare(h.get(), s.req, why) >= 0 && !job.have_frame)
        return tool_failure(json, why);
    JPEG_DEC_INPUT_PARAM in;
    JPEG_DEC_OUTPUT_PARAM out;
    const int32_t st = job.decode(h.get(), s.req, in, out);
    if (st < 0)
        return library_failure(json, st);
    Picture pic;
    if (!job.extract(s.req, in, out, pic, why))
        return tool_failure(json, why);
    if (!writer->write(*out_path, pic, why))
        return tool_failure(json, why);

    if (json) {
        std::string planes = "[";
        for (size_t i = 0; i < pic.planes.size(); ++i) {
            JsonObject p;
            p.add("width", pic.planes[i].width).add("height", pic.planes[i].height);
            p.add("stride", pic.planes[i].row_bytes());
            planes += (i ? ", " : "") + p.str();
        }
        planes += "]";
        JsonObject o;
        o.add("status", st).add("width", out.width).add("height", out.height).add("bits", out.bits);
        o.add("jpeg_type", out.jpeg_type).add("coding_type", out.coding_type).add("out_type", in.nColorspace);
        o.add("down_sample", out.down_sample).add_raw("planes", planes);
        std::printf("%s\n", o.str().c_str());
    } else {
        std::printf("%s: %ldx%ld jpeg_type=%ld (%s) coding_type=%ld (%s) bits=%ld out_type=%ld down_sample=%ld\n",
                    a.positionals[0].c_str(), static_cast<long>(out.width), static_cast<long>(out.height),
                    static_cast<long>(out.jpeg_type), jpeg_type_name(out.jpeg_type),
                    static_cast<long>(out.coding_type), coding_type_name(out.coding_type),
                    static_cast<long>(out.bits), static_cast<long>(in.nColorspace),
                    static_cast<long>(out.down_sample));
        std::printf("wrote %lu plane%s (%s) to %s\n", static_cast<unsigned long>(pic.planes.size()),
                    pic.planes.size() == 1 ? "" : "s", plane_list_text(pic).c_str(), out_path->c_str());
    }
    return EXIT_OK;
}

int cmd_bench(const ParsedArgs &a)
{
    DecodeSettings s;
    int rc;
    if (!read_decode_settings("bench", a, s, rc))
        return rc;
    long iterations = 1;
    if (const std::string *v = a.value("--iterations"))
        if (!parse_int(*v, 1, 1000000000L, iterations))
            return usage_error("bench", "--iterations needs a positive integer, not '" + *v + "'");
    const bool verbose = a.has("--verbose");

    std::vector<DecodeJob> jobs(a.positionals.size());
    int max_width = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!load(a.positionals[i], jobs[i].stream, false, rc))
            return rc;
        FrameHeader f;
        if (find_frame_header(jobs[i].stream.data(), jobs[i].stream.size(), f))
            max_width = std::max(max_width, f.width);
    }
    DecoderHandle h(max_width);
    if (!h.get())
        return tool_failure(false, "cannot open a decoder handle");
    if (s.limit_cpu)
        qel_jpegdec_set_cpu_mask(h.get(), s.cpu_mask);

    // Planes are allocated (and zero-filled, so touched) before anything is timed.
    double megapixels_per_pass = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string why;
        const int32_t st = jobs[i].prepare(h.get(), s.req, why);
        if (st < 0)
            return library_failure(false, st, a.positionals[i]);
        if (!jobs[i].have_frame)
            return tool_failure(false, a.positionals[i] + ": " + why);
        megapixels_per_pass += static_cast<double>(jobs[i].info.width) * jobs[i].info.height / 1e6;
    }
    if (verbose) {
        // What the tool itself holds, for telling the decoder's memory apart
        // from the tool's in a peak resident size.
        unsigned long long stream_bytes = 0, plane_bytes = 0;
        for (const DecodeJob &j : jobs) {
            stream_bytes += j.stream.size();
            for (const AlignedBuffer &b : j.planes) plane_bytes += b.size();
        }
        std::printf("held: %llu stream bytes, %llu plane bytes\n", stream_bytes, plane_bytes);
    }
    JPEG_DEC_INPUT_PARAM in;
    JPEG_DEC_OUTPUT_PARAM out;
    for (size_t i = 0; i < jobs.size(); ++i) { // untimed warm-up
        const int32_t st = jobs[i].decode(h.get(), s.req, in, out);
        if (st < 0)
            return library_failure(false, st, a.positionals[i]);
        if (verbose)
            std::printf("%s: %ldx%ld jpeg_type=%ld coding_type=%ld, %ldx%ld decoded\n", a.positionals[i].c_str(),
                        static_cast<long>(jobs[i].info.width), static_cast<long>(jobs[i].info.height),
                        static_cast<long>(jobs[i].info.jpeg_type), static_cast<long>(jobs[i].info.coding_type),
                        static_cast<long>(out.width), static_cast<long>(out.height));
    }

    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < iterations; ++k)
        for (size_t i = 0; i < jobs.size(); ++i) {
            const int32_t st = jobs[i].decode(h.get(), s.req, in, out);
            if (st < 0)
                return library_failure(false, st, a.positionals[i]);
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long decodes = static_cast<unsigned long long>(iterations) * jobs.size();
    const double megapixels = megapixels_per_pass * static_cast<double>(iterations);
    std::printf("decodes: %llu seconds: %.9f\n", decodes, seconds);
    std::printf("megapixels_per_second: %.3f\n", seconds > 0 ? megapixels / seconds : 0.0);
    return EXIT_OK;
}

const char kVersionUsage[] =
    "usage: qeljpeg version\n"
    "Prints the library's version number (hex and decimal) and version string.\n";

const char kInfoUsage[] =
    "usage: qeljpeg info FILE [--json]\n"
    "Reports the first frame header's properties through the decoder's information call.\n"
    "  --json   print one JSON object (the last line of standard output)\n";

const char kParseUsage[] =
    "usage: qeljpeg parse FILE [--json]\n"
    "Reports the first frame header's properties through the stand-alone parser.\n"
    "  --json   print one JSON object (the last line of standard output)\n";

const char kExifUsage[] =
    "usage: qeljpeg exif FILE -o OUT\n"
    "Writes the stream's Exif data (from the TIFF header on) to OUT; exit 1 when there is none.\n";

std::string decode_usage()
{
    return "usage: qeljpeg decode FILE -o OUT [--mode N] [--scale N] [--out-type N] [--stride S0,S1,S2]\n"
           "                      [--cpu none|mmx|sse|sse2|avx2] [--json]\n"
           "Decodes FILE and writes OUT in the format of its extension:\n" +
           writer_list() +
           "  --mode N       transform mode, 0..14 (default 1, accurate integer)\n"
           "  --scale N      output edge of each 8x8 block, 1..16 (default 8, full size)\n"
           "  --out-type N   1 planar 4:2:0, 3 gray, 4 planar 4:4:4, 5 the picture's own layout (default)\n"
           "  --stride LIST  row strides to ask for, per plane (default 0: the library's own)\n"
           "  --cpu LEVEL    processor features the decoder may use\n"
           "  --json         print one JSON object (the last line of standard output)\n";
}

const char kBenchUsage[] =
    "usage: qeljpeg bench [--mode N] [--scale N] [--iterations K] [--cpu LEVEL] [--verbose] FILE...\n"
    "Decodes every FILE once untimed, then K times in order on one handle, and prints\n"
    "'decodes: N seconds: S' and, last, 'megapixels_per_second: X' (full-size pixels).\n"
    "  --verbose   also the bytes of streams and planes the tool holds, and each picture decoded\n";

} // namespace

const std::vector<Command> &all_commands()
{
    static const std::vector<Command> commands = {
        {"version", "print the library version", kVersionUsage, {}, 0, 0, cmd_version},
        {"info", "print a stream's picture properties", kInfoUsage, {{"--json", nullptr, false}}, 1, 1, cmd_info},
        {"parse", "the same through the stand-alone parser", kParseUsage, {{"--json", nullptr, false}}, 1, 1,
         cmd_parse},
        {"exif", "copy a stream's Exif data to a file", kExifUsage, {{"--output", "-o", true}}, 1, 1, cmd_exif},
        {"decode", "decode a stream to .yuv, .y4m, .pgm or .png", decode_usage(),
         {{"--output", "-o", true},
          {"--mode", nullptr, true},
          {"--scale", nullptr, true},
          {"--out-type", nullptr, true},
          {"--stride", nullptr, true},
          {"--cpu", nullptr, true},
          {"--json", nullptr, false}},
         1,
         1,
         cmd_decode},
        {"bench", "measure decoding speed", kBenchUsage,
         {{"--mode", nullptr, true},
          {"--scale", nullptr, true},
          {"--iterations", nullptr, true},
          {"--cpu", nullptr, true},
          {"--verbose", "-v", false}},
         1,
         -1,
         cmd_bench},
    };
    return commands;
}

const Command *find_command(const char *name)
{
    for (const Command &c : all_commands())
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}
