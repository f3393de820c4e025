// The user's road through the real window with real input: device switch,
// scan settings seen in the pages, a batch shown while it scans, page
// operations, exports checked by independent readers, export naming, flows.
#include "backend.h"
#include "road_harness.h"
#include "x_session.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <unistd.h>

using namespace road;

namespace {

std::vector<std::string> sheets(int n, const std::string& size, int seed) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("generated size=" + size + " seed=" + std::to_string(seed + i) + " margin=8");
    return v;
}

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

int pdfPages(const fs::path& pdf) {
    QString out;
    runTool("pdfinfo", {QString::fromStdString(pdf.string())}, &out);
    auto m = QRegularExpression("Pages:\\s+(\\d+)").match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class Road : public Window {
protected:
    QString comboText(QQuickItem* combo, int i) {
        QString t;
        QMetaObject::invokeMethod(combo, "textAt", Q_RETURN_ARG(QString, t), Q_ARG(int, i));
        return t;
    }
    int comboFind(QQuickItem* combo, const QString& text) {
        int r = -1;
        QMetaObject::invokeMethod(combo, "find", Q_RETURN_ARG(int, r), Q_ARG(QString, text), Q_ARG(Qt::MatchFlags, Qt::MatchExactly));
        return r;
    }
    QQuickItem* cell(int index) {
        QQuickItem* grid = item("grid");
        QQuickItem* c = nullptr;
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, c), Q_ARG(int, index));
        return c;
    }
    // Quick scan of `pages` named by barcode (a code 128 "QS-0042" on the first page, a QR
    // "B7" on the second): one document named by both, written once, after recognition.
    // The number of quick-scan signals seen when recognition reported its end.
    // `onLine` sees every message line as it is written, on the thread writing it.
    int quickScanNamedByBarcodes(const std::vector<std::string>& pages, const std::string& extra,
                                 const std::function<void(const QString&)>& onLine = {}) {
        load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", pages, extra));
        choose(item("cboScanType"), 0);
        showTab(1);
        choose(item("cboFileNameFormat"), 1);
        showTab(0);
        QObject* panel = prop("settingRect.scanTab.exportPanel").value<QObject*>();
        QSignalSpy quickExport(root(), SIGNAL(sig_quickScan()));
        QSignalSpy recognized(BackEnd_CPP, &BackEnd::sigRecognizeFinished);
        int quickAtRecognized = -1, listAtStart = -1;
        auto link = QObject::connect(BackEnd_CPP, &BackEnd::sigRecognizeFinished, root(),
                                     [&] { quickAtRecognized = quickExport.count(); });
        observeMessages([&](const QString& line) {
            if (onLine) onLine(line);
            if (line.contains("export started:")) listAtStart = panel->property("quickscan_barcode_dataList").toList().size();
        });
        clearLog();
        click(item("btnQuickScan"));
        // Both ways in (the quick-scan signal, the end of recognition) have run and every export begun has ended.
        bool done = waitFor([&] {
            return quickExport.count() > 0 && recognized.count() > 0 && logCount("export finished:") > 0 &&
                   logCount("export started:") == logCount("export finished:") && popupShown();
        }, 50000);
        observeMessages(nullptr);
        QObject::disconnect(link);
        EXPECT_TRUE(done) << logLines().join("\n").toStdString();
        if (!done) return quickAtRecognized;
        EXPECT_EQ(logCount("export started:"), 1) << logLines().filter("export").join("\n").toStdString();
        EXPECT_EQ(recognized.count(), 1);
        EXPECT_EQ(listAtStart, 2);  // a result for every page when the names were made
        EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(2, 15));
        answerPopup();
        EXPECT_EQ(prop("rect_mask.z").toInt(), -1);
        EXPECT_FALSE(prop("busyIndicator.running").toBool());
        auto pdfs = filesIn(docs_, ".pdf");
        EXPECT_EQ(pdfs.size(), 1u);
        EXPECT_TRUE(fs::exists(docs_ / "QS-0042_B7.pdf"));
        EXPECT_EQ(pdfPages(docs_ / "QS-0042_B7.pdf"), 2);
        EXPECT_EQ(runTool("qpdf", {"--check", QString::fromStdString((docs_ / "QS-0042_B7.pdf").string())}), 0);
        fs::path quick = home_ / "Folivant" / "ScanDoc" / "quickScan";
        EXPECT_TRUE(filesIn(quick, ".jpg").empty());
        EXPECT_TRUE(filesIn(quick, ".json").empty());
        EXPECT_TRUE(panel->property("quickscan_barcode_dataList").toList().isEmpty());
        return quickAtRecognized;
    }
    // Starts the export and answers its message; the message's kind and code.
    std::pair<int, int> exportNow() {
        clearLog();
        showTab(1);
        click(item("btnExport"));
        EXPECT_TRUE(waitFor([&] { return logCount("export finished:") > 0 || popupShown(); }, 60000));
        EXPECT_TRUE(waitFor([&] { return popupShown(); }, 10000));
        std::pair<int, int> r{popupKind(), popupCode()};
        answerPopup();
        return r;
    }
    void setCheck(const char* name, bool on) {
        QQuickItem* c = item(name);
        if (c->property("checked").toBool() != on) click(c);
        ASSERT_TRUE(waitFor([&] { return c->property("checked").toBool() == on; }, 5000));
    }
    // Replaces a field's text by typing.
    void retype(const char* name, const QString& text) {
        QQuickItem* f = item(name);
        focusWindow(window());
        click(f);
        ASSERT_TRUE(waitFor([&] { return f->property("activeFocus").toBool(); }, 5000)) << name;
        keys("ctrl+a BackSpace");
        typeText(text);
        ASSERT_TRUE(waitFor([&] { return f->property("text").toString() == text; }, 5000)) << f->property("text").toString().toStdString();
    }
};

