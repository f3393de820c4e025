// Renders the character templates of the template OCR (build step) into
// <root>/character/... : every glyph drawn large, cut to its ink, trimmed,
// fitted to its kind's height and padded or resampled to its width, then
// thresholded at 128 (the steps the recogniser applies to a line's glyphs).
// Usage: template_gen <root> <font folder list file>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds a set of black-on-white character images for a fixed list of fonts and sizes. main loads
// every font first, then hands each character through a Writer to Glyph, which draws it with Draw,
// crops it with Cut, scales it with Resample and returns gray pixels that WriteBmp or WritePng
// stores. Writer carries the target size and file format, so one pipeline serves all the sets. The
// FreeType library and the face cache are shared globals, and the library must be initialised
// before the first Face call. A font that fails to load, a drawing without ink or a file that
// cannot be opened ends the program with status 1.
constexpr int kRender = 200;  // pixel size the glyphs are drawn at

struct Bitmap {
    int w = 0, h = 0;
    std::vector<uint8_t> ink;  // 1 ink
    uint8_t at(int x, int y) const { return ink[size_t(y) * size_t(w) + size_t(x)]; }
};

struct Font {
    FT_Face face = nullptr;
    bool bold = false;  // embolden the outlines
};

FT_Library g_lib;
// Owns every open face. Font only borrows the pointer, so no Font may be drawn after main releases
// the faces.
std::map<std::string, FT_Face> g_faces;

// Opens each file once and sets its size at that moment, so every Font on the same path shares one
// face at kRender pixels. Only face 0 of a collection file is used.
FT_Face Face(const std::string &path) {
    auto it = g_faces.find(path);
    if (it != g_faces.end()) return it->second;
    FT_Face f = nullptr;
    if (FT_New_Face(g_lib, path.c_str(), 0, &f) || FT_Set_Pixel_Sizes(f, 0, kRender)) {
        std::fprintf(stderr, "template_gen: cannot load %s\n", path.c_str());
        std::exit(1);
    }
    g_faces[path] = f;
    return f;
}

// The text drawn on a canvas with the baseline at row `base`; `capTop` gets the
// top row of a capital H drawn the same way.
Bitmap Draw(const Font &font, const std::u32string &text, int &capTop) {
    // One character gets 200 * 3 * 1 + 200 = 800 columns and 600 rows with the baseline at row
    // 400. The pen starts 200 pixels in, which leaves room for ink that reaches left of it.
    const int W = kRender * 3 * int(text.size()) + kRender, H = kRender * 3, base = kRender * 2;
    Bitmap b;
    b.w = W, b.h = H;
    b.ink.assign(size_t(W) * size_t(H), 0);
    // Returns the pen position after the character. A character that fails to load or render
    // leaves the pen where it was and draws nothing. Either pointer may be null, so the same code
    // can mark pixels or only measure the top row.
    auto render = [&](char32_t c, int pen, Bitmap *into, int *top) {
        if (FT_Load_Char(font.face, FT_ULong(c), FT_LOAD_NO_BITMAP)) return pen;
        FT_GlyphSlot g = font.face->glyph;
        // The strength is in 1/64 pixel: 200 * 64 / 16 = 800, or 12.5 pixels. It works on the
        // outline, so it must come after a load without embedded bitmaps and before rendering. The
        // advance used below is not widened by it.
        if (font.bold) FT_Outline_Embolden(&g->outline, kRender * 64 / 16);
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL)) return pen;
        const FT_Bitmap &bm = g->bitmap;
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x) {
                if (bm.buffer[int(y) * bm.pitch + int(x)] < 128) continue;
                const int X = pen + g->bitmap_left + int(x), Y = base - g->bitmap_top + int(y);
                if (X >= 0 && X < W && Y >= 0 && Y < H) {
                    if (into) into->ink[size_t(Y) * size_t(W) + size_t(X)] = 1;
                    if (top) *top = std::min(*top, Y);
                }
            }
        return pen + int(g->advance.x >> 6);
    };
    // Starting at the canvas height means that a capital H that cannot be drawn leaves capTop at
    // 600, and the minimum taken in Glyph then changes nothing.
    capTop = H;
    render(U'H', kRender, nullptr, &capTop);
    int pen = kRender;
    for (char32_t c : text) pen = render(c, pen, &b, nullptr);
    return b;
}

