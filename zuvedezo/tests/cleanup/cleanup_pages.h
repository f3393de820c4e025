// Generated pages for the page-cleaning tests: paper of a chosen colour,
// FreeType text whose ink is recorded, discs, rings and squares, paper noise,
// blur and JPEG as a scanner gives them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "il_test_util.h"

namespace cleanpages {

struct Rgb {
    uint8_t r, g, b;
};

struct Canvas {
    int w = 0, h = 0, dpi = 0;
    Rgb paper{};
    std::vector<uint8_t> rgb;  // red first, rows top-down
    std::vector<uint8_t> ink;  // text coverage 0..255 per pixel
    int Px(double mm) const { return int(mm * dpi / 25.4 + 0.5); }
};

extern const char *const kSans;   // DejaVu Sans
extern const char *const kSerif;  // Liberation Serif
extern const char *const kMono;   // Liberation Mono
extern const char *const kBold;   // DejaVu Sans Bold

Canvas Paper(int dpi, double w_mm, double h_mm, Rgb paper);
// Text with its baseline at y_mm from x_mm; returns the right end in mm.
double Text(Canvas &c, const char *font, double points, double x_mm, double y_mm, const std::string &utf8, Rgb ink);
// Lines of words filling [x0, x1] x [y0, y1] (mm) at `points`.
void TextBlock(Canvas &c, const char *font, double points, double x0, double y0, double x1, double y1, Rgb ink,
               uint32_t seed);
void Disc(Canvas &c, double cx_mm, double cy_mm, double r_mm, Rgb colour);
// `text`: the ring is part of the text (its ink is recorded).
void Ring(Canvas &c, double cx_mm, double cy_mm, double r_mm, double width_mm, Rgb colour, bool text = false);
void Square(Canvas &c, double x_mm, double y_mm, double side_mm, Rgb colour);
void Noise(Canvas &c, uint32_t seed, int amplitude);
// Gaussian blur of the colours (the ink record stays sharp).
void Blur(Canvas &c, double sigma);
// The colours through a JPEG file of `quality` and back (libjpeg).
bool JpegRoundTrip(Canvas &c, int quality);
// 24-bit image (flags as given; blue first with IL_FLAG_BGR) or 8-bit gray (mean).
ImagePtr ToImage(const Canvas &c, bool gray, uint32_t flags);

}  // namespace cleanpages