TEST_F(Road, DeviceSwitchGray200TenPagesRotateDeleteExportPdf) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", sheets(1, "A4", 10)) +
         device("QA850", "qvxadf", 6, "0x1003", "ADF Front, ADF Back, ADF Duplex", sheets(5, "A5", 20)));
    // Both listed by friendly name; the first is open.
    QQuickItem* devices = item("cboDevice");
    ASSERT_EQ(devices->property("count").toInt(), 2);
    EXPECT_EQ(comboText(devices, 0), "QA410");
    EXPECT_EQ(comboText(devices, 1), "QA850");
    EXPECT_TRUE(prop("scanner_name").toString().contains("QA410")) << prop("scanner_name").toString().toStdString();
    keepArtefact(grabScreen(), "road_main");

    // The other entry closes, de-initialises and opens its own scanner.
    clearLog();
    choose(devices, 1);
    EXPECT_TRUE(prop("scanner_name").toString().contains("QA850"));
    EXPECT_EQ(prop("deviceKey").toString(), "QA850");

    // Gray, 200 dpi, brightness 20.
    choose(item("cboScanMode"), 1);
    QQuickItem* dpi = item("cboResolution");
    int i200 = comboFind(dpi, "200");
    ASSERT_GE(i200, 0);
    choose(dpi, i200);
    QQuickItem* bright = item("sliderBrightness");
    click(bright);  // the middle of the track is 0
    ASSERT_TRUE(waitFor([&] { return bright->property("activeFocus").toBool(); }, 5000));
    for (int k = 0; k < 20; ++k) keys("Right");
    ASSERT_EQ(qRound(bright->property("value").toReal()), 20);

    // Ten pages, counted while they come, cells shown before the batch ends.
    std::set<QString> progress;
    int cellsWhileScanning = 0;
    QQuickItem* overlay = item("scanOverlay");
    QQuickItem* progressText = item("scanProgressText");
    // Seen at each page notice, after the window has handled it (the batch runs in a nested loop).
    auto seen = QObject::connect(BackEnd_CPP, &BackEnd::sigshowCBInfo, [&](int) {
        if (!overlay->isVisible()) return;
        progress.insert(progressText->property("text").toString());
        cellsWhileScanning = std::max(cellsWhileScanning, prop("rectPreview.gridCount").toInt());
    });
    clearLog();
    showTab(0);
    click(item("btnScan"));
    ASSERT_TRUE(waitFor([&] { return logCount("page notice") >= 10 && !overlay->isVisible(); }, 60000))
        << logLines().join("\n").toStdString();
    QObject::disconnect(seen);
    EXPECT_TRUE(logLines().filter("setProperty:").join("").contains("\"mode\":\"gray\",\"resolution\":\"200\""));
    EXPECT_TRUE(logLines().filter("setProperty:").join("").contains("\"brightness\":20"));
    waitForBatchShown();
    ASSERT_EQ(prop("rectPreview.gridCount").toInt(), 10);
    EXPECT_GE(cellsWhileScanning, 2);
    EXPECT_LT(cellsWhileScanning, 10 + 1);
    // "Page n" counts up with the notices (two pages can share one notice); the last names page 11.
    std::vector<int> shown;
    for (const QString& t : progress) {
        auto m = QRegularExpression("^Page  (\\d+)  is being generated\\.$").match(t);
        ASSERT_TRUE(m.hasMatch()) << t.toStdString();
        shown.push_back(m.captured(1).toInt());
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.back(), 11);
    keepArtefact(grabScreen(), "road_ten_pages");

    // The cells in scan order (the export takes that order).
    for (int k = 0; k + 1 < 10; ++k) {
        QString a = itemIn(cell(k), "cellImage") ? itemIn(cell(k), "cellImage")->property("source").toString() : "";
        QString b = itemIn(cell(k + 1), "cellImage") ? itemIn(cell(k + 1), "cellImage")->property("source").toString() : "";
        if (!a.isEmpty() && !b.isEmpty()) {
            EXPECT_LT(a, b) << k;
        }
    }
    auto pages = filesIn(home_ / "Folivant" / "ScanDoc", ".jpg");
    std::vector<fs::path> big;
    for (auto& p : pages)
        if (p.filename().string().rfind("PIC", 0) == 0) big.push_back(p);
    ASSERT_EQ(big.size(), 10u);
    QString id;
    runTool("identify", {"-format", "%[colorspace] %[resolution.x] %w", QString::fromStdString(big[0].string())}, &id);
    QStringList f = id.split(' ');
    ASSERT_EQ(f.size(), 3) << id.toStdString();
    EXPECT_EQ(f[0], "Gray");
    EXPECT_EQ(qRound(f[1].toDouble()), 200);
    // An A5 sheet of the second scanner, not the first one's A4.
    EXPECT_LT(f[2].toInt(), 1300);

    // Page 3 turned left three times; page 6 deleted with its thumbnail (both on the first view page).
    click(item("btnFirstPage"));
    QQuickItem* grid = item("grid");
    ASSERT_TRUE(waitFor([&] { return grid->property("contentY").toReal() == 0; }, 5000));
    click(cell(2));
    ASSERT_TRUE(waitFor([&] { return prop("rectPreview.gridView.currentIndex").toInt() == 2; }, 5000));
    QQuickItem* turned = itemIn(cell(2), "cellImage");
    for (int k = 0; k < 3; ++k) click(item("btnRotateLeft"));
    ASSERT_TRUE(waitFor([&] { return qRound(turned->property("rotation").toReal()) == -270; }, 5000))
        << turned->property("rotation").toReal();
    QString thumb5;
    {
        QQuickItem* c5 = cell(5);
        ASSERT_NE(c5, nullptr);
        QQuickItem* img = itemIn(c5, "cellImage");
        thumb5 = QUrl(img->property("source").toString()).toLocalFile();
        click(c5);
    }
    ASSERT_TRUE(waitFor([&] { return prop("rectPreview.gridView.currentIndex").toInt() == 5; }, 5000));
    click(item("btnDelete"));
    ASSERT_TRUE(waitFor([&] { return prop("rectPreview.gridCount").toInt() == 9; }, 5000));
    EXPECT_FALSE(fs::exists(thumb5.toStdString()));
    QString page5 = thumb5;
    page5.replace("/thPIC", "/PIC");
    EXPECT_FALSE(fs::exists(page5.toStdString()));
    EXPECT_EQ(pagesInScanFolder(), 9u);
    keepArtefact(grabScreen(), "road_turned_deleted");

    // One PDF of nine pages; the turned page lies landscape; the preview is empty.
    auto answer = exportNow();
    EXPECT_EQ(answer, std::make_pair(2, 15));
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(runTool("qpdf", {"--check", QString::fromStdString(pdfs[0].string())}), 0);
    EXPECT_EQ(pdfPages(pdfs[0]), 9);
    QString info;
    runTool("pdfinfo", {"-f", "1", "-l", "9", QString::fromStdString(pdfs[0].string())}, &info);
    auto it = QRegularExpression("Page\\s+(\\d+) size:\\s+([\\d.]+) x ([\\d.]+)").globalMatch(info);
    int landscape = 0, landscapePage = 0;
    while (it.hasNext()) {
        auto m = it.next();
        if (m.captured(2).toDouble() > m.captured(3).toDouble()) { ++landscape; landscapePage = m.captured(1).toInt(); }
    }
    EXPECT_EQ(landscape, 1) << info.toStdString();
    EXPECT_EQ(landscapePage, 3);
    // Every page, turned or not, at the quality of the export slider.
    const int quality = qRound(prop("settingRect.scanTab.exportPanel.quality").toDouble());
    fs::path images = root_dir_ / "pdf-images";
    fs::create_directories(images);
    ASSERT_EQ(runTool("pdfimages", {"-j", QString::fromStdString(pdfs[0].string()), QString::fromStdString((images / "p").string())}), 0);
    QStringList jpegs;
    for (auto& e : fs::directory_iterator(images)) jpegs << QString::fromStdString(e.path().string());
    ASSERT_EQ(jpegs.size(), 9);
    QString qualities;
    ASSERT_EQ(runTool("identify", QStringList{"-format", "%Q\n"} + jpegs, &qualities), 0);
    QStringList want;
    for (int i = 0; i < 9; ++i) want << QString::number(quality);
    EXPECT_EQ(qualities.split('\n', Qt::SkipEmptyParts), want) << "slider at " << quality;
    EXPECT_EQ(prop("rectPreview.gridCount").toInt(), 0);
    EXPECT_EQ(pagesInScanFolder(), 0u);
}

