// Home folder, single instance, scan folders and locale choice.
#include "startup.h"

#include <QDebug>
#include <QSharedMemory>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace folivant {

QString homeFolder() {
#ifdef QVX_TEST_HOOKS
    if (const char* t = std::getenv("FOLIVANT_TEST_HOME"); t && *t) return QString::fromUtf8(t);
#endif
    struct passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? QString::fromUtf8(pw->pw_dir) : QString();
}

bool takeSingleInstance(QSharedMemory& segment) {
#ifdef QVX_TEST_HOOKS
    const char* key = std::getenv("FOLIVANT_TEST_INSTANCE_KEY");
#else
    const char* key = nullptr;
#endif
    segment.setKey(key && *key ? QString::fromUtf8(key) : QStringLiteral("Folivant"));
    if (segment.create(1, QSharedMemory::ReadWrite)) return true;
    // A segment left by a killed instance goes away once its last user detaches.
    if (segment.attach()) segment.detach();
    return segment.create(1, QSharedMemory::ReadWrite);
}

void prepareScanFolders(const QString& home) {
    fs::path scan = fs::path(home.toStdString()) / "Folivant" / "ScanDoc";
    std::error_code ec;
    // remove_all does not follow links: a link inside goes, its target stays.
    fs::remove_all(scan, ec);
    ec.clear();
    fs::create_directories(scan, ec);
    if (!ec && fs::is_directory(scan))
        qDebug() << "mkdir ~/Folivant/ScanDoc success";
    else
        qDebug() << "[ERROR]:mkdir ~/Folivant/ScanDoc fail!";
    ec.clear();
    fs::create_directories(scan / "quickScan", ec);
    if (!ec && fs::is_directory(scan / "quickScan"))
        qDebug() << "mkdir ~/Folivant/ScanDoc/quickScan success";
    else
        qDebug() << "[ERROR]:mkdir ~/Folivant/ScanDoc/quickScan fail!";
    qDebug() << "--------------!";
}

QString chooseLocale(const QString& systemName) {
    if (systemName == "en_US" || systemName == "zh_CN" || systemName == "zh_TW") return systemName;
    return QStringLiteral("en_US");
}

}  // namespace folivant
