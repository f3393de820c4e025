/* Image library: page judgements and page cleaning.
 *
 *   IL_DetectBlankPage, IL_RemoveBlankPage          blank-page test on a reduced page
 *   IL_AutoColorDetect                              colour, gray or black and white
 *   IL_RemoveBackground, IL_FlattenBackground,
 *   IL_RemoveBackgroundEx                           background repainted with a fill
 *   IL_KeepForeground, IL_SegmentByComponents,
 *   IL_MaskedLocalMean                              foreground, segmentation, masked mean
 *   IL_AutoThreshold                                services of the above
 */
#ifndef ZUVEDEZO_IL_PAGE_H
#define ZUVEDEZO_IL_PAGE_H

#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_geometry.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Margins in hundredths of an inch; nSize is not checked. */
typedef struct tagIL_BLANKPAGE_PARAM {
    int32_t nSize;
    int32_t nLevel;
    int32_t nMarginH;
    int32_t nMarginV;
} IL_BLANKPAGE_PARAM;

typedef struct tagIL_COLORDETECT_PARAM {
    int32_t nSize;
    int32_t nReducedWidth;
    int32_t nMarginDivisor;
    int32_t nLevelOffset;
    int32_t nLightnessStep;
    int32_t nAThreshold;
    int32_t nBThreshold;
    int32_t nBlockWidth;
    int32_t nBlockHeight;
} IL_COLORDETECT_PARAM;

/* level in hundredths; method and automatic for IL_RemoveBackgroundEx,
 * margin and offset for IL_KeepForeground. */
typedef struct tagIL_BACKGROUND_PARAM {
    uint8_t level;
    uint8_t radius;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint32_t method;
    uint32_t automatic;
    uint8_t margin;
    int32_t offset;
} IL_BACKGROUND_PARAM;

typedef struct tagIL_SEGMENT_PARAM {
    int32_t minSize;
    int32_t radius;
    int32_t offset;
    int32_t fillByMode;
    int32_t boost;
    int32_t smooth;
    int32_t smoothRadius;
} IL_SEGMENT_PARAM;
#pragma pack(pop)

IL_API int IL_DetectBlankPage(IL_IMAGE image, int32_t level, uint32_t *bIsbPage);
IL_API int IL_RemoveBlankPage(IL_IMAGE image, const IL_BLANKPAGE_PARAM *param, uint32_t *bIsbPage);

IL_API int IL_AutoColorDetect(IL_IMAGE image, const IL_COLORDETECT_PARAM *param, uint32_t *mode);

IL_API int IL_RemoveBackground(IL_IMAGE image, IL_IMAGE *out, int value, int level, int radius, int automatic);
IL_API int IL_FlattenBackground(IL_IMAGE image, IL_IMAGE *out, int level, int radius, int automatic);
IL_API int IL_RemoveBackgroundEx(IL_IMAGE image, IL_IMAGE *out, const IL_BACKGROUND_PARAM *param);
IL_API int IL_KeepForeground(IL_IMAGE image, IL_IMAGE *out, IL_BACKGROUND_PARAM param);
IL_API int IL_SegmentByComponents(IL_IMAGE image, IL_IMAGE *out, IL_SEGMENT_PARAM param);
IL_API int IL_MaskedLocalMean(IL_IMAGE image, IL_IMAGE *out, uint8_t radius1, uint8_t radius2, double level1,
                              double level2);

/* Corners packed x | y << 32; the end corner is exclusive; fill bytes 0-2 red,
 * green, blue. */

/* Global binarisation between the darkest 2.5 % and brightest 5 % means. */
IL_API int IL_AutoThreshold(IL_IMAGE image, IL_IMAGE *out);
/* Mean 8-bit level (gray, or colour reduced with IL_ConvertToGray kind
 * `channel`) inside `rect` (right and bottom exclusive) or the whole image. */

#ifdef __cplusplus
}
#endif

#endif
