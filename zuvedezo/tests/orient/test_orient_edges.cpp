// Edge cases of the orientation pieces through their exported functions:
// helpers and measures, tiles, the entry point's gates, templates, text lines
// and blocks, line segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "orient_test_util.h"

using namespace otest;

namespace {

Image Gray(int w, int h, uint8_t v, uint32_t dpi = 300) {
    Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), 0, uint32_t(h), dpi, dpi, 0, 0));
    for (int y = 0; y < h; ++y) std::memset(img->block->rows + size_t(y) * img->block->stride, v, size_t(w));
    return img;
}
uint8_t *Row(IL_IMAGE img, int y) { return img->block->rows + size_t(y) * img->block->stride; }

TEST(OrientHelpers, RectanglesAndMeasures) {
    EXPECT_EQ(IL_Midpoint(3, 6), 5);
    EXPECT_EQ(IL_Midpoint(3, 5), 4);
    int32_t gx = 0, gy = 0;
    IL_RectGap(IL_RECT{0, 0, 10, 10}, IL_RECT{12, 0, 20, 10}, &gx, &gy);
    EXPECT_EQ(gx, 2);
    EXPECT_EQ(gy, -10);
    const IL_RECT a{0, 0, 10, 10}, b{10, 10, 20, 20};
    EXPECT_EQ(IL_RectIntersects(&a, &b), 1);
    EXPECT_EQ(IL_RectContainment(&a, &a), 1);
    EXPECT_EQ(IL_RectContainmentChecked(&a, nullptr), 0);
    const IL_RECT in = IL_RectInflateClipped(IL_RECT{5, 5, 95, 95}, 10, 10, 100, 100);
    EXPECT_EQ(in.left, 0);
    EXPECT_EQ(in.right, 99);
    EXPECT_EQ(in.bottom, 99);
    uint32_t before = 0;
    // Stretch of darkness: white stays just below white.
    Image g = Gray(3, 1, 0);
    Row(g.get(), 0)[0] = 255, Row(g.get(), 0)[2] = 128;
    IL_IMAGE s = nullptr;
    ASSERT_EQ(IL_StretchDark(g.get(), &s, 1.0, 1.0, 1.0), 0);
    Image st(s);
    EXPECT_EQ(Row(st.get(), 0)[0], 254);
    EXPECT_EQ(Row(st.get(), 0)[1], 0);
    EXPECT_EQ(Row(st.get(), 0)[2], 127);
    (void)before;
    Image t = Gray(5, 1, 255);
    Row(t.get(), 0)[2] = Row(t.get(), 0)[3] = 0;
    EXPECT_EQ(IL_CountTransitions(t.get()), 2);
    Row(t.get(), 0)[0] = 0;
    EXPECT_EQ(IL_CountTransitions(t.get()), 4);
}

TEST(OrientHelpers, RangesOutsideTheImageAreRefused) {
    // 3 qualifying rows, a gap, then 5 reaching the last row.
    Image img = Gray(20, 12, 255);
    for (int y : {1, 2, 3, 7, 8, 9, 10, 11}) std::memset(Row(img.get(), y) + 2, 0, 5);
    EXPECT_EQ(IL_LongestDarkRowRun(img.get(), 100, 1, 10), 5);
    EXPECT_EQ(IL_LongestDarkRowRun(img.get(), 100, 12, 10), 0);
    EXPECT_EQ(IL_LongestDarkRowRun(img.get(), 100, 40, 10), 0);
    EXPECT_EQ(IL_LongestDarkRowRun(img.get(), 100, -3, 10), 0);
    Image row = Gray(6, 1, 255);
    Row(row.get(), 0)[0] = Row(row.get(), 0)[3] = 0;
    EXPECT_EQ(IL_CloseHorizontalGaps(row.get(), 60), 0);
    EXPECT_EQ(Row(row.get(), 0)[1], 255);
    Image c0 = Gray(10, 10, 1), small = Gray(5, 10, 2);
    IL_IMAGE merged = nullptr;
    EXPECT_EQ(IL_MergeChannels(c0.get(), small.get(), c0.get(), &merged), -32765);
    EXPECT_EQ(merged, nullptr);
}

