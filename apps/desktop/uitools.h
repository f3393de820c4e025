// Small file and window services for the user interface documents.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class UiTools : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Local path of a folder URL (blanks and non-ASCII letters decoded).
    Q_INVOKABLE QString toLocalFile(const QUrl& url) const;
    // The file URL of a local path.
    Q_INVOKABLE QUrl fileUrl(const QString& path) const { return QUrl::fromLocalFile(path); }
    // A folder as its file URL text, from a file URL or a plain path (as
    // older settings hold it); empty for anything else.
    Q_INVOKABLE QString folderUrl(const QString& text) const;
    Q_INVOKABLE bool exists(const QString& path) const;
    Q_INVOKABLE bool isDir(const QString& path) const;
    // Gives `window` the keyboard. On X11 the request carries the server's
    // current time (a stale event time is ignored by the server once another
    // client took the focus later); a hidden window is left alone, one not
    // yet exposed is activated when it is.
    Q_INVOKABLE void activate(QObject* window) const;
    // Shows `window` (a hide still waiting for its mapping is dropped).
    Q_INVOKABLE void show(QObject* window) const;
    // Hides `window`; one still being mapped is hidden once it is (hidden
    // earlier, the mapping Qt still reports makes Qt ask for the keyboard of
    // an unmapped window, which X refuses with an error).
    Q_INVOKABLE void hide(QObject* window) const;
    // Opens a folder dialog at the folder of `startUrl` and returns at once;
    // the folder confirmed (chosen or typed) comes as folderChosen.
    Q_INVOKABLE void chooseFolder(const QString& startUrl, const QString& title);

signals:
    void folderChosen(const QString& url);
};

// Device keys of the scanners with cover detection: setting "coverDetectScanners"
// of the application's settings file, "R8KX" and "R8PX" when unset.
QStringList coverDetectModels();
