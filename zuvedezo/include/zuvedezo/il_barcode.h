/* Image library: barcode request and result records.
 *
 *   IL_BarcodeInputCreate / IL_BarcodeInputFree          recognition request
 *   IL_BarcodeResultCreate / Resize / IL_BarcodeResultFree   recognition result
 *   IL_BarcodeRequestCreate / IL_BarcodeRequestFree      location request
 *   IL_BarcodeLocationsCreate / IL_BarcodeLocationsFree  location result
 *   IL_ZEQBarcodeRecognize       recognition through the pooled pipeline
 *   IL_BarcodeRecognizeSimple    PDF417 symbols as plain items
 *   IL_BARCODE_RECOGNIZE, IL_FreeBarcodeResult   every symbology as plain items
 *   IL_BarcodeLocate             rectangles of one type, not decoded
 *   IL_BarcodeShutdown           the recognizer pool, at the last unregistration
 *
 * Records are packed; each starts with its own size in bytes.
 */
#ifndef ZUVEDEZO_IL_BARCODE_H
#define ZUVEDEZO_IL_BARCODE_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct tagIL_BARCODE_INPUT {
    uint32_t uiSize; /* 60 */
    IL_IMAGE pImage;
    int32_t bAllTypes;
    uint32_t uiTypeNum;
    int32_t *pTypes; /* image-library type codes */
    int32_t iReserved;
    int32_t iDetectMethod; /* 0 learned detector, 1 classic image processing */
    int32_t iStrategy;
    int32_t bResizeByDpi;
    int32_t iMode;
    int32_t bUseConfig;
    const char *pszConfig;
} IL_BARCODE_INPUT;

typedef struct tagIL_BARCODE_RESULT_ENTRY {
    uint32_t uiSize; /* 48 */
    char *pszText;   /* new[], zero-terminated, or null */
    uint32_t uiTextLen;
    int32_t iType; /* 100: symbology without a code */
    IL_RECT rcLocation;
    uint8_t *pRawData; /* new[], or null */
    uint32_t uiRawLen;
} IL_BARCODE_RESULT_ENTRY;

typedef struct tagIL_BARCODE_RESULT {
    uint32_t uiSize; /* 16 */
    uint32_t uiBarcodeNum;
    IL_BARCODE_RESULT_ENTRY **ppEntries; /* null when uiBarcodeNum is 0 */
} IL_BARCODE_RESULT;

typedef struct tagIL_BARCODE_REQUEST {
    uint32_t uiSize; /* 16 */
    IL_IMAGE pImage;
    int32_t iType;
} IL_BARCODE_REQUEST;

typedef struct tagIL_BARCODE_ITEM {
    int32_t iType;
    char szText[2048]; /* zero-terminated */
} IL_BARCODE_ITEM;

typedef struct tagIL_BARCODE_LOCATION_LIST {
    uint32_t uiSize; /* 16 */
    uint32_t uiCount;
    IL_RECT *pRects; /* new[] */
} IL_BARCODE_LOCATION_LIST;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(IL_BARCODE_INPUT) == 60 && offsetof(IL_BARCODE_INPUT, pszConfig) == 52 &&
                  offsetof(IL_BARCODE_INPUT, iDetectMethod) == 32 && offsetof(IL_BARCODE_INPUT, pTypes) == 20,
              "request layout");
static_assert(sizeof(IL_BARCODE_RESULT_ENTRY) == 48 && offsetof(IL_BARCODE_RESULT_ENTRY, pszText) == 4 &&
                  offsetof(IL_BARCODE_RESULT_ENTRY, uiTextLen) == 12 && offsetof(IL_BARCODE_RESULT_ENTRY, iType) == 16 &&
                  offsetof(IL_BARCODE_RESULT_ENTRY, rcLocation) == 20 &&
                  offsetof(IL_BARCODE_RESULT_ENTRY, pRawData) == 36 && offsetof(IL_BARCODE_RESULT_ENTRY, uiRawLen) == 44,
              "result entry layout");
static_assert(sizeof(IL_BARCODE_RESULT) == 16 && offsetof(IL_BARCODE_RESULT, ppEntries) == 8, "result layout");
static_assert(sizeof(IL_BARCODE_ITEM) == 2052, "item layout");
static_assert(sizeof(IL_BARCODE_REQUEST) == 16 && offsetof(IL_BARCODE_REQUEST, iType) == 12, "request layout");
static_assert(sizeof(IL_BARCODE_LOCATION_LIST) == 16 && offsetof(IL_BARCODE_LOCATION_LIST, pRects) == 8,
              "location list layout");
#endif

IL_API int IL_BarcodeInputCreate(IL_BARCODE_INPUT **out, IL_IMAGE image);
IL_API void IL_BarcodeInputFree(IL_BARCODE_INPUT **record, int free_image);
IL_API int IL_BarcodeResultCreate(IL_BARCODE_RESULT **out, uint32_t count);
IL_API int IL_BarcodeResultResize(IL_BARCODE_RESULT **record, uint32_t count);
IL_API void IL_BarcodeResultFree(IL_BARCODE_RESULT **record);
IL_API int IL_BarcodeRequestCreate(IL_BARCODE_REQUEST **out);
IL_API void IL_BarcodeRequestFree(IL_BARCODE_REQUEST **record, int free_image);
IL_API int IL_BarcodeLocationsCreate(IL_BARCODE_LOCATION_LIST **out);
IL_API void IL_BarcodeLocationsFree(IL_BARCODE_LOCATION_LIST **record);

/* 0, or the pipeline's status; a result may come back with a non-zero status
 * (the caller frees it). -32765 for a bad request or an *out already set,
 * -32766 for a request of an unknown later version, -1 out of memory. */
IL_API int IL_ZEQBarcodeRecognize(const IL_BARCODE_INPUT *input, IL_BARCODE_RESULT **out);
/* PDF417 symbols: *count and a calloc'ed item array (null for none) on
 * success; texts cut to 2,047 bytes. Both left alone on failure. */
IL_API int IL_BarcodeRecognizeSimple(IL_IMAGE image, int32_t *count, IL_BARCODE_ITEM **items);
/* The same for every symbology; IL_FreeBarcodeResult releases the array and
 * nulls the pointer (a null array is ignored). */
IL_API int IL_BARCODE_RECOGNIZE(IL_IMAGE image, int32_t *count, IL_BARCODE_ITEM **items);
IL_API void IL_FreeBarcodeResult(IL_BARCODE_ITEM **items);
/* Rectangles of the request's type; -32766 without the learned detector's engine. */
IL_API int IL_BarcodeLocate(const IL_BARCODE_REQUEST *request, IL_BARCODE_LOCATION_LIST **out);
IL_API int IL_BarcodeShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
