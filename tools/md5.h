// MD5 message digest (RFC 1321), for the per-plane checksums of `decode --md5`.
#ifndef QEL_TOOL_MD5_H
#define QEL_TOOL_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    void update(const uint8_t *data, size_t size);
    // The digest as 32 lower-case hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void process_block(const uint8_t *block);

    uint32_t state_[4];
    uint32_t sines_[64]; // T[i] = floor(2^32 * |sin(i + 1)|)
    uint8_t pending_[64];
    size_t pending_size_ = 0;
    uint64_t total_bytes_ = 0;
};

std::string md5_hex(const uint8_t *data, size_t size);

#endif
