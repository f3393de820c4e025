// Rotation: result sizes, exact right angles, sampling, colour types, row
// order, fill colours, progress stops, and the caller's image left untouched.
#include <gtest/gtest.h>

#include <utility>

#include "test_proc_util.h"

namespace {

using RotateFn = IL_IMAGE (*)(IL_IMAGE, uint64_t, uint32_t, IL_PROGRESS_CALLBACK, void *, double);

// Rows are padded unless the caller passes other flags. The pattern gives the turned pixels
// differing values, which a uniform page would not.
ImagePtr Pattern(int type, uint32_t w, uint32_t h, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 100, flags);
    FillPattern(img.get(), 3);
    return img;
}

// The rows are copied out of the image, so a snapshot taken before a call can expose writes made
// during it.
std::vector<std::vector<uint8_t>> Rows(IL_IMAGE img) {
    std::vector<std::vector<uint8_t>> r;
    for (uint32_t y = 0; y < img->block->height; ++y) r.push_back(PictureRow(img, y));
    return r;
}

// Returning 0 from the progress callback asks the operation to stop; a callback that wants it to
// go on returns 1.
int StopAtOnce(int, int, void *) { return 0; }

// Independent renderings of the rotation formulas, for 8-bit gray and 24-bit
// colour (channels in storage order, fill given in that order).
struct Ref {
    // K is the number of bytes per pixel, and rows follow each other without padding. No bounds
    // are checked in `at`, so callers must clamp or test the coordinates first.
    int w = 0, h = 0, K = 1;
    std::vector<uint8_t> px;  // rows of w * K bytes
    uint8_t at(int x, int y, int k) const { return px[(size_t(y) * w + x) * K + k]; }
};

// Anything other than 24-bit colour is read as one byte per pixel, so this suits only the two
// types the renderings handle.
Ref RefOf(IL_IMAGE img) {
    Ref r;
    r.w = int(img->block->width);
    r.h = int(img->block->height);
    r.K = img->block->type == IL_TYPE_RGB24 ? 3 : 1;
    for (int y = 0; y < r.h; ++y) {
        const uint8_t *row = IL_Row(img, uint32_t(y));
        // Only the w * K picture bytes are taken; row padding would shift every later row.
        r.px.insert(r.px.end(), row, row + r.w * r.K);
    }
    return r;
}

// Brings an angle into the range from 0 up to but not including 360: -20 becomes 340, 450 becomes
// 90 and 540 becomes 180.
double NormalisedDegrees(double a) {
    while (a >= 360) a -= 360;
    while (a < 0) a += 360;
    return a;
}

// IL_Rotate (bilinear) or IL_RotateAlt (nearest): anchored at the smallest
// forward-turned corner; `truncate` rounds the corners toward zero.
Ref RefGeneral(const Ref &src, const uint8_t *fill, double angle, bool bilinear, bool truncate = false) {
    const double a = NormalisedDegrees(angle) * M_PI / 180, s = std::sin(a), c = std::cos(a);
    const double hw = src.w / 2.0, hh = src.h / 2.0;
    Ref out;
    out.K = src.K;
    // The size is that of the turned page's bounding box, rounded up. For 100 x 100 at 45 degrees
    // the half extent is 70.71, twice that is 141.42, and the result is 142 pixels wide.
    out.w = int(std::ceil(2 * std::max(std::fabs(c * hw - s * hh), std::fabs(c * hw + s * hh))));
    out.h = int(std::ceil(2 * std::max(std::fabs(s * hw + c * hh), std::fabs(s * hw - c * hh))));
    out.px.resize(size_t(out.w) * out.h * out.K);
    double xmin = 0, ymin = 0;
    // Corners are pixel positions, so the last ones are w - 1 and h - 1, whereas the size above is
    // computed from the full width and height.
    const int cx[4] = {0, src.w - 1, src.w - 1, 0}, cy[4] = {0, 0, src.h - 1, src.h - 1};
    for (int k = 0; k < 4; ++k) {
        const double xt = cx[k] * c - cy[k] * s + 0.5, yt = cx[k] * s + cy[k] * c + 0.5;
        // Adding 0.5 and taking the floor rounds half up for negative values as well. Truncation
        // differs there: -0.72 gives 0 instead of -1.
        xmin = std::min(xmin, truncate ? std::trunc(xt) : std::floor(xt));
        ymin = std::min(ymin, truncate ? std::trunc(yt) : std::floor(yt));
    }
    // The anchor is turned back into the source, which gives the source position of the result's
    // top left pixel.
    double xs = xmin * c + ymin * s, ys = ymin * c - xmin * s;
    // Moving down one result row advances the source position by (s, c), and moving right one
    // column advances it by (c, -s). At angle 0 these are plain steps of one row and one column.
    for (int v = 0; v < out.h; ++v, xs += s, ys += c) {
        double x = xs, y = ys;
        for (int u = 0; u < out.w; ++u, x += c, y -= s) {
            // The floor is needed because positions left of or above the page are negative: -0.3
            // must give column -1 with a fraction of 0.7, not column 0.
            const int j = int(std::floor(x)), i = int(std::floor(y));
            const double fx = x - j, fy = y - i;
            auto P = [&](int jj, int ii, int k) -> double {
                // A neighbour outside the page counts as fill, so page edges blend into the
                // background instead of repeating their last pixel.
                return (jj < 0 || ii < 0 || jj >= src.w || ii >= src.h) ? fill[k] : src.at(jj, ii, k);
            };
            for (int k = 0; k < out.K; ++k) {
                double val;
                if (bilinear)
                    val = ((1 - fx) * P(j, i, k) + fx * P(j + 1, i, k)) * (1 - fy) +
                          ((1 - fx) * P(j, i + 1, k) + fx * P(j + 1, i + 1, k)) * fy + 0.5;
                else
                    val = P(j, i, k);
                // The conversion drops the fraction. The 0.5 added in the bilinear case therefore
                // rounds half up, while nearest sampling passes an exact source value through.
                out.px[(size_t(v) * out.w + u) * out.K + k] = uint8_t(val);
            }
        }
    }
    return out;
}

