/*
 * Implements the tool's commands and the table that describes them. Each command takes parsed
 * arguments, checks its options, loads its files, drives the library through a handle and returns
 * an exit status, with errors going to standard error. Decode and bench share the settings reader
 * and run streams through DecodeJob, which is prepared on a handle before it decodes there. Bench
 * gives each thread a worker with its own handle and planes, so the timed loops share no decoder
 * state. The command table supplies names, limits, usage text and the function to call.
 */
#include "commands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "idct/idct.h"
#include "md5.h"
#include "names.h"
#include "output_file.h"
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
        // The handle is opened for at least 1920 columns and for more when the stream is wider:
        // 640 gives 1920, 4000 gives 4000. Opening can fail, so users test get() before anything
        // else.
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
    // A name that is not in the command table still gets its message, just without the usage text.
    if (const Command *c = find_command(command))
        std::fputs(command_usage(*c).c_str(), stderr);
    return EXIT_USAGE;
}

// A failure before or after the library call (no library status).
int tool_failure(bool json, const std::string &message)
{
    std::fprintf(stderr, "error: %s\n", message.c_str());
    if (json) {
        JsonObject o;
        // The status is a bare JSON null, which a reader can tell from any library number; zero
        // width and height keep those keys present on failure.
        o.add_raw("status", "null").add("error", message).add("width", 0).add("height", 0);
        std::printf("%s\n", o.str().c_str());
    }
    return EXIT_FAILED;
}

// A negative library status.
int library_failure(bool json, int32_t status, const std::string &context = std::string())
{
    std::string text = status_text(status);
    // The context names the file at fault, which bench needs because it handles several.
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

// Shared by info and parse, so both print the same fields in the same form. The status is tested
// first because the properties are reported for a successful call only.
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
        // int32_t is a different underlying type on different platforms, while %ld needs exactly a
        // long, hence the casts.
        std::printf("width=%ld height=%ld jpeg_type=%ld (%s) coding_type=%ld (%s) bits=%ld\n",
                    static_cast<long>(width), static_cast<long>(height), static_cast<long>(type),
                    jpeg_type_name(type), static_cast<long>(coding), coding_type_name(coding),
                    static_cast<long>(bits));
    }
    return EXIT_OK;
}

// Sets exit_code on failure only. The message is already printed by then, so the caller just
// returns the code.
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
    // The levels build on each other: "sse2" also carries the MMX and SSE bits. "avx2" gives the
    // same mask as the default in DecodeSettings.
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
    // Tells "no --cpu given" from a chosen level: the handle's mask is set only when this is true,
    // so without the option cpu_mask is not used at all.
    bool limit_cpu = false;
    uint32_t cpu_mask = CPU_ALL;
};

