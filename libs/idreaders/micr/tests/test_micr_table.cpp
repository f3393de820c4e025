/* Cheques drawn by ImageMagick, not by the reader's own test painter: the
 * code line from the E-13B design grid of micr_e13b.h (no E-13B font is
 * packaged), anti-aliased at fractional offsets, strokes 15 % heavier or
 * lighter, glyphs scaled 0.95-1.05 and bled; five layouts on 152, 180 and
 * 203 mm cheques at 200, 240 and 300 dpi, with scanner faults. A result 0
 * must carry the code line as printed and a routing number that holds its
 * check (routing_check.py judges). A seeded sample runs by default;
 * MICR_TABLE_ALL=1 runs the whole table. */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cheque_pages.h"
#include "idreaders/idreaders.h"
#include "micr_e13b.h"

using chequetest::Cheque;
using chequetest::Layout;

namespace {

// The drawn texts use this font; the code line doesn't, as it is built from rectangles.
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The library is loaded once and its handle kept for the process, while the symbol is looked up on
// each call. A missing library or symbol gives null, so the test asserts on the result before it
// calls through it.
DoMICRRecognizeFn reader() {
    static void* lib = dlopen(CHEQUEREAD_LIB, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<DoMICRRecognizeFn>(dlsym(lib, "DoMICRRecognize")) : nullptr;
}

// The order is shared with the name table in harmName and with the test's loop, which casts 0 to 7
// to this type; a new fault must be added in all three places.
enum class Harm { Clean, Blur, Noise, Jpeg, Skew, UpsideDown, GreenPaper, LowContrast };
const char* harmName(Harm h) {
    static const char* const k[] = {"clean", "blur", "noise", "JPEG q70", "skew 0.6", "upside down", "green paper",
                                    "low contrast"};
    return k[int(h)];
}

// Two decimals keep the fractions of a pixel that make ImageMagick anti-alias the edges; rounding
// to whole pixels would lose the varied offsets.
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// One byte per pixel in each plane, row after row without padding, w * h bytes each.
struct Shot {
    std::vector<uint8_t> r, g, b;
    int w = 0, h = 0;
};

// The code line right-aligned 6 mm from the edge (the spaces before the amount
// give way on a short cheque), its foot 4.8 mm above the bottom edge.
Shot Draw(const Cheque& c, double widthMm, int dpi, Harm harm, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    // Pixels per millimetre: at 200 dpi px is 7.87, so a 152 mm cheque is 1196 pixels wide and 551
    // high.
    const double px = dpi / 25.4, heightMm = 70;
    const bool low = harm == Harm::LowContrast;
    const std::string paper = harm == Harm::GreenPaper ? "rgb(188,226,196)" : low ? "gray(190)" : "gray(236)";
    const std::string ink = low ? "gray(110)" : "gray(" + std::to_string(25 + int(u(rng) * 20)) + ")";
    // The seed comes from rng so that the noise varies from cheque to cheque yet follows from the
    // test's fixed seed.
    std::string a = "-seed " + std::to_string(rng() % 100000) + " -size " + std::to_string(int(widthMm * px)) + "x" + std::to_string(int(heightMm * px)) + " xc:'" +
                    paper + "' -density " + std::to_string(dpi) + " -font " + kSans + " -fill '" + ink + "'";
    const std::string number = c.prefix.empty() ? c.group1 : c.prefix + " " + c.group1;
    a += " -pointsize 9 -draw \"text " + Num(8 * px) + "," + Num(9 * px) + " 'FIRST TRUST BANK'\"";
    a += " -pointsize 8.2 -draw \"text " + Num((widthMm - 44) * px) + "," + Num(10 * px) + " '" + number + "'\"";
    a += " -pointsize 6.5 -draw \"text " + Num(8 * px) + "," + Num(30 * px) + " 'PAY TO THE ORDER OF'\"";
    a += " -draw \"rectangle " + Num(40 * px) + "," + Num(31 * px) + " " + Num((widthMm - 10) * px) + "," +
         Num(31 * px + 1.2) + "\"";
    std::string line = c.codeLine();
    const double pitch = 25.4 / 8;  // mm
    // Character cells that fit with 8 mm kept free: 45 on 152 mm, 54 on 180 mm and 61 on 203 mm.
    // Fitted uses the same formula, and the two must stay equal.
    const size_t fits = size_t((widthMm - 8) / pitch);
    // Each round takes one space from the first double space. Single spaces are left alone, so
    // separated fields never run together, and the loop also ends when no double space remains.
    for (size_t at; line.size() > fits && (at = line.find("  ")) != std::string::npos;) line.erase(at, 1);
    const double scale = 0.95 + u(rng) * 0.1, stroke = (u(rng) * 2 - 1) * 0.15;
    const double charH = 0.117 * 25.4 * scale, cell = charH / micr::kE13bRows;
    // The stroke change, between -0.15 and 0.15 of a grid cell, is added to the bleed on each side
    // of a block, so heavier strokes grow both ways and their centres stay in place.
    const double bx = micr::kE13bBleedX + stroke, by = micr::kE13bBleedY + stroke;
    // 45 characters on 152 mm start at 152 - 6 - 142.875 = 3.125 mm. The floor of 1.5 mm matters
    // only for a line that could not be shortened enough. The random shift moves the glyphs off
    // the pixel grid.
    const double x0 = std::max(1.5, widthMm - 6 - double(line.size()) * pitch) + u(rng) * 0.3;
    const double top = heightMm - 4.8 - charH + u(rng) * 0.2;
    std::string rects;
    // Takes the glyph's left edge in millimetres and the block in grid cells, and appends a pixel
    // rectangle widened by the bleed on all four sides.
    auto block = [&](double x, double col, double row, double w, double h) {
        rects += " rectangle " + Num((x + (col - bx) * cell) * px) + "," + Num((top + (row - by) * cell) * px) + " " +
                 Num((x + (col + w + bx) * cell) * px) + "," + Num((top + (row + h + by) * cell) * px);
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char t = line[i];
        double x = x0 + double(i) * pitch;
        if (t >= '0' && t <= '9') {
            const auto& rows = micr::kE13bDigits[t - '0'];
            for (int r = 0; r < micr::kE13bRows; ++r)
                for (int col = 0; rows[r][col];) {
                    if (rows[r][col] != '#') {
                        ++col;
                        continue;
                    }
                    // A run of '#' becomes one rectangle: columns 2 to 4 give end 5 and width 3.
                    // The terminating zero ends both this loop and the one around it.
                    int end = col;
                    while (rows[r][end] == '#') ++end;
                    block(x, col, r, end - col, 1);
                    col = end;
                }
            continue;
        }
        // Any other character, a space above all, yields -1 and leaves its cell blank.
        const int s = t == 'T' ? micr::kTransit : t == 'U' ? micr::kOnUs : t == 'A' ? micr::kAmount : t == 'D' ? micr::kDash : -1;
        if (s < 0) continue;
        // Symbols are set towards the right of their pitch with two grid cells free after them,
        // whereas digits start at its left edge.
        x += pitch - (micr::kE13bSymbolWidth + 2) * cell;
        for (const micr::E13bPiece& p : micr::kE13bSymbols[s]) block(x, p.col, p.row, p.width, p.height);
    }
    a += " -draw \"" + rects + "\" -blur 0x" + Num(0.3 + u(rng) * 0.3);
    switch (harm) {
    case Harm::Blur: a += " -blur 0x" + Num(0.7 + u(rng) * 0.3); break;
    case Harm::Noise: a += " -attenuate " + Num(0.6 + u(rng) * 0.4) + " +noise Gaussian"; break;
    // The pipe ends the first convert, so whatever is appended later works on the decoded JPEG.
    case Harm::Jpeg: a += " -quality 70 jpg:- | convert jpg:-"; break;
    // The corners opened by the rotation are filled with the paper colour, or they would show as
    // foreign wedges. The picture also grows, which is why the size is read back from magickRgb.
    case Harm::Skew: a += " -background '" + paper + "' -rotate " + Num(rng() % 2 ? 0.6 : -0.6); break;
    case Harm::UpsideDown: a += " -rotate 180"; break;
    default: break;
    }
    // Even the clean case gets faint noise; the noise case already has its stronger one.
    if (harm != Harm::Noise) a += " -attenuate 0.2 +noise Gaussian";
    Shot s;
    const std::vector<uint8_t> rgb = idtest::magickRgb(a, &s.w, &s.h);
    const size_t n = size_t(s.w) * size_t(s.h);
    s.r.resize(n), s.g.resize(n), s.b.resize(n);
    // Splits the interleaved pixels into planes. A buffer of any other size than three bytes a
    // pixel is not copied, and the planes stay zero.
    for (size_t i = 0; i < n && rgb.size() == 3 * n; ++i) s.r[i] = rgb[3 * i], s.g[i] = rgb[3 * i + 1], s.b[i] = rgb[3 * i + 2];
    return s;
}

// A code line as long as the cheque allows: the spaces give way first, then
// the account's digits (a short cheque carries a short account).
Cheque Fitted(Cheque c, double widthMm) {
    const size_t fits = size_t((widthMm - 8) / (25.4 / 8));
    // Measures the shortest form the line can take, with every run of spaces reduced to one. The
    // account therefore loses digits only when spaces alone don't suffice, and it keeps at least
    // four characters.
    auto length = [&] {
        std::string line = c.codeLine();
        for (size_t at; (at = line.find("  ")) != std::string::npos;) line.erase(at, 1);
        return line.size();
    };
    while (length() > fits && c.group4.size() > 4) c.group4.pop_back();
    return c;
}

// Each cheque adds to exactly one of exact, refused and wrong, so these sum to cheques. badRouting
// is filled in the total alone, after all cheques are read.
struct Cell {
    int cheques = 0, exact = 0, refused = 0, wrong = 0, badRouting = 0;
};

// Result i belongs to number i, which relies on the checker answering one line per number. If it
// can't be started the vector is empty, and the caller's size comparison notices unless there was
// nothing to check.
std::vector<bool> RoutingHolds(const std::vector<std::string>& numbers) {
    const std::string path = testing::TempDir() + "routing_" + std::to_string(getpid()) + ".txt";
    {
        // The inner scope closes and flushes the file before the checker opens it; the process id
        // keeps parallel runs apart.
        std::ofstream f(path);
        for (const std::string& n : numbers) f << n << "\n";
    }
    std::vector<bool> out;
    FILE* p = popen(("python3 " MICR_CHECKER " < " + path).c_str(), "r");
    // A reply must fit in 15 characters including its newline, since a longer one would be read as
    // two answers.
    char line[16];
    while (p && std::fgets(line, sizeof line, p)) out.push_back(std::string(line).rfind("ok", 0) == 0);
    if (p) pclose(p);
    std::remove(path.c_str());
    return out;
}

}  // namespace

TEST(MicrTable, DrawnChequesReadExactlyOrRefused) {
    ASSERT_NE(reader(), nullptr) << dlerror();
    std::printf("The code lines are drawn from the reader's own E-13B design grid (no E-13B font is packaged):\n"
                "this shows the reader reads its own design under scanner faults, not that it reads real cheques.\n");
    struct Case {
        Layout layout;
        double width;
        int dpi;
        Harm harm;
    };
    std::vector<Case> cases;
    const Layout layouts[] = {Layout::Edges5, Layout::Edges6, Layout::Edges8Amount, Layout::Edges8Long, Layout::Edges10};
    // Only the variable's presence counts, not its value.
    const bool all = std::getenv("MICR_TABLE_ALL") != nullptr;
    // k numbers all 72 combinations. Every seventh gives 0, 7, ... 70, eleven cases; as 7 shares
    // no factor with 8 or 5, they still cover all eight faults and all five layouts.
    int k = 0;
    for (double w : {152.0, 180.0, 203.0})
        for (int dpi : {200, 240, 300})
            for (int h = 0; h < 8; ++h, ++k)
                if (all || k % 7 == 0) cases.push_back({layouts[k % 5], w, dpi, Harm(h)});
    std::mt19937 rng(4406);
    // Keyed by width, dpi and fault, which sorts the printout. Each key occurs once in the cases,
    // with the layout following from k.
    std::map<std::tuple<double, int, int>, Cell> table;
    Cell total;
    std::vector<std::string> routings;
    for (const Case& k : cases) {
        // The cheque is shortened before drawing, so c is also the expected reading.
        const Cheque c = Fitted(chequetest::randomCheque(k.layout, rng), k.width);
        const Shot s = Draw(c, k.width, k.dpi, k.harm, rng);
        ASSERT_GT(s.w, 0) << "convert failed";
        MICR_RESULT r{};
        int32_t turn = 0;
        PLANE_IMAGE img{s.r.data(), s.g.data(), s.b.data(), s.w, s.h, -1};
        const int rc = reader()(&img, &r, &turn);
        const bool exact = rc == 0 && c.group1 == r.group1 && c.group23() == r.group23 && c.group4 == r.group4 &&
                           c.group5 == r.group5;
        Cell& cell = table[{k.width, k.dpi, int(k.harm)}];
        // The same counts go to the table row and to the grand total.
        for (Cell* x : {&cell, &total}) {
            ++x->cheques;
            x->exact += exact;
            x->refused += rc != 0;
            x->wrong += rc == 0 && !exact;
        }
        // -3 is the one accepted refusal. EXPECT rather than ASSERT lets the remaining cheques run
        // and the table print.
        EXPECT_TRUE(rc == 0 || rc == -3) << rc;
        // The routing number is the part of group23 before its first space, or all of it when
        // there is none.
        if (rc == 0) routings.push_back(std::string(r.group23).substr(0, std::string(r.group23).find(' ')));
        if (rc != 0)
            std::printf("  %s %.0f mm %d dpi %s: refused (%d)\n", chequetest::layoutName(k.layout), k.width, k.dpi,
                        harmName(k.harm), rc);
        if (rc == 0 && !exact)
            std::printf("  %s %.0f mm %d dpi %s: want %s|%s|%s|%s got %s|%s|%s|%s\n", chequetest::layoutName(k.layout),
                        k.width, k.dpi, harmName(k.harm), c.group1.c_str(), c.group23().c_str(), c.group4.c_str(),
                        c.group5.c_str(), r.group1, r.group23, r.group4, r.group5);
    }
    const std::vector<bool> ok = RoutingHolds(routings);
    ASSERT_EQ(ok.size(), routings.size());
    for (bool o : ok) total.badRouting += !o;
    std::printf("%6s %4s %-13s %7s %5s %7s %13s\n", "width", "dpi", "fault", "cheques", "exact", "refused", "wrong with 0");
    for (const auto& [key, t] : table)
        std::printf("%6.0f %4d %-13s %7d %5d %7d %13d\n", std::get<0>(key), std::get<1>(key),
                    harmName(Harm(std::get<2>(key))), t.cheques, t.exact, t.refused, t.wrong);
    std::printf("all: %d cheques, %d exact code lines (%.1f %%), %d refused, %d results 0 wrong, %d results 0 whose "
                "routing number fails its check\n",
                total.cheques, total.exact, 100.0 * total.exact / total.cheques, total.refused, total.wrong,
                total.badRouting);
    // A wrong reading lowers the exact count just as a refusal does. Of eleven, ten exact give
    // 1000 against 990 and pass, nine fail; of all 72, at least 69 must be exact.
    EXPECT_EQ(total.badRouting, 0);
    // The sample of eleven may refuse one.
    EXPECT_GE(total.exact * 100, (all ? 95 : 90) * total.cheques);
}
