// Terminal devices through the record interface (QSS_VTM2_*), QSS_VTM_DoSpeed
// and QSS_VTM_BarcodeRead, on the simulated terminal backend with its
// single-sheet paper path; pages and result files are checked with identify,
// qpdf and Python's json reader.
#include <string.h>
#include <sys/stat.h>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

using namespace sdktest;

namespace {

// Drives terminal devices through open, status, scan, barcode, ejection and close, and checks the
// results by return code, by the status each call writes and by the files left on disk.
// OpenTerminal restarts the library on a new scenario; Param and Eject build the records passed to
// the calls; Shell runs outside tools on the output. The library keeps one open device for the
// whole process, so a device must be closed before another scenario opens and again at the end of
// each test.
std::string Shell(const std::string &cmd, int *status = nullptr) {
    std::string out;
    const int rc = batchtest::RunTool(cmd, &out);
    if (status) *status = rc;
    return out;
}

std::vector<std::string> Entries(const std::string &dir) { return batchtest::ListFolder(dir); }

// A5 sheet, whole area, in 1/300 inch.
VTM_SCAN_PARAM Param(const std::string &front, const std::string &rear, int source = 2, int format = 0,
                     int dpi = 300, int barcodes = 3) {
    VTM_SCAN_PARAM p;
    // Fields not set below, such as bSkipFeeding, iForward and bNarrowPaper, are thereby off, and
    // tests switch them on one at a time.
    memset(&p, 0, sizeof p);
    p.wSource = (int16_t)source;
    p.wColorMode = 2;
    p.wResolution = (uint16_t)dpi;
    // 148 mm / 25.4 x 300 = 1748 and 210 mm / 25.4 x 300 = 2480. The area keeps this unit whatever
    // dpi is asked for.
    p.dwRight = 1748;
    p.dwBottom = 2480;
    p.wFileFormat = (int16_t)format;
    snprintf(p.szFileName, sizeof p.szFileName, "%s", front.c_str());
    snprintf(p.szFileNameneg, sizeof p.szFileNameneg, "%s", rear.c_str());
    p.ImageParam.iGamma = 100;
    p.wJpegQuality = 80;
    // 0 turns barcode reading off, after which asking for the results returns 1.
    p.iBarcodeMode = barcodes;
    return p;
}

VTM_DEVICE_PARAM Eject(int type) {
    VTM_DEVICE_PARAM d;
    memset(&d, 0, sizeof d);
    // Type tells which part of info counts; the speed tests fill info.Speed with another Type.
    d.Type = VTM_DEVICE_PARAM_EJECT;
    d.info.Eject.Type = type;
    return d;
}

// Adds scenario building and a clean restart to the common fixture, for tests of the record
// interface and of the plain interface on the same devices.
class Terminal : public SdkTest {
protected:
    // One terminal device; `page` is the sheet's page line.
    void Scenario(const std::string &model, const std::string &extra,
                  const std::string &page = "page = generated size=A5 seed=1\n") {
        // A model other than VT100 or VT300 gets 0x4002, the product of the VT210.
        const char *product = model == "VT100" ? "0x4001" : model == "VT300" ? "0x4003" : "0x4002";
        // page and extra are pasted in as whole lines, so each has to bring its own line end.
        UseScenario("[device]\nmodel = " + model + "\nbackend = qvxterm\nbus = 1\naddress = 5\nvendor = quorvex\n"
                    "product = " + std::string(product) + "\nserial = none\nsources = ADF Front, ADF Back, ADF Duplex\n" +
                    page + extra + "\n");
    }
    // Opens a fresh scenario through the record interface; StatusRet.
    int32_t OpenTerminal(const std::string &model, const std::string &extra = "paper_path = terminal\n",
                         const std::string &page = "page = generated size=A5 seed=1\n") {
        // The result is ignored because the close returns 7 when nothing is open, as on the first
        // call of a test. No QSS_Init follows the shutdown: opening through the record interface
        // works without it.
        QSS_VTM2_CloseScanner();
        QSS_DeInit();
        Scenario(model, extra, page);
        int32_t status = -1;
        // Checked without stopping, as the function returns a value; the caller then compares the
        // status, which stays -1 if the open never wrote it.
        EXPECT_EQ(QSS_VTM2_OpenScanner(&status), 0) << model << " " << extra;
        return status;
    }
    void TearDown() override {
        // The terminal is closed while the fixture is still whole; after a test that has closed it
        // already, this call just returns 7.
        QSS_VTM2_CloseScanner();
        SdkTest::TearDown();
    }
    // The base class is constructed before this member, so work_ already exists when the path is
    // built.
    std::string eject_log_ = work_.file("eject.log");
};

TEST_F(Terminal, DuplexSheetFromOpenToClose) {
    // The two sides carry different barcode types and texts, so swapped sides would be noticed in
    // the images' results and in the result files.
    const int32_t opened = OpenTerminal(
        "VT210", "paper_path = terminal\neject_log = " + eject_log_ + "\n",
        "page = generated size=A5 seed=3 barcode=code128:FRONT-1@20,20,0.4 back_barcode=qr:REAR-2@30,30,0.6\n");
    EXPECT_EQ(opened, 4) << "a sheet waits at the entry";

    VTM_STATUS_INFO info;
    int32_t status = -1;
    ASSERT_EQ(QSS_VTM2_GetStatusInfo(&info, &status), 0);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(info.Led, 0);
    // The same state read as one number; the status table below pairs 58 with flags 0x180 and
    // status 4.
    EXPECT_EQ(info.Sensor.bySensorBit, 58);
    const int32_t sensors[6] = {1, 0, 1, 0, 0, 0};  // cover closed, front sees paper, back clear
    for (int i = 0; i < 6; ++i) EXPECT_EQ(info.Sensor.wSensor[i], sensors[i]) << "sensor " << i;
    EXPECT_EQ(info.Skew, 1);
    EXPECT_EQ(info.Speed.wSpeed[2], 2) << "the backend's feeding speed";
    for (int32_t h : info.Hardware.wHardward) EXPECT_EQ(h, 0);

    const std::string front = work_.file("front.jpg"), rear = work_.file("rear.jpg");
    // Source 2 scans both sides, and the status goes from 4, waiting at the entry, to 8, held in
    // the path.
    ASSERT_EQ(QSS_VTM2_Scan(&status, Param(front, rear)), 0);
    EXPECT_EQ(status, 8) << "the sheet is held in the path after its scan";
    for (const std::string &f : {front, rear})
        EXPECT_EQ(Shell("identify -units PixelsPerInch -format '%m %x' " + f), "JPEG 300") << f;

    int16_t nf = -1, nr = -1;
    VTM_BARCODE_ENTRY *ef = nullptr, *er = nullptr;
    ASSERT_EQ(QSS_VTM2_GetBarcodeResult(&nf, &ef, &nr, &er), 0);
    ASSERT_EQ(nf, 1);
    ASSERT_EQ(nr, 1);
    EXPECT_EQ(ef[0].iType, 4);
    EXPECT_STREQ(ef[0].szText, "FRONT-1");
    EXPECT_EQ(er[0].iType, 20);
    EXPECT_STREQ(er[0].szText, "REAR-2");
    // The result file takes the image's name with its extension replaced by _BC.json, and is
    // compared byte for byte.
    EXPECT_EQ(ReadFile(work_.file("front_BC.json")), R"({"Count":1,"Data":[{"Type":"CODE128","Barcode":"FRONT-1"}]})");
    EXPECT_EQ(ReadFile(work_.file("rear_BC.json")), R"({"Count":1,"Data":[{"Type":"QRCODE","Barcode":"REAR-2"}]})");

    // The return value says whether the call was carried out, and 1 means the present status does
    // not allow it. The sheet stays at 8 until it is ejected.
    EXPECT_EQ(QSS_VTM2_Scan(&status, Param(front, rear)), 1) << "a held sheet is not scanned again";
    ASSERT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_FORWARD), &status), 0);
    EXPECT_EQ(status, 1) << "the sheet has gone";
    EXPECT_EQ(ReadFile(eject_log_), "Forward\n");
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_FORWARD), &status), 1) << "nothing left to eject";
    EXPECT_EQ(QSS_VTM2_CloseScanner(), 0);
    // 7 is the answer when no terminal is open, so closing twice is reported but does no harm.
    EXPECT_EQ(QSS_VTM2_CloseScanner(), 7);
}

