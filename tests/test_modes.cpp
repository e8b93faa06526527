// Whole-stream decodes in every transform mode and processor form against
// the accurate integer mode, the agreements between forms that their
// arithmetic promises, and what a handle carries from one decode to the
// next: the processor state, the sample block size and the mode. Also the
// sparse-case transform (mode 7) against a model of its formulas, since its
// merged constants round differently from the accurate transform and only
// an exact comparison pins them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "idct/idct.h"
#include "jpegdec.h"
#include "qel_core.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::read_file;

namespace {

constexpr uint32_t kSse = CPU_MMX | CPU_SSE;
constexpr uint32_t kSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
// Processor levels: scalar forms only, then each vector extension added.
const uint32_t kLevels[] = {0, CPU_MMX, kSse, kSse2, CPU_ALL};

// Baseline and extended pictures of every sampling layout; those with a
// stored reference are also checked against it.
const char *const kStreams[] = {
    "s420_100x75",   "s420_17x17",    "s420_7x9",     "s420_1x1",       "s422_100x75_r2", "s422_17x17",
    "s422_7x9",      "s444_17x17",    "s444_7x9",     "s444_17x17_r1B", "s444_17x17_q3",  "s440_17x17",
    "s440_7x9",      "s411_17x17",    "s411_7x9",     "gray_17x17",     "gray_7x9",       "h2v4_17x17",
    "h4v2_17x17",    "cmyk_17x17",    "rgb_ids_noadobe_100x75",         "ycck_q85_100x75", "s420_100x75_q3",
    "s420_1001x67",  "s444_1001x67",  "s411_1001x67", "gray_1001x67",
};

// One decode: status, messages, reported size and the planes cropped to the
// size of the reference layout (ceil(X Hi / Hmax) by ceil(Y Vi / Vmax),
// scaled by N / 8), rows tightly packed.
struct Picture {
    int status = 0;
    int width = 0, height = 0;
    std::string output;
    std::vector<std::vector<uint8_t>> planes;
};

class Handle {
  public:
    Handle() {
        JPEG_DEC_OPEN_PARAM prm{1920, 1080};
        s = JPEG_Dec_Open(&prm);
    }
    ~Handle() { JPEG_Dec_Close(s); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    Picture decode(const std::vector<uint8_t> &jpeg, int mode, int scale = 8, uint32_t cpu = CPU_ALL) {
        Picture p;
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), 5, mode};
        JPEG_DEC_INFO info{};
        testing::internal::CaptureStdout();
        const int r = JPEG_Dec_Get_Info(s, &in, &info);
        testing::internal::GetCapturedStdout();
        if (r != 0) {
            p.status = r;
            return p;
        }
        const int nb = s->nb_components, hmax = s->h_max, vmax = s->v_max;
        int pw[4], ph[4];
        for (int c = 0; c < nb; ++c) {
            const int fw = (info.width * s->h_count[c] + hmax - 1) / hmax;
            const int fh = (info.height * s->v_count[c] + vmax - 1) / vmax;
            pw[c] = (fw * scale + 7) / 8;
            ph[c] = (fh * scale + 7) / 8;
        }
        // Room for whole blocks at any scale.
        std::vector<std::vector<uint8_t>> mem(static_cast<size_t>(nb));
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int c = 0; c < nb; ++c) {
            mem[size_t(c)].assign(size_t(2 * info.width + 64) * size_t(2 * info.height + 64), 0);
            out.out_buf[c] = mem[size_t(c)].data();
            out.buffersize[c] = int32_t(mem[size_t(c)].size());
        }
        out.down_sample = scale;
        qel_jpegdec_set_cpu_mask(s, cpu);
        testing::internal::CaptureStdout();
        p.status = JPEG_Dec_Decode(s, &in, &out);
        p.output = testing::internal::GetCapturedStdout();
        p.width = out.width;
        p.height = out.height;
        if (p.status <= 0) return p;
        for (int c = 0; c < nb; ++c) {
            std::vector<uint8_t> plane(size_t(pw[c]) * size_t(ph[c]));
            for (int y = 0; y < ph[c]; ++y)
                std::copy_n(mem[size_t(c)].data() + int64_t(y) * out.out_stride[c], pw[c],
                            plane.data() + int64_t(y) * pw[c]);
            p.planes.push_back(std::move(plane));
        }
        return p;
    }

    MJpegDecodeContext *s = nullptr;
};

