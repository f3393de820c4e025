// Projections of a region of interest.
#include <gtest/gtest.h>

#include "detect_test_util.h"
#include "roi_info.h"

using namespace BarcodeDetector;

namespace {

// A colour page with vertical bars 4 wide, 4 apart, in [x0, x1) x [y0, y1).
dtest::Image BarPage(int x0, int y0, int x1, int y1) {
    auto page = dtest::Page(IL_TYPE_RGB24, 300, 200, 300);
    // Only the start of a bar is tested against x1, so the last bar keeps its full 4 columns even
    // where x1 cuts into it.
    for (int x = x0; x < x1; x += 8) dtest::Fill(page.get(), {x, y0, x + 4, y1}, 0);
    return page;
}

}  // namespace

// Bars start at 110, 118 and so on up to 222, which makes 15 bands. Their left and right are page
// columns, not offsets into the region: the first is at 110, not 10. The top stays 0 although the
// region starts at row 10.
TEST(DetectROIInfo, VerticalBandsInImageColumns) {
    auto page = BarPage(110, 20, 230, 180);
    auto info = std::make_shared<ROIInfoWithoutBoundary>();
    EXPECT_TRUE(info->Assign(page.get(), {100, 10, 250, 190}, {0, 0, 0, 0}));
    std::vector<IL_PROJECT_INFO> bands;
    ASSERT_TRUE(info->ROIProjection(IL_PROJECTION_VERTICAL, MLROIInfo::Whole, bands));
    ASSERT_EQ(bands.size(), 15u);
    for (const auto &b : bands) {
        EXPECT_GE(b.rect.left, 100);
        EXPECT_GE(b.rect.right, b.rect.left);
        EXPECT_EQ(b.rect.top, 0);
    }
    EXPECT_EQ(bands[0].rect.left, 110);
    // The right edge is inclusive: 110 + 4 - 1.
    EXPECT_EQ(bands[0].rect.right, 113);
}

// Ten bars start at rows 50 to 140. The bands are given in page rows, so the first top is 50 and
// not 10, its distance from the region's top.
TEST(DetectROIInfo, HorizontalBandsStayInTheRoiRows) {
    auto page = dtest::Page(IL_TYPE_RGB24, 300, 200, 300);
    for (int y = 50; y < 150; y += 10) dtest::Fill(page.get(), {20, y, 280, y + 5}, 0);
    auto info = std::make_shared<ROIInfoWithoutBoundary>();
    info->Assign(page.get(), {0, 40, 300, 160}, {0, 0, 0, 0});
    std::vector<IL_PROJECT_INFO> bands;
    ASSERT_TRUE(info->ROIProjection(IL_PROJECTION_HORIZONTAL, MLROIInfo::Whole, bands));
    ASSERT_EQ(bands.size(), 10u);
    for (const auto &b : bands) {
        EXPECT_GE(b.rect.top, 40);
        EXPECT_LE(b.rect.bottom, 160);
    }
    EXPECT_EQ(bands[0].rect.top, 50);
}

TEST(DetectROIInfo, RefusedProjections) {
    auto page = BarPage(110, 20, 230, 180);
    auto info = std::make_shared<ROIInfoWithoutBoundary>();
    info->Assign(page.get(), {100, 10, 250, 190}, {0, 0, 0, 0});
    // Three dummy entries show whether a refused call touches the list: the InBoundary request
    // leaves them alone, the unknown direction empties it.
    std::vector<IL_PROJECT_INFO> bands(3);
    EXPECT_FALSE(info->ROIProjection(IL_PROJECTION_VERTICAL, MLROIInfo::InBoundary, bands));
    EXPECT_EQ(bands.size(), 3u);
    EXPECT_FALSE(info->ROIProjection(2, MLROIInfo::Whole, bands));
    EXPECT_TRUE(bands.empty());
    auto gray = dtest::Page(IL_TYPE_GRAY8, 300, 200, 300);
    info->Assign(gray.get(), {0, 0, 300, 200}, {0, 0, 0, 0});
    EXPECT_FALSE(info->ROIProjection(IL_PROJECTION_VERTICAL, MLROIInfo::Whole, bands));
    // A strip with too little ink per line: success without bands.
    auto sparse = dtest::Page(IL_TYPE_RGB24, 100, 50, 300);
    // The dot puts only 2 dark pixels of 100 into each of its two rows.
    dtest::Fill(sparse.get(), {10, 10, 12, 12}, 0);
    info->Assign(sparse.get(), {0, 0, 100, 50}, {0, 0, 0, 0});
    EXPECT_TRUE(info->ROIProjection(IL_PROJECTION_HORIZONTAL, MLROIInfo::Whole, bands));
    EXPECT_TRUE(bands.empty());
    // The slot already holds the page's image. The refused call must leave the pointer as it was,
    // since the page still owns that image.
    IL_IMAGE held = page.get();
    EXPECT_FALSE(info->CopyWholeImage(&held));
    EXPECT_EQ(held, page.get());
    EXPECT_FALSE(info->CopyWholeImage(nullptr));
}
