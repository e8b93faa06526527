// Sequential Huffman decoding: the guarded general MCU path on the byte
// source's bit buffer, the unguarded fast MCU path and the restart step.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "coef_forms.h"
#include "entropy_source_inl.h"
#include "huffman.h"
#include "qeljpegdec.h"
#include "report.h"
#include "tables.h"

namespace {

// The largest category of lossless differences, and its difference.
constexpr int kLosslessCategory16 = 16;
constexpr int16_t kDifference16 = -32768;

// Bits the guarded bit buffer holds after a refill (the general path's
// lookahead, which the fast path keeps in step with).
constexpr int kMinGetBits = QEL_MIN_GET_BITS;

// The general path fills the bit buffer inline.
constexpr qel_fill_fn kFill = qel_entropy_fill_inline;

using namespace qel_coef;

// Whether table `tbl` is met for the first time, by the set of those met.
bool first_meeting(unsigned &met, int tbl) {
    const unsigned bit = 1u << (tbl & 31);
    if (met & bit) return false;
    met |= bit;
    return true;
}

} // namespace

int qel_jpegdec_start_pass_huff_decoder(MJpegDecodeContext *s) {
    const int ncomps = qel_scan_components(s);
    const int32_t dc0 = initial_dc(s);
    // Lossless scans read DC tables only. Components that share a table
    // derive it once; the lookahead of the fast path waits for its first run
    // (derive_ac_ways).
    unsigned dc_met = 0, ac_met = 0;
    for (int i = 0; i < ncomps; ++i) {
        int tbl = s->dc_tbl_no[i];
        if (first_meeting(dc_met, tbl)) {
            const int ret =
                qel_jpegdec_jpeg_make_d_derived_tbl(s, 1, tbl, qel_jpegdec_table_slot(s->dc_derived_tbls, tbl));
            if (ret < 0) return ret;
        }
        if (!s->lossless) {
            tbl = s->ac_tbl_no[i];
            if (first_meeting(ac_met, tbl)) {
                const int ret =
                    qel_jpegdec_jpeg_make_d_derived_tbl(s, 0, tbl, qel_jpegdec_table_slot(s->ac_derived_tbls, tbl));
                if (ret < 0) return ret;
            }
            s->last_dc_val[s->comp_index[i] & 3] = dc0;
        }
    }

    const int nblocks = qel_mcu_blocks(s);
    for (int b = 0, ci = 0; b < nblocks; ++b) {
        if (b > 0 && s->MCU_membership[b] != s->MCU_membership[b - 1] && ci + 1 < ncomps) ++ci;
        s->dc_cur_tbls[b] = qel_jpegdec_table_slot(s->dc_derived_tbls, s->dc_tbl_no[ci]);
        if (!s->lossless) s->ac_cur_tbls[b] = qel_jpegdec_table_slot(s->ac_derived_tbls, s->ac_tbl_no[ci]);
    }

    s->bits_left = 0;
    s->get_buffer = 0;
    s->insufficient_data = 0;
    s->restarts_to_go = s->restart_interval;
    s->ac_ways_ready = 0;
    return 0;
}

int qel_jpegdec_huff_decode(MJpegDecodeContext *s, qel_bitread_state *state, uint32_t get_buffer,
                            int bits_left, const d_derived_tbl *htbl, int min_bits) {
    state->get_buffer = get_buffer;
    state->bits_left = bits_left;
    int l = min_bits;
    int32_t code = int32_t(qel_jpegdec_get_bits_checked<kFill>(s, state, l));
    // maxcode[17] exceeds every 17-bit code, so the search stops by l = 17.
    while (code > htbl->maxcode[l]) {
        code = (code << 1) | int32_t(qel_jpegdec_get_bits_checked<kFill>(s, state, 1));
        ++l;
    }
    if (l > 16) return 0;
    return htbl->table->symbols[(htbl->valoffset[l] + code) & 0xFF];
}

