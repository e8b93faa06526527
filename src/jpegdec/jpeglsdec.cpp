// JPEG-LS: preset parameters and scans.
#include "jpegdec.h"
#include "report.h"
#include "bitstream.h"
#include "jpegls.h"

int qel_jpegdec_ff_jpegls_decode_lse(MJpegDecodeContext *s) {
    GetBitContext *gb = &s->gb;
    int len = int(qel_get_bits(gb, 16));
    int id = int(qel_get_bits(gb, 8));
    switch (id) {
    case 1:
        if (len <= 12) {
            QEL_ERR("id = 1, lse len < 13: %d.\n", len);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        s->maxval = int(qel_get_bits(gb, 16));
        s->T1 = int(qel_get_bits(gb, 16));
        s->T2 = int(qel_get_bits(gb, 16));
        s->T3 = int(qel_get_bits(gb, 16));
        s->reset = int(qel_get_bits(gb, 16));
        return 0;
    case 2:
    case 3: {
        if (id == 2) s->palette_index = 0;
        qel_get_bits(gb, 8); // table id
        int wt = int(qel_get_bits(gb, 8));
        if (len <= 4) {
            QEL_ERR("id = 3, lse len < 5: %d.\n", len);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        if (wt < 1 || wt > 4) {
            QEL_ERR("wt %d.\n", wt);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        int maxtab = s->maxval ? s->maxval : 255;
        if (s->maxval && (int64_t(s->maxval) + 1) * wt + 5 > 65534) maxtab = 65530 / wt - 1;
        if (maxtab > 255) {
            QEL_ERR(">8bit palette.\n");
            return JPEG_DEC_ERR_LS_PRESET;
        }
        int avail = (len - 5) / wt + s->palette_index;
        if (avail < maxtab) maxtab = avail;
        if (maxtab < s->palette_index) {
            QEL_ERR("s->palette_index > maxtab.s->palette_index:%d,maxtab:%d.\n", s->palette_index, maxtab);
            return JPEG_DEC_ERR_LS_PRESET;
        }
        if (s->jpeg_type != JPEG_TYPE_GRAY) return 0;
        int p = s->ls_bits;
        if (p >= 1 && p <= 7 && maxtab > (1 << p) - 1) maxtab = (1 << p) - 1;
        s->jpeg_type = JPEG_TYPE_YUV411_ITU; // the palette type, refused by the frame header and the scans
        // Palette pictures are refused, so the entries are skipped rather
        // than stored into a host plane.
        for (int i = s->palette_index; i <= maxtab; ++i) qel_skip_bits(gb, 8 * wt);
        s->palette_index = maxtab + 1;
        return 0;
    }
    case 4:
        return JPEG_DEC_ERR_LS_PRESET;
    default:
        QEL_ERR("invalid id %d\n", id);
        return JPEG_DEC_ERR_LS_PRESET;
    }
}

int qel_jpegdec_ff_jpegls_decode_picture(MJpegDecodeContext *, int, int, int) {
    QEL_ERR("JPEG-LS scans are not decoded by this build.\n");
    return JPEG_DEC_ERR_UNSUPPORTED;
}
