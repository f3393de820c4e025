// Local thresholds and threshold maps: the fixed decisions of the deviation
// mask, the forwarding entries, checked reference rectangles, the change map
// against the first row and the min/max fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "test_proc_util.h"

namespace {

// Checks local thresholding by setting library results against fixed pixel values or against
// decisions recomputed from window sums. Small hand-built images pin down single decisions and
// refusals. Seeded random pages go through Reference, which builds the two integral tables of a
// page once and then yields, for a given radius, the sums, the level and the expected black or
// white of a pixel. Reference counts rows in stored order and turns them round for bottom-up
// images, so tables, source and result are read at the same place.
ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h, 100, flags);
    FillGray(img.get(), v);
    return img;
}

// 3 x 3 of `around` with `centre` in the middle.
ImagePtr Spot(uint8_t around, uint8_t centre) {
    ImagePtr img = Gray(3, 3, around);
    Px(img.get(), 1, 1) = centre;
    return img;
}

}  // namespace

// A 3 x 3 image with radius 1 puts all nine samples into the centre's window. Centre 30 among
// zeros has mean 30 / 9, about 3.3, and is white, while 20 is also above the level but stays black
// because it is under 25. In the last case radius 0 makes the window the pixel itself, so sample
// and mean are both 120 and neither strict comparison holds.
TEST(ThresholdToMask, FixedDecisionsAtTheEnds) {
    const struct {
        const char *name;
        uint8_t around, centre, radius;
        double k;
        uint8_t want;
    } cases[] = {
        {"above T but below 25: black", 0, 20, 1, 0, 0},
        {"above T and 25 or more: white", 0, 30, 1, 0, 255},
        {"below T but above 230: white", 255, 240, 1, 0, 255},
        {"below T and 230 or less: black", 255, 200, 1, 0, 0},
        {"equal to T: black", 120, 120, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ImagePtr img = Spot(c.around, c.centre);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ThresholdToMask(img.get(), &out, c.radius, c.k), 0) << c.name;
        ImagePtr r(out);
        EXPECT_EQ(Px(r.get(), 1, 1), c.want) << c.name;
    }
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    // One handle serves the three refused calls and is not reset between them, so the null check
    // at the end speaks for all of them.
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_ThresholdToMask(bw.get(), &out, 3, 10), IL_ERR_UNSUPPORTED);
    EXPECT_EQ(IL_ThresholdRangeEx(bw.get(), &out, 3, 5, 10, 10), IL_ERR_UNSUPPORTED);
    ImagePtr deep = NewImg(IL_TYPE_RGB48, 8, 8);
    EXPECT_EQ(IL_ThresholdRangeEx(deep.get(), &out, 3, 5, 10, 10), IL_ERR_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
}

TEST(ThresholdToMask, EntriesThatForwardToIt) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 30, 20);
    FillPattern(img.get(), 3);
    IL_IMAGE a = nullptr, b = nullptr, c = nullptr, d = nullptr;
    // Slot 75 takes the low bytes: weight 0x105 -> 5, radius 0x203 -> 3.
    ASSERT_EQ(IL_ThresholdRange(img.get(), &a, 0x105, 0x203), 0);
    // Radius comes first and weight second here, the reverse of the call above, so swapping the
    // arguments in one of them compares two different masks.
    ASSERT_EQ(IL_ThresholdToMask(img.get(), &b, 3, 5), 0);
    // The fourth field is the mode, and mode 1 has to end in the deviation mask. The radius in the
    // first field and the weight in the third are cut to their low bytes as well, 0x203 to 3 and
    // 0x105 to 5.
    IL_THRESHOLD_PARAM p = {0x203, 0, 0x105, 1, 0, 0, {}};
    ASSERT_EQ(IL_ThresholdEx(img.get(), &c, p), 0);
    ImagePtr ra(a), rb(b), rc(c);
    EXPECT_TRUE(SamePixels(ra.get(), rb.get()));
    EXPECT_TRUE(SamePixels(rc.get(), rb.get()));
    // Two equal windows never disagree.
    ASSERT_EQ(IL_ThresholdRangeEx(img.get(), &d, 3, 3, 5, 5), 0);
    ImagePtr rd(d);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(Px(rd.get(), x, y), 0);
}

