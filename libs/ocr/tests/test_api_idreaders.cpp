// Engine 4 through the staged OCR library: cheque code lines and machine-readable
// zones read by the ID readers from the install tree's library folder.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "cheque_pages.h"
#include "idreaders/idreaders.h"
#include "mrz_pages.h"
#include "ocr_test_util.h"
#include "zeqocr/ZEQOCR.h"

using namespace ocrtest;
namespace fs = std::filesystem;

namespace {

// Members are initialised in declaration order, so h has to come first: each lookup after it tests
// h and stays null when the library did not load. The tests therefore check h before they call
// anything through this struct. RTLD_LOCAL keeps the library's symbols out of the global scope, so
// the entry points are reached through dlsym.
struct Lib {
    void *h = dlopen((StageLib() + "libZEQOCR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    decltype(&::ZEQInitializeEngine2) init = h ? reinterpret_cast<decltype(init)>(dlsym(h, "ZEQInitializeEngine2")) : nullptr;
    decltype(&::ZEQTerminateEngine) term = h ? reinterpret_cast<decltype(term)>(dlsym(h, "ZEQTerminateEngine")) : nullptr;
    decltype(&::ZEQImage2Chars) chars = h ? reinterpret_cast<decltype(chars)>(dlsym(h, "ZEQImage2Chars")) : nullptr;
    decltype(&::ZEQDestroyChars) destroy = h ? reinterpret_cast<decltype(destroy)>(dlsym(h, "ZEQDestroyChars")) : nullptr;
    decltype(&::ZEQGetLanguage) languages = h ? reinterpret_cast<decltype(languages)>(dlsym(h, "ZEQGetLanguage")) : nullptr;
    decltype(&::ZEQFreeLanguage) freeLanguages =
        h ? reinterpret_cast<decltype(freeLanguages)>(dlsym(h, "ZEQFreeLanguage")) : nullptr;
    // Fills slot 2 alone, the folder of the ID readers, and leaves the other 31 paths null. The
    // results array must have room for 32 entries, and init must have been resolved, since it is
    // called without a check.
    int start(const std::string &folder, int *results) {
        const char *paths[32] = {};
        paths[2] = folder.c_str();
        return init(paths, results);
    }
};

// The static is built on the first call and shared by every test and thread after that. Nothing
// closes the handle, so engine state carries over between tests unless each start is matched by a
// term.
Lib &ocr() {
    static Lib l;
    return l;
}

// Searches the process's memory map for the name as a substring. It sees a library whoever opened
// it, so a false answer also needs the test itself to hold no handle to that library.
bool Mapped(const char *name) { return ReadFile("/proc/self/maps").find(name) != std::string::npos; }

// A 24-bit blue-green-red image from three planes, rows padded to 4 bytes.
struct Bgr {
    ZEQOCR_IMAGEINFO info{};
    std::vector<unsigned char> px;
};

// Copies a w by h picture to offset (dx, dy) of a W by H canvas; a W or H of 0 means the picture's
// own size. Nothing is clipped, so the caller must keep dx + w within W and dy + h within H.
Bgr ToBgr(const std::vector<uint8_t> &r, const std::vector<uint8_t> &g, const std::vector<uint8_t> &b, int w, int h,
          int dpi, int dx = 0, int dy = 0, int W = 0, int H = 0) {
    Bgr out;
    W = W ? W : w, H = H ? H : h;
    // Rounds the row up to a multiple of 4 bytes: a width of 141 needs 423 bytes and gets 424.
    const int row = (W * 3 + 3) & ~3;
    out.info = {W, H, 24, dpi, dpi, row};
    // A fill of 255 makes the margin around a shifted picture white, like blank paper.
    out.px.assign(size_t(row) * H, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = out.px.data() + size_t(y + dy) * row + size_t(x + dx) * 3;
            const size_t i = size_t(y) * w + x;
            p[0] = b[i], p[1] = g[i], p[2] = r[i];
        }
    return out;
}

// Each test gets a freshly started engine with the staged readers in slot 2 and gives it back in
// TearDown. Both the overall result and the slot's own result must be 0 before a test body runs.
class IdReaders : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ocr().h, nullptr) << dlerror();
        int results[32];
        ASSERT_EQ(ocr().start(StageLib(), results), 0);
        ASSERT_EQ(results[2], 0);
    }
    void TearDown() override { ocr().term(); }
};

