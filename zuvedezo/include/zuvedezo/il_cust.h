/* Image library: records and operations of the customer analyses.
 *
 *   records      dispatch, grid, box and mark records, the field pair
 *   slot types   function types of the customer table slots
 *   IL_LocateRegions, IL_LocateRegionsAlt, IL_BinarizePageUpright,
 *   IL_BinarizePage, IL_LightenBackground,
 *   IL_LightenRegionPair, IL_LocateLineBox, IL_BuildFieldImage,
 *   IL_AssemblePage, IL_FreePageParts          region locators and page cleaning
 *   IL_PrepareLineImages, IL_BuildGridImage, IL_VerticalLineImage,
 *   IL_FieldsFromBands, IL_FreeSegmentBuffers  grid and line images
 *   IL_ThresholdLevelInRect, IL_PrepareRegionMask, IL_BinarizeAtValley,
 *   IL_PrepareLandscapeMasks, IL_BuildRegionOutputs, IL_BuildLandscapeOutputs,
 *   IL_MarkMaskOfBand, IL_CropBand             binarisation and storing
 *   IL_SplitFieldImages, IL_FindAnchorBox, IL_FindAnchorOffset,
 *   IL_CheckSquareMarks, IL_FindSquareMark     field and anchor-mark operations
 *   IL_CustRegionAnalysis, IL_LocateFieldBand, IL_LocateSideFields,
 *   IL_CustFieldsLandscape, IL_OrientLandscapePage, IL_LocateLandscapeFields,
 *   IL_FindFirstWideRow, IL_FindSideFieldRects,
 *   IL_MeasureLineFields, IL_BuildFieldImageAlt  region analyses of the dispatch
 *   IL_ValleyThreshold, IL_CustWhitenBackground, IL_TraceHorizontalRuns,
 *   IL_TraceVerticalRuns, IL_DrawHorizontalLineMask, IL_DrawVerticalLineMask,
 *   IL_CustRemoveRulingLines, IL_FindFieldBox, IL_FindFieldPair,
 *   IL_CustLocateFieldPair                     page cleanups and field pair
 *   IL_AlignPagePair, IL_FindCrossMarkPair, IL_AlignByMarks,
 *   IL_SetAlignDeskewParams, IL_ImagesAlike    two-page alignment
 *   IL_FindDocumentBox, IL_FindBottomTextLine,
 *   IL_CropAndDeskewDocument                   document crop and deskew
 *   IL_CustFreeResult, IL_CustAllocResultArray, IL_CustFreeResultArray,
 *   IL_CustCropPaste                           result records and crop-paste
 *   IL_CustSegment                             table-grid segmentation (slot 5)
 *   IL_CustFindMarkedBoxes, IL_CustReadMarkTemplate   marked-box readers (slots 22, 24)
 *   IL_CustDispatch, IL_CustExtractFieldsStitched, IL_CustFieldImage,
 *   IL_CustFieldImageAlt, IL_FindTopLineInBand, IL_BinarizeBand,
 *   IL_CustExtractFieldsInPlace, IL_CustLocateFieldRects, IL_FindFieldLines,
 *   IL_CustCleanPageAndField                   field extraction (slot 6)
 *
 * Rectangle pairs passed as two words are (left | top << 32, right | bottom << 32).
 */
#ifndef ZUVEDEZO_IL_CUST_H
#define ZUVEDEZO_IL_CUST_H

#include <stddef.h>

#include "zuvedezo/il_detect.h"
#include "zuvedezo/il_process.h"
#include "zuvedezo/il_projection.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Input of the customer dispatch (slot 6). */
typedef struct tagIL_CUST_DISPATCH_PARAM {
    uint32_t size; /* 16 or more: useAltLocator read; 20 or more: keepLightened */
    int32_t kind;
    int32_t level;
    int32_t useAltLocator;
    int32_t keepLightened;
} IL_CUST_DISPATCH_PARAM;

/* Result of the customer dispatch; the images stored through pageOut and
 * fieldOut belong to the caller. */
