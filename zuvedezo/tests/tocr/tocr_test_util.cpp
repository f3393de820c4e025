/*
 * Generates seeded text lines, has the template OCR read them and scores the result against what
 * was printed. Families supplies the table of cases, Make turns one case and a seed into text plus
 * a rendered line, and Read passes that line through slots 151 and 158 and returns a Tally.
 * Tallies are summed with Add and printed by Row under the columns of Header. RegisterOnce has to
 * run before the first Read, and the caller supplies the result struct that Read clears and
 * releases each time.
 */
#include "tocr_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace tocrtest {

namespace {
const std::string kFonts = "/usr/share/fonts/truetype/";
}  // namespace

// The table entry is untyped, so the compiler cannot check the cast; Ocr and FreeOcr must be kept
// equal to the real signatures by hand.
Ocr Slot151() { return reinterpret_cast<Ocr>(IL_GetFunctionTable()[151]); }
FreeOcr Slot158() { return reinterpret_cast<FreeOcr>(IL_GetFunctionTable()[158]); }

void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        IL_VERSION v{1, 112};
        IL_Register(&v);
    });
}

// The caller owns the returned image and frees it with IL_FreeImage. Null means that it could not
// be created.
IL_IMAGE ToImage(const tocrlines::Line &l) {
    const int type = l.channels == 3 ? IL_TYPE_RGB24 : IL_TYPE_GRAY8;
    IL_IMAGE img = IL_CreateImage(type, nullptr, uint32_t(l.width), 0, uint32_t(l.height), uint32_t(l.dpi),
                                  uint32_t(l.dpi), l.channels == 3 ? IL_FLAG_BGR : 0, 0);
    if (!img) return nullptr;
    const size_t row = size_t(l.width) * size_t(l.channels);
    for (int y = 0; y < l.height; ++y)
        std::memcpy(img->block->rows + size_t(y) * img->block->stride, &l.px[size_t(y) * row], row);
    return img;
}

const std::vector<Family> &Families() {
    // The fields are name, kind, set and fonts. The code line has no fonts because Make draws it
    // through RenderCodeLine, which takes none. The list is built once, so references into it stay
    // valid.
    static const std::vector<Family> f = {
        {"ocra-digits", 1, 0, {kFonts + "ocr-a/OCRA.ttf"}},
        {"ocra-letters", 1, 1, {kFonts + "ocr-a/OCRA.ttf"}},
        {"ocra-codes", 1, 4, {kFonts + "ocr-a/OCRA.ttf"}},
        {"italic-digits", 0, 0, {kFonts + "dejavu/DejaVuSans-Oblique.ttf"}},
        {"italic-letters", 0, 1, {kFonts + "dejavu/DejaVuSans-Oblique.ttf"}},
        {"italic-codes", 0, 4, {kFonts + "dejavu/DejaVuSans-Oblique.ttf"}},
        {"arial-digits", 2, 0, {kFonts + "liberation/LiberationSans-Regular.ttf"}},
        {"arial-letters", 2, 1, {kFonts + "liberation/LiberationSans-Regular.ttf"}},
        {"arial-codes", 2, 4, {kFonts + "liberation/LiberationSans-Regular.ttf"}},
        {"hand-prize", 4, 0, {kFonts + "fifthhorseman/dkg.ttf"}},
        {"cashier-prize", 5, 0, {kFonts + "dejavu/DejaVuSansMono.ttf"}},
        {"dates", 5, 3, {kFonts + "dejavu/DejaVuSansMono.ttf", kFonts + "wqy/wqy-microhei.ttc"}},
        {"codeline", 1, 5, {}},
    };
    return f;
}

