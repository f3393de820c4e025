// Location post-processing: linear grouping, merging, orientation; grown
// boxes of 2-D and QR locations.
#include <gtest/gtest.h>

#include "detect_test_util.h"
#include "loc_postprocess.h"

using namespace BarcodeDetector;

namespace {

// The angle is given in degrees and turned into radians for SetAngle, which takes the address of
// the value. Degrees() below reads it back in degrees, so 93 goes in as about 1.623.
LocationPtr Linear(IL_RECT r, double score = 1.0, double degrees = 0.0) {
    auto l = std::make_shared<CInnerBarcodeLocation>(r);
    l->SetLocType(LOC_ONED);
    l->SetScore(score);
    const double a = degrees * kTwoPi / 360.0;
    l->SetAngle(&a);
    return l;
}

// An upright detail record of w x h about (cx, cy).
LocationDetail Detail(int32_t cx, int32_t cy, int32_t w, int32_t h) {
    LocationDetail d{};
    d.size = sizeof d;
    d.cx = cx;
    d.cy = cy;
    d.width = w;
    d.height = h;
    // The halves are integer divisions, so the box is exact only for even sizes: Detail(200, 100,
    // 100, 50) gives {150, 75, 250, 125}, while a width of 5 would give bounds only 4 wide.
    d.bounds = {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    return d;
}

double Degrees(const LocationPtr &l) {
    double d = 0;
    l->GetAngleDegrees(&d);
    return d;
}

}  // namespace

// Checks the ratio that decides whether two linear boxes belong together. It depends on the angles
// as well as the area: identical boxes turned 45 degrees apart must stay below the limit, while 3
// and 93 degrees count as alike.
TEST(DetectPostProcess, OverlapRatio) {
    OneDLocPostProcess pp;
    struct Case {
        IL_RECT a, b;
        double da, db;
        bool merges;
    } cases[] = {
        {{0, 0, 100, 100}, {0, 66, 100, 166}, 3, 93, true},   // about 20 % IoU, alike modulo 90
        {{0, 0, 100, 100}, {0, 66, 100, 166}, 0, 3, true},
        {{0, 0, 100, 100}, {0, 0, 100, 100}, 0, 45, false},
        {{0, 0, 100, 100}, {100, 0, 200, 100}, 0, 0, false},  // touching edges
        {{0, 0, 100, 100}, {0, 90, 100, 190}, 0, 0, false},   // about 5 %
    };
    for (const auto &c : cases) {
        const double r = pp.GetOverlapRatio(Linear(c.a, 1, c.da), Linear(c.b, 1, c.db));
        // The limit of 0.15 lies between the partial overlaps in the table: 34 shared rows give
        // about 0.205 and merge, 10 shared rows give 1000 / 19000, about 0.053, and do not.
        EXPECT_EQ(r >= 0.15, c.merges) << r;
    }
    EXPECT_EQ(pp.GetOverlapRatio(Linear({0, 0, 100, 100}), Linear({100, 0, 200, 100})), 0.0);
    // Two boxes of 10000 pixels share 34 rows of 100, so the intersection is 3400 and the union
    // 20000 - 3400 = 16600.
    EXPECT_NEAR(pp.GetOverlapRatio(Linear({0, 0, 100, 100}, 1, 3), Linear({0, 66, 100, 166}, 1, 93)), 3400.0 / 16600, 1e-12);
    EXPECT_EQ(pp.GetOverlapRatio(nullptr, Linear({0, 0, 1, 1})), 0.0);
}

// None of the three boxes touch, so the list must come back with the same objects in the same
// order, although their scores 0.5, 0.9, 0.7 are not sorted. Only the angles may change.
TEST(DetectPostProcess, NoOverlapKeepsOrderAndOrientsEveryBox) {
    auto page = dtest::Page(IL_TYPE_RGB24, 600, 400, 300);
    // Vertical bars in a tall box: their bars run across the box.
    for (int x = 40; x < 160; x += 8) dtest::Fill(page.get(), {x, 40, x + 4, 360}, 0);
    OneDLocPostProcess pp;
    ASSERT_EQ(pp.AssignImage(page.get()), 0);
    // Assigning the same image a second time must succeed as well.
    EXPECT_EQ(pp.AssignImage(page.get()), 0);
    std::vector<LocationPtr> v{Linear({30, 30, 170, 370}, 0.5), Linear({300, 30, 340, 200}, 0.9),
                               Linear({400, 300, 560, 340}, 0.7)};
    // This copies the shared pointers, not the locations, so the comparison below tests identity:
    // a replaced object would fail even with equal contents.
    const auto before = v;
    ASSERT_EQ(pp.ExecuteList(v), 0);
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], before[i]);
    // This box is 140 x 340, so its shape alone would turn it like the blank 40 x 170 box below.
    // The measured bars take precedence over the shape.
    EXPECT_EQ(Degrees(v[0]), 0.0);                     // bars measured across: upright
    EXPECT_NEAR(Degrees(v[1]), 90.0, 1e-9);            // blank and tall: turned
    EXPECT_EQ(Degrees(v[2]), 0.0);                     // blank and wide: kept
}

