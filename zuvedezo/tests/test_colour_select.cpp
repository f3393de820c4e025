// Colour selection and replacement of 24-bit pages and dark neutral pixels:
// wrapped hue ranges, the everything-box, channel order and type refusals.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "test_proc_util.h"

namespace {

// One pixel per colour, in a row.
ImagePtr Row(const std::vector<std::array<uint8_t, 3>> &px, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, uint32_t(px.size()), 1, 100, flags);
    const bool bgr = flags & IL_FLAG_BGR;
    // Colours are listed as red, green, blue. For BGR storage index k becomes 2 - k, so the same
    // list describes the same picture in both orders.
    for (size_t i = 0; i < px.size(); ++i)
        for (int k = 0; k < 3; ++k) Px(img.get(), uint32_t(i), 0, bgr ? 2 - k : k) = px[i][size_t(k)];
    return img;
}

bool IsColour(IL_IMAGE img, uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    return Px(img, x, 0, bgr ? 2 : 0) == r && Px(img, x, 0, 1) == g && Px(img, x, 0, bgr ? 0 : 2) == b;
}

}  // namespace

TEST(ColourReplace, HueRangesWrapThroughRed) {
    // Hues: red 0, a red-magenta about 0.95, green 1/3, orange about 0.08.
    const std::vector<std::array<uint8_t, 3>> px = {{255, 0, 0}, {255, 0, 80}, {0, 255, 0}, {255, 120, 0}};
    const struct {
        // When lo is above hi the range runs through 1.0 back to 0: 0.9 to 0.1 takes in 0.95, 0
        // and 0.08 but not 1/3. Setting outside to 1 swaps the selection, leaving green as the one
        // replaced pixel.
        double lo, hi;
        int32_t outside;
        std::vector<bool> replaced;
    } cases[] = {
        {0.9, 0.1, 0, {true, true, false, true}},
        {0.9, 0.1, 1, {false, false, true, false}},
        {0.3, 0.3, 0, {false, false, false, false}},  // lower = upper: nothing inside
        {0.2, 0.5, 0, {false, false, true, false}},
    };
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)})
        for (const auto &c : cases) {
            ImagePtr img = Row(px, flags);
            // The third and fourth values are the hue limits, followed later by the outside switch
            // and the new colour. That colour, (1, 2, 3), occurs in none of the inputs, so finding
            // it proves a replacement.
            IL_COLOR_REPLACE_PARAM p = {0, 0, c.lo, c.hi, 0, 0, c.outside, 1, 2, 3, 0};
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_ColorReplaceByMode(img.get(), &out, 0, p), 0);
            ImagePtr r(out);
            for (uint32_t x = 0; x < px.size(); ++x)
                EXPECT_EQ(IsColour(r.get(), x, 1, 2, 3), c.replaced[x]) << c.lo << ".." << c.hi << " x " << x;
        }
}

TEST(ColourReplace, SaturationAndLightnessKinds) {
    ImagePtr img = Row({{200, 200, 200}, {200, 20, 20}, {10, 10, 10}});
    // The first pair limits lightness to 0.1 to 0.5, the fifth and sixth values limit saturation
    // to 0.5 to 1.0. Red (200, 20, 20) has HSL saturation 180 / 220 = 0.82 and is replaced in kind
    // 1; the light gray has 0 and stays.
    IL_COLOR_REPLACE_PARAM p = {0.1, 0.5, 0, 0, 0.5, 1.0, 0, 9, 9, 9, 0};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ColorReplaceByMode(img.get(), &out, 1, p), 0);
    ImagePtr s(out);
    EXPECT_FALSE(IsColour(s.get(), 0, 9, 9, 9));
    EXPECT_TRUE(IsColour(s.get(), 1, 9, 9, 9));
    out = nullptr;
    // Kind 2 works the other way round: pixels inside the lightness range stay and those outside
    // turn white, not the replacement colour 9, 9, 9.
    ASSERT_EQ(IL_ColorReplaceByMode(img.get(), &out, 2, p), 0);
    ImagePtr l(out);
    EXPECT_TRUE(IsColour(l.get(), 0, 255, 255, 255));  // L 0.78
    EXPECT_TRUE(IsColour(l.get(), 1, 200, 20, 20));    // L 0.43
    EXPECT_TRUE(IsColour(l.get(), 2, 255, 255, 255));  // L 0.04
    out = nullptr;
    EXPECT_EQ(IL_ColorReplaceByMode(img.get(), &out, 3, p), IL_ERR_PARAM);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    EXPECT_EQ(IL_ColorReplaceByMode(gray.get(), &out, 0, p), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

TEST(ColourAdjustEx, EverythingBoxAndForms) {
    ImagePtr img = Row({{255, 0, 0}, {0, 0, 0}, {255, 255, 255}});
    // The three zeros after the size switch the range tests off, so the limits 0.5 to 0.6 exclude
    // nothing and red, black and white are all selected.
    IL_COLOR_SELECT_PARAM all = {76, 0, 0, 0, 0.5, 0.6, 0.5, 0.6, 0.5, 0.6, 0, 7, 8, 9, 0, 0};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ColorAdjustEx(img.get(), &out, &all), 0);
    ImagePtr r(out);
    for (uint32_t x = 0; x < 3; ++x) EXPECT_TRUE(IsColour(r.get(), x, 7, 8, 9));
    // Form 2 returns a gray mask instead of a coloured page, with 0 for selected pixels.
    all.form = 2;
    out = nullptr;
    ASSERT_EQ(IL_ColorAdjustEx(img.get(), &out, &all), 0);
    ImagePtr m(out);
    ASSERT_EQ(int(m->block->type), IL_TYPE_GRAY8);
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(Px(m.get(), x, 0), 0);
    // Saturated pixels only, form 1: the others take the colour.
    IL_COLOR_SELECT_PARAM sat = {76, 0, 0, 1, 0, 0, 0, 0, 0.5, 2.0, 1, 7, 8, 9, 0, 0};
    out = nullptr;
    ASSERT_EQ(IL_ColorAdjustEx(img.get(), &out, &sat), 0);
    ImagePtr f(out);
    EXPECT_TRUE(IsColour(f.get(), 0, 255, 0, 0));
    EXPECT_TRUE(IsColour(f.get(), 1, 7, 8, 9));
    IL_COLOR_SELECT_PARAM bad = all;
    // The size field is checked against the expected structure size, so a caller built with
    // another layout is refused before its fields are used.
    bad.size = 72;
    out = nullptr;
    EXPECT_EQ(IL_ColorAdjustEx(img.get(), &out, &bad), IL_ERR_PARAM);
    bad = all;
    bad.form = 3;
    EXPECT_EQ(IL_ColorAdjustEx(img.get(), &out, &bad), IL_ERR_PARAM);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    // A gray page is reported as unsupported here, while IL_ColorReplaceByMode answers the same
    // input with a parameter error.
    EXPECT_EQ(IL_ColorAdjustEx(gray.get(), &out, &all), IL_ERR_UNSUPPORTED);
}

