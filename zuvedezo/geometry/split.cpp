/* Page splitting and tiling.
 *
 *   IL_SplitPage             a page cut in two at a length along one direction
 *   IL_SplitIntoTiles        an image cut into a grid of tiles or a list of rectangles
 *   IL_SplitPagesIntoTiles   several images cut into grids, tiles placed by an order table
 *
 * Every piece is an IL_CopyRect of the source. A source carrying the
 * hand-over flag is kept until the last piece is cut and freed then.
 */
#include <algorithm>
#include <vector>

#include "geometry/geometry_internal.h"
#include "processing/proc_internal.h"
#include "zuvedezo/il_geometry.h"

using namespace zproc;

namespace {

// Tile (row i, column j) of a c x r grid; the last column and row take the remainder.
IL_RECT GridTile(uint32_t W, uint32_t H, int32_t c, int32_t r, int32_t i, int32_t j) {
    // Integer division drops the remainder, and GridTile gives it to the last tile: W = 10 and c =
    // 3 make tw = 3 and the spans 0-3, 3-6 and 6-10. Callers make sure that c <= W and r <= H,
    // since otherwise tw or th would be 0 and the tiles before the last one empty.
    const int64_t tw = W / uint32_t(c), th = H / uint32_t(r);
    IL_RECT rc;
    rc.left = int32_t(j * tw);
    rc.right = int32_t(j == c - 1 ? W : (j + 1) * tw);
    rc.top = int32_t(i * th);
    rc.bottom = int32_t(i == r - 1 ? H : (i + 1) * th);
    return rc;
}

IL_IMAGE Cut(IL_IMAGE img, const IL_RECT &rc) { return Cleared(IL_CopyRect(img, &rc, 0, nullptr, nullptr)); }

// The most negative 32-bit value is excluded too, so the range is symmetric around 0.
bool FitsInt32(int64_t v) { return v >= -0x7FFFFFFFll && v <= 0x7FFFFFFFll; }

}  // namespace

IL_API int IL_SplitPage(IL_IMAGE image, IL_IMAGE *first, IL_IMAGE *second, int32_t direction, int32_t, int32_t,
                        IL_LENGTH position) {
    // Both outputs must be null on entry, so a handle the caller still holds is not overwritten.
    if (!Valid(image) || !first || !second || *first || *second) return IL_ERR_PARAM;
    const int32_t unit = position.nUnit;
    const double v = position.dValue;
    if (unit != 0 && unit != 1 && unit != 2 && unit != 5) return IL_ERR_PARAM;
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // lengths.
    if (!(v > 0)) return IL_ERR_MEMORY;
    int64_t g = 0;
    if (unit == 5) {
        if (!(v < 1)) return IL_ERR_MEMORY;
        if (direction != 0 && direction != 1) return IL_ERR_PARAM;
        // The fraction is truncated to whole pixels: 0.5 of 101 gives 50, while 0.001 of 500 gives
        // 0 and fails the g <= 0 test below.
        g = int64_t(v * (direction == 0 ? Width(image) : Height(image)));
    } else {
        zgeom::IL_LengthToPixels(&g, unit, image->block->xres, v);
    }
    if (g <= 0) return IL_ERR_MEMORY;
    // For units other than 5 a bad direction is noticed only here, so a length that is not
    // positive is reported first.
    if (direction != 0 && direction != 1) return IL_ERR_FAIL;
    const int64_t W = Width(image), H = Height(image);
    // With g at least 1 and below the extent, neither piece can be empty.
    if (g >= (direction == 0 ? W : H)) return IL_ERR_FAIL;
    const int32_t w = int32_t(W), h = int32_t(H), p = int32_t(g);
    // Right and bottom edges are exclusive, so the pieces share the cut coordinate without sharing
    // pixels: width 100 cut at 30 gives 0-30 and 30-100.
    const IL_RECT a = direction == 0 ? IL_RECT{0, 0, p, h} : IL_RECT{0, 0, w, p};
    const IL_RECT b = direction == 0 ? IL_RECT{p, 0, w, h} : IL_RECT{0, p, w, h};
    KeepInput keep(image);
    int rc = IL_OK;
    *first = Cut(image, a);
    if (!*first) {
        rc = IL_ERR_FAIL;
    } else {
        *second = Cut(image, b);
        // The first piece stays in *first when the second fails, and the caller has to release it.
        if (!*second) rc = IL_ERR_FAIL;
    }
    keep.Consume();
    return rc;
}

