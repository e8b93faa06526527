/* A small host of the installed library: decodes one stream in the
 * accurate integer mode to the picture's own layout and writes its planes,
 * rows tightly packed, in component order.
 *   host IN.jpg OUT.yuv */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qeljpegdec.h"

/* The caller frees the result. Null means the file could not be opened, measured or fully read, or
   that it is empty, since the size must be above zero. */
static unsigned char *read_all(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size);
        if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

/* Divisors of the chroma planes' width and height for a picture type;
 * 0 for types this host does not lay out. */
static int chroma_divisors(int32_t type, int *dw, int *dh) {
    /* The return value is the number of planes. Each ITU type shares the sampling of its plain
       counterpart. */
    switch (type) {
    case JPEG_TYPE_YUV420_ITU: case JPEG_TYPE_YUV420: *dw = 2; *dh = 2; return 3;
    case JPEG_TYPE_YUV422_ITU: case JPEG_TYPE_YUV422: *dw = 2; *dh = 1; return 3;
    case JPEG_TYPE_YUV444_ITU: case JPEG_TYPE_YUV444: *dw = 1; *dh = 1; return 3;
    case JPEG_TYPE_YUV440_ITU: case JPEG_TYPE_YUV440: *dw = 1; *dh = 2; return 3;
    case JPEG_TYPE_GRAY: *dw = 1; *dh = 1; return 1;
    default: return 0;
    }
}

/* Runs in the order the later steps depend on: version check, open, stream info, buffers sized
   from that info, decode, write. rc stays 1 until the output file is open, so every earlier jump
   to done reports failure. */
int main(int argc, char **argv) {
    JPEG_DEC_OPEN_PARAM open_param = {1920, 1080};
    JPEG_DEC_INPUT_PARAM in;
    JPEG_DEC_OUTPUT_PARAM out;
    JPEG_DEC_INFO info;
    JPEG_DEC_HANDLE h;
    unsigned char *stream, *planes[4] = {0};
    long size = 0;
    int32_t status;
    int count, dw = 1, dh = 1, c, y, rc = 1;
    FILE *f;

    if (argc != 3) {
        fprintf(stderr, "usage: host IN.jpg OUT.yuv\n");
        return 2;
    }
    if (JPEG_Dec_lib_checkVersion(JPEG_DEC_LIB_VERSION) != 0) return 1;
    if (!(stream = read_all(argv[1], &size))) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    h = JPEG_Dec_Open(&open_param);
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    memset(&info, 0, sizeof info);
    in.pStream = stream;
    in.nStreamLen = (int32_t)size;
    in.nColorspace = OUT_TYPES;
    in.nIdctMode = JPEG_IDCT_ISLOW;
    /* The order of the tests matters: a null handle stops before JPEG_Dec_Get_Info, and jpeg_type
       is read only once that call has succeeded. */
    if (!h || JPEG_Dec_Get_Info(h, &in, &info) < 0 || !(count = chroma_divisors(info.jpeg_type, &dw, &dh))) {
        fprintf(stderr, "%s: no picture this host can lay out\n", argv[1]);
        goto done;
    }
    /* Room for whole 16x16 MCUs past the right and bottom edges. */
    for (c = 0; c < count; ++c) {
        /* Chroma planes get the full luma size too, so no divisor is needed here: a 100x50 picture
           takes 132 * 82 = 10824 bytes per plane. */
        out.buffersize[c] = (info.width + 32) * (info.height + 32);
        if (!(planes[c] = malloc((size_t)out.buffersize[c]))) goto done;
        out.out_buf[c] = planes[c];
    }
    out.down_sample = 8;
    status = JPEG_Dec_Decode(h, &in, &out);
    if (status < 0) {
        fprintf(stderr, "%s: decode status %d\n", argv[1], (int)status);
        goto done;
    }
    if (!(f = fopen(argv[2], "wb"))) goto done;
    rc = 0;
    for (c = 0; c < count; ++c) {
        /* Chroma sizes round up, so a width of 101 halved gives 51 samples. */
        int w = c ? (out.width + dw - 1) / dw : out.width;
        int ph = c ? (out.height + dh - 1) / dh : out.height;
        if (out.out_stride[c] < w) {
            fprintf(stderr, "plane %d: stride %d below its width %d\n", c, (int)out.out_stride[c], w);
            rc = 1;
            break;
        }
        /* Only w bytes of each row are written, which drops the padding between the width and the
           stride. */
        for (y = 0; y < ph; ++y)
            if (fwrite(planes[c] + (size_t)y * (size_t)out.out_stride[c], 1, (size_t)w, f) != (size_t)w) rc = 1;
    }
    /* Buffered data may reach the disk only at closing, so a failure here counts as a failed
       write. */
    if (fclose(f) != 0) rc = 1;
    printf("%s: %dx%d type %d, %d plane%s\n", argv[1], (int)out.width, (int)out.height, (int)out.jpeg_type, count,
           count == 1 ? "" : "s");
/* Success and failure both end here. The planes start as null, so freeing those never allocated
   does nothing. */
done:
    for (c = 0; c < 4; ++c) free(planes[c]);
    JPEG_Dec_Close(h);
    free(stream);
    return rc;
}
