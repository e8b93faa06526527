/*
 * Prepares decoder calls and turns their output into tightly packed planes. DecodeJob::prepare()
 * queries the library, parses the frame header independently with find_frame_header() and sizes
 * the plane buffers with plane_allocation(). decode() or decode_to_file() then runs the library,
 * and extract() or extract_from_file() checks what it reported against decoded_plane_dims() before
 * copying the samples into a Picture. The frame and planes members link these steps, so prepare()
 * has to run first and with the same request. Scales are in eighths throughout: 8 is full size, 4
 * is half.
 */
#include "picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Division rounding up: ceil_div(17, 8) = 24 / 8 = 3. b must not be 0.
static uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The range 0xC0 to 0xCF also contains three markers that are not frame headers: 0xC4 (Huffman
// tables), 0xC8 (reserved) and 0xCC (arithmetic conditioning). 0xF7 is the JPEG-LS frame header.
static bool is_frame_marker(uint8_t m)
{
    return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

// Markers that stand alone, without a length field.
static bool is_standalone_marker(uint8_t m)
{
    // 0x00 is no marker but the byte stuffed after an 0xFF in entropy-coded data; treating it like
    // one lets the search walk through scan data. The range covers the restart markers and the
    // start and end of image.
    return m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9);
}

static bool parse_frame_header(const uint8_t *seg, size_t avail, uint8_t marker, FrameHeader &f)
{
    // seg points at the length field.
    if (avail < 8)
        return false;
    // Filled locally and copied to f only at the end, so a rejected header leaves the caller's
    // record as it was.
    FrameHeader r;
    r.marker = marker;
    r.precision = seg[2];
    r.height = (seg[3] << 8) | seg[4];
    r.width = (seg[5] << 8) | seg[6];
    r.components = seg[7];
    // Eight bytes of fixed fields are followed by three per component, so three components need 17
    // bytes. The limit of 4 also matches the plane arrays indexed by component elsewhere.
    if (r.components < 1 || r.components > 4 || avail < 8 + 3 * static_cast<size_t>(r.components))
        return false;
    for (int c = 0; c < r.components; ++c) {
        const uint8_t *p = seg + 8 + 3 * c;
        r.id[c] = p[0];
        r.h[c] = p[1] >> 4;
        r.v[c] = p[1] & 15;
        // plane_allocation() and the size functions divide by these factors, so a zero has to be
        // refused here.
        if (r.h[c] == 0 || r.v[c] == 0)
            return false;
        r.h_max = std::max(r.h_max, r.h[c]);
        r.v_max = std::max(r.v_max, r.v[c]);
    }
    f = r;
    return true;
}

// Walks the marker segments after the start of image and parses the first frame header found.
// False if there is none, or if that one is cut short or malformed; the search does not go on to a
// later one.
bool find_frame_header(const uint8_t *data, size_t size, FrameHeader &out)
{
    // The start of image: prefer FF D8 FF (what the library looks for), fall
    // back to a bare FF D8.
    size_t i = size;
    // i == size stands for "not found". The bound is written as k + 2 < size because size - 2
    // would wrap around for very short input.
    for (size_t k = 0; k + 2 < size; ++k)
        if (data[k] == 0xFF && data[k + 1] == 0xD8 && data[k + 2] == 0xFF) {
            i = k;
            break;
        }
    if (i == size)
        for (size_t k = 0; k + 1 < size; ++k)
            if (data[k] == 0xFF && data[k + 1] == 0xD8) {
                i = k;
                break;
            }
    if (i == size)
        return false;
    i += 2;
    while (i < size) {
        if (data[i] != 0xFF) { // entropy-coded data or junk: look for the next marker
            ++i;
            continue;
        }
        size_t j = i;
        while (j < size && data[j] == 0xFF) // fill bytes
            ++j;
        if (j >= size)
            break;
        const uint8_t m = data[j];
        if (is_standalone_marker(m)) {
            i = j + 1;
            continue;
        }
        // Both length bytes, at j + 1 and j + 2, must lie inside the data.
        if (j + 2 >= size)
            break;
        const size_t len = (static_cast<size_t>(data[j + 1]) << 8) | data[j + 2];
        // The header is limited by its own length field as well as by the end of the data, so the
        // parser reads beyond neither.
        if (is_frame_marker(m))
            return parse_frame_header(data + j + 1, std::min(len, size - (j + 1)), m, out);
        // The length counts its own two bytes, so less than 2 is malformed; the search resumes
        // right after the marker.
        if (len < 2) {
            i = j + 1;
            continue;
        }
        // The length excludes the marker itself. With the marker code at j = 3 and a length of 67,
        // the next segment starts at 4 + 67 = 71. A length running past the end simply ends the
        // loop.
        i = j + 1 + len; // after an SOS this lands in the scan data, skipped above
    }
    return false;
}

// Values outside 1 to 16 mean full size: 0 and 20 both give 8, while 4 stays 4.
int effective_scale(long requested) { return requested < 1 || requested > 16 ? 8 : static_cast<int>(requested); }

bool is_packed_type(int32_t jpeg_type) { return jpeg_type == JPEG_TYPE_BGR24 || jpeg_type == JPEG_TYPE_LS_RGB; }

// Sizes one plane buffer to cover each layout the decode may use: whole MCUs, the library's own
// row length and the host's stride. For 4:2:0 chroma of a 100x50 picture at n = 8 there are 7 MCU
// columns and 4 rows, so width is 56 and rows 32; lib_stride and lib_rows come to 56 and 32 too,
// and the result is 120 x 96 with the margins.
PlaneSize plane_allocation(const FrameHeader &f, int c, int n, bool packed, int64_t host_stride)
{
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t mcu_cols = ceil_div(static_cast<uint64_t>(f.width), 8u * f.h_max);
    const uint64_t mcu_rows = ceil_div(static_cast<uint64_t>(f.height), 8u * f.v_max);

    // Whole MCU columns and rows of this component at the output scale.
    uint64_t width = ceil_div(mcu_cols * 8u * f.h[c] * un, 8);
    uint64_t rows = ceil_div(mcu_rows * 8u * f.v[c] * un, 8);

    // The row length the library derives itself: the MCU-rounded width
    // divided by the integer ratio of sampling factors (component 0 first).
    const uint64_t rounded = mcu_cols * 8u * f.h_max;
    // The ratio is an integer division, so with factors 3 and 2 it is 1 and the derived row is
    // longer than the component's true share. That is why the larger of the two widths is kept
    // below.
    const uint64_t first = ceil_div(rounded, std::max(1, f.h_max / f.h[0]));
    uint64_t lib_stride = c == 0 ? first : ceil_div(first, std::max(1, f.h_max / f.h[c]));
    // Packed pictures put three bytes per pixel into a single plane, so both candidate row lengths
    // grow to bytes before the host's stride is compared.
    if (packed) {
        width *= 3;
        lib_stride *= 3;
    }
    lib_stride = (un * lib_stride + 7) / 8;

    // The height the library tests for whole-block writing: its plane
    // height rounded up to the component's MCU height.
    const uint64_t fv = static_cast<uint64_t>(std::max(1, f.v_max / f.v[c]));
    const uint64_t plane_rows = ceil_div((static_cast<uint64_t>(f.height) * un + 7) / 8, fv);
    const uint64_t lib_rows = ceil_div(plane_rows, fv * un) * fv * un;

    PlaneSize s;
    // The host's stride counts only when positive; zero or less leaves the choice to the computed
    // widths.
    s.stride = std::max({width, lib_stride, host_stride > 0 ? static_cast<uint64_t>(host_stride) : 0}) + 64;
    s.rows = std::max(rows, lib_rows) + 64;
    return s;
}

// Component c's plane in the library's own clipped layout: the integer
// sampling ratio, rounded down at full size.
static PlaneDims clipped_dims(const FrameHeader &f, int c, int n)
{
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t W = static_cast<uint64_t>(f.width), H = static_cast<uint64_t>(f.height);
    const uint64_t fh = std::max(1, f.h_max / f.h[c]), fv = std::max(1, f.v_max / f.v[c]);
    // Full size rounds down, other scales round up. A width of 101 with ratio 2 gives 50 at n = 8,
    // but at n = 4 it first becomes (404 + 7) / 8 = 51 and then 26.
    if (n == 8)
        return {static_cast<int>(W / fh), static_cast<int>(H / fv), 1};
    return {static_cast<int>(ceil_div((W * un + 7) / 8, fh)), static_cast<int>(ceil_div((H * un + 7) / 8, fv)), 1};
}

// Gives the size of each plane that holds picture samples, without the padding plane_allocation()
// adds. whole_blocks selects the component's true size instead of the clipped one: chroma of a
// 101-wide 4:2:0 picture is 51 samples wide with it and 50 without.
std::vector<PlaneDims> decoded_plane_dims(const FrameHeader &f, int n, int32_t out_type, int32_t jpeg_type,
                                          bool whole_blocks)
{
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t W = static_cast<uint64_t>(f.width), H = static_cast<uint64_t>(f.height);
    std::vector<PlaneDims> dims;
    if (is_packed_type(jpeg_type)) {
        const int w = static_cast<int>(n == 8 ? W : (W * un + 7) / 8);
        const int h = static_cast<int>(n == 8 ? H : (H * un + 7) / 8);
        dims.push_back({w, h, 3});
        return dims;
    }
    // Gray output keeps just the first component, whatever the stream holds.
    const int count = out_type == JPEG_OUT_GRAY ? 1 : f.components;
    for (int c = 0; c < count; ++c) {
        if (!whole_blocks) {
            dims.push_back(clipped_dims(f, c, n));
            continue;
        }
        // Every block of the component is written whole: the plane is the
        // component's true size, ceil(X * Hi / Hmax), scaled by n/8.
        uint64_t w = ceil_div(W * f.h[c], f.h_max);
        uint64_t h = ceil_div(H * f.v[c], f.v_max);
        // The component is rounded up at full size first and scaled afterwards: 101 wide at half
        // sampling gives 51, and n = 4 then gives ceil(204 / 8) = 26.
        if (n != 8) {
            w = ceil_div(w * un, 8);
            h = ceil_div(h * un, 8);
        }
        dims.push_back({static_cast<int>(w), static_cast<int>(h), 1});
    }
    // Only three-plane results can have their chroma converted; gray and four-component pictures
    // keep the sizes computed above.
    if (out_type != JPEG_OUT_YUV420 || dims.size() != 3)
        return dims;
    // Chroma converted to 4:2:0 is written decimated and clipped to the
    // library's own plane size, halved in the decimated directions (types 0
    // and 1 are 4:2:0 already and keep their planes).
    const bool half_w = jpeg_type == JPEG_TYPE_YUV444_ITU || jpeg_type == JPEG_TYPE_YUV444 ||
                        jpeg_type == JPEG_TYPE_YUV440_ITU || jpeg_type == JPEG_TYPE_YUV440;
    const bool half_h = jpeg_type == JPEG_TYPE_YUV444_ITU || jpeg_type == JPEG_TYPE_YUV444 ||
                        jpeg_type == JPEG_TYPE_YUV422_ITU || jpeg_type == JPEG_TYPE_YUV422;
    if (!half_w && !half_h)
        return dims;
    // The halving starts from the clipped luma size even when whole_blocks is set. A 101x51 4:2:2
    // picture thus gets chroma of 50 x 25: its own clipped width and half the luma height, rounded
    // down. Plane 0 is not changed.
    const PlaneDims luma = clipped_dims(f, 0, n);
    for (int c = 1; c < 3; ++c) {
        const PlaneDims own = clipped_dims(f, c, n);
        dims[c].width = half_w ? luma.width / 2 : own.width;
        dims[c].height = half_h ? luma.height / 2 : own.height;
    }
    return dims;
}

// Provides zeroed memory whose start is a multiple of 32. Earlier contents are lost, and pointers
// taken before the call must not be used again. On failure the buffer is left empty with size 0.
bool AlignedBuffer::allocate(size_t bytes)
{
    try {
        // The 32 extra bytes leave room to move the start forward by up to 31.
        storage_.assign(bytes + 32, 0);
    } catch (const std::bad_alloc &) {
        storage_.clear();
        ptr_ = nullptr;
        size_ = 0;
        return false;
    }
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    // The outer mask handles an address that is already aligned: there 32 - 0 would skip 32 bytes,
    // and & 31 turns it into 0. An address ending in 16 moves forward by 16.
    ptr_ = storage_.data() + ((32 - (p & 31)) & 31);
    // Holds the requested size without the slack, since this is what decode() reports to the
    // library as the buffer size.
    size_ = bytes;
    return true;
}

// Returns the library's negative status if the query fails, otherwise 0, even when a later step
// fails. Those failures show only in have_frame, which stays false, and in why, so a caller has to
// look at more than the return value.
int32_t DecodeJob::prepare(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, std::string &why)
{
    JPEG_DEC_INPUT_PARAM in{};
    in.pStream = stream.data();
    in.nStreamLen = static_cast<int32_t>(stream.size());
    info = JPEG_DEC_INFO{};
    info_status = JPEG_Dec_Get_Info(hnd, &in, &info);
    // Reset first and set only on success, so a job used again cannot pass off an earlier
    // picture's frame as the current one.
    have_frame = false;
    if (info_status < 0) {
        // Token planes: the decode call is still made so that it can report
        // its own status for the stream.
        for (AlignedBuffer &b : planes)
            if (!b.allocate(64)) {
                why = "out of memory";
                return info_status;
            }
        return info_status;
    }
    if (!find_frame_header(stream.data(), stream.size(), frame)) {
        why = "cannot find the frame header in the stream";
        return 0;
    }
    // The plane layout rests on this tool's own parse, so it must describe the same frame the
    // library found. A stream with several headers could otherwise give buffers of the wrong size.
    if (frame.width != info.width || frame.height != info.height) {
        why = "frame header of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
              " differs from the library's " + std::to_string(info.width) + "x" + std::to_string(info.height);
        return 0;
    }
    packed = is_packed_type(info.jpeg_type);
    // File output needs no plane buffers, and dropping them frees what an earlier call allocated.
    if (req.via_file) {
        for (AlignedBuffer &b : planes)
            b = AlignedBuffer();
        have_frame = true;
        return 0;
    }
    const int n = effective_scale(req.scale);
    const int count = packed ? 1 : frame.components;
    for (int c = 0; c < 4; ++c) {
        // Surplus planes are emptied so that decode() passes a null pointer and size 0 for them.
        if (c >= count) {
            planes[c] = AlignedBuffer();
            continue;
        }
        const PlaneSize ps = plane_allocation(frame, c, n, packed, req.stride[c]);
        const uint64_t bytes = ps.stride * ps.rows;
        // The library takes buffer sizes as 32-bit signed integers; the second test matters where
        // size_t is narrower than 64 bits.
        if (bytes > 0x7FFFFFFFu || bytes > SIZE_MAX) {
            why = "picture too large for plane buffers of 2 GB";
            return 0;
        }
        if (!planes[c].allocate(static_cast<size_t>(bytes))) {
            why = "out of memory for the planes";
            return 0;
        }
    }
    have_frame = true;
    return 0;
}

// Sets the fields both decode calls share. The output record is cleared first, so buffer pointers
// stay null unless decode() fills them in, and the scale goes in as requested, without
// effective_scale().
void DecodeJob::fill_records(const DecodeRequest &req, JPEG_DEC_INPUT_PARAM &in, JPEG_DEC_OUTPUT_PARAM &out) const
{
    in = JPEG_DEC_INPUT_PARAM{};
    in.pStream = stream.data();
    in.nStreamLen = static_cast<int32_t>(stream.size());
    in.nColorspace = static_cast<int32_t>(req.out_type);
    in.nIdctMode = static_cast<int32_t>(req.mode);
    out = JPEG_DEC_OUTPUT_PARAM{};
    for (int c = 0; c < 4; ++c)
        out.out_stride[c] = req.stride[c];
    out.down_sample = static_cast<int32_t>(req.scale);
}

int32_t DecodeJob::decode(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, JPEG_DEC_INPUT_PARAM &in,
                          JPEG_DEC_OUTPUT_PARAM &out) const
{
    fill_records(req, in, out);
    for (int c = 0; c < 4; ++c) {
        out.out_buf[c] = planes[c].size() ? planes[c].data() : nullptr;
        out.buffersize[c] = static_cast<int32_t>(planes[c].size());
    }
    return JPEG_Dec_Decode(hnd, &in, &out);
}

// The plane buffers are left null here; the file alone receives the samples.
int32_t DecodeJob::decode_to_file(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, FILE *file,
                                  JPEG_DEC_INPUT_PARAM &in, JPEG_DEC_OUTPUT_PARAM &out) const
{
    fill_records(req, in, out);
    out.out_file = file;
    return JPEG_Dec_Decode(hnd, &in, &out);
}

// Confirms that the decoded picture has the size the frame header implies before any plane is laid
// out from it. The extract functions call this first, because their size computations rely on
// frame.
bool DecodeJob::check_reported_size(const JPEG_DEC_OUTPUT_PARAM &out, std::string &why) const
{
    if (!have_frame) {
        why = "the decode succeeded, but the tool has no frame header to lay out the planes";
        return false;
    }
    // Planes are copied as one byte per sample, which cannot represent deeper ones.
    if (frame.precision > 8) {
        why = "samples of more than 8 bits are not supported by the tool";
        return false;
    }
    // The scale is read back from the output record rather than from the request. A width of 101
    // at scale 4 must be reported as (404 + 7) / 8 = 51.
    const int n = out.down_sample;
    const int64_t want_w = n == 8 ? frame.width : (static_cast<int64_t>(frame.width) * n + 7) / 8;
    const int64_t want_h = n == 8 ? frame.height : (static_cast<int64_t>(frame.height) * n + 7) / 8;
    if (out.width != want_w || out.height != want_h) {
        why = "the library reports " + std::to_string(out.width) + "x" + std::to_string(out.height) +
              ", expected " + std::to_string(want_w) + "x" + std::to_string(want_h) + " at scale " +
              std::to_string(n);
        return false;
    }
    return true;
}

void DecodeJob::start_picture(const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out, Picture &pic) const
{
    pic = Picture();
    pic.width = out.width;
    pic.height = out.height;
    pic.jpeg_type = info.jpeg_type;
    pic.out_type = in.nColorspace;
}

// Copies the decoded planes out of the aligned buffers and drops the row padding, so each Plane
// holds its rows back to back. pic may be partly filled when this returns false.
bool DecodeJob::extract(const DecodeRequest &req, const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out,
                        Picture &pic, std::string &why) const
{
    if (!check_reported_size(out, why))
        return false;
    start_picture(in, out, pic);
    const int n = out.down_sample;
    // Without a stride from the host the planes are taken as written in whole blocks; with one,
    // the library's clipped sizes apply.
    const std::vector<PlaneDims> dims = decoded_plane_dims(frame, n, in.nColorspace, info.jpeg_type, !req.has_stride);
    for (size_t i = 0; i < dims.size(); ++i) {
        Plane p;
        p.width = dims[i].width;
        p.height = dims[i].height;
        p.bytes_per_pixel = dims[i].bytes_per_pixel;
        const int64_t stride = out.out_stride[i];
        // A row shorter than the expected width is cut to the pixels that fit: 100 bytes at 3 per
        // pixel leave 33. Less than one pixel, which includes zero and negative strides, is an
        // error, so the unsigned casts below see positive values only.
        if (stride < p.row_bytes()) {
            if (stride < p.bytes_per_pixel) {
                why = "plane " + std::to_string(i) + ": the library reports row stride " + std::to_string(stride);
                return false;
            }
            std::fprintf(stderr, "warning: plane %u cut to the library's row stride %ld (of %d samples)\n",
                         static_cast<unsigned>(i), static_cast<long>(stride), p.width);
            p.width = static_cast<int>(stride / p.bytes_per_pixel);
        }
        // The last row needs its pixels but not the padding after them: 3 rows of 100 bytes at
        // stride 120 take 2 * 120 + 100 = 340. Height 0 is handled apart because height - 1 would
        // turn into a huge unsigned number.
        const uint64_t need = p.height ? static_cast<uint64_t>(p.height - 1) * static_cast<uint64_t>(stride) +
                                             static_cast<uint64_t>(p.row_bytes())
                                       : 0;
        if (need > planes[i].size()) {
            why = "plane " + std::to_string(i) + ": stride " + std::to_string(stride) + " x " +
                  std::to_string(p.height) + " rows exceeds the buffer";
            return false;
        }
        p.data.resize(static_cast<size_t>(p.row_bytes()) * static_cast<size_t>(p.height));
        for (int y = 0; y < p.height; ++y)
            std::memcpy(p.data.data() + static_cast<size_t>(y) * p.row_bytes(),
                        planes[i].data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        static_cast<size_t>(p.row_bytes()));
        pic.planes.push_back(std::move(p));
    }
    return true;
}

// Reads the planes back from the file decode_to_file() wrote. It must be open for reading as well
// as writing, and hold nothing but the planes, one after another.
bool DecodeJob::extract_from_file(FILE *file, const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out,
                                  Picture &pic, std::string &why) const
{
    if (!check_reported_size(out, why))
        return false;
    if (out.down_sample != 8) {
        why = "the library reports scale " + std::to_string(out.down_sample) + " for its file output";
        return false;
    }
    start_picture(in, out, pic);
    // The file holds the library's clipped planes (whole samples only).
    const std::vector<PlaneDims> dims = decoded_plane_dims(frame, 8, in.nColorspace, info.jpeg_type, false);
    uint64_t total = 0;
    for (size_t i = 0; i < dims.size(); ++i) {
        const int64_t row_bytes = static_cast<int64_t>(dims[i].width) * dims[i].bytes_per_pixel;
        // The file is read as one unbroken run per plane, so the reported row length has to match
        // exactly; padding would shift the rows that follow.
        if (out.out_stride[i] != row_bytes) {
            why = "plane " + std::to_string(i) + ": the library reports file rows of " +
                  std::to_string(out.out_stride[i]) + " bytes, expected " + std::to_string(row_bytes);
            return false;
        }
        total += static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(dims[i].height);
    }
    // The flush makes buffered output count towards the size, and C requires a flush or a seek
    // between writing and reading the same stream.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) {
        why = std::string("cannot seek in the decoded file: ") + std::strerror(errno);
        return false;
    }
    const long size = std::ftell(file);
    // An exact match is demanded before reading, so a wrong layout is reported instead of giving
    // shifted planes. A failed ftell() returns -1 and is caught by the first test.
    if (size < 0 || static_cast<uint64_t>(size) != total) {
        why = "the decoded file holds " + std::to_string(size) + " bytes, the planes " + std::to_string(total);
        return false;
    }
    std::rewind(file);
    for (const PlaneDims &d : dims) {
        Plane p;
        p.width = d.width;
        p.height = d.height;
        p.bytes_per_pixel = d.bytes_per_pixel;
        p.data.resize(static_cast<size_t>(p.row_bytes()) * static_cast<size_t>(p.height));
        if (std::fread(p.data.data(), 1, p.data.size(), file) != p.data.size()) {
            why = "cannot read the decoded file back";
            return false;
        }
        pic.planes.push_back(std::move(p));
    }
    return true;
}

// Reads in chunks until the end without asking for the size, so pipes work as well as regular
// files. On a read error or an oversized file, data keeps what was read so far.
bool read_file(const std::string &path, std::vector<uint8_t> &data, std::string &why)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    data.clear();
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // The limit is the largest value of a 32-bit signed integer, the type in which DecodeJob
        // passes the stream length on.
        if (data.size() + got > 0x7FFFFFFFu) {
            std::fclose(f);
            why = path + ": larger than 2 GB";
            return false;
        }
        data.insert(data.end(), buf, buf + got);
    }
    // A count of 0 from fread() means either end of file or an error; only ferror() tells them
    // apart, and it must be asked before the close.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        why = "cannot read " + path;
        return false;
    }
    return true;
}
