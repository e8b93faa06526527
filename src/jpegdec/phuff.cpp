// Progressive Huffman decoding: the scan's parameters are checked, one of four
// decoders (DC first, DC refinement, AC first, AC refinement) is chosen and
// run over the scan's MCUs straight into the whole-picture coefficient
// buffers, with end-of-band runs and restarts.
//
// Two bit readers feed the decoders, each decoder being written once for
// both. The guarded reader is the sequential decoder's bit buffer: fills that
// stop at markers, zero bits past the data, the substitute end of image. The
// unguarded reader keeps 64 bits, resolves codes with their extra bits through
// the lookahead `seq` and reads without bounds checks; it runs only while the
// next marker (or the end of the data) lies further away than the MCU can
// possibly read, so it never meets one and both readers deliver the same bits.
#include <cstring>

#include "entropy_source.h"
#include "huff_tables.h"
#include "huffman.h"
#include "phuff.h"
#include "progressive.h"
#include "report.h"
#include "tables.h"

namespace {

// Stream bytes one block can take at most, every byte stuffed: in AC scans 64
// codes with up to 15 extra bits each (or a sign bit, a correction bit per
// coefficient and an end-of-band run); in DC scans one code and its extra bits.
constexpr int64_t kAcBlockBytes = 640;
constexpr int64_t kDcBlockBytes = 8;
// Bytes the unguarded reader may load beyond what it consumes.
constexpr int64_t kReadAhead = 64;

// Everything the decoders need about a scan, fixed at its start.
struct Scan : qel_prog_scan {
    const d_derived_tbl *dc_tbl[4];
    const d_derived_tbl *ac_tbl;
};

// Decoder state carried from MCU to MCU.
struct State {
    uint32_t eobrun;
    int32_t last_dc[4];
};

int32_t initial_dc(const MJpegDecodeContext *s) {
    const int m = s->idctflag;
    return qel_mode_holds_dequantized(m) ? int32_t(4u << s->bits) : 0;
}

// ---- readers ----

struct GuardedReader {
    MJpegDecodeContext *s;
    qel_bitread_state st;

    void prepare() {}
    int symbol(const d_derived_tbl *t) { return qel_jpegdec_decode_symbol(s, &st, t); }
    uint32_t bits(int n) { return qel_jpegdec_get_bits_checked(s, &st, n); }
    int bit() { return int(bits(1)); }
    int32_t dc_diff(const d_derived_tbl *t) {
        const int sz = symbol(t) & 15;
        return sz ? qel_jpegdec_huff_extend(bits(sz), sz) : 0;
    }
    // The next AC code: *run from its symbol and, unless it ends the band,
    // true with the coefficient after the run in *v (sixteen zeros: a zero
    // after 15, which stores the same).
    bool ac_code(const d_derived_tbl *t, int *run, int32_t *v) {
        const int rs = symbol(t);
        const int sz = rs & 15;
        *run = rs >> 4;
        *v = sz ? qel_jpegdec_huff_extend(bits(sz), sz) : 0;
        return sz || *run == 15;
    }
    // The next refinement code: *run from its symbol and, when its size is
    // nonzero (any is taken as 1), true with the bit after the code in
    // *sign as +1 or -1.
    bool refine_code(const d_derived_tbl *t, int *run, int *sign) {
        const int rs = symbol(t);
        *run = rs >> 4;
        if (!(rs & 15)) return false;
        *sign = bit() ? 1 : -1;
        return true;
    }
};

inline bool has_ff_byte(uint64_t w) {
    const uint64_t ones = ~uint64_t(0) / 0xFF;
    return (((~w) - ones) & w & (ones << 7)) != 0;
}

// Unread bits at the top of `buf`; below them zeros or the data's next bits,
// so that a refill may OR bytes in at their places.
struct FastReader {
    uint64_t buf;
    int avail; // unread bits held, 0..64
    const uint8_t *p;
    const uint8_t *start;

