// Automatic crop: the three searches against backing colours, their
// rectangles, margins, masks, size limits and failure codes.
#include <gtest/gtest.h>

#include "test_proc_pages.h"
#include "test_proc_util.h"

namespace {

// Uses one backing range for all three channels and zeroes every other field, so a test names only
// the settings it depends on.
IL_AUTOCROP_PARAM Param(uint8_t lo, uint8_t hi, int min_size = 0, int margin = 0, int deskew = 0) {
    IL_AUTOCROP_PARAM p{};
    p.nMinSize = min_size;
    p.nMargin = margin;
    p.bDeskew = deskew;
    for (int k = 0; k < 3; ++k) {
        p.range.low[k] = lo;
        p.range.high[k] = hi;
    }
    return p;
}

// Backing 10 with light rectangles {left, top, right, bottom} (exclusive ends).
ImagePtr Board(uint32_t w, uint32_t h, uint32_t dpi, std::vector<IL_RECT> pages) {
    // Rectangles are painted without clipping, so they must lie inside the image. 230 is well
    // outside the 0 to 30 backing range the tests use, and 10 is inside it.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h, dpi);
    FillGray(img.get(), 10);
    for (const IL_RECT &r : pages)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) Px(img.get(), uint32_t(x), uint32_t(y)) = 230;
    return img;
}

// Owns what a search hands back and frees it at the end of the scope. The count starts at -1,
// which lets a test tell a count that was never written from a count of zero.
struct Result {
    IL_IMAGE mask = nullptr;
    IL_CROP_REGION *regions = nullptr;
    int32_t count = -1;
    // Points at this object's own members, so a Result must not be copied: the copy's record would
    // still write into the first object, and both destructors would free the same buffers.
    IL_AUTOCROP_RESULT rec{&mask, &regions, &count};
    ~Result() {
        IL_FreeImage(mask);
        IL_FreeBuffer(regions);
    }
};

}  // namespace

TEST(ProcCrop, PureBackingPage) {
    ImagePtr img = Board(60, 40, 150, {});
    const IL_AUTOCROP_PARAM p = Param(0, 30, 5);
    Result r0;
    IL_IMAGE out = nullptr;
    // With method 0 a page of nothing but backing is a success with no regions, and the output is
    // the full picture. Method 2 fails on the same page and leaves its output null.
    ASSERT_EQ(IL_AutoCropEx(img.get(), &out, 0, &p, &r0.rec), 0);
    ImagePtr po(out);
    EXPECT_EQ(r0.count, 0);
    EXPECT_EQ(r0.regions, nullptr);
    EXPECT_TRUE(SamePixels(out, img.get()));  // the whole image
    Result r2;
    IL_IMAGE o2 = nullptr;
    EXPECT_EQ(IL_AutoCropEx(img.get(), &o2, 2, &p, &r2.rec), IL_ERR_MEMORY);
    EXPECT_EQ(o2, nullptr);
    EXPECT_EQ(IL_AutoCropEx(img.get(), nullptr, 3, &p, nullptr), IL_ERR_MEMORY);
}

