/* Engine 8: the characters of a region with their variants, and its words
 * by paragraph with boxes and confidences. */
#include <cstdlib>
#include <cstring>

#include "abbyy/abbyy_internal.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

/* Region, document and recognition shared by both operations. */
struct RegionRead {
    // Declared first and therefore destroyed last, after the recognizer settings, block and
    // rectangle. Callers keep the whole structure alive while they read results.
    HeldDocument doc;
    Held<fre::IRect> rect;
    Held<fre::IBlock> block;
    Held<fre::IRecognizerParams> rec;
};

// Sets up and runs recognition, with 0 for success. The order matters: the profile is chosen
// before the document is made, AddRegionBlock supplies the recognizer settings that the later
// steps change, and Recognize comes last so that it sees them all. On failure r may be partly
// filled.
int RecogniseRegion(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                    int textTypeCode, const ZEQOCR_RECT *region, char optionFlag, bool chars, RegionRead &r) {
    if (int rc = CheckImage(pixels, info)) return rc;
    ZEQOCR_RECT g;
    // Clamps into g and leaves the caller's rectangle alone; g is read later only when a region
    // was given.
    if (region && !ClampRegion(*info, *region, g)) return 2;
    if (int rc = SelectProfile(chars ? "ProfileForChars" : "ProfileForWords", "TextExtraction_Accuracy")) return rc;
    if (int rc = DocumentWithImage(pixels, info, r.doc)) return rc;
    if (int rc = MakeRect(*info, region ? &g : nullptr, r.rect)) return rc;
    if (int rc = AddRegionBlock(r.doc.get(), r.rect.get(), r.block, r.rec)) return rc;
    // Asks for the variants that the chosen reader needs later: by character for ReadCharVariants,
    // by word for FillAbbyyWord.
    fre::HR keep = chars ? r.rec->SetKeepCharVariants(true) : r.rec->SetKeepWordVariants(true);
    if (Failed(keep) || Failed(r.rec->SetDetailed(optionFlag == 1))) return 3;
    int types = 0;
    EngineString language;
    if (int rc = ParseLanguageList(textTypeCode, languages, &types, &language)) return rc;
    if (int rc = ApplyLanguage(r.rec.get(), types, language, 3, 6, 6)) return rc;
    return Failed(r.doc->Recognize(nullptr, nullptr)) ? 3 : 0;
}

// Takes at most five variants, as a record holds one code and four alternatives. With confidences
// 80, 30, 0, 20 it keeps the first two; the 20 is dropped because it follows a value below 1.
int ReadCharVariants(fre::ICharParams *cp, int count, ZEQOCR_CHAREX &rec) {
    uint32_t codes[5] = {};
    int conf[5] = {};
    const int n = count > 5 ? 5 : count;
    for (int i = 0; i < n; ++i) {
        wchar_t *t = nullptr;
        fre::HR hr = cp->Variant(i, &conf[i], &t);
        // Taken over before the result is checked, so the failure path handles the string too.
        std::u32string text = TakeWide(t);
        if (Failed(hr)) return 3;
        codes[i] = text.empty() ? 0 : uint32_t(text[0]);
    }
    /* variants up to the first one below confidence 1 */
    for (int i = 0; i < n && conf[i] >= 1; ++i) {
        if (i == 0) {
            rec.code = codes[0];
            rec.confidence = conf[0];
        } else {
            rec.alternatives[i - 1] = codes[i];
            rec.alternativeConfidence[i - 1] = conf[i];
        }
    }
    return 0;
}

