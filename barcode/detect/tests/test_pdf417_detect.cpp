// PDF417 detector: zint symbols upright, upside down and turned, the window
// radius by resolution, runs after ClearResult, and hostile pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "detect_test_util.h"
#include "pdf417_detect.h"

using namespace BarcodeDetector;
using namespace dtest;

namespace {

// Plain copy of a location's box and angle in radians, usable after the location object is
// destroyed.
struct Loc {
    IL_RECT rect;
    double angle;
};

// Copies the detector's results out and checks on the way that each is marked as PDF417. It can be
// called repeatedly on one detector, which the ClearResult test uses to compare counts between
// runs.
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
        // The values are copied by now, so the location can go back to the manager.
        // DestroyLocation wants the address of a void pointer, hence p.
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    return out;
}

// A colour page with one zint PDF417 symbol; `at` gets the symbol's box.
Image SymbolPage(int type, IL_RECT *at) {
    // The page stays gray until the symbol is pasted and is converted last. If zint yields no
    // symbol, the blank gray page is returned and the box is left as the caller set it.
    auto page = Page(IL_TYPE_GRAY8, 760, 480, 300);
    auto sym = Zint({"-b", "55", "-d", "PDF417 detector page 0123456789", "--scale=2"});
    EXPECT_TRUE(sym);
    if (!sym) return page;
    Paste(page.get(), sym.get(), 150, 200);
    *at = {150, 200, 150 + int(sym->block->width), 200 + int(sym->block->height)};
    if (type == IL_TYPE_GRAY8) return page;
    // The page's own flags are passed on, so that the converted image is asked for in the same
    // layout.
    IL_CONVERT_OPTIONS opt{page->flags, nullptr};
    return Image(IL_Convert(page.get(), type, &opt, 0, nullptr, nullptr));
}

// The dark pixels of a page's symbol: its box.
IL_RECT Ink(IL_IMAGE page) {
    // The box starts inside out, so the first dark pixel sets all four sides. Right and bottom are
    // exclusive: a single dark pixel at (5, 7) gives {5, 7, 6, 8}. A page without dark pixels
    // returns the inverted start box.
    IL_RECT b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < int(page->block->height); ++y)
        for (int x = 0; x < int(page->block->width); ++x)
            if (Pixel(page, x, y) < 128) b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
                                              std::max(b.bottom, y + 1)};
    return b;
}

// Each side is compared by itself, so a box that is shifted and one that is too large are both
// caught once one side is off by more than tol.
bool Near(const IL_RECT &a, const IL_RECT &b, int tol) {
    return std::abs(a.left - b.left) <= tol && std::abs(a.top - b.top) <= tol && std::abs(a.right - b.right) <= tol &&
           std::abs(a.bottom - b.bottom) <= tol;
}

}  // namespace

// Each orientation on its own, so no single test runs long.
class PDF417Orientation : public ::testing::TestWithParam<int> {};

// Turns the whole page, measures the symbol's dark box on the result and looks for a location with
// that box and a fitting angle. For 0 and 180 degrees the angle is fixed; for 90 and 270 either
// vertical direction is accepted.
TEST_P(PDF417Orientation, SymbolIsFoundWithItsReadingDirection) {
    const int deg = GetParam();
    std::vector<double> angles;
    if (deg == 0) angles = {0.0};
    else if (deg == 180) angles = {M_PI};
    else angles = {M_PI / 2, 3 * M_PI / 2};
    IL_RECT at{};
    auto upright = SymbolPage(IL_TYPE_RGB24, &at);
    // The upright case is a plain copy, so that page is owned separately from the source just as
    // the rotated one is.
    Image page(deg == 0 ? IL_CopyRect(upright.get(), nullptr, 0, nullptr, nullptr)
                        : IL_Rotate_2(upright.get(), 0xFFFFFF, 0, nullptr, nullptr, double(deg)));
    ASSERT_TRUE(page);
    // The threshold of 128 in Ink is meant for gray values, so the box is measured on a gray copy,
    // while the detector gets the colour page.
    Image gray(IL_Convert(page.get(), IL_TYPE_GRAY8, nullptr, 0, nullptr, nullptr));
    const IL_RECT ink = Ink(gray ? gray.get() : page.get());
    CPDF417BarcodeDetect det;
    IL_IMAGE img = page.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    ASSERT_EQ(det.Run(), 0);
    const auto locs = Locations(det);
    ASSERT_GE(locs.size(), 1u);
    // Angle and box have to match in the same location; a right angle on one and a right box on
    // another do not count.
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
    // The radius scales with the resolution: 20 at 300 dpi, 10 at 150. At 30 dpi plain scaling
    // would give 2, but 3 is expected. The values 0 and 1 give the same radius as 300 dpi.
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
    // Without this the comparisons below would also pass for a detector that finds nothing at all.
    ASSERT_GE(first, 1u);
    ASSERT_EQ(det.Run(), 0);  // finished: nothing added
    EXPECT_EQ(Locations(det).size(), first);
    ASSERT_EQ(det.ClearResult(), 0);
    ASSERT_EQ(det.Run(), 0);
    // The count equals the first one, so ClearResult both drops the old locations and lets Run
    // work again; had the old ones stayed, the count would have doubled.
    EXPECT_EQ(Locations(det).size(), first);
}

