/* Image library: colour-type conversion, copying, resampling, mirroring and
 * the disk-backed row cache.
 *
 *   IL_Convert, the cell converters      colour type to colour type
 *   IL_Invert, IL_GetStandardPalette     inversion, built-in palettes
 *   IL_RowConvert*                        row-by-row 24-bit to 8-bit palette
 *   IL_ColorQuantize                      adaptive palettes
 *   IL_CopyRect                           copies and crops
 *   IL_Resize*, IL_ResampleRow            resampling engine
 *   IL_StreamResize*                      resampling of rows as they arrive
 *   IL_Mirror, IL_FlipInPlace             mirror and storage order
 *   IL_RowCache*                          rows parked in a file when memory runs out
 */
#ifndef ZUVEDEZO_IL_CONVERT_H
#define ZUVEDEZO_IL_CONVERT_H

#include <stdio.h>

#include "zuvedezo/il_types.h"

#pragma pack(push, 1)
/* Options of IL_Convert: flags of the new image, then a pointer to an
 * IL_GRAY_PARAM (gray and bilevel targets) or an IL_PALETTE_SELECTOR
 * (palette targets); null selects the defaults. */
typedef struct tagIL_CONVERT_OPTIONS {
    uint32_t flags;
    const void *params;
} IL_CONVERT_OPTIONS;

/* Gray mode: 0 red, 1 green, 2 blue, other 0.299 R + 0.587 G + 0.114 B.
 * Bilevel method: 0 fixed threshold, 1 Floyd-Steinberg, 3 ordered dither,
 * other the 32-weight error diffusion. */
typedef struct tagIL_GRAY_PARAM {
    int32_t mode;
    uint16_t threshold;
    uint16_t method;
} IL_GRAY_PARAM;

/* 0 invalid, 1-4 built-in palette, 255 adaptive, else the address of 256
 * IL_RGBQUAD entries (16 used for a 4-bit target). */
typedef uintptr_t IL_PALETTE_SELECTOR;
enum { IL_SELECT_ADAPTIVE = 255 };

typedef struct tagIL_ROW_CONVERT {
    int32_t src_type;
    int32_t width;
    int32_t src_stride;
    int32_t rows;
    int32_t reserved[2];
    uint32_t flags;      /* 0x01 target rows padded to 4 bytes, 0x02 source blue first */
    int32_t dst_type;
    int32_t build_lookup;
    IL_PROGRESS_CALLBACK progress;
    /* filled by IL_RowConvertBegin */
    int32_t dst_stride;
    uint8_t *lookup;
    void *work;
    uintptr_t palette_in_use;
    IL_RGBQUAD palette[256];
    int32_t rows_left;
    const void *converter;
} IL_ROW_CONVERT;

typedef struct tagIL_STREAM_RESIZE {
    int32_t type;
    int32_t src_width;
    int32_t src_stride;
    int32_t src_height;
    int32_t reserved[2];
    uint32_t flags;      /* 0x01 rows padded to 4 bytes */
    int32_t dst_width;
    int32_t dst_height;
    /* filled by IL_StreamResizeBegin and the engine */
    int32_t row_length;
    int32_t bytes_per_sample;
    int32_t samples_per_pixel;
    int32_t rows_allocated;
    int32_t first_held;
    int32_t last_held;
    int32_t dst_span;
    int32_t src_span;
    int32_t accumulator;
    int32_t src_rows_left;
    int32_t dst_rows_left;
    uint8_t *buffer;
} IL_STREAM_RESIZE;

/* Disk-backed row cache. Leave `path` empty to get a private file made with
 * mkstemp in TMPDIR (or /tmp); a path given by the caller is created 0600. */
typedef struct tagIL_ROW_CACHE {
    FILE *file;
    uint32_t rowBytes;
    uint32_t rowCount;
    uint32_t windowCapacity;
    uint32_t windowRows;
    uint32_t windowTop;
    uint8_t *window;
    char path[1024];
} IL_ROW_CACHE;
#pragma pack(pop)

