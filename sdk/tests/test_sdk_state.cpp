// SDK state behind the exported functions, on the simulated scanner: the
// background threads of an open device, the backend offsets, the recognition
// and barcode keys, and the camera keys of the property JSON.
#include <gtest/gtest.h>
#include <vector>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

#include "qss_internal.h"
#include "sdk_test_util.h"

using namespace sdktest;

namespace {
std::atomic<int> g_live{0};
std::atomic<int> g_started{0};
std::mutex g_live_mutex;
std::condition_variable g_live_changed;

void add_live(int d) {
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        g_live += d;
    }
    g_live_changed.notify_all();
}

void *run_until(std::atomic<int> &stop) {
    ++g_started;
    add_live(1);
    while (!stop.load()) usleep(1000);
    add_live(-1);
    return nullptr;
}
}  // namespace

// Stand-ins for the background work an open device starts.
extern "C" void *auto_scan(void *) { return run_until(g_qss.autoscan_stop); }
extern "C" void *do_Fulltext_Recognize_thread(void *) { return run_until(g_qss.fulltext_stop); }

namespace {

std::string Device(const std::string &extra) {
    return "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
           "serial = none\nsources = ADF Front, ADF Duplex\npage = generated size=A5\n" + extra;
}

class State : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        // Not staged either: point the simulator switch at the staged backends.
        setenv("QVX_SIM_DIR", QVX_STAGE_DIR "/scansdk/lib/sanesim", 1);
        UseScenario("");
        // This program is not staged: the id file comes from the stage.
        ASSERT_EQ(qvx_get_device_id_list_from(QVX_STAGE_DIR "/scansdk/get_device_id_list.db"), 0);
        ASSERT_EQ(QSS_Init(nullptr), 0);
        ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    }
    void TearDown() override {
        g_qss.camera_type = 0;
        QSS_DeInit();
    }
    void UseScenario(const std::string &extra) {
        std::string path = home_.file("s" + std::to_string(++n_) + ".scn");
        WriteFile(path, Device(extra));
        setenv("QVX_SIM_SCENARIO", path.c_str(), 1);
    }
    void Reopen(const std::string &extra) {
        QSS_DeInit();
        UseScenario(extra);
        ASSERT_EQ(QSS_Init(nullptr), 0);
        ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    }
    int Set(const std::string &members) {
        std::string text = "{\"filename-format\":\"P-4\"" + (members.empty() ? "" : "," + members) + "}";
        return QSS_SetProperty(text.c_str());
    }
    // Until the stand-ins reach `n`, with a backstop far above a loaded machine's delays.
    static void WaitLive(int n) {
        std::unique_lock<std::mutex> lock(g_live_mutex);
        g_live_changed.wait_for(lock, std::chrono::seconds(60), [n] { return g_live.load() == n; });
    }
    TempDir home_;
    int n_ = 0;
};

// With the button poll on, a press the poll read from the device (which
// tells each press once) is still the caller's: the presses come in order.
TEST_F(State, ButtonPollKeepsThePressesItRead) {
    Reopen("button = 0 3\nbutton = 0 250\n");
    ASSERT_EQ(Set("\"buttoncheck\":1"), 0);
    // The poll reads one press a round: both are held once it has run twice.
    for (int i = 0; i < 1000 && qss_held_presses() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qss_held_presses(), 2u);
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
        unsigned char b = 0;
        ASSERT_EQ(QSS_GetButtonStatus(&b), 0);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<int>{3, 250, 255}));
}

// Standard output belongs to the host program (a pipe of its own data, say):
// the notice of the initialisation goes to standard error.
TEST_F(State, InitWritesNothingOnStandardOutput) {
    QSS_DeInit();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int rc = QSS_Init(nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("_NEW_LIB_PATH_ Defined!!!!"), std::string::npos) << err;
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
}

