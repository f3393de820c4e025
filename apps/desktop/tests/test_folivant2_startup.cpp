// folivant2 as a real program under Xvfb: single instance, scan folders,
// locale choice, signal routing and the button poll.
#include "exchange_file.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ex = qvx::exchange;
using qvx::xtest::Child;

namespace {

// Each test gets its own folder tree and its own instance key, both built from the process id and
// the test name. start() passes them to the program through the environment, so children of one
// test meet each other but not those of another test.
class Folivant2 : public qvx::xtest::XvfbSuite {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("qvx-folivant-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root_);
        // Blanks, quotes and a dollar sign in the home path.
        home_ = root_ / "my home 'q' \"d\" $HOME";
        fs::create_directories(home_);
        key_ = "FolivantTest-" + std::to_string(getpid()) + "-" + info->name();
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link back to root_
    // that one test makes does no harm here.
    void TearDown() override { fs::remove_all(root_); }

    // Tells only whether the process was started. A second instance, which is expected to quit
    // without a window, is started with this and not with startShown().
    bool start(Child& c, const std::map<std::string, std::string>& more = {}) {
        std::string bin = std::string(QVX_STAGE_DIR) + "/bin";
        fs::create_directories(root_ / "xdg");
        // The XDG rules want this folder open to its owner alone; replace drops the group and
        // other bits that the umask may have left.
        fs::permissions(root_ / "xdg", fs::perms::owner_all, fs::perm_options::replace);
        std::map<std::string, std::string> env{
            {"DISPLAY", x_->display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_QUICK_BACKEND", "software"},
            {"QT_XCB_GL_INTEGRATION", "none"},
            {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
            {"LANG", "en_US.UTF-8"},
            {"FOLIVANT_TEST_HOME", home_.string()},
            {"FOLIVANT_TEST_INSTANCE_KEY", key_},
            {"QVX_SIM_SCENARIO", std::string(QVX_SOURCE_DIR) + "/platform/sanesim/scenarios/models.scn"},
            {"LSAN_OPTIONS", "suppressions=" QVX_SOURCE_DIR "/apps/inputtext/tests/lsan_qt.supp"}};
        // Assignment lets an entry of more win over the default: LANG=de_DE.UTF-8 replaces
        // en_US.UTF-8, while LC_ALL, which has no default above, is added.
        for (auto& [k, v] : more) env[k] = v;
        return c.start(bin + "/folivant2", {}, bin, env);
    }
    // Started and showing its window.
    bool startShown(Child& c, const std::map<std::string, std::string>& more = {}) {
        return start(c, more) && !qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 30).empty();
    }
    fs::path scanDoc() const { return home_ / "Folivant" / "ScanDoc"; }

    fs::path root_, home_;
    std::string key_;
};

TEST_F(Folivant2, StartEmptiesScanFoldersAndKeepsLinkTargets) {
    fs::create_directories(scanDoc() / "quickScan");
    std::ofstream(scanDoc() / "old page.jpg") << "x";
    std::ofstream(scanDoc() / "quickScan" / "q.jpg") << "x";
    fs::path target = root_ / "keep me.txt";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, scanDoc() / "link");
    // Leads to root_, which holds the target file and the scan folder itself. Emptying that
    // followed this link would delete "keep me.txt".
    fs::create_directory_symlink(root_, scanDoc() / "dirlink");

    Child c;
    ASSERT_TRUE(startShown(c)) << c.log();
    EXPECT_TRUE(c.waitForLog("mkdir ~/Folivant/ScanDoc/quickScan success", 10)) << c.log();
    EXPECT_TRUE(fs::is_directory(scanDoc() / "quickScan"));
    // Four entries were there before the start: quickScan, the old page and the two links. Only
    // quickScan may be left.
    EXPECT_EQ(std::distance(fs::directory_iterator(scanDoc()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(scanDoc() / "quickScan"));
    std::ifstream t(target);
    std::string kept;
    t >> kept;
    EXPECT_EQ(kept, "kept");
    std::string pid;
    ASSERT_EQ(ex::readFirstLine(ex::kPidFile, &pid), 0);
    EXPECT_EQ(pid, std::to_string(c.pid()));
    qvx::xtest::screenshot(x_->display(), "folivant2_start");
}

TEST_F(Folivant2, SecondInstanceLeavesTheFirstAloneAndAKilledOneIsReplaced) {
    Child first;
    ASSERT_TRUE(startShown(first)) << first.log();
    // The page is written only after this line is logged; earlier, the first instance's own
    // emptying could still take it.
    ASSERT_TRUE(first.waitForLog("mkdir ~/Folivant/ScanDoc success", 10));
    std::ofstream(scanDoc() / "page.jpg") << "x";

    Child second;
    ASSERT_TRUE(start(second));
    EXPECT_EQ(second.waitExit(30), 0) << second.log();
    EXPECT_NE(second.log().find("Folivant App  already opened. "), std::string::npos) << second.log();
    // The surviving page shows that the second instance did not empty the folder, and the pid file
    // below that it did not put its own id there.
    EXPECT_TRUE(fs::exists(scanDoc() / "page.jpg"));
    std::string pid;
    ASSERT_EQ(ex::readFirstLine(ex::kPidFile, &pid), 0);
    EXPECT_EQ(pid, std::to_string(first.pid()));

    // SIGKILL cannot be caught, so the first instance has no chance to tidy up, and the third must
    // start in spite of what it leaves. Waiting for the exit keeps the two from overlapping.
    kill(first.pid(), SIGKILL);
    first.waitExit(20);
    Child third;
    ASSERT_TRUE(startShown(third)) << third.log();
    EXPECT_TRUE(third.waitForLog("mkdir ~/Folivant/ScanDoc success", 10)) << third.log();
    EXPECT_FALSE(fs::exists(scanDoc() / "page.jpg"));
}

TEST_F(Folivant2, EachPageSignalGivesOnePageNotice) {
    Child c;
    ASSERT_TRUE(startShown(c)) << c.log();
    kill(c.pid(), SIGRTMIN + 1);
    EXPECT_EQ(c.waitForCount("cb_status: ", 1, 20), 1u) << c.log();
    // Real-time signals queue where ordinary ones merge while pending, so 20 quick sends must give
    // 20 more notices: 1 + 20 = 21.
    for (int i = 0; i < 20; ++i) kill(c.pid(), SIGRTMIN + 1);
    EXPECT_EQ(c.waitForCount("cb_status: ", 21, 20), 21u) << c.log();
    EXPECT_EQ(c.waitForCount("[Get SIGRTMIN+1 : get callback signal]", 21, 1), 21u);
    qvx::xtest::screenshot(x_->display(), "folivant2_page_notices");
}

TEST_F(Folivant2, LocaleOtherThanTheThreeLoadsEnglish) {
    struct Case {
        const char* lang;
        const char* chosen;
    } cases[] = {{"de_DE.UTF-8", "en_US"}, {"zh_TW.UTF-8", "zh_TW"}, {"zh_CN.UTF-8", "zh_CN"}};
    for (const auto& k : cases) {
        Child c;
        // LC_ALL outranks LANG, so both get the same value.
        ASSERT_TRUE(startShown(c, {{"LANG", k.lang}, {"LC_ALL", k.lang}})) << c.log();
        // The log is copied once this line is out; the searches below read the copy and would miss
        // anything logged later.
        ASSERT_TRUE(c.waitForLog("--------------!", 10));
        std::string log = c.log();
        EXPECT_NE(log.find(std::string("locale:  \"") + k.chosen + "\""), std::string::npos) << log;
        EXPECT_EQ(log.find("failed!"), std::string::npos) << log;
        // The three cases share one instance key, so each program must be gone before the next one
        // starts.
        kill(c.pid(), SIGTERM);
        c.waitExit(20);
    }
}

TEST_F(Folivant2, ButtonPollWithoutScannerOnlyLogs) {
    Child c;
    const fs::path none = root_ / "none.scn";
    std::ofstream(none) << "# no scanner on the bus\n";
    ASSERT_TRUE(startShown(c, {{"QVX_SIM_SCENARIO", none.string()}})) << c.log();
    // Three errors, not one, show that the poll goes on after a failed round.
    EXPECT_GE(c.waitForCount("err:", 3, 10), 3u) << c.log();
}

}  // namespace
