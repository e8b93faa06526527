// Output layout: output-type validation, stride choice, the 4:2:0 stride rule,
// the host buffer checks and the row lengths reported for file output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "output.h"

namespace {

// One component layout as a frame header would give it. Factors past `nc` stay 0 and are not read,
// which matters because make_frame divides by them. `type` is stored apart from the factors, so a
// table can pair a type with factors of another layout, as the mixed layouts near the end do.
struct Sampling {
    const char *name;
    int nc;
    int hc[4], vc[4];
    int type;
};

const Sampling kGray{"gray", 1, {1}, {1}, JPEG_TYPE_GRAY};
const Sampling k420{"420", 3, {2, 1, 1}, {2, 1, 1}, JPEG_TYPE_YUV420};
const Sampling k422{"422", 3, {2, 1, 1}, {1, 1, 1}, JPEG_TYPE_YUV422};
const Sampling k444{"444", 3, {1, 1, 1}, {1, 1, 1}, JPEG_TYPE_YUV444};
const Sampling k440{"440", 3, {1, 1, 1}, {2, 1, 1}, JPEG_TYPE_YUV440};
const Sampling k411{"411", 3, {4, 1, 1}, {1, 1, 1}, JPEG_TYPE_YUV411};
// Packed pixels still count as three components with 1x1 factors; what sets them apart is the
// type, on which make_frame folds the three row lengths into plane 0.
const Sampling kBgr{"bgr24", 3, {1, 1, 1}, {1, 1, 1}, JPEG_TYPE_BGR24};
const Sampling kCmyk{"cmyk", 4, {1, 1, 1, 1}, {1, 1, 1, 1}, JPEG_TYPE_CMYK};

// A handle as the frame header leaves it: row lengths rounded up to whole
// MCU columns, scaled row lengths derived from them, packed RGB tripled;
// and the plane geometry of the output check.
std::unique_ptr<MJpegDecodeContext> make_frame(const Sampling &smp, int width, int height,
                                               int down_sample = 8, int out_type = OUT_TYPES) {
    // Host buffers, host strides and the file output flag are not filled in here; a test sets the
    // ones it needs before calling the library.
    auto s = std::make_unique<MJpegDecodeContext>();
    s->width = width;
    s->height = height;
    s->nb_components = smp.nc;
    s->jpeg_type = smp.type;
    s->down_sample = down_sample;
    s->out_type = out_type;
    // Starting at 1 and taking the maximum over the components keeps both factors at least 1, so
    // the MCU width and the ratios below are well defined.
    s->h_max = s->v_max = 1;
    for (int i = 0; i < smp.nc; ++i) {
        s->h_count[i] = smp.hc[i];
        s->v_count[i] = smp.vc[i];
        s->h_max = std::max(s->h_max, smp.hc[i]);
        s->v_max = std::max(s->v_max, smp.vc[i]);
    }
    // An MCU is 8 * h_max samples wide. For 4:2:0 that is 16, so a width of 636 becomes (636 + 15)
    // / 16 * 16 = 640; a gray width of 17 becomes 24.
    const int unit = 8 * s->h_max;
    s->linesize[0] = (width + unit - 1) / unit * unit;
    for (int i = 0; i < smp.nc; ++i) {
        // How many times narrower the plane is than the widest one. In 4:2:0 it is 1 for luma and
        // 2 for chroma, so 640 gives row lengths 640, 320 and 320.
        int f = s->h_max / smp.hc[i];
        s->linesize[i] = (s->linesize[0] + f - 1) / f;
        // Rounded up, so a scaled row still holds its last partial sample. A 4:2:0 picture 100
        // wide has 112 and 56 samples a row, and at scale 4 these become 56 and 28.
        s->scaled_linesize[i] = (down_sample * s->linesize[i] + 7) / 8;
    }
    // A packed picture lives in one buffer, so plane 0 carries three bytes a pixel and the other
    // planes get no row length. A width of 10 is aligned to 16 and then gives 48 bytes, or 24 at
    // scale 4.
    if (smp.type == JPEG_TYPE_BGR24 || smp.type == JPEG_TYPE_LS_RGB) {
        s->linesize[0] *= 3;
        s->scaled_linesize[0] *= 3;
        s->linesize[1] = s->linesize[2] = s->scaled_linesize[1] = s->scaled_linesize[2] = 0;
    }
    // Must come after the size, factors, scale and output type are set, since the geometry is
    // worked out from them. The PlaneGeometry tests read `geom` straight from here, without going
    // through settle.
    qel_jpegdec_frame_geometry(s.get());
    return s;
}

// Picks the stride array in force: `linesize` at full size (scale 8), `scaled_linesize` otherwise.
// The pointer leads into the context itself, so settle can hand it to the 4:2:0 rule and have the
// strides changed in place.
int32_t *strides_of(MJpegDecodeContext *s) {
    return s->down_sample == 8 ? s->linesize : s->scaled_linesize;
}

// Host planes; each block is a separate allocation unless `arena` is used.
struct Planes {
    // Owns the bytes that `out_buf` points to, so a Planes object has to outlive the library calls
    // that use them. Growing the outer vector moves the inner ones without moving their bytes, so
    // pointers already handed out stay valid.
    std::vector<std::vector<uint8_t>> mem;
    void give(MJpegDecodeContext *s, std::initializer_list<int64_t> sizes) {
        int i = 0;
        for (int64_t n : sizes) {
            // The spare byte keeps the end of one plane, as told to the library, inside its own
            // allocation. It can then not coincide with the start of the next plane, and separate
            // planes cannot pass for contiguous ones. It also gives a size of 0 a real pointer.
            mem.emplace_back(static_cast<size_t>(n) + 1);
            s->out_buf[i] = mem.back().data();
            // The library is told the size without the spare byte, so the limits in the tables are
            // exact to one byte.
            s->buffersize[i] = static_cast<int32_t>(n);
            ++i;
        }
    }
};

// Strides beyond the end of the list keep their value; the list must not be longer than
// `out_stride`.
void set_host_strides(MJpegDecodeContext *s, std::initializer_list<int32_t> v) {
    int i = 0;
    for (int32_t x : v) s->out_stride[i++] = x;
}

// The order of the scan dispatch: stride mode, 4:2:0 rule, buffer check.
int settle(MJpegDecodeContext *s) {
    // Worked out again although make_frame has done it, so that a test may change a frame field in
    // between and still be checked against matching geometry.
    qel_jpegdec_frame_geometry(s);
    // A refused host stride is not a failure: the function still returns 0, prints a banner and
    // stays with the library's strides.
    EXPECT_EQ(qel_jpegdec_caculate_stridemode(s), 0);
    // Has to sit between the other two steps. It derives chroma strides from the settled luma
    // stride, and the buffer check then measures the result: 4:4:4 written as 4:2:0 at 20 wide
    // goes from 24, 24, 24 to 24, 12, 12 before the sizes are compared.
    qel_jpegdec_set_stride_yuv420(s, strides_of(s));
    return qel_jpegdec_check_input_memory(s);
}

// Source lines in banners are not part of what is compared.
std::string without_lines(const std::string &out) {
    // Begins right after the line number of a banner, so a match marks the end of the digits to be
    // replaced.
    static const std::string tag = ": VAZUVURO";
    std::string r;
    // First character not yet copied to the result; the digit scan does not go back past it.
    size_t from = 0;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + tag.size())) {
        size_t digits = at;
        while (digits > from && out[digits - 1] >= '0' && out[digits - 1] <= '9') --digits;
        // Digits count as a line number only when there are some and a comma stands before them.
        // Ruling out `digits == from` first also keeps the index from running below the text. A
        // match that fails is left in place and copied later with the text around it.
        if (digits == at || digits == from || out[digits - 1] != ',') continue;
        // Turns "name,123: ..." into "name,L: ...": the text up to and including the comma is
        // copied, then L takes the place of the digits.
        r.append(out, from, digits - from).append("L");
        // Resumes at the tag and not after it, so the tag itself is kept and just the digits are
        // dropped.
        from = at;
    }
    // Copies what follows the last replaced number; text without a banner comes back unchanged.
    return r.append(out, from, std::string::npos);
}

