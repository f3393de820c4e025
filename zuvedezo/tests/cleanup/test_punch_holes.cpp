// Punch holes on generated A4 pages: holes with a shadow ring on white and
// tinted paper, text within 1-3 mm of each hole, and hole-like text (rings,
// circled letters, a large "O") in the edge bands that must stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cleanup_pages.h"

namespace {

using namespace cleanpages;

struct Hole {
    double x, y;
};

struct HolePage {
    Canvas canvas;
    std::vector<Hole> holes;
    Hole mid_disc, square;  // must stay
};

constexpr double kRadius = 3.0;

HolePage MakeHolePage(int dpi, int holes, Rgb paper, Rgb hole_colour, uint32_t seed) {
    HolePage p{Paper(dpi, 210, 297, paper), {}, {105, 148.5}, {9, 128}};
    Canvas &c = p.canvas;
    const Rgb ink = {25, 25, 30};
    TextBlock(c, kSerif, 10, 22, 18, 188, 280, ink, seed);
    const double ys2[] = {108.5, 188.5}, ys4[] = {28.5, 108.5, 188.5, 268.5};
    for (int i = 0; i < holes; ++i) p.holes.push_back({12, holes == 2 ? ys2[i] : ys4[i]});
    const Rgb shadow = {uint8_t(paper.r - 60), uint8_t(paper.g - 60), uint8_t(paper.b - 60)};
    int i = 0;
    for (const Hole &h : p.holes) {
        const double gap = 1.0 + (i++ % 3);
        Ring(c, h.x, h.y, kRadius + 0.15, 0.3, shadow);
        Disc(c, h.x, h.y, kRadius, hole_colour);
        // A word beside the hole, a line just above and one just below it.
        Text(c, kBold, 11, h.x + kRadius + gap, h.y + 1.5, "No. 4711", ink);
        Text(c, kBold, 11, 6, h.y - kRadius - gap, "EH", ink);
        Text(c, kSans, 10, 7, h.y + kRadius + gap + 2.6, "HEIM filed", ink);
    }
    // Hole-like text in the edge bands: a 24-pt "O", a circled letter, a ring.
    Text(c, kSans, 24, 9.5, 66, "O", ink);
    Text(c, kSans, 24, 195, 92, "\u24B6", ink);
    Ring(c, 199, 150, kRadius, 0.5, ink, true);
    Text(c, kSerif, 24, 100, 12, "O", ink);
    Disc(c, p.mid_disc.x, p.mid_disc.y, kRadius, hole_colour);
    Square(c, p.square.x, p.square.y, 2 * kRadius, hole_colour);
    Noise(c, seed, 4);
    return p;
}

uint8_t At(const std::vector<uint8_t> &row, int x, int k, bool gray) { return gray ? row[x] : row[x * 3 + k]; }

struct PageCase {
    int dpi, holes;
    Rgb paper, hole;
    bool gray;
    uint32_t flags;
};

TEST(PunchHoles, HolesTakeThePaperColourAndNoTextPixelChanges) {
    const Rgb white = {246, 246, 242}, tint = {236, 226, 198}, black = {12, 12, 14}, dark = {44, 43, 42};
    const PageCase cases[] = {
        {200, 2, white, black, false, IL_FLAG_PAD4},
        {300, 4, tint, dark, false, IL_FLAG_PAD4 | IL_FLAG_BGR},
        {200, 4, tint, black, true, IL_FLAG_PAD4},
        {300, 2, white, dark, false, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP},
    };
    uint32_t seed = 11;
    for (const PageCase &pc : cases) {
        SCOPED_TRACE(testing::Message() << pc.dpi << " dpi, " << pc.holes << " holes, flags " << pc.flags
                                        << (pc.gray ? ", gray" : ""));
        HolePage page = MakeHolePage(pc.dpi, pc.holes, pc.paper, pc.hole, seed++);
        ImagePtr img = ToImage(page.canvas, pc.gray, pc.flags);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_PunchHoleRemoval(img.get(), &out, nullptr), 0);
        ImagePtr o(out);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->flags & IL_FLAG_BOTTOMUP, pc.flags & IL_FLAG_BOTTOMUP);
        const Canvas &c = page.canvas;
        const int K = pc.gray ? 1 : 3;
        const uint8_t paper_rgb[3] = {pc.paper.r, pc.paper.g, pc.paper.b};
        const bool bgr = pc.flags & IL_FLAG_BGR;
        auto paper_at = [&](int k) {
            if (pc.gray) return (paper_rgb[0] + paper_rgb[1] + paper_rgb[2] + 1) / 3;
            return int(paper_rgb[bgr ? 2 - k : k]);
        };
        int hole_bad = 0, text_bad = 0;
        for (int y = 0; y < c.h; ++y) {
            const std::vector<uint8_t> in = PictureRow(img.get(), uint32_t(y)), res = PictureRow(o.get(), uint32_t(y));
            for (int x = 0; x < c.w; ++x) {
                if (c.ink[size_t(y) * c.w + x])
                    for (int k = 0; k < K; ++k) text_bad += std::abs(At(in, x, k, pc.gray) - At(res, x, k, pc.gray)) > 30;
                for (const Hole &h : page.holes) {
                    const double d = std::hypot((x + 0.5) * 25.4 / c.dpi - h.x, (y + 0.5) * 25.4 / c.dpi - h.y);
                    if (d > kRadius + 0.3) continue;
                    for (int k = 0; k < K; ++k) hole_bad += std::abs(At(res, x, k, pc.gray) - paper_at(k)) > 30;
                }
            }
        }
        EXPECT_EQ(hole_bad, 0) << "hole pixels not of the paper's colour";
        EXPECT_EQ(text_bad, 0) << "text pixels changed";
        for (const Hole &keep : {page.mid_disc, Hole{page.square.x + kRadius, page.square.y + kRadius}}) {
            const std::vector<uint8_t> row = PictureRow(o.get(), uint32_t(c.Px(keep.y)));
            EXPECT_LT(At(row, c.Px(keep.x), 0, pc.gray), 100) << "at " << keep.x << "," << keep.y << " mm";
        }
    }
}

