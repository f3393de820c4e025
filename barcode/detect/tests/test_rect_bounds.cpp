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
