/* Drawing and scanner faults for generated test pages (see idtest_pages.h). */
#include "idtest_pages.h"

#include <cstdio>
#include <string>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace idtest {

// Builds test pages in memory and damages them the way a scanner or printer would. Drawing fills
// the two float planes of a Canvas, ink coverage and paper tone, and render blends them into one
// grey byte per pixel with a single fault of random strength. Drawing must come first, and Spread
// and Thin rewrite the coverage in place, so rendering the same canvas again starts from the
// changed ink. Separate helpers run nm and ImageMagick's convert through pipes and return an empty
// result when the command fails.
const char* faultName(Fault f) {
    switch (f) {
        case Fault::Clean: return "clean";
        case Fault::Noise: return "noise";
        case Fault::Blur: return "blur";
        case Fault::Jpeg: return "jpeg";
        case Fault::Spread: return "spread";
        default: return "thin";
    }
}

// Starts with no ink on paper of one level. The size_t cast makes the multiplication itself 64
// bits wide on a 64-bit build.
Canvas::Canvas(int w_, int h_, int dpi_, float paper)
    : w(w_), h(h_), dpi(dpi_), cov(size_t(w_) * h_, 0.0f), tone(size_t(w_) * h_, paper) {}

// Rounds to the nearest pixel: 10 mm at 300 dpi is 118.11, so 118.
int Canvas::px(double mm) const { return int(std::lround(mm * dpi / 25.4)); }

// Takes millimetres, while fillRect takes pixels. Two areas sharing an edge value meet without gap
// or overlap, because the far edge is excluded and both round it alike.
void Canvas::fillTone(double x0, double y0, double x1, double y1, float level) {
    for (int y = std::max(0, px(y0)); y < std::min(h, px(y1)); ++y)
        for (int x = std::max(0, px(x0)); x < std::min(w, px(x1)); ++x) tone[size_t(y) * w + x] = level;
}

// Overlapping glyph edges add up but stop at full ink, and pixels off the page are dropped, so
// text may run over the border.
void Canvas::addCoverage(int x, int y, float c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    float& v = cov[size_t(y) * w + x];
    v = std::min(1.0f, v + c);
}

void Canvas::fillRect(int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) cov[size_t(y) * w + x] = 1.0f;
}

Font::Font(const char* path) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType");
    // The library goes to its owner before the face is opened, so a throw on the next line still
    // releases it. FT_Done_FreeType also closes the faces, which is why face_ has no deleter of
    // its own.
    lib_.reset(lib);
    if (FT_New_Face(lib, path, 0, &face_)) throw std::runtime_error(std::string("font ") + path);
}

double Font::draw(Canvas& c, const std::string& text, double xPx, double yPx, double pitchPx, double emPx) {
    // At 72 dpi a point equals a pixel, so emPx is the em size in pixels, given in 1/64 units.
    FT_Set_Char_Size(face_, 0, FT_F26Dot6(emPx * 64.0), 72, 72);
    double x = xPx;
    for (size_t i = 0; i < text.size(); ++i) {
        // With a pitch, each position is computed from the start, so rounding errors do not pile
        // up along the line. A character that fails to load keeps its cell here, but takes no
        // width in advance mode.
        const double at = pitchPx > 0 ? xPx + double(i) * pitchPx : x;
        if (FT_Load_Char(face_, FT_ULong(text[i]), FT_LOAD_RENDER | FT_LOAD_NO_HINTING)) continue;
        x = at + face_->glyph->advance.x / 64.0;
        // Skipped only after x has moved on, so a space still takes its width.
        if (text[i] == ' ') continue;
        const FT_Bitmap& bm = face_->glyph->bitmap;
        const int x0 = int(std::lround(at)) + face_->glyph->bitmap_left;
        // bitmap_top counts upward from the baseline while y grows downward, hence the
        // subtraction.
        const int y0 = int(std::lround(yPx)) - face_->glyph->bitmap_top;
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned xx = 0; xx < bm.width; ++xx)
                c.addCoverage(x0 + int(xx), y0 + int(y), bm.buffer[y * unsigned(bm.pitch) + xx] / 255.0f);
    }
    return pitchPx > 0 ? xPx + double(text.size()) * pitchPx : x;
}

// Measures H at an em of 1000 pixels: an advance of 600 pixels returns 0.6. This changes the size
// of the face, which draw sets again on every call.
double Font::advanceEm() {
    FT_Set_Char_Size(face_, 0, 1000 * 64, 72, 72);
    FT_Load_Char(face_, 'H', FT_LOAD_NO_HINTING);
    return face_->glyph->advance.x / 64.0 / 1000.0;
}

