// Rendering of simulated pages.
//   RenderedSize - output size of a side at a resolution and scan area
//   RenderSide   - paper content (pseudo text, heading, stamp, barcodes,
//                  machine-readable zone) placed skewed on the scanner backing
#include "pagegen.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace sanesim {
namespace {

// Largest rendered side in bytes (RGB): keeps long paper at high resolution bounded.
constexpr size_t kMaxBytes = 512u << 20;

// 5x7 glyphs, one byte per row, bit 4 = left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

// The order matters: DrawContent takes headings from indexes 4 to 11, INVOICE to SERVICE, and body
// words from the whole list. Words are in capitals because kFont has no lower-case letters.
const char* const kWords[] = {"THE",     "OF",      "AND",     "TO",     "INVOICE", "PAYMENT", "ACCOUNT", "TOTAL",
                              "AMOUNT",  "DATE",    "NUMBER",  "SERVICE", "ORDER",  "FOR",     "WITH",    "ON",
                              "CUSTOMER", "PLEASE", "RECEIVED", "BALANCE", "DUE",   "TERMS",   "NET",     "TAX",
                              "ITEM",    "UNIT",    "PRICE",   "REFERENCE", "BANK", "TRANSFER", "NOTICE", "IS",
                              "A",       "IN",      "BY",      "FROM",    "THIS",   "DOCUMENT", "COPY",   "OFFICE"};

// OCR-B through FreeType for machine-readable zones: one face for the process,
// used under its lock.
struct OcrbFace {
  std::mutex lock;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  OcrbFace() {
    if (FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, SANESIM_OCRB_FONT, 0, &face) != 0) face = nullptr;
  }
  // The backends are unloaded by libsane: the face goes with them.
  ~OcrbFace() {
    // The face goes first, because FT_Done_FreeType also releases the faces that still belong to
    // the library.
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  OcrbFace(const OcrbFace&) = delete;
  OcrbFace& operator=(const OcrbFace&) = delete;
};

OcrbFace& Ocrb() {
  static OcrbFace f;
  return f;
}

// A zone line in OCR-B, one character every `pitch` pixels, baseline at y;
// false when the font is missing.
bool OcrbText(Raster& r, int x, int y, const std::string& s, int pitch) {
  OcrbFace& f = Ocrb();
  std::lock_guard<std::mutex> hold(f.lock);
  if (!f.face) return false;
  // Measures the advance of 'H' at 1000 pixels per em, then picks the size at which one advance
  // equals pitch. With an advance of 600 pixels and a pitch of 30, em is 30 / 0.6 = 50. The size
  // and the glyph slot belong to the shared face, so the lock is held until the last character is
  // drawn.
  FT_Set_Char_Size(f.face, 0, 1000 * 64, 72, 72);
  if (FT_Load_Char(f.face, 'H', FT_LOAD_NO_HINTING)) return false;
  const double em = pitch / (f.face->glyph->advance.x / 64.0 / 1000.0);
  FT_Set_Char_Size(f.face, 0, FT_F26Dot6(em * 64.0), 72, 72);
  for (size_t i = 0; i < s.size(); ++i) {
    // A space or a glyph that fails to load is left blank. Positions come from the index i, so the
    // following characters keep their columns.
    if (s[i] == ' ' || FT_Load_Char(f.face, FT_ULong(s[i]), FT_LOAD_RENDER | FT_LOAD_NO_HINTING)) continue;
    const FT_Bitmap& bm = f.face->glyph->bitmap;
    const int x0 = x + static_cast<int>(i) * pitch + f.face->glyph->bitmap_left, y0 = y - f.face->glyph->bitmap_top;
    for (unsigned yy = 0; yy < bm.rows; ++yy)
      for (unsigned xx = 0; xx < bm.width; ++xx) {
        const int px = x0 + static_cast<int>(xx), py = y0 + static_cast<int>(yy);
        if (px < 0 || py < 0 || px >= r.width || py >= r.height) continue;
        const int a = bm.buffer[yy * static_cast<unsigned>(bm.pitch) + xx];
        uint8_t* p = r.row(py) + static_cast<size_t>(px) * 3;
        // Blends black ink by coverage: 255 under a coverage of 128 becomes 127. Existing pixels
        // can only get darker, so the zone needs its light background painted beforehand.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] * (255 - a) / 255);
      }
  }
  return true;
}

// Returns null for a character without a glyph, such as a space; Canvas::Text then draws nothing
// but still advances.
const Glyph* Find(char c) {
  for (auto& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

struct Canvas {
  Raster& r;
  void Rect(int x0, int y0, int x1, int y1, uint8_t cr, uint8_t cg, uint8_t cb) {
    // The rectangle is half open, x1 and y1 excluded, and is clipped to the raster. Callers can
    // therefore pass boxes that lie partly or wholly outside the page. Three bytes per pixel are
    // assumed.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, r.width);
    y1 = std::min(y1, r.height);
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = r.row(y) + static_cast<size_t>(x0) * 3;
      for (int x = x0; x < x1; ++x, p += 3) p[0] = cr, p[1] = cg, p[2] = cb;
    }
  }
  // Draws text with square dots of `dot` pixels; returns the advance.
  int Text(int x, int y, const std::string& s, int dot, uint8_t v, int pitch = 0) {
    // The default advance is the five glyph columns plus one empty column.
    int adv = pitch ? pitch : 6 * dot;
    int x0 = x;
    for (char c : s) {
      if (const Glyph* g = Find(c))
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g->rows[row] & (0x10 >> col)) Rect(x + col * dot, y + row * dot, x + (col + 1) * dot, y + (row + 1) * dot, v, v, v);
      x += adv;
    }
    return x - x0;
  }
};

// Millimetres to the nearest pixel: 20 mm at 300 dpi is 236.2, so 236.
int Px(double mm, int dpi) { return static_cast<int>(std::lround(mm * dpi / 25.4)); }

void DrawSymbol(Canvas& cv, const Symbol& s, int x, int y, int module_px) {
  const Raster& bm = *s.bitmap;
  for (int by = 0; by < bm.height; ++by)
    for (int bx = 0; bx < bm.width; ++bx)
      if (bm.row(by)[bx] == 0)
        cv.Rect(x + bx * module_px, y + by * module_px, x + (bx + 1) * module_px, y + (by + 1) * module_px, 0, 0, 0);
}

void DrawContent(const Side& side, int dpi, Raster& paper) {
  Canvas cv{paper};
  // The seed fixes the sequence of words, lengths and numbers. Adding, removing or moving an rng()
  // call changes everything drawn after it for the same seed.
  std::mt19937 rng(side.seed);
  int dot = std::max(1, dpi / 100);
  int left = Px(20, dpi), right = paper.width - Px(20, dpi);
  int y = Px(20, dpi);
  int bottom = paper.height - Px(side.mrz.empty() ? 20 : 35, dpi);
  if (side.color) {
    cv.Rect(0, 0, paper.width, Px(12, dpi), 30, 70, 160);
    cv.Text(left, Px(3, dpi), "QUORVEX DOCUMENT", dot * 2, 255);
    y = Px(20, dpi);
  }
  // Heading.
  std::string head = std::string(kWords[4 + rng() % 8]) + " " + std::to_string(1000 + rng() % 9000);
  cv.Text(left, y, head, dot * 2, 20);
  y += 7 * dot * 2 + Px(6, dpi);
  int line_h = 7 * dot + Px(2.2, dpi);
  // A paragraph has 3 to 8 lines.
  int lines_in_par = 3 + rng() % 6;
  while (y + line_h < bottom) {
    int x = left;
    bool last = --lines_in_par == 0;
    // The closing line of a paragraph is limited to between 30 and 89 percent of the text width.
    int limit = last ? left + (right - left) * (30 + rng() % 60) / 100 : right;
    while (true) {
      std::string w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
      int width = static_cast<int>(w.size()) * 6 * dot;
      // A word that does not fit is dropped, not carried over to the next line, though it has used
      // up one random draw. This is also what ends the inner loop, since x grows with each word
      // placed.
      if (x + width > limit) break;
      cv.Text(x, y, w, dot, 25);
      x += width + 4 * dot;
    }
    y += line_h;
    if (last) {
      y += line_h;
      lines_in_par = 3 + rng() % 6;
    }
  }
  if (side.color) {
    // A red stamp: a ring in the lower right.
    int cx = right - Px(25, dpi), cy = bottom - Px(30, dpi), r0 = Px(15, dpi), r1 = Px(13, dpi);
    for (int yy = cy - r0; yy <= cy + r0; ++yy)
      for (int xx = cx - r0; xx <= cx + r0; ++xx) {
        // Squared distances avoid a square root per pixel. At 300 dpi the radii are 177 and 154,
        // so a pixel is red when d2 lies between 23716 and 31329.
        int d2 = (xx - cx) * (xx - cx) + (yy - cy) * (yy - cy);
        if (d2 <= r0 * r0 && d2 >= r1 * r1) cv.Rect(xx, yy, xx + 1, yy + 1, 200, 30, 30);
      }
  }
  // Barcodes on a white field with a quiet zone; automatic ones stack at the top right.
  int auto_y = Px(20, dpi);
  for (const Symbol& s : side.symbols) {
    if (!s.bitmap) continue;
    // The module is rounded to whole pixels, at least one, so that all bars of a symbol scale
    // alike: 0.33 mm at 300 dpi becomes 4 pixels, which gives a quiet zone q of 40.
    int m = std::max(1, Px(s.module_mm, dpi));
    int w = s.bitmap->width * m, h = s.bitmap->height * m, q = 10 * m;
    // A negative x_mm or y_mm asks for automatic placement, and each is decided on its own. Only
    // an automatic x moves the stack on; the step h + 2 * q makes the next white field start where
    // this one ends, provided both use the automatic y.
    int x0 = s.x_mm >= 0 ? Px(s.x_mm, dpi) : paper.width - Px(15, dpi) - w;
    int y0 = s.y_mm >= 0 ? Px(s.y_mm, dpi) : auto_y;
    if (s.x_mm < 0) auto_y += h + 2 * q;
    cv.Rect(x0 - q, y0 - q, x0 + w + q, y0 + h + q, 255, 255, 255);
    DrawSymbol(cv, s, x0, y0, m);
  }
  // Machine-readable zone: 10 characters per inch, lines 4 mm apart, at the bottom.
  if (!side.mrz.empty()) {
    int pitch = Px(2.54, dpi), mdot = std::max(1, Px(2.4, dpi) / 7);
    // Places the block so that its line steps end 8 mm above the lower edge. my is the top of a
    // line; OcrbText wants a baseline instead, hence the extra 2.4 mm in its call.
    int my = paper.height - Px(8, dpi) - static_cast<int>(side.mrz.size()) * Px(4.2, dpi);
    cv.Rect(0, my - Px(3, dpi), paper.width, paper.height, 255, 255, 255);
    for (const auto& l : side.mrz) {
      // OCR-B at 10 characters per inch; the dot font only where the font is missing.
      if (!OcrbText(paper, Px(6, dpi), my + Px(2.4, dpi), l, pitch)) cv.Text(Px(6, dpi), my, l, mdot, 0, pitch);
      my += Px(4.2, dpi);
    }
  }
}

// Paper pixels of a side (image sides resampled from their own resolution).
void Paper(const Side& side, int dpi, Raster& paper) {
  if (side.kind == Side::Image && side.image) {
    const Raster& src = *side.image;
    // Scales by the ratio of resolutions: 2480 pixels at a file_dpi of 300 become 1240 at 150 dpi.
    int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(src.width) * dpi / side.file_dpi)));
    int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(src.height) * dpi / side.file_dpi)));
    paper.width = w;
    paper.height = h;
    paper.channels = 3;
    paper.data.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      // Nearest-neighbour lookup. The product is taken in long long because two sides of 60000
      // would already exceed an int.
      const uint8_t* s = src.row(std::min(src.height - 1, static_cast<int>(static_cast<long long>(y) * src.height / h)));
      uint8_t* d = paper.row(y);
      for (int x = 0; x < w; ++x) {
        int sx = std::min(src.width - 1, static_cast<int>(static_cast<long long>(x) * src.width / w));
        for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[sx * src.channels + (src.channels == 3 ? c : 0)];
      }
    }
    return;
  }
  paper.width = std::max(1, Px(side.width_mm, dpi));
  paper.height = std::max(1, Px(side.height_mm, dpi));
  paper.channels = 3;
  // Starts as near-white paper. Only generated sides get content, so other kinds, and an image
  // side without an image, stay blank.
  paper.data.assign(static_cast<size_t>(paper.width) * paper.height * 3, 250);
  if (side.kind == Side::Generated) DrawContent(side, dpi, paper);
}

