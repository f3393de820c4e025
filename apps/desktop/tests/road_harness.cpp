// Process set-up of the window tests: Xvfb, the application, the program's
// objects and threads; per test a home, a scenario and the loaded window.
#include "road_harness.h"

#include "backend.h"
#include "devicecapjson.h"
#include "editjson.h"
#include "signalrouter.h"
#include "startup.h"
#include "uitools.h"
#include "wiring.h"
#include "x_session.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QStyleHints>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <fstream>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

#ifndef QVX_ROAD_SCREEN
#define QVX_ROAD_SCREEN "1280x1024"
#endif

namespace road {

namespace {

QMutex logMutex;
QStringList logged;
QtMessageHandler previousHandler = nullptr;

std::function<void(const QString&)> messageObserver;
QStringList documentFaults;  // warnings of the documents, kept across clearLog

void captureMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (messageObserver) messageObserver(msg);
    {
        QMutexLocker lk(&logMutex);
        logged << msg;
        if (msg.startsWith("qrc:/qml/")) documentFaults << msg;
    }
    if (previousHandler) previousHandler(type, ctx, msg);
}

// Counts the input events the application receives, so real input is awaited.
class InputCounter : public QObject {
public:
    int releases = 0;
    int keyReleases = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        // Each event reaches the filter once per receiver; count it at its window.
        if (qobject_cast<QWindow*>(o)) {
            if (e->type() == QEvent::MouseButtonRelease) ++releases;
            if (e->type() == QEvent::KeyRelease) ++keyReleases;
        }
        return false;
    }
};

