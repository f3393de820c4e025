// Brightness, contrast, automatic levels, gamma, the two-sided curve and the
// sharpness measure: table values, channel handling and result codes.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// 256 x 1 gray ramp 0..255.
ImagePtr Ramp() {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 256, 1);
    // Each value sits at the column of the same number, so column v of a filtered ramp reads as
    // entry v of the tone table.
    for (int v = 0; v < 256; ++v) IL_Row(img.get(), 0)[v] = uint8_t(v);
    return img;
}

// Progress callback that returns 0, which asks the filter to stop; the brightness test expects a
// null image in that case.
int Stop(int, int, void *) { return 0; }

}  // namespace

TEST(ProcTone, BrightnessTables) {
    ImagePtr ramp = Ramp();
    // The fields are red, green, blue and overall percent. The expected values fit a shift of
    // trunc(2.55 x percent + 0.5): 20 gives 51, and -100 gives trunc(-254.5) = -254, which is why
    // white ends at 1 and not 0.
    const IL_LEVEL_PARAM up = {0, 0, 0, 100}, down = {0, 0, 0, -100}, some = {0, 0, 0, 20};
    ImagePtr a(IL_ApplyBrightness(ramp.get(), &up, 0, nullptr, nullptr));
    ImagePtr b(IL_ApplyBrightness(ramp.get(), &down, 0, nullptr, nullptr));
    ImagePtr c(IL_ApplyBrightness(ramp.get(), &some, 0, nullptr, nullptr));
    ASSERT_TRUE(a && b && c);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(IL_Row(a.get(), 0)[v], 255);
        EXPECT_EQ(IL_Row(b.get(), 0)[v], v == 255 ? 1 : 0);
        EXPECT_EQ(IL_Row(c.get(), 0)[v], std::min(255, v + 51));
    }
    // Colour: overall 50 with red -50 keeps red; the channels follow storage order.
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)}) {
        ImagePtr rgb = NewImg(IL_TYPE_RGB24, 1, 1, 100, flags);
        const bool bgr = flags & IL_FLAG_BGR;
        uint8_t *p = IL_Row(rgb.get(), 0);
        p[bgr ? 2 : 0] = 100;  // red
        p[1] = 100;
        p[bgr ? 0 : 2] = 100;
        // Overall and channel values add up before the shift: red gets 50 - 50 = 0 and stays 100,
        // while green and blue get 50, a shift of 128, and reach 228.
        const IL_LEVEL_PARAM mix = {-50, 0, 0, 50};
        ImagePtr r(IL_ApplyBrightness(rgb.get(), &mix, 0, nullptr, nullptr));
        ASSERT_TRUE(r);
        const uint8_t *q = IL_Row(r.get(), 0);
        EXPECT_EQ(q[bgr ? 2 : 0], 100);
        EXPECT_EQ(q[1], 228);
        EXPECT_EQ(q[bgr ? 0 : 2], 228);
    }
    EXPECT_EQ(IL_ApplyBrightness(ramp.get(), &up, 0, Stop, nullptr), nullptr);
}

TEST(ProcTone, ContrastCurve) {
    ImagePtr ramp = Ramp();
    const IL_LEVEL_PARAM hard = {0, 0, 0, 100}, flat = {0, 0, 0, -100}, half = {0, 0, 0, 50}, soft = {0, 0, 0, -50};
    ImagePtr h(IL_ApplyContrast(ramp.get(), &hard, 0, nullptr, nullptr));
    ImagePtr f(IL_ApplyContrast(ramp.get(), &flat, 0, nullptr, nullptr));
    ImagePtr m(IL_ApplyContrast(ramp.get(), &half, 0, nullptr, nullptr));
    ImagePtr s(IL_ApplyContrast(ramp.get(), &soft, 0, nullptr, nullptr));
    ASSERT_TRUE(h && f && m && s);
    for (int v = 0; v < 256; ++v) {
        // Full contrast collapses the ramp to a step at 128, and -100 flattens it to the middle
        // value.
        EXPECT_EQ(IL_Row(h.get(), 0)[v], v < 128 ? 0 : 255);
        EXPECT_EQ(IL_Row(f.get(), 0)[v], 128);
    }
    // 50: w = 64, lo = 64; 100 -> (100 - 64) / 0.5 = 72; 160 -> 128 + 64 = 192; 200 -> L
    EXPECT_EQ(IL_Row(m.get(), 0)[100], 72);
    EXPECT_EQ(IL_Row(m.get(), 0)[160], 192);
    EXPECT_EQ(IL_Row(m.get(), 0)[200], 255);
    // 50 lies below the lower bound of 64 and is clamped to black, just as 200 lies above 192 and
    // becomes white.
    EXPECT_EQ(IL_Row(m.get(), 0)[50], 0);
    // -50: halfway towards the middle
    EXPECT_EQ(IL_Row(s.get(), 0)[0], 64);
    // 128 + 127 / 2 is 191.5, rounded up to 192.
    EXPECT_EQ(IL_Row(s.get(), 0)[255], 192);
    // Colour: overall and channel value both set bend that channel twice.
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 1, 1);
    uint8_t *p = IL_Row(rgb.get(), 0);
    p[0] = p[1] = p[2] = 40;
    // Only green has its own value here, so red is bent once by the overall -50 and green a second
    // time, starting from red's result of 84.
    const IL_LEVEL_PARAM twice = {0, -50, 0, -50};
    ImagePtr t(IL_ApplyContrast(rgb.get(), &twice, 0, nullptr, nullptr));
    ASSERT_TRUE(t);
    EXPECT_EQ(IL_Row(t.get(), 0)[0], 84);   // 128 - 88 / 2
    EXPECT_EQ(IL_Row(t.get(), 0)[1], 106);  // then 128 - 44 / 2
}

