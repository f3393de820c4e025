// Two images stitched (aligned, gap, border, fill) or joined (trimmed parts on
// white): sizes, placement, colour types, storage orders and ImageMagick's
// append as an independent composer.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RegisteredEnv);

// Sets the w sample bytes of each row and leaves whatever padding follows them alone. IL_Row gives
// the address of each row, so the fill works for either row order in flags.
ImagePtr Gray(uint32_t w, uint32_t h, uint8_t v, uint32_t flags = 0) {
    ImagePtr img(IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, flags, 0));
    for (uint32_t y = 0; y < h; ++y) std::memset(IL_Row(img.get(), y), v, w);
    return img;
}

// The stitch and join tests mostly give their two inputs different seeds, so that a swapped or
// misplaced part shows up as wrong samples in Holds.
ImagePtr Pattern(int type, uint32_t w, uint32_t h, uint32_t flags = 0, uint32_t seed = 3) {
    ImagePtr img = MakeImage(type, w, h, flags);
    FillPattern(img.get(), seed);
    return img;
}

// Mode 0 puts the images side by side and mode 1 stacks them. Align works across that direction: 0
// is top or left, 1 is centred, 2 is bottom or right. Border and gap are in pixels. The braces
// zero the remaining fields before the named ones are set.
IL_STITCH_PARAM Stitch(int mode, int align, int border, int gap, uint8_t r, uint8_t g, uint8_t b) {
    IL_STITCH_PARAM p{};
    p.mode = mode, p.align = align, p.border = border, p.gap = gap;
    p.fill[0] = r, p.fill[1] = g, p.fill[2] = b;
    return p;
}

// Starts with a null out, so a refused call comes back as an empty ImagePtr, and takes ownership
// of the result otherwise. The inputs are passed as raw handles: one flagged IL_FLAG_HANDOVER is
// freed by the call, so no ImagePtr may still own it.
ImagePtr DoStitch(IL_IMAGE a, IL_IMAGE b, const IL_STITCH_PARAM &p, int *rc = nullptr) {
    IL_IMAGE out = nullptr;
    const int r = IL_StitchImages(a, b, &p, &out);
    if (rc) *rc = r;
    return ImagePtr(out);
}

// True when the w x h block of `big` at (x, y) equals all of `part`, sample by sample.
bool Holds(const IL_IMAGE_OBJECT *big, const IL_IMAGE_OBJECT *part, uint32_t x, uint32_t y) {
    // The loops run over the size and channel count of the part and do not check that the block
    // fits inside big. A wrong result size should therefore be caught by the size checks next to
    // the call.
    for (uint32_t j = 0; j < part->block->height; ++j)
        for (uint32_t i = 0; i < part->block->width; ++i)
            for (int c = 0; c < Channels(part); ++c)
                if (Sample(big, x + i, y + j, c) != Sample(part, i, j, c)) return false;
    return true;
}

// Reads channels 0, 1 and 2, so it suits three-channel images and not gray, bilevel or palette
// ones.
bool IsColour(const IL_IMAGE_OBJECT *img, uint32_t x, uint32_t y, uint32_t r, uint32_t g, uint32_t b) {
    return Sample(img, x, y, 0) == r && Sample(img, x, y, 1) == g && Sample(img, x, y, 2) == b;
}

}  // namespace

TEST(Stitch, StackedCentredGrayPutsTheFirstOnTop) {
    ImagePtr a = Pattern(IL_TYPE_GRAY8, 100, 50, 0, 1), b = Pattern(IL_TYPE_GRAY8, 100, 30, 0, 2);
    int rc = -99;
    // Both images are 100 wide, so centring moves nothing. The height is 50 + 30 = 80 and the
    // second image starts at row 50, right under the first.
    ImagePtr r = DoStitch(a.get(), b.get(), Stitch(1, 1, 0, 0, 255, 255, 255), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block->width, 100u);
    EXPECT_EQ(r->block->height, 80u);
    EXPECT_TRUE(Holds(r.get(), a.get(), 0, 0));
    EXPECT_TRUE(Holds(r.get(), b.get(), 0, 50));
    // A result that still carried the handover flag would be freed by the next call it is passed
    // to, while its ImagePtr still owns it.
    EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
}

