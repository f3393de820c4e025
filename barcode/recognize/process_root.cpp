// The root step: reset and run.
#include "process_root.h"

#include "object_factory.h"

namespace BarcodeRecognizeObject {

// Also drops sub-steps added earlier. Since BeginRun and ReadDescription reset an unprepared step,
// sub-steps must be added after the first reset.
int ProcessRoot::Reset() {
    if (IsRunning()) return REC_BUSY;
    (void)ClearSubProcesses();
    (void)ClearParams();
    int r = Prepare({"BarcodeTypes"});
    if (r != REC_OK) return r;
    // The child gets only a weak link to this step, so parent and child do not keep each other
    // alive.
    std::shared_ptr<IProcessBase> first = ObjectFactory::GenerateProcess("StandardizeMainImg", weak_from_this());
    if (!first) return REC_FAIL;
    subProcesses_.insert(subProcesses_.begin(), std::move(first));
    return REC_OK;
}

IProcessBase::Holder ProcessRoot::Run(const Holder &holder) {
    Holder out;
    std::shared_ptr<DataHandlerRoot> root = BeginRun<DataHandlerRoot>(holder, "Root", out);
    if (!root) return out;
    if (subProcesses_.empty()) {
        root->SetStatus(REC_FAIL);
        return holder;
    }
    // Steps report through the shared root holder, not their return value. Its status starts at
    // -32767, so the first step must set 0 for the second to run.
    for (const auto &step : subProcesses_) {
        (void)step->Run(holder);
        if (root->GetStatus() != REC_OK) break;
    }
    return holder;
}

}  // namespace BarcodeRecognizeObject
