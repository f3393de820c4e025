/* Field-recognition entries of the function table.
 *
 *   IL_RecognizeField    forwards to the cash-field reader
 *   IL_FreeFormResult    releases a field-recognition result
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_cashfield.h"
#include "zuvedezo/il_frame.h"

// Further arguments a caller passes under the C convention are not read.
IL_API int IL_RecognizeField(IL_IMAGE image, void **result, const void *param) {
    return IL_RecognizeCashField(image, reinterpret_cast<IL_CASHFIELD_RESULT **>(result),
                                 static_cast<const IL_CASHFIELD_PARAM *>(param));
}

IL_API int IL_FreeFormResult(void **result) {
    if (!result || !*result) return IL_ERR_PARAM;
    auto *r = static_cast<IL_CASHFIELD_RESULT *>(*result);
    if (r->pItems) {
        for (int32_t i = 0; i < r->count; ++i) delete[] r->pItems[i].pAlternatives;
        delete[] r->pItems;
    }
    delete r;
    *result = nullptr;
    return IL_OK;
}
