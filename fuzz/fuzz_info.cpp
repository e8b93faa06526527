// Fuzz target of the information call: any input ends with a status, reads
// nothing outside the stream, writes nothing outside the Exif buffer, and a
// second call on the same handle reports exactly what the first did.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"

using namespace qelfuzz;

namespace {

// Holds the Exif length by value, because both calls share one buffer descriptor and the second
// overwrites it.
struct InfoResult {
    int32_t status;
    JPEG_DEC_INFO info;
    uint32_t exif_len;
};

InfoResult run_info(JPEG_DEC_HANDLE h, GuardedStream &stream, JPEG_EXIF_REQ *req, JPEG_EXIF_BUF *buf) {
    InfoResult r{};
    JPEG_DEC_INPUT_PARAM in{stream.data(), stream.size(), OUT_TYPES, 0};
    r.info.pExifReq = req;
    // Resetting to this marker before each call shows whether the call wrote a length; otherwise
    // the second call could pass by leaving the first one's value in place.
    if (buf) buf->nExifLen = 0xFFFFFFFFu;
    r.status = JPEG_Dec_Get_Info(h, &in, &r.info);
    r.exif_len = buf ? buf->nExifLen : 0;
    return r;
}

// After a failure only the status and Exif length must match; the picture fields count only when
// both calls returned 0.
bool same(const InfoResult &a, const InfoResult &b) {
    if (a.status != b.status || a.exif_len != b.exif_len) return false;
    if (a.status != 0) return true;
    return a.info.width == b.info.width && a.info.height == b.info.height && a.info.jpeg_type == b.info.jpeg_type &&
           a.info.coding_type == b.info.coding_type && a.info.bits == b.info.bits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    OptionReader opt(data, size);
    const bool with_exif = opt.below(2) == 0;
    // Adding a remainder to four times a byte also reaches sizes that are not multiples of four:
    // 10 and 3 give 43.
    const size_t exif_size = size_t(opt.byte()) * 4 + opt.below(4);
    GuardedStream stream(opt.data(), opt.size());

    JPEG_DEC_HANDLE h = JPEG_Dec_Open(nullptr);
    if (!h) fail("open");
    // A requested size of zero still gets a one-byte block, while the descriptor below states the
    // true size of 0.
    GuardedBlock exif_mem(exif_size ? exif_size : 1);
    JPEG_EXIF_BUF buf{exif_mem.data(), int32_t(exif_size), 0};
    JPEG_EXIF_REQ req{1, &buf};
    JPEG_EXIF_REQ *rp = with_exif ? &req : nullptr;
    JPEG_EXIF_BUF *bp = with_exif ? &buf : nullptr;

    const InfoResult first = run_info(h, stream, rp, bp);
    if (first.status > 0) fail("information call returned a positive status");
    // The marker means no length was written, so it is exempt from the bound.
    if (with_exif && first.exif_len != 0xFFFFFFFFu && first.exif_len > exif_size) fail("Exif length beyond the buffer");
    const InfoResult again = run_info(h, stream, rp, bp);
    if (!same(first, again)) fail("a second information call on the same handle disagrees");
    // Checked after both calls, so a stray write by either one is caught.
    if (!exif_mem.intact()) fail("write in front of the Exif buffer");
    JPEG_Dec_Close(h);
    return 0;
}
