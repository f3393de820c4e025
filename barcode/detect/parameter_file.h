// The detector parameter file: its reading frame, the base of the parameter
// classes and the value conversions every section shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace BarcodeDetector {

// Where every reader looks: the working folder.
inline constexpr const char *kParameterFile = "./BarcodeDetectParameter.xml";

class IProcessParameter {
public:
    virtual ~IProcessParameter() = default;
    virtual int SetDefaults() = 0;
    virtual int Load(const char *path) = 0;
};

// One parsed parameter file. Open answers 0 when the file was read and
// parsed, -32765 for a null path, -32767 for an empty path or a file that
// does not parse, -3 when it cannot be read.
class ParameterFile {
public:
    ParameterFile();
    ~ParameterFile();
    int Open(const char *path);
    // Text of the key's element in the section; empty when either is missing.
    std::string Text(const char *section, const char *key) const;

private:
    struct Doc;
    std::unique_ptr<Doc> doc_;
};

// Largest size value a file may give (no image side comes near it), so
// sums and products of sizes stay inside 32 bits.
inline constexpr int64_t kMaxFileSize = 1 << 20;

// Conversions of Part-defined keys; each leaves `value` alone for an empty
// text or a value the key does not accept.
void TakePositiveInt(const std::string &text, int32_t &value);
void TakePositiveInt(const std::string &text, int64_t &value);
void TakePositiveReal(const std::string &text, double &value);
void TakeInt32(const std::string &text, int32_t &value);
void TakeNonZeroSize(const std::string &text, uint64_t &value);
void TakeByte(const std::string &text, uint8_t &value);
// A real in [lo, hi] (an open end excludes its bound).
void TakeRealIn(const std::string &text, double &value, double lo, double hi, bool lo_open, bool hi_open);
// An integer of at least `min`.
void TakeIntAtLeast(const std::string &text, int32_t &value, int32_t min);

// "TRUE" -> 0 (learned), "FALSE" -> 1 (traditional), compared in upper case;
// anything else leaves the method.
int LoadMainSection(const char *path, int32_t &method);

}  // namespace BarcodeDetector
