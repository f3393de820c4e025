// Read rates of the standard pipelines on A4 pages of zint symbols of every
// symbology the engines read, at 200 and 300 dpi, upright, turned, skewed,
// noisy and as JPEG, against a reader of the same strategy on the whole page,
// along three roads: the page step's request, QSS_GetBarcodeData's request
// (200 dpi with contrast, learned detection) and the thorough one (detection
// 1, strategy 0). Each case prints its table: placed, read by the pipeline,
// read by the whole-page reader, misreads, symbols read twice, and read
// symbols whose rect misses their box. The default run is a seeded sample;
// QVX_READ_RATES=all runs and prints every case with a grand total.
// Below the table: pages that once went wrong, each on the roads it failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recognize_test_util.h"
#include "zuvedezo.h"

namespace {

const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new rtest::RegisteredEnvironment);

struct Symbology {
    const char *name;
    int zint;
    const char *data;
    bool matrix;
    std::vector<int> codes;  // image-library codes a correct read may carry
    bool exact = false;      // the read's text must be the data itself
    std::vector<std::string> extra = {};  // further zint arguments
};

const std::vector<Symbology> &Symbologies() {
    static const std::vector<Symbology> s = {
        {"Code 128", 20, "C128-Ab1", false, {5, 4}},
        {"Code 39", 8, "CODE39 TEST", false, {17, 0}},
        {"Code 93", 25, "CODE93TEST", false, {3}},
        {"Codabar", 18, "A123456B", false, {18, 6}},
        {"ITF", 3, "12345678", false, {16, 1}},
        {"EAN-8", 13, "1234567", false, {9}},
        {"EAN-13+2", 13, "590123412345+12", false, {10, 100}},
        {"UPC-A", 34, "01234567890", false, {7, 10}},
        {"UPC-E", 37, "0123456", false, {8, 7, 10}},
        {"DataBar", 29, "0123456789012", false, {100}},
        {"DataBar Exp", 31, "[01]98898765432106[3202]012345", false, {100}},
        {"QR", 58, "QR-READ-RATE", true, {20}},
        {"Data Matrix", 71, "DM-READ-RATE", true, {21}},
        {"PDF417", 55, "PDF417-READ-RATE", true, {12}},
        {"Aztec", 92, "AZTEC-READ", true, {22}},
        {"MaxiCode", 57, "MAXICODE TEST", true, {19}},
        // Texts that engines once wrote wrongly or twice.
        {"QR UTF-8", 58, "Grüße aus Köln, Straße 91", true, {20}, true, {"--binary"}},
        {"QR Shift-JIS", 58, "日本語のテキスト", true, {20}, true},
        {"QR ECI", 58, "Grüße, ECI 3", true, {20}, true, {"--eci=3"}},
        {"Micro QR", 97, "MQR-12345", true, {20}, true},
        {"EAN-13", 13, "720608538385", false, {10}},
        {"DataBar 2", 29, "0644776730928", false, {100}, false},
    };
    return s;
}

std::string Norm(const std::string &t) {
    std::string out;
    for (char c : t)
        if (std::isalnum((unsigned char)c)) out += char(std::toupper((unsigned char)c));
    return out;
}

// A read matches a placed symbol when one normalised text holds the other
// (engines add or drop check digits, start/stop characters and brackets).
// A symbol with an add-on ("main+addon") matches reads of either part.
bool TextMatches(const std::string &read, const Symbology &s) {
    if (s.exact) return read == s.data;
    const std::string a = Norm(read);
    if (a.size() < 2) return false;
    const std::string data = s.data;
    const size_t plus = data.find('+');
    std::vector<std::string> parts = {Norm(data)};
    if (plus != std::string::npos) parts = {Norm(data.substr(0, plus)), Norm(data.substr(plus + 1)), Norm(data)};
    for (const std::string &b : parts)
        if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return true;
    return false;
}

struct Placed {
    const Symbology *sym;
    IL_RECT box;
};

