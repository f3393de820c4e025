/* Image library: image measures, rectangle helpers, comparators and row
 * clean-up (the image accessors IL_GetWidth and IL_GetHeight, IL_RectWidth
 * and IL_RectHeight are in il_analysis.h).
 *
 *   IL_GetStride                   bytes per stored row
 *   IL_LongestDarkRowRun           longest run of rows with a dark count in range
 *   IL_CountTransitions            level changes along the rows of 8-bit gray
 *   IL_RemoveIsolatedDots          single black pixels made white
 *   IL_Midpoint, IL_RectCenterY, IL_RectSizeAndCenter, IL_RectGap, IL_RectUnion,
 *   IL_RectArea, IL_RectIntersects, IL_RectContainment(Checked), IL_RectInflateClipped,
 *   IL_RectDeflateClipped, IL_OffsetRectClipped, IL_RectOffset, IL_RectRotate180,
 *   IL_DrawRects                   rectangles by value: width right - left, height bottom - top
 *   IL_CompareInt, IL_CompareRectArea, IL_CompareFloat, IL_CompareSecondInt   qsort callbacks
 *   IL_CloseHorizontalGaps         short light gaps between dark pixels of a row made dark
 *   IL_MorphClose                  IL_MaxFilter, then IL_MinFilter on its result
 */
#ifndef ZUVEDEZO_IL_MEASURE_H
#define ZUVEDEZO_IL_MEASURE_H

#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

IL_API uint32_t IL_GetStride(IL_IMAGE image);
/* Rows from `margin` on, columns from `margin` on; a row qualifies when its
 * count of pixels below `threshold` (all three bytes for 24-bit) lies strictly
 * between `margin` and `limit`. 24-bit: the run / 3, rounded. A margin not
 * inside the image gives 0. */
IL_API int32_t IL_LongestDarkRowRun(IL_IMAGE image, uint8_t threshold, int32_t margin, int32_t limit);
/* 8-bit gray only (0 otherwise); the pixel before each row counts as 255. */
IL_API int32_t IL_CountTransitions(IL_IMAGE image);
/* 8-bit gray: a 0 pixel off the border with eight non-zero neighbours becomes 255. */
IL_API int IL_RemoveIsolatedDots(IL_IMAGE image, IL_IMAGE *out);

IL_API int32_t IL_Midpoint(int32_t a, int32_t b);
IL_API int32_t IL_RectArea(IL_RECT r);
IL_API int32_t IL_RectCenterY(IL_RECT r);
IL_API void IL_RectSizeAndCenter(IL_RECT r, int32_t *w, int32_t *h, int32_t *cx, int32_t *cy);
/* Gaps between the spans; negative when they overlap. */
IL_API void IL_RectGap(IL_RECT a, IL_RECT b, int32_t *gx, int32_t *gy);
IL_API void IL_RectUnion(IL_RECT a, IL_RECT b, IL_RECT *out);
/* Touching edges count. */
IL_API int IL_RectIntersects(const IL_RECT *a, const IL_RECT *b);
/* 1 a within b (equal included), -1 b strictly within a, else 0. */
IL_API int IL_RectContainment(const IL_RECT *a, const IL_RECT *b);
IL_API int IL_RectContainmentChecked(const IL_RECT *a, const IL_RECT *b);
/* A width or height of 0 puts no upper limit on right or bottom. */
IL_API IL_RECT IL_RectInflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height);
IL_API IL_RECT IL_RectDeflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height);
IL_API IL_RECT IL_OffsetRectClipped(IL_RECT r, IL_POINT32 offset, int32_t width, int32_t height);
IL_API IL_RECT IL_RectOffset(IL_RECT origin, IL_RECT r);
IL_API IL_RECT IL_RectRotate180(IL_RECT r, int32_t w, int32_t h);
IL_API int IL_DrawRects(IL_IMAGE image, int32_t count, const IL_RECT *rects, int32_t value);

IL_API int IL_CompareInt(const void *a, const void *b);
IL_API int IL_CompareRectArea(const void *a, const void *b);
IL_API int IL_CompareFloat(const void *a, const void *b);
IL_API int IL_CompareSecondInt(const void *a, const void *b);

/* In place on 8-bit gray; n of 1 or less, or not below the width, changes nothing. */
IL_API int IL_CloseHorizontalGaps(IL_IMAGE image, int32_t n);
/* Both radii non-zero; the second filter's result. */
IL_API int IL_MorphClose(IL_IMAGE image, int32_t first, int32_t second, IL_IMAGE *out);

#ifdef __cplusplus
}
#endif

#endif
