// Paper as offices scan it, drawn with ImageMagick and DejaVu Sans at a
// resolution: A4 and A5 letters, a form, a table, a receipt with a barcode,
// a logo page, a photo, an ID card with a dark header band; and near-blank
// pages (noise, dust, fibres, show-through, streaks, punch holes, short notes).
// Shared by the page tests and the batch benchmark.
#ifndef PAGE_KINDS_H
#define PAGE_KINDS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace pagekinds {

// Given to convert as a file path, so the font does not depend on how ImageMagick resolves font
// names.
constexpr const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A page type: the name selects the drawing branch in Make, and the size is the sheet in
// millimetres.
struct Kind {
    const char *name;
    double w_mm, h_mm;
};

// A kind added here needs a branch in Make as well; without one it comes out as an empty sheet in
// the paper colour.
inline const std::vector<Kind> &Kinds() {
    static const std::vector<Kind> k = {{"a4text", 210, 297}, {"a5text", 148, 210}, {"form", 210, 297},
                                        {"table", 210, 297},  {"receipt", 80, 200}, {"logo", 210, 297},
                                        {"photo", 210, 297},  {"idcard", 85.6, 54}};
    return k;
}

// Millimetres to the nearest pixel: 210 mm at 200 dpi is 1653.5, so 1654.
inline int Px(double mm, int dpi) { return int(std::lround(mm * dpi / 25.4)); }

