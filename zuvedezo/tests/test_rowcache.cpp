// Disk-backed row cache: its window rules, its private file, and the
// low-memory road of conversion, copy, resampling and mirror (result
// allocation made to fail), which must give the in-memory result exactly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "il_test_util.h"

namespace {

// Each test gets its own temporary folder as TMPDIR, so the cache files it
// makes can be seen (and must be gone afterwards).
class RowCache : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test makes cache files
        // without a folder of its own.
        ASSERT_FALSE(dir_.path().empty());
        // The value is copied into a string before setenv, which may invalidate the pointer that
        // getenv returned. Unset and empty are both kept as an empty string, and TearDown then
        // unsets the variable.
        old_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        // Disarms the failing allocator here as well, because a fatal assertion leaves the test
        // body before the line that would do it.
        IL_SetAllocFailure(0, 0);
        if (old_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_.c_str(), 1);
    }
    size_t FilesInTmp() const {
        size_t n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir_.path())) n += e.is_regular_file();
        return n;
    }
    TempDir dir_;
    std::string old_;
};

ImagePtr Pattern(int type, uint32_t w, uint32_t h, uint32_t flags = 0) {
    const IL_RGBQUAD *pal = type == IL_TYPE_PAL8 ? IL_PALETTE_CODE(IL_PAL_CUBE666) : nullptr;
    ImagePtr img(IL_CreateImage(type, pal, w, 0, h, 300, 300, flags, 0));
    FillPattern(img.get(), 5);
    return img;
}

// Returns a raw pointer to a full copy, since the operation it is given to takes the copy over and
// frees it, also when it is stopped. The original stays with its ImagePtr, so a test can copy it
// again.
IL_IMAGE Handed(const ImagePtr &img) {
    IL_IMAGE c = IL_CopyRect(img.get(), nullptr, 0, nullptr, nullptr);
    c->flags |= IL_FLAG_HANDOVER;
    return c;
}

struct Seen {
    const RowCache *test;
    size_t files = 0;
    mode_t mode = 0;
    std::string dir;
    int calls = 0;
};

// Progress callback that records the cache file while it exists.
int Watch(int, int, void *u) {
    auto *s = static_cast<Seen *>(u);
    ++s->calls;
    for (auto &e : std::filesystem::directory_iterator(s->dir)) {
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0) {
            // Works as a yes or no: it stays at 1 however many files or calls there are.
            // FilesInTmp is the one that counts.
            s->files = std::max<size_t>(s->files, 1);
            s->mode = st.st_mode & 0777;
        }
    }
    // Non-zero lets the operation go on; Stop returns 0 to cancel it.
    return 1;
}

TEST_F(RowCache, OnlyAHandedOverImageQualifies) {
    ImagePtr g = Pattern(IL_TYPE_GRAY8, 8, 4);
    IL_ROW_CACHE c = {};
    // Pattern did not set the hand-over flag, so the open must refuse and g must still own a live
    // image, which the next line reads.
    EXPECT_EQ(IL_RowCacheOpen(&c, g.get(), 1, nullptr, nullptr, 2), 0);
    EXPECT_EQ(g->block->width, 8u);  // untouched
    EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(RowCache, WindowsFollowTheAskedRows) {
    // Five gray bytes a row are padded to 8 by IL_FLAG_PAD4, hence the factor 8 in the fill loop
    // and the rowBytes checked below. The largest value, 6 * 16 + 7 = 103, fits a byte, so every
    // byte of the image is distinct.
    ImagePtr g(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 5, 0, 7, 300, 300, IL_FLAG_PAD4, 0));
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t i = 0; i < 8; ++i) g->block->rows[r * 8 + i] = uint8_t(r * 16 + i);  // padding too
    // Zeroed so that path is empty and the cache picks its own file under TMPDIR.
    IL_ROW_CACHE c = {};
    Seen seen{this, 0, 0, dir_.path()};
    g->flags |= IL_FLAG_HANDOVER;  // the very image, padding bytes and all
    // Ownership leaves g by release, so the test must not touch the image from here on.
    ASSERT_EQ(IL_RowCacheOpen(&c, g.release(), 3, Watch, &seen, 2), 1);
    EXPECT_EQ(seen.files, 1u);
    EXPECT_EQ(seen.mode, 0600u);
    EXPECT_EQ(seen.calls, 3);  // chunks of 3, 3, 1
    EXPECT_EQ(c.rowBytes, 8u);
    EXPECT_EQ(c.windowRows, 3u);
    // Last to first: a new window at every row, holding it and the rows after it.
    for (int r = 6; r >= 0; --r) {
        uint8_t *p = IL_RowCacheGetRow(&c, uint32_t(r), 6);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, uint8_t(r * 16 + 6));  // a padding byte
        EXPECT_EQ(c.windowTop, uint32_t(r));
        // Row 6 gives a window of 1 row, row 5 one of 2, and rows 4 to 0 the full 3.
        EXPECT_EQ(c.windowRows, std::min(3u, 7u - uint32_t(r)));
    }
    uint8_t b = 0;
    // The window last loaded starts at row 0 and holds rows 0 to 2, so row 1 lies inside it; its
    // byte 2 is 1 * 16 + 2 = 18.
    EXPECT_EQ(IL_RowCacheGetByte(&c, 1, 2, &b), 1);
    EXPECT_EQ(b, 18);
    EXPECT_EQ(IL_RowCacheGetRow(&c, 7, 0), nullptr);  // row == rowCount
    EXPECT_EQ(IL_RowCacheGetByte(&c, 7, 0, &b), 0);
    EXPECT_EQ(IL_RowCacheClose(&c), 0);
    EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(RowCache, AWindowLargerThanTheImageHoldsItAll) {
    ImagePtr c24 = Pattern(IL_TYPE_RGB48, 3, 4);
    // RGB48 takes 6 bytes a pixel, so a row of 3 pixels is 18 bytes, the row size used in the
    // offsets below.
    std::vector<uint8_t> want(c24->block->rows, c24->block->rows + 4 * c24->block->stride);
    IL_ROW_CACHE c = {};
    ASSERT_EQ(IL_RowCacheOpen(&c, Handed(c24), 100, nullptr, nullptr, 2), 1);
    // The 100 rows asked for are cut to the 4 the image has.
    EXPECT_EQ(c.windowCapacity, 4u);
    uint16_t w[3];
    // Row 3, pixel 2 starts at byte 3 * 18 + 2 * 6 = 66, and its three 16-bit samples fill 6
    // bytes.
    ASSERT_EQ(IL_RowCacheGetRGB16(&c, 3, 2, w), 1);
    EXPECT_EQ(std::memcmp(w, &want[3 * 18 + 12], 6), 0);
    uint8_t rgb[3];
    // This getter steps 3 bytes a pixel even on a 48-bit row, so pixel 1 is at byte 3 of row 2,
    // not at byte 6.
    ASSERT_EQ(IL_RowCacheGetRGB(&c, 2, 1, rgb), 1);
    EXPECT_EQ(std::memcmp(rgb, &want[2 * 18 + 3], 3), 0);
    uint16_t one;
    // The index counts 16-bit words, so word 4 starts at byte 8.
    ASSERT_EQ(IL_RowCacheGetWord(&c, 0, 4, &one), 1);
    EXPECT_EQ(std::memcmp(&one, &want[8], 2), 0);
    IL_RowCacheClose(&c);
}

