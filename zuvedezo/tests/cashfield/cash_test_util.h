// Cash-field tests: generated fields, Tesseract read directly the way the
// engine's backend is documented to read, and the staged library's reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine_script.h"
#include "zuvedezo.h"

namespace cashtest {

struct Field {
    std::string path, text;
    int kind = 0;
};
// Runs gen_fields.py into `dir`.
std::vector<Field> MakeFields(const std::string &dir, int count, int seed, bool fault, const std::string &kinds);

struct Symbol {
    uint32_t ch;
    IL_RECT box;  // inclusive
    bool operator==(const Symbol &o) const {
        return ch == o.ch && box.left == o.box.left && box.top == o.box.top && box.right == o.box.right &&
               box.bottom == o.box.bottom;
    }
};
// Tesseract 5 on the file: LSTM, one line, the model's labels as whitelist.
std::vector<Symbol> ReadDirect(const std::string &path, int kind);
// Slot 181 on the file, -code on failure (the symbols then empty).
std::vector<Symbol> ReadThroughLibrary(const std::string &path, int kind, int *rc = nullptr);
std::string Utf8(const std::vector<Symbol> &s);

// Registers once with the staged library (its engine beside it).
void RegisterOnce();

using Script = enginetest::Script;

// 64-bit FNV-1a, as the engine record shows pixel checksums.
uint64_t Fnv(const std::vector<uint8_t> &bytes);

// Prints the table of fields, exact fields, characters and misreads per kind
// and fault; returns the exact share of each group ("kind/fault" -> share).
struct Row {
    int kind;
    bool fault;
    int fields = 0, exact = 0, chars = 0, misread = 0, sameAsDirect = 0;
};
// `faultedKinds`: the kinds also read faulted ("1,2,3,4,5" for all).
std::vector<Row> Table(const std::string &dir, int perKind, int seed, bool withDirect,
                       const std::string &faultedKinds = "1,2,3,4,5");

}  // namespace cashtest
