/* Helpers for the OCR library tests: the staged libraries, rendered text pages. */
#ifndef OCR_TEST_UTIL_H
#define OCR_TEST_UTIL_H

#include <string>
#include <vector>

#include "zeqocr/ZEQOCR.h"
#include "../testkit/text_metrics.h"

namespace ocrtest {

std::string StageLib();                /* <stage>/scansdk/lib/ */
std::string TessBindingPath();         /* <stage>/scansdk/lib/ocr/libZEQTessOCR.so */
std::string TempFolder(const std::string &tag);   /* fresh private folder, removed at exit */
/* Renders `lines` in DejaVu Sans into an image file (format from the extension). */
bool RenderText(const std::string &path, const std::vector<std::string> &lines, int dpi = 300,
                const std::string &extra = "",
                const std::string &font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
/* An image file as 8-bit grey or 24-bit (blue, green, red) rows padded to 4 bytes. */
struct Pixels {
    ZEQOCR_IMAGEINFO info{};
    std::vector<unsigned char> px;
};
Pixels ReadPixels(const std::string &path, int bits);
std::string Shell(const std::string &command, int *status = nullptr);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
using textmetrics::EditDistance;
/* Lower-case letters and digits only, single spaces. */
std::string Normalise(const std::string &text);

}  // namespace ocrtest

#endif
