// Colour-type conversion: the dispatch table, exact pixel rules of each
// converter, palettes, row-by-row conversion, inversion and the hand-over flag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "il_test_util.h"

namespace {

// Only the two palette types get a palette. The 8-bit one is the 6 x 6 x 6 cube, which later tests
// rely on when they name indexes such as 5 for full red.
const IL_RGBQUAD *PalFor(int type) {
    if (type == IL_TYPE_PAL4) return IL_PALETTE_CODE(IL_PAL_VGA16);
    if (type == IL_TYPE_PAL8) return IL_PALETTE_CODE(IL_PAL_CUBE666);
    return nullptr;
}

ImagePtr Make(int type, uint32_t w, uint32_t h, uint32_t flags = 0) {
    return ImagePtr(IL_CreateImage(type, PalFor(type), w, 0, h, 300, 300, flags, 0));
}

// An image whose stored rows are given byte by byte (top picture row first).
ImagePtr FromRows(int type, uint32_t w, const std::vector<std::vector<uint8_t>> &rows, uint32_t flags = 0) {
    ImagePtr img = Make(type, w, uint32_t(rows.size()), flags);
    // IL_Row counts picture rows from the top, so the same test data describes the same picture
    // with or without IL_FLAG_BOTTOMUP. The copy length comes from the given row, which must
    // therefore fit the image's row.
    for (uint32_t y = 0; y < rows.size(); ++y) std::memcpy(IL_Row(img.get(), y), rows[y].data(), rows[y].size());
    return img;
}

// `count` rows of `bytes` random bytes, the generator state carried in `seed`.
std::vector<std::vector<uint8_t>> RandomRows(size_t count, size_t bytes, uint32_t &seed) {
    std::vector<std::vector<uint8_t>> rows(count, std::vector<uint8_t>(bytes));
    // A linear congruential step whose low bits repeat after short periods, so the byte is taken
    // from bits 16 to 23. Because seed is a reference, a later call continues the sequence instead
    // of repeating the rows.
    for (auto &r : rows)
        for (auto &b : r) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return rows;
}

std::vector<uint8_t> Row(const ImagePtr &img, uint32_t y) { return PictureRow(img.get(), y); }

// Reads the 16-bit sample i of a row, low byte first. In a 48-bit image i counts channels, not
// pixels: sample 3 is the first channel of the second pixel.
uint16_t Word(const ImagePtr &img, uint32_t y, uint32_t i) {
    const uint8_t *p = IL_Row(img.get(), y) + 2 * i;
    return uint16_t(p[0] | (p[1] << 8));
}

// The default ~0u means "keep the source's low four flag bits"; an explicit 0 is different and
// asks for a result with none of them. The returned record is raw, so the caller has to wrap or
// destroy it.
IL_IMAGE Conv(const ImagePtr &img, int target, const void *params = nullptr, uint32_t flags = ~0u) {
    IL_CONVERT_OPTIONS opt = {flags == ~0u ? (img->flags & 0x0F) : flags, params};
    return IL_Convert(img.get(), target, &opt, 0, nullptr, nullptr);
}

// Makes a full copy and marks it as handed over, so a conversion may consume the copy while the
// original stays usable for the next case. The caller must not free the copy again unless the
// conversion left it alone.
IL_IMAGE Handed(const ImagePtr &img) {
    IL_IMAGE c = IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr);
    c->flags |= IL_FLAG_HANDOVER;
    return c;
}

// Kinds of cells: C copy, D direct, 3 via 8-bit gray, 6 via 24-bit colour,
// N none, V none reached through a first step (consumes a handed-over input).
const char *kTable[9] = {
    "C36D6VD36",  // 0
    "333D3V333",  // 1 (4-bit gray: all through 8-bit gray)
    "66666VD66",  // 2
    "DD6C6VDD6",  // 3
    "66666VD66",  // 4
    "NNNNNNNNN",  // 5
    "D3DDDNC3D",  // 6
    "333D3V3CD",  // 7
    "66666VDDC",  // 8
};

TEST(Convert, EveryCellOfTheTableGivesTheRightKindOfResult) {
    for (int s = 0; s <= 8; ++s) {
        ImagePtr src = Make(s, 7, 3);
        ASSERT_TRUE(src) << s;
        FillPattern(src.get(), uint32_t(s + 1));
        for (int t = 0; t <= 8; ++t) {
            SCOPED_TRACE(testing::Message() << "cell " << s << " to " << t);
            const char kind = kTable[s][t];
            ImagePtr out(Conv(src, t));
            // N and V look the same from here, since both return null. They differ only in what
            // happens to a handed-over input, which the next test checks.
            if (kind == 'N' || kind == 'V') {
                EXPECT_FALSE(out);
                continue;
            }
            ASSERT_TRUE(out);
            EXPECT_EQ(out->block->type, uint32_t(t));
            EXPECT_EQ(out->block->width, 7u);
            EXPECT_EQ(out->block->height, 3u);
            EXPECT_EQ(out->flags & IL_FLAG_HANDOVER, 0u);
            if (kind == 'C') {
                // An ordinary copy must be a new record. Only a handed-over input may come back as
                // the result itself.
                EXPECT_NE(out.get(), src.get());
                EXPECT_TRUE(SamePixels(out.get(), src.get()));
            }
            // Conv keeps the source's flags in both steps, so the stored layouts agree and the
            // pixels can be compared directly. For 4-bit gray to itself, the middle image is 8-bit
            // gray and the second step packs it again.
            if (kind == '3' || kind == '6') {
                // A two-step cell equals the two conversions made one after the other.
                ImagePtr mid(Conv(src, kind == '3' ? IL_TYPE_GRAY8 : IL_TYPE_RGB24));
                ASSERT_TRUE(mid);
                ImagePtr two(Conv(mid, t));
                ASSERT_TRUE(two);
                EXPECT_TRUE(SamePixels(out.get(), two.get()));
            }
        }
    }
}

