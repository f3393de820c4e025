// PDF417 detector.
//
//   CPDF417BarcodeParameter      the "PDF417_DETECT" keys
//   CPDF417BarcodeProcessImage   six work images of a pass
//   CInnerBarCheck               patterns of one row on four scan lines, paired
//   CPDF417BarcodeDetect         passes, regions (build, merge, filter, expand), locations
//   MeasureInkDensity            non-white share of a rectangle
#include "pdf417_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "detect_util.h"
#include "zuvedezo/il_analysis.h"
#include "zuvedezo/il_colour.h"
#include "zuvedezo/il_tone.h"

namespace BarcodeDetector {

namespace {

// Finds PDF417 symbols by pairing start and stop patterns along scan lines and joining pairs of
// nearby rows into regions. Detect prepares two versions of the page, makes four scan images, runs
// a pass on them, turns them by 90 degrees and runs a second pass, so these steps have a fixed
// order. Within a pass, hits become pairs_, BuildRegions turns those into regions_, and merging,
// filtering and expanding rework that list before locations go to results_. The as_columns_ flags
// describe what the slots of images_ hold, so both must change together.
constexpr const char *kSection = "PDF417_DETECT";
constexpr double kPi = 3.141592653589793;

IL_IMAGE ConvertTo(IL_IMAGE img, int type) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, type, &opt, 0, nullptr, nullptr);
}

// The bounds lie 0.2 below and above 17/18, the ratio of the module widths of a PDF417 start and
// stop pattern. Widths 34 and 36 give 0.944 and fit; 34 and 50 give 0.68 and do not.
bool RatioFits(const PatternHit &s, const PatternHit &t) {
    if (t.width == 0) return false;
    const double r = double(s.width) / double(t.width);
    return r >= 0.7444444444444445 && r <= 1.1444444444444444;
}

// Shared edges count as inside, so two equal rectangles lie inside each other; FilterRegions
// relies on its order of tests to drop just one of them.
bool Inside(const IL_RECT &a, const IL_RECT &b) {
    return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
}

// A scan image of w x h whose turned rows are read straight from its columns.
bool ReadsAsColumns(IL_IMAGE img, uint32_t w, uint32_t h) {
    // TurnedEvenRows and MeasureTurnedInkDensity index rows directly, one byte per pixel from the
    // top, so other types and bottom-up images must be turned as a whole instead.
    return img && img->block->type == IL_TYPE_GRAY8 && !(img->flags & IL_FLAG_BOTTOMUP) && img->block->width == w &&
           img->block->height == h;
}

#ifdef __SSE2__
// One step of a 16 x 16 byte transpose: the 8-bit number (row, column) of
// each byte turns left by one bit.
inline void Shuffle16(const __m128i *in, __m128i *out) {
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm_unpacklo_epi8(in[i], in[i + 8]);
        out[2 * i + 1] = _mm_unpackhi_epi8(in[i], in[i + 8]);
    }
}

// 16 x 16 bytes turned over the diagonal: row j ends up holding column j.
inline void Transpose16(__m128i *r) {
    __m128i a[16];
    // Four one-bit turns of the eight-bit number swap its halves: the byte at row 3, column 5
    // (0x35) ends at row 5, column 3 (0x53). The even number of steps also brings the result back
    // into r.
    Shuffle16(r, a);
    Shuffle16(a, r);
    Shuffle16(r, a);
    Shuffle16(a, r);
}
#endif

constexpr uint32_t kStripColumns = 64;  // a cache line of each source row per strip

// Rows c0 + 2k (k < kStripColumns / 2, c0 even) of the image turned by 90
// degrees, as IL_Rotate_2 turns it: turned row x, pixel j is the image's pixel
// (x, h - 1 - j). Row c0 + 2k goes to out + k * h; columns at or past the
// width are left out.
void TurnedEvenRows(IL_IMAGE img, uint32_t c0, uint8_t *out) {
    const uint32_t w = img->block->width, h = img->block->height;
    const size_t stride = img->block->stride;
    const uint8_t *rows = img->block->rows;
    uint32_t c = c0;
#ifdef __SSE2__
    // Takes whole blocks of 16 columns that fit both the image and the strip; the plain loop at
    // the end picks up the columns left over.
    for (; c + 16 <= w && c + 16 <= c0 + kStripColumns; c += 16) {
        // 16 source columns give 8 output rows, because only even columns are wanted: the block at
        // c0 + 16 starts at output row 8.
        uint8_t *o = out + size_t(c - c0) / 2 * h;
        uint32_t j = 0;
        for (; j + 16 <= h; j += 16) {
            __m128i r[16];
            for (uint32_t t = 0; t < 16; ++t) {
                // Source rows are taken from the bottom up, so that after the transpose the turned
                // pixels run from left to right.
                const uint8_t *src = rows + size_t(h - 1 - j - t) * stride + c;
                r[t] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
                // rows this far up are read next; prefetching stays inside the image
                if (c == c0 && j + t + 64 < h) __builtin_prefetch(src - 64 * stride);
            }
            Transpose16(r);
            // Register 2 * i holds source column c + 2 * i; the odd columns are scan rows that
            // DetectPass skips, and are not stored.
            for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(o + size_t(i) * h + j), r[2 * i]);
        }
        // The last h % 16 pixels of these eight rows, which no full 16 x 16 block covers.
        for (; j < h; ++j) {
            const uint8_t *src = rows + size_t(h - 1 - j) * stride + c;
            for (uint32_t k = 0; k < 8; ++k) o[size_t(k) * h + j] = src[2 * k];
        }
    }
