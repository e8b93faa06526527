// Allocation layer and stream primitives.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "jpegdec.h"
#include "qel_core.h"
#include "alloc.h"
#include "bitstream.h"

namespace {

// Checks the memory layer first and then the low-level readers and writers that work on raw bytes.
// Allocated areas start on a 32-byte boundary and keep the distance back to the underlying block
// in the byte just before them, which release and resize rely on. The stream tests run marker
// search, bit reading and bit writing on small local arrays. Only JPEG-LS unstuffing needs an open
// handle, because it stages its output in the handle's buffer.
TEST(Alloc, AlignsAndStoresAdvance) {
    for (uint64_t size : {1ull, 7ull, 64ull, 1000ull}) {
        uint8_t *p = static_cast<uint8_t *>(qel_malloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // The advance is at least 1, since this byte itself must fit in front of the area, and at
        // most one full alignment step of 32.
        EXPECT_GE(p[-1], 1);
        EXPECT_LE(p[-1], 32);
        qel_free(p);
    }
    EXPECT_EQ(qel_malloc(0), nullptr);
    // This size plus the 32 bytes of alignment room is 0x80000000, one more than a signed 32-bit
    // value can hold.
    EXPECT_EQ(qel_malloc(0x7FFFFFE0), nullptr);
    EXPECT_EQ(qel_realloc(nullptr, 0x7FFFFFE0), nullptr);
    EXPECT_EQ(qel_realloc(nullptr, 0), nullptr);
}

TEST(Alloc, ReleasingVariantClearsAndToleratesNull) {
    void *p = qel_mallocz(10);
    qel_freep(&p);
    EXPECT_EQ(p, nullptr);
    qel_freep(&p); // second release does nothing
    qel_freep(nullptr);
    qel_free(nullptr);
}

// Resizing moves the underlying block as a whole, so the content stays readable only if the old
// advance is kept. Alignment is not checked here, as a moved block may start at a different
// offset.
TEST(Alloc, ResizeKeepsContentAndAdvance) {
    uint8_t *p = static_cast<uint8_t *>(qel_malloc(16));
    ASSERT_NE(p, nullptr);
    uint8_t advance = p[-1];
    std::memset(p, 0x5A, 16);
    p = static_cast<uint8_t *>(qel_realloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-1], advance);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0x5A);
    qel_free(p);
}

TEST(Alloc, GrowingWorkAreaFollowsTheSeventeenSixteenthsRule) {
    int32_t size = 0;
    uint8_t *a = static_cast<uint8_t *>(qel_fast_realloc(nullptr, &size, 512));
    ASSERT_NE(a, nullptr);
    // 512 * 17 / 16 is 544, and 32 more gives 576.
    EXPECT_EQ(size, 512 * 17 / 16 + 32);
    // Start from exactly 512 bytes as a handle's areas do.
    qel_free(a);
    a = static_cast<uint8_t *>(qel_mallocz(512));
    size = 512;
    std::memset(a, 0xEE, 512);
    a = static_cast<uint8_t *>(qel_fast_realloc(a, &size, 300));
    EXPECT_EQ(size, 512);
    // A request that fits keeps the area and its size but clears just the requested bytes, which
    // is why byte 300 still holds 0xEE.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(a[i], 0) << i;
    EXPECT_EQ(a[300], 0xEE);
    a = static_cast<uint8_t *>(qel_fast_realloc(a, &size, 1000));
    ASSERT_NE(a, nullptr);
    // 1000 * 17 / 16 is 1062 in integer arithmetic, plus 32 is 1094. When the area grows, all of
    // it is cleared, not merely the 1000 bytes asked for.
    EXPECT_EQ(size, 1094);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    for (int i = 0; i < 1094; ++i) ASSERT_EQ(a[i], 0) << i;
    // A size beyond what the layer hands out fails and releases the area.
    a = static_cast<uint8_t *>(qel_fast_realloc(a, &size, int64_t(1) << 31));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Alloc, InjectedFailureReleasesOldArea) {
    int32_t size = 64;
    void *a = qel_mallocz(64);
    // An argument of 1 makes the next allocation fail and 0 disarms the hook. It must be disarmed
    // before the test ends, or a later allocation on this thread could be hit.
    qel_jpegdec_fail_allocation_after(1);
    a = qel_fast_realloc(a, &size, 4096);
    qel_jpegdec_fail_allocation_after(0);
    EXPECT_EQ(a, nullptr); // the old area was released, nothing leaks
    EXPECT_EQ(size, 0);
}

