// IL_Denoise's speck repainting for callers that hand over their image.
#pragma once

#include "zuvedezo/il_types.h"

namespace zproc {

// True when every sample of an 8-bit gray image is 0 or 255.
bool OnlyBlackAndWhite(const IL_IMAGE_OBJECT *gray);

// IL_Denoise(image, size, first, second) with (first & 0xFF) != 0 done in
// place on an 8-bit gray image of only 0 and 255 (its own mask): the bytes
// IL_Denoise would give. The labelling code on failure.
int DenoiseTwoLevelInPlace(IL_IMAGE gray, int size);

}  // namespace zproc