// Both corners belong to the result, so columns 10 to 14 give a width of 5. The bounds are not
// checked and must lie inside the bitmap.
Bitmap Cut(const Bitmap &b, int x0, int y0, int x1, int y1) {  // inclusive
    Bitmap o;
    o.w = x1 - x0 + 1, o.h = y1 - y0 + 1;
    o.ink.resize(size_t(o.w) * size_t(o.h));
    for (int y = 0; y < o.h; ++y)
        for (int x = 0; x < o.w; ++x) o.ink[size_t(y) * size_t(o.w) + size_t(x)] = b.at(x0 + x, y0 + y);
    return o;
}

// Area-averaged resampling to w x h, ink where at least half the cell is ink.
Bitmap Resample(const Bitmap &b, int w, int h) {
    Bitmap o;
    o.w = w, o.h = h;
    o.ink.resize(size_t(w) * size_t(h));
    // Source pixels per target pixel. Shrinking 100 columns to 30 gives 3.33, so target column 0
    // averages source columns 0 to 2 and column 1 averages 3 to 5.
    const double sx = double(b.w) / w, sy = double(b.h) / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0, n = 0;
            // The max keeps at least one source row in each cell when the glyph is enlarged, where
            // both ends of the range can truncate to the same row. The column loop does the same,
            // so enlarging repeats pixels.
            for (int yy = int(y * sy); yy < std::max(int(y * sy) + 1, int((y + 1) * sy)) && yy < b.h; ++yy)
                for (int xx = int(x * sx); xx < std::max(int(x * sx) + 1, int((x + 1) * sx)) && xx < b.w; ++xx) {
                    s += b.at(xx, yy);
                    n += 1;
                }
            o.ink[size_t(y) * size_t(w) + size_t(x)] = n > 0 && s / n >= 0.5;
        }
    return o;
}

