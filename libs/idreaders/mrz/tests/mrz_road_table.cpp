/* The road's zone table (see mrz_road_table.h). */
#include "mrz_road_table.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "mrz_test_util.h"

namespace mrztest {

namespace {

// Measures how many printed zones come back intact from generated scans, both through the engine
// library and from the reader alone. roadCases lists the scans, scanArgs turns each one into
// arguments for ImageMagick's convert, and drawScan renders them or takes the page from a cache
// folder. Road loads the engine and reads a page, and runRoadTable compares the text with the
// print and counts the outcomes per document, resolution and fault. The argument text is also the
// cache key, so it has to describe the page completely, noise seed included.
const char kOcrb[] = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
const char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Two decimals keep positions at fractions of a pixel.
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Names the page after a 64-bit hash of its arguments, so a changed argument leads to a new file.
// Fonts enter the key by path alone: after replacing a font file, empty the folder or the old
// pages will be used again.
std::string CachePath(const std::string& dir, const std::string& args) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : args) h = (h ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx.pgm", static_cast<unsigned long long>(h));
    return dir + name;
}

bool LoadPgm(const std::string& path, Shot* s) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int w = 0, h = 0, maxv = 0;
    char head[3] = {};
    // Accepts only the form SavePgm writes, binary P5 with 255 levels. The fgetc takes the single
    // newline after the last number, which fscanf leaves behind; without it the pixels would be
    // shifted by one byte.
    bool ok = std::fscanf(f, "%2s %d %d %d", head, &w, &h, &maxv) == 4 && std::string(head) == "P5" &&
              std::fgetc(f) != EOF && w > 0 && h > 0 && maxv == 255;
    if (ok) {
        s->grey.resize(size_t(w) * size_t(h));
        ok = std::fread(s->grey.data(), 1, s->grey.size(), f) == s->grey.size();
        s->w = w, s->h = h;
    }
    std::fclose(f);
    // A short or foreign file leaves an empty Shot, and drawScan then draws the page again.
    if (!ok) *s = Shot{};
    return ok;
}

void SavePgm(const std::string& path, const Shot& s) {
    // The page is written under a name unique to process and thread and then renamed, so another
    // thread or run that opens the final path finds a whole page or none.
    const std::string tmp = path + ".part" + std::to_string(getpid()) + "_" +
                            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P5\n%d %d\n255\n", s.w, s.h);
    const bool ok = std::fwrite(s.grey.data(), 1, s.grey.size(), f) == s.grey.size();
    // fclose flushes the last bytes, so its result counts as much as that of fwrite. A failed save
    // is silent and costs only a new drawing next time.
    if (std::fclose(f) == 0 && ok)
        std::rename(tmp.c_str(), path.c_str());
    else
        unlink(tmp.c_str());
}

std::vector<std::string> Lines(const std::string& s, size_t width) {
    std::vector<std::string> out;
    // Width must be above zero or the loop would not advance. A text whose length is not a
    // multiple of width ends in a shorter last line.
    for (size_t at = 0; at < s.size(); at += width) out.push_back(s.substr(at, width));
    return out;
}

}  // namespace

const char* docName(Doc d) {
    // Indexed by the enum's value, so the names must stay in the order in which Doc is declared.
    static const char* const k[] = {"data page", "TD1 card", "TD2 card", "A4"};
    return k[int(d)];
}

const char* harmName(Harm h) {
    // Same rule as in docName: a new harm needs its name at the matching position.
    static const char* const k[] = {"clean", "noise", "blur", "JPEG q60", "low contrast", "tilt", "upside down", "pattern"};
    return k[int(h)];
}

// The short list is six hand-picked cases. The full one crosses documents, resolutions and harms:
// with eight harms, 3 * 3 * 8 * 3 = 216 cases for the smaller documents and 3 * 8 * 5 = 120 for
// A4.
std::vector<Case> roadCases(bool all) {
    if (!all)
        return {{Doc::A4, 300, Harm::Clean},           {Doc::DataPage, 200, Harm::Noise},
                {Doc::DataPage, 300, Harm::Tilt},      {Doc::DataPage, 300, Harm::UpsideDown},
                {Doc::Td1Card, 300, Harm::LowContrast}, {Doc::Td2Card, 300, Harm::Blur}};
    std::vector<Case> cases;
    for (Doc d : {Doc::DataPage, Doc::Td1Card, Doc::Td2Card, Doc::A4})
        for (int dpi : {200, 300, 600})
            for (int h = 0; h <= int(Harm::Pattern); ++h)
                for (int k = 0; k < (d == Doc::A4 ? 5 : 3); ++k) cases.push_back({d, dpi, Harm(h)});
    return cases;
}

