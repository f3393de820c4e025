/* Projections of two-level 8-bit gray images: ink (0) counts per row or per
 * column, cut into bands of consecutive non-empty lines.
 *
 *   IL_HorizontalProjection, IL_VerticalProjection   bands of rows, of columns
 *   IL_GetProjection, IL_FreeProjection              bands of a rectangle; release
 */
#include <cstdlib>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_projection.h"

using namespace zproc;

namespace {

// Finds runs of rows or columns that contain ink in an 8-bit gray image. Each projection counts
// the zero pixels per line, blanks lines under the minimum and passes the counts to Bands, which
// turns each remaining run into a rectangle with its ink total. The rectangle variant cuts out a
// copy and hands it to one of the other two. The caller must pass a null band pointer and owns the
// returned array until it goes to IL_FreeProjection.
bool BadProjectionArgs(IL_IMAGE image, IL_PROJECT_INFO **bands) {
    return !Valid(image) || Type(image) != IL_TYPE_GRAY8 || !bands || *bands;
}

// Picture row y, whatever the storage order.
const uint8_t *PictureRow(const IL_IMAGE_OBJECT *img, uint32_t y) {
    // In a bottom-up image of 100 rows, picture row 0 is stored row 99.
    return StoredRow(img, (img->flags & kBottomUp) ? Height(img) - 1 - y : y);
}

// Bands of the non-zero runs of `counts`; `rows` tells how a band is spanned.
int Bands(const std::vector<int64_t> &counts, bool rows, uint32_t across, int32_t *count, IL_PROJECT_INFO **bands) {
    std::vector<IL_PROJECT_INFO> found;
    // Runs are separated by at least one empty line, so five lines hold at most three.
    found.reserve((counts.size() + 1) / 2);
    for (size_t i = 0; i < counts.size();) {
        if (counts[i] == 0) {
            ++i;
            continue;
        }
        size_t j = i;
        int64_t sum = 0;
        while (j < counts.size() && counts[j] != 0) sum += counts[j++];
        IL_PROJECT_INFO b{};
        // The total is summed in 64 bits and capped to fit the 32-bit field.
        b.count = int32_t(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum);
        if (rows)
            b.rect = {0, int32_t(i), int32_t(across), int32_t(j - 1)};
        else
            b.rect = {int32_t(i), 0, int32_t(j - 1), int32_t(across)};
        found.push_back(b);
        i = j;
    }
    // A blank image is a success: *bands stays null and *count is not written, so callers should
    // test the pointer.
    if (found.empty()) return IL_OK;
    // Must come from malloc, because IL_FreeProjection releases it with std::free.
    auto *list = static_cast<IL_PROJECT_INFO *>(std::malloc(found.size() * sizeof(IL_PROJECT_INFO)));
    if (!list) return IL_ERR_FAIL;
    for (size_t k = 0; k < found.size(); ++k) list[k] = found[k];
    *bands = list;
    if (count) *count = int32_t(found.size());
    return IL_OK;
}

// A count that is not 0 but below the minimum counts as an empty line.
void ApplyMinimum(std::vector<int64_t> &counts, int32_t minimum) {
    // Blanking a faint line splits the band around it. A minimum of 1 or less changes nothing.
    for (auto &c : counts)
        if (c != 0 && c < minimum) c = 0;
}

}  // namespace

IL_API int IL_HorizontalProjection(IL_IMAGE image, int32_t minimum, int32_t *count, IL_PROJECT_INFO **bands) {
    if (BadProjectionArgs(image, bands)) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    std::vector<int64_t> counts(H, 0);
    for (uint32_t y = 0; y < H; ++y) {
        // Picture order matters here, since the row index becomes the band's top and bottom.
        const uint8_t *p = PictureRow(image, y);
        int64_t n = 0;
        for (uint32_t x = 0; x < W; ++x) n += p[x] == 0;
        counts[y] = n;
    }
    ApplyMinimum(counts, minimum);
    return Bands(counts, true, W, count, bands);
}

IL_API int IL_VerticalProjection(IL_IMAGE image, int32_t minimum, int32_t *count, IL_PROJECT_INFO **bands) {
    if (BadProjectionArgs(image, bands)) return IL_ERR_PARAM;
    const uint32_t W = Width(image), H = Height(image);
    std::vector<int64_t> counts(W, 0);
    for (uint32_t y = 0; y < H; ++y) {
        // Column totals do not depend on row order, so stored rows will do.
        const uint8_t *p = StoredRow(image, y);
        for (uint32_t x = 0; x < W; ++x) counts[x] += p[x] == 0;
    }
    ApplyMinimum(counts, minimum);
    return Bands(counts, false, H, count, bands);
}

IL_API int IL_GetProjection(IL_IMAGE image, IL_PROJECTION_DIRECTION direction, const IL_RECT *rect, int32_t minimum,
                            int32_t *count, IL_PROJECT_INFO **bands) {
    if (BadProjectionArgs(image, bands)) return IL_ERR_PARAM;
    // Bands are measured on the cut-out, so their coordinates are relative to its corner and not
    // to the image.
    Image copy(IL_CopyRect(image, rect, 0, nullptr, nullptr));
    if (!copy) return IL_ERR_FAIL;
    if (direction == IL_PROJECTION_HORIZONTAL) return IL_HorizontalProjection(copy.get(), minimum, count, bands);
    if (direction == IL_PROJECTION_VERTICAL) return IL_VerticalProjection(copy.get(), minimum, count, bands);
    return IL_ERR_PARAM;
}

IL_API int IL_FreeProjection(IL_PROJECT_INFO **bands) {
    if (!bands) return IL_ERR_PARAM;
    // Freeing null is harmless, and the reset below makes a second call harmless and the pointer
    // fit for another projection.
    std::free(*bands);
    *bands = nullptr;
    return IL_OK;
}
