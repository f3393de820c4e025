// Image combination: the seven operations and the types each refuses.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

// Every sample is set to v after a cast to the sample's width, so v has to fit 8 or 16 bits to
// survive. 16-bit types are written through a uint16_t pointer, as their index counts samples and
// not bytes.
ImagePtr Flat(int type, uint32_t w, uint32_t h, int v, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 100, flags);
    const int K = IL_ChannelCount(img.get());
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        // Covers w times the channel count, which is the picture part of the row; padding bytes
        // behind it are left as NewImg made them.
        for (uint32_t i = 0; i < w * uint32_t(K); ++i) {
            if (type == IL_TYPE_GRAY16 || type == IL_TYPE_RGB48)
                reinterpret_cast<uint16_t *>(r)[i] = uint16_t(v);
            else
                r[i] = uint8_t(v);
        }
    }
    return img;
}

// Starts from a null output, since IL_CombineImages refuses a slot that is already filled. The
// result replaces whatever out held, so loops can reuse one ImagePtr, and after a refusal out
// holds what the call left in r.
int Combine(IL_IMAGE a, IL_IMAGE b, uint32_t op, ImagePtr *out) {
    IL_IMAGE r = nullptr;
    const int rc = IL_CombineImages(a, b, &r, op);
    out->reset(r);
    return rc;
}

// The table fixes each rule by numbers. 0 and 1 take the larger and smaller sample, and 2 gives 0
// for equal samples and 255 otherwise. 3 is 255 less the clamped difference: 100 and 30 give 255 -
// 70 = 185, while 30 and 100 give 255. 5 stops at 255 (200 + 100) and 6 stops at 0 (100 - 200).
TEST(CombineImages, SampleRulesOnGray) {
    struct Case {
        uint32_t op;
        int a, b, want;
    } cases[] = {
        {0, 40, 90, 90},   {1, 40, 90, 40},   {2, 40, 40, 0},    {2, 40, 41, 255},
        {3, 100, 30, 185}, {3, 30, 100, 255}, {4, 3, 4, 4},      {4, 3, 3, 3},
        {5, 200, 100, 255}, {5, 20, 30, 50},  {6, 100, 200, 0},  {6, 200, 50, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " " << c.a << "," << c.b);
        ImagePtr a = Flat(IL_TYPE_GRAY8, 5, 3, c.a), b = Flat(IL_TYPE_GRAY8, 5, 3, c.b), r;
        ASSERT_EQ(Combine(a.get(), b.get(), c.op, &r), IL_OK);
        EXPECT_EQ(int(r->block->type), IL_TYPE_GRAY8);
        // Reads the last pixel of the last row, so a loop that ends a row or a column early is
        // noticed.
        EXPECT_EQ(IL_Row(r.get(), 2)[4], c.want);
    }
}

TEST(CombineImages, MaximumAndMinimumOfColourWithGray) {
    ImagePtr colour = NewImg(IL_TYPE_RGB24, 6, 4, 100, IL_FLAG_PAD4 | IL_FLAG_BGR);
    FillPattern(colour.get());
    ImagePtr gray = Flat(IL_TYPE_GRAY8, 6, 4, 120), r;
    for (uint32_t op : {0u, 1u}) {
        // Both argument orders must give a colour result, so the output type cannot simply follow
        // the first image.
        for (bool colour_first : {true, false}) {
            ASSERT_EQ(Combine(colour_first ? colour.get() : gray.get(), colour_first ? gray.get() : colour.get(), op, &r),
                      IL_OK);
            ASSERT_EQ(int(r->block->type), IL_TYPE_RGB24);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 6; ++x) {
                    // Compared in red, green, blue order whatever either image's storage.
                    const bool rb = (r->flags & IL_FLAG_BGR) != 0;
                    for (int k = 0; k < 3; ++k) {
                        // Channel k sits at byte 2 - k in a blue-first pixel: red, k = 0, is byte
                        // 2. The result's order is taken from its own flags, because either order
                        // is acceptable there.
                        const int c = IL_Row(colour.get(), y)[3 * x + (2 - k)];  // colour is blue first
                        const int got = IL_Row(r.get(), y)[3 * x + (rb ? 2 - k : k)];
                        ASSERT_EQ(got, op == 0 ? std::max(c, 120) : std::min(c, 120)) << x << "," << y << "," << k;
                    }
                }
        }
    }
}

TEST(CombineImages, DifferenceMaskOfAnImageWithItselfIsZero) {
    ImagePtr a = NewImg(IL_TYPE_RGB24, 9, 7), r;
    FillPattern(a.get());
    ASSERT_EQ(Combine(a.get(), a.get(), 2, &r), IL_OK);
    // The expected image is GRAY8 although the inputs are RGB24: the mask has one value a pixel,
    // not one a channel.
    EXPECT_TRUE(SamePixels(r.get(), Flat(IL_TYPE_GRAY8, 9, 7, 0).get()));
}

