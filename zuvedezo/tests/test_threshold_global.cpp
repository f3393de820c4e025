// Global threshold finders, binarisation and level statistics: documented
// values, bounded searches, rectangles checked before use, 64-bit window sums
// and text kept on generated pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "test_proc_util.h"

namespace {

ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
    FillGray(img.get(), v);
    return img;
}

// Gray image holding the given levels with the given counts, row by row.
ImagePtr FromCounts(const std::vector<std::pair<uint8_t, int>> &counts, uint32_t w = 16) {
    int n = 0;
    for (auto &c : counts) n += c.second;
    // Rounds up to whole rows, so a total that is no multiple of w gets extra pixels of the first
    // level. Counts 80, 30 and 80 at width 16 make 190 pixels in 12 rows, and the 2 left over
    // raise the first count to 82. A test that needs exact shares must pick a fitting width.
    const uint32_t h = uint32_t((n + int(w) - 1) / int(w));
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h);
    // Runs on through both loops, so the padding starts right after the last counted pixel.
    uint32_t i = 0;
    for (auto &c : counts)
        for (int k = 0; k < c.second; ++k, ++i) Px(img.get(), i % w, i / w) = c.first;
    // Pad the last row with the first level.
    for (; i < w * h; ++i) Px(img.get(), i % w, i / w) = counts[0].first;
    return img;
}

bool BlackAt(IL_IMAGE bw, uint32_t x, uint32_t y) {
    // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by 7 -
    // 2 = 5.
    const int bit = (IL_Row(bw, y)[x / 8] >> (7 - x % 8)) & 1;
    const IL_RGBQUAD &p = bw->block->palette[bit];
    // The colour is looked up in the palette, so the answer does not depend on which bit value
    // stands for black. A sum below 384 means an average below 128.
    return p.red + p.green + p.blue < 384;
}

using Finder = int (*)(IL_IMAGE, uint8_t *);

}  // namespace

TEST(ThresholdFinders, DocumentedLevels) {
    const struct {
        const char *name;
        Finder f;
        // A function and not an image, so each picture is made in the loop and freed before the
        // next case.
        std::function<ImagePtr()> make;
        // The level variable starts at preset. Where preset and want are both 77 the finder must
        // return 0 and leave the level alone; elsewhere they differ, so a finder that writes
        // nothing is noticed.
        uint8_t preset, want;
    } cases[] = {
        {"otsu one level", IL_OtsuThresholdValue, [] { return Gray(16, 16, 77); }, 0, 128},
        {"otsu ex one level", IL_OtsuThresholdValueEx, [] { return Gray(16, 16, 77); }, 0, 128},
        {"otsu two levels", IL_OtsuThresholdValue, [] { return FromCounts({{50, 128}, {200, 128}}); }, 0, 50},
        {"midrange 0 and 255", IL_MidRangeThresholdValue, [] { return FromCounts({{0, 100}, {255, 100}}); }, 0, 127},
        {"midrange range", IL_MidRangeThresholdValue, [] { return FromCounts({{0, 5}, {40, 9}, {201, 3}}); }, 0, 120},
        {"isodata two levels", IL_IsoDataThresholdValue, [] { return FromCounts({{50, 128}, {200, 128}}); }, 0, 125},
        // Two peaks with a valley: no smoothing, the valley itself.
        {"intermodes valley", IL_IntermodesThresholdValue,
         [] { return FromCounts({{100, 80}, {101, 30}, {102, 80}}); }, 0, 101},
        // Two peaks without a strict valley: untouched (smoothing would make one).
        {"intermodes no valley", IL_IntermodesThresholdValue,
         [] { return FromCounts({{60, 80}, {180, 80}}); }, 77, 77},
    };
    for (const auto &c : cases) {
        ImagePtr img = c.make();
        uint8_t t = c.preset;
        ASSERT_EQ(c.f(img.get(), &t), 0) << c.name;
        EXPECT_EQ(t, c.want) << c.name;
    }
}

