// Table-grid segmentation through customer slot 5 on generated ruled tables
// (3-6 x 3-8 cells, rules 1-4 pixels, a word in every cell) and on small
// drawn grids for the exact rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

IL_CUST_SEGMENT_FN Slot5() { return reinterpret_cast<IL_CUST_SEGMENT_FN>(IL_GetCustFunctionTable()[5]); }

void Register(uint16_t minor) {
    IL_VERSION v{1, minor, {0, 0, 0, 0}};
    IL_Register(&v);
}

IL_CUST_GRID_PARAM Param() {
    IL_CUST_GRID_PARAM p{};
    p.prepB = 2;  // Otsu
    return p;
}

// A white gray page with black rules at the given columns and rows, each
// `rule` pixels wide, spanning from the first to the last of the others.
ImagePtr Grid(uint32_t w, uint32_t h, const std::vector<int> &xs, const std::vector<int> &ys, int rule = 2) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, 0, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), 255, w);
    const auto dot = [&](int x, int y) {
        if (x >= 0 && y >= 0 && uint32_t(x) < w && uint32_t(y) < h) IL_Row(img.get(), uint32_t(y))[x] = 0;
    };
    for (int x : xs)
        for (int y = ys.front(); y < ys.back() + rule; ++y)
            for (int k = 0; k < rule; ++k) dot(x + k, y);
    for (int y : ys)
        for (int x = xs.front(); x < xs.back() + rule; ++x)
            for (int k = 0; k < rule; ++k) dot(x, y + k);
    return img;
}

struct Cells {
    IL_CUST_GRID_RESULT r{};
    ~Cells() { std::free(r.cells); }
    IL_RECT at(int i) const {
        IL_RECT c;
        std::memcpy(&c, reinterpret_cast<const char *>(r.cells) + sizeof(IL_RECT) * size_t(i), sizeof c);
        return c;
    }
};

class CustSegment : public ::testing::Test {
protected:
    void SetUp() override { Register(105); }
};

TEST_F(CustSegment, RefusesBadArguments) {
    ImagePtr page = Grid(200, 160, {20, 100, 180}, {20, 80, 140});
    Cells c;
    EXPECT_EQ(Slot5()(nullptr, nullptr, &c.r, Param()), -32765);
    IL_IMAGE taken = page.get();
    EXPECT_EQ(Slot5()(page.get(), &taken, &c.r, Param()), -32765);
    IL_CUST_GRID_PARAM inverted = Param();
    inverted.left = 150, inverted.right = 40, inverted.top = 0, inverted.bottom = 100;
    EXPECT_EQ(Slot5()(page.get(), nullptr, &c.r, inverted), -32765);
    IL_CUST_GRID_PARAM outside = Param();
    outside.left = 400, outside.top = 400, outside.right = 900, outside.bottom = 900;
    EXPECT_EQ(Slot5()(page.get(), nullptr, &c.r, outside), -32765);
    const IL_RECT *none = c.r.cells;
    EXPECT_EQ(none, nullptr);
}

TEST_F(CustSegment, TinyPagesGiveCodes) {
    for (const auto &wh : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 1}, {1, 300}, {3, 3}}) {
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
            ImagePtr img(IL_CreateImage(type, nullptr, wh.first, 0, wh.second, 300, 300, 0, 0));
            std::memset(img->block->rows, 0, size_t(img->block->stride) * wh.second);
            Cells c;
            IL_IMAGE grid = nullptr;
            c.r.gridImageOut = &grid;
            EXPECT_NE(Slot5()(img.get(), nullptr, &c.r, Param()), 0) << wh.first << "x" << wh.second;
            IL_FreeImage(grid);
        }
    }
}

