/* Image library: page processing.
 *
 *   IL_LabelConnectedComponents, IL_FreeComponentLabels    8-connected labelling of 0 pixels
 *   IL_Rotate, IL_RotateAlt, IL_Rotate_2, IL_RotateRows*   rotation by any angle
 *   IL_RotateRightAngle, IL_RotateRightAngleFloat,
 *   IL_RotateAndCrop, IL_InscribedSize, IL_InscribedCorners nearest-pixel rotation, rotation with cropping
 *   IL_MakePoint, IL_RoundToInt, IL_FloorToInt, IL_CeilToInt,
 *   IL_SinDeg, IL_CosDeg, IL_SlopeToAngle, IL_AngleToSlope  small geometry helpers
 *   IL_ApplyFilterKernel, IL_ApplySharpen, IL_ApplySmooth,
 *   IL_ApplyFilter, IL_ApplyKernelEx, IL_UnsharpMask ...    convolution filters
 *   IL_FilterStreamInit, IL_FilterStreamRows,
 *   IL_FilterStreamFree                                     the 3 x 3 and 5 x 5 convolution fed row by row
 *   IL_MinFilter, IL_MaxFilter, IL_ThickenBinary, IL_MorphologyFilter,
 *   IL_SobelEdges, IL_InitSobelKernels                      morphology and edges
 *   IL_MedianFilter, IL_MedianFilterEx, IL_GuidedMedianFilter,
 *   IL_FilterByKind, IL_HalfScaleDetailFilter, IL_HalfScaleEdgeMap,
 *   IL_GaussianBoxBlur, IL_MakeSmoothingKernel              median filters and their chains
 *   IL_Denoise, IL_RemoveSmallSpecks,
 *   IL_ChromaSubsamplingDeviation, IL_SigmaFilter           noise and speck removal
 *   IL_AutoCropEx, IL_AutoCrop, IL_AutoCropByComponents,
 *   IL_AutoCropByProjection, IL_FindColorRun, IL_FreeBuffer automatic crop
 *   IL_AutoDeskewEx, IL_InitAutoDeskewParam,
 *   IL_EstimateEdgeSkewAngle                                automatic deskew
 *   IL_ApplyBrightness, IL_ApplyContrast, IL_AutoLevel,
 *   IL_AutoGamma, IL_AutoGammaCurve, IL_MeasureSharpness    tone tables
 *   IL_BorderFill                                           border fill
 *   IL_BumpMap, IL_ShadeNormal, IL_EdgeGradient, IL_SetGray relief shading of a gray height field
 *   IL_ExpandCanvas, IL_FreeRegionList                      a page placed on a larger canvas; region lists
 *   IL_DetectContentRegions, IL_BinarizeForRegions,
 *   IL_UniformBlockMask                                     content regions found at 100 dpi
 */
#ifndef ZUVEDEZO_IL_PROCESS_H
#define ZUVEDEZO_IL_PROCESS_H

#include "zuvedezo/il_types.h"
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Convolution kernel: sizeFlag 0 is 3 x 3, 1 is 5 x 5; coefficient (r, c) at 5r + c.
 * A divisor of 0 is replaced by the coefficient sum on first use. */
typedef struct tagIL_KERNEL {
    int32_t sizeFlag;
    int32_t divisor;
    int32_t coeff[25];
} IL_KERNEL;

/* Kernel of any odd size with unsigned 16-bit coefficients, `rows` row pointers. */
typedef struct tagIL_KERNEL_EX {
    uint32_t size;
    uint32_t divisor;
    uint16_t **rows;
} IL_KERNEL_EX;

typedef struct tagIL_UNSHARP_PARAM {
    double amount;
    int32_t passes;
    int32_t darkOnly;
} IL_UNSHARP_PARAM;

typedef struct tagIL_SPECK_PARAM {
    int32_t nSize;
    int32_t nMaxSpeck;
    uint8_t byThresholdFirst;
    uint8_t byThresholdSecond;
} IL_SPECK_PARAM;

typedef struct tagIL_CROP_REGION {
    IL_RECT rect;
    double angle;
    int32_t nReserved;
} IL_CROP_REGION;

typedef struct tagIL_AUTOCROP_PARAM {
    int32_t nMinSize;
    int32_t nReserved;
    int32_t nMargin;
    IL_COLOR_RANGE range;
    int32_t bDeskew;
    int32_t bBackgroundMap;
    int32_t nMethod;
} IL_AUTOCROP_PARAM;

