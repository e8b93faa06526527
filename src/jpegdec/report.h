// Messages of the library: every report goes to standard output in one call,
// normally as a banner naming the operation and source line followed by the
// message itself.
#ifndef QEL_REPORT_H
#define QEL_REPORT_H

#include <cstdio>

enum qel_report_kind { QEL_REPORT_ERROR, QEL_REPORT_WARNING };

// Prints the banner of `kind` for operation `op` at source line `line`, then
// the message formatted from `fmt`.
void qel_report(qel_report_kind kind, const char *op, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Error or warning of the operation named `op`.
#define QEL_ERROR_AT(op, ...) qel_report(QEL_REPORT_ERROR, op, __LINE__, __VA_ARGS__)
#define QEL_WARNING_AT(op, ...) qel_report(QEL_REPORT_WARNING, op, __LINE__, __VA_ARGS__)

// Error or warning of the current function.
#define QEL_ERR(...) QEL_ERROR_AT(__func__, __VA_ARGS__)
#define QEL_WARN(...) QEL_WARNING_AT(__func__, __VA_ARGS__)

// File name of the reporting source, without its directories.
#define QEL_SRC_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)

#endif