#endif
    // Handles fewer than 16 remaining columns, or the whole strip without SSE2. c is still even
    // here, since c0 is even and the blocks advance by 16, so x stays on even columns.
    for (uint32_t j = 0; j < h && c < w && c < c0 + kStripColumns; ++j) {
        const uint8_t *src = rows + size_t(h - 1 - j) * stride;
        for (uint32_t x = c; x < w && x < c0 + kStripColumns; x += 2) out[size_t(x - c0) / 2 * h + j] = src[x];
    }
}

}  // namespace

// ---- CPDF417BarcodeParameter ----

CPDF417BarcodeParameter::CPDF417BarcodeParameter() = default;

int CPDF417BarcodeParameter::SetDefaults() {
    resolution_scale_ = 1.0;
    saturation_ = 40;
    brightness_ = 35;
    vertical_distance_ = 48;
    data_max_ = 0.8;
    data_min_ = 0.2;
    start_density_ = 0.5;
    end_density_ = 0.5;
    return DET_OK;
}

int CPDF417BarcodeParameter::Load(const char *path) {
    ParameterFile file;
    const int rc = file.Open(path);
    if (rc != DET_OK) return rc;
    // A key that is missing or out of range leaves its field as it was. The four densities exclude
    // 0 and 1 here just as their setters do.
    TakeIntAtLeast(file.Text(kSection, "Saturation"), saturation_, 0);
    TakeIntAtLeast(file.Text(kSection, "Brightness"), brightness_, 0);
    TakeRealIn(file.Text(kSection, "PatternMatchExpandRange"), expand_range_, 0.0, 1e9, false, false);
    TakeIntAtLeast(file.Text(kSection, "VerticalDistanceMergeThreshold"), vertical_distance_, 0);
    TakeIntAtLeast(file.Text(kSection, "VerticalMergeLimitModuleHeight"), merge_limit_module_height_, 1);
    TakeRealIn(file.Text(kSection, "DataDensityMaxThreshold"), data_max_, 0.0, 1.0, true, true);
    TakeRealIn(file.Text(kSection, "DataDensityMinThreshold"), data_min_, 0.0, 1.0, true, true);
    TakeRealIn(file.Text(kSection, "StartPatternDensityThreshold"), start_density_, 0.0, 1.0, true, true);
    TakeRealIn(file.Text(kSection, "EndPatternDensityThreshold"), end_density_, 0.0, 1.0, true, true);
    return DET_OK;
}

// The comparison is false for NaN, so NaN is refused along with zero and negative scales.
int CPDF417BarcodeParameter::SetResolutionScale(double v) { return v > 0 ? (resolution_scale_ = v, DET_OK) : DET_PARAM; }
int CPDF417BarcodeParameter::SetSaturation(int32_t v) { return v >= 0 ? (saturation_ = v, DET_OK) : DET_PARAM; }
int CPDF417BarcodeParameter::SetBrightness(int32_t v) { return v >= 0 ? (brightness_ = v, DET_OK) : DET_PARAM; }
int CPDF417BarcodeParameter::SetPatternMatchExpandRange(double v) {
    return v >= 0 ? (expand_range_ = v, DET_OK) : DET_PARAM;
}
int32_t CPDF417BarcodeParameter::GetVerticalDistanceMergeThreshold(bool scaled) const {
    // The stored distance is for 300 dpi; scaling truncates, so 48 gives 24 at 150 dpi and 96 at
    // 600 dpi.
    return scaled ? int32_t(vertical_distance_ * resolution_scale_) : vertical_distance_;
}
int CPDF417BarcodeParameter::SetVerticalDistanceMergeThreshold(int32_t v) {
    return v >= 0 ? (vertical_distance_ = v, DET_OK) : DET_PARAM;
}
int CPDF417BarcodeParameter::SetVerticalMergeLimitModuleHeight(int32_t v) {
    return v > 0 ? (merge_limit_module_height_ = v, DET_OK) : DET_PARAM;
}
// Both ends are excluded. MergeRegions depends on thresholds above 0: a density that could not be
// measured stays 0 and must fail.
#define QVX_UNIT_SETTER(name, field)                                      \
    int CPDF417BarcodeParameter::name(double v) {                         \
        return (v > 0 && v < 1) ? (field = v, DET_OK) : DET_PARAM;        \
    }
QVX_UNIT_SETTER(SetDataDensityMaxThreshold, data_max_)
QVX_UNIT_SETTER(SetDataDensityMinThreshold, data_min_)
QVX_UNIT_SETTER(SetStartPatternDensityThreshold, start_density_)
QVX_UNIT_SETTER(SetEndPatternDensityThreshold, end_density_)
#undef QVX_UNIT_SETTER

// ---- CPDF417BarcodeProcessImage ----

void CPDF417BarcodeProcessImage::Set(Slot s, IL_IMAGE img) {
    // The slot owns its image, so the old one is freed here. Setting the same handle again must
    // not free it, or the slot would keep a dead image.
    if (images_[s] && images_[s] != img) IL_FreeImage(images_[s]);
    images_[s] = img;
}

void CPDF417BarcodeProcessImage::Release() {
    for (Slot s : {LocalThreshold, GlobalThreshold, Prepared, Customized, CustomGlobalThreshold, CustomLocalThreshold})
        Set(s, nullptr);
}

