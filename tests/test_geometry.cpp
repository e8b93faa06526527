// Plane geometry end to end: every sampling layout the frame header accepts,
// sequential (interleaved and one component per scan) and progressive, at
// every scale, output type and a few transform modes, decoded into host
// planes of exactly the size the buffer check accepts, each ending at an
// inaccessible page. Nothing may be written outside them, and what they hold
// matches a decode into generous planes. The file output is checked against
// the memory decode, and the 4:2:0 output against a native decode decimated
// by hand.
//
// The streams are made by the test stream builder: one quantization table,
// two Huffman tables of fixed-length codes, coefficients drawn from a hash
// of their position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpegdec.h"
#include "stream_builder.h"
#include "test_util.h"

namespace {

// ---- sampling layouts ----

struct Layout {
    int nc;
    int h[4], v[4];
    int adobe;    // Adobe transform of an APP14 segment, -1: none
    bool rgb_ids; // components named R, G, B instead of 1, 2, 3
};

uint8_t component_id(const Layout &l, int c) { return l.rgb_ids ? uint8_t("RGB"[c]) : uint8_t(c + 1); }

std::string describe(const Layout &l) {
    std::string s;
    for (int c = 0; c < l.nc; ++c) s += (c ? " " : "") + std::to_string(l.h[c]) + "x" + std::to_string(l.v[c]);
    return l.rgb_ids ? s + " RGB" : s;
}

Layout from_id(int nc, uint32_t id, int adobe = -1, bool rgb_ids = false) {
    Layout l{nc, {}, {}, adobe, rgb_ids};
    for (int c = 0; c < nc; ++c) {
        l.h[c] = int(id >> (28 - 8 * c)) & 15;
        l.v[c] = int(id >> (24 - 8 * c)) & 15;
    }
    return l;
}

// The layout with every horizontal and/or vertical factor doubled: the frame
// header reduces those to the same classification.
Layout doubled(Layout l, bool across, bool down) {
    for (int c = 0; c < l.nc; ++c) {
        if (across) l.h[c] *= 2;
        if (down) l.v[c] *= 2;
    }
    return l;
}

// Every layout the frame header accepts for 8-bit DCT pictures, as its
// classification table lists them (with component identifiers 1, 2, 3 (4),
// and R, G, B for the one accepted only with those), and their forms with
// all factors of a direction doubled.
std::vector<Layout> accepted_layouts() {
    std::vector<Layout> base;
    for (int h : {1, 3, 4})
        for (int v : {1, 3, 4}) base.push_back(from_id(1, uint32_t(h) << 28 | uint32_t(v) << 24));
    const uint32_t three[] = {0x22111100, 0x23111100, 0x24111100, 0x42111100, 0x21111100, 0x22121100,
                              0x22111200, 0x12111100, 0x22211100, 0x22112100, 0x14121200, 0x12111200,
                              0x41111100, 0x12121100, 0x21211100, 0x22122100, 0x22211200, 0x22221100,
                              0x22112200, 0x11222200, 0x31111100, 0x11111100, 0x33333300, 0x44444400};
    for (uint32_t id : three) base.push_back(from_id(3, id));
    base.push_back(from_id(3, 0x14111100, -1, true));
    base.push_back(from_id(4, 0x11111111, 2));
    base.push_back(from_id(4, 0x22111111));
    base.push_back(from_id(4, 0x22111122));

    std::vector<Layout> all;
    for (const Layout &l : base) {
        all.push_back(l);
        bool all_h1 = true, all_v1 = true;
        for (int c = 0; c < l.nc; ++c) {
            all_h1 = all_h1 && l.h[c] == 1;
            all_v1 = all_v1 && l.v[c] == 1;
        }
        if (all_h1) all.push_back(doubled(l, true, false));
        if (all_v1) all.push_back(doubled(l, false, true));
        if (all_h1 && all_v1) all.push_back(doubled(l, true, true));
    }
    return all;
}

int blocks_in_mcu(const Layout &l) {
    int n = 0;
    for (int c = 0; c < l.nc; ++c) n += l.h[c] * l.v[c];
    return n;
}

// ---- pictures ----

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

// Quantized coefficient k (zigzag order) of block (bx, by) of component c:
// a DC level, a few low frequencies and now and then one far out.
int coefficient(int c, int bx, int by, int k) {
    const uint32_t x = mix(uint32_t(c) * 0x9E3779B1u ^ mix(uint32_t(bx) * 0x85EBCA77u ^ uint32_t(by) * 0xC2B2AE3Du) ^
                           uint32_t(k) * 0x27D4EB2Fu);
    if (k == 0) return int(x % 401) - 200;
    if (k <= 9) return (x & 1) ? int((x >> 1) % 31) - 15 : 0;
    if (k == 40) return (x & 7) == 0 ? ((x & 8) ? 1 : -1) : 0;
    return 0;
}

enum class Coding { Interleaved, OneComponentScans, Progressive };

const char *coding_name(Coding k) {
    switch (k) {
    case Coding::Interleaved: return "interleaved";
    case Coding::OneComponentScans: return "one-component-scans";
    case Coding::Progressive: return "progressive";
    }
    return "";
}

struct Picture {
    int width, height;
    Layout l;
};

// Every block of the layout's components filled from `coefficient`.
qeltest::BlockPicture blocks_of(const Picture &p) {
    std::vector<qeltest::FrameComponent> comps;
    for (int c = 0; c < p.l.nc; ++c) comps.push_back({component_id(p.l, c), p.l.h[c], p.l.v[c], 0});
    qeltest::BlockPicture pic(p.width, p.height, comps);
    for (int c = 0; c < p.l.nc; ++c)
        for (int by = 0; by < pic.rows(c); ++by)
            for (int bx = 0; bx < pic.cols(c); ++bx)
                for (int k = 0; k < 64; ++k) pic.block(c, bx, by).zz[k] = coefficient(c, bx, by, k);
    return pic;
}

// One quantization table of 4s, the tables of fixed-length codes as DC and
// AC table 0; the components in one interleaved scan where the layout allows
// it, else one scan each; progressive: DC first, then each component's AC.
std::vector<uint8_t> encode(const Picture &p, Coding coding) {
    const qeltest::BlockPicture pic = blocks_of(p);
    const bool progressive = coding == Coding::Progressive;
    qeltest::StreamBuilder sb;
    sb.soi();
    if (p.l.adobe >= 0) sb.adobe(p.l.adobe);
    sb.dqt(0, std::vector<int>(64, 4))
        .sof(progressive ? QEL_M_SOF2 : QEL_M_SOF0, pic)
        .dht({{0, 0, qeltest::kFixedDc}, {1, 0, qeltest::kFixedAc}});

    std::vector<qeltest::ScanComponent> all;
    for (int c = 0; c < p.l.nc; ++c) all.push_back({component_id(p.l, c), 0, 0});
    const bool interleave = p.l.nc > 1 && blocks_in_mcu(p.l) <= 10 && coding != Coding::OneComponentScans;
    const int first_se = progressive ? 0 : 63;
    if (interleave)
        sb.scan(pic, all, 0, first_se);
    else
        for (const qeltest::ScanComponent &c : all) sb.scan(pic, {c}, 0, first_se);
    if (progressive)
        for (const qeltest::ScanComponent &c : all) sb.scan(pic, {c}, 1, 63);
    return sb.eoi().out;
}

// ---- planes ending at an inaccessible page ----

// Planes each ending at an inaccessible page.
using GuardedPlane = qeltest::GuardedPages;

constexpr uint8_t kFill = 0x5A;

struct Decoded {
    int status = 0;
    int out_type = 0, scale = 0, mode = 0, jpeg_type = 0;
    int32_t stride[4] = {};
    uint8_t *plane[4] = {};
    qel_frame_geometry geom{}; // as the decode's output check left it
    std::string log;
};

// Two sets of planes: one for a decode into generous planes, one for the
// decode compared with it.
enum PlaneSet { kRoomy, kExact, kOther, kPlaneSets };

class GeometryTest : public qeltest::HandleTest {
  protected:
    GeometryTest() : qeltest::HandleTest(256, 256) {
        for (auto &set : planes_)
            for (auto &p : set) p = std::make_unique<GuardedPlane>(kCapacity);
    }

