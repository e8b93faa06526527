// Sequential decoding end to end: reference planes, every processor form,
// tight planes with guard bytes, 4:2:0 conversion, truncated and corrupt data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "qel_core.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::FrameFacts;
using qeltest::read_file;

namespace {

// The value differs from both fill bytes used below, 0x5A and 0x77, so guards and untouched
// picture bytes can be told apart in a dump.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// From no features up to all of them; each mask goes to qel_jpegdec_set_cpu_mask before a decode.
const uint32_t kCpuMasks[] = {0, CPU_MMX, CPU_MMX | CPU_SSE | CPU_SSE2, CPU_ALL};

// A plane with guard bytes on both sides.
struct GuardedPlane {
    // Holds front guard, picture bytes and back guard in one block. With size 10 the vector has
    // 138 bytes: the picture sits at 64 to 73 and the back guard at 74 to 137.
    std::vector<uint8_t> mem;
    size_t size;
    uint8_t *data() { return mem.data() + kGuardBytes; }
    // Must run before data() or guards_intact(), since size has no initial value and mem starts
    // empty. Calling it again rewrites both guards and may move the memory, so earlier data()
    // pointers must not be kept.
    void alloc(size_t n, uint8_t fill) {
        size = n;
        mem.assign(n + 2 * kGuardBytes, kGuard);
        std::memset(data(), fill, n);
    }
    bool guards_intact() const {
        for (size_t i = 0; i < kGuardBytes; ++i)
            if (mem[i] != kGuard || mem[kGuardBytes + size + i] != kGuard) return false;
        return true;
    }
};

// Owns its plane memory, so one result stays readable while the same handle decodes again; several
// tests compare two results this way.
struct Decoded {
    int status = 0;
    int width = 0, height = 0, out_type = 0;
    int32_t stride[4] = {0, 0, 0, 0};
    GuardedPlane planes[4];
    std::string output;
};

class Decode : public qeltest::HandleTest {
  protected:
    // Decodes with the given strides into planes of the given sizes.
    Decoded decode(const std::vector<uint8_t> &jpeg, const std::vector<size_t> &sizes, const int32_t *strides,
                   int scale = 8, int out_type = 5, int mode = 1, uint32_t cpu = CPU_ALL, uint8_t fill = 0x5A) {
        Decoded d;
        // Set on every call, so a mask from an earlier decode in the same test does not carry
        // over.
        qel_jpegdec_set_cpu_mask(s, cpu);
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, mode};
        // Zeroed first, so components beyond sizes.size() keep null buffers and zero sizes.
        JPEG_DEC_OUTPUT_PARAM out{};
        for (size_t c = 0; c < sizes.size(); ++c) {
            d.planes[c].alloc(sizes[c], fill);
            out.out_buf[c] = d.planes[c].data();
            out.buffersize[c] = int32_t(sizes[c]);
            // A zero stride leaves the choice to the library. The value actually used is read back
            // after the call, and callers must step through rows with that one.
            out.out_stride[c] = strides ? strides[c] : 0;
        }
        out.down_sample = scale;
        d.status = qeltest::decode_logged(s, &in, &out, &d.output);
        d.width = out.width;
        d.height = out.height;
        // Read from the input structure after the call, so it shows the output type as the decoder
        // left it, not just as requested.
        d.out_type = in.nColorspace;
        for (int c = 0; c < 4; ++c) d.stride[c] = out.out_stride[c];
        return d;
    }

    // Generous planes with library strides: every block is written whole.
    Decoded decode_roomy(const std::vector<uint8_t> &jpeg, int scale = 8, int out_type = 5, uint32_t cpu = CPU_ALL) {
        FrameFacts f = facts(jpeg);
        std::vector<size_t> sizes;
        // The factor 2 covers scale 16, which doubles the picture, and the extra 64 leaves space
        // for padding to whole blocks. A 17x17 picture gets 162 * 162 = 26244 bytes for each
        // component, chroma included.
        for (int c = 0; c < f.nb; ++c) sizes.push_back(size_t(2 * (f.width + 64)) * size_t(2 * (f.height + 64)));
        return decode(jpeg, sizes, nullptr, scale, out_type, 1, cpu);
    }
};

// Plane c of the reference layout: ceil(X*Hi/Hmax) x ceil(Y*Vi/Vmax), scaled by N/8.
void ref_plane_size(const FrameFacts &f, int c, int scale, int *w, int *h) {
    // Rounds up twice, first for subsampling and then for scale. Width 17 with h 1 and hmax 2
    // gives (17 + 1) / 2 = 9, and at scale 3 that becomes (27 + 7) / 8 = 4.
    int fw = (f.width * f.h[c] + f.hmax - 1) / f.hmax, fh = (f.height * f.v[c] + f.vmax - 1) / f.vmax;
    *w = (fw * scale + 7) / 8;
    *h = (fh * scale + 7) / 8;
}

