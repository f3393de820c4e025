/* Page merging: a list of page files of the save folder becomes one PDF
 * (through pdfpack), a document of the OCR library (OFD, searchable PDF,
 * text), one multi-page TIFF or a converted page.
 *
 *   QSS_MergeImg, QSS_MergeImgEx   exported entry points
 *   merge_jpeg2pdf                 pages -> work folder -> pdfpack -> PDF
 *   merge_ocr_document             pages -> work folder -> OCR library
 *   convert_pnm2otherformat        page conversion, TIFF pages appended
 *   rotate_page_copy, convert_page_file, make_output_name
 *   run_program                    child process without a shell, bounded wait
 *
 * A merge is all or nothing: documents are written under a temporary name and
 * put in place when complete, and input pages are removed only after that. */
#include "merge/qss_merge.h"
#include "terminal/terminal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "zcommon/zcommon.h"
#include "zuvedezo.h"

extern char **environ;

namespace {

/* Formats 5 and 7 hold it for the whole call. */
std::mutex g_merge_doc_lock;

/* pdfpack gets this long (at least; more for long lists) before it counts as hung. */
constexpr long kPdfpackLimitMs = 600L * 1000;
constexpr long kPdfpackPerPageMs = 10L * 1000;

struct Page {
    std::string name;
    int angle;
};

/* Pairs of name and angle; a trailing odd field is ignored. */
std::vector<std::string> list_fields(const char *list) {
    std::vector<std::string> fields;
    std::string cur;
    for (const char *p = list; *p; ++p) {
        if (*p == ',') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    fields.push_back(cur);
    return fields;
}

std::vector<Page> parse_list(const char *list) {
    std::vector<std::string> fields = list_fields(list);
    std::vector<Page> pages;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        long v = strtol(fields[i + 1].c_str(), nullptr, 10);
        pages.push_back({fields[i], (int)(v % 360)});
    }
    return pages;
}

bool ends_with(const std::string &s, const char *suffix);

/* A list of whole "name,angle" pairs, the angle a number. */
bool whole_pairs(const char *list) {
    std::vector<std::string> fields = list_fields(list);
    if (fields.size() % 2) return false;
    for (size_t i = 0; i < fields.size(); i += 2) {
        const std::string &a = fields[i + 1];
        char *end = nullptr;
        strtol(a.c_str(), &end, 10);
        if (fields[i].empty() || a.empty() || *end) return false;
    }
    return true;
}

/* The output file of a bare name; a name that already ends in the extension
 * does not get it twice. */
std::string output_path(const std::string &folder, const char *name, const std::string &ext) {
    std::string n = name;
    if (ends_with(n, ext.c_str()) && n.size() > ext.size()) n.resize(n.size() - ext.size());
    return folder + "/" + n + ext;
}

/* A name that stays a file of the save folder. */
bool name_ok(const std::string &n) { return !n.empty() && n != "." && name_part_is_safe(n.c_str()); }

bool file_exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool is_jpeg_name(const std::string &s) {
    static const char *const kJpeg[] = {".jpg", ".jpeg"};
    return find_name_extension(s.c_str(), kJpeg, 2, nullptr) >= 0;
}

std::string save_folder() { return std::string(g_scan.savepath); }

CB_INFO make_template(const CB_INFO *in) {
    CB_INFO t;
    memset(&t, 0, sizeof t);
    if (in)
        t = *in;
    else
        t.Counter = 1;
    return t;
}

/* The effective-page counter after a failure: -1 (fresh merge) becomes 0. */
int counter_after_failure() {
    int expected = -1;
    g_batch.saved_count.compare_exchange_strong(expected, 0);
    return g_batch.saved_count.load();
}

void report(const CB_INFO &tmpl, int status, int effective, const std::string &file) {
    QSS_CALLBACK cb = qss_dev().callback;
    if (!cb) return;
    CB_INFO info = tmpl;
    info.Status = status;
    info.EffectivePages = effective;
    qss_copy(info.szFileName, sizeof info.szFileName, file.c_str());
    cb(info);
}

/* Empties and removes a work folder; never follows a link out of it. */
void remove_work_folder(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR *d = fdopendir(fd)) {
        while (struct dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            unlinkat(dirfd(d), e->d_name, 0);
        }
        closedir(d);
    } else {
        close(fd);
    }
    if (rmdir(dir.c_str()) == 0)
        QSS_LOG("Removed %s\n", dir.c_str());
    else
        QSS_LOG("remove failed %s (%s)\n", dir.c_str(), strerror(errno));
}

