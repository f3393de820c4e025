/* Canvas and region lists.
 *
 *   IL_ExpandCanvas     the page placed on a larger canvas of one colour
 *   IL_FreeRegionList   releases the rectangles of a region list
 */
#include <cstdlib>

#include "processing/proc_internal.h"
#include "processing/weak_links.h"

using namespace zproc;

namespace {

// The margins record of IL_AddBorder as it travels by value (56 bytes, packed).
#pragma pack(push, 1)
struct BorderRecord {
    int32_t nUnit;
    double dLeft, dTop, dRight, dBottom;
    int32_t bRoundCorners;
    int32_t nRadius;
    uint8_t byColor[3];
    uint8_t reserved1;
    uint16_t wColor16[3];
    uint16_t reserved2;
};
#pragma pack(pop)
// The fields add up to 4 + 32 + 4 + 4 + 3 + 1 + 6 + 2 = 56 bytes. The record goes by value through
// a cast function pointer, where the compiler cannot check its layout against the callee.
static_assert(sizeof(BorderRecord) == 56, "margins record");

using AddBorderFn = int (*)(IL_IMAGE, IL_IMAGE *, uint32_t, BorderRecord);

// Pixel margins in the canvas colour; 16-bit channels take each byte x 257.
int AddMargins(IL_IMAGE img, IL_IMAGE *out, uint32_t colour, double left, double top, double right, double bottom) {
    BorderRecord b{};
    b.nUnit = 2;
    b.dLeft = left;
    b.dTop = top;
    b.dRight = right;
    b.dBottom = bottom;
    b.byColor[0] = b.byColor[1] = b.byColor[2] = 255;
    // Channel k comes from byte k of the colour, lowest first, so 0x80 becomes 128 * 257 = 32896
    // and 0xFF becomes 65535.
    for (int k = 0; k < 3; ++k) b.wColor16[k] = uint16_t(((colour >> (8 * k)) & 0xFF) * 257);
    const auto add = reinterpret_cast<AddBorderFn>(reinterpret_cast<void (*)()>(&IL_AddBorder));
    return add(img, out, colour & 0xFFFFFF, b);
}

}  // namespace

IL_API int IL_ExpandCanvas(IL_IMAGE image, IL_IMAGE *out, const IL_CANVAS_PARAM *param) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    const int64_t w = Width(image), h = Height(image);
    const int64_t ox = param->nOffsetX, oy = param->nOffsetY, W = param->nWidth, H = param->nHeight;
    // The page must lie wholly inside the canvas. The 64-bit values keep ox + w and oy + h from
    // overflowing.
    if (H < h || W < w || ox < 0 || oy < 0 || ox + w > W || oy + h > H) return IL_ERR_NOT_FOUND;
    if (!IL_AddBorder || !IL_CopyWithRowOrder) return IL_ERR_FAIL;
    KeepInput keep(image);
    IL_IMAGE c = nullptr;
    if (IL_CopyWithRowOrder(image, 0, &c) != IL_OK || !c) {
        if (c) IL_FreeImage(c);
        return IL_ERR_MEMORY;
    }
    Image top_down(c);
    const uint32_t colour = uint32_t(param->dwColor);
    IL_IMAGE a = nullptr;
    // Left, top and right margins go on first and the bottom one waits for a second pass. A 100 x
    // 50 page at (10, 5) on a 200 x 100 canvas gets 90 on the right here and 45 below later.
    if (int rc = AddMargins(top_down.get(), &a, colour, double(ox), double(oy), double(W - ox - w), 0.0)) {
        if (a) IL_FreeImage(a);
        return rc;
    }
    Image canvas(a);
    if (!canvas) return IL_ERR_FAIL;
    top_down.reset();
    // Equality means the bottom margin H - oy - h is zero, so the second pass is skipped.
    if (H - h != oy) {
        IL_IMAGE b = nullptr;
        if (int rc = AddMargins(canvas.get(), &b, colour, 0.0, 0.0, 0.0, double(H - oy - h))) {
            if (b) IL_FreeImage(b);
            return rc;
        }
        canvas.reset(b);
        if (!canvas) return IL_ERR_FAIL;
    }
    IL_IMAGE r = nullptr;
    const int rc = IL_CopyWithRowOrder(canvas.get(), (param->dwFlags & 0x04) ? 1 : 0, &r);
    if (rc != IL_OK || !r) {
        if (r) IL_FreeImage(r);
        return rc != IL_OK ? rc : IL_ERR_MEMORY;
    }
    *out = Cleared(r);
    // Reached on success alone; the error returns above leave without this call.
    keep.Consume();
    return IL_OK;
}

IL_API void IL_FreeRegionList(IL_REGION_LIST *list) {
    // The rectangles are released whatever the count says.
    if (!list) return;
    // The list record itself stays with the caller. Nulling the pointer afterwards makes a
    // repeated call harmless.
    std::free(list->pRects);
    list->pRects = nullptr;
}
