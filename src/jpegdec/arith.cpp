// Arithmetic entropy decoding: the adaptive binary decision decoder with
// conditional exchanges, the byte source with its marker handling, and the
// coefficient models of sequential and progressive scans.
//
// The decoder registers live in a local record for a whole run of MCUs (or
// of blocks) and go back to the handle only around restarts and at the end,
// so that they stay in machine registers. Renormalisation shifts the
// interval in one step and takes bytes only when the code register needs
// them.
#include <cstring>

#include "arith.h"
#include "progressive.h"
#include "coef_forms.h"
#include "huffman.h"
#include "report.h"
#include "tables.h"

constexpr uint32_t qel_arith_states[114] = {
#define QEL_ST(qe, nlps, nmps, sw) (uint32_t(qe) << 16 | uint32_t(nmps) << 8 | uint32_t(sw) << 7 | uint32_t(nlps))
    QEL_ST(0x5a1d, 1, 1, 1),     QEL_ST(0x2586, 14, 2, 0),    QEL_ST(0x1114, 16, 3, 0),
    QEL_ST(0x080b, 18, 4, 0),    QEL_ST(0x03d8, 20, 5, 0),    QEL_ST(0x01da, 23, 6, 0),
    QEL_ST(0x00e5, 25, 7, 0),    QEL_ST(0x006f, 28, 8, 0),    QEL_ST(0x0036, 30, 9, 0),
    QEL_ST(0x001a, 33, 10, 0),   QEL_ST(0x000d, 35, 11, 0),   QEL_ST(0x0006, 9, 12, 0),
    QEL_ST(0x0003, 10, 13, 0),   QEL_ST(0x0001, 12, 13, 0),   QEL_ST(0x5a7f, 15, 15, 1),
    QEL_ST(0x3f25, 36, 16, 0),   QEL_ST(0x2cf2, 38, 17, 0),   QEL_ST(0x207c, 39, 18, 0),
    QEL_ST(0x17b9, 40, 19, 0),   QEL_ST(0x1182, 42, 20, 0),   QEL_ST(0x0cef, 43, 21, 0),
    QEL_ST(0x09a1, 45, 22, 0),   QEL_ST(0x072f, 46, 23, 0),   QEL_ST(0x055c, 48, 24, 0),
    QEL_ST(0x0406, 49, 25, 0),   QEL_ST(0x0303, 51, 26, 0),   QEL_ST(0x0240, 52, 27, 0),
    QEL_ST(0x01b1, 54, 28, 0),   QEL_ST(0x0144, 56, 29, 0),   QEL_ST(0x00f5, 57, 30, 0),
    QEL_ST(0x00b7, 59, 31, 0),   QEL_ST(0x008a, 60, 32, 0),   QEL_ST(0x0068, 62, 33, 0),
    QEL_ST(0x004e, 63, 34, 0),   QEL_ST(0x003b, 32, 35, 0),   QEL_ST(0x002c, 33, 9, 0),
    QEL_ST(0x5ae1, 37, 37, 1),   QEL_ST(0x484c, 64, 38, 0),   QEL_ST(0x3a0d, 65, 39, 0),
    QEL_ST(0x2ef1, 67, 40, 0),   QEL_ST(0x261f, 68, 41, 0),   QEL_ST(0x1f33, 69, 42, 0),
    QEL_ST(0x19a8, 70, 43, 0),   QEL_ST(0x1518, 72, 44, 0),   QEL_ST(0x1177, 73, 45, 0),
    QEL_ST(0x0e74, 74, 46, 0),   QEL_ST(0x0bfb, 75, 47, 0),   QEL_ST(0x09f8, 77, 48, 0),
    QEL_ST(0x0861, 78, 49, 0),   QEL_ST(0x0706, 79, 50, 0),   QEL_ST(0x05cd, 48, 51, 0),
    QEL_ST(0x04de, 50, 52, 0),   QEL_ST(0x040f, 50, 53, 0),   QEL_ST(0x0363, 51, 54, 0),
    QEL_ST(0x02d4, 52, 55, 0),   QEL_ST(0x025c, 53, 56, 0),   QEL_ST(0x01f8, 54, 57, 0),
    QEL_ST(0x01a4, 55, 58, 0),   QEL_ST(0x0160, 56, 59, 0),   QEL_ST(0x0125, 57, 60, 0),
    QEL_ST(0x00f6, 58, 61, 0),   QEL_ST(0x00cb, 59, 62, 0),   QEL_ST(0x00ab, 61, 63, 0),
    QEL_ST(0x008f, 61, 32, 0),   QEL_ST(0x5b12, 65, 65, 1),   QEL_ST(0x4d04, 80, 66, 0),
    QEL_ST(0x412c, 81, 67, 0),   QEL_ST(0x37d8, 82, 68, 0),   QEL_ST(0x2fe8, 83, 69, 0),
    QEL_ST(0x293c, 84, 70, 0),   QEL_ST(0x2379, 86, 71, 0),   QEL_ST(0x1edf, 87, 72, 0),
    QEL_ST(0x1aa9, 87, 73, 0),   QEL_ST(0x174e, 72, 74, 0),   QEL_ST(0x1424, 72, 75, 0),
    QEL_ST(0x119c, 74, 76, 0),   QEL_ST(0x0f6b, 74, 77, 0),   QEL_ST(0x0d51, 75, 78, 0),
    QEL_ST(0x0bb6, 77, 79, 0),   QEL_ST(0x0a40, 77, 48, 0),   QEL_ST(0x5832, 80, 81, 1),
    QEL_ST(0x4d1c, 88, 82, 0),   QEL_ST(0x438e, 89, 83, 0),   QEL_ST(0x3bdd, 90, 84, 0),
    QEL_ST(0x34ee, 91, 85, 0),   QEL_ST(0x2eae, 92, 86, 0),   QEL_ST(0x299a, 93, 87, 0),
    QEL_ST(0x2516, 86, 71, 0),   QEL_ST(0x5570, 88, 89, 1),   QEL_ST(0x4ca9, 95, 90, 0),
    QEL_ST(0x44d9, 96, 91, 0),   QEL_ST(0x3e22, 97, 92, 0),   QEL_ST(0x3824, 99, 93, 0),
    QEL_ST(0x32b4, 99, 94, 0),   QEL_ST(0x2e17, 93, 86, 0),   QEL_ST(0x56a8, 95, 96, 1),
    QEL_ST(0x4f46, 101, 97, 0),  QEL_ST(0x47e5, 102, 98, 0),  QEL_ST(0x41cf, 103, 99, 0),
    QEL_ST(0x3c3d, 104, 100, 0), QEL_ST(0x375e, 99, 93, 0),   QEL_ST(0x5231, 105, 102, 0),
    QEL_ST(0x4c0f, 106, 103, 0), QEL_ST(0x4639, 107, 104, 0), QEL_ST(0x415e, 103, 99, 0),
    QEL_ST(0x5627, 105, 106, 1), QEL_ST(0x50e7, 108, 107, 0), QEL_ST(0x4b85, 109, 103, 0),
    QEL_ST(0x5597, 110, 109, 0), QEL_ST(0x504f, 111, 107, 0), QEL_ST(0x5a10, 110, 111, 1),
    QEL_ST(0x5522, 112, 109, 0), QEL_ST(0x59eb, 112, 111, 1),
    QEL_ST(0x5a1d, 113, 113, 0), // the fixed state
#undef QEL_ST
};

