// The decoder handle and the types it holds; each stage declares its own
// operations in its own header. The handle is the only home of decoding
// state: one zero-filled, 32-byte aligned block.
#ifndef QEL_JPEGDEC_H
#define QEL_JPEGDEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common.h"
#include "geometry.h"
#include "idct/idct.h"
#include "qeljpegdec.h"

struct MJpegDecodeContext;
struct d_derived_tbl; // huff_tables.h
struct d_derived_ac_tbl;
struct qel_entropy_decoder; // entropy.h
struct JLSState;

// Bit reader over a byte range; never fails, reads zeros past its end.
struct GetBitContext {
    const uint8_t *buffer;
    const uint8_t *buffer_end;
    int32_t index;        // next bit, counted from buffer; saturates at both ends
    int32_t size_in_bits;
};

// Raw Huffman table as a DHT segment delivers it.
struct HuffTable {
    uint8_t code_counts[17]; // [l] = codes of length l (1..16)
    uint8_t symbols[256];
};

// Huffman lookup record of the handle (obtained at open, read by nothing).
struct qel_vlc {
    int32_t size;
    uint8_t *table;
};

// Transform entries: every mode but 0 writes an N x N sample block through a
// row table; mode 0 transforms the coefficient block in place.
typedef void (*qel_idct_entry)(MJpegDecodeContext *s, const void *quant, int16_t *block,
                               uint8_t *const *out, int col);
typedef void (*qel_idct_inplace_entry)(MJpegDecodeContext *s, int16_t *block);
typedef void (*qel_put_coef_fn)(MJpegDecodeContext *s, uint8_t *dst, const int16_t *block,
                                int stride);
typedef void (*qel_put_sample_fn)(MJpegDecodeContext *s, uint8_t *dst, uint8_t *const *rows,
                                  int component);

// What the sequential loop may call itself for a mode instead of the mode's
// entry, which would only run the resolved form: published by the transform
// selection for every mode.
enum qel_direct_kind : uint8_t {
    QEL_DIRECT_NONE,   // call the entry
    QEL_DIRECT_DH,     // mode 0: dh_form in place, then put_coef_block
    QEL_DIRECT_ISLOW,  // mode 1: islow_form, of the scale's size
    QEL_DIRECT_KERNEL, // forms[mode], once the MMX state is empty
};

// Progressive Huffman decoder state.
struct qel_prog_entropy {
    d_derived_tbl *derived_tbls[4];
    d_derived_tbl *ac_derived_tbl;
    uint32_t EOBRUN;
    int32_t decode_mcu;     // decoder chosen for the scan (phuff.h)
    uint32_t get_buffer;    // bit buffer, as in the sequential decoder
    int32_t bits_left;
    int32_t last_dc_val[4]; // DC predictors by scan component
    int32_t restarts_to_go;
    int32_t general_only;   // test seam: never use the unguarded reader
};

// Arithmetic decoder state (arith.h): the decision decoder's registers and
// the per-scan-component DC models, carried between calls.
struct qel_arith_entropy {
    uint64_t c;  // code register, with the bits taken ahead of need below
    uint32_t a;  // interval size; 0 before the first decision of an interval
    int32_t ct;  // bits of c below the interval's alignment
    int32_t ended;           // the data ended (no marker): zero bytes follow
    int32_t zeros;           // zero bytes taken into c since the data ended
    int32_t pending;         // bits of the last renormalisation (see arith.cpp)
    int32_t invalid;         // an invalid code: nothing is decoded until the next restart
    int32_t dc_context[4];   // DC conditioning offset by scan component
    int32_t last_dc_val[4];  // DC predictor by scan component
    int32_t decode_block;    // progressive block decoder of the scan (arith.h)
};

struct MJpegDecodeContext {
    // Current MCU: the vector transforms rely on this alignment.
    alignas(32) int16_t blocks[10][64];
    alignas(32) uint16_t quant_matrixes[4][64];

    // Call parameters and output description.
    int32_t use_file_out;
    FILE *out_file;
    int64_t file_start_offset;
    int32_t down_sample;
    int32_t idctflag;
    int32_t out_type;
    uint8_t *out_buf[4];
    int32_t buffersize[4];
    int32_t out_stride[4];
    int32_t stridemode;
    uint8_t *band; // file-output band area of the current scan
    qel_frame_geometry geom; // planes at the scale and output type (geometry.h)

    // Work buffer; this stretch is shared with the parser handle.
    int32_t buffer_size;    // largest segment length met
    uint8_t *buffer;        // scan data staging area
    int32_t max_buffer_len; // bytes obtained for buffer
    qel_vlc vlctable[2][4];

    // Bit reader and entropy byte source.
    GetBitContext gb;
    const uint8_t *next_input_byte;
    int32_t bytes_in_buffer;

    // Tables.
    uint8_t *dct_table[4];
    HuffTable *dc_huff_tbl_ptrs[4];
    HuffTable *ac_huff_tbl_ptrs[4];
    uint8_t arith_dc_L[16];
    uint8_t arith_dc_U[16];
    uint8_t arith_ac_K[16];
    uint8_t scan_order[80];

