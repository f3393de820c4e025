// The ID readers called directly and through the OCR library:
//   Micr/Direct, Micr/Engine4   DoMICRRecognize on a 200-dpi cheque
//   Mrz/Direct, Mrz/Engine4     DoMRPRecognize on a 300-dpi passport page
//   Micr/Engine4Wide, Tesseract/CodeLine  a 203 mm cheque at 300 dpi through
//                               engine 4, beside Tesseract on its code-line
//                               strip (digits only, one line)
//   Leptonica/ChequeChain       pixOtsuAdaptiveThreshold + pixConnCompBB on the cheque
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_one_thread.h"
#include "cheque_pages.h"
#include "idreaders/idreaders.h"
#include "mrz_pages.h"
#include "zeqocr/ZEQOCR.h"

namespace {

// STAGE_LIB is joined to the name as it stands, so it must end with a slash. RTLD_NOW resolves the
// symbols at load, so a missing one fails here and not in a timed call. The handle is never
// closed, which keeps the function pointers valid.
void* Open(const char* name) {
    void* h = dlopen((std::string(STAGE_LIB) + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    return h;
}

struct Ocr {
    // Must stay the first member: the initialisers below use h, and members are initialised in the
    // order of their declaration.
    void* h = Open("libZEQOCR.so");
    // The type is taken from the header's declaration, so the pointer follows any change of
    // signature there.
    decltype(&::ZEQImage2Chars) chars = reinterpret_cast<decltype(chars)>(dlsym(h, "ZEQImage2Chars"));
    decltype(&::ZEQDestroyChars) destroy = reinterpret_cast<decltype(destroy)>(dlsym(h, "ZEQDestroyChars"));
    Ocr() {
        auto init = reinterpret_cast<decltype(&::ZEQInitializeEngine2)>(dlsym(h, "ZEQInitializeEngine2"));
        const std::string folder = std::string(STAGE_LIB);
        // Slots left unset stay null; only slot 2 gets a folder. The string it points to lives
        // until the constructor ends, so it covers the init call.
        const char* paths[32] = {};
        int results[32];
        paths[2] = folder.c_str();
        if (init(paths, results) != 0) std::abort();
    }
};

Ocr& ocr() {
    static Ocr o;
    return o;
}

// Carries one picture in two layouts: separate planes for the direct readers and packed BGR rows
// for the OCR library.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> r, g, b;  // planes
    std::vector<unsigned char> bgr;
    ZEQOCR_IMAGEINFO info{};
};

Image Make(int w, int h, int dpi, const std::vector<uint8_t>& r, const std::vector<uint8_t>& g,
           const std::vector<uint8_t>& b) {
    Image im;
    im.w = w, im.h = h, im.r = r, im.g = g, im.b = b;
    // Rows are padded to a multiple of 4 bytes: a width of 1595 gives 4785 bytes, rounded up to
    // 4788. The padding stays zero from the assign below.
    const int row = (w * 3 + 3) & ~3;
    im.bgr.assign(size_t(row) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &im.bgr[size_t(y) * row + size_t(x) * 3];
            // The planes have no padding, so their index uses the width, while the packed address
            // above uses the padded row length.
            const size_t i = size_t(y) * w + x;
            p[0] = b[i], p[1] = g[i], p[2] = r[i];
        }
    im.info = {w, h, 24, dpi, dpi, row};
    return im;
}

const Image& Cheque() {
    static Image im = [] {
        // A fixed seed makes the generator give the same sequence in every run, so timings of
        // different runs refer to the same cheque.
        std::mt19937 rng(3);
        const chequetest::Cheque c = chequetest::randomCheque(chequetest::Layout::Edges10, rng);
        const chequetest::Page p = chequetest::makeCheque(c, 200, true, false, idtest::Fault::Clean, rng);
        return Make(p.width, p.height, 200, p.red, p.green, p.blue);
    }();
    return im;
}

const Image& WideCheque() {
    static Image im = [] {
        std::mt19937 rng(5);
        const chequetest::Cheque c = chequetest::randomCheque(chequetest::Layout::Edges10, rng);
        // At 300 dpi, 203 mm comes to about 2398 pixels.
        const chequetest::Page p = chequetest::makeCheque(c, 300, true, false, idtest::Fault::Clean, rng, 203.0);
        return Make(p.width, p.height, 300, p.red, p.green, p.blue);
    }();
    return im;
}

const Image& Passport() {
    static Image im = [] {
        std::mt19937 rng(4);
        const mrztest::Zone z = mrztest::randomZone(mrztest::Layout::TD3, rng);
        const mrztest::Page p = mrztest::makePage(z, 300, false, idtest::Fault::Clean, rng);
        // The page has a single grey plane, passed three times so that red, green and blue are
        // equal.
        return Make(p.width, p.height, 300, p.grey, p.grey, p.grey);
    }();
    return im;
}

void MicrDirect(benchmark::State& st) {
    // Loaded and looked up once, before the loop, so neither is timed.
    static auto fn = reinterpret_cast<DoMICRRecognizeFn>(dlsym(Open("libchequeread.so"), "DoMICRRecognize"));
    const Image& im = Cheque();
    // Only points into the static cheque's planes; nothing is copied.
    PLANE_IMAGE plane{im.r.data(), im.g.data(), im.b.data(), im.w, im.h, -1};
    for (auto _ : st) {
        MICR_RESULT res{};
        int32_t rot = 0;
        if (fn(&plane, &res, &rot) != 0) st.SkipWithError("not read");
    }
}

void MicrEngine4(benchmark::State& st) {
    // A private copy, because the call takes non-const pointers to the pixels and the info while
    // Cheque() hands out a shared const image.
    Image im = Cheque();
    for (auto _ : st) {
        ZEQOCR_CHARS* out = nullptr;
        double a = 0;
        if (ocr().chars(4, im.bgr.data(), &im.info, ZEQOCR_KIND_MICR, 0, nullptr, &a, &out) != 0) st.SkipWithError("not read");
        // The library allocated the result, so the library releases it, in each round and within
        // the timing.
        ocr().destroy(reinterpret_cast<void**>(&out));
    }
}

void MicrEngine4Wide(benchmark::State& st) {
    Image im = WideCheque();
    for (auto _ : st) {
        ZEQOCR_CHARS* out = nullptr;
        double a = 0;
        if (ocr().chars(4, im.bgr.data(), &im.info, ZEQOCR_KIND_MICR, 0, nullptr, &a, &out) != 0) st.SkipWithError("not read");
        ocr().destroy(reinterpret_cast<void**>(&out));
    }
}

// The bottom 14 mm of the cheque, where the code line lies.
void TesseractCodeLine(benchmark::State& st) {
    const Image& im = WideCheque();
    // 14 mm at 300 dpi is 165.35 pixels, cut to 165, so the strip is the last 165 rows.
    const int top = im.h - int(14 * 300 / 25.4);
    PIX* strip = pixCreate(im.w, im.h - top, 8);
    // One colour plane serves as the grey picture. Setting single pixels is slow, but it happens
    // before the loop.
    for (int y = top; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) pixSetPixel(strip, x, y - top, im.b[size_t(y) * im.w + x]);
    pixSetResolution(strip, 300, 300);
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY)) std::abort();
    // Variables have to be set after Init, which loads the language and its settings.
    api.SetVariable("tessedit_char_whitelist", "0123456789");
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    for (auto _ : st) {
        // Setting the image again drops the previous result. Without it, later rounds would get
        // the text already recognised and time almost nothing.
        api.SetImage(strip);
        char* text = api.GetUTF8Text();
        benchmark::DoNotOptimize(text);
        // GetUTF8Text hands over an array the caller owns.
        delete[] text;
    }
    api.End();
    pixDestroy(&strip);
}

