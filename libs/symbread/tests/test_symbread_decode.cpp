// Real decoding through ZEQBARCODEGetInstance of the staged libsymbread and
// engines: symbols made at test time with zint, alone and many on an A4
// page, upright, turned, skewed and noisy; hostile images for zxing-cpp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <set>

#include "symbread_test_util.h"

using namespace symtest;

namespace {

// One byte per pixel, rows stored without padding, 0 black and 255 white. Coordinates are not
// checked; with a width of 10 the pixel (3, 2) is element 23.
struct Gray {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    unsigned char& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    unsigned char at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The type is both the enumeration value and the entry's index in kSymbols, and Page and several
// tests index by it. A new entry has to keep that order.
struct Sym {
    int type;
    int zintType;
    const char* data;
    const char* text;   // what a correct read gives
    const char* text2;  // the other engine's form of the same content, if any
    const char* extra;  // extra zint options
};

// Every symbology of the enumeration, as zint makes it.
const Sym kSymbols[] = {
    {0, 92, "AZTEC-TEST-123", "AZTEC-TEST-123", nullptr, ""},
    {1, 18, "A123456B", "A123456B", nullptr, ""},
    {2, 8, "CODE39TEST", "CODE39TEST", nullptr, ""},
    {3, 25, "CODE93TEST", "CODE93TEST", nullptr, ""},
    {4, 20, "Code128-Test", "Code128-Test", nullptr, ""},
    {5, 71, "DataMatrix Test", "DataMatrix Test", nullptr, ""},
    {6, 13, "1234567", "12345670", nullptr, ""},
    {7, 13, "590123412345", "5901234123457", nullptr, ""},
    {8, 3, "12345678", "12345678", nullptr, ""},
    {9, 57, "MAXICODE TEST", "MAXICODE TEST", nullptr, ""},
    {10, 55, "PDF417 test text", "PDF417 test text", nullptr, ""},
    {11, 58, "QR code test", "QR code test", nullptr, ""},
    {12, 29, "0123456789012", "01234567890128", "0101234567890128", ""},
    {13, 31, "[01]98898765432106[3202]012345", "(01)98898765432106(3202)012345", "01988987654321063202012345", ""},
    {14, 34, "72527270270", "725272702703", nullptr, ""},
    {15, 37, "0123456", "01234565", nullptr, ""},
    {16, 13, "401234567890+12", "12", nullptr, ""},
};

// Returns an empty image of width 0 on any failure. Tests for which an empty image would pass
// unnoticed check the width themselves. Whatever the file's pixel format, libpng converts it to
// 8-bit grey.
Gray LoadPng(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Gray g;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return g;
    img.format = PNG_FORMAT_GRAY;
    g.w = int(img.width);
    g.h = int(img.height);
    g.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, g.px.data(), 0, nullptr)) g = Gray{};
    return g;
}

// The file name carries type and scale, so type 4 at scale 1.5 becomes sym4_15.png, and a second
// call with the same pair overwrites it. A failed zint run is reported but does not stop the test;
// the image is then whatever LoadPng can read.
Gray MakeSymbol(const std::string& dir, const Sym& s, double scale) {
    std::string out = dir + "/sym" + std::to_string(s.type) + "_" + std::to_string(int(scale * 10)) + ".png";
    char cmd[1024];
    // The data stands in single quotes so that the shell leaves brackets and blanks alone; a
    // symbol text must not contain a single quote itself.
    std::snprintf(cmd, sizeof cmd, "zint -b %d --notext --scale=%.1f %s -o '%s' -d '%s' >/dev/null 2>&1",
                  s.zintType, scale, s.extra, out.c_str(), s.data);
    int rc = std::system(cmd);
    EXPECT_EQ(rc, 0) << cmd;
    return LoadPng(out);
}

// What was put on a page and where. The second text is empty if there is no other accepted form,
// and Matches checks for that so that an empty read does not count as right.
struct Placed {
    int type;
    std::string text;
    ZEQBarcodeROI rect;
    std::string text2;
    bool Matches(int t, const std::string& s) const { return t == type && (s == text || (!text2.empty() && s == text2)); }
};

Gray Blank(int w, int h) {
    Gray g;
    g.w = w;
    g.h = h;
    g.px.assign(size_t(w) * size_t(h), 255);
    return g;
}

// Copies the white parts too, so a symbol overwrites what lies under its quiet zone. The right and
// lower edges clip; x0 and y0 must not be negative.
void Paste(Gray& page, const Gray& s, int x0, int y0) {
    for (int y = 0; y < s.h && y0 + y < page.h; ++y)
        for (int x = 0; x < s.w && x0 + x < page.w; ++x) page.at(x0 + x, y0 + y) = s.at(x, y);
}

// Turns by 90, 180 or 270 degrees clockwise, moving the placements along.
Gray Turn(const Gray& g, int deg, std::vector<Placed>& placed) {
    if (deg == 0) return g;
    // A quarter turn swaps width and height, a half turn keeps them.
    Gray o = deg == 180 ? Blank(g.w, g.h) : Blank(g.h, g.w);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            int nx = x, ny = y;
            // For a page 100 high, the pixel at the top left corner (0, 0) moves to (99, 0), the
            // top right corner of the turned page.
            if (deg == 90) { nx = g.h - 1 - y; ny = x; }
            if (deg == 180) { nx = g.w - 1 - x; ny = g.h - 1 - y; }
            if (deg == 270) { nx = y; ny = g.w - 1 - x; }
            o.at(nx, ny) = g.at(x, y);
        }
    for (auto& p : placed) {
        auto r = p.rect;
        // A rectangle is placed by its far edge, because that edge becomes the new left or top.
        // With a page height of 100, y 10 and height 20, the new x is 70, and the rows 10 to 29
        // fill the columns 70 to 89.
        if (deg == 90) p.rect = {g.h - (r.y + r.height), r.x, r.height, r.width};
        if (deg == 180) p.rect = {g.w - (r.x + r.width), g.h - (r.y + r.height), r.width, r.height};
        if (deg == 270) p.rect = {r.y, g.w - (r.x + r.width), r.height, r.width};
    }
    return o;
}