TEST_F(Terminal, PdfFormatGivesOneDocumentASide) {
    OpenTerminal("VT210", "paper_path = terminal\n",
                 "page = generated size=A5 seed=4 barcode=code128:FRONT-1@20,20,0.4\n");
    int32_t status = 0;
    // File format 3 writes PDF: the names passed end in .jpg, but the documents appear as f.pdf
    // and r.pdf.
    ASSERT_EQ(QSS_VTM2_Scan(&status, Param(work_.file("f.jpg"), work_.file("r.jpg"), 2, 3)), 0);
    for (const char *doc : {"f.pdf", "r.pdf"}) {
        int rc = -1;
        // qpdf exits with 0 only when it finds neither errors nor warnings, so the exit code is
        // the check and the text is dropped.
        Shell("qpdf --check " + work_.file(doc), &rc);
        EXPECT_EQ(rc, 0) << doc;
        const std::string info = Shell("pdfinfo " + work_.file(doc));
        const size_t at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos) << doc;
        // Steps over the six characters of "Pages:"; atoi then skips the blanks before the number.
        EXPECT_EQ(atoi(info.c_str() + at + 6), 1) << doc;
    }
    int16_t nf = 0, nr = 0;
    VTM_BARCODE_ENTRY *ef = nullptr, *er = nullptr;
    ASSERT_EQ(QSS_VTM2_GetBarcodeResult(&nf, &ef, &nr, &er), 0) << "the sides are read from copies of the pages";
    ASSERT_EQ(nf, 1);
    EXPECT_STREQ(ef[0].szText, "FRONT-1");
}