struct Page {
    dtest::Image img;
    std::vector<Placed> placed;
};

// Symbols in a 2 x 4 grid, centred in their cells.
Page MakePage(int dpi, size_t first, size_t count) {
    const uint32_t W = uint32_t(std::lround(210.0 / 25.4 * dpi)), H = uint32_t(std::lround(297.0 / 25.4 * dpi));
    Page p;
    p.img = dtest::Page(3, W, H, uint32_t(dpi));
    const int scale1 = dpi >= 300 ? 3 : 2, scale2 = dpi >= 300 ? 5 : 3;
    for (size_t k = 0; k < count && first + k < Symbologies().size(); ++k) {
        const Symbology &s = Symbologies()[first + k];
        std::vector<std::string> args = {"-b", std::to_string(s.zint), "-d", s.data,
                                         "--scale=" + std::to_string(s.matrix ? scale2 : scale1)};
        args.insert(args.end(), s.extra.begin(), s.extra.end());
        // zint draws MaxiCode about 300 px wide per unit of scale: near its
        // printed size of 28 mm at either resolution.
        if (s.zint == 57) args.back() = dpi >= 300 ? "--scale=1" : "--scale=0.75";
        dtest::Image z = dtest::Zint(args);
        if (!z) {
            ADD_FAILURE() << "zint refused " << s.name;
            continue;
        }
        const int col = int(k % 2), row = int(k / 2);
        const int cw = int(W) / 2, ch = int(H) / 4;
        const int x = col * cw + (cw - int(z->block->width)) / 2, y = row * ch + (ch - int(z->block->height)) / 2;
        dtest::Paste(p.img.get(), z.get(), x, y);
        p.placed.push_back({&s, {x, y, x + int(z->block->width), y + int(z->block->height)}});
    }
    return p;
}

// The page turned by `deg` about its centre; the boxes follow.
void Turn(Page &p, double deg) {
    IL_IMAGE t = IL_Rotate_2(p.img.get(), 0xFFFFFF, 0, nullptr, nullptr, deg);
    ASSERT_TRUE(t);
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const int W = int(p.img->block->width), H = int(p.img->block->height);
    const int W2 = int(t->block->width), H2 = int(t->block->height);
    for (Placed &pl : p.placed) {
        const int xs[2] = {pl.box.left, pl.box.right}, ys[2] = {pl.box.top, pl.box.bottom};
        double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
        for (int x : xs)
            for (int y : ys) {
                const double dx = x - (W >> 1), dy = y - (H >> 1);
                const double nx = dx * c - dy * s + (W2 >> 1), ny = dx * s + dy * c + (H2 >> 1);
                minx = std::min(minx, nx), maxx = std::max(maxx, nx), miny = std::min(miny, ny), maxy = std::max(maxy, ny);
            }
        pl.box = {int(minx), int(miny), int(maxx), int(maxy)};
    }
    p.img.reset(t);
}

void NoiseWith(Page &p, unsigned seed, double sigma) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, sigma);
    std::uniform_int_distribution<int> u(0, 999);
    for (uint32_t y = 0; y < p.img->block->height; ++y) {
        uint8_t *r = IL_Row(p.img.get(), y);
        for (uint32_t x = 0; x < p.img->block->width; ++x) {
            const int v = u(rng);
            r[x] = v < 3 ? 0 : v > 996 ? 255 : uint8_t(std::clamp(int(r[x] + g(rng)), 0, 255));
        }
    }
}

void Noise(Page &p, unsigned seed) { NoiseWith(p, seed, 18); }

void Jpeg(Page &p, int quality) {
    char path[] = "/tmp/qvxreadrateXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    uint32_t opts[2] = {0, uint32_t(quality)};
    ASSERT_EQ(IL_Save(path, IL_FORMAT_JPEG, opts, p.img.get(), nullptr, nullptr), 0);
    IL_IMAGE back = nullptr;
    int fmt = IL_FORMAT_JPEG;
    ASSERT_EQ(IL_ReadImage(&back, path, &fmt, 1, 0, 0, nullptr, nullptr), 0);
    unlink(path);
    p.img.reset(back);
}

