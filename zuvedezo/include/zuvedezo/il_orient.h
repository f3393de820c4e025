/* Image library: page orientation, text lines and blocks, and the neural
 * engine binding.
 *
 *   IL_AutoRotateInterface        upright copy of a page by one of seven methods (slot 142)
 *   IL_OrientByNNVotes            methods 0, 2-4: classifier votes on tile components
 *   IL_OrientByNNDetection        method 5: direction of the engine's document detections
 *   IL_OrientByTemplateVotes      template votes (method 0 without an engine)
 *   IL_CropToInkExtent            a character cropped to its inked lines
 *   IL_AutoOrientByLines          slot 139; IL_OrientByLineProfiles method 1
 *   IL_OrientByComponentRows      method 6; IL_HeaviestRow inkiest line of a rectangle
 *   IL_RankTilesByEdgeDensity, IL_TileGridCount, IL_BorderBlackRatio   page tiles
 *   IL_NNImageTransform           engine transform (IL_ThresholdEx mode 3)
 *   IL_NNDetectOrientation        engine document boxes and their directions
 *   IL_FindTextLines, IL_FreeTextLines     text-line boxes
 *   IL_DetectTextBlocks, IL_FreeTextBlocks rows of a text column (slots 199, 200)
 *   IL_AngleDegrees               slope between two points
 *   IL_MatchCharTemplates, IL_ResizeBinary   character templates and resampling
 */
#ifndef ZUVEDEZO_IL_ORIENT_H
#define ZUVEDEZO_IL_ORIENT_H

#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Caller-zeroed; vote fields in the order 0, 180, 90, 270. angle -1.0 while undecided. */
typedef struct tagIL_AUTOROTATE_PARAM {
    int32_t votes0;
    int32_t votes180;
    int32_t votes90;
    int32_t votes270;
    int32_t decided;
    double angle;
} IL_AUTOROTATE_PARAM;

typedef struct tagIL_TILE_SCORE {
    float density;
    IL_RECT rect;
} IL_TILE_SCORE;

typedef struct tagIL_NN_ORIENT_RECORD {
    IL_RECT box;
    IL_POINT32 mark;
    IL_POINT32 anchorA;
    IL_POINT32 anchorB;
    double angle; /* 0..359, or -1.0 */
} IL_NN_ORIENT_RECORD;

/* records: malloc block of count records, freed by the caller with free. */
typedef struct tagIL_NN_ORIENT_RESULT {
    int32_t count;
    IL_NN_ORIENT_RECORD *records;
} IL_NN_ORIENT_RESULT;

typedef struct tagIL_TEXTLINE_PARAM {
    int32_t mode;
    int32_t minSize;
    float maxFactor;
    float joinFactor;
    float marginFactor;
    int32_t reserved;
} IL_TEXTLINE_PARAM;

/* Caller-zeroed; pLines a calloc block, pImage a copy of the working image. */
typedef struct tagIL_TEXTLINES {
    float charSize;
    IL_RECT *pLines;
    int32_t count;
    int32_t returnBinary;
    IL_IMAGE_OBJECT *pImage;
} IL_TEXTLINES;

typedef struct tagIL_TEXT_BLOCK_PARTS {
    int32_t reserved;
    int32_t count;
    IL_RECT *pRects;
} IL_TEXT_BLOCK_PARTS;

typedef struct tagIL_TEXT_BLOCKS {
    uint32_t size;
    int32_t count;
    IL_RECT *pBlocks;
    IL_TEXT_BLOCK_PARTS *pParts; /* interface version 1.76 or later */
} IL_TEXT_BLOCKS;

typedef struct tagIL_TEXTBLOCK_PAIR {
    int32_t unused;
    float rowShare;
} IL_TEXTBLOCK_PAIR;

/* {template index, score}, best first. */
typedef struct tagIL_CHAR_MATCH {
    int32_t index;
    float score;
} IL_CHAR_MATCH;