// ---- CInnerBarCheck ----

void CInnerBarCheck::Clear() {
    ScanLineBarCheck::Clear();
    pairs_.clear();
    reversed_pairs_.clear();
}

// Pairs hits of one row by position and width ratio. In the forward direction a start is paired
// with each fitting stop to its right: starts at 100 and 500 with stops at 400 and 900 can give
// three pairs. A reversed start takes just the first fitting stop to its left, in list order.
int CInnerBarCheck::Matched() {
    pairs_.clear();
    reversed_pairs_.clear();
    for (const PatternHit &s : hits_.start)
        for (const PatternHit &t : hits_.stop)
            if (uint32_t(s.position) < uint32_t(t.position) && RatioFits(s, t)) pairs_.push_back({s, t});
    for (const PatternHit &s : hits_.reversed_start)
        for (const PatternHit &t : hits_.reversed_stop)
            if (uint32_t(s.position) > uint32_t(t.position) && RatioFits(s, t)) {
                reversed_pairs_.push_back({s, t});
                break;
            }
    return DET_OK;
}

int CInnerBarCheck::GetPairs(const std::vector<PatternPair> **out) const { return Get(out, pairs_); }
int CInnerBarCheck::GetReversedPairs(const std::vector<PatternPair> **out) const { return Get(out, reversed_pairs_); }

// ---- MeasureInkDensity ----

int MeasureInkDensity(IL_IMAGE image, const IL_RECT &rect, double *density) {
    if (!image) return DET_PARAM;
    Image copy(IL_CopyRect(image, &rect, 0, nullptr, nullptr));
    if (!copy) return DET_NOT_MADE;
    const IL_IMAGE_BLOCK *b = copy->block;
    int64_t ink = 0;
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t *row = b->rows + size_t(y) * b->stride;
        for (uint32_t x = 0; x < b->width; ++x) ink += row[x] != 255;
    }
    const int64_t all = int64_t(b->width) * b->height;
    // An empty copy gives 0 instead of a division by zero.
    if (density) *density = all ? double(ink) / double(all) : 0.0;
    return DET_OK;
}

// Gives the same share as turning the image and calling MeasureInkDensity, without making the
// turned copy. The image must be a top-down one with a byte per pixel, which ReadsAsColumns has
// established for its caller.
int MeasureTurnedInkDensity(IL_IMAGE image, const IL_RECT &rect, double *density) {
    if (!image) return DET_PARAM;
    const IL_IMAGE_BLOCK *b = image->block;
    // The turned image is h wide and w high; a rectangle it would not copy gives no share.
    const int64_t W = b->height, H = b->width;
    if (rect.left >= rect.right || rect.top >= rect.bottom || rect.left < 0 || rect.top < 0 || rect.right > W ||
        rect.bottom > H)
        return DET_NOT_MADE;
    // Turned columns [left, right) are rows [h - right, h - left), turned rows [top, bottom) columns.
    int64_t ink = 0;
    // With an image 100 wide and 200 high, the turned rectangle {10, 5, 30, 25} covers source rows
    // 170 to 189 and columns 5 to 24, 400 pixels in both views.
    for (int64_t y = W - rect.right; y < W - rect.left; ++y) {
        const uint8_t *row = b->rows + size_t(y) * b->stride;
        for (int32_t x = rect.top; x < rect.bottom; ++x) ink += row[x] != 255;
    }
    const int64_t all = int64_t(rect.right - rect.left) * (rect.bottom - rect.top);
    // The bounds test refused empty rectangles, so the divisor is at least 1.
    if (density) *density = double(ink) / double(all);
    return DET_OK;
}

// ---- the scan images ----

int PreparePDF417Page(IL_IMAGE page, int32_t saturation, int32_t brightness, IL_IMAGE *out) {
    // Each enhancement is optional: a step that fails leaves the result of the step before. The
    // caller receives an image of its own, top-down, and the page is not replaced by it.
    if (!page || !out) return DET_PARAM;
    *out = nullptr;
    Image owned;  // the current image when it is not the page
    IL_IMAGE current = page;
    IL_IMAGE raw = nullptr;
    if (IL_LocalContrast(current, &raw, 3, 3, 1) == DET_OK && raw) {
        owned.reset(raw);
        current = raw;
    }
    // Saturation and brightness: colour images only; a failure leaves the image as it is.
    raw = nullptr;
    // A separate variable, because the call takes the address of its input; current must keep
    // pointing at the image to fall back on.
    IL_IMAGE cur = current;
    if (IL_AdjustHueSaturation(&cur, &raw, 0, saturation, 0, 0, nullptr, nullptr) == DET_OK && raw) {
        Image saturated(raw);
        const IL_LEVEL_PARAM level{0, 0, 0, brightness};
        IL_IMAGE bright = IL_ApplyBrightness(saturated.get(), &level, 0, nullptr, nullptr);
        if (bright) {
            // Frees the contrast image that current pointed to, so current has to be moved to the
            // new one at once. The saturated image is dropped too; without a brightness result
            // neither change is kept.
            owned.reset(bright);
            current = bright;
        }
    }
    // No step produced a new image. A copy is needed because the flags are changed and the rows
    // may be flipped below, which must not touch the caller's page.
    if (!owned) {
        owned.reset(IL_CopyRect(page, nullptr, 0, nullptr, nullptr));
        if (!owned) return DET_NOT_MADE;
        current = owned.get();
    }
    current->flags &= ~IL_FLAG_HANDOVER;
    if (current->flags & IL_FLAG_BOTTOMUP) {
        // The row loops of this detector count from the top. If the flip fails, owned frees the
        // image and *out stays null.
        const int rc = IL_FlipInPlace(current, 0, 1);
        if (rc != DET_OK) return rc;
    }
    *out = owned.release();
    return DET_OK;
}