TEST(ProcCrop, ColourRunsUniteOutlinesAndDropSmallOnes) {
    // 150 dpi, 5 tenths of a millimetre: runs and outlines below 3 pixels go.
    ImagePtr img = Board(200, 120, 150, {{20, 20, 80, 100}, {120, 30, 180, 90}, {100, 5, 102, 7}});
    for (uint32_t x = 10; x < 190; ++x) Px(img.get(), x, 112) = 230;  // an open line: no closed outline
    const IL_AUTOCROP_PARAM p = Param(0, 30, 5);
    Result r;
    ASSERT_EQ(IL_AutoCropEx(img.get(), nullptr, 0, &p, &r.rec), 0);
    ASSERT_EQ(r.count, 1);
    ASSERT_TRUE(r.regions);
    EXPECT_EQ(r.regions->rect.left, 20);
    EXPECT_EQ(r.regions->rect.top, 20);
    EXPECT_EQ(r.regions->rect.right, 180);
    EXPECT_EQ(r.regions->rect.bottom, 100);
    EXPECT_EQ(r.regions->angle, 0);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(Px(r.mask, 20, 50), 255);   // outline of the first page
    EXPECT_EQ(Px(r.mask, 50, 50), 0);     // its inside was reduced to the outline
    EXPECT_EQ(Px(r.mask, 101, 6), 0);     // the 2-pixel speck
    EXPECT_EQ(Px(r.mask, 50, 112), 0);    // the open line
    // With only an open line on the page there is nothing to unite. The call still succeeds, and
    // found must change from -1 to 0.
    ImagePtr line = Board(50, 30, 150, {});
    for (uint32_t x = 5; x < 45; ++x) Px(line.get(), x, 15) = 230;
    int32_t found = -1;
    IL_CROP_REGION *reg = nullptr;
    ASSERT_EQ(IL_AutoCrop(line.get(), 0, 0, 0, 1, &p.range, &found, &reg, nullptr), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(reg, nullptr);
}

TEST(ProcCrop, ProjectionRectangleMarginsAndScale) {
    // 300 dpi, page 100..500 x 80..700: the 150-dpi extent doubled, 11 pixels off each side.
    ImagePtr img = Board(600, 800, 300, {{100, 80, 500, 700}});
    // The margin is the same in both records, but with bDeskew set it does not shrink the
    // rectangle. The second search thus supplies the plain edges against which the first one's
    // margin is measured.
    const IL_AUTOCROP_PARAM with_margin = Param(0, 30, 0, 10), deskew = Param(0, 30, 0, 10, 1);
    Result a, b;
    IL_IMAGE cut = nullptr;
    ASSERT_EQ(IL_AutoCropByProjection(img.get(), &cut, &with_margin, &a.rec), 0);
    ImagePtr pc(cut);
    ASSERT_EQ(IL_AutoCropEx(img.get(), nullptr, 2, &deskew, &b.rec), 0);
    ASSERT_TRUE(a.regions && b.regions);
    EXPECT_EQ(a.count, 1);
    const IL_RECT ra = a.regions->rect, rb = b.regions->rect;
    EXPECT_NEAR(rb.left, 100, 2);
    EXPECT_NEAR(rb.top, 80, 2);
    EXPECT_NEAR(rb.right, 498, 2);  // last content column, doubled
    EXPECT_NEAR(rb.bottom, 698, 2);
    // A margin of 10 is one millimetre, 300 / 25.4 = 11.8 pixels, with the fraction dropped.
    EXPECT_EQ(ra.left, rb.left + 11);
    EXPECT_EQ(ra.right, rb.right - 11);
    EXPECT_EQ(ra.top, rb.top + 11);
    EXPECT_EQ(cut->block->width, uint32_t(ra.right - ra.left));
    ASSERT_TRUE(a.mask);
    // The mask comes back at the size of the input, 600 wide, although the search ran at 150 dpi.
    EXPECT_EQ(a.mask->block->width, 600u);
    EXPECT_EQ(Px(a.mask, 300, 400), 255);
    EXPECT_EQ(Px(a.mask, 20, 20), 0);
}

TEST(ProcCrop, ReducedSearchesRunOnTheResampledCopy) {
    // 300 dpi, page edges on odd pixels: the 150-dpi copy IL_ResizeByResolution
    // makes decides the rectangle, which is then doubled.
    ImagePtr img = Board(600, 800, 300, {{101, 81, 501, 701}});
    // Already at 150 dpi, so a search of this copy reports its edges unscaled, and the full page
    // must give exactly twice each of them. An odd edge such as 101 can never come back from the
    // full page, because doubled values are even.
    ImagePtr half(IL_ResizeByResolution(img.get(), 150, 150, 0, nullptr, nullptr));
    ASSERT_TRUE(half);
    const IL_AUTOCROP_PARAM p = Param(0, 30, 0, 0, 1);
    for (int method : {1, 2}) {
        Result full, small;
        ASSERT_EQ(IL_AutoCropEx(img.get(), nullptr, method, &p, &full.rec), 0) << method;
        ASSERT_EQ(IL_AutoCropEx(half.get(), nullptr, method, &p, &small.rec), 0) << method;
        ASSERT_TRUE(full.regions && small.regions) << method;
        const IL_RECT a = full.regions->rect, b = small.regions->rect;
        EXPECT_EQ(a.left, 2 * b.left) << method;
        EXPECT_EQ(a.top, 2 * b.top) << method;
        EXPECT_EQ(a.right, 2 * b.right) << method;
        EXPECT_EQ(a.bottom, 2 * b.bottom) << method;
    }
}

TEST(ProcCrop, ProjectionRefusesAPageThatIsTheWholeImage) {
    const IL_AUTOCROP_PARAM p = Param(0, 30);
    ImagePtr whole = Board(200, 150, 100, {{0, 0, 200, 150}});
    Result r;
    IL_IMAGE cut = nullptr;
    // Without backing on any side there is no edge to find. The failure leaves the record
    // untouched, so the count is still the -1 that Result set.
    EXPECT_EQ(IL_AutoCropByProjection(whole.get(), &cut, &p, &r.rec), IL_ERR_MEMORY);
    EXPECT_EQ(cut, nullptr);
    EXPECT_EQ(r.regions, nullptr);
    EXPECT_EQ(r.count, -1);
    // Backing along one side is enough to make it a page.
    ImagePtr three = Board(200, 150, 100, {{0, 0, 200, 140}});
    Result r3;
    ASSERT_EQ(IL_AutoCropByProjection(three.get(), nullptr, &p, &r3.rec), 0);
    ASSERT_TRUE(r3.regions);
    // The last content row itself: the page's exclusive end is 140. Colour runs, in contrast,
    // report exclusive ends.
    EXPECT_EQ(r3.regions->rect.bottom, 139);
}

TEST(ProcCrop, ProjectionNeedsSolidEdges) {
    // Ragged specks only: no straight run anywhere.
    ImagePtr img = Board(120, 120, 100, {});
    // The step of 37 modulo 90 scatters the specks so that no two share a row or a column, and no
    // projection can build up an edge.
    for (int i = 0; i < 12; ++i) Px(img.get(), uint32_t(10 + i * 8), uint32_t(10 + (i * 37) % 90)) = 230;
    const IL_AUTOCROP_PARAM p = Param(0, 30);
    EXPECT_EQ(IL_AutoCropByProjection(img.get(), nullptr, &p, nullptr), IL_ERR_MEMORY);
    // An unsupported type gives a different code from a page without edges. GRAY16 is refused here
    // even though IL_AutoCrop accepts it.
    ImagePtr rgb16 = NewImg(IL_TYPE_GRAY16, 10, 10);
    EXPECT_EQ(IL_AutoCropByProjection(rgb16.get(), nullptr, &p, nullptr), IL_ERR_PARAM);
}

TEST(ProcCrop, LargestComponent) {
    ImagePtr img = Board(200, 150, 100, {{10, 10, 60, 40}, {80, 30, 190, 140}});
    const IL_AUTOCROP_PARAM p = Param(0, 30, 0, 2);
    Result r;
    IL_IMAGE cut = nullptr;
    ASSERT_EQ(IL_AutoCropByComponents(img.get(), &cut, &p, &r.rec), 0);
    ImagePtr pc(cut);
    // Both components are counted, but only the larger one is returned as a region: 110 x 110
    // pixels against 50 x 30.
    EXPECT_EQ(r.count, 2);
    ASSERT_TRUE(r.regions);
    const IL_RECT rc = r.regions->rect;  // inclusive edges shrunk by the margin of 2
    // Here the margin counts in pixels: 80 + 2 = 82 on the left, and 189 - 2 = 187 on the right,
    // where 189 is the last content column.
    EXPECT_EQ(rc.left, 82);
    EXPECT_EQ(rc.top, 32);
    EXPECT_EQ(rc.right, 187);
    EXPECT_EQ(rc.bottom, 137);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(Px(r.mask, 100, 100), 255);
    EXPECT_EQ(Px(r.mask, 20, 20), 0);
    const IL_AUTOCROP_PARAM big = Param(0, 30, 0, 80);
    EXPECT_EQ(IL_AutoCropByComponents(img.get(), &cut, &big, nullptr), IL_ERR_PARAM);  // out not null
    // A fresh null output is needed to reach the margin check, since cut still points at the first
    // result. 80 is more than half of both the component's side and the image's height.
    IL_IMAGE none = nullptr;
    EXPECT_EQ(IL_AutoCropByComponents(img.get(), &none, &big, nullptr), IL_ERR_PARAM);  // margin over half
    EXPECT_EQ(IL_AutoCropByComponents(img.get(), nullptr, &p, nullptr), 0);  // nothing asked for
}

TEST(ProcCrop, SixteenBitRangesUseTheirHighBytes) {
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 80, 60, 100);
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 80; ++x)
            reinterpret_cast<uint16_t *>(IL_Row(g16.get(), y))[x] = (x >= 10 && x < 70 && y >= 5 && y < 50) ? 50000 : 7000;
    // For 16-bit images the range's bytes are read as 16-bit limits, three low ones and then three
    // high ones, so the first high limit starts at byte 6. Backing 7000 has the high byte 27,
    // inside 0 to 30; content 50000 has 195 and lies outside.
    IL_COLOR_RANGE r16{};
    const uint16_t lo = 0, hi = 7680;  // high bytes 0 and 30
    std::memcpy(reinterpret_cast<uint8_t *>(&r16), &lo, 2);
    std::memcpy(reinterpret_cast<uint8_t *>(&r16) + 6, &hi, 2);
    int32_t found = 0;
    IL_CROP_REGION *reg = nullptr;
    ASSERT_EQ(IL_AutoCrop(g16.get(), 0, 0, 0, 1, &r16, &found, &reg, nullptr), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(reg->rect.left, 10);
    EXPECT_EQ(reg->rect.bottom, 50);
    // IL_AutoCrop hands the region buffer straight to the caller, with no Result to free it.
    IL_FreeBuffer(reg);
    for (int type : {IL_TYPE_GRAY4, IL_TYPE_RGB16}) {
        ImagePtr img = NewImg(type, 10, 10);
        EXPECT_EQ(IL_AutoCrop(img.get(), 0, 0, 0, 1, &r16, &found, &reg, nullptr), IL_ERR_PARAM);
    }
}

