// Median filters and their chains, local contrast and the preprocessing
// dispatcher: exact small cases and the argument rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "il_test_util.h"

namespace {

// Builds a gray page from row-major values; px must hold w * h of them, or be empty for a page
// that is 255 throughout. The same dpi goes into both resolutions.
ImagePtr Gray(uint32_t w, uint32_t h, std::vector<uint8_t> px, uint32_t dpi = 300) {
    IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, dpi, dpi, 0, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) IL_Row(img, y)[x] = px.empty() ? 255 : px[y * w + x];
    return ImagePtr(img);
}

// Collects the pixel bytes row by row and leaves out the padding up to the stride, so images with
// different strides can be compared. The division by 8 gives zero bytes for types of fewer than 8
// bits a pixel; two such images would compare equal whatever they hold, and need another
// comparison.
std::vector<uint8_t> Pixels(IL_IMAGE img) {
    std::vector<uint8_t> v;
    const uint32_t bytes = img->block->width * uint32_t(IL_BitsPerPixel(int(img->block->type)) / 8);
    for (uint32_t y = 0; y < img->block->height; ++y) v.insert(v.end(), IL_Row(img, y), IL_Row(img, y) + bytes);
    return v;
}

// Type, size, resolutions, flags and bytes alike.
void ExpectSameImage(IL_IMAGE a, IL_IMAGE b) {
    // The stride is not compared, so row padding may differ. EXPECT is used throughout, so one
    // call reports every differing property.
    EXPECT_EQ(a->block->type, b->block->type);
    EXPECT_EQ(a->block->width, b->block->width);
    EXPECT_EQ(a->block->height, b->block->height);
    EXPECT_EQ(a->block->xres, b->block->xres);
    EXPECT_EQ(a->block->yres, b->block->yres);
    EXPECT_EQ(a->flags, b->flags);
    EXPECT_EQ(Pixels(a), Pixels(b));
}

}  // namespace

TEST(MedianFilter, BorderPixelsKeepTheirValues) {
    // Only the centre has neighbours on all four sides. Its window holds 1 to 9, so the 7 becomes
    // 5, while the eight border pixels stay as they are.
    auto img = Gray(3, 3, {9, 1, 8, 2, 7, 3, 6, 4, 5});
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_MedianFilter(img.get(), &out, 1, nullptr), 0);
    ImagePtr o(out);
    EXPECT_EQ(Pixels(o.get()), (std::vector<uint8_t>{9, 1, 8, 2, 5, 3, 6, 4, 5}));
}

TEST(MedianFilter, SlidingWindowMatchesTheColourAndGrayVariants) {
    auto gray = Gray(40, 30, {});
    FillPattern(gray.get(), 5);
    IL_IMAGE a = nullptr, b = nullptr;
    ASSERT_EQ(IL_MedianFilter(gray.get(), &a, 3, nullptr), 0);
    ASSERT_EQ(IL_MedianFilterEx(gray.get(), &b, 3, nullptr), 0);
    ImagePtr pa(a), pb(b);
    EXPECT_EQ(Pixels(pa.get()), Pixels(pb.get()));
    // an interior pixel is the median of its 7 x 7 window
    std::vector<uint8_t> win;
    for (int y = 10; y <= 16; ++y)
        for (int x = 17; x <= 23; ++x) win.push_back(IL_Row(gray.get(), uint32_t(y))[x]);
    // The window of radius 3 around (20, 13) has 49 values, so the median is the one at index 24
    // once everything smaller stands before it.
    std::nth_element(win.begin(), win.begin() + 24, win.end());
    EXPECT_EQ(IL_Row(pa.get(), 13)[20], win[24]);
}

// Every pixel against the plain median of its shrinking window, on random
// pages of odd sizes (rows shorter and longer than one vector of 32 or 64
// bytes and not a multiple of it, colour rows of 3 bytes a pixel just over
// one vector), gray and colour, with runs of equal values.
TEST(MedianFilter, MatchesThePlainWindowMedianOnRandomPages) {
    uint32_t seed = 777;
    // A small generator whose arithmetic wraps modulo 2^32. The comma expression first advances
    // the seed and then returns its bits 16 to 23, so a fixed start value gives the same page on
    // each run.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    const uint32_t sizes[][2] = {{1, 4},  {4, 1},  {3, 3},  {5, 5},  {6, 7},   {14, 5},  {15, 6},  {25, 5},
                                 {26, 7}, {35, 9}, {36, 6}, {37, 11}, {67, 8}, {68, 5},  {69, 7},  {101, 13},
                                 {131, 6}, {149, 9}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (const auto &size : sizes)
            for (int r : {1, 2, 3}) {
                const uint32_t W = size[0], H = size[1];
                const int K = type == IL_TYPE_RGB24 ? 3 : 1;
                ImagePtr img(IL_CreateImage(type, nullptr, W, 0, H, 300, 300, 0, 0));
                // Each fourth row cycles through 200, 201 and 202, which gives many equal values
                // to the window; in the other rows each seventh byte has its lowest bit forced to
                // 1.
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t i = 0; i < W * uint32_t(K); ++i)
                        IL_Row(img.get(), y)[i] = y % 4 == 3 ? uint8_t(200 + i % 3) : uint8_t(next() | (i % 7 == 0));
                IL_IMAGE raw = nullptr;
                ASSERT_EQ(IL_MedianFilter(img.get(), &raw, r, nullptr), 0);
                ImagePtr out(raw);
                // Differences are counted and checked once per case, so a broken filter gives one
                // message with its size and radius instead of one for each pixel.
                int bad = 0;
                for (int y = 0; y < int(H); ++y)
                    for (int x = 0; x < int(W); ++x)
                        for (int k = 0; k < K; ++k) {
                            // The window shrinks symmetrically near an edge, so the pixel stays in
                            // its centre. With radius 3 and width 14, x = 1 gives hx = 1, three
                            // columns, and x = 0 gives hx = 0. If either half size is 0 the pixel
                            // keeps its value, even where the other direction has room.
                            const int hx = std::min({r, x, int(W) - 1 - x}), hy = std::min({r, y, int(H) - 1 - y});
                            int want = IL_Row(img.get(), uint32_t(y))[x * K + k];
                            if (hx > 0 && hy > 0) {
                                std::vector<uint8_t> win;
                                for (int j = y - hy; j <= y + hy; ++j)
                                    for (int i = x - hx; i <= x + hx; ++i)
                                        win.push_back(IL_Row(img.get(), uint32_t(j))[i * K + k]);
                                std::sort(win.begin(), win.end());
                                // Both side lengths are odd, so the number of values is odd and
                                // the middle one is the exact median: hx = 1 and hy = 3 give 3 x 7
                                // = 21 values and index 10.
                                want = win[win.size() / 2];
                            }
                            bad += IL_Row(out.get(), uint32_t(y))[x * K + k] != want;
                        }
                EXPECT_EQ(bad, 0) << "type " << type << " " << W << "x" << H << " radius " << r;
            }
}

