// Context properties, element types, signal routing and the translation.
#include "wiring.h"

#include "backend.h"
#include "devicecapjson.h"
#include "editjson.h"
#include "filevalidator.h"
#include "signalrouter.h"
#include "startup.h"
#include "uitools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTranslator>
#include <QUrl>
#include <csignal>

namespace folivant {

// Connects process objects that already exist to the QML documents and to POSIX signals. publish
// puts them into the engine's root context under the names the documents look up, routeSignals
// calls those same objects when the router delivers a signal number, and loadTranslation installs
// a string table. The context takes plain pointers, so the objects must outlive their use by the
// engine.
void publish(QQmlEngine& engine, const AppObjects& o) {
    qmlRegisterType<BackEnd>("BackEnd", 1, 0, "BackEnd");
    qmlRegisterType<FileValidator>("FileValidator", 1, 0, "FileValidator");
    QQmlContext* ctx = engine.rootContext();
    ctx->setContextProperty("myEditJsonObject", o.editJson);
    ctx->setContextProperty("readDeviceCapJSON", o.deviceCap);
    ctx->setContextProperty("BackEnd_CPP", o.backEnd);
    ctx->setContextProperty("scanFolderUrl", QUrl::fromLocalFile(homeFolder() + "/Folivant/ScanDoc"));
    ctx->setContextProperty("uiTools", o.uiTools);
    ctx->setContextProperty("coverDetectModels", coverDetectModels());
}

void routeSignals(SignalRouter& router, const AppObjects& o) {
    // The lambda copies the struct of pointers, so the caller's struct may go away, but the
    // objects must last as long as the router can deliver.
    QObject::connect(&router, &SignalRouter::delivered, &router, [o](int signo) {
        // SIGRTMIN is a run-time value in glibc and cannot be a case label, hence the chain of
        // comparisons.
        if (signo == SIGUSR2) {
            qDebug() << "[Get SIGUSER2 : FOLV_inputbox close]";
            o.editJson->FOLV_InputFin();
        } else if (signo == SIGRTMIN + 1) {
            qDebug() << "[Get SIGRTMIN+1 : get callback signal]";
            o.backEnd->sendCallbackSig();
        } else if (signo == SIGRTMIN + 2) {
            qDebug() << "[Get SIGRTMIN+2 : scanner disconnect]";
            o.editJson->getscannerClose();
        } else if (signo == SIGRTMIN + 3) {
            qDebug() << "[Get SIGRTMIN+3 : scanner connect]";
            o.editJson->getscannerOpen();
        }
    });
}

bool loadTranslation(QTranslator& translator) {
    QString locale = QLocale::system().name();
    qDebug() << "locale: " << locale;
    locale = chooseLocale(locale);
    qDebug() << "locale: " << locale;
    if (translator.load(":/qm/StringTable_" + locale)) {
        // The application keeps only the pointer, so the caller must keep the translator alive.
        QCoreApplication::installTranslator(&translator);
        return true;
    }
    qDebug() << "load StringTable_" << locale << " failed!";
    return false;
}

}  // namespace folivant