TEST(Convert, HandedOverInputsAreConsumedExceptByNoneCells) {
    for (int s = 0; s <= 8; ++s) {
        ImagePtr src = Make(s, 9, 4);
        FillPattern(src.get(), 3);
        for (int t = 0; t <= 8; ++t) {
            SCOPED_TRACE(testing::Message() << "cell " << s << " to " << t);
            const char kind = kTable[s][t];
            // A fresh copy is needed for each cell, because the conversion before it may have
            // freed or returned the last one.
            IL_IMAGE in = Handed(src);
            IL_CONVERT_OPTIONS opt = {0, nullptr};
            IL_IMAGE out = IL_Convert(in, t, &opt, 0, nullptr, nullptr);
            if (kind == 'C') {
                EXPECT_EQ(out, in);  // the very record, flag cleared
            }
            if (out) {
                EXPECT_EQ(out->flags & IL_FLAG_HANDOVER, 0u);
            }
            // For an N cell the input is still owned here and must be destroyed. A V cell also
            // returns null but has already used the input up, so destroying it there would be a
            // double free.
            if (kind == 'N') {
                EXPECT_EQ(out, nullptr);
                IL_DestroyImage(in);  // left alone: still ours
            }
            IL_DestroyImage(out);  // ASan reports a leak or a double free otherwise
        }
    }
}

// 1-bit to 8-bit gray: every pixel of random rows of many widths (whole
// bytes, a part byte, under one byte), top-down and bottom-up.
TEST(Convert, BilevelToGrayEveryPixelOfEveryWidth) {
    uint32_t seed = 5;
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BOTTOMUP)})
        for (uint32_t w : {1u, 7u, 8u, 9u, 16u, 23u, 64u, 77u}) {
            // The byte count is rounded up: 9 pixels need (9 + 7) / 8 = 2 bytes, and 77 pixels
            // need 10, of which the last holds five pixels.
            const std::vector<std::vector<uint8_t>> rows = RandomRows(5, (w + 7) / 8, seed);
            ImagePtr bw = FromRows(IL_TYPE_BW, w, rows, flags);
            ImagePtr g(Conv(bw, IL_TYPE_GRAY8));
            ASSERT_TRUE(g);
            for (uint32_t y = 0; y < 5; ++y) {
                // Both rows are read by picture position, so the comparison also holds for
                // bottom-up images. Pixel 9, for example, is tested in byte 1 with the mask 0x40.
                const std::vector<uint8_t> got = Row(g, y), bits = Row(bw, y);
                for (uint32_t x = 0; x < w; ++x)
                    EXPECT_EQ(got[x], (bits[x / 8] & (0x80 >> (x % 8))) ? 255 : 0) << w << " " << x << " " << y;
            }
        }
}

// Colour to gray with the default weights: every pixel against the double
// formula, on random rows of many widths (some sums end in exactly .5),
// red first and blue first.
TEST(Convert, ColourToGrayEveryPixelAgainstTheWeightedSum) {
    uint32_t seed = 77;
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR)})
        for (uint32_t w : {1u, 9u, 10u, 11u, 17u, 18u, 19u, 333u}) {
            const std::vector<std::vector<uint8_t>> rows = RandomRows(30, 3 * w, seed);
            ImagePtr rgb = FromRows(IL_TYPE_RGB24, w, rows, flags);
            ImagePtr g(Conv(rgb, IL_TYPE_GRAY8));
            ASSERT_TRUE(g);
            // Green is the middle byte in both orders, so only the red and blue offsets change
            // places.
            const int ri = flags ? 2 : 0, bi = flags ? 0 : 2;
            int bad = 0;
            for (uint32_t y = 0; y < rows.size(); ++y) {
                const std::vector<uint8_t> got = Row(g, y);
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t *p = &rows[y][3 * x];
                    // Adding 0.5 and cutting off the fraction rounds to the nearest level. The
                    // terms must stay in this order and in double, as another grouping may fall on
                    // the other side of a .5 sum. Mismatches are counted, so a broken converter
                    // gives one message per width and order instead of thousands.
                    bad += got[x] != uint8_t(0.299 * p[ri] + 0.587 * p[1] + 0.114 * p[bi] + 0.5);
                }
            }
            EXPECT_EQ(bad, 0) << "width " << w << " flags " << flags;
        }
}

// Colour to 1-bit at a fixed threshold with the default weights: every
// pixel against the double formula, random rows of many widths, both orders.
TEST(Convert, ColourToBilevelEveryPixelAgainstTheWeightedSum) {
    uint32_t seed = 78;
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR)})
        for (uint32_t w : {1u, 9u, 10u, 19u, 333u}) {
            const std::vector<std::vector<uint8_t>> rows = RandomRows(20, 3 * w, seed);
            ImagePtr rgb = FromRows(IL_TYPE_RGB24, w, rows, flags);
            // Mode 3 selects the weighted sum, 128 is the threshold, and the final 0 asks for a
            // fixed threshold without dithering. Other tests put 1, 2 or 3 there for the dithering
            // methods.
            IL_GRAY_PARAM gp = {3, 128, 0};
            ImagePtr bw(Conv(rgb, IL_TYPE_BW, &gp));
            ASSERT_TRUE(bw);
            const int ri = flags ? 2 : 0, bi = flags ? 0 : 2;
            int bad = 0;
            for (uint32_t y = 0; y < rows.size(); ++y) {
                const std::vector<uint8_t> bits = Row(bw, y);
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t *p = &rows[y][3 * x];
                    // The sum is rounded to a whole level before it is compared, so a colour of
                    // weight 127.5 becomes 128 and counts as white.
                    const bool light = int(0.299 * p[ri] + 0.587 * p[1] + 0.114 * p[bi] + 0.5) >= 128;
                    // The leftmost pixel is the highest bit: pixel 9 lies in byte 1 and is shifted
                    // down by 6.
                    bad += ((bits[x / 8] >> (7 - x % 8)) & 1) != int(light);
                }
            }
            EXPECT_EQ(bad, 0) << "width " << w << " flags " << flags;
        }
}