TEST(DetectPostProcess, IsolatedHeadAfterAGroupIsKept) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 800, 400, 300);
    OneDLocPostProcess pp;
    ASSERT_EQ(pp.AssignImage(page.get()), 0);
    // P and Q share 70 rows, 7000 / 13000 or about 0.54, and so form a group. R and S touch
    // nothing and stay single; the input order is mixed so that grouping can't rely on neighbours
    // in the list.
    auto P = Linear({0, 0, 100, 100}, 0.9), Q = Linear({0, 30, 100, 130}, 0.8);
    auto R = Linear({300, 0, 400, 60}, 0.7), S = Linear({600, 0, 700, 60}, 0.6);
    auto other = std::make_shared<CInnerBarcodeLocation>(IL_RECT{0, 0, 5, 5});
    other->SetLocType(LOC_TWOD);
    std::vector<LocationPtr> v{S, Q, R, P, other};
    EXPECT_EQ(pp.ExecuteList(v), -32765);  // a location of another type is reported and kept at the end
    ASSERT_EQ(v.size(), 3u);               // P and Q grouped, nothing found on the blank page
    EXPECT_EQ(v[0], R);
    EXPECT_EQ(v[1], S);
    EXPECT_EQ(v[2], other);
}

// Each box holds only part of the bars: the first ends at column 400, the second starts at 200.
// They overlap by 48000 / 105600, about 0.45, so they are grouped and the bars are located anew in
// the joint area.
TEST(DetectPostProcess, GroupIsSearchedAgainForBars) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 800, 400, 300);
    for (int x = 100; x < 500; x += 8) dtest::Fill(page.get(), {x, 100, x + 4, 300}, 0);
    OneDLocPostProcess pp;
    ASSERT_EQ(pp.AssignImage(page.get()), 0);
    std::vector<LocationPtr> v{Linear({80, 80, 400, 320}, 0.9), Linear({200, 80, 520, 320}, 0.8)};
    ASSERT_EQ(pp.ExecuteList(v), 0);
    // v[0] is read next, so an empty list has to stop the test here.
    ASSERT_FALSE(v.empty());
    IL_RECT r{};
    v[0]->GetRect(&r);
    // The last bar starts at 492 and is 4 wide, so the last dark column is 495 and the last dark
    // row 299. The found box may fall short of the bars by up to 3 pixels on each side.
    EXPECT_TRUE(dtest::Covers({r.left - 3, r.top - 3, r.right + 3, r.bottom + 3}, {100, 100, 495, 299}));
    EXPECT_EQ(Degrees(v[0]), 0.0);
    std::vector<LocationPtr> none;
    EXPECT_EQ(pp.ExecuteList(none), 0);
    // A list without a linear location returns the error code but keeps its entries, whereas an
    // empty list counts as success.
    std::vector<LocationPtr> only_2d{std::make_shared<CInnerBarcodeLocation>()};
    only_2d[0]->SetLocType(LOC_TWOD);
    const auto kept = only_2d;
    EXPECT_EQ(pp.ExecuteList(only_2d), -32765);
    EXPECT_EQ(only_2d, kept);
}

