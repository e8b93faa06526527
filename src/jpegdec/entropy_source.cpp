// The entropy byte source: the guarded bit buffer, markers inside coded
// data, and the restart-marker search with its resynchronisation.
#include "entropy_source_inl.h"

int qel_jpegdec_fill_bit_buffer(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                                int bits_left, int nbits) {
    return qel_entropy_fill_inline(s, state, get_buffer, bits_left, nbits);
}

namespace {

// Scans the raw bytes for the next marker and leaves its code in
// unread_marker; 0 when the data ends first (no substitute here).
int next_marker(MJpegDecodeContext *s) {
    const uint8_t *p = s->next_input_byte;
    int32_t left = s->bytes_in_buffer;
    for (;;) {
        if (left <= 0) break;
        unsigned c = *p++;
        --left;
        while (c != 0xFF) {
            if (left <= 0) goto out;
            c = *p++;
            --left;
        }
        do {
            if (left <= 0) goto out;
            c = *p++;
            --left;
        } while (c == 0xFF);
        if (c != 0) {
            s->unread_marker = int32_t(c);
            s->next_input_byte = p;
            s->bytes_in_buffer = left;
            return 1;
        }
        // 0xFF 0x00: stuffed data byte, keep searching.
    }
out:
    s->next_input_byte = p;
    s->bytes_in_buffer = left;
    return 0;
}

} // namespace

int qel_jpegdec_read_restart_marker(MJpegDecodeContext *s) {
    if (s->unread_marker == 0 && !next_marker(s)) return 0;
    const int n = s->next_restart_num & 7;
    if (s->unread_marker == QEL_M_RST0 + n) {
        s->unread_marker = 0;
    } else {
        // Resynchronise on the marker found.
        for (;;) {
            const int m = s->unread_marker;
            if (m < QEL_M_SOF0) {
                // Not a marker code: look further.
                s->unread_marker = 0;
                if (!next_marker(s)) return 0;
            } else if (m < QEL_M_RST0 || m > QEL_M_RST7 || m == QEL_M_RST0 + ((n + 1) & 7) || m == QEL_M_RST0 + ((n + 2) & 7)) {
                // A non-restart marker or one of the next two: leave it pending;
                // this interval then reads as zero bits.
                break;
            } else if (m == QEL_M_RST0 + ((n + 7) & 7) || m == QEL_M_RST0 + ((n + 6) & 7)) {
                // An earlier restart marker: the data is ahead of it.
                s->unread_marker = 0;
                if (!next_marker(s)) return 0;
            } else {
                s->unread_marker = 0; // the expected marker or one far away
                break;
            }
        }
    }
    s->next_restart_num = (n + 1) & 7;
    return 1;
}