namespace {

// Random pages of flat blocks with noise, so windows see both flat and busy ground.
ImagePtr RandomGray(std::mt19937 &rng, uint32_t w, uint32_t h, uint32_t flags) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, w, h, 100, flags);
    // The standard fixes the numbers of mt19937 but not how distributions turn them into values,
    // so one seed may give other pages with another standard library. Tests built on this must
    // hold for whatever page comes out.
    std::uniform_int_distribution<int> level(0, 255), noise(-40, 40), size(1, 24);
    const int bw = size(rng), bh = size(rng);
    // One spare column and row of blocks cover the remainder: with w 53 and bw 10 there are 6
    // columns, and the last pixel, x 52, falls into column 5. The index in the pixel loop uses the
    // same w / bw + 1 as its stride, so both must change together.
    std::vector<int> base(size_t((w / bw + 1) * (h / bh + 1)));
    for (int &b : base) b = level(rng);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            Px(img.get(), x, y) = uint8_t(std::clamp(base[(y / bh) * (w / bw + 1) + x / bw] + noise(rng), 0, 255));
    return img;
}

// Window sums from the exported integral tables, in stored row order.
struct Reference {
    // s holds the tables for plain sums, q those for squares. The object owns both and frees them
    // in its destructor, so hand it on by reference; a copy would free the same tables again.
    uint64_t **s = nullptr, **q = nullptr;
    uint32_t w, h;
    bool up;
    // A failed build is reported with EXPECT because the fatal ASSERT macros contain a return
    // statement that a constructor does not accept.
    explicit Reference(IL_IMAGE img) : w(img->block->width), h(img->block->height), up(img->flags & IL_FLAG_BOTTOMUP) {
        EXPECT_EQ(IL_BuildIntegralImages(img, &s, &q), 0);
    }
    // The tables are released with the height they were built for, so h must not change during the
    // object's life.
    ~Reference() { IL_FreeIntegralImages(s, q, h); }
    // Maps a stored row to the row that Px expects: on a bottom-up page of height 64, stored row 0
    // is y 63. The flip follows the source page, so img must be that page or a result of the same
    // size.
    uint8_t &At(IL_IMAGE img, uint32_t x, uint32_t sy) const { return Px(img, x, up ? h - 1 - sy : sy); }
    // Sum, squares and corners of the window of radius r around stored (x, y).
    void Window(uint32_t x, uint32_t y, uint32_t r, uint64_t *sum, uint64_t *sq, uint64_t *tl, uint64_t *br) const {
        // Comparing before subtracting keeps the unsigned values from wrapping: x 2 with r 3 gives
        // 0 rather than a huge column.
        const uint32_t x0 = x > r ? x - r : 0, y0 = y > r ? y - r : 0;
        // The sum is taken in 64 bits so that a large radius cannot wrap. The far corner is
        // inclusive: with w 37, x 30 and r 7 reach 37 and are held at 36.
        const uint32_t x1 = uint64_t(x) + r >= w ? w - 1 : x + r, y1 = uint64_t(y) + r >= h ? h - 1 : y + r;
        *tl = uint64_t(x0) | uint64_t(y0) << 32;
        *br = uint64_t(x1) | uint64_t(y1) << 32;
        // Both queries take the same packed corners, column in the low 32 bits and row in the high
        // 32, so sum and squares describe one window.
        IL_IntegralRectSum(s, *tl, *br, sum);
        IL_IntegralRectSum(q, *tl, *br, sq);
    }
    // Three ranges follow from the final test. Samples below 25 are black whatever the level,
    // samples from 25 to 230 are white only above it, and samples over 230 are white on either
    // side and black only when they equal it.
    bool White(IL_IMAGE img, uint32_t x, uint32_t y, uint32_t r, double weight) const {
        uint64_t a, b, tl, br;
        Window(x, y, r, &a, &b, &tl, &br);
        // Should the level come out as NaN, both comparisons below are false and the pixel counts
        // as black. This matters for the infinite weight used further down.
        const double T = IL_LocalDeviationLevel(a, b, tl, br, weight / 1638400.0, 16384.0);
        const int v = At(img, x, y);
        return (v > T && v >= 25) || (v < T && v > 230);
    }
};

