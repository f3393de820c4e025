// Blank-page detection: margins by resolution, the dark-page rule, dots,
// generated pages at every level, and the verdict left at "not blank" on failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "test_proc_util.h"

namespace {

constexpr uint8_t kPaper = 250;

ImagePtr Paper(uint32_t w, uint32_t h, uint32_t dpi, int type = IL_TYPE_GRAY8, uint8_t level = kPaper) {
    ImagePtr img = NewImg(type, w, h, dpi);
    FillGray(img.get(), level);
    return img;
}

void Box(IL_IMAGE img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v) {
    const int K = img->block->type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = y0; y < y1 && y < img->block->height; ++y)
        for (uint32_t x = x0; x < x1 && x < img->block->width; ++x)
            for (int k = 0; k < K; ++k) Px(img, x, y, k) = v;
}

// Verdict of IL_RemoveBlankPage; -1 when the call fails.
int Verdict(IL_IMAGE img, int level, int mh, int mv) {
    const IL_BLANKPAGE_PARAM p = {16, level, mh, mv};
    uint32_t blank = 7;
    const int rc = IL_RemoveBlankPage(img, &p, &blank);
    return rc == 0 ? int(blank) : -1;
}

TEST(BlankPage, MarginsFollowTheReducedResolution) {
    struct Case {
        const char *name;
        uint32_t dpi, w, h, bar;  // bar: dark columns from the left edge
        int margin;
        int blank;
    } cases[] = {
        {"75 dpi, margin 10 hides 8 columns", 75, 400, 250, 8, 10, 1},
        {"75 dpi, margin 9 hides only 7", 75, 400, 250, 8, 9, 0},
        {"75 dpi, margin 21 hides 16 columns", 75, 400, 250, 16, 21, 1},
        {"75 dpi, margin 20 hides only 15", 75, 400, 250, 16, 20, 0},
        {"50 dpi, margin 10 hides 5 columns", 50, 300, 200, 5, 10, 1},
        {"50 dpi, margin 10 shows a sixth", 50, 300, 200, 6, 10, 0},
        {"300 dpi tested at 75: 31 columns hidden by 8", 300, 1600, 1000, 31, 10, 1},
        {"300 dpi tested at 75: 40 columns show", 300, 1600, 1000, 40, 10, 0},
    };
    for (const Case &c : cases) {
        ImagePtr img = Paper(c.w, c.h, c.dpi);
        Box(img.get(), 0, 0, c.bar, c.h, 0);
        EXPECT_EQ(Verdict(img.get(), 7, c.margin, c.margin), c.blank) << c.name;
    }
}

TEST(BlankPage, DarkPagesDotsAndMeetingMargins) {
    // Mean gray below 50 is content, whatever the level and margins.
    ImagePtr dark = Paper(400, 250, 75, IL_TYPE_GRAY8, 40);
    EXPECT_EQ(Verdict(dark.get(), 15, 200, 200), 0);
    ImagePtr dim = Paper(400, 250, 75, IL_TYPE_GRAY8, 52);
    EXPECT_EQ(Verdict(dim.get(), 15, 0, 0), 1);
    // One dark pixel leaves no mark that counts, even at level 1.
    ImagePtr dot = Paper(400, 250, 75);
    Px(dot.get(), 200, 120) = 0;
    EXPECT_EQ(Verdict(dot.get(), 1, 0, 0), 1);
    // A 3 x 3 spot does count at level 1.
    ImagePtr spot = Paper(400, 250, 75);
    Box(spot.get(), 200, 120, 203, 123, 0);
    EXPECT_EQ(Verdict(spot.get(), 1, 0, 0), 0);
    // Margins that meet in the middle leave nothing to test.
    ImagePtr text = Paper(400, 250, 75);
    Box(text.get(), 50, 100, 350, 110, 0);
    EXPECT_EQ(Verdict(text.get(), 7, 0, 200), 1);
    EXPECT_EQ(Verdict(text.get(), 7, 0, 0), 0);
    // A page under 30 rows is one strip.
    ImagePtr flat = Paper(400, 20, 75);
    Box(flat.get(), 50, 8, 350, 12, 0);
    EXPECT_EQ(Verdict(flat.get(), 7, 0, 0), 0);
}

