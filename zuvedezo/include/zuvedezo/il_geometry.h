/* Image library: page geometry.
 *
 *   IL_AddBorder, IL_ReduceBorder        margins added or removed, square or rounded corners
 *   IL_CropRegion, IL_CropRectRotated    rectangles cut out, also reaching outside or turned
 *   IL_GetPixel8                         one byte of an 8-bit image
 *   IL_SplitPage, IL_SplitIntoTiles,
 *   IL_SplitPagesIntoTiles               pages cut into two parts, tiles or rectangles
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

#pragma pack(pop)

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

#ifdef __cplusplus
}
#endif

#endif
