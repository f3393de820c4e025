// Region locators and page cleaning of the customer dispatch: defaults,
// limits, failures and hostile pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_proc_util.h"

namespace {

// Packs two coordinates into one argument, a in the low half and b in the high half. The step
// through uint32_t matters for negative values: Word(-1, 0) is 0x00000000FFFFFFFF, while a direct
// widening of -1 would set the upper 32 bits and destroy b.
uint64_t Word(int32_t a, int32_t b) { return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32; }

// Paper or ink with a scanner's few levels of noise (`noise` 0: flat).
ImagePtr Page(uint32_t w, uint32_t h, uint8_t v, uint32_t dpi = 300, int noise = 0) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, dpi);
    FillGray(img.get(), v);
    // The value of noise is only a switch: 1 and 2 give the same page. The offset runs from -2 to
    // 2 and depends on x, y and the channel, so it repeats exactly from run to run and also makes
    // the channels of a pixel differ by up to 4.
    if (noise)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    Px(img.get(), x, y, k) = uint8_t(std::clamp(int(v) + int((x * 7 + y * 13 + k) % 5) - 2, 0, 255));
    return img;
}

// Draws a hollow rectangle whose right and bottom are inclusive, unlike the crop rectangles. With
// b = 960 and lw = 3 the lower line covers rows 958 to 960. Nothing is clipped, so the caller must
// keep all four edges inside the image; a negative one would wrap in the cast.
void Frame(IL_IMAGE img, int l, int t, int r, int b, int lw = 3) {
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x)
            if (x < l + lw || x > r - lw || y < t + lw || y > b - lw)
                for (int k = 0; k < 3; ++k) Px(img, uint32_t(x), uint32_t(y), k) = 20;
}

bool Same(const IL_RECT &a, const IL_RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(CustLocators, BlankPageGivesTheDefaultSplit) {
    const int W = 600, H = 900, M = 35, third = 300;
    ImagePtr page = Page(W, H, 255);
    IL_RECT t, m, b, box;
    // With no frame to find, the page of 900 rows is split at thirds: top is rows 0 to 300 and
    // bottom 600 to 900. The box is the top part drawn in by 35 at the left, top and right, giving
    // {35, 35, 565, 300}; its lower edge stays at the third.
    ASSERT_EQ(IL_LocateRegionsAlt(page.get(), &t, &m, &b, &box, 1.0), 0);
    EXPECT_TRUE(Same(t, {0, 0, W, third}));
    EXPECT_TRUE(Same(b, {0, H - third, W, H}));
    EXPECT_TRUE(Same(box, {M, M, W - M, third}));
    int32_t rotated = -1;
    ASSERT_EQ(IL_LocateRegions(page.get(), &t, &m, &b, &box, &rotated, 1.0), 0);
    EXPECT_TRUE(Same(t, {0, 0, W, third}));
    EXPECT_TRUE(Same(b, {0, H - third, W, H}));
}

TEST(CustLocators, OnlyTheAltLocatorLimitsTheHeight) {
    // A lower frame taller than half the page.
    const int W = 800, H = 1000;
    ImagePtr page = Page(W, H, 240, 150, 2);
    // The frame covers rows 400 to 960, 561 of the page's 1000, which puts it over half the
    // height. Its top at 400 is also well away from the default 667, so the two outcomes below
    // cannot be confused.
    Frame(page.get(), 60, 400, 740, 960);
    IL_RECT t, m, b, box;
    ASSERT_EQ(IL_LocateRegionsAlt(page.get(), &t, &m, &b, &box, 0.5), 0);
    EXPECT_EQ(b.top, H - 333);  // rejected: the default split
    int32_t rotated = -1;
    ASSERT_EQ(IL_LocateRegions(page.get(), &t, &m, &b, &box, &rotated, 0.5), 0);
    // The frame's line is 3 rows thick and the paper is noisy, so the edge found may lie a few
    // rows off 400.
    EXPECT_NEAR(b.top, 400, 4);  // taken as the lower rectangle
}

TEST(CustLocators, FailuresAreCodesWithRectanglesCleared) {
    ImagePtr bw = NewImg(IL_TYPE_BW, 300, 300);
    // The rectangles start as ones, not zeros, so that the check below shows the failing call
    // really cleared them.
    IL_RECT t{1, 1, 1, 1}, m = t, b = t, box = t;
    int32_t rotated = 7;
    EXPECT_EQ(IL_LocateRegions(bw.get(), &t, &m, &b, &box, &rotated, 1.0), -32767);
    EXPECT_TRUE(Same(t, {0, 0, 0, 0}) && Same(box, {0, 0, 0, 0}));
    // The first call has already zeroed box, so it is set again; otherwise the second locator
    // could leave it alone and still pass.
    box = {1, 1, 1, 1};
    EXPECT_EQ(IL_LocateRegionsAlt(bw.get(), &t, &m, &b, &box, 1.0), -32767);
    EXPECT_TRUE(Same(box, {0, 0, 0, 0}));
    EXPECT_EQ(IL_LocateRegions(bw.get(), &t, &m, &b, &box, nullptr, 1.0), -32765);
}

TEST(CustLocators, ColourAndGrayPagesCropAlike) {
    // A page of equal bytes and its 8-bit twin take different crop routes but
    // must agree, also where the rectangles fall outside the page or are empty
    // (narrow and short pages, a margin below 0 or beyond the page; blank
    // pages take the default rectangles).
    const struct {
        uint32_t w, h;
        double s;
        bool framed;
    } cases[] = {{600, 900, 1.0, true},  {600, 900, 1.0, false},  {30, 900, 1.0, false},  {41, 900, 1.0, false},
                 {600, 50, 1.0, false},  {600, 900, -1.0, true},  {600, 900, -1.0, false}, {700, 1000, 20.0, true},
                 {700, 1000, 20.0, false}};
    // By the split of the blank-page test, a width of 41 puts the box's left at 35 and its right
    // at 41 - 35 = 6, an inverted rectangle. At width 30 the left edge is off the page altogether,
    // and at height 50 the box would start at row 35 but end at 50 / 3 = 16.
    for (const auto &c : cases) {
        ImagePtr colour = Page(c.w, c.h, 235, 300, 2);
        if (c.framed) {
            Frame(colour.get(), 40, 30, int(c.w) - 40, int(c.h) / 4);
            Frame(colour.get(), 50, int(c.h) * 3 / 4, int(c.w) - 60, int(c.h) - 20, 5);
        }
        ImagePtr gray = NewImg(IL_TYPE_GRAY8, c.w, c.h, 300);
        // Both loops read channel 1 and leave it unchanged. The noise differs between channels, so
        // the colour page must be flattened to its green values before it can be a true twin of
        // the gray one.
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) Px(gray.get(), x, y) = Px(colour.get(), x, y, 1);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) Px(colour.get(), x, y, 0) = Px(colour.get(), x, y, 2) = Px(colour.get(), x, y, 1);
        IL_RECT a[4], b[4];
        int32_t ra = -1, rb = -1;
        const int ca = IL_LocateRegions(colour.get(), &a[0], &a[1], &a[2], &a[3], &ra, c.s);
        const int cb = IL_LocateRegions(gray.get(), &b[0], &b[1], &b[2], &b[3], &rb, c.s);
        EXPECT_EQ(ca, cb) << c.w << "x" << c.h << " s " << c.s;
        EXPECT_EQ(ra, rb) << c.w << "x" << c.h << " s " << c.s;
        // The arrays have no initial values, so this comparison relies on both calls setting all
        // four rectangles, also when they return an error.
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(a[k], b[k])) << c.w << "x" << c.h << " s " << c.s << " rect " << k;
    }
}