namespace {

// ---- general path ----

inline int32_t receive_extend(MJpegDecodeContext *s, qel_bitread_state *st, int n) {
    return qel_jpegdec_huff_extend(qel_jpegdec_get_bits_checked<kFill>(s, st, n), n);
}

template <int kKind>
void decode_mcu_slow(MJpegDecodeContext *s, int nblocks, int16_t (*blocks)[64], uint8_t *extent) {
    qel_bitread_state st = {s->next_input_byte, s->bytes_in_buffer, s->get_buffer, s->bits_left};
    int32_t dc[4];
    std::memcpy(dc, s->last_dc_val, sizeof(dc));
    const uint8_t *order = kKind == kScanOrder ? s->scan_order : natural_order;

    for (int b = 0; b < nblocks; ++b) {
        const d_derived_tbl *dctbl = s->dc_cur_tbls[b];
        const d_derived_tbl *actbl = s->ac_cur_tbls[b];
        const int c = s->MCU_membership[b] & 3;
        const int16_t *q = reinterpret_cast<const int16_t *>(s->quant_matrixes[s->quant_index[c] & 3]);
        int16_t *blk = blocks[b];

        int sz = qel_jpegdec_decode_symbol<kFill>(s, &st, dctbl);
        int32_t d = sz ? receive_extend(s, &st, sz) : 0;
        dc[c] = predict_dc<kKind>(d, dc[c], uint16_t(q[0]));
        blk[0] = int16_t(dc[c]);

        int k = 1;
        for (; k < 64; ++k) {
            int rs = qel_jpegdec_decode_symbol<kFill>(s, &st, actbl);
            int run = rs >> 4;
            sz = rs & 15;
            if (sz) {
                k += run; // k <= 78: the order tables hold guard entries up to 79
                store_ac<kKind>(blk, order, q, k, receive_extend(s, &st, sz));
            } else {
                if (run != 15) break;
                k += 15;
            }
        }
        extent[b] = uint8_t((k > 64 ? 64 : k) - 1);
    }

    s->next_input_byte = st.next_input_byte;
    s->bytes_in_buffer = st.bytes_in_buffer;
    s->get_buffer = st.get_buffer;
    s->bits_left = st.bits_left;
    std::memcpy(s->last_dc_val, dc, sizeof(dc));
}

int16_t decode_lossless_slow(MJpegDecodeContext *s, int b) {
    qel_bitread_state st = {s->next_input_byte, s->bytes_in_buffer, s->get_buffer, s->bits_left};
    int sz = qel_jpegdec_decode_symbol<kFill>(s, &st, s->dc_cur_tbls[b]);
    const int16_t d = sz == kLosslessCategory16 ? kDifference16 : int16_t(sz ? receive_extend(s, &st, sz) : 0);
    s->next_input_byte = st.next_input_byte;
    s->bytes_in_buffer = st.bytes_in_buffer;
    s->get_buffer = st.get_buffer;
    s->bits_left = st.bits_left;
    return d;
}

// ---- fast path ----
//
// A local bit buffer as wide as a machine word, its unread bits left-aligned
// (most significant first). The bits below the unread ones are zero or the
// stream's next bits, so a refill can OR a whole word in at its position.
//
// The reader knows a stretch [p, ff) of the data that holds no 0xFF byte
// (found with memchr, at most kWindow bytes ahead); while a whole word fits
// in it, a refill is one unaligned load without per-byte tests. Closer to ff
// a refill takes the bytes before it from a word masked to them, and the
// byte at ff out of line: a stuffed 0xFF 0x00 gives 0xFF, anything else
// (a marker, fill bytes, the end of the data) ends the attempt and leaves
// the MCU to the general path. Every read stays before the end of the data,
// whatever the data holds.
//
// The reader is a local of the MCU decoder whose address is never taken, so
// that its fields stay in registers; the out-of-line steps work on copies.


#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t fast_buf_t;
#else
typedef uint32_t fast_buf_t;
#endif
constexpr int kBufBits = int(sizeof(fast_buf_t)) * 8;
constexpr int kLoadBytes = int(sizeof(fast_buf_t));
// A refill leaves at least this many bits.
constexpr int kFilledBits = kBufBits - 8;
// Bytes searched for the next 0xFF at a time.
constexpr size_t kWindow = 512;

constexpr int F = QEL_HUFF_SEQ_BITS;
// With 64 bits a refill covers two resolved entries and then any symbol
// (a code of up to 17 bits and 15 extra bits): 56 - 2 * F >= 32. With 32
// bits, one resolved entry and the lookahead of the next.
static_assert(kBufBits == 32 || kFilledBits - 2 * F >= 32, "lookahead too wide for the refill");
static_assert(kBufBits == 64 || kFilledBits - F >= F, "lookahead too wide for the refill");

struct FastReader {
    fast_buf_t buf;
    uint32_t bits; // unread bits held
    const uint8_t *p;
    uintptr_t lim;     // a whole word can be loaded at p while p <= lim
    const uint8_t *ff; // no 0xFF in [p, ff)
    const uint8_t *end;
    bool marker; // the attempt met a marker or the end of the data
};

QEL_INLINE fast_buf_t load_be(const uint8_t *p) {
    fast_buf_t w;
    std::memcpy(&w, p, sizeof(w));
#if UINTPTR_MAX > 0xFFFFFFFFu
    return __builtin_bswap64(w);
#else
    return __builtin_bswap32(w);
#endif
}

QEL_INLINE void find_ff(FastReader &r) {
    const size_t avail = size_t(r.end - r.p);
    const size_t n = avail < kWindow ? avail : kWindow;
    const void *f = n ? std::memchr(r.p, 0xFF, n) : nullptr;
    r.ff = f ? static_cast<const uint8_t *>(f) : r.p + n;
    r.lim = r.ff - r.p >= kLoadBytes ? uintptr_t(r.ff) - kLoadBytes : 0;
}

QEL_INLINE void merge_word(FastReader &r) {
    r.buf |= load_be(r.p) >> r.bits;
    r.p += (r.bits >> 3) ^ (kLoadBytes - 1); // (kBufBits - 1 - bits) / 8 whole bytes
    r.bits |= kFilledBits;                   // bits + 8 * those bytes
}

// Merges the next n bytes (1 .. kLoadBytes - 1, all before ff) from a word
// masked to them; a whole word must be left at p. The bits below them stay
// zero.
QEL_INLINE void merge_masked(FastReader &r, uint32_t n) {
    const fast_buf_t keep = ~(~fast_buf_t(0) >> (8 * n));
    r.buf |= (load_be(r.p) & keep) >> r.bits;
    r.p += n;
    r.bits += 8 * n;
}

// As merge_masked, byte by byte where no whole word is left.
QEL_INLINE void merge_bytes(FastReader &r, uint32_t n) {
    if (r.end - r.p >= kLoadBytes) {
        merge_masked(r, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) r.buf |= fast_buf_t(*r.p++) << (kBufBits - 8 - r.bits - 8 * i);
    r.bits += 8 * n;
}

// Loads bytes until at least `want` bits are held; false at a marker, fill
// bytes or the end of the data. Near the next 0xFF the bytes before it are
// merged in one step and a stuffed 0xFF 0x00 taken as the byte 0xFF, so that
// one call usually carries the reader past it.
QEL_INLINE bool fill_bytes(FastReader &r, uint32_t want) {
    while (r.bits < want) {
        if (r.bits < kFilledBits && uintptr_t(r.p) <= r.lim) {
            merge_word(r);
            continue;
        }
        // Whole bytes that fit, at most a word less one: at least one, as
        // want <= kFilledBits + 1.
        uint32_t room = (kBufBits - r.bits) / 8;
        if (room > kLoadBytes - 1) room = kLoadBytes - 1;
        const size_t before = size_t(r.ff - r.p);
        if (before) {
            merge_bytes(r, uint32_t(before < room ? before : room));
            continue;
        }
        if (r.p == r.end) return false;
        if (*r.p != 0xFF) {
            find_ff(r); // end of the searched stretch
            continue;
        }
        if (r.p + 1 == r.end || r.p[1] != 0) return false;
        r.p += 2; // stuffed 0xFF
        r.buf |= fast_buf_t(0xFF) << (kBufBits - 8 - r.bits);
        r.bits += 8;
        find_ff(r);
    }
    return true;
}

__attribute__((noinline)) void refill_slow(FastReader *r) {
    if (!fill_bytes(*r, kFilledBits)) {
        // The rest of the attempt reads discarded bits.
        r->marker = true;
        r->bits = kBufBits - 1;
    }
}

// Afterwards at least kFilledBits bits are held (or the attempt has failed).
QEL_INLINE void refill(FastReader &r) {
    if (kBufBits == 32 && r.bits >= kFilledBits) return;
    if (__builtin_expect(uintptr_t(r.p) <= r.lim, 1)) {
        merge_word(r);
    } else if (r.bits < kFilledBits) {
        // Near the next 0xFF only a refill that needs bytes takes them. The
        // fewest whole bytes that give kFilledBits bits are merged here
        // while they lie before it; reaching it is left out of line.
        const size_t before = size_t(r.ff - r.p);
        const uint32_t need = (kFilledBits - 1 - r.bits) / 8 + 1; // 1 .. kLoadBytes - 1
        if (before >= need && r.end - r.p >= kLoadBytes) {
            merge_masked(r, need);
        } else {
            FastReader t = r;
            refill_slow(&t);
            r = t;
        }
    }
}

QEL_INLINE uint32_t peek(const FastReader &r, uint32_t n) { return uint32_t(r.buf >> (kBufBits - n)); }

QEL_INLINE void consume(FastReader &r, uint32_t n) {
    r.buf <<= n;
    r.bits -= n;
}

// The next n bits (0..31) as a number, consumed. On x86-64 one double
// shift takes them out while the shift of the buffer consumes them, where
// the portable form needs a second shift with a count of its own.
QEL_INLINE uint32_t take_bits(FastReader &r, uint32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kBufBits == 64) {
        uint64_t top = 0;
        __asm__("shldq %%cl, %1, %0" : "+r"(top) : "r"(uint64_t(r.buf)), "c"(n));
        consume(r, n);
        return uint32_t(top);
    }
#endif
    const uint32_t top = n ? peek(r, n) : 0;
    consume(r, n);
    return top;
}

// Consumes the bits of a lookahead entry. The shift count is the low byte:
// the shift ignores the flags above the count.
QEL_INLINE void consume_entry(FastReader &r, uint32_t e) {
    r.buf <<= e & (kBufBits - 1);
    r.bits -= e & QEL_HUFF_SEQ_LEN_MASK;
}

__attribute__((noinline)) void start_reader(FastReader *r, const MJpegDecodeContext *s) {
    r->bits = uint32_t(s->bits_left);
    r->buf = r->bits ? fast_buf_t(s->get_buffer) << (kBufBits - r->bits) : 0;
    r->p = s->next_input_byte;
    r->end = r->p + (s->bytes_in_buffer > 0 ? s->bytes_in_buffer : 0);
    r->marker = false;
    find_ff(*r);
}

// Ends an attempt that holds at least 25 bits and met no marker: hands back
// at most 32 bits, returning whole bytes to the source (a 0x00 right after
// an 0xFF is the second byte of a stuffed pair: fill bytes and markers end
// the attempt).
__attribute__((noinline)) void finish_reader(FastReader *pr, MJpegDecodeContext *s) {
    FastReader &r = *pr;
    const uint8_t *const start = s->next_input_byte;
    while (r.bits > 32) {
        r.p -= (r.p - start >= 2 && r.p[-1] == 0 && r.p[-2] == 0xFF) ? 2 : 1;
        r.bits -= 8;
    }
    s->get_buffer = uint32_t(r.buf >> (kBufBits - r.bits)); // r.bits >= 25
    s->bits_left = int32_t(r.bits);
    s->bytes_in_buffer -= int32_t(r.p - start);
    s->next_input_byte = r.p;
}

// At least 25 bits, or the attempt fails: the lookahead of the general path
// at the end of an MCU.
QEL_INLINE void fill_lookahead(FastReader &r) {
    if (r.bits >= kMinGetBits) return;
    if (kBufBits == 64 && uintptr_t(r.p) <= r.lim) {
        merge_word(r);
        return;
    }
    FastReader t = r;
    if (!fill_bytes(t, kMinGetBits)) t.marker = true;
    r = t;
}

// Symbol of a code longer than the lookahead, from the 17 bits at the head of
// the buffer. Invalid codes end at length 17 with the symbol at the masked
// index.
int decode_long(uint32_t c17, const d_derived_tbl *t, int *len) {
    int l = F + 1;
    int32_t code = int32_t(c17 >> (17 - l));
    while (code > t->maxcode[l]) {
        ++l;
        code = int32_t(c17 >> (17 - l));
    }
    *len = l;
    return t->table->symbols[(t->valoffset[l] + code) & 0xFF];
}

// Symbol of a code-only or long entry; consumes the code.
QEL_INLINE int code_symbol(FastReader &r, const d_derived_tbl *t, uint32_t e) {
    int l = e & QEL_HUFF_SEQ_LEN_MASK;
    const int sym = l ? int(e >> 8) & 0xFF : decode_long(peek(r, 17), t, &l);
    consume(r, uint32_t(l));
    return sym;
}

// Extra bits of size n (1..15), sign-extended.
QEL_INLINE int32_t take_extend(FastReader &r, int n) {
    if (kBufBits == 32 && r.bits < uint32_t(n)) refill(r);
    return qel_jpegdec_huff_extend(take_bits(r, uint32_t(n)), n);
}

// A DC difference. Afterwards at least kFilledBits - F bits are held: a
// resolved entry takes at most F bits of the refill, the others refill
// after themselves.
QEL_INLINE int32_t decode_dc(FastReader &r, const d_derived_tbl *t) {
    refill(r);
    const uint32_t e = t->seq[peek(r, F)];
    if (__builtin_expect(e & QEL_HUFF_SEQ_RESOLVED, 1)) {
        consume_entry(r, e);
        return int32_t(e) >> 16;
    }
    const int sz = code_symbol(r, t, e) & 15; // DC symbols are checked to be 0..15
    const int32_t d = sz ? take_extend(r, sz) : 0;
    refill(r);
    return d;
}

// A lossless difference: a DC difference, or 32768 (as int16_t) for the
// category 16, which has no extra bits.
QEL_INLINE int32_t decode_diff(FastReader &r, const d_derived_tbl *t) {
    // With 64 bits, 32 bits hold any difference (a code and its extra bits).
    if (kBufBits == 32 || r.bits < 32) refill(r);
    const uint32_t e = t->seq[peek(r, F)];
    if (__builtin_expect(e & QEL_HUFF_SEQ_RESOLVED, 1)) {
        consume_entry(r, e);
        return int32_t(e) >> 16;
    }
    const int sym = code_symbol(r, t, e);
    if (sym == kLosslessCategory16) return kDifference16;
    const int sz = sym & 15;
    return sz ? take_extend(r, sz) : 0;
}

// Coefficient of a resolved AC entry at zigzag index k. A run of sixteen
// zeros stores a zero, which changes nothing: past index 63 it lands on the
// guard entries, position 63, which only index 63 fills, and that ends the
// block. The scan order is a handle table, so there zeros are not stored.
template <int kKind>
QEL_INLINE void store_resolved(int16_t *blk, const uint8_t *order, const int16_t *q, int k, uint32_t e) {
    const int32_t v = int32_t(e) >> 16;
    if (kKind == kScanOrder && v == 0) return;
    store_ac<kKind>(blk, order, q, k, v);
}

// How decode_ac reads the AC symbols of a block.
enum AcWay {
    kStore,  // through `seq`, storing each coefficient
    kFollow, // through `skip`, storing nothing (the output needs the DC alone):
             // up to two symbols a lookup while k < 48
    kPairs,  // through `pair`, up to two coefficients a lookup while k < 48,
             // then as kStore (decode_ac_pairs)
};

// The AC coefficients of one block from index k; returns the zigzag index
// past the last one decoded. Below 48 a first symbol cannot end the block by
// its position, so a second one in the same lookup belongs to it.
template <int kKind, int kWay>
QEL_INLINE int decode_ac(FastReader &r, const d_derived_ac_tbl *t, int16_t *blk, const uint8_t *order,
                         const int16_t *q, unsigned k = 1) {
    static_assert(kWay != kPairs, "pairs are read by decode_ac_pairs");
    const uint32_t *const tab = kWay == kFollow ? t->skip : t->seq;
    constexpr unsigned kLimit = 64;
    uint32_t e;
    // A resolved entry. kStore: consume it, place its coefficient, step past
    // it. kFollow: take it whole, or its first symbol.
#define QEL_TAKE()                                                                  \
    do {                                                                            \
        if (kWay == kStore) {                                                       \
            consume_entry(r, e);                                                    \
            k += (e >> 8) & 0xFF;                                                   \
            store_resolved<kKind>(blk, order, q, k - 1, e);                         \
        } else if (k < 48) {                                                        \
            consume_entry(r, e);                                                    \
            k += e >> 19;                                                           \
            if (e & QEL_HUFF_SEQ_EOB) goto done;                                    \
        } else {                                                                    \
            consume(r, (e >> 8) & QEL_HUFF_SEQ_LEN_MASK);                           \
            k += (e >> 14) & 31;                                                    \
            if (e & QEL_HUFF_SKIP_EOB1) goto done;                                  \
        }                                                                           \
        if (k >= kLimit) goto later;                                                \
    } while (0)
    // With 64 bits the lookup of each group comes before its refill, which
    // then overlaps the table read: the head of the buffer holds at least F
    // correct bits there, since a refill leaves 56 or more and a group takes
    // at most 3 * F of them (bits below the unread ones are the stream's).
    e = tab[peek(r, F)];
    for (;;) {
        refill(r);
        if (kBufBits == 32) e = tab[peek(r, F)];
    refilled:
        if (!(e & QEL_HUFF_SEQ_RESOLVED)) goto other;
        QEL_TAKE();
        if (kBufBits == 64) {
            // Two more entries fit the refill, and then any symbol.
            e = tab[peek(r, F)];
            if (!(e & QEL_HUFF_SEQ_RESOLVED)) goto other;
            QEL_TAKE();
            e = tab[peek(r, F)];
            if (!(e & QEL_HUFF_SEQ_RESOLVED)) goto other;
            QEL_TAKE();
            e = tab[peek(r, F)];
        }
        continue;
    other:
        // Code-only and long entries (those of `seq` in the other tables too).
        if (e & QEL_HUFF_SEQ_EOB) {
            consume_entry(r, e);
            goto done;
        }
        {
            const int rs = code_symbol(r, t, e);
            const int run = rs >> 4, sz = rs & 15;
            if (sz) {
                k += run;
                if (kWay != kFollow) {
                    store_ac<kKind>(blk, order, q, int(k), take_extend(r, sz));
                } else {
                    if (kBufBits == 32 && r.bits < uint32_t(sz)) refill(r);
                    consume(r, uint32_t(sz));
                }
            } else {
                if (run != 15) goto done;
                k += 15;
            }
        }
        if (++k >= kLimit) goto later;
        refill(r);
        e = tab[peek(r, F)];
        goto refilled;
    }
later:
#undef QEL_TAKE
done:
    return int(k);
}

// The AC coefficients of one block (kWay kPairs): through
// `pair` while the zigzag index is below 48, then as kStore. o is the
// address of the order entry of the last coefficient taken (the DC's at
// first), the order from there the one the steps index (an integer: an end
// of block takes it past the table); the last coefficient of an entry is
// stored last, so that it wins where an entry holds only one. Every store
// lands inside the order tables of every kind (a run of sixteen zeros
// stores a zero at a position still to come). An end of block after the
// first coefficient moves o on by QEL_HUFF_PAIR_END as well, and one alone
// stores zeros just past the last coefficient and moves o on by
// QEL_HUFF_PAIR_END: either ends the pairs. Returns the block's
// extent: the zigzag index of the last coefficient decoded (0: the DC).
template <int kKind>
QEL_INLINE int decode_ac_pairs(FastReader &r, const d_derived_ac_tbl *t, int16_t *blk, const uint8_t *order,
                               const int16_t *q) {
    // Taken at an index up to 46, two coefficients reach at most 46 + 2 * 16
    // (past 63 in invalid data): an end of block must take the index further.
    static_assert(QEL_HUFF_PAIR_END > 46 + 2 * 16, "an end of block must end the pairs");
    static_assert(QEL_HUFF_PAIR_END + 16 <= 255, "an advance must fit its byte");
    const qel_huff_pair *const tab = t->pair;
    uintptr_t o = uintptr_t(order);
    const uintptr_t last_pair = o + 46; // o beyond it: index 48 reached
    const qel_huff_pair *e;
#define QEL_TAKE_PAIR()                                                               \
    do {                                                                              \
        const uint32_t len = e->len;                                                  \
        if (len == 0) goto other;                                                     \
        const int32_t last = int16_t(uint16_t(take_bits(r, len) + e->bias));          \
        const uint8_t *const from = reinterpret_cast<const uint8_t *>(o);             \
        store_ac<kKind>(blk, from, q, e->step1, e->v1);                               \
        store_ac<kKind>(blk, from, q, e->step12, last);                               \
        o += e->next;                                                                 \
        if (o > last_pair) goto later;                                                \
    } while (0)
    // As in decode_ac, the lookup of each group comes before its refill. A
    // pair entry takes at most L bits: a group of kGroup and the next lookup
    // fit a refill; the other entries refill for themselves. The first
    // group, of kFirst, shares the refill of the DC difference.
    constexpr int P = QEL_HUFF_PAIR_BITS, L = QEL_HUFF_PAIR_MAX_LEN;
    constexpr int kGroup = (kFilledBits - P) / L, kFirst = (kFilledBits - F - P) / L;
    static_assert(kBufBits == 32 || (kGroup >= 3 && kGroup <= 4), "groups of three or four entries");
    static_assert(kBufBits == 32 || (kFirst >= 2 && kFirst <= kGroup), "a first group of two or more");
    static_assert(kBufBits == 64 || kFilledBits >= L, "a pair entry exceeds a refill");
    static_assert(kBufBits == 64 || kFilledBits - P >= F, "a pair entry and a lookup exceed a refill");
    e = &tab[peek(r, P)];
    if (kBufBits == 64) {
        QEL_TAKE_PAIR();
        e = &tab[peek(r, P)];
        QEL_TAKE_PAIR();
        e = &tab[peek(r, P)];
        if (kFirst >= 3) {
            QEL_TAKE_PAIR();
            e = &tab[peek(r, P)];
        }
    }
    for (;;) {
        refill(r);
        if (kBufBits == 32) e = &tab[peek(r, P)];
        QEL_TAKE_PAIR();
        if (kBufBits == 64) {
            e = &tab[peek(r, P)];
            QEL_TAKE_PAIR();
            e = &tab[peek(r, P)];
            QEL_TAKE_PAIR();
            e = &tab[peek(r, P)];
            if (kGroup >= 4) {
                QEL_TAKE_PAIR();
                e = &tab[peek(r, P)];
            }
        }
        continue;
    other:
        // What no pair entry covers: codes longer than the lookahead, and
        // coefficients whose sign lies past it or that take more than
        // QEL_HUFF_PAIR_MAX_LEN bits.
        refill(r);
        {
            size_t j = size_t(o - uintptr_t(order));
            const uint32_t s = t->seq[peek(r, F)];
            if (s & QEL_HUFF_SEQ_RESOLVED) {
                consume_entry(r, s);
                j += (s >> 8) & 0xFF;
                store_resolved<kKind>(blk, order, q, int(j), s);
            } else if (s & QEL_HUFF_SEQ_EOB) {
                consume_entry(r, s);
                goto done;
            } else {
                const int rs = code_symbol(r, t, s);
                const int run = rs >> 4, sz = rs & 15;
                if (sz) {
                    j += unsigned(run) + 1;
                    store_ac<kKind>(blk, order, q, int(j), take_extend(r, sz));
                } else {
                    if (run != 15) goto done;
                    j += 16;
                }
            }
            o = uintptr_t(order) + j;
        }
        if (o > last_pair) goto later;
        e = &tab[peek(r, P)];
    }
#undef QEL_TAKE_PAIR
later : {
    const uintptr_t j = o - uintptr_t(order);
    if (j >= QEL_HUFF_PAIR_END) return int(j - QEL_HUFF_PAIR_END);
    // A coefficient at index 63, or past it in invalid data, ends the block.
    if (j >= 63) return 63;
    const int k = decode_ac<kKind, kStore>(r, t, blk, order, q, unsigned(j + 1));
    return k > 64 ? 63 : k - 1;
}
done:
    return int(o - uintptr_t(order));
}

QEL_INLINE void clear_block(int16_t *blk) {
#ifdef __SSE2__
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i *>(blk + i), z);
#else
    std::memset(blk, 0, 64 * sizeof(int16_t));
#endif
}

