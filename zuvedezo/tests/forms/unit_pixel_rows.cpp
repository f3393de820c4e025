// Row kernels on 24-bit pixels against their per-pixel rules: the rounded
// mean gray over every byte triple and on random rows at every length and
// offset, and the count of pixels dark in all three bytes at every level
// (rows of bytes just around the level, where one byte decides); the longest
// dark row run of a colour page against that of its largest-byte gray twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "simd/dark_pixels.h"
#include "simd/gray_rows.h"
#include "zuvedezo.h"

namespace {

TEST(PixelRows, MeanGrayMatchesThePixelRuleOnEveryTriple) {
    // One row per first byte: 65536 pixels walking the other two.
    std::vector<uint8_t> s(3 * 65536), d(65536);
    for (int a = 0; a < 256; ++a) {
        for (int i = 0; i < 65536; ++i) {
            s[3 * size_t(i)] = uint8_t(a);
            s[3 * size_t(i) + 1] = uint8_t(i >> 8);
            s[3 * size_t(i) + 2] = uint8_t(i);
        }
        zsimd::GrayRow(3, s.data(), d.data(), d.size());
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(d[size_t(i)], zsimd::GrayOfPixel<3>(uint8_t(a), uint8_t(i >> 8), uint8_t(i)))
                << a << " " << (i >> 8) << " " << (i & 255);
    }
}

TEST(PixelRows, MeanGrayMatchesThePixelRuleOnRandomRows) {
    std::mt19937 rng(7);
    std::vector<uint8_t> s(3 * 400 + 3), d(402);
    for (size_t n = 0; n <= 300; ++n)
        for (size_t off : {size_t(0), size_t(1)}) {
            for (auto &v : s) v = uint8_t(rng());
            std::fill(d.begin(), d.end(), uint8_t(0x5A));
            zsimd::GrayRow(3, s.data() + 3 * off, d.data() + off, n);
            for (size_t x = 0; x < n; ++x) {
                const uint8_t *p = s.data() + 3 * (off + x);
                ASSERT_EQ(d[off + x], zsimd::GrayOfPixel<3>(p[0], p[1], p[2])) << n << " " << x;
            }
            // Nothing written past the row or before it.
            for (size_t x = off + n; x < d.size(); ++x) ASSERT_EQ(d[x], 0x5A) << n;
            if (off) {
                ASSERT_EQ(d[0], 0x5A);
            }
        }
}

TEST(PixelRows, DarkPixelsCountsPixelsDarkInAllThreeBytes) {
    std::mt19937 rng(11);
    std::vector<uint8_t> s(3 * 260);
    for (int t = 0; t < 256; t += 3)
        for (size_t n : {size_t(0), size_t(1), size_t(21), size_t(22), size_t(63), size_t(64), size_t(65), size_t(128),
                         size_t(200), size_t(259)}) {
            // Bytes at, just below and just above the level, or anywhere.
            for (auto &v : s) {
                const int pick = int(rng() % 4);
                v = pick == 3 ? uint8_t(rng()) : uint8_t(std::clamp(t - 1 + pick, 0, 255));
            }
            size_t want = 0;
            for (size_t x = 0; x < n; ++x) want += s[3 * x] < t && s[3 * x + 1] < t && s[3 * x + 2] < t;
            ASSERT_EQ(zsimd::DarkPixels(s.data(), n, uint8_t(t)), want) << t << " " << n;
        }
}

TEST(PixelRows, ColourDarkRunIsThatOfTheLargestByteGrayAThirdRounded) {
    // Rows whose dark pixel counts wander in and out of the counted range, with
    // one light byte now and then keeping a pixel out; widths around 64 pixels.
    std::mt19937 rng(3);
    for (uint32_t w : {5u, 63u, 64u, 130u, 301u}) {
        const uint32_t h = 90;
        IL_IMAGE c = IL_CreateImage(IL_TYPE_RGB24, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0);
        IL_IMAGE g = IL_CreateImage(IL_TYPE_GRAY8, nullptr, w, 0, h, 300, 300, IL_FLAG_PAD4, 0);
        ASSERT_TRUE(c && g);
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t dark = uint32_t(rng() % (w / 2 + 2));
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t *p = IL_Row(c, y) + 3 * x;
                for (int k = 0; k < 3; ++k) p[k] = uint8_t(x < dark ? 40 + rng() % 50 : 150 + rng() % 100);
                if (rng() % 7 == 0) p[rng() % 3] = 120;
                IL_Row(g, y)[x] = std::max({p[0], p[1], p[2]});
            }
        }
        for (uint8_t t : {uint8_t(0), uint8_t(100), uint8_t(121), uint8_t(255)})
            for (int32_t margin : {-1, 0, 1, 4, int32_t(w)}) {
                const int32_t limit = int32_t(w / 3);
                const int32_t gray = IL_LongestDarkRowRun(g, t, margin, limit);
                EXPECT_EQ(IL_LongestDarkRowRun(c, t, margin, limit), int32_t(gray / 3.0 + 0.5))
                    << w << " " << int(t) << " " << margin;
            }
        IL_FreeImage(c);
        IL_FreeImage(g);
    }
}

}  // namespace
