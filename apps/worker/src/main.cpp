/* Start of pagetaker: the older instance, the pre-scan, the split into scanner
 * process and post-processing child.
 *
 *   main                  start-up order, fork
 *   signal_older_instance pid file in a private runtime folder */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "worker.h"

namespace {

/* Private runtime folder of this user: $XDG_RUNTIME_DIR, else $TMPDIR or /tmp,
 * with a 0700 folder of our own inside. */
std::string runtime_dir() {
    // An empty variable counts as unset. The user id in the folder name keeps users apart when
    // they share /tmp.
    const char *base = getenv("XDG_RUNTIME_DIR");
    if (!base || !*base) base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string dir = std::string(base) + "/pagetaker-" + std::to_string(getuid());
    // An existing folder is fine here; the check below decides whether it may be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused, as is a folder of another owner
    // or one open to group or others. The empty result means running without a pid file.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return "";
    return dir;
}

std::string read_link(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    // readlink adds no terminating zero, so one byte is kept free for it.
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

/* Same user, same program file. */
bool is_our_instance(pid_t pid) {
    // kill() treats 0 and negative numbers as process groups, and a run without a child writes 0
    // as its second pid.
    if (pid <= 1 || pid == getpid()) return false;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
    std::string self = read_link("/proc/self/exe");
    // The number in the file may since belong to another program, so the program files are
    // compared.
    return !self.empty() && read_link(proc + "/exe") == self;
}

// Set by signal_older_instance, which must therefore run before write_pid_file; while empty, no
// pid file is written.
std::string g_pid_file;

void write_pid_file(pid_t scanner, pid_t child) {
    if (g_pid_file.empty()) return;
    // Written under a name of its own and then renamed, so a reader finds the old line or the new
    // one, not half of one.
    std::string tmp = g_pid_file + "." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[64];
    int n = snprintf(line, sizeof line, "%d %d\n", (int)scanner, (int)child);
    bool ok = write(fd, line, (size_t)n) == n;
    close(fd);
    if (!ok || rename(tmp.c_str(), g_pid_file.c_str()) != 0) unlink(tmp.c_str());
}

/* Ends the older instance (its scanner process at once, its child when idle). */
void signal_older_instance() {
    std::string dir = runtime_dir();
    if (dir.empty()) return;
    g_pid_file = dir + "/pagetaker.pid";
    int fd = open(g_pid_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char buf[64] = {0};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return;
    int a = 0, b = 0;
    // One number is enough; b then stays 0 and is_our_instance turns it down.
    if (sscanf(buf, "%d %d", &a, &b) < 1) return;
    for (int pid : {a, b})
        if (is_our_instance(pid)) kill(pid, SIGUSR1);
}

}  // namespace

namespace {

/* Folder and pattern must fit the 255-character records with any page number. */
bool batch_fits_records() {
    if (!g_run.batch_word[0]) return true;
    const char *slash = strrchr(g_run.batch_word, '/');
    const char *name = slash ? slash + 1 : g_run.batch_word;
    if (!batch_pattern_ok(name)) {
        fprintf(stderr, "pagetaker: batch pattern %s needs exactly one %%d conversion\n", name);
        return false;
    }
    // page numbers take at most 11 characters; ".part", "/th", ".jpeg", "status:<n>,".
    size_t longest = strlen(g_run.filepath) + strlen(name) + 11 + 24;
    if (longest > kRecordText - 1) {
        fprintf(stderr, "pagetaker: batch path %s too long for the page records\n", g_run.batch_word);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // The default action of SIGUSR1 ends the process, so a newer instance could stop this one
    // during start-up. The child inherits the setting.
    signal(SIGUSR1, SIG_IGN);
    struct stat st;
    g_run.debug = stat("/tmp/ktzsdk_debug", &st) == 0;
    signal_older_instance();
    openlog("pagetaker", LOG_NDELAY | LOG_CONS | LOG_PID, LOG_LOCAL1);
    if (const char *w = getenv("QVX_WORKER_THREADS")) {
        // Text that is not a number gives 0, falls outside 1 to 4 and leaves the default.
        int n = atoi(w);
        if (n >= 1 && n <= 4) g_run.workers = n;
    }
    struct timespec pause = {0, 100 * 1000000L};
    nanosleep(&pause, nullptr);

    if (!prescan_words(argc, argv) || !batch_fits_records()) return 1;
    if (g_run.split == 1 || g_run.split == 2) {
        std::string sp = std::string(g_run.filepath) + "/sp/";
        printf("[0802 @4240] mkdir g_szFilepath : %s\n", g_run.filepath);
        printf("[0802 @4240] mkdir tmppath : %s\n", sp.c_str());
        mkdir(sp.c_str(), 0777);
    }
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    int page_fd = -1;
    pid_t child = 0;
    if (!g_run.no_split) {
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries. Each process closes the end it does not use, so
        // the end of one can be noticed by the other.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
        child = fork();
        if (child < 0) return 0;
        if (child == 0) {
            close(sv[0]);
            // _exit leaves out the exit handlers and stdio buffers copied from the parent.
            _exit(pagechild_main(sv[1]));
        }
        close(sv[1]);
        page_fd = sv[0];
    }
    // Has to follow the fork, as the line includes the child's pid.
    write_pid_file(getpid(), child);
    return scanner_main(argc, argv, page_fd, child);
}
