// Rotation: result sizes, exact right angles, sampling, colour types, row
// order, fill colours, progress stops, and the caller's image left untouched.
#include <gtest/gtest.h>

#include "test_proc_util.h"

namespace {

using RotateFn = IL_IMAGE (*)(IL_IMAGE, uint64_t, uint32_t, IL_PROGRESS_CALLBACK, void *, double);

ImagePtr Pattern(int type, uint32_t w, uint32_t h, uint32_t flags = IL_FLAG_PAD4) {
    ImagePtr img = NewImg(type, w, h, 100, flags);
    FillPattern(img.get(), 3);
    return img;
}

std::vector<std::vector<uint8_t>> Rows(IL_IMAGE img) {
    std::vector<std::vector<uint8_t>> r;
    for (uint32_t y = 0; y < img->block->height; ++y) r.push_back(PictureRow(img, y));
    return r;
}

int StopAtOnce(int, int, void *) { return 0; }

}  // namespace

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
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 100; ++x) ASSERT_EQ(Px(half.get(), 99 - x, 49 - y), Px(img.get(), x, y));
    // 450 takes the interpolating road: the same turn inside the one-pixel frame.
    ImagePtr road(IL_Rotate_2(img.get(), 0, 0, nullptr, nullptr, 450));
    ASSERT_TRUE(road);
    for (uint32_t y = 2; y < 98; ++y)
        for (uint32_t x = 2; x < 48; ++x) ASSERT_EQ(Px(road.get(), x, y), Px(cw.get(), x, y)) << x << "," << y;
}

TEST(ProcRotate, SixteenBitAndColourRightAngles) {
    for (int type : {IL_TYPE_RGB24, IL_TYPE_GRAY16, IL_TYPE_RGB48}) {
        ImagePtr img = Pattern(type, 7, 5);
        ImagePtr r(IL_Rotate(img.get(), 0, 0, nullptr, nullptr, 90));
        ASSERT_TRUE(r) << type;
        const int bpp = IL_BytesPerPixel(type);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                ASSERT_EQ(0, std::memcmp(IL_Row(r.get(), x) + (4 - y) * bpp, IL_Row(img.get(), y) + x * bpp, bpp));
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
        EXPECT_EQ(Px(r.get(), 0, 0), 10);
        EXPECT_EQ(Px(r.get(), w - 1, h - 1), 10);
        bool blended = false;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t v = Px(r.get(), x, h / 2);
            EXPECT_TRUE(fn != IL_RotateAlt || v == 10 || v == 200) << "nearest gives only source values";
            blended = blended || (v != 10 && v != 200);
        }
        EXPECT_EQ(blended, fn != IL_RotateAlt);
    }
}

TEST(ProcRotate, InputIsNeverWritten) {
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_BW, IL_TYPE_PAL8}) {
        ImagePtr img = Pattern(type, 64, 48);
        if (type == IL_TYPE_PAL8)
            for (int i = 0; i < 256; ++i) img->block->palette[i] = IL_RGBQUAD{uint8_t(i), uint8_t(255 - i), 7, 0};
        const auto before = Rows(img.get());
        for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2})
            for (double a : {1.5, -7.0, 33.0, 90.0, 180.0}) {
                ImagePtr r(fn(img.get(), 0xffffff, 0, nullptr, nullptr, a));
                ASSERT_TRUE(r) << type << " " << a;
                ASSERT_EQ(Rows(img.get()), before) << "type " << type << " angle " << a;
                EXPECT_EQ(int(r->block->type), type);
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
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2}) EXPECT_EQ(fn(c16.get(), 0, 0, nullptr, nullptr, 10), nullptr);
    EXPECT_EQ(IL_Rotate(nullptr, 0, 0, nullptr, nullptr, 10), nullptr);
    ImagePtr one = NewImg(IL_TYPE_GRAY8, 1, 1);
    for (RotateFn fn : {IL_Rotate, IL_RotateAlt, IL_Rotate_2}) {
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
            for (uint32_t y = 0; y < 20; ++y) std::memcpy(IL_Row(bu.get(), y), IL_Row(td.get(), y), 90);
            ImagePtr rt(fn(td.get(), 0, 0, nullptr, nullptr, a)), rb(fn(bu.get(), 0, 0, nullptr, nullptr, a));
            ASSERT_TRUE(rt && rb);
            EXPECT_TRUE(bu->flags & IL_FLAG_BOTTOMUP);
            EXPECT_TRUE(rb->flags & IL_FLAG_BOTTOMUP);
            ASSERT_EQ(rt->block->width, rb->block->width);
            ASSERT_EQ(rt->block->height, rb->block->height);
            // Turned the same way: the pictures agree up to the sub-pixel placement.
            double diff = 0;
            for (uint32_t y = 0; y < rt->block->height; ++y) {
                auto p = PictureRow(rt.get(), y), q = PictureRow(rb.get(), y);
                for (size_t i = 0; i < p.size(); ++i) diff += std::abs(int(p[i]) - int(q[i]));
            }
            diff /= double(rt->block->height) * rt->block->width * 3;
            EXPECT_LT(diff, a == 90.0 ? 0.001 : fn == IL_Rotate ? 6.0 : 1.0) << a << (fn == IL_Rotate ? " Rotate" : " Rotate_2");
        }
    }
    ImagePtr bu = NewImg(IL_TYPE_GRAY8, 10, 6, 100, IL_FLAG_BOTTOMUP);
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
            ImagePtr r(fn(img.get(), fill, 0, nullptr, nullptr, 30));
            ASSERT_TRUE(r);
            const bool bgr = r->flags & IL_FLAG_BGR;
            EXPECT_EQ(Px(r.get(), 0, 0, 0), bgr ? 0x30 : 0x10);
            EXPECT_EQ(Px(r.get(), 0, 0, 1), 0x20);
            EXPECT_EQ(Px(r.get(), 0, 0, 2), bgr ? 0x10 : 0x30);
        }
    }
    ImagePtr g16 = NewImg(IL_TYPE_GRAY16, 10, 10);
    ImagePtr r16(IL_Rotate_2(g16.get(), 0xBEEF, 0, nullptr, nullptr, 30));
    ASSERT_TRUE(r16);
    uint16_t v;
    std::memcpy(&v, IL_Row(r16.get(), 0), 2);
    EXPECT_EQ(v, 0xBEEF);
}

