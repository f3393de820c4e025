// Device discovery, naming, capability, opening and closing through the
// exported functions, on the simulated scanner.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "sdk_api_fixture.h"

using namespace sdktest;

namespace {

// Runs `body` in a child process (a fresh SDK state, as after a restart) and
// gives back what it wrote to the result file.
std::string InChild(const TempDir &dir, const std::function<std::string()> &body) {
    // The child has its own copy of the memory, so its result can come back just through a file,
    // in a folder both processes know.
    std::string out = dir.file("child.out");
    pid_t pid = fork();
    if (pid == 0) {
        WriteFile(out, body());
        // _exit skips destructors and exit handlers. A normal exit or return would let the child
        // run on into the parent's tests and remove the temporary folders that the parent still
        // uses. WriteFile has already closed its stream, so the text is not lost.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed or was killed by a signal fails the test here, rather than just giving
    // an empty or stale result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(out);
}

// Puts the return code and the names into one string, such as "0|MN4471Device-1|S3", so that a
// child can hand back a whole listing and the test can compare it in one step.
std::string Names() {
    SCAN_INFO list[QSS_MAX_DEVICES];
    QSS_Init(nullptr);
    int rc = QSS_GetDeviceList(list);
    std::string names = std::to_string(rc);
    // Unused entries are recognised by an empty device_name; this relies on the list call blanking
    // the entries it does not fill.
    for (const auto &e : list)
        if (e.device_name[0]) names += std::string("|") + e.scanner_name;
    QSS_DeInit();
    return names;
}

TEST_F(SdkTest, GuardsBeforeInitAndBeforeOpen) {
    // Releasing an SDK that was never initialised succeeds. TearDown depends on it, as it calls
    // QSS_DeInit after every test, also after those that have already done so.
    EXPECT_EQ(QSS_DeInit(), 0);
    char buf[QSS_PROPERTY_BUFFER_SIZE];
    int paper = 0;
    char *cap = nullptr;
    SCAN_INFO list[QSS_MAX_DEVICES];
    struct Call {
        const char *name;
        std::function<int()> call;
        int before_open;  // after QSS_Init, no device open
    } calls[] = {
        {"QSS_SetProperty", [] { return QSS_SetProperty("{}"); }, -98},
        {"QSS_GetProperty", [&] { return QSS_GetProperty(buf); }, -98},
        {"QSS_CloseScanner", [] { return QSS_CloseScanner(); }, -98},
        {"QSS_ResetScanner", [] { return QSS_ResetScanner(); }, -98},
        {"QSS_GetPaperStatus", [&] { return QSS_GetPaperStatus(&paper); }, -98},
        {"QSS_GetFSensorStatus", [] { return QSS_GetFSensorStatus(); }, -98},
        {"QSS_GetBSensorStatus", [] { return QSS_GetBSensorStatus(); }, -98},
        {"QSS_GetDevStatus", [] { return QSS_GetDevStatus(); }, -98},
        {"QSS_GetDriverVersion", [&] { return QSS_GetDriverVersion(buf); }, -98},
        {"QSS_GetVersionInfo", [&] { int n; return QSS_GetVersionInfo(200, buf, &n); }, -98},
        {"QSS_GetDeviceCapability", [&] { return QSS_GetDeviceCapability("x", &cap); }, -98},
        {"GetDeviceSerialNumber", [&] { return GetDeviceSerialNumber(buf, 10); }, -98},
        {"QSS_OpenScanner", [] { return QSS_OpenScanner("no such scanner"); }, -89},
        {"QSS_GetDeviceList", [&] { return QSS_GetDeviceList(list); }, 0},
    };
    // The same table is run twice: first without QSS_Init, where every call has to answer -99,
    // then after it with the code of its own row.
    for (const auto &c : calls) EXPECT_EQ(c.call(), -99) << c.name;
    ASSERT_EQ(QSS_Init(nullptr), 0);
    // Row order matters a little: the list call comes after the failed open and still returns 0,
    // so an unknown name with no device open leaves the SDK initialised. With a device open it is
    // different, see OpenByModelOrDeviceNameThenClose.
    for (const auto &c : calls) EXPECT_EQ(c.call(), c.before_open) << c.name;
    // Neither refused capability call touched the output pointer, so there is nothing to free.
    EXPECT_EQ(cap, nullptr);
    // NULL arguments are refused, never followed.
    EXPECT_EQ(QSS_GetDeviceList(nullptr), -84);
    EXPECT_EQ(QSS_GetDeviceListEx(nullptr), -84);
    EXPECT_EQ(QSS_GetSerialNumber(nullptr), -84);
    EXPECT_EQ(QSS_OpenScanner(nullptr), -84);
}

TEST_F(SdkTest, ListsTheScenarioDevicesWithTheirNames) {
    ASSERT_EQ(QSS_Init(nullptr), 0);
    SCAN_INFO list[QSS_MAX_DEVICES];
    // Filling the array with 0x55 first proves that the zero bytes checked below were written by
    // the call and were not there by chance.
    memset(list, 0x55, sizeof list);
    ASSERT_EQ(QSS_GetDeviceList(list), 0);
    EXPECT_STREQ(list[0].device_name, "qvxadf:libusb:001:005");
    EXPECT_STREQ(list[0].scanner_name, "Quorvex QA410 scanner");
    EXPECT_STREQ(list[1].device_name, "qvxflat:libusb:001:006");
    EXPECT_STREQ(list[1].scanner_name, "Quorvex QF600 scanner");
    // Byte 127 lies far behind the end of an empty name, so the check shows that the entry is
    // cleared and not just its first character.
    for (int i = 2; i < QSS_MAX_DEVICES; ++i) EXPECT_EQ(list[i].device_name[0] | list[i].scanner_name[127], 0);

    SCAN_INFO_EX ex[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_GetDeviceListEx(ex), 0);
    EXPECT_STREQ(ex[0].serial_number, "QA410-00012345");
    EXPECT_EQ(ex[0].vendor_id, 0x32f1);
    EXPECT_EQ(ex[0].product_id, 0x1001);
    EXPECT_STREQ(ex[1].serial_number, "");
    EXPECT_EQ(ex[1].product_id, 0x2001);

    // This list keeps the order of the device list and also leaves the entries after the last
    // device empty.
    SERIAL_INFO serials[QSS_MAX_DEVICES];
    ASSERT_EQ(QSS_GetSerialNumber(serials), 0);
    EXPECT_STREQ(serials[0].scanner_name, "Quorvex QA410 scanner");
    EXPECT_STREQ(serials[0].serial_number, "QA410-00012345");
    EXPECT_STREQ(serials[2].scanner_name, "");
}

TEST_F(SdkTest, VendorLabelsSerialCutAndTenEntriesAtMost) {
    std::string text;
    // Eleven feeders and one partner device make twelve, more than the list can hold. The serials
    // differ just in their last digits, after the point where they are cut.
    for (int i = 1; i <= 11; ++i)
        text += Device("QA410", "qvxadf", 3, i, "0x1001", "SERIAL-NUMBER-LONGER-" + std::to_string(i));
    text += "[device]\nmodel = ML300\nbackend = qvxoem\nbus = 4\naddress = 1\nvendor = meridel\nproduct = 0x5001\n"
            "serial = none\nsources = ADF Front\npage = generated size=A5\n";
    UseScenario(text);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    SCAN_INFO_EX ex[QSS_MAX_DEVICES];
    ASSERT_EQ(QSS_GetDeviceListEx(ex), 0);
    for (int i = 0; i < QSS_MAX_DEVICES; ++i) {
        // The address is padded to three digits: i = 8 gives "00" + "9", i = 9 gives "0" + "10".
        EXPECT_EQ(std::string(ex[i].device_name), "qvxadf:libusb:003:" + std::string(i < 9 ? "00" : "0") +
                                                      std::to_string(i + 1));
        EXPECT_STREQ(ex[i].serial_number, "SERIAL-NUMBER-L");  // 15 characters
    }
    // The partner-brand device comes after the ten: left out.
    UseScenario("[device]\nmodel = ML300\nbackend = qvxoem\nbus = 4\naddress = 1\nvendor = meridel\n"
                "product = 0x5001\nserial = M-1\nsources = ADF Front\npage = generated size=A5\n");
    // The new scenario shows up without another QSS_Init, so the list is built again on this call
    // and not taken from the earlier one.
    ASSERT_EQ(QSS_GetDeviceListEx(ex), 0);
    EXPECT_STREQ(ex[0].scanner_name, "Meridel ML300 scanner");
    EXPECT_STREQ(ex[1].device_name, "");
}

TEST_F(SdkTest, NoSupportedDeviceGivesNoDevices) {
    UseScenario(Device("X", "qvxadf", 1, 1, "0x7777"));
    ASSERT_EQ(QSS_Init(nullptr), 0);
    SCAN_INFO list[QSS_MAX_DEVICES];
    memset(list, 0x55, sizeof list);
    EXPECT_EQ(QSS_GetDeviceList(list), -89);
    // The entries are blanked even though the call failed, so a caller that ignores -89 does not
    // read the 0x55 filling.
    for (const auto &e : list) EXPECT_EQ(e.device_name[0] | e.scanner_name[0], 0);
    SERIAL_INFO serials[QSS_MAX_DEVICES];
    EXPECT_EQ(QSS_GetSerialNumber(serials), -89);
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), -89);
}

