// 300-dpi table page (2480 x 1800), A4 mark sheet of 208 boxes and date fields, through the
// staged library, beside Leptonica and Tesseract on the same pages:
//   slot 5 vs pixMorphSequence o80.1 / o1.80 + pixConnCompBB   goal <= 2 x
//   slot 24 vs pixConnCompBB + pixCountPixelsInRect per box    goal <= 2 x
//     (also both in turn in one loop: Il_Lept_InTurn)
//   IL_RecognizeCashField vs Tesseract called directly          goal <= 1.1 x
//     (also both in turn in one loop, the fastest call of each: Il_Tess_InTurn)
//   slot 6 kinds 0 and 3 on a portrait slip vs pixConnCompBB    goal <= 5 x
//     (also in turn with the anchor: Il_Dispatch_Lept_InTurn)
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zuvedezo.h"

namespace {

// Copies share the image pointers. The one instance of each page lives in the cache of Get until
// the process ends.
struct Page {
    std::string path;
    nlohmann::json truth;
    IL_IMAGE image = nullptr;
    PIX *bin = nullptr;  // 1 bit at 128
};

// The first page a generator writes into a new folder.
std::string Generate(const char *generator, const std::string &args) {
    // Has to be a writable array, since mkdtemp fills in the X characters.
    char dir[] = "/tmp/bench_cust_forms.XXXXXX";
    if (!mkdtemp(dir)) return "";
    const std::string list = std::string(dir) + "/list";
    const std::string cmd = std::string("/usr/bin/python3 ") + generator + " " + dir + " " + args + " > " + list;
    // The folder is left in place on purpose of use: Get reads the JSON and the image from it
    // later, and DirectTess opens the image again.
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(list);
    std::string path;
    std::getline(in, path);
    // A list line may carry more fields after a tab, and only the part before it is the path.
    // Without a tab, find gives npos and substr keeps the whole line.
    return path.substr(0, path.find('\t'));
}

// Makes a page on first use and returns the cached one afterwards, so the generator runs once per
// name however often the framework calls a benchmark. A name other than table, slip and sheet
// gives the single date field. The reference stays valid when more pages are added.
Page &Get(const std::string &name) {
    static std::map<std::string, Page> pages;
    auto it = pages.find(name);
    if (it != pages.end()) return it->second;
    Page p;
    if (name == "table")
        p.path = Generate(QVX_FORMS_GENERATOR, "--kind table --dpi 300 --seed 12 --rule 3");
    else if (name == "slip")
        p.path = Generate(QVX_FORMS_GENERATOR, "--kind dslip --dpi 300 --seed 12");
    else if (name == "sheet")
        p.path = Generate(QVX_FORMS_GENERATOR, "--kind boxsheet --dpi 300 --seed 12 --rows 13 --per-row 16");
    else
        p.path = Generate(QVX_FIELDS_GENERATOR, "--count 1 --seed 12 --kinds 1");
    if (name != "field") {
        // The truth lies beside the image under the same name with the ending .json. It must be
        // there for the three form pages, as parse throws on empty input.
        std::ifstream js(p.path.substr(0, p.path.rfind('.')) + ".json");
        p.truth = nlohmann::json::parse(js);
    }
    int format = -1;
    IL_ReadImage(&p.image, p.path.c_str(), &format, 0, 0, 0, nullptr, nullptr);
    // Leptonica reads the file itself, so both libraries start from the same stored page.
    PIX *raw = pixRead(p.path.c_str());
    PIX *gray = pixConvertTo8(raw, 0);
    p.bin = pixThresholdToBinary(gray, 128);
    pixDestroy(&gray);
    pixDestroy(&raw);
    return pages.emplace(name, p).first->second;
}

void IlSegment(benchmark::State &st) {
    Page &p = Get("table");
    IL_CUST_SEGMENT_FN segment = reinterpret_cast<IL_CUST_SEGMENT_FN>(IL_GetCustFunctionTable()[5]);
    // Fields not set here stay zero.
    IL_CUST_GRID_PARAM param{};
    param.prepB = 2;
    for (auto _ : st) {
        // A fresh, zeroed result for each iteration. The cell array it receives is released with
        // std::free at the end of the iteration.
        IL_CUST_GRID_RESULT r{};
        if (segment(p.image, nullptr, &r, param) != 0) st.SkipWithError("no grid");
        st.counters["cells"] = double(r.rows * r.columns);
        std::free(r.cells);
    }
}

void LeptLines(benchmark::State &st) {
    Page &p = Get("table");
    for (auto _ : st) {
        // The first opening keeps horizontal runs of at least 80 pixels and the second vertical
        // ones, about 6.8 mm at 300 dpi. Text strokes shorter than that vanish.
        PIX *h = pixMorphSequence(p.bin, "o80.1", 0), *v = pixMorphSequence(p.bin, "o1.80", 0);
        PIX *both = pixOr(nullptr, h, v);
        // The two line images are joined first, so crossing lines form one component. The 8 also
        // connects pixels that touch only at a corner.
        BOXA *b = pixConnCompBB(both, 8);
        st.counters["components"] = boxaGetCount(b);
        boxaDestroy(&b);
        pixDestroy(&both), pixDestroy(&h), pixDestroy(&v);
    }
}

// Holds the rectangles in vectors and, beside them, the library's template structs that point into
// those vectors. A copy would still point into the original, so the object is built where it is
// used and passed by reference.
struct SheetTemplate {
    std::vector<IL_RECT> anchor, a, b, regions;
    std::vector<int32_t> counts;
    IL_CUST_MARK_TEMPLATE ta{}, tA{}, tB{}, tr{};
    IL_CUST_MARK_PARAM param{};
    explicit SheetTemplate(const nlohmann::json &t) {
        // The four JSON numbers fill the rectangle's fields in their given order.
        const auto rect = [](const nlohmann::json &r) { return IL_RECT{r[0], r[1], r[2], r[3]}; };
        anchor = {rect(t["anchor"])};
        for (const auto &r : t["sideA"]) a.push_back(rect(r));
        for (const auto &r : t["sideB"]) b.push_back(rect(r));
        for (const auto &r : t["regions"]) regions.push_back(rect(r));
        for (const auto &c : t["counts"]) counts.push_back(c);
        // The pointers are taken only after the last push_back, because a growing vector moves its
        // storage and would leave them dangling.
        ta = {24, 1, anchor.data(), nullptr};
        tA = {24, int32_t(a.size()), a.data(), nullptr};
        tB = {24, int32_t(b.size()), b.data(), nullptr};
        // This is the one template that carries counts, read from the same truth record as its
        // regions.
        tr = {24, int32_t(regions.size()), regions.data(), counts.data()};
        param.size = sizeof param;
        // Both sides share one region template.
        param.anchor = &ta, param.sideA = &tA, param.sideB = &tB, param.templateA = param.templateB = &tr;
    }
};

// One read of slot 24 on the sheet, released.
bool ReadSheet(Page &p, SheetTemplate &t) {
    // Looked up on the first call and kept, so later reads do not pay for the table access.
    static auto read = reinterpret_cast<IL_CUST_MARK_TEMPLATE_FN>(IL_GetCustFunctionTable()[24]);
    static auto release = reinterpret_cast<IL_CUST_FREE_RESULT_ARRAY_FN>(IL_GetCustFunctionTable()[25]);
    IL_CUST_MARK_RESULT *r = nullptr;
    int32_t side = 0;
    const bool ok = read(p.image, &t.param, &side, &r) == 0;
    // Runs whether or not the read succeeded, with the region count of the template the read was
    // given. ok is saved first.
    release(&r, t.tr.regionCount);
    return ok;
}

// The anchor: component boxes of the 1-bit page and the ink in each; the component count.
int LeptCountBoxes(PIX *bin) {
    // With 8-connectivity, ink pixels that touch at a corner belong to one component.
    BOXA *b = pixConnCompBB(bin, 8);
    const int n = boxaGetCount(b);
    l_int32 sum = 0;
    for (int i = 0; i < n; ++i) {
        // A clone is one more reference to the same box, so boxDestroy below only drops that
        // reference and b still owns the box.
        BOX *box = boxaGetBox(b, i, L_CLONE);
        l_int32 count = 0;
        // Counts all ink inside the rectangle, including that of a neighbour reaching into it, so
        // the sum can exceed the ink of the page.
        pixCountPixelsInRect(bin, box, &count, nullptr);
        sum += count;
        boxDestroy(&box);
    }
    benchmark::DoNotOptimize(sum);
    boxaDestroy(&b);
    return n;
}

void IlMarkSheet(benchmark::State &st) {
    Page &p = Get("sheet");
    // Built before the loop, so reading the truth is not timed.
    SheetTemplate t(p.truth["rects"]);
    for (auto _ : st)
        if (!ReadSheet(p, t)) st.SkipWithError("no sheet");
    int boxes = 0;
    // Sums the boxes over the regions. The generator is asked for 13 rows of 16, which is 208.
    for (int32_t c : t.counts) boxes += c;
    st.counters["boxes"] = boxes;
}

void LeptMarkSheet(benchmark::State &st) {
    Page &p = Get("sheet");
    for (auto _ : st) st.counters["components"] = LeptCountBoxes(p.bin);
}

using Clock = std::chrono::steady_clock;
// Gives fractions of a millisecond, so 1500 microseconds come out as 1.5.
double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Reader and anchor in turn on every iteration, each timed alone: on a loaded
// machine the rows above drift apart between runs; in turn both see the same
// load. Counters: the fastest call of each and their ratio.
template <class Ours, class Anchor>
void InTurn(benchmark::State &st, const char *anchorName, Ours ours, Anchor anchor) {
    // Starts far above a real time, so the first measurement replaces it.
    double il = 1e30, other = 1e30;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        if (!ours()) st.SkipWithError("no result");
        // This one reading ends the first call and starts the second.
        const auto t1 = Clock::now();
        anchor();
        const auto t2 = Clock::now();
        // The minimum is kept because other load on the machine can only lengthen a call.
        il = std::min(il, Millis(t0, t1));
        other = std::min(other, Millis(t1, t2));
    }
    st.counters["il_ms"] = il;
    st.counters[anchorName] = other;
    // With 6 ms for the reader and 4 ms for the anchor the ratio is 1.5. The framework's own time
    // column shows both calls together and should not be compared with the single rows.
    st.counters["ratio"] = il / other;
}

