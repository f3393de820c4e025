// Helpers shared by the geometry sources and the processing functions that
// take lengths in physical units.
#pragma once

#include <cmath>
#include <cstdint>

#include "zuvedezo/il_types.h"

namespace zgeom {

// Length in a unit (0 inches, 1 centimetres, 2 pixels) to pixels at `dpi`,
// rounded half up and truncated toward zero. Unit 5 is the callers' own.
// IL_OK, or IL_ERR_PARAM for another unit.
inline int IL_LengthToPixels(int64_t *out, int32_t unit, uint32_t dpi, double value) {
    double v;
    switch (unit) {
        case 0: v = value * dpi + 0.5; break;
        case 1: v = value * dpi / 2.54 + 0.5; break;
        case 2: v = value + 0.5; break;
        default: return IL_ERR_PARAM;
    }
    // Out-of-range lengths stay far outside any image instead of overflowing.
    if (std::isnan(v)) v = 0;
    v = std::fmax(-4e12, std::fmin(4e12, v));
    *out = int64_t(v);
    return IL_OK;
}

}  // namespace zgeom
