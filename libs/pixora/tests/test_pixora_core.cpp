// Image record, memory manager, error reports and version text.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "pixora_test_util.h"

// Checks the base the rest of the library stands on: image records, the replaceable memory
// manager, error reports and the version text. Where failures are provoked under a Reports guard,
// the test reads back the codes and messages; the PixoraErrors tests do without it because they
// examine the printed text, the exit and the handler itself. Manager, mode and handler outlive a
// single call, so tests that replace them restore the defaults at their end. A replaced manager
// must stay in place until the images it served are released.
TEST(PixoraImages, CreateFillsTheRecordFromItsArguments) {
    Reports r;
    struct Case {
        // The step is the row length rounded up to a multiple of 4: 5 * 3 = 15 becomes 16, and two
        // rows make 32 bytes.
        int w, h, ch, step, size;
    } cases[] = {{5, 2, 3, 16, 32}, {4, 2, 1, 4, 8}, {0, 0, 1, 0, 0}, {10, 10, 2, 20, 200}, {3, 1, 4, 12, 12}};
    for (const Case &c : cases) {
        Image img = Make(c.w, c.h, c.ch);
        ASSERT_TRUE(img) << c.w << "x" << c.h << "x" << c.ch;
        EXPECT_EQ(img->size, 64u);
        EXPECT_EQ(img->widthStep, c.step);
        EXPECT_EQ(img->imageSize, c.size);
        EXPECT_EQ(img->bits, 8 * c.ch);
        EXPECT_EQ(img->ownsData, 1);
        EXPECT_EQ(img->pages, 0);
        // This holds for the 0 x 0 image too: an empty image still has a pixel pointer, and it is
        // aligned like the others.
        EXPECT_NE(img->data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(img->data) % 32, 0u);
    }
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraImages, CreateRefusesBadAndOversizedArguments) {
    Reports r;
    struct Case {
        // Worked limits: 2^27 * 4 and 2^29 * 1 both give rows of 2^29 bytes; 2^15 rows of 2^16
        // bytes make 2^31; and 46341 squared is 2147488281, just past 2^31 = 2147483648.
        int w, h, ch;
    } cases[] = {{10, 10, 0}, {-1, 10, 1}, {10, -1, 3},
                 // rows of 2^29 bytes or more, images of 2^31 bytes or more
                 {1 << 27, 1, 4}, {1 << 29, 1, 1}, {1 << 15, 1 << 15, 2}, {46341, 46341, 1}};
    for (const Case &c : cases) {
        // Without this, Last could return the code of an earlier case when the current one reports
        // nothing.
        r.codes.clear();
        EXPECT_EQ(pxo_CreateImage(c.w, c.h, c.ch), nullptr) << c.w << "x" << c.h << "x" << c.ch;
        EXPECT_EQ(r.Last(), PXO_StsBadImageParam);
        EXPECT_EQ(r.msgs.back(), "Bad input image param");
    }
}

namespace {
void *DirtyAlloc(size_t n, void *) {
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is requested.
    void *p = std::malloc(n ? n : 1);
    if (p) std::memset(p, 0xCD, n);
    return p;
}
int PlainFree(void *p, void *) {
    std::free(p);
    return 0;
}
}  // namespace

TEST(PixoraImages, CreatedPixelsStartAtZero) {
    // A manager that hands out dirty blocks: rows a reader never writes stay zero.
    pxo_SetMemoryManager(DirtyAlloc, PlainFree, nullptr);
    {
        Image img = Make(37, 19, 3);
        // imageSize counts the padding: 37 * 3 = 111 is stored in 112 bytes, times 19 rows. The
        // padding bytes must therefore be zero as well.
        for (int i = 0; i < img->imageSize; ++i) ASSERT_EQ(img->data[i], 0) << i;
    }
    // Comes after the inner scope, so the image's blocks have already gone back through PlainFree,
    // which matches the malloc they came from.
    pxo_SetMemoryManager(nullptr, nullptr, nullptr);
}

