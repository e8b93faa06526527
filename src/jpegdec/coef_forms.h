// How the sequential entropy decoders (Huffman and arithmetic) store a
// block's coefficients in each transform mode: the DC predictor's start and
// update, and where and in which units an AC value lands.
#ifndef QEL_COEF_FORMS_H
#define QEL_COEF_FORMS_H

#include <cstdint>

#include "jpegdec.h"

namespace qel_coef {

// Coefficient handling per transform mode.
enum CoefKind {
    kQuantized = 0,   // quantized units, natural order
    kDequantized = 1, // mode 0: multiplied by q, natural order, DC predictor unbounded
    kScanOrder = 2,   // modes 7, 8, 9: multiplied by q, scan_order, DC saturated
};

inline CoefKind coef_kind(const MJpegDecodeContext *s) {
    if (s->idctflag == JPEG_IDCT_DH_DEFAULT) return kDequantized;
    return qel_mode_holds_dequantized(s->idctflag) ? kScanOrder : kQuantized;
}

// DC predictor at scan start and after each restart.
inline int32_t initial_dc(const MJpegDecodeContext *s) {
    if (qel_mode_holds_dequantized(s->idctflag)) return int32_t(4u << s->bits);
    return s->idctflag == JPEG_IDCT_DH_DEFAULT ? 1024 : 0;
}

// New DC value from the difference d and the predictor, by coefficient kind,
// with the DC quantizer q0 unsigned (0..65535). Mode 0 wraps like 32-bit two's
// complement; modes 7, 8, 9 saturate the exact sum.
template <int kKind>
inline int32_t predict_dc(int32_t d, int32_t pred, uint16_t q0) {
    if (kKind == kQuantized) return int32_t(uint32_t(d) + uint32_t(pred));
    if (kKind == kScanOrder) {
        const int64_t v = int64_t(d) * q0 + pred;
        return int32_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    return int32_t(uint32_t(d) * q0 + uint32_t(pred));
}

template <int kKind>
inline void store_ac(int16_t *blk, const uint8_t *order, const int16_t *q, int k, int32_t v) {
    int p = order[k];
    blk[p] = int16_t(kKind == kQuantized ? v : v * q[p]);
}

} // namespace qel_coef

#endif
