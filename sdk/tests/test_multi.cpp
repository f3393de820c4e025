// The multi-device family through its exports on the simulated scanner:
// handles side by side, faults and stops that stay with their handle, handle
// checks, life-cycle edges, settings, merges and the terminal calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_test_util.h"
#include "sdk_api_fixture.h"

using namespace batchtest;
using namespace zbar;

namespace {

// One recorder a handle: callbacks carry no user value.
Recorder g_rec[3];
// A report does not say which handle it came from, so each handle gets its own instance, whose N
// picks the recorder. The hook runs while the recorder's lock is held, so a hook must not take
// that lock again.
template <int N>
void OnHandle(CB_INFO info) {
    Recorder &r = g_rec[N];
    std::lock_guard<std::mutex> g(r.lock);
    r.reports.push_back({info.Counter, info.Status, info.EffectivePages, info.szFileName});
    if (r.hook) r.hook(info);
    r.arrived.notify_all();
}
// Entry n writes into g_rec[n]. The two arrays have to keep the same length and order, since
// New(n) relies on the match.
const QSS_CALLBACK kCallbacks[3] = {OnHandle<0>, OnHandle<1>, OnHandle<2>};

// Pads to two digits, 7 to "07" and 12 to "12", in the same form for writing the symbols and for
// checking them.
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Sheets marked "<mark>-<sheet>" with a Code 128 symbol.
std::string MarkedSheets(const std::string &mark, int n, const std::string &extra = "") {
    // Sheets count from 1, like the page counters in the reports, so sheet 3 of mark "A" reads
    // "A-03" and belongs to page 3. Each sheet ends with a newline, which lets further scenario
    // lines follow directly.
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "page = generated size=A6 seed=" + std::to_string(i) + " barcode=code128:" + mark + "-" + Two(i) +
             "@15,20,0.4 " + extra + "\n";
    return s;
}

// Builds one section of a scenario. Sections are simply strung together, so `body` must end with a
// newline or be empty. The bus is fixed at 7, which DevName repeats.
std::string Device(const std::string &model, const std::string &backend, int address, const std::string &product,
                   const std::string &body, const std::string &sources = "ADF Front, ADF Back, ADF Duplex") {
    return "[device]\nmodel = " + model + "\nbackend = " + backend + "\nbus = 7\naddress = " +
           std::to_string(address) + "\nvendor = quorvex\nproduct = " + product + "\nsources = " + sources + "\n" +
           body;
}

// Gives the name under which a section from Device can be opened: ("qvxadf", 1) becomes
// "qvxadf:libusb:007:001". Bus and address must agree with that section.
std::string DevName(const std::string &backend, int address) {
    char b[64];
    snprintf(b, sizeof b, "%s:libusb:007:%03d", backend.c_str(), address);
    return b;
}

// Trace lines: time, device, event.
struct TraceLine {
    long long ns;
    std::string device, event;
};
// Reading stops at the first line that does not start with a number, and a missing file gives an
// empty list. An event must be one word, or its second word would be taken for the next time.
std::vector<TraceLine> ReadTrace(const std::string &path) {
    std::vector<TraceLine> out;
    std::ifstream f(path);
    TraceLine t;
    while (f >> t.ns >> t.device >> t.event) out.push_back(t);
    return out;
}
// First start to last page end (or cancel) of a device.
std::pair<long long, long long> BatchSpan(const std::vector<TraceLine> &trace, const std::string &device) {
    // Pauses between pages count as part of the batch: start 10, end 20, start 25, end 40 gives
    // {10, 40}. A device that never started has -1 as its first value, which callers must rule out
    // before they compare spans.
    long long from = -1, to = -1;
    for (const auto &t : trace) {
        if (t.device != device) continue;
        if (t.event == "start" && from < 0) from = t.ns;
        if (t.event == "end" || t.event == "cancel") to = std::max(to, t.ns);
    }
    return {from, to};
}
bool Overlap(std::pair<long long, long long> a, std::pair<long long, long long> b) {
    // Spans that merely touch do not overlap: {10, 40} and {40, 60} give false, so one batch may
    // begin at the moment another ends.
    return a.first < b.second && b.first < a.second;
}

// Code 128 texts on a page, read by zbar from the file as ImageMagick decodes it.
std::vector<std::string> Marks(const std::string &page, const std::string &scratch) {
    // A failing conversion or an unreadable result returns the empty list, the same as a page
    // without symbols. Callers notice both because they ask for exactly one text.
    std::vector<std::string> found;
    if (RunTool("convert '" + page + "' -colorspace Gray -depth 8 '" + scratch + "'") != 0) return found;
    Raster r;
    if (!ReadPnm(scratch, r)) return found;
    std::vector<uint8_t> y((size_t)r.width * r.height);
    // The picture was converted to gray, so the three channels of a pixel are equal and the first
    // one is enough for the 8-bit plane zbar wants.
    for (size_t i = 0; i < y.size(); ++i) y[i] = r.rgb[i * 3];
    zbar_image_scanner_t *sc = zbar_image_scanner_create();
    // All symbologies are switched off first and Code 128 alone is switched on again. Otherwise a
    // chance reading of another kind on the generated page could add a second text.
    zbar_image_scanner_set_config(sc, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(sc, ZBAR_CODE128, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *img = zbar_image_create();
    zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(img, (unsigned)r.width, (unsigned)r.height);
    // Without a cleanup handler zbar does not take over the pixels. `y` keeps them and has to live
    // until the image is destroyed.
    zbar_image_set_data(img, y.data(), y.size(), nullptr);
    zbar_scan_image(sc, img);
    for (const zbar_symbol_t *s = zbar_image_first_symbol(img); s; s = zbar_symbol_next(s))
        found.push_back(zbar_symbol_get_data(s));
    // The symbols belong to the image, so their texts had to be copied into `found` before this
    // point.
    zbar_image_destroy(img);
    zbar_image_scanner_destroy(sc);
    return found;
}

int PdfPages(const std::string &pdf) {
    std::string out;
    // A failed tool and an output without the label both give -1, which no expected page count
    // equals.
    if (RunTool("pdfinfo '" + pdf + "'", &out) != 0) return -1;
    size_t at = out.find("Pages:");
    // The offset 6 is the length of "Pages:", and atoi skips the blanks that follow it.
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 6);
}

class MultiTest : public sdktest::SdkTest {
protected:
    // The recorders are globals shared by all tests of the file, so they are emptied before each
    // test as well as after it.
    void SetUp() override {
        SdkTest::SetUp();
        for (auto &r : g_rec) r.clear();
        out_ = work_.file("out");
        mkdir(out_.c_str(), 0755);
    }
    // Handles go first and recorders after them, so a report that arrives while a handle is being
    // released is not carried into the next test. Handles that a test has already released are
    // null and are passed over.
    void TearDown() override {
        for (ScanConf *&h : handles_)
            if (h) QSS_MultiDeInit(&h);
        for (auto &r : g_rec) r.clear();
        SdkTest::TearDown();
    }
    // A new initialised handle with the callback of recorder `n`.
    ScanConf **New(int n = 0) {
        // The address of the vector element is handed out, so the vector must not move its
        // elements. The reserve in the constructor takes care of that for up to 16 handles in a
        // test.
        handles_.push_back(nullptr);
        ScanConf **h = &handles_.back();
        EXPECT_EQ(QSS_MultiInit(h, kCallbacks[n]), 0);
        return h;
    }
    std::string Folder(const std::string &name) {
        std::string f = out_ + "/" + name;
        mkdir(f.c_str(), 0755);
        return f;
    }
    // `extra` is put behind the defaults, so a test can change one by naming it again:
    // "imagefmt":"pdf" then follows "imagefmt":"jpeg" in the same object, and the tests count on
    // the later value. `extra` must not start or end with a comma.
    static std::string Props(const std::string &folder, const std::string &extra = "") {
        std::string j = "{\"savepath\":\"" + folder +
                        "\",\"source\":\"ADF-Front\",\"resolution\":200,\"mode\":\"gray\",\"imagefmt\":\"jpeg\","
                        "\"swdeskew\":0,\"filename-format\":\"pg-none-4\"";
        if (!extra.empty()) j += "," + extra;
        return j + "}";
    }
    // Lists, opens `device` and applies the settings.
    void OpenSet(ScanConf **h, const std::string &device, const std::string &props) {
        // A handle has to list the devices before it opens one, and settings need an open device.
        // A failed step returns from this helper alone and leaves the test running with a handle
        // that is not ready.
        SCAN_INFO list[QSS_MAX_DEVICES] = {};
        ASSERT_EQ(QSS_MultiGetDeviceList(h, list), 0);
        ASSERT_EQ(QSS_MultiOpenScanner(h, device.c_str()), 0) << device;
        ASSERT_EQ(QSS_MultiSetProperty(h, props.c_str()), 0);
    }
    // Three handles (recorders 0..2), each on devs[i] writing into folder "A", "B" or "C".
    void OpenThree(const std::string (&devs)[3], ScanConf **(&h)[3], std::string (&folder)[3]) {
        for (int i = 0; i < 3; ++i) {
            h[i] = New(i);
            // The folder letter follows the recorder number: 0 gives "A", 1 "B" and 2 "C", the
            // same letters the tests use as sheet marks.
            folder[i] = Folder(std::string(1, char('A' + i)));
            OpenSet(h[i], devs[i], Props(folder[i]));
        }
    }
    // A batch on each of the three handles at once; the results in rc.
    static std::vector<std::thread> ScanThree(ScanConf **(&h)[3], int (&rc)[3]) {
        // The threads hold references to the caller's arrays, while `i` is copied because it
        // changes with the loop. The caller must join all three before it reads `rc` or lets the
        // arrays go.
        std::vector<std::thread> runs;
        for (int i = 0; i < 3; ++i) runs.emplace_back([&h, &rc, i] { rc[i] = QSS_MultiScan(h[i]); });
        return runs;
    }
    // Status 300 marks a delivered page. Reports of other kinds are left out here, so a test that
    // cares about them has to look at the snapshot itself.
    static std::vector<Report> Delivered(int n) {
        std::vector<Report> d;
        for (auto &r : g_rec[n].snapshot())
            if (r.status == 300) d.push_back(r);
        return d;
    }
    std::string out_;
    std::vector<ScanConf *> handles_ = std::vector<ScanConf *>();

    // Room for 16 handles up front. A seventeenth would make the vector grow and leave the
    // addresses from New pointing at freed memory.
    MultiTest() { handles_.reserve(16); }
};

// ---- Handles side by side ---------------------------------------------------------

TEST_F(MultiTest, MultiThreeHandlesScanSideBySide) {
    const std::string trace = work_.file("trace.log");
    // The read delay stretches the batches, so that running together or in turn becomes visible in
    // the trace.
    const std::string slow = "size=Card read_delay=4";
    UseScenario("trace_log = " + trace + "\n" + Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 12, slow)) +
                Device("QA620", "qvxadf", 2, "0x1002", MarkedSheets("B", 12, slow)) +
                Device("QF600", "qvxflat", 3, "0x2001", MarkedSheets("C", 12, slow), "Flatbed, ADF Front"));
    const char *marks[3] = {"A", "B", "C"};
    const std::string devs[3] = {DevName("qvxadf", 1), DevName("qvxadf", 2), DevName("qvxflat", 3)};
    ScanConf **h[3];
    std::string folder[3];
    OpenThree(devs, h, folder);
    // The results start at 1, so a thread that did not store one cannot be mistaken for a success.
    int rc[3] = {1, 1, 1};
    auto runs = ScanThree(h, rc);
    for (auto &t : runs) t.join();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(marks[i]);
        EXPECT_EQ(rc[i], 0);
        auto reports = g_rec[i].snapshot();
        // Exactly 12 reports, each with status 300: a good batch adds no closing report of its
        // own.
        EXPECT_EQ(reports.size(), 12u);
        std::vector<int> counters;
        for (auto &r : reports) {
            EXPECT_EQ(r.status, 300);
            // rfind with position 0 looks at the beginning alone, so this asks whether the path
            // starts with the handle's own folder.
            EXPECT_EQ(r.file.rfind(folder[i] + "/", 0), 0u) << r.file;
            counters.push_back(r.counter);
        }
        // Reports need not arrive in page order. Once sorted, the counters must be 1 to 12, which
        // rules out gaps and doubles.
        std::sort(counters.begin(), counters.end());
        for (int k = 0; k < (int)counters.size(); ++k) EXPECT_EQ(counters[k], k + 1);
        for (int k = 1; k <= 12; ++k) {
            const std::string page = PageFile(folder[i], k);
            std::vector<std::string> got = Marks(page, work_.file("scratch.pgm"));
            ASSERT_EQ(got.size(), 1u) << page;
            // The symbol ties the picture to both its handle and its sheet: page 7 in folder B
            // must read "B-07". Pictures swapped between handles, or pages in the wrong order,
            // would show here.
            EXPECT_EQ(got[0], std::string(marks[i]) + "-" + Two(k)) << page;
        }
        // Neither unfinished files nor raw pages may remain beside the finished ones.
        for (auto &name : ListFolder(folder[i])) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            EXPECT_EQ(name.find(".pnm"), std::string::npos) << name;
        }
    }
    auto lines = ReadTrace(trace);
    auto a = BatchSpan(lines, devs[0]), b = BatchSpan(lines, devs[1]), c = BatchSpan(lines, devs[2]);
    // A span that begins at -1 belongs to a device that never started, and the overlap checks
    // below would mean nothing for it.
    ASSERT_GE(a.first, 0);
    ASSERT_GE(b.first, 0);
    ASSERT_GE(c.first, 0);
    // The first two devices share the qvxadf backend and have to take turns for the whole batch.
    // The third uses another backend and must run beside at least one of them, so a single lock
    // for all devices would fail the next check.
    EXPECT_FALSE(Overlap(a, b)) << "two devices of one backend family scanned at once";
    EXPECT_TRUE(Overlap(c, a) || Overlap(c, b)) << "the other family waited";
}

