// The allocation layer's whole-picture buffers: zero-filled, aligned, usable
// to their last byte, refused when a test makes the request fail, and, where
// the system maps 2 MB pages, obtained with few page faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "alloc.h"
#include "qel_core.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace {

bool all_zero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

TEST(PageBuffers, ZeroFilledAlignedAndWritableAtEverySize) {
    const uint64_t mb = uint64_t(1) << 20;
    for (uint64_t size : {uint64_t(1), uint64_t(4095), 2 * mb - 1, 2 * mb, 2 * mb + 1, 5 * mb + 12345}) {
        SCOPED_TRACE(size);
        // Twice: a buffer obtained after one was written and freed is zero again.
        for (int round = 0; round < 2; ++round) {
            auto *p = static_cast<uint8_t *>(qel_malloc_pages(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
            EXPECT_TRUE(all_zero(p, size_t(size)));
            std::memset(p, 0xA5, size_t(size));
            EXPECT_EQ(p[size - 1], 0xA5);
            qel_free_pages(p);
        }
    }
}

TEST(PageBuffers, RefusedSizesAndInjectedFailuresGiveNull) {
    EXPECT_EQ(qel_malloc_pages(0), nullptr);
    EXPECT_EQ(qel_malloc_pages(uint64_t(1) << 31), nullptr);
    for (uint64_t size : {uint64_t(64), uint64_t(8) << 20}) {
        qel_jpegdec_fail_allocation_after(1);
        EXPECT_EQ(qel_malloc_pages(size), nullptr);
        void *p = qel_malloc_pages(size); // only the one request failed
        EXPECT_NE(p, nullptr);
        qel_freep_pages(&p);
        EXPECT_EQ(p, nullptr);
    }
    qel_freep_pages(nullptr);
    qel_free_pages(nullptr);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
bool huge_pages_offered() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(f, line);
    return line.find("[never]") == std::string::npos && !line.empty();
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A coefficient buffer of a 4:4:4 picture of about 2 megapixels per plane
// is written whole, as the scans of a progressive picture write it; in 4 KB
// pages that costs 6,144 faults.
TEST(PageBuffers, LargeBufferWrittenWholeTakesFewPageFaults) {
    if (!huge_pages_offered()) GTEST_SKIP() << "the system maps no 2 MB pages";
    const size_t size = size_t(24) << 20;
    auto *p = static_cast<uint8_t *>(qel_malloc_pages(size));
    ASSERT_NE(p, nullptr);
    const long before = minor_faults();
    for (size_t i = 0; i < size; i += 128) p[i] = 1;
    const long faults = minor_faults() - before;
    qel_free_pages(p);
    EXPECT_LT(faults, long(size / 4096 / 8));
}
#endif

} // namespace
