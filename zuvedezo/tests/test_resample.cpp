// Copying, cropping, resampling (bilinear, nearest, by resolution), row
// streaming, mirroring and storage-order flips.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "il_test_util.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// Builds an image from packed bytes given in picture order, top row first, whatever the storage
// order in flags. Each row is copied at its own length, so it must fit the stride; for types below
// 8 bits a row holds packed pixels, not one byte per pixel. Only the two palette types get a
// palette.
ImagePtr FromRows(int type, uint32_t w, const Rows &rows, uint32_t flags = 0, uint32_t dpi = 300) {
    const IL_RGBQUAD *pal = type == IL_TYPE_PAL4 ? IL_PALETTE_CODE(IL_PAL_VGA16)
                            : type == IL_TYPE_PAL8 ? IL_PALETTE_CODE(IL_PAL_CUBE666)
                                                   : nullptr;
    ImagePtr img(IL_CreateImage(type, pal, w, 0, uint32_t(rows.size()), dpi, dpi, flags, 0));
    for (uint32_t y = 0; y < rows.size(); ++y) std::memcpy(IL_Row(img.get(), y), rows[y].data(), rows[y].size());
    return img;
}

// Reads the rows back from top to bottom, so results stored in different row orders can be
// compared directly.
Rows Picture(const IL_IMAGE_OBJECT *img) {
    Rows r;
    for (uint32_t y = 0; y < img->block->height; ++y) r.push_back(PictureRow(img, y));
    return r;
}

// Makes a separate copy and marks it as handed over, which lets the called function reuse or free
// it. The caller must not free the copy afterwards, and the original stays with its owner. The
// flag is set after the copying, because IL_CopyRect would otherwise act on it.
IL_IMAGE Handed(const IL_IMAGE_OBJECT *img) {
    IL_IMAGE c = IL_CopyRect(const_cast<IL_IMAGE>(img), nullptr, 0, nullptr, nullptr);
    c->flags |= IL_FLAG_HANDOVER;
    return c;
}

// A progress callback that returns 0 asks for cancellation, here at the first call.
int StopAt(int, int, void *) { return 0; }

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 with the mask 0x80 >> 2 =
// 0x20.
bool Bit(const IL_IMAGE_OBJECT *img, uint32_t x, uint32_t y) { return IL_Row(img, y)[x >> 3] & (0x80 >> (x & 7)); }

// ---------------------------------------------------------------------------
// IL_CopyRect

TEST(CopyRect, RefusesRectanglesOutsideTheImage) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    // In turn: right edge past the width of 4, no width, no height, negative left edge, bottom
    // edge past the height of 2. Rectangles are refused, not clipped.
    const IL_RECT bad[] = {{0, 0, 5, 2}, {2, 0, 2, 2}, {0, 1, 4, 1}, {-1, 0, 3, 2}, {0, 0, 4, 3}};
    for (const IL_RECT &r : bad) EXPECT_EQ(IL_CopyRect(g.get(), &r, 0, nullptr, nullptr), nullptr);
    IL_RECT r = {0, 0, 5, 2};
    EXPECT_EQ(IL_CopyRect(Handed(g.get()), &r, 0, nullptr, nullptr), nullptr);  // handed-over input freed
}

TEST(CopyRect, CopiesARectangleOfEachByteType) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // Right and bottom are exclusive, so this takes columns 1 and 2 of rows 1 and 2.
    IL_RECT r = {1, 1, 3, 3};
    ImagePtr c(IL_CopyRect(g.get(), &r, 0, nullptr, nullptr));
    ASSERT_TRUE(c);
    EXPECT_EQ(Picture(c.get()), (Rows{{6, 7}, {10, 11}}));
    EXPECT_EQ(c->block->xres, 300u);
    // The same picture stored bottom-up.
    ImagePtr bu = FromRows(IL_TYPE_GRAY8, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, IL_FLAG_BOTTOMUP);
    ImagePtr cb(IL_CopyRect(bu.get(), &r, 0, nullptr, nullptr));
    EXPECT_EQ(cb->flags & IL_FLAG_BOTTOMUP, uint32_t(IL_FLAG_BOTTOMUP));
    EXPECT_EQ(Picture(cb.get()), (Rows{{6, 7}, {10, 11}}));
    // An RGB48 pixel has six bytes, so the crop from x = 1 starts at byte 6, which holds the value
    // 7.
    ImagePtr rgb = FromRows(IL_TYPE_RGB48, 2, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
    IL_RECT r2 = {1, 0, 2, 1};
    ImagePtr c48(IL_CopyRect(rgb.get(), &r2, 0, nullptr, nullptr));
    EXPECT_EQ(Picture(c48.get()), (Rows{{7, 8, 9, 10, 11, 12}}));
}

