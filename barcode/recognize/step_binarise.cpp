// Runs of the steps of step_binarise.h.
#include "step_binarise.h"

namespace BarcodeRecognizeObject {

IProcessBase::Holder ProcessMaxFilter::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessJumpPointThreshold::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessThreshold128::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessMinFilterThree::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessOtsuThresholdAndClosing::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessOtsuThresholdAndOpening::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

IProcessBase::Holder ProcessWhiteChannelAndOtsu::Run(const Holder &holder) { return RunNotBuilt(*this, holder); }

}  // namespace BarcodeRecognizeObject
