// Symbology and strategy tables: translations between the image library's
// codes, the decoder's symbologies and strategies, the detector's location
// types and the words of a configuration document. Constant data, read
// without locks from any thread.
//
//   SymbologyName, SymbologyByName        "BarcodeTypes" words
//   GetLocTypeOfBarcodeType               symbology -> location-type group
//   LocTypeName, LocTypeByName            "MatchLocType" words
//   DetectMethodName, DetectMethodByName  "DetectMethod" words
//   StrategyReaders                       "CodecStrategy" words per strategy
//   ILBarcodeTypeToZEQ, ZEQToILBarcodeType  image-library code <-> symbology
//   RequestStrategyToZEQ                  request strategy -> decoder strategy
//   DecoderStatusToIL                     decoder result -> tagIL_RETURN
#pragma once

#include <set>
#include <string>

namespace BarcodeRecognizeObject {

constexpr int kSymbologyCount = 17;
constexpr int kLocTypeCount = 4;
constexpr int kStrategyCount = 5;
// The code reported for a symbology that has no image-library code.
constexpr int kNoILBarcodeType = 100;
// The "BarcodeTypes" word for every symbology.
inline constexpr const char *kAllTypes = "AllTypes";

// Null outside 0..16.
const char *SymbologyName(int symbology);
// -1 for a word not in the table (exact match).
int SymbologyByName(const std::string &name);

// The location type whose group holds the symbology; 0 when none does.
int GetLocTypeOfBarcodeType(int symbology);

const char *LocTypeName(int locType);
int LocTypeByName(const std::string &name);

const char *DetectMethodName(int method);
int DetectMethodByName(const std::string &name);

// The reader names of a decoding strategy (empty outside 0..4).
const std::set<std::string> &StrategyReaders(int strategy);

int ILBarcodeTypeToZEQ(int code);
int ZEQToILBarcodeType(int symbology);
int RequestStrategyToZEQ(int requestStrategy);
int DecoderStatusToIL(int status);

}  // namespace BarcodeRecognizeObject