struct Tally {
    int placed = 0, pipeline = 0, whole = 0, misreads = 0, twice = 0, off_box = 0;
};

struct Read {
    std::string text;
    int code;
    IL_RECT rect;
    bool has_rect;
};

// Marks the placed symbols the reads found; counts reads that match none.
// The add-on of an EAN/UPC symbol is a symbol of its own (code 100): it and
// the main symbol are each read once.
void Score(const Page &p, const std::vector<Read> &reads, std::map<std::string, Tally> &t, bool pipeline) {
    std::vector<bool> found(p.placed.size(), false);
    std::vector<std::array<bool, 2>> partFound(p.placed.size(), {false, false});
    for (const Read &r : reads) {
        bool again = false;
        bool any = false;
        for (size_t i = 0; i < p.placed.size(); ++i) {
            const Placed &pl = p.placed[i];
            if (!TextMatches(r.text, *pl.sym)) continue;
            if (pipeline && std::find(pl.sym->codes.begin(), pl.sym->codes.end(), r.code) == pl.sym->codes.end()) continue;
            any = true;
            const int part = std::strchr(pl.sym->data, '+') && r.code == 100 ? 1 : 0;
            again = again || partFound[i][size_t(part)];
            partFound[i][size_t(part)] = true;
            if (!found[i] && pipeline && r.has_rect) {
                const int cx = (r.rect.left + r.rect.right) / 2, cy = (r.rect.top + r.rect.bottom) / 2;
                const int m = 20;
                if (cx < pl.box.left - m || cx > pl.box.right + m || cy < pl.box.top - m || cy > pl.box.bottom + m) {
                    ++t[pl.sym->name].off_box;
                    printf("    off the box of %s: type %d \"%s\" at %d,%d-%d,%d\n", pl.sym->name, r.code, r.text.c_str(),
                           r.rect.left, r.rect.top, r.rect.right, r.rect.bottom);
                }
            }
            found[i] = true;
        }
        if (any && again && pipeline) {
            ++t["(twice)"].twice;
            printf("    read twice by the pipeline: type %d \"%s\"\n", r.code, r.text.c_str());
        }
        if (!any) {
            ++t["(misread)"].misreads;
            printf("    misread by the %s: type %d \"%s\"\n", pipeline ? "pipeline" : "whole-page reader", r.code,
                   r.text.c_str());
        }
    }
    for (size_t i = 0; i < p.placed.size(); ++i)
        if (found[i]) ++(pipeline ? t[p.placed[i].sym->name].pipeline : t[p.placed[i].sym->name].whole);
}

enum Road { kPageStep, kQss, kThorough };
const char *const kRoadNames[] = {"page step", "QSS_GetBarcodeData", "thorough"};

// The request of a road: detection method, request strategy, resize by resolution.
struct Request {
    int method, strategy, resize;
};
const Request kRoadRequests[] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 0}};

// QSS_GetBarcodeData's preparation: 200 dpi with contrast. The factor maps page boxes onto it.
dtest::Image QssImage(IL_IMAGE page, double *factor) {
    IL_IMAGE r = IL_ResizeByResolution(page, 200, 200, 0, nullptr, nullptr);
    EXPECT_TRUE(r);
    if (r == page) r = IL_CopyRect(page, nullptr, 0, nullptr, nullptr);
    dtest::Image img(r);
    const IL_LEVEL_PARAM contrast = {0, 0, 0, 35};
    IL_IMAGE c = IL_ApplyContrast(img.get(), &contrast, 0, nullptr, nullptr);
    if (c && c != img.get()) img.reset(c);
    *factor = double(img->block->width) / double(page->block->width);
    return img;
}

