// Arithmetic decoding: the decision decoder against a byte-at-a-time model,
// the coefficient models on scans made by a small encoder below (conditioning,
// modes, Se, restarts, invalid codes, data ending early), whole pictures of
// both processes against Huffman twins holding the same coefficients, and
// truncated, damaged and odd streams.
//
// The *_ac*.jpg streams are lossless arithmetic transcodes (jpegtran
// -arithmetic) of cjpeg pictures whose Huffman twins are in tests/data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arith.h"
#include "jpegdec.h"
#include "qel_core.h"
#include "stream_builder.h"
#include "tables.h"
#include "test_util.h"

using qeltest::data_path;
using qeltest::FrameFacts;
using qeltest::read_file;

namespace {

// ---- encoder ----

// Binary arithmetic encoder of the decoder's conventions: the MPS takes the
// lower sub-interval unless the LPS one is larger. The carry goes straight
// into the bytes already written; finish() ends on a value whose remaining
// bits are zeros (what a decoder reads after a marker), drops trailing zero
// bytes and stuffs every 0xFF with 0x00.
class Encoder {
  public:
    void code(uint8_t &st, int bit) {
        const uint32_t e = qel_arith_states[st & 0x7F];
        const uint32_t qe = e >> 16;
        const int mps = st >> 7;
        a_ -= qe;
        if (bit == mps) {
            if (a_ >= 0x8000) return;
            if (a_ < qe) add(a_), a_ = qe;
            st = uint8_t((st & 0x80) | ((e >> 8) & 0x7F));
        } else {
            if (a_ >= qe) add(a_), a_ = qe;
            st = uint8_t((st & 0x80) ^ (e & 0xFF));
        }
        while (a_ < 0x8000) {
            a_ <<= 1;
            shift();
        }
    }
    void code_fixed(int bit) {
        uint8_t st = QEL_ARITH_FIXED_STATE;
        code(st, bit);
        EXPECT_EQ(st, QEL_ARITH_FIXED_STATE);
    }
    std::vector<uint8_t> finish() {
        c_ = (c_ + 0x7FFF) & ~uint64_t(0x7FFF); // within [c, c + a): a >= 0x8000
        carry();
        for (int i = 0; i < 24; ++i) shift();
        while (!out_.empty() && out_.back() == 0) out_.pop_back();
        std::vector<uint8_t> stuffed;
        for (uint8_t b : out_) {
            stuffed.push_back(b);
            if (b == 0xFF) stuffed.push_back(0);
        }
        *this = Encoder();
        return stuffed;
    }

  private:
    void add(uint32_t v) {
        c_ += v;
        carry();
    }
    // Bits of c above the window and the cnt bits not yet written belong to
    // the bytes written.
    void carry() {
        if (!(c_ >> (16 + cnt_))) return;
        c_ -= uint64_t(1) << (16 + cnt_);
        size_t i = out_.size();
        ASSERT_GT(i, 0u);
        while (i-- > 0 && ++out_[i] == 0) ASSERT_GT(i, 0u);
    }
    void shift() {
        c_ <<= 1;
        if (++cnt_ == 8) {
            out_.push_back(uint8_t(c_ >> 16));
            c_ &= 0xFFFF;
            cnt_ = 0;
        }
    }
    uint64_t c_ = 0;
    uint32_t a_ = 0x10000;
    int cnt_ = 0;
    std::vector<uint8_t> out_;
};

struct Conditioning {
    int L = 0, U = 1, K = 5;
    uint32_t small() const { return (1u << L) >> 1; }
    uint32_t large() const { return (1u << U) >> 1; }
};

void encode_dc_diff(Encoder &enc, uint8_t *stats, int32_t &ctx, const Conditioning &cond, int diff) {
    uint8_t *st = stats + ctx;
    if (diff == 0) {
        enc.code(*st, 0);
        ctx = 0;
        return;
    }
    enc.code(*st, 1);
    const int sign = diff < 0;
    enc.code(st[1], sign);
    st += 2 + sign;
    const uint32_t sz = uint32_t(sign ? -diff : diff) - 1;
    uint32_t m = 0;
    if (sz == 0) {
        enc.code(*st, 0);
    } else {
        enc.code(*st, 1);
        m = 1;
        st = stats + 20;
        for (; (m << 1) <= sz; m <<= 1, ++st) enc.code(*st, 1);
        enc.code(*st, 0);
    }
    ctx = m < cond.small() ? 0 : m > cond.large() ? 12 + 4 * sign : 4 + 4 * sign;
    st += 14;
    for (uint32_t b = m >> 1; b; b >>= 1) enc.code(*st, (sz & b) ? 1 : 0);
}

void encode_ac_value(Encoder &enc, uint8_t *ac, uint8_t *st, bool high, int v) {
    enc.code_fixed(v < 0);
    st += 2;
    const uint32_t sz = uint32_t(v < 0 ? -v : v) - 1;
    uint32_t m = 0;
    if (sz == 0) {
        enc.code(*st, 0);
    } else {
        enc.code(*st, 1);
        if (sz == 1) {
            enc.code(*st, 0);
            m = 1;
        } else {
            enc.code(*st, 1);
            m = 2;
            st = ac + (high ? 217 : 189);
            for (; (m << 1) <= sz; m <<= 1, ++st) enc.code(*st, 1);
            enc.code(*st, 0);
        }
    }
    st += 14;
    for (uint32_t b = m >> 1; b; b >>= 1) enc.code(*st, (sz & b) ? 1 : 0);
}

// Band k0..Se of zigzag values (already shifted by the point transform).
void encode_ac_band(Encoder &enc, uint8_t *ac, const int *zz, int k0, int Se, int K) {
    int last = 0;
    for (int k = k0; k <= Se; ++k)
        if (zz[k]) last = k;
    for (int k = k0; k <= Se; ++k) {
        uint8_t *st = ac + 3 * (k - 1);
        if (k > last) {
            enc.code(*st, 1);
            return;
        }
        enc.code(*st, 0);
        for (; zz[k] == 0; st += 3, ++k) enc.code(st[1], 0);
        enc.code(st[1], 1);
        encode_ac_value(enc, ac, st, k > K, zz[k]);
    }
}

// Refinement of bit Al of the zigzag coefficients zz (whole values), Ah = Al + 1.
void encode_ac_refine(Encoder &enc, uint8_t *ac, const int *zz, int Ss, int Se, int Al) {
    auto mag = [&](int k) { return zz[k] < 0 ? -zz[k] : zz[k]; };
    int eobx = 0, eob = 0;
    for (int k = Ss; k <= Se; ++k) {
        if (mag(k) >> (Al + 1)) eobx = k;
        if (mag(k) >> Al) eob = k;
    }
    for (int k = Ss; k <= Se; ++k) {
        uint8_t *st = ac + 3 * (k - 1);
        if (k > eobx) {
            if (k > eob) {
                enc.code(*st, 1);
                return;
            }
            enc.code(*st, 0);
        }
        for (;; st += 3, ++k) {
            if (mag(k) >> (Al + 1)) {
                enc.code(st[2], (mag(k) >> Al) & 1);
                break;
            }
            if (mag(k) >> Al) {
                enc.code(st[1], 1);
                enc.code_fixed(zz[k] < 0);
                break;
            }
            enc.code(st[1], 0);
        }
    }
}

// ---- streams ----

using qeltest::Block;
using qeltest::BlockPicture;
using qeltest::DacEntry;
using qeltest::FrameComponent;
using qeltest::ScanComponent;

// A frame component and the DC and AC table number its scans use.
struct Component {
    int id, h, v, tq;
    int tables = 0;
};

struct Scan {
    std::vector<int> comps; // indices into the frame's components
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
    int header_se = -1; // Se written in the header when not Se
};

std::vector<FrameComponent> frame_components(const std::vector<Component> &comps) {
    std::vector<FrameComponent> out;
    for (const Component &c : comps) out.push_back({c.id, c.h, c.v, c.tq});
    return out;
}

// A picture of quantized coefficients and how to code it.
struct Frame {
    Frame(std::vector<Component> comps, int width, int height)
        : pic(width, height, frame_components(comps)), comps(std::move(comps)) {}
    BlockPicture pic;
    std::vector<Component> comps;
    bool progressive = false;
    uint16_t q[4][64]; // natural order
    int restart = 0;   // MCUs per restart interval
    Conditioning cond_dc[16], cond_ac[16];
    std::vector<DacEntry> dac;                       // entries to write
    std::vector<std::vector<uint8_t>> between_scans; // whole segments written after scan i
    // The number of component c's DC and AC tables.
    int table(int c) const { return comps[size_t(c)].tables; }
    // The scan's components as its header names them.
    std::vector<ScanComponent> scan_components(const Scan &sc) const {
        std::vector<ScanComponent> out;
        for (int i : sc.comps) out.push_back({comps[size_t(i)].id, table(i), table(i)});
        return out;
    }
    // Sets the conditioning the DAC entries give.
    void condition(std::vector<DacEntry> entries) {
        for (const DacEntry &e : entries) {
            if (e.cls == 1) cond_ac[e.tb].K = e.value;
            else cond_dc[e.tb].L = e.value & 15, cond_dc[e.tb].U = e.value >> 4;
        }
        dac = std::move(entries);
    }
};

// Sets every coefficient from `fill` (component, bx, by, k).
template <class Fill>
void fill_blocks(Frame &f, Fill fill) {
    BlockPicture &p = f.pic;
    for (size_t i = 0; i < p.comps.size(); ++i)
        for (int by = 0; by < p.rows(int(i)); ++by)
            for (int bx = 0; bx < p.cols(int(i)); ++bx)
                for (int k = 0; k < 64; ++k) p.block(int(i), bx, by).zz[k] = fill(int(i), bx, by, k);
}

// Random blocks whose DC values stay within 11 bits and AC values within
// the range their position allows; about `density` of the AC values nonzero.
Frame random_frame(uint32_t seed, std::vector<Component> comps, int w, int h, double density = 0.25) {
    Frame f(std::move(comps), w, h);
    std::mt19937 rng(seed);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 64; ++i) f.q[t][i] = uint16_t(1 + (rng() % 12) + i / 8);
    fill_blocks(f, [&](int, int, int, int k) {
        if (k == 0) return int(rng() % 200) - 100;
        if (std::uniform_real_distribution<double>(0, 1)(rng) > density * (k < 10 ? 2.0 : 0.6)) return 0;
        const int lim = k < 6 ? 400 : 40;
        const int v = int(rng() % (2 * lim + 1)) - lim;
        return v ? v : 1;
    });
    return f;
}