// Makes one black-and-white scan image, by a local window threshold or by one for the whole page.
// The caller owns *out, which stays null on failure; radius matters only for the local kind.
int MakePDF417ScanImage(IL_IMAGE from, bool local, int32_t radius, IL_IMAGE *out) {
    if (!from || !out) return DET_PARAM;
    *out = nullptr;
    IL_IMAGE img = nullptr;
    int rc;
    if (local) {
        IL_THRESHOLD_PARAM p{};
        p.radius = radius;
        p.offset = 0;
        p.weight = 10;
        p.mode = 1;
        rc = IL_ThresholdEx(from, &img, p);
    } else {
        rc = IL_Binarize(from, &img, 2);
    }
    if (rc != DET_OK) {
        IL_FreeImage(img);
        return rc;
    }
    if (!img) return DET_FAIL;
    // Byte-per-pixel gray lets pass 1 read columns directly and lets the densities be measured. If
    // the conversion fails, the bilevel image is handed on with its own type.
    if (img->block->type == IL_TYPE_BW) {  // a failed conversion yields no scan lines
        IL_IMAGE gray = ConvertTo(img, IL_TYPE_GRAY8);
        if (gray) {
            IL_FreeImage(img);
            img = gray;
        }
    }
    *out = img;
    return DET_OK;
}

// ---- CPDF417BarcodeDetect ----

CPDF417BarcodeDetect::CPDF417BarcodeDetect()
    : parameter_(std::make_shared<CPDF417BarcodeParameter>()),
      images_(std::make_shared<CPDF417BarcodeProcessImage>()),
      bar_check_(std::make_shared<CInnerBarCheck>()) {
    (void)parameter_->Load(kParameterFile);
}

CPDF417BarcodeDetect::~CPDF417BarcodeDetect() { ResetQuietly(); }

int CPDF417BarcodeDetect::AssignImage(IL_IMAGE *image) {
    const int rc = CDetectImplementBase::AssignImage(image);
    if (HasImage()) {
        const uint32_t dpi = (*image_)->block->yres;
        // Window sizes are meant for 300 dpi, so a 600 dpi page gets scale 2.0. A resolution of 0
        // or 1 gives no usable scale and, like 300, leaves the current one.
        if (dpi > 1 && dpi != 300) parameter_->SetResolutionScale(dpi / 300.0);
    }
    return rc;
}

void CPDF417BarcodeDetect::ResetParameterAndImages() {
    (void)parameter_->SetDefaults();
    images_->Release();
    // The flags belong to the images just released; a stale one would make ScanSize swap the sides
    // of the next page.
    std::fill(std::begin(as_columns_), std::end(as_columns_), false);
    if (bar_check_) bar_check_->Clear();
    pairs_.clear();
    start_hits_.clear();
    stop_hits_.clear();
    regions_.clear();
}

int32_t CPDF417BarcodeDetect::WindowRadius() const {
    // 20 pixels at 300 dpi and 40 at 600. The floor of 3 takes over at low resolutions: at 36 dpi,
    // 2.4 would truncate to 2.
    return std::max<int32_t>(3, int32_t(20 * parameter_->GetResolutionScale()));
}

int CPDF417BarcodeDetect::Detect() {
    // A new run starts from the page: no locations or work images of an earlier one.
    results_.clear();
    images_->Release();
    std::fill(std::begin(as_columns_), std::end(as_columns_), false);
    // The first failing step ends the run with its code. Locations that pass 0 added stay in
    // results_ even when the turn or pass 1 fails.
    int rc = PrepareImage();
    if (rc == DET_OK) rc = DetectPass(0);
    if (rc == DET_OK) rc = TurnScanImages();
    if (rc == DET_OK) rc = DetectPass(1);
    return rc;
}

int CPDF417BarcodeDetect::PrepareImage() {
    if (!HasImage()) return DET_PARAM;
    using S = CPDF417BarcodeProcessImage;
    images_->Set(S::Prepared, nullptr);
    IL_IMAGE page = *image_;
    IL_IMAGE raw = nullptr;
    IL_PREPROCESS_PARAM rec{8, 2};
    // The Customized image comes straight from the page, while Prepared gets the contrast,
    // saturation and brightness steps. Each later yields one local and one global scan image.
    int rc = IL_PreprocessByType(page, &rec, &raw);
    if (rc != DET_OK) {
        IL_FreeImage(raw);
        return rc;
    }
    if (!raw) return DET_FAIL;
    // images_ now owns the image, so raw is cleared before it serves as the next output.
    images_->Set(S::Customized, raw);
    raw = nullptr;
    rc = PreparePDF417Page(page, parameter_->GetSaturation(), parameter_->GetBrightness(), &raw);
    if (rc != DET_OK) return rc;
    images_->Set(S::Prepared, raw);
    return DET_OK;
}

