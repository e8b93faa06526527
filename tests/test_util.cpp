#include "test_util.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace qeltest {

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string data_path(const std::string &name) { return std::string(QEL_TEST_DATA) + "/" + name; }

std::string shared_fixture(const std::string &relative) {
    std::string p = std::string(QEL_SHARED_FIXTURES) + "/" + relative;
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? p : std::string();
}

void append_segment(std::vector<uint8_t> &out, uint8_t code, const std::vector<uint8_t> &payload) {
    out.push_back(0xFF);
    out.push_back(code);
    size_t len = payload.size() + 2;
    out.push_back(uint8_t(len >> 8));
    out.push_back(uint8_t(len));
    out.insert(out.end(), payload.begin(), payload.end());
}

} // namespace qeltest
