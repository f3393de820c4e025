// Barcode locations, the handles callers read them through, and location lists.
#pragma once

#include <memory>
#include <vector>

#include "detect_types.h"

namespace BarcodeDetector {

// Read-only view of one location. Getters with an output pointer return a status and write through
// the pointer only on success; the others return their value directly.
class IBarcodeLocation {
public:
    // Virtual, so deleting a handle through this interface also runs the destructor that drops its
    // share of the location.
    virtual ~IBarcodeLocation() = default;
    virtual int GetLocType() const = 0;
    virtual int GetRect(IL_RECT *out) const = 0;
    virtual int GetRectD(RectD *out) const = 0;
    virtual int GetAngle(double *out) const = 0;
    virtual int GetAngleDegrees(double *out) const = 0;
    virtual int GetSubRectCount() const = 0;
    virtual int GetSubRect(IL_RECT *out, int index) const = 0;
    virtual int GetSubRectD(RectD *out, int index) const = 0;
    virtual bool HasDetail() const = 0;
    virtual int GetDetail(LocationDetail *out) const = 0;
    virtual int GetDetailCount() const = 0;
    virtual int GetDetailAt(LocationDetail *out, int index) const = 0;
};

// Read-only view of a list; valid indexes run from 0 to GetCount() - 1.
class IBarcodeLocationList {
public:
    virtual ~IBarcodeLocationList() = default;
    virtual int GetCount() const = 0;
    virtual int GetLocation(IBarcodeLocation **out, unsigned index) const = 0;
};

// A located barcode as the detectors fill it.
class CInnerBarcodeLocation : public virtual IBarcodeLocation {
public:
    CInnerBarcodeLocation();
    // Explicit, so a plain rectangle does not turn into a location unnoticed in a call.
    explicit CInnerBarcodeLocation(const IL_RECT &rect);

    int GetLocType() const override { return type_; }
    int GetRect(IL_RECT *out) const override;
    int GetRectD(RectD *out) const override;
    int GetAngle(double *out) const override;
    int GetAngleDegrees(double *out) const override;
    // The upper bound for the index of GetSubRect and GetSubRectD, which refuse an index equal to
    // it.
    int GetSubRectCount() const override { return int(subrects_.size()); }
    int GetSubRect(IL_RECT *out, int index) const override;
    int GetSubRectD(RectD *out, int index) const override;
    bool HasDetail() const override { return has_detail_; }
    int GetDetail(LocationDetail *out) const override;
    int GetDetailCount() const override { return int(details_.size()); }
    int GetDetailAt(LocationDetail *out, int index) const override;
    // Not part of IBarcodeLocation, so code that holds only the interface cannot read the score.
    double GetScore() const { return score_; }

    void Reset();
    int SetLocType(int type);
    int SetRect(const IL_RECT &rect);
    // The sides are cut to whole pixels, so GetRectD afterwards returns whole numbers.
    int SetRectD(const RectD &rect);
    int SetScore(double score);
    int SetAngle(const double *angle);
    int SetSubRects(const std::vector<IL_RECT> &rects);
    int SetSubRects(const IL_RECT *rects, int count);
    int SetSubRectsD(const RectD *rects, int count);
    int SetSubRectsD(const std::vector<RectD> &rects);
    int AddSubRects(const std::vector<IL_RECT> &rects);
    int AddSubRects(const IL_RECT *rects, int count);
    int AddSubRectsD(const RectD *rects, int count);
    int AddSubRectsD(const std::vector<RectD> &rects);
    // Also overwrites the rectangle and the angle. Among SetRect, SetAngle and SetDetail the last
    // call wins, so a rectangle that must differ from the detail's bounds has to be set
    // afterwards.
    int SetDetail(const LocationDetail *detail);
    void ClearDetail();
    int SetDetails(const std::vector<LocationDetail> &details);
    int AddDetails(const std::vector<LocationDetail> &details);
    // Empties the list of details; the single detail behind HasDetail is dropped by ClearDetail.
    void ClearDetails() { details_.clear(); }

private:
    IL_RECT rect_;
    int32_t type_;
    // In radians; GetAngleDegrees converts on each read.
    double angle_;
    double score_;
    std::vector<IL_RECT> subrects_;
    // Tells whether detail_ was set. While it is false GetDetail fails and detail_ is zero except
    // for its size field.
    bool has_detail_;
    LocationDetail detail_;
    // Independent of detail_ and has_detail_: filling this list does not make HasDetail true.
    std::vector<LocationDetail> details_;
};

// The handle a caller receives: shares the inner location.
class CInterfaceBarcodeLocation : public virtual IBarcodeLocation {
public:
    int GetLocType() const override;
    int GetRect(IL_RECT *out) const override;
    int GetRectD(RectD *out) const override;
    int GetAngle(double *out) const override;
    int GetAngleDegrees(double *out) const override;
    int GetSubRectCount() const override;
    int GetSubRect(IL_RECT *out, int index) const override;
    int GetSubRectD(RectD *out, int index) const override;
    bool HasDetail() const override;
    int GetDetail(LocationDetail *out) const override;
    int GetDetailCount() const override;
    int GetDetailAt(LocationDetail *out, int index) const override;
    int SetLocation(const std::shared_ptr<CInnerBarcodeLocation> &location);

private:
    // Null until SetLocation succeeds. As the location is shared and not copied, later changes to
    // it show through the handle, and it outlives its removal from the list.
    std::shared_ptr<CInnerBarcodeLocation> inner_;
};

// Holds shares, so one location may stand in several lists. There is no lock here: threads that
// change the same list have to be kept apart by the caller.
class CBarcodeLocationList : public virtual IBarcodeLocationList {
public:
    int GetCount() const override { return int(entries_.size()); }
    // Each call hands out a new handle, released with DestroyLocation.
    int GetLocation(IBarcodeLocation **out, unsigned index) const override;
    bool AddLocation(const std::shared_ptr<CInnerBarcodeLocation> &location);
    bool RemoveAt(unsigned index);
    int GetLocTypeAt(unsigned index) const;
    bool Clear();

private:
    // Holds no null entries, because AddLocation, the only way in, refuses them.
    std::vector<std::shared_ptr<CInnerBarcodeLocation>> entries_;
};

// Objects handed to callers are remembered by kind, so the manager's
// Destroy* calls can refuse a pointer of another kind without reading it.
enum class HandedKind { Detector, LocationList, Location };
// Pass exactly the address the caller will hand back, which is the interface pointer, since the
// lookup compares addresses.
void RegisterHanded(const void *object, HandedKind kind);
// True (and forgotten) when `object` was handed out as `kind`.
bool ForgetHanded(const void *object, HandedKind kind);

}  // namespace BarcodeDetector
