// The scan worker's automatic rotation: leaves lying turned in the simulated
// feeder are saved upright, as the upright source, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "orient_pages.h"
#include "pagetaker_fixture.h"

namespace {

using namespace pagetaker_test;

void WritePgm(const std::string& path, const orientpages::Page& p) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << p.width << " " << p.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(p.gray.data()), std::streamsize(p.gray.size()));
}

// Mean absolute difference of a saved JPEG (read by ImageMagick) from the source, or -1.
double Difference(const std::string& jpeg, const orientpages::Page& p) {
  const std::string pgm = jpeg + ".pgm";
  Shell("convert '" + jpeg + "' -colorspace Gray -depth 8 'pgm:" + pgm + "'");
  std::ifstream f(pgm, std::ios::binary);
  if (!f) return -1;
  std::string magic;
  int w = 0, h = 0, mx = 0;
  f >> magic >> w >> h >> mx;
  f.get();
  if (w != p.width || h != p.height) return -1;
  std::vector<uint8_t> g(size_t(w) * h);
  f.read(reinterpret_cast<char*>(g.data()), std::streamsize(g.size()));
  double sum = 0;
  for (size_t i = 0; i < g.size(); ++i) sum += std::abs(int(g[i]) - int(p.gray[i]));
  return sum / double(g.size());
}

TEST_F(Pagetaker, AutomaticRotationSavesTurnedLeavesUpright) {
  // An A6 leaf of text at 200 dpi: it fits the feeder whichever way it lies.
  const orientpages::Page leaf =
      orientpages::Crop(orientpages::Make(orientpages::Kind::Full, 7, 10, 200, 21), 120, 150, 826, 1166);
  std::string pages;
  for (int q = 0; q < 4; ++q) {
    const std::string file = tmp_ + "/leaf" + std::to_string(q) + ".pgm";
    WritePgm(file, orientpages::Turn(leaf, q));
    pages += "page = image file=" + file + " dpi=200\n";
  }
  UseScenario(Scenario(pages));
  Outcome r = Go({"-d", kDevice, "--resolution=200", Batch(), "StandaloneMode=no", "zeqAutoRotate=yes",
                  "zeqQuality=95"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    char path[512];
    snprintf(path, sizeof path, "%s/1700000000_%04d.jpeg", out_.c_str(), i);
    EXPECT_TRUE(r.Queued(std::string("status:") + std::to_string(i) + "," + path));
    const double d = Difference(path, leaf);
    EXPECT_GE(d, 0) << Shell("identify -format '%w %h' '" + std::string(path) + "'") << " vs " << leaf.width << " "
                    << leaf.height;
    EXPECT_LT(d, 6.0);
  }
}

}  // namespace
