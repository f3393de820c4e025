// URL commands on devices without the SDK: the device list of the device-id
// script, calibration and paper ejection through pagetaker, and the USB serial
// number from the device tree. Programs run by fork/execv, bounded in time.
//   RunProgram                           one program, its output, its end
//   send_ui_names, checkToken            device table and token check
//   cmd_GetDevicesList, cmd_DoCalibrate, cmd_EjectPaper, cmd_GetSerialNum
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "daemon.h"

namespace ktz {

// Serves device commands by running helper programs and by reading USB entries from the device
// tree. cmd_GetDevicesList clears and refills this table through send_ui_names. Calibration and
// ejection look up their device in it by a three-character token, so a named device is found only
// after a listing. A match is then probed with pagetaker, whose verdict comes back through
// NoteDevCheck and WaitDevCheck. RunProgram bounds the time of each run, and WorkerEnd turns its
// outcome into the closing texts for the client.
SCAN_INFO g_scan_info[QSS_MAX_DEVICES];

namespace {

// kEnded means the program exited by itself with whatever status, including 127 when it could not
// be executed. kNotStarted covers only a failed pipe or fork.
enum RunEnd { kEnded, kNotStarted, kTimedOut, kSignalled };

// Runs argv[0] with standard input /dev/null; standard output is gathered
// (at most `keep` bytes kept, the rest drained). The process group is ended
// after the bound.
RunEnd RunProgram(const std::vector<std::string> &args, std::string *out, size_t keep, int *status) {
    std::string line;
    for (const auto &a : args) line += (line.empty() ? "" : " ") + a;
    printf("[run_bash_cmd]cmd:%s\n", line.c_str());
    int p[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 puts on standard
    // output does not inherit the flag and stays open.
    if (pipe2(p, O_CLOEXEC) != 0) return kNotStarted;
    // Built before the fork, because in a process with several threads the child should not
    // allocate memory before execv.
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return kNotStarted;
    }
    if (pid == 0) {
        // Set here and again in the parent, so the group exists whichever of them runs first; the
        // kill below addresses that group.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(p[1], 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, so their text is not printed twice.
        _exit(127);
    }
    setpgid(pid, pid);
    // While the parent held the write end, read would never report the end of the output.
    close(p[1]);
    // This descriptor becomes readable when the process ends, which lets poll wait for the exit
    // with a time limit.
    int pfd = (int)syscall(SYS_pidfd_open, pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(config().program_seconds);
    bool open_out = true, timed_out = false;
    char buf[4096];
    while (open_out) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd f{p[0], POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the remaining time is
        // worked out afresh.
        if (poll(&f, 1, left) <= 0) continue;
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) {
            open_out = false;
            break;
        }
        // Reading goes on after the limit is reached, or the program would block on a full pipe.
        // With keep at 5 and 3 bytes held, only 2 more are added.
        if (out && out->size() < keep) out->append(buf, std::min((size_t)n, keep - out->size()));
    }
    close(p[0]);
    // Closed output does not mean the program has ended, so its exit gets what is left of the same
    // time limit.
    if (!timed_out && pfd >= 0) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        pollfd f{pfd, POLLIN, 0};
        if (left <= 0 || poll(&f, 1, left) <= 0) timed_out = true;
    }
    if (pfd >= 0) close(pfd);
    // The negative number reaches helpers the program started as well. It comes before waitpid,
    // while the pid still belongs to this child.
    if (timed_out) kill(-pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (timed_out) return kTimedOut;
    return WIFSIGNALED(st) ? kSignalled : kEnded;
}

std::string Install(const char *rel) { return config().root + "/" + rel; }

// Reads lines of the form device@model: "abc@M1" gives device abc and model M1. Lines without '@'
// or with a part over 127 characters are neither stored nor sent.
void send_ui_names(CmdConn *c, const std::string &output) {
    std::string reply;
    size_t i = 0;
    while (i < output.size()) {
        size_t e = output.find('\n', i);
        if (e == std::string::npos) e = output.size();
        std::string line = output.substr(i, e - i);
        i = e + 1;
        size_t at = line.find('@');
        if (at == std::string::npos) continue;
        std::string dev = line.substr(0, at), model = line.substr(at + 1);
        if (dev.size() > 127 || model.size() > 127) continue;
        bool found = false;
        // The model name is the key: a known model keeps its slot and only its device name is
        // refreshed.
        for (SCAN_INFO &s : g_scan_info) {
            if (s.scanner_name[0] && model == s.scanner_name) {
                found = true;
                if (dev != s.device_name) snprintf(s.device_name, sizeof s.device_name, "%s", dev.c_str());
            }
        }
        if (!found) {
            // A new model takes the first free slot. When the table is full it is not stored,
            // though its name is still sent.
            for (SCAN_INFO &s : g_scan_info) {
                if (s.scanner_name[0]) continue;
                snprintf(s.scanner_name, sizeof s.scanner_name, "%s", model.c_str());
                snprintf(s.device_name, sizeof s.device_name, "%s", dev.c_str());
                break;
            }
        }
        reply += model;
    }
    printf("send UI name:%s\n", reply.c_str());
    WS_send_text(c, reply);
}

// The SANE device name of an entry (its first seven characters dropped).
std::string SaneName(const SCAN_INFO &s) { return strlen(s.device_name) > 7 ? s.device_name + 7 : ""; }

// Runs pagetaker -n on a device: true when it reported the device opens.
bool DeviceOpens(const std::string &sane) {
    // Clears an earlier verdict, which would otherwise pass for the answer of this probe.
    g_devcheck = 0;
    std::string prog = Install("bin/pagetaker");
    RunEnd e = RunProgram({prog, "--device-name=" + sane, "-n"}, nullptr, 0, nullptr);
    printf("run test cmd:%s --device-name=%s -n\n", prog.c_str(), sane.c_str());
    // Its verdict is on the status queue: read once the status thread has passed it.
    FlushStatus(5000);
    // No waiting is needed after the flush. A run that was cut off or not started fails whatever
    // verdict it left.
    return e == kEnded && WaitDevCheck(0);
}

// Returns the index of the device whose model begins with the token, or -1. The word must hold the
// 12 characters of "device_name=", which both callers check first, as substr throws on a shorter
// one.
int checkToken(const std::string &word) {
    std::string token = word.substr(12, 3);
    size_t prefix = 0;
    for (int i = 0; i < QSS_MAX_DEVICES; ++i) {
        const char *name = g_scan_info[i].scanner_name;
        if (strstr(name, "Lumo")) prefix = 5;
        else if (strstr(name, "Quorvex")) prefix = 8;
        size_t len = strlen(name);
        printf(">>>>>>>>>>checkToken:%s,scan_info[i].scanner_name:%s,%s\n", token.c_str(), name,
               len >= prefix ? name + prefix : "");
        // With a prefix of 8 the name needs at least 11 characters, and those at positions 8 to 10
        // are compared with the token.
        if (!name[0] || len < prefix + 3 || token.size() < 3 || strncmp(name + prefix, token.c_str(), 3) != 0)
            continue;
        printf("mapping ok device_name:%s,scanner_name:%s\n", len > 8 ? name + 8 : "",
               SaneName(g_scan_info[i]).c_str());
        // The first match settles the answer: if that device does not open, later entries are not
        // tried.
        return DeviceOpens(SaneName(g_scan_info[i])) ? i : -1;
    }
    return -1;
}

int DeviceOf(const std::string &word) {
    printf("device name:%s\n", word.c_str());
    int i = checkToken(word);
    // One more full lookup and probe, so a single failed probe does not yet lose the device.
    if (i < 0) i = checkToken(word);
    if (i < 0) printf("fatal error:SANE device not found\n");
    return i;
}

// Splits at '&' and keeps empty words in between: "a&&b" gives three words. A trailing '&' adds
// none, and empty input gives an empty list.
std::vector<std::string> Words(const std::string &args) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < args.size()) {
        size_t e = args.find('&', i);
        if (e == std::string::npos) e = args.size();
        out.push_back(args.substr(i, e - i));
        i = e + 1;
    }
    return out;
}

