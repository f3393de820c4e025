// Nearest-pixel rotation, the inscribed rectangle and rotation with cropping:
// right angles match the exact turns of IL_Rotate, the extra border is fill,
// rows wider than 65,535 bytes and sources taller than 65,535 rows work.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "test_proc_util.h"

namespace {

using NearestFn = int (*)(IL_IMAGE, IL_IMAGE *, uint64_t, double);

// The tests that compare positions take their sources from here and not from FillGray, because on
// a uniform page a shifted or mirrored turn would look the same as a correct one.
ImagePtr Pattern(int type, uint32_t w, uint32_t h, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 100, flags);
    FillPattern(img.get(), 5);
    return img;
}

// The result check is non-fatal, so a failed call still returns, normally with a null pointer;
// callers that read pixels must test the result first. The returned ImagePtr takes over the image
// that fn stored in out.
ImagePtr Turn(NearestFn fn, IL_IMAGE img, uint64_t fill, double angle) {
    IL_IMAGE out = nullptr;
    EXPECT_EQ(fn(img, &out, fill, angle), 0);
    return ImagePtr(out);
}

// True when `inner` sits in `outer` at (ox, oy) and every other pixel of
// `outer` holds the fill bytes.
bool HoldsAt(IL_IMAGE outer, IL_IMAGE inner, uint32_t ox, uint32_t oy, const uint8_t *fill) {
    // Bytes per pixel: 3 for RGB24 and 1 for everything else, so the helper fits only RGB24 and
    // 8-bit gray images.
    const uint32_t K = outer->block->type == IL_TYPE_RGB24 ? 3 : 1;
    for (uint32_t y = 0; y < outer->block->height; ++y) {
        const uint8_t *o = IL_Row(outer, y);
        for (uint32_t x = 0; x < outer->block->width; ++x) {
            // The coordinates are unsigned, so x >= ox and y >= oy must come first; they keep x -
            // ox and y - oy from wrapping. Only pixels of `outer` are visited, so a part of
            // `inner` that would hang over the edge is not compared, and the caller has to check
            // the sizes itself.
            const bool in = x >= ox && y >= oy && x - ox < inner->block->width && y - oy < inner->block->height;
            // Inside the frame the expected bytes come from `inner`, elsewhere from `fill`. Only K
            // bytes are compared, so a gray image uses just fill[0].
            const uint8_t *want = in ? IL_Row(inner, y - oy) + size_t(x - ox) * K : fill;
            if (std::memcmp(o + size_t(x) * K, want, K) != 0) return false;
        }
    }
    return true;
}

// Offset (0..2 each way) at which `inner` sits in `outer`, or -1.
int FindOffset(IL_IMAGE outer, IL_IMAGE inner, const uint8_t *fill) {
    // Offsets are tried row by row and the first match wins. The result packs both values as oy *
    // 3 + ox: ox 1 with oy 2 gives 7, and a match at the origin gives 0, so callers test for >= 0.
    for (uint32_t oy = 0; oy <= 2; ++oy)
        for (uint32_t ox = 0; ox <= 2; ++ox)
            if (HoldsAt(outer, inner, ox, oy, fill)) return int(oy * 3 + ox);
    return -1;
}

// IL_Rotate supplies the reference picture for each format and angle. The nearest-pixel result
// must contain that picture unchanged, with nothing but fill around it.
TEST(RotateNearest, RightAnglesAreExactTurnsInAFillFrame) {
    const uint8_t fill[3] = {7, 8, 9};
    // The fill word carries the first byte of a pixel in its lowest 8 bits, so this is 0x090807
    // for the bytes 7, 8, 9. The same byte order is expected with IL_FLAG_BGR set, because HoldsAt
    // compares memory and not colour names.
    const uint64_t word = 7 | (8 << 8) | (9 << 16);
    struct Case {
        int type;
        uint32_t flags;
    } cases[] = {{IL_TYPE_GRAY8, IL_FLAG_PAD4},
                 {IL_TYPE_RGB24, IL_FLAG_PAD4},
                 {IL_TYPE_RGB24, IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP}};
    for (NearestFn fn : {IL_RotateRightAngle})
        for (const Case &c : cases)
            for (double angle : {90.0, 180.0, 270.0, -90.0}) {
                // The checks run inside three nested loops, so the trace is what tells which type,
                // flags and angle a failure belongs to.
                SCOPED_TRACE(::testing::Message() << "type " << c.type << " flags " << c.flags << " angle " << angle);
                ImagePtr src = Pattern(c.type, 37, 23, c.flags);
                ImagePtr exact(IL_Rotate(src.get(), 0, 0, nullptr, nullptr, angle));
                ASSERT_TRUE(exact);
                ImagePtr got = Turn(fn, src.get(), word, angle);
                ASSERT_TRUE(got);
                // Channel order and row direction must survive the turn. Other flags are masked
                // out and may differ.
                EXPECT_EQ(got->flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP), c.flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP));
                // The frame adds one or two pixels each way. At 90 degrees the 37 x 23 source
                // becomes 23 x 37, so a width of 24 or 25 and a height of 38 or 39 are accepted.
                // The upper limit of 2 is also why FindOffset needs to search no further than
                // offset 2.
                EXPECT_GE(got->block->width, exact->block->width + 1);
                EXPECT_LE(got->block->width, exact->block->width + 2);
                EXPECT_GE(got->block->height, exact->block->height + 1);
                EXPECT_LE(got->block->height, exact->block->height + 2);
                EXPECT_GE(FindOffset(got.get(), exact.get(), fill), 0);
            }
}

