// Name-input dialog: shows the current name at the requested position and
// hands the confirmed name back to the desktop application.
#include "exchange_file.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>

// Starts the name dialog and runs its event loop. The MainWindow constructor reads the request for
// the name; main reads the same file again for the position, so "Template1&512&300" places the
// window at 512,300.
int main(int argc, char* argv[]) {
    QApplication a(argc, argv);
    MainWindow w;
    QTranslator translator;
    QString locale = QStringLiteral("zh_CN");
    qDebug() << "locale: " << locale;
    if (translator.load(QStringLiteral(":/qm/StringTable_") + locale)) {
        a.installTranslator(&translator);
    } else {
        qDebug() << "load StringTable_" << locale << " failed!";
    }

    std::string line;
    long x = 0, y = 0;
    bool placed = false;
    if (qvx::exchange::readFirstLine(qvx::exchange::kRequestFile, &line) == 0) {
        QList<QByteArray> fields = QByteArray::fromStdString(line).split('&');
        if (fields.size() >= 3) {
            x = std::strtol(fields[1].constData(), nullptr, 10);
            y = std::strtol(fields[2].constData(), nullptr, 10);
            placed = true;
        }
    }
    if (!placed) {
        QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Without a position the window is centred for a size of 250 by 50: a 1280 by 1024 screen
        // gives 515,487.
        x = (screen.width() - 250) / 2;
        y = (screen.height() - 50) / 2;
    }
    w.setGeometry(static_cast<int>(x), static_cast<int>(y), 250, 50);
    w.setWindowFlags(Qt::WindowFlags(0x2041900));
    w.show();
    // The message box blocks in its own loop, so a zero timer opens it once a.exec() is running.
    if (!w.requestRead())
        QTimer::singleShot(0, &w, [&w] { w.show_msgBox(-3); });
    return a.exec();
}