struct Process {
    std::unique_ptr<qvx::xtest::Xvfb> xvfb = std::make_unique<qvx::xtest::Xvfb>();
    std::unique_ptr<QApplication> app;
    std::unique_ptr<SignalRouter> router;
    EditJSON* editJson = nullptr;
    BackEnd* backEnd = nullptr;
    deviceCapJSON* deviceCap = nullptr;
    UiTools* uiTools = nullptr;
    InputCounter* input = nullptr;
    QTranslator* translator = nullptr;
    fs::path runtime;
};
Process* proc = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(startProcess()); }
    void TearDown() override { stopProcess(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

QObject* findNamed(QObject* top, const QString& name, std::set<QObject*>& seen) {
    if (!top || !seen.insert(top).second) return nullptr;
    if (top->objectName() == name) return top;
    if (auto* w = qobject_cast<QQuickWindow*>(top))
        if (QObject* f = findNamed(w->contentItem(), name, seen)) return f;
    if (auto* it = qobject_cast<QQuickItem*>(top))
        for (QQuickItem* c : it->childItems())
            if (QObject* f = findNamed(c, name, seen)) return f;
    for (QObject* c : top->children())
        if (QObject* f = findNamed(c, name, seen)) return f;
    return nullptr;
}

}  // namespace

bool startProcess() {
    proc = new Process;
    if (!proc->xvfb->start(QVX_ROAD_SCREEN)) return false;
    proc->runtime = fs::temp_directory_path() / ("qvx-road-" + std::to_string(getpid()));
    fs::create_directories(proc->runtime / "xdg");
    fs::permissions(proc->runtime / "xdg", fs::perms::owner_all, fs::perm_options::replace);
    setenv("DISPLAY", proc->xvfb->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    setenv("XDG_RUNTIME_DIR", (proc->runtime / "xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (proc->runtime / "config").c_str(), 1);
    // Under AddressSanitizer a decoding worker forked while another thread
    // allocates can inherit a held allocator lock and stall until its request
    // bound; a short bound keeps the barcode pages' waits short.
    setenv("SYMBREAD_ZXING_TIMEOUT_MS", "5000", 1);
    // The program runs with its bin folder as working folder.
    if (chdir((std::string(QVX_STAGE_DIR) + "/bin").c_str()) != 0) return false;
    previousHandler = qInstallMessageHandler(captureMessage);
    SignalRouter::install();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    static int argc = 1;
    static char name[] = "folivant2";
    static char* argv[] = {name, nullptr};
    proc->app = std::make_unique<QApplication>(argc, argv);
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QApplication::setFont(font);
    QCoreApplication::setOrganizationName("Quorvex");
    QCoreApplication::setOrganizationDomain("quorvex.example");
    QCoreApplication::setApplicationName("Folivant");
    proc->editJson = new EditJSON;
    proc->backEnd = new BackEnd;
    proc->deviceCap = new deviceCapJSON;
    proc->uiTools = new UiTools;
    BackEnd_CPP = proc->backEnd;
    proc->router = std::make_unique<SignalRouter>();
    folivant::routeSignals(*proc->router, {proc->editJson, proc->backEnd, proc->deviceCap, proc->uiTools});
    proc->input = new InputCounter;
    proc->app->installEventFilter(proc->input);
    startGetBtnStatus();
    startRecognizeBarcode();
    return true;
}

void stopProcess() {
    stopGetBtnStatus();
    // Windows go before their server does.
    proc->router.reset();
    std::error_code ec;
    fs::remove_all(proc->runtime, ec);
    // The application and its objects stay: the barcode thread runs until the process ends.
    proc->app.reset();
    proc->xvfb.reset();
}

void observeMessages(std::function<void(const QString&)> fn) { messageObserver = std::move(fn); }

std::string xDisplay() { return proc->xvfb->display(); }

QStringList logLines() {
    QMutexLocker lk(&logMutex);
    return logged;
}

void clearLog() {
    QMutexLocker lk(&logMutex);
    logged.clear();
}

int logCount(const QString& text) {
    QMutexLocker lk(&logMutex);
    int n = 0;
    for (const QString& l : logged)
        if (l.contains(text)) ++n;
    return n;
}

namespace {
// CPU time of the window's thread (the one that waits here), in ms: the
// other threads' work must not use up a wait for the window.
qint64 cpuMs() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}
}  // namespace

bool waitFor(const std::function<bool()>& pred, int ms) {
    // The bound is work, not time: the wait fails once the window's thread
    // has spent `ms` of CPU on it as well as `ms` of time, so a machine that
    // gives it a fraction of a core stretches the wait. The wall-time backstop catches
    // a process that waits on nothing.
    QElapsedTimer wall;
    wall.start();
    const qint64 cpu0 = cpuMs();
    const qint64 backstop = 6LL * ms;
    while (!pred()) {
        const qint64 t = wall.elapsed();
        if ((t > ms && cpuMs() - cpu0 > ms) || t > backstop) return pred();
        QTest::qWait(5);
    }
    return true;
}

int runTool(const QString& program, const QStringList& args, QString* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) return -1;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::string keepArtefact(const QImage& image, const std::string& name) {
    fs::path dir = fs::path(QVX_BINARY_DIR) / "tests" / "artefacts";
    fs::create_directories(dir);
    std::string file = (dir / (name + ".png")).string();
    image.save(QString::fromStdString(file), "PNG", 90);  // light compression: quick to write
    return file;
}

std::string device(const std::string& model, const std::string& backend, int address, const std::string& product,
                   const std::string& sources, const std::vector<std::string>& pages, const std::string& extra) {
    std::string s = "[device]\nmodel = " + model + "\nbackend = " + backend + "\nbus = 1\naddress = " +
                    std::to_string(address) + "\nvendor = quorvex\nproduct = " + product + "\nserial = " + model +
                    "-1\nsources = " + sources + "\n" + extra;
    for (const auto& p : pages) s += "page = " + p + "\n";
    return s + "\n";
}

void Window::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? std::string(info->test_suite_name()) + "-" + info->name() : "bench";
    for (char& c : tag)
        if (c == '/') c = '_';
    root_dir_ = fs::temp_directory_path() / ("qvx-road-" + std::to_string(getpid()) + "-" + tag);
    fs::remove_all(root_dir_);
    // A blank and a quote in the home folder.
    home_ = root_dir_ / "ho\"me x";
    user_ = root_dir_ / "用户 u";
    docs_ = user_ / "Documents";
    fs::create_directories(home_);
    fs::create_directories(docs_);
    setenv("FOLIVANT_TEST_HOME", home_.c_str(), 1);
    setenv("HOME", user_.c_str(), 1);
    folivant::prepareScanFolders(folivant::homeFolder());
    proc->editJson->userPath(folivant::homeFolder());
    proc->backEnd->getHomePath(folivant::homeFolder());
    clearLog();
    QMutexLocker lk(&logMutex);
    documentFaults.clear();
}

void Window::TearDown() {
    // No script error or binding fault of the documents went by.
    QStringList faults;
    {
        QMutexLocker lk(&logMutex);
        faults.swap(documentFaults);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
    engine_.reset();
    proc->backEnd->closeScanner();
    proc->backEnd->deInit();
    std::error_code ec;
    fs::remove_all(root_dir_, ec);
}

void Window::load(const std::string& scenario, const std::string& language) {
    fs::path scn = root_dir_ / "road.scn";
    std::ofstream(scn) << scenario;
    setenv("QVX_SIM_SCENARIO", scn.c_str(), 1);
    if (proc->translator) {
        QCoreApplication::removeTranslator(proc->translator);
        delete proc->translator;
    }
    proc->translator = new QTranslator;
    ASSERT_TRUE(proc->translator->load(QString::fromStdString(":/qm/StringTable_" + language)));
    QCoreApplication::installTranslator(proc->translator);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    folivant::publish(*engine_, {proc->editJson, proc->backEnd, proc->deviceCap, proc->uiTools});
    engine_->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    ASSERT_FALSE(engine_->rootObjects().isEmpty());
    root_ = engine_->rootObjects().first();
    ASSERT_TRUE(waitFor([&] { return window()->isExposed(); }, 20000));
    // The start-up flash of the message window is over, without a refused X request.
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
    EXPECT_EQ(logLines().filter("XCB error").join("\n").toStdString(), "");
}

QQuickWindow* Window::window() const { return qobject_cast<QQuickWindow*>(root_.data()); }

QQuickWindow* Window::popupWindow() const {
    std::set<QObject*> seen;
    return qobject_cast<QQuickWindow*>(findNamed(root_, "popup", seen));
}

QQuickItem* Window::itemIn(QQuickItem* top, const QString& name) const {
    std::set<QObject*> seen;
    return qobject_cast<QQuickItem*>(findNamed(top, name, seen));
}

QQuickItem* Window::item(const QString& name) const {
    std::set<QObject*> seen;
    if (auto* it = qobject_cast<QQuickItem*>(findNamed(window()->contentItem(), name, seen))) return it;
    if (QQuickWindow* p = popupWindow()) return itemIn(p->contentItem(), name);
    return nullptr;
}

QVariant Window::prop(const char* path) const {
    QObject* o = root_;
    QStringList parts = QString::fromLatin1(path).split('.');
    QVariant v;
    for (int i = 0; i < parts.size(); ++i) {
        if (!o) return {};
        v = o->property(parts[i].toLatin1().constData());
        if (i + 1 < parts.size()) o = v.value<QObject*>();
    }
    return v;
}

QVariant Window::call(QObject* target, const char* function, const QVariantList& a) {
    QVariant ret;
    QGenericArgument g[4];
    for (int i = 0; i < a.size() && i < 4; ++i) g[i] = Q_ARG(QVariant, a[i]);
    QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, ret), g[0], g[1], g[2], g[3]);
    return ret;
}

void Window::scrollIntoView(QQuickItem* it) {
    for (QQuickItem* a = it->parentItem(); a; a = a->parentItem()) {
        // Views the user cannot flick (the preview grid) are paged by their own buttons.
        if (!a->inherits("QQuickFlickable") || !a->property("interactive").toBool()) continue;
        qreal y = it->mapToItem(a, QPointF(0, 0)).y();
        qreal view = a->height(), h = it->height();
        if (y >= 0 && y + h <= view) continue;
        qreal cy = a->property("contentY").toReal();
        qreal max = std::max<qreal>(0, a->property("contentHeight").toReal() - view);
        qreal want = std::clamp(cy + y - (view - h) / 2, qreal(0), max);
        a->setProperty("contentY", want);
        QCoreApplication::processEvents();
    }
}

QPointF Window::centre(QQuickItem* it) { return it->mapToGlobal(QPointF(it->width() / 2, it->height() / 2)); }

void Window::clickAt(int x, int y) {
    // A second click on the same spot within the double-click time would be a
    // double click: the next click lands a few pixels aside, or waits that time out.
    static QElapsedTimer since;
    static QPoint last(-100, -100);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (since.isValid() && since.elapsed() < interval && (QPoint(x, y) - last).manhattanLength() < 8)
        QTest::qWait(interval - static_cast<int>(since.elapsed()) + 20);
    last = QPoint(x, y);
    int before = proc->input->releases;
    // The server takes the test input in order: the move lands before the click.
    runTool("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    waitFor([&] { return proc->input->releases > before; }, 5000);
    since.start();
}

void Window::settle() {
    // Positioners and layouts place their items when the next frame is prepared.
    QQuickWindow* w = it_window_ ? it_window_ : window();
    int frames = 0;
    auto c = QObject::connect(w, &QQuickWindow::frameSwapped, [&] { ++frames; });
    w->update();
    waitFor([&] { return frames > 0; }, 2000);
    QObject::disconnect(c);
}

void Window::click(QQuickItem* it) {
    ASSERT_NE(it, nullptr);
    it_window_ = it->window();
    settle();
    it_window_ = nullptr;
    scrollIntoView(it);
    QPointF c = centre(it);
    clickAt(static_cast<int>(c.x()), static_cast<int>(c.y()));
}

void Window::focusWindow(QQuickWindow* w) {
    runTool("xdotool", {"windowfocus", "--sync", QString::number(w->winId())});
    waitFor([&] { return w->isActive(); }, 5000);
}

void Window::keys(const QString& k) {
    int before = proc->input->keyReleases;
    runTool("xdotool", QStringList{"key"} + k.split(' '));
    waitFor([&] { return proc->input->keyReleases > before; }, 3000);
}

void Window::typeText(const QString& text) {
    int before = proc->input->keyReleases;
    runTool("xdotool", {"type", text});
    waitFor([&] { return proc->input->keyReleases >= before + text.size(); }, 5000);
}

void Window::choose(QQuickItem* combo, int index) {
    ASSERT_NE(combo, nullptr);
    QObject* popup = combo->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    // The arrow opens the list (the text part of an editable box has its own use).
    auto* arrow = combo->property("indicator").value<QQuickItem*>();
    click(arrow && arrow->isVisible() ? arrow : combo);
    ASSERT_TRUE(waitFor([&] { return popup->property("opened").toBool(); }, 5000));
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2 /* Contain */));
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
    ASSERT_NE(entry, nullptr);
    click(entry);
    ASSERT_TRUE(waitFor([&] { return !popup->property("visible").toBool(); }, 5000));
    EXPECT_EQ(combo->property("currentIndex").toInt(), index);
}

