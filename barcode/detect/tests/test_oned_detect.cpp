// One-dimensional detector: zint symbols of five symbologies, upright and
// turned, at two resolutions; the mapping out of the turned page; clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "detect_test_util.h"
#include "oned_detect.h"

using namespace BarcodeDetector;

namespace {

// Runs the detector without the manager and returns the rectangles in list order, which the last
// test compares one by one.
std::vector<IL_RECT> Detect1D(IL_IMAGE page) {
    COneDBarcodeDetect det;
    IL_IMAGE img = page;
    EXPECT_EQ(det.AssignImage(&img), 0);
    CBarcodeLocationList list;
    EXPECT_EQ(det.GetLocations(&list), 0);  // runs the detection first
    EXPECT_TRUE(det.IsFinished());
    // Running a finished detector again counts as a success; the list was filled before and keeps
    // its entries.
    EXPECT_EQ(det.Run(), 0);
    std::vector<IL_RECT> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        list.GetLocation(&loc, unsigned(i));
        IL_RECT r{};
        loc->GetRect(&r);
        // This detector reports upright rectangles of type 0 without any detail, also for symbols
        // that stand turned on the page.
        EXPECT_EQ(loc->GetLocType(), 0);
        EXPECT_FALSE(loc->HasDetail());
        out.push_back(r);
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    return out;
}

IL_RECT Grown(IL_RECT r, int by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// All bars across, and most of their length: guard bars that stand out
// below the others are thin strokes the coarse mask drops.
bool CoversBars(const IL_RECT &r, const IL_RECT &s, bool turned) {
    // Swaps x and y in both rectangles and asks the upright question, so the rule is written once.
    // The false ends the recursion after one step.
    if (turned) return CoversBars({r.top, r.left, r.bottom, r.right}, {s.top, s.left, s.bottom, s.right}, false);
    // Height the two rectangles share. For bars 100 pixels high 85 are enough, while left and
    // right have to be covered in full.
    const int along = std::min(r.bottom, s.bottom) - std::max(r.top, s.top);
    return r.left <= s.left && r.right >= s.right && along >= 0.85 * (s.bottom - s.top);
}

// Inclusive bounds of the dark pixels of a gray page.
IL_RECT InkBounds(IL_IMAGE page) {
    // Right and bottom start at -1, below any pixel, so the first dark pixel sets all four edges.
    IL_RECT b{INT32_MAX, INT32_MAX, -1, -1};
    for (int y = 0; y < int(page->block->height); ++y)
        for (int x = 0; x < int(page->block->width); ++x)
            if (dtest::Pixel(page, x, y) < 128) b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
    return b;
}

}  // namespace

TEST(DetectOneD, SymbolsUprightAndTurned) {
    struct Sym {
        const char *name, *type, *data;
    } syms[] = {{"Code 128", "20", "CODE128-0123456789"},
                {"EAN-13", "13", "590123412345"},
                {"Code 39", "8", "CODE39-12345"},
                {"ITF", "3", "12345678901234"},
                {"Codabar", "18", "A1234567890123B"}};
    for (const auto &s : syms) {
        for (uint32_t dpi : {200u, 300u}) {
            const int scale = dpi == 300 ? 2 : 1;
            auto sym = dtest::Zint({"-b", s.type, "-d", s.data, "--notext", "--height=40",
                                    "--scale=" + std::to_string(scale)});
            ASSERT_TRUE(sym) << s.name;
            const int sw = int(sym->block->width), sh = int(sym->block->height);
            for (bool turned : {false, true}) {
                // Width and height change places for a turned symbol. The page adds 240 and 200,
                // which leaves 120 pixels left and right and 100 above and below the pasted image.
                const int w = turned ? sh : sw, h = turned ? sw : sh;
                auto page = dtest::Page(IL_TYPE_GRAY8, uint32_t(w + 240), uint32_t(h + 200), dpi);
                dtest::Paste(page.get(), sym.get(), 120, 100, turned);
                // Measured on the finished page, so the same line serves both orientations and
                // blank margins are left out.
                const IL_RECT symbol = InkBounds(page.get());
                bool covered = false;
                std::string seen;
                // The coarse mask is 100 dpi: edges may move by one coarse pixel.
                for (const auto &r : Detect1D(page.get())) {
                    // One coarse pixel is dpi / 100 page pixels: 2 at 200 dpi and 3 at 300. The
                    // location may fall short by that much on each side.
                    covered |= CoversBars(Grown(r, int(dpi / 100)), symbol, turned);
                    seen += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                            "," + std::to_string(r.bottom) + ")";
                }
                EXPECT_TRUE(covered) << s.name << " " << symbol.left << "," << symbol.top << "," << symbol.right << "," << symbol.bottom << " at " << dpi << (turned ? " turned" : " upright") << " found" << seen;
            }
        }
    }
}

// The page was turned by 90 degrees, so the turned page's x runs along the page's height,
// reversed. On a turned page 1000 wide, left 10 and right 50 become bottom 1000 - 10 = 990 and top
// 1000 - 50 = 950, while top 20 and bottom 200 become left and right unchanged.
TEST(DetectOneD, TurnedRegionsMapBackToThePage) {
    const IL_RECT r = COneDBarcodeDetect::MapTurnedRect({10, 20, 50, 200}, 1000, 2000);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 950);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 990);
}