// IL_Rotate_2's row kernel: the source frame painted with the fill, centres
// (w/2, h/2) and ((W-1)/2, (H-1)/2), single-precision sine and cosine,
// coordinates clamped to the source, blends along x then y, ties rounded to even.
Ref RefKernel(Ref src, const uint8_t *fill, double angle, int W = 0, int H = 0) {
    // The source is taken by value because its frame is painted below, and the caller's copy has
    // to stay usable for other renderings.
    const double a = NormalisedDegrees(angle) * M_PI / 180;
    Ref out;
    out.K = src.K;
    // The size is rounded to nearest here rather than up: 100 x 100 at 45 degrees gives 141.42 +
    // 0.5, cut to 141, where RefGeneral gives 142. A nonzero W or H replaces the computed size.
    out.w = W ? W : int(src.w * std::fabs(std::cos(a)) + src.h * std::fabs(std::sin(a)) + 0.5);
    out.h = H ? H : int(src.w * std::fabs(std::sin(a)) + src.h * std::fabs(std::cos(a)) + 0.5);
    out.px.resize(size_t(out.w) * out.h * out.K);
    // Painting the outermost pixels is what supplies the background: clamped positions outside the
    // page land on this frame and so read the fill.
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x)
            if (y == 0 || x == 0 || y == src.h - 1 || x == src.w - 1)
                for (int k = 0; k < src.K; ++k) src.px[(size_t(y) * src.w + x) * src.K + k] = fill[k];
    // Sine and cosine are narrowed to single precision and then used in double arithmetic. Keeping
    // full precision could change results that lie close to a rounding limit.
    const double s = float(std::sin(a)), c = float(std::cos(a));
    const double dcx = (out.w - 1) / 2.0, dcy = (out.h - 1) / 2.0;
    for (int v = 0; v < out.h; ++v) {
        // This is the source position of column 0 in row v, measured from the two centres. The
        // loop then moves along the row by adding c and -s.
        double x = src.w / 2.0 + (0 - dcx) * c + (v - dcy) * s, y = src.h / 2.0 - (0 - dcx) * s + (v - dcy) * c;
        for (int u = 0; u < out.w; ++u, x += c, y -= s) {
            const int j = int(std::floor(x)), i = int(std::floor(y));
            const double fx = x - j, fy = y - i;
            // Outside the page both indices of an axis are set to the same edge pixel, so the
            // blend along that axis has no effect. With h = 6 and i = 5, i + 1 would be outside,
            // hence i0 = i1 = 5.
            int i0 = i, i1 = i + 1, j0 = j, j1 = j + 1;
            if (i < 0) i0 = i1 = 0;
            else if (i >= src.h - 1) i0 = i1 = src.h - 1;
            if (j < 0) j0 = j1 = 0;
            else if (j >= src.w - 1) j0 = j1 = src.w - 1;
            for (int k = 0; k < out.K; ++k) {
                const double a00 = src.at(j0, i0, k), a10 = src.at(j1, i0, k);
                const double a01 = src.at(j0, i1, k), a11 = src.at(j1, i1, k);
                const double top = a00 + fx * (a10 - a00), bot = a01 + fx * (a11 - a01);
                // Under the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2
                // and 3.5 gives 4; adding 0.5 and cutting would give 3 for the first.
                out.px[(size_t(v) * out.w + u) * out.K + k] = uint8_t(std::nearbyint(top + fy * (bot - top)));
            }
        }
    }
    return out;
}