TEST(Convert, TargetOutsideTheTableGivesNull) {
    ImagePtr src = Make(IL_TYPE_GRAY8, 4, 4);
    // The table covers types 0 to 8, so 9 and -1 are the nearest values outside it on either side.
    // A null source is refused in the same way, even with null options.
    EXPECT_EQ(Conv(src, 9), nullptr);
    EXPECT_EQ(Conv(src, -1), nullptr);
    EXPECT_EQ(IL_Convert(nullptr, 3, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(Convert, GrayToBilevelFixedThreshold) {
    struct Case {
        uint16_t threshold;
        uint8_t a, b;
        uint8_t bits;  // two leftmost bits
    } cases[] = {
        {255, 255, 254, 0x80},  // 255 acts as 254: pure white stays white
        {128, 128, 129, 0x40},  // white only above the threshold
        {0, 0, 1, 0x40},
    };
    // Each case puts one pixel on each side of the limit. With threshold 128, level 128 stays
    // black and 129 turns white, which gives the bits 01, or 0x40. The mask 0xC0 leaves out the
    // six padding bits.
    for (const Case &c : cases) {
        ImagePtr g = FromRows(IL_TYPE_GRAY8, 2, {{c.a, c.b}});
        IL_GRAY_PARAM gp = {3, c.threshold, 0};
        ImagePtr bw(Conv(g, IL_TYPE_BW, &gp));
        ASSERT_TRUE(bw);
        EXPECT_EQ(IL_Row(bw.get(), 0)[0] & 0xC0, c.bits) << c.threshold;
    }
}

TEST(Convert, ColourToBilevelUsesAtLeastTheThreshold) {
    // Gray 128 exactly: white from 24-bit colour, black from 8-bit gray.
    ImagePtr rgb = FromRows(IL_TYPE_RGB24, 1, {{128, 128, 128}});
    // The weights add up to 1, so this colour has gray level 128 and passes the "at least" test.
    // Going through 8-bit gray first would lose that pixel, because the gray converter wants a
    // level above the threshold. The two routes are therefore not interchangeable.
    ImagePtr bw(Conv(rgb, IL_TYPE_BW));
    ASSERT_TRUE(bw);
    EXPECT_EQ(IL_Row(bw.get(), 0)[0] & 0x80, 0x80);
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 1, {{128}});
    ImagePtr bw2(Conv(g, IL_TYPE_BW));
    EXPECT_EQ(IL_Row(bw2.get(), 0)[0] & 0x80, 0);
}

TEST(Convert, OrderedDitherFollowsTheMatrix) {
    std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(8, 128));
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 8, rows);
    IL_GRAY_PARAM gp = {3, 128, 3};
    ImagePtr bw(Conv(g, IL_TYPE_BW, &gp));
    ASSERT_TRUE(bw);
    // 128 >> 2 = 32: white where M[(x % 8) * 8 + y % 8] < 32.
    static const uint8_t M[64] = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
                                  12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
                                  3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
                                  15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The picture is eight pixels wide, so a whole row sits in byte 0. At this level the
            // pattern is a checkerboard: (0, 0) has entry 0 and is white, (1, 0) has entry 48 and
            // is black.
            bool on = IL_Row(bw.get(), y)[0] & (0x80 >> x);
            EXPECT_EQ(on, M[x * 8 + y] < 32) << x << "," << y;
            white += on;
        }
    // The matrix holds each value from 0 to 63 once, so exactly 32 entries lie below 32 and half
    // of the block turns white.
    EXPECT_EQ(white, 32);
}

TEST(Convert, ErrorDiffusionCarriesTheErrorAlongTheRow) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 4, {{100, 100, 100, 100}, {100, 100, 100, 100}});
    // Method 1 is Floyd-Steinberg, which passes 7/16 of the error to the right: 100 * 7 / 16 gives
    // 43 and -112 * 7 / 16 gives -49. Only the first row is checked, since no error reaches it
    // from above.
    IL_GRAY_PARAM fs = {3, 128, 1};
    ImagePtr a(Conv(g, IL_TYPE_BW, &fs));
    ASSERT_TRUE(a);
    // 100 black (e 100); 100+43=143 white (e -112); 100-49=51 black; 100+22 black.
    EXPECT_EQ(IL_Row(a.get(), 0)[0] & 0xF0, 0x40);
    // Method 2 spreads the error over two pixels to the right, with 8/32 for the next and 4/32 for
    // the one after. The third pixel gets (8 * 125 + 4 * 100) / 32 = 1400 / 32, and the fourth (8
    // * -112 + 4 * 125) / 32 = -396 / 32.
    IL_GRAY_PARAM w32 = {3, 128, 2};
    ImagePtr b(Conv(g, IL_TYPE_BW, &w32));
    ASSERT_TRUE(b);
    // 100 black; 100+25 black; 100+1400/32=143 white; 100-396/32=88 black.
    EXPECT_EQ(IL_Row(b.get(), 0)[0] & 0xF0, 0x20);
}