// Runs the command through the shell, so callers must quote it. Gives the exit status, or -1 when
// a signal ended it.
inline int Run(const std::string &cmd) {
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs the drawing command into a private name and moves the file into
// place, so programs drawing the same page at once never read half a file.
inline std::string Publish(const std::string &cmd, const std::string &out) {
    // The process id keeps concurrent programs apart, the .png ending tells convert the format,
    // and the shared folder lets rename replace the target in one step.
    const std::string tmp = out + "." + std::to_string(getpid()) + ".png";
    // The rename is tried only after the command succeeded. If either fails, the partial file is
    // removed and the empty path reports it.
    if (Run(cmd + " '" + tmp + "'") != 0 || rename(tmp.c_str(), out.c_str()) != 0) {
        unlink(tmp.c_str());
        return "";
    }
    return out;
}

// Builds one convert option pair that draws `s` with its baseline starting at (x, y). The point
// size is turned into pixels here: 10 pt at 200 dpi gives 27.8. `s` sits inside single quotes
// within a double-quoted shell word, so it must hold no quotes, and the whole option has to fit in
// 512 bytes.
inline std::string Text(int x, int y, double pt, int dpi, const std::string &s) {
    char b[512];
    snprintf(b, sizeof b, " -pointsize %.1f -draw \"text %d,%d '%s'\"", pt * dpi / 72.0, x, y, s.c_str());
    return b;
}

// Writes `<dir>/<kind>_<dpi>.png` once; its path, empty when it could not be drawn.
inline std::string Make(const std::string &dir, const Kind &k, int dpi) {
    const std::string out = dir + "/" + k.name + "_" + std::to_string(dpi) + ".png";
    struct stat st;
    // An existing file is returned without a look at its content, so after a change to the drawing
    // code the old files must be deleted to see the effect.
    if (stat(out.c_str(), &st) == 0) return out;
    const int W = Px(k.w_mm, dpi), H = Px(k.h_mm, dpi);
    auto X = [&](double mm) { return Px(mm, dpi); };
    std::string c = "convert -size " + std::to_string(W) + "x" + std::to_string(H) + " xc:'rgb(246,245,241)' -font " +
                    kFont + " -fill 'rgb(25,25,30)'";
    const std::string name = k.name;
    // Seeded from the pixel size, so a page drawn again at the same resolution gets the same
    // words. Kinds of equal size, such as the A4 ones, start from the same sequence.
    std::mt19937 rng(uint32_t(W * 31 + H));
    const char *words[] = {"invoice", "payment", "account", "total", "amount", "date", "number", "service",
                           "order", "customer", "please", "received", "balance", "due", "terms", "tax"};
    // Joins `n` random words with single spaces. Each call advances `rng`, so adding or moving a
    // call changes the text that follows it on the page.
    auto line = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[rng() % 16];
        return s;
    };
    if (name == "a4text" || name == "a5text") {
        // The usable width sets the words per line: A4 has 210 - 50 = 160 mm, so 10 words, and A5
        // has 148 - 30 = 118 mm, so 7.
        const double left = name == "a4text" ? 25 : 15, width = k.w_mm - 2 * left;
        c += Text(X(left), X(30), 16, dpi, "Quarterly statement");
        for (double y = 45; y < k.h_mm - 25; y += 6) c += Text(X(left), X(y), 10, dpi, line(int(width / 16)));
    } else if (name == "form") {
        c += Text(X(20), X(25), 14, dpi, "Application form");
        // Line width grows with the resolution, 2 pixels at 300 dpi, and never drops below 1
        // pixel.
        c += " -fill none -stroke 'rgb(40,40,40)' -strokewidth " + std::to_string(std::max(1, dpi / 150));
        // Thirteen boxes 12 mm high, from 40 mm down to 256 mm in steps of 18.
        for (double y = 40; y < 260; y += 18)
            c += " -draw \"rectangle " + std::to_string(X(20)) + "," + std::to_string(X(y)) + " " +
                 std::to_string(X(190)) + "," + std::to_string(X(y + 12)) + "\"";
        // Convert settings stay in force until changed. Without this reset the labels would be
        // drawn as unfilled outlines.
        c += " -stroke none -fill 'rgb(25,25,30)'";
        for (double y = 40; y < 260; y += 18) c += Text(X(22), X(y + 4), 8, dpi, line(2) + ":");
    } else if (name == "table") {
        c += Text(X(20), X(25), 14, dpi, "Price list");
        c += " -stroke 'rgb(30,30,30)' -strokewidth " + std::to_string(std::max(1, dpi / 150));
        // The bound is inclusive to draw the closing line too: 31 lines from 35 to 275 mm enclose
        // 30 rows.
        for (double y = 35; y <= 275; y += 8)
            c += " -draw \"line " + std::to_string(X(20)) + "," + std::to_string(X(y)) + " " + std::to_string(X(190)) +
                 "," + std::to_string(X(y)) + "\"";
        // Five lines enclose four columns. 42.5 is exact in binary, so x reaches exactly 190 and
        // the last line is drawn.
        for (double x = 20; x <= 190; x += 42.5)
            c += " -draw \"line " + std::to_string(X(x)) + "," + std::to_string(X(35)) + " " + std::to_string(X(x)) +
                 "," + std::to_string(X(275)) + "\"";
        c += " -stroke none";
        // Strict bounds here, unlike for the lines: one number for each of the 30 by 4 cells.
        for (double y = 35; y < 275; y += 8)
            for (double x = 20; x < 190; x += 42.5) c += Text(X(x + 2), X(y + 6), 9, dpi, std::to_string(rng() % 99999));
    } else if (name == "receipt") {
        c += Text(X(8), X(12), 12, dpi, "CORNER STORE");
        // The last of the 25 lines stands at 22 + 24 * 5.5 = 154 mm, clear of the bars that begin
        // at 170 mm.
        for (int i = 0; i < 25; ++i) c += Text(X(6), X(22 + i * 5.5), 8, dpi, line(2) + "   " + std::to_string(rng() % 999) + ".00");
        // Bars of a barcode under the lines.
        for (double x = 10; x < 70; x += 0.5 + (rng() % 3) * 0.33)
            if (rng() % 2)
                c += " -draw \"rectangle " + std::to_string(X(x)) + "," + std::to_string(X(170)) + " " +
                     std::to_string(X(x + 0.33) - 1) + "," + std::to_string(X(188)) + "\"";
    } else if (name == "logo") {
        // ImageMagick's circle takes the centre and a point on the rim: (40, 40) and (55, 40) give
        // a radius of 15 mm.
        c += " -fill 'rgb(200,30,40)' -draw \"circle " + std::to_string(X(40)) + "," + std::to_string(X(40)) + " " +
             std::to_string(X(55)) + "," + std::to_string(X(40)) + "\"";
        c += " -fill 'rgb(30,80,170)' -draw \"rectangle " + std::to_string(X(60)) + "," + std::to_string(X(28)) + " " +
             std::to_string(X(190)) + "," + std::to_string(X(50)) + "\"";
        c += " -fill 'rgb(25,25,30)'";
        for (double y = 75; y < 270; y += 6) c += Text(X(25), X(y), 10, dpi, line(9));
    } else if (name == "photo") {
        // The parentheses, escaped for the shell, build the picture as a separate image, which
        // -composite then lays on the sheet at the -geometry offset. The fixed seed keeps the
        // plasma pattern the same on each drawing, and the blur follows the resolution, sigma 3 at
        // 200 dpi.
        c += " \\( -size " + std::to_string(X(170)) + "x" + std::to_string(X(230)) +
             " -seed 7 plasma:'rgb(120,90,60)'-'rgb(40,110,160)' -blur 0x" + std::to_string(dpi / 60) + " \\)" +
             " -geometry +" + std::to_string(X(20)) + "+" + std::to_string(X(25)) + " -composite";
        c += Text(X(20), X(270), 10, dpi, "Site photograph, north face");
    } else if (name == "idcard") {
        // The band has to be drawn before its title, since later drawing covers earlier. The fill
        // turns light for the title and back to dark for the lines below.
        c += " -fill 'rgb(28,38,70)' -draw \"rectangle 0,0 " + std::to_string(W) + "," + std::to_string(X(10)) + "\"";
        c += " -fill 'rgb(240,240,240)'" + Text(X(4), X(7), 9, dpi, "IDENTITY CARD");
        c += " -fill 'rgb(150,150,160)' -draw \"rectangle " + std::to_string(X(4)) + "," + std::to_string(X(14)) + " " +
             std::to_string(X(26)) + "," + std::to_string(X(44)) + "\"";
        c += " -fill 'rgb(25,25,30)'";
        for (int i = 0; i < 5; ++i) c += Text(X(30), X(18 + i * 6), 7, dpi, line(2));
    }
    // The density comes after all the drawing and records the resolution in the file; the sizes
    // above are already in pixels.
    return Publish(c + " -units PixelsPerInch -density " + std::to_string(dpi), out);
}