// Compares a result with a rendering; the first differing pixel in the message.
::testing::AssertionResult SameAsRef(IL_IMAGE got, const Ref &want) {
    if (!got) return ::testing::AssertionFailure() << "no image";
    // The size has to be compared before any pixel, since the loops run over the wanted size and
    // could read past a smaller image.
    if (int(got->block->width) != want.w || int(got->block->height) != want.h)
        return ::testing::AssertionFailure() << "size " << got->block->width << "x" << got->block->height << ", want "
                                             << want.w << "x" << want.h;
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x)
            for (int k = 0; k < want.K; ++k)
                if (IL_Row(got, uint32_t(y))[x * want.K + k] != want.at(x, y, k))
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << "[" << k << "] is "
                                                         << int(IL_Row(got, uint32_t(y))[x * want.K + k]) << ", want "
                                                         << int(want.at(x, y, k));
    return ::testing::AssertionSuccess();
}

}  // namespace

// The table covers angles beyond one turn: 450 behaves as 90 and swaps the sides, while 540
// behaves as 180 and keeps them. At 45 degrees IL_Rotate_2 rounds its size to 141 and the other
// two round up to 142.
TEST(ProcRotate, ResultSizes) {
    struct Case {
        RotateFn fn;
        const char *name;
        double angle;
        uint32_t w, h, ew, eh;
    } cases[] = {
        {IL_Rotate_2, "Rotate_2", 90, 100, 50, 50, 100},   {IL_Rotate_2, "Rotate_2", -90, 100, 50, 50, 100},
        {IL_Rotate_2, "Rotate_2", 540, 100, 50, 100, 50},  {IL_Rotate_2, "Rotate_2", 450, 100, 50, 50, 100},
        {IL_Rotate_2, "Rotate_2", 45, 100, 100, 141, 141}, {IL_Rotate, "Rotate", 45, 100, 100, 142, 142},
        {IL_RotateAlt, "RotateAlt", 45, 100, 100, 142, 142}, {IL_Rotate, "Rotate", 270, 100, 50, 50, 100},
        {IL_Rotate, "Rotate", 0, 100, 50, 100, 50},        {IL_Rotate, "Rotate", 360, 100, 50, 100, 50},
        {IL_Rotate_2, "Rotate_2", -360, 100, 50, 100, 50},
    };
    for (const Case &c : cases) {
        ImagePtr img = Pattern(IL_TYPE_GRAY8, c.w, c.h);
        ImagePtr r(c.fn(img.get(), 0, 0, nullptr, nullptr, c.angle));
        ASSERT_TRUE(r) << c.name << " " << c.angle;
        EXPECT_EQ(r->block->width, c.ew) << c.name << " " << c.angle;
        EXPECT_EQ(r->block->height, c.eh) << c.name << " " << c.angle;
    }
}

TEST(ProcRotate, RightAnglesAreExactCopies) {
    ImagePtr img = Pattern(IL_TYPE_GRAY8, 100, 50);
    ImagePtr cw(IL_Rotate_2(img.get(), 0, 0, nullptr, nullptr, 90));
    ImagePtr ccw(IL_Rotate_2(img.get(), 0, 0, nullptr, nullptr, -90));
    ImagePtr half(IL_Rotate_2(img.get(), 0, 0, nullptr, nullptr, 540));
    ASSERT_TRUE(cw && ccw && half);
    for (uint32_t x = 0; x < 100; ++x) {
        // top row of the input: right-most column of +90, left-most of -90 read bottom-up
        EXPECT_EQ(Px(cw.get(), 49, x), Px(img.get(), x, 0));
        EXPECT_EQ(Px(ccw.get(), 0, 99 - x), Px(img.get(), x, 0));
    }
    // The half turn mirrors both axes, so pixel (0, 0) of the 100 x 50 page must appear at (99,
    // 49).
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(Px(half.get(), 99 - x, 49 - y), Px(img.get(), x, y));
}