TEST(Convert, GrayModesAndWeightsFollowTheChannelOrder) {
    // Stored blue first: bytes (blue 10, green 20, red 30).
    ImagePtr bgr = FromRows(IL_TYPE_RGB24, 4, {{10, 20, 30, 255, 0, 0, 0, 255, 0, 0, 0, 255}}, IL_FLAG_BGR);
    // Modes 0, 1 and 2 pick red, green and blue by meaning, not by byte position: mode 0 must find
    // the 30 in the third byte of this blue-first pixel.
    struct Case {
        int mode;
        uint8_t first;
    } cases[] = {{0, 30}, {1, 20}, {2, 10}};
    for (const Case &c : cases) {
        IL_GRAY_PARAM gp = {c.mode, 128, 0};
        ImagePtr g(Conv(bgr, IL_TYPE_GRAY8, &gp));
        ASSERT_TRUE(g);
        EXPECT_EQ(Row(g, 0)[0], c.first) << c.mode;
    }
    ImagePtr g(Conv(bgr, IL_TYPE_GRAY8));
    // 0.299*30+0.587*20+0.114*10+0.5 = 22.61; blue 255 = 29.57; green 150.185; red 76.745
    EXPECT_EQ(Row(g, 0), (std::vector<uint8_t>{22, 29, 150, 76}));
    // Sums that land exactly on .5 round as the double computation does:
    // 0.587 * 36 + 0.114 * 12 + 0.5 is just below 23.
    ImagePtr edge = FromRows(IL_TYPE_RGB24, 2, {{0, 36, 12, 0, 80, 110}});
    ImagePtr ge(Conv(edge, IL_TYPE_GRAY8));
    // The second pixel is another such sum: 0.587 * 80 + 0.114 * 110 is 59.5 on paper, yet 59 is
    // expected. Exact integer weights would give 23 and 60 here.
    EXPECT_EQ(Row(ge, 0), (std::vector<uint8_t>{22, 59}));
    // The blue-first flag is passed on so that the 16-bit step has to honour the channel order
    // too. If it mixed up red and blue, the 255 in the second pixel would be weighted with 0.299
    // instead of 0.114.
    ImagePtr c48(Conv(bgr, IL_TYPE_RGB48, nullptr, IL_FLAG_BGR));
    ASSERT_TRUE(c48);
    ImagePtr g16(Conv(c48, IL_TYPE_GRAY16));
    ASSERT_TRUE(g16);
    // blue 255 -> 65535, the zeros -> 255: 0.299 * 255 + 0.587 * 255 + 0.114 * 65535 + 0.5
    EXPECT_EQ(Word(g16, 0, 1), 7697);
}

TEST(Convert, GrayOfEveryColourIsTheWeightedSumInDouble) {
    // All 2^24 colours, eight-pixel steps and a row tail (the width is odd),
    // in both channel orders, against the weighted sum rounded in double.
    const uint32_t w = 4099, h = (1u << 24) / w + 1;
    for (uint32_t flags : {0u, uint32_t(IL_FLAG_BGR)}) {
        ImagePtr src = Make(IL_TYPE_RGB24, w, h, flags);
        // The running pixel number is used as the colour. 2^24 / 4099 is 4093 in whole numbers, so
        // there are 4094 rows, and the last one runs 4090 pixels past the final colour. The mask
        // wraps those back to the first colours.
        auto colour = [&](uint32_t x, uint32_t y) { return (y * w + x) & 0xFFFFFF; };
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *p = IL_Row(src.get(), y);
            for (uint32_t x = 0; x < w; ++x, p += 3) {
                const uint32_t c = colour(x, y);
                p[0] = uint8_t(c);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c >> 16);
            }
        }
        ImagePtr g(Conv(src, IL_TYPE_GRAY8));
        ASSERT_TRUE(g);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *q = IL_Row(g.get(), y);
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t c = colour(x, y);
                // These are the bytes in stored order. Whether the first is red or blue depends on
                // the flag, so the same source bytes are two different colours in the two passes.
                const int first = int(c & 0xFF), green = int((c >> 8) & 0xFF), third = int(c >> 16);
                const int red = flags ? third : first, blue = flags ? first : third;
                const int want = int(0.299 * red + 0.587 * green + 0.114 * blue + 0.5);
                // An ASSERT stops at the first wrong colour; with over 33 million comparisons in
                // the two passes, an EXPECT could flood the log.
                ASSERT_EQ(q[x], want) << "colour " << std::hex << c << " flags " << flags;
            }
        }
    }
}

TEST(Convert, SixteenBitScalingAndHighBytes) {
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 3, {{0, 1, 255}});
    ImagePtr g16(Conv(g, IL_TYPE_GRAY16));
    ASSERT_TRUE(g16);
    // Widening computes level * 256 + 255, so 0 becomes 255 and not 0, 1 becomes 511, and only 255
    // reaches 65535.
    EXPECT_EQ(Word(g16, 0, 0), 255);
    EXPECT_EQ(Word(g16, 0, 1), 511);
    EXPECT_EQ(Word(g16, 0, 2), 65535);
    // Narrowing keeps the high byte, which undoes the widening exactly: 511 >> 8 is 1. Rounding to
    // the nearest level would turn 255 into 1 instead of 0.
    ImagePtr back(Conv(g16, IL_TYPE_GRAY8));
    EXPECT_EQ(Row(back, 0), (std::vector<uint8_t>{0, 1, 255}));
    ImagePtr c48(Conv(g16, IL_TYPE_RGB48));
    ASSERT_TRUE(c48);
    EXPECT_EQ(Word(c48, 0, 3), 511);
    EXPECT_EQ(Word(c48, 0, 5), 511);
    ImagePtr rgb = FromRows(IL_TYPE_RGB24, 1, {{0, 128, 255}});
    ImagePtr w48(Conv(rgb, IL_TYPE_RGB48));
    EXPECT_EQ(Word(w48, 0, 0), 255);
    EXPECT_EQ(Word(w48, 0, 1), 128 * 256 + 255);
    EXPECT_EQ(Word(w48, 0, 2), 65535);
    ImagePtr n24(Conv(w48, IL_TYPE_RGB24));
    EXPECT_EQ(Row(n24, 0), (std::vector<uint8_t>{0, 128, 255}));
}