// framed: the box reaches up to the capital height (as a short mark's box does
// when the recogniser keeps the line's top row).
std::vector<uint8_t> Glyph(const Font &font, const std::u32string &text, bool framed, int R, int Q) {
    int capTop = 0;
    const Bitmap b = Draw(font, text, capTop);
    // The box starts inverted, so the first ink pixel sets all four sides, and x1 stays -1 when
    // nothing was drawn.
    int x0 = b.w, y0 = b.h, x1 = -1, y1 = -1;
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            if (b.at(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) {
        std::fprintf(stderr, "template_gen: no ink\n");
        std::exit(1);
    }
    // Raises the top edge but never lowers it. A hyphen with ink in rows 340 to 355 and a capital
    // top at 255 gets a box of 101 rows, so it stays small and low after scaling instead of being
    // stretched to the full height.
    if (framed) y0 = std::min(y0, capTop);
    Bitmap g = Cut(b, x0, y0, x1, y1);
    // Column trim: outermost columns with more than two ink pixels.
    auto colInk = [&](int x) {
        int n = 0;
        for (int y = 0; y < g.h; ++y) n += g.at(x, y);
        return n;
    };
    // Both scans stop at the last remaining column. If no column of a wider glyph has more than
    // two ink pixels, l ends at the right edge and r at 0, and the test below then leaves the
    // glyph untrimmed.
    int l = 0, r = g.w - 1;
    while (l < g.w - 1 && colInk(l) <= 2) ++l;
    while (r > 0 && colInk(r) <= 2) --r;
    if (r >= l) g = Cut(g, l, 0, r, g.h - 1);
    // The width follows the scale that brings the height to Q, rounded, and is at least 1 so that
    // Resample never divides by zero. A glyph 100 wide and 145 high at Q = 31 becomes 21 columns.
    const int nw = std::max(1, int(double(Q) / g.h * g.w + 0.5));
    const Bitmap f = Resample(g, nw, Q);
    std::vector<uint8_t> out(size_t(R) * size_t(Q), 255);
    // A narrow glyph is centred and a wide one loses columns on both sides, with the odd column
    // taken from the left. For R = 30, a width of 21 gets 5 blank columns before it and 4 after,
    // while a width of 35 keeps columns 3 to 32.
    const int left = nw < R ? int((R - nw) * 0.5 + 0.5) : 0, from = nw < R ? 0 : int((nw - R) * 0.5 + 0.5);
    for (int y = 0; y < Q; ++y)
        for (int x = 0; x < R; ++x) {
            const int sx = nw < R ? x - left : x + from;
            if (sx >= 0 && sx < nw && f.at(sx, y)) out[size_t(y) * size_t(R) + size_t(x)] = 0;
        }
    return out;
}

// Creates each prefix that ends before a slash, so a/b/c.bmp makes a and a/b but not the file
// name. Starting at 1 skips a leading slash. Results of mkdir are ignored because the folder
// usually exists already; a real failure shows when the file is opened.
void MakeDirs(const std::string &path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

void WriteBmp(const std::string &path, const std::vector<uint8_t> &px, int w, int h) {
    MakeDirs(path);
    // BMP rows are padded to a multiple of four bytes, so a width of 27 takes 28.
    const int stride = (w + 3) & ~3;
    // The pixels follow the 14-byte file header, the 40-byte info header and 256 palette entries
    // of 4 bytes, at offset 1078. A 27 x 40 image gives 1078 + 28 * 40 = 2198 bytes.
    const uint32_t dataOff = 14 + 40 + 1024, size = dataOff + uint32_t(stride * h);
    std::vector<uint8_t> f(size, 0);
    // Copies the bytes in host order, which matches the format only on a little-endian machine.
    // memcpy is needed because most header fields are not aligned. Fields that are not set stay
    // zero from the vector's fill.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    f[0] = 'B', f[1] = 'M';
    put32(2, size), put32(10, dataOff), put32(14, 40), put32(18, uint32_t(w)), put32(22, uint32_t(h));
    put16(26, 1), put16(28, 8), put32(34, uint32_t(stride * h)), put32(38, 11811), put32(42, 11811);
    put32(46, 256);
    // The palette is a gray ramp, so each pixel byte is its own gray level.
    for (int i = 0; i < 256; ++i) f[54 + size_t(i) * 4] = f[55 + size_t(i) * 4] = f[56 + size_t(i) * 4] = uint8_t(i);
    for (int y = 0; y < h; ++y)  // bottom-up rows
        std::memcpy(&f[dataOff + size_t(h - 1 - y) * size_t(stride)], &px[size_t(y) * size_t(w)], size_t(w));
    FILE *o = std::fopen(path.c_str(), "wb");
    // The close is part of the test because buffered data may fail to reach the disk only then.
    if (!o || std::fwrite(f.data(), 1, f.size(), o) != f.size() || std::fclose(o)) std::exit(1);
}

void WritePng(const std::string &path, const std::vector<uint8_t> &px, int w, int h) {
    MakeDirs(path);
    FILE *o = std::fopen(path.c_str(), "wb");
    if (!o) std::exit(1);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // With the default handlers libpng reports an error by jumping back here, so this must be set
    // before the calls below that can fail.
    if (setjmp(png_jmpbuf(p))) std::exit(1);
    png_init_io(p, o);
    png_set_IHDR(p, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (int y = 0; y < h; ++y) png_write_row(p, &px[size_t(y) * size_t(w)]);
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    std::fclose(o);
}

// Names of set 4 beyond the letters and digits, with what is drawn for them.
struct Named {
    const char *name;
    std::u32string text;
    bool framed;
};
// The framed marks are shorter than a capital and need the capital height to keep their relative
// size. The names become the ends of file names, so changing one renames the output.
const Named kMarks[] = {{"hyphen", U"-", true},    {"slash", U"/", false}, {"comma", U",", true},
                        {"doubleI", U"II", false}, {"colon", U":", true}};
const Named kIdeographs[] = {{"u4e2d_chung", U"\u4e2d", false}, {"83ef_hua", U"\u83ef", false},
                             {"6c11_min", U"\u6c11", false},    {"570b_kuo", U"\u570b", false},
                             {"5e74_nien", U"\u5e74", false},   {"6708_yueh", U"\u6708", false},
                             {"4efd_fen", U"\u4efd", false}};

struct Writer {
    std::string root;
    // Width and height of the templates in pixels.
    int R, Q;
    // Selects the writer in put and the extension in digits, letters and marks. A caller of put
    // supplies the extension itself and must keep the two in step.
    bool png;
    void put(const std::string &rel, const Font &f, const std::u32string &t, bool framed) const {
        const std::vector<uint8_t> g = Glyph(f, t, framed, R, Q);
        (png ? WritePng : WriteBmp)(root + "/character/" + rel, g, R, Q);
    }
    // Digits as "%d", letters, digits and marks as "%s" (they name the same files for digits).
    void digits(const std::string &pattern, const Font &f) const {
        for (int d = 0; d <= 9; ++d) put(pattern + std::to_string(d) + (png ? ".png" : ".bmp"), f, std::u32string(1, char32_t('0' + d)), false);
    }
    void letters(const std::string &pattern, const Font &f) const {
        for (char c = 'A'; c <= 'Z'; ++c) put(pattern + c + (png ? ".png" : ".bmp"), f, std::u32string(1, char32_t(c)), false);
    }
    void marks(const std::string &pattern, const Font &f) const {
        for (const Named &m : kMarks) put(pattern + m.name + (png ? ".png" : ".bmp"), f, m.text, m.framed);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: template_gen <root> <font folder>\n");
        return 2;
    }
    if (FT_Init_FreeType(&g_lib)) return 1;
    const std::string root = argv[1], fonts = argv[2];
    // The plain and bold OCR-A fonts share one cached face. That works because every draw reloads
    // the outline before it is emboldened.
    auto font = [&](const char *rel, bool bold = false) { return Font{Face(fonts + "/" + rel), bold}; };
    // All fonts are opened before any template is written, so a missing font stops the run without
    // leaving a partial set.
    const Font ocra = font("ocr-a/OCRA.ttf"), ocraBold = font("ocr-a/OCRA.ttf", true);
    const Font obl = font("dejavu/DejaVuSans-Oblique.ttf"), oblBold = font("dejavu/DejaVuSans-BoldOblique.ttf");
    const Font sans = font("liberation/LiberationSans-Regular.ttf"), sansBold = font("liberation/LiberationSans-Bold.ttf");
    const Font hand = font("fifthhorseman/dkg.ttf");
    const Font mono = font("dejavu/DejaVuSansMono.ttf"), monoBold = font("dejavu/DejaVuSansMono-Bold.ttf");
    const Font hei = font("wqy/wqy-microhei.ttc"), ming = font("arphic/uming.ttc");

    const Writer k0{root, 27, 40, false}, k1{root, 30, 31, true}, k2{root, 51, 39, true}, k4{root, 35, 28, false},
        k5{root, 28, 28, false};
    k0.digits("Standard_italics/Result/StandardItalics_", obl);
    k0.digits("Standard_italics/Remap/StandardItalics_", oblBold);
    k0.letters("Standard_italics/Result/StandardItalics_", obl);
    k0.marks("Standard_italics/Result/StandardItalics_", obl);
    // The first pair spells out its type so that the braced second one can be converted to it.
    for (const auto &[dir, f] : {std::pair<const char *, const Font *>{"Result", &ocra}, {"Remap", &ocraBold}}) {
        k1.digits(std::string("OCRA/") + dir + "/OCRA_", *f);
        k1.letters(std::string("OCRA/") + dir + "/OCRA_", *f);
        k1.marks(std::string("OCRA/") + dir + "/OCRA_", *f);
    }
    for (const auto &[dir, f] : {std::pair<const char *, const Font *>{"Result", &sans}, {"Remap", &sansBold}}) {
        k2.digits(std::string("Arial/") + dir + "/Arial_", *f);
        k2.letters(std::string("Arial/") + dir + "/Arial_", *f);
        k2.marks(std::string("Arial/") + dir + "/Arial_", *f);
    }
    k4.digits("Invoice/PrizeNumber/HandWrite_", hand);
    k4.letters("Invoice/PrizeNumber/HandWrite_", hand);
    k5.digits("Invoice/PrizeNumber_Cashier/Cashier_", mono);
    k5.letters("Invoice/PrizeNumber_Cashier/Cashier_", mono);
    k5.digits("Invoice/Date/Date_", mono);
    k5.digits("Invoice/Date_Remap/Date_", monoBold);
    for (const Named &n : kIdeographs) {
        // The two date folders differ by typeface for these characters, while their digits above
        // differ by weight.
        k5.put(std::string("Invoice/Date/Date_") + n.name + ".bmp", hei, n.text, false);
        k5.put(std::string("Invoice/Date_Remap/Date_") + n.name + ".bmp", ming, n.text, false);
    }
    for (auto &[p, f] : g_faces) FT_Done_Face(f);
    FT_Done_FreeType(g_lib);
    return 0;
}