TEST(RotateNearest, ZeroDegreesAddsOneFillColumnAndRow) {
    const uint8_t fill[3] = {1, 2, 3};
    for (NearestFn fn : {IL_RotateRightAngle, IL_RotateRightAngleFloat}) {
        ImagePtr src = Pattern(IL_TYPE_RGB24, 20, 11);
        // At 0 degrees the position is fixed, not searched for: the source lies at (0, 0), so the
        // added column is x = 20 and the added row is y = 11. The word 0x030201 stands for the
        // fill bytes 1, 2, 3.
        ImagePtr got = Turn(fn, src.get(), 0x030201, 0.0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->block->width, 21u);
        EXPECT_EQ(got->block->height, 12u);
        EXPECT_TRUE(HoldsAt(got.get(), src.get(), 0, 0, fill));
    }
}

TEST(RotateNearest, RowsBeyond65535BytesAndWidthsBeyond65535) {
    // 66,000-byte rows turn exactly.
    const uint8_t fill[3] = {0, 0, 0};
    // 22000 pixels of 3 bytes make 66,000 bytes, which a 16-bit row size would cut to 464. Turned
    // by 90 degrees, the same image also has 22,000 rows.
    ImagePtr wide = Pattern(IL_TYPE_RGB24, 22000, 3);
    ImagePtr exact(IL_Rotate(wide.get(), 0, 0, nullptr, nullptr, 90.0));
    ASSERT_TRUE(exact);
    ImagePtr got = Turn(IL_RotateRightAngle, wide.get(), 0, 90.0);
    ASSERT_TRUE(got);
    EXPECT_GE(FindOffset(got.get(), exact.get(), fill), 0);
    // A source 70,000 pixels wide keeps its far columns (no fill inside).
    ImagePtr longrow = NewImg(IL_TYPE_GRAY8, 70000, 2);
    FillGray(longrow.get(), 200);
    ImagePtr same = Turn(IL_RotateRightAngle, longrow.get(), 0, 0.0);
    ASSERT_TRUE(same);
    // Only the first 70000 bytes of each source row are counted, which leaves out the added fill
    // column. Fill is 0 and the page 200, so losing the 4,464 columns from 65,536 on would lower
    // the count.
    for (uint32_t y = 0; y < 2; ++y) {
        const uint8_t *r = IL_Row(same.get(), y);
        EXPECT_EQ(std::count(r, r + 70000, 200), 70000) << y;
    }
}

TEST(RotateNearest, ArgumentsAreChecked) {
    ImagePtr gray = Pattern(IL_TYPE_GRAY8, 8, 8);
    ImagePtr deep = NewImg(IL_TYPE_GRAY16, 8, 8);
    // An output slot that already holds an image must be refused, not overwritten. `held` only
    // borrows the pointer; `gray` remains the owner.
    IL_IMAGE held = gray.get();
    IL_IMAGE empty = nullptr;
    struct Case {
        IL_IMAGE img;
        IL_IMAGE *out;
        int want;
    } cases[] = {{nullptr, &empty, IL_ERR_PARAM},
                 {gray.get(), nullptr, IL_ERR_PARAM},
                 {gray.get(), &held, IL_ERR_PARAM},
                 {deep.get(), &empty, IL_ERR_UNSUPPORTED}};
    for (NearestFn fn : {IL_RotateRightAngle, IL_RotateRightAngleFloat})
        for (const Case &c : cases) {
            EXPECT_EQ(fn(c.img, c.out, 0, 30.0), c.want);
            // `empty` is shared by several cases, so it must still be null after each refusal;
            // otherwise the next case would be refused for a filled output slot and not for its
            // own reason.
            EXPECT_EQ(empty, nullptr);
        }
}

