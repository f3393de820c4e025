// ROI processes: strategy choice, copies in the barcode's frame, edges,
// rotated poses and a new location on the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "detect_test_util.h"
#include "roi_process.h"

using namespace BarcodeDetector;

namespace {

// The value changes by 7 per column and 13 per row, modulo 256, so a copy displaced by a single
// pixel either way no longer matches. Pixel (30, 35), for example, is 665 & 0xFF = 153.
dtest::Image Pattern(uint32_t w, uint32_t h) {
    auto img = dtest::Page(IL_TYPE_GRAY8, w, h, 300);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) IL_Row(img.get(), y)[x] = uint8_t((x * 7 + y * 13) & 0xFF);
    return img;
}

// The angle is in radians here; the turned case passes kHalfPi.
std::shared_ptr<CInnerBarcodeLocation> At(IL_RECT r, double angle = 0.0) {
    auto loc = std::make_shared<CInnerBarcodeLocation>(r);
    loc->SetAngle(&angle);
    return loc;
}

// The rectangle r is in page coordinates, while GetROI takes one relative to the barcode's centre.
// Sizes are compared first, so that memcmp never reads beyond a row of the smaller image. Rows are
// compared one by one over the width alone, leaving out any padding; with 8-bit grey the width is
// also the byte count.
bool SameAsCopy(IL_IMAGE roi, IL_IMAGE page, IL_RECT r) {
    dtest::Image want(IL_CopyRect(page, &r, 0, nullptr, nullptr));
    if (!roi || !want || roi->block->width != want->block->width || roi->block->height != want->block->height)
        return false;
    for (uint32_t y = 0; y < roi->block->height; ++y)
        if (std::memcmp(IL_Row(roi, y), IL_Row(want.get(), y), roi->block->width) != 0) return false;
    return true;
}

}  // namespace

TEST(DetectROIProcess, HalfTheImageTakesTheLocalStrategy) {
    auto page = Pattern(100, 100);
    const IL_RECT beyond{-50, -40, 51, 0};  // one pixel past the right edge of a whole-page copy
    // A 50 x 100 box covers exactly half of the 10000 pixels and still goes the local way; 51 x
    // 100 is just over half and takes the whole page.
    for (auto [loc_right, clipped] : {std::pair{50, true}, {51, false}}) {
        IROIProcess roi;
        ASSERT_EQ(roi.Prepare(page.get(), At({0, 0, loc_right, 100})), 0);
        // Centre (25, 50): local cuts clip, whole-page ones refuse what leaves the copy.
        dtest::Image out(roi.GetROI(&beyond));
        EXPECT_EQ(out != nullptr, clipped) << loc_right;
    }
}

TEST(DetectROIProcess, WholeImageAtAngleZeroCopiesShiftedByTheCentre) {
    auto page = Pattern(100, 100);
    IROIProcess roi;
    ASSERT_EQ(roi.Prepare(page.get(), At({0, 0, 80, 80})), 0);  // centre (40, 40)
    EXPECT_TRUE(roi.IsReady());
    // Adding the centre (40, 40) gives {30, 35, 50, 55} on the page.
    const IL_RECT r{-10, -5, 10, 15};
    dtest::Image out(roi.GetROI(&r));
    EXPECT_TRUE(SameAsCopy(out.get(), page.get(), {30, 35, 50, 55}));
    // The right edge is exclusive: 40 + 60 = 100 just fits the page, 40 + 61 = 101 is refused
    // rather than clipped.
    const IL_RECT edge{-40, -40, 60, 0}, past{-40, -40, 61, 0};
    dtest::Image at_edge(roi.GetROI(&edge)), past_edge(roi.GetROI(&past));
    EXPECT_TRUE(at_edge);
    EXPECT_FALSE(past_edge);
    const IL_RECT inside_out{5, 0, 4, 3};
    EXPECT_EQ(roi.GetROI(&inside_out), nullptr);
}

