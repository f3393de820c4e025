/* Recognition over Tesseract's LSTM engine and Leptonica: added blocks are
 * read alone; whole pages get ruled tables (line morphology, each cell read
 * alone), pictures and text blocks. One OpenMP thread per call. */
#include <leptonica/allheaders.h>
#include <omp.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <cwctype>
#include <regex>

#include "fre_internal.h"

namespace fre {
namespace {

struct LanguageName {
    const char32_t *name;
    const char *code;
    bool leads;  /* the script goes first in Tesseract's list */
};
const LanguageName kLanguages[] = {
    {U"English", "eng", false},       {U"ChinesePRC", "chi_sim", true}, {U"ChineseTaiwan", "chi_tra", true},
    {U"Japanese", "jpn", true},       {U"Korean", "kor", true},         {U"German", "deu", false},
    {U"French", "fra", false},        {U"Italian", "ita", false},       {U"Spanish", "spa", false},
    {U"PortugueseBrazilian", "por", false}, {U"Polish", "pol", false},  {U"Russian", "rus", false},
    {U"Turkish", "tur", false},       {U"Arabic", "ara", true},         {U"Vietnamese", "vie", false},
};

std::string TessData() {
    const char *p = getenv("TESSDATA_PREFIX");
    return p ? std::string(p) : std::string("/usr/share/tesseract-ocr/5/tessdata");
}

bool HasData(const char *code) {
    struct stat st;
    return stat((TessData() + "/" + code + ".traineddata").c_str(), &st) == 0;
}

std::vector<std::u32string> Split(const std::u32string &s) {
    std::vector<std::u32string> out;
    size_t start = 0;
    for (;;) {
        size_t c = s.find(U',', start);
        out.push_back(s.substr(start, c == std::u32string::npos ? c : c - start));
        if (c == std::u32string::npos) return out;
        start = c + 1;
    }
}

/* Tesseract's language text for engine names; empty when one is unknown. */
std::string TessCodes(const std::u32string &names) {
    std::string lead, rest;
    for (const auto &n : Split(names)) {
        const LanguageName *found = nullptr;
        for (const auto &l : kLanguages)
            if (n == l.name && HasData(l.code)) found = &l;
        if (!found) return "";
        std::string &to = found->leads ? lead : rest;
        if (to.find(found->code) != std::string::npos) continue;
        to += (to.empty() ? "" : "+") + std::string(found->code);
    }
    return lead.empty() ? rest : rest.empty() ? lead : lead + "+" + rest;
}

/* OCR-A and OCR-B read as their character sets. */
std::string Whitelist(int textTypes) {
    if (textTypes & 32) return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>-/.,:*+'\"{}|";
    if (textTypes & 64) return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz<>-/.,:*+&%$#!?()";
    if (textTypes & (128 | 256)) return "0123456789ABCD";
    return "";
}

class OneThread {
public:
    OneThread() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
    ~OneThread() { omp_set_max_active_levels(levels_); }

private:
    int levels_;
};

std::mutex g_tessLock;
std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> g_apis;

tesseract::TessBaseAPI *Api(const RecognizerData &rec) {
    std::string codes = TessCodes(rec.language);
    if (codes.empty()) codes = "eng";
    auto &api = g_apis[codes];
    if (!api) {
        api.reset(new tesseract::TessBaseAPI);
        if (api->Init(nullptr, codes.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            api.reset();
            return nullptr;
        }
        api->SetVariable("debug_file", "/dev/null");
    }
    /* the LSTM's other choices cost time: asked for only when variants are kept */
    api->SetVariable("lstm_choice_mode", rec.keepCharVariants || rec.keepWordVariants ? "2" : "0");
    api->SetVariable("tessedit_char_whitelist", Whitelist(rec.textTypes).c_str());
    return api.get();
}

using tesseract::RIL_BLOCK;
using tesseract::RIL_PARA;
using tesseract::RIL_SYMBOL;
using tesseract::RIL_TEXTLINE;
using tesseract::RIL_WORD;

Box4 BoxOf(tesseract::ResultIterator &it, tesseract::PageIteratorLevel level) {
    int l = 0, t = 0, r = 0, b = 0;
    it.BoundingBox(level, &l, &t, &r, &b);
    return {l, t, r - 1, b - 1};
}

std::u32string TextOf(tesseract::ResultIterator &it, tesseract::PageIteratorLevel level) {
    std::unique_ptr<char[]> t(it.GetUTF8Text(level));
    return t ? FromUtf8(t.get()) : std::u32string();
}

CharData Symbol(tesseract::ResultIterator &it, const RecognizerData &rec) {
    CharData c;
    c.box = BoxOf(it, RIL_SYMBOL);
    std::u32string best = TextOf(it, RIL_SYMBOL);
    int conf = int(it.Confidence(RIL_SYMBOL) + 0.5f);
    c.suspicious = conf < 60;
    /* the best reading always; the others only when kept */
    c.variants.push_back({best, conf});
    if (!rec.keepCharVariants) return c;
    tesseract::ChoiceIterator choice(it);
    do {
        const char *alt = choice.GetUTF8Text();
        if (alt && FromUtf8(alt) != best) c.variants.push_back({FromUtf8(alt), int(choice.Confidence() + 0.5f)});
    } while (choice.Next());
    return c;
}

/* Walks the paragraphs from the iterator's place up to the end of the
 * current block (or to the end when `oneBlock` is false); true when it
 * stopped at the start of another block. */
bool ReadParagraphs(tesseract::ResultIterator &it, const RecognizerData &rec, bool oneBlock,
                    std::vector<ParagraphData> &out) {
    bool first = true;
    do {
        if (!first && oneBlock && it.IsAtBeginningOf(RIL_BLOCK)) return true;
        if (it.Empty(RIL_WORD)) continue;
        first = false;
        if (it.IsAtBeginningOf(RIL_PARA)) {
            out.emplace_back();
            out.back().box = BoxOf(it, RIL_PARA);
        }
        if (out.empty()) continue;
        ParagraphData &p = out.back();
        if (it.IsAtBeginningOf(RIL_TEXTLINE)) {
            if (!p.chars.empty()) {
                p.text += U'\n';
                p.chars.push_back(CharData{p.chars.back().box, false, {}});
            }
            Box4 lb = BoxOf(it, RIL_TEXTLINE);
            int x1, y1, x2, y2;
            it.Baseline(RIL_TEXTLINE, &x1, &y1, &x2, &y2);
            p.lines.push_back({int(p.chars.size()), 0, lb.l, lb.t, lb.r, lb.b, y1});
        } else if (it.IsAtBeginningOf(RIL_WORD) && !p.chars.empty()) {
            p.text += U' ';
            p.chars.push_back(CharData{p.chars.back().box, false, {}});
        }
        /* one word */
        WordData w;
        w.first = int(p.chars.size());
        w.box = BoxOf(it, RIL_WORD);
        w.text = TextOf(it, RIL_WORD);
        WordVariantData best{w.text, int(it.Confidence(RIL_WORD) + 0.5f), {}};
        RecognizerData all = rec;
        all.keepCharVariants = rec.keepCharVariants || rec.keepWordVariants;
        do {
            CharData c = Symbol(it, all);
            best.chars.push_back(c);
            if (!rec.keepCharVariants) c.variants.resize(1);
            p.chars.push_back(c);
        } while (!it.IsAtFinalElement(RIL_WORD, RIL_SYMBOL) && it.Next(RIL_SYMBOL));
        p.text += w.text;
        if (rec.keepWordVariants) {
            /* a second reading: the weakest character's next choice */
            WordVariantData alt = best;
            int weakest = -1;
            for (size_t i = 0; i < alt.chars.size(); ++i)
                if (alt.chars[i].variants.size() > 1 &&
                    (weakest < 0 || alt.chars[i].variants[0].second < alt.chars[size_t(weakest)].variants[0].second))
                    weakest = int(i);
            w.variants.push_back(best);
            if (weakest >= 0) {
                std::u32string t;
                for (size_t i = 0; i < alt.chars.size(); ++i)
                    t += alt.chars[i].variants.empty() ? U"" : alt.chars[i].variants[i == size_t(weakest) ? 1 : 0].first;
                std::swap(alt.chars[size_t(weakest)].variants[0], alt.chars[size_t(weakest)].variants[1]);
                alt.text = t;
                alt.confidence = alt.chars[size_t(weakest)].variants[0].second;
                w.variants.push_back(alt);
            }
        }
        p.words.push_back(std::move(w));
        p.lines.back()[1] = int(p.chars.size()) - p.lines.back()[0];
    } while (it.Next(RIL_WORD));
    return false;
}

void Shift(Box4 &b, int dx, int dy) {
    b.l += dx, b.r += dx, b.t += dy, b.b += dy;
}

void Shift(std::vector<ParagraphData> &paras, size_t from, int dx, int dy) {
    for (size_t i = from; i < paras.size(); ++i) {
        ParagraphData &p = paras[i];
        Shift(p.box, dx, dy);
        for (auto &c : p.chars) Shift(c.box, dx, dy);
        for (auto &w : p.words) {
            Shift(w.box, dx, dy);
            for (auto &v : w.variants)
                for (auto &c : v.chars) Shift(c.box, dx, dy);
        }
        for (auto &l : p.lines) {
            l[2] += dx, l[4] += dx, l[3] += dy, l[5] += dy, l[6] += dy;
        }
    }
}

/* A region is read cut out with a white margin: Tesseract misses text that
 * touches the edge of a rectangle of a larger image. */
bool Read(PIX *image, const Box4 *box, const RecognizerData &rec, tesseract::PageSegMode mode,
          std::vector<ParagraphData> &out) {
    tesseract::TessBaseAPI *api = Api(rec);
    if (!api) return false;
    const int margin = 32;
    PIX *cut = nullptr;
    int dx = 0, dy = 0;
    if (box) {
        int l = std::max(0, box->l), t = std::max(0, box->t);
        int r = std::min(int(pixGetWidth(image)) - 1, box->r), b = std::min(int(pixGetHeight(image)) - 1, box->b);
        if (r < l || b < t) return true;
        BOX *area = boxCreate(l, t, r - l + 1, b - t + 1);
        PIX *part = pixClipRectangle(image, area, nullptr);
        boxDestroy(&area);
        cut = part ? pixAddBorder(part, margin, pixGetDepth(part) == 32 ? 0xffffff00 : 255) : nullptr;
        pixDestroy(&part);
        if (!cut) return false;
        pixCopyResolution(cut, image);
        dx = l - margin;
        dy = t - margin;
    }
    api->SetPageSegMode(mode);
    api->SetImage(cut ? cut : image);
    bool ok = api->Recognize(nullptr) == 0;
    const size_t from = out.size();
    std::unique_ptr<tesseract::ResultIterator> it(ok ? api->GetIterator() : nullptr);
    if (it && !it->Empty(RIL_WORD)) ReadParagraphs(*it, rec, false, out);
    it.reset();
    api->Clear();
    if (cut) {
        Shift(out, from, dx, dy);
        pixDestroy(&cut);
    }
    return ok;
}

PIX *Grey(PIX *image) { return pixGetDepth(image) == 8 ? pixClone(image) : pixConvertTo8(image, 0); }

/* Positions where a line mask covers most of a strip, merged when adjacent. */
std::vector<int> Edges(PIX *mask, bool rows, int minCover) {
    std::vector<int> out;
    const int w = int(pixGetWidth(mask)), h = int(pixGetHeight(mask));
    NUMA *na = rows ? pixCountPixelsByRow(mask, nullptr) : pixCountPixelsByColumn(mask);
    const int n = rows ? h : w;
    int runStart = -1;
    for (int i = 0; i <= n; ++i) {
        l_float32 v = 0;
        if (i < n) numaGetFValue(na, i, &v);
        bool on = i < n && v >= minCover;
        if (on && runStart < 0) runStart = i;
        if (!on && runStart >= 0) {
            out.push_back((runStart + i - 1) / 2);
            runStart = -1;
        }
    }
    numaDestroy(&na);
    return out;
}

/* A cell read alone has no line to tell c from C: letters of one shape in
 * both cases take theirs from their height against the table's tallest
 * letters. */
void SettleCase(std::vector<CellData> &cells) {
    static const std::u32string kSameShape = U"cosuvwxzCOSUVWXZ";
    static const std::u32string kTall = U"bdfhklt";
    int tall = 0;
    auto each = [&](auto f) {
        for (auto &c : cells)
            for (auto &p : c.content->paragraphs) f(p);
    };
    each([&](ParagraphData &p) {
        for (size_t i = 0; i < p.chars.size() && i < p.text.size(); ++i) {
            char32_t ch = p.text[i];
            bool sure = kTall.find(ch) != std::u32string::npos ||
                        (ch >= U'A' && ch <= U'Z' && kSameShape.find(ch) == std::u32string::npos);
            if (sure) tall = std::max(tall, p.chars[i].box.b - p.chars[i].box.t + 1);
        }
    });
    if (tall <= 0) return;
    each([&](ParagraphData &p) {
        for (size_t i = 0; i < p.chars.size() && i < p.text.size(); ++i) {
            char32_t ch = p.text[i];
            if (kSameShape.find(ch) == std::u32string::npos) continue;
            const bool lower = (p.chars[i].box.b - p.chars[i].box.t + 1) * 100 < tall * 85;
            char32_t want = lower ? char32_t(towlower(wint_t(ch))) : char32_t(towupper(wint_t(ch)));
            if (want == ch) continue;
            p.text[i] = want;
            for (auto &w : p.words)
                if (int(i) >= w.first && size_t(int(i) - w.first) < w.text.size()) w.text[i - size_t(w.first)] = want;
            if (!p.chars[i].variants.empty()) p.chars[i].variants[0].first = std::u32string(1, want);
        }
    });
}

struct FoundTable {
    Box4 box;
    std::vector<CellData> cells;
};

std::vector<FoundTable> FindTables(PIX *grey, int dpi, const RecognizerData &rec) {
    std::vector<FoundTable> tables;
    PIX *bin = pixConvertTo1(grey, 160);
    const int len = std::max(40, (dpi > 0 ? dpi : 300) / 3);
    PIX *hor = pixOpenBrick(nullptr, bin, len, 1);
    PIX *ver = pixOpenBrick(nullptr, bin, 1, len);
    PIX *lines = pixOr(nullptr, hor, ver);
    PIX *joined = pixDilateBrick(nullptr, lines, 5, 5);
    BOXA *boxes = pixConnComp(joined, nullptr, 8);
    for (int i = 0; boxes && i < boxaGetCount(boxes); ++i) {
        l_int32 x, y, w, h;
        boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
        if (w < len || h < len) continue;
        BOX *b = boxCreate(x, y, w, h);
        PIX *hs = pixClipRectangle(hor, b, nullptr), *vs = pixClipRectangle(ver, b, nullptr);
        boxDestroy(&b);
        std::vector<int> ys = Edges(hs, true, w / 2), xs = Edges(vs, false, h / 2);
        if (ys.size() >= 2 && xs.size() >= 2) {
            FoundTable t;
            t.box = {x, y, x + w - 1, y + h - 1};
            for (size_t r = 0; r + 1 < ys.size(); ++r) {
                for (size_t c = 0; c + 1 < xs.size();) {
                    /* a cell runs on while no rule separates it from the next column */
                    size_t end = c + 1;
                    while (end + 1 < xs.size()) {
                        BOX *strip = boxCreate(xs[end] - 2, ys[r] + 3, 5, std::max(1, ys[r + 1] - ys[r] - 6));
                        l_int32 count = 0;
                        PIX *part = pixClipRectangle(vs, strip, nullptr);
                        if (part) pixCountPixels(part, &count, nullptr);
                        pixDestroy(&part);
                        boxDestroy(&strip);
                        if (count > 0) break;
                        ++end;
                    }
                    CellData cell;
                    cell.box = {x + xs[c], y + ys[r], x + xs[end], y + ys[r + 1]};
                    cell.content = std::make_shared<BlockData>();
                    cell.content->box = cell.box;
                    const int inset = 6;
                    Box4 inner{cell.box.l + inset, cell.box.t + inset, cell.box.r - inset, cell.box.b - inset};
                    Read(grey, &inner, rec, tesseract::PSM_SINGLE_BLOCK, cell.content->paragraphs);
                    t.cells.push_back(std::move(cell));
                    c = end;
                }
            }
            SettleCase(t.cells);
            tables.push_back(std::move(t));
        }
        pixDestroy(&hs);
        pixDestroy(&vs);
    }
    boxaDestroy(&boxes);
    pixDestroy(&joined);
    pixDestroy(&lines);
    pixDestroy(&ver);
    pixDestroy(&hor);
    pixDestroy(&bin);
    return tables;
}

}  // namespace

void ReleaseRecognisers() {
    std::lock_guard<std::mutex> lock(g_tessLock);
    for (auto &a : g_apis)
        if (a.second) a.second->End();
    g_apis.clear();
}

const std::vector<std::u32string> &KnownLanguages() {
    static const std::vector<std::u32string> names = [] {
        std::vector<std::u32string> n;
        for (const auto &l : kLanguages)
            if (HasData(l.code)) n.push_back(l.name);
        return n;
    }();
    return names;
}

bool LanguageKnown(const std::u32string &names) { return !names.empty() && !TessCodes(names).empty(); }

bool RecogniseAddedBlocks(PageData &page) {
    std::lock_guard<std::mutex> lock(g_tessLock);
    OneThread one;
    PIX *grey = Grey(page.image);
    bool ok = true;
    for (auto &b : page.blocks) {
        if (!b->added) continue;
        b->paragraphs.clear();
        ok = ok && Read(grey, &b->box, b->recognizer, tesseract::PSM_SINGLE_BLOCK, b->paragraphs);
    }
    pixDestroy(&grey);
    return ok;
}

bool AnalyseAndRecognise(PageData &page, const RecognizerData &rec, const LayoutOptions &options) {
    std::lock_guard<std::mutex> lock(g_tessLock);
    OneThread one;
    PIX *grey = Grey(page.image);
    std::vector<std::shared_ptr<BlockData>> blocks;
    PIX *rest = pixCopy(nullptr, grey);
    if (options.tables) {
        for (auto &t : FindTables(grey, page.dpiX, rec)) {
            auto b = std::make_shared<BlockData>();
            b->type = kTableBlock;
            b->box = t.box;
            b->cells = std::move(t.cells);
            blocks.push_back(b);
            BOX *area = boxCreate(t.box.l, t.box.t, t.box.r - t.box.l + 1, t.box.b - t.box.t + 1);
            pixSetInRectArbitrary(rest, area, 255);
            boxDestroy(&area);
        }
    }
    tesseract::TessBaseAPI *api = Api(rec);
    bool ok = api != nullptr;
    if (ok) {
        api->SetPageSegMode(tesseract::PSM_AUTO);
        api->SetImage(rest);
        ok = api->Recognize(nullptr) == 0;
    }
    std::unique_ptr<tesseract::ResultIterator> it(ok ? api->GetIterator() : nullptr);
    if (it && !it->Empty(RIL_BLOCK)) {
        for (bool more = true; more;) {
            const tesseract::PolyBlockType type = it->BlockType();
            if (tesseract::PTIsTextType(type)) {
                auto b = std::make_shared<BlockData>();
                b->box = BoxOf(*it, RIL_BLOCK);
                b->recognizer = rec;
                more = ReadParagraphs(*it, rec, true, b->paragraphs);
                if (!b->paragraphs.empty()) blocks.push_back(b);
                continue;
            }
            if (tesseract::PTIsImageType(type) && options.pictures) {
                auto b = std::make_shared<BlockData>();
                b->type = kPictureBlock;
                b->box = BoxOf(*it, RIL_BLOCK);
                blocks.push_back(b);
            }
            more = it->Next(RIL_BLOCK);
        }
    }
    /* reading order: top to bottom, then left to right */
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto &a, const auto &b) {
        if (a->box.b < b->box.t) return true;
        if (b->box.b < a->box.t) return false;
        return a->box.l < b->box.l;
    });
    if (api) api->Clear();
    pixDestroy(&rest);
    pixDestroy(&grey);
    if (ok) page.blocks = std::move(blocks);
    return ok;
}