TEST_F(Terminal, LongQrTextFillsOnlyTheBigEntry) {
    std::string text;
    // Adds one letter at a time in a cycle of ten until the text has exactly 2500, so a cut or
    // shifted text would not compare equal.
    for (int i = 0; text.size() < 2500; ++i) text += "ABCDEFGHIJ"[i % 10];
    OpenTerminal("VT210", "paper_path = terminal\n",
                 "page = generated size=A5 seed=5 text=no barcode=qr:" + text + "@10,10,0.5\n");
    int32_t status = 0;
    const std::string front = work_.file("long.jpg");
    // Source 0 with an empty rear name scans the front alone, so the rear count is 0 and its
    // pointer null.
    ASSERT_EQ(QSS_VTM2_Scan(&status, Param(front, "", 0)), 0);
    int16_t nf = 0, nr = 0;
    VTM_BARCODE_ENTRY *ef = nullptr, *er = nullptr;
    ASSERT_EQ(QSS_VTM2_GetBarcodeResult(&nf, &ef, &nr, &er), 0);
    ASSERT_EQ(nf, 1);
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(er, nullptr);
    EXPECT_EQ(ef[0].iType, 20);
    // The code still counts and keeps its type; a caller who finds an empty text has to ask for
    // the big entries.
    EXPECT_STREQ(ef[0].szText, "") << "a text longer than the normal entry is left out, not cut";
    VTM_BARCODE_ENTRY_BIG *bf = nullptr, *br = nullptr;
    ASSERT_EQ(QSS_VTM2_GetBarcodeResultBig(&nf, &bf, &nr, &br), 0);
    ASSERT_EQ(nf, 1);
    EXPECT_EQ(std::string(bf[0].szText), text);
    const std::string json = ReadFile(work_.file("long_BC.json"));
    EXPECT_LE(json.size(), 8191u);
    int rc = -1;
    // Parsing with another JSON reader shows that the file is well formed and holds the whole
    // text: one entry of 2500 characters.
    const std::string parsed = Shell("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                   "print(d[\"Count\"], len(d[\"Data\"][0][\"Barcode\"]))' " +
                                       work_.file("long_BC.json"),
                                   &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(parsed, "1 2500\n");
}

TEST_F(Terminal, CheckPaperSizeMeasuresACheckOnDarkBacking) {
    TempDir tmp;
    // Set before the open, because the private folder is made by then. An empty folder of the
    // test's own also makes it meaningful to count exactly one entry.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    OpenTerminal("VT210", "paper_path = terminal\neject_log = " + eject_log_ + "\n",
                 "page = generated size=Check seed=6 margin=4 backing=black\n");
    const std::vector<std::string> folders = Entries(tmp.path());
    ASSERT_EQ(folders.size(), 1u) << "one private folder for the terminal's files";
    struct stat st;
    ASSERT_EQ(stat((tmp.path() + "/" + folders[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    uint16_t width = 0;
    int32_t status = 0;
    // Measuring moves the sheet: the log shows a backward ejection, which brings it back to the
    // entry, so status 4 allows a normal scan afterwards.
    ASSERT_EQ(QSS_VTM2_CheckPaperSize(&width, &status), 0);
    EXPECT_GE(width, 199);
    EXPECT_LE(width, 201);
    EXPECT_EQ(ReadFile(eject_log_), "Backward\n");
    EXPECT_EQ(status, 4) << "back at the entry, ready for its scan";
    EXPECT_TRUE(Entries(tmp.path() + "/" + folders[0]).empty()) << "no strip files left";
    // Closed here and not left to TearDown, since the removal of the folder is part of what is
    // tested.
    ASSERT_EQ(QSS_VTM2_CloseScanner(), 0);
    EXPECT_TRUE(Entries(tmp.path()).empty()) << "the private folder goes at close";
    // The folder behind TMPDIR is deleted with tmp at the end of the test, so later tests must not
    // inherit the setting.
    unsetenv("TMPDIR");
}

TEST_F(Terminal, ResolutionSubstitutionOnlyOnTheOlderGroup) {
    // In these three rows asked and delivered are equal. That includes 200 dpi on the VT100, which
    // the property text turns into 300: the record interface takes the resolution as given.
    struct Case {
        const char *model;
        int asked, delivered;
    } cases[] = {{"VT100", 200, 200}, {"VT100", 150, 150}, {"VT210", 200, 200}};
    for (const auto &c : cases) {
        OpenTerminal(c.model);
        int32_t status = 0;
        const std::string f = work_.file(std::string(c.model) + std::to_string(c.asked) + ".jpg");
        ASSERT_EQ(QSS_VTM2_Scan(&status, Param(f, "", 0, 0, c.asked, 0)), 0) << c.model;
        // The area's width in whole millimetres (147) at the delivered resolution.
        const std::string got = Shell("identify -units PixelsPerInch -format '%m %x %w' " + f);
        // 1748 / 300 x 25.4 is just under 148 mm, hence 147 whole ones. At 200 dpi that makes 147
        // x 200 / 25.4 = 1157 pixels, and at 150 dpi 868, with two pixels allowed either way.
        EXPECT_NEAR(atoi(got.substr(got.rfind(' ') + 1).c_str()), 147 * c.delivered / 25.4, 2) << c.model << " " << got;
        // The tool prints type, resolution and width separated by blanks, so cutting at the last
        // blank leaves the first two.
        EXPECT_EQ(got.substr(0, got.rfind(' ')), "JPEG " + std::to_string(c.delivered)) << c.model << " " << c.asked;
    }
}

// StatusRet from the LED and the sensor flags as the backend reports them.
TEST_F(Terminal, DeviceStatusTable) {
    // The comments in the rows give the sensor number made from the flags, in which some bits
    // count when clear: 0x0F0 reads 0 and 0x070 reads 4, so clearing 0x80 adds 4, and 0x190
    // against 0x180 goes from 42 to 58, so clearing 0x10 adds 16. LED and sensor number together
    // pick the status, and a pair that is not listed gives 0.
    struct Case {
        int led, flags, status;
    } cases[] = {
        {0, 0x180, 4},   // sensor bit 58
        {0, 0x150, 8},   // 38
        {0, 0x0F0, 1},   // 0
        {0, 0x190, 29},  // 42
        {0, 0x070, 3},   // 4
        {1, 0x0F4, 11},  // 1
        {2, 0x180, 38},
        {3, 0x0F0, 20},
        {5, 0x180, 4},   // an LED value outside 1..4 reads 0
        {4, 0x0F0, 0},   // power saving: always 0
        {1, 0x180, 0},   // not in the table
        {0, 0x1FC, 0},   // sensor bit 3 with LED 0: not in the table
    };
    for (const auto &c : cases) {
        const std::string state = "state = 0 led-status=" + std::to_string(c.led) +
                                  " sensor-status=" + std::to_string(c.flags) + "\n";
        // The status comes from the open itself, so each row needs a device opened afresh with its
        // state.
        EXPECT_EQ(OpenTerminal("VT210", state), c.status) << "LED " << c.led << " flags " << c.flags;
    }
    VTM_STATUS_INFO info;
    int32_t status = -1;
    OpenTerminal("VT210", "state = 0 sensor-status=0x1FC\n");
    ASSERT_EQ(QSS_VTM2_GetStatusInfo(&info, &status), 0);
    // With flags 0x1FC the first sensor reads 0, where the closed cover of the duplex test reads
    // 1, and the last three read 1.
    const int32_t sensors[6] = {0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(info.Sensor.wSensor[i], sensors[i]) << "sensor " << i;
    EXPECT_EQ(info.Sensor.bySensorBit, 3);
}

// What each device status allows.
TEST_F(Terminal, ScanAndEjectConditions) {
    const std::string log = work_.file("read.log");
    int32_t status = 0;
    const std::string f = work_.file("c.jpg");
    // One record is used throughout; each block sets the flag it tests and puts it back to 0
    // before the next, apart from bNarrowPaper, which comes last.
    VTM_SCAN_PARAM p = Param(f, "", 0, 0, 100, 0);

    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=0 sensor-status=0x190\n"), 29);
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_FORWARD), &status), 1) << "29: no ejection";
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 0) << "29: a scan";

    // In status 2 the sheet is already in the path, so a scan is accepted only when the record
    // says to skip feeding. Ejection is allowed either way.
    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=0 sensor-status=0x1F0\n"), 2);
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 1) << "2: no scan without bSkipFeeding";
    p.bSkipFeeding = 1;
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 0);
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_BACKWARD), &status), 0) << "2: ejection";
    p.bSkipFeeding = 0;

    ASSERT_EQ(OpenTerminal("VT210", "paper_path = terminal\nread_log = " + log + "\n"), 4);
    p.iForward = 1;
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 1) << "a forward pass only in status 3";
    // The log may be missing or empty; either way the refusal came before the device was read.
    EXPECT_FALSE(batchtest::Exists(log) && !ReadFile(log).empty()) << "nothing was read";
    p.iForward = 0;

    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=0 sensor-status=0x70\n"), 3);
    // In the same status the direction matters: stopping forward is refused while stopping
    // backward is carried out.
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_FORWARD_STOP), &status), 1) << "forward-stop in 3";
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_BACKWARD_STOP), &status), 0);

    // Narrow paper: LED 0 and not every one of the scan, left and right sensors covered.
    p.bNarrowPaper = 1;
    // Narrow paper is judged by sensors and LED and not by the status table: 0xF0 has all three
    // sensors reading 1 and is refused, 0x180 has none of them and passes.
    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=0 sensor-status=0xF0\n"), 1);
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 1) << "scan, left and right all read 1";
    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=0 sensor-status=0x180\n"), 4);
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 0);
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(VTM_EJECT_TYPE_FORWARD), &status), 0) << "narrow: LED 0 is enough";
    // The sensor flags are those of the accepted case above, so the LED alone causes the refusal.
    ASSERT_EQ(OpenTerminal("VT210", "state = 0 led-status=2 sensor-status=0x180\n"), 38);
    EXPECT_EQ(QSS_VTM2_Scan(&status, p), 1) << "narrow: the LED must read 0";
}