    explicit FastReader(const qel_bitread_state &st)
        : buf(st.bits_left ? uint64_t(st.get_buffer) << (64 - st.bits_left) : 0), avail(st.bits_left),
          p(st.next_input_byte), start(st.next_input_byte) {}

    // Hands back at most 32 bits, returning whole bytes to the source. A 0x00
    // after an 0xFF is the second byte of a stuffed 0xFF (no marker is near).
    void store(qel_bitread_state &st) {
        while (avail > 32) {
            p -= (p - start >= 2 && p[-1] == 0 && p[-2] == 0xFF) ? 2 : 1;
            avail -= 8;
        }
        st.get_buffer = avail ? uint32_t(buf >> (64 - avail)) : 0;
        st.bits_left = avail;
        st.bytes_in_buffer -= int32_t(p - start);
        st.next_input_byte = p;
    }

    // Precondition avail < 32; afterwards avail > 56.
    void refill() {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        w = __builtin_bswap64(w);
        if (__builtin_expect(!has_ff_byte(w), 1)) {
            const int n = (64 - avail) >> 3;
            buf |= w >> avail;
            p += n;
            avail += n << 3;
            return;
        }
        while (avail <= 56) {
            const uint64_t c = *p++;
            if (c == 0xFF) ++p; // stuffed
            buf |= c << (56 - avail);
            avail += 8;
        }
    }
    uint32_t peek(int n) const { return uint32_t(buf >> (64 - n)); }
    void consume(int n) {
        buf <<= n;
        avail -= n;
    }

