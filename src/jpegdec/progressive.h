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

// The nonzero groups of a block: bit g stands for zigzag indices 4g..4g+3 and
// is set once an AC decoder has stored a nonzero coefficient there. A clear
// bit promises zeros; a set one is resolved from the coefficients themselves.
// The guard entries of the order tables (k above 63) stand for position 63,
// whose index is 63 in every layout.
inline uint32_t qel_prog_group_bit(uint32_t k) { return 1u << ((k < 63 ? k : 63) >> 2); }

// The groups holding zigzag indices lo..hi (lo <= hi <= 63).
inline uint32_t qel_prog_groups(uint32_t lo, uint32_t hi) {
    return ((2u << (hi >> 2)) - 1) & ~((1u << (lo >> 2)) - 1);
}

// Bit k set for each zigzag index k of the groups in `groups` whose
// coefficient is nonzero (the DC included when group 0 is asked for).
inline uint64_t qel_prog_nonzero_zigzag(const int16_t *blk, const uint8_t *order, uint32_t groups) {
    uint64_t m = 0;
    for (; groups; groups &= groups - 1) {
        const uint32_t g = uint32_t(__builtin_ctz(groups));
        const uint8_t *o = order + 4 * g;
        const uint64_t nib = uint64_t(blk[o[0]] != 0) | uint64_t(blk[o[1]] != 0) << 1 |
                             uint64_t(blk[o[2]] != 0) << 2 | uint64_t(blk[o[3]] != 0) << 3;
        m |= nib << (4 * g);
    }
    return m;
}

// Fills the grid of the scan whose header was just read; false when a scan
// component has no coefficient buffer. Every scan, also one of component 0
// with smaller sampling factors than another, walks the scan's MCU grid.
template <class Grid> bool qel_jpegdec_plan_prog_grid(const MJpegDecodeContext *s, Grid *g) {
    g->ncomps = s->comps_in_scan < 0 ? 0 : (s->comps_in_scan > 4 ? 4 : s->comps_in_scan);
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

template <class Grid> inline void qel_jpegdec_prog_mcu_blocks(const Grid &g, int x, int y, qel_prog_mcu &m) {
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
template <class Grid> inline void qel_jpegdec_prog_next_mcu(const Grid &g, qel_prog_mcu &m) {
    if (g.single) {
        m.blk[0] += 64;
        ++m.nonzero;
        return;
    }
    for (int b = 0; b < g.nblocks; ++b) m.blk[b] += 64 * g.hs[g.comp[b]];
    m.nonzero += g.hs[g.comp[0]];
}

#endif
