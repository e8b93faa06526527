// The forms of the two placement slots (the registry, idct/forms.cpp, lists
// them with their selection order).
//
// put_coef_block forms clamp a mode-0 block (8 rows of 8 signed 16-bit
// samples) to 0..255 with saturating packs; put_sample_block forms copy the
// N x N sample block of their size from the row table to the plane. Both
// give exactly the bytes of the scalar forms, accept unaligned blocks, rows
// and destinations, and touch nothing outside the block.
//
// The MMX forms leave the MMX state to the caller, like the mode-0 and
// mode-9 MMX transforms: the floating-point transforms empty it before they
// start and the decode call empties it before it returns.
#ifndef QEL_PLACE_FORMS_H
#define QEL_PLACE_FORMS_H

#include <cstdint>
#include <cstring>

#include "jpegdec.h"

// Scalar forms; the sample form serves every size.
void qel_jpegdec_put_coef_block_c(MJpegDecodeContext *s, uint8_t *dst, const int16_t *block, int stride);
void qel_jpegdec_put_sample_block_c(MJpegDecodeContext *s, uint8_t *dst, uint8_t *const *rows, int component);

void qel_jpegdec_put_coef_block_mmx(MJpegDecodeContext *s, uint8_t *dst, const int16_t *block, int stride);
void qel_jpegdec_put_coef_block_sse2(MJpegDecodeContext *s, uint8_t *dst, const int16_t *block, int stride);

// Sample forms of N = 4..7: four bytes of each row by a vector move, the
// other N - 4 bytes by a plain copy.
#define QEL_PUT_SAMPLE_FORM(n, isa)                                                                      \
    void qel_jpegdec_put_sample_block_##n##_##isa(MJpegDecodeContext *s, uint8_t *dst, uint8_t *const *rows, \
                                                  int component)
QEL_PUT_SAMPLE_FORM(4, mmx);
QEL_PUT_SAMPLE_FORM(5, mmx);
QEL_PUT_SAMPLE_FORM(6, mmx);
QEL_PUT_SAMPLE_FORM(7, mmx);
QEL_PUT_SAMPLE_FORM(8, mmx);
QEL_PUT_SAMPLE_FORM(16, mmx);
QEL_PUT_SAMPLE_FORM(16, sse);
QEL_PUT_SAMPLE_FORM(4, sse2);
QEL_PUT_SAMPLE_FORM(5, sse2);
QEL_PUT_SAMPLE_FORM(6, sse2);
QEL_PUT_SAMPLE_FORM(7, sse2);
QEL_PUT_SAMPLE_FORM(8, sse2);
QEL_PUT_SAMPLE_FORM(16, sse2);

// Row loop shared by the sample forms of every instruction set: Move::row
// copies the first Move::kBytes bytes of a row (4, 8 or 16), a plain copy
// the rest of the N. The stride is the component's linesize at full scale and
// its scaled linesize otherwise.
template <int N, class Move>
inline __attribute__((always_inline)) void qel_put_sample_rows(const MJpegDecodeContext *s, uint8_t *dst,
                                                               uint8_t *const *rows, int component) {
    static_assert(N >= Move::kBytes, "the vector move is wider than a row");
    const intptr_t stride = N == 8 ? s->linesize[component] : s->scaled_linesize[component];
    for (int r = 0; r < N; ++r, dst += stride) {
        Move::row(dst, rows[r]);
        if (N > Move::kBytes) __builtin_memcpy(dst + Move::kBytes, rows[r] + Move::kBytes, N - Move::kBytes);
    }
}

// Defines the sample forms of an instruction set: QEL_DEFINE_PUT_SAMPLE_FORM
// one size, QEL_DEFINE_PUT_SAMPLE_FORMS_4_TO_7 the sizes 5..7 as well from the
// same 4-byte move.
#define QEL_DEFINE_PUT_SAMPLE_FORM(n, isa, move) \
    QEL_PUT_SAMPLE_FORM(n, isa) { qel_put_sample_rows<n, move>(s, dst, rows, component); }
#define QEL_DEFINE_PUT_SAMPLE_FORMS_4_TO_7(isa, move) \
    QEL_DEFINE_PUT_SAMPLE_FORM(4, isa, move)          \
    QEL_DEFINE_PUT_SAMPLE_FORM(5, isa, move)          \
    QEL_DEFINE_PUT_SAMPLE_FORM(6, isa, move)          \
    QEL_DEFINE_PUT_SAMPLE_FORM(7, isa, move)

// Unaligned 32-bit accesses for the 4-byte moves.
static inline int32_t qel_load32(const uint8_t *p) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
}
static inline void qel_store32(uint8_t *p, int32_t x) { std::memcpy(p, &x, 4); }

#endif
