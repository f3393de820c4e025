// Levels, automatic levels, gamma, density, saturation and the composite tone
// entries: documented values, channel order, the measured rectangle, large
// pages and pages without a range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_proc_util.h"

namespace {

// Returns a new image holding one level everywhere. The ImagePtr owns it, so a test that passes
// ownership on has to call release() first.
ImagePtr Flat(int type, uint32_t w, uint32_t h, uint8_t v) {
    ImagePtr img = NewImg(type, w, h);
    FillGray(img.get(), v);
    return img;
}

// Gray image: every pixel `inside` within the rectangle, alternating a and b.
ImagePtr TwoLevels(uint32_t w, uint32_t h, uint8_t a, uint8_t b) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
    // The parity of x + y picks the level: odd positions get a, even positions get b. So (0, 0)
    // holds b and (1, 0) holds a, and the expectations below rely on that order.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) Px(img.get(), x, y) = (x + y) % 2 ? a : b;
    return img;
}

}  // namespace

TEST(ToneLevels, StretchRangeValuesAndChannelOrder) {
    ImagePtr ramp = NewImg(IL_TYPE_GRAY8, 256, 1);
    for (int v = 0; v < 256; ++v) Px(ramp.get(), uint32_t(v), 0) = uint8_t(v);
    IL_IMAGE out = nullptr;
    // The bright end comes before the dark end: 200 maps to 255 and 10 to 0. Level 105 gives (105
    // - 10) * 255 / 190 = 127.5, and the expected 127 shows that the half is dropped, not rounded
    // up.
    ASSERT_EQ(IL_StretchRange(ramp.get(), &out, 200, 10), 0);
    ImagePtr r(out);
    EXPECT_EQ(Px(r.get(), 10, 0), 0);
    EXPECT_EQ(Px(r.get(), 105, 0), 127);
    EXPECT_EQ(Px(r.get(), 200, 0), 255);

    // Byte 0 of the packed levels (red) acts on the third sample of a blue-first pixel.
    ImagePtr bgr = Flat(IL_TYPE_RGB24, 2, 2, 105);
    bgr->flags |= IL_FLAG_BGR;
    // The variable still holds the address now owned by r. An occupied out-parameter is refused,
    // so it has to be cleared before each reuse.
    out = nullptr;
    // The bright ends are 200 for byte 0 and 255 for the other two bytes; the dark ends are 10, 0
    // and 0. The second and third channels therefore map 0..255 onto itself, which is why sample 0
    // keeps 105 while sample 2 becomes 127.
    ASSERT_EQ(IL_StretchRange(bgr.get(), &out, 0xFFFF00 | 200, 10), 0);
    ImagePtr c(out);
    EXPECT_EQ(Px(c.get(), 0, 0, 2), 127);
    EXPECT_EQ(Px(c.get(), 0, 0, 0), 105);

    // An out-parameter that is not null on entry is an error. The pointer is only borrowed from
    // ramp, so no second ImagePtr may take it.
    IL_IMAGE busy = ramp.get();
    EXPECT_EQ(IL_StretchRange(ramp.get(), &busy, 200, 10), IL_ERR_PARAM);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 2, 2);
    out = nullptr;
    EXPECT_EQ(IL_StretchRange(pal.get(), &out, 200, 10), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

TEST(ToneLevels, ClipFractionLevels) {
    // Darkest level above 150: a plain copy.
    ImagePtr light = TwoLevels(8, 8, 160, 240);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoLevelClip(light.get(), &out, 0.0), 0);
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), light.get()));

    ImagePtr mid = TwoLevels(8, 8, 50, 200);
    out = nullptr;
    ASSERT_EQ(IL_AutoLevelClip(mid.get(), &out, 0.0), 0);
    ImagePtr s(out);
    // (0, 0) holds 200, the brightest level, and (1, 0) holds 50, the darkest. With a clip
    // fraction of 0 they go straight to the ends of the range.
    EXPECT_EQ(Px(s.get(), 0, 0), 255);
    EXPECT_EQ(Px(s.get(), 1, 0), 0);

    // Centre rectangles near black and near white get a wider pair.
    const struct {
        uint8_t a, b, probe, want;
    } rects[] = {{5, 15, 15, 11}, {230, 250, 240, 243}};
    for (const auto &c : rects) {
        ImagePtr img = TwoLevels(12, 12, c.a, c.b);
        // Rows 0 and 11 hold the extremes 0 and 255, just outside the rectangle from (0, 1) to
        // (12, 11). If either row were measured, the levels found would change and the probe would
        // miss its expected value.
        for (uint32_t x = 0; x < 12; ++x) Px(img.get(), x, 0) = 0, Px(img.get(), x, 11) = 255;
        // The probe replaces a level a pixel, since 4 + 5 is odd. A direct stretch of 5..15 would
        // send probe 15 to 255, and one of 230..250 would send 240 to about 127. The expected 11
        // and 243 can only come from a wider pair of levels.
        Px(img.get(), 4, 5) = c.probe;
        out = nullptr;
        ASSERT_EQ(IL_AutoLevelClipRect(img.get(), &out, IL_POINT(0, 1), IL_POINT(12, 11), 0.0), 0);
        ImagePtr r(out);
        EXPECT_EQ(Px(r.get(), 4, 5), c.want) << int(c.a);
    }

    out = nullptr;
    EXPECT_EQ(IL_AutoLevelClip(mid.get(), &out, 0.6), IL_ERR_PARAM);
    // A rectangle of no width is refused. The next call is refused because x = 9 passes the width
    // of 8; an end equal to the image size is valid, as (12, 11) on the 12 pixel wide image above
    // shows, so end coordinates are exclusive.
    EXPECT_EQ(IL_AutoLevelClipRect(mid.get(), &out, IL_POINT(4, 4), IL_POINT(4, 6), 0.0), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoLevelClipRect(mid.get(), &out, IL_POINT(0, 0), IL_POINT(9, 8), 0.0), IL_ERR_PARAM);
    EXPECT_EQ(out, nullptr);
}