TEST(Stitch, SideBySideCentresTheShorterWithGapAndBorderInFill) {
    ImagePtr a = Pattern(IL_TYPE_RGB24, 40, 10, 0, 1), b = Pattern(IL_TYPE_RGB24, 60, 20, 0, 2);
    // Width is 40 + 4 + 60 = 104 and height is the larger of 10 and 20. The first image is centred
    // at row (20 - 10) / 2 = 5, and the second starts at column 40 + 4 = 44.
    ImagePtr r = DoStitch(a.get(), b.get(), Stitch(0, 1, 0, 4, 255, 0, 0));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->block->width, 104u);
    ASSERT_EQ(r->block->height, 20u);
    EXPECT_TRUE(Holds(r.get(), a.get(), 0, 5));
    EXPECT_TRUE(Holds(r.get(), b.get(), 44, 0));
    // The first image covers rows 5 to 14, so rows 0 and 4 are the outer and inner edge of the
    // fill above it, and rows 15 and 19 those of the fill below. An offset wrong by one row would
    // break into 4 or 15.
    for (uint32_t x = 0; x < 44; ++x)
        for (uint32_t y : {0u, 4u, 15u, 19u}) EXPECT_TRUE(IsColour(r.get(), x, y, 255, 0, 0)) << x << "," << y;
    // The gap columns 40 to 43 must hold the fill over the full height, including the rows beside
    // the first image.
    for (uint32_t x = 40; x < 44; ++x)
        for (uint32_t y = 0; y < 20; ++y) EXPECT_TRUE(IsColour(r.get(), x, y, 255, 0, 0)) << x << "," << y;

    // A border of 2 adds 4 to both dimensions, giving 108 x 24, and moves the first image from (0,
    // 5) to (2, 7).
    ImagePtr framed = DoStitch(a.get(), b.get(), Stitch(0, 1, 2, 4, 255, 0, 0));
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->block->width, 108u);
    EXPECT_EQ(framed->block->height, 24u);
    EXPECT_TRUE(Holds(framed.get(), a.get(), 2, 7));
    // Row 1 is the inner row of the top border, directly above the area where the images begin.
    for (uint32_t x = 0; x < 108; ++x) EXPECT_TRUE(IsColour(framed.get(), x, 1, 255, 0, 0));
}

TEST(Stitch, BilevelFirstGivesBilevelColourFirstGivesGray) {
    ImagePtr bw = Pattern(IL_TYPE_BW, 24, 10), rgb = Pattern(IL_TYPE_RGB24, 20, 10);
    // The first image decides the result type: with a bilevel image in front, the colour one is
    // reduced to bilevel as well. Width is 24 + 20 = 44.
    ImagePtr r1 = DoStitch(bw.get(), rgb.get(), Stitch(0, 0, 0, 0, 255, 255, 255));
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->block->type, (uint32_t)IL_TYPE_BW);
    EXPECT_EQ(r1->block->width, 44u);
    // The bilevel part keeps its pixels through the gray round trip.
    EXPECT_TRUE(Holds(r1.get(), bw.get(), 0, 0));
    // The same pair in the other order gives gray, not colour: types that differ meet in gray, and
    // a bilevel result needs the bilevel image first. Stacked height is 10 + 10 = 20.
    ImagePtr r2 = DoStitch(rgb.get(), bw.get(), Stitch(1, 0, 0, 0, 255, 255, 255));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->block->type, (uint32_t)IL_TYPE_GRAY8);
    EXPECT_EQ(r2->block->height, 20u);
}

// Pixel sizes other than 1, 8 and 24 bits: every sample lands where it belongs.
TEST(Stitch, EveryPixelSizeKeepsItsSamples) {
    for (int type : {IL_TYPE_GRAY4, IL_TYPE_PAL4, IL_TYPE_PAL8, IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
            // Odd widths matter for the 4-bit types. With a border of 1 the first image starts at
            // column 1, in the middle of a byte, and side by side the second starts at column 1 +
            // 13 + 3 = 17, also in the middle of one, so copying whole bytes would shift samples.
            ImagePtr a = Pattern(type, 13, 7, 0, 1), b = Pattern(type, 9, 5, 0, 2);
            ImagePtr r = DoStitch(a.get(), b.get(), Stitch(mode, 2, 1, 3, 0, 0, 0));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->block->type, (uint32_t)type);
            if (mode == 0) {
                EXPECT_EQ(r->block->width, 13u + 3 + 9 + 2);
                EXPECT_TRUE(Holds(r.get(), a.get(), 1, 1));
                // Bottom alignment puts the whole height difference, 7 - 5 = 2, above the second
                // image, so it starts at row 1 + 2 = 3.
                EXPECT_TRUE(Holds(r.get(), b.get(), 1 + 13 + 3, 1 + 2));  // bottom-aligned
            } else {
                EXPECT_EQ(r->block->height, 7u + 3 + 5 + 2);
                EXPECT_TRUE(Holds(r.get(), a.get(), 1, 1));
                // Right alignment moves the narrower image by 13 - 9 = 4 columns, so it starts at
                // column 5. Its row is border 1, first image 7 and gap 3, which makes 11.
                EXPECT_TRUE(Holds(r.get(), b.get(), 1 + 4, 1 + 7 + 3));  // right-aligned
            }
        }
    }
}