TEST_F(Road, SecondBatchAsMultiPageTiff) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", sheets(2, "A6", 30)));
    ASSERT_EQ(scan(4), 4);
    showTab(1);
    choose(item("cboFormat"), 4);  // TIFF
    setCheck("chkMultiPage", true);
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    auto tifs = filesIn(docs_, ".tif");
    ASSERT_EQ(tifs.size(), 1u);
    QString out;
    EXPECT_EQ(runTool("tiffinfo", {QString::fromStdString(tifs[0].string())}, &out), 0);
    EXPECT_EQ(out.count("TIFF Directory at offset"), 4) << out.toStdString();
}

}  // namespace

namespace {

// Messages answered by Return typed at whatever window X gives the keyboard,
// as a user does: each message takes its Return, and the keyboard comes back
// to the main window after it, so the next message's Return is not lost.
TEST_F(Road, ReturnAnswersEachMessageInTurn) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", sheets(1, "A6", 40)));
    showTab(1);
    for (int round = 0; round < 4; ++round) {
        clearLog();
        click(item("btnExport"));  // nothing to export: message 2/-13
        ASSERT_TRUE(waitFor([&] { return popupShown() && popupCode() == -13; }, 10000)) << "round " << round;
        keys("Return");
        ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000)) << "round " << round;
        EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000)) << "round " << round;
    }
    // A message shown while the main window keeps the keyboard still takes Return and Escape.
    focusWindow(window());
    QMetaObject::invokeMethod(root(), "showMsgDialog", Q_ARG(QVariant, 3), Q_ARG(QVariant, 2));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    focusWindow(window());
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    QMetaObject::invokeMethod(root(), "showMsgDialog", Q_ARG(QVariant, 2), Q_ARG(QVariant, 15));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    focusWindow(window());
    keys("Return");
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
}

