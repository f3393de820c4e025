/* Region locators and page cleaning of the customer dispatch.
 *
 *   IL_LocateRegions, IL_LocateRegionsAlt   three bands and a content box
 *   IL_BinarizePageUpright, IL_BinarizePage   punch holes removed, binarised (turned upright)
 *   IL_LightenBackground, IL_LightenRegionPair   only coloured ink kept
 *   IL_LocateLineBox                       box of the text on one line
 *   IL_BuildFieldImage                     strokes of two regions, a third black and white
 *   IL_AssemblePage, IL_FreePageParts      the cleaned parts joined again; release
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/cust_ops.h"
#include "analysis/punch_internal.h"
#include "analysis/saturation_rule.h"
#include "processing/denoise_internal.h"
#include "record/il_units.h"
#include "simd/band_rows.h"
#include "simd/gray_rows.h"
#include "simd/gray_spread_rows.h"
#include "simd/histogram.h"
#include "simd/lighten_rows.h"
#include "simd/lift_rows.h"
#include "simd/rgb_rows.h"
#include "simd/two_level.h"
#include "threshold/threshold_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;
using namespace zcust;

namespace zcust {

// Every rectangle lying strictly inside another takes that one's rectangle,
// visited in label order and each compared with all others in label order.
// Rectangles are indexed by value in a coarse grid: a container holds the
// contained one's top-left corner, so only the rectangles covering that
// corner's cell are looked at, and the many copies of one rectangle count once.
// Rectangles marked in `skip` take nothing (they still contain others).
// Returns how many times a rectangle was taken.
int64_t AdoptContainers(std::vector<IL_RECT> &r, const std::vector<char> *skip) {
    const size_t n = r.size();
    int64_t takes = 0;
    if (n < 2) return takes;
    int32_t x0 = r[0].left, y0 = r[0].top, x1 = r[0].right, y1 = r[0].bottom;
    bool inverted = false;
    for (const IL_RECT &q : r) {
        x0 = std::min(x0, q.left), y0 = std::min(y0, q.top);
        // An inverted rectangle's top-left may lie beyond every right or bottom edge.
        x1 = std::max({x1, q.right, q.left}), y1 = std::max({y1, q.bottom, q.top});
        inverted |= q.right < q.left || q.bottom < q.top;
    }
    constexpr int kShift = 6;
    const int64_t gw = ((int64_t(x1) - x0) >> kShift) + 1, gh = ((int64_t(y1) - y0) >> kShift) + 1;
    struct Entry {
        IL_RECT q;
        uint32_t id;
    };
    std::vector<std::vector<Entry>> grid(size_t(gw * gh));
    auto key = [](const IL_RECT &q) { return std::array<int32_t, 4>{q.left, q.top, q.right, q.bottom}; };
    // One id per distinct rectangle: equal ones found by sorting. A taken
    // rectangle is always one of the list's, so no other value appears later.
    // Without inverted rectangles only one at least 2 wide and high can hold
    // another: only those go into the grid and keep the set of their holders.
    struct Keyed {
        std::array<int32_t, 4> k;
        uint32_t i;
        bool operator<(const Keyed &o) const { return k != o.k ? k < o.k : i < o.i; }
    };
    std::vector<Keyed> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {key(r[i]), uint32_t(i)};
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> id(n);
    std::vector<std::set<uint32_t>> holders;
    std::vector<char> can_hold;
    for (size_t k = 0; k < n; ++k) {
        if (k == 0 || order[k].k != order[k - 1].k) {
            const IL_RECT &q = r[order[k].i];
            const uint32_t v = uint32_t(holders.size());
            holders.emplace_back();
            const bool holds = inverted || (int64_t(q.right) - q.left >= 2 && int64_t(q.bottom) - q.top >= 2);
            can_hold.push_back(holds);
            for (int64_t gy = (int64_t(q.top) - y0) >> kShift; holds && gy <= (int64_t(q.bottom) - y0) >> kShift; ++gy)
                for (int64_t gx = (int64_t(q.left) - x0) >> kShift; gx <= (int64_t(q.right) - x0) >> kShift; ++gx)
                    grid[size_t(gy * gw + gx)].push_back({q, v});
        }
        id[order[k].i] = uint32_t(holders.size() - 1);
    }
    order = {};
    for (size_t i = 0; i < n; ++i)
        if (can_hold[id[i]]) holders[id[i]].insert(holders[id[i]].end(), uint32_t(i));
    for (size_t i = 0; i < n; ++i) {
        if (skip && (*skip)[i]) continue;
        IL_RECT c = r[i];
        size_t from = 0, taken = n;  // the comparisons go on after the last rectangle taken
        for (;;) {
            const auto &cell = grid[size_t(((int64_t(c.top) - y0) >> kShift) * gw + ((int64_t(c.left) - x0) >> kShift))];
            size_t best = n;
            for (const Entry &e : cell) {
                const IL_RECT &q = e.q;
                if (!(q.left < c.left && q.top < c.top && q.right > c.right && q.bottom > c.bottom)) continue;
                const std::set<uint32_t> &h = holders[e.id];
                for (auto it = h.lower_bound(uint32_t(from)); it != h.end(); ++it)
                    if (*it != i) {
                        best = std::min<size_t>(best, *it);
                        break;
                    }
            }
            if (best == n) break;
            c = r[best];
            taken = best;
            from = best + 1;
            ++takes;
        }
        if (taken != n && key(c) != key(r[i])) {
            if (can_hold[id[i]]) holders[id[i]].erase(uint32_t(i));
            r[i] = c;
            holders[id[i] = id[taken]].insert(uint32_t(i));
        }
    }
    return takes;
}

}  // namespace zcust

namespace {

struct Page {
    int32_t W, H;
};

int TopDown(IL_IMAGE page, Image &out) {
    IL_IMAGE p = nullptr;
    KeepInput keep(page);
    const int rc = PlainOrCopy(page, page->flags & kBottomUp, page->flags & ~(kBottomUp | kHandover), &p);
    out.reset(p);
    return rc;
}

// A top-down page is only read, so it serves as it is; else a top-down copy.
int TopDownView(IL_IMAGE page, Image &copy, IL_IMAGE *view) {
    *view = page;
    if (!(page->flags & kBottomUp)) return IL_OK;
    const int rc = TopDown(page, copy);
    *view = copy.get();
    return rc;
}

void Zero(IL_RECT *a, IL_RECT *b, IL_RECT *c, IL_RECT *d) {
    for (IL_RECT *r : {a, b, c, d})
        if (r) *r = IL_RECT{0, 0, 0, 0};
}

inline int32_t Third(int32_t H) { return int32_t(H / 3.0 + 0.5); }
inline int32_t Mid(const IL_RECT &r) { return r.top + int32_t(0.5 * (r.bottom - r.top) + 0.5); }

// Level of the first valley (of `analyze`'s method 4 analysis) whose count exceeds `least`; -1 without one.
template <class Analyze>
int32_t ValleyLevel(Analyze analyze, int32_t least) {
    IL_HIST_ANALYSIS h{};
    IL_HIST_ENTRY ask{};
    h.nSize = 52;
    h.pValleys = &ask;
    if (analyze(&h) != IL_OK) return -1;
    int32_t level = -1;
    for (int32_t i = 0; h.pValleys && i < h.nValleyCount; ++i)
        if (h.pValleys[i].nPixelCount > least) {
            level = h.pValleys[i].nGrayLevel;
            break;
        }
    IL_FreeHistogramAnalysis(&h);
    return level;
}

// What the locator needs of IL_ConvertToGray (IL_CopyRect (page, r), 1): its
// histogram and its rows' dark counts. A 24-bit page is read once in place, no
// crop written: each row's counts past the run's margin are kept as running
// sums of the histogram, so any level's dark count of a row is a difference.
// With `back` the rows are read from the bottom up: the contrast map read the
// page's lower rows last, so they may still be cached.
class BrightestCrop {
  public:
    // The crop's own check of the rectangle.
    int Open(IL_IMAGE page, const IL_RECT &r, int32_t margin) {
        page_ = page;
        r_ = r;
        margin_ = margin;
        if (Type(page) != IL_TYPE_RGB24) {
            Image c(Crop(page, r));
            return c ? Gray(c.get(), 1, gray_) : IL_ERR_FAIL;
        }
        if (r.left >= r.right || r.top >= r.bottom || r.left < 0 || r.top < 0 ||
            uint32_t(r.right) > zproc::Width(page) || uint32_t(r.bottom) > zproc::Height(page))
            return IL_ERR_FAIL;
        return IL_OK;
    }
    // The one read of an opened 24-bit rectangle.
    int Read(bool back) {
        if (gray_) return IL_OK;
        back_ = back;
        const IL_RECT &r = r_;
        const int32_t margin = margin_;
        const int64_t w = Wide(), h = r.bottom - r.top;
        // Rows and columns inside the margin are counted apart; a margin the
        // run never scans leaves no running sums.
        const bool runs = margin >= 0 && margin < h && margin < w;
        const int64_t skip = runs ? margin : w, first = runs ? margin : h;  // columns, rows counted apart
        std::vector<uint8_t> row;
        try {
            row.resize(size_t(w));
            if (runs) sums_.resize(size_t(h - margin + 1) * 256);
        } catch (...) {
            return IL_ERR_FAIL;
        }
        uint64_t inner[zsimd::kHistogramTables][256] = {}, outer[zsimd::kHistogramTables][256] = {};
        for (int64_t i = 0; i < h; ++i) {
            const int64_t y = back ? h - 1 - i : i;
            zsimd::GrayRow(1, StoredRow(page_, uint32_t(r.top + y)) + 3 * size_t(r.left), row.data(), size_t(w));
            if (y < first) {
                zsimd::CountBytes(row.data(), size_t(w), outer);
                continue;
            }
            zsimd::CountBytes(row.data(), size_t(skip), outer);
            zsimd::CountBytes(row.data() + skip, size_t(w - skip), inner);
            uint32_t *s = sums_.data() + size_t(y - first + (back ? 0 : 1)) * 256;
            for (int v = 0; v < 256; ++v) {
                uint64_t c = 0;
                for (const auto &table : inner) c += table[v];
                s[v] = uint32_t(c);  // differences of rows stay exact modulo 2^32
            }
        }
        for (int v = 0; v < 256; ++v) {
            hist_[v] = 0;
            for (int k = 0; k < zsimd::kHistogramTables; ++k) hist_[v] += inner[k][v] + outer[k][v];
        }
        return IL_OK;
    }
    int32_t Wide() const { return r_.right - r_.left; }
    int32_t Valley(int32_t least) const {
        if (gray_) return ValleyLevel([&](IL_HIST_ANALYSIS *h) { return IL_AnalyzeHistogram(gray_.get(), 4, h); }, least);
        return ValleyLevel([&](IL_HIST_ANALYSIS *a) { return AnalyzeCounts(hist_, 4, a); }, least);
    }
    int32_t DarkRun(uint8_t level, int32_t limit) const {
        if (gray_) return IL_LongestDarkRowRun(gray_.get(), level, margin_, limit);
        auto below = [&](int64_t k) {
            const uint32_t *s = sums_.data() + size_t(k) * 256;
            uint32_t n = 0;
            for (int v = 0; v < level; ++v) n += s[v];
            return n;
        };
        return LongestDarkRun(Wide(), r_.bottom - r_.top, margin_, limit,
                              [&](int64_t y) {
                                  const int64_t k = y - margin_;
                                  return int64_t(back_ ? below(k) - below(k + 1) : below(k + 1) - below(k));
                              });
    }

  private:
    IL_IMAGE page_ = nullptr;
    IL_RECT r_{};
    int32_t margin_ = 0;
    bool back_ = false;
    Image gray_;
    uint64_t hist_[256] = {};
    // Running inner counts per level after each scanned row, with the empty
    // sum before the first row read (first slot, or last with `back`).
    std::vector<uint32_t> sums_;
};

}  // namespace

IL_API int IL_LocateRegionsAlt(IL_IMAGE page, IL_RECT *top, IL_RECT *middle, IL_RECT *bottom, IL_RECT *box,
                               double s) {
    Zero(top, middle, bottom, box);
    if (!Valid(page) || !top || !middle || !bottom || !box) return IL_ERR_PARAM;
    KeepInput keep(page);
    Image copy;
    IL_IMAGE work = nullptr;
    if (TopDownView(page, copy, &work) != IL_OK) return IL_ERR_MEMORY;
    const int32_t M = Scaled(35, s), W = int32_t(Width(page)), H = int32_t(Height(page));
    std::vector<IL_RECT> rects;
    const int rc = ContrastComponents(work, M, true, rects);
    if (rc != IL_OK) return rc;
    const IL_RECT *up = nullptr, *low = nullptr;
    for (const IL_RECT &r : rects) {
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        if (h <= M || w <= M || r.left == 0 || r.top == 0 || r.right == W || r.bottom == H) continue;
        if (Mid(r) < int32_t(0.25 * H + 0.5) && (!up || h > up->bottom - up->top)) up = &r;
        if (Mid(r) > H - Third(H) && (!low || h > low->bottom - low->top)) low = &r;
    }
    const int32_t D = Scaled(200, s), half = int32_t(0.5 * H + 0.5);
    auto fits = [&](const IL_RECT *r) { return r && r->bottom - r->top >= D && r->bottom - r->top <= half; };
    *box = fits(up) ? *up : IL_RECT{M, M, W - M, Third(H)};
    const int32_t y2 = fits(low) ? low->top : H - Third(H);
    *top = {0, 0, W, box->bottom};
    *middle = {0, box->bottom, W, y2};
    *bottom = {0, y2, W, H};
    return IL_OK;
}

IL_API int IL_LocateRegions(IL_IMAGE page, IL_RECT *top, IL_RECT *middle, IL_RECT *bottom, IL_RECT *box,
                            int32_t *rotated, double s) {
    Zero(top, middle, bottom, box);
    if (rotated) *rotated = 0;
    if (!Valid(page) || !top || !middle || !bottom || !box || !rotated) return IL_ERR_PARAM;
    KeepInput keep(page);
    Image copy;
    IL_IMAGE work = nullptr;
    if (TopDownView(page, copy, &work) != IL_OK) return IL_ERR_MEMORY;
    const int32_t M = Scaled(20, s), W = int32_t(Width(page)), H = int32_t(Height(page));
    std::vector<IL_RECT> rects;
    int rc = ContrastComponents(work, M, false, rects);
    if (rc != IL_OK) return rc;
    const IL_RECT *up = nullptr, *low = nullptr;
    auto area = [](const IL_RECT *r) { return int64_t(r->right - r->left) * (r->bottom - r->top); };
    for (const IL_RECT &r : rects) {
        if (r.bottom - r.top <= M || r.right - r.left <= M || r.top == 0 || r.bottom == H) continue;
        if (Mid(r) < Third(H) && (!up || area(&r) > area(up))) up = &r;
        if (Mid(r) > H - Third(H) && (!low || area(&r) > area(low))) low = &r;
    }
    const int32_t D = Scaled(200, s);
    const IL_RECT U = up && up->bottom - up->top >= D ? *up : IL_RECT{M, M, W - M, Third(H)};
    const IL_RECT L = low && low->bottom - low->top >= D ? *low : IL_RECT{M, H - Third(H), W - M, H - M};
    const int32_t k15 = Scaled(15, s);
    BrightestCrop gu, gl;
    if ((rc = gu.Open(work, U, k15)) != IL_OK || (rc = gl.Open(work, L, k15)) != IL_OK) return rc;
    if ((rc = gl.Read(true)) != IL_OK || (rc = gu.Read(false)) != IL_OK) return rc;
    const int32_t vu = gu.Valley(k15), vl = gl.Valley(k15);
    int32_t w = vu < 0 ? 255 : vu;
    if (vl >= 0) w = std::min(w, vl);
    const int32_t a = gu.DarkRun(uint8_t(w), int32_t(gu.Wide() / 3.0 + 0.5));
    const int32_t b = gl.DarkRun(uint8_t(w), int32_t(gl.Wide() / 3.0 + 0.5));
    *rotated = std::abs(a - 40) >= std::abs(b - 40) ? 1 : 0;
    *top = {0, 0, W, U.bottom};
    *middle = {0, U.bottom, W, L.top};
    *bottom = {0, L.top, W, H};
    *box = *rotated ? Turned(L, W, H) : U;
    return IL_OK;
}

namespace {

// Components of a band, less the narrow ones and one for every container taken.
int BandCount(IL_IMAGE band, double s, int64_t *count) {
    ComponentLabels labels;
    const int rc = labels.Boxes(band);
    if (rc != IL_OK) return rc;
    std::vector<IL_RECT> rects(labels.rects + 1, labels.rects + 1 + std::max(0, labels.count));
    std::vector<char> narrow(rects.size());
    int64_t n = int64_t(rects.size());
    for (size_t i = 0; i < rects.size(); ++i)
        if ((narrow[i] = rects[i].right - rects[i].left <= Scaled(10, s))) --n;
    *count = n - AdoptContainers(rects, &narrow);
    return IL_OK;
}

// The page less its punch holes: `clean` when it had holes, else the page itself.
int Punched(IL_IMAGE page, Image &clean, IL_IMAGE *view, zclean::PageRows *rows = nullptr) {
    IL_IMAGE p = nullptr;
    int rc;
    {
        KeepInput keep(page);
        // Without holes the page itself is read: its copy would be the same bytes.
        rc = zclean::RemovePunchHoles(page, &p, nullptr, false, rows);
    }
    clean.reset(p);
    *view = clean ? clean.get() : page;
    return rc;
}

int PunchedGray(IL_IMAGE page, Image &gray) {
    Image clean;
    IL_IMAGE src = nullptr;
    const int rc = Punched(page, clean, &src);
    if (rc != IL_OK) return rc;
    return Gray(src, 3, gray);
}

// IL_ConvertToGray (kind 3) of a 24-bit page with the histogram of its
// samples, counted row by row as each is made: every byte is written, so
// the block comes uncleared but for the row padding. The rows may come in
// pieces, as another pass reads them.
struct GrayCount {
    IL_IMAGE src = nullptr;
    Image gray;
    uint64_t t[zsimd::kHistogramTables][256] = {};
    // The histogram of the rows above `topRows` as well, when that is not 0;
    // the rows handed on when they are the page's own (`page`).
    uint32_t topRows = 0;
    bool topTaken = false;
    uint64_t top[256] = {};
    IL_IMAGE page = nullptr;
    zcust::TopLevelRows *also = nullptr;
    uint32_t handed = 0;

    int Begin(IL_IMAGE colour) {
        src = colour;
        topTaken = false;
        std::memset(t, 0, sizeof t);
        gray.reset(ilrec::create_padding_cleared(IL_TYPE_GRAY8, Width(src), Height(src), src->block->xres,
                                                 src->block->yres, IL_FLAG_PAD4 | (src->flags & kBottomUp)));
        return gray ? IL_OK : IL_ERR_MEMORY;
    }
    void Rows(uint32_t first, uint32_t end) {
        const uint32_t W = Width(gray.get());
        for (uint32_t y = first; y < end; ++y) {
            if (y == topRows && topRows) TakeTop();
            uint8_t *d = StoredRow(gray.get(), y);
            zsimd::GrayRow(3, StoredRow(src, y), d, W);
            zsimd::CountBytes(d, W, t);
        }
        if (end == topRows) TakeTop();
        if (also && also->level >= 0 && src == page && also->fn && end > handed) {
            also->fn(also->ctx, uint8_t(also->level), handed, end);
            handed = end;
        }
    }
    void TakeTop() {
        if (topTaken) return;
        Sum(top), topTaken = true;
        if (also && src == page && also->level < 0) also->level = zthr::OtsuLevel(top);
    }
    static void Visit(void *self, uint32_t first, uint32_t end) { static_cast<GrayCount *>(self)->Rows(first, end); }
    void Sum(uint64_t hist[256]) const {
        for (int v = 0; v < 256; ++v) {
            hist[v] = 0;
            for (const auto &table : t) hist[v] += table[v];
        }
    }
};

// The same for any page: other types are converted first and counted after.
int GrayWithHistogram(IL_IMAGE src, Image &gray, uint64_t hist[256], GrayCount &g) {
    if (Type(src) == IL_TYPE_RGB24) {
        if (const int rc = g.Begin(src); rc != IL_OK) return rc;
        g.Rows(0, Height(src));
        g.Sum(hist);
        gray = std::move(g.gray);
        return IL_OK;
    }
    if (const int rc = Gray(src, 3, gray); rc != IL_OK) return rc;
    const uint32_t W = Width(gray.get()), H = Height(gray.get());
    std::memset(g.t, 0, sizeof g.t);
    for (uint32_t y = 0; y < H; ++y) zsimd::CountBytes(StoredRow(gray.get(), y), W, g.t);
    g.Sum(hist);
    return IL_OK;
}

}  // namespace

int zcust::BinarizePageUpright(IL_IMAGE page, IL_IMAGE *out, uint32_t *rotated, double s, TopLevelRows *handOn) {
    if (handOn) handOn->level = -1;
    if (!Valid(page) || !out || *out || !rotated) return IL_ERR_PARAM;
    Image clean, f;
    IL_IMAGE src = nullptr;
    // The gray page and its histogram made as the hole search reads the rows;
    // again from the cleaned page when it had holes. Then the Otsu split and
    // the white margins of trunc(15 s) (as IL_FillAreaPhysical paints them).
    GrayCount g;
    g.page = page;
    g.also = handOn && !(page->flags & kBottomUp) ? handOn : nullptr;
    g.topRows = g.also ? g.also->topRows : 0;
    const bool onTheWay = Type(page) == IL_TYPE_RGB24 && g.Begin(page) == IL_OK;
    zclean::PageRows rows{GrayCount::Visit, &g, false};
    int rc = Punched(page, clean, &src, onTheWay ? &rows : nullptr);
    uint64_t hist[256];
    if (rc == IL_OK && onTheWay && rows.seen && !clean) {
        g.Sum(hist);
        f = std::move(g.gray);
    } else if (rc == IL_OK) {
        g.gray.reset();
        rc = GrayWithHistogram(src, f, hist, g);
    }
    // A failed gray conversion is a failure, not "no image, 0".
    if (rc != IL_OK) return rc == IL_ERR_PARAM || rc == IL_ERR_FAIL ? IL_ERR_MEMORY : rc;
    clean.reset();
    const uint8_t t = zthr::OtsuLevel(hist);
    const int32_t m = int32_t(15 * s);
    {
        const int64_t W = Width(f.get()), H = Height(f.get());
        if (m < 0 || 2 * int64_t(m) >= W || 2 * int64_t(m) >= H) return IL_ERR_FAIL;
        for (int64_t y = 0; y < H; ++y) {
            uint8_t *p = StoredRow(f.get(), uint32_t(y));
            if (y < m || y >= H - m) {
                std::memset(p, 255, size_t(W));
                continue;
            }
            std::memset(p, 255, size_t(m));
            zsimd::TwoLevelBytes(p + m, p + m, size_t(W - 2 * m), t, 0, 255, false);
            std::memset(p + W - m, 255, size_t(m));
        }
    }
    const int32_t W = int32_t(Width(f.get())), H = int32_t(Height(f.get())), e = int32_t(0.15 * H + 0.5);
    Image top(Crop(f.get(), IL_RECT{0, 0, W, e - m})), bottom(Crop(f.get(), IL_RECT{0, H - e, W, H}));
    if (!top || !bottom) return IL_ERR_FAIL;
    int64_t ct = 0, cb = 0;
    if ((rc = BandCount(top.get(), s, &ct)) != IL_OK || (rc = BandCount(bottom.get(), s, &cb)) != IL_OK) return rc;
    KeepInput keep(f.get());
    // Upright: the work image itself is the answer.
    IL_IMAGE o = cb > ct ? Cleared(IL_Rotate_2(f.get(), 0xFFFFFFu, 0, nullptr, nullptr, 180.0)) : f.release();
    if (!o) return IL_ERR_FAIL;
    *rotated = cb > ct ? 1 : 0;
    *out = o;
    return IL_OK;
}

IL_API int IL_BinarizePageUpright(IL_IMAGE page, IL_IMAGE *out, uint32_t *rotated, double s) {
    return zcust::BinarizePageUpright(page, out, rotated, s, nullptr);
}

IL_API int IL_BinarizePage(IL_IMAGE page, IL_IMAGE *out) {
    if (!Valid(page) || !out || *out) return IL_ERR_PARAM;
    Image g;
    int rc = PunchedGray(page, g);
    if (rc != IL_OK) return rc;
    const int32_t W = int32_t(Width(g.get())), H = int32_t(Height(g.get()));
    Image band(Crop(g.get(), IL_RECT{0, 0, W, int32_t(int64_t(H) * 15 / 100)}));
    uint8_t t = 128;
    if (band) IL_OtsuThresholdValue(band.get(), &t);
    if ((rc = IL_ThresholdBinarize(g.get(), t, 0, 255)) != IL_OK) return rc;
    *out = g.release();
    return IL_OK;
}

namespace {

// v + by, at most 255, for every byte.
struct LiftTable {
    uint8_t t[256];
    explicit LiftTable(int32_t by) {
        for (int v = 0; v < 256; ++v) t[v] = uint8_t(std::min<int64_t>(255, int64_t(v) + by));
    }
    uint8_t operator[](uint8_t v) const { return t[v]; }
};

bool Colour24(IL_IMAGE page) { return Valid(page) && Type(page) == IL_TYPE_RGB24; }

// Saturation in (low, 1.0) stays, everything else turns white.
IL_COLOR_REPLACE_PARAM SaturatedKept(double low) {
    IL_COLOR_REPLACE_PARAM p{};
    p.sat_low = low;
    p.sat_high = 1.0;
    p.outside = 1;
    p.red = p.green = p.blue = 255;
    return p;
}

int LocalMask(IL_IMAGE image, int32_t radius, int32_t weight, Image &out) {
    IL_THRESHOLD_PARAM p{};
    p.radius = radius;
    p.offset = -20;
    p.weight = weight;
    p.mode = 1;
    IL_IMAGE m = nullptr;
    KeepInput keep(image);
    const int rc = IL_ThresholdEx(image, &m, p);
    out.reset(m);
    if (rc != IL_OK) return rc;
    return out ? IL_OK : IL_ERR_FAIL;
}

inline bool SideColumn(uint32_t x, uint32_t W) { return x <= 9 || int64_t(x) > int64_t(W) - 10; }

// The SideColumn pixels of a 24-bit row made white.
void WhiteSides(uint8_t *p, uint32_t W) {
    std::memset(p, 255, 3 * size_t(std::min<uint32_t>(W, 10)));
    if (W > 9) std::memset(p + 3 * size_t(W - 9), 255, 27);
}

// A non-negative lift as a saturating byte add: v + by held at 255 either way.
inline uint8_t LiftAdd(int32_t by) { return uint8_t(std::min<int32_t>(by, 255)); }

// IL_ColorReplaceByMode (kind 1, SaturatedKept) as a pass over work rows in place. For each largest channel
// the kept smallest channels form one band, which the row loop takes 64
// pixels a step; the table serves should a set not be one band.
struct SaturationPass {
    std::vector<uint8_t> replace;
    zsimd::ChannelBands bands;
    bool banded = true;
};

SaturationPass MakeSaturationPass(double low) {
    SaturationPass t;
    t.replace = zsel::SaturationReplaceTable(SaturatedKept(low));
    for (int hi = 0; hi < 256; ++hi) {
        int first = -1, last = -1;
        for (int lo = 0; lo <= hi; ++lo)
            if (!t.replace[size_t(hi) * 256 + size_t(lo)]) {
                if (first < 0) first = lo;
                else if (last != lo - 1) t.banded = false;
                last = lo;
            }
        t.bands.low[hi] = uint8_t(first < 0 ? 255 : first);
        t.bands.high[hi] = uint8_t(first < 0 ? 0 : last);
    }
    return t;
}

// The two lower bounds the cleaners use.
const SaturationPass &Saturation045() {
    static const SaturationPass k = MakeSaturationPass(0.045);
    return k;
}

const SaturationPass &Saturation065() {
    static const SaturationPass k = MakeSaturationPass(0.065);
    return k;
}

void WhiteBySaturation(uint8_t *p, uint32_t W, const SaturationPass &s) {
    if (s.banded) return zsimd::WhiteOutsideBands(p, W, s.bands);
    for (uint32_t x = 0; x < W; ++x, p += 3) {
        const uint8_t a = p[0], b = p[1], c = p[2];
        const uint8_t hi = std::max({a, b, c}), lo = std::min({a, b, c});
        if (s.replace[size_t(hi) * 256 + lo]) p[0] = p[1] = p[2] = 255;
    }
}

}  // namespace

namespace zcust {

int LightenBackgroundRows(IL_IMAGE page, uint32_t first, uint32_t count, int32_t mode, int32_t level, Image &out,
                          IL_IMAGE into, uint32_t at) {
    if (!Colour24(page)) return IL_ERR_PARAM;
    if (count == 0 || first > Height(page) || count > Height(page) - first) return IL_ERR_MEMORY;
    if (into && (!Colour24(into) || Width(into) != Width(page) || at > Height(into) || count > Height(into) - at))
        return IL_ERR_MEMORY;
    const uint32_t W = Width(page), H = count;
    const LiftTable lift(10 * level);
    // Lift, white sides and the saturation pass row by row on the work image.
    const SaturationPass &saturation = Saturation045();
    // One pass where the vector form runs; mode 1's dark pixels (all three
    // bytes below 50 after the lift and saturation pass) whitened in it.
    const bool fused = level >= 0 && zsimd::HaveLightenRow() && saturation.banded;
    // The gray of those rows as IL_ConvertToGray (kind 0) gives it for their
    // cut, each row counted for Otsu's level while it is in cache. The one
    // pass takes each pixel's gray from the pixel itself: only the counts are kept.
    Image g(fused ? nullptr
                  : ilrec::create_padding_cleared(IL_TYPE_GRAY8, W, H, page->block->xres, page->block->yres,
                                                  IL_FLAG_PAD4 | (page->flags & kBottomUp)));
    if (!fused && !g) return IL_ERR_MEMORY;
    std::vector<uint8_t> grayRow(fused ? W : 0);
    uint64_t tables[zsimd::kHistogramTables][256] = {}, hist[256] = {};
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t *q = fused ? grayRow.data() : IL_Row(g.get(), y);
        zsimd::GrayRow(0, IL_Row(page, first + y), q, W);
        zsimd::CountBytes(q, W, tables);
    }
    for (const auto &table : tables)
        for (int v = 0; v < 256; ++v) hist[v] += table[v];
    int rc;
    const uint8_t t = zthr::OtsuLevel(hist);
    // Lifted where the two-level image at Otsu's level is white: gray >= t.
    // One pass writes straight into the caller's rows.
    const bool direct = into && fused;
    Image c(direct ? nullptr : NewUnclearedLike(page, H));
    if (!direct && !c) return IL_ERR_MEMORY;
    zsimd::LightenRowSpec spec;
    spec.light = t;
    spec.lift = LiftAdd(10 * level);
    spec.below = mode == 1 ? 50 : 0;
    spec.belowLifted = true;
    spec.bands = &saturation.bands;
    spec.ownMask = true;
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t *p = direct ? IL_Row(into, at + y) : IL_Row(c.get(), y);
        const uint8_t *src = IL_Row(page, first + y);
        if (fused) {
            zsimd::LightenRow(src, nullptr, spec, p, W);
            WhiteSides(p, W);
            continue;
        }
        const uint8_t *q = IL_Row(g.get(), y);
        if (level >= 0) {
            zsimd::LiftWhereLight(src, q, t, LiftAdd(10 * level), p, W);
            WhiteSides(p, W);
        } else {
            uint8_t *d = p;
            for (uint32_t x = 0; x < W; ++x, d += 3, src += 3) {
                const bool side = SideColumn(x, W), lit = q[x] >= t;
                for (int k = 0; k < 3; ++k) d[k] = side ? 255 : lit ? lift[src[k]] : src[k];
            }
        }
        WhiteBySaturation(p, W, saturation);
    }
    g.reset();
    if (mode == 1 && !fused && (rc = IL_ThresholdReplace(c.get(), 50, 255, -1, 1)) != IL_OK) return rc;
    if (into && !direct)
        for (uint32_t y = 0; y < H; ++y) std::memcpy(IL_Row(into, at + y), IL_Row(c.get(), y), 3 * size_t(W));
    if (!into) out = std::move(c);
    return IL_OK;
}

}  // namespace zcust

IL_API int IL_LightenBackground(IL_IMAGE page, IL_IMAGE *out, int32_t mode, int32_t level) {
    if (!Valid(page) || !out || *out) return IL_ERR_MEMORY;
    if (!Colour24(page)) return IL_ERR_PARAM;
    Image c;
    const int rc = zcust::LightenBackgroundRows(page, 0, Height(page), mode, level, c);
    if (rc != IL_OK) return rc;
    *out = c.release();
    return IL_OK;
}

namespace zcust {

int LightenRegionPairRows(IL_IMAGE page, uint32_t first, uint32_t count, int32_t want2, int32_t want1, int32_t level,
                          IL_IMAGE *out2, IL_IMAGE *out1, RowsTarget into, RowsTarget also) {
    if (!Colour24(page)) return IL_ERR_PARAM;
    if (count == 0 || first > Height(page) || count > Height(page) - first) return IL_ERR_MEMORY;
    for (const RowsTarget &t : {into, also})
        if (t.image && (!Colour24(t.image) || Width(t.image) != Width(page) || t.at > Height(t.image) ||
                        count > Height(t.image) - t.at))
            return IL_ERR_MEMORY;
    if (also.image && !into.image) return IL_ERR_MEMORY;
    const uint32_t W = Width(page), H = count;
    const auto row = [&](uint32_t r) { return IL_Row(page, first + r); };
    // The gray of those rows as IL_ConvertToGray (kind 0) gives it for their
    // cut, and the colour test on the same read of each row.
    Image g(ilrec::create_padding_cleared(IL_TYPE_GRAY8, W, H, page->block->xres, page->block->yres,
                                          IL_FLAG_PAD4 | (page->flags & kBottomUp)));
    if (!g) return IL_ERR_MEMORY;
    bool colourful = false;
    for (uint32_t y = 0; y < H; ++y) colourful |= zsimd::GrayMinRowSpread(row(y), IL_Row(g.get(), y), W, 50);
    int rc;
    Image x;
    if (colourful) {
        // The saturation pass (0.065) on a copy of the page rows.
        x.reset(NewUnclearedLike(page, H));
        if (!x) return IL_ERR_FAIL;
        const SaturationPass &keep = Saturation065();
        for (uint32_t r = 0; r < H; ++r) {
            std::memcpy(IL_Row(x.get(), r), row(r), 3 * size_t(W));
            WhiteBySaturation(IL_Row(x.get(), r), W, keep);
        }
    }
    Image mask;
    if ((rc = LocalMask(g.get(), 3, 5, mask)) != IL_OK) return rc;
    g.reset();
    if (x) {
        Image y;
        if ((rc = LocalMask(x.get(), 30, 10, y)) != IL_OK) return rc;
        // IL_Denoise (1, 3, 5) of the two-level mask, which is not needed after.
        if (zproc::DenoiseTwoLevelInPlace(y.get(), 1) != IL_OK) return IL_ERR_MEMORY;
        for (uint32_t r = 0; r < H; ++r) {
            const uint8_t *q = IL_Row(y.get(), r);
            uint8_t *m = IL_Row(mask.get(), r);
            // Set where the despeckled image is white; a select the compiler vectorises.
            for (uint32_t c = 0; c < W; ++c) m[c] |= uint8_t(-int(q[c] == 255));
        }
    } else {
        if ((rc = zproc::DenoiseTwoLevelInPlace(mask.get(), 1)) != IL_OK) return rc;
    }
    if (Type(mask.get()) != IL_TYPE_GRAY8) {
        const IL_CONVERT_OPTIONS opt{page->flags & ~kHandover, nullptr};
        mask.reset(Cleared(IL_Convert(mask.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr)));
        if (!mask) return IL_ERR_MEMORY;
    }
    // With a target the rows go straight into it: every byte of each is written.
    Image c(into.image ? nullptr : NewUnclearedLike(page, H));
    if (!into.image && !c) return IL_ERR_MEMORY;
    const LiftTable lift(10 * level);
    // Whitening, lift, saturation pass and the second lift row by row.
    const SaturationPass *saturation = colourful ? &Saturation045() : nullptr;
    // All steps in one pass where the vector form runs.
    const bool fused = level >= 0 && zsimd::HaveLightenRow() && (!saturation || saturation->banded);
    zsimd::LightenRowSpec spec;
    spec.lift = LiftAdd(10 * level);
    spec.bands = saturation ? &saturation->bands : nullptr;
    spec.second = want1 == 1 ? 70 : 0;
    // A second target takes each row while it is still in cache.
    const auto copyRow = [&](uint32_t r, const uint8_t *p) {
        if (also.image) std::memcpy(IL_Row(also.image, also.at + r), p, 3 * size_t(W));
    };
    for (uint32_t r = 0; r < H; ++r) {
        uint8_t *p = into.image ? IL_Row(into.image, into.at + r) : IL_Row(c.get(), r);
        const uint8_t *m = IL_Row(mask.get(), r), *src = row(r);
        if (fused) {
            // Side columns whitened last: white stays white through every step.
            uint8_t *p2 = also.image ? IL_Row(also.image, also.at + r) : nullptr;
            zsimd::LightenRow(src, m, spec, p, W, p2);
            WhiteSides(p, W);
            if (p2) WhiteSides(p2, W);
            continue;
        }
        if (level >= 0) {
            // Near-black pixels turn white, and white stays white when lifted.
            zsimd::LiftWhereLight(src, m, 255, LiftAdd(10 * level), p, W);
            zsimd::WhiteWhereDark(src, 50, p, W);
            WhiteSides(p, W);
        } else {
            uint8_t *d = p;
            for (uint32_t col = 0; col < W; ++col, d += 3, src += 3) {
                const bool white = ((src[0] < 50) & (src[1] < 50) & (src[2] < 50)) | SideColumn(col, W);
                const bool lit = m[col] == 255;
                for (int k = 0; k < 3; ++k) {
                    const uint8_t v = white ? 255 : src[k];
                    d[k] = lit ? lift[v] : v;
                }
            }
        }
        if (saturation) WhiteBySaturation(p, W, *saturation);
        // p + 70 held at 255 where the mask is set.
        if (want1 == 1) zsimd::LiftWhereLight(p, m, 255, 70, p, W);
        copyRow(r, p);
    }
    if (into.image) return IL_OK;
    if (want1 == 1) {
        // The work image is handed out itself; a second output is its copy.
        if (want2 == 1) {
            IL_IMAGE b = CopyOf(c.get());
            if (!b) return IL_ERR_MEMORY;
            *out2 = b;
        }
        *out1 = c.release();
    } else if (want2 == 1) {
        *out2 = c.release();
    }
    return IL_OK;
}

}  // namespace zcust

IL_API int IL_LightenRegionPair(IL_IMAGE page, IL_IMAGE *out2, IL_IMAGE *out1, int32_t want2, int32_t want1,
                                int32_t level) {
    if (!Valid(page) || (want2 == 1 && !out2) || (!out1 && (want1 == 1 || !out2))) return IL_ERR_MEMORY;
    if ((out1 && *out1) || (out2 && *out2)) return IL_ERR_MEMORY;
    if (!Colour24(page)) return IL_ERR_PARAM;
    return zcust::LightenRegionPairRows(page, 0, Height(page), want2, want1, level, out2, out1);
}

namespace {

// Page pixels copied where the gray row `q` (starting at column x0) is not
// white, for columns x0 .. x1 - 1 outside skip0 .. skip1 - 1.
void CopyWhereDark(uint8_t *d, const uint8_t *p, const uint8_t *q, int32_t x0, int32_t x1, int32_t skip0,
                   int32_t skip1) {
    int32_t x = x0;
    // Eight white gray pixels at once: most of the region stays white.
    for (; x + 8 <= x1; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, q + (x - x0), 8);
        if (eight == ~uint64_t(0)) continue;
        for (int32_t k = x; k < x + 8; ++k)
            if (q[k - x0] != 255 && (k < skip0 || k >= skip1)) std::memcpy(d + 3 * size_t(k), p + 3 * size_t(k), 3);
    }
    for (; x < x1; ++x)
        if (q[x - x0] != 255 && (x < skip0 || x >= skip1)) std::memcpy(d + 3 * size_t(x), p + 3 * size_t(x), 3);
}

}  // namespace

IL_API int IL_LocateLineBox(IL_IMAGE page, uint64_t left_top, uint64_t right_bottom, IL_RECT *box, double s) {
    if (!Valid(page) || !box) return IL_ERR_PARAM;
    Image copy, g;
    IL_IMAGE work = nullptr;
    int rc = TopDownView(page, copy, &work);
    if (rc != IL_OK) return rc;
    // A colour page is made gray (kind 3) inside the window only: the rest is painted white.
    const bool colour = Colour24(work);
    if (colour) {
        g.reset(ilrec::create_padding_cleared(IL_TYPE_GRAY8, Width(work), Height(work), work->block->xres,
                                              work->block->yres, IL_FLAG_PAD4 | (work->flags & kBottomUp)));
        if (!g) return IL_ERR_MEMORY;
    } else if ((rc = Gray(work, 3, g)) != IL_OK) {
        return rc;
    }
    const int64_t W = Width(g.get()), H = Height(g.get());
    const int64_t top = High(left_top), bottom = High(right_bottom), e = int32_t(20 * s);
    const int64_t y0 = std::max(e, top - e), y1 = std::min(H, bottom + e);
    // Columns e .. W - e - 1 of rows y0 .. y1 - 1 are summed, the rest painted white.
    const int64_t x0 = std::clamp<int64_t>(e, 0, W), x1 = std::clamp<int64_t>(W - e, x0, W);
    uint64_t sum = 0, count = 0;
    for (int64_t y = 0; y < H; ++y) {
        uint8_t *p = IL_Row(g.get(), uint32_t(y));
        if (y < y0 || y >= y1 || x0 >= x1) {
            std::memset(p, 255, size_t(W));
            continue;
        }
        if (colour) zsimd::GrayRow(3, IL_Row(work, uint32_t(y)) + 3 * size_t(x0), p + x0, size_t(x1 - x0));
        std::memset(p, 255, size_t(x0));
        uint64_t row = 0;
        for (int64_t x = x0; x < x1; ++x) row += p[x];
        sum += row;
        count += uint64_t(x1 - x0);
        std::memset(p + x1, 255, size_t(W - x1));
    }
    const int32_t m = count ? int32_t(sum / count) : 128;
    if ((rc = IL_ThresholdReplace(g.get(), m, 0, 255, 1)) != IL_OK) return rc;
    *box = {int32_t(W), int32_t(H), 0, 0};
    ComponentLabels labels;
    if ((rc = labels.Boxes(g.get())) != IL_OK) return rc;
    std::vector<IL_RECT> rects(labels.rects + 1, labels.rects + 1 + std::max(0, labels.count));
    std::stable_sort(rects.begin(), rects.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    const int64_t k10 = int32_t(10 * s), k80 = int32_t(80 * s);
    int accepted = 0;
    for (const IL_RECT &r : rects) {
        if (accepted == 2) break;
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        if (!(k10 < std::min(w, h) && h < bottom + e - top && w < k80 && std::max<int64_t>(top, r.top) < std::min<int64_t>(r.bottom, bottom)))
            continue;
        ++accepted;
        *box = {std::min(box->left, r.left), std::min(box->top, r.top), std::max(box->right, r.right),
                std::max(box->bottom, r.bottom)};
    }
    return IL_OK;
}

namespace zcust {

int BuildFieldImageRows(IL_IMAGE page, const IL_RECT *ra, IL_RECT *rb, const IL_RECT *rc_, IL_IMAGE *out, double s,
                        RowsTarget into) {
    if (!Colour24(page)) return IL_ERR_PARAM;
    if (into.image && (!Colour24(into.image) || Width(into.image) != Width(page) || into.at > Height(into.image) ||
                       Height(page) > Height(into.image) - into.at ||
                       ((into.image->flags ^ page->flags) & kBgr)))
        return IL_ERR_PARAM;
    KeepInput keep(page);
    // Only two crops of the gray page are read: the page's crops are made
    // gray instead (the gray is per pixel). A failed conversion or
    // replacement is a failure, never an empty success.
    auto grayCrop = [&](const IL_RECT &r, Image &out) { return GrayOfCut(page, r, 0, out) == IL_OK; };
    const int32_t W = int32_t(Width(page)), H = int32_t(Height(page)), grow = Scaled(3, s);
    *rb = {std::max(0, rb->left - grow), std::max(0, rb->top - grow), std::min(W, rb->right + grow),
           std::min(H, rb->bottom + grow)};
    Image sb, sc;
    if (!grayCrop(*rb, sb)) return IL_ERR_MEMORY;
    uint8_t t = 128;
    IL_OtsuThresholdValue(sb.get(), &t);
    if (!grayCrop(*rc_, sc)) return IL_ERR_MEMORY;
    if (IL_ThresholdReplace(sb.get(), t, 0, 255, 0) != IL_OK || IL_ThresholdReplace(sc.get(), t, 0, 255, 0) != IL_OK)
        return IL_ERR_MEMORY;
    // Every row painted white below: only the padding comes cleared.
    Image canvas(into.image ? nullptr : NewUnclearedLike(page, Height(page)));
    if (!into.image && !canvas) return IL_ERR_FAIL;
    const auto row = [&](int32_t y) {
        return into.image ? IL_Row(into.image, into.at + uint32_t(y)) : IL_Row(canvas.get(), uint32_t(y));
    };
    for (int32_t y = 0; y < H; ++y) std::memset(row(y), 255, 3 * size_t(W));
    // Each crop must cover its rectangle inside the page exactly.
    auto fits = [&](const IL_RECT &r, IL_IMAGE part) {
        return r.left >= 0 && r.top >= 0 && r.right <= W && r.bottom <= H &&
               int64_t(r.right) - r.left == int64_t(Width(part)) && int64_t(r.bottom) - r.top == int64_t(Height(part));
    };
    if (!fits(*rc_, sc.get()) || !fits(*rb, sb.get())) return IL_ERR_PARAM;
    // The page's pixels where the third region is dark outside the second,
    // then where the second is dark: the rest of the second stays white.
    const IL_RECT &c3 = *rc_;
    for (int32_t y = c3.top; y < c3.bottom; ++y) {
        const bool inB = y >= rb->top && y < rb->bottom;
        CopyWhereDark(row(y), IL_Row(page, uint32_t(y)), IL_Row(sc.get(), uint32_t(y - c3.top)),
                      c3.left, c3.right, inB ? rb->left : 0, inB ? rb->right : 0);
    }
    for (int32_t y = rb->top; y < rb->bottom; ++y)
        CopyWhereDark(row(y), IL_Row(page, uint32_t(y)), IL_Row(sb.get(), uint32_t(y - rb->top)),
                      rb->left, rb->right, 0, 0);
    Image ag, am;
    int rc;
    if ((rc = GrayOfCut(page, *ra, 1, ag)) != IL_OK) return rc;
    if ((rc = MinFilter(ag.get(), 1, am)) != IL_OK) return rc;
    uint8_t t2 = 128;
    IL_IntermodesThresholdValue(am.get(), &t2);
    if (IL_ThresholdReplace(am.get(), t2, 0, 255, 1) != IL_OK) return IL_ERR_MEMORY;
    // The first region's black and white pixels go in as gray colour.
    if (!fits(*ra, am.get())) return IL_ERR_PARAM;
    for (int32_t y = ra->top; y < ra->bottom; ++y) {
        uint8_t *d = row(y) + 3 * size_t(ra->left);
        const uint8_t *q = IL_Row(am.get(), uint32_t(y - ra->top));
        for (int32_t x = 0, n = ra->right - ra->left; x < n; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = q[x];
    }
    if (!into.image) *out = canvas.release();
    return IL_OK;
}

}  // namespace zcust

IL_API int IL_BuildFieldImage(IL_IMAGE page, const IL_RECT *ra, IL_RECT *rb, const IL_RECT *rc_, IL_IMAGE *out,
                              double s) {
    if (!Valid(page) || !ra || !rb || !rc_ || !out || *out) return IL_ERR_PARAM;
    return zcust::BuildFieldImageRows(page, ra, rb, rc_, out, s);
}

namespace zcust {

IL_IMAGE StackFrame(IL_IMAGE first, uint64_t height) {
    const int T = Type(first);
    if ((T != IL_TYPE_RGB24 && T != IL_TYPE_GRAY8) || height == 0 || height > INT32_MAX) return nullptr;
    // The rows' pixel bytes are all written by the caller: only padding is cleared.
    IL_IMAGE r = ilrec::create_padding_cleared(T, Width(first), uint32_t(height), first->block->xres,
                                               first->block->yres, (first->flags | IL_FLAG_PAD4) & ~kHandover);
    if (r) std::memcpy(r->block->palette, first->block->palette, sizeof first->block->palette);
    return r;
}

void CopyRowsInto(IL_IMAGE frame, uint32_t at, IL_IMAGE part) {
    const size_t n = RowBytes(part);
    for (uint32_t i = 0; i < Height(part); ++i) std::memcpy(IL_Row(frame, at + i), IL_Row(part, i), n);
}

}  // namespace zcust

namespace {

// Three parts of one width, type, channel order and row order stacked top to
// bottom in one pass: the bytes the two joins give them. Null otherwise.
IL_IMAGE StackOfThree(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c) {
    for (IL_IMAGE q : {b, c})
        if (Type(q) != Type(a) || Width(q) != Width(a) || ((q->flags ^ a->flags) & (kBottomUp | kBgr))) return nullptr;
    IL_IMAGE r = zcust::StackFrame(a, uint64_t(Height(a)) + Height(b) + Height(c));
    if (!r) return nullptr;
    uint32_t y = 0;
    for (IL_IMAGE q : {a, b, c}) {
        zcust::CopyRowsInto(r, y, q);
        y += Height(q);
    }
    return r;
}

}  // namespace

IL_API int IL_AssemblePage(IL_IMAGE p1, IL_IMAGE p2, IL_IMAGE p3, int32_t rotated, uint32_t flags, IL_IMAGE *out) {
    if (!Valid(p1) || !Valid(p2) || !Valid(p3) || !out || *out) return IL_ERR_PARAM;
    Image j(StackOfThree(rotated == 1 ? p3 : p1, p2, rotated == 1 ? p1 : p3));
    if (!j) {
        const IL_STITCH_PARAM param{1, 1, 0, 0, {255, 255, 255}};
        IL_IMAGE first = nullptr, joined = nullptr;
        // A failed join is a failure whichever way the page lies.
        if (IL_StitchImagesKeep(rotated == 1 ? p3 : p1, p2, &param, &first) != IL_OK || !first) {
            IL_FreeImage(first);
            return IL_ERR_MEMORY;
        }
        Image f(first);
        if (IL_StitchImagesKeep(f.get(), rotated == 1 ? p1 : p3, &param, &joined) != IL_OK || !joined) {
            IL_FreeImage(joined);
            return IL_ERR_MEMORY;
        }
        j.reset(joined);
    }
    // Already in the asked row order: the joined page is the result.
    if (bool(flags & 0x04) == bool(j->flags & kBottomUp)) {
        j->flags &= ~kHandover;
        *out = j.release();
        return IL_OK;
    }
    return IL_CopyWithRowOrder(j.get(), (flags & 0x04) ? 1 : 0, out);
}

IL_API int IL_FreePageParts(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE d, IL_IMAGE e) {
    for (IL_IMAGE img : {a, b, c, d, e})
        if (img) IL_FreeImage(img);
    return IL_OK;
}