typedef struct tagIL_CUST_DISPATCH_RESULT {
    uint32_t size;
    IL_IMAGE *pageOut;
    IL_IMAGE *fieldOut;
    IL_RECT rectA;
    IL_RECT rectB;
    IL_RECT rectJoin;
    int32_t rotated;
    IL_RECT rectC;
} IL_CUST_DISPATCH_RESULT;

/* Two field rectangles found from projection bands. */
typedef struct tagIL_CUST_FIELDPAIR_RESULT {
    int32_t fieldCount;
    int32_t indexA;
    IL_RECT rectA;
    int32_t indexB;
    IL_RECT rectB;
} IL_CUST_FIELDPAIR_RESULT;

/* Table-grid segmentation (slot 5), by value. */
typedef struct tagIL_CUST_GRID_PARAM {
    int32_t prepA;
    int32_t prepB;
    int32_t margin; /* hundredths of an inch */
    int32_t prepC;
    int32_t left, top, right, bottom;
    int32_t padCells;
} IL_CUST_GRID_PARAM;

typedef struct tagIL_CUST_GRID_RESULT {
    uint32_t size;
    IL_RECT *cells; /* rows x columns, row by row, plain heap */
    int32_t columns;
    int32_t rows;
    uint8_t reserved[8];
    double skew;
    IL_IMAGE *gridImageOut;
} IL_CUST_GRID_RESULT;

/* Marked-box reader (slot 22). */
typedef struct tagIL_CUST_BOX_PARAM {
    uint32_t size;
    int32_t padBoxes;
    int32_t padBlocks;
} IL_CUST_BOX_PARAM;

/* Released with IL_CustFreeResult; arrays are plain heap. */
typedef struct tagIL_CUST_BOX_RESULT {
    uint32_t size;
    int32_t boxCount;
    IL_RECT *boxes;
    int32_t *marked;
    int32_t blockCount;
    IL_RECT *blocks;
} IL_CUST_BOX_RESULT;

typedef struct tagIL_CUST_MARK_TEMPLATE {
    uint32_t size;
    int32_t regionCount;
    IL_RECT *regions;
    int32_t *boxCounts;
} IL_CUST_MARK_TEMPLATE;

/* Mark-sheet reader (slot 24). */
typedef struct tagIL_CUST_MARK_PARAM {
    uint32_t size;
    IL_CUST_MARK_TEMPLATE *anchor;
    IL_CUST_MARK_TEMPLATE *sideB;
    IL_CUST_MARK_TEMPLATE *sideA;
    IL_CUST_MARK_TEMPLATE *templateA;
    IL_CUST_MARK_TEMPLATE *templateB;
    int32_t forceSideA;
    int32_t binarizePercent;
    int32_t fillPercent;
} IL_CUST_MARK_PARAM;

/* One region of the mark-sheet result; arrays made by IL_CustAllocResultArray,
 * released by IL_CustFreeResultArray. */
typedef struct tagIL_CUST_MARK_RESULT {
    uint32_t size;
    int32_t count;
    int32_t *values;
    void *second;
    int32_t anchorOffset[2];
} IL_CUST_MARK_RESULT;
/* Two-page alignment: the shift of the second page, and where the two
 * aligned pages are stored (both pointers given, holding null). */
typedef struct tagIL_ALIGN_PARAM {
    uint32_t size;
    uint8_t reserved[16];
    int32_t dx;
    int32_t dy;
} IL_ALIGN_PARAM;

