// Region analyses of the dispatch on small masks: the field band and its side
// fields, the side search's rows, the line-field fallback box, the first wide
// row, and the refusals of the kind-2 analysis.
#include <gtest/gtest.h>

#include <cstring>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

// Writes three bytes per pixel for RGB24 and one for any other type, so a type with another pixel
// size needs its own case here.
ImagePtr White(uint32_t w, uint32_t h, int type = IL_TYPE_GRAY8) {
    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0));
    const size_t bytes = type == IL_TYPE_RGB24 ? 3 * w : w;
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), 255, bytes);
    return img;
}

// Right and bottom are not drawn. Left and right count bytes and not pixels, so on an RGB24 page
// they must be three times the pixel column.
void Block(IL_IMAGE img, int l, int t, int r, int b) {
    for (int y = t; y < b; ++y) std::memset(IL_Row(img, uint32_t(y)) + l, 0, size_t(r - l));
}

// A comb: one component with many value changes along its rows.
void Comb(IL_IMAGE img, int l, int t, int r, int b) {
    // This bar joins the teeth at the top; without it they would be separate components.
    Block(img, l, t, r, t + 6);
    // Teeth are 8 wide and start every 20 pixels. From 300 to 1100 that makes 40 teeth, the last
    // from 1080 to 1088, so a row below the bar changes value 80 times.
    for (int x = l; x + 8 <= r; x += 20) Block(img, x, t, x + 8, b);
}

