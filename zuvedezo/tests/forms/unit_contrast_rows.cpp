// The region locators' contrast map, linked to the image library's archive
// where its parts live: the histogram counted near the top level and the
// contrast written with its histogram against a plain count and the plain
// formula on rows of paper, near-paper, ink and noise; the map's components
// against their definition through the exported calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/cust_internal.h"
#include "simd/contrast_count.h"
#include "simd/count_near_top.h"
#include "zuvedezo.h"

namespace {

using Tables = uint64_t[zsimd::kHistogramTables][256];

std::vector<uint64_t> Summed(const Tables &t) {
    std::vector<uint64_t> h(256, 0);
    for (const auto &table : t)
        for (int v = 0; v < 256; ++v) h[size_t(v)] += table[v];
    return h;
}

// Row kinds: all 255, all within the top band, the band's lowest level and
// the one below it, paper with a few ink bytes, uniform noise, noise of a
// few levels around a middle level and at the very bottom.
enum Kind { kPaper, kNearTop, kBandEdge, kSpeckled, kNoise, kNoisyMid, kNoisyDark };

uint8_t Sample(Kind k, std::mt19937 &rng, size_t x) {
    switch (k) {
    case kPaper: return 255;
    case kNearTop: return uint8_t(255 - rng() % zsimd::kNearTopBand);
    case kBandEdge: return uint8_t(x % 3 == 0 ? 256 - zsimd::kNearTopBand - (rng() % 2) : 255);
    case kSpeckled: return uint8_t(rng() % 97 == 0 ? rng() % 200 : 255 - rng() % 4);
    case kNoisyMid: return uint8_t(120 + int(rng() % 17) - 8);
    case kNoisyDark: return uint8_t(rng() % 12);
    default: return uint8_t(rng());
    }
}

const size_t kLengths[] = {0, 1, 63, 64, 65, 127, 128, 200, 1001, 2480};
const Kind kKinds[] = {kPaper, kNearTop, kBandEdge, kSpeckled, kNoise, kNoisyMid, kNoisyDark};

}  // namespace

TEST(ContrastRows, ByteCountsEqualAPlainCount) {
    // The general count and the one near the top level, on every row kind.
    std::mt19937 rng(7);
    for (Kind k : kKinds)
        for (size_t n : kLengths)
            for (size_t offset : {0, 1, 37}) {
                std::vector<uint8_t> row(n + offset);
                for (size_t x = 0; x < row.size(); ++x) row[x] = Sample(k, rng, x);
                std::vector<uint64_t> want(256, 0);
                for (size_t x = offset; x < row.size(); ++x) ++want[row[x]];
                Tables t = {}, u = {};
                zsimd::CountBytesNearTop(row.data() + offset, n, t);
                zsimd::CountBytes(row.data() + offset, n, u);
                EXPECT_EQ(Summed(t), want) << "near top: kind " << k << " length " << n << " offset " << offset;
                EXPECT_EQ(Summed(u), want) << "kind " << k << " length " << n << " offset " << offset;
            }
}

TEST(ContrastRows, ContrastRowsEqualTheFormulaAndTheirHistogram) {
    // Whole rows and rows with margins, written in place and packed by blocks.
    std::mt19937 rng(11);
    for (Kind k : kKinds)
        for (size_t W : kLengths) {
            if (W == 0) continue;
            // The map 255 - (g - m) takes the row kind's levels: m = g - (255 - level), never above g.
            std::vector<uint8_t> g(W), want(W);
            std::vector<std::vector<uint8_t>> r(5, std::vector<uint8_t>(W));
            for (size_t x = 0; x < W; ++x) {
                want[x] = Sample(k, rng, x);
                const unsigned gap = 255u - want[x];
                g[x] = uint8_t(gap + rng() % (256 - gap));
                const size_t at = rng() % 5;
                for (size_t i = 0; i < 5; ++i)
                    r[i][x] = uint8_t(i == at ? g[x] - gap : g[x] - gap + rng() % (256 - (g[x] - gap)));
            }
            const uint8_t *rows[5] = {r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data()};
            const std::pair<size_t, size_t> spans[] = {{0, W - 1}, {std::min<size_t>(3, W - 1), W - 1 - std::min<size_t>(5, W - 1) / 2}};
            for (const auto &[lo, hi] : spans) {
                if (lo > hi) continue;
                const std::string at = "kind " + std::to_string(k) + " width " + std::to_string(W) + " columns " +
                                       std::to_string(lo) + ".." + std::to_string(hi);
                std::vector<uint64_t> h(256, 0);
                for (size_t x = lo; x <= hi; ++x) ++h[want[x]];
                // In place: lo..hi written, nothing else.
                std::vector<uint8_t> d(W + 1, 0xA5);
                Tables t = {};
                zsimd::ContrastRow(g.data(), rows, d.data(), W, lo, hi, t, nullptr, nullptr);
                for (size_t x = 0; x <= W; ++x)
                    ASSERT_EQ(d[x], x >= lo && x <= hi ? want[x] : 0xA5) << at << " column " << x;
                EXPECT_EQ(Summed(t), h) << at;
                // Packed: every block holding a level below the band, whole, in order.
                const size_t blocks = (W + 63) / 64;
                std::vector<uint8_t> packed(64 * blocks, 0x5A);
                std::vector<uint64_t> marks((blocks + 63) / 64, 0);
                Tables u = {};
                const size_t kept = zsimd::ContrastRow(g.data(), rows, d.data(), W, lo, hi, u, marks.data(), packed.data());
                EXPECT_EQ(Summed(u), h) << at;
                size_t seen = 0;
                for (size_t b = 0; b < blocks; ++b) {
                    bool low = false;
                    for (size_t x = 64 * b; x < std::min(W, 64 * b + 64); ++x)
                        low |= x >= lo && x <= hi && want[x] < 256 - zsimd::kNearTopBand;
                    const bool marked = marks[b / 64] >> (b % 64) & 1;
                    if (low) {
                        ASSERT_TRUE(marked) << at << " block " << b;
                    }
                    if (!marked) continue;
                    for (size_t x = 64 * b; x < std::min(W, 64 * b + 64); ++x)
                        ASSERT_EQ(packed[64 * seen + x % 64], x >= lo && x <= hi ? want[x] : 255) << at << " column " << x;
                    ++seen;
                }
                EXPECT_EQ(kept, seen) << at;
            }
        }
}

