// Quantization, Huffman and arithmetic-conditioning tables, and the storage
// orders of the coefficient blocks.
#include <cmath>
#include <cstring>

#include "jpegdec.h"
#include "report.h"
#include "alloc.h"
#include "bitstream.h"
#include "tables.h"

// Zigzag index -> natural position, with guard entries for runs past 63.
const uint8_t natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// round(16384 * s(r) * s(c)), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16).
const int32_t aan_scales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

// One factor per row or column; the product of two is the unrounded form of an aan_scales entry
// without its 14 fraction bits: 1.387039845 * 16384 rounds to 22725.
const double aan_factors[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                               1.0,         0.785694958, 0.541196100, 0.275899379};

// Coefficient layout of the vector forms of the 14-bit transform.
static const uint8_t fix14_vector_layout[64] = {
    0,  8,  4,  9,  1,  12, 5,  13, 16, 24, 20, 25, 17, 28, 21, 29, 32, 40, 36, 41, 33, 44,
    37, 45, 18, 26, 22, 27, 19, 30, 23, 31, 2,  10, 6,  11, 3,  14, 7,  15, 48, 56, 52, 57,
    49, 60, 53, 61, 34, 42, 38, 43, 35, 46, 39, 47, 50, 58, 54, 59, 51, 62, 55, 63};


// The element type stored in the dct_table bytes follows idctflag, so a table is valid only for
// the mode it was built under. The other modes leave the area untouched.
void qel_jpegdec_build_dct_table(MJpegDecodeContext *s, int tq) {
    uint8_t *area = s->dct_table[tq];
    if (!area) return;
    const uint16_t *q = s->quant_matrixes[tq];
    switch (s->idctflag) {
    case JPEG_IDCT_IFAST: {
        int16_t *t = reinterpret_cast<int16_t *>(area);
        // The shift by 12 keeps two of the 14 fraction bits, and 2048 rounds. A quantizer of 16 at
        // i = 1 gives (363600 + 2048) >> 12 = 89, which is 22.19 * 4 rounded.
        for (int i = 0; i < 64; ++i) t[i] = int16_t((int32_t(q[i]) * aan_scales[i] + 2048) >> 12);
        break;
    }
    case JPEG_IDCT_IFAST_WIDE: {
        int32_t *t = reinterpret_cast<int32_t *>(area);
        // The 32-bit entry holds the product of a full 16-bit quantizer: 65535 with scale 31521
        // becomes 504328.
        for (int i = 0; i < 64; ++i) t[i] = int32_t((int64_t(q[i]) * aan_scales[i] + 2048) >> 12);
        break;
    }
    case JPEG_IDCT_FLOAT:
    case JPEG_IDCT_FLOAT_DESCALE:
    case JPEG_IDCT_FLOAT_PRESCALED:
    case JPEG_IDCT_FLOAT_PRESCALED_CENTER: {
        float *t = reinterpret_cast<float *>(area);
        // This relies on the enum order: of the modes in this case, those from
        // JPEG_IDCT_FLOAT_PRESCALED upward get a division by 8 folded into the table.
        double scale = (s->idctflag >= JPEG_IDCT_FLOAT_PRESCALED) ? 0.125 : 1.0;
        for (int i = 0; i < 64; ++i)
            t[i] = float(double(q[i]) * aan_factors[i >> 3] * aan_factors[i & 7] * scale);
        break;
    }
    default:
        break;
    }
}

// Starts at the length field, which counts its own two bytes. 65 bytes is the smallest table, so a
// shorter tail stays unread and the result is still 0. Tables stored before an error remain in
// place.
int qel_jpegdec_dec_mjpeg_decode_dqt(MJpegDecodeContext *s) {
    int32_t remaining = int32_t(qel_get_bits(&s->gb, 16)) - 2;
    while (remaining >= 65) {
        int pq = qel_get_bits(&s->gb, 4);
        int tq = qel_get_bits(&s->gb, 4);
        if (tq >= 4) {
            QEL_ERR("dqt: unsupported the number of dqt more than 4\n");
            return JPEG_DEC_ERR_DQT_INDEX;
        }
        if (pq > 1) {
            QEL_ERR("dqt: unsupported dqt precision,only support 0 or 1.\n");
            return JPEG_DEC_ERR_DQT;
        }
        // The matrix must use the same positions as the coefficients it multiplies, so
        // init_scan_order has to run for the current mode first. For the IFAST and float modes
        // both orders agree, which is why the table builder can pair q[i] with natural-order
        // scales.
        const uint8_t *order = qel_mode_holds_dequantized(s->idctflag) ? s->scan_order : natural_order;
        for (int k = 0; k < 64; ++k)
            s->quant_matrixes[tq][order[k]] = uint16_t(qel_get_bits(&s->gb, pq ? 16 : 8));
        qel_jpegdec_build_dct_table(s, tq);
        remaining -= pq ? 129 : 65;
    }
    return 0;
}

