/* Generated pages with machine-readable zones (see mrz_pages.h).
 *
 *   checkDigit   7-3-1 weighted check digit
 *   randomZone   zone text laid out per layout
 *   Canvas       ink coverage of one page, OCR-B drawn through FreeType
 *   applyFault   noise, blur, JPEG round trip, ink spread, thinning
 *   makePage     passport data page or ID card in a scan area
 *   a4Page       A4 page with a TD3 zone
 *   zonePage     a zone alone on a page of any size
 */
#include "mrz_pages.h"


#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace mrztest {

// Builds document pages whose machine-readable zone is known, so that a reader's output can be
// compared with what was printed. randomZone composes the zone text. makePage, a4Page and zonePage
// then lay it out in millimetres on a Canvas, where drawZone also records the zone's pixel box in
// the Page, and finish renders the grey plane once the drawing is done. The first two take their
// random choices from the caller's generator, so adding or moving one draw changes what follows
// for the same seed. The zone box keeps its upright coordinates even when the page is turned.
const char* layoutName(Layout l) {
    switch (l) {
        case Layout::TD1: return "TD1";
        case Layout::TD2: return "TD2";
        default: return "TD3";
    }
}


std::string Zone::text() const {
    std::string t;
    for (const std::string& l : lines) t += l;
    return t;
}

namespace {

int charValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // The filler '<' weighs nothing but still takes up a position in the 7-3-1 cycle.
    return 0;
}

// The weights repeat by position and the last digit of the sum is the result. For "AB2" that is
// 10*7 + 11*3 + 2*1 = 105, so the check digit is '5'.
char checkDigit(const std::string& s) {
    static const int w[3] = {7, 3, 1};
    int sum = 0;
    for (size_t i = 0; i < s.size(); ++i) sum += charValue(s[i]) * w[i % 3];
    return char('0' + sum % 10);
}

std::string pad(std::string s, size_t n) {
    // Cuts as well as fills, so a field has exactly n characters and the fixed line lengths hold.
    if (s.size() > n) s.resize(n);
    while (s.size() < n) s += '<';
    return s;
}

std::string letters(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> len(lo, hi), ch(0, 25);
    std::string s;
    for (int i = len(rng); i > 0; --i) s += char('A' + ch(rng));
    return s;
}

std::string alnum(std::mt19937& rng, int n) {
    static const char set[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::uniform_int_distribution<int> ch(0, 35);
    std::string s;
    for (int i = 0; i < n; ++i) s += set[ch(rng)];
    return s;
}

std::string digits(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> ch(0, 9);
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + ch(rng));
    return s;
}

std::string date(std::mt19937& rng) {
    // Days stop at 28, which makes the date valid in any month without a calendar check.
    std::uniform_int_distribution<int> y(0, 99), m(1, 12), d(1, 28);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", y(rng), m(rng), d(rng));
    return buf;
}

std::string state(std::mt19937& rng) {
    std::string s = letters(rng, 3, 3);
    // About one state in six becomes a single letter with two fillers, which puts '<' inside a
    // field that otherwise holds letters.
    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) s = s.substr(0, 1) + "<<";
    return s;
}

std::string name(std::mt19937& rng, size_t n) {
    std::string s = letters(rng, 3, 12) + "<<" + letters(rng, 3, 9);
    // With this second given name the text can reach 12 + 2 + 9 + 1 + 8 = 32 characters. The TD1
    // (30) and TD2 (31) name fields may therefore be cut, while the TD3 field of 39 has room for
    // the longest.
    if (std::uniform_int_distribution<int>(0, 1)(rng)) s += "<" + letters(rng, 2, 8);
    return pad(s, n);
}

std::string docNumber(std::mt19937& rng) {
    return pad(alnum(rng, std::uniform_int_distribution<int>(6, 9)(rng)), 9);
}

std::string optional(std::mt19937& rng, size_t n) {
    // Zero is a possible length and gives a field of fillers alone, the case randomZone treats
    // specially for TD3.
    const int len = std::uniform_int_distribution<int>(0, int(n))(rng);
    return pad(alnum(rng, len), n);
}

