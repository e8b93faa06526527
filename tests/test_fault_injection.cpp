// Failed allocations: every heap request of a decode, an information call
// and a parser call is made to fail in turn, for a stream of each coding
// process, memory and file output, at every scale. Each failure must end the
// call with a negative status and a message, release what it obtained (the
// sanitizer build checks for leaks) and leave the handle able to decode the
// next stream exactly as a fresh handle does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "qel_core.h"
#include "test_util.h"

namespace {

using qeltest::NamedStream;

constexpr size_t kPlaneBytes = size_t(1) << 16;
constexpr size_t kTrailingBytes = 0x90000;
constexpr int kFileOutput = 0; // scale 0 in a case: file output at full size
const int kScales[] = {kFileOutput, 8, 1, 2, 3, 4, 5, 6, 7, 16};

struct Outcome {
    int32_t status = 0;
    std::string log;
    int32_t width = 0, height = 0;
    int32_t stride[4] = {};
    std::vector<uint8_t> bytes; // the four planes one after another, or the file
};

void expect_same(const Outcome &got, const Outcome &want, const std::string &what) {
    EXPECT_EQ(got.status, want.status) << what << "\n" << got.log;
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(got.stride[c], want.stride[c]) << what << " plane " << c;
    EXPECT_TRUE(got.bytes == want.bytes) << what << ": decoded samples differ";
}

std::vector<uint8_t> file_contents(std::FILE *f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    std::vector<uint8_t> bytes(size_t(std::ftell(f)));
    std::rewind(f);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    return bytes;
}

// Facts of the planes a DCT stream decodes to; status -1 for the lossless
// processes, which go into roomy planes.
const qeltest::FrameFacts kRoomy = {-1, 0, 0, 0, 0, 0, 0, {}, {}};

qeltest::FrameFacts plane_facts(const NamedStream &st) {
    if (st.name.rfind("lossless", 0) == 0 || st.name.rfind("jpegls", 0) == 0) return kRoomy;
    JPEG_DEC_OPEN_PARAM prm{640, 480};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
    const qeltest::FrameFacts f = qeltest::frame_facts(h, st.bytes);
    JPEG_Dec_Close(h);
    EXPECT_EQ(f.status, 0) << st.name;
    return f;
}

// Decodes into a temporary file when scale is kFileOutput, else into
// planes: of exactly the picture's size (host strides = widths, edge blocks
// clipped) when the facts are known, roomy ones with library strides when
// not.
Outcome decode(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &jpeg, int scale,
               const qeltest::FrameFacts &tight = kRoomy) {
    Outcome o;
    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
    JPEG_DEC_OUTPUT_PARAM out{};
    std::vector<uint8_t> planes;
    std::FILE *f = nullptr;
    if (scale == kFileOutput) {
        f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        out.out_file = f;
        out.down_sample = 8;
    } else {
        size_t size[4] = {kPlaneBytes, kPlaneBytes, kPlaneBytes, kPlaneBytes};
        int width[4] = {};
        if (tight.status == 0)
            for (int c = 0; c < 4; ++c) {
                int w = 0, ht = 0;
                if (c < tight.nb) qeltest::picture_plane_dims(tight, scale, OUT_TYPES, c, &w, &ht);
                width[c] = w;
                size[c] = size_t(w) * size_t(ht);
            }
        planes.assign(size[0] + size[1] + size[2] + size[3], 0x5A);
        for (size_t c = 0, at = 0; c < 4; at += size[c], ++c) {
            out.out_buf[c] = size[c] ? planes.data() + at : nullptr;
            out.buffersize[c] = int32_t(size[c]);
            out.out_stride[c] = width[c];
        }
        out.down_sample = scale;
    }
    o.status = qeltest::decode_logged(h, &in, &out, &o.log);
    o.width = out.width;
    o.height = out.height;
    for (int c = 0; c < 4; ++c) o.stride[c] = out.out_stride[c];
    if (f) {
        o.bytes = file_contents(f);
        std::fclose(f);
    } else {
        o.bytes = std::move(planes);
    }
    return o;
}

Outcome decode_on_fresh_handle(const std::vector<uint8_t> &jpeg, int scale,
                               const qeltest::FrameFacts &tight = kRoomy) {
    JPEG_DEC_OPEN_PARAM prm{640, 480};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
    EXPECT_NE(h, nullptr);
    Outcome o = decode(h, jpeg, scale, tight);
    JPEG_Dec_Close(h);
    return o;
}

// A comment longer than the comment buffer a handle starts with, so that
// every call also grows that buffer.
std::vector<uint8_t> with_long_comment(const std::vector<uint8_t> &jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    qeltest::append_segment(out, 0xFE, std::vector<uint8_t>(300, 'c'));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        for (NamedStream &n : qeltest::streams_of_every_process()) {
            n.bytes = with_long_comment(n.bytes);
            facts.push_back(plane_facts(n));
            streams.push_back(std::move(n));
        }
        // Bytes after the end of the picture longer than the work buffer a
        // handle starts with, so that the walk grows it.
        NamedStream trailing = streams[0];
        trailing.name += "_trailing";
        trailing.bytes.resize(trailing.bytes.size() + kTrailingBytes, 0);
        facts.push_back(facts[0]);
        streams.push_back(std::move(trailing));
    }
    size_t next_of(size_t i) const { return (i + 1) % streams.size(); }

