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
// Zeroed whole-picture buffers (the progressive coefficient planes), freed
// only with qel_free_pages. Large ones are mapped straight from the system in
// 2 MB pages where it offers them: a fresh mapping of small pages costs one
// fault per 4 KB, which for a 14.7-megapixel 4:4:4 picture's 88 MB of
// coefficients takes longer than decoding it. Otherwise as qel_mallocz.
void *qel_malloc_pages(uint64_t size);
void qel_free_pages(void *ptr);
void qel_freep_pages(void *pptr); // address of a pointer variable

// Growing work area: returns the (zeroed) area of at least `needed` bytes, or
// null with *size 0 (the old area is then released).
void *qel_fast_realloc(void *ptr, int32_t *size, int64_t needed);

#endif
