/* Image library: page processing.
 *
 *   IL_LabelConnectedComponents, IL_FreeComponentLabels    8-connected labelling of 0 pixels
 *   IL_Rotate, IL_RotateAlt, IL_Rotate_2, IL_RotateRows*   rotation by any angle
 *   IL_ApplyFilterKernel, IL_ApplySharpen, IL_ApplySmooth,
 *   IL_ApplyFilter, IL_ApplyKernelEx, IL_UnsharpMask ...    convolution filters
 *   IL_MinFilter, IL_MaxFilter, IL_ThickenBinary,
 *   IL_SobelEdges, IL_InitSobelKernels                      morphology and edges
 *   IL_Denoise, IL_RemoveSmallSpecks,
 *   IL_ChromaSubsamplingDeviation, IL_SigmaFilter           noise and speck removal
 *   IL_AutoCropEx, IL_AutoCrop, IL_AutoCropByComponents,
 *   IL_AutoCropByProjection, IL_FindColorRun, IL_FreeBuffer automatic crop
 *   IL_AutoDeskewEx, IL_InitAutoDeskewParam,
 *   IL_EstimateEdgeSkewAngle                                automatic deskew
 *   IL_ApplyBrightness, IL_ApplyContrast, IL_AutoLevel,
 *   IL_AutoGamma, IL_AutoGammaCurve, IL_MeasureSharpness    tone tables
 *   IL_BorderFill                                           border fill
 */
#ifndef ZUVEDEZO_IL_PROCESS_H
#define ZUVEDEZO_IL_PROCESS_H

#include "zuvedezo/il_types.h"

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

#pragma pack(pop)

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

/* Morphology and edges. */
IL_API int IL_MinFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_MaxFilter(IL_IMAGE image, IL_IMAGE *out, int radius, uint32_t hint, IL_PROGRESS_CALLBACK progress,
                        void *user);
IL_API int IL_ThickenBinary(IL_IMAGE image, IL_IMAGE *out, const IL_KERNEL *element);
IL_API int IL_SobelEdges(IL_IMAGE image, IL_IMAGE *out, int mode);
IL_API int IL_InitSobelKernels(IL_KERNEL *horizontal, IL_KERNEL *vertical, int mode);

/* Noise and speck removal. */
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

#ifdef __cplusplus
}
#endif

#endif
