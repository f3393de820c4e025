// Streak removal: columns marked in the bottom band by range, energy or
// contrast, and repaired from their unmarked neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

// Builds a length in unit 2, plain pixels. The unit table in the first test shows 0 as inches and
// 1 as centimetres. Level and percent default to 50 and 0, so a test that needs another threshold
// or rank sets that field itself.
IL_STREAK_MEASURE Px(double length, double level = 50, double percent = 0) { return {2, length, level, percent}; }

// Gray paper of `level`, 200 x 40 at 300 dpi, with the given columns set over the whole height.
ImagePtr Page(uint8_t level, std::vector<std::pair<uint32_t, uint8_t>> columns, int type = IL_TYPE_GRAY8,
              uint32_t flags = 0) {
    // Rows are written through IL_Row, so the same columns appear whether the image is stored
    // top-down or bottom-up. In RGB24 all three bytes of a pixel get the same value, which makes
    // the channel order irrelevant here.
    ImagePtr img(IL_CreateImage(type, nullptr, 200, 0, 40, 300, 300, flags, 0));
    const int n = type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < 40; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        std::memset(r, level, 200 * n);
        for (auto [x, v] : columns) std::memset(r + x * n, v, n);
    }
    return img;
}

IL_STREAK_PARAM Kind(int kind) {
    // Value-initialising leaves the fields not set below at zero. That includes markEvery, so the
    // filter repairs columns unless a test asks for dots. The band and edge of 20 and 6 pixels are
    // the numbers the expected results further down are built on.
    IL_STREAK_PARAM p{};
    p.kind = kind;
    p.band = Px(20);
    p.edge = Px(6);
    p.background = 200;
    p.spread = 100;
    return p;
}

ImagePtr Streaks(IL_IMAGE img, const IL_STREAK_PARAM &p, int *rc = nullptr) {
    IL_IMAGE out = nullptr;
    const int r = IL_ApplyParamFilter(img, &out, &p);
    // A caller that passes rc expects a possible failure and checks the code itself; without it, a
    // nonzero code fails the test here. When the filter leaves out null, the returned pointer is
    // empty, so such callers must test it before use.
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return ImagePtr(out);
}

// Columns whose pixels differ anywhere between the two images.
std::vector<uint32_t> Changed(IL_IMAGE a, IL_IMAGE b) {
    std::vector<uint32_t> xs;
    // Both images must have the same size, since only the dimensions of a are used. Samples 0 and
    // 2 are compared, so a difference in sample 1 alone goes unnoticed.
    for (uint32_t x = 0; x < a->block->width; ++x)
        for (uint32_t y = 0; y < a->block->height; ++y)
            if (Sample(a, x, y, 0) != Sample(b, x, y, 0) || Sample(a, x, y, 2) != Sample(b, x, y, 2)) {
                xs.push_back(x);
                // One differing row is enough; leaving the loop lists a column once and keeps the
                // result in ascending order for direct comparison with a literal list.
                break;
            }
    return xs;
}

}  // namespace

