/*
 * Turns a decoded picture into the bytes of an output format, and finds that format by name or
 * file extension. A table pairs each format with a check and a write function, and the lookups
 * hand out pointers into it. The check must succeed before the write function runs on the same
 * picture, because the y4m and pgm writers use the first plane and the colour name without testing
 * them again. The raw formats copy plane samples, while png first converts them to gray or RGB
 * pixels in memory.
 */
#include "writers.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// An empty buffer counts as success without calling fwrite, since an empty vector's data() may be
// null. True means stdio took every byte; a buffered error can still surface at a later flush.
bool put(FILE *f, const void *data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

// --- .yuv: every plane, rows tightly packed -------------------------------

bool accept_any(const Picture &, std::string &) { return true; }

bool write_yuv(FILE *f, const Picture &pic)
{
    // After the first failed plane the && skips the remaining writes. A picture without planes
    // writes nothing and succeeds.
    bool ok = true;
    for (const Plane &p : pic.planes)
        ok = ok && put(f, p.data.data(), p.data.size());
    return ok;
}

// --- .y4m: one frame --------------------------------------------------------

bool is_half(int part, int whole) { return part == whole / 2 || part == (whole + 1) / 2; }

// The y4m colour space of the picture's planes and the chroma plane size
// y4m defines for it; nullptr when the layout has none.
const char *y4m_colour(const std::vector<Plane> &pl, int &cw, int &ch)
{
    cw = ch = 0;
    // A packed picture is also a single plane, so the sample size has to be tested as well.
    if (pl.size() == 1 && pl[0].bytes_per_pixel == 1)
        return "mono";
    if (pl.size() != 3 || pl[1].width != pl[2].width || pl[1].height != pl[2].height)
        return nullptr;
    const int w = pl[0].width, h = pl[0].height;
    const int w1 = pl[1].width, h1 = pl[1].height;
    // Chroma may be rounded either way: for 5 luma columns, 2 or 3 both match, but the returned
    // width is 3. A 1x1 picture with 1x1 chroma also lands here, as 1 counts as half of 1; the
    // chroma size is the same as for 444.
    if (is_half(w1, w) && is_half(h1, h)) {
        cw = (w + 1) / 2;
        ch = (h + 1) / 2;
        return "420jpeg";
    }
    if (is_half(w1, w) && h1 == h) {
        cw = (w + 1) / 2;
        ch = h;
        return "422";
    }
    if (w1 == w && h1 == h) {
        cw = w;
        ch = h;
        return "444";
    }
    // Reached by, for example, chroma halved only vertically or cut to a quarter of the width.
    return nullptr;
}

bool accept_y4m(const Picture &pic, std::string &why)
{
    int cw, ch;
    if (y4m_colour(pic.planes, cw, ch))
        return true;
    why = "this plane layout (";
    // Widths are listed in bytes, so a packed 640x480 picture shows as 1920x480.
    for (size_t i = 0; i < pic.planes.size(); ++i)
        why += (i ? ", " : "") + std::to_string(pic.planes[i].row_bytes()) + "x" +
               std::to_string(pic.planes[i].height);
    why += ") has no y4m colour space; write .yuv instead";
    return false;
}

bool write_y4m(FILE *f, const Picture &pic)
{
    const std::vector<Plane> &pl = pic.planes;
    int cw, ch; // chroma plane size as y4m defines it
    // Non-null only for a layout that accept_y4m has passed; the header line below prints it as a
    // string.
    const char *colour = y4m_colour(pl, cw, ch);
    // Only the size and colour space come from the picture; the frame rate, interlacing and aspect
    // fields are constants.
    std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s\nFRAME\n", pl[0].width, pl[0].height, colour);
    bool ok = put(f, pl[0].data.data(), pl[0].data.size());
    // Chroma planes rounded down by the decoder are padded with their last
    // column / row to the size y4m expects.
    std::vector<uint8_t> row(static_cast<size_t>(cw));
    // A mono picture has no second plane, so the loop body never runs.
    for (size_t i = 1; ok && i < pl.size(); ++i) {
        const Plane &p = pl[i];
        for (int y = 0; ok && y < ch; ++y) {
            // The clamp repeats the last row, and the one below the last column: with cw 3 and a
            // plane 2 wide, x = 2 reads column 1 again.
            const uint8_t *src = p.row(std::min(y, p.height - 1));
            for (int x = 0; x < cw; ++x)
                row[static_cast<size_t>(x)] = src[std::min(x, p.width - 1)];
            ok = put(f, row.data(), row.size());
        }
    }
    return ok;
}

// --- .pgm: the first plane ----------------------------------------------------

bool accept_pgm(const Picture &pic, std::string &why)
{
    if (!pic.planes.empty() && pic.planes[0].bytes_per_pixel == 1)
        return true;
    why = "a packed RGB picture has no gray plane; write .png or .yuv instead";
    return false;
}

bool write_pgm(FILE *f, const Picture &pic)
{
    const Plane &p = pic.planes[0];
    // A maximum value of 255 means one byte per sample, so the tightly packed plane can follow the
    // header unchanged.
    std::fprintf(f, "P5\n%d %d\n255\n", p.width, p.height);
    return put(f, p.data.data(), p.data.size());
}

// --- .png: a viewable preview ---------------------------------------------------

uint8_t clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// Nearest sample of plane p for pixel (x, y) of a w x h picture.
uint8_t sample_at(const Plane &p, int x, int y, int w, int h)
{
    // The product is taken in 64 bits so that large pictures cannot overflow int. For w = 5 and a
    // plane 3 wide, x = 4 gives 12 / 5 = 2, the last column.
    const int px = std::min(p.width - 1, static_cast<int>(static_cast<int64_t>(x) * p.width / w));
    const int py = std::min(p.height - 1, static_cast<int>(static_cast<int64_t>(y) * p.height / h));
    return p.row(py)[px];
}

void ycbcr_to_rgb(int y, int cb, int cr, uint8_t *rgb)
{
    // Chroma is centred on 128, where all three channels equal y. Results can leave the byte
    // range, so they are clamped: y = 255 with cr = 255 gives about 433 and becomes 255.
    rgb[0] = clamp255(y + 1.402 * (cr - 128));
    rgb[1] = clamp255(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
    rgb[2] = clamp255(y + 1.772 * (cb - 128));
}

// CMYK planes as the decoder returns them, taken as amounts of ink (0 = none):
// R = (255 - C) (255 - K) / 255. Files that store the values inverted
// (255 = no ink, as Photoshop writes them) preview as a negative.
void cmyk_to_rgb(int c, int m, int y, int k, uint8_t *rgb)
{
    const int white = 255 - k;
    // Adding 127 rounds the division to nearest: c = 55 and k = 55 give (200 * 200 + 127) / 255 =
    // 157, where plain truncation gives 156.
    rgb[0] = static_cast<uint8_t>(((255 - c) * white + 127) / 255);
    rgb[1] = static_cast<uint8_t>(((255 - m) * white + 127) / 255);
    rgb[2] = static_cast<uint8_t>(((255 - y) * white + 127) / 255);
}

// YCCK: Y, Cb, Cr convert to 255 - C, 255 - M, 255 - Y; K as in CMYK.
void ycck_to_rgb(int y, int cb, int cr, int k, uint8_t *rgb)
{
    uint8_t cmy[3];
    ycbcr_to_rgb(y, cb, cr, cmy);
    // The inversion here cancels the 255 - c inside cmyk_to_rgb, so the converted values are
    // simply scaled by 255 - k.
    cmyk_to_rgb(255 - cmy[0], 255 - cmy[1], 255 - cmy[2], k, rgb);
}

// Builds the preview: 1 channel (gray) or 3 (RGB) of pixel rows.
bool render_preview(const Picture &pic, std::vector<uint8_t> &pixels, int &w, int &h, int &channels,
                    std::string &why)
{
    const std::vector<Plane> &pl = pic.planes;
    if (pl.empty() || pl[0].width <= 0 || pl[0].height <= 0) {
        why = "empty picture";
        return false;
    }
    w = pl[0].width;
    h = pl[0].height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (pl[0].bytes_per_pixel == 3) {
        // Packed: lossless RGB stores B, G, R; JPEG-LS stores R, G, B.
        channels = 3;
        pixels.resize(count * 3);
        // Only the outer two channels trade places; green stays in the middle for both orders.
        const bool bgr = pic.jpeg_type == JPEG_TYPE_BGR24;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *s = pl[0].data.data() + 3 * i;
            pixels[3 * i + 0] = bgr ? s[2] : s[0];
            pixels[3 * i + 1] = s[1];
            pixels[3 * i + 2] = bgr ? s[0] : s[2];
        }
        return true;
    }
    // Must follow the packed test, because a packed picture has one plane too.
    if (pl.size() == 1) {
        channels = 1;
        pixels = pl[0].data;
        return true;
    }
    if (pl.size() < 3) {
        why = "cannot preview a picture of " + std::to_string(pl.size()) + " planes";
        return false;
    }
    const bool cmyk = pic.jpeg_type == JPEG_TYPE_CMYK, ycck = pic.jpeg_type == JPEG_TYPE_YCCK;
    // Guards the reads of pl[3] in the pixel loop.
    if ((cmyk || ycck) && pl.size() < 4) {
        why = "a CMYK or YCCK picture needs 4 planes";
        return false;
    }
    channels = 3;
    pixels.resize(count * 3);
    uint8_t *out = pixels.data();
    // The first plane sets the preview size and is read directly; the others are scaled to it by
    // sample_at.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, out += 3) {
            const int a = pl[0].row(y)[x];
            const int b = sample_at(pl[1], x, y, w, h);
            const int c = sample_at(pl[2], x, y, w, h);
            if (pic.jpeg_type == JPEG_TYPE_RGB_PLANAR) {
                out[0] = static_cast<uint8_t>(a);
                out[1] = static_cast<uint8_t>(b);
                out[2] = static_cast<uint8_t>(c);
            } else if (cmyk) {
                cmyk_to_rgb(a, b, c, sample_at(pl[3], x, y, w, h), out);
            } else if (ycck) {
                ycck_to_rgb(a, b, c, sample_at(pl[3], x, y, w, h), out);
            } else {
                // Any type not named above is treated as YCbCr, and a fourth plane would be
                // ignored.
                ycbcr_to_rgb(a, b, c, out);
            }
        }
    return true;
}