// Joins the best candidate of n items starting at from. An item whose first candidate is 0 adds
// nothing, so the string can be shorter than n: a three-item field holding two letters gives two
// characters. The range must lie within the item count, as it isn't checked here.
std::string Text(const ZEQOCR_CHARS *c, int from, int n) {
    std::string s;
    for (int i = from; i < from + n; ++i)
        if (c->chars[i].candidates[0]) s += c->chars[i].candidates[0];
    return s;
}

}  // namespace

TEST(IdReaderLoad, AFolderWithoutTheChequeReaderLoadsNeither) {
    ASSERT_NE(ocr().h, nullptr);
    const std::string dir = TempFolder("idreaders");
    // Only one of the two readers is put in the folder. Slot 2 must then report 2, and the reader
    // that is present must not stay loaded on its own.
    fs::copy_file(StageLib() + "libmrzread.so", dir + "/libmrzread.so");
    int results[32];
    ocr().start(dir, results);
    EXPECT_EQ(results[2], 2);
    EXPECT_FALSE(Mapped("libmrzread.so"));
    EXPECT_FALSE(Mapped("libchequeread.so"));
    unsigned char px[64] = {};
    ZEQOCR_IMAGEINFO info{8, 8, 8, 300, 300, 8};
    ZEQOCR_CHARS *out = nullptr;
    double angle = 0;
    // The image itself is valid, 8 rows of 8 bytes, so the 1 comes from the engine having no
    // readers and not from bad input, which the other tests see answered with 2.
    EXPECT_EQ(ocr().chars(4, px, &info, ZEQOCR_KIND_MICR, 0, nullptr, &angle, &out), 1);
    ocr().term();
}

