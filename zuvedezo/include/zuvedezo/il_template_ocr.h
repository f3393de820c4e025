/* Image library: template OCR of fixed-font lines.
 *
 *   IL_TemplateOCR       one text line read against the character templates (slot 151)
 *   IL_FreeTemplateOCR   releases the boxes and images of a result (slot 158)
 *
 * Templates are 8-bit gray files under character/ in the library's own
 * folder, read on every call. A request whose first set is 5 reads a cheque
 * code line instead (texts in `text`).
 */
#ifndef ZUVEDEZO_IL_TEMPLATE_OCR_H
#define ZUVEDEZO_IL_TEMPLATE_OCR_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Font kinds (`kind`): 0 standard italics, 1 OCR-A, 2 Arial, 3 none,
 * 4 handwritten prize numbers, 5 cashier prize numbers and dates. */
typedef int32_t IL_TEMPLATE_FONT;
/* Sets (`setList`): 0 digits, 1 letters, 2 empty, 3 date, 4 letters and
 * digits, 5 code line. */
typedef int32_t IL_TEMPLATE_SET;

#define IL_TOCR_MAX_CHARS 1024
#define IL_TOCR_MAX_ITEMS 128

#pragma pack(push, 4)
typedef struct tagIL_TEMPLATE_OCR_PARAM {
    int32_t reserved0;
    int32_t setCount;  /* entries of setList; 0: every position set 4 */
    int32_t reserved8;
    int32_t minSize;   /* noise size in pixels */
    float maxAspect;   /* widest width/height of a normal box */
    IL_TEMPLATE_FONT kind;
    const int32_t *setList;
    int32_t mergeWide;
    int32_t withImages;
    int32_t deskew;
} IL_TEMPLATE_OCR_PARAM;

/* Zero-filled by the caller; boxes, images and lineImage are released with
 * IL_FreeTemplateOCR. */
typedef struct tagIL_TEMPLATE_OCR_RESULT {
    int32_t reserved;
    float score[IL_TOCR_MAX_CHARS][3];
    int32_t code[IL_TOCR_MAX_CHARS][3];
    uint32_t text[IL_TOCR_MAX_ITEMS][64];
    int32_t count;
    IL_RECT *boxes;
    IL_IMAGE_OBJECT **images;
    IL_IMAGE_OBJECT *lineImage;
} IL_TEMPLATE_OCR_RESULT;
#pragma pack(pop)

IL_API int IL_TemplateOCR(IL_IMAGE image, IL_TEMPLATE_OCR_RESULT *result, const IL_TEMPLATE_OCR_PARAM *request,
                          int32_t splitWide);
IL_API int IL_FreeTemplateOCR(IL_TEMPLATE_OCR_RESULT *result);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(IL_TEMPLATE_OCR_PARAM) == 44, "request is 44 bytes");
static_assert(offsetof(IL_TEMPLATE_OCR_PARAM, setCount) == 4 && offsetof(IL_TEMPLATE_OCR_PARAM, reserved8) == 8 &&
                  offsetof(IL_TEMPLATE_OCR_PARAM, minSize) == 12 && offsetof(IL_TEMPLATE_OCR_PARAM, maxAspect) == 16 &&
                  offsetof(IL_TEMPLATE_OCR_PARAM, kind) == 20 && offsetof(IL_TEMPLATE_OCR_PARAM, setList) == 24 &&
                  offsetof(IL_TEMPLATE_OCR_PARAM, mergeWide) == 32 && offsetof(IL_TEMPLATE_OCR_PARAM, withImages) == 36 &&
                  offsetof(IL_TEMPLATE_OCR_PARAM, deskew) == 40,
              "request offsets");
static_assert(sizeof(IL_TEMPLATE_OCR_RESULT) == 57376, "result is 57376 bytes");
static_assert(offsetof(IL_TEMPLATE_OCR_RESULT, score) == 4 && offsetof(IL_TEMPLATE_OCR_RESULT, code) == 12292 &&
                  offsetof(IL_TEMPLATE_OCR_RESULT, text) == 24580 && offsetof(IL_TEMPLATE_OCR_RESULT, count) == 57348 &&
                  offsetof(IL_TEMPLATE_OCR_RESULT, boxes) == 57352 && offsetof(IL_TEMPLATE_OCR_RESULT, images) == 57360 &&
                  offsetof(IL_TEMPLATE_OCR_RESULT, lineImage) == 57368,
              "result offsets");
#endif

#endif
