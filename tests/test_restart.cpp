// Sequential pictures with restart intervals whose entropy-coded data is
// damaged: the scan loop passes over the rest of the damaged interval (its
// MCUs decoded as zeroed blocks) and goes on after the restart step, so that
// every other interval decodes as if nothing had happened. Fixtures are
// compared MCU by MCU with their reference planes, built streams (the test
// stream builder) with their intact twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qel_core.h"
#include "stream_builder.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::FrameFacts;
using qeltest::read_file;

namespace {

// Where the entropy-coded data of the first scan lies and where its restart
// markers are (offsets of their 0xFF bytes).
struct ScanBytes {
    size_t start = 0, end = 0;
    std::vector<size_t> rst;
};

ScanBytes scan_bytes(const std::vector<uint8_t> &jpeg) {
    ScanBytes b;
    const size_t sos = jpeg.size() - qeltest::split_stream(jpeg).tail.size();
    b.start = sos + 2 + ((size_t(jpeg[sos + 2]) << 8) | jpeg[sos + 3]);
    b.end = jpeg.size();
    for (size_t i = b.start; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0 || jpeg[i + 1] == 0xFF) continue;
        if (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7) {
            b.end = i;
            break;
        }
        b.rst.push_back(i);
    }
    return b;
}

// Bytes [first, last) of interval k's data: after the marker that opens it,
// up to the marker that closes it.
void interval_bytes(const ScanBytes &b, size_t k, size_t *first, size_t *last) {
    *first = k == 0 ? b.start : b.rst[k - 1] + 2;
    *last = k < b.rst.size() ? b.rst[k] : b.end;
}

// The picture in mode 1 at full size and in its own layout, with roomy planes.
struct Picture {
    int status = 0;
    std::string log;
    FrameFacts f{};
    int32_t stride[4] = {};
    std::vector<uint8_t> plane[4];
};

class RestartDamage : public qeltest::HandleTest {
  protected:
    Picture decode(const std::vector<uint8_t> &jpeg) {
        Picture p;
        p.f = facts(jpeg);
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int c = 0; c < p.f.nb; ++c) {
            p.plane[c].assign(size_t(2 * (p.f.width + 64)) * size_t(2 * (p.f.height + 64)), 0x5A);
            out.out_buf[c] = p.plane[c].data();
            out.buffersize[c] = int32_t(p.plane[c].size());
        }
        out.down_sample = 8;
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), 5, 1};
        p.status = qeltest::decode_logged(s, &in, &out, &p.log);
        for (int c = 0; c < 4; ++c) p.stride[c] = out.out_stride[c];
        return p;
    }
};

// Samples of component c that MCU m covers, clipped to a w x h plane; for
// interleaved scans (several components), one MCU of h x v blocks each.
struct Rect {
    int x0, y0, x1, y1;
};
Rect mcu_rect(const FrameFacts &f, int c, int m, int w, int h) {
    const int hs = f.nb > 1 ? f.h[c] : 1, vs = f.nb > 1 ? f.v[c] : 1;
    const int mcu_w = f.nb > 1 ? 8 * f.hmax : 8;
    const int mb_width = (f.width + mcu_w - 1) / mcu_w;
    const int mx = m % mb_width, my = m / mb_width;
    return {std::min(w, 8 * hs * mx), std::min(h, 8 * vs * my), std::min(w, 8 * hs * (mx + 1)),
            std::min(h, 8 * vs * (my + 1))};
}

int mcu_count(const FrameFacts &f) {
    const int mcu_w = f.nb > 1 ? 8 * f.hmax : 8, mcu_h = f.nb > 1 ? 8 * f.vmax : 8;
    return ((f.width + mcu_w - 1) / mcu_w) * ((f.height + mcu_h - 1) / mcu_h);
}

// Plane c as the references hold it: ceil(X * Hi / Hmax) x ceil(Y * Vi / Vmax).
void ref_size(const FrameFacts &f, int c, int *w, int *h) {
    *w = (f.width * f.h[c] + f.hmax - 1) / f.hmax;
    *h = (f.height * f.v[c] + f.vmax - 1) / f.vmax;
}

