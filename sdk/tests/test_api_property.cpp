// The property JSON through QSS_SetProperty / QSS_GetProperty / QSS_ResetScanner
// on the simulated scanner: defaults, limits, kept fields, refusals, escaping.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sdk_api_fixture.h"

using namespace sdktest;
using nlohmann::json;

namespace {

// Sends settings to a simulated scanner as JSON text and checks what reads back, field by field or
// as an exact string. Tests on PropertyJson start with a QA410 already open and mostly go through
// Apply, which sends one request and parses the read-back that follows; the reset and
// terminal-model tests open their own device. Within one test the requests reach the same open
// device, so whatever one leaves behind is still there when the next arrives. Many out-of-range
// numbers fall back to a default, while a refused text returns a negative code and has to leave
// the read-back unchanged.
class PropertyJson : public SdkTest {
protected:
    // The QA410 is open before the test body runs, so a test that needs another scenario derives
    // from SdkTest and calls Open itself.
    void SetUp() override {
        SdkTest::SetUp();
        Open("Quorvex QA410 scanner");
    }
    // Applies `object` (with a file-name pattern added) and reads the settings back.
    json Apply(const std::string &members) {
        // The pattern is needed because a read-back without one yields "error -83", on which
        // json::parse would throw. The comma is added only when there are members: an empty
        // argument gives {"filename-format":"P-4"}, which is how tests send a request that names
        // nothing else.
        std::string text = "{\"filename-format\":\"P-4\"" + (members.empty() ? "" : "," + members) + "}";
        // EXPECT and not ASSERT, since the fatal gtest macros return without a value and do not
        // compile in a function that returns json.
        EXPECT_EQ(QSS_SetProperty(text.c_str()), 0) << text;
        std::string back = ReadBack();
        return json::parse(back);
    }
};

// Compared as one string, so key order and even the blank in "gamma": 1.0 count. The keys source,
// lang and dropoutcolor are absent because they are written out only once they have a value,
// unlike savepath or mode, which appear empty.
const char kDefaults[] =
    "{\"savepath\":\"\",\"filename-format\":\"P-4\",\"filename-beginindex\":1,\"paper-size\":\"\","
    "\"resolution\":0,\"mode\":\"\",\"landscape\":false,\"brightness\":0,\"contrast\":0,\"multifeed\":false,"
    "\"double-feed-image-out\":false,\"imagefmt\":\"\",\"quality\":75,\"pdf-quality\":85,\"swdeskew\":1,"
    "\"swcrop\":false,\"deskewbycontent\":false,\"thumbnail\":true,\"remove-blankpage\":0,\"borderfill\":0,"
    "\"gamma\": 1.0,\"autoenhance\":false,\"rotate\":0,\"power-save-time\":15,\"remove-punchhole\":false,"
    "\"autodensity\":false,\"remove-background\":false,\"character-enhancement\":false,\"scan-count\":0,"
    "\"autorotate\":false,\"autocolordetect\":false,\"jpegxfer\":false,\"autoscan\":false,"
    "\"paperdetectfreq\":1000,\"buttoncheck\":false,\"redtypedoc-enhancement\":false,"
    "\"image-fit-paper-size\":0,\"manual-rotate-front\":0,\"manual-rotate-back\":0,\"skip-ip\":false,"
    "\"multi-thread\":4}";

TEST_F(PropertyJson, DefaultsReadBackInTheFixedOrder) {
    // An unknown key is skipped whatever its value type, here an array, and the call still returns
    // 0.
    ASSERT_EQ(QSS_SetProperty("{\"filename-format\":\"P-4\",\"no-such-key\":[1,2]}"), 0);
    EXPECT_EQ(ReadBack(), kDefaults);
}

TEST_F(PropertyJson, TheUsualRequestReadsBack) {
    // The keys come in another order than they read back, so this also shows that the output order
    // does not follow the request.
    ASSERT_EQ(QSS_SetProperty("{\"savepath\":\"/home/u/scan\",\"imagefmt\":\"jpeg\",\"thumbnail\":1,"
                              "\"filename-format\":\"PIC-tick-3\",\"power-save-time\":30,\"source\":\"ADF-Front\","
                              "\"mode\":\"color\",\"resolution\":300,\"quality\":80,\"jpegxfer\":0}"),
              0);
    // rfind with position 0 returns 0 only when the text begins with the given prefix, so fields
    // after landscape are left unchecked. The source key, once set, sits between paper-size and
    // resolution.
    EXPECT_EQ(ReadBack().rfind("{\"savepath\":\"/home/u/scan\",\"filename-format\":\"PIC-tick-3\","
                               "\"filename-beginindex\":1,\"paper-size\":\"\",\"source\":\"ADF-Front\","
                               "\"resolution\":300,\"mode\":\"color\",\"landscape\":false,",
                               0),
              0u)
        << ReadBack();
}

TEST_F(PropertyJson, ValuesTheirLimitsAndTheirEffects) {
    // Used for the multi-thread row: asking for 64 gives 7 on 8 cores, 1 on one or two cores, and
    // 64 itself from 65 cores up.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The key read may differ from the key sent, because some members act on another field:
    // image-compression 30 reads as quality 100 - 30 = 70, autocolordetect sets mode to color, and
    // deskewbycontent turns swdeskew back to 1 after it was set to 0. Out of range means default
    // and not clamped, so pdf-quality 101 reads 85, though multi-thread 0 becomes 1. Numbers may
    // come as strings, and flags given as 1 read back as true.
    struct Case {
        const char *members;
        const char *key;
        json want;
    } cases[] = {
        {"\"quality\":-5", "quality", 75},
        {"\"quality\":0", "quality", 0},
        {"\"image-compression\":30", "quality", 70},
        {"\"image-compression\":101", "quality", 75},
        {"\"pdf-quality\":101", "pdf-quality", 85},
        {"\"pdf-quality\":\"40\"", "pdf-quality", 40},
        {"\"brightness\":101", "brightness", 0},
        {"\"brightness\":-100", "brightness", -100},
        {"\"contrast\":55", "contrast", 55},
        {"\"gamma\":4.5", "gamma", 1.0},
        {"\"gamma\":2.5", "gamma", 2.5},
        {"\"filename-beginindex\":0", "filename-beginindex", 1},
        {"\"filename-beginindex\":7", "filename-beginindex", 7},
        {"\"power-save-time\":1441", "power-save-time", 15},
        {"\"power-save-time\":-1", "power-save-time", -1},
        {"\"scan-count\":256", "scan-count", 0},
        {"\"scan-count\":3", "scan-count", 3},
        {"\"imagefmt\":\"gif\"", "imagefmt", "gif"},
        {"\"imagefmt\":\"multi-tif\"", "imagefmt", "multi-tif"},
        {"\"swcrop\":2", "swcrop", false},
        {"\"swcrop\":1", "swcrop", true},
        {"\"swdeskew\":0,\"deskewbycontent\":1", "swdeskew", 1},
        {"\"swdeskew\":0", "swdeskew", 0},
        {"\"thumbnail\":false", "thumbnail", false},
        {"\"autoscan\":\"1\"", "autoscan", true},
        {"\"paperdetectfreq\":250", "paperdetectfreq", 250},
        {"\"multi-thread\":0", "multi-thread", 1},
        {"\"multi-thread\":64", "multi-thread", cpus <= 2 ? 1 : (int)std::min<long>(64, cpus - 1)},
        {"\"mode\":\"lineart\"", "mode", "lineart"},
        {"\"mode\":\"sepia\"", "mode", ""},
        {"\"autocolordetect\":1", "mode", "color"},
        {"\"redtypedoc-enhancement\":1", "mode", ""},
        {"\"source\":\"Flatbed\"", "source", "Flatbed"},
        {"\"paper-size\":\"A4\"", "paper-size", "A4"},
        {"\"landscape\":1", "landscape", true},
        {"\"landscape\":2", "landscape", false},
        {"\"lang\":\"chi_sim\"", "lang", "chi_sim"},
        {"\"remove-blankpage\":2", "remove-blankpage", 2},
        {"\"borderfill\":3", "borderfill", 3},
        {"\"rotate\":180", "rotate", 180},
        {"\"manual-rotate-back\":90", "manual-rotate-back", 90},
        {"\"image-fit-paper-size\":1", "image-fit-paper-size", 1},
        {"\"jpegxfer\":1", "jpegxfer", true},
        {"\"multifeed\":1", "multifeed", true},
        {"\"savepath\":\"/x\",\"savepath\":\"/y\"", "savepath", "/y"},
    };
    // The rows share one device, so a value from the row before must be gone: "sepia" follows
    // "lineart" and still expects an empty mode.
    for (const auto &c : cases) {
        json j = Apply(c.members);
        // On a non-const json object operator[] inserts null for a missing key, so an absent field
        // fails the comparison and does not throw. A json boolean never equals a number, which
        // makes true and 1 distinct here.
        EXPECT_EQ(j[c.key], c.want) << c.members;
    }
}

TEST_F(PropertyJson, KeptFieldsSurviveTheReset) {
    // Past what the device serves: refused, nothing changed.
    EXPECT_EQ(Apply("")["resolution"], 0);
    // Sent without Apply because Apply expects success. The read-back below still works because
    // the earlier Apply("") has already stored a pattern.
    EXPECT_EQ(QSS_SetProperty("{\"filename-format\":\"P-4\",\"resolution\":4000}"), -84);
    EXPECT_EQ(json::parse(ReadBack())["resolution"], 0);
    // One request sets two fields that are kept and one that is not; the request with no other
    // members that follows tells them apart.
    EXPECT_EQ(Apply("\"resolution\":200,\"skip-ip\":1,\"quality\":10")["resolution"], 200);
    json j = Apply("");
    EXPECT_EQ(j["resolution"], 200);  // the scan resolution read back is kept
    EXPECT_EQ(j["skip-ip"], true);    // kept until its key comes again
    EXPECT_EQ(j["quality"], 75);      // reset
    EXPECT_EQ(Apply("\"skip-ip\":0")["skip-ip"], false);
}

// Members take effect in the order they stand in the text, so the colour counts only if lineart
// has been read before it. The second request also shows that the Red stored by the first does not
// carry over.
TEST_F(PropertyJson, DropoutColourNeedsGrayModeFirst) {
    EXPECT_EQ(Apply("\"mode\":\"lineart\",\"dropoutcolor\":\"Red\"")["dropoutcolor"], "Red");
    EXPECT_FALSE(Apply("\"dropoutcolor\":\"Red\",\"mode\":\"lineart\"").contains("dropoutcolor"));
    EXPECT_FALSE(Apply("\"mode\":\"color\",\"dropoutcolor\":\"Red\"").contains("dropoutcolor"));
}

TEST_F(PropertyJson, SplitFoldersGoIntoTheSaveFolder) {
    std::string save = work_.file("save");
    ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
    // Made once the whole text is in, whichever comes first.
    for (std::string members : {"\"split\":1,\"savepath\":\"" + save + "\"", "\"savepath\":\"" + save + "\",\"split\":2"}) {
        SCOPED_TRACE(members);
        // Removes the folders of the previous round so that the second order of members has to
        // create them again. In the first round they do not exist and the ignored rmdir calls
        // simply fail.
        rmdir((save + "/sp").c_str());
        rmdir((save + "/sp_th").c_str());
        Apply(members);
        for (const char *sub : {"/sp", "/sp_th"}) {
            struct stat st;
            ASSERT_EQ(stat((save + sub).c_str(), &st), 0) << sub;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The mask drops the file-type bits, which S_ISDIR has already tested, and leaves the
            // permissions to be compared exactly.
            EXPECT_EQ(st.st_mode & 0777, 0755u) << sub;
        }
    }
}

TEST_F(PropertyJson, RefusedTextsAndMembersChangeNothing) {
    // Each of these values differs from its default, so a refused text that reset the settings
    // before failing would show up as well as one that was partly applied.
    ASSERT_EQ(QSS_SetProperty("{\"filename-format\":\"P-4\",\"quality\":40,\"savepath\":\"/tmp/keep\","
                              "\"thumbnail\":0,\"imagefmt\":\"png\"}"),
              0);
    const std::string before = ReadBack();
    EXPECT_EQ(QSS_SetProperty(nullptr), -84);
    // This is 2147479552, the lowest refused start. One less, 2147479551, is accepted further down
    // and leaves exactly 4096 numbers before the largest int.
    const std::string beyond = std::to_string(2147483647LL - 4095);
    // The lengths sit one past the limit. A savepath of "/" and 1023 letters has 1024 characters
    // and is refused, while 1023 in all is accepted below; lang breaks at 64 and is accepted at
    // 63. An unsupported source has its own code, -87, where the other rows give -84.
    struct Case {
        std::string members;
        int result;
    } cases[] = {
        {"\"filename-format\":", -84},
        {"1,2", -84},
        // A refused member anywhere refuses the whole text: before it and after it nothing applies.
        {"\"quality\":50,\"source\":\"Tray\",\"thumbnail\":1", -87},
        {"\"quality\":50,\"thumbnail\":1,\"source\":\"Tray\"", -87},
        // Values longer than their field are refused, not cut.
        {"\"savepath\":\"/" + std::string(1023, 's') + "\"", -84},
        {"\"imagefmt\":\"multi-tiff\"", -84},
        {"\"lang\":\"" + std::string(64, 'l') + "\"", -84},
        {"\"paper-size\":\"" + std::string(20, 'p') + "\"", -84},
        {"\"filename-format\":\"" + std::string(1022, 'f') + "-4\"", -84},
        {"\"dropoutcolor\":\"" + std::string(16, 'd') + "\"", -84},
        // The first counter leaves room for every page of a batch.
        {"\"filename-beginindex\":2147483647", -84},
        {"\"filename-beginindex\":" + beyond, -84},
        {"\"filename-beginindex\":99999999999", -84},
        // Past what the 600-dpi device gives resampled twice as fine.
        {"\"resolution\":3600", -84},
        {"\"resolution\":1201", -84},
    };
    for (const auto &c : cases) {
        // Pattern Q-4 and quality 90 stand before the bad member, so if members were applied while
        // the text is still being read, the read-back would differ from the snapshot.
        std::string text = "{\"filename-format\":\"Q-4\",\"quality\":90," + c.members + "}";
        // Valid JSON whose top level is an array; wrapped in braces like the other rows it would
        // only test a syntax error.
        if (c.members == "1,2") text = "[1,2]";
        EXPECT_EQ(QSS_SetProperty(text.c_str()), c.result) << c.members.substr(0, 40);
        EXPECT_EQ(ReadBack(), before) << c.members.substr(0, 40);
    }
    // The longest values that fit are taken whole.
    std::string path = "/" + std::string(1022, 's');
    // Taken together in one request, these values show that the limits tested above are exact and
    // not merely somewhere below the refused ones.
    json j = Apply("\"savepath\":\"" + path + "\",\"imagefmt\":\"multi-tif\",\"lang\":\"" + std::string(63, 'l') +
                   "\",\"filename-beginindex\":" + std::to_string(2147483647LL - 4096));
    EXPECT_EQ(j["savepath"], path);
    EXPECT_EQ(j["imagefmt"], "multi-tif");
    EXPECT_EQ(j["lang"], std::string(63, 'l'));
    EXPECT_EQ(j["filename-beginindex"], 2147483647LL - 4096);
    // Twice the 600 dpi of the device, and so the last value accepted; 1201 is in the refused
    // table.
    EXPECT_EQ(Apply("\"resolution\":1200")["resolution"], 1200);
    // A pattern without a separator is refused: no pattern, no read-back.
    EXPECT_EQ(QSS_SetProperty("{\"filename-format\":\"PIC\"}"), 0);
    // The setting call itself returned 0, so a caller learns of the missing pattern only from a
    // later call such as this one.
    EXPECT_EQ(ReadBack(), "error -83");
    EXPECT_EQ(QSS_GetProperty(nullptr), -84);
}

TEST_F(PropertyJson, SpecialCharactersInTextsReadBackIntact) {
    std::string path = "/tmp/a \"quoted\" \\ back\\slash\tpath";
    // dump() escapes the quotes, backslashes and tab, so the request is valid JSON. The read-back
    // must escape them again, or the parse below would throw or give another path.
    std::string request = json({{"savepath", path}, {"filename-format", "A_B_5"}, {"lang", "en\"g"}}).dump();
    ASSERT_EQ(QSS_SetProperty(request.c_str()), 0);
    json j = json::parse(ReadBack());
    EXPECT_EQ(j["savepath"], path);
    EXPECT_EQ(j["filename-format"], "A_B_5");
    EXPECT_EQ(j["lang"], "en\"g");
}

TEST_F(SdkTest, TerminalModelsFollowTheirRules) {
    // The scenario has to be in place before Open, which is why this test does not use
    // PropertyJson.
    UseScenario(Device("VT100", "qvxterm", 1, 5, "0x4001", "none", "Sheetfed Front"));
    Open("Quorvex VT100 scanner");
    struct Case {
        const char *request;
        const char *key;
        nlohmann::json want;
    } cases[] = {
        {"{\"filename-format\":\"P-4\",\"resolution\":200}", "resolution", 300},
        {"{\"filename-format\":\"P-4\",\"resolution\":150}", "resolution", 150},
        {"{\"filename-format\":\"P-4\",\"paper-size\":\"A4\"}", "paper-size", "user_def"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(QSS_SetProperty(c.request), 0) << c.request;
        EXPECT_EQ(json::parse(ReadBack())[c.key], c.want) << c.request;
    }
}

// Leaves opening to the tests, because one of them needs a scenario with its own backend values.
class Reset : public SdkTest {};

TEST_F(Reset, KeepsEverySettingAndTheOffsetsDoNotDrift) {
    // A backend whose own brightness and contrast are 20 and -10.
    UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001", "none", "ADF Front, ADF Duplex",
                       "brightness = 20\ncontrast = -10\n"));
    Open("Quorvex QA410 scanner");
    std::string save = work_.file("a\"b\\c");
    // The save path holds a quote and a backslash, so the settings that must survive the reset
    // include a text that needs escaping.
    std::string request = json({{"savepath", save},
                                {"filename-format", "PIC-tick-3"},
                                {"source", "ADF-Duplex"},
                                {"mode", "gray"},
                                {"resolution", 200},
                                {"brightness", 10},
                                {"contrast", 95},
                                {"jpegxfer", 1},
                                {"skip-ip", 1},
                                {"gamma", 1.5},
                                {"lang", "eng"}})
                              .dump();
    ASSERT_EQ(QSS_SetProperty(request.c_str()), 0);
    std::string before = ReadBack();
    json j = json::parse(before);
    EXPECT_EQ(j["brightness"], 10);
    EXPECT_EQ(j["contrast"], 95);
    // Two rounds show whether an error adds up: if the backend's own 20 were counted in again at
    // each reset, brightness 10 would read 30 and then 50.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(QSS_ResetScanner(), 0) << round;
        EXPECT_EQ(ReadBack(), before) << round;
    }
    EXPECT_EQ(QSS_GetDevStatus() == -98, false);  // the device is open again
}

TEST_F(Reset, WithoutAPatternFailsAndKeepsTheDevice) {
    Open("Quorvex QA410 scanner");
    // Accepted without a pattern, but the reset then fails with -83, the code a read-back without
    // a pattern also gives.
    ASSERT_EQ(QSS_SetProperty("{\"quality\":40}"), 0);
    EXPECT_EQ(QSS_ResetScanner(), -83);
    EXPECT_NE(QSS_GetDevStatus(), -98);
}

}  // namespace