TEST(MedianFilter, ArgumentsAndCancel) {
    auto img = Gray(5, 5, {});
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_MedianFilter(img.get(), &out, 0, nullptr), -32765);
    EXPECT_EQ(IL_MedianFilter(nullptr, &out, 1, nullptr), -32765);
    // The flag is set before the call, so the filter has to notice it, return 1 and hand out no
    // image.
    const int32_t cancel = 1;
    EXPECT_EQ(IL_MedianFilter(img.get(), &out, 1, &cancel), 1);
    EXPECT_EQ(out, nullptr);
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 5, 0, 5, 300, 300, 0, 0));
    EXPECT_EQ(IL_MedianFilter(bw.get(), &out, 1, nullptr), -32765);
}

TEST(FilterByKind, ChainsAndTheirRules) {
    auto img = Gray(20, 20, {}, 300);
    FillPattern(img.get(), 2);
    struct Case {
        const char *name;
        int a, kind;
        uint32_t dpi;
        int rc;
    };
    // The fields after the name are a, kind, resolution and expected code. An a of 0 is refused
    // for kind 10 but accepted for kinds 3, 7 and 9, and kind 7 is refused at 90 dpi but runs at
    // 150.
    for (const Case &c : std::vector<Case>{{"kind 10", 2, 10, 300, 0},
                                           {"kind 10, a = 0", 0, 10, 300, -32765},
                                           {"kind 7", 0, 7, 150, 0},
                                           {"kind 7 under 100 dpi", 0, 7, 90, -32765},
                                           {"kind 9", 0, 9, 300, 0},
                                           {"kind 3", 0, 3, 600, 0}}) {
        SCOPED_TRACE(c.name);
        // The resolution is changed in place, so all cases share the same pixels and differ just
        // in the arguments and the dpi.
        img->block->xres = img->block->yres = c.dpi;
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_FilterByKind(img.get(), &out, c.a, c.kind, nullptr), c.rc);
        // Taking ownership before the checks frees the result on each pass, also when a check
        // fails. Success must come with an image and failure without one.
        ImagePtr o(out);
        EXPECT_EQ(o != nullptr, c.rc == 0);
        if (o) {
            EXPECT_EQ(o->block->width, 20u);
        }
    }
    IL_IMAGE out = nullptr;
    // The output pointer has to be null on entry. This one already points to the input, so the
    // call must refuse it; img remains the owner, and taken must not be freed.
    IL_IMAGE taken = img.get();
    EXPECT_EQ(IL_FilterByKind(nullptr, &out, 2, 10, nullptr), -32765);
    EXPECT_EQ(IL_FilterByKind(img.get(), &taken, 2, 10, nullptr), -32765);
}

// The detail filter is its median wherever its edge map can be made, gray and
// colour; a page too thin for the half-scale map keeps the map's failure.
TEST(HalfScaleDetailFilter, IsTheMedianWhereItsEdgeMapCanBeMade) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (auto [w, h] : {std::pair{2u, 2u}, {3u, 7u}, {77u, 5u}, {150u, 41u}}) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h));
            ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, 300, 300, 0, 0));
            FillPattern(img.get(), int(w + h));
            IL_IMAGE a = nullptr, b = nullptr;
            ASSERT_EQ(IL_HalfScaleDetailFilter(img.get(), &a, 2, 50, 100, nullptr), 0);
            ASSERT_EQ(IL_MedianFilter(img.get(), &b, 2, nullptr), 0);
            ImagePtr pa(a), pb(b);
            ExpectSameImage(pa.get(), pb.get());
        }
    // Halving a side of 1 gives 0, so there is no map. The failure must come through as -1 with no
    // image, rather than falling back to the plain median.
    for (auto [w, h] : {std::pair{1u, 5u}, {5u, 1u}}) {
        auto thin = Gray(w, h, {});
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_HalfScaleDetailFilter(thin.get(), &out, 2, 50, 100, nullptr), -1);
        EXPECT_EQ(out, nullptr);
    }
}

