/* The scanner process: device choice and opening, the two option passes,
 * listings, and the scan of one image or a batch of raw page files, with the
 * status lines, status-queue texts and page-channel messages of each event.
 *
 *   scanner_main       set-up and the run
 *   sane_authorize     pass file and MD5 answers
 *   scan_page          frames of one page into its file
 *   fail_start, fail_read, end_run   the start, read and end tables
 *   pagetaker_exit     exit handler */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sane/saneopts.h>

#include "page_files.h"
#include "scanner.h"
#include "worker.h"

#ifdef QVX_HAVE_SANESIM
#include "sanesim/sim.h"
#endif

// Drives one SANE device from the command line to an exit code. scanner_main parses argv twice,
// because the device's own options are known only once it is open, then sets the scan area and
// goes into the test, a single scan to stdout or the batch loop. A sane_start must succeed before
// scan_page pulls data with sane_read and passes it through put_bytes into a PageOut. The final
// status goes to end_run, or straight to pt_exit where fail_start has already reported it. g_scan
// carries the device handle, page number and page channel that the stop handler, exit handler and
// message functions share.
ScanState g_scan;

namespace {

// Bytes asked of one sane_read in scan_page. The option gives it in kB, so -B32 makes 32768.
size_t g_buffer_size = 65536;
bool g_batch = false, g_batch_print = false, g_batch_prompt = false, g_tiff = false, g_md5_only = false;
bool g_progress = false, g_test = false, g_all = false, g_help = false;
const char *g_pattern = nullptr;
// A count of -1 or 0 sets no limit: the batch loop counts down only from a positive value and
// otherwise runs until a status or the prompt ends it.
int g_batch_start = 1, g_batch_count = -1, g_batch_increment = 1;
const char *g_icc = nullptr;
DeviceOptions g_dev;
// Cleared by the first stop signal, so that sane_cancel is called from the handler once.
volatile sig_atomic_t g_first_signal = 1;
volatile sig_atomic_t g_stop_signal = 0;  // the signal that cancelled the scan
// The words in the order they were given, taken from a copy, since the second getopt pass moves
// operands behind the options. build_end_text compares neighbouring words and depends on that
// order.
int g_argc;
char **g_argv;

// Codes for long options without a letter. They start at 2000, clear of the character codes and of
// the device options, which scanner_main numbers from 1000 upward.
constexpr int kBatchCount = 2000, kBatchStart = 2001, kBatchDouble = 2002, kBatchIncrement = 2003,
              kBatchPrint = 2004, kBatchPrompt = 2005, kFormat = 2006, kMd5Only = 2007;

// This table has no closing zero entry, so it cannot go to getopt_long as it stands. scanner_main
// copies it and appends the terminator for the first pass; build_device_options receives it with
// its length.
const option kFixed[] = {
    {"device-name", required_argument, nullptr, 'd'},
    {"list-devices", no_argument, nullptr, 'L'},
    {"formatted-device-list", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"progress", no_argument, nullptr, 'p'},
    {"test", no_argument, nullptr, 'T'},
    {"all-options", no_argument, nullptr, 'A'},
    {"version", no_argument, nullptr, 'V'},
    {"buffer-size", optional_argument, nullptr, 'B'},
    {"batch", optional_argument, nullptr, 'b'},
    {"batch-count", required_argument, nullptr, kBatchCount},
    {"batch-start", required_argument, nullptr, kBatchStart},
    {"batch-double", no_argument, nullptr, kBatchDouble},
    {"batch-increment", required_argument, nullptr, kBatchIncrement},
    {"batch-print", no_argument, nullptr, kBatchPrint},
    {"batch-prompt", no_argument, nullptr, kBatchPrompt},
    {"format", required_argument, nullptr, kFormat},
    {"accept-md5-only", no_argument, nullptr, kMd5Only},
    {"icc-profile", required_argument, nullptr, 'i'},
    {"dont-scan", no_argument, nullptr, 'n'},
};
constexpr int kFixedCount = sizeof kFixed / sizeof kFixed[0];

// Called from the stop handler, where stdio is not allowed; write is on the list of
// async-signal-safe functions.
void safe_write(const char *s) {
    ssize_t r = write(STDERR_FILENO, s, strlen(s));
    (void)r;
}

// _exit skips the exit handlers and stdio flushing, so nothing of pagetaker_exit runs here. The
// parent sees status 255.
void on_sigusr1_scanner(int) { _exit(-1); }

// The message is put together by hand because printf must not run in a signal handler. With the
// name cut at 100 characters, 18 for the fixed text, at most 15 digits, the newline and the
// terminator, the line needs at most 135 of its 160 bytes.
void on_signal_stop(int sig) {
    // Before the device is open, or once pagetaker_exit has closed it, there is nothing to cancel.
    if (!g_scan.device) return;
    char line[160];
    char num[16];
    int n = 0, v = sig;
    // Digits come out lowest first: signal 15 is stored as 5, 1 and copied back from the end as
    // 15.
    do { num[n++] = char('0' + v % 10); v /= 10; } while (v && n < 15);
    std::string_view p(g_scan.prog);
    size_t k = 0;
    for (char c : p) if (k < 100) line[k++] = c;
    const char *mid = ": received signal ";
    for (const char *m = mid; *m; ++m) line[k++] = *m;
    while (n) line[k++] = num[--n];
    line[k++] = '\n';
    line[k] = 0;
    safe_write(line);
    if (g_first_signal) {
        g_first_signal = 0;
        // Kept so that end_run can name the signal when the scan comes back with
        // SANE_STATUS_CANCELLED.
        g_stop_signal = sig;
        safe_write(g_scan.prog);
        safe_write(": trying to stop scanner\n");
        sane_cancel(g_scan.device);
    } else {
        safe_write(g_scan.prog);
        safe_write(": aborting\n");
    }
}

// pt_exit runs the handler directly and exit then runs it again through on_exit; this flag turns
// the second run into a no-op, which keeps sane_exit from being called twice.
bool g_exit_done = false;

void pagetaker_exit(int, void *) {
    if (g_exit_done) return;
    g_exit_done = true;
    // SANE wants open handles closed before sane_exit. Clearing the pointer also makes a late stop
    // signal return at once instead of cancelling a closed handle.
    if (g_scan.device) {
        if (g_scan.verbose > 1) fputs("Closing device\n", stderr);
        sane_close(g_scan.device);
        g_scan.device = nullptr;
    }
    if (g_scan.verbose > 1) fputs("Calling sane_exit\n", stderr);
    sane_exit();
    if (g_scan.verbose > 1) fputs("pagetaker: finished\n", stderr);
    // The result of a --dont-scan run is sent last, after the device has been released, so whoever
    // waits for the text can open the device next.
    if (g_scan.dont_scan) sendStatusMessage(g_scan.open_failed ? "check_dev_fail" : "check_dev_pass");
}

// End of input gives an empty string. Cutting at the first CR or LF handles both line ends, and a
// line without either is left whole.
void read_line(char *buf, size_t size) {
    if (!fgets(buf, (int)size, stdin)) buf[0] = 0;
    buf[strcspn(buf, "\r\n")] = 0;
}

// SANE calls this back when a device wants a login. Pass file lines have the form
// user:password:resource, and the first line that fits wins. For a resource with the $MD5$ marker
// the answer is a digest, so the password itself is not sent.
void sane_authorize(SANE_String_Const resource, SANE_Char *username, SANE_Char *password) {
    // Both buffers start as empty strings, so a path that finds nothing still hands back
    // terminated text.
    username[0] = password[0] = 0;
    const char *md5 = strstr(resource, "$MD5$");
    // Only the part before the marker names the resource. For dev$MD5$1234 the count is 3, and
    // pass file entries are compared with dev.
    size_t compared = md5 ? (size_t)(md5 - resource) : strlen(resource);
    bool found = false;
    const char *home = getenv("HOME");
    if (home && strlen(home) < 500) {
        std::string pass = std::string(home) + "/.sane/pass";
        struct stat st;
        if (stat(pass.c_str(), &st) == 0) {
            // A file that group or others have rights on is not read: 0640 & 077 leaves 040 and is
            // refused, 0600 leaves 0.
            if (st.st_mode & 077) {
                fprintf(stderr, "%s has wrong permissions (use at least 0600)\n", pass.c_str());
            } else if (FILE *f = fopen(pass.c_str(), "r")) {
                char line[1024];
                while (!found && fgets(line, sizeof line, f)) {
                    line[strcspn(line, "\r\n")] = 0;
                    char *c1 = strchr(line, ':');
                    if (!c1) continue;
                    // The split is at the first two colons, so a password cannot contain one,
                    // while the resource after the second may.
                    char *c2 = strchr(c1 + 1, ':');
                    if (!c2) continue;
                    *c1 = *c2 = 0;
                    const char *res = c2 + 1;
                    // The equal length test makes this a whole-name match; strncmp alone would
                    // accept an entry that merely begins with the name.
                    if (strlen(res) != compared || strncmp(res, resource, compared) != 0) continue;
                    // Entries that would not fit with their terminator are passed over, not cut,
                    // as a cut name or password could not match anyway.
                    if (strlen(line) >= SANE_MAX_USERNAME_LEN || strlen(c1 + 1) >= SANE_MAX_PASSWORD_LEN) continue;
                    memcpy(username, line, strlen(line) + 1);
                    memcpy(password, c1 + 1, strlen(c1 + 1) + 1);
                    found = true;
                }
                fclose(f);
            }
        }
    }
    if (md5) {
        if (!found) {
            fprintf(stderr, "Authentication required for resource %*.*s. Enter username: ", (int)compared,
                    (int)compared, resource);
            read_line(username, SANE_MAX_USERNAME_LEN);
            fprintf(stderr, "OS has no getpass().  User Queries will not work");
        }
        // The hashed text is what follows the five characters of the marker, then the password. It
        // is copied here because the password buffer is overwritten with the answer below.
        std::string text(md5 + 5, strnlen(md5 + 5, 128));
        text.append(password, strnlen(password, 127));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
        char hex[40] = {0};
        // Sixteen digest bytes give 32 hex digits plus the terminator, which fits hex; each
        // snprintf overwrites the terminator of the one before.
        for (unsigned i = 0; i < len && i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        // The answer goes back in the password buffer with the marker in front, 37 characters in
        // total.
        snprintf(password, SANE_MAX_PASSWORD_LEN, "$MD5$%s", hex);
        return;
    }
    if (g_md5_only) {
        // Nothing from the pass file goes out in plain text.
        username[0] = password[0] = 0;
        fprintf(stderr, "ERROR: backend requested plain-text password\n");
        return;
    }
    fprintf(stderr, "WARNING: backend requested plain-text password\n");
    fprintf(stderr, "Authentication required for resource %s. Enter username: ", resource);
    read_line(username, SANE_MAX_USERNAME_LEN);
    fprintf(stderr, "OS has no getpass().  User Queries will not work");
}

void default_device_line() {
    if (const char *d = getenv("SANE_DEFAULT_DEVICE")) printf("default device is `%s'\n", d);
}

// Prints the devices and sends each named one as a status text. The exit code is 1 even after a
// good listing and 166 when the list is empty, so callers cannot take nonzero as a failure.
// SANE_FALSE asks for network devices too.
[[noreturn]] void list_devices() {
    const SANE_Device **list = nullptr;
    SANE_Status st = sane_get_devices(&list, SANE_FALSE);
    printf("sane_get_devices, status: %d\n", st);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: sane_get_devices() failed: %s\n", g_scan.prog, sane_strstatus(st));
        pt_exit(1);
    }
    int i = 0;
    for (; list[i]; ++i) {
        printf("device name[%d]:%s\n", i, list[i]->name);
        // A device without a name could not be opened by name, so it gets no status text, but it
        // still counts and the list is not reported as empty.
        if (!list[i]->name[0]) continue;
        char text[128];
        snprintf(text, sizeof text, "device:%s@%s %s %s,", list[i]->name, list[i]->vendor, list[i]->model,
                 list[i]->type);
        printf("name_list:%s\n", text);
        sendStatusMessage(text);
    }
    if (i == 0) {
        printf("\nNo scanners were identified. Check that the scanner is plugged in and switched on,\n"
               "and that you may use it (its device permissions).\n");
        sendStatusMessage("error: -90");
        pt_exit(166);
    }
    default_device_line();
    pt_exit(1);
}

// Expands the format once per device. Nothing is added between devices, so a line break has to
// come from %n in the format.
[[noreturn]] void formatted_list(const char *fmt) {
    const SANE_Device **list = nullptr;
    SANE_Status st = sane_get_devices(&list, SANE_FALSE);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: sane_get_devices() failed: %s\n", g_scan.prog, sane_strstatus(st));
        pt_exit(1);
    }
    for (int i = 0; list[i]; ++i) {
        for (const char *p = fmt; *p; ++p) {
            if (*p != '%') {
                putchar(*p);
                continue;
            }
            ++p;
            switch (*p) {
            case 'd': fputs(list[i]->name, stdout); break;
            case 'v': fputs(list[i]->vendor, stdout); break;
            case 'm': fputs(list[i]->model, stdout); break;
            case 't': fputs(list[i]->type, stdout); break;
            case 'i': printf("%d", i); break;
            case 'n': putchar('\n'); break;
            case '%': putchar('%'); break;
            default:
                fprintf(stderr, "%s: unknown format specifier %%%c\n", g_scan.prog, *p);
                putchar('%');
                // A format ending in a lone % leaves p on the terminator. Stepping back lets the
                // loop's own ++p land on it again and stop, instead of running past the end.
                if (!*p) --p;
                break;
            }
        }
    }
    default_device_line();
    pt_exit(1);
}

