/* Image library: red print.
 *
 *   IL_RedTypeEnhanceEx      red, black and white page (optionally 1-bit when little red)
 *   IL_CustRedTypeEnhance    the same classification and filters (customer slot 1)
 *   IL_CustGrayKeepRed       gray page keeping the colours of red regions (customer slot 0)
 */
#ifndef ZUVEDEZO_IL_REDTYPE_H
#define ZUVEDEZO_IL_REDTYPE_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Levels are fractions of 255 (0: automatic). uiSmoothShape 1 cross, 2 3x3,
 * 3 5x5 diamond, other non-zero 5x5 square; dMinRedPerMille red pixels per
 * thousand below which bFewRed is set. */
typedef struct tagIL_REDTYPE_PARAM {
    uint32_t uiSize; /* 48 */
    double dRedLevel;
    double dDarkLevel;
    uint32_t uiMajorityRadius;
    uint32_t bVerticalMin;
    uint32_t uiSmoothShape;
    uint32_t bKeepDarker;
    uint32_t bBilevelIfFewRed;
    double dMinRedPerMille;
} IL_REDTYPE_PARAM;

typedef struct tagIL_REDTYPE_RESULT {
    uint32_t uiSize; /* 8 */
    uint32_t bFewRed;
} IL_REDTYPE_RESULT;

typedef struct tagIL_CUST_REDTYPE_PARAM {
    double dRedLevel;
    double dDarkLevel;
    uint32_t uiMajorityRadius;
    uint32_t bVerticalMin;
    uint32_t uiSmoothShape;
    uint32_t bKeepDarker;
} IL_CUST_REDTYPE_PARAM;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(IL_REDTYPE_PARAM) == 48, "red-print record is 48 bytes");
static_assert(sizeof(IL_REDTYPE_RESULT) == 8, "red-print result is 8 bytes");
static_assert(sizeof(IL_CUST_REDTYPE_PARAM) == 32, "customer red-print record is 32 bytes");
#endif

/* 24-bit colour only (-4); result may be null. 0, -32765, -4, -1, -32767. */
IL_API int IL_RedTypeEnhanceEx(IL_IMAGE image, IL_IMAGE *out, const IL_REDTYPE_PARAM *param,
                               IL_REDTYPE_RESULT *result);
IL_API int IL_CustRedTypeEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_CUST_REDTYPE_PARAM *param);
IL_API int IL_CustGrayKeepRed(IL_IMAGE image, IL_IMAGE *out);

#ifdef __cplusplus
}
#endif

#endif
