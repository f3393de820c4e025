// Two-dimensional code detector.
//
//   CTwoDBarcodeParameter      min side, limit, extend; the candidates of a run
//   CTwoDBarcodeProcessImage   bilevel and closed page
//   CTwoDBarcodeDetect         Otsu, 7 x 7 closing, components, shape and density tests
#include "twod_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "detect_util.h"

namespace BarcodeDetector {

namespace {

// Finds matrix codes by turning the page into solid blobs and keeping those with a plausible size,
// shape and ink density. PrepareImages stores two forms of the page: the closed one, whose
// components give the candidate boxes, and the unclosed bilevel one, on which FilterCandidates
// counts black pixels. Detect links the steps through the candidate list in the parameter object
// and turns the survivors into widened rectangles. The closed image also marks the page as
// prepared, so it is reused until the images are released.
constexpr const char *kSection = "2DBARCODE_DETECT";

IL_IMAGE ConvertTo(IL_IMAGE img, int type) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, type, &opt, 0, nullptr, nullptr);
}

// Black pixels (0 bits) of a 1-bit image in columns [l, r) and rows [t, b).
int64_t BlackBits(IL_IMAGE bw, int32_t l, int32_t t, int32_t r, int32_t b) {
    const IL_IMAGE_BLOCK *blk = bw->block;
    int64_t n = 0;
    for (int32_t y = t; y < b; ++y) {
        const uint8_t *row = blk->rows + size_t(y) * blk->stride;
        // Bits run from the highest down: x = 10 is byte 1, shifted right by 5.
        for (int32_t x = l; x < r; ++x) n += ((row[x >> 3] >> (7 - (x & 7))) & 1) == 0;
    }
    return n;
}

}  // namespace

// ---- CTwoDBarcodeParameter ----

int CTwoDBarcodeParameter::Load(const char *path) {
    ParameterFile file;
    const int rc = file.Open(path);
    // A file that cannot be opened leaves the current values alone; the constructor ignores this
    // code and so runs on the defaults.
    if (rc != DET_OK) return rc;
    TakePositiveInt(file.Text(kSection, "Extend"), extend_);
    TakePositiveInt(file.Text(kSection, "MinSide"), min_side_);
    TakePositiveInt(file.Text(kSection, "LimitMinSide"), limit_min_side_);
    return DET_OK;
}

int CTwoDBarcodeParameter::SetMinSide(int32_t v) {
    if (v <= 0) return DET_PARAM;
    min_side_ = v;
    return DET_OK;
}

int CTwoDBarcodeParameter::SetLimitMinSide(int32_t v) {
    if (v <= 0) return DET_PARAM;
    limit_min_side_ = v;
    return DET_OK;
}

int CTwoDBarcodeParameter::SetExtend(int32_t v) {
    if (v <= 0) return DET_PARAM;
    extend_ = v;
    return DET_OK;
}

void CTwoDBarcodeParameter::ResetToDefaults() {
    // The minimum side and the extension are pixels at 300 dpi and get scaled to the page; the
    // limit is a fixed pixel floor.
    min_side_ = 150;
    limit_min_side_ = 8;
    extend_ = 10;
    candidates_.clear();
}

int CTwoDBarcodeParameter::SetCandidates(const IL_RECT *rects, const int32_t *counts, int32_t count) {
    // Cleared before the checks, so a rejected call leaves no candidates from an earlier page.
    candidates_.clear();
    if (count < 1 || !rects || !counts) return DET_PARAM;
    candidates_.reserve(size_t(count));
    // Entry 0 is skipped, so both arrays must hold count + 1 entries.
    for (int32_t k = 1; k <= count; ++k) candidates_.push_back({rects[k], counts[k]});
    return DET_OK;
}

// ---- CTwoDBarcodeProcessImage ----

void CTwoDBarcodeProcessImage::SetBilevel(IL_IMAGE img) {
    // Takes ownership of img. It must not be the image already held, since that one is freed
    // first.
    IL_FreeImage(bilevel_);
    bilevel_ = img;
}

