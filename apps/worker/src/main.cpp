/* Start of pagetaker: the older instance, the additional words, the split into
 * scanner process and post-processing child.
 *
 *   main                  start-up order, fork
 *   signal_older_instance pid file in a private runtime folder
 *   prescan_words         the name=value words
 *   batch_pattern_ok, name_matches_pattern   page-name patterns */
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

RunSettings g_run;

namespace {

bool starts(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }
bool value_yes(const char *word) {
    const char *eq = strchr(word, '=');
    return eq && strncmp(eq + 1, "yes", 3) == 0;
}
long number_after(const char *word) {
    const char *eq = strchr(word, '=');
    return eq ? strtol(eq + 1, nullptr, 10) : 0;
}

/* Private runtime folder of this user: $XDG_RUNTIME_DIR, else $TMPDIR or /tmp,
 * with a 0700 folder of our own inside. */
std::string runtime_dir() {
    const char *base = getenv("XDG_RUNTIME_DIR");
    if (!base || !*base) base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string dir = std::string(base) + "/pagetaker-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return "";
    return dir;
}

std::string read_link(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

/* Same user, same program file. */
bool is_our_instance(pid_t pid) {
    if (pid <= 1 || pid == getpid()) return false;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
    std::string self = read_link("/proc/self/exe");
    return !self.empty() && read_link(proc + "/exe") == self;
}

std::string g_pid_file;

void write_pid_file(pid_t scanner, pid_t child) {
    if (g_pid_file.empty()) return;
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
    if (sscanf(buf, "%d %d", &a, &b) < 1) return;
    for (int pid : {a, b})
        if (is_our_instance(pid)) kill(pid, SIGUSR1);
}

}  // namespace

bool batch_pattern_ok(const char *pattern) {
    int conversions = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        if (*p == '0') ++p;
        while (isdigit((unsigned char)*p)) ++p;
        if (*p != 'd') return false;
        ++conversions;
    }
    return conversions == 1;
}

bool name_matches_pattern(const char *name, const char *pattern) {
    const char *n = name;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') {
            if (*n++ != *p) return false;
            continue;
        }
        ++p;
        if (*p == '%') {
            if (*n++ != '%') return false;
            continue;
        }
        while (*p && *p != 'd') ++p;
        if (!*p) return false;
        if (*n == '-') ++n;
        if (!isdigit((unsigned char)*n)) return false;
        while (isdigit((unsigned char)*n)) ++n;
    }
    return *n == 0;
}

