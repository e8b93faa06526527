// Hostile input on purpose, in every coding process: streams cut at every
// byte, bytes changed at random, segment lengths of 0, 1 or past the end,
// scans naming tables never defined or impossible progressions, damaged
// restart markers, arithmetic data of all 0xFF, conditioning values out of
// range, lossless and JPEG-LS parameters out of range, and host planes one
// byte too small. Each case must end with a status (a negative one with a
// message), write nothing outside the planes, and leave the handle decoding
// a good stream exactly as a fresh handle does.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::FrameFacts;
using qeltest::GuardedPicture;
using qeltest::PictureRequest;
using qeltest::read_file;
using qeltest::shared_fixture;

namespace {

using Bytes = std::vector<uint8_t>;

// A marker segment of a stream, or a scan's entropy-coded data after its
// header (code 0: `at` is the first data byte, `size` the data's length).
struct Piece {
    uint8_t code;
    size_t at;   // the FF of the marker (data: its first byte)
    size_t size; // the length field's value (data: its bytes)
};

bool is_marker_after_data(uint8_t b) { return b >= 0xC0 && !(b >= 0xD0 && b <= 0xD7); }

// The marker segments and scan data of a stream, in order, up to its EOI.
std::vector<Piece> pieces_of(const Bytes &b) {
    std::vector<Piece> out;
    size_t i = 2;
    while (i + 1 < b.size()) {
        if (b[i] != 0xFF || b[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const uint8_t code = b[i + 1];
        if (code == 0xD9 || i + 3 >= b.size()) break;
        const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
        out.push_back({code, i, len});
        i += 2 + len;
        if (code != 0xDA) continue;
        size_t j = i;
        while (j + 1 < b.size() && !(b[j] == 0xFF && is_marker_after_data(b[j + 1]))) ++j;
        out.push_back({0, i, j - i});
        i = j;
    }
    return out;
}

struct Sample {
    const char *name; // coding process and file
    std::string path;
};

// Small streams of every coding process ("" when the shared set is absent).
std::vector<Sample> samples_of_every_process() {
    return {
        {"sequential", data_path("s420_7x9.jpg")},
        {"sequential restarts", data_path("s444_17x17_r1B.jpg")},
        {"progressive", data_path("s420_7x9_prog.jpg")},
        {"arithmetic", data_path("s420_7x9_ac.jpg")},
        {"arithmetic progressive", data_path("s420_1x1_acprog.jpg")},
        {"lossless", shared_fixture("lossless/rgb_p6_7x9.jpg")},
        {"lossless restarts", shared_fixture("lossless/rgb_p5_pt2_r3rows_17x17.jpg")},
        {"jpeg-ls", data_path("gray_near0_7x9.jls")},
        {"jpeg-ls rgb", data_path("rgb_line_near2_17x17.jls")},
    };
}

class Hostile : public qeltest::HandleTest {
  protected:
    void SetUp() override {
        HandleTest::SetUp();
        good_ = read_file(data_path("s420_17x17.jpg"));
        ASSERT_FALSE(good_.empty());
        JPEG_DEC_HANDLE fresh = JPEG_Dec_Open(nullptr);
        ASSERT_NE(fresh, nullptr);
        reference_ = decode_good(fresh);
        JPEG_Dec_Close(fresh);
        ASSERT_GT(reference_.status, 0) << reference_.log;
    }

    GuardedPicture decode_good(JPEG_DEC_HANDLE h) {
        return qeltest::decode_guarded(h, qeltest::frame_facts(h, good_), good_, PictureRequest{1, 8, 5, true});
    }

    // The handle still decodes the good stream exactly.
    void expect_handle_good(const std::string &what) {
        GuardedPicture p = decode_good(s);
        ASSERT_EQ(p.status, reference_.status) << what << "\n" << p.log;
        for (int c = 0; c < reference_.nb; ++c)
            ASSERT_EQ(p.mem[c], reference_.mem[c]) << what << ": plane " << c << " of the good stream differs";
    }

    // Decodes a hostile stream into guarded planes: a status, a message with
    // a negative one, nothing written outside the planes, and the handle
    // good afterwards. Returns the decode's status.
    int survive(const Bytes &bytes, const std::string &what, PictureRequest rq = PictureRequest{}) {
        const FrameFacts f = qeltest::frame_facts(s, bytes);
        GuardedPicture p = qeltest::decode_guarded(s, f, bytes, rq);
        EXPECT_TRUE(p.guards_intact()) << what;
        if (p.status < 0) {
            EXPECT_FALSE(p.log.empty()) << what << ": status " << p.status << " without a message";
        }
        JPEG_PARSER_HANDLE parser = JPEG_Parser_Open();
        JPEG_PARSER_INPUT in{bytes.data(), int32_t(bytes.size())};
        JPEG_PARSER_INFO info{};
        qeltest::stdout_of([&] { JPEG_Parser_Start(parser, &in, &info); });
        JPEG_Parser_Close(parser);
        expect_handle_good(what);
        return p.status;
    }

    Bytes good_;
    GuardedPicture reference_;
};

TEST_F(Hostile, CutAtEveryByte) {
    for (const Sample &smp : samples_of_every_process()) {
        const Bytes full = read_file(smp.path);
        if (full.empty()) continue; // shared fixture set absent
        for (size_t n = 0; n < full.size(); ++n) {
            Bytes cut(full.begin(), full.begin() + long(n));
            cut.shrink_to_fit();
            survive(cut, std::string(smp.name) + " cut at " + std::to_string(n));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(Hostile, RandomByteChanges) {
    std::mt19937 rng(14);
    const int scales[] = {8, 8, 4, 1, 16, 2};
    const int out_types[] = {5, 1, 3, 4, 5};
    for (const Sample &smp : samples_of_every_process()) {
        const Bytes orig = read_file(smp.path);
        if (orig.empty()) continue;
        for (int round = 0; round < 150; ++round) {
            Bytes m = orig;
            const int changes = 1 + int(rng() % 4);
            for (int k = 0; k < changes; ++k) {
                const size_t at = 2 + rng() % (m.size() - 2);
                m[at] = round % 4 == 0 ? uint8_t(m[at] ^ (1u << (rng() % 8))) : uint8_t(rng());
            }
            PictureRequest rq{1, scales[round % 6], out_types[round % 5], round % 2 == 1};
            survive(m, std::string(smp.name) + " round " + std::to_string(round), rq);
            if (HasFatalFailure()) return;
        }
    }
}

// Every length field of every segment (scan headers included) set to 0, 1,
// 2, one past the end of the stream and 0xFFFF.
TEST_F(Hostile, SegmentLengthsOutOfPlace) {
    for (const Sample &smp : samples_of_every_process()) {
        const Bytes orig = read_file(smp.path);
        if (orig.empty()) continue;
        for (const Piece &pc : pieces_of(orig)) {
            if (pc.code == 0) continue;
            const size_t past = orig.size() - pc.at - 2 + 1;
            for (size_t len : {size_t(0), size_t(1), size_t(2), past, size_t(0xFFFF)}) {
                Bytes m = orig;
                m[pc.at + 2] = uint8_t(len >> 8);
                m[pc.at + 3] = uint8_t(len);
                char what[96];
                std::snprintf(what, sizeof what, "%s: segment FF%02X at %zu with length %zu", smp.name, pc.code, pc.at,
                              len);
                survive(m, what);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// One byte of a segment's payload replaced: at `offset` from its start, or,
// with from_end, from its end (1: the last byte).
struct HeaderEdit {
    const char *what;
    size_t offset;
    bool from_end;
    int value;
};

// The stream with the edit made in the nth segment of kind `code`; false
// when there is no such segment.
bool edited(const Bytes &orig, uint8_t code, size_t nth, const HeaderEdit &e, Bytes *out) {
    size_t seen = 0;
    for (const Piece &pc : pieces_of(orig)) {
        if (pc.code != code || seen++ != nth) continue;
        if (pc.size < 3 || e.offset > pc.size - 2 || (e.from_end && e.offset == 0)) return false;
        const size_t payload = pc.at + 4;
        const size_t at = e.from_end ? payload + (pc.size - 2) - e.offset : payload + e.offset;
        if (at >= orig.size()) return false;
        *out = orig;
        (*out)[at] = uint8_t(e.value);
        return true;
    }
    return false;
}

TEST_F(Hostile, HeadersNamingWhatIsNotThere) {
    // Scan header payload: Ns, then Cs and Td<<4|Ta per component, then Ss,
    // Se and Ah<<4|Al (lossless: predictor, 0, point transform; JPEG-LS:
    // NEAR, ILV, point transform). DAC payload: Tc<<4|Tb and a value per
    // entry.
    const std::vector<HeaderEdit> scan_edits = {
        {"no components", 0, false, 0},         {"five components", 0, false, 5},
        {"undefined component", 1, false, 0x77}, {"undefined tables 3/3", 2, false, 0x33},
        {"table numbers 15/15", 2, false, 0xFF},
    };
    const std::vector<HeaderEdit> progression_edits = {
        {"Se 64", 2, true, 64},      {"Se 255", 2, true, 255},        {"Ss 40", 3, true, 40},
        {"Ss 64", 3, true, 64},      {"Al 14", 1, true, 0x0E},        {"Al 15", 1, true, 0x0F},
        {"Ah 14 Al 13", 1, true, 0xED}, {"Ah 13 Al 14", 1, true, 0xDE},
    };
    const std::vector<HeaderEdit> lossless_edits = {
        {"predictor 8", 3, true, 8},       {"predictor 255", 3, true, 255},
        {"point transform 8", 1, true, 8}, {"point transform 15", 1, true, 15},
    };
    const std::vector<HeaderEdit> jpegls_edits = {
        {"NEAR 255", 3, true, 255}, {"ILV 3", 2, true, 3}, {"ILV 255", 2, true, 255}, {"point transform 15", 1, true, 15},
    };
    std::vector<HeaderEdit> dac_edits;
    for (size_t k = 0; k < 4; ++k) {
        dac_edits.push_back({"DAC class 2", 2 * k, false, 0x20});
        dac_edits.push_back({"DAC table 7", 2 * k, false, 0x07});
        dac_edits.push_back({"DAC value 0x0F (DC: L above U)", 2 * k + 1, false, 0x0F});
        dac_edits.push_back({"DAC value 0", 2 * k + 1, false, 0});
        dac_edits.push_back({"DAC value 255", 2 * k + 1, false, 255});
    }
    struct Set {
        const char *sample;
        std::string path;
        uint8_t code;
        const std::vector<HeaderEdit> *edits;
    } sets[] = {
        {"sequential", data_path("s420_7x9.jpg"), 0xDA, &scan_edits},
        {"progressive", data_path("gray_17x17_prog.jpg"), 0xDA, &scan_edits},
        {"progressive", data_path("s420_7x9_prog.jpg"), 0xDA, &progression_edits},
        {"arithmetic", data_path("s420_7x9_ac.jpg"), 0xDA, &scan_edits},
        {"arithmetic", data_path("s420_7x9_ac.jpg"), 0xCC, &dac_edits},
        {"arithmetic progressive", data_path("s420_1x1_acprog.jpg"), 0xDA, &progression_edits},
        {"arithmetic progressive", data_path("s420_1x1_acprog.jpg"), 0xCC, &dac_edits},
        {"lossless", shared_fixture("lossless/rgb_p6_7x9.jpg"), 0xDA, &lossless_edits},
        {"lossless", shared_fixture("lossless/rgb_p6_7x9.jpg"), 0xDA, &scan_edits},
        {"jpeg-ls", data_path("rgb_line_near2_17x17.jls"), 0xDA, &jpegls_edits},
        {"jpeg-ls", data_path("gray_near0_7x9.jls"), 0xDA, &jpegls_edits},
    };
    for (const Set &set : sets) {
        const Bytes orig = read_file(set.path);
        if (orig.empty()) continue;
        for (const HeaderEdit &e : *set.edits) {
            size_t made = 0;
            Bytes m;
            // The edit in every segment of the kind, one at a time.
            for (size_t nth = 0; edited(orig, set.code, nth, e, &m); ++nth, ++made) {
                survive(m, std::string(set.sample) + ": " + e.what + " in segment " + std::to_string(nth));
                if (HasFatalFailure()) return;
            }
            // (DAC segments may hold fewer than four entries.)
            if (set.code != 0xCC || e.offset < 2) {
                EXPECT_GT(made, 0u) << set.sample << ": " << e.what;
            }
        }
    }
}

// Progressive refinement scans with no first scan before them.
TEST_F(Hostile, RefinementsWithoutFirstScans) {
    for (const char *name : {"gray_17x17_prog.jpg", "s420_7x9_prog.jpg", "s420_1x1_acprog.jpg"}) {
        const Bytes orig = read_file(data_path(name));
        ASSERT_FALSE(orig.empty()) << name;
        // Keep everything but the scans whose Ah is 0.
        Bytes m(orig.begin(), orig.begin() + 2);
        const std::vector<Piece> pcs = pieces_of(orig);
        bool drop = false;
        for (const Piece &pc : pcs) {
            const size_t end = pc.code ? pc.at + 2 + pc.size : pc.at + pc.size;
            if (pc.code == 0xDA) {
                const size_t ah_al = pc.at + 2 + pc.size - 1;
                drop = (orig[ah_al] >> 4) == 0;
            }
            if (!(drop && (pc.code == 0xDA || pc.code == 0))) m.insert(m.end(), orig.begin() + long(pc.at), orig.begin() + long(end));
        }
        m.push_back(0xFF);
        m.push_back(0xD9);
        ASSERT_LT(m.size(), orig.size()) << name;
        survive(m, std::string(name) + " refinements only");
        if (HasFatalFailure()) return;
    }
}

// Restart markers swapped, missing or doubled, at each of the first ones.
TEST_F(Hostile, RestartMarkersOutOfOrderMissingOrDoubled) {
    const std::string paths[] = {data_path("s444_17x17_r1B.jpg"), data_path("s422_100x75_ac_r5B.jpg"),
                                 data_path("s444_100x75_prog_r3B.jpg"),
                                 shared_fixture("lossless/rgb_p5_pt2_r3rows_17x17.jpg")};
    for (const std::string &path : paths) {
        const Bytes orig = read_file(path);
        if (orig.empty()) continue;
        std::vector<size_t> rst;
        for (const Piece &pc : pieces_of(orig))
            for (size_t i = pc.at; pc.code == 0 && i + 1 < pc.at + pc.size; ++i)
                if (orig[i] == 0xFF && orig[i + 1] >= 0xD0 && orig[i + 1] <= 0xD7) rst.push_back(i);
        ASSERT_GE(rst.size(), 2u) << path;
        for (size_t k = 0; k + 1 < rst.size() && k < 6; ++k) {
            Bytes swapped = orig;
            std::swap(swapped[rst[k] + 1], swapped[rst[k + 1] + 1]);
            survive(swapped, path + " restarts swapped at " + std::to_string(k));
            Bytes missing = orig;
            missing.erase(missing.begin() + long(rst[k]), missing.begin() + long(rst[k]) + 2);
            survive(missing, path + " restart missing at " + std::to_string(k));
            Bytes doubled = orig;
            doubled.insert(doubled.begin() + long(rst[k]), orig.begin() + long(rst[k]), orig.begin() + long(rst[k]) + 2);
            survive(doubled, path + " restart doubled at " + std::to_string(k));
            Bytes wrong = orig;
            wrong[rst[k] + 1] = uint8_t(0xD0 + ((wrong[rst[k] + 1] + 3) & 7));
            survive(wrong, path + " restart number wrong at " + std::to_string(k));
            if (HasFatalFailure()) return;
        }
    }
}

// Arithmetic-coded data replaced by 0xFF bytes (and by one 0xFF followed by
// zeros), in sequential and progressive frames.
TEST_F(Hostile, ArithmeticDataOfAllOnes) {
    for (const char *name : {"s420_7x9_ac.jpg", "s420_1x1_acprog.jpg", "s444_17x17_ac.jpg", "s422_100x75_ac_r5B.jpg"}) {
        const Bytes orig = read_file(data_path(name));
        ASSERT_FALSE(orig.empty()) << name;
        Bytes ones = orig, one_then_zeros = orig;
        for (const Piece &pc : pieces_of(orig))
            if (pc.code == 0 && pc.size) {
                std::memset(ones.data() + pc.at, 0xFF, pc.size);
                std::memset(one_then_zeros.data() + pc.at, 0, pc.size);
                one_then_zeros[pc.at] = 0xFF;
            }
        survive(ones, std::string(name) + " all 0xFF");
        survive(one_then_zeros, std::string(name) + " 0xFF then zeros");
        for (int scale : {1, 4, 16}) survive(ones, std::string(name) + " all 0xFF scaled", PictureRequest{1, scale, 5, false});
        if (HasFatalFailure()) return;
    }
}

// Tight planes, each in turn one byte smaller than the picture needs, in
// every output type and scale: the decode refuses with its message, writes
// nothing, and the handle stays good.
TEST_F(Hostile, PlanesOneByteTooSmall) {
    struct Pic {
        std::string path;
    } pics[] = {{data_path("s420_17x17.jpg")},  {data_path("s444_17x17.jpg")},  {data_path("s422_17x17.jpg")},
                {data_path("s440_17x17.jpg")},  {data_path("gray_17x17.jpg")},  {data_path("cmyk_17x17.jpg")},
                {data_path("gray_17x17_prog.jpg")}, {data_path("s444_17x17_ac.jpg")}, {data_path("gray_near0_7x9.jls")},
                {data_path("rgb_line_near2_17x17.jls")}, {shared_fixture("lossless/rgb_p6_7x9.jpg")}};
    for (const Pic &pic : pics) {
        const Bytes jpeg = read_file(pic.path);
        if (jpeg.empty()) continue;
        const FrameFacts f = qeltest::frame_facts(s, jpeg);
        ASSERT_EQ(f.status, 0) << pic.path;
        const bool packed = f.type == JPEG_TYPE_BGR24 || f.type == JPEG_TYPE_LS_RGB;
        const bool lossless = jpeg.size() > 3 && (pic.path.find("lossless/") != std::string::npos ||
                                                  pic.path.find(".jls") != std::string::npos);
        for (int out_type : {5, 1, 3, 4}) {
            for (int scale : {8, 1, 2, 3, 4, 5, 6, 7, 16}) {
                const int used_type =
                    (lossless || (out_type == 1 && !(f.type <= 5 || f.type == 7 || f.type == 8)) ||
                     (out_type == 3 && f.type != 6) || (out_type == 4 && f.type != 4 && f.type != 5))
                        ? 5
                        : out_type;
                const int planes = packed ? 1 : f.nb;
                int w[4], h[4];
                for (int c = 0; c < planes; ++c) {
                    qeltest::picture_plane_dims(f, scale, used_type, c, &w[c], &h[c]);
                    if (packed) w[c] *= 3;
                }
                for (int shortened = 0; shortened < planes; ++shortened) {
                    std::vector<Bytes> mem(static_cast<size_t>(planes));
                    JPEG_DEC_OUTPUT_PARAM out{};
                    for (int c = 0; c < planes; ++c) {
                        const size_t size = size_t(w[c]) * size_t(h[c]) - (c == shortened ? 1 : 0);
                        mem[size_t(c)].assign(size + 64, 0xA5);
                        out.out_buf[c] = mem[size_t(c)].data();
                        out.buffersize[c] = int32_t(size);
                        out.out_stride[c] = w[c];
                    }
                    out.down_sample = scale;
                    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, 1};
                    std::string log;
                    const int r = qeltest::decode_logged(s, &in, &out, &log);
                    const std::string what = pic.path + " type " + std::to_string(out_type) + " scale " +
                                             std::to_string(scale) + " plane " + std::to_string(shortened);
                    EXPECT_LT(r, 0) << what << "\n" << log;
                    EXPECT_NE(log.find("memmory is not enough"), std::string::npos) << what << "\n" << log;
                    for (int c = 0; c < planes; ++c) {
                        const size_t size = size_t(out.buffersize[c]);
                        for (size_t i = size; i < mem[size_t(c)].size(); ++i)
                            ASSERT_EQ(mem[size_t(c)][i], 0xA5) << what << ": written past plane " << c;
                    }
                    expect_handle_good(what);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// A frame header of one coding process after another's in the same stream
// leaves the first one's flag set: mixes that no decoder serves are refused.
TEST_F(Hostile, FrameHeadersOfTwoProcessesInOneStream) {
    struct Case {
        const char *crasher;
        const char *message;
    } cases[] = {
        {"progressive_frame_after_jpegls_frame", "progressive frame with JPEG-LS coding not supported.\n"},
        {"lossless_frame_after_arithmetic_frame", "mjpeg: unsupported coding type (lossless, arithmetic)\n"},
    };
    for (const Case &c : cases) {
        const Bytes jpeg = read_file(std::string(QEL_TEST_DATA) + "/../crashers/" + c.crasher);
        ASSERT_FALSE(jpeg.empty()) << c.crasher;
        std::vector<Bytes> planes(3, Bytes(1 << 16));
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int p = 0; p < 3; ++p) {
            out.out_buf[p] = planes[size_t(p)].data();
            out.buffersize[p] = int32_t(planes[size_t(p)].size());
        }
        out.down_sample = 8;
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), 5, 1};
        std::string log;
        EXPECT_EQ(qeltest::decode_logged(s, &in, &out, &log), JPEG_DEC_ERR_FORMAT) << c.crasher << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.crasher << "\n" << log;
        expect_handle_good(c.crasher);
    }
}

} // namespace