// The mask of radius r and weight against the window sums, pixel by pixel.
void ExpectMaskOfDefinition(IL_IMAGE img, const Reference &ref, uint32_t r, double wt) {
    // An ASSERT in here leaves only this helper, so the caller goes on with its next radius and
    // weight after a failure.
    IL_IMAGE m = nullptr;
    // The radius is narrowed to a byte while the reference uses it in full, so r must stay within
    // 255; 256 would ask the library for radius 0.
    ASSERT_EQ(IL_ThresholdToMask(img, &m, uint8_t(r), wt), 0);
    ImagePtr M(m);
    for (uint32_t y = 0; y < ref.h; ++y)
        for (uint32_t x = 0; x < ref.w; ++x)
            ASSERT_EQ(ref.At(M.get(), x, y), ref.White(img, x, y, r, wt) ? 255 : 0)
                << "r " << r << " weight " << wt << " at " << x << "," << y;
}

}  // namespace

TEST(LocalThresholds, SameAsIntegralImageSumsOnRandomPages) {
    std::mt19937 rng(18);
    const struct {
        uint32_t w, h, flags;
    } pages[] = {{1, 1, 0}, {1, 40, IL_FLAG_PAD4}, {37, 1, 0}, {53, 29, IL_FLAG_PAD4},
                 {120, 64, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP}, {200, 17, 0}};
    // 3 is the page cleaners' radius, which has its own row loop.
    const uint32_t radii[] = {0, 1, 2, 3, 7, 30, 255};
    // 9.8 and 9.9 sit either side of the weight from which samples outside
    // 25..230 need no level; 10 and 15 are the callers' weights.
    const double weights[] = {0, 5, 9.8, 9.9, 10, 15, 30, 255};
    for (const auto &pg : pages) {
        ImagePtr img = RandomGray(rng, pg.w, pg.h, pg.flags);
        // The tables do not depend on radius or weight, so one Reference serves every combination
        // on the page.
        const Reference ref(img.get());
        for (uint32_t r : radii)
            for (double wt : weights) {
                // The divisors 8 here and 7 below are the lengths of weights and radii and must
                // follow them when an entry is added. Partners are drawn at random because testing
                // all pairs of pairs on each page would multiply the work.
                const double wt2 = weights[rng() % 8];
                const uint32_t r2 = radii[rng() % 7];
                const int32_t offset = int32_t(rng() % 41) - 20;
                IL_IMAGE m = nullptr, x2 = nullptr, lt = nullptr;
                ASSERT_EQ(IL_ThresholdToMask(img.get(), &m, uint8_t(r), wt), 0);
                ASSERT_EQ(IL_ThresholdRangeEx(img.get(), &x2, r, r2, wt, wt2), 0);
                ImagePtr M(m), X(x2);
                ImagePtr L;
                // The mean threshold is called only for a radius above 0. For radius 0 L stays
                // empty, and the continue in the pixel loop keeps it from being read.
                if (r) {
                    ASSERT_EQ(IL_LocalThreshold(img.get(), &lt, r, offset), 0);
                    L.reset(lt);
                }
                for (uint32_t y = 0; y < pg.h; ++y)
                    for (uint32_t x = 0; x < pg.w; ++x) {
                        const bool white = ref.White(img.get(), x, y, r, wt);
                        ASSERT_EQ(ref.At(M.get(), x, y), white ? 255 : 0) << pg.w << "x" << pg.h << " r " << r << " at " << x << "," << y;
                        const bool other = ref.White(img.get(), x, y, r2, wt2);
                        // White in the paired result means that the two decisions differ; where
                        // both are white or both are black it is 0.
                        ASSERT_EQ(ref.At(X.get(), x, y), white != other ? 255 : 0) << "pair r " << r << "/" << r2;
                        if (!r) continue;
                        uint64_t a, b, tl, br;
                        ref.Window(x, y, r, &a, &b, &tl, &br);
                        // Unpacks the corners into the number of pixels in the window. They are
                        // inclusive, hence the + 1: at the page corner with r 3, columns 0 to 3
                        // and rows 0 to 3 give 16, provided the page is that large.
                        const double n = double(uint32_t(br) - uint32_t(tl) + 1) * double(uint32_t(br >> 32) - uint32_t(tl >> 32) + 1);
                        // Adding 0.5 before the cut to an integer rounds the mean half up, so
                        // 100.5 becomes 101. With offset 20 the level is 81: sample 82 is white
                        // and 81 itself is black, since the comparison is strict.
                        const bool light = int64_t(double(a) / n + 0.5) - offset < ref.At(img.get(), x, y);
                        ASSERT_EQ(ref.At(L.get(), x, y), light ? 255 : 0) << "mean r " << r << " offset " << offset;
                    }
            }
    }
}