// Compares the decoded plane with the reference over the region both cover.
void expect_plane_matches(const uint8_t *got, int32_t stride, int gw, int gh, const uint8_t *ref, int rw, int rh,
                          const std::string &what) {
    // Counts every mismatch but prints only the first three, so a badly wrong plane does not flood
    // the log. The reference is packed with rw bytes per row, while the decoded plane uses its own
    // stride.
    int w = std::min(gw, rw), h = std::min(gh, rh), bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (got[int64_t(y) * stride + x] != ref[y * rw + x] && bad++ < 3)
                ADD_FAILURE() << what << " differs at " << x << "," << y << ": " << int(got[int64_t(y) * stride + x])
                              << " vs " << int(ref[y * rw + x]);
    EXPECT_EQ(bad, 0) << what;
}

struct RefCase {
    const char *stem;
    int scale;
    bool all_planes; // scaled references cover chroma only without subsampling
};

// Compares exact bytes under each CPU mask, so all processor forms must agree with the reference
// and therefore with each other; a faster routine that rounds differently fails here.
TEST_F(Decode, ReferencePlanesInEveryProcessorForm) {
    const RefCase cases[] = {
        {"s420_100x75", 8, true},   {"s420_17x17", 8, true},   {"s420_17x17", 4, false},
        {"s420_7x9", 8, true},      {"s422_17x17", 8, true},   {"s444_17x17", 8, true},
        {"s440_17x17", 8, true},    {"s411_17x17", 8, true},   {"gray_17x17", 8, true},
        {"gray_17x17", 4, true},    {"gray_17x17", 2, true},   {"gray_17x17", 1, true},
        {"gray_17x17", 3, true},    {"gray_17x17", 5, true},   {"gray_17x17", 16, true},
        {"s420_17x17", 3, false},   {"s420_17x17", 16, false}, {"s420_17x17", 1, false},
        {"s420_17x17", 2, false},
        {"h2v4_17x17", 8, true},    {"h4v2_17x17", 8, true},   {"s444_1x1", 8, true},
        {"cmyk_17x17", 8, true},    {"rgb_ids_noadobe_100x75", 8, true},
        {"s444_17x17_r1B", 8, true}, {"s422_100x75_r2", 8, true}, {"s444_17x17_q3", 8, true},
    };
    for (const RefCase &c : cases) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(c.stem) + ".jpg"));
        std::vector<uint8_t> ref = read_file(data_path(std::string(c.stem) + ".s" + std::to_string(c.scale) + ".yuv"));
        ASSERT_FALSE(jpeg.empty()) << c.stem;
        ASSERT_FALSE(ref.empty()) << c.stem << " scale " << c.scale;
        FrameFacts f = facts(jpeg);
        for (uint32_t cpu : kCpuMasks) {
            Decoded d = decode_roomy(jpeg, c.scale, 5, cpu);
            ASSERT_GT(d.status, 0) << c.stem << "\n" << d.output;
            // The reference file holds its planes one after another without padding, and off is
            // the start of the current one. It must advance for planes that are not compared too,
            // or the next plane would be read from the wrong place.
            size_t off = 0;
            for (int p = 0; p < f.nb; ++p) {
                int rw, rh;
                ref_plane_size(f, p, c.scale, &rw, &rh);
                // Checked before the comparison, which reads the reference without bounds checks
                // of its own.
                ASSERT_LE(off + size_t(rw) * rh, ref.size()) << c.stem;
                if (c.all_planes || p == 0)
                    expect_plane_matches(d.planes[p].data(), d.stride[p], rw, rh, ref.data() + off, rw, rh,
                                         std::string(c.stem) + " s" + std::to_string(c.scale) + " plane " +
                                             std::to_string(p) + " cpu " + std::to_string(cpu));
                off += size_t(rw) * rh;
                EXPECT_TRUE(d.planes[p].guards_intact()) << c.stem;
            }
        }
    }
}

