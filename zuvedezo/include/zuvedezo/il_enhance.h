/* Image library: page enhancement and calibration.
 *
 *   IL_CharEnhanceOtsuHSV                                  character enhancement
 *   IL_ShadingDataCreateEx, IL_ShadingDataApplyEx,
 *   IL_ShadingDataCreate, IL_ShadingDataApply,
 *   IL_CheckCalibrationTarget                              shading calibration
 *   IL_AdjustTone and its fronts, IL_Vignette,
 *   IL_ScaleRectBrightness(16)                             tone engine
 *   IL_AutoPageTone, IL_AutoPageToneEdges                  automatic page tone
 */
#ifndef ZUVEDEZO_IL_ENHANCE_H
#define ZUVEDEZO_IL_ENHANCE_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 84 bytes; a longer record must be zero beyond byte 84. */
typedef struct tagIL_CHARENHANCE_PARAM {
    /* Comes first so that the size can be read before any other field. With a record of 96 bytes,
       for instance, bytes 84 to 95 have to be zero. */
    int32_t nSize;
    int32_t nGrayMode;
    float fWhiteTolerance;
    float fTopBand;
    float fTopStart;
    uint8_t nTopFloor;
    uint8_t nBorderBins;
    /* The reserved bytes spell out the padding that natural alignment would insert: nTopFloor and
       nBorderBins take offsets 20 and 21, these two 22 and 23, so fBorderShare lands on 24.
       Removing or resizing one shifts the later fields or hides the gap. */
    uint8_t reserved1[2];
    float fBorderShare;
    int32_t bSmoothHistogram;
    uint8_t nSmoothFrom;
    uint8_t nSmoothTo;
    uint8_t reserved2[2];
    int32_t bDarkShareRule;
    uint8_t nDarkLevel;
    uint8_t nFallbackThreshold;
    uint8_t reserved3[2];
    float fPeakShare;
    float fDarkShare;
    int32_t bValleyRule;
    uint8_t nSearchSplit;
    uint8_t reserved4[3];
    float fSecondPeakShare;
    uint8_t nDownStep;
    uint8_t nUpStep;
    uint8_t nMaxGap;
    uint8_t reserved5;
    float fValleyShare;
    int32_t bClampThreshold;
    /* The maximum stands before the minimum here, so positional initialisers need care. */
    uint8_t nClampMax;
    uint8_t nClampMin;
    uint8_t reserved6[2];
    /* Offset 80, which closes the record at 84 bytes. */
    int32_t bBinaryOutput;
} IL_CHARENHANCE_PARAM;

#pragma pack(push, 1)
/* Light kinds: 0 white, 1 infrared, 2 ultraviolet, 3 white with reference rectangle. */
typedef struct tagIL_SHADING_PARAM {
    int32_t nSize;
    /* Packing puts this pointer at offset 4, unaligned where pointers have 8 bytes. The record is
       then 28 bytes long, and 24 with 4-byte pointers, so take nSize from sizeof. */
    const char *pszShadingFile;
    float fMaxBrightFraction;
    float fTargetLevel;
    int32_t nStep;
    int32_t nLight;
} IL_SHADING_PARAM;

typedef struct tagIL_VIGNETTE_PARAM {
    int32_t nSize;
    double dRadius;
    double dAmount;
    int32_t nMode;
} IL_VIGNETTE_PARAM;

/* Records of the tone fronts (each after its size word). */
typedef struct tagIL_TONE_VIGNETTE_REC {
    int32_t nSize;
    double dSaturation, dContrast, dVignetteRadius, dVignetteAmount, dRedGamma, dGreenGamma, dBlueGamma;
} IL_TONE_VIGNETTE_REC;

typedef struct tagIL_TONE_SATGAMMA_REC {
    int32_t nSize;
    double dSaturation, dGamma;
} IL_TONE_SATGAMMA_REC;

/* 4 + 6 * 8 + 4 = 56 bytes while packed. */
typedef struct tagIL_TONE_AUTO_REC {
    int32_t nSize;
    double dSaturation, dContrast, dRedGamma, dGreenGamma, dBlueGamma, dClip;
    int32_t bDensity;
} IL_TONE_AUTO_REC;
#pragma pack(pop)

typedef struct tagIL_CALIBRATION_CHECK {
    int32_t nSize;
    int32_t nTargetLevel;
    int32_t nMaxChannelDiff;
    float fMaxSpread;
} IL_CALIBRATION_CHECK;

/* Has no size word, unlike the records of the fronts: the first word is nFilter, so a front's
   record can't be cast to this type. It also lies outside the packed region, and with 8-byte
   aligned doubles 4 bytes of padding follow nFilter. */