// Must round exactly as Paper does: RenderSide uses these values as the bounds of the raster that
// Paper fills, and a mismatch would index outside it.
void PaperSize(const Side& side, int dpi, int& w, int& h) {
  if (side.kind == Side::Image && side.image) {
    w = std::max(1, static_cast<int>(std::lround(static_cast<double>(side.image->width) * dpi / side.file_dpi)));
    h = std::max(1, static_cast<int>(std::lround(static_cast<double>(side.image->height) * dpi / side.file_dpi)));
  } else {
    w = std::max(1, Px(side.width_mm, dpi));
    h = std::max(1, Px(side.height_mm, dpi));
  }
}

}  // namespace

void RenderedSize(const Sheet& sheet, const Side& side, const RenderRequest& req, int& w, int& h) {
  int pw, ph;
  PaperSize(side, req.dpi, pw, ph);
  // The margin is added on both sides, then the window caps the result. A 210 mm side at 300 dpi
  // with a 5 mm margin is 2480 + 2 * 59 = 2598 pixels, which a 216 mm window cuts to 2551.
  // Cropping drops the margin but keeps the window limit.
  int m = req.crop ? 0 : Px(sheet.margin_mm, req.dpi);
  w = std::max(1, std::min(pw + 2 * m, Px(req.window_w_mm, req.dpi)));
  h = std::max(1, std::min(ph + 2 * m, Px(req.window_h_mm, req.dpi)));
}