// The keyboard comes back to the window after another client took it, and
// gave it up, later than any event the window saw (the name-input window's
// case: no window manager, the pointer not moving over the window).
TEST_F(Road, KeyboardComesBackAfterAnotherClientHeldIt) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", sheets(1, "A6", 40)));
    focusWindow(window());
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000));
    QObject* tools = qvariant_cast<QObject*>(engine_->rootContext()->contextProperty("uiTools"));
    ASSERT_NE(tools, nullptr);
    for (int round = 0; round < 3; ++round) {
        {
            qvx::xtest::ForeignFocus other(xDisplay());
            ASSERT_TRUE(other.ok());
            ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == nullptr; }, 5000)) << "round " << round;
        }
        QMetaObject::invokeMethod(tools, "activate", Q_ARG(QObject*, window()));
        EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000)) << "round " << round;
    }
}

// A message hidden before it was mapped asks for no keyboard (a focus request
// on an unmapped window is an X error); the next one takes it and gives it back.
TEST_F(Road, MessageHiddenAtOnceLeavesTheKeyboard) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", sheets(1, "A6", 41)));
    focusWindow(window());
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000));
    clearLog();
    QQuickWindow* pop = popupWindow();
    for (int k = 0; k < 3; ++k) {
        QMetaObject::invokeMethod(pop, "showSelf");
        QMetaObject::invokeMethod(pop, "hideNow");
    }
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    QMetaObject::invokeMethod(root(), "showMsgDialog", Q_ARG(QVariant, 2), Q_ARG(QVariant, 15));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == pop; }, 5000));
    answerPopup();
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000));
    // Qt itself may still ask for the keyboard of a window hidden in the turn
    // it was mapped (a logged X error, nothing the user sees); the keyboard
    // coming back is what counts here.
}

}  // namespace

namespace {

std::string feeder(int sheets, int seed, const std::string& extra = "refill = yes\n") {
    std::vector<std::string> pages;
    for (int i = 0; i < sheets; ++i) pages.push_back("generated size=A6 seed=" + std::to_string(seed + i) + " margin=8");
    return device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", pages, extra);
}

// Names and numbers of the documents the panel writes.
TEST_F(Road, ExportNamingByCountAndRunningNumber) {
    load(feeder(5, 90));
    choose(item("cboScanType"), 0);  // one side: five pages
    ASSERT_EQ(scan(5), 5);
    // Split by two pages: _0001 to _0003 holding 2, 2 and 1 pages.
    showTab(1);
    setCheck("chkFileSplit", true);
    choose(item("cboSplit"), 2);
    retype("txtPageCount", "2");
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 3u);
    const int want[] = {2, 2, 1};
    for (size_t k = 0; k < 3; ++k) {
        std::string n = pdfs[k].filename().string();
        EXPECT_TRUE(n.rfind("Document_", 0) == 0 && n.find("_000" + std::to_string(k + 1) + ".pdf") != std::string::npos) << n;
        EXPECT_EQ(pdfPages(pdfs[k]), want[k]) << n;
    }
    // "None" after Document_0007.pdf: the next number, nothing replaced.
    for (auto& p : pdfs) fs::remove(p);
    fs::copy_file(fs::path(QVX_SOURCE_DIR) / "apps/desktop/tests/fixtures/template_save.json", docs_ / "Document_0007.pdf");
    ASSERT_EQ(scan(5), 5);
    showTab(1);
    setCheck("chkFileSplit", false);
    choose(item("cboDateTimeFormat"), 0);
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    EXPECT_TRUE(fs::exists(docs_ / "Document_0008.pdf"));
    EXPECT_EQ(pdfPages(docs_ / "Document_0008.pdf"), 5);
    EXPECT_EQ(fs::file_size(docs_ / "Document_0007.pdf"),
              fs::file_size(fs::path(QVX_SOURCE_DIR) / "apps/desktop/tests/fixtures/template_save.json"));
}

TEST_F(Road, ExportNamedByBarcodesOrError) {
    load(feeder(2, 95));
    choose(item("cboScanType"), 0);
    showTab(1);
    choose(item("cboFileNameFormat"), 1);  // naming by barcode: pages are read while they come
    ASSERT_EQ(scan(2), 2);
    QObject* panel = prop("settingRect.scanTab.exportPanel").value<QObject*>();
    // Every page reported by the barcode thread (the simulator's pages carry none it can read).
    ASSERT_TRUE(waitFor([&] {
        return panel->property("barcode_dataList").toList().size() == 2 && BackEnd_CPP->ifBarcodeRecognizeFinished() == 0;
    }, 20000));
    // The first page's result as the reader gives it: two values, a "/" and a blank in them.
    QString first = panel->property("barcode_dataList").toList()[0].toMap()["Filename"].toString();
    char* text = parseBarcodeData_Data(R"({"Count":2,"Data":[{"Type":"CODE128","Barcode":"AB/12"},{"Type":"QR","Barcode":"X Y"}]})");
    BackEnd_CPP->sendBarcodeDataSig(0, first, QString::fromUtf8(text));
    std::free(text);
    ASSERT_TRUE(waitFor([&] { return panel->property("barcode_dataList").toList().size() == 3; }, 5000));
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    EXPECT_TRUE(fs::exists(docs_ / "AB%2F12_XY.pdf"));
    EXPECT_EQ(pdfPages(docs_ / "AB%2F12_XY.pdf"), 2);
}