TEST_F(CustSegment, LineCountsGiveCellsOrMinusTwo) {
    const struct {
        std::vector<int> xs, ys;
        int rc, rows, columns;
    } cases[] = {
        {{20, 180}, {20, 140}, 0, 1, 1},
        {{20, 100, 180}, {20, 80, 140}, 0, 2, 2},
        {{20, 60, 100, 140, 180}, {20, 140}, 0, 1, 4},
        {{20, 180}, {20}, -2, 0, 0},
    };
    for (const auto &k : cases) {
        ImagePtr page = Grid(200, 160, k.xs, k.ys);
        Cells c;
        EXPECT_EQ(Slot5()(page.get(), nullptr, &c.r, Param()), k.rc) << k.xs.size() << "x" << k.ys.size();
        if (k.rc != 0) continue;
        EXPECT_EQ(int(c.r.rows), k.rows);
        EXPECT_EQ(int(c.r.columns), k.columns);
        const IL_RECT first = c.at(0);
        EXPECT_NEAR(first.left, k.xs[0], 2);
        EXPECT_NEAR(first.top, k.ys[0], 2);
        EXPECT_NEAR(first.right, k.xs[1], 2);
        EXPECT_NEAR(first.bottom, k.ys[1], 2);
        EXPECT_NEAR(double(c.r.skew), 0.0, 1e-9);
    }
}

// Cells widen by 3 pixels on the right from version 1.103, never past the page.
TEST_F(CustSegment, PaddingFollowsTheRegisteredVersion) {
    const uint32_t W = 200;
    ImagePtr page = Grid(W, 160, {20, 100, int(W) - 3}, {20, 140}, 1);
    IL_CUST_GRID_PARAM p = Param();
    p.padCells = 1;
    Register(102);
    Cells plain;
    ASSERT_EQ(Slot5()(page.get(), nullptr, &plain.r, p), 0);
    Register(103);
    Cells padded;
    ASSERT_EQ(Slot5()(page.get(), nullptr, &padded.r, p), 0);
    ASSERT_EQ(int(plain.r.columns), 2);
    ASSERT_EQ(int(padded.r.columns), 2);
    EXPECT_EQ(padded.at(0).right, plain.at(0).right + 3);
    EXPECT_EQ(padded.at(1).right, int32_t(W) - 1);
    EXPECT_LT(plain.at(1).right, int32_t(W) - 1);
}

// The length limits come from the caller's region, or the whole page when
// its right or bottom is 0; a region past the page is clipped.
TEST_F(CustSegment, RegionSetsTheLengthLimits) {
    // A short rule pair in the left half: shorter than half the page, longer
    // than half the left region.
    ImagePtr page = Grid(400, 160, {20, 150}, {20, 140});
    IL_CUST_GRID_PARAM whole = Param(), left = Param(), past = Param();
    whole.right = 0, whole.bottom = 159;
    left.left = 0, left.top = 0, left.right = 199, left.bottom = 159;
    past.left = -50, past.top = -50, past.right = 5000, past.bottom = 5000;
    Cells a, b, c;
    EXPECT_EQ(Slot5()(page.get(), nullptr, &a.r, whole), -2);
    EXPECT_EQ(Slot5()(page.get(), nullptr, &b.r, left), 0);
    EXPECT_EQ(int(b.r.rows * b.r.columns), 1);
    EXPECT_EQ(Slot5()(page.get(), nullptr, &c.r, past), -2);
}

// The drawn copy shows the kept lines in colour; the grid image loses the
// rules and keeps what lies between them.
TEST_F(CustSegment, DrawnLinesAndGridImage) {
    ImagePtr page = Grid(200, 160, {20, 100, 180}, {20, 80, 140}, 3);
    for (int y = 40; y < 60; ++y) std::memset(IL_Row(page.get(), uint32_t(y)) + 40, 0, 20);  // a mark in a cell
    IL_IMAGE drawn = nullptr, grid = nullptr;
    Cells c;
    c.r.gridImageOut = &grid;
    ASSERT_EQ(Slot5()(page.get(), &drawn, &c.r, Param()), 0);
    ImagePtr d(drawn), g(grid);
    ASSERT_TRUE(d);
    ASSERT_TRUE(g);
    EXPECT_EQ(int(c.r.rows * c.r.columns), 4);
    int white = 0, rulePixels = 0;
    for (int x = 30; x < 170; ++x) {
        rulePixels += 1;
        white += IL_Row(g.get(), 81)[x * (IL_BitsPerPixel(int(g->block->type)) / 8)] == 255;
    }
    EXPECT_GT(white, rulePixels * 9 / 10);
    const int bpp = IL_BitsPerPixel(int(g->block->type)) / 8;
    EXPECT_LT(IL_Row(g.get(), 50)[50 * bpp], 128);
    // Elongated pages never get the white-line work image.
    ImagePtr strip = Grid(1800, 200, {20, 900, 1780}, {20, 180});
    IL_IMAGE none = nullptr;
    Cells e;
    e.r.gridImageOut = &none;
    EXPECT_NE(Slot5()(strip.get(), nullptr, &e.r, Param()), 0);
    EXPECT_EQ(none, nullptr);
}