TEST(Stitch, PalettesThatDifferMeetInTheFirstsColours) {
    IL_RGBQUAD p1[256], p2[256];
    // The two palettes run in opposite directions, so one index means different grays: index 10 is
    // gray 10 in p1 and gray 245 in p2.
    for (int i = 0; i < 256; ++i) p1[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0}, p2[i] = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    ImagePtr a(IL_CreateImage(IL_TYPE_PAL8, p1, 4, 0, 2, 300, 300, 0, 0)), b(IL_CreateImage(IL_TYPE_PAL8, p2, 4, 0, 2, 300, 300, 0, 0));
    // Both images store the same index in all their pixels. If the second were copied without
    // translating its indexes, its columns would still read 10 instead of 245.
    for (uint32_t y = 0; y < 2; ++y) std::memset(IL_Row(a.get(), y), 10, 4), std::memset(IL_Row(b.get(), y), 10, 4);
    ImagePtr r = DoStitch(a.get(), b.get(), Stitch(0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block->type, (uint32_t)IL_TYPE_PAL8);
    // b's index 10 is gray 245: in a's palette that is index 245.
    EXPECT_EQ(IL_Row(r.get(), 0)[0], 10);
    // Column 5 lies in the second image, which covers columns 4 to 7 of the result.
    EXPECT_EQ(IL_Row(r.get(), 0)[5], 245);
}

TEST(Stitch, RefusalsAndWhatIsFreed) {
    IL_STITCH_PARAM p = Stitch(0, 1, 0, 0, 255, 255, 255);
    ImagePtr keep = Gray(10, 10, 7);
    // release() takes the image away from its ImagePtr, because the flagged input is freed by the
    // stitch call even when that call refuses. Keeping the owner would free it twice.
    IL_IMAGE flagged = Gray(10, 10, 8, IL_FLAG_BOTTOMUP).release();
    flagged->flags |= IL_FLAG_HANDOVER;
    int rc = 0;
    // Row orders differ: refused, the flagged input freed (AddressSanitizer sees a leak otherwise), the other kept.
    EXPECT_FALSE(DoStitch(keep.get(), flagged, p, &rc));
    EXPECT_EQ(rc, IL_ERR_PARAM);
    // Reading the last pixel shows that the unflagged input is still alive and unchanged after the
    // refusal.
    EXPECT_EQ(IL_Row(keep.get(), 9)[9], 7);
    EXPECT_EQ(keep->flags & IL_FLAG_HANDOVER, 0u);

    // busy already holds an image. A result pointer that is not null on entry is refused, so an
    // image it refers to is not overwritten and lost.
    IL_IMAGE out = nullptr, busy = keep.get();
    EXPECT_EQ(IL_StitchImages(nullptr, keep.get(), &p, &out), IL_ERR_PARAM);
    EXPECT_EQ(IL_StitchImages(keep.get(), keep.get(), nullptr, &out), IL_ERR_PARAM);
    EXPECT_EQ(IL_StitchImages(keep.get(), keep.get(), &p, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_StitchImages(keep.get(), keep.get(), &p, &busy), IL_ERR_PARAM);
    // One bad value at a time: an unknown mode 2, a negative border and a negative gap.
    for (IL_STITCH_PARAM bad : {Stitch(2, 0, 0, 0, 0, 0, 0), Stitch(0, 0, -1, 0, 0, 0, 0), Stitch(0, 0, 0, -3, 0, 0, 0)})
        EXPECT_EQ(IL_StitchImages(keep.get(), keep.get(), &bad, &out), IL_ERR_PARAM);
    // The heights differ, 10 against 12, so there is really something to align when the unknown
    // align value 5 is tried.
    ImagePtr tall = Gray(10, 12, 1);
    IL_STITCH_PARAM badAlign = Stitch(0, 5, 0, 0, 0, 0, 0);
    EXPECT_EQ(IL_StitchImages(keep.get(), tall.get(), &badAlign, &out), IL_ERR_PARAM);
    // None of the refusals may have written to out. The calls before also depend on this, since a
    // pointer that is not null would be refused for that reason and hide the one being tested.
    EXPECT_EQ(out, nullptr);

    // The keeping form never frees; the plain form frees both flagged inputs on success.
    IL_IMAGE a = Gray(1, 1, 0).release(), b = Gray(1, 1, 255).release();
    a->flags |= IL_FLAG_HANDOVER, b->flags |= IL_FLAG_HANDOVER;
    // The keeping form leaves both inputs and their flags as they were, so a and b can be used
    // again in the plain call below.
    ASSERT_EQ(IL_StitchImagesKeep(a, b, &p, &out), 0);
    EXPECT_EQ(a->flags & IL_FLAG_HANDOVER, (uint32_t)IL_FLAG_HANDOVER);
    ImagePtr one(out);
    EXPECT_EQ(one->block->width, 2u);
    out = nullptr;
    // This call consumes a and b, so neither may be touched after it. The second pixel of the 2 x
    // 1 result comes from b and must be 255.
    ImagePtr two = DoStitch(a, b, p);
    ASSERT_TRUE(two);
    EXPECT_EQ(IL_Row(two.get(), 0)[1], 255);
}

TEST(Stitch, PadRectOfTheSmallerImage) {
    ImagePtr img = Gray(10, 6, 0), up = Gray(10, 6, 0, IL_FLAG_BOTTOMUP);
    IL_RECT r{};
    IL_STITCH_PARAM p = Stitch(0, 1, 0, 4, 0, 0, 0);
    // The rectangle is in the coordinates of the image itself, and negative values reach outside
    // it. As the second image it gets the gap of 4 on its left, so left is -4. Centring 6 rows in
    // 20 leaves 7 on either side: top is -7 and bottom is 6 + 7 = 13.
    ASSERT_EQ(IL_StitchPadRect(img.get(), 1, &p, 20, 40, 6, &r), 0);
    EXPECT_EQ(r.left, -4);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.top, -7);
    EXPECT_EQ(r.bottom, 13);
    p.align = 0;
    // As the first image it has the gap on its right: 10 + 4 = 14. Top alignment puts all 20 - 6 =
    // 14 padding rows below the picture, and a bottom-up image stores those before its row 0,
    // hence top -14 and bottom 6.
    ASSERT_EQ(IL_StitchPadRect(up.get(), 0, &p, 20, 40, 6, &r), 0);
    // Top of the picture is the end of the stored rows.
    EXPECT_EQ(r.top, -14);
    EXPECT_EQ(r.bottom, 6);
    EXPECT_EQ(r.right, 14);
    EXPECT_EQ(IL_StitchPadRect(img.get(), 0, &p, 20, 40, 6, nullptr), IL_ERR_PARAM);
}

// An odd difference leaves the extra row or column after the smaller image,
// in the picture, whatever the row order.
TEST(Stitch, OddCentringIsOnePictureForBothRowOrders) {
    for (int mode : {0, 1}) {
        ImagePtr ref;
        for (uint32_t order : {0u, (uint32_t)IL_FLAG_BOTTOMUP}) {
            // The sizes differ by 3, so centring puts 1 row or column before the smaller image and
            // 2 after it. Halving in stored rows instead of picture rows would swap the two for
            // the bottom-up order.
            ImagePtr a = Pattern(IL_TYPE_GRAY8, 9, 9, order, 1), b = Pattern(IL_TYPE_GRAY8, 6, 6, order, 2);
            ImagePtr r = DoStitch(a.get(), b.get(), Stitch(mode, 1, 0, 0, 255, 255, 255));
            ASSERT_TRUE(r);
            EXPECT_TRUE(mode == 0 ? Holds(r.get(), b.get(), 9, 1) : Holds(r.get(), b.get(), 1, 9)) << order;
            // The top-down result comes first and is kept as the reference; the bottom-up one is
            // then compared with it as a picture.
            if (ref) EXPECT_TRUE(SamePicture(ref.get(), r.get()));
            else ref = std::move(r);
        }
    }
}

// Each gray or colour result saved as PNG equals ImageMagick's append of the
// same inputs with the same gravity, background, gap and border (centred
// cases with even differences: ImageMagick puts an odd pixel before).
TEST(Stitch, EqualsImageMagickAppend) {
    TempDir dir;
    // align is used both as the stitch parameter and as the index into the gravity names below, so
    // those lists must stay in the order 0, 1, 2.
    struct Case {
        int type, mode, align, gap, border;
        uint32_t w1, h1, w2, h2;
    };
    // The centred cases differ by 100 - 78 = 22, 20 - 10 = 10 and 34 - 20 = 14, so each half is a
    // whole number of pixels and both composers agree on the position.
    const Case cases[] = {
        {IL_TYPE_GRAY8, 1, 1, 0, 0, 100, 50, 78, 30}, {IL_TYPE_RGB24, 0, 1, 4, 0, 40, 10, 60, 20},
        {IL_TYPE_RGB24, 0, 0, 3, 2, 31, 9, 20, 16},   {IL_TYPE_GRAY8, 0, 2, 0, 1, 25, 25, 14, 8},
        {IL_TYPE_RGB24, 1, 0, 5, 0, 17, 6, 30, 9},    {IL_TYPE_GRAY8, 1, 2, 2, 3, 12, 5, 21, 4},
        {IL_TYPE_RGB24, 1, 1, 0, 0, 34, 8, 20, 8},
    };
    const char *side[] = {"North", "Center", "South"}, *stack[] = {"West", "Center", "East"};
    int n = 0;
    for (const Case &c : cases) {
        for (uint32_t order : {0u, (uint32_t)IL_FLAG_BOTTOMUP, (uint32_t)(IL_FLAG_BOTTOMUP | IL_FLAG_BGR)}) {
            SCOPED_TRACE(testing::Message() << "case " << n << " flags " << order);
            const bool gray = c.type == IL_TYPE_GRAY8;
            // Gray cases use equal components, so the fill is gray 90 in both composers however a
            // conversion weighs the channels.
            const uint8_t fr = gray ? 90 : 20, fg = gray ? 90 : 200, fb = gray ? 90 : 120;
            ImagePtr a = Pattern(c.type, c.w1, c.h1, 0, 5), b = Pattern(c.type, c.w2, c.h2, 0, 9);
            const std::string pa = dir.file("a.png"), pb = dir.file("b.png"), mine = dir.file("mine.png"),
                              theirs = dir.file("im.png");
            // The inputs are saved once in plain storage. ImageMagick reads these files, while the
            // stitch gets them read back in the storage under test, so both start from the same
            // pictures.
            ASSERT_EQ(IL_Save(pa.c_str(), IL_FORMAT_PNG, nullptr, a.get(), nullptr, nullptr), 0);
            ASSERT_EQ(IL_Save(pb.c_str(), IL_FORMAT_PNG, nullptr, b.get(), nullptr, nullptr), 0);
            // The same pictures in the asked storage.
            ImagePtr sa = ReadImage(pa, IL_FORMAT_PNG, 1, order), sb = ReadImage(pb, IL_FORMAT_PNG, 1, order);
            ASSERT_TRUE(sa && sb);
            // Without this check a reader that ignored the asked row order would let the bottom-up
            // rounds pass on top-down images.
            ASSERT_EQ(sa->flags & IL_FLAG_BOTTOMUP, order & IL_FLAG_BOTTOMUP);
            ImagePtr r = DoStitch(sa.get(), sb.get(), Stitch(c.mode, c.align, c.border, c.gap, fr, fg, fb));
            ASSERT_TRUE(r);
            ASSERT_EQ(IL_Save(mine.c_str(), IL_FORMAT_PNG, nullptr, r.get(), nullptr, nullptr), 0);
            char fill[40];
            // The single quotes belong to the command line: they keep the shell from interpreting
            // the parentheses.
            std::snprintf(fill, sizeof fill, "'rgb(%d,%d,%d)'", fr, fg, fb);
            std::string spacer;
            // The gap becomes a third image between the two, one pixel thick across the joining
            // direction: a gap of 4 side by side is a 4x1 canvas. Append extends it to full size
            // with the background, which is the same colour. A gap of 0 adds no image.
            if (c.gap)
                spacer = std::string(" -size ") + (c.mode == 0 ? std::to_string(c.gap) + "x1" : "1x" + std::to_string(c.gap)) +
                         " xc:" + fill;
            // ImageMagick works through its options in order. Background and gravity must be set
            // before the append that uses them, and the border must follow it to frame the joined
            // picture rather than the parts.
            const std::string cmd = "convert " + Q(pa) + spacer + " " + Q(pb) + " -background " + fill + " -gravity " +
                                    (c.mode == 0 ? side[c.align] : stack[c.align]) + (c.mode == 0 ? " +append" : " -append") +
                                    " -bordercolor " + fill + " -border " + std::to_string(c.border) +
                                    (gray ? " -colorspace Gray" : "") + " " + Q(theirs);
            ASSERT_EQ(RunCmd(cmd).status, 0) << cmd;
            // The AE metric counts the pixels that differ, so "0" means an exact match. null:
            // discards the difference image that compare would otherwise write.
            CmdResult cmp = RunCmd("compare -metric AE " + Q(mine) + " " + Q(theirs) + " null:");
            EXPECT_EQ(cmp.out, "0") << cmd;
        }
        ++n;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Spacing is a whole 32-bit word because it can also carry two packed halves that trim the images,
// as the test with excess halves shows.
IL_JOIN_PARAM JoinParam(int mode, uint32_t spacing, uint32_t flags = 0, int margin_x = 0, int margin_y = 0,
                        int off1 = 0, int off2 = 0) {
    IL_JOIN_PARAM p{};
    p.mode = mode, p.spacing = spacing, p.flags = flags, p.marginX = margin_x, p.marginY = margin_y;
    p.offsetFirst = off1, p.offsetSecond = off2;
    return p;
}

}  // namespace

TEST(Join, SideBySideOnWhiteWithSpacing) {
    ImagePtr a = Pattern(IL_TYPE_GRAY8, 30, 20, 0, 1), b = Pattern(IL_TYPE_GRAY8, 40, 10, 0, 2);
    IL_JOIN_PARAM p = JoinParam(0, 5);
    // This copy is compared after the call to show that the caller's parameters are not modified.
    const IL_JOIN_PARAM before = p;
    ImagePtr r(IL_JoinImages(a.get(), b.get(), &p, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(0, std::memcmp(&p, &before, sizeof p));
    ASSERT_EQ(r->block->width, 75u);
    ASSERT_EQ(r->block->height, 20u);
    EXPECT_TRUE(Holds(r.get(), a.get(), 0, 0));
    // The second image starts at column 30 + 5 = 35 and at row 0: a join puts the shorter image at
    // the top instead of centring it.
    EXPECT_TRUE(Holds(r.get(), b.get(), 35, 0));
    // White is expected in columns 30 to 34 over the full height, and in rows 10 to 19 under the
    // second image, which is only 10 high.
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 30; x < 75; ++x)
            if (x < 35 || y >= 10) { ASSERT_EQ(Sample(r.get(), x, y, 0), 0xFFu) << x << "," << y; }
}

TEST(Join, ExcessHalvesTrimTheFirstAndAddSpace) {
    ImagePtr a = Pattern(IL_TYPE_GRAY8, 30, 20, 0, 1), b = Pattern(IL_TYPE_GRAY8, 40, 10, 0, 2);
    // Here each half counts from 32768. The high half is 2 below it and cuts 2 columns off the
    // first image, leaving 28. The low half is 5 above it and adds 5 columns of space. The width
    // is 28 + 5 + 40 = 73 and the second image starts at column 33.
    IL_JOIN_PARAM p = JoinParam(0, (32766u << 16) | 32773u);
    ImagePtr r(IL_JoinImages(a.get(), b.get(), &p, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block->width, 73u);
    EXPECT_EQ(r->block->height, 20u);
    ImagePtr cut(IL_CopyRect(a.get(), nullptr, 0, nullptr, nullptr));
    IL_RECT left28 = {0, 0, 28, 20};
    ImagePtr a28(IL_CopyRect(a.get(), &left28, 0, nullptr, nullptr));
    EXPECT_TRUE(Holds(r.get(), a28.get(), 0, 0));
    EXPECT_TRUE(Holds(r.get(), b.get(), 33, 0));
    // Columns 28 and 32 are the first and last of the space, checked at its top and bottom row.
    EXPECT_EQ(Sample(r.get(), 28, 0, 0), 0xFFu);
    EXPECT_EQ(Sample(r.get(), 32, 19, 0), 0xFFu);
}

TEST(Join, FlagsWordGivesTheStorageNotAnotherPicture) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_RGB48, IL_TYPE_BW, IL_TYPE_GRAY4}) {
        for (int mode : {0, 1}) {
            ImagePtr a = Pattern(type, 21, 9, 0, 1), b = Pattern(type, 13, 11, 0, 2);
            // The reference uses flags 0 with the same margins and offsets as the flagged runs, so
            // the storage is the one thing that may differ.
            IL_JOIN_PARAM plain = JoinParam(mode, 3, 0, 1, 1, 2, 1);
            ImagePtr ref(IL_JoinImages(a.get(), b.get(), &plain, 0));
            ASSERT_TRUE(ref);
            for (uint32_t f : {2u, 4u, 6u}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode << " flags " << f);
                IL_JOIN_PARAM p = JoinParam(mode, 3, f, 1, 1, 2, 1);
                ImagePtr r(IL_JoinImages(a.get(), b.get(), &p, 0));
                ASSERT_TRUE(r);
                // Bit 4 is honoured for each type here, but bit 2 just for the three-channel ones.
                // For gray, f = 6 must therefore give 4, and f = 2 must give 0.
                EXPECT_EQ(r->flags & 6u, (type == IL_TYPE_RGB24 || type == IL_TYPE_RGB48) ? f : (f & 4u));
                EXPECT_TRUE(SamePicture(ref.get(), r.get()));
            }
        }
    }
}

