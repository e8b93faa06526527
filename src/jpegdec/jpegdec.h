// The decoder handle and the internal operations of every stage. The handle is
// the only home of decoding state: one zero-filled, 32-byte aligned block.
#ifndef QEL_JPEGDEC_H
#define QEL_JPEGDEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "idct/idct.h"
#include "qeljpegdec.h"

struct MJpegDecodeContext;
struct d_derived_tbl; // huffman.h
struct JLSState;

// Bit reader over a byte range; never fails, reads zeros past its end.
struct GetBitContext {
    const uint8_t *buffer;
    const uint8_t *buffer_end;
    int32_t index;        // next bit, counted from buffer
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

// Arithmetic decoder state.
struct qel_arith_entropy {
    int32_t c;  // code register
    int32_t a;  // interval size
    int32_t ct; // bit shift counter; -1 once data ran out
    int32_t dc_context[4];
    uint8_t *dc_stats[4];
    uint8_t *ac_stats[4];
    uint8_t fixed_bin[4];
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
    d_derived_tbl *dc_derived_tbls[4];
    d_derived_tbl *ac_derived_tbls[4];
    d_derived_tbl *dc_cur_tbls[10];
    d_derived_tbl *ac_cur_tbls[10];
    int32_t MCU_membership[10];
    int32_t blocks_in_MCU;
    uint32_t get_buffer;
    int32_t bits_left;
    int32_t last_dc_val[4];
    uint8_t insufficient_data;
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
    // Per block of whole_image[c]: bit k set when the AC coefficient of
    // zigzag index k is nonzero (kept by the progressive AC decoders).
    uint64_t *coef_nonzero[4];