void usage() {
    printf("Usage: %s [OPTION]...\n\n"
           "Start image acquisition on a scanner device and write the image data to\n"
           "standard output (single scan) or to page files (batch).\n\n"
           "Parameters are separated by a blank from single-character options (e.g.\n"
           "-d qvxadf) and by a \"=\" from multi-character options (e.g.\n"
           "--device-name=qvxadf).\n"
           "-d, --device-name=DEVICE   use a given scanner device\n"
           "    --format=pnm|tiff      file format of output file\n"
           "-i, --icc-profile=PROFILE  include this ICC profile into TIFF file\n"
           "-L, --list-devices         show available scanner devices\n"
           "-f, --formatted-device-list=FORMAT  similar to -L, but the FORMAT of the output\n"
           "                           can be specified: %%d (device name), %%v (vendor),\n"
           "                           %%m (model), %%t (type), %%i (index number),\n"
           "                           %%n (newline)\n"
           "-b, --batch[=FORMAT]       working in batch mode, FORMAT is `out%%d.pnm' or\n"
           "                           `out%%d.tif' by default depending on --format\n"
           "    --batch-start=#        page number to start naming files with\n"
           "    --batch-count=#        how many pages to scan in batch mode\n"
           "    --batch-increment=#    increase page number in filename by #\n"
           "    --batch-double         increment page number by two\n"
           "    --batch-prompt         ask for pressing a key before scanning a page\n"
           "    --batch-print          print the file name of each finished page\n"
           "    --accept-md5-only      only accept authorization requests using md5\n"
           "-p, --progress             print progress messages\n"
           "-n, --dont-scan            only set options, don't actually scan\n"
           "-T, --test                 test backend thoroughly\n"
           "-A, --all-options          list all available backend options\n"
           "-h, --help                 display this help message and exit\n"
           "-v, --verbose              give even more status messages\n"
           "-B, --buffer-size=#        change input buffer size (in kB, default 64;\n"
           "                           -B alone: 1024)\n"
           "-V, --version              print version information\n\n"
           "A \"--batch=FOLDER/PATTERN\" word starts a post-processing process that turns\n"
           "each page into FOLDER/NAME.jpeg and FOLDER/thNAME.jpeg; words name=value set\n"
           "it up:\n"
           "  zeqQuality=1..100        JPEG quality (75)\n"
           "  ZEQExpResolution=DPI     resample the pages to DPI\n"
           "  zeqDeskew=yes zeqCrop=yes zeqBW=yes zeqAutoRotate=yes   straighten, crop,\n"
           "                           black and white, turn upright\n"
           "  zeqContrast=N zeqBrightness=N   -100..100\n"
           "  borderfill=PIXELS        paint the page edges white\n"
           "  remove-blank-page=true remove-punch-hole=true remove-background=true\n"
           "  deskewbycontent=true image-fit-paper-size=true autoenhance=true\n"
           "  split=Horizontal|Vertical reorder-type=BindingLeft|BindingRight\n"
           "  manual-rotate-front=DEGREES manual-rotate-back=DEGREES   0..360\n"
           "  thumbnail=no             no thumbnails\n"
           "  filepath=FOLDER          folder of the JPEG pages\n"
           "  StandaloneMode=no        report each page on the status queue\n"
           "  manual-eject-paper=Forward|Backward   one process, raw pages only\n"
           "When words are given, the last argument must be one of zeqQuality=, zeqDeskew=,\n"
           "zeqCrop=, zeqdevice-name=, borderfill=, zeqPDF=, thumbnail=, lang=,\n"
           "recognize-type=, manual-eject-paper= or genOutFiles=.\n",
           g_scan.prog);
}

