/* Automatic enhancement and the contrast estimate.
 *
 *   IL_AutoEnhance        documents get the character enhancement, other pages
 *                         the colour transform or brightness and contrast
 *   IL_EstimateContrast   sharpness of the thresholded relief of an 800 x 500 copy
 */
#include <cstring>

#include "processing/proc_internal.h"
#include "processing/weak_links.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_threshold.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

namespace {

// 8-bit gray copy (mode `kind` for colour); never consumes the input.
int GrayOf(IL_IMAGE img, int32_t kind, Image *out) {
    // Gray input is copied as well, so the caller owns a separate image in either case; kind has
    // no effect then.
    if (Type(img) == IL_TYPE_GRAY8) {
        out->reset(CopyOf(img));
        return *out ? IL_OK : IL_ERR_FAIL;
    }
    IL_IMAGE g = nullptr;
    const int rc = IL_ConvertToGray(img, &g, kind);
    out->reset(g);
    if (rc != IL_OK) return rc;
    return *out ? IL_OK : IL_ERR_FAIL;
}

// Dark background: the density curve of the page without a 10 % border has
// an overall black level above 40.
bool DarkBackground(IL_IMAGE img) {
    const int32_t w = int32_t(Width(img)), h = int32_t(Height(img));
    // Integer division sets the border: 1000 x 1400 gives {100, 140, 900, 1260}, and a side below
    // 10 pixels loses nothing.
    const IL_RECT inner = {w / 10, h / 10, w - w / 10, h - h / 10};
    Image part(IL_CopyRect(img, &inner, 0, nullptr, nullptr));
    // A failed copy or conversion is answered as a light background, not reported as an error.
    if (!part) return false;
    Image gray;
    if (GrayOf(part.get(), 1, &gray) != IL_OK) return false;
    // Starts zeroed, so a curve that fills in nothing leaves black at 0 and the page counts as
    // light.
    IL_LEVELS_RECORD levels{};
    IL_AdaptiveDensityCurve(gray.get(), &levels);
    return levels.entry[3].black > 40;
}

// The character-enhancement record, laid out field by field (natural alignment, 84 bytes).
struct CharEnhanceRecord {
    // Zeroed first, so the gaps between fields, such as bytes 22 and 23, have a defined value.
    uint8_t bytes[84] = {};
    // The type named in each call sets how many bytes are written, so changing it would overwrite
    // a neighbour or leave part of a field at zero. Offset plus size must stay within 84; the last
    // field ends exactly there.
    template <class T>
    void Put(size_t at, T v) {
        std::memcpy(bytes + at, &v, sizeof v);
    }
    explicit CharEnhanceRecord(bool dark) {
        Put<int32_t>(0, 84);
        Put<int32_t>(4, 0);
        Put<float>(8, dark ? 0.0f : 0.2f);
        Put<float>(12, 0.3f);
        Put<float>(16, 0.01f);
        Put<int16_t>(20, 25);
        Put<int32_t>(24, 0);
        Put<int32_t>(28, 1);
        Put<uint16_t>(32, 65025);
        Put<int32_t>(36, 1);
        Put<uint16_t>(40, 28800);
        Put<float>(44, 0.01f);
        Put<float>(48, 0.015f);
        Put<int32_t>(52, 1);
        Put<uint8_t>(56, 128);
        Put<float>(60, 0.01f);
        Put<uint16_t>(64, 4112);
        Put<uint8_t>(66, 16);
        Put<float>(68, 0.0001f);
        Put<int32_t>(72, 1);
        Put<uint16_t>(76, 2805);
        Put<int32_t>(80, 0);
    }
};

}  // namespace