struct Captured {
    int result;
    std::string out;
};

// Captures what all three steps of settle print, in order, as one string. Captures cannot be
// nested, so a caller must not have one open. A failed expectation inside settle prints to stdout
// as well and so ends up in `out`.
Captured settle_captured(MJpegDecodeContext *s) {
    testing::internal::CaptureStdout();
    int r = settle(s);
    return {r, without_lines(testing::internal::GetCapturedStdout())};
}

// Expected texts are compared byte for byte with the library's output after without_lines, so
// their spelling and spacing must follow the library and the L stands where the line number was.
const std::string kStrideWarn =
    "qel_jpegdec_caculate_stridemode,L: VAZUVURO JPEGDEC warning:\n";
// Scaled decodes print this banner for a refused stride where full-size ones print the warning;
// the return value is 0 in both cases.
const std::string kStrideErr =
    "qel_jpegdec_caculate_stridemode,L: VAZUVURO JPEGDEC error ret:\n";
const std::string kMemWarn = "qel_jpegdec_check_input_memory,L: VAZUVURO JPEGDEC warning:\n";
const std::string kMemErr = "qel_jpegdec_check_input_memory,L: VAZUVURO JPEGDEC error ret:\n";

// `v` is the stride the host asked for, not the one used in its place.
std::string stride_refused(int i, int v) {
    return "warning: config stride[" + std::to_string(i) + "]:" + std::to_string(v) +
           " error, using config inside of lib!please check whether stride >= width or 16 bytes "
           "aligned!\n";
}

// `v` is the stride that did not fit, whichever side it came from: 640 when the library chose it,
// 1 << 28 when the host did.
std::string tight_fallback(int i, int v) {
    return "warning:components memmory is not enough for config stride[" + std::to_string(i) +
           "]:" + std::to_string(v) +
           ", using width inside of lib as stride!please check whether buffersize >= stride * "
           "height!\n";
}

// `w` and `h` are the size of the plane, not of the picture: 318 and 238 for the chroma of a
// 636x476 4:2:0 frame. This long form belongs to full-size decodes; the scaled case in the table
// expects a shorter text without the sizes.
std::string too_small(int i, int size, int w, int h) {
    return "Components memmory is not enough,components_id:" + std::to_string(i) +
           ", s->buffersize[i] = " + std::to_string(size) + ", width[i] =" + std::to_string(w) +
           ", height[i]=" + std::to_string(h) + " \n";
}

const std::string kPackedTooSmall =
    "Components memmory is not enough.RGB packed format,all components store in one buffer.\n";

// ---------------------------------------------------------------- output type

