// The tone engine: neutral records, the step rules, the fronts, the vignette,
// rectangle brightness and the hue and saturation step it calls.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "test_proc_util.h"

namespace {

// Checks the tone engine by comparing its output, pixel by pixel, with a direct call of the step
// it should have run, or with values worked out by hand. The engine tests start from a neutral
// record, change a few fields and send it through a wrapper that checks the return code and takes
// ownership of the output. A similar wrapper serves the vignette, while the rectangle and colour
// tests call the library themselves. Refused calls are expected to give a negative code and no
// image, so an output slot must be null before it is used again.
IL_ADJUST_PARAM Neutral() {
    // The braces leave the filter number and the amounts at 0, which switches those steps off. A
    // gamma is neutral at 1 and not at 0, so the gammas have to be set by hand.
    IL_ADJUST_PARAM p{};
    p.dRedGamma = p.dGreenGamma = p.dBlueGamma = p.dGamma = 1.0;
    return p;
}

ImagePtr Tone(IL_IMAGE img, const IL_ADJUST_PARAM &p, int expect = 0) {
    IL_IMAGE out = nullptr;
    // EXPECT and not ASSERT, because the fatal form returns without a value and compiles only in
    // void functions. After a refused call out is still null and the caller gets an empty
    // ImagePtr, which it can test.
    EXPECT_EQ(IL_AdjustTone(img, &out, &p), expect);
    return ImagePtr(out);
}

ImagePtr Pattern(int type, uint32_t w = 24, uint32_t h = 18, uint32_t seed = 3) {
    ImagePtr img = NewImg(type, w, h);
    FillPattern(img.get(), seed);
    return img;
}

ImagePtr Vignette(IL_IMAGE img, double radius, double amount, int mode) {
    const IL_VIGNETTE_PARAM v = {24, radius, amount, mode};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_Vignette(img, &out, &v), 0);
    return ImagePtr(out);
}

}  // namespace

TEST(ToneEngine, NeutralRecordAndSkippedSteps) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = Pattern(type);
        ImagePtr r = Tone(img.get(), Neutral());
        ASSERT_TRUE(r);
        // Even when no step changes a pixel the engine must give a new image. If it handed back
        // the input, img and r would both own the same object and release it twice.
        EXPECT_NE(r.get(), img.get());
        EXPECT_TRUE(SamePixels(r.get(), img.get()));
        IL_ADJUST_PARAM none = Neutral();
        none.nFilter = 4;
        ImagePtr f4 = Tone(img.get(), none);
        EXPECT_TRUE(SamePixels(f4.get(), img.get())) << "filter 4 applies nothing";
    }
    ImagePtr gray = Pattern(IL_TYPE_GRAY8);
    IL_ADJUST_PARAM sat = Neutral();
    sat.dSaturation = 0.8;
    ImagePtr g = Tone(gray.get(), sat);
    EXPECT_TRUE(SamePixels(g.get(), gray.get())) << "no saturation step on gray";
    ImagePtr rgb = Pattern(IL_TYPE_RGB24);
    ImagePtr c = Tone(rgb.get(), sat);
    // The function takes the address of the handle, so a local copy is passed and rgb stays the
    // owner.
    IL_IMAGE src = rgb.get(), direct = nullptr;
    // A saturation of 0.8 becomes trunc(80 + 0.5) = 80 percent with hue and lightness at 0, so the
    // engine must match this direct call.
    ASSERT_EQ(IL_AdjustHueSaturation(&src, &direct, 0, 80, 0, 0, nullptr, nullptr), 0);
    ImagePtr d(direct);
    EXPECT_TRUE(SamePixels(c.get(), d.get()));
}

