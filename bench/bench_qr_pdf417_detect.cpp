// QR and PDF417 detection on an A4 300-dpi page (2480 x 3508) with text lines,
// two QR codes, two PDF417 symbols (one turned by 90 degrees) and a Code 128,
// gray and colour:
//   QR*          the QR detector beside zxing-cpp reading QR codes only
//   QRFilter*    the QR detector's detail filter alone (IL_FilterByKind 10)
//   EdgeFilter*  the edge-guided kind 9 (denoise kind 2) on the same page
//   PDF417*      both passes of the PDF417 detector beside zxing-cpp reading
//                PDF417 only, with rotation
//   MLRefine     the learned detector with the scripted engine (boxes of the
//                page's symbols): work image, skew refinement and the
//                post-processes, reported per location
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_detect.h"
#include "bench_page.h"
#include "bench_symbols.h"
#include "detector.h"
#include "ml_detect.h"
#include "pdf417_detect.h"
#include "qr_detect.h"
#include "register/il_engines.h"
#include "register/il_register_internal.h"

namespace {

using namespace BarcodeDetector;

using benchpage::kH;
using benchpage::kW;

struct Placed {
    int cls;  // model class
    uint32_t x, y, w, h;
};

// An A4 gray page with its symbols and their boxes. The boxes are kept because MLRefine feeds them
// to the scripted engine as detections and divides its time by their number.
struct Page {
    std::vector<uint8_t> gray;
    std::vector<Placed> symbols;
    Page() : gray(size_t(kW) * kH) {
        // The paper has to fill the whole canvas first: placing a symbol cuts a white box out of
        // the strokes, and a later fill would paint over it.
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) gray[size_t(y) * kW + x] = benchsym::Paper(x, y);
        // The last argument is the class written to the engine script: 1 for the QR codes, 3 for
        // PDF417 and 0 for Code 128.
        Place({"-b", "58", "-d", "BENCH QR CODE ONE", "--scale=4"}, 300, 400, false, 1);
        Place({"-b", "58", "-d", "BENCH QR CODE TWO 0123456789", "--scale=5"}, 1500, 500, false, 1);
        Place({"-b", "55", "-d", "BENCH PDF417 HORIZONTAL 0123456789", "--scale=2"}, 300, 1500, false, 3);
        Place({"-b", "55", "-d", "BENCH PDF417 TURNED", "--scale=2"}, 1700, 1400, true, 3);
        Place({"-b", "20", "-d", "BENCH-CODE128-0123", "--notext", "--scale=2"}, 400, 2700, false, 0);
    }
    // A symbol that zint could not make leaves no entry in symbols, so the script lines and the
    // per-location figure follow what is really on the page.
    void Place(std::vector<std::string> args, uint32_t x0, uint32_t y0, bool turned, int cls) {
        benchsym::Box b{};
        // The box comes back in page orientation: a symbol of 200 x 80 pixels placed with turned
        // set is recorded as 80 wide and 200 high.
        if (benchsym::Place(gray, std::move(args), x0, y0, turned, &b)) symbols.push_back({cls, b.x, b.y, b.w, b.h});
    }
};

// Built on the first call, which starts zint once per symbol, and then shared unchanged by the
// benchmarks here, so that all of them look at the same pixels.
const Page &ThePage() {
    static const Page p;
    return p;
}

IL_IMAGE IlPage(int type) {
    const Page &p = ThePage();
    // A faint tint in colour.
    return benchpage::MakeIl(type, [&](uint32_t x, uint32_t y, int c) {
        // Channel 2 drops to nine tenths, rounded down: white 255 becomes 229 and ink 40 becomes
        // 36. Gray pages have no such channel and keep the value. Zxing() repeats this formula and
        // must change with it.
        const uint8_t v = p.gray[size_t(y) * kW + x];
        return c == 2 ? uint8_t(v * 9 / 10) : v;
    });
}

void QRGray(benchmark::State &st) { benchdetect::Run<CQRBarcodeDetect>(st, IlPage(IL_TYPE_GRAY8)); }
void QRColour(benchmark::State &st) { benchdetect::Run<CQRBarcodeDetect>(st, IlPage(IL_TYPE_RGB24)); }
// The page is made before the loop and stays out of the timing, while each output is allocated and
// freed inside it, so that memory use does not grow with the iterations.
void KindFilter(benchmark::State &st, int type, int kind) {
    IL_IMAGE page = IlPage(type);
    for (auto _ : st) {
        IL_IMAGE out = nullptr;
        if (IL_FilterByKind(page, &out, 2, kind, nullptr) != 0) st.SkipWithError("filter failed");
        // A failed call may leave out null, hence the test before freeing.
        if (out) IL_FreeImage(out);
    }
    IL_FreeImage(page);
}
void QRFilterGray(benchmark::State &st) { KindFilter(st, IL_TYPE_GRAY8, 10); }
void QRFilterColour(benchmark::State &st) { KindFilter(st, IL_TYPE_RGB24, 10); }
void EdgeFilterGray(benchmark::State &st) { KindFilter(st, IL_TYPE_GRAY8, 9); }
void EdgeFilterColour(benchmark::State &st) { KindFilter(st, IL_TYPE_RGB24, 9); }
void PDF417Gray(benchmark::State &st) { benchdetect::Run<CPDF417BarcodeDetect>(st, IlPage(IL_TYPE_GRAY8)); }
void PDF417Colour(benchmark::State &st) { benchdetect::Run<CPDF417BarcodeDetect>(st, IlPage(IL_TYPE_RGB24)); }

