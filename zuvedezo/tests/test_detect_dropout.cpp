// Red and magenta drop-out: the hue and saturation ranges, the treated area
// of a rectangle, the red region around a seed point, the fraction record,
// 48-bit pixels, storage orders and failure codes.
#include <gtest/gtest.h>

#include <array>

#include "test_detect_pages.h"
#include "test_proc_util.h"

namespace {

ImagePtr Colour(uint32_t w, uint32_t h, Rgb c, uint32_t flags = IL_FLAG_PAD4) {
    return ImagePtr(RgbPage(w, h, [c](int, int) { return c; }, flags));
}

Rgb At(IL_IMAGE img, uint32_t x, uint32_t y) { return RgbAt(img, int(x), int(y)); }

void Set(IL_IMAGE img, uint32_t x, uint32_t y, Rgb c) { SetRgb(img, int(x), int(y), c); }

TEST(DropColor, MatchesOnlyTheRedAndMagentaRangesInEveryStorageOrder) {
    // Where a colour is dropped, only its red sample changes, to the smaller of green and blue:
    // (255, 105, 55) becomes (55, 105, 55). The hue of that case is 60 * (105 - 55) / 200 = 15,
    // inside the red range, while 60 * 85 / 255 = 20 is already outside it.
    struct Case {
        Rgb in, out;
    } cases[] = {
        {{255, 0, 0}, {0, 0, 0}},          // hue 0, saturation 1
        {{255, 128, 128}, {255, 128, 128}}, // saturation just below 0.50
        {{200, 150, 150}, {200, 150, 150}},
        {{255, 85, 0}, {255, 85, 0}},       // hue 20: no range
        {{255, 105, 55}, {55, 105, 55}},    // hue 15, saturation 0.78
        {{255, 0, 160}, {0, 0, 160}},       // magenta, hue 322
        {{250, 40, 120}, {250, 40, 120}},   // hue 337: between the magenta and red ranges
        {{128, 128, 128}, {128, 128, 128}},
    };
    // Bit 1 stays set while bits 2 and 4 run through their four combinations. The & 6u check below
    // compares those two bits, so the result must keep the storage order of its input.
    for (uint32_t flags : {1u, 3u, 5u, 7u}) {
        for (const Case &c : cases) {
            ImagePtr img = Colour(3, 3, c.in, flags);
            const IL_RECT r = {0, 0, 3, 3};  // treats the centre pixel only
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_DropColorInRect(&r, 1, img.get(), &out), 0);
            ImagePtr res(out);
            EXPECT_EQ(At(res.get(), 1, 1), c.out) << c.in[0] << "," << c.in[1] << "," << c.in[2] << " flags " << flags;
            EXPECT_EQ(At(res.get(), 0, 0), c.in);
            EXPECT_EQ(At(img.get(), 1, 1), c.in);  // input untouched
            EXPECT_EQ(res->flags & 6u, flags & 6u);
        }
    }
}

TEST(DropColor, ARectangleTreatsItsCentralEllipse) {
    ImagePtr img = Colour(40, 50, {255, 0, 0});
    const IL_RECT r = {5, 5, 15, 35};  // 10 x 30: rows +-6, columns +-4, k^2 + j^2 <= 50
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DropColorInRect(&r, 1, img.get(), &out), 0);
    ImagePtr res(out);
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // The centre of the rectangle is (10, 20). The casts to int come before the
            // subtraction because unsigned coordinates would wrap left of or above it. At the
            // corner j = 4, k = 6 the sum is 16 + 36 = 52, so it stays red, while j = 3, k = 6
            // gives 45 and is treated.
            const int j = int(x) - 10, k = int(y) - 20;
            const bool inside = std::abs(j) <= 4 && std::abs(k) <= 6 && j * j + k * k <= 50;
            EXPECT_EQ(At(res.get(), x, y)[0], inside ? 0 : 255) << x << "," << y;
        }
}

