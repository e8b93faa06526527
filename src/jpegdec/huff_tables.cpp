// Derived Huffman decoding tables: code limits and lookaheads built from the
// raw DHT tables at the start of each scan, for the sequential, progressive
// and lossless decoders.
#include <cstring>

#include "huff_tables.h"
#include "qeljpegdec.h"
#include "report.h"

namespace {

// Fills `seq` from the canonical codes, in the layout huff_tables.h describes.
void build_seq(uint32_t *tab, int isDC, const uint8_t *huffsize, const uint32_t *huffcode, const uint8_t *symbols,
               int ncodes) {
    constexpr int F = QEL_HUFF_SEQ_BITS;
    std::memset(tab, 0, sizeof(uint32_t) << F);
    for (int p = 0; p < ncodes; ++p) {
        int l = huffsize[p];
        if (l > F) break; // sizes ascend
        int sym = symbols[p];
        int size = isDC ? sym : (sym & 15);
        int run = isDC ? 0 : (sym >> 4);
        // A DC difference of size 0, every AC coefficient of nonzero size and
        // the run of sixteen zeros (a zero stored after 15 zeros) fit the
        // entry when the extra bits are inside the lookahead too.
        bool resolvable = (isDC || size != 0 || run == 15) && l + size <= F;
        uint32_t code_flags = !isDC && size == 0 && run != 15 ? QEL_HUFF_SEQ_EOB : 0u;
        uint32_t step = isDC ? 0u : uint32_t(run) + 1;
        uint32_t first = huffcode[p] << (F - l);
        uint32_t count = 1u << (F - l);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t idx = first | i;
            uint32_t e;
            if (resolvable) {
                int32_t v = 0;
                if (size) v = qel_jpegdec_huff_extend((idx >> (F - l - size)) & ((1u << size) - 1), size);
                e = (uint32_t(v) << 16) | (step << 8) | QEL_HUFF_SEQ_RESOLVED | uint32_t(l + size);
            } else {
                e = (uint32_t(sym) << 8) | code_flags | uint32_t(l);
            }
            tab[idx] = e;
        }
    }
}

// Fills `skip` from `seq` of an AC table.
void build_skip_table(d_derived_ac_tbl *dt) {
    constexpr int F = QEL_HUFF_SEQ_BITS;
    constexpr uint32_t kMask = (1u << F) - 1;
    for (uint32_t idx = 0; idx <= kMask; ++idx) {
        const uint32_t e1 = dt->seq[idx];
        uint32_t e = e1;
        const uint32_t l1 = e1 & QEL_HUFF_SEQ_LEN_MASK;
        if (e1 & QEL_HUFF_SEQ_EOB) {
            e = QEL_HUFF_SKIP_EOB1 | (l1 << 8) | QEL_HUFF_SEQ_RESOLVED | QEL_HUFF_SEQ_EOB | l1;
        } else if (e1 & QEL_HUFF_SEQ_RESOLVED) {
            const uint32_t step1 = (e1 >> 8) & 0xFF;
            e = (step1 << 19) | (step1 << 14) | (l1 << 8) | QEL_HUFF_SEQ_RESOLVED | l1;
            // The entry of the bits after the first symbol holds for them if
            // its length fits in what is left of the lookahead.
            const uint32_t e2 = dt->seq[(idx << l1) & kMask];
            const uint32_t l2 = e2 & QEL_HUFF_SEQ_LEN_MASK;
            if (l2 != 0 && l1 + l2 <= uint32_t(F)) {
                if (e2 & QEL_HUFF_SEQ_EOB)
                    e = (step1 << 19) | (step1 << 14) | (l1 << 8) | QEL_HUFF_SEQ_RESOLVED | QEL_HUFF_SEQ_EOB |
                        (l1 + l2);
                else if (e2 & QEL_HUFF_SEQ_RESOLVED)
                    e = ((step1 + ((e2 >> 8) & 0xFF)) << 19) | (step1 << 14) | (l1 << 8) | QEL_HUFF_SEQ_RESOLVED |
                        (l1 + l2);
            }
        }
        dt->skip[idx] = e;
    }
}

// An AC symbol whose code starts `pos` bits into the F-bit window w.
struct WindowSymbol {
    int code_len; // 0: no code fits the rest of the window
    int run, size;
};

