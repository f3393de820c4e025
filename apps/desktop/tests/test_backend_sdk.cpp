// BackEnd over the real SDK on the simulated scanner: device list, batches
// with page notices through the signal pipe, jams, paper state, capabilities.
#include "backend.h"
#include "signalrouter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A sheet-fed card scanner, or with `adf` an ADF model.
std::string device(int address, const std::string& extra, bool adf = false) {
    // The address also goes into the serial, so two devices of one scenario differ. The extra text
    // comes last, so its page, fault or state lines fall under this device: device(2, sheets(1),
    // true) is a qvxadf model with serial S-2 and one page.
    return std::string("[device]\nbackend = ") + (adf ? "qvxadf" : "qvxsheet") + "\nbus = 3\naddress = " +
           std::to_string(address) + "\nvendor = quorvex\nproduct = " + (adf ? "0x1001" : "0x3001") +
           "\nserial = S-" + std::to_string(address) + "\nsources = " + (adf ? "ADF Front" : "Sheetfed Front") +
           "\n" + extra;
}

std::string sheets(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "page = generated size=Card seed=" + std::to_string(i) + "\n";
    return s;
}

// Each test gets its own BackEnd, folder and router, while the application object is shared by the
// suite. Page reports come back through router_ and become signals only while the event loop runs,
// so tests wait with qWaitFor after a scan.
class BackEndSdk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SignalRouter::install();
        // QCoreApplication keeps references to argc and argv, so they must outlive this function.
        // The object itself is left to live until the process ends.
        static int argc = 1;
        static char name[] = "test_backend_sdk";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvx-backend-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "out");
        setenv("HOME", (dir_ / "home").c_str(), 1);
        BackEnd_CPP = &backend_;
        router_ = std::make_unique<SignalRouter>();
        // backend_ is the context object: the lambda runs in its thread and the connection ends
        // with it. Only SIGRTMIN + 1 is passed on to sendCallbackSig.
        QObject::connect(router_.get(), &SignalRouter::delivered, &backend_, [](int s) {
            if (s == SIGRTMIN + 1) BackEnd_CPP->sendCallbackSig();
        });
    }
    void TearDown() override {
        backend_.closeScanner();
        backend_.deInit();
        BackEnd_CPP = nullptr;
        fs::remove_all(dir_);
    }
    void scenario(const std::string& text) {
        fs::path p = dir_ / "test.scn";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the variable names it.
        std::ofstream(p) << text;
        setenv("QVX_SIM_SCENARIO", p.c_str(), 1);
    }
    // Lists, opens the first device and sets plain gray JPEG pages into out/.
    void openFirst() {
        QString list = backend_.getDeviceList();
        ASSERT_FALSE(list.isEmpty());
        ASSERT_EQ(backend_.init(), 0);
        ASSERT_EQ(backend_.openScanner(list.split(',').first()), 0);
        // "pg-none-4" yields the names pg-0001.jpg, pg-0002.jpg and so on that the merge tests
        // spell out. The source fits the sheet-fed model, so that one must be listed first.
        std::string json = "{\"savepath\":\"" + (dir_ / "out").string() +
                           "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"gray\","
                           "\"imagefmt\":\"jpeg\",\"filename-format\":\"pg-none-4\"}";
        ASSERT_EQ(backend_.setProperty(QString::fromStdString(json)), 0);
    }

    fs::path dir_;
    BackEnd backend_;
    // Declared after backend_, so the router is destroyed before the object it delivers to.
    std::unique_ptr<SignalRouter> router_;
};

TEST_F(BackEndSdk, DeviceListJoinsNamesWithOneComma) {
    scenario(device(1, sheets(1)) + device(2, sheets(1), true));
    QString list = backend_.getDeviceList();
    QStringList names = list.split(',');
    // "a,,b" would split into three names and "a," into a name and an empty one, so the size and
    // the two empty checks together pin down a single separating comma.
    ASSERT_EQ(names.size(), 2) << list.toStdString();
    EXPECT_FALSE(names[0].isEmpty());
    EXPECT_FALSE(names[1].isEmpty());
    EXPECT_NE(names[0], names[1]);
}

TEST_F(BackEndSdk, NoDeviceGivesEmptyList) {
    scenario("# nothing on the bus\n");
    EXPECT_EQ(backend_.getDeviceList(), QString());
    EXPECT_EQ(backend_.isJpegtransfer("none"), 0);
}

TEST_F(BackEndSdk, EachWrittenPageGivesOneNotice) {
    scenario(device(1, sheets(3)));
    openFirst();
    // The spy has to exist before the scan, since it records only what is emitted after its
    // construction.
    QSignalSpy notices(&backend_, &BackEnd::sigshowCBInfo);
    EXPECT_EQ(backend_.starScan(0), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices.count() >= 3; }, 20000));
    // The wait ends at three or more; this check catches a surplus notice that has already
    // arrived. The argument is the running page count, hence 3 in the last one.
    ASSERT_EQ(notices.count(), 3);
    EXPECT_EQ(notices.last().at(0).toInt(), 3);
}