// A form: white paper, black text bars, a red stamp (ring and disc) over them.
ImagePtr Form(uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = Colour(240, 160, {250, 250, 250}, flags);
    // Bars are 6 rows high and repeat every 14 rows. The test on x / 9 leaves a 9-pixel gap in
    // every 45 columns, for example at columns 36 to 44.
    for (uint32_t y = 20; y < 150; y += 14)
        for (uint32_t x = 15; x < 225; ++x)
            for (uint32_t d = 0; d < 6; ++d)
                if ((x / 9) % 5 != 4) Set(img.get(), x, y + d, {20, 20, 25});
    // The stamp is drawn last and overwrites the text under it. The band between radius 22 and 40
    // holds no red, which keeps disc and ring apart for the seed point test.
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 240; ++x) {
            const double r = std::hypot(double(x) - 120, double(y) - 80);
            if ((r > 40 && r < 48) || r < 22) Set(img.get(), x, y, {215, 35, 45});
        }
    return img;
}

// Counts the saturated red pixels of an area whose right and bottom edges are exclusive. Red lies
// on both sides of hue 0, hence the two hue conditions joined by "or". The stamp colour (215, 35,
// 45) has hue about 357 and saturation 0.84 and counts; after the drop, (35, 35, 45) has
// saturation 0.22 and does not.
int RedLeft(IL_IMAGE img, const IL_RECT &area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const Rgb c = At(img, uint32_t(x), uint32_t(y));
            double h, s, v;
            IL_RgbToHsv(c[0], c[1], c[2], &h, &s, &v);
            n += s > 0.43 && (h >= 340 || h < 18);
        }
    return n;
}

TEST(DropColor, AFormKeepsItsBlackTextAndLosesTheRedStamp) {
    ImagePtr form = Form(IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    const IL_RECT stamp = {60, 20, 180, 140}, all = {0, 0, 240, 160};
    const IL_RECT wide = {20, -40, 220, 200};  // its ellipse covers the whole stamp
    // Disc and ring cover roughly 1520 + 2210 pixels. Without this check, the later count of 0
    // would also pass on a form that had no red at all.
    ASSERT_GT(RedLeft(form.get(), stamp), 3000);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DropColorInRect(&wide, 1, form.get(), &out), 0);
    ImagePtr res(out);
    EXPECT_EQ(RedLeft(res.get(), all), 0);
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 240; ++x) {
            const Rgb before = At(form.get(), x, y), after = At(res.get(), x, y);
            // A red sample of 215 occurs only in the stamp, as paper has 250 and text 20, so it
            // tells which pixels had to change.
            if (before[0] != 215) EXPECT_EQ(after, before) << x << "," << y;
            else EXPECT_EQ(after, (Rgb{35, 35, 45}));
        }
}

TEST(DropColor, ASeedPointDropsTheRedRegionItTouches) {
    ImagePtr form = Form();
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DropColorAtPoint(IL_POINT32{120, 80}, form.get(), &out), 0);  // in the disc
    ImagePtr res(out);
    EXPECT_EQ(At(res.get(), 120, 80), (Rgb{35, 35, 45}));
    EXPECT_EQ(At(res.get(), 110, 75), (Rgb{35, 35, 45}));
    // This point is 44 pixels from the centre, inside the ring.
    EXPECT_EQ(At(res.get(), 164, 80), (Rgb{215, 35, 45}));  // the ring is another region
    EXPECT_EQ(At(res.get(), 20, 20), (Rgb{20, 20, 25}));

    out = nullptr;
    // A seed that hits no red is not an error: the call returns 0 and still hands out an image,
    // equal to the input.
    ASSERT_EQ(IL_DropColorAtPoint(IL_POINT32{5, 5}, form.get(), &out), 0);  // white around: unchanged
    ImagePtr same(out);
    EXPECT_TRUE(SamePixels(same.get(), form.get()));
}