TEST(ProcRotate, GeneralAnglesFollowTheirFormulas) {
    struct Case {
        int type;
        uint32_t w, h, flags;
        double angle;
    } cases[] = {
        {IL_TYPE_GRAY8, 9, 6, IL_FLAG_PAD4, 10},  {IL_TYPE_GRAY8, 9, 6, IL_FLAG_PAD4, 33},
        {IL_TYPE_GRAY8, 9, 6, IL_FLAG_PAD4, -20}, {IL_TYPE_GRAY8, 6, 9, IL_FLAG_PAD4, 200},
        {IL_TYPE_GRAY8, 8, 5, IL_FLAG_PAD4, 450}, {IL_TYPE_RGB24, 7, 5, IL_FLAG_PAD4, 15},
        {IL_TYPE_RGB24, 7, 5, IL_FLAG_PAD4 | IL_FLAG_BGR, -4},
    };
    const uint64_t fill = 0x302010;
    for (const Case &c : cases) {
        ImagePtr img = Pattern(c.type, c.w, c.h, c.flags);
        const Ref src = RefOf(img.get());
        const bool bgr = c.flags & IL_FLAG_BGR;
        // The renderings need the fill in storage order. The lowest byte of 0x302010 is red, so a
        // colour row starts with 0x10, or with 0x30 when it is stored as BGR.
        const uint8_t fb[3] = {uint8_t(bgr ? 0x30 : 0x10), 0x20, uint8_t(bgr ? 0x10 : 0x30)};
        const std::string what = std::to_string(c.type) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 " at " + std::to_string(c.angle);
        // The 450 degree case normalises to 90 and is compared for IL_Rotate_2 only; RefGeneral is
        // not used for a right angle.
        if (NormalisedDegrees(c.angle) != 90) {
            ImagePtr bl(IL_Rotate(img.get(), fill, 0, nullptr, nullptr, c.angle));
            EXPECT_TRUE(SameAsRef(bl.get(), RefGeneral(src, fb, c.angle, true))) << "IL_Rotate " << what;
            ImagePtr nn(IL_RotateAlt(img.get(), fill, 0, nullptr, nullptr, c.angle));
            EXPECT_TRUE(SameAsRef(nn.get(), RefGeneral(src, fb, c.angle, false))) << "IL_RotateAlt " << what;
        }
        ImagePtr k(IL_Rotate_2(img.get(), fill, 0, nullptr, nullptr, c.angle));
        EXPECT_TRUE(SameAsRef(k.get(), RefKernel(src, fb, c.angle))) << "IL_Rotate_2 " << what;
    }
}

TEST(ProcRotate, RowKernelOnRawRows) {
    // A result smaller than the source: the middle rows map wholly inside it
    // (no bounds tests), the outer ones reach the painted frame.
    for (int mode : {1, 3}) {
        ImagePtr img = Pattern(mode == 1 ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, 40, 30);
        // The picture is copied before the call, so the rendering starts from the original pixels
        // whatever happens to the raw rows.
        const Ref src = RefOf(img.get());
        const uint8_t fb[3] = {0x10, 0x20, 0x30};
        for (double angle : {3.0, -11.0}) {
            // The row step is two bytes longer than the pixels need, 30 * 3 + 2 = 92 in colour,
            // which leaves a gap after each row for the overrun check.
            const int W = 30, H = 26, stride = W * mode + 2;
            // Every byte starts as 0xEE, so a write into the gap between rows can be recognised
            // afterwards.
            std::vector<uint8_t> dst(size_t(stride) * H, 0xEE);
            ASSERT_EQ(IL_RotateRowsBilinear(img->block->rows, 40, 30, int(img->block->stride), dst.data(), W, angle, H,
                                            stride, mode, 0x302010, nullptr, nullptr),
                      0);
            // The result size is passed in explicitly, because it was chosen by the test and does
            // not follow from the angle.
            const Ref want = RefKernel(src, fb, angle, W, H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W * mode; ++x)
                    ASSERT_EQ(dst[size_t(y) * stride + x], want.px[size_t(y) * W * mode + x]) << mode << " " << angle
                                                                                               << " " << x << "," << y;
            // Pixels may be stored a word at a time: the bytes past a row stay the caller's.
            for (int y = 0; y < H; ++y)
                for (int x = W * mode; x < stride; ++x) ASSERT_EQ(dst[size_t(y) * stride + x], 0xEE) << y;
        }
    }
}

TEST(ProcRotate, NoSourceCornerFallsOffTheCanvas) {
    // 12 x 8 at 10 degrees: the bottom-left corner turns to x' = -1.22. Rounded
    // toward zero that anchor is 0, which puts the corner 1.22 pixels left of
    // the first column: no result pixel would show it. Rounded half up it is -1.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 12, 8);
    FillGray(img.get(), 100);
    // Everything else, the fill included, is 100, so any other value in a result can only come
    // from this corner pixel.
    Px(img.get(), 0, 7) = 250;
    const uint8_t fill = 100;
    const Ref src = RefOf(img.get());
    auto shows_corner = [](const Ref &r) {
        for (uint8_t v : r.px)
            if (v != 100) return true;
        return false;
    };
    // This shows that the page can tell the two roundings apart: with the truncated anchor the
    // corner is lost.
    EXPECT_FALSE(shows_corner(RefGeneral(src, &fill, 10, true, true))) << "the truncated anchor keeps the corner";
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt}) {
        ImagePtr r(fn(img.get(), fill, 0, nullptr, nullptr, 10));
        ASSERT_TRUE(r);
        const Ref got = RefOf(r.get());
        EXPECT_TRUE(shows_corner(got)) << (fn == IL_Rotate ? "IL_Rotate" : "IL_RotateAlt");
        // Result pixel (0, 7) maps to source (0.231, 7.067). Nearest sampling takes pixel (0, 7),
        // which is 250. The bilinear weight of that pixel is 0.769 * 0.933, so the value is 100 +
        // 150 * 0.718 = 207.6, rounded to 208.
        EXPECT_EQ(got.at(0, 7, 0), fn == IL_Rotate ? 208 : 250);
    }
}

