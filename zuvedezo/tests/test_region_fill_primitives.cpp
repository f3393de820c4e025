// The small cleaning primitives: loose pixels, two-level thresholds by luma,
// the maximum-entropy threshold, and the customer paste and size-ratio slots.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// The text is drawn so that each rule meets one shape. The lone pixel at (8,2) goes and the 2 x 2
// square stays. The three-pixel line loses both ends but keeps its middle, so pixels are judged on
// the input and not on a half-cleaned result: judged in place, the line would be eaten from one
// end.
TEST(RegionFillPrimitives, LoosePixelsGoSquaresStay) {
    ImagePtr img = GrayFromText({
        "..........",
        "..........",
        "..##....#.",
        "..##......",
        "......###.",
        "..........",
        "#........#",
        "..........",
    });
    // The output handle has to be null on entry; the second call below passes a filled one and is
    // refused.
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_RemoveLoosePixels(img.get(), &out), 0);
    ImagePtr o(out);
    struct Case {
        int x, y, want;
    } cases[] = {{2, 2, 0},   {3, 3, 0},    // 2 x 2 square kept
                 {8, 2, 255},              // single pixel removed
                 {6, 4, 255}, {8, 4, 255}, // both ends of a line removed in one pass
                 {7, 4, 0},                // its middle kept
                 {0, 6, 0},   {9, 6, 0}};  // first and last columns never touched
    for (const Case &c : cases) EXPECT_EQ(Px(o.get(), c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(Px(img.get(), 8, 2), 0);  // input unchanged

    // Only the pointer is copied here, so o still owns the image. The refusal must leave it alone,
    // or the earlier result would leak or be freed twice.
    IL_IMAGE again = o.get();
    EXPECT_EQ(IL_RemoveLoosePixels(img.get(), &again), IL_ERR_PARAM);
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 8, 8);
    IL_IMAGE none = nullptr;
    EXPECT_EQ(IL_RemoveLoosePixels(colour.get(), &none), IL_ERR_PARAM);
    EXPECT_EQ(none, nullptr);
}

// A pixel whose luma equals the level counts as bright. For {200, 20, 200} the sum is 7600 + 1500
// + 3000 = 12100, and 12100 >> 7 = 94, so level 94 gives 255 while level 100 gives 0.
TEST(RegionFillPrimitives, ThresholdBinarizeUsesLumaOfMemoryOrder) {
    // (38 b0 + 75 b1 + 15 b2) >> 7 on the bytes in memory order.
    struct Case {
        uint8_t b[3];
        int level, want;
    } cases[] = {
        {{200, 20, 200}, 100, 0}, {{200, 20, 200}, 94, 255},  // 94
        {{0, 255, 0}, 150, 0},    {{0, 255, 0}, 149, 255},    // 149
        {{255, 0, 0}, 50, 255},   {{0, 0, 255}, 50, 0},       // 75 and 29: byte order matters
    };
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_RGB24, 1, 1);
        std::memcpy(&Px(img.get(), 0, 0), c.b, 3);
        ASSERT_EQ(IL_ThresholdBinarize(img.get(), c.level, 0, 255), 0);
        EXPECT_EQ(Px(img.get(), 0, 0, 1), c.want) << int(c.b[0]) << " level " << c.level;
    }
    ImagePtr gray = GrayFromText({"#."});
    // A value of -1 leaves pixels on that side of the level as they are, so the 0 stays and the
    // 255 becomes 7.
    EXPECT_EQ(IL_ThresholdBinarize(gray.get(), 128, -1, 7), 0);
    EXPECT_EQ(Px(gray.get(), 0, 0), 0);  // -1 keeps
    EXPECT_EQ(Px(gray.get(), 1, 0), 7);
    // A level beyond the 8-bit range is reported with the memory code, while a null image gives
    // the parameter code. Callers that tell the two apart depend on this.
    EXPECT_EQ(IL_ThresholdBinarize(gray.get(), 256, 0, 255), IL_ERR_MEMORY);
    EXPECT_EQ(IL_ThresholdBinarize(nullptr, 10, 0, 255), IL_ERR_PARAM);
}

// In the last case each level has p = 1/4. Two and two give ln 2 + ln 2 = 1.386, one and three
// give ln 3 = 1.099. All four levels in one class would also give ln 4, so an equal sum at a later
// t must not replace the first one found.
TEST(RegionFillPrimitives, MaximumEntropyThreshold) {
    struct Case {
        std::vector<std::string> rows;
        int want;
    } cases[] = {
        {{"##..", "##.."}, 255},  // equal 0 and 255: only t = 255 has a sum (ln 2)
        {{"####"}, 0},            // one level: every sum 0, the first t stays
        {{"#28.", "#28."}, 50},   // four equal levels: two and two (ln 4) beats one and three
    };
    for (const Case &c : cases) {
        ImagePtr img = GrayFromText(c.rows);
        // The start value 1 is no expected answer, so the one-level case proves that 0 is really
        // written.
        uint8_t t = 1;
        ASSERT_EQ(IL_GrayHistogramThreshold(img.get(), &t), 0);
        EXPECT_EQ(t, c.want);
    }
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 2, 2);
    uint8_t t = 0;
    EXPECT_EQ(IL_GrayHistogramThreshold(colour.get(), &t), IL_ERR_PARAM);
}

