/* Small services of the processing sources.
 *
 *   PlainCopy          copy in a wanted row and channel order
 *   GrayCopy           8-bit gray working copy
 *   ReduceTo           IL_ResizeByResolution of a caller's image, never consuming it
 *   RegisteredVersion  interface version stored by the last registration
 */
#include <cmath>
#include <vector>

#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"

#include "register/il_engines.h"

namespace zproc {

// Makes working copies of a caller's image, in a chosen layout, as 8-bit gray or at another
// resolution, while the caller keeps the original. Where a library call might consume a
// handed-over input, a KeepInput guard hides the flag for the duration of the call and puts it
// back on return. Failure is reported as a null image, and GrayByKind adds the error code. The
// version query at the end shares nothing with the copies.
IL_IMAGE PlainCopy(const IL_IMAGE_OBJECT *img, uint32_t flags) {
    if (!Valid(img)) return nullptr;
    const int t = Type(img);
    if (t != IL_TYPE_BW && t != IL_TYPE_GRAY8 && t != IL_TYPE_PAL8 && t != IL_TYPE_RGB24 && t != IL_TYPE_GRAY16 &&
        t != IL_TYPE_RGB48)
        return nullptr;
    // Only the layout bits pass, so a hand-over flag in the request never reaches the copy.
    flags &= (IL_FLAG_PAD4 | kBgr | kBottomUp);
    const IL_RGBQUAD *pal = (t == IL_TYPE_PAL8 || t == IL_TYPE_BW) ? img->block->palette : nullptr;
    IL_IMAGE out = NewImage(t, pal, Width(img), Height(img), img->block->xres, img->block->yres, flags, 0);
    if (!out) return nullptr;
    // Copies the palette array for all accepted types, including those created without one.
    std::memcpy(out->block->palette, img->block->palette, sizeof img->block->palette);
    const uint32_t h = Height(img), w = Width(img);
    const size_t n = RowBytes(img);
    // The XOR is non-zero only when source and copy disagree on channel order.
    const bool swap = (t == IL_TYPE_RGB24 || t == IL_TYPE_RGB48) && ((img->flags ^ out->flags) & kBgr);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = IL_Row(img, y);
        uint8_t *d = IL_Row(out, y);
        // IL_Row on both sides turns the rows over where the storage orders differ. Only pixel
        // bytes are copied, because the strides may differ.
        std::memcpy(d, s, n);
        if (!swap) continue;
        if (t == IL_TYPE_RGB24) {
            for (uint32_t x = 0; x < w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
        } else {
            // A pixel has six bytes: 0 and 1 change places with 4 and 5, and the middle channel
            // stays.
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 2; ++k) std::swap(d[6 * x + k], d[6 * x + 4 + k]);
        }
    }
    return out;
}

IL_IMAGE GrayCopy(IL_IMAGE img) {
    if (!Valid(img)) return nullptr;
    if (Type(img) == IL_TYPE_GRAY8) return CopyOf(img);
    if (Type(img) == IL_TYPE_RGB16) return nullptr;
    KeepInput keep(img);
    if (Type(img) == IL_TYPE_RGB24 || Type(img) == IL_TYPE_RGB48) {
        IL_IMAGE gray = nullptr;
        return IL_ConvertToGray(img, &gray, 8) == 0 ? gray : nullptr;
    }
    IL_CONVERT_OPTIONS opt = {img->flags & (IL_FLAG_PAD4 | kBgr | kBottomUp), nullptr};
    return Cleared(IL_Convert(img, IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
}

IL_IMAGE GrayByKind(IL_IMAGE img, int32_t kind, int *rc) {
    *rc = IL_ERR_PARAM;
    if (!Valid(img)) return nullptr;
    KeepInput keep(img);
    IL_IMAGE gray = nullptr;
    if (Type(img) == IL_TYPE_GRAY8) {
        gray = CopyOf(img);
        *rc = gray ? IL_OK : IL_ERR_FAIL;
        return gray;
    }
    *rc = IL_ConvertToGray(img, &gray, kind);
    if (*rc == IL_OK && gray) return Cleared(gray);
    IL_FreeImage(gray);
    // Success without an image becomes a failure, so a null return never comes with IL_OK.
    if (*rc == IL_OK) *rc = IL_ERR_FAIL;
    return nullptr;
}

IL_IMAGE ReduceTo(IL_IMAGE img, uint32_t dpi) {
    KeepInput keep(img);
    return Cleared(IL_ResizeByResolution(img, dpi, dpi, 0, nullptr, nullptr));
}

void RegisteredVersion(uint16_t *major, uint16_t *minor) {
    *major = *minor = 0;
    // The zeros set beforehand are the answer if nothing is stored here.
    ilreg::kept_version(major, minor);
}

}  // namespace zproc
