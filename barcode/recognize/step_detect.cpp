// Runs of the steps of step_detect.h.
#include "step_detect.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessBarcodeDetect::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
