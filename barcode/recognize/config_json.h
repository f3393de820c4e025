// The configuration documents the image library's barcode requests load:
// the standard recognition pipeline written from a request (or the caller's
// own text), and the detection pipeline. Both are compact, key-sorted JSON,
// so equal requests give equal texts.
#pragma once

#include <string>

#include "zuvedezo/il_barcode.h"

namespace BarcodeRecognizeObject {

// "" when the request is missing or asks for something no document can say.
std::string MakeRecognizeConfigJson(const IL_BARCODE_INPUT *request);
// "" for a missing request; the same text for every other.
std::string MakeDetectConfigJson(const IL_BARCODE_REQUEST *request);

}  // namespace BarcodeRecognizeObject