// Walks every text block of every page, not just the block the region created. On failure out may
// hold some characters, which the caller discards.
int CollectDocumentChars(fre::IDocument *doc, std::vector<ZEQOCR_CHAREX> &out) {
    // One object refilled for each character, so its values must be read before the next fill.
    Held<fre::ICharParams> cp;
    if (Failed(AbbyyRoot()->CreateCharParams(cp.Out()))) return 3;
    int pages = 0;
    if (Failed(doc->PageCount(&pages))) return 3;
    for (int pg = 0; pg < pages; ++pg) {
        Held<fre::IPage> page;
        Held<fre::ILayout> layout;
        int blocks = 0;
        if (Failed(doc->Page(pg, page.Out())) || Failed(page->Layout(layout.Out())) ||
            Failed(layout->BlockCount(&blocks)))
            return 3;
        for (int b = 0; b < blocks; ++b) {
            Held<fre::IBlock> block;
            int type = 0;
            if (Failed(layout->Block(b, block.Out())) || Failed(block->Type(&type))) return 3;
            if (type != fre::kTextBlock) continue;
            Held<fre::IText> text;
            int paras = 0;
            if (Failed(block->Text(text.Out())) || Failed(text->ParagraphCount(&paras))) return 3;
            for (int p = 0; p < paras; ++p) {
                Held<fre::IParagraph> para;
                int chars = 0;
                if (Failed(text->Paragraph(p, para.Out())) || Failed(para->CharCount(&chars))) return 3;
                bool any = false;
                for (int c = 0; c < chars; ++c) {
                    int variants = 0;
                    if (Failed(para->FillCharParams(c, cp.get())) || Failed(cp->VariantCount(&variants))) return 3;
                    // A character without variants leaves no record, so an index in out is not a
                    // position in the paragraph.
                    if (variants <= 0) continue;
                    any = true;
                    ZEQOCR_CHAREX rec{};
                    if (Failed(cp->Box(rec.box))) return 3;
                    if (int rc = ReadCharVariants(cp.get(), variants, rec)) return rc;
                    out.push_back(rec);
                }
                // A paragraph that has characters but not one variant ends the whole read with 1;
                // an empty paragraph is passed over.
                if (chars > 0 && !any) return 1;
            }
        }
    }
    return 0;
}

// The ASCII ranges go around the digits and letters: 0x2D, a hyphen, matches and 0x41, an A, does
// not. The others cover typographic dashes, quotes and nearby marks.
bool IsPunctuationOrSpace(uint32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= 0x2010 && c <= 0x2015) || (c >= 0x2018 && c <= 0x201F) ||
           (c >= 0x2032 && c <= 0x203A);
}

// A word is as good as its worst character. A negative confidence on punctuation counts as 100, so
// 90, a comma at -1 and 70 give 70, while a letter at -1 gives -1. A character without variants
// counts as 0, and a count of 0 gives 100. The output is written only on success.
int WordConfidence(fre::IWordVariant *variant, int count, ZEQOCR_WORD *out) {
    if (!variant || !out) return 2;
    Held<fre::ICharParams> cp;
    if (Failed(AbbyyRoot()->CreateCharParams(cp.Out()))) return 3;
    int worst = 100;
    for (int i = 0; i < count; ++i) {
        int n = 0, conf = 0;
        if (Failed(variant->FillCharParams(i, cp.get())) || Failed(cp->VariantCount(&n))) return 3;
        if (n > 0) {
            wchar_t *t = nullptr;
            fre::HR hr = cp->Variant(0, &conf, &t);
            std::u32string text = TakeWide(t);
            if (Failed(hr)) return 3;
            if (conf < 0 && !text.empty() && IsPunctuationOrSpace(uint32_t(text[0]))) conf = 100;
        }
        if (conf < worst) worst = conf;
    }
    out->confidence = worst;
    return 0;
}

int FillAbbyyWord(fre::IWord *word, ZEQOCR_WORD *out) {
    if (Failed(word->FirstChar(&out->value8)) || Failed(word->Box(out->box))) return 3;
    Held<fre::IWordVariant> variant;
    if (Failed(word->Variant(0, variant.Out()))) return 3;
    wchar_t *t = nullptr;
    fre::HR hr = variant->Text(&t);
    std::u32string text = TakeWide(t);
    if (Failed(hr)) return 3;
    std::wstring w(text.begin(), text.end());
    wchar_t *copy = SysAllocStringLen(w.c_str(), uint32_t(w.size()));
    if (!copy) return 3;
    // The copy outlives the local string. The cast relies on wchar_t being 32 bits wide, as on
    // Linux.
    out->text = reinterpret_cast<uint32_t *>(copy);
    out->value4 = int32_t(text.size());
    // If the characters cannot be read, the word variant's own confidence stands in, and the word
    // fails only when that is unavailable too.
    if (WordConfidence(variant.get(), out->value4, out) != 0) {
        int own = 0;
        if (Failed(variant->Confidence(&own))) return 3;
        out->confidence = own;
    }
    return 0;
}