typedef struct tagIL_ALIGN_RESULT {
    uint32_t size;
    IL_IMAGE *firstOut;
    IL_IMAGE *secondOut;
} IL_ALIGN_RESULT;
#pragma pack(pop)

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define IL_CUST_ASSERT static_assert
#else
#define IL_CUST_ASSERT _Static_assert
#endif
IL_CUST_ASSERT(sizeof(IL_CUST_DISPATCH_PARAM) == 20, "dispatch param");
IL_CUST_ASSERT(sizeof(IL_CUST_DISPATCH_RESULT) == 88, "dispatch result");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, pageOut) == 4, "pageOut");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, fieldOut) == 12, "fieldOut");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, rectA) == 20, "rectA");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, rectB) == 36, "rectB");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, rectJoin) == 52, "rectJoin");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, rotated) == 68, "rotated");
IL_CUST_ASSERT(offsetof(IL_CUST_DISPATCH_RESULT, rectC) == 72, "rectC");
IL_CUST_ASSERT(sizeof(IL_CUST_FIELDPAIR_RESULT) == 44, "field pair");
IL_CUST_ASSERT(offsetof(IL_CUST_FIELDPAIR_RESULT, rectA) == 8, "field pair rectA");
IL_CUST_ASSERT(offsetof(IL_CUST_FIELDPAIR_RESULT, indexB) == 24, "field pair indexB");
IL_CUST_ASSERT(offsetof(IL_CUST_FIELDPAIR_RESULT, rectB) == 28, "field pair rectB");
IL_CUST_ASSERT(sizeof(IL_CUST_GRID_PARAM) == 36, "grid param");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_PARAM, padCells) == 32, "padCells");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_RESULT, cells) == 4, "cells");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_RESULT, columns) == 12, "columns");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_RESULT, rows) == 16, "rows");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_RESULT, skew) == 28, "skew");
IL_CUST_ASSERT(offsetof(IL_CUST_GRID_RESULT, gridImageOut) == 36, "gridImageOut");
IL_CUST_ASSERT(sizeof(IL_CUST_GRID_RESULT) == 44, "grid result");
IL_CUST_ASSERT(sizeof(IL_CUST_BOX_PARAM) == 12, "box param");
IL_CUST_ASSERT(sizeof(IL_CUST_BOX_RESULT) == 36, "box result");
IL_CUST_ASSERT(offsetof(IL_CUST_BOX_RESULT, boxCount) == 4, "boxCount");
IL_CUST_ASSERT(offsetof(IL_CUST_BOX_RESULT, boxes) == 8, "boxes");
IL_CUST_ASSERT(offsetof(IL_CUST_BOX_RESULT, marked) == 16, "marked");
IL_CUST_ASSERT(offsetof(IL_CUST_BOX_RESULT, blockCount) == 24, "blockCount");
IL_CUST_ASSERT(offsetof(IL_CUST_BOX_RESULT, blocks) == 28, "blocks");
IL_CUST_ASSERT(sizeof(IL_CUST_MARK_TEMPLATE) == 24, "mark template");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_TEMPLATE, regions) == 8, "regions");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_TEMPLATE, boxCounts) == 16, "boxCounts");
IL_CUST_ASSERT(sizeof(IL_CUST_MARK_PARAM) == 56, "mark param");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, sideB) == 12, "sideB");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, sideA) == 20, "sideA");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, templateA) == 28, "templateA");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, templateB) == 36, "templateB");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, forceSideA) == 44, "forceSideA");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, binarizePercent) == 48, "binarizePercent");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_PARAM, fillPercent) == 52, "fillPercent");
IL_CUST_ASSERT(sizeof(IL_CUST_MARK_RESULT) == 32, "mark result");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_RESULT, values) == 8, "values");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_RESULT, second) == 16, "second");
IL_CUST_ASSERT(offsetof(IL_CUST_MARK_RESULT, anchorOffset) == 24, "anchorOffset");
IL_CUST_ASSERT(offsetof(IL_ALIGN_PARAM, dx) == 20, "align shift");
IL_CUST_ASSERT(offsetof(IL_ALIGN_RESULT, firstOut) == 4, "align firstOut");
IL_CUST_ASSERT(offsetof(IL_ALIGN_RESULT, secondOut) == 12, "align secondOut");
#undef IL_CUST_ASSERT
#endif

/* Customer table slots (IL_GetCustFunctionTable()[n]). */
typedef int (*IL_CUST_FIELD_PAIR_FN)(IL_IMAGE image, IL_IMAGE *out, int64_t reserved,
                                     IL_CUST_FIELDPAIR_RESULT *result);                       /* 3 */
