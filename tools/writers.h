// Output files of the decode command, chosen by the file name's extension.
#ifndef QEL_TOOL_WRITERS_H
#define QEL_TOOL_WRITERS_H

#include <string>

#include "picture.h"

struct OutputWriter {
    const char *extension; // ".yuv"
    const char *what;      // one line for the usage text
    // false with a message in `why` when the picture cannot be written in
    // this format or the file cannot be written.
    bool (*write)(const std::string &path, const Picture &pic, std::string &why);
};

// The writer for `path`'s extension (case-insensitive), or nullptr.
const OutputWriter *find_writer(const std::string &path);
// "  .yuv  planes in component order ...\n" for every writer.
std::string writer_list();

#endif
