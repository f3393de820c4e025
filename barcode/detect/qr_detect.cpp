// QR code detector.
//
//   CQRBarcodeParameter      the "QRCODE_DETECT" keys
//   CQRBarcodeProcessImage   filtered and binary work images
//   CQRBarcodeDetect         preparation (detail filter, threshold) and the grouping of patterns into codes
#include "qr_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "detect_util.h"
#include "qr_patterns.h"

namespace BarcodeDetector {

namespace {

constexpr const char *kSection = "QRCODE_DETECT";

IL_IMAGE ConvertTo(IL_IMAGE img, int type) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, type, &opt, 0, nullptr, nullptr);
}

// A candidate partner of the pattern tried as corner: its index in the pattern list and its offset
// from that corner.
struct VectorInfo {
    int32_t index;
    int32_t dy, dx;
};

// The first factor is widened before multiplying, so the product is formed in 64 bits.
int64_t Area(const IL_RECT &r) { return int64_t(r.right - r.left) * (r.bottom - r.top); }

}  // namespace

// ---- CQRBarcodeParameter ----

int CQRBarcodeParameter::SetDefaults() {
    min_side_ = 150;
    limit_min_side_ = 8;
    extend_ = 10;
    pattern_match_sensitive_ = 1.0;
    pattern_center_match_sensitive_ = 1.2;
    min_pattern_length_ = 7;
    no_down_sampling_limit_ = 28;
    density_threshold_ = 0.35;
    return DET_OK;
}

// If the file cannot be opened, the method returns before touching a member and the present values
// stay. It does not call SetDefaults itself.
int CQRBarcodeParameter::Load(const char *path) {
    ParameterFile file;
    const int rc = file.Open(path);
    if (rc != DET_OK) return rc;
    TakePositiveInt(file.Text(kSection, "MinSide"), min_side_);
    TakePositiveInt(file.Text(kSection, "LimitMinSide"), limit_min_side_);
    TakePositiveInt(file.Text(kSection, "Extend"), extend_);
    TakePositiveReal(file.Text(kSection, "PatternMatchSensitive"), pattern_match_sensitive_);
    TakePositiveReal(file.Text(kSection, "PatternCenterMatchSensitive"), pattern_center_match_sensitive_);
    TakeInt32(file.Text(kSection, "MinPatternLength"), min_pattern_length_);
    TakeInt32(file.Text(kSection, "NoDownSamplingLimit"), no_down_sampling_limit_);
    TakeRealIn(file.Text(kSection, "QRDensityThreshold"), density_threshold_, 0.0, 1.0, false, false);
    return DET_OK;
}

// The setters store a value through the comma operator and then yield DET_OK; a rejected value
// leaves the old one in place.
int CQRBarcodeParameter::SetMinSide(int32_t v) { return v <= 0 ? DET_PARAM : (min_side_ = v, DET_OK); }
int CQRBarcodeParameter::SetLimitMinSide(int32_t v) { return v <= 0 ? DET_PARAM : (limit_min_side_ = v, DET_OK); }
int CQRBarcodeParameter::SetExtend(int32_t v) { return v <= 0 ? DET_PARAM : (extend_ = v, DET_OK); }
// Written as !(v > 0) so that NaN, which fails every comparison, is refused along with zero and
// negatives.
int CQRBarcodeParameter::SetPatternMatchSensitive(double v) {
    return !(v > 0) ? DET_PARAM : (pattern_match_sensitive_ = v, DET_OK);
}
int CQRBarcodeParameter::SetPatternCenterMatchSensitive(double v) {
    return !(v > 0) ? DET_PARAM : (pattern_center_match_sensitive_ = v, DET_OK);
}
int CQRBarcodeParameter::SetQRDensityThreshold(double v) {
    return !(v >= 0 && v <= 1) ? DET_PARAM : (density_threshold_ = v, DET_OK);
}

// ---- CQRBarcodeProcessImage ----

void CQRBarcodeProcessImage::SetBinaryImage(IL_IMAGE img) {
    // Takes ownership and frees the image held before, except when the same pointer is set again,
    // which would otherwise leave a freed image in the member.
    if (binary_ && binary_ != img) IL_FreeImage(binary_);
    binary_ = img;
}

