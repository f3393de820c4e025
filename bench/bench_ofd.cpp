/* OFD library: exporting a 20-page package, counting the characters to show
 * against a font table, and reading a 200-page package back (LoadOFD and its
 * texts) beside libzip and pugixml reading the same parts directly. */
#include <benchmark/benchmark.h>
#include <zip.h>

#include <pugixml.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "ofd_internal.h"
#include "ofd_test_util.h"

using namespace ofd;

// The package contents are built once before the loop; an iteration measures only the export of
// the finished press and the release of its result.
static void BM_ExportTwentyPages(benchmark::State &state)
{
    LoadZipLibrary("libzip.so");
    ofdtest::TempDir dir;
    std::string jpeg = dir / "page.jpg";
    ofdtest::WriteFile(jpeg, ofdtest::MakeJpeg(2480, 3508, 300, 1));
    OFDPress press;
    OFDSETTINGS s{};
    s.nSize = sizeof s;
    // The longer side comes first, as in the boundaries below, whose first and third numbers grow
    // with the line: the page is upright like the 2480 x 3508 picture.
    s.PhysicalBox = {0, 0, 297, 210};
    press.SetSettings(&s);
    auto *font = static_cast<ZEQOFD_IResourceBase *>(ZEQOFDResourceObjectFactory(0));
    // Added once and then shared by all 1,200 text objects.
    press.AddResource(font, 0);
    for (int p = 0; p < 20; ++p) {
        auto *img = ZEQOFDResourceObjectFactory(1);
        img->SetSrcPathOfResource(jpeg.c_str());
        // All twenty image resources come from one source file, so each gets a name of its own,
        // p0.jpg to p19.jpg.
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
            // One step for each gap between the 54 characters, hence 53. They add up to 185.5,
            // which from the left edge at 10 ends at 195.5, short of the boundary's 200.
            std::vector<double> dx(53, 3.5);
            to->SetDeltaX(dx.data(), (unsigned)dx.size());
            press.AddGraphicUnit(t, 0, p);
        }
    }
    for (auto _ : state) {
        char *out = nullptr;
        // The returned string is owned by the caller and released with free in each iteration;
        // free accepts null after a failure.
        if (press.ExportOFD(&out) != 0)
            state.SkipWithError("export failed");
        free(out);
    }
    ReleaseZipLibrary();
}
BENCHMARK(BM_ExportTwentyPages)->Unit(benchmark::kMillisecond);

// Four fonts list the same 7,000 characters, and the text to show is that very list, so every font
// covers the whole text.
static void BM_FontCoverageCount(benchmark::State &state)
{
    ofdtest::TempDir dir;
    MakeFolderPath(dir / "CharList");
    std::string list;
    for (uint32_t c = 0x4E00; c < 0x4E00 + 7000; ++c) {
        // Three-byte UTF-8, which fits since the range lies between U+0800 and U+FFFF. U+4E00
        // becomes E4 B8 80.
        list += (char)(0xE0 | (c >> 12));
        list += (char)(0x80 | ((c >> 6) & 0x3F));
        list += (char)(0x80 | (c & 0x3F));
    }
    for (int f = 0; f < 4; ++f) {
        // The font file holds a single byte and no glyph data; the characters stand in the list of
        // the same base name under CharList.
        ofdtest::WriteFile(dir / ("F" + std::to_string(f) + ".otf"), "x");
        ofdtest::WriteFile(dir / ("CharList/F" + std::to_string(f) + ".clfs"), list);
    }
    CFontfileManager m;
    m.SetFontFolder(dir.path().c_str());
    std::vector<uint32_t> text;
    DecodeUtf8(list, text);
    for (auto _ : state) {
        // Resetting, adding and choosing are all timed, so every iteration does the same work on
        // the same text.
        m.ResetWordToShow();
        m.AddWordsToShow(text.data(), text.size());
        const char *folder = nullptr, *file = nullptr;
        benchmark::DoNotOptimize(m.GetSuggestFontfile(&folder, &file));
    }
    // Items are characters, so the report shows characters per second and not only the time of a
    // pass.
    state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_FontCoverageCount)->Unit(benchmark::kMillisecond);

namespace {

// The fixture and the pages/s counters of both reading benchmarks share this, so the rates follow
// the size of the package.
constexpr int kReadPages = 200;

/* A 200-page package: one small JPEG and 40 text lines a page. */
struct ReadFixture {
    // Owns the copied package. The fixture is a static in Reading(), so the directory outlasts
    // both benchmarks that read from it.
    ofdtest::TempDir dir;
    std::string package;
    ReadFixture()
    {
        LoadZipLibrary("libzip.so");
        std::string jpeg = dir / "page.jpg";
        ofdtest::WriteFile(jpeg, ofdtest::MakeJpeg(64, 90, 300, 1));
        OFDPress press;
        OFDSETTINGS s{};
        s.nSize = sizeof s;
        s.PhysicalBox = {0, 0, 297, 210};
        press.SetSettings(&s);
        auto *font = ZEQOFDResourceObjectFactory(0);
        press.AddResource(font, 0);
        for (int p = 0; p < kReadPages; ++p) {
            auto *img = ZEQOFDResourceObjectFactory(1);
            img->SetSrcPathOfResource(jpeg.c_str());
            img->SetName(("p" + std::to_string(p) + ".jpg").c_str());
            press.AddResource(img, 0);
            for (int line = 0; line < 40; ++line) {
                auto *t = ZEQOFDGraphicUnitFactory(0);
                t->SetBoundary({10.0 + 6 * line, 10, 14.0 + 6 * line, 200});
                t->SetResource(font);
                // The ampersand is passed in already escaped; the reading benchmark asks for the
                // text with GetText(true).
                dynamic_cast<ZEQOFD_ITextObject *>(t)->SetText("Line of page text &amp; numbers 0123456789");
                press.AddGraphicUnit(t, 0, p);
            }
            auto *io = ZEQOFDGraphicUnitFactory(1);
            io->SetBoundary({0, 0, 297, 210});
            io->SetResource(img);
            press.AddGraphicUnit(io, 0, p);
        }
        char *out = nullptr;
        // ExportOFD yields the path of the written file, which is copied into the fixture's own
        // directory. If the export fails, the package path is still set, and the readers then
        // report that they could not load or open it.
        if (press.ExportOFD(&out) == 0 && out)
            ofdtest::CopyFile(out, dir / "read.ofd");
        free(out);
        package = dir / "read.ofd";
    }
};

ReadFixture &Reading()
{
    static ReadFixture f;
    return f;
}

} // namespace

