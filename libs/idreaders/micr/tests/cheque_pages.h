/* Generated cheques for the code-line reader's tests and benchmark.
 *
 *   Layout        the code-line layouts the reader groups (5, 6, 8 and 10 edges)
 *   randomCheque  fields with a valid routing checksum and a printed number
 *   makeCheque    the cheque drawn at a resolution: E-13B code line, DejaVu
 *                 number with its letters, grey or colour, upright or turned
 */
#ifndef MICR_CHEQUE_PAGES_H
#define MICR_CHEQUE_PAGES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "idtest_pages.h"

namespace chequetest {

enum class Layout { Edges5, Edges6, Edges8Amount, Edges8Long, Edges10 };
const char* layoutName(Layout l);

struct Cheque {
    Layout layout = Layout::Edges10;
    std::string prefix, group1, group2, group3, group4, group5;
    // Code line tokens: digits, ' ', and the symbols T (transit), U (on-us), A (amount), D (dash).
    std::string codeLine() const;
    std::string group23() const { return group2 + " " + group3; }
};

struct Page {
    int width = 0, height = 0;
    bool colour = false;
    std::vector<uint8_t> red, green, blue;  // grey pages: three equal planes
};

Cheque randomCheque(Layout layout, std::mt19937& rng);
Page makeCheque(const Cheque& c, int dpi, bool colour, bool turned, idtest::Fault fault, std::mt19937& rng,
                double widthMm = 180.0);
// The same with another printed number in the upper band.
Page makeChequeWithNumber(const Cheque& c, const std::string& printed, int dpi, bool colour, bool turned,
                          idtest::Fault fault, std::mt19937& rng, double widthMm = 180.0);
// 3-7-1 weighted checksum of nine digits.
bool routingValid(const std::string& nine);

}  // namespace chequetest

#endif
