/* Writes the glyph templates of the zone reader as two constant texts.
 *
 *   renderGlyph     one OCR-B glyph through FreeType into a bilevel canvas
 *   extendUpright   lengthens the upright stroke of the second "5"
 *   sampleOf        the reader's own normalise of the glyph's box
 *   main            mrz_glyphgen <font.otf> <out.h>
 *
 * Glyph 0 is fixed; glyphs 1-36 are the alphabet's characters; glyph 37 is a
 * "7" sheared so its stem slants more; glyph 38 a "5" whose upright stroke runs
 * further down.
 */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mrz_reader.h"

namespace {

constexpr int kCanvas = 640;
constexpr int kBaseline = 480;
constexpr int kOrigin = 160;
const int kEms[] = {80, 120, 160, 400};  // pixels per em
constexpr double kShear = 0.16;        // x offset per unit of height for the second "7"
constexpr double kUprightExtra = 0.14;  // share of the glyph height added to the "5" upright
const int kScanDpi[] = {200, 300};      // resolutions whose pixel centres the samples follow
// Characters sampled at the rendering's own grid: shifted, "O" and "D" match a
// "0" as well as glyph 0 does, and a narrow "F" is read in a widened box where
// the shifted template loses to "T".
constexpr char kUnshifted[] = "ODF";

const char* const kZero[25] = {
    "0000011111100000", "0001111111111000", "0011111111111100", "0111111111111110", "1111100000011111",
    "1111000000001111", "1111000000001111", "1110000000000111", "1110000000000111", "1110000000000111",
    "1110000000000111", "1110000000000111", "1110000000000111", "1110000000000111", "1110000000000111",
    "1110000000000111", "1110000000000111", "1110000000000111", "1111000000001111", "1111000000001111",
    "1111100000011111", "0111111111111110", "0011111111111100", "0001111111111000", "0000011111100000",
};

struct Box {
    int left = kCanvas, right = -1, top = kCanvas, bottom = -1;
};

std::vector<uint8_t> renderGlyph(FT_Face face, char ch, double shear, double dx, double dy) {
    FT_Matrix m{0x10000, FT_Fixed(shear * 0x10000), 0, 0x10000};
    FT_Vector d{FT_Pos(dx * 64), FT_Pos(dy * 64)};
    FT_Set_Transform(face, &m, &d);
    std::vector<uint8_t> canvas(size_t(kCanvas) * kCanvas, 0);
    if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING)) return canvas;
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int x0 = kOrigin + face->glyph->bitmap_left, y0 = kBaseline - face->glyph->bitmap_top;
    for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
            const int cx = x0 + int(x), cy = y0 + int(y);
            if (cx < 0 || cy < 0 || cx >= kCanvas || cy >= kCanvas) continue;
            if (bm.buffer[y * unsigned(bm.pitch) + x] >= 128) canvas[size_t(cy) * kCanvas + cx] = 1;
        }
    return canvas;
}