typedef int (*IL_CUST_WHITEN_FN)(IL_IMAGE image, IL_IMAGE *out);                              /* 17 */
typedef int (*IL_CUST_RULING_FN)(IL_IMAGE image, IL_IMAGE *out, uint64_t modeWord);           /* 21 */
typedef int (*IL_CUST_DISPATCH_FN)(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param,
                                   IL_CUST_DISPATCH_RESULT *result, void *reserved);          /* 6 */
typedef void (*IL_CUST_FREE_RESULT_FN)(IL_CUST_BOX_RESULT *result);                           /* 23 */
typedef void (*IL_CUST_FREE_RESULT_ARRAY_FN)(IL_CUST_MARK_RESULT **array, int32_t count);     /* 25 */
typedef int (*IL_CUST_CROP_PASTE_FN)(IL_IMAGE image, IL_RECT rect, IL_IMAGE *out);            /* 26 */
typedef int (*IL_CUST_SEGMENT_FN)(IL_IMAGE page, IL_IMAGE *out, IL_CUST_GRID_RESULT *result,
                                  IL_CUST_GRID_PARAM param);                                  /* 5 */
typedef int (*IL_CUST_MARKED_BOXES_FN)(IL_IMAGE page, const IL_CUST_BOX_PARAM *param,
                                       IL_CUST_BOX_RESULT *result);                           /* 22 */
typedef int (*IL_CUST_MARK_TEMPLATE_FN)(IL_IMAGE page, const IL_CUST_MARK_PARAM *param, int32_t *side,
                                        IL_CUST_MARK_RESULT **results);                       /* 24 */

/* Region locators and page cleaning. s: xdpi / 300 (1 below 76 dpi). */
IL_API int IL_LocateRegions(IL_IMAGE page, IL_RECT *top, IL_RECT *middle, IL_RECT *bottom, IL_RECT *box,
                            int32_t *rotated, double s);
IL_API int IL_LocateRegionsAlt(IL_IMAGE page, IL_RECT *top, IL_RECT *middle, IL_RECT *bottom, IL_RECT *box,
                               double s);
IL_API int IL_BinarizePageUpright(IL_IMAGE page, IL_IMAGE *out, uint32_t *rotated, double s);
IL_API int IL_BinarizePage(IL_IMAGE page, IL_IMAGE *out);
IL_API int IL_LightenBackground(IL_IMAGE page, IL_IMAGE *out, int32_t mode, int32_t level);
IL_API int IL_LightenRegionPair(IL_IMAGE page, IL_IMAGE *out2, IL_IMAGE *out1, int32_t want2, int32_t want1,
                                int32_t level);
IL_API int IL_LocateLineBox(IL_IMAGE page, uint64_t left_top, uint64_t right_bottom, IL_RECT *box, double s);
IL_API int IL_BuildFieldImage(IL_IMAGE page, const IL_RECT *ra, IL_RECT *rb, const IL_RECT *rc, IL_IMAGE *out,
                              double s);
IL_API int IL_AssemblePage(IL_IMAGE p1, IL_IMAGE p2, IL_IMAGE p3, int32_t rotated, uint32_t flags, IL_IMAGE *out);
IL_API int IL_FreePageParts(IL_IMAGE a, IL_IMAGE b, IL_IMAGE c, IL_IMAGE d, IL_IMAGE e);

/* Grid and line images. `method` carries the binarisation method in its high word. */
IL_API int IL_PrepareLineImages(IL_IMAGE page, int32_t elongated, IL_IMAGE *pageOut, IL_IMAGE *linesOut,
                                IL_IMAGE *vlinesOut, IL_IMAGE *frameOut, uint64_t method, int32_t grid);
IL_API int IL_BuildGridImage(IL_IMAGE ia, IL_IMAGE ib, IL_IMAGE ic, IL_IMAGE id, int32_t mode, int32_t flag,
                             IL_IMAGE *out);
