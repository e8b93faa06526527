/* Windows host of the decoder, run under Wine: decodes every stream of a
 * reference list in the accurate integer mode to the picture's own layout
 * and compares the md5 of each plane with its reference.
 *
 *   wine_host [--cpu none|mmx] NAME=LIST [[--cpu LEVEL] NAME=LIST ...]
 *
 * A LIST has one reference per line:
 *   PATH SCALE PLANES WIDTH HEIGHT MD5 [WIDTH HEIGHT MD5 ...]
 * (WIDTH in bytes, so a packed plane is its pixels times bytes per pixel).
 * Prints "NAME: N passed, M failed" per list; the exit status is 1 when
 * anything failed. --cpu (only in the build that links the core
 * statically) limits the processor features of the lists after it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "md5.h"
#include "qeljpegdec.h"
#ifdef QEL_WINE_CPU_LIMIT
#include "cpu_limit.h"
#endif

#define MAX_PATH_CHARS 1024

typedef struct PlaneRef {
    int width, height;
    char md5[33];
} PlaneRef;

typedef struct Reference {
    char path[MAX_PATH_CHARS];
    int scale, planes;
    PlaneRef plane[4];
} Reference;

typedef struct Run {
    const char *cpu; /* NULL: every feature the processor has */
    int passed, failed;
} Run;

static unsigned char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (unsigned char *)malloc((size_t)*size);
        if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

/* One line of a list; 0 at its end, -1 on a malformed line. */
static int read_reference(FILE *list, Reference *r) {
    int i;
    if (fscanf(list, "%1023s %d %d", r->path, &r->scale, &r->planes) != 3) return feof(list) ? 0 : -1;
    if (r->planes < 1 || r->planes > 4) return -1;
    for (i = 0; i < r->planes; ++i)
        if (fscanf(list, "%d %d %32s", &r->plane[i].width, &r->plane[i].height, r->plane[i].md5) != 3) return -1;
    return 1;
}

static void plane_md5(const unsigned char *plane, int stride, int width, int height, char hex[33]) {
    Md5 m;
    unsigned char digest[16];
    int y;
    md5_init(&m);
    for (y = 0; y < height; ++y) md5_update(&m, plane + (size_t)y * (size_t)stride, (size_t)width);
    md5_final(&m, digest);
    md5_hex(digest, hex);
}

static JPEG_DEC_HANDLE open_handle(const Run *run) {
    JPEG_DEC_OPEN_PARAM param = {1920, 1080};
    JPEG_DEC_HANDLE h = JPEG_Dec_Open(&param);
#ifdef QEL_WINE_CPU_LIMIT
    if (h && run->cpu && limit_cpu_features(h, run->cpu) != 0) {
        JPEG_Dec_Close(h);
        return NULL;
    }
#else
    (void)run;
#endif
    return h;
}

/* Decodes one reference on a fresh handle; 1 when every plane matches.
 * Failures are printed. */
