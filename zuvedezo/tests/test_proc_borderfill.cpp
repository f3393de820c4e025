// Border fill on generated pages: backing painted in the outline or a given
// colour, the band width, the edge band and the modes that skip filling.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

const IL_COLOR_RANGE kDark = {{0, 0, 0}, {0, 0, 0}, {30, 30, 30}, {0, 0, 0}};

IL_COLOR_RANGE Range(uint8_t lo, uint8_t hi) { return {{lo, lo, lo}, {0, 0, 0}, {hi, hi, hi}, {0, 0, 0}}; }

IL_BORDER_WIDTH Band(double v) { return IL_BORDER_WIDTH{2, v}; }

// A page of `page` level (per channel) inside a backing frame of `backing`.
ImagePtr Page(int type, uint32_t w, uint32_t h, uint32_t margin, const uint8_t page[3], uint8_t backing,
              uint32_t dpi = 300, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, dpi, flags);
    const int K = IL_ChannelCount(img.get());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool in = x >= margin && x < w - margin && y >= margin && y < h - margin;
            for (int k = 0; k < K; ++k) Px(img.get(), x, y, k) = in ? page[k] : backing;
        }
    return img;
}

int Fill(IL_IMAGE img, const IL_COLOR_RANGE &range, uint64_t colour, int mode, IL_BORDER_WIDTH bw, ImagePtr *out) {
    IL_IMAGE r = nullptr;
    const int rc = IL_BorderFill(img, &r, &range, 1, colour, mode, bw);
    out->reset(r);
    return rc;
}

TEST(BorderFill, ModeZeroPaintsTheBackingInThePageOutlineColour) {
    const uint8_t paper[3] = {236, 230, 222};
    ImagePtr img = Page(IL_TYPE_RGB24, 600, 400, 8, paper, 0);
    ImagePtr r;
    ASSERT_EQ(Fill(img.get(), kDark, 0x070707, 0, Band(2), &r), IL_OK);
    for (uint32_t at : {1u, 3u}) {
        const uint8_t *p = &Px(r.get(), at, 200);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], paper[k], 2) << at << " channel " << k;
        EXPECT_NEAR(Px(r.get(), 300, at, 1), paper[1], 2);
    }
    EXPECT_EQ(Px(r.get(), 300, 200, 0), paper[0]);  // the page itself is kept
    // The input is unchanged.
    EXPECT_EQ(Px(img.get(), 1, 200, 0), 0);
}

TEST(BorderFill, ColourWordIsRedGreenBlueForBlueFirstStorage) {
    const uint8_t paper[3] = {250, 250, 250};
    ImagePtr img = Page(IL_TYPE_RGB24, 300, 300, 20, paper, 0, 300, IL_FLAG_PAD4 | IL_FLAG_BGR);
    ImagePtr r;
    ASSERT_EQ(Fill(img.get(), kDark, 0x3020F0, 8, Band(3), &r), IL_OK);  // red F0, green 20, blue 30
    const uint8_t *p = &Px(r.get(), 2, 150);
    EXPECT_EQ(p[0], 0x30);
    EXPECT_EQ(p[1], 0x20);
    EXPECT_EQ(p[2], 0xF0);
}

TEST(BorderFill, ALightBackingGetsNoBand) {
    // Mode 8 paints all outer backing; the band grows it into a dark-backed page only.
    struct Case {
        uint8_t page, backing;
        IL_COLOR_RANGE range;
        bool page_edge_painted;
    } cases[] = {{200, 0, kDark, true}, {100, 255, Range(210, 255), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.backing));
        const uint8_t page[3] = {c.page, c.page, c.page};
        ImagePtr img = Page(IL_TYPE_GRAY8, 300, 300, 30, page, c.backing);
        ImagePtr r;
        ASSERT_EQ(Fill(img.get(), c.range, 50, 8, Band(12), &r), IL_OK);
        EXPECT_EQ(Px(r.get(), 5, 150), 50);                                 // backing
        EXPECT_EQ(Px(r.get(), 150, 5), 50);
        EXPECT_EQ(Px(r.get(), 35, 150) == 50, c.page_edge_painted);         // 5 px inside the page
        EXPECT_EQ(Px(r.get(), 150, 150), c.page);
    }
}

