// The sequential Huffman decoder (its tables: huff_tables.h).
#ifndef QEL_HUFFMAN_H
#define QEL_HUFFMAN_H

#include "huff_tables.h"
#include "jpegdec.h"

// Working copy of the entropy byte source and bit buffer. The bit buffer
// holds `bits_left` unread bits in the low end of `get_buffer`, most recent
// byte lowest.
struct qel_bitread_state {
    const uint8_t *next_input_byte;
    int32_t bytes_in_buffer;
    uint32_t get_buffer;
    int32_t bits_left;
};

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
int qel_jpegdec_read_restart_marker(MJpegDecodeContext *s);

// The same decoders restricted to the guarded general path (reference for
// tests and tools; the results equal those of the choosing decoders).
int qel_jpegdec_decode_mcu_general(MJpegDecodeContext *s);
int qel_jpegdec_decode_mcu_lossless_general(MJpegDecodeContext *s, int b);

// Loads bytes until at least 25 bits are buffered or a marker is met; a
// marker with fewer than nbits buffered sets insufficient_data and pads with
// zero bits. The updated buffer is stored in *state. Always returns 1.
int qel_jpegdec_fill_bit_buffer(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                                int bits_left, int nbits);
// Decodes one code of at least min_bits bits bit by bit; invalid codes (more
// than 16 bits) give symbol 0. The updated buffer is stored in *state.
int qel_jpegdec_huff_decode(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                            int bits_left, const d_derived_tbl *htbl, int min_bits);

// One symbol through the 8-bit lookahead, falling back to the bit-by-bit
// decode when fewer than 8 bits remain or the code is longer.
static inline int qel_jpegdec_decode_symbol(MJpegDecodeContext *s, qel_bitread_state *st,
                                            const d_derived_tbl *htbl) {
    if (st->bits_left < 8) {
        qel_jpegdec_fill_bit_buffer(s, st, st->get_buffer, st->bits_left, 0);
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

// The next n (1..16) bits as an unsigned value.
static inline uint32_t qel_jpegdec_get_bits_checked(MJpegDecodeContext *s, qel_bitread_state *st, int n) {
    if (st->bits_left < n) qel_jpegdec_fill_bit_buffer(s, st, st->get_buffer, st->bits_left, n);
    st->bits_left -= n;
    return (st->get_buffer >> st->bits_left) & ((1u << n) - 1);
}

#endif