void send_status_line(int n) { fprintf(stderr, "status:%d\n", n); }

/* A number option's value, refused as a device option's bad value is. */
long whole_number(const char *option, const char *text, long low, long high) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    long v = strtol(text, &end, 10);
    // Refuses text without digits, digits followed by anything else such as 12x, and values
    // outside low to high. Callers can therefore cast the result to the type their range was
    // chosen for.
    if (end == text || *end || errno || v < low || v > high) {
        fprintf(stderr, "%s: option --%s: bad option value (rest of option: %s)\n", g_scan.prog, option, text);
        pt_exit(1);
    }
    return v;
}

/* Table S; returns true when the run ends here with `st`. */
bool fail_start(SANE_Status st) {
    syslog(LOG_ERR, "%s[%d]: sane_start: %s\n", g_scan.prog, 2409, sane_strstatus(st));
    // A true result means the texts have gone out and the caller should leave through pt_exit;
    // going on to end_run would send a second set. The numbers 11 and 12 share one entry here and
    // are worded as a double feed in end_run.
    switch ((int)st) {
    case SANE_STATUS_IO_ERROR:
        sendStatusMessage("reset"); send_page_message("#EXIT#RST"); send_status_line(2); return true;
    case 11: case 12:
        sendStatusMessage("error: -84"); send_page_message("#EXIT#ERR"); send_status_line(4); return true;
    case SANE_STATUS_JAMMED:
        sendStatusMessage("error: -98"); send_page_message("#EXIT#ERR"); send_status_line(3); return true;
    case SANE_STATUS_COVER_OPEN:
        sendStatusMessage("error: -82"); send_page_message("#EXIT#ERR"); send_status_line(5); return true;
    case SANE_STATUS_NO_DOCS:
        // An empty feeder is an error at page 1 or below. On a later page it is the usual end of a
        // batch: the case falls through, returns false, and end_run treats the status as a good
        // end.
        if (g_scan.page <= 1) {
            sendStatusMessage("error: 5"); send_page_message("#EXIT#ERR"); send_status_line(1); return true;
        }
        [[fallthrough]];
    default:
        fprintf(stderr, "%s[%d]: sane_start: %s\n", g_scan.prog, 2409, sane_strstatus(st));
        return false;
    }
}

/* Table R. */
void fail_read(SANE_Status st) {
    // Only reports; the status itself still travels up through scan_page. SANE_STATUS_NO_DOCS
    // takes the default branch, after which scan_page decides whether the rows read so far can be
    // kept.
    switch ((int)st) {
    case SANE_STATUS_COVER_OPEN:
        sendStatusMessage("error: -82"); send_page_message("#EXIT#ERR"); send_status_line(5); break;
    case 13:
        sendStatusMessage("error: ADF Feed Error Detected."); send_page_message("#EXIT#ERR");
        fputs("error: ADF Feed Error Detected!!.", stderr); send_status_line(13); break;
    case 11: case 12:
        sendStatusMessage("error: -84"); send_page_message("#EXIT#ERR"); send_status_line(4); break;
    default:
        fprintf(stderr, "%s[%s(%d)]: sane_read: %s\n", g_scan.prog, "scan_it", 3591, sane_strstatus(st));
        break;
    }
}

// Filled by build_end_text in end_batch. It stays empty for a single scan or a test, and end_run
// then sends the plain #EXIT alone.
std::string g_end_text;
pid_t g_child = 0;
bool g_cut_page = false;  // the batch's last page was kept cut short

/* Table E; never returns. */
[[noreturn]] void end_run(int st) {
    // Takes the last status of the run and picks the texts and the exit code. Error cases exit
    // with the status number itself, so 13 leaves as exit code 13.
    switch (st) {
    case 11: case 12:
        sendStatusMessage("error: -84"); send_page_message("#EXIT#ERR");
        fprintf(stderr, "Double Feed Detected!!(%d)", 5671); pt_exit(st);
    case 13:
        sendStatusMessage("error: -81"); send_page_message("#EXIT#ERR");
        fprintf(stderr, "paper feed error detected!!(%d)", 5681); pt_exit(st);
    case SANE_STATUS_JAMMED:
        sendStatusMessage("error: -98"); send_page_message("#EXIT#ERR");
        fprintf(stderr, "Paper Jam!!(%d)", 5690); pt_exit(st);
    case SANE_STATUS_COVER_OPEN:
        sendStatusMessage("error: -82"); send_page_message("#EXIT#ERR");
        fputs("error: The paper cover is open. The scan cannot start.", stderr); pt_exit(st);
    case SANE_STATUS_GOOD: case SANE_STATUS_NO_DOCS: case SANE_STATUS_EOF:
        // The summary goes out before the bare #EXIT, and both before the wait for the child
        // below, so the channel has the end of the run while the child is still at work.
        if (!g_end_text.empty()) send_page_message(g_end_text.c_str());
        send_page_message("#EXIT");
        if (g_child > 0) {
            int ws;
            // The stop handler is installed without SA_RESTART, so a signal can break the wait;
            // without the loop the run would leave before the child is done.
            while (waitpid(g_child, &ws, 0) < 0 && errno == EINTR) {}
        }
        closelog();
        // A page kept cut short makes the exit code nonzero even though the run ends in the good
        // branch, so a caller can tell it from a full batch.
        pt_exit(g_cut_page ? SANE_STATUS_NO_DOCS : 0);
    default:
        sendStatusText("error: %d", st); send_page_message("#EXIT#ERR");
        // Cancelling from the stop handler makes the pending SANE call return this status; the
        // stored number separates that from a cancel that came from elsewhere.
        if (st == SANE_STATUS_CANCELLED && g_stop_signal)
            fprintf(stderr, "%s: scan stopped by signal %d\n", g_scan.prog, (int)g_stop_signal);
        else
            fprintf(stderr, "error: The paper feeding error. The scan cannot start. %d", st);
        pt_exit(st);
    }
}

