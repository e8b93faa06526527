// The choice of a scan's entropy decoder, and the decoders on offer.
#include "entropy.h"
#include "huffman.h"
#include "phuff.h"
#include "report.h"

namespace {

const char kHuffStart[] = "qel_jpegdec_start_pass_huff_decoder";

const qel_entropy_decoder kHuffSequential = {
    qel_jpegdec_start_pass_huff_decoder, kHuffStart, qel_jpegdec_decode_mcus, nullptr, nullptr,
    qel_jpegdec_restart_huff, nullptr,
};

const qel_entropy_decoder kHuffLossless = {
    qel_jpegdec_start_pass_huff_decoder, kHuffStart, nullptr, qel_jpegdec_decode_mcu_lossless, nullptr,
    qel_jpegdec_restart_huff, qel_jpegdec_decode_lossless_mcus,
};

const qel_entropy_decoder kHuffProgressive = {
    qel_jpegdec_start_scan_phuff, "qel_jpegdec_start_pass_phuff_decoder", nullptr, nullptr,
    qel_jpegdec_decode_scan_phuff, nullptr, nullptr,
};

} // namespace

int qel_jpegdec_choose_entropy(MJpegDecodeContext *s, const char *op) {
    s->entropy = nullptr;
    if (s->ls) return 0;
    if (s->arith_code) {
        // Arithmetic-coded scans, sequential and progressive: their decoder
        // plugs in here.
        QEL_ERROR_AT(op, "arithmetic-coded scans are not decoded by this build.\n");
        return JPEG_DEC_ERR_UNSUPPORTED;
    }
    s->entropy = s->progressive_mode ? &kHuffProgressive : s->lossless ? &kHuffLossless : &kHuffSequential;
    return 0;
}