    // Room for a code and its extra bits (at most 32).
    void prepare() {
        if (avail < 32) refill();
    }
    // A code not resolved by a lookahead of l - 1 bits; invalid codes take 17
    // bits and give symbol 0, as on the guarded path.
    int long_symbol(const d_derived_tbl *t, int l) {
        const uint32_t c17 = peek(17);
        int32_t code = int32_t(c17 >> (17 - l));
        while (code > t->maxcode[l]) {
            ++l;
            code = int32_t(c17 >> (17 - l));
        }
        consume(l);
        return l > 16 ? 0 : t->table->symbols[(t->valoffset[l] + code) & 0xFF];
    }
    // Symbol of an entry of `seq` that does not resolve the code's value:
    // code-only entries hold it, empty ones stand for longer codes.
    int code_symbol(const d_derived_tbl *t, uint32_t e) {
        const int l = int(e & QEL_HUFF_SEQ_LEN_MASK);
        if (!l) return long_symbol(t, QEL_HUFF_SEQ_BITS + 1);
        consume(l);
        return int((e >> 8) & 0xFF);
    }
    uint32_t bits(int n) {
        const uint32_t v = peek(n);
        consume(n);
        return v;
    }
    int bit() {
        if (avail < 1) refill();
        return int(bits(1));
    }
    int32_t dc_diff(const d_derived_tbl *t) {
        const uint32_t e = t->seq[peek(QEL_HUFF_SEQ_BITS)];
        if (e & QEL_HUFF_SEQ_RESOLVED) {
            consume(int(e & QEL_HUFF_SEQ_LEN_MASK));
            return int32_t(e) >> 16;
        }
        const int sz = code_symbol(t, e) & 15;
        return sz ? qel_jpegdec_huff_extend(bits(sz), sz) : 0;
    }
    // The next AC code as ac_code of the guarded reader; resolved entries
    // hold the coefficient and the run.
    bool ac_code(const d_derived_tbl *t, int *run, int32_t *v) {
        const uint32_t e = t->seq[peek(QEL_HUFF_SEQ_BITS)];
        if (e & QEL_HUFF_SEQ_RESOLVED) {
            consume(int(e & QEL_HUFF_SEQ_LEN_MASK));
            *run = int((e >> 8) & 0xFF) - 1;
            *v = int32_t(e) >> 16;
            return true;
        }
        const int rs = code_symbol(t, e);
        const int sz = rs & 15;
        *run = rs >> 4;
        *v = sz ? qel_jpegdec_huff_extend(bits(sz), sz) : 0;
        return sz || *run == 15;
    }
    // The next refinement code as refine_code of the guarded reader. A
    // resolved entry of size 1 holds the bit after the code as its value, one
    // of sixteen zeros the value 0; other sizes are decoded from the code alone.
    bool refine_code(const d_derived_tbl *t, int *run, int *sign) {
        const uint32_t e = t->seq[peek(QEL_HUFF_SEQ_BITS)];
        int rs;
        if (e & QEL_HUFF_SEQ_RESOLVED) {
            const int32_t v = int32_t(e) >> 16;
            // A new coefficient (v is +1 or -1), or sixteen zeros (v is 0).
            if (__builtin_expect(((v + 1) & ~2) == 0, 1)) {
                consume(int(e & QEL_HUFF_SEQ_LEN_MASK));
                *run = int((e >> 8) & 0xFF) - 1;
                *sign = v;
                return true;
            }
            if (v == 0) {
                consume(int(e & QEL_HUFF_SEQ_LEN_MASK));
                *run = 15;
                return false;
            }
            rs = long_symbol(t, 1);
        } else {
            rs = code_symbol(t, e);
        }
        *run = rs >> 4;
        if (!(rs & 15)) return false;
        *sign = bit() ? 1 : -1;
        return true;
    }
};

// ---- decoders ----

void report_bad_dc() {
    QEL_ERROR_AT("qel_jpegdec_decode_mcu_DC_first", "JERR_BAD_DCT_COEF.\n");
}

template <class R>
void dc_first(R &r, const Scan &sc, State &st, int16_t *const *blk) {
    for (int b = 0; b < sc.nblocks; ++b) {
        const int ci = sc.comp[b];
        r.prepare();
        const int32_t d = r.dc_diff(sc.dc_tbl[ci]);
        const int32_t prev = st.last_dc[ci];
        int32_t sum;
        if (__builtin_add_overflow(prev, d, &sum)) report_bad_dc();
        if (sc.dequantized) {
            const int16_t t = int16_t((uint32_t(sc.q0[b]) * uint32_t(d)) << sc.Al);
            st.last_dc[ci] = int32_t(uint32_t(prev) + uint32_t(int32_t(t)));
            blk[b][0] = int16_t(st.last_dc[ci]);
        } else {
            st.last_dc[ci] = sum;
            blk[b][0] = int16_t(uint32_t(sum) << sc.Al);
        }
    }
}

template <class R>
void dc_refine(R &r, const Scan &sc, int16_t *const *blk) {
    for (int b = 0; b < sc.nblocks; ++b) {
        if (!r.bit()) continue;
        int16_t &dc = blk[b][0];
        dc = sc.dequantized ? int16_t(uint32_t(dc) + (uint32_t(sc.q0[b]) << sc.Al))
                            : int16_t(uint32_t(dc) | (1u << sc.Al));
    }
}

// Length of an end-of-band run announced with r (0..14).
template <class R>
uint32_t eob_run(R &r, int run) {
    uint32_t n = 1u << run;
    if (run) n += r.bits(run);
    return n;
}

template <class R>
void ac_first(R &r, const Scan &sc, State &st, int16_t *blk, uint16_t *nonzero) {
    if (st.eobrun) {
        --st.eobrun;
        return;
    }
    const uint8_t *order = sc.order;
    uint32_t groups = *nonzero;
    for (int k = sc.Ss; k <= sc.Se; ++k) {
        r.prepare();
        int run = 0;
        int32_t v = 0;
        if (r.ac_code(sc.ac_tbl, &run, &v)) {
            k += run; // k <= 78: the order tables hold guard entries to 79
            const int16_t c = int16_t(uint32_t(v) << sc.Al);
            const int pos = order[k]; // read once: the store may alias the table
            blk[pos] = c;
            groups |= c ? qel_prog_group_bit(pos) : 0;
        } else {
            st.eobrun = eob_run(r, run) - 1;
            break;
        }
    }
    *nonzero = uint16_t(groups);
}

// Correction bit of a coefficient already nonzero: moves it away from zero
// by one step of the current bit unless that bit is already set. A nonzero
// coefficient never becomes zero here.
template <class R>
inline void refine(R &r, int16_t *coef, int16_t p1, int16_t m1) {
    if (r.bit() && (*coef & p1) == 0) *coef = int16_t(*coef + (*coef >= 0 ? p1 : m1));
}

// Refines, in zigzag order, the coefficients of the block marked in `m`.
template <class R>
inline void refine_marked(R &r, const uint8_t *order, int16_t *blk, uint64_t m, int16_t p1, int16_t m1) {
    for (; m; m &= m - 1) refine(r, blk + order[__builtin_ctzll(m)], p1, m1);
}

// The band's nonzero coefficients, found once from the block's nonzero
// groups, stand for the coefficients themselves: a walk over the band passes
// its zeros and refines its nonzero coefficients in zigzag order without
// reading the zeros.
template <class R>
void ac_refine(R &r, const Scan &sc, State &st, int16_t *blk, uint16_t *nonzero) {
    const uint8_t *order = sc.order;
    const uint32_t Se = uint32_t(sc.Se);
    const int16_t p1 = int16_t(1u << sc.Al), m1 = int16_t(0xFFFFu << sc.Al);
    const uint64_t band_end = ~uint64_t(0) >> (63 - Se); // zigzag indices 0..Se
    uint32_t groups = *nonzero;
    uint32_t k = uint32_t(sc.Ss);
    // The nonzero coefficients of the band from k on.
    uint64_t ahead = groups ? qel_prog_nonzero_zigzag(blk, sc.zigzag, groups) & band_end & (~uint64_t(0) << k) : 0;
    // The walk from k stops on the (run + 1)-th zero of the band, or past the
    // band's end; each nonzero coefficient it passes is refined and moves the
    // stop one further. Those beyond the stop stay ahead of the next walk.
    auto walk = [&](uint32_t k, int run) {
        uint32_t stop = k + uint32_t(run);
        for (; ahead; ahead &= ahead - 1) {
            const uint32_t pos = uint32_t(__builtin_ctzll(ahead));
            if (pos > stop) break;
            refine(r, blk + order[pos], p1, m1);
            ++stop;
        }
        return stop;
    };
    if (!st.eobrun) {
        while (k <= Se) {
            r.prepare();
            int run = 0, sign = 0;
            if (!r.refine_code(sc.ac_tbl, &run, &sign)) {
                if (run != 15) {
                    st.eobrun = eob_run(r, run);
                    break;
                }
                // Sixteen zeros, nothing new after them.
                const uint32_t stop = walk(k, 15);
                k = (stop > Se ? Se + 1 : stop) + 1;
                continue;
            }
            const uint32_t stop = walk(k, run);
            if (stop > Se) {
                // Past the band: the new value lands on the entry after it
                // (k <= 64: a guard entry at the end), and the block's codes end.
                k = Se + 1;
                const int pos = order[k];
                blk[pos] = int16_t(sign * int32_t(p1)); // p1 or m1
                groups |= qel_prog_group_bit(pos);
                ++k;
                break;
            }
            // The walk stopped on a zero coefficient of the band.
            const int pos = order[stop];
            blk[pos] = int16_t(sign * int32_t(p1));
            groups |= qel_prog_group_bit(pos);
            k = stop + 1;
        }
    }
    if (st.eobrun) {
        // The rest of the band: its nonzero coefficients are those ahead.
        if (k <= Se) refine_marked(r, order, blk, ahead, p1, m1);
        --st.eobrun;
    }
    *nonzero = uint16_t(groups);
}

// Blocks of the MCU: coefficients, and the nonzero groups of the first block.
using McuBlocks = qel_prog_mcu;

template <int K, class R>
inline void decode_mcu(R &r, const Scan &sc, State &st, McuBlocks &m) {
    if (K == QEL_PHUFF_DC_FIRST) dc_first(r, sc, st, m.blk);
    if (K == QEL_PHUFF_DC_REFINE) dc_refine(r, sc, m.blk);
    if (K == QEL_PHUFF_AC_FIRST) ac_first(r, sc, st, m.blk[0], m.nonzero);
    if (K == QEL_PHUFF_AC_REFINE) ac_refine(r, sc, st, m.blk[0], m.nonzero);
}

// ---- scan loop ----

// First 0xFF that is not a stuffed data byte (a marker or fill bytes), or the
// end of the data.
const uint8_t *segment_end(const uint8_t *p, int32_t n) {
    const uint8_t *end = p + (n > 0 ? n : 0);
    while (p < end) {
        const uint8_t *ff = static_cast<const uint8_t *>(std::memchr(p, 0xFF, size_t(end - p)));
        if (!ff) return end;
        if (ff + 1 >= end || ff[1] != 0) return ff;
        p = ff + 2;
    }
    return end;
}


// Restart step: the rest of the interval's bits are padding; predictors and
// the end-of-band run start afresh after the marker.
bool process_restart(MJpegDecodeContext *s, GuardedReader &g, State &st) {
    s->next_input_byte = g.st.next_input_byte;
    s->bytes_in_buffer = g.st.bytes_in_buffer;
    const bool found = qel_jpegdec_read_restart_marker(s) != 0;
    g.st = {s->next_input_byte, s->bytes_in_buffer, 0, 0};
    if (!found) return false;
    const int32_t dc0 = initial_dc(s);
    const int n = s->nb_components > 4 ? 4 : s->nb_components;
    for (int c = 0; c < n; ++c) st.last_dc[c] = dc0;
    st.eobrun = 0;
    s->prog_entropy.restarts_to_go = s->restart_interval;
    qel_entropy_restart_done(s);
    return true;
}

// A scan's pass over the coefficient planes meets a new cache line at every
// block it touches; the fast loop asks for the blocks this many MCUs on.
constexpr int kPrefetchMcus = 8;

// Distances, in bytes, from each block of an MCU to its block kPrefetchMcus
// MCUs on in the row, and whether an AC band reaches a block's second cache
// line (past zigzag index 9).
struct Prefetch {
    uintptr_t ahead[10];
    int nblocks;
    bool both_lines;