TEST(ProcRotate, SixteenBitAndColourRightAngles) {
    for (int type : {IL_TYPE_RGB24, IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        ImagePtr img = Pattern(type, 7, 5);
        ImagePtr r(IL_Rotate(img.get(), 0, 0, nullptr, nullptr, 90));
        ASSERT_TRUE(r) << type;
        const int bpp = IL_BytesPerPixel(type);
        // On the 7 x 5 page, source pixel (x, y) moves to column 4 - y of row x. Whole pixels are
        // compared, so swapped channels or swapped bytes of a 16-bit sample would also fail.
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                ASSERT_EQ(0, std::memcmp(IL_Row(r.get(), x) + (4 - y) * bpp, IL_Row(img.get(), y) + x * bpp, bpp));
    }
}

// Every pixel of the three quarter turns, for each pixel size, on pages
// larger than one 64-pixel tile and of odd sizes.
TEST(ProcRotate, QuarterTurnsMoveEveryPixel) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_GRAY16, IL_TYPE_RGB48})
        for (const auto &size : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 130}, {131, 67}, {100, 90}, {16, 16}}) {
            const uint32_t w = size.first, h = size.second;
            ImagePtr img = Pattern(type, w, h);
            const int bpp = IL_BytesPerPixel(type);
            for (double angle : {90.0, 180.0, 270.0}) {
                ImagePtr r(IL_Rotate_2(img.get(), 0, 0, nullptr, nullptr, angle));
                ASSERT_TRUE(r);
                // Mismatches are counted instead of asserted one by one, so a broken turn yields
                // one message and not thousands.
                int bad = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        // where a picture pixel lands, turning clockwise on screen
                        const uint32_t dx = angle == 90.0 ? h - 1 - y : angle == 180.0 ? w - 1 - x : y;
                        // On the 3 x 130 page at 270 degrees, pixel (0, 0) lands in column 0 of
                        // row 2, the bottom row of the result.
                        const uint32_t dy = angle == 90.0 ? x : angle == 180.0 ? h - 1 - y : w - 1 - x;
                        bad += std::memcmp(IL_Row(r.get(), dy) + dx * bpp, IL_Row(img.get(), y) + x * bpp, bpp) != 0;
                    }
                EXPECT_EQ(bad, 0) << "type " << type << " " << w << "x" << h << " angle " << angle;
            }
        }
}

TEST(ProcRotate, BilinearAndNearestSampling) {
    // Uniform 40 x 40 page at 30 degrees on a fill of 10: the middle keeps its
    // value, the corners take the fill, edge pixels blend between the two.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 40, 40);
    FillGray(img.get(), 200);
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2}) {
        ImagePtr r(fn(img.get(), 10, 0, nullptr, nullptr, 30));
        ASSERT_TRUE(r);
        const uint32_t w = r->block->width, h = r->block->height;
        EXPECT_EQ(Px(r.get(), w / 2, h / 2), 200);
        // The turned square does not reach the corners of its bounding box, so they must hold the
        // fill without any blending.
        EXPECT_EQ(Px(r.get(), 0, 0), 10);
        EXPECT_EQ(Px(r.get(), w - 1, h - 1), 10);
        bool blended = false;
        // The middle row crosses slanted edges of the square, which is where a bilinear result has
        // to contain values between 10 and 200.
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t v = Px(r.get(), x, h / 2);
            EXPECT_TRUE(fn != IL_RotateAlt || v == 10 || v == 200) << "nearest gives only source values";
            blended = blended || (v != 10 && v != 200);
        }
        // Blending is required of the two bilinear functions and forbidden for the nearest one, so
        // swapping the sampling methods would fail either way.
        EXPECT_EQ(blended, fn != IL_RotateAlt);
    }
}

