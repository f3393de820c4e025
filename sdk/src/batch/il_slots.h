/* Image-library operations the page steps reach through the library's
 * function table, by slot and signature. A slot that the library leaves
 * empty, or fills with its stand-in, gives a null entry: the step then logs
 * and leaves the page as it is.
 * Nothing here is exported. */
#ifndef QSS_IL_SLOTS_H
#define QSS_IL_SLOTS_H

#include <stdint.h>

#include "zuvedezo.h"

namespace ilslot {


typedef int (*RemoveBlankPageFn)(IL_IMAGE, const IL_BLANKPAGE_PARAM *, uint32_t *);
typedef int (*AutoColorDetectFn)(IL_IMAGE, const IL_COLORDETECT_PARAM *, uint32_t *);
typedef int (*BorderFillFn)(IL_IMAGE, IL_IMAGE *, const IL_COLOR_RANGE *, int32_t, uint64_t, int32_t, IL_BORDER_WIDTH);
typedef int (*AddBorderFn)(IL_IMAGE, IL_IMAGE *, uint32_t, IL_BORDER);
typedef int (*ReduceBorderFn)(IL_IMAGE, IL_IMAGE *, IL_BORDER);
typedef int (*RemoveBackgroundFn)(IL_IMAGE, IL_IMAGE *, int32_t, int32_t, int32_t, int32_t);
typedef int (*ImageRecordFn)(IL_IMAGE, IL_IMAGE *, const void *);
typedef int (*ShadingCreateFn)(IL_IMAGE, const IL_SHADING_PARAM *);
typedef int (*ShadingApplyFn)(IL_IMAGE, IL_IMAGE *, const IL_SHADING_PARAM *);

enum Slot {
    kBorderFill = 82,
    kAddBorder = 86,
    kReduceBorder = 87,
    kRemoveBackground = 78,
    kAutoEnhance = 146,
    kShadingCreate = 178,
    kShadingApply = 179,
    kCharEnhance = 184,
    kAutoColorDetect = 202,
    kRemoveBlankPage = 212,
};

/* The library fills every listed slot whose function is not built yet with
 * one shared stand-in, so an entry found in two slots is such a stand-in. */
inline bool stand_in(void *const *table, void *entry) {
    int seen = 0;
    for (int i = 0; i < IL_FUNCTION_TABLE_SLOTS; ++i)
        if (table[i] == entry && ++seen > 1) return true;
    return false;
}

/* The table's entry of `slot` as `Fn`; null while the slot is empty or holds
 * the stand-in. */
template <class Fn>
Fn get(Slot slot) {
    void *const *table = IL_GetFunctionTable();
    void *entry = table[slot];
    return entry && !stand_in(table, entry) ? reinterpret_cast<Fn>(entry) : nullptr;
}

}  // namespace ilslot

#endif