    explicit Prefetch(const Scan &sc) : nblocks(sc.nblocks), both_lines(sc.Se > 9 && sc.Ss != 0) {
        for (int b = 0; b < nblocks; ++b)
            ahead[b] = uintptr_t(128) * uintptr_t(kPrefetchMcus) * uintptr_t(sc.hs[sc.comp[b]]);
    }
};

// Addresses are formed as integers: past a plane's end they are never used
// but for the hint, which cannot fault. AC scans have one block an MCU; a
// block that an end-of-band run of a first AC scan passes is never touched.
template <int K>
QEL_INLINE void prefetch_blocks(const Prefetch &pf, const McuBlocks &m, uint32_t eobrun) {
    if (K == QEL_PHUFF_AC_FIRST || K == QEL_PHUFF_AC_REFINE) {
        if (K == QEL_PHUFF_AC_FIRST && eobrun > uint32_t(kPrefetchMcus)) return;
        const uintptr_t a = reinterpret_cast<uintptr_t>(m.blk[0]) + pf.ahead[0];
        __builtin_prefetch(reinterpret_cast<const void *>(a), 1);
        if (pf.both_lines) __builtin_prefetch(reinterpret_cast<const void *>(a + 64), 1);
        return;
    }
    for (int b = 0; b < pf.nblocks; ++b)
        __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(m.blk[b]) + pf.ahead[b]), 1);
}

