/* The image work of the pipeline's image-variant steps, over the image
 * library. Each function leaves the source image as it is, returns 0 with a
 * new image in *out, or a status with *out null; intermediate images are
 * freed as soon as their successor exists.
 *
 *   VariantMaxFilter          3 x 3 gray-level dilation
 *   VariantMinFilterThree     7 x 7 gray-level erosion
 *   VariantThreshold128       black and white at 128 in the source's colour type
 *   VariantJumpPoint          threshold at the brightness-jump level (24-bit colour)
 *   VariantOtsuMorphology     Otsu black and white, 3 x 3 closing or opening, 8-bit gray
 *   VariantWhiteChannelOtsu   lightest channel of each pixel, then Otsu
 *   VariantLumiance           CIE lightness as 8-bit gray
 *   VariantGammaTreatment     per-channel gamma, contrast 20, sharpen 8
 *   StandardizeForGamma       8-bit gray or 24-bit colour working image
 */
#ifndef BARCODE_RECOGNIZE_VARIANT_IMAGES_H
#define BARCODE_RECOGNIZE_VARIANT_IMAGES_H

#include "zuvedezo.h"

namespace BarcodeRecognizeObject {

int VariantMaxFilter(IL_IMAGE src, IL_IMAGE *out);
int VariantMinFilterThree(IL_IMAGE src, IL_IMAGE *out);
int VariantThreshold128(IL_IMAGE src, IL_IMAGE *out);
int VariantJumpPoint(IL_IMAGE src, IL_IMAGE *out);
int VariantOtsuMorphology(IL_IMAGE src, IL_IMAGE *out, bool closing);
int VariantWhiteChannelOtsu(IL_IMAGE src, IL_IMAGE *out);
int VariantLumiance(IL_IMAGE src, IL_IMAGE *out);
int VariantGammaTreatment(IL_IMAGE src, IL_IMAGE *out);
/* The library's anti-shadow preprocessing (type 2): 8-bit gray. */
int VariantAntiShadow(IL_IMAGE src, IL_IMAGE *out);

/* The multi-gamma step's working image: 0 and *out = src itself for 8-bit
 * gray and 24-bit colour, 0 and a converted image for the other types that
 * convert, 1 with *out null for a 1-bit image or an unknown type (the step
 * then leaves its holder as it is), -1 when a conversion yields nothing. */
int StandardizeForGamma(IL_IMAGE src, IL_IMAGE *out);

/* The options word the variant conversions pass: the source's flags. */
IL_IMAGE ConvertKeepingFlags(IL_IMAGE src, int target);

}  // namespace BarcodeRecognizeObject

#endif