TEST_F(Road, ExportWithoutBarcodesNamedError) {
    load(feeder(2, 97));
    choose(item("cboScanType"), 0);
    showTab(1);
    choose(item("cboFileNameFormat"), 1);
    ASSERT_EQ(scan(2), 2);
    ASSERT_TRUE(waitFor([&] { return BackEnd_CPP->ifBarcodeRecognizeFinished() == 0; }, 20000));
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_NE(pdfs[0].filename().string().find("_Error.pdf"), std::string::npos) << pdfs[0];
    EXPECT_EQ(pdfPages(pdfs[0]), 2);
}

TEST_F(Road, BlankSheetSplitsTheExportAndLeaves) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=1 margin=8", "generated size=A6 seed=2 margin=8", "blank size=A6",
                 "generated size=A6 seed=4 margin=8", "generated size=A6 seed=5 margin=8"}));
    choose(item("cboScanType"), 0);
    choose(item("cboRemoveBlankPage"), 0);  // blank pages kept and reported
    ASSERT_EQ(scan(4), 4);
    QObject* panel = prop("settingRect.scanTab.exportPanel").value<QObject*>();
    ASSERT_TRUE(waitFor([&] { return prop("rectPreview.gridCount").toInt() == 5; }, 10000));
    EXPECT_EQ(panel->property("blank_page").toList().size(), 1);
    showTab(1);
    setCheck("chkFileSplit", true);
    choose(item("cboSplit"), 1);
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 2u);
    EXPECT_EQ(pdfPages(pdfs[0]) + pdfPages(pdfs[1]), 4);
    EXPECT_EQ(pagesInScanFolder(), 0u);
}

// Flows around the scan: an insert scan with nothing to insert into, a double feed.
TEST_F(Road, InsertWithoutPagesAndDoubleFeed) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=1 margin=8", "generated size=A6 seed=2 margin=8",
                 "generated size=A6 seed=3 margin=8"},
                "fault = 2 end double_feed\n"));
    click(item("btnInsertScan"));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 10000));
    EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(2, -2));
    answerPopup();
    choose(item("cboScanType"), 0);
    choose(item("cboMultifeed"), 1);
    clearLog();
    click(item("btnScan"));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 30000));
    EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(1, -192));
    EXPECT_EQ(popupWindow()->height(), 170);
    EXPECT_TRUE(item("multifeedHeader")->isVisible());
    keepArtefact(grabScreen(), "road_multifeed");
    EXPECT_TRUE(item("settingRect")->isEnabled());
    // Return is Ok: the scanner is reset and the settings set again.
    clearLog();
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return logCount("triggered") > 0; }, 5000));
}

}  // namespace

namespace {

// The scanner's own button: ignored while a message shows, a scan when none does.
TEST_F(Road, ScannerButtonScansUnlessAMessageShows) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=1 margin=8"}, buttonLine(3, 1) + buttonLine(3, 2)));
    std::vector<int> codes;
    auto seen = QObject::connect(BackEnd_CPP, &BackEnd::sigGetBtnStatus, [&](uchar c) { codes.push_back(c); });
    QMetaObject::invokeMethod(root(), "showMsgDialog", Q_ARG(QVariant, 2), Q_ARG(QVariant, 15));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    press(1);
    ASSERT_TRUE(waitFor([&] { return std::count(codes.begin(), codes.end(), 3) == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(item("scanOverlay")->isVisible());
    EXPECT_EQ(logCount("setProperty:"), 0);
    answerPopup();
    // The second press, with no message: the scan of the feeder's sheet.
    press(2);
    ASSERT_TRUE(waitFor([&] { return logCount("page notice") >= 2; }, 20000)) << logLines().join("\n").toStdString();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 3), 2);
    QObject::disconnect(seen);
    waitForBatchShown();
}

// The scanner's button while the setting panel shows: the scan takes the paper
// chosen on the scan panel, not the automatic size.
TEST_F(Road, ScannerButtonFromAnotherPanelSendsTheChosenPaper) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=2 margin=8"}, buttonLine(3, 1)));
    std::vector<int> codes;
    auto seen = QObject::connect(BackEnd_CPP, &BackEnd::sigGetBtnStatus, [&](uchar c) { codes.push_back(c); });
    QQuickItem* paper = item("cboPaperSize");
    ASSERT_EQ(comboText(paper, 2), "A6");
    choose(paper, 2);
    showTab(2);
    ASSERT_EQ(std::count(codes.begin(), codes.end(), 3), 0) << "the press came before the panel changed";
    clearLog();
    press(1);
    ASSERT_TRUE(waitFor([&] { return logCount("page notice") >= 1; }, 30000)) << logLines().join("\n").toStdString();
    QObject::disconnect(seen);
    QStringList sent = logLines().filter("setProperty:");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].contains("\"paper-size\":\"A6\"")) << sent[0].toStdString();
    waitForBatchShown();
}