// The fast path over up to `count` consecutive MCUs, into blocks
// [nblocks * m, nblocks * (m + 1)) for MCU m, with extent[b] the largest
// zigzag index block b may hold a nonzero coefficient at (0: the DC alone).
// Returns the number of MCUs decoded: the run stops before an MCU that meets
// a marker, or would make the general path meet one, and where fewer than
// 512 bytes a block are left. The handle's state is that after the last MCU
// decoded, as if each had been decoded alone.
template <int kKind, bool kSkip>
int run_fast(MJpegDecodeContext *s, int nblocks, int count, int16_t (*blocks)[64], uint8_t *extent) {
    FastReader r;
    {
        FastReader t;
        start_reader(&t, s);
        r = t;
    }
    const ptrdiff_t need = 512 * nblocks;
    const uint8_t *order = kKind == kScanOrder ? s->scan_order : natural_order;
    int32_t dc[4], dc_done[4];
    std::memcpy(dc, s->last_dc_val, sizeof(dc));
    FastReader done_r = r; // the state after the last MCU decoded
    int done = 0;

    for (; done < count && r.end - r.p >= need; ++done) {
        int16_t(*const mcu)[64] = blocks + nblocks * done;
        uint8_t *const ext = extent + nblocks * done;
        for (int b = 0; b < nblocks; ++b) {
            const int c = s->MCU_membership[b] & 3;
            const int16_t *q = reinterpret_cast<const int16_t *>(s->quant_matrixes[s->quant_index[c] & 3]);
            int16_t *blk = mcu[b];
            if (!kSkip) clear_block(blk);

            const int32_t d = decode_dc(r, s->dc_cur_tbls[b]);
            dc[c] = predict_dc<kKind>(d, dc[c], uint16_t(q[0]));
            blk[0] = int16_t(dc[c]);

            constexpr int kWay = kSkip ? kFollow : kPairs;
            if constexpr (kWay == kPairs) {
                ext[b] = uint8_t(decode_ac_pairs<kKind>(r, s->ac_cur_tbls[b], blk, order, q));
            } else {
                decode_ac<kKind, kWay>(r, s->ac_cur_tbls[b], blk, order, q);
                ext[b] = 0;
            }
            // After a marker the blocks decode from discarded bits to no
            // harm: the MCU is left to the general path, which clears them.
        }
        // The general path may have read up to the byte holding the 25th
        // bit after the MCU.
        fill_lookahead(r);
        if (r.marker) break;
        done_r = r;
        std::memcpy(dc_done, dc, sizeof(dc));
    }

    if (done) {
        finish_reader(&done_r, s);
        std::memcpy(s->last_dc_val, dc_done, sizeof(dc_done));
    }
    return done;
}

