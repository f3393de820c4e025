// The Qt Quick window of folivant2 under Xvfb with real input: device box,
// property JSON of a first start, a scanned batch shown, the closing question.
#include "x_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using qvx::xtest::Child;
using qvx::xtest::run;

namespace {

class Folivant2Ui : public qvx::xtest::XvfbSuite {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("qvx-folui-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(root_);
        // A quote, a backslash and a blank in the home path.
        home_ = root_ / "ho\"me \\x";
        fs::create_directories(home_);
        // The export's default folder: Documents of a home with a blank and Chinese letters.
        user_ = root_ / "用户 u";
        fs::create_directories(user_ / "Documents");
        fs::create_directories(root_ / "xdg");
        fs::permissions(root_ / "xdg", fs::perms::owner_all, fs::perm_options::replace);
        scenario_ = root_ / "two.scn";
        std::ofstream s(scenario_);
        struct Dev { const char* model; const char* product; int address; };
        for (const Dev& d : {Dev{"QA410", "0x1001", 5}, Dev{"QA850", "0x1003", 6}}) {
            s << "[device]\nmodel = " << d.model << "\nbackend = qvxadf\nbus = 1\naddress = " << d.address
              << "\nvendor = quorvex\nproduct = " << d.product << "\nserial = " << d.model
              << "-1\nsources = ADF Front, ADF Back, ADF Duplex\n";
            for (int i = 0; i < 2; ++i) s << "page = generated size=A5 seed=" << (d.address * 10 + i) << " margin=8\n";
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    bool start(Child& c) {
        std::string bin = std::string(QVX_STAGE_DIR) + "/bin";
        std::map<std::string, std::string> env{
            {"DISPLAY", x_->display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_QUICK_BACKEND", "software"},
            {"QT_XCB_GL_INTEGRATION", "none"},
            {"XDG_RUNTIME_DIR", (root_ / "xdg").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"HOME", user_.string()},
            {"LANG", "en_US.UTF-8"},
            {"FOLIVANT_TEST_HOME", home_.string()},
            {"FOLIVANT_TEST_INSTANCE_KEY", "FolivantUi-" + std::to_string(getpid())},
            {"QVX_SIM_SCENARIO", scenario_.string()},
            {"LSAN_OPTIONS", "suppressions=" QVX_SOURCE_DIR "/apps/desktop/tests/lsan_quick.supp"}};
        return c.start(bin + "/folivant2", {}, bin, env);
    }
    std::string mainWindow(Child& c) {
        auto w = qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 30);
        return w.empty() ? std::string() : w[0];
    }
    // Keys to one window, focused first (no window manager runs here).
    void key(const std::string& win, const std::string& keys) {
        // Focused first, then typed as real key presses: with --window a release that comes after the
        // press moved the focus away is sent as a synthetic event, so the server keeps the key held
        // and repeats it.
        run(x_->display(), "xdotool windowfocus --sync " + win + " key " + keys);
    }
    void click(const std::string& win, int x, int y) {
        run(x_->display(), "xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
                               " click 1");
    }
    size_t pages() const {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(home_ / "Folivant" / "ScanDoc", ec))
            if (e.path().filename().string().rfind("PIC", 0) == 0) ++n;
        return n;
    }
    std::string jsonHome() const {
        std::string out;
        for (char ch : home_.string()) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        return out;
    }

    size_t count(const fs::path& dir, const std::string& ext) const {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ext) ++n;
        return n;
    }