char sex(std::mt19937& rng) {
    return "MF<"[std::uniform_int_distribution<int>(0, 2)(rng)];
}

}  // namespace

Zone randomZone(Layout layout, std::mt19937& rng) {
    Zone z;
    z.layout = layout;
    const std::string doc = docNumber(rng), dob = date(rng), exp = date(rng), nat = state(rng);
    // Each field is kept together with its own check digit, because the composite digit is
    // computed over both.
    const std::string docCd = doc + checkDigit(doc), dobCd = dob + checkDigit(dob), expCd = exp + checkDigit(exp);
    if (layout == Layout::TD3) {
        const std::string opt = optional(rng, 14);
        // An unused optional field carries a filler where its check digit would be. The sum over
        // fillers alone would give '0' instead.
        const std::string optCd = opt + (opt == std::string(14, '<') ? '<' : checkDigit(opt));
        z.lines.push_back("P<" + state(rng) + name(rng, 39));
        const std::string l2 = docCd + nat + dobCd + sex(rng) + expCd + optCd;
        // The composite leaves out nationality and sex. The line comes to 10 + 3 + 7 + 1 + 7 + 15
        // = 43 characters, and this digit makes 44, the length of the first line.
        z.lines.push_back(l2 + checkDigit(docCd + dobCd + expCd + optCd));
    } else if (layout == Layout::TD2) {
        const std::string opt = optional(rng, 7);
        z.lines.push_back("I<" + state(rng) + name(rng, 31));
        const std::string l2 = docCd + nat + dobCd + sex(rng) + expCd + opt;
        z.lines.push_back(l2 + checkDigit(docCd + dobCd + expCd + opt));
    } else {
        const std::string opt1 = optional(rng, 15), opt2 = optional(rng, 11);
        const std::string l1 = "I<" + state(rng) + docCd + opt1;
        const std::string l2 = dobCd + sex(rng) + expCd + nat + opt2;
        const std::string composite = l1.substr(5) + l2.substr(0, 7) + l2.substr(8, 7) + l2.substr(18, 11);
        z.lines.push_back(l1);
        z.lines.push_back(l2 + checkDigit(composite));
        z.lines.push_back(name(rng, 30));
    }
    return z;
}

