// Rectangle-list operations and the containment step of the contrast image,
// linked to the image library's archive where these internal operations live.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/cust_internal.h"
#include "analysis/rect_lists.h"
#include "zuvedezo.h"
#include "zuvedezo/il_measure.h"

using zrects::RectList;

namespace {

// Order counts as well as content: entry i is compared with entry i, so the same rectangles in
// another sequence fail. The size check comes first because the loop indexes b by a's length.
bool Same(const RectList &a, const RectList &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right || a[i].bottom != b[i].bottom)
            return false;
    return true;
}

// The returned image owns its pixels. Rows are filled one at a time through IL_Row because a
// padded row may be longer than w bytes.
zproc::Image WhiteGray(uint32_t w, uint32_t h) {
    zproc::Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), 255, w);
    return img;
}

// The rule as written: each rectangle, in label order, compared with all others.
void AdoptContainersPlain(std::vector<IL_RECT> &r) {
    // Works in place, so the order of visits matters. Once r[i] takes its container, the rest of
    // the inner loop compares the enlarged rectangle, and later i see it too. All four sides are
    // compared strictly, so copies of one rectangle do not contain each other. With {10,10,12,12}
    // before {0,0,50,50}, entry 0 becomes {0,0,50,50}, and a later {9,9,13,13} can adopt that from
    // entry 0.
    for (size_t i = 0; i < r.size(); ++i)
        for (size_t j = 0; j < r.size(); ++j)
            if (j != i && r[i].left > r[j].left && r[i].top > r[j].top && r[i].right < r[j].right &&
                r[i].bottom < r[j].bottom)
                r[i] = r[j];
}

// The grouping rule as written: every rectangle against every group.
RectList GroupPlain(const RectList &in, int32_t max_h, int32_t max_v, int32_t hov, int32_t vov) {
    RectList g;
    if (in.empty()) return g;
    g.push_back(in.front());
    for (size_t i = 1; i < in.size(); ++i) {
        const IL_RECT &r = in[i];
        bool joined = false;
        for (IL_RECT &q : g) {
            // The gap is negative for an overlap and 0 for a shared edge: 0..10 against 15..25
            // gives 15 - 10 = 5. It is taken in 64 bits because far-off coordinates exceed 32:
            // 2000000000 - (-1999999990) is 3999999990.
            const int64_t hgap = int64_t(std::max(q.left, r.left)) - std::min(q.right, r.right);
            const int64_t vgap = int64_t(std::max(q.top, r.top)) - std::min(q.bottom, r.bottom);
            // A switch of 1 demands overlap or touching on its axis. A limit of 0 is off, while a
            // negative one still applies: -3 accepts only gaps of -3 or less, that is, a real
            // overlap.
            if ((hov == 1 && hgap > 0) || (vov == 1 && vgap > 0) || (max_h && hgap > max_h) || (max_v && vgap > max_v))
                continue;
            // There is no break after a join, so one rectangle can enlarge several groups. Those
            // groups stay separate even when they now overlap, and their grown bounds decide what
            // later rectangles can join.
            q = {std::min(q.left, r.left), std::min(q.top, r.top), std::max(q.right, r.right), std::max(q.bottom, r.bottom)};
            joined = true;
        }
        // Appended only after the scan over the groups has ended, since growing the vector inside
        // it would invalidate the loop's reference and iterators.
        if (!joined) g.push_back(r);
    }
    return g;
}

// A page's components: glyph rows, rules, frames and specks, sorted by left
// as the component lists are (or left in label order).
RectList PageRects(std::mt19937 &rng, int n, bool by_left) {
    // Each pass adds at least one glyph while there is room, so the loop ends. The list may hold n
    // + 1 entries, because a speck is added after its glyph without checking the size again.
    RectList r;
    for (int row = 0; int(r.size()) < n; ++row) {
        const int top = 40 + (row * 37) % 3000, kind = int(rng() % 8);
        // One row in eight on average gets a rule and one in eight a frame, placed in the list
        // ahead of that row's glyphs.
        if (kind == 0) {
            const int l = int(rng() % 1500);
            r.push_back({l, top, l + 200 + int(rng() % 800), top + 2});  // a rule
        } else if (kind == 1) {
            const int l = int(rng() % 1000), t = int(rng() % 2000);
            r.push_back({l, t, l + 300 + int(rng() % 1000), t + 200 + int(rng() % 900)});  // a frame
        }
        // Steps of 12 to 41 against glyph widths of 6 to 21 give both overlapping neighbours (step
        // 12, width 21) and gaps up to 35, so a limit such as 15 joins some and parts others.
        for (int x = int(rng() % 200); x < 2400 && int(r.size()) < n; x += 12 + int(rng() % 30)) {
            const int t = top + int(rng() % 6) - 3;
            // The random calls inside the braces run from left to right by the language's rule, so
            // one seed gives the same rectangles with every compiler.
            r.push_back({x, t, x + 6 + int(rng() % 16), t + 14 + int(rng() % 12)});  // a glyph
            if (rng() % 3 == 0) {
                const int sx = int(rng() % 2480), sy = int(rng() % 3508);
                r.push_back({sx, sy, sx + int(rng() % 3), sy + int(rng() % 3)});  // a speck
            }
        }
    }
    // Grouping depends on input order, so the sort is stable: rectangles with equal left edges
    // keep the order in which they were generated.
    if (by_left) std::stable_sort(r.begin(), r.end(), [](const IL_RECT &a, const IL_RECT &b) { return a.left < b.left; });
    return r;
}

}  // namespace