void CQRBarcodeProcessImage::SetFilteredImage(IL_IMAGE img) {
    if (filtered_ && filtered_ != img) IL_FreeImage(filtered_);
    filtered_ = img;
}

void CQRBarcodeProcessImage::Clear() {
    SetBinaryImage(nullptr);
    SetFilteredImage(nullptr);
}

// ---- CQRBarcodeDetect ----

CQRBarcodeDetect::CQRBarcodeDetect()
    : parameter_(std::make_shared<CQRBarcodeParameter>()), images_(std::make_shared<CQRBarcodeProcessImage>()) {
    (void)parameter_->Load(kParameterFile);
}

CQRBarcodeDetect::~CQRBarcodeDetect() { ResetQuietly(); }

// Goes back to the built-in defaults, not to the parameter file that the constructor loads.
void CQRBarcodeDetect::ResetParameterAndImages() {
    (void)parameter_->SetDefaults();
    images_->Clear();
}

// The work images are kept between calls, and just their presence is tested here. After a change
// of page they must be cleared, or the patterns of the previous page are searched again.
int CQRBarcodeDetect::Detect() {
    // Both work images or neither: a failed preparation is tried again.
    if (!images_->GetFilteredImage() || !images_->GetBinaryImage()) {
        const int rc = PrepareImage();
        if (rc != DET_OK) return rc;
    }
    return DirectPatternFilter();
}

// Brings the page to a type the filter is given, top row first, filters it and binarises the
// result to 8 bits. Old work images are dropped first and the new pair is stored at the very end,
// so a failure on the way leaves neither.
int CQRBarcodeDetect::PrepareImage() {
    if (!HasImage()) return DET_PARAM;
    images_->Clear();
    IL_IMAGE page = *image_;
    // The detector reads the page and hands it back: a handed-over page is
    // not taken over (a copy of one would be the page itself).
    zproc::KeepInput keep(page);
    const int t = int(page->block->type);
    int target = t;
    if (t == IL_TYPE_GRAY4 || t == IL_TYPE_GRAY16) target = IL_TYPE_GRAY8;
    else if (t == IL_TYPE_PAL4 || t == IL_TYPE_PAL8 || t == IL_TYPE_RGB16 || t == IL_TYPE_RGB48) target = IL_TYPE_RGB24;
    // A top-down page of a filtered type is read where it is.
    Image copy;
    if (target != t || (page->flags & IL_FLAG_BOTTOMUP)) {
        copy.reset(IL_CopyRect(page, nullptr, 0, nullptr, nullptr));
        if (!copy) return DET_NOT_MADE;
        if (copy->flags & IL_FLAG_BOTTOMUP) {
            // Later steps index rows from the top, so a bottom-up page is flipped in a copy and
            // the page itself stays as it was.
            const int rc = IL_FlipInPlace(copy.get(), 0, 1);
            if (rc != DET_OK) return rc;
        }
        if (target != t) {
            Image conv(ConvertTo(copy.get(), target));
            if (!conv) return DET_NOT_MADE;
            copy = std::move(conv);
        }
    }
    IL_IMAGE raw = nullptr;
    const int rc = IL_FilterByKind(copy ? copy.get() : page, &raw, 2, 10, nullptr);
    Image filtered(raw);
    copy.reset();
    if (rc != DET_OK) return rc;
    if (!filtered) return DET_FAIL;
    Image binary;
    if (filtered->block->type == IL_TYPE_BW) {
        // A copy even though the content is the same: the two work images are freed separately,
        // and one shared image would be freed twice.
        binary.reset(IL_CopyRect(filtered.get(), nullptr, 0, nullptr, nullptr));
        if (!binary) return DET_NOT_MADE;
    } else {
        // The binarisation keeps its input: a gray filtered image needs no copy.
        const bool asGray = filtered->block->type == IL_TYPE_GRAY8 && !(filtered->flags & IL_FLAG_HANDOVER);
        Image gray(asGray ? nullptr : filtered->block->type == IL_TYPE_GRAY8
                                          ? IL_CopyRect(filtered.get(), nullptr, 0, nullptr, nullptr)
                                          : ConvertTo(filtered.get(), IL_TYPE_GRAY8));
        if (!asGray && !gray) return DET_FAIL;
        raw = nullptr;
        IL_Binarize(asGray ? filtered.get() : gray.get(), &raw, 4);
        binary.reset(raw);
        if (!binary) return DET_FAIL;
    }
    // DirectPatternFilter reads one byte per pixel and counts 0 as dark, so the stored binary has
    // to be 8-bit.
    if (binary->block->type != IL_TYPE_GRAY8) {
        Image gray(ConvertTo(binary.get(), IL_TYPE_GRAY8));
        if (!gray) return DET_FAIL;
        binary = std::move(gray);
    }
    // Ownership passes to images_ here; the local holders must let go or they would free the
    // images on return.
    images_->SetFilteredImage(filtered.release());
    images_->SetBinaryImage(binary.release());
    return DET_OK;
}

