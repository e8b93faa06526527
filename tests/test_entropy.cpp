// The entropy seam: each scan's decoder is chosen in one place, which also
// refuses the coding processes this build does not decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_builder.h"
#include "test_util.h"

namespace {

class EntropySeam : public qeltest::HandleTest {};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Sequential (SOF9) and progressive (SOF10) arithmetic-coded pictures are
// refused once, with -127, after the error banner of the dispatching
// operation.
// Sequential and progressive arithmetic scans reach their decoders through
// the seam, where the frame walk used to refuse them: the picture is written
// without a report and the whole stream is consumed.
TEST_F(EntropySeam, ArithmeticScansReachTheirDecoders) {
    for (uint8_t sof : {uint8_t(0xC9), uint8_t(0xCA)}) {
        qeltest::StreamBuilder sb;
        sb.soi()
            .dqt(0, std::vector<int>(64, 1))
            .segment(0xCC, {0x00, 0x10}) // DAC: DC table 0, L 0, U 1
            .sof(sof, 16, 16, {{1, 1, 1, 0}})
            .sos({{1, 0, 0}}, 0, sof == 0xC9 ? 63 : 0)
            .data(std::vector<uint8_t>(32, 0x00))
            .eoi();
        std::vector<uint8_t> plane(64 * 64, 0xAB);
        JPEG_DEC_OUTPUT_PARAM out{};
        out.out_buf[0] = plane.data();
        out.buffersize[0] = int32_t(plane.size());
        out.down_sample = 8;
        JPEG_DEC_INPUT_PARAM in{sb.out.data(), int32_t(sb.out.size()), 5, 1};
        std::string log;
        const int r = qeltest::decode_logged(s, &in, &out, &log);
        EXPECT_EQ(r, int32_t(sb.out.size())) << std::hex << int(sof) << "\n" << log;
        EXPECT_EQ(count(log, "VAZUVURO JPEGDEC error"), 0u) << log;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_NE(plane[size_t(y) * out.out_stride[0] + x], 0xAB) << x << "," << y;
    }
}

} // namespace
