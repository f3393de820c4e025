/* Page maker of the orientation tests (FreeType text, libjpeg photo). */
#include "orient_pages.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

namespace orientpages {
namespace {

// Draws synthetic gray A4 pages whose content is known, for testing how page orientation is
// detected. Make picks a layout and fills a Sheet with ink coverage, mostly through Flow, which
// breaks words into lines and passes them to DrawWord; the Face cache supplies the glyph coverage.
// Only after the layout is complete does Make turn coverage into gray levels with paper tone and
// noise. Crop, Turn and Colour then derive new pages or pixel buffers from a finished page without
// changing it. The text and the photo come from files on the machine and are loaded once per
// process.
struct Glyph {
    int left = 0, top = 0, w = 0, h = 0;
    double advance = 0;
    std::vector<uint8_t> cov;
};

// One font at one size, with glyphs cached by byte value. It holds its own FreeType library and
// releases it with the face, so an object must not be copied. Callers check ok() before asking for
// a glyph.
class Face {
public:
    Face(const char *path, int pixels) {
        if (FT_Init_FreeType(&lib_) || FT_New_Face(lib_, path, 0, &face_) || FT_Set_Pixel_Sizes(face_, 0, FT_UInt(pixels)))
            face_ = nullptr;
    }
    ~Face() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    bool ok() const { return face_ != nullptr; }
    // Each byte is looked up as a character code of its own, so a multi-byte UTF-8 character comes
    // out as several glyphs. A glyph that fails to load is cached as empty with no advance. The
    // returned reference stays valid while more glyphs are added, because map nodes do not move.
    const Glyph &Get(unsigned char c) {
        auto it = cache_.find(c);
        if (it != cache_.end()) return it->second;
        Glyph g;
        if (FT_Load_Char(face_, c, FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot s = face_->glyph;
            g.left = s->bitmap_left;
            g.top = s->bitmap_top;
            g.w = int(s->bitmap.width);
            g.h = int(s->bitmap.rows);
            g.advance = s->advance.x / 64.0;
            g.cov.resize(size_t(g.w) * size_t(g.h));
            // Copied row by row because FreeType's pitch may be larger than the width, while cov
            // is packed.
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) g.cov[size_t(y) * g.w + x] = s->bitmap.buffer[y * s->bitmap.pitch + x];
        }
        return cache_.emplace(c, std::move(g)).first->second;
    }
    // Adds the same unkerned advances that DrawWord steps by, so the measured width agrees with
    // what is drawn.
    double Width(const std::string &w) {
        double a = 0;
        for (unsigned char c : w) a += Get(c).advance;
        return a;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    std::map<unsigned char, Glyph> cache_;
};

struct Sheet {
    int w, h;
    double tilt;  // baseline slope
    std::vector<float> ink;
    // Drops points off the page, so callers need not clip, and adds coverage up to full ink where
    // shapes overlap.
    void Dot(int x, int y, float c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float &v = ink[size_t(y) * w + x];
        v = std::min(1.0f, v + c);
    }
    // The right and bottom edges are exclusive. Each column is shifted down by x * tilt, so with a
    // tilt of 0.005 the column at 1000 lies 5 rows lower than the one at 0.
    void Rect(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Dot(x, int(y + x * tilt), 1.0f);
    }
};

void DrawWord(Sheet &s, Face &f, const std::string &word, double x, double y) {
    for (unsigned char c : word) {
        const Glyph &g = f.Get(c);
        // Only the drawing position is rounded. The pen keeps its fraction, so rounding errors do
        // not add up along a word.
        const int gx = int(std::lround(x)) + g.left, gy = int(std::lround(y)) - g.top;
        for (int yy = 0; yy < g.h; ++yy)
            for (int xx = 0; xx < g.w; ++xx) {
                const uint8_t v = g.cov[size_t(yy) * g.w + xx];
                // The tilt is a vertical shear by absolute column, the same as in Rect, so words
                // and table rules slope together.
                if (v) s.Dot(gx + xx, int(gy + yy + (gx + xx) * s.tilt), v / 255.0f);
            }
        x += g.advance;
    }
}

const std::vector<std::string> &Words() {
    static std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::ifstream in("/usr/share/common-licenses/GPL-3");
        for (std::string t; in >> t;) w.push_back(t);
        // Without the licence file the pages repeat these six words, so the text for a given seed
        // also depends on what is installed.
        if (w.empty()) w = {"free", "software", "license", "program", "copies", "terms"};
        return w;
    }();
    return words;
}

// Flows words from `next` into the box; returns the y reached.
double Flow(Sheet &s, Face &f, size_t &next, double x0, double y0, double x1, double y1, double lineH) {
    const std::vector<std::string> &words = Words();
    const double space = f.Get(' ').advance;
    // y is a baseline, so the first line sits one line height below the top of the box.
    double y = y0 + lineH;
    while (y < y1) {
        double x = x0;
        for (;;) {
            const std::string &w = words[next % words.size()];
            const double ww = f.Width(w);
            // A word that does not fit moves to the next line, but the first word of a line is
            // drawn even if it is wider than the box. Without the x > x0 test such a word would
            // never be passed and the page would never finish.
            if (x + ww > x1 && x > x0) break;
            DrawWord(s, f, w, x, y);
            x += ww + space;
            ++next;
        }
        y += lineH;
    }
    // This is the first baseline that was not used, at or below the bottom of the box. With a box
    // of 3.2 line heights, lines land at 1, 2 and 3 and the result is 4 line heights below the
    // top.
    return y;
}

struct Photo {
    int w = 0, h = 0;
    std::vector<uint8_t> gray;
};

// Decoded on first use and kept. If the file cannot be opened the photo has zero size, which Make
// checks for before dividing by its width.
const Photo &HopperPhoto() {
    static Photo p = [] {
        Photo ph;
        FILE *f = std::fopen("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", "rb");
        if (!f) return ph;
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        // Must be set between reading the header and starting the decoder. The output size read
        // below is valid only after the start.
        cinfo.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        ph.w = int(cinfo.output_width);
        ph.h = int(cinfo.output_height);
        ph.gray.resize(size_t(ph.w) * ph.h);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = ph.gray.data() + size_t(cinfo.output_scanline) * ph.w;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return ph;
    }();
    return p;
}

}  // namespace

const char *KindName(Kind k) {
    switch (k) {
        case Kind::Full: return "full";
        case Kind::Columns: return "columns";
        case Kind::Letter: return "letter";
        case Kind::Photo: return "photo";
        case Kind::Table: return "table";
        // The accuracy table groups its results by these names and leaves out "blank" by comparing
        // the text, so a renamed kind must be changed there too.
        default: return "blank";
    }
}

// Pages refer to fonts by position in this list, so reordering it changes what an existing font
// index draws.
const std::vector<FontFile> &Fonts() {
    static const std::vector<FontFile> fonts = {
        {"DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
        {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"DejaVu Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
        {"Liberation Serif", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
        {"Liberation Sans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
        {"Liberation Mono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"},
        {"FreeSerif", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf"},
        {"FreeSans", "/usr/share/fonts/truetype/freefont/FreeSans.ttf"},
        {"FreeMono", "/usr/share/fonts/truetype/freefont/FreeMono.ttf"},
    };
    return fonts;
}

Page Make(Kind kind, size_t font, double points, int dpi, uint32_t seed) {
    Page p;
    p.dpi = dpi;
    p.width = int(8.27 * dpi);
    p.height = int(11.69 * dpi);
    // One generator feeds the tilt, the first word, the paper tone and the noise, in that order.
    // Adding or moving a draw changes every later one and so the page that a seed produces.
    std::mt19937 rng(seed);
    Sheet s{p.width, p.height, std::uniform_real_distribution<double>(-0.006, 0.006)(rng),
            std::vector<float>(size_t(p.width) * p.height, 0.0f)};
    // Type size in pixels: 10 points at 200 dpi is 27.8, rounded to 28, which gives a line height
    // of 36.4.
    const int em = int(std::lround(points / 72.0 * dpi));
    Face f(Fonts()[font % Fonts().size()].path, em);
    const double lineH = em * 1.3, margin = dpi * 0.9;
    size_t next = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    const double right = p.width - margin, bottom = p.height - margin;
    // If the font cannot be loaded no layout is drawn, and the page holds only paper and noise,
    // like a blank one.
    if (f.ok()) {
        switch (kind) {
            case Kind::Full: Flow(s, f, next, margin, margin, right, bottom, lineH); break;
            case Kind::Columns: {
                const double gap = dpi * 0.3, mid = (margin + right) / 2;
                Flow(s, f, next, margin, margin, mid - gap / 2, bottom, lineH);
                Flow(s, f, next, mid + gap / 2, margin, right, bottom, lineH);
                break;
            }
            case Kind::Letter: {
                double y = Flow(s, f, next, margin, margin, margin + dpi * 2.2, margin + 4 * lineH, lineH);
                Flow(s, f, next, right - dpi * 1.6, y, right, y + 1.5 * lineH, lineH);
                y += 3 * lineH;
                // Three paragraphs of three lines each. Flow returns the next free baseline, and
                // the added line height widens the gap before the next paragraph.
                for (int para = 0; para < 3; ++para) y = Flow(s, f, next, margin, y, right, y + 3.2 * lineH, lineH) + lineH;
                Flow(s, f, next, margin, y + lineH, margin + dpi * 1.5, y + 3.5 * lineH, lineH);
                break;
            }
            case Kind::Photo: {
                const Photo &ph = HopperPhoto();
                // The height keeps the photo's proportions. Without a photo it is 0, and the text
                // below moves up to the top of the page.
                const int pw = int(p.width * 0.55), ph_h = ph.w ? pw * ph.h / ph.w : 0;
                const int px0 = (p.width - pw) / 2, py0 = int(margin);
                for (int y = 0; y < ph_h && ph.w; ++y)
                    for (int x = 0; x < pw; ++x) {
                        const uint8_t v = ph.gray[size_t(y * ph.h / ph_h) * ph.w + size_t(x * ph.w / pw)];
                        // Darkness becomes coverage, so black gives 1 and white gives 0. The photo
                        // is placed without the tilt that the text gets.
                        s.Dot(px0 + x, py0 + y, (255 - v) / 255.0f);
                    }
                Flow(s, f, next, margin, py0 + ph_h + lineH, right, py0 + ph_h + 7 * lineH, lineH);
                break;
            }
            case Kind::Table: {
                // Rules are 2 pixels thick at 200 dpi and 3 at 300, and never thinner than 2.
                const int cols = 4, rowsN = 14, line = std::max(2, dpi / 100);
                const double cw = (right - margin) / cols, rh = lineH * 1.8;
                for (int r = 0; r <= rowsN; ++r) s.Rect(int(margin), int(margin + r * rh), int(right), int(margin + r * rh) + line);
                for (int c = 0; c <= cols; ++c)
                    s.Rect(int(margin + c * cw), int(margin), int(margin + c * cw) + line, int(margin + rowsN * rh) + line);
                for (int r = 0; r < rowsN; ++r)
                    for (int c = 0; c < cols; ++c) {
                        const std::string &w = Words()[next++ % Words().size()];
                        DrawWord(s, f, w, margin + c * cw + em * 0.5, margin + r * rh + rh * 0.7);
                    }
                break;
            }
            case Kind::Blank: break;
        }
    }
    std::normal_distribution<float> noise(0.0f, 5.0f);
    const float paper = 232.0f + std::uniform_real_distribution<float>(0, 15)(rng), inkLevel = 30.0f;
    p.gray.resize(s.ink.size());
    for (size_t i = 0; i < s.ink.size(); ++i) {
        // Blends from paper to ink by coverage: paper 240 at half coverage gives 240 + (30 - 240)
        // * 0.5 = 135 before noise. The clamp is needed because noise can push the value outside
        // the byte range.
        const float v = paper + (inkLevel - paper) * s.ink[i] + noise(rng);
        p.gray[i] = uint8_t(std::clamp(v, 0.0f, 255.0f));
    }
    return p;
}

Page Crop(const Page &page, int x, int y, int width, int height) {
    Page c;
    c.dpi = page.dpi;
    c.width = width;
    c.height = height;
    c.gray.resize(size_t(width) * size_t(height));
    for (int r = 0; r < height; ++r)
        std::copy_n(&page.gray[size_t(r + y) * page.width + size_t(x)], width, &c.gray[size_t(r) * width]);
    return c;
}

Page Turn(const Page &page, int quarters) {
    // Brings any count into 0 to 3, negative ones included: -1 becomes 3 and 5 becomes 1.
    quarters = ((quarters % 4) + 4) % 4;
    if (quarters == 0) return page;
    Page t;
    t.dpi = page.dpi;
    const int W = page.width, H = page.height;
    t.width = quarters == 2 ? W : H;
    t.height = quarters == 2 ? H : W;
    t.gray.resize(page.gray.size());
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            // Each target pixel looks up its source, so none is left unset. For one clockwise turn
            // the target's top left corner reads x = 0, y = H - 1, the source's bottom left.
            int sx, sy;
            if (quarters == 1) sx = y, sy = H - 1 - x;          // clockwise
            else if (quarters == 2) sx = W - 1 - x, sy = H - 1 - y;
            else sx = W - 1 - y, sy = x;                        // anticlockwise
            t.gray[size_t(y) * t.width + x] = page.gray[size_t(sy) * W + sx];
        }
    return t;
}

std::vector<uint8_t> Colour(const Page &page) {
    std::vector<uint8_t> c(page.gray.size() * 3);
    for (size_t i = 0; i < page.gray.size(); ++i) {
        const int v = page.gray[i];
        // A gray of 250 becomes 255, 248, 244: blue stops at the top of the range while the other
        // two drop slightly.
        c[3 * i] = uint8_t(std::min(255, v + 8));      // blue
        c[3 * i + 1] = uint8_t(std::max(0, v - 2));
        c[3 * i + 2] = uint8_t(std::max(0, v - 6));
    }
    return c;
}

}  // namespace orientpages
