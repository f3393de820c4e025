/* Gray-level histogram analysis.
 *
 *   IL_AnalyzeHistogram        highest and lowest occupied levels, or peaks and valleys on 64 bins
 *   IL_FreeHistogramAnalysis   frees the lists it handed out
 */
#include <algorithm>
#include <functional>
#include <vector>

#include "processing/page_internal.h"
#include "processing/proc_internal.h"
#include "simd/histogram.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

void Histogram(const IL_IMAGE_OBJECT *img, uint64_t *h) {
    uint64_t t[zsimd::kHistogramTables][256] = {};
    for (uint32_t y = 0; y < Height(img); ++y) zsimd::CountBytes(StoredRow(img, y), Width(img), t);
    for (int v = 0; v < 256; ++v) {
        h[v] = 0;
        for (const auto &table : t) h[v] += table[v];
    }
}

int32_t Count(uint64_t c) { return int32_t(std::min<uint64_t>(c, 0x7FFFFFFF)); }

void IL_HistogramExtremes(const uint64_t *h, uint32_t method, IL_HIST_ANALYSIS *r) {
    if (method == 0 || method == 5)
        for (int v = 255; v >= 0; --v)
            if (h[v]) {
                r->nMaxLevel = v;
                r->nMaxLevelCount = Count(h[v]);
                break;
            }
    if (method == 1 || method == 5)
        for (int v = 0; v < 256; ++v)
            if (h[v]) {
                r->nMinLevel = v;
                r->nMinLevelCount = Count(h[v]);
                break;
            }
}

// The level of bin k - 1 whose count is best by `better` (a tie keeps the higher level).
template <class Better>
IL_HIST_ENTRY BinLevel(const uint64_t *h, int k, Better better) {
    int best = 4 * k - 4;
    for (int v = 4 * k - 3; v <= 4 * k - 1; ++v)
        if (!better(h[best], h[v])) best = v;
    return {best, Count(h[best])};
}

// A fresh list of the entries. An empty list is no allocation: the record's
// free call skips lists whose count is 0, so one would be lost.
struct List {
    IL_HIST_ENTRY *entries = nullptr;
    int32_t count = 0;
    bool ok = true;
};

List NewList(const std::vector<IL_HIST_ENTRY> &v) {
    List l;
    if (v.empty()) return l;
    l.entries = static_cast<IL_HIST_ENTRY *>(IL_Calloc(uint32_t(v.size() * sizeof(IL_HIST_ENTRY)), 0, 0));
    if (!l.entries) {
        l.ok = false;
        return l;
    }
    std::copy(v.begin(), v.end(), l.entries);
    l.count = int32_t(v.size());
    return l;
}

}  // namespace

namespace zproc {

int AnalyzeCounts(const uint64_t *h, int32_t method, IL_HIST_ANALYSIS *result) {
    return zpage::Guarded([&]() -> int {
        if (method != 0 && method != 1 && method != 4 && method != 5) return IL_OK;
        if (method != 4) {
            IL_HistogramExtremes(h, uint32_t(method), result);
            return IL_OK;
        }
        double v[64], d[65];
        for (int k = 0; k < 64; ++k) v[k] = double(h[4 * k] + h[4 * k + 1] + h[4 * k + 2] + h[4 * k + 3]) * 0.25;
        d[0] = 0;
        for (int k = 1; k < 64; ++k) d[k] = v[k] - v[k - 1];
        d[64] = -v[63];
        std::vector<IL_HIST_ENTRY> peaks, valleys;
        for (int k = 1; k <= 64; ++k) {
            if (d[k - 1] >= 0 && d[k] < 0) peaks.push_back(BinLevel(h, k, std::greater<uint64_t>()));
            if (d[k - 1] < 0 && d[k] >= 0) valleys.push_back(BinLevel(h, k, std::less<uint64_t>()));
        }
        // The record is packed: its list pointers are set as fields, never through addresses.
        bool ok = true;
        if (result->pPeaks) {
            const List l = NewList(peaks);
            result->pPeaks = l.entries;
            result->nPeakCount = l.count;
            ok &= l.ok;
        }
        if (result->pValleys) {
            const List l = NewList(valleys);
            result->pValleys = l.entries;
            result->nValleyCount = l.count;
            ok &= l.ok;
        }
        if (ok) return IL_OK;
        // Never half filled: what was had is freed again.
        IL_FreeHistogramAnalysis(result);
        result->pPeaks = result->pValleys = nullptr;
        return IL_ERR_FAIL;
    });
}

}  // namespace zproc

IL_API int IL_AnalyzeHistogram(IL_IMAGE gray, int32_t method, IL_HIST_ANALYSIS *result) {
    return zpage::Guarded([&]() -> int {
        if (!Valid(gray) || !result || Type(gray) != IL_TYPE_GRAY8) return IL_ERR_PARAM;
        if (method != 0 && method != 1 && method != 4 && method != 5) return IL_OK;
        uint64_t h[256];
        Histogram(gray, h);
        return AnalyzeCounts(h, method, result);
    });
}

IL_API int IL_FreeHistogramAnalysis(IL_HIST_ANALYSIS *result) {
    if (!result) return IL_OK;
    if (result->nPeakCount > 0) {
        IL_Free(result->pPeaks);
        result->pPeaks = nullptr;
    }
    if (result->nValleyCount > 0) {
        IL_Free(result->pValleys);
        result->pValleys = nullptr;
    }
    return IL_OK;
}