// Kinds 8 and 9 against their whole chain (edges, mask, dilation, guided
// median) through the exported steps: the same image and code for random
// pages of odd sizes, gray, colour and 16-bit, at resolutions giving each
// radius, and below 100 dpi where the radius is 0.
TEST(FilterByKind, EdgeGuidedKindsMatchTheirWholeChain) {
    auto chain = [](IL_IMAGE img, int kind, IL_IMAGE *out) {
        // Integer division turns the resolution into a radius: 90 dpi gives 0, 150 gives 1, 300
        // gives 2, 500 gives 3 and 1200 gives 6. The guided median gets this value capped at 3.
        const int c = int((img->block->xres + 100) / 200), d = std::min(c, 3);
        IL_IMAGE edges = nullptr, mask = nullptr, dilated = nullptr;
        int rc = IL_SobelEdges(img, &edges, 1);
        if (rc != 0) return rc;
        // The braces zero any field that is not set below.
        IL_THRESHOLD_PARAM p{};
        p.radius = 5;
        p.offset = -20;
        p.weight = 5;
        p.mode = 0;
        rc = IL_ThresholdEx(edges, &mask, p);
        // Each intermediate image is freed right after the step that read it and before that
        // step's code is looked at, so a failing step does not keep its input alive.
        IL_FreeImage(edges);
        if (rc != 0) return rc;
        if (mask->block->type != IL_TYPE_GRAY8) return -99;  // never converted in these cases
        // Above c = 1 the mask grows by one less than the median's radius: 300 dpi dilates by 1
        // and filters with 2, 1200 dpi dilates by 2 and filters with 3. At 150 dpi both are 1.
        rc = IL_MaxFilter(mask, &dilated, c > 1 ? d - 1 : d, 0, nullptr, nullptr);
        IL_FreeImage(mask);
        if (rc != 0) return rc;
        rc = IL_GuidedMedianFilter(img, dilated, out, kind, d, nullptr);
        IL_FreeImage(dilated);
        return rc;
    };
    uint32_t seed = 4711;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_GRAY16})
        for (auto [w, h] : {std::pair{1u, 1u}, {1u, 6u}, {2u, 2u}, {5u, 3u}, {37u, 29u}, {130u, 17u}})
            for (uint32_t dpi : {90u, 150u, 300u, 500u, 1200u})
                for (int kind : {8, 9}) {
                    SCOPED_TRACE(std::to_string(type) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                                 std::to_string(dpi) + " dpi, kind " + std::to_string(kind));
                    ImagePtr img(IL_CreateImage(type, nullptr, w, 0, h, dpi, dpi, 0, 0));
                    ASSERT_TRUE(img);
                    // Random bytes fill the whole row, so for the 16-bit type both halves of each
                    // sample vary.
                    const size_t bytes = size_t(w) * size_t(IL_BitsPerPixel(type) / 8);
                    for (uint32_t y = 0; y < h; ++y)
                        for (size_t i = 0; i < bytes; ++i) IL_Row(img.get(), y)[i] = next();
                    IL_IMAGE a = nullptr, b = nullptr;
                    const int rc = IL_FilterByKind(img.get(), &a, 0, kind, nullptr);
                    // The codes are compared even when they report failure, because a page that is
                    // too small has to fail in the same way on both roads. Calling chain here also
                    // fills b, which is wrapped on the next line.
                    EXPECT_EQ(rc, chain(img.get(), kind, &b));
                    ImagePtr pa(a), pb(b);
                    ASSERT_EQ(pa != nullptr, pb != nullptr);
                    if (pa) ExpectSameImage(pa.get(), pb.get());
                }
}

// The blur against the three box passes written out as the plain running
// sums, on random pages of odd sizes; small and large radii take different
// roads. The input keeps the second pass, as the scratch it is.
TEST(GaussianBoxBlur, MatchesThePlainRunningSums) {
    // One box pass in two halves: B takes a copy of A, the rows are blurred from B into A, then
    // the columns from A into B. Afterwards B holds the finished pass and A just its horizontal
    // half.
    auto pass = [](std::vector<int> &A, std::vector<int> &B, int w, int h, int r) {
        B = A;
        auto line = [r](const int *v, int *u, int n, int step) {
            auto at = [&](int i) { return v[std::clamp(i, 0, n - 1) * step]; };
            // Starts with the window as it would stand one place before the first element, with
            // values outside the line replaced by the end values. For 10, 20, 30 and r = 1 the sum
            // begins at 2 * 10 + 10 = 30. The loop then adds the entering and drops the leaving
            // value: 40, 60, 80, which divided by 3 and rounded gives 13, 20, 27.
            int64_t s = int64_t(r + 1) * at(0);
            for (int i = 0; i < r; ++i) s += at(i);
            for (int j = 0; j < n; ++j) {
                s += at(j + r) - at(j - r - 1);
                u[j * step] = int(double(s) / (2 * r + 1) + 0.5);
            }
        };
        // Rows are walked with step 1 and columns with step w, so the same lambda serves both
        // directions.
        for (int y = 0; y < h; ++y) line(&B[size_t(y) * w], &A[size_t(y) * w], w, 1);
        for (int x = 0; x < w; ++x) line(&A[size_t(x)], &B[size_t(x)], h, w);
    };
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    const int sizes[][2] = {{1, 1}, {2, 7}, {9, 5}, {33, 17}, {70, 3}};
    for (const auto &size : sizes)
        for (int a : {1, 2, 5, 10, 14, 30}) {
            const int w = size[0], h = size[1];
            auto img = Gray(uint32_t(w), uint32_t(h), {});
            std::vector<int> in(size_t(w) * h), res;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) in[size_t(y) * w + x] = IL_Row(img.get(), uint32_t(y))[x] = next();
            // Derives the widths of the three boxes from sigma. For a = 2, sigma is 1.1 and the
            // ideal width about 2.42; floored to 2 and made odd, wl is 1. Then m = int(1.185 +
            // 0.5) = 1, so one box has width 1 and two have width 3, giving radii 0, 1, 1. For a =
            // 10, wl is 7, m is 3 and all three radii are 3.
            const double sigma = 0.3 * (a - 1) + 0.8, ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
            int wl = int(std::floor(ideal));
            if (wl % 2 == 0) --wl;
            const int m = int((12 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4) + 0.5);
            int radius[3];
            for (int i = 0; i < 3; ++i) radius[i] = ((i < m ? wl : wl + 2) - 1) / 2;
            // The two buffers swap roles on each pass, so the final result lands in res while in
            // is left with the horizontal half of the third pass.
            pass(in, res, w, h, radius[0]);
            pass(res, in, w, h, radius[1]);
            pass(in, res, w, h, radius[2]);
            IL_IMAGE raw = nullptr;
            IL_GaussianBoxBlur(img.get(), &raw, 3, a);
            ImagePtr out(raw);
            // The return code is not looked at, so this check has to come before the result is
            // read.
            ASSERT_TRUE(out);
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bad += IL_Row(out.get(), uint32_t(y))[x] != res[size_t(y) * w + x];
                    // The blur writes into its input image, and what it leaves there is compared
                    // too. A caller that still needs its page must blur a copy.
                    bad += IL_Row(img.get(), uint32_t(y))[x] != in[size_t(y) * w + x];
                }
            EXPECT_EQ(bad, 0) << w << "x" << h << " a " << a;
        }
}