std::vector<Read> RequestReads(IL_IMAGE img, const Request &q, const std::vector<int32_t> &types = {}) {
    IL_BARCODE_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.uiSize = sizeof in;
    in.pImage = img;
    in.bAllTypes = types.empty() ? 1 : 0;
    in.uiTypeNum = uint32_t(types.size());
    in.pTypes = types.empty() ? nullptr : const_cast<int32_t *>(types.data());
    in.iDetectMethod = q.method;
    in.iStrategy = q.strategy;
    in.bResizeByDpi = q.resize;
    IL_BARCODE_RESULT *res = nullptr;
    EXPECT_EQ(IL_ZEQBarcodeRecognize(&in, &res), 0);
    std::vector<Read> reads;
    for (uint32_t i = 0; res && i < res->uiBarcodeNum; ++i) {
        const IL_BARCODE_RESULT_ENTRY *e = res->ppEntries[i];
        reads.push_back({std::string(e->pszText ? e->pszText : "", e->uiTextLen), e->iType, e->rcLocation, true});
    }
    IL_BarcodeResultFree(&res);
    return reads;
}

// The reads of a road on the page; boxes of `p` move onto the image the road reads.
std::vector<Read> RoadReads(Page &p, Road road, const std::vector<int32_t> &types = {}) {
    if (road != kQss) return RequestReads(p.img.get(), kRoadRequests[road], types);
    double f = 1;
    dtest::Image img = QssImage(p.img.get(), &f);
    for (Placed &pl : p.placed)
        pl.box = {int(pl.box.left * f), int(pl.box.top * f), int(pl.box.right * f), int(pl.box.bottom * f)};
    return RequestReads(img.get(), kRoadRequests[road], types);
}

std::vector<Read> WholePageReads(IL_IMAGE img, int strategy) {
    std::vector<Read> reads;
    // The decoder's own type code (only the text is compared for these reads).
    for (const auto &r : rtest::Decode(img, strategy)) reads.push_back({r->GetText(), r->GetBarcodeType(), {}, false});
    return reads;
}

enum Condition { kUpright, kTurn90, kTurn180, kTurn270, kSkewed, kNoisy, kJpeg };
const char *const kConditionNames[] = {"upright", "turned 90", "turned 180", "turned 270", "skewed", "noisy", "JPEG"};

struct Case {
    int dpi;
    Condition cond;
    Road road;
    int page;  // which third of the symbologies
};

Tally g_total;

// Data Matrix, Aztec and MaxiCode are read on every road wherever the
// engines can read them: not MaxiCode turned off a quarter turn or noisy, not
// a noisy Data Matrix, not the skewed Aztec at 300 dpi.
bool MatrixSymbolExpected(const std::string &name, const Case &c) {
    if (name == "Data Matrix") return c.cond != kNoisy;
    if (name == "Aztec") return !(c.cond == kSkewed && c.dpi == 300);
    if (name == "MaxiCode") return c.cond != kSkewed && c.cond != kNoisy;
    return false;
}

class ReadRates : public ::testing::TestWithParam<Case> {};

