// The cheque reader through its one export: edge cases and generated cheques.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "cheque_pages.h"
#include "idreaders/idreaders.h"

namespace {

using chequetest::Layout;
using idtest::Fault;

// Checks the cheque reader as a caller sees it, by loading the shared library and calling its
// exported function. Pages are generated from fixed seeds, so the expected fields are known and a
// failure can be repeated. The tests compare return codes, texts, glyph boxes and rotation, and
// the parameterised one also tallies accuracy over layouts and faults and hands the routing
// numbers to an external checker. The library handle is opened once, kept for the whole run and
// shared by the tests.
DoMICRRecognizeFn reader() {
    static void* lib = dlopen(CHEQUEREAD_LIB, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<DoMICRRecognizeFn>(dlsym(lib, "DoMICRRecognize")) : nullptr;
}

struct Read {
    int code = 0;
    int32_t rotation = 0;
    MICR_RESULT r{};
};

// The image struct just points into the page's vectors, so the page must outlive the call. Result
// and rotation start at zero, which means a rotation of 0 does not tell whether the reader wrote
// it; tests that need to know preset another value.
Read read(const chequetest::Page& p, int mode = -1) {
    Read out;
    PLANE_IMAGE img{p.red.data(), p.green.data(), p.blue.data(), p.width, p.height, mode};
    out.code = reader()(&img, &out.r, &out.rotation);
    return out;
}

// Looks at the raw bytes, so text left behind a terminator or a stray box coordinate fails it
// where comparing strings would not.
bool allZero(const MICR_RESULT& r) {
    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        if (b[i]) return false;
    return true;
}

// Counts differing positions plus the difference in length, not an edit distance. A dropped
// character therefore shifts all that follow: "1234" read as "234" counts 4, three mismatches and
// one for the length.
int misread(const std::string& want, const std::string& got) {
    int n = int(want.size() > got.size() ? want.size() - got.size() : got.size() - want.size());
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) n += want[i] != got[i];
    return n;
}

chequetest::Page cheque(Layout l, int dpi, uint32_t seed, chequetest::Cheque* out = nullptr, bool turned = false,
                        Fault f = Fault::Clean, bool colour = false) {
    // One generator makes the fields and then the fault, so the seed and the arguments fix the
    // page completely.
    std::mt19937 rng(seed);
    const chequetest::Cheque c = chequetest::randomCheque(l, rng);
    if (out) *out = c;
    return chequetest::makeCheque(c, dpi, colour, turned, f, rng);
}

TEST(MicrRead, ModesAndBadInput) {
    ASSERT_NE(reader(), nullptr) << dlerror();
    chequetest::Cheque c;
    const chequetest::Page p = cheque(Layout::Edges10, 200, 11, &c);
    for (int mode : {0, 3, 5}) {
        const Read r = read(p, mode);
        EXPECT_EQ(r.code, -3) << mode;
        EXPECT_TRUE(allZero(r.r)) << mode;
        EXPECT_EQ(r.rotation, 0);
    }
    const Read base = read(p, -1);
    ASSERT_EQ(base.code, 0);
    EXPECT_STREQ(base.r.group1, c.group1.c_str());
    // The page is grey with three equal planes, so these modes must agree with mode -1 to the
    // byte.
    for (int mode : {1, 2, 4}) {
        const Read r = read(p, mode);
        EXPECT_EQ(std::memcmp(&r.r, &base.r, sizeof r.r), 0) << mode;
        EXPECT_EQ(r.code, base.code);
    }
    // Boxes: the first group's slots hold the glyphs left to right, the space slot stays zero.
    for (int s = 3; s < 9; ++s) EXPECT_LT(base.r.boxes[s][2], base.r.boxes[s + 1][0]) << s;
    // Slots 3 to 9 belong to the first group and group23 starts at slot 10. Its space is character
    // 9, hence slot 19, and the third group's first digit follows at slot 20.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(base.r.boxes[19][k], 0);
    EXPECT_GT(base.r.boxes[20][0], base.r.boxes[18][2]);

    MICR_RESULT res{};
    int32_t rot = 0;
    PLANE_IMAGE img{p.red.data(), p.green.data(), p.blue.data(), p.width, p.height, -1};
    EXPECT_EQ(reader()(nullptr, &res, &rot), -3);
    EXPECT_EQ(reader()(&img, nullptr, &rot), -3);
    EXPECT_EQ(reader()(&img, &res, nullptr), -3);
    // Each copy breaks a single field, so a refusal can be put down to that field.
    PLANE_IMAGE flat = img, narrow = img, noPlane = img;
    flat.height = 0;
    narrow.width = -5;
    noPlane.plane1 = nullptr;
    for (const PLANE_IMAGE* bad : {&flat, &narrow, &noPlane}) EXPECT_EQ(reader()(bad, &res, &rot), -3);
    PLANE_IMAGE huge = img;
    // 40000 x 40000 labels of four bytes need 6.4 billion bytes. The planes behind the pointers
    // are far smaller than the size claimed, so the refusal must come before pixels are read.
    huge.width = 40000, huge.height = 40000;
    EXPECT_EQ(reader()(&huge, &res, &rot), -2) << "the label plane would pass 2^31 bytes";
    EXPECT_TRUE(allZero(res));

    // Blank and noise pages read nothing.
    std::vector<uint8_t> blank(size_t(p.width) * p.height, 235);
    PLANE_IMAGE b{blank.data(), blank.data(), blank.data(), p.width, p.height, -1};
    EXPECT_EQ(reader()(&b, &res, &rot), -3);
    EXPECT_TRUE(allZero(res));
    std::mt19937 rng(3);
    // Rewrites the buffer in place; b still points at it, so the next call sees noise.
    for (auto& v : blank) v = uint8_t(rng());
    EXPECT_EQ(reader()(&b, &res, &rot), -3);
}

// The page with its foot strip laid turned over its head, the first group's digits
// in that copy replaced by shapes no digit template matches (a thin top bar and a
// block at the right). The turned pass then assembles a code line whose first group
// reads nothing.
chequetest::Page withUnreadableTurnedCopy(chequetest::Page p, const MICR_RESULT& read) {
    const int w = p.width, h = p.height, y0 = h * 8 / 10, fh = h - y0;
    for (std::vector<uint8_t>* plane : {&p.red, &p.green, &p.blue}) {
        // The strip is copied before it is altered, so the page's own foot stays readable for the
        // upright attempt.
        std::vector<uint8_t> foot(plane->begin() + long(y0) * w, plane->end());
        for (int s = 3; s <= 9; ++s) {
            // The boxes must come from an upright read of this same page and lie within the bottom
            // fifth, since y0 is subtracted from their rows below.
            const int32_t* b = read.boxes[s];
            // The width is derived from the height so that narrow digits get the same shape as
            // wide ones. A box 24 high gives 20 columns, with a dark bar of 3 rows at the top and
            // a dark block from column 13 on.
            const int bh = b[3] - b[1] + 1, bw = bh * 85 / 100;
            for (int y = b[1]; y <= b[3]; ++y)
                for (int x = b[0]; x < b[0] + bw; ++x)
                    foot[size_t(y - y0) * w + size_t(x)] = y < b[1] + bh / 8 || x >= b[0] + bw * 9 / 13 ? 20 : 230;
        }
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < w; ++x) (*plane)[size_t(y) * w + size_t(x)] = foot[size_t(fh - 1 - y) * w + size_t(w - 1 - x)];
    }
    return p;
}