// The same rules with 65535 as the limit: 40000 + 30000 saturates to 65535, and operation 3 gives
// 65535 - (5000 - 1000) = 61535.
TEST(CombineImages, SixteenBitSamples) {
    struct Case {
        int type;
        uint32_t op;
        int a, b, want;
    } cases[] = {
        {IL_TYPE_RGB48, 5, 40000, 30000, 65535}, {IL_TYPE_RGB48, 6, 1000, 3000, 0},
        {IL_TYPE_GRAY16, 5, 300, 400, 700},      {IL_TYPE_GRAY16, 4, 1000, 1001, 1001},
        {IL_TYPE_GRAY16, 3, 5000, 1000, 61535},  {IL_TYPE_GRAY16, 0, 5000, 1000, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " type " << c.type);
        ImagePtr a = Flat(c.type, 4, 3, c.a), b = Flat(c.type, 4, 3, c.b), r;
        ASSERT_EQ(Combine(a.get(), b.get(), c.op, &r), IL_OK);
        const uint16_t *row = reinterpret_cast<const uint16_t *>(IL_Row(r.get(), 2));
        // Last sample of the last row, counted with the result's own channels: index 3 for one
        // channel, 11 for three.
        EXPECT_EQ(row[IL_ChannelCount(r.get()) * 4 - 1], c.want);
    }
}

TEST(CombineImages, RefusesTypesItWouldReadPastTheirRows) {
    // Pixels not a whole byte a channel, for every operation.
    for (int type : {IL_TYPE_BW, IL_TYPE_GRAY4, IL_TYPE_PAL4, IL_TYPE_RGB16})
        for (uint32_t op = 0; op <= 6; ++op) {
            // A width of 17 does not fill whole bytes in the packed types: a BW row ends one bit
            // into its third byte.
            ImagePtr a = NewImg(type, 17, 3), b = NewImg(type, 17, 3), r;
            EXPECT_EQ(Combine(a.get(), b.get(), op, &r), IL_ERR_MEMORY) << type << " op " << op;
        }
    // These types have whole bytes a channel but are refused for the operation or the pairing.
    // GRAY16 passes operation 0 with another GRAY16, yet not with GRAY8, and operation 2 takes no
    // 16-bit pair.
    struct Case {
        int ta, tb;
        uint32_t op;
    } cases[] = {
        {IL_TYPE_RGB48, IL_TYPE_RGB48, 0}, {IL_TYPE_GRAY8, IL_TYPE_RGB48, 1}, {IL_TYPE_GRAY16, IL_TYPE_GRAY8, 0},
        {IL_TYPE_GRAY16, IL_TYPE_GRAY16, 2}, {IL_TYPE_RGB48, IL_TYPE_RGB48, 2}, {IL_TYPE_GRAY8, IL_TYPE_RGB24, 3},
    };
    for (const Case &c : cases) {
        ImagePtr a = NewImg(c.ta, 8, 3), b = NewImg(c.tb, 8, 3), r;
        EXPECT_EQ(Combine(a.get(), b.get(), c.op, &r), IL_ERR_MEMORY) << c.ta << "," << c.tb << " op " << c.op;
        EXPECT_EQ(r, nullptr);
    }
}

TEST(CombineImages, ArgumentSizeAndRowOrderChecks) {
    ImagePtr a = Flat(IL_TYPE_GRAY8, 8, 3, 1), wide = Flat(IL_TYPE_GRAY8, 9, 3, 1);
    ImagePtr up = Flat(IL_TYPE_GRAY8, 8, 3, 1, IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP), r;
    EXPECT_EQ(Combine(nullptr, a.get(), 0, &r), IL_ERR_PARAM);
    EXPECT_EQ(Combine(a.get(), nullptr, 0, &r), IL_ERR_PARAM);
    EXPECT_EQ(IL_CombineImages(a.get(), a.get(), nullptr, 0), IL_ERR_PARAM);
    // A borrowed pointer that only makes the output slot non-null; a still owns the image.
    IL_IMAGE busy = a.get();
    EXPECT_EQ(IL_CombineImages(a.get(), a.get(), &busy, 0), IL_ERR_PARAM);
    EXPECT_EQ(Combine(a.get(), wide.get(), 0, &r), IL_ERR_MEMORY);
    EXPECT_EQ(Combine(a.get(), a.get(), 7, &r), IL_ERR_PARAM);
    // Operations 2 to 6 need both images in the same row order, even when size and type agree.
    for (uint32_t op = 2; op <= 6; ++op) EXPECT_EQ(Combine(a.get(), up.get(), op, &r), IL_ERR_MEMORY) << op;
    EXPECT_EQ(Combine(a.get(), up.get(), 0, &r), IL_OK);  // picture rows meet picture rows
}

}  // namespace