// Options that were not given leave the request's defaults as they are. Only the form of the
// numbers is checked here: "--mode 99" passes, and whether such a mode exists is decided later.
bool read_decode_settings(const char *command, const ParsedArgs &a, DecodeSettings &s, int &exit_code)
{
    // The lower limit is written as a subtraction because 2147483648 does not fit a 32-bit long.
    // Both limits keep each value within int32_t, which the stride cast below depends on.
    const long lo = -2147483647L - 1, hi = 2147483647L;
    struct {
        const char *name;
        // Each entry points straight at the request field, so a successful parse stores the value
        // without further code.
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
            // One non-zero entry is enough to mark strides as requested: "0,64" sets the flag and
            // asks for 64 in the second plane, while "0,0" does not set it. Planes beyond the end
            // of the list keep their default.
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

// Widths are in bytes, not pixels, so a packed plane shows its pixels times the bytes per pixel.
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
    // Zero-initialised, so the fields this command does not set are 0 rather than leftover stack
    // contents.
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
    // The parser can be closed before reporting because the status and the printed properties are
    // plain numbers held in local variables. Closing here also serves both the success and the
    // failure path.
    JPEG_Parser_Close(p);
    return report_properties(json, st, info.width, info.height, info.jpeg_type, info.coding_type, info.bits);
}

int cmd_exif(const ParsedArgs &a)
{
    // Checked before the input is read, so a forgotten -o is a usage error even when FILE does not
    // exist.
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
    // Exif data is part of the stream, so a buffer of the stream's size can hold it. The minimum
    // of 1 keeps the buffer from being empty for an empty file.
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
    // The request hangs off the info structure, which points to req, which points to buf, which
    // points to the bytes; all of them must stay alive until the call returns.
    info.pExifReq = &req;
    const int32_t st = JPEG_Dec_Get_Info(h.get(), &in, &info);
    if (st < 0)
        return library_failure(false, st);
    // The length started at 0, so it stays 0 when the call succeeds without reporting any Exif
    // data.
    if (buf.nExifLen == 0) {
        std::fprintf(stderr, "%s: no Exif data before the frame header\n", a.positionals[0].c_str());
        return EXIT_FAILED;
    }
    // The reported length is used as the write count below, so it must not exceed the buffer.
    if (buf.nExifLen > exif.size())
        return tool_failure(false, "the library reports more Exif bytes than the buffer holds");
    // Opened only after there is something to write, so a stream without Exif data never touches
    // the output path.
    OutputFile output;
    std::string why;
    if (!output.open(*out_path, why))
        return tool_failure(false, why);
    // The count is not looked at here, because a failed write leaves the stream's error flag set
    // and commit reports that.
    std::fwrite(exif.data(), 1, buf.nExifLen, output.get());
    if (!output.commit(why))
        return tool_failure(false, why);
    std::printf("wrote %lu bytes of Exif data to %s\n", static_cast<unsigned long>(buf.nExifLen),
                output.name().c_str());
    return EXIT_OK;
}

// Where the decode command's picture goes: -o OUT in a format, or per-plane
// checksums (--md5).
struct DecodeTarget {
    bool md5 = false;
    std::string path;
    // Stays null with --md5, where no writer is used; otherwise it is set whenever
    // read_decode_target succeeds.
    const OutputWriter *writer = nullptr;
};

// Settles where the picture goes before any file is read. An explicit --format beats the
// extension, and standard output, having no extension, must come with a format. The writer is
// known before the standard output checks because they depend on it.
bool read_decode_target(const ParsedArgs &a, DecodeTarget &t, int &exit_code)
{
    const std::string *out = a.value("--output");
    const std::string *format = a.value("--format");
    t.md5 = a.has("--md5");
    if (t.md5) {
        if (out || format) {
            exit_code = usage_error("decode", "--md5 writes no file: leave out -o and --format");
            return false;
        }
        return true;
    }
    if (!out) {
        exit_code = usage_error("decode", "missing -o OUT (or --md5)");
        return false;
    }
    t.path = *out;
    if (format) {
        t.writer = find_writer_by_name(*format);
        if (!t.writer) {
            exit_code = usage_error("decode", "--format takes yuv, y4m, pgm or png, not '" + *format + "'");
            return false;
        }
    } else if (is_stdout_name(t.path)) {
        exit_code = usage_error("decode", "-o - needs --format " + stdout_format_names());
        return false;
    } else if (!(t.writer = find_writer(t.path))) {
        exit_code = usage_error("decode", "cannot tell the output format of '" + t.path +
                                              "' from its extension; name it with --format");
        return false;
    }
    if (!is_stdout_name(t.path))
        return true;
    if (!t.writer->to_stdout) {
        exit_code = usage_error("decode", std::string(t.writer->name) +
                                              " goes to a named file only; standard output takes " +
                                              stdout_format_names());
        return false;
    }
    // Reached for standard output only, once the format is known to be allowed there, so binary
    // picture data is not sent to a screen.
    if (stdout_is_terminal()) {
        exit_code = usage_error("decode", "standard output is a terminal: redirect it to a file or a pipe "
                                          "(for example | ffplay -)");
        return false;
    }
    return true;
}

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed tmpfile never reaches
    // fclose.
    void operator()(FILE *f) const { std::fclose(f); }
};

