/*
 * dllqeljpegdec: JPEG, lossless JPEG and JPEG-LS still-image decoder.
 *
 * The exported C interface. A host opens a decoder handle once, decodes any
 * number of complete in-memory streams through it into its own planes (or an
 * open file), and closes it. Every call runs on the caller's thread; a
 * handle must be used by one thread at a time. Failures are negative
 * statuses; JPEG_Dec_Decode returns the bytes consumed from the SOI marker.
 */
#ifndef QELJPEGDEC_H
#define QELJPEGDEC_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QELJPEGDEC_API
#else
#define QELJPEGDEC_API __attribute__((visibility("default")))
#endif

#define JPEG_DEC_LIB_VERSION 0x4000000

/* Transform modes (nIdctMode). */
enum {
    JPEG_IDCT_DH_DEFAULT = 0,
    JPEG_IDCT_ISLOW = 1,
    JPEG_IDCT_IFAST = 2,
    JPEG_IDCT_FLOAT = 3,
    JPEG_IDCT_RESERVED_4 = 4,
    JPEG_IDCT_RESERVED_5 = 5,
    JPEG_IDCT_FLOAT_DESCALE = 6,
    JPEG_IDCT_ISLOW_SPARSE = 7,
    JPEG_IDCT_FLOAT_ROUND = 8,
    JPEG_IDCT_FIX14 = 9,
    JPEG_IDCT_FIX14_C = 10,
    JPEG_IDCT_FIX14_MMX = 11,
    JPEG_IDCT_IFAST_WIDE = 12,
    JPEG_IDCT_FLOAT_PRESCALED = 13,
    JPEG_IDCT_FLOAT_PRESCALED_CENTER = 14
};

/* Picture classification (jpeg_type). */
enum {
    JPEG_TYPE_YUV420_ITU = 0,
    JPEG_TYPE_YUV420 = 1,
    JPEG_TYPE_YUV422_ITU = 2,
    JPEG_TYPE_YUV422 = 3,
    JPEG_TYPE_YUV444_ITU = 4,
    JPEG_TYPE_YUV444 = 5,
    JPEG_TYPE_GRAY = 6,
    JPEG_TYPE_YUV440_ITU = 7,
    JPEG_TYPE_YUV440 = 8,
    JPEG_TYPE_CMYK = 9,
    JPEG_TYPE_YCCK = 10,
    JPEG_TYPE_BGR24 = 11,
    JPEG_TYPE_LS_RGB = 12,
    JPEG_TYPE_RGB_PLANAR = 13,
    JPEG_TYPE_YUV411_ITU = 14,
    JPEG_TYPE_YUV411 = 15,
    JPEG_TYPE_YUV420_H4_ITU = 16,
    JPEG_TYPE_YUV420_H4 = 17,
    JPEG_TYPE_YUV440_CR2_ITU = 20,
    JPEG_TYPE_YUV440_CR2 = 21,
    JPEG_TYPE_YUVA420_ITU = 22,
    JPEG_TYPE_YUVA420 = 23
};

/* Output types (nColorspace). */
enum {
    JPEG_OUT_YUV420 = 1,
    JPEG_OUT_GRAY = 3,
    JPEG_OUT_YUV444 = 4,
    OUT_TYPES = 5 /* the picture's own layout */
};

/* Statuses. */
enum {
    JPEG_DEC_ERR_GENERIC = -1,
    JPEG_DEC_ERR_MEMORY = -100,
    JPEG_DEC_ERR_NO_DATA = -101,
    JPEG_DEC_ERR_NO_MARKER = -102,
    JPEG_DEC_ERR_DQT_INDEX = -103,
    JPEG_DEC_ERR_DQT = -104,
    JPEG_DEC_ERR_NO_SOF = -105,
    JPEG_DEC_ERR_PRECISION = -106,
    JPEG_DEC_ERR_SIZE = -107,
    JPEG_DEC_ERR_COMPONENTS = -108,
    JPEG_DEC_ERR_QUANT_INDEX = -111,
    JPEG_DEC_ERR_INTERLEAVE = -112,
    JPEG_DEC_ERR_DHT = -113,
    JPEG_DEC_ERR_NO_TABLE = -114,
    JPEG_DEC_ERR_NO_SOS = -115,
    JPEG_DEC_ERR_SOS_LENGTH = -116,
    JPEG_DEC_ERR_SOS_TABLE = -117,
    JPEG_DEC_ERR_SOS_COMPONENT = -118,
    JPEG_DEC_ERR_MCU = -119,
    JPEG_DEC_ERR_ARITH_TABLE = -120,
    JPEG_DEC_ERR_VERSION = -121,
    JPEG_DEC_ERR_PACKED_BUFFER = -122,
    JPEG_DEC_ERR_LOSSLESS = -123,
    JPEG_DEC_ERR_LS_PARAM = -124,
    JPEG_DEC_ERR_LS_PRESET = -125,
    JPEG_DEC_ERR_UNSUPPORTED = -127,
    JPEG_DEC_ERR_FORMAT = -1001
};

