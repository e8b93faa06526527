// The choice of a scan's entropy decoder, and the decoders on offer.
#include "entropy.h"
#include "arith.h"
#include "huffman.h"
#include "phuff.h"

namespace {

// Picks one of five constant operation tables from the ls, arith_code, progressive_mode and
// lossless flags and leaves its address in s->entropy. The tables are filled by position, so
// entries must keep the member order of qel_entropy_decoder; null marks an operation that kind of
// scan lacks.
const char kHuffStart[] = "qel_jpegdec_start_pass_huff_decoder";

const qel_entropy_decoder kHuffSequential = {
    qel_jpegdec_start_pass_huff_decoder, kHuffStart, qel_jpegdec_decode_mcus, nullptr, nullptr,
    qel_jpegdec_restart_huff, nullptr, false,
};

// Shares its start and restart steps with kHuffSequential, but yields differences instead of
// coefficient blocks.
const qel_entropy_decoder kHuffLossless = {
    qel_jpegdec_start_pass_huff_decoder, kHuffStart, nullptr, qel_jpegdec_decode_mcu_lossless, nullptr,
    qel_jpegdec_restart_huff, qel_jpegdec_decode_lossless_mcus, false,
};

const qel_entropy_decoder kHuffProgressive = {
    qel_jpegdec_start_scan_phuff, "qel_jpegdec_start_pass_phuff_decoder", nullptr, nullptr,
    qel_jpegdec_decode_scan_phuff, nullptr, nullptr, false,
};

// The one table whose last entry is true, so data ending within the first MCU row or column is an
// error here.
const qel_entropy_decoder kArithSequential = {
    qel_jpegdec_start_scan_arith, "qel_jpegdec_start_pass_arith_decoder", qel_jpegdec_arith_decode_mcus, nullptr,
    nullptr, qel_jpegdec_restart_arith, nullptr, true,
};

const qel_entropy_decoder kArithProgressive = {
    qel_jpegdec_start_scan_arith_progressive, "qel_jpegdec_start_pass_phuff_decoder_arith", nullptr, nullptr,
    qel_jpegdec_decode_scan_arith_progressive, nullptr, nullptr, false,
};

} // namespace

void qel_jpegdec_choose_entropy(MJpegDecodeContext *s) {
    // Tested first, so a JPEG-LS scan gets null whatever the other flags hold.
    if (s->ls)
        s->entropy = nullptr;
    else if (s->arith_code)
        s->entropy = s->progressive_mode ? &kArithProgressive : &kArithSequential;
    else
        s->entropy = s->progressive_mode ? &kHuffProgressive : s->lossless ? &kHuffLossless : &kHuffSequential;
}
