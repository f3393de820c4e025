// Test helpers for real windows: a private Xvfb server, child programs with
// their stderr collected, xdotool and screenshots.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvx::xtest {

// One Xvfb server on a free display, 1280x1024x24 unless another size is given.
class Xvfb {
public:
    bool start(const std::string& size = "1280x1024");
    ~Xvfb();
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a command line (fixed texts and numbers only) with DISPLAY set;
// returns its exit status and stdout.
int run(const std::string& display, const std::string& cmd, std::string* out = nullptr);

// A child program whose stderr is gathered line by line.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    // Starts `path` in `cwd` with `env` added to the environment.
    bool start(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& env);
    pid_t pid() const { return pid_; }
    // Waits up to `seconds` for `text` in the collected stderr.
    bool waitForLog(const std::string& text, int seconds);
    // Waits up to `seconds` until `text` occurs at least `count` times; returns the count seen.
    size_t waitForCount(const std::string& text, size_t count, int seconds);
    // Waits up to `seconds` for the end; returns the exit status or -1.
    int waitExit(int seconds);
    bool running();
    std::string log();

private:
    template <typename Pred>
    bool waitWork(std::unique_lock<std::mutex>& lk, int seconds, Pred pred);
    pid_t pid_ = -1;
    int status_ = -1;
    int errFd_ = -1;
    std::thread reader_;
    std::mutex mtx_;
    std::condition_variable cv_;
    std::string log_;
    bool eof_ = false;
};

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// Visible windows of `pid`, waiting up to `seconds` until there are exactly `count`.
std::vector<std::string> windowsOf(const std::string& display, pid_t pid, size_t count, int seconds);
Geometry geometry(const std::string& display, const std::string& window);
// A 1x1 window of another X client in the screen's bottom-right corner that
// takes the keyboard at the server's current time; destroyed (the keyboard
// going back to the root) with the object.
class ForeignFocus {
public:
    explicit ForeignFocus(const std::string& display);
    ForeignFocus(const ForeignFocus&) = delete;
    ForeignFocus& operator=(const ForeignFocus&) = delete;
    ~ForeignFocus();
    bool ok() const { return window_ != 0; }

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

// The whole content of a file (empty when it cannot be read).
std::string readFile(const std::string& path);
// Saves a screenshot of the whole screen under the build's test artefacts.
std::string screenshot(const std::string& display, const std::string& name);

// Base of window tests: one Xvfb server for the whole suite.
class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x_ = new Xvfb;
        ASSERT_TRUE(x_->start());
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    static inline Xvfb* x_ = nullptr;
};

}  // namespace qvx::xtest
