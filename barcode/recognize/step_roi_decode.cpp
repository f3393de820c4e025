// Runs of the steps of step_roi_decode.h.
#include "step_roi_decode.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessDecodeROI::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
