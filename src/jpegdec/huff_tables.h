// Huffman decoding tables derived from a DHT table at the start of a scan:
// the canonical code limits, the 8-bit lookahead of the guarded readers, the
// 11-bit lookahead of the unguarded readers and, for the AC tables of a
// sequential scan, the lookahead of the way its fast path reads them.
#ifndef QEL_HUFF_TABLES_H
#define QEL_HUFF_TABLES_H

#include "jpegdec.h"

// Bits resolved by the lookahead tables `seq` and `skip`, and by `pair`
// (8-byte entries: one bit fewer keeps it at 8 KB, so that the tables a
// scan reads stay within the first-level cache).
#define QEL_HUFF_SEQ_BITS 11
#define QEL_HUFF_PAIR_BITS 10
// Most bits one `pair` entry takes: its codes and extra bits may run past
// the lookahead by the low extra bits of its last coefficient.
#define QEL_HUFF_PAIR_MAX_LEN 15

// Entry of the `pair` lookahead, one field a byte or half-word so that the
// fast path loads each as it is. From zigzag index j the coefficient v1
// lands at j + step1, then the last one at j + step12 (step12 = step1 when
// the entry holds one coefficient, which the second store then overwrites);
// a step is run + 1. The last coefficient is the entry's `len` bits read as
// an unsigned number plus `bias`, modulo 2^16: so its extra bits may end
// past the lookahead as long as their first, the sign, lies inside it. The
// index then advances by `next`: step12, or step1 + QEL_HUFF_PAIR_END when
// an end of block follows the first coefficient, or QEL_HUFF_PAIR_END for an
// end of block alone (which stores zeros at j + 1), all of which the test
// for the end of the pairs catches.
struct qel_huff_pair {
    uint8_t len;    // bits of the codes and extra bits; 0: not a pair entry
    uint8_t next;   // advance of the index
    uint8_t step1;  // zigzag advance to the first coefficient
    uint8_t step12; // zigzag advance to the last
    int16_t v1;
    uint16_t bias;
};
#define QEL_HUFF_PAIR_END 128

// Decoding table of every scan kind: sequential, progressive and lossless.
struct d_derived_tbl {
    int32_t maxcode[18];   // largest code of each length, -1 when none; [17] stops every search
    int32_t valoffset[18]; // index in symbols of the first code of a length, minus that code
    const HuffTable *table;
    int32_t lookup[256];   // next 8 bits -> (length << 8) | symbol, or 9 << 8 for longer codes

    // Lookahead of the unguarded readers, indexed by the next
    // QEL_HUFF_SEQ_BITS bits; the low byte is a shift count with two flags
    // above it. An entry is one of
    //   resolved:   value << 16 | step << 8 | QEL_HUFF_SEQ_RESOLVED | (code length + extra bits)
    //               (AC: a coefficient after run zeros, step = run + 1, the
    //               value 0 only for sixteen zeros; DC: the difference, step 0)
    //   code only:  symbol << 8 | [QEL_HUFF_SEQ_EOB] | code length; extra bits still to be read
    //               (QEL_HUFF_SEQ_EOB: an AC end of block)
    //   0:          the code is longer than QEL_HUFF_SEQ_BITS
    uint32_t seq[1 << QEL_HUFF_SEQ_BITS];
};

// AC table of a sequential scan: one of the two lookaheads below as well,
// when the scan's fast path reads that way (qel_jpegdec_sequential_ac_way).
struct d_derived_ac_tbl : d_derived_tbl {
    // Lookahead where only the positions of the coefficients are followed
    // (an output that needs the DC alone). A resolved entry covers one
    // symbol, or two whose codes and extra bits all lie in the lookahead:
    //   (step1 + step2) << 19 | step1 << 14 | len1 << 8 | QEL_HUFF_SEQ_RESOLVED | [QEL_HUFF_SEQ_EOB] | len
    //               (len: the bits of both symbols, len1 those of the first;
    //               a step is the zigzag advance, run + 1, 0 for an end of
    //               block; QEL_HUFF_SEQ_EOB: taking the whole entry ends the
    //               block; QEL_HUFF_SKIP_EOB1: the first symbol ends it)
    // Other entries are those of `seq`.
    uint32_t skip[1 << QEL_HUFF_SEQ_BITS];

    // Lookahead while the zigzag index is below 48 (where a first
    // coefficient cannot end the block by its position): one coefficient,
    // or two, or one and the end of block, or the end of block alone, whose
    // codes lie in the lookahead with the sign of the last coefficient's
    // extra bits (the rest of them may follow it, up to QEL_HUFF_PAIR_MAX_LEN
    // bits in all); len 0 for every other entry (those read through `seq`).
    qel_huff_pair pair[1 << QEL_HUFF_PAIR_BITS];
};

#define QEL_HUFF_SEQ_RESOLVED 0x80u
#define QEL_HUFF_SEQ_EOB 0x40u
#define QEL_HUFF_SEQ_LEN_MASK 0x3Fu
#define QEL_HUFF_SKIP_EOB1 (1u << 25)

// How the sequential fast path reads the AC symbols of a scan, and so the
// lookahead its AC tables need besides `seq`.
enum qel_huff_ac_way : int {
    QEL_HUFF_AC_SKIP, // an output of the DC alone (mode 1 at 1/8): positions only, through `skip`
    QEL_HUFF_AC_PAIR, // otherwise: up to two coefficients a lookup through `pair`
};

qel_huff_ac_way qel_jpegdec_sequential_ac_way(const MJpegDecodeContext *s);

// Builds the code limits, `lookup` and `seq` of dc_huff_tbl_ptrs[tblno]
// (isDC nonzero) or ac_huff_tbl_ptrs[tblno] into *slot. 0 or -114.
int qel_jpegdec_jpeg_make_d_derived_tbl(MJpegDecodeContext *s, int isDC, int tblno, d_derived_tbl *slot);

// Fills the lookahead of `way` from `seq` of a derived AC table.
void qel_jpegdec_derive_ac_way(d_derived_ac_tbl *t, qel_huff_ac_way way);

// The table of number tblno (0..3) in tbls, or null for other numbers.
template <class T>
inline T *qel_jpegdec_table_slot(T *const *tbls, int tblno) {
    return unsigned(tblno) <= 3 ? tbls[tblno] : nullptr;
}

// Sign extension of an n-bit magnitude category value (1 <= n <= 16):
// r - (2^n - 1) when its top bit is clear, else r. Without a branch, the
// sign of coded values being a coin toss: `negative` is -1 or 0.
static inline int32_t qel_jpegdec_huff_extend(uint32_t r, int n) {
    const int32_t negative = int32_t(r - (1u << (n - 1))) >> 31;
    return int32_t(r) + (int32_t(uint32_t(negative) << n) - negative);
}

#endif