// Leading columns of the middle row that the fill changed.
int PaintedColumns(IL_IMAGE r, IL_IMAGE img) {
    const uint32_t y = r->block->height / 2;
    int n = 0;
    while (n < int(r->block->width) && Px(r, uint32_t(n), y) != Px(img, uint32_t(n), y)) ++n;
    return n;
}

TEST(BorderFill, TheBandIsAtLeastTwoPixelsPerHundredDpiInModeTwo) {
    // A page filling the whole scan, darker towards its edges, so that the
    // outline colour of mode 2 differs from what it paints over.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 900, 600, 300);
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 900; ++x) {
            const uint32_t d = std::min(std::min(x, 899 - x), std::min(y, 599 - y));
            Px(img.get(), x, y) = uint8_t(std::min<uint32_t>(250, 100 + 8 * d));
        }
    int painted[4];
    const struct {
        int mode;
        double px;
    } cases[] = {{2, 1}, {2, 6}, {3, 1}, {2, 12}};
    for (int i = 0; i < 4; ++i) {
        ImagePtr r;
        ASSERT_EQ(Fill(img.get(), kDark, 0, cases[i].mode, Band(cases[i].px), &r), IL_OK);
        painted[i] = PaintedColumns(r.get(), img.get());
    }
    EXPECT_EQ(painted[0], painted[1]);  // 1 pixel at 300 dpi becomes 6
    EXPECT_GT(painted[0], painted[2]);  // mode 3 keeps the 1 pixel
    EXPECT_GT(painted[3], painted[0]);
    EXPECT_GT(painted[2], 0);  // the band starts from the image border

    ImagePtr none;
    ASSERT_EQ(Fill(img.get(), kDark, 0, 3, Band(0), &none), IL_OK);
    EXPECT_TRUE(SamePixels(none.get(), img.get()));  // band width 0: nothing painted
}

TEST(BorderFill, EdgeBandOfA3000By2000PageIs65Pixels) {
    // Backing 200 px deep at the left; modes 5 paints only within the edge band.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 3000, 2000, 300);
    FillGray(img.get(), 255);
    for (uint32_t y = 0; y < 2000; ++y) std::memset(IL_Row(img.get(), y), 0, 200);
    ImagePtr r;
    ASSERT_EQ(Fill(img.get(), kDark, 128, 5, Band(0), &r), IL_OK);
    const uint32_t y = 1000;
    EXPECT_EQ(Px(r.get(), 0, y), 128);
    EXPECT_EQ(Px(r.get(), 64, y), 128);
    EXPECT_EQ(Px(r.get(), 65, y), 0);
    EXPECT_EQ(Px(r.get(), 150, y), 0);
    EXPECT_EQ(Px(r.get(), 1500, 64), 255);  // page pixels inside the band stay
}

TEST(BorderFill, GapsAcrossThePageEdgeAreClosedInModesTwoAndThree) {
    // A torn notch in the top edge of a page that fills the scan.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 600, 400, 300);
    FillGray(img.get(), 250);
    for (uint32_t y = 0; y < 12; ++y) std::memset(IL_Row(img.get(), y) + 290, 0, 21);
    const struct {
        int mode;
        uint8_t notch;
    } cases[] = {{3, 0}, {5, 77}, {8, 77}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ImagePtr r;
        ASSERT_EQ(Fill(img.get(), kDark, 77, c.mode, Band(0), &r), IL_OK);
        EXPECT_EQ(Px(r.get(), 300, 5), c.notch);
        EXPECT_EQ(Px(r.get(), 100, 5), 250);
    }
}