bool decode_lossless_fast(MJpegDecodeContext *s, int b) {
    FastReader r;
    start_reader(&r, s);
    const int32_t d = decode_diff(r, s->dc_cur_tbls[b]);
    fill_lookahead(r);
    if (r.marker) return false;
    finish_reader(&r, s);
    s->blocks[b][0] = int16_t(d);
    return true;
}

// The fast path over up to `count` consecutive MCUs of a lossless scan,
// kBlocks differences each (0: nblocks), into diffs; stops as run_fast does.
// One difference takes at most 32 bits, 8 bytes with stuffing.
template <int kBlocks>
int run_lossless_fast(MJpegDecodeContext *s, int nblocks, int count, int16_t *diffs) {
    const int nb = kBlocks ? kBlocks : nblocks;
    FastReader r;
    {
        FastReader t;
        start_reader(&t, s);
        r = t;
    }
    const d_derived_tbl *tbl[10];
    for (int b = 0; b < nb; ++b) tbl[b] = s->dc_cur_tbls[b];
    const ptrdiff_t need = 8 * nb;
    // An MCU starting this far before lim refills by whole words only (each
    // less than a word, at most two a difference and one after the MCU): it
    // meets no marker.
    const uintptr_t clear = uintptr_t(kLoadBytes) * uintptr_t(2 * nb + 2);
    FastReader done_r = r;
    int done = 0;
    for (;;) {
        while (done < count && uintptr_t(r.p) + clear <= r.lim) {
            int16_t *const d = diffs + nb * done;
            for (int b = 0; b < nb; ++b) d[b] = int16_t(decode_diff(r, tbl[b]));
            fill_lookahead(r);
            ++done;
        }
        done_r = r;
        if (done == count || r.end - r.p < need) break;
        int16_t *const d = diffs + nb * done;
        for (int b = 0; b < nb; ++b) d[b] = int16_t(decode_diff(r, tbl[b]));
        fill_lookahead(r);
        if (r.marker) break;
        done_r = r;
        ++done;
    }
    if (done) finish_reader(&done_r, s);
    return done;
}

