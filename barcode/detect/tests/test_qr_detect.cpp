// QR finder-pattern search and QR detector: the five-run test, the kept
// cluster of cross records, drawn finder patterns, and zint QR codes on pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "detect_test_util.h"
#include "qr_detect.h"
#include "qr_patterns.h"

using namespace BarcodeDetector;
using namespace dtest;

namespace {

std::vector<PatternRun> Runs(std::vector<int32_t> lengths) {
    std::vector<PatternRun> v;
    int32_t x = 0;
    uint8_t c = 0;
    for (int32_t l : lengths) {
        v.push_back({5, x, l, c});
        x += l;
        c ^= 1;
    }
    return v;
}

// A finder pattern of module m at (x, y): dark 7 x 7, light 5 x 5, dark 3 x 3
// (light on dark when inverted).
void Finder(IL_IMAGE img, int x, int y, int m, bool inverted = false) {
    const uint8_t d = inverted ? 255 : 0, l = inverted ? 0 : 255;
    Fill(img, {x, y, x + 7 * m, y + 7 * m}, d);
    Fill(img, {x + m, y + m, x + 6 * m, y + 6 * m}, l);
    Fill(img, {x + 2 * m, y + 2 * m, x + 5 * m, y + 5 * m}, d);
}

std::vector<IL_RECT> Patterns(IL_IMAGE img, int32_t limit = 28, int32_t min_length = 7) {
    CQRPatternCheck check;
    check.SetNoDownSamplingLimit(limit);
    check.SetMinPatternLength(min_length);
    IL_IMAGE slot = img;
    EXPECT_EQ(check.AssignImage(&slot), 0);
    EXPECT_EQ(check.FindPatterns(), 0);
    std::vector<IL_RECT> out;
    EXPECT_EQ(check.GetPatternRects(out), 0);
    return out;
}

// The detector keeps the address of *slot: it must outlive the detector's use.
std::vector<IL_RECT> Codes(CQRBarcodeDetect &det, IL_IMAGE *slot) {
    EXPECT_EQ(det.AssignImage(slot), 0);
    CBarcodeLocationList list;
    EXPECT_EQ(det.GetLocations(&list), 0);
    std::vector<IL_RECT> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        IBarcodeLocation *loc = nullptr;
        list.GetLocation(&loc, unsigned(i));
        IL_RECT r{};
        loc->GetRect(&r);
        EXPECT_EQ(loc->GetLocType(), LOC_QRCODE);
        out.push_back(r);
        void *p = loc;
        CManager::GetInstance()->DestroyLocation(&p);
    }
    return out;
}

// A page with one zint QR code pasted at (x, y), optionally turned.
Image QRPage(uint32_t dpi, int x, int y, IL_RECT *at, int scale = 4) {
    auto page = Page(IL_TYPE_GRAY8, 900, 700, dpi);
    auto sym = Zint({"-b", "58", "-d", "https://example.org/finder", "--scale=" + std::to_string(scale)});
    EXPECT_TRUE(sym);
    if (!sym) return page;
    Paste(page.get(), sym.get(), x, y);
    *at = {x, y, x + int(sym->block->width), y + int(sym->block->height)};
    return page;
}

}  // namespace

TEST(QRFinderSearch, MatchRunRatiosTable) {
    struct Case {
        std::vector<int32_t> runs;
        double outer;
        bool pass;
    };
    const std::vector<Case> cases = {
        {{3, 3, 9, 3, 3}, 1.0, true}, {{1, 1, 3, 1, 1}, 1.0, true},  {{2, 2, 9, 2, 2}, 1.0, true},
        {{1, 3, 3, 3, 1}, 1.0, true}, {{1, 1, 1, 1, 2}, 1.0, false}, {{4, 1, 3, 1, 1}, 1.0, false},
        {{3, 1, 3, 1, 3}, 1.0, false}, {{2, 1, 3, 1, 1}, 1.0, false}, {{1, 3, 3, 3, 1}, 0.5, false},
    };
    for (const Case &c : cases) {
        CQRPatternCheck check;
        check.SetPatternMatchSensitive(c.outer);
        CCrossMatchInfo info;
        EXPECT_EQ(check.MatchRunRatios(Runs(c.runs), &info), c.pass)
            << c.runs[0] << c.runs[1] << c.runs[2] << c.runs[3] << c.runs[4] << " tolerance " << c.outer;
        if (c.pass && c.runs[2] == 9 && c.runs[0] == 3) {
            for (double d : info.GetDeviations()) EXPECT_EQ(d, 0.0);
            EXPECT_EQ(info.GetLength(), 21);
            EXPECT_TRUE(info.IsHorizontal());
        }
    }
}

