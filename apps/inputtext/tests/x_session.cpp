// Xvfb, child programs and xdotool for window tests.
#include "x_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qvx::xtest {
namespace fs = std::filesystem;

namespace {

// Provides window tests with an X server, child programs and queries about windows. Xvfb::start
// learns the display name that the other helpers take as an argument. For a Child, a reader thread
// appends stderr to log_ under mtx_ and wakes cv_, on which the waiting methods sleep; eof_ marks
// the end of that stream. status_ holds the exit result once the process is reaped and is negative
// until then, which keeps a pid from being waited for twice.
void resetChildSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

bool Xvfb::start(const std::string& size) {
    int fds[2];
    // This pipe has no close-on-exec flag because Xvfb must inherit the write end through exec.
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        // A blocked signal mask survives fork and exec, so a test that blocks SIGUSR2 would pass
        // that on to the server.
        resetChildSignals();
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        std::string screen = size + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, a server that dies early ends the read below at once.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    std::string num;
    struct pollfd p{fds[0], POLLIN, 0};
    // The server writes its display number and a newline, so "99" becomes ":99". The 20 seconds
    // apply to each character, not to the whole number.
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        num += c;
    }
    close(fds[0]);
    // pid_ stays set after this failure, so the destructor still stops the server.
    if (num.empty()) return false;
    display_ = ":" + num;
    return true;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

int run(const std::string& display, const std::string& cmd, std::string* out) {
    // The shell interprets cmd, so callers must quote their arguments, and DISPLAY applies only to
    // the first command in it.
    std::string line = "DISPLAY=" + display + " " + cmd;
    FILE* f = popen(line.c_str(), "r");
    if (!f) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    int st = pclose(f);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

Child::~Child() {
    // A child not yet reaped is killed first: its end closes stderr, which lets the reader finish.
    // The join must follow, since destroying a joinable std::thread terminates the program.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

bool Child::start(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
    int fds[2];
    // Close-on-exec keeps these ends out of other children; the copy that dup2 makes on descriptor
    // 2 lacks the flag and survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, which must not change or go away before execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        resetChildSignals();
        dup2(fds[1], 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, the reader would never see the end of the stream.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    errFd_ = fds[0];
    reader_ = std::thread([this] {
        char buf[1024];
        ssize_t n;
        while ((n = read(errFd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            // An interrupted read gets here with n negative and is simply repeated.
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lk(mtx_);
            log_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
        close(errFd_);
        std::lock_guard<std::mutex> lk(mtx_);
        eof_ = true;
        cv_.notify_all();
    });
    return true;
}

// CPU time the process has used so far, in seconds (0 once it is gone).
static double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain blanks or parentheses, so the
    // search is for the last one. Skipping two characters lands on field 3.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    rest >> utime >> stime;
    // The counters are in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

template <typename Pred>
bool Child::waitWork(std::unique_lock<std::mutex>& lk, int seconds, Pred pred) {
    // The bound is the child's work: the wait fails once the child has spent
    // `seconds` of CPU as well as that much time, so a loaded machine
    // stretches it; a child that waits on nothing meets the wall-time backstop.
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(pid_);
    for (;;) {
        // The wait releases the lock so the reader can append. The slices of 100 ms let the limits
        // below be tested even when no output arrives.
        if (cv_.wait_for(lk, std::chrono::milliseconds(100), pred)) return true;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // For 20 seconds, an idle child is given up after 120, a busy one as soon as both its CPU
        // time and the clock have reached 20.
        if (wall >= 6.0 * seconds) return false;
        if (wall >= seconds && cpuSeconds(pid_) - cpu0 >= seconds) return false;
    }
}

bool Child::waitForLog(const std::string& text, int seconds) {
    std::unique_lock<std::mutex> lk(mtx_);
    // The wait also ends at the end of the stream, so a second search decides whether the text
    // really came.
    return waitWork(lk, seconds, [&] { return log_.find(text) != std::string::npos || eof_; }) &&
           log_.find(text) != std::string::npos;
}

static size_t occurrences(const std::string& hay, const std::string& text) {
    size_t n = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". The text must not be empty, or the
    // search would not advance.
    for (size_t p = hay.find(text); p != std::string::npos; p = hay.find(text, p + text.size())) ++n;
    return n;
}

size_t Child::waitForCount(const std::string& text, size_t count, int seconds) {
    std::unique_lock<std::mutex> lk(mtx_);
    // With no time allowed this only counts what has been logged so far.
    if (seconds <= 0) return occurrences(log_, text);
    waitWork(lk, seconds, [&] { return occurrences(log_, text) >= count || eof_; });
    return occurrences(log_, text);
}

std::string Child::log() {
    std::lock_guard<std::mutex> lk(mtx_);
    return log_;
}

bool Child::running() {
    if (status_ >= 0) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // Death by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Child::waitExit(int seconds) {
    if (status_ >= 0) return status_;
    // The end of stderr marks the end of the program (it holds the only copy).
    {
        std::unique_lock<std::mutex> lk(mtx_);
        // On a timeout the child is left running and unreaped, so the call can be repeated.
        if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return eof_; })) return -1;
    }
    int st;
    if (waitpid(pid_, &st, 0) != pid_) return -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

namespace {

// Viewable windows below `w` whose _NET_WM_PID is `pid`.
void collectWindows(Display* d, Window w, Atom pidAtom, unsigned long pid, std::vector<std::string>* ids,
                    bool top) {
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
        // Later maps and property changes of a top-level window wake the wait.
        if (top) XSelectInput(d, kids[i], StructureNotifyMask | PropertyChangeMask);
        XWindowAttributes a;
        // Skipping an unmapped window also skips everything below it, which cannot be viewable
        // either.
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits, hence
        // the cast to unsigned long.
        if (XGetWindowProperty(d, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == pid)
            ids->push_back(std::to_string(kids[i]));
        if (data) XFree(data);
        collectWindows(d, kids[i], pidAtom, pid, ids, false);
    }
    if (kids) XFree(kids);
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while being read

}  // namespace

std::vector<std::string> windowsOf(const std::string& display, pid_t pid, size_t count, int seconds) {
    std::vector<std::string> ids;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return ids;
    // The handler is set for the whole process and stays in place after this call.
    XSetErrorHandler(ignoreXErrors);
    Window root = DefaultRootWindow(d);
    // New, mapped and unmapped top-level windows wake the wait below.
    XSelectInput(d, root, SubstructureNotifyMask);
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Events are drained before the scan, not after it, so a change during the scan leaves an
        // event that prevents the sleep below.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
        }
        ids.clear();
        collectWindows(d, root, pidAtom, static_cast<unsigned long>(pid), &ids, true);
        // The number must match exactly, which also lets callers wait for a window to close. On a
        // timeout the last list is returned, whatever its size.
        if (ids.size() == count) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p{ConnectionNumber(d), POLLIN, 0};
        XFlush(d);
        // Replies read during the scan may have brought events into Xlib's queue already. The
        // socket would then stay silent, so the queue is checked before polling.
        if (!XPending(d)) poll(&p, 1, static_cast<int>(left.count()));
    }
    XCloseDisplay(d);
    return ids;
}

ForeignFocus::ForeignFocus(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    // The connection stays open for the life of the object, because the server destroys a client's
    // windows when it disconnects.
    display_ = d;
    int screen = DefaultScreen(d);
    ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), DisplayWidth(d, screen) - 1,
                                     DisplayHeight(d, screen) - 1, 1, 1, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    // X accepts the focus only for a viewable window, so mapping has to come first.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    window_ = w;
}

ForeignFocus::~ForeignFocus() {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    if (window_) XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

Geometry geometry(const std::string& display, const std::string& window) {
    Geometry g{-1, -1, -1, -1};
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return g;
    XSetErrorHandler(ignoreXErrors);
    Window w = static_cast<Window>(std::stoul(window));
    XWindowAttributes a;
    Window child;
    // The position in the attributes is relative to the parent window, so the origin is translated
    // to root coordinates. Width and height stay -1 if either call fails.
    if (XGetWindowAttributes(d, w, &a) &&
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child)) {
        g.w = a.width;
        g.h = a.height;
    }
    XCloseDisplay(d);
    return g;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    s << f.rdbuf();
    return s.str();
}

std::string screenshot(const std::string& display, const std::string& name) {
    fs::path dir = fs::path(QVX_BINARY_DIR) / "tests" / "artefacts";
    fs::create_directories(dir);
    std::string file = (dir / (name + ".png")).string();
    // The result is ignored, so a failed capture does not fail the test, and the path is returned
    // even if no picture was made.
    run(display, "import -window root '" + file + "'");
    return file;
}

}  // namespace qvx::xtest
