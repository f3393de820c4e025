/* Image library: colour and channel operations and colour-space formulas.
 *
 *   IL_SetChannelValue, IL_RecolorRange(Ex), IL_ColorKeyFilter   channel and range edits
 *   IL_ConvertToGray                                             ten ways from colour to gray
 *   IL_ExportPixels, IL_FreePixelBuffer, IL_ToPlainBuffer        plain pixel hand-out
 *   IL_AdjustHueSaturation                                       hue, saturation and lightness
 *   IL_AdjustHueSaturationEx, IL_AdjustColorValueHSL             one hue for all; one colour value
 *   IL_LabColorCorrect, IL_FindDarkBand, IL_FreeColumnTables     column correction from bands
 *   IL_RGBToHSV256, IL_RGBToHSV, IL_HSVToRGB, IL_RGBToHSL256,
 *   IL_HSVDifference, IL_HSVToRGBd, IL_RGBToHSVd                 HSV and HSL
 *   IL_RGBToLab, IL_LabToRGB, IL_RGBToXYZ, IL_XYZToLab,
 *   IL_LabToXYZ, IL_XYZToRGB                                     CIE XYZ and L*a*b*
 *   IL_KelvinToRGB                                               black-body colour
 *   IL_AdjustColorTemperature                                    white balance to a temperature
 *   IL_ColorTransform, IL_GammaColorTransform(Ex),
 *   IL_ColorTransformClose/Reset/Reload                          colour-transform entries (no engine)
 */
#ifndef ZUVEDEZO_IL_COLOUR_H
#define ZUVEDEZO_IL_COLOUR_H

#include "zuvedezo/il_tone.h"
#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packed colour: red bits 0-7, green 8-15, blue 16-23. */
IL_API int IL_SetChannelValue(IL_IMAGE image, uint32_t mask, uint32_t value);
IL_API int IL_RecolorRange(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_RANGE range, uint32_t colour);
IL_API int IL_RecolorRangeEx(IL_IMAGE image, IL_IMAGE *out, IL_COLOR_RANGE range, uint32_t colour, int32_t mode);
IL_API int IL_ColorKeyFilter(IL_IMAGE image, IL_IMAGE *out, uintptr_t key, uint32_t target, double tolerance);
IL_API int IL_ConvertToGray(IL_IMAGE image, IL_IMAGE *out, int32_t kind);

#pragma pack(push, 1)
/* 44 bytes: the size word, the gamma applied before the transform, 8 bytes not read. */
typedef struct tagIL_COLOR_TRANSFORM_PARAM {
    int32_t size;
    IL_GAMMA_PARAM gamma;
    uint8_t reserved[8];
} IL_COLOR_TRANSFORM_PARAM;
#pragma pack(pop)

/* No transform engine exists: colour images give -1, other types -4; an
 * image flagged for hand-over is released. */
IL_API int IL_ColorTransform(IL_IMAGE image, IL_IMAGE *result, const void *param);
IL_API int IL_GammaColorTransform(IL_IMAGE image, IL_IMAGE *result, const IL_COLOR_TRANSFORM_PARAM *param);
IL_API int IL_GammaColorTransformEx(IL_IMAGE image, IL_IMAGE *result, const IL_COLOR_TRANSFORM_PARAM *param);
/* Transform record of IL_ColorTransformPrepare: the image's colour type and
 * flags in, the channel order and the engine's result out. */
typedef struct tagIL_COLOR_TRANSFORM_RECORD {
    int32_t colourType;
    uint32_t flags;
    int32_t channelOrder;
    void *engineResult;
} IL_COLOR_TRANSFORM_RECORD;
IL_API int IL_ColorTransformPrepare(IL_COLOR_TRANSFORM_RECORD *record);
IL_API int IL_ColorTransformClose(void);
IL_API void IL_ColorTransformReset(void);
IL_API int IL_ColorTransformReload(void);
IL_API int IL_ExportPixels(IL_IMAGE image, uint8_t **buffer, int32_t blue_first, int32_t bottom_up, int32_t pad4);
IL_API int IL_FreePixelBuffer(uint8_t **buffer);
IL_API int IL_ToPlainBuffer(IL_IMAGE image, IL_IMAGE *out, uint32_t flags);
/* Hue turn (degrees), saturation and lightness (-100..100) of a 24-bit or 48-bit
 * image in 14-bit fixed point. With `out` the result goes there, else it
 * replaces *image. 0, -4 other types, -1 no copy, 1 stopped by the callback. */