/* A fresh, empty work folder of our own. A link, or anything that is not a
 * folder of ours, under its name is refused; a leftover folder of an earlier
 * run of ours is cleared first. */
bool make_work_folder(const std::string &dir, const char *caller) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
            QSS_LOG("[%s()] %s is not a work folder of ours, refused\n", caller, dir.c_str());
            return false;
        }
        remove_work_folder(dir);
    }
    int rc = mkdir(dir.c_str(), 0700);
    QSS_LOG("[%s()] create szPDFPath:%s (ret:%d)\n", caller, dir.c_str(), rc);
    return rc == 0;
}

bool copy_file(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

/* A quality the caller named is the quality of every JPEG the merge writes. */
bool quality_asked() { return g_scan.quality_given && g_scan.quality >= 1 && g_scan.quality <= 100; }

/* An unchanged page into the work folder: a link where the file system
 * allows it, else a copy. The input stays in place either way. */
bool place_page(const std::string &in, const std::string &out) {
    if (link(in.c_str(), out.c_str()) == 0) return true;
    return copy_file(in, out);
}

/* An unturned JPEG page goes into a document as it is, unless the caller
 * asked for a quality other than the page's own. */
bool jpeg_page_fits(const std::string &path) {
    if (!quality_asked()) return true;
    int q = jpeg_file_quality(path);
    return q < 0 || q == g_scan.quality;
}

/* Removes a used page and its thumbnail. */
void delete_page(const std::string &folder, const std::string &name) {
    unlink((folder + "/" + name).c_str());
    unlink((folder + "/th" + name).c_str());
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) unlink((folder + "/th" + name.substr(0, dot) + ".jpg").c_str());
}

/* Read format from the extension; the quality a re-encoded page is saved at. */
int read_format_of(const std::string &path, int &quality) {
    if (ends_with(path, ".pnm")) {
        if (quality < 1 || quality > 100) quality = 85;
        return IL_FORMAT_PNM;
    }
    if (ends_with(path, ".png")) {
        if (!quality_asked()) quality = 85;
        return IL_FORMAT_PNG;
    }
    if (ends_with(path, ".jpg") || ends_with(path, ".jpeg")) {
        if (!quality_asked()) quality = 85;
        return IL_FORMAT_JPEG;
    }
    if (quality < 1 || quality > 100) quality = 85;
    if (ends_with(path, ".tif") || ends_with(path, ".tiff")) return IL_FORMAT_TIFF;
    if (ends_with(path, ".bmp")) return IL_FORMAT_BMP;
    return IL_FORMAT_AUTO;
}

/* Reads a page and turns it; null when it cannot be read or turned. A page
 * whose content does not match its extension is read by its content. */
IL_IMAGE read_turned(const std::string &in, int angle, int &quality) {
    int fmt = read_format_of(in, quality);
    IL_IMAGE img = nullptr;
    int rc = IL_ReadImage(&img, in.c_str(), &fmt, 1, 1, 0, nullptr, nullptr);
    if (rc != 0 || !img) {
        if (img) IL_FreeImage(img);
        img = nullptr;
        if (fmt != IL_FORMAT_PNM) {
            int pnm = IL_FORMAT_PNM;
            int any = IL_FORMAT_AUTO;
            if (IL_ReadImage(&img, in.c_str(), &any, 1, 1, 0, nullptr, nullptr) != 0 &&
                IL_ReadImage(&img, in.c_str(), &pnm, 1, 1, 0, nullptr, nullptr) != 0)
                img = nullptr;
        }
        if (!img) {
            QSS_LOG("IL_ReadImage %s Error!!\n", in.c_str());
            return nullptr;
        }
    }
    if (angle % 360 != 0) {
        IL_IMAGE r = IL_Rotate_2(img, 0, 0, nullptr, nullptr, (double)angle);
        IL_FreeImage(img);
        if (!r) {
            QSS_LOG("IL_Rotate_2 %s Error!!\n", in.c_str());
            return nullptr;
        }
        img = r;
        if (((angle % 180) + 180) % 180 == 90) std::swap(img->block->xres, img->block->yres);
    }
    return img;
}

std::string page_file_name(int n, const char *ext) {
    int width = g_scan.counter_width > 0 && g_scan.counter_width < 16 ? g_scan.counter_width : 4;
    char num[48];
    snprintf(num, sizeof num, "%0*d.%s", width, n, ext);
    return num;
}

