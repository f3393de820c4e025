/* Orientation by component rows (method 6).
 *
 *   IL_OrientByComponentRows   across or down from component shapes, then up or
 *                              down from where each row's inkiest line lies
 *   IL_HeaviestRow             first pixel line of a rectangle with the most ink
 */
#include <algorithm>
#include <vector>

#include "analysis/orient_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

zrects::RectList Kept(const ComponentLabels &labels, int32_t m, int32_t M) {
    zrects::RectList kept;
    for (int32_t l = 1; l <= labels.count; ++l) {
        const IL_RECT &r = labels.rects[l];
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        if (w >= m && w <= M && h >= m && h <= M) kept.push_back(r);
    }
    return kept;
}

// Whether a row reads upright: in Latin print more letters rise above the
// x-height (ascenders, capitals, digits) than fall below the baseline. The
// x-height band is the median top and bottom of the row's letters; a letter
// counts when it reaches a sixth of that band beyond it (round letters
// overshoot less, and a slight tilt stays within it).
int RowLean(const zrects::RectList &kept, const IL_RECT &row) {
    std::vector<int32_t> tops, bottoms;
    for (const IL_RECT &k : kept)
        if (k.left >= row.left && k.right <= row.right && k.top >= row.top && k.bottom <= row.bottom)
            tops.push_back(k.top), bottoms.push_back(k.bottom);
    if (tops.size() < 3) return 0;
    const size_t mid = tops.size() / 2;
    std::nth_element(tops.begin(), tops.begin() + mid, tops.end());
    std::nth_element(bottoms.begin(), bottoms.begin() + mid, bottoms.end());
    const int64_t T = tops[mid], B = bottoms[mid], reach = std::max<int64_t>(1, (B - T) / 6);
    int64_t up = 0, down = 0;
    for (size_t i = 0; i < tops.size(); ++i) {
        up += tops[i] < T - reach;
        down += bottoms[i] > B + reach;
    }
    return up > down ? 1 : down > up ? -1 : 0;
}

int Rows(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image copy;
    {
        KeepInput keep(image);
        if (image->flags & IL_FLAG_BOTTOMUP) {
            IL_IMAGE p = nullptr;
            const int rc = IL_ToPlainBuffer(image, &p, image->flags & ~(IL_FLAG_BOTTOMUP | IL_FLAG_HANDOVER));
            copy.reset(p);
            if (rc != IL_OK) return rc;
        } else {
            copy.reset(CopyOf(image));
        }
    }
    if (!copy) return IL_ERR_FAIL;
    IL_IMAGE norm = nullptr;
    int rc = IL_AutoInvert(copy.get(), &norm);
    copy.reset();
    Image g(norm);
    if (rc != IL_OK) return rc;
    if (!g) return IL_ERR_FAIL;
    if (Type(g.get()) != IL_TYPE_GRAY8) {
        g.reset(zorient::Gray8(g.get()));
        if (!g) return IL_ERR_FAIL;
    }
    const uint32_t r = image->block->xres;
    const double s = r < 76 ? 1.0 : r / 300.0;
    const int32_t m = r < 76 ? 6 : int32_t(s * 6 + 0.5);
    const int32_t M = int32_t(std::min(Width(g.get()), Height(g.get())) * 0.5 + 0.5);
    zrects::RectList kept;
    {
        ComponentLabels labels;
        rc = labels.Label(g.get());
        if (rc != IL_OK) return rc;
        kept = Kept(labels, m, M);
    }
    double angle = 0;
    int64_t sw = 0, sh = 0;
    for (const IL_RECT &k : kept) sw += k.right - k.left, sh += k.bottom - k.top;
    // Printed letters stand taller than wide (ascenders, descenders, narrow
    // stems): summed widths beating summed heights is text running down.
    if (!kept.empty() && sw > sh) {
        Image turned(zorient::Turned(g.get(), 0, 90));
        if (!turned) return IL_ERR_FAIL;
        g = std::move(turned);
        ComponentLabels labels;
        if (labels.Label(g.get()) != IL_OK) return IL_ERR_MEMORY;
        kept = Kept(labels, m, M);
        angle = 90;
    }
    zrects::RectList rows;
    zrects::IL_GroupNearbyRects(kept, rows, int32_t(s * 200 + 0.5), 0, 0, 1);
    if (rows.empty()) return IL_ERR_NOT_FOUND;
    int64_t low = 0, high = 0;
    for (const IL_RECT &row : rows) {
        const int lean = RowLean(kept, row);
        if (lean > 0) ++low;
        else if (lean < 0) ++high;
    }
    if (low < high) angle += 180;
    g.reset();
    IL_IMAGE turned = zorient::Turned(image, 0, angle);
    if (!turned) return IL_ERR_FAIL;
    *out = turned;
    if (param) param->angle = angle;
    return IL_OK;
}

}  // namespace

IL_API int IL_HeaviestRow(IL_IMAGE image, IL_RECT rect, int32_t *index) {
    if (!Valid(image) || !index) return IL_ERR_PARAM;
    Image copy;
    {
        KeepInput keep(image);
        copy.reset(Cleared(IL_CopyRect(image, &rect, 0, nullptr, nullptr)));
    }
    if (!copy || Type(copy.get()) != IL_TYPE_GRAY8) return IL_ERR_NOT_FOUND;
    const uint32_t W = Width(copy.get()), H = Height(copy.get());
    const bool up = copy->flags & IL_FLAG_BOTTOMUP;
    int64_t best = 30;
    int32_t at = 0;
    for (uint32_t line = 0; line < H; ++line) {
        const uint8_t *p = StoredRow(copy.get(), up ? H - 1 - line : line);
        const int64_t n = std::count(p, p + W, uint8_t(0));
        if (n > best) best = n, at = int32_t(line);
    }
    *index = at;
    return IL_OK;
}

IL_API int IL_OrientByComponentRows(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param) {
    try {
        return Rows(image, out, param);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
