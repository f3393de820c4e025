/* Field-recognition entries of the function table.
 *
 *   IL_RecognizeField    forwards to the cash-field reader (not in this build)
 *   IL_FreeFormResult    releases a field-recognition result
 */
#include "processing/proc_internal.h"
#include "zuvedezo/il_frame.h"

namespace {

#pragma pack(push, 1)
struct FieldAlternative {
    uint32_t ch;
    float score;
    uint8_t reserved[8];
};
struct FieldItem {  // 44 bytes; the alternatives pointer lies 28 bytes in
    IL_RECT box;
    uint32_t ch;
    float score;
    int32_t alternatives;
    FieldAlternative *alt;
    uint8_t reserved[8];
};
struct FieldResult {
    int32_t count;
    FieldItem *items;
    uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(FieldItem) == 44, "field item layout");
static_assert(sizeof(FieldResult) == 20, "field result layout");

}  // namespace

IL_API int IL_RecognizeField(IL_IMAGE image, void **result, const void *param) {
    if (!image || !result || *result || !param) return IL_ERR_PARAM;
    return IL_ERR_MEMORY;  // no field-recognition engine in this build
}

IL_API int IL_FreeFormResult(void **result) {
    if (!result || !*result) return IL_ERR_PARAM;
    auto *r = static_cast<FieldResult *>(*result);
    if (r->items) {
        for (int32_t i = 0; i < r->count; ++i) delete[] r->items[i].alt;
        delete[] r->items;
    }
    delete r;
    *result = nullptr;
    return IL_OK;
}
