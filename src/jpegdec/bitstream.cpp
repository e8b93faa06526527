// Byte- and bit-level primitives: marker search, the never-failing bit
// reader, JPEG-LS unstuffing and the bit writer it uses.
#include <cstring>

#include "jpegdec.h"
#include "report.h"
#include "bitstream.h"

int qel_jpegdec_find_marker(const uint8_t **pbuf, const uint8_t *buf_end) {
    const uint8_t *p = *pbuf;
    while (p + 1 < buf_end) {
        if (p[0] == 0xFF && p[1] >= 0xC0 && p[1] <= 0xFE) {
            *pbuf = p + 2;
            return p[1];
        }
        ++p;
    }
    *pbuf = buf_end;
    return QEL_M_NONE;
}

void qel_init_get_bits(GetBitContext *gb, const uint8_t *data, int64_t bit_size) {
    if (bit_size < 0 || bit_size > INT32_MAX - 7 || !data) {
        std::memset(gb, 0, sizeof(*gb));
        return;
    }
    gb->buffer = data;
    gb->index = 0;
    gb->size_in_bits = static_cast<int32_t>(bit_size);
    gb->buffer_end = data + (bit_size + 7) / 8;
}

// Four bytes from byte offset `pos`, bytes at or past the end reading as 0.
static inline uint32_t load_be32_padded(const GetBitContext *gb, int64_t pos) {
    int64_t avail = gb->buffer_end - gb->buffer - pos;
    const uint8_t *p = gb->buffer + pos;
    if (avail >= 4) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    uint32_t w = 0;
    for (int k = 0; k < avail; ++k) w |= uint32_t(p[k]) << (24 - 8 * k);
    return w;
}

// A bit position moved by n, held at the ends of the index's range.
static inline int32_t saturated_index(int64_t i) {
    return static_cast<int32_t>(i > INT32_MAX ? INT32_MAX : i < INT32_MIN ? INT32_MIN : i);
}

uint32_t qel_get_bits(GetBitContext *gb, int n) {
    int64_t i = gb->index;
    int64_t pos = i >> 3;
    gb->index = saturated_index(i + n);
    // Positions before the data read as zeros, like those past its end.
    if (!gb->buffer || pos < 0 || pos > gb->buffer_end - gb->buffer) return 0;
    uint32_t w = load_be32_padded(gb, pos);
    int shift = static_cast<int>(i & 7);
    // A byte-aligned read of up to 32 bits, or an unaligned one of up to 25.
    if (shift + n > 32) {
        uint32_t hi = (w << shift) >> (32 - n);
        uint32_t next = load_be32_padded(gb, pos + 4) >> (64 - shift - n);
        return hi | next;
    }
    return (w << shift) >> (32 - n);
}

uint32_t qel_get_bits1(GetBitContext *gb) { return qel_get_bits(gb, 1); }

void qel_skip_bits(GetBitContext *gb, int64_t n) {
    const int64_t lim = int64_t(1) << 40; // far beyond either end, and no overflow below
    gb->index = saturated_index(int64_t(gb->index) + (n > lim ? lim : n < -lim ? -lim : n));
}

int64_t qel_bits_left(const GetBitContext *gb) { return int64_t(gb->size_in_bits) - gb->index; }

uint32_t qel_jpegdec_get_bits_padded(GetBitContext *gb, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; k += 8) v = (v << 8) | qel_get_bits(gb, 8);
    return v;
}

void qel_init_put_bits(PutBitContext *pb, uint8_t *buf, int32_t size) {
    pb->bit_buf = 0;
    pb->bit_left = 32;
    pb->buf = buf;
    pb->buf_ptr = buf;
    pb->buf_end = buf + (size > 0 ? size : 0);
}

void put_bits(PutBitContext *pb, int n, uint32_t value) {
    uint32_t bit_buf = pb->bit_buf;
    int bit_left = pb->bit_left;
    if (n < bit_left) {
        bit_buf = (bit_buf << n) | value;
        bit_left -= n;
    } else {
        bit_buf <<= bit_left;
        bit_buf |= value >> (n - bit_left);
        if (pb->buf_end - pb->buf_ptr >= 4) {
            pb->buf_ptr[0] = uint8_t(bit_buf >> 24);
            pb->buf_ptr[1] = uint8_t(bit_buf >> 16);
            pb->buf_ptr[2] = uint8_t(bit_buf >> 8);
            pb->buf_ptr[3] = uint8_t(bit_buf);
            pb->buf_ptr += 4;
        } else {
            QEL_ERROR_AT("put_bits", "Internal error, put_bits buffer too small\n");
        }
        bit_left += 32 - n;
        bit_buf = value;
    }
    pb->bit_buf = bit_buf;
    pb->bit_left = bit_left;
}

void qel_flush_put_bits(PutBitContext *pb) {
    if (pb->bit_left < 32) pb->bit_buf <<= pb->bit_left;
    while (pb->bit_left < 32) {
        if (pb->buf_ptr < pb->buf_end) *pb->buf_ptr++ = uint8_t(pb->bit_buf >> 24);
        pb->bit_buf <<= 8;
        pb->bit_left += 8;
    }
}

// Length of the JPEG-LS scan data before the next marker: a run of 0xFF
// bytes followed by a byte of 0x80 or more (or by the end of the input).
int64_t qel_jpegdec_ls_extent(const uint8_t *buf, const uint8_t *buf_end) {
    int64_t count = 0;
    const uint8_t *p = buf;
    while (p < buf_end) {
        uint8_t b = *p++;
        ++count;
        if (b != 0xFF) continue;
        while (p < buf_end && *p == 0xFF) {
            ++p;
            ++count;
        }
        if (p >= buf_end) return count >= 2 ? count - 2 : 0;
        uint8_t c = *p++;
        ++count;
        if (c >= 0x80) return count >= 2 ? count - 2 : 0;
    }
    return count;
}

void qel_jpegdec_unescape_ls(MJpegDecodeContext *s, const uint8_t *buf, const uint8_t *buf_end,
                             const uint8_t **data_out, int32_t *size_out) {
    int64_t n = qel_jpegdec_ls_extent(buf, buf_end);
    PutBitContext pb;
    qel_init_put_bits(&pb, s->buffer, static_cast<int32_t>(n));
    int64_t bit_count = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint8_t x = buf[i];
        put_bits(&pb, 8, x);
        bit_count += 8;
        if (x == 0xFF && i + 1 < n) {
            ++i;
            put_bits(&pb, 7, buf[i] & 0x7F);
            bit_count += 7;
        }
    }
    qel_flush_put_bits(&pb);
    int32_t staged = static_cast<int32_t>((bit_count + 7) / 8);
    std::memset(s->buffer + staged, 0, QEL_LS_STAGING_PADDING);
    *data_out = s->buffer;
    *size_out = staged;
}
