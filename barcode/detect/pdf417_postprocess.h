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
    class CInnerBarCheck {
    public:
        virtual ~CInnerBarCheck() = default;
        void Clear();
        int SetRow(uint32_t row) {
            row_ = row;
            return DET_OK;
        }
        int SetTolerance(double t);
        double GetTolerance() const { return tolerance_; }
        bool IsRunning() const { return running_.load(); }
        bool IsFinished() const { return finished_.load(); }
        int AddScanLine(const uint8_t *row, uint32_t width, int type, bool append);
        int Search();
        int GetStartHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.start); }
        int GetStopHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.stop); }
        int GetReversedStartHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.reversed_start); }
        int GetReversedStopHits(const std::vector<PatternHit> **out) const { return Get(out, hits_.reversed_stop); }

    private:
        int Get(const std::vector<PatternHit> **out, const std::vector<PatternHit> &list) const;
        std::atomic<bool> running_{false}, finished_{false};
        uint32_t row_ = 0;
        ScanLines lines_;
        PatternHits hits_;
        double tolerance_ = 0.5;
    };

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