static int check_reference(const Run *run, const Reference *r) {
    JPEG_DEC_INPUT_PARAM in;
    JPEG_DEC_OUTPUT_PARAM out;
    JPEG_DEC_HANDLE h = NULL;
    unsigned char *stream, *planes[4] = {NULL, NULL, NULL, NULL};
    long size = 0;
    int32_t status;
    int ok = 0, i;
    size_t row_bytes, rows;

    if (!(stream = read_file(r->path, &size))) {
        printf("FAIL %s: cannot read it\n", r->path);
        return 0;
    }
    if (!(h = open_handle(run))) {
        printf("FAIL %s: cannot open a handle\n", r->path);
        goto done;
    }
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.pStream = stream;
    in.nStreamLen = (int32_t)size;
    in.nColorspace = OUT_TYPES;
    in.nIdctMode = JPEG_IDCT_ISLOW;
    /* Generous planes, sized from the largest reference plane (widths in
     * bytes): room for the library's whole MCUs past the right and bottom
     * edges at any scale. */
    row_bytes = 0;
    rows = 0;
    for (i = 0; i < r->planes; ++i) {
        if ((size_t)r->plane[i].width > row_bytes) row_bytes = (size_t)r->plane[i].width;
        if ((size_t)r->plane[i].height > rows) rows = (size_t)r->plane[i].height;
    }
    row_bytes = 2 * row_bytes + 256;
    rows = 2 * rows + 64;
    for (i = 0; i < 4; ++i) {
        if (!(planes[i] = (unsigned char *)calloc(rows, row_bytes))) {
            printf("FAIL %s: out of memory\n", r->path);
            goto done;
        }
        out.out_buf[i] = planes[i];
        out.buffersize[i] = (int32_t)(rows * row_bytes);
    }
    out.down_sample = r->scale;
    status = JPEG_Dec_Decode(h, &in, &out);
    if (status < 0) {
        printf("FAIL %s s%d: decode status %d\n", r->path, r->scale, (int)status);
        goto done;
    }
    ok = 1;
    for (i = 0; i < r->planes; ++i) {
        const PlaneRef *p = &r->plane[i];
        char hex[33];
        if (out.out_stride[i] < p->width ||
            (size_t)out.out_stride[i] * (size_t)p->height > (size_t)out.buffersize[i]) {
            printf("FAIL %s s%d plane %d: stride %d for %dx%d\n", r->path, r->scale, i, (int)out.out_stride[i],
                   p->width, p->height);
            ok = 0;
            continue;
        }
        plane_md5(planes[i], out.out_stride[i], p->width, p->height, hex);
        if (strcmp(hex, p->md5) != 0) {
            printf("FAIL %s s%d plane %d: md5 %s, reference %s\n", r->path, r->scale, i, hex, p->md5);
            ok = 0;
        }
    }
done:
    for (i = 0; i < 4; ++i) free(planes[i]);
    JPEG_Dec_Close(h);
    free(stream);
    return ok;
}

/* Runs every reference of one list; -1 when the list cannot be read. */
static int run_list(Run *run, const char *path) {
    Reference r;
    int got;
    FILE *list = fopen(path, "r");
    if (!list) {
        printf("cannot open %s\n", path);
        return -1;
    }
    while ((got = read_reference(list, &r)) > 0) {
        if (check_reference(run, &r))
            ++run->passed;
        else
            ++run->failed;
    }
    fclose(list);
    if (got < 0) {
        printf("%s: malformed line after %d references\n", path, run->passed + run->failed);
        return -1;
    }
    return 0;
}

/* The digests of RFC 1321's test suite. */
static int md5_self_check(void) {
    static const char *const kCases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        char hex[33];
        int len = (int)strlen(kCases[i][0]);
        plane_md5((const unsigned char *)kCases[i][0], len, len, 1, hex);
        if (strcmp(hex, kCases[i][1]) != 0) {
            printf("md5 self-check failed on \"%s\": %s\n", kCases[i][0], hex);
            return 0;
        }
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *cpu = NULL;
    int i, lists = 0, bad = 0;
    if (!md5_self_check()) return 1;
    for (i = 1; i < argc; ++i) {
        Run run = {NULL, 0, 0};
        char name[256];
        const char *eq;
        if (strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
#ifdef QEL_WINE_CPU_LIMIT
            cpu = argv[++i];
            continue;
#else
            printf("--cpu needs the host that links the core statically\n");
            return 2;
#endif
        }
        eq = strchr(argv[i], '=');
        if (!eq || eq == argv[i] || (size_t)(eq - argv[i]) >= sizeof name) {
            printf("usage: wine_host [--cpu none|mmx] NAME=LIST ...\n");
            return 2;
        }
        memcpy(name, argv[i], (size_t)(eq - argv[i]));
        name[eq - argv[i]] = 0;
        run.cpu = cpu;
        if (run_list(&run, eq + 1) < 0) return 2;
        printf("%s: %d passed, %d failed\n", name, run.passed, run.failed);
        fflush(stdout);
        if (run.failed || !run.passed) bad = 1;
        ++lists;
    }
    if (!lists) {
        printf("usage: wine_host [--cpu none|mmx] NAME=LIST ...\n");
        return 2;
    }
    return bad;
}
