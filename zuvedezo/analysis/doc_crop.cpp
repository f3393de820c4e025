/* Document crop and deskew from the dark content, and the column-order sort.
 *
 *   IL_SortRectsByColumn, IL_SortRectArrayByColumn   column order, equal ones dropped
 *   IL_FindDocumentBox       box round the dark components and the binarised page
 *   IL_FindBottomTextLine    the lowest long text line and the character size
 *   IL_CropAndDeskewDocument the straightened document at a fixed size
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_cleanup.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_measure.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace {

// a before b in column order. Not transitive, so it never goes near a library
// container that requires a strict weak order.
bool ColumnBefore(const IL_RECT &a, const IL_RECT &b) {
    // Rects whose horizontal extents overlap or touch count as one column and are ordered by top;
    // the others are ordered by left. {0,50,10,60} and {8,0,20,10} share the columns 8 to 10, so
    // the second comes first although its left is larger.
    if (a.left > b.right || b.left > a.right) return a.left < b.left;
    if (a.top != b.top) return a.top < b.top;
    // With equal tops the rect reaching further down goes first. Overlapping rects with the same
    // top and bottom are before neither each other, so they count as equal even when left or right
    // differ.
    return a.bottom > b.bottom;
}

// Red-black tree with the unique insert of an ordered set: descend by the
// comparison, then drop the key when its in-order predecessor is not before it.
class ColumnTree {
public:
    explicit ColumnTree(size_t n) { nodes_.reserve(n); }
    // Because the comparison is not transitive, the order of the calls can change both the
    // sequence and which rects are dropped. Of two equal neighbours the one inserted first stays.
    void Insert(const IL_RECT &r) {
        int y = -1, x = root_;
        bool left = true;
        while (x >= 0) {
            y = x;
            left = ColumnBefore(r, nodes_[size_t(x)].key);
            x = left ? nodes_[size_t(x)].l : nodes_[size_t(x)].r;
        }
        int j = y;
        if (left) {
            // A key left of the leftmost node has no predecessor to compare with, so it is
            // attached untested. The empty tree takes the same way, since left starts true and y
            // is still -1.
            if (y < 0 || y == Leftmost()) return Attach(r, y, true);
            j = Predecessor(y);
        }
        if (!ColumnBefore(nodes_[size_t(j)].key, r)) return;  // equal to a kept one
        Attach(r, y, left);
    }
    // Walks the tree with an explicit stack and appends to out; whatever out already holds stays
    // in front.
    void InOrder(std::vector<IL_RECT> &out) const {
        std::vector<int> stack;
        int x = root_;
        while (x >= 0 || !stack.empty()) {
            while (x >= 0) stack.push_back(x), x = nodes_[size_t(x)].l;
            x = stack.back();
            stack.pop_back();
            out.push_back(nodes_[size_t(x)].key);
            x = nodes_[size_t(x)].r;
        }
    }

private:
    struct Node {
        IL_RECT key;
        int l, r, p;
        bool red;
    };
    std::vector<Node> nodes_;
    int root_ = -1;

    Node &N(int i) { return nodes_[size_t(i)]; }
    int Leftmost() const {
        int x = root_;
        while (x >= 0 && nodes_[size_t(x)].l >= 0) x = nodes_[size_t(x)].l;
        return x;
    }
    int Predecessor(int x) const {
        if (nodes_[size_t(x)].l >= 0) {
            x = nodes_[size_t(x)].l;
            while (nodes_[size_t(x)].r >= 0) x = nodes_[size_t(x)].r;
            return x;
        }
        // Without a left subtree the predecessor is the first ancestor reached from its right
        // side, or -1 for the leftmost node. Insert tests for that node beforehand and so never
        // uses -1 as an index.
        int p = nodes_[size_t(x)].p;
        while (p >= 0 && x == nodes_[size_t(p)].l) x = p, p = nodes_[size_t(p)].p;
        return p;
    }
    // Lifts the right child of x (toLeft) or its left child into the place of x. That child must
    // exist, because y is used as an index without a test.
    void Rotate(int x, bool toLeft) {
        const int y = toLeft ? N(x).r : N(x).l;
        // inner is a reference to the child slot of y facing x. Its old value has to move over to
        // x before that same slot is overwritten with x at the end.
        int &inner = toLeft ? N(y).l : N(y).r;
        (toLeft ? N(x).r : N(x).l) = inner;
        if (inner >= 0) N(inner).p = x;
        N(y).p = N(x).p;
        if (N(x).p < 0)
            root_ = y;
        else if (x == N(N(x).p).l)
            N(N(x).p).l = y;
        else
            N(N(x).p).r = y;
        (toLeft ? N(y).l : N(y).r) = x;
        N(x).p = y;
    }
    // Appends the node as red, which leaves the number of black nodes on each path as it was; the
    // loop then only has to repair a red node under a red parent. Links are indices, so they
    // survive growth of nodes_.
    void Attach(const IL_RECT &r, int parent, bool left) {
        const int z = int(nodes_.size());
        nodes_.push_back(Node{r, -1, -1, parent, true});
        if (parent < 0)
            root_ = z;
        else if (left)
            N(parent).l = z;
        else
            N(parent).r = z;
        int x = z;
        while (x != root_ && N(N(x).p).red) {
            // The grandparent g exists here: a red parent cannot be the root, since each Attach
            // leaves the root black.
            const int p = N(x).p, g = N(p).p;
            const bool pl = p == N(g).l;
            const int u = pl ? N(g).r : N(g).l;
            // With a red uncle, recolouring is enough locally, but g may now clash with its own
            // parent, so the loop goes on from there.
            if (u >= 0 && N(u).red) {
                N(p).red = N(u).red = false;
                N(g).red = true;
                x = g;
                continue;
            }
            // An inner grandchild is first turned to the outer side, so that the one rotation
            // about g below settles both shapes.
            if (x == (pl ? N(p).r : N(p).l)) {
                x = p;
                Rotate(x, pl);
            }
            N(N(x).p).red = false;
            N(g).red = true;
            Rotate(g, !pl);
        }
        N(root_).red = false;
    }
};

void SortByColumn(const IL_RECT *r, size_t n, zrects::RectList &out) {
    ColumnTree tree(n);
    for (size_t i = 0; i < n; ++i) tree.Insert(r[i]);
    tree.InOrder(out);
}

int32_t Round(double v) { return zcust::Scaled(v, 1.0); }

// Bottom fifth of a box: {left, bottom - round(height / 5), right, bottom}.
IL_RECT BottomFifth(const IL_RECT &b) {
    return {b.left, b.bottom - Round((double(b.bottom) - b.top) / 5.0), b.right, b.bottom};
}

IL_IMAGE Rotated(IL_IMAGE image, double angle) {
    KeepInput keep(image);
    return Cleared(IL_Rotate(image, 0xFFFFFF, 0, nullptr, nullptr, angle));
}

}  // namespace

namespace zrects {

void IL_SortRectsByColumn(const RectList &in, RectList &out) { SortByColumn(in.data(), in.size(), out); }

void IL_SortRectArrayByColumn(const IL_RECT *array, int32_t count, RectList &out) {
    // Element 0 of the array is skipped and not included in count, so the array must hold count +
    // 1 elements. With null or a count below 1, out is left as it is.
    if (!array || count <= 0) return;
    SortByColumn(array + 1, size_t(count), out);
}

}  // namespace zrects

// Works on a copy and expects *out to be null on entry. Box and out are written together at the
// end, so a failure leaves both untouched; on success the caller owns *out.
IL_API int IL_FindDocumentBox(IL_IMAGE image, IL_RECT *box, IL_IMAGE *out) {
    if (!Valid(image) || !box || !out || *out) return IL_ERR_PARAM;
    Image work(CopyOf(image));
    if (!work) return IL_ERR_FAIL;
    IL_ReplaceColorRange(work.get(), 0, 100, 0, 255, 1);
    if (Type(work.get()) == IL_TYPE_RGB24) {
        IL_IMAGE g = nullptr;
        if (IL_ConvertToGray(work.get(), &g, 1) != IL_OK || !g) {
            IL_FreeImage(g);
            return IL_ERR_MEMORY;
        }
        work.reset(g);
    }
    zrects::RectList rects, rows, cols;
    const int rc = zrects::IL_GetComponentRects(work.get(), 1, rects);
    if (rc != IL_OK) return rc;
    if (rects.empty()) return IL_ERR_MEMORY;
    zrects::IL_SortRectsByRow(rects, rows);
    zrects::IL_SortRectsByColumn(rects, cols);
    // Left and right come from the first and last rect in column order, top and bottom from the
    // first and last in row order. The test for an empty list above is what allows front and back.
    const IL_RECT &F = cols.front(), &L = cols.back(), &T = rows.front(), &B = rows.back();
    const int64_t W = Width(image), H = Height(image);
    // The margins are a tenth of the content width and a twentieth of its height: content from 100
    // to 1100 across and 200 to 2200 down gets 100 on each side.
    const int32_t mh = Round((double(L.right) - F.left) / 10.0), mv = Round((double(B.bottom) - T.top) / 20.0);
    IL_RECT b;
    b.left = std::max<int32_t>(0, F.left - mh);
    b.top = std::max<int32_t>(0, T.top - mv);
    // The sum is made in 64 bits and then limited to the last pixel: a right edge of 1100 with
    // margin 100 in an image 1150 wide ends at 1149.
    b.right = int32_t(std::min<int64_t>(int64_t(L.right) + mh, W - 1));
    b.bottom = int32_t(std::min<int64_t>(int64_t(B.bottom) + mv, H - 1));
    IL_IMAGE c = CopyOf(work.get());
    if (!c) return IL_ERR_FAIL;
    *box = b;
    *out = c;
    return rc;
}

// Estimates the character size from upright components, then gathers the components of about that
// size into lines. The size outputs are already set when a later step fails; line is written only
// on success.
IL_API int IL_FindBottomTextLine(IL_IMAGE image, IL_RECT *line, int32_t *charWidth, int32_t *charHeight) {
    if (!Valid(image) || !line || !charWidth || !charHeight) return IL_ERR_PARAM;
    zrects::RectList all;
    const int rc = zrects::IL_GetComponentRects(image, 1, all);
    if (rc != IL_OK) return all.empty() ? IL_ERR_MEMORY : rc;
    if (all.empty()) return IL_ERR_MEMORY;
    const int64_t W = Width(image), H = Height(image);
    const int32_t d = Round(double(H) / 30.0);
    zrects::RectList sized, upright;
    zrects::IL_FilterRectsBySize(all, sized, d / 2, d, 2, 0, 0, 0);
    zrects::IL_FilterRectsByShape(sized, upright, 1);
    if (upright.size() < 2) return IL_ERR_MEMORY;
    auto area = [](const IL_RECT &r) { return (int64_t(r.right) - r.left + 1) * (int64_t(r.bottom) - r.top + 1); };
    std::stable_sort(upright.begin(), upright.end(),
                     [&](const IL_RECT &a, const IL_RECT &b) { return area(a) < area(b); });
    // The middle rect by area stands for the typical character, so a few very large or tiny ones
    // do not shift the estimate. An even count takes the upper middle, index 2 of 4.
    const IL_RECT &mid = upright[upright.size() / 2];
    const int32_t cw = mid.right - mid.left, ch = mid.bottom - mid.top;
    *charWidth = cw;
    *charHeight = ch;
    zrects::RectList chars;
    for (const IL_RECT &r : all) {
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        // Starts again from all components with wider limits: for a 12 x 20 character, widths 4 to
        // 24 and heights 10 to 40 pass. The area test still drops specks when the estimate itself
        // is tiny.
        if (w >= Round(cw / 3.0) && w <= 2 * int64_t(cw) && h >= Round(ch / 2.0) && h <= 2 * int64_t(ch) && w * h >= 2)
            chars.push_back(r);
    }
    if (chars.empty()) return IL_ERR_MEMORY;
    zrects::RectList byRow, byCol, groups, merged, wide, lines;
    zrects::IL_SortRectsByRow(chars, byRow);
    // The column sort is fed the row-sorted list, and its result can depend on the order of its
    // input, so the two sorts should not be swapped.
    zrects::IL_SortRectsByColumn(byRow, byCol);
    zrects::IL_GroupNearbyRects(byCol, groups, 2 * cw, Round(ch / 3.0), 0, 0);
    zrects::IL_MergeOverlappingRects(groups, merged);
    // Only groups spanning at least half the image count as lines, 500 pixels of 1000, and two of
    // them are required before the last in row order is accepted.
    const int64_t half = Round(double(W) / 2.0);
    for (const IL_RECT &g : merged)
        if (int64_t(g.right) - g.left >= half) wide.push_back(g);
    zrects::IL_SortRectsByRow(wide, lines);
    if (lines.size() < 2) return IL_ERR_MEMORY;
    *line = lines.back();
    return IL_OK;
}

// Measures the skew on the bottom fifth of the document, turns the working copy, finds the box
// again and derives the frame from the bottom text line. Only then is the input itself turned and
// cut, so the result shows its pixels and not the working copy's.
IL_API int IL_CropAndDeskewDocument(IL_IMAGE image, int32_t width, int32_t height, IL_IMAGE *out) {
    if (!Valid(image) || !out || *out) return IL_ERR_PARAM;
    if (width <= 0 || height <= 0) return IL_ERR_PARAM;
    KeepInput keep(image);
    IL_RECT box1{};
    IL_IMAGE p = nullptr;
    int rc = IL_FindDocumentBox(image, &box1, &p);
    // Ownership is taken before rc is tested, so the early returns release the image as well.
    Image P1(p);
    if (rc != IL_OK) return rc;
    if (IL_RectOutsideImage(box1, P1.get())) return IL_ERR_MEMORY;
    double angle = 0;
    {
        Image strip(zcust::Crop(P1.get(), BottomFifth(box1)));
        if (!strip) return IL_ERR_FAIL;
        // The content deskew takes 75 dpi and more.
        if (strip->block->xres <= 74) strip->block->xres = strip->block->yres = 150;
        IL_DESKEW_CONTENT_PARAM dp{16, 2, 0xFFFFFF};
        IL_DESKEW_CONTENT_RESULT dr{20, 0.0, nullptr};
        rc = IL_DeskewByContentEx(strip.get(), &dp, &dr);
        if (rc != IL_OK) return rc;
        angle = dr.angle;
    }
    Image R1(Rotated(P1.get(), angle));
    P1.reset();
    if (!R1) return IL_ERR_FAIL;
    IL_RECT box2{};
    p = nullptr;
    // The turn moves the content, so box1 no longer fits and the box is searched again.
    rc = IL_FindDocumentBox(R1.get(), &box2, &p);
    Image P2(p);
    if (rc != IL_OK) return rc;
    if (IL_RectOutsideImage(box2, R1.get())) return IL_ERR_MEMORY;
    R1.reset();
    IL_RECT S2 = BottomFifth(box2);
    S2.top = std::max(S2.top, 0);
    if (IL_RectOutsideImage(S2, P2.get())) return IL_ERR_MEMORY;
    Image strip(zcust::Crop(P2.get(), S2));
    P2.reset();
    if (!strip) return IL_ERR_FAIL;
    if (Width(strip.get()) > 1500) {
        IL_IMAGE c = nullptr;
        rc = IL_MorphClose(strip.get(), 1, 1, &c);
        Image closed(c);
        if (rc != IL_OK) return rc;
        if (!closed) return IL_ERR_FAIL;
        // Gray values below 100 become 0 and the others 255: 99 turns black, 100 white.
        IL_ThresholdReplace(closed.get(), 100, 0, 255, 0);
        strip = std::move(closed);
    }
    IL_RECT line{};
    int32_t cw = 0, ch = 0;
    rc = IL_FindBottomTextLine(strip.get(), &line, &cw, &ch);
    strip.reset();
    if (rc != IL_OK) return rc;
    const int64_t left = int64_t(S2.left) + line.left - 4 * int64_t(cw);
    const int64_t right = int64_t(S2.left) + line.right + 4 * int64_t(cw);
    // The frame ends two line heights below the line, and its height is 0.7 of its width. With
    // S2.top 800 and a line from 100 to 130, bottom is 990; a width of 996 then puts top at 292.
    const int64_t bottom = int64_t(S2.top) + line.bottom + 2 * (int64_t(line.bottom) - line.top);
    const int64_t top = int64_t(double(bottom) - 0.7 * double(right - left));
    // The edges are computed in 64 bits and must pass this test before they are narrowed for
    // IL_RECT.
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(left) || !fits(right) || !fits(top) || !fits(bottom)) return IL_ERR_FAIL;
    const IL_RECT frame{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    // The frame was measured on a copy turned by this same angle; another angle here would make
    // its coordinates meaningless.
    Image turned(Rotated(image, angle));
    if (!turned) return IL_ERR_FAIL;
    Image cut(zcust::Crop(turned.get(), frame));
    turned.reset();
    if (!cut) return IL_ERR_FAIL;
    IL_IMAGE r = Cleared(IL_Resize(cut.get(), width, height, 0, nullptr, nullptr));
    if (!r) return IL_ERR_FAIL;
    r->block->xres = r->block->yres = 300;
    *out = r;
    return IL_OK;
}