// Decodes through the library's file output into an anonymous temporary
// file and reads the planes back. Returns the library status; a tool-side
// problem sets `why` (and the status is then not negative).
int32_t decode_through_file(JPEG_DEC_HANDLE h, const DecodeJob &job, const DecodeRequest &req,
                            JPEG_DEC_INPUT_PARAM &in, JPEG_DEC_OUTPUT_PARAM &out, Picture &pic, std::string &why)
{
    // A file from tmpfile has no name to clean up and is removed when closed, which happens on
    // every return from here.
    std::unique_ptr<FILE, FileCloser> file(std::tmpfile());
    if (!file) {
        why = std::string("cannot create a temporary file for --via-file: ") + std::strerror(errno);
        return 0;
    }
    const int32_t st = job.decode_to_file(h, req, file.get(), in, out);
    // A negative status leaves `pic` as it was and `why` empty; the caller looks at the status
    // first and `why` second.
    if (st >= 0)
        job.extract_from_file(file.get(), in, out, pic, why);
    return st;
}

// The plane's samples as one md5, in lower-case hex.
std::string plane_md5(const Plane &p)
{
    Md5 m;
    unsigned char digest[16];
    // Room for 32 hex digits, two for each of the 16 digest bytes, and the terminator.
    char hex[33];
    md5_init(&m);
    // All of the plane's data goes in with one update, so padding between rows would change the
    // sum.
    md5_update(&m, p.data.data(), p.data.size());
    md5_final(&m, digest);
    md5_hex(digest, hex);
    return hex;
}

// A null `md5` leaves that key out of the object instead of printing an empty value.
std::string plane_json(const Plane &p, const std::string *md5)
{
    JsonObject o;
    o.add("width", p.width).add("height", p.height).add("stride", p.row_bytes());
    if (md5)
        o.add("md5", *md5);
    return o.str();
}

void report_decode(const ParsedArgs &a, const DecodeTarget &t, int32_t st, const JPEG_DEC_INPUT_PARAM &in,
                   const JPEG_DEC_OUTPUT_PARAM &out, const Picture &pic, const std::string &written_to)
{
    // Filled in plane order, so sums[i] belongs to planes[i] in both report forms; it stays empty
    // without --md5 and must not be indexed then.
    std::vector<std::string> sums;
    if (t.md5)
        for (const Plane &p : pic.planes)
            sums.push_back(plane_md5(p));
    if (a.has("--json")) {
        std::string planes = "[";
        // The array is assembled as text from finished objects and goes in through add_raw, since
        // add would treat it as a string value.
        for (size_t i = 0; i < pic.planes.size(); ++i)
            planes += (i ? ", " : "") + plane_json(pic.planes[i], t.md5 ? &sums[i] : nullptr);
        planes += "]";
        JsonObject o;
        o.add("status", st).add("width", out.width).add("height", out.height).add("bits", out.bits);
        o.add("jpeg_type", out.jpeg_type).add("coding_type", out.coding_type).add("out_type", in.nColorspace);
        o.add("down_sample", out.down_sample).add_raw("planes", planes);
        std::printf("%s\n", o.str().c_str());
        return;
    }
    std::printf("%s: %ldx%ld jpeg_type=%ld (%s) coding_type=%ld (%s) bits=%ld out_type=%ld down_sample=%ld\n",
                a.positionals[0].c_str(), static_cast<long>(out.width), static_cast<long>(out.height),
                static_cast<long>(out.jpeg_type), jpeg_type_name(out.jpeg_type), static_cast<long>(out.coding_type),
                coding_type_name(out.coding_type), static_cast<long>(out.bits), static_cast<long>(in.nColorspace),
                static_cast<long>(out.down_sample));
    if (t.md5) {
        for (size_t i = 0; i < pic.planes.size(); ++i)
            std::printf("plane %u %dx%d md5=%s\n", static_cast<unsigned>(i), pic.planes[i].row_bytes(),
                        pic.planes[i].height, sums[i].c_str());
        return;
    }
    std::printf("wrote %lu plane%s (%s) to %s\n", static_cast<unsigned long>(pic.planes.size()),
                pic.planes.size() == 1 ? "" : "s", plane_list_text(pic).c_str(), written_to.c_str());
}

