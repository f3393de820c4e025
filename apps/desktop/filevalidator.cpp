// File and image checks of FileValidator.
#include "filevalidator.h"

#include <QFileInfo>
#include <QImage>

// Reduces a URL to an error text, where an empty text means valid, and signals what changed. A new
// validator starts with the text for an empty URL, so it begins invalid.
FileValidator::FileValidator(QObject* parent) : QObject(parent) {
    message_ = tr("Must specify a file");
}

void FileValidator::setUrl(const QUrl& url) {
    if (url == url_) return;
    url_ = url;
    QString message;
    if (url.isEmpty()) {
        message = tr("Must specify a file");
    } else {
        QString path = url.toLocalFile();
        if (path.isEmpty() || !QFileInfo::exists(path))
            message = tr("File doesn't exist");
        else if (treatAsImage_ && QImage(path).isNull())
            message = tr("Image can not be opened");
    }
    setFileErrorMessage(message);
    // Runs only when the built-in checks passed, and before urlChanged, so a listener to that
    // signal reads the final verdict.
    if (message_.isEmpty()) validate();
    emit urlChanged();
}

void FileValidator::setFileErrorMessage(const QString& message) {
    if (message == message_) return;
    bool wasValid = isFileValid();
    message_ = message;
    // Swapping one error for another changes the text but not the validity.
    if (wasValid != isFileValid()) emit fileValidChanged();
    emit fileErrorMessageChanged();
}

void FileValidator::setTreatAsImage(bool flag) {
    if (flag == treatAsImage_) return;
    treatAsImage_ = flag;
    emit treatAsImageChanged();
}
