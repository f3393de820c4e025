/* Test helpers: the staged reader loaded as its caller loads it, calls on
 * generated pages, and the independent check-digit checker. */
#ifndef MRZ_TEST_UTIL_H
#define MRZ_TEST_UTIL_H

#include <string>
#include <vector>

#include "idreaders/idreaders.h"
#include "mrz_pages.h"

namespace mrztest {

// DoMRPRecognize of the staged libmrzread, resolved at its version node.
DoMRPRecognizeFn reader();

struct ReadResult {
    int32_t code = 0;
    int32_t rotation = -1;
    std::vector<MRZ_CHAR> chars;
    std::string best() const;  // best candidate of every record
};

ReadResult readGrey(const std::vector<uint8_t>& grey, int width, int height, int mode = -1);
ReadResult readPage(const Page& page);

// Answers of the Python checker, one per zone (layout and lines).
std::vector<bool> checkDigitsHold(const std::vector<std::pair<Layout, std::vector<std::string>>>& zones);

}  // namespace mrztest

#endif
