// POSIX signals as events of the GUI thread: the handler only writes the
// signal number into a pipe; a socket notifier reads it on the GUI thread.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalRouter : public QObject {
    Q_OBJECT

public:
    // Makes the pipe and installs the handler for SIGUSR2, SIGRTMIN+1..3 (before the application exists).
    static bool install();
    // Starts reading the pipe on the calling (GUI) thread.
    explicit SignalRouter(QObject* parent = nullptr);

signals:
    void delivered(int signo);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};
