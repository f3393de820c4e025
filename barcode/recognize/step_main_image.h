// Main-image steps: turning the page upright into 8-bit gray or 24-bit colour,
// and resampling pages above 300 dpi.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ProcessStandardizeMainImg : public virtual IProcessBase {
public:
    explicit ProcessStandardizeMainImg(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "StandardizeMainImg"; }
    std::string GetOutputName() const override { return "Root"; }
};

class ProcessResizeMainImgByDpi : public virtual IProcessBase {
public:
    explicit ProcessResizeMainImgByDpi(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "ResizeMainImgByDpi"; }
    std::string GetOutputName() const override { return "Root"; }
};

}  // namespace BarcodeRecognizeObject