// One MCU of a lossless scan on the general path, after the restart step it
// is due for; an MCU left without data gets zero differences.
int decode_lossless_mcu_general(MJpegDecodeContext *s, int nblocks, int16_t *diffs) {
    if (s->restart_interval && s->restarts_to_go == 0 && !qel_jpegdec_restart_huff(s)) return 0;
    for (int b = 0; b < nblocks; ++b) diffs[b] = s->insufficient_data ? 0 : decode_lossless_slow(s, b);
    --s->restarts_to_go;
    return 1;
}

template <int kKind>
int run_fast_kind(MJpegDecodeContext *s, int nblocks, int count, int16_t (*blocks)[64], uint8_t *extent) {
    if (qel_jpegdec_sequential_ac_way(s) == QEL_HUFF_AC_SKIP)
        return run_fast<kKind, true>(s, nblocks, count, blocks, extent);
    return run_fast<kKind, false>(s, nblocks, count, blocks, extent);
}

// The AC lookahead of the way the fast path reads the scan's tables, built
// when a scan first takes that path: scans too short for it (small
// pictures) never need it.
void derive_ac_ways(MJpegDecodeContext *s) {
    const qel_huff_ac_way way = qel_jpegdec_sequential_ac_way(s);
    unsigned met = 0;
    for (int i = 0; i < qel_scan_components(s); ++i) {
        const int tbl = s->ac_tbl_no[i];
        if (first_meeting(met, tbl)) qel_jpegdec_derive_ac_way(qel_jpegdec_table_slot(s->ac_derived_tbls, tbl), way);
    }
    s->ac_ways_ready = 1;
}