// A 150-dpi gray band with discs whose mask boxes (the light areas are widened
// by one pixel first) measure 5, 6, 49 and 50 pixels.
TEST(PunchHoles, At150DpiOnlyBoxesOf6To49PixelsCount) {
    const int W = 700, H = 1000;
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, W, 0, H, 150, 150, 0, 0));
    for (int y = 0; y < H; ++y) std::memset(IL_Row(img.get(), uint32_t(y)), 235, W);
    struct Spot {
        int drawn, cy;
        bool found;
    } spots[] = {{7, 100, false}, {8, 250, true}, {51, 450, true}, {52, 700, false}};
    for (const Spot &s : spots) {
        const double r = s.drawn / 2.0, cx = 20 + r, cy = s.cy + r;
        for (int y = s.cy; y < s.cy + s.drawn; ++y)
            for (int x = 20; x < 20 + s.drawn; ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) IL_Row(img.get(), uint32_t(y))[x] = 10;
    }
    // Outside the bands (more than a sixth of the short side in) and a square: never holes.
    for (int y = 480; y < 510; ++y)
        for (int x = 330; x < 360; ++x) IL_Row(img.get(), uint32_t(y))[x] = 10;
    for (int y = 850; y < 870; ++y)
        for (int x = 20; x < 40; ++x) IL_Row(img.get(), uint32_t(y))[x] = 10;
    IL_RECT *rects = nullptr;
    int32_t count = -1;
    ASSERT_EQ(IL_FindPunchHoles(img.get(), nullptr, &rects, &count), 0);
    std::vector<int> sides;
    for (int i = 0; i < count; ++i) sides.push_back(rects[i].right - rects[i].left + 1);
    std::free(rects);
    EXPECT_EQ(sides, (std::vector<int>{6, 49}));

    ImagePtr up(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 40, 0, 40, 150, 150, IL_FLAG_BOTTOMUP, 0));
    EXPECT_EQ(IL_FindPunchHoles(up.get(), nullptr, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_FindPunchHoles(nullptr, nullptr, nullptr, nullptr), IL_ERR_PARAM);
}