TEST_F(Terminal, BatchFaultsBecomeResults) {
    // The fault strikes as the first page starts. Each kind has its own return value, and
    // cover_open gives the same 9 that other tests get from a paper state of -80.
    struct Case {
        const char *fault;
        int result;
    } cases[] = {{"double_feed", 14}, {"feed_error", 10}, {"cover_open", 9}, {"jammed", 11}};
    for (const auto &c : cases) {
        OpenTerminal("VT210", std::string("paper_path = terminal\nfault = 1 start ") + c.fault + "\n");
        int32_t status = 0;
        EXPECT_EQ(QSS_VTM2_Scan(&status, Param(work_.file("x.jpg"), work_.file("y.jpg"))), c.result) << c.fault;
    }
    QSS_VTM2_CloseScanner();
    // The library is shut down so that the open has to look for devices again, and it finds none
    // it supports.
    QSS_DeInit();
    UseScenario(Device("X", "qvxadf", 1, 1, "0x7777"));  // no supported device on the bus
    int32_t status = -1;
    EXPECT_EQ(QSS_VTM2_OpenScanner(&status), 5);
}

TEST_F(Terminal, RecordsRefusedBeforeAnythingIsWritten) {
    OpenTerminal("VT210");
    int32_t status = 0;
    const std::string f = work_.file("p.jpg"), r = work_.file("q.jpg");
    // Each row spoils one thing in an otherwise valid record, so the refusal can be put down to
    // that field. The lambdas change a copy, as Param has no argument for these fields. A name
    // filled to its last byte has no end mark and would be read past its field if it were taken as
    // a string.
    struct Case {
        const char *what;
        VTM_SCAN_PARAM p;
    } cases[] = {
        {"source 3", Param(f, r, 3)},
        {"colour 3", [&] { auto p = Param(f, r); p.wColorMode = 3; return p; }()},
        {"format 4", Param(f, r, 2, 4)},
        {"front in a missing folder", Param(work_.file("none/p.jpg"), r)},
        {"rear in a missing folder", Param(f, work_.file("none/q.jpg"))},
        {"front without a NUL", [&] { auto p = Param(f, r); memset(p.szFileName, 'a', sizeof p.szFileName); return p; }()},
        {"right at left", [&] { auto p = Param(f, r); p.dwLeft = p.dwRight; return p; }()},
        {"bottom above top", [&] { auto p = Param(f, r); p.dwTop = p.dwBottom + 1; return p; }()},
    };
    for (const auto &c : cases) EXPECT_EQ(QSS_VTM2_Scan(&status, c.p), 8) << c.what;
    EXPECT_EQ(status, 4) << "the sheet is still at the entry";
    // Matters most for the row with a bad rear name: its front name is valid, yet no front file
    // may be created before both have been checked.
    EXPECT_TRUE(Entries(work_.path()).size() == 1) << "only the scenario file";

    VTM_DEVICE_PARAM d;
    memset(&d, 0, sizeof d);
    d.Type = 2;
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(d, &status), 8) << "unknown parameter type";
    d.Type = VTM_DEVICE_PARAM_SPEED;
    d.info.Speed.Type = 3;
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(d, &status), 8) << "unknown speed";
    // Speeds are stored by kind, and the feeding speed is read back at index 2.
    d.info.Speed.Type = VTM_SPEED_TYPE_FEEDING;
    d.info.Speed.wSpeed = 4;
    EXPECT_EQ(QSS_VTM2_SetDeviceParam(d, &status), 0);
    VTM_STATUS_INFO info;
    ASSERT_EQ(QSS_VTM2_GetStatusInfo(&info, &status), 0);
    EXPECT_EQ(info.Speed.wSpeed[2], 4);

    ASSERT_EQ(QSS_VTM2_Scan(&status, Param(f, r, 2, 0, 100, 0)), 0);
    int16_t nf = -1, nr = -1;
    VTM_BARCODE_ENTRY *ef = nullptr, *er = nullptr;
    // The counts start at -1, so this also shows that a failing call sets them to 0.
    EXPECT_EQ(QSS_VTM2_GetBarcodeResult(&nf, &ef, &nr, &er), 1) << "barcodes were not asked for";
    EXPECT_EQ(nf, 0);
    EXPECT_EQ(nr, 0);
}