// What reaches the readers, seen by a stand-in: the zone reader's size gate on
// the whole image at its limits, a region as the readers' own image, the planes.
TEST(IdReaderHandoff, SizeGateRegionsAndPlanes) {
    ASSERT_NE(ocr().h, nullptr);
    void *watched = dlopen(WATCHED_IDREADER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(watched, nullptr) << dlerror();
    auto quick = reinterpret_cast<void (*)(int)>(dlsym(watched, "WatchedIdReaderQuick"));
    auto state = reinterpret_cast<void (*)(int *, int *, int *)>(dlsym(watched, "WatchedIdReaderState"));
    ASSERT_TRUE(quick && state);
    // This switch is state inside the watched library, whose handle stays open after the test. It
    // is put back to 0 at the end so that a later test using the same object does not inherit it.
    quick(1);
    const std::string dir = TempFolder("gate");
    // Links are used because the loader recognises an already loaded file by its device and inode.
    // The engine then gets the same object as the handle opened above, and the call counter read
    // here is the one its calls raise. Copies would each have their own counter.
    fs::create_symlink(WATCHED_IDREADER, dir + "/libmrzread.so");
    fs::create_symlink(WATCHED_IDREADER, dir + "/libchequeread.so");
    int results[32];
    ASSERT_EQ(ocr().start(dir, results), 0);
    ASSERT_EQ(results[2], 0);
    // The limits scale with the resolution and apply to the long and short side, whichever way the
    // image lies. A long side of 1616 at 600 dpi corresponds to 808 at 300, so 807 fails, and to
    // 404 at 150. A short side of 1022 at 600 dpi corresponds to 255.5 at 150, so 256 passes and
    // 255 fails.
    struct Gate {
        int w, h, dpi;
        bool passes;
    } gates[] = {{1000, 600, 300, true},   {1000, 500, 300, false}, {807, 600, 300, false}, {600, 1000, 300, true},
                 {1616, 1022, 600, true},  {1615, 1022, 600, false}, {1616, 1021, 600, false}, {1022, 1616, 600, true},
                 {404, 256, 150, true},    {404, 255, 150, false}};
    for (const Gate &gt : gates) {
        // The image info below gives a row length of 0, so the buffer is sized for rows rounded up
        // to 4 bytes: 1616 for a width of 1615.
        std::vector<unsigned char> px(size_t((gt.w + 3) & ~3) * gt.h, 230);
        const ZEQOCR_IMAGEINFO info{gt.w, gt.h, 8, gt.dpi, gt.dpi, 0};
        int before = 0, after = 0, unused = 0;
        // The counter keeps running from call to call, so it is read before and after and only the
        // difference is judged.
        state(&before, &unused, &unused);
        ZEQOCR_CHARS *out = nullptr;
        // A start value that no reading would produce shows that the angle is left untouched when
        // there is no answer.
        double a = 7;
        // Past the gate the stand-in answers -1 (nothing found), which is 1 as well.
        EXPECT_EQ(ocr().chars(4, px.data(), &info, ZEQOCR_KIND_MRZ, 0, nullptr, &a, &out), 1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(a, 7.0);
        state(&after, &unused, &unused);
        // The return code is 1 on both sides of the gate, so this count is what tells a refused
        // image from one that reached the reader.
        EXPECT_EQ(after - before, gt.passes ? 1 : 0) << gt.w << "x" << gt.h << " at " << gt.dpi << " dpi";
    }
    // A region of a 24-bit image reaches the reader as its own image, red, green and blue
    // planes in that order, packed; an 8-bit image as one plane named three times.
    auto last = reinterpret_cast<void (*)(int *, int *, int *, int *, std::vector<uint8_t> *)>(
        dlsym(watched, "WatchedIdReaderLastImage"));
    ASSERT_NE(last, nullptr);
    const int W = 141, H = 80;  // rows of 423 bytes, padded to 424
    const int row = (W * 3 + 3) & ~3;
    std::vector<unsigned char> bgr(size_t(row) * H);
    // Each channel follows its own formula, so swapped planes show up as mismatches. Green differs
    // in every column of the 141 and red in every row of the 80, even after wrapping at 256, so a
    // region cut one pixel off is noticed too.
    auto b = [](int x, int y) { return uint8_t(x + y); };
    auto g = [](int x, int y) { return uint8_t(3 * x + 7); };
    auto r = [](int x, int y) { return uint8_t(5 * y + 1); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            unsigned char *p = &bgr[size_t(y) * row + size_t(x) * 3];
            p[0] = b(x, y), p[1] = g(x, y), p[2] = r(x, y);
        }
    const ZEQOCR_IMAGEINFO colour{W, H, 24, 300, 300, row};
    // Right and bottom are exclusive here: 10 to 110 is 100 columns and 20 to 60 is 40 rows, which
    // are the sizes expected below.
    const ZEQOCR_RECT region{10, 20, 110, 60};
    for (int kind : {ZEQOCR_KIND_MICR, ZEQOCR_KIND_MRZ}) {
        ZEQOCR_CHARS *o = nullptr;
        double a = 0;
        // The 141 by 80 pattern is too small for the zone reader's gate. For that kind it is
        // copied into the top left corner of a 1000 by 600 image, so the same region still covers
        // the same pixels.
        const ZEQOCR_IMAGEINFO big{1000, 600, 24, 300, 300, 3000};
        std::vector<unsigned char> large;
        const bool mrz = kind == ZEQOCR_KIND_MRZ;  // the zone gate looks at the whole image
        if (mrz) {
            large.assign(size_t(3000) * 600, 0);
            // Copied row by row because the row lengths differ, 424 bytes in the source and 3000
            // in the target.
            for (int y = 0; y < H; ++y) memcpy(&large[size_t(y) * 3000], &bgr[size_t(y) * row], size_t(W) * 3);
        }
        EXPECT_EQ(ocr().chars(4, mrz ? large.data() : bgr.data(), mrz ? &big : &colour, kind, 0, &region, &a, &o), 1);
        // The variable one starts at the opposite of the value expected, so an output that is not
        // written fails the check.
        int w = 0, h = 0, mode = 0, one = 1;
        std::vector<uint8_t> planes[3];
        last(&w, &h, &mode, &one, planes);
        // The size is asserted before the loop because the plane indexes below are computed from
        // 100 by 40.
        ASSERT_EQ(w, 100);
        ASSERT_EQ(h, 40);
        EXPECT_EQ(mode, -1);
        EXPECT_EQ(one, 0);
        // Mismatches are counted and checked once, so a broken split gives one message for the
        // region and not thousands.
        int wrong = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 100; ++x) {
                const size_t i = size_t(y) * 100 + size_t(x);
                wrong += planes[0][i] != r(x + 10, y + 20) || planes[1][i] != g(x + 10, y + 20) || planes[2][i] != b(x + 10, y + 20);
            }
        EXPECT_EQ(wrong, 0) << (mrz ? "MRZ" : "MICR");
    }
    // Widths around the 16- and 32-pixel steps of the split and their tails; sizes that
    // grow and shrink from call to call, so the kept planes are reused and replaced.
    const ZEQOCR_RECT regions[] = {{0, 0, 141, 80}, {5, 3, 6, 4},    {1, 0, 16, 80},  {2, 7, 18, 8},
                                   {0, 1, 17, 79},  {7, 2, 38, 50},  {3, 0, 35, 1},   {9, 9, 42, 70},
                                   {0, 0, 47, 80},  {11, 4, 59, 60}, {13, 5, 76, 9},  {1, 0, 65, 80},
                                   {40, 10, 141, 80}, {0, 79, 141, 80}, {0, 0, 141, 80}};
    // The widths include 15, 16 and 17, then 31, 32 and 33, 47 and 48, 63 and 64. For example {7,
    // 2, 38, 50} is 31 wide and {3, 0, 35, 1} is 32 wide and one row high. The full {0, 0, 141,
    // 80} touches the exclusive right and bottom limits and is valid.
    for (const ZEQOCR_RECT &rg : regions) {
        ZEQOCR_CHARS *o = nullptr;
        double a = 0;
        EXPECT_EQ(ocr().chars(4, bgr.data(), &colour, ZEQOCR_KIND_MICR, 0, &rg, &a, &o), 1);
        const int rw = rg.right - rg.left, rh = rg.bottom - rg.top;
        int w = 0, h = 0, mode = 0, one = 1;
        std::vector<uint8_t> planes[3];
        last(&w, &h, &mode, &one, planes);
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        // The planes must hold exactly the region's pixels, with no row padding and nothing left
        // from a larger region before it.
        ASSERT_EQ(planes[0].size(), size_t(rw) * size_t(rh));
        int wrong = 0;
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                const size_t i = size_t(y) * size_t(rw) + size_t(x);
                const int sx = x + rg.left, sy = y + rg.top;
                wrong += planes[0][i] != r(sx, sy) || planes[1][i] != g(sx, sy) || planes[2][i] != b(sx, sy);
            }
        EXPECT_EQ(wrong, 0) << rw << "x" << rh << " at (" << rg.left << ", " << rg.top << ")";
    }
    {
        std::vector<unsigned char> grey(size_t(144) * 80);
        // Each byte is its column plus its row, counted over the 144-byte rows, so the three
        // padding bytes carry values of their own and would be noticed.
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i % 144 + i / 144);
        const ZEQOCR_IMAGEINFO eight{141, 80, 8, 300, 300, 144};
        ZEQOCR_CHARS *o = nullptr;
        double a = 0;
        EXPECT_EQ(ocr().chars(4, grey.data(), &eight, ZEQOCR_KIND_MICR, 0, nullptr, &a, &o), 1);
        int w = 0, h = 0, mode = 0, one = 0;
        std::vector<uint8_t> planes[3];
        last(&w, &h, &mode, &one, planes);
        EXPECT_EQ(w, 141);
        EXPECT_EQ(one, 1);
        // Index 141 * 5 + 3 is 708, column 3 of row 5 in packed rows, which holds 8. If the
        // padding had been kept, byte 708 would be column 132 of row 4 and hold 136.
        EXPECT_EQ(planes[0][size_t(141) * 5 + 3], uint8_t(3 + 5)) << "rows packed without the padding";
    }

    // The cheque reader has no gate.
    std::vector<unsigned char> small(64, 230);
    const ZEQOCR_IMAGEINFO tiny{8, 8, 8, 300, 300, 8};
    int before = 0, after = 0, unused = 0;
    state(&before, &unused, &unused);
    ZEQOCR_CHARS *out = nullptr;
    double a = 0;
    EXPECT_EQ(ocr().chars(4, small.data(), &tiny, ZEQOCR_KIND_MICR, 0, nullptr, &a, &out), 1);
    state(&after, &unused, &unused);
    // An 8 by 8 image is far below the zone limits, yet the call count rises by one.
    EXPECT_EQ(after - before, 1);
    quick(0);
    ocr().term();
}