// The edge map against its steps written out plainly (Sobel sums, the
// suppression with the direction ratio taken per pixel, the double threshold
// on the half grid, hysteresis by a queue) on the blurred random page, for
// pages of odd sizes with edges in every direction.
TEST(HalfScaleEdgeMap, MatchesThePlainSteps) {
    uint32_t seed = 4711;
    // Unlike the byte generators in the other tests, this one returns all 16 upper bits, which are
    // reduced modulo 60 below.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    const int sizes[][2] = {{3, 3}, {7, 5}, {40, 33}, {97, 61}};
    for (const auto &size : sizes)
        for (int a : {1, 2}) {
            const int w = size[0], h = size[1], W2 = w / 2, H2 = h / 2;
            auto img = Gray(uint32_t(w), uint32_t(h), {});
            // blobs and stripes in several directions over noise
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The linear term makes slanted stripes and the quadratic one arcs around the
                    // corner at (0, 0). Bands differ by 170 and the noise adds at most 59, so the
                    // largest value is 229 and the cast loses nothing.
                    const int band = ((x + 2 * y) / 5 + (x * x + y * y) / 90) % 2;
                    IL_Row(img.get(), uint32_t(y))[x] = uint8_t(band * 170 + next() % 60);
                }
            IL_IMAGE raw = nullptr;
            ASSERT_EQ(IL_HalfScaleEdgeMap(img.get(), &raw, a, 100, 40), 0);
            ImagePtr out(raw);
            // the plain steps on the same blur
            auto copy = Gray(uint32_t(w), uint32_t(h), Pixels(img.get()));
            IL_IMAGE braw = nullptr;
            IL_GaussianBoxBlur(copy.get(), &braw, 3, a);
            ImagePtr blur(braw);
            auto B = [&](int x, int y) { return int(IL_Row(blur.get(), uint32_t(y))[x]); };
            // The outermost rows and columns keep 0 in all three arrays, because the 3 x 3 sums
            // below would reach outside the page there.
            std::vector<int> M(size_t(w) * h, 0), GX(M.size(), 0), GY(M.size(), 0);
            for (int y = 1; y + 1 < h; ++y)
                for (int x = 1; x + 1 < w; ++x) {
                    // Right column minus left column, and below that lower row minus upper row,
                    // with the middle weighted twice. Each sum lies within 4 * 255 = 1020 either
                    // way, so the magnitude is at most 2040.
                    const int gx = -B(x - 1, y - 1) + B(x + 1, y - 1) - 2 * B(x - 1, y) + 2 * B(x + 1, y) -
                                   B(x - 1, y + 1) + B(x + 1, y + 1);
                    const int gy = -B(x - 1, y - 1) - 2 * B(x, y - 1) - B(x + 1, y - 1) + B(x - 1, y + 1) +
                                   2 * B(x, y + 1) + B(x + 1, y + 1);
                    GX[size_t(y) * w + x] = gx, GY[size_t(y) * w + x] = gy;
                    M[size_t(y) * w + x] = std::abs(gx) + std::abs(gy);
                }
            auto at = [&](int x, int y) { return M[size_t(y) * w + x]; };
            // Suppression writes to a copy and compares with the untouched magnitudes. Working in
            // place would let a pixel already set to 0 save its neighbour, and the result would
            // depend on the scan order.
            std::vector<int> S = M;
            for (int y = 1; y + 1 < h; ++y)
                for (int x = 1; x + 1 < w; ++x) {
                    // The small addend keeps the division defined where GX is 0. With GX = 0 and
                    // GY = 400 the ratio is about 400000 and falls to the last branch, which
                    // compares the pixels below and above.
                    const float t = float(GY[size_t(y) * w + x]) / (float(GX[size_t(y) * w + x]) + 0.001f);
                    int f, s2;
                    // The limits are about the tangents of 22.5 and 67.5 degrees and sort the
                    // gradient into four directions. GX = 300 and GY = 240 give 0.8, a slope down
                    // to the right, so the neighbours at upper left and lower right are compared.
                    if (t >= 0.414f && t < 2.414f) f = at(x - 1, y - 1), s2 = at(x + 1, y + 1);
                    else if (t >= -0.414f && t < 0.414f) f = at(x - 1, y), s2 = at(x + 1, y);
                    else if (t >= -2.414f && t < -0.414f) f = at(x - 1, y + 1), s2 = at(x + 1, y - 1);
                    else f = at(x, y + 1), s2 = at(x, y - 1);
                    // One comparison is strict and the other is not, so that two equal neighbours
                    // leave one line. For magnitudes 50, 200, 200, 50 across a vertical edge the
                    // first 200 goes, because its right neighbour is equal, and the second stays.
                    if (at(x, y) < f || at(x, y) <= s2) S[size_t(y) * w + x] = 0;
                }
            std::vector<int> cls(size_t(std::max(0, W2 * H2)), 0), want(cls.size(), 0);
            for (int Y = 0; Y < H2; ++Y)
                for (int X = 0; X < W2; ++X) {
                    // A cell of the half grid takes the largest surviving magnitude of its 2 x 2
                    // pixels: 0, 45, 120 and 30 give 120, class 2; a maximum of 45 gives class 1.
                    // With an odd width or height the last column or row belongs to no cell.
                    int top = 0;
                    for (int j = 0; j < 2; ++j)
                        for (int i = 0; i < 2; ++i) top = std::max(top, S[size_t(2 * Y + j) * w + 2 * X + i]);
                    cls[size_t(Y) * W2 + X] = top >= 100 ? 2 : top >= 40 ? 1 : 0;
                }
            // The outer frame of the half grid can neither start an edge nor pass one on. If
            // either side is shorter than 3 cells there is no interior and the whole map stays 0.
            auto inner = [&](int X, int Y) { return X >= 1 && X <= W2 - 2 && Y >= 1 && Y <= H2 - 2; };
            std::vector<std::pair<int, int>> queue;
            for (int Y = 0; Y < H2; ++Y)
                for (int X = 0; X < W2; ++X) {
                    if (cls[size_t(Y) * W2 + X] != 2 || !inner(X, Y)) continue;
                    want[size_t(Y) * W2 + X] = 255;
                    queue.push_back({X, Y});
                }
            while (!queue.empty()) {
                // Cells are taken from the back, which makes this a stack. The order does not
                // matter, because the result is simply the set of cells that can be reached from a
                // strong one.
                const auto [X, Y] = queue.back();
                queue.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = X + dx, ny = Y + dy;
                        // A weak cell turns into an edge once it touches an accepted cell, so weak
                        // chains survive just when they lead to a strong cell. Marking before
                        // pushing keeps a cell from entering twice.
                        if (!inner(nx, ny) || want[size_t(ny) * W2 + nx] || cls[size_t(ny) * W2 + nx] == 0) continue;
                        want[size_t(ny) * W2 + nx] = 255;
                        queue.push_back({nx, ny});
                    }
            }
            int bad = 0, edges = 0;
            for (int Y = 0; Y < H2; ++Y)
                for (int X = 0; X < W2; ++X) {
                    bad += IL_Row(out.get(), uint32_t(Y))[X] != want[size_t(Y) * W2 + X];
                    edges += want[size_t(Y) * W2 + X] != 0;
                }
            EXPECT_EQ(bad, 0) << w << "x" << h << " a " << a;
            // The 3 x 3 and 7 x 5 pages have half grids of 1 x 1 and 3 x 2 without an interior, so
            // no edge can be expected there. On the larger pages this guards against two empty
            // maps agreeing.
            if (w > 30) {
                EXPECT_GT(edges, 0) << w << "x" << h;
            }
        }
}