TEST_F(Terminal, GuardsVersionsFirmwareAndCalibration) {
    int32_t status = 0;
    VTM_STATUS_INFO info;
    VTM_VERSION_INFO v;
    uint16_t width = 0;
    int16_t n = 0;
    VTM_BARCODE_ENTRY *e = nullptr;
    VTM_BARCODE_ENTRY_BIG *b = nullptr;
    // The QSS_Init at the end of the first round makes the second run with the library ready but
    // no device open. The answer is 7 in both states, and calling QSS_Init a second time still
    // returns 0.
    for (int round = 0; round < 2; ++round) {  // before QSS_Init, then before an open
        EXPECT_EQ(QSS_VTM2_CloseScanner(), 7);
        EXPECT_EQ(QSS_VTM2_GetStatusInfo(&info, &status), 7);
        EXPECT_EQ(QSS_VTM2_GetVersionInfo(&v), 7);
        EXPECT_EQ(QSS_VTM2_SetDeviceParam(Eject(0), &status), 7);
        EXPECT_EQ(QSS_VTM2_Scan(&status, Param("a.jpg", "b.jpg")), 7);
        EXPECT_EQ(QSS_VTM2_GetBarcodeResult(&n, &e, &n, &e), 7);
        EXPECT_EQ(QSS_VTM2_GetBarcodeResultBig(&n, &b, &n, &b), 7);
        EXPECT_EQ(QSS_VTM2_UpgradeFirmware(), 7);
        EXPECT_EQ(QSS_VTM2_CheckPaperSize(&width, &status), 7);
        EXPECT_EQ(QSS_VTM2_DoCalibration(&status), 7);
        EXPECT_EQ(VTM2_SetProperty(nullptr, Param("a.jpg", "b.jpg")), 7);
        ASSERT_EQ(QSS_Init(nullptr), 0);
    }
    QSS_DeInit();

    OpenTerminal("VT210", "paper_path = terminal\nwithout = firmware-ver\nupdating_fw = device_busy\n");
    // A second open while a terminal is in use returns 13 and leaves it usable, as the calls below
    // show.
    EXPECT_EQ(QSS_VTM2_OpenScanner(&status), 13);
    ASSERT_EQ(QSS_VTM2_GetVersionInfo(&v), 0);
    EXPECT_STREQ(v.szFirmware, "NONE");
    EXPECT_STREQ(v.szSdk, "2.5.9");
    // The helper writes "serial = none", which reads back as "0"; firmware removed from the
    // backend reads "NONE".
    EXPECT_STREQ(v.szSerial, "0");
    EXPECT_EQ(QSS_VTM2_UpgradeFirmware(), 1) << "refused by the backend";

    QSS_VTM2_CloseScanner();
    QSS_DeInit();
    // Written out in full because the Scenario helper fixes the serial to none. Without an
    // updating_fw line the upgrade succeeds this time.
    UseScenario("[device]\nmodel = VT210\nbackend = qvxterm\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x4002\n"
                "serial = TS0042\npaper_path = terminal\ncalibrate = cover_open\npage = generated size=A5\n");
    ASSERT_EQ(QSS_VTM2_OpenScanner(&status), 0);
    ASSERT_EQ(QSS_VTM2_GetVersionInfo(&v), 0);
    EXPECT_STREQ(v.szFirmware, "1.02.0007");
    EXPECT_STREQ(v.szSerial, "TS0042");
    EXPECT_EQ(QSS_VTM2_UpgradeFirmware(), 0);
    EXPECT_EQ(QSS_VTM2_DoCalibration(&status), 9) << "the calibration found the cover open";
}

