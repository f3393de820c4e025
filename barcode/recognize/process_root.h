// The root step: the top of every tree, running its sub-steps in order on a
// root holder and stopping at the first non-zero status.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ProcessRoot : public virtual IProcessBase {
public:
    explicit ProcessRoot(std::weak_ptr<IProcessBase> parent) : IProcessBase(std::move(parent)) {}
    // Drops sub-steps and parameter values, prepares "BarcodeTypes" and puts
    // a new "StandardizeMainImg" first.
    int Reset() override;
    Holder Run(const Holder &holder) override;
    std::string GetName() const override { return "Root"; }
    std::string GetOutputName() const override { return "Root"; }
};

}  // namespace BarcodeRecognizeObject
