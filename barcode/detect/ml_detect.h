// Learned detector (location type 4): the neural engine's barcode model finds
// and classifies boxes, a skew estimate and a second model pass straighten
// them, and each location type's post-process refines its list.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "detector.h"
#include "loc_postprocess.h"
#include "parameter_file.h"

namespace BarcodeDetector {

// No keys of its own: Load only proves the file opens and parses.
class CMLBarcodeParameter : public virtual IProcessParameter {
public:
    int SetDefaults() override { return DET_OK; }
    int Load(const char *path) override;
};

// Owns the work image: a top-down, blue-first 24-bit copy of the page.
class CMLBarcodeProcessImage {
public:
    ~CMLBarcodeProcessImage() { Clear(); }
    IL_IMAGE Get() const { return image_; }
    void Set(IL_IMAGE img);
    void Clear() { Set(nullptr); }
    IL_IMAGE Detach();

private:
    IL_IMAGE image_ = nullptr;
};

class CMLBarcodeDetect : public CDetectImplementBase {
public:
    class PDF417LocPostProcess;

    CMLBarcodeDetect();
    ~CMLBarcodeDetect() override;

private:
    int Detect() override;
    void ResetParameterAndImages() override;
    int Initialize();
    int PrepareWorkImage();
    int RefineLocations();
    // Runs the barcode model on `img`; the float output in `values` (empty
    // when unreadable). -32767 when the input cannot be made or the run fails.
    int RunModel(IL_IMAGE img, std::vector<float> &values, bool *input_failed);

    std::shared_ptr<CMLBarcodeParameter> parameter_;
    std::shared_ptr<CMLBarcodeProcessImage> process_image_;
    // One run's locations by type; handed to results_ in type order.
    std::map<int, std::vector<LocationPtr>> typed_;
    std::map<int, std::shared_ptr<LocPostProcessBase>> postprocesses_;
    std::map<int, int> class_table_;
};

}  // namespace BarcodeDetector