// Eight engine-4 calls at once, MRZ and MICR mixed, run one after the other;
// Tesseract calls go on beside each of them.
TEST(IdReaderLocks, EngineFourCallsRunOneAtATimeWithTesseractCallsBeside) {
    ASSERT_NE(ocr().h, nullptr);
    void *watched = dlopen(WATCHED_IDREADER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(watched, nullptr) << dlerror();
    auto setCounter = reinterpret_cast<void (*)(const std::atomic<int> *)>(dlsym(watched, "WatchedIdReaderCounter"));
    auto poke = reinterpret_cast<void (*)()>(dlsym(watched, "WatchedIdReaderPoke"));
    auto state = reinterpret_cast<void (*)(int *, int *, int *)>(dlsym(watched, "WatchedIdReaderState"));
    ASSERT_TRUE(setCounter && poke && state);
    // Both names lead to the same object, so one watcher sees every call.
    const std::string dir = TempFolder("watched");
    fs::create_symlink(WATCHED_IDREADER, dir + "/libmrzread.so");
    fs::create_symlink(WATCHED_IDREADER, dir + "/libchequeread.so");
    // The Tesseract engine goes into slot 4, so init is called directly: start would fill slot 2
    // only.
    const std::string tess = std::string(SCRIPTED_TESS_DIR) + "/libscripted_tess_full.so";
    const char *paths[32] = {};
    paths[2] = dir.c_str();
    paths[4] = tess.c_str();
    int results[32];
    ASSERT_EQ(ocr().init(paths, results), 0);
    ASSERT_EQ(results[2], 0);
    ASSERT_EQ(results[4], 0);

    std::atomic<int> tessCalls{0};
    std::atomic<bool> done{false};
    // The watched reader is handed the address of a local variable. It has to be taken back with a
    // null before the test returns.
    setCounter(&tessCalls);
    std::vector<std::thread> beside;
    for (int t = 0; t < 2; ++t)
        beside.emplace_back([&] {
            // The loop runs until every reader thread has been joined, so Tesseract calls are
            // being made during the whole run of engine-4 calls.
            while (!done) {
                int count = 0;
                char *list = nullptr;
                // Only a successful call counts as progress, so failing calls could not pass for
                // Tesseract work going on.
                if (ocr().languages(ZEQOCR_ENGINE_TESSERACT, &count, &list) == 0) ++tessCalls;
                ocr().freeLanguages(&list);
                poke();
            }
        });
    // 1000 by 600 at 300 dpi passes the zone gate. With a smaller image the four MRZ calls would
    // be turned away before the reader and the count of 8 would not be reached.
    std::vector<unsigned char> px(size_t(1000) * 600, 230);
    const ZEQOCR_IMAGEINFO info{1000, 600, 8, 300, 300, 1000};
    std::atomic<int> answered{0};
    std::vector<std::thread> readers;
    // The index t is captured by value because the loop changes it while threads start. Even
    // values ask for MRZ and odd ones for MICR, four calls of each.
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            ZEQOCR_CHARS *out = nullptr;
            double angle = 0;
            // The watcher answers -1: nothing found.
            if (ocr().chars(ZEQOCR_ENGINE_IDREADERS, px.data(), &info, t % 2 ? ZEQOCR_KIND_MICR : ZEQOCR_KIND_MRZ, 0,
                            nullptr, &angle, &out) == 1)
                ++answered;
        });
    // The readers are joined first, then done is set, then the side threads are joined. Joining
    // the side threads before setting done would wait for ever.
    for (auto &t : readers) t.join();
    done = true;
    for (auto &t : beside) t.join();
    int calls = 0, mostInside = 0, sawSteps = 0;
    state(&calls, &mostInside, &sawSteps);
    EXPECT_EQ(answered.load(), 8);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(mostInside, 1) << "two engine-4 calls were inside the readers at once";
    EXPECT_EQ(sawSteps, 8) << "Tesseract calls waited for an engine-4 call";
    setCounter(nullptr);
    ocr().term();
}

