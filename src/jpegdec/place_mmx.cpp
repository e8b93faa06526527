// Placement forms with MMX moves: mode-0 blocks clamped by unsigned
// saturating packs, sample rows moved 4 or 8 bytes at a time. The MMX state
// is left for the caller to empty (place_forms.h).
#include <mmintrin.h>

#include <cstring>

#include "place_forms.h"

namespace {

inline __attribute__((always_inline)) __m64 load8(const void *p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline __attribute__((always_inline)) void store8(void *p, __m64 v) { std::memcpy(p, &v, 8); }

struct Move4 {
    static constexpr int kBytes = 4;
    static void row(uint8_t *dst, const uint8_t *src) {
        qel_store32(dst, _mm_cvtsi64_si32(_mm_cvtsi32_si64(qel_load32(src))));
    }
};

struct Move8 {
    static constexpr int kBytes = 8;
    static void row(uint8_t *dst, const uint8_t *src) { store8(dst, load8(src)); }
};

struct Move16 {
    static constexpr int kBytes = 16;
    static void row(uint8_t *dst, const uint8_t *src) {
        store8(dst, load8(src));
        store8(dst + 8, load8(src + 8));
    }
};

} // namespace

void qel_jpegdec_put_coef_block_mmx(MJpegDecodeContext *, uint8_t *dst, const int16_t *block, int stride) {
    for (int r = 0; r < 8; ++r, dst += stride, block += 8) store8(dst, _mm_packs_pu16(load8(block), load8(block + 4)));
}

QEL_DEFINE_PUT_SAMPLE_FORMS_4_TO_7(mmx, Move4)
QEL_DEFINE_PUT_SAMPLE_FORM(8, mmx, Move8)
QEL_DEFINE_PUT_SAMPLE_FORM(16, mmx, Move16)
