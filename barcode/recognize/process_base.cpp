// Pipeline core: holder clearing, the step base's operations and parameter
// lookup through the tree.
//
//   DataHandler*::Clear, IProcessBase::Prepare, AddSubProcess, ClearSubProcesses,
//   ClearParams, SetParam, GetParam, GetParamFromParent, ReadDescription,
//   HolderWithStatus, RunNotBuilt
#include "process_base.h"

#include "detector.h"
#include "object_factory.h"

namespace BarcodeRecognizeObject {

// ---- holders ----

DataHandlerProcessedImage::~DataHandlerProcessedImage() { DataHandlerProcessedImage::Clear(); }

// Frees the processed image only when this holder owns it; a borrowed image is merely forgotten.
// The pointer becomes null either way, so a second call does nothing.
int DataHandlerProcessedImage::ClearProcessed() {
    if (processedOwned && processedImage) IL_FreeImage(processedImage);
    processedImage = nullptr;
    return REC_OK;
}

// The qualified call stays within this class even when an override of ClearProcessed exists, which
// the destructor relies on as well.
int DataHandlerProcessedImage::Clear() {
    DataHandlerProcessedImage::ClearProcessed();
    if (mainOwned && mainImage) IL_FreeImage(mainImage);
    mainImage = nullptr;
    return REC_OK;
}

DataHandlerDetectedLocation::~DataHandlerDetectedLocation() { DataHandlerDetectedLocation::Clear(); }

int DataHandlerDetectedLocation::Clear() {
    BarcodeDetector::IManager *manager = BarcodeDetector::CManager::GetInstance();
    // Without a manager nothing can take the location back, so the pointer is kept and the call
    // reports -32767.
    if (!manager) return REC_FAIL;
    // DestroyLocation takes the address of a void pointer, so a local copy is passed, and whatever
    // the manager leaves in it is written back to the member.
    void *obj = location;
    int r = manager->DestroyLocation(&obj);
    location = static_cast<BarcodeDetector::IBarcodeLocation *>(obj);
    return r;
}

DataHandlerBarcodeData::~DataHandlerBarcodeData() { DataHandlerBarcodeData::Clear(); }

int DataHandlerBarcodeData::Clear() {
    location.reset();
    image.reset();
    entries.clear();  // each entry releases its result reference
    return REC_OK;
}

DataHandlerRoot::~DataHandlerRoot() { DataHandlerRoot::Clear(); }

int DataHandlerRoot::Clear() {
    image.reset();
    if (barcodeData) barcodeData->Clear();
    return REC_OK;
}

// ---- steps ----

IProcessBase::~IProcessBase() {
    // Qualified because virtual dispatch in a destructor no longer reaches derived classes.
    IProcessBase::ClearSubProcesses();
    IProcessBase::ClearParams();
}

int IProcessBase::AddSubProcess(const std::shared_ptr<IProcessBase> &step) {
    if (IsRunning()) return REC_BUSY;
    if (!step) return REC_PARAM;
    subProcesses_.push_back(step);
    return REC_OK;
}

int IProcessBase::ClearSubProcesses() {
    if (IsRunning()) return REC_BUSY;
    subProcesses_.clear();
    return REC_OK;
}

// Clears the values but keeps the parameter objects in the map. Reset depends on this: once a step
// is prepared, Prepare returns at once and would not create them again. A failing parameter does
// not stop the loop, and the last failure is returned: codes 0, -32765, 0 give -32765.
int IProcessBase::ClearParams() {
    if (IsRunning()) return REC_BUSY;
    int result = REC_OK;
    for (auto &p : params_) {
        int r = p.second->Clear();
        if (r != REC_OK) result = r;
    }
    return result;
}

bool IProcessBase::HasParam(const std::string &name) const {
    return !params_.empty() && params_.count(name) != 0;
}

std::shared_ptr<IParamBase> IProcessBase::GetParamByName(const std::string &name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : it->second;
}

// Checks the prepared flag before and after taking the lock, so concurrent first calls create the
// parameters once and later calls skip the mutex.
int IProcessBase::Prepare(const std::vector<std::string> &names) {
    if (IsPrepared()) return REC_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsPrepared()) return REC_OK;
    for (const auto &name : names) {
        if (HasParam(name)) continue;
        std::shared_ptr<IParamBase> p = ObjectFactory::GenerateParam(name);
        // The flag stays false here, so a later call tries again; parameters already created are
        // found by HasParam and kept.
        if (!p) return REC_FAIL;
        params_.emplace(p->GetName(), std::move(p));
    }
    // Set last, with release order, so a thread that sees the flag true also sees the filled map.
    prepared_.store(true, std::memory_order_release);
    return REC_OK;
}

// Copies the value into the step's own parameter of that name. The caller's object is not stored,
// and a name the step was not prepared with is refused with -32765.
int IProcessBase::SetParam(const std::shared_ptr<IParamBase> &param) {
    if (!param || params_.empty()) return REC_PARAM;
    auto it = params_.find(param->GetName());
    if (it == params_.end()) return REC_PARAM;
    return it->second->Assign(param);
}

int IProcessBase::GetParam(const std::shared_ptr<IParamBase> &out, bool searchParents) {
    if (!out) return REC_PARAM;
    auto it = params_.find(out->GetName());
    // The nearest step wins: a parameter found here hides one of the same name higher in the tree.
    if (it != params_.end()) return out->Assign(it->second);
    return searchParents ? GetParamFromParent(out) : REC_FAIL;
}

// Starts at the parent, skipping this step's own map, and climbs until some ancestor has the
// parameter. The top of the tree has no parent to lock, which ends the search with -32767.
int IProcessBase::GetParamFromParent(const std::shared_ptr<IParamBase> &out) {
    if (!out) return REC_PARAM;
    std::shared_ptr<IProcessBase> parent = parent_.lock();
    if (!parent) return REC_FAIL;
    return parent->GetParam(out, true);
}

int IProcessBase::ReadDescription(const Json &description) {
    if (IsRunning()) return REC_BUSY;
    if (!IsPrepared()) {
        int r = Reset();
        if (r != REC_OK) return r;
    }
    // A step without parameters accepts even a discarded description, because this test comes
    // first.
    if (params_.empty()) return REC_OK;
    if (description.is_discarded()) return REC_PARAM;
    for (auto &entry : params_) {
        IParamBase &p = *entry.second;
        if (!p.IsConfigurable()) continue;
        int r;
        // find is meant for objects; for other JSON kinds, such as null, every configurable
        // parameter is taken from the ancestors.
        auto it = description.is_object() ? description.find(entry.first) : description.end();
        if (description.is_object() && it != description.end())
            r = p.ReadFromJson(*it);
        else
            r = GetParamFromParent(entry.second);
        // Stops at the first failure; parameters handled before it keep their new values.
        if (r != REC_OK) return r;
    }
    return REC_OK;
}

IProcessBase::Holder HolderWithStatus(const char *name, int status) {
    IProcessBase::Holder h = ObjectFactory::GenerateDataHandler(name);
    if (h) h->SetStatus(status);
    return h;
}

// A missing holder, or one of another class, is answered with a new holder carrying -32765, and
// the one passed in is left unchanged.
IProcessBase::Holder RunNotBuilt(IProcessBase &step, const IProcessBase::Holder &holder) {
    std::string name = step.GetOutputName();
    if (!holder || holder->GetName() != name) return HolderWithStatus(name.c_str(), REC_PARAM);
    holder->SetStatus(REC_NOT_BUILT);
    return holder;
}

}  // namespace BarcodeRecognizeObject
