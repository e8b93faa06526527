// The exported entry points: handle life cycle, versions, the decode and
// information calls and the stand-alone parser.
#include <cstring>

#include "huffman.h"
#include "jpegdec.h"
#include "qel_core.h"
#include "report.h"
#include "alloc.h"
#include "tables.h"
#include "frame.h"
#include "output.h"
#include "jpegls.h"
#include "idct/idct_select.h"

// The exported records keep the layout 32-bit hosts were built against.
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(JPEG_DEC_OUTPUT_PARAM) == 88, "output record is 22 words");
// Pointers take one 4-byte word on these targets, so sixteen bytes means four words with no
// padding. The checks apply to 32-bit builds only, since wider pointers change the sizes
// elsewhere.
static_assert(sizeof(JPEG_DEC_INPUT_PARAM) == 16, "input record is 4 words");
static_assert(sizeof(JPEG_DEC_INFO) == 24, "information record is 6 words");
#endif

namespace {

const char kVersionString[] = "799200";
// Stands in when JPEG_Dec_Open gets no parameters or a size below 1.
constexpr int32_t kDefaultWidth = 1920;
constexpr int32_t kInitialWorkBuffer = 0x80000;

// Points the row table at the sample block buffer, rows `row_len` apart.
void layout_sample_rows(MJpegDecodeContext *s, int rows, int row_len) {
    // The row pointers own nothing: with rows of 8, mb[3] is mb_block + 24. They must be laid out
    // again whenever mb_block moves or the row length changes.
    for (int i = 0; i < rows; ++i) s->mb[i] = s->mb_block + i * row_len;
}

// Obtains every buffer of a handle in order; false after printing the
// message of the first that cannot be had.
bool obtain_handle_buffers(MJpegDecodeContext *s, int32_t width) {
    // A failure part way leaves the earlier buffers in the context. JPEG_Dec_Open then hands it to
    // qel_jpegdec_free_context, which copes because the context began zeroed and freeing null does
    // nothing.
    for (int i = 0; i < 4; ++i) {
        s->dct_table[i] = static_cast<uint8_t *>(qel_mallocz(256));
        if (!s->dct_table[i]) {
            QEL_ERROR_AT("JPEG_Dec_Open", "dqt: malloc dct_table fail.\n");
            return false;
        }
    }
    s->cbuf_comment = static_cast<uint8_t *>(qel_mallocz(256));
    if (!s->cbuf_comment) {
        QEL_ERROR_AT("JPEG_Dec_Open", "mb: malloc cbuf_comment error fail.\n");
        return false;
    }
    s->cbuf_comment_size = 256;
    // Both sizes are kept in bytes, because qel_fast_realloc later compares them with what a new
    // scale needs: 8 pointers here, and 8 x 8 samples for mb_block.
    s->mb_size = int32_t(8 * sizeof(uint8_t *));
    s->mb = static_cast<uint8_t **>(qel_mallocz(uint64_t(s->mb_size)));
    s->mb_block_size = 64;
    // Requested only once the table exists, so the single test below covers both allocations.
    s->mb_block = s->mb ? static_cast<uint8_t *>(qel_mallocz(64)) : nullptr;
    if (!s->mb || !s->mb_block) {
        QEL_ERROR_AT("JPEG_Dec_Open", "mb: malloc mb error fail.\n");
        return false;
    }
    layout_sample_rows(s, 8, 8);
    s->buffer = static_cast<uint8_t *>(qel_mallocz(kInitialWorkBuffer));
    if (!s->buffer) {
        QEL_ERROR_AT("JPEG_Dec_Open", "mb: malloc mb error fail.\n");
        return false;
    }
    s->max_buffer_len = kInitialWorkBuffer;
    for (int i = 0; i < 16; ++i) {
        s->dc_stats[i] = static_cast<uint8_t *>(qel_mallocz(64));
        if (!s->dc_stats[i]) return false;
        s->ac_stats[i] = static_cast<uint8_t *>(qel_mallocz(256));
        if (!s->ac_stats[i]) return false;
    }
    for (int cls = 0; cls < 2; ++cls) {
        for (int i = 0; i < 4; ++i) {
            s->vlctable[cls][i].table = static_cast<uint8_t *>(qel_mallocz(2048));
            if (!s->vlctable[cls][i].table) {
                std::printf("vlctable malloc error!\n");
                return false;
            }
            s->vlctable[cls][i].size = 2048;
        }
    }
    // Each pass obtains the five records of one table index. qel_jpegdec_free_context releases the
    // same five per index, so a record added here needs its release there.
    for (int t = 0; t < 4; ++t) {
        if (!(s->dc_derived_tbls[t] = static_cast<d_derived_tbl *>(qel_mallocz(sizeof(d_derived_tbl))))) {
            std::printf("dc_derived_tbls malloc error!\n");
            return false;
        }
        if (!(s->ac_derived_tbls[t] = static_cast<d_derived_ac_tbl *>(qel_mallocz(sizeof(d_derived_ac_tbl))))) {
            std::printf("ac_derived_tbls malloc error!\n");
            return false;
        }
        if (!(s->dc_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable))))) {
            std::printf("dc_huff_tbl_ptrs malloc error!\n");
            return false;
        }
        if (!(s->ac_huff_tbl_ptrs[t] = static_cast<HuffTable *>(qel_mallocz(sizeof(HuffTable))))) {
            std::printf("ac_huff_tbl_ptrs malloc error!\n");
            return false;
        }
        if (!(s->prog_entropy.derived_tbls[t] = static_cast<d_derived_tbl *>(qel_mallocz(sizeof(d_derived_tbl))))) {
            std::printf("prog_entropy.derived_tbls malloc error!\n");
            return false;
        }
    }
    qel_jpegdec_fill_slots(s);
    // Widened before multiplying, so the request itself is computed in 64 bits.
    s->ljpeg_buffer = static_cast<uint8_t *>(qel_mallocz(8 * uint64_t(width)));
    if (!s->ljpeg_buffer) {
        std::printf("ljpeg_buffer malloc error!\n");
        return false;
    }
    // Cannot overflow, because JPEG_Dec_Open refuses widths above INT32_MAX / 8: the default 1920
    // gives 15360, and the largest accepted width, 268435455, gives 2147483640. The 3 x width area
    // below is covered by the same bound.
    s->ljpeg_buffer_size = 8 * width;
    s->zero = static_cast<uint8_t *>(qel_mallocz(3 * uint64_t(width)));
    if (!s->zero) {
        std::printf("zero malloc error!\n");
        return false;
    }
    s->zero_size = 3 * width;
    s->state = static_cast<JLSState *>(qel_mallocz(sizeof(JLSState)));
    if (!s->state) {
        std::printf("state malloc error!\n");
        return false;
    }
    return true;
}

