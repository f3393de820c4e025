// The name-input dialog as a real program under Xvfb, driven with xdotool,
// and the checked exchange-file reads and writes it shares with the application.
#include "exchange_file.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ex = qvx::exchange;
using qvx::xtest::Child;

namespace {

// Runs the staged dialog as a child process on an X server and judges it by its windows, its log,
// the exchange files and SIGUSR2. The fixture keeps that signal blocked in the test process, so it
// stays pending until waitUsr2 collects it. A window test writes the request and pid files, starts
// the dialog, clicks and types, then checks the answer. The ExchangeFile tests call the read,
// write and parse functions directly. Window tests share fixed /tmp paths, so two of them must not
// run at once.
bool waitUsr2(int seconds) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    timespec ts{seconds, 0};
    return sigtimedwait(&set, nullptr, &ts) == SIGUSR2;
}

// SIGUSR2 pending (blocked) at process `pid`.
bool usr2Pending(pid_t pid) {
    // The kernel prints pending signals as hexadecimal masks, SigPnd for the thread and ShdPnd for
    // the whole process. kill() marks the second; both are merged here.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long long mask = 0;
    while (std::getline(f, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            mask |= std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1: where SIGUSR2 is 12, the mask tested is 0x800.
    return mask & (1ULL << (SIGUSR2 - 1));
}

// Fixture that owns the signal mask and the exchange files around each window test; the X server
// comes from XvfbSuite.
class InputTextWindow : public qvx::xtest::XvfbSuite {
protected:
    static void SetUpTestSuite() {
        // The default action of SIGUSR2 ends the process, so it must be blocked before any dialog
        // can send it.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR2);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        XvfbSuite::SetUpTestSuite();
    }
    void SetUp() override {
        // Drop a signal left over from an earlier test.
        while (waitUsr2(0)) {
        }
        // A file left by an earlier test would otherwise be taken as the request or pid of this
        // one.
        fs::remove(ex::kRequestFile);
        fs::remove(ex::kPidFile);
    }
    bool startDialog(Child& c) {
        std::string bin = std::string(QVX_STAGE_DIR) + "/bin";
        // LC_ALL selects UTF-8 for the dialog's log, which the test that waits for a Chinese
        // message relies on.
        return c.start(bin + "/Folivant2_InputText", {"Folivant_inputbox", "Folivant's input box has been opened."},
                       bin,
                       {{"DISPLAY", x_->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LC_ALL", "C.UTF-8"}, {"QT_XCB_GL_INTEGRATION", "none"},
                        {"XDG_RUNTIME_DIR", xdgDir()},
                        {"LSAN_OPTIONS", "suppressions=" QVX_SOURCE_DIR "/apps/inputtext/tests/lsan_qt.supp"}});
    }
    static std::string xdgDir() {
        // The pid in the name keeps concurrent runs apart, while dialogs of one run share the
        // directory. It is closed to other users because Qt expects that of a runtime directory.
        std::string d = fs::temp_directory_path() / ("qvx-xdg-" + std::to_string(getpid()));
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
        return d;
    }
    int xdo(const std::string& args) { return qvx::xtest::run(x_->display(), "xdotool " + args); }
    // Writes the request and the pid file, starts the dialog, returns its window.
    std::string openDialog(Child& c, const std::string& request, pid_t notify) {
        EXPECT_EQ(ex::writeFile(ex::kRequestFile, request), 0);
        // The dialog signals this pid only if it equals its own parent, so passing getpid() gives
        // the accepted case and any other pid the refused one.
        EXPECT_EQ(ex::writeFile(ex::kPidFile, std::to_string(notify)), 0);
        if (!startDialog(c)) return {};
        auto w = qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20);
        return w.empty() ? std::string() : w.front();
    }
    // The answer arrives: signal, status 0, the name alone in the exchange file.
    void expectAnswer(Child& c, const std::string& name) {
        // The dialog writes the file, then signals, then quits. Waiting in that order means the
        // content is final when it is read.
        ASSERT_TRUE(waitUsr2(20)) << c.log();
        EXPECT_EQ(c.waitExit(20), 0) << c.log();
        EXPECT_EQ(qvx::xtest::readFile(ex::kRequestFile), name);
    }
    // Clicks into the field of `win` and types at its end.
    void typeAtEnd(const std::string& win, const std::string& keys) {
        // Offsets are added to the window's root position because xdotool moves the pointer in
        // screen coordinates.
        auto g = qvx::xtest::geometry(x_->display(), win);
        // End moves the cursor behind the name already there, so typing a and b after Template1
        // gives Template1ab.
        xdo("windowfocus --sync " + win + " mousemove --sync " + std::to_string(g.x + 100) + " " +
            std::to_string(g.y + 20) + " click 1 key End " + keys);
    }
    void clickOk(const qvx::xtest::Geometry& g) {
        // The OK button lies under the point 225,20 of the window; for a window at 512,300 that is
        // 737,320 on the screen.
        xdo("mousemove --sync " + std::to_string(g.x + 225) + " " + std::to_string(g.y + 20) + " click 1");
    }
};

TEST_F(InputTextWindow, StandsAtRequestKeepsKeysOutAndAnswersItsParent) {
    Child c;
    std::string win = openDialog(c, "Template1&512&300", getpid());
    ASSERT_FALSE(win.empty()) << c.log();
    auto g = qvx::xtest::geometry(x_->display(), win);
    EXPECT_EQ(g.x, 512);
    EXPECT_EQ(g.y, 300);
    EXPECT_EQ(g.w, 250);
    // main asks for a height of 50, but the window is expected to come up 40 high.
    EXPECT_EQ(g.h, 40);
    qvx::xtest::screenshot(x_->display(), "inputtext_template1");
    // Return, keypad Enter and Space are swallowed; letters edit the name.
    typeAtEnd(win, "Return KP_Enter space a space b Return");
    clickOk(g);
    expectAnswer(c, "Template1ab");
}

TEST_F(InputTextWindow, EmptyNameShowsCentredMessageAndKeepsWindow) {
    Child c;
    // Splitting this request gives an empty name and two numbers. That is three fields, so the
    // request counts as read and the position is used.
    std::string win = openDialog(c, "&100&200", getpid());
    ASSERT_FALSE(win.empty()) << c.log();
    auto g = qvx::xtest::geometry(x_->display(), win);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 200);
    clickOk(g);
    ASSERT_TRUE(c.waitForLog("message: 请输入名称", 20)) << c.log();
    auto wins = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 20);
    ASSERT_EQ(wins.size(), 2u);
    std::string box = wins[0] == win ? wins[1] : wins[0];
    auto b = qvx::xtest::geometry(x_->display(), box);
    EXPECT_EQ(b.w, 242);
    EXPECT_EQ(b.h, 103);
    // The expected place works out to 519,460, the second value rounded down from 460.5.
    EXPECT_EQ(b.x, (1280 - 242) / 2);
    EXPECT_EQ(b.y, (1024 - 103) / 2);
    qvx::xtest::screenshot(x_->display(), "inputtext_empty_name");
    xdo("windowfocus --sync " + box + " key Return");
    ASSERT_EQ(qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20).size(), 1u);
    EXPECT_TRUE(c.running());
    // The empty name is refused before writeFile is reached, so the request must still be there
    // unchanged.
    EXPECT_EQ(qvx::xtest::readFile(ex::kRequestFile), "&100&200");
    typeAtEnd(win, "N a m e");
    clickOk(g);
    expectAnswer(c, "Name");
}

