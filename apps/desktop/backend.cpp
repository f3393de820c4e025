// The scanner back end: SDK calls, the batch on a pool thread with the GUI
// thread dispatching events, the page callback and the button poll.
#include "backend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

BackEnd* BackEnd_CPP = nullptr;

namespace backend_state {
std::atomic<int> scanFinished{0};
std::atomic<int> isQuick{0};
}  // namespace backend_state
using backend_state::isQuick;
using backend_state::scanFinished;

namespace {

QByteArray userHomePath_backend;
SCAN_INFO scan_info[QSS_MAX_DEVICES];
std::atomic<int> callback_counter{0};
std::atomic<int> cb_status{0};
std::atomic<int> isBarcodeRecognizeMode{0};
// State the callback, poll and barcode threads share lives until the process
// is gone: these threads still run while static objects are destroyed at exit.
std::mutex& blankMtx = *new std::mutex;
QString& BlankPageFileName = *new QString;
std::mutex& pointerMtx = *new std::mutex;
QPointer<BackEnd>& BackEndpointer = *new QPointer<BackEnd>;
std::mutex& queueMtx = *new std::mutex;
std::condition_variable& queueWake = *new std::condition_variable;
QStringList& barcode_queue = *new QStringList;
std::mutex& mtx_inGetBtnStatus = *new std::mutex;

void setPointer(BackEnd* b) {
    std::lock_guard<std::mutex> lk(pointerMtx);
    BackEndpointer = b;
}

// SDK functions that not every build of the SDK has: a missing one answers
// as an unsupported function.
template <typename Fn>
Fn optionalSdk(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
}

int sdkGetButtonStatus(unsigned char* code) {
    using Fn = int (*)(unsigned char*);
    static Fn fn = optionalSdk<Fn>("QSS_GetButtonStatus");
    return fn ? fn(code) : QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
}

int sdkDoCalibration() {
    using Fn = int (*)();
    static Fn fn = optionalSdk<Fn>("QSS_DoCalibration");
    return fn ? fn() : QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
}

}  // namespace

namespace backend_state {

void withTarget(void (*fn)(BackEnd*, void*), void* arg) {
    std::lock_guard<std::mutex> lk(pointerMtx);
    if (BackEndpointer) fn(BackEndpointer.data(), arg);
}

bool takeFrontOfBarcodeQueue(QString* path) {
    std::lock_guard<std::mutex> lk(queueMtx);
    if (barcode_queue.isEmpty()) return false;
    *path = barcode_queue.takeFirst();
    return true;
}

void appendToBarcodeQueue(const QString& path) {
    {
        std::lock_guard<std::mutex> lk(queueMtx);
        barcode_queue.append(path);
    }
    queueWake.notify_all();
}

void setScanFinished(int value) {
    scanFinished = value;
    // Taking the lock orders the store before a waiter's next look.
    { std::lock_guard<std::mutex> lk(queueMtx); }
    queueWake.notify_all();
}

void waitForBarcodeWork(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lk(queueMtx);
    queueWake.wait(lk, [&] { return !barcode_queue.isEmpty() || ready(); });
}

bool barcodeQueueEmpty() {
    std::lock_guard<std::mutex> lk(queueMtx);
    return barcode_queue.isEmpty();
}

}  // namespace backend_state

void mycallback(CB_INFO info) {
    info.szFileName[sizeof info.szFileName - 1] = '\0';
    const QString line(63, '-');
    qDebug().noquote() << line;
    qDebug().noquote() << "[beckend callback function call!] [counter : " << callback_counter.load() << "] [status : "
                       << info.Status << "]";
    qDebug().noquote() << "[callback filename ]" << info.szFileName;
    qDebug().noquote() << "[callback iEffect page]" << info.EffectivePages;
    qDebug().noquote() << line;
    cb_status = info.Status;
    QString name = QString::fromUtf8(info.szFileName);
    if (!name.isEmpty() && isBarcodeRecognizeMode && info.Status != QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS)
        backend_state::appendToBarcodeQueue(name);
    if (info.Status == QVXSS_ERRCODE_CB_STATUS_BLANK_PAGE_DETECTED) {
        {
            std::lock_guard<std::mutex> lk(blankMtx);
            BlankPageFileName = name;
        }
        std::lock_guard<std::mutex> lk(pointerMtx);
        if (BackEndpointer) QMetaObject::invokeMethod(BackEndpointer.data(), "sendBlankPageSig", Qt::QueuedConnection);
        ++callback_counter;
    } else if (info.Status == QVXSS_ERRCODE_CB_STATUS_SUCCESS) {
        ++callback_counter;
        ::kill(::getpid(), SIGRTMIN + 1);
    }
}

