/* Line making for the template OCR tests: FreeType glyphs on a coverage
 * canvas, then the faults, then paper and ink levels. */
#include "tocr_lines.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "micr_e13b.h"

namespace tocrlines {
namespace {

// Produces images of single text lines, with a chosen scanning fault, for testing character
// recognition. Render draws text from font files and RenderCodeLine draws a bank code line from
// cell patterns; both collect ink coverage on a Canvas and pass it to Finish. Finish changes the
// shape or sharpness of the ink first, then converts it to gray or colour levels with noise, and
// applies JPEG compression last. The variation comes from the seed, so a line can be reproduced.
// FreeType faces are cached for the whole process and their pixel size is shared state that Render
// sets on each call.
struct Canvas {
    int w = 0, h = 0;
    std::vector<float> ink;  // 0 paper .. 1 ink
    // Unchecked, for positions known to be inside. get treats everything outside as paper, which
    // lets the filters below read past the edges.
    float &at(int x, int y) { return ink[size_t(y) * size_t(w) + size_t(x)]; }
    float get(int x, int y) const {
        return x < 0 || y < 0 || x >= w || y >= h ? 0.0f : ink[size_t(y) * size_t(w) + size_t(x)];
    }
};

FT_Library Lib() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// A path that fails to open is remembered as null and not tried again, so callers must test the
// result. The cache has no lock, so calls must not overlap between threads.
FT_Face Face(const std::string &path) {
    static std::map<std::string, FT_Face> faces;
    auto it = faces.find(path);
    if (it != faces.end()) return it->second;
    FT_Face f = nullptr;
    if (FT_New_Face(Lib(), path.c_str(), 0, &f)) f = nullptr;
    faces[path] = f;
    return f;
}

Canvas Blur(const Canvas &c, double sigma) {
    // The kernel reaches three sigmas to each side: 0.35 gives a radius of 2 and 5 weights, 1.0
    // gives a radius of 3 and 7 weights.
    const int r = int(std::ceil(3 * sigma));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    // The weights are scaled to add up to 1, so the inside of a solid area keeps its level. For a
    // sigma of 0.35 the centre weight is about 0.97, which softens only slightly.
    for (float &v : k) v /= sum;
    // The blur runs along rows into a and then down columns from a into b, which gives the
    // two-dimensional result at far lower cost.
    Canvas a = c, b = c;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * c.get(x + i, y);
            a.at(x, y) = s;
        }
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * a.get(x, y + i);
            b.at(x, y) = s;
        }
    return b;
}

// Ink grown (spread) or shrunk (thin) by one pixel in the 4-neighbourhood.
Canvas Morph(const Canvas &c, bool grow) {
    // Neighbours are read from c and results go to o. Working in place would let ink spread along
    // the scan direction by more than one pixel.
    Canvas o = c;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            float v = c.get(x, y);
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                v = grow ? std::max(v, c.get(x + dx, y + dy)) : std::min(v, c.get(x + dx, y + dy));
            o.at(x, y) = v;
        }
    return o;
}

Canvas Rotate(const Canvas &c, double degrees) {
    const double a = degrees * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    // Extra rows above and below keep the ends of a long line on the canvas. At 2 degrees a width
    // of 1000 gives 34 + 2 = 36 rows on each side. The width stays as it was.
    const int extra = int(std::abs(sa) * c.w) + 2;
    Canvas o;
    o.w = c.w, o.h = c.h + 2 * extra;
    o.ink.assign(size_t(o.w) * size_t(o.h), 0);
    const double cx = c.w / 2.0, cy = c.h / 2.0, ox = o.w / 2.0, oy = o.h / 2.0;
    for (int y = 0; y < o.h; ++y)
        for (int x = 0; x < o.w; ++x) {
            // Maps each target pixel back to its source about the two centres, so no holes appear.
            // Rows count downwards, so a positive angle lowers the right end of the line.
            const double dx = x - ox, dy = y - oy, sx = ca * dx + sa * dy + cx, sy = -sa * dx + ca * dy + cy;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            // Mixes the four surrounding pixels by distance, which keeps edges smooth, and fades
            // to paper outside the source.
            o.at(x, y) = float((1 - fx) * (1 - fy) * c.get(x0, y0) + fx * (1 - fy) * c.get(x0 + 1, y0) +
                               (1 - fx) * fy * c.get(x0, y0 + 1) + fx * fy * c.get(x0 + 1, y0 + 1));
        }
    return o;
}

std::vector<uint8_t> JpegRoundTrip(const std::vector<uint8_t> &px, int w, int h, int channels, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    // A null buffer makes the library allocate one and store its address when compression
    // finishes. It is freed here, and only after decoding, because the decoder reads straight from
    // it.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h), c.input_components = channels;
    // The colour space has to be set before the defaults, which are chosen from it. The blue-first
    // layout is an extension of libjpeg-turbo.
    c.in_color_space = channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * size_t(w) * size_t(channels)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // Sized from the arguments, since decoding at full scale returns the dimensions that were
    // encoded.
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(channels));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[size_t(d.output_scanline) * size_t(w) * size_t(channels)];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(buf);
    return out;
}

