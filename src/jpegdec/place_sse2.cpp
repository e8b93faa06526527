// Placement forms with SSE2 moves: mode-0 blocks clamped by unsigned
// saturating packs two rows at a time, sample rows moved 4, 8 or 16 bytes at
// a time. No MMX register is used.
#include <emmintrin.h>

#include "place_forms.h"

namespace {

struct Move4 {
    static constexpr int kBytes = 4;
    static void row(uint8_t *dst, const uint8_t *src) {
        qel_store32(dst, _mm_cvtsi128_si32(_mm_cvtsi32_si128(qel_load32(src))));
    }
};

struct Move8 {
    static constexpr int kBytes = 8;
    static void row(uint8_t *dst, const uint8_t *src) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src)));
    }
};

struct Move16 {
    static constexpr int kBytes = 16;
    static void row(uint8_t *dst, const uint8_t *src) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
    }
};

} // namespace

void qel_jpegdec_put_coef_block_sse2(MJpegDecodeContext *, uint8_t *dst, const int16_t *block, int stride) {
    const __m128i *in = reinterpret_cast<const __m128i *>(block);
    for (int r = 0; r < 8; r += 2, dst += 2 * intptr_t(stride), in += 2) {
        const __m128i v = _mm_packus_epi16(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + stride), _mm_unpackhi_epi64(v, v));
    }
}

QEL_DEFINE_PUT_SAMPLE_FORMS_4_TO_7(sse2, Move4)
QEL_DEFINE_PUT_SAMPLE_FORM(8, sse2, Move8)
QEL_DEFINE_PUT_SAMPLE_FORM(16, sse2, Move16)