TEST(ThresholdFinders, IntermodesSmoothsToTwoPeaksOrGivesUp) {
    // Three peaks: smoothed until two remain, the valley between them.
    ImagePtr three = FromCounts({{40, 90}, {120, 60}, {128, 60}, {200, 90}});
    // The exact valley depends on how many smoothings were needed, so only its limits are checked
    // here; the next test compares exact levels.
    uint8_t t = 0;
    ASSERT_EQ(IL_IntermodesThresholdValue(three.get(), &t), 0);
    EXPECT_GT(t, 40);
    EXPECT_LT(t, 200);
    // One level never becomes bimodal: the bounded search fails.
    ImagePtr one = Gray(8, 8, 90);
    t = 5;
    // The same code stands for a search that ran out of steps, as in the definition in the next
    // test.
    EXPECT_EQ(IL_IntermodesThresholdValue(one.get(), &t), IL_ERR_MEMORY);
}

// The level and result of the smoothing search as its definition gives them
// (IL_HasTwoPeaks after every whole smoothing), on mixtures of two to five
// modes with noise, narrow and wide, and on a lone level.
TEST(ThresholdFinders, IntermodesIsItsDefinitionOnNoisyMixtures) {
    // Works on a histogram of doubles, since repeated thirds would be lost in whole numbers. It
    // returns 0 when two peaks are reached, even if no strict valley is found, and writes the
    // level only when there is one.
    auto byDefinition = [](IL_IMAGE img, uint8_t *level) -> int {
        double h[256] = {}, t[256];
        for (uint32_t y = 0; y < IL_GetHeight(img); ++y)
            for (uint32_t x = 0; x < IL_GetWidth(img); ++x) h[Px(img, x, y)] += 1;
        for (int done = 0; !IL_HasTwoPeaks(h); ++done) {
            // Tested after the peak check, so up to 10000 smoothings are done and the last one
            // still gets its chance to succeed.
            if (done == 10000) return int(IL_ERR_MEMORY);
            // The two ends have one neighbour but still divide by 3, as if a zero lay outside:
            // counts 9 and 3 at levels 0 and 1 give (9 + 3) / 3 = 4 at level 0.
            t[0] = (h[0] + h[1]) / 3;
            t[255] = (h[254] + h[255]) / 3;
            for (int i = 1; i <= 254; ++i) t[i] = (h[i - 1] + h[i] + h[i + 1]) / 3;
            // Copied back only when all of t is ready; smoothing in place would feed new values
            // into the next level's mean.
            for (int i = 0; i < 256; ++i) h[i] = t[i];
        }
        // Goes from the top down and stops at the first strict valley, so the brightest one wins
        // if there are several. Flat bottoms do not count: two equal lowest neighbours leave the
        // level untouched.
        for (int i = 254; i >= 1; --i)
            if (h[i] < h[i - 1] && h[i] < h[i + 1]) {
                *level = uint8_t(i);
                break;
            }
        return 0;
    };
    // The seed is fixed, so runs with the same standard library repeat. The distributions may give
    // other numbers on another library, which does no harm because the expected result is computed
    // from the same image.
    std::mt19937 rng(141);
    for (int modes : {1, 2, 3, 5})
        for (int spread : {1, 6, 25}) {
            std::vector<std::pair<uint8_t, int>> counts;
            std::uniform_int_distribution<int> centre(10, 245), size(50, 900);
            std::normal_distribution<double> noise(0, spread);
            std::vector<int> centres;
            for (int m = 0; m < modes; ++m) centres.push_back(centre(rng));
            for (int k = 0; k < 3000; ++k) {
                // Taking k modulo the number of centres deals the 3000 entries out evenly among
                // the modes. Centres are drawn independently, so two of them may fall close
                // together or coincide.
                const double v = centres[size_t(k) % centres.size()] + noise(rng);
                // Clamped before the cast, because a centre near 245 with a spread of 25 can pass
                // 255 and would wrap round to black. Each entry stands for 1 to 3 pixels.
                counts.push_back({uint8_t(std::clamp(int(std::lround(v)), 0, 255)), 1 + size(rng) % 3});
            }
            ImagePtr img = FromCounts(counts, 61);
            // Both start at the same value, so the comparison also holds when the search fails or
            // finds no valley and neither side writes a level.
            uint8_t got = 7, want = 7;
            const int rc = IL_IntermodesThresholdValue(img.get(), &got), wantRc = byDefinition(img.get(), &want);
            EXPECT_EQ(rc, wantRc) << modes << " modes, spread " << spread;
            EXPECT_EQ(got, want) << modes << " modes, spread " << spread;
        }
}