    // Decodes into planes of the given sizes and host strides.
    Decoded decode(PlaneSet set, const std::vector<uint8_t> &jpeg, int scale, int out_type, int mode,
                   const size_t *sizes, const int32_t *strides, int nc, uint8_t fill = kFill) {
        Decoded d;
        JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, mode};
        JPEG_DEC_OUTPUT_PARAM out{};
        for (int c = 0; c < nc; ++c) {
            out.out_buf[c] = d.plane[c] = planes_[set][c]->place(sizes[c], fill);
            out.buffersize[c] = int32_t(sizes[c]);
            out.out_stride[c] = strides[c];
        }
        out.down_sample = scale;
        d.status = qeltest::decode_logged(s, &in, &out, &d.log);
        d.out_type = in.nColorspace;
        d.scale = out.down_sample;
        d.mode = s->idctflag;
        d.jpeg_type = out.jpeg_type;
        for (int c = 0; c < 4; ++c) d.stride[c] = out.out_stride[c];
        d.geom = s->geom;
        return d;
    }

    // Generous planes and the library's strides: every block written whole.
    Decoded decode_roomy(PlaneSet set, const std::vector<uint8_t> &jpeg, int scale, int out_type, int mode, int nc,
                         uint8_t fill = kFill) {
        const size_t sizes[4] = {kCapacity, kCapacity, kCapacity, kCapacity};
        const int32_t strides[4] = {0, 0, 0, 0};
        return decode(set, jpeg, scale, out_type, mode, sizes, strides, nc, fill);
    }