/* Output of one page: the file, its byte order and the buffered frames. */
struct PageOut {
    FILE *fp = nullptr;
    bool page_file = false;  // a batch page (its header can be written again)
    bool swap16 = false;     // PNM: 16-bit samples high byte first
    // One byte held back by put_bytes when a 16-bit sample was split between two reads; odd is its
    // value.
    bool have_odd = false;
    uint8_t odd = 0;
    // Where the data begins in a batch page. -1 means no header yet, or an output such as stdout
    // that cannot be rewritten, and makes shorten_page give up.
    long header_len = -1;
    // Data bytes accepted by fwrite, without the header; shorten_page works out the whole rows
    // from it.
    size_t data_bytes = 0;
};

// Not a SANE status: the feeder ran empty while the page was read, and the
// rows read so far were kept as a page of their own.
constexpr SANE_Status kCutOff = (SANE_Status)1007;

// Without swapping, data goes straight through. With swapping, it is copied so that the caller's
// buffer stays as it was.
void put_bytes(PageOut &out, uint8_t *data, size_t n) {
    if (!out.swap16) {
        out.data_bytes += fwrite(data, 1, n, out.fp);
        return;
    }
    std::vector<uint8_t> tmp;
    tmp.reserve(n + 1);
    if (out.have_odd) tmp.push_back(out.odd);
    tmp.insert(tmp.end(), data, data + n);
    // A read may end in the middle of a sample. After 5 bytes, 4 are swapped and written and 1 is
    // kept; if 3 more follow, the kept byte goes in front and again 4 are written.
    out.have_odd = tmp.size() % 2 != 0;
    if (out.have_odd) {
        out.odd = tmp.back();
        tmp.pop_back();
    }
    for (size_t i = 0; i + 1 < tmp.size(); i += 2) std::swap(tmp[i], tmp[i + 1]);
    out.data_bytes += fwrite(tmp.data(), 1, tmp.size(), out.fp);
}

// Must run before the first put_bytes of a page, since it decides the byte order for the data that
// follows and notes where the data starts.
void write_header(PageOut &out, const SANE_Parameters &p, int lines) {
    SANE_Frame f = p.format;
    if (g_tiff) write_tiff_header(f, p.pixels_per_line, lines, p.depth, g_run.header_resolution, g_icc, out.fp);
    else write_pnm_header(f, p.pixels_per_line, lines, p.depth, out.fp);
    // PNM stores 16-bit samples with the high byte first. The TIFF data is written in the order it
    // was read.
    out.swap16 = !g_tiff && p.depth == 16;
    out.header_len = out.page_file ? ftell(out.fp) : -1;
}

/* The streamed page cut to its whole rows, under a header that says so and
 * has the length of the first one (blanks between width and height). */
bool shorten_page(PageOut &out, const SANE_Parameters &p) {
    // The flush brings the file itself up to what stdio holds, so that the truncation below works
    // on the full contents.
    if (out.header_len < 0 || p.bytes_per_line <= 0 || fflush(out.fp) != 0) return false;
    // A partly read last row is dropped: 1060 data bytes at 250 bytes a line make 4 rows, and the
    // remaining 60 bytes are cut off.
    long rows = (long)(out.data_bytes / (size_t)p.bytes_per_line);
    if (rows <= 0) return false;
    char *text = nullptr;
    size_t len = 0;
    // The new header is first built in memory, so its length can be compared before a byte of the
    // page file is changed.
    FILE *m = open_memstream(&text, &len);
    if (!m) return false;
    if (g_tiff) write_tiff_header(p.format, p.pixels_per_line, (int)rows, p.depth, g_run.header_resolution, g_icc, m);
    else write_pnm_header(p.format, p.pixels_per_line, (int)rows, p.depth, m);
    fclose(m);
    std::string head(text, len);
    free(text);
    // Fewer rows can mean fewer digits. A height going from 3508 to 990 makes the header one byte
    // shorter, and one extra blank restores the length.
    if (!g_tiff && head.size() < (size_t)out.header_len) {
        // Finds the start of the third line, after two newlines, where width and height stand; the
        // blanks go in at the first space there.
        size_t dims = head.find('\n', head.find('\n') + 1) + 1;
        head.insert(head.find(' ', dims), (size_t)out.header_len - head.size(), ' ');
    }
    // The data stays where it is, so a header of any other length would overwrite pixels or leave
    // a gap. The page is given up instead.
    if (head.size() != (size_t)out.header_len) return false;
    // The file is cut to header plus whole rows first, then the header is written over the old
    // one. A failure at any step returns false and the caller drops the page.
    return ftruncate(fileno(out.fp), (off_t)(out.header_len + rows * p.bytes_per_line)) == 0 &&
           fseek(out.fp, 0, SEEK_SET) == 0 && fwrite(head.data(), 1, head.size(), out.fp) == head.size() &&
           fflush(out.fp) == 0;
}

const char *frame_name(SANE_Frame f) {
    switch (f) {
    case SANE_FRAME_GRAY: return "gray";
    case SANE_FRAME_RGB: return "RGB";
    case SANE_FRAME_RED: return "red";
    case SANE_FRAME_GREEN: return "green";
    case SANE_FRAME_BLUE: return "blue";
    default: return "Unknown";
    }
}

