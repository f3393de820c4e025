// Location post-processing of the learned detector: the common base, the
// linear post-process (merge, search again, orient) and the two-dimensional
// and QR post-processes (grown detail records or sub-rectangles).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "location.h"

namespace BarcodeDetector {

using LocationPtr = std::shared_ptr<CInnerBarcodeLocation>;

// How regular a set of band extents is: bands per pixel of deviation from the
// median extent (the largest double when all agree), 0 for fewer than 10 bands.
double BandRegularity(std::vector<int32_t> extents);

class LocPostProcessBase {
public:
    LocPostProcessBase() = default;
    LocPostProcessBase(const LocPostProcessBase &) = delete;
    LocPostProcessBase &operator=(const LocPostProcessBase &) = delete;
    virtual ~LocPostProcessBase() = default;
    // Waits (300 ms sleeps, at most 101) while an Execute of this object runs.
    virtual int AssignImage(IL_IMAGE image);
    virtual int Execute(LocationPtr location);
    // Execute on every element; the last non-zero status.
    virtual int ExecuteList(std::vector<LocationPtr> &locations);
    virtual bool IsRunning() const { return running_.load(); }

protected:
    std::atomic<bool> running_{false};
    IL_IMAGE image_ = nullptr;
};

class OneDLocPostProcess : public virtual LocPostProcessBase {
public:
    int ExecuteList(std::vector<LocationPtr> &locations) override;
    virtual std::vector<LocationPtr> FindBarcodesInRegion(LocationPtr location);
    virtual LocationPtr MergeLocations(LocationPtr a, LocationPtr b);
    virtual double GetOverlapRatio(LocationPtr a, LocationPtr b);
    virtual void RefineOrientation(LocationPtr location);
    int FindBarRegions(IL_IMAGE image, IL_RECT rect, const RegionSearchSettings &settings, CandidateRegionList &out,
                       bool horizontal);
};

// One location at a time, under the running flag.
class GrownBoxPostProcess : public virtual LocPostProcessBase {
protected:
    int ExecuteFor(const LocationPtr &location, int type, bool type_first);
};

class TwoDLocPostProcess : public GrownBoxPostProcess {
public:
    int Execute(LocationPtr location) override { return ExecuteFor(location, LOC_TWOD, false); }
};

class QRLocPostProcess : public GrownBoxPostProcess {
public:
    int Execute(LocationPtr location) override { return ExecuteFor(location, LOC_QRCODE, true); }
};

}  // namespace BarcodeDetector
