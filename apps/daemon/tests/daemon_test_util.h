// Helpers of the daemon tests: a private install root with the staged
// program, the daemon started in a process group of its own, and a
// web-socket client over libwebsockets that records every frame.
#ifndef DAEMON_TEST_UTIL_H
#define DAEMON_TEST_UTIL_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dtest {

using Json = nlohmann::ordered_json;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
std::string Base64Decode(const std::string &text);
// A simulated QA410 feeder holding two generated A6 sheets (refilled).
std::string TwoSheetScenario();
// Runs a command through /bin/sh; returns its exit status and its output.
int RunCommand(const std::string &cmd, std::string *out = nullptr);
// A wait's bound that follows the work done: `seconds` without progress (a
// change, a frame, or the daemon's processes using the processor), and eight
// times that at most.
class ProgressBound {
public:
    explicit ProgressBound(int seconds);
    void Extend();
    bool Over();
    std::chrono::milliseconds Left() const;  // until the next look, at most 1 s

private:
    std::chrono::steady_clock::duration idle_;
    std::chrono::steady_clock::time_point start_, deadline_;
    uint64_t ticks_;
};

// Waits until pred holds, checking it again whenever something changes in one
// of the folders (inotify) or the process behind pidfd ends; false once the
// bound has passed.
bool WaitOn(const std::function<bool()> &pred, int seconds, const std::vector<std::string> &folders,
            int pidfd = -1);
size_t Count(const std::string &text, const std::string &what);

// One daemon start: <root>/bin/webktzscand links to the staged program.
class Daemon {
public:
    Daemon();
    ~Daemon();
    std::string root() const { return root_.path(); }
    std::string bin() const { return root_.path() + "/bin"; }
    std::string savedir() const { return bin() + "/scandoc"; }
    int port = 0;            // JSON port; the other five follow from it
    int cmd_port() const { return port - 1; }
    int plain_port() const { return port - 2; }
    int shm_key = 0;
    int queue_key = 0;       // status queue (QVX_STATUS_QUEUE_KEY)
    std::string ini;         // written as webktzscand.ini when not empty
    std::string scenario;    // QVX_SIM_SCENARIO
    bool with_tls = true;
    std::vector<std::string> env;  // more NAME=value
    // Starts and, when wait is set, waits until its three processes serve.
    bool Start(bool wait = true);
    // Waits until pred holds; checked again on every change of the daemon's
    // logs, its save folder or the folders given.
    bool WaitFor(const std::function<bool()> &pred, int seconds = 20, const std::vector<std::string> &more = {});
    // Waits until the output or the log holds text at least n times.
    bool WaitLog(const std::string &text, int seconds = 20, size_t n = 1);
    // Waits for the program (the URL-command process) to end; its status or -1.
    int Wait(int seconds);
    void Interrupt();
    std::string out() const { return ReadFile(root_.path() + "/out.log"); }
    std::string err() const { return ReadFile(root_.path() + "/err.log"); }
    pid_t pid() const { return pid_; }
    // A field of ScanStatusShm: 0 connect_status, 1 scanner_status; -1 when absent.
    int Status(int field) const;

private:
    bool Launch();
    void Stop();
    TempDir root_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// Six free loopback ports: p, p-1, p-2 and each + 10000.
int PickPorts();
bool PortAccepts(int port);

struct Frame {
    bool first, final, binary;
    size_t size;
};
struct Message {
    std::string text;
    std::vector<Frame> frames;
};

class WsClient {
public:
    struct Options {
        std::string protocol = "webscan2";
        std::string origin;  // no header when empty
        std::string host = "127.0.0.1";
        std::string path = "/";  // with the query
        bool tls = false;
    };
    WsClient();
    ~WsClient();
    bool Connect(int port, const Options &o);
    bool Connect(int port) { return Connect(port, Options()); }
    // Queues a text; fragment > 0 sends it in pieces of that size.
    void Send(const std::string &text, size_t fragment = 0);
    // Serves until pred holds or the bound passes; pred is checked after every
    // event of the connection (use Daemon::WaitFor for outside state).
    bool WaitFor(const std::function<bool()> &pred, int seconds = 20);
    // The next message, waiting at most the bound; false when none came.
    bool Next(Message &m, int seconds = 20);
    bool NextJson(Json &j, int seconds = 20);
    // A request and its reply (events before it are kept in `events`).
    Json Call(const std::string &func, const Json *data = nullptr, int seconds = 30);
    std::deque<Message> messages;
    std::vector<Json> events;
    bool connected = false, closed = false, failed = false;
    int close_code = 0;

    // internal
    struct Impl;
    Impl *impl;
};

}  // namespace dtest

#endif