/* Frames of one started page; returns SANE_STATUS_EOF when complete. */
SANE_Status scan_page(PageOut &out) {
    // Pages that arrive in one frame of known height are streamed to the file. Others are
    // collected in image and written at the end, when the height and the three colours are known.
    std::vector<uint8_t> buf(g_buffer_size);
    std::vector<uint8_t> image;  // three-pass or unknown height
    bool buffered = false, first = true;
    SANE_Parameters p0{};
    size_t total = 0;
    for (;;) {
        // The caller has already started the first frame. Further passes of a three-pass page need
        // a sane_start of their own.
        if (!first) {
            SANE_Status st = sane_start(g_scan.device);
            if (st != SANE_STATUS_GOOD) {
                if (fail_start(st)) pt_exit(st);
                return st;
            }
        }
        SANE_Parameters p;
        SANE_Status st = sane_get_parameters(g_scan.device, &p);
        if (st != SANE_STATUS_GOOD) {
            fprintf(stderr, "%s: sane_get_parameters: %s\n", g_scan.prog, sane_strstatus(st));
            return st;
        }
        if (first) {
            // The header is made from the first frame's parameters, even when later frames follow.
            p0 = p;
            if (g_scan.verbose) {
                if (p.lines >= 0)
                    fprintf(stderr, "%s: scanning image of size %dx%d pixels at %d bits/pixel\n", g_scan.prog,
                            p.pixels_per_line, p.lines, p.depth * (p.format == SANE_FRAME_RGB ? 3 : 1));
                else
                    fprintf(stderr, "%s: scanning image %d pixels wide and variable height at %d bits/pixel\n",
                            g_scan.prog, p.pixels_per_line, p.depth * (p.format == SANE_FRAME_RGB ? 3 : 1));
            }
            // A negative line count means the height is not known yet. If this is not the last
            // frame, the colours come one after another and have to be interleaved first. Either
            // way no header can be written now.
            buffered = p.lines < 0 || !p.last_frame;
            if (!buffered) write_header(out, p, p.lines);
        }
        if (g_scan.verbose) fprintf(stderr, "%s: acquiring %s frame\n", g_scan.prog, frame_name(p.format));
        // 0, 1 or 2 for a red, green or blue pass, which is the sample's place within a pixel; -1
        // when the frame already holds complete pixels.
        int channel = p.format >= SANE_FRAME_RED && p.format <= SANE_FRAME_BLUE ? p.format - SANE_FRAME_RED : -1;
        size_t bps = p.depth == 16 ? 2 : 1;
        size_t frame_bytes = 0;
        // Zero when the height is unknown, which also turns off the progress line and the check
        // for excess data.
        size_t announced = p.lines > 0 ? (size_t)p.bytes_per_line * (size_t)p.lines : 0;
        for (;;) {
            SANE_Int len = 0;
            st = sane_read(g_scan.device, buf.data(), (SANE_Int)buf.size(), &len);
            if (st == SANE_STATUS_EOF) break;
            if (st != SANE_STATUS_GOOD) {
                fail_read(st);
                // The feeder ran empty in the middle of a batch page. Output to stdout cannot be
                // taken back, so there the status is just returned.
                if (st == SANE_STATUS_NO_DOCS && out.page_file) {
                    // Keep what was read: whole rows only.
                    if (!buffered) return shorten_page(out, p0) ? kCutOff : st;
                    size_t row = (size_t)p.bytes_per_line * (channel < 0 ? 1 : 3);
                    // Counts whole rows of the finished image. In a pass with 100 bytes a line and
                    // 1050 bytes read, row is 300 and 3150 / 300 gives 10 lines.
                    int lines = row ? (int)((channel < 0 ? frame_bytes : frame_bytes * 3) / row) : 0;
                    if (lines <= 0) return st;
                    SANE_Parameters ph = p0;
                    if (channel >= 0) ph.format = SANE_FRAME_RGB;
                    write_header(out, ph, lines);
                    put_bytes(out, image.data(), row * (size_t)lines);
                    return kCutOff;
                }
                return st;
            }
            if (!buffered) {
                put_bytes(out, buf.data(), (size_t)len);
            } else {
                size_t need;
                if (channel < 0) need = frame_bytes + (size_t)len;
                else need = ((frame_bytes + (size_t)len) / bps) * 3 * bps + 3 * bps;
                if (need > image.size()) {
                    size_t row = (size_t)p.bytes_per_line * (channel < 0 ? 1 : 3);
                    // Growing by 256 rows at a time keeps the number of reallocations low when the
                    // height is unknown.
                    size_t grow = row * 256;
                    size_t target = image.size() + grow;
                    while (target < need) target += grow;
                    try {
                        // New space is zeroed, so samples of colours that have not arrived yet
                        // have a defined value.
                        image.resize(target, 0);
                    } catch (...) {
                        fprintf(stderr, "%s: can't allocate image buffer (%dx%d)\n", g_scan.prog,
                                p.pixels_per_line, (int)(target / (row ? row : 1)));
                        return SANE_STATUS_NO_MEM;
                    }
                }
                if (channel < 0) {
                    memcpy(image.data() + frame_bytes, buf.data(), (size_t)len);
                } else {
                    for (SANE_Int k = 0; k < len; ++k) {
                        size_t b = frame_bytes + (size_t)k;
                        // Maps a byte of one pass to its place among the interleaved pixels. With
                        // 16-bit samples, byte 5 of the green pass is the second byte of sample 2:
                        // (2 * 3 + 1) * 2 + 1 = 15.
                        size_t dest = ((b / bps) * 3 + (size_t)channel) * bps + b % bps;
                        image[dest] = buf[(size_t)k];
                    }
                }
            }
            frame_bytes += (size_t)len;
            total += (size_t)len;
            if (g_progress && announced) {
                // The share refers to the current frame, so a three-pass page counts up to 100
                // three times. More data than announced is shown as 100.
                double pct = 100.0 * (double)frame_bytes / (double)announced;
                fprintf(stderr, "Progress: %3.1f%%\r", pct > 100 ? 100.0 : pct);
            }
        }
        if (announced && frame_bytes > announced)
            fprintf(stderr, "%s: WARNING: read more data than announced by backend (%u/%u)\n", g_scan.prog,
                    (unsigned)frame_bytes, (unsigned)announced);
        first = false;
        if (p.last_frame) {
            if (buffered) {
                size_t bytes = channel < 0 ? frame_bytes : frame_bytes * 3;
                size_t row = (size_t)p.bytes_per_line * (channel < 0 ? 1 : 3);
                // Rounds down to whole rows, so the header's height agrees with the data written
                // after it.
                int lines = row ? (int)(bytes / row) : 0;
                SANE_Parameters ph = p0;
                // After interleaving, the three passes are one RGB image, though p0 still carries
                // the format of a single pass.
                if (channel >= 0) ph.format = SANE_FRAME_RGB;
                write_header(out, ph, lines);
                put_bytes(out, image.data(), row * (size_t)lines);
            }
            if (g_scan.verbose) fprintf(stderr, "%s: read %u bytes in total\n", g_scan.prog, (unsigned)total);
            return SANE_STATUS_EOF;
        }
    }
}

// Builds the summary that end_run sends on a good end. For --batch=/tmp/p/out%d.pnm with the
// feeder found empty at page 4, it is #EXIT#data:scan_success,3,/tmp/p/,out%d.jpeg. Without a
// --batch= word nothing is built.
void build_end_text() {
    const char *word = nullptr;
    for (int i = 0; i < g_argc; ++i)
        if (strncmp(g_argv[i], "--batch=", 8) == 0) { word = g_argv[i] + 8; break; }
    if (!word) return;
    const char *slash = strrchr(word, '/');
    std::string folder = slash ? std::string(word, (size_t)(slash - word + 1)) : "";
    std::string name = slash ? slash + 1 : word;
    // The name is cut where the page format's ending begins and jpeg is put in its place; the %d
    // stays in the text as it is.
    size_t pnm = name.find(g_tiff ? "tif" : "pnm");
    if (pnm != std::string::npos) name.resize(pnm);
    char text[kRecordText];
    snprintf(text, sizeof text, "#EXIT#data:scan_success,%d,%s,%s%s", g_scan.page - 1, folder.c_str(), name.c_str(),
             "jpeg");
    g_end_text = text;
    // The preview text needs the two words directly after each other, in this order, which is why
    // the unsorted copy of the arguments is searched. It goes out after a pause of 50 ms.
    for (int i = 0; i + 1 < g_argc; ++i) {
        if (strcmp(g_argv[i], "--batch-count=1") == 0 && strncmp(g_argv[i + 1], "zeqpreviewmode=1", 16) == 0) {
            struct timespec t = {0, 50 * 1000000L};
            nanosleep(&t, nullptr);
            sendStatusText("preview:%d,%s%s%s", g_scan.page - 1, folder.c_str(), name.c_str(), "pnm");
            break;
        }
    }
}

