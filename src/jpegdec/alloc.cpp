// Allocation layer: every buffer of the library is 32-byte aligned and comes
// from here. The advance from the heap block to the aligned pointer (1..32)
// is stored in the byte just before the pointer.
#include <cstdlib>
#include <cstring>

#include "jpegdec.h"
#include "qel_core.h"
#include "alloc.h"

namespace {

constexpr uint64_t kMaxAlloc = 0x7FFFFFDF; // largest size the layer hands out

// Test hook: the n-th heap request from now fails. Thread-local so that
// tests running decodes on several threads never see each other's hook.
thread_local int g_fail_countdown = 0;

bool injected_failure() {
    if (g_fail_countdown <= 0) return false;
    return --g_fail_countdown == 0;
}

void *heap_alloc(size_t n) { return injected_failure() ? nullptr : std::malloc(n); }
void *heap_zeroed(size_t n) { return injected_failure() ? nullptr : std::calloc(n, 1); }
void *heap_realloc(void *p, size_t n) { return injected_failure() ? nullptr : std::realloc(p, n); }

} // namespace

void qel_jpegdec_fail_allocation_after(int n) { g_fail_countdown = n < 0 ? 0 : n; }
bool qel_jpegdec_allocation_failure_pending() { return g_fail_countdown > 0; }

namespace {

// Aligns a heap block of size + 32 bytes and stores the advance.
void *aligned_from(uint8_t *raw) {
    if (!raw) return nullptr;
    unsigned advance = 32 - static_cast<unsigned>(reinterpret_cast<uintptr_t>(raw) % 32);
    uint8_t *p = raw + advance;
    p[-1] = static_cast<uint8_t>(advance);
    return p;
}

} // namespace

void *qel_malloc(uint64_t size) {
    if (size == 0 || size > kMaxAlloc) return nullptr;
    return aligned_from(static_cast<uint8_t *>(heap_alloc(static_cast<size_t>(size) + 32)));
}

// Zeroed by the heap: large blocks then arrive as fresh zero pages instead
// of being written twice.
void *qel_mallocz(uint64_t size) {
    if (size == 0 || size > kMaxAlloc) return nullptr;
    return aligned_from(static_cast<uint8_t *>(heap_zeroed(static_cast<size_t>(size) + 32)));
}

void qel_free(void *ptr) {
    if (!ptr) return;
    uint8_t *p = static_cast<uint8_t *>(ptr);
    std::free(p - p[-1]);
}

void qel_freep(void *pptr) {
    if (!pptr) return;
    void **slot = static_cast<void **>(pptr);
    qel_free(*slot);
    *slot = nullptr;
}

void *qel_realloc(void *ptr, uint64_t size) {
    if (size == 0 || size >= kMaxAlloc + 1) return nullptr;
    if (!ptr) return qel_malloc(size);
    uint8_t *p = static_cast<uint8_t *>(ptr);
    unsigned advance = p[-1];
    uint8_t *raw = static_cast<uint8_t *>(heap_realloc(p - advance, static_cast<size_t>(size) + advance));
    if (!raw) return nullptr;
    return raw + advance;
}

void *qel_fast_realloc(void *ptr, int32_t *size, int64_t needed) {
    if (needed <= *size) {
        if (needed > 0) std::memset(ptr, 0, static_cast<size_t>(needed));
        return ptr;
    }
    int64_t grown = needed * 17 / 16 + 32;
    if (grown > static_cast<int64_t>(kMaxAlloc)) grown = needed;
    // The whole area is zeroed after growth, so nothing needs to be carried
    // over: a fresh block keeps the 32-byte alignment a resize could lose.
    qel_free(ptr);
    void *fresh = qel_mallocz(static_cast<uint64_t>(grown));
    *size = fresh ? static_cast<int32_t>(grown) : 0;
    return fresh;
}
