/* Image library: region analysis.
 *
 *   IL_EvaluateRegions      smooth, picture-like windows at one eighth of the resolution
 *   IL_AutoEnhanceAnalyze   is the page a plain document (low level entropy, no picture)?
 */
#ifndef ZUVEDEZO_IL_ANALYSIS_H
#define ZUVEDEZO_IL_ANALYSIS_H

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

typedef struct tagIL_AUTOENHANCE_ANALYSIS {
    double mean_threshold;
    double white_level;
    double black_level;
    double entropy_threshold;
    double gamma; /* 1 or 0: none */
} IL_AUTOENHANCE_ANALYSIS;
#pragma pack(pop)

IL_API int IL_EvaluateRegions(IL_IMAGE image, IL_REGION_EVAL_PARAM *param, int32_t *flags);
IL_API int IL_AutoEnhanceAnalyze(IL_IMAGE image, const IL_AUTOENHANCE_ANALYSIS *param, int32_t *flag);

#ifdef __cplusplus
}
#endif

#endif
