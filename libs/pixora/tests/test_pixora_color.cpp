// Colour conversions against independent formulas, round trips, and the tone operations.
#include <algorithm>
#include <cmath>
#include <functional>

#include "pixora_test_util.h"

namespace {

// Aggregate order is blue, green, red; the initialisers in Palette rely on it.
struct Bgr {
    int b, g, r;
};

// Every combination of six levels per channel, one pixel each, in one row.
std::vector<Bgr> Palette() {
    std::vector<Bgr> v;
    // Steps of 51 hit 0 and 255 exactly (5 * 51), giving 6 * 6 * 6 = 216 colours; the two added
    // below make 218.
    for (int b = 0; b < 256; b += 51)
        for (int g = 0; g < 256; g += 51)
            for (int r = 0; r < 256; r += 51) v.push_back({b, g, r});
    // These two lie off the 51 grid, so the conversions also meet uneven ratios and very dark
    // samples.
    v.push_back({10, 200, 30});
    v.push_back({1, 2, 3});
    return v;
}

Image Row(const std::vector<Bgr> &c, bool rgb) {
    Image img = Make(int(c.size()), 1, 3);
    for (size_t i = 0; i < c.size(); ++i) {
        // The row step can be ignored only because the image has a single row.
        unsigned char *p = img->data + i * 3;
        p[0] = (unsigned char)(rgb ? c[i].r : c[i].b);
        p[1] = (unsigned char)c[i].g;
        p[2] = (unsigned char)(rgb ? c[i].b : c[i].r);
    }
    return img;
}

// The caller picks ch to suit the code's output. A refused conversion still returns d, so tests
// look at the pixels or at the recorded codes to notice it.
Image Convert(const Image &src, int code, int ch) {
    Image d = Make(src->width, src->height, ch);
    pxo_ConvertColor(src.get(), d.get(), code);
    return d;
}

// Textbook forms in double precision (no fixed point, no tables).
std::array<double, 3> RefHsv(Bgr c) {
    const double b = c.b, g = c.g, r = c.r, mx = std::max({b, g, r}), mn = std::min({b, g, r}), d = mx - mn;
    double h = 0;
    // Which sample is largest picks the sector. For b, g, r = 10, 200, 30 green wins: 120 + 60 *
    // (10 - 30) / 190 = 113.7, stored halved as 56.8. Greys have d = 0 and keep hue 0, which also
    // avoids the division.
    if (d > 0) h = mx == r ? 60 * (g - b) / d : mx == g ? 120 + 60 * (b - r) / d : 240 + 60 * (r - g) / d;
    // Only the red sector can go negative: magenta gives 60 * (0 - 255) / 255 = -60, which becomes
    // 300.
    if (h < 0) h += 360;
    // Halving brings 0 to 360 degrees into a byte's range. Black has mx = 0 and gets saturation 0
    // instead of a division by zero.
    return {h / 2, mx > 0 ? 255 * d / mx : 0, mx};
}

std::array<double, 3> RefHls(Bgr c) {
    const double b = c.b / 255., g = c.g / 255., r = c.r / 255., mx = std::max({b, g, r}), mn = std::min({b, g, r});
    const double l = (mx + mn) / 2, d = mx - mn;
    double h = 0, s = 0;
    if (d > 0) {
        // The divisor changes at half lightness. For 10, 200, 30 the lightness is 105 / 255 =
        // 0.41, so s = 190 / 210, stored as 230.7. White would divide by 2 - 1 - 1 = 0, but d > 0
        // keeps it out.
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        h = mx == r ? 60 * (g - b) / d : mx == g ? 120 + 60 * (b - r) / d : 240 + 60 * (r - g) / d;
        if (h < 0) h += 360;
    }
    return {h / 2, l * 255, s * 255};
}

void RefXyz(Bgr c, double &X, double &Y, double &Z) {
    const double b = c.b / 255., g = c.g / 255., r = c.r / 255.;
    // The weights of each row add up to the value for white: 0.950456, 1 and 1.088754. RefLab
    // divides X and Z by the same numbers, so a change here must be carried over there.
    X = 0.412453 * r + 0.357580 * g + 0.180423 * b;
    Y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
}

std::array<double, 3> RefLab(Bgr c) {
    double X, Y, Z;
    RefXyz(c, X, Y, Z);
    // The straight piece replaces the cube root near zero. White gives 1 for all three values, so
    // L is stored as 255 and both colour axes as 128; black gives 16 / 116 three times, and the
    // differences again leave 128.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    const double fx = f(X / 0.950456), fy = f(Y), fz = f(Z / 1.088754);
    const double L = Y > 0.008856 ? 116 * fy - 16 : 903.3 * Y;
    return {L * 255 / 100, 500 * (fx - fy) + 128, 200 * (fy - fz) + 128};
}

std::array<double, 3> RefLuv(Bgr c) {
    double X, Y, Z;
    RefXyz(c, X, Y, Z);
    const double L = Y > 0.008856 ? 116 * std::cbrt(Y) - 16 : 903.3 * Y;
    const double den = X + 15 * Y + 3 * Z;
    double u = 0, v = 0;
    // Black makes den 0. Then u and v stay 0 and are stored as 134 * 255 / 354 = 96.5 and 140 *
    // 255 / 256 = 139.5, not as 0.
    if (den > 0) {
        u = 13 * L * (4 * X / den - 0.19793943);
        v = 13 * L * (9 * Y / den - 0.46831095);
    }
    return {L * 2.55, (u + 134) * 255 / 354, (v + 140) * 255 / 256};
}

std::array<double, 3> RefYCrCb(Bgr c) {
    const double y = 0.114 * c.b + 0.587 * c.g + 0.299 * c.r;
    // The result is not clamped: pure red has y = 76.2 and a second value of 178.755 * 0.713 + 128
    // = 255.45. The tolerance of 1 in the comparison covers a stored 255.
    return {y, (c.r - y) * 0.713 + 128, (c.b - y) * 0.564 + 128};
}

std::array<double, 3> RefXyz8(Bgr c) {
    double X, Y, Z;
    RefXyz(c, X, Y, Z);
    // Z of white would be 1.088754 * 255 = 277.6, so it is limited as a byte must be; X and Y
    // cannot pass 255.
    return {X * 255, Y * 255, std::min(Z * 255, 255.0)};
}

// Stored hue is a circle of 180 steps: 179.5 and 0 are 0.5 apart, not 179.5. Without this, reds
// that round across the seam would fail the comparison.
double HueDiff(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 180 - d);
}

}  // namespace

