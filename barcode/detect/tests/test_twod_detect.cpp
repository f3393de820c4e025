// Two-dimensional detector: zint Data Matrix symbols and drawn blobs that
// probe the resolution, shape, density and edge rules.
#include <gtest/gtest.h>

#include "detect_test_util.h"
#include "twod_detect.h"

using namespace BarcodeDetector;

namespace {

// Runs the detector end to end on synthetic pages and checks which blobs survive and exactly where
// their boxes land. Detect2D assigns a page, runs the detector, copies out the rectangles and
// gives each location back to the manager, checking on the way that its type is 1 and its angle 0.
// A failed run yields an empty vector, just like a run that drops every blob, so the blank page
// test calls the detector directly to see the return code.
std::vector<IL_RECT> Detect2D(IL_IMAGE page, int *rc = nullptr) {
    CTwoDBarcodeDetect det;
    IL_IMAGE img = page;
    EXPECT_EQ(det.AssignImage(&img), 0);
    const int r = det.Run();
    if (rc) *rc = r;
    CBarcodeLocationList list;
    std::vector<IL_RECT> out;
    if (r != 0) return out;
    EXPECT_EQ(det.GetLocations(&list), 0);
    for (int i = 0; i < list.GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        list.GetLocation(&loc, unsigned(i));
        IL_RECT rect{};
        loc->GetRect(&rect);
        EXPECT_EQ(loc->GetLocType(), 1);
        double a = -1;
        loc->GetAngle(&a);
        EXPECT_EQ(a, 0.0);
        out.push_back(rect);
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    return out;
}

struct Placed {
    IL_RECT box;  // inclusive last column and row
};

// Data Matrix symbols of the given versions (sizes), 80 pixels apart.
std::vector<Placed> PlaceSymbols(IL_IMAGE page, int scale, const std::vector<int> &versions, int y) {
    std::vector<Placed> placed;
    int x = 60;
    for (int v : versions) {
        auto sym = dtest::Zint({"-b", "71", "--vers=" + std::to_string(v), "-d", "DATA MATRIX 0123456789",
                                "--scale=" + std::to_string(scale)});
        EXPECT_TRUE(sym);
        if (!sym) continue;
        dtest::Paste(page, sym.get(), x, y);
        const int w = int(sym->block->width), h = int(sym->block->height);
        placed.push_back({{x, y, x + w - 1, y + h - 1}});
        // The 7 x 7 closing bridges gaps of up to 6 pixels, so symbols 80 apart stay separate
        // components.
        x += w + 80;
    }
    return placed;
}

}  // namespace

TEST(DetectTwoD, DataMatrixAt300And150Dpi) {
    struct Case {
        uint32_t dpi;
        int scale, margin;
    } cases[] = {{300, 3, 1}, {150, 1, 5}};
    for (const auto &c : cases) {
        auto page = dtest::Page(IL_TYPE_GRAY8, 1100, 500, c.dpi);
        const auto placed = PlaceSymbols(page.get(), c.scale, {9, 11, 13}, 120);
        ASSERT_EQ(placed.size(), 3u);
        if (c.dpi == 300) {
            for (const auto &p : placed) EXPECT_GE(p.box.right - p.box.left + 1, 150);
        }
        const auto found = Detect2D(page.get());
        ASSERT_EQ(found.size(), placed.size()) << c.dpi;
        for (size_t i = 0; i < found.size(); ++i) {
            const IL_RECT &b = placed[i].box;
            // The margin is 1 at 300 dpi and 10 * 150 / 300 = 5 at 150 dpi. Left and top move out
            // one pixel further than right and bottom: at 300 dpi a symbol starting at x = 60 is
            // reported from 58.
            EXPECT_EQ(found[i].left, b.left - c.margin - 1) << c.dpi;
            EXPECT_EQ(found[i].top, b.top - c.margin - 1) << c.dpi;
            EXPECT_EQ(found[i].right, b.right + c.margin) << c.dpi;
            EXPECT_EQ(found[i].bottom, b.bottom + c.margin) << c.dpi;
        }
    }
}

TEST(DetectTwoD, BlankPageIsNotFinished) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 300, 200, 300);
    CTwoDBarcodeDetect det;
    IL_IMAGE img = page.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    // No component at all makes the run fail, whereas a page whose blobs are all filtered out
    // succeeds with an empty list.
    EXPECT_EQ(det.Run(), -32765);
    EXPECT_FALSE(det.IsFinished());
    CBarcodeLocationList list;
    EXPECT_EQ(det.GetLocations(&list), -32765);
    IL_IMAGE none = nullptr;
    EXPECT_EQ(det.AssignImage(&none), -32765);
}