int CPDF417BarcodeDetect::TurnScanImages() {
    // Each scan image comes of per-pixel maps, sums over clipped square
    // windows and a page histogram, so the turned page's scan images are
    // pass 0's turned. Pass 1 reads the 8-bit top-down ones' rows from their
    // columns (the local threshold's densities too) and turns the rest whole.
    using S = CPDF417BarcodeProcessImage;
    // Pass 1 finds its four scan slots filled and makes nothing from these two, so their memory
    // can go before any turned copies are made.
    images_->Set(S::Prepared, nullptr);
    images_->Set(S::Customized, nullptr);
    // Read before the loop, because the first turn may replace the LocalThreshold image and the
    // other slots must be compared with the upright size.
    const uint32_t w = IL_GetWidth(images_->Get(S::LocalThreshold)), h = IL_GetHeight(images_->Get(S::LocalThreshold));
    for (S::Slot s : {S::LocalThreshold, S::GlobalThreshold, S::CustomLocalThreshold, S::CustomGlobalThreshold}) {
        IL_IMAGE img = images_->Get(s);
        if (!img) return DET_FAIL;
        as_columns_[s] = ReadsAsColumns(img, w, h);
        if (as_columns_[s]) continue;
        IL_IMAGE turned = IL_Rotate_2(img, 0xFFFFFF, 0, nullptr, nullptr, 90.0);
        if (!turned) return DET_FAIL;
        // Set frees the upright image, so afterwards the slot holds an already turned one and its
        // flag stays false.
        images_->Set(s, turned);
    }
    return DET_OK;
}

// Size of the page as the current pass sees it. If the slot is still upright but read by columns,
// the sides are swapped: 2480 x 3508 becomes 3508 x 2480. In pass 0 the flags are false and the
// plain size is returned.
std::pair<uint32_t, uint32_t> CPDF417BarcodeDetect::ScanSize() const {
    IL_IMAGE local = images_->Get(CPDF417BarcodeProcessImage::LocalThreshold);
    const uint32_t w = IL_GetWidth(local), h = IL_GetHeight(local);
    return as_columns_[CPDF417BarcodeProcessImage::LocalThreshold] ? std::pair{h, w} : std::pair{w, h};
}