TEST(PixoraColour, PartExamples) {
    Reports r;
    Image px = MakeFrom(1, 1, 3, {10, 20, 30});
    EXPECT_EQ(Px(Convert(px, 0, 4), 0, 0), (std::vector<int>{10, 20, 30, 0}));
    EXPECT_EQ(Px(Convert(px, 2, 4), 0, 0), (std::vector<int>{30, 20, 10, 0}));
    Image red = MakeFrom(1, 1, 3, {0, 0, 255}), white = MakeFrom(1, 1, 3, {255, 255, 255});
    EXPECT_EQ(Px(Convert(red, 6, 1), 0, 0)[0], 76);
    // Code 7 takes the first sample as red, so the 255 in third place counts as blue: 0.114 * 255
    // = 29, against 0.299 * 255 = 76 for code 6.
    EXPECT_EQ(Px(Convert(red, 7, 1), 0, 0)[0], 29);
    EXPECT_EQ(Px(Convert(white, 6, 1), 0, 0)[0], 255);
    EXPECT_EQ(Px(Convert(red, 16, 3), 0, 0), (std::vector<int>{0, 255, 255}));
    // Hue is halved: green at 120 degrees reads 60, blue at 240 reads 120.
    EXPECT_EQ(Px(Convert(MakeFrom(1, 1, 3, {0, 255, 0}), 16, 3), 0, 0)[0], 60);
    EXPECT_EQ(Px(Convert(MakeFrom(1, 1, 3, {255, 0, 0}), 16, 3), 0, 0)[0], 120);
    EXPECT_EQ(Px(Convert(white, 36, 4), 0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Px(Convert(MakeFrom(1, 1, 4, {0, 0, 0, 0}), 38, 3), 0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Px(Convert(MakeFrom(1, 1, 4, {1, 2, 3, 4}), 5, 4), 0, 0), (std::vector<int>{3, 2, 1, 4}));
    EXPECT_EQ(Px(Convert(MakeFrom(1, 1, 1, {77}), 8, 4), 0, 0), (std::vector<int>{77, 77, 77, 0}));
    EXPECT_TRUE(r.codes.empty());

    Image dst = Make(1, 1, 3);
    px->xdpi = 600;
    pxo_ConvertColor(px.get(), dst.get(), 48);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadFlag);
    EXPECT_EQ(dst->xdpi, 600);  // copied before the code is checked
    Image grey = Make(1, 1, 1), other = Make(1, 1, 3);
    grey->ydpi = 150;
    // A one-channel source is refused for code 12, yet the resolution has already been copied, as
    // with the unknown code above.
    pxo_ConvertColor(grey.get(), other.get(), 12);
    EXPECT_EQ(r.TakeLast(), PXO_BadNumChannels);
    EXPECT_EQ(other->ydpi, 150);
    Image wide = Make(2, 1, 1);
    pxo_ConvertColor(px.get(), wide.get(), 6);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedSizes);
}