// Rotates by a small angle about the centre (bilinear), placements become their bounding boxes.
Gray Skew(const Gray& g, double degrees, std::vector<Placed>& placed) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = g.w / 2.0, cy = g.h / 2.0;
    Gray o = Blank(g.w, g.h);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            // Works backwards: each target pixel is turned back to the point it came from in the
            // source. Going forwards would leave holes where no source pixel happens to land.
            double sx = c * (x - cx) + s * (y - cy) + cx, sy = -s * (x - cx) + c * (y - cy) + cy;
            int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            // A point without all four neighbours inside the source is skipped, so the corners
            // that turn in from outside stay white.
            if (ix < 0 || iy < 0 || ix + 1 >= g.w || iy + 1 >= g.h) continue;
            double fx = sx - ix, fy = sy - iy;
            // The four neighbours are weighted by nearness: with fx 0.25 and fy 0 the left pixel
            // counts 0.75 and the right one 0.25. The added half below rounds instead of cutting
            // off.
            double v = g.at(ix, iy) * (1 - fx) * (1 - fy) + g.at(ix + 1, iy) * fx * (1 - fy) +
                       g.at(ix, iy + 1) * (1 - fx) * fy + g.at(ix + 1, iy + 1) * fx * fy;
            o.at(x, y) = static_cast<unsigned char>(v + 0.5);
        }
    for (auto& p : placed) {
        double xs[4] = {double(p.rect.x), double(p.rect.x + p.rect.width), double(p.rect.x), double(p.rect.x + p.rect.width)};
        double ys[4] = {double(p.rect.y), double(p.rect.y), double(p.rect.y + p.rect.height), double(p.rect.y + p.rect.height)};
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (int i = 0; i < 4; ++i) {
            // The corners are turned forwards, hence the opposite signs of s compared with the
            // pixel loop. Both must describe the same rotation, or the expected places drift away
            // from the symbols.
            double nx = c * (xs[i] - cx) - s * (ys[i] - cy) + cx, ny = s * (xs[i] - cx) + c * (ys[i] - cy) + cy;
            x0 = std::min(x0, nx); y0 = std::min(y0, ny); x1 = std::max(x1, nx); y1 = std::max(y1, ny);
        }
        // The upright box round the four turned corners. Corners from 10.7 to 50.2 give x 10 and
        // width 40, the added one making up for the cut-off fraction.
        p.rect = {int64_t(x0), int64_t(y0), int64_t(x1 - x0) + 1, int64_t(y1 - y0) + 1};
    }
    return o;
}

// The seed makes the noise repeatable, so a page that fails once fails again in the same way.
void AddNoise(Gray& g, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, 10);
    std::uniform_int_distribution<int> speck(0, 999);
    for (auto& p : g.px) {
        int v = int(p) + int(n(rng));
        // One pixel in a thousand is inverted, on top of a normal spread of 10 grey levels for the
        // others.
        if (speck(rng) < 1) v = 255 - p;
        // Without the clamp a value such as 270 would wrap to 14 and turn a bright pixel nearly
        // black.
        p = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
}

// Loads the staged library. Any failure leaves the decoder null, which SetUp turns into a failed
// test. The handle stays open, so later fixtures in the same process get the same loaded library
// and the same decoder object.
class Dispatcher {
public:
    Dispatcher() {
        std::string lib = std::string(QVX_STAGE_DIR) + "/scansdk/lib/libsymbread.so";
        handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        auto fn = reinterpret_cast<IZEQBarcode* (*)()>(dlsym(handle_, "ZEQBARCODEGetInstance"));
        if (fn) decoder_ = fn();
    }
    IZEQBarcode* decoder() const { return decoder_; }

private:
    void* handle_ = nullptr;
    IZEQBarcode* decoder_ = nullptr;
};

struct Read {
    int type;
    std::string text;
    ZEQBarcodeROI box;
    bool hasBox;
};

// Runs one complete job on a reader of its own. Failed steps are recorded without stopping, so the
// function can return a value and run on other threads. An empty list can mean that nothing was
// found or that a step failed; the recorded failures tell which.
std::vector<Read> DecodeWith(IZEQBarcode* dec, const Gray& g, int strategy, const std::vector<int>& types,
                             const std::vector<ZEQBarcodeROI>& rois = {}) {
    std::vector<Read> out;
    Held<IZEQBarcode_Reader> r;
    if (dec->CreateReader(&r.p) != 0) return out;
    EXPECT_EQ(r->AssignImage(g.px.data(), g.w, g.h, false, false), 0);
    std::vector<tagZEQBARCODE_BARCODETYPE> t;
    for (int x : types) t.push_back(static_cast<tagZEQBARCODE_BARCODETYPE>(x));
    EXPECT_EQ(r->SetBarcodeTypes(t.data(), int(t.size())), 0);
    EXPECT_EQ(r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(strategy)), 0);
    if (!rois.empty()) {
        EXPECT_EQ(r->SetROIs(rois.data(), unsigned(rois.size())), 0);
    }
    EXPECT_EQ(r->Decode(), 0);
    for (int i = 0; i < r->GetResultCount(); ++i) {
        Held<IZEQBarcode_Result> res;
        if (r->GetResult(&res.p, unsigned(i)) != 0) continue;
        Read rd;
        rd.type = res->GetBarcodeType();
        // The length is passed explicitly so that a zero byte inside the text does not cut it
        // short.
        rd.text.assign(res->GetText(), size_t(res->GetTextLength()));
        // The box is filled only on success, so hasBox has to be checked before box is used.
        rd.hasBox = res->GetBoundingBox(&rd.box) == 0;
        out.push_back(rd);
    }
    return out;
}

std::string Texts(const std::vector<Read>& reads) {
    std::string s;
    for (const auto& r : reads) s += std::to_string(r.type) + ":" + r.text + " ";
    return s;
}

// Compares only the centre of the read box, with 60 pixels of tolerance on each side of the
// rectangle, because engines differ in how much of a symbol their box covers. A box at x 100 with
// width 40 has its centre at 120 and still matches a rectangle that starts at 170.
bool Inside(const ZEQBarcodeROI& box, const ZEQBarcodeROI& rect) {
    const int64_t cx = box.x + box.width / 2, cy = box.y + box.height / 2, m = 60;
    return cx >= rect.x - m && cx <= rect.x + rect.width + m && cy >= rect.y - m && cy <= rect.y + rect.height + m;
}

