// Margins and region crops: added and removed margins, rounded corners,
// region cut-outs and rotated crops, through the exported functions.
#include <gtest/gtest.h>

#include <set>

#include "test_proc_util.h"

namespace {

// Clearing the whole struct leaves both colour fields at zero, and a test that needs them sets
// them afterwards. Unit 2 means pixels and unit 0 inches. The margins are given in the order left,
// top, right, bottom.
IL_BORDER Border(int unit, double l, double t, double r, double b, int round = 0, int radius = 0) {
    IL_BORDER bd;
    std::memset(&bd, 0, sizeof bd);
    bd.nUnit = unit;
    bd.dLeft = l, bd.dTop = t, bd.dRight = r, bd.dBottom = b;
    bd.bRoundCorners = round;
    bd.nRadius = radius;
    return bd;
}

// A copy of `img` that the callee must consume.
IL_IMAGE Handed(const IL_IMAGE_OBJECT *img) {
    // The null rectangle copies the whole image. The original stays with the caller for
    // comparison, while the copy belongs to the function it is passed to and must not be freed by
    // the test.
    IL_IMAGE c = IL_CopyRect(const_cast<IL_IMAGE>(img), nullptr, 0, nullptr, nullptr);
    c->flags |= IL_FLAG_HANDOVER;
    return c;
}

// The resolution of 100 matters when margins are given in inches: 0.5 becomes 50 pixels.
ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h, 100, flags);
    FillGray(img.get(), v);
    return img;
}

// Picture rows [y0, y1) and columns [x0, x1) of a gray image all hold v.
bool AllGray(IL_IMAGE img, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t v) {
    // Both ranges exclude their end, so neighbouring areas can share a bound without testing a row
    // or column twice.
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            if (IL_Row(img, y)[x] != v) return false;
    return true;
}

TEST(AddBorder, MarginsInPixelsGiveTheNewSizeAndKeepThePage) {
    struct Case {
        int type;
        uint32_t flags;
    } cases[] = {{IL_TYPE_GRAY8, IL_FLAG_PAD4},
                 {IL_TYPE_RGB24, IL_FLAG_PAD4 | IL_FLAG_BGR},
                 {IL_TYPE_GRAY16, IL_FLAG_PAD4},
                 {IL_TYPE_RGB48, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP},
                 {IL_TYPE_BW, IL_FLAG_PAD4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ImagePtr img = NewImg(c.type, 100, 100, 100, c.flags);
        FillPattern(img.get());
        IL_IMAGE out = nullptr;
        // The size grows by the sum of opposite margins: 100 + 10 + 10 = 120 wide and 100 + 20 +
        // 20 = 140 high.
        ASSERT_EQ(IL_AddBorder(img.get(), &out, 0x000000, Border(2, 10, 20, 10, 20)), IL_OK);
        ImagePtr r(out);
        EXPECT_EQ(r->block->width, 120u);
        EXPECT_EQ(r->block->height, 140u);
        EXPECT_EQ(int(r->block->type), c.type);
        EXPECT_EQ(r->flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP), c.flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP));
        // For a bilevel page just the size, type and storage flags are checked.
        if (c.type == IL_TYPE_BW) continue;
        // The page starts at (10, 20), the left and top margins, and ends 100 further on, so
        // cutting out this rectangle must give back the input exactly.
        const IL_RECT inner = {10, 20, 110, 120};
        ImagePtr page(IL_CopyRect(r.get(), &inner, 0, nullptr, nullptr));
        EXPECT_TRUE(SamePixels(page.get(), img.get()));
    }
}