// Colour cases on A5: `letter` (black text), `stamp` (with a red stamp),
// `highlight` (with a yellow marker line), `grayphoto` (a gray photograph).
inline std::string MakeColourCase(const std::string &dir, const std::string &name, int dpi) {
    // Files are cached by name and resolution as in Make. `letter` has no branch of its own: it is
    // the plain text that `highlight` and `stamp` build on, and an unknown name would give the
    // same page.
    const std::string out = dir + "/" + name + "_" + std::to_string(dpi) + ".png";
    struct stat st;
    if (stat(out.c_str(), &st) == 0) return out;
    auto X = [&](double mm) { return std::to_string(Px(mm, dpi)); };
    std::string c = "convert -size " + X(148) + "x" + X(210) + " xc:'rgb(246,245,241)' -font " + kFont;
    if (name == "grayphoto") {
        c += " \\( -size " + X(110) + "x" + X(150) + " -seed 3 plasma:gray40-gray80 -colorspace gray -blur 0x" +
             std::to_string(dpi / 60) + " \\) -geometry +" + X(20) + "+" + X(25) + " -composite";
    } else {
        // Drawn before the text so that the letters stay black on top of the marker. The band from
        // 96 to 103 mm lies behind the text line at 100 mm, and its right end at 150 mm runs off
        // the 148 mm sheet.
        if (name == "highlight")
            c += " -fill 'rgb(250,240,90)' -draw \"rectangle " + X(24) + "," + X(96) + " " + X(150) + "," + X(103) + "\"";
        c += " -fill 'rgb(25,25,30)'";
        for (double y = 40; y < 140; y += 6) c += Text(Px(20, dpi), Px(y, dpi), 10, dpi, "payment received with thanks");
        // Drawn below the text, whose last line is at 136 mm: the ring has its centre at 170 mm
        // and a radius of 18 mm, so it starts at 152 mm.
        if (name == "stamp")
            c += " -fill none -stroke 'rgb(200,30,35)' -strokewidth " + X(1) + " -draw \"circle " + X(100) + "," + X(170) +
                 " " + X(118) + "," + X(170) + "\" -stroke none -fill 'rgb(200,30,35)'" +
                 Text(Px(90, dpi), Px(172, dpi), 9, dpi, "PAID");
    }
    return Publish(c + " -units PixelsPerInch -density " + std::to_string(dpi), out);
}