TEST(ProcCrop, GeneratedColourPageAllMethods) {
    PageSpec s;
    s.type = IL_TYPE_RGB24;
    s.dpi = 200;
    // An upright page lets the rectangle be compared directly with the margin and the true page
    // size.
    s.angle = 0;
    s.margin = 50;
    s.flags = IL_FLAG_PAD4 | IL_FLAG_BGR;
    PageTruth t;
    ImagePtr page(MakeScannedPage(s, &t));
    const IL_AUTOCROP_PARAM p = Param(0, 30, 5);
    for (int method = 0; method <= 2; ++method) {
        Result r;
        IL_IMAGE cut = nullptr;
        ASSERT_EQ(IL_AutoCropEx(page.get(), &cut, method, &p, &r.rec), 0) << method;
        ImagePtr pc(cut);
        ASSERT_TRUE(r.regions) << method;
        // One tolerance serves all three methods, which differ by a pixel or two: some report
        // exclusive ends and some the last content pixel, and a rectangle found on a reduced copy
        // is scaled up.
        EXPECT_NEAR(r.regions->rect.left, 50, 3) << method;
        EXPECT_NEAR(r.regions->rect.top, 50, 3) << method;
        EXPECT_NEAR(double(cut->block->width), double(t.page_w), 4) << method;
        EXPECT_NEAR(double(cut->block->height), double(t.page_h), 4) << method;
        // The cut keeps the blue-first order of the page, so its bytes need no swap.
        EXPECT_TRUE(cut->flags & IL_FLAG_BGR);
    }
}