TEST(HalfScaleEdgeMap, SizesThresholdOrderAndTinyImages) {
    auto img = Gray(40, 30, {});
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 20; x < 40; ++x) IL_Row(img.get(), y)[x] = 0;  // one vertical edge
    IL_IMAGE a = nullptr, b = nullptr;
    ASSERT_EQ(IL_HalfScaleEdgeMap(img.get(), &a, 2, 50, 100), 0);
    // The same two thresholds in swapped order have to give the same map, so callers need not sort
    // them.
    ASSERT_EQ(IL_HalfScaleEdgeMap(img.get(), &b, 2, 100, 50), 0);
    ImagePtr pa(a), pb(b);
    EXPECT_EQ(pa->block->width, 20u);
    EXPECT_EQ(pa->block->height, 15u);
    EXPECT_EQ(Pixels(pa.get()), Pixels(pb.get()));
    int edge = 0;
    for (uint8_t v : Pixels(pa.get())) edge += v == 255;
    EXPECT_GT(edge, 0);
    auto three = Gray(3, 3, {});
    IL_IMAGE t = nullptr;
    ASSERT_EQ(IL_HalfScaleEdgeMap(three.get(), &t, 2, 50, 100), 0);
    ImagePtr pt(t);
    // One cell of the half grid remains, and it has no interior, so the map is a single 0.
    EXPECT_EQ(Pixels(pt.get()), std::vector<uint8_t>{0});
    auto thin = Gray(1, 5, {});
    IL_IMAGE n = nullptr;
    EXPECT_EQ(IL_HalfScaleEdgeMap(thin.get(), &n, 2, 50, 100), -1);
}

TEST(LocalContrast, ModesAndTypes) {
    auto img = Gray(9, 9, {});
    FillPattern(img.get(), 4);
    IL_IMAGE out = nullptr;
    // A strength of 0 must leave each pixel as it was.
    ASSERT_EQ(IL_LocalContrast(img.get(), &out, 0, 3, 1), 0);
    ImagePtr same(out);
    EXPECT_EQ(Pixels(same.get()), Pixels(img.get()));
    // The first result now belongs to same, so the pointer is cleared before it is used for
    // another output.
    out = nullptr;
    // Mode 2 is refused. A strength of 150 is refused in mode 0 but accepted in mode 1, so the
    // permitted range depends on the mode.
    EXPECT_EQ(IL_LocalContrast(img.get(), &out, 3, 3, 2), -32765);
    EXPECT_EQ(IL_LocalContrast(img.get(), &out, 150, 3, 0), -32765);
    ASSERT_EQ(IL_LocalContrast(img.get(), &out, 150, 3, 1), 0);
    ImagePtr strong(out);
    // the fast and direct roads agree but for the rounding of negative changes
    IL_IMAGE fast = nullptr, direct = nullptr;
    ASSERT_EQ(IL_LocalContrast(img.get(), &fast, 3, 2, 1), 0);
    ASSERT_EQ(IL_LocalContrast(img.get(), &direct, 3, 2, 0), 0);
    ImagePtr pf(fast), pd(direct);
    const auto f = Pixels(pf.get()), d = Pixels(pd.get());
    // A difference of one gray level is allowed here; anything larger means that the two roads
    // compute different things.
    for (size_t i = 0; i < f.size(); ++i) EXPECT_LE(std::abs(int(f[i]) - int(d[i])), 1) << i;
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 8, 0, 8, 300, 300, 0, 0));
    out = nullptr;
    EXPECT_EQ(IL_LocalContrastFast(bw.get(), &out, 3, 3), -4);
    ImagePtr g4(IL_CreateImage(IL_TYPE_GRAY4, nullptr, 8, 0, 8, 300, 300, 0, 0));
    ASSERT_EQ(IL_LocalContrastFast(g4.get(), &out, 3, 3), 0);
    ImagePtr c4(out);
    // Pixels would return nothing for 4-bit samples, so the raw rows are compared instead, padding
    // included. The equality shows that this type is passed through unchanged.
    EXPECT_EQ(std::memcmp(c4->block->rows, g4->block->rows, size_t(g4->block->stride) * 8), 0);
}

