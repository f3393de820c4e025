// Histogram equalisation, tone curves, the gradient edge map and reserved
// slot 124, through the exported names and the function table.
#include <gtest/gtest.h>

#include <cstring>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

// Checks tone operations and the edge map on images whose samples are a function of their
// position, so that results can be worked out by hand or compared with a second route to the same
// image. Levels writes such an image row by row with the same value in each channel. Calls that
// return an image signal refusal with null, while the edge map returns a code and delivers its
// image through a handle that must be null beforehand. Some functions are also checked against
// their entry in the function table.
ImagePtr Levels(int type, uint32_t w, uint32_t h, uint32_t flags, uint32_t (*level)(uint32_t, uint32_t)) {
    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, flags, 0));
    const bool deep = type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48;
    const int c = (type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) {
                // The offset counts samples first and then bytes: in an RGB48 row, x 2 and k 1 are
                // sample 7, at byte 14.
                uint8_t *p = IL_Row(img.get(), y) + (deep ? 2 : 1) * (x * c + k);
                const uint32_t v = level(x, y);
                if (deep) {
                    const uint16_t w16 = uint16_t(v);
                    // Copying the bytes avoids writing through a uint16_t pointer into a byte
                    // buffer, which would raise alignment and aliasing questions.
                    std::memcpy(p, &w16, 2);
                } else {
                    *p = uint8_t(v);
                }
            }
    return img;
}

}  // namespace

TEST(EqualizeHistogram, TwoLevelsSpreadToBothEnds) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        // Wide enough for whole vectors of levels and a tail.
        ImagePtr img = Levels(type, 150, 10, 0, [](uint32_t x, uint32_t) { return x % 2 ? 20u : 10u; });
        ImagePtr r(IL_EqualizeHistogram(img.get(), 0, nullptr, nullptr));
        ASSERT_TRUE(r);
        for (int c = 0; c < Channels(r.get()); ++c)
            for (uint32_t x : {0u, 1u, 100u, 149u}) EXPECT_EQ(Sample(r.get(), x, 3, c), x % 2 ? 255u : 0u) << x;
    }
}

TEST(EqualizeHistogram, UniformTurnsToTheTopLevel) {
    const struct {
        int type;
        uint32_t level, top;
    } cases[] = {{IL_TYPE_GRAY8, 0, 255}, {IL_TYPE_GRAY8, 77, 255}, {IL_TYPE_RGB24, 200, 255},
                 {IL_TYPE_GRAY16, 0, 65535}, {IL_TYPE_RGB48, 1234, 65535}};
    for (const auto &c : cases) {
        // Levels takes a plain function pointer, to which only a lambda without captures converts.
        // A static can be read without capture, and it has to be set before Levels runs in each
        // round.
        static uint32_t level;
        level = c.level;
        ImagePtr img = Levels(c.type, 7, 5, IL_FLAG_BOTTOMUP, [](uint32_t, uint32_t) { return level; });
        ImagePtr r(IL_EqualizeHistogram(img.get(), 0, nullptr, nullptr));
        ASSERT_TRUE(r) << c.type;
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x) ASSERT_EQ(Sample(r.get(), x, y, 0), c.top) << c.type;
    }
}

TEST(EqualizeHistogram, RampKeepsItsOrderAndStopsOnRequest) {
    // The 50 levels run from 60 to 109 and wrap, so row 0 drops back to 60 at x 50. The loop below
    // therefore compares neighbours only where the source rises.
    ImagePtr img = Levels(IL_TYPE_GRAY8, 64, 40, 0, [](uint32_t x, uint32_t y) { return 60 + (x + y) % 50; });
    ImagePtr r(IL_EqualizeHistogram(img.get(), 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    for (uint32_t x = 1; x < 64; ++x)
        if (Sample(img.get(), x, 0, 0) > Sample(img.get(), x - 1, 0, 0)) { EXPECT_GT(Sample(r.get(), x, 0, 0), Sample(r.get(), x - 1, 0, 0)); }
    EXPECT_EQ(Sample(r.get(), 0, 0, 0), 0u);
    int calls = 0;
    // A result of 0 asks for a stop, here once done reaches 10. The cancelled call must then
    // return null, and the counter, passed as user data, proves that the callback ran.
    auto stop = [](int, int done, void *u) -> int {
        ++*static_cast<int *>(u);
        return done < 10;
    };
    EXPECT_EQ(IL_EqualizeHistogram(img.get(), 0, stop, &calls), nullptr);
    EXPECT_GT(calls, 0);
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 8, 0, 8, 300, 300, 0, 0));
    EXPECT_EQ(IL_EqualizeHistogram(bw.get(), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_EqualizeHistogram(nullptr, 0, nullptr, nullptr), nullptr);
    // Slot 18 and both names are one function.
    EXPECT_EQ(IL_GetFunctionTable()[18], reinterpret_cast<void *>(&IL_EqualizeHistogram));
    ImagePtr m(IL_MapLevels(img.get(), 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(m.get(), r.get()));
}

TEST(ApplyCurve, EqualsTheCurveTableApplied) {
    IL_CURVE_PARAM curve{};
    for (int k = 0; k < 4; ++k) {
        curve.curve[k].count = 3;
        // Three pairs of input and output. The middle one sends 128 to 60, 80, 100 and 120 for the
        // four curves, so a mix-up between them shows in the colour image.
        const int32_t pts[6] = {0, 0, 128, 60 + 20 * k, 255, 255};
        std::memcpy(curve.curve[k].points, pts, sizeof pts);
    }
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = MakeImage(type, 33, 21, 0, 300, true);
        ImagePtr r(IL_ApplyCurve(img.get(), &curve, 0, nullptr, nullptr));
        ASSERT_TRUE(r);
        IL_LUT lut{};
        // The table is prepared for the image before the curve fills it, and it can be freed once
        // applied, as ref is an image of its own.
        ASSERT_TRUE(IL_InitLUTForImage(img.get(), &lut));
        ASSERT_EQ(IL_MakeCurveLUT(&curve, &lut), 0);
        ImagePtr ref(IL_ApplyLUTTable(img.get(), &lut, 0, nullptr, nullptr));
        IL_FreeLUT(&lut);
        EXPECT_TRUE(SamePixels(r.get(), ref.get())) << type;
        // Without this, two routes that both left the image unchanged would pass.
        EXPECT_FALSE(SamePixels(r.get(), img.get()));
    }
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 8, 0, 8, 300, 300, 0, 0));
    EXPECT_EQ(IL_ApplyCurve(bw.get(), &curve, 0, nullptr, nullptr), nullptr);
    ImagePtr g = MakeImage(IL_TYPE_GRAY8, 4, 4);
    EXPECT_EQ(IL_ApplyCurve(g.get(), nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_GetFunctionTable()[22], reinterpret_cast<void *>(&IL_ApplyCurve));
}

