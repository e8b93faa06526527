// Derived Huffman decoding tables and the sequential Huffman decoder.
#ifndef QEL_HUFFMAN_H
#define QEL_HUFFMAN_H

#include "entropy_source.h"
#include "jpegdec.h"

// Bits resolved by the combined lookahead table `fast`.
#define QEL_HUFF_FAST_BITS 10
// Bits resolved by the lookahead table `seq` of the sequential fast path.
#define QEL_HUFF_SEQ_BITS 11

// Decoding table derived from a HuffTable at the start of a scan.
struct d_derived_tbl {
    int32_t maxcode[18];   // largest code of each length, -1 when none; [17] stops every search
    int32_t valoffset[18]; // index in symbols of the first code of a length, minus that code
    const HuffTable *table;
    int32_t lookup[256];   // next 8 bits -> (length << 8) | symbol, or 9 << 8 for longer codes

    // Combined lookahead, indexed by the next QEL_HUFF_FAST_BITS bits. An
    // entry is one of
    //   resolved:   value << 16 | run << 8 | QEL_HUFF_RESOLVED | (code length + extra bits)
    //               (AC: a nonzero coefficient after `run` zeros; DC: the difference)
    //   code only:  symbol << 8 | code length; the extra bits are still to be read
    //   0:          the code is longer than QEL_HUFF_FAST_BITS
    uint32_t fast[1 << QEL_HUFF_FAST_BITS];

    // Lookahead of the sequential fast MCU path, indexed by the next
    // QEL_HUFF_SEQ_BITS bits; the low byte is a shift count with two flags
    // above it. An entry is one of
    //   resolved:   value << 16 | step << 8 | QEL_HUFF_SEQ_RESOLVED | (code length + extra bits)
    //               (AC: a coefficient after run zeros, step = run + 1, the
    //               value 0 only for sixteen zeros; DC: the difference, step 0)
    //   code only:  symbol << 8 | [QEL_HUFF_SEQ_EOB] | code length; extra bits still to be read
    //               (QEL_HUFF_SEQ_EOB: an AC end of block)
    //   0:          the code is longer than QEL_HUFF_SEQ_BITS
    uint32_t seq[1 << QEL_HUFF_SEQ_BITS];

    // AC only: lookahead of the same path where only the positions of the
    // coefficients are followed (an output that needs the DC alone). A
    // resolved entry covers one symbol, or two whose codes and extra bits
    // all lie in the lookahead:
    //   (step1 + step2) << 19 | step1 << 14 | len1 << 8 | QEL_HUFF_SEQ_RESOLVED | [QEL_HUFF_SEQ_EOB] | len
    //               (len: the bits of both symbols, len1 those of the first;
    //               a step is the zigzag advance, run + 1, 0 for an end of
    //               block; QEL_HUFF_SEQ_EOB: taking the whole entry ends the
    //               block; QEL_HUFF_SKIP_EOB1: the first symbol ends it)
    // Other entries are those of `seq`.
    uint32_t skip[1 << QEL_HUFF_SEQ_BITS];

    // AC only: lookahead of the same path while the zigzag index is below 48
    // (where a first coefficient cannot end the block by its position), in
    // natural order. A resolved entry is one of
    //   small:  v2 << 26 | v1 << 19 | [QEL_HUFF_PAIR_END] | step2 << 13 | step1 << 8 | QEL_HUFF_SEQ_RESOLVED | len
    //           one coefficient v1 (-64..63), or two (v2: -32..31) whose codes
    //           and extra bits all lie in the lookahead; step2 0 for one;
    //           QEL_HUFF_PAIR_END: an end of block follows the first
    //   big:    the resolved entry of `seq` with QEL_HUFF_PAIR_BIG
    // Other entries are those of `seq`.
    uint32_t pair[1 << QEL_HUFF_SEQ_BITS];
};

#define QEL_HUFF_RESOLVED 0x20u
#define QEL_HUFF_LEN_MASK 0x1Fu

#define QEL_HUFF_SEQ_RESOLVED 0x80u
#define QEL_HUFF_SEQ_EOB 0x40u
#define QEL_HUFF_SEQ_LEN_MASK 0x3Fu
#define QEL_HUFF_SKIP_EOB1 (1u << 25)
#define QEL_HUFF_PAIR_BIG 0x40u
#define QEL_HUFF_PAIR_END (1u << 18)

int qel_jpegdec_jpeg_make_d_derived_tbl(MJpegDecodeContext *s, int isDC, int tblno, d_derived_tbl *slot);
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

// Sign extension of an n-bit magnitude category value (n >= 1).
static inline int32_t qel_jpegdec_huff_extend(uint32_t r, int n) {
    return r < (1u << (n - 1)) ? int32_t(r) - int32_t((1u << n) - 1) : int32_t(r);
}

#endif
