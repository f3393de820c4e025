/* The stand-in engine driven directly, without libZEQOCR: its text against
 * Tesseract's own on the same page, its PDFs through qpdf and pdftotext, and
 * its object and string counts. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "frengine/frengine.h"

namespace {

// Runs the engine library against a freshly drawn page and judges its text and PDF output by other
// means: Tesseract called directly, and command-line PDF tools. SetUp resolves the entry points,
// starts the engine and draws the page; TearDown gives up the root object, shuts the engine down
// and reads the record file it wrote. Documents, parameter objects and engine strings taken by a
// test must be given back before then, because the last live count has to be zero. Commands run
// through popen with stderr merged into the returned text, and texts are compared as words, not as
// layout.
std::string Shell(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = p ? pclose(p) : -1;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Each run of blanks, newlines or form feeds becomes one space, so a line break in the page label
// and a space in the expected sentence compare equal.
std::string Words(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Entry points are looked up by mangled name, which encodes the parameter types. If a signature
// changes in the library, its lookup yields null and the assertion in SetUp stops the test before
// a call through a wrong pointer type.
struct Engine {
    void *h = nullptr;
    decltype(&InitializeFREngine) init = nullptr;
    decltype(&DeinitializeEngine) deinit = nullptr;
    decltype(&FREngineAllocString) alloc = nullptr;
    decltype(&FREngineFreeString) release = nullptr;
    decltype(&GetFREngineErrorInfo) errorInfo = nullptr;
    fre::IEngine *root = nullptr;
    Engine() {
        // RTLD_NOW makes an unresolved symbol fail here and not at the first call; RTLD_LOCAL
        // keeps the library's symbols from serving later lookups by other libraries.
        h = dlopen((std::string(QVX_STAGE_DIR) + "/scansdk/lib/ocr/libfrengine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        init = reinterpret_cast<decltype(init)>(dlsym(h, "_Z18InitializeFREnginePKcPPN3fre7IEngineE"));
        deinit = reinterpret_cast<decltype(deinit)>(dlsym(h, "_Z18DeinitializeEnginev"));
        alloc = reinterpret_cast<decltype(alloc)>(dlsym(h, "_Z19FREngineAllocStringPKw"));
        release = reinterpret_cast<decltype(release)>(dlsym(h, "_Z18FREngineFreeStringPw"));
        errorInfo = reinterpret_cast<decltype(errorInfo)>(dlsym(h, "_Z20GetFREngineErrorInfomPPN3fre10IErrorInfoE"));
    }
    // The fixture holds this object as a member, so the library is unloaded only after TearDown
    // has made its last calls into it.
    ~Engine() {
        if (h) dlclose(h);
    }
};

class Standin : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e_.h && e_.init && e_.deinit && e_.alloc && e_.release && e_.errorInfo);
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char t[] = "/tmp/frengine-test-XXXXXX";
        dir_ = mkdtemp(t);
        record_ = dir_ + "/record";
        // Set before init so that the variable is in place for everything the engine does from its
        // start.
        setenv("FRENGINE_RECORD", record_.c_str(), 1);
        ASSERT_EQ(e_.init(nullptr, &e_.root), 0);
        page_ = dir_ + "/page.png";
        // The \n is a real newline inside the shell quotes and gives a two-line label. At 300 dpi,
        // 14 points come to about 58 pixels, and the 75-pixel border is a quarter inch of white.
        Shell("convert -density 300 -units PixelsPerInch -background white -fill black -font "
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14 label:'Stand-in engines read\nthe same "
            "page twice' -bordercolor white -border 75 " + page_);
    }
    void TearDown() override {
        // The root goes before deinit, and the record is read after both, so that their effect on
        // the counts is included.
        if (e_.root) e_.root->Release();
        e_.deinit();
        unsetenv("FRENGINE_RECORD");
        /* every object and engine string given back */
        std::ifstream in(record_);
        std::string line, last;
        // Later "live" lines replace earlier ones, so only the final count is judged. A missing or
        // empty record leaves the text empty and fails the check.
        while (std::getline(in, line))
            if (line.rfind("live ", 0) == 0) last = line;
        EXPECT_EQ(last, "live objects 0 strings 0");
        Shell("rm -rf '" + dir_ + "'");
    }
    // Widens byte by byte, which is right for ASCII only. The result belongs to the engine's
    // allocator: give it back through release, or the string count stays above zero.
    wchar_t *Str(const char *s) {
        std::wstring w(s, s + strlen(s));
        return e_.alloc(w.c_str());
    }
    /* The page file as a document, processed whole. */
    fre::IDocument *Processed() {
        fre::IDocument *doc = nullptr;
        fre::IDocParams *params = nullptr;
        wchar_t *path = Str(page_.c_str());
        EXPECT_EQ(e_.root->CreateDocument(&doc), 0);
        EXPECT_EQ(doc->AddImageFile(path, nullptr), 0);
        EXPECT_EQ(e_.root->CreateDocParams(&params), 0);
        EXPECT_EQ(doc->Process(params), 0);
        // Parameters and path are given back here; the document passes to the caller, who must
        // release it.
        params->Release();
        e_.release(path);
        return doc;
    }
    Engine e_;
    std::string dir_, record_, page_;
};

}  // namespace

