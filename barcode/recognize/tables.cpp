// Symbology and strategy tables (see tables.h).
#include "tables.h"

#include "symbread/symbol_text.h"

namespace BarcodeRecognizeObject {

namespace {

// Translates between codes, symbologies and words by looking into constant arrays. A symbology's
// number is its index in kSymbologyNames, kLocTypeOfSymbology and kZEQToIL, so the three must keep
// one order. Words are found by a linear search, and input outside a table gives null, -1 or a
// fixed fallback instead of an array access.
constexpr const char *kSymbologyNames[kSymbologyCount] = {
    "AZTEC", "CODABAR", "3OF9", "CODE93", "CODE128", "DATAMATRIX", "EAN8", "EAN13", "2OF5INTERLEAVED",
    "MAXICODE", "PDF417", "QRCODE", "RSS14", "RSSEXPANDED", "UPCA", "UPCE", "UPCEANEXTENSION",
};

// Location-type group of each symbology; -1 for none (AZTEC, MAXICODE).
constexpr int kLocTypeOfSymbology[kSymbologyCount] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 2, 3, 0, 0, 0, 0, 0};

constexpr const char *kLocTypeNames[kLocTypeCount] = {"OneD", "TwoD", "PDF417", "QRCode"};
constexpr const char *kDetectMethodNames[2] = {"MachineLearning", "TraditionalIP"};

// Image-library type codes 0..22 to symbologies.
constexpr int kILToZEQ[23] = {2, 8, 8, 3, 4, 4, 1, 14, 15, 6, 7, -1, 10, 8, 8, 8, 8, 2, 1, 9, 11, 5, 0};

// The code reported per symbology: the highest code of its symbology.
constexpr int kZEQToIL[kSymbologyCount] = {22, 18, 17, 3, 5, 21, 9, 10, 16, 19, 12, 20, 100, 100, 7, 8, 100};

// Request strategies -1..4 to decoder strategies.
constexpr int kRequestStrategy[6] = {-1, 0, 4, 1, 2, 3};

struct StatusPair {
    int decoder, il;
};
constexpr StatusPair kDecoderStatus[] = {{0, 0},      {1, 1},  {2, 2},  {-3, -32766}, {-4, -32765},
                                         {-5, -1},    {-6, -3}, {-7, -32766}, {-8, -32766}};

// The comparison is exact, case included, and the first match wins.
int IndexOf(const char *const *table, int n, const std::string &name) {
    for (int i = 0; i < n; ++i)
        if (name == table[i]) return i;
    return -1;
}

}  // namespace

const char *SymbologyName(int symbology) {
    return symbology >= 0 && symbology < kSymbologyCount ? kSymbologyNames[symbology] : nullptr;
}

int SymbologyByName(const std::string &name) { return IndexOf(kSymbologyNames, kSymbologyCount, name); }

int GetLocTypeOfBarcodeType(int symbology) {
    // Micro QR lies outside the tables and takes the group of QR, 3.
    if (symbology == ZEQBarcode::ZEQBARCODE_TYPE_MICRO_QR) symbology = ZEQBarcode::ZEQBARCODE_TYPE_QR_CODE;
    // An unknown number and a symbology without a group both give 0, the same value as "OneD":
    // AZTEC has -1 in the table and comes back as 0.
    if (symbology < 0 || symbology >= kSymbologyCount) return 0;
    int t = kLocTypeOfSymbology[symbology];
    return t < 0 ? 0 : t;
}

const char *LocTypeName(int locType) {
    return locType >= 0 && locType < kLocTypeCount ? kLocTypeNames[locType] : nullptr;
}

int LocTypeByName(const std::string &name) { return IndexOf(kLocTypeNames, kLocTypeCount, name); }

const char *DetectMethodName(int method) { return method == 0 || method == 1 ? kDetectMethodNames[method] : nullptr; }

int DetectMethodByName(const std::string &name) { return IndexOf(kDetectMethodNames, 2, name); }

const std::set<std::string> &StrategyReaders(int strategy) {
    // Function-local so that no other static initialiser can see it unbuilt.
    static const std::set<std::string> kReaders[kStrategyCount + 1] = {
        {"RaviziZxing", "Zbar"}, {"Zbar"}, {"Zxing"}, {"RaviziZxing"}, {"Zbar", "Zxing"}, {}};
    // The extra last set is empty and exists so that a reference can be returned for a strategy
    // out of range.
    return strategy >= 0 && strategy < kStrategyCount ? kReaders[strategy] : kReaders[kStrategyCount];
}

int ILBarcodeTypeToZEQ(int code) { return code >= 0 && code <= 22 ? kILToZEQ[code] : -1; }

int ZEQToILBarcodeType(int symbology) {
    // Micro QR has no code of its own: it is reported as QR.
    if (symbology == ZEQBarcode::ZEQBARCODE_TYPE_MICRO_QR) symbology = ZEQBarcode::ZEQBARCODE_TYPE_QR_CODE;
    // Several codes can share a symbology, so a round trip may change the code: 1 becomes
    // symbology 8, which is reported as 16.
    return symbology >= 0 && symbology < kSymbologyCount ? kZEQToIL[symbology] : kNoILBarcodeType;
}

int RequestStrategyToZEQ(int requestStrategy) {
    // The table starts at request -1, hence the shift by one: request 1 reads index 2 and gives 4.
    return requestStrategy >= -1 && requestStrategy <= 4 ? kRequestStrategy[requestStrategy + 1] : -1;
}

int DecoderStatusToIL(int status) {
    for (const auto &p : kDecoderStatus)
        if (p.decoder == status) return p.il;
    // Any status not listed gets this one code.
    return -32767;
}

}  // namespace BarcodeRecognizeObject
