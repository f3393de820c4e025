// Image record: layout, creation rules, caller rows, versioned records, fills.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "il_test_util.h"

namespace {

// Pins down the image record as callers see it in memory, then the operations that create, copy
// and fill it, and the small numeric helpers beneath them. Most tests create an image, hand it to
// an owning ImagePtr and inspect its block. Rows are read through IL_Row or PictureRow where
// picture order counts, and straight from the block where memory order counts. Fills leave a plain
// input to the caller but take over one flagged for hand-over, so those tests keep raw pointers.
// Image types are the numbers 0 to 8.
TEST(ImageRecord, LayoutIsFixed) {
    EXPECT_EQ(offsetof(IL_IMAGE_OBJECT, block), 0u);
    // The flags follow one pointer, so the expected offset holds on 32-bit and 64-bit builds
    // alike.
    EXPECT_EQ(offsetof(IL_IMAGE_OBJECT, flags), sizeof(void *));
    EXPECT_EQ(offsetof(IL_IMAGE_BLOCK, type), 0u);
    EXPECT_EQ(offsetof(IL_IMAGE_BLOCK, yres), 20u);
    EXPECT_EQ(offsetof(IL_IMAGE_BLOCK, bih), 24u);
    // The header starts at 24 and takes 40 bytes, which puts the palette at 64.
    EXPECT_EQ(offsetof(IL_IMAGE_BLOCK, palette), 64u);
    // The palette is part of the block: 256 entries of 4 bytes from 64 on, 64 + 1024 = 1088.
    EXPECT_EQ(offsetof(IL_IMAGE_BLOCK, rows), 1088u);
    EXPECT_EQ(sizeof(IL_BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(IL_COLOR_RANGE), 12u);
}

// One row of the stride table; a flags value of 1 asks for rows padded to 4 bytes.
struct StrideCase {
    int type;
    uint32_t width, flags, stride;
};

TEST(ImageRecord, StrideAndPaddingPerType) {
    // Bits are rounded up to whole bytes first and padded afterwards. Type 0 at width 9 needs 9
    // bits, so 2 bytes, or 4 when padded. Type 1 at width 5 needs 20 bits, so 3 bytes. Type 8 at
    // width 3 needs 18 bytes, or 20 when padded.
    const StrideCase cases[] = {
        {0, 5, 0, 1},  {0, 9, 0, 2},  {0, 9, 1, 4},  {1, 5, 0, 3},   {2, 3, 1, 4},  {3, 5, 1, 8},
        {3, 5, 0, 5},  {4, 6, 0, 6},  {5, 3, 0, 6},  {5, 3, 1, 8},   {6, 5, 0, 15}, {6, 5, 1, 16},
        {7, 3, 0, 6},  {7, 3, 1, 8},  {8, 3, 0, 18}, {8, 3, 1, 20},
    };
    for (const auto &c : cases) {
        // Types 2 and 4 are refused without a palette, so they get a built-in one here.
        const IL_RGBQUAD *pal = c.type == 2 ? IL_PALETTE_CODE(5) : c.type == 4 ? IL_PALETTE_CODE(1) : nullptr;
        // The 0 after the width leaves the stride for the function to work out.
        ImagePtr img(IL_CreateImage(c.type, pal, c.width, 0, 4, 300, 300, c.flags, 0));
        ASSERT_TRUE(img) << "type " << c.type;
        EXPECT_EQ(img->block->stride, c.stride) << "type " << c.type << " width " << c.width;
        EXPECT_EQ(img->block->type, (uint32_t)c.type);
    }
}

TEST(ImageRecord, BlueFirstFlagKeptOnlyForColourTypes) {
    for (int t = 0; t <= 8; ++t) {
        const IL_RGBQUAD *pal = t == 2 ? IL_PALETTE_CODE(5) : t == 4 ? IL_PALETTE_CODE(2) : nullptr;
        ImagePtr img(IL_CreateImage(t, pal, 4, 0, 2, 200, 200, 0x0F, 0));
        ASSERT_TRUE(img);
        // Types 6 and 8 hold three samples per pixel and keep all four bits. The others lose 0x02,
        // the blue-first bit, which leaves 0x0D.
        uint32_t want = (t == 6 || t == 8) ? 0x0Fu : 0x0Du;
        EXPECT_EQ(img->flags, want) << "type " << t;
    }
}

TEST(ImageRecord, BitmapHeader) {
    ImagePtr img(IL_CreateImage(3, nullptr, 10, 0, 7, 300, 200, 0, 0));
    const IL_BITMAPINFOHEADER &h = img->block->bih;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 7);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    // One inch is 0.0254 metre: 300 / 0.0254 = 11811.02 and 200 / 0.0254 = 7874.02, both stored
    // without the fraction.
    EXPECT_EQ(h.biXPelsPerMeter, 11811);
    EXPECT_EQ(h.biYPelsPerMeter, 7874);
    ImagePtr c(IL_CreateImage(6, nullptr, 10, 0, 7, 300, 300, 0, 0));
    EXPECT_EQ(c->block->bih.biBitCount, 24);
    // These types, with 16 or 48 bits per pixel, get no bitmap header: its 40 bytes stay zero.
    for (int t : {5, 7, 8}) {
        ImagePtr z(IL_CreateImage(t, nullptr, 10, 0, 7, 300, 300, 0, 0));
        IL_BITMAPINFOHEADER zero{};
        EXPECT_EQ(std::memcmp(&z->block->bih, &zero, sizeof zero), 0) << "type " << t;
    }
}

// Resolutions whose pixels per metre exceed the signed header field (above about 54 million dpi, as a
// file may give) are held at its largest value.
TEST(ImageRecord, HugeResolutionsAreHeldAtTheLargestPixelsPerMetre) {
    // One dpi is about 39.37 pixels per metre. 54546084 dpi gives 2147483622 and still fits; one
    // more would give 2147483661, past the signed limit of 2147483647.
    const struct {
        uint32_t dpi;
        int32_t ppm;
    } cases[] = {{300, 11811}, {54546084, 2147483622}, {54546085, 2147483647}, {60000000, 2147483647},
                 {0xFFFFFFFFu, 2147483647}};
    for (const auto &c : cases) {
        ImagePtr img(IL_CreateImage(3, nullptr, 4, 0, 2, c.dpi, 300, 0, 0));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->block->bih.biXPelsPerMeter, c.ppm) << c.dpi;
        // Each axis is limited by itself, so the ordinary vertical resolution is not affected.
        EXPECT_EQ(img->block->bih.biYPelsPerMeter, 11811);
    }
}