TEST(Convert, SubByteTypesUnpackAndPack) {
    // 0xA5 is 10100101 and the top two bits of 0xC0 are 11, which together make the ten pixels
    // expected below.
    ImagePtr bw = FromRows(IL_TYPE_BW, 10, {{0xA5, 0xC0}});
    ImagePtr g(Conv(bw, IL_TYPE_GRAY8));
    EXPECT_EQ(Row(g, 0), (std::vector<uint8_t>{255, 0, 255, 0, 0, 255, 0, 255, 255, 255}));
    ImagePtr c(Conv(bw, IL_TYPE_RGB24));
    EXPECT_EQ(Row(c, 0)[0], 255);
    EXPECT_EQ(Row(c, 0)[3], 0);
    // 4-bit gray bytes 0x12 0x30, width 3: levels of indexes 1, 2, 3.
    ImagePtr g4 = FromRows(IL_TYPE_GRAY4, 3, {{0x12, 0x30}});
    ImagePtr g8(Conv(g4, IL_TYPE_GRAY8));
    EXPECT_EQ(Row(g8, 0), (std::vector<uint8_t>{16, 32, 48}));
    // The high halves 1, 3 and 5 are packed two to a byte, the left pixel in the upper half. The
    // width is odd, so the lower half of the last byte belongs to no pixel, and the comparison
    // expects it to be 0.
    ImagePtr n4 = FromRows(IL_TYPE_GRAY8, 3, {{0x12, 0x34, 0x56}});
    ImagePtr p4(Conv(n4, IL_TYPE_GRAY4));
    EXPECT_EQ(Row(p4, 0), (std::vector<uint8_t>{0x13, 0x50}));
}

TEST(Convert, PaletteSourcesHonourTheNewImagesChannelAndRowOrder) {
    // 4-bit palette (standard 16 colours): index 1 is (blue 0, green 0, red 128).
    ImagePtr p4 = FromRows(IL_TYPE_PAL4, 2, {{0x1C}});
    ImagePtr rgb(Conv(p4, IL_TYPE_RGB24));
    EXPECT_EQ(Row(rgb, 0), (std::vector<uint8_t>{128, 0, 0, 0, 0, 255}));
    // The same two pixels as above with their bytes reversed. The second one, index 12, is pure
    // blue, so a converter that ignored the flag would fail on both pixels.
    ImagePtr bgr(Conv(p4, IL_TYPE_RGB24, nullptr, IL_FLAG_BGR));
    EXPECT_EQ(bgr->flags & IL_FLAG_BGR, uint32_t(IL_FLAG_BGR));
    EXPECT_EQ(Row(bgr, 0), (std::vector<uint8_t>{0, 0, 128, 255, 0, 0}));
    // Bottom-up 8-bit palette converted to top-down keeps the picture.
    ImagePtr p8 = FromRows(IL_TYPE_PAL8, 1, {{5}, {36}}, IL_FLAG_BOTTOMUP);  // cube: 5 = red 255, 36 = blue 51
    ImagePtr td(Conv(p8, IL_TYPE_RGB24, nullptr, 0));
    ASSERT_TRUE(td);
    EXPECT_EQ(td->flags & IL_FLAG_BOTTOMUP, 0u);
    EXPECT_EQ(Row(td, 0), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(Row(td, 1), (std::vector<uint8_t>{0, 0, 51}));
    // Row hides the storage order, so this looks at the raw memory to prove that the rows were
    // really turned round and not just relabelled.
    EXPECT_EQ(td->block->rows[0], 255);  // stored first = picture top
}

TEST(Convert, AnotherRowOrderInTheOptionsKeepsThePictureUpright) {
    ImagePtr bw = FromRows(IL_TYPE_BW, 2, {{0x80}, {0x40}}, IL_FLAG_BOTTOMUP);
    ImagePtr rgb = FromRows(IL_TYPE_RGB24, 1, {{1, 2, 3}, {4, 5, 6}}, IL_FLAG_BOTTOMUP);
    ImagePtr g = FromRows(IL_TYPE_GRAY8, 1, {{7}, {9}});
    // The sources are held by reference, so the three images must be declared before the cases and
    // outlive them.
    struct Case {
        const ImagePtr &src;
        int target;
        uint32_t flags;
        std::vector<uint8_t> top;
    } cases[] = {
        {bw, IL_TYPE_GRAY8, 0, {255, 0}},        {bw, IL_TYPE_RGB24, 0, {255, 255, 255, 0, 0, 0}},
        {rgb, IL_TYPE_GRAY8, 0, {2}},            {rgb, IL_TYPE_RGB48, 0, {255, 1, 255, 2, 255, 3}},
        {rgb, IL_TYPE_BW, 0, {0}},               {g, IL_TYPE_RGB24, IL_FLAG_BOTTOMUP, {7, 7, 7}},
    };
    // Picking green makes the rows easy to tell apart: the top row of the colour image gives 2 and
    // the bottom row 5, so a picture turned upside down fails.
    IL_GRAY_PARAM green = {1, 128, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        ImagePtr out(Conv(c.src, c.target, c.target == IL_TYPE_GRAY8 ? &green : nullptr, c.flags));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->flags & IL_FLAG_BOTTOMUP, c.flags);
        std::vector<uint8_t> top = Row(out, 0);
        // The image is one pixel wide here, so only the top bit is picture content; the other
        // seven are padding and are cleared before the comparison.
        if (c.target == IL_TYPE_BW) top[0] &= 0x80;
        EXPECT_EQ(top, c.top);
    }
}

TEST(Convert, ResultFlagsPadRowsAndDropHandOver) {
    ImagePtr g = Make(IL_TYPE_GRAY8, 5, 2);
    // Five pixels of three bytes make 15, which IL_FLAG_PAD4 rounds up to 16. The hand-over flag
    // is asked for on purpose: it must not reach the result, or the next conversion would consume
    // an image its owner still holds.
    ImagePtr padded(Conv(g, IL_TYPE_RGB24, nullptr, IL_FLAG_PAD4 | IL_FLAG_HANDOVER));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->block->stride, 16u);
    EXPECT_EQ(padded->flags, uint32_t(IL_FLAG_PAD4));
    ImagePtr plain(Conv(g, IL_TYPE_RGB24, nullptr, 0));
    EXPECT_EQ(plain->block->stride, 15u);
}