TEST(CopyRect, SubByteLeftEdgesAreBitExact) {
    // 20 x 2 bilevel with a known pattern.
    ImagePtr bw = FromRows(IL_TYPE_BW, 20, {{0xB3, 0x5A, 0xF0}, {0x0F, 0xC3, 0x30}});
    // Left edge 3 falls inside a byte and every bit has to shift; left edge 8 falls on a byte
    // boundary. Both must give the same pixels as the source read at x + left.
    for (int left : {3, 8}) {
        IL_RECT r = {left, 0, 17, 2};
        ImagePtr c(IL_CopyRect(bw.get(), &r, 0, nullptr, nullptr));
        ASSERT_TRUE(c) << left;
        EXPECT_EQ(c->block->type, uint32_t(IL_TYPE_BW));
        EXPECT_EQ(c->block->width, uint32_t(17 - left));
        for (uint32_t y = 0; y < 2; ++y)
            for (int x = 0; x < 17 - left; ++x) EXPECT_EQ(Bit(c.get(), x, y), Bit(bw.get(), x + left, y)) << left;
    }
    // 4-bit gray from an odd left edge, through 8-bit gray and back.
    ImagePtr g4 = FromRows(IL_TYPE_GRAY4, 5, {{0x12, 0x34, 0x50}});
    // The five pixels are 1, 2, 3, 4, 5. Columns 1 to 3 give 2, 3, 4, packed as 0x23 0x40 with the
    // unused low half byte at zero.
    IL_RECT r = {1, 0, 4, 1};
    ImagePtr c4(IL_CopyRect(g4.get(), &r, 0, nullptr, nullptr));
    ASSERT_TRUE(c4);
    EXPECT_EQ(Picture(c4.get()), (Rows{{0x23, 0x40}}));
    // 4-bit palette from an odd left edge keeps the colours.
    ImagePtr p4 = FromRows(IL_TYPE_PAL4, 4, {{0x1C, 0x9F}});
    // The pixels are the indices 1, C, 9, F. Dropping the first gives C, 9, F, so the way through
    // another type has to find the very same palette entries again.
    ImagePtr cp(IL_CopyRect(p4.get(), &r, 0, nullptr, nullptr));
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->block->type, uint32_t(IL_TYPE_PAL4));
    EXPECT_EQ(Picture(cp.get()), (Rows{{0xC9, 0xF0}}));
    // Handed over: consumed by the conversion road.
    EXPECT_TRUE(ImagePtr(IL_CopyRect(Handed(bw.get()), &r, 0, nullptr, nullptr)));
}

TEST(CopyRect, HandedOverImagesAreReturnedOrCroppedInPlace) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, IL_FLAG_BOTTOMUP);
    IL_IMAGE in = Handed(g.get());
    // Without a rectangle a handed-over image needs no copy: the same object comes back with the
    // flag cleared. That is why it has to be set again before the next call.
    EXPECT_EQ(IL_CopyRect(in, nullptr, 0, nullptr, nullptr), in);
    EXPECT_EQ(in->flags & IL_FLAG_HANDOVER, 0u);
    in->flags |= IL_FLAG_HANDOVER;
    // Full width with fewer rows is the case that can be cropped inside the existing block. The
    // object stays the same, while its height and the bitmap header have to follow the new size;
    // 300 dpi are 300 / 0.0254 = 11811 pixels per metre.
    IL_RECT r = {0, 1, 3, 3};
    IL_IMAGE same = IL_CopyRect(in, &r, 0, nullptr, nullptr);
    ASSERT_EQ(same, in);
    // Ownership is taken only now, since until here the calls might have consumed the image.
    ImagePtr keep(same);
    EXPECT_EQ(same->flags, uint32_t(IL_FLAG_BOTTOMUP));
    EXPECT_EQ(same->block->height, 2u);
    EXPECT_EQ(same->block->bih.biHeight, 2);
    EXPECT_EQ(same->block->bih.biYPelsPerMeter, 11811);
    EXPECT_EQ(Picture(same), (Rows{{4, 5, 6}, {7, 8, 9}}));
    // A narrower crop of a handed-over image makes a new one and frees the input.
    same->flags |= IL_FLAG_HANDOVER;
    IL_RECT r2 = {0, 0, 2, 2};
    // The pointer must be released before the call, because IL_CopyRect frees the handed-over
    // image itself; keeping it in the ImagePtr would free it twice.
    ImagePtr n(IL_CopyRect(keep.release(), &r2, 0, nullptr, nullptr));
    EXPECT_EQ(Picture(n.get()), (Rows{{4, 5}, {7, 8}}));
}