TEST(ProcTone, TablesForEveryTypeThatHasThem) {
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 2, 1);
    reinterpret_cast<uint16_t *>(IL_Row(g16.get(), 0))[0] = 1000;
    const IL_LEVEL_PARAM up = {0, 0, 0, 10};
    ImagePtr r(IL_ApplyBrightness(g16.get(), &up, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    // Ten percent of 65535 is 6553.5, rounded to 6554: the shift is scaled to the 16-bit range and
    // not widened from an 8-bit table.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(r.get(), 0))[0], 1000 + 6554);
    ImagePtr c48 = NewImg(IL_TYPE_RGB48, 2, 2);
    // The temporary ImagePtr frees the result once it has been tested for null.
    EXPECT_TRUE(ImagePtr(IL_ApplyContrast(c48.get(), &up, 0, nullptr, nullptr)));
    // Bilevel, 4-bit, palette and packed 16-bit colour images have no table; both functions signal
    // this with a null result, as they have no error code to return.
    for (int type : {IL_TYPE_BW, IL_TYPE_GRAY4, IL_TYPE_PAL4, IL_TYPE_PAL8, IL_TYPE_RGB16}) {
        ImagePtr img = NewImg(type, 4, 4);
        EXPECT_EQ(IL_ApplyBrightness(img.get(), &up, 0, nullptr, nullptr), nullptr) << type;
        EXPECT_EQ(IL_ApplyContrast(img.get(), &up, 0, nullptr, nullptr), nullptr) << type;
    }
    EXPECT_EQ(IL_ApplyBrightness(g16.get(), nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(ProcTone, AutomaticLevelsAndGamma) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 4, 4);
    FillGray(img.get(), 128);
    IL_IMAGE out = nullptr;
    // The mean already equals the target of 128, so the correction must leave the pixels as they
    // are.
    ASSERT_EQ(IL_AutoGamma(img.get(), &out, 128.0), 0);
    ImagePtr po(out);
    EXPECT_TRUE(SamePixels(out, img.get()));
    IL_IMAGE none = nullptr;
    // Mode 3 returns 0 without producing an image, so a zero code alone does not prove that the
    // output pointer is set.
    EXPECT_EQ(IL_AutoLevel(img.get(), &none, 3, 0), 0);
    EXPECT_EQ(none, nullptr);
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 4, 4);
    // Modes 1 and 2 refuse 16-bit gray, while mode 0 below accepts it.
    EXPECT_EQ(IL_AutoLevel(g16.get(), &none, 1, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoLevel(g16.get(), &none, 2, 0), IL_ERR_PARAM);
    ASSERT_EQ(IL_AutoLevel(g16.get(), &none, 0, 0.01), 0);  // clip levels take 16-bit images
    IL_FreeImage(none);
    // Cleared after freeing because the same variable is passed as output again at the end of the
    // test.
    none = nullptr;
    // Dark image: gamma lifts its mean towards the target.
    ImagePtr dark = NewImg(IL_TYPE_RGB24, 8, 8);
    // x + y peaks at 23 + 7 = 30, so the samples run from 20 to 50 with a mean of 35, far below
    // the middle.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 24; ++x) IL_Row(dark.get(), y)[x] = uint8_t(20 + (x + y) % 40);
    IL_IMAGE g = nullptr, l = nullptr, c = nullptr;
    ASSERT_EQ(IL_AutoLevel(dark.get(), &g, 1, 0), 0);
    ASSERT_EQ(IL_AutoLevel(dark.get(), &l, 2, 0), 0);
    // With a clip share of 0 no pixels are cut off, so the darkest and brightest samples must land
    // exactly on 0 and 255.
    ASSERT_EQ(IL_AutoLevel(dark.get(), &c, 0, 0.0), 0);
    ImagePtr pg(g), pl(l), pc(c);
    auto mean = [](IL_IMAGE im) {
        double s = 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 24; ++x) s += IL_Row(im, y)[x];
        // 8 rows of 24 samples, all channels taken together.
        return s / 192;
    };
    EXPECT_NEAR(mean(g), 128, 25);
    EXPECT_GT(mean(l), mean(dark.get()) + 20);
    uint8_t lo = 255, hi = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            lo = std::min(lo, IL_Row(c, y)[x]);
            hi = std::max(hi, IL_Row(c, y)[x]);
        }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 4, 4);
    EXPECT_EQ(IL_AutoGamma(pal.get(), &none, 128), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoGamma(nullptr, &none, 128), IL_ERR_PARAM);
}