TEST(PixoraImages, CreateFromPatternAttachCloneAndRelease) {
    Reports r;
    Image pat = Make(6, 4, 3);
    pxo_SetDpi(pat.get(), 300, 200);
    pxo_SetJpegQuality(pat.get(), 85);
    pat->pages = 2;
    Image grey(pxo_CreateImage2(pat.get(), 1));
    EXPECT_EQ(grey->channels, 1);
    EXPECT_EQ(grey->bits, 24);  // taken from the pattern
    EXPECT_EQ(grey->xdpi, 300);
    EXPECT_EQ(grey->jpegQuality, 85);
    EXPECT_EQ(grey->pages, 2);
    Image odd(pxo_CreateImage2(pat.get(), 2));
    // Two channels are not taken over here; the new image falls back to the pattern's 3.
    EXPECT_EQ(odd->channels, 3);

    std::vector<unsigned char> block(7 * 3, 0x5A);
    PxoImage *att = pxo_AttachImageData(5, 3, 1, 7, block.data());
    ASSERT_NE(att, nullptr);
    EXPECT_EQ(att->ownsData, 0);
    EXPECT_EQ(att->imageSize, 21);
    // Writes into the caller's block, as the check of block[0] after the release shows. The clone
    // is made after this write and so carries the 9 too.
    att->data[0] = 9;
    Image clone(pxo_CloneImage(att));
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->widthStep, 7);
    EXPECT_EQ(clone->ownsData, 1);
    EXPECT_NE(clone->data, block.data());
    EXPECT_EQ(std::memcmp(clone->data, block.data(), block.size()), 0);
    // Clears the handle but leaves the borrowed block alone, so block can still be read below.
    pxo_ReleaseImage(&att);
    EXPECT_EQ(att, nullptr);
    EXPECT_EQ(block[0], 9);
    EXPECT_EQ(block[1], 0x5A);

    EXPECT_EQ(pxo_AttachImageData(-1, 3, 1, 7, block.data()), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadImageParam);
    // 2^16 rows of 2^16 bytes are 2^32 bytes, more than a 32-bit size can hold.
    EXPECT_EQ(pxo_AttachImageData(1 << 16, 1 << 16, 1, 1 << 16, block.data()), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadImageParam);
    EXPECT_EQ(pxo_CloneImage(nullptr), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
    pxo_ReleaseImage(nullptr);
    PxoImage *none = nullptr;
    pxo_ReleaseImage(&none);

    PxoImageInfo info;
    EXPECT_EQ(pxo_GetInfo(pat.get(), &info), 0);
    EXPECT_EQ(std::memcmp(&info, pat.get(), sizeof info), 0);
    // The failure is told by the return value alone: the list of codes is still empty at the end.
    EXPECT_EQ(pxo_GetInfo(nullptr, &info), PXO_StsNullPtr);
    EXPECT_TRUE(r.codes.empty());
}

namespace {
int g_allocs = 0, g_frees = 0;
void *CountingAlloc(size_t n, void *user) {
    ++g_allocs;
    EXPECT_EQ(user, &g_allocs);
    // Refusing large blocks lets the small image record succeed while the pixel block of a 100 x
    // 100 image fails.
    return n > 1000 ? nullptr : std::malloc(n);
}
int CountingFree(void *p, void *) {
    ++g_frees;
    std::free(p);
    return 0;
}
}  // namespace

TEST(PixoraMemory, DefaultBlocksAreAlignedAndMisalignedFreesAreRefused) {
    Reports r;
    for (uint64_t n : {0ull, 1ull, 31ull, 4095ull, 4096ull, 100000ull}) {
        void *p = pxo_Alloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
        std::memset(p, 1, size_t(n));
        pxo_Free_(p);
    }
    void *p = pxo_Alloc(64);
    // The shifted pointer is off the 32-byte boundary and is refused without releasing anything,
    // so p is still valid and is freed below.
    pxo_Free_(static_cast<char *>(p) + 8);
    EXPECT_EQ(r.TakeLast(), PXO_StsBadArg);
    EXPECT_EQ(r.msgs.back(), "Deallocation error");
    pxo_Free_(p);
    pxo_Free_(nullptr);
    EXPECT_EQ(pxo_Alloc((uint64_t(1) << 62) + 1), nullptr);
    EXPECT_EQ(r.TakeLast(), PXO_StsOutOfRange);
    EXPECT_TRUE(r.codes.empty());
}