TEST(CopyRect, CancelFreesTheResult) {
    // The first call cancels a plain copy and g stays with the test. The second cancels a crop of
    // a handed-over copy, which the call has to free as well because no one else holds it.
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{1, 2}, {3, 4}});
    EXPECT_EQ(IL_CopyRect(g.get(), nullptr, 0, StopAt, nullptr), nullptr);
    IL_RECT r = {1, 0, 2, 2};
    EXPECT_EQ(IL_CopyRect(Handed(g.get()), &r, 0, StopAt, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Resampling

TEST(Resize, BilinearTwoByTwoToFourByFour) {
    // An inner target position is x * (source - 1) / target, and the last column and row are taken
    // from the last source ones. So x = 1 stands at 0.25, giving 25 in the top row. At (1,1) the
    // two rows give 25 and 162.5, blended 0.75 : 0.25 to 59.375, stored as 59; 162.5 itself is
    // rounded up to 163.
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{0, 100}, {200, 50}});
    ImagePtr r(IL_Resize(g.get(), 4, 4, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(Picture(r.get()), (Rows{{0, 25, 50, 100}, {50, 59, 69, 88}, {100, 94, 88, 75}, {200, 163, 125, 50}}));
}

TEST(Resize, NearestTakesTheUpperLeftOnTies) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{0, 100}, {200, 50}});
    // The positions are 0, 0.25 and 0.5, and the tie at 0.5 goes to the lower index, so three
    // columns and three rows repeat the first. The last ones come from the last source column and
    // row.
    const Rows want = {{0, 0, 0, 100}, {0, 0, 0, 100}, {0, 0, 0, 100}, {200, 200, 200, 50}};
    ImagePtr a(IL_ResizeNearest(g.get(), 4, 4, 0, nullptr, nullptr));
    // A negative width or height asks for nearest-neighbour sampling at the absolute size; one
    // negative value is enough.
    ImagePtr b(IL_Resize(g.get(), -4, 4, 0, nullptr, nullptr));
    ImagePtr c(IL_Resize(g.get(), 4, -4, 0, nullptr, nullptr));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Picture(a.get()), want);
    EXPECT_EQ(Picture(b.get()), want);
    EXPECT_EQ(Picture(c.get()), want);
}

TEST(Resize, ColourAndSixteenBitChannelsAlike) {
    ImagePtr c = FromRows(IL_TYPE_RGB24, 2, {{0, 10, 20, 100, 110, 120}, {200, 210, 220, 50, 60, 70}});
    ImagePtr r(IL_Resize(c.get(), 4, 4, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(PictureRow(r.get(), 1)[3], 59);  // red of (1,1) as in the gray case
    EXPECT_EQ(PictureRow(r.get(), 1)[4], 69);  // green: every value + 10
    // Samples of 16 bits are stored low byte first, so these rows hold 0, 100 and 200, 50. Byte 2
    // of a result row is the low byte of pixel 1.
    ImagePtr g16 = FromRows(IL_TYPE_GRAY16, 2, {{0, 0, 100, 0}, {200, 0, 50, 0}});
    ImagePtr r16(IL_Resize(g16.get(), 4, 4, 0, nullptr, nullptr));
    ASSERT_TRUE(r16);
    EXPECT_EQ(PictureRow(r16.get(), 1)[2], 59);
    EXPECT_EQ(PictureRow(r16.get(), 3)[2], 163);
}

TEST(Resize, SizesAndCopies) {
    ImagePtr g(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 100, 0, 100, 300, 300, 0, 0));
    FillPattern(g.get());
    // Even at an unchanged size a source that was not handed over gives a new image, so the caller
    // can free both.
    ImagePtr same(IL_Resize(g.get(), 100, 100, 0, nullptr, nullptr));
    ASSERT_TRUE(same);
    EXPECT_NE(same.get(), g.get());
    EXPECT_TRUE(SamePixels(same.get(), g.get()));
    EXPECT_EQ(IL_Resize(g.get(), 0, 50, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_Resize(nullptr, 5, 5, 0, nullptr, nullptr), nullptr);
    ImagePtr n(IL_Resize(g.get(), -50, 50, 0, nullptr, nullptr));
    ImagePtr n2(IL_ResizeNearest(g.get(), 50, 50, 0, nullptr, nullptr));
    ASSERT_TRUE(n && n2);
    EXPECT_EQ(n->block->width, 50u);
    EXPECT_TRUE(SamePixels(n.get(), n2.get()));
    EXPECT_EQ(IL_Resize(g.get(), 0x7FFFFFFF, 0x7FFFFFFF, 0, nullptr, nullptr), nullptr);  // no block holds it
    // INT32_MIN has no positive counterpart in an int, so it cannot be turned into a size for
    // nearest sampling and has to be refused.
    EXPECT_EQ(IL_Resize(g.get(), INT32_MIN, 5, 0, nullptr, nullptr), nullptr);
    ImagePtr p16(IL_CreateImage(IL_TYPE_RGB16, nullptr, 4, 0, 4, 300, 300, 0, 0));
    EXPECT_EQ(IL_Resize(p16.get(), 2, 2, 0, nullptr, nullptr), nullptr);
}

TEST(Resize, NarrowResultsAndOneRowSources) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 3, {{0, 90, 180}, {30, 120, 210}, {60, 150, 240}});
    ImagePtr one(IL_Resize(g.get(), 1, 3, 0, nullptr, nullptr));
    ASSERT_TRUE(one);
    // Inner row 1: sy = 1 * 2 / 3 -> rows 0 and 1 blended 1/3 : 2/3, column 0.
    EXPECT_EQ(Picture(one.get()), (Rows{{0}, {20}, {60}}));
    // Two columns are a special case. The first and last rows take the corner pixels 180 and 240,
    // but the inner row follows the formula to column 1: 90 / 3 + 120 * 2 / 3 = 110.
    ImagePtr two(IL_Resize(g.get(), 2, 3, 0, nullptr, nullptr));
    ASSERT_TRUE(two);
    // sx(1) = 1 * 2 / 2 = 1: full blend of columns 1 and 2 with weight 0.
    EXPECT_EQ(Picture(two.get()), (Rows{{0, 180}, {20, 110}, {60, 240}}));
    ImagePtr row = FromRows(IL_TYPE_GRAY8, 2, {{10, 20}});
    // With a single source row there is no second row to blend with, so each target row equals the
    // row resampled across: 10 + 10 / 3 = 13.3, stored as 13.
    ImagePtr tall(IL_Resize(row.get(), 3, 4, 0, nullptr, nullptr));
    ASSERT_TRUE(tall);
    EXPECT_EQ(PictureRow(tall.get(), 2), (std::vector<uint8_t>{10, 13, 20}));
}