// The change count of cross lines against the plain per-pixel count on random
// rows of dark, light and between: every span, tails of each length, counts
// cut at every limit.
TEST(QRFinderSearch, LineChangesMatchThePlainCount) {
    uint32_t seed = 515;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int32_t width : {1, 2, 16, 17, 18, 40, 67}) {
        std::vector<uint8_t> row(static_cast<size_t>(width));
        for (int round = 0; round < 6; ++round) {
            const uint32_t runs = 1 + next() % 9;  // long or short runs
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = i == 0 || next() % runs == 0 ? uint8_t(next() % 3 == 0 ? next() : next() % 2 ? 255 : 0)
                                                      : row[i - 1];
            for (int32_t from = 0; from < width; ++from)
                for (int32_t to = from; to < width; ++to) {
                    int32_t plain = 0;
                    for (int32_t i = from + 1; i <= to; ++i) plain += (row[size_t(i)] == 0) != (row[size_t(i) - 1] == 0);
                    for (int32_t enough : {1, 4, 5, 64})
                        ASSERT_EQ(CountLineChanges(row.data(), from, to, enough), std::min(plain, enough))
                            << "width " << width << " round " << round << " [" << from << ", " << to << "] limit "
                            << enough;
                }
        }
    }
}

TEST(QRFinderSearch, WidestClusterOfCrossRecordsIsKept) {
    const auto breaks = ClusterBreaks({10, 11, 12, 20, 21, 22, 23}, 2);
    EXPECT_EQ(breaks, (std::vector<size_t>{0, 2, 6}));
    const auto keep = WidestCluster(breaks);
    EXPECT_EQ(keep.first, 2u);
    EXPECT_EQ(keep.second, 6u);
}

TEST(QRFinderSearch, DrawnPatternsOfEverySizeAndPolarityAreFound) {
    struct Case {
        const char *name;
        int module;
        bool inverted;
        int32_t limit, min_length;
    };
    for (const Case &c : std::vector<Case>{{"7 px", 1, false, 28, 7},
                                           {"55 px", 55 / 7, false, 28, 7},
                                           {"112 px", 16, false, 28, 7},
                                           {"light on dark", 6, true, 28, 7},
                                           {"limit 0", 8, false, 0, 7},
                                           {"minimum 0", 4, false, 28, 0}}) {
        SCOPED_TRACE(c.name);
        auto page = Page(IL_TYPE_GRAY8, 400, 300, 300, c.inverted ? 0 : 255);
        if (c.inverted) Fill(page.get(), {20, 20, 380, 280}, 0);
        Finder(page.get(), 100, 60, c.module, c.inverted);
        const auto found = Patterns(page.get(), c.limit, c.min_length);
        ASSERT_EQ(found.size(), 1u);
        const int side = 7 * c.module;
        EXPECT_NEAR(found[0].left, 100, 2);
        EXPECT_NEAR(found[0].top, 60, 2);
        EXPECT_NEAR(found[0].right, 100 + side, 2);
        EXPECT_NEAR(found[0].bottom, 60 + side, 2);
    }
}

