// Quick tests of the window's documents, with the application's own services published.
#include "uitools.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { engine->rootContext()->setContextProperty("uiTools", &tools_); }

private:
    UiTools tools_;
};

QUICK_TEST_MAIN_WITH_SETUP(folivant2_qml, Setup)

#include "qml_main.moc"
