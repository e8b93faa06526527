// What the tool needs to know about a picture besides what the library
// reports: the frame header's sampling factors (to size and crop the planes),
// the plane buffers handed to the library, and the decoded picture cut out of
// them.
#ifndef QEL_TOOL_PICTURE_H
#define QEL_TOOL_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qeljpegdec.h"

struct FrameHeader {
    int marker = 0; // 0xC0..0xCF or 0xF7
    int precision = 0;
    int width = 0, height = 0;
    int components = 0;
    int id[4] = {0, 0, 0, 0};
    int h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    int h_max = 1, v_max = 1;
};

// Finds the first frame header (SOFn other than DHT/JPG/DAC, or the JPEG-LS
// SOF55) by walking the marker segments after the first SOI, so that frame
// headers inside APPn data (Exif thumbnails) are not mistaken for the
// picture's. False when there is none or it is malformed.
bool find_frame_header(const uint8_t *data, size_t size, FrameHeader &out);

// The output scale the library will use for a requested down_sample value.
int effective_scale(long requested);

// Bytes per row and rows to allocate for component `c` of a picture decoded
// at scale `n` (output edge of an 8x8 block), generous enough that the
// library can write whole MCUs past the right and bottom edges. `packed`:
// one plane of three bytes per pixel. `host_stride` is the stride the user
// asks for (0: none).
struct PlaneSize {
    uint64_t stride;
    uint64_t rows;
};
PlaneSize plane_allocation(const FrameHeader &f, int c, int n, bool packed, int64_t host_stride);

// One plane of a decoded picture, rows tightly packed.
struct Plane {
    int width = 0;           // samples (pixels for a packed plane)
    int height = 0;
    int bytes_per_pixel = 1; // 3 for packed pictures
    std::vector<uint8_t> data;
    int row_bytes() const { return width * bytes_per_pixel; }
    const uint8_t *row(int y) const { return data.data() + static_cast<size_t>(y) * row_bytes(); }
};

struct Picture {
    int width = 0, height = 0; // as reported by the decode call (scaled)
    int32_t jpeg_type = 0;     // the picture's classification (before any 4:2:0 conversion)
    int32_t out_type = 5;      // output type used
    std::vector<Plane> planes;
};

// Size of each plane the decode wrote, from the frame header, the scale and
// output type the library used and the picture's type. `whole_blocks`: the
// library wrote whole blocks (its own strides over our generous buffers), so
// edge samples of partial blocks are valid; otherwise only the samples of its
// clipped layout are.
struct PlaneDims {
    int width, height, bytes_per_pixel;
};
std::vector<PlaneDims> decoded_plane_dims(const FrameHeader &f, int n, int32_t out_type, int32_t jpeg_type,
                                          bool whole_blocks);

bool is_packed_type(int32_t jpeg_type);

// 32-byte aligned, zero-filled buffer.
class AlignedBuffer {
public:
    bool allocate(size_t bytes);
    uint8_t *data() const { return ptr_; }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> storage_;
    uint8_t *ptr_ = nullptr;
    size_t size_ = 0;
};

// Everything needed to decode one stream repeatedly: the stream, its frame
// header, the information call's answer and the planes sized for it.
struct DecodeRequest {
    long mode = 1;
    long scale = 8;
    long out_type = 5;
    int32_t stride[4] = {0, 0, 0, 0};
    bool has_stride = false;
    bool via_file = false; // the library writes into a file: no planes are allocated
};

struct DecodeJob {
    std::vector<uint8_t> stream;
    FrameHeader frame;
    bool have_frame = false;
    JPEG_DEC_INFO info{};
    int32_t info_status = 0;
    bool packed = false;
    AlignedBuffer planes[4];

    // Runs the information call on `hnd` and sizes the planes. Returns the
    // library status (negative: planes are token buffers, so that a decode
    // call can still report its own status); a tool-side problem sets `why`
    // and returns 0 with have_frame false.
    int32_t prepare(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, std::string &why);

    // One decode call into the planes; fills the records.
    int32_t decode(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, JPEG_DEC_INPUT_PARAM &in,
                   JPEG_DEC_OUTPUT_PARAM &out) const;

    // One decode call through the library's file output into `file`
    // (no planes; the file is written from its current position).
    int32_t decode_to_file(JPEG_DEC_HANDLE hnd, const DecodeRequest &req, FILE *file, JPEG_DEC_INPUT_PARAM &in,
                           JPEG_DEC_OUTPUT_PARAM &out) const;

    // Cuts the decoded planes out of the buffers after a successful decode.
    bool extract(const DecodeRequest &req, const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out,
                 Picture &pic, std::string &why) const;

    // Reads back the planes a successful decode_to_file wrote from the
    // start of `file`: each plane's rows tightly packed, one after another.
    bool extract_from_file(FILE *file, const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out,
                           Picture &pic, std::string &why) const;

private:
    void fill_records(const DecodeRequest &req, JPEG_DEC_INPUT_PARAM &in, JPEG_DEC_OUTPUT_PARAM &out) const;
    bool check_reported_size(const JPEG_DEC_OUTPUT_PARAM &out, std::string &why) const;
    void start_picture(const JPEG_DEC_INPUT_PARAM &in, const JPEG_DEC_OUTPUT_PARAM &out, Picture &pic) const;
};

bool read_file(const std::string &path, std::vector<uint8_t> &data, std::string &why);

#endif
