/* Engine 32: loads rozAZOVA, keeps the one OCR engine object it hands out,
 * and turns each library call into images, one recognition and the reading
 * of its buffer (nn_reader.cpp). Every engine object is released on every
 * path; the engine allows calls from several threads at once. */
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "nn/nn_reader.h"
#include "ocr_internal.h"
#include "rozazova/ocr.h"
#include "zcommon/zcommon.h"

namespace zeqocr {
namespace {

using GetEngineFn = int (*)(const void *request, int size, void **engine);

// Either empty or complete outside NNLoad. handle says whether a library is open, engine whether
// calls can be made.
struct Binding {
    void *handle = nullptr;
    GetEngineFn getEngine = nullptr;
    rozazova::OcrEngine *engine = nullptr;
};

// Read by every call below without a lock, so loading and unloading must not overlap with a
// recognition.
Binding g_nn;

struct Release {
    void operator()(rozazova::Object *o) const {
        if (o) o->Release();
    }
};
using ImagePtr = std::unique_ptr<rozazova::Image, Release>;
using ResultPtr = std::unique_ptr<rozazova::Result, Release>;

const char kNoAlt[] = "bNoAlt=true";

/* The engine's image over the request's pixels, with the rows and region the
 * engine will read checked against the pixels first. */
struct Handed {
    ImagePtr image;
    ZEQOCR_IMAGEINFO info{};
    ZEQOCR_RECT region{};
    bool hasRegion = false;
};

// Answers 6 for a holder of an unacceptable size, 2 for bad content and 1 when the engine refuses.
// The checks come before CreateImage because the engine gets only a pointer and the numbers in d.
int HandOver(const ZEQOCR_DOOCR_REQUEST &r, Handed &h) {
    if (!r.input) return 2;
    if (r.inputSize < 0 || uint32_t(r.inputSize) > kMaxBlock) return 6;
    ZEQOCR_MEMIMAGE holder{};
    if (CopyOptionsBlock(&holder, sizeof holder, r.input, size_t(r.inputSize), sizeof holder)) return 6;
    if (!holder.pixels || !holder.info) return 2;
    const ZEQOCR_IMAGEINFO &info = *holder.info;
    // Only 8-bit and 24-bit pixels are taken; any other depth leaves 0 channels and is refused
    // with 2.
    const int channels = info.bitsPerPixel == 8 ? 1 : info.bitsPerPixel == 24 ? 3 : 0;
    if (!channels || info.width <= 0 || info.height <= 0) return 2;
    // A row length of 0 or less is computed instead. The sum is done in 64 bits so that a large
    // width can't overflow: a row of 100 pixels at 24 bits needs at least 300 bytes. The upper
    // limit keeps the casts to int32_t exact.
    const int64_t step = info.bytesPerLine > 0 ? info.bytesPerLine : RowBytes(info.width, info.bitsPerPixel);
    if (step < int64_t(info.width) * channels || step > INT32_MAX) return 2;
    if (const ZEQOCR_RECT *g = holder.region) {
        // Region edges are inclusive, so in an image 100 wide a right edge of 99 is allowed and
        // 100 is refused. Nothing is clamped here.
        if (g->left < 0 || g->top < 0 || g->right < g->left || g->bottom < g->top || g->right >= info.width ||
            g->bottom >= info.height)
            return 2;
        h.region = *g;
        h.hasRegion = true;
    }
    const rozazova::ImageDesc d{info.height, info.width, int32_t(step), 0, channels};
    rozazova::Image *image = nullptr;
    const long rc = g_nn.engine->CreateImage(&d, int(sizeof d), holder.pixels, 0, &image);
    // Taken over before the check, so an image handed out together with an error is released too.
    h.image.reset(image);
    if (rc != 0 || !image) return 1;
    // The engine wants top, left, height and width. Inclusive edges need the + 1: left 10 and
    // right 19 make a width of 10.
    if (h.hasRegion && image->SetRegion(h.region.top, h.region.left, h.region.bottom - h.region.top + 1,
                                        h.region.right - h.region.left + 1, 0) != 0)
        return 1;
    h.info = info;
    // The row length really used is kept, since this record becomes the image description of the
    // result.
    h.info.bytesPerLine = int32_t(step);
    return 0;
}

/* 0 with a result, 1 with nothing recognised, anything else failed. */
long Ask(rozazova::Image *image, const char *languages, uint64_t extra, bool noAlt, ResultPtr &out) {
    const rozazova::RecognizeOptions o{1, 0, extra, languages, noAlt ? kNoAlt : nullptr};
    rozazova::Result *result = nullptr;
    const long rc = g_nn.engine->Recognize(&o, int(sizeof o), image, &result);
    // The result is owned from here on whatever rc says, so callers may return at once on an
    // error.
    out.reset(result);
    return rc;
}

NNReadSettings SettingsOf(const ZEQOCR_DOOCR_REQUEST &r, bool newlines) {
    NNReadSettings s;
    s.wordSwitch = r.wordLimit;
    s.charSwitch = r.charLimit;
    // The request says what to leave out and the reader what to include, hence the inversion.
    s.lines = r.noLines == 0;
    s.newlines = newlines;
    return s;
}

/* Bits of one channel for the engine's depth code. */
int ChannelBits(int depth) {
    // An unknown code is no failure: it makes the computed depth negative, -24 for three channels.
    switch (depth) {
    case 0: case 1: return 8;
    case 2: case 3: case 7: return 16;
    case 4: case 5: return 32;
    case 6: return 64;
    default: return -8;
    }
}

// The result pointer must be null on entry, so the cleanup after a failure frees only what the
// call itself allocated. A missing engine is reported before any bad argument.
int CheckedStart(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result, int inputKind) {
    if (!g_nn.engine) return 1;
    if (!result || *result) return 2;
    if (!r.languages || !*r.languages) return 2;
    if (r.inputKind != inputKind) return 6;
    return 0;
}

/* Page (block false) or single-block recognition of one in-memory image. */
int RecogniseImage(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result, bool newlines, bool block) {
    // Declared before answer, so the recognition result is released before the image it came from.
    Handed h;
    if (int rc = HandOver(r, h)) return rc;
    // Both modes drop the alternatives for 0 and -2 and keep them for -1. They differ below that:
    // -3 drops them for a block but not for a page.
    const bool noAlt = block ? r.charLimit == 0 || r.charLimit < -1 : r.charLimit == 0 || r.charLimit == -2;
    uint64_t extra = 0;
    // memcpy reads the eight bytes without asking for any alignment of the source. Page
    // recognition passes 0.
    if (block) memcpy(&extra, r.neuralExtra, sizeof extra);
    ResultPtr answer;
    const long asked = Ask(h.image.get(), r.languages, extra, noAlt, answer);
    // 1 means that nothing was recognised and counts as success: the result then has its image
    // description and, for a block, one block without text.
    if (asked != 0 && asked != 1) return 1;
    if (int rc = AllocateResult(2, result)) return rc;
    ZEQOCR_PAGE &page = (*result)->page;
    NNReadSettings s = SettingsOf(r, newlines);
    // Hands the region's origin to the reader; without a region the offsets keep their defaults.
    if (h.hasRegion) s.x = h.region.left, s.y = h.region.top;
    int rc = 0;
    page.image = new (std::nothrow) ZEQOCR_IMAGEINFO(h.info);
    if (!page.image) rc = 3;
    if (rc == 0 && block) {
        page.blocks = new (std::nothrow) ZEQOCR_BLOCK[1]();
        // The count is set only once the array exists, so the cleanup below never meets a count
        // without blocks.
        if (page.blocks) page.blockCount = 1;
        else rc = 3;
    }
    if (rc == 0 && asked == 0)
        rc = block ? NNReadBlock(answer.get(), page.blocks[0], s) : NNReadPage(answer.get(), page, s);
    if (rc == 0 && block) {
        // The box is inclusive like a region: a whole image of 100 by 50 gives 0, 0, 99, 49.
        page.blocks[0].box = new (std::nothrow)
            ZEQOCR_RECT(h.hasRegion ? h.region : ZEQOCR_RECT{0, 0, h.info.width - 1, h.info.height - 1});
        if (!page.blocks[0].box) rc = 3;
    }
    // The one cleanup for all failures above, so each step only sets rc and lets the later ones be
    // skipped.
    if (rc) ZEQDoOCRFreeResult(result);
    return rc;
}

/* The paragraph texts of a page, "\n" between two of them. */
void AppendPageText(const ZEQOCR_PAGE &page, std::string &out, bool &first) {
    // first belongs to the caller and tells whether a separator is due. A paragraph without text
    // still gets its newline, so "a", null, "b" becomes "a", an empty line, "b".
    for (int32_t b = 0; page.blocks && b < page.blockCount; ++b) {
        const ZEQOCR_BLOCK &blk = page.blocks[b];
        for (int32_t p = 0; blk.paragraphs && p < blk.paragraphCount; ++p) {
            if (!first) out += '\n';
            first = false;
            const char *t = blk.paragraphs[p].text;
            // The length stored with the string is used, so a zero byte inside the text doesn't
            // cut it short.
            if (t) out.append(t, SysStringByteLen(t));
        }
    }
}

bool WriteAll(int fd, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        // write may take only a part, so the loop goes on from at. An interrupted call is
        // repeated, and a return of 0 counts as failure, which keeps the loop from spinning. An
        // empty text succeeds without a write.
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

int WriteText(const char *outPath, const std::string &text) {
    return ReplaceFile(outPath, [&](int fd) { return WriteAll(fd, text); });
}

/* Frees the result whatever path leaves the scope. */
struct HeldResult {
    // Starts as null because the recognition calls refuse a result pointer that is already set.
    ZEQOCR_RESULT *r = nullptr;
    ~HeldResult() {
        if (r) ZEQDoOCRFreeResult(&r);
    }
};

/* The request of the convenience calls: one in-memory image, rows
 * recomputed from width and depth, no words, lines on. */
struct ImageRequest {
    // The record points into itself: r.input to holder and holder to info. Copying it would leave
    // those pointers on the old object, so copying is deleted.
    ZEQOCR_IMAGEINFO info;
    ZEQOCR_MEMIMAGE holder;
    ZEQOCR_DOOCR_REQUEST r{};

    ImageRequest(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *i, const char *languages,
                 const ZEQOCR_RECT *region, int level, int charSwitch)
        : info(*i), holder{const_cast<unsigned char *>(pixels), &info, region} {
        // Cleared on the private copy, so the caller's value is ignored and HandOver computes the
        // row length.
        info.bytesPerLine = 0;
        r.inputKind = 2;
        r.inputSize = int32_t(sizeof holder);
        r.input = &holder;
        r.level = level;
        r.languages = languages;
        r.wordLimit = -2;
        r.charLimit = charSwitch;
    }
    ImageRequest(const ImageRequest &) = delete;
    ImageRequest &operator=(const ImageRequest &) = delete;
};

/* The single-block recognition behind the string, word and character calls. */
int RecogniseBlockOf(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                     const ZEQOCR_RECT *region, int charSwitch, HeldResult &out) {
    // Level 1 is the only one NNRecognizeBlock accepts.
    ImageRequest req(pixels, info, languages, region, 1, charSwitch);
    return NNRecognizeBlock(req.r, &out.r);
}

/* The paragraphs of the block behind the word and character calls. */
struct CharacterBlock {
    // Owns the result that paragraphs points into, so the pointer is good only while this object
    // lives.
    HeldResult held;
    const ZEQOCR_PARAGRAPH *paragraphs = nullptr;
    int32_t count = 0;

    int Recognise(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int reserved,
                  const ZEQOCR_RECT *region, uint8_t optionsByte, bool outSet, int charSwitch) {
        // reserved and optionsByte must be zero. outSet is the caller's output pointer turned into
        // a bool, so an output already filled is refused.
        if (!pixels || !info || !languages || reserved || optionsByte || outSet) return 2;
        if (int rc = RecogniseBlockOf(pixels, info, languages, region, charSwitch, held)) return rc;
        const ZEQOCR_PAGE &page = held.r->page;
        // With nothing recognised count stays 0 and the call still succeeds, which gives the
        // callers an empty record.
        if (page.blockCount && page.blocks[0].paragraphs) {
            paragraphs = page.blocks[0].paragraphs;
            count = page.blocks[0].paragraphCount;
        }
        return 0;
    }
};

uint32_t CodeOf(const char *text) {
    if (!text || !*text) return 0;
    const std::u32string u = Utf8ToUtf32(text);
    // A record has room for one code point. A text of several, such as a letter followed by a
    // combining accent, becomes the replacement character U+FFFD; a null or empty text is 0.
    return u.size() == 1 ? uint32_t(u[0]) : 0xFFFD;
}

}  // namespace

bool NNLoaded() { return g_nn.engine != nullptr; }

int NNLoad(const char *path) {
    // A second load succeeds without looking at path; changing the library needs NNUnload first.
    if (g_nn.handle) return 0;
    g_nn.handle = dlopen(path, RTLD_LAZY);
    if (!g_nn.handle) return 2;
    g_nn.getEngine = reinterpret_cast<GetEngineFn>(dlsym(g_nn.handle, "ZEQGetEngine"));
    const rozazova::EngineRequest request{rozazova::kOcrRequestWord, rozazova::kOcrCaller, {}};
    void *engine = nullptr;
    if (!g_nn.getEngine || g_nn.getEngine(&request, int(sizeof request), &engine) != 0 || !engine) {
        // Works on the half-filled binding too: engine is still null, so the library is just
        // closed and the record reset, and a later load can try again. A library that can't be
        // opened gives 2, one that yields no engine 1.
        NNUnload();
        return 1;
    }
    g_nn.engine = static_cast<rozazova::OcrEngine *>(engine);
    return 0;
}

void NNUnload() {
    if (!g_nn.handle) return;
    // The engine's code lives in the library, so it must be released before dlclose.
    if (g_nn.engine) g_nn.engine->Release();
    dlclose(g_nn.handle);
    g_nn = Binding{};
}

// Takes one in-memory image, input kind 2, at level 0 or 3. Another kind or level gives 6.
int NNRecognizePage(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result, bool newlines) {
    if (int rc = CheckedStart(r, result, 2)) return rc;
    if (r.level != 0 && r.level != 3) return 6;
    return RecogniseImage(r, result, newlines, false);
}

int NNRecognizeBlock(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result) {
    if (int rc = CheckedStart(r, result, 2)) return rc;
    if (r.level != 1) return 6;
    return RecogniseImage(r, result, false, true);
}

// Makes one page for each listed file, in list order. It is all or nothing: a file that can't be
// loaded or recognised frees the pages already read.
int NNRecognizeFiles(const ZEQOCR_DOOCR_REQUEST &r, ZEQOCR_RESULT **result, bool newlines) {
    if (int rc = CheckedStart(r, result, 3)) return rc;
    if (r.level != 0 && r.level != 3) return 6;
    if (!r.input) return 2;
    std::vector<std::string> files;
    if (int rc = SplitFileList(static_cast<const char *>(r.input), files)) return rc;
    if (int rc = AllocateResult(1, result)) return rc;
    ZEQOCR_DOCUMENT &doc = (*result)->document;
    int rc = 0;
    // The trailing parentheses zero every page, so the cleanup can walk over pages that were never
    // reached.
    doc.pages = new (std::nothrow) ZEQOCR_PAGE[files.size()]();
    if (!doc.pages) rc = 3;
    else doc.pageCount = int32_t(files.size());
    const bool noAlt = r.charLimit == 0 || r.charLimit == -2;
    const NNReadSettings s = SettingsOf(r, newlines);
    for (size_t i = 0; rc == 0 && i < files.size(); ++i) {
        ZEQOCR_PAGE &page = doc.pages[i];
        const rozazova::LoadOptions load{-1, 0};
        rozazova::Image *loaded = nullptr;
        long asked = g_nn.engine->LoadImage(files[i].c_str(), &load, int(sizeof load), &loaded);
        // Wrapped before asked is checked, so an image that comes with an error is released as
        // well.
        ImagePtr image(loaded);
        rozazova::ImageDesc d{};
        if (asked != 0 || !image || image->Describe(&d, int(sizeof d), 0) != 0) {
            rc = 1;
            break;
        }
        // The description comes from the loaded image, as there is no caller's record here. Depth
        // is bits of one channel times channels: depth code 0 with three channels gives 24.
        page.image = new (std::nothrow) ZEQOCR_IMAGEINFO{d.cols, d.rows, ChannelBits(d.depth) * d.channels, 0, 0, d.step};
        if (!page.image) {
            rc = 3;
            break;
        }
        ResultPtr answer;
        asked = Ask(image.get(), r.languages, 0, noAlt, answer);
        // A file without recognised text keeps its page, with only the image description, so page
        // numbers still match the file list.
        if (asked == 1) continue;
        if (asked != 0) rc = 1;
        else rc = NNReadPage(answer.get(), page, s);
    }
    if (rc) ZEQDoOCRFreeResult(result);
    return rc;
}

int NNImage2File(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int format,
                 const char *outPath) {
    if (!pixels || !info || !languages || !outPath) return 2;
    if (format != 0) return 6;
    // Level 3 passes the page check, and the switch 0 asks for no alternatives, as only the text
    // is written.
    ImageRequest req(pixels, info, languages, nullptr, 3, 0);
    HeldResult held;
    if (int rc = NNRecognizePage(req.r, &held.r, true)) return rc;
    std::string text;
    bool first = true;
    AppendPageText(held.r->page, text, first);
    return WriteText(outPath, text);
}

int NNMultiImage2File(const std::vector<std::string> &files, const char *languages, int format, const char *outPath) {
    if (!languages || !outPath) return 2;
    if (format != 0) return 6;
    std::string list;
    // The files go through the same "*" separated list that SplitFileList takes apart again. list
    // has to stay unchanged until the recognition returns, because r.input points into it.
    for (size_t i = 0; i < files.size(); ++i) list += (i ? "*" : "") + files[i];
    // Zeroed, so charLimit is 0 and no alternatives are asked for.
    ZEQOCR_DOOCR_REQUEST r{};
    r.inputKind = 3;
    r.input = list.c_str();
    r.level = 3;
    r.languages = languages;
    r.wordLimit = -2;
    HeldResult held;
    if (int rc = NNRecognizeFiles(r, &held.r, true)) return rc;
    const ZEQOCR_DOCUMENT &doc = held.r->document;
    std::string text;
    for (int32_t i = 0; i < doc.pageCount; ++i) {
        if (i) text += '\n';
        // Starts afresh for every page, as the newline between pages was added just above. Pages
        // "a", empty and "b" give "a", an empty line, "b".
        bool first = true;
        AppendPageText(doc.pages[i], text, first);
    }
    return WriteText(outPath, text);
}

int NNImage2String(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages,
                   const ZEQOCR_RECT *region, char *outText, int outSize) {
    if (!pixels || !info || !languages || !outText || outSize <= 0) return 2;
    HeldResult held;
    // Switch 0 leaves out the alternatives, which a plain string can't carry.
    if (int rc = RecogniseBlockOf(pixels, info, languages, region, 0, held)) return rc;
    const ZEQOCR_PAGE &page = held.r->page;
    if (page.blockCount > 1) return 1;
    std::string text;
    bool first = true;
    AppendPageText(page, text, first);
    CopyUtf8Bounded(outText, outSize, text.c_str());
    return 0;
}

// Makes one line for each paragraph and one word for each character that has text. *out is written
// only at the end, so it stays null on a failure.
int NNImage2Words(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int reserved,
                  const ZEQOCR_RECT *region, uint8_t optionsByte, ZEQOCR_WORDS **out) {
    if (!out) return 2;
    CharacterBlock block;
    if (int rc = block.Recognise(pixels, info, languages, reserved, region, optionsByte, *out, 0)) return rc;
    auto *words = new (std::nothrow) ZEQOCR_WORDS{};
    if (!words) return 3;
    int rc = 0;
    const int32_t paragraphs = block.count;
    if (paragraphs) {
        words->lines = new (std::nothrow) ZEQOCR_WORDLINE[size_t(paragraphs)]();
        if (words->lines) words->lineCount = paragraphs;
        else rc = 3;
    }
    for (int32_t p = 0; rc == 0 && p < paragraphs; ++p) {
        const ZEQOCR_PARAGRAPH &para = block.paragraphs[p];
        int32_t n = 0;
        // Counts the characters with text first, because the array is allocated once at its exact
        // size. The loop below skips by the same test.
        for (int32_t c = 0; para.chars && c < para.charCount; ++c) n += para.chars[c].text != nullptr;
        ZEQOCR_WORDLINE &line = words->lines[p];
        if (!n) continue;
        line.words = new (std::nothrow) ZEQOCR_WORD[size_t(n)]();
        if (!line.words) {
            rc = 3;
            break;
        }
        line.wordCount = n;
        for (int32_t c = 0, k = 0; c < para.charCount && rc == 0; ++c) {
            const ZEQOCR_RESULTCHAR &ch = para.chars[c];
            if (!ch.text) continue;
            ZEQOCR_WORD &w = line.words[k++];
            w.confidence = ch.confidence;
            w.value4 = 1;
            // Keeps the character's index in its paragraph, which runs ahead of k after a skipped
            // one: "a", null, "b" gives two words with 0 and 2.
            w.value8 = c;
            w.box[0] = ch.left, w.box[1] = ch.top, w.box[2] = ch.right, w.box[3] = ch.bottom;
            const std::u32string wide = Utf8ToUtf32(ch.text);
            // Relies on wchar_t being 32 bits wide, as it is on Linux, so each code point fills
            // one element.
            w.text = reinterpret_cast<uint32_t *>(
                SysAllocStringLen(reinterpret_cast<const wchar_t *>(wide.data()), uint32_t(wide.size())));
            if (!w.text) rc = 3;
        }
    }
    if (rc) {
        // Copes with a half-built record because the arrays were zeroed and each count was set
        // only after its array existed.
        ZEQDestroyWords(&words);
        return rc;
    }
    *out = words;
    return 0;
}

// Puts the characters of all paragraphs into one flat array, so paragraph borders are not kept.
int NNImage2CharsEx(const unsigned char *pixels, const ZEQOCR_IMAGEINFO *info, const char *languages, int reserved,
                    const ZEQOCR_RECT *region, uint8_t optionsByte, ZEQOCR_CHARSEX **out) {
    if (!out) return 2;
    // Four alternatives are what a character record holds.
    CharacterBlock block;
    if (int rc = block.Recognise(pixels, info, languages, reserved, region, optionsByte, *out, 4)) return rc;
    const int32_t paragraphs = block.count;
    size_t n = 0;
    for (int32_t p = 0; p < paragraphs; ++p)
        for (int32_t c = 0; block.paragraphs[p].chars && c < block.paragraphs[p].charCount; ++c)
            n += block.paragraphs[p].chars[c].text != nullptr;
    // calloc leaves unused alternative slots at zero, and an empty recognition gives a record with
    // a null array and count 0.
    auto *rec = static_cast<ZEQOCR_CHARSEX *>(calloc(1, sizeof(ZEQOCR_CHARSEX)));
    if (!rec) return 3;
    if (n) {
        rec->chars = static_cast<ZEQOCR_CHAREX *>(calloc(n, sizeof(ZEQOCR_CHAREX)));
        if (!rec->chars) {
            free(rec);
            return 3;
        }
        rec->count = int32_t(n);
    }
    size_t k = 0;
    for (int32_t p = 0; p < paragraphs; ++p) {
        const ZEQOCR_PARAGRAPH &para = block.paragraphs[p];
        for (int32_t c = 0; para.chars && c < para.charCount; ++c) {
            const ZEQOCR_RESULTCHAR &ch = para.chars[c];
            if (!ch.text) continue;
            ZEQOCR_CHAREX &x = rec->chars[k++];
            x.code = CodeOf(ch.text);
            // Bounded twice: by the four slots of the record and by the number the engine's
            // character has.
            for (int32_t a = 0; a < 4 && a < ch.alternativeCount; ++a) {
                x.alternatives[a] = CodeOf(ch.alternatives[a]);
                x.alternativeConfidence[a] = ch.alternativeConfidence[a];
            }
            x.confidence = ch.confidence;
            x.box[0] = ch.left, x.box[1] = ch.top, x.box[2] = ch.right, x.box[3] = ch.bottom;
        }
    }
    *out = rec;
    return 0;
}

}  // namespace zeqocr