// Planes exactly as large as the picture (tight host strides): nothing may
// be written outside them, and what they hold matches the reference.
TEST_F(Decode, TightPlanesAreNeverOverrun) {
    const char *stems[] = {"gray_1x1",  "gray_7x9",  "gray_17x17",  "s411_1x1",   "s411_7x9",     "s411_17x17",
                           "s420_1x1",  "s420_7x9",  "s420_17x17",  "s422_1x1",   "s422_7x9",     "s422_17x17",
                           "s440_1x1",  "s440_7x9",  "s440_17x17",  "s444_1x1",   "s444_7x9",     "s444_17x17",
                           "h2v4_17x17", "h4v2_17x17", "gray_1001x67", "s420_1001x67", "s444_1001x67",
                           "s411_1001x67", "cmyk_17x17", "ycck_q85_100x75"};
    for (const char *stem : stems) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(stem) + ".jpg"));
        ASSERT_FALSE(jpeg.empty()) << stem;
        FrameFacts f = facts(jpeg);
        for (int scale : {8, 4, 2, 1, 3, 5, 6, 7, 16}) {
            std::vector<size_t> sizes;
            int32_t strides[4] = {0, 0, 0, 0};
            int pw[4], ph[4];
            for (int c = 0; c < f.nb; ++c) {
                // Subsampling factors of this component: 1 means full resolution, 2 means half.
                int fh = f.hmax / f.h[c], fv = f.vmax / f.v[c];
                if (scale == 8) {
                    // At full scale the size rounds down, so 17 samples at factor 2 give 8 and the
                    // last partial column has no room. A 1x1 picture at factor 2 gives 0: the
                    // plane is then nothing but guards, and any write to it is caught.
                    pw[c] = f.width / fh;
                    ph[c] = f.height / fv;
                } else {
                    // At other scales the picture is scaled first and subsampled second, both
                    // rounding up. Width 17 at scale 3 gives (51 + 7) / 8 = 7, and factor 2 then
                    // gives (7 + 1) / 2 = 4.
                    pw[c] = ((f.width * scale + 7) / 8 + fh - 1) / fh;
                    ph[c] = ((f.height * scale + 7) / 8 + fv - 1) / fv;
                }
                sizes.push_back(size_t(pw[c]) * ph[c]);
                strides[c] = pw[c];
            }
            Decoded d = decode(jpeg, sizes, strides, scale);
            ASSERT_GE(d.status, 0) << stem << " scale " << scale << "\n" << d.output;
            for (int c = 0; c < f.nb; ++c) {
                EXPECT_TRUE(d.planes[c].guards_intact()) << stem << " scale " << scale << " plane " << c;
                // A stride given by the host must come back unchanged.
                EXPECT_EQ(d.stride[c], pw[c]) << stem << " scale " << scale << " plane " << c;
            }
            // The tight result equals the roomy one over the tight planes.
            Decoded roomy = decode_roomy(jpeg, scale);
            ASSERT_GE(roomy.status, 0);
            // Clipping at the right and bottom edges must not alter the samples that are kept.
            // Rows are compared one by one over pw bytes because the two results have different
            // strides; empty planes pass through without a comparison.
            for (int c = 0; c < f.nb; ++c)
                for (int y = 0; y < ph[c]; ++y)
                    ASSERT_EQ(0, std::memcmp(d.planes[c].data() + int64_t(y) * pw[c],
                                             roomy.planes[c].data() + int64_t(y) * roomy.stride[c], size_t(pw[c])))
                        << stem << " scale " << scale << " plane " << c << " row " << y;
        }
    }
}

// 4:2:0 output of a 4:4:4 picture keeps the even samples of each chroma plane.
TEST_F(Decode, YuvOutputDecimatesChroma) {
    for (const char *stem : {"s444_17x17", "s422_17x17", "s440_17x17", "s444_7x9"}) {
        std::vector<uint8_t> jpeg = read_file(data_path(std::string(stem) + ".jpg"));
        FrameFacts f = facts(jpeg);
        Decoded full = decode_roomy(jpeg);
        ASSERT_GT(full.status, 0);
        // Chroma strides round up, so width 17 uses 9 bytes per row. The sizes below give each
        // plane the full luma area, more than halved chroma needs.
        int32_t strides[3] = {f.width, (f.width + 1) / 2, (f.width + 1) / 2};
        std::vector<size_t> sizes = {size_t(f.width) * f.height, size_t(f.width) * f.height, size_t(f.width) * f.height};
        Decoded d = decode(jpeg, sizes, strides, 8, 1);
        ASSERT_GT(d.status, 0) << stem << "\n" << d.output;
        EXPECT_EQ(d.out_type, 1);
        for (int c = 1; c < 3; ++c) {
            int fh = f.hmax / f.h[c], fv = f.vmax / f.v[c];
            // Rounds down, so for 17 samples the first 8 are compared and the last odd column and
            // row are left out.
            int hw = (f.width / 2), hh = (f.height / 2);
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < hw; ++x) {
                    // Only a direction still at full resolution is decimated. With chroma halved
                    // across but not down, output sample (3, 2) comes from (3, 4); with chroma
                    // full in both directions it comes from (6, 4).
                    int sx = fh == 1 ? 2 * x : x, sy = fv == 1 ? 2 * y : y;
                    ASSERT_EQ(d.planes[c].data()[int64_t(y) * d.stride[c] + x],
                              full.planes[c].data()[int64_t(sy) * full.stride[c] + sx])
                        << stem << " plane " << c << " at " << x << "," << y;
                }
            EXPECT_TRUE(d.planes[c].guards_intact());
        }
    }
}

