// Resizing, rectangle copies, quarter turns, affine sampling and rotation.
#include <thread>

#include "pixora_test_util.h"

namespace {

// Reads width times channels bytes and steps between rows by widthStep, so a comparison built on
// it ignores row padding.
std::vector<int> RowOf(const Image &img, int y = 0) {
    std::vector<int> v;
    for (int i = 0; i < img->width * img->channels; ++i) v.push_back(img->data[y * img->widthStep + i]);
    return v;
}

// The destination takes the source's channel count, so callers vary nothing but size and method. A
// refused call shows up in the caller's Reports, not in the returned image.
Image Resized(const Image &src, int w, int h, int method) {
    Image d = Make(w, h, src->channels);
    pxo_Resize(src.get(), d.get(), method);
    return d;
}

}  // namespace

// Bilinear maps column x to (x + 0.5) * 2 / 4 - 0.5: columns 1 and 2 fall at 0.25 and 0.75, giving
// 25 and 75, while columns 0 and 3 fall outside and take the end pixels. Area by 1.5 gives (0 + 90
// * 0.5) / 1.5 = 30 and (90 * 0.5 + 180) / 1.5 = 150. Bicubic column 5 sits at 2.5 among 0, 100,
// 100, 100, and the negative weight of the outer 0 lifts it to 109.
TEST(PixoraResize, MethodsOnSmallRows) {
    Reports r;
    Image two = MakeFrom(2, 1, 1, {0, 100});
    Image four = MakeFrom(4, 1, 1, {10, 20, 30, 40});
    Image ramp = MakeFrom(4, 1, 1, {0, 0, 100, 100});
    Image three = MakeFrom(3, 1, 1, {0, 90, 180});
    struct Case {
        const Image *src;
        int w, method;
        std::vector<int> want;
    } cases[] = {
        {&two, 4, 0, {0, 0, 100, 100}},   // nearest takes columns 0, 0, 1, 1
        {&four, 2, 0, {10, 30}},          // and 0, 2 on the way down
        {&two, 4, 1, {0, 25, 75, 100}},   // bilinear, centred
        {&two, 4, 3, {0, 0, 100, 100}},   // area enlarges by its own column rule
        {&ramp, 8, 2, {0, 0, 0, 50, 100, 109, 100, 100}},  // bicubic: exact on whole positions, overshoot clamped
        {&three, 2, 3, {30, 150}},        // area by 1.5 weights the shared middle pixel
    };
    for (const Case &c : cases) EXPECT_EQ(RowOf(Resized(*c.src, c.w, 1, c.method)), c.want) << c.w << " m" << c.method;

    // Area by exactly 2 x 2: rounded block means (ties to even).
    Image blocks = MakeFrom(4, 2, 1, {0, 1, 4, 5, 2, 3, 6, 8});
    // The left block is (0 + 1 + 2 + 3) / 4 = 1.5, which becomes 2; the right one is (4 + 5 + 6 +
    // 8) / 4 = 5.75, which becomes 6.
    EXPECT_EQ(RowOf(Resized(blocks, 2, 1, 3)), (std::vector<int>{2, 6}));

    // Vertical nearest and a constant colour through every method.
    Image col = MakeFrom(1, 2, 1, {7, 9});
    Image tall = Resized(col, 1, 4, 0);
    // Indices 0, 4, 8 and 12 rely on one-byte rows being padded to a step of 4.
    EXPECT_EQ((std::vector<int>{tall->data[0], tall->data[4], tall->data[8], tall->data[12]}), (std::vector<int>{7, 7, 9, 9}));
    Image flat = Make(9, 7, 3);
    pxo_Fill(flat.get(), 0x336699, nullptr);
    // The sizes shrink both ways, enlarge both ways, and shrink the width while doubling the
    // height. Weights that did not sum to exactly one would shift the flat colour.
    for (int m = 0; m < 4; ++m)
        for (auto [w, h] : {std::pair{4, 3}, std::pair{20, 15}, std::pair{6, 14}}) {
            Image out = Resized(flat, w, h, m);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(Px(out, x, y), (std::vector<int>{0x33, 0x66, 0x99})) << m << " " << w << "x" << h;
        }
    // Has to come before the deliberate errors below, which add codes to the same Reports.
    EXPECT_TRUE(r.codes.empty());

    Image d = Make(3, 1, 1);
    // Methods run from 0 to 3, so 4 is the first value refused.
    pxo_Resize(two.get(), d.get(), 4);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadFlag);
    Image c3 = Make(3, 1, 3);
    pxo_Resize(two.get(), c3.get(), 1);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedFormats);
    // Equal sizes: a copy, metadata included.
    two->xdpi = 300;
    Image same = Make(2, 1, 1);
    pxo_Resize(two.get(), same.get(), 2);
    EXPECT_EQ(RowOf(same), RowOf(two));
    EXPECT_EQ(same->xdpi, 300);
}