// The fast road against its formula with the window summed directly, on
// random pages of odd sizes, gray and colour, small and large windows and
// strengths (both taken as their low bytes).
TEST(LocalContrast, FastRoadMatchesTheDirectWindowSums) {
    uint32_t seed = 31337;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    const int sizes[][2] = {{1, 1}, {2, 5}, {17, 3}, {30, 19}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (const auto &size : sizes)
            for (int radius : {0, 1, 3, 255, 300})
                for (int strength : {3, 100, 255}) {
                    const int w = size[0], h = size[1], K = type == IL_TYPE_RGB24 ? 3 : 1;
                    ImagePtr img(IL_CreateImage(type, nullptr, uint32_t(w), 0, uint32_t(h), 300, 300, 0, 0));
                    for (int y = 0; y < h; ++y)
                        for (int i = 0; i < w * K; ++i) IL_Row(img.get(), uint32_t(y))[i] = next();
                    IL_IMAGE raw = nullptr;
                    ASSERT_EQ(IL_LocalContrastFast(img.get(), &raw, strength, radius), 0);
                    ImagePtr out(raw);
                    // A radius of 300 therefore acts as 44, while 255 stays and covers the whole
                    // of each test page.
                    const int n = radius & 0xFF;
                    int bad = 0;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int k = 0; k < K; ++k) {
                                int64_t S = 0, N = 0;
                                // The window is cut off at the page edges and N counts what is
                                // left, so a corner pixel with radius 1 sees 4 pixels instead of
                                // 9.
                                for (int j = std::max(0, y - n); j <= std::min(h - 1, y + n); ++j)
                                    for (int i = std::max(0, x - n); i <= std::min(w - 1, x + n); ++i, ++N)
                                        S += IL_Row(img.get(), uint32_t(j))[i * K + k];
                                const int64_t u = IL_Row(img.get(), uint32_t(y))[x * K + k];
                                // The distance from the window is N * u - S, not divided by N.
                                // With N = 9, u = 100, S = 870 and strength 3 it is 30, c is 0.9 +
                                // 0.5 and truncates to 1, and the pixel becomes 101. Taking the
                                // magnitude first rounds brightening and darkening alike. Radius 0
                                // gives a distance of 0 and changes nothing.
                                const double c = double(std::llabs(N * u - S)) * strength / 100.0 + 0.5;
                                const int64_t v = N * u >= S ? u + int64_t(c) : u - int64_t(c);
                                bad += IL_Row(out.get(), uint32_t(y))[x * K + k] != std::clamp<int64_t>(v, 0, 255);
                            }
                    EXPECT_EQ(bad, 0) << w << "x" << h << " type " << type << " radius " << radius << " strength "
                                      << strength;
                }
}

TEST(PreprocessByType, TypesAndArguments) {
    ImagePtr colour(IL_CreateImage(IL_TYPE_RGB24, nullptr, 30, 0, 20, 300, 300, 0, 0));
    FillPattern(colour.get(), 3);
    IL_IMAGE out = nullptr;
    // These types count as success but make no image, so a caller has to test the output as well
    // as the code.
    for (int32_t type : {0, 1, 8, -1}) {
        IL_PREPROCESS_PARAM p{8, type};
        EXPECT_EQ(IL_PreprocessByType(colour.get(), &p, &out), 0) << type;
        EXPECT_EQ(out, nullptr);
    }
    // Every other type runs its chain (no stand-in answer) and leaves nothing behind on failure.
    for (int32_t type : {3, 4, 5, 6, 7}) {
        IL_PREPROCESS_PARAM p{8, type};
        const int rc = IL_PreprocessByType(colour.get(), &p, &out);
        EXPECT_NE(rc, -32766) << type;
        if (rc != 0) {
            EXPECT_EQ(out, nullptr) << type;
        }
        // A successful call handed over an image that nothing else owns, so it is freed here and
        // the pointer cleared for the next type.
        IL_FreeImage(out);
        out = nullptr;
    }
    IL_PREPROCESS_PARAM two{8, 2};
    EXPECT_EQ(IL_PreprocessByType(nullptr, &two, &out), -32765);
    EXPECT_EQ(IL_PreprocessByType(colour.get(), nullptr, &out), -32765);
    ASSERT_EQ(IL_PreprocessByType(colour.get(), &two, &out), 0);
    ImagePtr gray(out);
    ASSERT_TRUE(gray);
    EXPECT_EQ(int(gray->block->type), IL_TYPE_GRAY8);
    EXPECT_EQ(gray->block->width, 30u);
    // a black page stays black
    ImagePtr black(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 10, 0, 10, 300, 300, 0, 0));
    // The chain scales by 250 over the page's mean level. A page of zeros offers no brightness to
    // scale by, so this pins the special case: the call succeeds and each pixel stays 0.
    std::memset(black->block->rows, 0, size_t(black->block->stride) * 10);
    out = nullptr;
    ASSERT_EQ(IL_PreprocessByType(black.get(), &two, &out), 0);
    ImagePtr b(out);
    for (uint8_t v : Pixels(b.get())) EXPECT_EQ(v, 0);
}

// Turning a page by 90 degrees and then preprocessing it with type 2 gives
// the preprocessed page turned: pixels, size, resolutions and flags, for
// gray and colour, stored top-down and bottom-up, on random pages of odd sizes.
TEST(PreprocessByType, TypeTwoOfATurnedPageIsTheTurnedResult) {
    uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    const IL_PREPROCESS_PARAM two{8, 2};
    const uint32_t sizes[][2] = {{1, 1}, {3, 7}, {5, 5}, {23, 9}, {40, 31}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP), uint32_t(IL_FLAG_BGR),
                               uint32_t(IL_FLAG_BOTTOMUP | IL_FLAG_BGR), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP)})
            for (const auto &size : sizes) {
                SCOPED_TRACE("type " + std::to_string(type) + " flags " + std::to_string(flags) + " " +
                             std::to_string(size[0]) + "x" + std::to_string(size[1]));
                // The two resolutions differ on purpose, so a turn that fails to carry them over
                // correctly cannot go unnoticed.
                ImagePtr page(IL_CreateImage(type, nullptr, size[0], 0, size[1], 300, 200, flags, 0));
                const uint32_t bytes = size[0] * (type == IL_TYPE_RGB24 ? 3 : 1);
                for (uint32_t y = 0; y < size[1]; ++y)
                    for (uint32_t i = 0; i < bytes; ++i) IL_Row(page.get(), y)[i] = uint8_t(next() / 2 + 100 * (y % 3));
                IL_IMAGE raw = nullptr;
                ASSERT_EQ(IL_PreprocessByType(page.get(), &two, &raw), 0);
                ImagePtr done(raw);
                // One road preprocesses and then turns, the other turns and then preprocesses.
                // They can agree to the byte just when the chain treats rows and columns alike,
                // rounding included.
                ImagePtr a(IL_Rotate_2(done.get(), 0xFFFFFF, 0, nullptr, nullptr, 90.0));
                ImagePtr turned(IL_Rotate_2(page.get(), 0xFFFFFF, 0, nullptr, nullptr, 90.0));
                ASSERT_TRUE(a && turned);
                raw = nullptr;
                ASSERT_EQ(IL_PreprocessByType(turned.get(), &two, &raw), 0);
                ImagePtr b(raw);
                ExpectSameImage(a.get(), b.get());
            }
}

