// The signal pipe of the desktop application.
#include "signalrouter.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Carries signals out of the handler and into Qt's event loop. install makes this process-wide
// pipe and must run before a router is constructed; onSignal writes one byte per signal, and the
// router's thread turns each byte into a queued call that emits delivered. A separate eventfd
// wakes the thread to end it.
int g_pipe[2] = {-1, -1};

// Restores errno because the handler may interrupt code that is about to read it.
void onSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t r = ::write(g_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}

}  // namespace

bool SignalRouter::install() {
    // A repeated call keeps the existing pipe. O_NONBLOCK stops a full pipe from blocking the
    // handler and lets the reader drain until nothing is left.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    // sigaction stands before "&& ok", so one failure does not skip the remaining signals.
    for (int s : {SIGUSR2, SIGRTMIN + 1, SIGRTMIN + 2, SIGRTMIN + 3}) ok = ::sigaction(s, &sa, nullptr) == 0 && ok;
    return ok;
}

SignalRouter::SignalRouter(QObject* parent) : QObject(parent) {
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] {
        struct pollfd p[2] = {{g_pipe[0], POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Stopping takes precedence over bytes still in the pipe.
            if (p[1].revents) break;
            unsigned char buf[64];
            ssize_t n;
            while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                for (ssize_t i = 0; i < n; ++i) {
                    int signo = buf[i];
                    QMetaObject::invokeMethod(this, [this, signo] { emit delivered(signo); }, Qt::QueuedConnection);
                }
        }
    });
}

// The thread uses stop_ and this, so it is joined before the descriptor is closed. The pipe stays
// open for the handlers, which remain installed.
SignalRouter::~SignalRouter() {
    uint64_t one = 1;
    ssize_t r = ::write(stop_, &one, sizeof one);
    (void)r;
    if (reader_.joinable()) reader_.join();
    ::close(stop_);
}