// The faults, then paper and ink levels (red ink on white for Fault::Red).
Line Finish(Canvas c, Fault fault, uint32_t seed, int dpi) {
    std::mt19937 rng(seed);
    // An odd seed tilts one way and an even one the other, by 1 to 2 degrees. Seed 7 gives 1.0 + 2
    // * 0.25 = 1.5 degrees. This runs before the levels are set, so the added rows get paper and
    // noise like the rest.
    if (fault == Fault::Tilt) c = Rotate(c, (seed & 1 ? 1 : -1) * (1.0 + (seed % 5) * 0.25));
    if (fault == Fault::Spread) c = Morph(c, true);
    if (fault == Fault::Thin) c = Morph(c, false);
    if (fault == Fault::Blur) c = Blur(c, 0.6 + (seed % 5) * 0.1);
    else c = Blur(c, 0.35);  // every scan is a little soft
    Line l;
    l.width = c.w, l.height = c.h, l.dpi = dpi, l.channels = fault == Fault::Red ? 3 : 1;
    l.px.resize(size_t(c.w) * size_t(c.h) * size_t(l.channels));
    std::normal_distribution<double> noise(0, fault == Fault::Noise ? 18.0 : 3.0);
    // Seed 7 gives paper 245 and ink 32, so the contrast varies from line to line without using
    // the generator.
    const double paper = 238 + seed % 14, ink = 25 + seed % 30;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const double v = std::min(1.0f, c.get(x, y));
            uint8_t *p = &l.px[(size_t(y) * size_t(c.w) + size_t(x)) * size_t(l.channels)];
            auto level = [&](double paperV, double inkV) {
                // Each call draws fresh noise, so the three channels of a red line vary
                // independently. Half coverage between 245 and 32 gives 138.5 before noise.
                return uint8_t(std::clamp(paperV + (inkV - paperV) * v + noise(rng), 0.0, 255.0));
            };
            if (l.channels == 1) p[0] = level(paper, ink);
            else p[0] = level(paper, 40), p[1] = level(paper, 35), p[2] = level(paper, 205);  // blue, green, red
        }
    // Compression comes last so that its artefacts cover the noise as well. Seed 7 gives quality
    // 50 + 2 * 10 = 70.
    if (fault == Fault::Jpeg) l.px = JpegRoundTrip(l.px, l.width, l.height, l.channels, 50 + int(seed % 5) * 10);
    return l;
}

}  // namespace

const char *FaultName(Fault f) {
    switch (f) {
    case Fault::Clean: return "clean";
    case Fault::Noise: return "noise";
    case Fault::Blur: return "blur";
    case Fault::Jpeg: return "jpeg";
    case Fault::Spread: return "spread";
    case Fault::Thin: return "thin";
    case Fault::Tilt: return "tilt";
    case Fault::Touching: return "touching";
    case Fault::Red: return "red";
    }
    return "?";
}