// Stacked parts of sub-byte images start at any column: the samples are the image's.
TEST(Join, StackedBilevelOffAByteBoundary) {
    for (int type : {IL_TYPE_BW, IL_TYPE_GRAY4}) {
        ImagePtr a = Pattern(type, 29, 6, 0, 1), b = Pattern(type, 23, 5, 0, 2);
        // Spacing is 2, both margins are 1 and the first image has an offset of 3. Its left cut is
        // 3 + 1 = 4 columns, while the second loses 0 + 1 = 1 column.
        IL_JOIN_PARAM p = JoinParam(1, 2, 0, 1, 1, 3, 0);
        ImagePtr r(IL_JoinImages(a.get(), b.get(), &p, 0));
        ASSERT_TRUE(r);
        // width = max(29 - 3, 23 - 0) - 2 = 24; first from column 4, second from column 1.
        ASSERT_EQ(r->block->width, 24u);
        // The first image keeps 6 - 1 = 5 rows and the second 5 - 1 = 4, with 2 rows of spacing
        // between them.
        ASSERT_EQ(r->block->height, 5u + 2 + 4);
        // Right and bottom are exclusive. The vertical margin comes off the outer edges only: the
        // top row of the first image and the bottom row of the second. The second part is 21
        // columns wide, 3 fewer than the result.
        IL_RECT ra = {4, 1, 28, 6}, rb = {1, 0, 22, 4};
        ImagePtr pa(IL_CopyRect(a.get(), &ra, 0, nullptr, nullptr)), pb(IL_CopyRect(b.get(), &rb, 0, nullptr, nullptr));
        ASSERT_TRUE(pa && pb);
        EXPECT_TRUE(Holds(r.get(), pa.get(), 0, 0)) << type;
        EXPECT_TRUE(Holds(r.get(), pb.get(), 0, 7)) << type;
    }
}