TEST(ProcTone, TwoSidedCurve) {
    // Bright paper with dark text; paper fill without a candidate paints the paper black.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 10, 10);
    // Columns 0 to 2 hold text values 30 to 39, rising by row; the other seven hold paper values
    // 233 to 239, rising by column.
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) Px(img.get(), x, y) = (x < 3) ? uint8_t(30 + y) : uint8_t(230 + x);
    const IL_GAMMACURVE_PARAM no_paper = {1.0f, 0, 0.5f, 1, 0.9f, 0};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoGammaCurve(img.get(), &out, no_paper), 0);
    ImagePtr po(out);
    for (uint32_t y = 0; y < 10; ++y) {
        EXPECT_EQ(Px(out, 8, y), 0);
        // Column 0 holds 30 + y, so rows 0 to 4 cover 30 to 34. Darker rows end there; beyond the
        // dark point the curve may change the value, so later rows are not checked.
        if (y <= 4) {
            EXPECT_EQ(Px(out, 0, y), Px(img.get(), 0, y));  // slope 1 keeps shadows up to the dark point 34
        }
    }
    // The same curve with paper fill turned off, so the paper is no longer replaced.
    const IL_GAMMACURVE_PARAM curve = {1.0f, 0, 0.5f, 0, 0, 0};
    IL_IMAGE o2 = nullptr;
    ASSERT_EQ(IL_AutoGammaCurve(img.get(), &o2, curve), 0);
    ImagePtr p2(o2);
    EXPECT_GE(Px(o2, 8, 0), Px(img.get(), 8, 0));  // highlights lifted
    ImagePtr bw = NewImg(IL_TYPE_BW, 4, 4);
    IL_IMAGE o3 = nullptr;
    EXPECT_EQ(IL_AutoGammaCurve(bw.get(), &o3, curve), IL_ERR_PARAM);
}

TEST(ProcTone, Sharpness) {
    // Starts at a value none of the cases yields, so the first 0 proves that the function wrote
    // its result.
    uint32_t v = 99;
    ImagePtr flat = NewImg(IL_TYPE_GRAY8, 5, 4);
    FillGray(flat.get(), 50);
    ASSERT_EQ(IL_MeasureSharpness(flat.get(), &v), 0);
    EXPECT_EQ(v, 0u);
    // 2 x 1 image 0, 10: two ordered pairs of 100 each.
    ImagePtr two = NewImg(IL_TYPE_GRAY8, 2, 1);
    // Only the second pixel is set; the first relies on NewImg starting at 0. The squared
    // difference 10 x 10 counts once from each side, and 200 over two pairs gives 100.
    IL_Row(two.get(), 0)[1] = 10;
    ASSERT_EQ(IL_MeasureSharpness(two.get(), &v), 0);
    EXPECT_EQ(v, 100u);
    // A single pixel has no neighbour to compare with; the measure must return 0 and not divide by
    // a pair count of zero.
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    ASSERT_EQ(IL_MeasureSharpness(one.get(), &v), 0);
    EXPECT_EQ(v, 0u);
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 2, 2);
    // Colour images are refused, as is a null result pointer.
    EXPECT_EQ(IL_MeasureSharpness(rgb.get(), &v), IL_ERR_PARAM);
    EXPECT_EQ(IL_MeasureSharpness(flat.get(), nullptr), IL_ERR_PARAM);
}