BackEnd::BackEnd(QObject* parent) : QObject(parent) {}
BackEnd::~BackEnd() {
    {
        // The callback thread must not pick up an instance that is going away.
        std::lock_guard<std::mutex> lk(pointerMtx);
        if (BackEndpointer == this) BackEndpointer = nullptr;
    }
    waitForMerge();
}

QString BackEnd::getHomePath(const QString& path) {
    userHomePath_backend = path.toUtf8();
    emit getUserHomePathFin();
    return QString::fromLocal8Bit(userHomePath_backend);
}

QString BackEnd::getUserHomePathForUi() { return QString::fromUtf8(userHomePath_backend); }

void BackEnd::addFileToBarcodeQueue(QString filename) { backend_state::appendToBarcodeQueue(filename); }

// The scanner's handle is opened, closed and replaced only while the button
// poll is not reading through it (QSS_OpenScanner closes an open one first).
int BackEnd::init() {
    std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
    setMyCallback(mycallback);
    setPointer(this);
    callback_counter = 0;
    backend_state::setScanFinished(0);
    return QSS_Init(callback_);
}

QString BackEnd::getDeviceList() {
    setMyCallback(mycallback);
    int r;
    {
        std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
        r = QSS_Init(callback_);
    }
    setPointer(this);
    if (r != 0) return QString();
    if (QSS_GetDeviceList(scan_info) != 0) {
        qDebug() << "[backend] QSS_GetDeviceList failed!";
        return QString();
    }
    QString list;
    for (const SCAN_INFO& s : scan_info) {
        QString name = QString::fromUtf8(s.scanner_name, static_cast<int>(strnlen(s.scanner_name, sizeof s.scanner_name)));
        if (!name.isEmpty()) list += name + ',';
    }
    list.chop(1);
    return list;
}

int BackEnd::getDeviceListforExport() { return QSS_GetDeviceList(scan_info); }
int BackEnd::openScanner(QString scanner_name) {
    std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
    return QSS_OpenScanner(scanner_name.toLocal8Bit().constData());
}
int BackEnd::setProperty(QString szJSON) { return QSS_SetProperty(szJSON.toLocal8Bit().constData()); }
int BackEnd::resetScanner() { return QSS_ResetScanner(); }

void BackEnd::closeScanner() {
    int r;
    {
        std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
        r = QSS_CloseScanner();
    }
    if (r != 0) qDebug().noquote() << QString::asprintf("[backend] QSS_CloseScanner fail : %d", r);
}

void BackEnd::deInit() {
    int r;
    {
        std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
        r = QSS_DeInit();
    }
    if (r != 0) qDebug().noquote() << QString::asprintf("[backend] QSS_DeInit fail : %d", r);
}

int BackEnd::doCalibration() {
    std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
    QSS_ResetScanner();
    return sdkDoCalibration();
}

int BackEnd::getPaperStatus() {
    int state = 0;
    return QSS_GetPaperStatus(&state) != 0 ? -1 : state;
}

int BackEnd::getPaperStatus_loop() {
    // Polls every 150 ms while the GUI keeps running, for at most 60 s.
    int value = -1;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::printf("paper_status:%d\n", value);
        value = getPaperStatus();
        if (value != 3) break;
        if (clock.elapsed() >= 60000) {
            qDebug() << "[getPaperStatus_loop] still loading after 60 s";
            value = -1;
            break;
        }
        QEventLoop wait;
        QTimer::singleShot(150, &wait, &QEventLoop::quit);
        wait.exec();
    }
    std::printf("[getPaperStatus_loop]END paper_status:%d\n", value);
    std::fflush(stdout);
    return value;
}

