// Image-variant steps: frame, binarisation and morphology.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

// The seven steps of this header share one pattern: Run passes the step and one image function to
// RunVariant, which calls Reset first when the step is not prepared. They keep no image
// themselves; the result goes into the holder.
class ProcessMaxFilter : public virtual IProcessBase {
public:
    // IProcessBase is a virtual base, so the most derived class initialises it. A class derived
    // from one of these steps must pass the parent itself.
    explicit ProcessMaxFilter(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "MaxFilter"; }
    // Names the kind of holder Run expects and fills; RunVariant refuses any other kind.
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// Gets its image from VariantJumpPoint.
class ProcessJumpPointThreshold : public virtual IProcessBase {
public:
    explicit ProcessJumpPointThreshold(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "JumpPointThreshold"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// Gets its image from VariantThreshold128.
class ProcessThreshold128 : public virtual IProcessBase {
public:
    explicit ProcessThreshold128(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "Threshold128"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// Gets its image from VariantMinFilterThree, a different function from the one behind
// ProcessMaxFilter.
class ProcessMinFilterThree : public virtual IProcessBase {
public:
    explicit ProcessMinFilterThree(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "MinFilterThree"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// Shares VariantOtsuMorphology with ProcessOtsuThresholdAndOpening; the flag passed as true
// selects closing.
class ProcessOtsuThresholdAndClosing : public virtual IProcessBase {
public:
    explicit ProcessOtsuThresholdAndClosing(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "OtsuThresholdAndClosing"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// The counterpart of ProcessOtsuThresholdAndClosing: the same function, with the flag passed as
// false.
class ProcessOtsuThresholdAndOpening : public virtual IProcessBase {
public:
    explicit ProcessOtsuThresholdAndOpening(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "OtsuThresholdAndOpening"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

// Gets its image from VariantWhiteChannelOtsu, without the morphology function of the two steps
// above.
class ProcessWhiteChannelAndOtsu : public virtual IProcessBase {
public:
    explicit ProcessWhiteChannelAndOtsu(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "WhiteChannelAndOtsu"; }
    std::string GetOutputName() const override { return "ProcessedImage"; }
};

}  // namespace BarcodeRecognizeObject
