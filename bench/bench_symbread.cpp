// An A4 300-dpi page holding a QR code, a Code 128 and a PDF417 symbol:
//   Dispatcher  libsymbread, strategy 4 (ZXing for PDF417, ZBar for the rest)
//   Engines     the same engines through their own factories, no dispatcher
//   Raw         zxing-cpp and zbar called directly in this binary
// The dispatcher's overhead is Dispatcher against Engines.
#include <zbar.h> // before zxing-cpp, whose error macros break zbar's headers

// Has to stand before the ZXing header, which tests it.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "symbread/zeq_barcode.h"

using namespace ZEQBarcode;

namespace {

// One gray byte per pixel, rows packed without padding, so pixel (x, y) is at y * w + x and the
// page takes 8,699,840 bytes.
struct Page {
    int w = 2480, h = 3508;
    std::vector<unsigned char> px;
};

// Copies a PNG onto the page with its top left corner at (x0, y0), neither of which may be
// negative. False means the file could not be read.
bool Paste(Page& page, const std::string& png, int x0, int y0) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, png.c_str())) return false;
    // libpng converts the file to 8-bit gray whatever its own format; the row stride of 0 below
    // asks for packed rows, which the index y * width + x relies on.
    img.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return false;
    // Parts beyond the right or bottom edge are cut off; without these bounds a symbol near the
    // edge would write outside the page or wrap into the next row.
    for (unsigned y = 0; y < img.height && y0 + int(y) < page.h; ++y)
        for (unsigned x = 0; x < img.width && x0 + int(x) < page.w; ++x)
            page.px[size_t(y0 + int(y)) * size_t(page.w) + size_t(x0 + int(x))] = buf[y * img.width + x];
    return true;
}

// Made once and then shared. Any failure aborts, because the benchmarks expect exactly three
// symbols and their times would mean nothing on an incomplete page.
const Page& ThePage() {
    static Page page = [] {
        Page p;
        p.px.assign(size_t(p.w) * size_t(p.h), 255);
        char dir[] = "/tmp/bench-symbread-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        // b is zint's symbology number: 58 for QR, 20 for Code 128, 55 for PDF417. It also names
        // the temporary file, so it must differ between entries.
        struct { int b; const char* d; int x, y; } syms[] = {
            {58, "https://example.invalid/q?page=1", 300, 400},
            {20, "INV-2026-000123", 1300, 500},
            {55, "PDF417 on a scanned page, with some text to carry", 400, 2200},
        };
        for (auto& s : syms) {
            std::string out = std::string(dir) + "/s" + std::to_string(s.b) + ".png";
            // The single quotes keep the shell from acting on characters such as "?" in the text;
            // a text must therefore not contain a single quote itself.
            std::string cmd = "zint --notext --scale=2 -b " + std::to_string(s.b) + " -o '" + out + "' -d '" + s.d + "'";
            if (std::system(cmd.c_str()) != 0 || !Paste(p, out, s.x, s.y)) std::abort();
            unlink(out.c_str());
        }
        // rmdir removes only an empty directory, so each PNG is deleted first.
        rmdir(dir);
        return p;
    }();
    return page;
}

// RTLD_LOCAL keeps the library's symbols from serving others loaded later, which matters with
// several barcode libraries in one process. The handle stays open because the objects from its
// factory run code inside it.
void* OpenStaged(const char* name) {
    std::string path = std::string(QVX_STAGE_DIR) + "/scansdk/lib/" + name;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) std::abort();
    return h;
}

IZEQBarcode* Factory(const char* lib, const char* symbol) {
    auto fn = reinterpret_cast<IZEQBarcode* (*)()>(dlsym(OpenStaged(lib), symbol));
    return fn ? fn() : nullptr;
}

// Runs one full read with a new reader and returns the number of results. Creating and releasing
// the reader is part of the measured time, for the dispatcher and the single engines alike.
int RunReader(IZEQBarcode* engine, std::vector<tagZEQBARCODE_BARCODETYPE> types, int strategy) {
    const Page& p = ThePage();
    IZEQBarcode_Reader* r = nullptr;
    if (engine->CreateReader(&r) != 0 || !r) std::abort();
    // Image, types and strategy must all be set before Decode. The pixels belong to the static
    // page, which outlives the reader.
    r->AssignImage(p.px.data(), p.w, p.h, false, false);
    r->SetBarcodeTypes(types.data(), int(types.size()));
    r->SetStrategy(static_cast<tagZEQBARCODE_STRATEGY>(strategy));
    r->Decode();
    int n = r->GetResultCount();
    static_cast<IZEQBarcode_Base*>(r)->Release();
    return n;
}

