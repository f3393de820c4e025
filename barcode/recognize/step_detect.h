// The detection step: regions of each location-type group from the detector
// framework, one barcode-data holder per region.
#pragma once

#include "process_base.h"

namespace BarcodeDetector {
class IBarcodeDetector;
}

namespace BarcodeRecognizeObject {

class ProcessBarcodeDetect : public virtual IProcessBase {
public:
    explicit ProcessBarcodeDetect(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    // Gives the detector back through the manager.
    ~ProcessBarcodeDetect() override;
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "BarcodeDetect"; }
    std::string GetOutputName() const override { return "Root"; }

private:
    // Made at the first run, kept while the detection method stays.
    BarcodeDetector::IBarcodeDetector *detector_ = nullptr;
};

}  // namespace BarcodeRecognizeObject