TEST_F(IdReaders, ChequeFieldsInOrderWithTheirBoxes) {
    // A fixed seed starts the generator at the same point on each run, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    chequetest::Cheque c = chequetest::randomCheque(chequetest::Layout::Edges10, rng);
    c.prefix = "KL";
    const chequetest::Page p = chequetest::makeCheque(c, 200, true, true, idtest::Fault::Clean, rng);
    // The cheque inside a larger image, read through a region.
    Bgr img = ToBgr(p.red, p.green, p.blue, p.width, p.height, 200, 10, 20, p.width + 30, p.height + 40);
    const ZEQOCR_RECT region{10, 20, 10 + p.width, 20 + p.height};
    ZEQOCR_CHARS *out = nullptr;
    // Starting at 90 tells adding from overwriting: 90 plus the half turn is 270, while a plain
    // store would leave 180.
    double angle = 90;
    ASSERT_EQ(ocr().chars(4, img.px.data(), &img.info, ZEQOCR_KIND_MICR, 0, &region, &angle, &out), 0);
    ASSERT_NE(out, nullptr);
    // The fields follow each other without gaps: 7 + 12 + 16 + 10 + 3 is 48, which gives the start
    // positions 0, 7, 19, 35 and 45 used below.
    EXPECT_EQ(out->count, 48);
    EXPECT_EQ(angle, 270.0) << "the reader's half turn is added";
    EXPECT_EQ(Text(out, 0, 7), c.group1);
    EXPECT_EQ(Text(out, 7, 12), c.group23());
    EXPECT_EQ(Text(out, 19, 16), c.group4);
    EXPECT_EQ(Text(out, 35, 10), c.group5);
    EXPECT_EQ(Text(out, 45, 3), c.prefix);

    // The same plane image read directly: the boxes are the reader's, relative to the region.
    void *lib = dlopen((StageLib() + "libchequeread.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto direct = reinterpret_cast<DoMICRRecognizeFn>(dlsym(lib, "DoMICRRecognize"));
    PLANE_IMAGE plane{p.red.data(), p.green.data(), p.blue.data(), p.width, p.height, -1};
    MICR_RESULT want{};
    int32_t rot = 0;
    ASSERT_EQ(direct(&plane, &want, &rot), 0);
    // The reader keeps the prefix boxes first, while the library's list puts the prefix last. Item
    // 0 therefore matches box 3, item 7 box 10, item 19 box 22, item 35 box 38, and item 45 goes
    // back to box 0.
    const int firstBox[5] = {3, 10, 22, 38, 0}, width[5] = {7, 12, 16, 10, 3};
    for (int f = 0, item = 0; f < 5; ++f)
        for (int k = 0; k < width[f]; ++k, ++item) {
            const int32_t *b = want.boxes[firstBox[f] + k];
            const ZEQOCR_CHAR &ch = out->chars[item];
            EXPECT_EQ(ch.left, b[0]) << item;
            EXPECT_EQ(ch.bottom, b[3]) << item;
            EXPECT_EQ(ch.confidence[0], 0);
        }
    dlclose(lib);
    // The list belongs to the caller once the call has returned 0 and must be given back through
    // destroy.
    EXPECT_EQ(ocr().destroy(reinterpret_cast<void **>(&out)), 0);

    // Eight threads at once: every call gets the whole answer.
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread has its own result and angle; only the image and the region are shared,
            // and they are just read. The angle starts at 0 here, so the half turn gives 180.
            ZEQOCR_CHARS *o = nullptr;
            double a = 0;
            if (ocr().chars(4, img.px.data(), &img.info, ZEQOCR_KIND_MICR, 0, &region, &a, &o) == 0 &&
                Text(o, 0, 7) == c.group1 && a == 180.0)
                ++right;
            if (o) ocr().destroy(reinterpret_cast<void **>(&o));
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(right.load(), 8);
}

TEST_F(IdReaders, PlanesRegionsAndBadInput) {
    std::mt19937 rng(6);
    const chequetest::Cheque c = chequetest::randomCheque(chequetest::Layout::Edges5, rng);
    const chequetest::Page p = chequetest::makeCheque(c, 200, false, false, idtest::Fault::Clean, rng);
    // The reader takes the code line from the blue plane: ink in pure blue vanishes there.
    std::vector<uint8_t> red = p.red, green = p.green, blue = p.blue;
    // The row is the index divided by the width. Only dark blue samples in the bottom fifth are
    // raised to 255; red and green stay dark, which turns the ink there pure blue.
    for (size_t i = 0; i < blue.size(); ++i)
        if (size_t(i / size_t(p.width)) > size_t(p.height) * 8 / 10 && blue[i] < 128) blue[i] = 255;
    Bgr inBlue = ToBgr(red, green, blue, p.width, p.height, 200);
    Bgr inBlack = ToBgr(p.red, p.green, p.blue, p.width, p.height, 200);
    ZEQOCR_CHARS *out = nullptr;
    double angle = 5;
    // No code line found by the cheque reader is answered with 2, and neither the list nor the
    // angle is touched. The same call on the unchanged page then succeeds, so the blue plane alone
    // makes the difference.
    EXPECT_EQ(ocr().chars(4, inBlue.px.data(), &inBlue.info, ZEQOCR_KIND_MICR, 0, nullptr, &angle, &out), 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(angle, 5.0);
    ASSERT_EQ(ocr().chars(4, inBlack.px.data(), &inBlack.info, ZEQOCR_KIND_MICR, 0, nullptr, &angle, &out), 0);
    EXPECT_EQ(Text(out, 0, 7), c.group1);
    ocr().destroy(reinterpret_cast<void **>(&out));

    // An 8-bit image is one plane named three times.
    ZEQOCR_IMAGEINFO grey{p.width, p.height, 8, 200, 200, 0};
    std::vector<unsigned char> g(size_t((p.width + 3) & ~3) * p.height);
    // The page's rows are packed and the image's rows are padded to 4 bytes, so they are copied
    // one at a time.
    for (int y = 0; y < p.height; ++y) memcpy(&g[size_t(y) * ((p.width + 3) & ~3)], &p.red[size_t(y) * p.width], p.width);
    ASSERT_EQ(ocr().chars(4, g.data(), &grey, ZEQOCR_KIND_MICR, 0, nullptr, &angle, &out), 0);
    EXPECT_EQ(Text(out, 7, 12), c.group23());
    ocr().destroy(reinterpret_cast<void **>(&out));

    // Each entry changes one thing in the call that has just succeeded, so its 2 can be traced to
    // that change. The outside region ends one column past the limit: p.width itself would be
    // allowed, because right is exclusive.
    struct Bad {
        const char *what;
        int bits, kind;
        ZEQOCR_RECT region;
        bool useRegion, nullPixels;
        int want;
    } bad[] = {{"1-bit", 1, ZEQOCR_KIND_MICR, {}, false, false, 2},
               {"other kind", 8, 0x10000003, {}, false, false, 2},
               {"null pixels", 8, ZEQOCR_KIND_MICR, {}, false, true, 2},
               {"region reversed", 8, ZEQOCR_KIND_MICR, {50, 10, 40, 20}, true, false, 2},
               {"region outside", 8, ZEQOCR_KIND_MICR, {0, 0, p.width + 1, 20}, true, false, 2}};
    for (const Bad &b : bad) {
        // Works on a copy, so the 1-bit entry does not alter the image info for the entries after
        // it.
        ZEQOCR_IMAGEINFO info = grey;
        info.bitsPerPixel = b.bits;
        out = nullptr;
        EXPECT_EQ(ocr().chars(4, b.nullPixels ? nullptr : g.data(), &info, b.kind, 0, b.useRegion ? &b.region : nullptr,
                              &angle, &out),
                  b.want)
            << b.what;
        EXPECT_EQ(out, nullptr) << b.what;
    }
    EXPECT_EQ(ocr().chars(4, g.data(), &grey, ZEQOCR_KIND_MICR, 0, nullptr, &angle, nullptr), 2);
}

TEST_F(IdReaders, ZoneCharactersAndConfidences) {
    std::mt19937 rng(9);
    const mrztest::Zone zone = mrztest::randomZone(mrztest::Layout::TD3, rng);
    // A passport page: the characters and confidences of the reader, hundredths rounded.
    const mrztest::Page page = mrztest::makePage(zone, 300, true, idtest::Fault::Clean, rng);
    Bgr img = ToBgr(page.grey, page.grey, page.grey, page.width, page.height, 300);
    ZEQOCR_CHARS *out = nullptr;
    double angle = 0;
    ASSERT_EQ(ocr().chars(4, img.px.data(), &img.info, ZEQOCR_KIND_MRZ, 0, nullptr, &angle, &out), 0);
    EXPECT_EQ(angle, 180.0);
    void *lib = dlopen((StageLib() + "libmrzread.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto direct = reinterpret_cast<DoMRPRecognizeFn>(dlsym(lib, "DoMRPRecognize"));
    PLANE_IMAGE plane{page.grey.data(), page.grey.data(), page.grey.data(), page.width, page.height, -1};
    std::vector<MRZ_CHAR> want;
    int32_t rot = 0;
    ASSERT_EQ(direct(&plane, &want, &rot), 0);
    // The sizes are asserted first, as the loop indexes both lists with the same i.
    ASSERT_EQ(size_t(out->count), want.size());
    std::string text;
    for (size_t i = 0; i < want.size(); ++i) {
        const ZEQOCR_CHAR &c = out->chars[i];
        text += c.candidates[0];
        for (int k = 0; k < 5; ++k)
            if (want[i].confidence[k]) {
                EXPECT_EQ(c.candidates[k], want[i].candidates[k]);
                // Hundredths of a percent become whole percents, half rounded up: 9849 gives 98
                // and 9850 gives 99. Candidates with a confidence of 0 are unused places and are
                // not compared.
                EXPECT_EQ(c.confidence[k], int(want[i].confidence[k] / 100.0 + 0.5));
            }
        // The reader gives a start and a width, the library an edge: x 10 with width 8 becomes
        // right 18.
        EXPECT_EQ(c.right, int32_t(want[i].x + want[i].width));
    }
    EXPECT_EQ(text, zone.text());
    dlclose(lib);
    ocr().destroy(reinterpret_cast<void **>(&out));
}
