// One-dimensional detector.
//
//   COneDBarcodeParameter   section "1DBARCODE_DETECT"
//   COneDBarcodeDetect      candidate regions upright and turned by 90 degrees
//   LinearSearchSettings    the fixed settings of the bar-region searches
#include "oned_detect.h"

#include <algorithm>

#include "detect_util.h"

namespace BarcodeDetector {

namespace {

// Finds upright and sideways linear barcodes by running the same bar-region search on the page and
// on the page turned by 90 degrees. Detect makes the page gray when it can, searches, brings the
// boxes into page coordinates and passes them to AddLocation, which appends the non-empty ones to
// results_. Upright boxes therefore come before turned ones, and the two sets are not compared
// with each other. The parameter class starts from its defaults, overwrites them from the section
// named here, and its setters refuse values out of range.
constexpr const char *kSection = "1DBARCODE_DETECT";

// Frees the search's array on every path.
struct RectList {
    // Zeroed at the start, so the destructor has a defined list to free even when the search stops
    // before filling it.
    IL_CANDIDATE_REGION_LIST list{};
    ~RectList() { IL_FreeRectList(&list); }
};

}  // namespace

IL_CANDIDATE_PARAM LinearSearchSettings(int32_t offset) {
    IL_CANDIDATE_PARAM p{};
    p.size = 36;
    p.merge_distance = 30;
    p.jump_times = 20.0;
    p.threshold.radius = 30;
    p.threshold.offset = offset;
    p.threshold.weight = 30;
    p.threshold.mode = 1;
    p.threshold.contrast_limit = 0;
    p.threshold.fallback_level = 0;
    return p;
}

// ---- COneDBarcodeParameter ----

int COneDBarcodeParameter::SetDefaults() {
    merge_distance_ = 30;
    jump_times_ = 20.0;
    local_threshold_method_ = 1;
    radius_ = 30;
    offset_ = -20;
    weight_ = 30;
    return DET_OK;
}

// A file that cannot be opened or parsed changes no field. A missing key gives an empty text,
// which leaves the field at the value it had.
int COneDBarcodeParameter::Load(const char *path) {
    ParameterFile file;
    const int rc = file.Open(path);
    if (rc != DET_OK) return rc;
    TakePositiveInt(file.Text(kSection, "MergeDistance"), merge_distance_);
    TakePositiveReal(file.Text(kSection, "JumpTimes"), jump_times_);
    TakeInt32(file.Text(kSection, "LocalThresholdMethod"), local_threshold_method_);
    TakeNonZeroSize(file.Text(kSection, "Radius"), radius_);
    TakeInt32(file.Text(kSection, "Offset"), offset_);
    TakeByte(file.Text(kSection, "Weight"), weight_);
    return DET_OK;
}

int COneDBarcodeParameter::SetMergeDistance(int64_t v) {
    if (v <= 0) return DET_PARAM;
    merge_distance_ = v;
    return DET_OK;
}

int COneDBarcodeParameter::SetJumpTimes(double v) {
    // Written as a negated comparison so that NaN is refused too; v <= 0.0 would let it through.
    if (!(v > 0.0)) return DET_PARAM;
    jump_times_ = v;
    return DET_OK;
}

int COneDBarcodeParameter::SetLocalThresholdMethod(int32_t v) {
    local_threshold_method_ = v;
    return DET_OK;
}

int COneDBarcodeParameter::SetRadius(uint64_t v) {
    if (v == 0) return DET_PARAM;
    radius_ = v;
    return DET_OK;
}

int COneDBarcodeParameter::SetOffset(int32_t v) {
    offset_ = v;
    return DET_OK;
}

int COneDBarcodeParameter::SetWeight(uint8_t v) {
    weight_ = v;
    return DET_OK;
}

// ---- COneDBarcodeDetect ----

COneDBarcodeDetect::COneDBarcodeDetect() : parameter_(std::make_shared<COneDBarcodeParameter>()) {
    (void)parameter_->Load(kParameterFile);
}

COneDBarcodeDetect::~COneDBarcodeDetect() { ResetQuietly(); }

IL_RECT COneDBarcodeDetect::ClampRect(const IL_RECT &r, int32_t w, int32_t h) {
    return {std::max(0, r.left), std::max(0, r.top), std::min(w - 1, r.right), std::min(h - 1, r.bottom)};
}

// Turned rows are page columns, and turned columns count page rows from the bottom, so left and
// right swap roles through wt. With wt 100 and ht 200, {10, 20, 30, 60} becomes {20, 70, 60, 90}.
IL_RECT COneDBarcodeDetect::MapTurnedRect(const IL_RECT &r, int32_t wt, int32_t ht) {
    return {std::max(0, r.top), std::max(0, wt - r.right), std::min(ht - 1, r.bottom),
            std::min(wt - 1, wt - r.left)};
}

void COneDBarcodeDetect::AddLocation(const IL_RECT &r) {
    if (EmptyRect(r)) return;
    auto loc = std::make_shared<CInnerBarcodeLocation>(r);
    loc->SetLocType(LOC_ONED);
    results_.push_back(std::move(loc));
}

int COneDBarcodeDetect::Detect() {
    IL_IMAGE image = image_ ? *image_ : nullptr;
    if (!image) return DET_PARAM;
    const int32_t W = int32_t(IL_GetWidth(image)), H = int32_t(IL_GetHeight(image));
    const IL_CANDIDATE_PARAM settings = LinearSearchSettings(-20);
    results_.clear();
    try {
        // A top-down colour page becomes gray once, before the turn: the
        // search's own gray form is per pixel, so both roads give one plane.
        Image gray;
        if (zproc::Type(image) == IL_TYPE_RGB24 && !(image->flags & (IL_FLAG_BOTTOMUP | IL_FLAG_HANDOVER))) {
            int made = 0;
            gray.reset(zproc::GrayByKind(image, 1, &made));
        }
        // If no gray copy was made, the search runs on the page itself. W and H were read from the
        // page and hold for both.
        if (gray) image = gray.get();
        {
            RectList found;
            const int rc = IL_FindCandidateRegions(image, &settings, &found.list);
            if (rc != IL_OK) return rc;
            for (int32_t i = 0; i < found.list.count; ++i) AddLocation(ClampRect(found.list.rects[i], W, H));
        }
        Image turned(IL_Rotate_2(image, 0, 0, nullptr, nullptr, 90.0));
        // A page that cannot be turned still counts as a success with the upright locations alone.
        if (!turned) return DET_OK;
        const int32_t wt = int32_t(IL_GetWidth(turned.get())), ht = int32_t(IL_GetHeight(turned.get()));
        RectList found;
        const int rc = IL_FindCandidateRegions(turned.get(), &settings, &found.list);
        // The upright locations are already in results_ and stay there when the second search
        // fails.
        if (rc != IL_OK) return rc;
        for (int32_t i = 0; i < found.list.count; ++i) AddLocation(MapTurnedRect(found.list.rects[i], wt, ht));
    } catch (const std::bad_alloc &) {
        return DET_FAIL;
    }
    return DET_OK;
}

}  // namespace BarcodeDetector
