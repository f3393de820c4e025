/* Image library: page geometry.
 *
 *   IL_AddBorder, IL_ReduceBorder        margins added or removed, square or rounded corners
 *   IL_CropRegion, IL_CropRectRotated    rectangles cut out, also reaching outside or turned
 *   IL_GetPixel8                         one byte of an 8-bit image
 *   IL_SplitPage, IL_SplitIntoTiles,
 *   IL_SplitPagesIntoTiles               pages cut into two parts, tiles or rectangles
 *   IL_StitchImages, IL_StitchImagesKeep,
 *   IL_StitchPadRect, IL_JoinImages      two images side by side or stacked
 *   IL_PasteImage, IL_AddWatermark       a picture pasted into or blended over another
 */
#ifndef ZUVEDEZO_IL_GEOMETRY_H
#define ZUVEDEZO_IL_GEOMETRY_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Margins: unit 0 inches, 1 centimetres, 2 pixels; top and bottom as displayed. */
typedef struct tagIL_BORDER {
    int32_t nUnit;
    double dLeft;
    double dTop;
    double dRight;
    double dBottom;
    int32_t bRoundCorners;
    int32_t nRadius;
    uint8_t byColor[3];   /* red, green, blue: IL_ReduceBorder on 8-bit channels */
    uint8_t reserved1;
    uint16_t wColor16[3]; /* red, green, blue: both functions on 16-bit channels */
    uint16_t reserved2;
} IL_BORDER;

/* A length: unit 0 inches, 1 centimetres, 2 pixels, 5 fraction (below 1) of the page. */
typedef struct tagIL_LENGTH {
    int32_t nUnit;
    double dValue;
} IL_LENGTH;

/* A rectangle in a unit (as IL_LENGTH; unit 5: fractions of width and height). */
typedef struct tagIL_UNIT_RECT {
    int32_t nUnit;
    double dLeft;
    double dTop;
    double dRight;
    double dBottom;
} IL_UNIT_RECT;

typedef struct tagIL_RECT_LIST {
    int32_t nCount;
    IL_UNIT_RECT *pRects;
} IL_RECT_LIST;

/* Tiles of several images: pOrder holds one 1-based output position per tile. */
typedef struct tagIL_TILE_PARAM {
    int32_t nColumns;
    int32_t nRows;
    int32_t nImages;
    int32_t *pOrder;
} IL_TILE_PARAM;

/* Stitching: mode 0 side by side, 1 stacked; align 0 top/left, 1 centre,
 * 2 bottom/right; fill red, green, blue (gray images use red). */
typedef struct tagIL_STITCH_PARAM {
    int32_t mode;
    int32_t align;
    int32_t border;
    int32_t gap;
    uint8_t fill[3];
} IL_STITCH_PARAM;

/* Joining: spacing with a zero high half is the space in pixels; otherwise
 * two excess-32768 amounts (high: first image, low: second), above 0 adding
 * space, below 0 trimming the side facing the other image. flags 0x02 and
 * 0x04 give the result's channel and row order. */
typedef struct tagIL_JOIN_PARAM {
    int32_t mode;
    int32_t offsetFirst;
    int32_t offsetSecond;
    int32_t marginX;
    int32_t marginY;
    uint32_t spacing;
    uint32_t flags;
} IL_JOIN_PARAM;

/* Paste position: destination column and row of the rectangle's top-left pixel. */
typedef struct tagIL_PASTE_POS {
    int32_t x;
    int32_t y;
} IL_PASTE_POS;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(IL_STITCH_PARAM) == 19, "IL_STITCH_PARAM layout");
static_assert(offsetof(IL_STITCH_PARAM, fill) == 16, "IL_STITCH_PARAM layout");
static_assert(sizeof(IL_JOIN_PARAM) == 28, "IL_JOIN_PARAM layout");
static_assert(offsetof(IL_JOIN_PARAM, flags) == 24, "IL_JOIN_PARAM layout");
#else
_Static_assert(sizeof(IL_STITCH_PARAM) == 19, "IL_STITCH_PARAM layout");
_Static_assert(sizeof(IL_JOIN_PARAM) == 28, "IL_JOIN_PARAM layout");
#endif

/* Corners are packed as x in the low and y in the high 32 bits (signed). */
#define IL_PACK_POINT(x, y) (((uint64_t)(uint32_t)(int32_t)(y) << 32) | (uint32_t)(int32_t)(x))

IL_API int IL_AddBorder(IL_IMAGE image, IL_IMAGE *out, uint32_t colour, IL_BORDER border);
IL_API int IL_ReduceBorder(IL_IMAGE image, IL_IMAGE *out, IL_BORDER border);
IL_API int IL_CropRegion(IL_IMAGE image, IL_IMAGE *out, uint64_t first, uint64_t end, uint32_t colour);
IL_API int IL_CropRectRotated(IL_IMAGE image, IL_IMAGE *out, uint64_t first, const uint64_t *end, double angle);
IL_API uint8_t IL_GetPixel8(IL_IMAGE image, uint32_t x, uint32_t y);

/* direction 0: left and right parts, 1: top and bottom; the two words between are not read. */
IL_API int IL_SplitPage(IL_IMAGE image, IL_IMAGE *first, IL_IMAGE *second, int32_t direction, int32_t unused1,
                        int32_t unused2, IL_LENGTH position);
IL_API int IL_SplitIntoTiles(IL_IMAGE image, IL_IMAGE *tiles, int32_t columns, int32_t rows,
                             const IL_RECT_LIST *list);
IL_API int IL_SplitPagesIntoTiles(IL_IMAGE *images, IL_IMAGE *tiles, const IL_TILE_PARAM *param);

/* Joining two images. Inputs flagged 0x08 are freed by IL_StitchImages and
 * IL_JoinImages whatever the result; IL_StitchImagesKeep never frees them. */
IL_API int IL_StitchImages(IL_IMAGE first, IL_IMAGE second, const IL_STITCH_PARAM *param, IL_IMAGE *out);
IL_API int IL_StitchImagesKeep(IL_IMAGE first, IL_IMAGE second, const IL_STITCH_PARAM *param, IL_IMAGE *out);
/* The region (stored rows, right and bottom exclusive, reaching outside the
 * image) by which the smaller image of a stitch is padded. */
IL_API int IL_StitchPadRect(IL_IMAGE image, int32_t secondIsPadded, const IL_STITCH_PARAM *param, int32_t extentA,
                            int32_t extentB, int32_t size, IL_RECT *rect);
IL_API IL_IMAGE IL_JoinImages(IL_IMAGE first, IL_IMAGE second, const IL_JOIN_PARAM *param, uint32_t hint);

/* Paste: rect (null: the whole source) in the source resampled to the
 * destination's resolution, pos (null: 0, 0) in picture coordinates. */
IL_API int IL_PasteImage(IL_IMAGE source, const IL_RECT *rect, IL_IMAGE destination, const IL_PASTE_POS *pos);
/* Watermark positions: 0 centre, 1 top, 2 bottom, 3 left, 4 right; weight
 * (low byte, 0-100) is the image's share of each blended byte. */
IL_API int IL_AddWatermark(IL_IMAGE image, const char *path, int32_t position, uint32_t weight, IL_IMAGE *out);

#ifdef __cplusplus
}
#endif

#endif
