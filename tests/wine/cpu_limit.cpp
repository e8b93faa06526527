/*
 * Turns a level name into a processor feature mask and sets it on the handle; an unknown name
 * changes nothing.
 */
#include "cpu_limit.h"

#include <cstring>

#include "idct/idct.h"
#include "qel_core.h"

int limit_cpu_features(JPEG_DEC_HANDLE h, const char *level) {
    uint32_t allowed;
    if (std::strcmp(level, "none") == 0)
        allowed = 0;
    else if (std::strcmp(level, "mmx") == 0)
        allowed = CPU_MMX;
    else
        return -1;
    qel_jpegdec_set_cpu_mask(h, allowed);
    return 0;
}
