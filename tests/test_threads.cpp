// Handles on different threads: eight threads, one handle each, decode the
// streams of every coding process at several scales round after round,
// each thread in its own order, and every result must equal the
// single-threaded decode. Built with -fsanitize=thread this shows any state
// shared between handles.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

constexpr size_t kPlaneBytes = size_t(1) << 16;
constexpr int kThreads = 8;
constexpr int kRounds = 10;
const int kScales[] = {8, 1, 4, 16};

struct Decoded {
    int32_t status = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> planes;
    bool operator==(const Decoded &o) const {
        return status == o.status && width == o.width && height == o.height && planes == o.planes;
    }
};

// No output capture here: it is not thread-safe, and these streams decode
// without messages.
Decoded decode(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &jpeg, int scale) {
    Decoded d;
    d.planes.assign(4 * kPlaneBytes, 0x5A);
    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
    JPEG_DEC_OUTPUT_PARAM out{};
    for (int c = 0; c < 4; ++c) {
        out.out_buf[c] = d.planes.data() + c * kPlaneBytes;
        out.buffersize[c] = int32_t(kPlaneBytes);
    }
    out.down_sample = scale;
    d.status = JPEG_Dec_Decode(h, &in, &out);
    d.width = out.width;
    d.height = out.height;
    return d;
}

TEST(Threads, HandlesOnEightThreadsDecodeAsOneThreadDoes) {
    const std::vector<qeltest::NamedStream> streams = qeltest::streams_of_every_process();
    const size_t n_scales = sizeof(kScales) / sizeof(kScales[0]);
    const size_t cases = streams.size() * n_scales;
    std::vector<Decoded> want(cases);
    {
        JPEG_DEC_OPEN_PARAM prm{640, 480};
        JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
        ASSERT_NE(h, nullptr);
        qeltest::stdout_of([&] {
            for (size_t k = 0; k < cases; ++k) want[k] = decode(h, streams[k / n_scales].bytes, kScales[k % n_scales]);
        });
        JPEG_Dec_Close(h);
    }
    // Some processes refuse some scales: those refusals are compared too.
    for (size_t k = 0; k < cases; k += n_scales) ASSERT_GT(want[k].status, 0) << streams[k / n_scales].name;

    // mismatches[t]: the cases thread t decoded differently, by index.
    std::vector<std::vector<size_t>> mismatches(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            JPEG_DEC_OPEN_PARAM prm{640, 480};
            JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
            if (!h) {
                mismatches[size_t(t)].push_back(cases);
                return;
            }
            // Thread t starts at its own case, odd threads run backwards,
            // so threads run different processes and scales at once.
            for (int round = 0; round < kRounds; ++round)
                for (size_t i = 0; i < cases; ++i) {
                    const size_t k = ((t % 2 ? cases - 1 - i : i) + size_t(t) * 5 + size_t(round)) % cases;
                    if (!(decode(h, streams[k / n_scales].bytes, kScales[k % n_scales]) == want[k]))
                        mismatches[size_t(t)].push_back(k);
                }
            JPEG_Dec_Close(h);
        });
    }
    for (std::thread &th : pool) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t k : mismatches[size_t(t)]) {
            if (k == cases) {
                ADD_FAILURE() << "thread " << t << ": open failed";
                continue;
            }
            ADD_FAILURE() << "thread " << t << ": " << streams[k / n_scales].name << " scale "
                          << kScales[k % n_scales] << " differs from the single-threaded decode";
        }
}

} // namespace