// Squared error, sample count and largest difference of one picture against
// another, summed over all planes.
struct Difference {
    double sse = 0;
    long samples = 0;
    int max_diff = 0;
    void add(const Picture &got, const Picture &ref) {
        for (size_t c = 0; c < ref.planes.size() && c < got.planes.size(); ++c)
            for (size_t i = 0; i < ref.planes[c].size(); ++i) {
                const int d = std::abs(int(got.planes[c][i]) - int(ref.planes[c][i]));
                sse += double(d) * d;
                max_diff = std::max(max_diff, d);
            }
        for (const auto &plane : ref.planes) samples += long(plane.size());
    }
    double psnr() const { return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(samples) / sse); }
};

std::vector<uint8_t> stream(const std::string &stem) {
    std::vector<uint8_t> jpeg = read_file(data_path(stem + ".jpg"));
    EXPECT_FALSE(jpeg.empty()) << stem;
    return jpeg;
}

// The accurate decode of a stream, checked against its stored planes when
// the stream has them.
Picture reference(const std::string &stem) {
    Handle h;
    Picture ref = h.decode(stream(stem), 1);
    EXPECT_GT(ref.status, 0) << stem << "\n" << ref.output;
    const std::vector<uint8_t> stored = read_file(data_path(stem + ".s8.yuv"));
    if (!stored.empty()) {
        std::vector<uint8_t> all;
        for (const auto &plane : ref.planes) all.insert(all.end(), plane.begin(), plane.end());
        EXPECT_TRUE(all == stored) << stem << ": mode 1 differs from the stored planes";
    }
    return ref;
}

std::string level_name(uint32_t cpu) {
    switch (cpu) {
    case 0: return "scalar";
    case CPU_MMX: return "mmx";
    case kSse: return "sse";
    case kSse2: return "sse2";
    default: return "all";
    }
}

// A decode's mode and processor level.
using Key = std::pair<int, uint32_t>;

// How close each mode comes to the accurate transform over all streams:
// the largest difference of any sample and the PSNR over all samples. The
// limits sit just outside what the arithmetic of each mode gives on these
// streams (max 1 and 60..66 dB for every mode but the 16-bit and 32-bit fast
// integer ones, which reach 4 and 3 levels and 51 and 58 dB); a wrong
// constant or butterfly costs tens of levels, a wrong rounding term several
// dB.
struct ModeLimit {
    int mode;
    int max_diff;
    double min_psnr;
};
const ModeLimit kLimits[] = {
    {0, 2, 62}, {2, 6, 48}, {3, 2, 62},  {4, 0, 99},  {5, 0, 99},  {6, 2, 56},  {7, 2, 61},
    {8, 2, 62}, {9, 2, 60}, {10, 2, 60}, {11, 2, 60}, {12, 5, 54}, {13, 2, 62}, {14, 2, 62},
};

