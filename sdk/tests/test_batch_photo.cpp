// The ID-photo crop of the page pipeline: cards with a pasted portrait (one of
// them upside down) and a card without a face, judged by the photo files beside
// the pages and by the pages themselves. The photo setting belongs to camera
// devices: the simulated camera shows each card under its white light, and
// {"photo":1} comes through QSS_SetProperty. A scanner batch carrying the flag
// (set in the SDK's core) checks the crop on full-resolution card scans.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "qss_internal.h"
#include "zuvedezo.h"

using namespace batchtest;

namespace {

constexpr int kCardW = 1011, kCardH = 638;  // 85.6 x 54 mm at 300 dpi
constexpr int kPhotoX = 60, kPhotoY = 110, kPhotoW = 340, kPhotoH = 400;

// A card: guilloche-like light background, printed field lines and, when
// `face`, the public-domain portrait in its photo box (else a logo block).
Raster Card(bool face) {
    Raster c;
    c.width = kCardW;
    c.height = kCardH;
    c.rgb.resize(size_t(kCardW) * kCardH * 3);
    for (int y = 0; y < kCardH; ++y)
        for (int x = 0; x < kCardW; ++x) {
            uint8_t *px = &c.rgb[(size_t(y) * kCardW + x) * 3];
            const double g = std::sin(x * 0.05 + 6 * std::sin(y * 0.02)) * std::sin(y * 0.045 + 4 * std::sin(x * 0.013));
            px[0] = uint8_t(225 + 15 * g);
            px[1] = uint8_t(232 + 12 * g);
            px[2] = uint8_t(240 + 10 * g);
        }
    auto box = [&](int x0, int y0, int w, int h, uint8_t v) {
        for (int y = y0; y < y0 + h; ++y) memset(&c.rgb[(size_t(y) * kCardW + x0) * 3], v, size_t(w) * 3);
    };
    for (int k = 0; k < 8; ++k) box(460, 120 + 55 * k, 260 + 37 * (k % 4), 16, 40);
    box(40, 30, 600, 40, 70);
    if (!face) {
        box(kPhotoX + 70, kPhotoY + 100, 200, 200, 90);
        return c;
    }
    IL_IMAGE raw = nullptr;
    int format = -1;
    const char *portrait = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
    if (IL_ReadImage(&raw, portrait, &format, 1, 1, 0, nullptr, nullptr) != 0) return c;
    IL_IMAGE small = IL_Resize(raw, kPhotoW, kPhotoH, 0, nullptr, nullptr);
    IL_FreeImage(raw);
    if (!small) return c;
    const bool bgr = (small->flags & IL_FLAG_BGR) != 0;
    for (int y = 0; y < kPhotoH; ++y) {
        const uint8_t *s = IL_Row(small, uint32_t(y));
        uint8_t *d = &c.rgb[(size_t(kPhotoY + y) * kCardW + kPhotoX) * 3];
        for (int x = 0; x < kPhotoW; ++x, s += 3, d += 3) {
            d[0] = bgr ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgr ? s[0] : s[2];
        }
    }
    IL_FreeImage(small);
    return c;
}

Raster Turned180(const Raster &r) {
    Raster t = r;
    const size_t n = size_t(r.width) * r.height;
    for (size_t i = 0; i < n; ++i) memcpy(&t.rgb[i * 3], &r.rgb[(n - 1 - i) * 3], 3);
    return t;
}

// Mean absolute difference of two equal-sized rasters.
double Difference(const Raster &a, const Raster &b) {
    if (a.width != b.width || a.height != b.height) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

// Width and height of a photo file that identify reads as JPEG; false otherwise.
bool JpegSize(const std::string &file, int *w, int *h) {
    std::string info;
    char kind[16] = {0};
    return RunTool("identify -format '%m %w %h' '" + file + "'", &info) == 0 &&
           sscanf(info.c_str(), "%15s %d %d", kind, w, h) == 3 && strcmp(kind, "JPEG") == 0;
}

class PhotoTest : public SaveFolderTest {};

TEST_F(PhotoTest, FaceCardsGiveAPhotoAndKeepTheOrientationOfTheirHit) {
    const Raster upright = Card(true);
    const Raster blank = Card(false);
    WritePpm(work_.file("card.pnm"), upright);
    WritePpm(work_.file("turned.pnm"), Turned180(upright));
    WritePpm(work_.file("logo.pnm"), blank);
    const std::string pages = "page = image file=" + work_.file("card.pnm") + " dpi=300 size=Card\n" +
                              "page = image file=" + work_.file("turned.pnm") + " dpi=300 size=Card\n" +
                              "page = image file=" + work_.file("logo.pnm") + " dpi=300 size=Card\n";
    const std::string device = "[device]\nmodel = QS100\nbackend = qvxsheet\nbus = 3\naddress = 1\nvendor = quorvex\n"
                               "product = 0x3001\nserial = QS-P1\nsources = Sheetfed Front\n" + pages;
    QSS_DeInit();
    UseScenario(device);
    ASSERT_EQ(QSS_Init(OnPage), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QS100 scanner"), 0);
    const std::string props = "{\"savepath\":\"" + out_ + "\",\"source\":\"Sheetfed-Front\",\"resolution\":300,"
                              "\"mode\":\"color\",\"imagefmt\":\"pnm\",\"thumbnail\":0,\"swdeskew\":0,"
                              "\"filename-format\":\"pg-none-4\"}";
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
    g_scan.photo = 1;  // what {"photo":1} sets on a camera
    ASSERT_EQ(QSS_Scan(), 0);
    auto r = recorder().snapshot();
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].file, PageFile(out_, i + 1, "pnm")) << "page " << i + 1;
    Raster saved[3];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ReadPnm(r[i].file, saved[i])) << r[i].file;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("card " + std::to_string(i + 1));
        const std::string photo = out_ + "/pg-000" + std::to_string(i + 1) + "_photo.jpg";
        int w = 0, h = 0;
        ASSERT_TRUE(JpegSize(photo, &w, &h)) << photo;
        // The face of the portrait, not the whole card.
        EXPECT_GE(w, 100);
        EXPECT_LE(w, kPhotoW + 80);
        EXPECT_LE(h, kPhotoH + 80);
        // Both cards are saved upright: the turned one in the orientation of its hit.
        EXPECT_LT(Difference(saved[i], upright), 12.0);
    }
    EXPECT_FALSE(Exists(out_ + "/pg-0003_photo.jpg"));
    EXPECT_LT(Difference(saved[2], blank), 12.0);  // no face: the page as it came
    for (const std::string &f : ListFolder(out_))
        EXPECT_TRUE(f.find("_photo") == std::string::npos || f == "pg-0001_photo.jpg" || f == "pg-0002_photo.jpg")
            << f;
}

