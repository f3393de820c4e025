// Red seals: inside candidate rectangles the strongly red ink is checked for
// a compact, seal-like shape, and the red of the bands it occupies is dropped.
//   IL_DropSealColor   drop-out of the seals in given rectangles
//   IL_DropSeals       candidates merged into averaged groups first
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "processing/detect_internal.h"
#include "zuvedezo/il_colour.h"

using namespace zdetect;

namespace {

struct Run {
    int start, end;
    int64_t weight;
};

// Maximal runs of non-zero entries from the second entry on; only the
// heaviest are kept when there are several.
std::vector<Run> HeaviestRuns(const std::vector<int64_t> &p) {
    // Equal heaviest runs are all kept: 0, 5, 3, 0, 8, 0, 2 has runs 1-2 and 4-4 of weight 8 and
    // 6-6 of weight 2, and the first two come back.
    std::vector<Run> runs;
    for (size_t i = 1; i < p.size(); ++i) {
        if (!p[i]) continue;
        Run r{int(i), int(i), 0};
        while (i < p.size() && p[i]) r.weight += p[i], r.end = int(i++);
        runs.push_back(r);
    }
    if (runs.size() <= 1) return runs;
    int64_t best = 0;
    for (const Run &r : runs) best = std::max(best, r.weight);
    std::vector<Run> kept;
    for (const Run &r : runs)
        if (r.weight == best) kept.push_back(r);
    return kept;
}

// Root mean square of (bin - T/100) / T over the profile resampled by area into 100 bins.
double Variation(const std::vector<int64_t> &p, double T) {
    // A profile shorter than 100 entries has bins narrower than one entry, so an entry is shared
    // out by overlap. The shares of an entry of a 100-entry profile add up to its value, so the
    // mean bin is T/100: a flat profile scores 0, and all weight in one entry scores about 0.0995.
    // T must not be 0.
    const double len = double(p.size()), bw = len / 100.0;
    double bins[100] = {};
    for (size_t i = 0; i < p.size(); ++i) {
        const double a = double(i), b = a + 1;
        for (int k = std::max(0, int(a / bw)); k < 100 && k * bw < b; ++k) {
            const double overlap = std::min(b, (k + 1) * bw) - std::max(a, k * bw);
            if (overlap > 0) bins[k] += double(p[i]) * overlap;
        }
    }
    double sum = 0;
    for (double v : bins) {
        const double d = (v - T / 100.0) / T;
        sum += d * d;
    }
    return std::sqrt(sum / 100.0);
}

// The shape is judged on a crop of src while the red is dropped in dst, so overlapping rectangles
// are judged on the same unaltered pixels. IL_OK is also the answer for a rectangle rejected as no
// seal; dst then stays as it was.
template <typename T>
int TreatRect(IL_IMAGE src, IL_IMAGE dst, IL_RECT r, double spreadLimit) {
    const int PW = int(Width(src)), PH = int(Height(src));
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, PW);
    r.bottom = std::min(r.bottom, PH);
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return IL_OK;
    Image crop(Cleared(IL_CopyRect(src, &r, 0, nullptr, nullptr)));
    if (!crop) return IL_ERR_FAIL;
    const int w = int(Width(crop.get())), h = int(Height(crop.get()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            T *p = Px<T>(crop.get(), x, y);
            if (!StrongRed(p)) p[0] = p[1] = p[2] = 0;
        }
    if (Type(crop.get()) == IL_TYPE_RGB24) {
        IL_Morph3x3(crop.get(), kCross, 1);
        IL_Morph3x3(crop.get(), kCross, 0);
    } else {
        IL_Morph3x3_16(crop.get(), kCross, 1);
        IL_Morph3x3_16(crop.get(), kCross, 0);
    }
    Image mask;
    int rc = MeanGray(crop.get(), &mask);
    if (rc) return Type(crop.get()) == IL_TYPE_RGB24 ? rc : IL_ERR_FAIL;
    crop.reset();
    int64_t sx = 0, sy = 0, nred = 0;
    for (int y = 0; y < h; ++y) {
        uint8_t *m = StoredRow(mask.get(), uint32_t(y));
        for (int x = 0; x < w; ++x) {
            // The mask is flipped so that red ink is 0 and everything else 255; the distance sums
            // below test for 0 again.
            m[x] = m[x] ? 0 : 255;
            if (!m[x]) sx += x, sy += y, ++nred;
        }
    }
    if (!nred) return IL_OK;  // no red at all: nothing to judge
    const int64_t cx = sx / nred, cy = sy / nred;
    uint32_t *labels = nullptr;
    int32_t *counts = nullptr;
    IL_RECT *boxes = nullptr;
    int32_t n = 0;
    if (IL_LabelConnectedComponents(mask.get(), &labels, &boxes, &counts, &n) != 0) return IL_ERR_FAIL;
    double density = 0;
    {
        int32_t big = 0;
        // Labels count from 1, and the first of equally large components wins. Boxes include their
        // last row and column: 60 pixels in a box from 0 to 9 both ways give a density of 0.6.
        for (int32_t l = 1; l <= n; ++l)
            if (!big || counts[l] > counts[big]) big = l;
        if (big) {
            const IL_RECT &b = boxes[big];
            density = double(counts[big]) / (double(b.right - b.left + 1) * double(b.bottom - b.top + 1));
        }
    }
    std::vector<int64_t> col(size_t(w), 0), row(size_t(h), 0);
    int64_t hs = 0, vs = 0, cnt = 0;
    // The outermost rows and columns are skipped so that the neighbours L[-1], L[1], L[-w] and
    // L[w] exist.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const uint32_t *L = labels + size_t(y) * w + x;
            if (*L) {
                // Outline pixels weigh more than filled areas. In component 3 a pixel with no
                // labelled right neighbour adds 131, one with all four neighbours labelled adds 1,
                // and any other adds 3.
                int64_t add;
                if (!L[1])
                    add = int64_t(*L) + 128;
                else if (L[-1] && L[-w] && L[w])
                    add = 1;
                else
                    add = *L;
                col[size_t(x)] += add;
                row[size_t(y)] += add;
            }
            if (!StoredRow(mask.get(), uint32_t(y))[x]) {
                hs += std::llabs(cx - x);
                vs += std::llabs(cy - y);
                ++cnt;
            }
        }
    // Freed here, before the early returns below, so that none of them has to release the label
    // arrays.
    IL_FreeComponentLabels(&labels, &boxes, &counts);
    double total = 0;
    for (int64_t v : col) total += double(v);
    // No labelled interior pixel or no red pixel: nothing to measure.
    if (total <= 0 || cnt == 0) return IL_OK;
    // Mean distances from the centroid as whole percentages of the crop. Means of 41 in a width of
    // 200 and 25 in a height of 100 give 20 and 25, a spread of 32.0: within the 8-bit limit of 40
    // but beyond the 16-bit limit of 30.
    const double dx = double(((hs / cnt) * 100) / w), dy = double(((vs / cnt) * 100) / h);
    const double spread = std::sqrt(dx * dx + dy * dy);
    if (Variation(col, total) < 0.009 || Variation(row, total) < 0.009 || total / (double(w) * h) <= 0.45 ||
        spread > spreadLimit || density <= 0.4)
        return IL_OK;
    const std::vector<Run> cr = HeaviestRuns(col), rr = HeaviestRuns(row);
    for (const Run &c : cr)
        for (const Run &q : rr)
            for (int y = q.start; y <= q.end; ++y)
                for (int x = c.start; x <= c.end; ++x) {
                    // r was clipped to the page above, so adding r.left and r.top leads from crop
                    // positions back to page positions.
                    T *p = Px<T>(dst, r.left + x, r.top + y);
                    if (StrongRed(p)) DropRed(p);
                }
    return IL_OK;
}

}  // namespace

