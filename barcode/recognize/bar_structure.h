// A cheap look at a region before the engines are asked for symbols that
// are read along scan lines.
//
//   ElementsToLookFor  the run of bars and spaces the asked symbologies need; 0: no look
//   MayHoldBars        false only when no scan line of the region can belong to one
#pragma once

#include <vector>

#include "symbread/zeq_barcode.h"
#include "zuvedezo.h"

namespace BarcodeRecognizeObject {

int ElementsToLookFor(const std::vector<ZEQBarcode::tagZEQBARCODE_BARCODETYPE> &types);

// Linear symbols, Aztec and MaxiCode show, along most scan lines across them,
// a run of bars and spaces with narrow bars and narrow spaces of about one
// module among them. A region where fewer than a quarter of the rows (and
// of the columns) show a run of `elements` holds none of them.
bool MayHoldBars(IL_IMAGE region, int elements);

}  // namespace BarcodeRecognizeObject
