// The cascade detector with the ID-photo step's record on an ID card at 300 and
// 600 dpi and on an A4 page at 300 dpi holding the card, beside OpenCV's
// CascadeClassifier::detectMultiScale on the original trained cascade (same
// images, scale 1.2, 5 neighbours, 120-900 px, one thread). It prints the
// share of boxes that agree (IoU >= 0.5), a check that the port is faithful.
// The four-try cost is the step's worst case: four searches and the turns
// between them on a page without a face.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zuvedezo.h"

namespace {

const char *const kTrained = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
const std::string kCascade = std::string(QVX_STAGE_DIR) + "/scansdk/resource/face.xml";
const char *const kPortrait = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// A card (85.6 x 54 mm) at `dpi`: light patterned ground, printed lines and
// the portrait in its photo box; on an A4 page when `a4`.
IL_IMAGE MakePage(int dpi, bool a4) {
    const int cw = int(85.6 / 25.4 * dpi + 0.5), ch = int(54.0 / 25.4 * dpi + 0.5);
    const int W = a4 ? int(210 / 25.4 * dpi + 0.5) : cw, H = a4 ? int(297 / 25.4 * dpi + 0.5) : ch;
    const int ox = a4 ? W / 5 : 0, oy = a4 ? H / 6 : 0;
    IL_IMAGE page = IL_CreateImage(IL_TYPE_RGB24, nullptr, uint32_t(W), 0, uint32_t(H), uint32_t(dpi),
                                   uint32_t(dpi), IL_FLAG_PAD4, 0);
    for (int y = 0; y < H; ++y) {
        uint8_t *row = IL_Row(page, uint32_t(y));
        for (int x = 0; x < W; ++x) {
            const bool card = x >= ox && x < ox + cw && y >= oy && y < oy + ch;
            const double g = card ? std::sin(x * 15.0 / dpi + 6 * std::sin(y * 6.0 / dpi)) : 0;
            row[3 * x] = uint8_t(card ? 225 + 15 * g : 248);
            row[3 * x + 1] = uint8_t(card ? 232 + 12 * g : 248);
            row[3 * x + 2] = uint8_t(card ? 240 + 10 * g : 246);
        }
    }
    for (int k = 0; k < 8; ++k)
        for (int y = oy + ch * (20 + 9 * k) / 100; y < oy + ch * (22 + 9 * k) / 100; ++y)
            for (int x = ox + cw * 46 / 100; x < ox + cw * (72 + 4 * (k % 4)) / 100; ++x)
                std::fill_n(IL_Row(page, uint32_t(y)) + 3 * x, 3, uint8_t(40));
    IL_IMAGE raw = nullptr;
    int format = -1;
    if (IL_ReadImage(&raw, kPortrait, &format, 1, 1, 0, nullptr, nullptr) != 0) return page;
    const int pw = cw * 34 / 100, ph = pw * 600 / 512;
    IL_IMAGE photo = IL_Resize(raw, pw, ph, 0, nullptr, nullptr);
    IL_FreeImage(raw);
    const int px = ox + cw * 6 / 100, py = oy + ch * 17 / 100;
    for (int y = 0; y < ph && py + y < H; ++y) {
        const uint8_t *s = IL_Row(photo, uint32_t(y));
        uint8_t *d = IL_Row(page, uint32_t(py + y)) + 3 * px;
        for (int x = 0; x < pw; ++x, s += 3, d += 3) {
            const bool bgr = photo->flags & IL_FLAG_BGR;
            d[0] = bgr ? s[2] : s[0];
            d[1] = s[1];
            d[2] = bgr ? s[0] : s[2];
        }
    }
    IL_FreeImage(photo);
    return page;
}

cv::Mat GrayMat(IL_IMAGE img) {
    // The same average gray the detector makes (mode 3).
    const int W = int(img->block->width), H = int(img->block->height);
    cv::Mat m(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y) {
        const uint8_t *s = IL_Row(img, uint32_t(y));
        for (int x = 0; x < W; ++x) m.at<uint8_t>(y, x) = uint8_t((s[3 * x] + s[3 * x + 1] + s[3 * x + 2]) / 3);
    }
    return m;
}

IL_OBJDETECT_PARAM Record() {
    IL_OBJDETECT_PARAM p{};
    p.uiSize = 48;
    p.pszCascadeFile = kCascade.c_str();
    p.fScaleFactor = 1.2f;
    p.iMinNeighbors = 5;
    p.szMin[0] = p.szMin[1] = 120;
    p.szMax[0] = p.szMax[1] = 900;
    return p;
}

std::vector<IL_RECT> Ours(IL_IMAGE img) {
    IL_OBJDETECT_PARAM p = Record();
    std::vector<IL_RECT> v;
    if (IL_DetectObjects(img, &p) == 0 && p.pRects) v.assign(p.pRects, p.pRects + p.iCount);
    std::free(p.pRects);
    return v;
}

std::vector<IL_RECT> Theirs(cv::CascadeClassifier &c, const cv::Mat &gray) {
    std::vector<cv::Rect> found;
    c.detectMultiScale(gray, found, 1.2, 5, 0, cv::Size(120, 120), cv::Size(900, 900));
    std::vector<IL_RECT> v;
    for (const cv::Rect &r : found) v.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    return v;
}

double IoU(const IL_RECT &a, const IL_RECT &b) {
    const double iw = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (iw <= 0 || ih <= 0) return 0;
    const double i = iw * ih;
    const double u = double(a.right - a.left) * (a.bottom - a.top) + double(b.right - b.left) * (b.bottom - b.top) - i;
    return i / u;
}

struct Page {
    const char *name;
    IL_IMAGE img;
    cv::Mat gray;
};

std::vector<Page> &Pages() {
    static std::vector<Page> pages = [] {
        std::vector<Page> v = {{"card 300 dpi", MakePage(300, false), {}},
                               {"card 600 dpi", MakePage(600, false), {}},
                               {"A4 300 dpi", MakePage(300, true), {}}};
        for (Page &p : v) p.gray = GrayMat(p.img);
        return v;
    }();
    return pages;
}

cv::CascadeClassifier &OpenCv() {
    static cv::CascadeClassifier c(kTrained);
    return c;
}

void BM_DetectObjects(benchmark::State &state) {
    const Page &p = Pages()[size_t(state.range(0))];
    state.SetLabel(p.name);
    for (auto _ : state) benchmark::DoNotOptimize(Ours(p.img));
}

void BM_OpenCvDetectMultiScale(benchmark::State &state) {
    const Page &p = Pages()[size_t(state.range(0))];
    state.SetLabel(p.name);
    cv::setNumThreads(1);
    for (auto _ : state) benchmark::DoNotOptimize(Theirs(OpenCv(), p.gray));
}

// Four searches and the turns between them: a page where no try finds a face.
void BM_FourTriesA4(benchmark::State &state) {
    IL_IMAGE blank = IL_CreateImage(IL_TYPE_RGB24, nullptr, 2480, 0, 3508, 300, 300, IL_FLAG_PAD4, 0);
    for (uint32_t y = 0; y < 3508; ++y) {
        uint8_t *row = IL_Row(blank, y);
        for (uint32_t x = 0; x < 3 * 2480; ++x) row[x] = uint8_t(200 + (x * 13 + y * 7) % 50);
    }
    const double turns[4] = {180, 90, 180, 270};
    for (auto _ : state) {
        const IL_RECT all = {0, 0, 2480, 3508};
        IL_IMAGE cur = IL_CopyRect(blank, &all, 0, nullptr, nullptr);
        for (double t : turns) {
            IL_OBJDETECT_PARAM d = Record();
            const IL_REGION_PARAM region = {{0, 0, 0, 0}, 0, 2, 5, 2, 1};
            IL_RECT r{};
            benchmark::DoNotOptimize(IL_DetectLargestRegion(cur, &region, &d, &r));
            IL_IMAGE next = IL_Rotate(cur, 0, 0, nullptr, nullptr, t);
            IL_FreeImage(cur);
            cur = next;
        }
        IL_FreeImage(cur);
    }
    IL_FreeImage(blank);
}

void PrintAgreement() {
    cv::setNumThreads(1);
    int agree = 0, total = 0;
    for (const Page &p : Pages()) {
        const std::vector<IL_RECT> a = Ours(p.img), b = Theirs(OpenCv(), p.gray);
        int matched = 0;
        for (const IL_RECT &r : b)
            for (const IL_RECT &s : a)
                if (IoU(r, s) >= 0.5) {
                    ++matched;
                    break;
                }
        std::printf("%-14s ours %zu boxes, OpenCV %zu, agreeing %d\n", p.name, a.size(), b.size(), matched);
        agree += matched;
        total += int(std::max(a.size(), b.size()));
    }
    std::printf("boxes agreeing (IoU >= 0.5): %d of %d (%.0f %%; goal >= 95 %%)\n", agree, total,
                total ? 100.0 * agree / total : 100.0);
}

}  // namespace

BENCHMARK(BM_DetectObjects)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvDetectMultiScale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourTriesA4)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    PrintAgreement();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
