// PDF417 location post-process.
//
//   Execute                 layout, side strips moved outward until the patterns pair, new ends and angle, variants
//   IsHorizontalSymbol      band regularity across the box in both directions
//   ScanSidePatterns        the tallest pattern region of a strip
//   BuildPatternRegions     hits of one kind stacked and joined into regions
//   RotateRectCorners       corners of a rectangle turned about its centre
#include "pdf417_postprocess.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "detect_util.h"
#include "rect_bounds.h"
#include "roi_info.h"
#include "roi_process.h"
#include "zuvedezo/il_analysis.h"

namespace BarcodeDetector {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPiV = 6.283185307179586;

struct SideScan {
    IL_RECT side;
    int kind = 0;
    PDF417LocPostProcess::PatternRegion region{};
};

// Passes the source image's own flags on as conversion options. Callers put the result into an
// Image holder, which then owns it, and treat null as a failed conversion.
IL_IMAGE ConvertTo(IL_IMAGE img, int type) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, type, &opt, 0, nullptr, nullptr);
}

// All eight bounds at zero is what PatternRegion{} gives, the value used here for "no region";
// BuildPatternRegions drops such entries from its joined list.
bool Zero(const PDF417LocPostProcess::PatternRegion &r) {
    return r.outer.left == 0 && r.outer.top == 0 && r.outer.right == 0 && r.outer.bottom == 0 && r.core.left == 0 &&
           r.core.top == 0 && r.core.right == 0 && r.core.bottom == 0;
}

}  // namespace

// ---- PDF417LocPostProcess ----

IL_RECT PDF417LocPostProcess::RotateRectCorners(IL_RECT r, double angle) const {
    // The corners are turned about the integer centre, which is added back at the end. The shift
    // rounds an odd sum down, so -50 to 51 has its centre at 0; the enlarged variants in
    // ExecuteLocked rely on this to turn about the origin.
    const int32_t cx = (r.left + r.right) >> 1, cy = (r.top + r.bottom) >> 1;
    // The sine of the negated angle makes a positive angle turn counter-clockwise on an image
    // whose y grows downwards. A quarter turn makes {-10, -50, 10, 50} out of {-50, -10, 50, 10}.
    const double co = std::cos(angle), si = std::sin(-angle);
    const int32_t xs[2] = {r.left - cx, r.right - cx}, ys[2] = {r.top - cy, r.bottom - cy};
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (int32_t x : xs)
        for (int32_t y : ys) {
            // Truncation goes towards the centre, so the upright box can lie up to a pixel inside
            // the exact turned corners.
            const int32_t tx = int32_t(std::trunc(x * co - y * si)), ty = int32_t(std::trunc(x * si + y * co));
            x0 = std::min(x0, tx);
            x1 = std::max(x1, tx);
            y0 = std::min(y0, ty);
            y1 = std::max(y1, ty);
        }
    return {cx + x0, cy + y0, cx + x1, cy + y1};
}

