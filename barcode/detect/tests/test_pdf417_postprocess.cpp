// PDF417 location post-process: ends moved onto the start and stop patterns in
// every orientation, the failure path with its variants, the layout decision
// and argument checks.
#include <gtest/gtest.h>

#include <cmath>

#include "detect_test_util.h"
#include "pdf417_postprocess.h"

using namespace BarcodeDetector;
using namespace dtest;

namespace {

// A colour page with a zint PDF417 symbol turned by `deg`; `ink` gets its dark box.
Image SymbolPage(double deg, IL_RECT *ink) {
    auto page = Page(IL_TYPE_GRAY8, 900, 900, 300);
    Image sym = Zint({"-b", "55", "-d", "post-process 0123456789", "--scale=2"});
    EXPECT_TRUE(sym);
    if (!sym) return page;
    // The symbol itself is turned before it is pasted, so the page keeps its size at any angle.
    // The new image is made from the old one before reset frees it.
    if (deg != 0) sym.reset(IL_Rotate_2(sym.get(), 0xFFFFFF, 0, nullptr, nullptr, deg));
    Paste(page.get(), sym.get(), 200, 250);
    // The box is measured on the turned symbol in its own coordinates and then shifted by the
    // paste position (200, 250). Right and bottom are exclusive.
    IL_RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < int(sym->block->height); ++y)
        for (int x = 0; x < int(sym->block->width); ++x)
            if (Pixel(sym.get(), x, y) < 128)
                b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1), std::max(b.bottom, y + 1)};
    *ink = {b.left + 200, b.top + 250, b.right + 200, b.bottom + 250};
    IL_CONVERT_OPTIONS opt{page->flags, nullptr};
    return Image(IL_Convert(page.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
}

// Builds the location that Execute changes in place. The type can be overridden to test that other
// kinds are refused.
LocationPtr Box(IL_RECT r, int type = LOC_PDF417) {
    auto loc = std::make_shared<CInnerBarcodeLocation>(r);
    loc->SetLocType(type);
    return loc;
}

}  // namespace

TEST(PDF417PostProcess, EndsMoveOntoThePatternsInEveryOrientation) {
    struct Case {
        const char *name;
        double deg;
        int grow;  // negative: the box is cut short
        // A value of -1 means that either vertical direction will do; the next test checks that
        // the two differ.
        double angle;
    };
    for (const Case &c : std::vector<Case>{{"forward, cut short", 0, -32, 0.0},
                                           {"forward, overlong", 0, 30, 0.0},
                                           {"reversed", 180, -32, M_PI},
                                           {"vertical", 90, -32, -1},
                                           {"vertical the other way", 270, 30, -1}}) {
        SCOPED_TRACE(c.name);
        IL_RECT ink{};
        auto page = SymbolPage(c.deg, &ink);
        const bool horizontal = c.deg == 0 || c.deg == 180;
        IL_RECT box = ink;
        // Changes the box along the reading direction only. With ink from 200 to 600, a grow of
        // -32 gives 232 to 568 and a grow of 30 gives 170 to 630, so the ends have to move
        // outwards in one case and inwards in the other.
        if (horizontal) box.left -= c.grow, box.right += c.grow;
        else box.top -= c.grow, box.bottom += c.grow;
        auto loc = Box(box);
        PDF417LocPostProcess pp(0.2, 0.5);
        ASSERT_EQ(pp.AssignImage(page.get()), 0);
        ASSERT_EQ(pp.Execute(loc), 0);
        IL_RECT r{};
        loc->GetRect(&r);
        double a = -1;
        loc->GetAngle(&a);
        // Just the two ends along the reading direction are checked, as these are the sides the
        // box was altered on.
        if (horizontal) {
            EXPECT_NEAR(r.left, ink.left, 4);
            EXPECT_NEAR(r.right, ink.right, 4);
        } else {
            EXPECT_NEAR(r.top, ink.top, 4);
            EXPECT_NEAR(r.bottom, ink.bottom, 4);
        }
        if (c.angle >= 0) EXPECT_NEAR(a, c.angle, 1e-9);
        else EXPECT_TRUE(std::fabs(a - M_PI / 2) < 1e-9 || std::fabs(a - 3 * M_PI / 2) < 1e-9) << a;
        EXPECT_GE(loc->GetSubRectCount(), 1);
    }
}