// Works from the cheapest check to the dearest: options, input file, output path, handle, decode,
// format check, write. Each failure returns at once, and nothing before commit gives the output
// its final name.
int cmd_decode(const ParsedArgs &a)
{
    const bool json = a.has("--json");
    DecodeSettings s;
    DecodeTarget t;
    int rc;
    // The || stops at the first reader that fails, so rc holds that reader's code and one usage
    // message is printed.
    if (!read_decode_settings("decode", a, s, rc) || !read_decode_target(a, t, rc))
        return rc;
    s.req.via_file = a.has("--via-file");
    DecodeJob job;
    if (!load(a.positionals[0], job.stream, json, rc))
        return rc;
    // The output is opened before decoding, so that a path that cannot be
    // written fails at once; it only takes its name once complete.
    OutputFile output;
    std::string why;
    if (!t.md5 && !output.open(t.path, why))
        return tool_failure(json, why);
    FrameHeader pre;
    // This look at the header comes before any handle exists, so that the handle can be opened
    // wide enough. When no header is found, 0 is passed and the handle gets its minimum width of
    // 1920.
    const bool have_pre = find_frame_header(job.stream.data(), job.stream.size(), pre);
    DecoderHandle h(have_pre ? pre.width : 0);
    if (!h.get())
        return tool_failure(json, "cannot open a decoder handle");
    // Set before prepare, so that all of the job's work on this handle runs under the limit.
    if (s.limit_cpu)
        qel_jpegdec_set_cpu_mask(h.get(), s.cpu_mask);

    // A negative result from prepare is not reported here: the decode below still runs and its
    // status is the one shown. A successful prepare without a frame is the tool's own failure,
    // explained by `why`.
    if (job.prepare(h.get(), s.req, why) >= 0 && !job.have_frame)
        return tool_failure(json, why);
    JPEG_DEC_INPUT_PARAM in;
    JPEG_DEC_OUTPUT_PARAM out;
    Picture pic;
    std::string read_back_why;
    const int32_t st = s.req.via_file ? decode_through_file(h.get(), job, s.req, in, out, pic, read_back_why)
                                      : job.decode(h.get(), s.req, in, out);
    if (st < 0)
        return library_failure(json, st);
    // The library succeeded here, but creating the temporary file or reading the planes back did
    // not.
    if (!read_back_why.empty())
        return tool_failure(json, read_back_why);
    // The file route has already filled `pic` inside decode_through_file, so this step is for
    // memory planes.
    if (!s.req.via_file && !job.extract(s.req, in, out, pic, why))
        return tool_failure(json, why);
    if (!t.md5) {
        // Asked before the first byte is written, so a picture the format cannot hold ends with a
        // reason and no partial output.
        if (!t.writer->accepts(pic, why))
            return tool_failure(json, why);
        // A failed write shows in the stream's error flag, which commit reports.
        if (!t.writer->write(output.get(), pic) && !std::ferror(output.get()))
            return tool_failure(json, "cannot encode " + output.name() + ": libpng failed (nothing written)");
        if (!output.commit(why))
            return tool_failure(json, why);
    }
    // Comes after commit, so "wrote ..." is printed only when the output is complete.
    report_decode(a, t, st, in, out, pic, output.name());
    return EXIT_OK;
}

// One thread's share of a benchmark: its own handle and its own planes for
// every stream.
class BenchWorker {
public:
    explicit BenchWorker(int max_width) : handle_(max_width) {}

