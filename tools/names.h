// Names for the numbers the library reports, and a tiny JSON line builder.
#ifndef QEL_TOOL_NAMES_H
#define QEL_TOOL_NAMES_H

#include <cstdint>
#include <string>

// "YUV420" for 1, "unknown" for a value the library never reports.
const char *jpeg_type_name(int32_t type);
// "baseline" for 0, "progressive" for 2, ...
const char *coding_type_name(int32_t coding);
// What a negative library status means, e.g. -1001.
const char *status_meaning(int32_t status);
// "error: -1001 (unsupported coding process or picture format)"
std::string status_text(int32_t status);

// Builds one JSON object on one line; keys are emitted in insertion order.
class JsonObject {
public:
    JsonObject &add(const char *key, long long value);
    JsonObject &add(const char *key, const std::string &value);
    JsonObject &add_raw(const char *key, const std::string &json);
    std::string str() const { return "{" + body_ + "}"; }

private:
    void key(const char *k);
    std::string body_;
};

std::string json_quote(const std::string &s);

#endif