// The end texts of a worker run: success only when it ran and ended by itself
// (1: an option or the device failed; 255: its argument check failed or it
// was stopped) without telling an error. The worker's own texts on the
// status queue go first.
int WorkerEnd(CmdConn *c, bool ran, RunEnd e, int status) {
    if (ran) FlushStatus(5000);
    if (!ran) {
        WS_send_text(c, "error:SANE device not found");
    } else if (e != kEnded || status == 1 || status == 255 || ErrorTold(c)) {
        // Only running past the time limit gets its own text; the other failures share one.
        WS_send_text(c, e == kTimedOut ? "error:timeout" : "error:failed");
    } else {
        WS_send_text(c, "data:scan_success,1,/tmp/");
    }
    WS_send_text(c, "finish");
    return -1;
}

std::mutex g_dev_lock;
std::condition_variable g_dev_cv;

}  // namespace

void NoteDevCheck(int v) {
    {
        // The value changes under the lock, so a waiter cannot test it, miss the notification and
        // then sleep.
        std::lock_guard<std::mutex> g(g_dev_lock);
        g_devcheck = v;
    }
    g_dev_cv.notify_all();
}

// Waits up to ms for a positive verdict and returns at once with 0. A verdict of zero or below
// does not end the wait early. The flag is cleared on the way out, so a verdict counts once.
bool WaitDevCheck(int ms) {
    std::unique_lock<std::mutex> g(g_dev_lock);
    g_dev_cv.wait_for(g, std::chrono::milliseconds(ms), [] { return g_devcheck.load() > 0; });
    bool ok = g_devcheck > 0;
    g_devcheck = 0;
    return ok;
}