TEST(ThresholdFinders, RefuseWrongArguments) {
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 4, 4);
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 4, 4);
    ImagePtr g = Gray(4, 4, 10);
    uint8_t t = 0;
    for (Finder f : {IL_IsoDataThresholdValue, IL_IntermodesThresholdValue, IL_OtsuThresholdValue,
                     IL_JumpMidpointThresholdValue, IL_OtsuThresholdValueEx, IL_MidRangeThresholdValue}) {
        EXPECT_EQ(f(pal.get(), &t), IL_ERR_PARAM);
        EXPECT_EQ(f(nullptr, &t), IL_ERR_PARAM);
        EXPECT_EQ(f(g.get(), nullptr), IL_ERR_PARAM);
    }
    // Colour input divides the finders: these two refuse it, while Otsu accepts it and returns 0.
    EXPECT_EQ(IL_IsoDataThresholdValue(rgb.get(), &t), IL_ERR_PARAM);
    EXPECT_EQ(IL_IntermodesThresholdValue(rgb.get(), &t), IL_ERR_PARAM);
    EXPECT_EQ(IL_OtsuThresholdValue(rgb.get(), &t), 0);
}

TEST(Binarize, MethodsAndRefusals) {
    ImagePtr img = FromCounts({{30, 128}, {220, 128}});
    for (int m = 0; m <= 7; ++m) {
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_Binarize(img.get(), &out, m), 0) << m;
        ImagePtr r(out);
        EXPECT_EQ(int(r->block->type), IL_TYPE_BW) << m;
    }
    // The two values just outside the valid methods 0 to 7; the output must stay null.
    for (int m : {8, -1}) {
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_Binarize(img.get(), &out, m), IL_ERR_PARAM) << m;
        EXPECT_EQ(out, nullptr);
    }
    // An output that already points to an image is refused. It is only an alias here, so img
    // remains the single owner.
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_Binarize(img.get(), &busy, 2), IL_ERR_PARAM);
}

TEST(Binarize, CombinedLocalMethodIsBinarisedAtItsOwnLevels) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 40, 40);
    // The pattern runs through levels 40 to 239, so it has pixels on both sides of the 150 used
    // below.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) Px(img.get(), x, y) = uint8_t((x * 7 + y * 3) % 200 + 40);
    IL_IMAGE comb = nullptr, bw = nullptr;
    ASSERT_EQ(IL_CombinedLocalBinarize(img.get(), &comb), 0);
    ImagePtr c(comb);
    ASSERT_EQ(IL_Binarize(img.get(), &bw, 6), 0);
    ImagePtr b(bw);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            ASSERT_TRUE(Px(c.get(), x, y) == 0 || Px(c.get(), x, y) == 255);
            // Method 6 must mark exactly the pixels that the combined image holds as 0. The two
            // images store this differently, one as bits with a palette and one as gray bytes.
            ASSERT_EQ(BlackAt(b.get(), x, y), Px(c.get(), x, y) == 0) << x << "," << y;
            // Below 150 is always black in the combination.
            if (Px(img.get(), x, y) < 150) {
                ASSERT_EQ(Px(c.get(), x, y), 0);
            }
        }
}

TEST(AutoInvert, LevelIsRoundedUp) {
    // 200 pixels: the 10 brightest (5 %) and the 5 darkest (2.5 %) set the
    // level: 61 + 80 x 0.49 = 100.2 gives 101 (the 101s turn black),
    // 51 + 100 x 0.49 = 100.0 gives 100 (the 101s stay white).
    const struct {
        std::vector<std::pair<uint8_t, int>> counts;
        uint8_t level;
        bool mid_black;
    } cases[] = {{{{101, 185}, {141, 10}, {61, 5}}, 101, true}, {{{101, 185}, {151, 10}, {51, 5}}, 100, false}};
    for (const auto &c : cases) {
        // Width 20 divides the 200 pixels into 10 full rows. At the default 16 there would be 8
        // padding pixels, and the 5 % and 2.5 % shares would no longer be 10 and 5 pixels.
        ImagePtr img = FromCounts(c.counts, 20);
        // The bright share comes first, then the dark share, then the mode.
        IL_LEVEL_PERCENTILE_PARAM p = {5.0, 2.5, 3};
        uint8_t level = 0;
        ASSERT_EQ(IL_MeasureRegionColor(img.get(), nullptr, &p, &level), 0);
        EXPECT_EQ(level, c.level);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_AutoInvert(img.get(), &out), 0);
        ImagePtr r(out);
        ASSERT_EQ(int(r->block->type), IL_TYPE_GRAY8);
        // The counts are laid out in order, so the first pixel is one of the 101s, the level that
        // the rounding decides.
        EXPECT_EQ(Px(r.get(), 0, 0) == 0, c.mid_black);
    }
}

