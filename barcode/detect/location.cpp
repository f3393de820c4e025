// Barcode locations, their handles and location lists; the register of
// objects handed to callers.
//
//   CInnerBarcodeLocation       rectangle, type, angle, score, sub-rectangles, details
//   CInterfaceBarcodeLocation   caller's read-only handle sharing an inner location
//   CBarcodeLocationList        ordered shares of inner locations
//   RegisterHanded, ForgetHanded
#include "location.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace BarcodeDetector {

namespace {

// Zeroes the whole record, padding included, and then stores the size. Reset and ClearDetail both
// use it, so a location without a detail holds one fixed state.
LocationDetail EmptyDetail() {
    LocationDetail d;
    std::memset(&d, 0, sizeof d);
    d.size = sizeof(LocationDetail);
    return d;
}

// The casts drop the fraction toward zero, so 10.9 becomes 10 and -0.5 becomes 0. Each side must
// fit an int32_t.
IL_RECT Truncated(const RectD &r) {
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

RectD AsDouble(const IL_RECT &r) { return {double(r.left), double(r.top), double(r.right), double(r.bottom)}; }

// Runs a vector change; lack of memory becomes -32767.
template <class F>
int Guarded(F &&f) {
    // Only lack of memory is turned into a status; another exception thrown by f would pass
    // through to the caller.
    try {
        f();
        return DET_OK;
    } catch (const std::bad_alloc &) {
        return DET_FAIL;
    }
}

// Maps each address handed to a caller to its kind. The mutex guards the map, and both functions
// below hold it for their whole lookup or change.
struct HandedRegister {
    std::mutex mutex;
    std::unordered_map<const void *, HandedKind> objects;
};

// Never destroyed: objects may still be released while the process exits.
HandedRegister &Handed() {
    static HandedRegister *r = new HandedRegister;
    return *r;
}

}  // namespace

// An address that is already present gets the new kind. Growing the map can throw std::bad_alloc,
// which GetLocation catches.
void RegisterHanded(const void *object, HandedKind kind) {
    auto &r = Handed();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects[object] = kind;
}

// Lookup and removal happen under one lock, so when two threads release the same pointer only one
// of them gets true. The pointer serves as a key and is not dereferenced.
bool ForgetHanded(const void *object, HandedKind kind) {
    auto &r = Handed();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.objects.find(object);
    // A pointer known under another kind stays registered, so the matching release call can still
    // find it.
    if (it == r.objects.end() || it->second != kind) return false;
    r.objects.erase(it);
    return true;
}

// ---- CInnerBarcodeLocation ----

CInnerBarcodeLocation::CInnerBarcodeLocation() { Reset(); }

// Reset has to come first because it zeroes rect_; the type stays LOC_UNCLASSIFIED until a
// detector sets it.
CInnerBarcodeLocation::CInnerBarcodeLocation(const IL_RECT &rect) {
    Reset();
    rect_ = rect;
}

void CInnerBarcodeLocation::Reset() {
    rect_ = {0, 0, 0, 0};
    type_ = LOC_UNCLASSIFIED;
    angle_ = 0.0;
    score_ = 1.0;
    subrects_.clear();
    has_detail_ = false;
    detail_ = EmptyDetail();
    details_.clear();
}

int CInnerBarcodeLocation::GetRect(IL_RECT *out) const {
    if (!out) return DET_PARAM;
    *out = rect_;
    return DET_OK;
}

int CInnerBarcodeLocation::GetRectD(RectD *out) const {
    if (!out) return DET_PARAM;
    *out = AsDouble(rect_);
    return DET_OK;
}

int CInnerBarcodeLocation::GetAngle(double *out) const {
    if (!out) return DET_PARAM;
    *out = angle_;
    return DET_OK;
}

// Scales the stored radians to degrees and keeps the remainder of a full turn, so a quarter turn
// reads as 90. The remainder has the sign of the stored angle.
int CInnerBarcodeLocation::GetAngleDegrees(double *out) const {
    if (!out) return DET_PARAM;
    *out = angle_ == 0.0 ? 0.0 : std::fmod(angle_ * 360.0 / kTwoPi, 360.0);
    return DET_OK;
}

// The negative test comes before the cast, since -1 as a size_t would be a huge number. A bad
// index or a null pointer leaves the output untouched.
int CInnerBarcodeLocation::GetSubRect(IL_RECT *out, int index) const {
    if (index < 0 || size_t(index) >= subrects_.size()) return DET_PARAM;
    if (!out) return DET_PARAM;
    *out = subrects_[size_t(index)];
    return DET_OK;
}

int CInnerBarcodeLocation::GetSubRectD(RectD *out, int index) const {
    if (index < 0 || size_t(index) >= subrects_.size()) return DET_PARAM;
    if (!out) return DET_PARAM;
    *out = AsDouble(subrects_[size_t(index)]);
    return DET_OK;
}

// Absence of a detail is tested first, so a location without one answers DET_FAIL even for a null
// pointer.
int CInnerBarcodeLocation::GetDetail(LocationDetail *out) const {
    if (!has_detail_) return DET_FAIL;
    if (!out) return DET_PARAM;
    *out = detail_;
    return DET_OK;
}

int CInnerBarcodeLocation::GetDetailAt(LocationDetail *out, int index) const {
    if (index < 0 || size_t(index) >= details_.size()) return DET_PARAM;
    if (!out) return DET_PARAM;
    *out = details_[size_t(index)];
    return DET_OK;
}

int CInnerBarcodeLocation::SetLocType(int type) {
    type_ = type;
    return DET_OK;
}

int CInnerBarcodeLocation::SetRect(const IL_RECT &rect) {
    rect_ = rect;
    return DET_OK;
}

int CInnerBarcodeLocation::SetRectD(const RectD &rect) {
    rect_ = Truncated(rect);
    return DET_OK;
}

int CInnerBarcodeLocation::SetScore(double score) {
    score_ = score;
    return DET_OK;
}

int CInnerBarcodeLocation::SetAngle(const double *angle) {
    if (!angle) return DET_PARAM;
    double a = std::fmod(*angle, kTwoPi);
    if (a < 0) a += kTwoPi;
    angle_ = a;
    return DET_OK;
}

int CInnerBarcodeLocation::SetSubRects(const std::vector<IL_RECT> &rects) {
    return Guarded([&] { subrects_ = rects; });
}

// A count of zero or less empties the list, and the pointer may then be null.
int CInnerBarcodeLocation::SetSubRects(const IL_RECT *rects, int count) {
    if (count > 0 && !rects) return DET_PARAM;
    return Guarded([&] { subrects_.assign(rects, rects + (count > 0 ? count : 0)); });
}

// The new list is built aside and swapped in at the end, so running out of memory leaves the old
// sub-rectangles in place.
int CInnerBarcodeLocation::SetSubRectsD(const RectD *rects, int count) {
    if (count > 0 && !rects) return DET_PARAM;
    return Guarded([&] {
        std::vector<IL_RECT> v;
        for (int i = 0; i < count; ++i) v.push_back(Truncated(rects[i]));
        subrects_.swap(v);
    });
}

int CInnerBarcodeLocation::SetSubRectsD(const std::vector<RectD> &rects) {
    return SetSubRectsD(rects.data(), int(rects.size()));
}

int CInnerBarcodeLocation::AddSubRects(const std::vector<IL_RECT> &rects) {
    return Guarded([&] { subrects_.insert(subrects_.end(), rects.begin(), rects.end()); });
}

// Unlike SetSubRects, an append of nothing is refused with DET_FAIL, and the list stays as it was.
int CInnerBarcodeLocation::AddSubRects(const IL_RECT *rects, int count) {
    if (count <= 0 || !rects) return DET_FAIL;
    return Guarded([&] { subrects_.insert(subrects_.end(), rects, rects + count); });
}

int CInnerBarcodeLocation::AddSubRectsD(const RectD *rects, int count) {
    if (count <= 0 || !rects) return DET_FAIL;
    return Guarded([&] {
        for (int i = 0; i < count; ++i) subrects_.push_back(Truncated(rects[i]));
    });
}

// An empty vector is answered here because the pointer form would report a count of 0 as DET_FAIL.
int CInnerBarcodeLocation::AddSubRectsD(const std::vector<RectD> &rects) {
    if (rects.empty()) return DET_OK;
    return AddSubRectsD(rects.data(), int(rects.size()));
}

// The caller's size field decides how many bytes are copied. A shorter record leaves the remaining
// fields zero and a longer one is cut to this structure. The detail's angle and bounds then
// replace the location's own.
int CInnerBarcodeLocation::SetDetail(const LocationDetail *detail) {
    if (!detail || detail->size == 0) return DET_FAIL;
    std::memset(&detail_, 0, sizeof detail_);
    std::memcpy(&detail_, detail, detail->size < sizeof detail_ ? detail->size : sizeof detail_);
    detail_.size = sizeof(LocationDetail);
    has_detail_ = true;
    angle_ = detail_.angle;
    rect_ = detail_.bounds;
    return DET_OK;
}

// The angle and rectangle that SetDetail took from the record remain, and so does the separate
// details_ list.
void CInnerBarcodeLocation::ClearDetail() {
    has_detail_ = false;
    detail_ = EmptyDetail();
}

int CInnerBarcodeLocation::SetDetails(const std::vector<LocationDetail> &details) {
    return Guarded([&] { details_ = details; });
}

int CInnerBarcodeLocation::AddDetails(const std::vector<LocationDetail> &details) {
    return Guarded([&] { details_.insert(details_.end(), details.begin(), details.end()); });
}

// ---- CInterfaceBarcodeLocation ----

int CInterfaceBarcodeLocation::GetLocType() const { return inner_ ? inner_->GetLocType() : LOC_UNCLASSIFIED; }
// Without an inner location the getters that fill an output answer DET_FAIL, while the counts
// below answer 0.
int CInterfaceBarcodeLocation::GetRect(IL_RECT *out) const { return inner_ ? inner_->GetRect(out) : DET_FAIL; }
int CInterfaceBarcodeLocation::GetRectD(RectD *out) const { return inner_ ? inner_->GetRectD(out) : DET_FAIL; }
int CInterfaceBarcodeLocation::GetAngle(double *out) const { return inner_ ? inner_->GetAngle(out) : DET_FAIL; }
int CInterfaceBarcodeLocation::GetAngleDegrees(double *out) const {
    return inner_ ? inner_->GetAngleDegrees(out) : DET_FAIL;
}
int CInterfaceBarcodeLocation::GetSubRectCount() const { return inner_ ? inner_->GetSubRectCount() : 0; }
int CInterfaceBarcodeLocation::GetSubRect(IL_RECT *out, int index) const {
    return inner_ ? inner_->GetSubRect(out, index) : DET_FAIL;
}
int CInterfaceBarcodeLocation::GetSubRectD(RectD *out, int index) const {
    return inner_ ? inner_->GetSubRectD(out, index) : DET_FAIL;
}
bool CInterfaceBarcodeLocation::HasDetail() const { return inner_ && inner_->HasDetail(); }
int CInterfaceBarcodeLocation::GetDetail(LocationDetail *out) const {
    return inner_ ? inner_->GetDetail(out) : DET_FAIL;
}
int CInterfaceBarcodeLocation::GetDetailCount() const { return inner_ ? inner_->GetDetailCount() : 0; }
int CInterfaceBarcodeLocation::GetDetailAt(LocationDetail *out, int index) const {
    return inner_ ? inner_->GetDetailAt(out, index) : DET_FAIL;
}

// A null share is refused and the handle keeps the location it already had.
int CInterfaceBarcodeLocation::SetLocation(const std::shared_ptr<CInnerBarcodeLocation> &location) {
    if (!location) return DET_FAIL;
    inner_ = location;
    return DET_OK;
}

// ---- CBarcodeLocationList ----

int CBarcodeLocationList::GetLocation(IBarcodeLocation **out, unsigned index) const {
    // The caller's pointer must be null on entry, so a handle it still holds is not overwritten
    // and lost.
    if (!out || *out || index >= entries_.size()) return DET_PARAM;
    auto *handle = new (std::nothrow) CInterfaceBarcodeLocation;
    if (!handle) return DET_FAIL;
    handle->SetLocation(entries_[index]);
    // With virtual inheritance the interface part can lie at another address than the object. The
    // register must hold the address the caller receives, or ForgetHanded would not find it.
    IBarcodeLocation *iface = handle;
    try {
        RegisterHanded(iface, HandedKind::Location);
    } catch (const std::bad_alloc &) {
        // An unregistered handle could not be recognised on release, so it is deleted here and the
        // caller's pointer stays null.
        delete handle;
        return DET_FAIL;
    }
    *out = iface;
    return DET_OK;
}

// Refusing null here is what lets GetLocTypeAt dereference an entry without a test.
bool CBarcodeLocationList::AddLocation(const std::shared_ptr<CInnerBarcodeLocation> &location) {
    if (!location) return false;
    try {
        entries_.push_back(location);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool CBarcodeLocationList::RemoveAt(unsigned index) {
    if (index >= entries_.size()) return false;
    // Later entries move down by one index. Handles already given out keep their own share of the
    // removed location.
    entries_.erase(entries_.begin() + index);
    return true;
}

int CBarcodeLocationList::GetLocTypeAt(unsigned index) const {
    return index < entries_.size() ? entries_[index]->GetLocType() : LOC_NO_ENTRY;
}

bool CBarcodeLocationList::Clear() {
    entries_.clear();
    return true;
}

}  // namespace BarcodeDetector