// The boxes lie apart, since merging doesn't ask for overlap: {0, 0, 10, 10} and {50, 20, 80, 40}
// give {0, 0, 80, 40}. Only the first carries a detail record, and the result must still hold
// exactly one.
TEST(DetectPostProcess, MergeWithDetailsTakesTheUnionOfBounds) {
    OneDLocPostProcess pp;
    auto a = Linear({0, 0, 10, 10}), b = Linear({50, 20, 80, 40});
    LocationDetail d = Detail(5, 5, 10, 10);
    a->SetDetail(&d);
    a->SetDetails({d});
    const auto m = pp.MergeLocations(a, b);
    ASSERT_TRUE(m);
    IL_RECT r{};
    m->GetRect(&r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 80);
    EXPECT_EQ(r.bottom, 40);
    EXPECT_EQ(m->GetDetailCount(), 1);
    EXPECT_EQ(m->GetLocType(), LOC_ONED);
    EXPECT_EQ(pp.MergeLocations(a, nullptr), nullptr);
}

TEST(DetectPostProcess, GrownDetailRecordsAndSubRects) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 400, 300, 300);
    TwoDLocPostProcess two;
    QRLocPostProcess qr;
    auto loc = std::make_shared<CInnerBarcodeLocation>();
    loc->SetLocType(LOC_TWOD);
    LocationDetail d = Detail(200, 100, 100, 50);
    loc->SetDetail(&d);
    EXPECT_EQ(two.Execute(loc), -32767);  // no image yet
    ASSERT_EQ(two.AssignImage(page.get()), 0);
    ASSERT_EQ(two.Execute(loc), 0);
    ASSERT_EQ(loc->GetDetailCount(), 3);
    // The three records grow the 100 x 50 detail by 4, 8 and 16 in both directions, that is by 2,
    // 4 and 8 pixels on each side. The centre stays put, so the first record spans 148 to 252
    // across.
    const int sizes[3][2] = {{104, 54}, {108, 58}, {116, 66}};
    for (int k = 0; k < 3; ++k) {
        LocationDetail g{};
        loc->GetDetailAt(&g, k);
        EXPECT_EQ(g.width, sizes[k][0]);
        EXPECT_EQ(g.height, sizes[k][1]);
        EXPECT_EQ(g.cx, 200);
        EXPECT_EQ(g.bounds.left, 200 - sizes[k][0] / 2);
        EXPECT_EQ(g.bounds.right, 200 + sizes[k][0] / 2);
        EXPECT_EQ(g.bounds.top, 100 - sizes[k][1] / 2);
    }
    // This location has a rectangle but no detail record, so the results are read as
    // sub-rectangles instead; the checked edges are those of the original box.
    auto plain = std::make_shared<CInnerBarcodeLocation>(IL_RECT{10, 20, 30, 40});
    plain->SetLocType(LOC_QRCODE);
    ASSERT_EQ(qr.AssignImage(page.get()), 0);
    ASSERT_EQ(qr.Execute(plain), 0);
    ASSERT_EQ(plain->GetSubRectCount(), 3);
    for (int k = 0; k < 3; ++k) {
        IL_RECT s{};
        plain->GetSubRect(&s, k);
        EXPECT_EQ(s.left, 10);
        EXPECT_EQ(s.bottom, 40);
    }
    EXPECT_EQ(two.Execute(plain), -32765);  // a QR location
    EXPECT_EQ(qr.Execute(loc), -32765);
    EXPECT_EQ(qr.Execute(nullptr), -32765);
    QRLocPostProcess fresh;
    EXPECT_EQ(fresh.Execute(loc), -32765);  // QR checks the type before the image
    EXPECT_EQ(fresh.AssignImage(nullptr), -32765);
    std::vector<LocationPtr> empty;
    EXPECT_EQ(two.ExecuteList(empty), 0);
}

TEST(DetectPostProcess, GrownWidthStaysBelowTheImageWidth) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 100, 300, 300);
    TwoDLocPostProcess two;
    ASSERT_EQ(two.AssignImage(page.get()), 0);
    auto loc = std::make_shared<CInnerBarcodeLocation>();
    loc->SetLocType(LOC_TWOD);
    // Growing 98 by 4 would give 102 on a page 100 wide, so the width stops at 99. The height has
    // room and grows as usual from 50 to 54.
    LocationDetail d = Detail(50, 100, 98, 50);
    loc->SetDetail(&d);
    ASSERT_EQ(two.Execute(loc), 0);
    LocationDetail g{};
    loc->GetDetailAt(&g, 0);
    EXPECT_EQ(g.width, 99);
    EXPECT_EQ(g.height, 54);
}
