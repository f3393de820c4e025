// Stroke thickening: dark strokes widen by the erosion radius, paper stays the
// input's own bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "file_test_util.h"
#include "zuvedezo.h"

namespace {

// Paper at 225 with a little sensor noise, one-pixel strokes at 50:
// a vertical one at x = 20 and a horizontal one at y = `across`.
ImagePtr Strokes(int type, uint32_t flags, uint32_t h = 48, uint32_t across = 30) {
    ImagePtr img(IL_CreateImage(type, nullptr, 64, 0, h, 300, 300, flags, 0));
    const int n = type == IL_TYPE_RGB24 ? 3 : 1;
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *r = IL_Row(img.get(), y);
        for (uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < n; ++c) {
                seed = seed * 1103515245u + 12345u;
                const bool ink = (x == 20 && y > 4 && y + 4 < h) || (y == across && x > 4 && x < 60);
                r[x * n + c] = uint8_t(ink ? 50 + c * 10 : 223 + (seed >> 16) % 5 - c * 20);
            }
    }
    return img;
}

}  // namespace

// Also on a tall page with the horizontal stroke next to stored row 256 either
// way up, where the filter may work in pieces: it thickens on both sides.
TEST(MorphologyFilter, ThickensStrokesKeepsPaper) {
    const struct {
        uint32_t h, across;
    } pages[] = {{48, 30}, {513, 257}};
    for (const auto &pg : pages) {
        for (int type : {IL_TYPE_GRAY8, IL_TYPE_RGB24})
            for (uint32_t flags : {0u, (uint32_t)IL_FLAG_BOTTOMUP}) {
                ImagePtr img = Strokes(type, flags, pg.h, pg.across);
                IL_IMAGE out = nullptr;
                ASSERT_EQ(IL_MorphologyFilter(img.get(), &out, 2, 0, nullptr), 0) << type;
                ImagePtr r(out);
                ASSERT_TRUE(r);
                EXPECT_EQ(r->block->type, (uint32_t)type);
                const int n = type == IL_TYPE_RGB24 ? 3 : 1;
                int thick = 0, near = 0, kept = 0, away = 0;
                for (uint32_t y = pg.across - 22; y < pg.across + 10; ++y)
                    for (uint32_t x = 8; x < 56; ++x) {
                        const int dx = std::abs(int(x) - 20), dy = std::abs(int(y) - int(pg.across));
                        for (int c = 0; c < n; ++c) {
                            const uint32_t a = Sample(img.get(), x, y, c), b = Sample(r.get(), x, y, c);
                            if (dx <= 2 || dy <= 2) ++near, thick += b <= 50u + c * 10;
                            if (dx > 8 && dy > 8) ++away, kept += a == b;
                        }
                    }
                EXPECT_EQ(thick, near) << type << " " << flags << " " << pg.h;
                EXPECT_EQ(kept, away) << type << " " << flags << " " << pg.h;
            }
    }
}

TEST(MorphologyFilter, RefusalsAndTheHandedOverInput) {
    ImagePtr img = Strokes(IL_TYPE_GRAY8, 0);
    IL_IMAGE out = nullptr;
    EXPECT_EQ(IL_MorphologyFilter(nullptr, &out, 1, 0, nullptr), IL_ERR_PARAM);
    EXPECT_EQ(IL_MorphologyFilter(img.get(), nullptr, 1, 0, nullptr), IL_ERR_PARAM);
    IL_IMAGE busy = img.get();
    EXPECT_EQ(IL_MorphologyFilter(img.get(), &busy, 1, 0, nullptr), IL_ERR_PARAM);

    // A flagged input is gone after success and after a refused radius (the
    // leak checker watches both).
    for (int radius : {1, 0}) {
        IL_IMAGE own = Strokes(IL_TYPE_GRAY8, 0).release();
        own->flags |= IL_FLAG_HANDOVER;
        out = nullptr;
        const int rc = IL_MorphologyFilter(own, &out, radius, 0, nullptr);
        EXPECT_EQ(rc, radius ? 0 : IL_ERR_PARAM);
        ImagePtr r(out);
        if (r) { EXPECT_EQ(r->flags & IL_FLAG_HANDOVER, 0u); }
    }

    ImagePtr one(IL_CreateImage(IL_TYPE_GRAY8, nullptr, 1, 0, 1, 300, 300, 0, 0));
    IL_Row(one.get(), 0)[0] = 40;
    out = nullptr;
    ASSERT_EQ(IL_MorphologyFilter(one.get(), &out, 3, 0, nullptr), 0);
    ImagePtr r(out);
    EXPECT_EQ(r->block->width, 1u);
}
