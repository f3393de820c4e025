/* Image library: region analysis.
 *
 *   IL_EvaluateRegions      smooth, picture-like windows at one eighth of the resolution
 *   IL_AutoEnhanceAnalyze   is the page a plain document (low level entropy, no picture)?
 *   IL_AutoEnhance          text enhancement of documents, brightness and contrast of others
 *   IL_EstimateContrast     relief sharpness of an 800 x 500 copy
 *   IL_LocateRegion, IL_DetectLargestRegion   a region of interest near an expected rectangle
 *   IL_FillRect, IL_ReplaceColorRange          region fill and level-range primitives (in place)
 *   IL_GroupComponentsIntoRegions              components of a mask grouped into lines and blocks
 *   IL_ColorReplaceByMode, IL_ReplaceHueRange, IL_ReplaceSaturationRange,
 *   IL_KeepLightnessRange, IL_ColorAdjustEx   colour selection and replacement
 *   IL_MeanColor, IL_KeepDarkNeutral, IL_DarkNeutralMask   dark neutral (text) pixels
 *   IL_PreprocessByType, IL_PreprocessNormalizeSharpen     preprocessing chains by type
 *   IL_ChromaCorrectEx, IL_KeepDarkNeutralEx, IL_RemoveHueRange, IL_ChannelExcessMap,
 *   IL_ChannelExcessMask, IL_DominantChannelMask, IL_ColorDropOut,
 *   IL_NormalizeGrayLevels, IL_NormalizeChannels, IL_AutoCleanDocument   colour cleaning
 *   IL_SplitChannels, IL_MergeChannels, IL_SubtractChannels, IL_ScaleChannels,
 *   IL_AddChannels, IL_StretchDark,
 *   IL_ApplyMask, IL_MaskComponents                        channel and mask services
 *   IL_MeanLevel, IL_MeanAndSpread, IL_RectOutsideImage,
 *   IL_CopyWithRowOrder                                    level measures and row order
 *   IL_FindLineSegments                                    lines through component centres
 */
#ifndef ZUVEDEZO_IL_ANALYSIS_H
#define ZUVEDEZO_IL_ANALYSIS_H

#include "zuvedezo/il_process.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct tagIL_REGION_EVAL_PARAM {
    int32_t size; /* 36 */
    IL_RECT *rects;
    int32_t count;
    double level_entropy;
    double detail_entropy;
    int32_t band;
} IL_REGION_EVAL_PARAM;

/* Slot 125, by value. Kind 0 hue, 1 saturation (`outside` nonzero replaces
 * the pixels outside the range), 2 lightness (kept inside, white outside). */
typedef struct tagIL_COLOR_REPLACE_PARAM {
    double light_low, light_high;
    double hue_low, hue_high; /* low > high wraps through 0 */
    double sat_low, sat_high;
    int32_t outside;
    uint8_t red, green, blue, unused;
} IL_COLOR_REPLACE_PARAM;

/* Selection by a value, hue and saturation box; form 0 recolours the
 * selected pixels, 1 the others, 2 gives an 8-bit mask (0 selected). */
typedef struct tagIL_COLOR_SELECT_PARAM {
    int32_t size; /* 76 */
    int32_t use_value, use_hue, use_saturation;
    double value_low, value_high;
    double hue_low, hue_high;
    double sat_low, sat_high;
    int32_t form;
    uint8_t red, green, blue, unused;
    int32_t reserved;
} IL_COLOR_SELECT_PARAM;

#pragma pack(pop)
#pragma pack(push, 4)
/* Slot 189, by value. mode 0 neutral-chroma correction, 1 keep dark neutral,
 * 2 drop-out by the step flags, 3 automatic cleaning. Steps: 0x01 dark
 * neutral, 0x02/0x04/0x08 dominant first/second/third channel, 0x10
 * connected regions, 0x20 hue drop-out (alone). */
typedef struct tagIL_COLOR_CLEAN_PARAM {
    int32_t reserved0;
    int32_t mode;
    int32_t keep;
    int32_t steps;
    uint8_t reserved1[8];
    uint8_t size;
    uint8_t red, green, blue;
    double hue_tolerance;
    double lightness_tolerance;
} IL_COLOR_CLEAN_PARAM;
#pragma pack(pop)
#pragma pack(push, 1)

typedef struct tagIL_AUTOENHANCE_ANALYSIS {
    double mean_threshold;
    double white_level;
    double black_level;
    double entropy_threshold;
    double gamma; /* 1 or 0: none */
} IL_AUTOENHANCE_ANALYSIS;

