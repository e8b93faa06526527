// Allocation layer: every buffer of the library is 32-byte aligned and comes
// from here. The advance from the heap block to the aligned pointer (1..32)
// is stored in the byte just before the pointer.
#include <cstdlib>
#include <cstring>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#include <unistd.h>
#define QEL_MAP_PAGES 1
#else
#define QEL_MAP_PAGES 0
#endif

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

namespace {

// Record in front of a qel_malloc_pages buffer: where its memory came from.
struct PagesHeader {
    void *base;    // the mapping, or the heap block
    size_t length; // of the mapping; 0 for a heap block
};
constexpr size_t kPagesHeader = 64; // keeps the buffer 32-byte aligned

void *heap_pages(uint64_t size) {
    uint8_t *raw = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size) + kPagesHeader + 32, 1));
    if (!raw) return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kPagesHeader + 31) & ~uintptr_t(31);
    uint8_t *p = reinterpret_cast<uint8_t *>(at);
    *reinterpret_cast<PagesHeader *>(p - kPagesHeader) = {raw, 0};
    return p;
}

#if QEL_MAP_PAGES
constexpr size_t kHugePage = size_t(2) << 20;

// A private anonymous mapping (zero-filled by the system) whose buffer starts
// on a 2 MB boundary, preceded by one small page for the record. The slack
// around it is returned at once, so that the mapping ends with the buffer
// and no 2 MB page reaches past it: the memory touched is what the buffer
// uses. null when the system refuses.
void *mapped_pages(uint64_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (static_cast<size_t>(size) + page - 1) & ~(page - 1);
    const size_t span = body + page + kHugePage;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(m);
    const uintptr_t buf = (lo + page + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t start = buf - page, end = buf + body;
    if (start > lo) munmap(m, start - lo);
    if (lo + span > end) munmap(reinterpret_cast<void *>(end), lo + span - end);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(buf), body, MADV_HUGEPAGE); // a hint: small pages still work
#endif
    uint8_t *p = reinterpret_cast<uint8_t *>(buf);
    *reinterpret_cast<PagesHeader *>(p - kPagesHeader) = {reinterpret_cast<void *>(start), end - start};
    return p;
}
#endif

} // namespace

void *qel_malloc_pages(uint64_t size) {
    if (size == 0 || size > kMaxAlloc || injected_failure()) return nullptr;
#if QEL_MAP_PAGES
    if (size >= kHugePage) {
        if (void *p = mapped_pages(size)) return p;
    }
#endif
    return heap_pages(size);
}

void qel_free_pages(void *ptr) {
    if (!ptr) return;
    const PagesHeader h = *reinterpret_cast<const PagesHeader *>(static_cast<uint8_t *>(ptr) - kPagesHeader);
#if QEL_MAP_PAGES
    if (h.length) {
        munmap(h.base, h.length);
        return;
    }
#endif
    std::free(h.base);
}

void qel_freep_pages(void *pptr) {
    if (!pptr) return;
    void **slot = static_cast<void **>(pptr);
    qel_free_pages(*slot);
    *slot = nullptr;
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