TEST_F(Terminal, DoSpeedSetsTheThreeSpeeds) {
    // Three different numbers show where each one goes: the first field is the feeding speed, the
    // second the forward ejection, and the separate argument the backward ejection.
    VTM_SPEED s = {1, 3};
    // The guards in turn: -99 before QSS_Init, -98 before a device is open, -85 on a device that
    // is not a terminal, and 9 for a paper state of -80.
    EXPECT_EQ(QSS_VTM_DoSpeed(s, 5), -99);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    EXPECT_EQ(QSS_VTM_DoSpeed(s, 5), -98);
    QSS_DeInit();
    UseScenario(Device("QA410", "qvxadf", 1, 5, "0x1001"));
    Open("Quorvex QA410 scanner");
    EXPECT_EQ(QSS_VTM_DoSpeed(s, 5), -85) << "not a terminal";
    OpenTerminal("VT210", "state = 0 paper-status=-80\n");
    EXPECT_EQ(QSS_VTM_DoSpeed(s, 5), 9);
    OpenTerminal("VT210");
    EXPECT_EQ(QSS_VTM_DoSpeed(s, 5), 0);
    VTM_STATUS_INFO info;
    int32_t status = 0;
    ASSERT_EQ(QSS_VTM2_GetStatusInfo(&info, &status), 0);
    EXPECT_EQ(info.Speed.wSpeed[0], 3) << "forward eject";
    EXPECT_EQ(info.Speed.wSpeed[1], 5) << "backward eject";
    EXPECT_EQ(info.Speed.wSpeed[2], 1) << "feeding";
}