void MrzDirect(benchmark::State& st) {
    static auto fn = reinterpret_cast<DoMRPRecognizeFn>(dlsym(Open("libmrzread.so"), "DoMRPRecognize"));
    const Image& im = Passport();
    PLANE_IMAGE plane{im.r.data(), im.g.data(), im.b.data(), im.w, im.h, -1};
    for (auto _ : st) {
        // A std::vector crosses the library boundary here, so both sides must be built with the
        // same C++ runtime layout.
        std::vector<MRZ_CHAR> chars;
        int32_t rot = 0;
        if (fn(&plane, &chars, &rot) != 0) st.SkipWithError("not read");
    }
}

void MrzEngine4(benchmark::State& st) {
    Image im = Passport();
    for (auto _ : st) {
        ZEQOCR_CHARS* out = nullptr;
        double a = 0;
        if (ocr().chars(4, im.bgr.data(), &im.info, ZEQOCR_KIND_MRZ, 0, nullptr, &a, &out) != 0) st.SkipWithError("not read");
        ocr().destroy(reinterpret_cast<void**>(&out));
    }
}

void LeptonicaChequeChain(benchmark::State& st) {
    const Image& im = Cheque();
    PIX* grey = pixCreate(im.w, im.h, 8);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) pixSetPixel(grey, x, y, im.b[size_t(y) * im.w + x]);
    for (auto _ : st) {
        PIX* bw = nullptr;
        // Leptonica makes one tile of an image under 4000 pixels a side with this tile size, so a
        // single threshold then covers the cheque. The zeros turn off smoothing and leave the
        // plain Otsu split.
        pixOtsuAdaptiveThreshold(grey, 2000, 2000, 0, 0, 0.0f, nullptr, &bw);
        // With 8-connectivity, pixels that touch only at a corner belong to the same component.
        BOXA* boxes = pixConnCompBB(bw, 8);
        benchmark::DoNotOptimize(boxes);
        boxaDestroy(&boxes);
        pixDestroy(&bw);
    }
    pixDestroy(&grey);
}

}  // namespace

// The prefix before the slash groups the runs, so a filter such as Micr selects one reader.
BENCHMARK(MicrDirect)->Name("Micr/Direct")->Unit(benchmark::kMillisecond);
BENCHMARK(MicrEngine4)->Name("Micr/Engine4")->Unit(benchmark::kMillisecond);
BENCHMARK(MicrEngine4Wide)->Name("Micr/Engine4Wide")->Unit(benchmark::kMillisecond);
BENCHMARK(TesseractCodeLine)->Name("Tesseract/CodeLine")->Unit(benchmark::kMillisecond);
BENCHMARK(LeptonicaChequeChain)->Name("Leptonica/ChequeChain")->Unit(benchmark::kMillisecond);
BENCHMARK(MrzDirect)->Name("Mrz/Direct")->Unit(benchmark::kMillisecond);
BENCHMARK(MrzEngine4)->Name("Mrz/Engine4")->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    // Comes before Initialize, which removes the benchmark flags from argv, so this call still
    // gets the full command line. That is why main is written out here instead of using
    // BENCHMARK_MAIN.
    benchomp::RestartWithOneThread(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