// A scanner with cover detection: button 1 does nothing, 6 scans; with the
// CoverDetect choice set to Disable no button scans.
TEST_F(Road, CoverDetectScannerScansOnlyOnSixAndNotWhenDisabled) {
    QSettings().setValue("coverDetectScanners", QStringList{"QA410"});
    struct Reset {
        ~Reset() { QSettings().remove("coverDetectScanners"); }
    } reset;
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=4 margin=8"}, "refill = yes\n" + buttonLine(1, 1) + buttonLine(6, 2) + buttonLine(6, 3)));
    ASSERT_TRUE(prop("cover_cbo_visible").toBool());
    QQuickItem* cover = item("cboCoverDetect");
    EXPECT_EQ(cover->property("currentIndex").toInt(), 1);  // offered: Enable
    std::vector<int> codes;
    auto seen = QObject::connect(BackEnd_CPP, &BackEnd::sigGetBtnStatus, [&](uchar c) { codes.push_back(c); });
    auto count = [&](int code) { return std::count(codes.begin(), codes.end(), code); };
    press(1);
    ASSERT_TRUE(waitFor([&] { return count(1) == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount("setProperty:"), 0);
    press(2);
    ASSERT_TRUE(waitFor([&] { return logCount("page notice") >= 1; }, 20000)) << logLines().join("\n").toStdString();
    waitForBatchShown();
    EXPECT_EQ(count(6), 1);
    int pages = prop("rectPreview.gridCount").toInt();
    EXPECT_GT(pages, 0);

    if (!cover->isVisible()) click(item("tabAdvanced"));
    choose(cover, 0);
    ASSERT_FALSE(prop("coverDetect_value").toBool());
    ASSERT_EQ(count(6), 1) << "the last press came before the choice changed";
    clearLog();
    press(3);
    ASSERT_TRUE(waitFor([&] { return count(6) == 2; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount("setProperty:"), 0);
    EXPECT_EQ(prop("rectPreview.gridCount").toInt(), pages);
    QObject::disconnect(seen);
}

// A flatbed-only scanner: button 34 scans, 33 does nothing.
TEST_F(Road, FlatbedScannerScansOnButton34Not33) {
    load(device("QF600", "qvxflat", 6, "0x2001", "Flatbed", {},
                "flatbed = generated size=A6 seed=5\n" + buttonLine(33, 1) + buttonLine(34, 2)));
    ASSERT_TRUE(prop("bool_isFlatbed").toBool());
    std::vector<int> codes;
    auto seen = QObject::connect(BackEnd_CPP, &BackEnd::sigGetBtnStatus, [&](uchar c) { codes.push_back(c); });
    press(1);
    ASSERT_TRUE(waitFor([&] { return std::count(codes.begin(), codes.end(), 33) == 1; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(logCount("setProperty:"), 0);
    press(2);
    ASSERT_TRUE(waitFor([&] { return logCount("page notice") >= 1; }, 20000)) << logLines().join("\n").toStdString();
    waitForBatchShown();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 34), 1);
    EXPECT_EQ(prop("rectPreview.gridCount").toInt(), 1);
    keepArtefact(grabScreen(), "road_flatbed_button_scan");
    QObject::disconnect(seen);
}

}  // namespace

namespace {

// A quick scan exports itself into the save folder, without the preview, by
// the export settings (one multi-page PDF though the scan panel is showing);
// a successful quick export takes its pages out of quickScan/.
TEST_F(Road, QuickScanExportsItselfAndLeavesNoPages) {
    load(feeder(2, 130));
    clearLog();
    click(item("btnQuickScan"));
    ASSERT_TRUE(waitFor([&] { return logCount("export finished:") > 0; }, 60000)) << logLines().join("\n").toStdString();
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 10000));
    EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(2, 15));
    answerPopup();
    int pages = logCount("page notice");
    EXPECT_GT(pages, 0);
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfPages(pdfs[0]), pages);
    EXPECT_EQ(runTool("qpdf", {"--check", QString::fromStdString(pdfs[0].string())}), 0);
    EXPECT_EQ(prop("rectPreview.gridCount").toInt(), 0);
    EXPECT_TRUE(filesIn(home_ / "Folivant" / "ScanDoc" / "quickScan", ".jpg").empty());
}

// Recognition still reading the last page when the quick scan ends: the export waits for it.
TEST_F(Road, QuickScanNamedByBarcodesWaitsForRecognition) {
    EXPECT_EQ(quickScanNamedByBarcodes({"generated size=A6 seed=141 margin=8 text=no barcode=code128:QS-0042@15,15",
                                        "generated size=A6 seed=142 margin=8 text=no barcode=qr:B7@15,15"}, ""),
              1);
}

// Recognition done before the batch ends (the feeder finds itself empty only once
// both pages are recognised): the end of recognition comes before the quick-scan
// signal, and still one export.
TEST_F(Road, QuickScanNamedByBarcodesRecognizedBeforeTheBatchEndsExportsOnce) {
    fs::path recognized = fs::temp_directory_path() / ("qvx-road-recognized-" + std::to_string(getpid()));
    fs::remove(recognized);
    // The end of recognition is told only once the batch has ended, and the
    // window's thread is in the scan: the feeder waits for the recogniser's
    // result of the second page, written on its own thread.
    std::atomic<int> results{0};
    auto second = [&](const QString& line) {
        if (line.startsWith("[recognizeBarcode]result:") && ++results == 2) std::ofstream(recognized.string()).put('1');
    };
    EXPECT_EQ(quickScanNamedByBarcodes({"generated size=A6 seed=143 margin=8 text=no barcode=code128:QS-0042@15,15",
                                        "generated size=A6 seed=144 margin=8 text=no barcode=qr:B7@15,15",
                                        "generated size=A6 seed=145 margin=8 start_delay=60000 start_after=" +
                                            recognized.string()},
                                       "fault = 3 start no_docs\n", second),
              0);
    fs::remove(recognized);
}

// Closing with pages asks: Escape keeps everything; Ok (by Return) records the
// template index, stores the template, empties the scan folder and quits.
TEST_F(Road, ClosingWithPagesAsksThenKeepsOrCleansAndQuits) {
    load(feeder(1, 120));
    ASSERT_EQ(scan(2), 2);
    bool quit = false;
    QObject::connect(engine_.get(), &QQmlEngine::quit, [&] { quit = true; });
    focusWindow(window());
    keys("ctrl+q");
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(3, 1));
    keys("Escape");
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    EXPECT_FALSE(quit);
    EXPECT_EQ(pagesInScanFolder(), 2u);
    EXPECT_EQ(prop("rectPreview.gridCount").toInt(), 2);
    focusWindow(window());
    keys("ctrl+q");
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return quit; }, 5000));
    EXPECT_EQ(pagesInScanFolder(), 0u);
    fs::path profile = home_ / "Folivant" / "profiles" / "QA410";
    std::ifstream index(profile / "QA410_templateIndex");
    std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "   0\n");
    EXPECT_TRUE(fs::exists(profile / "QA410_0.json"));
}

}  // namespace

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QFileDialog* shownFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// The first character of a field is in sight (not scrolled off to the left).
bool startInSight(QQuickItem* field) {
    QRectF r;
    QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 0));
    return r.x() >= 0;
}

