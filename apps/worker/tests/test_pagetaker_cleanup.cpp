// The scan worker's page cleaning: a leaf of text lying turned in the feeder
// (paper filling the scan window) saved level with deskewbycontent=true, and
// punch holes painted over with remove-punch-hole=true. Skew is measured back
// with Leptonica, pixels with ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "orient_pages.h"
#include "pagetaker_fixture.h"
#include "text_skew.h"

namespace {

using namespace pagetaker_test;

void WritePgm(const std::string& path, int w, int h, const std::vector<uint8_t>& gray) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(gray.data()), std::streamsize(gray.size()));
}

TEST_F(Pagetaker, DeskewByContentLevelsATurnedLeaf) {
  const orientpages::Page leaf =
      orientpages::Crop(orientpages::Make(orientpages::Kind::Full, 2, 10, 200, 5), 120, 150, 826, 1166);
  const std::string file = tmp_ + "/leaf.pgm";
  WritePgm(file, leaf.width, leaf.height, leaf.gray);
  UseScenario(Scenario("page = image file=" + file + " dpi=200 skew=-4 margin=0 backing=245\n"));
  Outcome r = Go({"-d", kDevice, "--resolution=200", Batch(), "StandaloneMode=no", "deskewbycontent=true",
                  "zeqQuality=95"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("[1]IL_Content_DeskewEX OK!!  Angel = "), std::string::npos) << r.out;
  const double skew = testpages::TextSkewOf(out_ + "/1700000000_0001.jpeg");
  ASSERT_FALSE(std::isnan(skew)) << r.out;
  EXPECT_LE(std::fabs(skew), 1.0);
}

TEST_F(Pagetaker, PunchHolesArePaintedOver) {
  // A5 at 200 dpi, paper 240, two 6 mm holes 12 mm in from the left, 80 mm apart.
  const int w = 1165, h = 1654, r = 24, x = 94;
  std::vector<uint8_t> g(size_t(w) * h, 240);
  for (int cy : {h / 2 - 315, h / 2 + 315})
    for (int y = -r; y <= r; ++y)
      for (int dx = -r; dx <= r; ++dx)
        if (dx * dx + y * y <= r * r) g[size_t(cy + y) * w + x + dx] = 25;
  const std::string file = tmp_ + "/holes.pgm";
  WritePgm(file, w, h, g);
  UseScenario(Scenario("page = image file=" + file + " dpi=200\n"));
  Outcome out = Go({"-d", kDevice, "--resolution=200", Batch(), "StandaloneMode=no", "remove-punch-hole=true",
                    "zeqQuality=95"});
  ASSERT_EQ(out.status, 0) << out.err << out.out;
  EXPECT_NE(out.out.find("[1]IL_PunchHoleRemoval ilResult:0"), std::string::npos) << out.out;
  for (int cy : {h / 2 - 315, h / 2 + 315}) {
    const std::string mean = Shell("convert " + out_ + "/1700000000_0001.jpeg -crop 30x30+" + std::to_string(x - 15) +
                                   "+" + std::to_string(cy - 15) + " -colorspace gray -format '%[fx:int(mean*255)]' info:");
    EXPECT_GT(atoi(mean.c_str()), 220) << "hole at " << cy;
  }
}

}  // namespace
