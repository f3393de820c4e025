/* Content regions of a page, found at 100 dpi.
 *
 *   IL_DetectContentRegions   regions of the level range, at the page's resolution
 *   IL_BinarizeForRegions     the working mask: objects 0
 *   IL_UniformBlockMask       255 in blocks of one gray level
 */
#include <cmath>

#include "processing/proc_internal.h"
#include "processing/weak_links.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// x fills the low 32 bits and y the high 32. Both pass through uint32_t first, so a negative x
// can't spread its sign bits over y: Corner(15, 10) gives 0x0000000A0000000F.
inline uint64_t Corner(int64_t x, int64_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

// Level of the most frequent histogram peak that is neither 0 nor 255 (0 when none).
int32_t MainPeak(IL_IMAGE gray) {
    IL_HIST_ANALYSIS h{};
    IL_HIST_ENTRY ask{};
    h.nSize = 52;
    h.pPeaks = &ask;  // non-null asks for the peak list
    if (IL_AnalyzeHistogram(gray, 4, &h) != IL_OK) return 0;
    int32_t level = 0, best = -1;
    // When pPeaks still points at ask, no list was supplied; the loop is then skipped, as ask is a
    // single entry and must not be indexed up to nPeakCount. The strict comparison below keeps the
    // first of several equally frequent peaks.
    for (int32_t i = 0; h.pPeaks != &ask && i < h.nPeakCount; ++i) {
        const IL_HIST_ENTRY &p = h.pPeaks[i];
        if (p.nGrayLevel != 0 && p.nGrayLevel != 255 && p.nPixelCount > best) {
            best = p.nPixelCount;
            level = p.nGrayLevel;
        }
    }
    IL_FreeHistogramAnalysis(&h);
    return level;
}

}  // namespace

// Works on a max-filtered gray copy: the levels from the main peak up to upper are replaced, then
// the copy is cut into blocks, and a block whose sharpness measures 0 is filled with 255 in the
// mask. out must point to a null handle and is set only on success.
IL_API int IL_UniformBlockMask(IL_IMAGE image, int32_t upper, int32_t block_width, int32_t block_height,
                               IL_IMAGE *out) {
    if (!Valid(image) || !out || *out || block_width <= 0 || block_height <= 0) return IL_ERR_PARAM;
    IL_IMAGE d = nullptr;
    if (IL_MaxFilter(image, &d, 1, 0, nullptr, nullptr) != IL_OK || !d) {
        if (d) IL_FreeImage(d);
        return IL_ERR_MEMORY;
    }
    Image work(d);
    if (Type(work.get()) != IL_TYPE_GRAY8) {
        work.reset(GrayCopy(work.get()));
        if (!work) return IL_ERR_MEMORY;
    }
    int32_t e = MainPeak(work.get());
    // A main peak above upper would give a reversed range, so the lower end falls back to half of
    // upper, rounded: upper 200 with a peak at 230 replaces 100 to 200.
    if (upper < e) e = int32_t(upper * 0.5 + 0.5);
    IL_ReplaceColorRange(work.get(), e, upper, 0, 255, 1);
    Image mask(NewGray8Like(work.get(), work->flags));
    if (!mask) return IL_ERR_FAIL;
    const uint32_t W = Width(work.get()), H = Height(work.get());
    // The division drops incomplete blocks at the right and bottom, which keeps the rectangles
    // inside the image: width 100 with blocks of 15 gives 6 columns, the last ending at column 89.
    const uint32_t columns = W / uint32_t(block_width), bands = H / uint32_t(block_height);
    // The first column of blocks and the first row band are never marked.
    for (uint32_t by = 1; by < bands; ++by)
        for (uint32_t bx = 1; bx < columns; ++bx) {
            const int32_t x0 = int32_t(bx) * block_width, y0 = int32_t(by) * block_height;
            const IL_RECT r = {x0, y0, x0 + block_width, y0 + block_height};
            Image block(IL_CopyRect(work.get(), &r, 0, nullptr, nullptr));
            // Starts at 1, so a block counts as uniform only if the measurement writes 0.
            uint32_t sharpness = 1;
            if (!block || IL_MeasureSharpness(block.get(), &sharpness) != IL_OK) return IL_ERR_MEMORY;
            if (sharpness == 0)
                IL_FillRect(mask.get(), Corner(x0, y0), Corner(x0 + block_width - 1, y0 + block_height - 1), 255);
        }
    *out = mask.release();
    return IL_OK;
}