int CollectWordLines(fre::IBlock *block, ZEQOCR_WORDS *words) {
    Held<fre::IText> text;
    int paras = 0;
    if (Failed(block->Text(text.Out())) || Failed(text->ParagraphCount(&paras))) return 3;
    if (paras <= 0) return 0;
    // The parentheses zero the entries, and the count is set at once, so a failure further on
    // leaves a result that ZEQDestroyWords can walk.
    words->lines = new ZEQOCR_WORDLINE[size_t(paras)]();
    words->lineCount = paras;
    for (int p = 0; p < paras; ++p) {
        Held<fre::IParagraph> para;
        int n = 0;
        if (Failed(text->Paragraph(p, para.Out())) || Failed(para->WordCount(&n))) return 3;
        // The empty entry stays, so the line index equals the paragraph index.
        if (n <= 0) continue;
        ZEQOCR_WORDLINE &line = words->lines[p];
        line.words = new ZEQOCR_WORD[size_t(n)]();
        line.wordCount = n;
        for (int i = 0; i < n; ++i) {
            Held<fre::IWord> word;
            if (Failed(para->Word(i, word.Out()))) return 3;
            if (int rc = FillAbbyyWord(word.get(), &line.words[i])) return rc;
        }
    }
    return 0;
}

}  // namespace

int AbbyyImage2CharsEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                       int textTypeCode, const ZEQOCR_RECT *region, char optionFlag, ZEQOCR_CHARSEX **out) {
    if (!AbbyyRoot()) return 1;
    // The caller must pass a pointer that is already null, so an earlier result is not overwritten
    // and lost.
    if (!out || *out) return 2;
    RegionRead r;
    if (int rc = RecogniseRegion(pixels, info, languages, textTypeCode, region, optionFlag, true, r)) return rc;
    std::vector<ZEQOCR_CHAREX> chars;
    if (int rc = CollectDocumentChars(r.doc.get(), chars)) return rc;
    if (chars.empty()) return 0;
    auto *rec = static_cast<ZEQOCR_CHARSEX *>(calloc(1, sizeof(ZEQOCR_CHARSEX)));
    auto *items = static_cast<ZEQOCR_CHAREX *>(calloc(chars.size(), sizeof(ZEQOCR_CHAREX)));
    // Either allocation may have succeeded, and free accepts null, so both are released.
    if (!rec || !items) {
        free(rec);
        free(items);
        return 3;
    }
    memcpy(items, chars.data(), chars.size() * sizeof(ZEQOCR_CHAREX));
    rec->count = int32_t(chars.size());
    rec->chars = items;
    *out = rec;
    return 0;
}

// Unlike the character reader, success always hands out a result, even one without lines. The
// caller's pointer is set only once every word has been read.
int AbbyyImage2Words(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                     int textTypeCode, const ZEQOCR_RECT *region, char optionFlag, ZEQOCR_WORDS **out) {
    if (!AbbyyRoot()) return 1;
    if (!out || *out) return 2;
    RegionRead r;
    if (int rc = RecogniseRegion(pixels, info, languages, textTypeCode, region, optionFlag, false, r)) return rc;
    ZEQOCR_WORDS *words = new ZEQOCR_WORDS();
    int rc = CollectWordLines(r.block.get(), words);
    if (rc) {
        ZEQDestroyWords(&words); /* a failure hands out nothing */
        return rc;
    }
    *out = words;
    return 0;
}

}  // namespace zeqocr
