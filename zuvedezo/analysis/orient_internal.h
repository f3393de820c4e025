// Shared pieces of the orientation methods.
#pragma once

#include <cstdint>

#include "processing/proc_internal.h"
#include "zuvedezo/il_orient.h"

namespace zorient {

// White in every channel, for the rotations of the neural and template methods.
constexpr uint64_t kWhite = 0xFFFFFFull;

// Whether the registered interface version is 1.43 or later (angle reported).
bool Reports();

// 8-bit gray copy of any image (a copy of gray, else IL_Convert with the
// image's padding, channel and row-order flags); never consumes the input.
IL_IMAGE Gray8(IL_IMAGE image);

// Rotated copy of the caller's image, which is not consumed.
IL_IMAGE Turned(IL_IMAGE image, uint64_t fill, double angle);

}  // namespace zorient
