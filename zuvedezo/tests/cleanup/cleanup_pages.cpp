// Page generator of the page-cleaning tests (see cleanup_pages.h).
#include "cleanup_pages.h"

#include <jpeglib.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace cleanpages {

// Builds synthetic pages in memory and hands them over as library images. Paper sizes both buffers
// of a Canvas and has to run first, because the other functions index them by w and h. Text and
// shapes are placed in millimetres, turned into pixels through dpi and mixed in by Blend, which
// also keeps the ink record that tests use as ground truth. Noise, Blur and JpegRoundTrip change
// the colours and leave the ink alone, so whatever is drawn after them stays free of their effect.
// ToImage copies the result out, and the canvas can be used again.
const char *const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char *const kSerif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
const char *const kMono = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
const char *const kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

namespace {

// Owns the FreeType library and the faces opened from it, which have to be released before the
// library itself.
struct Fonts {
    FT_Library lib = nullptr;
    std::map<std::string, FT_Face> faces;
    Fonts() { FT_Init_FreeType(&lib); }
    ~Fonts() {
        for (auto &f : faces) FT_Done_Face(f.second);
        FT_Done_FreeType(lib);
    }
    // Opens a font once per path and keeps the face for later calls. A failure returns null and is
    // not stored, so the next call tries the file again. The caller must not free the face.
    FT_Face Face(const char *path) {
        auto it = faces.find(path);
        if (it != faces.end()) return it->second;
        FT_Face f = nullptr;
        if (FT_New_Face(lib, path, 0, &f)) return nullptr;
        faces[path] = f;
        return f;
    }
};

Fonts &TheFonts() {
    static Fonts f;
    return f;
}

// Turns UTF-8 into code points. The lead byte gives the number of following bytes n, and each of
// those adds six bits: C3 A9 gives n = 1, v = 3, then 3 * 64 + 0x29 = 0xE9. The input is taken to
// be well formed; a sequence cut off at the end stops at the last byte.
std::vector<uint32_t> Decode(const std::string &s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t v = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= n && i + k < s.size(); ++k) v = (v << 6) | (uint8_t(s[i + k]) & 0x3F);
        out.push_back(v);
        i += size_t(n) + 1;
    }
    return out;
}

// Mixes a colour into one pixel with coverage a from 0 to 1. Pixels outside the canvas are dropped
// here, so the drawing loops may run over the edges.
void Blend(Canvas &c, int x, int y, double a, Rgb col, bool text) {
    if (x < 0 || y < 0 || x >= c.w || y >= c.h || a <= 0) return;
    uint8_t *p = &c.rgb[(size_t(y) * c.w + x) * 3];
    const uint8_t v[3] = {col.r, col.g, col.b};
    for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(p[k] * (1 - a) + v[k] * a));
    if (text) {
        uint8_t &ink = c.ink[size_t(y) * c.w + x];
        // The larger coverage wins where glyph boxes overlap, so a faint edge cannot erase a solid
        // stroke from the record.
        ink = uint8_t(std::max<int>(ink, int(a * 255)));
    }
}

const char *const kWords[] = {"invoice", "total", "account", "payment", "received", "order", "number", "date",
                              "customer", "amount", "reference", "delivery", "address", "balance", "tax", "item"};

}  // namespace

Canvas Paper(int dpi, double w_mm, double h_mm, Rgb paper) {
    Canvas c;
    c.dpi = dpi;
    // Rounds to whole pixels: 210 mm at 200 dpi is 1653.54, which gives 1654.
    c.w = int(w_mm * dpi / 25.4 + 0.5);
    c.h = int(h_mm * dpi / 25.4 + 0.5);
    c.paper = paper;
    c.rgb.resize(size_t(c.w) * c.h * 3);
    for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
        c.rgb[i * 3] = paper.r;
        c.rgb[i * 3 + 1] = paper.g;
        c.rgb[i * 3 + 2] = paper.b;
    }
    c.ink.assign(size_t(c.w) * c.h, 0);
    return c;
}

