// Output formats of the decode command, chosen by --format or by the file
// name's extension.
#ifndef QEL_TOOL_WRITERS_H
#define QEL_TOOL_WRITERS_H

#include <cstdio>
#include <string>

#include "picture.h"

struct OutputWriter {
    const char *name;   // "yuv", also the extension
    const char *what;   // one line for the usage text
    bool to_stdout;     // may go to standard output (the decoded samples, not a preview)
    // Checks that the picture can be written in this format (false with a
    // message in `why`), without writing anything.
    bool (*accepts)(const Picture &pic, std::string &why);
    // Writes the picture; false when libpng fails. Write errors of the
    // stream itself are left for its owner to find with ferror.
    bool (*write)(FILE *f, const Picture &pic);
};

// The writer for `path`'s extension (case-insensitive), or nullptr.
const OutputWriter *find_writer(const std::string &path);
// The writer called `name` ("yuv", "y4m", "pgm", "png"), or nullptr.
const OutputWriter *find_writer_by_name(const std::string &name);
// "  yuv  planes in component order ...\n" for every writer.
std::string writer_list();
// "yuv, y4m or pgm": the formats that may go to standard output.
std::string stdout_format_names();

#endif
