// Frame headers declaring a picture far larger than their data: a stream of
// each coding process rewritten to declare 8192 x 8192 and cut a few bytes
// into its first scan must end quickly, and the memory it costs must be
// what the host's planes take (the library writes them), not what buffers
// for the declared picture would take were they cleared: the progressive
// coefficient buffers of such a picture are twice its planes and come from
// the system zero-filled, so their untouched pages cost nothing.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

constexpr int kSide = 8192;
constexpr size_t kDataBytes = 16;
constexpr double kSecondsAllowed = 60; // generous: sanitizer builds on a loaded machine

// The stream declaring kSide x kSide, its data cut after kDataBytes bytes of
// the first scan (no marker follows: the data simply ends).
std::vector<uint8_t> declaring_huge_picture(const std::vector<uint8_t> &jpeg) {
    qeltest::SplitStream parts = qeltest::split_stream(jpeg);
    for (qeltest::Segment &seg : parts.segments) {
        const uint8_t c = seg.code;
        if (c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xC3 || c == 0xC9 || c == 0xCA || c == 0xF7) {
            seg.payload[1] = seg.payload[3] = uint8_t(kSide >> 8);
            seg.payload[2] = seg.payload[4] = uint8_t(kSide & 0xFF);
        }
    }
    const size_t header = 2 + ((size_t(parts.tail[2]) << 8) | parts.tail[3]);
    parts.tail.resize(std::min(parts.tail.size(), header + kDataBytes));
    return qeltest::join_stream(parts);
}

// Resident and peak resident memory of this process, in KiB.
long status_kib(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Sets the peak resident memory back to the current one; false where the
// system does not allow it.
bool reset_peak_resident() {
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

TEST(HostileHeaders, HugeDeclaredPictureCostsItsPlanesOnly) {
    if (status_kib("VmHWM") < 0 || !reset_peak_resident()) GTEST_SKIP() << "no peak resident memory to measure";
    for (const qeltest::NamedStream &st : qeltest::streams_of_every_process()) {
        const std::vector<uint8_t> jpeg = declaring_huge_picture(st.bytes);
        JPEG_DEC_OPEN_PARAM prm{kSide, kSide};
        JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
        ASSERT_NE(h, nullptr);
        const qeltest::FrameFacts f = qeltest::frame_facts(h, jpeg);
        ASSERT_EQ(f.status, 0) << st.name;
        ASSERT_EQ(f.width, kSide);
        // Planes sized for the declared picture, mapped and left untouched:
        // only the pages the library writes become resident. Packed
        // pictures (JPEG-LS with several components) take one plane of
        // three bytes a sample.
        JPEG_DEC_OUTPUT_PARAM out{};
        size_t bytes[4] = {}, plane_total = 0;
        const bool packed = st.name.rfind("jpegls", 0) == 0 && f.nb > 1;
        for (int c = 0; c < (packed ? 1 : f.nb); ++c) {
            int w = kSide * (packed ? f.nb : 1), ht = kSide;
            if (!packed) qeltest::picture_plane_dims(f, 8, OUT_TYPES, c, &w, &ht);
            bytes[c] = size_t(w) * size_t(ht);
            void *p = mmap(nullptr, bytes[c], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(p, MAP_FAILED);
            out.out_buf[c] = static_cast<uint8_t *>(p);
            out.buffersize[c] = int32_t(bytes[c]);
            out.out_stride[c] = w;
            plane_total += bytes[c];
        }
        out.down_sample = 8;
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
        ASSERT_TRUE(reset_peak_resident());
        const long before = status_kib("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        std::string log;
        const int32_t status = qeltest::decode_logged(h, &in, &out, &log);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long grown = status_kib("VmHWM") - before;
        for (int c = 0; c < 4; ++c)
            if (bytes[c]) munmap(out.out_buf[c], bytes[c]);
        JPEG_Dec_Close(h);
        // The planes, a quarter of them again for the sanitizers' shadow of
        // what the library obtains, and 16 MiB for the rest.
        const long allowed = long(plane_total / 1024) * 5 / 4 + 16 * 1024;
        EXPECT_LE(grown, allowed) << st.name << ": status " << status << ", " << log;
        EXPECT_LT(seconds, kSecondsAllowed) << st.name;
        std::printf("%-24s status %5d  %6.2f s  peak growth %7ld KiB  planes %7zu KiB\n", st.name.c_str(), status,
                    seconds, grown, plane_total / 1024);
    }
}

} // namespace
