// Content regions: the fill and level-range primitives, uniform blocks,
// grouping of components into lines and blocks, and regions of a 300-dpi page
// found at 100 dpi and brought back to the page's resolution.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_proc_util.h"

namespace {

// Packs y into the upper and x into the lower 32 bits. Both pass through uint32_t first: a
// negative x widened directly would spread its sign bits over y, whereas Pt(-1, 0) is
// 0x00000000FFFFFFFF.
uint64_t Pt(int32_t x, int32_t y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }

// Counts over the whole image, so pixels filled outside the wanted rectangle raise the number too.
int CountOf(IL_IMAGE img, uint8_t v) {
    int n = 0;
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint32_t x = 0; x < img->block->width; ++x) n += Px(img, x, y) == v;
    return n;
}

// Both corners belong to the rectangle: (2,1) to (4,3) is 3 x 3 = 9 pixels. Parts outside are cut
// off, so columns 5 to 8 of an 8-pixel row fill 3. Two cases stand apart: both corners at (0,0)
// fill nothing yet succeed, and columns 0 to 9, more than the image is wide, are refused with
// nothing written.
TEST(RegionPrimitives, FillRectIsInclusiveAndClippedToTheImage) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 8, 6);
    struct Case {
        uint64_t a, b;
        int want, filled;
    } cases[] = {{Pt(0, 0), Pt(0, 0), 0, 0},      {Pt(0, 0), Pt(0, 1), 0, 2},          {Pt(2, 1), Pt(4, 3), 0, 9},
                 {Pt(0, 0), Pt(9, 0), IL_ERR_MEMORY, 0}, {Pt(5, 0), Pt(8, 0), 0, 3},
                 {Pt(-1, 0), Pt(2, 0), 0, 3},          {Pt(-3, -2), Pt(-1, -1), 0, 0},      {Pt(7, 5), Pt(9, 7), 0, 1}};
    for (const Case &c : cases) {
        // Cleared before each case, otherwise the count would include earlier fills.
        FillGray(img.get(), 0);
        EXPECT_EQ(IL_FillRect(img.get(), c.a, c.b, 200), c.want);
        EXPECT_EQ(CountOf(img.get(), 200), c.filled);
    }
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 4, 4);
    // The low byte of the colour value goes to channel 0 and the third byte to channel 2, whence 1
    // and 3 below.
    EXPECT_EQ(IL_FillRect(colour.get(), Pt(1, 1), Pt(1, 1), 0x030201), 0);
    EXPECT_EQ(Px(colour.get(), 1, 1, 0), 1);
    EXPECT_EQ(Px(colour.get(), 1, 1, 2), 3);
    EXPECT_EQ(IL_FillRect(nullptr, Pt(0, 0), Pt(1, 1), 0), IL_ERR_MEMORY);
}

TEST(RegionPrimitives, ReplaceColorRange) {
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 2, 1);
    // The pixels differ only in the middle channel. 199 is below the limit of 200, and that one
    // channel is enough to turn the second pixel to 0 instead of 255.
    const uint8_t a[3] = {210, 220, 230}, b[3] = {210, 199, 230};
    std::memcpy(&Px(colour.get(), 0, 0), a, 3);
    std::memcpy(&Px(colour.get(), 1, 0), b, 3);
    ASSERT_EQ(IL_ReplaceColorRange(colour.get(), 250, 200, 0, 255, 0), 0);  // low is not read
    EXPECT_EQ(Px(colour.get(), 0, 0, 1), 255);
    EXPECT_EQ(Px(colour.get(), 1, 0, 1), 0);
    ImagePtr gray = GrayFromText({"#.5"});  // 0, 255, 125
    // Gray levels from 100 to 200 become 7, so 125 changes. The -1 for levels outside the range
    // means they stay as they are.
    ASSERT_EQ(IL_ReplaceColorRange(gray.get(), 100, 200, 7, -1, 0), 0);
    EXPECT_EQ(Px(gray.get(), 0, 0), 0);
    EXPECT_EQ(Px(gray.get(), 1, 0), 255);
    EXPECT_EQ(Px(gray.get(), 2, 0), 7);
    ImagePtr deep = NewImg(IL_TYPE_GRAY16, 2, 2);
    EXPECT_EQ(IL_ReplaceColorRange(deep.get(), 0, 1, 0, 0, 0), IL_ERR_MEMORY);
}

TEST(UniformBlockMask, NeverTheFirstColumnOrBand) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 60, 40);
    FillGray(img.get(), 180);
    IL_IMAGE out = nullptr;
    // The page is one level throughout, so only position decides. With blocks of 15 x 10 the first
    // 15 columns and first 10 rows stay 0, and the other 3 x 3 blocks are 255.
    ASSERT_EQ(IL_UniformBlockMask(img.get(), 200, 15, 10, &out), 0);
    ImagePtr mask(out);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 60; ++x) EXPECT_EQ(Px(mask.get(), x, y), (x >= 15 && y >= 10) ? 255 : 0) << x << "," << y;
}

