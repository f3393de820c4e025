/* Image library: threshold finders, binarisation and local thresholds.
 *
 *   IL_IsoDataThresholdValue, IL_IntermodesThresholdValue, IL_OtsuThresholdValue,
 *   IL_JumpMidpointThresholdValue, IL_OtsuThresholdValueEx,
 *   IL_MidRangeThresholdValue, IL_HasTwoPeaks                 global levels
 *   IL_Binarize, IL_Threshold, IL_AutoInvert,
 *   IL_CombinedLocalBinarize                                  binarisation
 *   IL_PercentileMeans, IL_ChannelMeans, IL_MeasureRegionColor level statistics
 *   IL_BuildIntegralImages, IL_FreeIntegralImages,
 *   IL_IntegralRectSum                                        window sums
 *   IL_LocalThreshold, IL_ThresholdToMask, IL_ThresholdRange,
 *   IL_ThresholdRangeEx, IL_LocalMinMaxThreshold,
 *   IL_WindowMinMax, IL_LocalDeviationLevel, IL_ThresholdEx   local thresholds
 *   IL_ThresholdByRegionMean, IL_JumpPointThreshold,
 *   IL_NeighborDifferenceMap                                  maps
 *   IL_ThresholdReplace, IL_CombineImages, IL_AnalyzeHistogram,
 *   IL_FreeHistogramAnalysis, IL_GrayHistogramThreshold       services they use
 */
#ifndef ZUVEDEZO_IL_THRESHOLD_H
#define ZUVEDEZO_IL_THRESHOLD_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* mode 0 dark mean, 1 bright mean, 2 bright mean (both computed), 3 the point
 * 49 % of the way from the dark to the bright mean. */
typedef struct tagIL_LEVEL_PERCENTILE_PARAM {
    double bright_percent;
    double dark_percent;
    int32_t mode;
} IL_LEVEL_PERCENTILE_PARAM;

/* mode 0 mean with offset, 1 mean and deviation, 2 min and max, 3 network. */
typedef struct tagIL_THRESHOLD_PARAM {
    int32_t radius;
    int32_t offset;
    int32_t weight;
    int32_t mode;
    uint8_t contrast_limit;
    uint8_t fallback_level;
    uint8_t reserved[6];
} IL_THRESHOLD_PARAM;

typedef struct tagIL_REGION_THRESHOLD_PARAM {
    double factor;
    int32_t chroma_limit;
    int32_t grow;
    double grow_factor;
    const IL_RECT *rect;
    int32_t gray_mode;
} IL_REGION_THRESHOLD_PARAM;

typedef struct tagIL_HISTOGRAM_EXTREMUM {
    int32_t nGrayLevel;
    int32_t nPixelCount;
} IL_HIST_ENTRY;

/* Result of IL_AnalyzeHistogram (52 bytes, packed). Callers zero it, set
 * nSize to 52 and point pPeaks / pValleys at any non-null value to ask for
 * the lists of method 4. Method 0 fills the highest occupied level, 1 the
 * lowest, 5 both. */
typedef struct tagIL_HISTOGRAM_ANALYSIS {
    int32_t nSize;
    IL_HIST_ENTRY *pPeaks;
    IL_HIST_ENTRY *pValleys;
    int32_t nPeakCount;
    int32_t nValleyCount;
    int32_t nMaxLevel;
    int32_t nMaxLevelCount;
    int32_t reserved[2];
    int32_t nMinLevel;
    int32_t nMinLevelCount;
} IL_HIST_ANALYSIS;
#pragma pack(pop)