TEST(ProcRotate, CallbackStopReturnsNull) {
    ImagePtr img = Pattern(IL_TYPE_GRAY8, 50, 50);
    EXPECT_EQ(IL_Rotate(img.get(), 0, 0, StopAtOnce, nullptr, 10), nullptr);
    EXPECT_EQ(IL_Rotate(img.get(), 0, 0, StopAtOnce, nullptr, 90), nullptr);
    EXPECT_EQ(IL_Rotate_2(img.get(), 0, 0, StopAtOnce, nullptr, 10), nullptr);
    ImagePtr ok(IL_RotateAlt(img.get(), 0, 0, StopAtOnce, nullptr, 10));  // reports nothing itself
    EXPECT_TRUE(ok);
}

TEST(ProcRotate, HandedOverInputIsConsumed) {
    for (double a : {10.0, 90.0, 0.0}) {
        IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 20, 0, 10, 100, 100, IL_FLAG_HANDOVER, 0);
        ImagePtr r(IL_Rotate_2(img, 0, 0, nullptr, nullptr, a));  // ASan reports a leak if not consumed
        ASSERT_TRUE(r);
        EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u);
    }
}

TEST(ProcRotate, RowKernelChecksMode) {
    uint8_t src[16] = {}, dst[16] = {};
    EXPECT_EQ(IL_RotateRowsChecked(src, 4, 4, 4, dst, 4, 10, 4, 4, 2, 0, nullptr, nullptr), 1);
    EXPECT_EQ(IL_RotateRowsChecked(src, 4, 4, 4, dst, 4, 10, 4, 4, 1, 0, nullptr, nullptr), 0);
}

TEST(ProcRotate, LowMemoryRoadThroughTheRowCache) {
    TempDir tmp;
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    auto flagged_copy = [](IL_IMAGE src) {
        IL_IMAGE c = IL_CopyRect(src, nullptr, 0, nullptr, nullptr);
        c->flags |= IL_FLAG_HANDOVER;
        return c;
    };
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24, IL_TYPE_GRAY16}) {
        ImagePtr img = Pattern(type, 60, 40);
        ImagePtr ref(IL_Rotate(img.get(), 0x3344, 0, nullptr, nullptr, 17));
        ImagePtr quarter(IL_RotateAlt(img.get(), 0, 0, nullptr, nullptr, 90));
        ASSERT_TRUE(ref && quarter);
        struct Case {
            RotateFn fn;
            double angle;
            IL_IMAGE expect;
        } cases[] = {{IL_Rotate, 17, ref.get()}, {IL_Rotate_2, 17, ref.get()}, {IL_RotateAlt, 90, quarter.get()}};
        for (const Case &c : cases) {
            IL_IMAGE in = flagged_copy(img.get());
            IL_SetAllocFailure(1, 2000);  // the result's pixel block
            ImagePtr r(c.fn(in, 0x3344, 0, nullptr, nullptr, c.angle));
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
        EXPECT_EQ(IL_Rotate(in, 0, 0, StopAtOnce, nullptr, 17), nullptr);
        IL_SetAllocFailure(0, 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    unsetenv("TMPDIR");
}
