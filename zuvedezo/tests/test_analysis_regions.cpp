// Region evaluation and the plain-document analysis: argument limits, smooth
// picture-like areas found, plain white pages kept as documents.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// The gradient peaks at (798 * 255) / 800 = 254 on a 400 x 400 page, so the cast does not wrap.
// Without it every pixel is 255.
ImagePtr Page(int type, uint32_t w, uint32_t h, bool gradient, uint32_t dpi = 300) {
    ImagePtr img = NewImg(type, w, h, dpi);
    const int K = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = gradient ? uint8_t((x + y) * 255 / (w + h)) : 255;
    return img;
}

}  // namespace

// The page is blank and valid, and each case changes one thing: the width, the size, the band or
// the rectangle.
TEST(EvaluateRegions, ArgumentLimits) {
    ImagePtr small = Page(IL_TYPE_GRAY8, 150, 300, false);
    ImagePtr img = Page(IL_TYPE_GRAY8, 400, 400, false);
    int32_t flags[2] = {7, 7};
    // No rectangles are given here, so the areas come from the band, and the band may not be 0.
    IL_REGION_EVAL_PARAM band = {36, nullptr, 0, 2.15, 0.5, 400};
    EXPECT_EQ(IL_EvaluateRegions(small.get(), &band, flags), IL_ERR_PARAM);
    IL_REGION_EVAL_PARAM bad_size = band;
    bad_size.size = 32;
    EXPECT_EQ(IL_EvaluateRegions(img.get(), &bad_size, flags), IL_ERR_PARAM);
    IL_REGION_EVAL_PARAM no_band = band;
    no_band.band = 0;
    EXPECT_EQ(IL_EvaluateRegions(img.get(), &no_band, flags), IL_ERR_PARAM);
    const struct {
        IL_RECT r;
        int rc;
    } rects[] = {
        {{0, 0, 199, 300}, IL_ERR_PARAM},   // 199 wide
        {{0, 0, 300, 401}, IL_ERR_PARAM},   // outside
        {{-1, 0, 300, 300}, IL_ERR_PARAM},
        {{300, 300, 0, 0}, 0},              // normalised
    };
    for (const auto &c : rects) {
        // The call puts reversed edges in order in the caller's own rectangle, so it gets a copy
        // and the table stays as written.
        IL_RECT r = c.r;
        IL_REGION_EVAL_PARAM p = {36, &r, 1, 2.15, 0.5, 0};
        EXPECT_EQ(IL_EvaluateRegions(img.get(), &p, flags), c.rc) << c.r.left << "," << c.r.right;
        // {300, 300, 0, 0} comes back as 0 to 300. The flag is 1 because the page is plain white.
        if (c.rc == 0) {
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.right, 300);
            EXPECT_EQ(flags[0], 1);
        }
    }
}

// A flag of 0 means picture-like and 1 means not. Gray and colour gradients must agree.
TEST(EvaluateRegions, SmoothGradientIsPictureLike) {
    const struct {
        int type;
        bool gradient;
        int32_t want;
    } cases[] = {{IL_TYPE_GRAY8, true, 0}, {IL_TYPE_RGB24, true, 0}, {IL_TYPE_GRAY8, false, 1}};
    for (const auto &c : cases) {
        ImagePtr img = Page(c.type, 400, 400, c.gradient);
        int32_t flag = 7;
        IL_REGION_EVAL_PARAM p = {36, nullptr, 0, 2.15, 0.5, 400};
        ASSERT_EQ(IL_EvaluateRegions(img.get(), &p, &flag), 0);
        EXPECT_EQ(flag, c.want) << c.type << " " << c.gradient;
        // The second rectangle is smaller and differs in width and height. Each rectangle fills
        // its own flag in the same order, and both must give the answer of the whole page.
        IL_RECT r[2] = {{0, 0, 400, 400}, {0, 0, 300, 250}};
        int32_t flags[2] = {7, 7};
        IL_REGION_EVAL_PARAM pr = {36, r, 2, 2.15, 0.5, 0};
        ASSERT_EQ(IL_EvaluateRegions(img.get(), &pr, flags), 0);
        EXPECT_EQ(flags[0], c.want);
        EXPECT_EQ(flags[1], c.want);
    }
}

// The answers run the same way as the region flags: 1 for a plain document and 0 for a picture.
TEST(AutoEnhanceAnalyze, PlainDocumentsAndPictures) {
    const IL_AUTOENHANCE_ANALYSIS a = {200.0, 160.0, 30.0, 1.6, 2.0};
    const struct {
        int type;
        bool gradient;
        int32_t want;
    } cases[] = {{IL_TYPE_RGB24, false, 1}, {IL_TYPE_GRAY8, false, 1}, {IL_TYPE_RGB24, true, 0}};
    for (const auto &c : cases) {
        ImagePtr img = Page(c.type, 400, 400, c.gradient);
        // The start value 7 shows whether the call wrote its answer.
        int32_t flag = 7;
        ASSERT_EQ(IL_AutoEnhanceAnalyze(img.get(), &a, &flag), 0);
        EXPECT_EQ(flag, c.want) << c.type << " " << c.gradient;
    }
    // A palette image is refused, whatever it shows.
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 8, 8);
    int32_t flag = 0;
    EXPECT_EQ(IL_AutoEnhanceAnalyze(pal.get(), &a, &flag), IL_ERR_PARAM);
}