// Tries every found pattern as the corner of a code and looks for two partners of similar size, at
// similar distances and at a right angle to each other. The area they span must also be dark
// enough. Accepted boxes are appended to results_; boxes found from different corners are not
// merged.
int CQRBarcodeDetect::DirectPatternFilter() {
    CQRPatternCheck search;
    IL_IMAGE work = images_->GetBinaryImage();
    if (!work) return DET_FAIL;
    // Declared outside the branch because work may point into it until the last pixel is read.
    Image converted;
    if (work->block->type != IL_TYPE_GRAY8) {
        converted.reset(ConvertTo(work, IL_TYPE_GRAY8));
        if (!converted) return DET_FAIL;
        work = converted.get();
    }
    search.SetPatternMatchSensitive(parameter_->GetPatternMatchSensitive());
    search.SetPatternCenterMatchSensitive(parameter_->GetPatternCenterMatchSensitive());
    search.SetMinPatternLength(parameter_->GetMinPatternLength());
    search.SetNoDownSamplingLimit(parameter_->GetNoDownSamplingLimit());
    IL_IMAGE slot = work;
    int rc = search.AssignImage(&slot);
    if (rc != DET_OK) return rc;
    rc = search.FindPatterns();
    if (rc != DET_OK) return rc;
    const int32_t W = int32_t(IL_GetWidth(*image_)), H = int32_t(IL_GetHeight(*image_));
    // A code needs three patterns, so fewer means no result, which is not an error.
    if (search.GetPatternCount() < 3) return DET_OK;
    std::vector<IL_RECT> P;
    if (search.GetPatternRects(P) != DET_OK || P.empty()) return DET_OK;
    auto rx = [](const IL_RECT &r) { return r.left + r.right - r.left / 2; };
    auto ry = [](const IL_RECT &r) { return r.top + r.bottom - r.top / 2; };
    const uint8_t *px = work->block->rows;
    const size_t stride = work->block->stride;
    const int32_t ww = int32_t(work->block->width), wh = int32_t(work->block->height);
    std::vector<IL_RECT> found;
    for (size_t a = 0; a < P.size(); ++a) {
        std::vector<VectorInfo> V;
        for (size_t i = 0; i < P.size(); ++i) {
            if (i == a) continue;
            const int64_t ai = Area(P[i]);
            if (ai == 0) continue;
            const double ratio = double(Area(P[a])) / double(ai);
            // Corner area over partner area, bounds excluded: 400 against 320 gives 1.25 and
            // passes, 400 against 300 gives 1.33 and does not. A partner of zero area was skipped
            // above to avoid the division.
            if (ratio > 0.7 && ratio < 1.3) V.push_back({int32_t(i), ry(P[i]) - ry(P[a]), rx(P[i]) - rx(P[a])});
        }
        // After a hit both partners are marked and the pair search starts over, so within one
        // corner a pattern serves one code. Each restart uses up two entries, which bounds the
        // loop. The marks are made anew for the next corner.
        std::vector<bool> gone(V.size(), false);
        bool restart = true;
        while (restart) {
            restart = false;
            for (size_t j = 0; j < V.size() && !restart; ++j) {
                if (gone[j]) continue;
                for (size_t k = 0; k < V.size() && !restart; ++k) {
                    if (k == j || gone[k] || gone[j]) continue;
                    const double lj = double(V[j].dx) * V[j].dx + double(V[j].dy) * V[j].dy;
                    const double lk = double(V[k].dx) * V[k].dx + double(V[k].dy) * V[k].dy;
                    if (lj == 0 || lk == 0) continue;
                    const double q = lj / lk;
                    // The ratio is of squared lengths, so the lengths themselves may differ by
                    // roughly a tenth: 100 against 110 gives 0.83 and passes, 100 against 112
                    // gives 0.797 and fails.
                    if (!(q > 0.8 && q < 1.2)) continue;
                    // Arm j must lie near an image axis: within about 14 degrees of vertical or 4
                    // of horizontal. Offsets dx 10, dy 100 give 0.1 and pass; dx 100, dy 10 give
                    // 10 and fail. INFINITY lets an exactly horizontal arm through without
                    // dividing by zero. Arm k is not tested here, as the right-angle test ties it
                    // to j.
                    const double slope = V[j].dy == 0 ? INFINITY : std::fabs(double(V[j].dx) / V[j].dy);
                    if (!(slope <= 0.25 || slope >= 14.3)) continue;
                    const double den = std::sqrt(lj) * std::sqrt(lk);
                    if (den == 0) continue;
                    const double cosv = (double(V[j].dy) * V[k].dy + double(V[j].dx) * V[k].dx) / den;
                    // A cosine within 0.1 of zero allows angles from about 84 to 96 degrees
                    // between the arms.
                    if (!(cosv > -0.1 && cosv < 0.1)) continue;
                    const IL_RECT &A = P[a], &J = P[size_t(V[j].index)], &K = P[size_t(V[k].index)];
                    const int32_t hh = std::abs(J.bottom - J.top);
                    // Half the height of pattern J, at least 2, is used twice: as inset for the
                    // density test and as margin of the reported box. With rows 100 to 300 and a
                    // height of 42, L is 21, the test covers rows 121 to 279 and the box 79 to
                    // 321.
                    const int32_t L = hh <= 3 ? 2 : hh / 2;
                    const int32_t T = std::min({A.top, J.top, K.top}), B = std::max({A.bottom, J.bottom, K.bottom});
                    const int32_t X0 = std::min({A.left, J.left, K.left}), X1 = std::max({A.right, J.right, K.right});
                    // In a small box the inset can carry the two limits past each other; min and
                    // max put them back in order before clamping to the work image.
                    int32_t r0 = std::min(T + L, B - L), r1 = std::max(T + L, B - L);
                    int32_t c0 = std::min(X0 + L, X1 - L), c1 = std::max(X0 + L, X1 - L);
                    r0 = std::clamp(r0, 0, wh - 1);
                    r1 = std::clamp(r1, 0, wh - 1);
                    c0 = std::clamp(c0, 0, ww - 1);
                    c1 = std::clamp(c1, 0, ww - 1);
                    // a single row or column becomes two: the next one, or the one before at the edge
                    if (r0 == r1 && wh > 1) {
                        if (r0 == wh - 1) --r0;
                        else ++r1;
                    }
                    if (c0 == c1 && ww > 1) {
                        if (c0 == ww - 1) --c0;
                        else ++c1;
                    }
                    int64_t dark = 0, all = 0;
                    for (int32_t y = r0; y <= r1; ++y)
                        for (int32_t x = c0; x <= c1; ++x, ++all) dark += px[size_t(y) * stride + size_t(x)] == 0;
                    // A share equal to the threshold is accepted. At 0.35 an area of 159 by 159
                    // pixels needs 8849 dark ones out of 25281.
                    if (all == 0 || double(dark) / double(all) < parameter_->GetQRDensityThreshold()) continue;
                    found.push_back({std::max(0, X0 - L), std::max(0, T - L), std::min(X1 + L, W - 1),
                                     std::min(B + L, H - 1)});
                    gone[j] = gone[k] = true;
                    restart = true;
                }
            }
        }
    }
    for (const IL_RECT &r : found) {
        auto loc = std::make_shared<CInnerBarcodeLocation>(r);
        loc->SetLocType(LOC_QRCODE);
        results_.push_back(loc);
    }
    return DET_OK;
}

}  // namespace BarcodeDetector