// Pairs of decodes whose samples the forms' arithmetic ties together: equal
// (0) or within one.
struct Relation {
    const char *what;
    Key a, b;
    int max_diff;
};
const Relation kRelations[] = {
    {"mode 0 MMX form = scalar", {0, CPU_MMX}, {0, 0}, 0},
    {"mode 0 SSE form = scalar", {0, kSse}, {0, 0}, 0},
    {"mode 0 SSE2 form = scalar", {0, kSse2}, {0, 0}, 0},
    {"mode 0 best form = scalar", {0, CPU_ALL}, {0, 0}, 0},
    {"mode 2 MMX form = scalar", {2, CPU_MMX}, {2, 0}, 0},
    {"mode 2 SSE2 form = scalar", {2, kSse2}, {2, 0}, 0},
    {"mode 3 SSE form ~ scalar", {3, kSse}, {3, 0}, 1},
    {"mode 3 SSE2 form = SSE form", {3, kSse2}, {3, kSse}, 0},
    {"mode 9 MMX form ~ scalar", {9, CPU_MMX}, {9, 0}, 1},
    {"mode 9 SSE2 form = MMX form", {9, kSse2}, {9, CPU_MMX}, 0},
    {"mode 9 best form = MMX form", {9, CPU_ALL}, {9, CPU_MMX}, 0},
    {"mode 10 = mode 9 scalar form", {10, CPU_ALL}, {9, 0}, 0},
    {"mode 11 = mode 9 MMX form", {11, CPU_ALL}, {9, CPU_MMX}, 0},
    {"mode 11 without MMX = mode 9 scalar form", {11, 0}, {9, 0}, 0},
    {"mode 13 ~ mode 14", {13, CPU_ALL}, {14, CPU_ALL}, 1},
    {"mode 4 = mode 1", {4, CPU_ALL}, {1, CPU_ALL}, 0},
    {"mode 5 = mode 1", {5, CPU_ALL}, {1, CPU_ALL}, 0},
};

TEST(TransformModes, EveryModeAndFormFollowsTheAccurateTransform) {
    std::map<Key, Difference> diff;
    std::map<std::string, Difference> relation;
    for (const char *stem : kStreams) {
        const Picture ref = reference(stem);
        if (ref.status <= 0) continue;
        const std::vector<uint8_t> jpeg = stream(stem);
        std::map<Key, Picture> got;
        Handle h;
        for (int mode = 0; mode <= 14; ++mode)
            for (uint32_t cpu : kLevels) {
                Picture p = h.decode(jpeg, mode, 8, cpu);
                ASSERT_GT(p.status, 0) << stem << " mode " << mode << " " << level_name(cpu) << "\n" << p.output;
                ASSERT_EQ(p.planes.size(), ref.planes.size());
                diff[{mode, cpu}].add(p, ref);
                got[{mode, cpu}] = std::move(p);
            }
        for (const Relation &r : kRelations) {
            Difference d;
            d.add(got[r.a], got[r.b]);
            EXPECT_LE(d.max_diff, r.max_diff) << r.what << ": " << stem;
            relation[r.what].add(got[r.a], got[r.b]);
        }
    }
    for (const ModeLimit &lim : kLimits)
        for (uint32_t cpu : kLevels) {
            const Difference &d = diff[{lim.mode, cpu}];
            std::printf("  mode %2d %-6s: max |diff| %d, PSNR %.2f dB over %ld samples\n", lim.mode,
                        level_name(cpu).c_str(), d.max_diff, d.psnr(), d.samples);
            EXPECT_LE(d.max_diff, lim.max_diff) << "mode " << lim.mode << " " << level_name(cpu);
            EXPECT_GE(d.psnr(), lim.min_psnr) << "mode " << lim.mode << " " << level_name(cpu);
        }
    for (const Relation &r : kRelations)
        std::printf("  %s: max |diff| %d\n", r.what, relation[r.what].max_diff);
}

// Mode 7 written out from its formulas: a row or column x0..x7 (natural
// order) gives e0..e3 from the zero pattern of x2 and x6 and T0..T3 from
// that of x1, x3, x5, x7 (the merged formulas for one or two nonzero odd
// inputs, the full accurate ones otherwise). `use` counts the odd patterns
// met (index: bit 0 x1, bit 1 x3, bit 2 x5, bit 3 x7).
struct SparseModel {
    long use[16] = {};