Box inkBox(const std::vector<uint8_t>& c) {
    Box b;
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            if (c[size_t(y) * kCanvas + x]) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The upright of "5" is the leftmost ink run of the row at a third of the
// height; it is continued downward by kUprightExtra of the glyph height.
void extendUpright(std::vector<uint8_t>& c) {
    const Box b = inkBox(c);
    const int h = b.bottom - b.top + 1;
    const int probe = b.top + h / 3;
    int x0 = b.left;
    while (x0 <= b.right && !c[size_t(probe) * kCanvas + x0]) ++x0;
    int x1 = x0;
    while (x1 + 1 <= b.right && c[size_t(probe) * kCanvas + x1 + 1]) ++x1;
    int end = probe;
    while (end + 1 <= b.bottom && c[size_t(end + 1) * kCanvas + x0] && c[size_t(end + 1) * kCanvas + x1]) ++end;
    const int stop = std::min(end + int(kUprightExtra * h), kCanvas - 1);
    for (int y = end; y <= stop; ++y)
        for (int x = x0; x <= x1; ++x) c[size_t(y) * kCanvas + x] = 1;
}

Box shifted(Box b, int k) {
    b.left += k;
    b.right += k;
    b.top += k;
    b.bottom += k;
    return b;
}

mrz::MrzSample sampleOf(const std::vector<uint8_t>& canvas, const Box& box) {
    mrz::MrzReader r;
    r.width = r.height = kCanvas;
    r.ink = canvas;
    mrz::MrzBlob b;
    b.left = box.left;
    b.right = box.right;
    b.top = box.top;
    b.bottom = box.bottom;
    b.boxWidth = box.right - box.left + 1;
    b.boxHeight = box.bottom - box.top + 1;
    return mrz::normalise(r, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mrz_glyphgen <font.otf> <out.h>\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) {
        std::fprintf(stderr, "mrz_glyphgen: cannot open %s\n", argv[1]);
        return 1;
    }
    // Every glyph is rendered at four sizes, each at 16 sub-pixel phases; a
    // cell is ink in the template when it is ink in most of the normalised
    // renderings, which smooths the sampling steps of any one rendering.
    // The zone's pitch of 10 characters per inch is one advance of the font.
    FT_Set_Pixel_Sizes(face, 0, 1000);
    if (FT_Load_Char(face, 'H', FT_LOAD_NO_HINTING)) return 1;
    const double advanceEm = face->glyph->advance.x / 64.0 / 1000.0;
    int votes[mrz::kGlyphCount][mrz::kGridH][mrz::kGridW] = {};
    int renderings = 0;
    for (int em : kEms)
        for (int phase = 0; phase < 16; ++phase) {
            FT_Set_Pixel_Sizes(face, 0, FT_UInt(em));
            const double dx = (phase % 4) / 4.0, dy = (phase / 4) / 4.0;
            std::vector<std::vector<uint8_t>> canvases;
            for (int g = 1; g < mrz::kGlyphCount; ++g) {
                const char ch = g == 37 ? '7' : g == 38 ? '5' : mrz::kAlphabet[g];
                canvases.push_back(renderGlyph(face, ch, g == 37 ? kShear : 0.0, dx, dy));
                if (g == 38) extendUpright(canvases.back());
            }
            // The reader stretches boxes far from the line's median height to
            // their neighbours' rows: a short glyph ("<") takes the rows of
            // "H", a tall one keeps its own rows and takes in those of "H".
            std::vector<int> heights;
            for (const auto& c : canvases) {
                const Box b = inkBox(c);
                heights.push_back(b.bottom - b.top + 1);
            }
            std::vector<int> sorted(heights);
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            const Box capBox = inkBox(canvases[17 - 1]);
            for (size_t i = 0; i < canvases.size(); ++i) {
                Box b = inkBox(canvases[i]);
                if (b.right < 0) {
                    std::fprintf(stderr, "mrz_glyphgen: glyph %zu has no ink\n", i + 1);
                    return 1;
                }
                if (heights[i] < 0.9 * median) {
                    b.top = capBox.top;
                    b.bottom = capBox.bottom;
                } else if (heights[i] > 1.1 * median) {
                    b.top = std::min(b.top, capBox.top);
                    b.bottom = std::max(b.bottom, capBox.bottom);
                }
                // A scanner's pixel stands for the ink at its centre, half a
                // pixel right of and below its corner: every template is the
                // vote of both scan resolutions' half-pixel shifts.
                const char ch = mrz::kAlphabet[i + 1 < 37 ? i + 1 : (i + 1 == 37 ? 7 : 5)];
                for (int dpi : kScanDpi) {
                    const int k = std::strchr(kUnshifted, ch) ? 0 : int(0.5 * em / (dpi / 10.0 / advanceEm) + 0.5);
                    const mrz::MrzSample s = sampleOf(canvases[i], shifted(b, k));
                    for (int y = 0; y < mrz::kGridH; ++y)
                        for (int x = 0; x < mrz::kGridW; ++x) votes[i + 1][y][x] += s.cells[y][x];
                }
            }
            renderings += int(std::size(kScanDpi));
        }
    std::string text;
    for (const char* row : kZero) text += row;
    for (int g = 1; g < mrz::kGlyphCount; ++g)
        for (int y = 0; y < mrz::kGridH; ++y)
            for (int x = 0; x < mrz::kGridW; ++x) {
                text += 2 * votes[g][y][x] > renderings ? '1' : '0';
            }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "// Generated by mrz_glyphgen from the OCR-B font; 39 glyphs of 25 rows x 16 cells.\n");
    std::fprintf(out, "#pragma once\nnamespace mrz {\n");
    const size_t split = 7752;
    for (int part = 0; part < 2; ++part) {
        const size_t from = part ? split : 0, to = part ? text.size() : split;
        std::fprintf(out, "inline constexpr char kMrzGlyphText%c[] =\n", part ? 'B' : 'A');
        for (size_t i = from; i < to;) {
            const size_t rowEnd = std::min(to, (i / 16 + 1) * 16);
            std::fprintf(out, "    \"%s\"\n", text.substr(i, rowEnd - i).c_str());
            i = rowEnd;
        }
        std::fprintf(out, "    ;\n");
    }
    std::fprintf(out, "}  // namespace mrz\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
