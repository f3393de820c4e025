// Image-variant steps: tone and shading.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

// Three steps with one shape: Run hands the holder to the shared RunVariant frame together with
// the step's own image function, and the output is named "ProcessedImage". The parent is kept as a
// weak pointer passed to the virtual base.
class ProcessAutoGamma : public virtual IProcessBase {
public:
    explicit ProcessAutoGamma(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "AutoGamma"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

class ProcessAntiShadowFromRefraction : public virtual IProcessBase {
public:
    explicit ProcessAntiShadowFromRefraction(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "AntiShadowFromRefraction"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

class ProcessLumiance : public virtual IProcessBase {
public:
    explicit ProcessLumiance(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    // ProcessMultiAutoGammaPDF417::Reset asks the object factory for its first child by this very
    // word, so the spelling must stay.
    std::string GetName() const override { return "Lumiance"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

}  // namespace BarcodeRecognizeObject