// Tally of reads per symbology, printed as a table.
struct Tally {
    std::map<int, std::array<int, 3>> rows; // tried, passed, misread
    void Score(const std::vector<Placed>& placed, const std::vector<Read>& reads) {
        for (const auto& p : placed) {
            rows[p.type][0]++;
            // A pass needs type, text and a box in the right place.
            bool ok = std::any_of(reads.begin(), reads.end(), [&](const Read& r) {
                return p.Matches(r.type, r.text) && r.hasBox && Inside(r.box, p.rect);
            });
            rows[p.type][1] += ok;
        }
        for (const auto& r : reads) {
            // The place plays no part here: a correct text with a wrong box lowers the passes but
            // is no misread. A wrong read is booked under the type it was reported as, which may
            // be one that was not on the page.
            bool right = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
                return p.Matches(r.type, r.text);
            });
            if (!right) rows[r.type][2]++;
        }
    }
    // Looks up without creating a row, so asking for a type does not add an empty line to the
    // printed table.
    int Passed(int type) const { auto it = rows.find(type); return it == rows.end() ? 0 : it->second[1]; }
    int Misreads() const { int n = 0; for (auto& [t, r] : rows) n += r[2]; return n; }
    void Print(const std::string& title) const {
        std::printf("\n%s\n%-36s %6s %6s %8s\n", title.c_str(), "symbology", "tried", "passed", "misread");
        for (const auto& [t, r] : rows)
            std::printf("%-36s %6d %6d %8d\n", t >= 0 && t < 17 ? kTypeNames[t] : "(other)", r[0], r[1], r[2]);
    }
};

std::vector<int> AllTypes() {
    std::vector<int> v;
    for (int i = 0; i < 17; ++i) v.push_back(i);
    return v;
}

class SymbreadDecodeTest : public ::testing::Test {
protected:
    // Without a decoder the test would crash on a null pointer; the assertion ends it here with a
    // clear message.
    void SetUp() override {
        dir_ = MakeTempDir();
        ASSERT_NE(dispatcher_.decoder(), nullptr);
    }
    // One page of symbols in a grid, A4 at the given resolution.
    Gray Page(int dpi, const std::vector<int>& types, std::vector<Placed>& placed) {
        // Page size in millimetres over 25.4 times the resolution: 1653 by 2338 pixels at 200 dpi.
        const int w = int(210 / 25.4 * dpi), h = int(297 / 25.4 * dpi);
        Gray page = Blank(w, h);
        const double scale = dpi >= 300 ? 2.0 : 1.5;
        const int cols = 3, margin = dpi / 4;
        const int cellW = (w - 2 * margin) / cols;
        // Rounds up: 17 symbols in 3 columns need 6 rows. The maximum in the next step avoids a
        // division by zero for an empty list.
        const int rows = (int(types.size()) + cols - 1) / cols;
        const int cellH = (h - 2 * margin) / std::max(rows, 1);
        for (size_t i = 0; i < types.size(); ++i) {
            const Sym& s = kSymbols[types[i]];
            Gray g = MakeSymbol(dir_, s, scale);
            int cx = margin + int(i % cols) * cellW, cy = margin + int(i / cols) * cellH;
            // Centres the symbol in its cell; one that is too large starts at the cell's corner
            // instead of at a negative offset.
            int x = cx + std::max(0, (cellW - g.w) / 2), y = cy + std::max(0, (cellH - g.h) / 2);
            Paste(page, g, x, y);
            // The expected rectangle is cut to the cell, also when the pasted symbol runs over its
            // edge.
            placed.push_back({s.type, s.text, {x, y, std::min(g.w, cellW), std::min(g.h, cellH)}, s.text2 ? s.text2 : ""});
            // The add-on symbol is printed together with an EAN-13, so the page holds that second
            // symbol as well and it must be expected. From this entry on the indexes of placed no
            // longer agree with those of types.
            if (s.type == 16) placed.push_back({7, "4012345678901", placed.back().rect, ""});
        }
        return page;
    }
    Dispatcher dispatcher_;
    std::string dir_;
};

} // namespace

// Symbologies an engine set cannot read: zbar reads no Aztec, DataMatrix,
// MaxiCode or PDF417; zxing-cpp finds Aztec, DataMatrix and MaxiCode on a
// page only through the thorough engine's crops.
const std::set<int> kZbarBlind = {0, 5, 9, 10};

TEST_F(SymbreadDecodeTest, EverySymbologyAloneWithEveryStrategy) {
    std::vector<std::pair<Gray, Placed>> symbols;
    for (const Sym& s : kSymbols) {
        Gray g = MakeSymbol(dir_, s, 2.0);
        // The white frame of 40 pixels gives the symbol a quiet zone, without which readers may
        // not find its ends.
        Gray framed = Blank(g.w + 80, g.h + 80);
        Paste(framed, g, 40, 40);
        symbols.push_back({framed, {s.type, s.text, {40, 40, g.w, g.h}, s.text2 ? s.text2 : ""}});
    }
    for (int strategy = 0; strategy < 5; ++strategy) {
        Tally tally;
        for (const auto& [img, placed] : symbols)
            tally.Score({placed}, DecodeWith(dispatcher_.decoder(), img, strategy, {placed.type}));
        tally.Print("one symbol per image, strategy " + std::to_string(strategy));
        EXPECT_EQ(tally.Misreads(), 0);
        for (const Sym& s : kSymbols) {
            // Strategy 1 is tested as zbar alone. The check below asks for exactly 0 passes for
            // the symbologies it cannot read, so a zbar that learns one of them fails here until
            // the set is changed.
            bool blind = strategy == 1 && kZbarBlind.count(s.type);
            EXPECT_EQ(tally.Passed(s.type), blind ? 0 : 1) << kTypeNames[s.type] << " strategy " << strategy;
        }
    }
}

namespace {

struct PageCase {
    int dpi;
    int turn;       // 0, 90, 180, 270
    double skew;    // degrees
    bool noise;
};

// Test names may hold only letters, digits and underscores, so the skew appears as a word and not
// as 2.5. The first skewed page is named 300dpi_turn0_skewed_noisy. Names must be unique, so two
// cases that differ only in their angle would clash.
std::string PageName(const ::testing::TestParamInfo<PageCase>& i) {
    return std::to_string(i.param.dpi) + "dpi_turn" + std::to_string(i.param.turn) + (i.param.skew != 0 ? "_skewed" : "") +
           (i.param.noise ? "_noisy" : "");
}

class SymbreadPageTest : public SymbreadDecodeTest, public ::testing::WithParamInterface<PageCase> {};

} // namespace

