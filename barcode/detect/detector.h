// Detector framework: the process-wide manager, detectors, the implementation
// manager and the contract every detector implementation follows.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "location.h"

namespace BarcodeDetector {

class IBarcodeDetectImplement {
public:
    virtual ~IBarcodeDetectImplement() = default;
    virtual bool HasImage() const = 0;
    virtual bool IsRunning() const = 0;
    virtual bool IsFinished() const = 0;
    virtual int AssignImage(IL_IMAGE *image) = 0;
    virtual int Reset() = 0;
    virtual int Run() = 0;
    virtual int GetLocations(CBarcodeLocationList *list) = 0;
    virtual int ClearResult() = 0;
};

class IImplementManger {
public:
    virtual ~IImplementManger() = default;
    virtual int GetImplement(IBarcodeDetectImplement **out, int type) = 0;
    virtual int ResetImplements() = 0;
};

class IBarcodeDetector {
public:
    virtual ~IBarcodeDetector() = default;
    virtual int ClearImage() = 0;
    virtual int AssignImage(IL_IMAGE *image) = 0;
    virtual bool HasImage() const = 0;
    virtual bool IsRunning() = 0;
    // A new list of the locations of `type` (0 to 3), or of all types (4).
    virtual int Detect(IBarcodeLocationList **out, int type) = 0;
    // Every type the method covers into one list. The result is the last
    // type's: when a later type fails, its failure is returned while *out
    // still holds the list with the earlier types' locations.
    virtual int DetectAll(IBarcodeLocationList **out) = 0;
    // Runs the implementations behind these types side by side (bounded, see
    // detector.cpp) and returns when all are done; the Detect calls that
    // follow collect their results. Failures are left for Detect to report.
    virtual void DetectAhead(const std::vector<int> &types) = 0;
    virtual int ClearResult(int type) = 0;
    virtual int ClearAllResults() = 0;
    virtual int GetDetectMethod() const = 0;
    virtual int Initialize() = 0;
    virtual bool IsImplementRunning(int type) = 0;
    virtual int LoadParameter(const char *path) = 0;
};

class IManager {
public:
    virtual ~IManager() = default;
    virtual int CreateDetector(IBarcodeDetector **out) = 0;
    virtual int DestroyDetector(void **obj) = 0;
    virtual int DestroyLocation(void **obj) = 0;
    virtual int DestroyLocationList(void **obj) = 0;
    virtual int CreateDetectorWithMode(IBarcodeDetector **out, unsigned method) = 0;
};

class CManager : public virtual IManager {
public:
    static IManager *GetInstance();
    int CreateDetector(IBarcodeDetector **out) override;
    int DestroyDetector(void **obj) override;
    int DestroyLocation(void **obj) override;
    int DestroyLocationList(void **obj) override;
    int CreateDetectorWithMode(IBarcodeDetector **out, unsigned method) override;
};

class CImplementManger : public virtual IImplementManger {
public:
    CImplementManger();
    ~CImplementManger() override;
    int GetImplement(IBarcodeDetectImplement **out, int type) override;
    int ResetImplements() override;
    static IBarcodeDetectImplement *CreateImplement(int type);

private:
    int CreateAll();
    std::map<int32_t, IBarcodeDetectImplement *> implements_;
};

int CreateImplementManger(IImplementManger **out);
int DestroyImplementManger(IImplementManger **p);

class CBarcodeDetector : public virtual IBarcodeDetector {
public:
    CBarcodeDetector();
    ~CBarcodeDetector() override;
    int ClearImage() override;
    int AssignImage(IL_IMAGE *image) override;
    bool HasImage() const override;
    bool IsRunning() override;
    int Detect(IBarcodeLocationList **out, int type) override;
    int DetectAll(IBarcodeLocationList **out) override;
    void DetectAhead(const std::vector<int> &types) override;
    int ClearResult(int type) override;
    int ClearAllResults() override;
    int GetDetectMethod() const override { return method_; }
    int Initialize() override;
    bool IsImplementRunning(int type) override;
    int LoadParameter(const char *path) override;
    void SetDetectMethod(int32_t method) { method_ = method; }

private:
    int BringToFinished(IBarcodeDetectImplement *impl);

    IL_IMAGE *image_ = nullptr;
    IImplementManger *implements_ = nullptr;
    // Failures of DetectAhead's runs, handed to the Detect that wants them.
    std::map<IBarcodeDetectImplement *, int> aheadFailed_;
    int32_t method_ = METHOD_LEARNED;
};

// Waits for an implementation another caller runs: 300 ms sleeps, at most
// 101. 0 when it then reports finished, else -32767.
int WaitForImplement(const IBarcodeDetectImplement &impl);

// The shared part of every implementation: the running and finished flags,
// the image slot and the results, with the contract's checks around the
// implementation's own preparation and detection.
class CDetectImplementBase : public virtual IBarcodeDetectImplement {
public:
    bool HasImage() const override { return image_ && *image_; }
    bool IsRunning() const override { return running_.load(); }
    bool IsFinished() const override { return finished_.load(); }
    int AssignImage(IL_IMAGE *image) override;
    int Reset() override;
    int Run() override;
    int GetLocations(CBarcodeLocationList *list) override;
    int ClearResult() override;

protected:
    CDetectImplementBase();
    // The detection of one image into results_ (the running flag is held).
    virtual int Detect() = 0;
    // Restores parameter values and releases prepared images (from Reset).
    virtual void ResetParameterAndImages() = 0;
    // Only for the destructors of derived classes.
    void ResetQuietly() { (void)Reset(); }

    IL_IMAGE *image_ = nullptr;
    std::vector<std::shared_ptr<CInnerBarcodeLocation>> results_;

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace BarcodeDetector
