/* SDK frame: process state, QSS_Init / QSS_DeInit, guards, the log and its
 * switch file, the SANE authorisation callback, version queries and the
 * barcode selection.
 *
 *   sdk_debug_log, read_debug_level(_file)   log and its level
 *   qss_guard_init, qss_guard_open           the -99 / -98 guards
 *   QSS_Init, QSS_DeInit                     life cycle
 *   sane_authorize                           credentials for a backend
 *   QSS_GetVersionInfo, QSS_GetDriverVersion version texts
 *   SetBarcodeType                           barcode selection by class */
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "qss_internal.h"
#include "zuvedezo.h"
#ifdef QVX_HAVE_SANESIM
#include "sanesim/sim.h"
#endif

// Brings the SDK's process state up and down and guards the exported calls that depend on it.
// QSS_Init reads the log level, takes a hold on SANE, resets the run flags in g_qss, creates the
// locks and marks the state initialised last; QSS_DeInit closes the device before it lets go of
// SANE. The version queries pass qss_guard_open first, so they need both QSS_Init and an open
// device. While SANE is in use it can call sane_authorize, which looks up credentials in the
// user's pass file and hashes the password when the backend asks for that.
QssState g_qss;
// One slot for each code 0 to 22. SetBarcodeType packs the chosen codes at the front and leaves -1
// in the rest.
int32_t g_barcode_sel[23];
int32_t g_barcode_sel_count;