TEST(BlankPage, LimitsOfLevel7OnA400By250Page) {
    // P = 100,000. At level 7 a white pixel is marked when at least 9 dark
    // pixels lie in its 11 x 11 window, so a one-pixel dark line of height h
    // leaves two marks of 5 x (h - 6) pixels: 35 for h = 13, 40 for h = 14,
    // 15 for h = 9. A 3 x 3 spot leaves a ring of 72 at level 8, nothing at 9.
    struct Case {
        const char *name;
        int level;
        uint32_t w, h, lines;
        int blank;
    } cases[] = {
        {"largest mark 35", 7, 1, 13, 1, 1},
        {"largest mark 40", 7, 1, 14, 1, 0},
        {"ink 690", 7, 1, 9, 23, 1},
        {"ink 720", 7, 1, 9, 24, 0},
        {"spot at level 8", 8, 3, 3, 1, 0},
        {"spot at level 9", 9, 3, 3, 1, 1},
    };
    for (const Case &c : cases) {
        ImagePtr img = Paper(400, 250, 75);
        for (uint32_t i = 0; i < c.lines; ++i) Box(img.get(), 50 + 12 * i, 31, 50 + 12 * i + c.w, 31 + c.h, 0);
        EXPECT_EQ(Verdict(img.get(), c.level, 0, 0), c.blank) << c.name;
    }
}

// Generated pages of a 200-dpi A4 sheet.
struct GeneratedPage {
    const char *name;
    std::function<void(IL_IMAGE)> draw;
};

uint32_t Lcg(uint32_t &s) { return s = s * 1664525u + 1013904223u; }

TEST(BlankPage, GeneratedPagesAtEachLevel) {
    const uint32_t W = 1654, H = 2339;
    const GeneratedPage pages[] = {
        {"truly blank", [](IL_IMAGE) {}},
        {"scanner noise and a punched edge",
         [](IL_IMAGE img) {
             uint32_t s = 99;
             for (uint32_t y = 0; y < img->block->height; ++y)
                 for (uint32_t x = 0; x < img->block->width; ++x) {
                     const int n = int(Lcg(s) >> 29) - 4;
                     Px(img, x, y) = uint8_t(kPaper + n);
                 }
             // Two punch holes, dark through the backing, inside the left margin.
             for (int hole : {700, 1600})
                 for (int y = -25; y <= 25; ++y)
                     for (int x = -25; x <= 25; ++x)
                         if (x * x + y * y <= 625) Px(img, uint32_t(40 + x), uint32_t(hole + y)) = 20;
         }},
        {"one short line of text",
         [](IL_IMAGE img) {
             for (int c = 0; c < 12; ++c) Box(img, 300 + 36u * c, 400, 326 + 36u * c, 432, 10);
         }},
        {"a faint pencil note",
         [](IL_IMAGE img) {
             for (uint32_t x = 500; x < 900; ++x) {
                 const uint32_t y = 1200 + uint32_t(20.0 * std::sin(x / 15.0));
                 Box(img, x, y, x + 1, y + 3, 200);
             }
         }},
        {"only a logo",
         [](IL_IMAGE img) {
             for (int y = -60; y <= 60; ++y)
                 for (int x = -60; x <= 60; ++x)
                     if (x * x + y * y <= 3600 && x * x + y * y >= 1600)
                        Px(img, uint32_t(1400 + x), uint32_t(200 + y)) = 60;
         }},
    };
    // Margins of three times the level, as the SDK sets them.
    const int levels[] = {1, 3, 5, 7, 10, 15};
    int verdict[5][6];
    std::printf("%-34s", "page \\ level");
    for (int l : levels) std::printf("%6d", l);
    std::printf("\n");
    for (int i = 0; i < 5; ++i) {
        ImagePtr img = Paper(W, H, 200);
        pages[i].draw(img.get());
        std::printf("%-34s", pages[i].name);
        for (int j = 0; j < 6; ++j) {
            verdict[i][j] = Verdict(img.get(), levels[j], 3 * levels[j], 3 * levels[j]);
            std::printf("%6s", verdict[i][j] == 1 ? "blank" : verdict[i][j] == 0 ? "ink" : "fail");
        }
        std::printf("\n");
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(verdict[0][j], 1) << "blank page, level " << levels[j];
        if (levels[j] >= 7) {
            EXPECT_EQ(verdict[1][j], 1) << "noise and punch holes, level " << levels[j];
        }
        EXPECT_EQ(verdict[2][j], 0) << "text line, level " << levels[j];
        EXPECT_EQ(verdict[4][j], 0) << "logo, level " << levels[j];
    }
}

TEST(BlankPage, AMarkCutByTheStripGridCountsWhole) {
    // A 14 x 3 bar on a 400 x 400 page at 75 dpi, margins 3 x level: the
    // 40-row strips start where the margin ends, so the grid moves with the
    // level. A bar cut by a strip boundary counted in pieces, and a page
    // blank at one level read "ink" at a higher one.
    for (uint32_t top : {36u, 38u, 40u, 42u, 44u, 61u, 63u, 65u}) {
        ImagePtr img = Paper(400, 400, 75);
        Box(img.get(), 200, top, 214, top + 3, 10);
        int prev = 0;
        for (int level = 1; level <= 15; ++level) {
            const int v = Verdict(img.get(), level, 3 * level, 3 * level);
            ASSERT_NE(v, -1);
            EXPECT_GE(v, prev) << "mark at row " << top << " blank at level " << level - 1 << " but not at " << level;
            prev = v;
        }
    }
}

