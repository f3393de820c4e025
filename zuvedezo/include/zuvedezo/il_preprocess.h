/* Image library: text masks and the preprocessing chains of the customer table.
 *
 *   IL_PrepareTextMask, IL_PrepareTextMaskByKind     gray page and its two-level text mask
 *   IL_ClassifyTextLayout                            0 plain, 1 one wide framed element, 2 text blocks
 *   IL_FillSmallGaps, IL_FinishTextMask, IL_EraseLeftBand   mask cleaning
 *   IL_EstimateBackground, IL_FlattenAgainstBackground,
 *   IL_HasTallSideElement                            uneven paper flattened to white
 *   IL_PreprocessTypeFour, IL_PreprocessTypeSix,
 *   IL_PreprocessTypeSeven, IL_GrayOtsuBinarize, IL_HasDarkBorder,
 *   IL_NormalizeBackground, IL_ConvertToDepth        chains of types 4, 6 and 7
 *   IL_PreprocessWhitenBackground(Ex), IL_PreprocessLowerHalf,
 *   IL_PreprocessSmoothWhiten, IL_BinarizeTextBlocks(Ex),
 *   IL_BinarizeRegionsLocally(Ex)                    chains of types 3 and 5 and their text blocks
 *
 * Masks are 8-bit gray, 0 ink and 255 paper; scale s is xdpi / 300 (1 at low
 * resolutions) and a scaled length k s is trunc(k s + 0.5).
 */
#ifndef ZUVEDEZO_IL_PREPROCESS_H
#define ZUVEDEZO_IL_PREPROCESS_H

#include "zuvedezo/il_types.h"

#ifdef __cplusplus
extern "C" {
#endif

IL_API int IL_PrepareTextMask(IL_IMAGE image, IL_IMAGE *gray, IL_IMAGE *mask, int32_t mode);
IL_API int IL_PrepareTextMaskByKind(IL_IMAGE image, int32_t kind, IL_IMAGE *gray, IL_IMAGE *mask);
IL_API int IL_ClassifyTextLayout(IL_IMAGE image, int32_t *kind, double scale);
/* White regions below the limits (-1: none; a height limit wins) filled black. */
IL_API int IL_FillSmallGaps(IL_IMAGE mask, int32_t wLimit, int32_t hLimit, IL_IMAGE *out);
IL_API int IL_FinishTextMask(IL_IMAGE canvas, int32_t kind, IL_IMAGE *out, double scale);
IL_API int IL_EraseLeftBand(IL_IMAGE mask);
IL_API int IL_EstimateBackground(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_FlattenAgainstBackground(IL_IMAGE image, IL_IMAGE background, IL_IMAGE *out);
/* 1 when a dark element taller than half the page stands at a side edge; 0 otherwise. */
IL_API int IL_HasTallSideElement(IL_IMAGE image, double scale);

IL_API int IL_GrayOtsuBinarize(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_PreprocessTypeFour(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_HasDarkBorder(IL_IMAGE image, int32_t *flag, double scale);
IL_API int IL_PreprocessTypeSix(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_NormalizeBackground(IL_IMAGE image, IL_IMAGE *out);
/* depth 0: 1-bit at the fixed level 128; 3: 8-bit gray by `mode`. */
IL_API int IL_ConvertToDepth(IL_IMAGE image, int32_t depth, int32_t mode, IL_IMAGE *out);
IL_API int IL_PreprocessTypeSeven(IL_IMAGE image, IL_IMAGE *out);

IL_API int IL_PreprocessWhitenBackground(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_PreprocessLowerHalf(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_PreprocessSmoothWhiten(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_BinarizeTextBlocks(IL_IMAGE image, IL_IMAGE *out, int32_t mode);
/* No block large enough: 0 and no image. */
IL_API int IL_BinarizeRegionsLocally(IL_IMAGE mask, IL_IMAGE gray, IL_IMAGE *out, double scale);
IL_API int IL_PreprocessWhitenBackgroundEx(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_BinarizeTextBlocksEx(IL_IMAGE image, IL_IMAGE *out);
IL_API int IL_BinarizeRegionsLocallyEx(IL_IMAGE mask, IL_IMAGE gray, int32_t kind, IL_IMAGE *out, double scale);

#ifdef __cplusplus
}
#endif

#endif
