// Regions of interest in the frame of one located barcode, cut out upright:
// by rotating the whole page once (large barcodes) or a small piece around
// each request (small ones).
#pragma once

#include <memory>
#include <atomic>
#include <mutex>

#include "location.h"

namespace BarcodeDetector {

class IROIProcess {
public:
    IROIProcess() = default;
    IROIProcess(const IROIProcess &) = delete;
    IROIProcess &operator=(const IROIProcess &) = delete;
    virtual ~IROIProcess();
    virtual int Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location);
    virtual bool IsBusy() const;
    virtual bool IsReady() const;
    // The rectangle `r` of the barcode's frame ((0, 0) its centre, right and
    // bottom exclusive) as a new image, or null.
    virtual IL_IMAGE GetROI(const IL_RECT *r);
    virtual int Clear();
    virtual bool IsSameImage(IL_IMAGE image) const;

private:
    IROIProcess *strategy_ = nullptr;
};

// Angle and centre of a location: its detail record's, else its angle and
// the middle of its rectangle.
struct BarcodePose {
    double angle;
    int32_t cx, cy;
};
BarcodePose PoseOf(const CInnerBarcodeLocation &loc);

// Whole-page rotation.
class CROIProcessBHP : public virtual IROIProcess {
public:
    ~CROIProcessBHP() override;
    int Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location) override;
    bool IsBusy() const override { return busy_.load(); }
    bool IsReady() const override { return image_ && location_ && rotated_; }
    IL_IMAGE GetROI(const IL_RECT *r) override;
    int Clear() override;
    bool IsSameImage(IL_IMAGE image) const override { return image && image == image_; }

private:
    void ReleaseRotated();
    int TakePose();

    std::mutex mutex_;
    IL_IMAGE image_ = nullptr;
    IL_IMAGE rotated_ = nullptr;
    std::shared_ptr<CInnerBarcodeLocation> location_;
    int32_t x_ = 0, y_ = 0;
    double angle_ = 0.0;
    std::atomic<bool> busy_{false};
};

// Local rotation per request.
class CROIProcessBLP : public virtual IROIProcess {
public:
    ~CROIProcessBLP() override;
    int Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location) override;
    bool IsBusy() const override { return busy_.load(); }
    bool IsReady() const override { return image_ && location_; }
    IL_IMAGE GetROI(const IL_RECT *r) override;
    int Clear() override;
    bool IsSameImage(IL_IMAGE image) const override { return image && image == image_; }

private:
    std::mutex mutex_;
    IL_IMAGE image_ = nullptr;
    std::shared_ptr<CInnerBarcodeLocation> location_;
    std::atomic<bool> busy_{false};
};

}  // namespace BarcodeDetector