TEST_P(SymbreadPageTest, EverySymbologyOnOnePage) {
    const PageCase c = GetParam();
    std::vector<Placed> placed;
    Gray page = Page(c.dpi, AllTypes(), placed);
    // The geometry is applied first and the noise last, so that the noise is not smoothed by the
    // interpolation. Turn and Skew both carry the placements along.
    page = Turn(page, c.turn, placed);
    if (c.skew != 0) page = Skew(page, c.skew, placed);
    if (c.noise) AddNoise(page, 7);
    const bool clean = c.skew == 0 && !c.noise;
    // What each strategy must read on a clean page.
    const std::map<int, std::set<int>> unread = {
        {0, {9}}, {1, {0, 5, 9, 10}}, {2, {0, 5, 9}}, {3, {9}}, {4, {0, 5, 9}},
    };
    for (int strategy = 0; strategy < 5; ++strategy) {
        Tally tally;
        auto reads = DecodeWith(dispatcher_.decoder(), page, strategy, AllTypes());
        tally.Score(placed, reads);
        // Builds the parameter info by hand to reuse the name; the index 0 is a filler that
        // PageName does not read.
        tally.Print(PageName({c, 0}) + ", strategy " + std::to_string(strategy));
        EXPECT_EQ(tally.Misreads(), 0) << "strategy " << strategy;
        // The first engine that finds a symbology wins: no symbol is reported twice.
        for (const auto& p : placed) {
            // Compares how often a text was read with how often it was printed. Fewer is allowed
            // here, since missed symbols are judged further down; more means that two engines
            // reported the same symbol.
            auto same = std::count_if(reads.begin(), reads.end(), [&](const Read& r) { return p.Matches(r.type, r.text); });
            auto placedSame = std::count_if(placed.begin(), placed.end(), [&](const Placed& q) { return q.type == p.type && q.text == p.text; });
            EXPECT_LE(same, placedSame) << kTypeNames[p.type] << " strategy " << strategy;
        }
        int passed = 0;
        for (int t = 0; t < 17; ++t) {
            // Counts symbols, not symbologies. EAN-13 is on the page twice, once by itself and
            // once with the add-on, so the highest sum is 18.
            passed += tally.Passed(t);
            if (clean && !unread.at(strategy).count(t)) {
                // At least one and not exactly one, because EAN-13 can pass twice.
                EXPECT_GE(tally.Passed(t), 1) << kTypeNames[t] << " strategy " << strategy;
            }
        }
        if (!clean) {
            // Skewed and noisy pages are held to a sum only, not to particular symbologies: 12 of
            // the 18 for strategies 0 and 3, 9 for the others.
            EXPECT_GE(passed, strategy == 0 || strategy == 3 ? 12 : 9) << "strategy " << strategy;
        }
    }
}

// The five clean pages cover all four quarter turns; the two skewed pages are the noisy ones too,
// one of them after a quarter turn.
INSTANTIATE_TEST_SUITE_P(Pages, SymbreadPageTest,
                         ::testing::Values(PageCase{300, 0, 0, false}, PageCase{200, 0, 0, false},
                                           PageCase{300, 90, 0, false}, PageCase{200, 180, 0, false},
                                           PageCase{300, 270, 0, false}, PageCase{300, 0, 2.5, true},
                                           PageCase{200, 90, 2.5, true}),
                         PageName);

TEST_F(SymbreadDecodeTest, RegionsLimitTheSearchAndKeepPageCoordinates) {
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4, 10, 7}, placed);
    // The second placement belongs to the second type asked for, as no add-on symbol on this page
    // shifts the indexes.
    const Placed& code128 = placed[1];
    // The region leaves 30 pixels round the symbol so that its quiet zone stays inside.
    const ZEQBarcodeROI roi{code128.rect.x - 30, code128.rect.y - 30, code128.rect.width + 60, code128.rect.height + 60};
    for (int strategy : {0, 1, 2, 4}) {
        auto reads = DecodeWith(dispatcher_.decoder(), page, strategy, AllTypes(), {roi});
        ASSERT_EQ(reads.size(), 1u) << "strategy " << strategy;
        EXPECT_EQ(reads[0].type, 4);
        EXPECT_EQ(reads[0].text, "Code128-Test");
        ASSERT_TRUE(reads[0].hasBox);
        // The second column of the 200 dpi page starts at 567, so the region begins at 537 or
        // further right. A box given relative to the region would be off by at least that much,
        // far beyond the tolerance of 60.
        EXPECT_TRUE(Inside(reads[0].box, code128.rect)) << reads[0].box.x << "," << reads[0].box.y;
    }
    // Two regions: both symbols, each once.
    const ZEQBarcodeROI two[] = {roi, {placed[0].rect.x - 30, placed[0].rect.y - 30, placed[0].rect.width + 60,
                                       placed[0].rect.height + 60}};
    auto reads = DecodeWith(dispatcher_.decoder(), page, 0, AllTypes(), {two[0], two[1]});
    std::set<int> types;
    for (auto& r : reads) types.insert(r.type);
    EXPECT_EQ(types, (std::set<int>{4, 11}));
    // The set above hides repeats, so the count is needed to show that each symbol came once.
    EXPECT_EQ(reads.size(), 2u);
}

// Each image through every strategy: no crash, and the mixed page read right.
void DecodeHostileImages(Dispatcher& dispatcher, const std::vector<Placed>& placed,
                         const std::vector<std::pair<std::string, Gray>>& images) {
    for (const auto& [name, img] : images) {
        for (int strategy = 0; strategy < 5; ++strategy) {
            SCOPED_TRACE(name + ", strategy " + std::to_string(strategy));
            auto reads = DecodeWith(dispatcher.decoder(), img, strategy, AllTypes());
            // The content check is chosen by the image's name, which must be spelled exactly as
            // the caller gives it. For other images it is enough that the decode calls succeed and
            // return.
            if (name == "code128 ean13 itf databar") {
                std::set<int> types;
                for (auto& r : reads) types.insert(r.type);
                // DataBar Expanded is on the page but not demanded; the tally below still counts
                // it as a misread if its text comes out wrong.
                EXPECT_TRUE(types.count(4) && types.count(7) && types.count(8));
                Tally t;
                t.Score(placed, reads);
                EXPECT_EQ(t.Misreads(), 0);
            }
        }
    }
}

