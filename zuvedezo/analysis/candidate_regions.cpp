/* Candidate regions of linear barcodes: areas whose rows cross many
 * dark-to-light edges, found on a coarse, gap-closed mask and measured on the
 * full-resolution one.
 *
 *   IL_PrepareCandidateImages   full mask, coarse mask and the scale between them
 *   IL_RowTransitionDensity     dark pixels followed by a light one, per row
 *   IL_FindCandidateRegions     the regions, in page pixels
 *   IL_FreeRectList             releases the result list
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_candidates.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"

using namespace zproc;

IL_API int IL_PrepareCandidateImages(IL_IMAGE image, IL_IMAGE *full, IL_IMAGE *coarse, double *scale,
                                     const IL_CANDIDATE_PARAM *param) {
    if (!Valid(image) || !full || *full || !coarse || *coarse || !scale || !param) return IL_ERR_PARAM;
    KeepInput keep(image);
    // A top-down gray page is thresholded as it is: a copy would give the same mask.
    const bool asIs = Type(image) == IL_TYPE_GRAY8 && !(image->flags & (kBottomUp | kHandover));
    Image gray;
    if (!asIs) {
        int made;
        gray.reset(GrayByKind(image, 1, &made));
        if (!gray) return IL_ERR_FAIL;
        // Labels and crops below share one frame: rows are made top-down first.
        if (gray->flags & kBottomUp) {
            const int rc = IL_FlipInPlace(gray.get(), 0, 1);
            if (rc != IL_OK) return rc;
        }
    }
    IL_IMAGE m_raw = nullptr;
    const int rc = IL_ThresholdEx(asIs ? image : gray.get(), &m_raw, param->threshold);
    Image m(m_raw);
    if (rc != IL_OK) return rc;
    if (!m) return IL_ERR_FAIL;
    gray.reset();
    Image c(CopyOf(m.get()));
    if (!c) return IL_ERR_FAIL;
    if (int64_t(param->merge_distance) < int64_t(Width(c.get()))) IL_CloseHorizontalGaps(c.get(), param->merge_distance);
    Image d;
    if (c->block->xres > 100) {
        d.reset(Cleared(IL_ResizeByResolution(c.get(), 100, 100, 0, nullptr, nullptr)));
        if (!d || Width(d.get()) == 0) return IL_ERR_FAIL;
        *scale = double(Width(image)) / double(Width(d.get()));
    } else {
        d.reset(CopyOf(c.get()));
        if (!d) return IL_ERR_FAIL;
    }
    c.reset();
    int r = IL_ThresholdReplace(d.get(), 30, 0, 255, 0);
    if (r != IL_OK) return r;
    IL_IMAGE opened = nullptr;
    r = IL_MorphClose(d.get(), 3, 3, &opened);
    Image cm(opened);
    if (r != IL_OK) return r;
    if (!cm) return IL_ERR_FAIL;
    *coarse = cm.release();
    *full = m.release();
    return IL_OK;
}

namespace {

// IL_RowTransitionDensity of the crop r (right and bottom exclusive, not empty) of a top-down mask, without the crop.
double TransitionDensityIn(IL_IMAGE mask, const IL_RECT &r) {
    int64_t places = 0;
    const uint32_t n = uint32_t(r.right - r.left);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *p = StoredRow(mask, uint32_t(y)) + r.left;
        uint32_t row = 0;
        for (uint32_t x = 0; x + 1 < n; ++x) row += uint32_t(p[x] == 0) & uint32_t(p[x + 1] != 0);
        places += row;
    }
    return double(places) / double(r.bottom - r.top);
}

}  // namespace

IL_API double IL_RowTransitionDensity(IL_IMAGE image) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8) return 0.0;
    const uint32_t W = Width(image), H = Height(image);
    if (H == 0) return 0.0;  // no rows: no places, never 0 / 0
    return TransitionDensityIn(image, IL_RECT{0, 0, int32_t(W), int32_t(H)});
}

IL_API int IL_FindCandidateRegions(IL_IMAGE image, const IL_CANDIDATE_PARAM *param, IL_CANDIDATE_REGION_LIST *list) {
    if (!Valid(image) || !param || !list) return IL_ERR_PARAM;
    IL_IMAGE full_raw = nullptr, coarse_raw = nullptr;
    double scale = 1.0;
    const int rc = IL_PrepareCandidateImages(image, &full_raw, &coarse_raw, &scale, param);
    Image full(full_raw), coarse(coarse_raw);
    if (rc != IL_OK) return rc;
    ComponentLabels lab;
    if (lab.Boxes(coarse.get()) != IL_OK) return IL_ERR_MEMORY;
    const int32_t cw = int32_t(Width(coarse.get())), ch = int32_t(Height(coarse.get()));
    const int32_t fw = int32_t(Width(full.get())), fh = int32_t(Height(full.get()));
    const auto scaled = [scale](int32_t v) { return int32_t(double(v) * scale + 0.5); };
    std::vector<IL_RECT> kept;
    for (int32_t k = 1; k <= lab.count; ++k) {
        IL_RECT r = IL_RectInflateClipped(lab.rects[k], 1, 1, cw, ch);
        r = {scaled(r.left), scaled(r.top), scaled(r.right), scaled(r.bottom)};
        if (r.bottom > fh) r.bottom = fh;
        if (r.right > fw) r.right = fw;
        if (r.bottom - r.top <= 0 || r.right - r.left <= 0) continue;
        if (TransitionDensityIn(full.get(), r) > param->jump_times) kept.push_back(r);
    }
    if (kept.empty()) {
        list->count = 0;
        return IL_OK;
    }
    auto *rects = static_cast<IL_RECT *>(std::malloc(kept.size() * sizeof(IL_RECT)));
    if (!rects) return IL_ERR_MEMORY;
    for (size_t i = 0; i < kept.size(); ++i) rects[i] = kept[i];
    list->rects = rects;
    list->count = int32_t(kept.size());
    return IL_OK;
}

IL_API void IL_FreeRectList(IL_CANDIDATE_REGION_LIST *list) {
    if (!list || list->count <= 0) return;
    std::free(list->rects);
    list->rects = nullptr;
}