/* What the OCR library's text reading does: load, then every text unescaped. */
static void BM_LoadOfdAndTexts(benchmark::State &state)
{
    ReadFixture &f = Reading();
    for (auto _ : state) {
        // Built anew in each iteration, so every pass loads the package from the file.
        OFDPress press;
        if (press.LoadOFD(f.package.c_str()) != 0) {
            // SkipWithError only records the error; the break is what leaves the loop before the
            // failed press is used.
            state.SkipWithError("load failed");
            break;
        }
        size_t chars = 0;
        ZEQOFD_IOFDDocument *doc = nullptr;
        press.GetDocument(&doc, 0);
        // Testing doc in the condition makes the loop end at once if no document was handed out.
        for (int p = 0; doc && p < doc->GetPageCount(); ++p) {
            ZEQOFD_IOFDPage *page = nullptr;
            doc->GetPage(&page, p);
            for (int t = 0; t < page->GetTextObjectCount(); ++t) {
                ZEQOFD_ITextObject *obj = nullptr;
                page->GetTextObject(&obj, t);
                // The caller owns this copy, so its allocation and release are part of the
                // measured cost.
                char *text = obj->GetText(true);
                chars += strlen(text);
                free(text);
            }
        }
        benchmark::DoNotOptimize(chars);
    }
    // Without UseRealTime the rate is taken over CPU time, here and in the direct reader alike.
    state.counters["pages/s"] = benchmark::Counter(kReadPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadOfdAndTexts)->Unit(benchmark::kMillisecond);

// A missing entry gives an empty string. Parsing that leaves an empty document, whose child
// lookups find nothing, so the count stays lower and nothing crashes.
static std::string ReadEntry(zip_t *za, const std::string &name)
{
    std::string data;
    zip_file_t *zf = zip_fopen(za, name.c_str(), 0);
    if (!zf)
        return data;
    char buf[1 << 16];
    // zip_fread returns 0 at the end and a negative value on an error; both end the loop, and what
    // was read so far is kept.
    for (zip_int64_t n; (n = zip_fread(zf, buf, sizeof buf)) > 0;)
        data.append(buf, (size_t)n);
    zip_fclose(zf);
    return data;
}

/* The same parts read straight with libzip and pugixml. */
static void BM_DirectLibzipPugixml(benchmark::State &state)
{
    ReadFixture &f = Reading();
    for (auto _ : state) {
        int err = 0;
        zip_t *za = zip_open(f.package.c_str(), ZIP_RDONLY, &err);
        if (!za) {
            state.SkipWithError("open failed");
            break;
        }
        size_t chars = 0;
        // res and pub are parsed only for their cost; nothing below reads them.
        pugi::xml_document ofd, doc, res, pub;
        std::string t = ReadEntry(za, "OFD.xml");
        // load_buffer parses a copy of its own, which is why t can be reused for the next part.
        ofd.load_buffer(t.data(), t.size());
        std::string root = ofd.child("ofd:OFD").child("ofd:DocBody").child_value("ofd:DocRoot");
        // Keeps the slash: "Doc/Document.xml" would give "Doc/". Without a slash, npos + 1 wraps
        // to 0 and the folder is empty.
        std::string folder = root.substr(0, root.rfind('/') + 1);
        t = ReadEntry(za, root);
        doc.load_buffer(t.data(), t.size());
        t = ReadEntry(za, folder + "DocumentRes.xml");
        res.load_buffer(t.data(), t.size());
        t = ReadEntry(za, folder + "PublicRes.xml");
        pub.load_buffer(t.data(), t.size());
        for (pugi::xml_node page : doc.child("ofd:Document").child("ofd:Pages").children("ofd:Page")) {
            std::string c = ReadEntry(za, folder + page.attribute("BaseLoc").value());
            pugi::xml_document content;
            content.load_buffer(c.data(), c.size());
            for (pugi::xml_node layer : content.child("ofd:Page").child("ofd:Content").children("ofd:Layer"))
                for (pugi::xml_node obj : layer.children("ofd:TextObject"))
                    chars += strlen(obj.child_value("ofd:TextCode"));
        }
        // Closes the archive without writing, as nothing in it was changed.
        zip_discard(za);
        benchmark::DoNotOptimize(chars);
    }
    state.counters["pages/s"] = benchmark::Counter(kReadPages * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectLibzipPugixml)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
