// Name-input exchange: the request and pid files, the start of the
// name-input program and the collection of its processes.
#include "editjson.h"

#include "exchange_file.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ex = qvx::exchange;

namespace {

QByteArray userHomePath;

constexpr const char* kInputProgram = "./Folivant2_InputText";

// Collects one name-input child by its own pid once it ends: a pidfd when the
// kernel has one, else a slow poll. Never waits for any other child.
void reapLater(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(n, &QSocketNotifier::activated, n, [n, pid, fd] {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) return;
            n->setEnabled(false);
            ::close(fd);
            n->deleteLater();
        });
        return;
    }
    auto* t = new QTimer;
    QObject::connect(t, &QTimer::timeout, t, [t, pid] {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) t->deleteLater();
    });
    t->start(500);
}

}  // namespace

QString EditJSON::userPath(const QString& path) {
    userHomePath = path.toUtf8();
    return QString::fromLocal8Bit(userHomePath);
}

QString EditJSON::getUserPath() { return QString::fromUtf8(userHomePath); }

void EditJSON::saveTemplateName(QString templateName, int x, int y) {
    QByteArray req = templateName.toLocal8Bit() + '&' + QByteArray::number(x) + '&' + QByteArray::number(y);
    std::string why;
    if (ex::writeFile(ex::kRequestFile, req.toStdString(), &why) != 0)
        qDebug().noquote() << "[EditJSON] request not written:" << QString::fromStdString(why);
}

int EditJSON::editText() {
    if (::access(kInputProgram, F_OK) != 0) return -2;
    std::string why;
    if (ex::writeFile(ex::kPidFile, std::to_string(::getpid()), &why) != 0) {
        qDebug().noquote() << "[EditJSON] pid file not written:" << QString::fromStdString(why);
        return -1;
    }
    // Everything the child needs is made before the fork: it only calls execv and _exit.
    char arg0[] = "Folivant_inputbox";
    char arg1[] = "Folivant's input box has been opened.";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = ::fork();
    if (pid < 0) {
        qDebug() << "fork fail!";
        return -1;
    }
    if (pid == 0) {
        ::execv(kInputProgram, argv);
        ::_exit(127);
    }
    reapLater(pid);
    return 0;
}

QString EditJSON::getEditText() {
    std::string line;
    if (ex::readFirstLine(ex::kRequestFile, &line) != 0) return QString();
    return QString::fromUtf8(line.c_str(), static_cast<int>(line.size()));
}