// Cuts src to fit and ends dst with a NUL whenever size is not 0: with size 4, "abcdef" becomes
// "abc". A null src gives an empty string.
void qss_copy(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* ---- Log ---------------------------------------------------------------- */

void sdk_debug_log(int level, const char *format, ...) {
    // Level 0 turns the log off before any formatting is done. Level 1 goes to standard output, 2
    // to standard error and higher levels to syslog.
    if (level == 0 || !format) return;
    char line[2048];
    va_list ap;
    va_start(ap, format);
    // Text beyond 2047 characters is cut here, not written past the buffer.
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (level < 0) return;
    if (level == 1) {
        fputs(line, stdout);
        fflush(stdout);
    } else if (level == 2) {
        fputs(line, stderr);
    } else {
        openlog("QVX_SCANSDK", LOG_PID | LOG_PERROR, LOG_USER);
        // The finished line is passed as an argument, so a percent sign in it is not read as a
        // format again.
        syslog(LOG_DEBUG, "%s", line);
        closelog();
    }
}

// Gives 0 when the switch is missing, is a symbolic link or belongs to another user, and 1 when it
// is there but cannot be read. Otherwise the level is the number in its first two characters:
// "3\n" gives 3 and "25\n" gives 25, while an empty file gives 0.
int read_debug_level_file(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    /* A switch planted by another user must not turn on a log that may hold
     * personal data of this user. */
    if (st.st_uid != 0 && st.st_uid != geteuid()) return 0;
    // O_NONBLOCK keeps a pipe at this path from blocking the open until a writer appears.
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which counts as no switch.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? 0 : 1;
    struct stat fst;
    // The owner is checked again on the open descriptor, because the path may name a different
    // file by now than it did at the stat above.
    if (fstat(fd, &fst) != 0 || (fst.st_uid != 0 && fst.st_uid != geteuid())) {
        close(fd);
        return 0;
    }
    /* A folder or a pipe is there but holds nothing to read. */
    if (!S_ISREG(fst.st_mode)) {
        close(fd);
        return 1;
    }
    // Two characters are read at most, so the third byte stays NUL and ends the text for atoi.
    char text[3] = {0, 0, 0};
    ssize_t n = read(fd, text, 2);
    close(fd);
    if (n < 0) return 1;
    return atoi(text);
}

int read_debug_level(void) { return read_debug_level_file("/tmp/qsdk_debug"); }

/* ---- Guards --------------------------------------------------------------- */

int qss_guard_init(void) { return g_qss.initialised.load() ? 0 : QVXSS_ERRCODE_NO_INIT; }

// Tests initialisation first, so a caller who skipped QSS_Init gets that code and not the one for
// a closed device.
int qss_guard_open(void) {
    if (!g_qss.initialised.load()) return QVXSS_ERRCODE_NO_INIT;
    if (!g_qss.device_open.load()) return QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE;
    return 0;
}

/* ---- Life cycle ------------------------------------------------------------ */

static void prepare_simulation(void) {
#ifdef QVX_HAVE_SANESIM
    if (sanesim::Enabled()) {
        std::string err;
        if (!sanesim::PrepareSane(err)) QSS_LOG("simulated scanner: %s\n", err.c_str());
    }
#endif
}

namespace {
std::mutex g_sane_lock;
// Number of current users of SANE, changed only under g_sane_lock. sane_init runs on the step from
// 0 to 1 and sane_exit on the step back to 0.
int g_sane_holders;
}  // namespace

void qss_sane_acquire(void) {
    std::lock_guard<std::mutex> g(g_sane_lock);
    // The lock is held through sane_init, so a second caller arriving meanwhile returns only once
    // the first has finished starting the library.
    if (g_sane_holders++ > 0) return;
    // Must come before sane_init, so that a simulated scanner is prepared by the time SANE starts.
    prepare_simulation();
    SANE_Int version_code = 0;
    sane_init(&version_code, sane_authorize);
    QSS_LOG("[] version_code=%d\n", version_code);
}

void qss_sane_release(void) {
    std::lock_guard<std::mutex> g(g_sane_lock);
    // A release without a matching acquire is ignored, so the count cannot go below 0.
    if (g_sane_holders <= 0 || --g_sane_holders > 0) return;
    sane_exit();
}

extern "C" QSS_API int QSS_Init(QSS_CALLBACK callback) {
    QSS_LOG("Call %s() \n", "QSS_Init");
    // The switch is read on each call, even one that returns early below, so calling QSS_Init
    // again picks up a changed level.
    g_qss.debug_level = read_debug_level();
    /* Standard output may carry a host program's own data. */
    fprintf(stderr, "_NEW_LIB_PATH_ Defined!!!! \n");
    if (g_qss.initialised.load()) {
        // A repeated call without a pending reinit changes nothing more: the callback of the first
        // call stays in place and the new one is dropped.
        if (!g_qss.reinit.load()) return 0;
        QSS_DeInit();
    }
    qss_sane_acquire();
    g_qss.sane_inited = 1;
    init_scanParam();
    g_qss.reinit = 0;
    g_qss.scanning = 0;
    g_qss.fulltext_stop = 0;
    g_qss.autoscan_stop = 0;
    g_qss.fulltext_running = 0;
    // Initialising a mutex that already exists is undefined, so the flag allows it once until
    // QSS_DeInit destroys the locks.
    if (!g_qss.locks_created) {
        pthread_mutex_init(&g_qss.running_lock, nullptr);
        pthread_mutex_init(&g_qss.property_lock, nullptr);
        pthread_mutex_init(&g_qss.handover_lock, nullptr);
        g_qss.locks_created = 1;
    }
    g_qss.callback = callback;
    // Set last, so the guards turn calls away until the locks and the callback are in place.
    g_qss.initialised = 1;
    return 0;
}

extern "C" QSS_API int QSS_DeInit(void) {
    QSS_LOG("Call %s() \n", "QSS_DeInit");
    // While a batch runs nothing is torn down. The caller gets the scanning code and has to call
    // again after the batch ends.
    if (g_qss.initialised.load() && qss_batch_running()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    // The device has to be closed while SANE still runs, since its handle means nothing after
    // sane_exit.
    if (g_qss.initialised.load() && g_qss.device_open.load()) QSS_CloseScanner();
    /* A device that was never opened leaves SANE running; end it here so the
     * next QSS_Init starts from a clean library. */
    if (g_qss.sane_inited) {
        qss_sane_release();
        g_qss.sane_inited = 0;
    }
    g_qss.initialised = 0;
    if (g_qss.locks_created) {
        pthread_mutex_destroy(&g_qss.running_lock);
        pthread_mutex_destroy(&g_qss.property_lock);
        pthread_mutex_destroy(&g_qss.handover_lock);
        g_qss.locks_created = 0;
    }
    g_qss.callback = nullptr;
    g_qss.current_device = nullptr;
    // During a reset the record of written offsets is kept; a plain shutdown drops it.
    if (!g_qss.resetting) forget_offsets_written();
    g_qss.fulltext_running = 0;
    if (g_qss.il_registered) {
        qss_unregister_image_library();
        g_qss.il_registered = 0;
    }
    // The unload hook runs whenever it is present, even without an OCR handle. The handle only
    // decides whether the line is logged.
    if (g_qss.ocr_handle || ocr_library_unload) {
        if (g_qss.ocr_handle)
            QSS_LOG("%s to be closed and free() \n",
                    "/opt/apps/scanner-driver-quorvex-common/scansdk/lib/libZEQOCR.so");
        if (ocr_library_unload) ocr_library_unload();
    }
    return 0;
}

/* ---- SANE authorisation ------------------------------------------------------ */

/* Reads credentials for `resource` from the pass file; true when a line matched. */
static bool read_pass_file(const char *resource, size_t res_len, char *user, char *pass) {
    const char *home = getenv("HOME");
    if (!home || strlen(home) >= 500) return false;
    char path[387];
    // A path that does not fit is refused; a cut one could name a different file.
    if (snprintf(path, sizeof path, "%s/.sane/pass", home) >= (int)sizeof path) return false;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    /* Only a file private to its owner, and owned by us, may hold passwords. */
    if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
        QSS_LOG("%s has wrong permissions (use at least 0600)\n", path);
        close(fd);
        return false;
    }
    // From here the stream owns the descriptor and fclose closes it. Only when fdopen fails must
    // it be closed directly.
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return false;
    }
    char line[387];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n') line[--n] = '\0';
        if (n && line[n - 1] == '\r') line[--n] = '\0';
        // A line is user:password:resource, split at the first two colons. "scan:abc:net" gives a
        // user of 4 characters, a password of 3 and the resource "net". User and password
        // therefore cannot hold a colon, but the resource can.
        char *c1 = strchr(line, ':');
        if (!c1) continue;
        char *c2 = strchr(c1 + 1, ':');
        if (!c2) continue;
        const char *res = c2 + 1;
        if (strlen(res) != res_len || memcmp(res, resource, res_len) != 0) continue;
        size_t ul = (size_t)(c1 - line), pl = (size_t)(c2 - c1 - 1);
        // An entry too long for SANE's buffers is skipped, not cut, and the search goes on with
        // the next line.
        if (ul >= SANE_MAX_USERNAME_LEN || pl >= SANE_MAX_PASSWORD_LEN) continue;
        memcpy(user, line, ul);
        user[ul] = '\0';
        memcpy(pass, c1 + 1, pl);
        pass[pl] = '\0';
        found = true;
    }
    // Wipes the last line read, which may hold a password; explicit_bzero is not optimised away as
    // a plain memset could be.
    explicit_bzero(line, sizeof line);
    fclose(f);
    return found;
}