namespace {

using namespace qel_coef;

// ---- decision decoder ----

// The state table by whole statistics byte b (MPS in bit 7):
//   Qe << 16 | byte after an MPS << 8 | byte after an LPS,
// the MPS switch folded into the bytes. Bytes above the last state (never
// stored) behave as the fixed state.
struct ByteStates {
    uint32_t e[256];
};

constexpr ByteStates expand_states() {
    ByteStates t{};
    for (int b = 0; b < 256; ++b) {
        const int i = (b & 0x7F) < 114 ? (b & 0x7F) : QEL_ARITH_FIXED_STATE;
        const uint32_t e = qel_arith_states[i];
        const uint32_t mps = uint32_t(b) & 0x80;
        const uint32_t after_mps = mps | ((e >> 8) & 0x7F);
        const uint32_t after_lps = mps ^ (e & 0xFF);
        t.e[b] = (e & 0xFFFF0000u) | after_mps << 8 | after_lps;
    }
    return t;
}

constexpr ByteStates kByteStates = expand_states();
constexpr uint32_t kFixedQe = 0x5A1D;

// The byte source. p runs to end; after a marker, and once the data has
// ended, the bytes are zeros; `zeros` counts those taken since the end, so
// that the end is reported in the MCU whose decisions first use one of them.
struct Source {
    const uint8_t *p;
    uintptr_t lim; // six bytes may be taken in one load while p <= lim (0: never)
    const uint8_t *end;
    int32_t ended;
    int32_t zeros;
    MJpegDecodeContext *s;
};

// The registers. Beyond the bits aligned with the interval (t = a << ct) the
// code register holds up to 47 bits taken from the data ahead of need, six
// bytes at a time where no 0xFF is among them; every decision sees the bits
// a decoder taking one byte when it needs it would see. The source, needed
// only by refills, stays in memory so that the registers keep to machine
// registers.
struct Decoder {
    uint64_t c;
    uint32_t a;
    int32_t ct;
    int32_t pending; // shift of the last renormalisation
    Source *src;
};

// Words are loaded eight bytes at a time, of which six are taken.
constexpr int kLoadBytes = 8;
constexpr int kTakeBytes = 6;
// Refills stop at 40..47 bits ahead: with a 17-bit interval c stays below 2^64.
constexpr int kFullCt = 40;

QEL_INLINE uintptr_t fast_limit(const Source &src) {
    if (src.ended || src.s->unread_marker || src.end - src.p < kLoadBytes) return 0;
    return uintptr_t(src.end - kLoadBytes);
}

QEL_INLINE Decoder load_decoder(MJpegDecodeContext *s, Source *src) {
    src->p = s->next_input_byte;
    src->end = src->p + (s->bytes_in_buffer > 0 ? s->bytes_in_buffer : 0);
    src->ended = s->arith.ended;
    src->zeros = s->arith.zeros;
    src->s = s;
    src->lim = fast_limit(*src);
    Decoder d;
    d.c = s->arith.c;
    d.a = s->arith.a;
    d.ct = s->arith.ct;
    d.pending = s->arith.pending;
    d.src = src;
    return d;
}

// The entropy data ended without a marker: zeros from now on, as after an
// end-of-image marker.
QEL_COLD void data_ended(MJpegDecodeContext *s) {
    s->unread_marker = QEL_M_EOI;
    s->end_of_data = 1;
    s->insufficient_data = 1;
}

QEL_INLINE void store_decoder(const Decoder &d, MJpegDecodeContext *s) {
    const Source &src = *d.src;
    // The data has ended for the decisions once they used a byte past it
    // (the last renormalisation's bits still count as held).
    if (src.zeros > ((d.ct + d.pending) >> 3) && !s->insufficient_data) data_ended(s);
    s->arith.c = d.c;
    s->arith.a = d.a;
    s->arith.ct = d.ct;
    s->arith.pending = d.pending;
    s->arith.ended = src.ended;
    s->arith.zeros = src.zeros;
    s->next_input_byte = src.p;
    s->bytes_in_buffer = int32_t(src.end - src.p);
}

// The next byte of the code: 0xFF 0x00 is a data byte 0xFF (fill bytes
// before it are passed over); any other code is a marker, which is
// remembered in unread_marker and gives zeros, as does the end of the data.
uint32_t next_byte(Source *src) {
    MJpegDecodeContext *s = src->s;
    if (!src->ended && !s->unread_marker) {
        for (bool ff = false; src->p < src->end;) {
            const uint32_t b = *src->p++;
            if (!ff) {
                if (b != 0xFF) return b;
                ff = true;
            } else if (b != 0xFF) {
                if (b == 0) return 0xFF;
                s->unread_marker = int32_t(b);
                return 0;
            }
        }
        src->ended = 1;
    }
    if (src->ended) ++src->zeros;
    return 0;
}

QEL_NOINLINE void refill_slow(Decoder *d) {
    while (d->ct < kFullCt) {
        d->c = d->c << 8 | next_byte(d->src);
        d->ct += 8;
    }
    d->src->lim = fast_limit(*d->src);
}

inline bool has_ff_byte48(uint64_t v) {
    const uint64_t x = v ^ 0xFFFFFFFFFFFFull; // an 0xFF byte becomes a zero byte
    return ((x - 0x010101010101ull) & ~x & 0x808080808080ull) != 0;
}

// Called when the decisions need more bits than c holds (ct < 0).
QEL_INLINE void refill(Decoder &d) {
    Source &src = *d.src;
    if (__builtin_expect(uintptr_t(src.p) <= src.lim, 1)) {
        uint64_t w;
        std::memcpy(&w, src.p, sizeof w);
        w = __builtin_bswap64(w) >> (8 * (kLoadBytes - kTakeBytes));
        if (__builtin_expect(!has_ff_byte48(w), 1)) {
            d.c = d.c << (8 * kTakeBytes) | w;
            src.p += kTakeBytes;
            d.ct += 8 * kTakeBytes;
            return;
        }
    }
    // A copy, so that the caller's registers stay in machine registers.
    Decoder t = d;
    refill_slow(&t);
    d = t;
}

// The first two bytes of an interval, with the interval 0x10000.
QEL_NOINLINE void start_interval_slow(Decoder *d) {
    d->c = 0;
    d->ct = -16;
    refill(*d);
    d->a = 0x10000;
    d->pending = 0;
}

QEL_INLINE void start_interval(Decoder &d) {
    Decoder t = d;
    start_interval_slow(&t);
    d = t;
}

// Doubles the interval `a` (at least 1) up to 0x8000 or more in one shift of
// n, whose count the decisions work out beside the interval.
QEL_INLINE void shift_interval(Decoder &d, uint32_t a, int n) {
    d.a = a << n;
    d.ct -= n;
    d.pending = n;
    if (__builtin_expect(d.ct < 0, 0)) refill(d);
}

// One decision with the statistics byte *st, in an interval that has been
// started. The outcome, the interval and the next state are selected without
// branches; the interval is renormalised right away (a decoder taking one
// byte at a time does that at the next decision: `pending` bits).
QEL_INLINE int decide(Decoder &d, uint8_t *st) {
    const uint32_t sv = *st;
    const uint32_t e = kByteStates.e[sv];
    const uint32_t qe = e >> 16;
    const uint32_t a = d.a - qe;
    const uint64_t t = uint64_t(a) << d.ct;
    // The LPS sub-interval is the upper one, unless it is the larger
    // (conditional exchange); the state moves on with every decision that
    // leaves the interval below 0x8000.
    const uint32_t upper = d.c >= t;
    const uint32_t lps = upper ^ uint32_t(a < qe);
    const uint32_t moves = upper | uint32_t(a < 0x8000);
    // Selections by mask: the outcomes are not predictable.
    const uint64_t um = uint64_t(0) - upper;
    const uint32_t um32 = uint32_t(um);
    d.c -= t & um;
    const uint32_t na = a ^ ((a ^ qe) & um32);
    const int nq = __builtin_clz(qe) - 16, na_shift = __builtin_clz(a) - 16;
    const int n = na_shift ^ ((na_shift ^ nq) & int(um32));
    const uint32_t next = (e >> (8 * (lps ^ 1))) & 0xFF;
    *st = uint8_t(sv ^ ((sv ^ next) & (0u - moves)));
    shift_interval(d, na, n);
    return int((sv >> 7) ^ lps);
}

// A decision of the fixed state (MPS 0, never adapted).
QEL_INLINE int decide_fixed(Decoder &d) {
    constexpr int kFixedShift = __builtin_clz(kFixedQe) - 16;
    const uint32_t a = d.a - kFixedQe;
    const uint64_t t = uint64_t(a) << d.ct;
    const uint32_t upper = d.c >= t;
    const uint64_t um = uint64_t(0) - upper;
    const uint32_t um32 = uint32_t(um);
    d.c -= t & um;
    const uint32_t na = a ^ ((a ^ kFixedQe) & um32);
    const int na_shift = __builtin_clz(a) - 16;
    const int n = na_shift ^ ((na_shift ^ kFixedShift) & int(um32));
    shift_interval(d, na, n);
    return int(upper ^ uint32_t(a < kFixedQe));
}

// ---- coefficient models ----

// Conditioning of a DC table: differences below `small` (in magnitude
// minus one) give the zero context, above `large` the large ones.
struct DcConditioning {
    uint32_t small, large;
};

DcConditioning dc_conditioning(const MJpegDecodeContext *s, int t) {
    return {(1u << s->arith_dc_L[t & 15]) >> 1, (1u << s->arith_dc_U[t & 15]) >> 1};
}

// The bits below the highest bit m of a magnitude, from the statistics at
// st + 14, and the signed value sign ? -(v + 1) : v + 1.
QEL_INLINE int32_t decode_magnitude_bits(Decoder &d, uint8_t *st, uint32_t m, int sign) {
    uint32_t v = m;
    st += 14;
    while (m >>= 1)
        if (decide(d, st)) v |= m;
    ++v;
    return sign ? -int32_t(v) : int32_t(v);
}

// A DC difference with the statistics `stats` (64 bytes) and the component's
// conditioning context; false for an invalid code (magnitude of 2^15 or more).
QEL_INLINE bool decode_dc_diff(Decoder &d, uint8_t *stats, int32_t &ctx, DcConditioning cond, int32_t *diff) {
    uint8_t *st = stats + ctx;
    if (!decide(d, st)) {
        ctx = 0;
        *diff = 0;
        return true;
    }
    const int sign = decide(d, st + 1);
    st += 2 + sign;
    uint32_t m = uint32_t(decide(d, st));
    if (m) {
        st = stats + 20;
        while (decide(d, st)) {
            m <<= 1;
            if (m == 0x8000) return false;
            ++st;
        }
    }
    if (m < cond.small)
        ctx = 0;
    else if (m > cond.large)
        ctx = 12 + 4 * sign;
    else
        ctx = 4 + 4 * sign;
    *diff = decode_magnitude_bits(d, st, m, sign);
    return true;
}

// Sign and magnitude of a nonzero AC coefficient whose decisions begin at
// st = ac + 3 * (k - 1); `high` when k lies above the table's Kx. False for
// an invalid code.
QEL_INLINE bool decode_ac_value(Decoder &d, uint8_t *ac, uint8_t *st, bool high, int32_t *value) {
    const int sign = decide_fixed(d);
    st += 2;
    uint32_t m = uint32_t(decide(d, st));
    if (m && decide(d, st)) {
        m = 2;
        st = ac + (high ? 217 : 189);
        while (decide(d, st)) {
            m <<= 1;
            if (m == 0x8000) return false;
            ++st;
        }
    }
    *value = decode_magnitude_bits(d, st, m, sign);
    return true;
}

// The AC coefficient band k0..Se of a block: calls put(k, v) for every
// nonzero coefficient; returns false for an invalid code (a zero run past Se
// or a magnitude of 2^15 or more), with the coefficients before it placed.
template <class Put>
QEL_INLINE bool decode_ac_band(Decoder &d, uint8_t *ac, int k0, int Se, int K, Put put) {
    for (int k = k0; k <= Se; ++k) {
        uint8_t *st = ac + 3 * (k - 1);
        if (decide(d, st)) break; // end of band
        while (!decide(d, st + 1)) {
            st += 3;
            if (++k > Se) return false;
        }
        int32_t v;
        if (!decode_ac_value(d, ac, st, k > K, &v)) return false;
        put(k, v);
    }
    return true;
}

// DC predictor of progressive scans: held dequantized in modes 7, 8, 9 only
// (mode 0 dequantizes when the picture is reconstructed).
int32_t progressive_initial_dc(const MJpegDecodeContext *s) {
    return qel_mode_holds_dequantized(s->idctflag) ? int32_t(4u << s->bits) : 0;
}

// Statistics, predictors and registers at scan start and after a restart.
void reset_scan_state(MJpegDecodeContext *s) {
    const bool prog = s->progressive_mode != 0;
    const int32_t dc0 = prog ? progressive_initial_dc(s) : initial_dc(s);
    for (int i = 0; i < qel_scan_components(s); ++i) {
        if (!prog || (s->Ss == 0 && s->Ah == 0)) {
            std::memset(s->dc_stats[s->dc_tbl_no[i] & 15], 0, 64);
            s->arith.last_dc_val[i] = dc0;
            s->arith.dc_context[i] = 0;
        }
        if (prog ? s->Ss != 0 : s->Se != 0) std::memset(s->ac_stats[s->ac_tbl_no[i] & 15], 0, 256);
    }
    s->arith.c = 0;
    s->arith.a = 0;
    s->arith.ct = 0;
    s->arith.zeros = 0; // the bytes held are dropped
    s->arith.pending = 0;
    s->arith.invalid = 0;
}

int check_table_numbers(const MJpegDecodeContext *s) {
    for (int i = 0; i < qel_scan_components(s); ++i) {
        if (unsigned(s->dc_tbl_no[i]) > 15 || unsigned(s->ac_tbl_no[i]) > 15) return JPEG_DEC_ERR_ARITH_TABLE;
    }
    return 0;
}

// Restart step: finds the interval's RSTn marker as the Huffman restart does
// (resynchronising on the one expected; the decoder may not have read up to
// it), then starts the next interval with fresh statistics. Without any
// marker before the end of the data, the next interval reads zeros.
void process_restart(MJpegDecodeContext *s) {
    qel_jpegdec_read_restart_marker(s);
    reset_scan_state(s);
    s->restarts_to_go = s->restart_interval;
}

// ---- sequential scans ----

struct SeqBlock {
    int comp; // scan component
    uint8_t *dc_stats;
    uint8_t *ac_stats;
    DcConditioning cond;
    int K;
    const int16_t *q;
};

struct SeqPlan {
    int nblocks;
    int Se; // at most 63
    SeqBlock b[10];
};

void plan_sequential(const MJpegDecodeContext *s, SeqPlan *pl) {
    const int ncomps = qel_scan_components(s);
    pl->nblocks = qel_mcu_blocks(s);
    pl->Se = s->Se < 0 ? 0 : (s->Se > 63 ? 63 : s->Se);
    for (int b = 0, ci = 0; b < pl->nblocks; ++b) {
        if (b > 0 && s->MCU_membership[b] != s->MCU_membership[b - 1] && ci + 1 < ncomps) ++ci;
        SeqBlock &sb = pl->b[b];
        const int c = s->MCU_membership[b] & 3;
        sb.comp = ci;
        sb.dc_stats = s->dc_stats[s->dc_tbl_no[ci] & 15];
        sb.ac_stats = s->ac_stats[s->ac_tbl_no[ci] & 15];
        sb.cond = dc_conditioning(s, s->dc_tbl_no[ci]);
        sb.K = s->arith_ac_K[s->ac_tbl_no[ci] & 15];
        sb.q = reinterpret_cast<const int16_t *>(s->quant_matrixes[s->quant_index[c] & 3]);
    }
}

// One MCU into cleared blocks; false at an invalid code.
template <int kKind>
bool decode_mcu_sequential(Decoder &d, const SeqPlan &pl, const uint8_t *order, int32_t *dc, int32_t *ctx,
                           int16_t (*blocks)[64], uint8_t *extent) {
    for (int b = 0; b < pl.nblocks; ++b) {
        const SeqBlock &sb = pl.b[b];
        int16_t *blk = blocks[b];
        int32_t diff;
        if (!decode_dc_diff(d, sb.dc_stats, ctx[sb.comp], sb.cond, &diff)) return false;
        dc[sb.comp] = predict_dc<kKind>(diff, dc[sb.comp], sb.q[0]);
        blk[0] = int16_t(dc[sb.comp]);
        if (pl.Se == 0) continue;
        int last = 0;
        const int16_t *q = sb.q;
        const bool ok = decode_ac_band(d, sb.ac_stats, 1, pl.Se, sb.K, [&](int k, int32_t v) {
            store_ac<kKind>(blk, order, q, k, v);
            last = k;
        });
        extent[b] = uint8_t(last);
        if (!ok) return false;
    }
    return true;
}

template <int kKind>
int decode_mcus_kind(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent) {
    SeqPlan pl;
    plan_sequential(s, &pl);
    const int nb = pl.nblocks;
    const uint8_t *order = kKind == kScanOrder ? s->scan_order : natural_order;
    qel_arith_entropy &ae = s->arith;
    int done = 0;
    while (done < count) {
        if (s->restart_interval && s->restarts_to_go == 0) process_restart(s);
        int16_t(*const mcu)[64] = blocks + nb * done;
        uint8_t *const ext = extent + nb * done;
        std::memset(mcu, 0, sizeof(mcu[0]) * size_t(nb));
        std::memset(ext, 0, size_t(nb));
        if (!ae.invalid) {
            Source src;
            Decoder d = load_decoder(s, &src);
            if (d.a == 0) start_interval(d);
            if (!decode_mcu_sequential<kKind>(d, pl, order, ae.last_dc_val, ae.dc_context, mcu, ext))
                ae.invalid = 1;
            store_decoder(d, s);
        }
        --s->restarts_to_go;
        ++done;
        if (s->insufficient_data) break;
    }
    return done;
}

// ---- progressive scans ----

struct ProgScan : qel_prog_scan {
    uint8_t *dc_stats[4];
    DcConditioning cond[4];
    uint8_t *ac_stats;
    int K;
};

// Fixes the scan's geometry and statistics; false when a component has no
// coefficient buffer. Every scan, also one of component 0 with smaller
// sampling factors than another, walks the scan's MCU grid, which stays
// within the buffers.
bool plan_progressive(MJpegDecodeContext *s, ProgScan *sc) {
    sc->Ss = s->Ss;
    sc->Se = s->Se;
    sc->Al = s->Al;
    sc->dequantized = qel_mode_holds_dequantized(s->idctflag);
    sc->order = sc->dequantized ? s->scan_order : natural_order;
    sc->ac_stats = s->ac_stats[s->ac_tbl_no[0] & 15];
    sc->K = s->arith_ac_K[s->ac_tbl_no[0] & 15];
    if (!qel_jpegdec_plan_prog_grid(s, sc)) return false;
    qel_prog_init_zigzag_groups(sc->order, &sc->zigzag);
    for (int i = 0; i < sc->ncomps; ++i) {
        sc->dc_stats[i] = s->dc_stats[s->dc_tbl_no[i] & 15];
        sc->cond[i] = dc_conditioning(s, s->dc_tbl_no[i]);
    }
    return true;
}

using McuBlocks = qel_prog_mcu;


// DC first: false at an invalid code.
bool dc_first(Decoder &d, const ProgScan &sc, qel_arith_entropy &ae, McuBlocks &m) {
    for (int b = 0; b < sc.nblocks; ++b) {
        const int i = sc.comp[b];
        int32_t diff;
        if (!decode_dc_diff(d, sc.dc_stats[i], ae.dc_context[i], sc.cond[i], &diff)) return false;
        const int32_t prev = ae.last_dc_val[i];
        if (sc.dequantized) {
            const int16_t t = int16_t((uint32_t(sc.q0[b]) * uint32_t(diff)) << sc.Al);
            ae.last_dc_val[i] = int32_t(uint32_t(prev) + uint32_t(int32_t(t)));
            m.blk[b][0] = int16_t(ae.last_dc_val[i]);
        } else {
            ae.last_dc_val[i] = int32_t(uint32_t(prev) + uint32_t(diff));
            m.blk[b][0] = int16_t(uint32_t(ae.last_dc_val[i]) << sc.Al);
        }
    }
    return true;
}

void dc_refine(Decoder &d, const ProgScan &sc, McuBlocks &m) {
    for (int b = 0; b < sc.nblocks; ++b) {
        if (!decide_fixed(d)) continue;
        int16_t &dc = m.blk[b][0];
        dc = sc.dequantized ? int16_t(uint32_t(dc) + (uint32_t(sc.q0[b]) << sc.Al))
                            : int16_t(uint32_t(dc) | (1u << sc.Al));
    }
}

bool ac_first(Decoder &d, const ProgScan &sc, McuBlocks &m) {
    int16_t *blk = m.blk[0];
    uint32_t groups = *m.nonzero;
    const uint8_t *order = sc.order;
    const int Al = sc.Al;
    const bool ok = decode_ac_band(d, sc.ac_stats, sc.Ss, sc.Se, sc.K, [&](int k, int32_t v) {
        const int16_t c = int16_t(uint32_t(v) << Al);
        blk[order[k]] = c;
        groups |= c ? qel_prog_group_bit(order[k]) : 0;
    });
    *m.nonzero = uint16_t(groups);
    return ok;
}

// AC refinement: a correction decision for each coefficient already nonzero
// up to the end of the band, new coefficients of magnitude 1 << Al. The
// nonzero coefficients found from the block's nonzero groups stand for the
// coefficients (a nonzero one stays nonzero: Al is at most 13).
bool ac_refine(Decoder &d, const ProgScan &sc, McuBlocks &m) {
    int16_t *blk = m.blk[0];
    uint32_t groups = *m.nonzero;
    const uint8_t *order = sc.order;
    const int Se = sc.Se;
    const uint32_t p1 = 1u << sc.Al, m1 = 0xFFFFFFFFu << sc.Al;
    uint8_t *ac = sc.ac_stats;
    uint64_t nz = groups ? qel_prog_nonzero_zigzag(blk, sc.zigzag, groups) & ~uint64_t(1) : 0;
    const auto zz_bit = [](int k) { return uint64_t(1) << k; };
    // Zigzag index of the last AC coefficient already nonzero within the band's end.
    const uint64_t upto = nz & (~uint64_t(0) >> (63 - Se));
    const int eob = upto ? 63 - __builtin_clzll(upto) : 0;
    bool ok = true;
    for (int k = sc.Ss; k <= Se; ++k) {
        uint8_t *st = ac + 3 * (k - 1);
        if (k > eob && decide(d, st)) break; // end of band
        for (;;) {
            int16_t &coef = blk[order[k]];
            if (nz & zz_bit(k)) {
                if (decide(d, st + 2)) coef = int16_t(uint32_t(coef) + (coef < 0 ? m1 : p1));
                break;
            }
            if (decide(d, st + 1)) {
                coef = int16_t(decide_fixed(d) ? m1 : p1);
                nz |= zz_bit(k);
                groups |= qel_prog_group_bit(order[k]);
                break;
            }
            st += 3;
            if (++k > Se) {
                ok = false;
                goto out;
            }
        }
    }
out:
    *m.nonzero = uint16_t(groups);
    return ok;
}

template <int K>
int run_progressive(MJpegDecodeContext *s, const ProgScan &sc) {
    qel_arith_entropy &ae = s->arith;
    McuBlocks blk{};
    for (int y = 0; y < sc.mb_height; ++y) {
        for (int x = 0; x < sc.mb_width; ++x) {
            if (s->restart_interval && s->restarts_to_go == 0) process_restart(s);
            --s->restarts_to_go;
            // The DC refinement has no invalid codes; the other decoders rest
            // after one until the next restart.
            if (K != QEL_ARITH_DC_REFINE && ae.invalid) continue;
            qel_jpegdec_prog_mcu_blocks(sc, x, y, blk);
            Source src;
            Decoder d = load_decoder(s, &src);
            if (d.a == 0) start_interval(d);
            bool ok = true;
            if (K == QEL_ARITH_DC_FIRST) ok = dc_first(d, sc, ae, blk);
            if (K == QEL_ARITH_DC_REFINE) dc_refine(d, sc, blk);
            if (K == QEL_ARITH_AC_FIRST) ok = ac_first(d, sc, blk);
            if (K == QEL_ARITH_AC_REFINE) ok = ac_refine(d, sc, blk);
            store_decoder(d, s);
            if (!ok) ae.invalid = 1;
            if (s->insufficient_data) return 0; // the data ended
        }
    }
    return 0;
}

} // namespace

