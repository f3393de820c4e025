// The child-process runner of the PDF merge: arguments and library path reach
// the program untouched (no shell), every ending is told apart, and a hung
// program is killed together with what it started. The document formats of
// the OCR library, with a stand-in for its conversion call.
#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "merge/qss_merge.h"
#include "qss_internal.h"
#include "sdk_test_util.h"
#include "zuvedezo.h"

namespace {

struct OcrCall {
    std::vector<std::string> pages;  // '*'-separated list, split
    bool pages_readable = true;      // every page could be read during the call
    std::string out, lang;
    unsigned format;
};
std::vector<OcrCall> g_ocr_calls;
// What the next conversion calls return. Zero writes a document, any other value writes nothing.
// The fixture sets it back to 0 before each test.
int g_ocr_result = 0;

}  // namespace

// Stands in for the OCR library binding: records the call and writes the
// document when it is to succeed.
extern "C" int zeq_ocr_ex(char *fileList, char *outPath, char *langList, unsigned format) {
    OcrCall c;
    std::string list(fileList ? fileList : "");
    // The loop ends after the piece behind the last star, so n stars give n + 1 pages: "a*b" gives
    // "a" and "b", and an empty list gives one empty name rather than no page.
    for (size_t start = 0;;) {
        size_t star = list.find('*', start);
        c.pages.push_back(list.substr(start, star == std::string::npos ? std::string::npos : star - start));
        if (star == std::string::npos) break;
        start = star + 1;
    }
    for (const auto &p : c.pages) {
        IL_IMAGE img = nullptr;
        int fmt = IL_FORMAT_AUTO;
        // PNM pages are named as such to the reader, other pages are left to its own detection.
        // The variable is set anew for each page because the reader gets its address.
        if (p.size() > 4 && p.compare(p.size() - 4, 4, ".pnm") == 0) fmt = IL_FORMAT_PNM;
        // One unreadable page is enough: the flag is not set back to true by later pages.
        if (IL_ReadImage(&img, p.c_str(), &fmt, 1, 1, 0, nullptr, nullptr) != 0 || !img) c.pages_readable = false;
        if (img) IL_FreeImage(img);
    }
    c.out = outPath ? outPath : "";
    c.lang = langList ? langList : "";
    c.format = format;
    g_ocr_calls.push_back(c);
    // A failing call leaves no document behind, so a test can tell a document made by this call
    // from one the merge would have to make up itself.
    if (g_ocr_result == 0) sdktest::WriteFile(c.out, "document");
    return g_ocr_result;
}