// A mask (0 objects on 255) with 8 x 8 blobs 3 pixels apart in two rows and one far block.
ImagePtr Blobs() {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 120, 120);
    FillGray(img.get(), 255);
    auto blob = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0; x < x0 + w; ++x) Px(img.get(), x, y) = 0;
    };
    // Five blobs a row, at x = 10, 21, 32, 43 and 54. The rows cover y 10 to 17 and 25 to 32, so 7
    // clear pixels lie between them.
    for (uint32_t x = 10; x < 60; x += 11) {
        blob(x, 10, 8, 8);
        blob(x, 25, 8, 8);
    }
    blob(70, 80, 30, 20);
    blob(5, 100, 3, 3);  // too small to count
    return img;
}

// The two blob rows join into one block 52 wide and 23 high; the far one is 30 x 20. A least width
// of 40 therefore leaves one region, and a least height of 25 leaves none.
TEST(GroupComponentsIntoRegions, LinesThenBlocksThenSizes) {
    ImagePtr mask = Blobs();
    struct Case {
        int32_t min_w, min_h, count;
    } cases[] = {{0, 0, 2}, {40, 0, 1}, {0, 25, 0}};
    for (const Case &c : cases) {
        IL_CONTENT_REGION_PARAM p{};
        p.nMergeX = c.min_w;
        p.nMergeY = c.min_h;
        IL_IMAGE copy = nullptr;
        // The last member asks for a copy of the mask. That copy is separate from the rectangles:
        // kept frees it, while IL_FreeRegionList releases the list.
        IL_REGION_LIST list = {24, nullptr, 0, &copy};
        ASSERT_EQ(IL_GroupComponentsIntoRegions(mask.get(), &p, &list), 0);
        ImagePtr kept(copy);
        EXPECT_TRUE(SamePixels(kept.get(), mask.get()));
        ASSERT_EQ(list.nCount, c.count) << c.min_w << " " << c.min_h;
        if (c.count == 2) {
            // Rectangles lie one pixel outside the objects: 9 for a blob starting at 10, and 33
            // for a last row of 32.
            EXPECT_EQ(list.pRects[0].left, 9);
            EXPECT_EQ(list.pRects[0].top, 9);
            EXPECT_EQ(list.pRects[0].bottom, 33);
            EXPECT_EQ(list.pRects[1].left, 69);
        }
        IL_FreeRegionList(&list);
    }
    ImagePtr white = NewImg(IL_TYPE_GRAY8, 30, 30);
    FillGray(white.get(), 255);
    IL_CONTENT_REGION_PARAM p{};
    // The count starts at 5 so that the 0 expected below must have been written by the call.
    IL_REGION_LIST list = {24, nullptr, 5, nullptr};
    ASSERT_EQ(IL_GroupComponentsIntoRegions(white.get(), &p, &list), 0);
    EXPECT_EQ(list.nCount, 0);
    IL_FreeRegionList(&list);
    EXPECT_EQ(IL_GroupComponentsIntoRegions(nullptr, &p, &list), IL_ERR_PARAM);
}

TEST(DetectContentRegions, FoundAt100DpiAndScaledBack) {
    // Looks the function up at run time, so the test is skipped instead of failing where that
    // symbol is absent.
    if (!dlsym(RTLD_DEFAULT, "IL_CopyWithRowOrder")) GTEST_SKIP() << "row-order copies not in this build";
    // A 300-dpi colour page: a dark 180 x 120 block at (150, 300).
    ImagePtr page = NewImg(IL_TYPE_RGB24, 600, 600, 300, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 600; ++x)
            for (int k = 0; k < 3; ++k) Px(page.get(), x, y, k) = (x >= 150 && x < 330 && y >= 300 && y < 420) ? 30 : 240;
    IL_CONTENT_REGION_PARAM p{};  // paper levels 150..255 are background
    p.byLow = 150;
    p.byHigh = 255;
    IL_REGION_LIST list = {24, nullptr, 0, nullptr};
    ASSERT_EQ(IL_DetectContentRegions(page.get(), &p, &list), 0);
    ASSERT_EQ(list.nCount, 1);
    const IL_RECT r = list.pRects[0];
    for (int32_t v : {r.left, r.top, r.right, r.bottom}) EXPECT_EQ(v % 3, 0) << v;  // 100-dpi units x 3
    // At 100 dpi the block starts at (50, 100). One pixel further out and times 3 gives 147 and
    // 297, and the far ends are 110 x 3 and 140 x 3. The tolerance of 6 is two pixels of the
    // reduced page.
    EXPECT_NEAR(r.left, 147, 6);
    EXPECT_NEAR(r.top, 297, 6);
    EXPECT_NEAR(r.right, 330, 6);
    EXPECT_NEAR(r.bottom, 420, 6);
    IL_FreeRegionList(&list);
    EXPECT_EQ(IL_DetectContentRegions(page.get(), nullptr, &list), IL_ERR_PARAM);
    EXPECT_EQ(IL_DetectContentRegions(page.get(), &p, nullptr), IL_ERR_PARAM);
}

}  // namespace
