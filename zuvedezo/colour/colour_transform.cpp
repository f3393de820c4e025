/* Colour-transform entries. This system has no colour-transform engine, so
 * the entries answer as a library without one.
 *
 *   IL_ColorTransform             -1 for colour images (no engine), -4 for others
 *   IL_GammaColorTransform(Ex)    the record's gamma, then IL_ColorTransform
 *   IL_ColorTransformPrepare      channel order of a 24-bit record, then no engine
 *   IL_ColorTransformClose, IL_ColorTransformReset, IL_ColorTransformReload
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_tone.h"

using namespace zproc;

IL_API int IL_ColorTransform(IL_IMAGE image, IL_IMAGE *result, const void *param) {
    (void)result;
    (void)param;
    if (!image) return IL_ERR_PARAM;
    const bool colour = Valid(image) && (Type(image) == IL_TYPE_RGB24 || Type(image) == IL_TYPE_RGB48);
    if (image->flags & kHandover) IL_FreeImage(image);
    return colour ? IL_ERR_FAIL : IL_ERR_UNSUPPORTED;
}

IL_API int IL_GammaColorTransform(IL_IMAGE image, IL_IMAGE *result, const IL_COLOR_TRANSFORM_PARAM *param) {
    if (!Valid(image) || !result || *result || !param) return IL_ERR_PARAM;
    IL_IMAGE g = Cleared(IL_ApplyGamma(image, &param->gamma, 0, nullptr, nullptr));
    if (!g) return IL_ERR_FAIL;
    g->flags |= kHandover;
    return IL_ColorTransform(g, result, param);
}

IL_API int IL_GammaColorTransformEx(IL_IMAGE image, IL_IMAGE *result, const IL_COLOR_TRANSFORM_PARAM *param) {
    return IL_GammaColorTransform(image, result, param);
}

IL_API int IL_ColorTransformPrepare(IL_COLOR_TRANSFORM_RECORD *record) {
    if (!record) return IL_ERR_PARAM;
    record->engineResult = nullptr;
    if (record->colourType != IL_TYPE_RGB24) return IL_ERR_UNSUPPORTED;
    record->channelOrder = (record->flags & IL_FLAG_BGR) ? 2 : 4;
    return IL_ERR_FAIL;
}

IL_API int IL_ColorTransformClose(void) { return IL_ERR_FAIL; }

IL_API void IL_ColorTransformReset(void) {}

IL_API int IL_ColorTransformReload(void) { return IL_OK; }
