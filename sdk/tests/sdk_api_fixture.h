// Fixture of the tests through the exported functions: a private HOME and a
// scenario of the simulated scanner per test; the SDK is released afterwards.
#ifndef SDK_API_FIXTURE_H
#define SDK_API_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "QVX_SCANSDK.h"
#include "sdk_test_util.h"

namespace sdktest {

// One scanner device of a scenario text.
inline std::string Device(const std::string &model, const std::string &backend, int bus, int address,
                          const std::string &product, const std::string &serial = "none",
                          const std::string &sources = "ADF Front, ADF Back, ADF Duplex",
                          const std::string &extra = "") {
    return "[device]\nmodel = " + model + "\nbackend = " + backend + "\nbus = " + std::to_string(bus) +
           "\naddress = " + std::to_string(address) + "\nvendor = quorvex\nproduct = " + product +
           "\nserial = " + serial + "\nsources = " + sources + "\npage = generated size=A5 seed=1\n" + extra + "\n";
}

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        UseScenarioFile(std::string(QVX_SCENARIO_DIR) + "/demo.scn");
    }
    void TearDown() override { QSS_DeInit(); }

    void UseScenarioFile(const std::string &path) { setenv("QVX_SIM_SCENARIO", path.c_str(), 1); }
    // Writes a scenario of its own (a new file each time) and uses it.
    void UseScenario(const std::string &text) {
        std::string path = work_.file("s" + std::to_string(++scenarios_) + ".scn");
        WriteFile(path, text);
        UseScenarioFile(path);
    }
    // Initialises the SDK and opens `name`.
    void Open(const char *name) {
        ASSERT_EQ(QSS_Init(nullptr), 0);
        ASSERT_EQ(QSS_OpenScanner(name), 0) << name;
    }
    std::string ReadBack() {
        std::string buf(QSS_PROPERTY_BUFFER_SIZE, '\0');
        int rc = QSS_GetProperty(buf.data());
        if (rc != 0) return "error " + std::to_string(rc);
        return std::string(buf.c_str());
    }

    TempDir home_, work_;
    int scenarios_ = 0;
};

}  // namespace sdktest

#endif