namespace {

// The word "sh" after the script becomes $0, so `extra` starts at $1 and $# counts `extra` alone.
// The default library path holds a blank, which would show if the path were split on its way.
ChildOutcome Sh(const std::string &script, std::vector<std::string> extra = {}, long limit_ms = 30000,
                const std::string &libdir = "/lib/qvx test") {
    std::vector<std::string> args = {"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program("/bin/sh", args, libdir, limit_ms);
}

// True once `pid` has ended (gone, or a zombie waiting for its parent).
bool Ended(pid_t pid) {
    // A pid file descriptor turns readable when the process ends.
    int fd = (int)syscall(SYS_pidfd_open, pid, 0);
    // ESRCH means the process is already gone and reaped. Any other error, such as a kernel
    // without this call, counts as not ended and so fails the test instead of passing it unseen.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    // After 60 s poll returns 0 and the process counts as still alive.
    bool ended = poll(&p, 1, 60000) == 1;
    close(fd);
    return ended;
}

// In the last script the shell kills itself, so `code` holds the signal number 9 there, while for
// an exit it holds the exit status. `kind` says which of the two it is.
TEST(MergeRunProgram, EndingsAreToldApart) {
    struct Case {
        const char *script;
        ChildOutcome::Kind kind;
        int code;
    } cases[] = {{"exit 0", ChildOutcome::Exited, 0},
                 {"exit 3", ChildOutcome::Exited, 3},
                 {"kill -9 $$", ChildOutcome::Signalled, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ChildOutcome o = Sh(c.script);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.code, c.code);
    }
    // For a program that cannot be started, `code` carries the errno value of the failed start,
    // here ENOENT for a path that does not exist.
    ChildOutcome missing = run_program("/nonexistent/pdfpack", {"1"}, "/x", 30000);
    EXPECT_EQ(missing.kind, ChildOutcome::NotStarted);
    EXPECT_EQ(missing.code, ENOENT);
}

// The empty second argument must arrive as well: $# is 2 only if it was not dropped. The script
// joins its checks with &&, so one mismatch makes the exit status non-zero.
TEST(MergeRunProgram, ArgumentsAndLibraryPathArriveUntouched) {
    // The expected first argument comes through the environment, so the
    // script itself needs no quoting of it.
    const std::string tricky = "a b;$(touch pwned)`id`'\"*.jpg";
    setenv("QVX_MERGE_EXPECT", tricky.c_str(), 1);
    ChildOutcome o = Sh("test \"$#\" = 2 && test \"$1\" = \"$QVX_MERGE_EXPECT\" && test \"$2\" = '' && "
                        "test \"$LD_LIBRARY_PATH\" = '/lib/qvx test'",
                        {tricky, ""});
    unsetenv("QVX_MERGE_EXPECT");
    EXPECT_EQ(o.kind, ChildOutcome::Exited);
    EXPECT_EQ(o.code, 0);
    // Had a shell on the way expanded the argument, its touch command would have left this file in
    // the current directory.
    EXPECT_NE(access("pwned", F_OK), 0);
}

// The script starts a sleep of 100 s, writes its pid to the file and waits, so the 3 s limit
// strikes while both processes run. A sleep that outlived the shell would still be there when
// Ended gives up after 60 s, and the test would fail.
TEST(MergeRunProgram, HungProgramIsKilledWithWhatItStarted) {
    sdktest::TempDir dir;
    std::string pidfile = dir.file("pid");
    // Long enough for a slow machine to start the shell and write the file.
    ChildOutcome o = Sh("sleep 100 & echo $! > \"$1\"; wait", {pidfile}, 3000);
    EXPECT_EQ(o.kind, ChildOutcome::TimedOut);
    std::string text = sdktest::ReadFile(pidfile);
    // An empty file would turn into pid 0 below, which names no child, so the test stops here
    // instead.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(Ended((pid_t)atoi(text.c_str()))) << "the program's own child lives on";
}

// While SIGCHLD is ignored, Linux reaps children by itself and waiting for one yields no exit
// status. The runner must still report 5 in a host process that is set up this way.
TEST(MergeRunProgram, OutcomeSurvivesIgnoredChildSignals) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old);
    ChildOutcome o = Sh("exit 5");
    // The old action is put back before the checks, so that later tests in this process do not
    // inherit the ignored signal.
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(o.kind, ChildOutcome::Exited);
    EXPECT_EQ(o.code, 5);
}

}  // namespace

