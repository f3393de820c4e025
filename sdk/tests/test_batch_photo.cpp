// The ID-photo crop of the page pipeline on the simulated scanner: cards with a
// pasted portrait (one of them upside down) and a card without a face, judged
// by the photo files beside the pages and by the pages themselves. The photo
// setting belongs to camera devices, which the simulator does not offer; this
// program links the SDK's core so a scanner batch can carry it.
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
        std::string info;
        ASSERT_EQ(RunTool("identify -format '%m %w %h' '" + photo + "'", &info), 0) << info;
        int w = 0, h = 0;
        char kind[16] = {0};
        ASSERT_EQ(sscanf(info.c_str(), "%15s %d %d", kind, &w, &h), 3) << info;
        EXPECT_STREQ(kind, "JPEG");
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

}  // namespace