TEST(AddBorder, TopAndBottomMeanTheDisplayedSidesOfABottomUpPage) {
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP)}) {
        SCOPED_TRACE(flags);
        ImagePtr img = Gray(40, 30, 255, flags);
        IL_IMAGE out = nullptr;
        // Top and bottom differ, 5 against 20, so margins applied in stored row order would come
        // out swapped on the bottom-up page. The height is 5 + 30 + 20 = 55, and the page covers
        // rows 5 to 34 and columns 1 to 40.
        ASSERT_EQ(IL_AddBorder(img.get(), &out, 0, Border(2, 1, 5, 1, 20)), IL_OK);
        ImagePtr r(out);
        ASSERT_EQ(r->block->height, 55u);
        EXPECT_TRUE(AllGray(r.get(), 0, 42, 0, 5, 0));     // displayed top: 5 rows
        EXPECT_TRUE(AllGray(r.get(), 1, 41, 5, 35, 255));  // the page
        EXPECT_TRUE(AllGray(r.get(), 0, 42, 35, 55, 0));   // displayed bottom: 20 rows
    }
}

TEST(AddBorder, ColourIsRedGreenBlueWhateverTheStorageOrder) {
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR)}) {
        ImagePtr img = NewImg(IL_TYPE_RGB24, 8, 8, 100, flags);
        IL_IMAGE out = nullptr;
        // Red sits in the lowest byte of the colour value. Row 0 lies in the margin, so its first
        // pixel is the pure border colour: red is at byte 0 in RGB storage and at byte 2 in BGR.
        ASSERT_EQ(IL_AddBorder(img.get(), &out, 0x0000FF, Border(2, 2, 2, 2, 2)), IL_OK);  // red
        ImagePtr r(out);
        const uint8_t *p = IL_Row(r.get(), 0);
        EXPECT_EQ(p[(flags & IL_FLAG_BGR) ? 2 : 0], 255);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[(flags & IL_FLAG_BGR) ? 0 : 2], 0);
    }
}

TEST(AddBorder, SixteenBitChannelsTakeTheSixteenBitColour) {
    for (int type : {IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        ImagePtr img = NewImg(type, 8, 8, 100, IL_FLAG_PAD4 | IL_FLAG_BGR);
        IL_BORDER bd = Border(2, 2, 2, 2, 2);
        // These entries run red, green, blue. The white passed as the 8-bit colour must have no
        // effect on 16-bit images, and three different values reveal a wrong channel order.
        bd.wColor16[0] = 1000, bd.wColor16[1] = 2000, bd.wColor16[2] = 3000;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_AddBorder(img.get(), &out, 0xFFFFFF, bd), IL_OK);
        ImagePtr r(out);
        const uint16_t *p = reinterpret_cast<const uint16_t *>(IL_Row(r.get(), 0));
        if (type == IL_TYPE_GRAY16) {
            // A gray image has one channel and takes the first entry.
            EXPECT_EQ(p[0], 1000);
        } else {
            EXPECT_EQ(p[0], 3000);  // blue first
            EXPECT_EQ(p[1], 2000);
            EXPECT_EQ(p[2], 1000);
        }
    }
}

TEST(AddBorder, RoundedCornersPaintTheCornersAndSoftenTheirEdge) {
    ImagePtr img = Gray(60, 60, 255);
    IL_IMAGE out = nullptr;
    // The radius of 10 applies to the corners of the page, not of the result, so the rounding
    // begins at (4, 4) in an image of 60 + 4 + 4 = 68 pixels.
    ASSERT_EQ(IL_AddBorder(img.get(), &out, 0, Border(2, 4, 4, 4, 4, 1, 10)), IL_OK);
    ImagePtr r(out);
    ASSERT_EQ(r->block->width, 68u);
    EXPECT_EQ(IL_Row(r.get(), 4)[4], 0);      // page corner lies outside the rounding
    EXPECT_EQ(IL_Row(r.get(), 34)[34], 255);  // page centre untouched
    EXPECT_EQ(IL_Row(r.get(), 4)[34], 204);   // first page row: (0 + 255 + 3 x 255) / 5
    // Collecting the distinct values shows whether the edge was softened: a hard edge between
    // black and white leaves exactly two.
    std::set<int> levels;
    for (uint32_t y = 0; y < 68; ++y)
        for (uint32_t x = 0; x < 68; ++x) levels.insert(IL_Row(r.get(), y)[x]);
    EXPECT_GT(levels.size(), 2u);  // softening leaves in-between levels on the rounding

    // Margins in inches (0.5 does not exceed 1): no softening, two levels only.
    IL_IMAGE plain = nullptr;
    // Softening depends on the margin as it is given, not on its pixel size: 0.5 inch is 50 pixels
    // here and still leaves a hard edge. The result is 160 pixels wide.
    ASSERT_EQ(IL_AddBorder(img.get(), &plain, 0, Border(0, 0.5, 0.5, 0.5, 0.5, 1, 10)), IL_OK);
    ImagePtr p(plain);
    levels.clear();
    for (uint32_t y = 0; y < p->block->height; ++y)
        for (uint32_t x = 0; x < p->block->width; ++x) levels.insert(IL_Row(p.get(), y)[x]);
    EXPECT_EQ(levels, (std::set<int>{0, 255}));
    EXPECT_EQ(IL_Row(p.get(), 50)[50], 0);  // corner of the page area (50 px margins at 100 dpi)
}

