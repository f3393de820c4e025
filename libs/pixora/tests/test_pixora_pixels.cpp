// Block transfers, blending, copies, planes, lookup, fills, thresholds, mean.
#include <cmath>

#include "pixora_test_util.h"

TEST(PixoraBitBlt, ClipsNegativeStartsAndFarEdges) {
    Reports r;
    // A negative start on one side shifts the other side by the same amount. With dx -2 and width
    // 3, only destination column 0 is written, and it receives source column 2, value 12.
    struct Case {
        int sx, sy, w, h, dx, dy;
        int firstDst, count;  // destination columns written on row 0
        int firstSrc;
    } cases[] = {
        {-2, 0, 5, 1, 0, 0, 2, 3, 0},  // cut on the left: 3 columns to dx + 2
        {0, 0, 10, 1, 6, 0, 6, 2, 0},  // cut at the destination's right edge
        {6, 0, 10, 1, 0, 0, 0, 2, 6},  // cut at the source's right edge
        {0, 0, 3, 1, -2, 0, 0, 1, 2},  // negative destination start
        {8, 0, 3, 1, 0, 0, 0, 0, 0},   // starts past the source: nothing
        {0, 0, 3, 1, 8, 0, 0, 0, 0},   // starts past the destination: nothing
        {-5, 0, 5, 1, 0, 0, 0, 0, 0},  // nothing left after the cut
    };
    Image src = Make(8, 1, 1);
    for (int i = 0; i < 8; ++i) src->data[i] = (unsigned char)(10 + i);
    for (const Case &c : cases) {
        Image dst = Make(8, 1, 1);
        pxo_BitBlt(src.get(), c.sx, c.sy, c.w, c.h, dst.get(), c.dx, c.dy, 4);
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= c.firstDst && x < c.firstDst + c.count;
            EXPECT_EQ(dst->data[x], in ? 10 + c.firstSrc + (x - c.firstDst) : 0) << "sx " << c.sx << " dx " << c.dx << " x " << x;
        }
    }
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraBitBlt, RasterOperationsAndChannelRules) {
    Reports r;
    // Codes 1 to 5 act as and, or, exclusive or, copy and inverted copy: 0xF0 with 0x3C gives
    // 0x30, 0xFC, 0xCC, 0x3C and 0xC3.
    struct Case {
        int rop, d, s, want;
    } cases[] = {{1, 0xF0, 0x3C, 0x30}, {2, 0xF0, 0x3C, 0xFC}, {3, 0xF0, 0x3C, 0xCC}, {4, 0xF0, 0x3C, 0x3C}, {5, 0xF0, 0x3C, 0xC3}};
    for (const Case &c : cases) {
        // 40 bytes a row: the word path and the byte tail both run.
        Image s = Make(40, 2, 1), d = Make(40, 2, 1);
        std::memset(s->data, c.s, size_t(s->imageSize));
        std::memset(d->data, c.d, size_t(d->imageSize));
        pxo_BitBlt(s.get(), 0, 0, 40, 2, d.get(), 0, 0, c.rop);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(*At(d, x, y), c.want) << "rop " << c.rop;
    }
    Image g = MakeFrom(2, 1, 1, {7, 9});
    Image bgra = MakeFrom(2, 1, 4, {1, 2, 3, 44, 5, 6, 7, 88});
    // Grey spreads over the first three channels and leaves the fourth, 44 and 88, as it was. Code
    // 1 on the same pair is refused.
    pxo_BitBlt(g.get(), 0, 0, 2, 1, bgra.get(), 0, 0, 4);
    EXPECT_EQ(Px(bgra, 0, 0), (std::vector<int>{7, 7, 7, 44}));
    EXPECT_EQ(Px(bgra, 1, 0), (std::vector<int>{9, 9, 9, 88}));
    pxo_BitBlt(g.get(), 0, 0, 2, 1, bgra.get(), 0, 0, 1);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
    Image g2 = Make(2, 1, 1);
    pxo_BitBlt(g.get(), 0, 0, 2, 1, g2.get(), 0, 0, 6);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
    Image bgr = Make(2, 1, 3);
    pxo_BitBlt(bgr.get(), 0, 0, 2, 1, g2.get(), 0, 0, 4);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
}

