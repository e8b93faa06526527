// The hot parts of the entropy byte source, inline: taking the next byte
// with its stuffing and markers, and the guarded bit buffer fill (for a
// decoder's general path; others call qel_jpegdec_fill_bit_buffer).
#ifndef QEL_ENTROPY_SOURCE_INL_H
#define QEL_ENTROPY_SOURCE_INL_H

#include "entropy_source.h"

// Substitute source once the coded bytes are exhausted: an end of image.
static constexpr uint8_t qel_entropy_fake_eoi[2] = {0xFF, QEL_M_EOI};

// The next byte of the source at (next, left); past the end, the substitute
// end of image (end_of_data set).
QEL_INLINE unsigned qel_entropy_raw_byte(MJpegDecodeContext *s, const uint8_t *&next, int32_t &left) {
    if (left <= 0) {
        next = qel_entropy_fake_eoi;
        left = 2;
        s->end_of_data = 1;
    }
    const unsigned c = *next++;
    --left;
    return c;
}

// The next data byte of the source at (next, left) into *c: a stuffed
// 0xFF 0x00 gives 0xFF. At a marker (0xFF, any fill bytes, a code other than
// 0) the code is left in unread_marker and the result is false.
QEL_INLINE bool qel_entropy_take_byte(MJpegDecodeContext *s, const uint8_t *&next, int32_t &left, unsigned *c) {
    unsigned b = qel_entropy_raw_byte(s, next, left);
    if (b == 0xFF) {
        // Fill bytes, then 0x00 (a stuffed 0xFF) or a marker code.
        do {
            b = qel_entropy_raw_byte(s, next, left);
        } while (b == 0xFF);
        if (b == 0) {
            b = 0xFF;
        } else {
            s->unread_marker = int32_t(b);
            return false;
        }
    }
    *c = b;
    return true;
}

// qel_jpegdec_fill_bit_buffer, for inlining.
static inline int qel_entropy_fill_inline(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                                          int bits_left, int nbits) {
    const uint8_t *next = state->next_input_byte;
    int32_t left = state->bytes_in_buffer;
    while (s->unread_marker == 0 && bits_left < QEL_MIN_GET_BITS) {
        unsigned c;
        if (!qel_entropy_take_byte(s, next, left, &c)) break;
        get_buffer = (get_buffer << 8) | c;
        bits_left += 8;
    }
    if (s->unread_marker != 0 && bits_left < nbits) {
        // The entropy data ended: continue with zero bits.
        s->insufficient_data = 1;
        get_buffer <<= QEL_MIN_GET_BITS - bits_left;
        bits_left = QEL_MIN_GET_BITS;
    }
    state->next_input_byte = next;
    state->bytes_in_buffer = left;
    state->get_buffer = get_buffer;
    state->bits_left = bits_left;
    return 1;
}

#endif
