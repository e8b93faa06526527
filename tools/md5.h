/* MD5 message digest (RFC 1321), for the per-plane checksums of the tool's
 * `decode --md5` and of the Windows test host. Plain C, so both can use it. */
#ifndef QEL_MD5_H
#define QEL_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Md5 {
    uint32_t state[4];
    uint64_t bytes;          /* message length so far */
    unsigned char block[64]; /* bytes of the current, incomplete block */
} Md5;

void md5_init(Md5 *m);
void md5_update(Md5 *m, const void *data, size_t size);
/* Pads the message, writes the 16-byte digest and leaves m spent. */
void md5_final(Md5 *m, unsigned char digest[16]);
/* Digest as 32 lower-case hexadecimal digits and a terminating zero. */
void md5_hex(const unsigned char digest[16], char hex[33]);

#ifdef __cplusplus
}
#endif

#endif
