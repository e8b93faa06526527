/* The public header compiles as C and its records keep their order; the
 * version calls answer through the plain C interface; and the shared
 * library's users see its public header's folder only. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "qeljpegdec.h"

#if defined(__has_include)
#if __has_include("jpegdec.h") || __has_include("qel_core.h") || __has_include("report.h")
#error "the library's internal headers are visible to the shared library's users"
#endif
#endif

int main(void) {
    JPEG_DEC_OUTPUT_PARAM out;
    JPEG_DEC_HANDLE h;
    JPEG_PARSER_HANDLE p;
    int bad = 0;
    memset(&out, 0, sizeof(out));
    if (offsetof(JPEG_DEC_OUTPUT_PARAM, buffersize) != 4 * sizeof(void *)) bad = 1;
    if (offsetof(JPEG_DEC_OUTPUT_PARAM, width) != 4 * sizeof(void *) + 8 * sizeof(int32_t)) bad = 1;
    if (offsetof(JPEG_DEC_OUTPUT_PARAM, down_sample) <= offsetof(JPEG_DEC_OUTPUT_PARAM, out_file)) bad = 1;
    if (sizeof(void *) == 4 && (sizeof(JPEG_DEC_OUTPUT_PARAM) != 88 || sizeof(JPEG_DEC_INPUT_PARAM) != 16 ||
                                sizeof(JPEG_DEC_INFO) != 24))
        bad = 1;
    if (JPEG_Dec_lib_getVersion() != 0x4000000u || JPEG_Dec_lib_checkVersion(0x4000000) != 0) bad = 1;
    if (strcmp(JPEG_Dec_lib_get_version(), "799200") != 0) bad = 1;
    h = JPEG_Dec_Open(NULL);
    p = JPEG_Parser_Open();
    if (!h || !p) bad = 1;
    JPEG_Dec_Close(h);
    JPEG_Parser_Close(p);
    printf(bad ? "C interface check failed\n" : "C interface check passed\n");
    return bad;
}