    // Frame description.
    int32_t bits;
    int32_t ls_bits; // precision read by the JPEG-LS preset parameters
    int32_t width, height;
    int32_t nb_components;
    int32_t component_id[4];
    int32_t h_count[4], v_count[4];
    int32_t quant_index[4];
    int32_t h_max, v_max;
    int32_t linesize[4];
    int32_t scaled_linesize[4];
    int32_t aligned_width;
    int32_t jpeg_type;
    int32_t rgb, rct, pegasus_rct, interlaced, bottom_field;
    int32_t progressive_mode;
    uint8_t arith_code;
    int32_t lossless, ls;

    // Scan description.
    int32_t comps_in_scan;
    int32_t comp_index[4];
    int32_t dc_tbl_no[4], ac_tbl_no[4];
    int32_t nb_blocks[4];
    int32_t h_scount[4], v_scount[4];
    int32_t Ss, Se, Ah, Al;
    int32_t predictor, ilv, prev_shift, point_transform;
    int32_t last_dc[4];
    int32_t mb_width, mb_height;
    int32_t mcu_width, mcu_height;

    // Walk state.
    int32_t unread_marker;
    int32_t got_sof, soi_seen, sos_seen, dqt_seen, dht_seen, dac_seen;
    int32_t coding_type;
    int32_t scan_count;
    int32_t scan_comps_done;
    int32_t restart_interval, restart_count, next_restart_num;
    int32_t end_of_data;

    // Colour hints.
    int32_t adobe_marker;
    int32_t adobe_transform;
    int32_t cs_itu601;
    int32_t buggy_avid;
    uint8_t *cbuf_comment;
    int32_t cbuf_comment_size;

    // Entropy decoder state.
    const qel_entropy_decoder *entropy; // the scan's decoder
    d_derived_tbl *dc_derived_tbls[4];
    d_derived_ac_tbl *ac_derived_tbls[4];
    d_derived_tbl *dc_cur_tbls[10];
    d_derived_ac_tbl *ac_cur_tbls[10];
    int32_t MCU_membership[10];
    int32_t blocks_in_MCU;
    uint32_t get_buffer;
    int32_t bits_left;
    int32_t last_dc_val[4];
    uint8_t insufficient_data;
    uint8_t ac_ways_ready; // the scan's AC tables hold the fast path's lookahead
    int32_t restarts_to_go;
    qel_prog_entropy prog_entropy;
    qel_arith_entropy arith;
    uint8_t *dc_stats[16];
    uint8_t *ac_stats[16];

    // Output staging.
    uint8_t **mb;          // row table into the sample block buffer
    int32_t mb_size;       // bytes of the row table
    uint8_t *mb_block;     // the sample block buffer (entry 0 of mb)
    int32_t mb_block_size;
    int16_t *whole_image[4];
    int32_t blocks_per_row[4];
    int32_t block_rows[4]; // block rows whole_image[c] holds
    // Per block of whole_image[c]: bit g set when one of the AC coefficients
    // of zigzag index 4g..4g+3 may be nonzero, clear when all of them are
    // zero (kept by the progressive AC decoders, progressive.h).
    uint16_t *coef_nonzero[4];

    // Lossless.
    uint8_t *ljpeg_buffer;
    int32_t ljpeg_buffer_size;
    uint8_t *zero;
    int32_t zero_size;
    JLSState *state;
    int32_t palette_index;
    int32_t maxval, T1, T2, T3, reset; // JPEG-LS preset parameters (0: default)
    const uint8_t *ls_raw, *ls_raw_end; // JPEG-LS scan data as sent, for staging after restarts

    // Transform selection.
    uint32_t cpu_flags;
    uint32_t cpu_disabled; // features a caller withheld (test and tool seam)
    uint32_t idct_variant;
    qel_idct_inplace_entry idct_dh_default;
    qel_idct_entry idct_islow;
    qel_idct_entry idct_ifast;
    qel_idct_entry idct_float;
    qel_idct_entry idct_islow_sparse;
    qel_idct_entry idct_float_descale;
    qel_idct_entry idct_float_round;
    qel_idct_entry idct_fix14;
    qel_idct_entry idct_ifast_wide;
    qel_idct_entry idct_float_prescaled;
    qel_idct_entry idct_float_prescaled_center;
    qel_put_coef_fn put_coef_block;
    qel_put_sample_fn put_sample_block;
    qel_islow_kernel islow_form; // resolved once per frame and scale
    qel_idct_inplace_kernel dh_form;
    qel_idct_kernel forms[15]; // form of each mode other than 0 and 1
    qel_direct_kind direct_kind[15]; // by mode
    qel_range_tables range_tables; // built at open
};

// Parser handle: the work-buffer stretch of the decoder handle.
struct JpegParserContext {
    int32_t buffer_size;
    uint8_t *buffer;
    int32_t max_buffer_len;
    qel_vlc vlctable[2][4];
};

// ---- handle (api.cpp) ----
int qel_jpegdec_free_context(MJpegDecodeContext *s);
void qel_jpegdec_reset_per_call(MJpegDecodeContext *s);

// The scan's components and the MCU's blocks, as many as the handle's
// per-component and per-block records hold.
inline int qel_scan_components(const MJpegDecodeContext *s) {
    return s->comps_in_scan < 0 ? 0 : (s->comps_in_scan > 4 ? 4 : s->comps_in_scan);
}
inline int qel_mcu_blocks(const MJpegDecodeContext *s) {
    return s->blocks_in_MCU < 0 ? 0 : (s->blocks_in_MCU > 10 ? 10 : s->blocks_in_MCU);
}

#endif
