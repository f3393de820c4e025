// Canvas and region lists: the page at its offset, margins in the canvas
// colour for 8-bit and 16-bit pages (16-bit: each byte x 257), the wanted row
// order, refusals; region lists released whatever their count.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_proc_util.h"

namespace {

// Looks both functions up by name at run time, so the test program links even when they are absent
// and the tests that need them can skip. dlsym sees only dynamic symbols: functions linked into
// the executable itself must be exported, or the lookup returns null and those tests skip.
bool CanvasLinked() {
    return dlsym(RTLD_DEFAULT, "IL_AddBorder") != nullptr && dlsym(RTLD_DEFAULT, "IL_CopyWithRowOrder") != nullptr;
}

// Sample k of pixel (x, y) as a number, 8-bit or 16-bit.
uint32_t Sample(IL_IMAGE img, uint32_t x, uint32_t y, int k) {
    // The index counts samples, not bytes, because 16-bit rows are cast first: channel 1 of pixel
    // 2 in an RGB48 row is word 7, at bytes 14 and 15. Channels come in storage order, so for a
    // BGR page k = 0 is blue.
    const int t = int(img->block->type);
    const int K = (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) ? 3 : 1;
    if (t == IL_TYPE_GRAY16 || t == IL_TYPE_RGB48) return reinterpret_cast<uint16_t *>(IL_Row(img, y))[x * K + k];
    return IL_Row(img, y)[x * K + k];
}

TEST(ExpandCanvas, PageAtItsOffsetOnTheCanvasColour) {
    if (!CanvasLinked()) GTEST_SKIP() << "margins or row-order copies not in this build";
    // Red sits in the low byte, then green, then blue. Gray margins take the low byte, 10, and
    // 16-bit ones 10 x 257 = 2570.
    const int32_t colour = 10 | (20 << 8) | (30 << 16);
    struct Case {
        int type;
        uint32_t page_flags;
        int32_t flags;
        // Gray cases have one channel, so only the first entry is compared.
        uint32_t want[3];  // margin samples in storage order
    } cases[] = {{IL_TYPE_GRAY8, IL_FLAG_PAD4, 0, {10, 10, 10}},
                 {IL_TYPE_RGB24, IL_FLAG_PAD4, 0, {10, 20, 30}},
                 {IL_TYPE_RGB24, IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP, 4, {30, 20, 10}},
                 {IL_TYPE_GRAY16, IL_FLAG_PAD4, 0, {2570, 2570, 2570}},
                 {IL_TYPE_RGB48, IL_FLAG_PAD4, 4, {2570, 5140, 7710}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type);
        ImagePtr page = NewImg(c.type, 7, 5, 100, c.page_flags);
        FillPattern(page.get(), 6);
        // The 7 x 5 page goes to (3, 2) on a 12 x 9 canvas, which leaves margins of 3 on the left
        // and 2 on each other side, so every side is tested.
        const IL_CANVAS_PARAM p = {28, 3, 2, c.flags, colour, 12, 9};
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ExpandCanvas(page.get(), &out, &p), 0);
        // Takes ownership at once, so the canvas is released even if a later ASSERT leaves the
        // test.
        ImagePtr canvas(out);
        ASSERT_EQ(canvas->block->width, 12u);
        ASSERT_EQ(canvas->block->height, 9u);
        // The row order follows bit 4 of the record's flags, not the page: the last case asks for
        // a bottom-up canvas from a page without that flag, and the pixels must still match at the
        // same y.
        EXPECT_EQ(canvas->flags & IL_FLAG_BOTTOMUP, (c.flags & 4) ? uint32_t(IL_FLAG_BOTTOMUP) : 0u);
        const int K = (c.type == IL_TYPE_RGB24 || c.type == IL_TYPE_RGB48) ? 3 : 1;
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 12; ++x) {
                const bool in = x >= 3 && x < 10 && y >= 2 && y < 7;
                for (int k = 0; k < K; ++k) {
                    const uint32_t want = in ? Sample(page.get(), x - 3, y - 2, k) : c.want[k];
                    ASSERT_EQ(Sample(canvas.get(), x, y, k), want) << x << "," << y << " channel " << k;
                }
            }
    }
}

