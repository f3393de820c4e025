/* OFD library: exporting a 20-page package, and counting the characters to
 * show against a font table. */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;

static void BM_ExportTwentyPages(benchmark::State &state)
{
    LoadZipLibrary("libzip.so");
    ofdtest::TempDir dir;
    std::string jpeg = dir / "page.jpg";
    ofdtest::WriteFile(jpeg, ofdtest::MakeJpeg(2480, 3508, 300, 1));
    OFDPress press;
    OFDSETTINGS s{};
    s.nSize = sizeof s;
    s.PhysicalBox = {0, 0, 297, 210};
    press.SetSettings(&s);
    auto *font = static_cast<ZEQOFD_IResourceBase *>(ZEQOFDResourceObjectFactory(0));
    press.AddResource(font, 0);
    for (int p = 0; p < 20; ++p) {
        auto *img = ZEQOFDResourceObjectFactory(1);
        img->SetSrcPathOfResource(jpeg.c_str());
        img->SetName(("p" + std::to_string(p) + ".jpg").c_str());
        press.AddResource(img, 0);
        auto *io = ZEQOFDGraphicUnitFactory(1);
        io->SetBoundary({0, 0, 297, 210});
        io->SetResource(img);
        press.AddGraphicUnit(io, 0, p);
        for (int line = 0; line < 60; ++line) {
            auto *t = ZEQOFDGraphicUnitFactory(0);
            t->SetBoundary({10.0 + 4 * line, 10, 13.0 + 4 * line, 200});
            t->SetResource(font);
            auto *to = dynamic_cast<ZEQOFD_ITextObject *>(t);
            to->SetText("The quick brown fox jumps over the lazy dog 0123456789");
            to->SetCharCount(54);
            std::vector<double> dx(53, 3.5);
            to->SetDeltaX(dx.data(), (unsigned)dx.size());
            press.AddGraphicUnit(t, 0, p);
        }
    }
    for (auto _ : state) {
        char *out = nullptr;
        if (press.ExportOFD(&out) != 0)
            state.SkipWithError("export failed");
        free(out);
    }
    ReleaseZipLibrary();
}
BENCHMARK(BM_ExportTwentyPages)->Unit(benchmark::kMillisecond);

static void BM_FontCoverageCount(benchmark::State &state)
{
    ofdtest::TempDir dir;
    MakeFolderPath(dir / "CharList");
    std::string list;
    for (uint32_t c = 0x4E00; c < 0x4E00 + 7000; ++c) {
        list += (char)(0xE0 | (c >> 12));
        list += (char)(0x80 | ((c >> 6) & 0x3F));
        list += (char)(0x80 | (c & 0x3F));
    }
    for (int f = 0; f < 4; ++f) {
        ofdtest::WriteFile(dir / ("F" + std::to_string(f) + ".otf"), "x");
        ofdtest::WriteFile(dir / ("CharList/F" + std::to_string(f) + ".clfs"), list);
    }
    CFontfileManager m;
    m.SetFontFolder(dir.path().c_str());
    std::vector<uint32_t> text;
    DecodeUtf8(list, text);
    for (auto _ : state) {
        m.ResetWordToShow();
        m.AddWordsToShow(text.data(), text.size());
        const char *folder = nullptr, *file = nullptr;
        benchmark::DoNotOptimize(m.GetSuggestFontfile(&folder, &file));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_FontCoverageCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