TEST(ToneLevels, SixteenBitTwins) {
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 4, 1);
    uint16_t *p = reinterpret_cast<uint16_t *>(IL_Row(g16.get(), 0));
    p[0] = 1000, p[1] = 2000, p[2] = 3000, p[3] = 4000;
    IL_IMAGE out = nullptr;
    // The levels must be measured on the 16-bit scale: the four samples span 1000..4000, and the
    // result has to reach the full 0..65535.
    ASSERT_EQ(IL_AutoLevelClip(g16.get(), &out, 0.0), 0);
    ImagePtr r(out);
    const uint16_t *q = reinterpret_cast<const uint16_t *>(IL_Row(r.get(), 0));
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[3], 65535);
    // The divisor is 3001, one more than 4000 - 1000, so level 2000 becomes 21838. The same
    // formula would give only 65513 for level 4000, so the expected 65535 above is a separate
    // condition and not a consequence of this one.
    EXPECT_EQ(q[1], uint16_t(1000.0 * 65535 / 3001 + 0.5));
    out = nullptr;
    ASSERT_EQ(IL_AutoLevelClipPerChannel(g16.get(), &out, 0, 0, nullptr, 0, 0.0), 0);
    ImagePtr pc(out);
    EXPECT_EQ(reinterpret_cast<const uint16_t *>(IL_Row(pc.get(), 0))[3], 65535);
}