TEST(CustLocators, HostilePagesGiveCleanAnswers) {
    struct Case {
        uint32_t w, h;
        uint8_t v;
    } cases[] = {{1, 1, 255}, {1, 20000, 255}, {20000, 1, 0}, {400, 400, 0}, {3, 3, 0}};
    for (const Case &c : cases) {
        ImagePtr page = Page(c.w, c.h, c.v);
        IL_RECT t, m, b, box;
        int32_t rotated = -1;
        // Success and failure are both acceptable on such pages. What matters is that the calls
        // return at all and that the code is never positive.
        const int r1 = IL_LocateRegions(page.get(), &t, &m, &b, &box, &rotated, 1.0);
        const int r2 = IL_LocateRegionsAlt(page.get(), &t, &m, &b, &box, 1.0);
        EXPECT_TRUE(r1 == 0 || r1 < 0) << c.w << "x" << c.h;
        EXPECT_TRUE(r2 == 0 || r2 < 0);
        IL_IMAGE out = nullptr;
        EXPECT_LE(IL_LocateLineBox(page.get(), Word(0, 0), Word(int32_t(c.w), int32_t(c.h)), &box, 1.0), 0);
        EXPECT_LE(IL_LightenBackground(page.get(), &out, 1, 3), 0);
        // The lightening may have failed, in which case out is still null; the release is called
        // either way.
        IL_FreeImage(out);
    }
}

TEST(CustCleaning, LineBoxWithNothingAcceptable) {
    ImagePtr page = Page(500, 300, 255);
    for (int x = 100; x < 400; ++x)
        for (int k = 0; k < 3; ++k) Px(page.get(), uint32_t(x), 175, k) = 0;  // a rule: too thin, too wide
    IL_RECT box{1, 1, 1, 1};
    // The two words are the left-top and right-bottom corners of the searched band, rows 120 to
    // 180, which contains the rule at row 175.
    ASSERT_EQ(IL_LocateLineBox(page.get(), Word(0, 120), Word(500, 180), &box, 1.0), 0);
    // Finding nothing still returns 0. The answer is an inverted rectangle, with left and top at
    // the page size and right and bottom at 0, so callers must test for left > right and not rely
    // on the return code.
    EXPECT_TRUE(Same(box, {500, 300, 0, 0}));
    // Two glyph-sized blots on the line: their union.
    for (int y = 130; y < 170; ++y)
        for (int x : {120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 200, 201, 202, 203,
                      204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214})
            for (int k = 0; k < 3; ++k) Px(page.get(), uint32_t(x), uint32_t(y), k) = 0;
    ASSERT_EQ(IL_LocateLineBox(page.get(), Word(0, 120), Word(500, 180), &box, 1.0), 0);
    EXPECT_EQ(box.left, 120);
    // The blots cover columns 120 to 134 and 200 to 214, so right is inclusive here. The rule is
    // still on the page and reaches column 399; a right edge of 214 shows that it was not joined
    // to the union.
    EXPECT_EQ(box.right, 214);
}

