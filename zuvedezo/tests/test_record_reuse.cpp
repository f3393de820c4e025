// Large pixel blocks freed by one image are reused by the next: new images
// still start cleared, threads never share a block, the kept memory stays
// bounded and, under AddressSanitizer, a use after free still reports.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <thread>
#include <vector>

#include "il_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define QVX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVX_ASAN 1
#endif
#endif
#ifdef QVX_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Heap bytes in use, as the allocator itself counts them.
size_t HeapInUse() {
#ifdef QVX_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

bool AllBytes(const IL_IMAGE_OBJECT *img, uint8_t v) {
    const IL_IMAGE_BLOCK *b = img->block;
    const size_t n = size_t(b->stride) * b->height;
    for (size_t i = 0; i < n; ++i)
        if (b->rows[i] != v) return false;
    return true;
}

struct ReuseCase {
    int type;
    uint32_t firstW, firstH, thenW, thenH;
};

TEST(BlockReuse, NewImagesStartClearedAfterADirtyOneIsFreed) {
    const ReuseCase cases[] = {
        {IL_TYPE_RGB24, 1600, 1200, 1600, 1200},  // same size
        {IL_TYPE_RGB24, 1600, 1200, 1600, 1100},  // a little smaller
        {IL_TYPE_GRAY8, 2000, 1000, 1000, 1900},  // other shape, fitting size
        {IL_TYPE_GRAY8, 1500, 1500, 1500, 1600},  // larger: never a short block
    };
    for (const ReuseCase &c : cases) {
        IL_IMAGE dirty = IL_CreateImage(c.type, nullptr, c.firstW, 0, c.firstH, 300, 300, 0, 0);
        ASSERT_TRUE(dirty);
        std::memset(dirty->block->rows, 0xA5, size_t(dirty->block->stride) * dirty->block->height + 2);
        IL_FreeImage(dirty);
        ImagePtr img(IL_CreateImage(c.type, nullptr, c.thenW, 0, c.thenH, 300, 300, 0, 0));
        ASSERT_TRUE(img);
        EXPECT_TRUE(AllBytes(img.get(), 0)) << c.thenW << " x " << c.thenH;
        // The whole block is writable, the two spare bytes after the rows included.
        const size_t n = size_t(img->block->stride) * img->block->height;
        EXPECT_EQ(img->block->rows[n], 0);
        EXPECT_EQ(img->block->rows[n + 1], 0);
        std::memset(img->block->rows, 0x5A, n + 2);
    }
    // The library's allocation hook clears as well.
    void *p = IL_Calloc(3u << 20, 0, 0);
    ASSERT_TRUE(p);
    std::memset(p, 0x77, 3u << 20);
    IL_Free(p);
    auto *q = static_cast<uint8_t *>(IL_Calloc(3u << 20, 0, 0));
    ASSERT_TRUE(q);
    size_t dirtyBytes = 0;
    for (size_t i = 0; i < (3u << 20); ++i) dirtyBytes += q[i] != 0;
    EXPECT_EQ(dirtyBytes, 0u);
    IL_Free(q);
}

TEST(BlockReuse, ThreadsNeverShareABlock) {
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int round = 0; round < 25; ++round) {
                IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 1200, 0, 1000 + 10 * (round % 3), 300, 300, 0, 0);
                if (!img) {
                    ++bad[size_t(t)];
                    continue;
                }
                if (!AllBytes(img, 0)) ++bad[size_t(t)];
                const auto mark = uint8_t(t + 1);
                std::memset(img->block->rows, mark, size_t(img->block->stride) * img->block->height);
                std::this_thread::yield();
                if (!AllBytes(img, mark)) ++bad[size_t(t)];
                IL_FreeImage(img);
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
}

TEST(BlockReuse, KeptMemoryStaysBoundedOverManySizes) {
    const size_t before = HeapInUse();
    // Forty pages of sizes far enough apart that none fits another's block.
    for (int i = 0; i < 40; ++i) {
        IL_IMAGE img = IL_CreateImage(IL_TYPE_RGB24, nullptr, 1000 + 40 * i, 0, 1500 + 60 * i, 300, 300, 0, 0);
        ASSERT_TRUE(img);
        IL_FreeImage(img);
    }
    const size_t after = HeapInUse();
    // About 600 MB went through; no more than the cache's 160 MiB may stay.
    EXPECT_LT(after > before ? after - before : 0, size_t(170) << 20);
}

#ifdef QVX_ASAN
TEST(BlockReuseDeathTest, UseAfterFreeOfAKeptBlockStillReports) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            IL_IMAGE img = IL_CreateImage(IL_TYPE_GRAY8, nullptr, 2000, 0, 1000, 300, 300, 0, 0);
            volatile uint8_t *row = img->block->rows + 500 * 2000;
            IL_FreeImage(img);
            row[7] = 1;
        },
        "use-after-poison|heap-use-after-free");
    // Past the end of a smaller image in a reused, larger block.
    EXPECT_DEATH(
        {
            IL_Free(IL_Calloc(4000000, 0, 0));
            volatile uint8_t *p = static_cast<uint8_t *>(IL_Calloc(3500000, 0, 0));
            p[3500000] = 1;
        },
        "use-after-poison|heap-buffer-overflow");
}
#endif

}  // namespace