TEST_F(SdkTest, SerialNamedDevicesKeepStableNamesAcrossRuns) {
    // The devices differ just in address and serial, so the serial is the one thing that can tell
    // them apart after a move.
    auto dev = [](int addr, const char *serial) { return Device("MN4471", "qvxsheet", 1, addr, "0x1B02", serial); };
    UseScenario(dev(1, "S1") + dev(2, "S2") + dev(3, "S3"));
    // There are two numbered slots for this model. S1 and S2 take them in list order, and the
    // third device is named by its bare serial.
    EXPECT_EQ(InChild(work_, Names), "0|MN4471Device-1|MN4471Device-2|S3");
    std::string ini = home_.file(".qvx_scansdk/device_mapping.ini");
    std::string text = ReadFile(ini);
    EXPECT_NE(text.find("[Device-1]"), std::string::npos) << text;
    EXPECT_NE(text.find("serial_number=S1"), std::string::npos) << text;
    EXPECT_NE(text.find("[Device-2]"), std::string::npos) << text;
    EXPECT_NE(text.find("serial_number=S2"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat(home_.file(".qvx_scansdk").c_str(), &st), 0);
    // The settings folder is open to its owner alone: no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    UseScenario(dev(7, "S2"));
    // S2 is now the single device and sits at address 7 instead of 2, yet it keeps slot 2. The
    // name comes from the stored serial, not from the position in the list or on the bus.
    EXPECT_EQ(InChild(work_, Names), "0|MN4471Device-2");
    UseScenario(dev(7, "S9") + dev(8, "S2"));
    // S1 is away: its slot is free this run and goes to the new S9.
    EXPECT_EQ(InChild(work_, Names), "0|MN4471Device-1|MN4471Device-2");
    // The new owner of slot 1 is written to the file as well, so the next run will know S9.
    EXPECT_NE(ReadFile(ini).find("serial_number=S9"), std::string::npos);
    // Opened by its stable name.
    UseScenario(dev(7, "S2"));
    // Runs in a child so that the stable name has to come from the mapping file and not from state
    // left in this process. The list is fetched before the open, as an application would do.
    EXPECT_EQ(InChild(work_, [] {
                  QSS_Init(nullptr);
                  SCAN_INFO list[QSS_MAX_DEVICES];
                  QSS_GetDeviceList(list);
                  int rc = QSS_OpenScanner("MN4471Device-2");
                  QSS_DeInit();
                  return std::to_string(rc);
              }),
              "0");
}

TEST_F(SdkTest, CapabilityOfEachModelKind) {
    struct Case {
        std::string sources;
        int source;
        bool duplex, longpaper;
    } cases[] = {
        {"ADF Front, ADF Back, ADF Duplex", 1, true, true},
        {"ADF Front, ADF Back, ADF Duplex, Flatbed", 5, true, true},
        {"Flatbed", 4, false, false},
        {"Sheetfed Front, Sheetfed Duplex", 2, true, true},
        {"ADF Front, Sheetfed Front", 3, false, true},
    };
    // The source value is a sum: 1 for a feeder, 2 for sheetfed and 4 for a flatbed. Feeder plus
    // flatbed gives 5, feeder plus sheetfed gives 3. Duplex needs a source with that word in its
    // name, and a flatbed alone has no long paper.
    for (const auto &c : cases) {
        UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001", "none", c.sources, "max_width = 215.9\nmax_height = 356\n"));
        Open("Quorvex QA410 scanner");
        char *cap = nullptr;
        // The quotes in the name have to be escaped in the answer, or the parse below would throw.
        ASSERT_EQ(QSS_GetDeviceCapability("my \"scanner\"", &cap), 0);
        ASSERT_NE(cap, nullptr);
        auto j = nlohmann::json::parse(cap);
        EXPECT_EQ(j["devicename"], "my \"scanner\"");
        EXPECT_EQ(j["source"], c.source) << c.sources;
        EXPECT_EQ(j["duplex"], c.duplex) << c.sources;
        EXPECT_EQ(j["jpegtransfer"], true);
        EXPECT_EQ(j["dpi"], 600);
        EXPECT_EQ(j["longpaper"], c.longpaper) << c.sources;
        // 215.9 mm: 215 whole millimetres, 8.46 inches, one decimal.
        EXPECT_NE(std::string(cap).find("\"max_papersize_x\":8.5,\"max_papersize_y\":14.0,"), std::string::npos)
            << cap;
        // Key order and number format are checked on the raw text, because the parsed object keeps
        // neither. The height works like the width: 356 mm is 14.02 inches, written as 14.0.
        EXPECT_EQ(std::string(cap).rfind("{\"devicename\":", 0), 0u);
        // The text belongs to the caller, who releases it with free().
        free(cap);
        EXPECT_EQ(QSS_GetDeviceCapability("x", nullptr), -84);
        QSS_DeInit();
    }
}

TEST_F(SdkTest, CapabilityOfBackendsWithoutOptions) {
    struct Case {
        const char *extra;
        const char *want;
    } cases[] = {
        {"resolutions = 100..600\n", "\"dpi\":0,"},
        {"resolutions = 150, 1200, 300\n", "\"dpi\":1200,"},
        {"without = jpeg, longpaper\n", "\"jpegtransfer\":false,"},
        {"without = jpeg, longpaper\n", "\"longpaper\":false}"},
        {"without = br-x, br-y\n", "\"max_papersize_x\":0.0,\"max_papersize_y\":0.0,"},
        {"without = source\n", "\"source\":0,\"duplex\":false,"},
    };
    // An option the backend does not offer becomes 0 or false and the call still succeeds. A
    // resolution range gives 0, while a list gives its largest value wherever it stands: 1200 out
    // of 150, 1200, 300.
    for (const auto &c : cases) {
        UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001", "none", "ADF Front, ADF Duplex", c.extra));
        Open("Quorvex QA410 scanner");
        char *cap = nullptr;
        ASSERT_EQ(QSS_GetDeviceCapability("d", &cap), 0);
        EXPECT_NE(std::string(cap).find(c.want), std::string::npos) << c.extra << cap;
        free(cap);
        QSS_DeInit();
    }
}

TEST_F(SdkTest, OpenByModelOrDeviceNameThenClose) {
    ASSERT_EQ(QSS_Init(nullptr), 0);
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410"), -89);  // no prefix match on the first try
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    // Opening the device that is already open succeeds, by either of its two names.
    EXPECT_EQ(QSS_OpenScanner("qvxadf:libusb:001:005"), 0);  // the open device, by its SANE name
    // Another device while one is open: not opened, and not reported as opened.
    EXPECT_EQ(QSS_OpenScanner("Quorvex QF600 scanner"), -97);
    char *cap = nullptr;
    ASSERT_EQ(QSS_GetDeviceCapability("d", &cap), 0);
    EXPECT_NE(std::string(cap).find("\"source\":1"), std::string::npos) << cap;  // still the feeder
    free(cap);
    EXPECT_EQ(QSS_CloseScanner(), 0);
    // After a close the codes differ by call: those that need a device answer -98, while open and
    // list answer -99 until QSS_Init is called again.
    EXPECT_EQ(QSS_CloseScanner(), -98);
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), -99);  // closed: initialise again
    SCAN_INFO list[QSS_MAX_DEVICES];
    EXPECT_EQ(QSS_GetDeviceList(list), -99);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    ASSERT_EQ(QSS_OpenScanner("qvxflat:libusb:001:006"), 0);
    // An unknown name closes the open device.
    EXPECT_EQ(QSS_OpenScanner("nothing"), -89);
    // The failed open has ended the session just as QSS_CloseScanner does, so even a valid name is
    // refused next.
    EXPECT_EQ(QSS_GetDevStatus(), -98);
    EXPECT_EQ(QSS_OpenScanner("qvxflat:libusb:001:006"), -99);
}