TEST(CustCleaning, LightenBackgroundKeepsModerateColourOnly) {
    // Columns of gray, fully saturated red and a moderate red on white paper.
    ImagePtr page = Page(60, 20, 255);
    // Saturation is (max - min) / max: 0 / 90 = 0, 220 / 220 = 1 and 80 / 200 = 0.4. Only the last
    // lies strictly inside the kept range. The bars start at columns 15, 25 and 35, clear of the
    // side columns that the lightening whitens.
    const uint8_t colours[3][3] = {{90, 90, 90}, {220, 0, 0}, {200, 120, 120}};
    for (uint32_t y = 5; y < 15; ++y)
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t x = 15 + 10 * c; x < 20 + 10 * c; ++x)
                for (int k = 0; k < 3; ++k) Px(page.get(), x, y, k) = colours[c][k];
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_LightenBackground(page.get(), &out, 0, 0), 0);
    ImagePtr o(out);
    EXPECT_EQ(Px(o.get(), 17, 10, 0), 255);  // saturation 0
    EXPECT_EQ(Px(o.get(), 27, 10, 1), 255);  // saturation 1
    EXPECT_EQ(Px(o.get(), 37, 10, 1), 120);  // kept
    // ImagePtr took ownership but out still holds the old pointer, so the call sees a slot in use.
    // The code for that is -32767 here, while IL_CustCropPaste answers -32765 to the same mistake.
    EXPECT_EQ(IL_LightenBackground(page.get(), &out, 0, 0), -32767);  // out not empty
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 20, 20);
    out = nullptr;
    EXPECT_EQ(IL_LightenBackground(gray.get(), &out, 0, 0), -32765);
}

TEST(CustCleaning, LightenBackgroundKeepsWhatTheSaturationRangeKeeps) {
    // Every (largest, smallest) channel pair, the largest in each channel in
    // turn; with no lift the result is the white-sided page through
    // IL_ColorReplaceByMode with the bounds 0.045 and 1.0.
    const uint32_t W = 256 + 20 + 7, H = 256;
    ImagePtr page = Page(W, H, 255);
    for (uint32_t hi = 0; hi < H; ++hi)
        for (uint32_t lo = 0; lo + 10 < W - 10; ++lo) {
            // Capping lo at hi keeps the pair ordered, and also keeps it within a byte although lo
            // runs to 262. Past the cap all three values equal hi, which adds plain grays.
            const uint8_t low = uint8_t(std::min(lo, hi)), v[3] = {uint8_t(hi), uint8_t((hi + low) / 2), low};
            // The index rotates the three values through the channels. For hi = 100 and lo = 40, v
            // is {100, 70, 40} and the shift is 140 % 3 = 2, so the pixel becomes 40, 100, 70.
            for (int k = 0; k < 3; ++k) Px(page.get(), lo + 10, hi, k) = v[(k + lo + hi) % 3];
        }
    ImagePtr sided = Page(W, H, 255);
    // Copies columns 10 to 272 and leaves the rest white, as the lightening does with its side
    // columns. Column 273 is not a side column, but the page is white there too, so both images
    // agree.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 10; x + 10 <= W - 1; ++x)
            for (int k = 0; k < 3; ++k) Px(sided.get(), x, y, k) = Px(page.get(), x, y, k);
    IL_COLOR_REPLACE_PARAM p{};
    p.sat_low = 0.045, p.sat_high = 1.0, p.outside = 1, p.red = p.green = p.blue = 255;
    IL_IMAGE want = nullptr, out = nullptr;
    ASSERT_EQ(IL_ColorReplaceByMode(sided.get(), &want, 1, p), 0);
    ImagePtr w(want);
    ASSERT_EQ(IL_LightenBackground(page.get(), &out, 0, 0), 0);
    ImagePtr o(out);
    size_t differ = 0;
    // Counts differing rows, not pixels.
    for (uint32_t y = 0; y < H; ++y) differ += PictureRow(o.get(), y) != PictureRow(w.get(), y);
    EXPECT_EQ(differ, 0u);
}

