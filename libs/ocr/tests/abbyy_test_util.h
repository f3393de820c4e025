/* Engine 8 in the tests: the stand-in engine's path, its record and the
 * start of the library with it in slot 3. */
#ifndef ABBYY_TEST_UTIL_H
#define ABBYY_TEST_UTIL_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ocr_test_api.h"

namespace ocrtest {

inline std::string AbbyyEnginePath() { return StageLib() + "ocr/libfrengine.so"; }

/* Starts the library with the stand-in engine (and Tesseract when asked). */
inline int StartAbbyy(bool withTesseract = false, const std::string &path = AbbyyEnginePath()) {
    const char *paths[32] = {};
    paths[3] = path.c_str();
    std::string tess = TessBindingPath();
    if (withTesseract) paths[4] = tess.c_str();
    int results[32];
    int rc = Lib().ZEQInitializeEngine2(paths, results);
    return rc == 0 ? 0 : results[3] ? results[3] : rc;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

/* The recorded calls whose line starts with `word`. */
inline std::vector<std::string> Recorded(const std::string &record, const std::string &word) {
    std::vector<std::string> out;
    for (const auto &l : Lines(ReadFile(record)))
        if (l.compare(0, word.size(), word) == 0 && (l.size() == word.size() || l[word.size()] == ' '))
            out.push_back(l);
    return out;
}

}  // namespace ocrtest

#endif
