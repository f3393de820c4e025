// Result records of the customer table (packed: members compared by value), their releases and the crop-paste of slot 26.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_proc_util.h"

namespace {

// The storage comes from malloc, not new[], because the tests hand these blocks over to the
// library's release functions. The elements stay uninitialised; only the counts beside them are
// set.
template <class T>
T *Heap(int n) {
    return static_cast<T *>(std::malloc(sizeof(T) * size_t(n)));
}

}  // namespace

TEST(CustRecords, FreeResultReleasesOnlyCountedArrays) {
    // A zero boxCount keeps the caller's boxes; blocks go by their own count.
    IL_RECT stack_boxes[1] = {};
    IL_CUST_BOX_RESULT r{};
    r.boxCount = 0;
    r.boxes = stack_boxes;
    r.blockCount = 2;
    r.blocks = Heap<IL_RECT>(2);
    IL_CustFreeResult(&r);
    // The casts turn each packed member into a temporary value. EXPECT_EQ takes its arguments by
    // reference, and a packed member may lie at an address too unaligned for one.
    EXPECT_EQ(static_cast<void *>(r.boxes), static_cast<void *>(stack_boxes));
    EXPECT_EQ(static_cast<void *>(r.blocks), nullptr);
    // The release clears the pointer but leaves the count at 2, so code that runs afterwards must
    // test blocks, not blockCount, before it reads a rectangle.
    EXPECT_EQ(int(r.blockCount), 2);

    IL_CUST_BOX_RESULT full{};
    full.boxCount = 3;
    full.boxes = Heap<IL_RECT>(3);
    // No count is set for marked apart from boxCount, so the 3 boxes stand for both arrays here.
    full.marked = Heap<int32_t>(3);
    IL_CustFreeResult(&full);
    EXPECT_EQ(static_cast<void *>(full.boxes), nullptr);
    EXPECT_EQ(static_cast<void *>(full.marked), nullptr);
    IL_CustFreeResult(&full);  // a second release finds nothing more to do
    IL_CustFreeResult(nullptr);
}

TEST(CustRecords, ResultArrayAllocAndRelease) {
    IL_CUST_MARK_RESULT *a = IL_CustAllocResultArray(3);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(uint32_t(a[i].size), 32u);
        EXPECT_EQ(int(a[i].count), 0);
        EXPECT_EQ(static_cast<void *>(a[i].values), nullptr);
        // The OR of the two offsets is 0 only when both are 0.
        EXPECT_EQ(int(a[i].anchorOffset[0] | a[i].anchorOffset[1]), 0);
    }
    int32_t keep[2] = {};
    a[0].count = 2;
    a[0].values = Heap<int32_t>(2);
    a[0].second = Heap<int32_t>(1);
    a[1].values = keep;  // count 0: not the library's to free
    // The array goes in by address so that the release can also null the caller's pointer, which
    // the next line checks.
    IL_CustFreeResultArray(&a, 3);
    EXPECT_EQ(a, nullptr);

    // n = 0 frees only the record array.
    IL_CUST_MARK_RESULT *b = IL_CustAllocResultArray(1);
    ASSERT_NE(b, nullptr);
    b[0].count = 1;
    b[0].values = keep;
    // The record claims one value but points at a stack array. If n = 0 still visited the records,
    // this call would hand stack memory to free.
    IL_CustFreeResultArray(&b, 0);
    EXPECT_EQ(b, nullptr);
    // Here b is already null while n says 4, so the call has to stop before it looks at a record.
    IL_CustFreeResultArray(&b, 4);
    IL_CustFreeResultArray(nullptr, 4);

    EXPECT_EQ(IL_CustAllocResultArray(0), nullptr);
    EXPECT_EQ(IL_CustAllocResultArray(-1), nullptr);
}

TEST(CustCropPaste, KeepsTheRectangleAndWhitensTheRest) {
    for (uint32_t flags : {uint32_t(IL_FLAG_PAD4), uint32_t(IL_FLAG_PAD4 | IL_FLAG_BOTTOMUP | IL_FLAG_BGR)})
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
            ImagePtr img = NewImg(type, 13, 9, 200, flags);
            FillPattern(img.get());
            auto slot = reinterpret_cast<IL_CUST_CROP_PASTE_FN>(IL_GetCustFunctionTable()[26]);
            IL_IMAGE out = nullptr;
            // Right and bottom are exclusive: 13 and 9 are the page's own size, so nothing is
            // whitened.
            ASSERT_EQ(slot(img.get(), IL_RECT{0, 0, 13, 9}, &out), 0);
            ImagePtr whole(out);
            EXPECT_TRUE(SamePixels(whole.get(), img.get()));
            EXPECT_EQ(whole->flags & IL_FLAG_BOTTOMUP, flags & IL_FLAG_BOTTOMUP);

            out = nullptr;
            // This keeps columns 3 to 7 and rows 2 to 5, 20 pixels of the 117.
            ASSERT_EQ(IL_CustCropPaste(img.get(), IL_RECT{3, 2, 8, 6}, &out), 0);
            ImagePtr part(out);
            EXPECT_EQ(part->block->xres, 200u);
            const int K = type == IL_TYPE_RGB24 ? 3 : 1;
            int wrong = 0;
            for (uint32_t y = 0; y < 9; ++y) {
                const std::vector<uint8_t> a = PictureRow(part.get(), y), b = PictureRow(img.get(), y);
                for (uint32_t x = 0; x < 13; ++x) {
                    const bool in = x >= 3 && x < 8 && y >= 2 && y < 6;
                    for (int k = 0; k < K; ++k) wrong += a[x * K + k] != (in ? b[x * K + k] : 255);
                }
            }
            EXPECT_EQ(wrong, 0) << type << " " << flags;
        }
}

TEST(CustCropPaste, RefusesWhatItCannotPaste) {
    ImagePtr gray = NewImg(IL_TYPE_GRAY8, 10, 10);
    ImagePtr pal4 = NewImg(IL_TYPE_PAL4, 10, 10);
    struct Case {
        IL_IMAGE img;
        IL_RECT r;
        int rc;
    } cases[] = {
        {pal4.get(), {0, 0, 4, 4}, -32767},   // 4-bit palette, top-down rows
        {gray.get(), {20, 20, 30, 30}, -1},   // wholly outside: no crop
        {gray.get(), {5, 5, 15, 15}, -1},     // partly outside: no crop either
        {gray.get(), {6, 6, 2, 2}, -1},       // inverted
        {nullptr, {0, 0, 1, 1}, -32765},
    };
    for (const Case &c : cases) {
        IL_IMAGE out = nullptr;
        EXPECT_EQ(IL_CustCropPaste(c.img, c.r, &out), c.rc) << c.r.left << "," << c.r.right;
        EXPECT_EQ(out, nullptr);
    }
    // The output slot must be null on entry. It holds a live image here, and overwriting it would
    // lose the caller's handle.
    IL_IMAGE taken = gray.get();
    EXPECT_EQ(IL_CustCropPaste(gray.get(), IL_RECT{0, 0, 1, 1}, &taken), -32765);
    EXPECT_EQ(IL_CustCropPaste(gray.get(), IL_RECT{0, 0, 1, 1}, nullptr), -32765);
}
