/* Image library: lookup tables, levels, gamma and density.
 *
 *   IL_InitLUTForImage, IL_AllocLUT, IL_SetLUT, IL_CopyLUT,
 *   IL_FreeLUT, IL_InvertLUT                               lookup-table records
 *   IL_Make*LUT                                            table makers
 *   IL_ApplyLUTTable, IL_MapColorThroughLUT                applying tables
 *   IL_EqualizeHistogram (IL_MapLevels), IL_ApplyCurve     equalisation and curves
 *   IL_ApplyGamma, IL_ApplyHistogram, IL_AdaptiveDensity,
 *   IL_HistogramToLUT, IL_AdaptiveDensityCurve(48)         levels records and their tables
 *   IL_StretchRange(16), IL_AutoLevelPerChannel,
 *   IL_AutoContrastStretch, IL_AutoLevelClip* family       automatic levels
 *   IL_ApplyDensity(16), IL_Estimate*, IL_AutoGammaPerChannel,
 *   IL_AutoSaturation(48), IL_LogRatio                      gamma, density, saturation
 *   IL_AutoToneEx, IL_AutoToneEx2, IL_AutoLevelDefault      composite tone entries
 *   IL_LocalContrast, IL_LocalContrastFast                  values pushed away from their window's mean
 */
#ifndef ZUVEDEZO_IL_TONE_H
#define ZUVEDEZO_IL_TONE_H

#include "zuvedezo/il_process.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* One table (three 0) or three (red, green, blue) of `entries` entries each of
 * `bytes_per_entry` bytes, one after another in `tables` (owned). */
typedef struct tagIL_LUT {
    int32_t three;
    uint32_t entries;
    uint32_t bytes_per_entry;
    void *tables;
} IL_LUT;

typedef struct tagIL_LEVEL_ENTRY {
    int32_t white;
    uint32_t midpoint;
    int32_t black;
} IL_LEVEL_ENTRY;

/* Red, green, blue, overall (the gray entry of a one-channel image). Density
 * and stretch tables read the same shape as {high, unused, low}. */
typedef struct tagIL_LEVELS_RECORD {
    IL_LEVEL_ENTRY entry[4];
} IL_LEVELS_RECORD;

typedef struct tagIL_GAMMA_PARAM {
    double red, green, blue, overall;
} IL_GAMMA_PARAM;

/* A curve: point count, then up to 20 points (x, y). */
typedef struct tagIL_CURVE {
    int32_t count;
    int32_t points[40];
} IL_CURVE;

typedef struct tagIL_CURVE_PARAM {
    IL_CURVE curve[4];
} IL_CURVE_PARAM;
#pragma pack(pop)

#pragma pack(push, 4)
typedef struct tagIL_AUTOTONE_PARAM {
    int32_t reserved1;
    double clip;        /* clip fraction of the automatic levels, 0..0.5 */
    double density;     /* level offset of the density step */
    int32_t use_density;
    int32_t mode;       /* 1 centre rectangle, 2 (IL_AutoToneEx2) add the saturation step */
    int32_t reserved2;
} IL_AUTOTONE_PARAM;
#pragma pack(pop)

/* A corner point: column in the low 32 bits, row in the high 32 bits. */
#define IL_POINT(x, y) ((uint64_t)(uint32_t)(int32_t)(x) | ((uint64_t)(uint32_t)(int32_t)(y) << 32))

/* Lookup tables. */
IL_API int IL_InitLUTForImage(const IL_IMAGE_OBJECT *image, IL_LUT *lut);
IL_API int IL_AllocLUT(IL_LUT *lut);
IL_API int IL_SetLUT(IL_LUT *lut, const IL_LUT *caller);
IL_API int IL_CopyLUT(IL_LUT *dst, const IL_LUT *src);
IL_API void IL_FreeLUT(IL_LUT *lut);
IL_API void IL_InvertLUT(IL_LUT *lut);
/* Makers allocate fresh storage: release earlier storage with IL_FreeLUT first. */
IL_API int IL_MakeBrightnessLUT(const IL_LEVEL_PARAM *param, IL_LUT *lut);
IL_API int IL_MakeContrastLUT(const IL_LEVEL_PARAM *param, IL_LUT *lut);
IL_API int IL_MakeGammaLUT(const IL_GAMMA_PARAM *param, IL_LUT *lut);
IL_API int IL_MakeHistogramLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut);
IL_API int IL_MakeCurveLUT(const IL_CURVE_PARAM *param, IL_LUT *lut);
IL_API int IL_MakeThresholdLUT(uint32_t threshold, IL_LUT *lut);
IL_API int IL_MakeDensityLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut);
IL_API int IL_MakeStretchLUT(const IL_LEVELS_RECORD *param, IL_LUT *lut, int widening);
IL_API IL_IMAGE IL_ApplyLUTTable(IL_IMAGE image, const IL_LUT *lut, uint32_t tag, IL_PROGRESS_CALLBACK progress,
                                 void *user);
/* value: three bytes (gray in byte 0) or three uint16 values. */
IL_API int IL_MapColorThroughLUT(void *value, const IL_LUT *lut, int type);

/* Histogram equalisation of every channel (8-bit gray and colour, 16-bit gray
 * and 48-bit colour); IL_MapLevels is the same function under slot 18's other name. */