TEST(DarkNeutral, KeepAndWhiten) {
    // Mean about (150, 138, 130): the dark gray is dark neutral, the dark blue is not.
    ImagePtr img = Row({{40, 42, 45}, {30, 30, 120}, {255, 255, 255}, {255, 250, 240}, {170, 120, 90}});
    IL_IMAGE out = nullptr;
    // Keep flag 0 keeps the dark neutral pixels and whitens the others; flag 1 does the reverse.
    ASSERT_EQ(IL_KeepDarkNeutral(img.get(), &out, 0), 0);
    ImagePtr k(out);
    EXPECT_TRUE(IsColour(k.get(), 0, 40, 42, 45));
    EXPECT_TRUE(IsColour(k.get(), 1, 255, 255, 255));
    out = nullptr;
    ASSERT_EQ(IL_KeepDarkNeutral(img.get(), &out, 1), 0);
    ImagePtr w(out);
    EXPECT_TRUE(IsColour(w.get(), 0, 255, 255, 255));
    EXPECT_TRUE(IsColour(w.get(), 1, 30, 30, 120));
    // Without dark neutral pixels keep flag 0 whitens everything.
    ImagePtr light = Row({{250, 10, 10}, {10, 250, 10}});
    out = nullptr;
    ASSERT_EQ(IL_KeepDarkNeutral(light.get(), &out, 0), 0);
    ImagePtr all(out);
    EXPECT_TRUE(IsColour(all.get(), 0, 255, 255, 255));
    EXPECT_TRUE(IsColour(all.get(), 1, 255, 255, 255));
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    out = nullptr;
    EXPECT_EQ(IL_KeepDarkNeutral(gray.get(), &out, 0), IL_ERR_UNSUPPORTED);
    // Mask: 255 for coloured or light pixels, 0 for dark neutral ones.
    ASSERT_EQ(IL_DarkNeutralMask(img.get(), 15, 135, 0, &out), 0);
    ImagePtr m(out);
    // The channels of (40, 42, 45) differ by at most 5 and are dark, giving the single 0. The dark
    // blue fails through its spread of 90, and white fails through its lightness.
    const uint8_t want[5] = {0, 255, 255, 255, 255};
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(Px(m.get(), x, 0), want[x]) << x;
}

namespace {

// Blocks of 8 x 8 pixels, one per colour, side by side.
ImagePtr Blocks(const std::vector<std::array<uint8_t, 3>> &px) {
    // Colours are written in red, green, blue order, so the block helpers do not handle BGR pages.
    ImagePtr img = NewImg(IL_TYPE_RGB24, uint32_t(px.size()) * 8, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < px.size() * 8; ++x)
            for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = px[x / 8][size_t(k)];
    return img;
}

bool BlockIs(IL_IMAGE img, uint32_t block, uint8_t r, uint8_t g, uint8_t b) {
    // One pixel at (4, 4) inside the block is read. It lies away from the block's edges, where
    // neighbouring colours could influence an operation that looks around each pixel.
    return Px(img, block * 8 + 4, 4, 0) == r && Px(img, block * 8 + 4, 4, 1) == g && Px(img, block * 8 + 4, 4, 2) == b;
}

IL_COLOR_CLEAN_PARAM Clean(int32_t mode, int32_t keep, int32_t steps, std::array<uint8_t, 3> ref, double ht, double lt) {
    // Zero initialisation matters: fields not set below reach the library as 0 instead of as
    // leftover memory.
    IL_COLOR_CLEAN_PARAM p = {};
    p.mode = mode;
    p.keep = keep;
    p.steps = steps;
    p.red = ref[0], p.green = ref[1], p.blue = ref[2];
    p.hue_tolerance = ht;
    p.lightness_tolerance = lt;
    return p;
}

}  // namespace

