// Small helpers shared by every stage: arithmetic, marker codes, attributes
// and named predicates over the transform modes and picture types.
#ifndef QEL_COMMON_H
#define QEL_COMMON_H

#include <cstdint>

#include "qeljpegdec.h"

#define QEL_INLINE inline __attribute__((always_inline))
#define QEL_NOINLINE __attribute__((noinline))
#define QEL_COLD __attribute__((cold, noinline))

// Ceiling division of non-negative values.
static inline int32_t qel_ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }
static inline int64_t qel_ceil_div64(int64_t a, int64_t b) { return (a + b - 1) / b; }

static inline int32_t qel_clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
static inline uint8_t qel_clamp_sample(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Marker codes: the byte that follows 0xFF.
enum qel_marker : int {
    QEL_M_SOF0 = 0xC0, QEL_M_SOF1 = 0xC1, QEL_M_SOF2 = 0xC2, QEL_M_SOF3 = 0xC3,
    QEL_M_DHT = 0xC4, QEL_M_SOF5 = 0xC5, QEL_M_SOF6 = 0xC6, QEL_M_SOF7 = 0xC7,
    QEL_M_JPG = 0xC8, QEL_M_SOF9 = 0xC9, QEL_M_SOF10 = 0xCA, QEL_M_SOF11 = 0xCB,
    QEL_M_DAC = 0xCC, QEL_M_SOF13 = 0xCD, QEL_M_SOF14 = 0xCE, QEL_M_SOF15 = 0xCF,
    QEL_M_RST0 = 0xD0, QEL_M_RST7 = 0xD7, QEL_M_SOI = 0xD8, QEL_M_EOI = 0xD9,
    QEL_M_SOS = 0xDA, QEL_M_DQT = 0xDB, QEL_M_DRI = 0xDD, QEL_M_APP0 = 0xE0,
    QEL_M_APP1 = 0xE1, QEL_M_APP14 = 0xEE, QEL_M_APP15 = 0xEF, QEL_M_SOF55 = 0xF7,
    QEL_M_LSE = 0xF8, QEL_M_COM = 0xFE,
    QEL_M_NONE = -1 // the marker search found none before the end of the data
};

static inline bool qel_is_rst_marker(int m) { return m >= QEL_M_RST0 && m <= QEL_M_RST7; }
static inline bool qel_is_app_marker(int m) { return m >= QEL_M_APP0 && m <= QEL_M_APP15; }

// Transform modes whose coefficient blocks are multiplied by the per-mode
// dct_table rather than by the raw quantizers.
static inline bool qel_mode_uses_dct_table(int mode) {
    return mode == JPEG_IDCT_IFAST || mode == JPEG_IDCT_FLOAT || mode == JPEG_IDCT_FLOAT_DESCALE ||
           mode >= JPEG_IDCT_IFAST_WIDE;
}

// Transform modes whose entropy decoders store dequantized coefficients, in
// the mode's own scan order (scan_order) rather than in natural order.
static inline bool qel_mode_holds_dequantized(int mode) {
    return mode == JPEG_IDCT_ISLOW_SPARSE || mode == JPEG_IDCT_FLOAT_ROUND || mode == JPEG_IDCT_FIX14;
}

// SOF kind numbers reported as coding_type: n for SOFn, 16 for JPEG-LS.
enum qel_coding : int {
    QEL_CODING_SOF0 = 0, QEL_CODING_SOF1 = 1, QEL_CODING_SOF2 = 2, QEL_CODING_SOF3 = 3,
    QEL_CODING_SOF5 = 5, QEL_CODING_SOF6 = 6, QEL_CODING_SOF7 = 7, QEL_CODING_SOF9 = 9,
    QEL_CODING_SOF10 = 10, QEL_CODING_SOF11 = 11, QEL_CODING_SOF13 = 13, QEL_CODING_SOF14 = 14,
    QEL_CODING_SOF15 = 15, QEL_CODING_LS = 16
};

// Sampling families of the picture types, each an ITU-range and a full-range
// twin.
static inline bool qel_type_is_420(int t) { return t == JPEG_TYPE_YUV420_ITU || t == JPEG_TYPE_YUV420; }
static inline bool qel_type_is_422(int t) { return t == JPEG_TYPE_YUV422_ITU || t == JPEG_TYPE_YUV422; }
static inline bool qel_type_is_444(int t) { return t == JPEG_TYPE_YUV444_ITU || t == JPEG_TYPE_YUV444; }
static inline bool qel_type_is_440(int t) { return t == JPEG_TYPE_YUV440_ITU || t == JPEG_TYPE_YUV440; }

// Picture types that 4:2:0 output accepts.
static inline bool qel_type_converts_to_420(int t) {
    return qel_type_is_420(t) || qel_type_is_422(t) || qel_type_is_444(t) || qel_type_is_440(t);
}

// Largest picture type a frame header produces.
constexpr int QEL_TYPE_LAST = JPEG_TYPE_YUVA420;

// Picture types stored as one packed plane of three bytes a pixel.
static inline bool qel_type_is_packed(int jpeg_type) {
    return jpeg_type == JPEG_TYPE_BGR24 || jpeg_type == JPEG_TYPE_LS_RGB;
}

#endif
