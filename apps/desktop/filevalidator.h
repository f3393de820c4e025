// FileValidator: whether a URL names an existing file (and, on request, an
// image that opens), published as properties for the user interface.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Keeps one verdict, the error text, and derives validity from it, so the two cannot disagree.
// setUrl runs the file checks and then the validate hook; after construction each change of the
// text goes through setFileErrorMessage, which sends the signals.
class FileValidator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool fileValid READ isFileValid NOTIFY fileValidChanged)
    Q_PROPERTY(QString fileErrorMessage READ fileErrorMessage WRITE setFileErrorMessage NOTIFY fileErrorMessageChanged)
    Q_PROPERTY(bool treatAsImage READ treatAsImage WRITE setTreatAsImage NOTIFY treatAsImageChanged)

public:
    explicit FileValidator(QObject* parent = nullptr);

    QUrl url() const { return url_; }
    void setUrl(const QUrl& url);
    bool isFileValid() const { return message_.isEmpty(); }
    QString fileErrorMessage() const { return message_; }
    void setFileErrorMessage(const QString& message);
    bool treatAsImage() const { return treatAsImage_; }
    void setTreatAsImage(bool flag);

    // An override rejects the file by calling setFileErrorMessage; leaving the text empty accepts
    // it.
    virtual void validate() {}

signals:
    void urlChanged();
    void fileValidChanged();
    void fileErrorMessageChanged();
    void treatAsImageChanged();

private:
    QUrl url_;
    // Read when setUrl checks a path, so set it before the URL.
    bool treatAsImage_ = false;
    QString message_;
};
