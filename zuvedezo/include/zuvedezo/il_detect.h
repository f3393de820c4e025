/* Image library: detectors and colour clean-up of pages.
 *
 *   IL_CropIdCardArea, IL_DetectIdDocument                 identity cards and passport pages
 *   IL_DrawLine, IL_SetPixel                               line and pixel painting
 *   IL_DropColorInRect, IL_DropColorAtPoint, IL_DropColorEx,
 *   IL_ReservedColorCheck, IL_RgbToHsv, IL_HsvToRgb,
 *   IL_Morph3x3, IL_Morph3x3_16, IL_SeedFill               red and magenta drop-out
 *   IL_DropSealColor, IL_DropSeals                         red seals in candidate rectangles
 *   IL_DetectCardRegions                                   card and photo regions
 *   IL_BuildColorClassModel, IL_FreeColorClassModel        colour-class model
 *   IL_WhitenByColorModel, IL_WhitenByOtsu,
 *   IL_WhitenByLocalThreshold, IL_WhitenByHistogram,
 *   IL_WhitenByColorClasses                                background whitening
 */
#ifndef ZUVEDEZO_IL_DETECT_H
#define ZUVEDEZO_IL_DETECT_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

typedef struct tagIL_POINT32 {
    int32_t x, y;
} IL_POINT32;

typedef struct tagIL_IDCARD_AREA {
    int32_t nSize; /* 24 */
    IL_RECT rcArea; /* all zero: the whole page */
    int32_t nReserved;
} IL_IDCARD_AREA;

typedef struct tagIL_IDCARD_CORNERS {
    int32_t nFlag;
    IL_POINT32 ptTopLeft, ptBottomLeft, ptTopRight, ptBottomRight;
} IL_IDCARD_CORNERS;

/* nKind 1 identity card (1012 x 638), 2 passport (1040 x 1476, one half kept),
 * other: nWidth x nHeight. */
typedef struct tagIL_IDDOC_PARAM {
    int32_t nSize; /* 72 */
    int32_t bAuto;
    IL_RECT rcSearch;
    int32_t nWidth, nHeight, nKind;
    IL_IDCARD_CORNERS corners;
} IL_IDDOC_PARAM;

/* mode 0: point (x, y); mode 1: rectangle; all fractions of the page size. */
typedef struct tagIL_DROPCOLOR_PARAM {
    uint32_t nReserved;
    uint32_t mode;
    float x, y;
    float left, top, right, bottom;
} IL_DROPCOLOR_PARAM;

/* Versioned record: 40 bytes at least, 64 known. colorParam: an optional
 * IL_COLOR_SELECT_PARAM (il_analysis.h). */
typedef struct tagIL_CARDREGION_PARAM {
    uint32_t size;
    const void *colorParam;
    int32_t minWidth, minHeight, minPixels;
    double medianFactor;
    int32_t minDarkPixels, minColorPixels;
    int32_t marginLeft, marginTop, marginRight, marginBottom;
    double lineFactor;
} IL_CARDREGION_PARAM;

/* Colour-class model. The last two fields are read by IL_WhitenByColorClasses
 * only: nColorSource (1 class mean, 2 mean for background classes, other the
 * representative bin's centre) and bBorderCheck. */
typedef struct tagIL_COLORCLASS_PARAM {
    uint32_t nSampleStep;
    uint32_t nBinSize0, nBinSize1, nBinSize2;
    uint32_t nModelKind;
    uint32_t bVoteBackground;
    int32_t nVoteRows, nVoteCols;
    uint32_t nVoteStep;
    uint32_t nStatsMode;
    uint32_t nMaxSamples;
    int32_t nTrimIterations;
    float fKeepFraction;
    float fGapFactor;
    uint32_t nColorSource;
    uint32_t bBorderCheck;
} IL_COLORCLASS_PARAM;

typedef struct tagIL_COLORCLASS {
    uint32_t nPeakBin;
    uint32_t nPixels;
    uint32_t nVotes;
} IL_COLORCLASS;

typedef struct tagIL_COLORCLASS_STATS {
    uint32_t nSamples;
    uint32_t nKept;
    float fMean[3];
    float fCov[6];
    float fDet;
    float fInvCov[6];
    float fLimit;
    float fGapLimit;
} IL_COLORCLASS_STATS;

typedef struct tagIL_COLORCLASS_MODEL {
    uint32_t nBins0, nBins1, nBins2;
    uint32_t *pBinCounts;
    int32_t *pBinClass;
    uint32_t nClasses;
    IL_COLORCLASS *pClasses;
    IL_COLORCLASS_STATS *pClassStats;
} IL_COLORCLASS_MODEL;

