// The image work of the variant steps and the multi-gamma spectrum measure.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "detect_test_util.h"
#include "spectrum_measure.h"
#include "variant_images.h"

using namespace BarcodeRecognizeObject;
using dtest::Image;

namespace {

// Computes the transform straight from its definition, one full sum over the image per
// coefficient. It is slow but simple enough to serve as a reference for small sizes.
std::vector<std::complex<double>> NaiveSpectrum(const std::vector<double> &v, uint32_t w, uint32_t h) {
    std::vector<std::complex<double>> out(size_t(w) * h);
    const double pi = 3.141592653589793;
    // Only rows 0 to h / 2 are filled and the rest stay zero, the same layout the fast version
    // returns. For 5 x 7 that is 4 rows, or 20 of 35 values.
    for (uint32_t ky = 0; ky <= h / 2; ++ky)
        for (uint32_t kx = 0; kx < w; ++kx) {
            std::complex<double> s = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    s += v[x + w * y] * std::polar(1.0, -2 * pi * (double(kx) * x / w + double(ky) * y / h));
            out[kx + w * ky] = s;
        }
    return out;
}

// The caller names the colour as r, g, b and the bytes are stored in the order the flag announces,
// so both variants show the same picture.
Image Colour(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, bool bgr) {
    IL_IMAGE img = IL_CreateImageFromBuffer(nullptr, 6, nullptr, w, 0, h, 300, 300, bgr, 0, 1, 0);
    img->flags = bgr ? (img->flags | IL_FLAG_BGR) : (img->flags & ~uint32_t(IL_FLAG_BGR));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t *p = IL_Row(img, y) + 3 * x;
            p[0] = bgr ? b : r, p[1] = g, p[2] = bgr ? r : b;
        }
    return Image(img);
}

}  // namespace

TEST(SpectrumMeasure, MatchesNaiveTransform) {
    std::mt19937 rng(7);
    // One size is odd in both directions and one is even, because h / 2 falls differently: 7 gives
    // rows 0 to 3, and 4 gives rows 0 to 2.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{5, 7}, {6, 4}}) {
        std::vector<double> v(w * h);
        for (double &x : v) x = double(rng() % 256);
        const auto fast = RealSpectrum2D(v, w, h), slow = NaiveSpectrum(v, w, h);
        ASSERT_EQ(fast.size(), slow.size());
        for (size_t i = 0; i < fast.size(); ++i) EXPECT_LT(std::abs(fast[i] - slow[i]), 1e-9) << w << "x" << h << " @" << i;
        // Nothing beyond the halved axis is written.
        for (size_t i = size_t(w) * (h / 2 + 1); i < fast.size(); ++i) EXPECT_EQ(fast[i], 0.0);
    }
}

TEST(SpectrumMeasure, WindowTable) {
    struct Case {
        uint32_t w, h, x0, y0, ww, wh;
    } cases[] = {{400, 300, 125, 75, 150, 150}, {2000, 3000, 920, 1420, 160, 160}, {159, 159, 0, 0, 159, 159},
                 {160, 160, 40, 40, 80, 80},    {100, 1000, 0, 420, 100, 160}};
    for (const Case &c : cases) {
        // The window is centred in every case: (400 - 150) / 2 = 125 and (3000 - 160) / 2 = 1420.
        // The pair 159 and 160 marks the step where a page is no longer used whole but cut to an
        // 80 x 80 window.
        const AnalysisWindow a = MultiGammaWindow(c.w, c.h);
        EXPECT_EQ(a.x0, c.x0) << c.w << "x" << c.h;
        EXPECT_EQ(a.y0, c.y0) << c.w << "x" << c.h;
        EXPECT_EQ(a.width, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(a.height, c.wh) << c.w << "x" << c.h;
    }
}

TEST(SpectrumMeasure, UniformWindowHasOneStrongValueNoiseHasMany) {
    Image flat = dtest::Page(3, 400, 300, 300, 200);
    const double r = WindowStrongRatio(flat.get());
    // The constant term itself must count as strong, so the ratio is small but not zero.
    EXPECT_GT(r, 0.0);
    EXPECT_LT(r, 0.001);  // all energy in the constant term
    Image noisy = dtest::Page(3, 400, 300, 300, 200);
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 400; ++x) IL_Row(noisy.get(), y)[x] = uint8_t(rng());
    EXPECT_GT(WindowStrongRatio(noisy.get()), 0.3);
    // Colour: each value is the mean of the three bytes of the pixel.
    Image grey = Colour(400, 300, 90, 120, 150, false);
    // The mean of 90, 120 and 150 is 120, while the flat gray page has 200. Equal ratios therefore
    // also show that the brightness of a uniform page does not matter.
    EXPECT_DOUBLE_EQ(WindowStrongRatio(grey.get()), r);
}