// Left and top are only raised to 0, right and bottom only lowered to 99 and 79, the last pixels
// of a 100 x 80 page. A region wholly left of the page keeps its right of -1, ends before it
// starts and counts as empty, as does one of zero width.
TEST(DetectOneD, ClampsAreSignedAndEmptyRegionsDrop) {
    struct Case {
        IL_RECT in;
        IL_RECT out;
        bool empty;
    } cases[] = {
        {{-5, -5, 50, 60}, {0, 0, 50, 60}, false},
        {{10, 10, 800, 900}, {10, 10, 99, 79}, false},
        {{-9, 3, -1, 20}, {0, 3, -1, 20}, true},  // an unsigned limit would make it page-wide
        {{5, 5, 5, 9}, {5, 5, 5, 9}, true},
    };
    for (const auto &c : cases) {
        const IL_RECT r = COneDBarcodeDetect::ClampRect(c.in, 100, 80);
        EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0) << c.in.left << "," << c.in.right;
        EXPECT_EQ(EmptyRect(r), c.empty);
    }
}

// A blank page is a success with no regions. A detector without an image refuses to run and does
// not count as finished.
TEST(DetectOneD, BlankAndMissingImages) {
    auto page = dtest::Page(IL_TYPE_GRAY8, 300, 200, 300);
    EXPECT_TRUE(Detect1D(page.get()).empty());
    COneDBarcodeDetect det;
    EXPECT_EQ(det.Run(), -32765);
    EXPECT_FALSE(det.IsFinished());
    IL_IMAGE none = nullptr;
    EXPECT_EQ(det.AssignImage(&none), -32765);
    EXPECT_EQ(det.AssignImage(nullptr), -32765);
}

namespace {

// The search itself on the page and on the page turned by 90 degrees, as the detector reports it.
std::vector<IL_RECT> SearchBothWays(IL_IMAGE page) {
    // One set of settings for both searches, so the two passes differ only in the page they see.
    const IL_CANDIDATE_PARAM settings = LinearSearchSettings(-20);
    const int32_t W = int32_t(page->block->width), H = int32_t(page->block->height);
    std::vector<IL_RECT> out;
    IL_CANDIDATE_REGION_LIST up{};
    EXPECT_EQ(IL_FindCandidateRegions(page, &settings, &up), 0);
    for (int32_t i = 0; i < up.count; ++i) {
        // Cut to the page first and tested afterwards: a region outside the page becomes empty
        // only through the cut.
        const IL_RECT r = COneDBarcodeDetect::ClampRect(up.rects[i], W, H);
        if (!EmptyRect(r)) out.push_back(r);
    }
    IL_FreeRectList(&up);
    dtest::Image turned(IL_Rotate_2(page, 0, 0, nullptr, nullptr, 90.0));
    EXPECT_TRUE(turned);
    if (!turned) return out;
    IL_CANDIDATE_REGION_LIST across{};
    EXPECT_EQ(IL_FindCandidateRegions(turned.get(), &settings, &across), 0);
    // The turned page's regions follow the upright ones. This order is part of the result, as the
    // test compares by index.
    for (int32_t i = 0; i < across.count; ++i) {
        // Takes the size of the turned page, whose width is the height of the original one.
        const IL_RECT r = COneDBarcodeDetect::MapTurnedRect(across.rects[i], int32_t(turned->block->width),
                                                           int32_t(turned->block->height));
        if (!EmptyRect(r)) out.push_back(r);
    }
    IL_FreeRectList(&across);
    return out;
}

}  // namespace