// libpng reports errors by longjmp: this function keeps no state of its own
// that changes after the setjmp.
bool png_encode(FILE *f, png_uint_32 w, png_uint_32 h, int colour_type, png_bytep *rows)
{
    // With null handlers libpng uses its default error handling, which jumps to the setjmp point
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Returns 0 when first called and nonzero when libpng jumps back, so this branch is the
    // cleanup for a failure in any call below. It must be set up before those calls.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Runs the full conversion and discards the pixels, so it accepts exactly the pictures write_png
// can render.
bool accept_png(const Picture &pic, std::string &why)
{
    std::vector<uint8_t> pixels;
    int w, h, channels;
    return render_preview(pic, pixels, w, h, channels, why);
}

bool write_png(FILE *f, const Picture &pic)
{
    std::vector<uint8_t> pixels;
    int w = 0, h = 0, channels = 0;
    std::string why;
    if (!render_preview(pic, pixels, w, h, channels, why))
        return false;
    // The row pointers refer into pixels, which must not be resized until png_encode returns. Both
    // vectors live in this frame, so a jump inside png_encode does not skip their destructors.
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[static_cast<size_t>(y)] = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * channels;
    return png_encode(f, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h),
                      channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, rows.data());
}

// Names must be lower case, as lookups fold only the requested name. The order here is also the
// order in the usage texts.
const OutputWriter kWriters[] = {
    {"yuv", "every plane in component order, each cropped to its size, rows tightly packed", true, accept_any,
     write_yuv},
    {"y4m", "one YUV4MPEG2 frame (4:2:0, 4:2:2, 4:4:4 or mono layouts only)", true, accept_y4m, write_y4m},
    {"pgm", "the first plane as a gray picture", true, accept_pgm, write_pgm},
    {"png", "an RGB or gray preview (chroma upsampled, CMYK/YCCK converted); named files only", false,
     accept_png, write_png},
};

} // namespace

const OutputWriter *find_writer_by_name(const std::string &name)
{
    std::string lower = name;
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const OutputWriter &w : kWriters)
        if (lower == w.name)
            return &w;
    return nullptr;
}

const OutputWriter *find_writer(const std::string &path)
{
    // Searching for either character rejects a dot in a directory name: "out.d/pic" stops at the
    // slash and has no extension, while "a.b.PNG" finds the png writer.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return nullptr;
    return find_writer_by_name(path.substr(dot + 1));
}

std::string writer_list()
{
    std::string s;
    for (const OutputWriter &w : kWriters)
        s += std::string("  ") + w.name + "  " + w.what + "\n";
    return s;
}

std::string stdout_format_names()
{
    std::vector<std::string> names;
    for (const OutputWriter &w : kWriters)
        if (w.to_stdout)
            names.push_back(w.name);
    std::string s;
    // The first name gets no separator, even when it is also the last, and " or " goes only before
    // the final one.
    for (size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return s;
}
