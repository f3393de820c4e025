// Runs of the tone and shading variant steps, in the shared frame.
#include "step_tone.h"

#include "variant_frame.h"
#include "variant_images.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessAutoGamma::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantGammaTreatment);
}
IProcessBase::Holder ProcessAntiShadowFromRefraction::Run(const Holder &holder) {
    return RunVariant(*this, holder, VariantAntiShadow);
}
IProcessBase::Holder ProcessLumiance::Run(const Holder &holder) { return RunVariant(*this, holder, VariantLumiance); }

}  // namespace BarcodeRecognizeObject