Component component(int id, int h, int v, int tq, int tables = 0) { return {id, h, v, tq, tables}; }
std::vector<Component> gray() { return {component(1, 1, 1, 0)}; }
std::vector<Component> yuv(int h0, int v0) {
    return {component(1, h0, v0, 0), component(2, 1, 1, 1, 1), component(3, 1, 1, 1, 1)};
}

// Entropy-coded data of one scan, restart markers included.
std::vector<uint8_t> encode_scan(const Frame &f, const Scan &sc) {
    uint8_t dc_stats[16][64], ac_stats[16][256];
    int32_t pred[4], ctx[4];
    Encoder enc;
    auto reset = [&] {
        std::memset(dc_stats, 0, sizeof dc_stats);
        std::memset(ac_stats, 0, sizeof ac_stats);
        std::fill(pred, pred + 4, 0);
        std::fill(ctx, ctx + 4, 0);
    };
    reset();
    std::vector<uint8_t> out;
    auto restart = [&](int n) {
        std::vector<uint8_t> d = enc.finish();
        out.insert(out.end(), d.begin(), d.end());
        out.push_back(0xFF);
        out.push_back(uint8_t(0xD0 + n % 8));
        reset();
    };
    auto code = [&](size_t i, const Block &b) {
        const int t = f.table(sc.comps[i]);
        if (sc.Ss == 0 && sc.Ah == 0) {
            const int v = b.zz[0] >> sc.Al;
            encode_dc_diff(enc, dc_stats[t], ctx[i], f.cond_dc[t], v - pred[i]);
            pred[i] = v;
        } else if (sc.Ss == 0) {
            enc.code_fixed((b.zz[0] >> sc.Al) & 1);
        }
        if (sc.Se == 0) return;
        const int k0 = sc.Ss == 0 ? 1 : sc.Ss;
        if (sc.Ah == 0) {
            int zz[64];
            for (int k = 0; k < 64; ++k) zz[k] = b.zz[k] < 0 ? -(-b.zz[k] >> sc.Al) : b.zz[k] >> sc.Al;
            encode_ac_band(enc, ac_stats[t], zz, k0, sc.Se, f.cond_ac[t].K);
        } else {
            encode_ac_refine(enc, ac_stats[t], b.zz, k0, sc.Se, sc.Al);
        }
    };
    qeltest::walk_scan(f.pic, f.scan_components(sc), f.restart, restart, code);
    std::vector<uint8_t> d = enc.finish();
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

std::vector<uint8_t> build_stream(const Frame &f, const std::vector<Scan> &scans, bool eoi = true) {
    qeltest::StreamBuilder b;
    b.soi();
    for (int t = 0; t < 4; ++t) {
        std::vector<int> zigzag;
        for (int k = 0; k < 64; ++k) zigzag.push_back(f.q[t][natural_order[k]]);
        b.dqt(t, zigzag);
    }
    b.sof(f.progressive ? QEL_M_SOF10 : QEL_M_SOF9, f.pic);
    b.dac(f.dac.empty() ? std::vector<DacEntry>{{0, 0, 0x10}} : f.dac); // the defaults of table 0
    if (f.restart) b.dri(f.restart);
    for (size_t n = 0; n < scans.size(); ++n) {
        const Scan &sc = scans[n];
        b.sos(f.scan_components(sc), sc.Ss, sc.header_se >= 0 ? sc.header_se : sc.Se, sc.Ah, sc.Al);
        b.data(encode_scan(f, sc));
        if (n < f.between_scans.size()) b.data(f.between_scans[n]);
    }
    if (eoi) b.eoi();
    return b.out;
}

// One interleaved sequential scan.
std::vector<Scan> sequential_scans(const Frame &f) {
    Scan sc;
    for (size_t i = 0; i < f.comps.size(); ++i) sc.comps.push_back(int(i));
    return {sc};
}

// DC in two steps, then bands with successive approximation, per component.
std::vector<Scan> progressive_scans(const Frame &f) {
    std::vector<Scan> out;
    Scan dc;
    for (size_t i = 0; i < f.comps.size(); ++i) dc.comps.push_back(int(i));
    dc.Se = 0;
    dc.Al = 1;
    out.push_back(dc);
    for (size_t i = 0; i < f.comps.size(); ++i) {
        out.push_back({{int(i)}, 1, 5, 0, 2});
        out.push_back({{int(i)}, 6, 63, 0, 1});
    }
    dc.Ah = 1;
    dc.Al = 0;
    out.push_back(dc);
    for (size_t i = 0; i < f.comps.size(); ++i) {
        out.push_back({{int(i)}, 1, 5, 2, 1});
        out.push_back({{int(i)}, 1, 5, 1, 0});
        out.push_back({{int(i)}, 6, 63, 1, 0});
    }
    return out;
}

// ---- decision decoder ----

// The decoder as a byte-at-a-time model: renormalisation bit by bit, a byte
// taken whenever the counter runs out; the data's end flagged on the first
// byte asked for beyond it.
struct ModelDecoder {
    const uint8_t *p, *end;
    uint32_t c = 0, a = 0;
    int ct = -16;
    bool marker = false, ended = false;

    uint32_t byte() {
        if (marker) return 0;
        for (bool ff = false;;) {
            if (p >= end) {
                ended = marker = true;
                return 0;
            }
            const uint32_t b = *p++;
            if (!ff && b != 0xFF) return b;
            if (!ff) {
                ff = true;
                continue;
            }
            if (b == 0xFF) continue;
            if (b == 0) return 0xFF;
            marker = true;
            return 0;
        }
    }
    int decide(uint8_t &st) {
        while (a < 0x8000) {
            if (--ct < 0) {
                c = c << 8 | byte();
                ct += 8;
                if (ct < 0 && ++ct == 0) a = 0x8000;
            }
            a <<= 1;
        }
        const uint32_t e = qel_arith_states[st & 0x7F];
        const uint32_t qe = e >> 16, nl = e & 0xFF, nm = (e >> 8) & 0xFF;
        const int mps = st >> 7;
        a -= qe;
        const uint32_t t = a << ct;
        if (c >= t) {
            c -= t;
            const bool exchange = a < qe;
            a = qe;
            st = uint8_t((st & 0x80) ^ (exchange ? nm : nl));
            return exchange ? mps : !mps;
        }
        if (a < 0x8000) {
            const bool lps = a < qe;
            st = uint8_t((st & 0x80) ^ (lps ? nl : nm));
            return lps ? !mps : mps;
        }
        return mps;
    }
};

class ArithHandle : public qeltest::HandleTest {
  protected:
    // Points the decoder at `data` (held in a block of exactly its size) for
    // a fresh interval.
    void start(const std::vector<uint8_t> &data) {
        exact_.reset(new uint8_t[data.size() + 1]);
        if (!data.empty()) std::memcpy(exact_.get(), data.data(), data.size());
        s->next_input_byte = exact_.get();
        s->bytes_in_buffer = int32_t(data.size());
        s->unread_marker = 0;
        s->insufficient_data = 0;
        s->end_of_data = 0;
        s->arith = qel_arith_entropy{};
    }
    std::unique_ptr<uint8_t[]> exact_;
};

TEST_F(ArithHandle, FirstDecisionTakesTwoBytesAgainstAnIntervalOf0x10000) {
    // State 0: Qe 0x5A1D. The first decision compares the first two bytes
    // with 0x10000 - Qe = 0xA5E3.
    struct Case {
        std::vector<uint8_t> data;
        int bit;
        uint8_t state; // afterwards
        bool ended;
    };
    const Case cases[] = {
        {{0xA5, 0xE2}, 0, 0x00, false}, // MPS, interval still >= 0x8000: the state stays
        {{0xA5, 0xE3}, 1, 0x81, false}, // LPS: next state 1 with the MPS switched
        {{0xA5}, 0, 0x00, true},        // a second byte is needed: the data ended
        {{0xFF, 0x00, 0x12}, 1, 0x81, false}, // a stuffed 0xFF is a data byte
        {{0xA5, 0xFF, 0xD0}, 0, 0x00, false}, // a marker gives zeros, without ending the data
    };
    for (const Case &k : cases) {
        start(k.data);
        uint8_t st = 0;
        EXPECT_EQ(qel_jpegdec_arith_decode(s, &st), k.bit);
        EXPECT_EQ(st, k.state);
        EXPECT_EQ(s->insufficient_data != 0, k.ended) << int(k.data.size());
    }
    // Second decision of 50 00 in state 0: the interval 0xA5E3 - 0x5A1D
    // falls below Qe and the code lies above it: the MPS by the exchange, and
    // the state moves on to 1.
    start({0x50, 0x00});
    uint8_t st = 0;
    EXPECT_EQ(qel_jpegdec_arith_decode(s, &st), 0);
    EXPECT_EQ(qel_jpegdec_arith_decode(s, &st), 0);
    EXPECT_EQ(st, 0x01);
}

TEST(ArithStates, TableFacts) {
    // The fixed state maps to itself; every other next state is a state.
    EXPECT_EQ(qel_arith_states[QEL_ARITH_FIXED_STATE], (0x5A1Du << 16) | (113u << 8) | 113u);
    for (int i = 0; i < 113; ++i) {
        const uint32_t e = qel_arith_states[i];
        EXPECT_LT((e >> 8) & 0x7F, 113u) << i;
        EXPECT_LT(e & 0x7F, 113u) << i;
        EXPECT_GT(e >> 16, 0u) << i;
        EXPECT_LT(e >> 16, 0x8000u) << i;
    }
}

TEST_F(ArithHandle, DecisionsMatchTheByteAtATimeModel) {
    // Random codes with stuffed bytes, fill bytes, markers and early ends;
    // random statistics: every decision and the moment the data is reported
    // to have ended agree with the model.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<uint8_t> data(rng() % 40);
        for (uint8_t &b : data) b = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
        for (size_t i = 0; i + 1 < data.size(); ++i)
            if (data[i] == 0xFF && rng() % 3) data[i + 1] = (rng() % 5 == 0) ? uint8_t(0xD0 + rng() % 8) : 0;
        start(data);
        ModelDecoder model{data.data(), data.data() + data.size()};
        uint8_t ours[8], theirs[8];
        for (int i = 0; i < 8; ++i) ours[i] = theirs[i] = uint8_t(rng() % 2 ? rng() % 113 : (rng() % 113) | 0x80);
        ours[7] = theirs[7] = QEL_ARITH_FIXED_STATE;
        for (int n = 0; n < 300; ++n) {
            const int i = int(rng() % 8);
            const int expected = model.decide(theirs[i]);
            ASSERT_EQ(qel_jpegdec_arith_decode(s, &ours[i]), expected) << "trial " << trial << " decision " << n;
            ASSERT_EQ(ours[i], theirs[i]) << "trial " << trial << " decision " << n;
            ASSERT_EQ(s->insufficient_data != 0, model.ended) << "trial " << trial << " decision " << n;
        }
    }
}