TEST_F(Terminal, PlainCloseEndsTerminalMode) {
    // Both devices stand in one scenario, so the test can change from one to the other without
    // replacing it.
    UseScenario("[device]\nmodel = VT210\nbackend = qvxterm\nbus = 1\naddress = 5\nvendor = quorvex\n"
                "product = 0x4002\npaper_path = terminal\npage = generated size=A5 seed=1\n" +
                Device("QA410", "qvxadf", 1, 6, "0x1001"));
    int32_t status = 0;
    ASSERT_EQ(QSS_VTM2_OpenScanner(&status), 0);
    const std::string t = work_.file("t.jpg");
    ASSERT_EQ(QSS_VTM2_Scan(&status, Param(t, "", 0, 0, 100, 0)), 0);
    const std::string first = ReadFile(t);
    // The plain close is used on purpose here: it must also drop the file names of the terminal
    // scan, or the batch below would write to t.jpg again.
    ASSERT_EQ(QSS_CloseScanner(), 0);
    ASSERT_EQ(QSS_Init(nullptr), 0);
    ASSERT_EQ(QSS_OpenScanner("Quorvex QA410 scanner"), 0);
    const std::string props = "{\"savepath\":\"" + work_.path() + "\",\"filename-format\":\"pg-none-4\"}";
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
    EXPECT_EQ(QSS_Scan(), 0);
    EXPECT_TRUE(batchtest::Exists(work_.file("pg-0001.jpg"))) << "pages of a plain batch take the pattern's names";
    // The contents are compared, so even a rewrite with another page would be noticed.
    EXPECT_EQ(ReadFile(t), first) << "the terminal's file is not written again";
}