TEST(ToneEngine, FilterNumbersAndRanges) {
    ImagePtr img = Pattern(IL_TYPE_RGB24);
    IL_ADJUST_PARAM two = Neutral(), eight = Neutral();
    two.nFilter = 2;
    eight.nFilter = 8;
    ImagePtr a = Tone(img.get(), two), b = Tone(img.get(), eight);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(SamePixels(a.get(), b.get()));
    // Needed beside the check above: two filters that both did nothing would also be equal to each
    // other.
    EXPECT_FALSE(SamePixels(a.get(), img.get()));
    // The pointer to member lets one loop set a different field per case. 1.0 is accepted and
    // 1.0000001 refused although both round to 100 percent, so the range must be tested on the
    // double before it is rounded. A gamma of 0 is still accepted, a negative one is not.
    struct Case {
        double IL_ADJUST_PARAM::*field;
        double value;
        int expect;
    } cases[] = {
        {&IL_ADJUST_PARAM::dContrast, 1.0000001, -32765}, {&IL_ADJUST_PARAM::dContrast, 1.0, 0},
        {&IL_ADJUST_PARAM::dSaturation, -1.5, -32765},    {&IL_ADJUST_PARAM::dBrightness, -1.0, 0},
        {&IL_ADJUST_PARAM::dVignetteRadius, -0.1, -32765}, {&IL_ADJUST_PARAM::dVignetteAmount, 1.1, -32765},
        {&IL_ADJUST_PARAM::dGamma, -0.5, -32765},          {&IL_ADJUST_PARAM::dRedGamma, 0.0, 0},
    };
    for (const Case &c : cases) {
        // A fresh record per case keeps a refused value from spoiling the next one.
        IL_ADJUST_PARAM p = Neutral();
        p.*c.field = c.value;
        ImagePtr r = Tone(img.get(), p, c.expect);
        EXPECT_EQ(bool(r), c.expect == 0) << c.value;
    }
    IL_IMAGE out = nullptr;
    // A valid record and an empty output slot, so that in each of the next two calls the null
    // argument is the one reason to refuse.
    const IL_ADJUST_PARAM n = Neutral();
    EXPECT_EQ(IL_AdjustTone(img.get(), &out, nullptr), -32765);
    EXPECT_EQ(IL_AdjustTone(nullptr, &out, &n), -32765);
    // Images too small for the 3 x 3 filter neighbourhood give a clean answer.
    for (uint32_t side : {1u, 2u}) {
        ImagePtr tiny = Pattern(IL_TYPE_GRAY8, side, side);
        // On the second turn out still holds the address of the image that r has released, and a
        // failing call would leave that dead pointer for the new r to release again.
        out = nullptr;
        // No fixed code is demanded for these sizes; code and output just have to agree, an image
        // with 0 and none otherwise.
        const int rc = IL_AdjustTone(tiny.get(), &out, &two);
        ImagePtr r(out);
        EXPECT_EQ(rc == 0, bool(r)) << side;
    }
}

TEST(ToneEngine, PercentRoundsHalfUp) {
    // m = trunc(amount x 100 + 0.5): +0.255 gives 26, -0.255 gives -25.
    ImagePtr img = Pattern(IL_TYPE_GRAY8);
    // 25.5 + 0.5 = 26.0 and -25.5 + 0.5 = -25.0. Rounding halves away from zero would also give 26
    // but then -26, so the negative amount is what tells the two rules apart.
    for (auto [amount, percent] : {std::pair{0.255, 26}, std::pair{-0.255, -25}}) {
        IL_ADJUST_PARAM p = Neutral();
        p.dBrightness = amount;
        ImagePtr r = Tone(img.get(), p);
        const IL_LEVEL_PARAM lp = {percent, percent, percent, percent};
        // The expected picture comes from the brightness step called directly, with the same
        // percentage in all four fields of its record.
        ImagePtr e(IL_ApplyBrightness(img.get(), &lp, 0, nullptr, nullptr));
        ASSERT_TRUE(r && e);
        EXPECT_TRUE(SamePixels(r.get(), e.get())) << amount;
    }
}