// Normalises the host's transform mode into idctflag.
void normalise_idct_mode(MJpegDecodeContext *s, int32_t mode) {
    // Unusable modes are replaced with a warning and never fail the call. Only the local copy and
    // idctflag change; the host's nIdctMode keeps its value, so the warning returns on each call
    // that passes it.
    if (mode == JPEG_IDCT_RESERVED_4 || mode == JPEG_IDCT_RESERVED_5) {
        QEL_WARNING_AT("JPEG_Dec_Decode", "idct mode:%d not supported currently.now set JPEG_IDCT_ISLOW!\n", mode);
        mode = JPEG_IDCT_ISLOW;
    }
    if (mode < JPEG_IDCT_DH_DEFAULT || mode > JPEG_IDCT_FLOAT_PRESCALED_CENTER) {
        QEL_WARNING_AT("JPEG_Dec_Decode", "invalid idct mode:%d.now set JPEG_IDCT_DH_DEFAULT!\n", mode);
        mode = JPEG_IDCT_DH_DEFAULT;
    }
    s->idctflag = mode;
}

// Chooses between plane and file output for this call, starting from a cleared state so that
// nothing carries over from the previous one. It must run before
// qel_jpegdec_update_scale_parameter, which reads use_file_out.
int qel_jpegdec_check_outfile_parameter(MJpegDecodeContext *s, JPEG_DEC_INPUT_PARAM *, JPEG_DEC_OUTPUT_PARAM *out) {
    s->use_file_out = 0;
    s->out_file = nullptr;
    s->file_start_offset = 0;
    // Planes win when the host supplies both planes and a file. Only plane 0 is examined; the
    // sizes of the others are not checked here.
    if (out->out_buf[0] && out->buffersize[0] >= 1) return 0;
    if (!out->out_file) {
        std::printf("%s,%s,%d: malloc fail\n", QEL_SRC_FILE, __func__, __LINE__);
        return JPEG_DEC_ERR_MEMORY;
    }
    s->use_file_out = 1;
    s->out_file = out->out_file;
    // Clears the host's own record, so the null pointers are what JPEG_Dec_Decode copies into the
    // walk input. A plane pointer that came with a size below 1 is dropped this way.
    for (int i = 0; i < 4; ++i) out->out_buf[i] = nullptr;
    // Remembers where the picture begins in a file that may already hold data. ftell gives -1 on a
    // stream without a position, such as a pipe, and that counts as 0.
    long offset = std::ftell(out->out_file);
    s->file_start_offset = offset < 0 ? 0 : offset;
    if (s->file_start_offset != 0)
        std::printf("[%s,%d]:Warring: file_start_offset = %d\n", __func__, __LINE__, int(s->file_start_offset));
    return 0;
}