TEST(MeasureRegionColor, ModesAndCheckedRectangles) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 10, 10);
    // Columns 0 to 4 are dark and 5 to 9 bright, so the rectangle starting at x = 5 sees only 200,
    // even in the mode that gives 20 for the whole image.
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) Px(img.get(), x, y) = uint8_t(x < 5 ? 20 : 200);
    const struct {
        // Right and bottom are exclusive: 10 is accepted on this 10 x 10 image, 11 is refused, and
        // equal left and right make an empty rectangle, which is refused too.
        IL_RECT rect;
        bool whole;
        IL_LEVEL_PERCENTILE_PARAM p;
        int rc;
        uint8_t want;
    } cases[] = {
        {{}, true, {10, 10, 0}, 0, 20},
        {{}, true, {10, 10, 1}, 0, 200},
        {{}, true, {10, 10, 2}, 0, 200},
        {{5, 0, 10, 10}, false, {10, 10, 0}, 0, 200},
        {{0, 0, 11, 10}, false, {10, 10, 0}, IL_ERR_PARAM, 0},
        {{-1, 0, 5, 10}, false, {10, 10, 0}, IL_ERR_PARAM, 0},
        {{3, 3, 3, 8}, false, {10, 10, 0}, IL_ERR_PARAM, 0},
        {{0, 5, 5, 11}, false, {10, 10, 1}, IL_ERR_PARAM, 0},
        {{}, true, {101, 10, 1}, IL_ERR_PARAM, 0},
        {{}, true, {10, -1, 0}, IL_ERR_PARAM, 0},
        {{}, true, {10, 10, 4}, IL_ERR_PARAM, 0},
    };
    for (const auto &c : cases) {
        uint8_t level = 0;
        EXPECT_EQ(IL_MeasureRegionColor(img.get(), c.whole ? nullptr : &c.rect, &c.p, &level), c.rc);
        // The want of a refused case is only a filler and is not compared.
        if (c.rc == 0) {
            EXPECT_EQ(level, c.want);
        }
    }
}

TEST(LocalThreshold, MeanWithOffsetAndRefusals) {
    ImagePtr img = GrayFromText({"......", "..##..", "......"});
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_LocalThreshold(img.get(), &out, 0, 10), IL_ERR_PARAM);
    ASSERT_EQ(IL_LocalThreshold(img.get(), &out, 1, 10), 0);
    ImagePtr r(out);
    EXPECT_EQ(Px(r.get(), 2, 1), 0);    // ink
    EXPECT_EQ(Px(r.get(), 0, 0), 255);  // paper beside nothing dark: mean 255 - 10 < 255
    // This paper pixel touches the ink at (2, 1) diagonally. Dark neighbours only lower the mean
    // and so the level, which keeps the paper white.
    EXPECT_EQ(Px(r.get(), 1, 0), 255);
}

TEST(IntegralImages, SixtyFourBitSumsAndWindows) {
    // 300 x 300 of 255: the square sum passes 2^32.
    ImagePtr img = Gray(300, 300, 255);
    uint64_t **S = nullptr, **Q = nullptr;
    ASSERT_EQ(IL_BuildIntegralImages(img.get(), &S, &Q), 0);
    uint64_t s = 0, q = 0;
    // A corner packs two coordinates into one 64-bit number, one in the low and one in the high 32
    // bits. Both corners are inclusive, so 0 to 299 covers 300 pixels each way. The cast must come
    // before the shift, as shifting an int by 32 is undefined.
    const uint64_t a = 0, b = 299 | (uint64_t(299) << 32);
    ASSERT_EQ(IL_IntegralRectSum(S, a, b, &s), 0);
    ASSERT_EQ(IL_IntegralRectSum(Q, a, b, &q), 0);
    EXPECT_EQ(s, 90000ull * 255);
    // 90000 * 65025 = 5852250000, beyond the 4294967295 that 32 bits can hold.
    EXPECT_EQ(q, 90000ull * 255 * 255);
    // A window of 10 x 10 away from the origin, so the sums above and to the left have to be taken
    // off correctly.
    const uint64_t c = 10 | (uint64_t(20) << 32), d = 19 | (uint64_t(29) << 32);
    ASSERT_EQ(IL_IntegralRectSum(S, c, d, &s), 0);
    EXPECT_EQ(s, 100ull * 255);
    EXPECT_EQ(IL_IntegralRectSum(nullptr, a, b, &s), IL_ERR_PARAM);
    // The number of rows has to be passed along, since the bare pointers do not carry it.
    IL_FreeIntegralImages(S, Q, 300);
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 4, 4);
    // Cleared because both still point to the tables just freed.
    S = Q = nullptr;
    EXPECT_EQ(IL_BuildIntegralImages(rgb.get(), &S, &Q), IL_ERR_PARAM);
}