namespace {

using idtest::Canvas;
using idtest::Font;

Font& font() {
    // One Font per thread, opened on first use, so threads drawing pages at the same time do not
    // share a font object.
    thread_local Font f(MRZ_OCRB_FONT);
    return f;
}

// Zone lines in OCR-B at 10 characters per inch, first baseline at (x, y) in mm.
void drawZone(Canvas& c, const Zone& z, double xMm, double yMm, double spacingMm, Page& page) {
    const double pitch = c.dpi / 10.0;
    // The font size follows from the pitch, not the other way round: at 300 dpi the pitch is 30
    // pixels and the em is scaled until one advance fills it.
    const double em = pitch / font().advanceEm();
    for (size_t i = 0; i < z.lines.size(); ++i)
        font().draw(c, z.lines[i], c.px(xMm), c.px(yMm + i * spacingMm), pitch, em);
    page.zoneLeft = c.px(xMm);
    // The box is as wide as the first line, which works because the lines of a zone are equally
    // long: 44 characters at 300 dpi give 1320 pixels.
    page.zoneRight = int(c.px(xMm) + pitch * z.lines[0].size());
    page.zoneTop = c.px(yMm - 3.0);
    page.zoneBottom = c.px(yMm + (z.lines.size() - 1) * spacingMm + 1.0);
}

// Printed fields: short lines of a smaller face, never many on one row band.
void drawFields(Canvas& c, double x, double y0, double y1, std::mt19937& rng) {
    const double em = c.dpi * 2.6 / 25.4;
    for (double y = y0 + 3.0; y < y1; y += 6.0) {
        std::string s = letters(rng, 4, 12);
        if (std::uniform_int_distribution<int>(0, 1)(rng)) s += " " + digits(rng, 2) + " " + letters(rng, 3, 3);
        font().draw(c, s, c.px(x), c.px(y), em * 0.6, em * 0.8);
    }
}

// Photo: a smooth shaded head on a mid-grey box.
void drawPhoto(Canvas& c, double x0, double y0, double wMm, double hMm) {
    const int l = c.px(x0), t = c.px(y0), r = c.px(x0 + wMm), b = c.px(y0 + hMm);
    const double cx = (l + r) / 2.0, cy = t + (b - t) * 0.42, rx = (r - l) * 0.3, ry = (b - t) * 0.3;
    for (int y = std::max(t, 0); y < std::min(b, c.h); ++y)
        for (int x = std::max(l, 0); x < std::min(r, c.w); ++x) {
            // d is 0 at the centre of the head and 1 on its edge. Coverage rises from 0.35 to 0.5
            // inside, while the box around it falls from 0.55 at the top to 0.35 at the bottom.
            const double d = ((x - cx) / rx) * ((x - cx) / rx) + ((y - cy) / ry) * ((y - cy) / ry);
            const float v = d < 1.0 ? float(0.35 + 0.15 * d) : float(0.55 - 0.2 * (y - t) / double(b - t));
            c.addCoverage(x, y, v);
        }
}

// Light guilloche pattern over an area; too faint to make strong edges.
// sin(a(u) + b(v)) * sin(c(v) - d(u)), expanded so rows and columns are
// computed once.
void drawPattern(Canvas& c, double x0, double y0, double x1, double y1) {
    const int l = std::max(0, c.px(x0)), r = std::min(c.w, c.px(x1));
    const int t = std::max(0, c.px(y0)), b = std::min(c.h, c.px(y1));
    // Must come before the vectors: a negative r - l would turn into a huge size_t.
    if (l >= r || t >= b) return;
    std::vector<double> sa(size_t(r - l)), ca(size_t(r - l)), sd(size_t(r - l)), cd(size_t(r - l));
    for (int x = l; x < r; ++x) {
        const double u = x * 25.4 / c.dpi;
        sa[size_t(x - l)] = std::sin(1.3 * u);
        ca[size_t(x - l)] = std::cos(1.3 * u);
        sd[size_t(x - l)] = std::sin(0.2 * u);
        cd[size_t(x - l)] = std::cos(0.2 * u);
    }
    for (int y = t; y < b; ++y) {
        const double v = y * 25.4 / c.dpi;
        const double bv = 2.0 * std::sin(0.4 * v), sb = std::sin(bv), cb = std::cos(bv);
        const double sc = std::sin(1.1 * v), cc = std::cos(1.1 * v);
        for (int x = l; x < r; ++x) {
            const size_t i = size_t(x - l);
            // The sine sum and difference formulas put the row and column tables together. Both
            // factors stay within -1 to 1, so the coverage added below stays between 0.01 and
            // 0.09.
            const double first = sa[i] * cb + ca[i] * sb, second = sc * cd[i] - cc * sd[i];
            c.addCoverage(x, y, float(0.05 + 0.04 * first * second));
        }
    }
}

Page finish(Canvas& c, Page page, bool turned, Fault fault, std::mt19937& rng) {
    page.width = c.w;
    page.height = c.h;
    page.grey = idtest::render(c, fault, rng);
    // Reversing the whole row-major buffer moves pixel (x, y) to (w - 1 - x, h - 1 - y), which is
    // a half turn and not a mirror image.
    if (turned) std::reverse(page.grey.begin(), page.grey.end());
    return page;
}

}  // namespace