// The usual way out of the batch loop once a start, a read or the count has ended it. The summary
// is prepared while g_scan.page still holds the last number, then the device is stopped before
// end_run may wait for the child.
[[noreturn]] void end_batch(int st) {
    build_end_text();
    sane_cancel(g_scan.device);
    end_run(st);
}

void test_mode() {
    SANE_Status st = sane_start(g_scan.device);
    if (st != SANE_STATUS_GOOD) {
        syslog(LOG_ERR, "%s[%d]: sane_start: %s\n", g_scan.prog, 2409, sane_strstatus(st));
        // These statuses have queue texts in fail_start, so it is called for its messages and its
        // result is not needed; others are only printed.
        if (st == SANE_STATUS_IO_ERROR || st == 11 || st == 12) {
            fail_start(st);
        } else {
            fprintf(stderr, "%s[%d]: sane_start: %s\n", g_scan.prog, 2409, sane_strstatus(st));
        }
        sane_cancel(g_scan.device);
        return;
    }
    SANE_Parameters p;
    if (sane_get_parameters(g_scan.device, &p) == SANE_STATUS_GOOD)
        fprintf(stderr, "%s: scanning image of size %dx%d pixels at %d bits/pixel (format %d, %d bytes a line)\n",
                g_scan.prog, p.pixels_per_line, p.lines, p.depth, p.format, p.bytes_per_line);
    int line = p.bytes_per_line > 0 ? p.bytes_per_line : 64;
    // Large enough for the biggest request below, two lines, with 16 bytes to spare.
    std::vector<SANE_Byte> buf((size_t)line * 2 + 16);
    // One read of the given size and its verdict. End of data counts as a pass; a good status with
    // no bytes, or more bytes than asked for, does not.
    auto one = [&](int want) {
        SANE_Int len = 0;
        SANE_Status rs = sane_read(g_scan.device, buf.data(), want, &len);
        if (rs != SANE_STATUS_GOOD && rs != SANE_STATUS_EOF) fprintf(stderr, "FAIL Error: %s\n", sane_strstatus(rs));
        else if (len > want) fprintf(stderr, "FAIL Overflow: %d bytes\n", len);
        else if (len == 0 && rs == SANE_STATUS_GOOD) fprintf(stderr, "FAIL No data\n");
        else fprintf(stderr, "PASS\n");
    };
    one(line);
    one(1);
    // With 100 bytes a line the sizes go 2, 4, 8 up to 128, then in the next loop 200, 100, 50,
    // 25, 12, 6, 3, so odd and even requests are both tried.
    for (int n = 2; n <= line * 2; n *= 2) one(n);
    for (int n = line * 2; n >= 2; n /= 2) one(n);
    sane_cancel(g_scan.device);
}

}  // namespace

// Runs the clean-up directly and then exit, whose registered handler finds it done. exit still
// flushes stdio, which matters for page data on stdout.
void pt_exit(int status) {
    pagetaker_exit(status, nullptr);
    exit(status);
}

