/* Zones as a scanner sees them, through the OCR library's ID-reader road:
 * OCR-B zones drawn by ImageMagick at fractional positions on passport data
 * pages, TD1 and TD2 cards and A4 flatbed pages, at 200, 300 and 600 dpi, with
 * scanner faults. The road must never hand out a zone that fails its check
 * digits (the Python checker judges), and must read nearly all of them.
 * A seeded sample runs by default; MRZ_ROAD_ALL=1 runs the whole table. */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mrz_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace mrztest;

namespace {

const char kOcrb[] = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Road {
    void* h = nullptr;
    decltype(&::ZEQInitializeEngine2) init = nullptr;
    decltype(&::ZEQTerminateEngine) term = nullptr;
    decltype(&::ZEQImage2Chars) chars = nullptr;
    decltype(&::ZEQDestroyChars) destroy = nullptr;
    std::string folder;
    Road() {
        folder = MRZREAD_LIB;
        folder.erase(folder.rfind('/') + 1);
        h = dlopen((folder + "libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        init = reinterpret_cast<decltype(init)>(dlsym(h, "ZEQInitializeEngine2"));
        term = reinterpret_cast<decltype(term)>(dlsym(h, "ZEQTerminateEngine"));
        chars = reinterpret_cast<decltype(chars)>(dlsym(h, "ZEQImage2Chars"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(h, "ZEQDestroyChars"));
    }
};

Road& road() {
    static Road r;
    return r;
}

enum class Doc { DataPage, Td1Card, Td2Card, A4 };
enum class Harm { Clean, Noise, Blur, Jpeg, LowContrast, Tilt, UpsideDown, Pattern };
const char* docName(Doc d) {
    static const char* const k[] = {"data page", "TD1 card", "TD2 card", "A4"};
    return k[int(d)];
}
const char* harmName(Harm h) {
    static const char* const k[] = {"clean", "noise", "blur", "JPEG q60", "low contrast", "tilt", "upside down", "pattern"};
    return k[int(h)];
}

struct Shot {
    std::vector<uint8_t> grey;
    int w = 0, h = 0;
};

std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// The page: document of its size with some printed text and a photo box, the
// zone in OCR-B at ten characters to the inch from a fractional origin; an A4
// page holds a data page in a corner or at its foot (`spot` 0-4).
Shot Draw(const Zone& zone, Doc doc, int dpi, Harm harm, int spot, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    const double px = dpi / 25.4;
    const bool low = harm == Harm::LowContrast;
    const int paper = low ? 200 : 222 + int(u(rng) * 20), ink = low ? 120 : 30 + int(u(rng) * 25);
    double docW = 125, docH = 88, pageW = 131, pageH = 94, ox = 3, oy = 3;
    if (doc == Doc::Td1Card) docW = 85.6, docH = 54, pageW = 110, pageH = 75, ox = 8 + u(rng) * 10, oy = 6 + u(rng) * 10;
    if (doc == Doc::Td2Card) docW = 105, docH = 74, pageW = 125, pageH = 90, ox = 6 + u(rng) * 8, oy = 5 + u(rng) * 8;
    if (doc == Doc::A4) {
        pageW = 210, pageH = 297;
        ox = spot % 2 ? pageW - docW - 2 - u(rng) * 3 : 2 + u(rng) * 3;
        oy = spot < 2 ? 2 + u(rng) * 3 : pageH - docH - 2 - u(rng) * 3;
        if (spot == 4) ox = (pageW - docW) / 2 + u(rng) * 10;
    }
    const int backing = doc == Doc::A4 ? 248 : (int[]){20, 120, 250, 90}[rng() % 4];
    auto P = [&](double mm) { return Num(mm * px); };
    std::string a = "-seed " + std::to_string(rng() % 100000) + " -size " + std::to_string(int(pageW * px)) + "x" + std::to_string(int(pageH * px)) + " xc:'gray(" +
                    std::to_string(backing) + ")' -density " + std::to_string(dpi) + " -fill 'gray(" +
                    std::to_string(paper) + ")' -draw \"rectangle " + P(ox) + "," + P(oy) + " " + P(ox + docW) + "," +
                    P(oy + docH) + "\"";
    if (harm == Harm::Pattern) {
        std::string lines;
        for (double d = 0; d < docW + docH; d += 1.6)
            lines += " line " + P(ox + d) + "," + P(oy) + " " + P(ox + d - docH) + "," + P(oy + docH);
        a += " -stroke 'gray(" + std::to_string(paper - 30) + ")' -strokewidth " + Num(0.12 * px) + " -draw \"" + lines +
             "\" +stroke";
    }
    a += " -fill 'gray(" + std::to_string(ink + 40) + ")' -draw \"rectangle " + P(ox + 4) + "," + P(oy + 8) + " " +
         P(ox + 4 + docW * 0.25) + "," + P(oy + 8 + docH * 0.4) + "\"";
    a += " -font " + std::string(kSans) + " -pointsize 8 -fill 'gray(" + std::to_string(ink) + ")'";
    for (int k = 0; k < 3; ++k)
        a += " -draw \"text " + P(ox + docW * 0.35) + "," + P(oy + 10 + 6 * k) + " 'Surname / Nom " + std::to_string(k) +
             " ANNA MARIA'\"";
    const size_t n = zone.lines.size();
    const double left = ox + (doc == Doc::Td1Card ? 3.2 : 5.5) + u(rng) * 1.5, step = n == 3 ? 4.2 : 4.3;
    const double lastBase = oy + docH - (n == 3 ? 3.6 : 4.6) - u(rng);
    a += " -font " + std::string(kOcrb) + " -pointsize 10";
    for (size_t k = 0; k < n; ++k)
        a += " -draw \"text " + P(left) + "," + P(lastBase - step * double(n - 1 - k)) + " '" + zone.lines[k] + "'\"";
    switch (harm) {
    case Harm::Noise: a += " -attenuate " + Num(0.4 + u(rng) * 0.4) + " +noise Gaussian"; break;
    case Harm::Blur: a += " -blur 0x" + Num(0.5 + u(rng) * 0.5); break;
    case Harm::Jpeg: a += " -quality 60 jpg:- | convert jpg:-"; break;
    case Harm::Tilt: {
        const double t = (0.5 + u(rng) * 1.5) * (rng() % 2 ? 1 : -1);
        a += " -background 'gray(" + std::to_string(backing) + ")' -rotate " + Num(t);
        break;
    }
    case Harm::UpsideDown: a += " -rotate 180"; break;
    default: break;
    }
    if (harm != Harm::Noise) a += " -attenuate 0.15 +noise Gaussian";
    Shot s;
    s.grey = idtest::magickGrey(a + " -colorspace gray", &s.w, &s.h);
    return s;
}

struct Answer {
    int rc = -1;
    std::string zone;
};

Answer ThroughRoad(const Shot& s, int dpi) {
    const int row = (s.w + 3) & ~3;
    std::vector<unsigned char> px(size_t(row) * s.h);
    for (int y = 0; y < s.h; ++y) std::copy_n(s.grey.data() + size_t(y) * s.w, s.w, px.data() + size_t(y) * row);
    ZEQOCR_IMAGEINFO info{s.w, s.h, 8, dpi, dpi, row};
    ZEQOCR_CHARS* out = nullptr;
    double angle = 0;
    Answer a;
    a.rc = road().chars(4, px.data(), &info, ZEQOCR_KIND_MRZ, 0, nullptr, &angle, &out);
    if (a.rc == 0 && out) {
        for (int i = 0; i < out->count; ++i) a.zone += out->chars[i].candidates[0];
        road().destroy(reinterpret_cast<void**>(&out));
    }
    return a;
}

// `plain`: the reader's own best characters as they stand (what the road
// handed out before it checked zones).
struct Cell {
    int zones = 0, exact = 0, corrected = 0, refused = 0, failing = 0, wrong = 0, plain = 0;
};

struct Case {
    Doc doc;
    int dpi;
    Harm harm;
};

std::vector<std::string> Lines(const std::string& s, size_t width) {
    std::vector<std::string> out;
    for (size_t at = 0; at < s.size(); at += width) out.push_back(s.substr(at, width));
    return out;
}

}  // namespace

class MrzRoad : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(road().h, nullptr) << dlerror();
        int results[32] = {};
        const char* paths[32] = {};
        paths[2] = road().folder.c_str();
        ASSERT_EQ(road().init(paths, results), 0);
        ASSERT_EQ(results[2], 0);
    }
    void TearDown() override { road().term(); }
};

TEST_F(MrzRoad, ScannedZonesAreReadExactlyOrRefused) {
    const bool all = std::getenv("MRZ_ROAD_ALL") != nullptr;
    std::vector<Case> cases;
    const Harm harms[] = {Harm::Clean, Harm::Noise,      Harm::Blur, Harm::Jpeg,
                          Harm::LowContrast, Harm::Tilt, Harm::UpsideDown, Harm::Pattern};
    if (all) {
        for (Doc d : {Doc::DataPage, Doc::Td1Card, Doc::Td2Card, Doc::A4})
            for (int dpi : {200, 300, 600})
                for (Harm h : harms)
                    for (int k = 0; k < (d == Doc::A4 ? 5 : 3); ++k) cases.push_back({d, dpi, h});
    } else {
        cases = {{Doc::A4, 300, Harm::Clean},           {Doc::DataPage, 200, Harm::Noise},
                 {Doc::DataPage, 300, Harm::Tilt},      {Doc::DataPage, 300, Harm::UpsideDown},
                 {Doc::Td1Card, 300, Harm::LowContrast}, {Doc::Td2Card, 300, Harm::Blur}};
    }
    std::mt19937 rng(4404);
    std::map<std::tuple<int, int, int>, Cell> table;
    Cell total;
    std::vector<std::pair<Layout, std::vector<std::string>>> handed;
    std::vector<Cell*> handedCell;  // the cell of each zone handed out
    int spot = 0;
    for (const Case& c : cases) {
        const Layout layout = c.doc == Doc::Td1Card ? Layout::TD1 : c.doc == Doc::Td2Card ? Layout::TD2 : Layout::TD3;
        const Zone zone = randomZone(layout, rng);
        const Shot shot = Draw(zone, c.doc, c.dpi, c.harm, spot++ % 5, rng);
        ASSERT_FALSE(shot.grey.empty()) << "convert failed";
        const Answer a = ThroughRoad(shot, c.dpi);
        const ReadResult raw = readGrey(shot.grey, shot.w, shot.h);
        Cell& cell = table[{int(c.doc), c.dpi, int(c.harm)}];
        for (Cell* x : {&cell, &total}) {
            ++x->zones;
            x->plain += raw.best() == zone.text();
            if (a.rc == 0 && a.zone == zone.text()) {
                ++x->exact;
                x->corrected += raw.best() != a.zone;
            } else if (a.rc == 0) {
                ++x->wrong;
            } else {
                ++x->refused;
            }
        }
        EXPECT_TRUE(a.rc == 0 || a.rc == 1) << a.rc;
        if (a.rc == 0) handed.push_back({layout, Lines(a.zone, zone.lines[0].size())}), handedCell.push_back(&cell);
        if (a.rc == 0 && a.zone != zone.text())
            std::printf("  %s %d dpi %s: want %s\n  got %s\n", docName(c.doc), c.dpi, harmName(c.harm),
                        zone.text().c_str(), a.zone.c_str());
    }
    const std::vector<bool> hold = checkDigitsHold(handed);
    ASSERT_EQ(hold.size(), handed.size());
    for (size_t i = 0; i < hold.size(); ++i) total.failing += !hold[i], handedCell[i]->failing += !hold[i];
    std::printf("%-10s %4s %-13s %5s %5s %9s %7s %5s %7s %11s\n", "document", "dpi", "fault", "zones", "exact",
                "corrected", "refused", "wrong", "failing", "plain exact");
    for (const auto& [k, t] : table)
        std::printf("%-10s %4d %-13s %5d %5d %9d %7d %5d %7d %11d\n", docName(Doc(std::get<0>(k))), std::get<1>(k),
                    harmName(Harm(std::get<2>(k))), t.zones, t.exact, t.corrected, t.refused, t.wrong, t.failing,
                    t.plain);
    std::printf("all: %d zones, %d exact (%.1f %%), %d corrected, %d refused, %d wrong, %d handed out failing checks; "
                "the reader's best characters as they stand: %d exact\n",
                total.zones, total.exact, 100.0 * total.exact / total.zones, total.corrected, total.refused,
                total.wrong, total.failing, total.plain);
    EXPECT_EQ(total.failing, 0);
    EXPECT_GE(total.exact * 100, total.zones * 95);
}