    // Opens the streams on this worker's handle and sizes the planes.
    // Returns false after printing why.
    // `take`: the streams move into this worker (the last one to prepare),
    // so the tool holds one copy of each per handle, not one more.
    bool prepare(std::vector<std::vector<uint8_t>> &streams, bool take, const std::vector<std::string> &names,
                 const DecodeSettings &s, int &exit_code)
    {
        if (!handle_.get()) {
            exit_code = tool_failure(false, "cannot open a decoder handle");
            return false;
        }
        if (s.limit_cpu)
            qel_jpegdec_set_cpu_mask(handle_.get(), s.cpu_mask);
        // One job per stream in the same order, so index i means the same file in jobs_ and in
        // names.
        jobs_ = std::vector<DecodeJob>(streams.size());
        for (size_t i = 0; i < jobs_.size(); ++i) {
            // The bytes must be in the job before it is prepared. A move empties the shared copy,
            // so no other worker may be prepared from `streams` after that.
            jobs_[i].stream = take ? std::move(streams[i]) : streams[i];
            std::string why;
            const int32_t st = jobs_[i].prepare(handle_.get(), s.req, why);
            if (st < 0) {
                // Unlike the decode command, bench gives up on the first stream that prepare
                // refuses, so a stream known to fail is never timed.
                exit_code = library_failure(false, st, names[i]);
                return false;
            }
            if (!jobs_[i].have_frame) {
                exit_code = tool_failure(false, names[i] + ": " + why);
                return false;
            }
        }
        return true;
    }

    // Decodes every stream once; `verbose`: prints what each became.
    bool warm_up(const DecodeRequest &req, const std::vector<std::string> &names, bool verbose, int &exit_code)
    {
        JPEG_DEC_INPUT_PARAM in;
        JPEG_DEC_OUTPUT_PARAM out;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            const int32_t st = jobs_[i].decode(handle_.get(), req, in, out);
            if (st < 0) {
                exit_code = library_failure(false, st, names[i]);
                return false;
            }
            // The first size printed comes from the header and the second from the decode; they
            // differ when --scale is not 8.
            const JPEG_DEC_INFO &info = jobs_[i].info;
            if (verbose)
                std::printf("%s: %ldx%ld jpeg_type=%ld coding_type=%ld, %ldx%ld decoded\n", names[i].c_str(),
                            static_cast<long>(info.width), static_cast<long>(info.height),
                            static_cast<long>(info.jpeg_type), static_cast<long>(info.coding_type),
                            static_cast<long>(out.width), static_cast<long>(out.height));
        }
        return true;
    }

    // The timed loop: every stream, `iterations` times, in order. Stops at
    // the first failure and keeps its status.
    void run(const DecodeRequest &req, long iterations)
    {
        JPEG_DEC_INPUT_PARAM in;
        JPEG_DEC_OUTPUT_PARAM out;
        for (long k = 0; k < iterations; ++k)
            for (size_t i = 0; i < jobs_.size(); ++i) {
                const int32_t st = jobs_[i].decode(handle_.get(), req, in, out);
                if (st < 0) {
                    // Nothing is printed here, since this may be one of several threads; the
                    // status and index are kept for the main thread to report after the run.
                    failed_status_ = st;
                    failed_index_ = i;
                    return;
                }
            }
    }

    int32_t failed_status() const { return failed_status_; }
    // Meaningful only when failed_status() is negative; otherwise it is 0, which is also the index
    // of the first stream.
    size_t failed_index() const { return failed_index_; }

    // Bytes of the streams and planes this worker holds.
    void add_held_bytes(unsigned long long &stream_bytes, unsigned long long &plane_bytes) const
    {
        for (const DecodeJob &j : jobs_) {
            stream_bytes += j.stream.size();
            for (const AlignedBuffer &b : j.planes) plane_bytes += b.size();
        }
    }

private:
    // Declared before jobs_, so the jobs and their planes are destroyed first and the handle is
    // closed after them.
    DecoderHandle handle_;
    std::vector<DecodeJob> jobs_;
    int32_t failed_status_ = 0;
    size_t failed_index_ = 0;
};