bool prescan_words(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        const char *w = argv[i];
        if (starts(w, "--batch=")) {
            const char *v = w + 8;
            if (strlen(v) > 127) {
                fprintf(stderr, "pagetaker: batch pattern longer than 127 characters: %s\n", v);
                return false;
            }
            g_run.no_split = false;
            snprintf(g_run.batch_word, sizeof g_run.batch_word, "%s", v);
            char copy[128];
            snprintf(copy, sizeof copy, "%s", v);
            snprintf(g_run.filepath, sizeof g_run.filepath, "%s", dirname(copy));
            printf("g_szFilePath: %s\n", g_run.filepath);
        } else if (starts(w, "--feeder-mode=")) {
        } else if (starts(w, "zeqQuality=")) {
            long q = number_after(w);
            if (q >= 1 && q <= 100) g_run.quality = (int)q;
        } else if (starts(w, "--paper-size=A3")) {
        } else if (starts(w, "--resolution=")) {
            g_run.exp_resolution = g_run.scan_resolution = g_run.header_resolution = (int)number_after(w);
        } else if (starts(w, "ZEQExpResolution=")) {
            g_run.exp_resolution = (int)number_after(w);
        } else if (starts(w, "zeqDeskew=")) {
            g_run.deskew = value_yes(w);
        } else if (starts(w, "zeqBW=")) {
            g_run.bw = value_yes(w);
        } else if (starts(w, "zeqCrop=")) {
            g_run.crop = value_yes(w);
        } else if (starts(w, "zeqAutoRotate=")) {
            g_run.auto_rotate = value_yes(w);
        } else if (starts(w, "zeqPDF=")) {
            g_run.pdf = value_yes(w);
        } else if (starts(w, "zeqOFD=")) {
            g_run.ofd = value_yes(w);
        } else if (starts(w, "borderfill=")) {
            g_run.border_fill = (int)number_after(w);
        } else if (starts(w, "zeqdevice-name=")) {
            snprintf(g_run.device_label, sizeof g_run.device_label, "%s", w + 15);
        } else if (starts(w, "autodensity=")) {
            g_run.auto_density = true;
        } else if (starts(w, "remove-blank-page=")) {
            g_run.remove_blank = starts(w, "remove-blank-page=true");
        } else if (starts(w, "remove-punch-hole=")) {
            g_run.remove_punch = starts(w, "remove-punch-hole=true");
        } else if (starts(w, "multifeed-detect=")) {
            g_run.multifeed = starts(w, "multifeed-detect=true");
        } else if (starts(w, "imagefmt=")) {
            static const char *const fmts[] = {"imagefmt=jpg", "imagefmt=bmp", "imagefmt=tif", "imagefmt=png",
                                               "imagefmt=pdf"};
            for (int f = 0; f < 5; ++f)
                if (starts(w, fmts[f])) { g_run.image_format = f; break; }
        } else if (starts(w, "thumbnail=no")) {
            g_run.thumbnail = false;
        } else if (starts(w, "genOutFiles=no") || starts(w, "recognize-type=")) {
        } else if (strcmp(w, "StandaloneMode=no") == 0) {
            g_run.standalone = false;
        } else if (starts(w, "manual-eject-paper=Backward") || starts(w, "manual-eject-paper=Forward")) {
            g_run.no_split = true;
        } else if (starts(w, "zeqContrast=")) {
            long v = number_after(w);
            if (v >= -100 && v <= 100) g_run.contrast = (int)v;
            fprintf(stderr, "zeq_contrast is:%d\n", g_run.contrast);
        } else if (starts(w, "zeqBrightness=")) {
            long v = number_after(w);
            if (v >= -100 && v <= 100) g_run.brightness = (int)v;
            fprintf(stderr, "zeq_brightness is:%d\n", g_run.brightness);
        } else if (starts(w, "deskewbycontent=true")) {
            g_run.deskew_content = true;
        } else if (starts(w, "image-fit-paper-size=true")) {
            g_run.fit_paper = true;
        } else if (starts(w, "-L") || starts(w, "-n") || starts(w, "--calibrate") || starts(w, "--help")) {
            g_run.no_split = true;
        } else if (starts(w, "filepath=")) {
            if (strlen(w + 9) > 1023) {
                fprintf(stderr, "pagetaker: output folder longer than 1023 characters\n");
                return false;
            }
            snprintf(g_run.filepath, sizeof g_run.filepath, "%s", w + 9);
            printf("g_szFilePath: %s\n", g_run.filepath);
        } else if (starts(w, "autoenhance=")) {
            g_run.auto_enhance = strncmp(w + 12, "true", 4) == 0;
        } else if (starts(w, "remove-background=true")) {
            g_run.remove_background = true;
        } else if (starts(w, "split=")) {
            g_run.split = starts(w + 6, "Horizontal") ? 1 : starts(w + 6, "Vertical") ? 2 : 0;
        } else if (starts(w, "reorder-type=")) {
            g_run.reorder = starts(w + 13, "BindingLeft") ? 1 : starts(w + 13, "BindingRight") ? 2 : 0;
        } else if (starts(w, "manual-rotate-front=")) {
            long v = number_after(w);
            if (v >= 0 && v <= 360) g_run.rotate_front = (int)v;
            fprintf(stderr, "zeq_RotateFrontAngle is:%d\n", g_run.rotate_front);
        } else if (starts(w, "manual-rotate-back=")) {
            long v = number_after(w);
            if (v >= 0 && v <= 360) g_run.rotate_back = (int)v;
            fprintf(stderr, "zeq_RotateBackAngle is:%d\n", g_run.rotate_back);
        }
    }
    return true;
}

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
    signal(SIGUSR1, SIG_IGN);
    struct stat st;
    g_run.debug = stat("/tmp/ktzsdk_debug", &st) == 0;
    signal_older_instance();
    openlog("pagetaker", LOG_NDELAY | LOG_CONS | LOG_PID, LOG_LOCAL1);
    if (const char *w = getenv("QVX_WORKER_THREADS")) {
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
    fflush(stdout);
    int page_fd = -1;
    pid_t child = 0;
    if (!g_run.no_split) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
        child = fork();
        if (child < 0) return 0;
        if (child == 0) {
            close(sv[0]);
            _exit(pagechild_main(sv[1]));
        }
        close(sv[1]);
        page_fd = sv[0];
    }
    write_pid_file(getpid(), child);
    return scanner_main(argc, argv, page_fd, child);
}