TEST(MicrRead, UnconfirmedNumberAndTurnedCheque) {
    // The printed number differs from the first group: the fields are read, the rotation is left alone.
    std::mt19937 rng(21);
    chequetest::Cheque c = chequetest::randomCheque(Layout::Edges10, rng);
    c.prefix = "KL";
    chequetest::Cheque printed = c;
    // Adding 5 modulo 10 gives a different digit whatever the start: 7 becomes 2.
    printed.group1[3] = char('0' + (c.group1[3] - '0' + 5) % 10);
    const chequetest::Page other = chequetest::makeChequeWithNumber(c, printed.group1, 200, false, false, Fault::Clean, rng);
    Read r;
    // 77 is no rotation the reader reports here, so finding it afterwards proves the value was not
    // written.
    r.rotation = 77;
    PLANE_IMAGE img{other.red.data(), other.green.data(), other.blue.data(), other.width, other.height, -1};
    EXPECT_EQ(reader()(&img, &r.r, &r.rotation), 0);
    EXPECT_EQ(r.rotation, 77);
    // The letters are on the page, but without a matching number the prefix stays empty.
    EXPECT_STREQ(r.r.prefix, "");
    EXPECT_STREQ(r.r.group1, c.group1.c_str());

    // A later attempt assembles a first group that reads nothing: the saved texts come back
    // with the boxes of the attempt that read them.
    const chequetest::Page doctored = withUnreadableTurnedCopy(other, r.r);
    Read d;
    d.rotation = 77;
    PLANE_IMAGE dimg{doctored.red.data(), doctored.green.data(), doctored.blue.data(), doctored.width, doctored.height, -1};
    EXPECT_EQ(reader()(&dimg, &d.r, &d.rotation), 0);
    EXPECT_EQ(d.rotation, 77);
    EXPECT_STREQ(d.r.group1, c.group1.c_str());
    EXPECT_STREQ(d.r.group23, c.group23().c_str());
    // The untouched foot gives the same boxes as the first read, so boxes left over from the later
    // attempt would show up here.
    EXPECT_EQ(std::memcmp(d.r.boxes, r.r.boxes, sizeof d.r.boxes), 0);

    // Upside down: read on the turned image, boxes in its coordinates.
    const chequetest::Page turned = chequetest::makeCheque(c, 200, false, true, Fault::Clean, rng);
    const Read t = read(turned);
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.rotation, 180);
    EXPECT_STREQ(t.r.prefix, "KL");
    EXPECT_STREQ(t.r.group23, c.group23().c_str());
    EXPECT_GT(t.r.boxes[3][1], turned.height * 8 / 10) << "the code line lies at the foot of the turned image";
}