// Up to `count` MCUs on the fast path where the chooser allows it. A run
// stays inside its restart interval: the general path takes the restart step
// before the next one. The run stops before the MCUs next to the marker that
// closes the interval, as before any marker.
int try_fast(MJpegDecodeContext *s, int nblocks, int count, int16_t (*blocks)[64], uint8_t *extent) {
    if (s->restart_interval && s->restarts_to_go < count) count = s->restarts_to_go;
    if (count <= 0 || s->insufficient_data || s->unread_marker != 0 || s->bytes_in_buffer < 512 * nblocks)
        return 0;
    if (!s->ac_ways_ready) derive_ac_ways(s);
    int done = 0;
    switch (coef_kind(s)) {
    case kQuantized: done = run_fast_kind<kQuantized>(s, nblocks, count, blocks, extent); break;
    case kDequantized: done = run_fast_kind<kDequantized>(s, nblocks, count, blocks, extent); break;
    case kScanOrder: done = run_fast_kind<kScanOrder>(s, nblocks, count, blocks, extent); break;
    }
    s->restarts_to_go -= done;
    return done;
}

// Decodes one MCU on the general path into cleared blocks (skipped MCUs stay
// cleared), after the restart step it is due for.
int decode_mcu_general(MJpegDecodeContext *s, int16_t (*blocks)[64], uint8_t *extent) {
    if (s->restart_interval && s->restarts_to_go == 0 && !qel_jpegdec_restart_huff(s)) return 0;
    const int nblocks = qel_mcu_blocks(s);
    std::memset(blocks, 0, sizeof(blocks[0]) * size_t(nblocks));
    if (s->insufficient_data) {
        std::memset(extent, 0, size_t(nblocks));
    } else {
        switch (coef_kind(s)) {
        case kQuantized: decode_mcu_slow<kQuantized>(s, nblocks, blocks, extent); break;
        case kDequantized: decode_mcu_slow<kDequantized>(s, nblocks, blocks, extent); break;
        case kScanOrder: decode_mcu_slow<kScanOrder>(s, nblocks, blocks, extent); break;
        }
    }
    --s->restarts_to_go;
    return 1;
}

