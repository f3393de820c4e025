// Tone steps of the page pipeline through QSS_Scan on the simulated scanner:
// gamma, the levels of a substituted resolution and adaptive density move the
// measured histogram of the saved page as the settings ask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

using namespace batchtest;

namespace {

struct Measure {
    double mean = 0, dark = 0;  // mean level; share of samples at 2 or below
    int low = 255, high = 0;
};

Measure Of(const Raster &r) {
    Measure m;
    const size_t n = r.rgb.size();
    double sum = 0, dark = 0;
    for (uint8_t v : r.rgb) {
        sum += v;
        dark += v <= 2;
        m.low = std::min(m.low, int(v));
        m.high = std::max(m.high, int(v));
    }
    m.mean = sum / double(n);
    m.dark = dark / double(n);
    return m;
}

struct ToneCase {
    const char *name;
    const char *model, *backend, *product;
    int low, high;      // levels of the horizontal ramp
    const char *props;  // settings besides the common ones
    std::function<void(const Measure &plain, const Measure &toned)> check;
};
void PrintTo(const ToneCase &c, std::ostream *os) { *os << c.name; }

class BatchToneTest : public sdktest::SdkTest, public ::testing::WithParamInterface<ToneCase> {
protected:
    // Scans one ramp page with the settings; the measure of the saved page.
    Measure ScanRamp(const ToneCase &c, const std::string &extra) {
        Raster fix;
        fix.width = 200;
        fix.height = 60;
        fix.rgb.resize(size_t(fix.width) * fix.height * 3);
        for (int y = 0; y < fix.height; ++y)
            for (int x = 0; x < fix.width; ++x)
                memset(&fix.rgb[(size_t(y) * fix.width + x) * 3], c.low + (c.high - c.low) * x / (fix.width - 1), 3);
        const std::string fixture = work_.file("ramp.ppm");
        WritePpm(fixture, fix);
        UseScenario("[device]\nmodel = " + std::string(c.model) + "\nbackend = " + c.backend +
                    "\nbus = 3\naddress = 1\nvendor = quorvex\nproduct = " + c.product +
                    "\nserial = TONE-1\nsources = Sheetfed Front\nframe = rgb\npage = image file=" + fixture +
                    " dpi=150\n");
        const std::string out = work_.file("out" + std::to_string(++scans_));
        mkdir(out.c_str(), 0755);
        recorder().clear();
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        const std::string props = "{\"savepath\":\"" + out +
                                  "\",\"source\":\"Sheetfed-Front\",\"mode\":\"color\",\"imagefmt\":\"pnm\","
                                  "\"swdeskew\":0,\"filename-format\":\"pg-none-4\"," +
                                  extra + "}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        Measure m;
        std::string file;
        for (auto &r : recorder().snapshot())
            if (r.status == 300 || r.status == 303) file = r.file;
        Raster got;
        EXPECT_TRUE(!file.empty() && ReadPnm(file, got)) << "no page delivered";
        if (!got.rgb.empty()) m = Of(got);
        QSS_DeInit();
        return m;
    }
    int scans_ = 0;
};

}  // namespace

TEST_P(BatchToneTest, SavedPageHistogramMovesAsAsked) {
    const ToneCase &c = GetParam();
    const std::string resolution = std::string(c.model) == "VT100" ? "\"resolution\":300" : "\"resolution\":150";
    const Measure plain = ScanRamp(c, resolution);
    const Measure toned = ScanRamp(c, c.props);
    c.check(plain, toned);
}

INSTANTIATE_TEST_SUITE_P(
    Tone, BatchToneTest,
    ::testing::Values(
        ToneCase{"Gamma", "QS100", "qvxsheet", "0x3001", 0, 255, "\"resolution\":150,\"gamma\":2.0",
                 [](const Measure &p, const Measure &t) {
                     EXPECT_NEAR(p.mean, 127.5, 3);
                     EXPECT_GT(t.mean, 160);  // (v / 255)^(1 / 2) lifts the middle
                 }},
        // A terminal device scans 200 dpi at 300: levels 40..255 before the resampling,
        // on a colour page through the channel tables and then the overall table.
        ToneCase{"SubstitutedResolutionLevels", "VT100", "qvxterm", "0x4001", 0, 255, "\"resolution\":200",
                 [](const Measure &p, const Measure &t) {
                     EXPECT_LT(p.dark, 0.05);
                     EXPECT_NEAR(t.dark, 76.0 / 256, 0.03);
                     EXPECT_LT(t.mean, p.mean - 25);
                 }},
        ToneCase{"AdaptiveDensity", "QS100", "qvxsheet", "0x3001", 60, 200, "\"resolution\":150,\"autodensity\":1",
                 [](const Measure &p, const Measure &t) {
                     EXPECT_GE(p.low, 55);
                     EXPECT_LE(p.high, 205);
                     EXPECT_LE(t.low, 5);
                     EXPECT_GE(t.high, 250);
                 }}),
    [](const ::testing::TestParamInfo<ToneCase> &i) { return std::string(i.param.name); });