// The code that begins each F-bit window, where one of at most F bits does:
// every canonical code fills the windows it begins with its length and
// symbol (length 0 elsewhere).
struct FirstCodes {
    static constexpr int F = QEL_HUFF_PAIR_BITS;
    uint8_t len[1 << F];
    uint8_t sym[1 << F];

    explicit FirstCodes(const HuffTable *h) {
        std::memset(len, 0, sizeof(len));
        uint32_t code = 0;
        int p = 0;
        for (int l = 1; l <= F; ++l, code <<= 1) {
            for (int i = 0; i < h->code_counts[l]; ++i, ++code, ++p) {
                const uint32_t from = code << (F - l), n = 1u << (F - l);
                // The table was checked; this keeps an unchecked one inside.
                if (p >= 256 || from + n > (1u << F)) return;
                std::memset(len + from, l, n);
                std::memset(sym + from, h->symbols[p], n);
            }
        }
    }

    // The symbol whose code starts pos bits into w, if it ends inside w: the
    // code that begins w shifted by pos, which depends on the bits it spans
    // alone.
    WindowSymbol at(uint32_t w, int pos) const {
        const uint32_t x = (w << pos) & ((1u << F) - 1);
        const int l = len[x];
        if (l == 0 || pos + l > F) return {0, 0, 0};
        return {l, sym[x] >> 4, sym[x] & 15};
    }
};

// An end of block: a size 0 that is not a run of sixteen zeros.
bool ends_block(const WindowSymbol &y) { return y.size == 0 && y.run != 15; }

// Whether a coefficient whose code starts at pos fits a pair entry: its code
// and the sign of its extra bits in the window, all its bits within the most
// an entry takes.
bool fits_entry(const WindowSymbol &y, int F, int pos) {
    return y.code_len != 0 && !ends_block(y) && pos + y.code_len + (y.size ? 1 : 0) <= F &&
           pos + y.code_len + y.size <= QEL_HUFF_PAIR_MAX_LEN;
}

// The bias of a last coefficient of `size` extra bits that end `len` bits
// into data whose first F bits are w: its value less those len bits read as
// a number, modulo 2^16. Bits past the window add to both alike, the sign of
// the extra bits lying inside it.
uint16_t last_bias(uint32_t w, int F, int len, int size) {
    const uint32_t head = len <= F ? w >> (F - len) : w << (len - F); // the bits past the window as zeros
    const int32_t v = size ? qel_jpegdec_huff_extend(head & ((1u << size) - 1), size) : 0;
    return uint16_t(uint32_t(v) - head);
}

// Fills `pair` from the canonical codes of an AC table.
void build_pair_table(d_derived_ac_tbl *dt) {
    constexpr int F = QEL_HUFF_PAIR_BITS;
    static_assert(QEL_HUFF_PAIR_MAX_LEN >= F, "pair entries shorter than the lookahead");
    const FirstCodes codes(dt->table);
    for (uint32_t w = 0; w < (1u << F); ++w) {
        qel_huff_pair e = {};
        const WindowSymbol y1 = codes.at(w, 0);
        if (y1.code_len && ends_block(y1)) {
            e.len = uint8_t(y1.code_len);
            e.step1 = e.step12 = 1;
            e.next = QEL_HUFF_PAIR_END;
            e.bias = last_bias(w, F, e.len, 0);
        } else if (fits_entry(y1, F, 0)) {
            const int l1 = y1.code_len + y1.size;
            e.len = uint8_t(l1);
            e.step1 = e.step12 = uint8_t(y1.run + 1);
            e.bias = last_bias(w, F, l1, y1.size);
            e.next = e.step1;
            if (l1 <= F) {
                // A first coefficient inside the window may have a second
                // one or the end of block after it.
                e.v1 = int16_t(uint16_t((w >> (F - l1)) + e.bias));
                const WindowSymbol y2 = codes.at(w, l1);
                if (y2.code_len && ends_block(y2)) {
                    e.len = uint8_t(l1 + y2.code_len);
                    e.next = uint8_t(e.step1 + QEL_HUFF_PAIR_END);
                    e.bias = uint16_t(e.v1 - (w >> (F - e.len)));
                } else if (fits_entry(y2, F, l1)) {
                    e.len = uint8_t(l1 + y2.code_len + y2.size);
                    e.step12 = uint8_t(e.step1 + y2.run + 1);
                    e.next = e.step12;
                    e.bias = last_bias(w, F, e.len, y2.size);
                }
            }
        }
        dt->pair[w] = e;
    }
}

} // namespace

