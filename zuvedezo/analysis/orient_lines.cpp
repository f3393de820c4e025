/* Orientation by text-line profiles: placeholder until the line analysis lands. */
#include "analysis/orient_internal.h"

IL_API int IL_OrientByLineProfiles(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *, int32_t, int32_t) {
    if (!zproc::Valid(image) || !out || *out) return IL_ERR_PARAM;
    return IL_ERR_VERSION;
}
IL_API int IL_AutoOrientByLines(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *) {
    if (!zproc::Valid(image) || !out || *out) return IL_ERR_PARAM;
    return IL_ERR_VERSION;
}
