/* The stand-in engine's objects: counted, each call answering 0 or a negative
 * failure with error information. Test builds read FRENGINE_FAIL and
 * FRENGINE_RECORD when the engine starts. */
#include <leptonica/allheaders.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <map>
#include <mutex>
#include <thread>

#include "keep_tls_libs.h"
#include "fre_internal.h"

namespace fre {
namespace {

// Set by LoadProfile and read by Document::Run, which compares it with a single profile name. It
// belongs to the process, not to a document, so the profile loaded last decides for every document
// that is recognised afterwards.
std::u32string g_profile;
// Live counts for leak and overlap checks: Counted raises and lowers g_objects, the two string
// functions do the same for g_strings, and g_inside holds how many Call objects exist at this
// moment across all threads.
std::atomic<long> g_objects{0}, g_strings{0}, g_inside{0};
// The last error of each thread, kept in a table rather than in thread-local
// storage: the engine is loaded and unloaded by dlopen.
std::mutex g_errorLock;
// Holds one text per thread, the latest: a new failure replaces the old text, a successful call
// leaves it standing, and GetFREngineErrorInfo takes it out. An error text is therefore only
// meaningful right after a call that answered a failure on the same thread.
std::map<std::thread::id, std::u32string> g_errors;

#ifdef QVX_TEST_HOOKS
// Guards the hook state below and the order of lines in the record file. It is not recursive, so
// no code may enter an FRE_CALL while holding it.
std::mutex g_hookLock;
std::string g_failOp, g_recordPath;
int g_failAt = 0;
std::map<std::string, int> g_calls;

// Parses the planned failure as operation, colon, ordinal. "Page:3" gives g_failOp "Page" and
// g_failAt 3, so the third Page call fails; plain "Page" means the first call. "Page:0" never
// triggers, because the counter is already 1 when it is first compared.
void ReadHooks() {
    std::lock_guard<std::mutex> l(g_hookLock);
    // Counting starts again with each engine start, so an ordinal refers to calls since the latest
    // InitializeFREngine and not since the library was loaded.
    g_calls.clear();
    g_failOp.clear();
    g_failAt = 0;
    if (const char *f = getenv("FRENGINE_FAIL")) {
        std::string s = f;
        size_t c = s.find(':');
        g_failOp = s.substr(0, c);
        g_failAt = c == std::string::npos ? 1 : atoi(s.c_str() + c + 1);
    }
    const char *r = getenv("FRENGINE_RECORD");
    g_recordPath = r ? r : "";
}

// The caller must hold g_hookLock; taking it here would deadlock, since Call already owns it when
// it records. The file is opened for appending and closed for each line, so the lines written so
// far survive if the process dies later.
void Record(const std::string &line) {
    if (g_recordPath.empty()) return;
    if (FILE *f = fopen(g_recordPath.c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}
#endif

// Stores the text for the calling thread and hands the code back, so that a method can refuse in
// one statement with return Fail. The text is converted before the lock is taken, which keeps the
// locked part to a table write.
HR Fail(const char *what, HR code = kFail) {
    std::u32string text = FromUtf8(what);
    std::lock_guard<std::mutex> g(g_errorLock);
    g_errors[std::this_thread::get_id()] = std::move(text);
    return code;
}

/* Every entry point: the record, the overlap watch and the planned failure. */
class Call {
public:
    // Records the call before the method checks its arguments, so refused calls appear in the
    // record as well. The hook lock is released when the constructor ends; the body of the entry
    // point runs without it.
    Call(const char *op, const std::string &args = "") {
        // fetch_add returns the old value, so anything above 0 means another entry point was still
        // running. Entry points here do not call each other, so an overlap line points to two
        // threads inside the engine at once.
        long before = g_inside.fetch_add(1);
#ifdef QVX_TEST_HOOKS
        std::lock_guard<std::mutex> l(g_hookLock);
        if (before > 0) Record(std::string("overlap ") + op);
        Record(args.empty() ? op : std::string(op) + " " + args);
        // The order of the tests matters: g_calls is raised only for the operation that is planned
        // to fail. Comparing with equality makes the failure happen once; with "Page:3" calls 1,
        // 2, 4 and later go through.
        if (!g_failOp.empty() && g_failOp == op && ++g_calls[op] == g_failAt) fail_ = true;
#else
        (void)op;
        (void)args;
        (void)before;
#endif
    }
    ~Call() { g_inside.fetch_sub(1); }
    bool Failed() const { return fail_; }

private:
    bool fail_ = false;
};

// Declares a local object that lives to the end of the enclosing scope, so use it once per scope
// and only in functions returning HR. The operation must be a string literal, as it is joined with
// the message text. The arguments are evaluated before any null check in the method, so they have
// to cope with null themselves.
#define FRE_CALL(op, ...)                                \
    Call call_(op, ##__VA_ARGS__);                       \
    if (call_.Failed()) return Fail(op " failed (planned)")

// Gives every interface its reference count. The count starts at 1, so a fresh object already
// carries the reference its receiver must release. Release tests the value returned by the atomic
// decrement rather than reading refs_ again, so only one thread can see 0 and delete the object.
template <class I>
class Counted : public I {
public:
    Counted() { ++g_objects; }
    long AddRef() override { return ++refs_; }
    long Release() override {
        long n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    ~Counted() override { --g_objects; }

private:
    std::atomic<long> refs_{1};
};

// The result has a count of 1, which passes to whoever receives the pointer. Methods hand it
// straight to their out parameter and keep nothing.
template <class T, class... A>
T *New(A &&...a) {
    return new T(std::forward<A>(a)...);
}

// Copies one code point to one wchar_t, which relies on the 32-bit wchar_t of this platform. The
// text travels as a C string, so it ends at an embedded zero character. The receiver frees the
// result with FREngineFreeString.
wchar_t *Str(const std::u32string &s) {
    std::wstring w(s.begin(), s.end());
    return FREngineAllocString(w.c_str());
}

// A null pointer gives an empty string, which lets the entry points build their record arguments
// before they check the pointer.
std::u32string FromWide(const wchar_t *w) {
    std::u32string s;
    for (; w && *w; ++w) s += char32_t(*w);
    return s;
}

// The buffer has room for the worst case: four numbers of at most 11 characters, three commas and
// the terminator make 48 bytes.
std::string BoxText(const Box4 &b) {
    char buf[64];
    snprintf(buf, sizeof buf, "%d,%d,%d,%d", b.l, b.t, b.r, b.b);
    return buf;
}

void PutBox(const Box4 &b, int box[4]) {
    box[0] = b.l;
    box[1] = b.t;
    box[2] = b.r;
    box[3] = b.b;
}

/* ---- small objects ---- */
class ErrorInfo : public Counted<IErrorInfo> {
public:
    explicit ErrorInfo(std::u32string t) : text_(std::move(t)) {}
    HR GetDescription(wchar_t **text) override {
        if (!text) return kInvalidArg;
        *text = Str(text_);
        return kOk;
    }

private:
    std::u32string text_;
};

// Carries only the requested name text, which may be a comma-separated list; SetLanguage copies it
// into the recogniser data, so the object can be released right after that.
class Language : public Counted<ILanguage> {
public:
    explicit Language(std::u32string n) : names(std::move(n)) {}
    std::u32string names;
};

// Fixture languages take precedence, and the built-in list is used only when no fixture supplies
// one. The list is built anew on each call, so Name checks its index against a fresh list and not
// against the one Count saw.
std::vector<std::u32string> LanguageList() {
    std::vector<std::u32string> l;
    if (!FixtureLanguages(l)) l = KnownLanguages();
    return l;
}

class Languages : public Counted<ILanguages> {
public:
    HR Count(int *n) override {
        FRE_CALL("LanguagesCount");
        if (!n) return Fail("null count", kInvalidArg);
        *n = int(LanguageList().size());
        return kOk;
    }
    HR Name(int i, wchar_t **name) override {
        FRE_CALL("LanguageName");
        auto l = LanguageList();
        if (!name || i < 0 || i >= int(l.size())) return Fail("no such language", kOutOfRange);
        *name = Str(l[size_t(i)]);
        return kOk;
    }
    // Without fixture languages LanguageKnown judges the whole text. With them the text is split
    // at commas and every piece must be listed exactly, with no trimming of blanks, so "English,
    // German" looks for " German".
    HR Find(const wchar_t *name, ILanguage **out) override {
        std::u32string n = FromWide(name);
        FRE_CALL("FindLanguage", ToUtf8(n));
        if (!out) return Fail("null out", kInvalidArg);
        std::vector<std::u32string> listed;
        bool known = LanguageKnown(n);
        if (FixtureLanguages(listed)) {
            known = !n.empty();
            // Traced for "English,German": the comma is at 7, the piece is "English", and start
            // becomes 8; the next search finds no comma, so the rest is checked and the loop ends.
            // Allowing start to equal the length makes a trailing comma yield an empty piece,
            // which then has to be listed too.
            for (size_t start = 0; known && start <= n.size();) {
                size_t c = n.find(U',', start);
                std::u32string piece = n.substr(start, c == std::u32string::npos ? c : c - start);
                known = std::find(listed.begin(), listed.end(), piece) != listed.end();
                if (c == std::u32string::npos) break;
                start = c + 1;
            }
        }
        if (!known) return Fail("unknown language", kInvalidArg);
        *out = New<Language>(n);
        return kOk;
    }
};

// Either owns its data or edits data inside another object. With a pointer given, every setter
// writes straight into the page settings or block it came from, and keep_ holds that owner alive
// even after the caller has released the object that handed this one out.
class RecognizerParams : public Counted<IRecognizerParams> {
public:
    explicit RecognizerParams(RecognizerData *d = nullptr, std::shared_ptr<void> keep = nullptr)
        : d_(d ? d : &own_), keep_(std::move(keep)) {}
    HR SetTextTypes(int bits) override {
        FRE_CALL("SetTextTypes", std::to_string(bits));
        d_->textTypes = bits;
        return kOk;
    }
    HR SetLanguage(ILanguage *l) override {
        // The cast assumes a Language made by this engine's Find; an object from any other
        // implementation of ILanguage must not be passed. The other static casts from interfaces
        // in this file rest on the same rule.
        FRE_CALL("SetLanguage", l ? ToUtf8(static_cast<Language *>(l)->names) : "null");
        if (!l) return Fail("null language", kInvalidArg);
        d_->language = static_cast<Language *>(l)->names;
        return kOk;
    }
    HR SetLanguageText(const wchar_t *names) override {
        FRE_CALL("SetLanguageText", ToUtf8(FromWide(names)));
        if (!names) return Fail("null language", kInvalidArg);
        d_->language = FromWide(names);
        return kOk;
    }
    HR SetKeepWordVariants(bool on) override {
        FRE_CALL("SetKeepWordVariants", on ? "1" : "0");
        d_->keepWordVariants = on;
        return kOk;
    }
    HR SetKeepCharVariants(bool on) override {
        FRE_CALL("SetKeepCharVariants", on ? "1" : "0");
        d_->keepCharVariants = on;
        return kOk;
    }
    HR SetDetailed(bool on) override {
        FRE_CALL("SetDetailed", on ? "1" : "0");
        d_->detailed = on;
        return kOk;
    }
    const RecognizerData &Data() const { return *d_; }

private:
    RecognizerData own_;
    RecognizerData *d_;
    std::shared_ptr<void> keep_;
};

// One instance is shared by a DocParams and all the page, recogniser and settings objects obtained
// from it. A change through any of them is seen by the others, and nothing has to be written back
// before Process.
struct PageSettings {
    RecognizerData recognizer;
    LayoutOptions layout;
    bool detectOrientation = true;
    int ints[4] = {};
};

class SettingsA : public Counted<ISettingsA> {
public:
    explicit SettingsA(std::shared_ptr<PageSettings> s) : s_(std::move(s)) {}
    HR SetInt(int which, int v) override {
        FRE_CALL("SettingsA.SetInt", std::to_string(which) + "=" + std::to_string(v));
        // The limit matches the four elements of ints; raise both together.
        if (which < 0 || which > 3) return Fail("no such option", kInvalidArg);
        s_->ints[which] = v;
        return kOk;
    }
    HR SetBool(int which, bool v) override {
        FRE_CALL("SettingsA.SetBool", std::to_string(which) + "=" + (v ? "1" : "0"));
        return kOk;
    }

private:
    std::shared_ptr<PageSettings> s_;
};

class SettingsB : public Counted<ISettingsB> {
public:
    // A null argument, as CreateSettingsB passes, gives the object private settings of its own.
    // Otherwise it edits the shared ones of a PageParams.
    explicit SettingsB(std::shared_ptr<PageSettings> s) : s_(s ? std::move(s) : std::make_shared<PageSettings>()) {}
    // Option 0 switches tables, 1 pictures and 2 the cards flag, which makes Document::Run collect
    // card fields from the pages it reads.
    HR SetBool(int which, bool v) override {
        FRE_CALL("SettingsB.SetBool", std::to_string(which) + "=" + (v ? "1" : "0"));
        if (which == 0) s_->layout.tables = v;
        else if (which == 1) s_->layout.pictures = v;
        else if (which == 2) s_->layout.cards = v;
        else return Fail("no such option", kInvalidArg);
        return kOk;
    }
    const PageSettings &Data() const { return *s_; }

private:
    std::shared_ptr<PageSettings> s_;
};

class PageParams : public Counted<IPageParams> {
public:
    explicit PageParams(std::shared_ptr<PageSettings> s) : s_(std::move(s)) {}
    HR SetDetectOrientation(bool on) override {
        FRE_CALL("SetDetectOrientation", on ? "1" : "0");
        s_->detectOrientation = on;
        return kOk;
    }
    HR Recognizer(IRecognizerParams **out) override {
        FRE_CALL("PageRecognizer");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<RecognizerParams>(&s_->recognizer, s_);
        return kOk;
    }
    // Within this class the method name hides the class of the same name, so the New call has to
    // say class SettingsA. The same spelling is needed wherever a method here is named after the
    // class it creates.
    HR SettingsA(ISettingsA **out) override {
        FRE_CALL("PageSettingsA");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class SettingsA>(s_);
        return kOk;
    }
    HR SettingsB(ISettingsB **out) override {
        FRE_CALL("PageSettingsB");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class SettingsB>(s_);
        return kOk;
    }

private:
    std::shared_ptr<PageSettings> s_;
};

class DocParams : public Counted<IDocParams> {
public:
    HR PageParams(IPageParams **out) override {
        FRE_CALL("PageParams");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class PageParams>(s_);
        return kOk;
    }
    // Public because Document::Process reads the settings directly. They are passed by reference,
    // not copied, so the parameters must not be changed from another thread while a document is
    // being processed.
    std::shared_ptr<PageSettings> s_ = std::make_shared<PageSettings>();
};

class PrepSettings : public Counted<IPrepSettings> {
public:
    HR SetFirstOption(bool on) override {
        FRE_CALL("SetFirstOption", on ? "1" : "0");
        first = on;
        return kOk;
    }
    bool first = false;
};

class ImageDocument : public Counted<IImageDocument> {
public:
    // Shared with every document the image is added to, so the caller may release the image object
    // after AddImageDocument. The pixels are not copied.
    std::shared_ptr<PageData> page = std::make_shared<PageData>();
};

class Rect : public Counted<IRect> {
public:
    HR Set(int l, int t, int r, int b) override {
        // Stored before FRE_CALL so that the record can print it; a planned failure of RectSet
        // therefore still leaves the new box in place.
        box = {l, t, r, b};
        FRE_CALL("RectSet", BoxText(box));
        return kOk;
    }
    Box4 box;
};

// A reusable holder that FillCharParams fills. It keeps a full copy of the character, so it stays
// valid after the paragraph is released, and one object can serve a whole loop over characters,
// each fill replacing the last.
class CharParams : public Counted<ICharParams> {
public:
    HR Box(int box[4]) override {
        FRE_CALL("CharBox");
        if (!box) return Fail("null box", kInvalidArg);
        PutBox(c.box, box);
        return kOk;
    }
    HR Property(bool *v) override {
        FRE_CALL("CharProperty");
        if (!v) return Fail("null out", kInvalidArg);
        *v = c.suspicious;
        return kOk;
    }
    HR VariantCount(int *n) override {
        FRE_CALL("CharVariantCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(c.variants.size());
        return kOk;
    }
    HR Variant(int i, int *conf, wchar_t **text) override {
        FRE_CALL("CharVariant", std::to_string(i));
        if (!conf || !text || i < 0 || i >= int(c.variants.size())) return Fail("no such variant", kOutOfRange);
        *conf = c.variants[size_t(i)].second;
        *text = Str(c.variants[size_t(i)].first);
        return kOk;
    }
    CharData c;
};

// Common to paragraphs and word variants. On a bad index the holder keeps its previous character,
// so the caller must look at the result before reading from it.
HR FillChar(const std::vector<CharData> &chars, int i, ICharParams *p) {
    if (!p || i < 0 || i >= int(chars.size())) return Fail("no such character", kOutOfRange);
    static_cast<CharParams *>(p)->c = chars[size_t(i)];
    return kOk;
}

// Like the other result views below, this pairs a raw pointer to the data with keep_, a share in
// the document data that contains it. The view outlives the release of the document object, but
// the pointer holds only as long as the containing list is not changed, so fetch views again after
// another recognition.
class WordVariant : public Counted<IWordVariant> {
public:
    WordVariant(std::shared_ptr<void> keep, const WordVariantData *v) : keep_(std::move(keep)), v_(v) {}
    HR Text(wchar_t **t) override {
        FRE_CALL("WordVariantText");
        if (!t) return Fail("null out", kInvalidArg);
        *t = Str(v_->text);
        return kOk;
    }
    HR Confidence(int *c) override {
        FRE_CALL("WordVariantConfidence");
        if (!c) return Fail("null out", kInvalidArg);
        *c = v_->confidence;
        return kOk;
    }
    HR FillCharParams(int i, ICharParams *p) override {
        FRE_CALL("WordVariantChar", std::to_string(i));
        return FillChar(v_->chars, i, p);
    }

private:
    std::shared_ptr<void> keep_;
    const WordVariantData *v_;
};

class Word : public Counted<IWord> {
public:
    Word(std::shared_ptr<void> keep, const WordData *w) : keep_(std::move(keep)), w_(w) {}
    HR FirstChar(int *i) override {
        FRE_CALL("WordFirstChar");
        if (!i) return Fail("null out", kInvalidArg);
        *i = w_->first;
        return kOk;
    }
    HR Box(int box[4]) override {
        FRE_CALL("WordBox");
        if (!box) return Fail("null out", kInvalidArg);
        PutBox(w_->box, box);
        return kOk;
    }
    HR Text(wchar_t **t) override {
        FRE_CALL("WordText");
        if (!t) return Fail("null out", kInvalidArg);
        *t = Str(w_->text);
        return kOk;
    }
    HR VariantCount(int *n) override {
        FRE_CALL("WordVariantCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(w_->variants.size());
        return kOk;
    }
    HR Variant(int i, IWordVariant **out) override {
        FRE_CALL("WordVariant", std::to_string(i));
        if (!out || i < 0 || i >= int(w_->variants.size())) return Fail("no such variant", kOutOfRange);
        *out = New<WordVariant>(keep_, &w_->variants[size_t(i)]);
        return kOk;
    }

private:
    std::shared_ptr<void> keep_;
    const WordData *w_;
};

class Paragraph : public Counted<IParagraph> {
public:
    Paragraph(std::shared_ptr<void> keep, const ParagraphData *p) : keep_(std::move(keep)), p_(p) {}
    HR Box(int box[4]) override {
        FRE_CALL("ParagraphBox");
        if (!box) return Fail("null out", kInvalidArg);
        PutBox(p_->box, box);
        return kOk;
    }
    HR Text(wchar_t **t) override {
        FRE_CALL("ParagraphText");
        if (!t) return Fail("null out", kInvalidArg);
        *t = Str(p_->text);
        return kOk;
    }
    HR CharCount(int *n) override {
        FRE_CALL("ParagraphCharCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(p_->chars.size());
        return kOk;
    }
    HR FillCharParams(int i, ICharParams *p) override {
        FRE_CALL("ParagraphChar", std::to_string(i));
        return FillChar(p_->chars, i, p);
    }
    HR WordCount(int *n) override {
        FRE_CALL("ParagraphWordCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(p_->words.size());
        return kOk;
    }
    HR Word(int i, IWord **out) override {
        FRE_CALL("ParagraphWord", std::to_string(i));
        if (!out || i < 0 || i >= int(p_->words.size())) return Fail("no such word", kOutOfRange);
        *out = New<class Word>(keep_, &p_->words[size_t(i)]);
        return kOk;
    }
    HR LineCount(int *n) override {
        FRE_CALL("ParagraphLineCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(p_->lines.size());
        return kOk;
    }
    HR Line(int i, int v[7]) override {
        FRE_CALL("ParagraphLine", std::to_string(i));
        if (!v || i < 0 || i >= int(p_->lines.size())) return Fail("no such line", kOutOfRange);
        // A stored line may have fewer than seven values; the remainder is filled with 0. With
        // five stored values v[5] and v[6] become 0, so the caller never reads leftovers.
        for (int k = 0; k < 7; ++k) v[k] = k < int(p_->lines[size_t(i)].size()) ? p_->lines[size_t(i)][size_t(k)] : 0;
        return kOk;
    }

private:
    std::shared_ptr<void> keep_;
    const ParagraphData *p_;
};

class TextObj : public Counted<IText> {
public:
    TextObj(std::shared_ptr<void> keep, const BlockData *b) : keep_(std::move(keep)), b_(b) {}
    HR Text(wchar_t **t) override {
        FRE_CALL("TextText");
        if (!t) return Fail("null out", kInvalidArg);
        std::u32string all;
        // The line feed goes between paragraphs only: "A" and "B" give "A\nB" with none at the
        // end, and a block without paragraphs gives an empty string.
        for (size_t i = 0; i < b_->paragraphs.size(); ++i) {
            if (i) all += U'\n';
            all += b_->paragraphs[i].text;
        }
        *t = Str(all);
        return kOk;
    }
    HR ParagraphCount(int *n) override {
        FRE_CALL("ParagraphCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(b_->paragraphs.size());
        return kOk;
    }
    HR Paragraph(int i, IParagraph **out) override {
        FRE_CALL("Paragraph", std::to_string(i));
        if (!out || i < 0 || i >= int(b_->paragraphs.size())) return Fail("no such paragraph", kOutOfRange);
        *out = New<class Paragraph>(keep_, &b_->paragraphs[size_t(i)]);
        return kOk;
    }

private:
    std::shared_ptr<void> keep_;
    const BlockData *b_;
};

class Block;
class Table : public Counted<ITable> {
public:
    Table(std::shared_ptr<void> keep, BlockData *b) : keep_(std::move(keep)), b_(b) {}
    HR CellCount(int *n) override {
        FRE_CALL("CellCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(b_->cells.size());
        return kOk;
    }
    // Defined after Block, because creating the content object needs the complete class. It shares
    // keep_ with the table, so a cell's block can be used after the table is released.
    HR Cell(int i, int box[4], IBlock **content) override;

private:
    std::shared_ptr<void> keep_;
    BlockData *b_;
};

class Block : public Counted<IBlock> {
public:
    Block(std::shared_ptr<void> keep, BlockData *b) : keep_(std::move(keep)), b_(b) {}
    HR Type(int *t) override {
        FRE_CALL("BlockType");
        if (!t) return Fail("null out", kInvalidArg);
        *t = b_->type;
        return kOk;
    }
    HR Box(int box[4]) override {
        FRE_CALL("BlockBox");
        if (!box) return Fail("null out", kInvalidArg);
        PutBox(b_->box, box);
        return kOk;
    }
    HR Text(IText **out) override {
        FRE_CALL("BlockText");
        // A wrong block type and a null out pointer give the same answer. Callers are expected to
        // ask Type first, as a picture block offers neither text nor table.
        if (!out || b_->type != kTextBlock) return Fail("not a text block", kInvalidArg);
        *out = New<TextObj>(keep_, b_);
        return kOk;
    }
    HR Table(ITable **out) override {
        FRE_CALL("BlockTable");
        if (!out || b_->type != kTableBlock) return Fail("not a table", kInvalidArg);
        *out = New<class Table>(keep_, b_);
        return kOk;
    }
    // Edits this block's own recogniser data in place, so a language or text type set here applies
    // to this block and leaves its neighbours alone.
    HR Recognizer(IRecognizerParams **out) override {
        FRE_CALL("BlockRecognizer");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<RecognizerParams>(&b_->recognizer, keep_);
        return kOk;
    }

private:
    std::shared_ptr<void> keep_;
    BlockData *b_;
};

HR Table::Cell(int i, int box[4], IBlock **content) {
    FRE_CALL("Cell", std::to_string(i));
    if (!box || !content || i < 0 || i >= int(b_->cells.size())) return Fail("no such cell", kOutOfRange);
    PutBox(b_->cells[size_t(i)].box, box);
    *content = New<Block>(keep_, b_->cells[size_t(i)].content.get());
    return kOk;
}

class Layout : public Counted<ILayout> {
public:
    Layout(std::shared_ptr<void> keep, PageData *p) : keep_(std::move(keep)), p_(p) {}
    HR Size(int *w, int *h) override {
        FRE_CALL("LayoutSize");
        if (!w || !h) return Fail("null out", kInvalidArg);
        *w = p_->width;
        *h = p_->height;
        return kOk;
    }
    HR BlockCount(int *n) override {
        FRE_CALL("BlockCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(p_->blocks.size());
        return kOk;
    }
    HR Block(int i, IBlock **out) override {
        FRE_CALL("Block", std::to_string(i));
        if (!out || i < 0 || i >= int(p_->blocks.size())) return Fail("no such block", kOutOfRange);
        *out = New<class Block>(keep_, p_->blocks[size_t(i)].get());
        return kOk;
    }
    // Inserts before the given position, and a position equal to the block count appends.
    // Inserting at 1 into blocks 0, 1, 2 moves the old 1 and 2 to 2 and 3, so indices fetched
    // earlier no longer fit. Block objects already handed out stay valid, because the list holds
    // shared pointers and the blocks themselves do not move.
    HR AddTextBlock(int pos, IRect *rect, IBlock **out) override {
        FRE_CALL("AddTextBlock",
                 std::to_string(pos) + " " + (rect ? BoxText(static_cast<Rect *>(rect)->box) : "null"));
        if (!rect || !out || pos < 0 || pos > int(p_->blocks.size())) return Fail("bad block", kInvalidArg);
        auto b = std::make_shared<BlockData>();
        // The box is copied, so the rectangle may be changed or released afterwards.
        b->box = static_cast<Rect *>(rect)->box;
        // This mark decides how the page is read: a single added block makes Document::Run choose
        // RecogniseAddedBlocks over layout analysis for the whole page.
        b->added = true;
        p_->blocks.insert(p_->blocks.begin() + pos, b);
        *out = New<class Block>(keep_, b.get());
        return kOk;
    }

private:
    std::shared_ptr<void> keep_;
    PageData *p_;
};

class Page : public Counted<IPage> {
public:
    Page(std::shared_ptr<DocumentData> d, PageData *p) : d_(std::move(d)), p_(p) {}
    HR Layout(ILayout **out) override {
        FRE_CALL("PageLayout");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class Layout>(d_, p_);
        return kOk;
    }
    HR ImageResolution(int *x, int *y) override {
        FRE_CALL("PageResolution");
        if (!x || !y) return Fail("null out", kInvalidArg);
        *x = p_->dpiX;
        *y = p_->dpiY;
        return kOk;
    }

private:
    std::shared_ptr<DocumentData> d_;
    PageData *p_;
};

// Points at an entry in the document's card list, to which recognition appends. Fetch cards only
// after Recognize or Process has finished.
class Card : public Counted<ICard> {
public:
    Card(std::shared_ptr<DocumentData> d, const std::vector<CardField> *f) : d_(std::move(d)), f_(f) {}
    HR FieldCount(int *n) override {
        FRE_CALL("CardFieldCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(f_->size());
        return kOk;
    }
    HR FieldType(int i, int *t) override {
        FRE_CALL("CardFieldType", std::to_string(i));
        if (!t || i < 0 || i >= int(f_->size())) return Fail("no such field", kOutOfRange);
        *t = (*f_)[size_t(i)].type;
        return kOk;
    }
    HR FieldValue(int i, wchar_t **t) override {
        FRE_CALL("CardFieldValue", std::to_string(i));
        if (!t || i < 0 || i >= int(f_->size())) return Fail("no such field", kOutOfRange);
        *t = Str((*f_)[size_t(i)].value);
        return kOk;
    }
    HR FieldCharBox(int i, int c, int box[4]) override {
        FRE_CALL("CardFieldCharBox", std::to_string(i) + " " + std::to_string(c));
        if (!box || i < 0 || i >= int(f_->size())) return Fail("no such field", kOutOfRange);
        const auto &boxes = (*f_)[size_t(i)].charBoxes;
        // The field index is checked first, since the list of character boxes can only be looked
        // up for a valid field. A field may have no boxes, in which case every character index is
        // out of range.
        if (c < 0 || c >= int(boxes.size())) return Fail("no such character", kOutOfRange);
        PutBox(boxes[size_t(c)], box);
        return kOk;
    }

private:
    std::shared_ptr<DocumentData> d_;
    const std::vector<CardField> *f_;
};

// Writes into the settings of the ExportParams it came from, so it may be released before the
// export. Setting either password, even an empty one, turns security on; the method, key length,
// permission and text options alone do not.
class Security : public Counted<ISecurity> {
public:
    explicit Security(std::shared_ptr<ExportSettings> s) : s_(std::move(s)) {}
    HR SetOwnerPassword(const wchar_t *t) override {
        // Only whether a password is present goes into the record, never its text.
        FRE_CALL("SetOwnerPassword", t && *t ? "set" : "empty");
        s_->owner = FromWide(t);
        s_->security = true;
        return kOk;
    }
    HR SetUserPassword(const wchar_t *t) override {
        FRE_CALL("SetUserPassword", t && *t ? "set" : "empty");
        s_->user = FromWide(t);
        s_->security = true;
        return kOk;
    }
    HR SetKeepText(bool on) override {
        FRE_CALL("SetKeepText", on ? "1" : "0");
        s_->keepText = on;
        return kOk;
    }
    HR SetMethod(int m) override {
        FRE_CALL("SetMethod", std::to_string(m));
        if (m < 0 || m > 2) return Fail("no such method", kInvalidArg);
        s_->method = m;
        return kOk;
    }
    HR SetKeyLength(int n) override {
        FRE_CALL("SetKeyLength", std::to_string(n));
        // The length is in bytes, so the range of 5 to 16 stands for keys of 40 to 128 bits.
        if (n < 5 || n > 16) return Fail("bad key length", kInvalidArg);
        s_->keyLength = n;
        return kOk;
    }
    HR SetPermission(int i, bool on) override {
        FRE_CALL("SetPermission", std::to_string(i) + "=" + (on ? "1" : "0"));
        if (i < 0 || i > 7) return Fail("no such permission", kInvalidArg);
        s_->permissions[i] = on;
        // Tells a permission set that was chosen apart from one nobody touched, even where the
        // chosen value equals the default.
        s_->permissionsGiven = true;
        return kOk;
    }

private:
    std::shared_ptr<ExportSettings> s_;
};

class ExportParams : public Counted<IExportParams> {
public:
    // The settings object already exists here, because default member initialisers run before the
    // constructor body.
    explicit ExportParams(int format) { s->format = format; }
    // Number 0 is the mode and 1 the variant option; other numbers are answered with success and
    // store nothing.
    HR SetInt(int which, int v) override {
        FRE_CALL("ExportSetInt", std::to_string(which) + "=" + std::to_string(v));
        if (which == 0) s->mode = v;
        else if (which == 1) s->variantOption = v;
        return kOk;
    }
    HR SetBool(int which, bool v) override {
        FRE_CALL("ExportSetBool", std::to_string(which) + "=" + (v ? "1" : "0"));
        return kOk;
    }
    HR SetJpegQuality(int q) override {
        FRE_CALL("SetJpegQuality", std::to_string(q));
        if (q < 1 || q > 100) return Fail("bad quality", kInvalidArg);
        s->jpegQuality = q;
        return kOk;
    }
    HR Security(ISecurity **out) override {
        FRE_CALL("Security");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class Security>(s);
        return kOk;
    }
    std::shared_ptr<ExportSettings> s = std::make_shared<ExportSettings>();
};

// Counts what the whole process still holds, for example "objects 3 strings 1". Test records
// compare these figures to find objects or strings that were never released.
std::string LiveCounts() {
    return "objects " + std::to_string(g_objects.load()) + " strings " + std::to_string(g_strings.load());
}

class Document : public Counted<IDocument> {
public:
    HR AddImageDocument(IImageDocument *image) override {
        FRE_CALL("AddImageDocument");
        if (!image || closed_) return Fail("no image", kInvalidArg);
        d_->pages.push_back(static_cast<ImageDocument *>(image)->page);
        return kOk;
    }
    HR AddImageFile(const wchar_t *path, IPrepSettings *) override {
        std::string p = ToUtf8(FromWide(path));
        FRE_CALL("AddImageFile", p);
        if (closed_) return Fail("closed", kInvalidArg);
        // An unreadable path is refused before leptonica is asked to open it; a readable file that
        // is not an image is caught by the null result below.
        PIX *pix = access(p.c_str(), R_OK) == 0 ? pixRead(p.c_str()) : nullptr;
        if (!pix) return Fail("cannot read the image file", kInvalidArg);
        auto page = std::make_shared<PageData>();
        // Palette images are turned into plain grey or colour first, so the depth test that
        // follows sees real pixel values. After it a page is 32 bits deep for colour and 8 bits
        // for everything else, the same two forms CreateImageDocument produces.
        PIX *plain = pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC);
        pixDestroy(&pix);
        // pixClone only adds a reference, so destroying plain afterwards leaves the page's image
        // alive. In the converted case plain is a separate image and is really freed.
        page->image = pixGetDepth(plain) == 32 ? pixClone(plain) : pixConvertTo8(plain, 0);
        pixDestroy(&plain);
        if (!page->image) return Fail("cannot convert the image", kFail);
        page->width = int(pixGetWidth(page->image));
        page->height = int(pixGetHeight(page->image));
        l_int32 xr = 0, yr = 0;
        pixGetResolution(page->image, &xr, &yr);
        page->dpiX = xr;
        page->dpiY = yr;
        // The page joins the document as the last step, so a file that fails to load or convert
        // leaves the page list unchanged.
        d_->pages.push_back(page);
        return kOk;
    }
    HR PageCount(int *n) override {
        FRE_CALL("PageCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(d_->pages.size());
        return kOk;
    }
    HR Page(int i, IPage **out) override {
        FRE_CALL("Page", std::to_string(i));
        if (!out || i < 0 || i >= int(d_->pages.size())) return Fail("no such page", kOutOfRange);
        *out = New<class Page>(d_, d_->pages[size_t(i)].get());
        return kOk;
    }
    // Both arguments may be null, which leaves the default settings. The settings are copied, and
    // the recogniser is applied after the layout object because that copy brings a recogniser part
    // of its own, which would otherwise overwrite the caller's.
    HR Recognize(ISettingsB *layout, IRecognizerParams *rec) override {
        FRE_CALL("Recognize", std::string(layout ? "layout" : "-") + " " + (rec ? "recognizer" : "-"));
        PageSettings s;
        if (layout) s = static_cast<SettingsB *>(layout)->Data();
        if (rec) s.recognizer = static_cast<RecognizerParams *>(rec)->Data();
        return Run(s);
    }
    HR Process(IDocParams *params) override {
        FRE_CALL("Process");
        if (!params) return Fail("no parameters", kInvalidArg);
        return Run(*static_cast<DocParams *>(params)->s_);
    }
    HR CardCount(int *n) override {
        FRE_CALL("CardCount");
        if (!n) return Fail("null out", kInvalidArg);
        *n = int(d_->cards.size());
        return kOk;
    }
    HR Card(int i, ICard **out) override {
        FRE_CALL("Card", std::to_string(i));
        if (!out || i < 0 || i >= int(d_->cards.size())) return Fail("no such card", kOutOfRange);
        *out = New<class Card>(d_, &d_->cards[size_t(i)]);
        return kOk;
    }
    // The work sits in DoExport so that its Call has ended before the hook lock is taken and the
    // live counts are written. The counts are recorded after failed exports too.
    HR Export(const wchar_t *path, int format, IExportParams *params) override {
        std::string p = ToUtf8(FromWide(path));
        HR rc = DoExport(p, format, params);
#ifdef QVX_TEST_HOOKS
        std::lock_guard<std::mutex> l(g_hookLock);
        Record("live " + LiveCounts());
#endif
        return rc;
    }
    // Only sets the flag that adding images and recognition check. Pages, cards and export keep
    // working on the data, which is freed when the document and the last view sharing it are
    // released.
    HR Close() override {
        FRE_CALL("Close");
        closed_ = true;
        return kOk;
    }

private:
    HR DoExport(const std::string &p, int format, IExportParams *params) {
        FRE_CALL("Export", std::to_string(format));
        if (p.empty()) return Fail("no path", kInvalidArg);
        ExportSettings s;
        if (params) s = *static_cast<ExportParams *>(params)->s;
        // The format given to Export wins over the one the parameters were created with. As s is a
        // copy, the caller's parameters stay as they were and can serve another export.
        s.format = format;
        if (!ExportDocument(*d_, p, s)) return Fail("cannot write the file", kFail);
        return kOk;
    }
    HR Run(const PageSettings &s) {
        if (closed_) return Fail("closed", kInvalidArg);
        // An active fixture replaces recognition entirely: the loop below, with its card reading,
        // is skipped, and the result depends on the fixture alone.
        if (FixtureActive()) return ApplyFixture(*d_) ? kOk : Fail("bad fixture", kFail);
        for (auto &page : d_->pages) {
            bool added = false;
            for (auto &b : page->blocks) added |= b->added;
            // With added blocks the settings of this call are not passed on; those blocks carry
            // their own recogniser data. Only the analysing branch uses the recogniser and layout
            // options.
            bool ok = added ? RecogniseAddedBlocks(*page) : AnalyseAndRecognise(*page, s.recognizer, s.layout);
            // Stops at the first page that fails. Pages before it keep their results and cards,
            // but the document is not marked as recognised.
            if (!ok) return Fail("recognition failed", kFail);
            // Runs after the page has been read, as the fields are taken from its results. Either
            // the layout option or the business card profile is enough, and each page adds one
            // card entry, so card indices follow page order.
            if (s.layout.cards || g_profile == U"BusinessCardsProcessing") d_->cards.push_back(ReadCardFields(*page));
        }
        d_->recognised = true;
        return kOk;
    }
    std::shared_ptr<DocumentData> d_ = std::make_shared<DocumentData>();
    bool closed_ = false;
};

class Engine : public Counted<IEngine> {
public:
    // Any non-empty name is accepted and takes effect at the next recognition, including for
    // documents that already exist.
    HR LoadProfile(const wchar_t *name) override {
        FRE_CALL("LoadProfile", ToUtf8(FromWide(name)));
        if (!name || !*name) return Fail("no profile name", kInvalidArg);
        g_profile = FromWide(name);
        return kOk;
    }
    HR CreateDocument(IDocument **out) override {
        FRE_CALL("CreateDocument");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<Document>();
        return kOk;
    }
    HR CreateDocParams(IDocParams **out) override {
        FRE_CALL("CreateDocParams");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<DocParams>();
        return kOk;
    }
    HR CreatePrepSettings(IPrepSettings **out) override {
        FRE_CALL("CreatePrepSettings");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<PrepSettings>();
        return kOk;
    }
    HR CreateImageDocument(int kind, int w, int h, int rowBytes, int dpiX, int dpiY, const void *pixels,
                           IPrepSettings *prep, IImageDocument **out) override;
    HR CreateRect(IRect **out) override {
        FRE_CALL("CreateRect");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<Rect>();
        return kOk;
    }
    HR Languages(ILanguages **out) override {
        FRE_CALL("Languages");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<class Languages>();
        return kOk;
    }
    HR CreateCharParams(ICharParams **out) override {
        FRE_CALL("CreateCharParams");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<CharParams>();
        return kOk;
    }
    HR CreateRecognizerParams(IRecognizerParams **out) override {
        FRE_CALL("CreateRecognizerParams");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<RecognizerParams>();
        return kOk;
    }
    HR CreateSettingsB(ISettingsB **out) override {
        FRE_CALL("CreateSettingsB");
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<SettingsB>(nullptr);
        return kOk;
    }
    HR CreateExportParams(int format, IExportParams **out) override {
        FRE_CALL("CreateExportParams", std::to_string(format));
        if (!out) return Fail("null out", kInvalidArg);
        *out = New<ExportParams>(format);
        return kOk;
    }
};

// FNV-1a over the bytes. The running value goes in and out, so hashing row by row gives the same
// sum as hashing the joined rows.
uint32_t Fnv(const unsigned char *p, size_t n, uint32_t h) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Copies the caller's pixels into a leptonica image, so the buffer may be freed once this returns.
// The record line, with a checksum of the pixels, is made before the arguments are checked, so it
// describes refused images as well.
HR Engine::CreateImageDocument(int kind, int w, int h, int rowBytes, int dpiX, int dpiY, const void *pixels,
                               IPrepSettings *prep, IImageDocument **out) {
    const int bits = kind == kColour ? 24 : kind == kGrey ? 8 : 1;
    // Bytes of a row that carry pixels, rounded up: 10 pixels take 2 bytes in bilevel, 10 in grey
    // and 30 in colour. Only these are hashed, so padding at the row ends does not alter the
    // checksum, and rowBytes must be at least this large.
    const size_t used = (size_t(w) * size_t(bits) + 7) / 8;
    uint32_t sum = 2166136261u;
    if (pixels && w > 0 && h > 0)
        for (int y = 0; y < h; ++y)
            sum = Fnv(static_cast<const unsigned char *>(pixels) + size_t(y) * size_t(rowBytes), used, sum);
    char args[160];
    snprintf(args, sizeof args, "kind %d size %dx%d rows %d row %d dpi %d,%d sum %08x prep %s", kind, w, h, h, rowBytes,
             dpiX, dpiY, sum, prep ? (static_cast<PrepSettings *>(prep)->first ? "on" : "off") : "none");
    FRE_CALL("CreateImageDocument", args);
    if (!out || !pixels || w <= 0 || h <= 0 || size_t(rowBytes) < used) return Fail("bad image", kInvalidArg);
    auto *doc = New<ImageDocument>();
    PageData &p = *doc->page;
    p.width = w;
    p.height = h;
    p.dpiX = dpiX;
    p.dpiY = dpiY;
    // Bilevel input is widened to 8 bits, so the recogniser meets only grey or colour pages.
    p.image = pixCreate(w, h, kind == kColour ? 32 : 8);
    const auto *src = static_cast<const unsigned char *>(pixels);
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = src + size_t(y) * size_t(rowBytes);
        // pixGetWpl counts 32-bit words, and line is a pointer to such words, so the row offset
        // needs no byte conversion.
        l_uint32 *line = pixGetData(p.image) + size_t(y) * size_t(pixGetWpl(p.image));
        // Bilevel pixels are packed with the highest bit first, and a set bit is black. Pixel 10
        // is in byte 10 >> 3 = 1 at shift 7 - (10 & 7) = 5; a 1 there becomes 0 and a 0 becomes
        // 255. SET_DATA_BYTE is needed because leptonica orders bytes within 32-bit words, which
        // differs from plain memory order on little-endian machines.
        for (int x = 0; x < w; ++x) {
            // Colour rows store blue, green, red, while composeRGBPixel takes red first, hence the
            // indices 2, 1, 0.
            if (kind == kColour) composeRGBPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], line + x);
            else if (kind == kGrey) SET_DATA_BYTE(line, x, row[x]);
            else SET_DATA_BYTE(line, x, (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255);
        }
    }
    pixSetResolution(p.image, dpiX, dpiY);
    *out = doc;
    return kOk;
}

// Non-null exactly while the engine runs, between a successful InitializeFREngine and
// DeinitializeEngine; this is what limits the process to one engine at a time.
Engine *g_engine = nullptr;

}  // namespace

// The page owns one reference to its image and gives it up here, when the last document, view or
// image object sharing the page is gone.
PageData::~PageData() {
    if (image) pixDestroy(&image);
}

}  // namespace fre

using namespace fre;

/* The licence key names the user of the engine; the stand-in wants one but
 * checks nothing in it. */
HR InitializeFREngine(const char *licenceKey, IEngine **engine) {
#ifdef QVX_TEST_HOOKS
    // Must come before FRE_CALL, so that this very call is already recorded to the new file and
    // can itself be the planned failure.
    ReadHooks();
#endif
    FRE_CALL("InitializeFREngine", licenceKey && *licenceKey ? "key set" : "no key");
    if (!engine) return Fail("null out", kInvalidArg);
    if (g_engine) return Fail("engine already running", kFail);
    g_engine = New<Engine>();
    // The count is now 2: one reference for the caller and one for g_engine. DeinitializeEngine
    // drops only the latter, so the caller still has to release its own.
    g_engine->AddRef();  /* the engine keeps its own reference until deinitialised */
    *engine = g_engine;
    return kOk;
}

HR DeinitializeEngine() {
    {
        // The inner scope ends this Call before the hook lock is taken below. An engine object the
        // caller has not yet released still shows up in the live counts.
        FRE_CALL("DeinitializeEngine");
        if (!g_engine) return Fail("engine not running", kFail);
        g_engine->Release();
        g_engine = nullptr;
        ReleaseRecognisers();
    }
#ifdef QVX_TEST_HOOKS
    std::lock_guard<std::mutex> l(g_hookLock);
    Record("live " + LiveCounts());
#endif
    return kOk;
}

// The block is a 4-byte length in bytes, the characters and a terminating zero, and the returned
// pointer is just past the length. "abc" takes 4 + 4 * 4 = 20 bytes with 12 in the prefix. Null
// text gives an empty string; a null result means memory ran out, and such a call is not counted.
wchar_t *FREngineAllocString(wchar_t const *text) {
    size_t n = text ? wcslen(text) : 0;
    auto *block = static_cast<uint32_t *>(malloc(sizeof(uint32_t) + (n + 1) * sizeof(wchar_t)));
    if (!block) return nullptr;
    block[0] = uint32_t(n * sizeof(wchar_t));
    auto *s = reinterpret_cast<wchar_t *>(block + 1);
    if (n) memcpy(s, text, n * sizeof(wchar_t));
    s[n] = 0;
    ++g_strings;
    return s;
}

void FREngineFreeString(wchar_t *text) {
    if (!text) return;
    --g_strings;
    // Steps back over the length prefix to the address malloc returned. For that reason only
    // strings from FREngineAllocString may come here, and they must not be passed to free
    // directly.
    free(reinterpret_cast<uint32_t *>(text) - 1);
}

// Hands the calling thread's error over once: the entry is removed, so a second call answers 1
// with a null object. That 1 is neither success nor a negative failure and means there is nothing
// to report. It does not use FRE_CALL, so asking for an error is neither recorded nor able to fail
// by plan.
HR GetFREngineErrorInfo(unsigned long, IErrorInfo **info) {
    if (!info) return kInvalidArg;
    *info = nullptr;
    std::u32string text;
    {
        std::lock_guard<std::mutex> g(g_errorLock);
        auto it = g_errors.find(std::this_thread::get_id());
        if (it == g_errors.end()) return 1;
        text = std::move(it->second);
        g_errors.erase(it);
    }
    *info = New<ErrorInfo>(text);
    return kOk;
}

// Runs while the library is being loaded, before a caller can reach any entry point.
__attribute__((constructor)) static void KeepRuntimeLoaded() { KeepSystemThreadLocalLibsLoaded(); }