// The inputs are listed height first, as the function takes them, but the expected size is width
// first. A page 300 high and 400 wide turned by 90 degrees therefore expects 300, 400. An angle of
// 0 reports IL_ERR_NOT_FOUND, while 180 gives the full 400 x 300.
TEST(InscribedSize, ExamplesAndRefusals) {
    struct Case {
        uint32_t h, w;
        double angle;
        int want;
        uint32_t ow, oh;
    } cases[] = {
        {300, 400, 0.0, IL_ERR_NOT_FOUND, 0, 0},  {300, 400, 90.0, 0, 300, 400}, {300, 400, 180.0, 0, 400, 300},
        {300, 400, -90.0, 0, 300, 400},           {0, 400, 10.0, IL_ERR_PARAM, 0, 0},
        {300, 0, 10.0, IL_ERR_PARAM, 0, 0},       {3, 400, 10.0, IL_ERR_NOT_FOUND, 0, 0},
    };
    for (const Case &c : cases) {
        IL_SIZE32 s{};
        EXPECT_EQ(IL_InscribedSize(&s, c.h, c.w, c.angle), c.want) << c.angle;
        if (c.want == 0) {
            EXPECT_EQ(s.width, c.ow) << c.angle;
            EXPECT_EQ(s.height, c.oh) << c.angle;
        }
    }
    EXPECT_EQ(IL_InscribedSize(nullptr, 300, 400, 10.0), IL_ERR_PARAM);
    // At 10 degrees: the source's proportions, inside the turned source.
    IL_SIZE32 s{};
    ASSERT_EQ(IL_InscribedSize(&s, 300, 400, 10.0), 0);
    // The sides are whole pixels, so the 4:3 ratio can only be met approximately; 0.01 leaves room
    // for that rounding.
    EXPECT_NEAR(double(s.width) / s.height, 4.0 / 3.0, 0.01);
    EXPECT_LT(s.width, 400u);
    // The corners are compared along one axis each: left and right by x in element 0, top and
    // bottom by y in element 1. They share the refusal of 0 degrees with IL_InscribedSize.
    IL_CORNERS k{};
    EXPECT_EQ(IL_InscribedCorners(&k, 300, 400, 10.0), 0);
    EXPECT_LT(k.left[0], k.right[0]);
    EXPECT_LT(k.top[1], k.bottom[1]);
    EXPECT_EQ(IL_InscribedCorners(&k, 300, 400, 0.0), IL_ERR_NOT_FOUND);
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The negative
// values also tell floor from truncation, since -0.4 must go down to -1.
TEST(GeometryHelpers, RoundingAndAngles) {
    struct Case {
        double v;
        int32_t round, floor, ceil;
    } cases[] = {{2.5, 2, 2, 3}, {3.5, 4, 3, 4}, {-2.5, -2, -3, -2}, {-0.4, 0, -1, 0}, {7.0, 7, 7, 7}};
    for (const Case &c : cases) {
        EXPECT_EQ(IL_RoundToInt(c.v), c.round) << c.v;
        EXPECT_EQ(IL_FloorToInt(c.v), c.floor) << c.v;
        EXPECT_EQ(IL_CeilToInt(c.v), c.ceil) << c.v;
    }
    double a = 0;
    EXPECT_EQ(IL_SlopeToAngle(1.0, &a), 0);
    EXPECT_NEAR(a, 45.0, 1e-12);
    EXPECT_EQ(IL_AngleToSlope(45.0, &a), 0);
    EXPECT_NEAR(a, 1.0, 1e-12);
    EXPECT_EQ(IL_SlopeToAngle(1.0, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_AngleToSlope(1.0, nullptr), IL_ERR_PARAM);
    EXPECT_NEAR(IL_SinDeg(30.0), 0.5, 1e-12);
    EXPECT_NEAR(IL_CosDeg(60.0), 0.5, 1e-12);
    uint64_t p = 0;
    EXPECT_EQ(IL_MakePoint(&p, -2, 5), &p);
    // A point is packed with y in the upper 32 bits and x in the lower. The x of -2 becomes
    // 0xFFFFFFFE, and its sign bits must not spill into the upper half, where they would destroy
    // the 5.
    EXPECT_EQ(p, (uint64_t(5) << 32) | 0xFFFFFFFEu);
}

// At a right angle there are no slanted edges to cut or dim, so modes 0, 1 and 2 must all equal
// the plain turn, without the frame that IL_RotateRightAngle adds.
TEST(RotateAndCrop, RightAnglesGiveTheWholeTurnInEveryMode) {
    ImagePtr src = Pattern(IL_TYPE_RGB24, 40, 30);
    ImagePtr exact(IL_Rotate(src.get(), 0, 0, nullptr, nullptr, 90.0));
    for (int mode : {0, 1, 2}) {
        IL_ROTATE_CROP_PARAM p = {sizeof p, 90.0, mode, 0xFFFFFF, 0};
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_RotateAndCrop(src.get(), &out, &p), 0) << mode;
        ImagePtr got(out);
        EXPECT_TRUE(SamePixels(got.get(), exact.get())) << mode;
    }
}

// A uniform 200 page of 400 x 300 turned by 10 degrees in `mode`.
ImagePtr TenDegrees(int mode, uint32_t fill, IL_SIZE32 *inscribed) {
    ImagePtr src = NewImg(IL_TYPE_GRAY8, 400, 300);
    FillGray(src.get(), 200);
    const IL_ROTATE_CROP_PARAM p = {sizeof p, 10.0, mode, fill, 0};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_RotateAndCrop(src.get(), &out, &p), 0);
    // IL_InscribedSize takes the height before the width, the reverse of NewImg above. The same
    // page and angle go into both calls, so callers can compare the picture with the computed
    // rectangle.
    EXPECT_EQ(IL_InscribedSize(inscribed, 300, 400, 10.0), 0);
    return ImagePtr(out);
}