double Text(Canvas &c, const char *font, double points, double x_mm, double y_mm, const std::string &utf8, Rgb ink) {
    FT_Face face = TheFonts().Face(font);
    // Without the font nothing is drawn and the start comes back as the end. TextBlock still
    // finishes then, since it adds a word gap after each word.
    if (!face) return x_mm;
    // FreeType takes the size in 1/64 point, and a width of 0 means the same as the height. The
    // face is shared through the cache, so the size is set anew on each call.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(points * 64), FT_UInt(c.dpi), FT_UInt(c.dpi));
    double pen = x_mm * c.dpi / 25.4;
    const int base = c.Px(y_mm);
    for (uint32_t ch : Decode(utf8)) {
        if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = face->glyph;
        // bitmap_top counts upwards from the baseline while rows count downwards, hence the
        // subtraction. The pen keeps its fraction, so truncating here does not add up along the
        // line.
        const int gx = int(pen) + g->bitmap_left, gy = base - g->bitmap_top;
        for (unsigned yy = 0; yy < g->bitmap.rows; ++yy)
            for (unsigned xx = 0; xx < g->bitmap.width; ++xx) {
                const uint8_t v = g->bitmap.buffer[yy * g->bitmap.pitch + xx];
                Blend(c, gx + int(xx), gy + int(yy), v / 255.0, ink, true);
            }
        pen += g->advance.x / 64.0;
    }
    return pen * 25.4 / c.dpi;
}

void TextBlock(Canvas &c, const char *font, double points, double x0, double y0, double x1, double y1, Rgb ink,
               uint32_t seed) {
    // One point is about 0.3528 mm, so 10-point text advances 5.29 mm per line.
    const double line = points * 0.3528 * 1.5;
    for (double y = y0 + points * 0.3528; y <= y1; y += line) {
        double x = x0;
        while (x < x1) {
            // A fixed linear congruential step makes the words repeatable for a seed. The word is
            // picked from the upper bits because the low bits of such a generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            const char *w = kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
            // The width is estimated at 0.6 of the type size per letter, before drawing. A word
            // that would pass x1 is dropped and the next line goes on with a new one.
            const double est = std::strlen(w) * points * 0.3528 * 0.6;
            if (x + est > x1) break;
            x = Text(c, font, points, x, y, w, ink) + points * 0.3528 * 0.35;
        }
    }
}

void Disc(Canvas &c, double cx_mm, double cy_mm, double r_mm, Rgb colour) {
    const double cx = cx_mm * c.dpi / 25.4, cy = cy_mm * c.dpi / 25.4, r = r_mm * c.dpi / 25.4;
    for (int y = int(cy - r - 2); y <= int(cy + r + 2); ++y)
        for (int x = int(cx - r - 2); x <= int(cx + r + 2); ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Distances are taken from pixel centres, and coverage falls from 1 to 0 over one
            // pixel: at d = r it is 0.5. The two extra pixels in the loop bounds leave room for
            // this soft edge.
            Blend(c, x, y, std::clamp(r - d + 0.5, 0.0, 1.0), colour, false);
        }
}

void Ring(Canvas &c, double cx_mm, double cy_mm, double r_mm, double width_mm, Rgb colour, bool text) {
    const double cx = cx_mm * c.dpi / 25.4, cy = cy_mm * c.dpi / 25.4, r = r_mm * c.dpi / 25.4;
    const double half = width_mm * c.dpi / 25.4 / 2;
    for (int y = int(cy - r - half - 2); y <= int(cy + r + half + 2); ++y)
        for (int x = int(cx - r - half - 2); x <= int(cx + r + half + 2); ++x) {
            // Distance to the circle's centre line, so the stroke reaches half its width inwards
            // and outwards.
            const double d = std::fabs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r);
            Blend(c, x, y, std::clamp(half - d + 0.5, 0.0, 1.0), colour, text);
        }
}

void Square(Canvas &c, double x_mm, double y_mm, double side_mm, Rgb colour) {
    const int x0 = c.Px(x_mm), y0 = c.Px(y_mm), n = c.Px(side_mm);
    for (int y = y0; y < y0 + n; ++y)
        for (int x = x0; x < x0 + n; ++x) Blend(c, x, y, 1.0, colour, false);
}