TEST_F(InputTextWindow, PidOfAnotherProcessIsNeverSignalled) {
    // A sibling that keeps SIGUSR2 blocked, so a signal would stay pending.
    int hold[2];
    // O_CLOEXEC keeps the dialog from inheriting the write end. With a copy open there, closing
    // hold[1] below would not end the sibling's read, and waitpid would hang.
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t other = fork();
    if (other == 0) {
        // The sibling must give up its own copy of the write end, or its read would never see the
        // end of the pipe.
        close(hold[1]);
        char ch;
        // Only a failed read is repeated; the end of the pipe returns 0 and lets the sibling exit.
        while (read(hold[0], &ch, 1) < 0) {
        }
        _exit(0);
    }
    close(hold[0]);
    Child c;
    std::string win = openDialog(c, "Keep&10&10", other);
    ASSERT_FALSE(win.empty()) << c.log();
    clickOk(qvx::xtest::geometry(x_->display(), win));
    ASSERT_TRUE(c.waitForLog("message: No application waits", 20)) << c.log();
    // The logged message shows that the click has been handled, so a signal to the sibling would
    // be visible by now.
    EXPECT_FALSE(usr2Pending(other));
    EXPECT_FALSE(waitUsr2(0));
    EXPECT_EQ(qvx::xtest::readFile(ex::kRequestFile), "Keep&10&10");
    EXPECT_TRUE(c.running());
    close(hold[1]);
    waitpid(other, nullptr, 0);
    // Closing the dialog any other way sends nothing either.
    kill(c.pid(), SIGTERM);
    c.waitExit(20);
    EXPECT_FALSE(waitUsr2(0));
}