int CPDF417BarcodeDetect::DetectPass(int pass) {
    using S = CPDF417BarcodeProcessImage;
    if (!HasImage()) return DET_PARAM;
    IL_IMAGE prepared = images_->Get(S::Prepared), custom = images_->Get(S::Customized);
    // The lists belong to one pass; leftovers of pass 0 would be in upright coordinates and would
    // mix with turned ones.
    pairs_.clear();
    start_hits_.clear();
    stop_hits_.clear();
    regions_.clear();
    const int32_t r = WindowRadius();
    struct Make {
        S::Slot slot;
        IL_IMAGE from;
        bool local;
        const char *name;
    };
    const Make makes[4] = {{S::LocalThreshold, prepared, true, "PDF417_LocalThreshold"},
                           {S::GlobalThreshold, prepared, false, "PDF417_GlobalThreshold"},
                           {S::CustomLocalThreshold, custom, true, "PDF417_CustomizedPDF417LocalThreshold"},
                           {S::CustomGlobalThreshold, custom, false, "PDF417_CustomizedPDF417GlobalThreshold"}};
    for (const Make &m : makes) {
        // Pass 0 fills the empty slots. Pass 1 finds them filled by TurnScanImages and keeps them,
        // which is why the source images may be gone by then.
        if (images_->Get(m.slot)) continue;
        if (!m.from) return DET_FAIL;
        IL_IMAGE out = nullptr;
        const int rc = MakePDF417ScanImage(m.from, m.local, r, &out);
        if (rc != DET_OK) return rc;
        SaveDebugImage(out, prefixes_[pass] + m.name);
        images_->Set(m.slot, out);
    }
    if (!bar_check_) bar_check_ = std::make_shared<CInnerBarCheck>();
    if (!bar_check_) return DET_NOT_MADE;
    bar_check_->Clear();
    if (parameter_->GetPatternMatchExpandRange() >= 0)
        bar_check_->SetTolerance(parameter_->GetPatternMatchExpandRange());
    // The same row is added from these four images in this order, and just the first call passes
    // false as its last argument, so changing the order changes which image starts the row.
    const S::Slot order[4] = {S::GlobalThreshold, S::LocalThreshold, S::CustomGlobalThreshold, S::CustomLocalThreshold};
    IL_IMAGE lines[4];
    bool columns[4];
    for (int i = 0; i < 4; ++i) {
        lines[i] = images_->Get(order[i]);
        // The flags count in pass 1 alone; images that were turned as a whole are read by rows
        // there as in pass 0.
        columns[i] = pass == 1 && as_columns_[order[i]] && lines[i];
    }
    const uint32_t height = ScanSize().second;
    // Turned rows read from columns, a strip of source columns (half as many
    // scanned rows) at a time.
    constexpr uint32_t kRows = kStripColumns / 2;
    std::vector<uint8_t> strip;
    uint32_t strip_at = UINT32_MAX;
    // Even rows only, which is what TurnedEvenRows delivers; another step or an odd start would
    // pick wrong rows from the strip.
    for (uint32_t y = 2; y < height; y += 2) {
        bar_check_->Clear();
        bar_check_->SetRow(y);
        // Refills once per 64 source columns. Row 130 lies in strip 2, which holds rows 128 to
        // 190, and is its row (130 % 64) / 2 = 1.
        if (pass == 1 && y / kStripColumns != strip_at) {
            strip_at = y / kStripColumns;
            for (int i = 0; i < 4; ++i) {
                if (!columns[i]) continue;
                // Images read by columns share one size, so this quarter of the buffer is equally
                // large for each and the offsets below match those used for filling.
                const size_t one = size_t(kRows) * lines[i]->block->height;
                if (strip.size() < 4 * one) strip.resize(4 * one);
                TurnedEvenRows(lines[i], strip_at * kStripColumns, strip.data() + size_t(i) * one);
            }
        }
        for (int i = 0; i < 4; ++i) {
            IL_IMAGE img = lines[i];
            if (columns[i]) {  // the turned image is h wide and w high
                const uint32_t h = img->block->height;
                // The strip has no data for columns at or beyond the width, so such a row must not
                // be read from it.
                if (y >= img->block->width) continue;
                (void)bar_check_->AddScanLine(strip.data() + size_t(i) * kRows * h + size_t(y % kStripColumns / 2) * h, h,
                                              int(img->block->type), i > 0);
                continue;
            }
            if (!img || y >= img->block->height) continue;
            (void)bar_check_->AddScanLine(IL_Row(img, y), img->block->width, int(img->block->type), i > 0);
        }
        bar_check_->Search();
        // These point at lists that the checker clears for the next row, so their contents are
        // copied out before the loop goes on.
        const std::vector<PatternPair> *p = nullptr, *rp = nullptr;
        const std::vector<PatternHit> *s = nullptr, *rs = nullptr, *t = nullptr, *rt = nullptr;
        if (bar_check_->GetPairs(&p) != DET_OK || bar_check_->GetReversedPairs(&rp) != DET_OK ||
            bar_check_->GetStartHits(&s) != DET_OK || bar_check_->GetReversedStartHits(&rs) != DET_OK ||
            bar_check_->GetStopHits(&t) != DET_OK || bar_check_->GetReversedStopHits(&rt) != DET_OK)
            return DET_FAIL;
        pairs_.insert(pairs_.end(), p->begin(), p->end());
        pairs_.insert(pairs_.end(), rp->begin(), rp->end());
        start_hits_.insert(start_hits_.end(), s->begin(), s->end());
        start_hits_.insert(start_hits_.end(), rs->begin(), rs->end());
        stop_hits_.insert(stop_hits_.end(), t->begin(), t->end());
        stop_hits_.insert(stop_hits_.end(), rt->begin(), rt->end());
    }
    // Without pairs regions_ stays empty, and the merge, filter and expand steps then return
    // success with nothing to do.
    if (!pairs_.empty() && !start_hits_.empty() && !stop_hits_.empty()) BuildRegions();
    int rc = MergeRegions();
    if (rc == DET_OK) rc = FilterRegions();
    if (rc == DET_OK) rc = ExpandRegions();
    if (rc != DET_OK) return rc;
    // Width of the page as scanned; in pass 1 this is the upright page's height.
    const int32_t W = int32_t(ScanSize().first);
    for (const PDF417Region &g : regions_) {
        IL_RECT rect = g.boxes.outer;
        double angle = g.angle;
        if (pass == 1) {
            // Turned rows are page columns, and page rows count back from W. With W 3508, {200,
            // 400, 900, 600} becomes {400, 2608, 600, 3308}.
            rect = IL_RECT{g.boxes.outer.top, W - g.boxes.outer.right, g.boxes.outer.bottom, W - g.boxes.outer.left};
            angle += kHalfPi;
        }
        // Regions carry 0 or pi, so pass 0 yields those and pass 1 a quarter or three-quarter
        // turn, all within [0, 2 pi).
        angle = std::fmod(angle, kTwoPi);
        if (angle < 0) angle += kTwoPi;
        auto loc = std::make_shared<CInnerBarcodeLocation>(rect);
        loc->SetLocType(LOC_PDF417);
        loc->SetAngle(&angle);
        results_.push_back(loc);
    }
    return DET_OK;
}

// Folds the pairs into regions in list order: a pair joins the region that accepts its left edge,
// right edge and row, or else starts a new one.
void CPDF417BarcodeDetect::BuildRegions() {
    for (const PatternPair &pr : pairs_) {
        const PatternHit &S = pr.start, &T = pr.stop;
        int32_t h, l, m;
        double angle;
        // h and l are the left and right ends whichever way the symbol reads. A start at 100 and a
        // stop at 500 of width 36 give 100 and 536; when the stop comes first, the symbol is
        // upside down and the angle is pi.
        if (uint32_t(S.position) <= uint32_t(T.position)) {
            h = S.position, l = T.position + T.width, m = int32_t(S.row), angle = 0.0;
        } else {
            h = T.position, l = S.position + S.width, m = int32_t(T.row), angle = kPi;
        }
        // Rebuilt for each pair, because push_back may move the regions and leave old pointers
        // dangling.
        std::vector<StackedBoxes *> boxes;
        for (auto &g : regions_) boxes.push_back(&g.boxes);
        const int i = AcceptingRegion(boxes, h, l, m);
        if (i >= 0) {
            PDF417Region &g = regions_[size_t(i)];
            TakeIn(g.boxes, h, l, m);
            // The pattern boxes grow to cover the new hits, with bottom being the last row seen.
            // The angle remains that of the region's first pair.
            g.start = {std::min(g.start.left, S.position), std::min(g.start.top, int32_t(S.row)),
                       std::max(g.start.right, S.position + S.width), std::max(g.start.bottom, int32_t(S.row))};
            g.stop = {std::min(g.stop.left, T.position), std::min(g.stop.top, int32_t(T.row)),
                      std::max(g.stop.right, T.position + T.width), std::max(g.stop.bottom, int32_t(T.row))};
            continue;
        }
        PDF417Region g;
        // Outer and core start as the same one-row box. They drift apart as rows with other ends
        // are taken in, and ExpandRegions reads the skew from that difference.
        g.boxes = {{h, m, l, m}, {h, m, l, m}};
        g.start = {S.position, int32_t(S.row), S.position + S.width, int32_t(S.row)};
        g.stop = {T.position, int32_t(T.row), T.position + T.width, int32_t(T.row)};
        g.angle = angle;
        regions_.push_back(g);
    }
}