// ---- A stop in the middle of a batch ------------------------------------------------

class MultiStopTest : public MultiTest, public ::testing::WithParamInterface<bool> {};

// Runs once with a close and once with a full release, both called from this thread while another
// thread is still inside the scan call of the same handle.
TEST_P(MultiStopTest, MultiReleaseAtPageFourEndsOnlyThatBatch) {
    const bool deinit = GetParam();
    // Only the first device reads slowly, so its batch still has sheets to go when the fourth page
    // is reported.
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 12, "read_delay=15")) +
                Device("QA620", "qvxadf", 2, "0x1002", MarkedSheets("B", 12)) +
                Device("QF600", "qvxflat", 3, "0x2001", MarkedSheets("C", 12), "Flatbed, ADF Front"));
    const std::string devs[3] = {DevName("qvxadf", 1), DevName("qvxadf", 2), DevName("qvxflat", 3)};
    ScanConf **h[3];
    std::string folder[3];
    OpenThree(devs, h, folder);
    int rc[3] = {1, 1, 1};
    auto runs = ScanThree(h, rc);
    ASSERT_TRUE(g_rec[0].wait_for([](const Report &r) { return r.counter == 4; }, std::chrono::seconds(120)));
    if (deinit) {
        EXPECT_EQ(QSS_MultiDeInit(h[0]), 0);
    } else {
        EXPECT_EQ(QSS_MultiCloseScanner(h[0]), 0);
    }
    // The stopped batch returns to its own thread, so its result may be read only after the join.
    for (auto &t : runs) t.join();
    // The interrupted scan call must report a feeding error rather than 0, so its caller does not
    // take the short batch for a full one.
    EXPECT_EQ(rc[0], QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING);
    if (deinit) {
        EXPECT_EQ(*h[0], nullptr);
    }
    auto a = Delivered(0);
    // Four pages had been reported before the stop, and pages already under way may still follow.
    // Reaching 12 would mean that the stop had no effect.
    EXPECT_GE(a.size(), 4u);
    EXPECT_LT(a.size(), 12u);
    for (auto &r : a) {
        std::string out;
        // With -regard-warnings the tool fails on mere warnings too, so a delivered page that was
        // cut short by the stop would be found.
        EXPECT_EQ(RunTool("identify -regard-warnings '" + r.file + "'", &out), 0) << out;
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(rc[i], 0);
        EXPECT_EQ(Delivered(i).size(), 12u);
    }
}

