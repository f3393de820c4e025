// The barcode step of the page pipeline and QSS_GetBarcodeData on the
// simulated scanner: <page>_BC.json beside the pages that hold barcodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

using namespace batchtest;
using sdktest::ReadFile;

namespace {

// Debian's json module reads the file; its entries as "TYPE:TEXT" lines.
std::string PythonEntries(const std::string &path) {
    const std::string cmd = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                            "assert d[\"Count\"]==len(d[\"Data\"]); "
                            "print(\"\\n\".join(sorted(e[\"Type\"]+\":\"+e[\"Barcode\"] for e in d[\"Data\"])))' " +
                            path;
    std::string out;
    RunTool(cmd, &out);
    return out;
}

// Holds the device section alone, so each test can append the page lines it needs before opening.
const char *const kHead =
    "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 8\nvendor = quorvex\nproduct = 0x1001\n"
    "serial = QA410-BC\nsources = ADF Front, ADF Back, ADF Duplex\n";

// Open must run before Scan, because it creates the folder that the settings of Scan name as save
// path.
class BatchBarcodeTest : public sdktest::SdkTest {
protected:
    void Open(const std::string &scenario) {
        UseScenario(scenario);
        // The counter gives each Open a new folder (out1, then out2), so files of an earlier scan
        // cannot satisfy a later check.
        out_ = work_.file("out" + std::to_string(++scans_));
        mkdir(out_.c_str(), 0755);
        recorder().clear();
        ASSERT_EQ(QSS_Init(OnPage), 0);
        SCAN_INFO devices[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_GetDeviceList(devices), 0);
        ASSERT_EQ(QSS_OpenScanner(devices[0].scanner_name), 0);
    }
    // The extra settings stand last, directly before the closing brace, so they must be non-empty
    // and must not end in a comma, or the JSON would be malformed.
    void Scan(const std::string &extra) {
        const std::string props = "{\"savepath\":\"" + out_ +
                                  "\",\"source\":\"ADF-Front\",\"mode\":\"gray\",\"resolution\":\"200\","
                                  "\"recognize-type\":\"barcode\",\"swdeskew\":0,\"filename-format\":\"PIC-none-4\"," +
                                  extra + "}";
        ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
        ASSERT_EQ(QSS_Scan(), 0);
    }
    void Close() {
        QSS_CloseScanner();
        QSS_DeInit();
    }
    std::string out_;
    int scans_ = 0;
};

const std::string kTwo = "page = generated size=A6 seed=5 margin=0 text=no back=blank barcode=qr:AB@15,15 barcode=code128:A1@15,80\n";

TEST_F(BatchBarcodeTest, TwoSymbolsExactlyAndEscapedReadable) {
    Open(std::string(kHead) + kTwo);
    Scan("\"imagefmt\":\"jpg\",\"barcode-type\":[\"ALL\"]");
    const std::string json = ReadFile(out_ + "/PIC-0001_BC.json");
    const std::string qr = "{\"Type\":\"QRCODE\",\"Barcode\":\"AB\"}", c128 = "{\"Type\":\"CODE128\",\"Barcode\":\"A1\"}";
    // The order of the two symbols is left open, but everything else is compared byte for byte: no
    // spaces, Count first, Type before Barcode.
    EXPECT_TRUE(json == "{\"Count\":2,\"Data\":[" + qr + "," + c128 + "]}" ||
                json == "{\"Count\":2,\"Data\":[" + c128 + "," + qr + "]}")
        << json;
    struct stat st {};
    ASSERT_EQ(stat((out_ + "/PIC-0001_BC.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The entries come back sorted, so this comparison holds for both orders accepted above; the
    // last newline is the one print adds.
    EXPECT_EQ(PythonEntries(out_ + "/PIC-0001_BC.json"), "CODE128:A1\nQRCODE:AB\n");
    // The same page through QSS_GetBarcodeData: x_BC.json and the same text back.
    const std::string copy = out_ + "/x.jpg";
    std::ifstream src(out_ + "/PIC-0001.jpg", std::ios::binary);
    // The copy gets another stem so its result is x_BC.json and the file of the scan stays
    // untouched. The temporary stream closes at the end of the statement, which flushes the bytes
    // before the library reads them.
    std::ofstream(copy, std::ios::binary) << src.rdbuf();
    char *text = nullptr;
    int length = 0;
    ASSERT_EQ(QSS_GetBarcodeData(copy.c_str(), 1, &text, &length), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(int(strlen(text)), length);
    EXPECT_EQ(ReadFile(out_ + "/x_BC.json"), std::string(text));
    EXPECT_EQ(PythonEntries(out_ + "/x_BC.json"), "CODE128:A1\nQRCODE:AB\n");
    // The text is a buffer handed over to the caller, who releases it with free.
    free(text);
    // An unreadable file: -300, nothing handed out.
    text = nullptr;
    // An odd starting value shows that the failing call leaves the length alone instead of setting
    // it to 0.
    length = -5;
    EXPECT_EQ(QSS_GetBarcodeData((out_ + "/missing.jpg").c_str(), 1, &text, &length), -300);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, -5);
    Close();
    // Without an open device.
    EXPECT_NE(QSS_GetBarcodeData(copy.c_str(), 0, &text, &length), 0);
}

TEST_F(BatchBarcodeTest, FourWorkersOnlyPagesWithBarcodesNamedAfterTheOutput) {
    std::string scn = kHead;
    scn += "page = generated size=80x60 seed=1 margin=0 text=no back=blank barcode=qr:PAGE-ONE@10,10\n";
    scn += "page = blank size=80x60\n";
    scn += "page = generated size=80x60 seed=3 margin=0 text=no back=blank barcode=code128:PAGE3@10,30\n";
    scn += "page = blank size=80x60\n";
    Open(scn);
    // An empty type list does not switch recognition off: the QR code of page 1 and the CODE128 of
    // page 3 are both expected.
    Scan("\"imagefmt\":\"png\",\"multi-thread\":4,\"barcode-type\":[]");
    Close();
    for (int i = 1; i <= 4; ++i) {
        char page[32];
        snprintf(page, sizeof page, "/PIC-%04d.png", i);
        EXPECT_TRUE(Exists(out_ + page));
        // Pages 2 and 4 are blank and must get no file at all, not one with a count of 0. For PNG
        // the extension stays in the name, giving PIC-0001.png_BC.json, while the JPEG pages of
        // the other tests give PIC-0001_BC.json.
        EXPECT_EQ(Exists(out_ + page + "_BC.json"), i == 1 || i == 3) << page;
    }
    EXPECT_EQ(PythonEntries(out_ + "/PIC-0001.png_BC.json"), "QRCODE:PAGE-ONE\n");
    EXPECT_EQ(PythonEntries(out_ + "/PIC-0003.png_BC.json"), "CODE128:PAGE3\n");
}

TEST_F(BatchBarcodeTest, TypeListLimitsTheSymbologies) {
    Open(std::string(kHead) + kTwo);
    // The page also carries a CODE128 symbol, so a filter that was ignored would add a second
    // entry to the result.
    Scan("\"imagefmt\":\"jpg\",\"barcode-type\":[\"QRCODE\"]");
    Close();
    EXPECT_EQ(PythonEntries(out_ + "/PIC-0001_BC.json"), "QRCODE:AB\n");
}

}  // namespace
