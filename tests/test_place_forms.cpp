// Placement slots: every vector form this processor runs against the scalar
// form on random and extreme blocks, unaligned sources and destinations and
// several strides, in planes that end right after the block's last byte;
// and which form fills the slots for each feature set and output size.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "jpegdec.h"
#include "place_forms.h"
#include "alloc.h"
#include "place.h"

namespace {

struct Handle {
    MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
    ~Handle() { qel_free(s); }
};

// The slots as the handle fills them for a feature set and scale.
qel_placement_forms slots(uint32_t cpu_flags, int down_sample) {
    Handle h;
    h.s->cpu_flags = cpu_flags;
    h.s->down_sample = down_sample;
    qel_jpegdec_fill_placement_slots(h.s);
    return {h.s->put_coef_block, h.s->put_sample_block};
}

uint32_t machine_flags() { return qel_jpegdec_detect_cpu(); }

// Values around and far beyond the clamp limits.
const int16_t kExtremes[] = {-32768, -32767, -256, -255, -1, 0, 1, 127, 128, 254, 255, 256, 511, 32766, 32767};

// Kinds of blocks: whole 16-bit range, near 0..255, extremes only, mixed.
void fill_block(std::mt19937 &rng, int kind, int16_t *b) {
    std::uniform_int_distribution<int> any(-32768, 32767), near(-300, 560), pick(0, std::size(kExtremes) - 1);
    for (int i = 0; i < 64; ++i) {
        const int k = kind == 3 ? int(rng() % 3) : kind;
        b[i] = int16_t(k == 0 ? any(rng) : k == 1 ? near(rng) : kExtremes[pick(rng)]);
    }
}

// A plane that ends exactly at the last byte of a block of `rows` rows of
// `cols` bytes written `offset` bytes in, filled with random guard bytes.
std::vector<uint8_t> guarded_plane(std::mt19937 &rng, int offset, int stride, int cols, int rows) {
    std::vector<uint8_t> p(size_t(offset + (rows - 1) * stride + cols));
    for (uint8_t &v : p) v = uint8_t(rng());
    return p;
}

struct CoefForm {
    const char *name;
    qel_put_coef_fn fn;
    uint32_t need;
};

struct SampleForm {
    const char *name;
    qel_put_sample_fn fn;
    int n;
    uint32_t need;
};

const CoefForm kCoefForms[] = {
    {"coef_mmx", qel_jpegdec_put_coef_block_mmx, CPU_MMX},
    {"coef_sse2", qel_jpegdec_put_coef_block_sse2, CPU_SSE2},
};

const SampleForm kSampleForms[] = {
    {"4_mmx", qel_jpegdec_put_sample_block_4_mmx, 4, CPU_MMX},
    {"5_mmx", qel_jpegdec_put_sample_block_5_mmx, 5, CPU_MMX},
    {"6_mmx", qel_jpegdec_put_sample_block_6_mmx, 6, CPU_MMX},
    {"7_mmx", qel_jpegdec_put_sample_block_7_mmx, 7, CPU_MMX},
    {"8_mmx", qel_jpegdec_put_sample_block_8_mmx, 8, CPU_MMX},
    {"16_mmx", qel_jpegdec_put_sample_block_16_mmx, 16, CPU_MMX},
    {"16_sse", qel_jpegdec_put_sample_block_16_sse, 16, CPU_SSE},
    {"4_sse2", qel_jpegdec_put_sample_block_4_sse2, 4, CPU_SSE2},
    {"5_sse2", qel_jpegdec_put_sample_block_5_sse2, 5, CPU_SSE2},
    {"6_sse2", qel_jpegdec_put_sample_block_6_sse2, 6, CPU_SSE2},
    {"7_sse2", qel_jpegdec_put_sample_block_7_sse2, 7, CPU_SSE2},
    {"8_sse2", qel_jpegdec_put_sample_block_8_sse2, 8, CPU_SSE2},
    {"16_sse2", qel_jpegdec_put_sample_block_16_sse2, 16, CPU_SSE2},
};

TEST(PlaceForms, CoefFormsMatchScalar) {
    const qel_put_coef_fn scalar = slots(0, 8).coef;
    Handle h;
    std::mt19937 rng(0x9e3779b9u);
    int ran = 0;
    for (const CoefForm &f : kCoefForms) {
        if ((machine_flags() & f.need) != f.need) continue;
        ++ran;
        for (int trial = 0; trial < 400; ++trial) {
            const int kind = trial % 4, stride = std::vector<int>{8, 9, 15, 64, 100}[trial % 5];
            const int dst_off = trial % 7, src_off = trial % 3;
            SCOPED_TRACE(testing::Message() << f.name << " trial " << trial << " stride " << stride << " offset "
                                            << dst_off << " block offset " << src_off);
            // The block ends its allocation too, so an over-wide read is seen
            // by the address sanitizer.
            std::vector<int16_t> src(size_t(64 + src_off));
            fill_block(rng, kind, src.data() + src_off);
            std::vector<uint8_t> want = guarded_plane(rng, dst_off, stride, 8, 8), got = want;
            scalar(h.s, want.data() + dst_off, src.data() + src_off, stride);
            f.fn(h.s, got.data() + dst_off, src.data() + src_off, stride);
            qel_jpegdec_empty_mmx_state(CPU_MMX & f.need);
            ASSERT_EQ(want, got);
        }
    }
    if (!ran) GTEST_SKIP() << "no vector placement form runs here";
}

TEST(PlaceForms, SampleFormsMatchScalar) {
    Handle h;
    std::mt19937 rng(0x85ebca6bu);
    int ran = 0;
    for (const SampleForm &f : kSampleForms) {
        if ((machine_flags() & f.need) != f.need) continue;
        ++ran;
        const int n = f.n;
        const qel_put_sample_fn scalar = slots(0, n).sample;
        h.s->down_sample = n;
        for (int trial = 0; trial < 200; ++trial) {
            const int stride = std::vector<int>{n, n + 1, n + 5, 64, 257}[trial % 5];
            const int dst_off = trial % 11, src_off = trial % 5, c = trial % 4;
            SCOPED_TRACE(testing::Message() << f.name << " trial " << trial << " component " << c << " stride "
                                            << stride << " offset " << dst_off << " row offset " << src_off);
            // Only the component's stride of the scale is right; every other
            // one would move the rows.
            for (int k = 0; k < 4; ++k) h.s->linesize[k] = h.s->scaled_linesize[k] = stride - 1;
            (n == 8 ? h.s->linesize : h.s->scaled_linesize)[c] = stride;
            // Each row ends its own allocation; bytes 0 and 255 are frequent.
            std::vector<std::vector<uint8_t>> row_data(size_t(n), std::vector<uint8_t>(size_t(n + src_off)));
            uint8_t *rows[16];
            for (int r = 0; r < n; ++r) {
                for (uint8_t &v : row_data[r]) v = rng() % 4 == 0 ? uint8_t(rng() % 2 ? 255 : 0) : uint8_t(rng());
                rows[r] = row_data[r].data() + src_off;
            }
            std::vector<uint8_t> want = guarded_plane(rng, dst_off, stride, n, n), got = want;
            scalar(h.s, want.data() + dst_off, rows, c);
            f.fn(h.s, got.data() + dst_off, rows, c);
            qel_jpegdec_empty_mmx_state(CPU_MMX & f.need);
            ASSERT_EQ(want, got);
        }
    }
    if (!ran) GTEST_SKIP() << "no vector placement form runs here";
}

// Which form fills each slot, for every output size 1..16: null stands for
// the scalar form; the sizes without vector forms always get the scalar one.
TEST(PlaceForms, SlotsFollowTheSelectionOrder) {
    const qel_put_sample_fn small_mmx[4] = {qel_jpegdec_put_sample_block_4_mmx, qel_jpegdec_put_sample_block_5_mmx,
                                            qel_jpegdec_put_sample_block_6_mmx, qel_jpegdec_put_sample_block_7_mmx};
    const qel_put_sample_fn small_sse2[4] = {
        qel_jpegdec_put_sample_block_4_sse2, qel_jpegdec_put_sample_block_5_sse2,
        qel_jpegdec_put_sample_block_6_sse2, qel_jpegdec_put_sample_block_7_sse2};
    const auto coef_mmx = qel_jpegdec_put_coef_block_mmx, coef_sse2 = qel_jpegdec_put_coef_block_sse2;
    const auto s8_mmx = qel_jpegdec_put_sample_block_8_mmx, s8_sse2 = qel_jpegdec_put_sample_block_8_sse2;
    const auto s16_mmx = qel_jpegdec_put_sample_block_16_mmx, s16_sse = qel_jpegdec_put_sample_block_16_sse,
               s16_sse2 = qel_jpegdec_put_sample_block_16_sse2;
    struct Case {
        uint32_t flags;
        qel_put_coef_fn coef;
        const qel_put_sample_fn *small; // sizes 4..7
        qel_put_sample_fn s8, s16;
    };
    const Case cases[] = {
        {0, nullptr, nullptr, nullptr, nullptr},
        {CPU_MMX, coef_mmx, small_mmx, s8_mmx, s16_mmx},
        {CPU_SSE, nullptr, nullptr, nullptr, s16_sse},
        {CPU_SSE2, coef_sse2, small_sse2, s8_sse2, s16_sse2},
        {CPU_MMX | CPU_SSE, coef_mmx, small_mmx, s8_mmx, s16_sse},
        {CPU_MMX | CPU_SSE2, coef_mmx, small_sse2, s8_mmx, s16_sse2},
        {CPU_SSE | CPU_SSE2, coef_sse2, small_sse2, s8_sse2, s16_sse2},
        {CPU_MMX | CPU_SSE | CPU_SSE2, coef_mmx, small_sse2, s8_mmx, s16_sse2},
        {CPU_ALL, coef_mmx, small_sse2, s8_mmx, s16_sse2},
        {CPU_AVX2, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        for (int n = 1; n <= 16; ++n) {
            SCOPED_TRACE(testing::Message() << "flags " << k.flags << " down_sample " << n);
            const qel_placement_forms scalar = slots(0, n), got = slots(k.flags, n);
            // The reference itself must be the scalar form.
            for (const CoefForm &f : kCoefForms) ASSERT_NE(scalar.coef, f.fn) << f.name;
            for (const SampleForm &f : kSampleForms) ASSERT_NE(scalar.sample, f.fn) << f.name;
            qel_put_sample_fn want = nullptr;
            if (n >= 4 && n <= 7 && k.small) want = k.small[n - 4];
            if (n == 8) want = k.s8;
            if (n == 16) want = k.s16;
            EXPECT_EQ(got.coef, k.coef ? k.coef : scalar.coef);
            EXPECT_EQ(got.sample, want ? want : scalar.sample);
        }
    }
}

} // namespace