TEST(PunchHoles, RequestedFillColourAndArguments) {
    HolePage page = MakeHolePage(200, 2, {246, 246, 242}, {12, 12, 14}, 5);
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)}) {
        ImagePtr img = ToImage(page.canvas, false, flags);
        IL_PUNCHHOLE_PARAM red = {};
        red.iFillMode = 0;
        red.rgbFill[0] = 250;
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_PunchHoleRemoval(img.get(), &out, &red), 0);
        ImagePtr o(out);
        const Hole &h = page.holes[0];
        const uint8_t *px = IL_Row(o.get(), uint32_t(page.canvas.Px(h.y))) + page.canvas.Px(h.x) * 3;
        const int red_at = (flags & IL_FLAG_BGR) ? 2 : 0;
        EXPECT_EQ(px[red_at], 250);
        EXPECT_EQ(px[2 - red_at], 0);
        IL_IMAGE taken = o.get();
        EXPECT_EQ(IL_PunchHoleRemoval(img.get(), &taken, nullptr), IL_ERR_PARAM);
    }
    // A page without holes comes back unchanged.
    Canvas plain = Paper(300, 100, 100, {240, 240, 240});
    TextBlock(plain, kSans, 10, 5, 5, 95, 95, {20, 20, 20}, 3);
    ImagePtr img = ToImage(plain, true, 0);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_PunchHoleRemoval(img.get(), &out, nullptr), 0);
    ImagePtr o(out);
    EXPECT_TRUE(SamePixels(img.get(), o.get()));
}

TEST(PunchHoles, CountDarkPixels) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 4, 0, 1, 100, 100, 0, 0));
    const uint8_t v[4] = {0, 127, 128, 200};
    std::memcpy(IL_Row(img.get(), 0), v, 4);
    struct Case {
        int mode, want;
    } cases[] = {{1, 2}, {0, 1}, {2, 0}};
    for (const Case &c : cases) EXPECT_EQ(IL_CountDarkPixels(img.get(), c.mode), c.want) << c.mode;
    ImagePtr colour(IL_CreateImage(IL_TYPE_RGB24, nullptr, 4, 0, 1, 100, 100, 0, 0));
    EXPECT_EQ(IL_CountDarkPixels(colour.get(), 1), 0);
}

}  // namespace

namespace {

// The search at 150 dpi as the whole page reduced, then found and filled
// through the exported steps, in the page's own row order.
ImagePtr WholePageRemoval(IL_IMAGE img, int32_t *found) {
    const bool bottom_up = img->flags & IL_FLAG_BOTTOMUP;
    IL_IMAGE up = img;
    ImagePtr upright;
    if (bottom_up) {
        IL_IMAGE c = nullptr;
        if (IL_CopyWithRowOrder(img, 0, &c) != 0) return nullptr;
        upright.reset(c);
        up = c;
    }
    ImagePtr search(IL_ResizeByResolution(up, 150, 150, 0, nullptr, nullptr));
    IL_IMAGE mask = nullptr;
    IL_RECT *rects = nullptr;
    if (!search || IL_FindPunchHoles(search.get(), &mask, &rects, found) != 0) return nullptr;
    ImagePtr m(mask);
    IL_IMAGE filled = nullptr;
    const int rc = IL_FillPunchHoles(up, search.get(), mask, rects, *found, nullptr, &filled);
    std::free(rects);
    if (rc != 0) return nullptr;
    ImagePtr done(filled);
    if (!bottom_up) return done;
    IL_IMAGE back = nullptr;
    if (IL_CopyWithRowOrder(filled, 1, &back) != 0) return nullptr;
    return ImagePtr(back);
}

}  // namespace