TEST(Resize, BilevelStaysBilevelThroughGray) {
    ImagePtr bw = FromRows(IL_TYPE_BW, 2, {{0x80}, {0x80}});  // white, black
    ImagePtr r(IL_Resize(bw.get(), 4, 4, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block->type, uint32_t(IL_TYPE_BW));
    // Top row: 255, 191.75 (white), 128 (not above 128: black), 0.
    EXPECT_TRUE(Bit(r.get(), 0, 0));
    EXPECT_TRUE(Bit(r.get(), 1, 0));
    EXPECT_FALSE(Bit(r.get(), 2, 0));
    EXPECT_FALSE(Bit(r.get(), 3, 0));
    ImagePtr p8 = FromRows(IL_TYPE_PAL8, 2, {{5, 5}, {36, 36}});
    // The first and last target rows coincide with source rows, so their indices must survive
    // exactly. The middle row is a blend of two palette colours and is left unchecked.
    ImagePtr rp(IL_Resize(p8.get(), 3, 3, 0, nullptr, nullptr));
    ASSERT_TRUE(rp);
    EXPECT_EQ(rp->block->type, uint32_t(IL_TYPE_PAL8));
    EXPECT_EQ(PictureRow(rp.get(), 0), (std::vector<uint8_t>{5, 5, 5}));
    EXPECT_EQ(PictureRow(rp.get(), 2), (std::vector<uint8_t>{36, 36, 36}));
}

TEST(Resize, ByResolutionComputesSizesAndStampsTheResolution) {
    ImagePtr g(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 2550, 0, 3, 300, 300, 0, 0));
    // 2550 * 200 / 300 = 1700 columns and 3 * 200 / 300 = 2 rows. The resolution is kept both in
    // the block and in the bitmap header, where 200 / 0.0254 = 7874 pixels per metre; the two must
    // agree.
    ImagePtr r(IL_ResizeByResolution(g.get(), 200, 200, 0, nullptr, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block->width, 1700u);
    EXPECT_EQ(r->block->height, 2u);
    EXPECT_EQ(r->block->xres, 200u);
    EXPECT_EQ(r->block->yres, 200u);
    EXPECT_EQ(r->block->bih.biXPelsPerMeter, 7874);
    EXPECT_EQ(r->block->bih.biYPelsPerMeter, 7874);
    ImagePtr z(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 10, 0, 4, 0, 0, 0, 0));
    ImagePtr rz(IL_ResizeByResolutionNearest(z.get(), 300, 300, 0, nullptr, nullptr));
    ASSERT_TRUE(rz);
    EXPECT_EQ(rz->block->width, 20u);  // as if it had 150 dpi
    EXPECT_EQ(z->block->xres, 150u);   // and keeps it
    // 10 * 1 / 150 leaves less than one pixel, and a size of zero is refused.
    EXPECT_EQ(IL_ResizeByResolution(z.get(), 1, 1, 0, nullptr, nullptr), nullptr);
}