TEST(PDF417Detect, TinyAndHostilePages) {
    struct Case {
        const char *name;
        uint32_t w, h;
        // Chooses the page content: 0 is blank, 1 is black all over, 2 is random pixels and 3 is a
        // grid of squares.
        int pattern;
        // When false, the return code of Run is left open and the test just checks that IsFinished
        // agrees with it.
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
        // The pattern test sits in the loop condition, so blank and black pages skip the pixel
        // loop altogether.
        for (uint32_t y = 0; c.pattern >= 2 && y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                // A fixed seed gives the same noise in each run. Bit 16 is used below because the
                // low bits of such a generator repeat after very few steps.
                seed = seed * 1103515245u + 12345u;
                // The squares are 8 pixels wide with gaps of 8, so x = 0 to 7 is dark and 8 to 15
                // is light, and likewise for y. A quarter of each full 16 x 16 tile is ink.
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
        // A detector counts as finished exactly when Run succeeded, so a failed run must not leave
        // it marked as done.
        EXPECT_EQ(det.IsFinished(), rc == 0);
    }
}

// Pass 1 turns pass 0's scan images: the same bytes as the scan images made
// from the turned page, for gray and colour pages of either row order.
TEST(PDF417Detect, ScanImagesOfATurnedPageAreTheTurnedScanImages) {
    uint32_t seed = 777;
    // The comma operator advances the seed and then returns bits 16 to 23 of the new value as one
    // byte.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    // Collects the pixel bytes row by row and leaves the padding out, so images with different row
    // strides can be compared.
    auto picture = [](IL_IMAGE img) {
        std::vector<uint8_t> v;
        const uint32_t bytes = img->block->width * uint32_t(IL_BitsPerPixel(int(img->block->type)) / 8);
        for (uint32_t y = 0; y < img->block->height; ++y) v.insert(v.end(), IL_Row(img, y), IL_Row(img, y) + bytes);
        return v;
    };
    auto turn = [](IL_IMAGE img) { return Image(IL_Rotate_2(img, 0xFFFFFF, 0, nullptr, nullptr, 90.0)); };
    // Scan images in pass order: local, global of the prepared page, then of the customized page.
    auto scans = [](IL_IMAGE page, int32_t radius, std::vector<Image> *out) {
        // Each raw pointer is handed to an Image as soon as its call succeeds, so that an ASSERT
        // further down, which returns from the lambda, does not leak it.
        IL_IMAGE prepared = nullptr, custom = nullptr;
        ASSERT_EQ(PreparePDF417Page(page, 40, 35, &prepared), 0);
        Image p(prepared);
        const IL_PREPROCESS_PARAM two{8, 2};
        ASSERT_EQ(IL_PreprocessByType(page, &two, &custom), 0);
        Image c(custom);
        for (IL_IMAGE from : {p.get(), c.get()})
            for (bool local : {true, false}) {
                IL_IMAGE s = nullptr;
                ASSERT_EQ(MakePDF417ScanImage(from, local, radius, &s), 0);
                out->emplace_back(s);
            }
    };
    // The sizes are small or odd on purpose. A 2 x 3 page is smaller than both window radii used
    // below, so the window reaches past the edges everywhere.
    const uint32_t sizes[][2] = {{2, 3}, {9, 4}, {47, 61}, {130, 57}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP), uint32_t(IL_FLAG_BGR | IL_FLAG_BOTTOMUP),
                               uint32_t(IL_FLAG_PAD4)})
            for (const auto &size : sizes)
                for (int32_t radius : {3, 20}) {
                    SCOPED_TRACE("type " + std::to_string(type) + " flags " + std::to_string(flags) + " " +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) + " r " +
                                 std::to_string(radius));
                    Image page(IL_CreateImage(type, nullptr, size[0], 0, size[1], 300, 200, flags, 0));
                    const uint32_t bytes = size[0] * (type == IL_TYPE_RGB24 ? 3 : 1);
                    // Cells of 7 bytes by 5 rows alternate: one in three holds noise over the full
                    // range, the others light values from 200 to 255. At y = 0, bytes 0 to 6 are
                    // noise and bytes 7 to 20 are light.
                    for (uint32_t y = 0; y < size[1]; ++y)
                        for (uint32_t i = 0; i < bytes; ++i)
                            IL_Row(page.get(), y)[i] = (i / 7 + y / 5) % 3 == 0 ? next() : uint8_t(200 + next() % 56);
                    std::vector<Image> first, plain;
                    scans(page.get(), radius, &first);
                    Image turned = turn(page.get());
                    ASSERT_TRUE(turned);
                    scans(turned.get(), radius, &plain);
                    // An ASSERT that fails inside the lambda ends just the lambda, so the count is
                    // checked here before the lists are indexed.
                    ASSERT_EQ(first.size(), 4u);
                    ASSERT_EQ(plain.size(), 4u);
                    for (size_t k = 0; k < 4; ++k) {
                        SCOPED_TRACE("scan image " + std::to_string(k));
                        // The two routes to compare: scan first and then turn, against turn first
                        // and then scan.
                        Image fast = turn(first[k].get());
                        ASSERT_TRUE(fast && plain[k]);
                        // The bytes alone do not show the shape, since a 2 x 3 and a 3 x 2 gray
                        // image both give six, so type and size are checked as well.
                        EXPECT_EQ(fast->block->type, plain[k]->block->type);
                        EXPECT_EQ(fast->block->width, plain[k]->block->width);
                        EXPECT_EQ(fast->block->height, plain[k]->block->height);
                        EXPECT_EQ(picture(fast.get()), picture(plain[k].get()));
                    }
                }
}

