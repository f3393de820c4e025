// The multi-gamma PDF417 step: gamma, contrast and sharpening (twice when the
// centre's spectrum is poor), then its sub-steps, "Lumiance" first.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ProcessMultiAutoGammaPDF417 : public virtual IProcessBase {
public:
    explicit ProcessMultiAutoGammaPDF417(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "MultiAutoGammaPDF417"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

}  // namespace BarcodeRecognizeObject
