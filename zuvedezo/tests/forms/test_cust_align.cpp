// Two-page alignment on page pairs with four cross marks, scanned on a dark
// backing, whose second pass is skewed, scaled across and shifted: the largest distance between
// corresponding mark centres afterwards, found by labelling the results.
// Also the mark count, equal distances, hostile shifts and IL_ImagesAlike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "forms_test_util.h"
#include "zuvedezo.h"

namespace {

// The aligned pages keep their marks painted black: solid squares of about
// the mark size, one nearest each corner. Centres in the order top-left,
// top-right, bottom-left, bottom-right; fewer when a square is missing.
std::vector<std::pair<double, double>> MarkCentres(IL_IMAGE page, int size) {
    ImagePtr bw = BlackAndWhite(page);
    const double W = bw->block->width, H = bw->block->height;
    uint32_t *labels = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr, n = 0;
    std::vector<std::pair<double, double>> out;
    if (IL_LabelConnectedComponents(bw.get(), &labels, &rects, &counts, &n) != 0) return out;
    const double cx[4] = {0, W, 0, W}, cy[4] = {0, 0, H, H};
    double best[4] = {1e18, 1e18, 1e18, 1e18};
    std::pair<double, double> at[4];
    for (int32_t i = 1; i <= n; ++i) {
        const IL_RECT &r = rects[i];
        const double w = r.right - r.left + 1.0, h = r.bottom - r.top + 1.0;
        if (w < 0.8 * size || w > 1.25 * size || h < 0.8 * size || h > 1.25 * size || counts[i] < 0.9 * w * h) continue;
        const double x = (r.left + r.right) / 2.0, y = (r.top + r.bottom) / 2.0;
        for (int k = 0; k < 4; ++k) {
            const double d = std::hypot(x - cx[k], y - cy[k]);
            if (d < best[k]) best[k] = d, at[k] = {x, y};
        }
    }
    IL_FreeComponentLabels(&labels, &rects, &counts);
    for (int k = 0; k < 4; ++k)
        if (best[k] < 1e18) out.push_back(at[k]);
    return out;
}

int Align(IL_IMAGE a, IL_IMAGE b, IL_POINT32 shift, ImagePtr *oa, ImagePtr *ob) {
    IL_IMAGE x = nullptr, y = nullptr;
    IL_ALIGN_PARAM p{};
    p.size = sizeof p;
    p.dx = shift.x;
    p.dy = shift.y;
    IL_ALIGN_RESULT r{sizeof r, &x, &y};
    const int rc = IL_AlignPagePair(a, b, &p, &r);
    oa->reset(x);
    ob->reset(y);
    return rc;
}

}  // namespace

TEST(CustAlign, MarkCentresAfterAlignment) {
    const int n = FormsPagesPerRow();
    std::printf("%-5s %-8s %6s %8s %10s\n", "dpi", "fault", "pairs", "aligned", "max dist");
    // The seeded sample is one clean pair; noisy pairs join with more pages a row.
    for (bool fault : {false, true}) {
        if (fault && n == 1) continue;
        TempDir dir;
        const std::vector<FormPage> pages = MakeForms(dir.path(), "pair", 300, n, 136 + fault, false, fault);
        ASSERT_EQ(int(pages.size()), 2 * n);
        int aligned = 0;
        double worst = 0;
        for (size_t k = 0; k + 1 < pages.size(); k += 2) {
            ImagePtr a, b;
            const int rc = Align(pages[k].image.get(), pages[k + 1].image.get(), IL_POINT32{0, 0}, &a, &b);
            EXPECT_EQ(rc, 0) << pages[k].path;
            if (rc != 0) continue;
            EXPECT_EQ(a->block->width, b->block->width);
            EXPECT_EQ(a->block->height, b->block->height);
            const int size = pages[k].truth["size"];
            const auto ca = MarkCentres(a.get(), size), cb = MarkCentres(b.get(), size);
            if (ca.size() != 4 || cb.size() != 4) {
                ADD_FAILURE() << pages[k].path << ": a painted mark is missing";
                std::printf("  %s: marks %zu and %zu\n", pages[k].path.c_str(), ca.size(), cb.size());
                continue;
            }
            double d = 0;
            for (int m = 0; m < 4; ++m) d = std::max(d, std::hypot(ca[m].first - cb[m].first, ca[m].second - cb[m].second));
            worst = std::max(worst, d);
            aligned += d <= 3.0;
            if (d > 3.0) std::printf("  %s: %.1f pixels apart\n", pages[k].path.c_str(), d);
        }
        std::printf("%-5d %-8s %6d %8d %10.1f\n", 300, fault ? "faulted" : "clean", n, aligned, worst);
        EXPECT_LE(worst, 3.0) << (fault ? "faulted" : "clean");
    }
}

