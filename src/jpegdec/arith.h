// Arithmetic entropy decoding of sequential and progressive DCT scans: the
// adaptive binary decision decoder, the DC and AC coefficient models with
// their conditioning values, and the statistics resets at scan start and at
// every restart.
#ifndef QEL_ARITH_H
#define QEL_ARITH_H

#include "jpegdec.h"

// Probability states 0..112 and the fixed state 113 (probability one half,
// never adapted). Entry i is
//   Qe << 16 | next state after an MPS << 8 | MPS switch << 7 | next state after an LPS.
// A statistics byte holds the MPS in bit 7 and the state index below it.
extern const uint32_t qel_arith_states[114];
constexpr uint8_t QEL_ARITH_FIXED_STATE = 113;

// ---- sequential scans ----

// Resets the statistics, predictors and decoder registers of the scan whose
// header was just read (MCU_membership built). 0, or -120 for a table number
// above 15.
int qel_jpegdec_start_pass_arith_decoder(MJpegDecodeContext *s);
// Decodes up to `count` consecutive MCUs from next_input_byte on, with the
// contract of qel_jpegdec_decode_mcus (huffman.h): MCU m into
// blocks[blocks_in_MCU * m ...], cleared here, extent[b] the largest zigzag
// index at which block b may hold a nonzero coefficient; stops after an MCU
// during which the data ran out (insufficient_data). A restart step never
// fails (*failed is 0): when no marker is left the data has ended. After an
// invalid code MCUs stay cleared until the next restart.
int qel_jpegdec_arith_decode_mcus(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent,
                                  int *failed);
// The same start through the entropy seam: 0, or 1 after reporting a table
// number it cannot use (the scan is left undecoded, the walk goes on).
int qel_jpegdec_start_scan_arith(MJpegDecodeContext *s);
// Restart step of the seam between two intervals: finds the interval's RSTn
// as the Huffman restart does, then fresh statistics, predictors and
// registers. Always 1: with no marker left the data has ended.
int qel_jpegdec_restart_arith(MJpegDecodeContext *s);

// ---- progressive scans ----

// Block decoders of a progressive scan (arith.decode_block).
enum : int32_t {
    QEL_ARITH_DC_FIRST = 0,
    QEL_ARITH_DC_REFINE = 1,
    QEL_ARITH_AC_FIRST = 2,
    QEL_ARITH_AC_REFINE = 3,
};

// Checks the scan parameters (bad ones: the message and -127), chooses the
// block decoder and resets the statistics the scan uses.
int qel_jpegdec_start_pass_phuff_decoder_arith(MJpegDecodeContext *s);
// Decodes the scan whose header was just read, from next_input_byte on, into
// whole_image (the layout of the Huffman progressive decoders) and keeps the
// coef_nonzero masks; afterwards next_input_byte is where the decoder stopped
// reading. Stops early when the data runs out. 0, or the scan start's failure.
int qel_jpegdec_decode_mcu_arith_progressive(MJpegDecodeContext *s);
// The two halves of it, for the entropy seam: the MCU membership and the
// start of pass, then the decode of the started scan.
int qel_jpegdec_start_scan_arith_progressive(MJpegDecodeContext *s);
int qel_jpegdec_decode_scan_arith_progressive(MJpegDecodeContext *s);

// ---- test seam ----

// One decision of the statistics byte *state with the handle's registers,
// reading from next_input_byte (the first decision of an interval reads its
// two initial bytes).
int qel_jpegdec_arith_decode(MJpegDecodeContext *s, uint8_t *state);

#endif