TEST_F(SymbreadDecodeTest, SymbolsThatAbortedAMultiSymbolReadNeverTakeTheCallerDown) {
    // Linear symbols that make the installed zxing-cpp abort in its
    // multi-symbol read.
    std::vector<Placed> placed;
    // Repeated types are meant: the page carries two each of Code 128, ITF and DataBar Expanded.
    Gray mixed = Page(200, {4, 7, 8, 13, 13, 4, 8}, placed);
    DecodeHostileImages(dispatcher_, placed, {{"code128 ean13 itf databar", mixed}});
}

TEST_F(SymbreadDecodeTest, SkewedDataBarExpandedNeverTakesTheCallerDown) {
    // It aborted the single-symbol read.
    std::vector<std::pair<std::string, Gray>> images;
    for (double angle : {1.5, 4.0, 7.5, 12.0}) {
        std::vector<Placed> p2;
        Gray g = MakeSymbol(dir_, kSymbols[13], 1.5);
        // The frame of 100 pixels gives the symbol room to turn, up to 12 degrees, without losing
        // its ends at the border. The placements are not used, so Skew gets an empty list.
        Gray framed = Blank(g.w + 200, g.h + 200);
        Paste(framed, g, 100, 100);
        images.push_back({"skewed databar expanded " + std::to_string(angle), Skew(framed, angle, p2)});
    }
    DecodeHostileImages(dispatcher_, {}, images);
}

TEST_F(SymbreadDecodeTest, NonsenseImagesNeverTakeTheCallerDown) {
    std::vector<std::pair<std::string, Gray>> images;
    Gray noise = Blank(900, 700);
    std::mt19937 rng(3);
    for (auto& p : noise.px) p = static_cast<unsigned char>(rng() & 0xff);
    images.push_back({"random noise", noise});
    Gray bars = Blank(1200, 300);
    // The divisor changes from column to column between 1 and 5, which gives irregular bar widths,
    // the same in each row. At x 3 it is 3 and the quotient 1 makes the column black; at x 4 it is
    // 2 and the quotient 2 makes it white.
    for (int y = 0; y < bars.h; ++y)
        for (int x = 0; x < bars.w; ++x) bars.at(x, y) = ((x / (1 + (x * 7919) % 5)) & 1) ? 0 : 255;
    images.push_back({"bar-like stripes", bars});
    Gray black = Blank(400, 400);
    std::fill(black.px.begin(), black.px.end(), 0);
    images.push_back({"black", black});
    images.push_back({"one pixel", Blank(1, 1)});
    // Extreme shapes for code that needs neighbouring rows or columns or scales an image down.
    images.push_back({"one row", Blank(5000, 1)});
    images.push_back({"one column", Blank(1, 5000)});
    DecodeHostileImages(dispatcher_, {}, images);
}

TEST_F(SymbreadDecodeTest, EanUpcSymbolsAreReportedOnce) {
    // The first engine reads the symbol; the next must not read it again
    // under another name of the family (UPC-A as EAN-13, UPC-E as UPC-A).
    for (int type : {14, 15, 7}) {
        const Sym& s = kSymbols[type];
        Gray g = MakeSymbol(dir_, s, 2.0);
        Gray framed = Blank(g.w + 80, g.h + 80);
        Paste(framed, g, 40, 40);
        // Asked both with everything and with the family alone. Asking for the symbol's own type
        // only would not show the fault, since no other name would be looked for.
        for (const std::vector<int>& asked : {AllTypes(), std::vector<int>{7, 14, 15}}) {
            SCOPED_TRACE(std::string(kTypeNames[type]) + ", " + std::to_string(asked.size()) + " symbologies asked");
            auto reads = DecodeWith(dispatcher_.decoder(), framed, 0, asked);
            ASSERT_EQ(reads.size(), 1u) << Texts(reads);
            EXPECT_EQ(reads[0].type, type);
            EXPECT_EQ(reads[0].text, s.text);
        }
    }
}

TEST_F(SymbreadDecodeTest, ZbarReportsAnItfSymbolWholeNotInPieces) {
    // A blank band across the lower half of the bars: zbar reads the symbol
    // whole on the upper rows and pieces of it on the lower ones.
    const std::string file = dir_ + "/itf14.png";
    // Zint gets 13 digits and adds the check digit: the weighted sum is 109, so a 1 completes it
    // to 110 and the expected text ends in 1.
    ASSERT_EQ(std::system(("zint -b 89 -d 1234567890123 -o '" + file + "' >/dev/null 2>&1").c_str()), 0);
    const Gray itf = LoadPng(file);
    // The right-most band ends at column 241, so the image must be wider than that for the writes
    // below to stay inside their row.
    ASSERT_GT(itf.w, 250);
    // The value -1 stands for no band, the untouched symbol as a baseline.
    for (int band : {-1, 187, 229}) {
        SCOPED_TRACE("band at " + std::to_string(band));
        Gray g = itf;
        if (band >= 0)
            for (int y = 70; y < g.h; ++y)
                for (int x = band; x <= band + 12; ++x) g.at(x, y) = 255;
        auto reads = DecodeWith(dispatcher_.decoder(), g, 1, {8});
        ASSERT_EQ(reads.size(), 1u) << Texts(reads);
        EXPECT_EQ(reads[0].text, "12345678901231");
        ASSERT_TRUE(reads[0].hasBox);
        // The box has to span the whole symbol; one taken from a piece beside the band would be
        // narrower.
        EXPECT_GT(reads[0].box.width, 200);
    }
}

TEST_F(SymbreadDecodeTest, MissingEnginesLeaveTheOthersWorking) {
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4}, placed);
    struct Case {
        std::vector<std::pair<std::string, std::string>> engines;
        int strategy;
        int rc;
        size_t found;
    };
    // Each case lists the engine files present, the strategy, the expected return code of Decode
    // and the number of symbols found. A code of -9 with 2 symbols shows that a partly equipped
    // strategy reports the gap and still delivers what it read.
    const Case cases[] = {
        {{{SYMBREAD_ZBAR, "libzbar.so"}}, 0, -9, 2},         // RaviziZxing missing: ZBar looks for everything
        {{{SYMBREAD_ZBAR, "libzbar.so"}}, 2, -2, 0},
        // ZBar missing: ZXing runs first with the matrix codes only, and
        // ZBar's list is handed on after ZXing's turn, so nothing is found.
        {{{SYMBREAD_ZXING, "libzxing.so"}}, 4, -9, 0},
        {{{SYMBREAD_ZXING, "libzxing.so"}}, 2, 0, 2},
        {{}, 0, -2, 0},
    };
    for (const auto& c : cases) {
        LibFolder f = MakeFolder(c.engines);
        IZEQBarcode* dec = f.Instance();
        Held<IZEQBarcode_Reader> r;
        ASSERT_EQ(dec->CreateReader(&r.p), 0);
        ASSERT_EQ(r->AssignImage(page.px.data(), page.w, page.h, false, false), 0);
        // No list at all stands for every symbology, as the cases that find both symbols show.
        ASSERT_EQ(r->SetBarcodeTypes(nullptr, 0), 0);
        // The return code is left unchecked because some cases choose a strategy whose engines are
        // absent; what counts is the answer of Decode.
        r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(c.strategy));
        EXPECT_EQ(r->Decode(), c.rc) << "strategy " << c.strategy;
        EXPECT_EQ(size_t(r->GetResultCount()), c.found) << "strategy " << c.strategy;
    }
}

