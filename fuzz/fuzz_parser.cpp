// Fuzz target of the stand-alone parser: any input ends with one of its
// statuses, reads nothing outside the stream, and where both the parser and
// the information call of a fresh handle accept a stream they report the
// same picture, where both walk the stream alike (walks_alike). The walks
// also differ by design in the classification of pictures with an Adobe
// segment or four components (the parser knows no Adobe transform), so the
// type is compared only for the others.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"

using namespace qelfuzz;

namespace {

// An APP14 marker anywhere in the stream.
bool has_app14(const uint8_t *p, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == 0xFF && p[i + 1] == 0xEE) return true;
    return false;
}

// The walks agree only on streams that both read alike up to the frame
// header: the parser starts at the first FF D8, the information call at the
// first FF D8 FF, and the parser reads into segments that the information
// call passes by their length (DAC, LSE, scans, unknown markers). True when
// the first FF D8 is followed by FF and the segments before the first frame
// header are all application segments, comments and DQT, DHT and DRI
// segments lying within the stream.
bool walks_alike(const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] == 0xD8)) ++i;
    i += 2;
    while (i + 3 < n) {
        if (p[i] != 0xFF) return false;
        const uint8_t code = p[i + 1];
        const bool frame = code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC3 || code == 0xC9 ||
                           code == 0xCA || code == 0xF7;
        if (frame) return true;
        const bool alike = (code >= 0xE0 && code <= 0xEF) || code == 0xFE || code == 0xDB || code == 0xC4 ||
                           code == 0xDD;
        if (!alike) return false;
        i += 2 + (size_t(p[i + 2]) << 8 | p[i + 3]);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    GuardedStream stream(data, size);

    JPEG_PARSER_HANDLE parser = JPEG_Parser_Open();
    if (!parser) fail("parser open");
    JPEG_PARSER_INPUT pin{stream.data(), stream.size()};
    JPEG_PARSER_INFO p{};
    const int32_t pr = JPEG_Parser_Start(parser, &pin, &p);
    if (pr != 0 && pr != -1 && pr != -100 && pr != -101) fail("parser status outside its set");
    JPEG_PARSER_INFO again{};
    if (JPEG_Parser_Start(parser, &pin, &again) != pr) fail("a second parser call disagrees");
    JPEG_Parser_Close(parser);
    if (pr == 0 && std::memcmp(&p, &again, sizeof p) != 0) fail("a second parser call reports otherwise");

    JPEG_DEC_HANDLE h = JPEG_Dec_Open(nullptr);
    if (!h) fail("open");
    PictureFacts f{};
    const int32_t ir = read_facts(h, stream.data(), stream.size(), &f);
    JPEG_Dec_Close(h);
    if (pr != 0 || ir != 0 || !walks_alike(data, size)) return 0;

    if (p.width != f.width || p.height != f.height) fail("parser and information call disagree on the size");
    if (p.coding_type != f.coding_type) fail("parser and information call disagree on the coding type");
    if (p.bits != f.bits) fail("parser and information call disagree on the precision");
    if (f.nb < 4 && !has_app14(data, size) && p.jpeg_type != f.jpeg_type)
        fail("parser and information call disagree on the picture type");
    return 0;
}