TEST_F(InputTextWindow, LinkedExchangeFileIsRefusedAndItsTargetKept) {
    fs::path target = fs::temp_directory_path() / ("qvx-target-" + std::to_string(getpid()));
    std::ofstream(target) << "Secret&1&1";
    fs::remove(ex::kRequestFile);
    fs::create_symlink(target, ex::kRequestFile);
    // The pid file is valid here, so the later answer gets past the parent check and fails only at
    // writing through the link.
    ASSERT_EQ(ex::writeFile(ex::kPidFile, std::to_string(getpid())), 0);
    Child c;
    ASSERT_TRUE(startDialog(c));
    ASSERT_TRUE(c.waitForLog("message: The name request could not be read.", 20)) << c.log();
    auto wins = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 20);
    ASSERT_EQ(wins.size(), 2u);
    qvx::xtest::screenshot(x_->display(), "inputtext_bad_request");
    // The box is the one of fixed size; close it and try to answer.
    std::string box, win;
    // The conditional picks which string is assigned: a width of 242 marks the message box, the
    // other window is the dialog.
    for (auto& w : wins) (qvx::xtest::geometry(x_->display(), w).w == 242 ? box : win) = w;
    xdo("windowfocus --sync " + box + " key Return");
    ASSERT_EQ(qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20).size(), 1u);
    typeAtEnd(win, "X");
    clickOk(qvx::xtest::geometry(x_->display(), win));
    ASSERT_TRUE(c.waitForLog("message: The name could not be saved.", 20)) << c.log();
    EXPECT_FALSE(waitUsr2(0));
    EXPECT_EQ(qvx::xtest::readFile(target), "Secret&1&1");
    EXPECT_TRUE(fs::is_symlink(ex::kRequestFile));
    kill(c.pid(), SIGTERM);
    c.waitExit(20);
    fs::remove(ex::kRequestFile);
    fs::remove(target);
}

// Each kind of path the exchange files may meet; only a regular own file is used.
TEST(ExchangeFile, UsesOnlyRegularFilesTheUserOwns) {
    fs::path dir = fs::temp_directory_path() / ("qvx-exchange-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path own = dir / "own", link = dir / "link", fifo = dir / "fifo", foreign = dir / "foreign", sub = dir / "sub";
    // The old text is longer than "new", so a write without truncation would leave a visible tail.
    std::ofstream(own) << "old content that is longer\nsecond";
    fs::create_symlink(own, link);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(foreign) << "theirs";
    // Giving a file to another user needs privilege, so this test fails at this line for an
    // ordinary user.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    fs::create_directories(sub);
    chmod(own.c_str(), 0644);

    std::string line;
    EXPECT_EQ(ex::readFirstLine(own.c_str(), &line), 0);
    EXPECT_EQ(line, "old content that is longer");
    ASSERT_EQ(ex::writeFile(own.c_str(), "new"), 0);
    EXPECT_EQ(qvx::xtest::readFile(own), "new");
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The link already fails in open. The FIFO and the directory can be opened for reading but
    // fail the regular-file check, and the foreign file fails the owner check.
    for (const fs::path& bad : {link, fifo, foreign, sub}) {
        std::string why;
        EXPECT_EQ(ex::writeFile(bad.c_str(), "x", &why), -1) << bad;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(ex::readFirstLine(bad.c_str(), &line), -1) << bad;
    }
    EXPECT_EQ(qvx::xtest::readFile(own), "new");
    EXPECT_EQ(qvx::xtest::readFile(foreign), "theirs");
    // A missing file is made, 0600.
    ASSERT_EQ(ex::writeFile((dir / "fresh").c_str(), "a&1&2"), 0);
    EXPECT_EQ(qvx::xtest::readFile(dir / "fresh"), "a&1&2");
    fs::remove_all(dir);
}

TEST(ExchangeFile, PidTextIsOnePositiveNumber) {
    struct Case {
        const char* text;
        long pid;
    } cases[] = {{"1234", 1234}, {" 77\n", 77}, {"", -1}, {"0", -1}, {"-5", -1}, {"12ab", -1}, {"abc", -1},
                 {"99999999999999999999", -1}};
    // "12ab" stops at the letter, "0" passes the digit check but is not positive, and the twenty
    // nines make strtol report a range error.
    for (const auto& c : cases) EXPECT_EQ(ex::parsePid(c.text), c.pid) << c.text;
}

}  // namespace