void MarkSheetInTurn(benchmark::State &st) {
    Page &p = Get("sheet");
    SheetTemplate t(p.truth["rects"]);
    // The lambdas capture p and t by reference, and both outlive the loop inside InTurn.
    InTurn(st, "lept_ms", [&] { return ReadSheet(p, t); }, [&] { LeptCountBoxes(p.bin); });
}

void IlDispatch(benchmark::State &st) {
    Page &p = Get("slip");
    auto dispatch = reinterpret_cast<IL_CUST_DISPATCH_FN>(IL_GetCustFunctionTable()[6]);
    // The second field is the kind from the row's argument, 0 or 3. The rest is the same for both
    // rows.
    const IL_CUST_DISPATCH_PARAM param{20, int32_t(st.range(0)), 3, 0, 0};
    for (auto _ : st) {
        IL_IMAGE page = nullptr, field = nullptr;
        IL_CUST_DISPATCH_RESULT r{};
        r.pageOut = &page, r.fieldOut = &field;
        // A zero return alone is not enough: the row also demands a field image.
        if (dispatch(p.image, &param, &r, nullptr) != 0 || !field) st.SkipWithError("no field");
        IL_FreeImage(page);
        IL_FreeImage(field);
    }
}

// One slot-6 call of the row's kind and the slip's components in turn.
void DispatchInTurn(benchmark::State &st) {
    Page &p = Get("slip");
    auto dispatch = reinterpret_cast<IL_CUST_DISPATCH_FN>(IL_GetCustFunctionTable()[6]);
    const IL_CUST_DISPATCH_PARAM param{20, int32_t(st.range(0)), 3, 0, 0};
    InTurn(
        st, "lept_ms",
        [&] {
            IL_IMAGE page = nullptr, field = nullptr;
            IL_CUST_DISPATCH_RESULT r{};
            r.pageOut = &page, r.fieldOut = &field;
            // The verdict is stored before the images are freed, as it depends on the field
            // pointer.
            const bool ok = dispatch(p.image, &param, &r, nullptr) == 0 && field;
            IL_FreeImage(page);
            IL_FreeImage(field);
            return ok;
        },
        [&] {
            BOXA *b = pixConnCompBB(p.bin, 8);
            boxaDestroy(&b);
        });
}