TEST_F(SdkTest, OpenRetriesABusyDeviceOncePerSecond) {
    UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001", "none", "ADF Front", "open_fail = 2\n"));
    ASSERT_EQ(QSS_Init(nullptr), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Two failed attempts with a pause of one second after each make about 2 s; the limit of 1.9
    // leaves room for timer error.
    EXPECT_GE(s, 1.9);
    // The status itself does not matter here; anything but -98 means that a device is open.
    EXPECT_EQ(QSS_GetDevStatus() == -98, false);
}

TEST_F(SdkTest, OpenGivesUpAfterTenAttempts) {
    UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001", "none", "ADF Front", "open_fail = always\n"));
    ASSERT_EQ(QSS_Init(nullptr), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), -100);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Nine pauses would take about 9 s, so the limit of 9.5 also demands a pause after the tenth
    // attempt.
    EXPECT_GE(s, 9.5);
    EXPECT_EQ(QSS_GetDevStatus(), -98);
}

TEST_F(SdkTest, CameraModelCannotBeOpenedHere) {
    UseScenario(Device("SC150", "qvxadf", 1, 9, "0x1501"));
    ASSERT_EQ(QSS_Init(nullptr), 0);
    SCAN_INFO list[QSS_MAX_DEVICES];
    ASSERT_EQ(QSS_GetDeviceList(list), 0);
    EXPECT_STREQ(list[0].scanner_name, "Quorvex SC150 scanner");
    // The model is listed under its name but answers the open with -100, the same code as a device
    // that stayed busy.
    EXPECT_EQ(QSS_OpenScanner("Quorvex SC150 scanner"), -100);
    EXPECT_EQ(QSS_GetDevStatus(), -98);
}

}  // namespace