TEST(CustCleaning, AssembleJoinsInPageOrder) {
    ImagePtr p1 = Page(20, 4, 10), p2 = Page(20, 6, 100), p3 = Page(20, 5, 200);
    for (int rotated : {0, 1}) {
        IL_IMAGE out = nullptr;
        // The heights 4, 6 and 5 add up to 15 rows. With rotated set, the third part comes first,
        // so row 0 reads 200 and row 14 reads 10. The parts are flat, so this shows their order
        // but not whether each is turned in itself.
        ASSERT_EQ(IL_AssemblePage(p1.get(), p2.get(), p3.get(), rotated, IL_FLAG_BOTTOMUP, &out), 0);
        ImagePtr o(out);
        ASSERT_EQ(o->block->height, 15u);
        EXPECT_TRUE(o->flags & IL_FLAG_BOTTOMUP);
        EXPECT_EQ(PictureRow(o.get(), 0)[0], rotated ? 200 : 10);
        EXPECT_EQ(PictureRow(o.get(), 14)[0], rotated ? 10 : 200);
    }
    // Parts that cannot be joined: a failure whichever way the page lies.
    ImagePtr narrow = NewImg(IL_TYPE_RGB16, 20, 3);
    for (int rotated : {0, 1}) {
        IL_IMAGE out = nullptr;
        const int rc = IL_AssemblePage(narrow.get(), p2.get(), narrow.get(), rotated, 0, &out);
        ImagePtr o(out);
        EXPECT_EQ(rc, -32767);
        EXPECT_EQ(o, nullptr);
    }
    EXPECT_EQ(IL_FreePageParts(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(CustCleaning, FailedStepsNeverLookLikeSuccess) {
    // Page-sized allocations fail: every operation answers a code and gives no image.
    ImagePtr page = Page(300, 300, 240, 300, 2);
    Frame(page.get(), 20, 20, 280, 120);
    // All inputs are built before allocations start to fail. A gray page needs at least 90000
    // bytes and a colour page 270000, both well above the 40000 used below.
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 300, 300, 300);
    FillGray(gray.get(), 200);
    const IL_RECT ra{10, 10, 100, 100}, rc{150, 150, 250, 250};
    // The lambdas capture the images and rectangles by reference, which holds because they run
    // inside this test body. The last case produces no image, so only its return code tells
    // anything.
    const struct Case {
        const char *name;
        std::function<int(IL_IMAGE *)> run;
    } cases[] = {
        {"field image", [&](IL_IMAGE *o) { IL_RECT rb{100, 100, 200, 200}; return IL_BuildFieldImage(page.get(), &ra, &rb, &rc, o, 1.0); }},
        {"assemble", [&](IL_IMAGE *o) { return IL_AssemblePage(page.get(), page.get(), page.get(), 0, 0, o); }},
        {"assemble turned", [&](IL_IMAGE *o) { return IL_AssemblePage(page.get(), page.get(), page.get(), 1, 0, o); }},
        {"landscape masks", [&](IL_IMAGE *o) { return IL_PrepareLandscapeMasks(page.get(), o, nullptr, 1.0); }},
        {"valley", [&](IL_IMAGE *o) { return IL_BinarizeAtValley(page.get(), o, nullptr, 1.0); }},
        {"region mask", [&](IL_IMAGE *o) { return IL_PrepareRegionMask(page.get(), o, 1.0); }},
        {"lighten", [&](IL_IMAGE *o) { return IL_LightenBackground(page.get(), o, 1, 2); }},
        {"upright", [&](IL_IMAGE *o) { uint32_t r; return IL_BinarizePageUpright(page.get(), o, &r, 1.0); }},
        {"binarize", [&](IL_IMAGE *o) { return IL_BinarizePage(page.get(), o); }},
        {"crop-paste", [&](IL_IMAGE *o) { return IL_CustCropPaste(page.get(), IL_RECT{0, 0, 300, 300}, o); }},
        {"vertical lines", [&](IL_IMAGE *o) { return IL_VerticalLineImage(gray.get(), o, 1); }},
        {"locate", [&](IL_IMAGE *) {
             IL_RECT t, m, b, box;
             int32_t rot;
             return IL_LocateRegions(page.get(), &t, &m, &b, &box, &rot, 1.0);
         }},
    };
    for (const Case &c : cases) {
        IL_IMAGE out = nullptr;
        IL_SetAllocFailure(-1, 40000);
        const int r = c.run(&out);
        // Failures are switched off before the assertions and before the next case, so that each
        // case fails on its own allocations and later tests are unaffected.
        IL_SetAllocFailure(0, 0);
        ImagePtr o(out);
        EXPECT_NE(r, 0) << c.name;
        EXPECT_EQ(o, nullptr) << c.name;
    }
}

TEST(CustCleaning, RegionPairOutputsAndArguments) {
    ImagePtr page = Page(80, 40, 230, 300, 2);
    for (uint32_t y = 10; y < 30; ++y)
        for (uint32_t x = 30; x < 50; ++x) Px(page.get(), x, y, 0) = 200, Px(page.get(), x, y, 1) = 40, Px(page.get(), x, y, 2) = 40;
    for (uint32_t y = 10; y < 30; ++y)
        for (int k = 0; k < 3; ++k) Px(page.get(), 60, y, k) = 10;  // black ink
    IL_IMAGE o1 = nullptr, o2 = nullptr;
    // The two flags after the outputs ask for the first and the second image. Asking for the first
    // with a null slot is refused below, while a second slot may be null if its flag is 0.
    ASSERT_EQ(IL_LightenRegionPair(page.get(), &o2, &o1, 1, 1, 1), 0);
    ImagePtr a(o1), b(o2);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(SamePixels(a.get(), b.get()));
    EXPECT_EQ(Px(a.get(), 60, 20, 0), 255);  // all three bytes below 50: white
    EXPECT_EQ(Px(a.get(), 5, 20, 1), 255);   // side columns
    // Green starts at 40. Even if the field were taken for paper it would gain 10 for level 1 and
    // 70 for the second output, 120 in all, so 200 leaves room without accepting white.
    EXPECT_LT(Px(a.get(), 40, 20, 1), 200);  // the red field keeps its colour
    IL_IMAGE only = nullptr;
    EXPECT_EQ(IL_LightenRegionPair(page.get(), nullptr, &only, 1, 0, 1), -32767);
    EXPECT_EQ(IL_LightenRegionPair(page.get(), nullptr, nullptr, 0, 0, 1), -32767);
    EXPECT_EQ(IL_LightenRegionPair(nullptr, &only, &only, 0, 0, 1), -32767);
    ASSERT_EQ(IL_LightenRegionPair(page.get(), &only, nullptr, 1, 0, 1), 0);
    ImagePtr c(only);
    EXPECT_NE(c, nullptr);
}

TEST(CustCleaning, RegionPairJudgesEveryColumnAlike) {
    // 76 columns: whole blocks of 16 pixels and a tail of 12, three of them inside the side columns.
    const uint32_t W = 76, H = 24;
    struct Case {
        uint8_t ink[3];
        bool white;
    } dark[] = {{{49, 49, 49}, true}, {{0, 10, 49}, true}, {{49, 0, 50}, false}, {{50, 50, 50}, false}};
    // The limit is strict and applies to all three channels: 49 is dark, and a single 50 keeps the
    // pixel. No ink here spreads by more than 50 between channels, so the page never counts as
    // colourful and the dark rule alone decides.
    for (const Case &c : dark) {
        ImagePtr page = Page(W, H, 230);
        for (uint32_t x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) Px(page.get(), x, 12, k) = c.ink[k];
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_LightenRegionPair(page.get(), &out, nullptr, 1, 0, 0), 0);
        ImagePtr o(out);
        // Tests columns 10 to 66. The side columns, ten on the left and nine on the right, are
        // white whatever the ink.
        for (uint32_t x = 10; x < W - 9; ++x)
            EXPECT_EQ(Px(o.get(), x, 12, 1) == 255, c.white) << int(c.ink[2]) << " at column " << x;
    }
    // One pixel whose channels spread more than 50 makes the page colourful:
    // then the gray ink is dropped, wherever that pixel lies.
    struct Spot {
        uint32_t x;
        uint8_t red;
        bool colourful;
    } spots[] = {{0, 152, true}, {15, 152, true}, {16, 152, true}, {63, 152, true}, {64, 152, true},
                 {75, 152, true}, {75, 151, false}, {30, 151, false}};
    // A red of 152 against 101 spreads by 51 and counts, 151 spreads by 50 and does not. The
    // positions sit on both sides of the block borders at 16 and 64 and at the two page edges,
    // because a pixel in a side column still decides for the whole page.
    for (const Spot &sp : spots) {
        ImagePtr page = Page(W, H, 230);
        // The block is 120 in every channel: too bright for the dark rule, but with saturation 0.
        // It can therefore turn white only through the colour clean-up, which runs on colourful
        // pages alone.
        for (uint32_t y = 4; y < 8; ++y)
            for (uint32_t x = 20; x < 60; ++x)
                for (int k = 0; k < 3; ++k) Px(page.get(), x, y, k) = 120;
        Px(page.get(), sp.x, 20, 0) = sp.red, Px(page.get(), sp.x, 20, 1) = 101, Px(page.get(), sp.x, 20, 2) = 101;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_LightenRegionPair(page.get(), &out, nullptr, 1, 0, 0), 0);
        ImagePtr o(out);
        EXPECT_EQ(Px(o.get(), 40, 6, 1) == 255, sp.colourful) << "spot at " << sp.x << ", red " << int(sp.red);
    }
}

