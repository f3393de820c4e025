// QR code detector (location type 3): finder patterns of a filtered, binary
// copy of the page grouped three at a time into codes.
#pragma once

#include "detector.h"
#include "parameter_file.h"

namespace BarcodeDetector {

// Holds what a QR detection run works from: a set of tunable parameters, a holder for two gray
// images, and the detector that keeps both through shared pointers. The parameter set starts from
// its defaults and is then changed through Load or the setters. The detector plugs into its base
// class by overriding the detection and reset hooks, and hands the parameters out read-only.
class CQRBarcodeParameter : public virtual IProcessParameter {
public:
    // A virtual call made during construction runs this class's own SetDefaults; an override in a
    // derived class takes no part here.
    CQRBarcodeParameter() { (void)SetDefaults(); }
    int SetDefaults() override;
    int Load(const char *path) override;

    int32_t GetMinSide() const { return min_side_; }
    int SetMinSide(int32_t v);
    int32_t GetLimitMinSide() const { return limit_min_side_; }
    int SetLimitMinSide(int32_t v);
    int32_t GetExtend() const { return extend_; }
    int SetExtend(int32_t v);
    double GetPatternMatchSensitive() const { return pattern_match_sensitive_; }
    int SetPatternMatchSensitive(double v);
    double GetPatternCenterMatchSensitive() const { return pattern_center_match_sensitive_; }
    int SetPatternCenterMatchSensitive(double v);
    int32_t GetMinPatternLength() const { return min_pattern_length_; }
    // Stored as given with no range check, so zero and negative values reach whoever reads the
    // getter.
    int SetMinPatternLength(int32_t v) { min_pattern_length_ = v; return DET_OK; }
    int32_t GetNoDownSamplingLimit() const { return no_down_sampling_limit_; }
    int SetNoDownSamplingLimit(int32_t v) { no_down_sampling_limit_ = v; return DET_OK; }
    double GetQRDensityThreshold() const { return density_threshold_; }
    int SetQRDensityThreshold(double v);

private:
    int32_t min_side_, limit_min_side_, extend_;
    double pattern_match_sensitive_, pattern_center_match_sensitive_;
    int32_t min_pattern_length_, no_down_sampling_limit_;
    double density_threshold_;
};

// The binary work image (0 dark, 255 light) and the filtered image, both 8-bit gray.
class CQRBarcodeProcessImage {
public:
    ~CQRBarcodeProcessImage() { Clear(); }
    IL_IMAGE GetBinaryImage() const { return binary_; }
    IL_IMAGE GetFilteredImage() const { return filtered_; }
    void SetBinaryImage(IL_IMAGE img);
    void SetFilteredImage(IL_IMAGE img);
    void Clear();

private:
    IL_IMAGE binary_ = nullptr;
    IL_IMAGE filtered_ = nullptr;
};

class CQRBarcodeDetect : public CDetectImplementBase {
public:
    CQRBarcodeDetect();
    ~CQRBarcodeDetect() override;
    // Needs parameter_ to be set, and the reference is valid only as long as the parameter object
    // lives.
    const CQRBarcodeParameter &Parameter() const { return *parameter_; }

protected:
    int Detect() override;
    void ResetParameterAndImages() override;

private:
    int PrepareImage();
    int DirectPatternFilter();

    std::shared_ptr<CQRBarcodeParameter> parameter_;
    std::shared_ptr<CQRBarcodeProcessImage> images_;
};

}  // namespace BarcodeDetector