// Only the edge bands of the reduced page are made for the search: the result
// must be the whole reduction's to the byte, with holes at the edges and
// corners and (`inner`) just inside the bands' inner edges, where the paper
// colour is measured past the bands. The search leaves band pixels white whose
// samples are all light: holes and print of a gray about the mask's level
// of 50, one channel above it and one below, must be found as before.
TEST(PunchHoles, EdgeBandSearchEqualsTheWholePageReduction) {
    struct Case {
        int dpi;
        double w_mm, h_mm;
        bool gray, inner;
        uint32_t flags;
        Rgb hole = {14, 14, 16};
        int least = -1;  // holes at least found; -1: all the edge holes
    };
    const Case cases[] = {
        {300, 210.1, 297.3, false, false, IL_FLAG_PAD4},
        {300, 210.1, 297.3, false, true, IL_FLAG_PAD4},
        {300, 148.3, 210.2, true, false, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP},
        {200, 215.9, 279.5, false, true, IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP},
        {200, 215.9, 279.5, false, false, IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP},
        {200, 101.7, 152.9, true, true, 0},
        {240, 297.1, 209.7, false, false, 0},
        {300, 210.1, 297.3, false, true, IL_FLAG_PAD4, {30, 62, 34}, 1},
        {300, 148.3, 210.2, false, false, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP, {38, 56, 40}, 1},
        {250, 101.7, 152.9, false, true, 0, {20, 70, 20}, 5},
        {300, 148.3, 210.2, true, true, 0, {40, 40, 40}, 5},
    };
    uint32_t seed = 3;
    for (const Case &k : cases) {
        Canvas c = Paper(k.dpi, k.w_mm, k.h_mm, {238, 232, 214});
        SCOPED_TRACE(testing::Message() << k.dpi << " dpi " << c.w << " x " << c.h << " gray " << k.gray << " inner " << k.inner << " flags "
                                        << k.flags);
        TextBlock(c, kSerif, 10, 25, 20, k.w_mm - 25, k.h_mm - 20, {25, 25, 30}, seed);
        // The bands' inner edge at 150 dpi, in mm, less a hole and a little.
        const double m_mm = std::round(std::min(c.w, c.h) * 150.0 / k.dpi / 6.0) * 25.4 / 150.0;
        const double inner = m_mm - kRadius - 1.0;
        const Rgb hole = k.hole;
        for (double y : {0.3, 0.5, 0.7}) Disc(c, 10, k.h_mm * y, kRadius, hole);
        Disc(c, kRadius + 1.5, kRadius + 1.5, kRadius, hole);                 // top-left corner
        Disc(c, k.w_mm - kRadius - 2, k.h_mm - kRadius - 2, kRadius, hole);  // bottom-right corner
        if (k.inner) {
            Disc(c, inner, k.h_mm * 0.4, kRadius, hole);           // left band
            Disc(c, k.w_mm * 0.5, inner, kRadius, hole);           // top band
            Disc(c, k.w_mm - inner, k.h_mm * 0.6, kRadius, hole);  // right band
            Disc(c, k.w_mm * 0.4, k.h_mm - inner, kRadius, hole);  // bottom band
        }
        Noise(c, seed++, 14);
        ASSERT_TRUE(JpegRoundTrip(c, 80));
        ImagePtr img = ToImage(c, k.gray, k.flags);
        int32_t found = 0;
        ImagePtr want = WholePageRemoval(img.get(), &found);
        ASSERT_TRUE(want);
        EXPECT_GE(found, k.least >= 0 ? k.least : k.inner ? 9 : 5);
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_PunchHoleRemoval(img.get(), &out, nullptr), 0);
        ImagePtr got(out);
        ASSERT_EQ(got->block->width, want->block->width);
        ASSERT_EQ(got->block->height, want->block->height);
        EXPECT_EQ(got->flags, want->flags);
        const size_t row = size_t(got->block->width) * (k.gray ? 1 : 3);
        int differing = 0;
        for (uint32_t y = 0; y < got->block->height; ++y)
            differing += std::memcmp(IL_Row(got.get(), y), IL_Row(want.get(), y), row) != 0;
        EXPECT_EQ(differing, 0);
    }
}