TEST(PixoraColour, ForwardCodesMatchIndependentFormulas) {
    Reports r;
    const std::vector<Bgr> colours = Palette();
    using Ref = std::function<std::array<double, 3>(Bgr)>;
    struct Case {
        int code;
        Ref ref;
        // Largest allowed distance, in stored levels, for each of the three outputs. The hue flag
        // makes the first output compare on the circle through HueDiff.
        double tol;
        bool hue;
    } cases[] = {
        {12, RefYCrCb, 1.0, false}, {16, RefHsv, 1.0, true}, {18, RefLab, 3.0, false}, {20, RefLuv, 2.0, false},
        {22, RefHls, 1.0, true},    {32, RefXyz8, 1.0, false},
    };
    for (const Case &c : cases) {
        // The even code reads B, G, R; the odd one R, G, B and must agree.
        Image even = Convert(Row(colours, false), c.code, 3), odd = Convert(Row(colours, true), c.code + 1, 3);
        for (size_t i = 0; i < colours.size(); ++i) {
            const auto want = c.ref(colours[i]);
            const std::vector<int> got = Px(even, int(i), 0);
            // The two orders must match exactly; the tolerance applies only against the reference.
            EXPECT_EQ(got, Px(odd, int(i), 0)) << c.code << " colour " << i;
            for (int k = 0; k < 3; ++k) {
                const double d = (k == 0 && c.hue) ? HueDiff(got[0], want[0]) : std::fabs(got[k] - want[k]);
                EXPECT_LE(d, c.tol) << "code " << c.code << " ch " << k << " bgr " << colours[i].b << "," << colours[i].g
                                    << "," << colours[i].r << " got " << got[k] << " want " << want[k];
            }
        }
    }
    // Grey and the largest sample.
    Image g6 = Convert(Row(colours, false), 6, 1), g40 = Convert(Row(colours, false), 40, 1), g44 = Convert(Row(colours, false), 44, 1);
    for (size_t i = 0; i < colours.size(); ++i) {
        const Bgr c = colours[i];
        EXPECT_LE(std::fabs(g6->data[i] - (0.114 * c.b + 0.587 * c.g + 0.299 * c.r)), 1.0);
        EXPECT_EQ(g40->data[i], std::max({c.b, c.g, c.r}));
        EXPECT_EQ(g44->data[i], g40->data[i]);
    }
    // Inks: black from the largest sample, the others scaled by what is left.
    Image inks = Convert(Row(colours, false), 36, 4);
    for (size_t i = 0; i < colours.size(); ++i) {
        const Bgr c = colours[i];
        const int mx = std::max({c.b, c.g, c.r});
        const std::vector<int> got = Px(inks, int(i), 0);
        EXPECT_EQ(got[3], 255 - mx);
        // Black would divide by zero, and greys are left out of the ink check. For 10, 200, 30 the
        // black ink is 55 and the first ink (200 - 30) * 255 / 200 = 216.75, so 217 passes. The
        // margin just above one half accepts an exact half rounded either way.
        if (mx > 0 && !(c.b == c.g && c.g == c.r)) {
            EXPECT_NEAR(got[0], (mx - c.r) * 255.0 / mx, 0.5001) << i;
        }
    }
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraColour, EveryPairRoundTrips) {
    Reports r;
    const std::vector<Bgr> colours = Palette();
    struct Case {
        // ch is the channel count of the intermediate image, and tol the worst difference accepted
        // for a single sample after the way back.
        int to, from, ch, tol;
    // Integer hue is floored in steps of 255 * 15 / 128 per sector, so a
    // saturated colour can come back up to 9 levels off.
    } cases[] = {{0, 1, 4, 0}, {2, 3, 4, 0}, {4, 4, 3, 0}, {12, 14, 3, 2}, {16, 24, 3, 9}, {18, 26, 3, 5},
                 {20, 28, 3, 4}, {22, 30, 3, 4}, {32, 34, 3, 3}};
    for (const Case &c : cases)
        for (int odd = 0; odd < 2; ++odd) {
            Image src = Row(colours, odd);
            // From 12 on, the next code up is the red-first variant, so 16 / 24 becomes 17 / 25
            // for odd rows. Codes below 12 are used unchanged for both orders.
            Image mid = Convert(src, c.to + (c.to >= 12 ? odd : 0), c.ch);
            Image back = Convert(mid, c.from + (c.from >= 12 ? odd : 0), 3);
            int worst = 0;
            for (int i = 0; i < src->width * 3; ++i) {
                // Z is limited to 255: colours past it cannot come back.
                if (c.to == 32 && mid->data[i / 3 * 3 + 2] == 255) continue;
                worst = std::max(worst, std::abs(src->data[i] - back->data[i]));
            }
            EXPECT_LE(worst, c.tol) << "codes " << c.to << " / " << c.from << (odd ? " odd" : "");
        }
    // Inks stored as 255 minus the ink come back as the colour.
    Image inv = MakeFrom(1, 1, 4, {255 - 0, 255 - 128, 255 - 255, 255 - 55});
    // The stored values are 255, 127, 0 and 200. The second gives 127 * 200 / 255 = 99.6, read
    // back as 100; the first gives 200 and the third 0, in reversed order.
    EXPECT_EQ(Px(Convert(inv, 38, 3), 0, 0), (std::vector<int>{0, 100, 200}));
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraTone, LightLightExAndSaturate) {
    Reports r;
    Image ramp = Make(256, 1, 1);
    for (int i = 0; i < 256; ++i) ramp->data[i] = (unsigned char)i;
    Image out = Make(256, 1, 1);
    pxo_Light(ramp.get(), out.get(), 0, 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out->data[i], i);
    pxo_Light(ramp.get(), out.get(), 20, 100);  // (i - 128) * 2 + 148.5
    // Level 100 gives -56 + 148.5 = 92.5, which is cut to 92. Levels 0 and 200 give -107.5 and
    // 292.5 and are clamped.
    EXPECT_EQ(out->data[100], 92);
    EXPECT_EQ(out->data[0], 0);
    EXPECT_EQ(out->data[200], 255);

    struct Case {
        int brightness, contrast;
        double pivot;
        // Pairs of input level and expected output. The ramp holds level i at column i, so the
        // input level is also the index into the output.
        std::vector<std::pair<int, int>> probes;
    } cases[] = {
        {30, 0, 128, {{0, 29}, {100, 130}, {250, 255}}},  // m = 0 still stretches by 1/128
        {500, 0, 128, {{0, 100}}},                            // brightness clamped to 100
        {0, -50, 128, {{0, 63}, {128, 128}, {255, 191}}},     // m = -127
        {0, 50, 128, {{128, 128}, {100, 71}, {200, 255}}},    // m = 128
        {0, 100, 100, {{99, 0}, {100, 255}}},                 // m = 255: a step at the pivot
        {10, -100, 100, {{0, 110}, {255, 110}}},              // m = -255: one level
    };
    for (const Case &c : cases) {
        pxo_LightEx(ramp.get(), out.get(), c.brightness, c.contrast, c.pivot);
        for (auto [i, want] : c.probes) EXPECT_EQ(out->data[i], want) << c.brightness << "/" << c.contrast << " at " << i;
    }
    // The filler makes a skipped write visible. Neutral settings leave the destination of
    // pxo_LightEx untouched, whereas pxo_Light with 0, 0 above still copies the ramp.
    std::memset(out->data, 9, 256);
    pxo_LightEx(ramp.get(), out.get(), 0, 0, 128);
    EXPECT_EQ(out->data[200], 9);  // nothing written

    Image colour = MakeFrom(3, 1, 3, {0, 0, 255, 10, 200, 30, 250, 100, 5});
    Image grey = Make(3, 1, 3);
    pxo_Saturate(colour.get(), grey.get(), -100);
    for (int x = 0; x < 3; ++x) {
        const std::vector<int> p = Px(grey, x, 0);
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        const unsigned char *s = At(colour, x, 0);
        // The weights add up to 16384 = 2^14, and 8192 rounds to nearest. Pure red: (255 * 4899 +
        // 8192) >> 14 = 76.
        EXPECT_EQ(p[0], (s[0] * 1868 + s[1] * 9617 + s[2] * 4899 + 8192) >> 14);
    }
    Image same(pxo_CloneImage(colour.get()));
    // With a null destination the image is changed in place. Amount 0 may still move a sample by
    // up to 2 levels, so this is not an exact identity.
    pxo_Saturate(same.get(), nullptr, 0);
    for (int i = 0; i < 9; ++i) EXPECT_LE(std::abs(same->data[i] - colour->data[i]), 2);
    Image g1 = Make(3, 1, 1);
    pxo_Saturate(colour.get(), g1.get(), 0);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedFormats);
}