// Pass 1 reads turned rows from the scan images' columns where it can and
// turns the rest: a page and its bottom-up copy, odd sizes and specks, give
// the same locations, turned symbols among them.
TEST(PDF417Detect, BottomUpCopyGivesTheSameLocations) {
    auto sym = Zint({"-b", "55", "-d", "PDF417 TURNED 0123456789", "--scale=2"});
    ASSERT_TRUE(sym);
    const uint32_t sw = sym->block->width, sh = sym->block->height;
    // A turned symbol takes sh columns and sw rows. The width holds a turned symbol, an upright
    // one and another turned one, with a gap of sh + 18 columns before the last. The height leaves
    // 97 rows beyond a turned symbol.
    const uint32_t w = sh + sw + 2 * sh + 61, h = sw + 97;
    auto gray = Page(IL_TYPE_GRAY8, w, h, 300);
    Paste(gray.get(), sym.get(), 9, 20, true);
    Paste(gray.get(), sym.get(), int(sh + 40), 30);
    // one turned symbol ends a few columns before the right edge
    Paste(gray.get(), sym.get(), int(w - sh - 3), int(h - sw - 5), true);
    uint32_t seed = 4242;
    for (int i = 0; i < 900; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x = int((seed >> 8) % w), y = int((seed >> 4) % h);
        // Specks are 2 x 3 pixels and are cut off at the right and bottom edges by the min calls,
        // so the rectangle stays inside the page.
        Fill(gray.get(), {x, y, std::min(int(w), x + 2), std::min(int(h), y + 3)}, 0);
    }
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        SCOPED_TRACE(type);
        IL_CONVERT_OPTIONS opt{gray->flags, nullptr};
        Image page(type == IL_TYPE_GRAY8 ? IL_CopyRect(gray.get(), nullptr, 0, nullptr, nullptr)
                                         : IL_Convert(gray.get(), type, &opt, 0, nullptr, nullptr));
        ASSERT_TRUE(page);
        Image flipped(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, IL_FLAG_BOTTOMUP, 0));
        ASSERT_TRUE(flipped);
        const size_t bytes = size_t(w) * (type == IL_TYPE_GRAY8 ? 1 : 3);
        // Rows are copied by their IL_Row number and without padding, so both images show the same
        // picture although one is stored bottom-up.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(IL_Row(flipped.get(), y), IL_Row(page.get(), y), bytes);
        std::vector<std::vector<Loc>> found;
        for (IL_IMAGE p : {page.get(), flipped.get()}) {
            CPDF417BarcodeDetect det;
            IL_IMAGE img = p;
            ASSERT_EQ(det.AssignImage(&img), 0);
            ASSERT_EQ(det.Run(), 0);
            found.push_back(Locations(det));
        }
        int turned = 0;
        // Taking the angle modulo pi folds both vertical directions together: 3 pi / 2 becomes pi
        // / 2. The tolerance absorbs the rounding.
        for (const Loc &l : found[0]) turned += std::fabs(std::fmod(l.angle, M_PI) - M_PI / 2) < 1e-9;
        // Ensures that turned symbols are really among the results; otherwise equal lists would
        // say nothing about the turned pass.
        EXPECT_GE(turned, 2);
        ASSERT_EQ(found[0].size(), found[1].size());
        // Locations are compared index by index and without tolerance, so their order has to match
        // too.
        for (size_t i = 0; i < found[0].size(); ++i) {
            const IL_RECT &a = found[0][i].rect, &b = found[1][i].rect;
            EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) << i;
            EXPECT_EQ(found[0][i].angle, found[1][i].angle) << i;
        }
    }
}