// Each table is read completely and checked before it is stored, so a bad one never overwrites its
// slot, while earlier tables of the same segment stay loaded.
int qel_jpegdec_dec_mjpeg_decode_dht(MJpegDecodeContext *s) {
    int32_t remaining = int32_t(qel_get_bits(&s->gb, 16)) - 2;
    if (remaining <= 0) return 0;
    while (remaining > 0) {
        if (remaining < 17) {
            QEL_ERR("huffman table error: curr data len is %d,need at least 17 byte.\n", remaining);
            return JPEG_DEC_ERR_DHT;
        }
        int tc = qel_get_bits(&s->gb, 4);
        if (tc >= 2) {
            QEL_ERR("huffman table error:curr class_id num is %d,only support two classes,ac or dc!\n", tc);
            return JPEG_DEC_ERR_DHT;
        }
        int th = qel_get_bits(&s->gb, 4);
        if (th >= 4) {
            QEL_ERR("huffman table information error\n");
            return JPEG_DEC_ERR_DHT;
        }
        uint8_t counts[17] = {0};
        int n = 0;
        for (int l = 1; l <= 16; ++l) {
            counts[l] = uint8_t(qel_get_bits(&s->gb, 8));
            n += counts[l];
        }
        remaining -= 17;
        // Sixteen counts can add up to 4080, so this bound keeps the symbols within their 256
        // bytes and the reads within the segment.
        if (remaining < n || n > 256) {
            QEL_ERR("huffman table information error\n");
            return JPEG_DEC_ERR_DHT;
        }
        uint8_t symbols[256] = {0};
        for (int i = 0; i < n; ++i) symbols[i] = uint8_t(qel_get_bits(&s->gb, 8));
        remaining -= n;
        // The bytes are already consumed here, so an empty slot merely drops the table and the
        // next one is still read from the right place.
        HuffTable *t = tc ? s->ac_huff_tbl_ptrs[th] : s->dc_huff_tbl_ptrs[th];
        if (t) {
            std::memcpy(t->code_counts, counts, sizeof(counts));
            std::memcpy(t->symbols, symbols, sizeof(symbols));
        }
    }
    return 0;
}

// Entries are pairs of bytes: index 0 to 15 selects a DC table, 16 to 31 an AC table. A DC value
// of 0x52 gives L = 2 and U = 5, and L above U is refused.
int qel_jpegdec_dec_mjpeg_decode_dac(MJpegDecodeContext *s) {
    int32_t remaining = int32_t(qel_jpegdec_get_bits_padded(&s->gb, 16)) - 2;
    while (remaining > 0) {
        int index = qel_jpegdec_get_bits_padded(&s->gb, 8);
        int value = qel_jpegdec_get_bits_padded(&s->gb, 8);
        remaining -= 2;
        if (index >= 32) return JPEG_DEC_ERR_GENERIC;
        if (index >= 16) {
            s->arith_ac_K[index - 16] = uint8_t(value);
        } else {
            s->arith_dc_L[index] = uint8_t(value & 15);
            s->arith_dc_U[index] = uint8_t(value >> 4);
            if (s->arith_dc_L[index] > s->arith_dc_U[index]) return JPEG_DEC_ERR_GENERIC;
        }
    }
    return 0;
}

// These are the T.81 defaults for tables that no DAC segment sets, the same as a DC value of 0x10
// and an AC value of 5.
void qel_jpegdec_reset_arith_conditioning(MJpegDecodeContext *s) {
    for (int i = 0; i < 16; ++i) {
        s->arith_dc_L[i] = 0;
        s->arith_dc_U[i] = 1;
        s->arith_ac_K[i] = 5;
    }
}

// Combines the zigzag order with the coefficient layout of the chosen transform. It reads
// idctflag, idct_variant and cpu_flags, so it has to run again when one of them changes.
void qel_jpegdec_init_scan_order(MJpegDecodeContext *s) {
    uint8_t perm[64];
    bool vector_layout = s->idctflag == JPEG_IDCT_FIX14 && s->idct_variant != QEL_FIX14_FORCE_C &&
                         (s->cpu_flags & (CPU_MMX | CPU_SSE2));
    // QEL_FIX14_FORCE_C is tested first and wins over any layout. The sparse layout keeps the row
    // and moves even columns 0, 2, 4, 6 to 0..3 and odd ones to 4..7; column 3 becomes 5.
    for (int i = 0; i < 64; ++i) {
        if (s->idct_variant == QEL_FIX14_FORCE_C)
            perm[i] = uint8_t(i);
        else if (s->idctflag == JPEG_IDCT_ISLOW_SPARSE)
            perm[i] = uint8_t((i & 0x38) | ((i & 1) << 2) | ((i >> 1) & 3));
        else if (vector_layout)
            perm[i] = fix14_vector_layout[i];
        else
            perm[i] = uint8_t(i);
    }
    for (int k = 0; k < 64; ++k) s->scan_order[k] = perm[natural_order[k]];
    // A run that overshoots the block lands on its last position instead of beyond it.
    for (int k = 64; k < 80; ++k) s->scan_order[k] = 63;
}

// Frees the lookup table only; the qel_vlc record itself stays with its owner.
void qel_jpegdec_DH_free_vlc(qel_vlc *vlc) {
    if (!vlc) {
        QEL_ERR("HUFFMAN TABLE FREE FAIL.\n");
        return;
    }
    qel_freep(&vlc->table);
}

int qel_jpegdec_arith_tbl_free(MJpegDecodeContext *s) {
    if (!s) {
        QEL_ERR("MJpegDecodeContext ptr equal NULL.\n");
        return JPEG_DEC_ERR_GENERIC;
    }
    for (int i = 0; i < 16; ++i) {
        qel_freep(&s->dc_stats[i]);
        qel_freep(&s->ac_stats[i]);
    }
    return 0;
}
