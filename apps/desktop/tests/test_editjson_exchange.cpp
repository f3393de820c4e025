// The application's side of the name-input exchange, with the real dialog
// under Xvfb and SIGUSR2 routed through the signal pipe.
#include "editjson.h"
#include "exchange_file.h"
#include "signalrouter.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ex = qvx::exchange;

namespace {

// Processes whose parent is this one (the Xvfb server among them).
int childCount() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string stat;
        // A process can end between the directory listing and this read, and entries that are not
        // processes have no stat file; both are skipped.
        if (!std::getline(f, stat)) continue;
        // The program name stands in parentheses and may itself contain blanks or ")", so fields
        // are read only after the last ")". In "12 (a b) S 1" that leaves state S and parent 1.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // A child that has ended but was not waited for still has its entry and is counted, so a
        // leftover shows up too.
        if (ppid == getpid()) ++n;
    }
    return n;
}

class EditJsonExchange : public qvx::xtest::XvfbSuite {
protected:
    // The base class starts the X server first, since its display name is needed for the
    // environment.
    static void SetUpTestSuite() {
        XvfbSuite::SetUpTestSuite();
        // The dialog inherits this environment.
        setenv("DISPLAY", x_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        setenv("LSAN_OPTIONS", "suppressions=" QVX_SOURCE_DIR "/apps/inputtext/tests/lsan_qt.supp", 1);
        // Without a handler SIGUSR2 ends the process, so routing is in place before a dialog can
        // send it.
        SignalRouter::install();
        static int argc = 1;
        static char name[] = "test_editjson_exchange";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        fs::remove(ex::kRequestFile);
        fs::remove(ex::kPidFile);
        cwd_ = fs::current_path();
        // The dialog program is looked up relative to the working directory, so tests run from the
        // staged bin directory.
        fs::current_path(std::string(QVX_STAGE_DIR) + "/bin");
        router_ = std::make_unique<SignalRouter>();
        // json_ is the context object, so the connection ends with it. It is declared after
        // router_ and therefore destroyed first.
        QObject::connect(router_.get(), &SignalRouter::delivered, &json_, [this](int s) {
            if (s == SIGUSR2) json_.FOLV_InputFin();
        });
    }
    void TearDown() override { fs::current_path(cwd_); }

    static QCoreApplication* app_;
    fs::path cwd_;
    std::unique_ptr<SignalRouter> router_;
    EditJSON json_;
};
QCoreApplication* EditJsonExchange::app_ = nullptr;

TEST_F(EditJsonExchange, EditRoundTripThroughTheDialog) {
    // A child of ours that the name-input collection must leave alone.
    pid_t sibling = fork();
    // _exit leaves the forked copy without running the test framework's or Qt's exit handlers. The
    // status 7 is checked at the end.
    if (sibling == 0) _exit(7);

    json_.saveTemplateName("Template1", 512, 300);
    EXPECT_EQ(qvx::xtest::readFile(ex::kRequestFile), "Template1&512&300");
    QSignalSpy fin(&json_, &EditJSON::laInputFin);
    ASSERT_EQ(json_.editText(), 0);
    // The pid file names this process, which is where the answering SIGUSR2 has to arrive.
    EXPECT_EQ(qvx::xtest::readFile(ex::kPidFile), std::to_string(getpid()));

    std::string out;
    // --sync blocks until the window is visible, and the timeout keeps a dialog that does not
    // appear from hanging the test.
    qvx::xtest::run(x_->display(), "timeout 20 xdotool search --sync --onlyvisible --class Folivant_inputbox", &out);
    std::string win = out.substr(0, out.find('\n'));
    ASSERT_FALSE(win.empty());
    auto g = qvx::xtest::geometry(x_->display(), win);
    EXPECT_EQ(g.x, 512);
    EXPECT_EQ(g.y, 300);
    qvx::xtest::run(x_->display(), "xdotool getwindowpid " + win, &out);
    pid_t dialog = std::stoi(out);
    qvx::xtest::screenshot(x_->display(), "editjson_template1");
    // Clicks into the text, moves to its end and types. Return, keypad Enter and space must
    // neither confirm nor leave a character, so only X is added; the second click, at offset 225,
    // confirms.
    qvx::xtest::run(x_->display(), "xdotool windowfocus --sync " + win + " mousemove --sync " +
                                       std::to_string(g.x + 100) + " " + std::to_string(g.y + 20) +
                                       " click 1 key End Return KP_Enter space X mousemove --sync " +
                                       std::to_string(g.x + 225) + " " + std::to_string(g.y + 20) + " click 1");
    // wait() runs the event loop and accepts only a signal emitted while it waits.
    ASSERT_TRUE(fin.wait(20000));
    EXPECT_EQ(fin.count(), 1);
    EXPECT_EQ(json_.getEditText(), QString("Template1X"));
    // The answer replaces the request in the same file, so name and position are gone.
    EXPECT_EQ(qvx::xtest::readFile(ex::kRequestFile), "Template1X");
    // The dialog is collected by its own pid; the sibling is still ours to collect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists("/proc/" + std::to_string(dialog)); }, 20000));
    int st = 0;
    // Had the application collected any child instead of the dialog's pid alone, the sibling would
    // be gone and waitpid would return -1.
    EXPECT_EQ(waitpid(sibling, &st, 0), sibling);
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

TEST_F(EditJsonExchange, MissingProgramStartsNothing) {
    // A recognisable old pid shows whether the failed start touched the pid file.
    ASSERT_EQ(ex::writeFile(ex::kPidFile, "4242"), 0);
    fs::path empty = fs::temp_directory_path() / ("qvx-noprog-" + std::to_string(getpid()));
    fs::create_directories(empty);
    fs::current_path(empty);
    int before = childCount();
    EXPECT_EQ(json_.editText(), -2);
    EXPECT_EQ(qvx::xtest::readFile(ex::kPidFile), "4242");
    EXPECT_EQ(childCount(), before);
    fs::remove_all(empty);
}

TEST_F(EditJsonExchange, LinkedExchangeFilesAreRefused) {
    // Both exchange names become links to one file. Writing through either would change
    // "precious", and reading through the request link would return it as the typed name.
    fs::path target = fs::temp_directory_path() / ("qvx-linked-" + std::to_string(getpid()));
    std::ofstream(target) << "precious";
    fs::create_symlink(target, ex::kPidFile);
    fs::create_symlink(target, ex::kRequestFile);
    json_.saveTemplateName("Name", 1, 2);
    int before = childCount();
    EXPECT_EQ(json_.editText(), -1);
    EXPECT_EQ(json_.getEditText(), QString());
    EXPECT_EQ(qvx::xtest::readFile(target), "precious");
    EXPECT_EQ(childCount(), before);
    // Removes the link itself and not its target, so the next test finds no links in the way.
    fs::remove(ex::kPidFile);
    fs::remove(ex::kRequestFile);
    fs::remove(target);
}

TEST_F(EditJsonExchange, AnswerIsTheFirstLineAsUtf8) {
    ASSERT_EQ(ex::writeFile(ex::kRequestFile, "模板一\nsecond line"), 0);
    EXPECT_EQ(json_.getEditText(), QString::fromUtf8("模板一"));
    // A missing answer file gives an empty name, the same result as a refused link.
    fs::remove(ex::kRequestFile);
    EXPECT_EQ(json_.getEditText(), QString());
    EXPECT_EQ(json_.getUserPath(), QString());
    EXPECT_EQ(json_.userPath("/home/a b"), QString("/home/a b"));
    EXPECT_EQ(json_.getUserPath(), QString("/home/a b"));
}

}  // namespace
