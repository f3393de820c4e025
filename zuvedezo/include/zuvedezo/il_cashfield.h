/* Image library: recognition of one field of a cash slip or cheque.
 *
 *   IL_CASHFIELD_PARAM, IL_CASHFIELD_RESULT   request and result records
 *   IL_RecognizeCashField                     the field's characters by a named engine model
 *
 * Results are freed with IL_FreeFormResult (main table slot 182).
 */
#ifndef ZUVEDEZO_IL_CASHFIELD_H
#define ZUVEDEZO_IL_CASHFIELD_H

#include <stddef.h>

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Field kinds and the model each selects. */
enum {
    IL_CASHFIELD_DUPLICATE_DATE = 1,
    IL_CASHFIELD_DUPLICATE_LETTER = 2,
    IL_CASHFIELD_DUPLICATE_NUMBER = 3,
    IL_CASHFIELD_CHECK_NTD = 4,
    IL_CASHFIELD_CHECK_NTD_CHINESE = 5,
    IL_CASHFIELD_TRIPLICATE_DATE = 6,
    IL_CASHFIELD_TRIPLICATE_LETTER = 7,
    IL_CASHFIELD_TRIPLICATE_NUMBER = 8
};

#pragma pack(push, 1)
typedef struct tagIL_CASHFIELD_PARAM {
    uint32_t uiSize; /* 8 */
    uint32_t uiFieldKind;
} IL_CASHFIELD_PARAM;

typedef struct tagIL_CASHFIELD_ALTERNATIVE {
    uint32_t ch; /* UTF-32 */
    float fScore;
    uint8_t reserved[8];
} IL_CASHFIELD_ALTERNATIVE;

typedef struct tagIL_CASHFIELD_ITEM {
    IL_RECT rcBox; /* inclusive, in the field image */
    uint32_t ch;
    float fScore;
    int32_t nAlternatives; /* class count - 1, best first */
    IL_CASHFIELD_ALTERNATIVE *pAlternatives;
    uint8_t reserved[8];
} IL_CASHFIELD_ITEM;

typedef struct tagIL_CASHFIELD_RESULT {
    int32_t count;
    IL_CASHFIELD_ITEM *pItems; /* null when count is 0 */
    uint8_t reserved[8];
} IL_CASHFIELD_RESULT;
#pragma pack(pop)

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define IL_CASH_ASSERT static_assert
#else
#define IL_CASH_ASSERT _Static_assert
#endif
IL_CASH_ASSERT(sizeof(IL_CASHFIELD_PARAM) == 8, "cash field param");
IL_CASH_ASSERT(sizeof(IL_CASHFIELD_ALTERNATIVE) == 16, "cash field alternative");
IL_CASH_ASSERT(sizeof(IL_CASHFIELD_ITEM) == 44, "cash field item");
IL_CASH_ASSERT(offsetof(IL_CASHFIELD_ITEM, ch) == 16, "item ch");
IL_CASH_ASSERT(offsetof(IL_CASHFIELD_ITEM, nAlternatives) == 24, "item alternatives count");
IL_CASH_ASSERT(offsetof(IL_CASHFIELD_ITEM, pAlternatives) == 28, "item alternatives");
IL_CASH_ASSERT(sizeof(IL_CASHFIELD_RESULT) == 20, "cash field result");
IL_CASH_ASSERT(offsetof(IL_CASHFIELD_RESULT, pItems) == 4, "result items");
#undef IL_CASH_ASSERT
#endif

/* `image`: 8-bit gray, 24-bit or 48-bit colour; *ppResult must be null. */
IL_API int IL_RecognizeCashField(IL_IMAGE image, IL_CASHFIELD_RESULT **ppResult, const IL_CASHFIELD_PARAM *pParam);

#ifdef __cplusplus
}
#endif

#endif