// Joins regions that are pieces of one symbol split by rows without a match. s absorbs r and keeps
// growing, so later candidates are tested against the enlarged s.
int CPDF417BarcodeDetect::MergeRegions() {
    if (regions_.size() < 2) return DET_OK;
    IL_IMAGE local = images_->Get(CPDF417BarcodeProcessImage::LocalThreshold);
    if (!local) return DET_FAIL;
    std::vector<bool> removed(regions_.size(), false);
    const uint32_t module_height = uint32_t(parameter_->GetVerticalMergeLimitModuleHeight());
    for (size_t si = 0; si < regions_.size(); ++si) {
        for (size_t ri = 0; ri < regions_.size(); ++ri) {
            // Absorbed regions are only marked. Erasing them here would shift the indices and
            // invalidate the references s and r.
            if (ri == si || removed[ri] || removed[si]) continue;
            PDF417Region &s = regions_[si];
            const PDF417Region &r = regions_[ri];
            const int32_t c = JoinTolerance(s.boxes, r.boxes);
            if (!JoinAligned(s.boxes, r.boxes, c)) continue;
            const uint32_t widths = uint32_t(std::abs(s.start.right - s.start.left)) +
                                    uint32_t(std::abs(s.stop.right - s.stop.left));
            const uint32_t p = widths * module_height * 3u;
            // Largest gap in rows, growing with the pattern widths. Widths 34 + 36 with a module
            // height of 3 give p = 630 and a gap of 18. From p = 105 on the division yields at
            // least 3, so the floor joins without a jump.
            const int64_t g = p > 104 ? p / 35 : 3;
            const Relation rel = RelationOf(s.boxes, r.boxes);
            if (rel == Relation::Overlap) {
                // Overlapping pieces leave no gap to inspect, so they are joined without measuring
                // density.
                PlainJoin(s.boxes, r.boxes);
                removed[ri] = true;
                continue;
            }
            int32_t gt = 0, gb = 0;
            if (rel == Relation::Above) {
                // Subtracted in 64 bits, so extreme coordinates cannot overflow.
                if (int64_t(s.boxes.outer.top) - r.boxes.outer.bottom > g) continue;
                gt = r.boxes.outer.bottom;
                gb = s.boxes.outer.top;
            } else if (rel == Relation::Below) {
                if (int64_t(r.boxes.outer.top) - s.boxes.outer.bottom > g) continue;
                gt = s.boxes.outer.bottom;
                gb = r.boxes.outer.top;
            }
            // These three boxes cover just the gap rows. The pattern columns span both pieces,
            // while the data column keeps to what lies between the patterns in both, so that
            // pattern bars do not count as data.
            const IL_RECT start_col{std::min(s.start.left, r.start.left), gt, std::max(s.start.right, r.start.right), gb};
            const IL_RECT stop_col{std::min(s.stop.left, r.stop.left), gt, std::max(s.stop.right, r.stop.right), gb};
            const IL_RECT data_col{std::max(s.start.right, r.start.right), gt, std::min(s.stop.left, r.stop.left), gb};
            double d1 = 0, d2 = 0, d3 = 0;
            // Region coordinates are those of the turned page when the image is read by columns,
            // so the density must be taken in the same view.
            auto *const measure = as_columns_[CPDF417BarcodeProcessImage::LocalThreshold] ? MeasureTurnedInkDensity
                                                                                          : MeasureInkDensity;
            (void)measure(local, start_col, &d1);
            (void)measure(local, stop_col, &d2);
            (void)measure(local, data_col, &d3);
            // The gap has to look like the symbol going on: dark enough under both patterns,
            // neither blank nor solid between them. With thresholds 0.5, 0.5 and 0.2 to 0.8,
            // densities 0.7, 0.6 and 0.5 join the pieces; data at 0.05 does not. A failed
            // measurement left 0 and refuses the join.
            if (!(d3 > parameter_->GetDataDensityMinThreshold() && d3 < parameter_->GetDataDensityMaxThreshold() &&
                  d1 > parameter_->GetStartPatternDensityThreshold() &&
                  d2 > parameter_->GetEndPatternDensityThreshold()))
                continue;
            // Only the side facing r moves; the other edge of s already bounds the joined region.
            if (rel == Relation::Below) {
                s.boxes.outer.bottom = r.boxes.outer.bottom;
                s.boxes.core.bottom = r.boxes.core.bottom;
            } else {
                s.boxes.outer.top = r.boxes.outer.top;
                s.boxes.core.top = r.boxes.core.top;
            }
            // Sideways, outer takes the union of both pieces and core their common part, which
            // keeps the skew measurable.
            s.boxes.outer.left = std::min(s.boxes.outer.left, r.boxes.outer.left);
            s.boxes.core.left = std::max(s.boxes.core.left, r.boxes.core.left);
            s.boxes.outer.right = std::max(s.boxes.outer.right, r.boxes.outer.right);
            s.boxes.core.right = std::min(s.boxes.core.right, r.boxes.core.right);
            removed[ri] = true;
        }
    }
    std::vector<PDF417Region> kept;
    for (size_t i = 0; i < regions_.size(); ++i)
        if (!removed[i]) kept.push_back(regions_[i]);
    regions_.swap(kept);
    return DET_OK;
}