TEST(OrientTiles, GridRatioAndRanking) {
    EXPECT_EQ(IL_TileGridCount(1000), 1);
    EXPECT_EQ(IL_TileGridCount(1001), 2);
    EXPECT_EQ(IL_TileGridCount(5501), 7);
    EXPECT_EQ(IL_TileGridCount(2480), 3);
    EXPECT_EQ(IL_TileGridCount(3508), 5);
    Image black = Gray(30, 20, 0);
    float r = 0;
    ASSERT_EQ(IL_BorderBlackRatio(black.get(), &r), 0);
    EXPECT_FLOAT_EQ(r, 1.0f);
    // The inked quarter of a page ranks first, its rectangle back in page pixels.
    Image page = Gray(2480, 3508, 255);
    for (int y = 2700; y < 3300; ++y)
        for (int x = 1700; x < 2300; x += 6) std::memset(Row(page.get(), y) + x, 0, 3);
    IL_TILE_SCORE tiles[15] = {};
    ASSERT_EQ(IL_RankTilesByEdgeDensity(page.get(), 3, 5, tiles, 0, 0), 0);
    EXPECT_GT(tiles[0].density, tiles[1].density);
    EXPECT_GE(tiles[0].rect.left, 1600);
    EXPECT_GE(tiles[0].rect.top, 2700);
    EXPECT_LE(tiles[0].rect.right, 2479);
}

TEST(OrientEntry, GatesAndBlankPages) {
    Image blank = Gray(800, 1100, 255, 100);
    struct Case {
        uint16_t minor;
        bool engine;
        uint32_t method;
        int rc;
        double angle;
    } cases[] = {
        {43, false, 7, -32765, -1.0}, {42, false, 7, -32765, 5.0}, {43, false, 0, 0, 0.0}, {43, true, 0, 0, 0.0},
        {43, false, 2, -32765, -1.0}, {43, false, 3, -32765, -1.0}, {43, false, 4, -32765, -1.0},
        {42, false, 2, -32765, 5.0},  {42, false, 0, 0, 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("1." + std::to_string(c.minor) + (c.engine ? " engine" : "") + " method " + std::to_string(c.method));
        Register(c.engine, 1, c.minor);
        IL_AUTOROTATE_PARAM p{};
        p.angle = 5.0;
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_AutoRotateInterface(blank.get(), &out, &p, c.method), c.rc);
        Image o(out);
        EXPECT_EQ(double(p.angle), c.angle);
        if (c.rc == 0) EXPECT_TRUE(SamePicture(o.get(), blank.get()));
        else EXPECT_EQ(o, nullptr);
        Unregister();
    }
    Register(false);
    IL_IMAGE held = blank.get();
    IL_AUTOROTATE_PARAM p{};
    EXPECT_EQ(IL_AutoRotateInterface(blank.get(), &held, &p, 0), -32765);
    EXPECT_EQ(IL_AutoRotateInterface(nullptr, nullptr, &p, 0), -32765);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_NNImageTransform(blank.get(), &out), -32765);
    Unregister();
}

// A page stored bottom-up, or as blue-first colour, gets the decision of the
// same page stored top-down; the template votes store colour blue first.
TEST(OrientEntry, StorageOrderKeepsTheDecision) {
    Register(false);
    const orientpages::Page page = orientpages::Turn(orientpages::Make(orientpages::Kind::Letter, 1, 12, 200, 9), 3);
    double angles[3];
    int k = 0;
    for (bool bottomUp : {false, true}) {
        Image img = FromPage(page, false, bottomUp);
        IL_AUTOROTATE_PARAM p{};
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_AutoRotateInterface(img.get(), &out, &p, 0), 0);
        Image o(out);
        angles[k++] = p.angle;
    }
    Image colour = FromPage(page, true);
    colour->flags &= ~IL_FLAG_BGR;  // the same picture stored red first
    for (uint32_t y = 0; y < colour->block->height; ++y)
        for (uint32_t x = 0; x < colour->block->width; ++x) std::swap(Row(colour.get(), int(y))[3 * x], Row(colour.get(), int(y))[3 * x + 2]);
    IL_AUTOROTATE_PARAM p{};
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_AutoRotateInterface(colour.get(), &out, &p, 0), 0);
    Image o(out);
    angles[k++] = p.angle;
    EXPECT_EQ(angles[0], 90);
    EXPECT_EQ(angles[1], angles[0]);
    EXPECT_EQ(angles[2], angles[0]);
    EXPECT_TRUE(colour->flags & IL_FLAG_BGR);
    Unregister();
}

