/* Helpers of the customer-analysis operations (see cust_internal.h). */
#include "analysis/cust_internal.h"

#include "simd/gray_rows.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace zcust {

// An 8-bit gray input is copied and `kind` is ignored; anything else, including an invalid image,
// goes to the library call, whose status is returned.
int Gray(IL_IMAGE image, int32_t kind, Image &out) {
    KeepInput keep(image);
    if (Valid(image) && Type(image) == IL_TYPE_GRAY8) {
        // Already gray: the conversion takes colour pages only.
        out.reset(CopyOf(image));
        return out ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE g = nullptr;
    const int rc = IL_ConvertToGray(image, &g, kind);
    // Ownership passes to `out` before the status is checked, so an image left by a failed call is
    // still released.
    out.reset(g);
    if (rc != IL_OK) return rc;
    // IL_OK thus guarantees a non-null `out`, which callers dereference without a further test.
    return out ? IL_OK : IL_ERR_FAIL;
}

namespace {

using RankFilter = int (*)(IL_IMAGE, IL_IMAGE *, int, uint32_t, IL_PROGRESS_CALLBACK, void *);

int Ranked(RankFilter f, IL_IMAGE image, int radius, Image &out) {
    KeepInput keep(image);
    IL_IMAGE m = nullptr;
    const int rc = f(image, &m, radius, 0, nullptr, nullptr);
    out.reset(m);
    if (rc != IL_OK) return rc;
    return out ? IL_OK : IL_ERR_FAIL;
}

}  // namespace

int MinFilter(IL_IMAGE image, int radius, Image &out) { return Ranked(&IL_MinFilter, image, radius, out); }
int MaxFilter(IL_IMAGE image, int radius, Image &out) { return Ranked(&IL_MaxFilter, image, radius, out); }

int Denoise(IL_IMAGE image, int size, uint32_t first, uint32_t second, Image &out) {
    KeepInput keep(image);
    IL_IMAGE d = nullptr;
    const int rc = IL_Denoise(image, &d, size, first, second);
    out.reset(d);
    if (rc != IL_OK) return rc;
    return out ? IL_OK : IL_ERR_FAIL;
}

// `right` and `bottom` are exclusive, and the caller owns the returned image.
IL_IMAGE Crop(IL_IMAGE image, const IL_RECT &r) {
    KeepInput keep(image);
    return Cleared(IL_CopyRect(image, &r, 0, nullptr, nullptr));
}

int GrayOfCut(IL_IMAGE image, const IL_RECT &r, int32_t kind, Image &out) {
    // Compared in 64 bits so that neither side wraps; a rectangle that passes has a positive width
    // and height.
    const bool inside = r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
                        int64_t(r.right) <= int64_t(Width(image)) && int64_t(r.bottom) <= int64_t(Height(image));
    if (Valid(image) && Type(image) == IL_TYPE_RGB24 && inside && kind >= 0 && kind <= 4) {
        // As IL_ConvertToGray gives it for the cut, read from the image's own rows.
        const uint32_t w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
        // The result keeps the page's resolution and row order, as the rows below are paired by
        // index.
        out.reset(ilrec::create_padding_cleared(IL_TYPE_GRAY8, w, h, image->block->xres, image->block->yres,
                                                IL_FLAG_PAD4 | (image->flags & kBottomUp)));
        if (!out) return IL_ERR_MEMORY;
        for (uint32_t y = 0; y < h; ++y)
            zsimd::GrayRow(kind, IL_Row(image, uint32_t(r.top) + y) + 3 * size_t(r.left), IL_Row(out.get(), y), w);
        return IL_OK;
    }
    // Other types, rectangles and kinds take the slower route through a real cut.
    Image cut(Crop(image, r));
    if (!cut) return IL_ERR_MEMORY;
    return Gray(cut.get(), kind, out);
}

uint8_t OtsuOr128(IL_IMAGE gray) {
    uint8_t t = 128;
    // The status is dropped; 128 stands unless the call writes a level.
    IL_OtsuThresholdValue(gray, &t);
    return t;
}

// On success the caller owns `*out`; `flags` matters only when `plain` is set.
int PlainOrCopy(IL_IMAGE image, bool plain, uint32_t flags, IL_IMAGE *out) {
    if (plain) {
        IL_IMAGE p = nullptr;
        const int rc = IL_ToPlainBuffer(image, &p, flags);
        if (rc != IL_OK) {
            // A failed conversion leaves `*out` untouched, so any partial image is freed here.
            IL_FreeImage(p);
            return rc;
        }
        *out = p;
        return p ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE c = CopyOf(image);
    if (!c) return IL_ERR_FAIL;
    *out = c;
    return IL_OK;
}

}  // namespace zcust