TEST(ProcRotate, InputIsNeverWritten) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_BW, IL_TYPE_PAL8}) {
        ImagePtr img = Pattern(type, 64, 48);
        if (type == IL_TYPE_PAL8)
            for (int i = 0; i < 256; ++i) img->block->palette[i] = IL_RGBQUAD{uint8_t(i), uint8_t(255 - i), 7, 0};
        // The snapshot is taken once per type and compared after every call, so the message names
        // the angle that wrote to the input.
        const auto before = Rows(img.get());
        for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2})
            for (double a : {1.5, -7.0, 33.0, 90.0, 180.0}) {
                ImagePtr r(fn(img.get(), 0xffffff, 0, nullptr, nullptr, a));
                ASSERT_TRUE(r) << type << " " << a;
                ASSERT_EQ(Rows(img.get()), before) << "type " << type << " angle " << a;
                EXPECT_EQ(int(r->block->type), type);
                // The handover flag lets a rotation consume its input. A result that carried it
                // would be consumed by the next rotation it was passed to.
                EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
            }
    }
}

TEST(ProcRotate, ColourTypesComeBackAndSixteenBitColourFails) {
    ImagePtr pal = Pattern(IL_TYPE_PAL8, 20, 10);
    for (int i = 0; i < 256; ++i) pal->block->palette[i] = IL_RGBQUAD{uint8_t(i), 0, uint8_t(255 - i), 0};
    ImagePtr r(IL_Rotate_2(pal.get(), 0, 0, nullptr, nullptr, 12));
    ASSERT_TRUE(r);
    EXPECT_EQ(int(r->block->type), IL_TYPE_PAL8);
    // The palette must come back entry for entry, since the pixels of a palette image mean nothing
    // without it.
    EXPECT_EQ(0, std::memcmp(r->block->palette, pal->block->palette, 256 * sizeof(IL_RGBQUAD)));
    ImagePtr bw = Pattern(IL_TYPE_BW, 33, 17);
    ImagePtr rb(IL_Rotate(bw.get(), 0, 0, nullptr, nullptr, 20));
    ASSERT_TRUE(rb);
    EXPECT_EQ(int(rb->block->type), IL_TYPE_BW);
    ImagePtr g4 = Pattern(IL_TYPE_GRAY4, 9, 9);
    ImagePtr r4(IL_RotateAlt(g4.get(), 0, 0, nullptr, nullptr, 10));
    ASSERT_TRUE(r4);
    EXPECT_EQ(int(r4->block->type), IL_TYPE_GRAY4);
    ImagePtr c16 = Pattern(IL_TYPE_RGB16, 8, 8);
    // 16-bit colour is not supported at a general angle, and all three functions say so by
    // returning null.
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2}) EXPECT_EQ(fn(c16.get(), 0, 0, nullptr, nullptr, 10), nullptr);
    EXPECT_EQ(IL_Rotate(nullptr, 0, 0, nullptr, nullptr, 10), nullptr);
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2}) {
        // A single pixel at 37 degrees must still give an image. By the formulas above its side is
        // 0.799 + 0.602 = 1.40, which RefGeneral rounds up to 2 and RefKernel rounds to 1.
        ImagePtr r1(fn(one.get(), 0, 0, nullptr, nullptr, 37));
        ASSERT_TRUE(r1);
    }
}

TEST(ProcRotate, BottomUpInputLooksTheSameTurned) {
    for (RotateFn fn : {IL_Rotate, IL_Rotate_2}) {
        for (double a : {90.0, 17.0}) {
            ImagePtr td = NewImg(IL_TYPE_RGB24, 30, 20);
            for (uint32_t y = 0; y < 20; ++y)
                for (uint32_t x = 0; x < 90; ++x) IL_Row(td.get(), y)[x] = uint8_t(40 + x * 2 + y * 3);
            ImagePtr bu = NewImg(IL_TYPE_RGB24, 30, 20, 100, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP);
            // Both images show the same picture, but their rows are stored in opposite order.
            for (uint32_t y = 0; y < 20; ++y) std::memcpy(IL_Row(bu.get(), y), IL_Row(td.get(), y), 90);
            ImagePtr rt(fn(td.get(), 0, 0, nullptr, nullptr, a)), rb(fn(bu.get(), 0, 0, nullptr, nullptr, a));
            ASSERT_TRUE(rt && rb);
            EXPECT_TRUE(bu->flags & IL_FLAG_BOTTOMUP);
            EXPECT_TRUE(rb->flags & IL_FLAG_BOTTOMUP);
            ASSERT_EQ(rt->block->width, rb->block->width);
            ASSERT_EQ(rt->block->height, rb->block->height);
            // The stored rows are what turns, by the opposite angle: exactly the
            // turn of a top-down image holding the same rows.
            ImagePtr rows = NewImg(IL_TYPE_RGB24, 30, 20);
            // The same stored rows read from the top show the picture mirrored, and a mirrored
            // picture turns the other way, hence the angle -a below.
            for (uint32_t y = 0; y < 20; ++y) std::memcpy(StoredRowOf(rows.get(), y), StoredRowOf(bu.get(), y), 90);
            ImagePtr rr(fn(rows.get(), 0, 0, nullptr, nullptr, -a));
            ASSERT_TRUE(rr);
            for (uint32_t y = 0; y < rr->block->height; ++y)
                ASSERT_EQ(0, std::memcmp(StoredRowOf(rr.get(), y), StoredRowOf(rb.get(), y), rr->block->width * 3)) << y;
            // Turned the same way as displayed, within a pixel's move (the
            // turning point is not symmetric in the row order).
            const double diff = ShiftedDifference(rt.get(), rb.get(), a == 90.0 ? 0 : 1);
            EXPECT_LT(diff, a == 90.0 ? 0.001 : 8.0) << a << (fn == IL_Rotate ? " Rotate" : " Rotate_2");
        }
    }
    ImagePtr bu = NewImg(IL_TYPE_GRAY8, 10, 6, 100, IL_FLAG_BOTTOMUP);
    // A full turn changes nothing, yet the row order must survive in the result and stay as it was
    // on the input.
    ImagePtr same(IL_Rotate(bu.get(), 0, 0, nullptr, nullptr, 360));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->flags & IL_FLAG_BOTTOMUP);
    EXPECT_TRUE(bu->flags & IL_FLAG_BOTTOMUP);
}

