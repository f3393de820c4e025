// ROI processes.
//
//   IROIProcess      picks the strategy per location and forwards to it
//   CROIProcessBHP   whole page rotated once, rectangles copied from the copy
//   CROIProcessBLP   a piece around each request rotated and cut
//   PoseOf           angle and centre of a location
#include "roi_process.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "detect_util.h"

namespace BarcodeDetector {

namespace {

// Poses keep radians, which cos and sin take directly, while the library's rotation is given
// degrees.
double Degrees(double a) { return a * 360.0 / kTwoPi; }

// Sets the busy flag for one operation, or reports that it was set.
class BusyGuard {
public:
    // A second caller is turned away at once instead of waiting, because the mutex is locked only
    // after the flag has been won. This also means that one guarded method must not call another
    // on the same object: the inner call would find the flag set and fail.
    BusyGuard(std::atomic<bool> &busy, std::mutex &m) : busy_(busy) {
        bool expected = false;
        taken_ = busy_.compare_exchange_strong(expected, true);
        if (taken_) lock_ = std::unique_lock<std::mutex>(m);
    }
    // Only the guard that won the flag clears it; otherwise a refused caller would end someone
    // else's operation. The mutex is released first, so whoever wins the flag next does not block
    // on it.
    ~BusyGuard() {
        if (taken_) {
            lock_.unlock();
            busy_.store(false);
        }
    }
    bool taken() const { return taken_; }

private:
    std::atomic<bool> &busy_;
    std::unique_lock<std::mutex> lock_;
    bool taken_ = false;
};

IL_IMAGE Rotated(IL_IMAGE img, double angle) { return IL_Rotate_2(img, 0, 0, nullptr, nullptr, Degrees(angle)); }

}  // namespace

BarcodePose PoseOf(const CInnerBarcodeLocation &loc) {
    BarcodePose p{};
    LocationDetail d{};
    if (loc.HasDetail() && loc.GetDetail(&d) == DET_OK) {
        p.angle = d.angle;
        p.cx = d.cx;
        p.cy = d.cy;
        return p;
    }
    loc.GetAngle(&p.angle);
    IL_RECT r{};
    loc.GetRect(&r);
    // The sum is made in 64 bits so that large coordinates cannot overflow. The shift rounds down:
    // 10 and 21 give 15.
    p.cx = int32_t((int64_t(r.left) + r.right) >> 1);
    p.cy = int32_t((int64_t(r.top) + r.bottom) >> 1);
    return p;
}

// ---- IROIProcess ----

IROIProcess::~IROIProcess() { delete strategy_; }

// Keeps one strategy for as long as the image handle stays the same, which lets the whole-page
// strategy reuse its rotated copy. The choice therefore depends on the first location prepared for
// an image; later locations on that image do not change it, whatever their size.
int IROIProcess::Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location) {
    if (!image || !location) return DET_PARAM;
    if (strategy_) {
        // A strategy in the middle of an operation must not be deleted, so the request fails and
        // the caller may try again.
        if (strategy_->IsBusy()) return DET_FAIL;
        if (strategy_->IsSameImage(image)) return strategy_->Prepare(image, location);
        delete strategy_;
        strategy_ = nullptr;
    }
    int64_t area = 0;
    LocationDetail d{};
    if (location->HasDetail() && location->GetDetail(&d) == DET_OK) {
        area = int64_t(d.width) * d.height;
    } else {
        IL_RECT r{};
        location->GetRect(&r);
        area = int64_t(r.right - r.left) * (r.bottom - r.top);
    }
    const int64_t image_area = int64_t(IL_GetWidth(image)) * IL_GetHeight(image);
    // On a 1000 by 800 page, a 700 by 600 barcode covers 0.525 and selects whole-page rotation,
    // while 600 by 600 covers 0.45 and selects local rotation. An image without area skips the
    // division and also goes local.
    const bool whole = image_area > 0 && std::fabs(double(area) / double(image_area)) > 0.5;
    if (whole)
        strategy_ = new (std::nothrow) CROIProcessBHP;
    else
        strategy_ = new (std::nothrow) CROIProcessBLP;
    if (!strategy_) return DET_NOT_MADE;
    return strategy_->Prepare(image, location);
}