TEST(RectLists, GroupingGivesThePlainRuleResult) {
    // Gap limits and overlap switches of the callers, and the corner cases.
    const int32_t params[][4] = {{15, 0, 0, 1}, {200, 0, 0, 1}, {0, 10, 1, 0}, {5, 0, 0, 1}, {0, 0, 0, 0}, {7, 3, 0, 0},
                                 {0, 0, 1, 1}, {0, 40, 0, 0}, {2147483647, 1, 0, 0}, {-3, 0, 0, 0}};
    std::mt19937 rng(133);
    // Lists grow from about 200 to 1850 rectangles, and every third round leaves them unsorted.
    for (int round = 0; round < 12; ++round) {
        const RectList in = PageRects(rng, 200 + round * 150, round % 3 != 2);
        for (const auto &p : params) {
            // The output starts with a stray rectangle, so a call that appended instead of
            // replacing would fail the comparison.
            RectList fast{{1, 1, 2, 2}};
            zrects::IL_GroupNearbyRects(in, fast, p[0], p[1], p[2], p[3]);
            ASSERT_TRUE(Same(fast, GroupPlain(in, p[0], p[1], p[2], p[3])))
                << "round " << round << " limits " << p[0] << "," << p[1] << "," << p[2] << "," << p[3];
        }
    }
    // Inverted and far-off rectangles, as hostile lists hold.
    RectList odd = PageRects(rng, 300, true);
    // Left exceeds right and top exceeds bottom here. It goes in ahead of the two far-off
    // rectangles, and the shorter list below relies on that order.
    odd.push_back({500, 500, 400, 400});
    odd.push_back({-2000000000, 7, -1999999990, 9});
    odd.push_back({2000000000, 2000000000, 2100000000, 2100000000});
    for (const auto &p : params) {
        RectList fast;
        zrects::IL_GroupNearbyRects(odd, fast, p[0], p[1], p[2], p[3]);
        ASSERT_TRUE(Same(fast, GroupPlain(odd, p[0], p[1], p[2], p[3]))) << "hostile, limits " << p[0] << "," << p[1];
        // Cuts off the last three entries and puts back the final two, so the far-off pair is also
        // tried without the inverted rectangle.
        RectList far(odd.begin(), odd.end() - 3);
        far.push_back(odd[odd.size() - 2]);
        far.push_back(odd.back());
        // Reuses the output still filled by the call above, which again requires the old content
        // to be replaced.
        zrects::IL_GroupNearbyRects(far, fast, p[0], p[1], p[2], p[3]);
        ASSERT_TRUE(Same(fast, GroupPlain(far, p[0], p[1], p[2], p[3]))) << "far off, limits " << p[0] << "," << p[1];
    }
}

