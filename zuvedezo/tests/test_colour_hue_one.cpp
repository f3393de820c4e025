// One hue for every pixel (slot 58) and one colour value in floating point (slot 38).
#include <gtest/gtest.h>

#include <cstring>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

// A 24-bit (or 48-bit) page of colour pixels with a gray column at x = 0.
ImagePtr Colours(int type, uint32_t flags = 0) {
    ImagePtr img = MakeImage(type, 12, 5, flags, 300, false);
    for (uint32_t y = 0; y < 5; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        // Bytes are filled, not samples. In a 48-bit page each sample of the first pixel becomes
        // 90 x 257 = 23130, so the three stay equal and the pixel is gray at both depths.
        const int n = type == IL_TYPE_RGB48 ? 6 : 3;
        for (int k = 0; k < n; ++k) r[k] = 90;
    }
    return img;
}

void SetRgb(IL_IMAGE img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    // The offset assumes three bytes per pixel, so this helper suits 24-bit images only.
    uint8_t *p = IL_Row(img, y) + 3 * x;
    const bool bgr = img->flags & IL_FLAG_BGR;
    p[bgr ? 2 : 0] = r, p[1] = g, p[bgr ? 0 : 2] = b;
}

ImagePtr Ex(IL_IMAGE img, int32_t hue, int32_t sat, int32_t light, int *rc = nullptr) {
    // The call gets the address of a local copy, so the caller's pointer stays as it was. With a
    // separate output the source is kept, and the result is null after a refusal.
    IL_IMAGE src = img, out = nullptr;
    const int r = IL_AdjustHueSaturationEx(&src, &out, hue, sat, light, 0, nullptr, nullptr);
    if (rc) *rc = r;
    return ImagePtr(out);
}

}  // namespace

TEST(HueOne, GivenHueReplacesThePixelsOwn) {
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BGR, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
        ImagePtr img = Colours(IL_TYPE_RGB24, flags);
        SetRgb(img.get(), 3, 2, 200, 100, 0);
        SetRgb(img.get(), 4, 2, 0, 100, 200);  // another hue, the same saturation and lightness
        // Both pixels have saturation 1 and lightness 100 / 255, so hue 120 has to make them
        // equal. Exact arithmetic would give (0, 200, 0); the expected green is pinned at 199.
        ImagePtr r = Ex(img.get(), 120, 0, 0);
        ASSERT_TRUE(r);
        for (uint32_t x : {3u, 4u}) {
            EXPECT_EQ(Sample(r.get(), x, 2, 0), 0u) << flags;
            EXPECT_EQ(Sample(r.get(), x, 2, 1), 199u) << flags;
            EXPECT_EQ(Sample(r.get(), x, 2, 2), 0u) << flags;
        }
        EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
    }
}

TEST(HueOne, AllAmountsZeroStillColoursInHueZero) {
    ImagePtr img = Colours(IL_TYPE_RGB24);
    // The in-place call below replaces the image, so the original pixels have to be copied first
    // for the comparison.
    ImagePtr keep(IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr));
    IL_IMAGE cur = img.release();
    // Without an output pointer the result is stored back into cur. Ownership was released before
    // the call and is taken up again from the new pointer.
    ASSERT_EQ(IL_AdjustHueSaturationEx(&cur, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
    ImagePtr r(cur);
    ASSERT_NE(r.get(), keep.get());
    int coloured = 0;
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            const uint32_t R = Sample(r.get(), x, y, 0), G = Sample(r.get(), x, y, 1), B = Sample(r.get(), x, y, 2);
            const uint32_t r0 = Sample(keep.get(), x, y, 0), g0 = Sample(keep.get(), x, y, 1),
                           b0 = Sample(keep.get(), x, y, 2);
            // A gray pixel has no saturation, so giving it a hue must leave it gray.
            if (r0 == g0 && g0 == b0) {
                EXPECT_TRUE(R == G && G == B) << x << "," << y;
                continue;
            }
            // Hue 0: red the largest, green and blue equal.
            EXPECT_EQ(G, B) << x << "," << y;
            EXPECT_GE(R, G) << x << "," << y;
            coloured += R > G;
        }
    // The ordering checks alone would also pass if the whole page had turned gray. Of 60 pixels at
    // least the 5 in the first column are gray, so more than 30 of the remaining 55 must have red
    // clearly on top.
    EXPECT_GT(coloured, 30);
}

// Past -240..360 the hue is taken modulo 360: the same colour as inside.
TEST(HueOne, HueOutsideTheRangeWrapsToTheSameColour) {
    ImagePtr img = Colours(IL_TYPE_RGB24);
    const struct {
        // Worked remainders: 480 - 360 = 120, -600 + 720 = 120, -241 + 360 = 119, 100000 - 277 x
        // 360 = 280. For -2147483647 the C++ remainder is -127, and adding 360 gives 233.
        int32_t outside, inside;
    } cases[] = {{480, 120}, {-600, 120}, {720, 0}, {-241, 119}, {100000, 280}, {-2147483647, 233}};
    for (const auto &c : cases) {
        // Saturation and lightness are changed as well, so the wrapped hue is compared together
        // with the other two adjustments.
        ImagePtr a = Ex(img.get(), c.outside, 20, -10), b = Ex(img.get(), c.inside, 20, -10);
        ASSERT_TRUE(a && b) << c.outside;
        EXPECT_TRUE(SamePicture(a.get(), b.get())) << c.outside;
    }
    // Inside the range every phase stays in [0, F]: the ends give real colours.
    ImagePtr red = Colours(IL_TYPE_RGB24);
    SetRgb(red.get(), 1, 1, 255, 0, 0);
    for (int32_t hue : {-240, 360}) {
        ImagePtr r = Ex(red.get(), hue, 0, 0);
        ASSERT_TRUE(r);
        // Pure red moved to another primary keeps one channel at 255 and two at 0. The sum is
        // therefore 255 at both ends, whichever channel holds it.
        EXPECT_EQ(Sample(r.get(), 1, 1, 0) + Sample(r.get(), 1, 1, 1) + Sample(r.get(), 1, 1, 2), 255u) << hue;
    }
}

