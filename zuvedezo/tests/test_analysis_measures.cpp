// Mean level and spread of an area, the rectangle-in-image test and copies
// in a chosen row order.
#include <gtest/gtest.h>

#include "test_proc_util.h"

TEST(LevelMeasures, MeanAndSpreadOfAnArea) {
    // Left half 100, right half 200 (colour: the rounded channel mean).
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        // In colour all three channels get the same value, so the channel mean equals the gray
        // level and one set of results serves both types.
        ImagePtr img = NewImg(type, 20, 10);
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                for (int k = 0; k < (type == IL_TYPE_RGB24 ? 3 : 1); ++k) Px(img.get(), x, y, k) = x < 10 ? 100 : 200;
        // A null rectangle stands for the whole image: (100 + 200) / 2 = 150.
        EXPECT_DOUBLE_EQ(IL_MeanLevel(img.get(), 3, nullptr), 150.0);
        // With 0 as the last argument, deviations are taken from the mean: both halves are 50 away
        // from 150, so the spread is 50.
        EXPECT_DOUBLE_EQ(IL_MeanAndSpread(img.get(), 3, nullptr, 0.0), 50.0);
        // With 100 they are taken from that level: 0 for the left half and 100 for the right, so
        // the root of 10000 / 2.
        EXPECT_DOUBLE_EQ(IL_MeanAndSpread(img.get(), 3, nullptr, 100.0), std::sqrt(5000.0));
        // Right and bottom are exclusive, so 20 is still inside a width of 20. One column more and
        // the answer is the neutral 128, as for a null image.
        const IL_RECT right = {10, 0, 20, 10}, outside = {10, 0, 21, 10};
        EXPECT_DOUBLE_EQ(IL_MeanLevel(img.get(), 3, &right), 200.0);
        EXPECT_DOUBLE_EQ(IL_MeanLevel(img.get(), 3, &outside), 128.0);
    }
    EXPECT_DOUBLE_EQ(IL_MeanLevel(nullptr, 3, nullptr), 128.0);
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    // A type that cannot be measured gives a negative code in the return value, unlike the 128
    // above.
    EXPECT_DOUBLE_EQ(IL_MeanLevel(bw.get(), 3, nullptr), -32767.0);
}

TEST(LevelMeasures, RectangleOutsideImage) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 20, 10);
    // Without an image only the rectangle itself is judged: negative or reversed edges. The limits
    // of width and height need the image, so rows two and three differ. An empty rectangle passes.
    struct Case {
        IL_RECT r;
        int with_image, without;
    } cases[] = {
        {{0, 0, 20, 10}, 0, 0},  {{0, 0, 21, 10}, 1, 0}, {{0, 0, 20, 11}, 1, 0},
        {{-1, 0, 5, 5}, 1, 1},   {{6, 0, 5, 5}, 1, 1},   {{0, 6, 5, 5}, 1, 1},
        {{5, 5, 5, 5}, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IL_RectOutsideImage(c.r, img.get()), c.with_image) << c.r.left << "," << c.r.top;
        EXPECT_EQ(IL_RectOutsideImage(c.r, nullptr), c.without);
    }
}

// The row order of the copy follows the argument alone, whichever order the input has, and the
// channel order is carried over.
TEST(RowOrder, CopiesInEitherOrderWithoutConsuming) {
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP | IL_FLAG_BGR)})
        for (int order : {0, 1}) {
            ImagePtr img = NewImg(IL_TYPE_RGB24, 7, 5, 100, flags | IL_FLAG_HANDOVER);
            FillPattern(img.get());
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_CopyWithRowOrder(img.get(), order, &out), 0);
            ImagePtr c(out);
            ASSERT_NE(c.get(), img.get());
            EXPECT_EQ(bool(c->flags & IL_FLAG_BOTTOMUP), order == 1);
            EXPECT_EQ(c->flags & IL_FLAG_BGR, flags & IL_FLAG_BGR);
            EXPECT_TRUE(img->flags & IL_FLAG_HANDOVER) << "input kept with its flag";
            // The flag has done its work and is cleared before the image goes into further calls,
            // so that img stays its only owner.
            img->flags &= ~uint32_t(IL_FLAG_HANDOVER);
            EXPECT_TRUE(SamePixels(c.get(), img.get()));
            // The slot now holds the copy, so the second call must refuse it.
            out = c.get();
            EXPECT_EQ(IL_CopyWithRowOrder(img.get(), order, &out), -32765);
        }
}
