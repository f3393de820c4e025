// Template OCR blackbox: generated lines with the set lists an integrator
// would pass, read through slot 151, tallied per kind, set, resolution and fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tocr_lines.h"
#include "zuvedezo.h"

namespace tocrtest {

using Ocr = int (*)(IL_IMAGE, IL_TEMPLATE_OCR_RESULT *, const IL_TEMPLATE_OCR_PARAM *, int32_t);
using FreeOcr = int (*)(IL_TEMPLATE_OCR_RESULT *);
Ocr Slot151();
FreeOcr Slot158();

// Registers with the image library (the staged engine loads), once.
void RegisterOnce();

IL_IMAGE ToImage(const tocrlines::Line &line);

// One family of lines: font kind, set, fonts, how texts are made.
struct Family {
    const char *name;
    int kind;
    int set;  // 0, 1, 3, 4 (with setCount 0), 5 code line
    std::vector<std::string> fonts;
};
const std::vector<Family> &Families();

struct Sample {
    std::u32string text;  // what is printed (code lines: digits and T, U, A, D)
    tocrlines::Line line;
    tocrlines::Fault fault = tocrlines::Fault::Clean;
};
Sample Make(const Family &f, int dpi, tocrlines::Fault fault, uint32_t seed);

struct Tally {
    int lines = 0, exact = 0, chars = 0, right = 0, misreads = 0, rejects = 0, symbols = 0, symbolsRight = 0,
        engine = 0;
    void Add(const Tally &t);
};

// Reads one sample (counting digits the engine was asked about when the
// engine record is on).
Tally Read(const Family &f, const Sample &s, IL_TEMPLATE_OCR_RESULT *res, std::string *shown = nullptr);

std::string Row(const char *family, int dpi, const char *fault, const Tally &t);
std::string Header();

}  // namespace tocrtest