TEST(Resize, CancelFreesResultAndHandedOverSource) {
    ImagePtr g(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 40, 0, 40, 300, 300, 0, 0));
    EXPECT_EQ(IL_Resize(g.get(), 20, 20, 0, StopAt, nullptr), nullptr);
    EXPECT_EQ(IL_Resize(Handed(g.get()), 20, 20, 0, StopAt, nullptr), nullptr);
    // A bilevel source passes through a gray image on its way, so a cancel has that one to release
    // as well. The last call runs the same way without a cancel to show that it works when left
    // alone.
    ImagePtr bw(IL_CreateImage(IL_TYPE_BW, nullptr, 40, 0, 40, 300, 300, 0, 0));
    EXPECT_EQ(IL_Resize(Handed(bw.get()), 20, 20, 0, StopAt, nullptr), nullptr);
    ImagePtr ok(IL_Resize(Handed(bw.get()), 20, 20, 0, nullptr, nullptr));
    EXPECT_TRUE(ok);
}

TEST(Resize, ReductionsEqualTheRowCachePath) {
    // Reductions by two or more rows a target row blend straight from the
    // source rows; with the result's first block refused, a handed-over source
    // is resampled from the row cache instead. Both give the same bytes.
    struct Case {
        int type;
        uint32_t flags, w, h, nw, nh;
    } cases[] = {{IL_TYPE_GRAY8, 0, 300, 260, 120, 100},          {IL_TYPE_RGB24, 0, 300, 260, 120, 100},
                 {IL_TYPE_RGB24, IL_FLAG_BGR, 97, 251, 13, 41},     {IL_TYPE_RGB24, IL_FLAG_BOTTOMUP, 260, 260, 3, 3},
                 {IL_TYPE_GRAY8, IL_FLAG_PAD4, 251, 97, 250, 40},   {IL_TYPE_RGB24, IL_FLAG_PAD4, 33, 700, 40, 9},
                 // Halved colour: blocks of eight and four pixels, and the tails after them.
                 {IL_TYPE_RGB24, 0, 640, 64, 320, 32},              {IL_TYPE_RGB24, IL_FLAG_PAD4, 203, 101, 102, 51},
                 {IL_TYPE_RGB24, IL_FLAG_BGR, 36, 36, 18, 18},      {IL_TYPE_RGB24, 0, 38, 10, 19, 5},
                 {IL_TYPE_RGB24, IL_FLAG_BOTTOMUP, 30, 30, 15, 15}, {IL_TYPE_RGB24, 0, 2 * 77, 9, 77, 4}};
    for (const Case &c : cases) {
        ImagePtr src(IL_CreateImage(c.type, nullptr, c.w, 0, c.h, 300, 300, c.flags, 0));
        // Bytes per pixel, used both to fill the rows and to work out the size of the result
        // block.
        const int K = c.type == IL_TYPE_RGB24 ? 3 : 1;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t i = 0; i < c.w * K; ++i) IL_Row(src.get(), y)[i] = uint8_t((i * 7919u + y * 104729u) >> 3);
        // The source is not handed over here, so it is still there for the second run.
        ImagePtr direct(IL_Resize(src.get(), int(c.nw), int(c.nh), 0, nullptr, nullptr));
        ASSERT_TRUE(direct);
        // The copy has to be made before the allocation failure is armed, since making it
        // allocates a large block too and could take the refusal meant for the result.
        IL_IMAGE handed = Handed(src.get());
        // The second argument is the byte size of the result's pixels, for example 120 * 1 * 100 =
        // 12000 for the first case, so that the refusal falls on the result block and not on small
        // helper buffers.
        IL_SetAllocFailure(1, c.nw * K * c.nh);
        ImagePtr cached(IL_Resize(handed, int(c.nw), int(c.nh), 0, nullptr, nullptr));
        // Switched off before the assertion, because a failing ASSERT leaves the test at once and
        // the setting would carry over into later ones.
        IL_SetAllocFailure(0, 0);
        ASSERT_TRUE(cached) << c.w << "x" << c.h;
        EXPECT_EQ(Picture(direct.get()), Picture(cached.get())) << c.type << " " << c.w << "x" << c.h;
    }
}