    // Room for the planes of the largest picture below at scale 16.
    static constexpr size_t kCapacity = 4 * 160 * 160;
    std::unique_ptr<GuardedPlane> planes_[kPlaneSets][4];
};

// Samples of plane c that differ between two decodes over w x h.
int differing(const Decoded &a, const Decoded &b, int c, int w, int h) {
    int bad = 0;
    for (int y = 0; y < h; ++y)
        bad += std::memcmp(a.plane[c] + int64_t(y) * a.stride[c], b.plane[c] + int64_t(y) * b.stride[c], size_t(w)) != 0;
    return bad;
}


enum class Room { Tight, WholeBlocks, PictureRows, FallBack };

const char *room_name(Room r) {
    switch (r) {
    case Room::Tight: return "tight rows";
    case Room::WholeBlocks: return "whole blocks";
    case Room::PictureRows: return "picture rows at the library's stride";
    case Room::FallBack: return "tight planes without host strides";
    }
    return "";
}

class GeometrySweep : public GeometryTest, public ::testing::WithParamInterface<Coding> {};

TEST_P(GeometrySweep, PlanesOfExactlyTheCheckedSizeHoldTheRoomyDecode) {
    const Coding coding = GetParam();
    int failures = 0;
    for (const Layout &l : accepted_layouts()) {
        if (l.nc == 1 && coding == Coding::OneComponentScans) continue;
        for (auto [w, h] : {std::pair{33, 35}, std::pair{64, 48}, std::pair{32, 32}}) {
            const Picture pic{w, h, l};
            const std::vector<uint8_t> jpeg = encode(pic, coding);
            for (int scale : {8, 1, 2, 3, 4, 5, 6, 7, 16}) {
                for (int mode : {0, 1, 3, 9}) {
                    if (scale != 8 && mode != 1) continue; // other scales run mode 1 only
                    for (int out_type : {5, 1, 3, 4}) {
                        auto where = [&] {
                            return testing::Message() << describe(l) << " " << w << "x" << h << " " << coding_name(coding)
                                                      << " scale " << scale << " mode " << mode << " out " << out_type;
                        };
                        const Decoded roomy = decode_roomy(kRoomy, jpeg, scale, out_type, mode, l.nc);
                        ASSERT_GT(roomy.status, 0) << where() << "\n" << roomy.log;
                        // A refused output type decodes as the native one, covered by out 5.
                        if (roomy.out_type != out_type) continue;
                        const qel_plane_geometry *g = roomy.geom.comp;
                        for (Room room : {Room::Tight, Room::WholeBlocks, Room::PictureRows, Room::FallBack}) {
                            size_t sizes[4];
                            int32_t strides[4];
                            for (int c = 0; c < l.nc; ++c) {
                                const size_t tight = size_t(g[c].plane_w) * size_t(g[c].plane_h);
                                const size_t lib = size_t(roomy.stride[c]);
                                switch (room) {
                                case Room::Tight: sizes[c] = tight; strides[c] = g[0].plane_w; break;
                                case Room::WholeBlocks: sizes[c] = lib * size_t(g[c].extent_rows); strides[c] = 0; break;
                                case Room::PictureRows: sizes[c] = lib * size_t(g[c].plane_h); strides[c] = 0; break;
                                case Room::FallBack: sizes[c] = tight; strides[c] = 0; break;
                                }
                            }
                            const Decoded d = decode(kExact, jpeg, scale, out_type, mode, sizes, strides, l.nc);
                            EXPECT_GT(d.status, 0) << where() << " room: " << room_name(room) << "\n" << d.log;
                            if (d.status <= 0) {
                                if (++failures > 10) return;
                                continue;
                            }
                            if (room == Room::Tight) {
                                // Exactly the checked size: a byte less is refused.
                                for (int c = 0; c < l.nc; ++c) {
                                    if (sizes[c] == 0) continue;
                                    --sizes[c];
                                    const Decoded less = decode(kOther, jpeg, scale, out_type, mode, sizes, strides, l.nc);
                                    ++sizes[c];
                                    EXPECT_EQ(less.status, JPEG_DEC_ERR_MEMORY) << where() << " plane " << c << " a byte short";
                                }
                            }
                            for (int c = 0; c < l.nc; ++c) {
                                const int bad = differing(d, roomy, c, g[c].plane_w, g[c].plane_h);
                                EXPECT_EQ(bad, 0) << where() << " room: " << room_name(room) << " plane " << c;
                                if (bad && ++failures > 10) return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// File output writes the planes tightly one after another: the same
// samples as a decode into memory, for every layout and coding, native and
// as 4:2:0.
TEST_F(GeometryTest, FileOutputHoldsThePlanesOfTheMemoryDecode) {
    int failures = 0;
    for (const Layout &l : accepted_layouts()) {
        for (Coding coding : {Coding::Interleaved, Coding::OneComponentScans, Coding::Progressive}) {
            if (l.nc == 1 && coding == Coding::OneComponentScans) continue;
            for (auto [w, h] : {std::pair{33, 35}, std::pair{64, 48}}) {
                const std::vector<uint8_t> jpeg = encode(Picture{w, h, l}, coding);
                for (int out_type : {5, 1}) {
                    auto where = [&] {
                        return testing::Message() << describe(l) << " " << w << "x" << h << " " << coding_name(coding)
                                                  << " out " << out_type;
                    };
                    // Zero-filled like the file's bands, for samples no block writes.
                    const Decoded memory = decode_roomy(kRoomy, jpeg, 8, out_type, 1, l.nc, 0);
                    ASSERT_GT(memory.status, 0) << where() << "\n" << memory.log;
                    if (memory.out_type != out_type) continue;

                    FILE *f = std::tmpfile();
                    ASSERT_NE(f, nullptr);
                    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, 1};
                    JPEG_DEC_OUTPUT_PARAM out{};
                    out.out_file = f;
                    out.down_sample = 8;
                    std::string log;
                    const int r = qeltest::decode_logged(s, &in, &out, &log);
                    std::fseek(f, 0, SEEK_END);
                    std::vector<uint8_t> file(size_t(std::ftell(f)));
                    std::rewind(f);
                    const size_t got = std::fread(file.data(), 1, file.size(), f);
                    std::fclose(f);
                    ASSERT_GT(r, 0) << where() << "\n" << log;
                    ASSERT_EQ(got, file.size());

                    size_t at = 0, bad = 0;
                    for (int c = 0; c < l.nc; ++c) {
                        const qel_plane_geometry &g = memory.geom.comp[c];
                        EXPECT_EQ(out.out_stride[c], g.plane_w) << where() << " plane " << c;
                        for (int y = 0; y < g.plane_h && at + size_t(g.plane_w) <= file.size(); ++y, at += size_t(g.plane_w))
                            bad += std::memcmp(file.data() + at, memory.plane[c] + int64_t(y) * memory.stride[c],
                                               size_t(g.plane_w)) != 0;
                    }
                    EXPECT_EQ(file.size(), at) << where();
                    EXPECT_EQ(bad, 0u) << where() << " rows differ";
                    if ((bad || file.size() != at) && ++failures > 10) return;
                }
            }
        }
    }
}

// Native chroma samples per 4:2:0 chroma sample in one direction: a 4:2:0
// chroma plane has one sample for two luma samples, chroma sampled `fc`
// times where luma is sampled `f0` times has 2 x fc / f0 for those two.
// Only whole ratios are decimated; a plane narrower than the 4:2:0 one keeps
// its own positions.
int native_per_420(int fc, int f0) { return (2 * fc) % f0 == 0 && 2 * fc >= f0 ? 2 * fc / f0 : 1; }

// 4:2:0 output against the native planes of the same picture: luma the same,
// each chroma sample (x, y) the native one at (x * kx, y * ky), where a
// direction the picture type converts has the ratio above and the other 1:
// rows and columns for 4:4:4 types, rows for 4:2:2, columns for 4:4:0, none
// for 4:2:0. Every 4:2:0 sample has its native one unless the chroma plane
// is narrower than the 4:2:0 plane.
TEST_F(GeometryTest, FourTwoZeroKeepsTheNativeSamplesOfItsGrid) {
    int failures = 0;
    for (const Layout &l : accepted_layouts()) {
        if (l.nc != 3) continue;
        for (Coding coding : {Coding::Interleaved, Coding::Progressive}) {
            for (auto [w, h] : {std::pair{33, 35}, std::pair{64, 48}}) {
                const std::vector<uint8_t> jpeg = encode(Picture{w, h, l}, coding);
                for (int scale : {8, 1, 2, 3, 4, 5, 6, 7, 16}) {
                    for (int mode : {0, 1, 9}) {
                        if (scale != 8 && mode != 1) continue;
                        const Decoded native = decode_roomy(kRoomy, jpeg, scale, 5, mode, 3);
                        const Decoded yuv420 = decode_roomy(kExact, jpeg, scale, 1, mode, 3);
                        auto where = [&] {
                            return testing::Message() << describe(l) << " " << w << "x" << h << " " << coding_name(coding)
                                                      << " scale " << scale << " mode " << mode;
                        };
                        ASSERT_GT(native.status, 0) << where() << "\n" << native.log;
                        ASSERT_GT(yuv420.status, 0) << where() << "\n" << yuv420.log;
                        if (yuv420.out_type != 1) continue; // no 4:2:0 output of this type
                        const int t = native.jpeg_type;
                        const bool rows = t == JPEG_TYPE_YUV444 || t == JPEG_TYPE_YUV444_ITU || t == JPEG_TYPE_YUV422 ||
                                          t == JPEG_TYPE_YUV422_ITU;
                        const bool cols = t == JPEG_TYPE_YUV444 || t == JPEG_TYPE_YUV444_ITU || t == JPEG_TYPE_YUV440 ||
                                          t == JPEG_TYPE_YUV440_ITU;
                        for (int c = 0; c < 3; ++c) {
                            const qel_plane_geometry &n = native.geom.comp[c], &q = yuv420.geom.comp[c];
                            const int kx = c > 0 && cols ? native_per_420(l.h[c], l.h[0]) : 1;
                            const int ky = c > 0 && rows ? native_per_420(l.v[c], l.v[0]) : 1;
                            const bool narrower = (c > 0 && cols && 2 * l.h[c] < l.h[0]) || (c > 0 && rows && 2 * l.v[c] < l.v[0]);
                            int bad = 0, uncovered = 0;
                            for (int y = 0; y < q.plane_h; ++y)
                                for (int x = 0; x < q.plane_w; ++x) {
                                    if (x * kx >= n.plane_w || y * ky >= n.plane_h) {
                                        ++uncovered;
                                        continue;
                                    }
                                    const uint8_t want = native.plane[c][int64_t(y) * ky * native.stride[c] + x * kx];
                                    bad += yuv420.plane[c][int64_t(y) * yuv420.stride[c] + x] != want;
                                }
                            EXPECT_EQ(bad, 0) << where() << " plane " << c << " of " << q.plane_w << "x" << q.plane_h
                                              << " from " << n.plane_w << "x" << n.plane_h << " every " << kx << "x" << ky;
                            if (!narrower) {
                                EXPECT_EQ(uncovered, 0) << where() << " plane " << c;
                            }
                            if ((bad || (uncovered && !narrower)) && ++failures > 10) return;
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, GeometrySweep,
                         ::testing::Values(Coding::Interleaved, Coding::OneComponentScans, Coding::Progressive),
                         [](const testing::TestParamInfo<Coding> &i) {
                             std::string n = coding_name(i.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

}  // namespace