TEST(DropColor, SixteenBitSamplesFollowTheSameRule) {
    ImagePtr img = NewImg(IL_TYPE_RGB48, 3, 3, 100, IL_FLAG_PAD4);
    for (uint32_t y = 0; y < 3; ++y) {
        auto *p = reinterpret_cast<uint16_t *>(IL_Row(img.get(), y));
        for (int x = 0; x < 3; ++x) p[3 * x] = 65535, p[3 * x + 1] = 0, p[3 * x + 2] = 0;
    }
    const IL_RECT r = {0, 0, 3, 3};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DropColorInRect(&r, 1, img.get(), &out), 0);
    ImagePtr res(out);
    // Samples are indexed three to a pixel, so index 3 is the red of the centre pixel, and index 0
    // in the next check is the red of an untreated corner.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(res.get(), 1))[3], 0);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(res.get(), 0))[0], 65535);

    // The seed point's region: a red disc on white, 16-bit samples.
    ImagePtr page = NewImg(IL_TYPE_RGB48, 60, 40, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    for (uint32_t y = 0; y < 40; ++y) {
        auto *p = reinterpret_cast<uint16_t *>(IL_Row(page.get(), y));
        for (uint32_t x = 0; x < 60; ++x) {
            const bool red = std::hypot(double(x) - 30, double(y) - 20) < 12;
            p[3 * x] = red ? 54000 : 65535, p[3 * x + 1] = red ? 9000 : 65535, p[3 * x + 2] = red ? 12000 : 65535;
        }
    }
    out = nullptr;
    ASSERT_EQ(IL_DropColorAtPoint(IL_POINT32{30, 20}, page.get(), &out), 0);
    ImagePtr dropped(out);
    // Index 90 is the red sample of column 30. It falls to 9000, the smaller of 9000 and 12000,
    // just as with 8-bit pixels.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(dropped.get(), 20))[90], 9000);
    EXPECT_EQ(reinterpret_cast<uint16_t *>(IL_Row(dropped.get(), 2))[0], 65535);
}

TEST(DropColorEx, PositionsAreFractionsOfThePageAndMustLieInside) {
    ImagePtr form = Form(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
    IL_DROPCOLOR_PARAM p{};
    p.mode = 1;
    // Each fraction is a pixel position divided by the page size, so these four stand for the
    // rectangle {20, 0, 220, 159} used for comparison below. The bottom stops at 159 / 160 because
    // 1.0 is refused.
    p.left = 20 / 240.f, p.top = 0, p.right = 220 / 240.f, p.bottom = 159 / 160.f;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_DropColorEx(form.get(), &out, &p), 0);
    ImagePtr res(out);
    EXPECT_EQ(res->flags & 6u, IL_FLAG_BOTTOMUP);
    const IL_RECT same = {20, 0, 220, 159};
    out = nullptr;
    ASSERT_EQ(IL_DropColorInRect(&same, 1, form.get(), &out), 0);
    ImagePtr direct(out);
    EXPECT_TRUE(SamePixels(res.get(), direct.get()));

    // Each entry breaks one rule: bottom at exactly 1.0, a negative left, x at exactly 1.0, a
    // negative y, and an unknown mode with a valid point. Fractions thus run from 0 up to but not
    // including 1; mode 1 checks the rectangle and mode 0 the point.
    struct Bad {
        uint32_t mode;
        float x, y, left, top, right, bottom;
    } bad[] = {{1, 0, 0, 0, 0, 0.5f, 1.0f}, {1, 0, 0, -0.1f, 0, 0.5f, 0.5f}, {0, 1.0f, 0.5f, 0, 0, 0, 0},
               {0, 0.5f, -0.01f, 0, 0, 0, 0}, {2, 0.5f, 0.5f, 0, 0, 0, 0}};
    for (const Bad &b : bad) {
        IL_DROPCOLOR_PARAM q{0, b.mode, b.x, b.y, b.left, b.top, b.right, b.bottom};
        out = nullptr;
        EXPECT_EQ(IL_DropColorEx(form.get(), &out, &q), -32765) << b.mode << " " << b.bottom;
        EXPECT_EQ(out, nullptr);
    }
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 4, 4);
    EXPECT_EQ(IL_DropColorEx(gray.get(), &out, &p), -32765);
    IL_IMAGE busy = form.get();
    // An output pointer that already holds an image is refused, so callers must clear it before
    // the call.
    EXPECT_EQ(IL_DropColorEx(form.get(), &busy, &p), -32765);
    EXPECT_EQ(IL_DropColorEx(form.get(), &out, nullptr), -32765);
}

