/* Engine 8: a region to a string, a page with its tables to tab-separated
 * text, business cards to JSON, and the engine's language list. */
#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "abbyy/abbyy_internal.h"

namespace zeqocr {
namespace {

const char kParagraphSep[] = "\xE2\x80\xA9"; /* U+2029 */

/* The caller's region checked the way every region is: nothing left is 2. */
int ClampedRegion(const ZEQOCR_IMAGEINFO &info, const ZEQOCR_RECT *region, ZEQOCR_RECT &g, const ZEQOCR_RECT *&use) {
    // use ends up null for the whole image or pointing at the caller's g, so g has to live as long
    // as use does.
    use = nullptr;
    if (!region) return 0;
    if (!ClampRegion(info, *region, g)) return 2;
    use = &g;
    return 0;
}

// Appends to out in reading order of the engine's index. On a failure the paragraphs read so far
// stay in out, and the callers discard them.
int Paragraphs(fre::IText *text, std::vector<std::string> &out) {
    int n = 0;
    if (Failed(text->ParagraphCount(&n))) return 3;
    for (int i = 0; i < n; ++i) {
        Held<fre::IParagraph> p;
        wchar_t *t = nullptr;
        if (Failed(text->Paragraph(i, p.Out()))) return 3;
        fre::HR hr = p->Text(&t);
        // The string is taken over before hr is checked, so one handed out by a failing call is
        // freed as well.
        std::string s = TakeText(t);
        if (Failed(hr)) return 3;
        out.push_back(std::move(s));
    }
    return 0;
}

int AppendTextBlockText(fre::IBlock *block, std::string &out) {
    Held<fre::IText> text;
    if (Failed(block->Text(text.Out()))) return 3;
    std::vector<std::string> paras;
    if (int rc = Paragraphs(text.get(), paras)) return rc;
    // The separator goes only between paragraphs: two paragraphs A and B give A, U+2029, B with
    // nothing at the end.
    for (size_t i = 0; i < paras.size(); ++i) out += (i ? kParagraphSep : "") + paras[i];
    return 0;
}

/* A table without cells adds nothing; `added` says whether it added text. */
int AppendTableText(fre::IBlock *block, std::string &out, bool &added) {
    // Rebuilds the table as a grid from the cell boxes alone. The distinct vertical and horizontal
    // edges become the grid lines, and each cell's text is put where its top left corner falls.
    added = false;
    Held<fre::ITable> table;
    int n = 0;
    if (Failed(block->Table(table.Out())) || Failed(table->CellCount(&n))) return 3;
    struct Cell {
        int box[4];
        std::string text;
        bool hasText = false;
    };
    std::vector<Cell> cells(size_t(std::max(n, 0)));
    std::vector<int> rows, cols;
    for (int i = 0; i < n; ++i) {
        Held<fre::IBlock> content;
        Cell &c = cells[size_t(i)];
        if (Failed(table->Cell(i, c.box, content.Out()))) return 3;
        int type = 0;
        if (Failed(content->Type(&type))) return 3;
        // A cell with other content adds no text, but its edges still count below, so its place in
        // the grid stays as an empty field.
        if (type == fre::kTextBlock) {
            if (int rc = AppendTextBlockText(content.get(), c.text)) return rc;
            c.hasText = true;
        }
        cols.push_back(c.box[0]);
        cols.push_back(c.box[2]);
        rows.push_back(c.box[1]);
        rows.push_back(c.box[3]);
    }
    // Has to come before the subtraction below, where an empty rows vector would make size() - 1
    // wrap around.
    if (n == 0) return 0;
    added = true;
    // The sort serves twice: std::unique removes only neighbouring duplicates, and the lower_bound
    // searches need ascending edges.
    auto unique = [](std::vector<int> &v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    unique(rows);
    unique(cols);
    // Edges bound the bands, so there is one band fewer than edges. Cells spanning 0 to 50 and 50
    // to 120 give the columns 0, 50, 120 and nc = 2; the second cell's left edge 50 is found at
    // index 1.
    const size_t nr = rows.size() - 1, nc = cols.size() - 1;
    // When all edges of a direction coincide there is no band to fill. added is already true, so
    // the caller still counts the table as an empty piece.
    if (nr == 0 || nc == 0) return 0;
    std::vector<std::string> grid(nr * nc);
    for (const Cell &c : cells) {
        if (!c.hasText) continue;
        size_t r = size_t(std::lower_bound(rows.begin(), rows.end(), c.box[1]) - rows.begin());
        size_t k = size_t(std::lower_bound(cols.begin(), cols.end(), c.box[0]) - cols.begin());
        // A cell spanning several bands fills only its top left slot and leaves the others empty.
        // Cells sharing a corner are joined by the +=. The bounds matter for a cell without extent
        // on the last edge, whose index would be nr or nc.
        if (r < nr && k < nc) grid[r * nc + k] += c.text;
    }
    for (size_t r = 0; r < nr; ++r) {
        if (r) out += "\r\n";
        // Every row gets nc - 1 tabs, empty slots included, so the columns stay aligned for
        // whoever splits the text.
        for (size_t k = 0; k < nc; ++k) out += (k ? "\t" : "") + grid[r * nc + k];
    }
    return 0;
}

/* Document-processing parameters with their page parameters' parts. */
struct Processing {
    Held<fre::IDocParams> doc;
    Held<fre::IPageParams> page;
    Held<fre::IRecognizerParams> rec;
    Held<fre::ISettingsB> b;
    // Each part is obtained from the one before it. Callers change page, rec and b and then pass
    // only doc to Process, so settings must be made between Make and Process.
    int Make() {
        if (Failed(AbbyyRoot()->CreateDocParams(doc.Out())) || Failed(doc->PageParams(page.Out())) ||
            Failed(page->Recognizer(rec.Out())) || Failed(page->SettingsB(b.Out())))
            return 3;
        return 0;
    }
};

}  // namespace

// Recognises one text block laid over the region. The callers have already checked that
// AbbyyRoot() is set. The objects are declared after doc on purpose or not removable from that
// order: they are released before the document is closed.
int AbbyyRecogniseString(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                         const ZEQOCR_RECT *region, char optionFlag, char *outText, int outSize) {
    if (!outText || outSize < 1) return 2;
    if (int rc = CheckImage(pixels, info)) return rc;
    ZEQOCR_RECT g;
    const ZEQOCR_RECT *use;
    if (int rc = ClampedRegion(*info, region, g, use)) return rc;
    if (int rc = SelectProfile("ProfileForString", "TextExtraction_Accuracy")) return rc;
    HeldDocument doc;
    if (int rc = DocumentWithImage(pixels, info, doc)) return rc;
    Held<fre::IRect> rect;
    if (int rc = MakeRect(*info, use, rect)) return rc;
    Held<fre::IBlock> block;
    Held<fre::IRecognizerParams> rec;
    if (int rc = AddRegionBlock(doc.get(), rect.get(), block, rec)) return rc;
    if (Failed(rec->SetDetailed(optionFlag == 1))) return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(0, languages, &types, &language)) return rc;
    // A language the engine can't find gives 6 here, while the table and file routes answer 3.
    if (int rc = ApplyLanguage(rec.get(), types, language, 3, 6, 3)) return rc;
    // No parameters are passed because the settings were made on the block's own recognizer, rec.
    if (Failed(doc->Recognize(nullptr, nullptr))) return 3;
    Held<fre::IText> text;
    if (Failed(block->Text(text.Out()))) return 3;
    std::vector<std::string> paras;
    if (int rc = Paragraphs(text.get(), paras)) return rc;
    std::string all;
    // Paragraphs are joined with nothing between them, unlike the U+2029 that the table route
    // inserts.
    for (const auto &p : paras) all += p;
    CopyUtf8Bounded(outText, outSize, all.c_str());
    return 0;
}

int AbbyyImage2StringByCode(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, int languageCode,
                            const ZEQOCR_RECT *region, char *outText, int outSize) {
    char names[4096];
    if (int rc = AbbyyLanguageNames(languageCode, names, sizeof names)) return rc;
    if (!AbbyyRoot()) return 1;
    return AbbyyRecogniseString(pixels, info, names, region, 0, outText, outSize);
}

int AbbyyImage2StringEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                        const ZEQOCR_RECT *region, char optionFlag, char *outText, int outSize) {
    if (!AbbyyRoot()) return 1;
    return AbbyyRecogniseString(pixels, info, languages, region, optionFlag, outText, outSize);
}

