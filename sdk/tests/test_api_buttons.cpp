// Buttons, paper ejection and calibration through the exported functions,
// driven by the simulated scanner's timelines, statuses and eject log.
#include "live_threads.h"
#include "sdk_api_fixture.h"

using namespace sdktest;

namespace {

class Controls : public SdkTest {
protected:
    // Opens one device of `model` with extra scenario lines.
    void OpenWith(const std::string &model, const std::string &extra) {
        // Releases what an earlier call opened, so a test can go through several scenarios; Open
        // then initialises the SDK again.
        QSS_DeInit();
        bool term = model == "VT100";
        UseScenario(Device(model, term ? "qvxterm" : "qvxadf", 1, 5, term ? "0x4001" : "0x1001", "none",
                           term ? "Sheetfed Front" : "ADF Front", extra));
        // The ASSERTs in Open leave just Open itself, so after a failed open the test goes on and
        // its own checks fail too.
        Open(("Quorvex " + model + " scanner").c_str());
    }
};

TEST_F(Controls, GuardsComeBeforeAnything) {
    unsigned char button = 0;
    EXPECT_EQ(QSS_ManualEjectPaper(1), -99) << "before QSS_Init there is no lock to take";
    EXPECT_EQ(QSS_GetButtonStatus(&button), -99);
    EXPECT_EQ(QSS_DoCalibration(), -99);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    // Once initialised but with no device open, the same three calls change from -99 to -98.
    EXPECT_EQ(QSS_ManualEjectPaper(1), -98);
    EXPECT_EQ(QSS_GetButtonStatus(&button), -98);
    EXPECT_EQ(QSS_DoCalibration(), -98);
}

TEST_F(Controls, ButtonsPressedInTheTimelineAreReadOnce) {
    // Both presses are waiting at the first read and come out in scenario order, 3 and then 5. An
    // empty queue still returns 0, so a caller has to look for 0xFF in the value, not for an error
    // code.
    OpenWith("QA410", "button = 0 3\nbutton = 0 5\n");
    unsigned char button = 0;
    ASSERT_EQ(QSS_GetButtonStatus(&button), 0);
    EXPECT_EQ(button, 3);
    ASSERT_EQ(QSS_GetButtonStatus(&button), 0);
    EXPECT_EQ(button, 5);
    ASSERT_EQ(QSS_GetButtonStatus(&button), 0);
    EXPECT_EQ(button, 0xFF) << "no press left";
    EXPECT_EQ(QSS_GetButtonStatus(nullptr), -84);
    OpenWith("QA410", "without = button-status\n");
    EXPECT_EQ(QSS_GetButtonStatus(&button), -85);
}

TEST_F(Controls, EjectDirectionsReachTheScanner) {
    std::string log = work_.file("eject.log");
    OpenWith("QA410", "eject_log = " + log + "\n");
    // The log compared below fixes the meaning of the numbers: 1 and 2 move forward and backward,
    // 3 stops the backward move and 4 the forward one.
    for (int direction : {1, 2, 3, 4}) EXPECT_EQ(QSS_ManualEjectPaper(direction), 0) << direction;
    EXPECT_EQ(QSS_ManualEjectPaper(5), 1) << "an unknown direction writes nothing and answers 1";
    // 0 and 5 lie just outside the valid range. The log is read after both calls, so a line
    // written by either would break the comparison.
    EXPECT_EQ(QSS_ManualEjectPaper(0), 1);
    EXPECT_EQ(ReadFile(log), "Forward\nBackward\nBackwardStop\nForwardStop\n");
}

TEST_F(Controls, EjectAnswersThePaperPath) {
    struct Case {
        const char *extra;
        int result;
    } cases[] = {
        {"without = manual-eject-paper\n", -85},
        {"state = 0 paper-status=7\n", -194},     // cover open
        {"state = 0 paper-status=-80\n", 9},      // device lost
        {"state = 0 sensor-status=0xF0\n", 400},  // no sheet in the paper path
        {"state = 0 paper-status=5\n", -196},     // jammed after the move
    };
    for (const auto &c : cases) {
        // Every case gets its own scenario and a newly opened device, so a jam or lost device
        // cannot carry over to the next one.
        OpenWith("QA410", c.extra);
        EXPECT_EQ(QSS_ManualEjectPaper(1), c.result) << c.extra;
    }
}

TEST_F(Controls, CalibrationPressesTheScannersButton) {
    struct Case {
        const char *model, *extra;
        int result;
    } cases[] = {
        {"QA410", "", 0},
        {"QA410", "calibrate = device_busy\n", 3},
        {"QA410", "calibrate = cover_open\n", 8},
        {"QA410", "without = calibrate\n", -85},
        // Terminal models: sensor state 1 lets the calibration run; cover open is -194.
        {"VT100", "state = 0 sensor-status=0x70\ncalibrate = cover_open\n", -194},
        {"VT100", "state = 0 sensor-status=0x70\n", 0},
        {"VT100", "", 400},  // only the front sensor sees paper: no calibration sheet
        {"VT100", "state = 0 paper-status=7\n", -194},
    };
    for (const auto &c : cases) {
        OpenWith(c.model, c.extra);
        EXPECT_EQ(QSS_DoCalibration(), c.result) << c.model << " " << c.extra;
        // Just -193, the busy answer, is excluded here. It matters most after the failing cases,
        // where an early return could skip clearing the mark.
        EXPECT_NE(QSS_SetProperty("{}"), -193) << "the calibration left the device marked busy";
    }
}

TEST_F(Controls, CloseJoinsTheBackgroundThreads) {
    ASSERT_EQ(QSS_Init(nullptr), 0);
    // The baseline is taken with the SDK initialised but no device open, so threads that exist
    // without a device are not blamed on the close.
    const int before = qvxtest::LiveThreads();
    QSS_DeInit();
    for (int round = 0; round < 3; ++round) {
        OpenWith("QA410", "");
        std::string props = "{\"savepath\":\"" + work_.path() + "\",\"filename-format\":\"pg-none-4\",\"buttoncheck\":1,\"paperdetectfreq\":50}";
        ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
        ASSERT_EQ(QSS_SetProperty(props.c_str()), 0) << "a second switch-on starts no second poll";
        // The reset runs while the poll is switched on, so the close below has to end the threads
        // after a reset as well.
        EXPECT_EQ(QSS_ResetScanner(), 0);
        ASSERT_EQ(QSS_CloseScanner(), 0);
        // Every round compares with the same baseline, so even one thread left behind by an
        // earlier round shows up.
        EXPECT_EQ(qvxtest::LiveThreads(), before) << "threads of the device outlived its close (round " << round << ")";
    }
}

}  // namespace