bool Same(const IL_RECT &a, const IL_RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(CustRegionAnalysis, BandInTheLowerHalfSearchesLeftAndAbove) {
    struct Case {
        const char *what;
        int rows;
        bool rectA_set;
    } cases[] = {{"three rows left of the band", 3, true}, {"two rows leave rectA", 2, false}};
    for (const Case &c : cases) {
        ImagePtr mask = White(2000, 1400);
        Comb(mask.get(), 300, 900, 1100, 1020);
        const int tops[] = {800, 850, 950};
        // Takes the last c.rows entries of tops: all three, or 850 and 950 when there are two.
        // Dropping a row thus removes the top one.
        for (int k = 0; k < c.rows; ++k) Block(mask.get(), 50, tops[3 - c.rows + k], 250, tops[3 - c.rows + k] + 25);
        IL_CUST_DISPATCH_RESULT r{};
        // Known values that no search would give, so that an untouched rectA can be told from one
        // that was written.
        r.rectA = {1, 2, 3, 4};
        ASSERT_EQ(IL_LocateFieldBand(mask.get(), &r, 1.0), 0) << c.what;
        // The page is 1400 high and the comb starts at 900, below the middle at 700. The next test
        // puts it at 200 and expects 0.
        EXPECT_EQ(r.rotated, 1) << c.what;
        EXPECT_TRUE(Same(r.rectB, IL_RECT{299, 899, 1100, 1020})) << r.rectB.left << "," << r.rectB.top << ","
                                                                   << r.rectB.right << "," << r.rectB.bottom;
        // The expected box belongs to the row at 850, the middle one of three. Its ink spans 50 to
        // 250 and 850 to 875, and the result is 2 wider at left and top and 1 at right and bottom.
        const IL_RECT want = c.rectA_set ? IL_RECT{48, 848, 251, 876} : IL_RECT{1, 2, 3, 4};
        EXPECT_TRUE(Same(r.rectA, want)) << c.what << ": " << r.rectA.left << "," << r.rectA.top << ","
                                         << r.rectA.right << "," << r.rectA.bottom;
    }
}

TEST(CustRegionAnalysis, BandInTheUpperHalfIsNotTurned) {
    ImagePtr mask = White(2000, 1400);
    Comb(mask.get(), 300, 200, 1100, 320);
    IL_CUST_DISPATCH_RESULT r{};
    ASSERT_EQ(IL_LocateFieldBand(mask.get(), &r, 1.0), 0);
    EXPECT_EQ(r.rotated, 0);
}

TEST(CustRegionAnalysis, NoChainGivesTheFixedBox) {
    ImagePtr page = White(1200, 900, IL_TYPE_RGB24);
    const IL_RECT line{100, 600, 900, 640};
    // Bytes 300 to 1500 are pixels 100 to 499, the left half of the line's box.
    Block(page.get(), 300, 605, 1500, 635);  // the line itself (3 bytes a pixel)
    IL_RECT out{};
    ASSERT_EQ(IL_MeasureLineFields(page.get(), line, 0, &out, 1.0), 0);
    // The box keeps 10 pixels from the page's left, top and right edges (1200 - 10 = 1190) and
    // ends 10 above the line, at 600 - 10 = 590.
    EXPECT_TRUE(Same(out, IL_RECT{10, 10, 1190, 590}));
    // Outside the page: refused before any cut.
    EXPECT_EQ(IL_MeasureLineFields(page.get(), IL_RECT{100, 950, 900, 990}, 0, &out, 1.0), IL_ERR_MEMORY);
}

TEST(CustRegionAnalysis, NoWideRowClearsRectB) {
    ImagePtr page = White(800, 600, IL_TYPE_RGB24), maskB = White(800, 600);
    Block(maskB.get(), 100, 100, 112, 140);  // one upright component, 12 wide
    // Starts at non-zero values, so the zeros below show that the call cleared it even though it
    // returned an error.
    IL_RECT b{5, 5, 5, 5};
    EXPECT_EQ(IL_FindFirstWideRow(page.get(), maskB.get(), &b, 1.0), IL_ERR_MEMORY);
    EXPECT_TRUE(Same(b, IL_RECT{0, 0, 0, 0}));
}

TEST(CustRegionAnalysis, KindTwoRefusesGrayAndBottomUpPages) {
    IL_IMAGE pageOut = nullptr;
    IL_CUST_DISPATCH_PARAM param{20, 2, 5, 0, 0};
    IL_CUST_DISPATCH_RESULT r{};
    r.pageOut = &pageOut;
    ImagePtr gray = White(400, 300);
    EXPECT_EQ(IL_CustRegionAnalysis(gray.get(), &param, &r), IL_ERR_PARAM);
    ImagePtr colour = White(400, 300, IL_TYPE_RGB24);
    IL_IMAGE bu = nullptr;
    ASSERT_EQ(IL_CopyWithRowOrder(colour.get(), 1, &bu), 0);
    ImagePtr b(bu);
    EXPECT_EQ(IL_CustRegionAnalysis(b.get(), &param, &r), IL_ERR_PARAM);
    // The page is now the top-down colour one, which has neither of the faults refused above, so
    // the missing output pointer is what remains to be refused.
    r.pageOut = nullptr;
    EXPECT_EQ(IL_CustRegionAnalysis(colour.get(), &param, &r), IL_ERR_PARAM) << "no output asked";
    // None of the refused calls may have left a picture behind, as nobody here would release it.
    EXPECT_EQ(pageOut, nullptr);
}

TEST(CustRegionAnalysis, FieldImageRefusesBoxesOutsideThePage) {
    ImagePtr page = White(600, 400, IL_TYPE_RGB24);
    IL_RECT line{10, 10, 100, 40};
    IL_IMAGE out = nullptr;
    // The right edge at 700 lies past the page width of 600. The next call has a second box with
    // its left edge, 50, beyond its right edge, 40.
    EXPECT_EQ(IL_BuildFieldImageAlt(page.get(), IL_RECT{0, 0, 700, 100}, &line, IL_RECT{0, 0, 50, 50}, &out, 1.0),
              IL_ERR_MEMORY);
    EXPECT_EQ(IL_BuildFieldImageAlt(page.get(), IL_RECT{0, 0, 100, 100}, &line, IL_RECT{50, 50, 40, 60}, &out, 1.0),
              IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(IL_BuildFieldImageAlt(page.get(), IL_RECT{200, 200, 400, 300}, &line, IL_RECT{0, 100, 100, 200}, &out, 1.0), 0);
    ImagePtr o(out);
    EXPECT_EQ(o->block->type, uint32_t(IL_TYPE_GRAY8));
    // Grown exactly once, from 10, 10, 100, 40. Had either refused call above touched the line box
    // as well, the left edge would be 4 or less.
    EXPECT_TRUE(Same(line, IL_RECT{7, 7, 103, 43})) << "line box grown by 3";
}