    void kernel(const int32_t x[8], int32_t o[8]) {
        const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
        int32_t t2 = 0, t3 = 0;
        if (x2 && x6) {
            const int32_t z1 = (x2 + x6) * 4433;
            t2 = z1 - x6 * 15137;
            t3 = z1 + x2 * 6270;
        } else if (x2) {
            t2 = 4433 * x2;
            t3 = 10703 * x2;
        } else if (x6) {
            t2 = -10703 * x6;
            t3 = 4433 * x6;
        }
        const int32_t e0 = (x0 + x4) * 8192 + t3, e3 = (x0 + x4) * 8192 - t3;
        const int32_t e1 = (x0 - x4) * 8192 + t2, e2 = (x0 - x4) * 8192 - t2;
        const int pattern = (x1 != 0) | (x3 != 0) << 1 | (x5 != 0) << 2 | (x7 != 0) << 3;
        use[pattern]++;
        int32_t T0, T1, T2, T3;
        switch (pattern) {
        case 1: T0 = 2260 * x1, T1 = 6436 * x1, T2 = 9633 * x1, T3 = 11363 * x1; break;
        case 2: T0 = -6436 * x3, T1 = -11363 * x3, T2 = -2260 * x3, T3 = 9633 * x3; break;
        case 4: T0 = 9633 * x5, T1 = 2260 * x5, T2 = -11363 * x5, T3 = 6436 * x5; break;
        case 8: T0 = -11363 * x7, T1 = 9633 * x7, T2 = -6436 * x7, T3 = 2260 * x7; break;
        case 3: {
            const int32_t s = x1 + x3;
            T0 = 8697 * x1 - 6436 * s, T1 = 6436 * s - 17799 * x3, T2 = 9633 * s - 11893 * x3;
            T3 = 1730 * x1 + 9633 * s;
            break;
        }
        case 5: {
            const int32_t s = x1 + x5;
            T0 = 9633 * s - 7373 * x1, T1 = 6436 * s - 4176 * x5, T2 = 9633 * s - 20995 * x5;
            T3 = 4926 * x1 + 6436 * s;
            break;
        }
        case 6: {
            const int32_t s = x3 + x5;
            T0 = 9633 * s - 16069 * x3, T1 = 13623 * x5 - 11363 * s, T2 = 9102 * x3 - 11363 * s;
            T3 = 9633 * s - 3196 * x5;
            break;
        }
        case 9: {
            const int32_t s = x1 + x7;
            T0 = 2260 * s - 13623 * x7, T1 = 9633 * s - 3196 * x1, T2 = 9633 * s - 16069 * x7;
            T3 = 9102 * x1 + 2260 * s;
            break;
        }
        case 10: {
            const int32_t s = x3 + x7;
            T0 = -6436 * s - 4926 * x7, T1 = 9633 * s - 20995 * x3, T2 = 4176 * x3 - 6436 * s;
            T3 = 9633 * s - 7373 * x7;
            break;
        }
        case 12: {
            const int32_t s = x5 + x7;
            T0 = 9633 * s - 16069 * x7 - 4926 * x7, T1 = 9633 * s - 3196 * x5 - 4176 * x5;
            T2 = 9633 * s - 16069 * x7 - 20995 * x5, T3 = 9633 * s - 3196 * x5 - 7373 * x7;
            break;
        }
        default: {
            int32_t a = x7, b = x5, c = x3, d = x1;
            int32_t z1 = a + d, z2 = b + c, z3 = a + c, z4 = b + d;
            const int32_t z5 = (z3 + z4) * 9633;
            a *= 2446, b *= 16819, c *= 25172, d *= 12299;
            z1 *= -7373, z2 *= -20995;
            z3 = z3 * -16069 + z5, z4 = z4 * -3196 + z5;
            T0 = a + z1 + z3, T1 = b + z2 + z4, T2 = c + z2 + z3, T3 = d + z1 + z4;
        }
        }
        o[0] = e0 + T3, o[7] = e0 - T3, o[1] = e1 + T2, o[6] = e1 - T2;
        o[2] = e2 + T1, o[5] = e2 - T1, o[3] = e3 + T0, o[4] = e3 - T0;
    }