// Projects three strips across the box and three down it, collects the widths and heights of the
// bands found there, and compares the BandRegularity figures of the two lists. True means the
// symbol's rows run along x; ExecuteLocked then looks for the patterns at the left and right ends
// instead of the bottom and top.
bool PDF417LocPostProcess::IsHorizontalSymbol(IL_IMAGE *image, IL_RECT r) {
    if (!image || !*image) return false;
    const int32_t W = int32_t(IL_GetWidth(*image)), H = int32_t(IL_GetHeight(*image));
    // A box that is empty or leaves the image answers false, which the caller takes as the
    // vertical layout and not as an error.
    if (!(0 <= r.top && r.top < r.bottom && r.bottom <= H && 0 <= r.left && r.left < r.right && r.right <= W))
        return false;
    // Strip thickness is a fraction of the side but at least 16 pixels. With a fraction of 0.1, a
    // box 300 wide and 100 high gives f = 30 and c = 16, the computed 10 being raised.
    const int32_t c = std::max(16, int32_t((r.bottom - r.top) * strip_fraction_));
    const int32_t f = std::max(16, int32_t((r.right - r.left) * strip_fraction_));
    const int32_t hc = int32_t(c * inset_fraction_), hf = int32_t(f * inset_fraction_);
    std::vector<int32_t> col_widths, row_heights;
    std::vector<IL_PROJECT_INFO> bands;
    for (int i = 1; i <= 3; ++i) {
        auto info = std::make_shared<ROIInfoWithoutBoundary>();
        // Counting from 1 leaves out the first c rows below the top edge. The inset hf comes off
        // both ends of the strip, hc off its top alone; a strip that clamping leaves empty is
        // skipped.
        const IL_RECT strip{std::max(0, r.left + hf), std::max(0, r.top + i * c + hc), std::min(W, r.right - hf),
                            std::min(H, r.top + i * c + c)};
        if (strip.right <= strip.left || strip.bottom <= strip.top) continue;
        info->Assign(*image, strip, IL_RECT{0, 0, 0, 0});
        if (info->ROIProjection(IL_PROJECTION_VERTICAL, MLROIInfo::Whole, bands))
            for (const auto &b : bands) col_widths.push_back(b.rect.right - b.rect.left);
    }
    for (int i = 1; i <= 3; ++i) {
        auto info = std::make_shared<ROIInfoWithoutBoundary>();
        const IL_RECT strip{r.left + i * f + hf, std::max(0, r.top + hc), std::min(W, r.left + i * f + f),
                            std::min(H, r.bottom - hc)};
        if (strip.right <= strip.left || strip.bottom <= strip.top || strip.left < 0) continue;
        info->Assign(*image, strip, IL_RECT{0, 0, 0, 0});
        if (info->ROIProjection(IL_PROJECTION_HORIZONTAL, MLROIInfo::Whole, bands))
            for (const auto &b : bands) row_heights.push_back(b.rect.bottom - b.rect.top);
    }
    // The direction with the smaller figure wins. On a tie the shape decides: f >= c holds for
    // wide and square boxes, and also when both thicknesses sit at the floor of 16.
    const double col = BandRegularity(col_widths), row = BandRegularity(row_heights);
    if (row < col) return true;
    if (col < row) return false;
    return f >= c;
}