TEST(ImageRecord, Palettes) {
    // Bilevel: black/white by default, code 255 zero, a given palette's first two colours.
    ImagePtr bw(IL_CreateImage(0, nullptr, 8, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(bw->block->palette[1].red, 255);
    EXPECT_EQ(bw->block->palette[0].red, 0);
    ImagePtr z(IL_CreateImage(0, IL_PALETTE_CODE(255), 8, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(z->block->palette[1].red, 0);
    // The fields run blue, green, red, reserved. The 9 in the last one must not be copied: it is
    // stored as 0.
    IL_RGBQUAD given[2] = {{1, 2, 3, 9}, {4, 5, 6, 9}};
    ImagePtr g(IL_CreateImage(0, given, 8, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(g->block->palette[1].blue, 4);
    EXPECT_EQ(g->block->palette[1].reserved, 0);
    // The Alt variant ignores the given palette for a bilevel image and keeps the default white.
    ImagePtr alt(IL_CreateImageAlt(0, given, 8, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(alt->block->palette[1].blue, 255);

    // Types 2 and 4 have no default palette, and 9 is past the last type. Types 1 and 3 do work
    // without one and get the gray ramps checked at the end of this test.
    EXPECT_EQ(IL_CreateImage(2, nullptr, 8, 0, 1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(IL_CreateImage(4, nullptr, 8, 0, 1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(IL_CreateImage(9, nullptr, 8, 0, 1, 0, 0, 0, 0), nullptr);

    // One pixel is enough where just the palette is looked at.
    ImagePtr p1(IL_CreateImage(4, IL_PALETTE_CODE(1), 1, 0, 1, 0, 0, 0, 0));
    ImagePtr p3(IL_CreateImage(4, IL_PALETTE_CODE(3), 1, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(std::memcmp(p1->block->palette, p3->block->palette, 1024), 0);
    // Cube entry = blue*36 + green*6 + red.
    EXPECT_EQ(p1->block->palette[1 * 36 + 2 * 6 + 3].red, 153);
    EXPECT_EQ(p1->block->palette[1 * 36 + 2 * 6 + 3].green, 102);
    EXPECT_EQ(p1->block->palette[1 * 36 + 2 * 6 + 3].blue, 51);
    // The cube fills 6 x 6 x 6 = 216 entries; this one lies in the tail behind it, whose contents
    // are fixed as well.
    EXPECT_EQ(p1->block->palette[230].green, 255);
    ImagePtr p2(IL_CreateImage(4, IL_PALETTE_CODE(2), 1, 0, 1, 0, 0, 0, 0));
    // Here red has 8 levels, green 8 and blue 4: 7/7 of 255 is 255, 1/7 is 36 and 2/3 is 170.
    const IL_RGBQUAD e2 = p2->block->palette[7 * 32 + 1 * 4 + 2];
    EXPECT_EQ(e2.red, 255);
    EXPECT_EQ(e2.green, 36);
    EXPECT_EQ(e2.blue, 170);
    ImagePtr p4(IL_CreateImage(4, IL_PALETTE_CODE(4), 1, 0, 1, 0, 0, 0, 0));
    // Blue has 6 levels, green 7 and red 6: 5/5 of 255 is 255, 3/6 is 127.5, rounded up to 128,
    // and 1/5 is 51. That makes 252 colours, so entry 253 below lies behind them.
    const IL_RGBQUAD e4 = p4->block->palette[5 * 42 + 3 * 6 + 1];
    EXPECT_EQ(e4.blue, 255);
    EXPECT_EQ(e4.green, 128);
    EXPECT_EQ(e4.red, 51);
    EXPECT_EQ(p4->block->palette[253].red, 255);
    ImagePtr v(IL_CreateImage(2, IL_PALETTE_CODE(5), 1, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(v->block->palette[1].red, 128);  // (b,g,r) = (0,0,128)
    EXPECT_EQ(v->block->palette[8].green, 192);
    // The 4-bit ramp goes up in steps of 16, so its last entry is 15 x 16 = 240 and not 255.
    ImagePtr g4(IL_CreateImage(1, nullptr, 1, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(g4->block->palette[15].red, 240);
    ImagePtr g8(IL_CreateImage(3, nullptr, 1, 0, 1, 0, 0, 0, 0));
    EXPECT_EQ(g8->block->palette[77].blue, 77);
}

TEST(ImageRecord, TooLargeIsRefusedNotShortAllocated) {
    EXPECT_EQ(IL_CreateImage(6, nullptr, 0x7FFFFFFF, 0, 0x7FFFFFFF, 300, 300, 0, 0), nullptr);
    EXPECT_EQ(IL_CreateImage(8, nullptr, 0xFFFFFFFF, 0, 2, 300, 300, 0, 0), nullptr);
    // 70000 pixels of 3 bytes in 70000 rows are 14.7 billion bytes. In 32 bits that product wraps
    // to about 1.8 billion, which could be allocated but would be far too short for the rows.
    EXPECT_EQ(IL_CreateImage(6, nullptr, 70000, 0, 70000, 300, 300, 0, 0), nullptr);
    // An explicit stride shorter than a row is refused.
    EXPECT_EQ(IL_CreateImage(6, nullptr, 10, 20, 2, 300, 300, 0, 0), nullptr);
    // A size that does not fit is reported as 0, so 0 has to be read as a failure.
    EXPECT_EQ(IL_BlockSize(0xFFFFFFFF, 2), 0u);
}

TEST(ImageRecord, AllocationFailureGivesNull) {
    IL_SetAllocFailure(1, 1000);
    EXPECT_EQ(IL_CreateImage(3, nullptr, 100, 0, 100, 300, 300, 0, 0), nullptr);
    // The same request succeeds right afterwards, so the setting above covers a single failure.
    ImagePtr ok(IL_CreateImage(3, nullptr, 100, 0, 100, 300, 300, 0, 0));
    EXPECT_TRUE(ok);
    // The setting is not tied to an image, so it is cleared before other tests allocate.
    IL_SetAllocFailure(0, 0);
}

// Source: 3x2 colour picture, red first, rows given top-down or bottom-up.
struct BufferCase {
    int src_bgr, src_bottomup;
    uint32_t flags;
};

TEST(ImageRecord, FromBufferKeepsFirstPictureRowFirst) {
    const uint8_t picture[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
    for (int src_bgr = 0; src_bgr < 2; ++src_bgr)
        for (int src_bu = 0; src_bu < 2; ++src_bu)
            for (uint32_t flags = 0; flags < 16; ++flags) {
                // Ten bytes for rows of nine: the spare byte makes the source stride differ from
                // the width x 3.
                uint8_t src[2][10] = {};
                for (int y = 0; y < 2; ++y) {
                    // A bottom-up source holds the first picture row last, so row 0 goes to index
                    // 1.
                    int sy = src_bu ? 1 - y : y;
                    for (int x = 0; x < 3; ++x) {
                        const uint8_t *p = picture[y] + 3 * x;
                        uint8_t *d = src[sy] + 3 * x;
                        d[0] = src_bgr ? p[2] : p[0];
                        d[1] = p[1];
                        d[2] = src_bgr ? p[0] : p[2];
                    }
                }
                ImagePtr img(IL_CreateImageFromBuffer(src, 6, nullptr, 3, 10, 2, 300, 300, src_bgr, src_bu,
                                                      flags, 0));
                ASSERT_TRUE(img);
                // The three low flag bits are taken over from the caller, while the bit worth 8 is
                // dropped.
                EXPECT_EQ(img->flags, flags & ~8u);
                const bool bgr = flags & 2;
                for (uint32_t y = 0; y < 2; ++y) {
                    // PictureRow delivers rows in picture order, so the expected samples depend on
                    // the blue-first flag and not on how source or image store their rows.
                    std::vector<uint8_t> row = PictureRow(img.get(), y);
                    for (int x = 0; x < 3; ++x) {
                        const uint8_t *p = picture[y] + 3 * x;
                        EXPECT_EQ(row[3 * x], bgr ? p[2] : p[0]) << src_bgr << src_bu << flags;
                        EXPECT_EQ(row[3 * x + 1], p[1]);
                        EXPECT_EQ(row[3 * x + 2], bgr ? p[0] : p[2]);
                    }
                }
            }
}

TEST(ImageRecord, FromBufferBottomUpIntoBottomUpKeepsMemoryOrder) {
    // Bottom-up, red-first rows into an image flagged 0x02|0x04: same memory order, red and blue swapped.
    const uint8_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
    ImagePtr img(IL_CreateImageFromBuffer(src, 6, nullptr, 1, 3, 2, 0, 0, 0, 1, 0x06, 0));
    const uint8_t *r = img->block->rows;
    const uint32_t s = img->block->stride;
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[s + 0], 6);
    EXPECT_EQ(r[s + 2], 4);
}

TEST(ImageRecord, FromBuffer48BitSwapsWordsAndNeverOverreads) {
    const uint16_t src[3] = {100, 200, 300};
    ImagePtr img(IL_CreateImageFromBuffer(src, 8, nullptr, 1, 6, 1, 0, 0, 0, 0, 0x02, 0));
    const auto *w = reinterpret_cast<const uint16_t *>(img->block->rows);
    // Red and blue change places as whole 16-bit words; a bytewise swap would tear the values
    // apart.
    EXPECT_EQ(w[0], 300);
    EXPECT_EQ(w[2], 100);
    // Padded image, source stride shorter than the image stride: only the source row is read.
    const uint8_t tight[3] = {7, 8, 9};
    ImagePtr g(IL_CreateImageFromBuffer(tight, 3, nullptr, 3, 3, 1, 0, 0, 0, 0, 0x01, 0));
    EXPECT_EQ(g->block->stride, 4u);
    EXPECT_EQ(g->block->rows[2], 9);
    // The padding byte must be 0. The source has just three bytes, so copying a full image stride
    // would read past its end.
    EXPECT_EQ(g->block->rows[3], 0);
    // Null rows: a blank image.
    ImagePtr blank(IL_CreateImageFromBuffer(nullptr, 3, nullptr, 3, 0, 1, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->block->rows[0], 0);
}

TEST(VersionedRecord, Rules) {
    uint8_t dst[16];
    uint8_t src[20] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The fifth argument decides whether a null source is allowed: with 1 it is accepted, with 0
    // refused.
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, nullptr, 0, 1, 8, 16, 0x800000), 0);
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, nullptr, 0, 0, 8, 16, 0x800000), -32765);
    EXPECT_EQ(IL_CopyVersionedRecord(nullptr, 16, src, 16, 0, 8, 16, 0x800000), -32765);
    // 4 bytes are fewer than the minimum of 8.
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, 4, 0, 8, 16, 0x800000), -32765);
    // The length -1 is not below the minimum of -4, so a negative length has to be refused by a
    // check of its own.
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, -1, 0, -4, 16, 0x800000), -32765);
    // One byte above the upper limit, and a different code from the refusals before it.
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, 0x800001, 0, 8, 16, 0x800000), -32766);
    // Four bytes beyond the known size: fine when zero, refused when not.
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, 20, 0, 8, 16, 0x800000), 0);
    EXPECT_EQ(dst[7], 8);
    // Byte 18 lies past the 16 known bytes, so the caller has set something this version cannot
    // honour, and dropping it silently would be wrong.
    src[18] = 1;
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, 20, 0, 8, 16, 0x800000), -32766);
    // A shorter (older) record is zero-extended.
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(IL_CopyVersionedRecord(dst, 16, src, 8, 0, 8, 16, 0x800000), 0);
    EXPECT_EQ(dst[7], 8);
    // Bytes 8 to 15 held 0xAA before the call, so the zeros here were written and not left over.
    EXPECT_EQ(dst[8], 0);
    EXPECT_EQ(dst[15], 0);
}

TEST(FillArea, BilevelChangesExactlyTheColumns) {
    for (uint8_t value : {0, 1}) {
        ImagePtr img(IL_CreateImage(0, nullptr, 32, 0, 3, 0, 0, 0, 0));
        // The background is the opposite of the fill value, so a pixel that was missed and one
        // filled by mistake both show.
        std::memset(img->block->rows, value ? 0x00 : 0xFF, img->block->stride * 3);
        // The right edge is exclusive: columns 3 to 22. The span starts inside byte 0, covers byte
        // 1 whole and ends inside byte 2, so both partial bytes and the full one between them are
        // tested.
        IL_RECT r{3, 0, 23, 3};
        IL_FILL_COLOR c{{value}};
        ImagePtr out(IL_FillArea(img.get(), &r, &c, 0, nullptr, nullptr));
        ASSERT_TRUE(out);
        for (uint32_t y = 0; y < 3; ++y) {
            const uint8_t *row = IL_Row(out.get(), y);
            for (int x = 0; x < 32; ++x) {
                // The highest bit of a byte is its leftmost pixel.
                bool bit = row[x >> 3] & (0x80 >> (x & 7));
                bool in = x >= 3 && x < 23;
                EXPECT_EQ(bit, in ? value != 0 : value == 0) << "x " << x;
            }
        }
        // The input stays the caller's and unchanged.
        EXPECT_EQ(img->block->rows[0], value ? 0x00 : 0xFF);
    }
}

TEST(FillArea, ColourOrderGrayAndBottomUp) {
    ImagePtr img(IL_CreateImage(6, nullptr, 4, 0, 4, 0, 0, IL_FLAG_BGR | IL_FLAG_BOTTOMUP, 0));
    IL_RECT r{1, 0, 3, 1};  // top picture row
    // The colour is given red, green, blue whatever the image order; in this blue-first image the
    // 30 therefore lands in the first byte of the pixel.
    IL_FILL_COLOR c{{10, 20, 30}};
    ImagePtr out(IL_FillArea(img.get(), &r, &c, 0, nullptr, nullptr));
    const uint8_t *top = IL_Row(out.get(), 0);
    // Pixel 1 starts at byte 3, as each pixel takes 3 bytes.
    EXPECT_EQ(top[3], 30);  // blue first
    EXPECT_EQ(top[5], 10);
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(IL_Row(out.get(), 1)[3], 0);
    // In memory the top picture row is the last stored row.
    EXPECT_EQ(out->block->rows[3 * out->block->stride + 3], 30);

    ImagePtr g(IL_CreateImage(7, nullptr, 3, 0, 1, 0, 0, 0, 0));
    // A 16-bit gray value is given as two bytes, low byte first: 0x34, 0x12 is 0x1234.
    IL_FILL_COLOR w{{0x34, 0x12}};
    // A null rectangle means the whole image, so even the last pixel has to be filled.
    ImagePtr go(IL_FillArea(g.get(), nullptr, &w, 0, nullptr, nullptr));
    EXPECT_EQ(reinterpret_cast<uint16_t *>(go->block->rows)[2], 0x1234);
}

TEST(FillArea, RefusalsAndHandOver) {
    ImagePtr pal(IL_CreateImage(4, IL_PALETTE_CODE(1), 4, 0, 4, 0, 0, 0, 0));
    IL_FILL_COLOR c{{1}};
    // Images with palette indexes are refused.
    EXPECT_EQ(IL_FillArea(pal.get(), nullptr, &c, 0, nullptr, nullptr), nullptr);
    ImagePtr g(IL_CreateImage(3, nullptr, 4, 0, 4, 0, 0, 0, 0));
    // Left equals right, so the rectangle holds no column.
    IL_RECT bad{2, 0, 2, 4};
    EXPECT_EQ(IL_FillArea(g.get(), &bad, &c, 0, nullptr, nullptr), nullptr);
    // Right edge 5 in an image 4 pixels wide: the fill refuses such a rectangle and does not clip
    // it.
    IL_RECT out_of{0, 0, 5, 4};
    EXPECT_EQ(IL_FillArea(g.get(), &out_of, &c, 0, nullptr, nullptr), nullptr);

    // A flagged input without a callback is filled in place and handed back unflagged.
    IL_IMAGE flagged = IL_CreateImage(3, nullptr, 4, 0, 4, 0, 0, IL_FLAG_HANDOVER, 0);
    IL_IMAGE same = IL_FillArea(flagged, nullptr, &c, 0, nullptr, nullptr);
    EXPECT_EQ(same, flagged);
    EXPECT_EQ(same->flags & IL_FLAG_HANDOVER, 0u);
    // The fill gave back the same object, so there is one image to release, and releasing flagged
    // as well would free it twice.
    IL_DestroyImage(same);
    // A flagged input given a bad rectangle is released (the sanitizer build sees a leak otherwise).
    IL_IMAGE f2 = IL_CreateImage(3, nullptr, 4, 0, 4, 0, 0, IL_FLAG_HANDOVER, 0);
    EXPECT_EQ(IL_FillArea(f2, &bad, &c, 0, nullptr, nullptr), nullptr);
}

// A progress callback answers 0 to stop the work and 1 to go on.
int stop_now(int, int, void *) { return 0; }
// The user pointer must point to an int, which counts the calls.
int count_calls(int total, int done, void *user) {
    ++*static_cast<int *>(user);
    return 1;
}

TEST(FillArea, ProgressStopReleasesEverything) {
    IL_FILL_COLOR c{{1}};
    IL_MARGINS m{2, 1, 1, 1, 1};
    for (int which = 0; which < 2; ++which) {
        // Kept as a raw pointer because the stopped call must release the flagged input itself. An
        // ImagePtr here would release it a second time.
        IL_IMAGE f = IL_CreateImage(3, nullptr, 8, 0, 8, 0, 0, IL_FLAG_HANDOVER, 0);
        IL_IMAGE r = which ? IL_FillAreaPhysical(f, &m, &c, 0, stop_now, nullptr)
                           : IL_FillArea(f, nullptr, &c, 0, stop_now, nullptr);
        EXPECT_EQ(r, nullptr);
    }
    // With 200 rows two rows make one percent, so a callback per row would give 200 calls and not
    // 100.
    ImagePtr g(IL_CreateImage(3, nullptr, 8, 0, 200, 0, 0, 0, 0));
    int calls = 0;
    ImagePtr out(IL_FillArea(g.get(), nullptr, &c, 0, count_calls, &calls));
    EXPECT_EQ(calls, 100);  // once per new whole percent
}

TEST(FillAreaPhysical, MarginsInPixelsAndUnits) {
    // Pixels: left 1, top 2, right 3, bottom 1 on a 10x6 gray image.
    ImagePtr g(IL_CreateImage(3, nullptr, 10, 0, 6, 100, 100, IL_FLAG_BOTTOMUP, 0));
    // The first value is the unit, 2 for pixels, followed by left, top, right and bottom.
    IL_MARGINS m{2, 1, 2, 3, 1};
    IL_FILL_COLOR c{{200}};
    ImagePtr out(IL_FillAreaPhysical(g.get(), &m, &c, 0, nullptr, nullptr));
    ASSERT_TRUE(out);
    for (uint32_t y = 0; y < 6; ++y) {
        std::vector<uint8_t> row = PictureRow(out.get(), y);
        for (int x = 0; x < 10; ++x) {
            // The untouched part ends at column 10 - 3 = 7 and row 6 - 1 = 5, both exclusive.
            bool inner = y >= 2 && y < 5 && x >= 1 && x < 7;
            EXPECT_EQ(row[x], inner ? 0 : 200) << y << "," << x;
        }
    }
    // Inches at 100 dpi: 0.02 inch = 2 pixels.
    IL_MARGINS in{0, 0.02, 0.0, 0.0, 0.0};
    ImagePtr o2(IL_FillAreaPhysical(g.get(), &in, &c, 0, nullptr, nullptr));
    // Columns 0 and 1 make up the margin and column 2 is the first one kept. Unit 0 is inches,
    // turned into pixels with the resolution of the image.
    EXPECT_EQ(PictureRow(o2.get(), 3)[1], 200);
    EXPECT_EQ(PictureRow(o2.get(), 3)[2], 0);
    // Margins that leave nothing inside are refused.
    IL_MARGINS all{2, 5, 0, 5, 0};
    // 5 + 5 pixels use up the full width of 10.
    EXPECT_EQ(IL_FillAreaPhysical(g.get(), &all, &c, 0, nullptr, nullptr), nullptr);
}

TEST(FillAreaPhysical, BilevelWholeRowsKeepPaddingBits) {
    ImagePtr b(IL_CreateImage(0, nullptr, 10, 0, 3, 0, 0, 0, 0));
    for (uint32_t y = 0; y < 3; ++y) b->block->rows[y * b->block->stride + 1] = 0x15;  // padding bits set
    IL_MARGINS m{2, 0, 1, 0, 0};
    // 0x80 sets the bits just as 1 does in the bilevel rectangle test.
    IL_FILL_COLOR c{{0x80}};
    ImagePtr out(IL_FillAreaPhysical(b.get(), &m, &c, 0, nullptr, nullptr));
    EXPECT_EQ(IL_Row(out.get(), 0)[0], 0xFF);
    // Ten pixels use the top two bits of the second byte, 0xC0. The lower six are padding and must
    // keep their 0x15, which together gives 0xD5.
    EXPECT_EQ(IL_Row(out.get(), 0)[1], 0xC0 | 0x15);
    EXPECT_EQ(IL_Row(out.get(), 1)[0], 0x00);
}

TEST(Helpers, PixelTables) {
    const int bits[9] = {1, 4, 4, 8, 8, 16, 24, 16, 48};
    // Types that pack several pixels into a byte report 0, so a caller must not divide by this
    // value or step with it unchecked.
    const int bytes[9] = {0, 0, 0, 1, 1, 2, 3, 2, 6};
    // Differs from the byte table in one place: type 0 gives 1 and not 0.
    const int pstride[9] = {1, 0, 0, 1, 1, 2, 3, 2, 6};
    for (int t = 0; t < 9; ++t) {
        EXPECT_EQ(IL_BitsPerPixel(t), bits[t]);
        EXPECT_EQ(IL_BytesPerPixel(t), bytes[t]);
        EXPECT_EQ(IL_PixelStride(t), pstride[t]);
    }
    // Type numbers on either side of the valid range give 0 and do not index past the tables.
    EXPECT_EQ(IL_BitsPerPixel(9), 0);
    EXPECT_EQ(IL_PixelStride(-1), 0);
    ImagePtr pal(IL_CreateImage(4, IL_PALETTE_CODE(1), 1, 0, 1, 0, 0, 0, 0));
    ImagePtr g4(IL_CreateImage(1, nullptr, 1, 0, 1, 0, 0, 0, 0));
    // A palette image counts as 3 channels because its entries are colours; 4-bit gray and a null
    // image give 0.
    EXPECT_EQ(IL_ChannelCount(pal.get()), 3);
    EXPECT_EQ(IL_ChannelCount(g4.get()), 0);
    EXPECT_EQ(IL_ChannelCount(nullptr), 0);
}

TEST(Helpers, ColorRanges) {
    IL_COLOR_RANGE r[2] = {};
    // Both limits of a range are inclusive, and a colour must fit one range in each compared
    // channel to give 0. Here b matches the second range with 100 but fails on 6 > 5, while c sits
    // exactly on its limits.
    r[0].low[0] = 10; r[0].high[0] = 20; r[0].high[1] = 255; r[0].high[2] = 255;
    r[1].low[0] = 100; r[1].high[0] = 100; r[1].high[1] = 5; r[1].high[2] = 5;
    const uint8_t a[3] = {15, 200, 0}, b[3] = {100, 6, 0}, c[3] = {100, 5, 5};
    EXPECT_EQ(IL_IsOutsideColorRanges(a, 2, r, 3), 0);
    EXPECT_EQ(IL_IsOutsideColorRanges(b, 2, r, 3), 1);
    EXPECT_EQ(IL_IsOutsideColorRanges(c, 2, r, 3), 0);
    EXPECT_EQ(IL_IsOutsideColorRanges(a, 2, r, 1), 0);
    // With no ranges at all, a colour lies outside.
    EXPECT_EQ(IL_IsOutsideColorRanges(a, 0, r, 3), 1);
    // The first two samples of a fit the first range, yet a channel count of 2 gives 1.
    EXPECT_EQ(IL_IsOutsideColorRanges(a, 2, r, 2), 1);
}

TEST(Helpers, Hsl) {
    double h, s, l;
    IL_RgbToHsl(&h, &s, &l, 0.4, 0.4, 0.4);
    // Gray has no hue of its own; it is reported as 0, and the way back must still restore the
    // gray value.
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 0);
    double r, g, b;
    IL_HslToRgb(&r, &g, &b, h, s, l);
    EXPECT_DOUBLE_EQ(r, 0.4);
    EXPECT_DOUBLE_EQ(b, 0.4);
    IL_RgbToHsl(&h, &s, &l, 1, 0, 0);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    IL_RgbToHsl(&h, &s, &l, 0, 0, 1);
    // Hue runs from 0 to 1 for a full turn, so blue at 240 degrees is 240 / 360 = 2/3.
    EXPECT_NEAR(h, 2.0 / 3.0, 1e-12);
    IL_HslToRgb(&r, &g, &b, h, s, l);
    EXPECT_NEAR(r, 0, 1e-12);
    EXPECT_NEAR(b, 1, 1e-12);
    IL_RgbToHsl(&h, &s, &l, 0.2, 0.6, 0.3);
    IL_HslToRgb(&r, &g, &b, h, s, l);
    // The round trip goes through divisions that are not exact in binary, hence a tolerance and
    // not equality.
    EXPECT_NEAR(r, 0.2, 1e-12);
    EXPECT_NEAR(g, 0.6, 1e-12);
    EXPECT_NEAR(b, 0.3, 1e-12);
}

TEST(Helpers, ProgressAndDiffusion) {
    int last = 0, calls = 0;
    // Without a callback there is nobody to stop the work, so the answer is to go on.
    EXPECT_EQ(IL_ProgressStep(&last, 1, 200, nullptr, nullptr), 1);
    EXPECT_EQ(IL_ProgressStep(&last, 1, 200, count_calls, &calls), 1);
    EXPECT_EQ(calls, 0);  // 0 % is not growth
    // 2 of 200 is 1 percent, more than the 0 kept in last, so the callback runs once and last
    // moves on.
    EXPECT_EQ(IL_ProgressStep(&last, 2, 200, count_calls, &calls), 1);
    EXPECT_EQ(calls, 1);
    // 4 of 200 is 2 percent, again an increase, so the callback is asked and its 0 is passed on to
    // the caller.
    EXPECT_EQ(IL_ProgressStep(&last, 4, 200, stop_now, nullptr), 0);

    // 3x2 gray: error 16 at (1,0) forward: 7 right, 3 below-left, 5 below, 1 below-right.
    uint8_t px[2][3] = {{100, 100, 100}, {100, 100, 100}};
    // The shares are sixteenths, 7 + 3 + 5 + 1 = 16, so an error of 16 spreads without rounding.
    IL_DiffuseErrorForward(16, &px[0][1], 3, 1, 0, 3, 2, 1, nullptr);
    EXPECT_EQ(px[0][2], 107);
    EXPECT_EQ(px[1][0], 103);
    EXPECT_EQ(px[1][1], 105);
    EXPECT_EQ(px[1][2], 101);
    uint8_t q[2][3] = {{100, 100, 100}, {100, 100, 100}};
    // Going backward the pattern is mirrored: 7 goes left, 3 below-right and 1 below-left.
    IL_DiffuseErrorBackward(16, &q[0][1], 3, 1, 0, 3, 2, 1, nullptr);
    EXPECT_EQ(q[0][0], 107);
    EXPECT_EQ(q[1][2], 103);
    EXPECT_EQ(q[1][0], 101);
    // Last row: the shares for the row below go to the error row; results clamp.
    uint8_t last_row[3] = {250, 250, 250};
    int err[3] = {0, 0, 0};
    // The error of 32 doubles the shares. The right neighbour gets 14, and 264 is held at 255. 10
    // and 2 go to the error row, and the 6 for below-left falls outside the image and is dropped.
    IL_DiffuseErrorForward(32, &last_row[0], 3, 0, 1, 3, 2, 1, err);
    EXPECT_EQ(last_row[1], 255);
    EXPECT_EQ(err[0], 10);
    EXPECT_EQ(err[1], 2);
    // The upper limit comes before the lower one in the argument list.
    EXPECT_EQ(IL_Clamp(300, 255, 0), 255);
    EXPECT_EQ(IL_Clamp(-3, 255, 0), 0);
}

}  // namespace