TEST(StreakMeasure, PixelsAndTheLimitsOfTheRange) {
    // Background and spread in the same order and with the same values as in Kind, so the limits
    // checked here, about 180 and 202, also explain which columns the range tests expect to be
    // marked.
    const uint32_t bs[2] = {200, 100};
    IL_STREAK_MEASURE m = Px(1);
    double up = 0, lo = 0;
    int32_t px = 0;
    ASSERT_EQ(IL_StreakMeasureToPixels(bs, &m, 300, &up, &lo, &px), 0);
    EXPECT_EQ(px, 6);  // at least 2 per 100 dpi
    EXPECT_EQ(up, 202);
    EXPECT_NEAR(lo, 180.07, 0.01);
    // The first two rows are one inch written in both units. A length of 10.4 pixels drops its
    // fraction. The two rows at 50 dpi come out as if the resolution were 100: one pixel is raised
    // to 2, and half an inch gives 50 rather than 25.
    const struct {
        int32_t unit;
        double length;
        int32_t dpi, want;
    } lengths[] = {{0, 1, 300, 300}, {1, 2.54, 300, 300}, {2, 10.4, 300, 10}, {2, 1, 50, 2}, {0, 0.5, 50, 50}};
    for (const auto &c : lengths) {
        IL_STREAK_MEASURE k{c.unit, c.length, 50, 0};
        // With only the pixel length wanted, the background pair and both limit pointers may be
        // null.
        ASSERT_EQ(IL_StreakMeasureToPixels(nullptr, &k, c.dpi, nullptr, nullptr, &px), 0);
        EXPECT_EQ(px, c.want) << c.unit << " " << c.length;
    }
    // A background of 255 leaves no usable limits: both become -1 while the call still returns 0.
    // The range test relies on this when it expects an unchanged copy.
    const uint32_t white[2] = {255, 0};
    ASSERT_EQ(IL_StreakMeasureToPixels(white, &m, 300, &up, &lo, &px), 0);
    EXPECT_EQ(up, -1);
    EXPECT_EQ(lo, -1);
    m.unit = 3;
    // The two refusals differ: an unknown unit is a parameter error, a null measure is reported
    // with the memory code.
    EXPECT_EQ(IL_StreakMeasureToPixels(bs, &m, 300, &up, &lo, &px), IL_ERR_PARAM);
    EXPECT_EQ(IL_StreakMeasureToPixels(bs, nullptr, 300, &up, &lo, &px), IL_ERR_MEMORY);
}

TEST(StreakRange, DarkColumnRepairedNearOneKept) {
    for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BOTTOMUP})
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
            // With limits of about 180 and 202, the paper at 190 and column 80 at 185 lie inside
            // and are kept, while column 50 at 120 falls below and is repaired from its neighbours
            // at 190.
            ImagePtr img = Page(190, {{50, 120}, {80, 185}}, type, flags);
            ImagePtr r = Streaks(img.get(), Kind(0));
            ASSERT_TRUE(r);
            EXPECT_EQ(Changed(img.get(), r.get()), std::vector<uint32_t>{50}) << type << " " << flags;
            EXPECT_EQ(Sample(r.get(), 50, 7, 0), 190u);
        }
    // Between unequal neighbours the line is truncated whole: 200 - 5 / 2 gives 197.
    ImagePtr slope = Page(190, {{49, 200}, {50, 120}, {51, 195}});
    ImagePtr s = Streaks(slope.get(), Kind(0));
    EXPECT_EQ(Changed(slope.get(), s.get()), std::vector<uint32_t>{50});
    EXPECT_EQ(Sample(s.get(), 50, 7, 0), 197u);
    // More than 8 % of the columns, or no upper limit: an unchanged copy.
    std::vector<std::pair<uint32_t, uint8_t>> many;
    // 17 of 200 columns is 8.5 %, just over the bound; 16 would be exactly 8 %. The step of 3
    // keeps two paper columns between the dark ones, so they count as separate runs.
    for (uint32_t x = 20; x < 20 + 17 * 3; x += 3) many.push_back({x, 120});
    ImagePtr img = Page(190, many);
    ImagePtr r = Streaks(img.get(), Kind(0));
    EXPECT_TRUE(SamePicture(img.get(), r.get()));
    IL_STREAK_PARAM white = Kind(0);
    white.background = 255;
    ImagePtr one = Page(190, {{50, 120}});
    r = Streaks(one.get(), white);
    EXPECT_TRUE(SamePicture(one.get(), r.get()));
}

// A run at an edge takes its one neighbour instead of fading from black; a
// marked run across the whole page stays as it is.
TEST(StreakRange, RunsAtTheEdges) {
    ImagePtr img = Page(190, {{0, 120}, {1, 120}, {199, 100}});
    ImagePtr r = Streaks(img.get(), Kind(0));
    // Rows 0 and 39 show that the repair covers the full height, although the marks come from the
    // bottom 20 rows only.
    for (uint32_t y : {0u, 39u}) {
        EXPECT_EQ(Sample(r.get(), 0, y, 0), 190u);
        EXPECT_EQ(Sample(r.get(), 1, y, 0), 190u);
        EXPECT_EQ(Sample(r.get(), 199, y, 0), 190u);
    }
    ImagePtr narrow(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 3, 0, 40, 300, 300, 0, 0));
    for (uint32_t y = 0; y < 40; ++y) std::memset(IL_Row(narrow.get(), y), 120, 3);
    // Whole-width run through the filler directly.
    const uint8_t marks[3] = {1, 1, 1};
    IL_IMAGE out = nullptr;
    // With no unmarked column on either side there is nothing to interpolate from. The call must
    // still succeed and hand back a separate image with the same pixels.
    ASSERT_EQ(IL_FillMarkedColumns(narrow.get(), &out, marks, 0), 0);
    ImagePtr kept(out);
    EXPECT_TRUE(SamePicture(narrow.get(), kept.get()));
}