TEST(DropColor, RejectsWhatItCannotTreat) {
    ImagePtr img = Colour(4, 4, {255, 0, 0});
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 4, 4);
    const IL_RECT r = {0, 0, 4, 4};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_DropColorInRect(&r, 0, img.get(), &out), -32765);
    EXPECT_EQ(IL_DropColorInRect(nullptr, 1, img.get(), &out), -32765);
    EXPECT_EQ(IL_DropColorInRect(&r, 1, gray.get(), &out), -32765);
    EXPECT_EQ(IL_DropColorInRect(&r, 1, img.get(), nullptr), -32765);
    EXPECT_EQ(IL_DropColorAtPoint(IL_POINT32{1, 1}, gray.get(), &out), -32765);
    // The width of this rectangle, 4294967295, does not fit a signed 32-bit integer, so a plain
    // right - left would overflow.
    const IL_RECT huge = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};  // clipped, no overflow
    ASSERT_EQ(IL_DropColorInRect(&huge, 1, img.get(), &out), 0);
    IL_FreeImage(out);
    // The image was just freed, so the pointer is cleared before it is passed on again.
    out = nullptr;
    // A valid colour image gets -32766, while bad arguments get -32765 as elsewhere, so the two
    // outcomes can be told apart.
    EXPECT_EQ(IL_ReservedColorCheck(img.get(), &out), -32766);
    EXPECT_EQ(IL_ReservedColorCheck(img.get(), nullptr), -32765);
    EXPECT_EQ(IL_ReservedColorCheck(gray.get(), &out), -32765);
    void *const *t = IL_GetFunctionTable();
    // Code that fetches a function by its slot number depends on these positions, so an entry
    // inserted earlier in the table would break it.
    EXPECT_EQ(t[207], reinterpret_cast<void *>(&IL_DropColorInRect));
    EXPECT_EQ(t[208], reinterpret_cast<void *>(&IL_DropColorAtPoint));
    EXPECT_EQ(t[209], reinterpret_cast<void *>(&IL_ReservedColorCheck));
    EXPECT_EQ(t[229], reinterpret_cast<void *>(&IL_DropColorEx));
}

TEST(SeedFill, ListsTheFourConnectedRegionAndMarksItFilled) {
    ImagePtr m = GrayFromText({
        "..........",
        ".##...#...",
        ".####.#...",
        "....#.....",
        "#...#.....",
    });
    IL_POINT32 *pts = nullptr;
    int32_t n = 0;
    // The limits 9 and 4 are the last column and row of the 10 x 5 picture and are inclusive,
    // since (4, 4) gets filled. The region has 2 + 4 + 1 + 1 = 8 pixels, counted row by row.
    ASSERT_EQ(IL_SeedFill(1, 1, &pts, &n, m.get(), 9, 4, 0, 0), 0);
    EXPECT_EQ(n, 8);  // not the diagonal neighbour, not the other strokes
    // The point list is allocated by the call, and the caller releases it with free.
    std::free(pts);
    EXPECT_EQ(Px(m.get(), 4, 4), 255);
    EXPECT_EQ(Px(m.get(), 6, 1), 0);
    // Cleared so that the null check below sees what the second call did and not the freed list.
    pts = nullptr;
    ASSERT_EQ(IL_SeedFill(0, 0, &pts, &n, m.get(), 9, 4, 0, 0), 0);  // a 255 seed fills nothing
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pts, nullptr);
}

TEST(RgbToHsv, GivesDegreesAndTheInverseWrapsAt360) {
    double h, s, v;
    IL_RgbToHsv(255, 0, 0, &h, &s, &v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(v, 255);
    IL_RgbToHsv(255, 0, 160, &h, &s, &v);
    // Red is the largest sample, so the hue is 60 * (0 - 160) / 255 = -37.65, and 360 is added to
    // bring it into range.
    EXPECT_NEAR(h, 322.35, 0.01);
    double r, g, b;
    IL_HsvToRgb(360, 1, 1, &r, &g, &b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    // The value passes through unscaled as the largest sample, and the smallest is 200 * (1 - 0.5)
    // = 100. Hue 120 is pure green, so red and blue both take the smallest.
    IL_HsvToRgb(120, 0.5, 200, &r, &g, &b);
    EXPECT_DOUBLE_EQ(r, 100);
    EXPECT_DOUBLE_EQ(g, 200);
    EXPECT_DOUBLE_EQ(b, 100);
}

}  // namespace