TEST(ProcRotate, FillColourFollowsChannelOrder) {
    // Fill word: red bits 0-7, green 8-15, blue 16-23.
    const uint64_t fill = 0x302010;  // red 0x10, green 0x20, blue 0x30
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR)}) {
        ImagePtr img = NewImg(IL_TYPE_RGB24, 20, 20, 100, flags);
        FillGray(img.get(), 200);
        for (RotateFn fn : {IL_Rotate, IL_Rotate_2}) {
            // At 30 degrees the top left pixel of the result lies outside the page, so it shows
            // the fill unblended.
            ImagePtr r(fn(img.get(), fill, 0, nullptr, nullptr, 30));
            ASSERT_TRUE(r);
            const bool bgr = r->flags & IL_FLAG_BGR;
            // Storage order decides which byte comes first: red 0x10 in RGB rows and blue 0x30 in
            // BGR rows. Green stays in the middle in both.
            EXPECT_EQ(Px(r.get(), 0, 0, 0), bgr ? 0x30 : 0x10);
            EXPECT_EQ(Px(r.get(), 0, 0, 1), 0x20);
            EXPECT_EQ(Px(r.get(), 0, 0, 2), bgr ? 0x10 : 0x30);
        }
    }
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 10, 10);
    // For 16-bit gray the fill word is the sample itself, not a set of 8-bit channels.
    ImagePtr r16(IL_Rotate_2(g16.get(), 0xBEEF, 0, nullptr, nullptr, 30));
    ASSERT_TRUE(r16);
    uint16_t v;
    // Copying the two bytes reads the sample without relying on how the row is aligned.
    std::memcpy(&v, IL_Row(r16.get(), 0), 2);
    EXPECT_EQ(v, 0xBEEF);
}

TEST(ProcRotate, CallbackStopReturnsNull) {
    ImagePtr img = Pattern(IL_TYPE_GRAY8, 50, 50);
    EXPECT_EQ(IL_Rotate(img.get(), 0, 0, StopAtOnce, nullptr, 10), nullptr);
    // Right angles must honour the stop as well, although they need no interpolation.
    EXPECT_EQ(IL_Rotate(img.get(), 0, 0, StopAtOnce, nullptr, 90), nullptr);
    EXPECT_EQ(IL_Rotate_2(img.get(), 0, 0, StopAtOnce, nullptr, 10), nullptr);
    ImagePtr ok(IL_RotateAlt(img.get(), 0, 0, StopAtOnce, nullptr, 10));  // reports nothing itself
    EXPECT_TRUE(ok);
}

TEST(ProcRotate, HandedOverInputIsConsumed) {
    for (double a : {10.0, 90.0, 0.0}) {
        // The image is held by a plain pointer because the rotation takes it over; an owning
        // pointer would free it a second time.
        IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 20, 0, 10, 100, 100, IL_FLAG_HANDOVER, 0);
        ImagePtr r(IL_Rotate_2(img, 0, 0, nullptr, nullptr, a));  // ASan reports a leak if not consumed
        ASSERT_TRUE(r);
        EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
    }
}

TEST(ProcRotate, RowKernelChecksMode) {
    uint8_t src[16] = {}, dst[16] = {};
    // Mode 2 must be refused before anything is written, since 4 rows of 4 two-byte pixels would
    // need 32 bytes and the buffer has 16. The same buffers are accepted with mode 1.
    EXPECT_EQ(IL_RotateRowsChecked(src, 4, 4, 4, dst, 4, 10, 4, 4, 2, 0, nullptr, nullptr), 1);
    EXPECT_EQ(IL_RotateRowsChecked(src, 4, 4, 4, dst, 4, 10, 4, 4, 1, 0, nullptr, nullptr), 0);
}