TEST(StreakEnergy, BrightColumnOnlyAndPercentZeroMarksNothing) {
    // Column 120 is darker than the paper and must survive each call on this page; only the bright
    // column 70 may be marked.
    ImagePtr img = Page(150, {{70, 250}, {120, 60}});
    IL_STREAK_PARAM p = Kind(1);
    p.band.percent = 0;
    p.edge.percent = 0;
    ImagePtr r = Streaks(img.get(), p);
    EXPECT_TRUE(SamePicture(img.get(), r.get()));
    // 188 is 200 less an edge zone of 6 columns on each side. The percentage is a rank within
    // those, so 100 / 188 percent of 188 selects one column.
    p.band.percent = 100.0 / 188;  // rank 1 of the 188 inner columns
    r = Streaks(img.get(), p);
    EXPECT_EQ(Changed(img.get(), r.get()), std::vector<uint32_t>{70});
    EXPECT_EQ(Sample(r.get(), 70, 3, 0), 150u);
    // A wider bright run keeps only its brightest column marked.
    ImagePtr wide = Page(150, {{70, 240}, {71, 250}, {72, 240}});
    // Rank 3 would admit all three bright columns, but only the peak at 71 stays marked. Its
    // neighbours at 240 are then unmarked and supply the repair value, so the result is 240 and
    // not the paper's 150.
    p.band.percent = 300.0 / 188;
    r = Streaks(wide.get(), p);
    EXPECT_EQ(Changed(wide.get(), r.get()), std::vector<uint32_t>{71});
    EXPECT_EQ(Sample(r.get(), 71, 3, 0), 240u);
}

TEST(StreakContrast, LightColumnsFoundDotsOnEveryTenthRow) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = Page(150, {{90, 250}}, type);
        IL_STREAK_PARAM p = Kind(2);
        // By the threshold formula used in the agreement test below, a level of 0.5 gives
        // trunc(0.5 x 255 + 0.5) = 128 as the mean score a column must exceed.
        p.band.level = 0.5;
        ImagePtr r = Streaks(img.get(), p);
        EXPECT_EQ(Changed(img.get(), r.get()), std::vector<uint32_t>{90}) << type;
        EXPECT_EQ(Sample(r.get(), 90, 5, 0), 150u);
        // A nonzero markEvery shows the marks instead of repairing them: rows 0, 10, 20 and 30 of
        // column 90 become 255, and the rows between keep their original 250.
        p.markEvery = 10;
        r = Streaks(img.get(), p);
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 200; ++x)
                EXPECT_EQ(Sample(r.get(), x, y, 0), x == 90 ? (y % 10 == 0 ? 255u : 250u) : 150u) << x << "," << y;
    }
    // 48-bit pages are analysed on a 24-bit copy and repaired in 16 bits.
    ImagePtr wide(IL_CreateImage(IL_TYPE_RGB48, nullptr, 60, 0, 30, 300, 300, 0, 0));
    for (uint32_t y = 0; y < 30; ++y) {
        uint16_t *row = reinterpret_cast<uint16_t *>(IL_Row(wide.get(), y));
        // k counts samples, so k / 3 is the pixel and all three channels of column 33 are raised
        // together.
        for (uint32_t k = 0; k < 60 * 3; ++k) row[k] = k / 3 == 33 ? 64000 : 38000;
    }
    IL_STREAK_PARAM p = Kind(2);
    p.band.level = 0.5;
    ImagePtr r = Streaks(wide.get(), p);
    EXPECT_EQ(Changed(wide.get(), r.get()), std::vector<uint32_t>{33});
    // 38000 is a multiple of neither 256 nor 257, so a value taken from the 8-bit copy and widened
    // again would not match. Sample 1 is read because Changed does not compare it.
    EXPECT_EQ(Sample(r.get(), 33, 4, 1), 38000u);
}

