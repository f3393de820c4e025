// Runs of the steps of step_main_image.h.
#include "step_main_image.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessStandardizeMainImg::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessResizeMainImgByDpi::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
