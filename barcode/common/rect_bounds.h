// Rectangle geometry shared by the barcode detectors and the recognition
// pipeline: the bounds of a rectangle turned about its centre.
#pragma once

#include "zuvedezo.h"

namespace BarcodeDetector {

// Integer bounds of `rect` turned by `angle` radians about its centre. Angles
// within a degree above a multiple of pi leave the rectangle as it is; within a
// degree above an odd multiple of pi/2 too, with *axisChanged set (width and
// height swap). The angle is first brought into [0, 2 pi).
IL_RECT RotateRectBounds(const IL_RECT &rect, double angle, bool *axisChanged = nullptr);

}  // namespace BarcodeDetector