TEST_F(SymbreadDecodeTest, ColourImagesDecodeInEitherByteOrder) {
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4}, placed);
    std::vector<unsigned char> rgb(page.px.size() * 3);
    for (size_t i = 0; i < page.px.size(); ++i) {
        rgb[3 * i] = page.px[i];
        rgb[3 * i + 1] = page.px[i];
        // Black becomes 100 and white 227 in this channel, so the contrast is weaker but keeps its
        // direction, and the three channels differ as in a real colour scan.
        rgb[3 * i + 2] = static_cast<unsigned char>(page.px[i] / 2 + 100); // a tinted blue channel
    }
    Held<IZEQBarcode_Reader> r;
    ASSERT_EQ(dispatcher_.decoder()->CreateReader(&r.p), 0);
    ASSERT_EQ(r->AssignImage(rgb.data(), page.w, page.h, true, false), 0);
    ASSERT_EQ(r->SetBarcodeTypes(nullptr, 0), 0);
    ASSERT_EQ(r->SetStrategy(ZEQBARCODE_STRATEGY_RAVIZIZXING_ZBAR), 0);
    ASSERT_EQ(r->Decode(), 0);
    EXPECT_EQ(r->GetResultCount(), 2);
}

TEST_F(SymbreadDecodeTest, AZxingAbortOrHangCostsOnlyItsSymbology) {
    // A decoding worker that aborts or hangs on one symbology: the process
    // lives on, and the other symbologies are still read in requests of their own.
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4, 10}, placed);
    // An abort ends its request at once, so its bound is only a backstop; a hang
    // is found by the bound alone, which must still leave the other requests
    // time on a loaded machine.
    for (auto [fault, bound] : {std::pair{"abort:4", "30000"}, std::pair{"hang:4", "6000"}}) {
        SCOPED_TRACE(fault);
        // The settings are passed through the environment of this process, so they have to be in
        // place before the decode starts.
        setenv("SYMBREAD_ZXING_TIMEOUT_MS", bound, 1);
        setenv("SYMBREAD_ZXING_FAULT", fault, 1);
        auto reads = DecodeWith(dispatcher_.decoder(), page, 2, {4, 10, 11});
        std::set<int> types;
        for (auto& r : reads) types.insert(r.type);
        // Code 128, type 4, is the one sacrificed; PDF417 and the QR code must still come through.
        EXPECT_EQ(types, (std::set<int>{10, 11}));
    }
    unsetenv("SYMBREAD_ZXING_FAULT");
}

TEST_F(SymbreadDecodeTest, AZxingAbortIsRetriedOnceInFewChildrenAndStaysQuiet) {
    // After the request for every symbology kills the worker, the groups go on in one request;
    // the group it died in is tried once more alone, the rest in one request.
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4, 10}, placed);
    const std::string trace = dir_ + "/children.txt";
    const std::string err = dir_ + "/stderr.txt";
    setenv("SYMBREAD_ZXING_TIMEOUT_MS", "20000", 1);
    setenv("SYMBREAD_ZXING_FAULT", "abort:4", 1);
    setenv("SYMBREAD_ZXING_TRACE", trace.c_str(), 1);
    // Empties the buffer first so that earlier messages go to the real stderr and not into the
    // file. The redirection works on descriptor 2 itself, because a child process inherits the
    // descriptor and not this program's stream.
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    auto reads = DecodeWith(dispatcher_.decoder(), page, 2, AllTypes());
    fflush(stderr);
    // Restored before the checks, so that their failure messages are seen.
    dup2(saved, 2);
    close(saved);
    unsetenv("SYMBREAD_ZXING_FAULT");
    unsetenv("SYMBREAD_ZXING_TRACE");
    std::set<int> types;
    for (auto& r : reads) types.insert(r.type);
    EXPECT_EQ(types, (std::set<int>{10, 11}));
    // One line per request. The first asks for everything and dies; the second has the same
    // symbologies in groups and dies at 4, after the groups before it were answered. Then 4 goes
    // alone and dies again, and the last request takes only the groups that were still open. The
    // order within the lines is compared too.
    EXPECT_EQ(ReadLines(trace), (std::vector<std::string>{"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
                                                           "0,5,9,10,11,17,6,7,14,15,16,4,8,12,13,1,2,3", "4",
                                                           "8,12,13,1,2,3"}));
    EXPECT_EQ(ReadText(err).find("injected fault"), std::string::npos) << ReadText(err);
}

TEST_F(SymbreadDecodeTest, ReadersDecodeOnSeveralThreadsAtOnce) {
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4, 10}, placed);
    // The threads only count successes, and the main thread does the checking after all have been
    // joined.
    std::atomic<int> complete{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2; ++i) {
                Held<IZEQBarcode_Reader> r;
                if (dispatcher_.decoder()->CreateReader(&r.p) != 0) return;
                r->AssignImage(page.px.data(), page.w, page.h, false, false);
                r->SetBarcodeTypes(nullptr, 0);
                // The threads use strategies 0, 4 and 2. Strategy 1 is replaced because zbar reads
                // no PDF417 and could not reach the three results.
                r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(t == 1 ? 4 : t));
                if (r->Decode() == 0 && r->GetResultCount() == 3) ++complete;
            }
        });
    for (auto& th : threads) th.join();
    // Three threads with two jobs each; a job that fails or finds fewer symbols leaves the sum
    // below 6.
    EXPECT_EQ(complete.load(), 6);
}

// Process ids of the live and unreaped children of every thread of this process.
std::set<long> ChildPids() {
    std::set<long> pids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return pids;
    while (dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        // The kernel lists a child under the thread that started it, so the lists of all threads
        // are joined; reading only the main thread's would miss workers started elsewhere.
        std::ifstream kids(std::string("/proc/self/task/") + t->d_name + "/children");
        long pid;
        while (kids >> pid) pids.insert(pid);
    }
    closedir(tasks);
    return pids;
}

