// Rank selection of integers, and the denoise chains by kind number (each the
// chain it names, called through the exported name and the table slot).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "file_test_util.h"
#include "zuvedezo.h"

// Ranks count from 0 in descending order and equal values keep separate ranks. {5, 1, 5, 3} sorts
// to {5, 5, 3, 1}, so rank 1 is the second 5, rank 2 is 3 and rank 3 is 1.
TEST(NthLargestValue, RanksAndDescendingOrder) {
    const int32_t v[] = {5, 1, 5, 3};
    int32_t got = -1, sorted[4] = {};
    ASSERT_EQ(IL_NthLargestValue(v, nullptr, 4, 1, &got), 0);
    EXPECT_EQ(got, 5);
    ASSERT_EQ(IL_NthLargestValue(v, nullptr, 4, 2, &got), 0);
    EXPECT_EQ(got, 3);
    // One rank is asked for, yet a sorted buffer, when given, must receive the whole array in
    // descending order.
    ASSERT_EQ(IL_NthLargestValue(v, sorted, 4, 3, &got), 0);
    EXPECT_EQ(std::vector<int32_t>(sorted, sorted + 4), (std::vector<int32_t>{5, 5, 3, 1}));
    EXPECT_EQ(got, 1);
    // The value pointer may be null too, so a caller can use the function purely to sort.
    ASSERT_EQ(IL_NthLargestValue(v, sorted, 4, 0, nullptr), 0);
}

TEST(NthLargestValue, Refusals) {
    const int32_t v[] = {5, 1, 5, 3}, negative[] = {2, -1};
    int32_t got = 77;
    // With four values the legal ranks are 0 to 3, which makes 4 the first one past the end.
    for (int32_t index : {-1, 4, INT32_MAX}) EXPECT_EQ(IL_NthLargestValue(v, nullptr, 4, index, &got), IL_ERR_PARAM) << index;
    EXPECT_EQ(IL_NthLargestValue(nullptr, nullptr, 4, 0, &got), IL_ERR_PARAM);
    EXPECT_EQ(IL_NthLargestValue(v, nullptr, -1, 0, &got), IL_ERR_PARAM);
    EXPECT_EQ(IL_NthLargestValue(v, nullptr, 0, 0, &got), IL_ERR_PARAM);
    EXPECT_EQ(IL_NthLargestValue(negative, nullptr, 2, 0, &got), IL_ERR_PARAM);
    // None of the refused calls may write the output, so it still holds the 77 it started with.
    EXPECT_EQ(got, 77);
    // The count table cannot be had: -32767. A rank near either end needs no
    // table and is answered all the same.
    std::vector<int32_t> wide(200, 2);
    // One 60000 among 199 twos gives a wide range for few values, and rank 100 lies in the middle,
    // far from both ends.
    wide[0] = 60000;
    IL_SetAllocFailure(1, 0);
    EXPECT_EQ(IL_NthLargestValue(wide.data(), nullptr, 200, 100, &got), IL_ERR_MEMORY);
    EXPECT_EQ(got, 77);
    EXPECT_EQ(IL_NthLargestValue(wide.data(), nullptr, 200, 0, &got), 0);
    EXPECT_EQ(got, 60000);
    // The forced failure is switched off here because it is set apart from any single call and
    // would otherwise reach later allocations.
    IL_SetAllocFailure(0, 0);
}

// Small ranges (count table) and column energies near 2^31 (no table of that
// size): the same answers as a plain sort.
TEST(NthLargestValue, AnyRangeAgreesWithASort) {
    // The fixed seed gives the same values on every run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int32_t range : {10, 70000, 2000000000}) {
        std::vector<int32_t> v(3001);
        // The remainder is taken unsigned, and the largest range, 2000000000, is below 2^31, so
        // the cast cannot produce the negative values that the function refuses.
        for (int32_t &x : v) x = int32_t(rng() % uint32_t(range));
        std::vector<int32_t> want = v, got(v.size());
        std::sort(want.begin(), want.end(), std::greater<int32_t>());
        int32_t med = -1;
        // Rank 1500 of 3001 is the median, with 1500 values on either side. The sorted output is
        // requested in the same call.
        ASSERT_EQ(IL_NthLargestValue(v.data(), got.data(), int32_t(v.size()), 1500, &med), 0) << range;
        EXPECT_EQ(got, want) << range;
        EXPECT_EQ(med, want[1500]);
        // These ranks run without a sorted buffer and cover the first, one near the top and the
        // last.
        for (int32_t index : {0, 7, 3000}) {
            ASSERT_EQ(IL_NthLargestValue(v.data(), nullptr, int32_t(v.size()), index, &med), 0);
            EXPECT_EQ(med, want[size_t(index)]) << range << " " << index;
        }
    }
}

namespace {

// Each stored byte has a 1 in 13 chance of being replaced, so the channels of a colour pixel are
// hit independently. The generator is seeded on each call, so equal arguments give equal noise.
ImagePtr NoisyPage(int type, uint32_t dpi, uint32_t h = 70) {
    ImagePtr img = MakeImage(type, 90, h, 0, dpi, true);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        for (uint32_t i = 0; i < IL_BytesPerPixel(type) * 90u; ++i)
            if (rng() % 13 == 0) r[i] = uint8_t(rng() & 0xFF);
    }
    return img;
}