namespace {

std::vector<CB_INFO> g_reports;
void Record(CB_INFO info) { g_reports.push_back(info); }

void WritePage(const std::string &path, int w, int h) {
    std::vector<uint8_t> rows(size_t(w) * h * 3, 128);
    IL_IMAGE img = IL_CreateImageFromBuffer(rows.data(), IL_TYPE_RGB24, nullptr, w, w * 3, h, 100, 100, 0, 0, 1, 0);
    // A fatal assertion leaves just this helper. The calling test runs on and then fails at its
    // own merge or file checks.
    ASSERT_NE(img, nullptr);
    uint32_t opts[2] = {0, 90};
    ASSERT_EQ(IL_Save(path.c_str(), IL_FORMAT_JPEG, opts, img, nullptr, nullptr), 0);
    IL_FreeImage(img);
}

bool Exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

class OcrMergeTest : public ::testing::Test {
protected:
    // The SDK state and the recorders are process-wide, so each test starts by emptying them. The
    // save folder is a fresh temporary one, which is why the tests can name pages without a path.
    void SetUp() override {
        ASSERT_EQ(qss_register_image_library(), 0);
        init_scanParam();
        qss_copy(g_scan.savepath, sizeof g_scan.savepath, dir_.path().c_str());
        g_qss.initialised = 1;
        g_qss.callback = Record;
        g_reports.clear();
        g_ocr_calls.clear();
        g_ocr_result = 0;
    }
    void TearDown() override {
        g_qss.callback = nullptr;
        g_qss.initialised = 0;
        qss_unregister_image_library();
    }
    // The output name and the languages go in as writable arrays because the call takes plain char
    // pointers. With the last argument 1 the source pages are removed after a successful merge.
    int Merge(const char *list, int format, const char *lang) {
        char out[] = "doc";
        std::string l(lang);
        return QSS_MergeImgEx(list, out, format, l.data(), nullptr, 1);
    }
    sdktest::TempDir dir_;
};

// The table ties the public format number to the mode the library gets. Languages can change the
// mode: format 5 gives 16 without one and 17 with "English".
TEST_F(OcrMergeTest, DocumentFormatsReachTheOcrLibraryAndUseUpThePages) {
    struct Case {
        int format;
        const char *lang;
        unsigned mode;
        const char *page_ext, *turned_ext, *doc;
    } cases[] = {{5, "", 16, ".jpg", ".jpg", "doc.ofd"},          {5, "English", 17, ".jpg", ".jpg", "doc.ofd"},
                 {13, "", 16, ".jpg", ".jpg", "doc.ofd"},         {12, "English", 3, ".jpg", ".jpg", "doc.pdf"},
                 {4, "English", 3, ".jpg", ".jpg", "doc.pdf"},    {10, "English", 0, ".jpg", ".jpg", "doc_OCR.txt"},
                 {11, "English", 0, ".jpg", ".jpg", "doc.doc"}};
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " " + c.lang);
        g_reports.clear();
        g_ocr_calls.clear();
        WritePage(dir_.file("a.jpg"), 60, 40);
        WritePage(dir_.file("b.jpg"), 60, 40);
        // The list alternates page name and angle, so these four fields are two pages, the second
        // turned by 90 degrees.
        ASSERT_EQ(Merge("a.jpg,0,b.jpg,90", c.format, c.lang), 0);
        ASSERT_EQ(g_ocr_calls.size(), 1u);
        const OcrCall &call = g_ocr_calls[0];
        EXPECT_EQ(call.format, c.mode);
        EXPECT_EQ(call.lang, c.lang);
        ASSERT_EQ(call.pages.size(), 2u);
        EXPECT_EQ(call.pages[0], dir_.file(".doc/0001") + c.page_ext);
        EXPECT_EQ(call.pages[1], dir_.file(".doc/0002") + c.turned_ext);
        EXPECT_TRUE(call.pages_readable);
        std::string doc = dir_.file(c.doc);
        EXPECT_EQ(sdktest::ReadFile(doc), "document");
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].Status, 302);
        EXPECT_EQ(g_reports[0].EffectivePages, 2);
        EXPECT_EQ(std::string(g_reports[0].szFileName), doc);
        EXPECT_FALSE(Exists(dir_.file("a.jpg")));
        EXPECT_FALSE(Exists(dir_.file("b.jpg")));
        EXPECT_FALSE(Exists(dir_.file(".doc")));
        // Several cases share one document name. A document left from the case before would
        // satisfy the content check even if this merge wrote nothing.
        unlink(doc.c_str());
    }
}

// Format 7 makes one library call for each page. Every call has its own work folder named after
// the page, and the numbering starts again at 0001 in it, with .jpeg turned into .jpg.
TEST_F(OcrMergeTest, PerPageOfdNamesEachDocumentAfterItsPage) {
    WritePage(dir_.file("p-0001.jpg"), 60, 40);
    WritePage(dir_.file("p-0002.jpeg"), 60, 40);
    ASSERT_EQ(Merge("p-0001.jpg,0,p-0002.jpeg,0", 7, ""), 0);
    ASSERT_EQ(g_ocr_calls.size(), 2u);
    EXPECT_EQ(g_ocr_calls[1].pages, std::vector<std::string>{dir_.file(".p-0002/0001.jpg")});
    EXPECT_EQ(sdktest::ReadFile(dir_.file("p-0001.ofd")), "document");
    EXPECT_EQ(sdktest::ReadFile(dir_.file("p-0002.ofd")), "document");
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].Status, 302);
    EXPECT_EQ(g_reports[1].Status, 300) << "the second page adds to the counter";
    EXPECT_EQ(g_reports[1].EffectivePages, 2);
}

// The failure shows in two places with different codes: -100 is returned to the caller, -283 goes
// to the callback. The page survives although the merge was asked to remove its sources.
TEST_F(OcrMergeTest, FailedRecognitionKeepsThePagesAndWritesNothing) {
    WritePage(dir_.file("a.jpg"), 60, 40);
    g_ocr_result = 6;
    EXPECT_EQ(Merge("a.jpg,0", 12, "English"), -100);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].Status, -283);
    EXPECT_EQ(g_reports[0].EffectivePages, 0);
    EXPECT_TRUE(Exists(dir_.file("a.jpg")));
    EXPECT_FALSE(Exists(dir_.file("doc.pdf")));
    EXPECT_FALSE(Exists(dir_.file(".doc")));
}

}  // namespace
