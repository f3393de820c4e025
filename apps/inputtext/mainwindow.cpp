// The name-input window: reads the request, filters keys, writes the answer
// and notifies the desktop application that started it.
#include "mainwindow.h"

#include "exchange_file.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <csignal>
#include <unistd.h>

namespace ex = qvx::exchange;

// Message codes besides -1 (empty name) for the cases where no answer can be delivered.
namespace {

// QMessageBox sizes itself to its text when shown; this one keeps the fixed size and place.
class FixedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    QPoint place;

protected:
    bool event(QEvent* e) override {
        bool done = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest) setFixedSize(242, 103);
        return done;
    }
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        setFixedSize(242, 103);
        move(place);
    }
};

}  // namespace

enum { kMsgEmpty = -1, kMsgNoParent = -2, kMsgBadRequest = -3, kMsgNotSaved = -4 };

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    std::string line, why;
    QString name;
    if (ex::readFirstLine(ex::kRequestFile, &line, &why) == 0) {
        QStringList fields = QString::fromLocal8Bit(line.c_str()).split('&');
        name = fields.value(0);
        requestOk_ = fields.size() >= 3;
    } else {
        qDebug().noquote() << "[InputText] request refused:" << QString::fromStdString(why);
    }
    if (ex::readFirstLine(ex::kPidFile, &line, &why) == 0) {
        FOLV_ppid = ex::parsePid(line);
    } else {
        qDebug().noquote() << "[InputText] pid file refused:" << QString::fromStdString(why);
    }

    ui->setupUi(this);
    ui->textEdit->append(name);
    ui->textEdit->installEventFilter(this);
    ui->textEdit->setFocus();
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->textEdit && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::on_pushButton_clicked() {
    QString text = ui->textEdit->toPlainText();
    if (text.isEmpty()) {
        show_msgBox(kMsgEmpty);
        return;
    }
    // Only the application that started this window is told; anything else
    // named in the pid file is left alone and the name stays in the field.
    if (FOLV_ppid <= 0 || FOLV_ppid != static_cast<long>(::getppid())) {
        qDebug() << "[InputText] pid" << FOLV_ppid << "is not the parent" << ::getppid();
        show_msgBox(kMsgNoParent);
        return;
    }
    std::string why;
    if (ex::writeFile(ex::kRequestFile, text.toLocal8Bit().toStdString(), &why) != 0) {
        qDebug().noquote() << "[InputText] answer refused:" << QString::fromStdString(why);
        show_msgBox(kMsgNotSaved);
        return;
    }
    ::kill(static_cast<pid_t>(FOLV_ppid), SIGUSR2);
    QApplication::quit();
}

void MainWindow::show_msgBox(int code) {
    FixedMessageBox box(this);
    switch (code) {
    case kMsgEmpty: box.setText(tr("Can not use empty name.")); break;
    case kMsgNoParent: box.setText(tr("No application waits for this name.")); break;
    case kMsgBadRequest: box.setText(tr("The name request could not be read.")); break;
    case kMsgNotSaved: box.setText(tr("The name could not be saved.")); break;
    default: break;
    }
    qDebug().noquote() << "[InputText] message:" << box.text();
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowTitle(QStringLiteral(" "));
    box.setFixedSize(242, 103);
    box.move(-50000, -50000);
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    box.place = QPoint((screen.width() - 242) / 2, (screen.height() - 103) / 2);
    box.move(box.place);
    box.exec();
}
