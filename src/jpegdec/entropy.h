// The entropy seam: the operations of one entropy decoder, chosen once per
// scan by qel_jpegdec_choose_entropy and called by the scan loops through
// s->entropy, never by name. Every decoder reads the coded bytes through the
// entropy byte source (entropy_source.h); what a decoder keeps besides (its
// tables, predictors, bit buffer) is its own.
#ifndef QEL_ENTROPY_H
#define QEL_ENTROPY_H

#include "jpegdec.h"

struct qel_entropy_decoder {
    // Start of a scan: tables, predictors and decoder state, and
    // restarts_to_go = restart_interval. 0 or a negative status.
    int (*start_pass)(MJpegDecodeContext *s);
    const char *start_pass_name; // the operation a failed start is reported as

    // Sequential DCT scans: decodes up to `count` consecutive MCUs, MCU m
    // into blocks[blocks_in_MCU * m ...] (16-byte aligned, not cleared
    // beforehand), with extent[b] the largest zigzag index at which block b
    // may hold a nonzero coefficient (0: only its DC). An MCU left without
    // data (insufficient_data set) is decoded as all-zero blocks; the run
    // stops after the MCU that sets insufficient_data, and before one whose
    // restart step fails (*failed = 1). Returns the MCUs decoded, and
    // decreases restarts_to_go by as many.
    int (*decode_mcus)(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent, int *failed);

    // Lossless scans: decodes one difference with block b's table into
    // blocks[b][0], after the restart step it is due for. 1, or 0 when that
    // step fails.
    int (*decode_block)(MJpegDecodeContext *s, int b);

    // Progressive scans: decodes every MCU of the started scan into the
    // whole-picture coefficient buffers, restarts included. 0 or a negative
    // status.
    int (*decode_scan)(MJpegDecodeContext *s);

    // The restart step between two intervals, when restarts_to_go has reached
    // 0: reads the expected restart marker (resynchronising on another one,
    // entropy_source.h), resets the predictors and the decoder's state and
    // sets restarts_to_go = restart_interval. 1, or 0 when no marker can be
    // found. The sequential loop runs it; null where decode_scan walks the
    // intervals itself.
    int (*restart)(MJpegDecodeContext *s);
    // Lossless scans: decodes the differences of up to `count` consecutive
    // MCUs, blocks_in_MCU each, MCU m into diffs[blocks_in_MCU * m + b],
    // zero for MCUs left without data; restarts_to_go counts MCUs. The run
    // stops after the MCU that sets insufficient_data, and before one whose
    // restart step fails (*failed = 1). Returns the MCUs decoded.
    int (*decode_diffs)(MJpegDecodeContext *s, int count, int16_t *diffs, int *failed);
    // Data that ends within the first MCU row or column fails a sequential
    // scan (-116) instead of leaving its rest undecoded.
    bool short_data_fails_first_row_or_column;
};

// Chooses the entropy decoder of the scan whose header was just read (of the
// frame, for progressive frames) into s->entropy. JPEG-LS scans take none
// (null): they read their staged data through the bit reader.
void qel_jpegdec_choose_entropy(MJpegDecodeContext *s);

#endif