void LeptSlip(benchmark::State &st) {
    Page &p = Get("slip");
    for (auto _ : st) {
        BOXA *b = pixConnCompBB(p.bin, 8);
        st.counters["components"] = boxaGetCount(b);
        boxaDestroy(&b);
    }
}

// One read of the field through the binding, released.
bool ReadField(Page &p) {
    static const IL_CASHFIELD_PARAM param{8, IL_CASHFIELD_DUPLICATE_DATE};
    IL_CASHFIELD_RESULT *r = nullptr;
    const bool ok = IL_RecognizeCashField(p.image, &r, &param) == 0;
    // IL_FreeFormResult takes the address of a void pointer, so the result goes through a copy of
    // that type. r itself is not reset and must not be used afterwards.
    void *v = r;
    IL_FreeFormResult(&v);
    return ok;
}

// Tesseract as the engine stand-in runs it for the date model: LSTM, choices
// kept, the labels as whitelist, one line, one thread.
struct DirectTess {
    PIX *pix;
    tesseract::TessBaseAPI api;
    // Opens the page from its path, so the generator's folder must still exist.
    explicit DirectTess(const Page &p) : pix(pixRead(p.path.c_str())) {
        // A null data path lets Tesseract find its language data through the environment or its
        // built-in default. Variables are set after Init.
        api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
        api.SetVariable("debug_file", "/dev/null");
        api.SetVariable("lstm_choice_mode", "2");
        api.SetVariable("tessedit_char_whitelist", "0123456789/-.");
        // Zero active levels makes OpenMP regions run on a single thread. The destructor does not
        // undo this setting.
        omp_set_max_active_levels(0);
    }
    ~DirectTess() { pixDestroy(&pix); }
    void Read() {
        api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api.SetImage(pix);
        // Comes after SetImage, which takes the resolution from the image and would replace an
        // earlier value.
        api.SetSourceResolution(300);
        api.Recognize(nullptr);
        // The text comes from new[], so the array form of unique_ptr must release it. Recognition
        // has already been done by the call above, and this only formats its result.
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        benchmark::DoNotOptimize(text.get());
        // Drops the image and the results but keeps the loaded model, so the next Read does not
        // pay for Init.
        api.Clear();
    }
};