TEST(LocalThresholds, SamplesAtTheirWindowLevelSameAsIntegralImageSums) {
    // Flat paper with samples up to 10 % below it: small weights put the
    // level about 5 % below the mean, where the fast route's bounds cannot
    // decide. Dark samples among them, widths about a vector step, both row orders.
    std::mt19937 rng(95);
    const struct {
        uint32_t w, h, flags;
    } pages[] = {{33, 1, 0},  {47, 5, IL_FLAG_PAD4}, {64, 16, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP},
                 {65, 23, 0}, {97, 40, IL_FLAG_BOTTOMUP}, {15, 9, IL_FLAG_PAD4}};
    const uint32_t radii[] = {0, 1, 3, 6, 7, 8};
    const double weights[] = {0, 1, 5, 9.8};
    // pick gives 20 equally likely values: two of them choose a dip, one a dark sample and the
    // other 17 plain paper. The dark samples end at 24, below the limit of 25, so they are black
    // at any level.
    std::uniform_int_distribution<int> paper(150, 255), pick(0, 19), dark(0, 24);
    std::uniform_real_distribution<double> dip(0.9, 1.0);
    for (const auto &pg : pages) {
        ImagePtr img = NewImg(IL_TYPE_GRAY8, pg.w, pg.h, 100, pg.flags);
        const int base = paper(rng);
        for (uint32_t y = 0; y < pg.h; ++y)
            for (uint32_t x = 0; x < pg.w; ++x) {
                const int k = pick(rng);
                // A dip keeps 90 to 100 % of the paper, so base 200 yields 180 to 200. As base is
                // at most 255, the result fits a byte.
                Px(img.get(), x, y) = uint8_t(k < 2 ? std::lround(dip(rng) * base) : k == 2 ? dark(rng) : base);
            }
        const Reference ref(img.get());
        for (uint32_t r : radii)
            for (double wt : weights) {
                // The helper's own message names radius, weight and position but not the page, so
                // the trace adds its size.
                SCOPED_TRACE(std::to_string(pg.w) + "x" + std::to_string(pg.h));
                ExpectMaskOfDefinition(img.get(), ref, r, wt);
            }
    }
}

