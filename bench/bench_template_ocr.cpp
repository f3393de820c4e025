// Template OCR beside Tesseract on the blackbox's cropped lines: OCR-A digits,
// Arial letters, letter-and-digit codes, dates and code lines (16 seeded lines
// each, clean and faulted). IL_TemplateOCR runs through slot 151 and reads its
// templates on every call; Tesseract runs its LSTM engine on one thread in
// single-line mode with the set's characters as whitelist (chi_tra for dates).
// Afterwards: the template-reading share of a call, both accuracy rates side
// by side, and the library's heap over 1,000 calls.
#include <malloc.h>
#include <unistd.h>
#include <tesseract/baseapi.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tocr_test_util.h"

using namespace tocrtest;
using tocrlines::Fault;

namespace {

// The position in this list is the benchmark argument: Sets() keeps the same order, so a longer or
// shorter list also needs the DenseRange(0, 4) of both benchmarks changed. Each name has to match
// a family exactly, or Named aborts.
const char *const kFamilies[] = {"ocra-digits", "arial-letters", "ocra-codes", "dates", "codeline"};
constexpr int kLines = 16;

// Set keeps the address of the result for the whole run, so Families() has to hand out elements
// that outlive the call.
const Family &Named(const char *name) {
    for (const Family &f : Families())
        if (std::strcmp(f.name, name) == 0) return f;
    std::abort();
}

// Declared ahead because the warm-up in Sets() calls it.
std::u32string TessRead(const Family &f, const Sample &s);

// samples[i] and images[i] are the same line, and the benchmarks index both with one counter. The
// images are released only at the end of main.
struct Set {
    const Family *family;
    std::vector<Sample> samples;
    std::vector<IL_IMAGE> images;
};

// Built on the first call and shared afterwards. The benchmarks call it before their timing loops,
// so neither the rendering nor the warm-up is timed.
std::vector<Set> &Sets() {
    static std::vector<Set> sets = [] {
        RegisterOnce();
        std::vector<Set> v;
        for (const char *name : kFamilies) {
            Set s{&Named(name), {}, {}};
            for (int i = 0; i < kLines; ++i) {
                const Fault fault = tocrlines::kFaults[size_t(i) % 9];
                // A skipped line leaves the set shorter than kLines, which is why later loops go
                // by samples.size(). The seed comes from i, so the lines after a skipped one keep
                // their own seeds.
                if (s.family->set == 5 && fault == Fault::Touching) continue;
                s.samples.push_back(Make(*s.family, 300, fault, uint32_t(2000 + i)));
                s.images.push_back(ToImage(s.samples.back().line));
            }
            v.push_back(std::move(s));
        }
        return v;
    }();
    // The second static is initialised after the first, so the sets are complete here. The lambda
    // uses them directly; calling Sets() from it would re-enter an initialisation still in
    // progress.
    static bool warm = [] {
        // Engines load their models on first use: not part of a line's time.
        static IL_TEMPLATE_OCR_RESULT res;
        for (Set &s : sets) {
            Read(*s.family, s.samples[0], &res);
            TessRead(*s.family, s.samples[0]);
        }
        return true;
    }();
    (void)warm;
    return sets;
}

// A null result tells Tess to leave the whitelist unset. Set 5 allows digits only, matching the
// characters TessRight counts for it.
const char *Whitelist(const Family &f) {
    switch (f.set) {
    case 0: return "0123456789";
    case 1: return "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    case 4: return "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/,:";
    case 5: return "0123456789";
    default: return nullptr;  // dates: the language's own characters
    }
}

// One engine for each set number, made on first use and kept. Language and whitelist are fixed at
// that moment, so families with the same number share them, and a number above 5 would need a
// larger array.
tesseract::TessBaseAPI &Tess(const Family &f) {
    static std::unique_ptr<tesseract::TessBaseAPI> apis[6];
    auto &api = apis[f.set];
    if (!api) {
        api.reset(new tesseract::TessBaseAPI);
        if (api->Init(nullptr, f.set == 3 ? "chi_tra" : "eng", tesseract::OEM_LSTM_ONLY) != 0) std::abort();
        api->SetVariable("debug_file", "/dev/null");
        if (const char *w = Whitelist(f)) api->SetVariable("tessedit_char_whitelist", w);
        api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    }
    return *api;
}

// Decodes UTF-8 and drops spaces and newlines, so only printed characters are compared. E5 B9 B4,
// for example, has n = 2: 5, then 5 << 6 | 39 = 179, then 179 << 6 | 34 = 5E74 (all hex). A null
// pointer gives an empty string.
std::u32string Utf32(const char *s) {
    std::u32string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); p && *p;) {
        char32_t c = *p;
        int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= n == 0 ? 0x7F : n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07;
        ++p;
        // The test of *p stops a sequence cut short at the terminator instead of reading past it.
        for (int i = 0; i < n && *p; ++i, ++p) c = (c << 6) | (*p & 0x3F);
        if (c != U' ' && c != U'\n') out += c;
    }
    return out;
}

