/* Drawing and scanner faults for generated test pages of the ID readers.
 *
 *   Canvas      ink coverage and paper tone of one page
 *   Font        text through FreeType into a canvas, at a pitch or by advance
 *   Fault       clean, noise, blur, JPEG, ink spread, thinning
 *   render      the canvas as an 8-bit grey page with one fault applied
 *   exportedSymbols  the dynamic symbols a shared library defines, sorted
 *   magickGrey  an 8-bit grey page drawn by ImageMagick's convert
 *   magickRgb   the same in colour
 */
#ifndef IDREADERS_TESTKIT_H
#define IDREADERS_TESTKIT_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace idtest {

enum class Fault { Clean, Noise, Blur, Jpeg, Spread, Thin };
const char* faultName(Fault f);

// Ink coverage 0..1 of a page; drawing adds coverage.
struct Canvas {
    int w, h, dpi;
    std::vector<float> cov;
    std::vector<float> tone;  // paper level per pixel
    Canvas(int w_, int h_, int dpi_, float paper);
    int px(double mm) const;
    void fillTone(double x0, double y0, double x1, double y1, float level);
    void addCoverage(int x, int y, float c);
    void fillRect(int x0, int y0, int x1, int y1);  // full coverage, x1 and y1 excluded
};

struct FontDeleter {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};

class Font {
public:
    explicit Font(const char* path);
    // Text with its baseline at (x, y) in pixels, one character every pitch
    // pixels, or by the font's own advances when pitch is 0. Returns the end x.
    double draw(Canvas& c, const std::string& text, double xPx, double yPx, double pitchPx, double emPx);
    double advanceEm();

private:
    std::unique_ptr<FT_LibraryRec_, FontDeleter> lib_;
    FT_Face face_ = nullptr;
};

// Grey page from the canvas: ink at level 35 over the paper tone, then the fault.
std::vector<uint8_t> render(Canvas& c, Fault fault, std::mt19937& rng);

// Defined dynamic symbols of a shared library as `nm -D` prints them, sorted;
// empty when nm fails.
std::vector<std::string> exportedSymbols(const std::string& library);

// The grey page convert draws from its arguments (written to PGM on its
// standard output); empty when convert fails.
std::vector<uint8_t> magickGrey(const std::string& args, int* width, int* height);
// The same in colour: red, green and blue bytes per pixel.
std::vector<uint8_t> magickRgb(const std::string& args, int* width, int* height);

}  // namespace idtest

#endif