// The document of its size with some printed text and a photo box, the zone
// in OCR-B at ten characters to the inch from a fractional origin.
std::string scanArgs(const Zone& zone, Doc doc, int dpi, Harm harm, int spot, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    const double px = dpi / 25.4;
    const bool low = harm == Harm::LowContrast;
    // Paper lies between 222 and 241 and ink between 30 and 54, except for low contrast, which is
    // fixed at 200 and 120 and takes no random numbers.
    const int paper = low ? 200 : 222 + int(u(rng) * 20), ink = low ? 120 : 30 + int(u(rng) * 25);
    double docW = 125, docH = 88, pageW = 131, pageH = 94, ox = 3, oy = 3;
    if (doc == Doc::Td1Card) docW = 85.6, docH = 54, pageW = 110, pageH = 75, ox = 8 + u(rng) * 10, oy = 6 + u(rng) * 10;
    if (doc == Doc::Td2Card) docW = 105, docH = 74, pageW = 125, pageH = 90, ox = 6 + u(rng) * 8, oy = 5 + u(rng) * 8;
    if (doc == Doc::A4) {
        pageW = 210, pageH = 297;
        // Odd spots go to the right edge and even ones to the left; spots 0 and 1 lie at the top,
        // the others at the foot. Spot 4 is then moved to the middle, with its left edge 42.5 to
        // 52.5 mm in.
        ox = spot % 2 ? pageW - docW - 2 - u(rng) * 3 : 2 + u(rng) * 3;
        oy = spot < 2 ? 2 + u(rng) * 3 : pageH - docH - 2 - u(rng) * 3;
        if (spot == 4) ox = (pageW - docW) / 2 + u(rng) * 10;
    }
    const int backing = doc == Doc::A4 ? 248 : (int[]){20, 120, 250, 90}[rng() % 4];
    auto P = [&](double mm) { return Num(mm * px); };
    // The seed makes convert's noise repeatable, so the same text yields the same page. The
    // density lets the point sizes further down grow with the resolution.
    std::string a = "-seed " + std::to_string(rng() % 100000) + " -size " + std::to_string(int(pageW * px)) + "x" +
                    std::to_string(int(pageH * px)) + " xc:'gray(" + std::to_string(backing) + ")' -density " +
                    std::to_string(dpi) + " -fill 'gray(" + std::to_string(paper) + ")' -draw \"rectangle " + P(ox) +
                    "," + P(oy) + " " + P(ox + docW) + "," + P(oy + docH) + "\"";
    if (harm == Harm::Pattern) {
        std::string lines;
        // Diagonals at 45 degrees, 1.6 mm apart, each moving left by docH on its way down. The
        // starting points run on to docW + docH because lines that begin right of the document are
        // needed to reach its lower right corner.
        for (double d = 0; d < docW + docH; d += 1.6)
            lines += " line " + P(ox + d) + "," + P(oy) + " " + P(ox + d - docH) + "," + P(oy + docH);
        // The closing +stroke switches outlines off again; otherwise the box and the text drawn
        // next would be stroked as well.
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
    // Anchors the zone to the foot of the document. The lines are placed upwards from here: with
    // three lines and a 4.2 mm step the first baseline is 8.4 mm higher.
    const double lastBase = oy + docH - (n == 3 ? 3.6 : 4.6) - u(rng);
    a += " -font " + std::string(kOcrb) + " -pointsize 10";
    // The text ends up inside shell double quotes, which keep the many '<' characters from being
    // taken as redirections.
    for (size_t k = 0; k < n; ++k)
        a += " -draw \"text " + P(left) + "," + P(lastBase - step * double(n - 1 - k)) + " '" + zone.lines[k] + "'\"";
    switch (harm) {
    case Harm::Noise: a += " -attenuate " + Num(0.4 + u(rng) * 0.4) + " +noise Gaussian"; break;
    case Harm::Blur: a += " -blur 0x" + Num(0.5 + u(rng) * 0.5); break;
    // The first convert writes a JPEG to the pipe and a second one decodes it. Arguments appended
    // after this point belong to the second, so the light noise is added to the decoded picture.
    case Harm::Jpeg: a += " -quality 60 jpg:- | convert jpg:-"; break;
    case Harm::Tilt: {
        const double t = (0.5 + u(rng) * 1.5) * (rng() % 2 ? 1 : -1);
        // Rotation enlarges the canvas, and the new corners are filled in the backing's grey. The
        // page size must therefore be taken from the drawn image and not from pageW and pageH.
        a += " -background 'gray(" + std::to_string(backing) + ")' -rotate " + Num(t);
        break;
    }
    case Harm::UpsideDown: a += " -rotate 180"; break;
    default: break;
    }
    // Even the clean case gets this light noise, so no page is perfectly flat.
    if (harm != Harm::Noise) a += " -attenuate 0.15 +noise Gaussian";
    return a + " -colorspace gray";
}

Shot drawScan(const std::string& args, const std::string& cacheDir) {
    Shot s;
    // An empty folder name switches the cache off, for loading and saving alike.
    const std::string path = cacheDir.empty() ? "" : CachePath(cacheDir, args);
    if (!path.empty() && LoadPgm(path, &s)) return s;
    s.grey = idtest::magickGrey(args, &s.w, &s.h);
    // A failed drawing is not stored, so the next call tries again.
    if (!path.empty() && !s.grey.empty()) SavePgm(path, s);
    return s;
}

Road::Road() {
    std::string folder = MRZREAD_LIB;
    // Keeps the path up to and including the last slash: the engine library is expected beside the
    // reader library, and the same folder is handed to it as a data path.
    folder.erase(folder.rfind('/') + 1);
    handle = dlopen((folder + "libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    auto init = reinterpret_cast<decltype(&::ZEQInitializeEngine2)>(dlsym(handle, "ZEQInitializeEngine2"));
    terminate = reinterpret_cast<decltype(terminate)>(dlsym(handle, "ZEQTerminateEngine"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(handle, "ZEQDestroyChars"));
    const char* paths[32] = {};
    int results[32] = {};
    paths[2] = folder.c_str();
    // The entry point is looked up last, once the other functions were found and both the call and
    // slot 2 report success. A set chars therefore stands for an engine that is up, which the
    // destructor relies on.
    if (init && terminate && destroy && init(paths, results) == 0 && results[2] == 0)
        chars = reinterpret_cast<decltype(chars)>(dlsym(handle, "ZEQImage2Chars"));
}

Road::~Road() {
    if (chars) terminate();
}

// Needs an engine that came up, as chars is called unchecked. The text is appended to zone, so
// callers pass an empty string.
int Road::read(const Shot& s, int dpi, std::string* zone) const {
    // Rows are padded to a multiple of four bytes: a width of 1001 gives 1004. The copy goes row
    // by row because the Shot has no padding.
    const int row = (s.w + 3) & ~3;
    std::vector<unsigned char> px(size_t(row) * s.h);
    for (int y = 0; y < s.h; ++y) std::copy_n(s.grey.data() + size_t(y) * s.w, s.w, px.data() + size_t(y) * row);
    ZEQOCR_IMAGEINFO info{s.w, s.h, 8, dpi, dpi, row};
    ZEQOCR_CHARS* out = nullptr;
    double angle = 0;
    const int rc = chars(4, px.data(), &info, ZEQOCR_KIND_MRZ, 0, nullptr, &angle, &out);
    if (rc == 0 && out)
        for (int i = 0; i < out->count; ++i) *zone += out->chars[i].candidates[0];
    // Runs whatever the return code, so a result handed out along with an error is released too.
    if (out) destroy(reinterpret_cast<void**>(&out));
    return rc;
}

Cell runRoadTable(const std::vector<Case>& cases, const TableOptions& opt, std::vector<int>* badCodes) {
    Road road;
    Cell total;
    if (!road.ready()) {
        // The codes -99999 (engine not ready) and -99998 (page not drawn) share the list with the
        // engine's own unexpected return codes.
        badCodes->push_back(-99999);
        return total;
    }
    std::mt19937 rng(4404);
    std::vector<Zone> zones;
    std::vector<std::string> args;
    // Zones and arguments are made for every case, even those onlyDpi leaves out. Skipping here
    // would shift the random sequence and give the remaining cases other pages and cache names.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Layout layout = c.doc == Doc::Td1Card ? Layout::TD1 : c.doc == Doc::Td2Card ? Layout::TD2 : Layout::TD3;
        zones.push_back(randomZone(layout, rng));
        args.push_back(scanArgs(zones.back(), c.doc, c.dpi, c.harm, int(i % 5), rng));
    }
    // Pages missing from the folder are drawn first, several convert runs at once.
    if (!opt.cacheDir.empty() && opt.drawThreads > 1) {
        mkdir(opt.cacheDir.c_str(), 0755);
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < opt.drawThreads; ++t)
            pool.emplace_back([&] {
                // The atomic counter hands each index to one worker, so no two threads draw the
                // same case. A worker ends when the index passes the last case.
                for (size_t i; (i = next++) < args.size();) {
                    if (opt.onlyDpi && cases[i].dpi != opt.onlyDpi) continue;
                    // Only tests whether the file exists; calling drawScan straight away would
                    // load every cached page for nothing.
                    FILE* f = std::fopen(CachePath(opt.cacheDir, args[i]).c_str(), "rb");
                    if (f)
                        std::fclose(f);
                    else
                        drawScan(args[i], opt.cacheDir);
                }
            });
        // The workers use local variables by reference, so they must be finished before the loop
        // below reads the pages.
        for (std::thread& t : pool) t.join();
    } else if (!opt.cacheDir.empty()) {
        mkdir(opt.cacheDir.c_str(), 0755);
    }

    std::map<std::tuple<int, int, int>, Cell> table;
    std::vector<std::pair<Layout, std::vector<std::string>>> handed;
    // Plain pointers are enough, since a std::map does not move its values when more cells are
    // added.
    std::vector<Cell*> handedCell;  // the cell of each zone handed out
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (opt.onlyDpi && c.dpi != opt.onlyDpi) continue;
        const Zone& zone = zones[i];
        const Shot shot = drawScan(args[i], opt.cacheDir);
        if (shot.grey.empty()) {
            badCodes->push_back(-99998);
            continue;
        }
        std::string got;
        const int rc = road.read(shot, c.dpi, &got);
        const ReadResult raw = readGrey(shot.grey, shot.w, shot.h);
        // Without a record function this is true, and a zone counts as exact on its text alone.
        const bool recorded = !opt.record || (rc == 0 && opt.record(got) == zone.text());
        Cell& cell = table[{int(c.doc), c.dpi, int(c.harm)}];
        // Every outcome is booked twice, in the case's cell and in the total. For each, zones
        // equals exact + recordLost + wrong + refused, while plain and corrected are counted on
        // top of that.
        for (Cell* x : {&cell, &total}) {
            ++x->zones;
            x->plain += raw.best() == zone.text();
            if (rc == 0 && got == zone.text()) {
                x->exact += recorded;
                x->recordLost += !recorded;
                // A zone the road read right although the reader's best characters differed, so
                // the correction came from a later step.
                x->corrected += raw.best() != got;
            } else if (rc == 0) {
                ++x->wrong;
            } else {
                ++x->refused;
            }
        }
        // Code 1 is counted as a refusal but not reported as bad; other non-zero codes are both.
        if (rc != 0 && rc != 1) badCodes->push_back(rc);
        // Both vectors grow together, because the loop over hold uses one index for the two. The
        // text is split at the printed line length, whatever the road returned.
        if (rc == 0) handed.push_back({zone.layout, Lines(got, zone.lines[0].size())}), handedCell.push_back(&cell);
        if (rc == 0 && got != zone.text())
            std::printf("  %s %d dpi %s: want %s\n  got %s\n", docName(c.doc), c.dpi, harmName(c.harm),
                        zone.text().c_str(), got.c_str());
    }
    // The zones handed out are checked in one batch, after the reading, and the answers are
    // matched to their cells by position.
    const std::vector<bool> hold = checkDigitsHold(handed);
    for (size_t i = 0; i < hold.size(); ++i) total.failing += !hold[i], handedCell[i]->failing += !hold[i];
    const bool json = bool(opt.record);
    std::printf("%-10s %4s %-13s %5s %5s %9s %7s %5s %7s %11s%s\n", "document", "dpi", "fault", "zones", "exact",
                "corrected", "refused", "wrong", "failing", "plain exact", json ? "  no MRTDs" : "");
    // The map sorts by document, then resolution, then harm, which gives the order of the printed
    // rows.
    for (const auto& [k, t] : table) {
        std::printf("%-10s %4d %-13s %5d %5d %9d %7d %5d %7d %11d", docName(Doc(std::get<0>(k))), std::get<1>(k),
                    harmName(Harm(std::get<2>(k))), t.zones, t.exact, t.corrected, t.refused, t.wrong, t.failing,
                    t.plain);
        if (json) std::printf(" %10d", t.recordLost);
        std::printf("\n");
    }
    // The divisor is at least 1, so a run in which no page was read prints 0.0 % and does not
    // divide by zero.
    std::printf("all: %d zones, %d exact (%.1f %%), %d corrected, %d refused, %d wrong, %d handed out failing checks; "
                "the reader's best characters as they stand: %d exact\n",
                total.zones, total.exact, 100.0 * total.exact / std::max(1, total.zones), total.corrected,
                total.refused, total.wrong, total.failing, total.plain);
    if (json)
        std::printf("exact counts a zone only when the road's candidate 0 and the JSON record's MRTDs are both the "
                    "printed zone; %d read right had no such record\n",
                    total.recordLost);
    return total;
}

}  // namespace mrztest