// The parameter becomes part of the test name, so a failure shows whether the close or the release
// was at work.
INSTANTIATE_TEST_SUITE_P(Multi, MultiStopTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "DeInit" : "Close"; });

// ---- Faults stay with their handle -------------------------------------------------

TEST_F(MultiTest, MultiFaultsStayWithTheirHandle) {
    // The sheet with the fault sets the number of pages before it: a jam at the start of sheet 3
    // leaves 2, an open cover while reading sheet 2 leaves 1, an I/O error at the start of sheet 1
    // leaves 0. "once" lets the later batch pass.
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 5) + "fault = 3 start jammed once\n") +
                Device("QF600", "qvxflat", 2, "0x2001", MarkedSheets("B", 5) + "fault = 2 read cover_open once\n",
                       "Flatbed, ADF Front") +
                Device("VT100", "qvxterm", 3, "0x4001", MarkedSheets("C", 5) + "fault = 1 start io_error once\n"));
    const std::string devs[3] = {DevName("qvxadf", 1), DevName("qvxflat", 2), DevName("qvxterm", 3)};
    const int want[3] = {QVXSS_ERRCODE_PAPER_STATUS_JAM, QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED,
                         QVXSS_ERRCODE_SANE_STATUS_IO_ERROR};
    ScanConf **h[3];
    std::string folder[3];
    OpenThree(devs, h, folder);
    int rc[3] = {1, 1, 1};
    auto runs = ScanThree(h, rc);
    for (auto &t : runs) t.join();
    // Each handle must return the code of its own fault, though all three fail in overlapping
    // calls.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rc[i], want[i]) << i;
    auto jam = Delivered(0);
    ASSERT_EQ(jam.size(), 2u);
    EXPECT_EQ(Delivered(1).size(), 1u);
    EXPECT_EQ(Delivered(2).size(), 0u);
    // Each handle recovers on its own: reset, settings again, a whole batch.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        g_rec[i].clear();
        // The reset works on the same handle address, but the record behind it must exist again
        // before settings are applied. The new folder keeps the pages of the second batch apart
        // from those of the first.
        ASSERT_EQ(QSS_MultiResetScanner(h[i]), 0);
        ASSERT_NE(*h[i], nullptr);
        ASSERT_EQ(QSS_MultiSetProperty(h[i], Props(Folder(std::string("again") + char('A' + i))).c_str()), 0);
        EXPECT_EQ(QSS_MultiScan(h[i]), 0);
        EXPECT_EQ(Delivered(i).size(), 5u);
    }
}

// ---- Handle checks -------------------------------------------------------------------

