// EditJSON: template and export-setting files, the JSON syntax gate, the
// application's side of the name-input exchange and the relays of scanner
// and insert-scan notifications.
#pragma once

#include <QObject>
#include <QString>

namespace folivant {
// A device key or file name usable as one path component: not empty, no "/",
// no NUL, not "." or "..".
bool isPlainName(const QString& name);
}  // namespace folivant

class EditJSON : public QObject {
    Q_OBJECT

public:
    explicit EditJSON(QObject* parent = nullptr) : QObject(parent) {}
    // Stores the home path (UTF-8) and returns it in the local encoding.
    QString userPath(const QString& path);

signals:
    void writeExportJson();
    void readExportJson(QString exportSettingData);
    void cppsigInsertScan();
    void laInputFin();
    void sig_scannerClose();
    void sig_scannerOpen();

public slots:
    void getscannerClose() { emit sig_scannerClose(); }
    void getscannerOpen() { emit sig_scannerOpen(); }
    void editJSONdata(QString devicekey, QString device, QString data_write);
    QString readJSONdata(QString folder, QString filename, bool emitExportSetting);
    void editExportJson(QString exportSettingData);
    void insertScan() { emit cppsigInsertScan(); }
    void editTemplateIndexJson(int templateIndex, QString deviceKey);
    QString readTemplateIndexJson(QString deviceKey);
    QString getUserPath();
    int json_checker(const char* json_str);
    char* replace_character(const char* instr);
    int editText();
    QString getEditText();
    void saveTemplateName(QString templateName, int x, int y);
    void FOLV_InputFin() { emit laInputFin(); }
};
