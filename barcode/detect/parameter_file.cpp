// Reading frame of the detector parameter file and the shared conversions.
//
//   ParameterFile::Open, ParameterFile::Text   read, parse, look up a key
//   Take*                                      bounded key conversions
//   LoadMainSection                            the detection method
//
// The two implementation sections whose names begin with a digit are not
// valid XML names; they are renamed before parsing so the file still parses,
// while every other malformed file is refused.
#include "parameter_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "detect_types.h"

namespace BarcodeDetector {

namespace {

// Reads the detector parameter file into a pugixml tree and turns its texts into bounded numbers.
// Open must succeed before Text finds anything: it reads the whole file, renames the digit-named
// sections, parses, and keeps the tree only if all of that worked. Text applies the same renaming
// to the section asked for, so callers use the names as written in the file. The Take functions
// then change a caller's value only for a text they accept, which is how defaults survive missing
// keys.
constexpr const char *kDigitSections[] = {"1DBARCODE_DETECT", "2DBARCODE_DETECT"};
// Begins with a letter, as an XML name must; the digit, hyphen and dot are allowed after that.
constexpr const char *kRenamePrefix = "digit-named.";

// The cast matters: isspace on a negative char is undefined, and bytes above 127 may be negative.
bool NameEnds(char c) { return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c)); }

// Renames <1DBARCODE_DETECT ...> and </1DBARCODE_DETECT> (and the 2D one).
std::string RenameDigitSections(const std::string &in) {
    std::string out;
    out.reserve(in.size() + 64);
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == '<') {
            // Steps over the slash of a closing tag. When '<' or '</' ends the text, name equals
            // in.size(), which compare still accepts and simply finds unequal.
            size_t name = i + 1 + (i + 1 < in.size() && in[i + 1] == '/');
            bool renamed = false;
            for (const char *s : kDigitSections) {
                const size_t n = std::char_traits<char>::length(s);
                // The character after the name must end it, so a longer name such as
                // 1DBARCODE_DETECTOR is not renamed.
                if (in.compare(name, n, s) == 0 && name + n < in.size() && NameEnds(in[name + n])) {
                    out.append(in, i, name - i);
                    out += kRenamePrefix;
                    out += s;
                    i = name + n;
                    renamed = true;
                    break;
                }
            }
            if (renamed) continue;
        }
        out += in[i++];
    }
    return out;
}

// Must mirror RenameDigitSections; a prefix added on one side alone would make lookups in these
// two sections come back empty.
std::string SectionName(const char *section) {
    for (const char *s : kDigitSections)
        if (std::strcmp(section, s) == 0)
            return std::string(kRenamePrefix) + section;
    return section;
}

// A parameter file is a few kilobytes; anything near this is no such file.
constexpr size_t kMaxFileBytes = 1 << 20;

// 0 read, -3 unreadable, -32767 too large to be a parameter file.
int ReadAll(const char *path, std::string &data) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return DET_OPEN;
    char buf[8192];
    size_t n;
    int rc = DET_OK;
    while (rc == DET_OK && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        // Checked after each block, so at most one buffer beyond the limit is ever held.
        if (data.size() > kMaxFileBytes) rc = DET_FAIL;
    }
    if (rc == DET_OK && std::ferror(f)) rc = DET_OPEN;
    std::fclose(f);
    return rc;
}

}  // namespace

struct ParameterFile::Doc {
    pugi::xml_document xml;
};

ParameterFile::ParameterFile() = default;
ParameterFile::~ParameterFile() = default;

int ParameterFile::Open(const char *path) {
    // Dropped first, so after a failed Open the object holds no tree and Text answers empty
    // instead of serving an earlier file.
    doc_.reset();
    if (!path) return DET_PARAM;
    if (!*path) return DET_FAIL;
    std::string data;
    try {
        const int rc = ReadAll(path, data);
        if (rc != DET_OK) return rc;
        data = RenameDigitSections(data);
        auto doc = std::make_unique<Doc>();
        // load_buffer parses its own copy, so data may go out of scope while the tree lives on.
        const pugi::xml_parse_result r =
            doc->xml.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
        if (!r) return DET_FAIL;
        doc_ = std::move(doc);
    } catch (const std::bad_alloc &) {
        return DET_FAIL;
    }
    return DET_OK;
}

std::string ParameterFile::Text(const char *section, const char *key) const {
    if (!doc_) return {};
    const std::string name = SectionName(section);
    const pugi::xml_node s = doc_->xml.child(name.c_str());
    if (!s) return {};
    // pugixml answers a missing child with a null node whose text is "", so an absent key needs no
    // check of its own.
    return s.child(key).text().get();
}

void TakePositiveInt(const std::string &text, int64_t &value) {
    if (text.empty()) return;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Zero, negative and non-numeric texts leave the value; large ones are capped, so "5000000"
    // gives 1048576.
    if (v > 0) value = std::min<long long>(v, kMaxFileSize);
}

void TakePositiveInt(const std::string &text, int32_t &value) {
    int64_t v = value;
    TakePositiveInt(text, v);
    // The cast cannot lose bits: v is either the old 32-bit value or at most kMaxFileSize.
    value = int32_t(v);
}

void TakePositiveReal(const std::string &text, double &value) {
    if (text.empty()) return;
    const double v = std::strtod(text.c_str(), nullptr);
    if (v > 0 && std::isfinite(v)) value = v;
}

void TakeInt32(const std::string &text, int32_t &value) {
    if (text.empty()) return;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // A text without a number parses as 0 and is stored; numbers beyond 32 bits stop at the
    // nearest limit.
    value = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

void TakeNonZeroSize(const std::string &text, uint64_t &value) {
    if (text.empty()) return;
    // A minus sign would wrap to a huge size.
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && text[first] == '-') return;
    // Base 0 accepts prefixes: "30", "0x1E" and "036" all give 30.
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 0);
    if (v != 0) value = std::min<unsigned long long>(v, uint64_t(kMaxFileSize));
}

void TakeRealIn(const std::string &text, double &value, double lo, double hi, bool lo_open, bool hi_open) {
    if (text.empty()) return;
    const double v = std::strtod(text.c_str(), nullptr);
    // The value is refused, not clamped: with hi 1.0 and an open end, "1" leaves the old value,
    // while "0.99" is taken.
    if (!std::isfinite(v) || v < lo || v > hi || (lo_open && v == lo) || (hi_open && v == hi)) return;
    value = v;
}

void TakeIntAtLeast(const std::string &text, int32_t &value, int32_t min) {
    if (text.empty()) return;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v >= min) value = int32_t(std::min<long long>(v, kMaxFileSize));
}

void TakeByte(const std::string &text, uint8_t &value) {
    if (text.empty()) return;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Clamped before the cast, which would otherwise wrap: "300" gives 255 and "-5" gives 0.
    value = uint8_t(std::clamp<long long>(v, 0, 255));
}

int LoadMainSection(const char *path, int32_t &method) {
    ParameterFile file;
    const int rc = file.Open(path);
    if (rc != DET_OK) return rc;
    std::string t = file.Text("DBARCODE_MAIN_DETECTOR", "UseMLBarcodeDetector");
    // Upper-casing makes "true" and "True" match; the comparison is otherwise exact, so a text
    // with extra blanks leaves the method.
    for (char &c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (t == "TRUE") method = METHOD_LEARNED;
    if (t == "FALSE") method = METHOD_TRADITIONAL;
    return DET_OK;
}

}  // namespace BarcodeDetector
