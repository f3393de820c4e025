// Decoding steps: the coordinator over its sub-steps and whole-page decoding.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

// Results travel only through the root holder: every sub-step gets the same one, and its status
// decides whether the next step runs.
class ProcessBarcodeCodec : public virtual IProcessBase {
public:
    explicit ProcessBarcodeCodec(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "BarcodeCodec"; }
    std::string GetOutputName() const override { return "Root"; }
};

// Its sub-steps are not decoders; each is run on a "ProcessedImage" holder to supply another image
// to read.
class ProcessDecodeFullImage : public virtual IProcessBase {
public:
    explicit ProcessDecodeFullImage(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    // A reader cache is shared, not copied.
    int SetParam(const std::shared_ptr<IParamBase> &param) override;
    Holder Run(const Holder &holder) override;
    // ProcessBarcodeCodec looks for this exact name when it hands out the narrowed symbologies.
    std::string GetName() const override { return "DecodeFullImage"; }
    std::string GetOutputName() const override { return "Root"; }
};

}  // namespace BarcodeRecognizeObject