IL_API int IL_BinarizeForRegions(IL_IMAGE image, const IL_CONTENT_REGION_PARAM *param, IL_IMAGE *out) {
    if (!Valid(image) || !param || !out || *out) return IL_ERR_PARAM;
    Image gray;
    if (Type(image) == IL_TYPE_RGB24 || Type(image) == IL_TYPE_RGB48) {
        IL_IMAGE g = nullptr;
        if (IL_ConvertToGray(image, &g, 1) != IL_OK || !g) {
            if (g) IL_FreeImage(g);
            return IL_ERR_MEMORY;
        }
        gray.reset(g);
    } else {
        gray.reset(GrayCopy(image));
    }
    if (!gray) return IL_ERR_MEMORY;
    Image levels(CopyOf(gray.get()));
    if (!levels) return IL_ERR_MEMORY;
    IL_ReplaceColorRange(levels.get(), param->byLow, param->byHigh, 0, 255, 1);
    if (param->nMode == 1) {
        IL_IMAGE m = nullptr;
        // The block mask is taken from gray, which still has the page's levels; levels has lost
        // them in the replacement above.
        if (IL_UniformBlockMask(gray.get(), param->byHigh, 15, 10, &m) != IL_OK || !m) {
            if (m) IL_FreeImage(m);
            return IL_ERR_MEMORY;
        }
        Image uniform(m);
        // The smaller value: 255 stays only outside the range and in a uniform block.
        IL_IMAGE both = nullptr;
        if (int rc = IL_CombineImages(levels.get(), uniform.get(), &both, 1)) return rc;
        levels.reset(both);
        if (!levels) return IL_ERR_MEMORY;
    }
    IL_IMAGE inv = Cleared(IL_Invert(levels.get(), 0, nullptr, nullptr));
    if (!inv) return IL_ERR_MEMORY;
    *out = inv;
    return IL_OK;
}

IL_API int IL_DetectContentRegions(IL_IMAGE image, const IL_CONTENT_REGION_PARAM *param, IL_REGION_LIST *list) {
    if (!Valid(image) || !param || !list) return IL_ERR_PARAM;
    // A weakly linked function can have a null address, so it is tested before the call below.
    if (!IL_CopyWithRowOrder) return IL_ERR_FAIL;
    KeepInput keep(image);
    Image low(ReduceTo(image, 100));
    if (!low) return IL_ERR_FAIL;
    // Read after the resampling, which takes a missing resolution as 150 dpi.
    const double sx = image->block->xres / 100.0, sy = image->block->yres / 100.0;
    IL_IMAGE t = nullptr;
    if (IL_CopyWithRowOrder(low.get(), 0, &t) != IL_OK || !t) {
        if (t) IL_FreeImage(t);
        return IL_ERR_MEMORY;
    }
    Image top_down(t);
    low.reset();
    IL_IMAGE b = nullptr;
    if (int rc = IL_BinarizeForRegions(top_down.get(), param, &b)) return rc;
    if (!b) return IL_ERR_MEMORY;
    Image work(b);
    if (int rc = IL_GroupComponentsIntoRegions(work.get(), param, list)) return rc;
    // Back from 100 dpi to page pixels, rounded to the nearest, with a factor for each axis: at
    // 300 by 150 dpi a left edge of 10 becomes 30 and a top edge of 7 becomes 11.
    for (int32_t i = 0; i < list->nCount; ++i) {
        IL_RECT &r = list->pRects[i];
        r.left = int32_t(r.left * sx + 0.5);
        r.right = int32_t(r.right * sx + 0.5);
        r.top = int32_t(r.top * sy + 0.5);
        r.bottom = int32_t(r.bottom * sy + 0.5);
    }
    keep.Consume();
    return IL_OK;
}
