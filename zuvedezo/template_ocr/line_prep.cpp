/* Line preparation and character boxes of the template OCR.
 *
 *   IL_BinarizeTextLine    bilevel 8-bit line (darkest channel of colour)
 *   IL_DeskewTextLine      line turned straight by its first text line
 *   IL_ShearTextLine       the same slope taken out by shearing
 *   IL_SegmentCharacters   character boxes from the component boxes
 *   IL_TrimGlyph           glyph cut to its inked columns or rows
 *   IL_PrepareTextLine     binarised, labelled and optionally straightened line
 *   ztocr::Threshold128    values above 128 white, the rest black
 *
 * Lines are 8-bit gray, 0 ink, stored top-down (the entry makes them so).
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processing/proc_internal.h"
#include "template_ocr/tocr_internal.h"

using namespace zproc;
using namespace ztocr;

namespace {

constexpr uint64_t kWhite = 0xFFFFFFull;
constexpr double kPi = 3.14159265358979323846;

// The caller owns the result, even for a gray input, which is copied. The padding, channel order
// and row order flags are handed on because IL_BinarizeTextLine pairs stored rows of the source
// and of this picture by the same index.
IL_IMAGE Gray(IL_IMAGE image) {
    if (Type(image) == IL_TYPE_GRAY8) return CopyOf(image);
    KeepInput keep(image);
    IL_CONVERT_OPTIONS opt{image->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP), nullptr};
    return Cleared(IL_Convert(image, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}

// Both ends of the range are included and nothing is clipped, so callers must keep x0 and x1
// inside the row. Only the value 0 counts as ink.
int RowInk(IL_IMAGE img, int y, int x0, int x1) {
    const uint8_t *p = StoredRow(img, uint32_t(y));
    int n = 0;
    for (int x = x0; x <= x1; ++x) n += p[x] == 0;
    return n;
}

int ColInk(IL_IMAGE img, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) n += StoredRow(img, uint32_t(y))[x] == 0;
    return n;
}

// The text lines of a line image, canvas freed at once.
int TextLines(IL_IMAGE gray, IL_TEXTLINES *lines) {
    IL_IMAGE canvas = nullptr;
    const IL_TEXTLINE_PARAM p{0, 2, 1.5f, 1.5f, 0.0f, 0};
    const int rc = IL_FindTextLines(gray, &canvas, lines, 0, p);
    if (canvas) IL_FreeImage(canvas);
    if (rc != IL_OK) return rc;
    // IL_OK guarantees at least one line, which is why the callers use pLines[0] without another
    // test. The line record stays with the caller, to be freed on failure as well.
    return lines->count > 0 && lines->pLines ? IL_OK : -5;
}

// Median height of the sized components and the mean tops of both halves of the tall ones.
struct Slope {
    double median = 0, top1 = 0, top2 = 0;
    bool any = false;
};

// Boxes run from index 1 to n and must be sorted by their left edge, or the two halves would not
// be the left and right parts of the line. IL_PrepareTextLine sorts them before the call.
Slope Measure(const IL_RECT *boxes, int32_t n, int32_t minSize) {
    Slope s;
    if (!boxes || n <= 0) return s;
    std::vector<int> heights;
    for (int i = 1; i <= n; ++i) {
        const IL_RECT &b = boxes[i];
        if (std::min(b.right - b.left, b.bottom - b.top) > minSize) heights.push_back(b.bottom - b.top);
    }
    std::sort(heights.begin(), heights.end(), std::greater<int>());
    // With descending order, an even count takes the smaller of the two middle heights: 30, 28,
    // 10, 8 gives 10.
    s.median = heights.empty() ? 0 : heights[heights.size() / 2];
    double sum1 = 0, sum2 = 0;
    int n1 = 0, n2 = 0;
    // Boxes 1 to half - 1 form the first half and the rest the second: of 7 boxes, 1 to 3 against
    // 4 to 7. The split is by index, before small boxes are left out.
    const int half = (n + 1) / 2;
    for (int i = 1; i <= n; ++i) {
        const IL_RECT &b = boxes[i];
        // Low marks such as dots and commas start far below the letters and would shift the mean
        // top of their half.
        if (!(b.bottom - b.top > s.median / 2 && b.right - b.left > minSize)) continue;
        if (i < half) sum1 += b.top, ++n1;
        else sum2 += b.top, ++n2;
    }
    s.top1 = n1 ? sum1 / n1 : 0;
    s.top2 = n2 ? sum2 / n2 : 0;
    s.any = true;
    return s;
}

}  // namespace

// *out must be null on entry and receives a new picture. Colour and gray go through
// IL_ThresholdEx; other types are just converted to gray, without a threshold.
int IL_BinarizeTextLine(IL_IMAGE image, IL_IMAGE *out, IL_THRESHOLD_PARAM record) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    KeepInput keep(image);
    if (Type(image) == IL_TYPE_RGB24) {
        Image gray(Gray(image));
        if (!gray) return IL_ERR_FAIL;
        // The converted picture serves as a buffer of the right size and its values are
        // overwritten. The smallest channel makes coloured ink dark: (200, 30, 30) becomes 30. The
        // order of the channels does not matter for a minimum.
        for (uint32_t y = 0; y < Height(image); ++y) {
            const uint8_t *s = StoredRow(image, y);
            uint8_t *d = StoredRow(gray.get(), y);
            for (uint32_t x = 0; x < Width(image); ++x)
                d[x] = std::min({s[3 * x], s[3 * x + 1], s[3 * x + 2]});
        }
        return IL_ThresholdEx(gray.get(), out, record);
    }
    if (Type(image) == IL_TYPE_GRAY8) return IL_ThresholdEx(image, out, record);
    *out = Gray(image);
    return *out ? IL_OK : IL_ERR_FAIL;
}

// With boxes the angle is measured and written to *angle; without them *angle is an input and is
// used as given. The source line is not changed, and `lines` remains for the caller to free.
int IL_DeskewTextLine(IL_IMAGE line, IL_IMAGE *out, IL_TEXTLINES *lines, int32_t minSize, const IL_RECT *boxes,
                      int32_t count, double *angle) {
    if (!Valid(line) || !out || *out || !lines || !angle) return IL_ERR_PARAM;
    Image gray(Gray(line));
    if (!gray) return IL_ERR_FAIL;
    if (int rc = TextLines(gray.get(), lines)) return rc;
    double turn;
    if (count > 0 && boxes) {
        const Slope s = Measure(boxes, count, minSize);
        const IL_RECT &L = lines->pLines[0];
        // A tilted line's box is taller than its characters, and the excess over the box width
        // gives the tilt. A box 400 wide and 50 high with median height 30 gives atan(20 / 400),
        // about 2.9 degrees. This has no direction; the sign comes from the mean tops below.
        const double A = std::atan2(double(L.bottom - L.top + 1) - s.median, double(L.right - L.left + 1)) * 180 / kPi;
        // IL_Rotate_2 turns positive angles clockwise: a line falling to the
        // right (second half lower) is turned back anticlockwise.
        if (s.top2 > s.top1) {
            turn = -A;
            *angle = -A;
        } else {
            turn = A;
            *angle = A;
        }
    } else {
        turn = *angle;
    }
    IL_IMAGE r = Cleared(IL_Rotate_2(gray.get(), kWhite, 0, nullptr, nullptr, turn));
    if (!r) return IL_ERR_FAIL;
    *out = r;
    return IL_OK;
}

// Moves each column up or down by whole pixels instead of rotating, so the picture keeps its size.
// The boxes are moved along in place, and *angle is purely an output here.
int IL_ShearTextLine(IL_IMAGE line, IL_IMAGE *out, IL_TEXTLINES *lines, int32_t minSize, IL_RECT *boxes, int32_t count,
                     double *angle) {
    if (!Valid(line) || !out || *out || !lines || !angle) return IL_ERR_PARAM;
    Image gray(Gray(line));
    if (!gray) return IL_ERR_FAIL;
    if (int rc = TextLines(gray.get(), lines)) return rc;
    const Slope s = Measure(boxes, count, minSize);
    const IL_RECT &L = lines->pLines[0];
    const double rise = double(L.bottom - L.top + 1) - s.median, run = double(L.right - L.left + 1);
    double slope = rise / run;
    *angle = std::atan2(rise, run) * 180 / kPi;
    // Rows are taken from y - n: a line falling to the right (second half
    // lower) needs a negative n to come up.
    if (s.top2 > s.top1) {
        slope = -slope;
        *angle = -*angle;
    }
    const int W = int(Width(gray.get())), H = int(Height(gray.get()));
    Image res(NewLike(gray.get()));
    if (!res) return IL_ERR_FAIL;
    for (int y = 0; y < H; ++y) {
        uint8_t *d = StoredRow(res.get(), uint32_t(y));
        const uint8_t *src = StoredRow(gray.get(), uint32_t(y));
        for (int x = 0; x < W; ++x) {
            // Columns before the text line are copied unmoved; the shift grows from its left edge.
            if (x < L.left) {
                d[x] = src[x];
                continue;
            }
            // With slope 0.05, a column 100 pixels to the right of the line's left edge has n = 5:
            // row y takes its value from row y - 5, so the content moves down by 5.
            const int n = int((x - L.left) * slope + 0.5), sy = y - n;
            // Source row 0 and rows outside the picture are replaced by white.
            d[x] = sy >= 1 && sy < H ? StoredRow(gray.get(), uint32_t(sy))[x] : 255;
        }
    }
    for (int i = 1; boxes && i <= count; ++i) {
        IL_RECT &b = boxes[i];
        if (b.left <= L.left) continue;
        const int n = int((b.left - L.left) * slope + 0.5);
        // A box moves by the shift at its left edge, with the same sign as the pixels. One that
        // would leave the picture keeps its place.
        if (b.top + n >= 0 && b.bottom + n < H) b.top += n, b.bottom += n;
    }
    *out = res.release();
    return IL_OK;
}

// Finds the row where most characters start, takes the components starting near it, adds strays
// that fit the line, cuts wide boxes, adjusts heights and merges neighbours. `entries` includes
// the unused entry 0. When nothing usable is found it returns IL_OK without writing *out or
// *outCount, so the caller must initialise both.
int IL_SegmentCharacters(IL_IMAGE line, const IL_RECT *comps, int32_t entries, IL_RECT **out, int32_t *outCount,
                         SegmentParam prm) {
    if (!Valid(line) || Type(line) != IL_TYPE_GRAY8 || !comps || entries < 0 || !out || !outCount) return IL_ERR_PARAM;
    const int W = int(Width(line)), H = int(Height(line)), n = entries - 1;
    if (W <= 0 || H <= 0 || n <= 0) return IL_OK;
    // Upper limit of boxes for the line, 51 for a width of 101; needing more ends in IL_ERR_PARAM.
    // The space is reserved at once, so push does not move boxes that are still referenced.
    const size_t cap = size_t(W + 1) / 2;
    std::vector<int> ink(size_t(H), 0), starts(size_t(H), 0);
    for (int y = 0; y < H; ++y) ink[size_t(y)] = RowInk(line, y, 0, W - 1);
    for (int i = 1; i <= n; ++i)
        if (comps[i].top >= 0 && comps[i].top < H) starts[size_t(comps[i].top)] += comps[i].right - comps[i].left;
    // The reference row t has the largest sum of its ink and twice the widths of the components
    // starting there. With 40 ink pixels and two components 20 wide it reaches 120 and beats a row
    // with 100 ink pixels and no starts. On a tie the upper row stays.
    int t = 0, best = 0;
    for (int y = 0; y <= H - 2; ++y)
        if (ink[size_t(y)] + 2 * starts[size_t(y)] > best) best = ink[size_t(y)] + 2 * starts[size_t(y)], t = y;

    std::vector<IL_RECT> list;
    list.reserve(cap);
    std::vector<char> aligned(size_t(n) + 1, 0);
    int minLeft = INT32_MAX, maxRight = INT32_MIN;
    double sumW = 0, sumH = 0;
    int normals = 0;
    const IL_RECT *first = nullptr, *last = nullptr;
    auto push = [&](const IL_RECT &r) {
        if (list.size() >= cap) return false;
        list.push_back(r);
        return true;
    };
    for (int i = 1; i <= n; ++i) {
        const IL_RECT &b = comps[i];
        const int w = b.right - b.left, h = b.bottom - b.top;
        if (std::abs(b.top - t) > 3 || std::min(w, h) <= prm.minSize) continue;
        if (!push(b)) return IL_ERR_PARAM;
        aligned[size_t(i)] = 1;
        if (!first) first = &b;
        last = &b;
        minLeft = std::min(minLeft, b.left);
        maxRight = std::max(maxRight, b.right);
        // The averages come from boxes of ordinary proportions: 12 x 20 has 0.6 and counts, while
        // a thin 5 x 20 stroke with 0.25 is kept as a box but does not pull the mean width down.
        if (h > 0 && double(w) / h >= 0.45 && double(w) / h <= prm.maxAspect) sumW += w, sumH += h, ++normals;
    }
    // This also ensures that `first` and `last` are set, because a normal box is an aligned one,
    // and that the averages do not divide by zero.
    if (normals == 0) return IL_OK;
    const double avgW = sumW / normals, avgH = sumH / normals;
    for (int i = 1; i <= n; ++i) {
        if (aligned[size_t(i)]) continue;
        const IL_RECT &b = comps[i];
        if (std::min(b.right - b.left, b.bottom - b.top) < prm.minSize) continue;
        bool add;
        // Between the outermost aligned boxes a stray needs to overlap the band from t to t +
        // avgH. Beyond either end it must overlap the end box vertically, and one straddling an
        // end must start inside the band.
        if (minLeft < b.left && b.right < maxRight && t < b.bottom && b.top < t + avgH) add = true;
        else if (b.right < first->left) add = b.top <= first->bottom && first->top <= b.bottom;
        else if (b.left > last->right) add = b.top <= last->bottom && last->top <= b.bottom;
        else add = t < b.top && b.top < t + avgH;
        if (add && !push(b)) return IL_ERR_PARAM;
    }
    auto byLeft = [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; };
    std::stable_sort(list.begin(), list.end(), byLeft);
    for (IL_RECT &b : list) {
        // Boxes grow by one pixel to the right and downwards, except at the last column or row, so
        // that they remain usable as pixel indices.
        if (b.right != W - 1) b.right += 1;
        if (b.bottom != H - 1) b.bottom += 1;
    }
    double gapSum = 0;
    int gaps = 0;
    for (size_t i = 1; i < list.size(); ++i) {
        const int g = list[i].left - list[i - 1].right;
        // Word spaces are left out, as are overlaps. Gaps of 3, 4 and 40 with a mean width of 20
        // average 3.5, which rounds to 4.
        if (g > 0 && g < avgW) gapSum += g, ++gaps;
    }
    const int meanGap = gaps ? std::max(0, int(gapSum / gaps + 0.5)) : 0;

    // Touching characters: cut at the whitest column of each window.
    const int wide = int(avgW * prm.split + 0.5), h = int(avgW * 0.5 + 0.5);
    // Pieces cut off are appended to the list this loop walks, so a piece that is still too wide
    // gets its own turn later.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].right - list[i].left < wide) continue;
        const IL_RECT box = list[i];
        const int top = std::max(0, box.top), bottom = std::min(H - 1, box.bottom), hb = bottom - top + 1;
        const int left = std::max(0, box.left), right = std::min(W - 1, box.right);
        std::vector<int> p(size_t(W), 0);
        for (int x = left + 1; x <= right; ++x) {
            int paper = 0;
            for (int y = top; y <= bottom; ++y) {
                const bool isInk = StoredRow(line, uint32_t(y))[x] == 0;
                if (!isInk) {
                    ++paper;
                    continue;
                }
                // An ink pixel with paper above and below counts as paper, so a hairline joining
                // two characters does not prevent the cut. In the box's bottom row this does not
                // apply, as there is no row below to look at.
                const bool single = (y == top || StoredRow(line, uint32_t(y - 1))[x] != 0) &&
                                    y + 1 <= bottom && StoredRow(line, uint32_t(y + 1))[x] != 0;
                paper += single;
            }
            p[size_t(x)] = paper;
        }
        int c = 0;
        size_t piece = i;  // the box the next cut divides
        // Cuts keep half a mean width away from both ends, and each window gives one at most. With
        // avgW 20 and meanGap 4 the windows are 24 wide and start at left + 10, left + 34 and so
        // on.
        for (int x0 = left + h; x0 <= right - h; x0 += meanGap + 2 * h) {
            const int end = std::min(x0 + meanGap + 2 * h, right);
            int bestP = 0, bestC = -1;
            for (int x = x0; x < end; ++x)
                if (p[size_t(x)] > bestP) bestP = p[size_t(x)], bestC = x;
            // A window without any paper keeps the previous column, which the next test refuses
            // again.
            if (bestC >= 0) c = bestC;
            IL_RECT &cur = list[piece];
            // The column must lie inside the current piece and hold at most minSize real ink
            // pixels. A box 30 rows high with 28 paper rows leaves 2, which passes for minSize 3.
            if (c <= cur.left || c >= cur.right || hb - p[size_t(c)] > prm.minSize) continue;
            IL_RECT next{c + 1, box.top, cur.right, box.bottom};
            cur.right = c;
            // Column c belongs to neither side, and a right remainder narrower than minSize is
            // dropped. Otherwise it becomes the piece the next window divides.
            if (next.right - next.left >= prm.minSize) {
                if (!push(next)) return IL_ERR_PARAM;
                piece = list.size() - 1;
            }
        }
    }
    // The pieces were appended at the end, but the merge pass compares neighbours and needs them
    // from left to right again.
    std::stable_sort(list.begin(), list.end(), byLeft);

    // Vertical refinement.
    const int y1Span = int(1.5 * avgH);
    for (IL_RECT &b : list) {
        const int y1 = std::min(H - 1, b.top + y1Span);
        int yb = 0;
        for (int y = std::max(0, b.top); y <= y1; ++y)
            if (ink[size_t(y)] > 3 * avgW) yb = y;
        if (b.bottom - b.top + 1 >= int(avgH)) continue;
        const int top0 = std::min(b.top, t);
        // A short box is first stretched to a full character and then drawn back to its ink. With
        // t = 10, avgH = 30 and a box from 22 to 26, the bottom goes to 40 unless yb is lower,
        // then up to just below the last row having two ink pixels.
        b.bottom = std::min(H - 1, std::max({int(top0 + avgH + 0.5), yb, b.bottom}));
        const int x0 = std::max(0, b.left), x1 = std::min(W - 1, b.right);
        if (b.bottom <= y1) {
            for (int y = std::min(H - 1, b.bottom); y >= std::max(0, b.top); --y)
                if (RowInk(line, y, x0, x1) >= 2) {
                    b.bottom = std::min(H - 1, y + 1);
                    break;
                }
        }
        b.top = top0;
        // Without merging, the top also returns to the first row with two ink pixels; with merging
        // it stays at the line's top.
        if (!prm.merge) {
            for (int y = std::max(0, b.top); y <= std::min(H - 1, b.bottom); ++y)
                if (RowInk(line, y, x0, x1) >= 2) {
                    b.top = y;
                    break;
                }
        }
    }
    // Merging with the previous box.
    const double f = prm.merge ? 1.5 : 1.0;
    for (size_t i = 1; i < list.size(); ++i) {
        IL_RECT &prev = list[i - 1], &cur = list[i];
        bool merge;
        // A pair spanning less than f mean widths joins when its gap is small. A wider pair joins
        // only if the overlap exceeds half of either box. With avgW 20 the limit is 20, or 30 when
        // prm.merge is set.
        if (cur.right - prev.left >= f * avgW) {
            const int ov = std::min(prev.right, cur.right) - std::max(prev.left, cur.left) + 1;
            merge = prev.left < cur.right && cur.left < prev.right &&
                    (ov > 0.5 * (prev.right - prev.left + 1) || ov > 0.5 * (cur.right - cur.left + 1));
        } else {
            merge = cur.left - prev.right + 1 < meanGap;
        }
        if (merge) {
            const IL_RECT u{std::min(prev.left, cur.left), std::min(prev.top, cur.top), std::max(prev.right, cur.right),
                            std::max(prev.bottom, cur.bottom)};
            // Both entries take the union, so the next box is compared with the merged one. No
            // entry is removed, so merged characters come out as repeated rectangles.
            prev = cur = u;
        }
    }
    // The array comes from malloc and passes to the caller, who must release it with free.
    IL_RECT *arr = static_cast<IL_RECT *>(std::malloc(std::max<size_t>(1, list.size()) * sizeof(IL_RECT)));
    if (!arr) return IL_ERR_FAIL;
    if (!list.empty()) std::memcpy(arr, list.data(), list.size() * sizeof(IL_RECT));
    *out = arr;
    *outCount = int32_t(list.size());
    return IL_OK;
}

// Bit 2 of the mode trims rows, otherwise columns are trimmed. IL_OK with *out still null means
// that there was nothing to cut and the caller goes on with the original glyph, as TryPiece does.
int IL_TrimGlyph(IL_IMAGE glyph, IL_IMAGE *out, int32_t mode) {
    if (!Valid(glyph) || Type(glyph) != IL_TYPE_GRAY8 || !out || *out) return IL_ERR_PARAM;
    const int W = int(Width(glyph)), H = int(Height(glyph));
    IL_RECT r{0, 0, W, H};
    if (mode & 2) {
        int a = -1, b = -1;
        // A row needs at least three ink pixels to count, so specks of one or two do not hold the
        // edge.
        for (int y = 0; y < H && a < 0; ++y)
            if (RowInk(glyph, y, 0, W - 1) > 2) a = y;
        for (int y = H - 1; y >= 1 && b < 0; --y)
            if (RowInk(glyph, y, 0, W - 1) > 2) b = y;
        if (a < 0 || b < 0 || b <= a || (a == 0 && b == H - 1)) return IL_OK;
        r.top = a;
        r.bottom = b + 1;
    } else {
        int a = -1, b = -1;
        for (int x = 0; x < W && a < 0; ++x)
            if (ColInk(glyph, x, 0, H - 1) > 2) a = x;
        for (int x = W - 1; x >= 0 && b < 0; --x)
            if (ColInk(glyph, x, 0, H - 1) > 2) b = x;
        // If no column has enough ink, the crop is the first column alone, whereas the row mode
        // gives no picture in that case.
        if (a < 0 || b < 0) a = b = 0;
        if ((a == 0 && b == W - 1) || b < a) return IL_OK;
        r.left = a;
        r.right = b + 1;
    }
    KeepInput keep(glyph);
    IL_IMAGE c = Cleared(IL_CopyRect(glyph, &r, 0, nullptr, nullptr));
    if (!c) return IL_ERR_FAIL;
    *out = c;
    return IL_OK;
}

namespace ztocr {

void Threshold128(IL_IMAGE img) {
    for (uint32_t y = 0; y < Height(img); ++y) {
        uint8_t *p = StoredRow(img, y);
        for (uint32_t x = 0; x < Width(img); ++x) p[x] = p[x] > 128 ? 255 : 0;
    }
}

}  // namespace ztocr

namespace {

// Top-down rows, so stored row y is picture row y throughout.
IL_IMAGE TopDown(IL_IMAGE img) {
    // Takes over its argument: either the same picture comes back or it is freed and replaced by a
    // top-down copy. The old pointer must not be used afterwards, and null passes through.
    if (!img || !(img->flags & IL_FLAG_BOTTOMUP)) return img;
    IL_IMAGE c = PlainCopy(img, img->flags & IL_FLAG_PAD4);
    IL_FreeImage(img);
    return c;
}

}  // namespace

// Binarises, makes the rows top-down, labels and sorts, and with `deskew` turns the line and
// labels it anew. On IL_OK, `line` and `labels` describe the same picture, with the boxes ordered
// by left edge as Measure and IL_SegmentCharacters need them.
int IL_PrepareTextLine(IL_IMAGE image, bool deskew, int32_t minSize, Image &line, ComponentLabels &labels,
                       IL_RECT *textBox, double *angle) {
    IL_IMAGE bin = nullptr;
    const IL_THRESHOLD_PARAM tp{40, 40, 0, 0, 0, 0, {}};
    if (int rc = IL_BinarizeTextLine(image, &bin, tp)) {
        if (bin) IL_FreeImage(bin);
        return rc;
    }
    line.reset(TopDown(bin));
    if (!line) return IL_ERR_FAIL;
    if (int rc = labels.Label(line.get())) return rc;
    // Only the rectangles are reordered. The label map and the counts keep their order, so a
    // rectangle's index is no longer its label number.
    std::sort(labels.rects + 1, labels.rects + 1 + labels.count,
              [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    if (!deskew) return IL_OK;
    IL_TEXTLINES lines{};
    IL_IMAGE turned = nullptr;
    const int rc = IL_DeskewTextLine(line.get(), &turned, &lines, minSize, labels.rects, labels.count, angle);
    // Copied before IL_FreeTextLines releases the array it comes from. The box is in the
    // coordinates of the line before turning.
    if (textBox && lines.count > 0 && lines.pLines) *textBox = lines.pLines[0];
    IL_FreeTextLines(&lines);
    if (rc != IL_OK) {
        if (turned) IL_FreeImage(turned);
        return rc;
    }
    line.reset(TopDown(turned));
    if (!line) return IL_ERR_FAIL;
    // The turned line is bilevel again and its boxes are those of what is
    // read: boxes of the tilted line would miss the straightened glyphs.
    Threshold128(line.get());
    // The first labelling has to be released before Label runs again, and the count is cleared so
    // that it does not outlive the rectangles.
    IL_FreeComponentLabels(&labels.map, &labels.rects, &labels.counts);
    labels.count = 0;
    if (int lc = labels.Label(line.get())) return lc;
    std::sort(labels.rects + 1, labels.rects + 1 + labels.count,
              [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    return IL_OK;
}