TEST(CustAlign, EdgeCases) {
    TempDir dir;
    const std::vector<FormPage> pages = MakeForms(dir.path(), "pair", 150, 1, 7, false, false);
    ASSERT_EQ(pages.size(), 2u);
    IL_IMAGE a = pages[0].image.get();
    ImagePtr oa, ob;
    // A shift as large as the page is refused, never sized into an image.
    EXPECT_EQ(Align(a, a, IL_POINT32{int(a->block->width) + 5, 0}, &oa, &ob), IL_ERR_PARAM);
    EXPECT_EQ(Align(a, a, IL_POINT32{0, -2000000000}, &oa, &ob), IL_ERR_PARAM);
    EXPECT_EQ(oa, nullptr);
    // Equal mark distances: the second page is resampled to its own width and
    // shifted; the first is copied.
    ASSERT_EQ(Align(a, a, IL_POINT32{0, 0}, &oa, &ob), 0);
    int32_t alike = 0;
    ASSERT_EQ(IL_ImagesAlike(oa.get(), ob.get(), 0, &alike), 0);
    EXPECT_EQ(alike, 1);
    // A third mark in the top band.
    ImagePtr three(IL_CopyRect(a, nullptr, 0, nullptr, nullptr));
    const int c = int(three->block->width) / 2, sz = 42;
    for (int y = 60; y < 60 + sz; ++y)
        for (int x = c - sz / 2; x < c + sz / 2; ++x) {
            const bool arm = std::abs(x - c) < sz / 6 || std::abs(y - 60 - sz / 2) < sz / 6;
            if (arm) std::memset(IL_Row(three.get(), uint32_t(y)) + x * 3, 0, 3);
        }
    EXPECT_EQ(Align(three.get(), a, IL_POINT32{0, 0}, &oa, &ob), IL_ERR_MEMORY);
    // Zero mark distance: no division.
    const IL_RECT same[4] = {{10, 10, 40, 40}, {10, 10, 40, 40}, {10, 500, 40, 530}, {90, 500, 120, 530}};
    IL_IMAGE x = nullptr, y = nullptr;
    EXPECT_EQ(IL_AlignByMarks(a, a, same, same, IL_POINT32{0, 0}, &x, &y), IL_ERR_MEMORY);
    EXPECT_EQ(x, nullptr);
    // The sheet cut out of its backing: no edge to deskew by, a failure, not
    // pages left askew.
    const int mg = pages[0].truth["margin"];
    const IL_RECT inner{mg + 2, mg + 2, int(a->block->width) - mg - 2, int(a->block->height) - mg - 2};
    ImagePtr bare(IL_CopyRect(a, &inner, 0, nullptr, nullptr));
    EXPECT_EQ(Align(bare.get(), bare.get(), IL_POINT32{0, 0}, &oa, &ob), -8);
    EXPECT_EQ(oa, nullptr);
    int32_t flag = 0;
    EXPECT_EQ(IL_ImagesAlike(a, a, 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(IL_ImagesAlike(a, three.get(), 0, &flag), 0);
    EXPECT_EQ(flag, 1) << "one mark is under a tenth of the page";
}