namespace {

// Paper, gray print and coloured print at random, with noise: widths off the
// vector blocks and rows both busy and flat.
ImagePtr RandomSlip(std::mt19937 &rng, uint32_t w, uint32_t h, bool colour, uint32_t flags) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 300, flags);
    std::uniform_int_distribution<int> noise(-6, 6), pick(0, 9), tone(0, 255);
    const int paper = 170 + int(rng() % 80);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // About a fifth of the pixels become gray ink from 0 to 85 and, with colour set, a
            // tenth become reddish print. Noise moves channels apart by at most 12, so a slip
            // without colour stays below the spread of 50 and takes the colourless route.
            int c[3] = {paper, paper, paper};
            const int p = pick(rng);
            if (p < 2) c[0] = c[1] = c[2] = tone(rng) / 3;  // gray ink, some below 50
            else if (p == 2 && colour) c[0] = 120 + tone(rng) / 2, c[1] = tone(rng) / 3, c[2] = 60;
            for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = uint8_t(std::clamp(c[k] + noise(rng), 0, 255));
        }
    return img;
}

// Parameters that keep pixels whose saturation lies between low and 1.0 and paint the others
// white. The steps below use 0.065 to find coloured print and 0.045 for the final clean-up.
IL_COLOR_REPLACE_PARAM KeepSaturated(double low) {
    IL_COLOR_REPLACE_PARAM p{};
    p.sat_low = low, p.sat_high = 1.0, p.outside = 1, p.red = p.green = p.blue = 255;
    return p;
}