// ---- coefficient models on crafted scans ----

// What a decoder stores for zigzag coefficient k of value v in a mode (DC:
// the predictor's sum, starting where the mode starts it).
int16_t stored(int mode, const uint16_t *q, int k, int v, const MJpegDecodeContext *s) {
    const bool scan_order = mode == 7 || mode == 8 || mode == 9;
    const int p = scan_order ? s->scan_order[k] : natural_order[k];
    if (k == 0) return int16_t(mode == 0 || scan_order ? 1024 + int(q[0]) * v : v);
    return int16_t(mode == 1 ? v : v * int(int16_t(q[p])));
}

// A handle set up as the frame and scan headers of `f` and `sc` would set
// it, decoding sequential scans MCU by MCU or progressive scans into
// coefficient buffers.
class Rig : public ArithHandle {
  protected:
    void TearDown() override {
        for (int c = 0; c < 4; ++c) {
            qel_jpegdec_free_coef_buffer(s, c);
        }
        ArithHandle::TearDown();
    }
    static void qel_jpegdec_free_coef_buffer(MJpegDecodeContext *s, int c) {
        std::free(s->whole_image[c]);
        std::free(s->coef_nonzero[c]);
        s->whole_image[c] = nullptr;
        s->coef_nonzero[c] = nullptr;
    }

    void set_frame(const Frame &f, int mode) {
        s->width = f.pic.width;
        s->height = f.pic.height;
        s->bits = 8;
        s->nb_components = int(f.comps.size());
        s->h_max = f.pic.hmax;
        s->v_max = f.pic.vmax;
        s->idctflag = mode;
        s->progressive_mode = f.progressive;
        s->restart_interval = f.restart;
        s->cpu_flags = CPU_ALL;
        if (mode == 7 || mode == 8 || mode == 9) qel_jpegdec_init_scan_order(s);
        std::memcpy(s->quant_matrixes, f.q, sizeof f.q);
        for (size_t c = 0; c < f.comps.size(); ++c) {
            s->component_id[c] = f.comps[c].id - 1;
            s->h_count[c] = f.comps[c].h;
            s->v_count[c] = f.comps[c].v;
            s->quant_index[c] = f.comps[c].tq;
        }
        qel_jpegdec_reset_arith_conditioning(s);
        for (const DacEntry &e : f.dac) {
            if (e.cls == 1) {
                s->arith_ac_K[e.tb] = uint8_t(e.value);
            } else {
                s->arith_dc_L[e.tb] = uint8_t(e.value & 15);
                s->arith_dc_U[e.tb] = uint8_t(e.value >> 4);
            }
        }
    }
    void set_scan(const Frame &f, const Scan &sc) {
        const int ns = int(sc.comps.size());
        s->comps_in_scan = ns;
        int b = 0;
        for (int i = 0; i < ns; ++i) {
            const Component &c = f.comps[size_t(sc.comps[size_t(i)])];
            s->comp_index[i] = sc.comps[size_t(i)];
            s->dc_tbl_no[i] = c.tables;
            s->ac_tbl_no[i] = c.tables;
            s->h_scount[i] = ns > 1 ? c.h : 1;
            s->v_scount[i] = ns > 1 ? c.v : 1;
            s->nb_blocks[i] = s->h_scount[i] * s->v_scount[i];
            for (int k = 0; k < s->nb_blocks[i]; ++k) s->MCU_membership[b++] = sc.comps[size_t(i)];
        }
        s->blocks_in_MCU = b;
        s->Ss = sc.Ss;
        s->Se = sc.header_se >= 0 ? sc.header_se : sc.Se;
        s->Ah = sc.Ah;
        s->Al = sc.Al;
        if (ns > 1) {
            s->mcu_width = 8 * f.pic.hmax;
            s->mcu_height = 8 * f.pic.vmax;
        } else {
            s->mcu_width = 8 * f.pic.hmax / f.comps[size_t(sc.comps[0])].h;
            s->mcu_height = 8 * f.pic.vmax / f.comps[size_t(sc.comps[0])].v;
        }
        s->mb_width = (f.pic.width + s->mcu_width - 1) / s->mcu_width;
        s->mb_height = (f.pic.height + s->mcu_height - 1) / s->mcu_height;
        s->next_restart_num = 0;
    }