typedef struct tagIL_AUTOCROP_RESULT {
    IL_IMAGE *ppMask;
    IL_CROP_REGION **ppRegions;
    int32_t *pCount;
} IL_AUTOCROP_RESULT;

/* Backing colours: nCount ranges follow (the deskew reads the first one). */
typedef struct tagIL_BACKGROUND {
    int32_t nCount;
    IL_COLOR_RANGE ranges[1];
} IL_BACKGROUND;

typedef struct tagIL_DESKEW_PARAM {
    int32_t nReserved1;
    int32_t nSize;
    int32_t nReserved2[8];
    int32_t nReserved3;
    int32_t nMinSize;
    int32_t nReserved4;
    int32_t nReserved5;
    int32_t bDeskew;
    int32_t nMarginH;
    int32_t nMarginV;
    int32_t nReserved6[3];
    int32_t nReserved7;
    IL_BACKGROUND *pBackground;
    double dReserved[3];
    int32_t nCropMethod;
    double dMaxAngle;
    int32_t bErodeSearch;
    int32_t bBackgroundMap;
    uint8_t reserved8[28];
    uint8_t byFillColor[3];
    uint8_t reserved9;
    int32_t bUseFillColor;
    int32_t bFast;
} IL_DESKEW_PARAM;

typedef struct tagIL_EDGE_SAMPLE {
    double angle;
    int32_t x1, y1, x2, y2;
} IL_EDGE_SAMPLE;

/* Per-cent values -100..100. */
typedef struct tagIL_LEVEL_PARAM {
    int32_t nRed;
    int32_t nGreen;
    int32_t nBlue;
    int32_t nOverall;
} IL_LEVEL_PARAM;

typedef struct tagIL_GAMMACURVE_PARAM {
    float fShadowSlope;
    int32_t reserved1;
    float fShadowFraction;
    int32_t bFillPaper;
    float fPaperFraction;
    int32_t reserved2;
} IL_GAMMACURVE_PARAM;

/* Band width of IL_BorderFill: unit 0 inches, 1 centimetres, 2 pixels. */
typedef struct tagIL_BORDER_WIDTH {
    int32_t nUnit;
    double dWidth;
} IL_BORDER_WIDTH;
/* Relief shading: light from `azimuth` within the plane at `elevation` degrees;
 * contrast <= 0.00001 switches the contrast curve off. */
typedef struct tagIL_BUMPMAP_PARAM {
    uint32_t size; /* 48 */
    double scaleX;
    double scaleY;
    double elevation;
    double azimuth;
    double contrast;
    int32_t midGray;
} IL_BUMPMAP_PARAM;

/* Record of IL_RotateAndCrop: mode 0 whole result, 1 crop to the inscribed
 * rectangle, 2 dim outside it; fill colour word bits 0-31 and 32-47. */
typedef struct tagIL_ROTATE_CROP_PARAM {
    uint32_t size;
    double angle;
    int32_t mode;
    uint32_t fillLow;
    uint16_t fillHigh;
} IL_ROTATE_CROP_PARAM;

#pragma pack(pop)

/* Row-by-row convolution: the caller fills type (3, 6, 7 or 8), width, stride
 * and height; init fills the rest. */
typedef struct tagIL_FILTER_STREAM {
    int32_t type;
    uint32_t width;
    uint32_t stride;
    uint32_t height;
    uint8_t reserved[12];
    IL_KERNEL kernel;
    uint32_t channels;
    uint32_t channelBytes;
    uint32_t size;
    uint32_t half;
    uint32_t edgeSamples;
    uint32_t innerSamples;
    uint32_t rowsIn;
    uint32_t rowsOut;
    uint8_t *ringWrite;
    uint8_t *ring;
} IL_FILTER_STREAM;

/* Content regions: levels byLow..byHigh are background, the other pixels the
 * objects (with nMode 1 only those in uniform blocks); nMergeX and nMergeY are
 * the smallest region width and height kept. */
typedef struct tagIL_CONTENT_REGION_PARAM {
    int32_t nSize;
    int32_t nMergeX;
    int32_t nMergeY;
    int32_t nMode;
    uint8_t reserved1[2];
    uint8_t byLow;
    uint8_t reserved2[5];
    uint8_t byHigh;
} IL_CONTENT_REGION_PARAM;

/* Region list (packed, 24 bytes): pRects from the system allocator
 * (IL_FreeRegionList releases it); ppImage, when given, receives a copy of
 * the mask the regions were found on. */