// Runs one operation and takes ownership of its output. It checks with EXPECT because ASSERT
// cannot be used in a function that returns a value, so after a failure the caller may receive a
// null image.
ImagePtr Step(std::function<int(IL_IMAGE *)> f) {
    IL_IMAGE o = nullptr;
    EXPECT_EQ(f(&o), 0);
    return ImagePtr(o);
}

// The region-pair lightening step by step from the exported operations.
ImagePtr RegionPairByItsSteps(IL_IMAGE page, int level, bool want1) {
    const uint32_t W = IL_GetWidth(page), H = IL_GetHeight(page);
    // Decided on the untouched page, side columns included, before any pixel is whitened or
    // lifted.
    bool colourful = false;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t *p = &Px(page, x, y);
            colourful |= std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 50;
        }
    ImagePtr g = Step([&](IL_IMAGE *o) { return IL_ConvertToGray(page, o, 0); });
    // In this mask 255 marks paper, which is lifted later; other pixels are print.
    ImagePtr mask = Step([&](IL_IMAGE *o) { return IL_ThresholdEx(g.get(), o, IL_THRESHOLD_PARAM{3, -20, 5, 1, 0, 0, {}}); });
    if (colourful) {
        ImagePtr x = Step([&](IL_IMAGE *o) { return IL_ColorReplaceByMode(page, o, 1, KeepSaturated(0.065)); });
        ImagePtr y = Step([&](IL_IMAGE *o) { return IL_ThresholdEx(x.get(), o, IL_THRESHOLD_PARAM{30, -20, 10, 1, 0, 0, {}}); });
        ImagePtr dy = Step([&](IL_IMAGE *o) { return IL_Denoise(y.get(), o, 1, 3, 5); });
        // Merges the whites of both masks, so a pixel stays print only if it is dark in both. Gray
        // print has already been painted out of x and thus counts as paper here. In this branch
        // the speck removal is applied to the colour mask, not to the gray one.
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t c = 0; c < W; ++c)
                if (Px(dy.get(), c, r) == 255) Px(mask.get(), c, r) = 255;
    } else {
        mask = Step([&](IL_IMAGE *o) { return IL_Denoise(mask.get(), o, 1, 3, 5); });
    }
    IL_IMAGE copy = nullptr;
    // The copy keeps the row order of the source, and the white and lift rules then write into it,
    // leaving the caller's page unchanged.
    EXPECT_EQ(IL_CopyWithRowOrder(page, page->flags & IL_FLAG_BOTTOMUP ? 1 : 0, &copy), 0);
    ImagePtr c(copy);
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t *p = &Px(c.get(), x, r);
            // The dark test reads the bytes before the lift, since a lifted ink could climb past
            // 50. The signed 64-bit comparison is needed for narrow pages: at W = 1 the limit is
            // -9, where unsigned arithmetic would wrap to a huge number.
            const bool white = (p[0] < 50 && p[1] < 50 && p[2] < 50) || x <= 9 || int64_t(x) > int64_t(W) - 10;
            for (int k = 0; k < 3; ++k) {
                int v = white ? 255 : p[k];
                if (Px(mask.get(), x, r) == 255) v = std::min(255, v + 10 * level);
                p[k] = uint8_t(v);
            }
        }
    // Must follow the lift, because lifting lowers saturation. A pixel of 240, 220, 220 has 0.083
    // and would be kept; at level 3 it becomes 255, 250, 250 with 0.02 and is painted white.
    if (colourful) c = Step([&](IL_IMAGE *o) { return IL_ColorReplaceByMode(c.get(), o, 1, KeepSaturated(0.045)); });
    // The extra 70 comes after the clean-up so that it cannot change which colours were kept.
    if (want1)
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t x = 0; x < W; ++x)
                if (Px(mask.get(), x, r) == 255)
                    for (int k = 0; k < 3; ++k) Px(c.get(), x, r, k) = uint8_t(std::min(255, Px(c.get(), x, r, k) + 70));
    return c;
}

// The background lightening step by step.
ImagePtr BackgroundByItsSteps(IL_IMAGE page, int mode, int level) {
    const uint32_t W = IL_GetWidth(page), H = IL_GetHeight(page);
    ImagePtr g = Step([&](IL_IMAGE *o) { return IL_ConvertToGray(page, o, 0); });
    // 128 is the fallback should the Otsu call not set a level; its return code is not looked at.
    uint8_t t = 128;
    IL_OtsuThresholdValue(g.get(), &t);
    IL_IMAGE copy = nullptr;
    EXPECT_EQ(IL_CopyWithRowOrder(page, page->flags & IL_FLAG_BOTTOMUP ? 1 : 0, &copy), 0);
    ImagePtr c(copy);
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                uint8_t &v = Px(c.get(), x, r, k);
                // The gray image comes from the unchanged page, so lifting one channel does not
                // affect the decision for the next. Pixels exactly at the Otsu level count as
                // paper.
                if (x <= 9 || int64_t(x) > int64_t(W) - 10) v = 255;
                else if (Px(g.get(), x, r) >= t) v = uint8_t(std::min(255, v + 10 * level));
            }
    // Runs on every page here, while the region pair does this only when the page is colourful.
    c = Step([&](IL_IMAGE *o) { return IL_ColorReplaceByMode(c.get(), o, 1, KeepSaturated(0.045)); });
    if (mode == 1) {
        EXPECT_EQ(IL_ThresholdReplace(c.get(), 50, 255, -1, 1), 0);
    }
    return c;
}

}  // namespace

