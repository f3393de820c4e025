// The ROI decoding step: each located region cut out, turned upright and decoded.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ProcessDecodeROI : public virtual IProcessBase {
public:
    explicit ProcessDecodeROI(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    // A reader cache is shared, not copied.
    int SetParam(const std::shared_ptr<IParamBase> &param) override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "DecodeROI"; }
    std::string GetOutputName() const override { return "Root"; }
};

}  // namespace BarcodeRecognizeObject