TEST(HueDropOut, ReferenceHueSnapsToPureRed) {
    // Reference hue 0.05 snaps to red: window 0.9..0.1. Hues 0.095 and 0.92
    // are inside (whitened with keep flag 1), 0.12 is not (it would be inside
    // the unsnapped window 0.95..0.15); white paper stays.
    ImagePtr img = Blocks({{255, 145, 0}, {255, 0, 122}, {255, 184, 0}, {255, 255, 255}});
    // The reference hue is 77 / (6 x 255) = 0.050. The blocks work out the same way: 145 / 1530 =
    // 0.095, 1 - 122 / 1530 = 0.920 and 184 / 1530 = 0.120.
    const IL_COLOR_CLEAN_PARAM p = Clean(2, 1, 0x20, {255, 77, 0}, 0.1, 0.35);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_RemoveHueRange(img.get(), &out, 0, &p), 0);
    ImagePtr r(out);
    EXPECT_TRUE(BlockIs(r.get(), 0, 255, 255, 255));
    EXPECT_TRUE(BlockIs(r.get(), 1, 255, 255, 255));
    EXPECT_TRUE(BlockIs(r.get(), 2, 255, 184, 0));
    // A near-white reference gives an unchanged copy.
    const IL_COLOR_CLEAN_PARAM white = Clean(2, 1, 0x20, {250, 250, 250}, 0.1, 0.35);
    out = nullptr;
    ASSERT_EQ(IL_RemoveHueRange(img.get(), &out, 0, &white), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), img.get()));
}

TEST(ChromaCorrectEx, ModesAndRefusals) {
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 8, 8);
    ImagePtr img = Blocks({{30, 30, 32}, {40, 60, 220}, {250, 250, 250}, {250, 250, 250}});
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_ChromaCorrectEx(gray.get(), &out, Clean(1, 0, 0, {0, 0, 0}, 0, 0)), IL_ERR_UNSUPPORTED);
    EXPECT_EQ(IL_ChromaCorrectEx(img.get(), &out, Clean(4, 0, 0, {0, 0, 0}, 0, 0)), IL_ERR_PARAM);
    // The two refusals have different codes: step 0x40 on its own with this page ends in a memory
    // error, while no step at all is a parameter error.
    EXPECT_EQ(IL_ColorDropOut(img.get(), &out, Clean(2, 0, 0x40, {0, 0, 0}, 0, 0)), IL_ERR_MEMORY);
    EXPECT_EQ(IL_ColorDropOut(img.get(), &out, Clean(2, 0, 0, {0, 0, 0}, 0, 0)), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
    // Automatic cleaning keeps dark gray text and whitens the blue mark.
    ASSERT_EQ(IL_ChromaCorrectEx(img.get(), &out, Clean(3, 0, 0, {0, 0, 0}, 0, 0)), 0);
    ImagePtr a(out);
    EXPECT_TRUE(BlockIs(a.get(), 0, 30, 30, 32));
    EXPECT_TRUE(BlockIs(a.get(), 1, 255, 255, 255));
    // Dominant third channel (blue, with some spread) whitened with the keep
    // flag set, kept with it clear; dark text kept in the first case.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 8; x < 16; ++x) Px(img.get(), x, y, 2) = uint8_t(200 + 2 * (x % 8));
    out = nullptr;
    ASSERT_EQ(IL_ChromaCorrectEx(img.get(), &out, Clean(2, 1, 0x08, {0, 0, 0}, 0, 0)), 0);
    ImagePtr d(out);
    EXPECT_TRUE(BlockIs(d.get(), 1, 255, 255, 255));
    // In (30, 30, 32) blue is also the largest channel, but a lead of 2 must not count as
    // dominant, or the dark text would vanish with the mark.
    EXPECT_TRUE(BlockIs(d.get(), 0, 30, 30, 32));
    out = nullptr;
    // With the keep flag clear the selection is reversed: the blue block survives unchanged and
    // the dark text turns white.
    ASSERT_EQ(IL_ChromaCorrectEx(img.get(), &out, Clean(2, 0, 0x08, {0, 0, 0}, 0, 0)), 0);
    ImagePtr k(out);
    EXPECT_TRUE(BlockIs(k.get(), 1, 40, 60, 208));
    EXPECT_TRUE(BlockIs(k.get(), 0, 255, 255, 255));
}