// ---- interface ----

int qel_jpegdec_start_pass_arith_decoder(MJpegDecodeContext *s) {
    const int r = check_table_numbers(s);
    if (r < 0) return r;
    reset_scan_state(s);
    s->restarts_to_go = s->restart_interval;
    s->arith.ended = 0;
    s->insufficient_data = 0;
    s->next_restart_num = 0;
    return 0;
}

int qel_jpegdec_start_scan_arith(MJpegDecodeContext *s) {
    if (qel_jpegdec_start_pass_arith_decoder(s) < 0) {
        QEL_ERROR_AT("qel_jpegdec_decode_scan", "arith parameter invalid\n");
        return 1; // the scan stays undecoded, the walk goes on
    }
    return 0;
}

int qel_jpegdec_restart_arith(MJpegDecodeContext *s) {
    process_restart(s);
    return 1;
}

int qel_jpegdec_arith_decode_mcus(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent,
                                  int *failed) {
    *failed = 0;
    switch (coef_kind(s)) {
    case kDequantized: return decode_mcus_kind<kDequantized>(s, count, blocks, extent);
    case kScanOrder: return decode_mcus_kind<kScanOrder>(s, count, blocks, extent);
    default: return decode_mcus_kind<kQuantized>(s, count, blocks, extent);
    }
}