TEST(StreakFilter, RefusalsOddImagesAndTheHandedOverInput) {
    ImagePtr img = Page(190, {{50, 120}});
    IL_STREAK_PARAM p = Kind(0);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_ApplyParamFilter(nullptr, &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplyParamFilter(img.get(), nullptr, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_ApplyParamFilter(img.get(), &out, nullptr), IL_ERR_PARAM);
    // The output pointer must be null on entry. A result left over from an earlier call would
    // therefore make the next call fail, which is why out is checked as null below and reset
    // before each handed-over input.
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_ApplyParamFilter(img.get(), &busy, &p), IL_ERR_PARAM);
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 16, 0, 4, 300, 300, 0, 0));
    EXPECT_EQ(IL_ApplyParamFilter(bw.get(), &out, &p), IL_ERR_PARAM);
    // An unknown kind gives the memory code, unlike the other refusals around it, which give the
    // parameter code.
    p.kind = 3;
    EXPECT_EQ(IL_ApplyParamFilter(img.get(), &out, &p), IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
    IL_STREAK_PARAM bad = Kind(0);
    bad.edge.unit = 9;
    EXPECT_EQ(IL_ApplyParamFilter(img.get(), &out, &bad), IL_ERR_PARAM);
    // The bad edge unit must also be reported from the 48-bit path, where the analysis runs on a
    // converted copy.
    ImagePtr w48(IL_CreateImage(IL_TYPE_RGB48, nullptr, 8, 0, 8, 300, 300, 0, 0));
    EXPECT_EQ(IL_ApplyParamFilter(w48.get(), &out, &bad), IL_ERR_PARAM);

    // 4-bit pages and 1-pixel pages come back as copies.
    for (int type : {IL_TYPE_GRAY4, IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (int kind : {0, 1, 2}) {
            ImagePtr small = MakeImage(type, 1, 1);
            IL_STREAK_PARAM q = Kind(kind);
            q.band.percent = 50;
            int rc = 0;
            ImagePtr r = Streaks(small.get(), q, &rc);
            if (kind == 1 && type != IL_TYPE_GRAY4) {  // edge zones wider than the page
                EXPECT_EQ(rc, IL_ERR_MEMORY);
                EXPECT_FALSE(r);
                continue;
            }
            ASSERT_EQ(rc, 0) << type << " " << kind;
            ASSERT_TRUE(r) << type << " " << kind;
            EXPECT_TRUE(SamePicture(small.get(), r.get())) << type << " " << kind;
        }
    // A flagged input is gone on every path (the leak checker watches).
    for (int kind : {0, 1, 2, 3}) {
        // release() gives up ownership before the flag is set, because the filter frees a flagged
        // input itself. Keeping it in an ImagePtr would free it twice.
        IL_IMAGE own = Page(190, {{50, 120}}).release();
        own->flags |= IL_FLAG_HANDOVER;
        IL_STREAK_PARAM q = Kind(kind);
        out = nullptr;
        // Kind 3 fails, yet the input is consumed all the same; the caller must not touch own
        // after this call whatever the code.
        EXPECT_EQ(IL_ApplyParamFilter(own, &out, &q), kind == 3 ? IL_ERR_MEMORY : 0);
        ImagePtr r(out);
        // The flag must not carry over to the result, or passing that result to another filter
        // would hand it over unintentionally.
        if (r) { EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u); }
    }
}

TEST(StreakFilter, ColumnContrastWindow) {
    // 3 rows x 5 columns, the centre column 200 against 100.
    uint8_t px[15];
    for (int i = 0; i < 15; ++i) px[i] = i % 5 == 2 ? 200 : 100;
    uint8_t out[3] = {};
    // The pointer addresses row 1, column 2. The last four arguments are inclusive offsets from
    // that pixel, first rows and then columns, so the window here is the whole 3 x 5 block. The
    // caller has to keep them inside the buffer.
    ASSERT_EQ(IL_ColumnContrast(px + 5 + 2, out, 1, 5, -1, 1, -2, 2), 0);
    EXPECT_EQ(out[0], 255);  // 3 x (4 x 200 - 4 x 100) clamped
    ASSERT_EQ(IL_ColumnContrast(px + 5 + 1, out, 1, 5, -1, 1, -1, 1), 0);
    EXPECT_EQ(out[0], 0);  // centre 100 against 200 and 100
    // Two channels are refused, and so is a row step of 0 in the next call.
    EXPECT_EQ(IL_ColumnContrast(px, out, 2, 5, 0, 0, 0, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_ColumnContrast(px, out, 1, 0, 0, 0, 0, 0), IL_ERR_PARAM);
}

TEST(StreakContrast, MarksAgreeWithTheColumnContrastOfEveryPixel) {
    // A noisy 40 x 30 page with brighter columns at and near both edges, read
    // through bands shorter and longer than the 11-row window, stored either
    // way up, padded or not: the finder marks what IL_ColumnContrast scores.
    const uint32_t W = 40, H = 30;
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)})
            for (double rows : {8.0, 30.0}) {
                const int n = type == IL_TYPE_RGB24 ? 3 : 1;
                ImagePtr img(IL_CreateImage(type, nullptr, W, 0, H, 300, 300, flags, 0));
                uint32_t seed = 7;
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x)
                        for (int k = 0; k < n; ++k) {
                            // A fixed seed repeats the same noise on each run, and unsigned
                            // overflow wraps by definition. The top four bits are used, adding 0
                            // to 15. The largest possible sample is 120 + 39 + 26 + 15 = 200, so
                            // the cast to a byte loses nothing.
                            seed = seed * 1103515245u + 12345u;
                            // The lift grows with the channel, 14, 20 and 26, so in RGB24 the
                            // channels score differently and taking their maximum matters.
                            const int lift = (x == 0 || x == 2 || x == 17 || x == 37 || x == 39) ? 14 + 6 * k : 0;
                            IL_Row(img.get(), y)[x * n + k] = uint8_t(120 + x + lift + int(seed >> 28));
                        }
                IL_STREAK_PARAM p = Kind(2);
                p.band = Px(rows, 0.8);
                // Dots on each row let row 0 alone reveal the marked columns. Samples never exceed
                // 200, so a 255 there can only be a mark.
                p.markEvery = 1;
                const int c = int(rows);
                const int64_t T = 51;  // trunc((1 - 0.8) x 255 + 0.5)
                // Signed distance in bytes from a row to the one above it in the picture: negative
                // when stored top-down, positive when bottom-up. Positive row offsets in the call
                // below therefore lead upwards from the bottom row.
                const int32_t step = int32_t(IL_Row(img.get(), H - 2) - IL_Row(img.get(), H - 1));
                std::vector<uint32_t> want;
                for (int x = 0; x < int(W); ++x) {
                    int64_t score = 0;
                    for (int r = 0; r < c; ++r) {
                        uint8_t v[3] = {};
                        const uint8_t *px = IL_Row(img.get(), H - 1 - uint32_t(r)) + x * n;
                        // The window reaches 5 rows and columns each way but is cut at the band,
                        // not the page: with 8 rows, r = 0 reads offsets 0 to 5 and r = 7 reads -5
                        // to 0. Columns are cut at the page edges in the same way.
                        ASSERT_EQ(IL_ColumnContrast(px, v, n, step, std::max(0, r - 5) - r, std::min(c - 1, r + 5) - r,
                                                    std::max(0, x - 5) - x, std::min(int(W) - 1, x + 5) - x),
                                  0);
                        score += std::max({v[0], v[1], v[2]});
                    }
                    // Comparing the sum with T x c avoids dividing for the mean. A column exactly
                    // at the threshold stays unmarked.
                    if (score > T * c) want.push_back(uint32_t(x));
                }
                // Without these two checks, agreement on an empty list or on a nearly full one
                // would pass while proving little.
                ASSERT_FALSE(want.empty());
                ASSERT_LT(want.size(), W / 2);
                ImagePtr r = Streaks(img.get(), p);
                std::vector<uint32_t> got;
                for (uint32_t x = 0; x < W; ++x)
                    if (IL_Row(r.get(), 0)[x * n] == 255) got.push_back(x);
                EXPECT_EQ(got, want) << type << " flags " << flags << " rows " << rows;
            }
}