    // Fails the n-th allocation of `call` on a fresh handle for n = 1, 2, ...
    // until a call runs without reaching the failure, which must then match
    // `expect_clean`. After each failure, `check_failure` judges the call's
    // result and the same handle must decode stream `next` at full size as a
    // fresh handle does. Returns the number of allocations failed.
    template <typename Call, typename Clean, typename Judge>
    int fail_each_allocation(const Call &call, const Clean &expect_clean, const Judge &check_failure, size_t next,
                             const std::string &what) {
        const NamedStream &then = streams[next];
        const Outcome next_want = decode_on_fresh_handle(then.bytes, 8, facts[next]);
        for (int n = 1;; ++n) {
            JPEG_DEC_OPEN_PARAM prm{640, 480};
            JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
            if (!h) {
                ADD_FAILURE() << "open";
                return n - 1;
            }
            qel_jpegdec_fail_allocation_after(n);
            auto result = call(h);
            const bool reached = !qel_jpegdec_allocation_failure_pending();
            qel_jpegdec_fail_allocation_after(0);
            const std::string at = what + ", allocation " + std::to_string(n) + " failed";
            if (!reached) {
                expect_clean(result, what);
                JPEG_Dec_Close(h);
                return n - 1;
            }
            check_failure(result, at);
            expect_same(decode(h, then.bytes, 8, facts[next]), next_want, at + ", then " + then.name);
            JPEG_Dec_Close(h);
            if (testing::Test::HasFailure() || n > 200) return n;
        }
    }

    std::vector<NamedStream> streams;
    std::vector<qeltest::FrameFacts> facts; // of each stream's planes
};

// The first decode at scale 16 grows the row table (first request) and the
// sample block (second). When either fails, a handle that decoded at full
// size before must still decode a picture with clipped edges at full size,
// and at scale 16 once memory is back.
TEST_F(FaultInjection, FailedGrowthForScaleSixteenLeavesTheHandleUsable) {
    const std::vector<uint8_t> &jpeg = streams[0].bytes;
    const qeltest::FrameFacts &f = facts[0];
    const Outcome full = decode_on_fresh_handle(jpeg, 8, f), doubled = decode_on_fresh_handle(jpeg, 16, f);
    ASSERT_GT(full.status, 0);
    ASSERT_GT(doubled.status, 0);
    for (int n : {1, 2}) {
        JPEG_DEC_OPEN_PARAM prm{640, 480};
        JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
        ASSERT_NE(h, nullptr);
        expect_same(decode(h, jpeg, 8, f), full, "full size before");
        qel_jpegdec_fail_allocation_after(n);
        const Outcome failed = decode(h, jpeg, 16, f);
        qel_jpegdec_fail_allocation_after(0);
        EXPECT_LT(failed.status, 0) << n;
        expect_same(decode(h, jpeg, 8, f), full, "full size after failure " + std::to_string(n));
        expect_same(decode(h, jpeg, 16, f), doubled, "scale 16 after failure " + std::to_string(n));
        JPEG_Dec_Close(h);
    }
}

