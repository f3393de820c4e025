// PDF417 detector (location type 2): start and stop patterns on every second
// row of four binary versions of the page, paired per row, stacked into
// regions, joined, filtered and widened; a second pass on the page turned by
// 90 degrees finds symbols whose rows run vertically.
#pragma once

#include <utility>

#include "detector.h"
#include "parameter_file.h"
#include "pdf417_patterns.h"

namespace BarcodeDetector {

class CPDF417BarcodeParameter : public virtual IProcessParameter {
public:
    CPDF417BarcodeParameter();
    // Every value but PatternMatchExpandRange and VerticalMergeLimitModuleHeight.
    int SetDefaults() override;
    int Load(const char *path) override;

    double GetResolutionScale() const { return resolution_scale_; }
    int SetResolutionScale(double v);
    int32_t GetSaturation() const { return saturation_; }
    int SetSaturation(int32_t v);
    int32_t GetBrightness() const { return brightness_; }
    int SetBrightness(int32_t v);
    double GetPatternMatchExpandRange() const { return expand_range_; }
    int SetPatternMatchExpandRange(double v);
    // Scaled by the resolution when asked.
    int32_t GetVerticalDistanceMergeThreshold(bool scaled = false) const;
    int SetVerticalDistanceMergeThreshold(int32_t v);
    int32_t GetVerticalMergeLimitModuleHeight() const { return merge_limit_module_height_; }
    int SetVerticalMergeLimitModuleHeight(int32_t v);
    double GetDataDensityMaxThreshold() const { return data_max_; }
    int SetDataDensityMaxThreshold(double v);
    double GetDataDensityMinThreshold() const { return data_min_; }
    int SetDataDensityMinThreshold(double v);
    double GetStartPatternDensityThreshold() const { return start_density_; }
    int SetStartPatternDensityThreshold(double v);
    double GetEndPatternDensityThreshold() const { return end_density_; }
    int SetEndPatternDensityThreshold(double v);

private:
    double resolution_scale_ = 1.0;
    int32_t saturation_ = 40, brightness_ = 35;
    double expand_range_ = 0.85;
    int32_t vertical_distance_ = 48, merge_limit_module_height_ = 3;
    double data_max_ = 0.8, data_min_ = 0.2, start_density_ = 0.5, end_density_ = 0.5;
};

// The six work images of a pass.
class CPDF417BarcodeProcessImage {
public:
    enum Slot { LocalThreshold, GlobalThreshold, Prepared, CustomLocalThreshold, CustomGlobalThreshold, Customized };
    ~CPDF417BarcodeProcessImage() { Release(); }
    IL_IMAGE Get(Slot s) const { return images_[s]; }
    void Set(Slot s, IL_IMAGE img);
    void Release();

private:
    IL_IMAGE images_[6] = {};
};

struct PDF417Region {
    StackedBoxes boxes;  // outer, core
    IL_RECT start, stop;
    double angle;
};

// Row pattern search with pairing.
class CInnerBarCheck : public ScanLineBarCheck {
public:
    void Clear() override;
    int GetPairs(const std::vector<PatternPair> **out) const;
    int GetReversedPairs(const std::vector<PatternPair> **out) const;

protected:
    int Matched() override;

private:
    std::vector<PatternPair> pairs_, reversed_pairs_;
};

class CPDF417BarcodeDetect : public CDetectImplementBase {
public:
    CPDF417BarcodeDetect();
    ~CPDF417BarcodeDetect() override;
    int AssignImage(IL_IMAGE *image) override;
    const CPDF417BarcodeParameter &Parameter() const { return *parameter_; }
    // Window radius of the local threshold at the current resolution scale.
    int32_t WindowRadius() const;

protected:
    int Detect() override;
    void ResetParameterAndImages() override;

private:
    // Pass 0's prepared and customized (type-2 chain) pages.
    int PrepareImage();
    // Pass 1's scan images: pass 0's turned by 90 degrees.
    int TurnScanImages();
    int DetectPass(int pass);
    // Width and height of the scan images as the current pass reads them.
    std::pair<uint32_t, uint32_t> ScanSize() const;
    void BuildRegions();
    int MergeRegions();
    int FilterRegions();
    int ExpandRegions();
    static void SaveDebugImage(IL_IMAGE, const std::string &) {}  // diagnostics hook: writes nothing

    std::shared_ptr<CPDF417BarcodeParameter> parameter_;
    std::shared_ptr<CPDF417BarcodeProcessImage> images_;
    const std::string prefixes_[2] = {"H_", "V_"};
    std::vector<PatternPair> pairs_;
    std::vector<PatternHit> start_hits_, stop_hits_;
    std::shared_ptr<CInnerBarCheck> bar_check_;
    std::vector<PDF417Region> regions_;
    // Per slot: pass 1 reads the turned rows from the pass 0 image's columns.
    bool as_columns_[6] = {};
};

// The page the scan lines of the prepared page come from: local contrast,
// then (colour pages) saturation and brightness; top-down.
int PreparePDF417Page(IL_IMAGE page, int32_t saturation, int32_t brightness, IL_IMAGE *out);
// One scan image as 8-bit gray (1-bit when the conversion fails): the local
// threshold of window `radius` or the Otsu threshold of `from`.
int MakePDF417ScanImage(IL_IMAGE from, bool local, int32_t radius, IL_IMAGE *out);

// Share of non-white bytes of a rectangle of an 8-bit image (right and bottom exclusive).
int MeasureInkDensity(IL_IMAGE image, const IL_RECT &rect, double *density);
// The same of the image turned by 90 degrees as IL_Rotate_2 turns it (turned
// column j of row x is pixel (x, h - 1 - j)), read from the unturned image.
int MeasureTurnedInkDensity(IL_IMAGE image, const IL_RECT &rect, double *density);

}  // namespace BarcodeDetector