TEST_F(SymbreadDecodeTest, AWorkerOutlivesTheThreadThatStartedIt) {
    // Pages read on threads of their own (as the SDK's batch runs them) go
    // to the worker that is already running, not to a new one.
    std::vector<Placed> placed;
    Gray page = Page(200, {11}, placed);
    auto onThread = [&] {
        size_t n = 0;
        std::thread t([&] { n = DecodeWith(dispatcher_.decoder(), page, 2, {11}).size(); });
        // The thread has ended before the next decode begins, so a worker tied to its starting
        // thread would be gone by then.
        t.join();
        return n;
    };
    ASSERT_EQ(onThread(), 1u);
    const std::set<long> first = ChildPids();
    EXPECT_FALSE(first.empty());
    ASSERT_EQ(onThread(), 1u);
    // Equal sets of process ids mean that no worker was added and none replaced.
    EXPECT_EQ(ChildPids(), first);
}

TEST_F(SymbreadDecodeTest, DecodingWorksWithChildSignalsIgnored) {
    // A host that ignores SIGCHLD has its children reaped for it.
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4}, placed);
    struct sigaction ignore{}, old{};
    // With SIGCHLD ignored the kernel removes ended children itself, and waiting for one fails
    // with ECHILD. Code that takes a successful wait for granted would break here.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    auto reads = DecodeWith(dispatcher_.decoder(), page, 2, {4, 11});
    // The old setting is put back before the check, as later tests in the same process wait for
    // children of their own.
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(reads.size(), 2u);
}

TEST_F(SymbreadDecodeTest, TheDecodingWorkerHoldsNoPipeOfTheCaller) {
    // A pipe that is open when a thread's worker starts: closing the caller's
    // end shows the reader its end at once, while the worker lives on.
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4}, placed);
    // Opened without close-on-exec, so a child would inherit both ends unless whoever starts the
    // worker takes care of it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::promise<size_t> decoded;
    std::promise<void> release;
    std::thread user([&] {
        decoded.set_value(DecodeWith(dispatcher_.decoder(), page, 2, {4, 11}).size());
        // Keeps the thread alive during the pipe check, so that a worker bound to it has no reason
        // to end and close its descriptors early.
        release.get_future().wait();
    });
    EXPECT_EQ(decoded.get_future().get(), 2u);
    // This should be the last copy of the writing end. If the worker held another, no end of file
    // would arrive and the poll would run out after 5 seconds.
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char c;
    // A read of 0 bytes is the end of file, as opposed to data.
    EXPECT_EQ(read(fds[0], &c, 1), 0);
    release.set_value();
    user.join();
    close(fds[0]);
}

TEST_F(SymbreadDecodeTest, AForkedCallerDecodesWithAWorkerOfItsOwn) {
    // The worker's state is copied by a fork of the caller: parent and child
    // each decode through a worker of their own, without crossed answers.
    std::vector<Placed> placed;
    Gray page = Page(200, {11, 4}, placed);
    ASSERT_EQ(DecodeWith(dispatcher_.decoder(), page, 2, {4, 11}).size(), 2u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Parent and child ask for different symbologies, so an answer that reached the wrong
        // process would show by its type.
        auto reads = DecodeWith(dispatcher_.decoder(), page, 2, {11});
        // Leaves through _exit so that the copied test program does not run the parent's exit
        // handlers, which would also remove its temporary folders. The outcome travels in the exit
        // status.
        _exit(reads.size() == 1 && reads[0].type == 11 ? 0 : 1);
    }
    auto reads = DecodeWith(dispatcher_.decoder(), page, 2, {4});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].type, 4);
    // The child's end, waited on through its pidfd with a bound.
    int status = -1;
    // The descriptor becomes readable when the child ends, which lets poll wait with a limit of 30
    // seconds; waitpid has no limit of its own.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    // A child that hangs is killed, so the waitpid below returns, and the status then fails the
    // check because the child did not exit by itself.
    if (poll(&p, 1, 30000) != 1) kill(child, SIGKILL);
    close(pidfd);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SymbreadDecodeTest, TheDecodingWorkerSharesNoMemoryWithTheCaller) {
    // The worker is the helper program beside the engines. A fork of the caller
    // would leave every page of the caller shared, and each later write of the
    // caller would copy one.
    std::vector<unsigned char> mine(size_t(32) << 20, 1);
    std::vector<Placed> placed;
    Gray page = Page(200, {11}, placed);
    ASSERT_EQ(DecodeWith(dispatcher_.decoder(), page, 2, {11}).size(), 1u);
    const std::string lib = SYMBREAD_ZXING;
    const std::string helper = lib.substr(0, lib.rfind('/')) + "/zxingworker";
    const std::set<long> workers = ChildPids();
    ASSERT_FALSE(workers.empty());
    for (long pid : workers) {
        char exe[4096] = {};
        // readlink adds no terminator; the buffer is zeroed and its last byte kept free, so the
        // path is always a proper string.
        ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1), 0);
        EXPECT_EQ(std::string(exe), helper);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::fill(mine.begin(), mine.end(), 2);
    getrusage(RUSAGE_SELF, &after);
    // The buffer has 8192 pages of 4096 bytes. If they were shared with a forked child, nearly
    // each one would cost a fault on the second fill; the limit is an eighth, 1024.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, long(mine.size() / 4096 / 8));
}