    // Decodes the sequential scan `data` MCU by MCU; the blocks of every MCU in order.
    std::vector<std::array<int16_t, 64>> decode_sequential(const Frame &f, const Scan &sc,
                                                           const std::vector<uint8_t> &data, int mode,
                                                           std::vector<uint8_t> *extents = nullptr) {
        set_frame(f, mode);
        set_scan(f, sc);
        start(data);
        EXPECT_EQ(qel_jpegdec_start_pass_arith_decoder(s), 0);
        std::vector<std::array<int16_t, 64>> out;
        const int nb = s->blocks_in_MCU;
        for (int m = 0; m < s->mb_width * s->mb_height; ++m) {
            alignas(16) int16_t blocks[10][64];
            uint8_t ext[10];
            int failed = -1;
            EXPECT_EQ(qel_jpegdec_arith_decode_mcus(s, 1, blocks, ext, &failed), 1);
            EXPECT_EQ(failed, 0);
            for (int b = 0; b < nb; ++b) {
                std::array<int16_t, 64> blk;
                std::memcpy(blk.data(), blocks[b], sizeof blocks[b]);
                out.push_back(blk);
                if (extents) extents->push_back(ext[b]);
            }
        }
        return out;
    }

    // The blocks of `f` in the order of the scan's MCUs, as `mode` stores them.
    std::vector<std::array<int16_t, 64>> expected_sequential(const Frame &f, const Scan &sc, int mode) {
        std::vector<std::array<int16_t, 64>> out;
        const int se = std::min(sc.header_se >= 0 ? sc.header_se : sc.Se, 63);
        const bool so = mode == 7 || mode == 8 || mode == 9;
        auto store = [&](size_t i, const Block &b) {
            const uint16_t *q = f.q[f.comps[size_t(sc.comps[i])].tq];
            std::array<int16_t, 64> e{};
            for (int k = 0; k <= se; ++k)
                if (k == 0 || b.zz[k]) e[so ? s->scan_order[k] : natural_order[k]] = stored(mode, q, k, b.zz[k], s);
            out.push_back(e);
        };
        qeltest::walk_scan(f.pic, f.scan_components(sc), 0, [](int) {}, store);
        return out;
    }
};

struct SeqCase {
    const char *name;
    std::vector<Component> comps;
    int w, h, mode;
    int se, header_se;
    int restart;
    std::vector<DacEntry> dac;
};

void PrintTo(const SeqCase &c, std::ostream *os) { *os << c.name; }

class ArithSequential : public Rig, public ::testing::WithParamInterface<SeqCase> {};