bool RenderSide(const Sheet& sheet, const Side& side, const RenderRequest& req, Raster& out, std::string& err) {
  Raster scratch;
  return RenderSide(sheet, side, req, out, scratch, err);
}

// paper is working space that a caller can pass again to reuse its memory. Its content afterwards
// is not the page: it may be the old buffer of out, swapped in below.
bool RenderSide(const Sheet& sheet, const Side& side, const RenderRequest& req, Raster& out, Raster& paper,
                std::string& err) {
  int w, h;
  RenderedSize(sheet, side, req, w, h);
  int pw, ph;
  PaperSize(side, req.dpi, pw, ph);
  // Both rasters are checked before either is allocated, as a small window can still belong to a
  // huge sheet. 210x297 mm at 1200 dpi is 9921x14031 pixels, about 418 million bytes, and passes.
  if (static_cast<size_t>(w) * h * 3 > kMaxBytes || static_cast<size_t>(pw) * ph * 3 > kMaxBytes) {
    err = "page too large for the simulator";
    return false;
  }
  Paper(side, req.dpi, paper);
  // The front is recognised by address, so side has to be a reference to sheet.front itself; a
  // copy of it would not be turned.
  if (sheet.turned && &side == &sheet.front) {
    // Half a turn: pixel order reversed, each pixel's channels kept.
    const size_t n = paper.data.size() / 3;
    for (size_t i = 0, j = n - 1; i < j; ++i, --j)
      for (int k = 0; k < 3; ++k) std::swap(paper.data[3 * i + size_t(k)], paper.data[3 * j + size_t(k)]);
  }
  int m = req.crop ? 0 : Px(sheet.margin_mm, req.dpi);
  // Deskew alone removes the angle. With crop but no deskew the page is still rotated, inside an
  // output the size of the unrotated paper, so its corners are cut off.
  double angle = req.deskew ? 0.0 : sheet.skew_deg * M_PI / 180.0;
  if (angle == 0.0 && m == 0 && pw == w && ph == h) {
    // The paper fills the scan area: it is the page as it stands.
    std::swap(out, paper);
    return true;
  }
  out.width = w;
  out.height = h;
  out.channels = 3;
  // resize keeps old pixels when out is reused, so the whole raster is painted with the backing
  // colour before the paper goes on.
  out.data.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < out.data.size(); i += 3)
    out.data[i] = sheet.backing[0], out.data[i + 1] = sheet.backing[1], out.data[i + 2] = sheet.backing[2];
  if (angle == 0.0) {
    // Unrotated paper is copied row by row and clipped to the window. The max with 0 matters when
    // the window is narrower than the margin: a negative count would turn into a huge size_t.
    for (int y = 0; y < std::min(ph, h - m); ++y)
      std::copy_n(paper.row(y), static_cast<size_t>(std::max(0, std::min(pw, w - m))) * 3, out.row(y + m) + static_cast<size_t>(m) * 3);
    return true;
  }
  // Inverse mapping about the paper's centre; positive angles turn clockwise.
  double cx = m + pw / 2.0, cy = m + ph / 2.0;
  // Each output pixel looks up its source, so rotation leaves no holes. At 2 degrees a step to the
  // right moves the source about 0.035 rows up, or 35 rows over 1000 pixels. The 0.5 offsets
  // sample at pixel centres.
  double cs = std::cos(angle), sn = std::sin(angle);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = out.row(y);
    double dy = y + 0.5 - cy, dx = 0.5 - cx;
    // Source position of x = 0, then one step per output pixel.
    double sx = cs * dx + sn * dy + pw / 2.0, sy = -sn * dx + cs * dy + ph / 2.0;
    for (int x = 0; x < w; ++x, sx += cs, sy -= sn) {
      // Points outside the paper keep the backing colour. The test on the unrounded values also
      // keeps the truncated indexes below inside the raster.
      if (sx < 0 || sy < 0 || sx >= pw || sy >= ph) continue;
      const uint8_t* s = paper.row(static_cast<int>(sy)) + static_cast<size_t>(sx) * 3;
      d[x * 3] = s[0], d[x * 3 + 1] = s[1], d[x * 3 + 2] = s[2];
    }
  }
  return true;
}

}  // namespace sanesim