IL_API int IL_IsoDataThresholdValue(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_IntermodesThresholdValue(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_OtsuThresholdValue(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_JumpMidpointThresholdValue(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_OtsuThresholdValueEx(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_MidRangeThresholdValue(IL_IMAGE image, uint8_t *threshold);
IL_API int IL_HasTwoPeaks(const double *histogram);

IL_API int IL_Binarize(IL_IMAGE image, IL_IMAGE *out, int32_t method);
IL_API int IL_Threshold(IL_IMAGE image, IL_IMAGE *out, uint16_t level, int32_t target_type);
IL_API int IL_AutoInvert(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_CombinedLocalBinarize(IL_IMAGE image, IL_IMAGE *out);

IL_API void IL_PercentileMeans(const uint8_t *start, uint32_t bright_count, uint32_t dark_count, uint32_t width,
                               uint32_t height, int32_t stride, uint32_t step, double *mean, double *bright,
                               double *dark);
IL_API int IL_ChannelMeans(IL_IMAGE image, double *means);
IL_API int IL_MeasureRegionColor(IL_IMAGE image, const IL_RECT *rect, const IL_LEVEL_PERCENTILE_PARAM *param,
                                 uint8_t *level);

/* Points are packed: column in the low 32 bits, row in the high 32 bits. */
IL_API int IL_BuildIntegralImages(IL_IMAGE image, uint64_t ***sums, uint64_t ***squares);
IL_API void IL_FreeIntegralImages(uint64_t **sums, uint64_t **squares, uint32_t rows);
IL_API int IL_IntegralRectSum(uint64_t *const *table, uint64_t top_left, uint64_t bottom_right, uint64_t *sum);

IL_API int IL_LocalThreshold(IL_IMAGE image, IL_IMAGE *out, uint32_t radius, int32_t offset);
IL_API double IL_LocalDeviationLevel(uint64_t sum, uint64_t square_sum, uint64_t top_left, uint64_t bottom_right,
                                     double weight, double reference);
IL_API int IL_ThresholdToMask(IL_IMAGE image, IL_IMAGE *out, uint8_t radius, double weight);
IL_API int IL_ThresholdRange(IL_IMAGE image, IL_IMAGE *out, uint32_t weight, uint32_t radius);
IL_API int IL_ThresholdRangeEx(IL_IMAGE image, IL_IMAGE *out, uint32_t radius1, uint32_t radius2, double weight1,
                               double weight2);
IL_API int IL_WindowMinMax(IL_IMAGE gray, uint64_t top_left, uint64_t bottom_right, uint32_t *max, uint32_t *min);
IL_API int IL_LocalMinMaxThreshold(IL_IMAGE image, IL_IMAGE *out, uint32_t radius, uint8_t contrast_limit,
                                   uint8_t fallback_level);
IL_API int IL_ThresholdEx(IL_IMAGE image, IL_IMAGE *out, IL_THRESHOLD_PARAM param);
IL_API int IL_ThresholdByRegionMean(IL_IMAGE image, IL_IMAGE *out, const IL_REGION_THRESHOLD_PARAM *param);
IL_API int IL_JumpPointThreshold(IL_IMAGE image, IL_IMAGE *out);
/* Low bits of the step word: changes in both directions count (a band darker
 * than the backing), and the frame's backing stands in where paper reaches
 * the first row. */
#define IL_DIFFMAP_BOTH_WAYS 1u
#define IL_DIFFMAP_FRAME_REFERENCE 2u
IL_API int IL_NeighborDifferenceMap(IL_IMAGE image, uint64_t step_word, uint64_t filter_word, IL_IMAGE *out);

/* In place: levels below `level` get `below`, the others `above` (-1 keeps the
 * sample); colour mode 1 needs all three channels below, mode 0 any. */
IL_API int IL_ThresholdReplace(IL_IMAGE image, int32_t level, int32_t below, int32_t above, int32_t mode);
/* Sample by sample: 0 maximum, 1 minimum, 3 255 - (a - b) or 255 when a < b,
 * 4 the rounded mean, 5 saturating sum, 6 saturating difference. */
IL_API int IL_CombineImages(IL_IMAGE a, IL_IMAGE b, IL_IMAGE *out, uint32_t operation);
IL_API int IL_AnalyzeHistogram(IL_IMAGE gray, int32_t method, IL_HIST_ANALYSIS *result);
IL_API int IL_FreeHistogramAnalysis(IL_HIST_ANALYSIS *result);
IL_API int IL_GrayHistogramThreshold(IL_IMAGE gray, uint8_t *threshold);

#ifdef __cplusplus
}
#endif

#endif
