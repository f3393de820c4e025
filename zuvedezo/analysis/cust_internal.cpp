/* Helpers of the customer-analysis operations (see cust_internal.h). */
#include "analysis/cust_internal.h"

#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"

using namespace zproc;

namespace zcust {

int Gray(IL_IMAGE image, int32_t kind, Image &out) {
    KeepInput keep(image);
    if (Valid(image) && Type(image) == IL_TYPE_GRAY8) {
        // Already gray: the conversion takes colour pages only.
        out.reset(CopyOf(image));
        return out ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE g = nullptr;
    const int rc = IL_ConvertToGray(image, &g, kind);
    out.reset(g);
    if (rc != IL_OK) return rc;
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

IL_IMAGE Crop(IL_IMAGE image, const IL_RECT &r) {
    KeepInput keep(image);
    return Cleared(IL_CopyRect(image, &r, 0, nullptr, nullptr));
}

uint8_t OtsuOr128(IL_IMAGE gray) {
    uint8_t t = 128;
    IL_OtsuThresholdValue(gray, &t);
    return t;
}

int PlainOrCopy(IL_IMAGE image, bool plain, uint32_t flags, IL_IMAGE *out) {
    if (plain) {
        IL_IMAGE p = nullptr;
        const int rc = IL_ToPlainBuffer(image, &p, flags);
        if (rc != IL_OK) {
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