TEST_P(ArithSequential, DecodesTheEncodedCoefficients) {
    const SeqCase &k = GetParam();
    Frame f = random_frame(11, k.comps, k.w, k.h);
    f.restart = k.restart;
    f.condition(k.dac);
    Scan sc = sequential_scans(f)[0];
    sc.Se = k.se;
    sc.header_se = k.header_se;
    const std::vector<uint8_t> data = encode_scan(f, sc);
    std::vector<uint8_t> data_eoi = data;
    data_eoi.insert(data_eoi.end(), {0xFF, 0xD9});
    std::vector<uint8_t> ext;
    auto got = decode_sequential(f, sc, data_eoi, k.mode, &ext);
    auto want = expected_sequential(f, sc, k.mode);
    ASSERT_EQ(got.size(), want.size());
    for (size_t b = 0; b < got.size(); ++b) {
        ASSERT_EQ(got[b], want[b]) << "block " << b;
        // The extent covers the last nonzero coefficient.
        for (int k2 = 0; k2 < 64; ++k2) {
            const bool so = k.mode == 7 || k.mode == 8 || k.mode == 9;
            if (k2 > ext[b]) {
                ASSERT_EQ(got[b][so ? s->scan_order[k2] : natural_order[k2]], 0) << b;
            }
        }
    }
    EXPECT_EQ(s->insufficient_data, 0);
    EXPECT_EQ(s->unread_marker, 0xD9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArithSequential,
    ::testing::Values(SeqCase{"Gray", gray(), 40, 24, 1, 63, -1, 0, {}},
                      SeqCase{"Yuv420Mode0", yuv(2, 2), 40, 40, 0, 63, -1, 0, {}},
                      SeqCase{"Yuv422Mode7", yuv(2, 1), 48, 16, 7, 63, -1, 0, {}},
                      SeqCase{"Yuv420Mode9", yuv(2, 2), 33, 17, 9, 63, -1, 0, {}},
                      SeqCase{"DcOnly", yuv(1, 1), 24, 24, 1, 0, -1, 0, {}},
                      SeqCase{"BandBeyondTheBlock", gray(), 24, 16, 1, 63, 70, 0, {}},
                      SeqCase{"ShortBand", gray(), 24, 16, 0, 9, -1, 0, {}},
                      SeqCase{"Restarts", yuv(2, 2), 48, 48, 1, 63, -1, 2, {}},
                      SeqCase{"RestartEveryMcu", yuv(2, 1), 40, 24, 0, 63, -1, 1, {}},
                      // DC: L 2, U 4 and L 3 > U 1; AC: Kx 2, 0 and 200.
                      SeqCase{"Conditioning", yuv(2, 2), 40, 40, 1, 63, -1, 0,
                              {{0, 0, 0x42}, {0, 1, 0x13}, {1, 0, 2}, {1, 1, 0}}},
                      SeqCase{"ConditioningKxBeyond63", gray(), 40, 40, 1, 63, -1, 3, {{1, 0, 200}}}),
    [](const ::testing::TestParamInfo<SeqCase> &i) { return i.param.name; });

TEST_F(Rig, DcContextFollowsTheMagnitudeCategory) {
    // Differences of consecutive gray blocks, and the conditioning context of
    // the next difference: 0 small, 4/8 small +/-, 12/16 large +/-. Without a
    // DAC entry, L 0 and U 1: magnitude categories m = |d| - 1 rounded down to
    // a power of two, 0 and 1 small, 2 and above large.
    struct Case {
        int L, U;
        std::vector<int> diffs, contexts;
    };
    const Case cases[] = {
        {0, 1, {0, 1, -1, 2, -2, 3, -3, 300, -5}, {0, 4, 8, 4, 8, 12, 16, 12, 16}},
        {1, 2, {1, 2, -3, 5, -9, 0}, {0, 4, 8, 12, 16, 0}},
        {3, 1, {1, 3, 5, 9}, {0, 0, 12, 12}}, // L > U: small below 4 first, then large above 1
    };
    for (const Case &k : cases) {
        Frame f(gray(), 8 * int(k.diffs.size()), 8);
        for (auto &t : f.q)
            for (auto &v : t) v = 1;
        f.condition({{0, 0, k.U << 4 | k.L}});
        int dc = 0, i = 0;
        fill_blocks(f, [&](int, int, int, int kk) { return kk ? 0 : (dc += k.diffs[size_t(i++)]); });
        const Scan sc = sequential_scans(f)[0];
        std::vector<uint8_t> data = encode_scan(f, sc);
        data.insert(data.end(), {0xFF, 0xD9});
        set_frame(f, 1);
        set_scan(f, sc);
        start(data);
        ASSERT_EQ(qel_jpegdec_start_pass_arith_decoder(s), 0);
        int sum = 0;
        for (size_t m = 0; m < k.diffs.size(); ++m) {
            alignas(16) int16_t blocks[10][64];
            uint8_t ext[10];
            int failed;
            ASSERT_EQ(qel_jpegdec_arith_decode_mcus(s, 1, blocks, ext, &failed), 1);
            sum += k.diffs[m];
            EXPECT_EQ(blocks[0][0], sum) << m;
            EXPECT_EQ(s->arith.dc_context[0], k.contexts[m]) << "L " << k.L << " U " << k.U << " difference " << m;
        }
    }
}

TEST_F(Rig, InvalidCodeLeavesMcusClearedUntilTheNextRestart) {
    // Gray, restart every 4 MCUs. In MCU 1 the zero run of its AC band goes
    // past Se: that block keeps its DC, MCUs 2 and 3 stay cleared, MCU 4 on
    // decode again with fresh statistics.
    Frame f = random_frame(5, gray(), 64, 8);
    f.restart = 4;
    const Scan sc = sequential_scans(f)[0];
    std::vector<uint8_t> data;
    Encoder enc;
    uint8_t dcs[64] = {}, acs[256] = {};
    int32_t ctx = 0;
    int pred = 0;
    for (int m = 0; m < 8; ++m) {
        if (m == 4) {
            auto d = enc.finish();
            data.insert(data.end(), d.begin(), d.end());
            data.insert(data.end(), {0xFF, 0xD0});
            std::memset(dcs, 0, sizeof dcs);
            std::memset(acs, 0, sizeof acs);
            ctx = 0;
            pred = 0;
        }
        const Block &b = f.pic.block(0, m, 0);
        encode_dc_diff(enc, dcs, ctx, Conditioning{}, b.zz[0] - pred);
        pred = b.zz[0];
        if (m == 1) {
            enc.code(acs[0], 0); // not the end of the band
            for (int k = 1; k <= 63; ++k) enc.code(acs[3 * (k - 1) + 1], 0);
            continue; // the decoder gives up here; the rest is never read
        }
        encode_ac_band(enc, acs, b.zz, 1, 63, 5);
    }
    auto d = enc.finish();
    data.insert(data.end(), d.begin(), d.end());
    data.insert(data.end(), {0xFF, 0xD9});
    auto got = decode_sequential(f, sc, data, 1);
    auto want = expected_sequential(f, sc, 1);
    EXPECT_EQ(got[0], want[0]);
    std::array<int16_t, 64> dc_only{};
    dc_only[0] = want[1][0];
    EXPECT_EQ(got[1], dc_only);
    EXPECT_EQ(got[2], (std::array<int16_t, 64>{}));
    EXPECT_EQ(got[3], (std::array<int16_t, 64>{}));
    for (int m = 4; m < 8; ++m) EXPECT_EQ(got[size_t(m)], want[size_t(m)]) << m;
}

TEST_F(Rig, DataEndingEarlyStopsAfterTheMcuThatRanOut) {
    // A gray scan of 16 MCUs cut anywhere: the MCUs before the one that ran
    // out of data are those of the whole scan; that one ends the run.
    Frame f = random_frame(9, gray(), 128, 8);
    const Scan sc = sequential_scans(f)[0];
    const std::vector<uint8_t> data = encode_scan(f, sc);
    set_frame(f, 1);
    set_scan(f, sc);
    const auto want = expected_sequential(f, sc, 1);
    ASSERT_EQ(want.size(), 16u);
    for (size_t cut = 0; cut < data.size(); ++cut) {
        set_frame(f, 1);
        set_scan(f, sc);
        start(std::vector<uint8_t>(data.begin(), data.begin() + long(cut)));
        ASSERT_EQ(qel_jpegdec_start_pass_arith_decoder(s), 0);
        alignas(16) int16_t blocks[16][64];
        uint8_t ext[16];
        int failed;
        const int n = qel_jpegdec_arith_decode_mcus(s, 16, blocks, ext, &failed);
        ASSERT_GE(n, 1);
        ASSERT_EQ(s->insufficient_data, 1) << cut;
        EXPECT_EQ(s->end_of_data, 1);
        EXPECT_EQ(s->unread_marker, 0xD9);
        for (int m = 0; m + 1 < n; ++m)
            ASSERT_EQ(std::memcmp(blocks[m], want[size_t(m)].data(), 128), 0) << "cut " << cut << " MCU " << m;
    }
}

// Progressive scans into coefficient buffers.
class ArithProgressive : public Rig, public ::testing::WithParamInterface<int> {
  protected:
    // Decodes the scans of `f` one after another, each from its own data
    // ending in a marker.
    void decode_scans(const Frame &f, const std::vector<Scan> &scans, int mode) {
        set_frame(f, mode);
        for (size_t c = 0; c < f.comps.size(); ++c) {
            s->blocks_per_row[c] = f.pic.cols(int(c));
            s->block_rows[c] = f.pic.rows(int(c));
            const size_t nblk = size_t(f.pic.cols(int(c))) * size_t(f.pic.rows(int(c)));
            s->whole_image[c] = static_cast<int16_t *>(std::calloc(nblk, 128));
            s->coef_nonzero[c] = static_cast<uint16_t *>(std::calloc(nblk, 2));
        }
        for (const Scan &sc : scans) {
            set_scan(f, sc);
            std::vector<uint8_t> data = encode_scan(f, sc);
            data.insert(data.end(), {0xFF, 0xD9});
            start(data);
            testing::internal::CaptureStdout();
            const int r = qel_jpegdec_decode_mcu_arith_progressive(s);
            log = testing::internal::GetCapturedStdout();
            ASSERT_EQ(r, 0) << log;
            ASSERT_EQ(s->insufficient_data, 0);
        }
    }
    std::string log;
};

TEST_P(ArithProgressive, ScansFillTheBuffersAndTheirMasks) {
    // Every block decoder, with successive approximation and, in the second
    // half, a restart every 3 MCUs; the DC held dequantized in modes 7, 8, 9.
    const int mode = GetParam();
    for (int restart : {0, 3}) {
        Frame f = random_frame(21 + restart, yuv(2, 1), 40, 24, 0.3);
        f.progressive = true;
        f.restart = restart;
        decode_scans(f, progressive_scans(f), mode);
        const bool so = mode == 7 || mode == 8 || mode == 9;
        for (size_t c = 0; c < f.comps.size(); ++c) {
            const Component &comp = f.comps[c];
            const uint16_t *q = f.q[comp.tq];
            // The component's own blocks (an interleaved MCU's padding
            // blocks beyond them are coded only in the DC scans).
            for (int by = 0; by < f.pic.own_rows(int(c)); ++by)
                for (int bx = 0; bx < f.pic.own_cols(int(c)); ++bx) {
                    const Block &b = f.pic.block(int(c), bx, by);
                    const size_t idx = size_t(by) * size_t(f.pic.cols(int(c))) + size_t(bx);
                    const int16_t *got = s->whole_image[c] + 64 * idx;
                    uint16_t groups = 0; // of four positions each
                    for (int k = 0; k < 64; ++k) {
                        const int p = so ? s->scan_order[k] : natural_order[k];
                        const int want = k == 0 ? (so ? 1024 + q[0] * b.zz[0] : b.zz[0]) : b.zz[k];
                        ASSERT_EQ(got[p], want) << "restart " << restart << " comp " << c << " block " << bx << ","
                                                << by << " k " << k;
                        if (k && b.zz[k]) groups = uint16_t(groups | 1u << (p >> 2));
                    }
                    ASSERT_EQ(s->coef_nonzero[c][idx], groups) << "comp " << c << " block " << bx << "," << by;
                }
        }
        for (int c = 0; c < 3; ++c) qel_jpegdec_free_coef_buffer(s, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ArithProgressive, ::testing::Values(1, 0, 7, 9));

TEST_F(ArithProgressive, DcScanOfTheSecondComponentUsesItsOwnQuantizer) {
    // Mode 8 holds progressive DC values dequantized: a DC scan of Cb alone
    // multiplies by Cb's table, not by the first component's.
    Frame f = random_frame(3, yuv(1, 1), 16, 16);
    f.progressive = true;
    f.q[0][0] = 3;
    f.q[1][0] = 7;
    Scan dc;
    dc.comps = {1};
    dc.Se = 0;
    decode_scans(f, {dc}, 8);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(s->whole_image[1][64 * b], 1024 + 7 * f.pic.blocks[1][size_t(b)].zz[0]) << b;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(s->whole_image[0][64 * b], 0) << b;
}

TEST_F(ArithProgressive, BadProgressionIsRefused) {
    // Se 64, Ss > Se, an interleaved AC scan, Ah without Al = Ah - 1, Al 14,
    // a DC scan with Se 1.
    Frame f = random_frame(3, yuv(1, 1), 16, 16);
    f.progressive = true;
    decode_scans(f, {}, 1);
    const int bad[][5] = {{1, 1, 64, 0, 0}, {1, 9, 8, 0, 0}, {3, 1, 5, 0, 0}, {1, 1, 5, 2, 0}, {1, 1, 5, 0, 14},
                          {3, 0, 1, 0, 0}};
    for (auto &b : bad) {
        Scan sc;
        sc.comps = b[0] == 1 ? std::vector<int>{0} : std::vector<int>{0, 1, 2};
        sc.Ss = b[1];
        sc.Se = b[2];
        sc.Ah = b[3];
        sc.Al = b[4];
        set_scan(f, sc);
        start({0x00, 0xFF, 0xD9});
        testing::internal::CaptureStdout();
        EXPECT_EQ(qel_jpegdec_decode_mcu_arith_progressive(s), -127);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string msg = "JERR_BAD_PROGRESSIONC, Ss:" + std::to_string(b[1]) + ",  Se:" + std::to_string(b[2]) +
                                ",  Ah:" + std::to_string(b[3]) + ",  Al:" + std::to_string(b[4]) + ".\n";
        EXPECT_NE(out.find(msg), std::string::npos) << out;
    }
}

// ---- whole pictures ----

using Request = qeltest::PictureRequest;
using Picture = qeltest::GuardedPicture;

// Whether two decodes agree over the planes' picture area, outside the
// rectangles `skip` holds per plane (x0, y0, x1, y1).
::testing::AssertionResult same_planes(const Picture &a, const Picture &b,
                                       const std::vector<std::array<int, 5>> &skip = {}) {
    if (a.nb != b.nb) return ::testing::AssertionFailure() << a.nb << " planes vs " << b.nb;
    for (int c = 0; c < a.nb; ++c) {
        if (a.w[c] != b.w[c] || a.h[c] != b.h[c]) return ::testing::AssertionFailure() << "plane " << c << " size";
        for (int y = 0; y < a.h[c]; ++y)
            for (int x = 0; x < a.w[c]; ++x) {
                bool skipped = false;
                for (auto &r : skip) skipped |= r[0] == c && x >= r[1] && y >= r[2] && x < r[3] && y < r[4];
                if (!skipped && a.at(c, x, y) != b.at(c, x, y))
                    return ::testing::AssertionFailure() << "plane " << c << " differs at " << x << "," << y << ": "
                                                         << int(a.at(c, x, y)) << " vs " << int(b.at(c, x, y));
            }
    }
    return ::testing::AssertionSuccess();
}

// Offset of the first scan's data.
size_t first_scan_data(const std::vector<uint8_t> &jpeg) {
    const size_t sos = jpeg.size() - qeltest::split_stream(jpeg).tail.size();
    return sos + 2 + ((size_t(jpeg[sos + 2]) << 8) | jpeg[sos + 3]);
}

class ArithPictures : public qeltest::HandleTest {
  protected:
    Picture decode(const std::vector<uint8_t> &jpeg, const Request &rq = Request()) {
        return qeltest::decode_guarded(s, qeltest::frame_facts(s, jpeg), jpeg, rq);
    }
};

std::vector<Request> twin_requests() {
    std::vector<Request> out;
    for (int mode = 0; mode <= 14; ++mode) {
        Request rq;
        rq.mode = mode;
        out.push_back(rq);
    }
    for (int scale : {1, 2, 3, 4, 5, 6, 7, 16})
        for (bool tight : {false, true}) {
            Request rq;
            rq.scale = scale;
            rq.tight = tight;
            out.push_back(rq);
        }
    for (int mode : {0, 1, 9})
        for (bool tight : {false, true}) {
            Request rq;
            rq.mode = mode;
            rq.tight = tight;
            out.push_back(rq);
            rq.out_type = 1;
            out.push_back(rq);
        }
    return out;
}

TEST_F(ArithPictures, SameSamplesAsTheHuffmanTwinsInEveryModeScaleAndLayout) {
    // Transcodes of the same coefficients: sequential, with restarts,
    // progressive, with successive approximation, a 1x1 picture.
    const std::pair<const char *, const char *> twins[] = {
        {"s420_7x9_ac.jpg", "s420_7x9_prog.seq.jpg"},       {"s444_17x17_ac.jpg", "s444_17x17_r1B.jpg"},
        {"s422_100x75_ac_r5B.jpg", "s422_100x75_r2.jpg"},   {"s444_100x75_acprog.jpg", "s444_100x75_prog.seq.jpg"},
        {"s420_333x217_acsa.jpg", "s420_333x217_sa.seq.jpg"}, {"s420_1x1_acprog.jpg", "s420_1x1.jpg"},
    };
    for (auto &t : twins) {
        const std::vector<uint8_t> ac = read_file(data_path(t.first)), huff = read_file(data_path(t.second));
        ASSERT_FALSE(ac.empty() || huff.empty()) << t.first;
        for (const Request &rq : twin_requests()) {
            const std::string what = std::string(t.first) + " mode " + std::to_string(rq.mode) + " scale " +
                                     std::to_string(rq.scale) + " type " + std::to_string(rq.out_type) +
                                     (rq.tight ? " tight" : " roomy");
            const Picture a = decode(ac, rq), b = decode(huff, rq);
            ASSERT_GT(a.status, 0) << what << "\n" << a.log;
            ASSERT_GT(b.status, 0) << what << "\n" << b.log;
            EXPECT_EQ(a.log.find("not enough"), std::string::npos) << what;
            ASSERT_TRUE(same_planes(a, b)) << what;
            ASSERT_TRUE(a.guards_intact()) << what;
        }
    }
}

TEST_F(ArithPictures, ProgressiveAndSequentialCodingsOfTheSameCoefficientsAgree) {
    // Made here: restarts in every scan, and a first component sampled less
    // than another (its AC scans walk its own block grid).
    struct Case {
        const char *name;
        std::vector<Component> comps;
        int w, h, restart;
    };
    std::vector<Component> small_first = {component(1, 1, 1, 0), component(2, 2, 2, 1, 1), component(3, 2, 2, 1, 1)};
    const Case cases[] = {
        {"4:2:0 restart 5", yuv(2, 2), 45, 37, 5},
        {"4:2:2 restart 1", yuv(2, 1), 24, 17, 1},
        {"Y 1x1 Cb Cr 2x2", small_first, 37, 29, 0},
        {"Y 1x1 Cb Cr 2x2 restart 2", small_first, 37, 29, 2},
    };
    for (const Case &k : cases) {
        Frame f = random_frame(77, k.comps, k.w, k.h);
        f.restart = k.restart;
        const std::vector<uint8_t> seq = build_stream(f, sequential_scans(f));
        f.progressive = true;
        const std::vector<uint8_t> prog = build_stream(f, progressive_scans(f));
        for (const Request &rq : twin_requests()) {
            const std::string what = std::string(k.name) + " mode " + std::to_string(rq.mode) + " scale " +
                                     std::to_string(rq.scale) + " type " + std::to_string(rq.out_type) +
                                     (rq.tight ? " tight" : " roomy");
            const Picture a = decode(prog, rq), b = decode(seq, rq);
            ASSERT_GT(a.status, 0) << what << "\n" << a.log;
            ASSERT_GT(b.status, 0) << what << "\n" << b.log;
            EXPECT_EQ(a.log.find("no EOI"), std::string::npos) << what;
            ASSERT_TRUE(same_planes(a, b)) << what;
            ASSERT_TRUE(a.guards_intact() && b.guards_intact()) << what;
        }
    }
}

TEST_F(ArithPictures, SequentialScansOfOneComponentEachFillEveryPlane) {
    Frame f = random_frame(31, yuv(2, 2), 40, 24);
    const std::vector<uint8_t> one = build_stream(f, sequential_scans(f));
    const std::vector<uint8_t> three = build_stream(f, {Scan{{0}}, Scan{{1}}, Scan{{2}}});
    Request rq;
    rq.tight = true;
    const Picture a = decode(three, rq), b = decode(one, rq);
    ASSERT_GT(a.status, 0) << a.log;
    ASSERT_GT(b.status, 0) << b.log;
    EXPECT_TRUE(same_planes(a, b));
}

TEST_F(ArithPictures, FlatProgressivePictureInMode0) {
    // All coefficients zero: every sample 128, also in mode 0, whose DC is
    // kept in quantized units until the reconstruction adds 1024.
    Frame f = random_frame(1, yuv(2, 2), 24, 24);
    for (std::vector<Block> &blocks : f.pic.blocks)
        for (Block &b : blocks) b = Block();
    f.progressive = true;
    for (int restart : {0, 2}) {
        f.restart = restart;
        const std::vector<uint8_t> jpeg = build_stream(f, progressive_scans(f));
        for (int mode : {0, 1, 7, 9}) {
            Request rq;
            rq.mode = mode;
            const Picture p = decode(jpeg, rq);
            ASSERT_GT(p.status, 0) << p.log;
            for (int c = 0; c < p.nb; ++c)
                for (int y = 0; y < p.h[c]; ++y)
                    for (int x = 0; x < p.w[c]; ++x) ASSERT_EQ(p.at(c, x, y), 128) << mode << " plane " << c;
        }
    }
}

TEST_F(ArithPictures, ProgressiveBandBeyondTheBlockIsRefused) {
    Frame f = random_frame(2, gray(), 16, 16);
    f.progressive = true;
    std::vector<Scan> scans = {Scan{{0}, 0, 0}, Scan{{0}, 1, 63}};
    scans[1].header_se = 64;
    const Picture p = decode(build_stream(f, scans));
    EXPECT_EQ(p.status, -127);
    EXPECT_NE(p.log.find("JERR_BAD_PROGRESSIONC, Ss:1,  Se:64,  Ah:0,  Al:0.\n"), std::string::npos) << p.log;
}

TEST_F(ArithPictures, OneRowOrColumnWithoutEndOfImage) {
    // The data ends right after the last MCU: every MCU is decoded and the
    // decode succeeds. Cut earlier, the first row or column fails with -116.
    for (auto wh : {std::pair<int, int>{80, 8}, std::pair<int, int>{8, 80}, std::pair<int, int>{8, 8}}) {
        Frame f = random_frame(4, gray(), wh.first, wh.second);
        const std::vector<uint8_t> full = build_stream(f, sequential_scans(f));
        const std::vector<uint8_t> open = build_stream(f, sequential_scans(f), false);
        const Picture a = decode(open), b = decode(full);
        ASSERT_GE(a.status, 0) << wh.first << "x" << wh.second << "\n" << a.log;
        EXPECT_EQ(a.log.find("not enough"), std::string::npos) << a.log;
        EXPECT_TRUE(same_planes(a, b));
        if (wh.first == wh.second) continue;
        const size_t data = first_scan_data(open);
        const std::vector<uint8_t> cut(open.begin(), open.begin() + long(data + (open.size() - data) / 2));
        const Picture c = decode(cut);
        EXPECT_EQ(c.status, -116) << c.log;
        EXPECT_NE(c.log.find("VAZUVURO JPEGDEC warning:\nqel_jpegdec_decode_scan_yuv: picture data is not enough "
                             "to decode all MB!\n"),
                  std::string::npos)
            << c.log;
        EXPECT_NE(c.log.find("VAZUVURO JPEGDEC error ret:\nqel_jpegdec_decode_scan_yuv: picture data is not enough "
                             "to decode all MB!\n"),
                  std::string::npos)
            << c.log;
    }
}

TEST_F(ArithPictures, TruncatedAnywhere) {
    // Sequential pictures stop where the data ends (-116 within the first
    // MCU row or column), progressive ones reconstruct what arrived; nothing
    // is written outside tight planes.
    for (const char *name : {"s420_7x9_ac.jpg", "s444_17x17_ac.jpg", "s420_1x1_acprog.jpg", "s444_100x75_acprog.jpg",
                             "s422_100x75_ac_r5B.jpg", "s420_333x217_acsa.jpg"}) {
        const std::vector<uint8_t> jpeg = read_file(data_path(name));
        ASSERT_FALSE(jpeg.empty()) << name;
        const bool prog = std::string(name).find("prog") != std::string::npos ||
                          std::string(name).find("acsa") != std::string::npos;
        const size_t data = first_scan_data(jpeg);
        Request rq;
        rq.tight = true;
        const Picture whole = decode(jpeg, rq);
        ASSERT_GT(whole.status, 0) << name;
        for (size_t n = 0; n < jpeg.size(); ++n) {
            const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(n));
            const Picture p = decode(cut, rq);
            const std::string what = std::string(name) + " cut at " + std::to_string(n);
            ASSERT_TRUE(p.guards_intact()) << what;
            if (n < data) continue; // headers cut: refused, or read on as zeros

            if (prog) {
                ASSERT_GE(p.status, 0) << what << "\n" << p.log;
                ASSERT_NE(p.log.find("progressive stream no EOI.\n"), std::string::npos) << what;
            } else if (p.status == -116) {
                ASSERT_NE(p.log.find("error ret:\nqel_jpegdec_decode_scan_yuv: picture data is not enough"),
                          std::string::npos)
                    << what;
            } else {
                ASSERT_GE(p.status, 0) << what << "\n" << p.log;
            }
        }
    }
}

TEST_F(ArithPictures, DamagedDataStaysInsideThePlanes) {
    std::mt19937 rng(99);
    for (const char *name : {"s444_100x75_acprog.jpg", "s422_100x75_ac_r5B.jpg", "s420_333x217_acsa.jpg",
                             "s444_17x17_ac.jpg"}) {
        const std::vector<uint8_t> orig = read_file(data_path(name));
        const size_t data = first_scan_data(orig);
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> m = orig;
            for (int k = 1 + int(rng() % 8); k > 0; --k) {
                const size_t at = data + rng() % (m.size() - data);
                m[at] = round % 4 == 0 ? 0xFF : uint8_t(rng());
            }
            if (round % 5 == 0) m.resize(data + rng() % (m.size() - data));
            Request rq;
            rq.tight = true;
            rq.mode = int(rng() % 15);
            const Picture p = decode(m, rq);
            ASSERT_TRUE(p.guards_intact()) << name << " round " << round;
        }
    }
}

// MCU m of a 4:2:2 picture 100 wide (7 MCUs a row of 16 x 8 luma samples).
std::vector<std::array<int, 5>> mcus_422(int first, int last) {
    std::vector<std::array<int, 5>> r;
    for (int m = first; m <= last; ++m) {
        const int x = m % 7, y = m / 7;
        r.push_back({0, 16 * x, 8 * y, 16 * x + 16, 8 * y + 8});
        r.push_back({1, 8 * x, 8 * y, 8 * x + 8, 8 * y + 8});
        r.push_back({2, 8 * x, 8 * y, 8 * x + 8, 8 * y + 8});
    }
    return r;
}

TEST_F(ArithPictures, RestartMarkersResynchroniseAfterDamage) {
    // Restart every 5 MCUs. Each damage spoils only the intervals it touches:
    // intervals 3.. 13 are MCUs 15.. 69.
    const std::vector<uint8_t> orig = read_file(data_path("s422_100x75_ac_r5B.jpg"));
    const Picture good = decode(orig);
    ASSERT_GT(good.status, 0);
    std::vector<size_t> rst; // offsets of the markers, in order
    for (size_t i = first_scan_data(orig); i + 1 < orig.size(); ++i)
        if (orig[i] == 0xFF && orig[i + 1] >= 0xD0 && orig[i + 1] <= 0xD7) rst.push_back(i);
    ASSERT_EQ(rst.size(), 13u);
    const size_t a = rst[2] + 2, b = rst[3]; // interval 3
    ASSERT_GT(b - a, 8u);
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
        int first, last; // spoilt intervals
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> m = orig;
        for (size_t i = a + 2; i < b - 2; ++i) m[i] = uint8_t((0x5A ^ i) % 0xFF); // no 0xFF: no marker
        cases.push_back({"interval 3 garbled", m, 3, 3});
    }
    {
        std::vector<uint8_t> m = orig;
        m.erase(m.begin() + long(a), m.begin() + long(a + (b - a) / 2));
        cases.push_back({"half of interval 3 missing", m, 3, 3});
    }
    {
        std::vector<uint8_t> m = orig;
        m.insert(m.begin() + long(b), 300, uint8_t(0x33));
        cases.push_back({"junk before RST3", m, 3, 3});
    }
    {
        std::vector<uint8_t> m = orig;
        m.erase(m.begin() + long(b), m.begin() + long(b + 2));
        cases.push_back({"RST3 missing", m, 3, 4});
    }
    {
        std::vector<uint8_t> m = orig;
        std::swap(m[rst[3] + 1], m[rst[4] + 1]);
        cases.push_back({"RST3 and RST4 swapped", m, 3, 5});
    }
    for (const Case &k : cases) {
        const Picture p = decode(k.stream);
        ASSERT_GE(p.status, 0) << k.name << "\n" << p.log;
        EXPECT_TRUE(same_planes(p, good, mcus_422(5 * k.first, 5 * k.last + 4))) << k.name;
    }
}