/* Conversion dispatch and cell converters: (image, options, hint, progress, user). */
IL_API IL_IMAGE IL_Convert(IL_IMAGE image, int target, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                           IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert1To8(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                               IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert1To24(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert4GrayTo8(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                   IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Palette4ToRgb24(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                   IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8GrayToBilevel(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                         IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8GrayTo4Gray(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                       IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8GrayTo24(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                    IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8GrayTo16(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                    IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8PaletteTo24(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                       IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert24ToBilevel(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                      IL_PROGRESS_CALLBACK progress, void *user);
/* target 2 or 4 */
IL_API IL_IMAGE IL_Convert24ToPalette(IL_IMAGE image, int target, const IL_CONVERT_OPTIONS *options,
                                      uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert24To8Gray(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                    IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert24To48(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                 IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert16GrayTo8(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                    IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert16GrayTo48(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                     IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert48To24(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                 IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert48To16Gray(IL_IMAGE image, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                     IL_PROGRESS_CALLBACK progress, void *user);
/* Rows 1 and 4 of the table: through 8-bit gray or 24-bit colour to `target`. */
IL_API IL_IMAGE IL_Convert4GrayVia8(IL_IMAGE image, int target, const IL_CONVERT_OPTIONS *options, uint32_t hint,
                                    IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_Convert8PaletteVia24(IL_IMAGE image, int target, const IL_CONVERT_OPTIONS *options,
                                        uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);

IL_API IL_IMAGE IL_Invert(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_GetStandardPalette(int kind, IL_RGBQUAD *palette);
IL_API int IL_ColorQuantize(IL_RGBQUAD *palette, int maxColours, int bits, const uint8_t *firstRow, int blueFirst,
                            int width, int height, int stride);

IL_API int IL_RowConvertBegin(IL_ROW_CONVERT *rc, const IL_CONVERT_OPTIONS *options);
IL_API int IL_RowConvertRows(IL_ROW_CONVERT *rc, uint8_t *buffer, int rows);
IL_API void IL_RowConvertEnd(IL_ROW_CONVERT *rc);

/* Copying and resampling. */
IL_API IL_IMAGE IL_CopyRect(IL_IMAGE image, const IL_RECT *rect, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                            void *user);
IL_API IL_IMAGE IL_Resize(IL_IMAGE image, int width, int height, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                          void *user);
IL_API IL_IMAGE IL_ResizeNearest(IL_IMAGE image, int width, int height, uint32_t hint,
                                 IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_ResizeByResolution(IL_IMAGE image, uint32_t xdpi, uint32_t ydpi, uint32_t hint,
                                      IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_ResizeByResolutionNearest(IL_IMAGE image, uint32_t xdpi, uint32_t ydpi, uint32_t hint,
                                             IL_PROGRESS_CALLBACK progress, void *user);
IL_API void IL_ResampleRow(uint8_t *dst, const uint8_t *src, int dst_pixels, int src_pixels, int type);

IL_API int IL_StreamResizeBegin(IL_STREAM_RESIZE *sr);
IL_API int IL_StreamResizeRows(IL_STREAM_RESIZE *sr, uint8_t *buffer, int rows, int *dst_rows);
IL_API void IL_StreamResizeEnd(IL_STREAM_RESIZE *sr);

/* Mirror (mode 1 left-right, 2 top-bottom, 3 both) and storage order. */
IL_API IL_IMAGE IL_Mirror(IL_IMAGE image, int mode, uint32_t flags, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                          void *user);
IL_API IL_IMAGE IL_MirrorLeftRight(IL_IMAGE image, uint32_t flags, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                   void *user);
IL_API IL_IMAGE IL_MirrorTopBottom(IL_IMAGE image, uint32_t flags, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                   void *user);
IL_API int IL_FlipInPlace(IL_IMAGE image, int swapChannels, int flipRows);

/* Row cache: open consumes an image flagged 0x08 (1 ready, 0 failed). */
IL_API int IL_RowCacheOpen(IL_ROW_CACHE *cache, IL_IMAGE image, uint32_t window_rows, IL_PROGRESS_CALLBACK progress,
                           void *user, uint32_t divisor);
IL_API int IL_RowCacheClose(IL_ROW_CACHE *cache);
IL_API uint8_t *IL_RowCacheGetRow(IL_ROW_CACHE *cache, uint32_t row, uint32_t offset);
IL_API int IL_RowCacheLoadWindow(IL_ROW_CACHE *cache, uint32_t row);
IL_API int IL_RowCacheGetByte(IL_ROW_CACHE *cache, uint32_t row, uint32_t index, uint8_t *out);
IL_API int IL_RowCacheGetWord(IL_ROW_CACHE *cache, uint32_t row, uint32_t index, uint16_t *out);
IL_API int IL_RowCacheGetRGB(IL_ROW_CACHE *cache, uint32_t row, uint32_t index, uint8_t *out);
IL_API int IL_RowCacheGetRGB16(IL_ROW_CACHE *cache, uint32_t row, uint32_t index, uint16_t *out);

#endif
