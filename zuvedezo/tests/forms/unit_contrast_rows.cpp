// Row kernels of the region locators' contrast map, linked to the image
// library's archive where they live: the histogram counted near the top
// level and the contrast written with its histogram, each against a plain
// count and the plain formula on rows of paper, near-paper, ink and noise.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "simd/contrast_count.h"
#include "simd/count_near_top.h"

namespace {

using Tables = uint64_t[zsimd::kHistogramTables][256];

std::vector<uint64_t> Summed(const Tables &t) {
    std::vector<uint64_t> h(256, 0);
    for (const auto &table : t)
        for (int v = 0; v < 256; ++v) h[size_t(v)] += table[v];
    return h;
}

// Row kinds: all 255, all within the top band, the band's lowest level and
// the one below it, paper with a few ink bytes, uniform noise.
enum Kind { kPaper, kNearTop, kBandEdge, kSpeckled, kNoise };

uint8_t Sample(Kind k, std::mt19937 &rng, size_t x) {
    switch (k) {
    case kPaper: return 255;
    case kNearTop: return uint8_t(255 - rng() % zsimd::kNearTopBand);
    case kBandEdge: return uint8_t(x % 3 == 0 ? 256 - zsimd::kNearTopBand - (rng() % 2) : 255);
    case kSpeckled: return uint8_t(rng() % 97 == 0 ? rng() % 200 : 255 - rng() % 4);
    default: return uint8_t(rng());
    }
}

const size_t kLengths[] = {0, 1, 63, 64, 65, 127, 128, 200, 1001, 2480};
const Kind kKinds[] = {kPaper, kNearTop, kBandEdge, kSpeckled, kNoise};

}  // namespace

TEST(ContrastRows, NearTopCountsEqualAPlainCount) {
    std::mt19937 rng(7);
    for (Kind k : kKinds)
        for (size_t n : kLengths)
            for (size_t offset : {0, 1, 37}) {
                std::vector<uint8_t> row(n + offset);
                for (size_t x = 0; x < row.size(); ++x) row[x] = Sample(k, rng, x);
                Tables t = {};
                zsimd::CountBytesNearTop(row.data() + offset, n, t);
                std::vector<uint64_t> want(256, 0);
                for (size_t x = offset; x < row.size(); ++x) ++want[row[x]];
                EXPECT_EQ(Summed(t), want) << "kind " << k << " length " << n << " offset " << offset;
            }
}

TEST(ContrastRows, CountedContrastEqualsTheFormulaAndItsHistogram) {
    std::mt19937 rng(11);
    for (Kind k : kKinds)
        for (size_t n : kLengths) {
            // The map 255 - (g - m) takes the row kind's levels: m = g - (255 - level), never above g.
            std::vector<uint8_t> g(n), want(n), d(n + 1, 0xA5);
            std::vector<std::vector<uint8_t>> r(5, std::vector<uint8_t>(n));
            for (size_t x = 0; x < n; ++x) {
                want[x] = Sample(k, rng, x);
                const unsigned gap = 255u - want[x];
                g[x] = uint8_t(gap + rng() % (256 - gap));
                const size_t at = rng() % 5;
                for (size_t i = 0; i < 5; ++i)
                    r[i][x] = uint8_t(i == at ? g[x] - gap : g[x] - gap + rng() % (256 - (g[x] - gap)));
            }
            const uint8_t *rows[5] = {r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data()};
            Tables t = {};
            zsimd::ContrastCounted(g.data(), rows, d.data(), n, t);
            EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + long(n)), want) << "kind " << k << " length " << n;
            EXPECT_EQ(d[n], 0xA5) << "written past the row";
            std::vector<uint64_t> h(256, 0);
            for (uint8_t v : want) ++h[v];
            EXPECT_EQ(Summed(t), h) << "kind " << k << " length " << n;
        }
}
