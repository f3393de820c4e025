/* Image library: the image record, its creators, fills and memory hooks. */
#ifndef ZUVEDEZO_IL_RECORD_H
#define ZUVEDEZO_IL_RECORD_H

#include "zuvedezo/il_types.h"

/* Allocation hooks: every image block, table and work buffer goes through them. */
IL_API void *IL_Calloc(uint32_t size, uint32_t tag, uint32_t flag);
IL_API void IL_Free(void *block);
IL_API void *IL_Realloc(void *block, uint32_t size);

/* Pixel-format helpers (0 for a type outside 0..8). */
IL_API int IL_BitsPerPixel(int type);
IL_API int IL_BytesPerPixel(int type);
IL_API int IL_PixelStride(int type);
IL_API int IL_ChannelCount(const IL_IMAGE_OBJECT *image);
IL_API int IL_IsOutsideColorRanges(const uint8_t *pixel, int count, const IL_COLOR_RANGE *ranges,
                                   int bytes_per_pixel);
IL_API void IL_RgbToHsl(double *h, double *s, double *l, double r, double g, double b);
IL_API void IL_HslToRgb(double *r, double *g, double *b, double h, double s, double l);

/* Palette argument: a pointer to 256 (or 16/2) IL_RGBQUAD entries, or one of
 * the codes below cast to a pointer. */
#define IL_PALETTE_CODE(c) ((const IL_RGBQUAD *)(uintptr_t)(c))
enum { IL_PAL_CUBE666 = 1, IL_PAL_RGB884 = 2, IL_PAL_CUBE666B = 3, IL_PAL_676 = 4, IL_PAL_VGA16 = 5,
       IL_PAL_ZERO = 255 };

IL_API IL_IMAGE IL_CreateImage(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride,
                               uint32_t height, uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag);
IL_API IL_IMAGE IL_CreateImageAlt(int type, const IL_RGBQUAD *palette, uint32_t width, uint32_t stride,
                                  uint32_t height, uint32_t xdpi, uint32_t ydpi, uint32_t flags, uint32_t tag);
IL_API void IL_DestroyImage(IL_IMAGE image);
IL_API void IL_FreeImage(IL_IMAGE image);
IL_API IL_IMAGE IL_CreateImageFromBuffer(const void *rows, int type, const IL_RGBQUAD *palette, uint32_t width,
                                         uint32_t src_stride, uint32_t height, uint32_t xdpi, uint32_t ydpi,
                                         int src_bgr, int src_bottomup, uint32_t flags, uint32_t tag);
IL_API IL_IMAGE IL_CreateImageFromBufferAlt(const void *rows, int type, const IL_RGBQUAD *palette,
                                            uint32_t width, uint32_t src_stride, uint32_t height, uint32_t xdpi,
                                            uint32_t ydpi, int src_bgr, int src_bottomup, uint32_t flags,
                                            uint32_t tag);
IL_API int IL_CopyVersionedRecord(void *dst, int dst_size, const void *src, int src_size, int null_ok,
                                  int min_size, int known_size, int max_size);
IL_API IL_IMAGE IL_FillArea(IL_IMAGE image, const IL_RECT *rect, const IL_FILL_COLOR *color, uint32_t tag,
                            IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_FillAreaPhysical(IL_IMAGE image, const IL_MARGINS *margins, const IL_FILL_COLOR *color,
                                    uint32_t tag, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_ProgressStep(int *last_percent, int done, int total, IL_PROGRESS_CALLBACK progress, void *user);
/* Floyd-Steinberg step for one channel byte at pos (pixel x, y). On the last row
 * the shares for the row below go to error_row[column * bpp] when given. */
IL_API void IL_DiffuseErrorForward(int error, uint8_t *pos, int stride, int x, int y, int width, int height,
                                   int bpp, int *error_row);
IL_API void IL_DiffuseErrorBackward(int error, uint8_t *pos, int stride, int x, int y, int width, int height,
                                    int bpp, int *error_row);
IL_API int IL_Clamp(int value, int high, int low);

/* Built-in palette by code (1..5, 255), read-only. */
IL_API const IL_RGBQUAD *IL_BuiltinPalette(int code);

/* Size of a pixel block for stride x height, or 0 when it would overflow. */
IL_API uint64_t IL_BlockSize(uint32_t stride, uint32_t height);

/* Picture row y (top row 0) of an image, whatever its row order. */
static inline uint8_t *IL_Row(const IL_IMAGE_OBJECT *img, uint32_t y) {
    uint32_t r = (img->flags & IL_FLAG_BOTTOMUP) ? img->block->height - 1 - y : y;
    return img->block->rows + (size_t)r * img->block->stride;
}

#endif