TEST(ToneEngine, FrontsFillTheRecord) {
    ImagePtr img = Pattern(IL_TYPE_RGB24);
    IL_ADJUST_PARAM p = Neutral();
    p.nFilter = 1;
    p.dSaturation = 0.3;
    p.dContrast = -0.2;
    p.dBrightness = 0.1;
    p.dRedGamma = 1.2;
    ImagePtr expect = Tone(img.get(), p);
    // Carries the same filter number, amounts and red gamma as p. The amounts differ from each
    // other, so a front that mixes up two of them should not reproduce expect.
    const IL_TONE_FILTER_REC rec = {56, 1, 0.3, -0.2, 0.1, 1.2, 1.0, 1.0};
    // The braced list compiles because the three fronts have one signature, and each must behave
    // alike on success and on both refusals.
    for (auto front : {IL_AdjustToneFilter, IL_AdjustToneFilter2, IL_AdjustToneFilter3}) {
        IL_IMAGE out = nullptr;
        ASSERT_EQ(front(img.get(), &out, &rec), 0);
        ImagePtr r(out);
        EXPECT_TRUE(SamePixels(r.get(), expect.get()));
        // An occupied slot is refused rather than overwritten, which would lose the image in it.
        // The slot only borrows the image here: r still owns it, so the refused call must not
        // release it.
        out = r.get();
        EXPECT_EQ(front(img.get(), &out, &rec), -32765) << "out must be empty";
        out = nullptr;
        EXPECT_EQ(front(img.get(), &out, nullptr), -32765);
    }
    // Every table entry reaches its function.
    void *const *table = IL_GetFunctionTable();
    // Functions are fetched by slot number, so moving an entry would silently hand a caller a
    // different function.
    EXPECT_EQ(table[184], reinterpret_cast<void *>(&IL_CharEnhanceOtsuHSV));
    EXPECT_EQ(table[216], reinterpret_cast<void *>(&IL_Vignette));
    EXPECT_EQ(table[220], reinterpret_cast<void *>(&IL_AdjustToneFilter));
    EXPECT_EQ(table[225], reinterpret_cast<void *>(&IL_AdjustToneEx));
    EXPECT_EQ(table[178], reinterpret_cast<void *>(&IL_ShadingDataCreateEx));
    EXPECT_EQ(table[179], reinterpret_cast<void *>(&IL_ShadingDataApplyEx));
    EXPECT_EQ(table[243], reinterpret_cast<void *>(&IL_CheckCalibrationTarget));
    // Slot 225 without density: automatic levels, then only the channel gammas.
    const IL_TONE_AUTO_REC autorec = {56, 0.9, 0.9, 1.0, 1.0, 1.0, 0.01, 0};
    IL_IMAGE out = nullptr, lev = nullptr;
    ASSERT_EQ(IL_AdjustToneEx(img.get(), &out, &autorec), 0);
    ImagePtr r(out);
    // With the gammas at 1.0 the second step changes nothing, so automatic levels alone with the
    // same 0.01 must give the same pixels. The two 0.9 values in the record leave no trace.
    ASSERT_EQ(IL_AutoLevelClipPerChannel(img.get(), &lev, 0, 0, nullptr, 0, 0.01), 0);
    ImagePtr l(lev);
    EXPECT_TRUE(SamePixels(r.get(), l.get()));
}