typedef struct MJpegDecodeContext *JPEG_DEC_HANDLE;
typedef struct JpegParserContext *JPEG_PARSER_HANDLE;

/* Open parameters (may be absent). */
typedef struct JPEG_DEC_OPEN_PARAM {
    int32_t nWidth;  /* largest picture width; sizes the lossless line buffers */
    int32_t nHeight; /* largest picture height; only tested for >= 1 */
} JPEG_DEC_OPEN_PARAM;

/* Exif copy: the bytes of an APP1 Exif segment from the TIFF header on. */
typedef struct JPEG_EXIF_BUF {
    uint8_t *pBuf;
    int32_t nBufSize;  /* capacity of pBuf */
    uint32_t nExifLen; /* written: bytes copied, 0 when pBuf was too small */
} JPEG_EXIF_BUF;

typedef struct JPEG_EXIF_REQ {
    int32_t nEnable; /* the copy is made only when this is 1 */
    JPEG_EXIF_BUF *pExifBuf;
} JPEG_EXIF_REQ;

/* Decode input (JPEG_Dec_Get_Info reads only the first two fields). */
typedef struct JPEG_DEC_INPUT_PARAM {
    const uint8_t *pStream;
    int32_t nStreamLen;
    int32_t nColorspace; /* in: output type requested; out: output type used */
    int32_t nIdctMode;   /* transform mode */
} JPEG_DEC_INPUT_PARAM;

/* Decode output: 22 words on 32-bit hosts. */
typedef struct JPEG_DEC_OUTPUT_PARAM {
    uint8_t *out_buf[4];   /* plane per component; null when output goes to out_file */
    int32_t buffersize[4]; /* bytes behind each plane pointer */
    int32_t out_stride[4]; /* in: requested row stride (0: none); out: used */
    int32_t width;         /* out: picture size after scaling */
    int32_t height;
    int32_t bits;
    int32_t jpeg_type;   /* out: classification, 0 with output type 1 */
    int32_t coding_type; /* out: SOF kind number */
    int32_t reserved17;
    FILE *out_file; /* used when there is no plane 0 buffer */
    int32_t reserved19;
    int32_t down_sample; /* in/out: output edge of each 8x8 block, 1..16 */
    JPEG_EXIF_REQ *pExifReq;
} JPEG_DEC_OUTPUT_PARAM;

/* Information record of JPEG_Dec_Get_Info. */
typedef struct JPEG_DEC_INFO {
    int32_t width;
    int32_t height;
    int32_t jpeg_type;
    int32_t coding_type;
    int32_t bits;
    JPEG_EXIF_REQ *pExifReq;
} JPEG_DEC_INFO;

/* Stand-alone parser records. */
typedef struct JPEG_PARSER_INPUT {
    const uint8_t *pStream;
    int32_t nStreamLen;
} JPEG_PARSER_INPUT;

typedef struct JPEG_PARSER_INFO {
    int32_t width;
    int32_t height;
    int32_t jpeg_type;
    int32_t coding_type;
    int32_t bits;
} JPEG_PARSER_INFO;

QELJPEGDEC_API void JPEG_Dec_Init(void);
QELJPEGDEC_API void JPEG_Dec_DeInit(void);
QELJPEGDEC_API JPEG_DEC_HANDLE JPEG_Dec_Open(const JPEG_DEC_OPEN_PARAM *param);
QELJPEGDEC_API void JPEG_Dec_Close(JPEG_DEC_HANDLE hnd);
QELJPEGDEC_API int32_t JPEG_Dec_lib_checkVersion(int32_t version);
QELJPEGDEC_API uint32_t JPEG_Dec_lib_getVersion(void);
QELJPEGDEC_API const char *JPEG_Dec_lib_get_version(void);
QELJPEGDEC_API int32_t JPEG_Dec_Decode(JPEG_DEC_HANDLE hnd, JPEG_DEC_INPUT_PARAM *in,
                                       JPEG_DEC_OUTPUT_PARAM *out);
QELJPEGDEC_API int32_t JPEG_Dec_Get_Info(JPEG_DEC_HANDLE hnd, JPEG_DEC_INPUT_PARAM *in,
                                         JPEG_DEC_INFO *info);
QELJPEGDEC_API JPEG_PARSER_HANDLE JPEG_Parser_Open(void);
QELJPEGDEC_API int32_t JPEG_Parser_Start(JPEG_PARSER_HANDLE hnd, JPEG_PARSER_INPUT *in,
                                         JPEG_PARSER_INFO *info);
QELJPEGDEC_API void JPEG_Parser_Close(JPEG_PARSER_HANDLE hnd);

#ifdef __cplusplus
}
#endif

#endif