template <int K>
int run_scan(MJpegDecodeContext *s, const Scan &sc) {
    qel_prog_entropy &pe = s->prog_entropy;
    State st;
    st.eobrun = pe.EOBRUN;
    std::memcpy(st.last_dc, pe.last_dc_val, sizeof st.last_dc);
    GuardedReader g{s, {s->next_input_byte, s->bytes_in_buffer, pe.get_buffer, pe.bits_left}};

    const bool ac = K == QEL_PHUFF_AC_FIRST || K == QEL_PHUFF_AC_REFINE;
    const int64_t margin = (ac ? kAcBlockBytes : kDcBlockBytes * sc.nblocks) + kReadAhead;
    const bool fast_allowed = !pe.general_only;
    const uint8_t *seg_end = segment_end(g.st.next_input_byte, g.st.bytes_in_buffer);
    McuBlocks blk{};
    const Prefetch pf(sc);
    int result = 0;

    for (int y = 0; y < sc.mb_height && result == 0; ++y) {
        for (int x = 0; x < sc.mb_width;) {
            if (s->restart_interval && pe.restarts_to_go == 0) {
                if (!process_restart(s, g, st)) {
                    QEL_ERROR_AT("qel_jpegdec_decode_mcu_progressive", "%s decode error mb_y=%d mb_x=%d\n",
                                 ac ? "AC" : "DC", y, x);
                    result = JPEG_DEC_ERR_MCU;
                    break;
                }
                seg_end = segment_end(g.st.next_input_byte, g.st.bytes_in_buffer);
            }
            if (fast_allowed && !s->end_of_data && s->unread_marker == 0 && !s->insufficient_data &&
                seg_end - g.st.next_input_byte >= margin) {
                // A stretch of MCUs on the unguarded reader, up to the end of
                // the row, of the restart interval or of the safe distance.
                FastReader f(g.st);
                int stop = sc.mb_width;
                if (s->restart_interval && pe.restarts_to_go < stop - x) stop = x + pe.restarts_to_go;
                const int x0 = x;
                qel_jpegdec_prog_mcu_blocks(sc, x, y, blk);
                for (;;) {
                    prefetch_blocks<K>(pf, blk, st.eobrun);
                    decode_mcu<K>(f, sc, st, blk);
                    if (++x >= stop || seg_end - f.p < margin) break;
                    qel_jpegdec_prog_next_mcu(sc, blk);
                }
                pe.restarts_to_go -= x - x0;
                f.store(g.st);
                continue;
            }
            // The refinement of DCs reads on after the data ran out (zero bits).
            if (K == QEL_PHUFF_DC_REFINE || !s->insufficient_data) {
                qel_jpegdec_prog_mcu_blocks(sc, x, y, blk);
                decode_mcu<K>(g, sc, st, blk);
            }
            ++x;
            --pe.restarts_to_go;
        }
    }

    s->next_input_byte = g.st.next_input_byte;
    s->bytes_in_buffer = g.st.bytes_in_buffer;
    pe.get_buffer = g.st.get_buffer;
    pe.bits_left = g.st.bits_left;
    pe.EOBRUN = st.eobrun;
    std::memcpy(pe.last_dc_val, st.last_dc, sizeof st.last_dc);
    return result;
}