// *out must be null on entry and is set only on success.
IL_API int IL_AutoEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOENHANCE_PARAM *param) {
    if (!Valid(image) || !out || *out || !param) return IL_ERR_PARAM;
    if (Type(image) != IL_TYPE_GRAY8 && Type(image) != IL_TYPE_RGB24) return IL_ERR_PARAM;
    KeepInput keep(image);
    int32_t document = 0;
    int rc = IL_AutoEnhanceAnalyze(image, &param->analysis, &document);
    if (rc != IL_OK) return rc;
    IL_IMAGE res = nullptr;
    if (document) {
        // The address is tested because the function is weakly linked and may be absent; documents
        // then fail instead of taking the other path.
        if (!IL_CharEnhanceOtsuHSV) return IL_ERR_FAIL;
        const CharEnhanceRecord rec(DarkBackground(image));
        rc = IL_CharEnhanceOtsuHSV(image, &res, reinterpret_cast<const tagIL_CHARENHANCE_PARAM *>(rec.bytes));
    } else {
        uint16_t major = 0, minor = 0;
        RegisteredVersion(&major, &minor);
        // The colour transform needs version 1.96 or higher and the caller's request: 1.95 falls
        // through to brightness and contrast, 2.0 passes on its major number.
        if ((major > 1 || (major == 1 && minor >= 96)) && param->color_transform == 1) {
            IL_COLOR_TRANSFORM_PARAM t{};
            static_assert(sizeof t == 44, "colour-transform record");
            t.size = 44;
            // The 40 bytes go in right after the 4-byte size and fill the record, 4 + 40 = 44,
            // which the assertion guards.
            std::memcpy(reinterpret_cast<uint8_t *>(&t) + 4, param->transform, 40);
            rc = IL_GammaColorTransform(image, &res, &t);
        } else {
            const IL_LEVEL_PARAM b = {0, 0, 0, param->brightness}, c = {0, 0, 0, param->contrast};
            // Contrast works on the brightened image, so the order matters; lit releases the
            // intermediate on each way out.
            Image lit(Cleared(IL_ApplyBrightness(image, &b, 0, nullptr, nullptr)));
            if (!lit) return IL_ERR_FAIL;
            res = Cleared(IL_ApplyContrast(lit.get(), &c, 0, nullptr, nullptr));
            rc = res ? IL_OK : IL_ERR_FAIL;
        }
    }
    if (rc != IL_OK) {
        // A callee may have stored an image and still report failure, so it is released here.
        if (res) IL_FreeImage(res);
        return rc;
    }
    if (!res) return IL_ERR_FAIL;
    *out = res;
    // Reached only after a result is stored; each failure returns before it.
    keep.Consume();
    return IL_OK;
}

IL_API int IL_EstimateContrast(IL_IMAGE image, int32_t invert, int32_t *flag) {
    if (!Valid(image) || !flag) return IL_ERR_PARAM;
    KeepInput keep(image);
    // The fixed size, which ignores the proportions of the page, lets one sharpness limit serve
    // pages of different sizes.
    Image sized(Cleared(IL_Resize(image, 800, 500, 0, nullptr, nullptr)));
    if (!sized) return IL_ERR_FAIL;
    // Leaves out 20 pixels along each edge, so that the page border does not count as relief.
    const IL_RECT inner = {20, 20, 780, 480};
    Image part(Cleared(IL_CopyRect(sized.get(), &inner, 0, nullptr, nullptr)));
    if (!part) return IL_ERR_FAIL;
    sized.reset();
    Image gray;
    if (int rc = GrayOf(part.get(), 3, &gray)) return rc;
    part.reset();
    if (invert == 1) {
        // The inverted image is made before reset lets go of the old one, so reading gray in the
        // argument is fine.
        gray.reset(Cleared(IL_Invert(gray.get(), 0, nullptr, nullptr)));
        if (!gray) return IL_ERR_FAIL;
    }
    IL_IMAGE m = nullptr;
    if (int rc = IL_MaxFilter(gray.get(), &m, 2, 0, nullptr, nullptr)) return rc;
    Image dilated(m);
    if (!dilated) return IL_ERR_FAIL;
    const IL_BUMPMAP_PARAM relief = {48, 90.0, 90.0, 45.0, 315.0, 7.0, 1};
    IL_IMAGE r = nullptr;
    if (int rc = IL_BumpMap(dilated.get(), &r, &relief)) return rc;
    Image lit(r);
    if (int rc = IL_ThresholdReplace(lit.get(), 100, 0, 255, 0)) return rc;
    uint32_t value = 0;
    // The flag becomes 1 from a value of 351; 350 still gives 0.
    if (int rc = IL_MeasureSharpness(lit.get(), &value)) return rc;
    *flag = value > 350;
    keep.Consume();
    return IL_OK;
}
