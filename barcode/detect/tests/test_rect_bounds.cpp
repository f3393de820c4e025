// Bounds of turned rectangles and the colour-change lists of PDF417 scan lines.
#include <gtest/gtest.h>

#include <cmath>

#include "pdf417_patterns.h"
#include "rect_bounds.h"

using namespace BarcodeDetector;

TEST(RotateRectBounds, AnglesNearTheAxesAndNegativeAngles) {
    const IL_RECT r{100, 100, 200, 140};  // 100 x 40
    struct Case {
        const char *name;
        double angle;
        bool changed;
        bool same;
    };
    for (const Case &c : std::vector<Case>{{"0", 0.0, false, true},
                                           {"pi", M_PI, false, true},
                                           {"pi / 2", M_PI / 2, true, true},
                                           {"3 pi / 2", 3 * M_PI / 2, true, true},
                                           {"half a degree", 0.5 * M_PI / 180, false, true},
                                           {"-pi / 4", -M_PI / 4, false, false},
                                           {"-10 degrees", -10 * M_PI / 180, false, false}}) {
        SCOPED_TRACE(c.name);
        bool changed = !c.changed;
        const IL_RECT b = RotateRectBounds(r, c.angle, &changed);
        EXPECT_EQ(changed, c.changed);
        if (c.same) {
            EXPECT_EQ(b.left, r.left);
            EXPECT_EQ(b.right, r.right);
            EXPECT_EQ(b.top, r.top);
            EXPECT_EQ(b.bottom, r.bottom);
        } else {
            // a turned rectangle needs larger bounds, the same as its positive equivalent
            EXPECT_GT(b.bottom - b.top, 40);
            const IL_RECT p = RotateRectBounds(r, c.angle + 2 * M_PI);
            EXPECT_EQ(b.left, p.left);
            EXPECT_EQ(b.top, p.top);
            EXPECT_EQ(b.right, p.right);
            EXPECT_EQ(b.bottom, p.bottom);
        }
    }
}

TEST(RotateRectBounds, SteepTurnSwapsTheExtents) {
    bool changed = false;
    const IL_RECT b = RotateRectBounds({0, 0, 100, 20}, 80 * M_PI / 180, &changed);
    // turned by 80 degrees the wide box stands upright; its extents follow the rectangle's own axes
    EXPECT_TRUE(changed);
    EXPECT_GT(b.right - b.left, b.bottom - b.top);
}

TEST(PDF417ScanLine, DarkRunAtTheLastPixelIsClosed) {
    const uint8_t row[] = {255, 0, 0, 255, 255, 0, 0};
    ScanLines lines;
    ASSERT_EQ(AddScanLine(lines, row, 7, IL_TYPE_GRAY8, false), 0);
    EXPECT_EQ(lines[0], (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(AddScanLine(lines, row, 1, IL_TYPE_GRAY8, true), -32765);
    EXPECT_EQ(AddScanLine(lines, row, 7, IL_TYPE_RGB24, true), -32765);
    EXPECT_EQ(AddScanLine(lines, nullptr, 7, IL_TYPE_GRAY8, true), -32765);
}

// Random rows of black, white and between: the change list is the plain
// per-pixel rule (a white pixel after a non-white one, a black one after white).
TEST(PDF417ScanLine, ChangesMatchThePlainRuleOnRandomRows) {
    uint32_t seed = 31;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (uint32_t width : {2u, 15u, 16u, 17u, 33u, 200u, 1001u})
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> row(width);
            for (uint8_t &v : row) {
                const uint32_t r = next() % 8;
                v = r < 4 ? 255 : r < 7 ? 0 : uint8_t(next());
            }
            std::vector<uint32_t> plain;
            if (row[0] != 255) plain.push_back(0);
            for (uint32_t i = 1; i < width; ++i)
                if ((row[i] == 255 && row[i - 1] != 255) || (row[i] == 0 && row[i - 1] == 255)) plain.push_back(i - 1);
            if (row[width - 1] == 0) plain.push_back(width - 1);
            ScanLines lines;
            ASSERT_EQ(AddScanLine(lines, row.data(), width, IL_TYPE_GRAY8, false), 0);
            EXPECT_EQ(lines[0], plain) << "width " << width << " round " << round;
        }
}
