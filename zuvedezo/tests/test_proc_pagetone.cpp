// Automatic page tone: the curve around the background level, colour pixels
// following their largest sample, the edge margins and the degenerate anchors.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

template <class P>
void Curve(P *p, float power, float brightness, float gain) {
    p->fPower = power;
    p->fContrast = 1;
    p->fBrightness = brightness;
    p->fDarkPower = p->fLightPower = 1;
    p->fDarkGain = p->fLightGain = gain;
    p->fDarkOffset = p->fLightOffset = 0;
}

IL_PAGETONE_PARAM Page(float power, float brightness, float gain) {
    IL_PAGETONE_PARAM p{};
    p.nSize = 48;
    Curve(&p, power, brightness, gain);
    return p;
}

IL_PAGETONE_EDGE_PARAM Edges(float margin, float power, float brightness, float gain) {
    IL_PAGETONE_EDGE_PARAM p{};
    p.nSize = 68;
    p.fLeftMargin = p.fTopMargin = p.fRightMargin = p.fBottomMargin = margin;
    p.fEdgeBlend = 0.5f;
    p.fEdgeFloor = 40;
    p.fSatLimit = 0.1f;
    Curve(&p, power, brightness, gain);
    return p;
}

ImagePtr TwoLevels(int type, uint8_t a, uint8_t b) {
    ImagePtr img = NewImg(type, 60, 40, 100);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 60; ++x)
            for (int k = 0; k < (type == IL_TYPE_RGB24 ? 3 : 1); ++k) Px(img.get(), x, y, k) = uint8_t((y < 20 ? a : b) + x % 3);
    return img;
}

template <class F, class P>
ImagePtr Toned(F f, IL_IMAGE img, const P &p) {
    IL_IMAGE out = nullptr;
    EXPECT_EQ(f(img, &out, &p), 0);
    return ImagePtr(out);
}

}  // namespace

TEST(PageTone, NeutralCurveIsTheIdentity) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = TwoLevels(type, 60, 190);
        ImagePtr r = Toned(IL_AutoPageTone, img.get(), Page(1, 0, 1));
        ASSERT_TRUE(r);
        EXPECT_TRUE(SamePixels(r.get(), img.get()));
    }
}

TEST(PageTone, ColourFollowsTheLargestSample) {
    // Power 0 makes every level transform to 255 + brightness: a flat table of 200.
    ImagePtr img = TwoLevels(IL_TYPE_RGB24, 60, 190);
    for (int k = 0; k < 3; ++k) Px(img.get(), 0, 0, k) = uint8_t(100 - 50 * k), Px(img.get(), 1, 0, k) = 0;
    ImagePtr r = Toned(IL_AutoPageTone, img.get(), Page(0, -55, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(Px(r.get(), 0, 0, 0), 200);
    EXPECT_EQ(Px(r.get(), 0, 0, 1), 100);
    EXPECT_EQ(Px(r.get(), 0, 0, 2), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Px(r.get(), 1, 0, k), 0) << "black stays black";
    EXPECT_EQ(Px(r.get(), 30, 30, 0), 200);
}

TEST(PageTone, InnerPixelsOfTheEdgeVariantUseThePageTable) {
    // Margins of 0.1 inch at 100 dpi: 10 pixels; a curve that brightens the page.
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = TwoLevels(type, 60, 190);
        ImagePtr page = Toned(IL_AutoPageTone, img.get(), Page(0.8f, 10, 1.2f));
        ImagePtr edges = Toned(IL_AutoPageToneEdges, img.get(), Edges(0.1f, 0.8f, 10, 1.2f));
        ASSERT_TRUE(page && edges);
        const int K = type == IL_TYPE_RGB24 ? 3 : 1;
        for (uint32_t y = 10; y < 30; ++y)
            for (uint32_t x = 10; x < 50; ++x)
                for (int k = 0; k < K; ++k) ASSERT_NEAR(Px(edges.get(), x, y, k), Px(page.get(), x, y, k), K == 3 ? 1 : 0);
        // Inside the margin the anchor is lower: the paper there comes out at least as bright.
        EXPECT_GE(Px(edges.get(), 0, 39), Px(page.get(), 0, 39));
    }
}

TEST(PageTone, DegenerateAnchorsAndMarginsStayDefined) {
    // A uniform white page has no split (anchor 255), and margins of no whole
    // pixel do not count: both give the plain table, white stays white.
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        ImagePtr img = NewImg(type, 20, 20, 100);
        FillGray(img.get(), 255);
        ImagePtr a = Toned(IL_AutoPageTone, img.get(), Page(1, 0, 1));
        ImagePtr b = Toned(IL_AutoPageToneEdges, img.get(), Edges(0.0f, 1, 0, 1));
        ImagePtr c = Toned(IL_AutoPageToneEdges, img.get(), Edges(0.001f, 1, 0, 1));
        ASSERT_TRUE(a && b && c);
        EXPECT_TRUE(SamePixels(a.get(), img.get()));
        EXPECT_TRUE(SamePixels(b.get(), img.get()));
        EXPECT_TRUE(SamePixels(c.get(), img.get()));
    }
    const IL_PAGETONE_PARAM p = Page(1, 0, 1);
    IL_IMAGE out = nullptr;
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    EXPECT_EQ(IL_AutoPageTone(bw.get(), &out, &p), -4);
    EXPECT_EQ(IL_AutoPageTone(nullptr, &out, &p), -32765);
    EXPECT_EQ(IL_AutoPageToneEdges(bw.get(), &out, nullptr), -32765);
}
