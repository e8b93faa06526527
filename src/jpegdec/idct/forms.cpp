// The registry of forms. Within each mode (or placement family) and size the
// forms stand in selection order: the first one whose needed features the
// processor has is chosen. An AVX2 form that takes an SSE2 form's place
// (it gives that form's results in fewer instructions) needs SSE2 as well.
#include "idct/forms.h"

#include "idct/islow_scaled.h"
#include "place_forms.h"

namespace {

using F = qel_family;

constexpr uint32_t kNone = 0, kMmx = CPU_MMX, kSse = CPU_SSE, kSse2 = CPU_SSE2, kAvx2 = CPU_AVX2;
constexpr uint32_t kSse2Avx2 = CPU_SSE2 | CPU_AVX2;

// The vector forms of mode 9: scratch blocks in the vector layout.
constexpr uint8_t kFix14Vector = QEL_FORM_SCRATCH | QEL_FORM_VECTOR_LAYOUT;

#define QEL_FORM(fn, family, mode, size, isa, needs, traits) \
    { #fn, family, mode, size, isa, needs, traits, qel_jpegdec_##fn }

constexpr qel_form kForms[] = {
    // Mode 1: sizes 2, 4, 8 and 16 have vector forms; 8 and 16 also ones of
    // AVX2 alone.
    QEL_FORM(idct_islow_8x8_avx2, F::islow, 1, 8, kAvx2, kAvx2, 0),
    QEL_FORM(idct_islow_8x8_sse2, F::islow, 1, 8, kSse2, kSse2, 0),
    QEL_FORM(idct_islow_8x8_mmx, F::islow, 1, 8, kMmx, kMmx, 0),
    QEL_FORM(idct_islow_8x8, F::islow, 1, 8, kNone, kNone, 0),
    QEL_FORM(idct_islow_4x4_sse2, F::islow, 1, 4, kSse2, kSse2, 0),
    QEL_FORM(idct_islow_4x4_mmx, F::islow, 1, 4, kMmx, kMmx, 0),
    QEL_FORM(idct_islow_4x4, F::islow, 1, 4, kNone, kNone, 0),
    QEL_FORM(idct_islow_2x2_sse2, F::islow, 1, 2, kSse2, kSse2, 0),
    QEL_FORM(idct_islow_2x2_mmx, F::islow, 1, 2, kMmx, kMmx, 0),
    QEL_FORM(idct_islow_2x2, F::islow, 1, 2, kNone, kNone, 0),
    QEL_FORM(idct_islow_1x1, F::islow, 1, 1, kNone, kNone, 0),
    QEL_FORM(idct_islow_3x3, F::islow, 1, 3, kNone, kNone, 0),
    QEL_FORM(idct_islow_5x5, F::islow, 1, 5, kNone, kNone, 0),
    QEL_FORM(idct_islow_6x6, F::islow, 1, 6, kNone, kNone, 0),
    QEL_FORM(idct_islow_7x7, F::islow, 1, 7, kNone, kNone, 0),
    QEL_FORM(idct_islow_16x16_avx2, F::islow, 1, 16, kAvx2, kAvx2, 0),
    QEL_FORM(idct_islow_16x16_sse2, F::islow, 1, 16, kSse2, kSse2, 0),
    QEL_FORM(idct_islow_16x16, F::islow, 1, 16, kNone, kNone, 0),

    // Mode 0: SSE2 (AVX2 in its place), SSE, MMX, scalar.
    QEL_FORM(idct_dh_default_avx2, F::dh_default, 0, 8, kAvx2, kSse2Avx2, 0),
    QEL_FORM(idct_dh_default_sse2, F::dh_default, 0, 8, kSse2, kSse2, 0),
    QEL_FORM(idct_dh_default_sse, F::dh_default, 0, 8, kSse, kSse, QEL_FORM_LEAVES_MMX),
    QEL_FORM(idct_dh_default_mmx, F::dh_default, 0, 8, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(idct_dh_default_c, F::dh_default, 0, 8, kNone, kNone, 0),

    // Mode 2: SSE2, MMX, scalar; mode 12 scalar only.
    QEL_FORM(idct_ifast_sse2, F::ifast, 2, 8, kSse2, kSse2, 0),
    QEL_FORM(idct_ifast_mmx, F::ifast, 2, 8, kMmx, kMmx, 0),
    QEL_FORM(idct_ifast_c, F::ifast, 2, 8, kNone, kNone, 0),
    QEL_FORM(idct_ifast_wide_c, F::ifast, 12, 8, kNone, kNone, 0),

    // Mode 3: SSE2, SSE, scalar; modes 6, 13 and 14 scalar only.
    QEL_FORM(idct_float_sse2, F::float_aan, 3, 8, kSse2, kSse2, 0),
    QEL_FORM(idct_float_sse, F::float_aan, 3, 8, kSse, kSse, 0),
    QEL_FORM(idct_float_c, F::float_aan, 3, 8, kNone, kNone, 0),
    QEL_FORM(idct_float_descale_c, F::float_aan, 6, 8, kNone, kNone, 0),
    QEL_FORM(idct_float_prescaled_c, F::float_aan, 13, 8, kNone, kNone, 0),
    QEL_FORM(idct_float_prescaled_center_c, F::float_aan, 14, 8, kNone, kNone, 0),

    // Modes 7 and 8, scalar only.
    QEL_FORM(idct_islow_sparse_c, F::sparse, 7, 8, kNone, kNone, QEL_FORM_SCRATCH | QEL_FORM_EVEN_ODD),
    QEL_FORM(idct_float_round_c, F::sparse, 8, 8, kNone, kNone, QEL_FORM_SCRATCH),

    // Mode 9: SSE2 (AVX2 in its place), MMX, scalar. The forced forms of
    // idct_variant 1 and 2 are chosen by the resolver (idct_select.cpp).
    QEL_FORM(idct_fix14_avx2, F::fix14, 9, 8, kAvx2, kSse2Avx2, kFix14Vector),
    QEL_FORM(idct_fix14_sse2, F::fix14, 9, 8, kSse2, kSse2, kFix14Vector),
    QEL_FORM(idct_fix14_mmx, F::fix14, 9, 8, kMmx, kMmx, kFix14Vector | QEL_FORM_LEAVES_MMX),
    QEL_FORM(idct_fix14_c, F::fix14, 9, 8, kNone, kNone, QEL_FORM_SCRATCH),

    // Placement of mode-0 blocks: MMX, SSE2, scalar.
    QEL_FORM(put_coef_block_mmx, F::put_coef, -1, 8, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_coef_block_sse2, F::put_coef, -1, 8, kSse2, kSse2, 0),
    QEL_FORM(put_coef_block_c, F::put_coef, -1, 8, kNone, kNone, 0),

    // Placement of sample blocks: sizes 4..7 SSE2, MMX; 8 MMX, SSE2; 16
    // SSE2, SSE, MMX; the scalar form for every size.
    QEL_FORM(put_sample_block_4_sse2, F::put_sample, -1, 4, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_4_mmx, F::put_sample, -1, 4, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_5_sse2, F::put_sample, -1, 5, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_5_mmx, F::put_sample, -1, 5, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_6_sse2, F::put_sample, -1, 6, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_6_mmx, F::put_sample, -1, 6, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_7_sse2, F::put_sample, -1, 7, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_7_mmx, F::put_sample, -1, 7, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_8_mmx, F::put_sample, -1, 8, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_8_sse2, F::put_sample, -1, 8, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_16_sse2, F::put_sample, -1, 16, kSse2, kSse2, 0),
    QEL_FORM(put_sample_block_16_sse, F::put_sample, -1, 16, kSse, kSse, 0),
    QEL_FORM(put_sample_block_16_mmx, F::put_sample, -1, 16, kMmx, kMmx, QEL_FORM_LEAVES_MMX),
    QEL_FORM(put_sample_block_c, F::put_sample, -1, 0, kNone, kNone, 0),
};

#undef QEL_FORM

constexpr size_t kCount = sizeof kForms / sizeof kForms[0];

// The forms are grouped by transform mode (0..14) and placement family (15,
// 16); each group stands together, so a choice scans its group alone.
constexpr int kGroups = 17;
constexpr int group_of(const qel_form &f) { return f.mode >= 0 ? f.mode : f.family == F::put_coef ? 15 : 16; }

struct Groups {
    uint8_t first[kGroups], end[kGroups];
};
constexpr Groups make_groups() {
    Groups g{};
    for (size_t i = kCount; i-- > 0;) {
        const int k = group_of(kForms[i]);
        if (g.end[k] == 0) g.end[k] = uint8_t(i + 1);
        g.first[k] = uint8_t(i);
    }
    return g;
}
constexpr Groups kGroupOf = make_groups();

constexpr bool groups_stand_together() {
    for (size_t i = 0; i < kCount; ++i) {
        const int k = group_of(kForms[i]);
        if (i < kGroupOf.first[k] || i >= kGroupOf.end[k]) return false;
        for (size_t j = kGroupOf.first[k]; j < kGroupOf.end[k]; ++j)
            if (group_of(kForms[j]) != k) return false;
    }
    return true;
}
static_assert(kCount < 256 && groups_stand_together(), "the forms of a mode or placement stand together");

// Whether `f` serves size `size` (a size-0 form serves every size).
bool serves(const qel_form &f, int size) { return f.size == size || f.size == 0; }

const qel_form *first_allowed(int group, int size, uint32_t cpu_flags) {
    for (size_t i = kGroupOf.first[group]; i < kGroupOf.end[group]; ++i)
        if (serves(kForms[i], size) && kForms[i].allowed(cpu_flags)) return &kForms[i];
    return nullptr;
}

} // namespace

qel_form_list qel_jpegdec_forms(void) { return {kForms, kCount}; }

const qel_form *qel_jpegdec_transform_form(int mode, int size, uint32_t cpu_flags) {
    if (mode < 0 || mode > 14) return nullptr;
    return first_allowed(mode, size, cpu_flags);
}

const qel_form *qel_jpegdec_placement_form(qel_family family, int size, uint32_t cpu_flags) {
    if (family == qel_family::put_coef) return first_allowed(15, size, cpu_flags);
    if (family == qel_family::put_sample) return first_allowed(16, size, cpu_flags);
    return nullptr;
}