#pragma pack(push, 1)
typedef struct tagIL_REGION_LIST {
    int32_t nSize;
    IL_RECT *pRects;
    int32_t nCount;
    IL_IMAGE *ppImage;
} IL_REGION_LIST;
#pragma pack(pop)

/* Canvas: the page at (nOffsetX, nOffsetY) on nWidth x nHeight of dwColor
 * (bytes 0-2 red, green, blue); dwFlags bit 2 stores the result bottom-up. */
typedef struct tagIL_CANVAS_PARAM {
    int32_t nSize;
    int32_t nOffsetX;
    int32_t nOffsetY;
    int32_t dwFlags;
    int32_t dwColor;
    int32_t nWidth;
    int32_t nHeight;
} IL_CANVAS_PARAM;

/* Width and height written by IL_InscribedSize. */
typedef struct tagIL_SIZE32 {
    uint32_t width;
    uint32_t height;
} IL_SIZE32;

/* Corners written by IL_InscribedCorners: left-most, top-most, right-most, bottom-most. */
typedef struct tagIL_CORNERS {
    int32_t left[2];
    int32_t top[2];
    int32_t right[2];
    int32_t bottom[2];
} IL_CORNERS;

/* A kernel number (0-6) in place of a kernel address. */
#define IL_KERNEL_NUMBER(n) ((void *)(uintptr_t)(n))

/* Connected components (0 pixels are objects; right/bottom inclusive; arrays from malloc). */
IL_API int IL_LabelConnectedComponents(IL_IMAGE image, uint32_t **labels, IL_RECT **rects, int32_t **counts,
                                       int32_t *count);
IL_API int IL_FreeComponentLabels(uint32_t **labels, IL_RECT **rects, int32_t **counts);

/* Rotation: angle in degrees, positive clockwise as displayed. */
IL_API IL_IMAGE IL_Rotate(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user,
                          double angle);
IL_API IL_IMAGE IL_RotateAlt(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                             void *user, double angle);
IL_API IL_IMAGE IL_Rotate_2(IL_IMAGE image, uint64_t fill, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                            void *user, double angle);
/* Row kernel of IL_Rotate_2 (mode 1 gray bytes, 3 colour bytes; fill in storage order). The
 * source rows are only read. */
IL_API int IL_RotateRowsBilinear(const uint8_t *src, int src_width, int src_height, int src_stride, uint8_t *dst,
                                 int dst_width, double angle, int dst_height, int dst_stride, int mode,
                                 uint64_t fill, IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_RotateRowsChecked(const uint8_t *src, int src_width, int src_height, int src_stride, uint8_t *dst,
                                int dst_width, double angle, int dst_height, int dst_stride, int mode,
                                uint64_t fill, IL_PROGRESS_CALLBACK progress, void *user);

/* Nearest-pixel rotation of 8-bit gray and 24-bit colour images (fixed point,
 * or double positions in the Float form); the result is one pixel larger than
 * the turned extent. */
IL_API int IL_RotateRightAngle(IL_IMAGE image, IL_IMAGE *out, uint64_t fill, double angle);
IL_API int IL_RotateRightAngleFloat(IL_IMAGE image, IL_IMAGE *out, uint64_t fill, double angle);
IL_API int IL_RotateAndCrop(IL_IMAGE image, IL_IMAGE *out, const IL_ROTATE_CROP_PARAM *param);
IL_API int IL_InscribedSize(IL_SIZE32 *out, uint32_t height, uint32_t width, double angle);
IL_API int IL_InscribedCorners(IL_CORNERS *out, uint32_t height, uint32_t width, double angle);
/* Writes x (low half) and y (high half) to *point and returns point. */
IL_API uint64_t *IL_MakePoint(uint64_t *point, int32_t x, int32_t y);
IL_API int32_t IL_RoundToInt(double value);
IL_API int32_t IL_FloorToInt(double value);
IL_API int32_t IL_CeilToInt(double value);
IL_API double IL_SinDeg(double degrees);
IL_API double IL_CosDeg(double degrees);
IL_API int IL_SlopeToAngle(double slope, double *degrees);
IL_API int IL_AngleToSlope(double degrees, double *slope);

/* Convolution filters. */
IL_API IL_IMAGE IL_ApplyFilterKernel(IL_IMAGE image, void *kernel, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                     void *user);
IL_API int IL_ApplySharpen(IL_IMAGE image, IL_IMAGE *out, int level, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                           void *user);
IL_API int IL_ApplySmooth(IL_IMAGE image, IL_IMAGE *out, int level, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                          void *user);
IL_API int IL_ApplyFilter(IL_IMAGE image, IL_IMAGE *out, int number);
IL_API IL_IMAGE IL_ApplyKernelEx(IL_IMAGE image, IL_KERNEL_EX *kernel, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                                 void *user);
IL_API int IL_UnsharpMask(IL_IMAGE image, IL_IMAGE *out, const IL_UNSHARP_PARAM *param);
IL_API int IL_FilterNumberToLevel(int number);
IL_API int IL_SharpenLevel(IL_IMAGE image, IL_IMAGE *out, int level);
IL_API int IL_InitFilterKernel(IL_KERNEL *kernel, int number);
IL_API int IL_InitSharpenKernel(IL_KERNEL *kernel, int level);
IL_API int IL_InitSmoothKernel(IL_KERNEL *kernel, int level);
/* kernel: a kernel address, or IL_KERNEL_NUMBER(0..5). Rows: `fed` new rows in
 * `buffer`; *count holds the rows the buffer may take back and receives the
 * finished rows now at its start, `half` rows behind the rows fed. */
IL_API int IL_FilterStreamInit(IL_FILTER_STREAM *stream, void *kernel);
IL_API int IL_FilterStreamRows(IL_FILTER_STREAM *stream, uint8_t *buffer, uint32_t fed, uint32_t *count);
IL_API void IL_FilterStreamFree(IL_FILTER_STREAM *stream);

/* Morphology and edges. */
IL_API int IL_MinFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_MaxFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_ThickenBinary(IL_IMAGE image, IL_IMAGE *out, const IL_KERNEL *element);
/* Dark strokes (locally adaptive mask) thickened by IL_MinFilter of `radius`;
 * where the erosion leaves paper white the input pixel is kept. `word` goes to
 * the filter as its hint; `element` is not read. */
IL_API int IL_MorphologyFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t word, const void *element);
IL_API int IL_SobelEdges(IL_IMAGE image, IL_IMAGE *out, int mode);