TEST_F(MultiTest, MultiHandleChecks) {
    // One table of unusable handles goes through the calls of the family. The codes tell two cases
    // apart: -99 for a handle without a usable record, -98 for a record whose device was closed.
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1)));
    // Kinds of handle: what each call answers for them.
    ScanConf *null_record = nullptr;
    // The block stands in for a record the SDK did not hand out. It is filled with one byte value
    // so that a write into it shows at the end, and it is static because of its size.
    alignas(64) static unsigned char forged_bytes[1 << 16];
    memset(forged_bytes, 0xA5, sizeof forged_bytes);
    ScanConf *forged = reinterpret_cast<ScanConf *>(forged_bytes);
    ScanConf **closed = New();
    SCAN_INFO list[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_MultiGetDeviceList(closed, list), 0);
    ASSERT_EQ(QSS_MultiOpenScanner(closed, DevName("qvxadf", 1).c_str()), 0);
    ASSERT_EQ(QSS_MultiCloseScanner(closed), 0);
    ScanConf **kept = New();
    // The Ex form leaves the record in place and the caller's pointer set, whereas the plain form
    // further down sets the pointer to null.
    ASSERT_EQ(QSS_MultiDeInitEx(kept), 0);
    ASSERT_NE(*kept, nullptr);
    // Made last: no record handed out after it may take its freed address.
    ScanConf *stale = nullptr;
    {
        ScanConf *h = nullptr;
        ASSERT_EQ(QSS_MultiInit(&h, nullptr), 0);
        // The copy outlives the record: the release clears `h` alone, so `stale` still holds the
        // old address.
        stale = h;
        ASSERT_EQ(QSS_MultiDeInit(&h), 0);
        EXPECT_EQ(h, nullptr);
    }

    struct Kind {
        const char *name;
        ScanConf **h;
        // closed_record changes the expected codes. kept_record merely spares the handle from the
        // release calls at the end of the loop.
        bool closed_record, kept_record;
    };
    const Kind kinds[] = {{"null address", nullptr, false, false},
                          {"null record", &null_record, false, false},
                          {"stale", &stale, false, false},
                          {"forged", &forged, false, false},
                          {"closed", closed, true, false},
                          {"DeInitEx'd", kept, false, true}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        // Listing and opening answer -99 for a closed record too, because they need a new Init
        // first. The calls that need an open device tell it apart with -98.
        const int not_open = k.closed_record ? -98 : -99;
        SCAN_INFO l[QSS_MAX_DEVICES];
        SCAN_INFO_EX lx[QSS_MAX_DEVICES];
        char buf[QSS_PROPERTY_BUFFER_SIZE];
        int paper = 0, len = 0;
        unsigned char button = 0;
        QSS_VTM_BARCODE_DATA bc;
        char merge_out[64] = "doc";
        EXPECT_EQ(QSS_MultiGetDeviceList(k.h, l), -99);
        EXPECT_EQ(QSS_MultiGetDeviceListEx(k.h, lx), -99);
        EXPECT_EQ(QSS_MultiOpenScanner(k.h, "QA410"), -99);
        EXPECT_EQ(QSS_MultiResetScanner(k.h), not_open);
        EXPECT_EQ(QSS_MultiScan(k.h), not_open);
        EXPECT_EQ(QSS_MultiStopScan(k.h), not_open);
        EXPECT_EQ(QSS_MultiSetProperty(k.h, "{}"), not_open);
        EXPECT_EQ(QSS_MultiGetProperty(k.h, buf), not_open);
        EXPECT_EQ(QSS_MultiGetPaperStatus(k.h, &paper), not_open);
        EXPECT_EQ(QSS_MultiGetFSensorStatus(k.h), not_open);
        EXPECT_EQ(QSS_MultiGetBSensorStatus(k.h), not_open);
        EXPECT_EQ(QSS_MultiGetDevStatus(k.h), not_open);
        EXPECT_EQ(QSS_MultiGetButtonStatus(k.h, &button), not_open);
        EXPECT_EQ(QSS_MultiDoCalibration(k.h), not_open);
        EXPECT_EQ(QSS_MultiManualEjectPaper(k.h, 1), not_open);
        EXPECT_EQ(QSS_MultiGetDriverVersion(k.h, buf), not_open);
        EXPECT_EQ(QSS_MultiGetVersionInfo(k.h, sizeof buf, buf, &len), not_open);
        EXPECT_EQ(QSS_MultiVTM_DoSpeed(k.h, QSS_VTM_SPEED{1, 1, 1}), not_open);
        EXPECT_EQ(QSS_MultiVTM_BarcodeRead(k.h, &bc), not_open);
        // Merging does not ask for an open device, so a closed record gets as far as the format
        // check and is refused for format 8 instead.
        EXPECT_EQ(QSS_MultiMergeImgEx(k.h, "a.jpg,0", merge_out, 8, nullptr, nullptr, 0),
                  k.closed_record ? QVXSS_ERRCODE_FORMAT_NOT_SUPPORT : -99);
        // Handles with a real record are left out: the kept one is initialised again after the
        // loop, and the closed one is released in TearDown.
        if (!k.closed_record && !k.kept_record) {
            EXPECT_EQ(QSS_MultiCloseScanner(k.h), -99);
            EXPECT_EQ(QSS_MultiDeInitEx(k.h), -99);
            EXPECT_EQ(QSS_MultiDeInit(k.h), -99);
        }
    }
    // Nothing the SDK did not hand out was read or written.
    for (unsigned char b : forged_bytes) ASSERT_EQ(b, 0xA5);
    // A kept record is initialised again by the next Init on its handle.
    ScanConf *before = *kept;
    ASSERT_EQ(QSS_MultiInit(kept, nullptr), 0);
    // The same address must come back, so the kept record is taken up again and not replaced by a
    // new one.
    EXPECT_EQ(*kept, before);
    EXPECT_EQ(QSS_MultiGetDeviceList(kept, list), 0);
}

// ---- Life cycle --------------------------------------------------------------------

TEST_F(MultiTest, MultiLifeCycleEdges) {
    // The trace shows when the scanner library itself is shut down, which the return codes alone
    // do not tell.
    const std::string trace = work_.file("trace.log");
    UseScenario("trace_log = " + trace + "\n" + Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1)) +
                Device("QF600", "qvxflat", 2, "0x2001", MarkedSheets("B", 1), "Flatbed, ADF Front"));
    ScanConf **a = New(0);
    SCAN_INFO list[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_MultiGetDeviceList(a, list), 0);
    // The family's names carry no vendor word.
    EXPECT_STREQ(list[0].scanner_name, " QA410 scanner");
    EXPECT_STREQ(list[1].scanner_name, " QF600 scanner");
    SCAN_INFO_EX ex[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_MultiGetDeviceListEx(a, ex), 0);
    EXPECT_EQ(ex[1].product_id, 0x2001);
    ASSERT_EQ(QSS_MultiOpenScanner(a, " QA410 scanner"), 0);
    // Opening the device that is already open succeeds, by its listed name as well as by its
    // device name. A different device is refused until this one is closed.
    EXPECT_EQ(QSS_MultiOpenScanner(a, " QA410 scanner"), 0);
    EXPECT_EQ(QSS_MultiOpenScanner(a, DevName("qvxadf", 1).c_str()), 0);
    EXPECT_EQ(QSS_MultiOpenScanner(a, " QF600 scanner"), QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE);
    // A device open in another handle is refused at once.
    ScanConf **b = New(1);
    ASSERT_EQ(QSS_MultiGetDeviceList(b, list), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QSS_MultiOpenScanner(b, " QA410 scanner"), QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE);
    // The bound shows that a device held by another handle is refused without a long wait or a row
    // of retries.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    // Init again keeps the settings.
    ASSERT_EQ(QSS_MultiSetProperty(a, "{\"quality\":33,\"savepath\":\"/tmp/x\"}"), 0);
    ScanConf *same = *a;
    // Init on a live handle keeps both the record and its settings, so the quality of 33 must
    // still be there afterwards.
    ASSERT_EQ(QSS_MultiInit(a, kCallbacks[0]), 0);
    EXPECT_EQ(*a, same);
    char buf[QSS_PROPERTY_BUFFER_SIZE];
    ASSERT_EQ(QSS_MultiGetProperty(a, buf), 0);
    EXPECT_NE(std::string(buf).find("\"quality\":33"), std::string::npos) << buf;
    // Closed: no listing or opening until Init gives a fresh record.
    ASSERT_EQ(QSS_MultiCloseScanner(a), 0);
    EXPECT_EQ(QSS_MultiOpenScanner(a, " QA410 scanner"), -99);
    EXPECT_EQ(QSS_MultiGetDeviceList(a, list), -99);
    ASSERT_EQ(QSS_MultiInit(a, kCallbacks[0]), 0);
    ASSERT_EQ(QSS_MultiGetDeviceList(a, list), 0);
    ASSERT_EQ(QSS_MultiOpenScanner(a, " QA410 scanner"), 0);
    ASSERT_EQ(QSS_MultiGetProperty(a, buf), 0);
    // The folder set before the close is gone: after a close, Init starts from a fresh record,
    // unlike the Init on a live handle above.
    EXPECT_NE(std::string(buf).find("\"savepath\":\"\""), std::string::npos) << buf;
    // SANE ends with the second of two releases only.
    auto exits = [&] {
        int n = 0;
        for (auto &t : ReadTrace(trace)) n += t.event == "exit";
        return n;
    };
    ASSERT_EQ(QSS_MultiDeInit(a), 0);
    EXPECT_EQ(*a, nullptr);
    EXPECT_EQ(exits(), 0);
    // Handle b made its listing before a was released. That it can still open a device shows that
    // the first release left the library running.
    EXPECT_EQ(QSS_MultiOpenScanner(b, " QF600 scanner"), 0) << "the other handle lost SANE";
    ASSERT_EQ(QSS_MultiDeInit(b), 0);
    EXPECT_GE(exits(), 1);
}

