// The geometry-only methods: text-line profiles (method 1) and component rows
// (method 6) on text pages, and method 6's size and gap limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orient_test_util.h"

using namespace otest;

namespace {

Image White(int w, int h, uint32_t dpi) {
    Image img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, uint32_t(w), 0, uint32_t(h), dpi, dpi, 0, 0));
    for (int y = 0; y < h; ++y) std::memset(img->block->rows + size_t(y) * img->block->stride, 255, size_t(w));
    return img;
}

void Ink(IL_IMAGE img, int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r) std::memset(img->block->rows + size_t(r) * img->block->stride + x, 0, size_t(w));
}

int Orient(IL_IMAGE img, uint32_t method, double *angle, int32_t *decided = nullptr) {
    IL_AUTOROTATE_PARAM p{};
    p.angle = -5;
    IL_IMAGE out = nullptr;
    const int rc = IL_AutoRotateInterface(img, &out, &p, method);
    if (decided) *decided = p.decided;
    Image o(out);
    *angle = p.angle;
    return rc;
}

// Letters stand taller than wide, and more of them rise above the x-height
// than fall below the baseline: upright pages stay, turned ones come back.
TEST(OrientRows, TextPagesInEveryTurn) {
    Register(false);
    struct Case {
        orientpages::Kind kind;
        size_t font;
        int dpi;
    } cases[] = {
        {orientpages::Kind::Full, 4, 200},     // sans
        {orientpages::Kind::Columns, 0, 300},  // serif
        {orientpages::Kind::Full, 8, 300},     // mono
    };
    for (const Case &c : cases) {
        // A leaf of the page's text keeps the test cheap.
        const int k = c.dpi / 100;
        const orientpages::Page upright =
            orientpages::Crop(orientpages::Make(c.kind, c.font, 11, c.dpi, 3), 60 * k, 80 * k, 300 * k, 380 * k);
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(std::string(orientpages::Fonts()[c.font].name) + " " + std::to_string(c.dpi) + " dpi turned " +
                         std::to_string(q * 90));
            Image img = FromPage(orientpages::Turn(upright, q));
            double angle = 0;
            ASSERT_EQ(Orient(img.get(), 6, &angle), 0);
            EXPECT_EQ(angle, (4 - q) % 4 * 90);
        }
    }
    Unregister();
}

// Size limits m (6 below 76 dpi, else 6 x dpi / 300 rounded) on width and
// height as right - left of the inclusive box, so a mark of m + 1 pixels is the
// smallest kept; rows join across gaps up to 200 x dpi / 300 rounded (133 at
// 200 dpi). A row of three x-height marks with two descenders joined leans
// upside down (180); left alone it gives no lean (0). No kept mark: -8, and
// the entry point's -1.0 stays in `angle`.
TEST(OrientRows, SizeAndGapLimitsFollowTheResolution) {
    Register(false);
    struct Case {
        uint32_t dpi;
        int mark;  // square marks of this many pixels
        int gap;   // left of the descenders minus right of the last mark (inclusive), 0: none
        int rc;
        double angle;
    } cases[] = {
        {200, 5, 0, 0, 0},     {200, 4, 0, -8, -1},  {72, 7, 0, 0, 0},      {72, 6, 0, -8, -1},
        {300, 7, 0, 0, 0},     {300, 6, 0, -8, -1},  {200, 12, 133, 0, 180}, {200, 12, 134, 0, 0},
        {300, 12, 200, 0, 180}, {300, 12, 201, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, marks " + std::to_string(c.mark) + ", gap " + std::to_string(c.gap));
        Image img = White(900, 300, c.dpi);
        int right = 0;
        for (int i = 0; i < 3; ++i) {
            Ink(img.get(), 100 + i * (c.mark + 4), 100, c.mark, c.mark);
            right = 100 + i * (c.mark + 4) + c.mark - 1;
        }
        if (c.gap) {
            // Two descenders, each as wide as a mark and twice as tall.
            Ink(img.get(), right + c.gap, 100, c.mark, 2 * c.mark);
            Ink(img.get(), right + c.gap + c.mark + 4, 100, c.mark, 2 * c.mark);
        }
        double angle = 0;
        EXPECT_EQ(Orient(img.get(), 6, &angle), c.rc);
        EXPECT_EQ(angle, c.angle);
    }
    Unregister();
}

// First picture line with the most black pixels, counted only above 30; a
// bottom-up image is read from the top of its picture.
TEST(OrientRows, HeaviestLineOfARectangle) {
    struct Case {
        int line, ink, otherLine, otherInk;
        bool bottomUp;
        int32_t index;
    } cases[] = {
        {3, 31, 7, 31, false, 3}, {3, 31, 7, 32, false, 7}, {3, 30, 7, 30, false, 0},
        {3, 31, 7, 31, true, 3},  {9, 40, 2, 35, true, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + "/" + std::to_string(c.otherLine) + (c.bottomUp ? " bottom-up" : ""));
        Image img = White(60, 12, 200);
        const auto ink = [&](int line, int n) {
            const int stored = c.bottomUp ? 11 - line : line;
            std::memset(img->block->rows + size_t(stored) * img->block->stride + 5, 0, size_t(n));
        };
        ink(c.line, c.ink);
        ink(c.otherLine, c.otherInk);
        if (c.bottomUp) img->flags |= IL_FLAG_BOTTOMUP;
        int32_t index = -1;
        ASSERT_EQ(IL_HeaviestRow(img.get(), IL_RECT{0, 0, 60, 12}, &index), 0);
        EXPECT_EQ(index, c.index);
    }
}

// Dots above their stroke (i, j) read upright, below it turned over: an
// upright page stays, one upside down is turned back, both decided.
TEST(OrientLines, DotsAboveTheirStrokeReadUpright) {
    Register(false, 1, 43);
    struct Case {
        orientpages::Kind kind;
        size_t font;
        int dpi;
    } cases[] = {
        {orientpages::Kind::Full, 0, 200},
        {orientpages::Kind::Full, 6, 200},
    };
    for (const Case &c : cases) {
        const orientpages::Page upright = orientpages::Make(c.kind, c.font, 11, c.dpi, 5);
        for (int q : {0, 2}) {
            SCOPED_TRACE(std::string(orientpages::Fonts()[c.font].name) + " turned " + std::to_string(q * 90));
            Image img = FromPage(orientpages::Turn(upright, q));
            double angle = 0;
            int32_t decided = 0;
            ASSERT_EQ(Orient(img.get(), 1, &angle, &decided), 0);
            EXPECT_EQ(decided, 1);
            EXPECT_EQ(angle, q * 90);
        }
    }
    Unregister();
}

}  // namespace
