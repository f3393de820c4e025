// Automatic orientation in the page pipeline: pages lying turned in the
// simulated feeder come out upright, as the upright source, in their order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>

#include "batch_fixture.h"
#include "orient_pages.h"

using namespace batchtest;

namespace {

void WritePgm(const std::string &path, const orientpages::Page &p) {
    Raster r;
    r.width = p.width;
    r.height = p.height;
    r.rgb.resize(p.gray.size() * 3);
    for (size_t i = 0; i < p.gray.size(); ++i) r.rgb[3 * i] = r.rgb[3 * i + 1] = r.rgb[3 * i + 2] = p.gray[i];
    WritePpm(path, r);
}

// Mean absolute difference of the saved page from the source, or -1 for another size.
double Difference(const Raster &r, const orientpages::Page &p) {
    if (r.width != p.width || r.height != p.height) return -1;
    double sum = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) sum += std::abs(int(r.at(x, y)[0]) - int(p.gray[size_t(y) * p.width + x]));
    return sum / (double(p.width) * p.height);
}

// An A5 leaf of text: turned sideways it still fits the feeder.
orientpages::Page Leaf() {
    return orientpages::Crop(orientpages::Make(orientpages::Kind::Full, 3, 11, 200, 7), 60, 100, 1166, 1654);
}

class OrientationTest : public SaveFolderTest {
protected:
    // Scans `pages` at 200 dpi gray on a sheet-fed device (with `device` keys)
    // with automatic orientation on.
    void Scan(const std::string &pages, const std::string &device = "") {
        QSS_DeInit();
        UseScenario("[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                    "product = 0x3001\nserial = QS-P1\nsources = Sheetfed Front\n" + device + pages);
        ASSERT_EQ(QSS_Init(OnPage), 0);
        ASSERT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
        const std::string props = "{\"savepath\":\"" + out_ +
                                  "\",\"source\":\"Sheetfed-Front\",\"resolution\":200,\"mode\":\"gray\","
                                  "\"imagefmt\":\"pnm\",\"thumbnail\":0,\"swdeskew\":0,"
                                  "\"filename-format\":\"pg-none-4\",\"autorotate\":1}";
        ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
        ASSERT_EQ(QSS_Scan(), 0);
    }
};

TEST_F(OrientationTest, TurnedPagesComeOutUprightInTheirOrder) {
    const orientpages::Page upright = Leaf();
    std::string pages;
    for (int q = 0; q < 4; ++q) {
        const std::string file = work_.file("page" + std::to_string(q) + ".ppm");
        WritePgm(file, orientpages::Turn(upright, q));
        pages += "page = image file=" + file + " dpi=200\n";
    }
    ASSERT_NO_FATAL_FAILURE(Scan(pages));
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 4u);
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(r[i].counter, int(i) + 1);
        EXPECT_EQ(r[i].status, 300);
        Raster saved;
        ASSERT_TRUE(ReadPnm(r[i].file, saved));
        const double d = Difference(saved, upright);
        EXPECT_GE(d, 0) << saved.width << "x" << saved.height;
        EXPECT_LT(d, 3.0);
    }
}

// A page the orientation cannot read (16-bit gray from the scanner) is
// reported as the step's failure and saved as it came, still turned.
TEST_F(OrientationTest, AFailedOrientationKeepsThePage) {
    const orientpages::Page turned = orientpages::Turn(Leaf(), 1);
    const std::string file = work_.file("turned.ppm");
    WritePgm(file, turned);
    ASSERT_NO_FATAL_FAILURE(Scan("page = image file=" + file + " dpi=200\n", "frame = gray16\n"));
    auto r = recorder().snapshot();
    int failed = 0, saved = 0;
    for (const auto &x : r) {
        EXPECT_EQ(x.counter, 1);
        if (x.status == QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL) ++failed;
        if (x.status != 300) continue;
        ++saved;
        Raster got;
        ASSERT_TRUE(ReadPnm(x.file, got)) << x.file;
        EXPECT_EQ(got.width, turned.width);
        EXPECT_EQ(got.height, turned.height);
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(saved, 1);
}

}  // namespace
