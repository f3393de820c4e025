// ROI information and projections.
//
//   MLROIInfo                 image, ROI, region image makers, projection
//   ROIInfoWithoutBoundary    the ROI as a whole
#include "roi_info.h"

#include <memory>

#include "detect_util.h"

namespace BarcodeDetector {

namespace {

}  // namespace

// Whole is the one region type given a maker here; subclasses may register more. The lambda
// captures this and calls CopyWholeImage virtually, so an override in a subclass takes effect.
MLROIInfo::MLROIInfo() {
    // Besides naming them, the keys of this map are the directions that ROIProjection accepts.
    direction_names_ = {{IL_PROJECTION_HORIZONTAL, "HorizontalProjection"},
                        {IL_PROJECTION_VERTICAL, "VerticalProjection"}};
    type_names_ = {{Whole, "Whole"}, {InBoundary, "InBoundary"}, {OutBoundary, "OutBoundary"}};
    makers_[Whole] = [this](IL_IMAGE *out) { return CopyWholeImage(out); };
}

// Stores the handle without copying the image, so the image must outlive every later call that
// reads it. The third rectangle is ignored.
bool MLROIInfo::Assign(IL_IMAGE image, IL_RECT roi, IL_RECT) {
    image_ = image;
    roi_ = roi;
    return true;
}

bool MLROIInfo::CopyWholeImage(IL_IMAGE *out) {
    // An output that already holds an image is refused, since overwriting the handle would lose
    // that image.
    if (!out || *out || !image_) return false;
    *out = IL_CopyRect(image_, &roi_, 0, nullptr, nullptr);
    return *out != nullptr;
}

bool MLROIInfo::ROIProjection(IL_PROJECTION_DIRECTION direction, ENUM_ROITYPE type,
                              std::vector<IL_PROJECT_INFO> &bands) {
    // A refused type returns before bands is cleared, so the caller's old entries survive this
    // failure.
    if (type != Whole) return false;
    bands.clear();
    if (!direction_names_.count(direction)) return false;
    auto maker = makers_.find(type);
    if (maker == makers_.end()) return false;
    IL_IMAGE region_raw = nullptr;
    const bool made = maker->second(&region_raw);
    Image region(region_raw);
    if (!made || !region) return false;
    IL_IMAGE gray_raw = nullptr;
    IL_ConvertToGray(region.get(), &gray_raw, 9);
    Image gray(gray_raw);
    // Each stage is freed once the next one exists, so no more than two working images are held
    // together.
    region.reset();
    if (!gray) return false;
    IL_IMAGE bw_raw = nullptr;
    IL_Binarize(gray.get(), &bw_raw, 4);
    Image bw(bw_raw);
    gray.reset();
    if (!bw) return false;
    IL_CONVERT_OPTIONS opt{bw->flags, nullptr};
    Image lines(IL_Convert(bw.get(), IL_TYPE_GRAY8, &opt, 0, nullptr, nullptr));
    bw.reset();
    if (!lines) return false;
    // One twentieth of the region's extent across the bands, truncated: a region 199 rows high
    // gives 9, and one under 20 gives 0.
    const int32_t minimum = direction == IL_PROJECTION_VERTICAL ? int32_t(0.05 * IL_GetHeight(lines.get()))
                                                                : int32_t(0.05 * IL_GetWidth(lines.get()));
    int32_t count = 0;
    IL_PROJECT_INFO *list = nullptr;
    if (IL_GetProjection(lines.get(), direction, nullptr, minimum, &count, &list) != IL_OK) {
        IL_FreeProjection(&list);
        return false;
    }
    // push_back may throw; catching here frees the library's list and turns the exception into a
    // plain false.
    try {
        for (int32_t i = 0; list && i < count; ++i) bands.push_back(list[i]);
    } catch (const std::bad_alloc &) {
        IL_FreeProjection(&list);
        return false;
    }
    IL_FreeProjection(&list);
    // The projection ran on a copy whose origin is the ROI corner, so positions are shifted back.
    // With roi_.left = 100, a vertical band at 20 to 35 becomes 120 to 135.
    for (auto &b : bands) {
        if (direction == IL_PROJECTION_VERTICAL) {
            b.rect.left += roi_.left;
            b.rect.right += roi_.left;
        } else {
            b.rect.top += roi_.top;
            b.rect.bottom += roi_.top;
        }
    }
    return true;
}

ROIInfoWithoutBoundary::ROIInfoWithoutBoundary() {
    name_ = "ROIInfoWithoutBoundary";
    makers_[InBoundary] = [](IL_IMAGE *) { return false; };
    makers_[OutBoundary] = [](IL_IMAGE *) { return false; };
}

}  // namespace BarcodeDetector