TEST(LocalThresholds, MeanThresholdAtExtremeOffsets) {
    // Offsets beyond every level: all white or all black, never a wrapped comparison.
    std::mt19937 rng(7);
    ImagePtr img = RandomGray(rng, 70, 9, IL_FLAG_PAD4);
    const Reference ref(img.get());
    // Rounded means run from 0 to 255. At -255 the level is at least 255 and no sample exceeds it,
    // so all is black. At 256 the level is at most -1 and all is white. At 255 only a sample of 0
    // in a window of mean 255 could stay black.
    const int32_t offsets[] = {INT32_MIN, -256, -255, 0, 255, 256, INT32_MAX};
    // Radius 34 makes a window 69 columns wide, which just fits the 70 of the page, while its
    // height takes in all 9 rows from any pixel.
    for (uint32_t r : {1u, 3u, 34u})
        for (int32_t offset : offsets) {
            IL_IMAGE t = nullptr;
            ASSERT_EQ(IL_LocalThreshold(img.get(), &t, r, offset), 0);
            ImagePtr T(t);
            for (uint32_t y = 0; y < 9; ++y)
                for (uint32_t x = 0; x < 70; ++x) {
                    uint64_t a, b, tl, br;
                    ref.Window(x, y, r, &a, &b, &tl, &br);
                    const double n = double(uint32_t(br) - uint32_t(tl) + 1) * double(uint32_t(br >> 32) - uint32_t(tl >> 32) + 1);
                    // The difference needs 64 bits: taking INT32_MIN from a mean adds 2147483648,
                    // more than an int32_t can hold.
                    const bool light = int64_t(double(a) / n + 0.5) - offset < ref.At(img.get(), x, y);
                    ASSERT_EQ(ref.At(T.get(), x, y), light ? 255 : 0) << "r " << r << " offset " << offset << " at " << x << "," << y;
                }
        }
}

TEST(LocalThresholds, TwoLevelPagesSameAsIntegralImageSums) {
    // Ink and paper only (a binarised page, text and rules as blocks), one
    // page with a single gray pixel: each weight against the window sums,
    // the tiny, negative and infinite ones among them.
    std::mt19937 rng(54);
    const struct {
        uint32_t w, h, flags;
        bool one_gray;
    } pages[] = {{1, 1, 0, false}, {1, 30, IL_FLAG_PAD4, false}, {61, 43, IL_FLAG_PAD4, false},
                 {90, 50, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP, false}, {64, 40, 0, true}};
    // The last product overflows a double and gives infinity.
    const double weights[] = {3, 255, 1e-12, 1e-13, 0, -5, 1e300 * 1e300};
    const uint32_t radii[] = {0, 2, 5, 40};
    for (const auto &pg : pages) {
        ImagePtr img = RandomGray(rng, pg.w, pg.h, pg.flags);
        // After this split, ink at 0 is black under any level and paper at 255 is white unless it
        // equals its level, so the paper pixels carry the test.
        for (uint32_t y = 0; y < pg.h; ++y)
            for (uint32_t x = 0; x < pg.w; ++x) Px(img.get(), x, y) = Px(img.get(), x, y) < 128 ? 0 : 255;
        // Set after the split, which would have turned 128 into 255. The column w - 3 needs a
        // width of at least 3, and only the 64 pixel wide page asks for it.
        if (pg.one_gray) Px(img.get(), pg.w - 3, pg.h / 2) = 128;
        const Reference ref(img.get());
        for (double wt : weights)
            for (uint32_t r : radii) {
                SCOPED_TRACE(std::to_string(pg.w) + "x" + std::to_string(pg.h));
                ExpectMaskOfDefinition(img.get(), ref, r, wt);
            }
    }
}

TEST(ThresholdEx, ModesAndRefusals) {
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 16, 16);
    FillPattern(img.get(), 5);
    IL_IMAGE a = nullptr, b = nullptr;
    // Mode 0 is the mean threshold: radius 4 and offset 7 must give what the direct call below
    // gives.
    IL_THRESHOLD_PARAM p0 = {4, 7, 0, 0, 0, 0, {}};
    ASSERT_EQ(IL_ThresholdEx(img.get(), &a, p0), 0);
    ASSERT_EQ(IL_LocalThreshold(img.get(), &b, 4, 7), 0);
    ImagePtr ra(a), rb(b);
    EXPECT_TRUE(SamePixels(ra.get(), rb.get()));
    for (int mode : {4, -1}) {
        IL_THRESHOLD_PARAM p = {4, 7, 0, mode, 0, 0, {}};
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_ThresholdEx(img.get(), &out, p), IL_ERR_PARAM) << mode;
        EXPECT_EQ(out, nullptr);
    }
    IL_THRESHOLD_PARAM zero = {0, 7, 0, 2, 20, 100, {}};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_ThresholdEx(img.get(), &out, zero), IL_ERR_PARAM);
}

