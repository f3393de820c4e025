// The detection step: regions of each location-type group from the detector
// framework, one barcode-data holder per region.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ProcessBarcodeDetect : public virtual IProcessBase {
public:
    explicit ProcessBarcodeDetect(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "BarcodeDetect"; }
    std::string GetOutputName() const override { return "Root"; }
};

}  // namespace BarcodeRecognizeObject