TEST(ProcCrop, FindColorRun) {
    // At 10 dpi an inch is only 10 pixels, which keeps the image small. The 30 backing columns on
    // the left are well over that length.
    ImagePtr img = Board(60, 40, 10, {});
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 30; x < 60; ++x) Px(img.get(), x, y) = 230;  // content from column 30
    const IL_COLOR_RANGE r = Param(0, 30).range;
    const int32_t seg[3] = {0, 5, 60};
    // Starts at a value the search should not return, so the 0 below shows that the result was
    // written.
    double a = 99;
    ASSERT_EQ(IL_FindColorRun(img.get(), seg, 1, &r, &a), 0);  // a run of an inch (10 px): 0
    EXPECT_EQ(a, 0);
    // Start and end are equal, so there is nothing to scan; that counts as success with a result
    // of 0, not as an error.
    const int32_t empty[3] = {10, 5, 10};
    ASSERT_EQ(IL_FindColorRun(img.get(), empty, 1, &r, &a), 0);
    EXPECT_EQ(a, 0);
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    EXPECT_EQ(IL_FindColorRun(bw.get(), seg, 1, &r, &a), IL_ERR_PARAM);
    // Null has to be accepted, because Result's destructor passes it whenever a search returned no
    // regions.
    IL_FreeBuffer(nullptr);
}
