// Skew of a page file's text measured back with Leptonica, independent of the
// library under test.
#ifndef TEXT_SKEW_H
#define TEXT_SKEW_H

#include <leptonica/allheaders.h>

#include <cmath>
#include <string>

namespace testpages {

// Degrees; NAN when Leptonica is not sure.
inline double TextSkewOf(const std::string &file) {
    PIX *pix = pixRead(file.c_str());
    if (!pix) return NAN;
    PIX *gray = pixConvertTo8(pix, 0);
    PIX *bw = pixThresholdToBinary(gray, 140);
    float angle = 0, conf = 0;
    const bool ok = pixFindSkew(bw, &angle, &conf) == 0 && conf >= 3.0f;
    pixDestroy(&bw);
    pixDestroy(&gray);
    pixDestroy(&pix);
    return ok ? angle : NAN;
}

}  // namespace testpages

#endif