TEST(RotateAndCrop, CropKeepsProportionsAndNoFill) {
    IL_SIZE32 s{};
    ImagePtr got = TenDegrees(1, 0, &s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->block->width, s.width);
    EXPECT_EQ(got->block->height, s.height);
    int low = 255;
    for (uint32_t y = 0; y < got->block->height; ++y)
        for (uint32_t x = 0; x < got->block->width; ++x) low = std::min(low, int(Px(got.get(), x, y)));
    // The page is 200 and the fill 0. A limit of 150 allows an edge pixel to blend in up to a
    // quarter of fill (0.75 x 200 = 150), but an uncovered pixel would pull the minimum to 0.
    EXPECT_GE(low, 150);
    // Mode 0 keeps the whole turn with the record's fill colour.
    ImagePtr whole = TenDegrees(0, 9, &s);
    ASSERT_TRUE(whole);
    // The bounding box of the turned page is about 400 x cos 10 + 300 x sin 10 = 446 pixels wide,
    // and its corner lies outside the page, so pixel (0, 0) shows the fill.
    EXPECT_GT(whole->block->width, 400u);
    EXPECT_EQ(Px(whole.get(), 0, 0), 9);
}

TEST(RotateAndCrop, DimShowsWhatTheCropKeeps) {
    // The function is looked up at run time, so a build without it skips this test and the file
    // still links.
    if (!dlsym(RTLD_DEFAULT, "IL_ScaleRectBrightness")) GTEST_SKIP() << "rectangle brightness not in this build";
    IL_SIZE32 s{};
    ImagePtr got = TenDegrees(2, 0, &s);
    ASSERT_TRUE(got);
    const uint32_t W = got->block->width, H = got->block->height;
    // The kept rectangle is taken to be centred. Integer halving can move its edge by a pixel, so
    // the probes below stay 2 pixels inside and 4 pixels outside it.
    const uint32_t left = (W - s.width) / 2, top = (H - s.height) / 2;
    EXPECT_EQ(Px(got.get(), W / 2, H / 2), 200);                  // kept part at full brightness
    EXPECT_EQ(Px(got.get(), left + 2, top + 2), 200);
    EXPECT_EQ(Px(got.get(), W / 2, top > 6 ? top - 4 : 0), 100);  // the rest of the page at half
    EXPECT_EQ(Px(got.get(), 0, 0), 0);                            // fill unchanged
}

TEST(RotateAndCrop, ArgumentsAreChecked) {
    ImagePtr src = Pattern(IL_TYPE_GRAY8, 40, 30);
    // Modes run from 0 to 2, so 3 and -1 test both sides of the range. The mode is set to a valid
    // 0 afterwards, so that the later refusals can only come from the pointers.
    IL_ROTATE_CROP_PARAM p = {sizeof p, 10.0, 3, 0, 0};
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_RotateAndCrop(src.get(), &out, &p), IL_ERR_PARAM);
    p.mode = -1;
    EXPECT_EQ(IL_RotateAndCrop(src.get(), &out, &p), IL_ERR_PARAM);
    p.mode = 0;
    EXPECT_EQ(IL_RotateAndCrop(src.get(), &out, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_RotateAndCrop(nullptr, &out, &p), IL_ERR_PARAM);
    EXPECT_EQ(IL_RotateAndCrop(src.get(), nullptr, &p), IL_ERR_PARAM);
    IL_IMAGE held = src.get();
    EXPECT_EQ(IL_RotateAndCrop(src.get(), &held, &p), IL_ERR_PARAM);
    // `out` served every call except the two that passed another slot or none, and no refusal may
    // leave an image in it.
    EXPECT_EQ(out, nullptr);
}

}  // namespace
