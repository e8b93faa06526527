// Progressive decoding driver and final reconstruction.
#ifndef QEL_PROGRESSIVE_H
#define QEL_PROGRESSIVE_H

#include "jpegdec.h"

int qel_jpegdec_decode_progressive(MJpegDecodeContext *s, const uint8_t **pbuf,
                                   const uint8_t **pend);
// Dequantizes, transforms and places every block of the coefficient buffers.
int qel_jpegdec_Progressive_Deq_Idct(MJpegDecodeContext *s);

// Where the blocks of a progressive scan's MCUs lie in the coefficient
// buffers, shared by the Huffman and arithmetic progressive decoders. Each
// decoder's scan record carries these fields among its own (in the order
// that suits its hot loop):
//   int nblocks; int comp[10]; uint16_t q0[10];   blocks of the MCU, the scan
//                                                 component and DC quantizer of each
//   int ncomps; bool single;                      scan components; one block per MCU
//   int16_t *base[4]; uint16_t *nonzero[4]; int64_t bpr[4]; int hs[4], vs[4];
//   int mb_width, mb_height;                      the MCU grid, kept within the buffers
// Block (bx, by) of scan component i starts at base[i] + 64 * (by * bpr[i] + bx);
// its nonzero groups are nonzero[i][by * bpr[i] + bx].

// The nonzero groups of a block: bit j stands for the four coefficients at
// positions 4j..4j+3 of the block and is set once an AC decoder has stored a
// nonzero coefficient there. A clear bit promises zeros; a set one is
// resolved from the four coefficients, read at once.
inline uint32_t qel_prog_group_bit(uint32_t pos) { return 1u << (pos >> 2); }

// For one order table: the zigzag indices (as bits) of each group's
// coefficients, for every pattern of nonzero ones among the four.
struct qel_prog_zigzag_groups {
    uint64_t bits[16][16];
};

inline void qel_prog_init_zigzag_groups(const uint8_t *order, qel_prog_zigzag_groups *z) {
    uint8_t zigzag[64] = {};
    for (int k = 0; k < 64; ++k) zigzag[order[k] & 63] = uint8_t(k);
    for (int j = 0; j < 16; ++j)
        for (int n = 0; n < 16; ++n) {
            uint64_t m = 0;
            for (int i = 0; i < 4; ++i)
                if (n >> i & 1) m |= uint64_t(1) << zigzag[4 * j + i];
            z->bits[j][n] = m;
        }
}

// Bit k set for each zigzag index k of the groups in `groups` whose
// coefficient is nonzero (the DC included when group 0 is asked for).
inline uint64_t qel_prog_nonzero_zigzag(const int16_t *blk, const qel_prog_zigzag_groups &z, uint32_t groups) {
    const uint64_t low = 0x7FFF7FFF7FFF7FFFull;
    uint64_t m = 0;
    for (; groups; groups &= groups - 1) {
        const uint32_t j = uint32_t(__builtin_ctz(groups));
        const int16_t *c = blk + 4 * j;
        const uint64_t w = uint64_t(uint16_t(c[0])) | uint64_t(uint16_t(c[1])) << 16 |
                           uint64_t(uint16_t(c[2])) << 32 | uint64_t(uint16_t(c[3])) << 48;
        // The top bit of each nonzero 16-bit lane, then the four as bits 0..3.
        const uint64_t top = (((w & low) + low) | w) & ~low;
        const uint32_t pattern = uint32_t(((top >> 15) * 0x0001000200040008ull) >> 48) & 15;
        m |= z.bits[j][pattern];
    }
    return m;
}

// What the Huffman and the arithmetic progressive decoders both know about
// a scan: its band, its blocks and the coefficient-buffer grid they lie in.
struct qel_prog_scan {
    int Ss, Se, Al;
    const uint8_t *order; // zigzag index -> position in the block (80 entries)
    bool dequantized;     // modes 7, 8, 9: the DC is held multiplied by q0
    int nblocks;          // blocks of the MCU
    int comp[10];         // scan component of each block
    uint16_t q0[10];      // DC quantizer of each block's component
    // The coefficient-buffer grid.
    int ncomps;
    bool single;
    int16_t *base[4];
    uint16_t *nonzero[4];
    int64_t bpr[4];
    int hs[4], vs[4];
    int mb_width, mb_height;
    qel_prog_zigzag_groups zigzag; // the nonzero groups in zigzag indices
};

// Fills the grid of the scan whose header was just read; false when a scan
// component has no coefficient buffer. Every scan, also one of component 0
// with smaller sampling factors than another, walks the scan's MCU grid.
inline bool qel_jpegdec_plan_prog_grid(const MJpegDecodeContext *s, qel_prog_scan *g) {
    g->ncomps = qel_scan_components(s);
    g->mb_width = s->mb_width;
    g->mb_height = s->mb_height;
    int b = 0;
    for (int i = 0; i < g->ncomps; ++i) {
        const int c = s->comp_index[i] & 3;
        if (!s->whole_image[c] || !s->coef_nonzero[c]) return false;
        g->base[i] = s->whole_image[c];
        g->nonzero[i] = s->coef_nonzero[c];
        g->bpr[i] = s->blocks_per_row[c];
        g->hs[i] = s->h_scount[i];
        g->vs[i] = s->v_scount[i];
        // Never address beyond the buffer, whatever the scan's geometry says.
        const int64_t cols = g->hs[i] > 0 ? s->blocks_per_row[c] / g->hs[i] : 0;
        const int64_t rows = g->vs[i] > 0 ? s->block_rows[c] / g->vs[i] : 0;
        if (g->mb_width > cols) g->mb_width = int(cols);
        if (g->mb_height > rows) g->mb_height = int(rows);
        const uint16_t q0 = s->quant_matrixes[s->quant_index[c] & 3][0];
        for (int k = 0; k < s->h_scount[i] * s->v_scount[i] && b < 10; ++k, ++b) {
            g->comp[b] = i;
            g->q0[b] = q0;
        }
    }
    g->nblocks = b;
    g->single = g->ncomps == 1 && g->hs[0] == 1 && g->vs[0] == 1;
    return true;
}

// The blocks of MCU (x, y), scan component by scan component, row by row,
// and the nonzero groups of the first.
struct qel_prog_mcu {
    int16_t *blk[10];
    uint16_t *nonzero;
};

inline void qel_jpegdec_prog_mcu_blocks(const qel_prog_scan &g, int x, int y, qel_prog_mcu &m) {
    if (g.single) {
        const int64_t idx = int64_t(y) * g.bpr[0] + x;
        m.blk[0] = g.base[0] + 64 * idx;
        m.nonzero = g.nonzero[0] + idx;
        return;
    }
    int b = 0;
    for (int i = 0; i < g.ncomps; ++i)
        for (int by = 0; by < g.vs[i]; ++by)
            for (int bx = 0; bx < g.hs[i]; ++bx) {
                const int64_t idx = (int64_t(y) * g.vs[i] + by) * g.bpr[i] + int64_t(x) * g.hs[i] + bx;
                if (b == 0) m.nonzero = g.nonzero[i] + idx;
                m.blk[b++] = g.base[i] + 64 * idx;
            }
}

// The blocks of the next MCU of the row, from those of the current one.
inline void qel_jpegdec_prog_next_mcu(const qel_prog_scan &g, qel_prog_mcu &m) {
    if (g.single) {
        m.blk[0] += 64;
        ++m.nonzero;
        return;
    }
    for (int b = 0; b < g.nblocks; ++b) m.blk[b] += 64 * g.hs[g.comp[b]];
    m.nonzero += g.hs[g.comp[0]];
}

#endif