TEST_F(Terminal, BarcodeReadAfterASingleDeviceScan) {
    // Opened by name through the plain interface and not with OpenTerminal, because the barcode
    // call tested here reads the pages of an ordinary batch.
    Scenario("VT100", "",
             "page = generated size=A5 seed=7 barcode=code128:FRONT-1@20,20,0.4 back_barcode=qr:REAR-2@30,30,0.6\n");
    Open("Quorvex VT100 scanner");
    QSS_VTM_BARCODE_DATA data;
    // Filled with a pattern so that the failing call has to clear the counts and pointers itself;
    // a caller may then look at them after an error.
    memset(&data, 0xAB, sizeof data);
    EXPECT_EQ(QSS_VTM_BarcodeRead(&data), -86) << "no barcode mode before the settings";
    EXPECT_EQ(data.iicount1, 0);
    EXPECT_EQ(data.BarcodeInfo1, nullptr);
    EXPECT_EQ(data.BarcodeInfo2, nullptr);
    const std::string props = "{\"savepath\":\"" + work_.path() +
                              "\",\"filename-format\":\"pg-none-4\",\"source\":\"ADF-Duplex\",\"resolution\":300}";
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
    ASSERT_EQ(QSS_Scan(), 0);
    ASSERT_EQ(QSS_VTM_BarcodeRead(&data), 0);
    ASSERT_EQ(data.iicount1, 1);
    ASSERT_EQ(data.iicount2, 1);
    EXPECT_STREQ(data.BarcodeInfo1[0].szText, "FRONT-1");
    EXPECT_STREQ(data.BarcodeInfo1[0].szType, "CODE128");
    EXPECT_STREQ(data.BarcodeInfo2[0].szText, "REAR-2");
    // A duplex sheet takes two page numbers, front 0001 and rear 0002, and each side has its
    // result file beside the page.
    EXPECT_EQ(ReadFile(work_.file("pg-0001_BC.json")), R"({"Count":1,"Data":[{"Type":"CODE128","Barcode":"FRONT-1"}]})");
    EXPECT_EQ(ReadFile(work_.file("pg-0002_BC.json")), R"({"Count":1,"Data":[{"Type":"QRCODE","Barcode":"REAR-2"}]})");
    QSS_DeInit();
    Scenario("VT100", "state = 0 paper-status=-80\n");
    Open("Quorvex VT100 scanner");
    ASSERT_EQ(QSS_SetProperty(props.c_str()), 0);
    // The paper state is checked even though the settings were accepted, so the call returns 9
    // before any page is looked for.
    EXPECT_EQ(QSS_VTM_BarcodeRead(&data), 9);
}

}  // namespace