TEST(Convert, StandardPalettes) {
    IL_RGBQUAD pal[256];
    // The filler makes it visible which bytes a call touched, both after a refused selector and in
    // the reserved fields of a successful one.
    std::memset(pal, 0xEE, sizeof pal);
    EXPECT_EQ(IL_GetStandardPalette(0, pal), IL_ERR_PARAM);
    EXPECT_EQ(IL_GetStandardPalette(5, pal), IL_ERR_PARAM);
    EXPECT_EQ(pal[0].blue, 0xEE);  // nothing written
    ASSERT_EQ(IL_GetStandardPalette(1, pal), 0);
    // In palette 1 red counts in ones, green in sixes and blue in 36s, with levels 51 apart. Entry
    // 94 is thus blue 2 * 51, green 3 * 51 and red 4 * 51. Entry 216 is the first one after the
    // cube.
    EXPECT_EQ(pal[36 * 2 + 6 * 3 + 4].blue, 102);
    EXPECT_EQ(pal[36 * 2 + 6 * 3 + 4].green, 153);
    EXPECT_EQ(pal[36 * 2 + 6 * 3 + 4].red, 204);
    EXPECT_EQ(pal[216].red, 255);
    EXPECT_EQ(pal[0].reserved, 0xEE);  // reserved bytes untouched
    ASSERT_EQ(IL_GetStandardPalette(2, pal), 0);
    // Palette 2 is laid out differently: red counts in 32s and green in fours, with eight levels
    // each, and blue in ones with four levels. Red step 3 is 3 * 255 / 7 = 109, green step 5 is
    // 182 and blue step 2 is 170.
    EXPECT_EQ(pal[32 * 3 + 4 * 5 + 2].red, 109);
    EXPECT_EQ(pal[32 * 3 + 4 * 5 + 2].green, 182);
    EXPECT_EQ(pal[32 * 3 + 4 * 5 + 2].blue, 170);
    ASSERT_EQ(IL_GetStandardPalette(4, pal), 0);
    // Palette 4 has seven green levels 42 apart, so its highest green is 252 and not 255. Red and
    // blue keep six levels 51 apart, which makes 6 * 7 * 6 = 252 entries before the first one
    // outside the cube.
    EXPECT_EQ(pal[42 * 1 + 6 * 6 + 5].green, 252);
    EXPECT_EQ(pal[42 * 1 + 6 * 6 + 5].red, 255);
    EXPECT_EQ(pal[42 * 1 + 6 * 6 + 5].blue, 51);
    EXPECT_EQ(pal[252].blue, 255);
}

TEST(Convert, BuiltInPaletteArithmeticMapsToIndexes) {
    // Several cases sit on either side of a rounding limit. For kind 1, 26 is nearer to 51 and
    // gives step 1, while 25 gives 0. For kind 4, green 21 lies exactly halfway and goes down,
    // while 22 goes up to step 1, which is index 6.
    struct Case {
        IL_PALETTE_SELECTOR kind;
        uint8_t r, g, b;
        uint8_t index;
    } cases[] = {
        {1, 204, 153, 102, 4 + 18 + 72}, {1, 26, 25, 0, 1},  {3, 255, 255, 255, 215},
        {2, 17, 16, 42, 0},              {2, 19, 0, 43, 33}, {2, 255, 255, 255, 255},
        {4, 0, 21, 0, 0},                {4, 0, 22, 0, 6},   {4, 0, 252, 0, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " rgb " << int(c.r) << "," << int(c.g) << ","
                                        << int(c.b));
        // Row conversion: the same arithmetic, in place.
        IL_ROW_CONVERT rc = {};
        rc.src_type = IL_TYPE_RGB24;
        rc.width = 1;
        rc.src_stride = 3;
        rc.rows = 1;
        rc.dst_type = IL_TYPE_PAL8;
        IL_PALETTE_SELECTOR sel = c.kind;
        IL_CONVERT_OPTIONS opt = {0, &sel};
        ASSERT_EQ(IL_RowConvertBegin(&rc, &opt), 0);
        uint8_t buf[3] = {c.r, c.g, c.b};
        // The conversion works in place: three colour bytes go in and the index replaces the first
        // of them.
        EXPECT_EQ(IL_RowConvertRows(&rc, buf, 1), 0);
        EXPECT_EQ(buf[0], c.index);
        EXPECT_EQ(IL_RowConvertRows(&rc, buf, 1), 2);  // no rows left
        IL_RowConvertEnd(&rc);
        // A single pixel has nowhere to spread its error: IL_Convert agrees.
        ImagePtr px = FromRows(IL_TYPE_RGB24, 1, {{c.r, c.g, c.b}});
        ImagePtr pal(Conv(px, IL_TYPE_PAL8, &sel));
        ASSERT_TRUE(pal);
        EXPECT_EQ(Row(pal, 0)[0], c.index);
    }
}

TEST(Convert, RowConversionRefusesOtherPairsAndBadSelectors) {
    IL_ROW_CONVERT rc = {};
    rc.src_type = IL_TYPE_GRAY8;
    rc.width = 4;
    rc.src_stride = 4;
    rc.rows = 1;
    rc.dst_type = IL_TYPE_PAL8;
    IL_PALETTE_SELECTOR sel = 1;
    IL_CONVERT_OPTIONS opt = {0, &sel};
    EXPECT_EQ(IL_RowConvertBegin(&rc, &opt), IL_ERR_PARAM);
    // The type and the stride are now valid, so the refusals that follow can only come from the
    // selector or the missing options. An adaptive palette needs the whole picture in advance,
    // which a row-by-row conversion does not have.
    rc.src_type = IL_TYPE_RGB24;
    rc.src_stride = 12;
    sel = 0;
    EXPECT_EQ(IL_RowConvertBegin(&rc, &opt), IL_ERR_PARAM);
    sel = IL_SELECT_ADAPTIVE;
    EXPECT_EQ(IL_RowConvertBegin(&rc, &opt), IL_ERR_PARAM);
    EXPECT_EQ(IL_RowConvertBegin(&rc, nullptr), IL_ERR_PARAM);
}

// A progress callback that returns 0 stops the work at its first call.
int StopAt(int, int, void *) { return 0; }

