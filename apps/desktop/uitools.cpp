// File and window services for the user interface documents.
#include "uitools.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <QX11Info>

#include <functional>

namespace {

void activateNow(QWindow* w) {
    if (QX11Info::isPlatformX11()) QX11Info::setAppTime(QX11Info::getTimestamp());
    w->requestActivate();
}

// Runs its action on the window after its first expose; dropped when the
// window hides or goes first, or when replaced by a newer one of the same name.
class OnExpose : public QObject {
public:
    OnExpose(QWindow* w, const QString& name, std::function<void(QWindow*)> action)
        : QObject(w), action_(std::move(action)) {
        if (QObject* old = w->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) drop(old);
        setObjectName(name);
        w->installEventFilter(this);
    }
    static void drop(QObject* o) {
        if (auto* self = dynamic_cast<OnExpose*>(o)) self->dropped_ = true;
        o->setObjectName(QString());
        o->parent()->removeEventFilter(o);
        o->deleteLater();
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed() && !queued_) {
            // After the event, not inside it: a window hidden from its own
            // expose leaves the scene graph drawing a window that is gone.
            queued_ = true;
            QTimer::singleShot(0, this, [this] {
                if (dropped_) return;
                auto* w = static_cast<QWindow*>(parent());
                auto action = action_;
                drop(this);
                action(w);
            });
        } else if (e->type() == QEvent::Hide) {
            drop(this);
        }
        return false;
    }

private:
    std::function<void(QWindow*)> action_;
    bool queued_ = false;
    bool dropped_ = false;
};

// Through the property: a window of a document keeps its own record of it
// and applies that record once after its creation (QWindow::show() alone
// would be undone then).
void setShown(QWindow* w, bool shown) { w->setProperty("visible", shown); }

const QString activateName = QStringLiteral("activateOnExpose");
const QString hideName = QStringLiteral("hideOnExpose");

}  // namespace

QString UiTools::toLocalFile(const QUrl& url) const {
    if (url.isLocalFile()) return url.toLocalFile();
    return url.scheme().isEmpty() ? url.path() : QString();
}

QString UiTools::folderUrl(const QString& text) const {
    QString path = text.startsWith(QLatin1String("file:")) ? QUrl(text).toLocalFile() : text;
    if (!path.startsWith('/')) return QString();
    return QUrl::fromLocalFile(path).toString();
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
    new OnExpose(w, activateName, [](QWindow* shown) {
        if (shown->isVisible()) activateNow(shown);
    });
}

void UiTools::show(QObject* window) const {
    auto* w = qobject_cast<QWindow*>(window);
    if (!w) return;
    if (QObject* pending = w->findChild<QObject*>(hideName, Qt::FindDirectChildrenOnly)) OnExpose::drop(pending);
    setShown(w, true);
}

void UiTools::hide(QObject* window) const {
    auto* w = qobject_cast<QWindow*>(window);
    if (!w || !w->isVisible()) return;
    if (w->isExposed()) {
        setShown(w, false);
        return;
    }
    auto* pending = new OnExpose(w, hideName, [](QWindow* shown) { setShown(shown, false); });
    // Bound: a window that is never mapped is hidden anyway.
    QTimer::singleShot(1000, pending, [w] { setShown(w, false); });
}

void UiTools::chooseFolder(const QString& startUrl, const QString& title) {
    auto* d = new QFileDialog(nullptr, title);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::Directory);
    d->setOption(QFileDialog::ShowDirsOnly);
    const QString start = QUrl(folderUrl(startUrl)).toLocalFile();
    if (QFileInfo(start).isDir()) d->setDirectory(start);
    // The selection, not the folder being browsed: a typed folder is confirmed
    // without the dialog ever showing it.
    connect(d, &QFileDialog::accepted, this, [this, d] {
        const QStringList chosen = d->selectedFiles();
        if (!chosen.isEmpty() && QFileInfo(chosen.first()).isDir()) emit folderChosen(folderUrl(chosen.first()));
    });
    d->open();
}

QStringList coverDetectModels() {
    QSettings settings;
    QStringList keys = settings.value("coverDetectScanners", QStringList{"R8KX", "R8PX"}).toStringList();
    keys.removeAll(QString());
    return keys;
}
