// Functions of other areas that these sources reach through weak references:
// in a build without one its address is null and the caller answers -1.
#pragma once

#include <cstdint>

#include "zuvedezo/il_types.h"

extern "C" {
struct tagIL_VIGNETTE_PARAM;
struct tagIL_CHARENHANCE_PARAM;
struct tagIL_BORDER;

IL_API int IL_ScaleRectBrightness(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right,
                                  int32_t mode);
IL_API int IL_Vignette(IL_IMAGE image, IL_IMAGE *out, const tagIL_VIGNETTE_PARAM *param);
IL_API int IL_CharEnhanceOtsuHSV(IL_IMAGE image, IL_IMAGE *out, const tagIL_CHARENHANCE_PARAM *param);
IL_API int IL_CopyWithRowOrder(IL_IMAGE image, int32_t order, IL_IMAGE *out);
// The margins record travels by value: call through BorderRecord (processing/canvas.cpp).
IL_API int IL_AddBorder(IL_IMAGE image, IL_IMAGE *out, uint32_t colour, tagIL_BORDER border);
}

#pragma weak IL_ScaleRectBrightness
#pragma weak IL_Vignette
#pragma weak IL_CharEnhanceOtsuHSV
#pragma weak IL_CopyWithRowOrder
#pragma weak IL_AddBorder
