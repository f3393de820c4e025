// deviceCapJSON: looks a device key up in ./deviceCap.json and answers the
// model's capabilities as a key&value string.
#pragma once

#include <QObject>
#include <QString>

class deviceCapJSON : public QObject {
    Q_OBJECT

public:
    explicit deviceCapJSON(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void disableMultfeed();
    void enableMultfeed();

public slots:
    QString readDeviceCap(QString device);
};