typedef struct tagIL_AUTOENHANCE_PARAM {
    IL_AUTOENHANCE_ANALYSIS analysis;
    uint8_t reserved[20];
    int32_t brightness;
    int32_t contrast;
    int32_t color_transform; /* 1: the colour transform (registered version 1.96 or later) */
    uint8_t transform[40];   /* handed on as they are */
} IL_AUTOENHANCE_PARAM;

/* method: IL_LocateRegion 1 detector-guided, else reference-guided;
 * IL_DetectLargestRegion non-zero whole image, 0 near the reference. */
typedef struct tagIL_REGION_PARAM {
    IL_RECT reference;
    int32_t final_dilation;
    int32_t smoothing_passes;
    int32_t margin;
    int32_t minimum_size;
    int32_t method;
} IL_REGION_PARAM;

/* Request and result of IL_DetectObjects (48 bytes; pRects from malloc). */
typedef struct tagIL_OBJDETECT_PARAM {
    uint32_t uiSize; /* 48 */
    const char *pszCascadeFile;
    float fScaleFactor;
    int32_t iMinNeighbors;
    int32_t szMin[2];
    int32_t szMax[2];
    int32_t iCount;
    IL_RECT *pRects;
} IL_OBJDETECT_PARAM;
#pragma pack(pop)

IL_API int IL_EvaluateRegions(IL_IMAGE image, IL_REGION_EVAL_PARAM *param, int32_t *flags);
IL_API int IL_AutoEnhanceAnalyze(IL_IMAGE image, const IL_AUTOENHANCE_ANALYSIS *param, int32_t *flag);
IL_API int IL_AutoEnhance(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOENHANCE_PARAM *param);
/* 8-bit gray or 24-bit: the inclusive rectangle {left, top} to {right, bottom}
 * (x low, y high 32 bits) of stored rows takes the packed colour (byte 0 for
 * gray); all four 0 fills nothing. 0 or -32767. */
IL_API int IL_FillRect(IL_IMAGE image, uint64_t left_top, uint64_t right_bottom, uint32_t colour);
/* Gray: low <= v <= high becomes `inside`, others `outside`. 24-bit mode 1:
 * all three bytes in low..high inside; other modes: all three >= high
 * outside. -1 keeps that side. 0 or -32767. */
/* Components (0 pixels) of an 8-bit mask, lines then blocks, kept from the
 * minimum width nMergeX and height nMergeY (0: no limit). */
IL_API int IL_GroupComponentsIntoRegions(IL_IMAGE mask, const IL_CONTENT_REGION_PARAM *param, IL_REGION_LIST *list);
IL_API int IL_ReplaceColorRange(IL_IMAGE image, int32_t low, int32_t high, int32_t inside, int32_t outside,
                                int32_t mode);
IL_API int IL_EstimateContrast(IL_IMAGE image, int32_t invert, int32_t *flag);
/* Objects of the cascade file's kind: 8-bit gray or 24-bit images; iCount and
 * pRects (malloc, caller frees) out. 0, -32765 (bad image, record or model), -1. */
IL_API int IL_DetectObjects(IL_IMAGE image, IL_OBJDETECT_PARAM *param);
IL_API int IL_LocateRegion(IL_IMAGE image, const IL_REGION_PARAM *param, IL_RECT *rect);
IL_API int IL_DetectLargestRegion(IL_IMAGE image, const IL_REGION_PARAM *param, IL_OBJDETECT_PARAM *detect,
                                  IL_RECT *rect);