TEST(MicrRead, LibraryExportsOnlyDoMICRRecognize) {
    // The list is compared whole: the function and its version node. A further symbol leaking out
    // of the library fails the test.
    const std::vector<std::string> symbols = idtest::exportedSymbols(CHEQUEREAD_LIB);
    EXPECT_EQ(symbols, (std::vector<std::string>{"DoMICRRecognize@@chequeread_VERSION_1.0", "chequeread_VERSION_1.0"}));
}

// Generated cheques per layout and fault; the routing numbers read are checked by an
// independent checker.
class MicrBlackbox : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(MicrBlackbox, GeneratedChequesAreRead) {
    const int dpi = std::get<0>(GetParam());
    const int turned = std::get<1>(GetParam());
    const Fault faults[] = {Fault::Clean, Fault::Noise, Fault::Blur, Fault::Jpeg, Fault::Spread, Fault::Thin};
    const Layout layouts[] = {Layout::Edges5, Layout::Edges6, Layout::Edges8Amount, Layout::Edges8Long, Layout::Edges10};
    struct Tally {
        int cheques = 0, exact = 0, misread = 0, chars = 0;
    };
    std::map<std::pair<int, int>, Tally> table;
    Tally clean, faulted;
    std::ostringstream routing;
    // The starts lie 500 or more apart and a run uses 30 seeds, so the four parameter sets share
    // none.
    uint32_t seed = 1000u * uint32_t(dpi) + (turned ? 500u : 0u);
    // A seeded third of the set by default; MICR_TABLE_ALL=1 reads all of it.
    const int stride = std::getenv("MICR_TABLE_ALL") ? 1 : 3;
    for (int li = 0; li < 5; ++li)
        for (int fi = 0; fi < 6; ++fi) {
                chequetest::Cheque c;
                // Advances before the skip, so a cheque keeps its seed whether a third or the
                // whole set is read.
                ++seed;
                // With stride 3 the index li * 6 + fi leaves fi 0 and 3, so the clean and the Jpeg
                // page of each layout, ten in all.
                if ((li * 6 + fi) % stride) continue;
                const chequetest::Page p = cheque(layouts[li], dpi, seed, &c, turned, faults[fi], (seed & 1) != 0);
                const Read r = read(p);
                const std::string want = c.prefix + "|" + c.group1 + "|" + c.group23() + "|" + c.group4 + "|" + c.group5;
                const std::string got = std::string(r.r.prefix) + "|" + r.r.group1 + "|" + r.r.group23 + "|" +
                                        r.r.group4 + "|" + r.r.group5;
                // Correct texts are not enough: the rotation and the return code must be right as
                // well.
                const bool exact = want == got && r.rotation == (turned ? 180 : 0) && r.code == 0;
                if (!exact)
                    printf("  %s %d dpi %s %s: want %s rot %d\n   got  %s rot %d (code %d)\n",
                           chequetest::layoutName(layouts[li]), dpi, turned ? "turned" : "upright",
                           idtest::faultName(faults[fi]), want.c_str(), turned ? 180 : 0, got.c_str(), r.rotation, r.code);
                Tally& t = table[{li, fi}];
                Tally& all = fi == 0 ? clean : faulted;
                // Counts the cheque twice, in its own table row and in the clean or faulted total.
                for (Tally* x : {&t, &all}) {
                    ++x->cheques;
                    x->exact += exact;
                    x->misread += misread(want, got);
                    x->chars += int(want.size());
                }
                // Shorter readings are left out here; they lower the count of passes checked at
                // the end.
                if (std::strlen(r.r.group23) >= 9) routing << std::string(r.r.group23, 9) << "\n";
            }
    printf("layout     fault   cheques exact misread chars\n");
    for (const auto& [k, t] : table)
        printf("%-10s %-7s %7d %5d %7d %5d\n", chequetest::layoutName(layouts[k.first]), idtest::faultName(faults[k.second]),
               t.cheques, t.exact, t.misread, t.chars);
    const double faultedShare = 100.0 * faulted.exact / faulted.cheques;
    const double misreadShare = 100.0 * (clean.misread + faulted.misread) / (clean.chars + faulted.chars);
    printf("clean: %d/%d exact; faulted: %d/%d exact (%.1f %%); misread characters %.3f %%\n", clean.exact, clean.cheques,
           faulted.exact, faulted.cheques, faultedShare, misreadShare);
    EXPECT_EQ(clean.exact, clean.cheques);
    // With the default five faulted cheques one miss gives 80 % and fails. Over the full 25, one
    // miss gives 96 % and passes, two give 92 % and fail.
    EXPECT_GE(faultedShare, 95.0);
    EXPECT_LT(misreadShare, 0.5);