// Works in two passes. Each hit first extends the region that accepts it or opens a new one of a
// single row; then aligned regions are joined if they overlap or if the gap between them is short
// and mostly dark. The binary must have one byte per pixel, since the gap test reads bytes;
// without an image, regions separated by a gap stay apart. New regions are added to what the
// caller's list already holds.
int PDF417LocPostProcess::BuildPatternRegions(IL_IMAGE binary, int kind, const std::vector<PatternHit> &hits,
                                              std::vector<PatternRegion> &regions) {
    if (kind == kNothing) return DET_PARAM;
    // The pointers are collected anew for every hit because push_back may move the regions and
    // leave older pointers dangling.
    auto boxes = [&regions]() {
        std::vector<StackedBoxes *> v;
        for (auto &r : regions) v.push_back(reinterpret_cast<StackedBoxes *>(&r));
        return v;
    };
    // The casts need more than equal size: both structs must keep outer first and core second, so
    // a change to one has to be made in the other.
    static_assert(sizeof(PatternRegion) == sizeof(StackedBoxes), "same layout");
    for (const PatternHit &hit : hits) {
        const int32_t h = hit.position, l = hit.position + hit.width, m = int32_t(hit.row);
        const int i = AcceptingRegion(boxes(), h, l, m);
        if (i >= 0)
            TakeIn(*reinterpret_cast<StackedBoxes *>(&regions[size_t(i)]), h, l, m);
        else
            regions.push_back({{h, m, l, m}, {h, m, l, m}});
    }
    if (regions.size() < 2) return DET_OK;
    // Joined regions are marked, not erased, so that the indices of both loops stay valid.
    std::vector<bool> removed(regions.size(), false);
    for (size_t si = 0; si < regions.size(); ++si) {
        if (removed[si]) continue;
        for (size_t ri = 0; ri < regions.size(); ++ri) {
            if (ri == si || removed[ri] || removed[si]) continue;
            auto &s = *reinterpret_cast<StackedBoxes *>(&regions[si]);
            const auto &r = *reinterpret_cast<const StackedBoxes *>(&regions[ri]);
            const int32_t c = JoinTolerance(s, r);
            if (!JoinAligned(s, r, c)) continue;
            const uint32_t span = uint32_t(std::abs(s.outer.right - s.outer.left));
            // Largest gap that may be bridged. A PDF417 start pattern is 17 modules wide and a
            // stop pattern 18, so this is nine modules: a start region 34 pixels wide allows 18
            // rows. The floor of 3 keeps narrow patterns joinable.
            uint32_t b = (kind == kStart || kind == kReversedStart) ? span * 9u / 17u : span * 9u / 18u;
            b = std::max<uint32_t>(b, 3);
            const Relation rel = RelationOf(s, r);
            int32_t gt = 0, gb = 0;
            if (rel == Relation::Overlap) {
                PlainJoin(s, r);
                removed[ri] = true;
                continue;
            }
            if (rel == Relation::Around) continue;
            if (rel == Relation::Above) {
                // Both sides are widened to 64 bits, as comparing a signed distance with the
                // unsigned b would wrap a negative one. A gap of exactly b still qualifies.
                if (int64_t(s.outer.top) - r.outer.bottom > int64_t(b)) continue;
                gt = r.outer.bottom;
                gb = s.outer.top;
            } else {
                if (int64_t(r.outer.top) - s.outer.bottom > int64_t(b)) continue;
                gt = s.outer.bottom;
                gb = r.outer.top;
            }
            const IL_RECT gap{std::min(s.outer.left, r.outer.left), gt, std::max(s.outer.right, r.outer.right), gb};
            Image copy(binary ? IL_CopyRect(binary, &gap, 0, nullptr, nullptr) : nullptr);
            if (!copy) continue;
            const IL_IMAGE_BLOCK *blk = copy->block;
            int64_t ink = 0, all = int64_t(blk->width) * blk->height;
            for (uint32_t y = 0; y < blk->height; ++y) {
                const uint8_t *row = blk->rows + size_t(y) * blk->stride;
                for (uint32_t x = 0; x < blk->width; ++x) ink += row[x] != 255;
            }
            // More than half of the gap must be dark: 40 by 6 pixels need at least 121 of 240.
            // Blank rows between two hits therefore keep the regions apart.
            if (all == 0 || double(ink) / double(all) <= 0.5) continue;
            if (rel == Relation::Below) {
                s.outer.bottom = r.outer.bottom;
                s.core.bottom = r.core.bottom;
            } else {
                s.outer.top = r.outer.top;
                s.core.top = r.core.top;
            }
            // Outer grows to the union of the columns while core shrinks to those both regions
            // cover, the same rule that StackedBoxes states for single rows.
            s.outer.left = std::min(s.outer.left, r.outer.left);
            s.core.left = std::max(s.core.left, r.core.left);
            s.outer.right = std::max(s.outer.right, r.outer.right);
            s.core.right = std::min(s.core.right, r.core.right);
            removed[ri] = true;
        }
    }
    std::vector<PatternRegion> kept;
    for (size_t i = 0; i < regions.size(); ++i)
        if (!removed[i] && !Zero(regions[i])) kept.push_back(regions[i]);
    regions.swap(kept);
    return DET_OK;
}