    fs::path root_, home_, user_, scenario_;
};

TEST_F(Folivant2Ui, FirstScanShownClosingAskedExportedAsPdf) {
    Child c;
    ASSERT_TRUE(start(c));
    std::string win = mainWindow(c);
    ASSERT_FALSE(win.empty()) << c.log();
    qvx::xtest::Geometry g = qvx::xtest::geometry(x_->display(), win);
    EXPECT_EQ(g.w, 1000);
    EXPECT_EQ(g.h, 700);
    qvx::xtest::screenshot(x_->display(), "folivant2_ui_main");

    // The Scan button of the scan panel, once the device list has opened the scanner.
    ASSERT_TRUE(c.waitForLog("qml: device ready: ", 30)) << c.log();
    std::string expected = "setProperty: {\"savepath\":\"" + jsonHome() +
        "/Folivant/ScanDoc\",\"imagefmt\":\"jpeg\",\"thumbnail\":true,\"filename-format\":\"PIC-tick-3\","
        "\"power-save-time\":10,\"barcode-type\":[\"ALL\",\"QRCODE\"],\"source\":\"ADF-Duplex\",\"mode\":\"color\","
        "\"resolution\":\"300\",\"paper-size\":\"user_def\",\"quality\":99,\"swcrop\":true,\"swdeskew\":true,"
        "\"remove-blankpage\":4,\"multifeed\":false,\"brightness\":0,\"contrast\":0,\"borderfill\":2,"
        "\"remove-punchhole\":false,\"redtypedoc-enhancement\":false,\"autorotate\":true,\"autoenhance\":true,"
        "\"jpegxfer\":true}";
    // A click that lands while the panel is still being laid out is lost (the
    // window stays idle): as a user would, click again.
    bool scanning = false;
    for (int tries = 0; tries < 3 && !scanning; ++tries) {
        click(win, 748, 669);
        scanning = c.waitForLog(expected, 5);
    }
    ASSERT_TRUE(scanning) << c.log();
    // Four pages (two duplex sheets), each notified once.
    EXPECT_EQ(c.waitForCount("qml: page notice", 4, 60), 4u) << c.log();
    EXPECT_TRUE(c.waitForLog("qml: cells: 4", 20)) << c.log();
    EXPECT_EQ(pages(), 4u);
    qvx::xtest::screenshot(x_->display(), "folivant2_ui_batch");

    // Closing with pages asks; Escape cancels, the window stays and the pages are kept.
    key(win, "ctrl+q");
    auto both = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 20);
    ASSERT_EQ(both.size(), 2u) << c.log();
    qvx::xtest::screenshot(x_->display(), "folivant2_ui_closing_question");
    std::string popup = both[0] == win ? both[1] : both[0];
    key(popup, "Escape");
    ASSERT_EQ(qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20).size(), 1u) << c.log();
    EXPECT_TRUE(c.running());
    EXPECT_EQ(pages(), 4u);

    // Export as one PDF through the panel: its Export button is in sight at the first size.
    click(win, 847, 108);
    click(win, 748, 672);
    ASSERT_TRUE(c.waitForLog("qml: export finished: 0 1", 60)) << c.log();
    qvx::xtest::screenshot(x_->display(), "folivant2_ui_export_message");
    fs::path docs = user_ / "Documents";
    ASSERT_EQ(count(docs, ".pdf"), 1u);
    fs::path pdf = fs::directory_iterator(docs)->path();
    EXPECT_EQ(run(x_->display(), "qpdf --check '" + pdf.string() + "' >/dev/null"), 0);
    std::string info;
    run(x_->display(), "pdfinfo '" + pdf.string() + "'", &info);
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    // A successful export takes its pages out of the scan folder.
    EXPECT_EQ(pages(), 0u);

    // Return answers the message; with no pages left Ctrl+Q quits at once.
    both = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 20);
    ASSERT_EQ(both.size(), 2u);
    popup = both[0] == win ? both[1] : both[0];
    key(popup, "Return");
    ASSERT_EQ(qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20).size(), 1u) << c.log();
    key(win, "ctrl+q");
    EXPECT_EQ(c.waitExit(30), 0) << c.log();
}

// No scanner at all (a scenario of a comment only): one "No Device" message,
// the window stays open with an empty device box.
TEST_F(Folivant2Ui, NoScannerAtStartShowsOneMessageAndStaysOpen) {
    std::ofstream(scenario_, std::ios::trunc) << "# no scanner connected\n";
    Child c;
    ASSERT_TRUE(start(c));
    // Taken while it is the only window: with the message up a wait for one window lasts its bound.
    const std::string win = mainWindow(c);
    ASSERT_FALSE(win.empty()) << c.log();
    ASSERT_TRUE(c.waitForLog("qml: message: 2 -3", 30)) << c.log();
    auto both = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 20);
    EXPECT_EQ(both.size(), 2u) << c.log();
    qvx::xtest::screenshot(x_->display(), "folivant2_ui_no_scanner");
    // It crashed within 3 s of the message.
    EXPECT_EQ(c.waitExit(10), -1) << c.log();
    ASSERT_TRUE(c.running()) << c.log();
    EXPECT_EQ(c.waitForCount("qml: message:", 2, 0), 1u) << c.log();
    both = qvx::xtest::windowsOf(x_->display(), c.pid(), 2, 5);
    ASSERT_EQ(both.size(), 2u);
    key(both[0] == win ? both[1] : both[0], "Return");
    ASSERT_EQ(qvx::xtest::windowsOf(x_->display(), c.pid(), 1, 20).size(), 1u) << c.log();
    key(win, "ctrl+q");
    EXPECT_EQ(c.waitExit(30), 0) << c.log();
}

}  // namespace
