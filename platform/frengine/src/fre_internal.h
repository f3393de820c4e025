/* The stand-in engine's document model, shared by its objects, its
 * recognition over Tesseract and its exports. */
#ifndef FRE_INTERNAL_H
#define FRE_INTERNAL_H

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "frengine/frengine.h"

struct Pix;

namespace fre {

struct Box4 {
    int l = 0, t = 0, r = 0, b = 0;
};

struct CharData {
    Box4 box;
    bool suspicious = false;
    std::vector<std::pair<std::u32string, int>> variants;  /* text, confidence */
};

struct WordVariantData {
    std::u32string text;
    int confidence = 0;
    std::vector<CharData> chars;
};

struct WordData {
    int first = 0;
    Box4 box;
    std::u32string text;
    std::vector<WordVariantData> variants;
};

struct ParagraphData {
    Box4 box;
    std::u32string text;
    std::vector<CharData> chars;
    std::vector<WordData> words;
    std::vector<std::vector<int>> lines;  /* seven values each */
};

struct RecognizerData {
    int textTypes = 1;
    std::u32string language = U"English";
    bool keepWordVariants = false, keepCharVariants = false, detailed = false;
};

struct BlockData;
struct CellData {
    Box4 box;
    std::shared_ptr<BlockData> content;
};

struct BlockData {
    int type = kTextBlock;
    Box4 box;
    bool added = false;
    RecognizerData recognizer;
    std::vector<ParagraphData> paragraphs;
    std::vector<CellData> cells;
};

struct PageData {
    int width = 0, height = 0, dpiX = 0, dpiY = 0;
    Pix *image = nullptr;  /* 8-bit grey or 32-bit colour, owned */
    std::vector<std::shared_ptr<BlockData>> blocks;
    ~PageData();
};

struct CardField {
    int type = 11;
    std::u32string value;
    std::vector<Box4> charBoxes;
};

struct DocumentData {
    std::vector<std::shared_ptr<PageData>> pages;
    std::vector<std::vector<CardField>> cards;
    bool recognised = false;
};

struct LayoutOptions {
    bool tables = true, pictures = true, cards = false;
};

/* recognise.cpp */
/* Reads each added block of the page alone. */
bool RecogniseAddedBlocks(PageData &page);
/* Finds pictures, ruled tables and text on the page and reads them. */
bool AnalyseAndRecognise(PageData &page, const RecognizerData &rec, const LayoutOptions &options);
/* Business-card fields from the page's recognised text. */
std::vector<CardField> ReadCardFields(const PageData &page);
/* Ends the Tesseract instances (their dictionaries go back to Tesseract's
 * process-wide cache, which other callers share). */
void ReleaseRecognisers();
/* Languages this engine can read. */
const std::vector<std::u32string> &KnownLanguages();
bool LanguageKnown(const std::u32string &names);

/* fixture.cpp: the described document of FRENGINE_FIXTURE, when set. */
bool FixtureActive();
bool ApplyFixture(DocumentData &doc);
bool FixtureLanguages(std::vector<std::u32string> &out);

/* export.cpp */
struct ExportSettings {
    int format = kExportText;
    int mode = 0, variantOption = 0, jpegQuality = -1;
    bool security = false, keepText = true;
    std::u32string owner, user;
    int method = 0, keyLength = 16;
    bool permissions[8] = {};
    bool permissionsGiven = false;
    ~ExportSettings() {
        explicit_bzero(&owner[0], owner.size() * sizeof(char32_t));
        explicit_bzero(&user[0], user.size() * sizeof(char32_t));
    }
};
bool ExportDocument(const DocumentData &doc, const std::string &path, const ExportSettings &s);

std::string ToUtf8(const std::u32string &s);
std::u32string FromUtf8(const std::string &s);

}  // namespace fre

#endif