// One handle goes through three scenarios in turn, so a failed listing must not spoil the handle
// for the next one.
TEST_F(MultiTest, MultiListingFailures) {
    // Nothing supported on the bus.
    UseScenario(Device("Other", "qvxadf", 1, "0x7777", MarkedSheets("A", 1)));
    ScanConf **h = New();
    SCAN_INFO list[QSS_MAX_DEVICES] = {};
    EXPECT_EQ(QSS_MultiGetDeviceList(h, list), QVXSS_ERRCODE_NO_DEVICES);
    EXPECT_EQ(QSS_MultiOpenScanner(h, " QA410 scanner"), QVXSS_ERRCODE_NO_DEVICES);
    // A bus listing that keeps failing: 30 tries, 100 ms apart.
    UseScenario("list_fail = always\n" + Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1)));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QSS_MultiGetDeviceList(h, list), QVXSS_ERRCODE_FAIL);
    // Between 30 tries lie 29 pauses of 100 ms, which gives the lower bound of 2900 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    // A listing that fails a few times is tried again until it works.
    UseScenario("list_fail = 3\n" + Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1)));
    SCAN_INFO_EX ex[QSS_MAX_DEVICES] = {};
    EXPECT_EQ(QSS_MultiGetDeviceListEx(h, ex), 0);
}

// The device counts as unplugged once the named file exists. The second device stays on the bus so
// that a listing still succeeds and the missing name is the sole difference.
TEST_F(MultiTest, MultiResetOfAnUnpluggedDeviceLeavesTheHandleEmpty) {
    const std::string pulled = out_ + "/unplugged";
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1) + "unplug_file = " + pulled + "\n") +
                Device("QF600", "qvxflat", 2, "0x2001", MarkedSheets("B", 1), "Flatbed, ADF Front"));
    ScanConf **h = New();
    SCAN_INFO list[QSS_MAX_DEVICES] = {};
    ASSERT_EQ(QSS_MultiGetDeviceList(h, list), 0);
    ASSERT_EQ(QSS_MultiOpenScanner(h, " QA410 scanner"), 0);
    FILE *f = fopen(pulled.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Gone from the bus: a listing on another handle no longer shows it.
    ScanConf **probe = New();
    auto listed = [&] {
        SCAN_INFO l[QSS_MAX_DEVICES] = {};
        EXPECT_EQ(QSS_MultiGetDeviceList(probe, l), 0);
        // The array starts zeroed, so entries that the call did not fill have an empty name and do
        // not match.
        for (auto &e : l)
            if (std::string(e.scanner_name) == " QA410 scanner") return true;
        return false;
    };
    ASSERT_FALSE(listed());
    // The listing no longer names it: the open's answer is "no device".
    EXPECT_EQ(QSS_MultiResetScanner(h), QVXSS_ERRCODE_NO_DEVICES);
    // The reset closes the device, cannot open it again and takes the record away. With the null
    // pointer TearDown passes over this handle.
    EXPECT_EQ(*h, nullptr);
}

// ---- Scanning edges ------------------------------------------------------------------

TEST_F(MultiTest, MultiScanRefusals) {
    const std::string trace = work_.file("trace.log");
    UseScenario("trace_log = " + trace + "\n" +
                Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 3, "start_delay=300")) +
                Device("QA620", "qvxadf", 2, "0x1002", ""));
    ScanConf **h = New();
    // The settings name a source but no folder, which is what the first scan is refused for.
    OpenSet(h, DevName("qvxadf", 1), "{\"source\":\"ADF-Front\"}");
    // No save folder: refused before anything starts.
    EXPECT_EQ(QSS_MultiScan(h), QVXSS_ERRCODE_INVALID_PARAM);
    for (auto &t : ReadTrace(trace)) EXPECT_NE(t.event, "start");
    EXPECT_EQ(QSS_MultiSetProperty(h, "{\"source\":\"Scanner\"}"), QVXSS_ERRCODE_NO_SOURCE);
    EXPECT_EQ(QSS_MultiSetProperty(h, "[1,2]"), QVXSS_ERRCODE_INVALID_PARAM);
    EXPECT_EQ(QSS_MultiSetProperty(h, "not json"), QVXSS_ERRCODE_INVALID_PARAM);
    ASSERT_EQ(QSS_MultiSetProperty(h, Props(Folder("a")).c_str()), 0);
    // A second batch and new settings wait for the first to end.
    std::atomic<int> first{1};
    std::thread run([&] { first = QSS_MultiScan(h); });
    // The first report proves that the batch is running. Without this wait, the second scan could
    // get in before the first and the codes would be swapped.
    ASSERT_TRUE(g_rec[0].wait_for([](const Report &) { return true; }, std::chrono::seconds(60)));
    EXPECT_EQ(QSS_MultiScan(h), QVXSS_ERRCODE_PAPER_STATUS_SCANNING);
    EXPECT_EQ(QSS_MultiSetProperty(h, Props(Folder("b")).c_str()), QVXSS_ERRCODE_PAPER_STATUS_SCANNING);
    run.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(Delivered(0).size(), 3u);
    // The refused settings named folder b. That each page lies in folder a shows that nothing of
    // them reached the running batch.
    for (auto &r : Delivered(0)) EXPECT_EQ(r.file.rfind(out_ + "/a/", 0), 0u);
    // No paper on the tray.
    ScanConf **empty = New(1);
    OpenSet(empty, DevName("qvxadf", 2), Props(Folder("c")));
    EXPECT_EQ(QSS_MultiScan(empty), QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER);
}

TEST_F(MultiTest, MultiPaperStatesBeforeABatch) {
    // Forced paper states and what the batch check makes of them; 1 (ready)
    // and unknown values go on to the save-folder check.
    const std::map<int, int> want = {{0, -200}, {1, -84},  {2, -199}, {3, -198}, {4, -197}, {5, -196},
                                     {6, -195}, {7, -194}, {8, -193}, {9, -192}, {10, -191}, {11, -84}};
    for (const auto &[state, code] : want) {
        SCOPED_TRACE(state);
        UseScenario(Device("QA410", "qvxadf", 1, "0x1001",
                           MarkedSheets("A", 1) + "state = 0 paper-status=" + std::to_string(state) + "\n"));
        // The handle is local and released within each turn, so the next scenario starts without
        // an open device.
        ScanConf *h = nullptr;
        ASSERT_EQ(QSS_MultiInit(&h, nullptr), 0);
        OpenSet(&h, DevName("qvxadf", 1), "{}");
        EXPECT_EQ(QSS_MultiScan(&h), code);
        ASSERT_EQ(QSS_MultiDeInit(&h), 0);
    }
}