int CPDF417BarcodeDetect::FilterRegions() {
    std::vector<bool> removed(regions_.size(), false);
    for (size_t i = 0; i < regions_.size(); ++i) {
        const PDF417Region &g = regions_[i];
        const IL_RECT &o = g.boxes.outer;
        // Average width of the two patterns. The region must be at least 4.5 times as wide:
        // patterns of 34 and 36 give 35, so a width of 158 passes and 157 is dropped.
        const int32_t mean = ((g.start.right - g.start.left) + (g.stop.right - g.stop.left)) >> 1;
        // no pattern width: no measure of the symbol's width either
        if (mean <= 0 || double(o.right - o.left) / double(mean) < 4.5) removed[i] = true;
        // Edges count as inclusive, which also keeps the divisor from being 0 for a box of no
        // width. A box 1000 columns wide needs at least 16 rows.
        const double aspect = double(o.bottom - o.top + 1) / double(o.right - o.left + 1);
        if (aspect > 3.17 || aspect < 0.01557) removed[i] = true;
    }
    for (size_t i = 0; i < regions_.size(); ++i)
        for (size_t j = i + 1; j < regions_.size(); ++j) {
            // A region already dropped removes no other. For two equal boxes the first test
            // succeeds and the earlier one goes, so one of them stays.
            if (removed[i] || removed[j]) continue;
            if (Inside(regions_[i].boxes.outer, regions_[j].boxes.outer)) removed[i] = true;
            else if (Inside(regions_[j].boxes.outer, regions_[i].boxes.outer)) removed[j] = true;
        }
    std::vector<PDF417Region> kept;
    for (size_t i = 0; i < regions_.size(); ++i)
        if (!removed[i]) kept.push_back(regions_[i]);
    regions_.swap(kept);
    return DET_OK;
}

int CPDF417BarcodeDetect::ExpandRegions() {
    if (regions_.empty()) return DET_OK;
    // The scan images have the prepared page's size.
    IL_IMAGE local = images_->Get(CPDF417BarcodeProcessImage::LocalThreshold);
    if (!local) return DET_FAIL;
    const auto [width, height] = ScanSize();
    const int32_t W1 = int32_t(width) - 1, H1 = int32_t(height) - 1;
    std::vector<PDF417Region> kept;
    // Works on copies, since a region that is too skewed is left out of the new list.
    for (PDF417Region g : regions_) {
        IL_RECT &o = g.boxes.outer, &c = g.boxes.core;
        // How far the ends wander sideways over the rows: the larger of the outer box's overhangs
        // beyond the core at left and right.
        const int32_t skew = std::max(c.left - o.left, o.right - c.right);
        if (skew > 0) {
            const double slope = double(skew) / double(o.bottom + 1 - o.top);
            // The limit is the tangent of 15 degrees; steeper regions are dropped, not corrected.
            if (slope > 0.26794919) continue;
            // A tilted symbol also climbs across its width, so the box needs more height. With 500
            // columns, 100 rows and skew 10 the slope is 0.1 and t = ceil(490 * 0.1 / 1.01) = 49
            // rows at top and bottom.
            const int32_t t = int32_t(std::ceil(double(o.right + 1 - o.left - skew) * slope / (slope * slope + 1)));
            for (IL_RECT *b : {&o, &c, &g.start, &g.stop}) {
                b->top -= t;
                b->bottom += t;
            }
        }
        // A margin of a sixteenth of the stop pattern's width, at least one pixel: a width of 36
        // gives 2.
        int32_t e = (g.stop.right - g.stop.left) >> 4;
        if (e <= 0) e = 1;
        o.right += e;
        c.right += e;
        o.bottom += e;
        c.bottom += e;
        o.left = std::max(0, o.left - e);
        o.top = std::max(0, o.top - e);
        c.left = std::max(0, c.left - e);
        c.top = std::max(0, c.top - e);
        // The pattern boxes get no margin, but the skew step may have moved their top above the
        // page.
        for (IL_RECT *b : {&g.start, &g.stop}) {
            b->left = std::max(0, b->left);
            b->top = std::max(0, b->top);
        }
        // Right and bottom are limited last, after the margin was added, to the last column and
        // row of the page as scanned; DetectPass needs that same view to turn the boxes back.
        for (IL_RECT *b : {&o, &c, &g.start, &g.stop}) {
            b->right = std::min(b->right, W1);
            b->bottom = std::min(b->bottom, H1);
        }
        kept.push_back(g);
    }
    regions_.swap(kept);
    return DET_OK;
}

}  // namespace BarcodeDetector