TEST(StreakFilter, RunsOfEveryLengthFollowTheStraightLine) {
    // Runs of 1 to 40 columns, at both edges and between, on noisy 8-bit and
    // 16-bit pages taller than the filler's blocks of rows: every repaired
    // value is trunc(L + (R - L) x k / (length + 1)) of its own row.
    const uint32_t W = 400, H = 70;
    std::vector<uint8_t> marks(W, 0);
    uint32_t x = 0;
    // Three unmarked columns separate the runs: column 0, then 4 to 5, then 9 to 11. The width
    // ends the loop after length 25, at columns 372 to 396.
    for (uint32_t len = 1; len <= 40 && x + len < W; x += len + 3, ++len)
        for (uint32_t k = 0; k < len; ++k) marks[x + k] = 1;
    // These columns start at 395 and so join the last run, giving one of 28 columns, 372 to 399,
    // that touches the right edge.
    for (uint32_t k = W - 5; k < W; ++k) marks[k] = 1;  // a run at the right edge
    for (const bool wide : {false, true}) {
        const int n = wide ? 3 : 1;
        ImagePtr img(IL_CreateImage(wide ? IL_TYPE_RGB48 : IL_TYPE_GRAY8, nullptr, W, 0, H, 300, 300, 0, 0));
        uint32_t seed = 5;
        // Samples are returned as signed 64-bit values so that R - L may be negative. The channel
        // is ignored for 8-bit pages, and memcpy reads the 16-bit sample without depending on
        // alignment.
        auto at = [&](IL_IMAGE m, uint32_t px, uint32_t y, int ch) -> int64_t {
            const uint8_t *r = IL_Row(m, y);
            if (!wide) return r[px];
            uint16_t v;
            std::memcpy(&v, r + (size_t(px) * n + ch) * 2, 2);
            return v;
        };
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t i = 0; i < W * n; ++i) {
                seed = seed * 1103515245u + 12345u;
                uint8_t *r = IL_Row(img.get(), y);
                if (wide) {
                    const uint16_t v = uint16_t(seed >> 16);
                    std::memcpy(r + i * 2, &v, 2);
                } else {
                    r[i] = uint8_t(seed >> 24);
                }
            }
        IL_IMAGE out = nullptr;
        ASSERT_EQ(wide ? IL_FillMarkedColumns16(img.get(), img.get(), &out, marks.data(), 0)
                       : IL_FillMarkedColumns(img.get(), &out, marks.data(), 0),
                  0);
        ImagePtr r(out);
        for (uint32_t a = 0; a < W;) {
            if (!marks[a]) {
                // Unmarked columns must come through unchanged in all rows and channels.
                for (uint32_t y = 0; y < H; ++y)
                    for (int ch = 0; ch < n; ++ch) ASSERT_EQ(at(r.get(), a, y, ch), at(img.get(), a, y, ch));
                ++a;
                continue;
            }
            uint32_t b = a;
            while (b + 1 < W && marks[b + 1]) ++b;
            const int64_t len = b - a + 1;
            for (uint32_t y = 0; y < H; ++y)
                for (int ch = 0; ch < n; ++ch) {
                    // At the left edge L borrows the right neighbour, and at the right edge R
                    // borrows L, so such a run becomes constant per row. This needs one unmarked
                    // column somewhere, which holds here since columns 1 to 3 are free.
                    const int64_t L = a > 0 ? at(img.get(), a - 1, y, ch) : at(img.get(), b + 1, y, ch);
                    const int64_t R = b + 1 < W ? at(img.get(), b + 1, y, ch) : L;
                    // The sum is truncated as a whole, not just the slope term: 200 and 195 around
                    // one column give floor(197.5) = 197, whereas truncating -2.5 first would give
                    // 198.
                    for (int64_t k = 1; k <= len; ++k)
                        ASSERT_EQ(at(r.get(), uint32_t(a + k - 1), y, ch),
                                  int64_t(std::floor(double(L) + double(R - L) * double(k) / double(len + 1))))
                            << wide << " run " << a << "+" << len << " row " << y;
                }
            a = b + 1;
        }
    }
}