void sane_authorize(SANE_String_Const resource, SANE_Char username[SANE_MAX_USERNAME_LEN],
                    SANE_Char password[SANE_MAX_PASSWORD_LEN]) {
    if (!resource || !username || !password) return;
    // A backend that wants a hashed password appends "$MD5$" and a salt to the resource.
    // "net$MD5$x1" gives res_len 3 and the salt "x1"; only "net" is looked up in the pass file.
    const char *md5 = strstr(resource, "$MD5$");
    size_t res_len = md5 ? (size_t)(md5 - resource) : strlen(resource);
    const char *salt = md5 ? md5 + 5 : nullptr;
    std::string res_name(resource, res_len);

    if (!read_pass_file(res_name.c_str(), res_len, username, password)) {
        if (md5) {
            QSS_LOG("Authentication required for resource %*.*s. Enter username: ", (int)res_len, (int)res_len,
                    resource);
        } else {
            QSS_LOG("WARNING: backend requested plain-text password\n");
            QSS_LOG("Authentication required for resource %s. Enter username: ", resource);
        }
        /* Only ask a person at a terminal; a service or a pipe gets no prompt. */
        if (isatty(STDIN_FILENO)) {
            char answer[128];
            if (fgets(answer, sizeof answer, stdin)) {
                answer[strcspn(answer, "\n")] = '\0';
                qss_copy(username, SANE_MAX_USERNAME_LEN, answer);
            }
        }
        QSS_LOG("OS has no getpass().  User Queries will not work\n");
    }
    if (md5) {
        char text[128 + 128];
        // At most 128 bytes of salt and 127 of password are joined, 255 in all, which fits the 256
        // of text.
        size_t sl = strnlen(salt, 128), pl = strnlen(password, 127);
        memcpy(text, salt, sl);
        memcpy(text + sl, password, pl);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dl = 0;
        EVP_Digest(text, sl + pl, digest, &dl, EVP_md5(), nullptr);
        explicit_bzero(text, sizeof text);
        // Clears the plain password before the reply is written over it, so no tail of it remains
        // behind the shorter text.
        memset(password, 0, SANE_MAX_PASSWORD_LEN);
        strcpy(password, "$MD5$");
        // Each byte becomes two hex digits from offset 5 on. Byte 15 lands at 35 and the NUL at
        // 37, so the reply is 37 characters long.
        for (unsigned i = 0; i < 16 && i < dl; ++i) snprintf(password + 5 + 2 * i, 3, "%02x", digest[i]);
    }
}

/* ---- Versions ----------------------------------------------------------------- */