int cmd_GetDevicesList(CmdConn *c, const std::string &) {
    printf("cmd: GetDevicesList\n");
    // Cleared before the script runs, so after a failed listing no device from an earlier one can
    // be matched.
    memset(g_scan_info, 0, sizeof g_scan_info);
    std::string out;
    int status = 0;
    RunEnd e = RunProgram({Install("bin/get_device_id.sh"), "Quorvex", "fast"}, &out, 1 << 16, &status);
    int result;
    // The script's exit status is not consulted; no output, or output starting with an empty line,
    // counts as no device.
    if (e != kEnded || out.empty() || out[0] == '\n') {
        result = -1;
    } else {
        if (out.back() == '\n') out.pop_back();
        printf("result: %s\n", out.c_str());
        send_ui_names(c, out);
        result = 1;
    }
    printf("[process_cmd]GetDevicesList:%d\n", result);
    if (result < 0) WS_send_text(c, "error:None");
    return -1;
}

int cmd_DoCalibrate(CmdConn *c, const std::string &args) {
    std::vector<std::string> cmd = {Install("bin/pagetaker"), "--calibrate"};
    std::vector<std::string> w = Words(args);
    bool ran = true;
    // The device is looked for in the first word only. Without it pagetaker runs with no device
    // option; with one that cannot be found it is not run.
    if (!w.empty() && w[0].compare(0, 12, "device_name=") == 0) {
        int i = DeviceOf(w[0]);
        if (i < 0) ran = false;
        else cmd.push_back("--device-name=" + SaneName(g_scan_info[i]));
    }
    RunEnd e = kNotStarted;
    int status = 0;
    if (ran) {
        printf("cmd:%s --calibrate\n", cmd[0].c_str());
        e = RunProgram(cmd, nullptr, 0, &status);
    }
    return WorkerEnd(c, ran, e, status);
}

