/* Skew from the text: character components chained into rows from left to
 * right, each row's slope one estimate.
 *
 *   IL_Content_DeskewEX    most frequent row angle in whole degrees (slot 215)
 *   IL_DeskewByContentEx   median row angle, and the page turned by it (slot 241)
 */
#include <algorithm>
#include <new>
#include <vector>

#include "analysis/rect_lists.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_orient.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

int TextMask(IL_IMAGE image, Image *mask) {
    IL_IMAGE t = nullptr;
    const int rc = zrects::TextRowMask(image, &t);
    // The mask takes over the image before the code is returned, so an image delivered along with
    // an error is still released.
    mask->reset(t);
    return rc;
}

// Angles of the rows of two or more rectangles, chained until the list is empty.
template <class Take>
void RowAngles(IL_IMAGE image, zrects::RectList &list, Take take) {
    // The loop ends only because each call moves rectangles out of the list into the chain; the
    // caller's list is empty afterwards. A chain of one rectangle has no slope and is dropped. The
    // angle runs between the bottom left corners of the first and last rectangle.
    while (!list.empty()) {
        zrects::RectList chain;
        zrects::IL_ChainComponents(image, list, chain);
        if (chain.size() < 2) continue;
        const IL_POINT32 a = {chain.front().left, chain.front().bottom};
        const IL_POINT32 b = {chain.back().left, chain.back().bottom};
        int32_t whole = 0;
        const double deg = IL_AngleDegrees(a, b, &whole);
        take(deg, whole);
    }
}

int ContentBody(IL_IMAGE image, int32_t *angle) {
    Image bw;
    if (TextMask(image, &bw) != IL_OK || !bw) return IL_ERR_MEMORY;
    zrects::RectList list;
    {
        ComponentLabels labels;  // rectangles only: no label map
        if (labels.Boxes(bw.get()) != IL_OK || labels.count <= 0) return IL_ERR_MEMORY;
        list.assign(labels.rects, labels.rects + labels.count);  // labels 0 to n - 1
    }
    bw.reset();
    std::vector<int> hist(181, 0);
    bool any = false;
    RowAngles(image, list, [&](double, int32_t a) {
        // Bin 0 stands for -90 degrees and bin 180 for 90; angles beyond that fall into the end
        // bins.
        ++hist[size_t(std::clamp(a + 90, 0, 180))];
        any = true;
    });
    if (!any) {
        *angle = 0;
        return IL_OK;
    }
    // The result is the row angle with its sign reversed: rows at -2 degrees fill bin 88 and give
    // 2. On a tie the first bin wins, so -2 against 1 also gives 2. Without any row the angle is 0
    // and the call still succeeds.
    const int k = int(std::max_element(hist.begin(), hist.end()) - hist.begin());
    *angle = 90 - k;
    return IL_OK;
}

int ByContentBody(IL_IMAGE image, const IL_DESKEW_CONTENT_PARAM *param, IL_DESKEW_CONTENT_RESULT *result) {
    IL_IMAGE c = nullptr;
    const int copied = IL_CopyWithRowOrder(image, 0, &c);
    Image work(c);
    if (copied != IL_OK) return IL_ERR_MEMORY;
    if (!work) return IL_ERR_FAIL;
    if (Type(work.get()) == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        const int rc = IL_ConvertToGray(work.get(), &g, param->grayMode);
        Image gray(g);
        if (rc != IL_OK) return rc;
        work = std::move(gray);
    }
    Image bw;
    if (int rc = TextMask(work.get(), &bw)) return rc;
    work.reset();
    zrects::RectList list;
    {
        ComponentLabels labels;
        if (int rc = labels.Boxes(bw.get())) return rc;
        // Labels 1 to n - 1, without the slivers.
        for (int i = 1; i < labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            // A difference of 2 or less in either direction drops the rectangle: top 10 with
            // bottom 12 is rejected, bottom 13 is kept.
            if (r.bottom - r.top > 2 && r.right - r.left > 2) list.push_back(r);
        }
    }
    bw.reset();
    std::vector<double> angles;
    RowAngles(image, list, [&](double deg, int32_t) { angles.push_back(deg); });
    KeepInput keep(image);
    // With no rows a requested image is still delivered, as an unturned copy, together with
    // IL_ERR_NOT_FOUND. The caller has to release it in that case too.
    if (angles.empty()) {
        result->angle = 0;
        if (result->ppImage) {
            IL_IMAGE copy = Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
            if (!copy) return IL_ERR_FAIL;
            *result->ppImage = copy;
        }
        return IL_ERR_NOT_FOUND;
    }
    std::sort(angles.begin(), angles.end());
    // The index is half the count, rounded, and anything below 2 becomes 0. Two rows use the
    // smaller angle, four use index 2 and five use index 3 of the sorted list.
    size_t k = size_t(double(angles.size()) / 2 + 0.5);
    if (k < 2) k = 0;
    const double m = angles[std::min(k, angles.size() - 1)];
    // The reversed angle is both reported and used for the rotation. It is set first, so it
    // remains available if the rotation fails.
    result->angle = -m;
    if (result->ppImage) {
        IL_IMAGE turned = Cleared(IL_Rotate_2(image, param->fill, 0, nullptr, nullptr, -m));
        if (!turned) return IL_ERR_FAIL;
        *result->ppImage = turned;
    }
    return IL_OK;
}

}  // namespace

IL_API int IL_Content_DeskewEX(IL_IMAGE image, int32_t *angle) {
    if (!Valid(image) || !angle || image->block->xres < 75) return IL_ERR_PARAM;
    // The vectors may throw when memory runs out; the exception is turned into a return code so
    // that it does not cross the API boundary.
    try {
        return ContentBody(image, angle);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_DeskewByContentEx(IL_IMAGE image, const IL_DESKEW_CONTENT_PARAM *param,
                                IL_DESKEW_CONTENT_RESULT *result) {
    // Null records and a taken image target are refused, never skipped or overwritten.
    if (!Valid(image) || !param || !result || (result->ppImage && *result->ppImage)) return IL_ERR_PARAM;
    if (image->block->xres < 75) return IL_ERR_PARAM;
    try {
        return ByContentBody(image, param, result);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}
