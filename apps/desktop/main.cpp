// folivant2: process start-up, signal routing and the two background threads.
#include "backend.h"
#include "devicecapjson.h"
#include "editjson.h"
#include "exchange_file.h"
#include "filevalidator.h"
#include "signalrouter.h"
#include "startup.h"
#include "uitools.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSharedMemory>
#include <QTranslator>
#include <clocale>
#include <csignal>
#include <unistd.h>

// Made when the program is loaded, never freed.
EditJSON* const myEditJsonObject = new EditJSON;
BackEnd* const backendObject = new BackEnd;
deviceCapJSON* const readDeviceCapJSON = new deviceCapJSON;
FileValidator* processFileValidator = new FileValidator;

namespace {

void route(int signo) {
    if (signo == SIGUSR2) {
        qDebug() << "[Get SIGUSER2 : FOLV_inputbox close]";
        myEditJsonObject->FOLV_InputFin();
    } else if (signo == SIGRTMIN + 1) {
        qDebug() << "[Get SIGRTMIN+1 : get callback signal]";
        backendObject->sendCallbackSig();
    } else if (signo == SIGRTMIN + 2) {
        qDebug() << "[Get SIGRTMIN+2 : scanner disconnect]";
        myEditJsonObject->getscannerClose();
    } else if (signo == SIGRTMIN + 3) {
        qDebug() << "[Get SIGRTMIN+3 : scanner connect]";
        myEditJsonObject->getscannerOpen();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    BackEnd_CPP = backendObject;
    SignalRouter::install();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    SignalRouter router;
    QObject::connect(&router, &SignalRouter::delivered, &router, route);
    QFont font = QApplication::font();
    font.setPixelSize(14);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(":/image/folivant.png"));

    static QSharedMemory segment;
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

    QString locale = QLocale::system().name();
    qDebug() << "locale: " << locale;
    locale = folivant::chooseLocale(locale);
    qDebug() << "locale: " << locale;
    static QTranslator translator;
    if (translator.load(":/qm/StringTable_" + locale))
        app.installTranslator(&translator);
    else
        qDebug() << "load StringTable_" << locale << " failed!";

    folivant::prepareScanFolders(folivant::homeFolder());

    for (int cat : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES, LC_PAPER, LC_NAME,
                    LC_ADDRESS, LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION})
        std::setlocale(cat, "C");

    QQmlApplicationEngine engine;
    qmlRegisterType<BackEnd>("BackEnd", 1, 0, "BackEnd");
    engine.rootContext()->setContextProperty("myEditJsonObject", myEditJsonObject);
    engine.rootContext()->setContextProperty("readDeviceCapJSON", readDeviceCapJSON);
    qmlRegisterType<FileValidator>("FileValidator", 1, 0, "FileValidator");
    engine.rootContext()->setContextProperty("BackEnd_CPP", backendObject);
    engine.rootContext()->setContextProperty(
        "scanFolderUrl", QUrl::fromLocalFile(folivant::homeFolder() + "/Folivant/ScanDoc"));
    static UiTools uiTools;
    engine.rootContext()->setContextProperty("uiTools", &uiTools);
    engine.rootContext()->setContextProperty("coverDetectModels", coverDetectModels());
    qDebug() << "--------------!";
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (engine.rootObjects().isEmpty()) return -1;

    QString home = folivant::homeFolder();
    myEditJsonObject->userPath(home);
    backendObject->getHomePath(home);
    startGetBtnStatus();
    startRecognizeBarcode();
    const int rc = app.exec();
    stopGetBtnStatus();
    return rc;
}
