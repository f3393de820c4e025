/* DoMRPRecognize through the staged library: records, rotation, scaling,
 * result codes and hostile input. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "mrz_test_util.h"

using namespace mrztest;

namespace {

// Checks the reader's contract on pages whose content is known: what the records hold, which way
// the page was turned, in which image the boxes lie and which code each kind of input gets. Most
// tests draw a page from a generator with a fixed seed and call through readPage or readGrey.
// Those that must see whether outputs were written build the plane image themselves and fill the
// vector and rotation with marker values first. Tests share no state beyond the loaded library.
Zone fixedTd3() {
    Zone z;
    z.layout = Layout::TD3;
    z.lines = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<", "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
    return z;
}

Page evenPage(Page p) {
    // Even sides make the reader's half turn the exact inverse of a turned scan.
    p.width -= p.width % 2;
    // An odd height loses its last row, so 701 becomes 700.
    const int h = p.height - p.height % 2;
    std::vector<uint8_t> g(size_t(p.width) * h);
    for (int y = 0; y < h; ++y) std::memcpy(&g[size_t(y) * p.width], &p.grey[size_t(y) * (p.width + (p.width % 2))], p.width);
    p.height = h;
    p.grey = std::move(g);
    return p;
}

// Reversing the whole buffer is a half turn: pixel (x, y) lands at (width - 1 - x, height - 1 -
// y), and the sides keep their lengths. The zone position stored in the page still describes the
// upright image.
Page turned(Page p) {
    std::reverse(p.grey.begin(), p.grey.end());
    return p;
}

// Holds the rules for every record: fixed filler bytes, candidates packed to the front, and
// confidences that never rise from one slot to the next.
void expectWellFormed(const std::vector<MRZ_CHAR>& chars) {
    for (const MRZ_CHAR& c : chars) {
        EXPECT_EQ(c.filler5, '*');
        // The OR is 0 only when all six bytes are 0.
        EXPECT_EQ(c.filler6[0] | c.filler6[1] | c.filler28[0] | c.filler28[1] | c.filler28[2] | c.filler28[3], 0);
        bool empty = false;
        for (int k = 0; k < 5; ++k) {
            // An asterisk marks an unused slot. Its confidence must be 0, and no candidate may
            // follow it.
            if (c.candidates[k] == '*') {
                empty = true;
                EXPECT_EQ(c.confidence[k], 0);
            } else {
                EXPECT_FALSE(empty) << "a candidate after an empty slot";
                EXPECT_GT(c.confidence[k], 0);
                EXPECT_TRUE(std::strchr("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<", c.candidates[k]));
            }
            if (k > 0) {
                EXPECT_LE(c.confidence[k], c.confidence[k - 1]);
            }
        }
    }
}

}  // namespace

TEST(MrzRead, PassportPageGivesItsZoneInOrderWithWellFormedRecords) {
    std::mt19937 rng(7);
    const Page page = makePage(fixedTd3(), 300, false, Fault::Clean, rng);
    std::vector<MRZ_CHAR> chars(500);  // old storage the reader replaces
    // Bytes the reader left alone would still hold 0x5a and fail the filler checks; old records
    // kept in the vector would spoil the text comparison.
    for (MRZ_CHAR& c : chars) std::memset(&c, 0x5a, sizeof c);
    PLANE_IMAGE img{page.grey.data(), page.grey.data(), page.grey.data(), page.width, page.height, -1};
    // 77 is no rotation the reader gives, so finding 0 afterwards proves it was written.
    int32_t rotation = 77;
    ASSERT_EQ(reader()(&img, &chars, &rotation), 0);
    EXPECT_EQ(rotation, 0);
    std::string best;
    for (const MRZ_CHAR& c : chars) best += c.candidates[0];
    EXPECT_EQ(best, fixedTd3().text());
    expectWellFormed(chars);
    // Boxes run left to right within a line, the second line below the first.
    for (size_t i = 1; i < chars.size(); ++i) {
        // Record 44 opens the second TD3 line, where x jumps back to the left. It is checked for
        // height only: its top must lie below the bottom of record 0.
        if (i == 44) {
            EXPECT_GT(chars[i].y, chars[0].y + chars[0].height);
            continue;
        }
        EXPECT_GT(chars[i].x, chars[i - 1].x);
    }
    EXPECT_NEAR(double(chars[0].x), page.zoneLeft, 6.0);
    EXPECT_GT(chars[0].width, 5);
    EXPECT_GT(chars[0].height, 20);
}

TEST(MrzRead, TurnedPageIsReadInTheHalfTurnedImage) {
    std::mt19937 rng(8);
    const Page page = evenPage(makePage(fixedTd3(), 200, false, Fault::Clean, rng));
    const ReadResult up = readPage(page);
    const ReadResult down = readPage(turned(page));
    ASSERT_EQ(up.code, 0);
    ASSERT_EQ(down.code, 0);
    EXPECT_EQ(up.rotation, 0);
    EXPECT_EQ(down.rotation, 180);
    EXPECT_EQ(down.best(), fixedTd3().text());
    // Stops here on unequal counts, as the loop indexes both vectors.
    ASSERT_EQ(up.chars.size(), down.chars.size());
    for (size_t i = 0; i < up.chars.size(); ++i)
        EXPECT_EQ(std::memcmp(&up.chars[i], &down.chars[i], sizeof(MRZ_CHAR)), 0) << "record " << i;
}

TEST(MrzRead, DigitsAmongCapitalsAreReadWholeAt200Dpi) {
    // The digits of OCR-B stand about a tenth taller than its capitals; a "0"
    // between capitals, or between a capital and a filler, is read as "0".
    Zone a, b;
    a.layout = b.layout = Layout::TD1;
    // In this zone "X0<" puts the digit between a capital and a filler, and "<0E" the other way
    // round.
    a.lines = {"I<PIPJDOSZX0<<0EL6<<<<<<<<<<<<", "3801149M7403057GUE6B6WC<<<<<<2", "LCZDNKTBD<<VQAXS<<<<<<<<<<<<<<"};
    // The letter O appears here as well, in "DOR" and "HOYO7", so a reader that turned every round
    // shape into 0 would fail too.
    b.lines = {"I<DOR8MHO3HOYO7I3J5DWR0<<<<<<<", "6501082<7007101ILJR<<<<<<<<<<8", "RPGHF<<WBPIUY<<<<<<<<<<<<<<<<<"};
    std::mt19937 rng(21);
    for (const Zone& z : {a, b})
        for (bool upsideDown : {false, true}) {
            const ReadResult r = readPage(makePage(z, 200, upsideDown, Fault::Clean, rng));
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(r.best(), z.text()) << (upsideDown ? "turned" : "upright");
        }
}

TEST(MrzRead, ModeAndPlaneLayoutDoNotChangeTheResult) {
    std::mt19937 rng(9);
    const Page page = makePage(fixedTd3(), 200, false, Fault::Noise, rng);
    const ReadResult base = readGrey(page.grey, page.width, page.height, -1);
    ASSERT_EQ(base.code, 0);
    // The results must equal those of mode -1 byte for byte, even for a value as odd as 12345.
    for (int mode : {0, 1, 2, 4, 12345}) {
        const ReadResult r = readGrey(page.grey, page.width, page.height, mode);
        ASSERT_EQ(r.chars.size(), base.chars.size()) << "mode " << mode;
        EXPECT_EQ(std::memcmp(r.chars.data(), base.chars.data(), r.chars.size() * sizeof(MRZ_CHAR)), 0);
    }
    // Colour: a green plane far from red and blue is left out of the grey value.
    std::vector<uint8_t> green(page.grey.size());
    // Runs against the other planes: a dark 20 becomes 245 and a light 230 becomes 140, so in
    // green the ink is brighter than the paper. Mixed into the grey value it would weaken the
    // print.
    for (size_t i = 0; i < green.size(); ++i) green[i] = uint8_t(255 - page.grey[i] / 2);
    PLANE_IMAGE img{page.grey.data(), green.data(), page.grey.data(), page.width, page.height, -1};
    std::vector<MRZ_CHAR> chars;
    int32_t rotation = -1;
    ASSERT_EQ(reader()(&img, &chars, &rotation), 0);
    // Only the number of records is compared here, not their contents.
    EXPECT_EQ(chars.size(), base.chars.size());
}

TEST(MrzRead, CallsOnTwoThreadsGiveTheSameRecords) {
    std::mt19937 rng(10);
    const Page page = makePage(fixedTd3(), 200, false, Fault::Clean, rng);
    // Each thread writes its own result and only reads the shared page; both are joined before the
    // results are compared. Run alone, this test may also make the first call to reader() from two
    // threads, which the static's one-time initialisation allows.
    ReadResult a, b;
    std::thread t1([&] { a = readPage(page); });
    std::thread t2([&] { b = readPage(page); });
    t1.join();
    t2.join();
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(a.chars.size(), b.chars.size());
    EXPECT_EQ(std::memcmp(a.chars.data(), b.chars.data(), a.chars.size() * sizeof(MRZ_CHAR)), 0);
}

TEST(MrzRead, LargePagesAreScaledToAThousandRowsOnlyWhenAlsoWide) {
    // Three lines of 30 without fillers: the filler is the shortest character
    // and would fall below the minimum blob height of these page heights.
    Zone td1;
    td1.layout = Layout::TD1;
    td1.lines = {"IDUTOD23145890AB7C12X9KQ3M0T5R", "7408122F1204159UTOK6PL2W0S9H4N", "ERIKSSONANNAMARIA8Q7ZJ5V1Y3G2E"};
    struct Case {
        int width, height, dpi;
        // Size of the image the reader is expected to work in, and so the limits for the boxes.
        int workW, workH;
    };
    // 2480 x 3508 is scaled to 707 x 1000; 1400 x 2000 is tall but not wide.
    for (const Case& c : {Case{2480, 3508, 800, 707, 1000}, Case{1400, 2000, 440, 1400, 2000}}) {
        const Page page = zonePage(td1, c.width, c.height, c.dpi, 1.5);
        const ReadResult r = readPage(page);
        ASSERT_EQ(r.code, 0) << c.width << "x" << c.height;
        // Must hold before the loop, which indexes the expected text by record number.
        ASSERT_EQ(r.chars.size(), td1.text().size());
        int same = 0;
        // Needs 80 of the 90 characters.
        for (size_t i = 0; i < r.chars.size(); ++i) same += r.chars[i].candidates[0] == td1.text()[i];
        // Recognition figures belong to the blackbox set; here most characters suffice.
        EXPECT_GE(same, 80) << c.width << "x" << c.height << ": " << r.best();
        // About 0.285 for the first page and 1 for the second. Page positions are multiplied by it
        // before they are compared with the boxes.
        const double s = double(c.workH) / c.height;
        for (const MRZ_CHAR& ch : r.chars) {
            EXPECT_LE(ch.x + ch.width, c.workW);
            EXPECT_LE(ch.y + ch.height, c.workH);
        }
        // OCR-B is set ten characters to the inch, so dpi / 40 is a quarter of the pitch: 20
        // pixels at 800 dpi, or 5.7 after the scaling.
        EXPECT_NEAR(double(r.chars[0].x), page.zoneLeft * s, c.dpi / 40.0 * s);  // within a quarter pitch
        EXPECT_NEAR(double(r.chars[0].y), page.zoneTop * s, 40.0 * s + 6.0);
    }
}

// The expected rotation tells how far a call got: 0 when it ended at the size gate or on what the
// upright attempt found, 180 when the upright attempt found nothing and the turned one was made as
// well.
TEST(MrzRead, PagesWithoutAReadableZoneGiveNothing) {
    std::mt19937 rng(12);
    struct Case {
        const char* what;
        Page page;
        int rotation;
    };
    std::vector<Case> cases;
    // Below the size gate: the longer side is not above 807.
    Page small = makePage(fixedTd3(), 200, false, Fault::Clean, rng);
    // Flat paper replaces the drawn page, and the size fields must be set to match the new buffer.
    small.grey.assign(800 * 600, 230);
    small.width = 800;
    small.height = 600;
    cases.push_back({"800 x 600", small, 0});
    // A bare TD1 card at 200 dpi is 674 x 425: below the gate too.
    cases.push_back({"TD1 card alone", zonePage(randomZone(Layout::TD1, rng), 674, 425, 200), 0});
    Page blank = small;
    blank.width = 1240;
    blank.height = 1754;
    blank.grey.assign(size_t(1240) * 1754, 235);
    cases.push_back({"blank", blank, 180});
    Page noise = blank;
    for (uint8_t& v : noise.grey) v = uint8_t(rng());
    cases.push_back({"noise", noise, 180});
    // The zone of an A4 page at 300 dpi is too small after the scaling.
    cases.push_back({"A4 300 dpi", a4Page(fixedTd3(), 300, rng), 180});
    // Lines of 31 characters are no layout; the first attempt found them.
    Zone z31;
    z31.layout = Layout::TD1;
    z31.lines = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6<", "ERIKSSON<<ANNA<MARIA<<<<<<<<<<<"};
    cases.push_back({"31 characters", makePage(z31, 300, false, Fault::Clean, rng), 0});
    for (const Case& c : cases) {
        const ReadResult r = readPage(c.page);
        EXPECT_EQ(r.code, -1) << c.what;
        EXPECT_TRUE(r.chars.empty()) << c.what;
        EXPECT_EQ(r.rotation, c.rotation) << c.what;
    }
}

TEST(MrzRead, BadCallsFailWithoutTouchingTheOutputs) {
    // Some cases claim sides far beyond this million-pixel buffer, so the reader has to refuse
    // them before it looks at a pixel.
    std::vector<uint8_t> grey(1000 * 1000, 200);
    const uint8_t* p = grey.data();
    std::vector<MRZ_CHAR> chars(3);
    int32_t rotation = 55;
    const PLANE_IMAGE good{p, p, p, 1000, 1000, -1};
    struct Case {
        const char* what;
        PLANE_IMAGE img;
        bool nullImage, nullVector, nullRotation;
    };
    // In the last case 40000 x 15000 = 600 million still fits an int32, but four times that, 2.4
    // billion, is above 2147483647.
    const Case cases[] = {
        {"null image", good, true, false, false},
        {"null vector", good, false, true, false},
        {"null rotation", good, false, false, true},
        {"null plane", {p, nullptr, p, 1000, 1000, -1}, false, false, false},
        {"width 0", {p, p, p, 0, 1000, -1}, false, false, false},
        {"height 0", {p, p, p, 1000, 0, -1}, false, false, false},
        {"negative width", {p, p, p, -5, 1000, -1}, false, false, false},
        {"pixels x 4 above int32", {p, p, p, 40000, 15000, -1}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reader()(c.nullImage ? nullptr : &c.img, c.nullVector ? nullptr : &chars,
                           c.nullRotation ? nullptr : &rotation),
                  -3)
            << c.what;
        // Three records and a rotation of 55 were put in beforehand. They are checked after every
        // case, so a null rotation must leave the vector alone and a null vector the rotation.
        EXPECT_EQ(chars.size(), 3u) << c.what;
        EXPECT_EQ(rotation, 55) << c.what;
    }
}

// Paper with scattered dark specks (a cheap pattern: these planes are large).
void expectCleanEnd(int width, int height) {
    std::mt19937 rng(13);
    std::vector<uint8_t> grey(size_t(width) * height, 230);
    // Steps of 61 to 260 pixels run on across the row ends, so the specks do not line up in
    // columns. A 40000 x 600 strip gets about 150,000 of them.
    for (size_t i = rng() % 61; i < grey.size(); i += 61 + rng() % 200) grey[i] = 20;
    const ReadResult r = readGrey(grey, width, height);
    // Specks may or may not pass for characters, so both codes are accepted. What counts is that
    // the call returns and that 0 comes with records and -1 without.
    EXPECT_TRUE(r.code == 0 || r.code == -1) << width << "x" << height << ": " << r.code;
    EXPECT_EQ(r.code == 0, !r.chars.empty());
}

TEST(MrzRead, LongStripEndsWithAResultCode) {
    // 24 million pixels, times four, stay far below the int32 limit, so the strip is not refused
    // as a bad call.
    expectCleanEnd(40000, 600);
}

TEST(MrzRead, TallPageBeyondTheInt16RangeEndsWithAResultCode) {
    // 40000 rows go past 32767, the largest int16 value.
    expectCleanEnd(1400, 40000);
}

TEST(MrzRead, LibraryExportsOnlyDoMRPRecognizeAtItsVersion) {
    const std::vector<std::string> symbols = idtest::exportedSymbols(MRZREAD_LIB);
    // Comparing the whole list makes any further export fail the test. The double @ marks the
    // default version of the function, and the second entry is the version node itself, the one
    // reader() names in its lookup.
    EXPECT_EQ(symbols, (std::vector<std::string>{"DoMRPRecognize@@mrzread_VERSION_1.4.6.23334",
                                                 "mrzread_VERSION_1.4.6.23334"}));
}