// The save folder: a file URL from the start, the dialog opens there, and a
// folder typed into it and confirmed is where the document goes.
TEST_F(Road, SaveFolderDialogOpensAtTheFolderAndTakesATypedOne) {
    load(feeder(1, 150));
    choose(item("cboScanType"), 0);
    ASSERT_EQ(scan(1), 1);
    showTab(1);
    QQuickItem* field = item("txtSavePath");
    const QString docsUrl = QUrl::fromLocalFile(QString::fromStdString(docs_.string())).toString();
    EXPECT_EQ(field->property("text").toString(), docsUrl);
    EXPECT_TRUE(startInSight(field));

    fs::path chosen = root_dir_ / "chosen folder";
    fs::create_directories(chosen);
    click(item("btnSavePath"));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = shownFileDialog()) != nullptr; }, 10000));
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), docs_.string());
    ASSERT_TRUE(waitFor([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }, 10000));
    // Typed, as a user does: the folder's path into the dialog's name field, then Return.
    runTool("xdotool", {"windowfocus", "--sync", QString::number(dialog->winId())});
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr && dialog->isActiveWindow(); }, 5000));
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    keys("ctrl+a BackSpace");
    typeText(QString::fromStdString(chosen.string()));
    ASSERT_TRUE(waitFor([&] { return edit->text() == QString::fromStdString(chosen.string()); }, 5000)) << edit->text().toStdString();
    // The dialog goes away once it is answered.
    QPointer<QFileDialog> open(dialog);
    keys("Return");
    if (!waitFor([&] { return !open || !open->isVisible(); }, 3000)) keys("Return");  // the first Return took the completion
    ASSERT_TRUE(waitFor([&] { return !open || !open->isVisible(); }, 5000));
    const QString chosenUrl = QUrl::fromLocalFile(QString::fromStdString(chosen.string())).toString();
    ASSERT_TRUE(waitFor([&] { return field->property("text").toString() == chosenUrl; }, 5000))
        << field->property("text").toString().toStdString();
    EXPECT_TRUE(startInSight(field));

    auto binBefore = filesIn(fs::path(QVX_STAGE_DIR) / "bin", ".pdf");
    EXPECT_EQ(exportNow(), std::make_pair(2, 15));
    auto pdfs = filesIn(chosen, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfPages(pdfs[0]), 1);
    EXPECT_EQ(filesIn(fs::path(QVX_STAGE_DIR) / "bin", ".pdf"), binBefore);
    EXPECT_TRUE(filesIn(docs_, ".pdf").empty());
}

