// Scan header and the routing of each scan to the decoder of its coding
// process.
#include "jpegdec.h"
#include "report.h"
#include "bitstream.h"
#include "entropy.h"
#include "sos.h"
#include "output.h"
#include "scan.h"
#include "lossless.h"
#include "jpegls.h"

namespace {

// Reads a scan header into the context and sends the scan to the block, JPEG-LS or plain lossless
// decoder. The routing function first settles output layout, strides and buffers, then has the
// header parsed, and only then selects the entropy decoder. Sampling factors, picture size and
// jpeg_type come from the frame header, which must have been parsed before. Per-scan arrays are
// indexed by position in the scan; comp_index maps a position back to the frame's component.
constexpr int kMaxBlocksInMcu = 10;
constexpr int kNoComponent = -1;

// Expects an identifier already lowered by one, as the frame header stores them, and returns the
// component's index in frame order.
int find_component(const MJpegDecodeContext *s, int id) {
    for (int c = 0; c < s->nb_components; ++c)
        if (s->component_id[c] == id) return c;
    return kNoComponent;
}

} // namespace

int qel_jpegdec_read_sos(MJpegDecodeContext *s) {
    GetBitContext *gb = &s->gb;
    // Side of the coding unit in samples: single samples for lossless, 8x8 blocks otherwise.
    const int b = s->lossless ? 1 : 8;
    int len = int(qel_get_bits(gb, 16));
    int ns = int(qel_get_bits(gb, 8));
    s->comps_in_scan = ns;
    // The length covers itself (2), the count (1), two bytes per component and three closing
    // bytes, so three components need exactly 12.
    if (len != 2 * ns + 6) {
        QEL_ERR("decode_sos: invalid len (%d)\n", len);
        return JPEG_DEC_ERR_SOS_LENGTH;
    }
    // The scan arrays hold four components, each named once.
    if (ns == 0 || ns > 4 || ns > s->nb_components) {
        QEL_ERR("decode_sos: invalid component count (%d)\n", ns);
        // The count was stored before it was checked, so the bad value is taken back.
        s->comps_in_scan = 0;
        return JPEG_DEC_ERR_SOS_LENGTH;
    }
    int blocks = 0;
    for (int i = 0; i < ns; ++i) {
        int id = int(qel_get_bits(gb, 8)) - 1;
        int c = find_component(s, id);
        if (c == kNoComponent) {
            QEL_ERR("decode_sos: index(%d) out of components\n", s->nb_components);
            return JPEG_DEC_ERR_SOS_COMPONENT;
        }
        for (int j = 0; j < i; ++j) {
            if (s->comp_index[j] == c) {
                QEL_ERR("decode_sos: component %d named twice\n", id + 1);
                return JPEG_DEC_ERR_SOS_COMPONENT;
            }
        }
        s->comp_index[i] = c;
        s->nb_blocks[i] = s->h_count[c] * s->v_count[c];
        s->h_scount[i] = s->h_count[c];
        s->v_scount[i] = s->v_count[c];
        // For 2x2 luma and two 1x1 chroma components this adds up to 4 + 1 + 1 = 6.
        blocks += s->nb_blocks[i];
        s->dc_tbl_no[i] = int(qel_get_bits(gb, 4));
        s->ac_tbl_no[i] = int(qel_get_bits(gb, 4));
        if (s->dc_tbl_no[i] > 3 || s->ac_tbl_no[i] > 3) {
            QEL_ERR("decode_sos: ac/dc index out of range\n");
            return JPEG_DEC_ERR_SOS_TABLE;
        }
    }
    // An interleaved MCU holds at most ten blocks.
    if (ns >= 2 && blocks > kMaxBlocksInMcu) {
        QEL_ERR("decode_sos: %d blocks in one MCU\n", blocks);
        return JPEG_DEC_ERR_SOS_LENGTH;
    }
    s->Ss = int(qel_get_bits(gb, 8));
    s->Se = int(qel_get_bits(gb, 8));
    s->Ah = int(qel_get_bits(gb, 4));
    s->Al = int(qel_get_bits(gb, 4));
    // Lossless and JPEG-LS scans give these header bytes another meaning, so they are kept under
    // second names for those decoders. For them, only interleave modes 0 and 1 get past the checks
    // below.
    s->predictor = s->Ss;
    s->ilv = s->Se;
    if (s->lossless || s->ls) {
        if (s->ilv == 2) {
            QEL_ERR("Sample interleaved images,lib not support.\n");
            return JPEG_DEC_ERR_INTERLEAVE;
        }
        if (s->ilv > 2) {
            QEL_ERR("Unknown interleaved images,lib not support.\n");
            return JPEG_DEC_ERR_INTERLEAVE;
        }
    }
    s->prev_shift = s->Ah;
    s->point_transform = s->Al;
    // The starting DC prediction depends on the selected inverse transform; progressive scans
    // start from 0.
    for (int i = 0; i < ns; ++i) s->last_dc[i] = (!s->progressive_mode && s->idctflag == JPEG_IDCT_DH_DEFAULT) ? 1024 : 0;

    if (ns >= 2) {
        // With h_max 2 and 8x8 blocks an MCU is 16 pixels wide, so a width of 100 needs 7 columns,
        // the last one partly filled.
        s->mcu_width = s->h_max * b;
        s->mcu_height = s->v_max * b;
        s->mb_width = qel_ceil_div(s->width, s->mcu_width);
        s->mb_height = qel_ceil_div(s->height, s->mcu_height);
    } else if (!s->ls) {
        // In a single-component scan the MCU is one block, measured in full-picture pixels: with
        // h_max 2, a component of factor 1 covers 16 pixels and one of factor 2 covers 8.
        s->mcu_width = (s->h_max / s->h_scount[0]) * b;
        s->mcu_height = (s->v_max / s->v_scount[0]) * b;
        s->mb_width = qel_ceil_div(s->width, s->mcu_width);
        s->mb_height = qel_ceil_div(s->height, s->mcu_height);
        // Must follow the divisions above, which need the frame's real factors.
        s->nb_blocks[0] = s->h_scount[0] = s->v_scount[0] = 1;
    }
    return 0;
}

