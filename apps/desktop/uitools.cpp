// File services for the user interface documents.
#include "uitools.h"

#include <QFileInfo>
#include <QSettings>

QString UiTools::toLocalFile(const QUrl& url) const {
    if (url.isLocalFile()) return url.toLocalFile();
    return url.scheme().isEmpty() ? url.path() : QString();
}

bool UiTools::exists(const QString& path) const { return !path.isEmpty() && QFileInfo::exists(path); }

bool UiTools::isDir(const QString& path) const { return !path.isEmpty() && QFileInfo(path).isDir(); }

QStringList coverDetectModels() {
    QSettings settings;
    QStringList keys = settings.value("coverDetectScanners", QStringList{"R8KX", "R8PX"}).toStringList();
    keys.removeAll(QString());
    return keys;
}
