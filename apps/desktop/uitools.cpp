// File and window services for the user interface documents.
#include "uitools.h"

#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QWindow>
#include <QX11Info>

namespace {

void activateNow(QWindow* w) {
    if (QX11Info::isPlatformX11()) QX11Info::setAppTime(QX11Info::getTimestamp());
    w->requestActivate();
}

// Activates its window at the first expose; gone when the window hides first.
class ActivateOnExpose : public QObject {
public:
    explicit ActivateOnExpose(QWindow* w) : QObject(w) {
        setObjectName(name());
        w->installEventFilter(this);
    }
    static QString name() { return QStringLiteral("activateOnExpose"); }
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = static_cast<QWindow*>(o);
        if (done_) return false;
        if (e->type() == QEvent::Expose && w->isExposed()) {
            done_ = true;
            if (w->isVisible()) activateNow(w);
            deleteLater();
        } else if (e->type() == QEvent::Hide) {
            done_ = true;
            deleteLater();
        }
        return false;
    }

private:
    bool done_ = false;
};

}  // namespace

QString UiTools::toLocalFile(const QUrl& url) const {
    if (url.isLocalFile()) return url.toLocalFile();
    return url.scheme().isEmpty() ? url.path() : QString();
}

bool UiTools::exists(const QString& path) const { return !path.isEmpty() && QFileInfo::exists(path); }

bool UiTools::isDir(const QString& path) const { return !path.isEmpty() && QFileInfo(path).isDir(); }

void UiTools::activate(QObject* window) const {
    auto* w = qobject_cast<QWindow*>(window);
    if (!w || !w->isVisible()) return;
    if (w->isExposed()) {
        activateNow(w);
        return;
    }
    if (!w->findChild<QObject*>(ActivateOnExpose::name(), Qt::FindDirectChildrenOnly)) new ActivateOnExpose(w);
}

QStringList coverDetectModels() {
    QSettings settings;
    QStringList keys = settings.value("coverDetectScanners", QStringList{"R8KX", "R8PX"}).toStringList();
    keys.removeAll(QString());
    return keys;
}