TEST_P(ReadRates, PipelineReadsMoreWithoutMisreads) {
    const Case c = GetParam();
    const size_t per_page = 8;
    std::map<std::string, Tally> t;
    const int page_no = c.page;
    {
        Page p = MakePage(c.dpi, size_t(c.page) * per_page, per_page);
        switch (c.cond) {
        case kTurn90: Turn(p, 90); break;
        case kTurn180: Turn(p, 180); break;
        case kTurn270: Turn(p, 270); break;
        case kSkewed: Turn(p, page_no % 2 ? -7 : 4); break;
        case kNoisy: Noise(p, unsigned(17 + page_no)); break;
        case kJpeg: Jpeg(p, page_no % 2 ? 75 : 50); break;
        default: break;
        }
        for (const Placed &pl : p.placed) ++t[pl.sym->name].placed;
        // The whole-page reader takes the decoding strategy the road's request stands for.
        Score(p, WholePageReads(p.img.get(), c.road == kThorough ? 0 : 4), t, false);
        Score(p, RoadReads(p, c.road), t, true);
    }
    printf("  %d dpi, %s, %s road, page %d\n", c.dpi, kConditionNames[c.cond], kRoadNames[c.road], c.page + 1);
    printf("    %-14s %6s %8s %6s %8s %6s %7s\n", "symbology", "placed", "pipeline", "whole", "misreads", "twice",
           "off box");
    Tally total;
    for (const auto &[name, v] : t) {
        printf("    %-14s %6d %8d %6d %8d %6d %7d\n", name.c_str(), v.placed, v.pipeline, v.whole, v.misreads, v.twice,
               v.off_box);
        total.placed += v.placed, total.pipeline += v.pipeline, total.whole += v.whole;
        total.misreads += v.misreads, total.twice += v.twice, total.off_box += v.off_box;
    }
    printf("    %-14s %6d %8d %6d %8d %6d %7d\n", "total", total.placed, total.pipeline, total.whole, total.misreads,
           total.twice, total.off_box);
    g_total.placed += total.placed, g_total.pipeline += total.pipeline, g_total.whole += total.whole;
    g_total.misreads += total.misreads, g_total.twice += total.twice, g_total.off_box += total.off_box;
    printf("  running total: placed %d, pipeline %d, whole %d, misreads %d, twice %d, off box %d\n", g_total.placed,
           g_total.pipeline, g_total.whole, g_total.misreads, g_total.twice, g_total.off_box);
    for (const auto &[name, v] : t)
        if (MatrixSymbolExpected(name, c)) { EXPECT_EQ(v.pipeline, v.placed) << name; }
    EXPECT_EQ(total.misreads, 0);
    EXPECT_EQ(total.twice, 0);
    EXPECT_EQ(total.off_box, 0);
    // The QSS road reads a 200-dpi copy with smaller modules: it is held to no more than the whole page.
    if (c.road != kQss) { EXPECT_GE(total.pipeline, total.whole); }
}

