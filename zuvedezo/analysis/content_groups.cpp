/* Components of a black-and-white mask grouped into content regions.
 *
 *   IL_GroupComponentsIntoRegions   components joined into text lines, lines
 *                                   into blocks, blocks kept by size
 */
#include <cstdlib>

#include "analysis/rect_lists.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"

using namespace zproc;

// Turns the components of a mask into content rectangles: small components are dropped, the rest
// joined by two grouping passes, and the blocks filtered by the caller's two sizes. The result is
// a malloc'd array in the list, with a copy of the mask when list->ppImage is set.
IL_API int IL_GroupComponentsIntoRegions(IL_IMAGE mask, const IL_CONTENT_REGION_PARAM *param, IL_REGION_LIST *list) {
    if (!Valid(mask) || !param || !list) return IL_ERR_PARAM;
    uint32_t *labels = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t count = 0;
    if (IL_LabelConnectedComponents(mask, nullptr, &rects, &counts, &count) != IL_OK) return IL_ERR_MEMORY;
    const int32_t W = int32_t(Width(mask)), H = int32_t(Height(mask));
    zrects::RectList found;
    for (int32_t i = 1; i <= count; ++i) {
        const IL_RECT &r = rects[i];
        // Edges are inclusive: columns 10 to 14 differ by 4 and are dropped, while 10 to 15 pass
        // and are widened to 9 to 16, clamped to the mask.
        if (r.right - r.left > 4 && r.bottom - r.top > 4)
            found.push_back({std::max(0, r.left - 1), std::max(0, r.top - 1), std::min(W - 1, r.right + 1),
                             std::min(H - 1, r.bottom + 1)});
    }
    IL_FreeComponentLabels(&labels, &rects, &counts);
    zrects::RectList lines, blocks, kept;
    zrects::IL_GroupNearbyRects(found, lines, 5, 0, 0, 1);
    zrects::IL_GroupNearbyRects(lines, blocks, 0, 10, 1, 0);
    if (!blocks.empty()) zrects::IL_FilterRectsBySize(blocks, kept, param->nMergeX, param->nMergeY, 0, 0, 0, 0);
    // At least one element is requested, since malloc(0) may return null and an empty result would
    // then look like exhausted memory.
    IL_RECT *out = static_cast<IL_RECT *>(std::malloc(std::max<size_t>(1, kept.size()) * sizeof(IL_RECT)));
    if (!out) return IL_ERR_MEMORY;
    std::copy(kept.begin(), kept.end(), out);
    list->pRects = out;
    list->nCount = int32_t(kept.size());
    if (list->ppImage) {
        *list->ppImage = CopyOf(mask);
        if (!*list->ppImage) return IL_ERR_MEMORY;
    }
    return IL_OK;
}