bool IROIProcess::IsBusy() const { return strategy_ && strategy_->IsBusy(); }
bool IROIProcess::IsReady() const { return strategy_ && strategy_->IsReady(); }
bool IROIProcess::IsSameImage(IL_IMAGE image) const { return strategy_ && strategy_->IsSameImage(image); }

IL_IMAGE IROIProcess::GetROI(const IL_RECT *r) {
    if (!strategy_ || strategy_->IsBusy() || !strategy_->IsReady()) return nullptr;
    return strategy_->GetROI(r);
}

// The strategy object stays but forgets its image, so IsSameImage turns false and the next Prepare
// chooses a strategy afresh.
int IROIProcess::Clear() {
    if (!strategy_) return DET_OK;
    if (strategy_->IsBusy()) return DET_FAIL;
    return strategy_->Clear();
}

// ---- CROIProcessBHP ----

CROIProcessBHP::~CROIProcessBHP() { (void)Clear(); }

void CROIProcessBHP::ReleaseRotated() {
    // At angle zero rotated_ is only an alias of the caller's page, which must not be freed here.
    if (rotated_ && rotated_ != image_) IL_FreeImage(rotated_);
    rotated_ = nullptr;
}

// Brings the rotated copy up to date and finds the barcode's centre on it, in x_ and y_. If the
// rotation fails, rotated_ stays null, so IsReady is false and the next Prepare tries again.
int CROIProcessBHP::TakePose() {
    const BarcodePose p = PoseOf(*location_);
    // The copy is reused only when the new location has the same angle.
    if (!rotated_ || p.angle != angle_) {
        ReleaseRotated();
        angle_ = p.angle;
        if (p.angle == 0.0) {
            rotated_ = image_;
        } else {
            rotated_ = Rotated(image_, p.angle);
            if (!rotated_) return DET_FAIL;
        }
    }
    if (p.angle == 0.0) {
        x_ = p.cx;
        y_ = p.cy;
        return DET_OK;
    }
    const int32_t W = int32_t(IL_GetWidth(image_)), H = int32_t(IL_GetHeight(image_));
    const int32_t Wr = int32_t(IL_GetWidth(rotated_)), Hr = int32_t(IL_GetHeight(rotated_));
    // The centre's offset from the page middle is turned by the angle and added to the middle of
    // the copy. For a 1000 by 800 page, a quarter turn and a copy of 800 by 1000, centre (700,
    // 400) has offset (200, 0), which turns to (0, 200) and lands at (400, 700).
    const double dx = p.cx - (W >> 1), dy = p.cy - (H >> 1);
    x_ = int32_t(std::trunc(dx * std::cos(p.angle) - dy * std::sin(p.angle))) + (Wr >> 1);
    y_ = int32_t(std::trunc(dx * std::sin(p.angle) + dy * std::cos(p.angle))) + (Hr >> 1);
    return DET_OK;
}

int CROIProcessBHP::Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location) {
    if (!image || !location) return DET_PARAM;
    BusyGuard g(busy_, mutex_);
    if (!g.taken()) return DET_FAIL;
    if (image_ != image) {
        // This must come before image_ changes: the alias test in ReleaseRotated compares with the
        // old page, and would otherwise free it.
        ReleaseRotated();
        image_ = image;
    }
    location_ = location;
    return TakePose();
}

IL_IMAGE CROIProcessBHP::GetROI(const IL_RECT *r) {
    BusyGuard g(busy_, mutex_);
    if (!g.taken() || !IsReady() || !r || r->left > r->right || r->top > r->bottom) return nullptr;
    const IL_RECT box{r->left + x_, r->top + y_, r->right + x_, r->bottom + y_};
    // A box that crosses the edge of the copy is refused, not clipped as in CROIProcessBLP. Right
    // and bottom are exclusive, so they may equal the width and height.
    if (box.left < 0 || box.top < 0 || box.right > int32_t(IL_GetWidth(rotated_)) ||
        box.bottom > int32_t(IL_GetHeight(rotated_)))
        return nullptr;
    return IL_CopyRect(rotated_, &box, 0, nullptr, nullptr);
}

int CROIProcessBHP::Clear() {
    BusyGuard g(busy_, mutex_);
    if (!g.taken()) return DET_FAIL;
    ReleaseRotated();
    image_ = nullptr;
    location_.reset();
    x_ = y_ = 0;
    angle_ = 0.0;
    return DET_OK;
}

// ---- CROIProcessBLP ----

CROIProcessBLP::~CROIProcessBLP() { (void)Clear(); }