int qel_jpegdec_start_pass_phuff_decoder_arith(MJpegDecodeContext *s) {
    const bool dc = s->Ss == 0;
    bool bad = dc ? s->Se != 0 : (s->Ss > s->Se || s->Se > 63 || s->comps_in_scan != 1);
    if (s->Ah != 0 && s->Al != s->Ah - 1) bad = true;
    if (s->Al > 13) bad = true;
    if (bad) {
        QEL_ERR("JERR_BAD_PROGRESSIONC, Ss:%d,  Se:%d,  Ah:%d,  Al:%d.\n", s->Ss, s->Se, s->Ah, s->Al);
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    if (s->Ah == 0)
        s->arith.decode_block = dc ? QEL_ARITH_DC_FIRST : QEL_ARITH_AC_FIRST;
    else
        s->arith.decode_block = dc ? QEL_ARITH_DC_REFINE : QEL_ARITH_AC_REFINE;
    reset_scan_state(s);
    s->restarts_to_go = s->restart_interval;
    s->arith.ended = 0;
    s->insufficient_data = 0;
    return 0;
}

int qel_jpegdec_start_scan_arith_progressive(MJpegDecodeContext *s) {
    int b = 0;
    for (int i = 0; i < qel_scan_components(s); ++i)
        for (int k = 0; k < s->nb_blocks[i] && b < 10; ++k) s->MCU_membership[b++] = s->comp_index[i];
    s->blocks_in_MCU = b;
    return qel_jpegdec_start_pass_phuff_decoder_arith(s);
}

int qel_jpegdec_decode_mcu_arith_progressive(MJpegDecodeContext *s) {
    const int r = qel_jpegdec_start_scan_arith_progressive(s);
    if (r < 0) return r;
    return qel_jpegdec_decode_scan_arith_progressive(s);
}

int qel_jpegdec_decode_scan_arith_progressive(MJpegDecodeContext *s) {
    ProgScan sc;
    if (!plan_progressive(s, &sc)) {
        QEL_ERR("no coefficient buffer for a component of the scan.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    switch (s->arith.decode_block) {
    case QEL_ARITH_DC_FIRST: return run_progressive<QEL_ARITH_DC_FIRST>(s, sc);
    case QEL_ARITH_DC_REFINE: return run_progressive<QEL_ARITH_DC_REFINE>(s, sc);
    case QEL_ARITH_AC_FIRST: return run_progressive<QEL_ARITH_AC_FIRST>(s, sc);
    default: return run_progressive<QEL_ARITH_AC_REFINE>(s, sc);
    }
}

int qel_jpegdec_arith_decode(MJpegDecodeContext *s, uint8_t *state) {
    Source src;
    Decoder d = load_decoder(s, &src);
    if (d.a == 0) start_interval(d);
    const int bit = decide(d, state);
    store_decoder(d, s);
    return bit;
}
