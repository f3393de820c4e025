// PDF417 location post-process of the learned detector: finds the start and
// stop patterns at the two ends of a box, moves the ends onto them, sets the
// reading direction and adds enlarged variants.
#pragma once

#include <atomic>
#include <vector>

#include "loc_postprocess.h"
#include "ml_detect.h"
#include "pdf417_patterns.h"

namespace BarcodeDetector {

class CMLBarcodeDetect::PDF417LocPostProcess : public virtual LocPostProcessBase {
public:
    // Pattern kinds.
    enum : int { kNothing = 0, kStart = 1, kStop = 2, kReversedStart = 3, kReversedStop = 4 };

    struct PatternRegion {
        IL_RECT outer, core;
    };

    // Row pattern search over single scan lines; no pairing.
    using CInnerBarCheck = ScanLineBarCheck;

    PDF417LocPostProcess(double strip_fraction, double inset_fraction)
        : strip_fraction_(strip_fraction), inset_fraction_(inset_fraction) {}
    int Execute(LocationPtr location) override;
    virtual bool IsHorizontalSymbol(IL_IMAGE *image, IL_RECT rect);
    virtual int ScanSidePatterns(IL_IMAGE *image, int *kind, PatternRegion *region, int row_step);
    virtual int BuildPatternRegions(IL_IMAGE binary, int kind, const std::vector<PatternHit> &hits,
                                    std::vector<PatternRegion> &regions);
    IL_RECT RotateRectCorners(IL_RECT rect, double angle) const;

private:
    int ExecuteLocked(const LocationPtr &location);
    double strip_fraction_;
    double inset_fraction_;
};

using PDF417LocPostProcess = CMLBarcodeDetect::PDF417LocPostProcess;

}  // namespace BarcodeDetector