int Stop(int, int, void *) { return 0; }

TEST_F(RowCache, AStoppedOpenFreesTheImageAndLeavesNoFile) {
    ImagePtr g = Pattern(IL_TYPE_GRAY8, 4, 4);
    IL_ROW_CACHE c = {};
    EXPECT_EQ(IL_RowCacheOpen(&c, Handed(g), 1, Stop, nullptr, 2), 0);  // image freed (ASan)
    EXPECT_EQ(FilesInTmp(), 0u);
    // A caller's own path in a folder that does not exist: fails, image freed.
    IL_ROW_CACHE d = {};
    // A path filled in before the open is used as given. Nothing creates the folder, so the cache
    // file cannot be made.
    std::snprintf(d.path, sizeof d.path, "%s/missing/x", dir_.path().c_str());
    EXPECT_EQ(IL_RowCacheOpen(&d, Handed(g), 1, nullptr, nullptr, 2), 0);
}

TEST_F(RowCache, ParallelCachesUseDistinctFiles) {
    ImagePtr g = Pattern(IL_TYPE_GRAY8, 4, 4);
    IL_ROW_CACHE a = {}, b = {};
    ASSERT_EQ(IL_RowCacheOpen(&a, Handed(g), 1, nullptr, nullptr, 2), 1);
    ASSERT_EQ(IL_RowCacheOpen(&b, Handed(g), 1, nullptr, nullptr, 2), 1);
    EXPECT_STRNE(a.path, b.path);
    // Both caches are still open here, so a shared name would show up as one file instead of two.
    EXPECT_EQ(FilesInTmp(), 2u);
    IL_RowCacheClose(&a);
    IL_RowCacheClose(&b);
    EXPECT_EQ(FilesInTmp(), 0u);
}

// The low-memory road: the first result allocation fails, the handed-over
// source goes through the cache file, and the result equals the in-memory one.
struct Road {
    const char *name;
    int type;
    uint32_t flags;
    std::function<IL_IMAGE(IL_IMAGE, IL_PROGRESS_CALLBACK, void *)> op;
};

IL_IMAGE ConvertTo(IL_IMAGE img, int target, IL_PROGRESS_CALLBACK cb, void *u) {
    // The low three flag bits are taken before IL_Convert runs, as a handed-over image must not be
    // read after that call.
    IL_CONVERT_OPTIONS opt = {img->flags & 0x07, nullptr};
    return IL_Convert(img, target, &opt, 0, cb, u);
}