TEST(Join, RefusalsFreeFlaggedInputs) {
    const IL_JOIN_PARAM ok = JoinParam(0, 0);
    struct Case {
        IL_JOIN_PARAM p;
        int type2;
        uint32_t flags2;
    };
    // The inputs are 20 x 10. A margin of 5 takes 2 x 5 = 10 rows and leaves none, and offsets of
    // 40 exceed the width. In the last case the low half is 68 below 32768, more than the 20
    // columns the second image has.
    const Case cases[] = {
        {ok, IL_TYPE_RGB24, 0},                              // colour types differ
        {ok, IL_TYPE_GRAY8, IL_FLAG_BOTTOMUP},               // row orders differ
        {JoinParam(0, 0, 0, 30, 0), IL_TYPE_GRAY8, 0},       // margin leaves no width
        {JoinParam(0, 0, 0, 0, 5), IL_TYPE_GRAY8, 0},        // margins leave no height
        {JoinParam(1, 0, 0, 0, 0, 40, 40), IL_TYPE_GRAY8, 0},  // offsets leave no width
        {JoinParam(0, 0, 0, -1, 0), IL_TYPE_GRAY8, 0},       // negative margin
        {JoinParam(0, (32768u << 16) | 32700u), IL_TYPE_GRAY8, 0},  // trim beyond the second
    };
    for (const Case &c : cases) {
        // Fresh inputs are needed in each round, released from their ImagePtr because the refused
        // call frees them.
        IL_IMAGE a = Gray(20, 10, 1).release(), b = MakeImage(c.type2, 20, 10, c.flags2).release();
        a->flags |= IL_FLAG_HANDOVER, b->flags |= IL_FLAG_HANDOVER;
        EXPECT_EQ(IL_JoinImages(a, b, &c.p, 0), nullptr);  // both freed, or AddressSanitizer reports them
    }
    ImagePtr a = Gray(1, 1, 3);
    EXPECT_EQ(IL_JoinImages(nullptr, a.get(), &ok, 0), nullptr);
    EXPECT_EQ(IL_JoinImages(a.get(), a.get(), nullptr, 0), nullptr);
    // The same unflagged image may be passed as both inputs, giving a width of 1 + 1 = 2.
    ImagePtr one(IL_JoinImages(a.get(), a.get(), &ok, 0));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->block->width, 2u);
}