TEST(PixoraMemory, ReplacedManagerServesEveryAllocation) {
    Reports r;
    pxo_SetMemoryManager(CountingAlloc, nullptr, &g_allocs);
    EXPECT_EQ(r.TakeLast(), PXO_StsNullPtr);
    EXPECT_EQ(r.msgs.back(), "Either both pointers should be NULL or none of them");
    pxo_SetMemoryManager(CountingAlloc, CountingFree, &g_allocs);
    {
        Image img = Make(4, 4, 1);
        // One block for the record and one for the pixels. The refused half-pair above added
        // nothing to the count.
        EXPECT_EQ(g_allocs, 2);
        // A pixel block the manager refuses: both reports, nothing leaked.
        EXPECT_EQ(pxo_CreateImage(100, 100, 1), nullptr);
        // Guards the size() - 2 indexing below. The refused image adds two allocation calls,
        // making 4, and one free for its record; releasing img then brings the frees to 3.
        ASSERT_GE(r.codes.size(), 2u);
        EXPECT_EQ(r.codes[r.codes.size() - 2], PXO_StsNoMem);
        EXPECT_EQ(r.msgs[r.msgs.size() - 2], "Out of memory");
        EXPECT_EQ(r.msgs.back(), "alloc image error");
        EXPECT_EQ(g_frees, 1);
    }
    EXPECT_EQ(g_frees, 3);
    pxo_SetMemoryManager(nullptr, nullptr, nullptr);
    void *p = pxo_Alloc(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    pxo_Free_(p);
    // The count is still 4, so pxo_Alloc above went to the default manager.
    EXPECT_EQ(g_allocs, 4);
}

TEST(PixoraErrors, ModeOnePrintsTwoLinesModeTwoNothing) {
    pxo_SetErrMode(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pxo_CreateImage(10, 10, 0), nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the text stops at the bracket because the number
    // after it is not pinned.
    EXPECT_EQ(out.rfind("Pixora ERROR: -10 (Bad input image param)\n\tin function , pxo_alloc(", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

    testing::internal::CaptureStderr();
    // Code -1 prints just a "called from" line, a null function name becomes <unknown>, a null
    // message becomes "no description", and code 0 prints nothing.
    pxo_Error(-1, nullptr, nullptr, nullptr, 7);
    pxo_Error(-3, "f", nullptr, "m", 9);
    pxo_Error(0, "f", "x", "m", 9);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "\tcalled from <unknown>, (7)\nPixora ERROR: -3 (no description)\n\tin function f, m(9)\n");

    pxo_SetErrMode(2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pxo_CreateImage(10, 10, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pxo_SetErrMode(0), 2);
    EXPECT_EQ(pxo_GetErrMode(), 0);
}

TEST(PixoraErrors, DefaultModeEndsTheProcess) {
    // The death test runs the call in a child process, so the exit does not end the test run. It
    // needs mode 0 on this thread.
    EXPECT_EXIT(pxo_CreateImage(1, 1, 0), testing::ExitedWithCode(EXIT_FAILURE), "Terminating the application...");
    // Code 0 is no report, even in mode 0.
    pxo_Error(0, "", "", "", 0);
}

namespace {
int CountA(int, const char *, const char *, const char *, int, void *u) {
    ++*static_cast<int *>(u);
    return 0;
}
}  // namespace

TEST(PixoraErrors, HandlerAndModeBelongToTheThread) {
    int a = 0, b = 0;
    // Starts non-null so that the null check below proves the call wrote to it.
    void *prevUser = &a;
    pxo_RedirectError(CountA, &a, &prevUser);
    EXPECT_EQ(prevUser, nullptr);
    pxo_SetErrMode(1);
    std::thread other([&b] {
        EXPECT_EQ(pxo_GetErrMode(), 0);  // a new thread starts in mode 0
        pxo_RedirectError(CountA, &b, nullptr);
        pxo_SetErrMode(1);
        for (int i = 0; i < 3; ++i) pxo_Error(-5, "", "", "", 0);
    });
    // The join must come before b is read, and before the single report that has to count in a
    // alone.
    other.join();
    pxo_Error(-5, "", "", "", 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    void *user = nullptr;
    // Passing null removes the handler and hands back the old one with its user pointer, leaving
    // the thread without a reference to the local a.
    EXPECT_EQ(pxo_RedirectError(nullptr, nullptr, &user), &CountA);
    EXPECT_EQ(user, &a);
    pxo_SetErrMode(0);
}

TEST(PixoraVersion, TextAndTruncation) {
    const std::string text = "PxoImage Ver 0.9.8 Bate,2012-06-02";
    // Without a buffer the result is the size to allocate, terminator included: 34 + 1 = 35. With
    // a buffer it is 34 even when the text was cut, so comparing it with the buffer size reveals
    // truncation.
    EXPECT_EQ(pxo_GetVersion(nullptr, 0), int(text.size() + 1));
    char buf[64];
    EXPECT_EQ(pxo_GetVersion(buf, 5), int(text.size()));
    EXPECT_STREQ(buf, "PxoI");
    EXPECT_EQ(pxo_GetVersion(buf, sizeof buf), int(text.size()));
    EXPECT_EQ(buf, text);
}