TEST(OrientTemplates, BlocksScoreThemselvesAndTheirTurns) {
    // An upright template image is rebuilt from the best match of each block: a
    // full ink block scores every template at least as ink-covered, while a
    // blank one scores 0.
    Image white = Gray(15, 18, 255);
    IL_CHAR_MATCH m[7] = {};
    ASSERT_EQ(IL_MatchCharTemplates(white.get(), m, 0), 0);
    EXPECT_EQ(m[0].score, 0.0f);
    Image black = Gray(15, 18, 0);
    ASSERT_EQ(IL_MatchCharTemplates(black.get(), m, 0), 0);
    EXPECT_LT(m[0].score, 1.0f);  // ink far from the template's counts against it
    for (int i = 1; i < 7; ++i) EXPECT_LE(m[i].score, m[i - 1].score);
    Image wide = Gray(18, 15, 0);
    EXPECT_EQ(IL_MatchCharTemplates(nullptr, m, 0), -32765);
    IL_IMAGE r = nullptr;
    Image mid = Gray(30, 36, 128);
    ASSERT_EQ(IL_ResizeBinary(mid.get(), &r, 3, 18, 15), 0);
    Image rs(r);
    EXPECT_EQ(IL_GetWidth(rs.get()), 15u);
    EXPECT_EQ(Row(rs.get(), 0)[0], 0);  // 128 is not above 128
    IL_IMAGE crop = nullptr;
    Image ch = Gray(12, 12, 255);
    for (int y = 3; y < 9; ++y) std::memset(Row(ch.get(), y) + 2, 0, 8);
    ASSERT_EQ(IL_CropToInkExtent(ch.get(), &crop, 0, 1), 0);
    Image cr(crop);
    ASSERT_TRUE(cr);
    EXPECT_EQ(IL_GetHeight(cr.get()), 6u);
    EXPECT_EQ(IL_GetWidth(cr.get()), 12u);
}

// Template votes stop a tile at five votes for one variant, and the search at
// a lead of three after a tile. A page of two tiles: text upright on the
// left, a strip of text turned sideways on the right. When the left holds
// text, its five votes end the search before the right is seen; when it holds
// only stripes (many edges, no character shapes), the right tile decides.
TEST(OrientTemplates, FiveVotesEndATileALeadOfThreeTheSearch) {
    Register(false);
    const orientpages::Page full = orientpages::Make(orientpages::Kind::Full, 1, 11, 300, 4);
    const orientpages::Page text = orientpages::Crop(full, 200, 300, 900, 900);
    const orientpages::Page side = orientpages::Turn(orientpages::Crop(full, 200, 1300, 900, 250), 1);
    struct Case {
        const char *left;  // "text", "stripes" or "none" (one tile of text alone)
        int votes0, votes270;
        double angle;
    } cases[] = {{"none", 5, 0, 0}, {"text", 5, 0, 0}, {"stripes", 0, 5, 270}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        const bool one = std::string(c.left) == "none";
        orientpages::Page page;
        page.width = one ? 900 : 1800;
        page.height = 900;
        page.dpi = 300;
        page.gray.assign(size_t(page.width) * page.height, 255);
        for (int y = 0; y < 900; ++y) {
            uint8_t *row = &page.gray[size_t(y) * page.width];
            if (one || std::string(c.left) == "text") std::memcpy(row, &text.gray[size_t(y) * 900], 900);
            else if (y / 8 % 2 == 0) std::memset(row, 0, 900);
            if (!one) std::memcpy(row + 1200, &side.gray[size_t(y) * side.width], size_t(side.width));
        }
        Image img = FromPage(page);
        IL_AUTOROTATE_PARAM p{};
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_AutoRotateInterface(img.get(), &out, &p, 0), 0);
        Image o(out);
        EXPECT_EQ(p.votes0, c.votes0);
        EXPECT_EQ(p.votes270, c.votes270);
        EXPECT_EQ(p.votes90 + p.votes180, 0);
        EXPECT_EQ(double(p.angle), c.angle);
    }
    Unregister();
}

TEST(OrientLines, TextLinesAndBlocks) {
    Register(false, 1, 75);
    const orientpages::Page page = orientpages::Make(orientpages::Kind::Full, 4, 11, 300, 5);
    Image img = FromPage(page);
    IL_TEXTLINES lines{};
    IL_IMAGE canvas = nullptr;
    IL_TEXTLINE_PARAM p{1, 2, 1.5f, 1.5f, 0.0f, 0};
    ASSERT_EQ(IL_FindTextLines(img.get(), &canvas, &lines, 1, p), 0);
    Image cv(canvas);
    ASSERT_GT(lines.count, 20);
    // Analysed at 150 dpi: boxes come back at 300 dpi, doubled.
    int odd = 0;
    for (int i = 0; i < lines.count; ++i) odd += lines.pLines[i].left % 2 + lines.pLines[i].top % 2;
    EXPECT_EQ(odd, 0);
    EXPECT_GT(lines.charSize, 15.0f);
    IL_FreeTextLines(&lines);
    EXPECT_TRUE(lines.pLines == nullptr);

    IL_TEXT_BLOCKS blocks{};
    ASSERT_EQ(IL_DetectTextBlocks(img.get(), IL_TEXTBLOCK_PAIR{0, 0.3f}, 0, &blocks), 0);
    EXPECT_TRUE(blocks.pParts == nullptr);  // registered at 1.75
    IL_FreeTextBlocks(&blocks);
    Unregister();
    Register(false, 1, 76);
    IL_TEXT_BLOCKS b76{};
    ASSERT_EQ(IL_DetectTextBlocks(img.get(), IL_TEXTBLOCK_PAIR{0, 0.3f}, 0, &b76), 0);
    if (b76.count > 0) { EXPECT_TRUE(b76.pParts != nullptr); }
    IL_FreeTextBlocks(&b76);
    Image low = Gray(100, 100, 255, 72);
    IL_TEXT_BLOCKS none{};
    EXPECT_EQ(IL_DetectTextBlocks(low.get(), IL_TEXTBLOCK_PAIR{0, 0.3f}, 0, &none), -32765);
    Unregister();
}

