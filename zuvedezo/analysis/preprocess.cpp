/* Preprocessing by type: the dispatcher of the customer table and the type-2
 * chain (brightened to a mean of 250, sharpened, gray). Types 3 and 5 are in
 * preprocess_text.cpp, 4, 6 and 7 in preprocess_chains.cpp.
 *
 *   IL_PreprocessByType             chain selected by the record's type
 *   IL_PreprocessNormalizeSharpen   type 2
 */
#include <cmath>

#include "processing/proc_internal.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_preprocess.h"

using zproc::Image;

IL_API int IL_PreprocessNormalizeSharpen(IL_IMAGE image, IL_IMAGE *out) {
    if (!image || !out || *out || !zproc::Valid(image)) return IL_ERR_PARAM;
    zproc::KeepInput keep(image);  // the helpers read the page where it is
    const double m = IL_MeanLevel(image, 2, nullptr);
    if (!std::isfinite(m) || m < 0) return IL_ERR_MEMORY;  // an empty crop's mean never divides
    // An all-black page stays black whatever the factor.
    const double f = m > 0 ? 250.0 / m : 1.0;
    IL_IMAGE raw = nullptr;
    int rc = IL_ScaleChannels(image, &raw, f, f, f);
    Image scaled(raw);
    if (rc != IL_OK) return rc;
    if (!scaled) return IL_ERR_FAIL;
    const IL_UNSHARP_PARAM usm{0.7, 12, 0};
    raw = nullptr;
    rc = IL_UnsharpMask(scaled.get(), &raw, &usm);
    Image sharp(raw);
    scaled.reset();
    if (rc != IL_OK) return rc;
    if (!sharp) return IL_ERR_FAIL;
    IL_IMAGE result = nullptr;
    if (sharp->block->type == IL_TYPE_GRAY8) {
        result = sharp.release();  // the copy would hold the same bytes
    } else if (IL_ConvertToGray(sharp.get(), &result, 3) != IL_OK) {
        IL_FreeImage(result);
        result = nullptr;
    }
    if (!result) return IL_ERR_FAIL;
    *out = zproc::Cleared(result);
    return IL_OK;
}

IL_API int IL_PreprocessByType(IL_IMAGE image, const IL_PREPROCESS_PARAM *param, IL_IMAGE *out) {
    if (!image || !param || !out || *out) return IL_ERR_PARAM;
    switch (uint32_t(param->type)) {
    case 2: return IL_PreprocessNormalizeSharpen(image, out);
    case 3: return IL_PreprocessWhitenBackground(image, out);
    case 4: return IL_PreprocessTypeFour(image, out);
    case 5: return IL_PreprocessLowerHalf(image, out);
    case 6: return IL_PreprocessTypeSix(image, out);
    case 7: return IL_PreprocessTypeSeven(image, out);
    default: return IL_OK;              // no chain
    }
}