std::u32string TessRead(const Family &f, const Sample &s) {
    tesseract::TessBaseAPI &api = Tess(f);
    const tocrlines::Line &l = s.line;
    std::vector<uint8_t> gray(size_t(l.width) * size_t(l.height));
    // Colour lines take the smallest channel, so coloured ink stays dark: (200, 30, 40) becomes
    // 30. Any channel count but 1 is read as three bytes a pixel.
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = l.channels == 1 ? l.px[i] : std::min({l.px[3 * i], l.px[3 * i + 1], l.px[3 * i + 2]});
    api.SetImage(gray.data(), l.width, l.height, 1, l.width);
    api.SetSourceResolution(l.dpi);
    // The text is a new[] array owned by the caller, so it stays valid after Clear().
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.Clear();
    return Utf32(text.get());
}

// Printed characters Tesseract got right (code lines: digits only, it has no symbols).
int TessRight(const Family &f, const Sample &s, const std::u32string &got, int &chars) {
    std::u32string want;
    for (char32_t c : s.text)
        if (f.set != 5 || (c >= U'0' && c <= U'9')) want += c;
    chars += int(want.size());
    // d[i][j] is the longest common subsequence of the first i wanted and first j read characters.
    // "1234" read as "1294" scores 3, and one wrong or missing character does not spoil those
    // after it. Extra characters cost nothing: "12934" scores 4.
    std::vector<std::vector<int>> d(want.size() + 1, std::vector<int>(got.size() + 1, 0));
    for (size_t i = 1; i <= want.size(); ++i)
        for (size_t j = 1; j <= got.size(); ++j)
            d[i][j] = std::max({d[i - 1][j], d[i][j - 1], d[i - 1][j - 1] + (want[i - 1] == got[j - 1])});
    return d[want.size()][got.size()];
}

// The request points into the caller's vector, which must stay alive and unchanged until the call
// has returned. The list holds one entry for each expected character; set 4 passes no list and
// turns on mergeWide instead.
IL_TEMPLATE_OCR_PARAM Request(const Family &f, const Sample &s, std::vector<int32_t> &sets) {
    sets.assign(s.text.size(), f.set);
    IL_TEMPLATE_OCR_PARAM req{};
    req.minSize = 2, req.maxAspect = 1.3f, req.kind = f.kind;
    req.setCount = f.set == 4 ? 0 : int32_t(sets.size());
    req.setList = f.set == 4 ? nullptr : sets.data();
    req.mergeWide = f.set == 4;
    req.deskew = s.fault == Fault::Tilt;
    return req;
}

void BM_TemplateOcr(benchmark::State &state) {
    Set &set = Sets()[size_t(state.range(0))];
    static IL_TEMPLATE_OCR_RESULT res;
    std::vector<int32_t> sets;
    size_t i = 0;
    // A timed pass covers building the request, clearing the result and slot 158 as well as the
    // recognition itself.
    for (auto _ : state) {
        const Sample &s = set.samples[i % set.samples.size()];
        const IL_TEMPLATE_OCR_PARAM req = Request(*set.family, s, sets);
        std::memset(&res, 0, sizeof res);
        benchmark::DoNotOptimize(Slot151()(set.images[i % set.images.size()], &res, &req, s.fault == Fault::Touching));
        Slot158()(&res);
        ++i;
    }
    state.SetLabel(set.family->name);
}
BENCHMARK(BM_TemplateOcr)->DenseRange(0, 4)->ArgName("family")->Unit(benchmark::kMillisecond);