namespace {

std::vector<float> gaussianKernel(double sigma) {
    // Three sigmas to each side: sigma 0.6 gives a radius of 2 and five weights. Dividing by their
    // sum keeps flat areas at their level.
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    for (float& v : k) v = float(v / sum);
    return k;
}

// Blurs rows into tmp, then columns back into img, which equals one two-dimensional Gaussian at
// less cost. Clamped coordinates repeat the border pixels, so the page edge does not darken.
void blur(std::vector<float>& img, int w, int h, double sigma) {
    const std::vector<float> k = gaussianKernel(sigma);
    const int r = int(k.size() / 2);
    std::vector<float> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * img[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            img[size_t(y) * w + x] = s;
        }
}

// Ink spread (grow) or thinning (shrink): every stroke edge moves by a
// fraction of a pixel, toward the darker or the lighter neighbour.
void morph(std::vector<float>& cov, int w, int h, bool grow, float amount) {
    // Neighbours are read from this copy; otherwise a pixel already changed would pass its change
    // on to the next one.
    const std::vector<float> src(cov);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float ext = src[size_t(y) * w + x];
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int i = 0; i < 4; ++i) {
                const int xx = std::clamp(x + dx[i], 0, w - 1), yy = std::clamp(y + dy[i], 0, h - 1);
                const float v = src[size_t(yy) * w + xx];
                ext = grow ? std::max(ext, v) : std::min(ext, v);
            }
            float& o = cov[size_t(y) * w + x];
            // With amount 0.3, an empty pixel beside full ink grows to 0.3, and a full pixel
            // beside an empty one thins to 0.7.
            o = o + amount * (ext - o);
        }
}

std::vector<uint8_t> jpegRoundTrip(const std::vector<uint8_t>& grey, int w, int h, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The compressor only reads the row; the cast is needed because libjpeg's row type is not
        // const.
        JSAMPROW row = const_cast<JSAMPROW>(&grey[size_t(cinfo.next_scanline) * w]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    jpeg_decompress_struct dinfo;
    dinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, buf, size);
    jpeg_read_header(&dinfo, TRUE);
    jpeg_start_decompress(&dinfo);
    std::vector<uint8_t> out(size_t(w) * h);
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = &out[size_t(dinfo.output_scanline) * w];
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    // libjpeg allocated buf with malloc, and the decompressor reads straight from it, so it is
    // freed only after decoding ends.
    free(buf);
    return out;
}

}  // namespace

std::vector<uint8_t> render(Canvas& c, Fault fault, std::mt19937& rng) {
    if (fault == Fault::Spread || fault == Fault::Thin)
        morph(c.cov, c.w, c.h, fault == Fault::Spread, std::uniform_real_distribution<float>(0.15f, 0.45f)(rng));
    const float inkLevel = 35.0f;
    std::vector<float> g(c.cov.size());
    // Over paper at 235, full coverage gives 35 and half coverage gives 135.
    for (size_t i = 0; i < g.size(); ++i) g[i] = c.tone[i] - c.cov[i] * (c.tone[i] - inkLevel);
    if (fault == Fault::Blur) blur(g, c.w, c.h, std::uniform_real_distribution<double>(0.6, 1.0)(rng));
    if (fault == Fault::Noise) {
        std::normal_distribution<float> n(0.0f, std::uniform_real_distribution<float>(5.0f, 10.0f)(rng));
        for (float& v : g) v += n(rng);
    }
    std::vector<uint8_t> grey(g.size());
    // Noise can push values outside the byte range, where the conversion would wrap, so they are
    // clamped first.
    for (size_t i = 0; i < g.size(); ++i) grey[i] = uint8_t(std::clamp(std::lround(g[i]), 0L, 255L));
    if (fault == Fault::Jpeg) grey = jpegRoundTrip(grey, c.w, c.h, std::uniform_int_distribution<int>(50, 90)(rng));
    return grey;
}

std::vector<std::string> exportedSymbols(const std::string& library) {
    std::vector<std::string> symbols;
    FILE* p = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!p) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        const size_t sp = s.rfind(' ');
        // Keeps what follows the last space: "0000000000001139 T foo" yields "foo".
        if (sp != std::string::npos) symbols.push_back(s.substr(sp + 1, s.find('\n') - sp - 1));
    }
    if (pclose(p) != 0) symbols.clear();
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

namespace {

// Reads the binary PGM or PPM that convert writes to its standard output. args reaches the shell
// as written, so it can hold several arguments with their own quoting.
std::vector<uint8_t> magickRead(const std::string& args, const char* format, const char* magic, int channels, int* width,
                                int* height) {
    std::vector<uint8_t> out;
    FILE* p = popen(("convert " + args + " -depth 8 " + format + ":-").c_str(), "r");
    if (!p) return out;
    int w = 0, h = 0, maxv = 0;
    char head[3] = {};
    // The fgetc eats the single whitespace byte after the maximum value; left in, it would shift
    // every sample by one. A maximum of 255 means one byte per sample.
    if (std::fscanf(p, "%2s %d %d %d", head, &w, &h, &maxv) == 4 && std::string(head) == magic &&
        std::fgetc(p) != EOF && w > 0 && h > 0 && maxv == 255) {
        out.resize(size_t(w) * size_t(h) * size_t(channels));
        if (std::fread(out.data(), 1, out.size(), p) != out.size()) out.clear();
    }
    // A failing exit status discards even a complete page, and an empty page reports width and
    // height 0.
    if (pclose(p) != 0) out.clear();
    *width = out.empty() ? 0 : w, *height = out.empty() ? 0 : h;
    return out;
}

}  // namespace

std::vector<uint8_t> magickGrey(const std::string& args, int* width, int* height) {
    return magickRead(args, "pgm", "P5", 1, width, height);
}

std::vector<uint8_t> magickRgb(const std::string& args, int* width, int* height) {
    return magickRead(args, "ppm", "P6", 3, width, height);
}

}  // namespace idtest
