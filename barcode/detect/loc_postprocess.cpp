// Location post-processing.
//
//   LocPostProcessBase      image, running flag, list of single executions
//   OneDLocPostProcess      groups overlapping linear boxes, searches the group
//                           again for bar regions, orients single boxes
//   GrownBoxPostProcess     three grown copies of a 2-D or QR box
#include "loc_postprocess.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "detect_util.h"
#include "oned_detect.h"
#include "roi_info.h"

namespace BarcodeDetector {

namespace {

// Paints dark the light gaps shorter than the closing distance along rows
// (horizontal) or columns.
void CloseGaps(IL_IMAGE img, int64_t distance, bool horizontal) {
    // The same code serves rows and columns: E is the length along a line and lines is how many
    // there are. M caps the distance at that length, and a distance of 1 or less leaves nothing to
    // close.
    const int64_t W = IL_GetWidth(img), H = IL_GetHeight(img);
    const int64_t E = horizontal ? W : H, lines = horizontal ? H : W;
    const int64_t M = std::min(distance, E);
    if (M <= 1) return;
    // When the distance is shorter than the line, a gap is not closed if it starts in the last
    // `distance` pixels. With E = 100 and distance = 20, starting points run from 0 to 79.
    const int64_t end = distance < E ? E - distance : E;
    const uint32_t stride = img->block->stride;
    for (int64_t l = 0; l < lines; ++l) {
        uint8_t *base = horizontal ? img->block->rows + size_t(l) * stride : img->block->rows + size_t(l);
        const size_t step = horizontal ? 1 : stride;
        for (int64_t p = 0; p < end; ++p) {
            if (base[size_t(p) * step] != 0) continue;
            // Looks ahead from a dark pixel to the next dark one, at most M - 1 pixels on, and
            // paints what lies between. With distance 5, dark pixels at 10 and 14 join and 11 to
            // 13 turn dark, while 10 and 15 stay apart. Painting changes the image being scanned,
            // but a painted pixel just finds its dark neighbour at d = 1.
            for (int64_t d = 1; d < M && p + d < E; ++d) {
                if (base[size_t(p + d) * step] == 0) {
                    for (int64_t k = p; k < p + d; ++k) base[size_t(k) * step] = 0;
                    break;
                }
            }
        }
    }
}

// Dark pixels whose lower neighbour is light, per column.
double ColumnTransitionDensity(IL_IMAGE img) {
    const uint32_t W = IL_GetWidth(img), H = IL_GetHeight(img);
    int64_t n = 0;
    // Writing the bound as y + 1 < H keeps b inside the image and also holds for a height of 0,
    // where H - 1 would wrap round as unsigned.
    for (uint32_t y = 0; y + 1 < H; ++y) {
        const uint8_t *a = img->block->rows + size_t(y) * img->block->stride, *b = a + img->block->stride;
        for (uint32_t x = 0; x < W; ++x) n += a[x] == 0 && b[x] != 0;
    }
    // Dividing by the width gives the mean number of dark-to-light steps per column, so regions of
    // different widths can be held against one threshold.
    return W ? double(n) / W : 0.0;
}

// Bounding box of a w x h box turned by -angle about (cx, cy).
IL_RECT TurnedBox(int32_t w, int32_t h, double a, int32_t cx, int32_t cy) {
    // Offsets from the centre. Subtracting the halved size instead of using it twice keeps odd
    // sizes whole: w = 5 gives -2 and 3, still 5 apart.
    const int32_t xs[4] = {-(w >> 1), w - (w >> 1), -(w >> 1), w - (w >> 1)};
    const int32_t ys[4] = {-(h >> 1), -(h >> 1), h - (h >> 1), h - (h >> 1)};
    const IL_RECT b = TurnedCorners(xs, ys, a);
    return {cx + b.left, cy + b.top, cx + b.right, cy + b.bottom};
}

// Score of a strip: many bands of like extent score high.
double StripScore(IL_IMAGE work, IL_RECT strip, IL_PROJECTION_DIRECTION direction) {
    auto info = std::make_shared<ROIInfoWithoutBoundary>();
    info->Assign(work, strip, IL_RECT{0, 0, 0, 0});
    std::vector<IL_PROJECT_INFO> bands;
    // A failed projection must not leave part of its bands behind; with none, BandRegularity gives
    // 0 and the strip counts as having no bars.
    if (!info->ROIProjection(direction, MLROIInfo::Whole, bands)) bands.clear();
    std::vector<int32_t> extent;
    extent.reserve(bands.size());
    for (const auto &b : bands)
        extent.push_back(direction == IL_PROJECTION_VERTICAL ? b.rect.right - b.rect.left : b.rect.bottom - b.rect.top);
    return BandRegularity(std::move(extent));
}

}  // namespace

// The score is the inverse of the mean absolute deviation from the median, so it depends on how
// alike the extents are and not on their number. Eight extents of 4 and two of 5 deviate by 2 in
// total and score 10 / 2 = 5. Fewer than ten bands score 0, and identical ones get DBL_MAX in
// place of a division by zero. The argument is a copy because it is sorted here.
double BandRegularity(std::vector<int32_t> extents) {
    const size_t n = extents.size();
    if (n < 10) return 0.0;
    std::sort(extents.begin(), extents.end());
    const int32_t m = extents[n / 2];
    int64_t dev = 0;
    for (int32_t e : extents) dev += std::llabs(int64_t(e) - m);
    return dev == 0 ? DBL_MAX : double(n) / double(dev);
}

// ---- LocPostProcessBase ----

int LocPostProcessBase::AssignImage(IL_IMAGE image) {
    if (!image) return DET_PARAM;
    if (image == image_) return DET_OK;
    // A run reads image_ throughout, so the swap waits for it: up to 101 sleeps of 300 ms, about
    // 30 seconds, then DET_FAIL with the old image kept. Assigning the image already held returns
    // before any wait.
    for (int i = 0; i < 101 && IsRunning(); ++i) SleepNs(300L * 1000 * 1000);
    if (IsRunning()) return DET_FAIL;
    // Only the handle is stored and no copy is made, so the image must stay valid for as long as
    // runs may read it.
    image_ = image;
    return DET_OK;
}

int LocPostProcessBase::Execute(LocationPtr) { return DET_NOT_SUPPORTED; }

// A failure does not stop the loop: later locations are still processed and the last failure is
// returned. An empty list gives DET_OK.
int LocPostProcessBase::ExecuteList(std::vector<LocationPtr> &locations) {
    int last = DET_OK;
    for (const auto &l : locations) {
        const int rc = Execute(l);
        if (rc != DET_OK) last = rc;
    }
    return last;
}

// ---- OneDLocPostProcess ----

int OneDLocPostProcess::ExecuteList(std::vector<LocationPtr> &locations) {
    // Null entries and other types go to `others`. They turn the result into DET_PARAM, yet the
    // linear boxes are still processed.
    std::vector<LocationPtr> linear, others;
    for (const auto &l : locations) (l && l->GetLocType() == LOC_ONED ? linear : others).push_back(l);
    const int result = others.empty() ? DET_OK : DET_PARAM;
    if (linear.empty()) return result;
    std::vector<LocationPtr> out;
    bool grouped = false;
    while (!linear.empty()) {
        if (linear.size() == 1) {
            RefineOrientation(linear.front());
            out.push_back(linear.front());
            linear.clear();
            continue;
        }
        // The best remaining box leads each group, and the stable sort keeps the incoming order
        // among equal scores. Each pass removes at least the head from linear, so the outer loop
        // ends.
        std::stable_sort(linear.begin(), linear.end(),
                         [](const LocationPtr &a, const LocationPtr &b) { return a->GetScore() > b->GetScore(); });
        LocationPtr head = linear.front();
        linear.erase(linear.begin());
        LocationPtr merged;
        for (auto it = linear.begin(); it != linear.end();) {
            // Overlap is tested against the head, not the growing union, so groups do not spread
            // in chains. If A overlaps B and B overlaps C but A does not overlap C, then C waits
            // for a later pass.
            if (GetOverlapRatio(head, *it) < 0.15) {
                ++it;
                continue;
            }
            merged = MergeLocations(merged ? merged : head, *it);
            it = linear.erase(it);
        }
        if (!merged) {
            // A box no other overlaps stays, also after an earlier group.
            RefineOrientation(head);
            out.push_back(head);
            continue;
        }
        // The members of a group are replaced by what the new search finds inside their union;
        // they are not added to out themselves.
        for (auto &l : FindBarcodesInRegion(merged)) out.push_back(std::move(l));
        grouped = true;
    }
    // Without a group the caller's list keeps its entries and order, and the refined angles still
    // reach it because the locations are shared pointers. With a group the list is replaced, and
    // the other entries follow the linear ones.
    if (grouped) {
        out.insert(out.end(), others.begin(), others.end());
        locations.swap(out);
    }
    return result;
}

double OneDLocPostProcess::GetOverlapRatio(LocationPtr a, LocationPtr b) {
    if (!a || !b) return 0.0;
    double da = 0, db = 0;
    a->GetAngleDegrees(&da);
    b->GetAngleDegrees(&db);
    // Directions are compared modulo a quarter turn, since a box may be described along either
    // axis. Angles of 2 and 91 degrees leave 89, which is 1 short of 90 and passes; a difference
    // of 45 does not. The negated test also turns away a NaN angle.
    const double t = std::fabs(std::fmod(da - db, 90.0));
    if (!(t < 15 || 90 - t < 15)) return 0.0;
    IL_RECT ra{}, rb{};
    a->GetRect(&ra);
    b->GetRect(&rb);
    const int64_t l = std::max(ra.left, rb.left), t2 = std::max(ra.top, rb.top);
    const int64_t r = std::min(ra.right, rb.right), bt = std::min(ra.bottom, rb.bottom);
    if (bt < t2 || l > r) return 0.0;
    // Intersection over union in 64 bits, so that products of large coordinates do not overflow.
    // Two 100 x 50 boxes shifted by 20 along the width share 4000 of 6000, or 0.67; shifted by 80
    // they share 1000 of 9000, or 0.11, which is below the caller's limit of 0.15.
    const int64_t inter = (r - l) * (bt - t2);
    const int64_t sum = std::llabs(int64_t(ra.right) - ra.left) * std::llabs(int64_t(ra.bottom) - ra.top) +
                        std::llabs(int64_t(rb.right) - rb.left) * std::llabs(int64_t(rb.bottom) - rb.top);
    // Two boxes without area would otherwise divide by zero.
    if (sum - inter == 0) return 0.0;
    return double(inter) / double(sum - inter);
}

LocationPtr OneDLocPostProcess::MergeLocations(LocationPtr a, LocationPtr b) {
    if (!a || !b) return nullptr;
    try {
        auto m = std::make_shared<CInnerBarcodeLocation>();
        m->SetLocType(LOC_ONED);
        IL_RECT ra{}, rb{};
        a->GetRect(&ra);
        b->GetRect(&rb);
        // With detail records the rectangles are their bounds: the union serves both cases.
        m->SetRect({std::min(ra.left, rb.left), std::min(ra.top, rb.top), std::max(ra.right, rb.right),
                    std::max(ra.bottom, rb.bottom)});
        // Sub-rectangles are carried over only when neither side has detail records. If one side
        // has them, only details are collected, and the other side then counts through the union
        // rectangle alone.
        if (!a->HasDetail() && !b->HasDetail()) {
            std::vector<IL_RECT> subs;
            for (const auto &src : {a, b})
                for (int i = 0; i < src->GetSubRectCount(); ++i) {
                    IL_RECT s{};
                    if (src->GetSubRect(&s, i) == DET_OK) subs.push_back(s);
                }
            if (!subs.empty()) m->SetSubRects(subs);
        } else {
            std::vector<LocationDetail> details;
            for (const auto &src : {a, b})
                for (int i = 0; i < src->GetDetailCount(); ++i) {
                    LocationDetail d{};
                    if (src->GetDetailAt(&d, i) == DET_OK) details.push_back(d);
                }
            if (!details.empty()) m->SetDetails(details);
        }
        return m;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::vector<LocationPtr> OneDLocPostProcess::FindBarcodesInRegion(LocationPtr location) {
    std::vector<LocationPtr> found;
    if (!location || !image_) return found;
    const int32_t W = int32_t(IL_GetWidth(image_)), H = int32_t(IL_GetHeight(image_));
    IL_RECT r{};
    location->GetRect(&r);
    // FindBarRegions refuses a rectangle that reaches outside the image, so the region is clipped
    // first.
    r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, W), std::min(r.bottom, H)};
    const IL_CANDIDATE_PARAM settings = LinearSearchSettings(20);
    // Both bar directions are tried and their finds are put together without comparing them. A
    // direction that fails is skipped and the other still counts. The direction of the search also
    // sets the angle: 0 or a quarter turn.
    for (bool horizontal : {true, false}) {
        IL_CANDIDATE_REGION_LIST list{};
        if (FindBarRegions(image_, r, settings, list, horizontal) != DET_OK) continue;
        const double angle = horizontal ? 0.0 : kHalfPi;
        try {
            for (int32_t i = 0; i < list.count; ++i) {
                const IL_RECT c = COneDBarcodeDetect::ClampRect(list.rects[i], W, H);
                if (EmptyRect(c)) continue;
                auto loc = std::make_shared<CInnerBarcodeLocation>(c);
                loc->SetLocType(LOC_ONED);
                loc->SetAngle(&angle);
                found.push_back(std::move(loc));
            }
        } catch (const std::bad_alloc &) {
        }
        // FindBarRegions hands over an allocated array, so the list is released here, after the
        // catch, even when building the locations ran out of memory.
        IL_FreeRectList(&list);
    }
    return found;
}

// Gaps are closed so that the bars of one code melt into a blob, the blobs are labelled on a
// reduced copy, and each blob's box is then checked on the full binary image for enough
// transitions. `rect` must lie within the image, and the results are in image coordinates.
int OneDLocPostProcess::FindBarRegions(IL_IMAGE image, IL_RECT rect, const RegionSearchSettings &settings,
                                       CandidateRegionList &out, bool horizontal) {
    if (!image || rect.right > int32_t(IL_GetWidth(image)) || rect.left < 0 || rect.top < 0 ||
        rect.bottom > int32_t(IL_GetHeight(image)))
        return DET_PARAM;
    Image crop(IL_CopyRect(image, &rect, 0, nullptr, nullptr));
    if (!crop) return DET_FAIL;
    if (crop->block->type != IL_TYPE_GRAY8) {
        IL_IMAGE g = nullptr;
        const int rc = IL_ConvertToGray(crop.get(), &g, 1);
        if (rc != IL_OK) {
            IL_FreeImage(g);
            return rc;
        }
        crop.reset(g);
    }
    IL_IMAGE bin_raw = nullptr;
    int rc = IL_ThresholdEx(crop.get(), &bin_raw, settings.threshold);
    // Ownership is taken before the result code is looked at, so the bitmap is released on every
    // return path.
    Image bin(bin_raw);
    if (rc != IL_OK) return rc;
    if (!bin) return DET_FAIL;
    crop.reset();
    // Rows are walked in storage order below, as the labels are.
    if (bin->flags & IL_FLAG_BOTTOMUP) {
        rc = IL_FlipInPlace(bin.get(), 0, 1);
        if (rc != IL_OK) return rc;
    }
    // Closing destroys the very transitions that are counted at the end, so it works on a copy and
    // bin stays as it is.
    Image work(IL_CopyRect(bin.get(), nullptr, 0, nullptr, nullptr));
    if (!work) return DET_NOT_MADE;
    if (work->block->type != IL_TYPE_GRAY8) return DET_PARAM;
    CloseGaps(work.get(), settings.merge_distance, horizontal);
    Image small;
    double scale = 1.0;
    if (work->block->xres > 100) {
        small.reset(IL_ResizeByResolution(work.get(), 100, 100, 0, nullptr, nullptr));
        // The factor leads from the reduced image back to the crop: a crop 600 wide reduced to 200
        // gives 3.0, and a box edge at 10 maps to 30.
        if (small && IL_GetWidth(small.get()) > 0)
            scale = double(std::abs(rect.right - rect.left)) / IL_GetWidth(small.get());
    } else {
        small.reset(IL_CopyRect(work.get(), nullptr, 0, nullptr, nullptr));
    }
    work.reset();
    if (!small) return DET_NOT_MADE;
    IL_ThresholdReplace(small.get(), 30, 0, 255, 0);
    IL_IMAGE opened_raw = nullptr;
    rc = IL_MorphClose(small.get(), 3, 3, &opened_raw);
    Image opened(opened_raw);
    if (rc != IL_OK) return rc;
    if (!opened) return DET_FAIL;
    ComponentLabels lab;
    if (lab.Boxes(opened.get()) != IL_OK) return DET_FAIL;
    const int32_t ow = int32_t(IL_GetWidth(opened.get())), oh = int32_t(IL_GetHeight(opened.get()));
    const int32_t bw = int32_t(IL_GetWidth(bin.get())), bh = int32_t(IL_GetHeight(bin.get()));
    const auto scaled = [scale](int32_t v) { return int32_t(v * scale + 0.5); };
    std::vector<IL_RECT> kept;
    // Labels start at 1, so entry 0 is not taken as a box.
    for (int32_t k = 1; k <= lab.count; ++k) {
        IL_RECT g = IL_RectInflateClipped(lab.rects[k], 1, 1, ow, oh);
        // Rounding while scaling up can pass the far edge by a pixel or more, so right and bottom
        // are held to the size of bin before the copy.
        g = {scaled(g.left), scaled(g.top), std::min(scaled(g.right), bw), std::min(scaled(g.bottom), bh)};
        if (EmptyRect(g)) continue;
        Image c(IL_CopyRect(bin.get(), &g, 0, nullptr, nullptr));
        if (!c) return DET_NOT_MADE;
        double density = 0.0;
        if (c->block->type == IL_TYPE_GRAY8)
            density = horizontal ? IL_RowTransitionDensity(c.get()) : ColumnTransitionDensity(c.get());
        // The count must exceed jump_times, so a crop that is not 8-bit grey, whose density stays
        // 0, is dropped for any threshold of 0 or more. Adding the corner of rect turns crop
        // coordinates into image coordinates.
        if (density > settings.jump_times)
            kept.push_back({g.left + rect.left, g.top + rect.top, g.right + rect.left, g.bottom + rect.top});
    }
    // Finding nothing is a success with a count of 0, not an error.
    if (kept.empty()) {
        out.count = 0;
        return DET_OK;
    }
    // Plain malloc, because the array leaves in a C-style list that the caller must release with
    // IL_FreeRectList.
    auto *arr = static_cast<IL_RECT *>(std::malloc(kept.size() * sizeof(IL_RECT)));
    if (!arr) return DET_FAIL;
    std::copy(kept.begin(), kept.end(), arr);
    out.rects = arr;
    out.count = int32_t(kept.size());
    return DET_OK;
}

// Decides along which axis the bars repeat by scoring two thin strips through the middle of the
// box, and adds a quarter turn when the vertical strip wins. The location is changed in place; one
// that is not linear or has an empty rectangle is left alone.
void OneDLocPostProcess::RefineOrientation(LocationPtr location) {
    if (!location || !image_ || location->GetLocType() != LOC_ONED) return;
    IL_RECT rect{};
    location->GetRect(&rect);
    if (rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0) return;
    const int32_t W = int32_t(IL_GetWidth(image_)), H = int32_t(IL_GetHeight(image_));
    double angle = 0.0;
    LocationDetail d{};
    Image turned;
    int32_t x0 = rect.left, y0 = rect.top, x1 = rect.right, y1 = rect.bottom;
    if (location->HasDetail()) {
        if (location->GetDetail(&d) != DET_OK) return;
        angle = d.angle;
        const int32_t w = d.width, h = d.height;
        // The crop is a fifth larger than the box so that turning it does not cut off the edges.
        const IL_RECT crop_rect =
            ClipSymmetric(TurnedBox(int32_t(1.2 * w), int32_t(1.2 * h), angle, d.cx, d.cy), W, H);
        Image crop(IL_CopyRect(image_, &crop_rect, 0, nullptr, nullptr));
        if (crop) {
            const double deg = angle == 0.0 ? 0.0 : angle * 360.0 / kTwoPi;
            turned.reset(IL_Rotate_2(crop.get(), 0xFFFFFF, 0, nullptr, nullptr, deg));
        }
        if (turned) {
            const int32_t Wt = int32_t(IL_GetWidth(turned.get())), Ht = int32_t(IL_GetHeight(turned.get()));
            // The box is taken to lie in the centre of the turned crop: with Wt = 300 and w = 200
            // it spans 50 to 250. If cropping or turning gave no image, the strips fall on image_
            // with the upright rectangle instead.
            x0 = std::max(0, (Wt - w) >> 1);
            y0 = std::max(0, (Ht - h) >> 1);
            x1 = std::min(((Wt - w) >> 1) + w, Wt - 1);
            y1 = std::min(((Ht - h) >> 1) + h, Ht - 1);
        }
    }
    IL_IMAGE work = turned ? turned.get() : image_;
    const int32_t ww = int32_t(IL_GetWidth(work)), wh = int32_t(IL_GetHeight(work));
    const int32_t xb = int32_t(0.2 * (x1 - x0)), yb = int32_t(0.2 * (y1 - y0));
    // Each strip is half a fifth thick, lies near the middle and stops a tenth short of both ends.
    // For a 100 x 50 box at the origin, xb is 20 and yb is 10, so hstrip is (10, 25, 90, 30) and
    // vstrip is (50, 5, 60, 45).
    const IL_RECT hstrip{std::max(0, x0 + int32_t(0.5 * xb)), std::max(0, y0 + 2 * yb + int32_t(0.5 * yb)),
                         std::min(x1 - int32_t(0.5 * xb), ww - 1), std::min(y0 + 3 * yb, wh - 1)};
    const double hscore = StripScore(work, hstrip, IL_PROJECTION_VERTICAL);
    const IL_RECT vstrip{std::max(0, x0 + 2 * xb + int32_t(0.5 * xb)), std::max(0, y0 + int32_t(0.5 * yb)),
                         std::min(x0 + 3 * xb, ww - 1), std::min(y1 - int32_t(0.5 * yb), wh - 1)};
    const double vscore = StripScore(work, vstrip, IL_PROJECTION_HORIZONTAL);
    // Equal scores are common, as both are 0 when neither strip has ten bands. The shape then
    // decides: a 40 x 100 box gives yb = 20 over xb = 8 and gets the quarter turn.
    if (vscore > hscore || (vscore == hscore && yb > xb)) angle += kHalfPi;
    if (turned) {
        d.angle = angle;
        d.bounds = ClipSymmetric(TurnedBox(d.width, d.height, angle, d.cx, d.cy), W, H);
        location->SetDetail(&d);
    } else {
        location->SetAngle(&angle);
    }
}

// ---- GrownBoxPostProcess ----

int GrownBoxPostProcess::ExecuteFor(const LocationPtr &location, int type, bool type_first) {
    // type_first only settles which error wins when the type is wrong and no image is set:
    // DET_PARAM if true, DET_FAIL if false.
    if (!location) return DET_PARAM;
    if (type_first && location->GetLocType() != type) return DET_PARAM;
    if (!image_) return DET_FAIL;
    if (location->GetLocType() != type) return DET_PARAM;
    if (IsRunning()) return DET_FAIL;
    bool expected = false;
    // The exchange lets one caller through even if several passed the check above together. While
    // the flag is held, AssignImage waits before replacing image_.
    if (!running_.compare_exchange_strong(expected, true)) return DET_FAIL;
    int result = DET_OK;
    try {
        if (location->HasDetail()) {
            LocationDetail read{};
            if (location->GetDetail(&read) != DET_OK) {
                result = DET_FAIL;
            } else {
                const int64_t iw = IL_GetWidth(image_), ih = IL_GetHeight(image_);
                std::vector<LocationDetail> grown;
                for (int k = 0; k < 3; ++k) {
                    // The growth is 4, 8 and 16 pixels, half of it on each side. Each copy starts
                    // from the values read, not from the copy before, so a 100 x 100 box becomes
                    // 104, 108 and 116 wide.
                    const int32_t g = 2 * (2 << k);
                    LocationDetail d = read;
                    d.width = read.width + g;
                    d.height = read.height + g;
                    if (int64_t(d.width) - 1 > iw) d.width = int32_t(iw - 1);
                    if (int64_t(d.height) - 1 > ih) d.height = int32_t(ih - 1);
                    // The bounds must follow the new size, as they were read for the smaller box.
                    d.bounds = TurnedBox(d.width, d.height, d.angle, d.cx, d.cy);
                    grown.push_back(d);
                }
                result = location->SetDetails(grown);
            }
        } else {
            IL_RECT r{};
            location->GetRect(&r);
            // Without detail records the rectangle is repeated unchanged, so both branches store
            // three entries.
            result = location->SetSubRects(std::vector<IL_RECT>{r, r, r});
        }
    } catch (const std::bad_alloc &) {
        // The exception is caught here so that control still reaches the release of the running
        // flag; otherwise later calls would keep failing.
        result = DET_FAIL;
    }
    bool held = true;
    running_.compare_exchange_strong(held, false);
    return result;
}

}  // namespace BarcodeDetector