TEST(LocalMinMaxThreshold, FlatRegionsUseTheFallbackLevel) {
    // Here 255 marks the dark side, the reverse of the deviation mask. A flat window has no
    // contrast, so the sample is held against the fallback: 100 at fallback 100 is still dark, 101
    // is not.
    const struct {
        uint8_t level, fallback, want;
    } cases[] = {{100, 100, 255}, {101, 100, 0}, {30, 200, 255}};
    for (const auto &c : cases) {
        ImagePtr img = Gray(9, 9, c.level);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_LocalMinMaxThreshold(img.get(), &out, 2, 10, c.fallback), 0);
        ImagePtr r(out);
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 9; ++x) ASSERT_EQ(Px(r.get(), x, y), c.want) << int(c.level);
    }
    // With contrast, dark pixels (at or below the middle) become 255.
    ImagePtr img = Spot(200, 20);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_LocalMinMaxThreshold(img.get(), &out, 1, 10, 0), 0);
    ImagePtr r(out);
    EXPECT_EQ(Px(r.get(), 1, 1), 255);
    EXPECT_EQ(Px(r.get(), 0, 0), 0);
    out = nullptr;
    EXPECT_EQ(IL_LocalMinMaxThreshold(img.get(), &out, 0, 10, 0), IL_ERR_PARAM);
    uint32_t mx = 0, mn = 0;
    EXPECT_EQ(IL_WindowMinMax(img.get(), 0, 3 | (uint64_t(0) << 32), &mx, &mn), IL_ERR_PARAM);  // column 3 is outside
    // Both corners are inclusive, so column 2 and row 2 take in the whole 3 x 3 image.
    ASSERT_EQ(IL_WindowMinMax(img.get(), 0, 2 | (uint64_t(2) << 32), &mx, &mn), 0);
    EXPECT_EQ(mx, 200u);
    EXPECT_EQ(mn, 20u);
}

