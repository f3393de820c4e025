// EditJSON: the application's side of the name-input exchange and the
// relays of scanner and insert-scan notifications.
#pragma once

#include <QObject>
#include <QString>

class EditJSON : public QObject {
    Q_OBJECT

public:
    explicit EditJSON(QObject* parent = nullptr) : QObject(parent) {}
    // Stores the home path (UTF-8) and returns it in the local encoding.
    QString userPath(const QString& path);

signals:
    void cppsigInsertScan();
    void laInputFin();
    void sig_scannerClose();
    void sig_scannerOpen();

public slots:
    void getscannerClose() { emit sig_scannerClose(); }
    void getscannerOpen() { emit sig_scannerOpen(); }
    void insertScan() { emit cppsigInsertScan(); }
    QString getUserPath();
    int editText();
    QString getEditText();
    void saveTemplateName(QString templateName, int x, int y);
    void FOLV_InputFin() { emit laInputFin(); }
};