TEST_F(State, CloseAndResetJoinTheThreadsOfTheOpen) {
    WaitLive(2);
    EXPECT_EQ(g_live.load(), 2);
    ASSERT_EQ(Set(""), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QSS_ResetScanner(), 0);
        WaitLive(2);
        EXPECT_EQ(g_live.load(), 2) << i;  // the old pair ended before the new one started
    }
    EXPECT_EQ(QSS_CloseScanner(), 0);
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(g_started.load(), 8);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);  // already open: nothing new starts
    WaitLive(2);
    EXPECT_EQ(g_started.load(), 10);
    QSS_DeInit();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(State, BackendOffsetsAreAddedOnceAndClamped) {
    Reopen("brightness = 20\ncontrast = -10\n");
    ASSERT_EQ(Set(""), 0);  // the options are fetched on first use
    EXPECT_EQ(g_brightness_offset, 20);
    EXPECT_EQ(g_contrast_offset, -10);
    struct Case {
        const char *members;
        int brightness, contrast;
    } cases[] = {
        {"\"brightness\":10,\"contrast\":5", 30, -5},
        {"\"brightness\":100,\"contrast\":-100", 100, -100},
        {"", 20, -10},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Set(c.members), 0);
        EXPECT_EQ(g_scan.brightness, c.brightness) << c.members;
        EXPECT_EQ(g_scan.contrast, c.contrast) << c.members;
    }
    // The SDK writes the sums to the backend; a reset must not read them back as offsets.
    ASSERT_EQ(Set("\"brightness\":10,\"jpegxfer\":1,\"skip-ip\":1"), 0);
    ASSERT_EQ(QSS_ResetScanner(), 0);
    EXPECT_EQ(g_brightness_offset, 20);
    EXPECT_EQ(g_scan.brightness, 30);

    Reopen("without = brightness, contrast\n");
    ASSERT_EQ(Set(""), 0);
    EXPECT_EQ(g_brightness_offset, 0);
    EXPECT_EQ(g_contrast_offset, 0);
    ASSERT_EQ(Set("\"brightness\":10"), 0);
    EXPECT_EQ(g_scan.brightness, 10);
}

TEST_F(State, BarcodeClassOnlyMovesTowardsAll) {
    EXPECT_EQ(g_scan.barcode_class, -1);
    struct Case {
        const char *members;
        int cls, count;
        std::vector<int> list;
    } cases[] = {
        {"\"barcode-type\":[\"QRCODE\"]", 3, 1, {20}},
        {"\"barcode-type\":[\"CODE128\",\"NOPE\"]", 3, 2, {4, -1}},
        {"", 3, 2, {4, -1}},  // kept
        {"\"barcode-type\":[]", 3, 1, {-1}},
        {"\"barcode-type\":[\"AZTEC\",\"PDF417\",\"EAN13\"]", 2, 3, {22, 12, 10}},
        {"\"barcode-type\":[\"ALL\"]", 2, 1, {-1}},
        // "ALL" clears entry 0 wherever it stands; its own entry keeps what it held.
        {"\"barcode-type\":[\"EAN13\",\"ALL\"]", 2, 2, {-1, 12}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Set(c.members), 0);
        EXPECT_EQ(g_scan.barcode_class, c.cls) << c.members;
        ASSERT_EQ(g_scan.barcode_count, c.count) << c.members;
        EXPECT_EQ(std::vector<int>(g_scan.barcode_list, g_scan.barcode_list + c.count), c.list) << c.members;
    }
    EXPECT_EQ(g_barcode_sel_count, 22);  // class 2: all but PDF417
    std::string eleven = "\"barcode-type\":[" + std::string(10 * 7, ' ') + "]";
    ASSERT_EQ(Set("\"barcode-type\":[\"UPCA\",\"UPCA\",\"UPCA\",\"UPCA\",\"UPCA\",\"UPCA\",\"UPCA\",\"UPCA\","
                  "\"UPCA\",\"UPCA\",\"EAN8\"]"),
              0);
    EXPECT_EQ(g_scan.barcode_count, 10);
}

TEST_F(State, RecognitionKeys) {
    struct Case {
        const char *members;
        int type, barcode, mrz;
        const char *langs;
    } cases[] = {
        {"\"recognize-type\":\"passport\",\"recognize-lang\":\"en-us\"", 1, 0, 1, "English"},
        {"\"recognize-type\":\"id\",\"recognize-lang\":\"EN\"", 1, 0, 1, ""},
        {"\"recognize-type\":\"barcode\",\"recognize-lang\":\"zh-tw\"", 2, 1, 0, ""},
        {"\"recognize-lang\":\"zh-tw+en\"", 2, 1, 0, "ChineseTaiwan,English"},
        {"", 2, 1, 0, "ChineseTaiwan,English"},  // kept
        {"\"recognize-type\":\"fulltext\",\"recognize-lang\":\"hu\"", 3, 1, 0, "Hungarian"},
        {"\"recognize-type\":\"receipt\"", -1, 1, 0, "Hungarian"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Set(c.members), 0);
        EXPECT_EQ(g_scan.recognize_type, c.type) << c.members;
        EXPECT_EQ(g_scan.barcode_flag, c.barcode) << c.members;
        EXPECT_EQ(g_scan.mrz_flag, c.mrz) << c.members;
        EXPECT_STREQ(g_scan.recognize_lang, c.langs) << c.members;
    }
}

