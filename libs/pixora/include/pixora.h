/* libpixora: image record, memory and errors, pixel operations, colour
 * conversion and tone, geometry. Plain C interface; every function reports
 * failures through pxo_Error. */
#ifndef PIXORA_H
#define PIXORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PXO_API __attribute__((visibility("default")))
#else
#define PXO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes (0 is success). */
enum {
    PXO_StsBackTrace = -1,
    PXO_StsError = -2,
    PXO_StsInternal = -3,
    PXO_StsNoMem = -4,
    PXO_StsBadArg = -5,
    PXO_StsAutoTrace = -8,
    PXO_StsBadImageParam = -10,
    PXO_BadStep = -13,
    PXO_BadNumChannels = -15,
    PXO_StsNullPtr = -27,
    PXO_StsBadSize = -201,
    PXO_StsUnmatchedFormats = -205,
    PXO_StsBadFlag = -206,
    PXO_StsBadMask = -208,
    PXO_StsUnmatchedSizes = -209,
    PXO_StsUnsupportedFormat = -210,
    PXO_StsOutOfRange = -211
};

/* Pixels are 8-bit samples, B, G, R (, A) within a pixel, rows top first. */
typedef struct PxoImage {
    uint32_t size; /* 64 */
    int32_t channels;
    int32_t width;
    int32_t height;
    int32_t xdpi;
    int32_t ydpi;
    int32_t bits;
    int32_t pages;
    int32_t widthStep;
    int32_t reserved0;
    unsigned char *data;
    int32_t jpegQuality;
    int32_t ownsData;
    int32_t imageSize;
    int32_t reserved1;
} PxoImage;

/* The first 48 bytes of PxoImage. */
typedef struct PxoImageInfo {
    uint32_t size;
    int32_t channels;
    int32_t width;
    int32_t height;
    int32_t xdpi;
    int32_t ydpi;
    int32_t bits;
    int32_t pages;
    int32_t widthStep;
    int32_t reserved0;
    unsigned char *data;
} PxoImageInfo;

/* One load or save parameter: an int in the first four bytes of value, a
 * double, or a pointer to a PxoStreamDesc, as the id says. */
typedef struct PxoParam {
    int32_t id;
    int32_t reserved;
    union {
        int32_t i;
        double d;
        const struct PxoStreamDesc *desc;
        unsigned char raw[8];
    } value;
} PxoParam;

/* Where stream data comes from or goes to: 1 file path, 2 memory block,
 * 3 caller callbacks (all five set). */
typedef struct PxoStreamDesc {
    uint32_t kind;
    int32_t length;
    void *ptr;
    long (*write)(const struct PxoStreamDesc *desc, const void *buf, size_t n);
    long (*read)(const struct PxoStreamDesc *desc, void *buf, size_t n);
    int (*seek)(const struct PxoStreamDesc *desc, long offset, int whence);
    long (*tell)(const struct PxoStreamDesc *desc);
    long (*size)(const struct PxoStreamDesc *desc);
} PxoStreamDesc;

typedef void *(*PxoAllocFunc)(size_t size, void *user);
typedef int (*PxoFreeFunc)(void *block, void *user);
/* Returns 0 to let the failing function return, non-zero to end the process. */
typedef int (*PxoErrorCallback)(int code, const char *func, const char *msg, const char *file, int line,
                                void *user);

/* Memory */
PXO_API void pxo_SetMemoryManager(PxoAllocFunc alloc, PxoFreeFunc release, void *user);
PXO_API void *pxo_Alloc(uint64_t size);
PXO_API void pxo_Free_(void *block);

/* Images */
PXO_API PxoImage *pxo_CreateImage(int width, int height, int channels);
PXO_API PxoImage *pxo_CreateImage2(const PxoImage *pattern, int channels);
PXO_API PxoImage *pxo_AttachImageData(int width, int height, int channels, int widthStep, void *data);
PXO_API PxoImage *pxo_CloneImage(const PxoImage *src);
PXO_API void pxo_ReleaseImage(PxoImage **image);
PXO_API int pxo_GetInfo(const PxoImage *image, PxoImageInfo *info);
PXO_API int pxo_SetDpi(PxoImage *image, int xdpi, int ydpi);
PXO_API int pxo_SetJpegQuality(PxoImage *image, int quality);

/* Errors */
PXO_API void pxo_Error(int code, const char *func, const char *msg, const char *file, int line);
PXO_API PxoErrorCallback pxo_RedirectError(PxoErrorCallback handler, void *user, void **prevUser);
PXO_API int pxo_SetErrMode(int mode);
PXO_API int pxo_GetErrMode(void);

/* Version */
PXO_API int pxo_GetVersion(char *buf, int length);