TEST_F(BackEndSdk, JamAfterTwoPagesGivesTwoNoticesAndTheJamCode) {
    // Four sheets with the fault at the third: pages 1 and 2 are still reported, while starScan
    // itself returns the jam's code.
    scenario(device(1, sheets(4) + "fault = 3 start jammed\n"));
    openFirst();
    QSignalSpy notices(&backend_, &BackEnd::sigshowCBInfo);
    EXPECT_EQ(backend_.starScan(0), -196);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices.count() >= 2; }, 20000));
    EXPECT_EQ(notices.count(), 2);
}

TEST_F(BackEndSdk, PaperLoopWaitsOutLoading) {
    // The paper status goes from 3 to 1 at 700; an answer of 3 would mean the loop returned during
    // loading.
    scenario(device(1, sheets(1) + "state = 0 paper-status=3\nstate = 700 paper-status=1\n"));
    openFirst();
    EXPECT_EQ(backend_.getPaperStatus_loop(), 1);
}

TEST_F(BackEndSdk, JpegTransferFollowsTheModel) {
    setenv("QVX_SIM_SCENARIO", QVX_SOURCE_DIR "/platform/sanesim/scenarios/models.scn", 1);
    QStringList names = backend_.getDeviceList().split(',');
    ASSERT_GE(names.size(), 2);
    ASSERT_EQ(backend_.init(), 0);
    // The flatbed model transfers JPEG, the card scanner does not.
    ASSERT_EQ(backend_.openScanner(names[0]), 0);
    EXPECT_EQ(backend_.isJpegtransfer(names[0]), 1);
    backend_.closeScanner();
    ASSERT_EQ(backend_.init(), 0);
    ASSERT_EQ(backend_.openScanner(names[1]), 0);
    EXPECT_EQ(backend_.isJpegtransfer(names[1]), 0);
}

TEST_F(BackEndSdk, MissingSdkFunctionsAnswerUnsupported) {
    scenario(device(1, sheets(1)));
    openFirst();
    // Answered by the SDK when it has calibration, else as an unsupported function.
    int r = backend_.doCalibration();
    EXPECT_TRUE(r == 0 || r == QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT) << r;
}

}  // namespace