IL_API IL_IMAGE IL_EqualizeHistogram(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_MapLevels(IL_IMAGE image, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
/* The table of IL_MakeCurveLUT applied. */
IL_API IL_IMAGE IL_ApplyCurve(IL_IMAGE image, const IL_CURVE_PARAM *curve, uint32_t hint,
                              IL_PROGRESS_CALLBACK progress, void *user);

/* Levels. */
IL_API IL_IMAGE IL_ApplyGamma(IL_IMAGE image, const IL_GAMMA_PARAM *param, uint32_t tag,
                              IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_ApplyHistogram(IL_IMAGE image, const IL_LEVELS_RECORD *levels, uint32_t tag,
                                  IL_PROGRESS_CALLBACK progress, void *user);
IL_API IL_IMAGE IL_AdaptiveDensity(IL_IMAGE image, const IL_LEVELS_RECORD *levels, uint32_t tag,
                                   IL_PROGRESS_CALLBACK progress, void *user);
IL_API int IL_HistogramToLUT(IL_LEVELS_RECORD *levels, IL_IMAGE image, uint32_t white_clip, uint32_t black_clip);
IL_API void IL_AdaptiveDensityCurve(IL_IMAGE image, IL_LEVELS_RECORD *levels);
IL_API void IL_AdaptiveDensityCurve48(IL_IMAGE image, IL_LEVELS_RECORD *levels);
IL_API int IL_AutoContrastStretch(IL_IMAGE image, IL_IMAGE *out, int strength);
/* Packed levels: byte 0 red (gray), 1 green, 2 blue; 16-bit: 16 bits each. */
IL_API int IL_StretchRange(IL_IMAGE image, IL_IMAGE *out, uint32_t white, uint32_t black);
IL_API int IL_StretchRange16(IL_IMAGE image, IL_IMAGE *out, uint64_t white, uint64_t black);
IL_API int IL_AutoLevelPerChannel(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_AutoLevelClip(IL_IMAGE image, IL_IMAGE *out, double clip);
IL_API int IL_AutoLevelClip16(IL_IMAGE image, IL_IMAGE *out, double clip);
IL_API int IL_AutoLevelClipRect(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip);
IL_API int IL_AutoLevelClipRect16(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip);
IL_API int IL_AutoLevelClipPerChannel(IL_IMAGE image, IL_IMAGE *out, int32_t mode, uint32_t unused1, void *unused2,
                                      uint32_t unused3, double clip);
IL_API int IL_AutoLevelClipPerChannelInner(IL_IMAGE image, IL_IMAGE *out, double clip);
IL_API int IL_AutoLevelClipPerChannel16(IL_IMAGE image, IL_IMAGE *out, double clip);
IL_API int IL_AutoLevelClipPerChannelRect(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip);
IL_API int IL_AutoLevelClipPerChannelRect16(IL_IMAGE image, IL_IMAGE *out, uint64_t p0, uint64_t p1, double clip);

/* Gamma, density, saturation and composite tone. */
IL_API int IL_LogRatio(uint32_t a, double *out, double b, double c);
IL_API int IL_EstimateGammaPerChannel(IL_IMAGE image, double gamma[3]);
IL_API int IL_AutoGammaPerChannel(IL_IMAGE image, IL_IMAGE *out, int32_t mode, uint32_t tag, uintptr_t unused1,
                                  uintptr_t unused2);
IL_API int IL_EstimateDensityGamma(IL_IMAGE image, double gamma[3], int32_t mode, double amount);
IL_API int IL_EstimateDensityGamma16(IL_IMAGE image, double gamma[3], int32_t mode, double amount);
IL_API int IL_ApplyDensity(IL_IMAGE image, IL_IMAGE *out, int32_t mode, double amount);
IL_API int IL_ApplyDensity16(IL_IMAGE image, IL_IMAGE *out, int32_t mode, double amount);
IL_API int IL_EstimateSaturationGamma(const double *hsv, IL_IMAGE image, double *power, int32_t flags);
IL_API int IL_AutoSaturation(IL_IMAGE image, IL_IMAGE *out, int32_t flags, const double *reference);
IL_API int IL_AutoSaturation48(IL_IMAGE image, IL_IMAGE *out, int32_t flags, const double *reference);
IL_API int IL_AutoToneEx(IL_IMAGE image, IL_IMAGE *out, IL_AUTOTONE_PARAM param);
IL_API int IL_AutoToneEx2(IL_IMAGE image, IL_IMAGE *out, IL_AUTOTONE_PARAM param);
IL_API int IL_AutoLevelDefault(IL_IMAGE image, IL_IMAGE *out);

/* Local contrast over windows of `radius` clipped to the image: each byte u
 * becomes u + (N u - S) strength / 100 (N pixels, sum S). Mode 0 sums every
 * window (8-bit gray and 24-bit colour, strength up to 100), mode 1 is the
 * fast road (strength and radius taken as their low bytes). */
IL_API int IL_LocalContrast(IL_IMAGE image, IL_IMAGE *out, int32_t strength, int32_t radius, int32_t mode);
IL_API int IL_LocalContrastFast(IL_IMAGE image, IL_IMAGE *out, int32_t strength, int32_t radius);

#ifdef __cplusplus
}
#endif

#endif
