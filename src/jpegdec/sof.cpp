// Frame header: the frame description of the handle and the classification
// of the picture into one jpeg_type from its sampling, identifiers, colour
// hints and coding process.
#include <initializer_list>

#include "jpegdec.h"
#include "report.h"
#include "bitstream.h"
#include "sof.h"

namespace {

// Turns a frame header into picture size, per-component sampling, line sizes and a single
// jpeg_type, or an error code. The parser reads the fields in stream order, packs the sampling
// factors into a 32-bit identifier, reduces it and has it classified; the resulting verdict is
// then stored or reported in one place. JPEG-LS frames get a second verdict that replaces the
// first type. Colour hints from application and comment segments are inputs here, so they count
// only if parsed earlier.
const char kOp[] = "qel_jpegdec_dec_mjpeg_decode_sof";

// Outcome of the classification table.
struct Verdict {
    // Refuse may store a type before the message prints it, whereas AdobeYuvDeep and BadCount
    // return their error with jpeg_type untouched.
    enum Kind { Accept, Refuse, Unhandled, AdobeYuvDeep, BadCount } kind;
    int type; // type to store; -1 keeps the handle's value
};

Verdict accept(int t) { return {Verdict::Accept, t}; }
Verdict refuse(int t = -1) { return {Verdict::Refuse, t}; }

// Stored identifiers are one less than the header bytes, so 'R' (82) is held as 81; the constants
// are lowered to match.
bool ids_are_rgb(const MJpegDecodeContext *s) {
    return s->component_id[0] == 'R' - 1 && s->component_id[1] == 'G' - 1 &&
           s->component_id[2] == 'B' - 1;
}

// Reads the fourth identifier, so it is meaningful only for a four-component frame; the caller
// checks that first.
bool ids_are_cmyk(const MJpegDecodeContext *s) {
    return s->component_id[0] == 'C' - 1 && s->component_id[1] == 'M' - 1 &&
           s->component_id[2] == 'Y' - 1 && s->component_id[3] == 'K' - 1;
}

bool in(uint32_t id, std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
        if (v == id) return true;
    return false;
}

// Three components sampled alike (after reduction: all 1x1).
Verdict classify_equal_sampling(MJpegDecodeContext *s, bool eight, int range45) {
    // The rgb flag marks lossless frames with all factors 1. It is tested first, so such frames
    // become packed BGR whatever their identifiers or Adobe marker say.
    if (s->rgb) {
        if (s->bits > 9) return refuse(QEL_REFUSED_DEEP_PACKED_RGB);
        // The first pass widens linesize[0], the second scaled_linesize[0]. A 100-pixel row,
        // already rounded to 104, becomes 312 bytes for three interleaved samples.
        for (int i = 0; i < 2; ++i) {
            int32_t &l = i ? s->scaled_linesize[0] : s->linesize[0];
            l *= 3;
        }
        // A packed picture has only plane 0, so the other planes lose their strides.
        s->linesize[1] = s->linesize[2] = 0;
        s->scaled_linesize[1] = s->scaled_linesize[2] = 0;
        return accept(JPEG_TYPE_BGR24);
    }
    // Identifiers spelling R, G, B outrank the Adobe marker, which is consulted only after this.
    // With neither present, the picture is taken as YCbCr.
    if (ids_are_rgb(s)) return eight ? accept(JPEG_TYPE_RGB_PLANAR) : refuse(QEL_REFUSED_DEEP_RGB_IDS);
    if (!s->adobe_marker) return eight ? accept(range45) : refuse(QEL_REFUSED_DEEP_444);
    if (s->adobe_transform == 0) return accept(JPEG_TYPE_RGB_PLANAR);
    if (s->adobe_transform == 1) return eight ? accept(range45) : Verdict{Verdict::AdobeYuvDeep, -1};
    // Any other Adobe transform: a YCbCr layout, never the type of an earlier
    // picture.
    return eight ? accept(range45) : refuse(QEL_REFUSED_DEEP_444);
}

Verdict classify(MJpegDecodeContext *s, uint32_t id) {
    const bool eight = s->bits <= 8;
    // Picks the ITU type when an earlier comment segment set cs_itu601, the full-range one
    // otherwise.
    auto range = [s](int itu, int full) { return s->cs_itu601 ? itu : full; };
    const bool rgb_ids = ids_are_rgb(s);

    // One byte per component, horizontal factor in the high half: 0x11000000 is a single 1x1
    // component, with zeros for the absent ones. Factors of 2 do not appear because the reduction
    // has already turned them into 1.
    if (in(id, {0x11000000, 0x13000000, 0x14000000, 0x31000000, 0x33000000, 0x34000000, 0x41000000,
                0x43000000, 0x44000000}))
        return eight ? accept(JPEG_TYPE_GRAY) : refuse(QEL_REFUSED_DEEP_GRAY);
    if (in(id, {0x22111100, 0x23111100, 0x24111100}))
        return eight ? accept(range(JPEG_TYPE_YUV420_ITU, JPEG_TYPE_YUV420)) : refuse(QEL_REFUSED_DEEP_420);
    if (id == 0x42111100)
        return eight ? accept(range(JPEG_TYPE_YUV420_H4_ITU, JPEG_TYPE_YUV420_H4)) : refuse(QEL_REFUSED_DEEP_420);
    if (id == 0x21111100) {
        // R, G, B identifiers make this planar RGB although the first component is sampled twice
        // as wide as the others. The plain refusal keeps the old jpeg_type.
        if (rgb_ids) return eight ? accept(JPEG_TYPE_RGB_PLANAR) : refuse();
        return eight ? accept(range(JPEG_TYPE_YUV422_ITU, JPEG_TYPE_YUV422)) : refuse(QEL_REFUSED_DEEP_422);
    }
    if (in(id, {0x22121100, 0x22111200}))
        return eight ? accept(range(JPEG_TYPE_YUV422_ITU, JPEG_TYPE_YUV422)) : refuse(QEL_REFUSED_DEEP_422);
    if (in(id, {0x12111100, 0x22211100, 0x22112100, 0x14121200})) {
        if (rgb_ids) return eight ? accept(JPEG_TYPE_RGB_PLANAR) : refuse();
        return eight ? accept(range(JPEG_TYPE_YUV440_ITU, JPEG_TYPE_YUV440)) : refuse();
    }
    if (id == 0x14111100) return (rgb_ids && eight) ? accept(JPEG_TYPE_RGB_PLANAR) : refuse();
    if (id == 0x12111200) return eight ? accept(range(JPEG_TYPE_YUV440_CR2_ITU, JPEG_TYPE_YUV440_CR2)) : refuse();
    if (id == 0x41111100) return eight ? accept(range(JPEG_TYPE_YUV411_ITU, JPEG_TYPE_YUV411)) : refuse();
    if (in(id, {0x12121100, 0x21211100, 0x22122100, 0x22211200, 0x22221100, 0x22112200, 0x11222200,
                0x31111100}))
        return eight ? accept(range(JPEG_TYPE_YUV444_ITU, JPEG_TYPE_YUV444)) : refuse();
    if (in(id, {0x11111100, 0x22222200, 0x33333300, 0x44444400}))
        return classify_equal_sampling(s, eight, range(JPEG_TYPE_YUV444_ITU, JPEG_TYPE_YUV444));
    if (id == 0x11111111) {
        if (s->rgb) return refuse(s->bits > 9 ? QEL_REFUSED_DEEP_PACKED_FOUR : QEL_REFUSED_PACKED_FOUR);
        Verdict v;
        // Transform 2 is accepted at any depth here; deeper DCT frames are turned away later by
        // the frame parser.
        if (s->adobe_transform == 2)
            v = accept(JPEG_TYPE_YCCK);
        else if (s->adobe_transform == 0 && eight)
            v = accept(JPEG_TYPE_CMYK);
        else
            return refuse(eight ? QEL_REFUSED_FOUR : QEL_REFUSED_DEEP_FOUR);
        return s->nb_components == 4 ? v : Verdict{Verdict::BadCount, -1};
    }
    if (in(id, {0x22111111, 0x22111122})) {
        if (!eight) return refuse(QEL_REFUSED_DEEP_YUVA);
        // Unlike the all-1x1 layout, a transform other than 0 or 2 is not refused here: the fourth
        // component is then taken as alpha.
        int t = s->adobe_transform == 0 ? JPEG_TYPE_CMYK
                : s->adobe_transform == 2 ? JPEG_TYPE_YCCK
                                          : range(JPEG_TYPE_YUVA420_ITU, JPEG_TYPE_YUVA420);
        return s->nb_components == 4 ? accept(t) : Verdict{Verdict::BadCount, -1};
    }
    return {Verdict::Unhandled, -1};
}

// Prints jpeg_type as it stands, so a refusal number must be stored before the call. The line
// argument is the caller's.
int report_refusal(MJpegDecodeContext *s, int line) {
    std::printf("%s,%d : unsupport pixfmt %d\n", kOp, line, s->jpeg_type);
    return JPEG_DEC_ERR_FORMAT;
}

// JPEG-LS pictures: three components are stored packed, one without a
// palette is gray; everything else is refused.
Verdict adjust_for_jpeg_ls(MJpegDecodeContext *s) {
    const bool eight = s->bits <= 8;
    // No depth test is needed, since the frame parser has already refused JPEG-LS above 8 bits
    // with more than one component.
    if (s->nb_components == 3) return accept(JPEG_TYPE_LS_RGB);
    if (s->nb_components == 1 && !s->palette_index)
        return eight ? accept(JPEG_TYPE_GRAY) : refuse(QEL_REFUSED_DEEP_GRAY);
    if (s->nb_components == 1) return refuse(eight ? QEL_REFUSED_LS_PALETTE : QEL_REFUSED_DEEP_GRAY);
    return refuse();
}

} // namespace

