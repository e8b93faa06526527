/*
 * Computes an MD5 digest over data fed in pieces of any size and gives it as lower-case hex.
 * update() cuts the input into 64-byte blocks for process_block(), which mixes each into state_,
 * and keeps a leftover tail in pending_. hex_digest() pads by calling update() itself, so it comes
 * last and once per object; md5_hex() runs the whole sequence for one buffer.
 */
#include "md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// n must lie in 1 to 31, since a shift by 32 is undefined; kShifts holds 4 to 23.
uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t load_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Left rotations of the four rounds, four per round.
const int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}
{
    for (int i = 0; i < 64; ++i)
        sines_[i] = static_cast<uint32_t>(std::floor(4294967296.0 * std::fabs(std::sin(i + 1.0))));
}

void Md5::process_block(const uint8_t *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round reads all 16 words in its own order: here i = 16 gives 81 & 15 = 1, i =
            // 17 gives 86 & 15 = 6.
            k = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
            break;
        }
        const uint32_t rotated = rotate_left(a + f + x[k] + sines_[i], kShifts[round][i & 3]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const uint8_t *data, size_t size)
{
    total_bytes_ += size;
    while (size > 0) {
        // Blocks are hashed straight from the caller's memory only while pending_ is empty;
        // otherwise they would overtake the bytes waiting there.
        if (pending_size_ == 0 && size >= 64) {
            process_block(data);
            data += 64;
            size -= 64;
            continue;
        }
        const size_t take = std::min(size, 64 - pending_size_);
        std::memcpy(pending_ + pending_size_, data, take);
        pending_size_ += take;
        data += take;
        size -= take;
        if (pending_size_ == 64) {
            process_block(pending_);
            pending_size_ = 0;
        }
    }
}

std::string Md5::hex_digest()
{
    // Padding: one 1 bit, zeros up to 56 bytes mod 64, then the length in bits.
    const uint64_t bits = total_bytes_ * 8;
    const uint8_t one = 0x80, zero = 0;
    // bits was taken first because these calls raise total_bytes_ too. A 3-byte message gets 0x80
    // and 52 zeros to reach 56; with 60 bytes pending, the zeros finish that block and run on to
    // 56 in the next.
    update(&one, 1);
    while (pending_size_ != 56)
        update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length, 8);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_)
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
            hex += kHex[byte >> 4];
            hex += kHex[byte & 15];
        }
    return hex;
}

std::string md5_hex(const uint8_t *data, size_t size)
{
    Md5 m;
    m.update(data, size);
    return m.hex_digest();
}