    // natural: dequantized block in natural order, DC biased.
    void run(const int16_t natural[64], uint8_t out[64]) {
        int16_t w[64];
        for (int r = 0; r < 8; r++) {
            int32_t x[8], o[8];
            bool ac = false;
            for (int k = 0; k < 8; k++) {
                x[k] = natural[8 * r + k];
                ac |= k > 0 && x[k] != 0;
            }
            if (!ac) {
                for (int k = 0; k < 8; k++) w[8 * r + k] = static_cast<int16_t>(x[0] * 4);
                continue;
            }
            kernel(x, o);
            for (int k = 0; k < 8; k++) w[8 * r + k] = static_cast<int16_t>((o[k] + 1024) >> 11);
        }
        for (int c = 0; c < 8; c++) {
            int32_t x[8], o[8];
            for (int k = 0; k < 8; k++) x[k] = w[8 * k + c];
            kernel(x, o);
            for (int k = 0; k < 8; k++) {
                const int32_t v = (o[k] + 131072) >> 18;
                out[8 * k + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
};

// Blocks whose rows and columns take every zero pattern: each row keeps
// each of its values with its own probability, so that one, two, three or
// four odd inputs (and either, both or neither of x2, x6) are all common.
TEST(TransformModes, SparseModeFollowsItsFormulasExactly) {
    std::mt19937 rng(20240917);
    SparseModel model;
    long differing = 0;
    for (int n = 0; n < 30000; ++n) {
        int16_t natural[64] = {};
        natural[0] = static_cast<int16_t>(1024 + int(rng() % 2001) - 1000);
        const int keep = 8 + int(rng() % 48); // percent
        for (int i = 1; i < 64; ++i)
            if (int(rng() % 100) < keep) natural[i] = static_cast<int16_t>(int(rng() % 601) - 300);
        // Even/odd column layout: natural column c at ((c >> 1) & 3) | ((c & 1) << 2).
        alignas(16) int16_t stored[64];
        for (int i = 0; i < 64; ++i) stored[(i & ~7) | (((i >> 1) & 3) | ((i & 1) << 2))] = natural[i];
        uint8_t want[64], got[64];
        model.run(natural, want);
        uint8_t *rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = got + 8 * r;
        alignas(16) uint16_t quant[64];
        std::fill(quant, quant + 64, uint16_t(1));
        qel_jpegdec_idct_islow_sparse_c(quant, stored, rows, 0, nullptr);
        if (std::memcmp(want, got, 64) != 0 && differing++ < 3) {
            for (int i = 0; i < 64; ++i)
                if (want[i] != got[i]) {
                    ADD_FAILURE() << "block " << n << " sample " << i << ": " << int(got[i]) << ", formulas give "
                                  << int(want[i]);
                    break;
                }
        }
    }
    EXPECT_EQ(differing, 0);
    for (int pattern = 0; pattern < 16; ++pattern) EXPECT_GT(model.use[pattern], 1000) << "odd pattern " << pattern;
}

// Work on the x87 register stack, which a dirty MMX state spoils.
bool x87_usable() {
    volatile long double x = 1.25L;
    const long double y = x * x + 0.5L;
    return y == 2.0625L;
}

// The forms that use MMX registers (modes 0 and 9, and the forced MMX form
// of mode 11) leave no trace for the floating-point modes decoded next on
// the same handle, nor for the host after the call.
TEST(TransformModes, FloatModesAfterVectorFormsMatchAFreshHandle) {
    const std::vector<uint8_t> jpeg = stream("s420_1001x67");
    for (uint32_t cpu : {uint32_t(CPU_MMX), kSse, uint32_t(CPU_ALL)}) {
        Handle h;
        for (int vector_mode : {0, 9, 11})
            for (int float_mode : {3, 6, 8, 13, 14}) {
                Picture first = h.decode(jpeg, vector_mode, 8, cpu);
                ASSERT_GT(first.status, 0) << first.output;
                EXPECT_TRUE(x87_usable()) << "mode " << vector_mode << " " << level_name(cpu);
                Picture then = h.decode(jpeg, float_mode, 8, cpu);
                ASSERT_GT(then.status, 0) << then.output;
                Handle fresh;
                Picture want = fresh.decode(jpeg, float_mode, 8, cpu);
                ASSERT_GT(want.status, 0) << want.output;
                EXPECT_TRUE(then.planes == want.planes)
                    << "mode " << float_mode << " after mode " << vector_mode << " " << level_name(cpu);
            }
    }
}

// Scale changes on one handle, in and out of the 16-row sample block: every
// decode equals a fresh handle's decode at the same scale and mode.
TEST(TransformModes, ScaleChangesMatchFreshHandles) {
    struct Step {
        int scale, mode;
    };
    const Step steps[] = {{16, 1}, {8, 1}, {16, 1}, {8, 0}, {4, 1}, {16, 1}, {1, 1},
                          {16, 1}, {8, 9}, {7, 1}, {16, 1}, {3, 1}, {8, 3}, {16, 1}};
    for (const char *stem : {"gray_17x17", "s420_100x75", "s444_1001x67"}) {
        const std::vector<uint8_t> jpeg = stream(stem);
        Handle h;
        for (const Step &st : steps) {
            Picture got = h.decode(jpeg, st.mode, st.scale);
            Handle fresh;
            Picture want = fresh.decode(jpeg, st.mode, st.scale);
            ASSERT_GT(got.status, 0) << stem << " scale " << st.scale << "\n" << got.output;
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.planes == want.planes) << stem << " scale " << st.scale << " mode " << st.mode;
        }
    }
    // At 16 the reported size doubles, and the planes are the stored ones.
    Handle h;
    const std::vector<uint8_t> jpeg = stream("gray_17x17");
    ASSERT_GT(h.decode(jpeg, 1, 16).status, 0);
    Picture p = h.decode(jpeg, 1, 16);
    EXPECT_EQ(p.width, 34);
    EXPECT_EQ(p.height, 34);
    EXPECT_TRUE(p.planes.at(0) == read_file(data_path("gray_17x17.s16.yuv")));
}

// Only the accurate mode scales: any other mode with a scale other than 8
// prints the warning and decodes as mode 1; the next full-size decode uses
// the mode asked for again.
TEST(TransformModes, OtherModesDecodeScaledAsTheAccurateMode) {
    const std::vector<uint8_t> jpeg = stream("s420_100x75");
    std::map<int, Picture> accurate;
    for (int scale : {1, 2, 3, 4, 5, 6, 7, 16}) {
        Handle fresh;
        accurate[scale] = fresh.decode(jpeg, 1, scale);
        ASSERT_GT(accurate[scale].status, 0);
    }
    for (int mode : {0, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        Handle fresh;
        const Picture full = fresh.decode(jpeg, mode, 8);
        ASSERT_GT(full.status, 0);
        Handle h;
        for (int scale : {1, 2, 3, 4, 5, 6, 7, 16}) {
            const Picture p = h.decode(jpeg, mode, scale);
            ASSERT_GT(p.status, 0) << p.output;
            const std::string msg = ": down_sample " + std::to_string(scale) + " not support idctflag = " +
                                    std::to_string(mode) + ", now set idctflag to JPEG_IDCT_ISLOW.\n";
            EXPECT_NE(p.output.find("qel_jpegdec_update_scale_parameter"), std::string::npos) << p.output;
            EXPECT_NE(p.output.find("VAZUVURO JPEGDEC warning:\n"), std::string::npos) << p.output;
            EXPECT_NE(p.output.find(msg), std::string::npos) << p.output;
            EXPECT_EQ(h.s->idctflag, 1);
            EXPECT_TRUE(p.planes == accurate[scale].planes) << "mode " << mode << " scale " << scale;
            const Picture again = h.decode(jpeg, mode, 8);
            EXPECT_EQ(again.output.find("warning"), std::string::npos) << again.output;
            EXPECT_TRUE(again.planes == full.planes) << "mode " << mode << " at full size after scale " << scale;
        }
    }
}

} // namespace