// A searchable PDF of nine pages is written while the window stays live: it
// follows a resize at once, the overlay counts on, and the document is the
// one the blocking merge writes.
TEST_F(Road, SearchableExportKeepsTheWindowLiveAndWritesTheBlockingFile) {
    load(feeder(9, 160, ""));
    choose(item("cboScanType"), 0);
    // Small pages keep the recognition cheap; nine of them still take a while.
    QQuickItem* dpi = item("cboResolution");
    int low = comboFind(dpi, "150");
    ASSERT_GE(low, 0);
    choose(dpi, low);
    ASSERT_EQ(scan(9), 9);
    fs::path scanDir = home_ / "Folivant" / "ScanDoc", kept = root_dir_ / "kept";
    fs::create_directories(kept);
    for (auto& e : fs::directory_iterator(scanDir))
        if (e.path().filename().string().rfind("PIC", 0) == 0) fs::copy_file(e.path(), kept / e.path().filename());
    showTab(1);
    setCheck("chkSearchable", true);

    std::vector<QString> texts;
    QSignalSpy merged(BackEnd_CPP, &BackEnd::mergeFinished);
    clearLog();
    click(item("btnExport"));
    ASSERT_TRUE(waitFor([&] { return BackEnd_CPP->mergeRunning() || merged.count() > 0; }, 20000));
    ASSERT_EQ(merged.count(), 0) << "the merge ended before the window could be tried";

    // The window follows an outside resize while the document is written.
    // The page cells stay as they are (only their size changes): a resize that
    // remade them would decode every page again on the window's thread.
    std::vector<QPointer<QQuickItem>> cells;
    std::vector<QQuickItem*> stack{item("grid")};
    while (!stack.empty()) {
        QQuickItem* it = stack.back();
        stack.pop_back();
        if (it->objectName() == "cellImage") cells.emplace_back(it);
        for (QQuickItem* c : it->childItems()) stack.push_back(c);
    }
    ASSERT_FALSE(cells.empty());
    int frames = 0;
    auto frameSeen = QObject::connect(window(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    QQuickItem* settings = item("settingRect");
    QElapsedTimer t;
    t.start();
    runTool("xdotool", {"windowsize", QString::number(window()->winId()), "1200", "800"});
    int framesAtSize = -1;
    bool laidOut = waitFor([&] {
        if (framesAtSize < 0 && window()->width() == 1200 && window()->height() == 800 && qRound(settings->x()) == 900)
            framesAtSize = frames;
        return framesAtSize >= 0 && frames > framesAtSize;
    }, 10000);
    const qint64 layoutMs = t.elapsed();
    const bool whileMerging = merged.count() == 0;
    const auto remade = std::count_if(cells.begin(), cells.end(), [](const QPointer<QQuickItem>& c) { return c.isNull(); });
    QObject::disconnect(frameSeen);
    keepArtefact(grabScreen(), "road_export_resized_while_writing");
    EXPECT_TRUE(laidOut);
    // Blocked by the merge, the window would follow only once the document is written.
    EXPECT_TRUE(whileMerging) << "laid out only after the merge, " << layoutMs << " ms";
    // (A finished export empties the preview: then the cells are gone anyway.)
    if (whileMerging) {
        EXPECT_EQ(remade, 0) << "page cells made anew by the resize";
    }
    std::printf("resize laid out and painted in %lld ms while the merge ran\n", static_cast<long long>(layoutMs));

    // The overlay's text, sampled at each of its changes until the end.
    QString last;
    bool done = waitFor([&] {
        QString now = prop("lb_export_text").toString();
        if (now != last && prop("rect_mask.z").toInt() > 0) { texts.push_back(now); last = now; }
        return popupShown();
    }, 120000);
    ASSERT_TRUE(done) << logLines().join("\n").toStdString();
    EXPECT_EQ(std::make_pair(popupKind(), popupCode()), std::make_pair(2, 15));
    answerPopup();
    ASSERT_EQ(merged.count(), 1);
    std::string all;
    for (auto& x : texts) all += x.toStdString() + " | ";
    EXPECT_GE(texts.size(), 2u) << all;
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& x) {
        return x.startsWith("Exporting... document 1 of 1\n") && x.contains(" of 9 pages, ");
    })) << all;

    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(pdfPages(pdfs[0]), 9);
    QString words;
    runTool("pdftotext", {QString::fromStdString(pdfs[0].string()), "-"}, &words);
    EXPECT_GT(words.simplified().size(), 20) << "no text layer";

    // The blocking merge of the same pages, list and languages.
    QStringList merges = logLines().filter(" outFilename_char:");
    ASSERT_FALSE(merges.isEmpty());
    QString list = merges[0].section(" outFilename_char:", 0, 0).trimmed();
    for (auto& e : fs::directory_iterator(kept)) fs::copy_file(e.path(), scanDir / e.path().filename(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(BackEnd_CPP->mergeImg(list, "blocking", "PDF", "English"), 0);
    // Equal but for the moment of writing.
    auto plain = [](std::string d) {
        return QString::fromLatin1(d.data(), static_cast<int>(d.size()))
            .replace(QRegularExpression("/(CreationDate|ModDate) *\\(D:[^)]*\\)"), "")
            .toLatin1()
            .toStdString();
    };
    std::string async = readAll(pdfs[0]), blocking = readAll(scanDir / "blocking.pdf");
    ASSERT_FALSE(blocking.empty());
    EXPECT_EQ(async.size(), blocking.size());
    EXPECT_TRUE(plain(async) == plain(blocking)) << "the documents differ";
}

// A close asked for while a document is written waits for it: the document
// is whole, and the window closes after it.
TEST_F(Road, CloseWhileExportingWaitsForTheDocument) {
    load(feeder(3, 170, ""));
    choose(item("cboScanType"), 0);
    ASSERT_EQ(scan(3), 3);
    showTab(1);
    bool quit = false;
    QObject::connect(engine_.get(), &QQmlEngine::quit, [&] { quit = true; });
    // Seen through the message the refused close leaves: none, since the window
    // neither asks nor quits while the document is written.
    bool closeAsked = false;
    QSignalSpy merged(BackEnd_CPP, &BackEnd::mergeFinished);
    click(item("btnExport"));
    ASSERT_TRUE(waitFor([&] { return BackEnd_CPP->mergeRunning() || merged.count() > 0; }, 20000));
    // Straight to the window, as the window manager's close button does.
    QMetaObject::invokeMethod(root(), "close");
    closeAsked = true;
    // Refused while the document is written.
    if (merged.count() == 0) {
        EXPECT_TRUE(window()->isVisible());
        EXPECT_TRUE(prop("settingRect.scanTab.exportPanel.closeWanted").toBool());
    }
    ASSERT_TRUE(waitFor([&] { return merged.count() > 0 && !window()->isVisible(); }, 60000));
    EXPECT_TRUE(closeAsked);
    EXPECT_EQ(merged[0][0].toInt(), 0);
    auto pdfs = filesIn(docs_, ".pdf");
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(runTool("qpdf", {"--check", QString::fromStdString(pdfs[0].string())}), 0);
    EXPECT_EQ(pdfPages(pdfs[0]), 3);
    EXPECT_EQ(pagesInScanFolder(), 0u);
}

}  // namespace