// Fixes the scan's geometry and tables; false when a component has no
// coefficient buffer.
bool plan_scan(MJpegDecodeContext *s, Scan *sc) {
    const int m = s->idctflag;
    const qel_prog_entropy &pe = s->prog_entropy;
    sc->Ss = s->Ss;
    sc->Se = s->Se;
    sc->Al = s->Al;
    sc->dequantized = qel_mode_holds_dequantized(m);
    sc->order = sc->dequantized ? s->scan_order : natural_order;
    sc->ac_tbl = pe.ac_derived_tbl;
    if (!qel_jpegdec_plan_prog_grid(s, sc)) return false;
    qel_prog_init_zigzag_groups(sc->order, &sc->zigzag);
    for (int i = 0; i < sc->ncomps; ++i) sc->dc_tbl[i] = qel_jpegdec_table_slot(pe.derived_tbls, s->dc_tbl_no[i]);
    return true;
}

} // namespace

int qel_jpegdec_start_pass_phuff_decoder(MJpegDecodeContext *s) {
    qel_prog_entropy &pe = s->prog_entropy;
    const bool dc = s->Ss == 0;
    bool bad = dc ? s->Se != 0 : (s->Ss > s->Se || s->Se > 63 || s->comps_in_scan != 1);
    if (s->Ah != 0 && s->Al != s->Ah - 1) bad = true;
    if (s->Al > 13) bad = true;
    if (bad) QEL_ERR("JERR_BAD_PROGRESSIONC, Ss:%d,  Se:%d,  Ah:%d,  Al:%d.\n", s->Ss, s->Se, s->Ah, s->Al);
    // A band reaching beyond the block ends at its last coefficient.
    if (s->Se > 63) s->Se = 63;
    if (s->Ss > 63) s->Ss = 63;

    if (s->Ah == 0)
        pe.decode_mcu = dc ? QEL_PHUFF_DC_FIRST : QEL_PHUFF_AC_FIRST;
    else
        pe.decode_mcu = dc ? QEL_PHUFF_DC_REFINE : QEL_PHUFF_AC_REFINE;

    const int ncomps = qel_scan_components(s);
    const int32_t dc0 = initial_dc(s);
    for (int i = 0; i < ncomps; ++i) {
        if (!dc) {
            const int t = s->ac_tbl_no[i];
            const int r = qel_jpegdec_jpeg_make_d_derived_tbl(s, 0, t, qel_jpegdec_table_slot(pe.derived_tbls, t));
            if (r < 0) return r;
            pe.ac_derived_tbl = pe.derived_tbls[t];
        } else if (s->Ah == 0) {
            const int t = s->dc_tbl_no[i];
            const int r = qel_jpegdec_jpeg_make_d_derived_tbl(s, 1, t, qel_jpegdec_table_slot(pe.derived_tbls, t));
            if (r < 0) return r;
        }
        pe.last_dc_val[i] = dc0;
    }
    pe.get_buffer = 0;
    pe.bits_left = 0;
    s->insufficient_data = 0;
    pe.EOBRUN = 0;
    pe.restarts_to_go = s->restart_interval;
    return 0;
}

