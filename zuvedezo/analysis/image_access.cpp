/* Image accessors and rectangle helpers.
 *
 *   IL_GetWidth, IL_GetHeight     size of an image
 *   IL_RectWidth, IL_RectHeight   size of a rectangle given as two packed words
 *   IL_PasteRect                  a source image copied into a rectangle of a target
 *
 * Packed rectangles: the first word holds left (low half) and top (high
 * half), the second right and bottom; rows count from the displayed top.
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"

using namespace zproc;

namespace {
int32_t Low(uint64_t v) { return int32_t(uint32_t(v)); }
int32_t High(uint64_t v) { return int32_t(uint32_t(v >> 32)); }
}  // namespace

IL_API uint32_t IL_GetWidth(IL_IMAGE image) { return Valid(image) ? Width(image) : 0; }
IL_API uint32_t IL_GetHeight(IL_IMAGE image) { return Valid(image) ? Height(image) : 0; }
IL_API int32_t IL_RectWidth(uint64_t left_top, uint64_t right_bottom) { return Low(right_bottom) - Low(left_top); }
IL_API int32_t IL_RectHeight(uint64_t left_top, uint64_t right_bottom) { return High(right_bottom) - High(left_top); }

IL_API int IL_PasteRect(IL_IMAGE target, uint64_t left_top, uint64_t right_bottom, IL_IMAGE source) {
    if (!Valid(target) || !Valid(source)) return IL_ERR_PARAM;
    const int64_t l = Low(left_top), t = High(left_top), r = Low(right_bottom), b = High(right_bottom);
    if (l < 0 || t < 0 || r > Width(target) || b > Height(target) || r - l != Width(source) ||
        b - t != Height(source))
        return IL_ERR_PARAM;
    // A source of another type comes in the target's type (8-bit gray or 24-bit only).
    Image converted;
    if (Type(target) != Type(source)) {
        if (Type(target) != IL_TYPE_GRAY8 && Type(target) != IL_TYPE_RGB24) return IL_ERR_PARAM;
        KeepInput keep(source);
        IL_CONVERT_OPTIONS opt = {target->flags & ~kHandover, nullptr};
        converted.reset(Cleared(IL_Convert(source, Type(target), &opt, 0, nullptr, nullptr)));
        if (!converted) return IL_ERR_FAIL;
        source = converted.get();
    }
    const int bits = IL_BitsPerPixel(Type(target));
    if ((bits * l) % 8) return IL_ERR_PARAM;  // sub-byte pixels only at byte boundaries
    const size_t n = RowBytes(source), at = size_t(bits * l / 8);
    for (int64_t y = t; y < b; ++y) std::memcpy(IL_Row(target, uint32_t(y)) + at, IL_Row(source, uint32_t(y - t)), n);
    return IL_OK;
}
