// Learned detector.
//
//   CMLBarcodeParameter      file check only
//   CMLBarcodeProcessImage   the work image
//   CMLBarcodeDetect         model pass, boxes by class, skew refinement and second pass, post-processes
#include "ml_detect.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <new>

#include "detect_util.h"
#include "pdf417_postprocess.h"
#include "rect_bounds.h"
#include "register/il_engines.h"

namespace BarcodeDetector {

namespace {

constexpr double kPi = 3.141592653589793;

// Engine interface positions.
constexpr int kEngineCreateTensor = 3, kEngineDetect = 15, kTensorGetData = 3, kRelease = 0;

// Hands the image's own flags to the conversion. The result may be null, so callers test it.
IL_IMAGE ConvertTo(IL_IMAGE img, int type) {
    IL_CONVERT_OPTIONS opt{img->flags, nullptr};
    return IL_Convert(img, type, &opt, 0, nullptr, nullptr);
}

// Lets a unique_ptr give a tensor back through its own interface, so the early returns in RunModel
// still release it.
struct TensorRelease {
    void operator()(void *t) const {
        if (t) ilreg::nn_call(t, kRelease);
    }
};
using Tensor = std::unique_ptr<void, TensorRelease>;

// A model value as an int, or false when it is not a finite number an int holds.
bool ToInt(float v, int32_t &out) {
    // Casting a float outside the int32_t range is undefined, so the range is tested first.
    // 2147483520 is the largest float below 2^31, and the limits themselves are refused too.
    if (!std::isfinite(v) || v >= 2147483520.0f || v <= -2147483520.0f) return false;
    out = int32_t(v);  // truncates toward zero
    return true;
}

}  // namespace

// ---- CMLBarcodeParameter ----

int CMLBarcodeParameter::Load(const char *path) {
    if (!path) return DET_PARAM;
    if (!*path) return DET_FAIL;
    // Opening for reading and writing separates a file that cannot be opened, DET_OPEN, from one
    // that does not parse, DET_FAIL. A file without write permission therefore also gives
    // DET_OPEN.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return DET_OPEN;
    ::close(fd);
    pugi::xml_document doc;
    return doc.load_file(path) ? DET_OK : DET_FAIL;
}

// ---- CMLBarcodeProcessImage ----

void CMLBarcodeProcessImage::Set(IL_IMAGE img) {
    // This object owns the image it holds and frees it when another replaces it. Setting the same
    // image again must not free it.
    if (image_ && image_ != img) IL_FreeImage(image_);
    image_ = img;
}

// Ownership passes to the caller; the member is nulled so that a later Set does not free the
// image.
IL_IMAGE CMLBarcodeProcessImage::Detach() {
    IL_IMAGE img = image_;
    image_ = nullptr;
    return img;
}

// ---- CMLBarcodeDetect ----

CMLBarcodeDetect::CMLBarcodeDetect() { (void)Initialize(); }

CMLBarcodeDetect::~CMLBarcodeDetect() {
    ResetQuietly();
    postprocesses_.clear();
}

// The outcome of loading the parameter file is ignored, so a missing file does not stop the setup.
int CMLBarcodeDetect::Initialize() {
    parameter_ = std::make_shared<CMLBarcodeParameter>();
    (void)parameter_->Load(kParameterFile);
    process_image_ = std::make_shared<CMLBarcodeProcessImage>();
    // Indexing creates a missing list, so each type number from LOC_ONED to LOC_ALL has an empty
    // one before the first model pass.
    for (int t = LOC_ONED; t <= LOC_ALL; ++t) typed_[t].clear();
    // Maps the model's class numbers to location types. Detect skips records whose class is not in
    // this table.
    class_table_ = {{0, LOC_ONED}, {1, LOC_QRCODE}, {2, LOC_TWOD}, {3, LOC_PDF417}};
    postprocesses_[LOC_ONED] = std::make_shared<OneDLocPostProcess>();
    postprocesses_[LOC_TWOD] = std::make_shared<TwoDLocPostProcess>();
    postprocesses_[LOC_PDF417] = std::make_shared<PDF417LocPostProcess>(0.2, 0.5);
    postprocesses_[LOC_QRCODE] = std::make_shared<QRLocPostProcess>();
    return DET_OK;
}

void CMLBarcodeDetect::ResetParameterAndImages() {
    (void)parameter_->SetDefaults();
    process_image_->Clear();
}

// Builds a top-down RGB24 image in BGR order from the source picture. The old work image is
// dropped first, so after a failure there is none.
int CMLBarcodeDetect::PrepareWorkImage() {
    if (!HasImage()) return DET_PARAM;
    process_image_->Clear();
    // The flip below works in place, so it must run on a copy and not on the caller's picture.
    IL_IMAGE copy = IL_CopyRect(*image_, nullptr, 0, nullptr, nullptr);
    if (!copy) return DET_NOT_MADE;
    copy->flags &= ~IL_FLAG_HANDOVER;
    const bool bgr = (copy->flags & IL_FLAG_BGR) != 0, bottom_up = (copy->flags & IL_FLAG_BOTTOMUP) != 0;
    if (!bgr || bottom_up) {
        const int rc = IL_FlipInPlace(copy, bgr ? 0 : 1, bottom_up ? 1 : 0);
        if (rc != DET_OK) {
            IL_FreeImage(copy);
            return rc;
        }
    }
    if (copy->block->type != IL_TYPE_RGB24) {
        IL_IMAGE colour = ConvertTo(copy, IL_TYPE_RGB24);
        // The conversion may return its input, which must not be freed then. If it returns null,
        // this line still frees the copy before the error return.
        if (colour != copy) IL_FreeImage(copy);
        if (!colour) return DET_NOT_MADE;
        copy = colour;
    }
    process_image_->Set(copy);
    return DET_OK;
}

// Runs the model on one image and returns its output as a flat row of floats. DET_OK with no
// values means that the output could not be read or had another layout. input_failed separates a
// tensor that could not be created from a failing model run.
int CMLBarcodeDetect::RunModel(IL_IMAGE img, std::vector<float> &values, bool *input_failed) {
    values.clear();
    if (input_failed) *input_failed = false;
    void *engine = ilreg::nn_engine();
    if (!engine) return DET_PARAM;
    const IL_IMAGE_BLOCK *b = img->block;
    ilreg::NNTensorDesc in_desc{int32_t(b->height), int32_t(b->width), int32_t(b->stride), 0,
                                b->type == IL_TYPE_RGB24 ? 3 : 1};
    void *raw_in = nullptr;
    if (ilreg::nn_call(engine, kEngineCreateTensor, static_cast<const void *>(&in_desc), 20,
                       static_cast<const void *>(b->rows), 0, &raw_in) != 0 ||
        !raw_in) {
        if (input_failed) *input_failed = true;
        return DET_FAIL;
    }
    Tensor input(raw_in);
    void *raw_out = nullptr;
    const int rc = ilreg::nn_call(engine, kEngineDetect, raw_in, &raw_out, 0);
    input.reset();
    if (rc != 0 || !raw_out) {
        if (raw_out) TensorRelease()(raw_out);
        return DET_FAIL;
    }
    Tensor output(raw_out);
    ilreg::NNTensorDesc desc{};
    const void *data = nullptr;
    if (ilreg::nn_call(raw_out, kTensorGetData, &desc, 20, &data) != 0 || !data) return DET_OK;
    // Only what the description says the tensor holds, and only float data.
    if (desc.rows < 0 || desc.cols < 0 || desc.depth != 5) return DET_OK;
    // The product is formed in 64 bits, where two non-negative int32_t factors cannot overflow;
    // the next line then caps the amount copied.
    const uint64_t n = uint64_t(desc.rows) * uint64_t(desc.cols);
    if (n > (uint64_t(1) << 26)) return DET_OK;
    const float *f = static_cast<const float *>(data);
    try {
        // The values are copied because the output tensor, which owns the data, is released on
        // return.
        values.assign(f, f + n);
    } catch (const std::bad_alloc &) {
        values.clear();
    }
    return DET_OK;
}

// Turns model records into typed locations, refines them, runs the post-process of each type and
// appends everything to results_. Failures in refinement or post-processing are ignored; a missing
// engine, work image or first model pass ends the call before results_ is touched.
int CMLBarcodeDetect::Detect() {
    if (!ilreg::nn_engine()) return DET_PARAM;
    if (!process_image_->Get() && (PrepareWorkImage() != DET_OK || !process_image_->Get())) return DET_FAIL;
    IL_IMAGE work = process_image_->Get();
    const int32_t W = int32_t(work->block->width), H = int32_t(work->block->height);

    std::vector<float> v;
    for (auto &e : typed_) e.second.clear();
    if (RunModel(work, v, nullptr) != DET_OK) return DET_FAIL;
    // A record is six floats: class, x, y, width, height, score. An incomplete record at the end
    // is ignored, so 14 values give two records.
    for (size_t i = 0; i + 6 <= v.size(); i += 6) {
        int32_t cls, x0, y0, x1, y1;
        if (!ToInt(v[i], cls)) continue;
        const auto it = class_table_.find(cls);
        if (it == class_table_.end()) continue;
        const float x = v[i + 1], y = v[i + 2], w = v[i + 3], h = v[i + 4];
        if (!ToInt(x, x0) || !ToInt(y, y0) || !ToInt(x + w, x1) || !ToInt(y + h, y1) || !std::isfinite(v[i + 5]))
            continue;
        // Grows the box by one pixel on each side and keeps it on the page. With x = 10.6 and w =
        // 20.7, x0 is 10 and x1 is 31, so the sides become 9 and 32 on a wide enough page.
        IL_RECT r{std::max(0, x0 - 1), std::max(0, y0 - 1), std::min(W - 1, x1 + 1), std::min(H - 1, y1 + 1)};
        if (r.right <= r.left || r.bottom <= r.top) continue;  // nothing of it on the page
        auto loc = std::make_shared<CInnerBarcodeLocation>(r);
        loc->SetLocType(it->second);
        loc->SetScore(v[i + 5]);
        typed_[it->second].push_back(loc);
    }
    (void)RefineLocations();
    // Must follow RefineLocations, which can change a location's type and so decides which
    // post-process receives it.
    for (auto &e : typed_) {
        if (e.second.empty()) continue;
        const auto pp = postprocesses_.find(e.first);
        if (pp == postprocesses_.end() || !pp->second) continue;
        (void)pp->second->AssignImage(work);
        (void)pp->second->ExecuteList(e.second);
    }
    for (auto &e : typed_)
        for (auto &loc : e.second) results_.push_back(std::move(loc));
    // The move above left null pointers in these lists, so they are emptied before anything reads
    // them again.
    for (auto &e : typed_) e.second.clear();
    return DET_OK;
}

// For each location, estimates the skew from the edges of a small binary copy, turns the matching
// part of the page upright and runs the model on it again. The record nearest the centre supplies
// type, angle and box. Most failures just leave the location as it stands and go on to the next.
int CMLBarcodeDetect::RefineLocations() {
    IL_IMAGE work = process_image_->Get();
    if (!work) return DET_PARAM;
    const int32_t W = int32_t(work->block->width), H = int32_t(work->block->height);
    for (auto &e : typed_) {
        for (const LocationPtr &loc : e.second) {
            IL_RECT r;
            loc->GetRect(&r);
            if (r.right - r.left <= 6 || r.bottom - r.top <= 6) {
                const double zero = 0.0;
                loc->SetAngle(&zero);
                continue;
            }
            Image piece(IL_CopyRect(work, &r, 0, nullptr, nullptr));
            if (!piece) continue;
            const int pw = int(piece->block->width), ph = int(piece->block->height);
            // Shrinks the shorter side to 64 and keeps the proportions: 300 by 100 becomes 192 by
            // 64. A piece with either side at 64 or less is used at its own size.
            if (ph > 64 && pw > 64) {
                int nw = 64, nh = 64;
                if (ph < pw) nw = int(64.0 * pw / ph);
                else if (ph > pw) nh = int(ph * 64.0 / pw);
                Image small(IL_Resize(piece.get(), nw, nh, 0, nullptr, nullptr));
                if (!small) continue;
                piece = std::move(small);
            }
            IL_IMAGE raw = nullptr;
            if (IL_ApplySmooth(piece.get(), &raw, 10, 0, nullptr, nullptr) != 0 || !raw) continue;
            Image smooth(raw);
            raw = nullptr;
            if (IL_Binarize(smooth.get(), &raw, 4) != 0 || !raw) continue;
            Image bin(raw);
            // The subtraction below works on bytes, so both images need one byte per pixel.
            if (bin->block->type != IL_TYPE_GRAY8) {
                Image gray(ConvertTo(bin.get(), IL_TYPE_GRAY8));
                if (!gray) continue;
                bin = std::move(gray);
            }
            raw = nullptr;
            if (IL_MaxFilter(bin.get(), &raw, 1, 0, nullptr, nullptr) != 0 || !raw) continue;
            Image edges(raw);
            {
                // dilation minus the binary image: the edges of the dark areas
                const IL_IMAGE_BLOCK *bb = bin->block;
                IL_IMAGE_BLOCK *eb = edges->block;
                // Rows may be padded differently in the two images; the smaller buffer size keeps
                // the loop inside both.
                const size_t n = std::min(size_t(eb->stride) * eb->height, size_t(bb->stride) * bb->height);
                for (size_t i = 0; i < n; ++i) eb->rows[i] = uint8_t(eb->rows[i] - bb->rows[i]);
            }
            IL_CROP_REGION region{{1, 1, int32_t(edges->block->width) - 1, int32_t(edges->block->height) - 1}, 0.0, 0};
            IL_IMAGE eimg = edges.get();
            if (IL_EstimateEdgeSkewAngle(&eimg, &region, 1, 360.0) != 0) continue;
            const double a = region.angle;
            const double fm = std::fabs(std::fmod(a, 180.0));
            // Angles within 5 degrees of a multiple of 180 count as straight: 3, 178 and 183 are
            // skipped, 90 goes on. NaN would pass both comparisons, hence the separate finite
            // test.
            if (!std::isfinite(a) || fm < 5 || fm > 175) continue;
            const double rho = a * kPi / 180.0;
            // Stored before the second pass, so the estimate survives if cutting, turning or the
            // input tensor fails.
            loc->SetAngle(&rho);
            if (std::fabs(rho) < 0.08726646259971647) continue;

            loc->GetRect(&r);
            IL_RECT b = RotateRectBounds(r, rho);
            b.left = std::max(0, b.left);
            b.top = std::max(0, b.top);
            b.right = std::min(W, b.right);
            b.bottom = std::min(H, b.bottom);
            Image cut(IL_CopyRect(work, &b, 0, nullptr, nullptr));
            if (!cut) continue;
            Image turned(IL_Rotate_2(cut.get(), 0xFFFFFF, 0, nullptr, nullptr, a));
            if (!turned) continue;
            const int32_t rw = int32_t(turned->block->width), rh = int32_t(turned->block->height);
            std::vector<float> v;
            bool input_failed = false;
            const int rc = RunModel(turned.get(), v, &input_failed);
            if (input_failed) continue;
            // Fewer than six values is not even one record. The second look found nothing, so the
            // estimated angle is withdrawn.
            if (rc != DET_OK || v.size() <= 5) {
                const double zero = 0.0;
                loc->SetAngle(&zero);
                continue;
            }
            const int32_t cx = (b.left + b.right) >> 1, cy = (b.top + b.bottom) >> 1;
            // With the sine of -rho, c and s turn offsets in the upright picture back to the page.
            // For a rho of 90 degrees, c is 0 and s is -1, so an offset of (10, 0) becomes (0,
            // -10).
            const double c = std::cos(rho), s = std::sin(-rho);
            int64_t best = INT_MAX;
            bool taken = false;
            LocationDetail d{};
            for (size_t i = 0; i + 6 <= v.size(); i += 6) {
                int32_t x, y, w, h;
                if (!ToInt(v[i + 1], x) || !ToInt(v[i + 2], y) || !ToInt(v[i + 3], w) || !ToInt(v[i + 4], h)) continue;
                if (w <= 0 || h <= 0) continue;
                // Offset of the record's centre from the picture's centre. In a 200 by 100
                // picture, a 60 by 40 box at (80, 30) has its centre at (110, 50), so dx is 10, dy
                // is 0 and the distance is 10.
                const int64_t dx = int64_t(x) + (w >> 1) - (rw >> 1), dy = int64_t(y) + (h >> 1) - (rh >> 1);
                const int64_t dist = std::llabs(dx) + std::llabs(dy);
                if (dist >= best) continue;  // ties keep the earlier record
                best = dist;
                int32_t cls;
                // A class outside the table leaves the type as it is, but the box of the record is
                // still used.
                if (ToInt(v[i], cls)) {
                    const auto it = class_table_.find(cls);
                    if (it != class_table_.end()) loc->SetLocType(it->second);
                }
                d = LocationDetail{};
                d.size = 56;
                d.angle = rho;
                d.cx = int32_t(cx + c * double(dx) - s * double(dy));
                d.cy = int32_t(cy + s * double(dx) + c * double(dy));
                d.width = w >= rw ? rw - 1 : w;
                d.height = h >= rh ? rh - 1 : h;
                const int32_t hw = d.width >> 1, hh = d.height >> 1;
                // Corners relative to the centre. Subtracting the half from the full size keeps
                // odd sizes whole: a width of 7 runs from -3 to 4.
                const int32_t px[4] = {-hw, d.width - hw, -hw, d.width - hw};
                const int32_t py[4] = {-hh, -hh, d.height - hh, d.height - hh};
                int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
                for (int k = 0; k < 4; ++k) {
                    const int32_t tx = int32_t(c * px[k] - s * py[k]), ty = int32_t(s * px[k] + c * py[k]);
                    x0 = std::min(x0, tx);
                    x1 = std::max(x1, tx);
                    y0 = std::min(y0, ty);
                    y1 = std::max(y1, ty);
                }
                d.bounds = ClipSymmetric(IL_RECT{d.cx + x0, d.cy + y0, d.cx + x1, d.cy + y1}, W, H);
                taken = true;
            }
            // SetDetail copies the record and also replaces the location's rectangle and angle
            // with the detail's bounds and rho.
            if (taken) loc->SetDetail(&d);
        }
    }
    // Locations whose type changed move to the list of their type.
    for (auto &e : typed_) {
        auto &list = e.second;
        // The index stays put after an erase because the next element has moved into its place. A
        // location moved to a list visited later is met again there, and stays since its type now
        // matches.
        for (size_t i = 0; i < list.size();) {
            const int t = list[i]->GetLocType();
            if (t != e.first) {
                typed_[t].push_back(list[i]);
                list.erase(list.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    return DET_OK;
}

}  // namespace BarcodeDetector