// Near-blank A4 sheets at 200 dpi: paper 245 with light noise and one of
// what lands on a blank page. Written as PNM (the simulated scanner reads it).
inline const std::vector<std::string> &NearBlankNames() {
    // MakeNearBlank and HoldsWriting compare these strings exactly, and the name also gives the
    // file name and the noise seed. Rename an entry in all three places together.
    static const std::vector<std::string> n = {"noise sigma 3", "noise sigma 9", "60 specks, 4 fibres",
                                               "show-through 12", "show-through 28", "three streaks",
                                               "two punch holes", "10-pt note", "7-pt word", "signature",
                                               "light-gray line", "Notes: and page number"};
    return n;
}
// Pages that must never be removed.
inline bool HoldsWriting(const std::string &name) {
    // A new page with writing must be added here too, or it counts as one that may be removed.
    // Show-through is not writing on this side, so both its pages give false.
    return name == "10-pt note" || name == "7-pt word" || name == "signature" || name == "light-gray line" ||
           name == "Notes: and page number";
}

// Works in two stages: convert draws the sheet and any text into a temporary gray file, then the
// code reads it back, adds the marks and the noise pixel by pixel and writes the result. An empty
// path means a step failed.
inline std::string MakeNearBlank(const std::string &dir, const std::string &name) {
    const int dpi = 200;
    std::string file = name;
    // Makes the name fit for a file: "10-pt note" becomes "10_pt_note". Names that differ only in
    // punctuation would share one cached file.
    for (char &ch : file)
        if (!isalnum((unsigned char)ch)) ch = '_';
    const std::string out = dir + "/nb_" + file + ".pnm",
                      base = dir + "/nb_" + file + "_base" + std::to_string(getpid()) + ".pgm";
    struct stat st;
    if (stat(out.c_str(), &st) == 0) return out;
    auto X = [&](double mm) { return std::to_string(Px(mm, dpi)); };
    std::string c = "convert -size " + X(210) + "x" + X(297) + " xc:'gray(245)' -font " + kFont;
    if (name == "show-through 12" || name == "show-through 28") {
        // The text is darker than the 245 paper by the number in the name: gray 233 or 217.
        const int g = 245 - (name == "show-through 12" ? 12 : 28);
        c += " -fill 'gray(" + std::to_string(g) + ")'";
        for (double y = 40; y < 260; y += 6) c += Text(Px(25, dpi), Px(y, dpi), 10, dpi, "the other side of the sheet shows");
        // Softens and mirrors the finished text, as print on the back looks through paper. Both
        // options act on the image drawn so far, so they must follow the text.
        c += " -blur 0x2 -flop";
    } else if (name == "10-pt note") {
        c += " -fill 'gray(30)'" + Text(Px(120, dpi), Px(250, dpi), 10, dpi, "Paid 12.03. - K.");
    } else if (name == "7-pt word") {
        c += " -fill 'gray(30)'" + Text(Px(150, dpi), Px(40, dpi), 7, dpi, "VOID");
    } else if (name == "light-gray line") {
        c += " -fill 'gray(150)'" + Text(Px(30, dpi), Px(140, dpi), 10, dpi, "This page is intentionally left blank");
    } else if (name == "Notes: and page number") {
        c += " -fill 'gray(30)'" + Text(Px(25, dpi), Px(30, dpi), 10, dpi, "Notes:") +
             Text(Px(102, dpi), Px(285, dpi), 9, dpi, "- 4 -");
    } else if (name == "signature") {
        c += " -fill none -stroke 'gray(35)' -strokewidth 3 -draw \"bezier " + X(120) + "," + X(240) + " " + X(128) +
             "," + X(220) + " " + X(135) + "," + X(255) + " " + X(142) + "," + X(236) + "\" -draw \"bezier " + X(142) +
             "," + X(236) + " " + X(150) + "," + X(222) + " " + X(152) + "," + X(250) + " " + X(165) + "," + X(238) + "\"";
    }
    // Eight bits per sample, because the reader below takes one byte per pixel.
    c += " -depth 8 '" + base + "'";
    if (Run(c) != 0) return "";
    FILE *f = fopen(base.c_str(), "rb");
    if (!f) return "";
    int W = 0, H = 0, maxv = 0;
    if (fscanf(f, "P5 %d %d %d", &W, &H, &maxv) != 3) {
        fclose(f);
        return "";
    }
    // Skips the single white space after the maximum value; fscanf stops in front of it, and
    // reading it as data would shift each pixel by one.
    fgetc(f);
    std::vector<uint8_t> g(size_t(W) * H);
    if (fread(g.data(), 1, g.size(), f) != g.size()) {
        fclose(f);
        return "";
    }
    fclose(f);
    unlink(base.c_str());
    // The seed depends on the name, so each page has its own pattern. std::hash is left to the
    // library, so the pattern can differ between standard libraries.
    std::mt19937 rng(uint32_t(std::hash<std::string>()(name)));
    const double sigma = name == "noise sigma 9" ? 9 : 3;
    std::normal_distribution<double> noise(0, sigma);
    // Marks can only darken: the lower of the old and new value stays, so overlapping marks keep
    // the darkest. Points off the sheet are dropped, which lets the callers draw across the edges.
    auto put = [&](int x, int y, int v) {
        if (x >= 0 && y >= 0 && x < W && y < H) g[size_t(y) * W + x] = uint8_t(std::min<int>(g[size_t(y) * W + x], v));
    };
    if (name == "60 specks, 4 fibres") {
        for (int i = 0; i < 60; ++i) {
            // A radius of 0 or 1 gives specks of one pixel or 3 by 3 pixels.
            const int x = int(rng() % W), y = int(rng() % H), r = int(rng() % 2);
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) put(x + dx, y + dy, 60);
        }
        for (int i = 0; i < 4; ++i) {
            double x = rng() % W, y = rng() % H, a = (rng() % 628) / 100.0;
            // Walks 31 steps of one pixel at 200 dpi. The heading `a` turns by at most 0.1 radian
            // after each step, which bends the fibre gently.
            for (int k = 0; k < Px(4, dpi); ++k, a += ((rng() % 21) - 10) / 100.0) put(int(x += std::cos(a)), int(y += std::sin(a)), 120);
        }
    } else if (name == "three streaks") {
        // Each streak is two pixels wide, gray 200 beside 215, over the full height, at one fifth,
        // half and four fifths of the width.
        for (int x0 : {W / 5, W / 2, 4 * W / 5})
            for (int y = 0; y < H; ++y) put(x0, y, 200), put(x0 + 1, y, 215);
    } else if (name == "two punch holes") {
        // Holes punched 12 mm from the left edge, the backing behind them dark.
        const int r = Px(3, dpi);
        // The centres lie 40 mm above and below the middle of the sheet.
        for (int cy : {H / 2 - Px(40, dpi), H / 2 + Px(40, dpi)})
            for (int y = -r; y <= r; ++y)
                for (int x = -r; x <= r; ++x)
                    if (x * x + y * y <= r * r) put(Px(12, dpi) + x, cy + y, 40);
    }
    // Gaussian noise from a table: a draw per pixel costs too much in sanitised builds.
    int table[4096];
    // The noise is added after the marks, so they carry it as well.
    for (int &t : table) t = int(std::lround(noise(rng)));
    uint32_t lcg = rng();
    for (uint8_t &v : g) {
        // The top 12 bits of the 32-bit state give an index from 0 to 4095, exactly the table's
        // range. The high bits of such a generator are also less regular than its low ones.
        lcg = lcg * 1664525u + 1013904223u;
        // Clamped before the cast, since 250 + 12 = 262 would otherwise wrap to 6 and leave a dark
        // dot on white paper.
        v = uint8_t(std::max(0, std::min(255, v + table[lcg >> 20])));
    }
    // Written under a private name and renamed when complete, so another program finds either no
    // file or a whole one.
    const std::string tmp = out + "." + std::to_string(getpid());
    f = fopen(tmp.c_str(), "wb");
    if (!f) return "";
    fprintf(f, "P5\n%d %d\n255\n", W, H);
    fwrite(g.data(), 1, g.size(), f);
    fclose(f);
    return rename(tmp.c_str(), out.c_str()) == 0 ? out : "";
}

}  // namespace pagekinds

#endif