// A 40 x 40 box is well below half the page. The same cut that the whole-image strategy refuses,
// reaching column 101, comes back here shortened to 100 columns.
TEST(DetectROIProcess, LocalStrategyClipsToThePage) {
    auto page = Pattern(100, 100);
    IROIProcess roi;
    ASSERT_EQ(roi.Prepare(page.get(), At({20, 20, 60, 60})), 0);  // centre (40, 40)
    const IL_RECT r{-10, -5, 10, 15};
    dtest::Image out(roi.GetROI(&r));
    EXPECT_TRUE(SameAsCopy(out.get(), page.get(), {30, 35, 50, 55}));
    const IL_RECT past{-40, -40, 61, 0};
    dtest::Image clipped(roi.GetROI(&past));
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->block->width, 100u);
}

TEST(DetectROIProcess, NewLocationOnTheSameImageTakesItsOwnPose) {
    auto page = Pattern(100, 100);
    IROIProcess roi;
    ASSERT_EQ(roi.Prepare(page.get(), At({0, 0, 80, 80})), 0);
    // Both boxes cover more than half the page, so image and strategy stay the same and only the
    // pose differs. A centre left over from the first call would cut {35, 35, 45, 45} instead of
    // {45, 40, 55, 50}.
    ASSERT_EQ(roi.Prepare(page.get(), At({10, 10, 90, 80})), 0);  // centre (50, 45)
    const IL_RECT r{-5, -5, 5, 5};
    dtest::Image out(roi.GetROI(&r));
    EXPECT_TRUE(SameAsCopy(out.get(), page.get(), {45, 40, 55, 50}));
}

TEST(DetectROIProcess, TurnedPoseAgreesBetweenStrategies) {
    // A dark dot at (60, 40): ten pixels from the centre (60, 50) against the
    // barcode's x axis when the barcode stands at a quarter turn.
    for (IL_RECT box : {IL_RECT{20, 10, 100, 90}, IL_RECT{40, 30, 80, 70}}) {
        auto page = dtest::Page(IL_TYPE_GRAY8, 120, 100, 300);
        dtest::Fill(page.get(), {58, 38, 63, 43}, 0);
        IROIProcess roi;
        ASSERT_EQ(roi.Prepare(page.get(), At(box, kHalfPi)), 0);
        // The middle of this cut is (10, 0) in the barcode's frame, which the quarter turn maps to
        // the dot at (60, 40). Turning the wrong way would show the white page at (60, 60).
        const IL_RECT r{4, -6, 16, 6};
        dtest::Image out(roi.GetROI(&r));
        ASSERT_TRUE(out) << box.left;
        const uint8_t mid = dtest::Pixel(out.get(), int(out->block->width / 2), int(out->block->height / 2));
        EXPECT_LT(mid, 128) << box.left;
    }
}

// Before Prepare, and again after Clear, GetROI returns null. Clear succeeds even when nothing was
// prepared, and a Prepare refused for a null argument doesn't prevent a later valid one.
TEST(DetectROIProcess, UnpreparedProcess) {
    IROIProcess roi;
    const IL_RECT r{0, 0, 1, 1};
    EXPECT_EQ(roi.GetROI(&r), nullptr);
    EXPECT_EQ(roi.Clear(), 0);
    EXPECT_FALSE(roi.IsReady());
    EXPECT_FALSE(roi.IsBusy());
    auto page = Pattern(10, 10);
    EXPECT_EQ(roi.Prepare(nullptr, At({0, 0, 1, 1})), -32765);
    EXPECT_EQ(roi.Prepare(page.get(), nullptr), -32765);
    ASSERT_EQ(roi.Prepare(page.get(), At({0, 0, 2, 2})), 0);
    EXPECT_TRUE(roi.IsSameImage(page.get()));
    EXPECT_EQ(roi.Clear(), 0);
    EXPECT_EQ(roi.GetROI(&r), nullptr);
}