TEST(Resize, HalvedColourEqualsTheRowCachePathOnAnyContent) {
    // Colour reductions by two take 16 pixels a step in single precision and
    // fall back to doubles where a sum lies near an integer: on paper, ink,
    // hard edges and noise the bytes stay those of the double row cache.
    struct Case {
        uint32_t flags, w, h, nw, nh;
    } cases[] = {{0, 1800, 40, 900, 20},          {IL_FLAG_BGR, 1801, 37, 900, 18},
                 {IL_FLAG_PAD4, 2 * 28, 30, 28, 15}, {IL_FLAG_BOTTOMUP, 2 * 33 + 1, 21, 33, 10},
                 {0, 2 * 17, 9, 17, 4},            {IL_FLAG_PAD4, 2 * 50, 24, 49, 12},
                 {0, 643, 64, 321, 31}};
    // A fixed seed gives the same noise on every run, so a failing case can be repeated. The
    // sequence runs on from case to case, so each one gets different noise.
    uint32_t seed = 12345;
    // The comma operator updates the seed first and then returns its upper 16 bits, which vary
    // better than the low bits of such a generator.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (const Case &c : cases) {
        ImagePtr src(IL_CreateImage(IL_TYPE_RGB24, nullptr, c.w, 0, c.h, 300, 300, c.flags, 0));
        for (uint32_t y = 0; y < c.h; ++y) {
            uint8_t *row = IL_Row(src.get(), y);
            for (uint32_t x = 0; x < c.w; ++x) {
                // Bands of flat paper, ink and gray, edges between, and noise.
                const uint32_t band = (x / 23 + y / 7) % 5;
                for (int k = 0; k < 3; ++k) {
                    // A number is drawn for flat bands too, so the sequence depends only on the
                    // position and not on which band a pixel falls in.
                    const uint32_t n = next();
                    // Flat areas give sums that lie on or next to an integer, which is where
                    // rounding in single precision could differ from doubles. The gray band
                    // alternates 128 and 129 by channel, and the last band is near-white noise
                    // from 250 to 255.
                    row[3 * x + k] = band == 0 ? 255 : band == 1 ? 0 : band == 2 ? uint8_t(128 + (k & 1))
                                     : band == 3 ? uint8_t(n) : uint8_t(250 + n % 6);
                }
            }
        }
        ImagePtr direct(IL_Resize(src.get(), int(c.nw), int(c.nh), 0, nullptr, nullptr));
        ASSERT_TRUE(direct);
        IL_IMAGE handed = Handed(src.get());
        // As in the test above, this refuses the result block and so forces the row cache; the
        // handed-over copy already exists at this point.
        IL_SetAllocFailure(1, c.nw * 3 * c.nh);
        ImagePtr cached(IL_Resize(handed, int(c.nw), int(c.nh), 0, nullptr, nullptr));
        IL_SetAllocFailure(0, 0);
        ASSERT_TRUE(cached) << c.w << "x" << c.h;
        EXPECT_EQ(Picture(direct.get()), Picture(cached.get())) << c.w << "x" << c.h << " to " << c.nw;
    }
}

// ---------------------------------------------------------------------------
// Row resampling and streaming

TEST(ResampleRow, IntegerInterpolation) {
    const uint8_t src[3] = {0, 100, 200};
    uint8_t dst[5] = {};
    // This function divides by target - 1, unlike IL_Resize: x = 1 stands at 1 * 2 / 4 = 0.5 and
    // gives 50, and the last pixel meets the last source pixel without a special case.
    IL_ResampleRow(dst, src, 5, 3, IL_TYPE_GRAY8);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5), (std::vector<uint8_t>{0, 50, 100, 150, 200}));
    uint8_t one = 7;
    // A target of one pixel would make that divisor zero, so it has to be handled apart; it takes
    // the first source pixel.
    IL_ResampleRow(&one, src, 1, 3, IL_TYPE_GRAY8);
    EXPECT_EQ(one, 0);
    const uint8_t s16[6] = {0, 0, 0x10, 0x27, 0x20, 0x4E};  // 0, 10000, 20000
    uint8_t d16[10] = {};
    IL_ResampleRow(d16, s16, 5, 3, IL_TYPE_GRAY16);
    EXPECT_EQ(d16[2] | (d16[3] << 8), 5000);
    EXPECT_EQ(d16[6] | (d16[7] << 8), 15000);
}

TEST(StreamResize, RefusesOtherTypes) {
    IL_STREAM_RESIZE sr = {};
    sr.type = IL_TYPE_BW;
    // All sizes are valid, which leaves the type as the only reason for the refusal.
    sr.src_width = sr.src_height = sr.dst_width = sr.dst_height = 4;
    sr.src_stride = 4;
    EXPECT_EQ(IL_StreamResizeBegin(&sr), IL_ERR_UNSUPPORTED);
}