int qel_jpegdec_start_scan_phuff(MJpegDecodeContext *s) {
    int b = 0;
    const int ncomps = qel_scan_components(s);
    for (int i = 0; i < ncomps; ++i)
        for (int k = 0; k < s->nb_blocks[i] && b < 10; ++k) s->MCU_membership[b++] = s->comp_index[i];
    s->blocks_in_MCU = b;
    return qel_jpegdec_start_pass_phuff_decoder(s);
}

int qel_jpegdec_decode_scan_phuff(MJpegDecodeContext *s) {
    Scan sc;
    if (!plan_scan(s, &sc)) {
        QEL_ERROR_AT("qel_jpegdec_decode_mcu_progressive", "no coefficient buffer for a component of the scan.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    switch (s->prog_entropy.decode_mcu) {
    case QEL_PHUFF_DC_FIRST: return run_scan<QEL_PHUFF_DC_FIRST>(s, sc);
    case QEL_PHUFF_DC_REFINE: return run_scan<QEL_PHUFF_DC_REFINE>(s, sc);
    case QEL_PHUFF_AC_FIRST: return run_scan<QEL_PHUFF_AC_FIRST>(s, sc);
    default: return run_scan<QEL_PHUFF_AC_REFINE>(s, sc);
    }
}

int qel_jpegdec_decode_mcu_progressive(MJpegDecodeContext *s) {
    const int r = qel_jpegdec_start_scan_phuff(s);
    return r < 0 ? r : qel_jpegdec_decode_scan_phuff(s);
}