TEST(BorderFill, ADarkStripAcrossTheTopIsNotTakenForBacking) {
    // A shadow across the top of a page filling the scan: wide and deep
    // enough, it is lightened before the backing is sought; a thin one is backing.
    struct Case {
        uint32_t rows;
        uint8_t kept;
    } cases[] = {{90, 20}, {30, 128}};  // the middle row of the strip is at level 20
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        ImagePtr img = NewImg(IL_TYPE_GRAY8, 600, 600, 300);
        FillGray(img.get(), 250);
        for (uint32_t y = 0; y < c.rows; ++y) std::memset(IL_Row(img.get(), y), int(10 + y * 20 / c.rows), 600);
        ImagePtr r;
        ASSERT_EQ(Fill(img.get(), kDark, 128, 8, Band(0), &r), IL_OK);
        EXPECT_EQ(Px(r.get(), 300, c.rows / 2), c.kept);
        EXPECT_EQ(Px(r.get(), 300, 300), 250);
    }
}

TEST(BorderFill, ModeSixOnABusyPhotographIsAnUnchangedCopy) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 240, 180, 300);
    uint32_t s = 7;
    for (uint32_t y = 0; y < 180; ++y)
        for (uint32_t x = 0; x < 240 * 3; ++x) {
            s = s * 1103515245u + 12345u;
            IL_Row(img.get(), y)[x] = uint8_t(s >> 16);
        }
    ImagePtr r;
    ASSERT_EQ(Fill(img.get(), kDark, 0, 6, Band(5), &r), IL_OK);
    EXPECT_TRUE(SamePixels(r.get(), img.get()));
}

TEST(BorderFill, FortyEightBitPagesPaintSixteenBitColours) {
    ImagePtr img = NewImg(IL_TYPE_RGB48, 120, 90, 300, IL_FLAG_PAD4 | IL_FLAG_BGR);
    for (uint32_t y = 0; y < 90; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            const bool in = x >= 10 && x < 110 && y >= 10 && y < 80;
            uint16_t *p = reinterpret_cast<uint16_t *>(IL_Row(img.get(), y)) + 3 * x;
            p[0] = p[1] = p[2] = in ? 60000 : 500;
        }
    IL_COLOR_RANGE dark16;
    const uint16_t lo[3] = {0, 0, 0}, hi[3] = {7000, 7000, 7000};
    std::memcpy(&dark16, lo, 6);
    std::memcpy(reinterpret_cast<uint8_t *>(&dark16) + 6, hi, 6);
    ImagePtr r;
    ASSERT_EQ(Fill(img.get(), dark16, 0x302010, 3, Band(2), &r), IL_OK);
    const uint16_t *p = reinterpret_cast<const uint16_t *>(IL_Row(r.get(), 45)) + 3 * 1;
    EXPECT_EQ(p[2], 0x10 * 256 + 255);  // red, stored last
    EXPECT_EQ(p[1], 0x20 * 256 + 255);
    EXPECT_EQ(p[0], 0x30 * 256 + 255);
    const uint16_t *page = reinterpret_cast<const uint16_t *>(IL_Row(r.get(), 45)) + 3 * 60;
    EXPECT_EQ(page[0], 60000);
}

TEST(BorderFill, Failures) {
    const uint8_t paper[3] = {240, 240, 240};
    ImagePtr img = Page(IL_TYPE_GRAY8, 60, 60, 5, paper, 0);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 60, 60), g16 = NewImg(IL_TYPE_GRAY16, 60, 60);
    ImagePtr tiny = Page(IL_TYPE_GRAY8, 2, 40, 0, paper, 0);
    ImagePtr all_backing = Page(IL_TYPE_GRAY8, 60, 60, 30, paper, 0);
    IL_IMAGE out = nullptr, busy = img.get();
    EXPECT_EQ(IL_BorderFill(nullptr, &out, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(img.get(), nullptr, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(img.get(), &busy, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(img.get(), &out, nullptr, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(img.get(), &out, &kDark, -1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(img.get(), &out, &kDark, 1, 0, 3, IL_BORDER_WIDTH{5, 1}), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(pal.get(), &out, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(g16.get(), &out, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    EXPECT_EQ(IL_BorderFill(tiny.get(), &out, &kDark, 1, 0, 3, Band(1)), IL_ERR_PARAM);
    // Nothing but backing: no outline to take a colour from.
    EXPECT_EQ(IL_BorderFill(all_backing.get(), &out, &kDark, 1, 0, 2, Band(1)), IL_ERR_MEMORY);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