// Channel scaling and subtraction: every sample by its formula, the page's
// shape, resolution and flags kept.
TEST(ChannelServices, ScaleAndSubtractEverySample) {
    uint32_t seed = 5;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    // one factor for all channels too (a colour row taken as one run), on rows with vector tails
    const double factors[2][3] = {{1.7, 0.5, 2.9}, {1.3, 1.3, 1.3}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)})
            for (uint32_t W : {13u, 77u})
                for (const auto &f : factors) {
            ImagePtr page(IL_CreateImage(type, nullptr, W, 0, 5, 300, 150, flags, 0));
            const uint32_t K = type == IL_TYPE_RGB24 ? 3 : 1;
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t i = 0; i < W * K; ++i) IL_Row(page.get(), y)[i] = next();
            IL_IMAGE a = nullptr, b = nullptr;
            ASSERT_EQ(IL_ScaleChannels(page.get(), &a, f[0], f[1], f[2]), 0);
            ASSERT_EQ(IL_SubtractChannels(page.get(), 40, 0, 200, &b), 0);
            ImagePtr scaled(a), less(b);
            // On a gray page k is 0 for each sample, so just the first factor and the first
            // subtrahend apply.
            const int v[3] = {40, 0, 200};
            for (IL_IMAGE r : {scaled.get(), less.get()}) {
                EXPECT_EQ(r->flags, page->flags);
                EXPECT_EQ(r->block->type, page->block->type);
                EXPECT_EQ(r->block->stride, page->block->stride);
                // The page was made with 300 by 150, so an exchange of the two resolutions would
                // show here.
                EXPECT_EQ(r->block->yres, 150u);
            }
            int bad = 0;
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t i = 0; i < W * K; ++i) {
                    const int s0 = IL_Row(page.get(), y)[i], k = int(i % K);
                    // The product is capped at 255 and then truncated, not rounded: 101 * 1.7 =
                    // 171.7 gives 171, and 200 * 1.7 gives 255. Subtraction stops at 0, so 30 - 40
                    // gives 0.
                    bad += IL_Row(scaled.get(), y)[i] != uint8_t(std::min(255.0, s0 * f[k]));
                    bad += IL_Row(less.get(), y)[i] != std::max(0, s0 - v[k]);
                }
            EXPECT_EQ(bad, 0) << "type " << type << " flags " << flags << " width " << W << " factor " << f[0];
        }
}

// The mask lifts its 255 pixels and a frame: columns x < border and
// x > width - border, rows likewise (the right and bottom frame one narrower).
TEST(ChannelServices, ApplyMaskLiftsTheMaskAndTheFrame) {
    const uint32_t W = 9, H = 7;
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)})
            for (int border : {-2, 0, 1, 3, 10})
                for (int add : {255, 40}) {
                    ImagePtr page(IL_CreateImage(type, nullptr, W, 0, H, 300, 300, flags, 0));
                    const uint32_t K = type == IL_TYPE_RGB24 ? 3 : 1;
                    for (uint32_t y = 0; y < H; ++y)
                        for (uint32_t i = 0; i < W * K; ++i) IL_Row(page.get(), y)[i] = uint8_t(100 + 10 * (i % 3));
                    ImagePtr mask = Gray(W, H, std::vector<uint8_t>(W * H, 0));
                    IL_Row(mask.get(), 4)[5] = 255;
                    // 254 is one short of the value that lifts, so this pixel must stay as it is
                    // unless the frame covers it.
                    IL_Row(mask.get(), 2)[4] = 254;
                    IL_IMAGE raw = nullptr;
                    ASSERT_EQ(IL_ApplyMask(page.get(), mask.get(), &raw, add, border), 0);
                    ImagePtr res(raw);
                    std::string got, want;
                    for (uint32_t y = 0; y < H; ++y, got += '/', want += '/')
                        for (uint32_t x = 0; x < W; ++x) {
                            const int X = int(x), Y = int(y), b = border;
                            // With W = 9 a border of 3 lifts columns 0 to 2 on the left but just 7
                            // and 8 on the right, and a border of 1 lifts column 0 and nothing on
                            // the right. Borders of 0 and -2 give no frame, and 10 covers the
                            // whole page.
                            const bool lifted = X < b || X > int(W) - b || Y < b || Y > int(H) - b ||
                                                IL_Row(mask.get(), y)[x] == 255;
                            bool all = true, none = true;
                            for (uint32_t k = 0; k < K; ++k) {
                                const int s0 = IL_Row(page.get(), y)[x * K + k], r = IL_Row(res.get(), y)[x * K + k];
                                all = all && r == std::min(255, s0 + add);
                                none = none && r == s0;
                            }
                            // The page is drawn as text, one character per pixel and a slash after
                            // each row. A question mark stands for a pixel whose channels were not
                            // treated alike; it does not occur in want, so such a pixel fails the
                            // comparison.
                            got += all ? '+' : none ? '.' : '?';
                            want += lifted ? '+' : '.';
                        }
                    EXPECT_EQ(got, want) << "type " << type << " flags " << flags << " border " << border
                                         << " add " << add;
                }
}