int qel_jpegdec_dec_mjpeg_decode_sos(MJpegDecodeContext *s) {
    // Lossless scans write the picture's own layout: the strides and the
    // buffers are checked for it.
    const bool own_layout_forced = s->lossless && s->out_type != OUT_TYPES;
    if (own_layout_forced) {
        s->out_type = OUT_TYPES;
        qel_jpegdec_frame_geometry(s);
    }
    int r = qel_jpegdec_caculate_stridemode(s);
    if (r < 0) {
        QEL_ERR("stridemode parameter error.\n");
        return r;
    }
    // A down_sample of 8 means full size, so the unscaled line sizes apply.
    qel_jpegdec_set_stride_yuv420(s, s->down_sample == 8 ? s->linesize : s->scaled_linesize);
    r = qel_jpegdec_check_input_memory(s);
    if (r < 0) {
        QEL_ERR("input_memory parameter error.\n");
        return r;
    }
    s->unread_marker = 0;
    r = qel_jpegdec_read_sos(s);
    if (r < 0) {
        QEL_ERR("SOS parameter invalid.\n");
        return r;
    }
    qel_jpegdec_choose_entropy(s);
    // Takes the header's own 2 * ns + 6 bytes off the reader's limit, 96 bits for three
    // components.
    if (!s->progressive_mode && !s->lossless) s->gb.size_in_bits -= 8 * (2 * s->comps_in_scan + 6);
    s->next_restart_num = 0;
    if (!s->lossless) {
        int t = s->jpeg_type;
        // jpeg_type may have changed since the frame header, because a CS=ITU601 comment lowers
        // it.
        if (t < 0 || t > QEL_TYPE_LAST || qel_type_is_packed(t)) {
            std::printf("%s,%s,%d : INVALID_CSPTYPE = %d\n", QEL_SRC_FILE, __func__, __LINE__, t);
            return JPEG_DEC_ERR_FORMAT;
        }
        return qel_jpegdec_decode_scan(s);
    }
    if (own_layout_forced)
        std::printf("lossless model not support csptype != OUT_TYPES or  down_sample != 8, now set it to default.\n");
    // Reached only with lossless set as well, since other scans have already returned.
    if (s->ls) {
        // A palette picture (its LSE segment came after the frame header).
        if (s->jpeg_type != JPEG_TYPE_GRAY && s->jpeg_type != JPEG_TYPE_LS_RGB) {
            std::printf("%s,%s,%d : INVALID_CSPTYPE = %d\n", QEL_SRC_FILE, __func__, __LINE__, s->jpeg_type);
            return JPEG_DEC_ERR_FORMAT;
        }
        return qel_jpegdec_ff_jpegls_decode_picture(s, s->predictor, s->point_transform, s->ilv);
    }
    // An arithmetic frame header earlier in the stream leaves its flag set
    // for a later lossless one: lossless arithmetic coding is refused, as
    // its own frame kind is.
    if (s->arith_code) {
        QEL_ERR("mjpeg: unsupported coding type (lossless, arithmetic)\n");
        return JPEG_DEC_ERR_FORMAT;
    }
    // The two decoders take the component count in different positions: second here, last in the
    // call below.
    if (s->rgb)
        return qel_jpegdec_lossless_decode_rgb_scan(s, s->comps_in_scan, s->predictor, s->point_transform);
    return qel_jpegdec_lossless_decode_scan(s, s->predictor, s->point_transform, s->comps_in_scan);
}