TEST(Convert, RowConversionWithACallerPaletteAndLookupCube) {
    std::vector<IL_RGBQUAD> pal(256);
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(255 - i), uint8_t(i), uint8_t(i / 2), 0};
    // Two rows of two pixels. All values are multiples of 4, which makes the cube lookup and the
    // direct search comparable.
    std::vector<uint8_t> pixels = {0, 0, 0, 200, 100, 20, 4, 248, 8, 128, 252, 0};
    std::vector<uint8_t> results[2];
    for (int cube = 0; cube < 2; ++cube) {
        IL_ROW_CONVERT rc = {};
        rc.src_type = IL_TYPE_RGB24;
        rc.width = 2;
        rc.src_stride = 6;
        rc.rows = 2;
        rc.flags = IL_FLAG_PAD4;
        rc.dst_type = IL_TYPE_PAL8;
        rc.build_lookup = cube;
        // A selector is either a small number for a built-in palette or, as here, the address of
        // the caller's own palette.
        IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(pal.data());
        IL_CONVERT_OPTIONS opt = {0, &sel};
        ASSERT_EQ(IL_RowConvertBegin(&rc, &opt), 0);
        EXPECT_EQ(rc.dst_stride, 4);
        EXPECT_EQ(rc.lookup != nullptr, cube == 1);
        std::vector<uint8_t> buf = pixels;
        EXPECT_EQ(IL_RowConvertRows(&rc, buf.data(), 5), 0);  // cut to the 2 rows
        // Output rows are dst_stride apart, so the second row's indexes start at byte 4, although
        // its source pixels started at byte 6.
        results[cube] = {buf[0], buf[1], buf[4], buf[5]};
        IL_RowConvertEnd(&rc);
        EXPECT_EQ(rc.lookup, nullptr);
        EXPECT_EQ(rc.work, nullptr);
    }
    // The cube is searched at multiples of 4: exact for these pixels.
    EXPECT_EQ(results[0], results[1]);

    IL_ROW_CONVERT rc = {};
    rc.src_type = IL_TYPE_RGB24;
    rc.width = 1;
    rc.src_stride = 3;
    rc.rows = 1;
    rc.dst_type = IL_TYPE_PAL8;
    rc.build_lookup = 1;
    rc.progress = StopAt;
    IL_PALETTE_SELECTOR sel = reinterpret_cast<uintptr_t>(pal.data());
    IL_CONVERT_OPTIONS opt = {0, &sel};
    // A stopped start returns 1, which differs from both success and a refused parameter. The end
    // call still follows it.
    EXPECT_EQ(IL_RowConvertBegin(&rc, &opt), 1);  // cube building stopped
    IL_RowConvertEnd(&rc);
}

TEST(Convert, AdaptivePaletteOfTwoColours) {
    // Left half pure red, right half pure blue.
    ImagePtr rgb = FromRows(IL_TYPE_RGB24, 4, {{255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}});
    IL_RGBQUAD pal[256];
    // Returns the number of entries used, here 2 of the 256 allowed. With five bits per channel
    // the levels run from 0 to 31, and full red comes back as 255.
    ASSERT_EQ(IL_ColorQuantize(pal, 256, 5, rgb->block->rows, 0, 4, 1, int(rgb->block->stride)), 2);
    EXPECT_EQ(pal[0].blue, 255);
    EXPECT_EQ(pal[0].red, 0);
    EXPECT_EQ(pal[1].red, 255);
    EXPECT_EQ(pal[1].blue, 0);
    // One entry: the mean colour, levels scaled by 255 / 31.
    ASSERT_EQ(IL_ColorQuantize(pal, 1, 5, rgb->block->rows, 0, 4, 1, int(rgb->block->stride)), 1);
    EXPECT_EQ(pal[0].red, 128);  // mean 15.5 * 255 / 31 + 0.5 = 128
    EXPECT_EQ(pal[0].blue, 128);
    for (int target : {IL_TYPE_PAL4, IL_TYPE_PAL8}) {
        ImagePtr p(Conv(rgb, target));
        ASSERT_TRUE(p) << target;
        const uint8_t *r = IL_Row(p.get(), 0);
        // Red is entry 1 and blue entry 0, so the four pixels are 1, 1, 0, 0. At four bits each
        // they pack into 0x11 and 0x00.
        if (target == IL_TYPE_PAL4) {
            EXPECT_EQ(r[0], 0x11);
            EXPECT_EQ(r[1], 0x00);
        } else {
            EXPECT_EQ(Row(p, 0), (std::vector<uint8_t>{1, 1, 0, 0}));
        }
        EXPECT_EQ(p->block->palette[0].blue, 255);
        EXPECT_EQ(p->block->palette[1].red, 255);
    }
    ImagePtr one = FromRows(IL_TYPE_RGB24, 2, {{9, 8, 7, 9, 8, 7}});
    EXPECT_EQ(IL_ColorQuantize(pal, 256, 8, one->block->rows, 0, 2, 1, 6), 1);
    // A selector of 0 is refused, whereas passing no selector at all, as in the loop above, gives
    // an adaptive palette.
    IL_PALETTE_SELECTOR zero = 0;
    EXPECT_EQ(Conv(rgb, IL_TYPE_PAL8, &zero), nullptr);
}

TEST(Convert, ManyColoursUseTheInverseCube) {
    ImagePtr rgb = Make(IL_TYPE_RGB24, 64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // The first two channels alone identify the position, so all 4096 pixels have
            // different colours, far more than 256 entries can hold.
            uint8_t *p = IL_Row(rgb.get(), y) + 3 * x;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t((x ^ y) * 4);
        }
    ImagePtr p(Conv(rgb, IL_TYPE_PAL8));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->block->type, uint32_t(IL_TYPE_PAL8));
    // Back to colour the picture stays close: mean error bounded.
    ImagePtr back(Conv(p, IL_TYPE_RGB24));
    long err = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t i = 0; i < 192; ++i) err += std::abs(int(Row(back, y)[i]) - int(Row(rgb, y)[i]));
    // The sum is divided by the number of channel bytes, so the limit is a mean error of less than
    // 12 levels per channel.
    EXPECT_LT(err / (64 * 192), 12);
}

