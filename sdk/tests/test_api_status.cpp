// Paper, sensor and device state and the version texts through the exported
// functions, driven by the status values of the simulated scanner.
#include <nlohmann/json.hpp>

#include "sdk_api_fixture.h"

using namespace sdktest;

namespace {

// Checks how raw status values of the backend turn into the return codes and out-values of the
// exported status and version functions. OpenWith restarts the library on a fresh scenario whose
// state line holds the raw values, and each test then calls the functions and compares. A QA410
// hands most paper values through unchanged, whereas a VT100 combines them with its sensor bits.
class Status : public SdkTest {
protected:
    // Opens a device of `model` whose status options hold `states` from the start.
    void OpenWith(const std::string &model, const std::string &states, const std::string &extra = "") {
        // Tests call this in a loop, so the device of the previous round has to be shut down
        // before the scenario is replaced.
        QSS_DeInit();
        UseScenario(Device(model, model == "VT100" ? "qvxterm" : "qvxadf", 1, 5, model == "VT100" ? "0x4001" : "0x1001",
                           "none", model == "VT100" ? "Sheetfed Front" : "ADF Front",
                           "state = 0 " + states + "\n" + extra));
        Open(("Quorvex " + model + " scanner").c_str());
    }
};

TEST_F(Status, PaperStateOfOrdinaryModels) {
    for (int raw = 0; raw <= 10; ++raw) {
        OpenWith("QA410", "paper-status=" + std::to_string(raw));
        // 99 is none of the expected values, so an output that was never written shows up.
        int paper = 99;
        EXPECT_EQ(QSS_GetPaperStatus(&paper), 0) << raw;
        EXPECT_EQ(paper, raw);
    }
    for (int raw : {-80, -5}) {
        // Negative raw values become one error, -100, and the output is set to -1 so that the raw
        // number does not leak through.
        OpenWith("QA410", "paper-status=" + std::to_string(raw));
        int paper = 99;
        EXPECT_EQ(QSS_GetPaperStatus(&paper), -100) << raw;
        EXPECT_EQ(paper, -1);
    }
    EXPECT_EQ(QSS_GetPaperStatus(nullptr), -84);
}

TEST_F(Status, PaperStateOfTheSensorModels) {
    // Both inputs decide: bits 0x1F0 give 400 with raw 0 but 401 with raw 1, and raw 1 with 0x0F0
    // gives 0 and a paper value of 0. Raw 5 and 7 return the same negative code in both places.
    struct Case {
        int raw, bits, result, paper;
    } cases[] = {
        {-80, 0x0F0, 9, 0},     {0, 0x070, 402, 0},     {0, 0x1F0, 400, 0},  {1, 0x1F0, 401, 1},
        {1, 0x180, 401, 1},     {1, 0x150, 403, 1},     {1, 0x170, -397, 1}, {1, 0x0F0, 0, 0},
        {5, 0x0F0, -196, -196}, {7, 0x0F0, -194, -194}, {3, 0x0F0, 3, 3},
        {1, 0x100, 403, 1},     {0, 0x0F8, 400, 0},  // all five on / all off: S5 plays no part
    };
    for (const auto &c : cases) {
        OpenWith("VT100", "paper-status=" + std::to_string(c.raw) + " sensor-status=" + std::to_string(c.bits));
        int paper = 99;
        EXPECT_EQ(QSS_GetPaperStatus(&paper), c.result) << c.raw << " " << c.bits;
        EXPECT_EQ(paper, c.paper) << c.raw << " " << c.bits;
    }
}

TEST_F(Status, FrontAndBackSensors) {
    // The paper state is looked at first: raw 7 and -80 decide both results whatever the sensors
    // say. Otherwise raw 0, 3 and 1 become 400, 401 and 402, and a negative sensor value becomes
    // -85.
    struct Case {
        const char *states;
        int front, back;
    } cases[] = {
        {"paper-status=1 fs-status=0 bs-status=0", 400, 400},
        {"paper-status=1 fs-status=3 bs-status=1", 401, 402},
        {"paper-status=1 fs-status=-91 bs-status=0", -85, 400},
        {"paper-status=7 fs-status=1 bs-status=1", -194, -194},
        {"paper-status=-80 fs-status=1 bs-status=1", 9, 9},
    };
    for (const auto &c : cases) {
        OpenWith("QA410", c.states);
        EXPECT_EQ(QSS_GetFSensorStatus(), c.front) << c.states;
        EXPECT_EQ(QSS_GetBSensorStatus(), c.back) << c.states;
    }
}

TEST_F(Status, DeviceStateIsPassedThrough) {
    for (int v : {0, 3, 17}) {
        OpenWith("QA410", "device-status=" + std::to_string(v));
        EXPECT_EQ(QSS_GetDevStatus(), v);
    }
}

TEST_F(Status, VersionTexts) {
    OpenWith("QA410", "device-status=0", "firmware = 3.1.4\n");
    char buf[256];
    memset(buf, 'z', sizeof buf);
    int len = 77;
    // A size of 127 is too small, yet the call still clears exactly that many bytes and zeroes the
    // length; byte 127, just past the stated size, must keep its 'z'.
    EXPECT_EQ(QSS_GetVersionInfo(127, buf, &len), -84);
    EXPECT_EQ(len, 0);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[127], 'z');

    memset(buf, 'z', sizeof buf);
    ASSERT_EQ(QSS_GetVersionInfo(200, buf, &len), 0);
    std::string text(buf, (size_t)len);
    EXPECT_EQ(buf[len], 0);  // the rest of the buffer was cleared
    auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["fw-version"], "3.1.4");
    EXPECT_EQ(j["sdk-version"], "2.5.9");
    EXPECT_TRUE(j["backend-version"].is_string());
    EXPECT_EQ(text.rfind("{\"fw-version\":\"3.1.4\",\"backend-version\":\"", 0), 0u) << text;

    char version[32];
    EXPECT_EQ(QSS_GetDriverVersion(version), 0);
    EXPECT_STREQ(version, "3.1.4");
    EXPECT_EQ(QSS_GetDriverVersion(nullptr), -84);
    EXPECT_EQ(QSS_GetVersionInfo(200, nullptr, &len), -84);
}

TEST_F(Status, BackendWithoutTheOptions) {
    // Missing options give -85 for states, but a missing firmware text is no error: the call
    // returns 0 and the text reads "NONE".
    OpenWith("QA410", "device-status=0", "without = paper-status, firmware-ver, fs-status\n");
    int paper = 99;
    EXPECT_EQ(QSS_GetPaperStatus(&paper), -85);
    EXPECT_EQ(paper, -1);
    EXPECT_EQ(QSS_GetFSensorStatus(), -85);
    char version[32];
    EXPECT_EQ(QSS_GetDriverVersion(version), 0);
    EXPECT_STREQ(version, "NONE");
    char buf[200];
    int len = 0;
    ASSERT_EQ(QSS_GetVersionInfo(sizeof buf, buf, &len), 0);
    EXPECT_EQ(std::string(buf, (size_t)len).rfind("{\"fw-version\":\"NONE\",", 0), 0u);
    OpenWith("QA410", "paper-status=1", "without = device-status\n");
    EXPECT_EQ(QSS_GetDevStatus(), -85);
}

}  // namespace
