/* Regions of interest near an expected rectangle.
 *
 *   IL_LocateRegion         the engine's document box refined on a thresholded work
 *                           image (else its main component by entropy), or that
 *                           component adjusted to the reference rectangle
 *   IL_DetectLargestRegion  the largest detected object, joined with the
 *                           components it holds, or the reference moved onto it
 *
 * Component rectangles are inclusive (right and bottom are the last pixel).
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "processing/proc_internal.h"
#include "processing/weak_links.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_enhance.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_orient.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// Sides are plain differences. For an inclusive component covering columns 10 to 19 this gives 9,
// and a component one pixel wide has width and area 0.
inline int32_t RectW(const IL_RECT &r) { return r.right - r.left; }
inline int32_t RectH(const IL_RECT &r) { return r.bottom - r.top; }
// The product is formed in 64 bits, since two large sides can overflow 32.
inline int64_t Area(const IL_RECT &r) { return int64_t(RectW(r)) * RectH(r); }
inline int32_t MidX(const IL_RECT &r) { return (r.left + r.right) / 2; }
inline int32_t MidY(const IL_RECT &r) { return (r.top + r.bottom) / 2; }
// Halves go up, for negative values too: 2.5 gives 3 and -2.5 gives -2.
inline int32_t Nearest(double v) { return int32_t(std::floor(v + 0.5)); }

IL_RECT Union(const IL_RECT &a, const IL_RECT &b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool Inside(const IL_RECT &in, const IL_RECT &out) {
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

// Owns the arrays of one labelling. Component rectangles are read from index 1 to count. The
// per-pixel labels are requested only where a caller looks pixels up, and stay null otherwise.
struct Components {
    uint32_t *labels = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    int32_t count = 0;
    ~Components() { IL_FreeComponentLabels(&labels, &rects, &counts); }
    int Label(IL_IMAGE img, bool with_labels) {
        return IL_LabelConnectedComponents(img, with_labels ? &labels : nullptr, &rects, &counts, &count);
    }
};

// The last row and column are H - 1 and W - 1 because component rectangles are inclusive.
bool TouchesEdge(const IL_RECT &r, int32_t W, int32_t H) {
    return r.top == 0 || r.left == 0 || r.bottom == H - 1 || r.right == W - 1;
}

// Auto level, vignette, gray, dilation, smoothing, local threshold and an
// optional last dilation.
int MakeWorkImage(IL_IMAGE image, const IL_REGION_PARAM &p, Image *out) {
    IL_IMAGE a = nullptr;
    if (int rc = IL_AutoLevel(image, &a, 0, 0.007)) return rc;
    Image A(a);
    if (!A) return IL_ERR_FAIL;
    // A weakly linked function can have a null address, so it is tested before the call.
    if (!IL_Vignette) return IL_ERR_FAIL;
    IL_VIGNETTE_PARAM vignette{};
    vignette.nSize = 24;
    vignette.dAmount = 0.5;
    vignette.dRadius = 0.3;
    vignette.nMode = 0;
    IL_IMAGE b = nullptr;
    if (int rc = IL_Vignette(A.get(), &b, &vignette)) return rc;
    Image B(b);
    if (!B) return IL_ERR_FAIL;
    A.reset();
    if (Type(B.get()) != IL_TYPE_GRAY8) {
        IL_IMAGE g = nullptr;
        if (int rc = IL_ConvertToGray(B.get(), &g, 2)) return rc;
        // The colour image is replaced only after the gray one has been made from it; an earlier
        // reset would destroy the input of the conversion.
        B.reset(g);
        if (!B) return IL_ERR_FAIL;
    }
    IL_IMAGE m = nullptr;
    if (int rc = IL_MaxFilter(B.get(), &m, 4, 0, nullptr, nullptr)) return rc;
    Image work(m);
    if (!work) return IL_ERR_FAIL;
    // Each pass reads the result of the one before, and the setting counts double: 3 means six
    // passes, 0 or less means none.
    for (int32_t i = 0; i < 2 * p.smoothing_passes; ++i) {
        IL_IMAGE s = nullptr;
        if (int rc = IL_ApplySmooth(work.get(), &s, 10, 0, nullptr, nullptr)) return rc;
        if (!s) return IL_ERR_FAIL;
        work.reset(s);
    }
    IL_THRESHOLD_PARAM t{};
    t.radius = 128;
    t.offset = 18;
    IL_IMAGE th = nullptr;
    if (int rc = IL_ThresholdEx(work.get(), &th, t)) return rc;
    Image T(th);
    if (!T) return IL_ERR_FAIL;
    if (p.final_dilation == 1) {
        IL_IMAGE d = nullptr;
        if (int rc = IL_MaxFilter(T.get(), &d, 7, 0, nullptr, nullptr)) return rc;
        if (!d) return IL_ERR_FAIL;
        T.reset(d);
    }
    *out = std::move(T);
    return IL_OK;
}

// The largest qualifying component, joined with the components in line with it.
int SelectMainComponent(IL_IMAGE work, int32_t min_size, int32_t *index, IL_RECT *R) {
    Components c;
    if (int rc = c.Label(work, false)) return rc;
    const int32_t W = int32_t(Width(work)), H = int32_t(Height(work));
    const int32_t half = Nearest(W * 0.5);
    *index = 0;
    *R = (c.count > 0 && c.rects) ? c.rects[1] : IL_RECT{0, 0, 0, 0};
    if (c.count <= 0) return IL_OK;
    // Candidates must be clear of the image border and narrower than half the image. The same test
    // applies to the main component and to those joined with it.
    auto plain = [&](const IL_RECT &r) { return !TouchesEdge(r, W, H) && RectW(r) < half; };
    int32_t main = 0;
    for (int32_t i = 1; i <= c.count; ++i) {
        const IL_RECT &r = c.rects[i];
        // The minimum size limits only the choice of the main component; smaller ones can still be
        // joined below. Both sides must exceed it, and 0 or less turns it off.
        if (min_size > 0 && !(RectH(r) > min_size && RectW(r) > min_size)) continue;
        if (!plain(r)) continue;
        // The strict comparison keeps the first of equally large components.
        if (main == 0 || Area(r) > Area(c.rects[main])) main = i;
    }
    // With no candidate the caller gets success, index 0 and the rectangle of component 1, even if
    // that one touches the border.
    if (main == 0) return IL_OK;
    // Position and area are compared with this fixed copy, not with the growing R, so joined parts
    // do not widen the column in which others are accepted.
    const IL_RECT M = c.rects[main];
    *R = M;
    const int64_t half_area = Nearest(double(Area(M)) / 2.0);
    const int32_t tall = Nearest(2.0 * H / 3.0);
    for (int32_t i = 1; i <= c.count; ++i) {
        if (i == main) continue;
        const IL_RECT &r = c.rects[i];
        const int32_t mx = MidX(r);
        if (!(mx > M.left && mx < M.right) || !plain(r)) continue;
        const bool overlaps = r.top <= M.bottom && r.bottom >= M.top;
        // A component wholly above or below M must have more than half of M's area; one sharing
        // rows with M may be any size.
        if (!overlaps && !(Area(r) > half_area)) continue;
        const IL_RECT u = Union(*R, r);
        // The joined height must stay under two thirds of the image, 600 of 900 rows. A union that
        // is too tall is skipped and the loop goes on, so the order of the components can affect
        // the result.
        if (Area(u) != 0 && RectH(u) < tall) *R = u;
    }
    *index = main - 1;
    return IL_OK;
}

// Entropy (bits) of each channel's histogram inside `rect` (or the whole image).
int ChannelEntropy(IL_IMAGE image, const IL_RECT *rect, double e[3]) {
    Image part(rect ? IL_CopyRect(image, rect, 0, nullptr, nullptr) : CopyOf(image));
    if (!part) return IL_ERR_FAIL;
    // Anything but RGB24 is measured as one channel, and e[1] and e[2] keep the values the caller
    // put there.
    const int K = Type(part.get()) == IL_TYPE_RGB24 ? 3 : 1;
    const int step = std::max(1, IL_BytesPerPixel(Type(part.get())));
    std::vector<uint64_t> h(size_t(K) * 256, 0);
    const uint32_t w = Width(part.get()), hh = Height(part.get());
    for (uint32_t y = 0; y < hh; ++y) {
        const uint8_t *s = IL_Row(part.get(), y);
        for (uint32_t x = 0; x < w; ++x, s += step)
            for (int k = 0; k < K; ++k) ++h[size_t(k) * 256 + s[k]];
    }
    const double n = double(w) * hh;
    for (int k = 0; k < K; ++k)
        for (int v = 0; v < 256; ++v)
            if (const uint64_t c = h[size_t(k) * 256 + v]) {
                // Empty bins are skipped because log2(0) is not finite. The terms are subtracted
                // from e, so the caller must start it at 0. Two equally frequent levels give 1
                // bit, 256 give 8.
                const double p = double(c) / n;
                e[k] -= p * std::log2(p);
            }
    return IL_OK;
}

// Accepts the main component only if it is taller than wide and each channel exceeds 5 bits, more
// than 32 equally frequent levels would give. A gray image fills e[0] alone, so it ends with the
// empty rectangle. A rejected component is still a success; the caller must look at the rectangle.
int LocateByEntropy(IL_IMAGE image, IL_IMAGE work, int32_t min_size, IL_RECT *out) {
    int32_t index = 0;
    IL_RECT R{};
    if (int rc = SelectMainComponent(work, min_size, &index, &R)) return rc;
    double e[3] = {0, 0, 0};
    const bool usable = RectW(R) > 0 && RectH(R) > 0;
    if (usable)
        if (int rc = ChannelEntropy(image, &R, e)) return rc;
    *out = (usable && RectW(R) < RectH(R) && e[0] > 5 && e[1] > 5 && e[2] > 5) ? R : IL_RECT{0, 0, 0, 0};
    return IL_OK;
}

// Components joined into R: pass 1 those that hold R or lie in it, pass 2 those
// in line with the grown R (as in SelectMainComponent).
int RefineRegion(IL_IMAGE work, IL_RECT R, IL_RECT *out) {
    Components c;
    if (int rc = c.Label(work, false)) return rc;
    *out = R;
    if (c.count <= 0 || !c.rects) return IL_OK;
    const int32_t W = int32_t(Width(work)), H = int32_t(Height(work));
    const int32_t third = Nearest(W / 3.0), half = Nearest(W * 0.5);
    // R grows inside this loop and the containment test uses the grown R, so a component can
    // qualify because of one joined before it.
    for (int32_t i = 1; i <= c.count; ++i) {
        const IL_RECT &r = c.rects[i];
        if (!TouchesEdge(r, W, H) && RectW(r) < third && IL_RectContainment(&r, &R) != 0) R = Union(R, r);
    }
    // Pass 2 measures against this frozen result of pass 1. Components already joined come up
    // again, but their union leaves R unchanged.
    const IL_RECT G = R;
    const int64_t half_area = Nearest(double(Area(G)) / 2.0);
    const int32_t tall = Nearest(2.0 * H / 3.0);
    for (int32_t i = 1; i <= c.count; ++i) {
        const IL_RECT &r = c.rects[i];
        const int32_t mx = MidX(r);
        if (!(mx > G.left && mx < G.right) || TouchesEdge(r, W, H) || RectW(r) >= half) continue;
        const bool overlaps = r.top <= G.bottom && r.bottom >= G.top;
        if (!overlaps && !(Area(r) > half_area)) continue;
        const IL_RECT u = Union(R, r);
        if (Area(u) != 0 && RectH(u) < tall) R = u;
    }
    *out = R;
    return IL_OK;
}

// The engine's largest document box, grown up and down by 0.22 of its height and refined.
int LocateByOrientation(IL_IMAGE image, IL_IMAGE work, IL_RECT *out) {
    IL_NN_ORIENT_RESULT found{};
    const int rc = IL_NNDetectOrientation(image, &found);
    // Takes ownership before the return code is looked at, so the records are freed on the error
    // paths as well.
    std::unique_ptr<IL_NN_ORIENT_RECORD, decltype(&std::free)> hold(found.records, &std::free);
    if (rc != IL_OK) return rc;
    if (found.count <= 0 || !found.records) return IL_ERR_MEMORY;
    int32_t best = 0;
    for (int32_t i = 1; i < found.count; ++i)
        if (Area(found.records[i].box) > Area(found.records[best].box)) best = i;
    IL_RECT R = found.records[best].box;
    // A box 500 high grows by 110 at the top and 110 at the bottom, to 720.
    const int32_t grow = Nearest(0.22 * RectH(R));
    R.top -= grow;
    R.bottom += grow;
    return RefineRegion(work, R, out);
}

// The reference-guided adjustment of the main component M to the reference F.
IL_RECT AdjustToReference(IL_RECT M, const IL_RECT &F, int32_t W, int32_t H, int32_t margin) {
    // Returning F means that M was rejected in favour of the reference. M must first pass three
    // tests: same half of the image as F, not over 1.1 times F's width when its centre is left of
    // F's, and inside F grown by a fifth of its width on all four sides. For a reference 300 wide
    // that is 60 pixels, clipped to the image.
    const int32_t fw = RectW(F), fh = RectH(F), I = Nearest(W / 2.0);
    const int32_t grow = Nearest(0.2 * fw);
    const IL_RECT G = {std::max(0, F.left - grow), std::max(0, F.top - grow), std::min(W, F.right + grow),
                       std::min(H, F.bottom + grow)};
    if ((MidX(F) < I) != (MidX(M) < I)) return F;
    if (MidX(M) < MidX(F) && RectW(M) > 1.1 * fw) return F;
    if (!Inside(M, G)) return F;
    const int32_t S = RectW(M), V = RectH(M);
    // False only when M's centre lies below F's and M is the shorter one. The height rule then
    // keeps M's bottom and moves the top instead.
    const bool taller_ok = MidY(M) > MidY(F) ? V >= fh : true;
    const bool is_short = V < int32_t(0.85 * fh);
    bool failed = false;
    auto height_rule = [&] {
        if (taller_ok) {
            // Raises the top by the margin if there is room, then sets the height to F's. Top 100,
            // margin 20 and F height 400 give 80 to 480, with the bottom held at H.
            const int32_t top = M.top - margin >= 0 ? M.top - margin : M.top;
            if (top < 0) {
                failed = true;
                return;
            }
            M.top = top;
            M.bottom = std::min(H, top + fh);
        } else {
            M.top = std::max(0, M.bottom - fh);
        }
    };
    // An M no taller than F just gets its top raised by half the margin, if that stays in the
    // image; a taller one is cut to F's height by the other rule.
    auto margin_rule = [&] {
        if (fh >= V) {
            if (M.top - margin / 2 >= 0) M.top -= margin / 2;
        } else {
            height_rule();
        }
    };
    // M nearly matches F here and stays as it is, unless it is wider than F.
    if (!is_short && S >= int32_t(0.95 * fw) && fh >= V) {
        if (S > fw) margin_rule();
    } else if (S >= fw) {
        is_short ? height_rule() : margin_rule();
    } else {
        // Widens a narrow M about its centre to F's width, one pixel less if the difference is
        // odd: widths 300 and 200 add 50 on each side. What passes the right border is moved to
        // the left side, so right 1030 in an image 1000 wide takes 30 more from the left. If the
        // left side then has no room, F is used.
        const int32_t d = (fw - S) / 2;
        M.right += d;
        M.left -= d;
        if (M.right > W) {
            M.left -= M.right - W;
            M.right = W;
        }
        if (M.left < 0) return F;
        is_short ? height_rule() : margin_rule();
    }
    if (failed || M.right < M.left || M.bottom < M.top) return F;
    return M;
}

// Tests only order and sign, so a rectangle without area passes. The image size is compared
// separately in IL_DetectLargestRegion.
bool ReferenceValid(const IL_RECT &F) {
    return F.right >= F.left && F.bottom >= F.top && F.left >= 0 && F.top >= 0 && F.right >= 0 && F.bottom >= 0;
}

// Largest detection of IL_DetectObjects on `img` (first wins ties); -8 when none.
int LargestDetection(IL_IMAGE img, IL_OBJDETECT_PARAM *detect, IL_RECT *D) {
    detect->iCount = 0;
    detect->pRects = nullptr;
    const int rc = IL_DetectObjects(img, detect);
    IL_RECT *found = detect->pRects;
    const int32_t n = detect->iCount;
    // The array is freed here on every path, so the caller's structure must not keep a pointer to
    // it. Its iCount still holds the number found.
    detect->pRects = nullptr;
    if (rc != IL_OK) {
        std::free(found);
        return rc;
    }
    if (n <= 0 || !found) {
        std::free(found);
        return IL_ERR_NOT_FOUND;
    }
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i)
        if (Area(found[i]) > Area(found[best])) best = i;
    *D = found[best];
    std::free(found);
    return IL_OK;
}

}  // namespace

IL_API int IL_LocateRegion(IL_IMAGE image, const IL_REGION_PARAM *param, IL_RECT *rect) {
    if (!Valid(image) || !param || !rect || (image->flags & kBottomUp)) return IL_ERR_PARAM;
    // Only method 1 selects the detector here, while IL_DetectLargestRegion takes any method but
    // 0. Method 2 therefore uses the reference in this function and the detector in the other.
    const bool detector = param->method == 1;
    if (!detector && !ReferenceValid(param->reference)) return IL_ERR_PARAM;
    KeepInput keep(image);
    Image work;
    if (int rc = MakeWorkImage(image, *param, &work)) return rc;
    IL_RECT result{};
    if (detector) {
        // Any failure of the orientation route, including a box that was not found, leads to the
        // entropy route, and its error code is dropped.
        if (LocateByOrientation(image, work.get(), &result) != IL_OK)
            if (int rc = LocateByEntropy(image, work.get(), param->minimum_size, &result)) return rc;
    } else {
        int32_t index = 0;
        IL_RECT M{};
        if (int rc = SelectMainComponent(work.get(), param->minimum_size, &index, &M)) return rc;
        result = AdjustToReference(M, param->reference, int32_t(Width(image)), int32_t(Height(image)),
                                   param->margin);
    }
    *rect = result;
    keep.Consume();
    return IL_OK;
}

IL_API int IL_DetectLargestRegion(IL_IMAGE image, const IL_REGION_PARAM *param, IL_OBJDETECT_PARAM *detect,
                                  IL_RECT *rect) {
    if (!Valid(image) || !param || !detect || !rect) return IL_ERR_PARAM;
    KeepInput keep(image);
    const int32_t W = int32_t(Width(image)), H = int32_t(Height(image));
    IL_RECT result{};
    if (param->method != 0) {
        Image copy(CopyOf(image));
        if (!copy) return IL_ERR_FAIL;
        IL_RECT D{};
        if (int rc = LargestDetection(copy.get(), detect, &D)) return rc;
        copy.reset();
        Image work;
        if (int rc = MakeWorkImage(image, *param, &work)) return rc;
        Components c;
        if (int rc = c.Label(work.get(), true)) return rc;
        IL_RECT U = D;
        // One entry more than the count, because label 0 marks pixels outside any component.
        std::vector<char> seen(size_t(c.count) + 1, 0);
        // The pixel loops include the right and bottom edge, so the clip is at W - 1 and H - 1. U
        // still starts from the unclipped D.
        const IL_RECT Dc = {std::max(0, D.left), std::max(0, D.top), std::min(W - 1, D.right),
                            std::min(H - 1, D.bottom)};
        for (int32_t y = Dc.top; y <= Dc.bottom; ++y)
            for (int32_t x = Dc.left; x <= Dc.right; ++x) {
                const uint32_t l = c.labels[size_t(y) * W + x];
                // One labelled pixel inside D is enough to join the whole component, so U can
                // reach well past D.
                if (l && !seen[l]) {
                    seen[l] = 1;
                    U = Union(U, c.rects[l]);
                }
            }
        // Measures how far the centre drifted, not how much U grew: D is compared with a copy of
        // itself moved by (dx, dy), as shared area over joint area. For a 100 by 100 D, a shift of
        // 10 each way gives 8100 / 11900 = 0.68 and U is kept; a shift of 20 gives 0.47 and it is
        // not.
        const int32_t dx = std::abs(MidX(D) - MidX(U)), dy = std::abs(MidY(D) - MidY(U));
        const int64_t ow = RectW(D) - dx, oh = RectH(D) - dy;
        const int64_t both = ow * oh, area = Area(D);
        if (ow > 0 && oh > 0 && 2 * area - both > 0 && double(both) / double(2 * area - both) >= 0.6) {
            result = U;
        } else {
            // Keeps D's centre and takes the nearer edge of U on each axis. With the centre at 500
            // and U from 400 to 900, the half width is 100 and the result spans 400 to 600.
            const int32_t cx = MidX(D), cy = MidY(D);
            const int32_t hw = std::min(cx - U.left, U.right - cx), hh = std::min(cy - U.top, U.bottom - cy);
            result = {cx - hw, cy - hh, cx + hw, cy + hh};
        }
    } else {
        const IL_RECT &F = param->reference;
        if (!ReferenceValid(F) || F.right > W || F.bottom > H) return IL_ERR_PARAM;
        // The search area is F with half its own size added on each side, clipped to the image:
        // 100 to 300 becomes 0 to 400.
        const int32_t gw = RectW(F) / 2, gh = RectH(F) / 2;
        const IL_RECT G = {std::max(0, F.left - gw), std::max(0, F.top - gh), std::min(W, F.right + gw),
                           std::min(H, F.bottom + gh)};
        if (RectW(G) <= 0 || RectH(G) <= 0) return IL_ERR_PARAM;
        Image part(IL_CopyRect(image, &G, 0, nullptr, nullptr));
        if (!part) return IL_ERR_FAIL;
        IL_RECT D{};
        if (int rc = LargestDetection(part.get(), detect, &D)) return rc;
        // D is relative to the cut-out, so G's corner is added before comparing centres. With
        // G.left 0, D's centre at 230 and F's at 200, F moves 30 to the right. The result keeps
        // F's size, not that of the detection.
        const int32_t sx = G.left + MidX(D) - MidX(F), sy = G.top + MidY(D) - MidY(F);
        result = {F.left + sx, F.top + sy, F.right + sx, F.bottom + sy};
    }
    *rect = result;
    // Reached only on success; the error returns above leave without calling Consume.
    keep.Consume();
    return IL_OK;
}