namespace {

// Goes through a shell, which the quotes and "2>&1" of the callers need. Returns the exit status,
// or -1 when the command cannot be started or ends by a signal; a tool that is not installed gives
// the shell's 127.
int runTool(const std::string& cmd, std::string* out) {
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[512];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    int st = pclose(f);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(BackEndSdk, ScannedBatchMergesIntoAPdfOthersRead) {
    scenario(device(1, sheets(3)));
    openFirst();
    ASSERT_EQ(backend_.starScan(0), 0);
    QString pages = "pg-0001.jpg,0,pg-0002.jpg,0,pg-0003.jpg,0";
    ASSERT_EQ(backend_.mergeImg(pages, "doc", "PDF", "disable"), 0);
    std::string out, pdf = (dir_ / "out" / "doc.pdf").string();
    EXPECT_EQ(runTool("qpdf --check '" + pdf + "' 2>&1", &out), 0) << out;
    ASSERT_EQ(runTool("pdfinfo '" + pdf + "' 2>&1", &out), 0) << out;
    size_t at = out.find("Pages:");
    ASSERT_NE(at, std::string::npos) << out;
    // Six is the length of "Pages:"; atoi skips the blanks that follow and stops after the digits.
    EXPECT_EQ(std::atoi(out.c_str() + at + 6), 3) << out;
}

// A merge on the worker gives the file the blocking merge gives, reports once,
// and a second one is refused while it runs.
TEST_F(BackEndSdk, MergeOnTheWorkerGivesTheBlockingMergesFile) {
    scenario(device(1, sheets(3)));
    fs::path scan = dir_ / "home" / "Folivant" / "ScanDoc";
    fs::create_directories(scan);
    backend_.getHomePath(QString::fromStdString((dir_ / "home").string()));
    QString list = backend_.getDeviceList();
    ASSERT_FALSE(list.isEmpty());
    ASSERT_EQ(backend_.init(), 0);
    ASSERT_EQ(backend_.openScanner(list.split(',').first()), 0);
    std::string json = "{\"savepath\":\"" + scan.string() +
                       "\",\"source\":\"Sheetfed-Front\",\"resolution\":150,\"mode\":\"gray\","
                       "\"imagefmt\":\"jpeg\",\"filename-format\":\"pg-none-4\"}";
    ASSERT_EQ(backend_.setProperty(QString::fromStdString(json)), 0);
    ASSERT_EQ(backend_.starScan(0), 0);
    // A merge uses up its pages: each one gets them back.
    fs::path kept = dir_ / "kept";
    fs::create_directories(kept);
    for (auto& e : fs::directory_iterator(scan)) fs::copy_file(e.path(), kept / e.path().filename());
    auto restore = [&] {
        for (auto& e : fs::directory_iterator(kept))
            fs::copy_file(e.path(), scan / e.path().filename(), fs::copy_options::overwrite_existing);
    };
    const QString pages = "pg-0001.jpg,0,pg-0002.jpg,90,pg-0003.jpg,0";
    for (const char* fmt : {"MTIF", "PDF"}) {
        SCOPED_TRACE(fmt);
        std::string ext = std::string(fmt) == "PDF" ? ".pdf" : ".tif";
        // A file that is missing reads as an empty string, so plain is checked for content first;
        // otherwise two missing files would compare as equal.
        auto read = [&](const std::string& name) {
            std::ifstream in(scan / (name + ext), std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        restore();
        ASSERT_EQ(backend_.mergeImg(pages, "plain", fmt, "disable"), 0);
        std::string plain = read("plain");
        ASSERT_FALSE(plain.empty());
        restore();
        // Made after the blocking merge and anew for each format, so the count below covers the
        // worker's merge alone.
        QSignalSpy done(&backend_, &BackEnd::mergeFinished);
        ASSERT_EQ(backend_.mergeImgAsync(pages, "worker", fmt, "disable"), 0);
        // Asked at once, while the first merge still runs; the refusal must produce neither a
        // signal nor a file.
        EXPECT_EQ(backend_.mergeImgAsync(pages, "second", fmt, "disable"), -1);
        // The merge's own end, with a wall-time backstop only.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 120000));
        // One pass of the event loop lets a queued second report show up before the count is
        // checked.
        QTest::qWait(0);
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done[0][0].toInt(), 0);
        EXPECT_FALSE(backend_.mergeRunning());
        if (ext == ".tif") EXPECT_EQ(read("worker"), plain);
        else EXPECT_EQ(read("worker").size(), plain.size());  // the PDF carries its time of writing
        EXPECT_FALSE(fs::exists(scan / ("second" + ext)));
        // Its pages are used up, as the blocking merge's are.
        EXPECT_FALSE(fs::exists(scan / "pg-0002.jpg"));
    }
    // An unknown format word is reported through the signal too.
    QSignalSpy done(&backend_, &BackEnd::mergeFinished);
    // Here 0 says only that the job was taken; its result, -1, comes with the signal.
    ASSERT_EQ(backend_.mergeImgAsync(pages, "png", "PNG", "disable"), 0);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(done[0][0].toInt(), -1);
}

}  // namespace

namespace {

CB_INFO report(int status, const char* file) {
    // Fields not set here stay zero, and snprintf cuts a name that is too long for the array but
    // still terminates it.
    CB_INFO info{};
    info.Status = status;
    std::snprintf(info.szFileName, sizeof info.szFileName, "%s", file);
    return info;
}

// The page callback as the SDK's image thread calls it.
TEST_F(BackEndSdk, CallbackCountsKeptBlankPagesAndQueuesNamedFiles) {
    scenario("# no device\n");
    ASSERT_EQ(backend_.init(), 0);
    QSignalSpy blank(&backend_, &BackEnd::blankPage), notices(&backend_, &BackEnd::sigshowCBInfo),
        data(&backend_, &BackEnd::barcodeData);
    // The calls come from a thread that is not Qt's, and the signals are awaited in the test's own
    // thread. The counter the test expects: 303 raises it to 1, 301 without a file leaves it, 300
    // raises it to 2.
    std::thread sdk([] {
        mycallback(report(303, "/home/u/Folivant/ScanDoc/pg 0001.jpg"));
        mycallback(report(301, ""));
        mycallback(report(300, "/home/u/Folivant/ScanDoc/pg 0002.jpg"));
    });
    sdk.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return blank.count() == 1 && notices.count() == 1; }, 20000));
    EXPECT_EQ(blank.first().at(0).toString(), QString("/home/u/Folivant/ScanDoc/pg 0001.jpg"));
    // The blank page raised the counter without a notice of its own.
    EXPECT_EQ(notices.first().at(0).toInt(), 2);

    // In barcode mode every named file but a merged document is queued.
    backend_.barcodeMode(1);
    // 300 and -283 are queued and 302, the merged document, is not; a negative status does not
    // keep a named file out.
    std::thread batch([] {
        mycallback(report(300, "/s/a.jpg"));
        mycallback(report(302, "/s/doc.pdf"));
        mycallback(report(-283, "/s/broken.jpg"));
    });
    batch.join();
    backend_.barcodeMode(0);
    // Started only after the batch is queued and the mode is off again: files already queued must
    // still be reported, in the order they came.
    startRecognizeBarcode();
    EXPECT_TRUE(QTest::qWaitFor([&] { return data.count() >= 2; }, 20000));
    ASSERT_EQ(data.count(), 2);
    EXPECT_EQ(data[0].at(1).toString(), QString("a.jpg"));
    EXPECT_EQ(data[1].at(1).toString(), QString("broken.jpg"));
}

}  // namespace