namespace {

struct Labels {
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    ~Labels() { IL_FreeComponentLabels(&map, &rects, &counts); }
};

// The contrast components by their plain definition through the exported
// calls: gray of kind 3, its 5 x 5 minimum, 255 - |g - m| inside the margin
// and 255 outside, Otsu's level, the two levels, the components, nested ones
// widened.
std::vector<IL_RECT> PlainComponents(IL_IMAGE page, int32_t M) {
    IL_IMAGE g = nullptr, m = nullptr;
    EXPECT_EQ(IL_ConvertToGray(page, &g, 3), 0);
    EXPECT_EQ(IL_MinFilter(g, &m, 2, 0, nullptr, nullptr), 0);
    const int64_t W = g->block->width, H = g->block->height;
    for (int64_t y = 0; y < H; ++y) {
        uint8_t *p = IL_Row(g, uint32_t(y));
        const uint8_t *q = IL_Row(m, uint32_t(y));
        for (int64_t x = 0; x < W; ++x)
            p[x] = x >= M && y >= M && x <= W - M && y <= H - M ? uint8_t(255 - std::abs(p[x] - q[x])) : 255;
    }
    uint8_t t = 128;
    IL_OtsuThresholdValue(g, &t);
    EXPECT_EQ(IL_ThresholdReplace(g, t, 0, 255, 0), 0);
    Labels l;
    int32_t n = 0;
    EXPECT_EQ(IL_LabelConnectedComponents(g, nullptr, &l.rects, &l.counts, &n), 0);
    std::vector<IL_RECT> r(l.rects + 1, l.rects + 1 + n);
    zcust::AdoptContainers(r);
    IL_FreeImage(g);
    IL_FreeImage(m);
    return r;
}

}  // namespace

TEST(ContrastRows, ComponentsOfTheMapEqualThePlainDefinition) {
    // Frames on noisy paper (few blocks below the top band), a blank page, a
    // faint page (Otsu's level lands inside the band), heavy noise (most
    // blocks below it), widths around the 64-byte blocks and margins of 0,
    // the usual and more than half the page.
    enum Look { kFrames, kBlank, kFaint, kNoisy };
    const struct {
        uint32_t w, h;
        int32_t M;
        Look look;
    } cases[] = {{640, 480, 20, kFrames}, {640, 480, 20, kBlank}, {640, 480, 20, kFaint}, {640, 480, 20, kNoisy},
                 {1, 40, 0, kNoisy},      {63, 70, 3, kFrames},   {65, 70, 20, kNoisy},  {130, 90, 0, kFrames},
                 {200, 100, 120, kNoisy}, {129, 129, 64, kNoisy}};
    std::mt19937 rng(3);
    for (const auto &c : cases) {
        IL_IMAGE page = IL_CreateImage(IL_TYPE_RGB24, nullptr, c.w, 0, c.h, 300, 300, IL_FLAG_PAD4, 0);
        ASSERT_NE(page, nullptr);
        for (uint32_t y = 0; y < c.h; ++y) {
            uint8_t *p = IL_Row(page, y);
            for (uint32_t x = 0; x < c.w; ++x) {
                int v = 245 + int(rng() % 5);
                if (c.look == kBlank) v = 250;
                if (c.look == kFaint) v = ((x / 9 + y / 11) % 4 == 0) ? 244 : 252;
                if (c.look == kNoisy) v = int(rng() % 256);
                const bool frame = (x % 97 < 3 || y % 61 < 3) && x > 10 && y > 10;
                if (c.look == kFrames && frame) v = 40;
                for (int k = 0; k < 3; ++k) p[3 * x + k] = uint8_t(std::clamp(v + int(rng() % 7) - 3 * k, 0, 255));
            }
        }
        std::vector<IL_RECT> got;
        ASSERT_EQ(zcust::ContrastComponents(page, c.M, false, got), 0);
        const std::vector<IL_RECT> want = PlainComponents(page, c.M);
        ASSERT_EQ(got.size(), want.size()) << c.w << "x" << c.h << " M " << c.M << " look " << c.look;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].left, want[i].left) << i;
            EXPECT_EQ(got[i].top, want[i].top) << i;
            EXPECT_EQ(got[i].right, want[i].right) << i;
            EXPECT_EQ(got[i].bottom, want[i].bottom) << i;
        }
        IL_FreeImage(page);
    }
}
