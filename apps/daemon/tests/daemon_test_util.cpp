/*
 * Starts the daemon in a folder of its own, watches it through its logs, shared memory and process
 * handle, and talks to it as a websocket client. Daemon picks ports, writes the settings and
 * forks; waits on it test a condition again whenever a watched folder changes. WsClient has its
 * own libwebsockets context, which runs only inside WsClient::WaitFor, so queued texts leave and
 * messages arrive only during a wait. These waits are limited by ProgressBound, which gives more
 * time while the process group launched last still uses the processor.
 */
#include "daemon_test_util.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <atomic>
#include <algorithm>
#include <random>
#include <thread>

namespace dtest {

TempDir::TempDir() {
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ktzd-XXXXXX";
    // mkdtemp replaces the six X in place. On failure the path is empty, and the destructor then
    // removes nothing.
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TwoSheetScenario() {
    return "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\n"
           "product = 0x1001\nserial = QA410-1\nsources = ADF Front\nrefill = yes\n"
           "page = generated size=A6 margin=5 seed=1\npage = generated size=A6 margin=5 seed=2\n";
}

// A file that does not exist reads as empty, so a condition on a log can be tested before the log
// is there.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string Base64Decode(const std::string &text) {
    if (text.empty()) return "";
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock((unsigned char *)out.data(), (const unsigned char *)text.data(), (int)text.size());
    if (n < 0) return "<invalid>";
    // EVP_DecodeBlock counts padding as decoded bytes. "QQ==" gives n = 3 with two padding
    // characters, so one byte is kept, "A".
    size_t pad = text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize((size_t)n - pad);
    return out;
}

// Gives the exit code, or -1 when the command could not be started or did not exit normally. Only
// standard output is collected.
int RunCommand(const std::string &cmd, std::string *out) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    int st = pclose(p);
    if (out) *out = s;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa". An
    // empty search text gives 0; it would otherwise match at every position.
    for (size_t p = text.find(what); !what.empty() && p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

namespace {

// Process group of the daemon started last: its processor time tells a busy
// daemon (on a loaded machine) from one that has stopped making progress.
std::atomic<pid_t> g_daemon_group{-1};

uint64_t GroupTicks() {
    pid_t g = g_daemon_group.load();
    if (g <= 0) return 0;
    uint64_t ticks = 0;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename();
        if (n.empty() || !isdigit((unsigned char)n[0])) continue;
        std::ifstream f(e.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then skipped.
        if (!std::getline(f, line)) continue;
        // The program name stands in parentheses and may itself hold spaces or a ")", so the
        // fields are counted from the last one; the +2 skips it and the space behind it.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> v;
        while (rest >> field && v.size() < 13) v.push_back(field);
        // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
        if (v.size() == 13 && atol(v[2].c_str()) == g) ticks += strtoull(v[11].c_str(), nullptr, 10) + strtoull(v[12].c_str(), nullptr, 10);
    }
    return ticks;
}

}  // namespace

// The seconds limit idle time, not the whole wait: Extend, or processor time used by the daemon,
// grants them again.
ProgressBound::ProgressBound(int seconds)
    : idle_(std::chrono::seconds(seconds)), start_(std::chrono::steady_clock::now()), deadline_(start_ + idle_),
      ticks_(GroupTicks()) {}

void ProgressBound::Extend() { deadline_ = std::chrono::steady_clock::now() + idle_; }

bool ProgressBound::Over() {
    auto now = std::chrono::steady_clock::now();
    // With a bound of 20 seconds the wait ends after 160 at the latest, however busy the daemon
    // is.
    if (now >= start_ + 8 * idle_) return true;  // the wall-time backstop
    if (now < deadline_) return false;
    // A daemon still using the processor (3 ticks or more since the last
    // look) is working: it gets the bound again.
    uint64_t t = GroupTicks();
    // ticks_ moves only when the bound is renewed, so slow work adds up over several looks until
    // it reaches 3 ticks.
    if (t >= ticks_ + 3) {
        ticks_ = t;
        deadline_ = now + idle_;
        return false;
    }
    return true;
}

std::chrono::milliseconds ProgressBound::Left() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // Looked at again at least every second.
    return std::max(std::chrono::milliseconds(1), std::min(left, std::chrono::milliseconds(1000)));
}

bool WaitOn(const std::function<bool()> &pred, int seconds, const std::vector<std::string> &folders, int pidfd) {
    ProgressBound bound(seconds);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify there is one look at the condition and no waiting.
    if (in < 0) return pred();
    for (const std::string &f : folders)
        inotify_add_watch(in, f.c_str(), IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB);
    bool ok;
    // The watches are in place before the first look, so a change between a look and the poll
    // stays queued and ends that poll at once.
    while (!(ok = pred())) {
        if (bound.Over()) break;
        pollfd p[2] = {{in, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(p, pidfd >= 0 ? 2 : 1, (int)bound.Left().count());
        // A timeout or an interrupted poll just leads to another look at the condition and the
        // bound.
        if (r <= 0) continue;
        if (p[0].revents) {
            char buf[4096];
            // The events themselves do not matter, but they must be drained or the next poll would
            // return at once; the descriptor does not block, so read fails when none are left.
            while (read(in, buf, sizeof buf) > 0) {
            }
            bound.Extend();  // something changed: the work goes on
        }
        if (pidfd >= 0 && p[1].revents) {  // the process has ended: nothing more will change
            // A last look, since the process may have written what is awaited just before it
            // ended.
            ok = pred();
            break;
        }
    }
    close(in);
    return ok;
}

// Binds (listen false) or connects to 127.0.0.1:port; true when that works.
static bool TryLoopback(int port, bool connect_to) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is only a snapshot: the socket is closed right away, so another program can take
    // a port found free before the daemon binds it. Daemon::Start tries again for that case.
    bool ok = (connect_to ? connect(s, (sockaddr *)&a, sizeof a) : bind(s, (sockaddr *)&a, sizeof a)) == 0;
    close(s);
    return ok;
}
static bool PortFree(int port) { return TryLoopback(port, false); }

// Below the system's range of outgoing (ephemeral) ports, from which any
// client of the machine may take one at any time.
int PickPorts() {
    // Used when the range cannot be read; it is also the usual lower end on Linux.
    int low = 32768;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        if (fscanf(f, "%d", &low) != 1) low = 32768;
        fclose(f);
    }
    // With low = 32768 the top is 22767, and its twin is 32767, the last port below the range.
    int top = low - 1 - 10000;  // the TLS twin of the highest port stays below it
    if (top < 3026) return 0;
    // The process number is mixed in so that test programs running at the same time draw different
    // ports.
    std::mt19937 rng(std::random_device{}() ^ (unsigned)getpid());
    for (int tries = 0; tries < 200; ++tries) {
        int p = 3026 + (int)(rng() % (unsigned)(top - 3026 + 1));
        bool ok = true;
        // Six ports must be free together: for p = 5000 these are 4998 to 5000 and 14998 to 15000.
        for (int d : {0, -1, -2, 10000, 9999, 9998}) ok = ok && PortFree(p + d);
        if (ok) return p;
    }
    return 0;
}

bool PortAccepts(int port) { return TryLoopback(port, true); }

Daemon::Daemon() {
    port = PickPorts();
    // Linux process numbers fit in the low 24 bits, so test programs running side by side get
    // different segments.
    shm_key = 0x7a000000 | (getpid() & 0xffffff);
    queue_key = 0x7b000000 | ((getpid() + port) & 0xffffff);
    std::filesystem::create_directories(savedir());
}

Daemon::~Daemon() {
    // The processes go first, then the objects they use. Shared memory and message queues outlive
    // processes, so they would stay on the machine if not removed here.
    Stop();
    int id = shmget((key_t)shm_key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    int q = msgget((key_t)queue_key, 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
}

bool Daemon::Launch() {
    std::string prog = std::string(QVX_STAGE_DIR) + "/bin/webktzscand";
    std::error_code ec;
    // Start may launch several times, and create_symlink fails when the link already exists.
    std::filesystem::remove(bin() + "/webktzscand", ec);
    std::filesystem::create_symlink(prog, bin() + "/webktzscand");
    WriteFile(bin() + "/webktzscand.ini", ini.empty() ? "\"port\"=\"" + std::to_string(port) + "\"\n" : ini);
    if (with_tls &&
        RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + bin() +
            "/server.key' -out '" + bin() + "/server.crt' -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>/dev/null") != 0)
        return false;
    std::vector<std::string> e = {"QVX_DAEMON_ROOT=" + root(), "QVX_DAEMON_CMD_PORT=" + std::to_string(cmd_port()),
                                  "QVX_DAEMON_PLAIN_PORT=" + std::to_string(plain_port()),
                                  "QVX_DAEMON_SHM_KEY=" + std::to_string(shm_key), "HOME=" + root(),
                                  "QVX_STATUS_QUEUE_KEY=" + std::to_string(queue_key)};
    if (!scenario.empty()) e.push_back("QVX_SIM_SCENARIO=" + scenario);
    // Added last: putenv replaces an earlier value of the same name, so a test can override the
    // settings above.
    for (auto &x : env) e.push_back(x);
    std::string out = root() + "/out.log", err = root() + "/err.log";
    pid_ = fork();
    if (pid_ == 0) {
        // Done in the child and again in the parent, so the group exists whichever runs first;
        // Stop, Interrupt and GroupTicks all rely on it.
        setpgid(0, 0);
        // putenv keeps the pointer it is given, hence the copy.
        for (auto &x : e) putenv(strdup(x.c_str()));
        // Opening with "w" empties the logs, so a second attempt does not find the first one's
        // messages.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
        std::string argv0 = bin() + "/webktzscand";
        execl(argv0.c_str(), argv0.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid_ < 0) return false;
    setpgid(pid_, pid_);
    g_daemon_group = pid_;
    // Becomes readable when the daemon's first process ends. If the kernel lacks the call this is
    // -1, and WaitOn watches the folders alone.
    pidfd_ = (int)syscall(SYS_pidfd_open, pid_, 0);
    return true;
}

void Daemon::Stop() {
    // The check matters: kill(-pid_) with -1 would signal process 1, and with 0 the test's own
    // group. The whole group is killed because the daemon has more than one process.
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

// With wait false this returns right after the fork, when no port may be served yet. Otherwise
// there are up to three attempts, and only a port already in use leads to another.
bool Daemon::Start(bool wait) {
    if (!wait) return Launch();
    for (int attempt = 0;; ++attempt) {
        if (!Launch()) return false;
        // Each of the three processes says so once both its ports are served;
        // an early exit of the daemon, or a port already taken, ends the wait.
        auto taken = [this] { return this->err().find("EADDRINUSE") != std::string::npos; };
        bool up = WaitOn([&] { return Count(this->out(), "[Serve] listening on") >= 3 || taken(); }, 20, {root()},
                         pidfd_) &&
                  !taken();
        if (up) return true;
        fprintf(stderr, "the daemon did not start:\n%s%s", this->out().c_str(), this->err().c_str());
        Stop();
        // A port taken between its choice and the start (another program of the
        // machine): the same start on other ports.
        if (!taken() || attempt == 2) return false;
        std::string old = "\"port\"=\"" + std::to_string(port) + "\"";
        port = PickPorts();
        size_t at = ini.find(old);
        // Settings given by the test name the old port and must follow the new one. Empty settings
        // need no change, as Launch writes them from port.
        if (at != std::string::npos) ini.replace(at, old.size(), "\"port\"=\"" + std::to_string(port) + "\"");
    }
}

bool Daemon::WaitFor(const std::function<bool()> &pred, int seconds, const std::vector<std::string> &more) {
    std::vector<std::string> folders = {root(), savedir()};
    folders.insert(folders.end(), more.begin(), more.end());
    // Not ended by the first process's end: the other two may still write.
    return WaitOn(pred, seconds, folders);
}

bool Daemon::WaitLog(const std::string &text, int seconds, size_t n) {
    // Counts both logs together: n = 2 is reached by one match in each or two in the same one.
    return WaitFor([&] { return Count(out(), text) + Count(err(), text) >= n; }, seconds);
}

int Daemon::Wait(int seconds) {
    if (pidfd_ < 0) return -1;
    pollfd p{pidfd_, POLLIN, 0};
    ProgressBound bound(seconds);
    int ready = 0;
    // poll gives 0 when its slice of at most a second has passed; the loop goes on until the
    // process ends or the bound is over.
    while ((ready = poll(&p, 1, (int)bound.Left().count())) == 0 && !bound.Over()) {
    }
    int st;
    if (ready <= 0 || waitpid(pid_, &st, 0) != pid_) return -1;
    pid_ = -1;
    // Follows the shell's way of reporting signals: a daemon ended by SIGKILL gives 137. -1 stands
    // for a wait that ran out.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int Daemon::Status(int field) const {
    // Looks up the segment without creating it and requires at least 8 bytes, which is two 32-bit
    // fields, so field is 0 or 1.
    int id = shmget((key_t)shm_key, 8, 0);
    void *p = id < 0 ? (void *)-1 : shmat(id, nullptr, SHM_RDONLY);
    if (p == (void *)-1) return -1;
    // volatile because another process writes the value.
    int v = ((volatile int32_t *)p)[field];
    shmdt(p);
    return v;
}

void Daemon::Interrupt() {
    if (pid_ > 0) kill(-pid_, SIGINT);
}

// ---- client -------------------------------------------------------------

struct WsClient::Impl {
    lws_sorted_usec_list_t deadline;  // ends a wait's service call at its bound
    lws_context *ctx = nullptr;
    lws *wsi = nullptr;
    // A fragment size of 0 sends the text as one frame.
    std::deque<std::pair<std::string, size_t>> out;  // text, fragment size
    size_t out_sent = 0;
    std::string rx, frame_rx;
    size_t received = 0;  // frames and closes seen, the client's progress
    std::vector<Frame> frames;
    size_t frame_bytes = 0;
    std::string origin, host, path;
    WsClient *owner;
};

static int ClientCallback(lws *wsi, enum lws_callback_reasons reason, void *, void *in, size_t len) {
    lws_context *ctx = lws_get_context(wsi);
    auto *im = ctx ? (WsClient::Impl *)lws_context_user(ctx) : nullptr;
    if (!im) return 0;
    WsClient *c = im->owner;
    switch (reason) {
        case LWS_CALLBACK_CLIENT_ESTABLISHED:
            c->connected = true;
            if (!im->out.empty()) lws_callback_on_writable(wsi);
            break;
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            c->failed = true;
            // Also marked as closed, so that waits which end on a close end on a failed connection
            // too.
            c->closed = true;
            im->wsi = nullptr;
            break;
        case LWS_CALLBACK_CLIENT_CLOSED:
            c->closed = true;
            im->wsi = nullptr;
            break;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            // The code comes high byte first: 0x03 0xF0 is 1008, the policy violation sent to a
            // refused connection.
            if (len >= 2) c->close_code = ((unsigned char *)in)[0] << 8 | ((unsigned char *)in)[1];
            break;
        case LWS_CALLBACK_CLIENT_RECEIVE: {
            bool first_piece = im->frame_bytes == 0;
            static thread_local bool frame_first = false;
            // Noted at the first piece of a frame and used when its last piece has come, since one
            // frame may take several calls.
            if (first_piece) frame_first = lws_is_first_fragment(wsi);
            im->frame_bytes += len;
            ++im->received;
            im->rx.append((const char *)in, len);
            if (lws_remaining_packet_payload(wsi) == 0) {
                im->frames.push_back({frame_first, (bool)lws_is_final_fragment(wsi), (bool)lws_frame_is_binary(wsi),
                                      im->frame_bytes});
                im->frame_bytes = 0;
                // The end of a frame ends the message only if the frame is final. A reply of 10000
                // bytes becomes one Message with three frames of 4096, 4096 and 1808 bytes.
                if (lws_is_final_fragment(wsi)) {
                    Message m;
                    m.text.swap(im->rx);
                    m.frames.swap(im->frames);
                    c->messages.push_back(std::move(m));
                }
            }
            break;
        }
        case LWS_CALLBACK_CLIENT_WRITEABLE: {
            if (im->out.empty()) break;
            auto &[text, frag] = im->out.front();
            // Eight bytes with a fragment size of 3 go out as 3, 3 and 2, one frame per callback.
            size_t n = frag ? std::min(frag, text.size() - im->out_sent) : text.size() - im->out_sent;
            std::vector<unsigned char> buf(LWS_PRE + n);
            memcpy(buf.data() + LWS_PRE, text.data() + im->out_sent, n);
            bool first = im->out_sent == 0, last = im->out_sent + n == text.size();
            int flags = lws_write_ws_flags(LWS_WRITE_TEXT, first, last);
            if (lws_write(wsi, buf.data() + LWS_PRE, n, (enum lws_write_protocol)flags) < (int)n) return -1;
            im->out_sent += n;
            if (last) {
                im->out.pop_front();
                im->out_sent = 0;
            }
            if (!im->out.empty()) lws_callback_on_writable(wsi);
            break;
        }
        default:
            break;
    }
    return 0;
}

static const lws_protocols kClientProtocols[] = {
    {"webscan2", ClientCallback, 0, 65536, 0, nullptr, 0},
    {"webktzscan", ClientCallback, 0, 65536, 0, nullptr, 0},
    {"other", ClientCallback, 0, 65536, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// Does nothing: the timer is there only to make lws_service return.
static void Deadline(lws_sorted_usec_list_t *) {}

WsClient::WsClient() : impl(new Impl) {
    // libwebsockets needs this entry zeroed before its first use, and new Impl does not do that.
    memset(&impl->deadline, 0, sizeof impl->deadline);
    impl->owner = this;
}
WsClient::~WsClient() {
    // Destroying the context still calls ClientCallback for an open connection, which uses impl,
    // so impl is deleted afterwards.
    if (impl->ctx) lws_context_destroy(impl->ctx);
    delete impl;
}

bool WsClient::Connect(int port, const Options &o) {
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kClientProtocols;
    // Origin is sent as given, not prefixed with "http://".
    info.options = LWS_SERVER_OPTION_JUST_USE_RAW_ORIGIN | (o.tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0);
    info.user = impl;
    impl->ctx = lws_create_context(&info);
    if (!impl->ctx) return false;
    impl->origin = o.origin;
    impl->host = o.host;
    lws_client_connect_info ci;
    memset(&ci, 0, sizeof ci);
    ci.context = impl->ctx;
    ci.address = "127.0.0.1";
    ci.port = port;
    impl->path = o.path;
    ci.path = impl->path.c_str();
    ci.host = impl->host.c_str();
    // An empty origin is passed as null, so no Origin header is sent.
    ci.origin = impl->origin.empty() ? nullptr : impl->origin.c_str();
    ci.protocol = o.protocol.empty() ? nullptr : o.protocol.c_str();
    // The certificate made by Launch is self-signed, so the usual checks would reject it.
    if (o.tls) ci.ssl_connection = LCCSCF_USE_SSL | LCCSCF_ALLOW_SELFSIGNED | LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK;
    impl->wsi = lws_client_connect_via_info(&ci);
    if (!impl->wsi) return false;
    // A refusal sets closed and ends the wait early; connected then tells the two outcomes apart.
    return WaitFor([this] { return connected || closed; }, 10) && connected;
}

void WsClient::Send(const std::string &text, size_t fragment) {
    impl->out.push_back({text, fragment});
    // Before the connection stands the text just waits in the queue;
    // LWS_CALLBACK_CLIENT_ESTABLISHED then asks for the first write.
    if (impl->wsi && connected) lws_callback_on_writable(impl->wsi);
}

bool WsClient::WaitFor(const std::function<bool()> &pred, int seconds) {
    if (!impl->ctx) return pred();
    ProgressBound bound(seconds);
    size_t seen = impl->received;
    bool ok;
    while (!(ok = pred())) {
        // Each piece received renews the bound, so a long transfer is not cut off while data still
        // flows.
        if (impl->received != seen) {
            seen = impl->received;
            bound.Extend();
        }
        if (bound.Over()) break;
        // The service call returns on an event of the connection or at the next look.
        lws_sul_schedule(impl->ctx, 0, &impl->deadline, Deadline, (lws_usec_t)bound.Left().count() * LWS_US_PER_MS);
        lws_service(impl->ctx, 0);
    }
    // The timer entry must not stay scheduled once no wait is using it.
    lws_sul_cancel(&impl->deadline);
    return ok;
}

bool WsClient::Next(Message &m, int seconds) {
    // Messages received before a close are still handed out; only an empty list makes this fail.
    if (!WaitFor([this] { return !messages.empty() || closed; }, seconds) || messages.empty()) return false;
    m = std::move(messages.front());
    messages.pop_front();
    return true;
}

bool WsClient::NextJson(Json &j, int seconds) {
    Message m;
    if (!Next(m, seconds)) return false;
    j = Json::parse(m.text, nullptr, false);
    // False means either no message in time or one that is not JSON; in the second case the
    // message has been taken off the list.
    return !j.is_discarded();
}

Json WsClient::Call(const std::string &func, const Json *data, int seconds) {
    Json req;
    req["type"] = "call";
    req["func"] = func;
    if (data) req["data"] = *data;
    Send(req.dump());
    Json j;
    // Whatever arrives before the reply is kept in events in its order. The first "return" is
    // taken without comparing func, so calls should be made one at a time. The bound applies to
    // each message, and a null value means no reply came.
    while (NextJson(j, seconds)) {
        if (j.value("type", "") == "return") return j;
        events.push_back(j);
    }
    return Json();
}

}  // namespace dtest