// Both lightenings against their steps run one by one, on random slips of
// widths around the row loops' blocks, top-down and bottom-up.
TEST(CustCleaning, LighteningsEqualTheirStepsOnRandomSlips) {
    // A fixed seed repeats the slips on one standard library. The distributions may draw
    // differently on another, which is harmless because the expected images are computed from the
    // same slip.
    std::mt19937 rng(56);
    const struct {
        uint32_t w, h, flags;
        bool colour;
    } pages[] = {{1, 3, IL_FLAG_PAD4, true},   {19, 7, 0, true},   {64, 9, IL_FLAG_PAD4, false},
                 {77, 12, IL_FLAG_PAD4, true}, {130, 20, 0, false}, {203, 33, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP, true},
                 {321, 41, IL_FLAG_PAD4, true}};
    // Widths 1 and 19 consist of side columns alone, ten on the left and nine on the right, so
    // those results are entirely white. The wider pages exercise the masks and lifts.
    for (const auto &pg : pages) {
        ImagePtr page = RandomSlip(rng, pg.w, pg.h, pg.colour, pg.flags);
        // Level 25 adds 250 and drives nearly every lifted channel into the limit of 255; level 0
        // leaves the lift out.
        for (int level : {0, 1, 3, 25}) {
            const std::string what = std::to_string(pg.w) + "x" + std::to_string(pg.h) + " level " + std::to_string(level);
            IL_IMAGE o1 = nullptr, o2 = nullptr, only = nullptr;
            ASSERT_EQ(IL_LightenRegionPair(page.get(), &o2, &o1, 1, 1, level), 0) << what;
            ASSERT_EQ(IL_LightenRegionPair(page.get(), &only, nullptr, 1, 0, level), 0) << what;
            ImagePtr a(o1), b(o2), c(only);
            ImagePtr lifted = RegionPairByItsSteps(page.get(), level, true);
            ImagePtr plain = RegionPairByItsSteps(page.get(), level, false);
            // Asking for the second image changes the first as well: both carry the extra 70 on
            // paper, and only the call without it gives the plain result.
            EXPECT_TRUE(SamePixels(a.get(), lifted.get())) << what;
            EXPECT_TRUE(SamePixels(b.get(), lifted.get())) << what;
            EXPECT_TRUE(SamePixels(c.get(), plain.get())) << what;
            for (int mode : {0, 1}) {
                IL_IMAGE l = nullptr;
                ASSERT_EQ(IL_LightenBackground(page.get(), &l, mode, level), 0) << what;
                ImagePtr got(l), want = BackgroundByItsSteps(page.get(), mode, level);
                EXPECT_TRUE(SamePixels(got.get(), want.get())) << what << " mode " << mode;
            }
        }
    }
}

TEST(CustCleaning, LightenBackgroundLiftsOnlyThePaper) {
    // Pinkish paper lifted by 10 x level, held at 255; ink stays; side columns white.
    const uint32_t W = 76, H = 24;
    const struct {
        int32_t level;
        uint8_t blue;
    } cases[] = {{0, 180}, {3, 210}, {5, 230}, {6, 240}, {40, 255}};
    // Blue starts at 180, so level 3 gives 210 and level 40 would give 580, held at 255. At level
    // 6 the paper is 255, 240, 240 with saturation 15 / 255 = 0.059, still above 0.045, so the
    // clean-up does not hide the lifted value.
    for (const auto &c : cases) {
        ImagePtr page = Page(W, H, 180);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) Px(page.get(), x, y, 0) = 200;
        for (uint32_t y = 8; y < 16; ++y)
            for (uint32_t x = 20; x < 60; ++x) {
                const uint8_t v = x < 40 ? 60 : 40;  // two inks: the darker one lies below Otsu's level
                Px(page.get(), x, y, 0) = 150, Px(page.get(), x, y, 1) = v, Px(page.get(), x, y, 2) = v;
            }
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_LightenBackground(page.get(), &out, 0, c.level), 0);
        ImagePtr o(out);
        // Row 2 lies above the ink. Columns 9 and 10 and columns 66 and 67 straddle the borders of
        // the side columns.
        for (uint32_t x : {0u, 9u, 10u, 47u, 64u, 66u, 67u, 75u}) {
            const bool side = x <= 9 || x >= W - 9;
            EXPECT_EQ(Px(o.get(), x, 2, 2), side ? 255 : c.blue) << "level " << c.level << " column " << x;
        }
        // Column 50 lies in the darker ink. Level 40 would turn it white if it were taken for
        // paper.
        EXPECT_EQ(Px(o.get(), 50, 12, 1), 40) << "level " << c.level;
    }
}