TEST(GradientEdgeMap, JumpsBecomeBlack) {
    // A vertical step at column 10 and a horizontal one at row 6.
    ImagePtr img = Levels(IL_TYPE_RGB24, 20, 12, 0, [](uint32_t x, uint32_t y) { return (x >= 10 ? 200u : 40u) + (y >= 6 ? 30u : 0u); });
    IL_IMAGE out = nullptr;
    // The column step of 160 exceeds 100 and blackens columns 10 and 11, whose pixel two places to
    // the left lies before the step. The second threshold is 0, which switches its direction off:
    // the row step of 30 leaves no mark.
    ASSERT_EQ(IL_GradientEdgeMap(img.get(), 3, 100, 0, &out), 0);
    ImagePtr r(out);
    ASSERT_EQ(r->block->type, (uint32_t)IL_TYPE_GRAY8);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(Sample(r.get(), x, y, 0), (x == 10 || x == 11) ? 0u : 255u) << x << "," << y;
    out = nullptr;
    // Now 160 stays below 200 and the column step vanishes, while the row step of 30 exceeds 20
    // and blackens rows 6 and 7 in the same two-pixel pattern.
    ASSERT_EQ(IL_GradientEdgeMap(img.get(), 3, 0x100 + 200, 20, &out), 0);  // low bytes: 200 and 20
    r.reset(out);
    for (uint32_t x : {0u, 5u, 15u}) {
        EXPECT_EQ(Sample(r.get(), x, 6, 0), 0u);
        EXPECT_EQ(Sample(r.get(), x, 7, 0), 0u);
        EXPECT_EQ(Sample(r.get(), x, 8, 0), 255u);
    }
    out = nullptr;
    // With both thresholds 0 neither direction is tested, so even the step of 160 stays white.
    ASSERT_EQ(IL_GradientEdgeMap(img.get(), 3, 0, 0, &out), 0);
    r.reset(out);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(Sample(r.get(), x, y, 0), 255u);
    // A handle that already holds an image is refused, which is why out is set back to null before
    // each successful call.
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_GradientEdgeMap(img.get(), 3, 1, 1, &busy), IL_ERR_PARAM);
    EXPECT_EQ(IL_GradientEdgeMap(nullptr, 3, 1, 1, &out), IL_ERR_PARAM);
    ImagePtr deep(IL_CreateImage(IL_TYPE_GRAY16, nullptr, 8, 0, 8, 300, 300, 0, 0));
    out = nullptr;
    EXPECT_EQ(IL_GradientEdgeMap(deep.get(), 3, 1, 1, &out), IL_ERR_PARAM);
    ImagePtr one = MakeImage(IL_TYPE_GRAY8, 1, 1);
    // A single pixel has no neighbour to differ from, yet the call must succeed and deliver an
    // image.
    ASSERT_EQ(IL_GradientEdgeMap(one.get(), 0, 1, 1, &out), 0);
    IL_FreeImage(out);
}

TEST(ReservedSlot124, AlwaysRefuses) {
    EXPECT_EQ(IL_ReservedSlot124(), IL_ERR_MEMORY);
    // The table stores untyped pointers, so the cast has to name the function's real signature
    // before the call.
    EXPECT_EQ(reinterpret_cast<int (*)()>(IL_GetFunctionTable()[124])(), IL_ERR_MEMORY);
}
