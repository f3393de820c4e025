/* Generated text lines for the template OCR tests and benchmark: one line of
 * a real font drawn with FreeType at a chosen glyph height, with the faults
 * of scanned paper (noise, blur, JPEG, ink spread or thinning, tilt,
 * touching neighbours, red ink), and cheque code lines drawn from the design
 * grid of the code-line characters. */
#ifndef ZUVEDEZO_TOCR_LINES_H
#define ZUVEDEZO_TOCR_LINES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tocrlines {

enum class Fault { Clean, Noise, Blur, Jpeg, Spread, Thin, Tilt, Touching, Red };
const char *FaultName(Fault f);
constexpr Fault kFaults[] = {Fault::Clean,  Fault::Noise, Fault::Blur,     Fault::Jpeg, Fault::Spread,
                             Fault::Thin,   Fault::Tilt,  Fault::Touching, Fault::Red};

struct LineSpec {
    std::vector<std::string> fonts;  // first font that has the character draws it
    std::u32string text;
    double height = 31;              // ink height of a capital or digit, pixels
    int dpi = 300;
    double bold = 0;                 // outline emboldening, share of the height
    Fault fault = Fault::Clean;
    uint32_t seed = 1;
};

// 8-bit gray (one byte per pixel) or 24-bit colour (blue first) with `channels` 3.
struct Line {
    int width = 0, height = 0, dpi = 0, channels = 1;
    std::vector<uint8_t> px;
};

Line Render(const LineSpec &spec);

// A code line: digits and the symbols 'T' (transit), 'U' (on-us), 'A'
// (amount), 'D' (dash), at 300 dpi unless given.
Line RenderCodeLine(const std::string &code, Fault fault, uint32_t seed, int dpi = 300);

}  // namespace tocrlines

#endif