// Mode 0 on a two-column page: lines side by side stay apart, and no two
// lines overlap both ways once merged. Analysed at 150 dpi, a 300-dpi page
// gets the boxes of its own 150-dpi copy, doubled (truncate(c x 2 + 0.5)).
TEST(OrientLines, ModeZeroMergesInTheInputsCoordinates) {
    Register(false);
    const orientpages::Page page =
        orientpages::Crop(orientpages::Make(orientpages::Kind::Columns, 3, 11, 300, 8), 0, 0, 2480, 1100);
    Image img = FromPage(page);
    Image half(IL_ResizeByResolution(img.get(), 150, 150, 0, nullptr, nullptr));
    ASSERT_TRUE(half);
    const IL_TEXTLINE_PARAM mode0{0, 2, 1.5f, 1.5f, 0.0f, 0};
    IL_TEXTLINES at300{}, at150{};
    IL_IMAGE c1 = nullptr, c2 = nullptr;
    ASSERT_EQ(IL_FindTextLines(img.get(), &c1, &at300, 0, mode0), 0);
    ASSERT_EQ(IL_FindTextLines(half.get(), &c2, &at150, 0, mode0), 0);
    Image cv1(c1), cv2(c2);
    ASSERT_GT(at150.count, 10);
    ASSERT_EQ(at300.count, at150.count);
    EXPECT_EQ(at300.charSize, 2 * at150.charSize);
    const auto same = [](const IL_RECT &a, const IL_RECT &b) {
        return a.left == 2 * b.left && a.top == 2 * b.top && a.right == 2 * b.right && a.bottom == 2 * b.bottom;
    };
    int mismatched = 0, besides = 0, overlapping = 0;
    for (int i = 0; i < at150.count; ++i) {
        mismatched += !same(at300.pLines[i], at150.pLines[i]);
        const IL_RECT &o = at150.pLines[i];
        for (int j = i + 1; j < at150.count; ++j) {
            const IL_RECT &q = at150.pLines[j];
            const bool vertical = q.top < o.bottom && o.top < q.bottom;
            const bool horizontal = q.left < o.right && o.left < q.right;
            overlapping += vertical && horizontal;
            besides += vertical && !horizontal;
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(overlapping, 0);
    EXPECT_GT(besides, 5);  // the two columns' lines at the same heights
    IL_FreeTextLines(&at300);
    IL_FreeTextLines(&at150);
    Unregister();
}

TEST(OrientLines, SegmentsThroughComponentCentres) {
    Image small = Gray(60, 200, 255);
    IL_IMAGE drawing = nullptr;
    IL_LINE_SEGMENT **segs = nullptr;
    int32_t n = 0;
    EXPECT_EQ(IL_FindLineSegments(small.get(), &drawing, &segs, &n, 0, 0.6f), -1);
    // One row of equal marks: a segment across the working area.
    Image row = Gray(400, 200, 255);
    for (int x = 40; x < 360; x += 20)
        for (int y = 95; y < 105; ++y) std::memset(Row(row.get(), y) + x, 0, 8);
    ASSERT_EQ(IL_FindLineSegments(row.get(), &drawing, &segs, &n, 0, 0.6f), 0);
    EXPECT_EQ(drawing, nullptr);
    ASSERT_GE(n, 1);
    EXPECT_EQ(segs[0]->x0, 0);
    EXPECT_EQ(segs[0]->x1, 340);
    for (int i = 0; i < n; ++i) free(segs[i]);
    free(segs);
    IL_POINT32 a{0, 10}, b{10, 10};
    int32_t deg = 7;
    EXPECT_EQ(IL_AngleDegrees(a, b, &deg), 0.0);
    EXPECT_EQ(deg, 0);
    IL_AngleDegrees(IL_POINT32{5, 0}, IL_POINT32{5, 10}, &deg);
    EXPECT_EQ(deg, -90);  // a vertical slope, downwards
}

}  // namespace