int cmd_EjectPaper(CmdConn *c, const std::string &args) {
    printf("out put cmd is:%s\n", args.c_str());
    // mkdtemp writes the final name into this text, so it has to be a writable array.
    char tmpl[] = "/tmp/ktzejectXXXXXX";
    if (!mkdtemp(tmpl)) {
        WS_send_text(c, "error:failed");
        WS_send_text(c, "finish");
        return -1;
    }
    std::string dir = tmpl;
    // The worker's batch pattern takes the page number.
    std::vector<std::string> cmd = {Install("bin/pagetaker"), "--batch=" + dir + "/out%d.pnm", "--batch-count=1"};
    bool ran = true;
    // Words may come in either order, and unknown ones are skipped. A device that is not found
    // stops the loop and the run, but the folder is still removed below.
    for (const std::string &word : Words(args)) {
        printf("checkToken:%s\n", word.c_str());
        if (word.compare(0, 12, "device_name=") == 0) {
            int i = DeviceOf(word);
            if (i < 0) {
                ran = false;
                break;
            }
            cmd.push_back("--device-name=" + SaneName(g_scan_info[i]));
        } else if (word == "front-eject=true") {
            cmd.push_back("--manual-eject-paper=Backward");
        } else if (word == "front-eject=false") {
            cmd.push_back("--manual-eject-paper=Forward");
        }
    }
    RunEnd e = kNotStarted;
    int status = 0;
    if (ran) e = RunProgram(cmd, nullptr, 0, &status);
    // The folder and whatever the worker left in it go.
    if (DIR *d = opendir(dir.c_str())) {
        // rmdir removes only an empty folder, so the files go first. Skipping names that start
        // with a dot keeps "." and ".." out.
        while (dirent *x = readdir(d))
            if (x->d_name[0] != '.') RemoveOwnFile(dir + "/" + x->d_name);
        closedir(d);
    }
    rmdir(dir.c_str());
    return WorkerEnd(c, ran, e, status);
}

// Works in two steps: the list file turns the model into a product id, then the USB entries with a
// configured vendor and that product give their serial numbers. An unknown model skips the second
// step and answers "None".
int cmd_GetSerialNum(CmdConn *c, const std::string &args) {
    std::string model = url_decode(args);
    if (model.size() > 255) {
        WS_send_text(c, "None");
        return 0;
    }
    std::string product;
    std::ifstream db(Install("webktzscand/get_device_id_list.db"));
    for (std::string line; std::getline(db, line);) {
        // An empty model would be found in every line, so it is passed over. The search does not
        // stop at a match, so the last matching line wins.
        if (model.empty() || line.find(model) == std::string::npos) continue;
        std::string first = line.substr(0, line.find(','));
        // Drops the first two characters of the first field: "0x1a2b,..." gives "1a2b", the form
        // idProduct has in the device tree.
        product = first.size() > 2 ? first.substr(2) : "";
    }
    int sent = 0;
    std::string base = config().sys_root + "/bus/usb/devices";
    if (DIR *d = product.empty() ? nullptr : opendir(base.c_str())) {
        std::vector<std::string> names;
        while (dirent *x = readdir(d))
            if (x->d_name[0] != '.') names.push_back(x->d_name);
        closedir(d);
        // readdir promises no order; sorting makes the serial numbers come in a repeatable one.
        std::sort(names.begin(), names.end());
        // Reads at most 256 bytes. A file that cannot be opened gives an empty text, as with USB
        // interface entries, which carry no idVendor.
        auto read = [](const std::string &p) {
            std::string t;
            if (FILE *f = fopen(p.c_str(), "re")) {
                char b[256];
                size_t n = fread(b, 1, sizeof b, f);
                t.assign(b, n);
                fclose(f);
            }
            return t;
        };
        for (const std::string &n : names) {
            std::string dir = base + "/" + n;
            std::string vid = read(dir + "/idVendor");
            while (!vid.empty() && (vid.back() == '\n' || vid.back() == ' ')) vid.pop_back();
            bool maker = false;
            for (const std::string &v : config().vendor_ids) maker = maker || vid == v;
            if (!maker) continue;
            std::string pid = read(dir + "/idProduct");
            while (!pid.empty() && pid.back() == '\n') pid.pop_back();
            // Keeps only the last line when more than one was read.
            pid = pid.substr(pid.rfind('\n') == std::string::npos ? 0 : pid.rfind('\n') + 1);
            if (pid != product) continue;
            std::string serial = read(dir + "/serial");
            printf("current serial number:%s\n", serial.c_str());
            // Each matching device sends its own text, just as read from the tree.
            WS_send_text(c, serial);
            ++sent;
        }
    }
    if (!sent) WS_send_text(c, "None");
    return 0;
}

}  // namespace ktz