// Reads the same page with zxing-cpp. The colour buffer is filled once, before the loop, with the
// tint of IlPage.
void Zxing(benchmark::State &st, ZXing::BarcodeFormat format, bool rotate, bool colour) {
    const Page &p = ThePage();
    std::vector<uint8_t> rgb;
    if (colour) {
        rgb.resize(p.gray.size() * 3);
        for (size_t i = 0; i < p.gray.size(); ++i)
            rgb[3 * i] = rgb[3 * i + 1] = p.gray[i], rgb[3 * i + 2] = uint8_t(p.gray[i] * 9 / 10);
    }
    // Overwritten by each iteration, so the counter shows the symbols found on one page and not a
    // sum over the run.
    size_t found = 0;
    for (auto _ : st) {
        ZXing::DecodeHints hints;
        hints.setFormats(format).setTryRotate(rotate).setTryHarder(true);
        // The view only points at the pixels, without copying them, so rgb and the page must
        // outlive the loop.
        const ZXing::ImageView view = colour ? ZXing::ImageView(rgb.data(), int(kW), int(kH), ZXing::ImageFormat::BGR)
                                             : ZXing::ImageView(p.gray.data(), int(kW), int(kH), ZXing::ImageFormat::Lum);
        found = ZXing::ReadBarcodes(view, hints).size();
    }
    st.counters["symbols"] = double(found);
}
void ZxingQRGray(benchmark::State &st) { Zxing(st, ZXing::BarcodeFormat::QRCode, false, false); }
void ZxingQRColour(benchmark::State &st) { Zxing(st, ZXing::BarcodeFormat::QRCode, false, true); }
// Rotation is tried for PDF417 because one of the two symbols on the page is turned by 90 degrees;
// the QR runs leave it off.
void ZxingPDF417Gray(benchmark::State &st) { Zxing(st, ZXing::BarcodeFormat::PDF417, true, false); }
void ZxingPDF417Colour(benchmark::State &st) { Zxing(st, ZXing::BarcodeFormat::PDF417, true, true); }

// Scripted engine answering every call with the boxes of the page's symbols.
struct ScriptedEngine {
    std::string script;
    ScriptedEngine() {
        char dir[] = "/tmp/qvxbench.XXXXXX";
        if (mkdtemp(dir)) script = std::string(dir) + "/script.txt";
        // All symbols go on one line, six fields each: class, x, y, width, height and a final 1.
        // The first QR code therefore starts the line with "1 300 400".
        std::string line;
        for (const Placed &s : ThePage().symbols)
            line += std::to_string(s.cls) + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
                    std::to_string(s.w) + " " + std::to_string(s.h) + " 1 ";
        std::ofstream out(script);
        // Every line is the same, so the boxes do not depend on how many calls came before.
        for (int i = 0; i < 100000; ++i) out << line << "\n";
        setenv("ROZAZOVA_SCRIPT", script.c_str(), 1);
        ilreg::nn_load("ZuvedEzo.ini", QVX_STAGE_DIR "/scansdk/lib/");
    }
    // The engine is unloaded before its script file is removed.
    ~ScriptedEngine() {
        ilreg::nn_unload();
        unlink(script.c_str());
    }
};

void MLRefine(benchmark::State &st, int type) {
    // Static, so the gray and colour runs share one load and one script; the engine is unloaded
    // when the process ends.
    static ScriptedEngine engine;
    // Without an engine there is nothing to measure, so the run stops here with an error instead
    // of reporting a time.
    if (!ilreg::nn_engine()) {
        st.SkipWithError("no engine stand-in staged");
        return;
    }
    benchdetect::Run<CMLBarcodeDetect>(st, IlPage(type));
    const double n = double(ThePage().symbols.size());
    // The rate is iterations times symbols per second, and kInvert turns it into seconds per
    // symbol: 100 iterations over 5 symbols in 10 s give 50 per second, shown as 0.02 s.
    st.counters["s_per_location"] =
        benchmark::Counter(double(st.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void MLRefineGray(benchmark::State &st) { MLRefine(st, IL_TYPE_GRAY8); }
void MLRefineColour(benchmark::State &st) { MLRefine(st, IL_TYPE_RGB24); }

}  // namespace

BENCHMARK(QRGray)->Unit(benchmark::kMillisecond);
BENCHMARK(ZxingQRGray)->Unit(benchmark::kMillisecond);
BENCHMARK(QRColour)->Unit(benchmark::kMillisecond);
BENCHMARK(ZxingQRColour)->Unit(benchmark::kMillisecond);
BENCHMARK(QRFilterGray)->Unit(benchmark::kMillisecond);
BENCHMARK(QRFilterColour)->Unit(benchmark::kMillisecond);
BENCHMARK(EdgeFilterGray)->Unit(benchmark::kMillisecond);
BENCHMARK(EdgeFilterColour)->Unit(benchmark::kMillisecond);
BENCHMARK(PDF417Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(ZxingPDF417Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(PDF417Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(ZxingPDF417Colour)->Unit(benchmark::kMillisecond);
// At least two seconds of measuring for each learned-detector run.
BENCHMARK(MLRefineGray)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(MLRefineColour)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
