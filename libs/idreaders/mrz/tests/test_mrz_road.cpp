/* Zones as a scanner sees them, through the OCR library's ID-reader road:
 * OCR-B zones drawn by ImageMagick at fractional positions on passport data
 * pages, TD1 and TD2 cards and A4 flatbed pages, at 200, 300 and 600 dpi, with
 * scanner faults. The road must never hand out a zone that fails its check
 * digits (the Python checker judges), and must read nearly all of them.
 * A seeded sample runs here; bench_mrztable runs the whole table. */
#include <gtest/gtest.h>

#include "mrz_road_table.h"
#include "mrz_test_util.h"

using namespace mrztest;

TEST(MrzRoad, ScannedZonesAreReadExactlyOrRefused) {
    std::vector<int> badCodes;
    const Cell total = runRoadTable(roadCases(false), TableOptions{}, &badCodes);
    EXPECT_TRUE(badCodes.empty()) << "result codes outside 0 and 1 (or the road missing): " << badCodes.size();
    EXPECT_GT(total.zones, 0);
    EXPECT_EQ(total.failing, 0);
    EXPECT_GE(total.exact * 100, total.zones * 95);
}

namespace {

const std::string kTd3 =
    "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
const std::string kTd1 =
    "I<UTOD231458907<<<<<<<<<<<<<<<"
    "7408122F1204159UTO<<<<<<<<<<<6"
    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
const std::string kFrench =
    "IDFRADOUEL<<<<<<<<<<<<<<<<<<<<932013"
    "0506932020438CHRISTIANE<<NI2906209F3";

std::string With(std::string z, size_t at, char c) {
    z[at] = c;
    return z;
}

Zone Printed(const std::string& text, Layout layout) {
    Zone z;
    z.layout = layout;
    const size_t width = text.size() == 90 ? 30 : text.size() / 2;
    for (size_t at = 0; at < text.size(); at += width) z.lines.push_back(text.substr(at, width));
    return z;
}

}  // namespace

// The specimens printed and scanned at 300 dpi: read as printed, a letter O
// in the birth date put right, a wrong check digit refused with the caller's
// result and angle untouched, the French card checked at its own places.
TEST(MrzRoad, SpecimensCheckedOnTheWay) {
    const struct {
        const char* what;
        std::string printed;
        Layout layout;
        Doc doc;
        int rc;
        std::string want;
    } cases[] = {
        {"TD3 specimen", kTd3, Layout::TD3, Doc::DataPage, 0, kTd3},
        {"birth 74O812", With(kTd3, 44 + 15, 'O'), Layout::TD3, Doc::DataPage, 0, kTd3},
        {"expiry check digit changed", With(kTd3, 44 + 27, '8'), Layout::TD3, Doc::DataPage, 1, ""},
        {"TD1 specimen", kTd1, Layout::TD1, Doc::Td1Card, 0, kTd1},
        {"French card", kFrench, Layout::TD2, Doc::Td2Card, 0, kFrench},
        {"French card, birth check changed", With(kFrench, 69, '1'), Layout::TD2, Doc::Td2Card, 1, ""},
    };
    Road road;
    ASSERT_TRUE(road.ready());
    std::mt19937 rng(1203);
    std::vector<std::pair<Layout, std::vector<std::string>>> accepted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Zone zone = Printed(c.printed, c.layout);
        const Shot s = drawScan(scanArgs(zone, c.doc, 300, Harm::Clean, 0, rng), "");
        ASSERT_FALSE(s.grey.empty());
        const int row = (s.w + 3) & ~3;
        std::vector<unsigned char> px(size_t(row) * s.h);
        for (int y = 0; y < s.h; ++y) std::copy_n(s.grey.data() + size_t(y) * s.w, s.w, px.data() + size_t(y) * row);
        const ZEQOCR_IMAGEINFO info{s.w, s.h, 8, 300, 300, row};
        ZEQOCR_CHARS* out = nullptr;
        double angle = 7.5;
        ASSERT_EQ(road.chars(4, px.data(), &info, ZEQOCR_KIND_MRZ, 0, nullptr, &angle, &out), c.rc);
        std::string got;
        if (out)
            for (int i = 0; i < out->count; ++i) got += out->chars[i].candidates[0];
        if (out) road.destroy(reinterpret_cast<void**>(&out));
        EXPECT_EQ(got, c.want);
        if (c.rc != 0) {
            EXPECT_EQ(angle, 7.5);
        }
        if (c.rc == 0 && c.layout != Layout::TD2) accepted.push_back({c.layout, Printed(got, c.layout).lines});
    }
    // The Python checker names the French card apart; the other zones go to it.
    const std::vector<bool> hold = checkDigitsHold(accepted);
    for (size_t i = 0; i < hold.size(); ++i) EXPECT_TRUE(hold[i]) << i;
}
