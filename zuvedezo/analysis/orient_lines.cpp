/* Orientation by text-line profiles.
 *
 *   IL_AutoOrientByLines      slot 139: mark pairs and single marks vote up or down
 *   IL_OrientByLineProfiles   method 1: dots above or below strokes vote
 *   IL_VoteMarkPairs, IL_VoteSingleMarks, IL_VoteDotPosition, IL_MarkHalf, IL_InkExtent
 *
 * Line direction first: segments through the component centres of a 75-dpi
 * copy tell whether text runs across or down; text running down is turned by
 * a quarter turn before its lines are measured.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis/orient_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_projection.h"

using namespace zproc;

namespace {

// Finds which of four quarter turns rights a page of text and hands back a turned copy. Orient
// weighs near-horizontal against near-vertical segments, turns its working copy when the vertical
// ones win, then has the text lines found and walks their boxes. Each box goes to a voting
// function that cuts out the strip, splits it into column bands and adds to c, where c[0] is
// evidence for upright and c[1] for upside down. The totals U and D settle the half turn, and the
// caller's image, not the working copy, is turned for the result.
constexpr float kPi = 3.14159265f;

// Owns a projection list, so that a continue or an early return inside the voting loops still
// frees it. Pass it by reference: a copy would hold the same list and free it again.
struct Bands {
    IL_PROJECT_INFO *list = nullptr;
    int32_t count = 0;
    ~Bands() { IL_FreeProjection(&list); }
};

IL_IMAGE Copy(IL_IMAGE img, const IL_RECT &r) {
    KeepInput keep(img);
    return Cleared(IL_CopyRect(img, &r, 0, nullptr, nullptr));
}

// Columns [left, right] of S at full height.
IL_IMAGE Columns(IL_IMAGE S, int32_t left, int32_t right) {
    return Copy(S, IL_RECT{left, 0, right + 1, int32_t(Height(S))});
}

int RowBands(IL_IMAGE img, Bands &b) { return IL_HorizontalProjection(img, 0, &b.count, &b.list); }

using Test = int (*)(IL_IMAGE, const IL_RECT &, double, int64_t c[2], bool bottomUp);

// The strip under the line box (rows mirrored for a bottom-up page) and its column bands.
int Prepare(IL_IMAGE bw, const IL_RECT &box, Image &S, Bands &cols) {
    IL_RECT r = box;
    // Box edges are inclusive, while the cut wants ends one past the last column and row, held to
    // the page size.
    r.right = std::min<int32_t>(r.right + 1, int32_t(Width(bw)));
    r.bottom = std::min<int32_t>(r.bottom + 1, int32_t(Height(bw)));
    r.left = std::max(0, r.left);
    r.top = std::max(0, r.top);
    S.reset(Copy(bw, r));
    if (!S) return IL_ERR_FAIL;
    return IL_VerticalProjection(S.get(), 0, &cols.count, &cols.list);
}

// Looks for two small, tall marks side by side, such as a double quotation mark, and lets their
// height in the line vote. Only the first mark is compared with the middle; the second merely has
// to share some rows with it. Touching or crossing the middle row gives no vote.
int VoteMarkPairs(IL_IMAGE bw, const IL_RECT &box, double charSize, int64_t c[2], bool bottomUp) {
    Image S;
    Bands cols;
    int rc = Prepare(bw, box, S, cols);
    if (rc != IL_OK) return rc;
    const double half = charSize / 2;
    const int64_t mid = int64_t(Height(S.get()) / 2.0 + 0.5);
    for (int32_t i = 0; i + 1 < cols.count; ++i) {
        const IL_RECT &a = cols.list[i].rect, &b = cols.list[i + 1].rect;
        const int64_t wa = int64_t(a.right) - a.left + 1, wb = int64_t(b.right) - b.left + 1, gap = b.left - a.right;
        // With a charSize of 20, half is 10: both bands must be 2 to 9 columns wide and b.left -
        // a.right at most 9. That difference is 1 for touching columns, not 0.
        if (!(wa < half && wa > 1 && wb < half && wb > 1 && gap >= 0 && gap < half)) continue;
        Image ia(Columns(S.get(), a.left, a.right)), ib(Columns(S.get(), b.left, b.right));
        if (!ia || !ib) return IL_ERR_FAIL;
        Bands ra, rb;
        if ((rc = RowBands(ia.get(), ra)) != IL_OK || (rc = RowBands(ib.get(), rb)) != IL_OK) return rc;
        if (ra.count != 1 || rb.count != 1) continue;
        const IL_RECT &x = ra.list[0].rect, &y = rb.list[0].rect;
        const double hi = x.bottom - x.top + 1, hj = y.bottom - y.top + 1;
        if (!(hi < half && hj < half && hi / double(wa) >= 1.5 && hj / double(wb) >= 1.5)) continue;
        if (!(x.top <= y.bottom && y.top <= x.bottom)) continue;
        int up = -1;
        if (x.top > mid && x.bottom > mid) up = 0;
        else if (x.top < mid && x.bottom < mid) up = 1;
        if (up < 0) continue;
        // Ink below the middle counts as down-evidence, above as up-evidence.
        const int k = up == 1 ? 0 : 1;
        // Stored rows of a bottom-up page run the other way, so the evidence goes to the other
        // counter.
        ++c[bottomUp ? 1 - k : k];
    }
    return IL_OK;
}

// One narrow mark: ink wholly in one half of the line, or a tall mark's balance.
void MarkHalf(IL_IMAGE img, int64_t c[2], bool bottomUp) {
    // A lone mark votes the opposite way to a pair: low in the line, as a comma sits, counts for
    // upright, and high counts against it.
    const uint32_t n = Width(img), H = Height(img);
    int64_t a = -1, b = -1;
    std::vector<int64_t> perRow(H, 0);
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *p = StoredRow(img, y);
        perRow[y] = std::count(p, p + n, uint8_t(0));
        if (perRow[y]) {
            if (a < 0) a = y;
            b = y;
        }
    }
    if (a < 0) return;
    const int64_t mid = H / 2;
    int vote = -1;
    if (b < mid) vote = 1;
    else if (a > mid) vote = 0;
    else {
        const double shape = double(b - a + 1) / double(n);
        if (shape > 1.5 && shape < 3.5) {
            // The middle row of an odd extent is left out of both sums: rows 2 to 6 give g = 4,
            // with 2 and 3 above, 5 and 6 below. Rows 2 to 5 give g = 3, which then belongs to the
            // upper half.
            const int64_t g = (a + b) / 2;
            const bool even = (b - a + 1) % 2 == 0;
            int64_t above = 0, below = 0;
            for (int64_t y = a; y <= b; ++y) {
                if (y < g || (even && y == g)) above += perRow[size_t(y)];
                else if (y > g) below += perRow[size_t(y)];
            }
            if (above > below) vote = 0;
            else if (below > above) vote = 1;
        }
    }
    if (vote < 0) return;
    ++c[bottomUp ? 1 - vote : vote];
}

int VoteSingleMarks(IL_IMAGE bw, const IL_RECT &box, double charSize, int64_t c[2], bool bottomUp) {
    Image S;
    Bands cols;
    int rc = Prepare(bw, box, S, cols);
    if (rc != IL_OK) return rc;
    const double half = charSize / 2;
    for (int32_t i = 0; i < cols.count; ++i) {
        const IL_RECT &a = cols.list[i].rect;
        const int64_t w = int64_t(a.right) - a.left + 1;
        if (!(w < half && w > 1)) continue;
        Image cut(Columns(S.get(), a.left, a.right));
        if (!cut) return IL_ERR_FAIL;
        Bands rows;
        if ((rc = RowBands(cut.get(), rows)) != IL_OK) return rc;
        int64_t ink = 0;
        // Only the bands' own rows are summed, without the gaps: with a charSize of 20, pieces of
        // 3 and 4 rows give 7 and pass, however far apart they are.
        for (int32_t k = 0; k < rows.count; ++k) ink += rows.list[k].rect.bottom - rows.list[k].rect.top + 1;
        if (rows.count > 0 && ink < half) MarkHalf(cut.get(), c, bottomUp);
    }
    return IL_OK;
}

// Horizontal ink extent on the first, middle and last stored rows.
int64_t InkExtent(IL_IMAGE img) {
    const uint32_t W = Width(img), H = Height(img);
    if (W == 0 || H == 0) return 1;
    int64_t lo = W, hi = 0;
    for (uint32_t y : {0u, (H - 1) / 2, H - 1}) {
        const uint8_t *p = StoredRow(img, y);
        int64_t l = -1, r = -1;
        for (uint32_t x = 0; x < W; ++x)
            if (p[x] == 0) {
                if (l < 0) l = x;
                r = x;
            }
        // A sampled row without ink counts as ink at column 0, which pulls the extent out to the
        // left edge. It also keeps hi from falling below lo, so callers can divide by the result.
        if (l < 0) l = r = 0;
        lo = std::min(lo, l);
        hi = std::max(hi, r);
    }
    return hi - lo + 1;
}

// Compares the top and bottom row bands of each column band, ignoring those between: one must look
// like a dot, well filled and about as tall as wide, and the two must differ in shape.
int VoteDotPosition(IL_IMAGE bw, const IL_RECT &box, double charSize, int64_t c[2], bool bottomUp) {
    Image S;
    Bands cols;
    int rc = Prepare(bw, box, S, cols);
    if (rc != IL_OK) return rc;
    const double half = charSize / 2;
    for (int32_t i = 0; i < cols.count; ++i) {
        const IL_RECT &a = cols.list[i].rect;
        if (int64_t(a.right) - a.left + 1 <= 1) continue;
        Image cut(Columns(S.get(), a.left, a.right));
        if (!cut) return IL_ERR_FAIL;
        Bands rows;
        if ((rc = RowBands(cut.get(), rows)) != IL_OK) return rc;
        if (rows.count < 2) continue;
        const IL_PROJECT_INFO &lo = rows.list[rows.count - 1], &up = rows.list[0];
        const double hl = lo.rect.bottom - lo.rect.top + 1, hu = up.rect.bottom - up.rect.top + 1;
        if (!(hl < half && hl > 1 && hu > 1)) continue;
        const int32_t cw = int32_t(Width(cut.get()));
        Image lb(Copy(cut.get(), IL_RECT{0, lo.rect.top, cw, lo.rect.bottom + 1}));
        Image ub(Copy(cut.get(), IL_RECT{0, up.rect.top, cw, up.rect.bottom + 1}));
        if (!lb || !ub) return IL_ERR_FAIL;
        const double wl = double(InkExtent(lb.get())), wu = double(InkExtent(ub.get()));
        // G and M are the filled shares of the two boxes, K and L their height over width. A lower
        // band 4 by 4 with a count of 14 gives G = 0.875 and K = 1, which passes as a dot.
        const double G = lo.count / (hl * wl), K = hl / wl, M = up.count / (hu * wu), L = hu / wu;
        const bool dot = (G > 0.75 && std::fabs(K - 1) < 0.2) || (M > 0.75 && std::fabs(L - 1) < 0.2);
        const bool alike = std::fabs(hu / hl - 1) < 0.2 && std::fabs(wu / wl - 1) < 0.2;
        const bool solid = G == 1 && M == 1;
        const bool lopsided = std::max(K, L) > 1.8 && std::min(K, L) < 1.2;
        if (!dot || alike || solid || lopsided) continue;
        // A dot above its stroke is an upright i or j; below, one turned over.
        if (M > 0.75) ++c[bottomUp ? 1 : 0];
        // Both tests can hold for one column; it then adds a vote to each side and leaves the
        // difference unchanged.
        if (G > 0.75) ++c[bottomUp ? 0 : 1];
    }
    return IL_OK;
}

int Orient(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, bool method1, int32_t report) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    Image plain;
    // May be pointed at the image plain owns, so the last use of work has to come before plain is
    // reset.
    IL_IMAGE work = image;
    if (method1 && (image->flags & IL_FLAG_BOTTOMUP)) {
        IL_IMAGE p = nullptr;
        KeepInput keep(image);
        const int rc = IL_ToPlainBuffer(image, &p, image->flags & ~(IL_FLAG_BOTTOMUP | IL_FLAG_HANDOVER));
        plain.reset(p);
        if (rc != IL_OK) return rc;
        if (!plain) return IL_ERR_FAIL;
        work = plain.get();
    }
    bool turned = false;
    {
        Image small(ReduceTo(work, 75));
        if (!small) return IL_ERR_FAIL;
        IL_IMAGE drawing = nullptr;
        IL_LINE_SEGMENT **segs = nullptr;
        int32_t n = 0;
        const int rc = IL_FindLineSegments(small.get(), &drawing, &segs, &n, 0, 0.6f);
        if (rc != IL_OK) return rc;
        int64_t horizontal = 0, vertical = 0;
        for (int32_t i = 0; i < n; ++i) {
            const IL_LINE_SEGMENT &g = *segs[i];
            // Swapping a segment's end points shifts the angle by 180 degrees, hence the two
            // ranges for horizontal. Differences of 100 across and 5 down give 2.9 degrees and
            // count; a slant between the ranges counts for neither.
            const float a = std::atan2(float(g.y0 - g.y1), float(g.x0 - g.x1)) * 180.0f / kPi;
            // Only +175..180 counts as near-horizontal on this side: -180..-175 is the same line.
            if (std::fabs(a) < 5 || std::fabs(a) > 175) ++horizontal;
            else if (std::fabs(a) > 85 && std::fabs(a) < 95) ++vertical;
            std::free(segs[i]);
        }
        std::free(segs);
        turned = vertical > horizontal;
    }
    Image turnedImage;
    if (turned) {
        IL_IMAGE t = nullptr;
        KeepInput keep(work);
        const int rc = IL_RotateRightAngle(work, &t, zorient::kWhite, 90);
        turnedImage.reset(t);
        if (rc != IL_OK) return rc;
        if (!turnedImage) return IL_ERR_FAIL;
    }
    IL_TEXTLINES lines{};
    lines.returnBinary = 1;
    // bw below is borrowed from lines, so lines is released only when Orient returns, on the
    // failing paths as well.
    struct Release {
        IL_TEXTLINES *l;
        ~Release() { IL_FreeTextLines(l); }
    } release{&lines};
    {
        IL_IMAGE canvas = nullptr;
        IL_TEXTLINE_PARAM p{1, 2, 1.5f, 1.5f, method1 ? 0.3f : 0.0f, 0};
        const int rc = IL_FindTextLines(turned ? turnedImage.get() : work, &canvas, &lines, 1, p);
        IL_FreeImage(canvas);
        if (rc != IL_OK) return rc;
    }
    const double workDpi = (turned ? turnedImage.get() : work)->block->xres;
    turnedImage.reset();
    plain.reset();
    int64_t U = 0, D = 0;
    if (lines.count > 0 && lines.pImage) {
        IL_IMAGE bw = lines.pImage;
        // Boxes are in pixels of the searched image, while bw may have another resolution. From
        // 300 to 150 dpi t is 0.5, and an edge at 101 becomes 50.5 + 0.5 = 51.
        const double t = double(bw->block->xres) / workDpi;
        double charSize = lines.charSize;
        const bool bottomUp = bw->flags & IL_FLAG_BOTTOMUP;
        const int64_t H = Height(bw);
        for (int32_t i = 0; i < lines.count; ++i) {
            IL_RECT box = lines.pLines[i];
            if (t != 1) {
                box = {int32_t(box.left * t + 0.5), int32_t(box.top * t + 0.5), int32_t(box.right * t + 0.5),
                       int32_t(box.bottom * t + 0.5)};
            }
            // Mirrors the box within H rows: with H = 100, rows 10 to 19 become 80 to 89, and top
            // stays above bottom.
            if (bottomUp) box = {box.left, int32_t(H - 1 - box.bottom), box.right, int32_t(H - 1 - box.top)};
            (void)H;
            const double cs = t != 1 ? charSize * t : charSize;
            if (method1) {
                int64_t c[2] = {0, 0};
                const int rc = VoteDotPosition(bw, box, cs, c, bottomUp);
                if (rc != IL_OK) return rc;
                U += c[0];
                D += c[1];
            } else {
                // Each pair is counted in two passes at double weight, four votes in total,
                // against one for a single mark.
                for (int k = 0; k < 2; ++k) {
                    int64_t c[2] = {0, 0};
                    const int rc = VoteMarkPairs(bw, box, cs, c, bottomUp);
                    if (rc != IL_OK) return rc;
                    U += 2 * c[0];
                    D += 2 * c[1];
                }
                int64_t c[2] = {0, 0};
                const int rc = VoteSingleMarks(bw, box, cs, c, bottomUp);
                if (rc != IL_OK) return rc;
                U += c[0];
                D += c[1];
            }
        }
    }
    double angle = 0;
    int32_t decided = 0, v0 = 0, v90 = 0, v180 = 0, v270 = 0;
    // On a tie the angle and decided both stay 0. The votes fields carry a single 1 for the chosen
    // turn, not U and D.
    if (U != D) {
        decided = 1;
        if (!turned) {
            (U > D ? v0 : v180) = 1;
            angle = U > D ? 0 : 180;
        } else {
            (U > D ? v90 : v270) = 1;
            // The lines were measured after a turn of 90, so upright there means 90 for the
            // original, and upside down 90 + 180.
            angle = U > D ? 90 : 270;
        }
    }
    IL_IMAGE res = zorient::Turned(image, zorient::kWhite, angle);
    if (!res) return IL_ERR_FAIL;
    *out = res;
    if (param) {
        param->votes0 = v0;
        param->votes180 = v180;
        param->votes90 = v90;
        param->votes270 = v270;
        param->decided = decided;
        if (method1 && report) param->angle = angle;
    }
    return IL_OK;
}

}  // namespace

IL_API int IL_OrientByLineProfiles(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t report,
                                   int32_t) {
    try {
        return Orient(image, out, param, true, report);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}

IL_API int IL_AutoOrientByLines(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param) {
    try {
        return Orient(image, out, param, false, 0);
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
