// White balance towards a colour temperature: the brightest pixel becomes the
// black-body white, the warm-light power below 6,500 K, lightness kept on request.
#include <gtest/gtest.h>

#include <cmath>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

// The three bytes are written in stored order whatever the flags say, so with IL_FLAG_BGR this
// pixel's red is 230 and its blue 250. A test that divides by the reference has to pick its value
// by channel order.
ImagePtr Page(uint32_t flags) {
    ImagePtr img = MakeImage(IL_TYPE_RGB24, 16, 9, flags, 300, true);
    // The reference white: one bright pixel (picture position 5, 4).
    uint8_t *p = IL_Row(img.get(), 4) + 15;
    p[0] = 250, p[1] = 240, p[2] = 230;
    return img;
}

// The output pointer starts as null because the call refuses one that is already set. The ImagePtr
// takes over the result and is empty after a refusal; rc serves the tests that also check the
// error code.
ImagePtr Adjust(IL_IMAGE img, int32_t kelvin, int32_t lab, int *rc = nullptr) {
    IL_IMAGE out = nullptr;
    const int r = IL_AdjustColorTemperature(img, IL_COLOR_TEMPERATURE{kelvin, lab}, &out);
    if (rc) *rc = r;
    return ImagePtr(out);
}

}  // namespace

TEST(ColorTemperature, BrightestPixelBecomesTheTemperaturesWhite) {
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BGR, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
        ImagePtr img = Page(flags);
        ImagePtr r = Adjust(img.get(), 6500, 0);
        ASSERT_TRUE(r) << flags;
        uint8_t t[3];
        IL_KelvinToRGB(6500, &t[0], &t[1], &t[2]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Sample(r.get(), 5, 4, c), t[c]) << flags << " " << c;
        // Linear below the reference, no power step at 6,500 K.
        const uint32_t v = Sample(img.get(), 2, 2, 0);
        const float redRef = (flags & IL_FLAG_BGR) ? 230.0f : 250.0f;  // the stored bytes were set
        // The cast cuts the fraction off instead of rounding, and the arithmetic runs in float in
        // this order. A rearranged formula could differ by one level.
        EXPECT_EQ(Sample(r.get(), 2, 2, 0), (uint32_t)(float(v) / redRef * float(t[0])));
        EXPECT_EQ(r->flags, img->flags);
    }
}

TEST(ColorTemperature, WarmLightBendsGreenAndBlueOnly) {
    ImagePtr img = Page(0);
    ImagePtr warm = Adjust(img.get(), 6499, 0);
    ASSERT_TRUE(warm);
    uint8_t t[3];
    IL_KelvinToRGB(6499, &t[0], &t[1], &t[2]);
    const uint32_t v[3] = {Sample(img.get(), 3, 1, 0), Sample(img.get(), 3, 1, 1), Sample(img.get(), 3, 1, 2)};
    const float ref[3] = {250, 240, 230};
    for (int c = 0; c < 3; ++c) {
        const uint32_t lin = (uint32_t)(float(v[c]) / ref[c] * float(t[c]));
        // Red stays linear. Green and blue are first cut to a whole level, then raised to the
        // power 0.85 and rounded: a linear 100 gives 255 * (100 / 255)^0.85 = 115.07, so 115.
        const uint32_t want = c == 0 ? lin : (uint32_t)(std::pow(lin / 255.0, 0.85) * 255.0 + 0.5);
        EXPECT_EQ(Sample(warm.get(), 3, 1, c), want) << c;
    }
}

TEST(ColorTemperature, LabModeKeepsLightness) {
    ImagePtr img = Page(IL_FLAG_BGR);
    ImagePtr r = Adjust(img.get(), 3000, 1);
    ASSERT_TRUE(r);
    double worst = 0, sum = 0;
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            double l1, a1, b1, l2, a2, b2;
            IL_RGBToLab(uint8_t(Sample(img.get(), x, y, 0)), uint8_t(Sample(img.get(), x, y, 1)), uint8_t(Sample(img.get(), x, y, 2)), &l1, &a1, &b1);
            IL_RGBToLab(uint8_t(Sample(r.get(), x, y, 0)), uint8_t(Sample(r.get(), x, y, 1)), uint8_t(Sample(r.get(), x, y, 2)), &l2, &a2, &b2);
            worst = std::max(worst, std::fabs(l1 - l2));
            sum += std::fabs(l1 - l2);
        }
    // Colours pushed out of gamut are clipped, which moves their lightness a little.
    EXPECT_LT(sum / (16 * 9), 1.0);
    EXPECT_LT(worst, 6.0);
    // Without this comparison, a call that ignored the lightness setting would go unnoticed if its
    // plain result happened to meet both bounds.
    ImagePtr plain = Adjust(img.get(), 3000, 0);
    EXPECT_FALSE(SamePixels(plain.get(), r.get()));
}

TEST(ColorTemperature, Refusals) {
    int rc = 0;
    ImagePtr gray = MakeImage(IL_TYPE_GRAY8, 4, 4);
    EXPECT_FALSE(Adjust(gray.get(), 5000, 0, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    EXPECT_FALSE(Adjust(nullptr, 5000, 0, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    ImagePtr img = Page(0);
    // The output variable must be null on entry. Here it holds a live image, and the call has to
    // refuse it with the same code as a missing output pointer.
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_AdjustColorTemperature(img.get(), IL_COLOR_TEMPERATURE{5000, 0}, &busy), IL_ERR_PARAM);
    EXPECT_EQ(IL_AdjustColorTemperature(img.get(), IL_COLOR_TEMPERATURE{5000, 0}, nullptr), IL_ERR_PARAM);
    ImagePtr one = MakeImage(IL_TYPE_RGB24, 1, 1);
    EXPECT_TRUE(Adjust(one.get(), 5000, 1));
    EXPECT_EQ(IL_GetFunctionTable()[136], reinterpret_cast<void *>(&IL_AdjustColorTemperature));
}