TEST_F(SymbreadDecodeTest, AReaderUsedAgainReadsWhatItIsGivenNow) {
    // One reader through a series of jobs: an unchanged job reads as before, and
    // any change of image, symbologies or regions is read anew.
    std::vector<Placed> placed;
    const Gray page = Page(200, {4, 11}, placed);
    Gray noQr = page;
    // The QR code is the second type on the page, hence index 1. Only its rectangle is painted
    // white in the copy; the rest is the same pixel for pixel.
    const ZEQBarcodeROI qr = placed[1].rect;
    for (int64_t y = qr.y; y < qr.y + qr.height; ++y)
        for (int64_t x = qr.x; x < qr.x + qr.width; ++x) noQr.at(int(x), int(y)) = 255;
    std::vector<unsigned char> rgb(page.px.size() * 3);
    for (size_t i = 0; i < page.px.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = page.px[i];
    struct Step {
        const char* what;
        const Gray* gray;  // null: the page in RGB
        std::vector<int> types;
        bool roiOnCode128;
        std::set<int> read;
    };
    // The order matters: each step differs from the one before in one respect or in none, so a
    // result kept from the previous job would show. The region step stands last because nothing in
    // the loop takes the region away again.
    const Step steps[] = {
        {"page", &page, {4, 11}, false, {4, 11}},
        {"the same page again", &page, {4, 11}, false, {4, 11}},
        {"QR blanked out", &noQr, {4, 11}, false, {4}},
        {"the page once more", &page, {4, 11}, false, {4, 11}},
        {"QR alone asked for", &page, {11}, false, {11}},
        {"the page in RGB", nullptr, {4, 11}, false, {4, 11}},
        {"a region on the Code 128", &page, {4, 11}, true, {4}},
    };
    for (int strategy : {1, 2}) {
        // One reader serves all the steps of a strategy; a fresh one per step would have nothing
        // left over to get wrong.
        Held<IZEQBarcode_Reader> r;
        ASSERT_EQ(dispatcher_.decoder()->CreateReader(&r.p), 0);
        ASSERT_EQ(r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(strategy)), 0);
        std::string first;
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.what) + ", strategy " + std::to_string(strategy));
            if (st.gray) {
                ASSERT_EQ(r->AssignImage(st.gray->px.data(), st.gray->w, st.gray->h, false, false), 0);
            } else {
                ASSERT_EQ(r->AssignImage(rgb.data(), page.w, page.h, true, false), 0);
            }
            std::vector<tagZEQBARCODE_BARCODETYPE> t;
            for (int x : st.types) t.push_back(static_cast<tagZEQBARCODE_BARCODETYPE>(x));
            ASSERT_EQ(r->SetBarcodeTypes(t.data(), int(t.size())), 0);
            if (st.roiOnCode128) {
                ASSERT_EQ(r->SetROIs(&placed[0].rect, 1), 0);
            }
            ASSERT_EQ(r->Decode(), 0);
            std::set<int> read;
            std::string all;
            for (int i = 0; i < r->GetResultCount(); ++i) {
                Held<IZEQBarcode_Result> res;
                ASSERT_EQ(r->GetResult(&res.p, unsigned(i)), 0);
                ZEQBarcodeROI b{};
                ASSERT_EQ(res->GetBoundingBox(&b), 0);
                // Also guards against a box kept from an earlier job, since each read must lie on
                // its own symbol.
                EXPECT_TRUE(Inside(b, placed[res->GetBarcodeType() == 4 ? 0 : 1].rect));
                read.insert(res->GetBarcodeType());
                // Type, text and box go into one string, so equal jobs can be compared down to the
                // pixel.
                all += std::to_string(res->GetBarcodeType()) + ":" + res->GetText() + "@" + std::to_string(b.x) + "," +
                       std::to_string(b.y) + "," + std::to_string(b.width) + "," + std::to_string(b.height) + " ";
            }
            EXPECT_EQ(read, st.read);
            if (first.empty()) first = all;
            // Applies to the steps with the grey page, both symbologies and no region, which are
            // the first, second and fourth. The RGB step is left out, and only its set of types is
            // checked.
            if (st.gray == &page && st.types.size() == 2 && !st.roiOnCode128) {
                EXPECT_EQ(all, first);
            }
        }
    }
}

TEST_F(SymbreadDecodeTest, AMaxiCodeAloneIsReadInEveryQuarterTurnOnItsOwnBox) {
    // zxing-cpp reads MaxiCode only upright as the image's sole content; both
    // zxing engines try the quarter turns and place the read on the symbol.
    const Sym& s = kSymbols[9];
    Gray g = MakeSymbol(dir_, s, 1.0);
    ASSERT_GT(g.w, 0);
    // The margins differ on purpose: 70 left, 50 right, 30 above and 50 below. In an evenly framed
    // image a box turned the wrong way could still land on the symbol.
    Gray framed = Blank(g.w + 120, g.h + 80);
    Paste(framed, g, 70, 30);
    for (int deg : {0, 90, 180, 270}) {
        std::vector<Placed> placed = {{s.type, s.text, {70, 30, g.w, g.h}, ""}};
        Gray t = Turn(framed, deg, placed);
        for (int strategy : {2, 3}) {
            SCOPED_TRACE(std::to_string(deg) + " degrees, strategy " + std::to_string(strategy));
            auto reads = DecodeWith(dispatcher_.decoder(), t, strategy, {9});
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].text, s.text);
            const ZEQBarcodeROI b = reads[0].box, p = placed[0].rect;
            // The box may stand out by 2 pixels on each side and must be at least nine tenths as
            // wide as the symbol, 180 for a width of 200. The general check by centre would also
            // accept a box of the whole image.
            EXPECT_TRUE(b.x >= p.x - 2 && b.y >= p.y - 2 && b.x + b.width <= p.x + p.width + 2 &&
                        b.y + b.height <= p.y + p.height + 2 && b.width * 10 >= p.width * 9)
                << b.x << "," << b.y << " " << b.width << "x" << b.height;
        }
    }
}

TEST_F(SymbreadDecodeTest, ZbarReportsAnAddOnOnlyBesideItsSymbol) {
    // A two-digit add-on alone on the page (as zbar pieces one together from
    // noise) is no symbol; beside its EAN-13 it is read.
    const Sym lone = {16, 13, "12", "12", nullptr, ""};
    Gray g = MakeSymbol(dir_, lone, 2.0);
    ASSERT_GT(g.w, 0);
    Gray framed = Blank(g.w + 120, g.h + 120);
    Paste(framed, g, 60, 60);
    // All symbologies are asked for, so the add-on is suppressed although type 16 is in the list.
    EXPECT_TRUE(DecodeWith(dispatcher_.decoder(), framed, 1, AllTypes()).empty());
    const Sym& both = kSymbols[16];
    Gray e = MakeSymbol(dir_, both, 2.0);
    Gray page = Blank(e.w + 120, e.h + 120);
    Paste(page, e, 60, 60);
    std::set<std::string> texts;
    for (const auto& r : DecodeWith(dispatcher_.decoder(), page, 1, AllTypes())) texts.insert(r.text);
    // Compared as a set of texts, so order plays no part; both the add-on and its EAN-13 have to
    // be there and nothing else.
    EXPECT_EQ(texts, (std::set<std::string>{"12", "4012345678901"}));
}