Line Render(const LineSpec &spec) {
    std::vector<FT_Face> faces;
    // Fonts that cannot be opened are skipped. The order of the rest matters: the first sets the
    // size, and the others supply characters it lacks.
    for (const std::string &f : spec.fonts)
        if (FT_Face face = Face(f)) faces.push_back(face);
    if (faces.empty() || spec.text.empty()) return {};
    // Pixel size that gives the wanted capital height.
    FT_Set_Pixel_Sizes(faces[0], 0, 100);
    // Used only when the H cannot be rendered; otherwise its measured height at 100 pixels
    // replaces it. If the H is 73 rows high and 40 are wanted, the size becomes 100 * 40 / 73,
    // rounded to 55.
    double cap = 70;
    if (!FT_Load_Char(faces[0], 'H', FT_LOAD_RENDER)) cap = faces[0]->glyph->bitmap.rows;
    const int size = std::max(4, int(std::lround(100.0 * spec.height / cap)));
    // Set on every call because the cached faces keep the size left by an earlier line, and the
    // first one has just been set to 100 for measuring.
    for (FT_Face f : faces) FT_Set_Pixel_Sizes(f, 0, FT_UInt(size));
    const int margin = int(spec.height * 0.6) + 6, base = margin + int(spec.height * 1.1);
    Canvas c;
    // Allows two type sizes per character, which is wider than usual text needs; the surplus is
    // cut off once the right edge is known.
    c.w = int(spec.text.size()) * size * 2 + 2 * margin;
    c.h = base + int(spec.height * 0.6) + margin;
    c.ink.assign(size_t(c.w) * size_t(c.h), 0);
    // Touching: one neighbour pair in three drawn closer than its advance, so strokes meet.
    const double squeeze = spec.fault == Fault::Touching ? 0.3 * spec.height : 0;
    double pen = margin;
    int right = 0, index = 0;
    for (char32_t ch : spec.text) {
        // When no font has the character this one stays selected and draws its own
        // missing-character glyph.
        FT_Face face = faces[0];
        for (FT_Face f : faces)
            if (FT_Get_Char_Index(f, FT_ULong(ch))) {
                face = f;
                break;
            }
        if (FT_Load_Char(face, FT_ULong(ch), FT_LOAD_NO_BITMAP)) continue;
        FT_GlyphSlot g = face->glyph;
        // The boldness is a fraction of the capital height, converted to 1/64 pixel. The outline
        // has to be changed before it is rendered.
        if (spec.bold != 0) FT_Outline_Embolden(&g->outline, FT_Pos(spec.bold * spec.height * 64));
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL)) continue;
        const FT_Bitmap &bm = g->bitmap;
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x) {
                const int X = int(pen) + g->bitmap_left + int(x), Y = base - g->bitmap_top + int(y);
                if (X < 0 || Y < 0 || X >= c.w || Y >= c.h) continue;
                // Coverage is added up to full ink, so strokes of neighbouring glyphs merge where
                // they overlap.
                c.at(X, Y) = std::min(1.0f, c.at(X, Y) + bm.buffer[int(y) * bm.pitch + int(x)] / 255.0f);
                right = std::max(right, X);
            }
        // The squeeze applies after the second, fifth, eighth glyph and so on, counting only
        // glyphs that were drawn. For a height of 40 the pen moves 12 pixels less.
        pen += (g->advance.x >> 6) - (index++ % 3 == 1 ? squeeze : 0);
    }
    // Only the width changes here; the pixels keep their old row length. From this point c.at
    // would read the wrong place, so the copy below recovers the old row length from the buffer
    // size and the height.
    c.w = std::min(c.w, right + margin);
    Canvas t;
    t.w = c.w, t.h = c.h;
    t.ink.resize(size_t(t.w) * size_t(t.h));
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) t.at(x, y) = c.ink[size_t(y) * (c.ink.size() / size_t(c.h)) + size_t(x)];
    return Finish(t, spec.fault, spec.seed, spec.dpi);
}

Line RenderCodeLine(const std::string &code, Fault fault, uint32_t seed, int dpi) {
    // Character height 0.117 in over 15 grid rows; pitch 0.125 in.
    const double cell = 0.117 * dpi / micr::kE13bRows, pitch = 0.125 * dpi;
    const int margin = int(pitch);
    Canvas c;
    c.w = int(code.size() * pitch) + 2 * margin;
    c.h = int(cell * micr::kE13bRows) + 2 * margin;
    c.ink.assign(size_t(c.w) * size_t(c.h), 0);
    // Adds the share of each pixel that the box covers, since cell edges rarely fall on pixel
    // edges. A box from 10.25 to 12.5 covers columns 10, 11 and 12 by 0.75, 1 and 0.5.
    auto box = [&](double x0, double y0, double x1, double y1) {
        for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y)
            for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
                if (x < 0 || y < 0 || x >= c.w || y >= c.h) continue;
                const double cx = std::min(x + 1.0, x1) - std::max(double(x), x0);
                const double cy = std::min(y + 1.0, y1) - std::max(double(y), y0);
                c.at(x, y) = std::min(1.0f, c.at(x, y) + float(std::max(0.0, cx) * std::max(0.0, cy)));
            }
    };
    const double bx = micr::kE13bBleedX * cell, by = micr::kE13bBleedY * cell;
    for (size_t i = 0; i < code.size(); ++i) {
        // The position is computed from the index, so rounding does not build up. A character that
        // is not drawn still takes up one pitch and leaves a gap.
        const double ox = margin + i * pitch, oy = margin;
        const char ch = code[i];
        if (ch >= '0' && ch <= '9') {
            const char *const *rows = micr::kE13bDigits[ch - '0'];
            for (int r = 0; r < micr::kE13bRows; ++r)
                for (int k = 0; rows[r][k]; ++k)
                    if (rows[r][k] == '#')
                        box(ox + k * cell - bx, oy + r * cell - by, ox + (k + 1) * cell + bx, oy + (r + 1) * cell + by);
            continue;
        }
        // The letters T, U, A and D stand for the four special symbols; any other character that
        // is not a digit is left blank.
        const int s = ch == 'T' ? micr::kTransit : ch == 'U' ? micr::kOnUs : ch == 'A' ? micr::kAmount : ch == 'D' ? micr::kDash : -1;
        if (s < 0) continue;
        for (const micr::E13bPiece &p : micr::kE13bSymbols[s])
            box(ox + p.col * cell - bx, oy + p.row * cell - by, ox + (p.col + p.width) * cell + bx,
                oy + (p.row + p.height) * cell + by);
    }
    // The touching fault is made by shortening advances in Render. Characters here have a fixed
    // pitch, so such a line is finished as a clean one.
    return Finish(c, fault == Fault::Touching ? Fault::Clean : fault, seed, dpi);
}

}  // namespace tocrlines
