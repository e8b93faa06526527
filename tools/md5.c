/* MD5 as RFC 1321 describes it: 512-bit blocks, four rounds of sixteen
 * steps, little-endian words, length in bits appended after the padding. */
#include "md5.h"

#include <string.h>

/* Per-step shift amounts, four per round. */
static const unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

/* T[i] = floor(2^32 * |sin(i + 1)|). */
static const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

/* n must stay within 1 to 31, since a shift by 32 is undefined; the kShift entries run from 4 to
   23. */
static uint32_t rotate_left(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

/* Building the word from bytes makes the result independent of host byte order and of p's
   alignment. The casts come before the shifts so that a top byte of 0x80 or more does not overflow
   a signed int. */
static uint32_t load_le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void store_le32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void transform_block(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16], a = state[0], b = state[1], c = state[2], d = state[3];
    unsigned i;
    for (i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    for (i = 0; i < 64; ++i) {
        unsigned round = i / 16, k;
        uint32_t f, t;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;             /* F, words in order */
        /* For example, step 16 reads word 81 % 16 = 1 and step 17 reads word 86 % 16 = 6. */
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break; /* G */
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;        /* H */
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;        /* I */
        }
        /* The order matters: c takes the old b before b changes, and the new b is computed from
           the old a before a receives the saved d. */
        t = d;
        d = c;
        c = b;
        b = b + rotate_left(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        a = t;
    }
    /* Adding to the previous state, not replacing it, chains each block to those before it. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(Md5 *m) {
    m->state[0] = 0x67452301;
    m->state[1] = 0xefcdab89;
    m->state[2] = 0x98badcfe;
    m->state[3] = 0x10325476;
    m->bytes = 0;
}

/* Input may arrive in pieces of any size; between calls, block holds the bytes % 64 bytes not yet
   hashed. With 60 buffered and 10 new bytes, 4 complete the block, which is transformed, and the
   other 6 start the next one. */
void md5_update(Md5 *m, const void *data, size_t size) {
    const unsigned char *p = (const unsigned char *)data;
    size_t used = (size_t)(m->bytes % 64);
    m->bytes += size;
    if (used) {
        size_t take = 64 - used < size ? 64 - used : size;
        memcpy(m->block + used, p, take);
        p += take;
        size -= take;
        /* The block is still partial and all input is consumed, so transforming now would hash
           stale bytes. */
        if (used + take < 64) return;
        transform_block(m->state, m->block);
    }
    for (; size >= 64; p += 64, size -= 64) transform_block(m->state, p);
    memcpy(m->block, p, size);
}

void md5_final(Md5 *m, unsigned char digest[16]) {
    static const unsigned char kPad[64] = {0x80};
    unsigned char length[8];
    /* Taken before padding, because md5_update also counts the padding bytes. */
    uint64_t bits = m->bytes * 8;
    /* Padding ends at byte 56 of a block, leaving 8 for the length. With 60 bytes used, 120 - 60 =
       60 bytes of padding spill into a second block; at least one byte is added even when used is
       55. */
    size_t used = (size_t)(m->bytes % 64);
    unsigned i;
    for (i = 0; i < 8; ++i) length[i] = (unsigned char)(bits >> (8 * i));
    /* 0x80, then zeros up to 56 bytes into a block, then the bit length. */
    md5_update(m, kPad, used < 56 ? 56 - used : 120 - used);
    /* These 8 bytes complete the block, so md5_update transforms it and the state is final. The
       context now includes the padding, so call md5_init before hashing another message. */
    md5_update(m, length, 8);
    for (i = 0; i < 4; ++i) store_le32(digest + 4 * i, m->state[i]);
}

/* Writes the high nibble first, so 0x3f becomes "3f"; hex needs room for 32 digits and the
   terminator. */
void md5_hex(const unsigned char digest[16], char hex[33]) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned i;
    for (i = 0; i < 16; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[32] = 0;
}