TEST(AddBorder, RefusesBadArguments) {
    ImagePtr img = Gray(20, 20, 255);
    ImagePtr pal4 = NewImg(IL_TYPE_PAL4, 20, 20);
    // dummy already refers to an image, and a result pointer that is not null on entry is refused.
    IL_IMAGE dummy = img.get();
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_AddBorder(nullptr, &out, 0, Border(2, 1, 1, 1, 1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddBorder(img.get(), nullptr, 0, Border(2, 1, 1, 1, 1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddBorder(img.get(), &dummy, 0, Border(2, 1, 1, 1, 1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddBorder(img.get(), &out, 0, Border(3, 1, 1, 1, 1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddBorder(img.get(), &out, 0, Border(2, -4, 1, 1, 1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_AddBorder(img.get(), &out, 0, Border(2, 1, 1, 1, 1, 1, 10)), IL_ERR_PARAM);  // 2 x 10 = width
    EXPECT_EQ(IL_AddBorder(pal4.get(), &out, 0, Border(2, 1, 1, 1, 1)), IL_ERR_PARAM);
    // The calls share out, so it must stay null throughout. Otherwise a later refusal could be
    // caused by the pointer and not by the argument under test.
    EXPECT_EQ(out, nullptr);
}

TEST(AddBorder, ConsumesAHandedOverInput) {
    ImagePtr img = Gray(20, 20, 100);
    IL_IMAGE out = nullptr;
    // The copy has no owner in the test, because the call takes it over. img stays valid, since
    // only its copy is flagged.
    ASSERT_EQ(IL_AddBorder(Handed(img.get()), &out, 0, Border(2, 1, 1, 1, 1)), IL_OK);  // no leak under ASan
    ImagePtr r(out);
    EXPECT_EQ(IL_Row(r.get(), 5)[5], 100);
    // A result that kept the flag would be consumed by the next function it is given to, although
    // r owns it.
    EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
}

TEST(ReduceBorder, TrimsOrPaintsWithRoundedCorners) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 50, 40, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    FillPattern(img.get());
    IL_IMAGE out = nullptr;
    // Without rounding the margins are cut off. On 50 x 40 this leaves columns 3 to 44 and rows 4
    // to 33, since 50 - 5 = 45 and 40 - 6 = 34. The image is bottom-up, so the 4 rows must come
    // off the displayed top.
    ASSERT_EQ(IL_ReduceBorder(img.get(), &out, Border(2, 3, 4, 5, 6)), IL_OK);
    ImagePtr cut(out);
    const IL_RECT r = {3, 4, 45, 34};
    ImagePtr want(IL_CopyRect(img.get(), &r, 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(cut.get(), want.get()));

    ImagePtr white = Gray(50, 40, 255);
    // With rounding the size stays 50 x 40 and the margins are painted over. The function has no
    // colour argument, so the gray value 9 comes from byColor.
    IL_BORDER bd = Border(2, 3, 4, 5, 6, 1, 5);
    bd.byColor[0] = 9;
    // out still refers to the image that cut owns, so it is cleared before it receives another
    // one.
    out = nullptr;
    ASSERT_EQ(IL_ReduceBorder(white.get(), &out, bd), IL_OK);
    ImagePtr painted(out);
    EXPECT_EQ(painted->block->width, 50u);
    EXPECT_EQ(painted->block->height, 40u);
    EXPECT_TRUE(AllGray(painted.get(), 0, 50, 0, 3, 9));  // top margin rows (clear of the softened edge)
    // Column 3, row 4 is the first pixel inside the margins, which the rounding of radius 5 leaves
    // in the margin colour.
    EXPECT_EQ(IL_Row(painted.get(), 4)[3], 9);            // page corner outside the rounding
    EXPECT_EQ(IL_Row(painted.get(), 20)[25], 255);
}

TEST(ReduceBorder, RefusesMarginsThatLeaveNoPage) {
    ImagePtr img = Gray(50, 40, 255);
    IL_IMAGE out = nullptr;
    // Margins that use up the page exactly are refused too: 25 + 25 is the full width of 50, and
    // in the next call 20 + 20 the full height of 40. In the third, the corners count as well: 10
    // + 10 + 2 x 15 = 50.
    EXPECT_EQ(IL_ReduceBorder(img.get(), &out, Border(2, 25, 0, 25, 0)), IL_ERR_PARAM);
    EXPECT_EQ(IL_ReduceBorder(img.get(), &out, Border(2, 0, 20, 0, 20)), IL_ERR_PARAM);
    EXPECT_EQ(IL_ReduceBorder(img.get(), &out, Border(2, 10, 0, 10, 0, 1, 15)), IL_ERR_PARAM);  // +2 x radius
    EXPECT_EQ(out, nullptr);
}

TEST(CropRegion, OutsideTheImageTakesTheFillColour) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 20, 10, 100, IL_FLAG_PAD4 | IL_FLAG_BGR);
    FillPattern(img.get());
    IL_IMAGE out = nullptr;
    // The corners may lie outside the image. The size is their difference: 10 + 5 = 15 wide and 12
    // + 2 = 14 high.
    ASSERT_EQ(IL_CropRegion(img.get(), &out, IL_PACK_POINT(-5, -2), IL_PACK_POINT(10, 12), 0x030201), IL_OK);
    ImagePtr r(out);
    ASSERT_EQ(r->block->width, 15u);
    ASSERT_EQ(r->block->height, 14u);
    const uint8_t want[3] = {3, 2, 1};  // blue, green, red stored
    for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 0; x < 15; ++x) {
            // Result pixel (x, y) comes from image pixel (x - 5, y - 2). The 10 image rows land in
            // rows 2 to 11, leaving fill above and below. The right side needs no test, as the
            // region ends at column 10 of 20.
            const bool inside = x >= 5 && y >= 2 && y < 12;
            const uint8_t *p = IL_Row(r.get(), y) + 3 * x;
            if (inside)
                ASSERT_EQ(0, std::memcmp(p, IL_Row(img.get(), y - 2) + 3 * (x - 5), 3)) << x << "," << y;
            else
                ASSERT_EQ(0, std::memcmp(p, want, 3)) << x << "," << y;
        }
}

TEST(CropRectRotated, AngleZeroIsAPlainCutAndSteepAnglesKeepTheSize) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 200, 150);
    FillPattern(img.get());
    // The end corner is exclusive: 150 - 30 = 120 columns and 60 - 40 = 20 rows.
    const uint64_t end = IL_PACK_POINT(150, 60);
    IL_IMAGE out = nullptr;
    // At angle 0 the pixels must be identical to a plain copy, so no interpolation may touch them.
    ASSERT_EQ(IL_CropRectRotated(img.get(), &out, IL_PACK_POINT(30, 40), &end, 0.0), IL_OK);
    ImagePtr plain(out);
    const IL_RECT r = {30, 40, 150, 60};
    ImagePtr want(IL_CopyRect(img.get(), &r, 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(plain.get(), want.get()));

    // A long thin rectangle at 80 degrees: its turned box is narrower than itself.
    for (double angle : {10.0, -30.0, 80.0}) {
        SCOPED_TRACE(angle);
        out = nullptr;
        // At 80 degrees the box around the turned rectangle is about 120 x cos 80 + 20 x sin 80 =
        // 40.5 wide, so a crop limited to that box could not fill the 120 columns expected here.
        ASSERT_EQ(IL_CropRectRotated(img.get(), &out, IL_PACK_POINT(30, 40), &end, angle), IL_OK);
        ImagePtr turned(out);
        EXPECT_EQ(turned->block->width, 120u);
        EXPECT_EQ(turned->block->height, 20u);
    }
}

TEST(CropRectRotated, TurnedCentreMatchesTheRotatedPage) {
    // A dark bar along the rectangle's diagonal direction comes out level.
    ImagePtr img = Gray(200, 200, 255);
    const double a = 20 * 3.14159265358979323846 / 180;
    // t runs along the bar and d across it, which gives a bar 5 pixels thick through (100, 100).
    // Rows grow downwards, so its right end is lower: t = 60 lands near (156, 121).
    for (int t = -60; t <= 60; ++t)
        for (int d = -2; d <= 2; ++d) {
            const int x = int(std::lround(100 + t * std::cos(a) - d * std::sin(a)));
            const int y = int(std::lround(100 + t * std::sin(a) + d * std::cos(a)));
            IL_Row(img.get(), uint32_t(y))[x] = 0;
        }
    // The rectangle from (60, 80) to (140, 120) has its centre at (100, 100), on the middle of the
    // bar, so turning about that centre keeps the bar in the middle row.
    const uint64_t end = IL_PACK_POINT(140, 120);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_CropRectRotated(img.get(), &out, IL_PACK_POINT(60, 80), &end, -20.0), IL_OK);
    ImagePtr r(out);
    // The middle row holds the bar across the whole width; rows well away do not.
    int dark_mid = 0, dark_off = 0;
    // The first and last 5 of the 80 columns are left out, which leaves 70 to count.
    for (uint32_t x = 5; x < 75; ++x) {
        dark_mid += IL_Row(r.get(), 20)[x] < 128;
        // Row 8 is 12 rows from the middle, well clear of a bar that reaches 2 rows to either
        // side.
        dark_off += IL_Row(r.get(), 8)[x] < 128;
    }
    // Requiring more than 65 of 70 leaves room for a few pixels lost to rounding and
    // interpolation.
    EXPECT_GT(dark_mid, 65);
    EXPECT_EQ(dark_off, 0);
}

TEST(CropRectRotated, RefusesRectanglesOutsideTheImage) {
    ImagePtr img = Gray(50, 40, 255);
    IL_IMAGE out = nullptr;
    // The image is 50 x 40 and the start corner is (5, 5). The first two ends pass the right and
    // bottom edge by one pixel, and the last two give a rectangle with no width or no height.
    const uint64_t ends[] = {IL_PACK_POINT(51, 10), IL_PACK_POINT(10, 41), IL_PACK_POINT(5, 10), IL_PACK_POINT(10, 5)};
    for (uint64_t e : ends) EXPECT_EQ(IL_CropRectRotated(img.get(), &out, IL_PACK_POINT(5, 5), &e, 5.0), IL_ERR_PARAM);
    EXPECT_EQ(IL_CropRectRotated(img.get(), &out, IL_PACK_POINT(5, 5), nullptr, 5.0), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

TEST(GetPixel8, ReadsTheStoredRow) {
    ImagePtr img = Gray(4, 3, 0, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    // Writes through the raw buffer, with no help from IL_Row: two strides down and one byte in is
    // column 1 of stored row 2. With 3 bottom-up rows that is picture row 0, so the two reads
    // below must use different row numbers to find the same byte.
    img->block->rows[img->block->stride * 2 + 1] = 77;  // stored row 2 = displayed top
    EXPECT_EQ(IL_GetPixel8(img.get(), 1, 2), 77);
    EXPECT_EQ(IL_Row(img.get(), 0)[1], 77);
}

}  // namespace