TEST_F(ArithPictures, OddStreams) {
    // Scan data all 0xFF or all 0x00 before the end of image, markers inside
    // the data: decoded (zeros after a marker), nothing written outside.
    Frame f = random_frame(8, yuv(2, 2), 32, 32);
    f.restart = 1;
    const std::vector<uint8_t> base = build_stream(f, sequential_scans(f));
    const size_t data = first_scan_data(base);
    Request rq;
    rq.tight = true;
    for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
        std::vector<uint8_t> m(base.begin(), base.begin() + long(data));
        m.insert(m.end(), 200, fill);
        m.insert(m.end(), {0xFF, 0xD9});
        const Picture p = decode(m, rq);
        EXPECT_GE(p.status, 0) << int(fill) << "\n" << p.log;
        EXPECT_TRUE(p.guards_intact());
    }
    for (uint8_t code : {uint8_t(0xFE), uint8_t(0xC4), uint8_t(0xD9), uint8_t(0xDA), uint8_t(0xC0)}) {
        std::vector<uint8_t> m = base;
        m.insert(m.begin() + long(data + 20), {0xFF, code, 0x00, 0x04, 0x00, 0x00});
        const Picture p = decode(m, rq);
        EXPECT_TRUE(p.guards_intact()) << int(code);
    }
}

