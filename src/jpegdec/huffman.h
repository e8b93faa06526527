// The sequential Huffman decoder (its tables: huff_tables.h).
#ifndef QEL_HUFFMAN_H
#define QEL_HUFFMAN_H

#include "entropy_source.h"
#include "huff_tables.h"
#include "jpegdec.h"

int qel_jpegdec_start_pass_huff_decoder(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu_lossless(MJpegDecodeContext *s, int b);
// Decodes up to `count` consecutive MCUs as qel_jpegdec_decode_mcu would,
// MCU m into blocks[blocks_in_MCU * m ...] (16-byte aligned), which need not
// be cleared beforehand, and stores in extent[b] the largest zigzag index at
// which block b may hold a nonzero coefficient (0: only its DC). For a 1x1
// output of the accurate transform (mode 1) only the DC values are certain
// to be stored, the rest of a block may hold anything. Stops after an MCU
// that sets insufficient_data, and before one whose restart step fails
// (*failed = 1). Returns the MCUs decoded.
int qel_jpegdec_decode_mcus(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent, int *failed);
// Lossless scans: decodes the differences of up to `count` consecutive MCUs,
// blocks_in_MCU each with block b's table, MCU m into
// diffs[blocks_in_MCU * m + b]. An MCU left without data (insufficient_data
// set) gets zero differences. The run stops after the MCU that sets
// insufficient_data, and before one whose restart step fails (*failed = 1).
// restarts_to_go counts MCUs. Returns the MCUs decoded.
int qel_jpegdec_decode_lossless_mcus(MJpegDecodeContext *s, int count, int16_t *diffs, int *failed);
// Restart step of sequential and lossless scans: the buffered bits are
// dropped, the restart marker read, the DC predictors (not in lossless
// scans) and restarts_to_go reset. 0 when no marker can be found, else 1.
int qel_jpegdec_restart_huff(MJpegDecodeContext *s);

// The same decoders restricted to the guarded general path (reference for
// tests and tools; the results equal those of the choosing decoders).
int qel_jpegdec_decode_mcu_general(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu_lossless_general(MJpegDecodeContext *s, int b);

// Decodes one code of at least min_bits bits bit by bit; invalid codes (more
// than 16 bits) give symbol 0. The updated buffer is stored in *state.
int qel_jpegdec_huff_decode(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                            int bits_left, const d_derived_tbl *htbl, int min_bits);

// One symbol through the 8-bit lookahead, falling back to the bit-by-bit
// decode when fewer than 8 bits remain or the code is longer.
template <qel_fill_fn Fill = qel_jpegdec_fill_bit_buffer>
static inline int qel_jpegdec_decode_symbol(MJpegDecodeContext *s, qel_bitread_state *st,
                                            const d_derived_tbl *htbl) {
    if (st->bits_left < 8) {
        Fill(s, st, st->get_buffer, st->bits_left, 0);
        if (st->bits_left < 8)
            return qel_jpegdec_huff_decode(s, st, st->get_buffer, st->bits_left, htbl, 1);
    }
    int32_t e = htbl->lookup[(st->get_buffer >> (st->bits_left - 8)) & 0xFF];
    int len = e >> 8;
    if (len <= 8) {
        st->bits_left -= len;
        return e & 0xFF;
    }
    return qel_jpegdec_huff_decode(s, st, st->get_buffer, st->bits_left, htbl, 9);
}

#endif
