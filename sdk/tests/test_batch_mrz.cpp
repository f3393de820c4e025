// The zone step of the page pipeline on the simulated scanner: passport pages
// scanned with "passport" leave <page>_MRZ.json beside each page whose zone is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

using namespace batchtest;

namespace {

std::string Slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string Pad(std::string s, size_t n) {
    s.resize(n, '<');
    return s;
}

// The record of a passport zone with the specimen's second line, for a name
// "FAMILY<<GIVEN<NAMES" and a sex.
std::string Record(const std::string &name, char sex) {
    const std::string zone = Pad("P<UTO" + name, 44) + "L898902C36UTO7408122" + sex + "1204159ZE184226B<<<<<10";
    const size_t cut = name.find("<<");
    std::string given = name.substr(cut + 2);
    std::replace(given.begin(), given.end(), '<', ' ');
    return "{\"Type\":\"P\",\"Angle\":\"0\",\"MRTDs\":\"" + zone + "\",\"DocumentNo\":\"L898902C3\",\"Familyname\":\"" +
           name.substr(0, cut) + "\",\"Givenname\":\"" + given +
           "\",\"Nationality\":\"UTO\",\"Birthday\":\"740812\",\"PersonalNo\":\"ZE184226B\",\"Sex\":\"" + sex +
           "\",\"Dateofexpiry\":\"120415\",\"IssueState\":\"UTO\",\"NativeName\":\"\"}";
}

const std::string kTd3 =
    "{\"Type\":\"P\",\"Angle\":\"0\",\"MRTDs\":\"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L898902C36UTO7408122F1204159ZE184226B<<<<<10\",\"DocumentNo\":\"L898902C3\",\"Familyname\":\"ERIKSSON\","
    "\"Givenname\":\"ANNA MARIA\",\"Nationality\":\"UTO\",\"Birthday\":\"740812\",\"PersonalNo\":\"ZE184226B\","
    "\"Sex\":\"F\",\"Dateofexpiry\":\"120415\",\"IssueState\":\"UTO\",\"NativeName\":\"\"}";

class BatchMrzTest : public sdktest::SdkTest {
protected:
    std::string Scan(const std::string &scenario, const std::string &extra) {
        UseScenario(scenario);
        const std::string out = work_.file("out" + std::to_string(++scans_));
        mkdir(out.c_str(), 0755);
        recorder().clear();
        EXPECT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_GetDeviceList(devices), 0);
        EXPECT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
        const std::string props = "{\"savepath\":\"" + out +
                                  "\",\"source\":\"ADF-Front\",\"mode\":\"gray\",\"resolution\":\"300\","
                                  "\"recognize-type\":\"passport\",\"swdeskew\":0,\"filename-format\":\"PIC-none-4\"," +
                                  extra + "}";
        EXPECT_EQ(QSS_SetProperty(props.c_str()), 0);
        EXPECT_EQ(QSS_Scan(), 0);
        QSS_CloseScanner();
        QSS_DeInit();
        return out;
    }
    int scans_ = 0;
};

TEST_F(BatchMrzTest, ZonesOfScannedPagesBesideThePages) {
    const std::string out = Scan(Slurp(QVX_SCENARIO_DIR "/passport.scn"), "\"imagefmt\":\"jpg\"");
    EXPECT_TRUE(Exists(out + "/PIC-0001.jpg"));
    EXPECT_EQ(Slurp(out + "/PIC-0001_MRZ.json"), kTd3);
    EXPECT_EQ(Record("ERIKSSON<<ANNA<MARIA", 'F'), kTd3);
    EXPECT_EQ(Slurp(out + "/PIC-0002_MRZ.json"), Record("SMITH<<JOHN<PAUL", 'M')) << "the turned page";
    EXPECT_TRUE(Exists(out + "/PIC-0003.jpg")) << "a page without a zone is saved";
    EXPECT_FALSE(Exists(out + "/PIC-0003_MRZ.json"));
}

// Twenty passport pages, every other one turned, an A4 page whose zone is too
// small for the reader's size rules (read again at full resolution), a zone
// the record refuses, a birth date printed with the letter O for a zero and
// a zone whose expiry check digit is wrong; four workers; pages saved as PNG.
TEST_F(BatchMrzTest, FourWorkersEveryFileRight) {
    const char *names[] = {"ERIKSSON<<ANNA<MARIA", "SMITH<<JOHN", "MOREAU<<LEA", "TANAKA<<KEN<ICHI", "OKAFOR<<ADA"};
    std::string scn =
        "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 8\nvendor = quorvex\nproduct = 0x1001\n"
        "serial = QA410-MRZ20\nsources = ADF Front, ADF Back, ADF Duplex\n";
    std::vector<std::string> zones;
    for (int i = 0; i < 20; ++i) {
        const std::string zone = Pad(std::string("P<UTO") + names[i % 5], 44) + "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
        zones.push_back(zone);
        scn += "page = generated size=125x88 seed=" + std::to_string(60 + i) + " margin=5 back=blank" +
               (i % 2 ? " turn=180" : "") + " mrz=" + zone.substr(0, 44) + " mrz=" + zone.substr(44) + "\n";
    }
    scn += "page = generated size=A4 seed=99 margin=5 back=blank mrz=" + zones[0].substr(0, 44) + " mrz=" + zones[0].substr(44) +
           "\n";
    // A zone read whole whose first character is no document type: the record is refused.
    const std::string odd = "X" + zones[1].substr(1);
    scn += "page = generated size=125x88 seed=98 margin=5 back=blank mrz=" + odd.substr(0, 44) + " mrz=" + odd.substr(44) + "\n";
    std::string letterO = zones[0], badExpiry = zones[0];
    letterO[44 + 15] = 'O';
    badExpiry[44 + 27] = '8';
    for (const std::string &z : {letterO, badExpiry})
        scn += "page = generated size=125x88 seed=97 margin=5 back=blank mrz=" + z.substr(0, 44) + " mrz=" + z.substr(44) + "\n";
    const std::string out = Scan(scn, "\"imagefmt\":\"png\",\"multi-thread\":4");
    for (int i = 0; i < 20; ++i) {
        char page[32];
        snprintf(page, sizeof page, "/PIC-%04d.png", i + 1);
        EXPECT_EQ(Slurp(out + page + "_MRZ.json"), Record(names[i % 5], 'F')) << page;
    }
    EXPECT_EQ(Slurp(out + "/PIC-0021.png_MRZ.json"), Record(names[0], 'F')) << "the A4 page read at full resolution";
    EXPECT_TRUE(Exists(out + "/PIC-0022.png"));
    EXPECT_FALSE(Exists(out + "/PIC-0022.png_MRZ.json")) << "a zone the record refuses leaves no file";
    EXPECT_EQ(Slurp(out + "/PIC-0023.png_MRZ.json"), Record(names[0], 'F')) << "birth 74O812 read as 740812";
    EXPECT_TRUE(Exists(out + "/PIC-0024.png")) << "the page of a failing zone is saved";
    EXPECT_FALSE(Exists(out + "/PIC-0024.png_MRZ.json")) << "a zone failing its check digits leaves no file";
}

}  // namespace
