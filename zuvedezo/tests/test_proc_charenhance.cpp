// Character enhancement with the scan SDK's record: the page threshold, the
// whitening of gray and colour pixels, the top band and the record checks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "charenhance_record.h"
#include "test_proc_util.h"

namespace {

ImagePtr Enhance(IL_IMAGE img, const IL_CHARENHANCE_PARAM &p, int expect = 0) {
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_CharEnhanceOtsuHSV(img, &out, &p), expect);
    return ImagePtr(out);
}

void SetRgb(IL_IMAGE img, uint32_t x, uint32_t y, std::array<uint8_t, 3> c) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    Px(img, x, y, 0) = c[bgr ? 2 : 0];
    Px(img, x, y, 1) = c[1];
    Px(img, x, y, 2) = c[bgr ? 0 : 2];
}

std::array<uint8_t, 3> GetRgb(IL_IMAGE img, uint32_t x, uint32_t y) {
    const bool bgr = img->flags & IL_FLAG_BGR;
    return {Px(img, x, y, bgr ? 2 : 0), Px(img, x, y, 1), Px(img, x, y, bgr ? 0 : 2)};
}

}  // namespace

TEST(CharEnhance, UniformPageClampsToWhite) {
    // No Otsu split: T = 255, clamped to 245, so level 250 is paper.
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 40, 30, 300);
    FillGray(gray.get(), 250);
    ImagePtr g = Enhance(gray.get(), SdkCharEnhanceRecord());
    ImagePtr rgb = NewImg(IL_TYPE_RGB24, 40, 30, 300);
    FillGray(rgb.get(), 250);
    ImagePtr c = Enhance(rgb.get(), SdkCharEnhanceRecord());
    ASSERT_TRUE(g && c);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            ASSERT_EQ(Px(g.get(), x, y), 255);
            ASSERT_EQ(GetRgb(c.get(), x, y), (std::array<uint8_t, 3>{255, 255, 255}));
        }
    EXPECT_EQ(Px(gray.get(), 0, 0), 250) << "input unchanged";
}

TEST(CharEnhance, ColourPixelsScaledOrWhitened) {
    // Half the page dark ink, half the test colour, each class on two adjacent
    // levels (the median smoothing removes lone spikes): the split lands just
    // below the colour's smallest channel, so the colour is above T.
    struct Case {
        std::array<uint8_t, 3> in, out;
    } cases[] = {
        {{240, 230, 200}, {255, 255, 255}},
        {{250, 200, 200}, {255, 255, 255}},
        {{250, 150, 150}, {255, 153, 153}},
    };
    const std::array<uint8_t, 3> ink = {30, 30, 30};
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP)})
        for (const Case &c : cases) {
            ImagePtr img = NewImg(IL_TYPE_RGB24, 20, 20, 10, flags);
            for (uint32_t y = 0; y < 20; ++y)
                for (uint32_t x = 0; x < 20; ++x) {
                    std::array<uint8_t, 3> v = x < 10 ? ink : c.in;
                    if ((x + y) % 2)
                        for (auto &b : v) ++b;
                    SetRgb(img.get(), x, y, v);
                }
            ImagePtr r = Enhance(img.get(), SdkCharEnhanceRecord());
            ASSERT_TRUE(r);
            EXPECT_EQ(GetRgb(r.get(), 15, 11), c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
            EXPECT_EQ(GetRgb(r.get(), 2, 10), ink);
        }
}

