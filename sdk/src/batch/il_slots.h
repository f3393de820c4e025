/* Image-library operations the page steps reach through the library's
 * function table, with the records they take. A slot that the library leaves
 * empty gives a null entry: the step then logs and leaves the page as it is.
 * Nothing here is exported. */
#ifndef QSS_IL_SLOTS_H
#define QSS_IL_SLOTS_H

#include <stdint.h>

#include "zuvedezo.h"

namespace ilslot {

#pragma pack(push, 1)
/* Blank-page test: size 16, level, margins in hundredths of an inch. */
struct BlankPageParam {
    int32_t nSize, nLevel, nMarginH, nMarginV;
};
/* Colour detection: nine int32 beginning with the size 36. */
struct ColorDetectParam {
    int32_t v[9];
};
/* A length or band width {unit, value}, 12 bytes by value (unit 2 = pixels). */
struct Length {
    int32_t nUnit;
    double dValue;
};
/* Margins {unit; left, top, right, bottom; corners; colours}, 56 bytes by value. */
struct Border {
    int32_t nUnit;
    double dLeft, dTop, dRight, dBottom;
    int32_t bRoundCorners, nRadius;
    uint8_t byColor[3], reserved1;
    uint16_t wColor16[3], reserved2;
};
/* Shading record: size 28, file, parameter, target level, block, light. */
struct ShadingParam {
    int32_t nSize;
    const char *pszShadingFile;
    float fParameter, fTargetLevel;
    int32_t nStep, nLight;
};
#pragma pack(pop)
static_assert(sizeof(Length) == 12 && sizeof(Border) == 56 && sizeof(ShadingParam) == 28, "record layouts");

typedef int (*RemoveBlankPageFn)(IL_IMAGE, const BlankPageParam *, uint32_t *);
typedef int (*AutoColorDetectFn)(IL_IMAGE, const ColorDetectParam *, uint32_t *);
typedef int (*BorderFillFn)(IL_IMAGE, IL_IMAGE *, const IL_COLOR_RANGE *, int32_t, uint64_t, int32_t, Length);
typedef int (*AddBorderFn)(IL_IMAGE, IL_IMAGE *, uint64_t, Border);
typedef int (*ReduceBorderFn)(IL_IMAGE, IL_IMAGE *, Border);
typedef int (*RemoveBackgroundFn)(IL_IMAGE, IL_IMAGE *, int32_t, int32_t, int32_t, int32_t);
typedef int (*ImageRecordFn)(IL_IMAGE, IL_IMAGE *, const void *);
typedef int (*ShadingCreateFn)(IL_IMAGE, const ShadingParam *);
typedef int (*ShadingApplyFn)(IL_IMAGE, IL_IMAGE *, const ShadingParam *);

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

/* The table's entry of `slot` as `Fn`; null while the slot is empty. */
template <class Fn>
Fn get(Slot slot) {
    return reinterpret_cast<Fn>(IL_GetFunctionTable()[slot]);
}

}  // namespace ilslot

/* The page splitter has no slot: it is bound by name, weakly, so that a
 * library without it still links and the split step reports the failure. */
extern "C" int qss_il_split_page(IL_IMAGE image, IL_IMAGE *first, IL_IMAGE *second, int32_t direction,
                                 uint32_t, uint32_t, ilslot::Length length) __asm__("IL_SplitPage")
    __attribute__((weak));

#endif
