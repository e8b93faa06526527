// Accurate integer transforms of the sizes 3, 5, 6, 7 and 16: true N-point
// inverse DCTs of one 8x8 block of quantized coefficients in natural order.
// Sizes below 8 read only the lowest N x N coefficients; the 16-point form
// takes all 64 as the lowest frequencies of a 16-point transform. Row r of
// the N x N result goes to rows[r] + col (16 rows for the 16-point form).
#ifndef QEL_ISLOW_SCALED_H
#define QEL_ISLOW_SCALED_H

#include "idct/idct.h"

void qel_jpegdec_idct_islow_3x3(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_5x5(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_6x6(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_7x7(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);
void qel_jpegdec_idct_islow_16x16(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows, int col);

// Vector forms of the 16x16 transform, with the scalar form's samples for
// every block.
void qel_jpegdec_idct_islow_16x16_avx2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                       int col);
void qel_jpegdec_idct_islow_16x16_sse2(const uint16_t *quant, const int16_t *coef, uint8_t *const *rows,
                                       int col);

#endif