void Noise(Canvas &c, uint32_t seed, int amplitude) {
    for (uint8_t &v : c.rgb) {
        seed = seed * 1103515245u + 12345u;
        // Evenly spread from -amplitude to +amplitude: for 4 the remainder is 0..8, less 4. Each
        // colour channel gets its own draw.
        const int n = int((seed >> 16) % uint32_t(2 * amplitude + 1)) - amplitude;
        v = uint8_t(std::clamp(int(v) + n, 0, 255));
    }
}

void Blur(Canvas &c, double sigma) {
    // The kernel reaches three sigma to both sides, so sigma 1 gives 7 weights. Sigma must be
    // above 0, as it divides the exponent below.
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    // With weights adding up to 1, flat areas keep their level.
    for (double &v : k) v /= sum;
    std::vector<uint8_t> tmp(c.rgb.size());
    // A Gaussian splits into a horizontal and a vertical pass. Each needs separate source and
    // target buffers, because neighbours are read after a pixel is written. At the borders the
    // edge pixel is repeated.
    auto pass = [&](const std::vector<uint8_t> &src, std::vector<uint8_t> &dst, bool across) {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double acc = 0;
                    for (int i = -r; i <= r; ++i) {
                        const int xx = across ? std::clamp(x + i, 0, c.w - 1) : x;
                        const int yy = across ? y : std::clamp(y + i, 0, c.h - 1);
                        acc += k[size_t(i + r)] * src[(size_t(yy) * c.w + xx) * 3 + ch];
                    }
                    dst[(size_t(y) * c.w + x) * 3 + ch] = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
                }
    };
    pass(c.rgb, tmp, true);
    pass(tmp, c.rgb, false);
}

bool JpegRoundTrip(Canvas &c, int quality) {
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates the memory itself and leaves it to the caller, hence
    // the free at the end.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(c.w);
    cinfo.image_height = JDIMENSION(c.h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &c.rgb[size_t(cinfo.next_scanline) * c.w * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    jpeg_decompress_struct dinfo;
    dinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, mem, size);
    bool ok = jpeg_read_header(&dinfo, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        dinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&dinfo);
        // The rows are decoded straight back into c.rgb, so the size has to match before the first
        // one is written.
        ok = int(dinfo.output_width) == c.w && int(dinfo.output_height) == c.h;
        while (ok && dinfo.output_scanline < dinfo.output_height) {
            JSAMPROW row = &c.rgb[size_t(dinfo.output_scanline) * c.w * 3];
            jpeg_read_scanlines(&dinfo, &row, 1);
        }
        if (ok) jpeg_finish_decompress(&dinfo);
    }
    jpeg_destroy_decompress(&dinfo);
    free(mem);
    return ok;
}

ImagePtr ToImage(const Canvas &c, bool gray, uint32_t flags) {
    ImagePtr img(IL_CreateImage(gray ? IL_TYPE_GRAY8 : IL_TYPE_RGB24, nullptr, uint32_t(c.w), 0, uint32_t(c.h),
                                uint32_t(c.dpi), uint32_t(c.dpi), flags, 0));
    const bool bgr = flags & IL_FLAG_BGR;
    for (int y = 0; y < c.h; ++y) {
        uint8_t *row = IL_Row(img.get(), uint32_t(y));
        const uint8_t *s = &c.rgb[size_t(y) * c.w * 3];
        for (int x = 0; x < c.w; ++x, s += 3) {
            if (gray) {
                // Adding 1 rounds the mean to the nearest level: 10, 11, 11 sums to 32 and gives
                // 11.
                row[x] = uint8_t((s[0] + s[1] + s[2] + 1) / 3);
                continue;
            }
            row[x * 3] = bgr ? s[2] : s[0];
            row[x * 3 + 1] = s[1];
            row[x * 3 + 2] = bgr ? s[0] : s[2];
        }
    }
    return img;
}

}  // namespace cleanpages