using Clock = std::chrono::steady_clock;

// Runs every worker's timed loop on a thread of its own, all released at
// once; returns the seconds from the release until the last one finished,
// or a negative value when a thread could not be started.
double run_workers_in_parallel(std::vector<std::unique_ptr<BenchWorker>> &workers, const DecodeRequest &req,
                               long iterations, std::string &why)
{
    // Counts the threads that have started running. The clock starts only when all of them have
    // reported, so thread creation stays out of the measured time.
    std::atomic<size_t> ready{0};
    std::atomic<bool> cancelled{false};
    std::promise<void> go;
    // Each thread holds its own copy of this shared future, as the standard requires for waiting
    // on it from several threads without a lock.
    std::shared_future<void> gate = go.get_future().share();
    std::vector<std::thread> threads;
    for (auto &w : workers) {
        // Copied into the lambda as a plain pointer. The workers belong to the caller and outlive
        // the threads, which are all joined before this function returns.
        BenchWorker *worker = w.get();
        try {
            threads.emplace_back([&ready, &cancelled, gate, worker, &req, iterations] {
                ++ready;
                gate.wait();
                // Any cancellation is stored before the gate opens, so a released thread sees it
                // and skips its loop.
                if (!cancelled)
                    worker->run(req, iterations);
            });
        } catch (const std::system_error &e) {
            why = "cannot start thread " + std::to_string(threads.size() + 1) + ": " + e.what();
            // Threads that already started are waiting at the gate and must still be released and
            // joined, since destroying a joinable std::thread ends the program. If the fourth of
            // eight fails, the first three go through the steps below and leave without decoding.
            cancelled = true;
            break;
        }
    }
    // Compared with the threads actually started, not with the number of workers; after a failed
    // start the full number would never be reached.
    while (ready < threads.size())
        std::this_thread::yield();
    // Read just before the release, so waking the threads counts towards the measured time.
    const auto start = Clock::now();
    go.set_value();
    for (std::thread &t : threads)
        t.join();
    // Taken after the last join, so the slowest thread decides the result.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return cancelled ? -1.0 : seconds;
}

// Reads every file; reports each one that cannot be read.
bool load_all(const std::vector<std::string> &names, std::vector<std::vector<uint8_t>> &streams)
{
    // Every name gets an entry, so indexes agree with `names`. The loop goes on after a failure,
    // so that one run shows every unreadable file.
    streams.assign(names.size(), {});
    size_t unreadable = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string why;
        if (!read_file(names[i], streams[i], why)) {
            std::fprintf(stderr, "error: %s\n", why.c_str());
            ++unreadable;
        }
    }
    if (unreadable && names.size() > 1)
        std::fprintf(stderr, "error: %lu of %lu files cannot be read; nothing timed\n",
                     static_cast<unsigned long>(unreadable), static_cast<unsigned long>(names.size()));
    return unreadable == 0;
}