void BM_Tesseract(benchmark::State &state) {
    Set &set = Sets()[size_t(state.range(0))];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TessRead(*set.family, set.samples[i % set.samples.size()]));
        ++i;
    }
    state.SetLabel(set.family->name);
}
BENCHMARK(BM_Tesseract)->DenseRange(0, 4)->ArgName("family")->Unit(benchmark::kMillisecond);

// Mean wall time of n calls, with n above zero. The steady clock is unaffected by changes to the
// system time.
double MsPerCall(const std::function<void()> &f, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
}

void Report() {
    static IL_TEMPLATE_OCR_RESULT res;
    std::printf("\n%-14s %10s %10s %7s %9s %9s %9s\n", "family", "tocr ms", "tess ms", "ratio", "templates", "tocr ok%",
                "tess ok%");
    for (Set &set : Sets()) {
        const Family &f = *set.family;
        std::vector<int32_t> sets;
        double tocr = 0, tess = 0;
        int tessRight = 0, tessChars = 0;
        for (size_t i = 0; i < set.samples.size(); ++i) {
            const Sample &s = set.samples[i];
            const IL_TEMPLATE_OCR_PARAM req = Request(f, s, sets);
            tocr += MsPerCall([&] {
                std::memset(&res, 0, sizeof res);
                Slot151()(set.images[i], &res, &req, s.fault == Fault::Touching);
                Slot158()(&res);
            }, 3);
            std::u32string read;
            tess += MsPerCall([&] { read = TessRead(f, s); }, 1);
            tessRight += TessRight(f, s, read, tessChars);
        }
        // Each sum holds one mean per line, so dividing by the number of lines weighs them
        // equally.
        tocr /= double(set.samples.size()), tess /= double(set.samples.size());
        // Template reading: a call on a blank line of the same size builds the
        // same template store and finds nothing else to do.
        tocrlines::Line blank = set.samples[0].line;
        std::fill(blank.px.begin(), blank.px.end(), uint8_t(245));
        IL_IMAGE b = ToImage(blank);
        const IL_TEMPLATE_OCR_PARAM req = Request(f, set.samples[0], sets);
        const double store = MsPerCall([&] {
            std::memset(&res, 0, sizeof res);
            Slot151()(b, &res, &req, 0);
        }, 5);
        IL_FreeImage(b);
        // Accuracy is read in a separate pass, so scoring adds nothing to the times above.
        Tally t;
        for (const Sample &s : set.samples) t.Add(Read(f, s, &res));
        // The code line shows 0 for the template share instead of a measured value. Elsewhere, a
        // blank call of 2 ms against a mean of 8 ms prints 25%. max(1, ...) avoids dividing by
        // zero when nothing was counted.
        std::printf("%-14s %10.2f %10.2f %7.3f %8.0f%% %8.1f%% %8.1f%%\n", f.name, tocr, tess, tocr / tess,
                    f.set == 5 ? 0.0 : 100.0 * store / tocr, 100.0 * t.right / std::max(1, t.chars),
                    100.0 * tessRight / std::max(1, tessChars));
    }
    // Heap of the process over 1,000 calls (after a warm-up of 100).
    Set &set = Sets()[0];
    std::vector<int32_t> sets;
    auto call = [&](int i) {
        const Sample &s = set.samples[size_t(i) % set.samples.size()];
        const IL_TEMPLATE_OCR_PARAM req = Request(*set.family, s, sets);
        std::memset(&res, 0, sizeof res);
        Slot151()(set.images[size_t(i) % set.images.size()], &res, &req, 0);
        Slot158()(&res);
    };
    // The warm-up lets one-time allocations happen before the first reading, so they do not show
    // as growth.
    for (int i = 0; i < 100; ++i) call(i);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) call(i);
    const size_t after = mallinfo2().uordblks;
    // Both sizes are cast before subtracting, since an unsigned difference would wrap if the heap
    // had shrunk.
    std::printf("heap in use: %zu bytes before, %zu after 1,000 calls (%+lld)\n", before, after,
                (long long)after - (long long)before);
}

}  // namespace

int main(int argc, char **argv) {
    // OpenMP reads its limit when it loads: run again with it set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Runs before the images are released below, because it recognises them again.
    Report();
    benchmark::Shutdown();
    for (Set &s : Sets())
        for (IL_IMAGE i : s.images) IL_FreeImage(i);
    return 0;
}