// Generated tables at 150-300 dpi with rules 1-4 pixels wide: rows x columns
// and every cell within 5 pixels on clean ones; faulted ones (tilt to 2
// degrees, noise, JPEG 50-90) right at 95 % or more; the skew within half a
// degree of the tilt.
TEST_F(CustSegment, GeneratedTables) {
    struct Case {
        int dpi, rule;
        bool fault;
    };
    const Case cases[] = {{200, 1, false}, {150, 2, false}, {150, 4, false}, {300, 3, false},
                          {150, 1, true},  {150, 3, true},  {200, 2, true},  {200, 4, true}, {300, 3, true}};
    const int perCase = FormsPagesPerRow(1);
    int tables = 0, shapeRight = 0, cellsClose = 0, faulted = 0, faultedRight = 0;
    double worstSkew = 0;
    int seed = 40;
    std::printf("%-4s %-4s %-8s %3s %-9s %-9s %10s %6s %6s\n", "dpi", "rule", "fault", "rc", "found", "truth",
                "worst cell", "skew", "tilt");
    for (const Case &k : cases) {
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "table", k.dpi, perCase, seed++, false, k.fault,
                                                      "--rule " + std::to_string(k.rule));
        ASSERT_EQ(int(pages.size()), perCase);
        for (const FormPage &page : pages) {
            const auto &t = page.truth;
            Cells c;
            const int rc = Slot5()(page.image.get(), nullptr, &c.r, Param());
            const bool shape = rc == 0 && c.r.rows == t["rects"]["rows"] && c.r.columns == t["rects"]["columns"];
            int worst = 0;
            if (shape && !k.fault)
                for (int i = 0; i < c.r.rows * c.r.columns; ++i)
                    worst = std::max(worst, EdgeDistance(c.at(i), TruthRect(t["rects"]["cells"][size_t(i)])));
            const double tilt = k.fault ? -double(t["fault"]["tilt"]) : 0.0;
            const double skewError = rc == 0 ? std::fabs(c.r.skew - tilt) : 99;
            std::printf("%-4d %-4d %-8s %3d %4dx%-4d %4dx%-4d %10d %6.2f %6.2f\n", k.dpi, k.rule,
                        k.fault ? "faulted" : "clean", rc, c.r.rows, c.r.columns, int(t["rects"]["rows"]),
                        int(t["rects"]["columns"]), worst, rc == 0 ? c.r.skew : 0.0, tilt);
            ++tables;
            shapeRight += shape;
            if (k.fault) ++faulted, faultedRight += shape;
            if (!k.fault) {
                EXPECT_TRUE(shape) << page.path;
                EXPECT_LE(worst, 5) << page.path;
                cellsClose += shape && worst <= 5;
            }
            if (shape) worstSkew = std::max(worstSkew, skewError);
        }
    }
    std::printf("tables %d, rows x columns right %d, clean tables with cells within 5 px %d, faulted right %d of %d, "
                "worst skew error %.2f\n",
                tables, shapeRight, cellsClose, faultedRight, faulted, worstSkew);
    EXPECT_GE(faultedRight * 100, faulted * 95);
    EXPECT_LT(worstSkew, 0.5);
}

}  // namespace
