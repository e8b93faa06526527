// JPEG-LS preset parameters and scans.
#ifndef QEL_JPEGLS_H
#define QEL_JPEGLS_H

#include "jpegdec.h"

// Statistics of one context: A (sum of error magnitudes), B (bias sum; for
// the two run-interruption contexts the count of negative errors), C (bias
// correction) and N (occurrences).
struct JLSContext {
    int32_t a, b, c, n;
};

constexpr int QEL_LS_REGULAR_CONTEXTS = 365;
constexpr int QEL_LS_CONTEXTS = QEL_LS_REGULAR_CONTEXTS + 2;
constexpr int QEL_LS_MAX_COMPONENTS = 4;

// Coding parameters and context state of one JPEG-LS scan.
struct JLSState {
    int32_t T1, T2, T3;
    int32_t maxval, near, reset;
    int32_t range, qbpp, bpp, limit;
    JLSContext ctx[QEL_LS_CONTEXTS];
    int32_t run_index[QEL_LS_MAX_COMPONENTS];
    // Quantized gradient by gradient + 255 (gradients of 8-bit samples).
    int8_t qtab[511];
};

int qel_jpegdec_ff_jpegls_decode_lse(MJpegDecodeContext *s);
int qel_jpegdec_ff_jpegls_decode_picture(MJpegDecodeContext *s, int near, int point_transform, int ilv);

// Replaces the parameters that are 0 (all of them with replace_all) by
// their defaults for the state's MAXVAL, bpp and NEAR.
void qel_jpegdec_ls_reset_coding_parameters(JLSState *st, int replace_all);
// Derives RANGE, qbpp, bpp and LIMIT and sets every context to its start.
void qel_jpegdec_ls_init_state(JLSState *st);
// The preset parameters and palette of a stream: none yet.
void qel_jpegdec_ls_reset_presets(MJpegDecodeContext *s);

#endif