TEST(DetectTwoD, MinimumSideFollowsTheResolution) {
    struct Case {
        uint32_t dpi;
        int side;
        size_t kept;
    } cases[] = {{300, 40, 0}, {300, 80, 1}, {600, 140, 0}, {600, 160, 1}};
    // A square needs half the scaled minimum side: 150 / 2 = 75 at 300 dpi, between 40 and 80, and
    // 300 / 2 = 150 at 600 dpi, between 140 and 160.
    for (const auto &c : cases) {
        auto page = dtest::Page(IL_TYPE_GRAY8, 400, 400, c.dpi);
        dtest::Checker(page.get(), {100, 100, 100 + c.side + 1, 100 + c.side + 1}, 4);
        EXPECT_EQ(Detect2D(page.get()).size(), c.kept) << c.dpi << " " << c.side;
    }
}

TEST(DetectTwoD, ShapeBoundsAreExclusiveAndSolidBlobsDrop) {
    struct Case {
        int w, h;  // sides as measured: last minus first column and row
        bool solid;
        size_t kept;
    } cases[] = {{120, 100, false, 0}, {118, 100, false, 1}, {405, 150, false, 0},
                 {450, 150, false, 1}, {160, 160, true, 0},  {160, 160, false, 1}};
    // 120 / 100 = 1.2 and 405 / 150 = 2.7 lie exactly on a bound and drop; 1.18 and 3.0 lie inside
    // a band. The solid square passes on shape but its density of 1 exceeds 0.95.
    for (const auto &c : cases) {
        auto page = dtest::Page(IL_TYPE_GRAY8, 600, 300, 300);
        const IL_RECT r{50, 50, 50 + c.w + 1, 50 + c.h + 1};
        if (c.solid)
            dtest::Fill(page.get(), r, 0);
        else
            dtest::Checker(page.get(), r, 4);
        EXPECT_EQ(Detect2D(page.get()).size(), c.kept) << c.w << "x" << c.h;
    }
}

TEST(DetectTwoD, BoxesAtTheEdgesStayInTheImage) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 500, 300, 300);
    dtest::Checker(page.get(), {0, 40, 161, 201}, 4);
    dtest::Checker(page.get(), {339, 40, 500, 201}, 4);
    const auto found = Detect2D(page.get());
    ASSERT_EQ(found.size(), 2u);
    // The margin is clipped on both sides: the first blob already starts at column 0, and the
    // second ends at 499, the last column.
    EXPECT_EQ(found[0].left, 0);
    EXPECT_EQ(found[1].right, 499);
}

TEST(DetectTwoD, ColourAndBilevelPages) {
    for (int type : {IL_TYPE_RGB24, IL_TYPE_BW}) {
        auto page = dtest::Page(type, 400, 300, 300);
        if (type == IL_TYPE_BW) {
            // Black is a 0 bit, highest bit first, so squares are drawn by clearing bits. Cells
            // (0, 0) and (20, 20) are both black, which makes the blob reach column 240 and row
            // 220.
            for (int y = 60; y < 221; ++y)
                for (int x = 80; x < 241; ++x)
                    if (((x - 80) / 8 + (y - 60) / 8) % 2 == 0) IL_Row(page.get(), uint32_t(y))[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        } else {
            dtest::Checker(page.get(), {80, 60, 241, 221}, 4);
        }
        const auto found = Detect2D(page.get());
        ASSERT_EQ(found.size(), 1u) << type;
        EXPECT_TRUE(dtest::Covers(found[0], {80, 60, 240, 220})) << type;
    }
}
