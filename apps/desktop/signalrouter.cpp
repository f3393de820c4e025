// The signal pipe of the desktop application.
#include "signalrouter.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t r = ::write(g_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}

}  // namespace

bool SignalRouter::install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    for (int s : {SIGUSR2, SIGRTMIN + 1, SIGRTMIN + 2, SIGRTMIN + 3}) ok = ::sigaction(s, &sa, nullptr) == 0 && ok;
    return ok;
}

SignalRouter::SignalRouter(QObject* parent) : QObject(parent) {
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

void SignalRouter::drain() {
    unsigned char buf[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        for (ssize_t i = 0; i < n; ++i) emit delivered(buf[i]);
}
