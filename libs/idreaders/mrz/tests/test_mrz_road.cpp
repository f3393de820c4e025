/* Zones as a scanner sees them, through the OCR library's ID-reader road:
 * OCR-B zones drawn by ImageMagick at fractional positions on passport data
 * pages, TD1 and TD2 cards and A4 flatbed pages, at 200, 300 and 600 dpi, with
 * scanner faults. The road must never hand out a zone that fails its check
 * digits (the Python checker judges), and must read nearly all of them.
 * A seeded sample runs here; bench_mrztable runs the whole table. */
#include <gtest/gtest.h>

#include "mrz_road_table.h"

using namespace mrztest;

TEST(MrzRoad, ScannedZonesAreReadExactlyOrRefused) {
    std::vector<int> badCodes;
    const Cell total = runRoadTable(roadCases(false), TableOptions{}, &badCodes);
    EXPECT_TRUE(badCodes.empty()) << "result codes outside 0 and 1 (or the road missing): " << badCodes.size();
    EXPECT_GT(total.zones, 0);
    EXPECT_EQ(total.failing, 0);
    EXPECT_GE(total.exact * 100, total.zones * 95);
}