typedef struct tagIL_WHITEN_MODEL_PARAM {
    uint32_t gridX, gridY;
    float keepFraction;
    uint32_t adaptive;
    float distance;
    float gapFactor;
    uint32_t normalize, minBrightness, grayTolerance;
} IL_WHITEN_MODEL_PARAM;

typedef struct tagIL_WHITEN_OTSU_PARAM {
    uint32_t grayMode;
    uint32_t normalize, minBrightness, grayTolerance;
} IL_WHITEN_OTSU_PARAM;

typedef struct tagIL_WHITEN_LOCAL_PARAM {
    uint32_t grayMode;
    uint32_t normalize;
    double level;
    uint32_t radius;
    uint32_t minBrightness, grayTolerance;
} IL_WHITEN_LOCAL_PARAM;

typedef struct tagIL_WHITEN_HIST_PARAM {
    uint32_t window;
    float topFraction;
    uint32_t meanColor;
    uint32_t normalize, minBrightness, grayTolerance;
} IL_WHITEN_HIST_PARAM;

typedef struct tagIL_WHITEN_CLASS_SETTINGS {
    uint32_t cubeDilations, crossDilations;
    uint32_t normalize, minBrightness, grayTolerance;
} IL_WHITEN_CLASS_SETTINGS;

#pragma pack(pop)

/* Identity documents. */
IL_API int IL_CropIdCardArea(IL_IMAGE image, const IL_IDCARD_AREA *area, IL_IDCARD_CORNERS *corners);
IL_API int IL_DetectIdDocument(IL_IMAGE image, const IL_IDDOC_PARAM *param, IL_IMAGE *out);
IL_API int IL_DrawLine(IL_IMAGE image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t value);
IL_API int IL_SetPixel(IL_IMAGE image, int32_t x, int32_t y, int32_t value);

/* Red and magenta drop-out. */
IL_API int IL_DropColorInRect(const IL_RECT *rects, int count, IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_DropColorAtPoint(IL_POINT32 point, IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_DropColorEx(IL_IMAGE image, IL_IMAGE *out, const IL_DROPCOLOR_PARAM *param);
IL_API int IL_ReservedColorCheck(IL_IMAGE image, IL_IMAGE *out);
IL_API void IL_RgbToHsv(double r, double g, double b, double *h, double *s, double *v);
IL_API void IL_HsvToRgb(double h, double s, double v, double *r, double *g, double *b);
/* kind 0 maximum, 1 minimum over the members of a 3 x 3 element; in place. */
IL_API int IL_Morph3x3(IL_IMAGE image, const int32_t element[9], int kind);
IL_API int IL_Morph3x3_16(IL_IMAGE image, const int32_t element[9], int kind);
/* Scan-line fill of the non-255 region of an 8-bit mask from (x, y); the
 * filled pixels become 255 and are appended to *points (x, y pairs, malloc). */
IL_API int IL_SeedFill(int32_t x, int32_t y, IL_POINT32 **points, int32_t *count, IL_IMAGE mask, int32_t xMax,
                       int32_t yMax, int32_t xMin, int32_t yMin);

/* Red seals. */
IL_API int IL_DropSealColor(const IL_RECT *rects, int count, IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_DropSeals(IL_IMAGE image, IL_IMAGE *out, const IL_RECT *rects, int count);

/* Card and photo regions; *rects from malloc, released with free. */
IL_API int IL_DetectCardRegions(IL_IMAGE image, IL_IMAGE *out, IL_RECT **rects, int32_t *count,
                                const IL_CARDREGION_PARAM *param);

/* Colour-class model. */
IL_API int IL_BuildColorClassModel(IL_IMAGE image, const IL_COLORCLASS_PARAM *param, IL_COLORCLASS_MODEL **model);
IL_API int IL_FreeColorClassModel(IL_COLORCLASS_MODEL **model);

/* Background whitening. */
IL_API int IL_WhitenByColorModel(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_MODEL_PARAM param);
IL_API int IL_WhitenByOtsu(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_OTSU_PARAM param);
IL_API int IL_WhitenByLocalThreshold(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_LOCAL_PARAM param);
IL_API int IL_WhitenByHistogram(IL_IMAGE image, IL_IMAGE *out, IL_WHITEN_HIST_PARAM param);
IL_API int IL_WhitenByColorClasses(IL_IMAGE image, IL_IMAGE *out, const IL_COLORCLASS_PARAM *params,
                                   IL_COLORCLASS_MODEL **model, const IL_WHITEN_CLASS_SETTINGS *settings);

#ifdef __cplusplus
}
#endif

#endif