// Cards as a camera sees them: each card filling a 2048 x 1536 frame.
TEST_F(PhotoTest, CameraCardsThroughThePhotoSetting) {
    const Raster upright = Card(true);
    WritePpm(work_.file("card.pnm"), upright);
    WritePpm(work_.file("turned.pnm"), Turned180(upright));
    WritePpm(work_.file("logo.pnm"), Card(false));
    struct Case {
        const char *card;
        bool face;
    } cases[] = {{"card", true}, {"turned", true}, {"logo", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        const std::string frame = work_.file(std::string(c.card) + "_frame.png");
        ASSERT_EQ(RunTool("convert '" + work_.file(std::string(c.card) + ".pnm") + "' -resize '2048x1536!' 'PNG24:" +
                          frame + "'"),
                  0);
        const std::string folder = out_ + "/" + c.card;
        ASSERT_EQ(RunTool("mkdir -p '" + folder + "'"), 0);
        QSS_DeInit();
        recorder().clear();
        UseScenario("[device]\nmodel = camera\nbackend = qvxcam\nbus = 1\naddress = 9\nvendor = quorvex\n"
                    "product = 0x1505\nframe_ms = 200\nwhite = " + frame + "\n");
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0) << devices[0].scanner_name;
        const std::string props = "{\"source\":\"Camera\",\"size\":\"2048x1536\",\"ext-capturetype\":[\"w\"],"
                                  "\"swdeskew\":0,\"thumbnail\":0,\"photo\":1,\"savepath\":\"" + folder + "\"}";
        ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
        ASSERT_EQ(QSS_Scan(), 0);
        auto r = recorder().snapshot();
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].status, QVXSS_ERRCODE_CB_STATUS_SUCCESS) << r[0].file;
        const std::string page = r[0].file;
        const std::string stem = page.substr(0, page.rfind('.'));
        std::string info;
        if (!c.face) {
            EXPECT_FALSE(Exists(stem + "_photo.jpg"));
            continue;
        }
        int w = 0, h = 0;
        ASSERT_TRUE(JpegSize(stem + "_photo.jpg", &w, &h)) << stem;
        // The face of the portrait (about 690 x 810 in the frame), not the whole card.
        EXPECT_GE(w, 200);
        EXPECT_LE(w, 900);
        EXPECT_LE(h, 1000);
        // The turned card is saved in the orientation of its hit: the portrait on the left.
        ASSERT_EQ(RunTool("convert '" + page + "' -crop 900x1536+0+0 -colorspace gray -format '%[fx:mean]' info:", &info), 0);
        std::string right;
        ASSERT_EQ(RunTool("convert '" + page + "' -gravity east -crop 900x1536+0+0 -colorspace gray -format '%[fx:mean]' info:",
                          &right),
                  0);
        EXPECT_LT(std::stod(info), std::stod(right)) << "the dark portrait lies on the left";
    }
    QSS_DeInit();
}

}  // namespace