TEST(RectLists, Operations) {
    // Each case wraps one operation behind the same two-list signature. In the case near two
    // groups, {15,2,25,8} lies 5 from both 0..10 and 30..40; with a limit of 6 both grow, to
    // {0,0,25,10} and {15,0,40,10}. In the unique case the earlier entry wins, so the larger
    // {0,0,9,9} is the one dropped.
    const struct Case {
        std::string name;
        // prior is what the output holds before the call; it tells operations that append from
        // those that replace.
        RectList in, prior;
        std::function<void(const RectList &, RectList &)> op;
        RectList want;
    } cases[] = {
        {"no gap limits, no overlap rule: one group", {{0, 0, 5, 5}, {100, 100, 110, 120}, {500, 3, 501, 4}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_GroupNearbyRects(in, out, 0, 0, 0, 0); },
         {{0, 0, 501, 120}}},
        {"near two groups: both grow, both stay", {{0, 0, 10, 10}, {30, 0, 40, 10}, {15, 2, 25, 8}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_GroupNearbyRects(in, out, 6, 0, 0, 1); },
         {{0, 0, 25, 10}, {15, 0, 40, 10}}},
        {"group replaces the output", {{0, 0, 1, 1}}, {{7, 7, 8, 8}},
         [](const RectList &in, RectList &out) { zrects::IL_GroupNearbyRects(in, out, 0, 0, 0, 0); },
         {{0, 0, 1, 1}}},
        {"sort drops a repeated top-left", {{0, 0, 5, 5}, {0, 0, 9, 9}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_SortRectsByRow(in, out); }, {{0, 0, 5, 5}}},
        {"sort by top then left, appended", {{9, 5, 12, 8}, {1, 5, 3, 8}, {4, 0, 6, 2}}, {{0, 0, 1, 1}},
         [](const RectList &in, RectList &out) { zrects::IL_SortRectsByRow(in, out); },
         {{0, 0, 1, 1}, {4, 0, 6, 2}, {1, 5, 3, 8}, {9, 5, 12, 8}}},
        {"merge: first touching output grows", {{0, 0, 4, 4}, {4, 4, 8, 8}, {20, 20, 21, 21}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_MergeOverlappingRects(in, out); },
         {{0, 0, 8, 8}, {20, 20, 21, 21}}},
        {"unique: nested either way dropped", {{2, 2, 4, 4}, {0, 0, 9, 9}, {10, 10, 12, 12}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_UniqueRects(in, out); },
         {{2, 2, 4, 4}, {10, 10, 12, 12}}},
        {"size limits of 0 do not apply", {{0, 0, 3, 3}, {0, 0, 30, 3}}, {},
         [](const RectList &in, RectList &out) { zrects::IL_FilterRectsBySize(in, out, 10, 0, 0, 0, 0, 0); },
         {{0, 0, 30, 3}}},
    };
    for (const Case &c : cases) {
        RectList out = c.prior;
        c.op(c.in, out);
        EXPECT_TRUE(Same(out, c.want)) << c.name;
    }
}

TEST(RectLists, ComponentsAndTightBox) {
    zproc::Image white = WhiteGray(40, 30);
    RectList out{{1, 2, 3, 4}};
    // A page with no dark pixel is expected to give this code and leave the caller's list as it
    // was.
    EXPECT_EQ(zrects::IL_GetComponentRects(white.get(), 0, out), -32767);
    EXPECT_TRUE(Same(out, {{1, 2, 3, 4}}));
    // A line of blots reaching the right edge: the box ends at width - 1.
    zproc::Image line = WhiteGray(40, 30);
    // The blots cover columns 20-25, 28-33 and 34-39 in rows 10-19; the last two touch each other.
    for (int x0 : {20, 28, 34})
        for (uint32_t y = 10; y < 20; ++y)
            for (int x = x0; x < std::min(40, x0 + 6); ++x) IL_Row(line.get(), y)[x] = 0;
    IL_RECT box{};
    // With 3 passed in, the left edge is expected at 20 - 3 = 17 and the top at 10 - 3 = 7, while
    // the right edge, 39 + 3, is held at the last column, 39.
    ASSERT_EQ(zrects::IL_TightenContentBox(line.get(), nullptr, &box, 3, 1.0), 0);
    EXPECT_EQ(box.right, 39);
    EXPECT_EQ(box.left, 17);
    EXPECT_EQ(box.top, 7);
}

TEST(ContrastContainment, GridIndexGivesThePlainRuleResult) {
    // Nested frames, copies of one rectangle and scattered specks, as on a noisy form.
    std::mt19937 rng(54);
    for (int round = 0; round < 20; ++round) {
        std::vector<IL_RECT> r;
        const int n = 50 + round * 40;
        for (int i = 0; i < n; ++i) {
            // On average one entry in ten is a frame and one in ten a copy. While the list is
            // still empty a copy turns into a speck, which also avoids a remainder by zero.
            const int kind = int(rng() % 10);
            if (kind == 0) {
                const int l = int(rng() % 200), t = int(rng() % 200);
                r.push_back({l, t, l + 150 + int(rng() % 300), t + 100 + int(rng() % 300)});
            } else if (kind == 1 && !r.empty()) {
                r.push_back(r[rng() % r.size()]);
            } else {
                // A width or height of 0 is a single pixel, as edges are inclusive. Specks reach
                // past the frames' furthest right edge, so some have no container.
                const int l = int(rng() % 700), t = int(rng() % 700);
                r.push_back({l, t, l + int(rng() % 12), t + int(rng() % 12)});
            }
        }
        // Both versions change their argument in place, so each gets its own copy of the same
        // input.
        std::vector<IL_RECT> fast = r, plain = r;
        zcust::AdoptContainers(fast);
        AdoptContainersPlain(plain);
        ASSERT_TRUE(Same(fast, plain)) << "round " << round;
    }
}