TEST(ProcRotate, LowMemoryRoadThroughTheRowCache) {
    TempDir tmp;
    // The row cache is pointed at a directory of its own, so the check at the end can see any file
    // left behind.
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    // The handover flag is what permits the rotation to consume the copy, so these copies are not
    // freed by the test.
    auto flagged_copy = [](IL_IMAGE src) {
        IL_IMAGE c = IL_CopyRect(src, nullptr, 0, nullptr, nullptr);
        c->flags |= IL_FLAG_HANDOVER;
        return c;
    };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_GRAY16}) {
        ImagePtr img = Pattern(type, 60, 40);
        // The expected images are made while allocation still works, so they come from the
        // ordinary road.
        ImagePtr ref(IL_Rotate(img.get(), 0x3344, 0, nullptr, nullptr, 17));
        // The fill is 0 here but 0x3344 in the loop; this does not matter, because a quarter turn
        // leaves no uncovered pixels.
        ImagePtr quarter(IL_RotateAlt(img.get(), 0, 0, nullptr, nullptr, 90));
        ImagePtr nearest(IL_RotateAlt(img.get(), 0x3344, 0, nullptr, nullptr, 17));
        ASSERT_TRUE(ref && quarter && nearest);
        struct Case {
            RotateFn fn;
            double angle;
            // IL_Rotate_2 is expected to match IL_Rotate on this road, not its own row kernel.
            // Even the sizes differ: 60 x 40 at 17 degrees is 69.07 wide, which is 70 for
            // IL_Rotate and 69 by the row kernel's formula.
            IL_IMAGE expect;
        } cases[] = {{IL_Rotate, 17, ref.get()}, {IL_Rotate_2, 17, ref.get()}, {IL_RotateAlt, 90, quarter.get()},
                         {IL_RotateAlt, 17, nearest.get()}};
        for (const Case &c : cases) {
            // The copy has to be made before the failure is armed, as it needs a pixel block of
            // its own.
            IL_IMAGE in = flagged_copy(img.get());
            IL_SetAllocFailure(1, 2000);  // the result's pixel block
            ImagePtr r(c.fn(in, 0x3344, 0, nullptr, nullptr, c.angle));
            // Normal allocation is restored before the checks, so that a failing one cannot leave
            // it broken for later tests.
            IL_SetAllocFailure(0, 0);
            ASSERT_TRUE(r) << type << " " << c.angle;
            EXPECT_TRUE(SamePixels(r.get(), c.expect)) << type << " " << c.angle;
        }
        // An image the caller keeps cannot go into the cache: no result, input intact.
        const auto before = Rows(img.get());
        IL_SetAllocFailure(1, 2000);
        EXPECT_EQ(IL_Rotate(img.get(), 0, 0, nullptr, nullptr, 17), nullptr);
        IL_SetAllocFailure(0, 0);
        EXPECT_EQ(Rows(img.get()), before);
        // A stop from the callback on the cached road leaves nothing behind.
        IL_IMAGE in = flagged_copy(img.get());
        IL_SetAllocFailure(1, 2000);
        // The test does not free the input after this call, so a stopped rotation must still have
        // consumed it.
        EXPECT_EQ(IL_Rotate(in, 0, 0, StopAtOnce, nullptr, 17), nullptr);
        IL_SetAllocFailure(0, 0);
        // IL_Rotate_2's cached road reports after every row, counted from 1
        // (16-bit gray goes to IL_Rotate instead).
        if (type == IL_TYPE_GRAY16) continue;
        std::vector<std::pair<int, int>> calls;
        // The lambda captures nothing, so it can be passed as a plain callback, and the list
        // reaches it through the user pointer. Returning 1 lets the work go on.
        auto record = [](int total, int done, void *u) {
            static_cast<std::vector<std::pair<int, int>> *>(u)->emplace_back(total, done);
            return 1;
        };
        in = flagged_copy(img.get());
        IL_SetAllocFailure(1, 2000);
        ImagePtr r2(IL_Rotate_2(in, 0, 0, record, &calls, 17));
        IL_SetAllocFailure(0, 0);
        ASSERT_TRUE(r2);
        const int H = int(r2->block->height);
        // There must be exactly one report per result row, running from (H, 1) to (H, H) without
        // gaps or repeats.
        ASSERT_EQ(calls.size(), size_t(H));
        for (int i = 0; i < H; ++i) EXPECT_EQ(calls[size_t(i)], std::make_pair(H, i + 1));
    }
    // An empty directory shows that every cached road above, including the stopped ones, removed
    // its files.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    unsetenv("TMPDIR");
}