void Window::showTab(int panel) {
    static const char* names[] = {"tabScan_Setting", "tabExport_Setting", "tabSetting"};
    click(item(names[panel]));
    ASSERT_TRUE(waitFor([&] { return prop("settingRect.scanTab.panel").toInt() == panel; }, 5000));
}

bool Window::popupShown() const {
    QQuickWindow* p = popupWindow();
    return p && p->isVisible();
}
int Window::popupKind() const { return popupWindow()->property("popupType").toInt(); }
int Window::popupCode() const { return popupWindow()->property("errcodeValue").toInt(); }

void Window::answerPopup() {
    ASSERT_TRUE(waitFor([&] { return popupShown() && popupWindow()->isExposed(); }, 10000));
    click(itemIn(popupWindow()->contentItem(), "btnOk"));
    ASSERT_TRUE(waitFor([&] { return !popupShown(); }, 5000));
}

int Window::scan(int expectPages, int ms) {
    clearLog();
    QQuickItem* overlay = item("scanOverlay");
    showTab(0);
    click(item("btnScan"));
    bool seen = waitFor([&] { return overlay->isVisible(); }, 10000);
    waitFor([&] { return logCount("page notice") >= expectPages && !overlay->isVisible(); }, ms);
    waitForBatchShown();
    return seen ? logCount("page notice") : -1;
}

void Window::waitForBatchShown() {
    // A second after the batch the preview appends what is left and selects the last cell.
    waitFor([&] {
        int n = prop("rectPreview.gridCount").toInt();
        return n > 0 && n >= static_cast<int>(pagesInScanFolder()) &&
               prop("rectPreview.gridView.currentIndex").toInt() == n - 1;
    }, 10000);
}

std::string Window::buttonLine(int button, int k) const {
    return "button = 0 " + std::to_string(button) + " " + (root_dir_ / ("press-" + std::to_string(k))).string() + "\n";
}

void Window::press(int k) const { std::ofstream((root_dir_ / ("press-" + std::to_string(k))).string()).put('1'); }

size_t Window::pagesInScanFolder() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(home_ / "Folivant" / "ScanDoc", ec))
        if (e.path().filename().string().rfind("PIC", 0) == 0) ++n;
    return n;
}

QImage Window::grabScreen() {
    QCoreApplication::processEvents();
    return window()->screen()->grabWindow(0).toImage();
}

}  // namespace road
