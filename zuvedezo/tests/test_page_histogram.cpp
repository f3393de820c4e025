// Histogram analysis: occupied extremes, peaks and valleys of the 64-bin
// histogram, methods that do nothing, and what the free call releases.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

ImagePtr Levels(const std::vector<std::pair<int, int>> &runs) {
    int n = 0;
    for (auto &r : runs) n += r.second;
    ImagePtr img = NewImg(IL_TYPE_GRAY8, uint32_t(n), 1);
    uint32_t x = 0;
    for (auto &r : runs)
        for (int i = 0; i < r.second; ++i) Px(img.get(), x++, 0) = uint8_t(r.first);
    return img;
}

IL_HIST_ANALYSIS Asking() {
    static IL_HIST_ENTRY want;
    IL_HIST_ANALYSIS a = {};
    a.nSize = 52;
    a.pPeaks = a.pValleys = &want;
    return a;
}

TEST(Histogram, ExtremesByMethod) {
    ImagePtr img = Levels({{7, 3}, {90, 5}, {201, 2}});
    struct Case {
        uint32_t method;
        int32_t max, max_count, min, min_count;
    } cases[] = {{0, 201, 2, 0, 0}, {1, 0, 0, 7, 3}, {5, 201, 2, 7, 3}};
    for (const Case &c : cases) {
        IL_HIST_ANALYSIS a = {};
        a.nSize = 52;
        ASSERT_EQ(IL_AnalyzeHistogram(img.get(), c.method, &a), 0);
        EXPECT_EQ(a.nMaxLevel, c.max) << c.method;
        EXPECT_EQ(a.nMaxLevelCount, c.max_count) << c.method;
        EXPECT_EQ(a.nMinLevel, c.min) << c.method;
        EXPECT_EQ(a.nMinLevelCount, c.min_count) << c.method;
    }
    static_assert(sizeof(IL_HIST_ANALYSIS) == 52, "packed record");
}

TEST(Histogram, PeaksAndValleysOn64Bins) {
    // All pixels at 200: bin 50 is the peak, bin 51 the valley.
    ImagePtr one = Levels({{200, 40}});
    IL_HIST_ANALYSIS a = Asking();
    ASSERT_EQ(IL_AnalyzeHistogram(one.get(), 4, &a), 0);
    ASSERT_EQ(a.nPeakCount, 1);
    ASSERT_EQ(a.nValleyCount, 1);
    EXPECT_EQ(a.pPeaks[0].nGrayLevel, 200);
    EXPECT_EQ(a.pPeaks[0].nPixelCount, 40);
    EXPECT_EQ(a.pValleys[0].nGrayLevel, 207);
    EXPECT_EQ(a.pValleys[0].nPixelCount, 0);
    IL_FreeHistogramAnalysis(&a);
    EXPECT_EQ(static_cast<IL_HIST_ENTRY *>(a.pPeaks), nullptr);
    // Rising into the last bin: a peak among 252..255, the higher level on a tie.
    ImagePtr top = Levels({{100, 2}, {253, 5}, {255, 5}});
    a = Asking();
    ASSERT_EQ(IL_AnalyzeHistogram(top.get(), 4, &a), 0);
    ASSERT_EQ(a.nPeakCount, 2);
    EXPECT_EQ(a.pPeaks[1].nGrayLevel, 255);
    EXPECT_EQ(a.pPeaks[1].nPixelCount, 5);
    ASSERT_GE(a.nValleyCount, 1);
    EXPECT_EQ(a.pValleys[0].nGrayLevel, 107) << "first empty level of the bin after the first peak";
    IL_FreeHistogramAnalysis(&a);
    // Only the lists asked for are made.
    a = {};
    a.nSize = 52;
    ASSERT_EQ(IL_AnalyzeHistogram(top.get(), 4, &a), 0);
    EXPECT_EQ(static_cast<IL_HIST_ENTRY *>(a.pPeaks), nullptr);
    EXPECT_EQ(a.nPeakCount, 0);
}

TEST(Histogram, OtherMethodsRefusalsAndFreeing) {
    ImagePtr img = Levels({{50, 4}});
    for (int32_t m : {2, 3, 6, 99, -4}) {
        IL_HIST_ANALYSIS a = Asking();
        a.nMaxLevel = -5;
        const IL_HIST_ANALYSIS before = a;
        EXPECT_EQ(IL_AnalyzeHistogram(img.get(), m, &a), 0) << m;
        EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0) << m;
    }
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 4, 4);
    IL_HIST_ANALYSIS a = Asking();
    EXPECT_EQ(IL_AnalyzeHistogram(rgb.get(), 4, &a), IL_ERR_PARAM);
    EXPECT_EQ(IL_AnalyzeHistogram(nullptr, 4, &a), IL_ERR_PARAM);
    EXPECT_EQ(IL_AnalyzeHistogram(img.get(), 4, nullptr), IL_ERR_PARAM);
    // Counts of 0: the (caller's) pointers are not freed.
    EXPECT_EQ(IL_FreeHistogramAnalysis(&a), 0);
    EXPECT_NE(static_cast<IL_HIST_ENTRY *>(a.pPeaks), nullptr);
    EXPECT_EQ(IL_FreeHistogramAnalysis(nullptr), 0);
    // A list that cannot be had: an error and nothing left allocated.
    a = Asking();
    IL_SetAllocFailure(1, 1);
    EXPECT_EQ(IL_AnalyzeHistogram(img.get(), 4, &a), IL_ERR_FAIL);
    IL_SetAllocFailure(0, 0);
    EXPECT_EQ(static_cast<IL_HIST_ENTRY *>(a.pPeaks), nullptr);
    EXPECT_EQ(static_cast<IL_HIST_ENTRY *>(a.pValleys), nullptr);
}

}  // namespace