int BackEnd::isJpegtransfer(QString scanner_name) {
    char* text = nullptr;
    int r = QSS_GetDeviceCapability(scanner_name.toLocal8Bit().constData(), &text);
    if (r != 0 || !text) {
        std::free(text);
        return 0;
    }
    QByteArray cap(text);
    std::free(text);
    qDebug().noquote() << "[isJpegtransfer]result: " << QString::fromUtf8(cap);
    int key = cap.indexOf("\"jpegtransfer\"");
    if (key < 0) return 0;
    int colon = cap.indexOf(':', key);
    if (colon < 0) return 0;
    int end = colon + 1;
    while (end < cap.size() && cap[end] != ',' && cap[end] != '}') ++end;
    return cap.mid(colon + 1, end - colon - 1).startsWith("true") ? 1 : 0;
}

int BackEnd::barcodeMode(int b_mode) {
    isBarcodeRecognizeMode = b_mode;
    return b_mode;
}

void BackEnd::sendBlankPageSig() {
    QString name;
    {
        std::lock_guard<std::mutex> lk(blankMtx);
        name = BlankPageFileName;
    }
    emit blankPage(name);
}

void BackEnd::sendMultifeedPageSig(QString filename, int counter) {
    qDebug().noquote() << "[sendMultifeedPageSig]filename:" << filename;
    emit multifeedPage(filename, counter);
}

// Pending events once, for the repaints; socket notifiers (the signal pipe,
// the folder watchers) wait for the loop that runs: entered again from their
// own handlers they read a descriptor another level has drained and block.
void BackEnd::refreshUI() { QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers); }

void BackEnd::sendCallbackSig() {
    qDebug() << "cb_status: " << cb_status.load();
    emit sigshowCBInfo(callback_counter);
}

void BackEnd::sleep(int time) {
    QEventLoop wait;
    QTimer::singleShot(time > 0 ? time : 0, &wait, &QEventLoop::quit);
    wait.exec();
}

int BackEnd::starScan(int isQuickpara) {
    isQuick = isQuickpara;
    QThreadPool pool;
    QEventLoop loop;
    QFutureWatcher<int> watcher;
    connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(&pool, [] {
        backend_state::setScanFinished(-1);
        int r;
        {
            std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
            r = QSS_Scan();
        }
        backend_state::setScanFinished(1);
        return r;
    }));
    // Socket notifiers wait for the outer loop: run in this nested one they can
    // take data the outer loop has already seen as ready, which then blocks it.
    if (!watcher.isFinished()) loop.exec(QEventLoop::ExcludeSocketNotifiers);
    int r = watcher.result();
    pool.waitForDone();
    return r;
}

namespace {
std::mutex g_btnWaitLock;
std::condition_variable g_btnWake;
std::atomic<bool> g_btnStop{false};
std::thread g_btnThread;
}  // namespace

void startGetBtnStatus() {
    g_btnThread = std::thread([] {
        unsigned char ucbtncode = 255;
        while (!g_btnStop.load()) {
            int r;
            {
                std::lock_guard<std::mutex> lk(mtx_inGetBtnStatus);
                r = sdkGetButtonStatus(&ucbtncode);
            }
            if (r != 0)
                qDebug() << "err:" << r;
            else if (BackEnd_CPP)
                QMetaObject::invokeMethod(BackEnd_CPP, "sigGetBtnStatus", Qt::QueuedConnection,
                                          Q_ARG(uchar, ucbtncode));
            std::unique_lock<std::mutex> lk(g_btnWaitLock);
            g_btnWake.wait_for(lk, std::chrono::milliseconds(500), [] { return g_btnStop.load(); });
        }
    });
}

// The poll ends before the process does: it reads the scanner, which goes
// away with the exit handlers.
void stopGetBtnStatus() {
    {
        std::lock_guard<std::mutex> lk(g_btnWaitLock);
        g_btnStop = true;
    }
    g_btnWake.notify_all();
    if (g_btnThread.joinable()) g_btnThread.join();
}
