/* Straight lines through the centres of a page's components.
 *
 *   IL_FindLineSegments   Hough transform of the component centres, angles near
 *                         0, 90 and 180 degrees, up to ten segments
 *
 * Only centres vote, and only for 20 of the 180 angles, so a page costs
 * 20 additions per component rather than 180 per ink pixel.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Width in pixels of the strip cut off each side before labelling. Returned segments are relative
// to the area inside this margin, so a point (0, 5) lies at (30, 35) in the image; only the
// drawing step adds the margin back.
constexpr int kMargin = 30;
constexpr int kAngles = 180;
constexpr int kMaxSegments = 10;
constexpr int kVoting[20] = {0, 1, 2, 3, 4, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 175, 176, 177, 178, 179};

// Owns the vote table, so it is released on each return from Find and also when an exception
// passes through.
struct Accumulator {
    uint32_t *cells = nullptr;
    ~Accumulator() { IL_Free(cells); }
};

// Walks the list up to its null entry, so it also works on a list that is only partly filled.
void FreeSegments(IL_LINE_SEGMENT **list) {
    if (!list) return;
    for (int i = 0; list[i]; ++i) std::free(list[i]);
    std::free(list);
}

// `*drawing` and `*segments` must be null on entry. The three outputs are written only at the very
// end, so a failed call leaves them as they were.
int Find(IL_IMAGE image, IL_IMAGE *drawing, IL_LINE_SEGMENT ***segments, int32_t *count, int32_t draw, float ratio) {
    if (!Valid(image) || !drawing || *drawing || !segments || *segments || !count) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    // Leaves W and H at 1 or more, which the modulo and division by W in the voting loop rely on.
    if (Width(image) <= 2 * kMargin || Height(image) <= 2 * kMargin) return IL_ERR_FAIL;
    const int32_t W = int32_t(Width(image)) - 2 * kMargin, H = int32_t(Height(image)) - 2 * kMargin;
    std::vector<uint32_t> centres;  // picture row * W + column, one per lit pixel of the centre image
    {
        KeepInput keep(image);
        const IL_RECT area = {kMargin, kMargin, kMargin + W, kMargin + H};
        Image copy(Cleared(IL_CopyRect(image, &area, 0, nullptr, nullptr)));
        if (!copy) return IL_ERR_FAIL;
        IL_IMAGE bin = nullptr;
        int rc = IL_Binarize(copy.get(), &bin, 2);
        Image bw(Cleared(bin));
        copy.reset();
        if (rc != IL_OK) return rc;
        if (!bw) return IL_ERR_FAIL;
        if (Type(bw.get()) != IL_TYPE_GRAY8) {
            IL_CONVERT_OPTIONS opt = {bw->flags & ~kHandover, nullptr};
            bw.reset(Cleared(IL_Convert(bw.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr)));
            if (!bw) return IL_ERR_FAIL;
        }
        ComponentLabels labels;
        rc = labels.Label(bw.get());
        if (rc != IL_OK) return rc;
        const bool bu = bw->flags & kBottomUp;
        const int32_t bh = int32_t(Height(bw.get()));
        for (int32_t i = 1; i <= labels.count; ++i) {
            const IL_RECT &r = labels.rects[i];
            if (r.right - r.left < 2 || r.bottom - r.top < 2) continue;
            // Rounds the midpoint with halves going up: edges 3 and 6 give 4.5 and become 5.
            int32_t y = int32_t((r.top + r.bottom) * 0.5 + 0.5), x = int32_t((r.left + r.right) * 0.5 + 0.5);
            if (bu) y = bh - 1 - y;  // labels count stored rows
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            centres.push_back(uint32_t(y) * uint32_t(W) + uint32_t(x));
        }
    }
    // Two components with one centre light one pixel of the centre image.
    std::sort(centres.begin(), centres.end());
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());

    const int32_t hw = W / 2, hh = H / 2;
    // Half the diagonal, the farthest a centre can be from the middle. Distances run from -D to D,
    // and adding D makes them row numbers from 0. For a 100 by 100 area D is 70.71, so R is 142
    // and distance 0 falls in row 71, which is also R / 2.
    const float D = std::sqrt(float(hw) * float(hw) + float(hh) * float(hh));
    const int32_t R = int32_t(std::lround(2.0f * D)) + 1;
    const uint64_t bytes = uint64_t(R) * kAngles * sizeof(uint32_t);
    // The allocator takes a 32-bit byte count, so a larger table must be refused before the cast
    // cuts the number short.
    if (bytes > 0xFFFF0000ull) return IL_ERR_MEMORY;
    Accumulator acc;
    acc.cells = static_cast<uint32_t *>(IL_Calloc(uint32_t(bytes), 0, 0));
    if (!acc.cells) return IL_ERR_MEMORY;
    float cs[kAngles], sn[kAngles];
    for (int a = 0; a < kAngles; ++a) {
        const float rad = float(a) * 3.14159265358979f / 180.0f;
        cs[a] = std::cos(rad), sn[a] = std::sin(rad);
    }
    for (uint32_t c : centres) {
        const float u = float(int32_t(c % uint32_t(W)) - hw), v = float(int32_t(c / uint32_t(W)) - hh);
        for (int a : kVoting) {
            // Distance of the line through this centre at angle a, measured from the middle of the
            // area. The clamp below keeps a rounding error from indexing outside the table.
            const long k = std::lround(u * cs[a] + v * sn[a] + D);
            acc.cells[size_t(std::clamp<long>(k, 0, R - 1)) * kAngles + size_t(a)]++;
        }
    }
    uint32_t mx = 0;
    for (size_t i = 0; i < size_t(R) * kAngles; ++i) mx = std::max(mx, acc.cells[i]);
    // The test against this is strict. With no centres both the maximum and the threshold are 0,
    // nothing passes, and the call succeeds with a count of 0.
    const float threshold = ratio * float(mx);

    // The extra zeroed entry keeps the list null-terminated even with ten segments.
    IL_LINE_SEGMENT **list = static_cast<IL_LINE_SEGMENT **>(std::calloc(kMaxSegments + 1, sizeof *list));
    if (!list) return IL_ERR_FAIL;
    int n = 0;
    // The scan goes by distance, then angle, and stops at ten, so these are the first ten peaks
    // and not the ten strongest.
    for (int32_t k = 0; k < R && n < kMaxSegments; ++k) {
        for (int a = 0; a < kAngles && n < kMaxSegments; ++a) {
            const uint32_t v = acc.cells[size_t(k) * kAngles + size_t(a)];
            if (!(float(v) > threshold)) continue;
            bool peak = true;
            // A peak needs no larger cell within 4 rows and 4 angles. Equal neighbours do not
            // suppress each other, and the window does not wrap from angle 179 to 0.
            for (int32_t dk = std::max(k - 4, 0); dk <= std::min(k + 4, R - 1) && peak; ++dk)
                for (int da = std::max(a - 4, 0); da <= std::min(a + 4, kAngles - 1); ++da)
                    if (acc.cells[size_t(dk) * kAngles + size_t(da)] > v) {
                        peak = false;
                        break;
                    }
            if (!peak) continue;
            IL_LINE_SEGMENT *s = static_cast<IL_LINE_SEGMENT *>(std::calloc(1, sizeof *s));
            if (!s) {
                FreeSegments(list);
                return IL_ERR_FAIL;
            }
            const float rho = float(k - R / 2), c = cs[a], si = sn[a];
            // Solves u * cos + v * sin = rho at two opposite borders, dividing by whichever of
            // sine and cosine is far from 0. At angle 0 with rho 10 and hw 50, both x values are
            // 60 and y runs from 0 to H.
            if (a >= 45 && a <= 135) {
                s->x0 = 0, s->x1 = W;
                s->y0 = hh + int32_t((rho + float(hw) * c) / si);
                s->y1 = hh + int32_t((rho - float(W - hw) * c) / si);
            } else {
                s->y0 = 0, s->y1 = H;
                s->x0 = hw + int32_t((rho + float(hh) * si) / c);
                s->x1 = hw + int32_t((rho - float(H - hh) * si) / c);
            }
            list[n++] = s;
        }
    }
    IL_IMAGE drawn = nullptr;
    if (draw) {
        KeepInput keep(image);
        drawn = Cleared(IL_CopyRect(image, nullptr, 0, nullptr, nullptr));
        if (!drawn) {
            FreeSegments(list);
            return IL_ERR_FAIL;
        }
        for (int i = 0; i < n; ++i)
            IL_DrawLine(drawn, list[i]->x0 + kMargin, list[i]->y0 + kMargin, list[i]->x1 + kMargin,
                        list[i]->y1 + kMargin, 0x00FF00);
    }
    *segments = list;
    *count = n;
    *drawing = drawn;
    return IL_OK;
}

}  // namespace

IL_API int IL_FindLineSegments(IL_IMAGE image, IL_IMAGE *drawing, IL_LINE_SEGMENT ***segments, int32_t *count,
                               int32_t draw, float ratio) {
    // The vector of centres can throw when memory runs out; no exception may leave through the
    // API.
    try {
        return Find(image, drawing, segments, count, draw, ratio);
    } catch (...) {
        return IL_ERR_MEMORY;
    }
}