IL_API int IL_ColorReplaceByMode(IL_IMAGE image, IL_IMAGE *out, int32_t kind, IL_COLOR_REPLACE_PARAM param);
IL_API int IL_ReplaceHueRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM param);
IL_API int IL_ReplaceSaturationRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM param);
IL_API int IL_KeepLightnessRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_REPLACE_PARAM param);
IL_API int IL_ColorAdjustEx(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_SELECT_PARAM *param);
/* Mean of each sample position of a 24-bit image; nonzero on failure. */
IL_API int IL_MeanColor(IL_IMAGE image, uint8_t *mean);
/* Keep flag 0: pixels that are not dark neutral become white; else the dark neutral ones. */
IL_API int IL_KeepDarkNeutral(IL_IMAGE image, IL_IMAGE *out, int32_t keep);
IL_API int IL_ChromaCorrectEx(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_CLEAN_PARAM param);
IL_API int IL_KeepDarkNeutralEx(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_CLEAN_PARAM *param);
IL_API int IL_RemoveHueRange(IL_IMAGE image, IL_IMAGE *out, int32_t erode, const IL_COLOR_CLEAN_PARAM *param);
IL_API int IL_ChannelExcessMap(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out);
IL_API int IL_ChannelExcessMask(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out);
IL_API int IL_DominantChannelMask(IL_IMAGE image, IL_IMAGE *out, int32_t steps, int32_t invert);
IL_API int IL_ColorDropOut(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_CLEAN_PARAM param);
IL_API int IL_NormalizeGrayLevels(IL_IMAGE gray, IL_IMAGE *out);
IL_API int IL_NormalizeChannels(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_AutoCleanDocument(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_SplitChannels(IL_IMAGE image, IL_IMAGE *a, IL_IMAGE *b, IL_IMAGE *c);
IL_API int IL_MergeChannels(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE *out);
IL_API int IL_SubtractChannels(IL_IMAGE image, int32_t v0, int32_t v1, int32_t v2, IL_IMAGE *out);
IL_API int IL_ScaleChannels(IL_IMAGE image, IL_IMAGE *out, double f0, double f1, double f2);
/* v + amount (low byte only), at most 255. */
IL_API int IL_AddChannels(IL_IMAGE image, uint32_t a, uint32_t b, uint32_t c, IL_IMAGE *out);
/* e = (255 - v) x f: 0 from 255 up, 254 at 0 or below, else 254.5 - e truncated. */
IL_API int IL_StretchDark(IL_IMAGE image, IL_IMAGE *out, double f0, double f1, double f2);
IL_API int IL_ApplyMask(IL_IMAGE image, IL_IMAGE mask, IL_IMAGE *out, int32_t add, int32_t border);
/* Whitens by the dark components of `reference` no larger than `size` (at 75
 * dpi): flag 0 keeps only those components, nonzero whitens them. */
IL_API int IL_MaskComponents(IL_IMAGE image, IL_IMAGE reference, IL_IMAGE *out, int32_t flag, int32_t size);
IL_API int IL_DarkNeutralMask(IL_IMAGE image, int32_t chroma_limit, int32_t level_limit, int32_t erode, IL_IMAGE *out);
/* Mean gray level (colour reduced by IL_ConvertToGray in `mode`) of the image or
 * of `region`; 128 for a null image or an unusable region, -32767 when the
 * reduction fails. */
IL_API double IL_MeanLevel(IL_IMAGE image, int32_t mode, const IL_RECT *region);

/* Preprocessing chain by type (customer slot 12): type 2 brightens the page to
 * a mean level of 250, sharpens it and makes it 8-bit gray; types 0, 1 and
 * above 7 have no chain (0, no image); types 3 to 7 are the chains of
 * il_preprocess.h. */
typedef struct tagIL_PREPROCESS_PARAM {
    uint32_t size; /* 8 */
    int32_t type;
} IL_PREPROCESS_PARAM;
IL_API int IL_PreprocessByType(IL_IMAGE image, const IL_PREPROCESS_PARAM *param, IL_IMAGE *out);
IL_API int IL_PreprocessNormalizeSharpen(IL_IMAGE image, IL_IMAGE *out);
/* Standard deviation of those levels around `mean` (0: the mean level). */
IL_API double IL_MeanAndSpread(IL_IMAGE image, int32_t mode, const IL_RECT *region, double mean);
/* 1 for a negative or crossed rectangle or one reaching past the image (right
 * = width and bottom = height allowed), else 0. */
IL_API int IL_RectOutsideImage(IL_RECT rect, const IL_IMAGE_OBJECT *image);
/* Copy with rows stored top-down (order 0) or bottom-up (1); never consumes the input. */
IL_API int IL_CopyWithRowOrder(IL_IMAGE image, int32_t order, IL_IMAGE *out);

/* Image accessors; rectangles as two packed words (left | top << 32, right | bottom << 32). */
IL_API uint32_t IL_GetWidth(IL_IMAGE image);
IL_API uint32_t IL_GetHeight(IL_IMAGE image);
IL_API int32_t IL_RectWidth(uint64_t left_top, uint64_t right_bottom);
IL_API int32_t IL_RectHeight(uint64_t left_top, uint64_t right_bottom);
IL_API int IL_PasteRect(IL_IMAGE target, uint64_t left_top, uint64_t right_bottom, IL_IMAGE source);

/* A segment in the working area (the image less 30 pixels on every side), stored rows. */
typedef struct tagIL_LINE_SEGMENT {
    int32_t x0, y0, x1, y1;
} IL_LINE_SEGMENT;

/* Up to ten lines near 0, 90 and 180 degrees through the centres of the
 * components: *segments is a calloc'ed, null-terminated array of calloc'ed
 * records, all freed by the caller with free(). With draw set, *drawing is a
 * copy of the image with the segments drawn in green. */
IL_API int IL_FindLineSegments(IL_IMAGE image, IL_IMAGE *drawing, IL_LINE_SEGMENT ***segments, int32_t *count,
                               int32_t draw, float ratio);

#ifdef __cplusplus
}
#endif

#endif
