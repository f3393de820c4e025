// Runs of the steps of step_multigamma.h.
#include "step_multigamma.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessMultiAutoGammaPDF417::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