IL_API int IL_DropSealColor(const IL_RECT *rects, int count, IL_IMAGE image, IL_IMAGE *out) {
    if (!Colour(image) || !out || *out || (count > 0 && !rects)) return IL_ERR_PARAM;
    Image src(Plain(image));
    Image dst(Plain(image));
    if (!src || !dst) return IL_ERR_FAIL;
    const bool wide = Type(image) == IL_TYPE_RGB48;
    for (int i = 0; i < count; ++i) {
        const int rc = wide ? TreatRect<uint16_t>(src.get(), dst.get(), rects[i], 30)
                            : TreatRect<uint8_t>(src.get(), dst.get(), rects[i], 40);
        if (rc) return rc;
    }
    return Restore(dst.get(), image, out);
}

namespace {

struct Group {
    IL_RECT box;
    int64_t l, t, r, b;
    int64_t n;
};

inline bool Inside(const IL_RECT &g, int x, int y) {
    return x >= g.left && x <= g.right && y >= g.top && y <= g.bottom;
}

}  // namespace

IL_API int IL_DropSeals(IL_IMAGE image, IL_IMAGE *out, const IL_RECT *rects, int count) {
    if (!Colour(image) || !out || *out || !rects || count < 0) return IL_ERR_PARAM;
    std::vector<Group> groups;
    for (int i = 0; i < count; ++i) {
        const IL_RECT &c = rects[i];
        if (groups.empty()) {
            groups.push_back(Group{c, c.left, c.top, c.right, c.bottom, 1});
            continue;
        }
        // A candidate joins through its corners or side midpoints. One that has just its centre
        // inside a group is swallowed without changing it: for a group from 40 to 60 both ways, a
        // candidate from 0 to 100 adds nothing and starts no group.
        const int cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
        const int px[8] = {c.left, c.right, c.left, c.right, c.left, c.right, cx, cx};
        const int py[8] = {c.top, c.top, c.bottom, c.bottom, cy, cy, c.top, c.bottom};
        bool handled = false;
        const size_t existing = groups.size();
        for (size_t g = 0; g < existing; ++g) {
            Group &G = groups[g];
            bool edge = false;
            for (int k = 0; k < 8 && !edge; ++k) edge = Inside(G.box, px[k], py[k]);
            if (edge) {
                // The box grows at once, so later candidates meet the larger box and the order of
                // rects affects the grouping. A candidate may join several groups, which stay
                // separate.
                G.box = IL_RECT{std::min(G.box.left, c.left), std::min(G.box.top, c.top),
                                std::max(G.box.right, c.right), std::max(G.box.bottom, c.bottom)};
                G.l += c.left, G.t += c.top, G.r += c.right, G.b += c.bottom, ++G.n;
                handled = true;
            } else if (Inside(G.box, cx, cy)) {
                handled = true;
            }
        }
        if (!handled) groups.push_back(Group{c, c.left, c.top, c.right, c.bottom, 1});
    }
    std::vector<IL_RECT> avg;
    avg.reserve(groups.size());
    for (const Group &g : groups)
        avg.push_back(IL_RECT{int32_t(g.l / g.n), int32_t(g.t / g.n), int32_t(g.r / g.n), int32_t(g.b / g.n)});
    return IL_DropSealColor(avg.data(), int(avg.size()), image, out);
}