Page makePage(const Zone& z, int dpi, bool turned, Fault fault, std::mt19937& rng) {
    const double areaW = 125.0, areaH = 88.0;
    Canvas c(int(std::lround(areaW * dpi / 25.4)), int(std::lround(areaH * dpi / 25.4)), dpi, 238.0f);
    Page page;
    const double spacing = 4.23;
    if (z.layout == Layout::TD3) {
        drawPattern(c, 0, 0, areaW, 56);
        drawPhoto(c, 5, 12, 30, 38);
        drawFields(c, 42, 10, 52, rng);
        // The baselines lie at 77.27 and 81.5 mm, well below the pattern, photo and fields, which
        // end by 56 mm.
        drawZone(c, z, 6.0, areaH - 6.5 - spacing, spacing, page);
    } else {
        const double cardW = z.layout == Layout::TD1 ? 85.6 : 105.0, cardH = z.layout == Layout::TD1 ? 54.0 : 74.0;
        // The card stands 1 mm above the foot of the area, so its top depends on its height: 33 mm
        // for TD1 and 13 mm for TD2.
        const double left = 6.0, top = areaH - 1.0 - cardH;
        // The whole tone plane is reset first and the card is filled over it, which leaves a
        // visible card edge. In the other order the card would vanish.
        std::fill(c.tone.begin(), c.tone.end(), 246.0f);
        c.fillTone(left, top, left + cardW, top + cardH, 228.0f);
        drawPattern(c, left, top, left + cardW, std::min(top + cardH, 55.0));
        // The photo must end by 52 mm to stay clear of the zone: 14 mm high on a TD1 card, the
        // full 28 mm on a TD2 card.
        drawPhoto(c, left + 3, top + 5, 22, std::min(28.0, 52.0 - top - 5));
        drawFields(c, left + 30, top + 2, 52, rng);
        const double lastBaseline = top + cardH - 3.5;
        drawZone(c, z, left + 3.5, lastBaseline - spacing * (z.lines.size() - 1), spacing, page);
    }
    return finish(c, page, turned, fault, rng);
}

Page a4Page(const Zone& z, int dpi, std::mt19937& rng) {
    Canvas c(int(std::lround(210.0 * dpi / 25.4)), int(std::lround(297.0 * dpi / 25.4)), dpi, 240.0f);
    Page page;
    drawPattern(c, 20, 20, 190, 120);
    drawPhoto(c, 25, 30, 30, 38);
    drawFields(c, 62, 30, 70, rng);
    drawZone(c, z, 30.0, 270.0, 4.23, page);
    return finish(c, page, false, Fault::Clean, rng);
}

Page zonePage(const Zone& z, int width, int height, int dpi, double leftMm) {
    Canvas c(width, height, dpi, 236.0f);
    Page page;
    const double spacing = 4.23;
    const double hMm = height * 25.4 / dpi;
    drawZone(c, z, leftMm, hMm - 12.0 - spacing * (z.lines.size() - 1), spacing, page);
    // A fixed seed gives the same page for the same arguments, without a generator from the
    // caller.
    std::mt19937 rng(1);
    return finish(c, page, false, Fault::Clean, rng);
}

int misreadCharacters(const std::string& want, const std::string& got) {
    // Characters are compared in place, without alignment, so one extra character at the front
    // spoils the rest: "ABCD" against "XABCD" counts 1 for the length and 4 for the positions.
    int n = std::abs(int(want.size()) - int(got.size()));
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) n += want[i] != got[i];
    return n;
}

Page cropZone(const Page& p, double marginMm, int dpi) {
    const int m = int(std::lround(marginMm * dpi / 25.4));
    // The box is in upright coordinates, so the page must not have been turned. A margin reaching
    // past the page is cut at its edge, and 5 mm at 300 dpi is 59 pixels.
    const int l = std::max(0, p.zoneLeft - m), t = std::max(0, p.zoneTop - m);
    const int r = std::min(p.width - 1, p.zoneRight + m), b = std::min(p.height - 1, p.zoneBottom + m);
    Page out;
    // r and b are the last column and row inside the crop, hence the added one.
    out.width = r - l + 1;
    out.height = b - t + 1;
    out.grey.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(&p.grey[size_t(t + y) * p.width + l], out.width, &out.grey[size_t(y) * out.width]);
    // Moves the box to the crop's own origin, so the result can be used like any other page.
    out.zoneLeft = p.zoneLeft - l;
    out.zoneTop = p.zoneTop - t;
    out.zoneRight = p.zoneRight - l;
    out.zoneBottom = p.zoneBottom - t;
    return out;
}

}  // namespace mrztest