// Sets the sample block buffer to rows of 8 (down_sample up to 8) or 16
// (down_sample 16) bytes; both areas only grow.
int set_sample_block_rows(MJpegDecodeContext *s, int rows) {
    // For 16 rows the table needs 16 pointers and the block 256 bytes. A handle that has once
    // grown to this keeps the areas when it goes back to 8 rows.
    int32_t table_bytes = int32_t(rows * sizeof(uint8_t *));
    int32_t block_bytes = rows * rows;
    if (s->mb_size < table_bytes || s->mb_block_size < block_bytes) {
        // Growing discards the old contents, row pointers included, which is why the layout
        // follows. A failed growth leaves null and size 0, so a later call sees the area as too
        // small and tries again.
        s->mb = static_cast<uint8_t **>(qel_fast_realloc(s->mb, &s->mb_size, table_bytes));
        s->mb_block = static_cast<uint8_t *>(qel_fast_realloc(s->mb_block, &s->mb_block_size, block_bytes));
        if (!s->mb || !s->mb_block) return JPEG_DEC_ERR_MEMORY;
    }
    // Needed even when nothing grew: going from 16 rows back to 8 moves mb[1] from mb_block + 16
    // to mb_block + 8.
    layout_sample_rows(s, rows, rows);
    return 0;
}

} // namespace

