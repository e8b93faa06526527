// The entropy byte source shared by every entropy decoder: the coded bytes of
// a scan with their stuffing undone, the markers met inside them, the
// substitute end of image once they run out, the guarded bit buffer over
// them, and the restart-marker search with its resynchronisation.
//
// Its state is the handle's: next_input_byte and bytes_in_buffer (the bytes
// not yet taken), unread_marker (the code of a marker met, 0 while none is
// pending), insufficient_data (a decoder needed bits beyond the coded data),
// end_of_data (the data ran out and the substitute end of image was read)
// and next_restart_num. Unguarded readers of the decoders may read ahead of
// it where no marker is near, but leave every marker to it.
#ifndef QEL_ENTROPY_SOURCE_H
#define QEL_ENTROPY_SOURCE_H

#include "jpegdec.h"

// The guarded bit buffer is refilled to at least this many bits: a 16-bit
// code and 9 of its extra bits, or any code of up to 25 bits.
constexpr int QEL_MIN_GET_BITS = 25;

// Working copy of the byte source and a bit buffer. The bit buffer holds
// `bits_left` unread bits in the low end of `get_buffer`, most recent byte
// lowest.
struct qel_bitread_state {
    const uint8_t *next_input_byte;
    int32_t bytes_in_buffer;
    uint32_t get_buffer;
    int32_t bits_left;
};

// Points the source at the n coded bytes from data.
static inline void qel_entropy_source_start(MJpegDecodeContext *s, const uint8_t *data, int64_t n) {
    s->next_input_byte = data;
    s->bytes_in_buffer = n > 0 ? int32_t(n) : 0;
}

// Loads bytes until at least QEL_MIN_GET_BITS bits are buffered or a marker
// is met; a marker with fewer than nbits buffered sets insufficient_data and
// pads with zero bits. The updated buffer is stored in *state. Always 1.
int qel_jpegdec_fill_bit_buffer(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                                int bits_left, int nbits);

// A fill of the bit buffer: qel_jpegdec_fill_bit_buffer, or in a decoder's
// hot general path its inline copy qel_entropy_fill_inline
// (entropy_source_inl.h).
typedef int (*qel_fill_fn)(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer, int bits_left,
                           int nbits);

// The next n (1..16) bits as an unsigned value.
template <qel_fill_fn Fill = qel_jpegdec_fill_bit_buffer>
static inline uint32_t qel_jpegdec_get_bits_checked(MJpegDecodeContext *s, qel_bitread_state *st, int n) {
    if (st->bits_left < n) Fill(s, st, st->get_buffer, st->bits_left, n);
    st->bits_left -= n;
    return (st->get_buffer >> st->bits_left) & ((1u << n) - 1);
}

// Reads the restart marker RSTn, n = next_restart_num, from the pending
// marker or the next one in the raw bytes, resynchronising on another
// marker found instead: a non-restart marker, or RST n+1 or n+2, stays
// pending (the interval then reads as zero bits); RST n-1 or n-2 is passed
// over; any other restart marker is taken as RSTn. next_restart_num then
// advances. 0 when the bytes end before a marker is found, else 1.
int qel_jpegdec_read_restart_marker(MJpegDecodeContext *s);

// The end of a restart step, after the decoder has read the restart marker
// and reset its own state: with no marker left pending the next interval has
// data again.
static inline void qel_entropy_restart_done(MJpegDecodeContext *s) {
    if (s->unread_marker == 0) s->insufficient_data = 0;
}

#endif