namespace {

// A text-like page: strokes of a known mask on a gray background that
// brightens from left to right and dims towards the bottom.
struct TextPage {
    ImagePtr img;
    std::vector<uint8_t> ink;
};

TextPage MakeTextPage(uint32_t dpi) {
    const uint32_t w = dpi * 2, h = dpi * 2;
    TextPage p{NewImg(IL_TYPE_GRAY8, w, h, dpi), std::vector<uint8_t>(size_t(w) * h, 0)};
    // All sizes below are multiples of this, so the page looks alike at each resolution: 2 pixels
    // at 200 dpi, 3 at 300. A dpi below 100 would make it 0 and the divisions by line and glyph
    // would fail.
    const uint32_t unit = dpi / 100;  // stroke width
    const uint32_t line = 22 * unit, glyph = 8 * unit;
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Adding 131 per text line shifts the order of the four shapes, since 131 % 4 = 3, so
            // the same shape does not stand in one column down the page.
            const uint32_t ly = y % line, gx = x % glyph, gi = x / glyph + (y / line) * 131;
            // Text takes 10 of the 22 units of a line, with margins of 6 units at the sides. The
            // right margin is written as a sum so that nothing unsigned is subtracted.
            const bool in_line = ly >= 4 * unit && ly < 14 * unit && x > 6 * unit && x + 6 * unit < w;
            bool stroke = false;
            // The last 2 of the 8 units stay paper and keep neighbouring shapes apart.
            if (in_line && gx < 6 * unit) {
                switch (gi % 4) {
                    case 0: stroke = gx < unit || gx >= 5 * unit; break;                     // two stems
                    case 1: stroke = gx < unit || ly < 5 * unit || ly >= 13 * unit; break;     // a frame
                    case 2: stroke = (gx >= 2 * unit && gx < 3 * unit) || ly < 5 * unit; break;  // a T
                    default: stroke = false;                                                   // a space
                }
            }
            // Stepped for each pixel, stroke or not, so the noise depends only on the position and
            // the page is the same on every run. The unsigned overflow wraps by definition.
            seed = seed * 1103515245u + 12345u;
            // Gives -4 to 4.
            const int noise = int((seed >> 16) % 9) - 4;
            // Runs from about 0.77 at the bottom left to nearly 1.0 at the top right. Paper then
            // lies between about 165 and 215 and ink between about 34 and 45, so the two stay well
            // apart even with the noise added.
            const double light = 0.85 + 0.15 * double(x) / w - 0.08 * double(y) / h;
            const int paper = int(215 * light), ink = int(45 * light);
            Px(p.img.get(), x, y) = uint8_t(std::clamp((stroke ? ink : paper) + noise, 0, 255));
            p.ink[size_t(y) * w + x] = stroke;
        }
    return p;
}

}  // namespace

TEST(Binarize, GeneratedTextPagesKeepTheirText) {
    for (uint32_t dpi : {200u, 300u}) {
        TextPage page = MakeTextPage(dpi);
        const uint32_t w = page.img->block->width, h = page.img->block->height;
        for (int m = 0; m <= 7; ++m) {
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_Binarize(page.img.get(), &out, m), 0) << m;
            ImagePtr bw(out);
            uint64_t wrong = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) wrong += BlackAt(bw.get(), x, y) != (page.ink[size_t(y) * w + x] != 0);
            // Measured against all pixels, not just the ink: at 200 dpi the page has 160000, so a
            // limit of 0.02 allows fewer than 3200 wrong ones.
            const double rate = double(wrong) / (double(w) * h);
            std::printf("dpi %u method %d error rate %.4f\n", dpi, m, rate);
            // Method 7 is the maximum-entropy threshold: on this page's lit
            // gradient it splits off the darkest paper as well.
            EXPECT_LT(rate, m == 7 ? 0.06 : 0.02) << "dpi " << dpi << " method " << m;
        }
    }
}
