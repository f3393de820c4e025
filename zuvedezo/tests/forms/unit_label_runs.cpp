// Run labels of a gray image thresholded on the fly, linked to the image
// library's archive where this internal labelling lives: against the
// thresholded image labelled through the exported call.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "processing/label_runs.h"
#include "zuvedezo.h"

namespace {

struct Freed {
    uint32_t *map = nullptr;
    IL_RECT *rects = nullptr;
    int32_t *counts = nullptr;
    ~Freed() { IL_FreeComponentLabels(&map, &rects, &counts); }
};

}  // namespace

TEST(LabelRunsBelow, AgreesWithTheThresholdedImage) {
    // Odd widths around the 64-byte steps, levels 1 (runs of 0), mid and 255;
    // blobs, noise and full rows of ink.
    std::mt19937 rng(54);
    const struct {
        uint32_t w, h;
        int level;
    } cases[] = {{1, 1, 128}, {1, 37, 1}, {63, 9, 200}, {64, 20, 1}, {65, 17, 255}, {129, 40, 128}, {200, 3, 90}, {301, 51, 60}};
    for (const auto &c : cases) {
        IL_IMAGE g = IL_CreateImage(IL_TYPE_GRAY8, nullptr, c.w, 0, c.h, 300, 300, IL_FLAG_PAD4, 0);
        ASSERT_NE(g, nullptr);
        IL_IMAGE t = IL_CreateImage(IL_TYPE_GRAY8, nullptr, c.w, 0, c.h, 300, 300, IL_FLAG_PAD4, 0);
        const int mode = int(rng() % 3);
        for (uint32_t y = 0; y < c.h; ++y) {
            uint8_t *p = IL_Row(g, y), *q = IL_Row(t, y);
            for (uint32_t x = 0; x < c.w; ++x) {
                uint8_t v = uint8_t(rng());
                if (mode == 1) v = ((x / 7 + y / 5) % 3 == 0) ? uint8_t(rng() % 40) : uint8_t(180 + rng() % 76);
                if (mode == 2 && y % 4 == 1) v = 0;
                p[x] = v;
                q[x] = v < c.level ? 0 : 255;
            }
        }
        Freed want, got;
        int32_t nw = -1, ng = -1;
        ASSERT_EQ(IL_LabelConnectedComponents(t, &want.map, &want.rects, &want.counts, &nw), 0);
        std::vector<uint32_t> runs, rows;
        ASSERT_EQ(zproc::LabelRunsBelow(g, uint8_t(c.level), runs, rows, &got.rects, &got.counts, &ng), 0);
        ASSERT_EQ(ng, nw) << c.w << "x" << c.h;
        for (int32_t k = 0; k <= nw; ++k) {
            EXPECT_EQ(got.counts[k], want.counts[k]) << k;
            EXPECT_EQ(got.rects[k].left, want.rects[k].left) << k;
            EXPECT_EQ(got.rects[k].top, want.rects[k].top) << k;
            EXPECT_EQ(got.rects[k].right, want.rects[k].right) << k;
            EXPECT_EQ(got.rects[k].bottom, want.rects[k].bottom) << k;
        }
        // Every run in raster order: its label from the map, where its row's runs start.
        ASSERT_EQ(rows.size(), size_t(c.h) + 1);
        size_t k = 0;
        for (uint32_t y = 0; y < c.h; ++y) {
            EXPECT_EQ(rows[y], k) << "row " << y;
            const uint8_t *q = IL_Row(t, y);
            for (uint32_t x = 0; x < c.w; ++x)
                if (q[x] == 0 && (x == 0 || q[x - 1] != 0)) {
                    ASSERT_LT(k, runs.size());
                    EXPECT_EQ(runs[k++], want.map[size_t(y) * c.w + x]) << x << "," << y;
                }
        }
        EXPECT_EQ(rows[c.h], k);
        EXPECT_EQ(runs.size(), k);
        IL_FreeImage(g);
        IL_FreeImage(t);
    }
}
