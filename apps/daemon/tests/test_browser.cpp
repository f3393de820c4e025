// The example page in headless Chromium: from a local origin it scans a batch
// and shows every page as a decoded image; from a foreign origin the daemon
// refuses it at the handshake. A screenshot is kept beside the test programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "daemon_test_util.h"

using namespace dtest;

namespace {

// python3's HTTP server on 127.0.0.1 serving one folder; Serving() waits
// until it says it listens.
class PageServer {
public:
    // The port is picked before the fork, so parent and child hold the same number. The
    // constructor does not wait for the server, so Serving() has to succeed before a page is asked
    // for.
    explicit PageServer(const std::string &dir) {
        port = PickPorts();
        pid_ = fork();
        if (pid_ == 0) {
            // The child leads a group of its own, numbered like its pid, so the destructor can end
            // it with whatever it started.
            setpgid(0, 0);
            std::string log = logs_.path() + "/http.log";
            // The second reopening appends, because "w" would cut off what standard output had
            // already put in the shared log. _exit keeps the forked copy of the test program from
            // running exit handlers.
            if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
            // With -u Python does not buffer its output, so the line Serving() looks for reaches
            // the log file at once.
            execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                  dir.c_str(), std::to_string(port).c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    ~PageServer() {
        // The second kill covers a child that has not reached setpgid yet, when no such group
        // exists. logs_ is removed only after this body, once the child is reaped.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool Serving() {
        return WaitOn([&] { return ReadFile(logs_.path() + "/http.log").find("Serving HTTP") != std::string::npos; },
                      20, {logs_.path()}) &&
               PortAccepts(port);
    }
    int port = 0;

private:
    TempDir logs_;
    pid_t pid_;
};

// Returns what the script printed, errors included; its exit status is dropped, so callers judge
// by the text alone. Each call gets a fresh profile, so nothing the browser stored carries over to
// the next visit.
std::string Browse(const std::string &url, const std::string &shot, const std::string &rules = "") {
    TempDir profile;
    std::string out;
    RunCommand("timeout 90 /usr/bin/python3 '" + std::string(QVX_SOURCE_DIR) +
                   "/apps/daemon/tests/browser_scan.py' '" + url + "' '" + profile.path() + "' '" + shot + "' '" +
                   rules + "' 2>&1",
               &out);
    return out;
}

TEST(Browser, ExamplePageScansAndShowsEveryPage) {
    if (RunCommand("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "chromium is not installed";
    Daemon d;
    TempDir www;
    WriteFile(d.root() + "/s.scn",
              "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\nproduct = 0x1001\n"
              "serial = QA410-1\nsources = ADF Front\nrefill = yes\npage = generated size=A6 margin=5 seed=1 color=yes\n"
              "page = generated size=A6 margin=5 seed=2\npage = generated size=A6 margin=5 seed=3\n");
    d.scenario = d.root() + "/s.scn";
    ASSERT_TRUE(d.Start());
    std::filesystem::copy_file(std::string(QVX_SOURCE_DIR) + "/apps/daemon/examples/scan.html",
                               www.path() + "/scan.html");
    // Declared after www, so the server is stopped before its folder is removed.
    PageServer http(www.path());
    ASSERT_TRUE(http.Serving());
    std::string query = "/scan.html?port=" + std::to_string(d.port) + "&device=QA410";
    std::string shot = std::string(QVX_BINARY_DIR) + "/tests/daemon_browser_scan.png";
    std::string local = Browse("http://127.0.0.1:" + std::to_string(http.port) + query, shot);
    EXPECT_NE(local.find("done 3 pages, 3 decoded, end 0|done|3"), std::string::npos) << local;
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);

    // The second visit waits until connect_status is back at 0, so that a first session still open
    // cannot be what gets it refused.
    ASSERT_TRUE(d.WaitFor([&] { return d.Status(0) == 0; }, 10));
    // The rule maps foreign.test to the loopback address: page, server and daemon port stay the
    // same, and only the host name in the origin differs.
    std::string foreign = Browse("http://foreign.test:" + std::to_string(http.port) + query,
                                 d.root() + "/foreign.png", "MAP foreign.test 127.0.0.1");
    EXPECT_NE(foreign.find("refused"), std::string::npos) << foreign;
    EXPECT_NE(foreign.find("|0"), std::string::npos) << "no page shown: " << foreign;
}

TEST(Browser, UrlCommandPageShowsStatusTextsAndPages) {
    if (RunCommand("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "chromium is not installed";
    Daemon d;
    TempDir www, files;
    // The settings must be filled in before Start(). The folder allowed here is the one the page's
    // query names below.
    d.ini = "\"port\"=\"" + std::to_string(d.port) + "\"\n\"allowed-folders\"=\"" + files.path() + "\"\n";
    WriteFile(d.root() + "/s.scn", TwoSheetScenario());
    d.scenario = d.root() + "/s.scn";
    ASSERT_TRUE(d.Start());
    std::filesystem::copy_file(std::string(QVX_SOURCE_DIR) + "/apps/daemon/examples/urlscan.html",
                               www.path() + "/urlscan.html");
    PageServer http(www.path());
    ASSERT_TRUE(http.Serving());
    std::string query = "/urlscan.html?port=" + std::to_string(d.cmd_port()) + "&folder=" + files.path();
    std::string shot = std::string(QVX_BINARY_DIR) + "/tests/daemon_browser_urlscan.png";
    std::string local = Browse("http://127.0.0.1:" + std::to_string(http.port) + query, shot);
    EXPECT_NE(local.find("done 2 pages, 2 decoded|"), std::string::npos) << local;
    EXPECT_NE(local.find("status:1,"), std::string::npos) << local;
    EXPECT_NE(local.find("finish|2"), std::string::npos) << local;
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);

    std::string foreign = Browse("http://foreign.test:" + std::to_string(http.port) + query,
                                 d.root() + "/foreign.png", "MAP foreign.test 127.0.0.1");
    EXPECT_NE(foreign.find("refused"), std::string::npos) << foreign;
    EXPECT_NE(foreign.find("|0"), std::string::npos) << "no page shown: " << foreign;
}

}  // namespace
