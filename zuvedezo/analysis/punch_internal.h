// Punch-hole removal as the page binarisers use it.
#pragma once

#include <cstdint>

#include "zuvedezo/il_cleanup.h"

namespace zclean {

// Stored rows [first, end) of the page, handed over in order as the hole
// search reads them; `seen` tells whether every row went by.
struct PageRows {
    void (*fn)(void *ctx, uint32_t first, uint32_t end);
    void *ctx;
    bool seen;
};

// IL_PunchHoleRemoval; with copyWhenNone false a page without holes gives
// result 0 and no image, so the caller reads the page itself. `rows`, when
// given, sees the page's rows on the way (a top-down page reduced for the search).
int RemovePunchHoles(IL_IMAGE image, IL_IMAGE *out, const IL_PUNCHHOLE_PARAM *param, bool copyWhenNone,
                     PageRows *rows = nullptr);

}  // namespace zclean