// Samples of MCU m of the decode that differ from `ref` (planes in
// component order, tightly packed, of the reference sizes).
int mcu_differences(const Picture &p, const std::vector<uint8_t> &ref, int m) {
    int bad = 0;
    size_t off = 0;
    for (int c = 0; c < p.f.nb; ++c) {
        int w, h;
        ref_size(p.f, c, &w, &h);
        const Rect r = mcu_rect(p.f, c, m, w, h);
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                bad += p.plane[c][size_t(y) * size_t(p.stride[c]) + size_t(x)] != ref[off + size_t(y) * w + x];
        off += size_t(w) * h;
    }
    return bad;
}

// The decode as reference planes.
std::vector<uint8_t> as_planes(const Picture &p) {
    std::vector<uint8_t> out;
    for (int c = 0; c < p.f.nb; ++c) {
        int w, h;
        ref_size(p.f, c, &w, &h);
        for (int y = 0; y < h; ++y)
            out.insert(out.end(), p.plane[c].begin() + long(size_t(y) * size_t(p.stride[c])),
                       p.plane[c].begin() + long(size_t(y) * size_t(p.stride[c]) + size_t(w)));
    }
    return out;
}

// Checks every MCU outside the intervals in `damaged` against the reference.
void expect_other_intervals_match(const Picture &p, const std::vector<uint8_t> &ref, int interval,
                                  const std::set<int> &damaged, const std::string &what) {
    const int n = mcu_count(p.f);
    int checked = 0;
    for (int m = 0; m < n; ++m) {
        if (damaged.count(m / interval)) continue;
        ++checked;
        ASSERT_EQ(mcu_differences(p, ref, m), 0) << what << ": MCU " << m << " of interval " << m / interval;
    }
    EXPECT_GT(checked, 0) << what;
}

enum class Damage { CutInside, JunkBeforeMarker };

struct DamageCase {
    const char *stem;
    int interval; // MCUs per restart interval (the stream's DRI)
    Damage damage;
};

void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.stem << (c.damage == Damage::CutInside ? " cut inside" : " junk before a marker");
}

class RestartDamageFixtures : public RestartDamage, public ::testing::WithParamInterface<DamageCase> {};

