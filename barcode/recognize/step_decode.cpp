// Runs of the steps of step_decode.h.
#include "step_decode.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessBarcodeCodec::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessDecodeFullImage::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
