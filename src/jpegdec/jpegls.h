// JPEG-LS preset parameters and scans.
#ifndef QEL_JPEGLS_H
#define QEL_JPEGLS_H

#include "jpegdec.h"

struct JLSState {
    int32_t T1, T2, T3;
    int32_t A[367], B[367], C[367], N[367];
    int32_t limit, reset, bpp, qbpp, maxval, range;
    int32_t near, twonear;
    int32_t run_index[4];
};
int qel_jpegdec_ff_jpegls_decode_lse(MJpegDecodeContext *s);
int qel_jpegdec_ff_jpegls_decode_picture(MJpegDecodeContext *s, int near, int point_transform, int ilv);

#endif