// Both threads read one source and write separate destinations, so whatever they share lies inside
// pxo_Resize. The later single-threaded result is the reference for both.
TEST(PixoraResize, BicubicTableIsBuiltOnceAcrossThreads) {
    Image src = Make(64, 64, 1);
    for (int i = 0; i < src->imageSize; ++i) src->data[i] = (unsigned char)(i * 37);
    Image a = Make(97, 97, 1), b = Make(97, 97, 1);
    std::thread t1([&] { pxo_Resize(src.get(), a.get(), 2); });
    std::thread t2([&] { pxo_Resize(src.get(), b.get(), 2); });
    t1.join();
    t2.join();
    Image c = Resized(src, 97, 97, 2);
    // Compares imageSize bytes, so any padding in the 97-pixel rows has to match as well as the
    // pixels.
    EXPECT_EQ(std::memcmp(a->data, c->data, size_t(c->imageSize)), 0);
    EXPECT_EQ(std::memcmp(b->data, c->data, size_t(c->imageSize)), 0);
}

TEST(PixoraResize, ResizeRectPlacesItsRectangleInside) {
    Image src = MakeFrom(4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    Image d = Make(2, 2, 1);
    pxo_ResizeRect(src.get(), -3, 0, 2, 2, d.get(), 0);  // moved to x = 0
    EXPECT_EQ(RowOf(d, 1), (std::vector<int>{5, 6}));
    // x = 9 is moved to 3, the last column, which leaves a width of 1 from the 5 asked for; that
    // one column fills both destination columns.
    pxo_ResizeRect(src.get(), 9, 0, 5, 2, d.get(), 0);  // the last column only, stretched
    EXPECT_EQ(RowOf(d, 0), (std::vector<int>{4, 4}));
}

// The destination's size sets the window and the two numbers its origin in the source. From x = -2
// the window covers columns -2, -1 and 0, hence two fill bytes and then 1; from x = 3 it covers 3,
// 4 and 5, hence 4 and two fill bytes.
TEST(PixoraCopyRect, WindowFillAndFillBytes) {
    Reports r;
    Image src = MakeFrom(4, 1, 1, {1, 2, 3, 4});
    Image d = Make(3, 1, 1);
    pxo_CopyRect(src.get(), d.get(), -2, 0, 0x5A);
    EXPECT_EQ(RowOf(d), (std::vector<int>{0x5A, 0x5A, 1}));
    pxo_CopyRect(src.get(), d.get(), 3, 0, 0x5A);
    EXPECT_EQ(RowOf(d), (std::vector<int>{4, 0x5A, 0x5A}));
    Image s4 = Make(2, 2, 4), d4 = Make(1, 1, 4);
    // Row 5 lies below the source, so the pixel is pure fill. With four channels the fill's lowest
    // byte goes first; with three channels, below, its highest byte does.
    pxo_CopyRect(s4.get(), d4.get(), 0, 5, 0x44332211);
    EXPECT_EQ(Px(d4, 0, 0), (std::vector<int>{0x11, 0x22, 0x33, 0x44}));
    Image s3 = Make(2, 2, 3), d3 = Make(1, 1, 3);
    pxo_CopyRect(s3.get(), d3.get(), -1, 0, 0x332211);
    EXPECT_EQ(Px(d3, 0, 0), (std::vector<int>{0x33, 0x22, 0x11}));
    EXPECT_TRUE(r.codes.empty());
    Image big = Make(5, 1, 1);
    // One column wider than the source is refused, whereas the equal heights of 1 in the calls
    // above were accepted.
    pxo_CopyRect(src.get(), big.get(), 0, 0, 0);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadSize);
    EXPECT_EQ(r.msgs.back(), "destination size must be smaller than source size");
    pxo_CopyRect(src.get(), d3.get(), 0, 0, 0);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
}