TEST_F(ArithPictures, ConditioningValuesOfTheStream) {
    // L > U, Kx 0 and Kx above 63, and tables the scans never use: the
    // conditioning the stream gives is the one decoded with; a table no DAC
    // entry names keeps L 0, U 1, Kx 5 even after a stream that changed it.
    Frame f = random_frame(12, yuv(2, 2), 40, 40);
    const std::vector<uint8_t> plain = build_stream(f, sequential_scans(f));
    const Picture want = decode(plain);
    ASSERT_GT(want.status, 0);
    struct Case {
        const char *name;
        std::vector<DacEntry> dac;
    };
    const Case cases[] = {
        {"L 3 > U 1", {{0, 0, 0x13}, {0, 1, 0x13}}},
        {"L 15 U 15", {{0, 0, 0xFF}}},
        {"Kx 0 and 200", {{1, 0, 0}, {1, 1, 200}}},
        {"tables never used", {{0, 5, 0x42}, {1, 9, 1}, {0, 15, 0x21}}},
    };
    for (const Case &k : cases) {
        Frame g = f;
        g.condition(k.dac);
        const Picture p = decode(build_stream(g, sequential_scans(g)));
        ASSERT_GT(p.status, 0) << k.name << "\n" << p.log;
        EXPECT_TRUE(same_planes(p, want)) << k.name;
        // The next stream names only DC table 0: table 1 is back at its defaults.
        const Picture q = decode(plain);
        EXPECT_TRUE(same_planes(q, want)) << k.name;
    }
}

