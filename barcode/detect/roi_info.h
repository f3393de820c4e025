// Projections of one region of interest: bands of rows or of columns that
// hold dark pixels, in image coordinates.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "detect_types.h"

namespace BarcodeDetector {

class MLROIInfo {
public:
    enum ENUM_ROITYPE : int32_t { Whole = 0, InBoundary = 1, OutBoundary = 2 };

    MLROIInfo();
    virtual ~MLROIInfo() = default;
    virtual bool Assign(IL_IMAGE image, IL_RECT roi, IL_RECT boundary);
    virtual bool CopyWholeImage(IL_IMAGE *out);
    virtual bool ROIProjection(IL_PROJECTION_DIRECTION direction, ENUM_ROITYPE type,
                               std::vector<IL_PROJECT_INFO> &bands);
    virtual IL_RECT GetROIRect() const { return roi_; }

protected:
    IL_IMAGE image_ = nullptr;
    IL_RECT roi_{0, 0, 0, 0};
    std::map<ENUM_ROITYPE, std::function<bool(IL_IMAGE *)>> makers_;
    std::map<IL_PROJECTION_DIRECTION, std::string> direction_names_;
    std::map<ENUM_ROITYPE, std::string> type_names_;
    std::string name_;
};

// The ROI as a whole; no boundary.
class ROIInfoWithoutBoundary : public virtual MLROIInfo {
public:
    ROIInfoWithoutBoundary();
};

}  // namespace BarcodeDetector