int CROIProcessBLP::Prepare(IL_IMAGE image, const std::shared_ptr<CInnerBarcodeLocation> &location) {
    if (!image || !location) return DET_PARAM;
    BusyGuard g(busy_, mutex_);
    if (!g.taken()) return DET_FAIL;
    // Nothing is rotated here. The handle is kept without a copy, so the page must stay alive
    // until the last GetROI.
    image_ = image;
    location_ = location;
    return DET_OK;
}

IL_IMAGE CROIProcessBLP::GetROI(const IL_RECT *r) {
    BusyGuard g(busy_, mutex_);
    if (!g.taken() || !IsReady() || !r || r->left > r->right || r->top > r->bottom) return nullptr;
    const int32_t w = r->right - r->left, h = r->bottom - r->top, hw = w >> 1, hh = h >> 1;
    int32_t mx = (r->left + r->right) >> 1, my = (r->top + r->bottom) >> 1;
    const BarcodePose p = PoseOf(*location_);
    const double a = p.angle, c = std::cos(a), s = std::sin(a);
    if (a != 0.0) {
        // Turns the middle of the request from the barcode's frame back to the page, the reverse
        // of the turn in TakePose. With a quarter turn, (10, 0) becomes (0, -10), ten rows above
        // the barcode's centre.
        const int32_t tx = int32_t(std::trunc(mx * c + my * s)), ty = int32_t(std::trunc(-mx * s + my * c));
        mx = tx;
        my = ty;
    }
    const int32_t W = int32_t(IL_GetWidth(image_)), H = int32_t(IL_GetHeight(image_));
    IL_RECT b{p.cx + mx - hw, p.cy + my - hh, 0, 0};
    // Adding the full size to left, not half of it to the middle, keeps odd sizes exact: w = 5
    // gives hw = 2 and columns from middle - 2 up to middle + 3, exclusive.
    b.right = b.left + w;
    b.bottom = b.top + h;
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, W);
    b.bottom = std::min(b.bottom, H);
    if (b.right < b.left || b.bottom < b.top) return nullptr;
    const bool empty = b.right == 0 || b.bottom == 0;
    if (a == 0.0) return empty ? nullptr : IL_CopyRect(image_, &b, 0, nullptr, nullptr);
    if (empty) return nullptr;
    const int32_t bx = (b.left + b.right) >> 1, by = (b.top + b.bottom) >> 1;
    // Corners are taken relative to the middle of the box because the turn is about that point; bx
    // and by are added back afterwards. The last cut is made around the middle of the turned
    // piece, so it relies on the crop being centred on the request.
    const int32_t cxs[4] = {b.left - bx, b.right - bx, b.left - bx, b.right - bx};
    const int32_t cys[4] = {b.top - by, b.top - by, b.bottom - by, b.bottom - by};
    const IL_RECT t = TurnedCorners(cxs, cys, a);
    const IL_RECT b2 = ClipSymmetric({bx + t.left, by + t.top, bx + t.right, by + t.bottom}, W, H);
    IL_IMAGE crop = IL_CopyRect(image_, &b2, 0, nullptr, nullptr);
    if (!crop) return nullptr;
    IL_IMAGE turned = Rotated(crop, a);
    if (crop != image_) IL_FreeImage(crop);
    if (!turned) return nullptr;
    const int32_t Wt = int32_t(IL_GetWidth(turned)), Ht = int32_t(IL_GetHeight(turned));
    // Cuts the requested size around the middle and limits it to the piece. A turned piece of 300
    // by 200 and a request of 100 by 40 give columns 100 to 200 and rows 80 to 120.
    const IL_RECT out{std::max(0, (Wt >> 1) - hw), std::max(0, (Ht >> 1) - hh), std::min(Wt, (Wt >> 1) - hw + w),
                      std::min(Ht, (Ht >> 1) - hh + h)};
    IL_IMAGE result = IL_CopyRect(turned, &out, 0, nullptr, nullptr);
    // The piece is freed unless the cut handed back the same handle or it is the caller's page.
    if (turned != result && turned != image_) IL_FreeImage(turned);
    return result;
}

int CROIProcessBLP::Clear() {
    BusyGuard g(busy_, mutex_);
    if (!g.taken()) return DET_FAIL;
    image_ = nullptr;
    location_.reset();
    return DET_OK;
}

}  // namespace BarcodeDetector
