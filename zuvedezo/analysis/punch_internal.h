// Punch-hole removal as the page binarisers use it.
#pragma once

#include "zuvedezo/il_cleanup.h"

namespace zclean {

// IL_PunchHoleRemoval; with copyWhenNone false a page without holes gives
// result 0 and no image, so the caller reads the page itself.
int RemovePunchHoles(IL_IMAGE image, IL_IMAGE *out, const IL_PUNCHHOLE_PARAM *param, bool copyWhenNone);

}  // namespace zclean
