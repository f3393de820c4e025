// Relief shading: flat areas, steps facing towards and away from the light,
// border gradients that agree with the interior ones, and refusals.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// A failed call is recorded but does not end the test, and the returned pointer is then null, so
// callers assert on it before reading pixels.
ImagePtr Relief(IL_IMAGE img, const IL_BUMPMAP_PARAM &p) {
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_BumpMap(img, &out, &p), 0);
    return ImagePtr(out);
}

// Every pixel holds `v`.
bool Uniform(IL_IMAGE img, uint8_t v) {
    // The scan stops at the first mismatch, and an image without pixels counts as uniform.
    for (uint32_t y = 0; y < img->block->height; ++y)
        for (uint32_t x = 0; x < img->block->width; ++x)
            if (Px(img, x, y) != v) return false;
    return true;
}

// With midGray set, a flat page comes out as 128 whatever the elevation. Without it, the wanted
// shade is 256 times the sine of the elevation: 181.02 gives 181 at 45 degrees, and 128 at 30.
TEST(Relief, FlatAreas) {
    struct Case {
        double contrast;
        int32_t midGray;
        double elevation;
        uint8_t want;
    } cases[] = {{7.0, 1, 45.0, 128}, {0.0, 0, 45.0, 181}, {0.0, 0, 30.0, 128}, {7.0, 1, 60.0, 128}};
    for (const Case &c : cases) {
        // Padded, bottom-up storage is used so that neither row order nor row padding may disturb
        // a flat result.
        ImagePtr img = NewImg(IL_TYPE_GRAY8, 9, 7, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
        FillGray(img.get(), 77);
        IL_BUMPMAP_PARAM p = {48, 90.0, 90.0, c.elevation, 315.0, c.contrast, c.midGray};
        ImagePtr r = Relief(img.get(), p);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->block->type, uint32_t(IL_TYPE_GRAY8));
        EXPECT_TRUE(Uniform(r.get(), c.want)) << c.contrast << " " << c.elevation;
    }
}

TEST(Relief, StepsFacingTheLightAreBrightAwayDark) {
    // The contrast estimate's record: light from the upper left.
    const IL_BUMPMAP_PARAM p = {48, 90.0, 90.0, 45.0, 315.0, 7.0, 1};
    struct Case {
        uint8_t left, right;
        bool bright;
    } cases[] = {{0, 255, true}, {255, 0, false}};
    // The step lies between columns 9 and 10, and both must react because each has the other as a
    // neighbour. Columns 3 and 16 are six columns away from it and must keep the flat value 128.
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_GRAY8, 20, 10);
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 20; ++x) Px(img.get(), x, y) = x < 10 ? c.left : c.right;
        ImagePtr r = Relief(img.get(), p);
        ASSERT_TRUE(r);
        for (uint32_t y = 0; y < 10; ++y) {
            EXPECT_EQ(Px(r.get(), 3, y), 128);
            EXPECT_EQ(Px(r.get(), 16, y), 128);
            for (uint32_t x : {9u, 10u}) {
                if (c.bright)
                    EXPECT_GT(Px(r.get(), x, y), 170) << x << "," << y;
                else
                    EXPECT_LT(Px(r.get(), x, y), 60) << x << "," << y;
            }
        }
    }
}

TEST(Relief, BorderGradientsMatchTheInterior) {
    // A ramp rising 10 a column has dx = -10 and dy = 0 everywhere.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 12, 6);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 12; ++x) Px(img.get(), x, y) = uint8_t(10 * x);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            // Both outputs start at 1, a value the ramp cannot give, so a border call that wrote
            // nothing would be noticed.
            double dx = 1, dy = 1;
            const bool border = x == 0 || y == 0 || x == 11 || y == 5;
            // The function answers for border pixels only; an interior position is a parameter
            // error. At x = 0 the gradient is 0 - 10 = -10, the same as between any two
            // neighbouring columns.
            EXPECT_EQ(IL_EdgeGradient(img.get(), int32_t(x), int32_t(y), &dx, &dy, 1.0, 1.0),
                      border ? 0 : IL_ERR_PARAM);
            if (border) {
                EXPECT_DOUBLE_EQ(dx, -10.0) << x << "," << y;
                EXPECT_DOUBLE_EQ(dy, 0.0) << x << "," << y;
            }
        }
    const IL_BUMPMAP_PARAM p = {48, 1.0, 1.0, 45.0, 315.0, 0.0, 0};
    ImagePtr r = Relief(img.get(), p);
    ASSERT_TRUE(r);
    // An interior pixel serves as the reference, so no particular shade is fixed: the border only
    // has to be shaded like the inside.
    EXPECT_TRUE(Uniform(r.get(), Px(r.get(), 5, 3)));
}

TEST(Relief, Refusals) {
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 8, 8);
    // Two columns leave no pixel with a neighbour on both sides, so the page is refused.
    ImagePtr thin = NewImg(IL_TYPE_GRAY8, 2, 8);
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 8, 8);
    const IL_BUMPMAP_PARAM p = {48, 90.0, 90.0, 45.0, 315.0, 7.0, 1};
    IL_BUMPMAP_PARAM zero = p;
    // Only the horizontal scale is zeroed, which shows that one zero scale is enough for a
    // refusal.
    zero.scaleX = 0;
    IL_IMAGE out = nullptr, held = gray.get();
    EXPECT_EQ(IL_BumpMap(nullptr, &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(gray.get(), nullptr, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(gray.get(), &held, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(gray.get(), &out, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(thin.get(), &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(gray.get(), &out, &zero), IL_ERR_PARAM);
    EXPECT_EQ(IL_BumpMap(colour.get(), &out, &p), IL_ERR_UNSUPPORTED);
    // The slot was shared by the refused calls, so this one check shows that none of them left an
    // image in it.
    EXPECT_EQ(out, nullptr);
    // Values are rounded and clamped; positions outside are ignored.
    IL_SetGray(gray.get(), 1, 1, 300.0);
    // Halves round up, so 12.5 is stored as 13, while 300 is limited to 255 and -4 to 0.
    IL_SetGray(gray.get(), 2, 1, 12.5);
    IL_SetGray(gray.get(), 3, 1, -4.0);
    // Column 8 is the first one past the right edge of the 8-pixel page, and the write must be
    // dropped without touching other memory.
    IL_SetGray(gray.get(), 8, 1, 9.0);
    EXPECT_EQ(Px(gray.get(), 1, 1), 255);
    EXPECT_EQ(Px(gray.get(), 2, 1), 13);
    EXPECT_EQ(Px(gray.get(), 3, 1), 0);
}

}  // namespace