IL_API int IL_VerticalLineImage(IL_IMAGE page, IL_IMAGE *out, int32_t flag);
IL_API int IL_FieldsFromBands(IL_IMAGE page, uint64_t left_top, uint64_t right_bottom, int32_t c, int32_t d,
                              const IL_PROJECT_INFO *bands, double s, int32_t n, IL_CUST_FIELDPAIR_RESULT *out);
IL_API void IL_FreeSegmentBuffers(void **a, void **b, void **c, void **d, void **e, IL_IMAGE *image);

/* Binarisation and storing. */
IL_API int IL_ThresholdLevelInRect(IL_IMAGE image, int32_t mode, int32_t method, uint64_t left_top,
                                   uint64_t right_bottom, int32_t sharpen, uint8_t *level, IL_IMAGE *out);
IL_API int IL_PrepareRegionMask(IL_IMAGE image, IL_IMAGE *out, double s);
IL_API int IL_BinarizeAtValley(IL_IMAGE image, IL_IMAGE *out, void *unused, double s);
IL_API int IL_PrepareLandscapeMasks(IL_IMAGE image, IL_IMAGE *first, IL_IMAGE *second, double s);
IL_API int IL_BuildRegionOutputs(IL_IMAGE page, IL_IMAGE mask, int32_t add, IL_CUST_DISPATCH_RESULT *result,
                                 double s);
IL_API int IL_BuildLandscapeOutputs(IL_IMAGE page, IL_IMAGE pageMask, IL_IMAGE fieldMask,
                                    IL_CUST_DISPATCH_RESULT *result);