/* Everything a child needs, prepared before fork: after fork only
 * async-signal-safe calls are made. */
struct ChildPlan {
    std::vector<std::string> arg_store, env_store;
    std::vector<char *> argv, envp;
};

void write_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

/* The first child: a process group of its own, default child signals, then
 * the program as its own child; it reports how that one ended through `fd`.
 * So the outcome reaches the caller even when the caller ignores SIGCHLD. */
[[noreturn]] void child_main(const ChildPlan &plan, int fd, int out_fd) {
    setpgid(0, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    pid_t g = fork();
    if (g == 0) {
        /* The program's messages go to the SDK's log, never to the caller's
         * standard output or error. */
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        int msg[2] = {0, errno};
        write_all(fd, msg, sizeof msg);
        _exit(127);
    }
    close(out_fd);
    if (g < 0) {
        int msg[2] = {0, errno};
        write_all(fd, msg, sizeof msg);
        _exit(0);
    }
    int status = 0;
    while (waitpid(g, &status, 0) < 0 && errno == EINTR) {
    }
    int msg[2] = {1, status};
    write_all(fd, msg, sizeof msg);
    _exit(0);
}

/* Logs the complete lines of `pending`, keeping an unfinished last line;
 * everything when `all`. */
void log_child_lines(const std::string &program, std::string &pending, bool all) {
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        QSS_LOG("%s: %.*s\n", program.c_str(), (int)(nl - start), pending.c_str() + start);
    pending.erase(0, start);
    if (all && !pending.empty()) {
        QSS_LOG("%s: %s\n", program.c_str(), pending.c_str());
        pending.clear();
    }
}

/* Reads what is waiting in the output pipe; false at its end. */
bool read_child_output(int fd, std::string &pending) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    pending.append(buf, (size_t)n);
    return true;
}

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