TEST(Vignette, CornersDarkenCentreStays) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr white = NewImg(type, 40, 30);
        FillGray(white.get(), 255);
        ImagePtr v = Vignette(white.get(), 0.5, 1.0, 1);
        ASSERT_TRUE(v);
        const int K = type == IL_TYPE_RGB24 ? 3 : 1;
        for (auto [x, y] : {std::pair{0u, 0u}, {39u, 0u}, {0u, 29u}, {39u, 29u}})
            for (int k = 0; k < K; ++k) EXPECT_EQ(Px(v.get(), x, y, k), 0) << x << "," << y;
        // With 40 x 30 pixels the centre falls between columns 19 and 20 and rows 14 and 15, so a
        // pixel on either side of it is checked.
        EXPECT_EQ(Px(v.get(), 20, 15), 255);
        EXPECT_EQ(Px(v.get(), 19, 14), 255);
        // Column x must equal column 39 - x, so walking the left 20 columns covers the whole
        // width. A centre that is off by half a pixel would fail here.
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(Px(v.get(), x, y), Px(v.get(), 39 - x, y));
        // Any other mode lightens.
        ImagePtr black = NewImg(type, 40, 30);
        // The black image is never filled: a new image starts with zero samples.
        ImagePtr l = Vignette(black.get(), 0.5, 1.0, 0);
        EXPECT_EQ(Px(l.get(), 0, 0), 255);
        EXPECT_EQ(Px(l.get(), 20, 15), 0);
    }
    ImagePtr img = Pattern(IL_TYPE_RGB24);
    // Either value alone switches the effect off: amount 0 at radius 0.5, or radius 1.0 at amount
    // 0.7, where even the corners stay as they were.
    for (auto [radius, amount] : {std::pair{0.5, 0.0}, std::pair{1.0, 0.7}}) {
        ImagePtr v = Vignette(img.get(), radius, amount, 1);
        EXPECT_TRUE(SamePixels(v.get(), img.get())) << radius << " " << amount;
    }
    const IL_VIGNETTE_PARAM bad = {24, 1.5, 0.5, 1};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_Vignette(img.get(), &out, &bad), -32765);
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    // Values within range, so the bilevel type is the reason for the refusal.
    const IL_VIGNETTE_PARAM ok = {24, 0.5, 0.5, 1};
    EXPECT_EQ(IL_Vignette(bw.get(), &out, &ok), -32765);
}

TEST(ScaleRectBrightness, DoublesOrHalvesInsideTheRectangle) {
    // Mode 0 doubles and wraps instead of stopping at 255: 200 x 2 = 400, less 256 is 144. Mode 1
    // halves and drops the remainder, 7 to 3. Mode 2 copies the samples unchanged.
    struct Case {
        int mode;
        uint8_t in, out;
    } cases[] = {{0, 200, 144}, {0, 100, 200}, {1, 200, 100}, {1, 7, 3}, {2, 200, 200}};
    for (const Case &c : cases) {
        ImagePtr img = NewImg(IL_TYPE_RGB24, 10, 8);
        FillGray(img.get(), c.in);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ScaleRectBrightness(img.get(), &out, IL_POINT(2, 3), IL_POINT(5, 6), c.mode), 0);
        ImagePtr r(out);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 10; ++x) {
                // Both corner points belong to the rectangle: columns 2 to 5 and rows 3 to 6, 16
                // pixels in all.
                const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
                for (int k = 0; k < 3; ++k) ASSERT_EQ(Px(r.get(), x, y, k), inside ? c.out : c.in) << x << "," << y;
            }
    }
    ImagePtr deep = NewImg(IL_TYPE_GRAY16, 4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) reinterpret_cast<uint16_t *>(IL_Row(deep.get(), y))[x] = 40000;
    IL_IMAGE out = nullptr;
    // A rectangle reaching past the image is clipped to it.
    ASSERT_EQ(IL_ScaleRectBrightness(deep.get(), &out, IL_POINT(0, 0), IL_POINT(100, 100), 0), 0);
    ImagePtr r(out);
    // The last pixel shows that the clipped rectangle still reaches the far corner. 16-bit samples
    // wrap too: 80000 - 65536 = 14464.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(r.get(), 3))[3], uint16_t(80000 & 0xFFFF));
    out = r.get();
    EXPECT_EQ(IL_ScaleRectBrightness(deep.get(), &out, 0, 0, 0), -32765);
}