TEST(ToneLevels, HistogramLevelsRecord) {
    IL_LEVELS_RECORD rec{};
    ImagePtr black = Flat(IL_TYPE_GRAY8, 10, 10, 0);
    // The third argument sets the cut for white, counted from the top, and the fourth the cut for
    // black, counted from the bottom. On an all-black page the levels from 255 down to 1 are
    // empty, so white stops at 1 and stays above black.
    ASSERT_EQ(IL_HistogramToLUT(&rec, black.get(), 10, 0), 0);
    EXPECT_EQ(rec.entry[3].white, 1);  // the top levels never reach the cut
    EXPECT_EQ(rec.entry[3].black, 0);
    EXPECT_EQ(rec.entry[3].midpoint, 50u);

    // Colour: entries by channel, overall fixed; blue first maps red to the third sample.
    ImagePtr bgr = Flat(IL_TYPE_RGB24, 4, 4, 0);
    bgr->flags |= IL_FLAG_BGR;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) Px(bgr.get(), x, y, 2) = 100;
    // With a black cut of 100 per mille, the first occupied level already holds all 16 pixels and
    // passes it. That level is 100 for red and 0 for blue.
    ASSERT_EQ(IL_HistogramToLUT(&rec, bgr.get(), 0, 100), 0);
    EXPECT_EQ(rec.entry[0].black, 100);
    EXPECT_EQ(rec.entry[2].black, 0);
    // The record still carries white 1 from the gray page, so 255 here also proves that a colour
    // page writes the overall entry again.
    EXPECT_EQ(rec.entry[3].white, 255);
    EXPECT_EQ(rec.entry[3].black, 0);

    ImagePtr pal = NewImg(IL_TYPE_PAL8, 2, 2);
    // An unsupported colour type is reported as IL_ERR_MEMORY here, while a missing record gives
    // IL_ERR_PARAM. Callers that tell the two apart depend on this difference.
    EXPECT_EQ(IL_HistogramToLUT(&rec, pal.get(), 0, 0), IL_ERR_MEMORY);
    EXPECT_EQ(IL_HistogramToLUT(nullptr, black.get(), 0, 0), IL_ERR_PARAM);
}

TEST(ToneLevels, ClipCutsOfLargePagesIn64Bits) {
    // 10 million pixels x 500 per mille passes 2^32: 20 % at 10, 80 % at 200.
    ImagePtr big = NewImg(IL_TYPE_GRAY8, 10000, 1000, 300, 0);
    ASSERT_TRUE(big);
    // The first 200 rows put 2,000,000 pixels at level 10 and the other 800 rows put 8,000,000 at
    // level 200.
    for (uint32_t y = 0; y < 1000; ++y) std::memset(IL_Row(big.get(), y), y < 200 ? 10 : 200, 10000);
    IL_LEVELS_RECORD rec{};
    // The product is 5,000,000,000, so the cut is 5,000,000 pixels and is reached only at level
    // 200. In 32 bits the product would wrap to 705,032,704 and the cut would shrink to about
    // 705,000, which level 10 already passes, giving black 10.
    ASSERT_EQ(IL_HistogramToLUT(&rec, big.get(), 0, 500), 0);
    EXPECT_EQ(rec.entry[3].black, 200);
}

