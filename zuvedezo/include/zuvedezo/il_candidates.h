/* Image library: candidate regions of linear barcodes.
 *
 *   IL_FindCandidateRegions      areas whose rows cross many dark-to-light edges
 *   IL_PrepareCandidateImages    its full-resolution and coarse masks
 *   IL_RowTransitionDensity      dark-to-light places per row
 *   IL_FreeRectList              releases the result list
 */
#ifndef ZUVEDEZO_IL_CANDIDATES_H
#define ZUVEDEZO_IL_CANDIDATES_H

#include "zuvedezo/il_threshold.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Settings of the search; `threshold` is handed to IL_ThresholdEx as it is. */
typedef struct tagIL_CANDIDATE_PARAM {
    uint32_t size;
    int32_t merge_distance; /* light gaps of a row shorter than this are closed */
    double jump_times;      /* a region needs more edges per row than this */
    IL_THRESHOLD_PARAM threshold;
} IL_CANDIDATE_PARAM;

/* Result: `rects` (plain heap) is written only when `count` is above 0. */
typedef struct tagIL_CANDIDATE_REGION_LIST {
    uint32_t size;
    IL_RECT *rects;
    int32_t count;
} IL_CANDIDATE_REGION_LIST;
#pragma pack(pop)

IL_API int IL_FindCandidateRegions(IL_IMAGE image, const IL_CANDIDATE_PARAM *param, IL_CANDIDATE_REGION_LIST *list);
IL_API int IL_PrepareCandidateImages(IL_IMAGE image, IL_IMAGE *full, IL_IMAGE *coarse, double *scale,
                                     const IL_CANDIDATE_PARAM *param);
IL_API double IL_RowTransitionDensity(IL_IMAGE image);
IL_API void IL_FreeRectList(IL_CANDIDATE_REGION_LIST *list);

#ifdef __cplusplus
}
#endif

#endif
