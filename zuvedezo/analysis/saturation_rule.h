// The saturation-range decision of IL_ReplaceSaturationRange, shared with the
// page cleaners that apply it in place.
#pragma once

#include <cstdint>
#include <vector>

#include "zuvedezo/il_analysis.h"

namespace zsel {

// 1 where a pixel whose largest sample is hi and smallest lo is replaced:
// entry hi * 256 + lo (lo <= hi). Saturation depends on those two only.
std::vector<uint8_t> SaturationReplaceTable(const IL_COLOR_REPLACE_PARAM &p);

}  // namespace zsel