// Columns are checked in the page turned over its diagonal: a pattern in the
// last, partial 16-pixel block of an odd-sized page (or filling a tiny one)
// is checked like any other.
TEST(QRFinderSearch, PatternsInThePagesLastColumnsAndRowsAreFound) {
    struct Case {
        uint32_t w, h;
        int x, y, module;
    };
    for (const Case &c : std::vector<Case>{{397, 301, 386, 290, 1}, {397, 301, 381, 285, 2}, {70, 33, 5, 5, 3},
                                           {33, 70, 4, 50, 2}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        auto page = Page(IL_TYPE_GRAY8, c.w, c.h, 300);
        Finder(page.get(), c.x, c.y, c.module);
        const auto found = Patterns(page.get());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].left, c.x, 2);
        EXPECT_NEAR(found[0].top, c.y, 2);
        EXPECT_NEAR(found[0].right, c.x + 7 * c.module, 2);
        EXPECT_NEAR(found[0].bottom, c.y + 7 * c.module, 2);
    }
}

// A pattern flush with the right or bottom edge, or filling the page's
// width: its cross lines' last run ends at the page's last pixel. It is found
// where it is (such a box is not masked, so the rows below find it again).
TEST(QRFinderSearch, PatternsFlushWithThePageEdgeAreFound) {
    struct Case {
        uint32_t w, h;
        int x, y, module;
    };
    for (const Case &c : std::vector<Case>{{397, 301, 376, 100, 3}, {397, 301, 100, 280, 3}, {397, 301, 383, 287, 2},
                                           {21, 301, 0, 100, 3}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        auto page = Page(IL_TYPE_GRAY8, c.w, c.h, 300);
        Finder(page.get(), c.x, c.y, c.module);
        const auto found = Patterns(page.get());
        EXPECT_FALSE(found.empty());
        for (const IL_RECT &f : found) {
            EXPECT_NEAR(f.left, c.x, 2);
            EXPECT_NEAR(f.top, c.y, 2);
            EXPECT_NEAR(f.right, c.x + 7 * c.module, 2);
            EXPECT_NEAR(f.bottom, c.y + 7 * c.module, 2);
        }
    }
}

TEST(QRFinderSearch, NarrowGroupsAndStretchedPatternsAreNotFound) {
    auto page = Page(IL_TYPE_GRAY8, 300, 200, 300);
    Finder(page.get(), 40, 40, 1);  // 7 px
    EXPECT_EQ(Patterns(page.get(), 28, 8).size(), 0u);
    // 1.5 times wider than high
    auto wide = Page(IL_TYPE_GRAY8, 300, 200, 300);
    Fill(wide.get(), {40, 40, 40 + 63, 40 + 42}, 0);
    Fill(wide.get(), {49, 46, 49 + 45, 46 + 30}, 255);
    Fill(wide.get(), {58, 52, 58 + 27, 52 + 18}, 0);
    EXPECT_EQ(Patterns(wide.get()).size(), 0u);
}

TEST(QRDetect, ZintCodesAreLocatedAtBothResolutionsAndRightAngles) {
    for (uint32_t dpi : {200u, 300u}) {
        SCOPED_TRACE(dpi);
        IL_RECT at{};
        auto page = QRPage(dpi, 120, 90, &at);
        CQRBarcodeDetect det;
        IL_IMAGE img = page.get();
        const auto codes = Codes(det, &img);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_TRUE(Covers({codes[0].left - 4, codes[0].top - 4, codes[0].right + 4, codes[0].bottom + 4},
                           {at.left + 16, at.top + 16, at.right - 16, at.bottom - 16}));
    }
    IL_RECT at{};
    auto page = QRPage(300, 120, 90, &at);
    for (double deg : {90.0, 180.0, 270.0, 20.0}) {
        SCOPED_TRACE(deg);
        Image turned(IL_Rotate_2(page.get(), 0xFFFFFF, 0, nullptr, nullptr, deg));
        ASSERT_TRUE(turned);
        IL_IMAGE img = turned.get();
        CQRBarcodeDetect det;
        EXPECT_EQ(Codes(det, &img).size(), deg == 20.0 ? 0u : 1u);
    }
}

// The page as callers hand it: stored bottom-up, handed over, in colour. The
// code is found where it is on the plain page, and the page is left as it
// came, flags and pixels, for the caller and the steps after detection.
TEST(QRDetect, PageFormsGiveTheSameCodeAndStayUntouched) {
    IL_RECT at{};
    auto plain = QRPage(300, 120, 90, &at);
    IL_IMAGE slot = plain.get();
    CQRBarcodeDetect first;
    const auto expected = Codes(first, &slot);
    ASSERT_EQ(expected.size(), 1u);
    struct Form {
        const char *name;
        int type;
        uint32_t flags;
    };
    for (const Form f : {Form{"bottom-up", IL_TYPE_GRAY8, IL_FLAG_BOTTOMUP}, Form{"handed over", IL_TYPE_GRAY8, IL_FLAG_HANDOVER},
                         Form{"colour", IL_TYPE_RGB24, 0u}, Form{"colour handed over", IL_TYPE_RGB24, IL_FLAG_HANDOVER}}) {
        SCOPED_TRACE(f.name);
        const uint32_t w = plain->block->width, h = plain->block->height, K = f.type == IL_TYPE_RGB24 ? 3 : 1;
        Image page(IL_CreateImage(f.type, nullptr, w, 0, h, 300, 300, f.flags & IL_FLAG_BOTTOMUP, 0));
        ASSERT_TRUE(page);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t k = 0; k < K; ++k) IL_Row(page.get(), y)[K * x + k] = IL_Row(plain.get(), y)[x];
        page->flags |= f.flags;
        const uint32_t flags = page->flags;
        const std::vector<uint8_t> before(page->block->rows, page->block->rows + size_t(page->block->stride) * h);
        IL_IMAGE img = page.get();
        {
            CQRBarcodeDetect det;
            const auto codes = Codes(det, &img);
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(codes[0].left, expected[0].left);
            EXPECT_EQ(codes[0].top, expected[0].top);
            EXPECT_EQ(codes[0].right, expected[0].right);
            EXPECT_EQ(codes[0].bottom, expected[0].bottom);
        }
        EXPECT_EQ(page->flags, flags);
        EXPECT_EQ(std::vector<uint8_t>(page->block->rows, page->block->rows + size_t(page->block->stride) * h), before);
    }
}

