/* Image library: page cleaning.
 *
 *   IL_RemoveLoosePixels, IL_ThresholdBinarize     small pixel primitives
 *   IL_CustPasteImage, IL_CustDeskewSizeRatio      customer slots 27 and 2
 *   IL_FindPunchHoles, IL_PunchHoleRemoval,        punch holes found in the edge
 *   IL_FillPunchHoles, IL_CountDarkPixels            bands, painted in paper colour
 *   IL_Content_DeskewEX, IL_DeskewByContentEx      skew of the text rows (slots 215, 241)
 */
#ifndef ZUVEDEZO_IL_CLEANUP_H
#define ZUVEDEZO_IL_CLEANUP_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* rcTarget: right and bottom exclusive. */
typedef struct tagIL_CUST_PASTE_PARAM {
    uint32_t uiSize;
    IL_RECT rcTarget;
    IL_IMAGE pImage;
} IL_CUST_PASTE_PARAM;

/* uiUnit 0 inches, 1 centimetres, other values pixels. */
typedef struct tagIL_PHYSICAL_RECT {
    uint32_t uiUnit;
    double dLeft, dTop, dRight, dBottom;
} IL_PHYSICAL_RECT;

/* Only iFillMode and rgbFill are read; iFillMode 1 measures each hole's paper. */
typedef struct tagIL_PUNCHHOLE_PARAM {
    uint8_t reserved0[8];
    int32_t iFillMode;
    uint8_t reserved1[3];
    uint8_t rgbFill[3]; /* red, green, blue; gray pages take blue */
    uint8_t reserved2[2];
} IL_PUNCHHOLE_PARAM;

/* fill: as IL_Rotate_2 takes it; grayMode: IL_ConvertToGray kind for colour. */
typedef struct tagIL_DESKEW_CONTENT_PARAM {
    uint32_t size; /* 16 */
    int32_t grayMode;
    uint64_t fill;
} IL_DESKEW_CONTENT_PARAM;

/* angle: by which the image was or would be turned; *ppImage must hold null. */
typedef struct tagIL_DESKEW_CONTENT_RESULT {
    uint32_t size; /* 20 */
    double angle;
    IL_IMAGE *ppImage;
} IL_DESKEW_CONTENT_RESULT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(IL_CUST_PASTE_PARAM) == 28, "customer paste record is 28 bytes");
static_assert(sizeof(IL_PHYSICAL_RECT) == 36, "physical rectangle is 36 bytes");
static_assert(sizeof(IL_DESKEW_CONTENT_PARAM) == 16, "content deskew request is 16 bytes");
static_assert(sizeof(IL_DESKEW_CONTENT_RESULT) == 20, "content deskew result is 20 bytes");
static_assert(offsetof(IL_PUNCHHOLE_PARAM, iFillMode) == 8 && offsetof(IL_PUNCHHOLE_PARAM, rgbFill) == 15,
              "punch-hole request fields");
#endif

/* 8-bit gray: black pixels with at most one black direct neighbour become
 * white (rows and columns 0, 1 and the last ones kept). 0, -32765, -1. */
IL_API int IL_RemoveLoosePixels(IL_IMAGE image, IL_IMAGE *out);
/* In place: as IL_ThresholdReplace, a 24-bit pixel dark when
 * (38 b0 + 75 b1 + 15 b2) >> 7 is below level. 0, -32765, -32767. */
IL_API int IL_ThresholdBinarize(IL_IMAGE image, int32_t level, int32_t dark, int32_t light);

IL_API int IL_CustPasteImage(IL_IMAGE image, IL_IMAGE *out, const IL_CUST_PASTE_PARAM *param);
/* The deskewed page in *out; ratios: rectangle size per mille of the page. */
IL_API int IL_CustDeskewSizeRatio(IL_IMAGE image, IL_IMAGE *out, double *ratios, IL_PHYSICAL_RECT rect);

/* Hole rectangles (inclusive, calloc'ed; caller frees) of a top-down page. */
IL_API int IL_FindPunchHoles(IL_IMAGE image, IL_IMAGE *workOut, IL_RECT **rects, int32_t *count);
IL_API int IL_PunchHoleRemoval(IL_IMAGE image, IL_IMAGE *out, const IL_PUNCHHOLE_PARAM *param);
IL_API int IL_FillPunchHoles(IL_IMAGE page, IL_IMAGE search, IL_IMAGE mask, const IL_RECT *rects, int32_t count,
                             const IL_PUNCHHOLE_PARAM *param, IL_IMAGE *out);
/* 8-bit gray: mode 1 pixels below 128, mode 0 above 128; else 0. */
IL_API int IL_CountDarkPixels(IL_IMAGE image, int32_t mode);

/* Most frequent text-row angle in whole degrees (the page is turned by its
 * negative). 0, -32765 (no image or angle, below 75 dpi), -32767. */
IL_API int IL_Content_DeskewEX(IL_IMAGE image, int32_t *angle);
/* Median row angle, negated; with ppImage the turned (or, for -8, plain) copy.
 * 0, -8 (no row of two), -32765, -1, codes of the steps. */
IL_API int IL_DeskewByContentEx(IL_IMAGE image, const IL_DESKEW_CONTENT_PARAM *param,
                                IL_DESKEW_CONTENT_RESULT *result);

#ifdef __cplusplus
}
#endif

#endif
