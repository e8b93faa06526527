// Allocation layer: every allocation of the library goes through it, so
// that sizes are checked in 64 bits and tests can make one fail.
#ifndef QEL_ALLOC_H
#define QEL_ALLOC_H

#include <cstdint>

void *qel_malloc(uint64_t size);
void *qel_mallocz(uint64_t size);
void qel_free(void *ptr);
void qel_freep(void *pptr); // address of a pointer variable
void *qel_realloc(void *ptr, uint64_t size);
// Growing work area: returns the (zeroed) area of at least `needed` bytes, or
// null with *size 0 (the old area is then released).
void *qel_fast_realloc(void *ptr, int32_t *size, int64_t needed);

#endif