TEST(ToneLevels, AdaptiveDensityCurveAndTable) {
    // 1000 pixels: 3 at 0, 497 at 50, 497 at 150, 3 at 255; the cut is 3.
    ImagePtr img = Flat(IL_TYPE_GRAY8, 1000, 1, 50);
    // The two loops overwrite only part of the page: x = 0..2 become 0, 997..999 become 255 and
    // 500..996 become 150. The pixels at 3..499 keep 50, which gives the counts above.
    for (uint32_t x = 0; x < 3; ++x) Px(img.get(), x, 0) = 0, Px(img.get(), 999 - x, 0) = 255;
    for (uint32_t x = 500; x < 997; ++x) Px(img.get(), x, 0) = 150;
    IL_LEVELS_RECORD rec{};
    IL_AdaptiveDensityCurve(img.get(), &rec);
    // Three pixels at level 0 equal the cut but do not pass it, so black moves on to 50. The three
    // pixels at 255 are skipped in the same way and white becomes 150.
    EXPECT_EQ(rec.entry[3].black, 50);
    EXPECT_EQ(rec.entry[3].white, 150);
    EXPECT_EQ(rec.entry[3].midpoint, 50u);
    // Margins 50 and 100: 50..150 onto 0..250.
    ImagePtr r(IL_AdaptiveDensity(img.get(), &rec, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    // The slope is 250 / 100 = 2.5. Level 50 at x = 10 gives 0 and level 150 at x = 600 gives 250.
    // Level 255 at x = 999 would reach 512.5 and is held at 255.
    EXPECT_EQ(Px(r.get(), 10, 0), 0);
    EXPECT_EQ(Px(r.get(), 600, 0), 250);
    EXPECT_EQ(Px(r.get(), 999, 0), 255);

    // Colour: red from the third sample of a blue-first pixel, luminance overall.
    ImagePtr c = Flat(IL_TYPE_RGB24, 10, 100, 0);
    c->flags |= IL_FLAG_BGR;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 10; ++x) Px(c.get(), x, y, 2) = 200;
    IL_LEVELS_RECORD cr{};
    IL_AdaptiveDensityCurve(c.get(), &cr);
    EXPECT_EQ(cr.entry[0].white, 200);
    // Every red sample is 200, so both searches end on the same level. Black is expected one below
    // white, which keeps the pair from having zero width. Blue is 0 everywhere and gives white 1
    // for the same reason.
    EXPECT_EQ(cr.entry[0].black, 199);
    EXPECT_EQ(cr.entry[2].white, 1);
    // Red weighs about 0.3 in the usual luminance, so 200 gives 60. Reading the samples in the
    // wrong order would weigh it as blue and give about 23.
    EXPECT_EQ(cr.entry[3].white, 60);
}

TEST(ToneLevels, GammaAndDensityValues) {
    ImagePtr ramp = NewImg(IL_TYPE_GRAY8, 256, 1);
    for (int v = 0; v < 256; ++v) Px(ramp.get(), uint32_t(v), 0) = uint8_t(v);
    // The first three values belong to the channels and the last is the overall gamma, the one a
    // gray page uses. Level 1 gives 255 * (1 / 255)^(1 / 2.2) = 20.5, rounded up to 21.
    const IL_GAMMA_PARAM g = {1, 1, 1, 2.2};
    ImagePtr r(IL_ApplyGamma(ramp.get(), &g, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(Px(r.get(), 1, 0), 21);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 2, 2);
    EXPECT_EQ(IL_ApplyGamma(pal.get(), &g, 0, nullptr, nullptr), nullptr);

    double out = 0;
    // The result is the exponent that carries 64 to 128 on a scale topped by 255: about 0.4986,
    // since 255 * (64 / 255)^0.4986 is 128. A top of 0 leaves no scale and is refused.
    EXPECT_EQ(IL_LogRatio(255, &out, 128, 64), 0);
    EXPECT_NEAR(out, std::log(128.0 / 255) / std::log(64.0 / 255), 1e-12);
    EXPECT_EQ(IL_LogRatio(0, &out, 128, 64), IL_ERR_PARAM);

    // Density on a dark page: level 0 maps as level 1.
    ImagePtr dark = NewImg(IL_TYPE_GRAY8, 4, 4);
    // The levels are 0, 4, 8 and so on up to 60. Their mean is 480 / 16 = 30, the value that
    // appears in the expected exponent below.
    for (uint32_t i = 0; i < 16; ++i) Px(dark.get(), i % 4, i / 4) = uint8_t(i * 4);
    IL_IMAGE d = nullptr;
    ASSERT_EQ(IL_ApplyDensity(dark.get(), &d, 1, 0.0), 0);
    ImagePtr dr(d);
    // The exponent is about 0.322 and moves the mean 30 to 128. Level 4 then becomes 67. Level 0
    // would stay 0 under a power curve, but it is treated as level 1 and becomes 43.
    const double gm = std::log(128.0 / 255) / std::log(30.0 / 255);
    EXPECT_EQ(Px(dr.get(), 0, 0), uint8_t(255 * std::pow(1 / 255.0, gm) + 0.5));
    EXPECT_EQ(Px(dr.get(), 1, 0), uint8_t(255 * std::pow(4 / 255.0, gm) + 0.5));
    d = nullptr;
    // The mode is checked in two ways: 0 reports IL_ERR_NOT_FOUND and 3 reports IL_ERR_MEMORY.
    // Neither may touch the out-parameter, which is reused without being cleared.
    EXPECT_EQ(IL_ApplyDensity(dark.get(), &d, 0, 0.0), IL_ERR_NOT_FOUND);
    EXPECT_EQ(IL_ApplyDensity(dark.get(), &d, 3, 0.0), IL_ERR_MEMORY);
    EXPECT_EQ(d, nullptr);
    // release() is needed because the callee takes over an input flagged with IL_FLAG_HANDOVER,
    // even when the call fails. An ImagePtr still holding it would free it a second time.
    IL_IMAGE handed = Flat(IL_TYPE_GRAY8, 4, 4, 9).release();
    handed->flags |= IL_FLAG_HANDOVER;
    EXPECT_EQ(IL_ApplyDensity(handed, &d, 3, 0.0), IL_ERR_MEMORY);  // consumed, not leaked
    EXPECT_EQ(d, nullptr);

    // 16-bit density: every level below 255 maps like 255.
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 4, 1);
    uint16_t *w = reinterpret_cast<uint16_t *>(IL_Row(g16.get(), 0));
    w[0] = 0, w[1] = 100, w[2] = 255, w[3] = 40000;
    d = nullptr;
    ASSERT_EQ(IL_ApplyDensity(g16.get(), &d, 1, 0.0), 0);
    ImagePtr d16(d);
    const uint16_t *q = reinterpret_cast<const uint16_t *>(IL_Row(d16.get(), 0));
    EXPECT_EQ(q[0], q[2]);
    EXPECT_EQ(q[1], q[2]);
    EXPECT_NE(q[3], 40000);
    d = nullptr;
    // Mode 2 fails on a 16-bit page, with the same code that mode 3 gives on an 8-bit page.
    EXPECT_EQ(IL_ApplyDensity(g16.get(), &d, 2, 0.0), IL_ERR_MEMORY);

    // Per-channel gamma: a channel whose mean is 128 stays.
    ImagePtr c = Flat(IL_TYPE_RGB24, 2, 2, 128);
    // Both rows are written, so the third sample is 60 in all four pixels. Its mean of 60 must be
    // moved to 128, while the other two channels already have that mean and need an exponent of 1.
    for (uint32_t x = 0; x < 2; ++x) Px(c.get(), x, 0, 2) = 60, Px(c.get(), x, 1, 2) = 60;
    IL_IMAGE ag = nullptr;
    ASSERT_EQ(IL_AutoGammaPerChannel(c.get(), &ag, 0, 0, 0, 0), 0);
    ImagePtr agr(ag);
    EXPECT_EQ(Px(agr.get(), 0, 0, 0), 128);
    EXPECT_EQ(Px(agr.get(), 0, 0, 2), 128);
    ag = nullptr;
    EXPECT_EQ(IL_AutoGammaPerChannel(c.get(), &ag, 1, 0, 0, 0), IL_ERR_PARAM);
}

TEST(ToneLevels, SaturationAndCompositeEntries) {
    // Flags 18 never lower a mean saturation above 0.5.
    ImagePtr vivid = NewImg(IL_TYPE_RGB24, 4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            Px(vivid.get(), x, y, 0) = 200, Px(vivid.get(), x, y, 1) = 40, Px(vivid.get(), x, y, 2) = 20;
    IL_IMAGE s = nullptr;
    // The largest sample is 200 and the smallest 20, so the saturation is 180 / 200 = 0.9. The
    // flags 18 are 2 plus 16, and this call differs from the next only by that 16, which must hold
    // back the lowering. A difference of 1 per sample is allowed for rounding.
    ASSERT_EQ(IL_AutoSaturation(vivid.get(), &s, 18, nullptr), 0);
    ImagePtr sr(s);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Px(sr.get(), 3, 3, k), Px(vivid.get(), 3, 3, k), 1) << k;
    s = nullptr;
    ASSERT_EQ(IL_AutoSaturation(vivid.get(), &s, 2, nullptr), 0);
    ImagePtr lowered(s);
    // The smallest sample starts at 20. With the largest kept at 200, a saturation of 0.5 would
    // put it at 100, so passing 50 shows a clear move without fixing the exact amount.
    EXPECT_GT(Px(lowered.get(), 0, 0, 2), 50);  // saturation moved from 0.9 towards 0.5
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    s = nullptr;
    EXPECT_EQ(IL_AutoSaturation(gray.get(), &s, 2, nullptr), IL_ERR_PARAM);

    // Mode 1 measures the rectangle (100, 50)-(500, 250) of a 600 x 300 page.
    ImagePtr page = TwoLevels(600, 300, 100, 150);
    // These lines form a ring directly around the measured rectangle: columns 99 and 500, rows 49
    // and 250. The ends 500 and 250 are exclusive. One ring pixel in the measurement would add a 0
    // or a 255 to the levels found.
    for (uint32_t y = 0; y < 300; ++y) Px(page.get(), 99, y) = 0, Px(page.get(), 500, y) = 0;
    for (uint32_t x = 0; x < 600; ++x) Px(page.get(), x, 49) = 255, Px(page.get(), x, 250) = 255;
    IL_AUTOTONE_PARAM p = {};
    p.clip = 0.0;
    p.mode = 1;
    IL_IMAGE t = nullptr;
    ASSERT_EQ(IL_AutoToneEx(page.get(), &t, p), 0);
    ImagePtr tr(t);
    // (200, 100) is an even position holding 150, the brightest measured level, and (201, 100)
    // holds 100, the darkest. (99, 100) lies outside the rectangle, but the curve applies to the
    // whole page and keeps its 0 at 0.
    EXPECT_EQ(Px(tr.get(), 200, 100), 255);
    EXPECT_EQ(Px(tr.get(), 201, 100), 0);
    EXPECT_EQ(Px(tr.get(), 99, 100), 0);

    p.mode = 0;
    p.use_density = 1;
    p.density = 20;
    t = nullptr;
    ASSERT_EQ(IL_AutoToneEx2(page.get(), &t, p), 0);
    ImagePtr t2(t);
    // A clip fraction of 0.7 is refused by both entries, even though density is still switched on
    // in the same record.
    p.clip = 0.7;
    t = nullptr;
    EXPECT_EQ(IL_AutoToneEx(page.get(), &t, p), IL_ERR_PARAM);
    EXPECT_EQ(IL_AutoToneEx2(page.get(), &t, p), IL_ERR_PARAM);

    ImagePtr colour = TwoLevels(8, 8, 60, 180);
    IL_CONVERT_OPTIONS opt = {IL_FLAG_PAD4, nullptr};
    ImagePtr rgb(IL_Convert(colour.get(), IL_TYPE_RGB24, &opt, 0, nullptr, nullptr));
    ASSERT_TRUE(rgb);
    t = nullptr;
    ASSERT_EQ(IL_AutoLevelDefault(rgb.get(), &t), 0);
    ImagePtr ld(t);
    // The comparison binds tighter than the conditional, so the expected value is 255 when the
    // source sample is 180 and 0 otherwise. The levels 60 and 180 are thus expected at the two
    // ends.
    EXPECT_EQ(Px(ld.get(), 0, 0, 0), 180 == Px(rgb.get(), 0, 0, 0) ? 255 : 0);
}

TEST(ToneLevels, PagesWithoutARangeStayAsTheyAre) {
    using Op = std::function<int(IL_IMAGE, IL_IMAGE *)>;
    IL_AUTOTONE_PARAM dens = {};
    dens.use_density = 1;
    // Each case names the uniform levels that its operation must return unchanged. Density and
    // gamma list only 0 and 255, because they move the mean of a page towards 128: a uniform 100
    // would rightly change, as the channel at 60 does in GammaAndDensityValues.
    const struct {
        const char *name;
        int type;
        Op op;
        std::vector<uint8_t> levels;
    } cases[] = {
        {"clip levels", IL_TYPE_GRAY8, [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClip(i, o, 0.01); }, {0, 100, 255}},
        {"rect levels", IL_TYPE_RGB24,
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClipRect(i, o, IL_POINT(1, 1), IL_POINT(5, 5), 0.0); },
         {100}},
        {"per-channel levels", IL_TYPE_RGB24,
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClipPerChannel(i, o, 0, 0, nullptr, 0, 0.01); },
         {0, 100, 255}},
        {"inner per-channel levels", IL_TYPE_GRAY8,
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClipPerChannel(i, o, 1, 0, nullptr, 0, 0.01); }, {100}},
        {"density", IL_TYPE_RGB24, [](IL_IMAGE i, IL_IMAGE *o) { return IL_ApplyDensity(i, o, 1, 0.0); }, {0, 255}},
        {"gamma per channel", IL_TYPE_GRAY8,
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoGammaPerChannel(i, o, 0, 0, 0, 0); }, {0, 255}},
        {"contrast stretch", IL_TYPE_GRAY8, [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoContrastStretch(i, o, 5); },
         {0, 100, 255}},
        {"saturation", IL_TYPE_RGB24, [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoSaturation(i, o, 2, nullptr); },
         {0, 100}},
        {"tone with density", IL_TYPE_RGB24, [&](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoToneEx2(i, o, dens); },
         {0, 255}},
        {"default levels", IL_TYPE_RGB24, [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelDefault(i, o); },
         {0, 100, 255}},
    };
    for (const auto &c : cases)
        for (uint8_t v : c.levels) {
            ImagePtr img = Flat(c.type, 6, 6, v);
            IL_IMAGE out = nullptr;
            // Success is required together with an unchanged copy: a page of one level is valid
            // input, not an error. ASSERT ends the whole test at the first failing case, so the
            // later ones are not run.
            ASSERT_EQ(c.op(img.get(), &out), 0) << c.name << " " << int(v);
            ImagePtr r(out);
            EXPECT_TRUE(SamePixels(r.get(), img.get())) << c.name << " " << int(v);
        }
    IL_LEVELS_RECORD rec{};
    ImagePtr flat = Flat(IL_TYPE_GRAY8, 6, 6, 100);
    // In the colour test above, a channel of one value gave levels one apart. Applying such a
    // narrow pair as a plain stretch would throw 100 to an end of the range, so the density step
    // has to recognise it.
    IL_AdaptiveDensityCurve(flat.get(), &rec);
    ImagePtr d(IL_AdaptiveDensity(flat.get(), &rec, 0, nullptr, nullptr));
    ASSERT_TRUE(d);
    EXPECT_TRUE(SamePixels(d.get(), flat.get()));
}

