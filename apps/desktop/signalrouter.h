// POSIX signals as events of the GUI thread: the handler only writes the
// signal number into a pipe; a reader thread posts each number to the thread
// that made the router. The GUI thread needs no socket notifier for it, so the
// batch's local loop can leave socket notifiers alone and still hear pages.
#pragma once

#include <QObject>
#include <thread>

class SignalRouter : public QObject {
    Q_OBJECT

public:
    // Makes the pipe and installs the handler for SIGUSR2, SIGRTMIN+1..3 (before the application exists).
    static bool install();
    // Starts reading the pipe; `delivered` comes on the calling (GUI) thread.
    explicit SignalRouter(QObject* parent = nullptr);
    ~SignalRouter() override;

signals:
    void delivered(int signo);

private:
    int stop_ = -1;
    std::thread reader_;
};
