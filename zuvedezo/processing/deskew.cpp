/* Automatic deskew: the page found on a small working copy, its edge angle
 * measured, the full-resolution page turned upright and trimmed.
 *
 *   IL_AutoDeskewEx            angle, rotation and crop (or crop only)
 *   IL_InitAutoDeskewParam     defaults of the deskew record and its background
 *   IL_EstimateEdgeSkewAngle   angle of a page rectangle from its four corner triangles
 *   zdeskew::DeskewOrMap       the record, then the backing map on the same reduced copies
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_deskew_map.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Owns the region list that the crop search allocates through &p, so that early returns free it as
// well.
struct Regions {
    IL_CROP_REGION *p = nullptr;
    ~Regions() { IL_Free(p); }
};

void DefaultParam(IL_DESKEW_PARAM *p) {
    // The background record belongs to the caller. Its pointer is saved over the clearing and must
    // not be null, since the defaults are written through it.
    IL_BACKGROUND *bg = p->pBackground;
    std::memset(p, 0, sizeof *p);
    p->pBackground = bg;
    p->nReserved1 = 1;
    p->nSize = int32_t(sizeof(IL_DESKEW_PARAM));
    p->nMinSize = 5;
    p->nReserved4 = 5;
    p->bDeskew = 1;
    // Margins are in tenths of a millimetre: they are multiplied by the resolution and divided by
    // 254 where they are applied.
    p->nMarginH = 10;
    p->nMarginV = 10;
    p->nReserved6[0] = 10;
    p->nReserved6[1] = 10;
    p->nReserved6[2] = 1;
    for (int i = 0; i < 3; ++i) p->dReserved[i] = 0.005;
    p->dMaxAngle = 15.0;
    p->byFillColor[0] = p->byFillColor[1] = p->byFillColor[2] = 255;
    std::memset(bg, 0, sizeof *bg);
    bg->nCount = 1;
    // The lower ends stay 0 from the clearing, so the default backing is 0 to 30 in the three
    // channels, a dark one.
    for (int k = 0; k < 3; ++k) bg->ranges[0].high[k] = 30;
}

IL_AUTOCROP_PARAM ToCropParam(const IL_DESKEW_PARAM &p) {
    IL_AUTOCROP_PARAM c{};
    c.nMinSize = p.nMinSize;
    c.nReserved = p.nReserved5;
    c.nMargin = p.nMarginH;
    // The search knows a single backing range, so just the first one is passed on.
    c.range = p.pBackground->ranges[0];
    c.bDeskew = p.bDeskew;
    c.bBackgroundMap = (p.bBackgroundMap == 0 || p.bBackgroundMap == 1) ? p.bBackgroundMap : 0;
    // Unknown methods fall back to 0. Later steps branch on the value in the crop record, so they
    // see the corrected one.
    c.nMethod = (p.nCropMethod >= 0 && p.nCropMethod <= 2) ? p.nCropMethod : 0;
    return c;
}

// Takes the first six bytes of the range, byte 0 lowest: 1, 2, 3, 0, 0, 0 gives 0x030201. Building
// the word byte by byte makes it independent of the machine's byte order.
uint64_t LowColourWord(const IL_COLOR_RANGE &r) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

// The image the content search runs on: its own, or the working copy itself
// where the search only reads it (the projection).
struct SearchImage {
    // Empty while view points at a borrowed image; that image must then outlive this object.
    // reset() takes ownership and moves view along.
    Image owned;
    IL_IMAGE view = nullptr;
    IL_IMAGE get() const { return view; }
    void reset(IL_IMAGE img) {
        owned.reset(img);
        view = img;
    }
};

// Without the backing map the search runs on the working copy. With it, the differences from the
// backing are mapped, specks are removed and the cleaned map is searched instead.
int MakeSearchImage(IL_IMAGE img, const IL_AUTOCROP_PARAM &crop, SearchImage &out) {
    if (crop.bBackgroundMap != 1) {
        if (crop.nMethod == 2) {
            out.owned.reset();
            out.view = img;
            return IL_OK;
        }
        out.reset(CopyOf(img));
        return out.get() ? IL_OK : IL_ERR_FAIL;
    }
    // The projection method works on an unsmoothed map, the others with a radius of 1.
    const int radius = crop.nMethod != 2 ? 1 : 0;
    IL_IMAGE m = nullptr;
    {
        // img is the shared working copy and is needed again after this, so the map call must not
        // take it over.
        KeepInput keep(img);
        // Both directions: a header band darker than the backing is page too.
        const uint64_t step = (uint64_t(7) << 32) | IL_DIFFMAP_BOTH_WAYS | IL_DIFFMAP_FRAME_REFERENCE;
        if (int rc = IL_NeighborDifferenceMap(img, step, uint64_t(radius) | (uint64_t(radius) << 32), &m)) return rc;
    }
    // Our own images are inverted in place (handed over), not copied.
    if (!m) return IL_ERR_FAIL;
    m->flags |= kHandover;
    // IL_Denoise looks for runs of 0, while the map's marks are nonzero. Hence the inversion
    // before it and the second one after it.
    Image inv(Cleared(IL_Invert(m, 0, nullptr, nullptr)));
    if (!inv) return IL_ERR_FAIL;
    IL_IMAGE clean = nullptr;
    // From tenths of a millimetre to pixels: 5 at 150 dpi gives 2.95, rounded to 3.
    const int size = int(crop.nMinSize * double(img->block->xres) / 254.0 + 0.5);
    if (int rc = IL_Denoise(inv.get(), &clean, size, 30, 30)) return rc;
    if (!clean) return IL_ERR_FAIL;
    clean->flags |= kHandover;
    out.reset(Cleared(IL_Invert(clean, 0, nullptr, nullptr)));
    return out.get() ? IL_OK : IL_ERR_FAIL;
}

// A width or height of 0 means no limit on that side. 3 to 96 widened by 5 in a width of 100
// becomes 0 to 99.
IL_RECT Inflate(IL_RECT r, int m, int w, int h) {
    r.left = std::max(0, r.left - m);
    r.top = std::max(0, r.top - m);
    r.right = r.right + m;
    r.bottom = r.bottom + m;
    if (w) r.right = std::min(r.right, w - 1);
    if (h) r.bottom = std::min(r.bottom, h - 1);
    return r;
}

// Positive margins move the edges inwards after the scaling: 10 to 90 with factor 2 and margin 11
// becomes 31 to 169.
IL_RECT Scale(const IL_RECT &r, double sx, double sy, int hm, int vm) {
    return {int(r.left * sx + 0.5) + hm, int(r.top * sy + 0.5) + vm, int(r.right * sx + 0.5) - hm,
            int(r.bottom * sy + 0.5) - vm};
}

IL_IMAGE CutKeep(IL_IMAGE img, const IL_RECT &r) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, &r, 0, nullptr, nullptr));
}

// The colour-run search calls everything page when no pixel lies in the
// backing range: that is no page edge, as the other searches say.
bool WholeFrame(const IL_CROP_REGION &r, IL_IMAGE search, int method) {
    if (method != 0) return false;
    // The 1 taken off lets a right or bottom edge count whether it names the last pixel or the one
    // after it.
    return r.rect.left <= 0 && r.rect.top <= 0 && r.rect.right >= int(Width(search)) - 1 &&
           r.rect.bottom >= int(Height(search)) - 1;
}

// Full-resolution edge fit. The working copy's estimate moves in steps of a
// pixel there (about 0.16 degree at 150 dpi) and reads small angles as 0; the
// page edges, sampled along lines at full resolution and fitted, give the
// angle to a few hundredths.
class EdgeFit {
public:
    EdgeFit(IL_IMAGE img) : img_(img), w_(int(Width(img))), h_(int(Height(img))), K_(IL_ChannelCount(img)) {
        bottomup_ = img->flags & kBottomUp;
    }
    // Px steps in bytes per channel, so the fit is limited to types with 8-bit samples.
    bool Usable() const {
        return (Type(img_) == IL_TYPE_GRAY8 || Type(img_) == IL_TYPE_RGB24) && w_ > 16 && h_ > 16;
    }
    double Refine(const IL_RECT &box, double coarse, double max_angle);

private:
    struct Pt {
        double along, across;
    };
    // y counts from the top of the page whatever the stored order, so the slopes below have one
    // sign convention.
    const uint8_t *Px(int x, int y) const {
        return StoredRow(img_, uint32_t(bottomup_ ? h_ - 1 - y : y)) + size_t(x) * K_;
    }
    // Sum of the channel differences from the backing colour, on the same scale as T_. Both come
    // from Backing(), which has to run first.
    int D(int x, int y) const {
        const uint8_t *p = Px(x, y);
        int s = 0;
        for (int k = 0; k < K_; ++k) s += std::abs(int(p[k]) - bg_[k]);
        return s;
    }
    void Backing();
    bool Hit(bool vertical, int line, int from, int to, double &pos) const;
    bool Fit(std::vector<Pt> &pts, double t0, double span, double &slope, double &weight) const;

    IL_IMAGE img_;
    int w_, h_, K_;
    bool bottomup_ = false;
    int bg_[3] = {0, 0, 0};
    int T_ = 0;
};

// Takes the median of every third border pixel as the backing colour. A page that touches the
// border along less than half of these samples therefore doesn't pull the colour towards paper.
void EdgeFit::Backing() {
    std::vector<int> v[3];
    std::vector<int> all;
    auto take = [&](int x, int y) {
        const uint8_t *p = Px(x, y);
        for (int k = 0; k < K_; ++k) v[k].push_back(p[k]);
    };
    for (int x = 0; x < w_; x += 3) take(x, 0), take(x, h_ - 1);
    for (int y = 0; y < h_; y += 3) take(0, y), take(w_ - 1, y);
    for (int k = 0; k < K_; ++k) {
        std::nth_element(v[k].begin(), v[k].begin() + ptrdiff_t(v[k].size() / 2), v[k].end());
        bg_[k] = v[k][v[k].size() / 2];
    }
    // Threshold above the backing's own spread (its median deviation).
    for (int x = 0; x < w_; x += 3) all.push_back(D(x, 0)), all.push_back(D(x, h_ - 1));
    std::nth_element(all.begin(), all.begin() + ptrdiff_t(all.size() / 2), all.end());
    // For gray, a median deviation of 1 gives 10 and one of 3 gives 22; colour starts at 30
    // because D adds up three channels.
    T_ = std::max(10 * K_, 6 * all[all.size() / 2] + 4 * K_);
}

// First paper position on a line from `from` towards `to`, to a fraction of
// a pixel; false when the line starts on paper or meets none.
bool EdgeFit::Hit(bool vertical, int line, int from, int to, double &pos) const {
    const int step = to >= from ? 1 : -1;
    auto d = [&](int v) { return vertical ? D(line, v) : D(v, line); };
    // A line that begins on paper has its edge outside the scanned stretch, so there is nothing to
    // measure.
    if (d(from) >= T_) return false;
    int prev = d(from);
    for (int v = from + step; v != to; v += step) {
        const int c = d(v);
        // Three pixels in a row must reach the threshold, so dust one or two pixels wide is passed
        // over. The test on v keeps the look-ahead short of the end of the line.
        if (c >= T_ && v + 2 * step != to && d(v + step) >= T_ && d(v + 2 * step) >= T_) {
            // Places the edge where the deviation crosses the threshold between two pixels: from 4
            // to 24 with threshold 10 gives 0.3 of a pixel beyond the previous one.
            const double f = c > prev ? double(T_ - prev) / double(c - prev) : 0.0;
            pos = (v - step) + step * std::min(1.0, std::max(0.0, f));
            return true;
        }
        prev = c;
    }
    return false;
}

// Line through the points whose offset agrees with the coarse slope t0,
// fitted twice with the strays left out.
bool EdgeFit::Fit(std::vector<Pt> &pts, double t0, double span, double &slope, double &weight) const {
    // slope and weight may be used only when the result is true. 12 points are the least that are
    // trusted with a line.
    if (pts.size() < 12) return false;
    std::vector<double> c;
    // With the coarse slope taken out, points of the same edge have nearly equal offsets and can
    // be found as the densest group.
    for (const Pt &p : pts) c.push_back(p.across - t0 * p.along);
    std::vector<double> sorted = c;
    std::sort(sorted.begin(), sorted.end());
    // The group may spread by 3 pixels plus what an error of 0.4 degree adds over the edge's
    // length: for 2000 pixels about 14 more, 17 in all.
    const double win = 3.0 + span * std::tan(0.4 * M_PI / 180.0);
    size_t best = 0, bi = 0;
    // A window slides over the sorted offsets; j moves forward only, so one pass finds the window
    // with the most points.
    for (size_t i = 0, j = 0; i < sorted.size(); ++i) {
        while (sorted[i] - sorted[j] > win) ++j;
        if (i - j + 1 > best) best = i - j + 1, bi = j;
    }
    const double lo = sorted[bi], hi = sorted[bi] + win;
    std::vector<Pt> in;
    for (size_t i = 0; i < pts.size(); ++i)
        if (c[i] >= lo && c[i] <= hi) in.push_back(pts[i]);
    // Three least-squares fits. Points more than 2.5 pixels off the first line and more than 1.2
    // off the second are dropped; the third gives the slope. The count is tested again each time,
    // as dropping may leave too few.
    for (int pass = 0; pass < 3; ++pass) {
        if (in.size() < 12) return false;
        double sa = 0, sc = 0, saa = 0, sac = 0;
        for (const Pt &p : in) sa += p.along, sc += p.across, saa += p.along * p.along, sac += p.along * p.across;
        const double n = double(in.size()), den = n * saa - sa * sa;
        // Zero when the points share one position along the edge, which leaves the slope
        // undefined.
        if (den <= 0) return false;
        slope = (n * sac - sa * sc) / den;
        const double icpt = (sc - slope * sa) / n;
        if (pass == 2) break;
        std::vector<Pt> keep;
        for (const Pt &p : in)
            if (std::fabs(p.across - (icpt + slope * p.along)) <= (pass == 0 ? 2.5 : 1.2)) keep.push_back(p);
        in.swap(keep);
    }
    double amin = in.front().along, amax = amin;
    for (const Pt &p : in) amin = std::min(amin, p.along), amax = std::max(amax, p.along);
    // Points bunched in less than 30 percent of the edge say little about its direction, however
    // well they fit. The weight favours many points over a long stretch.
    if (amax - amin < 0.3 * span) return false;
    weight = double(in.size()) * (amax - amin);
    return true;
}

// Scans 64 lines from each side of the box inwards, fits a line per edge and averages the edges
// that agree. Wherever the evidence is too thin, the coarse angle is returned unchanged. Positions
// are in full-resolution pixels.
double EdgeFit::Refine(const IL_RECT &box, double coarse, double max_angle) {
    Backing();
    const double xr = img_->block->xres, yr = img_->block->yres;
    const int pad = std::max(4, int(xr / 25));  // a millimetre
    // The box is widened so that the scans begin on the backing; Hit refuses lines that begin on
    // paper.
    const int l = std::max(0, box.left - pad), t = std::max(0, box.top - pad);
    const int r = std::min(w_ - 1, box.right + pad), b = std::min(h_ - 1, box.bottom + pad);
    if (r - l < 32 || b - t < 32) return coarse;
    const int cx = (l + r) / 2, cy = (t + b) / 2;
    const double tc = std::tan(coarse * M_PI / 180.0);
    constexpr int kLines = 64;
    struct Edge {
        double angle, weight;
    };
    std::vector<Edge> edges;
    for (int e = 0; e < 4; ++e) {
        const bool horizontal_edge = e < 2;  // top, bottom: columns scanned
        std::vector<Pt> pts;
        const int a0 = horizontal_edge ? l : t, a1 = horizontal_edge ? r : b;
        for (int i = 0; i < kLines; ++i) {
            // Lines sit in the middle of 64 equal sections, which keeps them off the corners: over
            // 0 to 640 they fall on 5, 15, 25 and so on.
            const int line = a0 + int((a1 - a0) * (i + 0.5) / kLines);
            double pos;
            bool ok;
            if (e == 0) ok = Hit(true, line, t, cy, pos);
            else if (e == 1) ok = Hit(true, line, b, cy, pos);
            else if (e == 2) ok = Hit(false, line, l, cx, pos);
            else ok = Hit(false, line, r, cx, pos);
            if (ok) pts.push_back({double(line), pos});
        }
        // Top and bottom rise to the right for a positive angle; the sides
        // lean with their lower end to the right.
        const double t0 = horizontal_edge ? -tc * yr / xr : tc * xr / yr;
        double slope = 0, weight = 0;
        if (!Fit(pts, t0, double(a1 - a0), slope, weight)) continue;
        const double a = horizontal_edge ? -std::atan(slope * xr / yr) : std::atan(slope * yr / xr);
        edges.push_back({a * 180.0 / M_PI, weight});
    }
    if (edges.empty()) return coarse;
    // The edges that agree with the best-supported one.
    std::sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) { return x.weight > y.weight; });
    // Edges within 0.15 degree of the heaviest one are averaged by weight. 1.00 with weight 60000
    // and 1.10 with 40000 give 1.04, while an edge at 1.60 is left out. The heaviest edge agrees
    // with itself, so sw is above 0.
    double sw = 0, sa = 0;
    for (const Edge &e : edges)
        if (std::fabs(e.angle - edges[0].angle) <= 0.15) sw += e.weight, sa += e.weight * e.angle;
    const double refined = sa / sw;
    // The fit may correct the estimate but not replace it: more than 0.6 degree away from it, or
    // beyond the permitted angle, the coarse value stands.
    if (std::fabs(refined - coarse) > 0.6 || std::fabs(refined) > max_angle) return coarse;
    // Below 0.02 degree exactly 0 is returned, which lets the callers skip the rotation by
    // comparing with 0.
    return std::fabs(refined) < 0.02 ? 0.0 : refined;
}

// On the backing map a sheet is solid: paper differs from the backing all
// over it. A region that is mostly backing is the content of paper that
// fills the window (its own colour taken for the backing), not a page.
bool SparseOnMap(const IL_RECT &r, IL_IMAGE map, const IL_AUTOCROP_PARAM &crop) {
    if (crop.bBackgroundMap != 1 || Type(map) != IL_TYPE_GRAY8) return false;
    const int w = int(Width(map)), h = int(Height(map));
    // right and bottom name the last pixel here, hence the 1 added for the loops.
    const int l = std::max(0, r.left), t = std::max(0, r.top), rr = std::min(w, r.right + 1), b = std::min(h, r.bottom + 1);
    // A rectangle with nothing left inside the map counts as sparse, so it is refused as a page.
    if (rr <= l || b <= t) return true;
    uint64_t on = 0, all = 0;
    // Every second pixel of every second row is enough to tell whether less than half of the
    // region is set.
    for (int y = t; y < b; y += 2) {
        const uint8_t *row = StoredRow(map, uint32_t(y));
        for (int x = l; x < rr; x += 2) on += row[x] != 0, ++all;
    }
    return on < all / 2;
}

int CropOnly(IL_IMAGE input, IL_IMAGE S, IL_IMAGE *out, const IL_DESKEW_PARAM &p, IL_AUTOCROP_PARAM crop, double sx,
             double sy) {
    SearchImage search;
    if (int rc = MakeSearchImage(S, crop, search)) return rc;
    Regions regs;
    int32_t n = 0;
    IL_AUTOCROP_RESULT res = {nullptr, &regs.p, &n};
    // The count stays 0 when the search finds nothing or fails: both are "no region".
    const int rc = IL_AutoCropEx(search.get(), nullptr, crop.nMethod, &crop, &res);
    // The count is looked at before the code, so a search that failed without a region reads as
    // not found, which allows DeskewBody its second search.
    if (n == 0) return IL_ERR_NOT_FOUND;
    if (!regs.p) return IL_ERR_MEMORY;
    if (rc) return rc;
    if (WholeFrame(*regs.p, search.get(), crop.nMethod) || SparseOnMap(regs.p->rect, search.get(), crop))
        return IL_ERR_NOT_FOUND;
    // At 300 dpi a margin of 10 gives 11 pixels, cut off inside the found edge. The product is
    // formed in 64 bits.
    const int hm = int(int64_t(input->block->xres) * p.nMarginH / 254);
    const int vm = int(int64_t(input->block->yres) * p.nMarginV / 254);
    IL_IMAGE cut = CutKeep(input, Scale(regs.p->rect, sx, sy, hm, vm));
    if (!cut) return IL_ERR_FAIL;
    *out = cut;
    return IL_OK;
}

// Both rectangles are in pixels of the working copy. r1 is the region before turning; r2 is the
// page inside the turned cut of r1, so its origin is that cut and not the page. With angle 0 the
// result is cut by r1 alone.
struct Estimate {
    IL_RECT r1{}, r2{};
    double angle = 0;
};

// Finds the page on the working copy, estimates its angle from the corners, refines it on the
// full-resolution input and, if an image is wanted, turns the region and searches it again for the
// upright page.
int EstimateAngle(IL_IMAGE input, IL_IMAGE A, IL_IMAGE B, bool want_image, const IL_DESKEW_PARAM &p,
                  IL_AUTOCROP_PARAM &crop, double sx, double sy, Estimate &est, double *angle_out) {
    const bool erode = p.bErodeSearch == 1;
    SearchImage M;
    if (int rc = MakeSearchImage(erode ? B : A, crop, M)) return rc;
    // The corners must be measured on the true edges; the margins are applied later, at full
    // resolution. crop is the caller's record, so the 0 holds for the later searches too.
    crop.nMargin = 0;
    IL_IMAGE X = nullptr;
    Regions L;
    int32_t n = 0;
    IL_AUTOCROP_RESULT res = {&X, &L.p, &n};
    int rc = IL_AutoCropEx(M.get(), nullptr, crop.nMethod, &crop, &res);
    Image mask(X);
    if (n == 0) return IL_ERR_NOT_FOUND;  // nothing found, or a search that failed before counting
    if (rc) return IL_ERR_MEMORY;
    // The colour-run method has to find exactly one region: with several it is not clear which one
    // is the page.
    if (p.nCropMethod == 0 && n != 1) return IL_ERR_MEMORY;
    if (!L.p || !mask) return IL_ERR_MEMORY;
    if (WholeFrame(*L.p, M.get(), crop.nMethod) || SparseOnMap(L.p->rect, M.get(), crop)) return IL_ERR_NOT_FOUND;
    // Kept before the widening below, because the refinement and the unturned crop need the edges
    // as found.
    IL_RECT R0 = L.p->rect;
    int mode;
    if (crop.nMethod == 2 || erode) {
        // The 5 pixels around the region leave backing between its border and the page.
        L.p->rect = Inflate(L.p->rect, 5, int(Width(M.get())), int(Height(M.get())));
        mode = 0;
    } else {
        // Mode 1 makes the corner measurement look for the end of an unbroken run on the border
        // lines.
        mode = crop.nMethod == 0 ? 1 : 0;
    }
    est.r1 = L.p->rect;
    IL_IMAGE xm = mask.get();
    IL_EstimateEdgeSkewAngle(&xm, L.p, mode, p.dMaxAngle);
    mask.reset();
    est.angle = L.p->angle;
    {
        EdgeFit fit(input);
        // Takes the unwidened box, as Refine adds its own margin before it scans.
        if (fit.Usable()) est.angle = fit.Refine(Scale(R0, sx, sy, 0, 0), est.angle, p.dMaxAngle);
    }
    // Stored before the image steps, so a caller who wants just the angle is done here, and one
    // whose crop fails later still gets it.
    if (angle_out) *angle_out = est.angle;
    if (!want_image) return IL_OK;
    // The angle came from the eroded copy. What follows needs the page at its real size, so the
    // search image is built again from A.
    if (erode && MakeSearchImage(A, crop, M)) return IL_ERR_FAIL;
    if (est.angle == 0) {
        if (crop.nMethod == 2 || erode) est.r1 = est.r2 = R0;
        if (erode) {
            // The eroded search sees the page a radius smaller on every side;
            // the uneroded copy gives its true edges.
            Regions L0;
            int32_t n0 = 0;
            IL_AUTOCROP_RESULT res0 = {nullptr, &L0.p, &n0};
            // If this search finds nothing, the eroded region set above remains.
            if (IL_AutoCropEx(M.get(), nullptr, crop.nMethod, &crop, &res0) == IL_OK && n0 > 0 && L0.p)
                est.r1 = est.r2 = L0.p->rect;
        }
        return IL_OK;
    }
    Image cut(CutKeep(M.get(), est.r1));
    if (!cut) return IL_ERR_FAIL;
    // The corners that open up are filled with the backing's low colour, so the next search sees
    // them as backing.
    Image turned(IL_Rotate_2(cut.get(), LowColourWord(p.pBackground->ranges[0]), 0, nullptr, nullptr, est.angle));
    if (!turned) return IL_ERR_FAIL;
    Regions L2;
    int32_t n2 = 0;
    IL_AUTOCROP_RESULT res2 = {nullptr, &L2.p, &n2};
    if (int rc2 = IL_AutoCropEx(turned.get(), nullptr, p.nCropMethod, &crop, &res2)) return rc2;
    if (!L2.p) return IL_ERR_NOT_FOUND;
    est.r2 = L2.p->rect;
    return IL_OK;
}

// Repeats at full resolution what the estimate did on the working copy: cut, turn, cut again. The
// scale factors carry the two rectangles over.
int ApplyDeskew(IL_IMAGE input, IL_IMAGE *out, bool bottomup, const IL_DESKEW_PARAM &p, const Estimate &est,
                double sx, double sy) {
    const int hm = int(int64_t(input->block->xres) * p.nMarginH / 254);
    const int vm = int(int64_t(input->block->yres) * p.nMarginV / 254);
    Image res;
    if (est.angle == 0) {
        res.reset(CutKeep(input, Scale(est.r1, sx, sy, hm, vm)));
        if (!res) return IL_ERR_FAIL;
    } else {
        uint64_t fill;
        if (p.bUseFillColor == 1) {
            const uint8_t *f = p.byFillColor;
            // The lowest byte is the first stored channel, so the order follows the image: a fill
            // of 10, 20, 30 becomes 0x1E140A with kBgr and 0x0A141E without.
            fill = (input->flags & kBgr) ? (uint64_t(f[0]) | uint64_t(f[1]) << 8 | uint64_t(f[2]) << 16)
                                         : (uint64_t(f[2]) | uint64_t(f[1]) << 8 | uint64_t(f[0]) << 16);
        } else {
            fill = LowColourWord(p.pBackground->ranges[0]);
        }
        // from is scaled without margins, since it must be the same area that was turned on the
        // working copy; r2 is measured inside that area.
        const IL_RECT from = Scale(est.r1, sx, sy, 0, 0), page = Scale(est.r2, sx, sy, hm, vm);
        // One pass where it applies: the page window turned straight from the input.
        bool taken = false;
        res.reset(TurnedWindow(input, from, fill, est.angle, page, &taken));
        // taken tells whether the single pass applied. A null image with it set is a failure;
        // without it the three steps below do the work.
        if (taken && !res) return IL_ERR_FAIL;
        if (!taken) {
            Image cut(CutKeep(input, from));
            if (!cut) return IL_ERR_FAIL;
            Image turned(IL_Rotate_2(cut.get(), fill, 0, nullptr, nullptr, est.angle));
            if (!turned) return IL_ERR_FAIL;
            // Dropped as soon as it is turned, so that not three full-resolution images are held
            // at once.
            cut.reset();
            res.reset(CutKeep(turned.get(), page));
            if (!res) return IL_ERR_FAIL;
        }
    }
    // The result goes back to the input's row order when the steps above have returned it
    // top-down.
    if (bottomup && !(res->flags & kBottomUp)) {
        Image bu(PlainCopy(res.get(), (res->flags & (IL_FLAG_PAD4 | kBgr)) | kBottomUp));
        if (!bu) return IL_ERR_FAIL;
        res = std::move(bu);
    }
    *out = res.release();
    return IL_OK;
}

// Reduced, top-down working copy A of a page and its eroded copy B: they
// depend on the page and the speed switch only, so a second search with
// another record reuses them.
struct Working {
    // B is filled only for the eroded search.
    Image A, B;
    // Page pixels per working pixel; both stay 1 when the page was not reduced.
    double sx = 1, sy = 1;
};

int MakeWorking(IL_IMAGE image, const IL_DESKEW_PARAM &p, Working &w) {
    // Working copy A (24-bit for 48-bit pages), reduced and top-down.
    uint16_t major, minor;
    RegisteredVersion(&major, &minor);
    // The speed switch counts from version 1.74 on, so 1.73 still works at 150 dpi and 2.0 follows
    // the switch.
    const bool fast = p.bFast == 1 && (major > 1 || (major == 1 && minor > 73));
    const uint32_t wr = fast ? 75 : 150;
    {
        KeepInput keep(image);
        IL_IMAGE src = image;
        Image deep;
        if (Type(image) == IL_TYPE_RGB48) {
            IL_CONVERT_OPTIONS opt = {image->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
            deep.reset(Cleared(IL_Convert(image, IL_TYPE_RGB24, &opt, 0, nullptr, nullptr)));
            if (!deep) return IL_ERR_FAIL;
            src = deep.get();
        }
        // Pages at or below the working resolution are copied, not enlarged.
        if (src->block->xres > wr) {
            // Reduced straight from the page: the same as reducing a whole copy.
            w.A.reset(ReduceTo(src, wr));
            if (!w.A || !Width(w.A.get()) || !Height(w.A.get())) return IL_ERR_FAIL;
            // Taken from the real sizes, because the reduced width is a whole number: 2481 columns
            // reduced to 1240 give 2.0008 and not 2.
            w.sx = double(Width(src)) / Width(w.A.get());
            w.sy = double(Height(src)) / Height(w.A.get());
        } else {
            // A converted page is already a private copy and is moved, which saves a second one.
            w.A.reset(deep ? deep.release() : CopyOf(src));
            if (!w.A) return IL_ERR_FAIL;
        }
    }
    // Later steps read stored row y as line y from the top, so the working copy has to be
    // top-down.
    if (w.A->flags & kBottomUp) {
        Image td(PlainCopy(w.A.get(), w.A->flags & ~kBottomUp));
        if (!td) return IL_ERR_FAIL;
        w.A = std::move(td);
    }
    if (p.bErodeSearch == 1) {
        IL_IMAGE b = nullptr;
        if (int rc = IL_MinFilter(w.A.get(), &b, 2, 0, nullptr, nullptr)) return rc;
        w.B.reset(b);
    }
    return IL_OK;
}

int SearchAndTurn(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM &p, const Working &w, double *angle_out) {
    IL_AUTOCROP_PARAM crop = ToCropParam(p);
    if (p.bDeskew == 0)
        return CropOnly(image, p.bErodeSearch == 1 ? w.B.get() : w.A.get(), out, p, crop, w.sx, w.sy);
    // Set before the estimate, so a search that fails reports 0. In crop-only mode the value is
    // not touched.
    if (angle_out) *angle_out = 0;
    Estimate est;
    if (int rc = EstimateAngle(image, w.A.get(), w.B.get(), out != nullptr, p, crop, w.sx, w.sy, est, angle_out))
        return rc;
    if (!out) return IL_OK;
    return ApplyDeskew(image, out, image->flags & kBottomUp, p, est, w.sx, w.sy);
}

// The caller's record, or the defaults where there is none.
bool TakeParam(const IL_DESKEW_PARAM *param, IL_DESKEW_PARAM &p, IL_BACKGROUND &local_bg) {
    if (param) {
        // A shallow copy: fields can be changed without the caller noticing, but the background
        // record is still the caller's.
        std::memcpy(&p, param, sizeof p);
        return p.pBackground != nullptr;
    }
    // Set first, as DefaultParam writes through this pointer. local_bg has to live as long as p.
    p.pBackground = &local_bg;
    DefaultParam(&p);
    return true;
}

int DeskewBody(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle_out, bool *by_map) {
    IL_DESKEW_PARAM p;
    IL_BACKGROUND local_bg;
    if (!TakeParam(param, p, local_bg)) return IL_ERR_PARAM;
    // Cropping alone yields nothing but an image, so without out there is nothing to do.
    if (p.bDeskew == 0 && !out) return IL_ERR_PARAM;
    Working w;
    if (int rc = MakeWorking(image, p, w)) return rc;
    int rc = SearchAndTurn(image, out, p, w, angle_out);
    if (by_map) *by_map = p.bBackgroundMap == 1;
    // A second search is made only when the first found no page, the caller asked for it through
    // by_map, and the first did not use the map already. It works on the same reduced copies, and
    // p is a local record, so the switch stays hidden from the caller.
    if (rc != IL_ERR_NOT_FOUND || !by_map || p.bBackgroundMap == 1) return rc;
    p.bBackgroundMap = 1;
    *by_map = true;
    return SearchAndTurn(image, out, p, w, angle_out);
}

int Guarded(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle, bool *by_map) {
    // The resolutions divide each other in the edge fit, so 0 is refused here. One of out and
    // angle is enough, and out must point to a null handle.
    if (!Valid(image) || (!out && !angle) || !image->block->xres || !image->block->yres || (out && *out))
        return IL_ERR_PARAM;
    try {
        return DeskewBody(image, out, param, angle, by_map);
    } catch (const std::bad_alloc &) {
        return IL_ERR_FAIL;
    }
}

// One corner's edge samples (see IL_EstimateEdgeSkewAngle).
struct Mask {
    const IL_IMAGE_OBJECT *img;
    int w, h;
    bool On(int x, int y) const {
        // Positions outside the image count as backing, so scans may run past its edges.
        return x >= 0 && y >= 0 && x < w && y < h && StoredRow(img, uint32_t(y))[x] != 0;
    }
};

// Scans along one axis from `from` towards `to` (inclusive) for the first
// page pixel; `horizontal` scans columns of row `line`, else rows of column `line`.
int ScanHit(const Mask &m, bool horizontal, int line, int from, int to) {
    const int step = to >= from ? 1 : -1;
    for (int v = from;; v += step) {
        if (horizontal ? m.On(v, line) : m.On(line, v)) return v;
        if (v == to) break;
    }
    // One step beyond the end when nothing was hit, so a miss differs from a hit on the last
    // pixel. The scan inside IL_EstimateEdgeSkewAngle returns the end itself.
    return to + step;
}

void Measure(const Mask &m, IL_EDGE_SAMPLE *out, int n, int size, bool side_edge, int lo, int hi, int from, int to) {
    if (n <= 0) return;
    // size is shared among n pieces of s pixels, and the remainder is split between the two ends:
    // 47 pixels for 5 samples give pieces of 9 and a start 1 pixel in.
    const int s = size / n;
    const int first = lo + ((hi - lo - n * s) >> 1);
    for (int k = 0; k < n; ++k) {
        IL_EDGE_SAMPLE &e = out[k];
        e = IL_EDGE_SAMPLE{0, 0, 0, 0, 0};
        // A piece of one pixel has no direction. Its sample stays at angle 0 and still takes part
        // in the sorting.
        if (s <= 1) continue;
        const int p1 = first + k * s, p2 = p1 + s - 1;
        const int h1 = ScanHit(m, side_edge, p1, from, to), h2 = ScanHit(m, side_edge, p2, from, to);
        if (side_edge) {
            // Angle between the hits at both ends of a piece. For a side edge the hits are columns
            // and the lines rows, for the others the reverse, and the sign is turned so that both
            // kinds agree: a top edge one pixel higher after 10 columns gives about 5.7 degrees.
            e.angle = std::atan2(double(h2 - h1), double(s - 1));
            e = {e.angle, h1, p1, h2, p2};
        } else {
            e.angle = std::atan2(double(h1 - h2), double(s - 1));
            e = {e.angle, p1, h1, p2, h2};
        }
    }
}

}  // namespace

IL_API int IL_InitAutoDeskewParam(IL_DESKEW_PARAM *param) {
    // Returns 1 when the record was filled and 0 otherwise, unlike the error codes elsewhere. The
    // caller has to set pBackground beforehand.
    if (!param || !param->pBackground) return 0;
    DefaultParam(param);
    return 1;
}

IL_API int IL_AutoDeskewEx(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle) {
    // The null by_map rules out the second search on the backing map.
    return Guarded(image, out, param, angle, nullptr);
}

int zdeskew::DeskewOrMap(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle, bool *by_map) {
    *by_map = false;
    return Guarded(image, out, param, angle, by_map);
}

// A turned page leaves a triangle of backing in the corners of its rectangle. Their sizes are read
// from the four border lines, 20 samples are shared out among them by size, and the middle of the
// sorted sample angles becomes the region's angle. A mask that fills its corners gives 0.
IL_API int IL_EstimateEdgeSkewAngle(IL_IMAGE *mask, IL_CROP_REGION *region, int mode, double max_angle) {
    if (!mask || !Valid(*mask) || !region) return IL_ERR_PARAM;
    const Mask m{*mask, int(Width(*mask)), int(Height(*mask))};
    // right and bottom are taken as one past the last pixel, so X and Y are the last column and
    // row inside.
    const int x0 = region->rect.left, y0 = region->rect.top, X = region->rect.right - 1, Y = region->rect.bottom - 1;
    if (X < x0 || Y < y0) {
        region->angle = 0;
        return IL_OK;
    }
    // Side scans; a scan without a hit stops at the far end.
    auto scan = [&](bool horizontal, int line, int from, int to) {
        const int step = to >= from ? 1 : -1;
        for (int v = from;; v += step) {
            if (horizontal ? m.On(v, line) : m.On(line, v)) return v;
            if (v == to) return to;
        }
    };
    auto backing = [&](bool horizontal, int line, int from, int to) {
        const int step = to >= from ? 1 : -1;
        for (int v = from;; v += step) {
            if (!(horizontal ? m.On(v, line) : m.On(line, v))) return v;
            if (v == to) return to;
        }
    };
    auto pair = [&](bool horizontal, int line, int start, int end, int &a, int &b) {
        a = scan(horizontal, line, start, end);
        b = scan(horizontal, line, end, start);
        if (mode != 1) return;
        // In mode 1 the end lying farther from its own side is found anew, by walking from the
        // other end to the first backing pixel. From 0 to 100 with hits at 40 and 90 the middle is
        // 65, so a is searched again from 90 downwards, and a gap in between ends the walk.
        const int mid = (a + b) / 2;
        if (mid - start > end - mid)
            a = backing(horizontal, line, b, start);
        else
            b = backing(horizontal, line, a, end);
    };
    int tL, bL, lT, rT, tR, bR, lB, rB;
    pair(false, x0, y0, Y, tL, bL);
    pair(true, y0, x0, X, lT, rT);
    pair(false, X, y0, Y, tR, bR);
    pair(true, Y, x0, X, lB, rB);
    // The longer leg of a corner's triangle is its size; it is the one with more pixels to sample.
    const int TL = std::max(lT - x0, tL - y0), TR = std::max(X - rT, tR - y0);
    const int BR = std::max(X - rB, Y - bR), BL = std::max(lB - x0, Y - bL);
    const int H = TL + TR + BR + BL;
    if (H <= 0) {
        region->angle = 0;
        return IL_OK;
    }
    const int sizes[4] = {TL, TR, BR, BL};
    // Running borders of the corners' shares. Sizes 30, 10, 30, 10 give 0, 8, 10, 18, 20, that is
    // 8, 2, 8 and 2 samples. The last border is fixed at 20, so rounding loses none.
    int c[5] = {0, 0, 0, 0, 20};
    int acc = 0;
    for (int k = 1; k <= 3; ++k) {
        acc += sizes[k - 1];
        c[k] = int(20.0 * acc / H + 0.5);
    }
    IL_EDGE_SAMPLE sm[20] = {};
    // Samples of corner k. Below, a corner is scanned from columns when its horizontal leg is the
    // longer one and from rows otherwise, starting at the rectangle's border and going as far as
    // the other leg reaches.
    auto n = [&](int k) { return c[k + 1] - c[k]; };
    // TL
    if (lT - x0 >= tL - y0) Measure(m, sm + c[0], n(0), TL, false, x0, lT, y0, tL);
    else Measure(m, sm + c[0], n(0), TL, true, y0, tL, x0, lT);
    // TR
    if (tR - y0 > X - rT) Measure(m, sm + c[1], n(1), TR, true, y0, tR, X, rT);
    else Measure(m, sm + c[1], n(1), TR, false, rT, X, y0, tR);
    // BR
    if (X - rB >= Y - bR) Measure(m, sm + c[2], n(2), BR, false, rB, X, Y, bR);
    else Measure(m, sm + c[2], n(2), BR, true, bR, Y, X, rB);
    // BL
    if (lB - x0 >= Y - bL) Measure(m, sm + c[3], n(3), BL, false, x0, lB, Y, bL);
    else Measure(m, sm + c[3], n(3), BL, true, bL, Y, x0, lB);
    double a[20];
    for (int i = 0; i < 20; ++i) a[i] = sm[i].angle;
    std::sort(a, a + 20);
    // Mean of the middle four of 20 sorted angles, turned from radians to degrees. Eight values on
    // either side are ignored, so bent corners or torn edges have little influence.
    double est = (a[8] + a[9] + a[10] + a[11]) * 0.25 * 57.29577951308232;
    // Brings the angle into the range of 45 degrees either way: 89 becomes -1.
    if (est > 45) est -= 90;
    else if (est < -45) est += 90;
    // Too large an angle is dropped to 0, not cut to the limit, so the page is left unturned.
    if (est > max_angle || est < -max_angle) est = 0;
    region->angle = est;
    return IL_OK;
}