int write_version_json(char *buffer, int bufferSize, const std::string &fwver, const std::string &bever) {
    char json[512];
    int n = snprintf(json, sizeof json, "{\"fw-version\":\"%.31s\",\"backend-version\":\"%.31s\",\"sdk-version\":\"%s\"}",
                     fwver.c_str(), bever.c_str(), "2.5.9");
    if (n < 0) n = 0;
    if (n > (int)sizeof json - 1) n = sizeof json - 1;
    // Only n bytes are copied, without a NUL. The two %.31s limits keep the text to 122
    // characters, so the 128 bytes that QSS_GetVersionInfo demands and clears beforehand always
    // leave it terminated.
    if (n > bufferSize) n = bufferSize;
    memcpy(buffer, json, (size_t)n);
    return n;
}

extern "C" QSS_API int QSS_GetVersionInfo(int bufferSize, char *buffer, int *length) {
    // The outputs are cleared before the guard, so a refused call leaves an empty text and length
    // 0.
    if (buffer && bufferSize > 0) memset(buffer, 0, (size_t)bufferSize);
    if (length) *length = 0;
    int rc = qss_guard_open();
    if (rc) return rc;
    fetch_options_if_needed();
    if (!buffer || !length || bufferSize < 128) {
        QSS_LOG("Call %s(), ERR: Buffer size is too small (<128) \n", "QSS_GetVersionInfo");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    std::string bever, fwver;
    SANE_Status status = read_option_text(op_index[OPTION_IDX_BEVER], bever);
    QSS_LOG("[@%d] %s OPTION_IDX_BEVER status[%d]\n", __LINE__, __func__, (int)status);
    if (op_index[OPTION_IDX_FWVER]) {
        status = read_option_text(op_index[OPTION_IDX_FWVER], fwver);
    } else {
        fwver = "NONE";
    }
    int result = (int)status;
    if (status == SANE_STATUS_GOOD) {
        *length = write_version_json(buffer, bufferSize, fwver, bever);
        // The return value is now the device status, so a non-zero result can come with a valid
        // version text.
        result = QSS_GetDevStatus();
    }
    QSS_LOG("[@%d] %s out_VerInfo_JsonString[%d]:%.*s\n", __LINE__, __func__, *length, *length, buffer);
    return result;
}

extern "C" QSS_API int QSS_GetDriverVersion(char *szVersion) {
    int rc = qss_guard_open();
    if (rc) return rc;
    fetch_options_if_needed();
    if (!szVersion) {
        QSS_LOG("Call %s(), ERR: szVersion is null \n", "QSS_GetDriverVersion");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    // The text is cut to 31 characters, so szVersion must have room for 32 bytes; its size is not
    // passed in and cannot be checked.
    char version[32] = {0};
    if (op_index[OPTION_IDX_FWVER]) {
        std::string text;
        read_option_text(op_index[OPTION_IDX_FWVER], text);
        qss_copy(version, sizeof version, text.c_str());
    } else {
        qss_copy(version, sizeof version, "NONE");
    }
    QSS_LOG("[@%d] %s Version:%s\n", __LINE__, __func__, version);
    memcpy(szVersion, version, strlen(version) + 1);
    QSS_LOG("Call %s() szVersion=%s\n", "QSS_GetDriverVersion", szVersion);
    return QSS_GetDevStatus();
}

/* ---- Barcode selection ----------------------------------------------------------- */

void SetBarcodeType(int barcode_class) {
    for (int i = 0; i < 23; ++i) g_barcode_sel[i] = -1;
    g_barcode_sel_count = 0;
    // Without an open device the selection stays empty: all slots -1 and count 0.
    if (!g_qss.device_open.load()) return;
    auto in_set = [barcode_class](int code) {
        // By the name table in barcode_results.cpp, class 0 takes the linear codes, 1 the codes
        // from MAXICODE to AZTEC, 3 only QRCODE, 4 only PDF417 and 5 all 23. Any other class, 2
        // included, takes all but PDF417.
        switch (barcode_class) {
        case 0: return (code <= 11) || (code >= 13 && code <= 18);
        case 1: return code >= 19 && code <= 22;
        case 3: return code == 20;
        case 4: return code == 12;
        case 5: return true;
        default: return code != 12;
        }
    };
    // Codes are packed in rising order: class 1 gives 19, 20, 21, 22, then -1 in the other slots,
    // and a count of 4.
    int n = 0;
    for (int code = 0; code <= 22; ++code)
        if (in_set(code)) g_barcode_sel[n++] = code;
    g_barcode_sel_count = n;
}