TEST(Convert, RequantisingPaletteImagesGoesThroughColour) {
    ImagePtr p8 = FromRows(IL_TYPE_PAL8, 3, {{5, 30, 5}});
    ImagePtr again(Conv(p8, IL_TYPE_PAL8));
    ASSERT_TRUE(again);
    // An adaptive palette may number its colours differently, so the two images are compared as
    // colours and not by index.
    ImagePtr c1(Conv(p8, IL_TYPE_RGB24)), c2(Conv(again, IL_TYPE_RGB24));
    EXPECT_TRUE(SamePixels(c1.get(), c2.get()));  // two colours survive exactly
    // The fixed cube is the palette the source already has. Its colours are matched exactly,
    // leaving no error to spread, and the indexes come back unchanged.
    IL_PALETTE_SELECTOR sel = 1;
    ImagePtr fixed(Conv(p8, IL_TYPE_PAL8, &sel));
    EXPECT_EQ(Row(fixed, 0), (std::vector<uint8_t>{5, 30, 5}));
    ImagePtr g4 = FromRows(IL_TYPE_GRAY4, 2, {{0x3C}});
    ImagePtr g4b(Conv(g4, IL_TYPE_GRAY4));
    ASSERT_TRUE(g4b);
    EXPECT_NE(g4b.get(), g4.get());
    EXPECT_EQ(Row(g4b, 0)[0], 0x3C);
}

TEST(Convert, InvertFlipsEveryStoredByteOrThePalette) {
    ImagePtr bw = FromRows(IL_TYPE_BW, 3, {{0xA0}});
    ImagePtr inv(IL_Invert(bw.get(), 0, nullptr, nullptr));
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->block->rows[0], 0x5F);  // padding bits inverted too
    // The temporary image lives until the end of the whole statement, so it is still valid during
    // the call and is freed afterwards.
    EXPECT_EQ(IL_Invert(Make(IL_TYPE_GRAY4, 2, 2).get(), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(IL_Invert(Make(IL_TYPE_RGB16, 2, 2).get(), 0, nullptr, nullptr), nullptr);
    ImagePtr p8 = FromRows(IL_TYPE_PAL8, 1, {{7}});
    ImagePtr ip(IL_Invert(p8.get(), 0, nullptr, nullptr));
    // A palette image is inverted through its palette alone: the index stays 7 while the colour
    // behind it changes, and the reserved byte stays 0.
    EXPECT_EQ(ip->block->rows[0], 7);
    EXPECT_EQ(ip->block->palette[7].red, 255 - p8->block->palette[7].red);
    EXPECT_EQ(ip->block->palette[7].reserved, 0);
    IL_IMAGE in = Handed(bw);
    IL_IMAGE same = IL_Invert(in, 0, nullptr, nullptr);
    // The handed-over record is itself the result, so in and same are one image and only one of
    // them may be destroyed.
    EXPECT_EQ(same, in);
    EXPECT_EQ(same->flags & IL_FLAG_HANDOVER, 0u);
    IL_DestroyImage(same);
}

struct Calls {
    std::vector<std::pair<int, int>> seen;
};
// Returning 1 lets the work go on. The user pointer must be a Calls object, which collects the
// (total, done) pairs in order.
int Record(int total, int done, void *u) {
    static_cast<Calls *>(u)->seen.emplace_back(total, done);
    return 1;
}

TEST(Convert, ProgressIsReportedWhenThePercentageGrows) {
    ImagePtr g = Make(IL_TYPE_GRAY8, 3, 200);
    Calls calls;
    IL_CONVERT_OPTIONS opt = {0, nullptr};
    ImagePtr c(IL_Convert(g.get(), IL_TYPE_RGB24, &opt, 0, Record, &calls));
    ASSERT_TRUE(c);
    ASSERT_EQ(calls.seen.size(), 100u);  // every second row adds one per cent
    EXPECT_EQ(calls.seen.front(), std::make_pair(200, 2));
    EXPECT_EQ(calls.seen.back(), std::make_pair(200, 200));
    // Two-step cells report only their second step.
    calls.seen.clear();
    ImagePtr bw = Make(IL_TYPE_BW, 3, 200);
    ImagePtr p(IL_Convert(bw.get(), IL_TYPE_GRAY16, &opt, 0, Record, &calls));
    ASSERT_TRUE(p);
    // Bilevel to 16-bit gray goes through 8-bit gray. If both steps reported, there would be 200
    // calls instead of 100.
    EXPECT_EQ(calls.seen.size(), 100u);
}

TEST(Convert, CancelFreesTheResultAndAHandedOverInput) {
    const int pairs[][2] = {{IL_TYPE_RGB24, IL_TYPE_GRAY8}, {IL_TYPE_GRAY8, IL_TYPE_BW}, {IL_TYPE_BW, IL_TYPE_RGB48},
                            {IL_TYPE_PAL8, IL_TYPE_PAL4},   {IL_TYPE_RGB48, IL_TYPE_GRAY16}, {IL_TYPE_GRAY4, IL_TYPE_RGB24}};
    for (auto &p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " to " << p[1]);
        ImagePtr src = Make(p[0], 6, 5);
        FillPattern(src.get());
        IL_CONVERT_OPTIONS opt = {0, nullptr};
        // With five rows, each one adds 20 per cent, so the first finished row already triggers
        // the callback and the conversion stops with a partly filled result that it must free.
        EXPECT_EQ(IL_Convert(src.get(), p[1], &opt, 0, StopAt, nullptr), nullptr);
        EXPECT_EQ(src->block->width, 6u);  // still ours and intact
        // The pointer to the copy is not kept anywhere here, so only the cancelled conversion can
        // free it. The source of the copy stays with its ImagePtr.
        EXPECT_EQ(IL_Convert(Handed(src), p[1], &opt, 0, StopAt, nullptr), nullptr);  // freed (ASan)
    }
    ImagePtr inv = Make(IL_TYPE_GRAY8, 3, 3);
    EXPECT_EQ(IL_Invert(Handed(inv), 0, StopAt, nullptr), nullptr);
}

}  // namespace
