// Messages of the library: every report goes to standard output, normally as
// a banner naming the operation and source line, then the message itself.
#ifndef QEL_REPORT_H
#define QEL_REPORT_H

#include <cstdio>

#define QEL_ERROR_BANNER(op) std::printf("%s,%d: VAZUVURO JPEGDEC error ret:\n", op, __LINE__)
#define QEL_WARNING_BANNER(op) std::printf("%s,%d: VAZUVURO JPEGDEC warning:\n", op, __LINE__)

// Error banner of the current function followed by a message.
#define QEL_ERR(...)                   \
    do {                               \
        QEL_ERROR_BANNER(__func__);    \
        std::printf(__VA_ARGS__);      \
    } while (0)

// Warning banner of the current function followed by a message.
#define QEL_WARN(...)                  \
    do {                               \
        QEL_WARNING_BANNER(__func__);  \
        std::printf(__VA_ARGS__);      \
    } while (0)

#endif

// File name of the reporting source, without its directories.
#define QEL_SRC_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