// Gray and colour pages with symbols both ways, text-like strokes and noise:
// however the detector prepares the page, it reports what the search finds on
// the page and on the turned page.
TEST(DetectOneD, RegionsAreThoseOfTheSearchOnThePageAndTheTurnedPage) {
    auto code128 = dtest::Zint({"-b", "20", "-d", "CODE128-0123456789", "--notext", "--height=40", "--scale=2"});
    auto itf = dtest::Zint({"-b", "3", "-d", "12345678901234", "--notext", "--height=40", "--scale=2"});
    ASSERT_TRUE(code128 && itf);
    auto gray = dtest::Page(IL_TYPE_GRAY8, 1400, 1300, 300);
    dtest::Paste(gray.get(), code128.get(), 100, 120);
    dtest::Paste(gray.get(), itf.get(), 900, 500, true);
    uint32_t seed = 7;
    // The comma steps the seed first and then yields 15 bits of it, 0 to 32767. All strokes and
    // noise draw from this one sequence, so a draw added or removed changes everything after it.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int line = 0; line < 6; ++line)  // strokes of text lines
        for (int x = 100; x < 800; x += 9 + int(next() % 7))
            dtest::Fill(gray.get(), {x, 700 + 60 * line, x + 2 + int(next() % 3), 730 + 60 * line}, 20);
    for (uint32_t y = 0; y < gray->block->height; ++y) {
        uint8_t *row = gray->block->rows + size_t(y) * gray->block->stride;
        // Noise from -20 to 20, clamped so that white and black do not wrap around.
        for (uint32_t x = 0; x < gray->block->width; ++x) row[x] = uint8_t(std::clamp(int(row[x]) + int(next() % 41) - 20, 0, 255));
    }
    // The colour page: tinted, so that its gray form is not any one channel.
    auto colour = dtest::Page(IL_TYPE_RGB24, gray->block->width, gray->block->height, 300);
    for (uint32_t y = 0; y < gray->block->height; ++y) {
        const uint8_t *g = gray->block->rows + size_t(y) * gray->block->stride;
        uint8_t *c = colour->block->rows + size_t(y) * colour->block->stride;
        for (uint32_t x = 0; x < gray->block->width; ++x) {
            // Gray 200 becomes 225, 180 and a value from 200 to 229. Sums are cut at 255, so white
            // paper turns into 255, 229, 255.
            c[3 * x] = uint8_t(std::min(255, g[x] + 25));
            c[3 * x + 1] = uint8_t(g[x] * 9 / 10);
            c[3 * x + 2] = uint8_t(std::min(255, int(g[x]) + int(next() % 30)));
        }
    }
    for (IL_IMAGE page : {gray.get(), colour.get()}) {
        const auto want = SearchBothWays(page);
        const auto got = Detect1D(page);
        // At least one region for each of the two symbols. Without this, two empty results would
        // count as equal.
        EXPECT_GE(want.size(), 2u) << page->block->type;
        // Stops the test before the loop reads past the end of the shorter result.
        ASSERT_EQ(got.size(), want.size()) << page->block->type;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(IL_RECT)), 0)
                << page->block->type << " #" << i << ": " << got[i].left << "," << got[i].top << " want " << want[i].left
                << "," << want[i].top;
    }
}