TEST(PixoraAlphaBlend, TwoRoundingFormsByBlockSize) {
    Reports r;
    // d = 255, s = 0, alpha 128: 127 under 1024 bytes, 128 at or above.
    struct Case {
        int w, h, ch, want;
    } cases[] = {{31, 33, 1, 127}, {32, 32, 1, 128}, {10, 34, 3, 127}, {11, 32, 3, 128}};
    for (const Case &c : cases) {
        Image s = Make(c.w, c.h, c.ch), d = Make(c.w, c.h, c.ch);
        std::memset(d->data, 255, size_t(d->imageSize));
        pxo_AlphaBlend(s.get(), 0, 0, c.w, c.h, d.get(), 0, 0, 128);
        EXPECT_EQ(*At(d, c.w - 1, c.h - 1), c.want) << c.w << "x" << c.h << "x" << c.ch;
    }
    // Grey into colour: the block counts pixels.
    for (auto [w, want] : {std::pair{1023, 127}, std::pair{1024, 128}}) {
        // 1023 pixels write 3069 bytes here and still take the form for small blocks.
        Image s = Make(w, 1, 1), d = Make(w, 1, 3);
        std::memset(d->data, 255, size_t(d->imageSize));
        pxo_AlphaBlend(s.get(), 0, 0, w, 1, d.get(), 0, 0, 128);
        EXPECT_EQ(Px(d, 0, 0), (std::vector<int>{want, want, want}));
    }
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraAlphaBlend, AlphaRulesAndFourChannelSources) {
    Reports r;
    Image s3 = MakeFrom(2, 1, 3, {1, 2, 3, 4, 5, 6});
    Image d3 = MakeFrom(2, 1, 3, {9, 9, 9, 9, 9, 9});
    pxo_AlphaBlend(s3.get(), 0, 0, 2, 1, d3.get(), 0, 0, 255);  // a plain copy
    EXPECT_EQ(Px(d3, 1, 0), (std::vector<int>{4, 5, 6}));

    // Own alpha per pixel (alpha -1) and the clamped global alpha (300 -> 255).
    Image s4 = MakeFrom(1, 1, 4, {0, 0, 0, 128});
    // The shift rounds down, so -255 * 128 >> 8 is -128 and the own-alpha case gives 127. A global
    // alpha is first combined with the pixel's: 128 * 255 >> 8 is 127, which gives 128, and 128 *
    // 64 >> 8 is 32, which gives 223.
    struct Case {
        unsigned alpha;
        int want;
    } cases[] = {{unsigned(-1), 255 + ((-255 * 128) >> 8)}, {300, 255 + ((-255 * ((128 * 255) >> 8)) >> 8)}, {64, 255 + ((-255 * 32) >> 8)}};
    for (const Case &c : cases) {
        Image d = MakeFrom(1, 1, 4, {255, 255, 255, 77});
        pxo_AlphaBlend(s4.get(), 0, 0, 1, 1, d.get(), 0, 0, c.alpha);
        EXPECT_EQ(Px(d, 0, 0), (std::vector<int>{c.want, c.want, c.want, 77})) << c.alpha;
    }
    Image d1 = Make(1, 1, 1);
    pxo_AlphaBlend(s3.get(), 0, 0, 1, 1, d1.get(), 0, 0, 100);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnsupportedFormat);
}