// The type-2 chain step by step on a copy of the page: mean, scaling,
// unsharp mask, gray; the same bytes as the chain reading the page in place.
TEST(PreprocessByType, TypeTwoIsItsStepsOnACopy) {
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP | IL_FLAG_BGR), uint32_t(IL_FLAG_PAD4)})
            for (const auto &size : {std::pair<uint32_t, uint32_t>{4, 3}, {29, 17}, {70, 41}}) {
                SCOPED_TRACE("type " + std::to_string(type) + " flags " + std::to_string(flags) + " " +
                             std::to_string(size.first) + "x" + std::to_string(size.second));
                ImagePtr page(IL_CreateImage(type, nullptr, size.first, 0, size.second, 300, 200, flags, 0));
                const uint32_t bytes = size.first * (type == IL_TYPE_RGB24 ? 3 : 1);
                for (uint32_t y = 0; y < size.second; ++y)
                    for (uint32_t i = 0; i < bytes; ++i) IL_Row(page.get(), y)[i] = uint8_t(next() / 3 + 60 * (y % 3));
                ImagePtr copy(IL_CopyRect(page.get(), nullptr, 0, nullptr, nullptr));
                const double m = IL_MeanLevel(copy.get(), 2, nullptr);
                IL_IMAGE raw = nullptr;
                // All channels get the same factor, which moves the mean towards 250: a mean of
                // 125 would double each sample.
                ASSERT_EQ(IL_ScaleChannels(copy.get(), &raw, 250.0 / m, 250.0 / m, 250.0 / m), 0);
                ImagePtr scaled(raw);
                const IL_UNSHARP_PARAM usm{0.7, 12, 0};
                raw = nullptr;
                ASSERT_EQ(IL_UnsharpMask(scaled.get(), &raw, &usm), 0);
                ImagePtr sharp(raw);
                raw = nullptr;
                // A gray page needs no conversion, but a copy is still made so that sharp and
                // plain own separate images.
                if (type == IL_TYPE_GRAY8) raw = IL_CopyRect(sharp.get(), nullptr, 0, nullptr, nullptr);
                else ASSERT_EQ(IL_ConvertToGray(sharp.get(), &raw, 3), 0);
                ImagePtr plain(raw);
                raw = nullptr;
                // The chain runs on the original page, while the steps above worked on a copy; any
                // difference in how the two are read or rounded shows in the comparison.
                ASSERT_EQ(IL_PreprocessNormalizeSharpen(page.get(), &raw), 0);
                ImagePtr done(raw);
                ASSERT_TRUE(plain && done);
                ExpectSameImage(done.get(), plain.get());
            }
}

TEST(ApplyKernelEx, FiveByFiveRoadsMatchTheDirectSum) {
    struct Case {
        const char *name;
        std::vector<uint16_t> w;
        uint32_t divisor;
    };
    // Each case aims at one property. The lopsided weights reveal a mirrored or transposed kernel,
    // the even divisor 26 can give exact halves, and a weight sum of 81 over the divisor 50 can
    // exceed 255. The weights that sum to 315 reach 315 * 255 = 80325, more than 16 bits hold. The
    // last two cases share their weights and differ just in the divisor.
    const std::vector<Case> cases = {
        {"symmetric Gaussian", {1, 4, 7, 4, 1, 4, 16, 26, 16, 4, 7, 26, 41, 26, 7, 4, 16, 26, 16, 4, 1, 4, 7, 4, 1}, 273},
        {"lopsided", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 1, 0, 2, 0, 3, 0, 4}, 0},
        {"even divisor", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 26},
        {"small divisor, clamped", {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 9, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1}, 50},
        {"past 16 bits", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 99, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0},
        {"large divisor", {3, 5, 7, 5, 3, 5, 9, 11, 9, 5, 7, 11, 13, 11, 7, 5, 9, 11, 9, 5, 3, 5, 7, 5, 3}, 1999},
        {"divisor past the vector road", {3, 5, 7, 5, 3, 5, 9, 11, 9, 5, 7, 11, 13, 11, 7, 5, 9, 11, 9, 5, 3, 5, 7, 5, 3}, 2001}};
    // Random pages of odd sizes: the vector loops meet every kind of row end.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    const uint32_t sizes[][2] = {{5, 5}, {6, 9}, {19, 7}, {37, 23}, {61, 11}, {301, 41}};
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
        for (const auto &size : sizes) {
            const uint32_t W = size[0], Hh = size[1];
            ImagePtr img(IL_CreateImage(type, nullptr, W, 0, Hh, 300, 300, 0, 0));
            const int K = type == IL_TYPE_RGB24 ? 3 : 1;
            for (uint32_t y = 0; y < Hh; ++y)
                for (uint32_t i = 0; i < W * uint32_t(K); ++i) IL_Row(img.get(), y)[i] = y % 5 == 1 ? 255 : next();
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(W) + "x" + std::to_string(Hh));
                std::vector<uint16_t> rows_data(c.w);
                uint16_t *rows[5];
                // The kernel takes an array of row pointers. They point into rows_data, which has
                // to live until the call returns.
                for (int r = 0; r < 5; ++r) rows[r] = rows_data.data() + 5 * r;
                IL_KERNEL_EX k{5, c.divisor, rows};
                ImagePtr out(IL_ApplyKernelEx(img.get(), &k, 0, nullptr, nullptr));
                ASSERT_TRUE(out);
                double div = c.divisor;
                // A divisor of 0 stands for the sum of the weights, for example 55 for the
                // lopsided kernel.
                if (div == 0)
                    for (uint16_t v : c.w) div += v;
                int bad = 0;
                for (int y = 0; y < int(Hh); ++y)
                    for (int i = 0; i < int(W) * K; ++i) {
                        // Where the 5 x 5 window does not fit, the pixel is copied unchanged. On
                        // the 5 x 5 page that leaves a single computed pixel. The column limits
                        // are multiplied by K because i counts samples, not pixels.
                        if (y < 2 || y >= int(Hh) - 2 || i < 2 * K || i >= (int(W) - 2) * K) {
                            bad += IL_Row(out.get(), uint32_t(y))[i] != IL_Row(img.get(), uint32_t(y))[i];
                            continue;
                        }
                        int64_t S = 0;
                        for (int r = 0; r < 5; ++r)
                            for (int q = 0; q < 5; ++q)
                                S += int64_t(c.w[size_t(5 * r + q)]) * IL_Row(img.get(), uint32_t(y + r - 2))[i + (q - 2) * K];
                        // Halves round up and the result is capped: a sum of 2613 over 26 is 100.5
                        // and becomes 101.
                        const int want = std::min(255, int(double(S) / div + 0.5));
                        bad += IL_Row(out.get(), uint32_t(y))[i] != want;
                    }
                EXPECT_EQ(bad, 0) << "type " << type;
            }
        }
}