IL_API int IL_SplitIntoTiles(IL_IMAGE image, IL_IMAGE *tiles, int32_t columns, int32_t rows,
                             const IL_RECT_LIST *list) {
    if (!Valid(image) || !tiles) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    // A list takes precedence: columns and rows are then neither checked nor used. An empty list
    // succeeds without writing a tile.
    if (list) {
        if (list->nCount < 0 || (list->nCount > 0 && !list->pRects)) return IL_ERR_PARAM;
        // Units are checked for the whole list up front, so a bad one in a late entry is refused
        // before any tile is cut.
        for (int32_t i = 0; i < list->nCount; ++i) {
            const int32_t u = list->pRects[i].nUnit;
            if (u != 0 && u != 1 && u != 2 && u != 5) return IL_ERR_PARAM;
        }
    } else if (columns <= 0 || rows <= 0 || uint32_t(columns) > W || uint32_t(rows) > H) {
        return IL_ERR_PARAM;
    }
    KeepInput keep(image);
    int rc = IL_OK;
    if (list) {
        for (int32_t i = 0; i < list->nCount && rc == IL_OK; ++i) {
            const IL_UNIT_RECT &e = list->pRects[i];
            int64_t v[4] = {0, 0, 0, 0};
            const double in[4] = {e.dLeft, e.dTop, e.dRight, e.dBottom};
            for (int k = 0; k < 4; ++k) {
                // Clamping comes before the cast because converting an out-of-range double to
                // int64_t is undefined. The limit 4e12 lies beyond any 32-bit extent, so a clamped
                // value still fails the bounds test, and fmin turns NaN into 4e12 as well. Even k
                // scales by the width, odd k by the height.
                if (e.nUnit == 5)
                    v[k] = int64_t(std::fmax(-4e12, std::fmin(4e12, in[k] * (k % 2 ? H : W))));
                else
                    zgeom::IL_LengthToPixels(&v[k], e.nUnit, image->block->xres, in[k]);
            }
            // Left and top are bounded by right and bottom, so only the latter two need the 32-bit
            // test. Equal edges pass here and are left to the cut.
            if (v[0] < 0 || v[1] < 0 || v[0] > v[2] || v[2] > W || v[1] > v[3] || v[3] > H || !FitsInt32(v[2]) ||
                !FitsInt32(v[3])) {
                // Tiles cut for earlier entries stay in the array, and leaving by break still
                // reaches Consume.
                rc = IL_ERR_MEMORY;
                break;
            }
            tiles[i] = Cut(image, IL_RECT{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])});
            if (!tiles[i]) rc = IL_ERR_MEMORY;
        }
    } else {
        for (int32_t i = 0; i < rows && rc == IL_OK; ++i)
            for (int32_t j = 0; j < columns && rc == IL_OK; ++j) {
                // Tiles are stored row by row: with 3 columns, row 1 and column 2 go to index 5.
                IL_IMAGE &slot = tiles[size_t(i) * columns + j];
                slot = Cut(image, GridTile(W, H, columns, rows, i, j));
                if (!slot) rc = IL_ERR_MEMORY;
            }
    }
    keep.Consume();
    return rc;
}

IL_API int IL_SplitPagesIntoTiles(IL_IMAGE *images, IL_IMAGE *tiles, const IL_TILE_PARAM *param) {
    if (!images || !tiles || !param) return IL_ERR_PARAM;
    const int32_t c = param->nColumns, r = param->nRows, n = param->nImages;
    if (c <= 0 || r <= 0 || n < 0) return IL_ERR_PARAM;
    if (n == 0) return IL_OK;
    const int64_t total = int64_t(c) * r * n;
    if (!param->pOrder || total > 0x7FFFFFFF) return IL_ERR_PARAM;
    for (int32_t k = 0; k < n; ++k)
        if (!Valid(images[k])) return IL_ERR_PARAM;
    // Every tile needs its own place in the output: 1 <= entry <= total, each once.
    std::vector<bool> taken(size_t(total), false);
    // Accepting total distinct entries within 1..total makes the table a permutation, so no tile
    // overwrites another and a successful call fills every slot.
    for (int64_t k = 0; k < total; ++k) {
        const int32_t e = param->pOrder[k];
        if (e < 1 || e > total || taken[size_t(e - 1)]) return IL_ERR_PARAM;
        taken[size_t(e - 1)] = true;
    }
    // k runs on across images, because the order table lists image by image, then row, then
    // column.
    int64_t k = 0;
    for (int32_t m = 0; m < n; ++m) {
        IL_IMAGE img = images[m];
        const uint32_t W = Width(img), H = Height(img);
        // This size test runs only when the image's turn comes, so tiles of earlier images are
        // already in place when it fails.
        if (uint32_t(c) > W || uint32_t(r) > H) return IL_ERR_MEMORY;
        KeepInput keep(img);
        int rc = IL_OK;
        for (int32_t i = 0; i < r && rc == IL_OK; ++i)
            for (int32_t j = 0; j < c && rc == IL_OK; ++j, ++k) {
                // Entries are 1-based. With two images, 2 columns, 1 row and the order 1, 3, 2, 4,
                // the second tile of the first image goes to tiles[2] and the first tile of the
                // second image to tiles[1].
                IL_IMAGE &slot = tiles[param->pOrder[k] - 1];
                slot = Cut(img, GridTile(W, H, c, r, i, j));
                if (!slot) rc = IL_ERR_MEMORY;
            }
        // Consume comes before the error return, so a failed cut ends this image's hand-over the
        // same way as success; later images are not touched.
        keep.Consume();
        if (rc != IL_OK) return rc;
    }
    return IL_OK;
}