ChildOutcome run_program(const std::string &program, const std::vector<std::string> &args,
                         const std::string &libdir, long limit_ms) {
    ChildOutcome result;
    ChildPlan plan;
    plan.arg_store.push_back(program);
    plan.arg_store.insert(plan.arg_store.end(), args.begin(), args.end());
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) plan.env_store.emplace_back(*e);
    plan.env_store.push_back("LD_LIBRARY_PATH=" + libdir);
    for (auto &s : plan.arg_store) plan.argv.push_back(s.data());
    plan.argv.push_back(nullptr);
    for (auto &s : plan.env_store) plan.envp.push_back(s.data());
    plan.envp.push_back(nullptr);

    int fds[2], outs[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.code = errno;
        return result;
    }
    if (pipe2(outs, O_CLOEXEC) != 0) {
        result.code = errno;
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.code = errno;
        for (int fd : {fds[0], fds[1], outs[0], outs[1]}) close(fd);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        close(outs[0]);
        child_main(plan, fds[1], outs[1]);
    }
    close(fds[1]);
    close(outs[1]);
    fcntl(outs[0], F_SETFL, fcntl(outs[0], F_GETFL) | O_NONBLOCK);
    std::string base = program.substr(program.find_last_of('/') + 1);
    std::string pending;
    bool output_open = true;
    setpgid(pid, pid); /* also here, so the group exists before a kill */

    /* The first message decides: "not started" from the program's process, or
     * how it ended from the first child. Nothing waits for the end of the
     * pipe, which a child forked meanwhile by another thread may still hold. */
    int msg[2] = {0, 0};
    size_t got = 0;
    bool have_message = false, timed_out = false;
    long deadline = now_ms() + limit_ms;
    for (int after_kill = 0; after_kill < 30;) {
        long left = deadline - now_ms();
        if (left <= 0 && !timed_out) {
            timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        if (timed_out) ++after_kill;
        struct pollfd p[2] = {{fds[0], POLLIN, 0}, {output_open ? outs[0] : -1, POLLIN, 0}};
        int pr = poll(p, 2, timed_out ? 1000 : (int)std::min(left, 1000L));
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
        if (p[1].revents) {
            output_open = read_child_output(outs[0], pending);
            log_child_lines(base, pending, false);
        }
        if (!p[0].revents) continue;
        ssize_t n = read(fds[0], reinterpret_cast<char *>(msg) + got, sizeof msg - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; /* the first child is gone */
        got += (size_t)n;
        if (got == sizeof msg) {
            have_message = true;
            break;
        }
    }
    close(fds[0]);
    /* The program has ended: what it wrote is in the pipe. A process it left
     * behind may keep the pipe open, so nothing waits for its end. */
    while (output_open && read_child_output(outs[0], pending)) {
        struct pollfd p = {outs[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
    }
    log_child_lines(base, pending, true);
    close(outs[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        result.kind = ChildOutcome::TimedOut;
    } else if (!have_message) {
        result.kind = ChildOutcome::NotStarted;
        result.code = ECHILD;
    } else if (msg[0] == 0) {
        result.kind = ChildOutcome::NotStarted;
        result.code = msg[1];
    } else if (WIFEXITED(msg[1])) {
        result.kind = ChildOutcome::Exited;
        result.code = WEXITSTATUS(msg[1]);
    } else {
        result.kind = ChildOutcome::Signalled;
        result.code = WIFSIGNALED(msg[1]) ? WTERMSIG(msg[1]) : 0;
    }
    return result;
}

void make_output_name(const char *name, char result[1024], int format) {
    std::string n(name ? name : "");
    static const char *const kExt[] = {".bmp", ".jpg", ".jpeg", ".png", ".pnm", ".tif"};
    long cut = find_name_extension(n.c_str(), kExt, 6, nullptr);
    if (cut >= 0) n.resize((size_t)cut);
    const char *ext;
    switch (format) {
    case -1: ext = nullptr; break;
    case 1: ext = "bmp"; break;
    case 2:
    case 8: ext = "tif"; break;
    case 3: ext = "png"; break;
    case 4:
    case 6:
    case 12: ext = "pdf"; break;
    case 5:
    case 7:
    case 13: ext = "ofd"; break;
    case 9: ext = "pnm"; break;
    default: ext = "jpg"; break;
    }
    if (ext)
        snprintf(result, 1024, "%s.%s", n.c_str(), ext);
    else
        snprintf(result, 1024, "%s", n.c_str());
}

std::string free_document_name(const char *name, int format) {
    return free_stem(name ? name : "", [format](const std::string &n) {
        char file[1024];
        make_output_name(n.c_str(), file, format);
        return !name_is_free(save_folder() + "/" + file);
    });
}

int rotate_page_copy(const char *in, const char *out, int angle) {
    QSS_LOG("InputFileName:%s\nOutputFileName:%s\nangle:%d\n", in, out, angle);
    /* The quality lives in this call only: page workers read the setting at
     * the same time. */
    int quality = g_scan.quality;
    IL_IMAGE img = read_turned(in, angle, quality);
    if (!img) return -1;
    std::string o(out);
    /* A PNM page holds no resolution: the batch's setting stands for it. */
    if (ends_with(in, ".pnm") || img->block->xres == 0 || img->block->yres == 0) {
        uint32_t dpi = (uint32_t)(g_scan.req_resolution > 0 ? g_scan.req_resolution : 300);
        img->block->xres = img->block->yres = dpi;
    }
    uint32_t opts[2] = {1, (uint32_t)quality};
    int rc = -1;
    struct timespec ms = {0, 1000000L};
    nanosleep(&ms, nullptr);
    if (ends_with(o, ".pnm")) {
        opts[1] = (uint32_t)-1;
        rc = IL_Save(out, IL_FORMAT_PNM, opts, img, nullptr, nullptr);
    } else if (ends_with(o, ".png")) {
        rc = IL_Save(out, IL_FORMAT_PNG, opts, img, nullptr, nullptr);
    } else if (ends_with(o, ".jpg") || ends_with(o, ".jpeg")) {
        rc = IL_Save(out, IL_FORMAT_JPEG, opts, img, nullptr, nullptr);
    }
    IL_FreeImage(img);
    if (rc != 0) {
        QSS_LOG("IL_Save Error!!(%d)\n", rc);
        return -1;
    }
    QSS_LOG("IL_Save ilResult:%d\n", rc);
    return 0;
}

int convert_page_file(const char *in, const char *out, int angle, int format) {
    QSS_LOG("InputFileName:%s\nOutputFileName:%s\nangle:%d, OutImgFmt:%d\n", in, out, angle, format);
    int quality = g_scan.quality;
    IL_IMAGE img = read_turned(in, angle, quality);
    if (!img) return -1;
    uint32_t opts[2] = {1, (uint32_t)quality};
    int type;
    switch (format) {
    case 1:
        type = IL_FORMAT_BMP;
        opts[1] = (uint32_t)-1;
        break;
    case 2:
    case 8:
        type = IL_FORMAT_TIFF;
        if (quality == 100) opts[1] = (uint32_t)-1;
        break;
    case 3: type = IL_FORMAT_PNG; break;
    case 9:
        type = IL_FORMAT_PNM;
        opts[1] = (uint32_t)-1;
        break;
    default: type = IL_FORMAT_JPEG; break;
    }
    struct timespec ms = {0, 1000000L};
    nanosleep(&ms, nullptr);
    int rc = IL_Save(out, type, opts, img, nullptr, nullptr);
    IL_FreeImage(img);
    if (rc != 0) {
        QSS_LOG("IL_Save Error!!(%d)\n", rc);
        return -1;
    }
    return 0;
}

int merge_jpeg2pdf(const char *list, const char *outFile, int flag, CB_INFO *tmpl_in) {
    QSS_LOG("[@%d]enter %s() \n", __LINE__, "merge_jpeg2pdf");
    CB_INFO tmpl = make_template(tmpl_in);
    std::vector<Page> pages = parse_list(list);
    std::string folder = save_folder();
    std::string work = folder + "/." + outFile;
    if (!make_work_folder(work, "merge_jpeg2pdf")) {
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), "");
        return -1;
    }

    std::vector<std::string> files;
    int n = 0;
    for (const auto &p : pages) {
        std::string in = folder + "/" + p.name;
        std::string out = work + "/" + page_file_name(++n, "jpg");
        QSS_LOG("in_file:%s, out_file:%s\n", in.c_str(), out.c_str());
        if (!file_exists(in)) {
            QSS_LOG("Error: File %s is not exist!\n", in.c_str());
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST, counter_after_failure(), in);
            remove_work_folder(work);
            return -1;
        }
        bool ok = (is_jpeg_name(p.name) && p.angle == 0 && jpeg_page_fits(in)) ? place_page(in, out)
                                                          : rotate_page_copy(in.c_str(), out.c_str(), p.angle) == 0;
        if (!ok) {
            /* An unreadable page fails the merge; every page stays where it is. */
            QSS_LOG("Merge PDF failed, page %s cannot be used\n", in.c_str());
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), in);
            remove_work_folder(work);
            return -1;
        }
        files.push_back(out);
    }

    /* pdfpack writes into the work folder; the document takes its name only
     * once it is complete, so a failure leaves an older document untouched. */
    std::string doc = output_path(folder, outFile, ".pdf");
    std::string part = work + "/document.pdf";
    std::string root = ZC_InstallRoot();
    std::string prog = root + "bin/pdfpack";
    std::vector<std::string> args;
    args.push_back(strcmp(g_scan.mode, "gray") == 0 ? "1" : "0");
    args.push_back(part);
    args.insert(args.end(), files.begin(), files.end()); /* page order */
    int pq = g_scan.pdf_quality > 0 && g_scan.pdf_quality <= 100 ? g_scan.pdf_quality : 85;
    args.push_back(std::to_string(pq));

    int rc = -1;
    if (!files.empty()) {
        long limit = std::max(kPdfpackLimitMs, kPdfpackPerPageMs * (long)files.size());
        ChildOutcome o = run_program(prog, args, root + "scansdk/lib", limit);
        switch (o.kind) {
        case ChildOutcome::NotStarted: QSS_LOG("cmd: %s\t error: %s", prog.c_str(), strerror(o.code)); break;
        case ChildOutcome::Exited:
            QSS_LOG("normal termination, exit status = %d\n", o.code);
            rc = o.code;
            break;
        case ChildOutcome::Signalled: QSS_LOG("abnormal termination,signal number =%d\n", o.code); break;
        case ChildOutcome::TimedOut: QSS_LOG("cmd: %s\t error: %s", prog.c_str(), "did not end in time, stopped"); break;
        }
        if (rc == 0 && !(file_exists(part) && rename(part.c_str(), doc.c_str()) == 0)) rc = -1;
    }
    remove_work_folder(work);

    if (rc == 0) {
        QSS_LOG("Merge PDF success\n");
        if (flag == 1)
            for (const auto &p : pages) {
                /* An open terminal keeps a copy to read the side's barcodes from. */
                if (!qss_multi_variant()) terminal_keep_barcode_image(folder + "/" + p.name, tmpl.Counter);
                delete_page(folder, p.name);
            }
        int cnt = g_batch.saved_count.load();
        cnt = cnt == -1 ? (int)pages.size() : cnt + 1;
        g_batch.saved_count = cnt;
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS, cnt, doc);
        return 0;
    }
    QSS_LOG("Merge PDF failed, return: %d\n", rc);
    report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), "");
    return rc;
}

