// Pipeline core: the step base, the parameter base, the data holders and the
// barcode entry that every recognition step works with.
//
//   IParamBase          a named step parameter
//   IDataHandlerBase    a data holder with its status
//   DataHandlerProcessedImage, DataHandlerDetectedLocation,
//   DataHandlerBarcodeData, DataHandlerList<>, DataHandlerRoot
//   BarcodeEntry        one decoded barcode: its region and a result reference
//   IProcessBase        a step of the tree: parameters, sub-steps, parent link
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "detect_types.h"
#include "symbread/zeq_refcount.h"

namespace BarcodeDetector {
class IBarcodeLocation;
}

namespace BarcodeRecognizeObject {

using BarcodeDetector::LocationDetail;
using Json = nlohmann::json;

// tagIL_RETURN values of the pipeline.
enum : int {
    REC_OK = 0,
    REC_NOT_MADE = -1,
    REC_BUSY = -8,
    REC_PARAM = -32765,
    REC_NOT_BUILT = -32766,
    REC_FAIL = -32767
};

class IParamBase {
public:
    virtual ~IParamBase() = default;
    // False for a parameter that is never read from a step description.
    virtual bool IsConfigurable() const { return true; }
    virtual int ReadFromJson(const Json &value) = 0;
    // Both copy the value of a parameter of the same class; -32765 otherwise.
    virtual int CopyFrom(const IParamBase *other) = 0;
    virtual int Assign(const std::shared_ptr<IParamBase> &other) = 0;
    virtual std::string GetName() const = 0;
    virtual int Clear() = 0;

protected:
    mutable std::mutex mutex_;
};

class IDataHandlerBase {
public:
    virtual ~IDataHandlerBase() = default;
    virtual int Clear() = 0;
    virtual std::string GetName() const = 0;

    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }

private:
    int status_ = REC_FAIL;
};

// The page or region image a step works on, and the variant it made.
class DataHandlerProcessedImage : public virtual IDataHandlerBase {
public:
    ~DataHandlerProcessedImage() override;
    int Clear() override;
    std::string GetName() const override { return "ProcessedImage"; }
    virtual int ClearProcessed();

    IL_IMAGE mainImage = nullptr;
    bool mainOwned = false;
    IL_IMAGE processedImage = nullptr;
    bool processedOwned = false;
};

// One location handed out by the detector framework; given back through the
// detector manager.
class DataHandlerDetectedLocation : public virtual IDataHandlerBase {
public:
    ~DataHandlerDetectedLocation() override;
    int Clear() override;
    std::string GetName() const override { return "DetectedLocation"; }

    BarcodeDetector::IBarcodeLocation *location = nullptr;
};

// A decoded barcode: its region in the page and one counted reference on the
// decoder's result object, released when the entry goes.
struct BarcodeEntry {
    LocationDetail detail{};
    ZEQBarcode::ZEQRef<ZEQBarcode::IZEQBarcode_Result> result;
};

class DataHandlerBarcodeData : public virtual IDataHandlerBase {
public:
    ~DataHandlerBarcodeData() override;
    int Clear() override;
    std::string GetName() const override { return "BarcodeData"; }

    std::shared_ptr<DataHandlerDetectedLocation> location;  // empty for whole-image decoding
    std::shared_ptr<DataHandlerProcessedImage> image;
    std::vector<BarcodeEntry> entries;
};

class DataHandlerRoot;

template <class T> class DataHandlerList : public virtual IDataHandlerBase {
public:
    ~DataHandlerList() override { DataHandlerList::Clear(); }
    int Clear() override {
        entries.clear();
        return REC_OK;
    }
    std::string GetName() const override { return "DataHandlerList"; }

    std::weak_ptr<DataHandlerRoot> owner;
    std::vector<std::shared_ptr<T>> entries;
};

class DataHandlerRoot : public virtual IDataHandlerBase {
public:
    ~DataHandlerRoot() override;
    // Drops the image holder and the barcode data; the list object, the
    // status and the flipped flag stay.
    int Clear() override;
    std::string GetName() const override { return "Root"; }

    std::shared_ptr<DataHandlerProcessedImage> image;
    std::shared_ptr<DataHandlerList<DataHandlerBarcodeData>> barcodeData;
    // Set while the caller's image is turned upright in place and must be turned back.
    bool flipped = false;
};

class IProcessBase : public std::enable_shared_from_this<IProcessBase> {
public:
    using Holder = std::shared_ptr<IDataHandlerBase>;

    explicit IProcessBase(std::weak_ptr<IProcessBase> parent) : parent_(std::move(parent)) {}
    IProcessBase(const IProcessBase &) = delete;
    IProcessBase &operator=(const IProcessBase &) = delete;
    virtual ~IProcessBase();

    // Back to the initial state; prepares the class's parameters.
    virtual int Reset() = 0;
    virtual int AddSubProcess(const std::shared_ptr<IProcessBase> &step);
    virtual int ClearSubProcesses();
    // Reads the parameters from a step's "Parameter" value (the root: "MainSetting").
    virtual int ReadDescription(const Json &description);
    virtual int SetParam(const std::shared_ptr<IParamBase> &param);
    // Runs on a holder of the class GetOutputName names and returns it with
    // its status set; another holder yields a new one with -32765.
    virtual Holder Run(const Holder &holder) = 0;
    virtual int GetParam(const std::shared_ptr<IParamBase> &out, bool searchParents);
    virtual int ClearParams();
    virtual std::string GetName() const = 0;
    virtual int Prepare(const std::vector<std::string> &names);
    virtual bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    virtual bool IsPrepared() const { return prepared_.load(std::memory_order_acquire); }
    virtual bool HasParam(const std::string &name) const;
    virtual int GetParamFromParent(const std::shared_ptr<IParamBase> &out);
    virtual std::shared_ptr<IParamBase> GetParamByName(const std::string &name) const;
    virtual std::string GetOutputName() const { return "DataHandlerBase"; }

    const std::vector<std::shared_ptr<IProcessBase>> &SubProcesses() const { return subProcesses_; }
    std::weak_ptr<IProcessBase> Parent() const { return parent_; }

protected:
    // The common beginning of a run on a holder of class H: a holder of
    // another class gives a new holder (factory name `name`) with -32765; a
    // running step -8; an unprepared step is reset. Null when the run is
    // already over (`out` then holds what to return).
    template <class H> std::shared_ptr<H> BeginRun(const Holder &holder, const char *name, Holder &out);

    std::atomic<bool> prepared_{false};
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::vector<std::shared_ptr<IProcessBase>> subProcesses_;
    std::weak_ptr<IProcessBase> parent_;
    std::unordered_map<std::string, std::shared_ptr<IParamBase>> params_;
};

// A new holder of the named class with the given status (empty when the
// factory makes none).
IProcessBase::Holder HolderWithStatus(const char *name, int status);

template <class H>
std::shared_ptr<H> IProcessBase::BeginRun(const Holder &holder, const char *name, Holder &out) {
    auto typed = std::dynamic_pointer_cast<H>(holder);
    if (!typed) {
        out = HolderWithStatus(name, REC_PARAM);
        return nullptr;
    }
    out = holder;
    if (IsRunning()) {
        typed->SetStatus(REC_BUSY);
        return nullptr;
    }
    if (!IsPrepared()) {
        int r = Reset();
        if (r != REC_OK) {
            typed->SetStatus(r);
            return nullptr;
        }
    }
    return typed;
}

// A step whose run is not built yet: -32766 on a holder of its class.
IProcessBase::Holder RunNotBuilt(IProcessBase &step, const IProcessBase::Holder &holder);

}  // namespace BarcodeRecognizeObject