/* Median filters: windows of radius r shrink symmetrically at the borders (the
 * outermost rows and columns keep their values); a non-zero *cancel before a
 * row stops with 1 and no image. The guide of the guided median is checked
 * and copied only. */
IL_API int IL_MedianFilter(IL_IMAGE image, IL_IMAGE *out, int radius, const int32_t *cancel);
IL_API int IL_MedianFilterEx(IL_IMAGE image, IL_IMAGE *out, int radius, const int32_t *cancel);
IL_API int IL_GuidedMedianFilter(IL_IMAGE image, IL_IMAGE guide, IL_IMAGE *out, int kind, int radius,
                                 const int32_t *cancel);
/* Kind 10: half-scale detail filter (a, 50, 100); 8 and 9: median guided by
 * dilated Sobel edges; 7 and others: smoothing kernel, then a median. */
IL_API int IL_FilterByKind(IL_IMAGE image, IL_IMAGE *out, int a, int kind, const int32_t *cancel);
IL_API int IL_HalfScaleDetailFilter(IL_IMAGE image, IL_IMAGE *out, int a, int b, int c, const int32_t *cancel);
/* 8-bit map of W/2 x H/2: 255 where hysteresis-linked edges of the blurred page lie. */
IL_API int IL_HalfScaleEdgeMap(IL_IMAGE image, IL_IMAGE *out, int a, int b, int c);
/* Blurs an 8-bit gray image into a new *out with three box passes; `image` is scratch. */
IL_API void IL_GaussianBoxBlur(IL_IMAGE image, IL_IMAGE *out, int boxes, int a);
/* Caller frees kernel->rows[i] and kernel->rows with free(). */
IL_API int IL_MakeSmoothingKernel(IL_IMAGE image, IL_KERNEL_EX *kernel);
IL_API int IL_InitSobelKernels(IL_KERNEL *horizontal, IL_KERNEL *vertical, int mode);
/* Rank selection of non-negative values: `sorted` (count entries, or null)
 * gets them in descending order, *value the one at `index` (0: largest). */
IL_API int IL_NthLargestValue(const int32_t *values, int32_t *sorted, int32_t count, int32_t index, int32_t *value);

/* Black where the gray level jumps by more than t1 against the pixel two
 * columns left, or t2 against the one two stored rows above (low bytes). */
