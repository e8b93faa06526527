// Whole-stream decodes in every transform mode and processor form against
// the accurate integer mode, the agreements between forms that their
// arithmetic promises, and what a handle carries from one decode to the
// next: the processor state, the sample block size and the mode.
// scripts/mode_accuracy.py prints the figures (largest difference and PSNR
// against mode 1 per mode and level) over a fixture set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "idct/idct.h"
#include "jpegdec.h"
#include "qel_core.h"
#include "test_idct_blocks.h"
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
        p.status = qeltest::decode_logged(s, &in, &out, &p.output);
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
        }
    }
    for (const ModeLimit &lim : kLimits)
        for (uint32_t cpu : kLevels) {
            const Difference &d = diff[{lim.mode, cpu}];
            EXPECT_LE(d.max_diff, lim.max_diff) << "mode " << lim.mode << " " << level_name(cpu);
            EXPECT_GE(d.psnr(), lim.min_psnr) << "mode " << lim.mode << " " << level_name(cpu);
        }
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
                EXPECT_TRUE(idcttest::x87_usable()) << "mode " << vector_mode << " " << level_name(cpu);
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