TEST_F(State, CameraKeysAreParsedAndKept) {
    g_qss.camera_type = 1;  // the open device taken as a camera-type one
    EXPECT_EQ(Set("\"source\":\"ADF-Front\""), -84);
    EXPECT_EQ(Set("\"beep-control\":[\"1\",\"500\",\"2\"]"), -84);
    EXPECT_EQ(Set("\"beep-control\":[\"1\",\"x\",\"2\",\"40\"]"), -84);
    EXPECT_EQ(Set("\"beep-control\":[\"99999999999\",\"40\",\"2\",\"40\"]"), -84);
    EXPECT_EQ(Set("\"ext-capturetype\":\"w\""), -84);
    ASSERT_EQ(Set("\"source\":\"Camera\",\"beep-control\":[\"9\",\"10\",\"3\",\"3000\"],\"size\":\"1600x1200\","
                  "\"ext-capturetype\":[\"uv\"],\"td2\":2,\"photo\":1,\"resizedpi\":50,\"shadingpath\":\"/s\","
                  "\"swcrop\":1,\"quality\":20,\"multifeed\":1"),
              0);
    EXPECT_EQ(std::vector<int>(g_scan.beep, g_scan.beep + 4), (std::vector<int>{-1, 70, 3, 70}));
    EXPECT_EQ(g_scan.beep_set, 1);
    EXPECT_EQ(g_scan.cam_width, 1600);
    EXPECT_EQ(g_scan.cam_height, 1200);
    EXPECT_EQ(g_scan.capture_white + 10 * g_scan.capture_ir + 100 * g_scan.capture_uv, 101);
    EXPECT_EQ(g_scan.resizedpi, 100);
    EXPECT_STREQ(g_scan.shadingpath, "/s");
    EXPECT_EQ(g_scan.swcrop, 1);
    EXPECT_EQ(g_scan.quality, 20);
    EXPECT_EQ(g_scan.multifeed, 0);  // a scanner key: ignored here
    ASSERT_EQ(Set("\"beep-control\":[\"2 beeps\",\"31\",\"-1\",\"2999\"]"), 0);  // trailing text accepted
    EXPECT_EQ(std::vector<int>(g_scan.beep, g_scan.beep + 4), (std::vector<int>{2, 31, -1, 2999}));
    ASSERT_EQ(Set("\"size\":\"800x600\",\"resizedpi\":5000"), 0);
    EXPECT_EQ(g_scan.cam_width, 2048);
    EXPECT_EQ(g_scan.resizedpi, 1200);
    ASSERT_EQ(Set(""), 0);  // kept fields stay, the "set" flag and the rest reset
    EXPECT_EQ(g_scan.td2, 2);
    EXPECT_EQ(g_scan.photo, 1);
    EXPECT_EQ(g_scan.beep[3], 2999);
    EXPECT_EQ(g_scan.beep_set, 0);
    EXPECT_EQ(g_scan.cam_width, 2048);
    EXPECT_EQ(g_scan.resizedpi, 1200);
    EXPECT_STREQ(g_scan.shadingpath, "");
}

TEST_F(State, InitTwiceKeepsTheFirstCallback) {
    QSS_DeInit();
    auto first = [](CB_INFO) {};
    auto second = [](CB_INFO) {};
    ASSERT_EQ(QSS_Init(first), 0);
    ASSERT_EQ(QSS_Init(second), 0);
    EXPECT_EQ(g_qss.callback, (QSS_CALLBACK)first);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    QSS_CloseScanner();
    ASSERT_EQ(QSS_Init(second), 0);  // after a close: initialised afresh
    EXPECT_EQ(g_qss.callback, (QSS_CALLBACK)second);
}

TEST_F(State, BusyStatesRefuseSettingsAndStatus) {
    ASSERT_EQ(pthread_mutex_lock(&g_qss.property_lock), 0);
    EXPECT_EQ(Set("\"quality\":10"), -99);  // another QSS_SetProperty holds the lock
    pthread_mutex_unlock(&g_qss.property_lock);
    ASSERT_EQ(Set("\"quality\":10"), 0);
    g_qss.autoscan_batch = 1;  // the auto-scan thread runs its own batch
    EXPECT_EQ(Set("\"quality\":20"), -193);
    EXPECT_EQ(g_scan.quality, 10);  // untouched
    int paper = 0;
    EXPECT_EQ(QSS_GetPaperStatus(&paper), -193);
    EXPECT_EQ(paper, 8);
    EXPECT_EQ(QSS_GetDevStatus(), -193);
    g_qss.autoscan_batch = 0;
}

TEST_F(State, PaperCheckOfAScannerGivesTheMappedCode) {
    struct Case {
        int raw, code;
    } cases[] = {{1, 200}, {0, -200}, {9, -192}, {-80, 9}, {42, -85}};
    for (const auto &c : cases) {
        Reopen("state = 0 paper-status=" + std::to_string(c.raw) + "\n");
        EXPECT_EQ(check_paper_ready(), c.code) << c.raw;
    }
}

}  // namespace