int decode_mcu_impl(MJpegDecodeContext *s, bool allow_fast, int16_t (*blocks)[64], uint8_t *extent) {
    if (allow_fast && try_fast(s, qel_mcu_blocks(s), 1, blocks, extent)) return 1;
    return decode_mcu_general(s, blocks, extent);
}

// Restart intervals count MCUs: the step is due before the first block of
// an MCU, and the countdown advances after its last block.
int decode_lossless_impl(MJpegDecodeContext *s, int b, bool allow_fast) {
    if (s->restart_interval) {
        if (b == 0 && s->restarts_to_go == 0 && !qel_jpegdec_restart_huff(s)) return 0;
        allow_fast = false;
    }
    if (!s->insufficient_data) {
        // One difference needs at most 32 bits, 8 bytes with stuffing.
        int32_t need = s->lossless ? 8 : 512 * qel_mcu_blocks(s);
        if (need < 8) need = 8;
        bool done = allow_fast && s->unread_marker == 0 && s->bytes_in_buffer >= need &&
                    decode_lossless_fast(s, b);
        if (!done) s->blocks[b][0] = decode_lossless_slow(s, b);
    }
    if (b >= qel_mcu_blocks(s) - 1) --s->restarts_to_go;
    return 1;
}

} // namespace

int qel_jpegdec_restart_huff(MJpegDecodeContext *s) {
    s->bits_left = 0; // the rest of the interval's bits are padding
    if (!qel_jpegdec_read_restart_marker(s)) return 0;
    if (!s->lossless) {
        const int32_t dc0 = initial_dc(s);
        const int n = s->nb_components > 4 ? 4 : s->nb_components;
        for (int c = 0; c < n; ++c) s->last_dc_val[c] = dc0;
    }
    s->restarts_to_go = s->restart_interval;
    qel_entropy_restart_done(s);
    return 1;
}

