// folivant2: process start-up, signal routing and the two background threads.
#include "backend.h"
#include "devicecapjson.h"
#include "editjson.h"
#include "exchange_file.h"
#include "filevalidator.h"
#include "signalrouter.h"
#include "startup.h"
#include "uitools.h"
#include "wiring.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QSharedMemory>
#include <QTranslator>
#include <clocale>
#include <unistd.h>

// Made when the program is loaded, never freed.
EditJSON* const myEditJsonObject = new EditJSON;
BackEnd* const backendObject = new BackEnd;
deviceCapJSON* const readDeviceCapJSON = new deviceCapJSON;
FileValidator* processFileValidator = new FileValidator;

int main(int argc, char* argv[]) {
    BackEnd_CPP = backendObject;
    // Comes before the router, whose reader thread polls the pipe made here. A signal that arrives
    // in between waits in the pipe.
    SignalRouter::install();
    // Qt reads this attribute while the application object is constructed, so it must be set
    // first.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    SignalRouter router;
    static UiTools uiTools;
    const folivant::AppObjects objects{myEditJsonObject, backendObject, readDeviceCapJSON, &uiTools};
    // Numbers read since the router was made are only posted, so they wait for the event loop and
    // find these connections in place.
    folivant::routeSignals(router, objects);
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(":/image/folivant.png"));

    static QSharedMemory segment;
    // Must precede the pid file and prepareScanFolders: a second start would otherwise overwrite
    // the running instance's pid and empty its scan folder.
    if (!folivant::takeSingleInstance(segment)) {
        qDebug().noquote() << "Folivant App  already opened. ";
        return 0;
    }
    QCoreApplication::setOrganizationName("Quorvex");
    QCoreApplication::setOrganizationDomain("quorvex.example");
    QCoreApplication::setApplicationName("Folivant");

    std::string why;
    if (qvx::exchange::writeFile(qvx::exchange::kPidFile, std::to_string(::getpid()), &why) != 0)
        qDebug().noquote() << "[main] pid file not written:" << QString::fromStdString(why);

    static QTranslator translator;
    folivant::loadTranslation(translator);

    folivant::prepareScanFolders(folivant::homeFolder());

    // Comes after QApplication, which on Unix takes the locale from the environment. With "C", the
    // C library's number functions use "." as the decimal point.
    for (int cat : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES, LC_PAPER, LC_NAME,
                    LC_ADDRESS, LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION})
        std::setlocale(cat, "C");

    QQmlApplicationEngine engine;
    folivant::publish(engine, objects);
    qDebug() << "--------------!";
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    // load() returns nothing, so a failed load shows only as an empty list; leaving here starts no
    // background thread.
    if (engine.rootObjects().isEmpty()) return -1;

    QString home = folivant::homeFolder();
    myEditJsonObject->userPath(home);
    backendObject->getHomePath(home);
    startGetBtnStatus();
    startRecognizeBarcode();
    // The code is kept so that the shutdown steps can run before it is returned.
    const int rc = app.exec();
    // A document being written is finished, not cut off.
    backendObject->waitForMerge();
    stopGetBtnStatus();
    return rc;
}