// The result is repeatable for the same arguments. Neither dpi nor fault enters the random seed,
// so a family prints the same text for one seed under each fault and at both resolutions, which
// keeps rows comparable. Adding, removing or reordering a random draw changes the texts of
// existing seeds.
Sample Make(const Family &f, int dpi, tocrlines::Fault fault, uint32_t seed) {
    // The product wraps modulo 2^32 and spreads neighbouring seeds apart. The added term separates
    // the families: kind 2 with set 4 adds 266, kind 1 with set 4 adds 135.
    std::mt19937 rng(seed * 2654435761u + uint32_t(f.kind * 131 + f.set));
    auto pick = [&](const char32_t *from) {
        const size_t n = std::char_traits<char32_t>::length(from);
        // The distribution includes both bounds, hence n - 1; an empty string would wrap around
        // here.
        return from[std::uniform_int_distribution<size_t>(0, n - 1)(rng)];
    };
    auto len = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    Sample s;
    s.fault = fault;
    // A code line is T, nine digits, T, six to nine digits, U, four digits, D, three digits, A: 27
    // to 30 characters, five of them symbols.
    if (f.set == 5) {
        std::string code = "T";
        for (int i = 0; i < 9; ++i) code += char('0' + rng() % 10);
        code += "T";
        for (int i = 0, n = len(6, 9); i < n; ++i) code += char('0' + rng() % 10);
        code += "U";
        for (int i = 0; i < 4; ++i) code += char('0' + rng() % 10);
        code += "D";
        for (int i = 0; i < 3; ++i) code += char('0' + rng() % 10);
        code += "A";
        // The code is plain ASCII, so each byte widens to exactly one character.
        s.text.assign(code.begin(), code.end());
        s.line = tocrlines::RenderCodeLine(code, fault, seed, 300);
        return s;
    }
    if (f.set == 0) {
        for (int i = 0, n = len(6, 10); i < n; ++i) s.text += pick(U"0123456789");
    } else if (f.set == 1) {
        for (int i = 0, n = len(5, 9); i < n; ++i) s.text += pick(U"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    } else if (f.set == 4) {
        // Codes as "AB-12/34,5:6": letters, digits and the marks between them.
        s.text += pick(U"ABCDEFGHJKLMNPRSTUVWXYZ");
        s.text += pick(U"ABCDEFGHJKLMNPRSTUVWXYZ");
        s.text += U'-';
        s.text += pick(U"0123456789");
        s.text += pick(U"0123456789");
        s.text += U'/';
        s.text += pick(U"0123456789");
        s.text += pick(U"0123456789");
        s.text += U',';
        s.text += pick(U"0123456789");
        s.text += U':';
        s.text += pick(U"0123456789");
    } else {
        // This branch takes any remaining set, in the table just set 3. Its text is 12 characters
        // long: four fixed, three digits, one fixed, two digits, two fixed.
        s.text = U"中華民國";
        s.text += char32_t('1' + rng() % 2);
        s.text += pick(U"0123456789");
        s.text += pick(U"0123456789");
        s.text += U"年";
        s.text += char32_t('0' + rng() % 2);
        s.text += pick(U"123456789");
        s.text += U"月份";
    }
    // Indexed by kind, so a family with a kind above 5 needs a new entry here first.
    static const int kQ[6] = {40, 31, 39, 39, 28, 28};
    const int Q = kQ[f.kind];
    tocrlines::LineSpec spec;
    spec.fonts = f.fonts;
    spec.text = s.text;
    spec.dpi = dpi;
    // Glyphs 0.7 to 2 times the template height (smaller at 200 dpi).
    const double lo = dpi >= 300 ? 1.0 : 0.7, hi = dpi >= 300 ? 2.0 : 1.3;
    // Kind 2 at 300 dpi gives heights from 39 to 78, and at 200 dpi from 27.3 to 50.7. This draw
    // comes after those for the text, so the dpi cannot alter the text.
    spec.height = Q * std::uniform_real_distribution<double>(lo, hi)(rng);
    spec.fault = fault;
    spec.seed = seed;
    s.line = tocrlines::Render(spec);
    return s;
}

// A counter added to Tally must be added here too, or it stays at zero in summed rows.
void Tally::Add(const Tally &t) {
    lines += t.lines, exact += t.exact, chars += t.chars, right += t.right, misreads += t.misreads;
    rejects += t.rejects, symbols += t.symbols, symbolsRight += t.symbolsRight, engine += t.engine;
}

namespace {

// Edit-distance alignment of what was read against what was printed.
void Align(const std::vector<std::u32string> &want, const std::vector<std::u32string> &got, Tally &t) {
    const size_t n = want.size(), m = got.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    // The first column and row are the costs of dropping everything printed and of inserting
    // everything read.
    for (size_t i = 0; i <= n; ++i) d[i][0] = int(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = int(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)});
    // The walk goes back from the far corner along one cheapest path, trying a pairing first, then
    // a missing item, then an extra one. Printed 1 2 3 and read as 1 - 3 costs 1 and yields two
    // right and one reject.
    size_t i = n, j = m;
    while (i > 0 || j > 0) {
        // An empty item or a lone dash stands for a refusal. A dash that was really printed still
        // counts as right, because equality is tested before this flag.
        const bool rejected = j > 0 && (got[j - 1].empty() || got[j - 1] == U"-");
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)) {
            if (want[i - 1] == got[j - 1]) ++t.right;
            else if (rejected) ++t.rejects;
            else ++t.misreads;
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            ++t.rejects;  // nothing read for it
            --i;
        } else {
            // Extra readings count as misreads on top of the printed characters, so the three
            // counters can add up to more than the line's length. An extra refusal counts as
            // nothing.
            if (!rejected) ++t.misreads;  // a character that was not printed
            --j;
        }
    }
}

// These spellings are compared for equality with the text in the OCR result. Read also relies on
// each symbol name being longer than one character to tell symbols from digits.
std::u32string SymbolText(char32_t c) {
    switch (c) {
    case U'T': return U"Transit";
    case U'U': return U"On-US";
    case U'A': return U"Amount";
    case U'D': return U"Dash";
    default: return std::u32string(1, c);
    }
}

// Counts the lines of the record file that begin with the word. An unset or empty variable, or a
// file that cannot be opened, gives 0. The count covers the whole file, so callers compare two
// calls.
int RecordLines(const char *word) {
    const char *path = std::getenv("ROZAZOVA_RECORD");
    if (!path || !*path) return 0;
    std::ifstream in(path);
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so the word
    // further along does not count.
    for (std::string l; std::getline(in, l);) n += l.rfind(word, 0) == 0;
    return n;
}

}  // namespace

