/* Generated cheques (see cheque_pages.h). */
#include "cheque_pages.h"

#include <algorithm>
#include <cmath>

#include "micr_e13b.h"

namespace chequetest {

// Builds synthetic cheque pages whose field values are known in advance. Random fields become a
// token string, one token per pitch cell, and the tokens are painted as E-13B blocks on a canvas
// that also carries the printed texts. The canvas is rendered with a fault, turned if asked, and
// copied into three planes. Fields and fault draw from the caller's one generator, so an added or
// reordered draw changes what later pages of the same seed look like.
const char* layoutName(Layout l) {
    switch (l) {
        case Layout::Edges5: return "5 edges";
        case Layout::Edges6: return "6 edges";
        case Layout::Edges8Amount: return "8 edges";
        case Layout::Edges8Long: return "8 long";
        default: return "10 edges";
    }
}

// A character here takes one pitch cell, spaces included, so the spacing in these strings is the
// spacing on paper. The longest form, Edges10, has 53 tokens with its ten-digit groups: at 8 per
// inch that is about 168 mm, which fits the default width of 180 mm but leaves little room for
// more.
std::string Cheque::codeLine() const {
    switch (layout) {
        case Layout::Edges5: return "U" + group1 + "U T" + group2 + "T" + group3;
        case Layout::Edges6: return "U" + group1 + "U T" + group2 + "T U" + group4 + "U";
        case Layout::Edges8Amount: return "U" + group1 + "U T" + group2 + "T U" + group4 + "U      A" + group5 + "A";
        case Layout::Edges8Long: return "U" + group1 + "U T" + group2 + "T" + group3 + "D" + group4 + "U";
        default: return "U" + group1 + "U T" + group2 + "T" + group3 + "D" + group4 + "U      A" + group5 + "A";
    }
}

// The weights 3, 7, 1 repeat over the nine digits and the sum must end in 0. For 123456780 it is
// 3+14+3+12+35+6+21+56+0 = 150, which passes. The length is checked first because the loop indexes
// nine characters.
bool routingValid(const std::string& d) {
    if (d.size() != 9) return false;
    int s = 0;
    static const int kW[3] = {3, 7, 1};
    for (int i = 0; i < 9; ++i) s += kW[i % 3] * (d[size_t(i)] - '0');
    return s % 10 == 0;
}

namespace {

std::string digits(std::mt19937& rng, size_t n) {
    std::string s;
    std::uniform_int_distribution<int> d(0, 9);
    while (s.size() < n) s += char('0' + d(rng));
    return s;
}

}  // namespace

Cheque randomCheque(Layout layout, std::mt19937& rng) {
    Cheque c;
    c.layout = layout;
    c.group1 = digits(rng, 7);
    std::string r = digits(rng, 8);
    // The ninth digit has weight 1, so the ten candidates give ten different last digits of the
    // sum and exactly one passes. The loop therefore cannot end without appending a digit.
    for (char last = '0'; last <= '9'; ++last)
        if (routingValid(r + last)) {
            r += last;
            break;
        }
    c.group2 = r;
    // These are the layouts whose code line prints group3; the conditions here and the cases in
    // codeLine must change together.
    const bool third = layout == Layout::Edges5 || layout == Layout::Edges8Long || layout == Layout::Edges10;
    if (third) c.group3 = digits(rng, 2);
    if (layout != Layout::Edges5) c.group4 = digits(rng, layout == Layout::Edges10 ? 10 : 8 + size_t(rng() % 4));
    if (layout == Layout::Edges8Amount || layout == Layout::Edges10) c.group5 = digits(rng, 10);
    // Letters whose DejaVu forms stand as separate candidates and read as capitals.
    static const char* const kPrefixes[] = {"", "CD", "KL", "MNR", "HG", "EF", "UVW", "OP"};
    c.prefix = kPrefixes[rng() % 8];
    return c;
}

namespace {

idtest::Font& sans() {
    thread_local idtest::Font f(MICR_SANS_FONT);
    return f;
}

// One code-line character in its pitch cell; symbols stand at the cell's right.
void drawToken(idtest::Canvas& c, char t, double x, double top, double cell, double pitch) {
    // Blocks grow by the bleed on all four sides, so the start moves back by one bleed and the
    // size gains two.
    const double bx = micr::kE13bBleedX, by = micr::kE13bBleedY;
    auto block = [&](double col, double row, double w, double h) {
        // Every piece of a size gets the same pixel size wherever it falls.
        const int x0 = int(std::lround(x + (col - bx) * cell)), y0 = int(std::lround(top + (row - by) * cell));
        c.fillRect(x0, y0, x0 + int(std::lround((w + 2 * bx) * cell)), y0 + int(std::lround((h + 2 * by) * cell)));
    };
    if (t >= '0' && t <= '9') {
        const auto& rows = micr::kE13bDigits[t - '0'];
        for (int r = 0; r < micr::kE13bRows; ++r)
            for (int col = 0; rows[r][col]; ++col)
                if (rows[r][col] == '#') block(col, r, 1, 1);
        return;
    }
    const int s = t == 'T' ? micr::kTransit : t == 'U' ? micr::kOnUs : t == 'A' ? micr::kAmount : t == 'D' ? micr::kDash : -1;
    // A space has no symbol and leaves its cell blank.
    if (s < 0) return;
    x += pitch - (micr::kE13bSymbolWidth + 2) * cell;  // two cells clear of the next character
    for (const micr::E13bPiece& p : micr::kE13bSymbols[s]) block(p.col, p.row, p.width, p.height);
}

}  // namespace

Page makeCheque(const Cheque& ch, int dpi, bool colour, bool turned, idtest::Fault fault, std::mt19937& rng,
                double widthMm) {
    return makeChequeWithNumber(ch, ch.group1, dpi, colour, turned, fault, rng, widthMm);
}

// The code line comes from ch alone; printed changes just the number at the top right, so a test
// can make the two disagree.
Page makeChequeWithNumber(const Cheque& ch, const std::string& printed, int dpi, bool colour, bool turned,
                          idtest::Fault fault, std::mt19937& rng, double wMm) {
    const double hMm = 80.0;
    idtest::Canvas c(int(std::lround(wMm * dpi / 25.4)), int(std::lround(hMm * dpi / 25.4)), dpi, 236.0f);
    // Bank name at the top left, the number with its letters at the top right.
    const double capPx = 0.03 * c.h, em = capPx / 0.73;
    sans().draw(c, "FIRST TRUST BANK", c.px(8), c.px(9), 0, em * 1.1);
    const std::string number = ch.prefix.empty() ? printed : ch.prefix + " " + printed;
    sans().draw(c, number, c.px(138), c.px(10), 0, em);
    // Payee and amount lines between the bands.
    sans().draw(c, "PAY TO THE ORDER OF", c.px(8), c.px(34), 0, em * 0.8);
    sans().draw(c, "MEMO", c.px(8), c.px(56), 0, em * 0.8);
    for (int x = c.px(40); x < c.px(170); ++x) c.addCoverage(x, c.px(35), 1.0f);
    // Code line: E-13B at 8 characters per inch, its foot 4.8 mm above the edge.
    const double pitch = dpi / 8.0, charH = 0.117 * dpi, cell = charH / micr::kE13bRows;
    const double top = c.h - 4.8 * dpi / 25.4 - charH;
    const std::string line = ch.codeLine();
    // The position is computed from the index in floating point, so a pitch of 37.5 pixels at 300
    // dpi adds no drift along the line.
    for (size_t i = 0; i < line.size(); ++i) drawToken(c, line[i], c.px(5) + double(i) * pitch, top, cell, pitch);

    Page page;
    page.width = c.w, page.height = c.h, page.colour = colour;
    std::vector<uint8_t> grey = idtest::render(c, fault, rng);
    // Reversing the row-major bytes moves pixel (x, y) to (w-1-x, h-1-y), a half turn. It follows
    // the fault, so the damage turns with the page.
    if (turned) std::reverse(grey.begin(), grey.end());
    page.red = page.green = page.blue = grey;
    if (colour) {
        // A pale green paper: ink stays dark in every plane.
        for (size_t i = 0; i < grey.size(); ++i) {
            // A grey of 200 becomes 180 in red and 190 in blue while green keeps 200.
            page.red[i] = uint8_t(std::lround(grey[i] * 0.90));
            page.blue[i] = uint8_t(std::lround(grey[i] * 0.95));
        }
    }
    return page;
}

}  // namespace chequetest
