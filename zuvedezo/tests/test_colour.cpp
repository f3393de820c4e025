// Colour and channel operations and the colour-space formulas: gray kinds,
// channel order, range recolouring, key colours, plain buffers, workers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "test_proc_util.h"

namespace {

// r, g and b name the picture's colour, not byte positions. With IL_FLAG_BGR set, red goes to byte
// 2 and blue to byte 0, so tests state one colour and get the same picture in either storage
// order.
ImagePtr Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 100, flags);
    const bool bgr = flags & IL_FLAG_BGR;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Px(img.get(), x, y, bgr ? 2 : 0) = r;
            Px(img.get(), x, y, 1) = g;
            Px(img.get(), x, y, bgr ? 0 : 2) = b;
        }
    return img;
}

}  // namespace

// Kinds 0-4 on random pixels against their formulas (smallest, largest,
// middle, rounded float mean, mean of smallest and largest), both channel
// orders; rows of 149 pixels take the 64-, 16- and 1-pixel steps.
TEST(Colour, GrayKindsOnRandomPixels) {
    uint32_t seed = 99;
    // Each call advances the captured seed and returns bits 16 to 23 of the new value. The
    // unsigned product wraps by definition, and the fixed start makes a failure repeatable. The
    // seed runs on between the two flag sets, so the second image gets different pixels.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_BGR)}) {
        // 149 = 2 x 64 + 16 + 5, so one row reaches each of the three step widths. A smaller width
        // could leave a step untested.
        const uint32_t w = 149, h = 21;
        ImagePtr img = NewImg(IL_TYPE_RGB24, w, h, 100, flags);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) Px(img.get(), x, y, k) = next();
        for (int kind = 0; kind <= 4; ++kind) {
            IL_IMAGE out = nullptr;
            ASSERT_EQ(IL_ConvertToGray(img.get(), &out, kind), 0);
            ImagePtr g(out);
            int bad = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // The bytes are read in storage order without looking at the BGR flag. That is
                    // sufficient because the five formulas give the same value when red and blue
                    // change places.
                    const int a = Px(img.get(), x, y, 0), b = Px(img.get(), x, y, 1), c = Px(img.get(), x, y, 2);
                    const int lo = std::min({a, b, c}), hi = std::max({a, b, c});
                    // For 10, 200 and 50 the sum is 260: smallest 10, largest 200, middle 260 - 10
                    // - 200 = 50, rounded mean 86.67 + 0.5 cut to 87, and mean of the extremes 210
                    // / 2 = 105.
                    const int want = kind == 0   ? lo
                                     : kind == 1 ? hi
                                     : kind == 2 ? a + b + c - lo - hi
                                     : kind == 3 ? int(uint8_t(float(a + b + c) / 3.0f + 0.5f))
                                                 : (lo + hi) / 2;
                    // Mismatches are counted and checked once per kind, so a broken formula gives
                    // one message instead of thousands.
                    bad += Px(g.get(), x, y) != want;
                }
            EXPECT_EQ(bad, 0) << "kind " << kind << " flags " << flags;
        }
    }
}