void CTwoDBarcodeProcessImage::SetClosed(IL_IMAGE img) {
    IL_FreeImage(closed_);
    closed_ = img;
}

void CTwoDBarcodeProcessImage::Release() {
    SetBilevel(nullptr);
    SetClosed(nullptr);
}

// ---- CTwoDBarcodeDetect ----

CTwoDBarcodeDetect::CTwoDBarcodeDetect()
    : parameter_(std::make_shared<CTwoDBarcodeParameter>()), images_(std::make_shared<CTwoDBarcodeProcessImage>()) {
    (void)parameter_->Load(kParameterFile);
}

CTwoDBarcodeDetect::~CTwoDBarcodeDetect() { ResetQuietly(); }

void CTwoDBarcodeDetect::ResetParameterAndImages() {
    (void)parameter_->SetDefaults();
    images_->Release();
}

int CTwoDBarcodeDetect::PrepareImages() {
    if (!HasImage()) return DET_PARAM;
    // Dropped first, so that a failure further down cannot leave an earlier closed image for
    // Detect to reuse.
    images_->SetClosed(nullptr);
    IL_IMAGE page = *image_;
    Image bw;
    if (page->block->type != IL_TYPE_BW) {
        // The binarisation keeps its input: a gray page is read where it is.
        const bool asGray = page->block->type == IL_TYPE_GRAY8 && !(page->flags & IL_FLAG_HANDOVER);
        Image gray(asGray ? nullptr : ConvertTo(page, IL_TYPE_GRAY8));
        if (!asGray && !gray) return DET_FAIL;
        IL_IMAGE b = nullptr;
        IL_Binarize(asGray ? page : gray.get(), &b, 2);
        bw.reset(b);
    } else {
        // A copy, because the flip below works in place and would otherwise alter the caller's
        // page.
        bw.reset(IL_CopyRect(page, nullptr, 0, nullptr, nullptr));
    }
    if (!bw) return DET_FAIL;
    if (bw->block->type != IL_TYPE_BW) {
        bw.reset(ConvertTo(bw.get(), IL_TYPE_BW));
        if (!bw) return DET_FAIL;
    }
    // BlackBits counts rows from the top of the buffer, so the page must be top-down.
    if (bw->flags & IL_FLAG_BOTTOMUP) {
        const int rc = IL_FlipInPlace(bw.get(), 0, 1);
        if (rc != IL_OK) return rc;
    }
    Image bilevel(IL_CopyRect(bw.get(), nullptr, 0, nullptr, nullptr));
    if (!bilevel) return DET_FAIL;
    Image gray(ConvertTo(bw.get(), IL_TYPE_GRAY8));
    if (!gray) return DET_FAIL;
    IL_IMAGE grown = nullptr;
    // Black is the low value, so the minimum filter grows the ink by 3 pixels each way and the
    // maximum filter shrinks it back. A white gap of 6 between modules is filled; one of 7
    // survives.
    int rc = IL_MinFilter(gray.get(), &grown, 3, 0, nullptr, nullptr);
    Image g(grown);
    if (rc != IL_OK) return rc;
    if (!g) return DET_FAIL;
    IL_IMAGE closed = nullptr;
    rc = IL_MaxFilter(g.get(), &closed, 3, 0, nullptr, nullptr);
    Image c(closed);
    if (rc != IL_OK) return rc;
    if (!c) return DET_FAIL;
    // Both images are handed over only once every step has succeeded, so they belong to the same
    // page.
    images_->SetBilevel(bilevel.release());
    images_->SetClosed(c.release());
    return DET_OK;
}