TEST_F(Standin, TextAsTesseractReadsIt) {
    fre::IDocument *doc = Processed();
    std::string txt = dir_ + "/out.txt";
    wchar_t *path = Str(txt.c_str());
    ASSERT_EQ(doc->Export(path, fre::kExportText, nullptr), 0);
    e_.release(path);
    doc->Close();
    doc->Release();
    std::ifstream f(txt);
    // The empty braces stand for the end-of-stream iterator, so the whole file is taken.
    std::string ours((std::istreambuf_iterator<char>(f)), {});

    omp_set_max_active_levels(0); /* one thread, as the engine reads */
    tesseract::TessBaseAPI api;
    ASSERT_EQ(api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY), 0);
    PIX *pix = pixRead(page_.c_str());
    api.SetImage(pix);
    // GetUTF8Text hands over an array made with new[], hence the array form of unique_ptr.
    std::unique_ptr<char[]> theirs(api.GetUTF8Text());
    pixDestroy(&pix);
    api.End();
    // Agreement alone would also hold if both readings were wrong in the same way, so the known
    // sentence is checked as well.
    EXPECT_EQ(Words(ours), Words(theirs.get()));
    EXPECT_EQ(Words(ours), "Stand-in engines read the same page twice");
}

TEST_F(Standin, PdfsWithTextAndSecurity) {
    fre::IDocument *doc = Processed();
    struct Case {
        int mode;
        int method;  /* -1: no security */
        const char *shows;
    } cases[] = {{1, -1, "not encrypted"}, {1, 0, "R = 2"}, {1, 1, "R = 4"}, {1, 2, "R = 6"}, {2, 2, "R = 6"}};
    // One processed document is exported once per case, over the same file. For {1, 2, "R = 6"}
    // both passwords and method 2 are set, and qpdf must then report revision 6; method -1 never
    // asks for a security object.
    for (const Case &c : cases) {
        fre::IExportParams *params = nullptr;
        ASSERT_EQ(e_.root->CreateExportParams(fre::kExportPdf, &params), 0);
        ASSERT_EQ(params->SetInt(0, c.mode), 0);
        if (c.method >= 0) {
            fre::ISecurity *sec = nullptr;
            ASSERT_EQ(params->Security(&sec), 0);
            wchar_t *owner = Str("owner"), *user = Str("user");
            EXPECT_EQ(sec->SetOwnerPassword(owner), 0);
            EXPECT_EQ(sec->SetUserPassword(user), 0);
            EXPECT_EQ(sec->SetMethod(c.method), 0);
            if (c.method == 0) {
                EXPECT_EQ(sec->SetKeyLength(5), 0);
            }
            e_.release(owner);
            e_.release(user);
            // Released before Export, so the export depends on params keeping what was set through
            // this object.
            sec->Release();
        }
        std::string pdf = dir_ + "/out.pdf";
        wchar_t *path = Str(pdf.c_str());
        ASSERT_EQ(doc->Export(path, fre::kExportPdf, params), 0);
        e_.release(path);
        params->Release();
        int st = -1;
        // The user password opens the file here and the owner password in the next check, so both
        // are proved to work.
        Shell("qpdf --check --password=user " + pdf, &st);
        EXPECT_EQ(st, 0) << c.method;
        EXPECT_NE(Shell("qpdf --show-encryption --password=owner " + pdf).find(c.shows), std::string::npos) << c.method;
        EXPECT_EQ(Words(Shell("pdftotext -upw user " + pdf + " -")), "Stand-in engines read the same page twice");
        std::string images = Shell("pdfimages -upw user -list " + pdf);
        // Mode 2 must list no JPEG image, and mode 1 must list one.
        EXPECT_EQ(images.find("jpeg") != std::string::npos, c.mode != 2) << images;
    }
    fre::IExportParams *params = nullptr;
    fre::ISecurity *sec = nullptr;
    ASSERT_EQ(e_.root->CreateExportParams(fre::kExportPdf, &params), 0);
    ASSERT_EQ(params->Security(&sec), 0);
    /* a failure leaves its error information, taken once */
    EXPECT_LT(sec->SetKeyLength(4), 0);
    fre::IErrorInfo *info = nullptr;
    ASSERT_EQ(e_.errorInfo(0, &info), 0);
    wchar_t *text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), 0);
    EXPECT_NE(text[0], 0);
    e_.release(text);
    info->Release();
    // The first call took the information away, so this one returns 1 and must overwrite info,
    // which still holds the released object's address, with null.
    EXPECT_EQ(e_.errorInfo(0, &info), 1);
    EXPECT_EQ(info, nullptr);
    sec->Release();
    params->Release();
    doc->Close();
    doc->Release();
}