IL_API int IL_GradientEdgeMap(IL_IMAGE image, int32_t grayMode, uint32_t t1, uint32_t t2, IL_IMAGE *out);
/* Streak removal. Lengths in inches (unit 0), centimetres (1) or pixels (2). */
#pragma pack(push, 4)
typedef struct tagIL_STREAK_MEASURE {
    int32_t unit;
    double length;
    double level;
    double percent;
} IL_STREAK_MEASURE;
typedef struct tagIL_STREAK_PARAM {
    int32_t kind;  /* 0 range, 1 energy, 2 contrast */
    IL_STREAK_MEASURE band;
    IL_STREAK_MEASURE edge;
    uint32_t background;
    uint32_t spread;
    int32_t markEvery;
} IL_STREAK_PARAM;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(IL_STREAK_MEASURE) == 28, "packed measure");
static_assert(sizeof(IL_STREAK_PARAM) == 72, "packed streak record");
static_assert(offsetof(IL_STREAK_PARAM, edge) == 32 && offsetof(IL_STREAK_PARAM, background) == 60 &&
                  offsetof(IL_STREAK_PARAM, markEvery) == 68,
              "streak record offsets");
#endif
/* Marked columns of the bottom band replaced by a line between their unmarked
 * neighbours. 0, -32765 bad arguments or 1-bit, -32767 other kinds. */
IL_API int IL_ApplyParamFilter(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_PARAM *param);
/* background: null, or {background, spread}; limits not computed are -1. */
IL_API int IL_StreakMeasureToPixels(const uint32_t *background, const IL_STREAK_MEASURE *measure, int32_t dpi,
                                    double *upperLimit, double *lowerLimit, int32_t *pixels);
IL_API int IL_FindStreaksByRange(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band,
                                 const IL_STREAK_MEASURE *edge, uint32_t background, uint32_t spread);
IL_API int IL_FindStreaksByEnergy(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band,
                                  const IL_STREAK_MEASURE *edge);
IL_API int IL_FindStreaksByContrast(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band, int32_t markEvery);
IL_API int IL_FindStreaksByContrast48(IL_IMAGE image, IL_IMAGE *out, const IL_STREAK_MEASURE *band, int32_t markEvery);
/* Rows and columns relative to `pixel`, inclusive; stride between window rows. */
IL_API int IL_ColumnContrast(const uint8_t *pixel, uint8_t *out, int32_t bytesPerPixel, int32_t stride, int32_t rowFrom,
                             int32_t rowTo, int32_t columnFrom, int32_t columnTo);
IL_API int IL_FillMarkedColumns(IL_IMAGE image, IL_IMAGE *out, const uint8_t *marks, int32_t markEvery);
IL_API int IL_FillMarkedColumns16(IL_IMAGE image, IL_IMAGE analysisImage, IL_IMAGE *out, const uint8_t *marks,
                                  int32_t markEvery);
/* Reserved slot 124: always -32767. */
IL_API int IL_ReservedSlot124(void);

/* Noise and speck removal. */
#pragma pack(push, 1)
/* Slot 231: the window and sigma pairs are IL_SigmaFilter's (low word first). */
typedef struct tagIL_DENOISE_PARAM {
    uint32_t unused;
    uint32_t window[2];
    uint32_t sigma[2];
} IL_DENOISE_PARAM;
#pragma pack(pop)
/* Kind 0 sigma filter, 1 smoothed median then sharpening, 2 edge-guided
 * median, 3 half-scale detail filter at the resolution's radius. */
IL_API int IL_DenoiseByKind(IL_IMAGE image, IL_IMAGE *out, int32_t kind, const IL_DENOISE_PARAM *param,
                            const int32_t *cancel);
IL_API int IL_Denoise(IL_IMAGE image, IL_IMAGE *out, int size, uint32_t first, uint32_t second);
IL_API int IL_RemoveSmallSpecks(IL_IMAGE image, IL_IMAGE *out, const IL_SPECK_PARAM *param);
IL_API int IL_ChromaSubsamplingDeviation(IL_IMAGE image, IL_IMAGE *out, uintptr_t a, uintptr_t b, uintptr_t c,
                                         uintptr_t d, uintptr_t e);
IL_API int IL_ChromaSubsamplingDeviationRgb(IL_IMAGE image, IL_IMAGE *out);
/* first: iteration limit (low 32) and radius (high 32); second: sigma (low) and convergence limit (high). */
IL_API int IL_SigmaFilter(IL_IMAGE image, IL_IMAGE *out, uint64_t first, uint64_t second, uintptr_t a, uintptr_t b,
                          uintptr_t c, const volatile uint32_t *cancel);