// The chain a kind names, called directly.
int Chain(int kind, IL_IMAGE img, IL_IMAGE *out, const IL_DENOISE_PARAM &p, const int32_t *cancel) {
    switch (kind) {
        case 0:
            // Each pair travels in one 64-bit word, entry 1 in the upper half and entry 0 in the
            // lower: window {2, 1} becomes 2^32 + 2. The widening must come before the shift by
            // 32.
            return IL_SigmaFilter(img, out, (uint64_t(p.window[1]) << 32) | p.window[0],
                                  (uint64_t(p.sigma[1]) << 32) | p.sigma[0], 0, 0, 0,
                                  reinterpret_cast<const volatile uint32_t *>(cancel));
        case 1: {
            IL_IMAGE mid = nullptr;
            // The second filter runs only if the first succeeded, so an error or a stop in the
            // first is what the caller gets. The intermediate image is released on both paths.
            int rc = IL_FilterByKind(img, &mid, 0, 7, cancel);
            if (rc == 0) rc = IL_ApplyFilter(mid, out, 19);
            IL_FreeImage(mid);
            return rc;
        }
        case 2: return IL_FilterByKind(img, out, 0, 9, cancel);
        // The argument is the resolution over 200, rounded to nearest by integer division: 200
        // gives 300 / 200 = 1, 300 gives 400 / 200 = 2 and 600 gives 700 / 200 = 3.
        default: return IL_FilterByKind(img, out, int((img->block->xres + 100) / 200), 10, cancel);
    }
}

using Denoise = int (*)(IL_IMAGE, IL_IMAGE *, int32_t, const IL_DENOISE_PARAM *, const int32_t *);

}  // namespace

// Pages short and tall (the tall ones may be worked in pieces of rows), at
// resolutions up to the largest windows.
TEST(DenoiseByKind, EachKindIsItsChain) {
    // Chain reads only the window and sigma pairs, so a first field of 0xDEAD that influenced the
    // result would show up as a difference.
    const IL_DENOISE_PARAM p = {0xDEAD, {2, 1}, {20, 1}};
    const Denoise slot = reinterpret_cast<Denoise>(IL_GetFunctionTable()[231]);
    ASSERT_EQ(reinterpret_cast<void *>(slot), reinterpret_cast<void *>(&IL_DenoiseByKind));
    for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24}) {
        for (const auto &[dpi, h] : {std::pair{200u, 70u}, {300u, 70u}, {300u, 600u}, {600u, 600u}}) {
            ImagePtr img = NoisyPage(type, dpi, h);
            for (int kind = 0; kind <= 3; ++kind) {
                SCOPED_TRACE(testing::Message() << "type " << type << " dpi " << dpi << " rows " << h << " kind " << kind);
                IL_IMAGE a = nullptr, b = nullptr;
                const int ra = slot(img.get(), &a, kind, &p, nullptr);
                const int rb = Chain(kind, img.get(), &b, p, nullptr);
                // Ownership is taken before the checks, because a failing ASSERT leaves the test
                // at once and would leak both images.
                ImagePtr ia(a), ib(b);
                EXPECT_EQ(ra, rb);
                // Two equal failures would satisfy the comparison above, so success is demanded
                // separately.
                ASSERT_EQ(ra, 0);
                EXPECT_TRUE(SamePixels(ia.get(), ib.get()));
                // The output must also differ from the input, otherwise two chains that merely
                // copied the page would pass.
                EXPECT_FALSE(SamePixels(ia.get(), img.get()));
            }
        }
    }
}

TEST(DenoiseByKind, RefusalsOtherKindsAndCancel) {
    const IL_DENOISE_PARAM p = {0, {1, 1}, {20, 1}};
    ImagePtr img = NoisyPage(IL_TYPE_GRAY8, 300);
    IL_IMAGE out = nullptr, busy = img.get();
    // An unknown kind is reported as IL_ERR_MEMORY, unlike the bad pointers below, which give
    // IL_ERR_PARAM.
    for (int kind : {4, -1, 99}) {
        EXPECT_EQ(IL_DenoiseByKind(img.get(), &out, kind, &p, nullptr), IL_ERR_MEMORY) << kind;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(IL_DenoiseByKind(nullptr, &out, 1, &p, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_DenoiseByKind(img.get(), nullptr, 1, &p, nullptr), IL_ERR_PARAM);
    // The output slot must be null on entry; one that already holds an image is refused.
    EXPECT_EQ(IL_DenoiseByKind(img.get(), &busy, 1, &p, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_DenoiseByKind(img.get(), &out, 1, nullptr, nullptr), IL_ERR_PARAM);
    const int32_t stop = 1;
    for (int kind = 1; kind <= 3; ++kind) {
        // A nonzero cancel flag ends the call with the positive code 1 and no image, which callers
        // must tell apart from the error codes.
        EXPECT_EQ(IL_DenoiseByKind(img.get(), &out, kind, &p, &stop), 1) << kind;
        EXPECT_EQ(out, nullptr);
    }
    ImagePtr one = MakeImage(IL_TYPE_GRAY8, 1, 1);
    for (int kind = 0; kind <= 3; ++kind) {
        const int rc = IL_DenoiseByKind(one.get(), &out, kind, &p, nullptr);
        ImagePtr r(out);
        // The slot is cleared once the image has an owner, since the next call would refuse a slot
        // that is not null.
        out = nullptr;
        EXPECT_TRUE(rc == 0 || rc < 0) << kind;
        EXPECT_EQ(rc == 0, r != nullptr) << kind;
    }
}