int merge_ocr_document(const char *list, const char *outFile, const char *langList, int mode, int flag,
                       CB_INFO *tmpl_in) {
    QSS_LOG("[@%d]enter %s() mode:%d\n", __LINE__, "merge_ocr_document", mode);
    CB_INFO tmpl = make_template(tmpl_in);
    std::vector<Page> pages = parse_list(list);
    std::string folder = save_folder();
    std::string work = folder + "/." + outFile;
    if (!make_work_folder(work, "merge_ocr_document")) {
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), "");
        return -1;
    }

    std::string joined;
    std::vector<std::string> copies;
    int n = 0;
    for (const auto &p : pages) {
        std::string in = folder + "/" + p.name;
        /* The searchable PDF takes its page size from the copy's resolution
         * and its image from the copy's bytes: an unturned JPEG or PNG page
         * goes in as it is, a turned JPEG stays JPEG, every other page
         * becomes a lossless PNG that carries its resolution. */
        bool jpeg = is_jpeg_name(p.name);
        bool png = ends_with(p.name, ".png");
        bool as_is = p.angle == 0 && ((jpeg && jpeg_page_fits(in)) || (mode == 3 && png));
        const char *ext = mode != 3 || jpeg ? "jpg" : "png";
        if (as_is && png) ext = "png";
        std::string out = work + "/" + page_file_name(++n, ext);
        if (!file_exists(in)) {
            QSS_LOG("Error: File %s is not exist!\n", p.name.c_str());
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST, counter_after_failure(), in);
            remove_work_folder(work);
            return -1;
        }
        bool ok = as_is ? place_page(in, out)
                      : rotate_page_copy(in.c_str(), out.c_str(), p.angle) == 0;
        if (!ok) {
            QSS_LOG("Merge failed, page %s cannot be used\n", in.c_str());
            report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), in);
            remove_work_folder(work);
            return -1;
        }
        if (!joined.empty()) joined += '*';
        joined += out;
        copies.push_back(out);
    }

    std::string doc, label, doc_ext;
    switch (mode) {
    case 3:
        doc_ext = ".pdf";
        label = "Searchable PDF";
        break;
    case 16:
        doc_ext = ".ofd";
        label = "OFD";
        break;
    case 17:
        doc_ext = ".ofd";
        label = "Searchable OFD";
        break;
    case 12:
        doc_ext = "_OCR.txt";
        label = "Searchable TXT save as doc";
        break;
    default:
        doc_ext = "_OCR.txt";
        label = "Searchable TXT";
        break;
    }
    doc = folder + "/" + outFile + doc_ext;
    std::string part = work + "/document" + doc_ext;
    std::string lang(langList ? langList : "");
    int rc = -1;
    if (!zeq_ocr_ex) {
        QSS_LOG("SDK Not init\n");
    } else {
        rc = zeq_ocr_ex(joined.data(), part.data(), lang.data(), (unsigned)(mode == 12 ? 0 : mode));
        if (rc == 0 && !file_exists(part)) rc = -1;
    }
    if (rc == 0) {
        std::string final_doc = mode == 12 ? folder + "/" + outFile + ".doc" : doc;
        if (rename(part.c_str(), final_doc.c_str()) != 0) rc = -1;
        doc = final_doc;
    }
    if (rc != 0) {
        QSS_LOG("Merge %s failed, return: %d\n", label.c_str(), rc);
        std::string failed;
        if (rc == 2) {
            /* The library says only that a page is unusable: the first copy
             * that does not decode names it. */
            for (size_t i = 0; i < copies.size() && failed.empty(); ++i) {
                int fmt = IL_FORMAT_AUTO;
                IL_IMAGE img = nullptr;
                if (IL_ReadImage(&img, copies[i].c_str(), &fmt, 1, 1, 0, nullptr, nullptr) != 0 || !img)
                    failed = folder + "/" + pages[i].name;
                if (img) IL_FreeImage(img);
            }
        }
        QSS_LOG("OCR library code %d: %s%s\n", rc,
                rc == 2   ? "page cannot be used "
                : rc == 6 ? "language or its data missing"
                          : "recognition failed",
                failed.c_str());
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL, counter_after_failure(), failed);
        remove_work_folder(work);
        return rc;
    }
    QSS_LOG("Merge %s success\n", label.c_str());
    int status;
    int cnt = g_batch.saved_count.load();
    if (cnt == -1) {
        cnt = (int)pages.size();
        status = QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS;
    } else {
        ++cnt;
        status = QVXSS_ERRCODE_CB_STATUS_SUCCESS;
    }
    g_batch.saved_count = cnt;
    report(tmpl, status, tmpl.EffectivePages ? tmpl.EffectivePages : cnt, doc);
    if (flag == 1)
        for (const auto &p : pages) delete_page(folder, p.name);
    remove_work_folder(work);
    return 0;
}