// The failure hook counts down on the thread that armed it only.
TEST(Alloc, InjectedFailureIsPerThread) {
    qel_jpegdec_fail_allocation_after(1);
    void *other = nullptr;
    // Joined before this thread allocates, so the other allocation has surely happened while the
    // hook was still armed here.
    std::thread([&] { other = qel_malloc(16); }).join();
    void *here = qel_malloc(16);
    qel_jpegdec_fail_allocation_after(0);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(here, nullptr);
    qel_free(other);
    qel_free(here);
}

struct MarkerCase {
    std::vector<uint8_t> bytes;
    std::vector<int> markers; // successive results, ending with -1
};

// Extra 0xFF bytes before a code are fill, FF 00 is a stuffed data byte, and BF lies below the
// range of accepted codes. The cursor moves with each call, so repeated calls walk the data; after
// -1 it stands at the end.
TEST(Stream, MarkerSearch) {
    const MarkerCase cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xD8}, {0xD8, -1}},
        {{0x12, 0xFF, 0x00, 0xFF, 0xD0, 0x34, 0xFF, 0xD9}, {0xD0, 0xD9, -1}},
        {{0x12, 0xFF}, {-1}},
        {{0xFF, 0xBF, 0xFF, 0xFF}, {-1}},
        {{}, {-1}},
    };
    for (const auto &c : cases) {
        const uint8_t *p = c.bytes.data();
        const uint8_t *end = p + c.bytes.size();
        for (int expected : c.markers) {
            EXPECT_EQ(qel_jpegdec_find_marker(&p, end), expected);
            if (expected == 0xD8) {
                EXPECT_EQ(p, end);
            }
        }
        EXPECT_EQ(p, end);
    }
}

TEST(Stream, BitReaderReadsZerosPastItsEnd) {
    const uint8_t data[] = {0xAB, 0x12, 0x34, 0x56};
    GetBitContext gb;
    // The limit is the bit count, not the array: the 0x12 that follows in memory must not show up
    // in the result. The index still advances past the limit, reaching 32.
    qel_init_get_bits(&gb, data, 8);
    EXPECT_EQ(qel_get_bits(&gb, 16), 0xAB00u);
    EXPECT_EQ(qel_get_bits(&gb, 16), 0u);
    EXPECT_EQ(gb.index, 32);

    qel_init_get_bits(&gb, data + 1, 24);
    EXPECT_EQ(qel_get_bits(&gb, 24), 0x123456u);
    qel_init_get_bits(&gb, data + 1, 24);
    EXPECT_EQ(qel_get_bits(&gb, 20), 0x12345u);

    // A negative size behaves as an empty stream.
    qel_init_get_bits(&gb, data, -8);
    EXPECT_EQ(qel_get_bits(&gb, 8), 0u);
}

