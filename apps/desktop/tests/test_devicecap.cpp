// deviceCapJSON over small capability tables, and the shipped table.
#include "devicecapjson.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DeviceCap : public ::testing::Test {
protected:
    // cap_ is constructed before SetUp runs, so the home and working directories chosen here count
    // only because the look-up reads them later.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvx-devcap-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        setenv("FOLIVANT_TEST_HOME", (dir_ / "home").c_str(), 1);
        cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    // The working directory is left before it is deleted; otherwise the next test would start in a
    // directory that no longer exists.
    void TearDown() override {
        fs::current_path(cwd_);
        fs::remove_all(dir_);
    }
    // Writes to the working directory, replacing an earlier table. Binary mode keeps the bytes
    // exact, and the stream closes at the end of the statement, so the table can be read at once.
    void table(const std::string& text) { std::ofstream("deviceCap.json", std::ios::binary) << text; }
    fs::path profile(const char* key) const { return dir_ / "home" / "Folivant" / "profiles" / key; }

    fs::path dir_, cwd_;
    deviceCapJSON cap_;
};

// The last two entries, one without a key and one with a number as key, must neither spoil the
// table nor be found by a look-up.
const char* kTable = R"([
 {"devicekey": "A", "deviceContent": {"friendlyName": "Model A 名", "duplex0": "1", "colorMode1": "7",
   "colorMode2": "3", "dpiList0": "100,200", "paperSizeList0": "A4,Letter", "multifeedDetect0": "0",
   "sourceFlag": "5"}},
 {"devicekey": "B", "deviceContent": {"friendlyName": "Model B", "multifeedDetect2": "2"}},
 {"deviceContent": {"friendlyName": "no key"}},
 {"devicekey": 7, "deviceContent": {"friendlyName": "number key"}}
]
)";

// The same object serves all look-ups, because values kept from A must show up in the answer for
// B.
TEST_F(DeviceCap, AnswersAndKeptValuesAcrossLookUps) {
    table(kTable);
    QSignalSpy off(&cap_, &deviceCapJSON::disableMultfeed), on(&cap_, &deviceCapJSON::enableMultfeed);
    // With both colorMode1 and colorMode2 present, the answer takes the 7 of colorMode1.
    // "AutoSize" is appended to the paper sizes.
    EXPECT_EQ(cap_.readDeviceCap("A"), QString::fromUtf8("&deviceFriendlyName&Model A 名&scan_type&1&color_mode&7&dpiList&"
                                                         "100,200&paperSizeList&A4,Letter,AutoSize&multifeedDetect&0&"
                                                         "sourceFlag&5"));
    EXPECT_EQ(off.count(), 1);
    EXPECT_TRUE(fs::is_directory(profile("A")));
    // B lacks most groups: A's values stay, paper sizes become "disable".
    EXPECT_EQ(cap_.readDeviceCap("B"), QString("&deviceFriendlyName&Model B&scan_type&1&color_mode&7&dpiList&100,200&"
                                               "paperSizeList&disable,AutoSize&multifeedDetect&2&sourceFlag&5"));
    // B's multifeed value 2 raises the enabling signal, where A's 0 raised the disabling one.
    EXPECT_EQ(on.count(), 1);
    // Wrong case, an unknown key, the number key asked for as text, two path-like keys and an
    // empty key: a match must be exact.
    for (const char* miss : {"a", "C", "7", "../A", "A/x", ""}) {
        EXPECT_EQ(cap_.readDeviceCap(miss), QString("noDeviceMatch")) << miss;
    }
    // From the profiles directory "../A" would land here, so this shows that the refused key
    // created no directory.
    EXPECT_FALSE(fs::exists(dir_ / "home" / "Folivant" / "A"));
    // The total is still one signal each from A and B, so the failed look-ups raised neither.
    EXPECT_EQ(off.count() + on.count(), 2);
}

// One bad entry refuses the whole table: in "entry not object" the valid entry for A after the 1
// is not used. A file of zero bytes counts as no table, while one holding only blanks counts as
// corrupt.
TEST_F(DeviceCap, TablesThatCannotBeUsed) {
    struct Case {
        const char* name;
        const char* text;
        const char* answer;
    } cases[] = {
        {"empty array", "[]\n", "noDeviceMatch"},
        {"blanks", "   \n", "deviceCapFileCorruption"},
        {"empty", "", "noDeviceCap"},
        {"top object", "{\"devicekey\": \"A\"}\n", "deviceCapFileCorruption"},
        {"entry not object", "[1, {\"devicekey\": \"A\", \"deviceContent\": {\"friendlyName\": \"x\"}}]\n",
         "deviceCapFileCorruption"},
        {"no content", "[{\"devicekey\": \"A\"}]\n", "deviceCapFileCorruption"},
        {"no friendly name", "[{\"devicekey\": \"A\", \"deviceContent\": {}}]\n", "deviceCapFileCorruption"},
        {"number member",
         "[{\"devicekey\": \"A\", \"deviceContent\": {\"friendlyName\": \"x\", \"dpiList0\": 300}}]\n",
         "deviceCapFileCorruption"},
        {"bad utf8", "[{\"devicekey\": \"A\", \"deviceContent\": {\"friendlyName\": \"\xC3\x28\"}}]\n",
         "deviceCapFileCorruption"},
    };
    // One object reads each table in turn, so an answer must come from the file as it is now and
    // not from the table before.
    for (const auto& c : cases) {
        table(c.text);
        EXPECT_EQ(cap_.readDeviceCap("A"), QString(c.answer)) << c.name;
    }
    fs::remove("deviceCap.json");
    // An existing profile directory for A must not stand in for the missing table.
    fs::create_directories(profile("A"));
    EXPECT_EQ(cap_.readDeviceCap("A"), QString("noDeviceCap"));
}

TEST_F(DeviceCap, ShippedTableCoversTheSimulatedModels) {
    // SetUp has moved to the scratch directory, so the staged table is copied to where the look-up
    // reads it.
    fs::copy_file(QVX_STAGE_DIR "/bin/deviceCap.json", "deviceCap.json");
    for (const char* key : {"QA410", "QA620", "QA850", "QF600", "QF900", "QS100", "J36W", "VT100", "VT210", "VT300",
                            "ML300", "LK500"}) {
        QString answer = cap_.readDeviceCap(key);
        // Only the start is compared: the friendly name must begin with the key, and the
        // capabilities after it may vary.
        EXPECT_TRUE(answer.startsWith(QString("&deviceFriendlyName&") + key)) << key << " " << answer.toStdString();
    }
}

}  // namespace