int convert_pnm2otherformat(const char *list, const char *outFile, int format, int flag, CB_INFO *tmpl_in) {
    QSS_LOG("[%s()] szFileList: %s\n", "convert_pnm2otherformat", list);
    CB_INFO tmpl = make_template(tmpl_in);
    std::vector<Page> pages = parse_list(list);
    if (pages.empty()) return 0;
    std::string folder = save_folder();
    /* PNM pages get their own extension rather than ".jpg". */
    const char *ext = format == 1                   ? ".bmp"
                      : (format == 2 || format == 8) ? ".tif"
                      : format == 3                  ? ".png"
                      : format == 9                  ? ".pnm"
                                                     : ".jpg";
    std::string out = output_path(folder, outFile, ext);
    bool tiff = format == 2 || format == 8;

    /* Pages go to a temporary file that takes the output name when all are in:
     * a failure leaves an earlier output (and a TIFF being added to) as it was.
     * TIFF pages are appended to what the output already holds. */
    std::string part = make_temp_beside_file(out);
    auto fail = [&](const std::string &file) {
        report(tmpl, QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL, g_batch.saved_count.load(), file);
        if (!part.empty()) unlink(part.c_str());
        return -1;
    };
    if (part.empty()) {
        QSS_LOG("cannot create a file beside %s (%s)\n", out.c_str(), strerror(errno));
        return fail(out);
    }
    TiffAppender doc;
    if (tiff && (!doc.open(part) || (file_exists(out) && !doc.append(out)))) {
        QSS_LOG("cannot copy %s\n", out.c_str());
        return fail(out);
    }
    for (const auto &p : pages) {
        std::string in = folder + "/" + p.name;
        if (!file_exists(in)) {
            QSS_LOG("Error: File %s is not exist!\n", in.c_str());
            return fail(in);
        }
        QSS_LOG("In_file:%s, Out_file:%s\n", in.c_str(), out.c_str());
        /* A TIFF page is written on its own and added to the open document;
         * every other format replaces the page before. */
        std::string target = tiff ? make_temp_beside_file(out) : part;
        bool ok = !target.empty() && convert_page_file(in.c_str(), target.c_str(), p.angle, format) == 0;
        if (ok && tiff) ok = doc.append(target);
        if (tiff && !target.empty()) unlink(target.c_str());
        if (!ok) return fail(in);
    }
    if (tiff && !doc.close()) return fail(out);
    if (rename(part.c_str(), out.c_str()) != 0) {
        QSS_LOG("cannot rename %s (%s)\n", part.c_str(), strerror(errno));
        return fail(out);
    }
    if (flag == 1) {
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string in = folder + "/" + pages[i].name;
            if (in == out) continue; /* converted in place: the page is the output */
            /* A one-page format keeps only the last page: the others stay. */
            if (!tiff && i + 1 != pages.size()) continue;
            delete_page(folder, pages[i].name);
        }
    }
    return 0;
}