TEST(ThresholdByRegionMean, ReferenceRectangleIsChecked) {
    ImagePtr img = Gray(10, 6, 100);
    // The rectangles start at row 1 or lower, which keeps these 40s out of the reference mean.
    for (uint32_t x = 0; x < 10; ++x) Px(img.get(), x, 0) = 40;
    // Right and bottom are exclusive and may equal the image size. The last two entries are
    // inverted, left 5 past right 4 and top 4 past bottom 3.
    const struct {
        IL_RECT rect;
        int rc;
    } cases[] = {
        {{0, 1, 10, 6}, 0},                 // right = width, bottom = height
        {{0, 1, 11, 6}, IL_ERR_MEMORY},     // one pixel too wide
        {{0, 1, 10, 7}, IL_ERR_MEMORY},
        {{-1, 1, 5, 6}, IL_ERR_MEMORY},
        {{5, 1, 4, 6}, IL_ERR_MEMORY},
        {{0, 4, 10, 3}, IL_ERR_MEMORY},
    };
    for (const auto &c : cases) {
        IL_REGION_THRESHOLD_PARAM p = {0.8, 0, 0, 0, &c.rect, 0};
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_ThresholdByRegionMean(img.get(), &out, &p), c.rc) << c.rect.right << "," << c.rect.bottom;
        // Wrapped before rc is looked at, so an image returned against expectation is still
        // released.
        ImagePtr r(out);
        if (c.rc == 0) {
            // Reference mean 100, level 80: the 40s of the first row are dark.
            EXPECT_EQ(Px(r.get(), 3, 0), 0);
            EXPECT_EQ(Px(r.get(), 3, 3), 255);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST(ThresholdByRegionMean, GrowthPassDarkensDimNeighbours) {
    ImagePtr img = GrayFromText({".....", ".666.", ".6#6.", ".666.", "....."});
    IL_REGION_THRESHOLD_PARAM p = {0.5, 0, 1, 0.8, nullptr, 3};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ThresholdByRegionMean(img.get(), &out, &p), 0);
    ImagePtr r(out);
    // Mean about 193: first pass level 97 marks only the centre, growth level
    // 154 takes its four direct neighbours (150) but not the diagonals.
    EXPECT_EQ(Px(r.get(), 2, 2), 0);
    EXPECT_EQ(Px(r.get(), 2, 1), 0);
    EXPECT_EQ(Px(r.get(), 1, 2), 0);
    // This pixel is as bright as (2, 1) and touches it, so it would turn black if growth also
    // started from pixels that growth itself had darkened.
    EXPECT_EQ(Px(r.get(), 1, 1), 255);
}

TEST(NeighborDifferenceMap, MarksPixelsBrighterThanTheFirstRow) {
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP)}) {
        // Both row orders must give the same map, because the first row means y 0 as Px counts it
        // and not the first row in memory.
        ImagePtr img = Gray(4, 3, 50, flags);
        Px(img.get(), 0, 1) = 60;   // + 10: not above the threshold 10
        Px(img.get(), 1, 1) = 61;   // + 11
        Px(img.get(), 2, 2) = 200;
        Px(img.get(), 3, 2) = 20;   // darker: never marked
        IL_IMAGE out = nullptr;
        // The threshold sits in the high 32 bits of the second argument.
        ASSERT_EQ(IL_NeighborDifferenceMap(img.get(), uint64_t(10) << 32, 0, &out), 0);
        ImagePtr r(out);
        // The first row has nothing to be compared with and comes through with its own values, 50
        // here, instead of 0 or 255.
        const uint8_t want[3][4] = {{50, 50, 50, 50}, {0, 255, 0, 0}, {0, 0, 255, 0}};
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Px(r.get(), x, y), want[y][x]) << flags << " " << x << "," << y;
    }
    // Colour: the threshold is three times the step, over the summed channels.
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 2, 2);
    FillGray(rgb.get(), 50);
    Px(rgb.get(), 0, 1, 0) = 60, Px(rgb.get(), 0, 1, 1) = 60, Px(rgb.get(), 0, 1, 2) = 60;  // sum 30
    // Only one channel rises, by 31, and that alone passes the limit of 30, so the channels are
    // summed before the comparison.
    Px(rgb.get(), 1, 1, 0) = 81;                                                          // sum 31
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_NeighborDifferenceMap(rgb.get(), uint64_t(10) << 32, 0, &out), 0);
    ImagePtr r(out);
    EXPECT_EQ(int(r->block->type), IL_TYPE_GRAY8);
    EXPECT_EQ(Px(r.get(), 0, 1), 0);
    EXPECT_EQ(Px(r.get(), 1, 1), 255);
}

TEST(JumpPointThreshold, ColourOnlyAndTwoLevelResult) {
    ImagePtr gray = Gray(8, 8, 100);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_JumpPointThreshold(gray.get(), &out), IL_ERR_PARAM);
    // Bands 30, 110, 220 (mean 120): only the steps 30 -> 110 count (above 59,
    // at most the mean), at (30 + 110) / 2 = 70.
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 36, 4);
    // Each band is 4 columns wide and the three repeat every 12, so columns 0, 4 and 8 checked
    // below show one band each: 30 lies under the level 70, 110 and 220 above it.
    const uint8_t band[3] = {30, 110, 220};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 36; ++x)
            for (int k = 0; k < 3; ++k) Px(rgb.get(), x, y, k) = band[(x / 4) % 3];
    ASSERT_EQ(IL_JumpPointThreshold(rgb.get(), &out), 0);
    ImagePtr r(out);
    EXPECT_EQ(Px(r.get(), 0, 0), 0);
    EXPECT_EQ(Px(r.get(), 4, 0), 255);
    EXPECT_EQ(Px(r.get(), 8, 0), 255);
}