/* Pixel operations */
PXO_API void pxo_BitBlt(const PxoImage *src, int sx, int sy, int w, int h, PxoImage *dst, int dx, int dy, int rop);
PXO_API void pxo_AlphaBlend(const PxoImage *src, int sx, int sy, int w, int h, PxoImage *dst, int dx, int dy,
                            unsigned alpha);
PXO_API void pxo_Not(const PxoImage *src, PxoImage *dst);
PXO_API void pxo_Copy(const PxoImage *src, PxoImage *dst, const PxoImage *mask);
PXO_API void pxo_Repeat(const PxoImage *src, PxoImage *dst);
PXO_API void pxo_RepeatRect(const PxoImage *src, PxoImage *dst, int x, int y, int w, int h);
PXO_API void pxo_Flip(const PxoImage *src, PxoImage *dst, int mode);
PXO_API void pxo_Split(const PxoImage *src, PxoImage *p0, PxoImage *p1, PxoImage *p2, PxoImage *p3);
PXO_API void pxo_Merge(const PxoImage *p0, const PxoImage *p1, const PxoImage *p2, const PxoImage *p3,
                       PxoImage *dst);
PXO_API void pxo_LUT(const PxoImage *src, PxoImage *dst, const unsigned char *table, int tableCount);
PXO_API void pxo_Fill(PxoImage *image, int colour, const PxoImage *mask);
PXO_API void pxo_FillRect(PxoImage *image, int x, int y, int w, int h, int colour, const PxoImage *mask);
PXO_API void pxo_SetZero(PxoImage *image);
PXO_API int pxo_Threshold(const PxoImage *src, PxoImage *dst, int threshold, int maxValue, int type);
PXO_API double pxo_Mean(const PxoImage *image);

/* Colour and tone */
PXO_API void pxo_ConvertColor(const PxoImage *src, PxoImage *dst, int code);
PXO_API void pxo_Light(const PxoImage *src, PxoImage *dst, int brightness, int contrast);
PXO_API void pxo_LightEx(const PxoImage *src, PxoImage *dst, int brightness, int contrast, double pivot);
PXO_API void pxo_Saturate(const PxoImage *src, PxoImage *dst, int saturation);

/* Geometry */
PXO_API void pxo_Resize(const PxoImage *src, PxoImage *dst, int method);
PXO_API void pxo_ResizeRect(const PxoImage *src, int x, int y, int w, int h, PxoImage *dst, int method);
PXO_API void pxo_CopyRect(const PxoImage *src, PxoImage *dst, int x, int y, int fill);
PXO_API void pxo_Orientate(const PxoImage *src, PxoImage *dst, int angle);
PXO_API void pxo_GetQuadrangleSubPix(const PxoImage *src, PxoImage *dst, const float *matrix, int fill);
PXO_API void pxo_Rotate(const PxoImage *src, PxoImage *dst, int fill, double degrees);

/* Files, memory blocks and streams. Loaded images are top-down (row 0 on
 * top); the format is chosen by the first bytes on load and by the name's
 * extension on save. */
PXO_API PxoImage *pxo_LoadImage(const char *path);
/* page: TIFF directory or GIF image, counted from 0; negative gives the first. */
PXO_API PxoImage *pxo_LoadImageEx(const char *path, int page);
PXO_API int pxo_GetImageInfo(const char *path, PxoImageInfo *out);
PXO_API int pxo_SaveImage(const char *path, const PxoImage *image);
PXO_API int pxo_SaveImageEx(const char *path, const PxoImage *image, const char *extraPath, int value);
PXO_API int pxo_SaveImage2(const char *path, const PxoImage *image, int value1, int value2);
PXO_API PxoImage *pxo_LoadFromMem(const void *data, unsigned size);
PXO_API PxoImage *pxo_LoadFromStream(const PxoStreamDesc *desc, const PxoParam *params, int count);
PXO_API int pxo_GetImageInfoFromStream(const PxoStreamDesc *desc, PxoImageInfo *out, const PxoParam *params,
                                       int count);
PXO_API int pxo_SaveToStream(const PxoStreamDesc *desc, const char *name, const PxoImage *image,
                             const PxoStreamDesc *extra, const PxoParam *params, int count);
PXO_API int pxo_DataIsTopdown(void);
/* A 40-byte info header with its palette, and the pixel bits it describes. */
PXO_API PxoImage *pxo_LoadFromDIB(const void *header, const void *bits);

/* Multi-page TIFF output: every page of each added TIFF file is appended. */
PXO_API void *pxo_MultiPageCreateHandle(const char *tiffPath);
PXO_API int pxo_MultiPageAddFile(void *handle, const char *tiffPath);
PXO_API void pxo_MultiPageReleaseHandle(void **handle);

#ifdef __cplusplus
}
#endif

#endif
