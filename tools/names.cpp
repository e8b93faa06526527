/*
 * Turns the decoder's numeric codes into text and assembles one-line JSON objects. The lookup
 * functions are plain switches with a fallback string, so a code without a case still yields
 * printable text, and status_text() wraps one of them into a full error message. JsonObject
 * gathers its members in body_: each add call writes the key through key(), then the value, and
 * str() puts the braces around the result.
 */
#include "names.h"

#include <cstdio>

#include "qeljpegdec.h"

// The result is a string literal, here and in the two lookups below, so it stays valid for the
// whole run and must not be freed.
const char *jpeg_type_name(int32_t type)
{
    switch (type) {
    case JPEG_TYPE_YUV420_ITU: return "YUV420_ITU";
    case JPEG_TYPE_YUV420: return "YUV420";
    case JPEG_TYPE_YUV422_ITU: return "YUV422_ITU";
    case JPEG_TYPE_YUV422: return "YUV422";
    case JPEG_TYPE_YUV444_ITU: return "YUV444_ITU";
    case JPEG_TYPE_YUV444: return "YUV444";
    case JPEG_TYPE_GRAY: return "GRAY";
    case JPEG_TYPE_YUV440_ITU: return "YUV440_ITU";
    case JPEG_TYPE_YUV440: return "YUV440";
    case JPEG_TYPE_CMYK: return "CMYK";
    case JPEG_TYPE_YCCK: return "YCCK";
    case JPEG_TYPE_BGR24: return "BGR24";
    case JPEG_TYPE_LS_RGB: return "LS_RGB";
    case JPEG_TYPE_RGB_PLANAR: return "RGB_PLANAR";
    case JPEG_TYPE_YUV411_ITU: return "YUV411_ITU";
    case JPEG_TYPE_YUV411: return "YUV411";
    case JPEG_TYPE_YUV420_H4_ITU: return "YUV420_H4_ITU";
    case JPEG_TYPE_YUV420_H4: return "YUV420_H4";
    case JPEG_TYPE_YUV440_CR2_ITU: return "YUV440_CR2_ITU";
    case JPEG_TYPE_YUV440_CR2: return "YUV440_CR2";
    case JPEG_TYPE_YUVA420_ITU: return "YUVA420_ITU";
    case JPEG_TYPE_YUVA420: return "YUVA420";
    default: return "unknown";
    }
}

// The codes up to 10 equal the low four bits of the JPEG frame marker: 0xC2 is 2, progressive, and
// 0xC9 is 9, arithmetic. JPEG-LS has 16, outside that range.
const char *coding_type_name(int32_t coding)
{
    switch (coding) {
    case 0: return "baseline";
    case 1: return "extended";
    case 2: return "progressive";
    case 3: return "lossless";
    case 9: return "arithmetic";
    case 10: return "arithmetic progressive";
    case 16: return "JPEG-LS";
    default: return "unknown";
    }
}

const char *status_meaning(int32_t status)
{
    switch (status) {
    case JPEG_DEC_ERR_GENERIC: return "JPG marker in the stream, or the parser failed";
    case JPEG_DEC_ERR_MEMORY: return "no handle, no output, buffers too small or out of memory";
    case JPEG_DEC_ERR_NO_DATA: return "no stream data, no SOI or no frame header";
    case JPEG_DEC_ERR_NO_MARKER: return "no marker where one was expected";
    case JPEG_DEC_ERR_DQT_INDEX: return "quantization table number out of range";
    case JPEG_DEC_ERR_DQT: return "bad quantization table precision, or no quantization table";
    case JPEG_DEC_ERR_NO_SOF: return "no usable frame header";
    case JPEG_DEC_ERR_PRECISION: return "unsupported sample precision";
    case JPEG_DEC_ERR_SIZE: return "picture width or height is 0";
    case JPEG_DEC_ERR_COMPONENTS: return "unsupported number of components";
    case JPEG_DEC_ERR_QUANT_INDEX: return "bad quantization table selector or component count";
    case JPEG_DEC_ERR_INTERLEAVE: return "unsupported interleave mode";
    case JPEG_DEC_ERR_DHT: return "malformed Huffman table";
    case JPEG_DEC_ERR_NO_TABLE: return "Huffman or arithmetic table missing";
    case JPEG_DEC_ERR_NO_SOS: return "frame header without a scan";
    case JPEG_DEC_ERR_SOS_LENGTH: return "bad scan header length, or arithmetic data ended early";
    case JPEG_DEC_ERR_SOS_TABLE: return "scan table number out of range";
    case JPEG_DEC_ERR_SOS_COMPONENT: return "scan component not in the frame";
    case JPEG_DEC_ERR_MCU: return "entropy-coded data could not be decoded";
    case JPEG_DEC_ERR_ARITH_TABLE: return "arithmetic table number out of range";
    case JPEG_DEC_ERR_VERSION: return "library version mismatch";
    case JPEG_DEC_ERR_PACKED_BUFFER: return "output buffer too small for a packed picture";
    case JPEG_DEC_ERR_LOSSLESS: return "inconsistent lossless scan parameters";
    case JPEG_DEC_ERR_LS_PARAM: return "bad JPEG-LS parameters";
    case JPEG_DEC_ERR_LS_PRESET: return "bad JPEG-LS preset parameters";
    case JPEG_DEC_ERR_UNSUPPORTED: return "unsupported scale or parameter combination";
    case JPEG_DEC_ERR_FORMAT: return "unsupported coding process or picture format";
    default: return "unknown status";
    }
}

// Keeps the number beside its meaning, so a status that status_meaning() does not know can still
// be identified from the message.
std::string status_text(int32_t status)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(status));
    return std::string("error: ") + buf + " (" + status_meaning(status) + ")";
}

// Escapes the quote, the backslash and control characters, and returns the text with its
// surrounding quotes. Bytes of 0x80 and above pass unchanged, so the result is valid UTF-8 only if
// the input was.
std::string json_quote(const std::string &s)
{
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the test for control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void JsonObject::key(const char *k)
{
    // An empty body_ marks the first member, which gets no comma. Keys are not compared, so adding
    // one twice emits it twice.
    if (!body_.empty())
        body_ += ", ";
    body_ += json_quote(k);
    body_ += ": ";
}

// Returns the object so that calls can be chained: add("w", 3).add("t", "x") leaves "w": 3, "t":
// "x" in body_.
JsonObject &JsonObject::add(const char *k, long long value)
{
    key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::add(const char *k, const std::string &value)
{
    key(k);
    body_ += json_quote(value);
    return *this;
}

// json goes in unquoted and unchecked, so it must already be a complete JSON value, such as the
// str() of another JsonObject.
JsonObject &JsonObject::add_raw(const char *k, const std::string &json)
{
    key(k);
    body_ += json;
    return *this;
}
