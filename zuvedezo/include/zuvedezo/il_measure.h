/* Image library: rectangle helpers and row clean-up (the image accessors
 * IL_GetWidth and IL_GetHeight are in il_analysis.h).
 *
 *   IL_RectInflateClipped          grown rectangle, clipped to 0 and to size - 1
 *   IL_CloseHorizontalGaps         short light gaps between dark pixels of a row made dark
 *   IL_MorphClose                  IL_MaxFilter, then IL_MinFilter on its result
 */
#ifndef ZUVEDEZO_IL_MEASURE_H
#define ZUVEDEZO_IL_MEASURE_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A width or height of 0 puts no upper limit on right or bottom. */
IL_API IL_RECT IL_RectInflateClipped(IL_RECT r, int32_t mx, int32_t my, int32_t width, int32_t height);
/* In place on 8-bit gray; n of 1 or less, or not below the width, changes nothing. */
IL_API int IL_CloseHorizontalGaps(IL_IMAGE image, int32_t n);
/* Both radii non-zero; the second filter's result. */
IL_API int IL_MorphClose(IL_IMAGE image, int32_t first, int32_t second, IL_IMAGE *out);

#ifdef __cplusplus
}
#endif

#endif