#pragma pack(pop)

IL_API int IL_AutoRotateInterface(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, uint32_t method);
IL_API int IL_OrientByNNVotes(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t key);
IL_API int IL_OrientByNNDetection(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param);
IL_API int IL_OrientByTemplateVotes(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t report,
                                    int32_t spare);
IL_API int IL_CropToInkExtent(IL_IMAGE image, IL_IMAGE *out, int32_t flags, int32_t threshold);
IL_API int IL_AutoOrientByLines(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param);
IL_API int IL_OrientByLineProfiles(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param, int32_t report,
                                   int32_t mode);
IL_API int IL_OrientByComponentRows(IL_IMAGE image, IL_IMAGE *out, IL_AUTOROTATE_PARAM *param);
IL_API int IL_HeaviestRow(IL_IMAGE image, IL_RECT rect, int32_t *index);

IL_API int IL_RankTilesByEdgeDensity(IL_IMAGE image, int32_t columns, int32_t rows, IL_TILE_SCORE *tiles,
                                     int32_t marginX, int32_t marginY);
IL_API int32_t IL_TileGridCount(int32_t size);
IL_API int IL_BorderBlackRatio(IL_IMAGE image, float *ratio);

IL_API int IL_NNImageTransform(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_NNDetectOrientation(IL_IMAGE image, IL_NN_ORIENT_RESULT *result);

IL_API int IL_FindTextLines(IL_IMAGE image, IL_IMAGE *canvas, IL_TEXTLINES *lines, int32_t widen,
                            IL_TEXTLINE_PARAM param);
IL_API void IL_FreeTextLines(IL_TEXTLINES *lines);
IL_API int IL_DetectTextBlocks(IL_IMAGE image, IL_TEXTBLOCK_PAIR pair, int32_t spare, IL_TEXT_BLOCKS *blocks);
IL_API int IL_FreeTextBlocks(IL_TEXT_BLOCKS *blocks);

/* atan((a.y - b.y) / (a.x - b.x)) in degrees; *out the value truncated. */
IL_API double IL_AngleDegrees(IL_POINT32 a, IL_POINT32 b, int32_t *out);

/* 15 x 18 character for flags 0 and 8, 18 x 15 for 4 and 2; match: 7 entries. */
IL_API int IL_MatchCharTemplates(IL_IMAGE image, IL_CHAR_MATCH *match, int32_t flags);
IL_API int IL_ResizeBinary(IL_IMAGE image, IL_IMAGE *out, int32_t kind, int32_t height, int32_t width);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(IL_AUTOROTATE_PARAM) == 28 && offsetof(IL_AUTOROTATE_PARAM, angle) == 20, "rotation record");
static_assert(sizeof(IL_TILE_SCORE) == 20, "tile record");
static_assert(sizeof(IL_NN_ORIENT_RECORD) == 48 && offsetof(IL_NN_ORIENT_RECORD, angle) == 40, "detection record");
static_assert(sizeof(IL_NN_ORIENT_RESULT) == 12 && offsetof(IL_NN_ORIENT_RESULT, records) == 4, "detection result");
static_assert(sizeof(IL_TEXTLINE_PARAM) == 24 && offsetof(IL_TEXTLINE_PARAM, marginFactor) == 16, "line request");
static_assert(sizeof(IL_TEXTLINES) == 28 && offsetof(IL_TEXTLINES, count) == 12 &&
                  offsetof(IL_TEXTLINES, pImage) == 20,
              "line result");
static_assert(sizeof(IL_TEXT_BLOCK_PARTS) == 16 && offsetof(IL_TEXT_BLOCK_PARTS, pRects) == 8, "block parts");
static_assert(sizeof(IL_TEXT_BLOCKS) == 24 && offsetof(IL_TEXT_BLOCKS, pParts) == 16, "block result");
static_assert(sizeof(IL_CHAR_MATCH) == 8, "match record");
#endif

#endif