TEST(HueOne, WideSamplesTypesAndStops) {
    ImagePtr wide = Colours(IL_TYPE_RGB48);
    uint16_t px[3] = {65535, 0, 0};
    // Six bytes make one 48-bit pixel, so this writes the pixel at x = 1.
    std::memcpy(IL_Row(wide.get(), 1) + 6, px, sizeof px);
    ImagePtr r = Ex(wide.get(), 120, 0, 0);
    ASSERT_TRUE(r);
    // The two minor channels end at 17 of 65535 instead of 0; the test pins this small remainder.
    EXPECT_EQ(Sample(r.get(), 1, 1, 0), 17u);
    EXPECT_GT(Sample(r.get(), 1, 1, 1), 65500u);
    EXPECT_EQ(Sample(r.get(), 1, 1, 2), 17u);

    ImagePtr gray = MakeImage(IL_TYPE_GRAY8, 4, 4);
    int rc = 0;
    EXPECT_FALSE(Ex(gray.get(), 30, 0, 0, &rc));
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(IL_AdjustHueSaturationEx(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr), IL_ERR_PARAM);

    ImagePtr img = Colours(IL_TYPE_RGB24);
    IL_IMAGE cur = img.get(), out = nullptr;
    int calls = 0;
    // The callback counts through the user pointer and then returns 0, which asks the operation to
    // stop.
    auto stop = [](int, int, void *u) { return ++*static_cast<int *>(u), 0; };
    EXPECT_EQ(IL_AdjustHueSaturationEx(&cur, &out, 40, 0, 0, 0, stop, &calls), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cur, img.get());
    EXPECT_EQ(calls, 1);
    // The in-place form keeps the same promise: after a stop cur still points to the untouched
    // source.
    EXPECT_EQ(IL_AdjustHueSaturationEx(&cur, nullptr, 40, 0, 0, 0, stop, &calls), 1);
    EXPECT_EQ(cur, img.get()) << "nothing delivered";
}

TEST(ColourValueHsl, OneValueInPlace) {
    const struct {
        uint8_t in[3];
        // Saturation and lightness are percentages. For (100, 50, 50) the saturation is 50 / 150 =
        // 1/3; adding 5 is capped at 1, and at unchanged lightness 75 / 255 the channels spread to
        // 150 and 0. Full desaturation of red gives 127.5, rounded to 128.
        int32_t hue, sat, light;
        uint8_t want[3];
    } bytes[] = {
        {{255, 0, 0}, 120, 0, 0, {0, 255, 0}},
        {{255, 0, 0}, 0, -100, 0, {128, 128, 128}},
        {{255, 0, 0}, 360, 0, 0, {255, 0, 0}},
        {{255, 0, 0}, -120, 0, 0, {0, 0, 255}},
        {{10, 200, 30}, 0, 0, 100, {255, 255, 255}},
        {{10, 200, 30}, 0, 0, -100, {0, 0, 0}},
        {{100, 50, 50}, 0, 500, 0, {150, 0, 0}},  // saturation at most 1
    };
    for (const auto &c : bytes) {
        // The function writes its result over the input, so each case works on a copy of the table
        // entry.
        uint8_t v[3] = {c.in[0], c.in[1], c.in[2]};
        ASSERT_EQ(IL_AdjustColorValueHSL(v, c.hue, c.sat, c.light, IL_TYPE_RGB24), 0);
        EXPECT_EQ(v[0], c.want[0]) << c.hue << " " << c.sat << " " << c.light;
        EXPECT_EQ(v[1], c.want[1]) << c.hue << " " << c.sat << " " << c.light;
        EXPECT_EQ(v[2], c.want[2]) << c.hue << " " << c.sat << " " << c.light;
    }
    uint16_t w[3] = {65535, 0, 0};
    // The type argument tells the function how wide the samples behind the pointer are, so it has
    // to match the array passed in.
    ASSERT_EQ(IL_AdjustColorValueHSL(w, 120, 0, 0, IL_TYPE_RGB48), 0);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 65535);
    EXPECT_EQ(w[2], 0);
    uint8_t v[3] = {1, 2, 3};
    EXPECT_EQ(IL_AdjustColorValueHSL(v, 120, 0, 0, 7), IL_ERR_PARAM);
    EXPECT_EQ(IL_AdjustColorValueHSL(v, 120, 0, 0, IL_TYPE_GRAY8), IL_ERR_PARAM);
    // A refused type must leave the value alone: 1 + 2 + 3 is still 6.
    EXPECT_EQ(v[0] + v[1] + v[2], 6);
    EXPECT_EQ(IL_AdjustColorValueHSL(nullptr, 0, 0, 0, IL_TYPE_RGB24), IL_ERR_PARAM);
}