TEST(Colour, GrayKinds) {
    const struct {
        int kind;
        // The source pixel is (10, 200, 50). Kinds 5, 6 and 7 expect its red, green and blue,
        // which here equal the smallest, largest and middle value. Kind 8 fits the usual luma
        // weights: 0.299 x 10 + 0.587 x 200 + 0.114 x 50 = 126.09, giving 126.
        uint8_t want;
    } kinds[] = {{0, 10}, {1, 200}, {2, 50}, {3, 87}, {4, 105}, {5, 10}, {6, 200}, {7, 50}, {8, 126}, {12, 10}};
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_BGR | IL_FLAG_BOTTOMUP)}) {
        ImagePtr img = Solid(5, 3, 10, 200, 50, flags);
        IL_CONVERT_OPTIONS opt = {flags, nullptr};
        // The 48-bit copy is made with the same flags as its source, so both depths share channel
        // and row order and must give the same gray byte.
        ImagePtr deep(IL_Convert24To48(img.get(), &opt, 0, nullptr, nullptr));
        ASSERT_TRUE(deep);
        for (const auto &k : kinds) {
            for (IL_IMAGE src : {img.get(), deep.get()}) {
                IL_IMAGE out = nullptr;
                ASSERT_EQ(IL_ConvertToGray(src, &out, k.kind), 0) << k.kind;
                ImagePtr g(out);
                EXPECT_EQ(g->block->type, uint32_t(IL_TYPE_GRAY8));
                EXPECT_EQ(Px(g.get(), 4, 2), k.want) << "kind " << k.kind << " flags " << flags;
                if (k.kind != 5 && k.kind < 5) {
                    // Five gray pixels need 5 bytes, rounded up to 8. The second flag set has no
                    // IL_FLAG_PAD4 and still expects 8, so the gray result is padded whatever the
                    // input asks for.
                    EXPECT_EQ(g->block->stride, 8u);  // padded to four bytes
                    EXPECT_EQ(g->flags & IL_FLAG_BOTTOMUP, flags & IL_FLAG_BOTTOMUP);
                }
            }
        }
    }
    // Kind 9: CIE L* x 2.55.
    ImagePtr white = Solid(2, 2, 255, 255, 255);
    IL_IMAGE out = nullptr;
    // White has L* 100, and 100 x 2.55 reaches the top level 255.
    ASSERT_EQ(IL_ConvertToGray(white.get(), &out, 9), 0);
    ImagePtr w(out);
    EXPECT_EQ(Px(w.get(), 0, 0), 255);

    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 2, 2);
    out = nullptr;
    EXPECT_EQ(IL_ConvertToGray(gray.get(), &out, 0), IL_ERR_PARAM);
    // The output pointer has to be null on entry. A pointer that already holds an image is
    // refused, which keeps that image from being overwritten and leaked.
    IL_IMAGE busy = gray.get();
    EXPECT_EQ(IL_ConvertToGray(white.get(), &busy, 0), IL_ERR_PARAM);
    // A handed-over input is consumed once.
    IL_IMAGE handed = Solid(3, 3, 1, 2, 3).release();
    // release() has given up ownership, and the flag passes the image to the call. Wrapping the
    // input in an ImagePtr again would free it twice.
    handed->flags |= IL_FLAG_HANDOVER;
    out = nullptr;
    ASSERT_EQ(IL_ConvertToGray(handed, &out, 1), 0);
    ImagePtr h(out);
    EXPECT_EQ(Px(h.get(), 0, 0), 3);
}