TEST(PDF417PostProcess, VerticalReadingDirectionsDiffer) {
    double angles[2];
    int i = 0;
    for (double deg : {90.0, 270.0}) {
        IL_RECT ink{};
        auto page = SymbolPage(deg, &ink);
        auto loc = Box(ink);
        PDF417LocPostProcess pp(0.2, 0.5);
        ASSERT_EQ(pp.AssignImage(page.get()), 0);
        ASSERT_EQ(pp.Execute(loc), 0);
        loc->GetAngle(&angles[i++]);
    }
    // The test does not fix which turn gives which angle, only that they lie half a turn apart.
    EXPECT_NEAR(std::fabs(angles[0] - angles[1]), M_PI, 1e-9);
}

TEST(PDF417PostProcess, NoPairKeepsTheBoxAndAddsVariants) {
    auto page = Page(IL_TYPE_RGB24, 400, 300, 300);
    Fill(page.get(), {100, 100, 260, 160}, 0);  // ink, but no patterns
    struct Case {
        const char *name;
        IL_RECT box;
        // Expected number of sub-rectangles. A box with a side on the image border gets one, where
        // the same box clear of the border gets three.
        int variants;
    };
    for (const Case &c : std::vector<Case>{{"inside", {90, 90, 270, 170}, 3},
                                           {"touching the border", {0, 90, 270, 170}, 1},
                                           {"under 10 px", {100, 100, 108, 106}, 3}}) {
        SCOPED_TRACE(c.name);
        auto loc = Box(c.box);
        PDF417LocPostProcess pp(0.2, 0.5);
        ASSERT_EQ(pp.AssignImage(page.get()), 0);
        // Finding no patterns is not an error: Execute still returns 0, and the caller sees the
        // outcome in the unchanged left and right sides and the angle 0.
        ASSERT_EQ(pp.Execute(loc), 0);
        IL_RECT r{};
        loc->GetRect(&r);
        EXPECT_EQ(r.left, c.box.left);
        EXPECT_EQ(r.right, c.box.right);
        double a = -1;
        loc->GetAngle(&a);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(loc->GetSubRectCount(), c.variants);
    }
}

TEST(PDF417PostProcess, LayoutOfABoxWithoutBandsFollowsItsShape) {
    auto page = Page(IL_TYPE_RGB24, 400, 300, 300);
    IL_IMAGE img = page.get();
    PDF417LocPostProcess pp(0.2, 0.5);
    // On a blank page the shape decides: 200 x 100 is horizontal, a square counts as horizontal
    // too, and 100 x 200 is vertical.
    EXPECT_TRUE(pp.IsHorizontalSymbol(&img, {10, 10, 210, 110}));
    EXPECT_TRUE(pp.IsHorizontalSymbol(&img, {10, 10, 110, 110}));
    EXPECT_FALSE(pp.IsHorizontalSymbol(&img, {10, 10, 110, 210}));
    // The box is wide, but its right side at 410 lies beyond the page width of 400, so the answer
    // is false despite the shape.
    EXPECT_FALSE(pp.IsHorizontalSymbol(&img, {10, 10, 410, 110}));  // not inside the image
}

TEST(PDF417PostProcess, ArgumentsAreChecked) {
    auto page = Page(IL_TYPE_RGB24, 200, 200, 300);
    PDF417LocPostProcess pp(0.2, 0.5);
    // This has to come before AssignImage; the box is a valid one, so the code -32767 is due to
    // the absent image.
    EXPECT_EQ(pp.Execute(Box({10, 10, 100, 50})), -32767);  // no image
    ASSERT_EQ(pp.AssignImage(page.get()), 0);
    EXPECT_EQ(pp.Execute(nullptr), -32765);
    for (int t : {LOC_ONED, LOC_TWOD, LOC_QRCODE}) EXPECT_EQ(pp.Execute(Box({10, 10, 100, 50}, t)), -32765);
    auto strip = Page(IL_TYPE_GRAY8, 50, 1, 300);
    IL_IMAGE s = strip.get();
    int kind = -1;
    PDF417LocPostProcess::PatternRegion region{};
    EXPECT_EQ(pp.ScanSidePatterns(&s, &kind, &region, 2), -32765);
    // The list starts with one entry so that the size check below shows a refused call neither
    // clears it nor adds to it.
    std::vector<PDF417LocPostProcess::PatternRegion> regions{{{1, 2, 3, 4}, {1, 2, 3, 4}}};
    EXPECT_EQ(pp.BuildPatternRegions(strip.get(), 0, {}, regions), -32765);
    EXPECT_EQ(regions.size(), 1u);
}