/* Automatic crop. */
IL_API int IL_AutoCropEx(IL_IMAGE image, IL_IMAGE *out, int method, const IL_AUTOCROP_PARAM *param,
                         IL_AUTOCROP_RESULT *result);
IL_API int IL_AutoCrop(IL_IMAGE image, uint32_t run_width, uint32_t min_height, uint32_t options, int range_count,
                       const IL_COLOR_RANGE *ranges, int32_t *found, IL_CROP_REGION **region, IL_IMAGE *mask);
IL_API int IL_AutoCropByComponents(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param,
                                   IL_AUTOCROP_RESULT *result);
IL_API int IL_AutoCropByProjection(IL_IMAGE image, IL_IMAGE *out, const IL_AUTOCROP_PARAM *param,
                                   IL_AUTOCROP_RESULT *result);
/* segment: first column, row, end column (exclusive). */
IL_API int IL_FindColorRun(IL_IMAGE image, const int32_t segment[3], int range_count, const IL_COLOR_RANGE *ranges,
                           double *angle);
IL_API void IL_FreeBuffer(void *buffer);

/* Automatic deskew. IL_InitAutoDeskewParam needs param->pBackground set by the caller. */
IL_API int IL_AutoDeskewEx(IL_IMAGE image, IL_IMAGE *out, const IL_DESKEW_PARAM *param, double *angle);
IL_API int IL_InitAutoDeskewParam(IL_DESKEW_PARAM *param);
IL_API int IL_EstimateEdgeSkewAngle(IL_IMAGE *mask, IL_CROP_REGION *region, int mode, double max_angle);

/* Brightness, contrast, levels and gamma. */
IL_API IL_IMAGE IL_ApplyBrightness(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                   IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_ApplyContrast(IL_IMAGE image, const IL_LEVEL_PARAM *param, uint32_t option,
                                 IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_AutoLevel(IL_IMAGE image, IL_IMAGE *out, uint32_t method, double clip);
IL_API int IL_AutoGamma(IL_IMAGE image, IL_IMAGE *out, double target);
IL_API int IL_AutoGammaCurve(IL_IMAGE image, IL_IMAGE *out, IL_GAMMACURVE_PARAM param);
IL_API int IL_MeasureSharpness(IL_IMAGE image, uint32_t *result);

/* Border fill: backing inside any range, connected to the border, widened by the band and
 * painted (mode 0-7 and others as documented; colour bytes 0-2 red, green, blue). */
IL_API int IL_BorderFill(IL_IMAGE image, IL_IMAGE *out, const IL_COLOR_RANGE *ranges, int32_t count,
                         uint64_t colour, int32_t mode, IL_BORDER_WIDTH width);
/* Canvas and region lists. 16-bit pages take the canvas colour x 257. */
IL_API int IL_ExpandCanvas(IL_IMAGE image, IL_IMAGE *out, const IL_CANVAS_PARAM *param);
IL_API void IL_FreeRegionList(IL_REGION_LIST *list);
IL_API int IL_DetectContentRegions(IL_IMAGE image, const IL_CONTENT_REGION_PARAM *param, IL_REGION_LIST *list);
/* 8-bit working image of the region search: objects (levels outside the
 * range; with nMode 1 only in uniform blocks) are 0. */
IL_API int IL_BinarizeForRegions(IL_IMAGE image, const IL_CONTENT_REGION_PARAM *param, IL_IMAGE *out);
/* 255 in blocks whose gray levels (after the level split at `upper`) are uniform. */
IL_API int IL_UniformBlockMask(IL_IMAGE image, int32_t upper, int32_t block_width, int32_t block_height,
                               IL_IMAGE *out);

/* Relief shading of 8-bit gray images at least 3 x 3. g = 1 / contrast. */
IL_API int IL_BumpMap(IL_IMAGE image, IL_IMAGE *out, const IL_BUMPMAP_PARAM *param);
IL_API double IL_ShadeNormal(int32_t midGray, double dx, double dy, double lx, double ly, double lz, double g);
/* Gradient of a pixel on the image's border (one-sided towards the inside). */
IL_API int IL_EdgeGradient(IL_IMAGE image, int32_t x, int32_t y, double *dx, double *dy, double scaleX,
                           double scaleY);
IL_API void IL_SetGray(IL_IMAGE image, int32_t x, int32_t y, double value);

#ifdef __cplusplus
}
#endif

#endif
