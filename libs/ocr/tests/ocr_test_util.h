/* Helpers for the OCR library tests: the staged libraries, rendered text pages. */
#ifndef OCR_TEST_UTIL_H
#define OCR_TEST_UTIL_H

#include <string>
#include <vector>

namespace ocrtest {

std::string StageLib();                /* <stage>/scansdk/lib/ */
std::string TessBindingPath();         /* <stage>/scansdk/lib/ocr/libZEQTessOCR.so */
std::string TempFolder(const std::string &tag);   /* fresh private folder, removed at exit */
/* Renders `lines` in DejaVu Sans into an image file (format from the extension). */
bool RenderText(const std::string &path, const std::vector<std::string> &lines, int dpi = 300,
                const std::string &extra = "");
std::string Shell(const std::string &command, int *status = nullptr);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
/* Characters of `a` that differ from `b` (Levenshtein distance). */
size_t EditDistance(const std::string &a, const std::string &b);
/* Lower-case letters and digits only, single spaces. */
std::string Normalise(const std::string &text);

}  // namespace ocrtest

#endif