TEST(QRDetect, CodeAtTheBorderIsClampedToThePage) {
    auto page = Page(IL_TYPE_GRAY8, 300, 300, 300);
    auto sym = Zint({"-b", "58", "-d", "edge", "--scale=4"});
    ASSERT_TRUE(sym);
    // flush with the right and bottom edge
    Paste(page.get(), sym.get(), 300 - int(sym->block->width), 300 - int(sym->block->height));
    CQRBarcodeDetect det;
    IL_IMAGE img = page.get();
    // Patterns reaching the edge stay unmasked and are found again from later rows,
    // so the code may be listed more than once; every rect stays on the page.
    const auto codes = Codes(det, &img);
    ASSERT_GE(codes.size(), 1u);
    bool corner = false;
    for (const auto &c : codes) {
        EXPECT_LE(c.right, 299);
        EXPECT_LE(c.bottom, 299);
        corner |= c.right == 299 && c.bottom == 299;
    }
    EXPECT_TRUE(corner);
}

TEST(QRDetect, DensityThresholdZeroAcceptsBareFinderTriples) {
    auto page = Page(IL_TYPE_GRAY8, 400, 400, 300);
    Finder(page.get(), 50, 50, 6);
    Finder(page.get(), 250, 50, 6);
    Finder(page.get(), 50, 250, 6);
    {
        CQRBarcodeDetect det;
        IL_IMAGE img = page.get();
        EXPECT_EQ(Codes(det, &img).size(), 0u);  // the empty middle is too light
    }
    WorkDir dir;
    dir.Write("BarcodeDetectParameter.xml",
              "<QRCODE_DETECT><QRDensityThreshold>0</QRDensityThreshold></QRCODE_DETECT>");
    CQRBarcodeDetect det;
    // AssignImage restores the built-in values, so the run goes through the parameter object directly
    EXPECT_EQ(det.Parameter().GetQRDensityThreshold(), 0.0);
    IL_IMAGE img = page.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    EXPECT_EQ(det.Parameter().GetQRDensityThreshold(), 0.35);
    const_cast<CQRBarcodeParameter &>(det.Parameter()).SetQRDensityThreshold(0.0);
    ASSERT_EQ(det.Run(), 0);
    CBarcodeLocationList list;
    ASSERT_EQ(det.GetLocations(&list), 0);
    EXPECT_EQ(list.GetCount(), 1);
}