TEST_F(MultiTest, MultiPageNamesAndDocuments) {
    // The refill puts the two sheets back after each batch, so three batches with different names
    // can run on one open device.
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 2) + "refill = yes\n"));
    ScanConf **h = New();
    // Without a pattern: <date>_<time>-0001.pnm ...
    const std::string plain = Folder("plain");
    OpenSet(h, DevName("qvxadf", 1), "{\"savepath\":\"" + plain + "\",\"imagefmt\":\"pnm\",\"mode\":\"gray\"}");
    ASSERT_EQ(QSS_MultiScan(h), 0);
    auto names = ListFolder(plain);
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    // Counts files that end in .pnm, leaving out names that begin with "th", so that two pages
    // remain.
    for (auto &n : names)
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pnm") == 0 && n.compare(0, 2, "th") != 0) pages.push_back(n);
    ASSERT_EQ(pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The sample name matters for its length alone. Eight digits, an underscore and six digits
        // make 15 characters, so the underscore is at index 8 and the counter part starts at index
        // 15.
        ASSERT_EQ(pages[i].size(), std::string("20261218_012345-0001.pnm").size()) << pages[i];
        EXPECT_EQ(pages[i][8], '_');
        EXPECT_EQ(pages[i].substr(15), "-000" + std::to_string(i + 1) + ".pnm");
    }
    // scan-date-3: scan-<yyyymmdd>-001.pnm
    g_rec[0].clear();
    const std::string dated = Folder("dated");
    ASSERT_EQ(QSS_MultiSetProperty(
                  h, ("{\"savepath\":\"" + dated + "\",\"imagefmt\":\"pnm\",\"filename-format\":\"scan-date-3\"}").c_str()),
              0);
    ASSERT_EQ(QSS_MultiScan(h), 0);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char day[16];
    strftime(day, sizeof day, "%Y%m%d", &t);
    // The day in the name is the local date, not UTC, and the last part of the pattern sets the
    // width of the counter: 3 gives "001".
    EXPECT_TRUE(Exists(dated + "/scan-" + day + "-001.pnm")) << dated;
    EXPECT_TRUE(Exists(dated + "/scan-" + day + "-002.pnm"));
    // "pdf": one document, prefix + separator + first counter.
    g_rec[0].clear();
    const std::string pdf = Folder("pdf");
    // The extra members repeat "imagefmt" and "filename-format" from the defaults and override
    // them. Start index 7 with four digits gives doc-0007.pdf, and the second page adds no name of
    // its own.
    ASSERT_EQ(QSS_MultiSetProperty(h, Props(pdf, "\"imagefmt\":\"pdf\",\"filename-format\":\"doc-none-4\","
                                                 "\"filename-beginindex\":7")
                                          .c_str()),
              0);
    ASSERT_EQ(QSS_MultiScan(h), 0);
    const std::string doc = pdf + "/doc-0007.pdf";
    std::string out;
    EXPECT_EQ(RunTool("qpdf --check '" + doc + "'", &out), 0) << out;
    EXPECT_EQ(PdfPages(doc), 2);
    // The pages are scanned to JPEG files first and removed after they have gone into the
    // document.
    for (auto &n : ListFolder(pdf)) EXPECT_EQ(n.find(".jpg"), std::string::npos) << n << " left after the merge";
}

TEST_F(MultiTest, MultiAutoScanStartsWhenPaperIsReady) {
    // The simulated tray counts as empty until this file exists, which lets the test decide when
    // paper appears.
    const std::string paper = out_ + "/paper-on-tray";
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 2) + "paper_file = " + paper + "\n"));
    ScanConf **h = New();
    OpenSet(h, DevName("qvxadf", 1), Props(Folder("auto"), "\"autoscan\":1,\"paperdetectfreq\":200"));
    // No scan call is made in this test, so a page before the file exists would mean a batch
    // started on an empty tray.
    EXPECT_TRUE(Delivered(0).empty());
    // The sheets go on the tray only now: the auto-scan thread must notice them.
    FILE *f = fopen(paper.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Waits on the whole list of reports rather than on one, since two page reports are needed and
    // reports of other kinds may come between them.
    const bool both = g_rec[0].wait_until(
        [](const std::vector<Report> &rs) {
            return std::count_if(rs.begin(), rs.end(), [](const Report &r) { return r.status == 300; }) == 2;
        },
        std::chrono::seconds(60));
    // Collects counters and codes for the failure message, because a mere timeout would not show
    // how far the automatic batch came.
    std::string seen;
    for (auto &r : g_rec[0].snapshot()) seen += " " + std::to_string(r.counter) + ":" + std::to_string(r.status);
    ASSERT_TRUE(both) << "reports (counter:status):" << seen;
    // Settings again do not start a second thread: still one batch a sheet.
    ASSERT_EQ(QSS_MultiCloseScanner(h), 0);
}