TEST_F(Decode, TruncatedScanKeepsTheDecodedPart) {
    std::vector<uint8_t> full = read_file(data_path("s420_100x75.jpg"));
    ASSERT_FALSE(full.empty());
    // Cut in the middle of the scan data.
    size_t scan_start = full.size() - qeltest::split_stream(full).tail.size();
    // Keeps everything before the scan data plus the first half of it, so the headers stay whole
    // and facts() can still read the frame size.
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(scan_start + (full.size() - scan_start) / 2));
    Decoded ref = decode_roomy(full);
    FrameFacts f = facts(cut);
    std::vector<size_t> sizes;
    // Same sizes as decode_roomy, spelled out because that helper cannot pass a fill byte, and the
    // check for untouched rows depends on 0x77.
    for (int c = 0; c < 3; ++c) sizes.push_back(size_t(2 * (f.width + 64)) * size_t(2 * (f.height + 64)));
    Decoded d = decode(cut, sizes, nullptr, 8, 5, 1, CPU_ALL, 0x77);
    // Running out of data is not a failure: the status stays nonnegative and the shortage is
    // reported in the logged text.
    ASSERT_GE(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("picture data is not enough to decode all MB!\n"), std::string::npos) << d.output;
    // Rows from the top agree with the full decode until the data ran out;
    // the MCU rows after the one that ran out are untouched.
    int same = 0;
    // Counts the leading luma rows that match the full decode. The height test comes first and
    // stops the count at the last picture row.
    while (same < f.height &&
           !std::memcmp(d.planes[0].data() + int64_t(same) * d.stride[0],
                        ref.planes[0].data() + int64_t(same) * ref.stride[0], size_t(f.width)))
        ++same;
    // At least one whole MCU row, 16 luma lines in 4:2:0, must have been decoded from half of the
    // data.
    EXPECT_GE(same, 16);
    // Skips the MCU row in which the match ended, since it may be partly written. If 37 rows
    // match, that row covers 32 to 47 and the check starts at 48. If all 75 matched, the start
    // would be 80 and the loop would check nothing.
    int first_untouched_row = (same / 16 + 1) * 16;
    for (int y = first_untouched_row; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            ASSERT_EQ(d.planes[0].data()[int64_t(y) * d.stride[0] + x], 0x77) << x << "," << y;
}

// Damaged entropy data decodes to something and never writes out of bounds.
TEST_F(Decode, MutatedStreamsStayInBounds) {
    // The fixed seed makes every run damage the same bytes. All stems share one generator, so
    // adding a stem or another rng() call changes the damage in everything after it.
    std::mt19937 rng(1234);
    for (const char *stem : {"s420_100x75", "s444_17x17_r1B", "s422_100x75_r2", "gray_1001x67"}) {
        std::vector<uint8_t> orig = read_file(data_path(std::string(stem) + ".jpg"));
        FrameFacts f = facts(orig);
        qeltest::SplitStream split = qeltest::split_stream(orig);
        size_t scan_start = orig.size() - split.tail.size();
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> m = orig;
            int flips = 1 + int(rng() % 8);
            for (int k = 0; k < flips; ++k) {
                // Damage starts at the scan data and leaves the headers alone, so the plane sizes
                // worked out from the original frame still apply.
                size_t at = scan_start + rng() % (m.size() - scan_start);
                // Every third round writes 0xFF, the byte that introduces markers in JPEG data, to
                // exercise marker handling inside the scan; the other rounds write random bytes.
                m[at] = (round % 3 == 0) ? 0xFF : uint8_t(rng());
            }
            // Every fifth round also cuts the stream at a random point, possibly right at
            // scan_start, which leaves no scan data at all.
            if (round % 5 == 0) m.resize(scan_start + rng() % (m.size() - scan_start));
            std::vector<size_t> sizes;
            int32_t strides[4] = {0, 0, 0, 0};
            for (int c = 0; c < f.nb; ++c) {
                int fh = f.hmax / f.h[c], fv = f.vmax / f.v[c];
                // Tight planes rounded down, as in the full-scale overrun test, so a block that
                // crosses the right or bottom edge has to be clipped. For 100x75 in 4:2:0, chroma
                // is 50x37.
                strides[c] = f.width / fh;
                sizes.push_back(size_t(f.width / fh) * (f.height / fv));
            }
            Decoded d = decode(m, sizes, strides);
            // The status is deliberately not checked, because damaged data may decode or be
            // rejected; only the guard bytes decide. ASSERT stops at the first failure and names
            // the round.
            for (int c = 0; c < f.nb; ++c) ASSERT_TRUE(d.planes[c].guards_intact()) << stem << " round " << round;
        }
    }
}

} // namespace