int cmd_bench(const ParsedArgs &a)
{
    DecodeSettings s;
    int rc;
    if (!read_decode_settings("bench", a, s, rc))
        return rc;
    long iterations = 1, thread_count = 1;
    if (const std::string *v = a.value("--iterations"))
        if (!parse_int(*v, 1, 1000000000L, iterations))
            return usage_error("bench", "--iterations needs a positive integer, not '" + *v + "'");
    if (const std::string *v = a.value("--threads"))
        if (!parse_int(*v, 1, 256, thread_count))
            return usage_error("bench", "--threads needs an integer from 1 to 256, not '" + *v + "'");
    const bool verbose = a.has("--verbose");

    const std::vector<std::string> &names = a.positionals;
    std::vector<std::vector<uint8_t>> streams;
    if (!load_all(names, streams))
        return EXIT_FAILED;
    // The widest stream sets the width every handle is opened for, because each worker decodes all
    // the streams.
    int max_width = 0;
    double megapixels_per_pass = 0; // full-size pixels (prepare checks them against the library's)
    for (const std::vector<uint8_t> &stream : streams) {
        FrameHeader f;
        if (find_frame_header(stream.data(), stream.size(), f)) {
            max_width = std::max(max_width, f.width);
            // Counted from the header size whatever --scale says: a 1920x1080 stream adds 2.0736
            // per pass even when decoded smaller.
            megapixels_per_pass += static_cast<double>(f.width) * f.height / 1e6;
        }
    }

    // Every worker's planes are allocated (and zero-filled, so touched) and
    // every stream decoded once before anything is timed.
    std::vector<std::unique_ptr<BenchWorker>> workers;
    for (long t = 0; t < thread_count; ++t) {
        // Held by pointer because a worker contains a handle that can be neither copied nor moved,
        // so a growing vector could not store workers directly.
        workers.push_back(std::make_unique<BenchWorker>(max_width));
        // The workers are prepared one after another on this thread, and the last one takes the
        // streams. With one thread that is also the first, so no second copy is made.
        if (!workers.back()->prepare(streams, t == thread_count - 1, names, s, rc) ||
            !workers.back()->warm_up(s.req, names, verbose && t == 0, rc))
            return rc;
    }
    if (verbose) {
        // What the tool itself holds, for telling the decoder's memory apart
        // from the tool's in a peak resident size.
        unsigned long long stream_bytes = 0, plane_bytes = 0;
        for (const auto &w : workers) w->add_held_bytes(stream_bytes, plane_bytes);
        std::printf("held: %llu stream bytes, %llu plane bytes\n", stream_bytes, plane_bytes);
    }

    double seconds;
    if (thread_count == 1) {
        const auto start = Clock::now();
        // A single worker runs on the calling thread, so no thread start or gate adds to its time.
        workers[0]->run(s.req, iterations);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
        std::string why;
        seconds = run_workers_in_parallel(workers, s.req, iterations, why);
        if (seconds < 0)
            return tool_failure(false, why);
    }
    // Read after all loops have ended, so no locking is needed. One failure anywhere means no
    // figures are printed, because the failing worker did less work than the totals assume.
    for (const auto &w : workers)
        if (w->failed_status() < 0)
            return library_failure(false, w->failed_status(), names[w->failed_index()]);

    // 10 iterations on 4 threads over 3 files make 120 decodes. The factors are widened before
    // multiplying because 1000000000 x 256 would overflow a 32-bit long.
    const unsigned long long decodes =
        static_cast<unsigned long long>(iterations) * static_cast<unsigned long long>(thread_count) * names.size();
    const double megapixels = megapixels_per_pass * static_cast<double>(iterations) * static_cast<double>(thread_count);
    if (thread_count > 1)
        std::printf("threads: %ld, one handle each\n", thread_count);
    std::printf("decodes: %llu seconds: %.9f\n", decodes, seconds);
    // A clock too coarse to see the run can give 0 seconds; the rate is then printed as 0 instead
    // of dividing by zero.
    std::printf("megapixels_per_second: %.3f\n", seconds > 0 ? megapixels / seconds : 0.0);
    return EXIT_OK;
}

const char kExitStatus[] = "Exit status: 0 success, 1 decoding or I/O failure (or a refused stream), 2 usage error.\n";

// Assembled at run time because the format names come from the writers, which keeps the help in
// step with what they support.
std::string decode_description()
{
    return "Decodes FILE into memory planes (or, with --via-file, through the library's file output)\n"
           "and writes them to OUT in the format of its extension or of --format:\n" +
           writer_list() +
           "OUT '-' is standard output (formats " + stdout_format_names() +
           "; not a terminal); the report then goes to\n"
           "standard error. A named OUT appears only once completely written.\n";
}

} // namespace

// A command without a synopsis, such as version, gets no trailing blank, and one without options
// gets no "options:" heading.
std::string command_usage(const Command &c)
{
    std::string s = std::string("usage: qeljpeg ") + c.name + (c.synopsis[0] ? " " : "") + c.synopsis + "\n" +
                    c.description;
    if (!c.options.empty())
        s += "options:\n" + option_list(c.options);
    return s + kExitStatus;
}