    // Lossless.
    uint8_t *ljpeg_buffer;
    int32_t ljpeg_buffer_size;
    uint8_t *zero;
    int32_t zero_size;
    JLSState *state;
    int32_t palette_index;
    int32_t maxval, T1, T2, T3, reset; // JPEG-LS preset parameters (0: default)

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
    qel_range_tables range_tables; // built at open
};

// Parser handle: the work-buffer stretch of the decoder handle.
struct JpegParserContext {
    int32_t buffer_size;
    uint8_t *buffer;
    int32_t max_buffer_len;
    qel_vlc vlctable[2][4];
};

// ---- allocation layer (alloc.cpp) ----
void *qel_malloc(uint64_t size);
void *qel_mallocz(uint64_t size);
void qel_free(void *ptr);
void qel_freep(void *pptr); // address of a pointer variable
void *qel_realloc(void *ptr, uint64_t size);
// Growing work area: returns the (zeroed) area of at least `needed` bytes, or
// null with *size 0 (the old area is then released).
void *qel_fast_realloc(void *ptr, int32_t *size, int64_t needed);

// ---- stream primitives (bitstream.cpp) ----
int qel_jpegdec_find_marker(const uint8_t **pbuf, const uint8_t *buf_end);
void qel_init_get_bits(GetBitContext *gb, const uint8_t *data, int64_t bit_size);
uint32_t qel_get_bits(GetBitContext *gb, int n);
uint32_t qel_get_bits1(GetBitContext *gb);
void qel_skip_bits(GetBitContext *gb, int64_t n);
int64_t qel_bits_left(const GetBitContext *gb);
uint32_t qel_jpegdec_get_bits_padded(GetBitContext *gb, int n);
struct PutBitContext {
    uint32_t bit_buf;
    int32_t bit_left;
    uint8_t *buf, *buf_ptr, *buf_end;
};
void qel_init_put_bits(PutBitContext *pb, uint8_t *buf, int32_t size);
void put_bits(PutBitContext *pb, int n, uint32_t value);
void qel_flush_put_bits(PutBitContext *pb);
void qel_jpegdec_unescape_ls(MJpegDecodeContext *s, const uint8_t *buf, const uint8_t *buf_end,
                             const uint8_t **data_out, int32_t *size_out);

// ---- tables (tables.cpp) ----
extern const uint8_t natural_order[80];
extern const int32_t aan_scales[64];
extern const double aan_factors[8];
int qel_jpegdec_dec_mjpeg_decode_dqt(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_dht(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_dac(MJpegDecodeContext *s);
void qel_jpegdec_reset_arith_conditioning(MJpegDecodeContext *s);
void qel_jpegdec_init_scan_order(MJpegDecodeContext *s);
void qel_jpegdec_build_dct_table(MJpegDecodeContext *s, int tq);
void qel_jpegdec_DH_free_vlc(qel_vlc *vlc);
int qel_jpegdec_arith_tbl_free(MJpegDecodeContext *s);

// ---- frame header (sof.cpp) ----
int qel_jpegdec_dec_mjpeg_decode_sof(MJpegDecodeContext *s);
// Classification of a reduced sampling identifier; exposed for table tests.
uint32_t qel_jpegdec_reduce_sampling_id(uint32_t id);

// ---- small segments (segments.cpp) ----
int qel_jpegdec_dec_mjpeg_decode_dri(MJpegDecodeContext *s);
void qel_jpegdec_dec_mjpeg_decode_app(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_app1(MJpegDecodeContext *s, JPEG_EXIF_REQ *req);
int qel_jpegdec_dec_mjpeg_decode_app14(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_com(MJpegDecodeContext *s);

// ---- frame driver (frame.cpp) ----
struct qel_walk_input {
    const uint8_t *stream;
    int32_t stream_len;
    int32_t idct_mode;
    int32_t out_type;
    uint8_t *out_buf[4];
    int32_t buffersize[4];
    int32_t out_stride[4];
};
int qel_jpegdec_dec_mjpeg_decode_frame(const qel_walk_input *in, MJpegDecodeContext *s,
                                       JPEG_EXIF_REQ *exif);
int qel_jpegdec_info_walk(MJpegDecodeContext *s, const uint8_t *stream, int32_t len,
                          JPEG_EXIF_REQ *exif);
int qel_jpegdec_read_marker(MJpegDecodeContext *s, const uint8_t **pbuf, const uint8_t **pend);

// ---- scan header and dispatch (sos.cpp) ----
int qel_jpegdec_read_sos(MJpegDecodeContext *s);
int qel_jpegdec_dec_mjpeg_decode_sos(MJpegDecodeContext *s);

// ---- output layout (output.cpp) ----
void qel_jpegdec_check_JPEG_OUTPUT_TYPE(MJpegDecodeContext *s);
int qel_jpegdec_caculate_stridemode(MJpegDecodeContext *s);
void qel_jpegdec_set_stride_yuv420(MJpegDecodeContext *s, int32_t *strides);
int qel_jpegdec_check_input_memory(MJpegDecodeContext *s);
void qel_jpegdec_file_linesizes(MJpegDecodeContext *s);

// ---- file output (fileout.cpp) ----
// Writes the band of MCU row mb_row of every scan component.
int qel_jpegdec_write_scan_band(MJpegDecodeContext *s, int mb_row);
// Writes the band of one block row of component c (progressive pictures).
int qel_jpegdec_write_block_row_band(MJpegDecodeContext *s, int block_row, int c);

// ---- sequential scan loop (scan.cpp) ----
int qel_jpegdec_decode_scan(MJpegDecodeContext *s);
int64_t qel_jpegdec_calculate_block_offset(const MJpegDecodeContext *s, int c, int v_scount, int mb_row, int by,
                                           int h_scount, int mb_x, int bx, int placement_row);
void qel_jpegdec_pixel_copy_c(MJpegDecodeContext *s, uint8_t *dst, int cols, int rows, int c);

// Copies the frame facts into the record of the information call or of the
// stand-alone parser (both carry the same five fields).
template <class Info> inline void qel_jpegdec_fill_info(const MJpegDecodeContext *s, Info *info) {
    info->width = s->width;
    info->height = s->height;
    info->jpeg_type = s->jpeg_type;
    info->coding_type = s->coding_type;
    info->bits = s->bits;
}

// ---- progressive driver (progressive.cpp) ----
int qel_jpegdec_decode_progressive(MJpegDecodeContext *s, const uint8_t **pbuf,
                                   const uint8_t **pend);
// Dequantizes, transforms and places every block of the coefficient buffers.
int qel_jpegdec_Progressive_Deq_Idct(MJpegDecodeContext *s);

// ---- lossless JPEG (ljpegdec.cpp) ----
int qel_jpegdec_lossless_decode_rgb_scan(MJpegDecodeContext *s, int nb_components, int predictor,
                                          int point_transform);
int qel_jpegdec_lossless_decode_scan(MJpegDecodeContext *s, int predictor, int point_transform,
                                      int nb_components);

// ---- JPEG-LS (jpeglsdec.cpp) ----
struct JLSState {
    int32_t T1, T2, T3;
    int32_t A[367], B[367], C[367], N[367];
    int32_t limit, reset, bpp, qbpp, maxval, range;
    int32_t near, twonear;
    int32_t run_index[4];
};
int qel_jpegdec_ff_jpegls_decode_lse(MJpegDecodeContext *s);
int qel_jpegdec_ff_jpegls_decode_picture(MJpegDecodeContext *s, int near, int point_transform, int ilv);

// ---- transform selection (idct/idct_select.cpp) ----
void qel_jpegdec_fill_slots(MJpegDecodeContext *s);
int qel_jpegdec_dct_scale_func_init(MJpegDecodeContext *s, int down_sample);
// Detects features (less those withheld) and resolves the vector forms.
void qel_jpegdec_update_cpu_flags(MJpegDecodeContext *s);
// Resolves every mode's form for the current features, variant and scale.
void qel_jpegdec_resolve_forms(MJpegDecodeContext *s);
void qel_jpegdec_idct_islow_simd(MJpegDecodeContext *s, const void *quant, int16_t *block, uint8_t *const *out,
                                 int col);
void qel_jpegdec_idct_islow_scaled(MJpegDecodeContext *s, const void *quant, int16_t *block,
                                   uint8_t *const *out, int col);
void qel_jpegdec_idct_dh_default(MJpegDecodeContext *s, int16_t *block);

// ---- block placement (place.cpp) ----
// Fills put_coef_block and put_sample_block for the scale and features.
void qel_jpegdec_fill_placement_slots(MJpegDecodeContext *s);
// Clamps the 16-bit samples of a mode-0 block into 8 rows of 8 bytes.
void qel_jpegdec_clamp_coef_block(const int16_t *block, uint8_t *const *rows);

// ---- handle (api.cpp) ----
int qel_jpegdec_free_context(MJpegDecodeContext *s);
void qel_jpegdec_reset_per_call(MJpegDecodeContext *s);

// Component geometry helpers shared by the output stages.
static inline int32_t qel_ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

#endif
