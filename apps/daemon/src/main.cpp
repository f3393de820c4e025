// webktzscand start-up: configuration, the three server processes (JSON,
// URL-command, plain), the daemon log, ScanStatusShm and the SIGINT handler.
//   SetupLog, on_sigint                   daemon log and signal
//   Serve, main                           one process from context to service loop
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon.h"
#include "zuvedezo/il_file.h"
#include "zuvedezo/il_register.h"

namespace ktz {

namespace {

bool g_debug = false;
int g_log_fd = -1;

// Opens a file we own for writing without following links; -1 otherwise.
int OpenOwned(const char *path, int flags) {
    int fd = open(path, flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

void SetupLog() {
    g_log = stderr;
    struct stat st;
    if (lstat("/tmp/ktzsdk_debug", &st) != 0) return;
    g_debug = true;
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char name[128];
    snprintf(name, sizeof name, "/tmp/ktzsdk_debug_%d%02d%02d-%02d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    int fd = OpenOwned(name, O_CREAT | O_APPEND);
    int sw = OpenOwned("/tmp/ktzsdk_debug", O_TRUNC);
    if (sw >= 0) {
        ssize_t w = write(sw, name, strlen(name));
        (void)w;
        close(sw);
    }
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        printf("[@%d] fDebugMode = 1, Debuglog=%s Open Failed!!!!! \n", 5385, name);
        return;
    }
    setvbuf(f, nullptr, _IOLBF, 0);
    g_log = f;
    g_log_fd = fd;
    printf("[@%d] fDebugMode = 1, Debuglog=%s \n", 5380, name);
    fprintf(g_log, "[@%d] fDebugMode = 1, Debuglog=%s \n", 5381, name);
}

void WriteAll(int fd, const char *s) {
    ssize_t w = write(fd, s, strlen(s));
    (void)w;
}

// The leader's two server children; none in a child.
pid_t g_children[2] = {-1, -1};

// Passes the signal on and waits a little for the children to let their
// ports go, so that a restart right after the leader ends can bind them.
void StopChildren(int sig) {
    for (pid_t c : g_children)
        if (c > 0) kill(c, sig);
    for (int i = 0; i < 200; ++i) {
        bool left = false;
        for (pid_t &c : g_children) {
            if (c <= 0) continue;
            if (waitpid(c, nullptr, WNOHANG) == 0) left = true;
            else c = -1;
        }
        if (!left) return;
        struct timespec t = {0, 25 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    for (pid_t c : g_children)
        if (c > 0) kill(c, SIGKILL);
}

void on_sigint(int sig) {
    StopChildren(sig);
    char line[96];
    // Only async-signal-safe calls here.
    const char *a = "received signal ";
    char num[12];
    int n = 0;
    for (int v = sig; v > 0 && n < 10; v /= 10) num[n++] = (char)('0' + v % 10);
    size_t p = 0;
    for (const char *c = a; *c; ++c) line[p++] = *c;
    while (n > 0) line[p++] = num[--n];
    line[p++] = '\n';
    line[p] = '\0';
    WriteAll(2, line);
    if (g_debug && g_log_fd >= 0) {
        // One write, so the lines of the three processes sharing the file
        // never interleave.
        char out[96];
        size_t q = 0;
        for (const char *c = "Received signal "; *c; ++c) out[q++] = *c;
        for (size_t i = strlen(a); i + 1 < p; ++i) out[q++] = line[i];
        for (const char *c = ", exit webktzscand!!\n"; *c; ++c) out[q++] = *c;
        out[q] = '\0';
        WriteAll(g_log_fd, out);
        close(g_log_fd);
    }
    _exit(1);
}

bool PortInUse(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool used = bind(s, (sockaddr *)&a, sizeof a) != 0 && errno == EADDRINUSE;
    close(s);
    return used;
}

const lws_protocols kWebktzscan[] = {kWebktzscanProtocol,
                                     {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
const lws_protocols kWebscan2[] = {kWebscan2Protocol, {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

enum Role { kJson, kCommand, kPlain };

void OcrLoad(bool load) {
    if (load)
        zeq_ocr_ex_load();
    else
        zeq_ocr_ex_unload();
}

int Serve(Role role, const std::string &progdir) {
    SetupLog();
    IL_VERSION version{};
    version.major = 1;
    version.minor = 112;
    int il = IL_Register(&version);
    if (il != 0) {
        fprintf(g_log, "IL_Register Error!!\n");
        return -1;
    }
    fprintf(g_log, "IL_Register ilResult:%d\n", il);

    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    // Room for a query a little over the 4095 characters a command takes.
    info.max_http_header_data = 8192;
    // Vhosts are created below, each on loopback only.
    // Text frames must be UTF-8: the library closes others with 1007.
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_HTTP_HEADERS_SECURITY_BEST_PRACTICES_ENFORCE |
                   LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_VALIDATE_UTF8;
    lws_context *ctx = lws_create_context(&info);
    if (!ctx) {
        lwsl_notice("lws_create_context fail !!!\n");
        return -1;
    }
    info.iface = "127.0.0.1";
    info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    if (role == kJson) {
        info.port = config().json_port;
        attach_status_shm();
        info.protocols = kWebscan2;
        info.vhost_name = "libktz";
        SetServiceContext(ctx);
    } else if (role == kCommand) {
        info.port = config().cmd_port;
        info.protocols = kWebktzscan;
        info.vhost_name = "ws";
    } else {
        info.port = config().plain_port;
    }
    if (!lws_create_vhost(ctx, &info)) {
        if (PortInUse(info.port))
            fprintf(stderr, "ERROR on binding fd 11 to port %d(EADDRINUSE)\n", info.port);
        else
            lwsl_err("Failed to create ws vhost\n");
        fprintf(g_log, "Failed to create ws vhost\n");
        lws_context_destroy(ctx);
        return -1;
    }
    std::string crt = progdir + "/server.crt", key = progdir + "/server.key";
    if (crt.size() > 1023 || key.size() > 1023) crt = key = "";
    info.port += 10000;
    info.vhost_name = "wss";
    info.ssl_cert_filepath = crt.c_str();
    info.ssl_private_key_filepath = key.c_str();
    if (access(crt.c_str(), R_OK) != 0 || access(key.c_str(), R_OK) != 0 || !lws_create_vhost(ctx, &info)) {
        lwsl_err("Failed to create wss vhost\n");
        fprintf(g_log, "Failed to create wss vhost\n");
        lws_context_destroy(ctx);
        return -1;
    }
    // The status thread and the command thread, once both ports are served.
    if (role == kCommand) StartCommandThreads(ctx);
    printf("[Serve] listening on 127.0.0.1:%d and :%d\n", info.port - 10000, info.port);
    OcrLoad(true);
    while (lws_service(ctx, 0) >= 0) {
    }
    OcrLoad(false);
    IL_Unregister();
    if (g_debug && g_log != stderr) fclose(g_log);
    lws_context_destroy(ctx);
    return 0;
}

}  // namespace

}  // namespace ktz

int main(int argc, char **argv) {
    using namespace ktz;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!LoadConfig()) return 255;
    std::string arg0 = argc > 0 && argv[0] ? argv[0] : "";
    size_t s = arg0.rfind('/');
    std::string progdir = s == std::string::npos ? arg0 : arg0.substr(0, s);
    // Held until the children are known, so the leader's handler sees both.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &old);
    signal(SIGINT, on_sigint);
    signal(SIGTERM, on_sigint);
    signal(SIGPIPE, SIG_IGN);
    lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE, nullptr);
    Role role = kCommand;
    pid_t leader = getpid();
    pid_t p = fork();
    if (p < 0) {
        printf("fork Image Transfer process fail\n");
    } else if (p == 0) {
        role = kPlain;
    } else {
        g_children[0] = p;
        pid_t q = fork();
        if (q == 0) role = kJson;
        else g_children[1] = q;
    }
    if (role != kCommand) {
        g_children[0] = g_children[1] = -1;
        // A leader killed outright takes its children along too.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != leader) _exit(1);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return Serve(role, progdir) == 0 ? 0 : 255;
}