const std::vector<Command> &all_commands()
{
    // Options used by several commands are defined once and copied into each list, so their help
    // reads the same everywhere.
    static const OptionSpec kJson = {"--json", nullptr, nullptr, "print one JSON object (the last line of the report)"};
    static const OptionSpec kMode = {"--mode", nullptr, "N", "transform mode, 0..14 (default 1, accurate integer)"};
    static const OptionSpec kScale = {"--scale", nullptr, "N",
                                      "output edge of each 8x8 block, 1..16 (default 8, full size)"};
    static const OptionSpec kCpu = {"--cpu", nullptr, "LEVEL",
                                    "processor features the decoder may use: none, mmx, sse, sse2 or avx2"};
    static const OptionSpec kOutType = {"--out-type", nullptr, "N",
                                        "1 planar 4:2:0, 3 gray, 4 planar 4:4:4, 5 the picture's own layout (default)"};
    static const OptionSpec kStride = {"--stride", nullptr, "S0,S1,..",
                                       "row strides to ask for, per plane (default 0: the library's own)"};
    // Built on the first call and never changed, so pointers into it, such as those from
    // find_command, stay valid while the program runs. The numbers near the end of each entry are
    // the least and greatest count of positionals; bench has -1 because it takes any number of
    // files.
    static const std::vector<Command> commands = {
        {"version", "print the library version", "",
         "Prints the library's version number (hex and decimal) and version string.\n", {}, 0, 0, cmd_version},
        {"info", "print a stream's picture properties", "FILE [--json]",
         "Reports the first frame header's properties through the decoder's information call.\n", {kJson}, 1, 1,
         cmd_info},
        {"parse", "the same through the stand-alone parser", "FILE [--json]",
         "Reports the first frame header's properties through the stand-alone parser.\n", {kJson}, 1, 1, cmd_parse},
        {"exif", "copy a stream's Exif data to a file", "FILE -o OUT",
         "Writes the stream's Exif data (from the TIFF header on) to OUT; exit 1 when there is none.\n",
         {{"--output", "-o", "OUT", "the file to write ('-': standard output)"}},
         1,
         1,
         cmd_exif},
        {"decode", "decode a stream to .yuv, .y4m, .pgm or .png, or to md5 sums",
         "FILE (-o OUT [--format F] | --md5) [options]",
         decode_description(),
         {{"--output", "-o", "OUT", "where the picture goes ('-': standard output)"},
          {"--format", nullptr, "F", "yuv, y4m, pgm or png: the format of OUT (default: from its extension)"},
          {"--md5", nullptr, nullptr,
           "print one md5 per plane (each cropped, rows tightly packed, as in .yuv) instead of writing"},
          {"--via-file", nullptr, nullptr,
           "decode through the library's file output (full size only) instead of memory planes"},
          kMode,
          kScale,
          kOutType,
          kStride,
          kCpu,
          kJson},
         1,
         1,
         cmd_decode},
        {"bench", "measure decoding speed", "[options] FILE...",
         "Decodes every FILE once untimed, then K times in order on one handle per thread, and prints\n"
         "'decodes: N seconds: S' and, last, 'megapixels_per_second: X' (full-size pixels, all threads).\n",
         {kMode,
          kScale,
          {"--iterations", nullptr, "K", "timed passes over the files (default 1)"},
          {"--threads", nullptr, "N", "decode on N threads at once, 1..256, one handle each (default 1)"},
          kCpu,
          {"--verbose", "-v", nullptr, "print each file's size and type after the untimed pass, and the stream and plane bytes the tool holds"}},
         1,
         -1,
         cmd_bench},
    };
    return commands;
}

// Needs the exact, full name; abbreviations do not match. A null result means there is no such
// command, and the caller has to test for it.
const Command *find_command(const char *name)
{
    for (const Command &c : all_commands())
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}