TEST(OutputType, AcceptedPairsStayOthersBecomeNative) {
    struct Case {
        int out_type, jpeg_type;
        bool accepted;
    } cases[] = {
        {1, 0, true},   {1, 1, true},   {1, 3, true},   {1, 5, true},   {1, 7, true},
        {1, 8, true},   {1, 6, false},  {1, 9, false},  {1, 13, false}, {1, 15, false},
        {3, 6, true},   {3, 1, false},  {4, 4, true},   {4, 5, true},   {4, 1, false},
        {4, 6, false},  {5, 6, true},   {5, 11, true},  {5, 23, true},  {0, 1, false},
        {2, 3, false},  {6, 1, false},  {-1, 6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "out_type " << c.out_type << " jpeg_type " << c.jpeg_type);
        // The frame is just a carrier here; the two fields being tested are overwritten below.
        auto s = make_frame(kGray, 16, 16);
        s->out_type = c.out_type;
        s->jpeg_type = c.jpeg_type;
        testing::internal::CaptureStdout();
        qel_jpegdec_check_JPEG_OUTPUT_TYPE(s.get());
        std::string out = without_lines(testing::internal::GetCapturedStdout());
        if (c.accepted) {
            EXPECT_EQ(s->out_type, c.out_type);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(s->out_type, OUT_TYPES);
            // The message names the type that was asked for, although the field already holds its
            // replacement when the call returns.
            EXPECT_EQ(out, "qel_jpegdec_check_JPEG_OUTPUT_TYPE,L: VAZUVURO JPEGDEC warning:\n"
                           "JPEG_OUTPUT_TYPE: " + std::to_string(c.out_type) + " not support!\n");
        }
    }
}

// ---------------------------------------------------------------- stride mode

