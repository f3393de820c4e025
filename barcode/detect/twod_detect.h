// Detector of two-dimensional matrix codes (location type 1): dense square or
// moderately elongated blobs of a closed bilevel page.
#pragma once

#include "detector.h"
#include "parameter_file.h"

namespace BarcodeDetector {

struct TwoDCandidate {
    IL_RECT box;  // right and bottom are the blob's last column and row
    int32_t pixels;
};

class CTwoDBarcodeParameter : public virtual IProcessParameter {
public:
    CTwoDBarcodeParameter() { ResetToDefaults(); }
    int SetDefaults() override { return DET_OK; }  // file values stay for the detector's life
    int Load(const char *path) override;

    int SetMinSide(int32_t v);
    int SetLimitMinSide(int32_t v);
    int SetExtend(int32_t v);
    int32_t GetMinSide() const { return min_side_; }
    int32_t GetLimitMinSide() const { return limit_min_side_; }
    int32_t GetExtend() const { return extend_; }
    void ResetToDefaults();
    // Components 1..count of a labelling; -32765 when there is none.
    int SetCandidates(const IL_RECT *rects, const int32_t *counts, int32_t count);
    std::vector<TwoDCandidate> &Candidates() { return candidates_; }

private:
    int32_t min_side_;
    int32_t limit_min_side_;
    int32_t extend_;
    std::vector<TwoDCandidate> candidates_;
};

// The bilevel page (1-bit, rows top-down) and its closed 8-bit gray form.
class CTwoDBarcodeProcessImage {
public:
    virtual ~CTwoDBarcodeProcessImage() { Release(); }
    void SetBilevel(IL_IMAGE img);
    void SetClosed(IL_IMAGE img);
    IL_IMAGE Bilevel() const { return bilevel_; }
    IL_IMAGE Closed() const { return closed_; }
    void Release();

private:
    IL_IMAGE bilevel_ = nullptr;
    IL_IMAGE closed_ = nullptr;
};

class CTwoDBarcodeDetect : public CDetectImplementBase {
public:
    CTwoDBarcodeDetect();
    ~CTwoDBarcodeDetect() override;
    const CTwoDBarcodeParameter &Parameter() const { return *parameter_; }

protected:
    int Detect() override;
    void ResetParameterAndImages() override;

private:
    int PrepareImages();
    int FilterCandidates();

    std::shared_ptr<CTwoDBarcodeParameter> parameter_;
    std::shared_ptr<CTwoDBarcodeProcessImage> images_;
};

}  // namespace BarcodeDetector