TEST(Colour, ChannelValueAndRanges) {
    ImagePtr bgr = Solid(3, 2, 1, 2, 3, IL_FLAG_PAD4 | IL_FLAG_BGR);
    // Selector 1 reaches red, which is byte 2 in a BGR image, and 0x1FF is cut to its low byte
    // 0xFF. Blue in byte 0 keeps its 3.
    ASSERT_EQ(IL_SetChannelValue(bgr.get(), 1, 0x1FF), 0);
    EXPECT_EQ(Px(bgr.get(), 2, 1, 2), 0xFF);
    EXPECT_EQ(Px(bgr.get(), 2, 1, 0), 3);
    ImagePtr deep = NewImg(IL_TYPE_RGB48, 2, 2);
    ASSERT_EQ(IL_SetChannelValue(deep.get(), 4, 0x1234), 0);
    // Index 5 is the third sample of pixel 1, the one selector 4 addresses. The value is cut to
    // its low byte for 16-bit samples too, so 0x1234 stores 0x34.
    EXPECT_EQ(reinterpret_cast<const uint16_t *>(IL_Row(deep.get(), 1))[5], 0x34);
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 30, 1);
    EXPECT_EQ(IL_SetChannelValue(gray.get(), 1, 9), IL_ERR_PARAM);

    // Each pixel's value equals its x, so the checks at 9, 10, 20 and 21 read directly as tests of
    // the range limits.
    for (uint32_t x = 0; x < 30; ++x) Px(gray.get(), x, 0) = uint8_t(x);
    // The first triple holds the lower limits and the third the upper ones; a gray image uses just
    // their first entries. Both limits belong to the range, so 10 and 20 are recoloured while 9
    // and 21 stay.
    IL_COLOR_RANGE range = {{10, 0, 0}, {0, 0, 0}, {20, 0, 0}, {0, 0, 0}};
    IL_IMAGE out = nullptr;
    // The colour carries red in its low byte, and a gray image takes that byte as its new level,
    // hence 255 rather than the gray value of red.
    ASSERT_EQ(IL_RecolorRange(gray.get(), &out, range, 0x0000FF), 0);
    ImagePtr r(out);
    EXPECT_EQ(Px(r.get(), 9, 0), 9);
    EXPECT_EQ(Px(r.get(), 10, 0), 255);
    EXPECT_EQ(Px(r.get(), 20, 0), 255);
    EXPECT_EQ(Px(r.get(), 21, 0), 21);

    // Mode 1: an isolated in-range pixel stays, a pair is recoloured.
    ImagePtr c = Solid(7, 5, 200, 200, 200, IL_FLAG_PAD4 | IL_FLAG_BGR);
    // The same level goes into all three channels, so the BGR order of this image does not matter
    // here.
    auto put = [&](uint32_t x, uint32_t y) { Px(c.get(), x, y, 0) = Px(c.get(), x, y, 1) = Px(c.get(), x, y, 2) = 10; };
    put(1, 2);
    put(4, 2);
    put(5, 2);
    IL_COLOR_RANGE dark = {{0, 0, 0}, {0, 0, 0}, {20, 20, 20}, {0, 0, 0}};
    out = nullptr;
    ASSERT_EQ(IL_RecolorRangeEx(c.get(), &out, dark, 0x0000FF, 1), 0);
    ImagePtr e(out);
    EXPECT_EQ(Px(e.get(), 1, 2, 2), 10);
    EXPECT_EQ(Px(e.get(), 4, 2, 2), 255);  // red is the third byte
    EXPECT_EQ(Px(e.get(), 5, 2, 0), 0);
    out = nullptr;
    // Mode 0 does without the neighbour test, so the isolated pixel at (1, 2) is recoloured as
    // well.
    ASSERT_EQ(IL_RecolorRangeEx(c.get(), &out, dark, 0x0000FF, 0), 0);
    ImagePtr all(out);
    EXPECT_EQ(Px(all.get(), 1, 2, 2), 255);
    out = nullptr;
    EXPECT_EQ(IL_RecolorRange(deep.get(), &out, dark, 0), IL_ERR_PARAM);
    EXPECT_EQ(IL_RecolorRange(nullptr, &out, dark, 0), IL_ERR_PARAM);

    // Key colour equal to the pixel: the target exactly.
    ImagePtr k = Solid(2, 2, 30, 90, 150);
    out = nullptr;
    // Key and target carry red in the low byte. The target 0x0A141E therefore puts 0x1E into byte
    // 0 of this RGB image. The extra 0x12 in the key's top byte must have no effect on the match.
    ASSERT_EQ(IL_ColorKeyFilter(k.get(), &out, 0x12000000u | (150u << 16 | 90u << 8 | 30u), 0x0A141E, 0.3), 0);
    ImagePtr kr(out);
    EXPECT_EQ(Px(kr.get(), 1, 1, 0), 0x1E);
    EXPECT_EQ(Px(kr.get(), 1, 1, 1), 0x14);
    EXPECT_EQ(Px(kr.get(), 1, 1, 2), 0x0A);
    out = nullptr;
    // Gray input comes back as an unchanged copy, even though its pixel at x = 0 has the value of
    // the key colour 0.
    ASSERT_EQ(IL_ColorKeyFilter(gray.get(), &out, 0, 0xFFFFFF, 0.3), 0);
    ImagePtr kg(out);
    EXPECT_TRUE(SamePixels(kg.get(), gray.get()));
}

