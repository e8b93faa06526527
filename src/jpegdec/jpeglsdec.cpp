// JPEG-LS: preset parameters (LSE) and scans. Lines are decoded one at a
// time with the regular (context-modelled, bias-corrected Golomb) and run
// modes; each decoded line goes to the host's plane, to the file or through
// the scaled writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jpegdec.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "output.h"
#include "jpegls.h"

namespace {

constexpr int kBasicT1 = 3, kBasicT2 = 7, kBasicT3 = 21, kDefaultReset = 64;
constexpr int kMinC = -128, kMaxC = 127;
constexpr int kRunContext = QEL_LS_REGULAR_CONTEXTS; // + RItype

// Order of the run-length codes: J[RUNindex].
constexpr uint8_t kJ[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                            4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

int threshold(int value, int low, int maxval) { return (value > maxval || value < low) ? low : value; }

int bits_for(int v) {
    int b = 0;
    while ((1 << b) <= v) ++b;
    return b;
}

} // namespace

void qel_jpegdec_ls_reset_coding_parameters(JLSState *st, int replace_all) {
    const int near = st->near;
    if (replace_all || st->maxval == 0) st->maxval = (1 << st->bpp) - 1;
    const int maxval = st->maxval;
    // Each default is bounded below by the threshold in force before it.
    if (maxval >= 128) {
        const int factor = (std::min(maxval, 4095) + 128) >> 8;
        if (replace_all || st->T1 == 0) st->T1 = threshold(factor * (kBasicT1 - 2) + 2 + 3 * near, near + 1, maxval);
        if (replace_all || st->T2 == 0) st->T2 = threshold(factor * (kBasicT2 - 3) + 3 + 5 * near, st->T1, maxval);
        if (replace_all || st->T3 == 0) st->T3 = threshold(factor * (kBasicT3 - 4) + 4 + 7 * near, st->T2, maxval);
    } else {
        const int factor = 256 / (maxval + 1);
        if (replace_all || st->T1 == 0)
            st->T1 = threshold(std::max(2, kBasicT1 / factor + 3 * near), near + 1, maxval);
        if (replace_all || st->T2 == 0)
            st->T2 = threshold(std::max(3, kBasicT2 / factor + 5 * near), st->T1, maxval);
        if (replace_all || st->T3 == 0)
            st->T3 = threshold(std::max(4, kBasicT3 / factor + 7 * near), st->T2, maxval);
    }
    if (replace_all || st->reset == 0) st->reset = kDefaultReset;
}

void qel_jpegdec_ls_init_state(JLSState *st) {
    const int near = st->near;
    st->range = (st->maxval + 2 * near) / (2 * near + 1) + 1;
    st->qbpp = bits_for(st->range - 1);
    st->bpp = std::max(2, bits_for(st->maxval));
    st->limit = 2 * (st->bpp + std::max(8, st->bpp));
    const int a = std::max(2, (st->range + 32) >> 6);
    for (JLSContext &c : st->ctx) c = JLSContext{a, 0, 0, 1};
    for (int32_t &r : st->run_index) r = 0;
    // Gradient quantization for every difference of two samples.
    for (int d = -255; d <= 255; ++d) {
        int q;
        if (d <= -st->T3) q = -4;
        else if (d <= -st->T2) q = -3;
        else if (d <= -st->T1) q = -2;
        else if (d < -near) q = -1;
        else if (d <= near) q = 0;
        else if (d < st->T1) q = 1;
        else if (d < st->T2) q = 2;
        else if (d < st->T3) q = 3;
        else q = 4;
        st->qtab[d + 255] = int8_t(q);
    }
}

void qel_jpegdec_ls_reset_presets(MJpegDecodeContext *s) {
    s->palette_index = 0;
    s->maxval = s->T1 = s->T2 = s->T3 = s->reset = 0;
}

int qel_jpegdec_ff_jpegls_decode_lse(MJpegDecodeContext *s) {
    // Preset parameters belong to JPEG-LS frames: after the frame header of
    // another coding process the segment changes nothing.
    GetBitContext *gb = &s->gb;
    int len = int(qel_get_bits(gb, 16));
    if (s->got_sof && !s->ls) {
        qel_skip_bits(gb, 8 * int64_t(len) - 16);
        return 0;
    }
    int id = int(qel_get_bits(gb, 8));
    switch (id) {
    case 1:
        if (len <= 12) {
            QEL_ERR("id = 1, lse len < 13: %d.\n", len);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        s->maxval = int(qel_get_bits(gb, 16));
        s->T1 = int(qel_get_bits(gb, 16));
        s->T2 = int(qel_get_bits(gb, 16));
        s->T3 = int(qel_get_bits(gb, 16));
        s->reset = int(qel_get_bits(gb, 16));
        return 0;
    case 2:
    case 3: {
        if (id == 2) s->palette_index = 0;
        qel_get_bits(gb, 8); // table id
        int wt = int(qel_get_bits(gb, 8));
        if (len <= 4) {
            QEL_ERR("id = 3, lse len < 5: %d.\n", len);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        if (wt < 1 || wt > 4) {
            QEL_ERR("wt %d.\n", wt);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        int maxtab = s->maxval ? s->maxval : 255;
        if (s->maxval && (int64_t(s->maxval) + 1) * wt + 5 > 65534) maxtab = 65530 / wt - 1;
        if (maxtab > 255) {
            QEL_ERR(">8bit palette.\n");
            return JPEG_DEC_ERR_LS_PRESET;
        }
        int avail = (len - 5) / wt + s->palette_index;
        if (avail < maxtab) maxtab = avail;
        if (maxtab < s->palette_index) {
            QEL_ERR("s->palette_index > maxtab.s->palette_index:%d,maxtab:%d.\n", s->palette_index, maxtab);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        if (s->jpeg_type != JPEG_TYPE_GRAY || !s->got_sof) return 0;
        int p = s->ls_bits;
        if (p >= 1 && p <= 7 && maxtab > (1 << p) - 1) maxtab = (1 << p) - 1;
        s->jpeg_type = JPEG_TYPE_YUV411_ITU; // the palette type, refused by the scans
        // Palette pictures are refused, so the entries are skipped rather
        // than stored anywhere: the rest of the segment, whatever maxtab
        // counts (it counts one entry more than the segment holds).
        qel_skip_bits(gb, 8 * int64_t(len) - 40);
        s->palette_index = maxtab + 1;
        return 0;
    }
    case 4:
        return JPEG_DEC_ERR_LS_PRESET;
    default:
        QEL_ERR("invalid id %d\n", id);
        return JPEG_DEC_ERR_LS_PRESET;
    }
}

namespace {

// Bit reader over staged scan data followed by its zero padding: loads
// whole words, never beyond the padding.
struct LsReader {
    const uint8_t *p;     // next byte to load
    const uint8_t *limit; // last load position inside the padding
    uint64_t buf;         // next bits, most significant first (bits below `bits` are
                          // zero or the true bits that follow)
    int bits;
};

static_assert(QEL_LS_STAGING_PADDING >= 8, "a whole word is loaded at the limit, inside the padding");

QEL_INLINE uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Leaves at least 56 bits in the buffer.
QEL_INLINE void refill(LsReader &r) {
    r.buf |= load_be64(r.p) >> r.bits;
    const int n = (63 - r.bits) >> 3;
    r.p += n;
    r.bits += n << 3;
    r.p = r.p < r.limit ? r.p : r.limit;
}

QEL_INLINE void consume(LsReader &r, int n) {
    r.buf <<= n;
    r.bits -= n;
}

// Top n bits of the buffer, n from 0 to 63.
QEL_INLINE int peek(const LsReader &r, int n) { return int((r.buf >> 1) >> (63 - n)); }

void start_reader(LsReader &r, const uint8_t *data, int32_t size, int32_t byte_offset) {
    r.p = data + std::min(std::max(byte_offset, 0), size);
    r.limit = data + size + QEL_LS_STAGING_PADDING - 8;
    r.buf = 0;
    r.bits = 0;
}

// Golomb code of order k limited to `qmax` zeros before the escape, which
// carries the value minus one in qbpp bits. At least 56 bits are buffered.
QEL_INLINE int read_golomb(LsReader &r, int k, int qmax, int qbpp) {
    const uint64_t b = r.buf;
    const int q = __builtin_clzll(b | 1);
    if (__builtin_expect(q < qmax, 1)) {
        const int m = (q << k) | int(((b << (q + 1)) >> 1) >> (63 - k));
        consume(r, q + 1 + k);
        return m;
    }
    const int m = int((b << (qmax + 1)) >> (64 - qbpp)) + 1;
    consume(r, qmax + 1 + qbpp);
    return m;
}

// Smallest k with n << k >= a.
QEL_INLINE int golomb_order(int n, int a) {
    int k = __builtin_clz(uint32_t(n)) - __builtin_clz(uint32_t(a) | 1u);
    k = k < 0 ? 0 : k;
    return k + ((n << k) < a);
}

// Parameters of the line decoder, read once per line.
struct LineCoding {
    JLSContext *ctx;
    const int8_t *qt; // indexed by a gradient
    int maxval, near, range, qbpp, reset;
    int qmax;         // LIMIT - qbpp - 1
    int limit;
    int mmax;         // largest mapped error kept from corrupt data
};

// Sample reconstruction of the three kinds of scans: lossless with a
// power-of-two RANGE (the modulo is a mask), lossless, and near-lossless.
enum class Recon { kMask, kLossless, kNear };

struct Rebuild {
    int maxval, near, range;
};

template <Recon kR>
QEL_INLINE int reconstruct(const Rebuild &rb, int px, int err, int sign) {
    if (kR == Recon::kMask) return (px + ((err ^ sign) - sign)) & rb.maxval;
    const int step = kR == Recon::kLossless ? 1 : 2 * rb.near + 1;
    const int near = kR == Recon::kLossless ? 0 : rb.near;
    int rx = px + (((err * step) ^ sign) - sign);
    if (rx < -near) rx += rb.range * step;
    else if (rx > rb.maxval + near) rx -= rb.range * step;
    return rx < 0 ? 0 : rx > rb.maxval ? rb.maxval : rx;
}

QEL_INLINE void update_context(JLSContext &c, int err, int step, int reset) {
    c.b += err * step;
    c.a += err < 0 ? -err : err;
    if (__builtin_expect(c.n == reset, 0)) {
        c.a >>= 1;
        c.b >>= 1;
        c.n >>= 1;
    }
    c.n++;
    if (c.b <= -c.n) {
        c.b += c.n;
        if (c.c > kMinC) c.c--;
        if (c.b <= -c.n) c.b = -c.n + 1;
    } else if (c.b > 0) {
        c.b -= c.n;
        if (c.c < kMaxC) c.c++;
        if (c.b > 0) c.b = 0;
    }
}

// The sample that interrupts a run (Ra = cur[x - 1], Rb = prev[x]).
template <Recon kR>
QEL_INLINE int decode_run_interruption(const LineCoding &lc, LsReader &r, int ra, int rb, int ri) {
    const int near = kR == Recon::kNear ? lc.near : 0;
    const int ritype = std::abs(ra - rb) <= near;
    const int px = ritype ? ra : rb;
    const int sign = (!ritype && ra > rb) ? -1 : 0;
    JLSContext &c = lc.ctx[kRunContext + ritype];
    const int temp = c.a + (ritype ? c.n >> 1 : 0);
    const int k = golomb_order(c.n, temp);
    refill(r);
    const int glimit = lc.limit - kJ[ri] - 1;
    int m = read_golomb(r, k, glimit - lc.qbpp - 1, lc.qbpp);
    m = m > lc.mmax ? lc.mmax : m;
    const int t = m + ritype;
    const int map = t & 1;
    const int magnitude = (t + map) >> 1;
    const int negative_when_mapped = (k != 0) || (2 * c.b >= c.n);
    const int err = (map == negative_when_mapped) ? -magnitude : magnitude;
    if (err < 0) c.b++;
    c.a += (m + 1 - ritype) >> 1;
    if (c.n == lc.reset) {
        c.a >>= 1;
        c.n >>= 1;
        c.b >>= 1;
    }
    c.n++;
    return reconstruct<kR>(Rebuild{lc.maxval, lc.near, lc.range}, px, err, sign);
}

// State a run hands back to the line decoder.
struct RunEnd {
    LsReader r;
    int x;  // position after the run and its interruption sample
    int ri; // run index
};

// Run mode from x. The reader and run index come by value and go back in
// the result, so that the line decoder keeps its own in registers.
template <Recon kR>
QEL_NOINLINE RunEnd decode_run(const LineCoding &lc, LsReader r, const uint8_t *prev, uint8_t *cur, int x, int w,
                               int ri) {
    const uint8_t ra = cur[x - 1];
    for (;;) {
        refill(r);
        if (r.buf >> 63) {
            consume(r, 1);
            const int cnt = 1 << kJ[ri];
            const int left = w - x;
            if (cnt > left) {
                std::memset(cur + x, ra, size_t(left));
                return RunEnd{r, w, ri};
            }
            std::memset(cur + x, ra, size_t(cnt));
            x += cnt;
            if (ri < 31) ++ri;
            if (x == w) return RunEnd{r, w, ri};
        } else {
            const int j = kJ[ri];
            int len = peek(r, j + 1) & ((1 << j) - 1);
            consume(r, j + 1);
            // Corrupt data: the interruption sample stays inside the line.
            if (len > w - x - 1) len = w - x - 1;
            std::memset(cur + x, ra, size_t(len));
            x += len;
            cur[x] = uint8_t(decode_run_interruption<kR>(lc, r, cur[x - 1], prev[x], ri));
            if (ri > 0) --ri;
            return RunEnd{r, x + 1, ri};
        }
    }
}

// Decodes one line of w samples into cur, prev being the line above; both
// have a border sample on each side. Reader, parameters and neighbours are
// held in locals: the byte stores into the line could alias anything held
// behind a pointer.
template <Recon kR>
void decode_line(const LineCoding &lc, LsReader &reader, uint8_t *prev, uint8_t *cur, int w, int32_t &run_index) {
    prev[w] = prev[w - 1];
    cur[-1] = prev[0];
    LsReader r = reader;
    int ri = run_index;
    const int8_t *const qt = lc.qt;
    JLSContext *const ctx = lc.ctx;
    const Rebuild rbd{lc.maxval, lc.near, lc.range};
    const int maxval = lc.maxval, qmax = lc.qmax, qbpp = lc.qbpp, mmax = lc.mmax, reset = lc.reset;
    const int step = kR == Recon::kNear ? 2 * lc.near + 1 : 1;
    int x = 0;
    while (x < w) {
        int ra = cur[x - 1], rb = prev[x], rc = prev[x - 1];
        for (;;) {
            const int rd = prev[x + 1];
            const int q = 81 * qt[rd - rb] + 9 * qt[rb - rc] + qt[rc - ra];
            if (__builtin_expect(q == 0, 0)) break;
            const int sign = q >> 31;
            JLSContext &c = ctx[(q ^ sign) - sign];
            const int mx = ra > rb ? ra : rb, mn = ra > rb ? rb : ra;
            int px = rc >= mx ? mn : rc <= mn ? mx : ra + rb - rc;
            px += (c.c ^ sign) - sign;
            px = px < 0 ? 0 : px > maxval ? maxval : px;
            const int k = golomb_order(c.n, c.a);
            refill(r);
            int m = read_golomb(r, k, qmax, qbpp);
            m = m > mmax ? mmax : m;
            if (kR != Recon::kNear) m ^= (k == 0) & (2 * c.b <= -c.n);
            const int err = (m >> 1) ^ -(m & 1);
            update_context(c, err, step, reset);
            ra = reconstruct<kR>(rbd, px, err, sign);
            cur[x] = uint8_t(ra);
            rc = rb;
            rb = rd;
            if (++x == w) {
                reader = r;
                run_index = ri;
                return;
            }
        }
        const RunEnd e = decode_run<kR>(lc, r, prev, cur, x, w, ri);
        r = e.r;
        x = e.x;
        ri = e.ri;
    }
    reader = r;
    run_index = ri;
}

// Where the decoded lines go and how they are laid out.
struct LsOutput {
    int step;          // bytes per pixel of the output line
    int offset[4];     // byte of each scan component within a pixel
    int comps;         // components in the scan
    int shift;         // point transform to 8 bits
    int width, height;
    uint8_t *line;     // packed output line (scaled and file output)
    int64_t stride;    // memory output
    int next_scaled_row;
};

// Retained full-size residues of each scale of the packed scaled output,
// by output position modulo the scale (16: every sample twice).
const int8_t *scaled_residues(int d) {
    static const int8_t k1[] = {0}, k2[] = {0, 4}, k3[] = {0, 3, 6}, k4[] = {0, 2, 4, 6},
                        k5[] = {0, 2, 4, 6, 7}, k7[] = {0, 1, 2, 3, 4, 5, 6},
                        k16[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    switch (d) {
    case 1: return k1;
    case 2: return k2;
    case 3: return k3;
    case 4: return k4;
    case 5: return k5;
    case 7: return k7;
    case 16: return k16;
    default: return nullptr;
    }
}

// Full-size position that output position i of a scaled plane shows.
int scaled_source(int i, int d, const int8_t *res, int size) {
    const int src = (i / d) * 8 + res[i % d];
    return src < size ? src : size - 1;
}

// Packed scaled writer: the output rows that full-size row y gives, from a
// packed line of `step` bytes a pixel; only the scan's components are
// written. Every output sample of the scaled plane is written: positions
// past the picture's last sample repeat it.
int write_scaled_line(MJpegDecodeContext *s, LsOutput &o, int y) {
    const int d = s->down_sample;
    const int8_t *res = scaled_residues(d);
    if (!res) {
        std::printf("%s, %d :lossless-rgb or jpeg-ls model is not support downsample = %d.\n", __func__, __LINE__,
                    d);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    const int outw = s->geom.comp[0].native_w, outh = s->geom.comp[0].native_h;
    const int64_t stride = s->scaled_linesize[0];
    while (o.next_scaled_row < outh && scaled_source(o.next_scaled_row, d, res, o.height) == y) {
        uint8_t *dst = s->out_buf[0] + stride * o.next_scaled_row;
        for (int i = 0; i < outw; ++i) {
            const uint8_t *src = o.line + scaled_source(i, d, res, o.width) * o.step;
            for (int c = 0; c < o.comps; ++c) dst[i * o.step + o.offset[c]] = src[o.offset[c]];
        }
        ++o.next_scaled_row;
    }
    return 0;
}

int write_file_line(MJpegDecodeContext *s, const LsOutput &o) {
    const size_t n = size_t(o.width) * size_t(o.step);
    if (std::fwrite(o.line, 1, n, s->out_file) != n) {
        std::printf("%s:%d: fwrite fail\n", __FILE__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    return 0;
}

// Places the decoded line of scan component c into the output line.
void place_line(const LsOutput &o, const uint8_t *src, int c, uint8_t *dst) {
    const int shift = o.shift;
    if (o.step == 1 && shift == 0) {
        std::memcpy(dst, src, size_t(o.width));
        return;
    }
    uint8_t *d = dst + o.offset[c];
    for (int x = 0; x < o.width; ++x) d[x * o.step] = uint8_t(src[x] << shift);
}

// Everything one scan needs between its lines.
struct LsScan {
    MJpegDecodeContext *s;
    JLSState *st;
    LineCoding lc;
    LsReader r;
    const uint8_t *raw; // unstaged data of the current restart interval
    const uint8_t *raw_end;
    uint8_t *lines[4][2]; // previous and current line of each component
    int comps;
};

void clear_lines(LsScan &sc, int w) {
    for (int c = 0; c < sc.comps; ++c) std::memset(sc.lines[c][0] - 1, 0, size_t(w) + 2);
}

// Restart: stages the data after the next RSTn marker and resets the
// contexts, run indices and line above as at the start of the scan.
void restart(LsScan &sc, int w) {
    MJpegDecodeContext *s = sc.s;
    const uint8_t *p = sc.raw + qel_jpegdec_ls_extent(sc.raw, sc.raw_end);
    while (p < sc.raw_end && *p == 0xFF) ++p;
    const bool rst = p < sc.raw_end && qel_is_rst_marker(*p);
    sc.raw = rst ? p + 1 : sc.raw_end;
    const uint8_t *data;
    int32_t staged;
    qel_jpegdec_unescape_ls(s, sc.raw, sc.raw_end, &data, &staged);
    start_reader(sc.r, data, staged, 0);
    qel_init_get_bits(&s->gb, data, int64_t(staged) * 8);
    qel_jpegdec_ls_init_state(sc.st);
    clear_lines(sc, w);
}

// T.87 coding parameters of the scan from the preset parameters.
void set_coding_parameters(MJpegDecodeContext *s, JLSState *st, int near) {
    std::memset(st, 0, sizeof(*st));
    st->near = near;
    st->bpp = std::max(s->bits, 2);
    st->maxval = s->maxval;
    st->T1 = s->T1;
    st->T2 = s->T2;
    st->T3 = s->T3;
    st->reset = s->reset;
    qel_jpegdec_ls_reset_coding_parameters(st, 0);
    qel_jpegdec_ls_init_state(st);
}

int run_scan(LsScan &sc, LsOutput &o) {
    MJpegDecodeContext *s = sc.s;
    const int w = o.width;
    const bool file = s->use_file_out != 0, scaled = s->down_sample != 8;
    const int interval = s->restart_interval;
    s->restart_count = interval;
    for (int y = 0; y < o.height; ++y) {
        if (interval > 0 && s->restart_count == 0) {
            restart(sc, w);
            s->restart_count = interval;
        }
        uint8_t *dst = (file || scaled) ? o.line : s->out_buf[0] + o.stride * y;
        for (int c = 0; c < sc.comps; ++c) {
            uint8_t *prev = sc.lines[c][0], *cur = sc.lines[c][1];
            int32_t &ri = sc.st->run_index[c];
            if (sc.lc.near != 0)
                decode_line<Recon::kNear>(sc.lc, sc.r, prev, cur, w, ri);
            else if ((sc.lc.range & (sc.lc.range - 1)) == 0)
                decode_line<Recon::kMask>(sc.lc, sc.r, prev, cur, w, ri);
            else
                decode_line<Recon::kLossless>(sc.lc, sc.r, prev, cur, w, ri);
            place_line(o, cur, c, dst);
            std::swap(sc.lines[c][0], sc.lines[c][1]);
        }
        if (interval > 0) s->restart_count--;
        int r = 0;
        if (scaled) r = write_scaled_line(s, o, y);
        else if (file) r = write_file_line(s, o);
        if (r) return r;
    }
    return 0;
}

// Checks the scan against the frame and settles the output layout.
int prepare_output(MJpegDecodeContext *s, int ilv, LsOutput &o) {
    if (ilv == 2) {
        QEL_ERROR_AT("qel_jpegdec_ff_jpegls_decode_picture", "Sample interleaved images,lib not support.\n");
        return JPEG_DEC_ERR_INTERLEAVE;
    }
    if (ilv != 0 && ilv != 1) {
        QEL_ERROR_AT("qel_jpegdec_ff_jpegls_decode_picture", "Unknown interleaved images,lib not support.\n");
        return JPEG_DEC_ERR_INTERLEAVE;
    }
    if (ilv == 0 && s->scan_count > s->nb_components) {
        QEL_ERROR_AT("qel_jpegdec_ff_jpegls_decode_picture", "num of scan > nb_components,error.\n");
        return JPEG_DEC_ERR_LS_PARAM;
    }
    if (ilv == 0 && s->comps_in_scan != 1) {
        QEL_ERROR_AT("qel_jpegdec_ff_jpegls_decode_picture", "%d components in a scan of interleave mode 0.\n",
                     s->comps_in_scan);
        return JPEG_DEC_ERR_LS_PARAM;
    }
    o.step = s->nb_components > 1 ? 3 : 1;
    o.comps = s->comps_in_scan;
    for (int i = 0; i < o.comps; ++i) o.offset[i] = std::min(s->comp_index[i], o.step - 1);
    // A file row holds every component of its pixels: pictures sent one
    // component per scan would need each row written three times over.
    if (s->use_file_out && o.comps < s->nb_components) {
        QEL_ERROR_AT("qel_jpegdec_ff_jpegls_decode_picture",
                     "JPEG-LS components in separate scans,file output not support.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    o.width = s->width;
    o.height = s->height;
    o.stride = s->linesize[0];
    o.next_scaled_row = 0;
    return 0;
}

} // namespace

int qel_jpegdec_ff_jpegls_decode_picture(MJpegDecodeContext *s, int near, int point_transform, int ilv) {
    if (!s->state) {
        QEL_ERR("state is null,malloc error.\n");
        return JPEG_DEC_ERR_MEMORY;
    }
    LsOutput o{};
    int r = prepare_output(s, ilv, o);
    if (r < 0) return r;
    JLSState *st = s->state;
    set_coding_parameters(s, st, near);
    if (st->bpp > 8) {
        QEL_ERR("16bit not support now!!!\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    o.shift = point_transform - s->bits + 8;
    if (o.shift >= 16) {
        QEL_ERR("shift >= 16,error.\n");
        return JPEG_DEC_ERR_LS_PARAM;
    }
    if (qel_bits_left(&s->gb) < s->height) {
        QEL_ERR("bits_left < height,error.\n");
        return JPEG_DEC_ERR_LS_PARAM;
    }

    // Work area: two bordered lines per component, then the packed line.
    const int64_t line_bytes = int64_t(s->width) + 2;
    const int64_t need = 2 * QEL_LS_MAX_COMPONENTS * line_bytes + 3 * int64_t(s->width) + 16;
    const int64_t area = std::max<int64_t>(16 * int64_t(s->aligned_width), need);
    uint8_t *work = static_cast<uint8_t *>(qel_mallocz(uint64_t(area)));
    if (!work) {
        std::printf("%s,%s,%d: malloc fail\n", __FILE__, __func__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }

    LsScan sc{};
    sc.s = s;
    sc.st = st;
    sc.comps = o.comps;
    for (int c = 0; c < o.comps; ++c)
        for (int k = 0; k < 2; ++k) sc.lines[c][k] = work + (2 * c + k) * line_bytes + 1;
    o.line = s->use_file_out ? s->out_buf[0] : work + 2 * QEL_LS_MAX_COMPONENTS * line_bytes;
    sc.lc = LineCoding{st->ctx,  st->qtab + 255, st->maxval, st->near,  st->range, st->qbpp,
                       st->reset, st->limit - st->qbpp - 1, st->limit, 2 * st->range + 2};
    sc.raw = s->ls_raw;
    sc.raw_end = s->ls_raw_end;
    const int32_t header_end = int32_t((int64_t(s->gb.index) + 7) / 8);
    start_reader(sc.r, s->gb.buffer, int32_t(s->gb.buffer_end - s->gb.buffer), header_end);

    r = run_scan(sc, o);
    // The bits taken, for the frame driver (which never passes its end).
    const int64_t taken = (sc.r.p - s->gb.buffer) * 8 - sc.r.bits;
    s->gb.index = int32_t(std::min<int64_t>(std::max<int64_t>(taken, 0), s->gb.size_in_bits));
    qel_free(work);
    return r;
}
