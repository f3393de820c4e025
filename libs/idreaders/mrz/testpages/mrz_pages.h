/* Generated pages with machine-readable zones, for tests and benchmarks.
 *
 *   randomZone  TD1, TD2 or TD3 zone text with random fields and check digits
 *   makePage    the zone in OCR-B at 10 characters per inch on a passport data
 *               page or on an ID card at the foot of a scan area, upright or
 *               turned, clean or with a scanner-like fault
 *   a4Page      an A4 page with a TD3 zone near its foot
 *   zonePage    a zone alone on a page of any size
 */
#ifndef MRZ_PAGES_H
#define MRZ_PAGES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "idtest_pages.h"

namespace mrztest {

enum class Layout { TD1, TD2, TD3 };
using Fault = idtest::Fault;

const char* layoutName(Layout l);
using idtest::faultName;

struct Zone {
    Layout layout = Layout::TD3;
    std::vector<std::string> lines;
    std::string text() const;  // the lines joined without separators
};

struct Page {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> grey;  // rows top to bottom, dark ink low
    // Zone box on the page as laid out (before any half turn), in pixels.
    int zoneLeft = 0, zoneTop = 0, zoneRight = 0, zoneBottom = 0;
};

Zone randomZone(Layout layout, std::mt19937& rng);
Page makePage(const Zone& zone, int dpi, bool turned, Fault fault, std::mt19937& rng);
Page a4Page(const Zone& zone, int dpi, std::mt19937& rng);
// A bare page of the given size with the zone drawn at the given resolution,
// its last line 12 mm above the foot and starting leftMm from the left.
Page zonePage(const Zone& zone, int width, int height, int dpi, double leftMm = 8.0);
// Characters of want not read as they stand, position by position, plus the
// difference in length.
int misreadCharacters(const std::string& want, const std::string& got);
// The page cropped to its zone box grown by the given margin in millimetres.
Page cropZone(const Page& page, double marginMm, int dpi);

}  // namespace mrztest

#endif