void IlCashField(benchmark::State &st) {
    Page &p = Get("field");
    for (auto _ : st)
        if (!ReadField(p)) st.SkipWithError("no field");
}

void TessField(benchmark::State &st) {
    // Loading the model happens here, outside the timed loop.
    DirectTess tess(Get("field"));
    for (auto _ : st) tess.Read();
}

void CashFieldInTurn(benchmark::State &st) {
    Page &p = Get("field");
    DirectTess tess(p);
    InTurn(st, "tess_ms", [&] { return ReadField(p); }, [&] { tess.Read(); });
}

// The initialiser runs before main, so the library is registered and the rows exist when the
// framework starts. Pages are not made here but in Get, so a row that is filtered out costs no
// generator run.
const int kRegistered = [] {
    IL_VERSION v = {1, 105, {0, 0, 0, 0}};
    IL_Register(&v);
    benchmark::RegisterBenchmark("Il_Segment/table300", IlSegment)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lept_Morph_ConnCompBB/table300", LeptLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Il_ReadMarkTemplate/sheet208", IlMarkSheet)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lept_ConnCompBB_CountInRect/sheet208", LeptMarkSheet)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Il_Lept_InTurn/sheet208", MarkSheetInTurn)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Il_Dispatch/slip300/kind", IlDispatch)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lept_ConnCompBB/slip300", LeptSlip)->Unit(benchmark::kMillisecond);
    // The two Arg values give one row for each kind, matching the rows of Il_Dispatch.
    benchmark::RegisterBenchmark("Il_Dispatch_Lept_InTurn/slip300/kind", DispatchInTurn)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Il_RecognizeCashField/date", IlCashField)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tess_Direct/date", TessField)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Il_Tess_InTurn/date", CashFieldInTurn)->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
