/* Contrast map of the region locators.
 *
 *   zcust::ContrastComponents   components of the thresholded contrast map, nested ones widened
 *
 * The gray page (mean of the three bytes), its 5 x 5 minimum, the contrast
 * 255 - |g - m| inside the margin and the histogram for Otsu's level come
 * from one pass over the page's rows: gray rows and their row minima are kept
 * in rings of five rows, so only the map itself is written out.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "processing/label_runs.h"
#include "record/il_units.h"
#include "simd/contrast_count.h"
#include "simd/gray_rows.h"
#include "simd/two_level.h"
#include "simd/window_rows.h"
#include "threshold/threshold_internal.h"

using namespace zproc;

namespace {

constexpr int kReach = 2;              // the minimum's radius
constexpr int kRing = 2 * kReach + 1;  // rows the column minimum reads

// The contrast map of an 8-bit gray or 24-bit top-down page into `out`, with
// its histogram. Rows outside the margin are paper and need no gray at all.
// With `stored` the map's pixels are not written: only the blocks
// zsimd::ContrastRow marks there (row y's marks from y * BlockWords (W)) go to
// `packed`, in raster order; the others hold no level below 256 - kNearTopBand.
int ContrastMap(IL_IMAGE page, int32_t M, Image &out, uint64_t *hist, std::vector<uint64_t> *stored,
                std::vector<uint8_t> *packed) {
    const bool colour = Type(page) == IL_TYPE_RGB24;
    Image gray;
    IL_IMAGE src = page;
    if (!colour) {
        if (zcust::Gray(page, 3, gray) != IL_OK) return IL_ERR_MEMORY;
        src = gray.get();
    }
    const int64_t W = Width(src), H = Height(src);
    // Every pixel of the map is written, or it only gives the size.
    out.reset(ilrec::create_padding_cleared(IL_TYPE_GRAY8, Width(src), Height(src), src->block->xres, src->block->yres,
                                            IL_FLAG_PAD4 | (src->flags & kBottomUp)));
    if (!out) return IL_ERR_MEMORY;
    std::vector<uint8_t> rings;
    const size_t words = BlockWords(uint64_t(W)), row_blocks = (size_t(W) + 63) / 64;
    size_t kept = 0;  // blocks packed
    try {
        rings.resize(size_t(W) * 2 * kRing);
        if (stored) stored->assign(words * size_t(H), 0);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
    uint8_t *const grays = rings.data(), *const mins = grays + size_t(W) * kRing;
    auto grayRow = [&](int64_t y) -> const uint8_t * {
        return colour ? grays + size_t(y % kRing) * size_t(W) : StoredRow(src, uint32_t(y));
    };
    auto minRow = [&](int64_t y) { return mins + size_t(y % kRing) * size_t(W); };
    // Inside the margin: columns lo..hi of rows y0..y1 (M..H - M).
    const int64_t lo = std::max<int64_t>(0, M), hi = std::min<int64_t>(W - 1, W - M);
    const int64_t y0 = std::max<int64_t>(0, M), y1 = lo > hi ? -1 : std::min<int64_t>(H - 1, H - M);
    const int64_t last = y1 >= y0 ? std::min(H - 1, y1 + kReach) : -1;
    int64_t next = std::max<int64_t>(0, y0 - kReach);  // next row through the gray and row minimum
    auto advance = [&](int64_t upto) {
        for (; next <= upto; ++next) {
            if (colour) {
                zsimd::GrayRow(3, StoredRow(src, uint32_t(next)), grays + size_t(next % kRing) * size_t(W), size_t(W));
            }
            zsimd::MinOfFive(grayRow(next), minRow(next), size_t(W));
        }
    };
    uint64_t t[zsimd::kHistogramTables][256] = {};
    for (int64_t y = 0; y < H; ++y) {
        uint8_t *d = StoredRow(out.get(), uint32_t(y));
        if (y < y0 || y > y1) {
            if (!stored) std::memset(d, 255, size_t(W));
            continue;
        }
        advance(std::min(H - 1, y + kReach));
        // The clipped rows y - 2 .. y + 2, the first repeated for missing ones.
        const int64_t a = std::max<int64_t>(0, y - kReach), b = std::min(H - 1, y + kReach);
        const uint8_t *r[kRing];
        for (int k = 0; k < kRing; ++k) r[k] = minRow(std::min(b, a + k));
        if (stored) {
            if (64 * (kept + row_blocks) > packed->size()) {
                // Paper pages keep a tenth of the blocks or less: room for a fifth, then doubled.
                try {
                    packed->resize(std::max({2 * packed->size(), 64 * (kept + row_blocks),
                                             64 * row_blocks * size_t(H) / 5}));
                } catch (...) {
                    return IL_ERR_MEMORY;
                }
            }
            kept += zsimd::ContrastRow(grayRow(y), r, d, size_t(W), size_t(lo), size_t(hi), t,
                                       stored->data() + size_t(y) * words, packed->data() + 64 * kept);
            continue;
        }
        zsimd::ContrastRow(grayRow(y), r, d, size_t(W), size_t(lo), size_t(hi), t, nullptr, nullptr);
        std::memset(d, 255, size_t(lo));
        std::memset(d + hi + 1, 255, size_t(W - 1 - hi));
    }
    advance(last);
    for (int v = 0; v < 256; ++v) {
        hist[v] = 0;
        for (const auto &table : t) hist[v] += table[v];
    }
    // Every pixel outside the margin is paper.
    hist[255] += uint64_t(W) * uint64_t(H) - uint64_t(y1 >= y0 ? (y1 - y0 + 1) * (hi - lo + 1) : 0);
    return IL_OK;
}

}  // namespace

namespace zcust {

int ContrastComponents(IL_IMAGE page, int32_t M, bool narrow, std::vector<IL_RECT> &rects) {
    Image g;
    uint64_t hist[256];
    // The labelling alone needs only the blocks holding levels below t: when
    // t lies above the band the blocks left out may hold, the map is made whole.
    std::vector<uint64_t> stored;
    std::vector<uint8_t> packed;
    bool blocks = !narrow;
    if (ContrastMap(page, M, g, hist, blocks ? &stored : nullptr, &packed) != IL_OK) return IL_ERR_MEMORY;
    const uint8_t t = zthr::OtsuLevel(hist);
    if (blocks && t > 256 - zsimd::kNearTopBand) {
        blocks = false;
        if (ContrastMap(page, M, g, hist, nullptr, nullptr) != IL_OK) return IL_ERR_MEMORY;
    }
    ComponentLabels labels;
    int rc;
    if (narrow) {
        const size_t w = Width(g.get());
        for (uint32_t y = 0; y < Height(g.get()); ++y) {
            uint8_t *p = StoredRow(g.get(), y);
            zsimd::TwoLevelBytes(p, p, w, t, 0, 255, false);
        }
        Image n;
        if (MinFilter(g.get(), 1, n) == IL_OK) g = std::move(n);
        rc = labels.Boxes(g.get());
    } else {
        // The labelling reads the map below t as the thresholded image's 0 pixels.
        rc = !blocks ? LabelBoxesBelow(g.get(), t, &labels.rects, &labels.counts, &labels.count)
                     : LabelBoxesBelowInBlocks(g.get(), t, stored.data(), packed.data(), &labels.rects,
                                               &labels.counts, &labels.count);
    }
    if (rc != IL_OK) return rc;
    rects.assign(labels.rects + 1, labels.rects + 1 + std::max(0, labels.count));
    AdoptContainers(rects);
    return IL_OK;
}

}  // namespace zcust
