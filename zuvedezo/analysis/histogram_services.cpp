/* Gray-level services of the analysis area used by the threshold finders.
 *
 *   IL_ThresholdReplace                           in-place two-level replacement
 *   IL_AnalyzeHistogram, IL_FreeHistogramAnalysis white level, peak and valley lists
 *   IL_GrayHistogramThreshold                     valley between the main peak and a strong distant one
 */
#include <algorithm>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

void GrayHistogram(const IL_IMAGE_OBJECT *img, uint64_t *h) {
    std::fill(h, h + 256, 0);
    for (uint32_t y = 0; y < Height(img); ++y) {
        const uint8_t *p = StoredRow(img, y);
        for (uint32_t x = 0; x < Width(img); ++x) ++h[p[x]];
    }
}

IL_HIST_ENTRY *CopyEntries(const std::vector<IL_HIST_ENTRY> &v) {
    if (v.empty()) return nullptr;
    auto *p = static_cast<IL_HIST_ENTRY *>(IL_Calloc(uint32_t(v.size() * sizeof(IL_HIST_ENTRY)), 0, 0));
    if (p) std::copy(v.begin(), v.end(), p);
    return p;
}

}  // namespace

IL_API int IL_ThresholdReplace(IL_IMAGE image, int32_t level, int32_t below, int32_t above, int32_t mode) {
    if (!Valid(image) || (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24)) return IL_ERR_PARAM;
    // Read as unsigned: a negative level is out of range as well.
    if (uint32_t(level) > 255) return IL_ERR_MEMORY;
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

IL_API int IL_AnalyzeHistogram(IL_IMAGE gray, int32_t method, IL_HIST_ANALYSIS *result) {
    if (!Valid(gray) || !result || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    uint64_t h[256];
    GrayHistogram(gray, h);
    const uint64_t n = uint64_t(Width(gray)) * Height(gray);
    if (method == 0) {
        // White reference: the level below which 99 % of the pixels lie.
        uint64_t acc = 0;
        int level = 255;
        for (int i = 0; i < 256; ++i) {
            acc += h[i];
            if (n && acc * 100 >= n * 99) {
                level = i;
                break;
            }
        }
        result->level = std::max(level, 1);
        return IL_OK;
    }
    if (method != 4) return IL_ERR_PARAM;
    // Peaks of the five-level mean; a valley is the lowest level between two peaks.
    double s[256];
    for (int i = 0; i < 256; ++i) {
        double sum = 0;
        int c = 0;
        for (int j = std::max(0, i - 2); j <= std::min(255, i + 2); ++j, ++c) sum += double(h[j]);
        s[i] = sum / c;
    }
    std::vector<IL_HIST_ENTRY> peaks, valleys;
    for (int i = 0; i < 256; ++i) {
        const bool left = i == 0 || s[i] > s[i - 1];
        int j = i;
        while (j < 255 && s[j + 1] == s[i]) ++j;
        const bool right = j == 255 || s[j] > s[j + 1];
        if (left && right && s[i] > 0) peaks.push_back({(i + j) / 2, int32_t(std::min<uint64_t>(h[(i + j) / 2], 0x7FFFFFFF))});
        i = j;
    }
    for (size_t p = 0; p + 1 < peaks.size(); ++p) {
        int best = peaks[p].level;
        for (int i = peaks[p].level; i <= peaks[p + 1].level; ++i)
            if (s[i] < s[best]) best = i;
        valleys.push_back({best, int32_t(std::min<uint64_t>(h[best], 0x7FFFFFFF))});
    }
    result->peaks = CopyEntries(peaks);
    result->valleys = CopyEntries(valleys);
    if ((!peaks.empty() && !result->peaks) || (!valleys.empty() && !result->valleys)) {
        IL_FreeHistogramAnalysis(result);
        return IL_ERR_FAIL;
    }
    result->peak_count = int32_t(peaks.size());
    result->valley_count = int32_t(valleys.size());
    return IL_OK;
}

IL_API void IL_FreeHistogramAnalysis(IL_HIST_ANALYSIS *result) {
    if (!result) return;
    IL_Free(result->peaks);
    IL_Free(result->valleys);
    result->peaks = result->valleys = nullptr;
    result->peak_count = result->valley_count = 0;
}

IL_API int IL_GrayHistogramThreshold(IL_IMAGE gray, uint8_t *threshold) {
    if (!Valid(gray) || !threshold || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
    IL_HIST_ANALYSIS a = {};
    a.size = 52;
    if (int rc = IL_AnalyzeHistogram(gray, 4, &a)) return rc;
    // The strongest peak, and the peak that is both strong and far from it
    // (count x squared distance); the threshold is the lowest valley between.
    int p1 = -1, p2 = -1;
    for (int i = 0; i < a.peak_count; ++i)
        if (p1 < 0 || a.peaks[i].count > a.peaks[p1].count) p1 = i;
    double best_score = 0;
    for (int i = 0; i < a.peak_count; ++i) {
        const double d = double(a.peaks[i].level - a.peaks[p1].level);
        const double score = double(a.peaks[i].count) * d * d;
        if (i != p1 && score > best_score) {
            best_score = score;
            p2 = i;
        }
    }
    int t = 128;
    if (p2 >= 0) {
        const int lo = std::min(p1, p2), hi = std::max(p1, p2);
        int best = lo;
        for (int v = lo; v < hi; ++v)
            if (a.valleys[v].count < a.valleys[best].count) best = v;
        t = a.valleys[best].level;
    }
    IL_FreeHistogramAnalysis(&a);
    *threshold = uint8_t(t);
    return IL_OK;
}