// The unnamed flag has no effect. Unlike the plain string call this one refuses null languages
// itself, and it lets the engine find the blocks instead of placing one.
int AbbyyImage2StringFromTable(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                               const ZEQOCR_RECT *region, char, char *outText, int outSize) {
    if (!AbbyyRoot()) return 1;
    if (!languages || !outText || outSize < 1) return 2;
    if (int rc = CheckImage(pixels, info)) return rc;
    ZEQOCR_RECT g;
    const ZEQOCR_RECT *use;
    if (int rc = ClampedRegion(*info, region, g, use)) return rc;
    if (int rc = SelectProfile("ProfileForStringFromTable", "DocumentConversion_Accuracy")) return rc;
    HeldDocument doc;
    if (Failed(AbbyyRoot()->CreateDocument(doc.Out()))) return 3;
    {
        Held<fre::IPrepSettings> prep;
        Held<fre::IImageDocument> image;
        // The region is applied while the image is handed over, so the document holds just that
        // part. Any failure of the hand-over becomes 3.
        if (Failed(AbbyyRoot()->CreatePrepSettings(prep.Out())) || Failed(prep->SetFirstOption(false)) ||
            HandOverImage(pixels, info, prep.get(), image.Out(), false, use) ||
            Failed(doc->AddImageDocument(image.get())))
            return 3;
    }
    Processing p;
    if (int rc = p.Make()) return rc;
    if (Failed(p.page->SetDetectOrientation(false)) || Failed(p.b->SetBool(0, true)) || Failed(p.b->SetBool(1, true)))
        return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(0, languages, &types, &language)) return rc;
    if (int rc = ApplyLanguage(p.rec.get(), types, language, 3, 3, 3)) return rc;
    if (Failed(doc->Process(p.doc.get()))) return 3;
    Held<fre::IPage> page;
    Held<fre::ILayout> layout;
    int n = 0;
    // The layout exists only after Process, and only page 0 is read because one image was added.
    if (Failed(doc->Page(0, page.Out())) || Failed(page->Layout(layout.Out())) || Failed(layout->BlockCount(&n)))
        return 3;
    std::string all;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        Held<fre::IBlock> block;
        int type = 0;
        if (Failed(layout->Block(i, block.Out())) || Failed(block->Type(&type))) return 3;
        if (type != fre::kTextBlock && type != fre::kTableBlock) continue;
        std::string piece;
        // Starts as true because a text block counts even when it is empty; only a table without
        // cells clears it.
        bool added = true;
        int rc = type == fre::kTextBlock ? AppendTextBlockText(block.get(), piece)
                                         : AppendTableText(block.get(), piece, added);
        if (rc) return rc;
        if (!added) continue;
        // Tied to first rather than to the index, so skipped blocks leave no blank line behind.
        if (!first) all += "\r\n";
        first = false;
        all += piece;
    }
    CopyUtf8Bounded(outText, outSize, all.c_str());
    return 0;
}

int AbbyyBcrImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                         char *outText, int outSize) {
    if (!AbbyyRoot()) return 1;
    if (!outText || outSize < 1) return 2;
    if (int rc = CheckImage(pixels, info)) return rc;
    // Shares its configuration key with the plain string call but falls back to a different
    // profile.
    if (int rc = SelectProfile("ProfileForString", "BusinessCardsProcessing")) return rc;
    HeldDocument doc;
    if (int rc = DocumentWithImage(pixels, info, doc)) return rc;
    Processing p;
    if (int rc = p.Make()) return rc;
    if (Failed(p.page->SetDetectOrientation(false)) || Failed(p.b->SetBool(1, false)))
        return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(0, languages, &types, &language)) return rc;
    if (Failed(p.rec->SetLanguageText(language.get()))) return 3;
    if (Failed(doc->Process(p.doc.get()))) return 3;
    // Indexed by the engine's field type, 0 to 8, so the order must stay. Types 9 and 10 are
    // skipped below, and any other number is written as "Unknown".
    static const char *const kFieldNames[] = {"BCFT_Phone", "BCFT_Fax",  "BCFT_Mobile",  "BCFT_Email", "BCFT_Web",
                                              "BCFT_Address", "BCFT_Name", "BCFT_Company", "BCFT_Job"};
    nlohmann::ordered_json fields = nlohmann::ordered_json::array(), boxes = nlohmann::ordered_json::array();
    int cards = 0;
    if (Failed(doc->CardCount(&cards))) return 3;
    for (int c = 0; c < cards; ++c) {
        Held<fre::ICard> card;
        int n = 0;
        if (Failed(doc->Card(c, card.Out())) || Failed(card->FieldCount(&n))) return 3;
        for (int f = 0; f < n; ++f) {
            int type = 0;
            if (Failed(card->FieldType(f, &type))) return 3;
            if (type == 9 || type == 10) continue;
            wchar_t *v = nullptr;
            fre::HR hr = card->FieldValue(f, &v);
            // UTF-32 makes size() the number of code points, and size() - 1 is the index used for
            // the last character's box.
            std::u32string value = TakeWide(v);
            if (Failed(hr)) return 3;
            if (value.empty()) continue; /* no character to take a box from */
            int first[4], last[4];
            if (Failed(card->FieldCharBox(f, 0, first)) || Failed(card->FieldCharBox(f, int(value.size()) - 1, last)))
                return 3;
            const char *name = type >= 0 && type <= 8 ? kFieldNames[type] : "Unknown";
            nlohmann::ordered_json field, box;
            field[name] = Utf32ToUtf8(reinterpret_cast<const uint32_t *>(value.c_str()));
            // The field's box is put together from two characters: left and top of the first,
            // right and bottom of the last. With {10, 20, 18, 40} and {90, 21, 99, 41} it is 10,
            // 20, 99, 41.
            box["Left"] = first[0];
            box["Top"] = first[1];
            box["Right"] = last[2];
            box["Bottom"] = last[3];
            // Both arrays grow together, so entry i of "Locations" belongs to entry i of "BCR".
            fields.push_back(field);
            boxes.push_back(box);
        }
    }
    nlohmann::ordered_json root;
    root["Type"] = "BCR";
    root["BCR"] = fields;
    root["Locations"]["BCR"] = boxes;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw.
    CopyUtf8Bounded(outText, outSize, root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

int AbbyyGetLanguage(int *count, char **list) {
    if (!AbbyyRoot()) return 1;
    // *list has to be null on entry, so a list the caller still holds is not overwritten and lost.
    if (!count || !list || *list) return 2;
    Held<fre::ILanguages> all;
    if (Failed(AbbyyRoot()->Languages(all.Out()))) return 3;
    int n = 0;
    if (Failed(all->Count(&n))) return 3;
    *count = n;
    std::string text;
    for (int i = 0; i < n; ++i) {
        wchar_t *name = nullptr;
        fre::HR hr = all->Name(i, &name);
        std::string s = TakeText(name);
        if (Failed(hr)) continue;
        text += s;
        if (i + 1 < n) text += ",";
    }
    if (n > 0) {
        // The extra byte is the terminator. The array comes from new[] and passes to the caller;
        // with no languages *list stays null.
        char *out = new char[text.size() + 1];
        memcpy(out, text.c_str(), text.size() + 1);
        *list = out;
    }
    return 0;
}

}  // namespace zeqocr