TEST(Stream, BitReaderWideReads) {
    const uint8_t data[] = {0x45, 0x78, 0x69, 0x66, 0x80, 0x01, 0xFF, 0x7E, 0x00};
    GetBitContext gb;
    qel_init_get_bits(&gb, data, sizeof(data) * 8);
    uint64_t all = 0; // the first eight bytes
    for (int i = 0; i < 8; ++i) all = (all << 8) | data[i];
    // Reference reader: takes n bits starting at bit `from` out of the 64-bit word, counted from
    // the top. For bits(33, 25) the word is shifted right by 64 - 33 - 25 = 6.
    auto bits = [&](int from, int n) { return uint32_t((all >> (64 - from - n)) & ((uint64_t(1) << n) - 1)); };
    EXPECT_EQ(qel_get_bits(&gb, 32), 0x45786966u);
    EXPECT_EQ(qel_get_bits(&gb, 1), 1u);
    EXPECT_EQ(qel_get_bits(&gb, 25), bits(33, 25));
    // Unaligned reads of more than 25 bits span five bytes.
    for (int from = 1; from < 8; ++from) {
        qel_init_get_bits(&gb, data, sizeof(data) * 8);
        qel_skip_bits(&gb, from);
        EXPECT_EQ(qel_get_bits(&gb, 30), bits(from, 30)) << from;
    }
}

// Here too the index counts the bits asked for, so it ends at 24 although the data has 16.
TEST(Stream, PaddedReads) {
    const uint8_t data[] = {0x12, 0x34};
    GetBitContext gb;
    qel_init_get_bits(&gb, data, 16);
    EXPECT_EQ(qel_jpegdec_get_bits_padded(&gb, 16), 0x1234u);
    EXPECT_EQ(qel_jpegdec_get_bits_padded(&gb, 8), 0u);
    EXPECT_EQ(gb.index, 24);
}

struct LsCase {
    std::vector<uint8_t> in;
    std::vector<uint8_t> staged;
};

// After an FF data byte the next byte carries only seven bits. In the first case 7F gives seven
// ones, which join the top 0 of 01 to form FE; the remaining 0000001 is padded with a zero to 02.
// FF D9 is a marker and ends the data.
TEST(Stream, JpegLsUnstuffing) {
    JPEG_DEC_OPEN_PARAM prm{64, 64};
    MJpegDecodeContext *s = JPEG_Dec_Open(&prm);
    ASSERT_NE(s, nullptr);
    const LsCase cases[] = {
        {{0x80, 0xFF, 0x7F, 0x01, 0xFF, 0xD9}, {0x80, 0xFF, 0xFE, 0x02}},
        {{0x12, 0x34, 0xFF}, {0x12}},
        {{0x12, 0x34}, {0x12, 0x34}},
        {{0xFF, 0xD9}, {}},
        {{0xFF, 0xFF, 0xFF}, {0xFF}},
    };
    for (const auto &c : cases) {
        // A nonzero fill, so the zeros checked behind the output must come from the call itself.
        std::memset(s->buffer, 0xCC, 128);
        const uint8_t *out = nullptr;
        int32_t size = -1;
        qel_jpegdec_unescape_ls(s, c.in.data(), c.in.data() + c.in.size(), &out, &size);
        ASSERT_EQ(size_t(size), c.staged.size());
        EXPECT_EQ(out, s->buffer);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.staged);
        // The 64 bytes behind the data must be zero, even when the output is empty.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[size + i], 0) << i;
    }
    JPEG_Dec_Close(s);
}

// 12 and 20 bits fill one 32-bit word, ABC followed by DEF01. The last 4 bits wait for the flush,
// which pads them to 0x50 and advances the pointer by one byte, not by a whole word.
TEST(Stream, BitWriterStoresWholeWordsAndFlushes) {
    uint8_t buf[8] = {0};
    PutBitContext pb;
    qel_init_put_bits(&pb, buf, 8);
    put_bits(&pb, 12, 0xABC);
    put_bits(&pb, 20, 0xDEF01);
    put_bits(&pb, 4, 0x5);
    qel_flush_put_bits(&pb);
    const uint8_t expected[] = {0xAB, 0xCD, 0xEF, 0x01, 0x50};
    EXPECT_EQ(0, std::memcmp(buf, expected, sizeof(expected)));
    EXPECT_EQ(pb.buf_ptr - buf, 5);
}

} // namespace