TEST(ToneLevels, ColourTypesEachOperationRefuses) {
    using Op = std::function<int(IL_IMAGE, IL_IMAGE *)>;
    const IL_COLOR_RANGE range = {};
    const IL_AUTOTONE_PARAM tone = {0, 0.01, 0, 0, 0, 0};
    uint8_t *buf = nullptr;
    IL_LEVELS_RECORD rec{};
    const struct {
        const char *name;
        Op op;
        // Lists the type numbers that must succeed; every other number from 0 to 8 must return the
        // refusal code. An operation that learns a new type needs its list extended here.
        // HistogramToLUT is the one entry whose refusal is IL_ERR_MEMORY.
        std::vector<int> accepted;
        int refusal;
    } ops[] = {
        {"StretchRange", [](IL_IMAGE i, IL_IMAGE *o) { return IL_StretchRange(i, o, 200, 10); }, {3, 6}, IL_ERR_PARAM},
        {"AutoLevelClip", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClip(i, o, 0.01); }, {3, 6, 7, 8},
         IL_ERR_PARAM},
        {"AutoLevelClipPerChannel",
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClipPerChannel(i, o, 0, 0, nullptr, 0, 0.01); }, {3, 6, 7, 8},
         IL_ERR_PARAM},
        {"AutoLevelClipPerChannelInner",
         [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelClipPerChannel(i, o, 1, 0, nullptr, 0, 0.01); }, {3, 6},
         IL_ERR_PARAM},
        {"AutoLevelPerChannel", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelPerChannel(i, o); }, {3, 6},
         IL_ERR_PARAM},
        {"AutoContrastStretch", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoContrastStretch(i, o, 3); }, {3, 6, 8},
         IL_ERR_PARAM},
        {"ApplyDensity", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ApplyDensity(i, o, 1, 5.0); }, {3, 6, 7, 8},
         IL_ERR_PARAM},
        {"AutoGammaPerChannel", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoGammaPerChannel(i, o, 0, 0, 0, 0); },
         {3, 6}, IL_ERR_PARAM},
        {"AutoSaturation", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoSaturation(i, o, 2, nullptr); }, {6, 8},
         IL_ERR_PARAM},
        {"AutoToneEx", [&](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoToneEx(i, o, tone); }, {3, 6, 7, 8}, IL_ERR_PARAM},
        {"AutoToneEx2", [&](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoToneEx2(i, o, tone); }, {3, 6, 7, 8},
         IL_ERR_PARAM},
        {"AutoLevelDefault", [](IL_IMAGE i, IL_IMAGE *o) { return IL_AutoLevelDefault(i, o); }, {3, 6, 7, 8},
         IL_ERR_PARAM},
        {"ConvertToGray", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ConvertToGray(i, o, 4); }, {6, 8}, IL_ERR_PARAM},
        {"RecolorRange", [&](IL_IMAGE i, IL_IMAGE *o) { return IL_RecolorRange(i, o, range, 0); }, {3, 6},
         IL_ERR_PARAM},
        {"RecolorRangeEx", [&](IL_IMAGE i, IL_IMAGE *o) { return IL_RecolorRangeEx(i, o, range, 0, 1); }, {3, 6},
         IL_ERR_PARAM},
        {"ColorKeyFilter", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ColorKeyFilter(i, o, 0, 0, 0.2); }, {3, 6},
         IL_ERR_PARAM},
        {"ToPlainBuffer", [](IL_IMAGE i, IL_IMAGE *o) { return IL_ToPlainBuffer(i, o, 0); }, {0, 3, 6, 8},
         IL_ERR_PARAM},
        {"SetChannelValue", [](IL_IMAGE i, IL_IMAGE *) { return IL_SetChannelValue(i, 7, 1); }, {6, 8}, IL_ERR_PARAM},
        {"ExportPixels",
         [&](IL_IMAGE i, IL_IMAGE *) {
             // The pixels come back through buf, which no ImagePtr owns, so the wrapper frees them
             // itself. The result code is stored first so that it can still be returned
             // afterwards.
             const int rc = IL_ExportPixels(i, &buf, 0, 0, 1);
             if (buf) IL_FreePixelBuffer(&buf);
             return rc;
         },
         {3, 6}, IL_ERR_PARAM},
        {"HistogramToLUT", [&](IL_IMAGE i, IL_IMAGE *) { return IL_HistogramToLUT(&rec, i, 5, 5); }, {3, 6, 7, 8},
         IL_ERR_MEMORY},
    };
    for (const auto &c : ops)
        for (int type = 0; type <= 8; ++type) {
            // A new image for each call keeps the cases independent, since SetChannelValue works
            // on the image it is given and not on a copy.
            ImagePtr img = NewImg(type, 9, 7);
            ASSERT_TRUE(img) << type;
            FillPattern(img.get(), uint32_t(type) + 3);
            IL_IMAGE out = nullptr;
            const bool ok = std::find(c.accepted.begin(), c.accepted.end(), type) != c.accepted.end();
            const int rc = c.op(img.get(), &out);
            // Takes ownership before the checks, so a result is freed whatever they find.
            // Operations that ignore the out-parameter leave it null, and an empty ImagePtr is
            // harmless.
            ImagePtr keep(out);
            EXPECT_EQ(rc, ok ? 0 : c.refusal) << c.name << " type " << type;
            if (!ok) {
                EXPECT_EQ(out, nullptr) << c.name << " type " << type;
            }
        }
    // An occupied out-parameter is refused before anything happens.
    ImagePtr img = NewImg(IL_TYPE_RGB24, 4, 4);
    IL_IMAGE busy = img.get();
    for (const auto &c : ops) {
        // These three wrappers never pass on their second argument, so an occupied pointer cannot
        // make them fail. An operation added without an output image must be listed here as well.
        if (std::string(c.name) == "SetChannelValue" || std::string(c.name) == "ExportPixels" ||
            std::string(c.name) == "HistogramToLUT")
            continue;
        EXPECT_EQ(c.op(img.get(), &busy), IL_ERR_PARAM) << c.name;
        // The refusal must leave the pointer as it was, neither cleared nor replaced, because it
        // still refers to the image that img owns.
        EXPECT_EQ(busy, img.get()) << c.name;
    }
}