// A turn by 90 is anti-clockwise: the right column c, f becomes the top row. 270 puts the left
// column on top from the bottom up, d then a. Quarter turns need a destination with width and
// height swapped.
TEST(PixoraOrientate, QuarterAndHalfTurns) {
    Reports r;
    // 3 x 2: row 0 = a b c, row 1 = d e f.
    Image src = MakeFrom(3, 2, 1, {'a', 'b', 'c', 'd', 'e', 'f'});
    src->jpegQuality = 60;
    struct Case {
        int angle, w, h;
        const char *rows;
    } cases[] = {{90, 2, 3, "cfbead"}, {270, 2, 3, "daebfc"}, {180, 3, 2, "fedcba"}, {0, 3, 2, "abcdef"}};
    for (const Case &c : cases) {
        Image d = Make(c.w, c.h, 1);
        pxo_Orientate(src.get(), d.get(), c.angle);
        std::string got;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) got += char(*At(d, x, y));
        EXPECT_EQ(got, c.rows) << c.angle;
        EXPECT_EQ(d->jpegQuality, 60);
    }
    // A large colour image crosses block edges; four quarter turns give it back.
    Image big = Make(203, 101, 3);
    // The varied bytes make a misplaced block visible; a flat picture would hide it.
    for (int i = 0; i < big->imageSize; ++i) big->data[i] = (unsigned char)(i * 13);
    Image t1 = Make(101, 203, 3), t2 = Make(203, 101, 3);
    pxo_Orientate(big.get(), t1.get(), 90);
    pxo_Orientate(t1.get(), t2.get(), 270);
    // Compares by rows through RowOf, since 203 * 3 = 609 bytes leaves padding after the pixels.
    for (int y = 0; y < 101; ++y) ASSERT_EQ(RowOf(t2, y), RowOf(big, y));
    EXPECT_TRUE(r.codes.empty());

    // The first and last refusals use the right 2 x 3 shape, so the angle and the channel count
    // alone are at fault there; flat has the unturned 3 x 2 shape.
    Image side = Make(2, 3, 1), flat = Make(3, 2, 1), c3 = Make(2, 3, 3);
    pxo_Orientate(src.get(), side.get(), 45);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
    EXPECT_EQ(r.msgs.back(), "unknown orientation.");
    pxo_Orientate(src.get(), flat.get(), 90);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedSizes);
    pxo_Orientate(src.get(), c3.get(), 90);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
}

// Even at angle zero the samples fall half a pixel right and down, so a result is the mean of a 2
// x 2 neighbourhood: at (0, 0) that is (0 + 10 + 40 + 50) / 4 = 25.
TEST(PixoraSamplers, RotateByZeroAveragesNeighbourhoods) {
    Reports r;
    Image g = Make(4, 3, 1), c3 = Make(4, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            *At(g, x, y) = (unsigned char)(x * 10 + y * 40);
            for (int k = 0; k < 3; ++k) At(c3, x, y)[k] = (unsigned char)(x * 10 + y * 40 + k * 60);
        }
    Image d = Make(4, 3, 1), d3 = Make(4, 3, 3);
    // For one channel the fill is taken from bits 8 to 15, so 0x1200 gives 0x12.
    pxo_Rotate(g.get(), d.get(), 0x1200, 0.0);
    pxo_Rotate(c3.get(), d3.get(), 0x030201, 0.0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // The last column and row have no right or lower neighbour to average with, so they
            // take the fill.
            const bool edge = x == 3 || y == 2;
            const int mean = x * 10 + 5 + y * 40 + 20;
            EXPECT_EQ(*At(d, x, y), edge ? 0x12 : mean) << x << "," << y;
            const std::vector<int> want3 = edge ? std::vector<int>{3, 2, 1} : std::vector<int>{mean, mean + 60, mean + 120};
            EXPECT_EQ(Px(d3, x, y), want3) << x << "," << y;
        }
    // Colour fill bytes, and the matrix that samples every pixel in place.
    Image c = Make(3, 3, 3), dc = Make(3, 3, 3);
    pxo_Fill(c.get(), 0x010203, nullptr);
    // The third column (1, 1) is the middle of a 3 x 3 image. Positions count from the middle, so
    // (0, 0) samples at -1 + 1 = 0 both ways.
    const float id[6] = {1, 0, 1, 0, 1, 1};
    pxo_GetQuadrangleSubPix(c.get(), dc.get(), id, 0x332211);
    EXPECT_EQ(Px(dc, 0, 0), (std::vector<int>{1, 2, 3}));
    // Column 2 samples exactly on source column 2, yet is filled, because the pair it would
    // interpolate reaches column 3.
    EXPECT_EQ(Px(dc, 2, 1), (std::vector<int>{0x33, 0x22, 0x11}));
    EXPECT_TRUE(r.codes.empty());
    Image four = Make(3, 3, 4);
    pxo_Rotate(four.get(), four.get(), 0, 10);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
}

TEST(PixoraSamplers, PositiveAngleTurnsAntiClockwise) {
    // A bright pixel right of the centre lands above it after +90 degrees.
    Image g = Make(9, 9, 1), d = Make(9, 9, 1);
    for (int y = 3; y <= 4; ++y)
        for (int x = 6; x <= 7; ++x) *At(g, x, y) = 200;
    pxo_Rotate(g.get(), d.get(), 0, 90.0);
    // If the output stayed black, the strict comparison would leave (0, 0), and the check on bestX
    // would fail.
    int bestX = 0, bestY = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            if (*At(d, x, y) > *At(d, bestX, bestY)) bestX = x, bestY = y;
    EXPECT_LT(bestY, 4);
    EXPECT_NEAR(bestX, 4, 1);
}