// Does nothing without a page channel, so callers need not check. Page number and resolution come
// from g_scan, which must be up to date before the call.
void send_page_message(const char *text, bool cut) {
    if (g_scan.page_fd < 0) return;
    PageMessage m;
    // The whole struct is sent, so clearing it keeps leftover stack bytes in the padding and
    // behind the path out of the message.
    memset(&m, 0, sizeof m);
    m.type = 2;
    m.page = g_scan.page;
    // The field has 16 bits; a resolution that is unset or does not fit is sent as 0 instead of
    // being wrapped.
    m.dpi = (uint16_t)(g_scan.dpi > 0 && g_scan.dpi < 65536 ? g_scan.dpi : 0);
    m.cut = cut ? 1 : 0;
    snprintf(m.path, sizeof m.path, "%s", text);
    // Repeats a send broken by a signal and gives up on other errors. MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE, which would cancel the scan through the stop handler.
    while (send(g_scan.page_fd, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

int scanner_main(int argc, char **argv, int page_fd, int child_pid) {
    // getopt reorders argv; the end of a batch reads the words as given.
    static std::vector<char *> given(argv, argv + argc);
    g_argc = argc;
    // The copy is static because g_argv is read until the end of the run.
    g_argv = given.data();
    g_scan.page_fd = page_fd;
    g_child = child_pid;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigusr1_scanner;
    if (sigaction(SIGUSR1, &sa, nullptr) != 0) puts("Can't catch SIGUSR1");
    // Covers ways out that call exit without pt_exit; SANE is then still shut down.
    on_exit(pagetaker_exit, nullptr);
    const char *slash = strrchr(argv[0], '/');
    g_scan.prog = slash ? slash + 1 : argv[0];
#ifdef QVX_HAVE_SANESIM
    if (sanesim::Enabled()) {
        std::string err;
        if (!sanesim::PrepareSane(err)) fprintf(stderr, "simulated scanner: %s\n", err.c_str());
    }
#endif
    SANE_Int version = 0;
    sane_init(&version, sane_authorize);

    // First pass: the fixed options only.
    std::vector<option> fixed(kFixed, kFixed + kFixedCount);
    fixed.push_back(option{nullptr, 0, nullptr, 0});
    // Device options are not known in this pass and come back as '?', so getopt's own messages are
    // switched off and the default case drops them.
    opterr = 0;
    int c;
    // The leading dash makes getopt return plain words in place as code 1, which the default case
    // ignores, so argv is not reordered yet.
    while ((c = getopt_long(argc, argv, "-d:hi:Lf:B::nvVTAbp", fixed.data(), nullptr)) != -1) {
        switch (c) {
        case 'd': g_scan.devname = optarg; break;
        case 'h': g_help = true; break;
        case 'i': g_icc = optarg; break;
        // No break is needed here or in the next case: both functions are declared noreturn.
        case 'L': list_devices();
        case 'f': formatted_list(optarg);
        // getopt takes an optional value only when it is attached: -B32 gives 32 kB, while a bare
        // -B gives 1 MB and leaves the next word alone.
        case 'B': g_buffer_size = optarg ? (size_t)whole_number("buffer-size", optarg, 1, 1 << 20) * 1024 : 1048576; break;
        case 'n': g_scan.dont_scan = true; break;
        case 'v': ++g_scan.verbose; break;
        case 'V':
            printf("pagetaker (%s) %s; backend version %d.%d.%d\n", "quorvex", "vv", SANE_VERSION_MAJOR(version),
                   SANE_VERSION_MINOR(version), SANE_VERSION_BUILD(version));
            pt_exit(1);
        case 'T': g_test = true; break;
        case 'A': g_all = true; break;
        case 'b':
            g_batch = true;
            g_pattern = optarg;
            break;
        case 'p': g_progress = true; break;
        case kBatchCount: g_batch_count = (int)whole_number("batch-count", optarg, -1, INT_MAX); g_batch = true; break;
        // The limits on start and increment keep the first page numbers far away from the end of
        // int.
        case kBatchStart: g_batch_start = (int)whole_number("batch-start", optarg, 0, INT_MAX / 2); break;
        case kBatchDouble: g_batch_increment = 2; break;
        case kBatchIncrement: g_batch_increment = (int)whole_number("batch-increment", optarg, 1, 1 << 20); break;
        case kBatchPrint: g_batch_print = true; break;
        case kBatchPrompt: g_batch_prompt = true; break;
        case kFormat: g_tiff = strcmp(optarg, "tiff") == 0; break;
        case kMd5Only: g_md5_only = true; break;
        default: break;
        }
    }
    if (g_buffer_size == 0) g_buffer_size = 1;
    // The pattern becomes the format string of an snprintf with a single int, so a pattern the
    // check turns down must not get that far.
    if (g_pattern && !batch_pattern_ok(g_pattern)) {
        fprintf(stderr, "%s: batch pattern %s needs exactly one %%d conversion\n", g_scan.prog, g_pattern);
        pt_exit(1);
    }
    if (g_help) usage();
    if (!g_scan.devname) g_scan.devname = getenv("SANE_DEFAULT_DEVICE");
    if (!g_scan.devname) {
        const SANE_Device **list = nullptr;
        SANE_Status st = sane_get_devices(&list, SANE_FALSE);
        if (st != SANE_STATUS_GOOD) {
            fprintf(stderr, "%s: sane_get_devices() failed: %s\n", g_scan.prog, sane_strstatus(st));
            pt_exit(1);
        }
        if (!list[0]) {
            fprintf(stderr, "%s: no SANE devices found\n", g_scan.prog);
            sendStatusMessage("error:No devices found");
            pt_exit(1);
        }
        // The device list belongs to SANE and may go with the next sane_get_devices call, which
        // the help output below makes, so the name is copied.
        g_scan.devname = strdup(list[0]->name);
    }
    SANE_Handle h = nullptr;
    SANE_Status st = sane_open(g_scan.devname, &h);
    if (st != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: open of device %s failed: %s\n", g_scan.prog, g_scan.devname, sane_strstatus(st));
        // With --dont-scan the exit handler sends the verdict, so the flag is set and no fatal
        // text goes out.
        if (g_scan.dont_scan) g_scan.open_failed = true;
        else sendStatusMessage("fatal");
        if (g_scan.devname[0] == '/')
            fprintf(stderr, "\nYou seem to have specified a UNIX device name, or filename instead of\n"
                            "selecting the SANE scanner or image acquisition device you want to use.\n"
                            "Use a device name of the form <backend>:<device> as -L lists them.\n");
        if (g_help) {
            printf("\tType ``%s --help -d DEVICE'' to get list of all options for DEVICE.\n\t\n"
                   "\tList of available devices:", g_scan.prog);
            const SANE_Device **list = nullptr;
            if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD) {
                // Starting at 80 makes the first name open a new line, so the break and the indent
                // are handled in one place.
                int column = 80;
                for (int i = 0; list[i]; ++i) {
                    int len = (int)strlen(list[i]->name);
                    if (column + len + 1 >= 80) {
                        printf("\n    ");
                        column = 4;
                    }
                    printf(" %s", list[i]->name);
                    column += len + 1;
                }
            }
            putchar('\n');
        }
        pt_exit(1);
    }
    // From here on the stop handler and the exit handler see the device. Earlier exits call
    // sane_exit without a close.
    g_scan.device = h;
    if (!build_device_options(h, g_dev, kFixed, kFixedCount)) pt_exit(1);

    // Second pass: device options and the fixed ones.
    std::string optstring = "d:hi:Lf:B::nvVTAbp";
    // A geometry letter exists only if the device has the matching option. Option 0 in SANE is the
    // option count, so numbers above 0 are real ones.
    if (g_dev.tl_x > 0) optstring += "l:";
    if (g_dev.tl_y > 0) optstring += "t:";
    if (g_dev.br_x > 0) optstring += "x:";
    if (g_dev.br_y > 0) optstring += "y:";
    opterr = 1;
    // Zero, not 1, makes glibc's getopt start over completely, including its private state from
    // the first pass. Without the leading dash it now moves plain words to the end.
    optind = 0;
    double width = -1, height = -1;
    int index = 0;
    while ((c = getopt_long(argc, argv, optstring.c_str(), g_dev.opts.data(), &index)) != -1) {
        // Codes from 1000 index g_dev.index, which gives the SANE option number: 1003 is entry 3.
        // Fixed options are dropped below, since the first pass has already applied them.
        if (c >= 1000 && c < 1000 + (int)g_dev.index.size()) {
            int entry = c - 1000;
            int opt = g_dev.index[(size_t)entry];
            // For the far corner the user gives a width or height, not a position. The pointer
            // carries it out to the step after the loop, when the near corner is settled whatever
            // the order of the options.
            double *size_out = opt == g_dev.br_x ? &width : opt == g_dev.br_y ? &height : nullptr;
            apply_device_option(h, g_dev, entry, optarg, size_out);
            continue;
        }
        switch (c) {
        case 'l': case 't': case 'x': case 'y': {
            int opt = c == 'l' ? g_dev.tl_x : c == 't' ? g_dev.tl_y : c == 'x' ? g_dev.br_x : g_dev.br_y;
            for (size_t k = 0; k < g_dev.index.size(); ++k)
                if (g_dev.index[k] == opt)
                    apply_device_option(h, g_dev, (int)k, optarg, c == 'x' ? &width : c == 'y' ? &height : nullptr);
            break;
        }
        case '?': case ':': pt_exit(1);
        default: break;
        }
    }
    // Words left after the options set up the post-processing; the last one has to start with a
    // known prefix, so a stray argument stops the run before scanning.
    if (optind < argc) {
        static const char *const trailing[] = {"zeqQuality=", "zeqDeskew=", "zeqCrop=", "zeqdevice-name=",
                                               "borderfill=", "zeqPDF=", "thumbnail=", "lang=", "recognize-type=",
                                               "manual-eject-paper=", "genOutFiles="};
        const char *last = argv[argc - 1];
        bool ok = false;
        for (const char *t : trailing) ok = ok || strncmp(last, t, strlen(t)) == 0;
        if (!ok) {
            fprintf(stderr, "%s: the last argument %s is none of the words that may end the command line:",
                    g_scan.prog, last);
            for (const char *t : trailing) fprintf(stderr, " %s", t);
            fputc('\n', stderr);
            fflush(stderr);
            _exit(255);
        }
    }
    // Width and height become the far corner.
    for (int axis = 0; axis < 2; ++axis) {
        int br = axis ? g_dev.br_y : g_dev.br_x, tl = axis ? g_dev.tl_y : g_dev.tl_x;
        double &size = axis ? height : width;
        if (br <= 0) continue;
        double tlv = 0, brv = 0;
        if (tl > 0) fetch_fixed(h, tl, &tlv);
        fetch_fixed(h, br, &brv);
        // No size was given, so the present one is taken from the device and the corner works out
        // to where it already is.
        if (size < 0) size = brv - tlv;
        const SANE_Option_Descriptor *o = sane_get_option_descriptor(h, br);
        // SANE corners are positions: near corner 10 and width 200 give 210. Fixed-point options
        // take the value times 65536, others the whole number.
        SANE_Word w = o && o->type == SANE_TYPE_FIXED ? SANE_FIX(size + tlv) : (SANE_Word)(size + tlv);
        if (o && SANE_OPTION_IS_ACTIVE(o->cap) && (o->cap & SANE_CAP_SOFT_SELECT)) {
            SANE_Word cur = 0;
            sane_control_option(h, br, SANE_ACTION_GET_VALUE, &cur, nullptr);
            // Written only when it differs, as setting an option can make a device reload others.
            if (cur != w) set_option(h, br, &w);
        }
    }
    if (g_help || g_all) {
        printf("\nOptions specific to device `%s':\n", g_scan.devname);
        list_options(h, g_dev, g_all);
        if (g_help && !g_all) {
            printf("\nType ``%s --help -d DEVICE'' to get list of all options for DEVICE.\n\nList of available devices:",
                   g_scan.prog);
            const SANE_Device **list = nullptr;
            if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD)
                for (int i = 0; list[i]; ++i) printf(" %s", list[i]->name);
            putchar('\n');
        }
        pt_exit(1);
    }
    if (g_scan.dont_scan) pt_exit(1);

    // Scanning.
    if (g_dev.resolution > 0) {
        // What the device took, however the option was written.
        double r = 0;
        fetch_fixed(h, g_dev.resolution, &r);
        // Rounded to the nearest whole number, so 299.97 from a fixed-point option becomes 300.
        g_scan.dpi = (int)(r + 0.5);
        if (g_tiff) g_run.header_resolution = g_scan.dpi;
    }
    struct sigaction stop;
    // The cleared flags leave SA_RESTART off, so a signal breaks a blocking read. At the batch
    // prompt fgets then returns null and the batch ends.
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = on_signal_stop;
    for (int s : {SIGHUP, SIGPIPE, SIGINT, SIGTERM}) sigaction(s, &stop, nullptr);
    if (g_test) {
        test_mode();
        end_run(SANE_STATUS_GOOD);
    }
    if (!g_batch) {
        // Image data goes to stdout in a single scan, and a terminal is no place for it.
        if (isatty(STDOUT_FILENO)) {
            fprintf(stderr, "%s: output is not a file, exiting\n", g_scan.prog);
            pt_exit(1);
        }
        st = sane_start(h);
        if (st != SANE_STATUS_GOOD) {
            if (fail_start(st)) pt_exit(st);
            sane_cancel(h);
            end_run(st);
        }
        PageOut out;
        out.fp = stdout;
        st = scan_page(out);
        fflush(stdout);
        sane_cancel(h);
        // SANE_STATUS_EOF from scan_page means the page is complete, so it is turned into a good
        // end.
        end_run(st == SANE_STATUS_EOF ? SANE_STATUS_GOOD : st);
    }
    const char *pattern = g_pattern ? g_pattern : g_tiff ? "out%d.tif" : "out%d.pnm";
    {
        // Before a sheet moves: the folders the pages go to.
        const char *slash = strrchr(pattern, '/');
        // For a/b/out%d.pnm the folder is a/b, for /out%d.pnm it is the root, and without a slash
        // the current one. Creating files there needs both write and search rights.
        std::string folder = !slash ? "." : slash == pattern ? "/" : std::string(pattern, (size_t)(slash - pattern));
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            fprintf(stderr, "%s: cannot write page files into %s: %s\n", g_scan.prog, folder.c_str(), strerror(errno));
            send_page_message("#EXIT#ERR");
            pt_exit(11);
        }
        if (g_scan.page_fd >= 0 && g_run.filepath[0] && access(g_run.filepath, W_OK | X_OK) != 0) {
            fprintf(stderr, "%s: cannot write pages into %s: %s\n", g_scan.prog, g_run.filepath, strerror(errno));
            send_page_message("#EXIT#ERR");
            pt_exit(11);
        }
    }
    fprintf(stderr, "Scanning %d pages, incrementing by %d, numbering from %d\n", g_batch_count, g_batch_increment,
            g_batch_start);
    int count = g_batch_count;
    for (int n = g_batch_start;; n += g_batch_increment) {
        char path[4096], part[4200];
        snprintf(path, sizeof path, pattern, n);
        // Pages are written under this name and renamed when complete, so a reader that looks for
        // the final name does not meet a half-written page. The buffer has room for the longest
        // path plus the suffix.
        snprintf(part, sizeof part, "%s.part", path);
        // Set before anything can fail, because fail_start, the page messages and the summary read
        // the number from here.
        g_scan.page = n;
        if (g_batch_prompt) {
            fprintf(stderr, "Place document no. %d on the scanner.\n", n);
            fprintf(stderr, "Press <RETURN> to continue.\n");
            fprintf(stderr, "Press Ctrl + D to terminate.\n");
            char line[256];
            if (!fgets(line, sizeof line, stdin)) {
                fprintf(stderr, "Batch terminated, %d pages scanned\n", n - g_batch_increment);
                end_batch(SANE_STATUS_EOF);
            }
        }
        fprintf(stderr, "Scanning page %d\n", n);
        // Started before the file is created, so an empty feeder leaves no empty page file behind.
        st = sane_start(h);
        if (st != SANE_STATUS_GOOD) {
            // True means the failure has been reported in full. Otherwise end_batch takes over,
            // also for the empty feeder after earlier pages.
            if (fail_start(st)) pt_exit(st);
            end_batch(st);
        }
        // O_TRUNC clears what an interrupted run may have left under the same name.
        int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!fp) {
            if (fd >= 0) close(fd);
            fprintf(stderr, "cannot open %s: %s\n", part, strerror(errno));
            sane_cancel(h);
            pt_exit(11);
        }
        PageOut out;
        out.fp = fp;
        out.page_file = true;
        st = scan_page(out);
        const bool cut = st == kCutOff;
        fprintf(stderr, "Scanned page %d.", n);
        fprintf(stderr, " (scanner status = %d)\n", cut ? SANE_STATUS_NO_DOCS : st);
        // Nothing usable was read, so the partial file is removed. A cut page goes on below and is
        // saved like a full one.
        if (st != SANE_STATUS_EOF && !cut) {
            fclose(fp);
            unlink(part);
            end_batch(st);
        }
        // Buffered data may fail to reach the disk only now, for instance when it is full, so both
        // results are checked before the page gets its final name.
        if (fflush(fp) != 0 || fclose(fp) != 0) {
            fprintf(stderr, "cannot close image file: %s\n", strerror(errno));
            sane_cancel(h);
            pt_exit(11);
        }
        if (rename(part, path) != 0) {
            fprintf(stderr, "cannot rename %s to %s: %s\n", part, path, strerror(errno));
            sane_cancel(h);
            pt_exit(11);
        }
        // Sent after the rename, so the receiver can open the path at once.
        send_page_message(path, cut);
        if (g_batch_print) {
            printf("%s\n", path);
            fflush(stdout);
        }
        if (cut) {
            fprintf(stderr, "%s: page %d cut short: the feeder ran empty while it was read; kept as read in %s\n",
                    g_scan.prog, n, path);
            // Without a child nobody else reports it.
            if (g_scan.page_fd < 0) sendStatusText("error: page %d cut short, kept: %s", n, path);
            // Set before end_batch, since end_run derives the exit code from it and does not
            // return.
            g_cut_page = true;
            end_batch(SANE_STATUS_NO_DOCS);
        }
        // With a count of 3 the third finished page brings it to 0 and ends the batch without
        // another sane_start, so no further sheet is drawn in.
        if (count > 0 && --count == 0) {
            end_batch(SANE_STATUS_EOF);
        }
    }
}