// Each row and each channel has its own value, the largest being 9 * 20 + 2 = 182, so a shifted
// row or a swapped channel shows up. IL_Row counts rows from the top of the picture in both
// storage orders.
ImagePtr Stripes(uint32_t flags) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 12, 10, 300, flags);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            for (int k = 0; k < 3; ++k) IL_Row(img.get(), y)[x * 3 + k] = uint8_t(y * 20 + k);
    return img;
}

TEST(RegionFillPrimitives, CustPasteLandsAtTheSameVisualPlaceForBothRowOrders) {
    ImagePtr patch = NewImg(IL_TYPE_GRAY8, 3, 2, 300);
    FillGray(patch.get(), 7);
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP)}) {
        ImagePtr page = Stripes(flags);
        // Right and bottom are exclusive: 7 - 4 = 3 columns and 7 - 5 = 2 rows, exactly the size
        // of the patch.
        IL_CUST_PASTE_PARAM p = {28, {4, 5, 7, 7}, patch.get()};
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_CustPasteImage(page.get(), &out, &p), 0);
        ImagePtr o(out);
        EXPECT_EQ(o->flags & IL_FLAG_BOTTOMUP, flags & IL_FLAG_BOTTOMUP);
        for (uint32_t y = 0; y < 10; ++y) {
            const std::vector<uint8_t> row = PictureRow(o.get(), y);
            for (uint32_t x = 0; x < 12; ++x) {
                const bool inside = x >= 4 && x < 7 && y >= 5 && y < 7;
                EXPECT_EQ(row[x * 3 + 1], inside ? 7 : uint8_t(y * 20 + 1)) << x << "," << y << " flags " << flags;
            }
        }
    }
    ImagePtr page = Stripes(IL_FLAG_PAD4);
    IL_IMAGE out = nullptr;
    // Four columns for a patch three wide: the paste refuses a rectangle of another size and does
    // not scale.
    IL_CUST_PASTE_PARAM wide = {28, {4, 5, 8, 7}, patch.get()};
    EXPECT_EQ(IL_CustPasteImage(page.get(), &out, &wide), IL_ERR_PARAM);
    IL_CUST_PASTE_PARAM empty = {28, {0, 0, 3, 2}, nullptr};
    EXPECT_EQ(IL_CustPasteImage(page.get(), &out, &empty), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
    // The table holds untyped pointers, so this cast must match the signature of IL_CustPasteImage
    // exactly.
    auto slot = reinterpret_cast<int (*)(IL_IMAGE, IL_IMAGE *, const IL_CUST_PASTE_PARAM *)>(
        IL_GetCustFunctionTable()[27]);
    EXPECT_EQ(slot(page.get(), &out, &empty), IL_ERR_PARAM);
}

TEST(RegionFillPrimitives, CustDeskewSizeRatioPerMilleOfTheOutput) {
    // A white page on a black backing; the deskewed page is about 3000 pixels wide.
    ImagePtr page = NewImg(IL_TYPE_GRAY8, 3100, 400, 300);
    FillGray(page.get(), 0);
    for (uint32_t y = 50; y < 350; ++y) std::memset(IL_Row(page.get(), y) + 50, 255, 3000);
    IL_IMAGE out = nullptr;
    double ratios[2] = {-1, -1};
    // 2.54 cm at 300 dpi are 300 pixels, which is about 100 per mille of a page 3000 pixels wide.
    IL_PHYSICAL_RECT cm = {1, 0.0, 0.0, 2.54, 1.0};
    ASSERT_EQ(IL_CustDeskewSizeRatio(page.get(), &out, ratios, cm), 0);
    ImagePtr o(out);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(ratios[0], std::trunc(300.0 / o->block->width * 1000));
    EXPECT_NEAR(ratios[0], 100, 1);
    // Here the rectangle is in pixels. Only the difference of the edges counts, so the offset of
    // 10 cancels out: half the width gives 500 and the full height 1000.
    IL_PHYSICAL_RECT px = {7, 10.0, 0.0, 10.0 + o->block->width / 2.0, double(o->block->height)};
    IL_IMAGE out2 = nullptr;
    ASSERT_EQ(IL_CustDeskewSizeRatio(page.get(), &out2, ratios, px), 0);
    ImagePtr o2(out2);
    EXPECT_EQ(ratios[0], 500);
    EXPECT_EQ(ratios[1], 1000);

    // In turn: no width, no height, left beyond right, top beyond bottom.
    struct Bad {
        IL_PHYSICAL_RECT r;
    } bad[] = {{{0, 0, 0, 0, 1}}, {{0, 0, 0, 1, 0}}, {{0, 2, 0, 1, 1}}, {{0, 0, 2, 1, 1}}};
    for (const Bad &b : bad) {
        IL_IMAGE none = nullptr;
        EXPECT_EQ(IL_CustDeskewSizeRatio(page.get(), &none, ratios, b.r), IL_ERR_PARAM);
        EXPECT_EQ(none, nullptr);
    }
    // A filled output handle gives the memory code here, unlike IL_RemoveLoosePixels, which
    // answers with the parameter code.
    IL_IMAGE taken = o.get();
    EXPECT_EQ(IL_CustDeskewSizeRatio(page.get(), &taken, ratios, cm), IL_ERR_MEMORY);
    EXPECT_EQ(taken, o.get());
}

}  // namespace