    // Every routing number read passes the 3-7-1 checksum of an independent checker.
    const std::string list = "/tmp/micr-routing-" + std::to_string(getpid()) + "-" + std::to_string(dpi) + "-" +
                             std::to_string(turned);
    // The name carries process id, resolution and turn, so runs side by side do not share a file.
    // It must be closed before the checker starts, or buffered numbers might not be on disk yet.
    FILE* f = fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(routing.str().c_str(), f);
    fclose(f);
    FILE* out = popen(("/usr/bin/python3 " MICR_CHECKER " < " + list).c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[64];
    // A line that does not begin with "ok" counts as bad, whatever it says.
    int ok = 0, bad = 0;
    while (fgets(line, sizeof line, out)) (std::strncmp(line, "ok", 2) == 0 ? ok : bad)++;
    pclose(out);
    std::remove(list.c_str());
    EXPECT_EQ(bad, 0);
    // Guards against a checker that printed nothing, which would leave bad at 0. Ten default
    // cheques need at least 9 passes (9 x 3 = 27), the full thirty at least 26.
    EXPECT_GT(ok * stride, 25);
}

// Two resolutions by two orientations make four runs.
INSTANTIATE_TEST_SUITE_P(Cheques, MicrBlackbox, ::testing::Combine(::testing::Values(200, 300), ::testing::Bool()));

}  // namespace

// A code line read whole whose routing number fails the 3-7-1 check is no
// reading: -3, the record left as cleared and the rotation untouched, unless
// a single runner-up digit makes it hold. Never 0 with a failing number.
TEST(MicrRead, RoutingNumberFailingItsCheckIsRefused) {
    std::mt19937 rng(4405);
    struct Case {
        int dpi, at;
    } const cases[] = {{200, 0}, {300, 4}, {300, 8}, {200, 5}, {300, 2}};
    int refused = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.at);
        chequetest::Cheque c = chequetest::randomCheque(Layout::Edges10, rng);
        // Adding 3 modulo 10 changes the weighted sum by 9, 1 or 3 modulo 10 for the weights 3, 7
        // and 1, never by 0, so the valid number surely stops passing.
        c.group2[size_t(k.at)] = char('0' + (c.group2[size_t(k.at)] - '0' + 3) % 10);
        ASSERT_FALSE(chequetest::routingValid(c.group2));
        const chequetest::Page page = chequetest::makeCheque(c, k.dpi, false, false, Fault::Clean, rng);
        Read r;
        r.rotation = 77;
        PLANE_IMAGE img{page.red.data(), page.green.data(), page.blue.data(), page.width, page.height, -1};
        const int rc = reader()(&img, &r.r, &r.rotation);
        // Success is accepted if the number returned passes the check, as after a mended digit;
        // the refusal checks below are then skipped.
        if (rc == MICR_READ_OK) {
            EXPECT_TRUE(chequetest::routingValid(std::string(r.r.group23).substr(0, 9))) << r.r.group23;
            continue;
        }
        ++refused;
        EXPECT_EQ(rc, MICR_READ_FAILED);
        EXPECT_EQ(r.rotation, 77);
        const MICR_RESULT zero{};
        EXPECT_EQ(std::memcmp(&r.r, &zero, sizeof zero), 0);
    }
    // At most two of the five may be mended, so the refusal path is sure to have been exercised.
    EXPECT_GE(refused, 3);
}
