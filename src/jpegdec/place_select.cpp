// Choice of the placement forms for a feature set and output size.
#include "place_forms.h"

namespace {

qel_put_sample_fn sample_form(uint32_t cpu, int n) {
    const bool mmx = cpu & CPU_MMX, sse = cpu & CPU_SSE, sse2 = cpu & CPU_SSE2;
    switch (n) {
    case 4: return sse2 ? qel_jpegdec_put_sample_block_4_sse2 : mmx ? qel_jpegdec_put_sample_block_4_mmx : nullptr;
    case 5: return sse2 ? qel_jpegdec_put_sample_block_5_sse2 : mmx ? qel_jpegdec_put_sample_block_5_mmx : nullptr;
    case 6: return sse2 ? qel_jpegdec_put_sample_block_6_sse2 : mmx ? qel_jpegdec_put_sample_block_6_mmx : nullptr;
    case 7: return sse2 ? qel_jpegdec_put_sample_block_7_sse2 : mmx ? qel_jpegdec_put_sample_block_7_mmx : nullptr;
    case 8: return mmx ? qel_jpegdec_put_sample_block_8_mmx : sse2 ? qel_jpegdec_put_sample_block_8_sse2 : nullptr;
    case 16:
        return sse2  ? qel_jpegdec_put_sample_block_16_sse2
               : sse ? qel_jpegdec_put_sample_block_16_sse
               : mmx ? qel_jpegdec_put_sample_block_16_mmx
                     : nullptr;
    default: return nullptr;
    }
}

} // namespace

qel_placement_forms qel_jpegdec_select_placement(uint32_t cpu_flags, int down_sample) {
    qel_placement_forms f;
    f.coef = (cpu_flags & CPU_MMX)    ? qel_jpegdec_put_coef_block_mmx
             : (cpu_flags & CPU_SSE2) ? qel_jpegdec_put_coef_block_sse2
                                      : nullptr;
    f.sample = sample_form(cpu_flags, down_sample);
    return f;
}
