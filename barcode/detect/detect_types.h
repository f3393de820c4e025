// Types shared by the barcode detectors: location types, results, the
// rotated-box record and the floating-point rectangle.
#pragma once

#include <cstdint>

#include "zuvedezo.h"

namespace BarcodeDetector {

// BARCODELOCTYPE
enum BARCODELOCTYPE : int32_t {
    LOC_ONED = 0,
    LOC_TWOD = 1,
    LOC_PDF417 = 2,
    LOC_QRCODE = 3,
    LOC_ALL = 4,  // as a request all types; as an implementation key the learned detector
    LOC_UNCLASSIFIED = 5,
    LOC_NO_ENTRY = -999
};

// Detection methods.
enum : int32_t { METHOD_LEARNED = 0, METHOD_TRADITIONAL = 1 };

// tagIL_RETURN values the detectors answer with.
enum : int {
    DET_OK = 0,
    DET_NOT_MADE = -1,
    DET_OPEN = -3,
    DET_NOT_SUPPORTED = -8,
    DET_PARAM = -32765,
    DET_FAIL = -32767
};

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// The bar-region search's settings and result.
using RegionSearchSettings = IL_CANDIDATE_PARAM;
using CandidateRegionList = IL_CANDIDATE_REGION_LIST;

struct RectD {
    double left, top, right, bottom;
};

// The rotated box of a location; copied whole, 56 bytes.
struct LocationDetail {
    uint32_t size;
    double angle;  // radians
    int32_t cx, cy;
    uint8_t reserved[8];
    int32_t width, height;
    IL_RECT bounds;
};
static_assert(sizeof(LocationDetail) == 56, "the detail record is 56 bytes");

}  // namespace BarcodeDetector