TEST(VariantImages, OtsuClosingDropsDotKeepsGapOpeningTheReverse) {
    // White page, one black dot, one black bar with a 1-px white gap.
    Image page = dtest::Page(3, 60, 40, 300, 255);
    // Right and bottom edges are exclusive, so this box is a single pixel. The bar below covers
    // columns 30 to 49 and the gap is column 40 alone.
    dtest::Fill(page.get(), {10, 10, 11, 11}, 0);
    dtest::Fill(page.get(), {30, 5, 50, 35}, 0);
    dtest::Fill(page.get(), {40, 5, 41, 35}, 255);
    IL_IMAGE closed = nullptr, opened = nullptr;
    // Light pixels count as the foreground. Closing grows them and shrinks them back, which
    // swallows a small dark dot; opening does it the other way round and swallows a thin light
    // gap.
    ASSERT_EQ(VariantOtsuMorphology(page.get(), &closed, true), 0);
    ASSERT_EQ(VariantOtsuMorphology(page.get(), &opened, false), 0);
    Image c(closed), o(opened);
    EXPECT_EQ(c->block->type, 3u);
    EXPECT_EQ(dtest::Pixel(c.get(), 10, 10), 255);  // closing drops the dot
    EXPECT_EQ(dtest::Pixel(c.get(), 40, 20), 255);  // and keeps the gap
    EXPECT_EQ(dtest::Pixel(c.get(), 35, 20), 0);
    EXPECT_EQ(dtest::Pixel(o.get(), 10, 10), 0);    // opening keeps the dot
    EXPECT_EQ(dtest::Pixel(o.get(), 40, 20), 0);    // and fills the gap
    EXPECT_EQ(dtest::Pixel(page.get(), 10, 10), 0); // source untouched
}

TEST(VariantImages, WhiteChannelDropsRedStampKeepsBars) {
    for (bool bgr : {false, true}) {
        Image page = Colour(80, 40, 255, 255, 255, bgr);
        for (uint32_t y = 5; y < 35; ++y)
            for (uint32_t x = 0; x < 80; ++x) {
                uint8_t *p = IL_Row(page.get(), y) + 3 * x;
                // The bars are 3 px wide and start at column 6, since 5 / 3 is odd. Column 6 is
                // therefore black and is the one sampled below.
                if (x >= 5 && x < 30 && (x / 3) % 2 == 0) p[0] = p[1] = p[2] = 0;  // bars
                if (x >= 50 && x < 70) p[bgr ? 2 : 0] = 255, p[1] = 0, p[bgr ? 0 : 2] = 0;  // red stamp
            }
        IL_IMAGE out = nullptr;
        ASSERT_EQ(VariantWhiteChannelOtsu(page.get(), &out), 0);
        Image bw(out);
        ASSERT_EQ(bw->block->type, 0u);
        // Pixels are packed with the leftmost in the highest bit: x = 60 is in byte 7, shifted
        // right by 3.
        auto bit = [&](int x, int y) { return (IL_Row(bw.get(), y)[x / 8] >> (7 - x % 8)) & 1; };
        // The samples are compared with each other and not with 0 or 1, so the test does not
        // depend on which bit value means black.
        EXPECT_NE(bit(6, 20), bit(60, 20)) << "bars dark, stamp light";
        EXPECT_EQ(bit(60, 20), bit(75, 2)) << "stamp like the paper";
    }
}

TEST(VariantImages, LumianceValuesWhateverTheChannelOrder) {
    // The expected values pin down a curve and not a plain average: black and white stay, while a
    // mid gray of 128 rises to 137.
    struct Case {
        uint8_t r, g, b, want;
    } cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0}, {128, 128, 128, 137}, {255, 0, 0, 136}, {0, 0, 255, 82}};
    for (bool bgr : {false, true})
        for (const Case &c : cases) {
            Image img = Colour(4, 3, c.r, c.g, c.b, bgr);
            IL_IMAGE out = nullptr;
            ASSERT_EQ(VariantLumiance(img.get(), &out), 0);
            Image g(out);
            EXPECT_EQ(g->block->type, 3u);
            EXPECT_EQ(dtest::Pixel(g.get(), 1, 1), c.want) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    // Gray: an equal copy, never the source itself.
    Image gray = dtest::Page(3, 5, 5, 300, 77);
    IL_IMAGE out = nullptr;
    ASSERT_EQ(VariantLumiance(gray.get(), &out), 0);
    Image g(out);
    EXPECT_NE(out, gray.get());
    // A gray source keeps its value 77, so the curve expected for colour pixels is not applied to
    // it.
    EXPECT_EQ(dtest::Pixel(g.get(), 2, 2), 77);
}

TEST(VariantImages, RefusalsLeaveNoImage) {
    Image gray = dtest::Page(3, 20, 20, 300, 128);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(VariantJumpPoint(gray.get(), &out), -32765);
    EXPECT_EQ(out, nullptr);
    Image bits = dtest::Page(0, 20, 20, 300, 0xFF);
    EXPECT_EQ(VariantGammaTreatment(bits.get(), &out), -32765);
    EXPECT_EQ(out, nullptr);
    // A 1-bit image is answered with 1 here, not with a negative error code as in the gamma
    // treatment above. Callers have to treat both as no image.
    EXPECT_EQ(StandardizeForGamma(bits.get(), &out), 1);
    EXPECT_EQ(out, nullptr);
    // Threshold128 keeps the colour type, two levels only.
    Image colour = Colour(10, 10, 200, 100, 30, false);
    ASSERT_EQ(VariantThreshold128(colour.get(), &out), 0);
    Image t(out);
    EXPECT_EQ(t->block->type, 6u);
    for (int k = 0; k < 3; ++k) {
        // Offset 9 is the first byte of the pixel at x = 3. The source bytes 200, 100 and 30 lie
        // on both sides of 128, and the test accepts either level for each.
        const uint8_t v = IL_Row(t.get(), 3)[9 + k];
        EXPECT_TRUE(v == 0 || v == 255);
    }
}