TEST(BlankPage, FailuresNeverReadBlank) {
    ImagePtr page = Paper(400, 250, 75);
    uint32_t blank = 1;
    const IL_BLANKPAGE_PARAM ok = {16, 7, 21, 21}, negative = {16, 7, -1, 21}, zero = {16, 0, 0, 0};
    struct Case {
        const char *name;
        IL_IMAGE img;
        const IL_BLANKPAGE_PARAM *p;
    } cases[] = {
        {"no image", nullptr, &ok},
        {"no record", page.get(), nullptr},
        {"negative margin", page.get(), &negative},
        {"level 0 reaching the strips", page.get(), &zero},
    };
    for (const Case &c : cases) {
        blank = 1;
        EXPECT_EQ(IL_RemoveBlankPage(c.img, c.p, &blank), IL_ERR_PARAM) << c.name;
        EXPECT_EQ(blank, 0u) << c.name;
    }
    EXPECT_EQ(IL_RemoveBlankPage(page.get(), &ok, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_DetectBlankPage(page.get(), 7, nullptr), IL_ERR_PARAM);
    blank = 1;
    EXPECT_EQ(IL_DetectBlankPage(page.get(), -1, &blank), IL_ERR_PARAM);
    EXPECT_EQ(blank, 0u);
    // Out of memory in the middle of the test.
    ImagePtr big = Paper(1200, 800, 75);
    IL_SetAllocFailure(1, 100000);
    blank = 1;
    EXPECT_NE(IL_RemoveBlankPage(big.get(), &ok, &blank), 0);
    IL_SetAllocFailure(0, 0);
    EXPECT_EQ(blank, 0u);
    // Below 10 rows the first strip of IL_DetectBlankPage is empty.
    ImagePtr low = Paper(400, 9, 20);
    EXPECT_EQ(IL_DetectBlankPage(low.get(), 7, &blank), IL_ERR_PARAM);
    EXPECT_EQ(blank, 0u);
    // Tiny pages are judged without reading past them.
    for (uint32_t side : {1u, 2u, 3u}) {
        ImagePtr tiny = Paper(side, side, 75);
        const IL_BLANKPAGE_PARAM none = {16, 7, 0, 0};
        EXPECT_EQ(IL_RemoveBlankPage(tiny.get(), &none, &blank), 0) << side;
        EXPECT_EQ(blank, 1u) << side;
    }
}

TEST(BlankPage, ColourAndHandedOverPages) {
    ImagePtr rgb = Paper(400, 250, 75, IL_TYPE_RGB24);
    uint32_t blank = 0;
    EXPECT_EQ(IL_DetectBlankPage(rgb.get(), 7, &blank), 0);
    EXPECT_EQ(blank, 1u);
    Box(rgb.get(), 100, 100, 300, 110, 0);
    EXPECT_EQ(IL_DetectBlankPage(rgb.get(), 7, &blank), 0);
    EXPECT_EQ(blank, 0u);
    // Every colour type the library converts to gray is judged; 16-bit colour is refused.
    for (int type : {IL_TYPE_BW, IL_TYPE_GRAY4, IL_TYPE_PAL8, IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        ImagePtr img = NewImg(type, 400, 250, 75);
        FillGray(img.get(), 255);
        blank = 0;
        EXPECT_EQ(IL_DetectBlankPage(img.get(), 7, &blank), 0) << type;
        EXPECT_EQ(blank, 1u) << type;
    }
    ImagePtr packed = NewImg(IL_TYPE_RGB16, 400, 250, 75);
    blank = 1;
    EXPECT_EQ(IL_DetectBlankPage(packed.get(), 7, &blank), IL_ERR_PARAM);
    EXPECT_EQ(blank, 0u);
    // A handed-over page is consumed (ASan reports a leak or a double free otherwise).
    IL_IMAGE handed = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 400, 0, 250, 75, 75, IL_FLAG_PAD4 | IL_FLAG_HANDOVER, 0);
    FillGray(handed, kPaper);
    const IL_BLANKPAGE_PARAM p = {16, 7, 21, 21};
    EXPECT_EQ(IL_RemoveBlankPage(handed, &p, &blank), 0);
    EXPECT_EQ(blank, 1u);
}

}  // namespace