void BM_Dispatcher(benchmark::State& state) {
    // Loading the library and getting the instance happen before the loop and are not timed.
    IZEQBarcode* dec = Factory("libsymbread.so", "ZEQBARCODEGetInstance");
    int n = 0;
    for (auto _ : state) n = RunReader(dec, {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_CODE_128, ZEQBARCODE_TYPE_PDF_417}, 4);
    // n is the count of the last iteration; the page holds one symbol of each requested type, so
    // anything but 3 means a symbol was missed or read twice.
    if (n != 3) state.SkipWithError("dispatcher did not read all three symbols");
}

void BM_Engines(benchmark::State& state) {
    IZEQBarcode* zbar = Factory("libzbar.so", "GetILibZBarInstance");
    IZEQBarcode* zxing = Factory("libzxing.so", "GetLibzxingInstance");
    int n = 0;
    for (auto _ : state) {
        // The same division of work as the dispatcher's strategy 4, PDF417 to one engine and the
        // rest to the other, so the difference in time is the dispatcher's own.
        n = RunReader(zxing, {ZEQBARCODE_TYPE_PDF_417}, 0);
        n += RunReader(zbar, {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_CODE_128}, 0);
    }
    if (n != 3) state.SkipWithError("engines did not read all three symbols");
}

// One half of BM_Engines alone, to show which engine the time goes to.
void BM_EngineZbarOnly(benchmark::State& state) {
    IZEQBarcode* zbar = Factory("libzbar.so", "GetILibZBarInstance");
    for (auto _ : state) RunReader(zbar, {ZEQBARCODE_TYPE_QR_CODE, ZEQBARCODE_TYPE_CODE_128}, 0);
}

void BM_EngineZxingOnly(benchmark::State& state) {
    IZEQBarcode* zxing = Factory("libzxing.so", "GetLibzxingInstance");
    for (auto _ : state) RunReader(zxing, {ZEQBARCODE_TYPE_PDF_417}, 0);
}

int RawZxing(const Page& p) {
    ZXing::ImageView view(p.px.data(), p.w, p.h, ZXing::ImageFormat::Lum);
    auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::PDF417).setTryHarder(true).setTryRotate(true);
    return int(ZXing::ReadBarcodes(view, hints).size());
}

int RawZbar(const Page& p) {
    zbar::zbar_image_scanner_t* sc = zbar::zbar_image_scanner_create();
    // ZBAR_NONE addresses all symbologies, so this switches everything off before two are switched
    // on. In the other order nothing would be left enabled.
    zbar::zbar_image_scanner_set_config(sc, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(sc, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_scanner_set_config(sc, zbar::ZBAR_CODE128, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* img = zbar::zbar_image_create();
    // Y800 is plain 8-bit gray, the layout of Page.
    zbar::zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(img, unsigned(p.w), unsigned(p.h));
    // With no cleanup handler zbar does not free the pixels; they stay with the page, which must
    // live until the image is destroyed.
    zbar::zbar_image_set_data(img, p.px.data(), p.px.size(), nullptr);
    int n = zbar::zbar_scan_image(sc, img);
    zbar::zbar_image_destroy(img);
    zbar::zbar_image_scanner_destroy(sc);
    return n;
}

void BM_Raw(benchmark::State& state) {
    const Page& p = ThePage();
    int n = 0;
    for (auto _ : state) n = RawZxing(p) + RawZbar(p);
    if (n != 3) state.SkipWithError("raw decoders did not read all three symbols");
}

void BM_RawZbarOnly(benchmark::State& state) {
    for (auto _ : state) RawZbar(ThePage());
}

// Against BM_RawZbarOnly this adds a deep copy of the 8.7 MB page in each iteration, so zbar scans
// a newly filled buffer every time.
void BM_RawZbarOnCopy(benchmark::State& state) {
    for (auto _ : state) {
        Page copy = ThePage();
        RawZbar(copy);
    }
}

void BM_RawZxingOnly(benchmark::State& state) {
    for (auto _ : state) RawZxing(ThePage());
}

} // namespace

// The three variants compared with each other run for at least three seconds each; the
// single-engine ones use the default time.
BENCHMARK(BM_Dispatcher)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Engines)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_EngineZbarOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineZxingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZbarOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZbarOnCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZxingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
