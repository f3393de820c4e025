/* Image library: shared types, colour types and result codes.
 *
 * The image record is an external interface: callers read the pixel block at
 * fixed offsets (rows from byte 1088), so its layout never changes. */
#ifndef ZUVEDEZO_IL_TYPES_H
#define ZUVEDEZO_IL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define IL_EXTERN_C extern "C"
#else
#define IL_EXTERN_C
#endif
/* Marks a function of the library's C interface (the export maps decide
 * which libraries actually export it). */
#define IL_API IL_EXTERN_C __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* IL_IMAGE_TYPE */
enum {
    IL_TYPE_BW = 0,       /* 1 bit, most significant bit first */
    IL_TYPE_GRAY4 = 1,
    IL_TYPE_PAL4 = 2,
    IL_TYPE_GRAY8 = 3,
    IL_TYPE_PAL8 = 4,
    IL_TYPE_RGB16 = 5,    /* 16-bit packed colour: stored, never converted */
    IL_TYPE_RGB24 = 6,
    IL_TYPE_GRAY16 = 7,
    IL_TYPE_RGB48 = 8
};
typedef int IL_IMAGE_TYPE;

/* tagIL_RETURN */
enum tagIL_RETURN {
    IL_OK = 0,
    IL_ERR_FAIL = -1,
    IL_ERR_UNKNOWN_FORMAT = -2,
    IL_ERR_OPEN = -3,
    IL_ERR_UNSUPPORTED = -4,
    IL_ERR_NOT_FOUND = -8,
    IL_ERR_PARAM = -32765,
    IL_ERR_VERSION = -32766,
    IL_ERR_MEMORY = -32767
};

/* Handle flags */
enum {
    IL_FLAG_PAD4 = 0x01,       /* rows padded to 4 bytes when the stride is computed */
    IL_FLAG_BGR = 0x02,        /* 24/48-bit pixels stored blue first */
    IL_FLAG_BOTTOMUP = 0x04,   /* first stored row is the bottom picture row */
    IL_FLAG_HANDOVER = 0x08    /* the receiving operation consumes the image */
};

/* IL_FILE_FORMAT */
enum {
    IL_FORMAT_BMP = 0,
    IL_FORMAT_JPEG = 1,
    IL_FORMAT_TIFF = 2,
    IL_FORMAT_PNG = 3,
    IL_FORMAT_PNM = 4,
    IL_FORMAT_AUTO = 5
};

#pragma pack(push, 1)
typedef struct tagIL_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} IL_BITMAPINFOHEADER;

typedef struct tagIL_RGBQUAD {
    uint8_t blue, green, red, reserved;
} IL_RGBQUAD;

/* The pixel block: header, palette, then the rows from byte 1088. */
typedef struct tagIL_IMAGE_BLOCK {
    uint32_t type;
    uint32_t width;
    uint32_t stride;
    uint32_t height;
    uint32_t xres;
    uint32_t yres;
    IL_BITMAPINFOHEADER bih;
    IL_RGBQUAD palette[256];
    uint8_t rows[];
} IL_IMAGE_BLOCK;
#pragma pack(pop)

#define IL_BLOCK_HEADER_SIZE 1088u

/* tagIL_IMAGE_OBJECT: the image handle. */
typedef struct tagIL_IMAGE_OBJECT {
    IL_IMAGE_BLOCK *block;
    uint32_t flags;
} IL_IMAGE_OBJECT;
typedef IL_IMAGE_OBJECT *IL_IMAGE;

/* tagRECT: right and bottom exclusive. */
typedef struct tagRECT {
    int32_t left, top, right, bottom;
} IL_RECT;

/* Progress: (total, done, user value); answering 0 stops the operation. */
typedef int (*IL_PROGRESS_CALLBACK)(int total, int done, void *user);

/* IL_FILL_COLOR: byte 0 for bilevel/gray8, bytes 0..2 = R,G,B for 24-bit,
 * word 0 for gray16, words 0..2 = R,G,B for 48-bit. */
#pragma pack(push, 1)
typedef struct tagIL_FILL_COLOR {
    uint8_t bytes[6];
} IL_FILL_COLOR;

/* Margins of IL_FillAreaPhysical: unit 0 inch, 1 cm, 3 (x72), 4 (x864), else pixels. */
typedef struct tagIL_MARGINS {
    uint32_t unit;
    double left, top, right, bottom;
} IL_MARGINS;

/* tagIL_COLOR_RANGE: lower bounds in bytes 0..2, upper bounds in bytes 6..8. */
typedef struct tagIL_COLOR_RANGE {
    uint8_t low[3];
    uint8_t mid[3];
    uint8_t high[3];
    uint8_t pad[3];
} IL_COLOR_RANGE;
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