// 3 x 3 gray to 5 x 5: rows R0, (R0+R1)/2, R1, (R1+R2)/2, R2 after 3 -> 5 per row.
TEST(StreamResize, ChunksGiveTheSameRowsAsOneCall) {
    const Rows src = {{0, 100, 200}, {100, 100, 100}, {200, 0, 200}};
    const Rows want = {{0, 50, 100, 150, 200},
                       {50, 75, 100, 125, 150},
                       {100, 100, 100, 100, 100},
                       {150, 100, 50, 100, 150},
                       {200, 100, 0, 100, 200}};
    for (int chunk : {1, 2, 3}) {
        SCOPED_TRACE(chunk);
        IL_STREAM_RESIZE sr = {};
        sr.type = IL_TYPE_GRAY8;
        sr.src_width = 3;
        sr.src_stride = 3;
        sr.src_height = 3;
        sr.dst_width = 5;
        sr.dst_height = 5;
        ASSERT_EQ(IL_StreamResizeBegin(&sr), 0);
        // The buffer is used for input and output alike, so a row takes the larger of the source
        // stride 3 and the target row 5.
        ASSERT_EQ(sr.row_length, 5);
        Rows got;
        for (int y = 0; y < 3; y += chunk) {
            // Source rows go in at row_length apart and the finished rows come back in the same
            // place. There is room for all five target rows, whatever the chunk size.
            std::vector<uint8_t> buf(size_t(sr.row_length) * 5);
            // The last chunk may be short: with chunks of two, the second call brings just one
            // row.
            int n = std::min(chunk, 3 - y);
            for (int k = 0; k < n; ++k) std::memcpy(&buf[size_t(k) * sr.row_length], src[size_t(y + k)].data(), 3);
            // Set to the number of rows the buffer can hold; after the call it is the number of
            // rows delivered, which may differ from the number put in.
            int out = 5;
            ASSERT_EQ(IL_StreamResizeRows(&sr, buf.data(), n, &out), 0);
            if (y == 0) {
                EXPECT_GE(out, 1);  // the first call always gives the first row
            }
            for (int k = 0; k < out; ++k)
                got.emplace_back(buf.begin() + k * sr.row_length, buf.begin() + k * sr.row_length + 5);
        }
        IL_StreamResizeEnd(&sr);
        EXPECT_EQ(sr.buffer, nullptr);
        EXPECT_EQ(got, want);
    }
}

TEST(StreamResize, ShrinksALongPictureHoldingFewRows) {
    IL_STREAM_RESIZE sr = {};
    sr.type = IL_TYPE_RGB24;
    sr.src_width = 8;
    sr.src_stride = 24;
    sr.src_height = 100;
    sr.dst_width = 4;
    sr.dst_height = 34;
    sr.flags = IL_FLAG_PAD4;
    ASSERT_EQ(IL_StreamResizeBegin(&sr), 0);
    EXPECT_EQ(sr.row_length, 24);  // not wider: the source stride
    int total = 0;
    for (int y = 0; y < 100; ++y) {
        // All bytes of a row are equal, so the narrowing from 8 to 4 pixels cannot change them and
        // the value alone tells which source row was used. The largest, 198, still fits a byte.
        std::vector<uint8_t> buf(24, uint8_t(y * 2));
        int out = 1;
        ASSERT_EQ(IL_StreamResizeRows(&sr, buf.data(), 1, &out), 0);
        for (int k = 0; k < out; ++k) {
            // Row k' stands at k' * 99 / 33 = 3 k': exactly a source row.
            EXPECT_EQ(buf[size_t(k) * 24], uint8_t(2 * 3 * total));
            ++total;
        }
        // Memory must not grow with the length of the picture: blending needs two neighbouring
        // rows at most.
        EXPECT_LE(sr.rows_allocated, 2);
    }
    EXPECT_EQ(total, 34);
    IL_StreamResizeEnd(&sr);
}

// ---------------------------------------------------------------------------
// Mirror and storage order

TEST(Mirror, HalfTurnTwiceGivesTheSourceBack) {
    ImagePtr c(IL_CreateImage(IL_TYPE_RGB24, nullptr, 5, 0, 3, 300, 300, IL_FLAG_PAD4, 0));
    FillPattern(c.get());
    ImagePtr once(IL_Mirror(c.get(), 3, c->flags, 0, nullptr, nullptr));
    ASSERT_TRUE(once);
    // Mode 3 turns both ways, so the first pixel comes from the last row and the last of five
    // pixels, at byte 4 * 3 = 12.
    EXPECT_EQ(PictureRow(once.get(), 0)[0], PictureRow(c.get(), 2)[12]);
    ImagePtr twice(IL_Mirror(once.get(), 3, once->flags, 0, nullptr, nullptr));
    EXPECT_TRUE(SamePixels(twice.get(), c.get()));
    // Modes outside 1 to 3 return the source itself, not a copy. The result must not be put into a
    // second ImagePtr, which would free it twice.
    EXPECT_EQ(IL_Mirror(c.get(), 0, 0, 0, nullptr, nullptr), c.get());
    EXPECT_EQ(IL_Mirror(c.get(), 4, 0, 0, nullptr, nullptr), c.get());
}