TEST_F(ArithPictures, StreamWithoutConditioningSegmentIsRefused) {
    Frame f = random_frame(13, gray(), 16, 16);
    qeltest::SplitStream parts = qeltest::split_stream(build_stream(f, sequential_scans(f)));
    parts.segments.erase(std::remove_if(parts.segments.begin(), parts.segments.end(),
                                        [](const qeltest::Segment &g) { return g.code == 0xCC; }),
                         parts.segments.end());
    const Picture p = decode(qeltest::join_stream(parts));
    EXPECT_EQ(p.status, -114);
    EXPECT_NE(p.log.find("error ret:\nInput stream not define DAC table.\n"), std::string::npos) << p.log;
}

// ---- segments between scans ----

// A comment holding FF C8 and a table of an unused slot holding 255, 218
// (FF DA): segments are passed by their length, so neither is taken for a
// marker.
std::vector<uint8_t> tricky_segments() {
    std::vector<int> dqt = {255, 218};
    dqt.resize(64, 1);
    qeltest::StreamBuilder b;
    b.com("a\xFF\xC8" "b").dqt(3, dqt).app(5, {0xFF, 0xDA, 0xFF, 0xC8});
    return b.out;
}

// Offset of the first marker after the first scan's data.
size_t end_of_first_scan(const std::vector<uint8_t> &jpeg) {
    for (size_t i = first_scan_data(jpeg); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) return i;
    return jpeg.size();
}

TEST_F(ArithPictures, SegmentsAroundScansArePassedByTheirLength) {
    struct Case {
        const char *name;
        std::vector<uint8_t> stream;
    };
    std::vector<Case> cases;
    for (const char *name : {"s444_100x75_prog.jpg", "s444_100x75_acprog.jpg", "s444_17x17_ac.jpg"})
        cases.push_back({name, read_file(data_path(name))});
    Frame f = random_frame(41, yuv(2, 2), 40, 24);
    f.between_scans = {tricky_segments(), tricky_segments()};
    cases.push_back({"three sequential scans", build_stream(f, {Scan{{0}}, Scan{{1}}, Scan{{2}}})});
    f.between_scans.clear();
    const std::vector<uint8_t> three_plain = build_stream(f, {Scan{{0}}, Scan{{1}}, Scan{{2}}});
    for (const Case &k : cases) {
        const bool built = k.stream.size() && std::string(k.name) == "three sequential scans";
        const std::vector<uint8_t> &plain = built ? three_plain : k.stream;
        const Picture want = decode(plain);
        ASSERT_GT(want.status, 0) << k.name;
        std::vector<std::vector<uint8_t>> variants;
        // Before the first scan, after the frame header.
        std::vector<uint8_t> m = plain;
        const size_t sos = plain.size() - qeltest::split_stream(plain).tail.size();
        const std::vector<uint8_t> extra = tricky_segments();
        m.insert(m.begin() + long(sos), extra.begin(), extra.end());
        variants.push_back(m);
        if (built) {
            variants.push_back(k.stream);
        } else if (std::string(k.name).find("prog") != std::string::npos) {
            m = plain; // between the first and the second scan
            m.insert(m.begin() + long(end_of_first_scan(plain)), extra.begin(), extra.end());
            variants.push_back(m);
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            const Picture p = decode(variants[v]);
            ASSERT_GT(p.status, 0) << k.name << " variant " << v << "\n" << p.log;
            EXPECT_TRUE(same_planes(p, want)) << k.name << " variant " << v;
        }
    }
}

// The whole picture written into the host's file.
struct FileDecode {
    int status;
    std::string log;
    std::vector<uint8_t> bytes;
};

FileDecode decode_to_file(JPEG_DEC_HANDLE h, const std::vector<uint8_t> &jpeg, int mode, int out_type) {
    FileDecode r{};
    std::FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return r;
    JPEG_DEC_INPUT_PARAM in{jpeg.data(), int32_t(jpeg.size()), out_type, mode};
    JPEG_DEC_OUTPUT_PARAM out{};
    out.out_file = f;
    out.down_sample = 8;
    testing::internal::CaptureStdout();
    r.status = JPEG_Dec_Decode(h, &in, &out);
    r.log = testing::internal::GetCapturedStdout();
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    r.bytes.resize(size_t(std::ftell(f)));
    std::rewind(f);
    if (!r.bytes.empty()) {
        EXPECT_EQ(std::fread(r.bytes.data(), 1, r.bytes.size(), f), r.bytes.size());
    }
    std::fclose(f);
    return r;
}

TEST_F(ArithPictures, FileOutputHoldsTheTwinsPicture) {
    const std::pair<const char *, const char *> twins[] = {
        {"s420_7x9_ac.jpg", "s420_7x9_prog.seq.jpg"},
        {"s422_100x75_ac_r5B.jpg", "s422_100x75_r2.jpg"},
        {"s444_100x75_acprog.jpg", "s444_100x75_prog.seq.jpg"},
        {"s420_333x217_acsa.jpg", "s420_333x217_sa.seq.jpg"},
    };
    for (auto &t : twins)
        for (int mode : {1, 0, 9})
            for (int out_type : {int(OUT_TYPES), int(JPEG_OUT_YUV420)}) {
                const std::string what = std::string(t.first) + " mode " + std::to_string(mode) + " type " +
                                         std::to_string(out_type);
                const FileDecode a = decode_to_file(s, read_file(data_path(t.first)), mode, out_type);
                const FileDecode b = decode_to_file(s, read_file(data_path(t.second)), mode, out_type);
                ASSERT_GE(a.status, 0) << what << "\n" << a.log;
                ASSERT_GE(b.status, 0) << what << "\n" << b.log;
                EXPECT_FALSE(a.bytes.empty()) << what;
                EXPECT_TRUE(a.bytes == b.bytes) << what;
            }
}

} // namespace