TEST(ContrastContainment, ThinAndInvertedRectangles) {
    // The expected result comes from the plain rule, not from the table. Strict comparison on both
    // sides needs right - left of at least 2: {0,0,2,2} holds {1,1,1,1}, but {5,5,6,6} has no
    // column strictly between 5 and 6.
    struct Case {
        const char *what;
        std::vector<IL_RECT> in;
    } cases[] = {
        // Two wide and high is the least that holds a one-pixel rectangle.
        {"2 x 2 holds a point", {{1, 1, 1, 1}, {0, 0, 2, 2}, {5, 5, 6, 6}, {5, 6, 5, 6}}},
        {"1 wide holds nothing", {{0, 0, 1, 9}, {1, 1, 1, 1}, {0, 4, 1, 4}, {3, 0, 4, 0}}},
        {"chain through copies", {{10, 10, 12, 12}, {0, 0, 50, 50}, {9, 9, 13, 13}, {0, 0, 50, 50}, {11, 11, 11, 11}}},
    };
    for (const Case &c : cases) {
        std::vector<IL_RECT> fast = c.in, plain = c.in;
        zcust::AdoptContainers(fast);
        AdoptContainersPlain(plain);
        EXPECT_TRUE(Same(fast, plain)) << c.what;
    }
    // An inverted rectangle whose top-left lies right of every right edge:
    // its cell is looked up inside the index (the sanitizer checks), nothing taken.
    std::vector<IL_RECT> odd = {{0, 0, 100, 100}, {300, 90, 150, 95}, {2, 2, 3, 3}};
    // The inverted rectangle stays because its right edge, 150, is not below 100, and it holds
    // nothing because its left edge, 300, is beyond the others. Only {2,2,3,3} takes its
    // container.
    zcust::AdoptContainers(odd);
    EXPECT_TRUE(Same(odd, {{0, 0, 100, 100}, {300, 90, 150, 95}, {0, 0, 100, 100}}));
}

namespace {

// The chaining rule as written: the list sorted on every call, the rest kept in order.
void ChainPlain(RectList &list, RectList &chain) {
    if (list.empty()) return;
    std::stable_sort(list.begin(), list.end(), [](const IL_RECT &a, const IL_RECT &b) {
        return a.left != b.left ? a.left < b.left : a.top < b.top;
    });
    // The first rectangle is taken unconditionally, so each call on a non-empty list shortens it
    // and repeated calls come to an end.
    chain.push_back(list.front());
    IL_RECT R = list.front();
    RectList rest;
    for (size_t i = 1; i < list.size(); ++i) {
        const IL_RECT &p = list[i];
        const double hR = R.bottom - R.top, hp = p.bottom - p.top;
        int32_t gx = 0;
        IL_RectGap(R, p, &gx, nullptr);
        const int32_t cyP = IL_RectCenterY(p), cyR = IL_RectCenterY(R);
        // After a link 20 high, a height of 15 or 29 passes and 12 or 30 does not. The gap must
        // stay below three times the link's width, and the centre of one must lie within the
        // other's vertical span, ends included. A link of height 0 accepts no successor.
        if (hR * 1.5 > hp && hp > hR * 0.7 && gx < (R.right - R.left) * 3 &&
            ((R.top <= cyP && cyP <= R.bottom) || (p.top <= cyR && cyR <= p.bottom))) {
            chain.push_back(p);
            // Later candidates are measured against the newest link, not the first, so a chain can
            // drift up or down and change size gradually.
            R = p;
        } else {
            rest.push_back(p);
        }
    }
    // What was passed over goes back in sorted order, so the caller's list is reordered as well as
    // shortened.
    list.swap(rest);
}

}  // namespace

