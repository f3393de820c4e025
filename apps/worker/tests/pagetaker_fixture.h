// Fixture of the pagetaker tests: the staged program run as a child process
// on the simulated scanner with a private HOME, TMPDIR, working folder and
// status queue; helpers for scenarios, files and bounded waits.
#ifndef PAGETAKER_FIXTURE_H
#define PAGETAKER_FIXTURE_H
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pagetaker_test {

inline const std::string kProgram = std::string(QVX_STAGE_DIR) + "/bin/pagetaker";
constexpr int kTimeoutMs = 60000;

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits until `ready()` holds, woken by each change inside `folders` (watched
// again every round, so a folder made meanwhile counts); false after the bound.
inline bool WaitOnFolders(const std::vector<std::string>& folders, const std::function<bool()>& ready,
                          int timeout_ms = kTimeoutMs) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool ok = false;
  for (;;) {
    for (const auto& f : folders)
      if (fd >= 0) inotify_add_watch(fd, f.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    if ((ok = ready())) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, (int)left.count()) > 0) {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  if (fd >= 0) close(fd);
  return ok;
}

// Waits until the file holds `text`.
inline bool WaitForText(const std::string& path, const std::string& text) {
  std::string folder = path.substr(0, path.rfind('/'));
  return WaitOnFolders({folder}, [&] { return ReadFile(path).find(text) != std::string::npos; });
}

// The post-processing child of `scanner` from the pid file of the private
// runtime folder under `tmp`, or 0.
inline pid_t RecordedChildIn(const std::string& tmp, pid_t scanner) {
  std::string file = tmp + "/pagetaker-" + std::to_string(getuid()) + "/pagetaker.pid";
  int a = 0, b = 0;
  if (sscanf(ReadFile(file).c_str(), "%d %d", &a, &b) == 2 && a == scanner) return b;
  return 0;
}

// Waits for a child with a bound, through a pid file descriptor.
inline int WaitExit(pid_t pid, int timeout_ms = kTimeoutMs) {
  int fd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    close(fd);
    if (r == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "pagetaker did not end in time";
      return -1000;
    }
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
}

constexpr int SANE_STATUS_CANCELLED_VALUE = 2;
const char kDevice[] = "qvxadf:libusb:001:005";
// A later eject word keeps a "--batch=" run in one process (raw pages only).
const char kOneProcess[] = "manual-eject-paper=Forward";

inline std::string Scenario(const std::string& pages, const std::string& extra = "") {
  return "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\n"
         "product = 0x1001\nsources = ADF Front, ADF Duplex\n" + extra + pages;
}

inline std::string Pages(int n, const std::string& kind = "generated size=A6 text=no") {
  std::string s;
  for (int i = 0; i < n; ++i) s += "page = " + kind + "\n";
  return s;
}

struct Outcome {
  int status = 0;
  std::string out, err;
  std::vector<std::string> queue;  // status-queue texts in order
  bool Queued(const std::string& text) const {
    for (const auto& q : queue)
      if (q == text) return true;
    return false;
  }
};

class Pagetaker : public ::testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/pagetaker-test-XXXXXX";
    tmp_ = mkdtemp(tmpl);
    static int serial = 0;  // per test program
    key_ = 0x30000000 + ((getpid() & 0xffff) << 8) + (++serial & 0xff);
    out_ = tmp_ + "/out";
    mkdir(out_.c_str(), 0755);
    UseScenario(Scenario(Pages(3)));
  }
  void TearDown() override {
    int id = msgget(key_, 0);
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    Shell("rm -rf '" + tmp_ + "'");
  }

  void UseScenario(const std::string& text) { WriteFile(tmp_ + "/sim.scn", text); }
  // What the next runs read on standard input.
  void UseInput(const std::string& text) {
    stdin_ = tmp_ + "/stdin.txt";
    WriteFile(stdin_, text);
  }

  // `own_group`: the run leads a process group of its own, as a shell's job does.
  pid_t Start(const std::vector<std::string>& args, const std::string& tag = "run", bool own_group = false) {
    std::string outp = tmp_ + "/" + tag + ".out", errp = tmp_ + "/" + tag + ".err";
    pid_t pid = fork();
    if (pid > 0 && own_group) setpgid(pid, pid);
    if (pid == 0) {
      if (own_group) setpgid(0, 0);
      setenv("HOME", tmp_.c_str(), 1);
      setenv("TMPDIR", tmp_.c_str(), 1);
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("SANE_DEFAULT_DEVICE");
      setenv("QVX_SIM_SCENARIO", (tmp_ + "/sim.scn").c_str(), 1);
      setenv("QVX_STATUS_QUEUE_KEY", std::to_string(key_).c_str(), 1);
      freopen(outp.c_str(), "w", stdout);
      freopen(errp.c_str(), "w", stderr);
      freopen(stdin_.c_str(), "r", stdin);
      if (chdir(tmp_.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kProgram.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  // The child of a run, from the pid file of the private runtime folder.
  pid_t RecordedChild(pid_t scanner) { return RecordedChildIn(tmp_, scanner); }

  // The scanner process's status, once its post-processing child has ended
  // too (an orphaned child is ours: the test process is a subreaper).
  Outcome Finish(pid_t pid, const std::string& tag = "run") {
    Outcome r;
    r.status = WaitExit(pid);
    if (pid_t child = RecordedChild(pid)) {
      if (waitpid(child, nullptr, WNOHANG) == 0) WaitExit(child);
    }
    r.out = ReadFile(tmp_ + "/" + tag + ".out");
    r.err = ReadFile(tmp_ + "/" + tag + ".err");
    r.queue = DrainQueue();
    return r;
  }

  Outcome Go(const std::vector<std::string>& args) { return Finish(Start(args)); }

  std::vector<std::string> DrainQueue() {
    std::vector<std::string> texts;
    int id = msgget(key_, 0);
    if (id < 0) return texts;
    struct {
      long type;
      int32_t func;
      char text[256];
      char pad[4];
    } m;
    while (msgrcv(id, &m, sizeof m - sizeof m.type, 1, IPC_NOWAIT | MSG_NOERROR) >= 0) texts.emplace_back(m.text);
    return texts;
  }

  std::string Batch(const std::string& pattern = "1700000000_%04d.pnm") { return "--batch=" + out_ + "/" + pattern; }

  std::string tmp_, out_;
  std::string stdin_ = "/dev/null";
  key_t key_ = 0;
};

}  // namespace pagetaker_test

#endif