typedef struct tagIL_ADJUST_PARAM {
    int32_t nFilter;
    double dSaturation;
    double dContrast;
    double dVignetteRadius;
    double dVignetteAmount;
    double dBrightness;
    double dRedGamma;
    double dGreenGamma;
    double dBlueGamma;
    double dGamma;
} IL_ADJUST_PARAM;

/* Two 32-bit words precede the doubles, so these start at offset 8 and the 56 bytes hold no
   padding even without packing. */
typedef struct tagIL_TONE_FILTER_REC {
    int32_t nSize;
    int32_t nFilter;
    double dSaturation, dContrast, dBrightness, dRedGamma, dGreenGamma, dBlueGamma;
} IL_TONE_FILTER_REC;

typedef struct tagIL_TONE_BASIC_REC {
    int32_t nSize;
    int32_t nFilter;
    double dSaturation, dContrast, dBrightness;
} IL_TONE_BASIC_REC;

typedef struct tagIL_PAGETONE_PARAM {
    int32_t nSize;
    float fPower, fContrast, fBrightness;
    float fDarkPower, fDarkGain, fDarkOffset;
    float fLightPower, fLightGain, fLightOffset;
    uint8_t nBorderBins;
    uint8_t reserved[3];
    float fBorderShare;
} IL_PAGETONE_PARAM;

/* Not an extension of IL_PAGETONE_PARAM: the margins and edge fields come first, so fPower sits at
   offset 28 here and at 4 there. */
typedef struct tagIL_PAGETONE_EDGE_PARAM {
    int32_t nSize;
    float fLeftMargin, fTopMargin, fRightMargin, fBottomMargin;
    float fEdgeBlend, fEdgeFloor;
    float fPower, fContrast, fBrightness;
    float fDarkPower, fDarkGain, fDarkOffset;
    float fLightPower, fLightGain, fLightOffset;
    float fSatLimit;
} IL_PAGETONE_EDGE_PARAM;

IL_API int IL_CharEnhanceOtsuHSV(IL_IMAGE image, IL_IMAGE *out, const IL_CHARENHANCE_PARAM *param);

/* Returns no image or handle, so the shading file named in the record is what links this call to a
   later apply. */
IL_API int IL_ShadingDataCreateEx(IL_IMAGE image, const IL_SHADING_PARAM *param);
IL_API int IL_ShadingDataApplyEx(IL_IMAGE image, IL_IMAGE *out, const IL_SHADING_PARAM *param);
/* Takes only the path; the light kind, step and levels of IL_SHADING_PARAM can't be given here. */
IL_API int IL_ShadingDataCreate(IL_IMAGE image, const char *path);
IL_API int IL_ShadingDataApply(IL_IMAGE image, IL_IMAGE *out, const char *path);
/* 0 usable; -3 level, -2 channels differ, -4 uneven; -32767 bad arguments. */
IL_API int IL_CheckCalibrationTarget(IL_IMAGE image, const IL_CALIBRATION_CHECK *check);

IL_API int IL_AdjustTone(IL_IMAGE image, IL_IMAGE *out, const IL_ADJUST_PARAM *param);
IL_API int IL_AdjustToneVignette(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_VIGNETTE_REC *rec);
IL_API int IL_AdjustToneFilter(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec);
IL_API int IL_AdjustToneBasic(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_BASIC_REC *rec);
/* Shares its record type with IL_AdjustToneFilter and IL_AdjustToneFilter3, so the compiler won't
   notice when one is called in place of another. */
IL_API int IL_AdjustToneFilter2(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec);
IL_API int IL_AdjustSaturationGamma(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_SATGAMMA_REC *rec);
IL_API int IL_AdjustToneFilter3(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_FILTER_REC *rec);
/* dClip and bDensity of this record have no counterpart in IL_ADJUST_PARAM. */
IL_API int IL_AdjustToneEx(IL_IMAGE image, IL_IMAGE *out, const IL_TONE_AUTO_REC *rec);
IL_API int IL_Vignette(IL_IMAGE image, IL_IMAGE *out, const IL_VIGNETTE_PARAM *param);
/* Corners {left, top} and {right, bottom} as IL_POINT words, all bounds
 * inclusive; mode 0 doubles (low bits kept), 1 halves, else copies. */
IL_API int IL_ScaleRectBrightness(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right,
                                  int32_t mode);
/* The corners are passed by value, not as pointers. As bounds are inclusive, left 10 and right 19
   cover ten columns. */
IL_API int IL_ScaleRectBrightness16(IL_IMAGE image, IL_IMAGE *out, uint64_t top_left, uint64_t bottom_right,
                                    int32_t mode);

IL_API int IL_AutoPageTone(IL_IMAGE image, IL_IMAGE *out, const IL_PAGETONE_PARAM *param);
IL_API int IL_AutoPageToneEdges(IL_IMAGE image, IL_IMAGE *out, const IL_PAGETONE_EDGE_PARAM *param);

#ifdef __cplusplus
}
#endif

#endif