TEST(ExpandCanvas, ExactFitAndNoBottomMargin) {
    if (!CanvasLinked()) GTEST_SKIP() << "margins or row-order copies not in this build";
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 6, 4);
    FillPattern(page.get(), 2);
    struct Case {
        // The first canvas is exactly the page. In the second the page ends flush at the right and
        // bottom: 2 + 6 = 8 and 3 + 4 = 7.
        IL_CANVAS_PARAM p;
    } cases[] = {{{28, 0, 0, 0, 0, 6, 4}}, {{28, 2, 3, 0, 0, 8, 7}}};
    for (const Case &c : cases) {
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ExpandCanvas(page.get(), &out, &c.p), 0);
        ImagePtr canvas(out);
        ASSERT_EQ(canvas->block->height, uint32_t(c.p.nHeight));
        for (uint32_t y = 0; y < 4; ++y)
            EXPECT_EQ(std::vector<uint8_t>(IL_Row(canvas.get(), y + c.p.nOffsetY) + c.p.nOffsetX,
                                           IL_Row(canvas.get(), y + c.p.nOffsetY) + c.p.nOffsetX + 6),
                      PictureRow(page.get(), y));
    }
}

TEST(ExpandCanvas, Refusals) {
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 6, 4);
    // held already points to an image; an output that isn't null on entry must be refused.
    IL_IMAGE out = nullptr, held = page.get();
    const IL_CANVAS_PARAM ok = {28, 0, 0, 0, 0, 10, 10};
    EXPECT_EQ(IL_ExpandCanvas(nullptr, &out, &ok), IL_ERR_PARAM);
    EXPECT_EQ(IL_ExpandCanvas(page.get(), nullptr, &ok), IL_ERR_PARAM);
    EXPECT_EQ(IL_ExpandCanvas(page.get(), &held, &ok), IL_ERR_PARAM);
    EXPECT_EQ(IL_ExpandCanvas(page.get(), &out, nullptr), IL_ERR_PARAM);
    // Each record breaks one limit for the 6 x 4 page: width 5, height 3, 5 + 6 = 11 columns, 7 +
    // 4 = 11 rows, and a negative offset. A page that doesn't fit has its own code, distinct from
    // the one for bad arguments.
    const IL_CANVAS_PARAM small[] = {{28, 0, 0, 0, 0, 5, 10}, {28, 0, 0, 0, 0, 10, 3}, {28, 5, 0, 0, 0, 10, 10},
                                     {28, 0, 7, 0, 0, 10, 10}, {28, -1, 0, 0, 0, 10, 10}};
    for (const IL_CANVAS_PARAM &p : small) EXPECT_EQ(IL_ExpandCanvas(page.get(), &out, &p), IL_ERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

TEST(FreeRegionList, ReleasesTheRectanglesWhateverTheCount) {
    // Both rounds allocate two rectangles, so with a count of 0 the release must go by the
    // pointer. IL_FreeHistogramAnalysis differs: it leaves lists alone when their counts are 0.
    for (int32_t count : {0, 2}) {
        IL_REGION_LIST list = {24, static_cast<IL_RECT *>(std::malloc(2 * sizeof(IL_RECT))), count, nullptr};
        IL_FreeRegionList(&list);  // the sanitizer reports a leak otherwise
        const IL_RECT *left = list.pRects;  // a packed member: read by value
        EXPECT_EQ(left, nullptr);
        // A second call on the emptied list must do nothing, which relies on the pointer having
        // been cleared by the first.
        IL_FreeRegionList(&list);
    }
    IL_FreeRegionList(nullptr);
}

}  // namespace
