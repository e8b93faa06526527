/* Limits the processor features of a handle for the Windows host that links
 * the core statically (the DLL exports no such call). */
#ifndef QEL_WINE_CPU_LIMIT_H
#define QEL_WINE_CPU_LIMIT_H

#include "qeljpegdec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* level "none" (scalar forms only) or "mmx"; 0 when applied, -1 for an
 * unknown level. */
int limit_cpu_features(JPEG_DEC_HANDLE h, const char *level);

#ifdef __cplusplus
}
#endif

#endif