TEST(Mirror, BilevelRowsMirrorExactly) {
    // With 13 pixels the last byte has three unused bits. Reversing whole bytes alone would bring
    // them to the front, so the row has to be shifted too: pixel x comes from 12 - x.
    ImagePtr bw = FromRows(IL_TYPE_BW, 13, {{0xB3, 0x50}, {0x01, 0xF8}});
    ImagePtr m(IL_Mirror(bw.get(), 1, bw->flags, 0, nullptr, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->block->type, uint32_t(IL_TYPE_BW));
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 13; ++x) EXPECT_EQ(Bit(m.get(), x, y), Bit(bw.get(), 12 - x, y));
    // The same for half bytes: the indices 1, C, 9 become 9, C, 1, packed as 0x9C 0x10.
    ImagePtr p4 = FromRows(IL_TYPE_PAL4, 3, {{0x1C, 0x90}});
    ImagePtr mp(IL_Mirror(p4.get(), 1, p4->flags, 0, nullptr, nullptr));
    ASSERT_TRUE(mp);
    EXPECT_EQ(PictureRow(mp.get(), 0), (std::vector<uint8_t>{0x9C, 0x10}));
}

TEST(Mirror, TopBottomOfABottomUpImageKeepsItsRowOrder) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{1, 2}, {3, 4}, {5, 6}}, IL_FLAG_BOTTOMUP);
    // Mode 2 swaps top and bottom by moving the picture rows. Toggling only the storage flag would
    // give the same view but break the row order asked for in the flags argument.
    ImagePtr m(IL_Mirror(g.get(), 2, g->flags, 0, nullptr, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->flags & IL_FLAG_BOTTOMUP, uint32_t(IL_FLAG_BOTTOMUP));
    EXPECT_EQ(Picture(m.get()), (Rows{{5, 6}, {3, 4}, {1, 2}}));
}

TEST(Mirror, CancelFreesOnlyAHandedOverSource) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{1, 2}, {3, 4}});
    EXPECT_EQ(IL_Mirror(g.get(), 3, 0, 0, StopAt, nullptr), nullptr);
    // The source was not handed over, so it must outlive the cancelled call with its pixels
    // unchanged.
    EXPECT_EQ(g->block->rows[0], 1);
    EXPECT_EQ(IL_Mirror(Handed(g.get()), 1, 0, 0, StopAt, nullptr), nullptr);
    ImagePtr bw = FromRows(IL_TYPE_BW, 9, {{0x80, 0x80}});
    EXPECT_EQ(IL_Mirror(Handed(bw.get()), 3, 0, 0, StopAt, nullptr), nullptr);
}

TEST(FlipInPlace, ChangesStorageNotThePicture) {
    ImagePtr c = FromRows(IL_TYPE_RGB24, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
                          IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    // In a bottom-up image the block begins with the lowest picture row, hence the 7 of the second
    // row given.
    const uint8_t *bottom = c->block->rows;  // stored first
    EXPECT_EQ(bottom[0], 7);
    ASSERT_EQ(IL_FlipInPlace(c.get(), 1, 1), 0);
    EXPECT_EQ(c->flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP), 0u);
    // The stored bytes of each pixel are swapped and the BGR flag is cleared with them, so 1, 2, 3
    // as BGR and 3, 2, 1 as RGB are the same colour. The rows read the same from top to bottom.
    EXPECT_EQ(Picture(c.get()), (Rows{{3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}}));
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{1, 2}});
    // Gray has no channel order to swap, so the request succeeds and changes no flag. Nor does a
    // row argument of 2 flip anything.
    EXPECT_EQ(IL_FlipInPlace(g.get(), 1, 0), 0);
    EXPECT_EQ(IL_FlipInPlace(g.get(), 0, 2), 0);
    EXPECT_EQ(g->flags, 0u);
    EXPECT_EQ(IL_FlipInPlace(g.get(), 0, 1), 0);  // one row: kept, flag toggled
    EXPECT_EQ(g->flags, uint32_t(IL_FLAG_BOTTOMUP));
    EXPECT_EQ(g->block->rows[0], 1);
    EXPECT_EQ(IL_FlipInPlace(nullptr, 1, 1), IL_ERR_PARAM);
    // Refuses the next allocation whatever its size. The flip must then fail with the flag
    // untouched, since a changed flag over unmoved rows would turn the picture upside down.
    IL_SetAllocFailure(1, 0);
    EXPECT_EQ(IL_FlipInPlace(g.get(), 0, 1), IL_ERR_FAIL);
    IL_SetAllocFailure(0, 0);
    EXPECT_EQ(g->flags, uint32_t(IL_FLAG_BOTTOMUP));
}

}  // namespace
