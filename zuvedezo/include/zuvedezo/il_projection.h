/* Image library: projections of two-level 8-bit gray images (0 is ink).
 *
 *   IL_GetProjection, IL_FreeProjection     bands of a rectangle (table slots 127, 128)
 *   IL_HorizontalProjection                 bands of rows
 *   IL_VerticalProjection                   bands of columns
 */
#ifndef ZUVEDEZO_IL_PROJECTION_H
#define ZUVEDEZO_IL_PROJECTION_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* tagIL_PROJECTION_DIRECTION */
enum { IL_PROJECTION_HORIZONTAL = 0, IL_PROJECTION_VERTICAL = 1 };
typedef int32_t IL_PROJECTION_DIRECTION;

#pragma pack(push, 1)
/* One band: its ink count and its extent. Bands of rows span {0, first row,
 * width, last row}; bands of columns {first column, 0, last column, height}. */
typedef struct tagIL_PROJECT_INFO {
    int32_t count;
    IL_RECT rect;
} IL_PROJECT_INFO;
#pragma pack(pop)

/* Lines with fewer ink pixels than `minimum` count as empty. No band: 0 and
 * the outputs untouched. The list (exactly *count bands) is released with
 * IL_FreeProjection. */
IL_API int IL_GetProjection(IL_IMAGE image, IL_PROJECTION_DIRECTION direction, const IL_RECT *rect, int32_t minimum,
                            int32_t *count, IL_PROJECT_INFO **bands);
IL_API int IL_FreeProjection(IL_PROJECT_INFO **bands);
IL_API int IL_HorizontalProjection(IL_IMAGE image, int32_t minimum, int32_t *count, IL_PROJECT_INFO **bands);
IL_API int IL_VerticalProjection(IL_IMAGE image, int32_t minimum, int32_t *count, IL_PROJECT_INFO **bands);

#ifdef __cplusplus
}
#endif

#endif