int qel_jpegdec_decode_mcu(MJpegDecodeContext *s) {
    uint8_t extent[10];
    return decode_mcu_impl(s, true, s->blocks, extent);
}
int qel_jpegdec_decode_mcu_general(MJpegDecodeContext *s) {
    uint8_t extent[10];
    return decode_mcu_impl(s, false, s->blocks, extent);
}

int qel_jpegdec_decode_mcus(MJpegDecodeContext *s, int count, int16_t (*blocks)[64], uint8_t *extent, int *failed) {
    const int nblocks = qel_mcu_blocks(s);
    *failed = 0;
    int done = 0;
    while (done < count) {
        done += try_fast(s, nblocks, count - done, blocks + nblocks * done, extent + nblocks * done);
        if (done == count) break;
        if (!decode_mcu_general(s, blocks + nblocks * done, extent + nblocks * done)) {
            *failed = 1;
            break;
        }
        ++done;
        if (s->insufficient_data) break;
    }
    return done;
}

int qel_jpegdec_decode_mcu_lossless(MJpegDecodeContext *s, int b) { return decode_lossless_impl(s, b, true); }
int qel_jpegdec_decode_mcu_lossless_general(MJpegDecodeContext *s, int b) {
    return decode_lossless_impl(s, b, false);
}

int qel_jpegdec_decode_lossless_mcus(MJpegDecodeContext *s, int count, int16_t *diffs, int *failed) {
    const int nblocks = qel_mcu_blocks(s);
    *failed = 0;
    int done = 0;
    while (done < count) {
        // The fast path runs up to the last MCU before a marker, restart
        // markers included: the general path decodes that one.
        if (!s->insufficient_data && s->unread_marker == 0 && !(s->restart_interval && s->restarts_to_go == 0)) {
            int16_t *const d = diffs + nblocks * done;
            const int n = nblocks == 1   ? run_lossless_fast<1>(s, 1, count - done, d)
                          : nblocks == 3 ? run_lossless_fast<3>(s, 3, count - done, d)
                                         : run_lossless_fast<0>(s, nblocks, count - done, d);
            done += n;
            s->restarts_to_go -= n;
            if (done == count) break;
        }
        const bool had_data = !s->insufficient_data;
        if (!decode_lossless_mcu_general(s, nblocks, diffs + nblocks * done)) {
            *failed = 1;
            break;
        }
        ++done;
        if (had_data && s->insufficient_data) break;
    }
    return done;
}