TEST(PixoraCopy, NotCopyMaskRepeatAndFlip) {
    Reports r;
    Image s = MakeFrom(3, 2, 1, {1, 2, 3, 4, 5, 6});
    s->xdpi = 300;
    s->jpegQuality = 70;
    Image d = Make(3, 2, 1);
    pxo_Not(s.get(), d.get());
    EXPECT_EQ(*At(d, 2, 1), 249);
    EXPECT_EQ(d->xdpi, 0);  // inversion leaves the record alone

    Image mask = MakeFrom(3, 2, 1, {1, 0, 1, 0, 1, 0});
    Image m = MakeFrom(3, 2, 1, {0, 0, 0, 0, 0, 0});
    // Copies where the mask is non-zero; the rest of m stays 0, so row 0 sums to 1 + 3. The
    // resolution and JPEG quality come along even with a mask.
    pxo_Copy(s.get(), m.get(), mask.get());
    EXPECT_EQ(Px(m, 0, 0)[0] + Px(m, 1, 0)[0] + Px(m, 2, 0)[0], 1 + 3);
    EXPECT_EQ(*At(m, 1, 1), 5);
    EXPECT_EQ(m->xdpi, 300);
    EXPECT_EQ(m->jpegQuality, 70);
    Image bad3 = Make(3, 2, 3);
    pxo_Copy(s.get(), m.get(), bad3.get());
    EXPECT_EQ(r.TakeLast(), PXO_StsBadMask);
    pxo_Copy(s.get(), bad3.get(), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedFormats);
    Image wide = Make(4, 2, 1);
    pxo_Copy(s.get(), wide.get(), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedSizes);

    Image tiled = Make(7, 5, 1);
    pxo_Repeat(s.get(), tiled.get());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(*At(tiled, x, y), *At(s, x % 3, y % 2));
    Image rect = Make(6, 4, 1);
    pxo_RepeatRect(s.get(), rect.get(), -3, 2, 4, 9);  // moved to (0, 2), cut to 4 x 2
    // Inside the rectangle the pattern wraps after 3 columns: (3, 2) repeats the first source
    // pixel, 1, and (3, 3) the first of the second row, 4. The neighbours outside stay 0.
    EXPECT_EQ(*At(rect, 0, 2), 1);
    EXPECT_EQ(*At(rect, 3, 2), 1);
    EXPECT_EQ(*At(rect, 3, 3), 4);
    EXPECT_EQ(*At(rect, 4, 2), 0);
    EXPECT_EQ(*At(rect, 0, 1), 0);

    // Flips: distinct destination and in place, every mode, odd sizes.
    Image c = MakeFrom(3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27});
    for (int mode : {0, 1, -1}) {
        Image out = Make(3, 3, 3);
        Image same(pxo_CloneImage(c.get()));
        pxo_Flip(c.get(), out.get(), mode);
        // A null destination flips in place, where both ends must be swapped before either is
        // lost; the odd size adds a middle line that maps to itself.
        pxo_Flip(same.get(), nullptr, mode);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // Mode 0 mirrors top to bottom, a positive mode left to right and a negative one
                // does both: for mode 1, pixel (0, y) must come from (2, y).
                const int sx = mode == 0 ? x : 2 - x, sy = mode > 0 ? y : 2 - y;
                EXPECT_EQ(Px(out, x, y), Px(c, sx, sy)) << mode;
                EXPECT_EQ(Px(same, x, y), Px(c, sx, sy)) << mode;
            }
    }
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraPlanes, SplitAndMergeRules) {
    Reports r;
    Image src = MakeFrom(2, 1, 3, {1, 2, 3, 4, 5, 6});
    src->ydpi = 150;
    Image p0 = Make(2, 1, 1), p1 = Make(2, 1, 1), p2 = Make(2, 1, 1);
    pxo_Split(src.get(), p0.get(), nullptr, p2.get(), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
    EXPECT_EQ(r.msgs.back(), "Either all output planes or only one output plane should be non zero");
    // The position of the single plane argument picks the channel: second place gives channel 1,
    // so pixel 1 yields 5. The resolution goes with it.
    pxo_Split(src.get(), nullptr, p1.get(), nullptr, nullptr);
    EXPECT_EQ(Px(p1, 1, 0)[0], 5);
    EXPECT_EQ(p1->ydpi, 150);
    pxo_Split(src.get(), p0.get(), p1.get(), p2.get(), nullptr);
    EXPECT_EQ(*At(p0, 1, 0), 4);
    EXPECT_EQ(*At(p2, 0, 0), 3);

    Image out = Make(2, 1, 3);
    pxo_Merge(p2.get(), p1.get(), p0.get(), nullptr, out.get());
    EXPECT_EQ(Px(out, 0, 0), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(out->bits, 3);  // the plane count, kept for existing callers
    Image one = MakeFrom(2, 1, 1, {90, 91});
    // A single plane replaces its own channel only: 4 becomes 91, while 6 and 5 from the merge
    // before stay.
    pxo_Merge(nullptr, nullptr, one.get(), nullptr, out.get());
    EXPECT_EQ(Px(out, 1, 0), (std::vector<int>{6, 5, 91}));

    Image grey = Make(2, 1, 1), wide = Make(3, 1, 1), colour = Make(2, 1, 3);
    pxo_Split(grey.get(), p0.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_BadNumChannels);
    pxo_Split(src.get(), wide.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedSizes);
    pxo_Split(src.get(), colour.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_BadNumChannels);
    // att borrows p1's samples under a header of its own, and the row step is what Merge rejects.
    // Releasing att must leave the samples alone, since p1 is used again right after.
    PxoImage *att = pxo_AttachImageData(2, 1, 1, 8, p1->data);
    pxo_Merge(p0.get(), att, p2.get(), nullptr, out.get());
    EXPECT_EQ(r.TakeLast(), PXO_BadStep);
    pxo_ReleaseImage(&att);
    pxo_Merge(p0.get(), p1.get(), nullptr, nullptr, out.get());
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
    EXPECT_EQ(r.msgs.back(), "Either all input planes or only one input plane should be non zero");
}

TEST(PixoraLut, SharedAndPerChannelTables) {
    Reports r;
    Image s = MakeFrom(2, 1, 3, {0, 1, 2, 3, 4, 5});
    Image d = Make(2, 1, 3);
    unsigned char one[256], per[256 * 3];
    for (int i = 0; i < 256; ++i) {
        one[i] = (unsigned char)(255 - i);
        // One table per channel is stored interleaved, so channel k of value i is at i * 3 + k.
        // Pixel 1 holds 3, 4, 5 and becomes 13, 24, 35.
        for (int k = 0; k < 3; ++k) per[i * 3 + k] = (unsigned char)(i + 10 * (k + 1));
    }
    pxo_LUT(s.get(), d.get(), one, 1);
    EXPECT_EQ(Px(d, 1, 0), (std::vector<int>{252, 251, 250}));
    pxo_LUT(s.get(), d.get(), per, 3);
    EXPECT_EQ(Px(d, 1, 0), (std::vector<int>{13, 24, 35}));
    // Tables can be shared or one per channel; a count of 2 is neither for a three-channel image.
    pxo_LUT(s.get(), d.get(), per, 2);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
}

TEST(PixoraFill, PackedColourBytesAndRectanglePlacement) {
    Reports r;
    // Channels 0, 1 and 2 take bits 16 to 23, 8 to 15 and 0 to 7, and channel 3 takes the top
    // byte. A one-channel image gets 0x22 without a mask but 0x33 with one.
    const int colour = 0x44332211;
    struct Case {
        int ch;
        bool masked;
        std::vector<int> want;
    } cases[] = {
        {3, false, {0x33, 0x22, 0x11}},       {4, false, {0x33, 0x22, 0x11, 0x44}}, {1, false, {0x22}},
        {1, true, {0x33}},                    {3, true, {0x33, 0x22, 0x11}},
    };
    for (const Case &c : cases) {
        Image img = Make(2, 1, c.ch);
        Image mask = MakeFrom(2, 1, 1, {0, 1});
        pxo_Fill(img.get(), colour, c.masked ? mask.get() : nullptr);
        EXPECT_EQ(Px(img, 1, 0), c.want) << c.ch << c.masked;
        EXPECT_EQ(Px(img, 0, 0)[0], c.masked ? 0 : c.want[0]);
    }
    // The rectangle is moved into the image, not cut, at the top and left.
    struct Rect {
        // The fields from and to are the first and last filled columns. Start -5 moves to 0 with
        // width 10 kept, giving 0 to 9; start 15 moves to the last column, 11; width 100 is cut at
        // the right edge. Width 0 fills nothing, and -1 to -1 matches no x.
        int x, w, from, to;
    } rects[] = {{-5, 10, 0, 9}, {15, 4, 11, 11}, {3, 100, 3, 11}, {2, 0, -1, -1}};
    for (const Rect &c : rects) {
        Image img = Make(12, 1, 1);
        // 0x0100 puts 1 in the byte that an unmasked one-channel fill reads.
        pxo_FillRect(img.get(), c.x, 0, c.w, 1, 0x0100, nullptr);
        for (int x = 0; x < 12; ++x) EXPECT_EQ(img->data[x], x >= c.from && x <= c.to ? 1 : 0) << c.x << " " << x;
    }
    Image empty = Make(0, 0, 1);
    pxo_FillRect(empty.get(), 0, 0, 3, 3, 0, nullptr);
    pxo_SetZero(empty.get());
    Image img = Make(3, 2, 1);
    std::memset(img->data, 7, size_t(img->imageSize));
    pxo_SetZero(img.get());
    for (int i = 0; i < img->imageSize; ++i) EXPECT_EQ(img->data[i], 0);  // row padding too
    Image mask3 = Make(2, 1, 3);
    pxo_Fill(img.get(), 0, mask3.get());
    EXPECT_EQ(r.TakeLast(), PXO_StsBadMask);
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraThreshold, TypesTable) {
    Reports r;
    Image s = MakeFrom(4, 1, 1, {0, 99, 100, 200});
    // Type 0 gives m above the threshold and 0 otherwise, and 1 is its inverse; 2 caps at t, 3
    // keeps values above it and 4 keeps the others. Types 7 and 8 act like 0. The comparison is
    // strict, so 100 itself counts as not above. With t -1 each sample is above, with 255 none is,
    // and m 300 is stored modulo 256 as 44.
    struct Case {
        int t, m, type;
        std::vector<int> want;
    } cases[] = {
        {100, 250, 0, {0, 0, 0, 250}}, {100, 250, 8, {0, 0, 0, 250}},     {100, 250, 1, {250, 250, 250, 0}},
        {100, 250, 2, {0, 99, 100, 100}}, {100, 250, 3, {0, 0, 0, 200}},  {100, 250, 4, {0, 99, 100, 0}},
        {100, 250, 7, {0, 0, 0, 250}}, {-1, 250, 0, {250, 250, 250, 250}}, {255, 250, 1, {250, 250, 250, 250}},
        {100, 300, 0, {0, 0, 0, 44}},
    };
    for (const Case &c : cases) {
        Image d = Make(4, 1, 1);
        EXPECT_EQ(pxo_Threshold(s.get(), d.get(), c.t, c.m, c.type), 0);
        EXPECT_EQ((std::vector<int>{d->data[0], d->data[1], d->data[2], d->data[3]}), c.want) << c.t << " " << c.type;
    }
    Image c3 = Make(4, 1, 3), g = Make(4, 1, 1);
    EXPECT_NE(pxo_Threshold(c3.get(), g.get(), 1, 1, 0), 0);
    EXPECT_EQ(r.TakeLast(), PXO_BadNumChannels);
    EXPECT_NE(pxo_Threshold(g.get(), c3.get(), 1, 1, 0), 0);
    EXPECT_EQ(r.TakeLast(), PXO_StsUnmatchedFormats);
}

TEST(PixoraMean, GreyColourAndEmpty) {
    // The sum is 12,000,000 * 255 = 3,060,000,000, more than a signed 32-bit integer holds, so a
    // narrow accumulator would fail here.
    Image big = Make(4000, 3000, 1);
    std::memset(big->data, 255, size_t(big->imageSize));
    EXPECT_EQ(pxo_Mean(big.get()), 255.0);
    Image c = MakeFrom(2, 1, 3, {0, 0, 255, 255, 255, 255});
    // A colour pixel counts by its grey value: pure red rounds to 76 (0.299 * 255 = 76.2) and
    // white is 255.
    EXPECT_DOUBLE_EQ(pxo_Mean(c.get()), (76 + 255) / 2.0);
    Image empty = Make(0, 0, 1);
    EXPECT_TRUE(std::isnan(pxo_Mean(empty.get())));  // kept: callers see 0 / 0
    EXPECT_EQ(pxo_Mean(nullptr), 0.0);
}