// Every resolution, condition, page and road with QVX_READ_RATES=all (run
// the program alone: it takes long); by default a seeded sample of them that
// meets every road and the third page.
std::vector<Case> Cases() {
    const char *all = getenv("QVX_READ_RATES");
    const bool every = all && std::string(all) == "all";
    std::vector<Case> v;
    for (int dpi : {200, 300})
        for (int cond = kUpright; cond <= kJpeg; ++cond)
            for (int page : {0, 1, 2})
                for (int road = kPageStep; road <= kThorough; ++road) v.push_back({dpi, Condition(cond), Road(road), page});
    if (every) return v;
    std::mt19937 rng(45);
    std::shuffle(v.begin(), v.end(), rng);
    std::vector<Case> sample;
    for (const Case &c : v) {
        const bool newRoad = std::none_of(sample.begin(), sample.end(), [&](const Case &s) { return s.road == c.road; });
        if (newRoad && c.dpi == 200 && (c.page == 2 || sample.size() < 2)) sample.push_back(c);
        if (sample.size() == 3) break;
    }
    return sample;
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    static const char *const names[] = {"Upright", "Turn90", "Turn180", "Turn270", "Skewed", "Noisy", "Jpeg"};
    static const char *const roads[] = {"PageStep", "Qss", "Thorough"};
    return std::to_string(info.param.dpi) + "dpi_" + names[info.param.cond] + "_" + roads[info.param.road] + "_Page" +
           std::to_string(info.param.page + 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, ReadRates, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

namespace {

// zint symbols at the given places on a white page of the given size (a
// small one, just holding the symbols, so that each road stays quick).
Page OnePage(int dpi, const std::vector<std::pair<std::vector<std::string>, std::pair<int, int>>> &symbols,
             double widthMm, double heightMm) {
    const uint32_t W = uint32_t(std::lround(widthMm / 25.4 * dpi)), H = uint32_t(std::lround(heightMm / 25.4 * dpi));
    Page p;
    p.img = dtest::Page(3, W, H, uint32_t(dpi));
    for (const auto &[args, at] : symbols) {
        dtest::Image z = dtest::Zint(args);
        if (!z) {
            ADD_FAILURE() << "zint refused " << args[1];
            continue;
        }
        dtest::Paste(p.img.get(), z.get(), at.first, at.second);
        p.placed.push_back({nullptr, {at.first, at.second, at.first + int(z->block->width), at.second + int(z->block->height)}});
    }
    return p;
}

using Expected = std::vector<std::pair<int, std::string>>;

Expected Sorted(Expected v) {
    std::sort(v.begin(), v.end());
    return v;
}

Expected Texts(const std::vector<Read> &reads) {
    Expected v;
    for (const Read &r : reads) v.push_back({r.code, r.text});
    return Sorted(v);
}

const char *const kUtf8Text = "Grüße aus Köln, Straße 91";

}  // namespace

// QR bytes without an ECI are UTF-8 when they are valid UTF-8 (zbar once
// guessed Shift-JIS for them), Shift-JIS when they are that, and an ECI names
// the charset: the same text on every road.
TEST(SymbolTexts, QrCharsetsAreReadRightOnEveryRoad) {
    for (Road road : {kPageStep, kQss, kThorough}) {
        SCOPED_TRACE(kRoadNames[road]);
        Page p = OnePage(200, {{{"-b", "58", "--binary", "-d", kUtf8Text, "--scale=3"}, {60, 60}},
                               {{"-b", "58", "-d", "日本語のテキスト", "--scale=3"}, {300, 60}},
                               {{"-b", "58", "--eci=3", "-d", "Grüße, ECI 3", "--scale=3"}, {60, 290}}},
                         60, 60);
        EXPECT_EQ(Texts(RoadReads(p, road)), Sorted({{20, "Grüße, ECI 3"}, {20, kUtf8Text}, {20, "日本語のテキスト"}}));
    }
}

// zbar and zxing-cpp write DataBar differently; the page step's request,
// which reads with both, lists each symbol once, in one text form.
TEST(SymbolTexts, DataBarPairIsListedOnceInOneForm) {
    Page p = OnePage(300, {{{"-b", "31", "-d", "[01]07830025555581[3103]574175[10]AB724", "--scale=3"}, {120, 100}},
                           {{"-b", "29", "-d", "0644776730928", "--scale=3"}, {120, 480}}},
                     172, 80);
    EXPECT_EQ(Texts(RoadReads(p, kPageStep)),
              Sorted({{100, "(01)07830025555581(3103)574175(10)AB724"}, {100, "06447767309283"}}));
}

// An EAN-13 that zxing-cpp misses and zbar reads beside an EAN-8 that both
// read: the EAN-8 found by one engine no longer ends the reader's search for
// the EAN-13 on the whole page.
TEST(SymbolTexts, Ean13BesideAnEan8IsRead) {
    Page p = OnePage(300, {{{"-b", "13", "-d", "1234567", "--scale=3"}, {120, 80}},
                           {{"-b", "13", "-d", "720608538385", "--scale=2"}, {120, 520}}},
                     62, 68);
    NoiseWith(p, 1, 30);
    auto has = [](const std::vector<rtest::Result> &rs, const char *text) {
        return std::any_of(rs.begin(), rs.end(), [&](const rtest::Result &r) { return std::string(r->GetText()) == text; });
    };
    const char *const ean13 = "7206085383851";
    ASSERT_FALSE(has(rtest::Decode(p.img.get(), 3), ean13)) << "the seed no longer hides the EAN-13 from zxing-cpp";
    ASSERT_TRUE(has(rtest::Decode(p.img.get(), 1), ean13)) << "the seed hides the EAN-13 from zbar too";
    const std::vector<rtest::Result> both = rtest::Decode(p.img.get(), 0);
    EXPECT_TRUE(has(both, "12345670"));
    EXPECT_TRUE(has(both, ean13));
    EXPECT_EQ(Texts(RequestReads(p.img.get(), kRoadRequests[kThorough])), Sorted({{9, "12345670"}, {10, ean13}}));
}

// A skewed EAN-13 comes alone. The partial UPC-A once read beside it came
// from pages this generator does not make; the place rule that drops such a
// read is held by RecognizerResults.PartialUpcAOnAnEan13IsDropped.
TEST(SymbolTexts, SkewedEan13ComesAlone) {
    Page p = OnePage(300, {{{"-b", "13", "-d", "916123408075", "--scale=3"}, {130, 120}}}, 80, 50);
    Turn(p, 7);
    EXPECT_EQ(Texts(RequestReads(p.img.get(), {0, 0, 0})), (Expected{{10, "9161234080754"}}));
}

// Micro QR is read as QR beside a QR (a found QR does not end the search for
// it), upright and turned, on the roads that reach a zxing engine.
TEST(SymbolTexts, QrAndMicroQrOnOnePage) {
    for (double turn : {0.0, 90.0})
        for (Road road : {kPageStep, kThorough}) {
            SCOPED_TRACE(std::string(kRoadNames[road]) + ", turned " + std::to_string(int(turn)));
            Page p = OnePage(300, {{{"-b", "58", "-d", "QR-BESIDE", "--scale=5"}, {100, 100}},
                                   {{"-b", "97", "-d", "MQR-12345", "--scale=6"}, {420, 115}}},
                         60, 35);
            if (turn != 0) Turn(p, turn);
            EXPECT_EQ(Texts(RoadReads(p, road)), Sorted({{20, "MQR-12345"}, {20, "QR-BESIDE"}}));
        }
}

// Data Matrix, Aztec and MaxiCode on one page: the detector leaves them to
// the whole-page pass or asks their regions for other symbologies, so the
// page is read by engines that find them only in crops of its dark blobs.
TEST(SymbolTexts, DataMatrixAztecAndMaxiCodeOnOnePage) {
    struct Sheet {
        int dpi;
        double turn;
        int jpegQuality;  // 0: none
    };
    for (const Sheet &sheet : {Sheet{200, 0, 0}, Sheet{300, 90, 75}})
        for (Road road : {kPageStep, kQss, kThorough}) {
            SCOPED_TRACE(std::string(kRoadNames[road]) + ", " + std::to_string(sheet.dpi) + " dpi");
            const bool fine = sheet.dpi >= 300;
            Page p = OnePage(sheet.dpi,
                             {{{"-b", "71", "-d", "DM-READ-RATE", fine ? "--scale=5" : "--scale=3"}, {fine ? 120 : 80, fine ? 120 : 80}},
                              {{"-b", "92", "-d", "AZTEC-READ", fine ? "--scale=5" : "--scale=3"}, {fine ? 700 : 470, fine ? 120 : 80}},
                              {{"-b", "57", "-d", "MAXICODE TEST", fine ? "--scale=1" : "--scale=0.75"}, {fine ? 420 : 280, fine ? 460 : 300}}},
                             120, 90);
            if (sheet.turn != 0) Turn(p, sheet.turn);
            if (sheet.jpegQuality) Jpeg(p, sheet.jpegQuality);
            const std::vector<Read> reads = RoadReads(p, road);
            EXPECT_EQ(Texts(reads), Sorted({{19, "MAXICODE TEST"}, {21, "DM-READ-RATE"}, {22, "AZTEC-READ"}}));
            // Each read lies on the symbol of its type (placed in the order 21, 22, 19).
            for (const Read &r : reads) {
                const int k = r.code == 21 ? 0 : r.code == 22 ? 1 : 2;
                const IL_RECT &box = p.placed[size_t(k)].box;
                const int cx = (r.rect.left + r.rect.right) / 2, cy = (r.rect.top + r.rect.bottom) / 2;
                EXPECT_TRUE(cx > box.left && cx < box.right && cy > box.top && cy < box.bottom)
                    << r.text << " at " << r.rect.left << "," << r.rect.top << "-" << r.rect.right << "," << r.rect.bottom;
            }
        }
}
