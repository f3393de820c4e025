// PDF417 detector: zint symbols upright, upside down and turned, the window
// radius by resolution, runs after ClearResult, and hostile pages.
#include <gtest/gtest.h>

#include <cmath>

#include "detect_test_util.h"
#include "pdf417_detect.h"

using namespace BarcodeDetector;
using namespace dtest;

namespace {

struct Loc {
    IL_RECT rect;
    double angle;
};

std::vector<Loc> Locations(CPDF417BarcodeDetect &det) {
    CBarcodeLocationList list;
    EXPECT_EQ(det.GetLocations(&list), 0);
    std::vector<Loc> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        list.GetLocation(&loc, unsigned(i));
        Loc l{};
        loc->GetRect(&l.rect);
        loc->GetAngle(&l.angle);
        EXPECT_EQ(loc->GetLocType(), LOC_PDF417);
        out.push_back(l);
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    return out;
}

// A colour page with one zint PDF417 symbol; `at` gets the symbol's box.
Image SymbolPage(int type, IL_RECT *at) {
    auto page = Page(IL_TYPE_GRAY8, 760, 480, 300);
    auto sym = Zint({"-b", "55", "-d", "PDF417 detector page 0123456789", "--scale=2"});
    EXPECT_TRUE(sym);
    if (!sym) return page;
    Paste(page.get(), sym.get(), 150, 200);
    *at = {150, 200, 150 + int(sym->block->width), 200 + int(sym->block->height)};
    if (type == IL_TYPE_GRAY8) return page;
    IL_CONVERT_OPTIONS opt{page->flags, nullptr};
    return Image(IL_Convert(page.get(), type, &opt, 0, nullptr, nullptr));
}

// The dark pixels of a page's symbol: its box.
IL_RECT Ink(IL_IMAGE page) {
    IL_RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < int(page->block->height); ++y)
        for (int x = 0; x < int(page->block->width); ++x)
            if (Pixel(page, x, y) < 128) b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
                                              std::max(b.bottom, y + 1)};
    return b;
}

bool Near(const IL_RECT &a, const IL_RECT &b, int tol) {
    return std::abs(a.left - b.left) <= tol && std::abs(a.top - b.top) <= tol && std::abs(a.right - b.right) <= tol &&
           std::abs(a.bottom - b.bottom) <= tol;
}

}  // namespace

// Each orientation on its own, so no single test runs long.
class PDF417Orientation : public ::testing::TestWithParam<int> {};

TEST_P(PDF417Orientation, SymbolIsFoundWithItsReadingDirection) {
    const int deg = GetParam();
    std::vector<double> angles;
    if (deg == 0) angles = {0.0};
    else if (deg == 180) angles = {M_PI};
    else angles = {M_PI / 2, 3 * M_PI / 2};
    IL_RECT at{};
    auto upright = SymbolPage(IL_TYPE_RGB24, &at);
    Image page(deg == 0 ? IL_CopyRect(upright.get(), nullptr, 0, nullptr, nullptr)
                        : IL_Rotate_2(upright.get(), 0xFFFFFF, 0, nullptr, nullptr, double(deg)));
    ASSERT_TRUE(page);
    Image gray(IL_Convert(page.get(), IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr));
    const IL_RECT ink = Ink(gray ? gray.get() : page.get());
    CPDF417BarcodeDetect det;
    IL_IMAGE img = page.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    ASSERT_EQ(det.Run(), 0);
    const auto locs = Locations(det);
    ASSERT_GE(locs.size(), 1u);
    bool hit = false;
    for (const Loc &l : locs) {
        bool angle = false;
        for (double a : angles) angle |= std::fabs(l.angle - a) < 1e-9;
        // the region reaches from the start pattern's first bar to the stop pattern's last
        hit |= angle && Near(l.rect, ink, 12);
    }
    EXPECT_TRUE(hit) << "ink " << ink.left << "," << ink.top << "," << ink.right << "," << ink.bottom << " first "
                     << locs[0].rect.left << "," << locs[0].rect.top << "," << locs[0].rect.right << ","
                     << locs[0].rect.bottom << " angle " << locs[0].angle;
}

INSTANTIATE_TEST_SUITE_P(Turns, PDF417Orientation, ::testing::Values(0, 90, 180, 270));

TEST(PDF417Detect, WindowRadiusFollowsTheVerticalResolution) {
    for (auto [dpi, radius] : std::vector<std::pair<uint32_t, int>>{{0, 20}, {1, 20}, {300, 20}, {150, 10}, {30, 3}}) {
        auto page = Page(IL_TYPE_GRAY8, 40, 40, dpi);
        CPDF417BarcodeDetect det;
        IL_IMAGE img = page.get();
        ASSERT_EQ(det.AssignImage(&img), 0);
        EXPECT_EQ(det.WindowRadius(), radius) << dpi;
    }
}

TEST(PDF417Detect, RunAfterClearResultDetectsAgain) {
    IL_RECT at{};
    auto page = SymbolPage(IL_TYPE_GRAY8, &at);
    CPDF417BarcodeDetect det;
    IL_IMAGE img = page.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    ASSERT_EQ(det.Run(), 0);
    const size_t first = Locations(det).size();
    ASSERT_GE(first, 1u);
    ASSERT_EQ(det.Run(), 0);  // finished: nothing added
    EXPECT_EQ(Locations(det).size(), first);
    ASSERT_EQ(det.ClearResult(), 0);
    ASSERT_EQ(det.Run(), 0);
    EXPECT_EQ(Locations(det).size(), first);
}

TEST(PDF417Detect, TinyAndHostilePages) {
    struct Case {
        const char *name;
        uint32_t w, h;
        int pattern;
        bool ok;
    };
    for (const Case &c : std::vector<Case>{{"two rows", 300, 2, 0, true},
                                           {"1 x 1", 1, 1, 0, false},
                                           {"black", 300, 200, 1, true},
                                           {"noise", 300, 200, 2, true},
                                           {"8 px boxes", 300, 200, 3, true}}) {
        SCOPED_TRACE(c.name);
        auto page = Page(IL_TYPE_GRAY8, c.w, c.h, 300, c.pattern == 1 ? 0 : 255);
        uint32_t seed = 11;
        for (uint32_t y = 0; c.pattern >= 2 && y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const bool dark = c.pattern == 2 ? (seed >> 16) & 1 : (x % 16 < 8 && y % 16 < 8);
                if (dark) Fill(page.get(), {int(x), int(y), int(x) + 1, int(y) + 1}, 0);
            }
        CPDF417BarcodeDetect det;
        IL_IMAGE img = page.get();
        ASSERT_EQ(det.AssignImage(&img), 0);
        const int rc = det.Run();
        if (c.ok) {
            EXPECT_EQ(rc, 0);
            if (c.pattern == 0) {
                EXPECT_EQ(Locations(det).size(), 0u);
            }
        }
        EXPECT_EQ(det.IsFinished(), rc == 0);
    }
}