TEST(CharEnhance, TopBandRampsUpToThePageThreshold) {
    // Paper 200/201 with columns of 111 and 112: little ink, so T = 112 and the
    // columns stay, except in the top band where the threshold ramps up from 25.
    for (auto [dpi, band] : {std::pair{300u, 90u}, std::pair{200u, 60u}}) {
        ImagePtr img = NewImg(IL_TYPE_GRAY8, 400, 200, dpi);
        for (uint32_t y = 0; y < 200; ++y)
            for (uint32_t x = 0; x < 400; ++x) Px(img.get(), x, y) = uint8_t(200 + (x + y) % 2);
        for (uint32_t y = 0; y < 200; ++y) Px(img.get(), 10, y) = 111, Px(img.get(), 11, y) = 112;
        ImagePtr r = Enhance(img.get(), SdkCharEnhanceRecord());
        ASSERT_TRUE(r);
        for (uint32_t y = 0; y < 200; ++y) {
            ASSERT_EQ(Px(r.get(), 10, y), y < band ? 255 : 111) << "dpi " << dpi << " row " << y;
            ASSERT_EQ(Px(r.get(), 11, y), y < band ? 255 : 112) << "dpi " << dpi << " row " << y;
            ASSERT_EQ(Px(r.get(), 12, y), 255);
        }
        IL_CHARENHANCE_PARAM bin = SdkCharEnhanceRecord();
        bin.bBinaryOutput = 1;
        ImagePtr b = Enhance(img.get(), bin);
        ASSERT_TRUE(b);
        EXPECT_EQ(int(b->block->type), IL_TYPE_GRAY8);
        EXPECT_EQ(Px(b.get(), 10, band - 1), 255);
        EXPECT_EQ(Px(b.get(), 10, band), 0);
        EXPECT_EQ(Px(b.get(), 100, band), 255);
    }
}

TEST(CharEnhance, RecordAndArgumentChecks) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, 8, 8);
    FillGray(img.get(), 128);
    struct Padded {
        IL_CHARENHANCE_PARAM p;
        uint8_t tail[4];
    } longer{};
    longer.p = SdkCharEnhanceRecord();
    longer.p.nSize = 88;
    EXPECT_TRUE(Enhance(img.get(), longer.p));
    longer.tail[3] = 1;
    Enhance(img.get(), longer.p, -32766);
    IL_CHARENHANCE_PARAM shortp = SdkCharEnhanceRecord();
    shortp.nSize = 80;
    Enhance(img.get(), shortp, -32765);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_CharEnhanceOtsuHSV(img.get(), &out, nullptr), -32765);
    EXPECT_EQ(IL_CharEnhanceOtsuHSV(nullptr, &out, &longer.p), -32765);
    ImagePtr bw = NewImg(IL_TYPE_BW, 8, 8);
    const IL_CHARENHANCE_PARAM p = SdkCharEnhanceRecord();
    EXPECT_EQ(IL_CharEnhanceOtsuHSV(bw.get(), &out, &p), -4);
    EXPECT_EQ(out, nullptr);
    // A flagged input is neither changed nor consumed.
    img->flags |= IL_FLAG_HANDOVER;
    ImagePtr r = Enhance(img.get(), p);
    EXPECT_NE(r.get(), img.get());
    EXPECT_TRUE(img->flags & IL_FLAG_HANDOVER);
    img->flags &= ~uint32_t(IL_FLAG_HANDOVER);
}

TEST(CharEnhance, LittleInkPageUsesTheFallbackThreshold) {
    // Ink 20/21 (0.5 %), a mid-gray band 130/131 (10 %), paper 200/201: Otsu
    // splits below the paper and keeps the band; with under 1.5 % of the page
    // below 128 the little-ink rule lowers T to 112 and the band is whitened.
    ImagePtr img = NewImg(IL_TYPE_GRAY8, 200, 100, 100);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x) {
            const uint8_t base = (y == 50 && x < 100) ? 20 : (y >= 60 && y < 70) ? 130 : 200;
            Px(img.get(), x, y) = uint8_t(base + (x + y) % 2);
        }
    ImagePtr r = Enhance(img.get(), SdkCharEnhanceRecord());
    IL_CHARENHANCE_PARAM off = SdkCharEnhanceRecord();
    off.bDarkShareRule = 0;
    ImagePtr plain = Enhance(img.get(), off);
    ASSERT_TRUE(r && plain);
    EXPECT_EQ(Px(r.get(), 4, 64), 255);
    EXPECT_EQ(Px(plain.get(), 4, 64), 130);
    for (IL_IMAGE o : {r.get(), plain.get()}) {
        EXPECT_EQ(Px(o, 150, 40), 255);
        EXPECT_EQ(Px(o, 4, 50), 20);
    }
}