TEST_F(FaultInjection, DecodeOfEveryProcessAtEveryScaleAndOutput) {
    std::string counts;
    for (size_t i = 0; i < streams.size(); ++i) {
        const NamedStream &st = streams[i];
        for (int scale : kScales) {
            const Outcome want = decode_on_fresh_handle(st.bytes, scale, facts[i]);
            if (want.status < 0) continue; // a scale the process refuses
            const std::string what = st.name + (scale == kFileOutput ? " file" : " scale " + std::to_string(scale));
            const int failed = fail_each_allocation(
                [&](JPEG_DEC_HANDLE h) { return decode(h, st.bytes, scale, facts[i]); },
                [&](const Outcome &o, const std::string &w) { expect_same(o, want, w + ", no failure reached"); },
                [&](const Outcome &o, const std::string &w) {
                    EXPECT_LT(o.status, 0) << w << "\n" << o.log;
                    EXPECT_FALSE(o.log.empty()) << w << ": no message";
                    EXPECT_EQ(o.width, 0) << w;
                    EXPECT_EQ(o.height, 0) << w;
                },
                next_of(i), what);
            EXPECT_GT(failed, 0) << what << ": the decode made no allocation";
            counts += what + ": " + std::to_string(failed) + "\n";
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    RecordProperty("allocations_failed", counts);
    std::printf("%s", counts.c_str());
}

TEST_F(FaultInjection, InformationCallAndParser) {
    std::string counts;
    for (size_t i = 0; i < streams.size(); ++i) {
        const NamedStream &st = streams[i];
        JPEG_DEC_INFO want{};
        JPEG_DEC_INPUT_PARAM in{st.bytes.data(), int32_t(st.bytes.size()), OUT_TYPES, JPEG_IDCT_ISLOW};
        {
            JPEG_DEC_OPEN_PARAM prm{640, 480};
            JPEG_DEC_HANDLE h = JPEG_Dec_Open(&prm);
            qeltest::stdout_of([&] { ASSERT_EQ(JPEG_Dec_Get_Info(h, &in, &want), 0); });
            JPEG_Dec_Close(h);
        }
        struct Info {
            int32_t status;
            std::string log;
            JPEG_DEC_INFO info;
        };
        auto same_info = [&](const Info &r, const std::string &w) {
            EXPECT_EQ(r.status, 0) << w << "\n" << r.log;
            EXPECT_EQ(r.info.width, want.width) << w;
            EXPECT_EQ(r.info.height, want.height) << w;
            EXPECT_EQ(r.info.jpeg_type, want.jpeg_type) << w;
            EXPECT_EQ(r.info.coding_type, want.coding_type) << w;
            EXPECT_EQ(r.info.bits, want.bits) << w;
        };
        auto failed_info = [&](const Info &r, const std::string &w) {
            EXPECT_LT(r.status, 0) << w << "\n" << r.log;
            EXPECT_FALSE(r.log.empty()) << w << ": no message";
        };
        const int info_failed = fail_each_allocation(
            [&](JPEG_DEC_HANDLE h) {
                Info r{0, {}, {}};
                r.log = qeltest::stdout_of([&] { r.status = JPEG_Dec_Get_Info(h, &in, &r.info); });
                return r;
            },
            same_info, failed_info, next_of(i), st.name + " information");
        const int parser_failed = fail_each_allocation(
            [&](JPEG_DEC_HANDLE) {
                Info r{0, {}, {}};
                JPEG_PARSER_INPUT pin{st.bytes.data(), int32_t(st.bytes.size())};
                JPEG_PARSER_INFO pinfo{};
                r.log = qeltest::stdout_of([&] {
                    JPEG_PARSER_HANDLE p = JPEG_Parser_Open();
                    r.status = p ? JPEG_Parser_Start(p, &pin, &pinfo) : JPEG_DEC_ERR_MEMORY;
                    JPEG_Parser_Close(p);
                });
                r.info = {pinfo.width, pinfo.height, pinfo.jpeg_type, pinfo.coding_type, pinfo.bits, nullptr};
                return r;
            },
            same_info, failed_info, next_of(i), st.name + " parser");
        EXPECT_GT(info_failed, 0) << st.name << ": the information call made no allocation";
        EXPECT_GT(parser_failed, 0) << st.name << ": the parser made no allocation";
        counts += st.name + ": information " + std::to_string(info_failed) + ", parser " +
                  std::to_string(parser_failed) + "\n";
        if (HasFailure()) break;
    }
    std::printf("%s", counts.c_str());
}

} // namespace