TEST(QRDetect, ParameterFileValuesOutsideTheirRangeAreIgnored) {
    struct Case {
        const char *value;
        double want;
    };
    for (const Case &c : std::vector<Case>{{"1.5", 0.35}, {"-0.1", 0.35}, {"0.5", 0.5}}) {
        WorkDir dir;
        dir.Write("BarcodeDetectParameter.xml",
                  std::string("<QRCODE_DETECT><QRDensityThreshold>") + c.value +
                      "</QRDensityThreshold><MinSide>0</MinSide></QRCODE_DETECT>");
        CQRBarcodeDetect det;
        EXPECT_EQ(det.Parameter().GetQRDensityThreshold(), c.want) << c.value;
        EXPECT_EQ(det.Parameter().GetMinSide(), 150);
        // A new image brings back the built-in value, whatever the file said.
        auto page = Page(IL_TYPE_GRAY8, 64, 64, 300);
        IL_IMAGE img = page.get();
        ASSERT_EQ(det.AssignImage(&img), 0);
        EXPECT_EQ(det.Parameter().GetQRDensityThreshold(), 0.35) << c.value;
    }
}

TEST(QRDetect, ClearResultKeepsThePreparedImages) {
    IL_RECT at{};
    auto page = QRPage(300, 100, 100, &at);
    CQRBarcodeDetect det;
    IL_IMAGE img = page.get();
    const auto first = Codes(det, &img);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(det.ClearResult(), 0);
    CBarcodeLocationList list;
    ASSERT_EQ(det.GetLocations(&list), 0);
    ASSERT_EQ(list.GetCount(), 1);
    IBarcodeLocation *loc = nullptr;
    list.GetLocation(&loc, 0);
    IL_RECT r{};
    loc->GetRect(&r);
    EXPECT_EQ(r.left, first[0].left);
    EXPECT_EQ(r.bottom, first[0].bottom);
    void *p = loc;
    CManager::GetInstance()->DestroyLocation(&p);
}

TEST(QRDetect, HostilePagesEndCleanly) {
    for (auto [w, h, v] : std::vector<std::tuple<uint32_t, uint32_t, uint8_t>>{{1, 1, 255}, {200, 150, 0}}) {
        auto page = Page(IL_TYPE_GRAY8, w, h, 300, v);
        CQRBarcodeDetect det;
        IL_IMAGE img = page.get();
        ASSERT_EQ(det.AssignImage(&img), 0);
        const int rc = det.Run();  // a 1 x 1 page has no half-size filter image
        EXPECT_TRUE(rc == 0 || (w == 1 && rc == -1)) << rc;
        // a failed preparation is made again, not left half done
        if (rc != 0) {
            EXPECT_EQ(det.Run(), rc);
        }
    }
    auto noise = Page(IL_TYPE_RGB24, 300, 200, 300);
    uint32_t seed = 3;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) & 1) Fill(noise.get(), {x, y, x + 1, y + 1}, 0);
        }
    CQRBarcodeDetect det;
    IL_IMAGE img = noise.get();
    ASSERT_EQ(det.AssignImage(&img), 0);
    EXPECT_EQ(det.Run(), 0);
}