std::vector<CardField> ReadCardFields(const PageData &page) {
    std::vector<CardField> fields;
    bool named = false;
    static const std::wregex email(L"[^ @]+@[^ @]+\\.[A-Za-z]+"), web(L"(www\\.|https?://)\\S+"),
        company(L".*\\b(Inc|Ltd|GmbH|Corp|LLC|Co)\\b\\.?.*"),
        job(L".*\\b(Manager|Engineer|Director|Officer|President|Developer|Designer|Consultant|Head)\\b.*"),
        address(L".*\\d+.*\\b(Street|St|Road|Rd|Avenue|Ave|Lane|Way|Square)\\b.*");
    for (const auto &block : page.blocks) {
        if (block->type != kTextBlock) continue;
        for (const auto &p : block->paragraphs) {
            for (const auto &line : p.lines) {
                const int first = line[0], count = line[1];
                std::u32string text;
                for (int i = first; i < first + count && i < int(p.chars.size()); ++i) {
                    /* the character's text is its best reading, or the paragraph's */
                    text += p.text.size() > size_t(i) ? p.text[size_t(i)] : U' ';
                }
                std::wstring w(text.begin(), text.end());
                CardField f;
                static const std::wregex label(L"^(Tel|Phone|Fax|Mobile|Cell|Mob)\\.?:?\\s*", std::regex::icase);
                std::wsmatch m;
                int skip = 0;
                if (std::regex_search(w, m, label)) {
                    std::wstring l = m[1].str();
                    for (auto &c : l) c = wchar_t(towlower(wint_t(c)));
                    f.type = l == L"fax" ? 1 : (l == L"mobile" || l == L"cell" || l == L"mob") ? 2 : 0;
                    skip = int(m.length(0));
                } else if (std::regex_search(w, email)) f.type = 3;
                else if (std::regex_search(w, web)) f.type = 4;
                else if (std::regex_match(w, company)) f.type = 7;
                else if (std::regex_match(w, job)) f.type = 8;
                else if (std::regex_match(w, address)) f.type = 5;
                else if (!named) f.type = 6;
                else f.type = 11;
                if (f.type == 6) named = true;
                for (int i = first + skip; i < first + count && i < int(p.chars.size()); ++i) {
                    f.value += p.text[size_t(i)];
                    f.charBoxes.push_back(p.chars[size_t(i)].box);
                }
                if (!f.value.empty()) fields.push_back(std::move(f));
            }
        }
    }
    return fields;
}

}  // namespace fre