TEST(Join, TableSlotsReachTheOperations) {
    // Callers of the table pick a function by its index, so an entry inserted or moved would
    // silently send them to another function. The slots are fixed numbers here for that reason.
    void *const *t = IL_GetFunctionTable();
    EXPECT_EQ(t[63], reinterpret_cast<void *>(&IL_JoinImages));
    EXPECT_EQ(t[101], reinterpret_cast<void *>(&IL_StitchImages));
    EXPECT_EQ(t[66], reinterpret_cast<void *>(&IL_PasteImage));
    EXPECT_EQ(t[135], reinterpret_cast<void *>(&IL_AddWatermark));
}

// Memory that runs out gives the Parts' codes and leaves nothing behind.
TEST(Join, ExhaustedMemory) {
    // The types differ, so the stitch has to convert as well as compose, which gives it more than
    // one step that can run out of memory.
    ImagePtr a = Pattern(IL_TYPE_RGB24, 40, 30, 0, 1), b = Pattern(IL_TYPE_BW, 40, 30, 0, 2);
    IL_STITCH_PARAM p = Stitch(1, 1, 2, 3, 255, 255, 255);
    for (int fail : {1, 2, 3}) {
        IL_IMAGE out = nullptr;
        IL_SetAllocFailure(-1, 0);
        const int rc = IL_StitchImages(a.get(), b.get(), &p, &out);
        // The failure setting is switched off before anything is checked, so it does not outlast
        // the call under test.
        IL_SetAllocFailure(0, 0);
        EXPECT_EQ(rc, IL_ERR_FAIL) << fail;
        EXPECT_EQ(out, nullptr);
        IL_SetAllocFailure(fail, 1000);  // a later step fails
        const int later = IL_StitchImages(a.get(), b.get(), &p, &out);
        IL_SetAllocFailure(0, 0);
        // The failing step may lie beyond what the call needs, so success is accepted too. What
        // must hold is the pairing: an image comes back exactly when the code is IL_OK.
        EXPECT_TRUE(later == IL_ERR_FAIL || later == IL_OK) << later;
        EXPECT_EQ(later == IL_OK, out != nullptr);
        IL_FreeImage(out);
    }
    ImagePtr g1 = Pattern(IL_TYPE_GRAY8, 40, 30, 0, 1), g2 = Pattern(IL_TYPE_GRAY8, 40, 30, 0, 2);
    IL_JOIN_PARAM j = JoinParam(0, 3);
    IL_SetAllocFailure(-1, 0);
    // A join has no error code to return, so null is its one sign of failure.
    EXPECT_EQ(IL_JoinImages(g1.get(), g2.get(), &j, 0), nullptr);
    IL_SetAllocFailure(0, 0);
}