TEST(RectLists, RepeatedChainingGivesTheChainsOfTheSortEveryTimeRule) {
    // The content-deskew and text-line callers chain until the list is empty.
    std::mt19937 rng(540);
    for (int round = 0; round < 6; ++round) {
        RectList fast = PageRects(rng, 300 + 200 * round, round % 2 == 0), plain = fast;
        // Equal left edges in both orders of top, so the tie rule counts.
        fast.push_back({40, 900, 50, 920});
        fast.push_back({40, 100, 50, 120});
        // Copied again because the two tied rectangles were added after the first copy was made.
        plain = fast;
        int calls = 0;
        while (!plain.empty()) {
            ASSERT_FALSE(fast.empty()) << "round " << round << " call " << calls;
            // Fresh lists for each call, since chains are appended to what the output already
            // holds.
            RectList a, b;
            ASSERT_EQ(zrects::IL_ChainComponents(nullptr, fast, a), 0);
            ChainPlain(plain, b);
            ASSERT_TRUE(Same(a, b)) << "round " << round << " call " << calls;
            // The remainders must agree too, order included, because the next call starts from
            // them.
            ASSERT_TRUE(Same(fast, plain)) << "round " << round << " call " << calls;
            ++calls;
        }
        EXPECT_TRUE(fast.empty());
        // Makes sure the lists really led to repeated calls rather than being used up by a few
        // long chains.
        EXPECT_GT(calls, 20);
    }
}

namespace {

// Boxes apart horizontally go by left edge, overlapping ones by top, then the lower bottom first.
// Mixing the keys allows a cycle: {0,9,10,12} precedes {20,5,30,8} by left, which precedes
// {5,7,25,8} by top, which precedes the first by top.
struct ColumnLess {
    bool operator()(const IL_RECT &a, const IL_RECT &b) const {
        // The comparisons are strict, so boxes sharing an edge column count as overlapping and are
        // ordered by top.
        if (a.left > b.right || b.left > a.right) return a.left < b.left;
        if (a.top != b.top) return a.top < b.top;
        // Overlapping boxes with equal top and bottom are equivalent here even if their sides
        // differ, so a set keeps just the first one inserted.
        return a.bottom > b.bottom;
    }
};

}  // namespace

TEST(ColumnSort, OverlappingSameTopPutsTallerFirstAndDropsSameBottom) {
    struct Case {
        const char *what;
        RectList in, want;
    } cases[] = {
        {"taller first", {{10, 5, 30, 20}, {12, 5, 28, 40}}, {{12, 5, 28, 40}, {10, 5, 30, 20}}},
        {"same bottom dropped", {{10, 5, 30, 20}, {12, 5, 40, 20}}, {{10, 5, 30, 20}}},
        {"columns by left", {{50, 0, 60, 5}, {0, 9, 10, 12}}, {{0, 9, 10, 12}, {50, 0, 60, 5}}},
        {"touching counts as overlap", {{0, 9, 10, 12}, {10, 1, 20, 3}}, {{10, 1, 20, 3}, {0, 9, 10, 12}}},
    };
    for (const Case &c : cases) {
        RectList out;
        zrects::IL_SortRectsByColumn(c.in, out);
        EXPECT_TRUE(Same(out, c.want)) << c.what;
    }
    // The labelling form skips the background entry 0.
    const IL_RECT labels[] = {{0, 0, 99, 99}, {50, 0, 60, 5}, {0, 9, 10, 12}};
    RectList out;
    // The count of 2 leaves out the background entry, so the array holds three rectangles.
    zrects::IL_SortRectArrayByColumn(labels, 2, out);
    EXPECT_TRUE(Same(out, RectList({{0, 9, 10, 12}, {50, 0, 60, 5}})));
}

// The order is not transitive, so the result hangs on the tree's shape: it
// must be the one of the standard ordered set's unique insert. libstdc++'s
// tree only calls the comparison, so it serves as the reference here.
TEST(ColumnSort, MatchesTheOrderedSetOnRandomOverlappingBoxes) {
    std::mt19937 rng(140);
    for (int round = 0; round < 300; ++round) {
        RectList in;
        const int n = 1 + int(rng() % 60);
        // Small ranges for position and size make overlaps and equal tops frequent, which is where
        // the order stops being transitive.
        for (int i = 0; i < n; ++i) {
            const int l = int(rng() % 200), t = int(rng() % 50);
            in.push_back({l, t, l + int(rng() % 40), t + int(rng() % 8)});
        }
        std::set<IL_RECT, ColumnLess> set;
        // Inserted one by one in input order, because with such an order the place a box gets, or
        // whether it is dropped, depends on the boxes already in the tree.
        for (const IL_RECT &r : in) set.insert(r);
        RectList want(set.begin(), set.end()), out;
        zrects::IL_SortRectsByColumn(in, out);
        ASSERT_TRUE(Same(out, want)) << "round " << round;
    }
}