// Halves a direction only if every component's factor there is 0 or 2, which is what the 0xD masks
// test; the subtraction then turns 2 into 1 and leaves 0. So 0x22222200 becomes 0x11111100, while
// 0x22111100 stays as it is because its other factors are already 1.
uint32_t qel_jpegdec_reduce_sampling_id(uint32_t id) {
    if ((id & 0xD0D0D0D0u) == 0) id -= (id >> 1) & 0x78787878u;
    if ((id & 0x0D0D0D0Du) == 0) id -= (id >> 1) & 0x07878787u;
    return id;
}

// Fields are written as they are read, so a failing header leaves the context partly updated;
// got_sof is set only after the last check.
int qel_jpegdec_dec_mjpeg_decode_sof(MJpegDecodeContext *s) {
    GetBitContext *gb = &s->gb;
    s->scan_count = 0;
    s->pegasus_rct = 0;
    s->rgb = 0;
    s->interlaced = 0;

    qel_get_bits(gb, 16); // segment length, not compared with the component count
    int bits = qel_get_bits(gb, 8);
    if (bits == 0 || bits > 16) return JPEG_DEC_ERR_PRECISION;
    // The reversible colour transform belongs to 9-bit lossless RGB only.
    s->rct = bits == 9;

    uint32_t height = qel_get_bits(gb, 16);
    uint32_t width = qel_get_bits(gb, 16);
    if (width < 1 || height < 1) {
        QEL_ERROR_AT(kOp, "picture size invalid (%ux%u)\n", width, height);
        return JPEG_DEC_ERR_SIZE;
    }
    uint32_t nf = qel_get_bits(gb, 8);
    // Two components pass this test, but the classification has no two-component identifier, so
    // such a frame ends as unhandled.
    if (nf == 0 || nf > 4) {
        QEL_ERROR_AT(kOp, "Picture components number invalid (%u)\n", nf);
        QEL_ERROR_AT(kOp, "The number of color components that are currently supported is 1,3 and 4.\n");
        return JPEG_DEC_ERR_COMPONENTS;
    }
    if (s->ls && bits > 8 && nf != 1) {
        QEL_ERROR_AT(kOp, "JPEG-LS that is not <= 8 bits/component or 16-bit gray.bits:%d.\n", bits);
        return JPEG_DEC_ERR_NO_SOF;
    }

    s->h_max = s->v_max = 1;
    s->nb_components = int32_t(nf);
    for (uint32_t i = 0; i < nf; ++i) {
        // The scan header parser lowers its identifiers by one as well, so the two can be compared
        // directly.
        s->component_id[i] = int32_t(qel_get_bits(gb, 8)) - 1;
        s->h_count[i] = qel_get_bits(gb, 4);
        s->v_count[i] = qel_get_bits(gb, 4);
        // A zero factor must not get through: the scan header divides the maximum factor by it.
        if (s->h_count[i] == 0 || s->v_count[i] == 0) {
            std::printf("%s,%d: SOF information error.\n", kOp, __LINE__);
            return JPEG_DEC_ERR_NO_SOF;
        }
        if (s->h_count[i] > s->h_max) s->h_max = s->h_count[i];
        if (s->v_count[i] > s->v_max) s->v_max = s->v_count[i];
        uint32_t tq = qel_get_bits(gb, 8);
        s->quant_index[i] = int32_t(tq);
        if (tq > 3) {
            QEL_ERROR_AT(kOp, "components index_ invalid (%u)\n", tq);
            return JPEG_DEC_ERR_QUANT_INDEX;
        }
    }
    // Identifiers C, M, Y, K override any Adobe transform; this has to happen before
    // classification, which reads the value.
    if (nf == 4 && ids_are_cmyk(s)) s->adobe_transform = 0;

    s->height = int32_t(height);
    s->width = int32_t(width);
    s->bits = bits;
    s->ls_bits = bits;
    s->linesize[3] = 0;

    // Rows hold whole MCU columns; each component's share of them follows its
    // own horizontal factor.
    const int64_t mcu_w = 8 * int64_t(s->h_max);
    // With width 100 and h_max 2 the MCU is 16 wide and the row rounds up to 112; a component with
    // factor 2 gets 112 and one with factor 1 gets 56.
    const int64_t rounded = (int64_t(width) + mcu_w - 1) / mcu_w * mcu_w;
    for (uint32_t i = 0; i < nf; ++i) {
        s->linesize[i] = int32_t(rounded * s->h_count[i] / s->h_max);
        // down_sample counts eighths: 8 keeps the line size, 4 turns 56 into 28, and fractions
        // round up.
        s->scaled_linesize[i] = int32_t((int64_t(s->down_sample) * s->linesize[i] + 7) / 8);
    }
    // Must be settled before classification, which uses it to choose the packed layout and to
    // refuse four components.
    s->rgb = (s->v_max == 1 && s->h_max == 1 && s->lossless && (nf == 3 || nf == 4)) ? 1 : 0;

    // Sampling identifier of the components present, 4 bits a factor.
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t h = i < int(nf) ? uint32_t(s->h_count[i]) : 0;
        uint32_t v = i < int(nf) ? uint32_t(s->v_count[i]) : 0;
        // Component 0 fills the top byte and each later one the byte below, so 2x2 luma with two
        // 1x1 chroma components gives 0x22111100.
        id |= ((h & 15) << (28 - 8 * i)) | ((v & 15) << (24 - 8 * i));
    }
    id = qel_jpegdec_reduce_sampling_id(id);

    Verdict v = classify(s, id);
    switch (v.kind) {
    case Verdict::Accept:
        s->jpeg_type = v.type;
        break;
    case Verdict::Refuse:
        if (v.type >= 0) s->jpeg_type = v.type;
        return report_refusal(s, __LINE__);
    case Verdict::Unhandled:
        QEL_ERROR_AT(kOp, "Unhandled pixel format 0x%x\nUnsupported colorspace type\n", id);
        return report_refusal(s, __LINE__);
    case Verdict::AdobeYuvDeep:
        std::printf("unsupport pixfmt %d\n", s->jpeg_type);
        return JPEG_DEC_ERR_FORMAT;
    case Verdict::BadCount:
        return JPEG_DEC_ERR_QUANT_INDEX;
    }

    // The transforms produce 8-bit samples only: deeper DCT frames are
    // refused whatever their layout.
    if (!s->lossless && !s->ls && bits > 8) return report_refusal(s, __LINE__);

    if (s->ls) {
        Verdict lsv = adjust_for_jpeg_ls(s);
        // Stored even on refusal, so that the message shows the refusal number.
        if (lsv.type >= 0) s->jpeg_type = lsv.type;
        if (lsv.kind != Verdict::Accept) return report_refusal(s, __LINE__);
    }

    // JPEG-LS with several components needs rgb, hence factors of 1 throughout. For other coding,
    // 4:1:1 under the ITU hint is refused.
    if ((s->ls && nf >= 2 && !s->rgb) || (!s->ls && s->jpeg_type == JPEG_TYPE_YUV411_ITU)) {
        QEL_ERROR_AT(kOp, "Unsupported coding and pixel format combination\n");
        return JPEG_DEC_ERR_FORMAT;
    }
    if (s->jpeg_type > QEL_TYPE_LAST && s->jpeg_type != QEL_TYPE_PASSES_CHECK) {
        std::printf("%s,%s,%d :s->jpeg_type = %d error\n ", QEL_SRC_FILE, kOp, __LINE__, s->jpeg_type);
        return JPEG_DEC_ERR_FORMAT;
    }
    s->got_sof = 1;
    // Rounds up to a multiple of 64: width 100 gives 128, and 128 stays 128.
    s->aligned_width = (s->width + 63) & ~63;
    return 0;
}