// Binarises the strip, searches every step-th row for the four pattern kinds, stacks the hits of
// each kind separately and reports the kind with the tallest region. Finding nothing is DET_OK
// with kNothing. The outputs are reset after the argument check, so a null image or one of a
// single row leaves them untouched; the caller in ExecuteLocked resets them itself and ignores the
// return code.
int PDF417LocPostProcess::ScanSidePatterns(IL_IMAGE *image, int *kind, PatternRegion *region, int row_step) {
    if (!image || !*image || IL_GetHeight(*image) < 2) return DET_PARAM;
    const int height = int(IL_GetHeight(*image));
    const int step = row_step > 1 ? std::min(row_step, height) : 2;
    if (kind) *kind = kNothing;
    if (region) *region = PatternRegion{};
    IL_PREPROCESS_PARAM rec{8, 2};
    IL_IMAGE raw = nullptr;
    int rc = IL_PreprocessByType(*image, &rec, &raw);
    Image custom(raw);
    if (rc != DET_OK) return rc;
    if (!custom) return DET_FAIL;
    raw = nullptr;
    rc = IL_Binarize(custom.get(), &raw, 4);
    Image bin(raw);
    if (rc != DET_OK) return rc;
    if (!bin) return DET_FAIL;
    // AddScanLine takes 8-bit rows and the gap test counts bytes, so a one-bit result has to be
    // widened before either sees it.
    if (bin->block->type == IL_TYPE_BW) {
        Image gray(ConvertTo(bin.get(), IL_TYPE_GRAY8));
        if (!gray) return DET_OK;
        bin = std::move(gray);
    }
    CInnerBarCheck check;
    check.SetTolerance(0.85);
    std::vector<PatternHit> hits[5];
    const IL_IMAGE_BLOCK *blk = bin->block;
    // Row 0 is not read: with a step of 3 and a height of 10 the rows are 3, 6 and 9. Clear must
    // come before the new row, as the one check object serves the whole strip.
    for (int y = step; y < int(blk->height); y += step) {
        check.Clear();
        check.SetRow(uint32_t(y));
        check.AddScanLine(blk->rows + size_t(y) * blk->stride, blk->width, int(blk->type), false);
        check.Search();
        // The getters refuse a pointer that is not null, so the array is set up afresh for each
        // row.
        const std::vector<PatternHit> *lists[4] = {nullptr, nullptr, nullptr, nullptr};
        if (check.GetStartHits(&lists[0]) != DET_OK || check.GetStopHits(&lists[1]) != DET_OK ||
            check.GetReversedStartHits(&lists[2]) != DET_OK || check.GetReversedStopHits(&lists[3]) != DET_OK)
            continue;
        // The list order matches the kinds 1 to 4, hence k + 1. The hits are copied because the
        // lists belong to the check and the next Clear empties them.
        for (int k = 0; k < 4; ++k) hits[k + 1].insert(hits[k + 1].end(), lists[k]->begin(), lists[k]->end());
    }
    int best_kind = kNothing;
    int32_t best_height = 0;
    PatternRegion best{};
    for (int k = kStart; k <= kReversedStop; ++k) {
        std::vector<PatternRegion> regions;
        (void)BuildPatternRegions(bin.get(), k, hits[k], regions);
        std::stable_sort(regions.begin(), regions.end(), [](const PatternRegion &a, const PatternRegion &b) {
            return std::abs(a.outer.bottom - a.outer.top) > std::abs(b.outer.bottom - b.outer.top);
        });
        if (regions.empty()) continue;
        const int32_t hgt = std::abs(regions[0].outer.bottom - regions[0].outer.top);
        // Starting from 0 with a strict comparison, a region seen on a single row has height 0 and
        // cannot win. Kinds of equal height keep the lower number.
        if (hgt > best_height) {
            best_height = hgt;
            best_kind = k;
            best = regions[0];
        }
    }
    if (kind) *kind = best_kind;
    if (region) *region = best;
    return DET_OK;
}