// The ink share of a rectangle of the turned image, read from the unturned
// one, against the share measured on the image IL_Rotate_2 turns: random
// pages of odd sizes and padded rows, rectangles inside, on the edges, empty,
// reversed and outside (no share then).
TEST(PDF417Detect, TurnedInkDensityIsThatOfTheTurnedImage) {
    uint32_t seed = 2024;
    // Unlike the generator in the scan image test, this one returns 24 bits, enough for the modulo
    // by page sizes below.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const uint32_t sizes[][2] = {{1, 1}, {3, 7}, {17, 5}, {64, 33}, {131, 90}};
    for (const auto &size : sizes)
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_PAD4)}) {
            const uint32_t w = size[0], h = size[1];
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " flags " + std::to_string(flags));
            Image page(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, flags, 0));
            ASSERT_TRUE(page);
            // About two thirds of the pixels are white and the rest take a second random draw, so
            // the page mixes paper with many gray levels.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) IL_Row(page.get(), y)[x] = next() % 3 ? 255 : uint8_t(next());
            Image turned(IL_Rotate_2(page.get(), 0xFFFFFF, 0, nullptr, nullptr, 90.0));
            ASSERT_TRUE(turned);
            ASSERT_EQ(turned->block->width, h);
            ASSERT_EQ(turned->block->height, w);
            // Width and height of the turned image, hence swapped. The rectangles below are in its
            // coordinates, although one of the two functions reads the unturned page.
            const int32_t W = int32_t(h), H = int32_t(w);
            // Fixed cases: the whole image, its first and last pixel, one column too far right and
            // left, zero width, left greater than right, and a row just below the image.
            std::vector<IL_RECT> rects{{0, 0, W, H}, {0, 0, 1, 1}, {W - 1, H - 1, W, H}, {0, 0, W + 1, H},
                                       {-1, 0, W, H}, {0, 0, 0, H}, {2, 1, 1, 2}, {0, H, W, H + 1}};
            for (int i = 0; i < 60; ++i) {
                // The corner runs from -1 to W and from -1 to H, and the extents from 0 to W and 0
                // to H, so the random rectangles include empty ones and ones that reach outside.
                const int32_t l = int32_t(next() % uint32_t(W + 2)) - 1, t = int32_t(next() % uint32_t(H + 2)) - 1;
                rects.push_back({l, t, l + int32_t(next() % uint32_t(W + 1)), t + int32_t(next() % uint32_t(H + 1))});
            }
            for (const IL_RECT &r : rects) {
                SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                             "," + std::to_string(r.bottom));
                // Both start at -1, so when both calls refuse a rectangle the values stay equal
                // only if neither function writes a differing share on failure.
                double plain = -1, fast = -1;
                EXPECT_EQ(MeasureTurnedInkDensity(page.get(), r, &fast), MeasureInkDensity(turned.get(), r, &plain));
                EXPECT_EQ(fast, plain);
            }
        }
}