// A page of few colours (most pixels repeat one met before, and colours
// share the kept slots) gives each pixel what that colour gives alone.
TEST(HueSaturation, EveryPixelAsItsColourAlone) {
    uint32_t seed = 8;
    // A linear congruential generator in wrapping 32-bit arithmetic, so each run sees the same
    // numbers. The upper 16 bits are returned because the low bits of such a generator repeat
    // after short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    std::vector<std::array<uint8_t, 3>> colours(600);
    for (auto &c : colours) c = {uint8_t(next()), uint8_t(next()), uint8_t(next())};
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)}) {
        // 61 pixels take 183 bytes, padded to 184, so code that takes the stride for width x 3
        // would drift from row to row.
        const uint32_t w = 61, h = 40;
        ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 100, flags);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = colours[next() % colours.size()][size_t(k)];
        IL_IMAGE src = img.get(), out = nullptr;
        ASSERT_EQ(IL_AdjustHueSaturation(&src, &out, 40, 35, -20, 0, nullptr, nullptr), 0);
        ImagePtr r(out);
        int bad = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                ImagePtr one = NewImg(IL_TYPE_RGB24, 1, 1, 100, flags);
                // Samples are copied in stored order and both images carry the same flags, so no
                // red and blue swap is needed.
                for (int k = 0; k < 3; ++k) Px(one.get(), 0, 0, k) = Px(img.get(), x, y, k);
                IL_IMAGE s1 = one.get(), o1 = nullptr;
                ASSERT_EQ(IL_AdjustHueSaturation(&s1, &o1, 40, 35, -20, 0, nullptr, nullptr), 0);
                ImagePtr r1(o1);
                // Mismatches are counted and reported once per flag set, as a fault could
                // otherwise print thousands of lines.
                for (int k = 0; k < 3; ++k) bad += Px(r.get(), x, y, k) != Px(r1.get(), 0, 0, k);
            }
        EXPECT_EQ(bad, 0) << "flags " << flags;
    }
}

TEST(HueSaturation, FixedPointExamples) {
    // Hue is in degrees: 120 turns red into green and 360 comes back to red. At saturation -100
    // the middle of 200 and 0 is 100, but the fixed-point steps end on 99, and that exact value is
    // expected.
    struct Case {
        int hue, sat, light;
        std::array<uint8_t, 3> in, out;
    } cases[] = {
        {0, -100, 0, {200, 100, 0}, {99, 99, 99}},
        {120, 0, 0, {255, 0, 0}, {0, 255, 0}},
        {360, 0, 0, {255, 0, 0}, {255, 0, 0}},
        {0, 0, 100, {20, 80, 160}, {255, 255, 255}},
        {0, 0, -100, {20, 80, 160}, {0, 0, 0}},
    };
    for (const Case &c : cases)
        for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)}) {
            ImagePtr img = NewImg(IL_TYPE_RGB24, 1, 1, 100, flags);
            // The cases are written red first. In a blue-first image samples 0 and 2 change
            // places, both when storing the input and when reading the result, so one table serves
            // both orders.
            const bool bgr = flags & IL_FLAG_BGR;
            Px(img.get(), 0, 0, bgr ? 2 : 0) = c.in[0], Px(img.get(), 0, 0, 1) = c.in[1],
                            Px(img.get(), 0, 0, bgr ? 0 : 2) = c.in[2];
            IL_IMAGE src = img.get(), out = nullptr;
            ASSERT_EQ(IL_AdjustHueSaturation(&src, &out, c.hue, c.sat, c.light, 0, nullptr, nullptr), 0);
            ImagePtr r(out);
            const std::array<uint8_t, 3> got = {Px(r.get(), 0, 0, bgr ? 2 : 0), Px(r.get(), 0, 0, 1),
                                                Px(r.get(), 0, 0, bgr ? 0 : 2)};
            EXPECT_EQ(got, c.out) << c.hue << " " << c.sat << " " << c.light;
        }
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    IL_IMAGE g = gray.get(), out = nullptr;
    // A gray image gets its own code, -4, and not the -32765 of the refusals above.
    EXPECT_EQ(IL_AdjustHueSaturation(&g, &out, 0, 50, 0, 0, nullptr, nullptr), -4);
    ImagePtr rgb = Pattern(IL_TYPE_RGB24);
    // Passed by address with no output slot, so the call could replace the handle; the last check
    // makes sure it does not.
    IL_IMAGE same = rgb.get();
    EXPECT_EQ(IL_AdjustHueSaturation(&same, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(same, rgb.get()) << "all amounts 0 without out: nothing done";
}
