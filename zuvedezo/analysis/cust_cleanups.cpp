/* Customer page cleanups and the field-pair locator.
 *
 *   IL_ValleyThreshold        level between the peaks of the level histogram
 *   IL_CustWhitenBackground   dark content kept, the rest white (customer slot 17)
 *   IL_TraceHorizontalRuns, IL_TraceVerticalRuns, IL_DrawHorizontalLineMask,
 *   IL_DrawVerticalLineMask, IL_CustRemoveRulingLines   ruling lines whitened (slot 21)
 *   IL_FindFieldBox, IL_FindFieldPair, IL_CustLocateFieldPair   two fields of a form (slot 3)
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/cust_ops.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_projection.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using zcust::Scaled;
using zcust::ScaleOf;
using zrects::RectList;

namespace {

// Cleans scanned pages and finds two fields on a form, in three separate paths built from shared
// filters and crops. Whitening derives a mask from a histogram level and applies it to the
// untouched input. Ruling removal traces long runs in a line image, draws them as a mask and
// combines that with the page. The field search brings the page to landscape, works on a central
// strip, uses projection bands to decide whether it is upside down, and falls back on those bands
// when the line search fails. Its rectangles refer to the turned output image, not to the input.
struct Bands {
    int32_t count = 0;
    IL_PROJECT_INFO *bands = nullptr;
    ~Bands() { IL_FreeProjection(&bands); }
    // May be called again on the same object, because the earlier bands are released first.
    // Success means at least one band, so bands[0] can be read after IL_OK; an empty projection is
    // reported as IL_ERR_MEMORY.
    int Make(IL_IMAGE mask, int32_t minimum) {
        IL_FreeProjection(&bands);
        count = 0;
        IL_GetProjection(mask, IL_PROJECTION_HORIZONTAL, nullptr, minimum, &count, &bands);
        return bands && count > 0 ? IL_OK : IL_ERR_MEMORY;
    }
};

IL_IMAGE Turned(IL_IMAGE img, double angle) {
    KeepInput keep(img);
    return Cleared(IL_Rotate_2(img, 0, 0, nullptr, nullptr, angle));
}

// Results are inclusive pixel positions, so the limit is w - 1 and h - 1. With g = 5 and w = 100,
// a span of 2 to 97 becomes 0 to 99. The sums are made in 64 bits, so they cannot overflow before
// the clamp.
IL_RECT Grown(const IL_RECT &r, int64_t g, int64_t w, int64_t h) {
    return {int32_t(std::clamp<int64_t>(r.left - g, 0, w - 1)), int32_t(std::clamp<int64_t>(r.top - g, 0, h - 1)),
            int32_t(std::clamp<int64_t>(r.right + g, 0, w - 1)), int32_t(std::clamp<int64_t>(r.bottom + g, 0, h - 1))};
}

IL_RECT Moved(const IL_RECT &r, int32_t dx, int32_t dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// One segment per inner line of a two-level image: from the line's first ink
// pixel along the run, one step across where the run continues there (same
// line first, then the lower, then the upper neighbour), breaks shorter than
// `bridge` pixels jumped. `along(i, j)` reads ink at position i of line j.
template <class Ink>
void TraceRuns(int64_t lines, int64_t length, int64_t bridge, Ink ink, std::vector<IL_RECT> &segs, bool rows) {
    // The outermost lines start no trace, though a run may step onto them. Ink is not marked as
    // used, so a ruling several pixels thick can yield one segment for each line it covers.
    for (int64_t j = 1; j + 1 < lines; ++j) {
        int64_t i = 0;
        while (i < length && !ink(i, j)) ++i;
        if (i >= length) continue;
        const int64_t i0 = i;
        int64_t cur = j;
        // Going straight on has priority, then a diagonal step, then a jump over a break. Each
        // branch that continues moves i forward, so the loop ends at the latest at the end of the
        // line.
        for (;;) {
            if (i + 1 < length && ink(i + 1, cur)) {
                ++i;
                continue;
            }
            bool stepped = false;
            for (int64_t d : {1, -1}) {
                const int64_t n = cur + d;
                if (n >= 0 && n < lines && i + 1 < length && ink(i + 1, n)) {
                    cur = n, ++i, stepped = true;
                    break;
                }
            }
            if (stepped) continue;
            // Position i + 1 is already known to be blank on this line, so the search begins at i
            // + 2. With bridge = 5 and i = 10, ink at 15 is accepted (four blank pixels), ink at
            // 16 is not.
            int64_t k = i + 2;
            while (k < length && k - i <= bridge && !ink(k, cur)) ++k;
            if (k < length && k - i <= bridge && k - i - 1 < bridge) {
                i = k;
                continue;
            }
            break;
        }
        // Only runs across a quarter of the page count as ruling lines.
        if ((i - i0) * 4 < length) continue;
        // These are the two end points of a line rather than an ordered rectangle: a run drifting
        // to lower line numbers ends with cur below j, so bottom can be less than top for rows, or
        // right less than left for columns.
        segs.push_back(rows ? IL_RECT{int32_t(i0), int32_t(j), int32_t(i), int32_t(cur)}
                            : IL_RECT{int32_t(j), int32_t(i0), int32_t(cur), int32_t(i)});
    }
}

// An empty list is an error, but a single segment gives a mask without lines. The mask takes the
// page's size, padding and row order.
int DrawLineMask(IL_IMAGE page, const std::vector<IL_RECT> &segs, bool invert, Image &out) {
    if (segs.empty()) return IL_ERR_PARAM;
    Image mask(NewImage(IL_TYPE_GRAY8, nullptr, Width(page), Height(page), page->block->xres, page->block->yres,
                        page->flags & (IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP), 0));
    if (!mask) return IL_ERR_MEMORY;
    // A lone segment is no ruling: nothing drawn.
    if (segs.size() >= 2)
        for (const IL_RECT &s : segs) IL_DrawLine(mask.get(), s.left, s.top, s.right, s.bottom, 0xFFFF);
    Image grown;
    if (zcust::MaxFilter(mask.get(), 2, grown) != IL_OK) return IL_ERR_MEMORY;
    // Inverting has to follow the widening: on an inverted mask the maximum filter would thin the
    // lines instead of thickening them.
    if (invert) {
        grown.reset(Cleared(IL_Invert(grown.get(), 0, nullptr, nullptr)));
        if (!grown) return IL_ERR_FAIL;
    }
    out = std::move(grown);
    return IL_OK;
}

}  // namespace

IL_API int IL_ValleyThreshold(IL_IMAGE gray, uint8_t *level) {
    if (!Valid(gray) || !level) return IL_ERR_PARAM;
    const double s = ScaleOf(gray);
    // A strip of 40 scaled pixels is left out at the left and right, so that what lies at the side
    // edges does not shape the histogram; the full height is used.
    const int64_t m = Scaled(40, s), W = Width(gray);
    Image cut(zcust::Crop(gray, IL_RECT{int32_t(m), 0, int32_t(W - m), int32_t(Height(gray))}));
    if (!cut) return IL_ERR_MEMORY;
    *level = zcust::ValleyLevel(cut.get(), 6, s);
    return IL_OK;
}

namespace zcust {

// Collects gray levels in L, normally peak, valley, peak and so on in rising order, and picks one
// of the valleys. It answers 128 when the histogram cannot be analysed or L has fewer than two
// entries. threePeakFrom is the length of L from which the three-peak rule may apply.
uint8_t ValleyLevel(IL_IMAGE cut, size_t threePeakFrom, double s) {
    IL_HIST_ANALYSIS h{};
    IL_HIST_ENTRY ask{};
    h.nSize = 52;
    h.pPeaks = &ask;
    h.pValleys = &ask;
    if (IL_AnalyzeHistogram(cut, 4, &h) != IL_OK) return 128;
    // The guard is set up only after the analysis succeeded; before that the pointers may still
    // refer to the local ask, which must not be freed. L keeps copies of the levels, so nothing
    // refers to the lists after the return.
    struct Lists {
        IL_HIST_ANALYSIS *h;
        ~Lists() { IL_FreeHistogramAnalysis(h); }
    } lists{&h};
    const IL_HIST_ENTRY *P = h.pPeaks, *V = h.pValleys;
    const int32_t np = P ? h.nPeakCount : 0, nv = V ? h.nValleyCount : 0;
    std::vector<int32_t> L;
    // i is the next peak to look at. If no peak exceeds 80 scaled pixels, L stays empty and the
    // search goes on from index 1.
    int32_t i = 1;
    for (int32_t k = 0; k < np; ++k)
        if (P[k].nPixelCount > Scaled(80, s)) {
            L.push_back(P[k].nGrayLevel);
            i = k + 1;
            break;
        }
    while (i < np) {
        bool valley = false;
        // Valley j is compared with peak j + 1, hence the bound np - 1. It must lie at least five
        // levels below that peak: for a peak at 105 a valley at 100 counts, one at 101 does not.
        for (int32_t j = std::max(0, i - 1); j < np - 1 && j < nv; ++j)
            if (V[j].nGrayLevel < P[j + 1].nGrayLevel - 4) {
                L.push_back(V[j].nGrayLevel);
                i = std::max(i, j + 1);
                valley = true;
                break;
            }
        if (!valley) break;
        // Skips peaks that are too small or not above the last level taken. At least one peak is
        // consumed here after every accepted valley, which is what ends the outer loop.
        while (i < np) {
            const IL_HIST_ENTRY &p = P[i++];
            if (p.nPixelCount > Scaled(20, s) && (L.empty() || p.nGrayLevel > L.back())) {
                L.push_back(p.nGrayLevel);
                break;
            }
        }
    }
    int32_t v = 128;
    // The valley on the side of the wider peak distance wins, and ties take the upper one. For L =
    // 30, 90, 160, 190, 220 the distances are 130 and 60, so v is 90. The test for 5 protects L[4]
    // whatever threePeakFrom is.
    if (L.size() >= threePeakFrom && L.size() >= 5)
        v = L[2] - L[0] > L[4] - L[2] ? L[1] : L[3];
    else if (L.size() >= 2)
        v = L[1];
    return uint8_t(std::clamp(v, 0, 255));
}

}  // namespace zcust

IL_API int IL_CustWhitenBackground(IL_IMAGE image, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    // The gray conversion only reads the page: no working copy of it is needed.
    Image gray, thin, mask;
    int rc = zcust::Gray(image, 1, gray);
    if (rc != IL_OK) return rc;
    // The minimum spreads dark strokes by two pixels before the level is measured, so thin print
    // weighs more in the histogram.
    rc = zcust::MinFilter(gray.get(), 2, thin);
    if (rc != IL_OK) return rc;
    uint8_t level = 128;
    rc = IL_ValleyThreshold(thin.get(), &level);
    if (rc != IL_OK) return rc;
    rc = IL_ThresholdReplace(thin.get(), level, 0, 255, 1);
    if (rc != IL_OK) return rc;
    // Takes back one of the two pixels the minimum added, leaving a rim of about one pixel around
    // the content, so that soft stroke edges are kept from the original.
    rc = zcust::MaxFilter(thin.get(), 1, mask);
    if (rc != IL_OK) return rc;
    IL_IMAGE r = nullptr;
    rc = IL_ApplyMask(image, mask.get(), &r, 255, 0);
    if (rc != IL_OK) {
        IL_FreeImage(r);
        return rc;
    }
    if (!r) return IL_ERR_FAIL;
    *out = Cleared(r);
    return IL_OK;
}

namespace {

// Ink is the value 0. For vertical runs a column is the line and the row is the position, so the
// extents swap. Finding no run is not an error: the result is IL_OK with a null pointer and a
// count of 0. Otherwise the caller owns the block and releases it with std::free.
int Traced(IL_IMAGE bw, bool rows, IL_RECT **segments, int32_t *count) {
    if (!Valid(bw) || Type(bw) != IL_TYPE_GRAY8 || !segments || !count) return IL_ERR_PARAM;
    *segments = nullptr;
    *count = 0;
    const int64_t w = Width(bw), h = Height(bw);
    std::vector<IL_RECT> segs;
    // Bridged breaks: a twentieth of the extent across the runs.
    if (rows)
        TraceRuns(h, w, Scaled(h / 20.0, 1.0), [&](int64_t x, int64_t y) { return IL_Row(bw, uint32_t(y))[x] == 0; },
                  segs, true);
    else
        TraceRuns(w, h, Scaled(w / 20.0, 1.0), [&](int64_t y, int64_t x) { return IL_Row(bw, uint32_t(y))[x] == 0; },
                  segs, false);
    if (segs.empty()) return IL_OK;
    *segments = static_cast<IL_RECT *>(std::malloc(segs.size() * sizeof(IL_RECT)));
    if (!*segments) return IL_ERR_MEMORY;
    std::memcpy(*segments, segs.data(), segs.size() * sizeof(IL_RECT));
    *count = int32_t(segs.size());
    return IL_OK;
}

}  // namespace

IL_API int IL_TraceHorizontalRuns(IL_IMAGE bw, IL_RECT **segments, int32_t *count) {
    return Traced(bw, true, segments, count);
}

IL_API int IL_TraceVerticalRuns(IL_IMAGE bw, IL_RECT **segments, int32_t *count) {
    return Traced(bw, false, segments, count);
}

IL_API int IL_DrawHorizontalLineMask(IL_IMAGE page, const IL_RECT *segments, int32_t count, int32_t invert,
                                     IL_IMAGE *out) {
    if (!Valid(page) || !out || *out || !segments || count <= 0) return IL_ERR_PARAM;
    Image m;
    const int rc = DrawLineMask(page, std::vector<IL_RECT>(segments, segments + count), invert != 0, m);
    if (rc == IL_OK) *out = m.release();
    return rc;
}

IL_API int IL_DrawVerticalLineMask(IL_IMAGE page, const IL_RECT *segments, int32_t count, int32_t invert,
                                   IL_IMAGE *out) {
    // Each segment carries both end points, so drawing does not depend on the direction of the
    // run.
    return IL_DrawHorizontalLineMask(page, segments, count, invert, out);
}

IL_API int IL_CustRemoveRulingLines(IL_IMAGE image, IL_IMAGE *out, uint64_t modeWord) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    // The mode is the upper half of the word and the lower half is ignored. Modes 0 and 3 treat
    // vertical lines, 1 and 4 horizontal ones, and 3 and 4 also invert the mask: 0x400000000 means
    // horizontal and inverted.
    const uint32_t mode = uint32_t(modeWord >> 32);
    if (mode != 0 && mode != 1 && mode != 3 && mode != 4) return IL_ERR_MEMORY;
    const bool vertical = mode == 0 || mode == 3;
    KeepInput keep(image);
    IL_IMAGE l = nullptr;
    int rc = IL_VerticalLineImage(image, &l, vertical ? 1 : 0);
    Image lines(l);
    if (rc != IL_OK) return rc;
    if (!lines) return IL_ERR_FAIL;
    IL_RECT *segs = nullptr;
    int32_t n = 0;
    rc = vertical ? IL_TraceVerticalRuns(lines.get(), &segs, &n) : IL_TraceHorizontalRuns(lines.get(), &segs, &n);
    struct Free {
        IL_RECT *p;
        ~Free() { std::free(p); }
    } f{segs};
    if (rc != IL_OK) return rc;
    IL_IMAGE m = nullptr;
    // With no traced runs, segs is null and n is 0; the mask builder answers IL_ERR_PARAM, which
    // is returned here with out still unset.
    rc = (vertical ? IL_DrawVerticalLineMask : IL_DrawHorizontalLineMask)(image, segs, n, mode >= 3, &m);
    Image mask(m);
    if (rc != IL_OK) return rc;
    IL_IMAGE r = nullptr;
    rc = IL_CombineImages(image, mask.get(), &r, 0);
    if (rc != IL_OK) {
        IL_FreeImage(r);
        return rc;
    }
    if (!r) return IL_ERR_FAIL;
    *out = Cleared(r);
    return IL_OK;
}

IL_API int IL_FindFieldBox(IL_IMAGE bw, IL_RECT line, IL_RECT *rectA, double s) {
    if (!Valid(bw) || !rectA) return IL_ERR_PARAM;
    const int64_t w = Width(bw), h = Height(bw);
    // The search runs on a cut around the line, so the rows found are relative to area and must be
    // moved by its left and top before they are stored.
    const IL_RECT area = Grown(line, Scaled(5, s), w, h);
    Image cut(zcust::Crop(bw, area));
    if (!cut) return IL_ERR_MEMORY;
    RectList none, rows, ordered;
    const int rc = zrects::IL_FindComponentRows(cut.get(), none, rows, Scaled(5, s), Scaled(15, s));
    if (rc != IL_OK) return rc;
    zrects::IL_SortRectsByColumn(rows, ordered);
    for (const IL_RECT &r : ordered)
        if (int64_t(r.bottom) - r.top >= Scaled(30, s)) {
            *rectA = Grown(Moved(r, area.left, area.top), Scaled(3, s), w, h);
            return IL_OK;
        }
    return IL_ERR_MEMORY;
}

IL_API int IL_FindFieldPair(IL_IMAGE strip, IL_CUST_FIELDPAIR_RESULT *result, double s) {
    if (!Valid(strip) || !result) return IL_ERR_PARAM;
    IL_IMAGE lm = nullptr, bp = nullptr;
    int rc = IL_SplitFieldImages(strip, &lm, &bp, s);
    Image lineMask(lm), bw(bp);
    if (rc != IL_OK) return rc;
    if (!lineMask || !bw) return IL_ERR_MEMORY;
    RectList lines;
    rc = zcust::IL_FindLineRects(lineMask.get(), bw.get(), lines, s);
    // Fewer than five lines is a failure, so the caller's band fallback runs.
    if (rc != IL_OK) return rc;
    if (lines.size() < 5) return IL_ERR_MEMORY;
    const int64_t w = Width(strip), h = Height(strip);
    IL_RECT base{0, 0, 0, 0};
    // Walks from the end of the list and takes the fifth line wider than 150 scaled pixels;
    // narrower ones are not counted. With seven wide lines, indices 0 to 6, that is index 2.
    for (size_t k = lines.size(), met = 0; k-- > 0;)
        if (int64_t(lines[k].right) - lines[k].left > Scaled(150, s) && ++met == 5) {
            base = lines[k];
            break;
        }
    const IL_RECT rectB = Grown(base, Scaled(3, s), w, h);
    const IL_RECT *first = nullptr;
    for (const IL_RECT &r : lines)
        if (int64_t(r.left) < int64_t(rectB.left) + Scaled(30, s)) {
            first = &r;
            break;
        }
    if (!first) return IL_ERR_MEMORY;
    IL_RECT rectA{};
    rc = IL_FindFieldBox(bw.get(), *first, &rectA, s);
    if (rc != IL_OK) return rc;
    // Written only once both fields are known. The rectangles are in strip pixels, and
    // IL_CustLocateFieldPair moves them to page pixels.
    result->fieldCount = 2;
    result->indexA = 0;
    result->rectA = rectA;
    result->indexB = 1;
    result->rectB = rectB;
    return IL_OK;
}

IL_API int IL_CustLocateFieldPair(IL_IMAGE image, IL_IMAGE *out, int64_t reserved, IL_CUST_FIELDPAIR_RESULT *result) {
    if (!Valid(image) || !out || *out || !result || reserved != 0) return IL_ERR_PARAM;
    std::memset(result, 0, sizeof *result);
    KeepInput keep(image);
    const bool portrait = Width(image) < Height(image);
    Image page(portrait ? Turned(image, 90) : CopyOf(image));
    if (!page) return IL_ERR_FAIL;
    const double s = ScaleOf(page.get());
    const double W = Width(page.get()), H = Height(page.get());
    // The middle of the landscape page: for 3000 x 2000 pixels about 870 to 2130 across and 40 to
    // 1960 down.
    const IL_RECT sr{Scaled(0.29 * W, 1.0), Scaled(0.02 * H, 1.0), Scaled(0.71 * W, 1.0), Scaled(0.98 * H, 1.0)};
    Image strip(zcust::Crop(page.get(), sr));
    if (!strip) return IL_ERR_MEMORY;
    Image gray;
    int rc = zcust::Gray(strip.get(), 7, gray);
    if (rc != IL_OK) return rc;
    IL_IMAGE mk = nullptr;
    rc = IL_ThresholdRange(gray.get(), &mk, 30, uint32_t(std::max(0, Scaled(7, s))));
    Image mask(mk);
    if (rc != IL_OK) return rc;
    if (!mask) return IL_ERR_FAIL;
    gray.reset();
    Bands bands;
    if (bands.Make(mask.get(), Scaled(15, s)) != IL_OK) return IL_ERR_MEMORY;
    int32_t win = -1;
    const int64_t tall = Scaled(0.025 * H, 1.0);
    // The band with the highest count wins among those taller than 2.5 percent of the page, the
    // earlier one on ties. If none is tall enough, band 0 serves, which exists because Make
    // succeeded.
    for (int32_t k = 0; k < bands.count; ++k) {
        const IL_RECT &r = bands.bands[k].rect;
        if (int64_t(r.bottom) - r.top > tall && (win < 0 || bands.bands[k].count > bands.bands[win].count)) win = k;
    }
    if (win < 0) win = 0;
    // A winning band starting in the upper half means the page is upside down: in a strip 1920
    // pixels high, a top of 959 causes a turn, 960 does not.
    const bool upside = int64_t(bands.bands[win].rect.top) * 2 < int64_t(Height(strip.get()));
    if (upside) {
        strip.reset(Turned(strip.get(), 180));
        mask.reset(Turned(mask.get(), 180));
        if (!strip || !mask) return IL_ERR_FAIL;
        // The bands must be measured again, since the fallback below reads them together with the
        // turned mask.
        if (bands.Make(mask.get(), Scaled(15, s)) != IL_OK) return IL_ERR_MEMORY;
    }
    rc = IL_FindFieldPair(strip.get(), result, s);
    if (rc == IL_OK) {
        // sr lies symmetrically on the page (29 and 71 percent, 2 and 98 percent), so the same
        // offset also fits, up to rounding, after the strip was turned by 180 degrees.
        result->rectA = Moved(result->rectA, sr.left, sr.top);
        result->rectB = Moved(result->rectB, sr.left, sr.top);
    } else {
        std::memset(result, 0, sizeof *result);
        rc = IL_FieldsFromBands(mask.get(), zcust::Word(sr.left, sr.top), zcust::Word(sr.right, sr.bottom),
                                int32_t(W), int32_t(H), bands.bands, s, bands.count, result);
        if (rc != IL_OK) return rc;
    }
    auto sound = [](const IL_RECT &r) { return r.left >= 0 && r.top >= 0 && r.right >= r.left && r.bottom >= r.top; };
    if (!sound(result->rectA) || !sound(result->rectB)) {
        std::memset(result, 0, sizeof *result);
        return IL_ERR_MEMORY;
    }
    // Both turns are joined into one rotation of the input, so the output is resampled once at
    // most: a portrait page found upside down gets 90 + 180 = 270 degrees.
    const double turn = portrait ? (upside ? 270 : 90) : (upside ? 180 : 0);
    IL_IMAGE r = turn != 0 ? Turned(image, turn) : CopyOf(image);
    if (!r) {
        std::memset(result, 0, sizeof *result);
        return IL_ERR_FAIL;
    }
    *out = r;
    return IL_OK;
}

// The names the customer table's first listing gave these slots.
extern "C" {
// An alias can only name a function defined in the same translation unit, so these declarations
// have to move along with their targets.
IL_API int IL_CustRotateCropBinarize(IL_IMAGE, IL_IMAGE *, int64_t, IL_CUST_FIELDPAIR_RESULT *)
    __attribute__((alias("IL_CustLocateFieldPair")));
IL_API int IL_CustLevelMask(IL_IMAGE, IL_IMAGE *) __attribute__((alias("IL_CustWhitenBackground")));
IL_API int IL_CustCombine(IL_IMAGE, IL_IMAGE *, uint64_t) __attribute__((alias("IL_CustRemoveRulingLines")));
}
