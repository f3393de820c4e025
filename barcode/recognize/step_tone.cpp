// Runs of the steps of step_tone.h.
#include "step_tone.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessAutoGamma::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessAntiShadowFromRefraction::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessLumiance::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