IL_API int IL_MarkMaskOfBand(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_CropBand(IL_IMAGE image, uint64_t left_top, uint64_t right_bottom, IL_IMAGE *out);

/* Field and anchor-mark operations. s: xdpi / 300 (1 at 75 dpi and below).
 * Template rectangles are read only within their regionCount. */
IL_API int IL_SplitFieldImages(IL_IMAGE page, IL_IMAGE *lineMask, IL_IMAGE *bwPage, double s);
IL_API int IL_FindAnchorBox(IL_IMAGE page, IL_RECT *out, double s);
IL_API int IL_FindAnchorOffset(IL_IMAGE page, const IL_CUST_MARK_PARAM *param, IL_POINT32 *offset, int32_t *side);
IL_API int IL_CheckSquareMarks(IL_IMAGE page, IL_POINT32 offset, const IL_CUST_MARK_PARAM *param, int32_t *side);
IL_API int IL_FindSquareMark(IL_IMAGE page, IL_POINT32 offset, IL_RECT mark, int32_t *found);

/* Region analyses of the dispatch. x: xdpi / 300 above the Part's threshold, else 1.
 * Rectangle arrays of a labelling hold the background at entry 0. */
IL_API int IL_CustRegionAnalysis(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result);
IL_API int IL_LocateFieldBand(IL_IMAGE mask, IL_CUST_DISPATCH_RESULT *result, double x);
IL_API int IL_LocateSideFields(IL_IMAGE mask, const IL_RECT *rects, int32_t count, IL_CUST_DISPATCH_RESULT *result,
                               double x);
IL_API int IL_CustFieldsLandscape(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result);
IL_API int IL_OrientLandscapePage(IL_IMAGE page, IL_IMAGE *outPage, IL_IMAGE *outA, IL_IMAGE *outB,
                                  IL_CUST_DISPATCH_RESULT *result, double x);
IL_API int IL_LocateLandscapeFields(IL_IMAGE page, IL_IMAGE maskA, IL_IMAGE maskB, IL_CUST_DISPATCH_RESULT *result,
                                    double x);
IL_API int IL_FindFirstWideRow(IL_IMAGE page, IL_IMAGE maskB, IL_RECT *out, double x);
IL_API int IL_FindSideFieldRects(IL_IMAGE maskA, IL_IMAGE maskB, IL_RECT rectB, IL_RECT *rectC, IL_RECT *rectA,
                                 double x);
IL_API int IL_MeasureLineFields(IL_IMAGE page, IL_RECT line, int32_t minLeft, IL_RECT *out, double x);
IL_API int IL_BuildFieldImageAlt(IL_IMAGE page, IL_RECT area, IL_RECT *lineBox, IL_RECT side, IL_IMAGE *out,
                                 double x);

/* Page cleanups and the field-pair locator (customer slots 17, 21 and 3).
 * Slot 21's mode is the high word of `modeWord`: 0 or 3 vertical, 1 or 4
 * horizontal lines (3 and 4 keep only the lines). Traced segments are
 * {x0, y0, x1, y1}, released with free(). */
IL_API int IL_ValleyThreshold(IL_IMAGE gray, uint8_t *level);
IL_API int IL_CustWhitenBackground(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_TraceHorizontalRuns(IL_IMAGE bw, IL_RECT **segments, int32_t *count);
IL_API int IL_TraceVerticalRuns(IL_IMAGE bw, IL_RECT **segments, int32_t *count);
IL_API int IL_DrawHorizontalLineMask(IL_IMAGE page, const IL_RECT *segments, int32_t count, int32_t invert,
                                     IL_IMAGE *out);
IL_API int IL_DrawVerticalLineMask(IL_IMAGE page, const IL_RECT *segments, int32_t count, int32_t invert,
                                   IL_IMAGE *out);
IL_API int IL_CustRemoveRulingLines(IL_IMAGE image, IL_IMAGE *out, uint64_t modeWord);
IL_API int IL_FindFieldBox(IL_IMAGE bw, IL_RECT line, IL_RECT *rectA, double s);
IL_API int IL_FindFieldPair(IL_IMAGE strip, IL_CUST_FIELDPAIR_RESULT *result, double s);
IL_API int IL_CustLocateFieldPair(IL_IMAGE image, IL_IMAGE *out, int64_t reserved, IL_CUST_FIELDPAIR_RESULT *result);
/* The same functions under the slots' first names. */
IL_API int IL_CustRotateCropBinarize(IL_IMAGE image, IL_IMAGE *out, int64_t reserved, IL_CUST_FIELDPAIR_RESULT *result);
IL_API int IL_CustLevelMask(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_CustCombine(IL_IMAGE image, IL_IMAGE *out, uint64_t modeWord);

/* Two-page alignment by four plus-shaped cross marks (two in each of the
 * top and bottom tenth). Mark arrays hold top left, top right, bottom left,
 * bottom right. */
IL_API int IL_AlignPagePair(IL_IMAGE first, IL_IMAGE second, const IL_ALIGN_PARAM *param, IL_ALIGN_RESULT *result);
IL_API int IL_FindCrossMarkPair(IL_IMAGE band, IL_RECT *left, IL_RECT *right);
IL_API int IL_AlignByMarks(IL_IMAGE first, IL_IMAGE second, const IL_RECT *marks1, const IL_RECT *marks2,
                           IL_POINT32 shift, IL_IMAGE *out1, IL_IMAGE *out2);
IL_API int IL_SetAlignDeskewParams(IL_DESKEW_PARAM *param);
IL_API int IL_ImagesAlike(IL_IMAGE a, IL_IMAGE b, int32_t tolerance, int32_t *flag);

/* Document crop and deskew. The out image must hold null. */
IL_API int IL_FindDocumentBox(IL_IMAGE image, IL_RECT *box, IL_IMAGE *out);
IL_API int IL_FindBottomTextLine(IL_IMAGE image, IL_RECT *line, int32_t *charWidth, int32_t *charHeight);
IL_API int IL_CropAndDeskewDocument(IL_IMAGE image, int32_t width, int32_t height, IL_IMAGE *out);

/* Result records and crop-paste. */
IL_API void IL_CustFreeResult(IL_CUST_BOX_RESULT *result);
IL_API IL_CUST_MARK_RESULT *IL_CustAllocResultArray(int32_t n);
IL_API void IL_CustFreeResultArray(IL_CUST_MARK_RESULT **array, int32_t n);
IL_API int IL_CustCropPaste(IL_IMAGE image, IL_RECT rect, IL_IMAGE *out);

/* Table grid (slot 5): cells between the ruling lines; `out` (may be null)
 * receives the prepared page with the kept lines drawn. */
IL_API int IL_CustSegment(IL_IMAGE page, IL_IMAGE *out, IL_CUST_GRID_RESULT *result, IL_CUST_GRID_PARAM param);

/* Marked boxes (slot 22; also IL_CustAnalyze): the boxes of the leftmost column
 * with ink-in-centre flags, and the text blocks right of it. Release with slot 23. */
IL_API int IL_CustFindMarkedBoxes(IL_IMAGE page, const IL_CUST_BOX_PARAM *param, IL_CUST_BOX_RESULT *result);
IL_API int IL_CustAnalyze(IL_IMAGE page, const IL_CUST_BOX_PARAM *param, IL_CUST_BOX_RESULT *result);
/* Mark sheet (slot 24; also IL_CustMeasure): *results (null on entry) receives one
 * record per region of the side's template, values 1 filled, 0 empty, -1
 * unreadable. Release with slot 25. */
IL_API int IL_CustReadMarkTemplate(IL_IMAGE page, const IL_CUST_MARK_PARAM *param, int32_t *side,
                                   IL_CUST_MARK_RESULT **results);
IL_API int IL_CustMeasure(IL_IMAGE page, const IL_CUST_MARK_PARAM *param, int32_t *side,
                          IL_CUST_MARK_RESULT **results);

/* Field extraction (slot 6). Kind 0 stacks the field image over the cleaned
 * content, kind 2 is IL_CustRegionAnalysis, kind 3 binarises the field in the
 * cleaned page (landscape pages: IL_CustFieldsLandscape). The images pointed
 * to by pageOut and fieldOut must be null; they receive new images in the
 * page's row order, and rectangles come back in the page's orientation. A
 * search that finds nothing answers 0 with no image and zeroed rectangles.
 * `reserved` is not used. */
IL_API int IL_CustDispatch(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param, IL_CUST_DISPATCH_RESULT *result,
                           void *reserved);
IL_API int IL_CustExtractFieldsStitched(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param,
                                        IL_CUST_DISPATCH_RESULT *result);
IL_API int IL_CustExtractFieldsInPlace(IL_IMAGE page, const IL_CUST_DISPATCH_PARAM *param,
                                       IL_CUST_DISPATCH_RESULT *result);
/* Kind 0's field-image builders on one region (24-bit): the page part (lightened,
 * white side and top margins) and the field image; rects receives the block
 * above the line, the field line, the line as found and the marks at its start. */
IL_API int IL_CustFieldImage(IL_IMAGE region, IL_RECT band, int32_t wantPage, int32_t wantField, int32_t level,
                             int32_t rotated, IL_IMAGE *pagePart, IL_IMAGE *field, IL_RECT *rects, double s);
IL_API int IL_CustFieldImageAlt(IL_IMAGE region, IL_RECT band, int32_t wantPage, int32_t wantField, int32_t level,
                                int32_t rotated, IL_IMAGE *pagePart, IL_IMAGE *field, IL_RECT *rects, double s);
/* The top text line within the band's rows (line {0, 0, 0, 0} when there is none). */
IL_API int IL_FindTopLineInBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, IL_RECT *line,
                                IL_RECT *band, double s);
IL_API int IL_BinarizeBand(IL_IMAGE image, uint64_t bandTopLeft, uint64_t bandBottomRight, IL_IMAGE *out, double s);
/* Kind 3 on a binarised upright page: rectA (wide field), rectC (short field)
 * and rectB (the field kept) of the second line below the anchor row. */
IL_API int IL_CustLocateFieldRects(IL_IMAGE bw, IL_CUST_DISPATCH_RESULT *result, double s);
IL_API int IL_FindFieldLines(IL_IMAGE bw, IL_CUST_DISPATCH_RESULT *result, double s);
IL_API int IL_CustCleanPageAndField(IL_IMAGE page, int32_t lift, const IL_CUST_DISPATCH_PARAM *param,
                                    IL_CUST_DISPATCH_RESULT *result, double s);

#ifdef __cplusplus
}
#endif

#endif