// A third of one interval's bytes cut out of its middle (stuffed pairs kept
// whole), or 300 bytes of data without 0xFF put before the restart marker
// that ends it: the decode goes on to the end of the scan, without the
// warning about missing data, and every other interval equals the reference.
TEST_P(RestartDamageFixtures, EveryOtherIntervalDecodesAsTheReference) {
    const DamageCase &c = GetParam();
    const std::vector<uint8_t> jpeg = read_file(data_path(std::string(c.stem) + ".jpg"));
    const std::vector<uint8_t> ref = read_file(data_path(std::string(c.stem) + ".s8.yuv"));
    ASSERT_FALSE(jpeg.empty() || ref.empty()) << c.stem;
    const ScanBytes b = scan_bytes(jpeg);
    ASSERT_GE(b.rst.size(), 4u) << c.stem;

    Picture intact = decode(jpeg);
    ASSERT_GT(intact.status, 0) << intact.log;
    for (int m = 0; m < mcu_count(intact.f); ++m) ASSERT_EQ(mcu_differences(intact, ref, m), 0) << "MCU " << m;

    std::mt19937 rng(17);
    for (size_t k : {size_t(1), b.rst.size() / 2, b.rst.size() - 1}) {
        size_t first, last;
        interval_bytes(b, k, &first, &last);
        std::vector<uint8_t> damaged = jpeg;
        if (c.damage == Damage::CutInside) {
            size_t from = first + (last - first) / 3, to = from + std::max<size_t>((last - first) / 3, 1);
            if (jpeg[from - 1] == 0xFF) ++from;
            if (jpeg[to - 1] == 0xFF) ++to;
            ASSERT_LT(from, to);
            ASSERT_LT(to, last);
            damaged.erase(damaged.begin() + long(from), damaged.begin() + long(to));
        } else {
            std::vector<uint8_t> junk(300);
            for (uint8_t &v : junk) v = uint8_t(rng() % 255);
            damaged.insert(damaged.begin() + long(last), junk.begin(), junk.end());
        }
        const std::string what = std::string(c.stem) + " interval " + std::to_string(k);
        Picture p = decode(damaged);
        ASSERT_GT(p.status, 0) << what << "\n" << p.log;
        EXPECT_EQ(p.log.find("not enough to decode all MB"), std::string::npos) << what << "\n" << p.log;
        // Junk after an interval's data costs nothing, not even that interval.
        std::set<int> spoilt;
        if (c.damage == Damage::CutInside) spoilt.insert(int(k));
        expect_other_intervals_match(p, ref, c.interval, spoilt, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartDamageFixtures,
                         ::testing::Values(DamageCase{"s422_100x75_r2", 14, Damage::CutInside},
                                           DamageCase{"s422_100x75_r2", 14, Damage::JunkBeforeMarker},
                                           DamageCase{"s411_100x75_r3B", 3, Damage::CutInside},
                                           DamageCase{"s411_100x75_r3B", 3, Damage::JunkBeforeMarker},
                                           DamageCase{"s444_17x17_r1B", 1, Damage::CutInside},
                                           DamageCase{"s444_17x17_r1B", 1, Damage::JunkBeforeMarker}),
                         [](const ::testing::TestParamInfo<DamageCase> &i) {
                             std::string n = i.param.stem;
                             return n + (i.param.damage == Damage::CutInside ? "_Cut" : "_Junk");
                         });

// ---- built streams ----

// A 64x24 4:2:2 picture, 4 x 3 MCUs, a restart interval of 3 MCUs (the
// intervals straddle MCU rows), random coefficients. Interval `short_at`
// keeps only its first MCU before its marker; the marker after interval
// `lost` is left out.
std::vector<uint8_t> built_picture(int short_at, int lost) {
    using namespace qeltest;
    const Coder dc[2] = {make_coder(kLumaDc), make_coder(kChromaDc)};
    const Coder ac[2] = {make_coder(kLumaAc), make_coder(kChromaAc)};
    std::mt19937 rng(23);
    BitWriter bw;
    int pred[3] = {};
    for (int m = 0; m < 12; ++m) {
        if (m && m % 3 == 0) {
            if (m / 3 - 1 != lost) bw.restart(m / 3 - 1);
            else bw.pad_ones();
            pred[0] = pred[1] = pred[2] = 0;
        }
        const bool dropped = m / 3 == short_at && m % 3 != 0;
        for (int comp : {0, 0, 1, 2}) {
            Block blk;
            blk.zz[0] = int(rng() % 121) - 60;
            for (int k = 1; k < 10; ++k) blk.zz[k] = rng() % 3 ? 0 : int(rng() % 21) - 10;
            BitWriter scratch; // the coded block, kept or dropped
            encode_block(dropped ? scratch : bw, dc[comp ? 1 : 0], ac[comp ? 1 : 0], blk, &pred[comp]);
        }
    }
    bw.pad_ones();
    StreamBuilder sb;
    sb.soi()
        .dqt(0, std::vector<int>(64, 4))
        .standard_tables()
        .sof(0xC0, 64, 24, {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}})
        .dri(3)
        .sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}})
        .data(bw.out)
        .eoi();
    return sb.out;
}

// Interval 2 (MCUs 6, 7, 8) ends after its first MCU: MCU 7 reads the
// padding and then zero bits, MCU 8 is a zeroed MCU (flat 128 in mode 1).
TEST_F(RestartDamage, ShortIntervalLeavesItsLastMcusZeroed) {
    const Picture intact = decode(built_picture(-1, -1));
    ASSERT_GT(intact.status, 0) << intact.log;
    const std::vector<uint8_t> ref = as_planes(intact);
    const Picture p = decode(built_picture(2, -1));
    ASSERT_GT(p.status, 0) << p.log;
    expect_other_intervals_match(p, ref, 3, {2}, "short interval");
    EXPECT_EQ(mcu_differences(p, ref, 6), 0);
    for (int c = 0; c < 3; ++c) {
        const Rect r = mcu_rect(p.f, c, 8, c ? 32 : 64, 24);
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                ASSERT_EQ(p.plane[c][size_t(y) * size_t(p.stride[c]) + size_t(x)], 128) << c << ": " << x << "," << y;
    }
    EXPECT_EQ(p.log.find("not enough"), std::string::npos) << p.log;
}

// Without RST1 the step expecting it finds RST2 and leaves it pending:
// interval 2 reads zero bits, the next step takes RST2, and interval 3 is
// back in step.
TEST_F(RestartDamage, LostMarkerCostsTheIntervalAfterIt) {
    const Picture intact = decode(built_picture(-1, -1));
    ASSERT_GT(intact.status, 0) << intact.log;
    const Picture p = decode(built_picture(-1, 1));
    ASSERT_GT(p.status, 0) << p.log;
    expect_other_intervals_match(p, as_planes(intact), 3, {2}, "lost marker");
}

} // namespace