int CTwoDBarcodeDetect::FilterCandidates() {
    IL_IMAGE bw = images_->Bilevel();
    if (!bw) return DET_FAIL;
    const uint32_t dpi = bw->block->xres;
    int32_t min = parameter_->GetMinSide();
    if (dpi != 0 && dpi != 300) min = int32_t(double(dpi) / 300.0 * min);
    // The floor matters at very low resolutions: at 15 dpi the scaled side is 7, raised to 8.
    min = std::max(min, parameter_->GetLimitMinSide());
    const int32_t half = min >> 1;
    std::vector<TwoDCandidate> kept;
    for (TwoDCandidate c : parameter_->Candidates()) {
        c.box.left = std::max(c.box.left, 0);
        c.box.top = std::max(c.box.top, 0);
        // Last minus first, so a blob of 161 columns measures 160 and one of a single column
        // measures 0, which is skipped before the division.
        const int32_t w = std::abs(c.box.right - c.box.left), h = std::abs(c.box.bottom - c.box.top);
        const int32_t shorter = std::min(w, h);
        if (shorter == 0) continue;
        const double ratio = double(std::max(w, h)) / double(shorter);
        const bool square = ratio > 0.8 && ratio < 1.2 && shorter >= half;
        // Oblong blobs need the full minimum side, squares only half of it. The bands are open:
        // 450 x 150 gives 3.0 and passes, 405 x 150 gives 2.7 and drops.
        const bool oblong = shorter >= min && ((ratio > 1.87 && ratio < 2.55) || (ratio > 2.7 && ratio < 3.3) ||
                                               (ratio > 3.7 && ratio < 4.3));
        if (!square && !oblong) continue;
        const int32_t r = std::min<int32_t>(c.box.right, int32_t(bw->block->width));
        const int32_t b = std::min<int32_t>(c.box.bottom, int32_t(bw->block->height));
        // Counted on the unclosed page, since closing has filled the gaps between modules. The
        // last column and row are left out, matching w and h, so solid ink gives 1.
        const double density = double(BlackBits(bw, c.box.left, c.box.top, r, b)) / h / w;
        if (density > 0.95 || density < 0.4) continue;
        kept.push_back(c);
    }
    parameter_->Candidates().swap(kept);
    return DET_OK;
}

int CTwoDBarcodeDetect::Detect() {
    if (!images_->Closed()) {
        const int rc = PrepareImages();
        if (rc != DET_OK) return rc;
        if (!images_->Closed()) return DET_FAIL;
    }
    results_.clear();
    IL_IMAGE closed = images_->Closed();
    const uint32_t dpi = closed->block->xres;
    const double scale = dpi != 0 && dpi != 300 ? dpi / 300.0 : 1.0;
    // The extension of 10 becomes 5 at 150 dpi and 20 at 600 dpi; at 300 or unknown resolution the
    // margin is just 1.
    int32_t margin = dpi == 0 || dpi == 300 ? 1 : std::max(1, int32_t(parameter_->GetExtend() * scale));
    if (parameter_->GetLimitMinSide() > parameter_->GetMinSide() * scale) margin = 1;
    int rc;
    {
        ComponentLabels lab;
        rc = lab.Boxes(closed);  // rectangles and counts: the label map is not read
        if (rc != IL_OK) return rc;
        // Copies the boxes, so the labelling can go at the end of this block. A page without
        // components fails here.
        rc = parameter_->SetCandidates(lab.rects, lab.counts, lab.count);
        if (rc != DET_OK) return rc;
    }
    rc = FilterCandidates();
    if (rc != DET_OK) return rc;
    const int32_t W = int32_t(closed->block->width), H = int32_t(closed->block->height);
    try {
        for (const TwoDCandidate &c : parameter_->Candidates()) {
            // Clamping to 1 before subtracting 1 keeps left and top at 0 or more: 60 with margin 1
            // becomes 58, and 0 stays 0.
            const IL_RECT r{std::max(c.box.left - margin, 1) - 1, std::max(c.box.top - margin, 1) - 1,
                            std::min(c.box.right + margin, W - 1), std::min(c.box.bottom + margin, H - 1)};
            auto loc = std::make_shared<CInnerBarcodeLocation>(r);
            loc->SetLocType(LOC_TWOD);
            results_.push_back(std::move(loc));
        }
    } catch (const std::bad_alloc &) {
        results_.clear();
        return DET_FAIL;
    }
    return DET_OK;
}

}  // namespace BarcodeDetector