int qss_merge_pages(const char *fileList, char *outFile, int format, const char *langList, CB_INFO *cbTemplate,
                    int flag, bool one_document) {
    if (!fileList || !outFile) return QVXSS_ERRCODE_INVALID_PARAM;
    QSS_LOG("[%s()] szFileList len: %ld\n", "QSS_MergeImgEx", (long)strlen(fileList));
    if (!cbTemplate) g_batch.saved_count = -1;
    bool document = (format >= 4 && format <= 7) || (format >= 10 && format <= 13);
    bool tiff = format == 2 || format == 8;
    if ((document || tiff) && !fileList[0]) {
        QSS_LOG("Call %s() ERROR!! File list is null!!\n", "QSS_MergeImgEx");
        return QVXSS_ERRCODE_NO_SOURCE;
    }
    if (tiff && !whole_pairs(fileList)) {
        /* Nothing would be written: no page to merge, as for an empty list. */
        QSS_LOG("Call %s() ERROR!! File list is not name,angle pairs\n", "QSS_MergeImgEx");
        return QVXSS_ERRCODE_NO_SOURCE;
    }
    const char *lang = langList ? langList : "";
    /* The multi formats make one document of the whole list where asked. */
    if (one_document && format == 6) format = 4;
    if (one_document && format == 7) format = 5;
    bool per_page = (format == 6 && !lang[0]) || format == 7;

    /* Names come from callers as far as browser pages: every file must stay
     * inside the save folder, work folders included. */
    std::vector<Page> pages = parse_list(fileList);
    bool safe = g_scan.savepath[0] != '\0' && name_ok(outFile);
    for (const auto &p : pages) {
        if (!name_ok(p.name)) safe = false;
        char derived[1024];
        make_output_name(p.name.c_str(), derived, -1);
        if (per_page && !name_ok(derived)) safe = false;
    }
    if (!safe) {
        QSS_LOG("Call %s() ERROR!! names must stay inside the save folder\n", "QSS_MergeImgEx");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }

    int rc = 0;
    switch (format) {
    case 4:
        rc = lang[0] ? merge_ocr_document(fileList, outFile, lang, 3, flag, cbTemplate)
                     : merge_jpeg2pdf(fileList, outFile, flag, cbTemplate);
        break;
    case 6:
        if (lang[0]) {
            rc = merge_ocr_document(fileList, outFile, lang, 3, flag, cbTemplate);
            break;
        }
        /* One PDF a page; a failed page fails the call, the others still go. */
        for (const auto &p : pages) {
            std::string one = p.name + "," + std::to_string(p.angle);
            char name[1024];
            make_output_name(p.name.c_str(), name, -1);
            QSS_LOG("[%s()]Call merge_jpeg2pdf() tmp_FileList:%s, szNewOutFileName:%s\n", "QSS_MergeImgEx",
                    one.c_str(), name);
            if (merge_jpeg2pdf(one.c_str(), name, flag, cbTemplate) != 0) rc = -1;
        }
        break;
    case 5: {
        std::lock_guard<std::mutex> g(g_merge_doc_lock);
        rc = merge_ocr_document(fileList, outFile, lang, lang[0] ? 17 : 16, flag, cbTemplate);
        break;
    }
    case 7: {
        std::lock_guard<std::mutex> g(g_merge_doc_lock);
        for (const auto &p : pages) {
            std::string one = p.name + "," + std::to_string(p.angle);
            char name[1024];
            make_output_name(p.name.c_str(), name, -1);
            QSS_LOG("[%s()]Call merge_jpeg2spdf() tmp_FileList:%s, szNewOutFileName:%s\n", "QSS_MergeImgEx",
                    one.c_str(), name);
            if (merge_ocr_document(one.c_str(), name, lang, lang[0] ? 17 : 16, flag, cbTemplate) != 0) rc = -1;
        }
        break;
    }
    case 10: rc = merge_ocr_document(fileList, outFile, lang, 0, flag, cbTemplate); break;
    case 11: rc = merge_ocr_document(fileList, outFile, lang, 12, flag, cbTemplate); break;
    case 12: rc = merge_ocr_document(fileList, outFile, lang, 3, flag, cbTemplate); break;
    case 13: rc = merge_ocr_document(fileList, outFile, lang, lang[0] ? 17 : 16, flag, cbTemplate); break;
    default: rc = convert_pnm2otherformat(fileList, outFile, format, flag, cbTemplate); break;
    }
    return rc == 0 ? 0 : QVXSS_ERRCODE_FAIL;
}

extern "C" QSS_API int QSS_MergeImgEx(const char *fileList, char *outFile, int format, char *langList,
                                      CB_INFO *cbTemplate, int flag) {
    QSS_LOG("Call %s() \n", "QSS_MergeImgEx");
    int guard = qss_guard_init();
    if (guard) return guard;
    return qss_merge_pages(fileList, outFile, format, langList, cbTemplate, flag, false);
}

extern "C" QSS_API int QSS_MergeImg(const char *fileList, char *outFile, int format, char *langList,
                                    CB_INFO *cbTemplate) {
    return QSS_MergeImgEx(fileList, outFile, format, langList, cbTemplate, 1);
}