TEST(CustBinarize, TurnsWhenTheBottomBandHoldsMoreWideComponents) {
    // 300 dpi: bands of 120 rows; blots 24 pixels wide (narrow ones would not count).
    struct Case {
        std::vector<int> top, bottom;
        uint32_t rotated;
    } cases[] = {{{100}, {100, 250, 400}, 1}, {{100, 250}, {100, 250}, 0}, {{100, 250, 400}, {100}, 0}};
    // One blot above and three below turns the page; equal counts leave it upright. The blots sit
    // at rows 40 to 63 and 720 to 743, inside the top band 0 to 119 and the bottom band 680 to
    // 799.
    for (const Case &c : cases) {
        ImagePtr page = Page(600, 800, 235, 300, 2);
        auto blot = [&](int x0, int y0) {
            for (int y = y0; y < y0 + 24; ++y)
                for (int x = x0; x < x0 + 24; ++x)
                    for (int k = 0; k < 3; ++k) Px(page.get(), uint32_t(x), uint32_t(y), k) = uint8_t(10 + (x + y) % 40);
        };
        for (int x : c.top) blot(x, 40);
        for (int x : c.bottom) blot(x, 720);
        IL_IMAGE out = nullptr;
        uint32_t rotated = 9;
        ASSERT_EQ(IL_BinarizePageUpright(page.get(), &out, &rotated, 1.0), 0);
        ImagePtr o(out);
        EXPECT_EQ(rotated, c.rotated) << c.top.size() << " " << c.bottom.size();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->block->type, uint32_t(IL_TYPE_GRAY8));
        // The first top blot lies where the page has it, or turned.
        const uint32_t x = c.rotated ? 600 - 112 : 112, y = c.rotated ? 800 - 52 : 52;
        EXPECT_EQ(Px(o.get(), x, y), 0);
    }
    IL_IMAGE out = nullptr;
    ImagePtr page = Page(60, 80, 235);
    EXPECT_EQ(IL_BinarizePageUpright(page.get(), &out, nullptr, 1.0), -32765);
    ASSERT_EQ(IL_BinarizePage(page.get(), &out), 0);
    ImagePtr o(out);
    EXPECT_EQ(o->block->type, uint32_t(IL_TYPE_GRAY8));
}

TEST(CustBinarize, UprightPageIsTheOtsuSplitWithWhiteMargins) {
    // Pixel for pixel: the mean gray of the page split at its Otsu level,
    // white within trunc(15 s) of every edge (turned when it says so), for
    // colour pages in either row order and a gray page.
    struct Case {
        int type;
        uint32_t w, h, dpi, flags;
    } cases[] = {{IL_TYPE_RGB24, 301, 407, 300, 0},
                 {IL_TYPE_RGB24, 223, 301, 150, IL_FLAG_BOTTOMUP},
                 {IL_TYPE_RGB24, 130, 170, 200, IL_FLAG_BGR | IL_FLAG_PAD4},
                 {IL_TYPE_GRAY8, 205, 260, 300, IL_FLAG_PAD4}};
    uint32_t r = 4242;
    // A small generator of its own, so the pages are the same on every platform; the unsigned
    // overflow is well defined. It returns the upper 16 bits because the low bits of such a
    // sequence repeat after short periods.
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 16; };
    for (const Case &c : cases) {
        ImagePtr page(IL_CreateImage(c.type, nullptr, c.w, 0, c.h, c.dpi, c.dpi, c.flags, 0));
        const int K = c.type == IL_TYPE_RGB24 ? 3 : 1;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                // Paper with noise, strokes of ink and a gray wash.
                const uint32_t kind = (x / 7 + y / 11) % 5, n = next();
                // Tiles of 7 by 11 pixels cycle through five kinds: two of paper from 225 to 255,
                // one of ink from 0 to 69 and two of wash from 90 to 179. Shifting n by 3 bits per
                // channel varies the colours from a single draw.
                for (int k = 0; k < K; ++k)
                    Px(page.get(), x, y, k) = kind < 2 ? uint8_t(225 + (n >> (3 * k)) % 31)
                                              : kind == 2 ? uint8_t((n >> (3 * k)) % 70)
                                                          : uint8_t(90 + (n >> (3 * k)) % 90);
            }
        IL_IMAGE g = nullptr;
        if (K == 3)
            ASSERT_EQ(IL_ConvertToGray(page.get(), &g, 3), 0);
        else
            g = IL_CopyRect(page.get(), nullptr, 0, nullptr, nullptr);
        ImagePtr gray(g);
        uint8_t t = 128;
        IL_OtsuThresholdValue(gray.get(), &t);
        const double s = c.dpi / 300.0;
        // Truncated, not rounded: 150 dpi gives s = 0.5 and 7.5, hence a margin of 7.
        const uint32_t m = uint32_t(15 * s);
        IL_IMAGE out = nullptr;
        uint32_t rotated = 9;
        ASSERT_EQ(IL_BinarizePageUpright(page.get(), &out, &rotated, s), 0) << c.w << "x" << c.h;
        ImagePtr o(out);
        ASSERT_TRUE(o);
        ASSERT_LE(rotated, 1u);
        int wrong = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const bool edge = x < m || y < m || x >= c.w - m || y >= c.h - m;
                const int want = edge || Px(gray.get(), x, y) >= t ? 255 : 0;
                // The expected value is worked out in page coordinates and looked up where a half
                // turn puts it: on the 301 x 407 page, (0, 0) is read at (300, 406). The margins
                // are equal on opposite sides, so they need no separate treatment.
                wrong += Px(o.get(), rotated ? c.w - 1 - x : x, rotated ? c.h - 1 - y : y) != want;
            }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " type " << c.type;
    }
}
