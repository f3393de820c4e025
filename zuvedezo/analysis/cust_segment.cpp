/* Table-grid segmentation of the customer table (slot 5).
 *
 *   IL_CustSegment   ruling lines of a table, the cells between them and their skew
 *
 * Lines are traced as runs of line pixels on the prepared line images
 * (one-pixel steps to a neighbouring row, breaks shorter than a twentieth of
 * the page bridged), the long ones kept, repeated traces of one thick line
 * reduced to the longest, and cells cut between consecutive lines.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/cust_internal.h"
#include "zuvedezo/il_cust.h"
#include "zuvedezo/il_detect.h"

using namespace zproc;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Segment {
    int32_t x0, y0, x1, y1;
};

// Line pixels (0) of an 8-bit top-down image, read with rows and columns
// exchanged for vertical lines (from a transposed copy, so both read along rows).
struct Lines {
    std::vector<const uint8_t *> rows;  // one per position across
    std::vector<uint8_t> flipped;
    int32_t n_along = 0, n_across = 0;
    Lines(const IL_IMAGE_OBJECT *img, bool transposed) {
        const int32_t W = int32_t(Width(img)), H = int32_t(Height(img));
        n_along = transposed ? H : W;
        n_across = transposed ? W : H;
        rows.resize(size_t(n_across));
        if (!transposed) {
            for (int32_t y = 0; y < H; ++y) rows[size_t(y)] = StoredRow(img, uint32_t(y));
            return;
        }
        flipped.resize(size_t(W) * size_t(H));
        constexpr int32_t B = 32;  // blocks that stay in cache
        for (int32_t y0 = 0; y0 < H; y0 += B)
            for (int32_t x0 = 0; x0 < W; x0 += B)
                for (int32_t y = y0; y < std::min(H, y0 + B); ++y) {
                    const uint8_t *src = StoredRow(img, uint32_t(y));
                    for (int32_t x = x0; x < std::min(W, x0 + B); ++x) flipped[size_t(x) * size_t(H) + size_t(y)] = src[x];
                }
        for (int32_t x = 0; x < W; ++x) rows[size_t(x)] = flipped.data() + size_t(x) * size_t(H);
    }
    int32_t along() const { return n_along; }
    int32_t across() const { return n_across; }
    bool at(int32_t a, int32_t c) const {
        if (c < 0 || c >= n_across || a < 0 || a >= n_along) return false;
        return rows[size_t(c)][a] == 0;
    }
    // The first line pixel of row c in [a, end], or end + 1.
    int32_t next(int32_t a, int32_t c, int32_t end) const {
        if (a > end) return end + 1;
        const uint8_t *r = rows[size_t(c)];
        const void *z = std::memchr(r + a, 0, size_t(end - a + 1));
        return z ? int32_t(static_cast<const uint8_t *>(z) - r) : end + 1;
    }
};

// Follows a run from (a, c) along the lines: same row first, then the row
// above, then below; a break of fewer than g pixels is bridged. The first
// step to another row comes only after a few pixels on the starting row, so
// a run starting on a crossing rule is not carried onto the line beside it.
Segment Trace(const Lines &L, int32_t a, int32_t c, int32_t end, int32_t g) {
    Segment s{a, c, a, c};
    int32_t cur = c;
    const int32_t settle = std::max(6, g / 8);
    for (int32_t x = a + 1; x <= end;) {
        const bool free = x - a > settle;
        int32_t next = INT32_MIN;
        for (int32_t d : {0, -1, 1})
            if ((d == 0 || free) && L.at(x, cur + d)) {
                next = cur + d;
                break;
            }
        if (next != INT32_MIN) {
            cur = next;
            s.x1 = x, s.y1 = cur;
            ++x;
            continue;
        }
        int32_t found = -1;
        for (int32_t k = x + 1; k < x + g && k <= end && found < 0; ++k)
            for (int32_t d : {0, -1, 1})
                if ((d == 0 || free) && L.at(k, cur + d)) {
                    found = k;
                    break;
                }
        if (found < 0) break;
        x = found;
    }
    return s;
}

std::vector<Segment> TraceAll(const Lines &L, int32_t e, int32_t g) {
    std::vector<Segment> out;
    const int32_t end = L.along() - e - 1;
    for (int32_t c = e; c <= L.across() - e - 1; ++c)
        for (int32_t a = L.next(e, c, end); a <= end; a = L.next(a + 1, c, end)) {
            const Segment s = Trace(L, a, c, end, g);
            out.push_back(s);
            // The rest of this row starts past where the run left it.
            int32_t x = a;
            while (x + 1 <= end && L.at(x + 1, c)) ++x;
            a = std::max(x, a);
        }
    return out;
}

int64_t Length(const Segment &s) { return int64_t(s.x1) - s.x0; }

// Long segments, one per line: a segment starting within m rows of the last
// kept one is a second trace of it and the shorter of the two goes.
std::vector<Segment> Keep(const std::vector<Segment> &all, int64_t minLength) {
    std::vector<Segment> kept;
    int64_t o = 0, m = 1;
    for (const Segment &s : all) {
        if (Length(s) < minLength) continue;
        if (kept.empty() || s.y0 > o + m) {
            kept.push_back(s);
            o = s.y0, m = 1;
        } else if (Length(s) > Length(kept.back())) {
            kept.back() = s;
            o = s.y0, m = 1;
        } else {
            ++m;
        }
    }
    return kept;
}

// A first or last line closer to its neighbour than the widest gap / div goes.
void DropCloseBorders(std::vector<Segment> &lines, double div) {
    if (lines.size() < 3) return;
    int64_t t = 0;
    for (size_t i = 1; i < lines.size(); ++i) t = std::max<int64_t>(t, int64_t(lines[i].y1) - lines[i - 1].y1);
    const int64_t limit = std::llround(double(t) / div);
    const bool first = int64_t(lines[1].y1) - lines[0].y1 < limit;
    const size_t n = lines.size();
    const bool last = int64_t(lines[n - 1].y1) - lines[n - 2].y1 < limit;
    if (last) lines.pop_back();
    if (first) lines.erase(lines.begin());
}

// Where horizontal line h (x along) meets vertical line v (stored with x and y
// exchanged), each taken as the straight segment between its end points.
IL_POINT32 Meet(const Segment &h, const Segment &v) {
    const double hx0 = h.x0, hy0 = h.y0, hdx = double(h.x1) - h.x0, hdy = double(h.y1) - h.y0;
    const double vx0 = v.y0, vy0 = v.x0, vdx = double(v.y1) - v.y0, vdy = double(v.x1) - v.x0;
    const double den = hdx * vdy - hdy * vdx;
    if (std::fabs(den) < 1e-9) return {int32_t(vx0), int32_t(hy0)};
    const double t = ((vx0 - hx0) * vdy - (vy0 - hy0) * vdx) / den;
    const double x = hx0 + t * hdx, y = hy0 + t * hdy;
    const auto clamp = [](double d) { return int32_t(std::max(-2.0e9, std::min(2.0e9, std::round(d)))); };
    return {clamp(x), clamp(y)};
}

struct Images {
    IL_IMAGE page = nullptr, lines = nullptr, vlines = nullptr, frame = nullptr;
    ~Images() {
        IL_FreeImage(page), IL_FreeImage(lines), IL_FreeImage(vlines), IL_FreeImage(frame);
    }
};

}  // namespace

IL_API int IL_CustSegment(IL_IMAGE image, IL_IMAGE *outImage, IL_CUST_GRID_RESULT *result, IL_CUST_GRID_PARAM param) {
    if (!Valid(image) || (outImage && *outImage) || !result) return IL_ERR_PARAM;
    if (result->gridImageOut && *result->gridImageOut) return IL_ERR_PARAM;
    try {
        uint16_t major = 0, minor = 0;
        RegisteredVersion(&major, &minor);
        const bool v103 = major > 1 || (major == 1 && minor >= 103);
        const int32_t pad = v103 ? param.padCells : 0;
        const int64_t W = Width(image), H = Height(image);
        // The region of the length limits: the caller's, clipped, or the page.
        IL_RECT region{0, 0, int32_t(W - 1), int32_t(H - 1)};
        if (param.right != 0 && param.bottom != 0) {
            if (param.right < param.left || param.bottom < param.top) return IL_ERR_PARAM;
            region = {std::max(param.left, 0), std::max(param.top, 0), int32_t(std::min<int64_t>(param.right, W - 1)),
                      int32_t(std::min<int64_t>(param.bottom, H - 1))};
            if (region.right < region.left || region.bottom < region.top) return IL_ERR_PARAM;
        }
        const bool elongated = W > 8 * H || H > 8 * W;
        Images im;
        const uint64_t method = uint64_t(uint32_t(param.prepA)) | uint64_t(uint32_t(param.prepB)) << 32;
        int rc = IL_PrepareLineImages(image, elongated ? 1 : 0, &im.page, &im.lines, &im.vlines, &im.frame, method,
                                      pad);
        if (rc != IL_OK) return rc;
        const uint32_t dpi = image->block->xres;
        const int32_t e = std::max<int32_t>(1, int32_t(std::llround(double(param.margin) * dpi / 100.0)));
        const int32_t g =
            int32_t(std::llround(double(std::min(Width(im.lines), Height(im.lines))) / 20.0));
        const std::vector<Segment> hAll = TraceAll(Lines{im.lines, false}, e, g);
        const std::vector<Segment> vAll = TraceAll(Lines{im.vlines, true}, e, g);

        Image work;
        if (result->gridImageOut && !elongated) {
            work.reset(NewImage(IL_TYPE_GRAY8, nullptr, uint32_t(W), uint32_t(H), dpi, image->block->yres, 0, 0));
            if (!work) return IL_ERR_FAIL;
            for (uint32_t y = 0; y < uint32_t(H); ++y) std::memset(StoredRow(work.get(), y), 0, size_t(W));
            for (const Segment &s : hAll) IL_DrawLine(work.get(), s.x0, s.y0, s.x1, s.y1, 0xFFFFFF);
            for (const Segment &s : vAll) IL_DrawLine(work.get(), s.y0, s.x0, s.y1, s.x1, 0xFFFFFF);
        }
        std::vector<Segment> h = Keep(hAll, (int64_t(region.right) - region.left + 1) / 2);
        std::vector<Segment> v = Keep(vAll, (int64_t(region.bottom) - region.top + 1) / 5);
        Image drawn;
        if (outImage) {
            drawn.reset(CopyOf(im.page));
            if (!drawn) return IL_ERR_FAIL;
            for (const Segment &s : h) IL_DrawLine(drawn.get(), s.x0, s.y0, s.x1, s.y1, 0xFF0000);
            for (const Segment &s : v) IL_DrawLine(drawn.get(), s.y0, s.x0, s.y1, s.x1, 0x0000FF);
        }
        DropCloseBorders(h, 3.0);
        DropCloseBorders(v, 4.0);
        if (h.size() < 2 || v.size() < 2) return -2;
        const int64_t rows = int64_t(h.size()) - 1, cols = int64_t(v.size()) - 1;
        if (rows * cols > int64_t(INT32_MAX) / int64_t(sizeof(IL_RECT))) return IL_ERR_FAIL;
        IL_RECT *cells = static_cast<IL_RECT *>(std::malloc(size_t(rows * cols) * sizeof(IL_RECT)));
        if (!cells) return IL_ERR_FAIL;
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                const IL_POINT32 tl = Meet(h[size_t(r)], v[size_t(c)]), tr = Meet(h[size_t(r)], v[size_t(c + 1)]),
                                 bl = Meet(h[size_t(r + 1)], v[size_t(c)]),
                                 br = Meet(h[size_t(r + 1)], v[size_t(c + 1)]);
                IL_RECT cell{std::max(tl.x, bl.x), std::max(tl.y, tr.y), std::min(tr.x, br.x), std::min(bl.y, br.y)};
                if (pad == 1) cell.right = int32_t(std::min<int64_t>(int64_t(cell.right) + 3, W - 1));
                cells[r * cols + c] = cell;
            }
        std::vector<double> angles;
        for (const Segment &s : h) angles.push_back(std::atan2(double(s.y1) - s.y0, double(s.x1) - s.x0) * 180.0 / kPi);
        std::sort(angles.begin(), angles.end());
        IL_IMAGE grid = nullptr;
        if (result->gridImageOut) {
            rc = IL_BuildGridImage(im.page, im.lines, work.get(), im.frame, 0, pad, &grid);
            if (rc != IL_OK || !grid) {
                std::free(cells);
                IL_FreeImage(grid);
                return rc != IL_OK ? rc : IL_ERR_MEMORY;
            }
        }
        result->cells = cells;
        result->columns = int32_t(cols);
        result->rows = int32_t(rows);
        result->skew = angles[(angles.size() + 1) / 2 - 1];
        if (grid) *result->gridImageOut = grid;
        if (outImage) *outImage = drawn.release();
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