TEST_F(RowCache, LowMemoryRoadGivesTheSameResult) {
    const Road roads[] = {
        {"24 to gray", IL_TYPE_RGB24, IL_FLAG_BGR, [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 3, cb, u); }},
        {"24 to bilevel", IL_TYPE_RGB24, IL_FLAG_BOTTOMUP,
         [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 0, cb, u); }},
        {"24 to 48", IL_TYPE_RGB24, 0, [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 8, cb, u); }},
        {"1 to 8", IL_TYPE_BW, IL_FLAG_PAD4, [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 3, cb, u); }},
        {"1 to 24", IL_TYPE_BW, 0, [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 6, cb, u); }},
        {"48 to 24", IL_TYPE_RGB48, IL_FLAG_BOTTOMUP,
         [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 6, cb, u); }},
        {"48 to 16 gray", IL_TYPE_RGB48, 0, [](IL_IMAGE i, auto cb, void *u) { return ConvertTo(i, 7, cb, u); }},
        {"copy rect", IL_TYPE_RGB24, IL_FLAG_BOTTOMUP,
         [](IL_IMAGE i, auto cb, void *u) {
             // Lies inside the 45 x 30 source on all four sides, so both rows and columns are cut.
             IL_RECT r = {3, 2, 40, 25};
             return IL_CopyRect(i, &r, 0, cb, u);
         }},
        {"resize", IL_TYPE_GRAY8, 0, [](IL_IMAGE i, auto cb, void *u) { return IL_Resize(i, 61, 19, 0, cb, u); }},
        {"resize colour up", IL_TYPE_RGB24, 0,
         [](IL_IMAGE i, auto cb, void *u) { return IL_Resize(i, 90, 70, 0, cb, u); }},
        {"resize nearest", IL_TYPE_GRAY16, 0,
         [](IL_IMAGE i, auto cb, void *u) { return IL_ResizeNearest(i, 20, 50, 0, cb, u); }},
        {"mirror both", IL_TYPE_RGB24, 0,
         [](IL_IMAGE i, auto cb, void *u) { return IL_Mirror(i, 3, i->flags & 0x07, 0, cb, u); }},
        {"mirror top-bottom", IL_TYPE_GRAY8, IL_FLAG_BOTTOMUP,
         [](IL_IMAGE i, auto cb, void *u) { return IL_Mirror(i, 2, i->flags & 0x07, 0, cb, u); }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        ImagePtr src = Pattern(road.type, 45, 30, road.flags);
        // This run in memory gives the expected pixels and flags, and also the size from which the
        // failure threshold is worked out.
        ImagePtr want(road.op(Handed(src), nullptr, nullptr));
        ASSERT_TRUE(want);
        // Fail the next allocation as large as the result block.
        const uint32_t result_block = want->block->stride * want->block->height + IL_BLOCK_HEADER_SIZE;
        Seen seen{this, 0, 0, dir_.path()};
        IL_IMAGE in = Handed(src);
        // Armed only after Handed has made its copy. For "24 to gray" that copy has three bytes a
        // pixel against one in the result, so it would reach the threshold itself and use up the
        // single failure.
        IL_SetAllocFailure(1, result_block);
        ImagePtr got(road.op(in, Watch, &seen));
        IL_SetAllocFailure(0, 0);
        ASSERT_TRUE(got);
        // Without this check, a run that never needed the cache would pass the pixel comparison
        // too.
        EXPECT_EQ(seen.files, 1u);  // the rows went through a cache file
        EXPECT_EQ(seen.mode, 0600u);
        EXPECT_TRUE(SamePixels(got.get(), want.get()));
        EXPECT_EQ(got->flags, want->flags);
        EXPECT_EQ(FilesInTmp(), 0u);
    }
}

TEST_F(RowCache, LowMemoryWithoutHandOverFails) {
    ImagePtr src = Pattern(IL_TYPE_RGB24, 20, 20);
    // A gray result of 20 x 20 needs at least 400 bytes, so its block reaches the threshold. The
    // source is allocated earlier and is not hit.
    IL_SetAllocFailure(1, 20 * 20);
    EXPECT_EQ(ConvertTo(src.get(), 3, nullptr, nullptr), nullptr);
    IL_SetAllocFailure(0, 0);
    // Without the flag the source still belongs to src, so the failed conversion must leave it
    // readable.
    EXPECT_EQ(src->block->width, 20u);
    EXPECT_EQ(FilesInTmp(), 0u);
}

TEST_F(RowCache, CancelOnTheLowMemoryRoadLeavesNothing) {
    ImagePtr src = Pattern(IL_TYPE_RGB24, 20, 20);
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        // A fresh copy for each pass, because a cancelled operation still consumes its image; src
        // has no hand-over flag and lasts for all four.
        IL_IMAGE in = Handed(src);
        const IL_RECT r = {1, 1, 10, 10};
        IL_SetAllocFailure(1, 20 * 20);
        IL_IMAGE out = op == 0   ? ConvertTo(in, 3, Stop, nullptr)
                       : op == 1 ? IL_CopyRect(in, &r, 0, Stop, nullptr)
                       : op == 2 ? IL_Resize(in, 10, 10, 0, Stop, nullptr)
                                 : IL_Mirror(in, 1, 0, 0, Stop, nullptr);
        IL_SetAllocFailure(0, 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(FilesInTmp(), 0u);
    }
}

}  // namespace
