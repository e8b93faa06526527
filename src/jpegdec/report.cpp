// The one printing path of the library's banner messages.
#include <cstdarg>

#include "report.h"

void qel_report(qel_report_kind kind, const char *op, int line, const char *fmt, ...) {
    std::printf(kind == QEL_REPORT_ERROR ? "%s,%d: VAZUVURO JPEGDEC error ret:\n"
                                         : "%s,%d: VAZUVURO JPEGDEC warning:\n",
                op, line);
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
}