TEST(Colour, PixelBuffersAndPlainCopies) {
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 5, 2, 100, IL_FLAG_BOTTOMUP);
    for (uint32_t x = 0; x < 5; ++x) Px(gray.get(), x, 0) = uint8_t(x), Px(gray.get(), x, 1) = uint8_t(100 + x);
    uint8_t *buf = nullptr;
    ASSERT_EQ(IL_ExportPixels(gray.get(), &buf, 0, 0, 1), 0);  // top-down wanted: picture order
    // Gray is expanded to three bytes per pixel, so pixel 4 fills bytes 12 to 14. A row takes 5 x
    // 3 = 15 bytes, padded to 16, which is why the second row starts at index 16.
    EXPECT_EQ(buf[3 * 4 + 2], 4);
    EXPECT_EQ(buf[16 + 0], 100);
    EXPECT_EQ(buf[16 + 1], 100);
    // A buffer pointer that is still in use is refused. Freeing sets it to null, which makes it
    // usable for the next export and turns a second free into a parameter error.
    EXPECT_EQ(IL_ExportPixels(gray.get(), &buf, 0, 0, 1), IL_ERR_PARAM);
    EXPECT_EQ(IL_FreePixelBuffer(&buf), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(IL_FreePixelBuffer(&buf), IL_ERR_PARAM);

    ImagePtr bgr = Solid(3, 2, 1, 2, 3, IL_FLAG_BGR);
    ASSERT_EQ(IL_ExportPixels(bgr.get(), &buf, 0, 0, 0), 0);
    // The source stores blue first, but the exported buffer has red first.
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    IL_FreePixelBuffer(&buf);

    // Plain copies: rows and channels reordered to the wanted flags.
    ImagePtr src = Solid(3, 2, 1, 2, 3, IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    Px(src.get(), 0, 0, 2) = 9;  // red of the top-left pixel
    for (int type : {IL_TYPE_RGB24, IL_TYPE_RGB48}) {
        IL_IMAGE in = src.get();
        ImagePtr deep;
        if (type == IL_TYPE_RGB48) {
            IL_CONVERT_OPTIONS opt = {src->flags, nullptr};
            deep.reset(IL_Convert24To48(src.get(), &opt, 0, nullptr, nullptr));
            in = deep.get();
        }
        IL_IMAGE out = nullptr;
        ASSERT_EQ(IL_ToPlainBuffer(in, &out, IL_FLAG_PAD4), 0);
        ImagePtr p(out);
        EXPECT_EQ(p->flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP), 0u);
        const uint8_t *row = p->block->rows;  // first stored row is now the top row
        // The raw stored bytes are read instead of going through IL_Row, which would hide a wrong
        // row order. For 48-bit data byte 1 is the high byte of the first little-endian sample,
        // where the 8-bit level 9 ends up.
        EXPECT_EQ(type == IL_TYPE_RGB24 ? row[0] : row[1], 9) << type;
    }
    ImagePtr bw = NewImg(IL_TYPE_BW, 10, 2, 100, 0);
    IL_Row(bw.get(), 0)[0] = 0xA5;
    IL_IMAGE out = nullptr;
    ASSERT_EQ(IL_ToPlainBuffer(bw.get(), &out, IL_FLAG_BOTTOMUP), 0);
    ImagePtr pb(out);
    EXPECT_EQ(IL_Row(pb.get(), 0)[0], 0xA5);
    // With bottom-up storage the top picture row is the last one in memory. In this two-row image
    // it starts one stride into the block, while IL_Row still finds it as row 0.
    EXPECT_EQ(pb->block->rows[pb->block->stride], 0xA5);
    ImagePtr pal = NewImg(IL_TYPE_PAL8, 2, 2);
    out = nullptr;
    EXPECT_EQ(IL_ToPlainBuffer(pal.get(), &out, 0), IL_ERR_PARAM);
}

