/* Orientation record helpers and page tiles.
 *
 *   IL_TileGridCount            tiles along one side
 *   IL_RankTilesByEdgeDensity   tiles of a 75-dpi copy sorted by Sobel edge share
 *   IL_BorderBlackRatio         black share of an 8-bit gray image's border
 *   zorient::Reports, Gray8, Turned
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "analysis/orient_internal.h"
#include "zuvedezo/il_convert.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace zorient {

// Supplies small helpers that the orientation methods share and ranks page tiles by how much edge
// detail they hold. The ranking reduces the image to 75 dpi, cuts it into a grid, runs EdgeChannel
// on each channel of a tile, merges the marked pixels and scales the tile's rectangle back to the
// input's pixels. Value 0 marks an edge in the edge maps and black in the border measure. Images
// returned from here are new ones, owned by whoever asked for them.
bool Reports() {
    uint16_t major = 0, minor = 0;
    RegisteredVersion(&major, &minor);
    return major > 1 || (major == 1 && minor >= 43);
}

// An input that is already gray is copied too, so the result can be changed or freed without
// touching the input; an invalid input gives null.
IL_IMAGE Gray8(IL_IMAGE image) {
    if (!Valid(image)) return nullptr;
    if (Type(image) == IL_TYPE_GRAY8) return CopyOf(image);
    KeepInput keep(image);
    IL_CONVERT_OPTIONS opt{image->flags & (IL_FLAG_PAD4 | IL_FLAG_BGR | IL_FLAG_BOTTOMUP), nullptr};
    return Cleared(IL_Convert(image, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}

IL_IMAGE Turned(IL_IMAGE image, uint64_t fill, double angle) {
    KeepInput keep(image);
    return Cleared(IL_Rotate_2(image, fill, 0, nullptr, nullptr, angle));
}

}  // namespace zorient

namespace {

// Sobel edges of one channel: 0 on edges and on the frame, 255 elsewhere.
void EdgeChannel(const IL_IMAGE_OBJECT *tile, int channel, int channels, uint8_t *edges, uint32_t W, uint32_t H) {
    // The outermost rows and columns are not rewritten below, so they count as edges in each tile,
    // and a tile under 3 pixels either way is edge throughout.
    std::fill(edges, edges + size_t(W) * H, uint8_t(0));
    for (uint32_t y = 1; y + 1 < H; ++y) {
        const uint8_t *a = StoredRow(tile, y - 1), *m = StoredRow(tile, y), *b = StoredRow(tile, y + 1);
        uint8_t *d = edges + size_t(y) * W;
        for (uint32_t x = 1; x + 1 < W; ++x) {
            const auto at = [&](const uint8_t *row, uint32_t xx) { return int(row[size_t(xx) * channels + channel]); };
            const int gx = -at(a, x - 1) + at(a, x + 1) - 2 * at(m, x - 1) + 2 * at(m, x + 1) - at(b, x - 1) + at(b, x + 1);
            const int gy = -at(a, x - 1) - 2 * at(a, x) - at(a, x + 1) + at(b, x - 1) + 2 * at(b, x) + at(b, x + 1);
            // Integer division puts the limit between 327 and 328. A vertical step of 100 gives gx
            // = 400, and 50 marks an edge; a step of 80 gives 40 and does not.
            d[x] = (std::abs(gx) + std::abs(gy)) / 8 <= 40 ? 255 : 0;
        }
    }
}

}  // namespace

// The limits are exclusive: 2000 gives 2 and 2001 gives 3. The result is at least 1, as the
// ranking demands of its grid.
IL_API int32_t IL_TileGridCount(int32_t size) {
    if (size > 5500) return 7;
    if (size > 4500) return 6;
    if (size > 3500) return 5;
    if (size > 3000) return 4;
    if (size > 2000) return 3;
    if (size > 1000) return 2;
    return 1;
}

IL_API int IL_BorderBlackRatio(IL_IMAGE image, float *ratio) {
    if (!Valid(image) || Type(image) != IL_TYPE_GRAY8 || !ratio) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    if (W == 0 || H == 0) return IL_ERR_PARAM;
    int64_t n = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint8_t *p = StoredRow(image, y);
        if (y == 0 || y + 1 == H) {
            for (uint32_t x = 0; x < W; ++x) n += p[x] == 0;
        } else {
            n += p[0] == 0;
            if (W > 1) n += p[W - 1] == 0;
        }
    }
    // Corners belong to two sides, hence the - 4: 10 by 8 gives 32. A single pixel would give 0,
    // which the max lifts to 1.
    const int64_t border = std::max<int64_t>(1, 2 * (int64_t(W) + H) - 4);
    *ratio = float(double(n) / double(border));
    return IL_OK;
}

IL_API int IL_RankTilesByEdgeDensity(IL_IMAGE image, int32_t columns, int32_t rows, IL_TILE_SCORE *tiles,
                                     int32_t marginX, int32_t marginY) {
    if (columns < 1 || rows < 1 || !Valid(image) || !tiles) return IL_ERR_PARAM;
    try {
        const float xScale = float(image->block->xres) / 75.0f, yScale = float(image->block->yres) / 75.0f;
        Image small(ReduceTo(image, 75));
        if (!small) return IL_ERR_FAIL;
        const int64_t W = Width(small.get()), H = Height(small.get());
        int64_t x0 = 0, y0 = 0, uw = W, uh = H;
        // Margins count in pixels of the 75-dpi copy and apply only below a quarter of the side:
        // 100 is accepted at W = 620 and leaves 420, but ignored at W = 400.
        if (4 * int64_t(marginX) < W && marginX > 0) x0 = marginX, uw = W - 2 * int64_t(marginX);
        if (4 * int64_t(marginY) < H && marginY > 0) y0 = marginY, uh = H - 2 * int64_t(marginY);
        // Rounding can push the last tile past the edge, so the far sides are clamped below: 620
        // in 3 columns gives 207, and the last right edge falls from 621 to 619.
        const int64_t tileW = int64_t(double(uw) / columns + 0.5), tileH = int64_t(double(uh) / rows + 0.5);
        const int channels = IL_ChannelCount(small.get());
        const int64_t inW = Width(image), inH = Height(image);
        std::vector<uint8_t> edges;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                const int64_t left = x0 + c * tileW, top = y0 + r * tileH;
                const int64_t right = std::min(left + tileW, W - 1), bottom = std::min(top + tileH, H - 1);
                const IL_RECT rect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
                Image tile(Cleared(IL_CopyRect(small.get(), &rect, 0, nullptr, nullptr)));
                if (!tile) return IL_ERR_FAIL;
                if (channels != 1 && channels != 3) return IL_ERR_PARAM;
                const uint32_t tw = Width(tile.get()), th = Height(tile.get());
                // An edge in one channel is enough to mark a pixel, so coloured detail of equal
                // brightness can still count.
                std::vector<uint8_t> combined(size_t(tw) * th, 255);
                edges.resize(size_t(tw) * th);
                for (int k = 0; k < channels; ++k) {
                    EdgeChannel(tile.get(), k, channels, edges.data(), tw, th);
                    Image e(NewImage(IL_TYPE_GRAY8, nullptr, tw, th, tile->block->xres, tile->block->yres, 0, 0));
                    if (!e) return IL_ERR_FAIL;
                    for (uint32_t y = 0; y < th; ++y) std::copy_n(&edges[size_t(y) * tw], tw, StoredRow(e.get(), y));
                    IL_IMAGE bw = nullptr;
                    const int rc = IL_Binarize(e.get(), &bw, 3);
                    Image b(bw);
                    if (rc != IL_OK) return rc;
                    Image g(zorient::Gray8(b.get()));
                    if (!g) return IL_ERR_FAIL;
                    for (uint32_t y = 0; y < th; ++y) {
                        const uint8_t *p = StoredRow(g.get(), y);
                        for (uint32_t x = 0; x < tw; ++x)
                            if (p[x] == 0) combined[size_t(y) * tw + x] = 0;
                    }
                }
                const int64_t black = std::count(combined.begin(), combined.end(), uint8_t(0));
                IL_TILE_SCORE &t = tiles[size_t(r) * size_t(columns) + size_t(c)];
                t.density = float(double(black) / double(std::max<int64_t>(1, int64_t(tw) * th)));
                // At 300 dpi the scale is 4, so a left edge of 207 becomes 828.
                t.rect.left = int32_t(left * xScale + 0.5f);
                t.rect.top = int32_t(top * yScale + 0.5f);
                t.rect.right = int32_t(std::min<int64_t>(int64_t(right * xScale + 0.5f), inW - 1));
                t.rect.bottom = int32_t(std::min<int64_t>(int64_t(bottom * yScale + 0.5f), inH - 1));
            }
        // Equal densities keep their row-by-row grid order. After the sort a tile's place is known
        // only from its rect.
        std::stable_sort(tiles, tiles + size_t(rows) * size_t(columns),
                         [](const IL_TILE_SCORE &a, const IL_TILE_SCORE &b) { return a.density > b.density; });
        return IL_OK;
    } catch (...) {
        return IL_ERR_FAIL;
    }
}
