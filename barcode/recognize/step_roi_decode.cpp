// Run of "DecodeROI": each detected region of the rule's location types cut
// out, turned upright and decoded, its variants tried in turn, the results
// placed back on the page.
#include "step_roi_decode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "bar_structure.h"
#include "decode_common.h"
#include "location.h"
#include "object_factory.h"
#include "rect_bounds.h"
#include "roi_regions.h"

namespace BarcodeRecognizeObject {

using namespace ZEQBarcode;
using BarcodeDetector::IBarcodeLocation;

namespace {

// Decodes the located regions of a page. Run turns the rule's location types and the symbology
// groups into a plan, then for each strategy and type visits the holders still without entries. A
// location yields a list of candidate boxes; PrepareRegionImage copies one from the page and turns
// it upright, a bar check may reject it, and the reader gets it first as it is, then as each
// sub-step changes it. The first success ends the search for that region, and PlaceEntries maps
// the results back to page coordinates. Angles are in radians.
constexpr double kTwoPi = 6.283185307179586;
// Pixels added on each side for the second try at a location that has no sub-rectangles or
// details.
constexpr int kMargin = 3;

// Bounds of a w x h box about (cx, cy) at angle a, on the page.
// Moves both sides in by the overhang of the worse one.
void ClampSymmetricImpl(IL_RECT &r, int W, int H) {
    // d is the larger overhang of the two sides, and both sides move by it, so the centre stays
    // put: with W = 100, left -10 and right 95 give d = 10 and a box from 0 to 85. A box inside
    // the page has d of zero or less and is left alone.
    int d = std::max(r.right - W, -r.left);
    if (d > 0) r.left += d, r.right -= d;
    d = std::max(r.bottom - H, -r.top);
    if (d > 0) r.top += d, r.bottom -= d;
}

IL_RECT TurnedBounds(int cx, int cy, int w, int h, double a, int W, int H) {
    const int hw = w >> 1, hh = h >> 1;
    // The far corner is w - hw rather than hw, which keeps odd sizes whole: w = 5 gives -2 and 3.
    const int xs[4] = {-hw, w - hw, -hw, w - hw}, ys[4] = {-hh, -hh, h - hh, h - hh};
    const double c = std::cos(a), s = std::sin(a);
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    for (int k = 0; k < 4; ++k) {
        // With y growing downwards, a positive angle turns the box counterclockwise on the page.
        // PlaceEntries uses the same signs, and the two must stay alike.
        const int x = int(xs[k] * c + ys[k] * s), y = int(-xs[k] * s + ys[k] * c);
        if (k == 0 || x < minx) minx = x;
        if (k == 0 || x > maxx) maxx = x;
        if (k == 0 || y < miny) miny = y;
        if (k == 0 || y > maxy) maxy = y;
    }
    IL_RECT r = {cx + minx, cy + miny, cx + maxx, cy + maxy};
    ClampSymmetricImpl(r, W, H);
    return r;
}

// Two candidates that cut the same image out of the page.
bool SameCandidate(const LocationDetail &a, const LocationDetail &b) {
    // PrepareRegionImage reads just these fields, so the centre need not be compared.
    return a.angle == b.angle && a.width == b.width && a.height == b.height && a.bounds.left == b.bounds.left &&
           a.bounds.top == b.bounds.top && a.bounds.right == b.bounds.right && a.bounds.bottom == b.bounds.bottom;
}

}  // namespace

// Builds the detail of a location that gives just a rectangle and an angle. The bounds say what to
// copy from the page; width and height are the upright size to crop to after the rotation.
LocationDetail MakeRegionDetail(const IL_RECT &rect, double a, int W, int H) {
    LocationDetail d{};
    d.size = sizeof(LocationDetail);
    d.angle = a;
    d.cx = (rect.left + rect.right) >> 1;
    d.cy = (rect.top + rect.bottom) >> 1;
    bool swapped = false;
    d.bounds = BarcodeDetector::RotateRectBounds(rect, a, &swapped);
    ClampSymmetric(d.bounds, W, H);
    d.width = rect.right - rect.left;
    d.height = rect.bottom - rect.top;
    // RotateRectBounds reports when the sides trade places; the size must follow, or the later
    // crop would use the wrong side lengths.
    if (swapped) std::swap(d.width, d.height);
    return d;
}

// Candidate 0 is the whole rectangle. After it come the sub-rectangles, at the location's own
// angle, or, if there are none, the rectangle grown by kMargin.
std::vector<LocationDetail> RegionsOfLocation(const IBarcodeLocation &loc, int W, int H) {
    std::vector<LocationDetail> list;
    IL_RECT rect{};
    double a = 0;
    loc.GetRect(&rect);
    loc.GetAngle(&a);
    list.push_back(MakeRegionDetail(rect, a, W, H));
    const int subs = loc.GetSubRectCount();
    if (subs >= 1) {
        for (int i = 0; i < subs; ++i) {
            IL_RECT sub{};
            // A sub-rectangle that cannot be had is replaced by candidate 0, so the later ones
            // keep their index; Run skips the repeat.
            list.push_back(loc.GetSubRect(&sub, i) == 0 ? MakeRegionDetail(sub, a, W, H) : list.front());
        }
    } else {
        // Near an edge the margin stops at the page: a left side of 1 becomes 0, not -2.
        IL_RECT g = {std::max(rect.left - kMargin, 0), std::max(rect.top - kMargin, 0),
                     std::min(rect.right + kMargin, W), std::min(rect.bottom + kMargin, H)};
        list.push_back(MakeRegionDetail(g, a, W, H));
    }
    return list;
}

// Same order of candidates as RegionsOfLocation, but each detail brings its own size, angle and
// bounds, which are taken as given.
std::vector<LocationDetail> RegionsOfDetailedLocation(const IBarcodeLocation &loc, int W, int H) {
    std::vector<LocationDetail> list;
    LocationDetail first{};
    loc.GetDetail(&first);
    list.push_back(first);
    const int n = loc.GetDetailCount();
    if (n >= 1) {
        for (int i = 0; i < n; ++i) {
            LocationDetail d{};
            list.push_back(loc.GetDetailAt(&d, i) == 0 ? d : first);
        }
    } else {
        // Centre and angle stay while a 100 x 40 region becomes 106 x 46. The bounds are worked
        // out again because the cut is made by them, not by the size.
        LocationDetail g = first;
        g.width += 2 * kMargin;
        g.height += 2 * kMargin;
        g.bounds = TurnedBounds(g.cx, g.cy, g.width, g.height, g.angle, W, H);
        list.push_back(g);
    }
    return list;
}

// The region cut out of the page and turned upright into the holder's main image.
int PrepareRegionImage(DataHandlerProcessedImage &h, const LocationDetail &r, IL_IMAGE page) {
    // One holder serves all candidates of a region, so the previous candidate's images have to go
    // first.
    if (int rc = h.Clear()) return rc;
    IL_IMAGE cut = IL_CopyRect(page, &r.bounds, 0, nullptr, nullptr);
    if (!cut) return REC_FAIL;
    const double deg = r.angle * 360.0 / kTwoPi;
    if (deg != 0) {
        IL_IMAGE turned = IL_Rotate_2(cut, 0xFFFFFF, 0, nullptr, nullptr, deg);
        IL_FreeImage(cut);
        if (!turned) return REC_FAIL;
        cut = turned;
    }
    const uint32_t iw = cut->block->width, ih = cut->block->height;
    // The region is taken from the middle of the cut: 140 pixels of cut and 100 of region give 20
    // to 120. If the region is wider than the cut, the unsigned subtraction wraps, left becomes
    // huge and the test below fails, so the whole cut is kept.
    const uint32_t left = (iw - uint32_t(r.width)) >> 1, top = (ih - uint32_t(r.height)) >> 1;
    const uint32_t right = std::min(left + uint32_t(r.width), iw), bottom = std::min(top + uint32_t(r.height), ih);
    IL_IMAGE centre = nullptr;
    if (left < right && top < bottom && right <= iw && bottom <= ih) {
        const IL_RECT c = {int(left), int(top), int(right), int(bottom)};
        centre = IL_CopyRect(cut, &c, 0, nullptr, nullptr);
    }
    // A crop that could not be made is no error: the uncropped cut is used instead.
    if (centre) {
        IL_FreeImage(cut);
        cut = centre;
    }
    h.mainImage = cut;
    h.mainOwned = cut != page;
    return REC_OK;
}

// Entries placed on the page: the result's box within the region image,
// turned back by the region's angle about the region's centre.
void PlaceEntries(DataHandlerBarcodeData &d, const LocationDetail &r, IL_IMAGE decoded, int W, int H) {
    const int iw = int(decoded->block->width), ih = int(decoded->block->height);
    for (BarcodeEntry &e : d.entries) {
        ZEQBarcodeROI g{};
        // Without a box from the decoder, the entry covers the whole decoded image.
        if (!e.result || e.result->GetBoundingBox(&g) != 0) g = {0, 0, iw, ih};
        const int w = int(int32_t(g.width)), h = int(int32_t(g.height));
        const int gx = int(int32_t(g.x)), gy = int(int32_t(g.y));
        e.detail = r;
        e.detail.width = w, e.detail.height = h;
        std::fill(std::begin(e.detail.reserved), std::end(e.detail.reserved), 0);
        // The offset is measured in the upright region: turn it into page axes.
        const double ox = (w >> 1) + gx - (iw >> 1), oy = (h >> 1) + gy - (ih >> 1);
        // For a 200 x 60 image and a 100 x 40 box at (20, 10), ox is -30 and oy is 0: at angle 0
        // the centre moves 30 to the left, at a quarter turn 30 down.
        const double c = std::cos(r.angle), s = std::sin(r.angle);
        e.detail.cx = r.cx + int(std::lround(ox * c + oy * s));
        e.detail.cy = r.cy + int(std::lround(-ox * s + oy * c));
        e.detail.bounds = TurnedBounds(e.detail.cx, e.detail.cy, w, h, r.angle, W, H);
    }
}

void ClampSymmetric(IL_RECT &r, int W, int H) { ClampSymmetricImpl(r, W, H); }

int ProcessDecodeROI::SetParam(const std::shared_ptr<IParamBase> &param) { return ShareReaders(*this, params_, param); }

// Settings are checked before any image work: an empty list of strategies, location types or
// groups ends with REC_PARAM. Regions that stay undecoded do not change the final REC_OK; callers
// see them as holders without entries.
IProcessBase::Holder ProcessDecodeROI::Run(const Holder &holder) {
    Holder out;
    auto root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    IZEQBarcode *decoder = DecoderInstance();
    if (!decoder) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    auto strategies = std::dynamic_pointer_cast<ParamCodecStrategy>(GetParamByName("CodecStrategy"));
    if (!strategies || strategies->Get().empty()) {
        root->SetStatus(REC_PARAM);
        return out;
    }
    auto rule = std::dynamic_pointer_cast<ParamGetROIRule>(GetParamByName("GetROIRule"));
    if (!rule) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    if (rule->LocTypes().empty()) {
        root->SetStatus(REC_PARAM);
        return out;
    }
    auto types = std::dynamic_pointer_cast<ParamBarcodeTypes>(GetParamByName("BarcodeTypes"));
    if (!types) {
        root->SetStatus(REC_FAIL);
        return out;
    }
    const ParamBarcodeTypes::Groups groups = types->Get();
    if (groups.empty()) {
        root->SetStatus(REC_PARAM);
        return out;
    }
    // The plan: per location type of the rule, the symbologies to ask for.
    std::map<int, std::vector<tagZEQBARCODE_BARCODETYPE>> plan;
    std::vector<tagZEQBARCODE_BARCODETYPE> acc;
    for (int L : rule->LocTypes()) {
        auto g = groups.find(L);
        if (g == groups.end()) continue;
        for (int s : g->second) acc.push_back(static_cast<tagZEQBARCODE_BARCODETYPE>(s));
        // With rule types 0 and 2 and groups 0: {2, 4} and 2: {10}, a union asks for {2, 4, 10} at
        // both types, which is filled in after the loop because acc is complete only then.
        // Otherwise each type asks for its own group.
        plan[L] = rule->Union() ? std::vector<tagZEQBARCODE_BARCODETYPE>() : acc;
        if (!rule->Union()) acc.clear();
    }
    if (rule->Union())
        for (auto &p : plan) p.second = acc;
    if (plan.empty()) {
        root->SetStatus(REC_OK);
        return out;
    }
    auto readers = ReadyReaders(*this, decoder, strategies->Get(), *root);
    if (!readers) return out;
    IL_IMAGE page = root->image ? root->image->mainImage : nullptr;
    if (!page || !root->barcodeData) {
        root->SetStatus(REC_PARAM);
        return out;
    }
    const int W = int(page->block->width), H = int(page->block->height);
    // Candidates without bars, by holder and candidate: looked at once for every strategy.
    std::set<std::pair<const DataHandlerBarcodeData *, size_t>> noBars, looked;
    for (int s : strategies->Get()) {
        ParamBarcodeReaders::Reader reader = readers->Get(s);
        if (!reader) continue;
        for (const auto &[L, list] : plan) {
            (void)reader->SetBarcodeTypes(list.data(), int(list.size()));
            const int elements = ElementsToLookFor(list);
            for (const auto &d : root->barcodeData->entries) {
                // Holders that already have entries are passed over, so a later strategy works
                // just on what earlier ones left undecoded.
                if (!d || !d->location || !d->location->location || !d->entries.empty()) continue;
                const IBarcodeLocation &loc = *d->location->location;
                if (loc.GetLocType() != L) continue;
                if (!d->image) {
                    d->image = std::dynamic_pointer_cast<DataHandlerProcessedImage>(
                        ObjectFactory::GenerateDataHandler("ProcessedImage"));
                    if (!d->image) {
                        d->SetStatus(REC_NOT_MADE);
                        break;
                    }
                }
                DataHandlerProcessedImage &img = *d->image;
                const auto candidates = loc.HasDetail() ? RegionsOfDetailedLocation(loc, W, H) : RegionsOfLocation(loc, W, H);
                for (size_t k = 0; k < candidates.size(); ++k) {
                    const LocationDetail &r = candidates[k];
                    // A candidate repeated (a sub-rectangle or detail that could not be had) found nothing before.
                    if (std::any_of(candidates.begin(), candidates.begin() + long(k),
                                    [&](const LocationDetail &o) { return SameCandidate(o, r); }))
                        continue;
                    // The index can serve as a key across strategies because the list is rebuilt
                    // from the same location in the same order.
                    const auto key = std::make_pair(d.get(), k);
                    if (elements > 0 && noBars.count(key)) continue;
                    if (PrepareRegionImage(img, r, page) != REC_OK) continue;
                    // Text lines look like bars to the detector: skip what no engine could read.
                    if (elements > 0 && looked.insert(key).second && !MayHoldBars(img.mainImage, elements)) {
                        noBars.insert(key);
                        img.Clear();
                        continue;
                    }
                    // Pass 0 decodes the upright region itself; pass k runs sub-step k - 1. Each
                    // sub-step starts from the same main image, not from the previous variant.
                    for (size_t pass = 0; pass <= subProcesses_.size() && d->entries.empty(); ++pass) {
                        IL_IMAGE target = img.mainImage;
                        if (pass > 0) {
                            // The last variant must go first: a step such as
                            // ProcessMultiAutoGammaPDF417 refuses a holder that already has a
                            // processed image.
                            img.ClearProcessed();
                            subProcesses_[pass - 1]->Run(d->image);
                            // A sub-step that fails or makes no image just loses its pass; the
                            // next one still runs.
                            target = img.GetStatus() == REC_OK ? img.processedImage : nullptr;
                        }
                        if (target && DecodeImage(reader.get(), target, *d)) PlaceEntries(*d, r, target, W, H);
                    }
                    img.Clear();
                    if (!d->entries.empty()) break;
                }
            }
        }
        (void)reader->Clear();
        (void)reader->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(s));
    }
    root->SetStatus(REC_OK);
    return out;
}

}  // namespace BarcodeRecognizeObject