// One run at a time per object: the exchange on running_ lets a single caller through and a
// concurrent one gets DET_FAIL. ExecuteLocked relies on this and must not be entered another way.
int PDF417LocPostProcess::Execute(LocationPtr location) {
    if (!location) return DET_PARAM;
    if (!image_) return DET_FAIL;
    if (location->GetLocType() != LOC_PDF417) return DET_PARAM;
    if (IsRunning()) return DET_FAIL;
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return DET_FAIL;
    const int rc = ExecuteLocked(location);
    running_.store(false);
    return rc;
}

// Places a strip at each end of the box, scans both, and moves strips outward until their kinds
// form a pair. A pair gives new ends and a reading angle; without one the location keeps its
// geometry. Enlarged variants are added in both cases, and both return DET_OK. Locations with a
// detail carry centre, size and angle, the others a plain rectangle, so the last two stages have a
// branch for each.
int PDF417LocPostProcess::ExecuteLocked(const LocationPtr &loc) {
    IROIProcess roi;
    int rc = roi.Prepare(image_, loc);
    if (rc != DET_OK) return rc;
    const bool detailed = loc->HasDetail();
    LocationDetail det{};
    IL_RECT rect{};
    int32_t w, h;
    if (detailed) {
        if (loc->GetDetail(&det) != DET_OK) return DET_OK;
        w = det.width;
        h = det.height;
    } else {
        loc->GetRect(&rect);
        w = rect.right - rect.left;
        h = rect.bottom - rect.top;
    }
    if (w <= 0 || h <= 0) return DET_OK;
    // The box relative to its own centre. Subtracting the halved size keeps odd sizes whole: a
    // width of 101 runs from -50 to 51.
    const IL_RECT Z{-(w >> 1), -(h >> 1), w - (w >> 1), h - (h >> 1)};
    bool horizontal;
    if (!detailed) {
        horizontal = IsHorizontalSymbol(&image_, rect);
    } else {
        IL_IMAGE box = roi.GetROI(&Z);
        horizontal = IsHorizontalSymbol(&box, IL_RECT{0, 0, w, h});
        IL_FreeImage(box);
    }
    const int32_t extent = horizontal ? w : h;
    const double s = 1734.0 / extent;
    // Boxes of 1734 pixels or more along the rows are scanned every third row, shorter ones every
    // second.
    const int row_step = s <= 1.0 ? 3 : 2;
    const int32_t w5 = int32_t(w / 5.0), h5 = int32_t(h / 5.0);
    const int32_t W = int32_t(IL_GetWidth(image_)), H = int32_t(IL_GetHeight(image_));

    std::map<std::string, SideScan> sides;
    // References to std::map elements stay valid when another element is inserted, so creating R
    // does not disturb L.
    SideScan &L = sides["LEFTSIDE"], &R = sides["RIGHTSIDE"];
    if (horizontal) {
        L.side = {Z.left, Z.top, Z.left + w5, Z.bottom};
        R.side = {Z.right - w5, Z.top, Z.right, Z.bottom};
    } else {
        // In the vertical layout L is the bottom strip and R the top one, because the turn in scan
        // brings the bottom of a strip to the left.
        L.side = {Z.left, Z.bottom - h5, Z.right, Z.bottom};
        R.side = {Z.left, Z.top, Z.right, Z.top + h5};
    }
    const int32_t move = horizontal ? (w5 >> 1) : (h5 >> 1);
    auto step_out = [&](SideScan &sd, bool left) {
        if (horizontal) {
            const int32_t d = left ? -move : move;
            sd.side.left += d;
            sd.side.right += d;
        } else {
            const int32_t d = left ? move : -move;
            sd.side.top += d;
            sd.side.bottom += d;
        }
    };
    auto scan = [&](SideScan &sd) {
        sd.kind = kNothing;
        sd.region = PatternRegion{};
        IL_IMAGE strip = roi.GetROI(&sd.side);
        if (strip && !horizontal) {
            IL_IMAGE turned = IL_Rotate_2(strip, 0xFFFFFF, 0, nullptr, nullptr, 90.0);
            IL_FreeImage(strip);
            strip = turned;
        }
        (void)ScanSidePatterns(&strip, &sd.kind, &sd.region, row_step);
        IL_FreeImage(strip);
        if (!horizontal) {
            auto back = [h5](IL_RECT &b) {
                // Undoes the quarter turn: x in the turned strip counts up from its bottom edge.
                // With h5 = 40, {5, 10, 25, 70} becomes {10, 15, 70, 35}.
                b = IL_RECT{b.top, h5 - b.right, b.bottom, h5 - b.left};
            };
            back(sd.region.outer);
            back(sd.region.core);
        }
    };
    scan(L);
    scan(R);
    bool found = false;
    for (;;) {
        // Start on L with stop on R reads forwards; reversed stop on L with reversed start on R is
        // the same symbol turned by half.
        if ((L.kind == kStart && R.kind == kStop) || (L.kind == kReversedStop && R.kind == kReversedStart)) {
            found = true;
            break;
        }
        if (L.kind != kNothing && R.kind != kNothing) {
            auto coverage = [](const SideScan &sd) {
                const int64_t area = int64_t(sd.side.right - sd.side.left) * (sd.side.bottom - sd.side.top);
                const int64_t reg = int64_t(sd.region.outer.right - sd.region.outer.left) *
                                    (sd.region.outer.bottom - sd.region.outer.top);
                return area == 0 ? 0.0 : std::fabs(double(reg)) / std::fabs(double(area));
            };
            // Two patterns that do not pair cannot both be kept. The one filling less of its strip
            // is dropped, R on a tie, and its strip moves on: 20 by 90 in a strip of 60 by 100
            // counts as 0.3.
            if (coverage(R) <= coverage(L)) R.kind = kNothing;
            else L.kind = kNothing;
        }
        // A box under 10 pixels along its rows has no outward step: the search ends unpaired.
        if (move == 0) break;
        if (L.kind == kNothing) {
            step_out(L, true);
            scan(L);
        }
        if (R.kind == kNothing) {
            step_out(R, false);
            scan(R);
        }
        // Limits the search to one box length from the centre. For w = 200 the step is 20 and the
        // right edge starts at 100, so the sixth step, at 220, ends it.
        if (horizontal ? (std::abs(R.side.right) > w || std::abs(L.side.left) > w)
                       : (std::abs(R.side.top) > h || std::abs(L.side.bottom) > h))
            break;
    }

    if (found) {
        if (!detailed) {
            IL_RECT r;
            loc->GetRect(&r);
            double angle = 0.0;
            if (horizontal) {
                const int32_t mid = (r.left + r.right) >> 1;
                // Strip position plus region position is relative to the box centre, and mid
                // brings it back to the page. For a box from 100 to 300, a region at 6 in a strip
                // at -120 gives 86.
                r.left = L.region.outer.left + L.side.left + mid;
                r.right = R.region.outer.right + R.side.left + mid;
                if (L.kind == kReversedStop) angle = kPi;
            } else {
                const int32_t mid = (r.top + r.bottom) >> 1;
                r.top = R.region.outer.top + R.side.top + mid;
                r.bottom = L.region.outer.bottom + L.side.top + mid;
                angle = L.kind == kReversedStop ? -kHalfPi : kHalfPi;
            }
            loc->SetRect(r);
            loc->SetAngle(&angle);
        } else {
            double a = det.angle;
            int32_t wn = w, hn = h, c, dx, dy;
            if (horizontal) {
                // Both ends are measured from the old centre. With p = -114 and q = 90 the new
                // width is 204 and the middle c is -12.
                const int32_t p = L.region.outer.left + L.side.left, q = R.region.outer.right + R.side.left;
                wn = std::abs(q - p);
                c = (p + q) >> 1;
                if (L.kind == kReversedStop) a = std::fmod(a + kPi, kTwoPiV);
                dx = int32_t(c * std::cos(a));
                dy = int32_t(c * std::sin(-a));
            } else {
                const int32_t p = L.region.outer.bottom + L.side.top, q = R.region.outer.top + R.side.top;
                hn = std::abs(p - q);
                c = (p + q) >> 1;
                a = L.kind == kReversedStop ? std::fmod(a - kHalfPi, kTwoPiV) : std::fmod(a + kHalfPi, kTwoPiV);
                dx = int32_t(-c * std::sin(-a));
                dy = int32_t(c * std::cos(a));
            }
            if (c == 0) dx = dy = 0;
            LocationDetail d{};
            d.size = 56;
            d.angle = a;
            d.cx = det.cx + dx;
            d.cy = det.cy + dy;
            d.width = wn;
            d.height = hn;
            const int32_t left = d.cx - (wn >> 1), top = d.cy - (hn >> 1);
            d.bounds = ClipSymmetric(RotateRectBounds(IL_RECT{left, top, left + wn, top + hn}, a), W, H);
            loc->SetDetail(&d);
        }
    }

    // Enlarged variants, after success and failure alike.
    int32_t m;
    if (found) {
        const int32_t el = horizontal ? std::abs(L.region.outer.right - L.region.outer.left)
                                      : std::abs(L.region.outer.bottom - L.region.outer.top);
        const int32_t er = horizontal ? std::abs(R.region.outer.right - R.region.outer.left)
                                      : std::abs(R.region.outer.bottom - R.region.outer.top);
        // An eighth of the thinner pattern: 51 and 54 pixels give 6. Without a pair a tenth of the
        // longer side is used, and the floor of 2 below leaves at least one pixel per side after
        // the halving for plain rectangles.
        m = std::min(el, er) >> 3;
    } else if (detailed) {
        m = int32_t(std::max(det.width, det.height) / 10.0);
    } else {
        m = std::max(std::abs(w), std::abs(h)) / 10;
    }
    m = std::max(m, 2);
    if (loc->HasDetail()) {
        LocationDetail d{};
        // Read back from the location, so the variants grow from the ends just set and not from
        // the original box.
        loc->GetDetail(&d);
        std::vector<LocationDetail> list;
        for (int i = 0; i < 3; ++i) {
            d.width += m;
            d.height += m;
            IL_RECT b = RotateRectCorners(
                IL_RECT{-(d.width >> 1), -(d.height >> 1), d.width - (d.width >> 1), d.height - (d.height >> 1)},
                d.angle);
            b = IL_RECT{b.left + d.cx, b.top + d.cy, b.right + d.cx, b.bottom + d.cy};
            const IL_RECT clipped = ClipSymmetric(b, W, H);
            const bool cut = clipped.left != b.left || clipped.top != b.top || clipped.right != b.right ||
                             clipped.bottom != b.bottom;
            d.bounds = clipped;
            list.push_back(d);
            // A variant that touches the image border is still listed, with clipped bounds, but
            // ends the series, since a larger one would be cut there too.
            if (cut) break;
        }
        loc->AddDetails(list);
    } else {
        // Here m is added on each side, whereas the detailed branch adds it to the whole width and
        // height; halving makes the growth alike.
        m >>= 1;
        IL_RECT r;
        loc->GetRect(&r);
        std::vector<IL_RECT> list;
        for (int i = 0; i < 3; ++i) {
            r = IL_RECT{r.left - m, r.top - m, r.right + m, r.bottom + m};
            bool cut = false;
            if (r.left < 0) r.left = 0, cut = true;
            if (r.top < 0) r.top = 0, cut = true;
            if (r.right > W) r.right = W, cut = true;
            if (r.bottom > H) r.bottom = H, cut = true;
            list.push_back(r);
            if (cut) break;
        }
        loc->AddSubRects(list);
    }
    return DET_OK;
}

}  // namespace BarcodeDetector
