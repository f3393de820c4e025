/* Gray-level services of the analysis area used by the threshold finders.
 *
 *   IL_ThresholdReplace                           in-place two-level replacement
 *   IL_GrayHistogramThreshold                     valley between the main peak and a strong distant one
 */
#include <algorithm>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

IL_API int IL_ThresholdReplace(IL_IMAGE image, int32_t level, int32_t below, int32_t above, int32_t mode) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    if (level > 255) return IL_ERR_MEMORY;
    const int K = Type(image) == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < Height(image); ++y) {
        uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < Width(image); ++x, p += K) {
            int dark = 0;
            for (int k = 0; k < K; ++k) dark += p[k] < level;
            const bool is_below = K == 1 ? dark == 1 : (mode == 1 ? dark == 3 : dark > 0);
            const int v = is_below ? below : above;
            if (v < 0) continue;
            for (int k = 0; k < K; ++k) p[k] = uint8_t(v);
        }
    }
    return IL_OK;
}

IL_API int IL_GrayHistogramThreshold(IL_IMAGE gray, uint8_t *threshold) {
    if (!Valid(gray) || !threshold || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    IL_HIST_ENTRY want;
    IL_HIST_ANALYSIS a = {};
    a.nSize = 52;
    a.pPeaks = a.pValleys = &want;
    if (int rc = IL_AnalyzeHistogram(gray, 4, &a)) return rc;
    // The strongest peak, and the peak that is both strong and far from it
    // (count x squared distance); the threshold is the lowest valley between.
    int p1 = -1, p2 = -1;
    for (int i = 0; i < a.nPeakCount; ++i)
        if (p1 < 0 || a.pPeaks[i].nPixelCount > a.pPeaks[p1].nPixelCount) p1 = i;
    double best_score = 0;
    for (int i = 0; i < a.nPeakCount; ++i) {
        const double d = double(a.pPeaks[i].nGrayLevel - a.pPeaks[p1].nGrayLevel);
        const double score = double(a.pPeaks[i].nPixelCount) * d * d;
        if (i != p1 && score > best_score) {
            best_score = score;
            p2 = i;
        }
    }
    int t = 128;
    if (p2 >= 0) {
        const int lo = std::min(p1, p2), hi = std::max(p1, p2);
        int best = lo;
        for (int v = lo; v < hi && v < a.nValleyCount; ++v)
            if (a.pValleys[v].nPixelCount < a.pValleys[best].nPixelCount) best = v;
        t = a.pValleys[best].nGrayLevel;
    }
    IL_FreeHistogramAnalysis(&a);
    *threshold = uint8_t(t);
    return IL_OK;
}