TEST(StrideMode, HostStridesAgainstLibraryStrides) {
    // `mode` 1 means rows are long enough for whole blocks, 0 that blocks are clipped at the
    // picture edge. A positive first host stride no larger than the row asks for tight rows, and
    // the other entries are then ignored: {100, 7, 7} at 636 gives 636, 318, 318. A first stride
    // of 0 keeps the library's choice.
    struct Case {
        const char *what;
        Sampling smp;
        int w, h, ds;
        std::vector<int32_t> host;
        int mode;
        std::vector<int32_t> strides;
        std::string out;
    } cases[] = {
        {"no host stride keeps the library's", k420, 636, 476, 8, {0, 0, 0}, 1, {640, 320, 320}, ""},
        {"host stride equal to the width gives tight rows", k420, 640, 480, 8, {640, 320, 320}, 0,
         {640, 320, 320}, ""},
        {"host stride below the width gives tight rows", k420, 636, 476, 8, {100, 7, 7}, 0,
         {636, 318, 318}, ""},
        {"larger host strides replace the library's", k420, 640, 480, 8, {704, 352, 336}, 1,
         {704, 352, 336}, ""},
        {"short chroma strides are refused", k420, 640, 480, 8, {700, 100, 100}, 1, {640, 320, 320},
         kStrideWarn + stride_refused(1, 100) + kStrideWarn + stride_refused(2, 100)},
        // Unscaled, every host stride is measured against the picture width.
        {"chroma stride above its plane width is still refused", k420, 636, 476, 8,
         {700, 319, 319}, 1, {640, 320, 320},
         kStrideWarn + stride_refused(1, 319) + kStrideWarn + stride_refused(2, 319)},
        {"negative stride is refused", k420, 640, 480, 8, {-640, 320, 320}, 1, {640, 320, 320},
         kStrideWarn + stride_refused(0, -640)},
        {"stride between width and library stride clips", k420, 636, 476, 8, {638, 330, 330}, 0,
         {638, 330, 330}, ""},
        {"a refusal keeps library strides but the clipping", k420, 636, 476, 8, {638, 318, 330}, 0,
         {640, 320, 320}, kStrideWarn + stride_refused(1, 318)},
        {"gray tight", kGray, 17, 17, 8, {17}, 0, {17}, ""},
        {"411 tight", k411, 100, 10, 8, {90, 0, 0}, 0, {100, 25, 25}, ""},
        {"cmyk tight", kCmyk, 20, 8, 8, {20, 20, 20, 20}, 0, {20, 20, 20, 20}, ""},
        // Scaled: w0 = ceil(100 * 4 / 8) = 50, chroma 25; library 56/28/28.
        {"scaled, no host stride", k420, 100, 75, 4, {0, 0, 0}, 1, {56, 28, 28}, ""},
        {"scaled tight", k420, 100, 75, 4, {50, 1, 1}, 0, {50, 25, 25}, ""},
        {"scaled between", k420, 100, 75, 4, {52, 26, 26}, 0, {52, 26, 26}, ""},
        {"scaled refusal uses the error banner", k420, 100, 75, 4, {60, 25, 30}, 1, {56, 28, 28},
         kStrideErr + stride_refused(1, 25)},
        {"packed tight rows", kBgr, 10, 4, 8, {30, 7, 7}, 0, {30, 0, 0}, ""},
        {"packed, scaled tight rows", kBgr, 10, 4, 4, {5, 0, 0}, 0, {15, 0, 0}, ""},
        {"packed, larger stride", kBgr, 10, 4, 8, {64, 0, 0}, 1, {64, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(c.smp, c.w, c.h, c.ds);
        for (size_t i = 0; i < c.host.size(); ++i) s->out_stride[i] = c.host[i];
        testing::internal::CaptureStdout();
        // Called alone and not through settle, so neither the 4:2:0 rule nor the buffer check can
        // alter the strides or add text to the output.
        EXPECT_EQ(qel_jpegdec_caculate_stridemode(s.get()), 0);
        EXPECT_EQ(without_lines(testing::internal::GetCapturedStdout()), c.out);
        EXPECT_EQ(s->stridemode, c.mode);
        for (size_t i = 0; i < c.strides.size(); ++i)
            EXPECT_EQ(strides_of(s.get())[i], c.strides[i]) << "plane " << i;
    }
}

// The same host strides would select tight rows and mode 0 for a memory decode. With file output
// the library strides 640 and 320 and mode 1 have to remain.
TEST(StrideMode, FileOutputIgnoresTheHostStride) {
    auto s = make_frame(k420, 636, 476);
    s->use_file_out = 1;
    set_host_strides(s.get(), {636, 318, 318});
    EXPECT_EQ(qel_jpegdec_caculate_stridemode(s.get()), 0);
    EXPECT_EQ(s->stridemode, 1);
    EXPECT_EQ(s->linesize[0], 640);
    EXPECT_EQ(s->linesize[1], 320);
    // No planes at all: the check is not made for file output.
    EXPECT_EQ(qel_jpegdec_check_input_memory(s.get()), 0);
}

// A later scan that keeps the strides an earlier fall-back made tight must
// not write whole blocks with them.
TEST(StrideMode, TightStridesFromAnEarlierScanClipBlocks) {
    auto s = make_frame(k420, 636, 476);
    Planes p;
    // Luma has room for tight rows but not for 476 rows of 640, which forces all planes to tight
    // strides. Chroma gets 4000 spare bytes, more than the two extra rows of 318 that whole blocks
    // need, so on the next scan chroma size is no reason to clip.
    p.give(s.get(), {636 * 476, 318 * 238 + 4000, 318 * 238 + 4000});
    testing::internal::CaptureStdout();
    EXPECT_EQ(settle(s.get()), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(s->linesize[0], 636);
    // Next scan: the host still gives no stride, the library strides are now
    // the tight ones, and the buffers are large enough for 636 x 480.
    s->buffersize[0] = 636 * 480;
    // The two steps are called one by one so that the mode can be seen after each. A stride of 636
    // is shorter than the 640 whole blocks need, so the first must choose clipping, and the second
    // must not go back to mode 1 just because 636 * 480 bytes would fit.
    EXPECT_EQ(qel_jpegdec_caculate_stridemode(s.get()), 0);
    EXPECT_EQ(s->stridemode, 0);
    EXPECT_EQ(qel_jpegdec_check_input_memory(s.get()), 0);
    EXPECT_EQ(s->stridemode, 0);
}

// ---------------------------------------------------------------- 4:2:0 rule

TEST(Yuv420Strides, HalvesChromaOnlyForFullerChroma) {
    // The stride of 701 is odd to show the rounding: 701 / 2 gives 350. The chroma values 123 and
    // 456 are unrelated to it, so a result of 350 proves that chroma comes from plane 0 and not
    // from its own old stride. Unsupported pairs print a warning and leave the strides alone.
    struct Case {
        int out_type, jpeg_type;
        std::vector<int32_t> expect;
        std::string out;
    } cases[] = {
        {1, JPEG_TYPE_YUV444, {701, 350, 350}, ""},
        {1, JPEG_TYPE_YUV444_ITU, {701, 350, 350}, ""},
        {1, JPEG_TYPE_YUV440, {701, 350, 350}, ""},
        {1, JPEG_TYPE_YUV440_ITU, {701, 350, 350}, ""},
        {1, JPEG_TYPE_YUV420, {701, 123, 456}, ""},
        {1, JPEG_TYPE_YUV422, {701, 123, 456}, ""},
        {5, JPEG_TYPE_YUV444, {701, 123, 456}, ""},
        {4, JPEG_TYPE_YUV444, {701, 123, 456}, ""},
        {3, JPEG_TYPE_GRAY, {701, 123, 456}, ""},
        {1, JPEG_TYPE_CMYK, {701, 123, 456},
         "qel_jpegdec_set_stride_yuv420,L: VAZUVURO JPEGDEC warning:\n"
         "curr jpeg_type, lib not support output yuv420,jpeg_type:9.\n"},
        {3, JPEG_TYPE_YUV420, {701, 123, 456},
         "qel_jpegdec_set_stride_yuv420,L: VAZUVURO JPEGDEC warning:\n"
         "lib will not support output yuv400,please check. jpeg_type:1.\n"},
        {4, JPEG_TYPE_GRAY, {701, 123, 456},
         "qel_jpegdec_set_stride_yuv420,L: VAZUVURO JPEGDEC warning:\n"
         "lib will not support output yuv444,please check. jpeg_type:6.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "out_type " << c.out_type << " jpeg_type " << c.jpeg_type);
        // The factors stay 4:4:4 while the type changes, so these cases show that the rule goes by
        // `jpeg_type`: a frame marked 4:2:0 keeps its chroma strides.
        auto s = make_frame(k444, 701, 10);
        s->out_type = c.out_type;
        s->jpeg_type = c.jpeg_type;
        // The fourth entry is a guard, checked below: the rule may touch the chroma strides but
        // nothing after them.
        int32_t strides[4] = {701, 123, 456, 77};
        testing::internal::CaptureStdout();
        qel_jpegdec_set_stride_yuv420(s.get(), strides);
        EXPECT_EQ(without_lines(testing::internal::GetCapturedStdout()), c.out);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(strides[i], c.expect[i]) << "plane " << i;
        EXPECT_EQ(strides[3], 77);
    }
}

// ---------------------------------------------------------------- buffer check

TEST(BufferCheck, HostBuffersAgainstStrides) {
    // The sizes walk down a ladder. For 636x476 luma, 640 * 480 bytes take whole blocks (mode 1),
    // 640 * 476 keep the stride but clip (mode 0), 636 * 476 fall back to tight rows, and less
    // than that fails with -100. One plane falling back makes the strides of all planes tight,
    // even those that would have fitted.
    struct Case {
        const char *what;
        Sampling smp;
        int w, h, ds, out_type;
        std::vector<int32_t> host;
        std::vector<int64_t> sizes;
        int result, mode;
        std::vector<int32_t> strides; // checked when result is 0
        std::string out;
    } cases[] = {
        {"640x480 with tight host strides", k420, 640, 480, 8, 5, {640, 320, 320},
         {640 * 480, 320 * 240, 320 * 240}, 0, 0, {640, 320, 320}, ""},
        {"636x476 whole blocks fit", k420, 636, 476, 8, 5, {0, 0, 0},
         {640 * 480, 320 * 240, 320 * 240}, 0, 1, {640, 320, 320}, ""},
        {"636x476 with a 640x476 luma buffer clips", k420, 636, 476, 8, 5, {0, 0, 0},
         {640 * 476, 320 * 240, 320 * 240}, 0, 0, {640, 320, 320}, ""},
        {"636x476 falls back to tight rows", k420, 636, 476, 8, 5, {0, 0, 0},
         {636 * 476, 318 * 238, 318 * 238}, 0, 0, {636, 318, 318},
         kMemWarn + tight_fallback(0, 640)},
        {"plane smaller than the picture", k420, 636, 476, 8, 5, {0, 0, 0},
         {636 * 476, 318 * 238 - 1, 318 * 238}, -100, 0, {},
         kMemWarn + tight_fallback(0, 640) + kMemErr + too_small(1, 318 * 238 - 1, 318, 238)},
        // Luma fits the 640 stride, chroma only tight rows; the plane after
        // the failing one is too small for tight rows as well.
        {"later plane too small after the fall-back", k420, 636, 476, 8, 5, {0, 0, 0},
         {640 * 476, 318 * 238, 318 * 238 - 1}, -100, 0, {},
         kMemWarn + tight_fallback(1, 320) + kMemErr + too_small(2, 318 * 238 - 1, 318, 238)},
        // 16 x 33 4:2:0: three MCU rows of 16 luma rows are written whole.
        {"16x33 luma buffer of 16x40 is not whole-block", k420, 16, 33, 8, 5, {0, 0, 0},
         {16 * 40, 8 * 24, 8 * 24}, 0, 0, {16, 8, 8}, ""},
        {"16x33 luma buffer of 16x48 is", k420, 16, 33, 8, 5, {0, 0, 0}, {16 * 48, 8 * 24, 8 * 24},
         0, 1, {16, 8, 8}, ""},
        {"16x33 chroma needs 24 rows", k420, 16, 33, 8, 5, {0, 0, 0}, {16 * 48, 8 * 24, 8 * 23}, 0,
         0, {16, 8, 8}, ""},
        // Gray frames have only one-component scans.
        {"gray 17x17 whole blocks", kGray, 17, 17, 8, 5, {0}, {24 * 24}, 0, 1, {24}, ""},
        {"gray 17x17 clipped", kGray, 17, 17, 8, 5, {0}, {24 * 17}, 0, 0, {24}, ""},
        // 32-bit products of these strides wrap to 0.
        {"huge strides do not wrap", k420, 640, 480, 8, 5, {1 << 28, 1 << 27, 1 << 27},
         {1000, 1000, 1000}, -100, 0, {}, kMemErr + too_small(0, 1000, 640, 480)},
        {"huge strides fall back", k420, 640, 480, 8, 5, {1 << 28, 1 << 27, 1 << 27},
         {640 * 480, 320 * 240, 320 * 240}, 0, 0, {640, 320, 320},
         kMemWarn + tight_fallback(0, 1 << 28)},
        // 4:4:4 to 4:2:0: chroma planes at half the luma plane.
        {"444 as 420, whole blocks", k444, 20, 12, 8, 1, {0, 0, 0}, {24 * 16, 12 * 8, 12 * 8}, 0,
         1, {24, 12, 12}, ""},
        {"444 as 420, tight", k444, 20, 12, 8, 1, {20, 0, 0}, {20 * 12, 10 * 6, 10 * 6}, 0, 0,
         {20, 10, 10}, ""},
        {"444 as 420, fall-back", k444, 20, 12, 8, 1, {0, 0, 0}, {20 * 12, 10 * 6, 10 * 6}, 0, 0,
         {20, 10, 10}, kMemWarn + tight_fallback(0, 24)},
        {"422 as 420 halves rows only", k422, 20, 12, 8, 1, {0, 0, 0}, {32 * 16, 16 * 8, 16 * 8},
         0, 1, {32, 16, 16}, ""},
        {"422 as 420, chroma tight", k422, 20, 12, 8, 1, {0, 0, 0}, {32 * 16, 10 * 6, 10 * 6}, 0,
         0, {20, 10, 10}, kMemWarn + tight_fallback(1, 16)},
        // Scaled: 100x75 at 4 gives planes 50x38 and 25x19, strides 56/28/28,
        // whole blocks 40 and 20 rows.
        {"scaled whole blocks", k420, 100, 75, 4, 5, {0, 0, 0}, {56 * 40, 28 * 20, 28 * 20}, 0, 1,
         {56, 28, 28}, ""},
        {"scaled tight", k420, 100, 75, 4, 5, {50, 0, 0}, {50 * 38, 25 * 19, 25 * 19}, 0, 0,
         {50, 25, 25}, ""},
        {"scaled fall-back uses the error banner", k420, 100, 75, 4, 5, {0, 0, 0},
         {50 * 38, 25 * 19, 25 * 19}, 0, 0, {50, 25, 25}, kMemErr + tight_fallback(0, 56)},
        {"scaled too small", k420, 100, 75, 4, 5, {0, 0, 0}, {50 * 38, 25 * 19 - 1, 25 * 19},
         -100, 0, {},
         kMemErr + tight_fallback(0, 56) + kMemErr + "Components memmory is not enough,components_id:1.\n"},
        // Odd scale to 4:2:0: a whole decimated chroma row is ceil(25 / 2)
        // = 13 samples, one more than half the luma stride of 25.
        {"odd scale, decimated rows longer than half the stride", k444, 40, 8, 5, 1, {0, 0, 0},
         {1000, 1000, 1000}, 0, 0, {25, 12, 12}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(c.smp, c.w, c.h, c.ds, c.out_type);
        for (size_t i = 0; i < c.host.size(); ++i) s->out_stride[i] = c.host[i];
        Planes p;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Does by hand what Planes::give does, spare byte included, because `give` takes an
            // initializer list and the sizes here are in a vector.
            p.mem.emplace_back(static_cast<size_t>(c.sizes[i]) + 1);
            s->out_buf[i] = p.mem.back().data();
            s->buffersize[i] = static_cast<int32_t>(c.sizes[i]);
        }
        // Runs the full order, so the expected strides already include the host's choice and the
        // 4:2:0 halving.
        Captured got = settle_captured(s.get());
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(s->stridemode, c.mode);
        // Strides are compared only after success; a failing case leaves its list empty. The mode
        // is checked either way and is 0 for the failing cases.
        if (c.result == 0) {
            for (size_t i = 0; i < c.strides.size(); ++i)
                EXPECT_EQ(strides_of(s.get())[i], c.strides[i]) << "plane " << i;
        }
    }
}

// A null plane counts as 0 bytes whatever its `buffersize` says, and the message reports 0 instead
// of 256. At 32x32 the library strides already equal the plane widths, so there is no tighter
// layout to try and the error comes without a fall-back warning.
TEST(BufferCheck, MissingPlanePointerHoldsNothing) {
    auto s = make_frame(k420, 32, 32);
    Planes p;
    p.give(s.get(), {32 * 32, 16 * 16, 16 * 16});
    s->out_buf[2] = nullptr;
    Captured got = settle_captured(s.get());
    EXPECT_EQ(got.result, -100);
    EXPECT_EQ(got.out, kMemErr + too_small(2, 0, 16, 16));
}

TEST(BufferCheck, PackedPictures) {
    // 10 x 4 packed: library stride 3 x 16 = 48, picture 30 bytes a row.
    const int64_t picture = 3 * 10 * 4;
    // A packed picture may be spread over several host buffers if they follow one another without
    // a gap: 60 + 30 + 30 = 120 bytes is exactly 3 * 10 * 4. Full-size failures return -122 and
    // the scaled one -100. `stride0` is compared on success and is in bytes, not pixels.
    struct Case {
        const char *what;
        int ds;
        std::vector<int64_t> sizes;
        bool contiguous;
        int result;
        int32_t stride0;
        std::string out;
    } cases[] = {
        {"whole rows fit", 8, {48 * 8}, false, 0, 48, ""},
        {"packed picture exactly", 8, {picture}, false, 0, 30, ""},
        {"short by one", 8, {picture - 1}, false, -122, 0, kMemErr + kPackedTooSmall},
        {"contiguous planes add up", 8, {60, 30, 30}, true, 0, 30, ""},
        {"separate planes do not", 8, {60, 30, 30}, false, -122, 0, kMemErr + kPackedTooSmall},
        {"contiguous but too small", 8, {60, 30, 29}, true, -122, 0, kMemErr + kPackedTooSmall},
        // Scaled at 4: 5 x 2 pixels, 15 bytes a row, library stride 24.
        {"scaled, whole rows fit", 4, {24 * 4}, false, 0, 24, ""},
        {"scaled, every row needed", 4, {15 * 2}, false, 0, 15,
         kMemErr + "warning:RGB packed format,components memmory is not enough for config "
                   "stride[0]:24, using width inside of lib as stride!please check whether "
                   "buffersize >= stride * height!\n"},
        {"scaled, one row is not the picture", 4, {15}, false, -100, 0, kMemErr + kPackedTooSmall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(kBgr, 10, 4, c.ds);
        // A single block lets the test decide whether planes touch, which separate allocations
        // could not guarantee. The largest case needs 48 * 8 = 384 bytes.
        std::vector<uint8_t> arena(1024);
        int64_t at = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            s->out_buf[i] = arena.data() + at;
            s->buffersize[i] = static_cast<int32_t>(c.sizes[i]);
            // Contiguous sizes 60, 30, 30 start at 0, 60 and 90. With the gap they start at 0, 76
            // and 122, and the first buffer then has to hold the whole picture by itself.
            at += c.sizes[i] + (c.contiguous ? 0 : 16);
        }
        Captured got = settle_captured(s.get());
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
        if (c.result == 0) {
            EXPECT_EQ(strides_of(s.get())[0], c.stride0);
        }
    }
}

// ---------------------------------------------------------------- file rows

TEST(FileLinesizes, TightRowsOfEachPlane) {
    // `expect` is the unaligned row length. Halved chroma rounds down, so 17 gives 8 and 641 gives
    // 320, while a packed row counts bytes: 10 pixels give 30.
    struct Case {
        const char *what;
        Sampling smp;
        int w, h, out_type;
        std::vector<int32_t> expect;
    } cases[] = {
        {"420", k420, 640, 480, 5, {640, 320, 320}},
        {"420 odd width", k420, 17, 17, 5, {17, 8, 8}},
        {"gray", kGray, 17, 17, 5, {17}},
        {"444 native", k444, 641, 10, 5, {641, 641, 641}},
        {"444 as 420", k444, 641, 10, 1, {641, 320, 320}},
        {"440 as 420", k440, 641, 10, 1, {641, 320, 320}},
        {"422 as 420 keeps chroma width", k422, 641, 10, 1, {641, 320, 320}},
        {"411", k411, 100, 10, 5, {100, 25, 25}},
        {"cmyk", kCmyk, 30, 10, 5, {30, 30, 30, 30}},
        {"packed", kBgr, 10, 4, 5, {30, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(c.smp, c.w, c.h, 8, c.out_type);
        // Overwrites the aligned lengths set by make_frame; a 4:4:4 frame 641 wide goes from 648
        // to 641.
        qel_jpegdec_file_linesizes(s.get());
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(s->linesize[i], c.expect[i]) << "plane " << i;
    }
}

// ---------------------------------------------------------------- plane geometry

// Mixed layouts, where the 4:2:0 output meets chroma planes of other sizes.
const Sampling kCbAt420{"2x2 1x1 2x2", 3, {2, 1, 2}, {2, 1, 2}, JPEG_TYPE_YUV444};
// Luma has half the chroma resolution. At 64x48 the luma plane is 32x24 and chroma is 64x48; 4:2:0
// output wants chroma at half the luma, 16x12, hence one sample in four each way.
const Sampling kNarrowLuma{"1x1 2x2 2x2", 3, {1, 2, 2}, {1, 2, 2}, JPEG_TYPE_YUV444};
// Cb and Cr differ in height: at 32x32 Cb has 16x32 samples and loses every other row, while Cr
// has 16x16 and is kept as it is.
const Sampling kCrAt420Rows{"2x2 1x2 1x1", 3, {2, 1, 1}, {2, 2, 1}, JPEG_TYPE_YUV422};
// At 33x35 Cr has the full 33 columns but 17 rows. The 4:2:0 plane is 16x17, so columns are halved
// and rows are not.
const Sampling kCrAt420Cols{"1x2 1x2 1x1", 3, {1, 1, 1}, {2, 2, 1}, JPEG_TYPE_YUV444};
// At 48 wide chroma has 16 columns, fewer than the 24 of a 4:2:0 plane, so the whole-block extent
// can be smaller than the plane.
const Sampling kWideLuma{"3x1 1x1 1x1", 3, {3, 1, 1}, {1, 1, 1}, JPEG_TYPE_YUV444};

// Plane sizes, whole-block extents and 4:2:0 decimation, worked out by hand
// from the sampling factors.
TEST(PlaneGeometry, SizesExtentsAndDecimation) {
    // `pw` and `ph` round down and the extents round up. 4:4:4 chroma 40x8 at scale 5 has 25x5
    // samples, so as 4:2:0 the plane is 12x2 but whole blocks reach 13x3. `c` selects the
    // component, and extents are counted after decimation.
    struct Case {
        const char *what;
        Sampling smp;
        int w, h, ds, out_type, c;
        int32_t pw, ph;
        int64_t cols, rows;
        int keep_x, keep_y; // 4:2:0 output keeps every keep-th sample; 0: not decimated
    } cases[] = {
        {"420 luma", k420, 16, 33, 8, 5, 0, 16, 33, 16, 48, 0, 0},
        {"420 chroma", k420, 16, 33, 8, 5, 1, 8, 16, 8, 24, 0, 0},
        {"420 chroma as 420", k420, 16, 33, 8, 1, 1, 8, 16, 8, 24, 0, 0},
        {"gray one-component MCUs", kGray, 17, 17, 8, 5, 0, 17, 17, 24, 24, 0, 0},
        {"scaled 420 luma", k420, 100, 75, 4, 5, 0, 50, 38, 56, 40, 0, 0},
        {"scaled 420 chroma", k420, 100, 75, 4, 5, 2, 25, 19, 28, 20, 0, 0},
        {"444 as 420 luma", k444, 20, 12, 8, 1, 0, 20, 12, 24, 16, 0, 0},
        {"444 as 420 chroma", k444, 20, 12, 8, 1, 1, 10, 6, 12, 8, 2, 2},
        {"odd scale 444 as 420 chroma", k444, 40, 8, 5, 1, 1, 12, 2, 13, 3, 2, 2},
        {"422 as 420 chroma", k422, 20, 12, 8, 1, 2, 10, 6, 16, 8, 1, 2},
        {"440 as 420 chroma", k440, 20, 12, 8, 1, 2, 10, 6, 12, 8, 2, 1},
        {"packed counts pixels", kBgr, 10, 4, 8, 5, 0, 10, 4, 16, 8, 0, 0},
        // Cb already has the 4:2:0 size: written whole, over all its blocks.
        {"Cb at 4:2:0 size", kCbAt420, 64, 48, 8, 1, 1, 32, 24, 32, 24, 1, 1},
        {"Cr beside it", kCbAt420, 64, 48, 8, 1, 2, 32, 24, 32, 24, 2, 2},
        {"Cb at 4:2:0 size, native", kCbAt420, 64, 48, 8, 5, 1, 32, 24, 32, 24, 0, 0},
        // Chroma twice the luma resolution: every fourth sample.
        {"chroma wider than luma", kNarrowLuma, 64, 48, 8, 1, 1, 16, 12, 16, 12, 4, 4},
        {"chroma wider than luma, odd size", kNarrowLuma, 33, 35, 8, 1, 2, 8, 8, 12, 12, 4, 4},
        {"luma narrower than chroma", kNarrowLuma, 33, 35, 8, 1, 0, 16, 17, 24, 24, 0, 0},
        // 4:2:2 type: rows converted; Cr already has half the rows.
        {"Cr rows at 4:2:0 size", kCrAt420Rows, 32, 32, 8, 1, 2, 16, 16, 16, 16, 1, 1},
        {"Cb rows halved", kCrAt420Rows, 32, 32, 8, 1, 1, 16, 16, 16, 16, 1, 2},
        // 4:4:4 type: Cr already has half the rows, not half the columns.
        {"Cr columns halved, rows kept", kCrAt420Cols, 33, 35, 8, 1, 2, 16, 17, 20, 24, 2, 1},
        {"scaled, Cr columns halved, rows kept", kCrAt420Cols, 33, 35, 4, 1, 2, 8, 9, 10, 12, 2, 1},
        // Chroma a third of the luma width: narrower than 4:2:0, kept whole.
        {"chroma a third of the luma width", kWideLuma, 48, 8, 8, 1, 1, 24, 4, 16, 4, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(c.smp, c.w, c.h, c.ds, c.out_type);
        const qel_plane_geometry &g = s->geom.comp[c.c];
        EXPECT_EQ(g.plane_w, c.pw);
        EXPECT_EQ(g.plane_h, c.ph);
        EXPECT_EQ(g.extent_cols, c.cols);
        EXPECT_EQ(g.extent_rows, c.rows);
        // The flag tells that the component goes through the 4:2:0 conversion, not that samples
        // are dropped: with a keep of 1 it is set and both shifts are 0. A keep of 0 in the table
        // stands for no conversion.
        EXPECT_EQ(g.decimate, c.keep_x != 0);
        if (c.keep_x) {
            // Steps are stored as powers of two, so keeping every fourth sample is a shift of 2.
            EXPECT_EQ(1 << g.shift_x, c.keep_x);
            EXPECT_EQ(1 << g.shift_y, c.keep_y);
        }
    }
}

// Block grids, edge classes and MCU sizes in output samples.
TEST(PlaneGeometry, BlockGridsEdgesAndMcus) {
    // Block counts cover the component's own samples, coefficient counts round up to whole MCUs:
    // 17x17 4:2:0 luma has 3 block columns but 4 coefficient columns. In the edge values, 1 marks
    // a width and 2 a height that ends inside a unit, and 3 both. The `own_` sizes belong to scans
    // of one component, where an MCU is a single block.
    struct Case {
        const char *what;
        Sampling smp;
        int w, h, ds, c;
        int32_t block_cols, block_rows, coef_cols, coef_rows, own_edge, frame_edge;
        int32_t mcu_w, mcu_h, own_mcu_w, own_mcu_h;
    } cases[] = {
        {"420 luma 17x17", k420, 17, 17, 8, 0, 3, 3, 4, 4, 3, 3, 16, 16, 8, 8},
        {"420 chroma 17x17", k420, 17, 17, 8, 1, 2, 2, 2, 2, 3, 3, 8, 8, 8, 8},
        {"420 luma 32x24: rows end inside an MCU", k420, 32, 24, 8, 0, 4, 3, 4, 4, 0, 2, 16, 16, 8, 8},
        {"420 chroma 32x24", k420, 32, 24, 8, 1, 2, 2, 2, 2, 2, 2, 8, 8, 8, 8},
        {"422 chroma 40x8", k422, 40, 8, 8, 2, 3, 1, 3, 1, 1, 1, 8, 8, 8, 8},
        // Scale 3: an MCU of 16 picture samples is (16 * 3 + 7) / 8 = 6 output samples.
        {"scaled 420 luma", k420, 100, 75, 3, 0, 13, 10, 14, 10, 3, 3, 6, 6, 3, 3},
        {"scaled 420 chroma", k420, 100, 75, 3, 2, 7, 5, 7, 5, 3, 3, 3, 3, 3, 3},
        {"gray", kGray, 20, 8, 8, 0, 3, 1, 3, 1, 1, 1, 8, 8, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = make_frame(c.smp, c.w, c.h, c.ds);
        const qel_plane_geometry &g = s->geom.comp[c.c];
        EXPECT_EQ(g.block_cols, c.block_cols);
        EXPECT_EQ(g.block_rows, c.block_rows);
        EXPECT_EQ(g.coef_cols, c.coef_cols);
        EXPECT_EQ(g.coef_rows, c.coef_rows);
        EXPECT_EQ(g.own_edge, c.own_edge);
        // The frame's edge is measured in full MCUs and the component's in blocks, so they can
        // differ: a height of 24 is three whole blocks of 4:2:0 luma but one and a half MCUs,
        // giving 0 for the plane and 2 for the frame.
        EXPECT_EQ(s->geom.edge, c.frame_edge);
        EXPECT_EQ(g.mcu_w_out, c.mcu_w);
        EXPECT_EQ(g.mcu_h_out, c.mcu_h);
        EXPECT_EQ(g.own_mcu_w_out, c.own_mcu_w);
        EXPECT_EQ(g.own_mcu_h_out, c.own_mcu_h);
    }
}

} // namespace