// Builds the request for the family and fault, runs the OCR, copies its items into strings, aligns
// them with the printed text and releases the result. With shown given, it also receives the
// printed and the read line as UTF-8.
Tally Read(const Family &f, const Sample &s, IL_TEMPLATE_OCR_RESULT *res, std::string *shown) {
    Tally t;
    t.lines = 1;
    // This drops whatever pointers the struct held, so it must not still own an earlier result;
    // the release at the end of each call ensures that between reads.
    std::memset(res, 0, sizeof *res);
    IL_IMAGE img = ToImage(s.line);
    // One set entry per printed character. The request keeps just a pointer to this vector, so it
    // must live until the slot returns.
    std::vector<int32_t> sets(s.text.size(), f.set);
    IL_TEMPLATE_OCR_PARAM req{};
    req.minSize = 2;
    req.maxAspect = 1.3f;
    req.kind = f.kind;
    // Set 4 passes no list at all and turns on mergeWide instead.
    req.setCount = f.set == 4 ? 0 : int32_t(sets.size());
    req.setList = f.set == 4 ? nullptr : sets.data();
    req.mergeWide = f.set == 4 ? 1 : 0;
    req.deskew = s.fault == tocrlines::Fault::Tilt;
    // Taken before the OCR runs, so the later difference holds just the record lines this read
    // added.
    const int before = f.set == 5 ? RecordLines("classify16") : 0;
    Slot151()(img, res, &req, s.fault == tocrlines::Fault::Touching);
    IL_FreeImage(img);
    std::vector<std::u32string> want, got;
    if (f.set == 5) {
        t.engine = RecordLines("classify16") - before;
        for (char32_t c : s.text) want.push_back(SymbolText(c));
        for (int i = 0; i < res->count; ++i) {
            std::u32string x;
            // Bounded at 64 because a full text field may have no terminator.
            for (int k = 0; k < 64 && res->text[i][k]; ++k) x += char32_t(res->text[i][k]);
            got.push_back(x);
        }
        for (char32_t c : s.text)
            if (!(c >= U'0' && c <= U'9')) ++t.symbols;
    } else {
        for (char32_t c : s.text) want.push_back(std::u32string(1, c));
        // The first code of each item is compared; a zero becomes an empty string, which Align
        // treats as a refusal.
        for (int i = 0; i < res->count; ++i)
            got.push_back(res->code[i][0] ? std::u32string(1, char32_t(res->code[i][0])) : std::u32string());
    }
    t.chars = int(want.size());
    if (shown) {
        // Encodes up to three bytes, enough for the characters Make prints. U+5E74, for example,
        // becomes E5 B9 B4.
        auto utf8 = [](const std::u32string &u) {
            std::string o;
            for (char32_t c : u) {
                if (c < 0x80) o += char(c);
                else if (c < 0x800) o += char(0xC0 | (c >> 6)), o += char(0x80 | (c & 0x3F));
                else o += char(0xE0 | (c >> 12)), o += char(0x80 | ((c >> 6) & 0x3F)), o += char(0x80 | (c & 0x3F));
            }
            return o;
        };
        *shown = "want";
        for (const auto &w : want) *shown += " " + utf8(w);
        *shown += "\n got";
        for (const auto &g : got) *shown += " " + (g.empty() ? std::string("?") : utf8(g));
    }
    Tally a;
    Align(want, got, a);
    t.right = a.right, t.misreads = a.misreads, t.rejects = a.rejects;
    // True only when number, order and content of the items all agree.
    t.exact = want == got;
    if (f.set == 5) {
        // Symbols right: printed symbols found among the read items in order.
        size_t j = 0;
        for (const std::u32string &w : want) {
            // One-character entries are digits, which Align has already scored.
            if (w.size() == 1) continue;
            for (size_t k = j; k < got.size(); ++k)
                if (got[k] == w) {
                    ++t.symbolsRight;
                    // The search resumes after the match, so one read item cannot serve two
                    // printed symbols. A symbol that is not found leaves j alone, and later ones
                    // can still match.
                    j = k + 1;
                    break;
                }
        }
    }
    Slot158()(res);
    return t;
}

std::string Header() {
    // The column widths repeat those of the format in Row; change both together.
    return "family          dpi fault     lines exact  chars  right misread reject  right%  misr%  sym  symOK engine";
}

std::string Row(const char *family, int dpi, const char *fault, const Tally &t) {
    char b[256];
    // A tally without characters prints 0 percent instead of dividing by zero.
    std::snprintf(b, sizeof b, "%-15s %3d %-9s %5d %5d %6d %6d %7d %6d %6.1f%% %5.2f%% %4d %6d %6d", family, dpi, fault,
                  t.lines, t.exact, t.chars, t.right, t.misreads, t.rejects, t.chars ? 100.0 * t.right / t.chars : 0.0,
                  t.chars ? 100.0 * t.misreads / t.chars : 0.0, t.symbols, t.symbolsRight, t.engine);
    return b;
}

}  // namespace tocrtest