// Settles the scale, in eighths of full size, from the host's request. It relies on use_file_out
// and idctflag being already set for this call, and may override the latter. Returns 0, or a
// negative code when the scale cannot be served.
int qel_jpegdec_update_scale_parameter(MJpegDecodeContext *s, JPEG_DEC_OUTPUT_PARAM *out) {
    int32_t d = out->down_sample;
    // Out-of-range requests mean full size, so a record left at zero decodes unscaled.
    if (d < 1 || d > 16) d = 8;
    if (s->use_file_out && d != 8) {
        std::printf("%s,%d: use_file_out and down_sample = %d not support! Now set down_sample to 8.\n", __func__,
                    __LINE__, d);
        d = 8;
    }
    if (d != 8 && s->idctflag != JPEG_IDCT_ISLOW) {
        QEL_WARN("%s,%d: down_sample %d not support idctflag = %d, now set idctflag to JPEG_IDCT_ISLOW.\n", __func__,
                 __LINE__, d, s->idctflag);
        s->idctflag = JPEG_IDCT_ISLOW;
    }
    // A fresh handle holds 0, which d can never be, so the first call always sets up the slots and
    // the layout.
    if (d == s->down_sample) return 0;
    // The refusal of a scale comes first, so the sample block layout always
    // matches the scale the handle holds.
    if (qel_jpegdec_dct_scale_func_init(s, d) < 0) return JPEG_DEC_ERR_UNSUPPORTED;
    // Laid out at every change of scale (both areas only grow, so this costs
    // no allocation unless 16 rows are new). When growing fails the slots
    // already serve d while the areas may be gone: the scale becomes unknown,
    // as in a fresh handle, so that the next call sets everything up again.
    if (set_sample_block_rows(s, d == 16 ? 16 : 8) < 0) {
        s->down_sample = 0;
        QEL_ERR("mb: malloc mb error fail.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    s->down_sample = d;
    qel_jpegdec_update_cpu_flags(s);
    return 0;
}

// Clears the per-picture fields. JPEG_Dec_Decode calls it again at its end, so results have to be
// copied out of the context before that.
void qel_jpegdec_reset_per_call(MJpegDecodeContext *s) {
    for (int i = 0; i < 4; ++i) {
        s->component_id[i] = 0;
        s->h_count[i] = 0;
        s->v_count[i] = 0;
        s->linesize[i] = 0;
    }
    s->width = 0;
    s->height = 0;
}

// Releases what the context holds but not the context itself; the callers follow with qel_free.
// Also used on a half-built handle, so each release has to accept null.
int qel_jpegdec_free_context(MJpegDecodeContext *s) {
    if (!s) return JPEG_DEC_ERR_GENERIC;
    qel_freep(&s->buffer);
    for (int i = 0; i < 4; ++i) qel_freep(&s->dct_table[i]);
    for (int cls = 0; cls < 2; ++cls)
        for (int i = 0; i < 4; ++i) qel_jpegdec_DH_free_vlc(&s->vlctable[cls][i]);
    qel_freep(&s->cbuf_comment);
    qel_freep(&s->mb_block);
    // The entries point into mb_block, which has just been freed.
    if (s->mb) s->mb[0] = nullptr;
    qel_freep(&s->mb);
    for (int i = 0; i < 4; ++i) {
        // These planes need the page release: their origin is recorded in a header 64 bytes in
        // front of the buffer, not in the single byte that qel_free reads.
        qel_freep_pages(&s->whole_image[i]);
        qel_freep(&s->coef_nonzero[i]);
    }
    qel_jpegdec_arith_tbl_free(s);
    for (int t = 0; t < 4; ++t) {
        qel_freep(&s->dc_derived_tbls[t]);
        qel_freep(&s->ac_derived_tbls[t]);
        qel_freep(&s->dc_huff_tbl_ptrs[t]);
        qel_freep(&s->ac_huff_tbl_ptrs[t]);
        qel_freep(&s->prog_entropy.derived_tbls[t]);
    }
    qel_freep(&s->ljpeg_buffer);
    qel_freep(&s->state);
    qel_freep(&s->zero);
    qel_freep(&s->band);
    return 0;
}

void qel_jpegdec_set_cpu_mask(JPEG_DEC_HANDLE hnd, uint32_t allowed) {
    if (!hnd) return;
    // Stored as the disabled set, so a zeroed handle has nothing disabled. Bits outside CPU_ALL
    // are ignored, and an allowed mask of 0 disables every one.
    hnd->cpu_disabled = CPU_ALL & ~allowed;
    qel_jpegdec_update_cpu_flags(hnd);
}

extern "C" {

// Both calls do nothing, so their number and order make no difference.
QELJPEGDEC_API void JPEG_Dec_Init(void) {}
QELJPEGDEC_API void JPEG_Dec_DeInit(void) {}

QELJPEGDEC_API uint32_t JPEG_Dec_lib_getVersion(void) { return JPEG_DEC_LIB_VERSION; }

// Only an exact match passes; a newer number is refused just like an older one.
QELJPEGDEC_API int32_t JPEG_Dec_lib_checkVersion(int32_t version) {
    if (version == JPEG_DEC_LIB_VERSION) return 0;
    std::printf("%s,%d :jpegdec vision not match %d != %d\n", __func__, __LINE__, JPEG_DEC_LIB_VERSION, version);
    return JPEG_DEC_ERR_VERSION;
}

// The string is static: the host must not free it, and it outlives any handle.
QELJPEGDEC_API const char *JPEG_Dec_lib_get_version(void) { return kVersionString; }

QELJPEGDEC_API JPEG_DEC_HANDLE JPEG_Dec_Open(const JPEG_DEC_OPEN_PARAM *param) {
    int32_t width = kDefaultWidth;
    // Bad parameters only cost a warning: 0 x 1080 opens with the default width. The height is
    // checked but sizes nothing here.
    if (!param) {
        QEL_WARN("input param is NULL.\n");
    } else if (param->nWidth < 1 || param->nHeight < 1) {
        QEL_WARN("input maxwidth or maxheight is error. nWidth:%d,nHeight:%d.\n", param->nWidth, param->nHeight);
    } else {
        width = param->nWidth;
    }
    // Zeroing matters beyond tidiness: clean-up after a partial open relies on null pointers, and
    // down_sample 0 marks the scale as not yet set up.
    MJpegDecodeContext *s = static_cast<MJpegDecodeContext *>(qel_mallocz(sizeof(MJpegDecodeContext)));
    if (!s) {
        QEL_ERR("not enough memory\n");
        return nullptr;
    }
    // 8 x width must fit the signed size fields of the lossless buffers.
    if (width > INT32_MAX / 8 || !obtain_handle_buffers(s, width)) {
        // The members go first, since their pointers live inside the context. A width refused by
        // the test above arrives here with all of them still null.
        qel_jpegdec_free_context(s);
        qel_free(s);
        return nullptr;
    }
    return s;
}

QELJPEGDEC_API void JPEG_Dec_Close(JPEG_DEC_HANDLE hnd) {
    if (!hnd) return;
    qel_jpegdec_free_context(hnd);
    qel_free(hnd);
}

// Runs the set-up steps in a fixed order, then the frame decode, then copies results to the host's
// records. A set-up failure skips the decode and leaves the output size as the host passed it,
// whereas a failed decode sets it to 0 x 0.
QELJPEGDEC_API int32_t JPEG_Dec_Decode(JPEG_DEC_HANDLE hnd, JPEG_DEC_INPUT_PARAM *in, JPEG_DEC_OUTPUT_PARAM *out) {
    if (!in || !in->pStream) return JPEG_DEC_ERR_NO_DATA;
    if (!hnd) return JPEG_DEC_ERR_MEMORY;
    MJpegDecodeContext *s = hnd;
    if (!out) {
        QEL_ERR("JPEG_Dec_Decode, output param is NULL.\n");
        return JPEG_DEC_ERR_MEMORY;
    }
    qel_jpegdec_reset_per_call(s);
    // Comes before the scale step, which may still force JPEG_IDCT_ISLOW for a scaled decode.
    normalise_idct_mode(s, in->nIdctMode);

    int32_t result = qel_jpegdec_check_outfile_parameter(s, in, out);
    if (result == 0 && qel_jpegdec_update_scale_parameter(s, out) < 0) result = JPEG_DEC_ERR_UNSUPPORTED;
    if (result == 0) {
        qel_walk_input walk{};
        walk.stream = in->pStream;
        walk.stream_len = in->nStreamLen;
        walk.idct_mode = s->idctflag;
        walk.out_type = in->nColorspace;
        for (int i = 0; i < 4; ++i) {
            walk.out_buf[i] = out->out_buf[i];
            walk.buffersize[i] = out->buffersize[i];
            walk.out_stride[i] = out->out_stride[i];
        }
        result = qel_jpegdec_dec_mjpeg_decode_frame(&walk, s, out->pExifReq);
        if (result < 0) {
            out->width = 0;
            out->height = 0;
        } else {
            // Has to precede the copy of linesize into out_stride below.
            if (s->use_file_out) qel_jpegdec_file_linesizes(s);
            out->width = s->width;
            out->height = s->height;
            out->bits = s->bits;
            out->coding_type = s->coding_type;
            out->jpeg_type = s->out_type == JPEG_OUT_YUV420 ? 0 : s->jpeg_type;
            for (int i = 0; i < 4; ++i) out->out_stride[i] = s->linesize[i];
            // The input record is written too: a host that reuses it without resetting nColorspace
            // requests this type in the next call.
            in->nColorspace = s->out_type;
            if (s->down_sample != 8) {
                // Rounds up to whole samples: a width of 1001 at scale 4 gives (4004 + 7) / 8 =
                // 501, and at scale 16 it gives 2002.
                out->width = (s->width * s->down_sample + 7) / 8;
                out->height = (s->height * s->down_sample + 7) / 8;
                // Replaces the full-size strides stored above, but only for components the picture
                // has.
                for (int i = 0; i < s->nb_components && i < 4; ++i) out->out_stride[i] = s->scaled_linesize[i];
            }
            // Reports the scale really used, which differs from the request when that was out of
            // range or combined with file output.
            out->down_sample = s->down_sample;
        }
    }
    // Reached on failure as well, once the argument checks have passed.
    qel_jpegdec_reset_per_call(s);
    qel_jpegdec_empty_mmx_state(s->cpu_flags);
    return result;
}

QELJPEGDEC_API int32_t JPEG_Dec_Get_Info(JPEG_DEC_HANDLE hnd, JPEG_DEC_INPUT_PARAM *in, JPEG_DEC_INFO *info) {
    if (!hnd) {
        QEL_ERR("JPEG_Dec_Get_Info, input hnd is NULL.\n");
        return JPEG_DEC_ERR_MEMORY;
    }
    if (!in || !in->pStream) {
        QEL_ERR("JPEG_Dec_Get_Info, input stream is NULL.\n");
        return JPEG_DEC_ERR_NO_DATA;
    }
    if (!info) {
        QEL_ERR("JPEG_Dec_Get_Info, info param is NULL.\n");
        return JPEG_DEC_ERR_MEMORY;
    }
    MJpegDecodeContext *s = hnd;
    qel_jpegdec_reset_per_call(s);
    // On failure the information record is not filled in, so the host must test the result before
    // reading it.
    int32_t r = qel_jpegdec_info_walk(s, in->pStream, in->nStreamLen, info->pExifReq);
    if (r < 0) return r;
    // Reads what the walk left in the context, so no reset may come between the two. The next
    // decode or information call clears those fields.
    qel_jpegdec_fill_info(s, info);
    return 0;
}

QELJPEGDEC_API JPEG_PARSER_HANDLE JPEG_Parser_Open(void) {
    JpegParserContext *p = static_cast<JpegParserContext *>(qel_mallocz(sizeof(JpegParserContext)));
    if (!p) QEL_ERR("not enough memory\n");
    return p;
}

// One release is enough, as JPEG_Parser_Open makes a single allocation. A null handle is accepted.
QELJPEGDEC_API void JPEG_Parser_Close(JPEG_PARSER_HANDLE hnd) { qel_free(hnd); }

} // extern "C"
