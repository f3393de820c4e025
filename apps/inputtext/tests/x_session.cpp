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

namespace qvx::xtest {
namespace fs = std::filesystem;

namespace {

void resetChildSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

bool Xvfb::start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        resetChildSignals();
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    std::string num;
    struct pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        num += c;
    }
    close(fds[0]);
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
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

bool Child::start(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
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

bool Child::waitForLog(const std::string& text, int seconds) {
    std::unique_lock<std::mutex> lk(mtx_);
    return cv_.wait_for(lk, std::chrono::seconds(seconds),
                        [&] { return log_.find(text) != std::string::npos || eof_; }) &&
           log_.find(text) != std::string::npos;
}

static size_t occurrences(const std::string& hay, const std::string& text) {
    size_t n = 0;
    for (size_t p = hay.find(text); p != std::string::npos; p = hay.find(text, p + text.size())) ++n;
    return n;
}

size_t Child::waitForCount(const std::string& text, size_t count, int seconds) {
    std::unique_lock<std::mutex> lk(mtx_);
    cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return occurrences(log_, text) >= count || eof_; });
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
        if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return eof_; })) return -1;
    }
    int st;
    if (waitpid(pid_, &st, 0) != pid_) return -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

std::vector<std::string> windowsOf(const std::string& display, pid_t pid, size_t count, int seconds) {
    std::vector<std::string> ids;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string cmd = "timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --pid " +
                      std::to_string(pid);
    while (std::chrono::steady_clock::now() < until) {
        std::string out;
        run(display, cmd, &out);
        ids.clear();
        size_t pos = 0;
        while (pos < out.size()) {
            size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            if (end > pos) ids.push_back(out.substr(pos, end - pos));
            pos = end + 1;
        }
        if (ids.size() == count) break;
        usleep(50 * 1000);  // paces the re-check of the window count until the bound
    }
    return ids;
}

Geometry geometry(const std::string& display, const std::string& window) {
    std::string out;
    run(display, "xdotool getwindowgeometry --shell " + window, &out);
    Geometry g;
    auto field = [&](const char* key) {
        size_t p = out.find(key);
        return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + std::strlen(key));
    };
    g.x = field("X=");
    g.y = field("Y=");
    g.w = field("WIDTH=");
    g.h = field("HEIGHT=");
    return g;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string screenshot(const std::string& display, const std::string& name) {
    fs::path dir = fs::path(QVX_BINARY_DIR) / "tests" / "artefacts";
    fs::create_directories(dir);
    std::string file = (dir / (name + ".png")).string();
    run(display, "import -window root '" + file + "'");
    return file;
}

}  // namespace qvx::xtest
