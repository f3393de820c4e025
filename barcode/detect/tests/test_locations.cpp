// Locations, handles and lists as callers see them.
#include <gtest/gtest.h>

#include <cmath>

#include "detect_test_util.h"

using namespace BarcodeDetector;

// Angles are kept between 0 and one full turn: -pi/2 + 2 pi = 3 pi/2, read back as 270 degrees. A
// new location starts at 0.
TEST(DetectLocation, AngleIsStoredInOneTurnAndReadInDegrees) {
    CInnerBarcodeLocation loc;
    double deg = -1;
    ASSERT_EQ(loc.GetAngleDegrees(&deg), 0);
    EXPECT_EQ(deg, 0.0);
    const double a = -kHalfPi;
    loc.SetAngle(&a);
    double stored = 0;
    loc.GetAngle(&stored);
    EXPECT_NEAR(stored, 3 * kHalfPi, 1e-12);
    loc.GetAngleDegrees(&deg);
    EXPECT_NEAR(deg, 270.0, 1e-9);
}

// The size field tells how many bytes of the record count. 20 bytes end after cx, so angle and cx
// arrive while cy, width, height and bounds are taken as zero. The location's rectangle follows
// the detail's bounds, so {1, 2, 3, 4} turns into zeros.
TEST(DetectLocation, ShortDetailRecordTakesOnlyItsBytes) {
    CInnerBarcodeLocation loc;
    loc.SetRect({1, 2, 3, 4});
    LocationDetail d{};
    d.size = 20;
    d.angle = 0.5;
    d.cx = 11;
    d.cy = 12;
    d.width = 13;
    d.height = 14;
    d.bounds = {5, 6, 7, 8};
    ASSERT_EQ(loc.SetDetail(&d), 0);
    LocationDetail got{};
    ASSERT_EQ(loc.GetDetail(&got), 0);
    // What is read back is a full record of 56 bytes, however short the one put in was.
    EXPECT_EQ(got.size, 56u);
    EXPECT_EQ(got.angle, 0.5);
    EXPECT_EQ(got.cx, 11);
    EXPECT_EQ(got.cy, 0);
    EXPECT_EQ(got.width, 0);
    EXPECT_EQ(got.height, 0);
    IL_RECT r{};
    loc.GetRect(&r);
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    d.size = 0;
    EXPECT_EQ(loc.SetDetail(&d), -32767);
}

TEST(DetectLocation, IndexChecks) {
    CInnerBarcodeLocation loc;
    const IL_RECT subs[2] = {{0, 0, 1, 1}, {2, 2, 3, 3}};
    loc.SetSubRects(subs, 2);
    IL_RECT r{};
    // With two rectangles the valid indices are 0 and 1, so these are the nearest bad ones on
    // either side.
    for (int bad : {-1, 2}) {
        EXPECT_EQ(loc.GetSubRect(&r, bad), -32765) << bad;
        RectD rd{};
        EXPECT_EQ(loc.GetSubRectD(&rd, bad), -32765) << bad;
    }
    EXPECT_EQ(loc.GetSubRect(&r, 1), 0);
    EXPECT_EQ(r.left, 2);
    LocationDetail d{};
    // No detail at all gives -32767, a bad index -32765.
    EXPECT_EQ(loc.GetDetail(&d), -32767);
    EXPECT_EQ(loc.GetDetailAt(&d, 0), -32765);
}

TEST(DetectLocation, HandleOutlivesListAndDetector) {
    IBarcodeLocation *handle = nullptr;
    {
        // Ownership is shared: after the list is deleted and inner leaves its scope, the handle
        // alone keeps the location alive.
        auto inner = std::make_shared<CInnerBarcodeLocation>(IL_RECT{10, 20, 30, 40});
        inner->SetLocType(LOC_TWOD);
        auto *list = new CBarcodeLocationList;
        ASSERT_TRUE(list->AddLocation(inner));
        EXPECT_FALSE(list->AddLocation(nullptr));
        IBarcodeLocation *taken = reinterpret_cast<IBarcodeLocation *>(0x1);
        EXPECT_EQ(list->GetLocation(&taken, 0), -32765);  // *out already set
        ASSERT_EQ(list->GetLocation(&handle, 0), 0);
        // The list holds one location, as the null one was not added, so index 1 is already out of
        // range.
        EXPECT_EQ(list->GetLocTypeAt(1), -999);
        delete list;
    }
    IL_RECT r{};
    ASSERT_EQ(handle->GetRect(&r), 0);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(handle->GetLocType(), LOC_TWOD);
    void *p = handle;
    EXPECT_EQ(CManager::GetInstance()->DestroyLocation(&p), 0);
    EXPECT_EQ(p, nullptr);
}

// A handle without a location reports type 5 and no sub-rectangles, while its getters fail with
// -32767. Callers have to check the code before they use the value.
TEST(DetectLocation, UnfilledHandle) {
    CInterfaceBarcodeLocation h;
    IL_RECT r{};
    double a;
    LocationDetail d{};
    EXPECT_EQ(h.GetLocType(), 5);
    EXPECT_EQ(h.GetRect(&r), -32767);
    EXPECT_EQ(h.GetAngle(&a), -32767);
    EXPECT_EQ(h.GetDetail(&d), -32767);
    EXPECT_EQ(h.GetSubRectCount(), 0);
    EXPECT_FALSE(h.HasDetail());
    EXPECT_EQ(h.SetLocation(nullptr), -32767);
}

TEST(DetectLocation, ListRemoveKeepsOrder) {
    CBarcodeLocationList list;
    // Removing index 1 leaves 0, 0, 3. Index 3 is then past the end, and the last type has moved
    // up to index 2.
    for (int t : {0, 1, 0, 3}) {
        auto l = std::make_shared<CInnerBarcodeLocation>();
        l->SetLocType(t);
        list.AddLocation(l);
    }
    EXPECT_TRUE(list.RemoveAt(1));
    EXPECT_FALSE(list.RemoveAt(3));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetLocTypeAt(2), 3);
}
