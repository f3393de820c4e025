// Detector of linear barcodes (location type 0): the bar-region search on the
// page and on the page turned by 90 degrees.
#pragma once

#include "detector.h"
#include "parameter_file.h"

namespace BarcodeDetector {

class COneDBarcodeParameter : public virtual IProcessParameter {
public:
    COneDBarcodeParameter() { (void)SetDefaults(); }
    int SetDefaults() override;
    int Load(const char *path) override;

    int64_t GetMergeDistance() const { return merge_distance_; }
    double GetJumpTimes() const { return jump_times_; }
    int32_t GetLocalThresholdMethod() const { return local_threshold_method_; }
    uint64_t GetRadius() const { return radius_; }
    int32_t GetOffset() const { return offset_; }
    uint8_t GetWeight() const { return weight_; }
    int SetMergeDistance(int64_t v);
    int SetJumpTimes(double v);
    int SetLocalThresholdMethod(int32_t v);
    int SetRadius(uint64_t v);
    int SetOffset(int32_t v);
    int SetWeight(uint8_t v);

private:
    int64_t merge_distance_;
    double jump_times_;
    int32_t local_threshold_method_;
    uint64_t radius_;
    int32_t offset_;
    uint8_t weight_;
};

class COneDBarcodeDetect : public CDetectImplementBase {
public:
    COneDBarcodeDetect();
    ~COneDBarcodeDetect() override;
    const COneDBarcodeParameter &Parameter() const { return *parameter_; }

    // A region found on the page turned by 90 degrees (of width wt and
    // height ht) in page coordinates, clamped to the page.
    static IL_RECT MapTurnedRect(const IL_RECT &r, int32_t wt, int32_t ht);
    // A region of the upright page clamped to a page of w x h.
    static IL_RECT ClampRect(const IL_RECT &r, int32_t w, int32_t h);

protected:
    int Detect() override;
    void ResetParameterAndImages() override { (void)parameter_->SetDefaults(); }

private:
    void AddLocation(const IL_RECT &r);
    std::shared_ptr<COneDBarcodeParameter> parameter_;
};

// The settings every linear search of the detectors uses; the threshold's
// second value differs between the detector and the post-processing.
IL_CANDIDATE_PARAM LinearSearchSettings(int32_t offset);

// An empty (or inside-out) rectangle, which no location keeps.
inline bool EmptyRect(const IL_RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace BarcodeDetector
