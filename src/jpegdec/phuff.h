// Progressive Huffman decoding into the whole-picture coefficient buffers.
#ifndef QEL_PHUFF_H
#define QEL_PHUFF_H

#include "jpegdec.h"

// Decoders of a progressive scan (prog_entropy.decode_mcu).
enum : int32_t {
    QEL_PHUFF_DC_FIRST = 0,
    QEL_PHUFF_DC_REFINE = 1,
    QEL_PHUFF_AC_FIRST = 2,
    QEL_PHUFF_AC_REFINE = 3,
};

// Checks the scan parameters (reporting bad ones and decoding on, with bands
// beyond the block's last coefficient ending there), chooses the decoder,
// builds its tables and resets the decoder state. 0 or -114.
int qel_jpegdec_start_pass_phuff_decoder(MJpegDecodeContext *s);

// Start of the scan whose header was just read: the blocks of its MCU, then
// qel_jpegdec_start_pass_phuff_decoder. 0 or -114.
int qel_jpegdec_start_scan_phuff(MJpegDecodeContext *s);
// Decodes the started scan, from next_input_byte on, into whole_image;
// afterwards next_input_byte is where the scan's data ended. 0, -119 when a
// restart marker cannot be found, -127 when a component of the scan has no
// coefficient buffer.
int qel_jpegdec_decode_scan_phuff(MJpegDecodeContext *s);
// Both: the scan start's failure, or the decode's result.
int qel_jpegdec_decode_mcu_progressive(MJpegDecodeContext *s);

#endif