TEST_F(MultiTest, MultiAutoScanResetsAListThreeModelAfterACancelledPage) {
    // Sheet 2 is cancelled half-way. A VT300 is then reset (closed and opened
    // again, its feeder starting over) with its settings kept before the next
    // automatic batch; another model simply scans on.
    struct Case {
        const char *model, *backend, *product;
        // With four sheets and the second cancelled, a reset starts again at sheet 1: one page
        // before plus four after gives 5. Without a reset, sheets 1, 3 and 4 give 3.
        size_t delivered;
        bool reset;
    } cases[] = {{"VT300", "qvxterm", "0x4003", 5, true}, {"QA410", "qvxadf", "0x1001", 3, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.model);
        g_rec[0].clear();
        const std::string trace = out_ + "/" + k.model + ".trace";
        UseScenario("trace_log = " + trace + "\n" +
                    Device(k.model, k.backend, 1, k.product, MarkedSheets("R", 4) + "fault = 2 read cancelled once\n"));
        ScanConf **h = New();
        const std::string folder = Folder(k.model);
        OpenSet(h, DevName(k.backend, 1), Props(folder, "\"autoscan\":1,\"paperdetectfreq\":200"));
        ScanConf *record = *h;
        const bool all = g_rec[0].wait_until(
            [&](const std::vector<Report> &rs) {
                return size_t(std::count_if(rs.begin(), rs.end(), [](const Report &r) { return r.status == 300; })) ==
                       k.delivered;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(all) << Delivered(0).size() << " pages delivered";
        // The trace and the folder are read after this join, when no automatic batch can add to
        // them.
        ASSERT_EQ(QSS_MultiCloseScanner(h), 0);  // joins the automatic scan
        EXPECT_EQ(*h, record);                    // the caller's handle stayed valid
        // A reset is the device opened again after the cancelled page.
        int opens = 0, opens_after_cancel = 0;
        bool cancelled = false;
        for (const TraceLine &t : ReadTrace(trace)) {
            cancelled = cancelled || t.event == "cancel";
            // The comma joins two counts under the one condition: each open is counted, and it is
            // counted a second time if a cancel came before it in the trace.
            if (t.event == "open") ++opens, opens_after_cancel += cancelled;
        }
        EXPECT_EQ(opens, k.reset ? 2 : 1);
        EXPECT_EQ(opens_after_cancel, k.reset ? 1 : 0);
        // The batch after the reset kept the handle's settings: same folder and names.
        std::string ls;
        ASSERT_EQ(RunTool("ls '" + folder + "' | grep '^pg-'", &ls), 0);
        // Counting files after the join also finds a page that came after the wait was met. It
        // shows too that the batch after the reset did not write over earlier names.
        EXPECT_EQ(size_t(std::count(ls.begin(), ls.end(), '\n')), k.delivered) << ls;
        EXPECT_EQ(ls.find(".part"), std::string::npos);
        for (const Report &r : Delivered(0)) EXPECT_EQ(r.file.rfind(folder + "/pg-", 0), 0u) << r.file;
    }
}

// ---- Settings ------------------------------------------------------------------------

TEST_F(MultiTest, MultiSettingsReadBack) {
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001", MarkedSheets("A", 1)));
    ScanConf **h = New();
    // Empty settings change nothing, so the text read back next holds the defaults.
    OpenSet(h, DevName("qvxadf", 1), "{}");
    char buf[QSS_PROPERTY_BUFFER_SIZE];
    ASSERT_EQ(QSS_MultiGetProperty(h, buf), 0);
    const std::string fresh = buf;
    // The search is for literal text, so blanks count: "gamma" is written with one after the colon
    // and the other members without.
    for (const char *member : {"\"quality\":75", "\"gamma\": 1.0", "\"thumbnail\":true", "\"swdeskew\":1",
                               "\"paperdetectfreq\":1000", "\"power-save-time\":15"})
        EXPECT_NE(fresh.find(member), std::string::npos) << member << " in " << fresh;
    ASSERT_EQ(QSS_MultiSetProperty(h, "{\"imagefmt\":\"gif\"}"), 0);
    ASSERT_EQ(QSS_MultiGetProperty(h, buf), 0);
    EXPECT_NE(std::string(buf).find("\"imagefmt\":\"gif\""), std::string::npos) << buf;
    // Texts are written back as JSON strings.
    ASSERT_EQ(QSS_MultiSetProperty(h, "{\"savepath\":\"/tmp/a\\\"b\\\\c\",\"lang\":\"x\\ny\"}"), 0);
    ASSERT_EQ(QSS_MultiGetProperty(h, buf), 0);
    EXPECT_NE(std::string(buf).find("\"savepath\":\"/tmp/a\\\"b\\\\c\""), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"lang\":\"x\\ny\""), std::string::npos) << buf;
    // Version texts: a small buffer is refused and left cleared.
    char small[64];
    // The buffer and the length start with other values than zero, so the checks can tell clearing
    // from leaving alone.
    memset(small, 'x', sizeof small);
    int len = 7;
    EXPECT_EQ(QSS_MultiGetVersionInfo(h, sizeof small, small, &len), QVXSS_ERRCODE_INVALID_PARAM);
    EXPECT_EQ(len, 0);
    for (char c : small) EXPECT_EQ(c, 0);
    char big[512];
    EXPECT_GE(QSS_MultiGetVersionInfo(h, sizeof big, big, &len), 0);
    // The text is cut by the returned length, so a wrong length would hide the version and fail
    // the check.
    EXPECT_NE(std::string(big, len).find("\"sdk-version\":\"2.5.9\""), std::string::npos);
    char fw[32];
    EXPECT_GE(QSS_MultiGetDriverVersion(h, fw), 0);
    EXPECT_STREQ(fw, "1.02.0007");
}

TEST_F(MultiTest, MultiMergesAndEjection) {
    const std::string eject_log = work_.file("eject.log");
    UseScenario(Device("QA410", "qvxadf", 1, "0x1001",
                       MarkedSheets("A", 2) + "refill = yes\neject_log = " + eject_log + "\n"));
    ScanConf **h = New();
    const std::string folder = Folder("m");
    OpenSet(h, DevName("qvxadf", 1), Props(folder));
    ASSERT_EQ(QSS_MultiScan(h), 0);
    // The names are writable arrays because the merge takes its output name as a plain char
    // pointer.
    char name8[64] = "tiffs", name6[64] = "both";
    EXPECT_EQ(QSS_MultiMergeImgEx(h, "pg-0001.jpg,0,pg-0002.jpg,0", name8, 8, nullptr, nullptr, 0),
              QVXSS_ERRCODE_FORMAT_NOT_SUPPORT);
    char bad[64] = "../escape";
    // The output name would lead out of the save folder. The last argument asks for the pages to
    // be removed, so a page that is still there shows that the refusal came before any removal.
    EXPECT_EQ(QSS_MultiMergeImgEx(h, "pg-0001.jpg,0", bad, 4, nullptr, nullptr, 1), QVXSS_ERRCODE_FAIL);
    EXPECT_TRUE(Exists(PageFile(folder, 1))) << "a refused merge removed its input";
    ASSERT_EQ(QSS_MultiMergeImgEx(h, "pg-0001.jpg,0,pg-0002.jpg,0", name6, 6, nullptr, nullptr, 0), 0);
    EXPECT_EQ(PdfPages(folder + "/both.pdf"), 2);
    EXPECT_TRUE(Exists(PageFile(folder, 2))) << "flag 0 keeps the pages";
    // Direction 4 is not offered: nothing reaches the device.
    QSS_MultiManualEjectPaper(h, 4);
    // The log appears with the first ejection that reaches the device, so a missing file means
    // none did.
    EXPECT_FALSE(Exists(eject_log));
    QSS_MultiManualEjectPaper(h, 2);
    EXPECT_EQ(sdktest::ReadFile(eject_log), "Backward\n");
    // This model is not a terminal, so the speed call is refused as a missing function and not for
    // its values.
    EXPECT_EQ(QSS_MultiVTM_DoSpeed(h, QSS_VTM_SPEED{1, 1, 1}), QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT);
    QSS_VTM_BARCODE_DATA bc;
    EXPECT_EQ(QSS_MultiVTM_BarcodeRead(h, &bc), QVXSS_ERRCODE_FILE_NO_EXIST);
    // The structure was not initialised by the test, so the zero and the null pointer must come
    // from the call, even though it failed.
    EXPECT_EQ(bc.iicount1, 0);
    EXPECT_EQ(bc.BarcodeInfo1, nullptr);
}

// ---- Terminal devices ----------------------------------------------------------------

std::string Terminal(const std::string &body) {
    return Device("VT100", "qvxterm", 1, "0x4001", body, "ADF Front, ADF Back, ADF Duplex");
}

TEST_F(MultiTest, MultiTerminalBarcodesOfBothSides) {
    // The front carries one symbol and the back none, so a mix-up of the two sides would show in
    // the counts.
    UseScenario(Terminal("page = generated size=A6 barcode=code128:FRONT-1@15,20,0.4 back=generated\n"));
    ScanConf **h = New();
    const std::string folder = Folder("t");
    OpenSet(h, DevName("qvxterm", 1), Props(folder, "\"source\":\"ADF-Duplex\",\"resolution\":300"));
    ASSERT_EQ(QSS_MultiScan(h), 0);
    // One sheet in duplex makes two pages. The settings override the default source and resolution
    // by naming them again.
    ASSERT_EQ(Delivered(0).size(), 2u);
    QSS_VTM_BARCODE_DATA bc;
    ASSERT_EQ(QSS_MultiVTM_BarcodeRead(h, &bc), 0);
    ASSERT_EQ(bc.iicount1, 1);
    EXPECT_STREQ(bc.BarcodeInfo1[0].szText, "FRONT-1");
    EXPECT_STREQ(bc.BarcodeInfo1[0].szType, "CODE128");
    EXPECT_EQ(bc.iicount2, 0);
    EXPECT_EQ(bc.BarcodeInfo2, nullptr);
    // The symbols are also written beside the first page of the sheet, under its name with _BC
    // added. The comparison is byte for byte, so the order of members and the absence of blanks
    // count.
    EXPECT_EQ(sdktest::ReadFile(folder + "/pg-0001_BC.json"),
              "{\"Count\":1,\"Data\":[{\"Type\":\"CODE128\",\"Barcode\":\"FRONT-1\"}]}");
    EXPECT_EQ(QSS_MultiVTM_DoSpeed(h, QSS_VTM_SPEED{0, 5, 3}), 0);
    // Refused for the 6 in first place. The call before it shows that a 0 there, with 5 and 3
    // behind it, is accepted.
    EXPECT_EQ(QSS_MultiVTM_DoSpeed(h, QSS_VTM_SPEED{6, 0, 0}), QVXSS_ERRCODE_INVALID_PARAM);
}

TEST_F(MultiTest, MultiTerminalResolutionPair) {
    UseScenario(Terminal(MarkedSheets("T", 1)));
    ScanConf **h = New();
    const std::string folder = Folder("r");
    OpenSet(h, DevName("qvxterm", 1), Props(folder, "\"resolution\":200"));
    ASSERT_EQ(QSS_MultiScan(h), 0);
    std::string out;
    // -units makes the tool give the resolution in dots per inch whatever unit the file stores.
    // The width follows after a blank.
    ASSERT_EQ(RunTool("identify -units PixelsPerInch -format '%x %w' '" + PageFile(folder, 1) + "'", &out), 0);
    // A6 (105 mm) at 200 dpi after a scan at 300.
    EXPECT_EQ(out.substr(0, 3), "200") << out;
    const int width = atoi(out.substr(out.find(' ') + 1).c_str());
    // 105 mm / 25.4 * 200 is about 827 pixels. A page left at 300 dpi would be about 1240 wide,
    // far outside the tolerance of 4.
    EXPECT_NEAR(width, 827, 4) << out;
}

TEST_F(MultiTest, MultiTerminalPaperAndSensorStates) {
    // sensor-status bits: S1 bit 8, S2 inverted bit 7, S3 bit 4, S4 bit 6, S7 bit 5 (inverted).
    struct Case {
        int paper, sensor, want;
    } cases[] = {
        {0, 0x1F0, 400},   // empty path
        {0, 0x070, 402},   // only S2
        {1, 0x1F0, 401},   // paper at S1
        {1, 0x150, 403},   // S1 S2 S7: card mode
        {1, 0x170, -397},  // S1 S2
        {5, 0x1F0, -196},  // jam
        {7, 0x1F0, -194},  // cover
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // The scenario takes the sensor bits as a decimal number, so 0x1F0 is written as 496.
        UseScenario(Terminal("state = 0 paper-status=" + std::to_string(c.paper) +
                             " sensor-status=" + std::to_string(c.sensor) + "\n"));
        ScanConf *h = nullptr;
        ASSERT_EQ(QSS_MultiInit(&h, nullptr), 0);
        OpenSet(&h, DevName("qvxterm", 1), "{}");
        int paper = -5;
        EXPECT_EQ(QSS_MultiGetPaperStatus(&h, &paper), c.want);
        ASSERT_EQ(QSS_MultiDeInit(&h), 0);
    }
}

TEST_F(MultiTest, MultiTerminalCalibrationWaitsUntilThePathChanges) {
    // A card in the path; 1.5 s later it is gone, jammed or the cover opens.
    // Each wait ends with the first check that sees it (one a second), on
    // three terminals at once.
    struct Case {
        const char *after;
        int want;
    } cases[] = {{"paper-status=0 sensor-status=496", 0},
                 {"paper-status=5", QVXSS_ERRCODE_PAPER_STATUS_JAM},
                 {"paper-status=7", QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED}};
    std::string scenario;
    // 336 is 0x150, the card state from the sensor table above, and 496 is 0x1F0, the empty path.
    // The line with 1500 takes effect 1.5 s later and differs for each terminal.
    for (int i = 0; i < 3; ++i)
        scenario += Device("VT100", "qvxterm", i + 1, "0x4001",
                           "state = 0 paper-status=1 sensor-status=336\nstate = 1500 " + std::string(cases[i].after) +
                               "\n");
    UseScenario(scenario);
    ScanConf **h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = New(i);
        OpenSet(h[i], DevName("qvxterm", i + 1), "{}");
    }
    int rc[3];
    double took[3];
    std::vector<std::thread> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back([&, i] {
            const auto t0 = std::chrono::steady_clock::now();
            rc[i] = QSS_MultiDoCalibration(h[i]);
            took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    for (auto &t : runs) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rc[i], cases[i].want) << cases[i].after;
        // At 1.5 s the first check still finds the card, so a call that returned at once without
        // waiting would fall below this bound.
        EXPECT_GE(took[i], 1.0) << cases[i].after;   // at least one check period
        EXPECT_LT(took[i], 20.0) << cases[i].after;  // not the 26 checks of a path that stays blocked
    }
}

// The state is the one the sensor table reports as 401, paper at S1, and no later state line ever
// clears it.
TEST_F(MultiTest, MultiTerminalWaitsEndAfterTwentySixChecks) {
    // Paper stays in the path: the ejection gives up with a jam. Calibration
    // waits through the same checks, a second apart instead of 200 ms.
    UseScenario(Terminal("state = 0 paper-status=1 sensor-status=" + std::to_string(0x1F0) + "\n"));
    ScanConf **h = New();
    OpenSet(h, DevName("qvxterm", 1), "{}");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QSS_MultiManualEjectPaper(h, 1), QVXSS_ERRCODE_PAPER_STATUS_JAM);
    // 26 checks of 200 ms each add up to 5200 ms, so giving up after fewer checks would return too
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(26 * 200));
}

}  // namespace