qel_huff_ac_way qel_jpegdec_sequential_ac_way(const MJpegDecodeContext *s) {
    // Only the DC reaches a 1x1 output of the accurate transform.
    return s->idctflag == JPEG_IDCT_ISLOW && s->down_sample == 1 ? QEL_HUFF_AC_SKIP : QEL_HUFF_AC_PAIR;
}

int qel_jpegdec_jpeg_make_d_derived_tbl(MJpegDecodeContext *s, int isDC, int tblno, d_derived_tbl *slot) {
    if (unsigned(tblno) > 3) {
        QEL_ERR("JERR_NO_HUFF_TABLE,tblno:%d\n", tblno);
        return JPEG_DEC_ERR_NO_TABLE;
    }
    const HuffTable *htbl = isDC ? s->dc_huff_tbl_ptrs[tblno] : s->ac_huff_tbl_ptrs[tblno];
    if (!htbl) {
        QEL_ERR("JERR_NO_HUFF_TABLE,htblMEMORY NULL.\n");
        return JPEG_DEC_ERR_NO_TABLE;
    }
    if (!slot) {
        QEL_ERR("JERR_NO_HUFF_TABLE,pdtbl MEMORY NULL.\n");
        return JPEG_DEC_ERR_NO_TABLE;
    }
    slot->table = htbl;

    // Code lengths in symbol order, then the canonical codes (T.81 C.1, C.2).
    uint8_t huffsize[257];
    uint32_t huffcode[257];
    int n = 0;
    for (int l = 1; l <= 16; ++l) {
        int count = htbl->code_counts[l];
        if (n + count > 256) {
            QEL_ERR("JERR_BAD_HUFF_TABLE,huffsize index error.\n");
            return JPEG_DEC_ERR_NO_TABLE;
        }
        while (count--) huffsize[n++] = uint8_t(l);
    }
    huffsize[n] = 0;

    uint32_t code = 0;
    int si = huffsize[0];
    for (int p = 0; huffsize[p];) {
        while (huffsize[p] == si) huffcode[p++] = code++;
        // After the codes of length si the next code must still fit si bits.
        if (code >= (1u << si)) {
            QEL_ERR("JERR_BAD_HUFF_TABLE,code error.\n");
            return JPEG_DEC_ERR_NO_TABLE;
        }
        code <<= 1;
        ++si;
    }

    for (int l = 1, p = 0; l <= 16; ++l) {
        int count = htbl->code_counts[l];
        if (count) {
            slot->valoffset[l] = p - int32_t(huffcode[p]);
            p += count;
            slot->maxcode[l] = int32_t(huffcode[p - 1]);
        } else {
            slot->maxcode[l] = -1;
            slot->valoffset[l] = 0;
        }
    }
    slot->maxcode[0] = -1;
    slot->valoffset[0] = 0;
    slot->maxcode[17] = 0xFFFFF;
    slot->valoffset[17] = 0;

    for (int i = 0; i < 256; ++i) slot->lookup[i] = 9 << 8;
    for (int p = 0; p < n && huffsize[p] <= 8; ++p) {
        int l = huffsize[p];
        int first = int(huffcode[p]) << (8 - l);
        for (int i = 0; i < (1 << (8 - l)); ++i) slot->lookup[first + i] = (l << 8) | htbl->symbols[p];
    }

    if (isDC) {
        // Lossless differences have a category 16 besides (32768, no extra bits).
        const int largest = s->lossless && !s->ls ? 16 : 15;
        for (int p = 0; p < n; ++p) {
            if (htbl->symbols[p] > largest) {
                QEL_ERR("JERR_BAD_HUFF_TABLE,sym error.\n");
                return JPEG_DEC_ERR_NO_TABLE;
            }
        }
    }

    build_seq(slot->seq, isDC, huffsize, huffcode, htbl->symbols, n);
    return 0;
}

void qel_jpegdec_derive_ac_way(d_derived_ac_tbl *t, qel_huff_ac_way way) {
    if (way == QEL_HUFF_AC_SKIP) build_skip_table(t);
    if (way == QEL_HUFF_AC_PAIR) build_pair_table(t);
}