IL_API int IL_AdjustHueSaturation(IL_IMAGE *image, IL_IMAGE *out, int32_t hue, int32_t saturation,
                                  int32_t lightness, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
/* Same arguments and results; every pixel takes the given hue (any value, taken
 * modulo 360 outside -240..360) and the copy is always processed. */
IL_API int IL_AdjustHueSaturationEx(IL_IMAGE *image, IL_IMAGE *out, int32_t hue, int32_t saturation,
                                    int32_t lightness, uint32_t hint, IL_PROGRESS_CALLBACK progress, void *user);
/* One colour value in place: three bytes (type 6) or three 16-bit values (type 8),
 * red first. 0, -32765 other types or null. */
IL_API int IL_AdjustColorValueHSL(void *value, int32_t hue, int32_t saturation, int32_t lightness,
                                  int32_t colourType);

/* Column correction from a white band and a dark band at the top of the scan. */
typedef struct tagIL_LABCORRECT_PARAM {
    int32_t whiteRow, reserved1, nonZero1, darkRow, startColumn, nonZero2;
    int32_t bandRows, badLimit, repairFactor, repair;
} IL_LABCORRECT_PARAM;
typedef struct tagIL_LABCORRECT_COLUMN {
    int32_t bad;
    int32_t deviation;
} IL_LABCORRECT_COLUMN;
/* Rows endRow.. of the corrected image into *out. 0, -32765 arguments, -1
 * memory, -32767 no dark band before endRow. The image is left alone. */
IL_API int IL_LabColorCorrect(IL_IMAGE image, IL_IMAGE *out, int32_t endRow, IL_LABCORRECT_PARAM param);
/* 1 and param->darkRow set when a dark band starts before endRow, else 0. */
IL_API int IL_FindDarkBand(IL_IMAGE image, IL_LABCORRECT_PARAM *param, int32_t endRow);
IL_API void IL_FreeColumnTables(float ***tables, int32_t count, IL_LABCORRECT_COLUMN **columns, float **white,
                                float **dark);

IL_API int IL_RGBToHSV256(uint8_t r, uint8_t g, uint8_t b, double *h, double *s, double *v);
IL_API int IL_RGBToHSV(uint8_t r, uint8_t g, uint8_t b, double *h, double *s, double *v);
IL_API int IL_HSVToRGB(double h, double s, double v, uint8_t *r, uint8_t *g, uint8_t *b);
IL_API int IL_RGBToHSL256(uint8_t r, uint8_t g, uint8_t b, double *h, double *s, double *l);
IL_API int IL_HSVDifference(uint32_t first, uint32_t second, double *dh, double *ds, double *dv);
IL_API int IL_HSVToRGBd(double h, double s, double v, double *r, double *g, double *b);
IL_API int IL_RGBToHSVd(double r, double g, double b, double *h, double *s, double *v);
IL_API void IL_RGBToXYZ(uint8_t r, uint8_t g, uint8_t b, double *x, double *y, double *z);
IL_API void IL_XYZToLab(double x, double y, double z, double *l, double *a, double *bb);
IL_API void IL_LabToXYZ(double l, double a, double bb, double *x, double *y, double *z);
IL_API void IL_XYZToRGB(double x, double y, double z, uint8_t *r, uint8_t *g, uint8_t *b);
IL_API void IL_RGBToLab(uint8_t r, uint8_t g, uint8_t b, double *l, double *a, double *bb);
IL_API void IL_LabToRGB(double l, double a, double bb, uint8_t *r, uint8_t *g, uint8_t *b);
IL_API void IL_KelvinToRGB(double kelvin, uint8_t *r, uint8_t *g, uint8_t *b);

/* White balance towards a colour temperature; labMode non-zero keeps each
 * pixel's lightness. Passed by value. */
typedef struct tagIL_COLOR_TEMPERATURE {
    int32_t kelvin;
    int32_t labMode;
} IL_COLOR_TEMPERATURE;
IL_API int IL_AdjustColorTemperature(IL_IMAGE image, IL_COLOR_TEMPERATURE temperature, IL_IMAGE *out);

#ifdef __cplusplus
}
#endif

#endif