TEST(Colour, ColourSpaceFormulas) {
    uint8_t r, g, b;
    IL_KelvinToRGB(6600, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    uint8_t r2, g2, b2;
    // Temperatures below 1000 are raised to 1000, so 500 must give the same colour.
    IL_KelvinToRGB(500, &r, &g, &b);
    IL_KelvinToRGB(1000, &r2, &g2, &b2);
    EXPECT_EQ(r, r2);
    EXPECT_EQ(g, g2);
    EXPECT_EQ(b, b2);

    double L, A, B;
    IL_RGBToLab(255, 255, 255, &L, &A, &B);
    EXPECT_NEAR(L, 100, 0.01);
    // The a* and b* of white are expected to miss zero. Code that uses them must not compare them
    // with exactly 0.
    EXPECT_NE(A, 0.0);
    EXPECT_NE(B, 0.0);
    // The round trip truncates: at most one level lower.
    for (int v : {0, 17, 90, 128, 200, 254}) {
        IL_RGBToLab(uint8_t(v), uint8_t(255 - v), 60, &L, &A, &B);
        IL_LabToRGB(L, A, B, &r, &g, &b);
        EXPECT_NEAR(r, v, 1) << v;
        EXPECT_NEAR(g, 255 - v, 1) << v;
        EXPECT_NEAR(b, 60, 1) << v;
    }

    // This hue is a fraction of a full turn, so 1.0 and 0.0 are the same red.
    EXPECT_EQ(IL_HSVToRGB(1.0, 0.8, 0.9, &r, &g, &b), 0);
    EXPECT_EQ(IL_HSVToRGB(0.0, 0.8, 0.9, &r2, &g2, &b2), 0);
    EXPECT_EQ(r, r2);
    EXPECT_EQ(b, b2);
    r = 7;
    // A negative hue still returns 0 but leaves the outputs alone; the 7 stored beforehand shows
    // that red was not written.
    EXPECT_EQ(IL_HSVToRGB(-0.1, 0.8, 0.9, &r, &g, &b), 0);
    EXPECT_EQ(r, 7);

    double h, s, v;
    EXPECT_EQ(IL_RGBToHSV(255, 0, 0, &h, &s, &v), 0);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(s, 1.0);
    EXPECT_EQ(v, 255.0);
    EXPECT_EQ(IL_RGBToHSV(1, 2, 3, nullptr, &s, &v), IL_ERR_PARAM);
    EXPECT_EQ(IL_RGBToHSVd(0, 0, 255, &h, &s, &v), 0);
    // This variant gives the hue in degrees, unlike the fraction taken by IL_HSVToRGB.
    EXPECT_EQ(h, 240.0);
    EXPECT_EQ(IL_RGBToHSVd(80, 80, 80, &h, &s, &v), 0);  // gray: no hue
    EXPECT_EQ(h, 0.0);
    double dr, dg, db;
    EXPECT_EQ(IL_HSVToRGBd(240, 1, 255, &dr, &dg, &db), 0);
    EXPECT_EQ(db, 255.0);
    // With saturation 0 the call reports a parameter error and yet fills the outputs with the
    // value, here 77.
    EXPECT_EQ(IL_HSVToRGBd(10, 0, 77, &dr, &dg, &db), IL_ERR_PARAM);
    EXPECT_EQ(dg, 77.0);
    double dh, ds, dv;
    // The difference is second minus first: blue 2/3 minus red 0 is 2/3, more than half a turn, so
    // one turn is taken off.
    EXPECT_EQ(IL_HSVDifference(0x0000F0, 0xF00000, &dh, &ds, &dv), 0);  // red to blue folds to -1/3
    EXPECT_NEAR(dh, -1.0 / 3, 1e-12);
    EXPECT_EQ(IL_HSVDifference(1, 2, nullptr, nullptr, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_RGBToHSL256(255, 255, 255, &h, &s, &v), 0);
    EXPECT_EQ(s, 0.0);
}

TEST(Colour, FourWorkersAtOnceGiveTheSerialResults) {
    // Page workers share no state: the same input read by four threads at
    // once (the first Lab and curve tables included) gives the serial results.
    ImagePtr page = NewImg(IL_TYPE_RGB24, 64, 48);
    FillPattern(page.get(), 7);
    // Return codes are dropped here. A failed operation shows up as a null image, which the main
    // thread checks after the join. The caller owns the returned image.
    auto run = [&](int op) -> IL_IMAGE {
        IL_IMAGE out = nullptr;
        const IL_GAMMA_PARAM g = {1.2, 0.9, 1.0, 2.2};
        switch (op) {
        case 0: IL_ConvertToGray(page.get(), &out, 9); break;
        case 1: IL_AutoLevelDefault(page.get(), &out); break;
        case 2: out = IL_ApplyGamma(page.get(), &g, 0, nullptr, nullptr); break;
        default: IL_AutoToneEx2(page.get(), &out, IL_AUTOTONE_PARAM{0, 0.01, 10.0, 1, 2, 0}); break;
        }
        return out;
    };
    // Indexed by worker, then operation. Each cell is written by one thread, so the array needs no
    // lock.
    IL_IMAGE got[4][4] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            // Each worker starts with a different operation: worker 1 runs 1, 2, 3, 0. All four
            // operations can thus overlap, and each worker still runs each of them once.
            for (int k = 0; k < 4; ++k) got[t][(k + t) % 4] = run((k + t) % 4);
        });
    for (auto &w : workers) w.join();
    for (int op = 0; op < 4; ++op) {
        // The serial reference is made after the join. Made earlier, it would fill any tables
        // built on first use before the workers could compete for them.
        ImagePtr want(run(op));
        ASSERT_TRUE(want) << op;
        for (int t = 0; t < 4; ++t) {
            ImagePtr g(got[t][op]);
            ASSERT_TRUE(g) << op;
            EXPECT_TRUE(SamePixels(g.get(), want.get())) << "op " << op << " worker " << t;
        }
    }
}
