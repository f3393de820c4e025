/* Opening, closing and resetting the one open scanner, the model groups of
 * the open device, and the background threads an open device runs.
 *
 *   QSS_OpenScanner, QSS_CloseScanner, QSS_ResetScanner
 *   stop_background_threads */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "camera/cam_internal.h"
#include "qss_internal.h"
#include "terminal/terminal.h"

namespace {

/* Model codes of the maker's terminal and fast-poll models, matched as
 * substrings of the name given to QSS_OpenScanner (product configuration). */
const char *const kModelList1[] = {"VT100", "VT110"};
const char *const kModelList2[] = {"VT210", "VT220"};
const char *const kModelList3[] = {"VT300"};

// Taking the array by reference lets N be deduced, so a code added to a list is searched without a
// separate count. The code may sit anywhere in the name: "X-VT110" matches kModelList1. name must
// not be null, which both callers check first.
template <size_t N>
bool contains_any(const char *name, const char *const (&list)[N]) {
    for (const char *code : list)
        if (strstr(name, code)) return true;
    return false;
}

}  // namespace

// list is the number of the model list, 1 to 3; any other number answers false, as does a null
// name.
bool name_in_model_list(const char *name, int list) {
    if (!name) return false;
    return list == 1 ? contains_any(name, kModelList1) : list == 2 ? contains_any(name, kModelList2)
                                                                   : list == 3 && contains_any(name, kModelList3);
}

namespace {

/* SANE name of the device that is actually open. */
char g_open_device[128];

// Accepts either name of a scanner. Blank entries are skipped rather than taken as the end, so the
// search can run through the whole table.
DeviceEntry *find_entry(const char *name) {
    for (auto &e : g_devices) {
        if (!e.scanner_name[0]) continue;
        if (strcmp(e.device_name, name) == 0 || strcmp(e.scanner_name, name) == 0) return &e;
    }
    return nullptr;
}

// Here the first entry without a device name ends the table, unlike in find_entry.
DeviceEntry *find_by_device_name(const char *device_name) {
    for (auto &e : g_devices) {
        if (!e.device_name[0]) break;
        if (strcmp(e.device_name, device_name) == 0) return &e;
    }
    return nullptr;
}

// The queue reset and the cleared stop flags must come before pthread_create:
// stop_background_threads leaves both flags at 1, and a new thread could otherwise read that old
// request. A running flag is set only once creation succeeds, so end_thread does not join a thread
// that was not started.
void start_background_threads(void) {
    if (fulltext_queue_reset) fulltext_queue_reset();
    g_qss.fulltext_stop = 0;
    g_qss.autoscan_stop = 0;
    if (do_Fulltext_Recognize_thread &&
        pthread_create(&g_qss.fulltext_thread, nullptr, do_Fulltext_Recognize_thread, nullptr) == 0) {
        g_qss.fulltext_running = 1;
        QSS_LOG("(t=%d)[%s][%s](%d):(%s[%lu])\n", (int)time(nullptr), "QVX_SCANSDK", "QSS_OpenScanner", __LINE__,
                "do_Fulltext_Recognize_thread Create Success.", (unsigned long)g_qss.fulltext_thread);
    }
    if (auto_scan && pthread_create(&g_qss.autoscan_thread, nullptr, auto_scan, nullptr) == 0) {
        g_qss.autoscan_running = 1;
        QSS_LOG("(t=%d)[%s][%s](%d):(%s)\n", (int)time(nullptr), "QVX_SCANSDK", "QSS_OpenScanner", __LINE__,
                "AutoScan Thread Create Success.");
    }
}

// running tells whether t still has to be joined or detached. Clearing it first makes a second
// call do nothing, since joining the same thread twice is undefined.
void end_thread(pthread_t &t, int &running) {
    if (!running) return;
    running = 0;
    /* A thread that closes the device itself (a batch ending in a reset)
     * cannot wait for its own end. */
    if (pthread_equal(t, pthread_self()))
        pthread_detach(t);
    else
        pthread_join(t, nullptr);
}

}  // namespace

// The stop requests go out before the wake-up and the first join, so the threads can wind down
// side by side and one that wakes finds its flag already set. The button thread has no stop flag
// here; clearing buttoncheck takes that part.
void stop_background_threads(void) {
    g_qss.autoscan_stop = 1;
    g_qss.fulltext_stop = 1;
    g_scan.buttoncheck = 0;
    qss_background_wake();
    end_thread(g_qss.autoscan_thread, g_qss.autoscan_running);
    end_thread(g_qss.fulltext_thread, g_qss.fulltext_running);
    end_thread(g_qss.button_thread, g_qss.button_running);
    /* Presses of this device are not the next one's. */
    qss_drop_held_presses();
}

// Returns 0 when the named scanner is open, also if it was open before the call. Another open
// device gives QVXSS_ERRCODE_DEVICE_ALREADY_OPEN. A name missing from the fresh listing makes the
// call close an open device and give QVXSS_ERRCODE_NO_DEVICES.
extern "C" QSS_API int QSS_OpenScanner(const char *deviceName) {
    QSS_LOG("Call %s() \n", "QSS_OpenScanner");
    if (!g_qss.initialised.load() || g_qss.reinit.load()) return QVXSS_ERRCODE_NO_INIT;
    if (!deviceName) return QVXSS_ERRCODE_INVALID_PARAM;
    if (g_supported_ids.empty()) qvx_get_device_id_list();
    int list_rc = qvx_get_device_list();
    // current_device points into g_devices, which the listing has just refreshed, so the old
    // pointer is dropped and looked up again by name.
    g_qss.current_device = nullptr;
    DeviceEntry *entry = find_entry(deviceName);
    if (!entry) {
        QSS_LOG("No Device found!\n");
        if (g_qss.device_open.load()) QSS_CloseScanner();
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    if (g_qss.device_open.load()) {
        /* Only the device that is open may answer success; the entry keeps
         * pointing at it. */
        g_qss.current_device = find_by_device_name(g_open_device);
        if (strcmp(entry->device_name, g_open_device) == 0) {
            QSS_LOG("[@%d] devname:%s\n", __LINE__, entry->device_name);
            return 0;
        }
        QSS_LOG("[@%d] %s is open; %s not opened\n", __LINE__, g_open_device, entry->device_name);
        return QVXSS_ERRCODE_DEVICE_ALREADY_OPEN;
    }
    g_qss.current_device = entry;
    QSS_LOG("[@%d] devname:%s\n", __LINE__, entry->device_name);

    int status = SANE_STATUS_INVAL;
    // Up to ten attempts, with a one-second sleep after each failure, so a scanner that does not
    // answer holds the caller for at least ten seconds. Between attempts the devices are listed
    // again.
    for (int attempt = 0;; ) {
        DeviceEntry *cur = g_qss.current_device;
        QSS_LOG("%s() sane_open[%d]\n", "QSS_OpenScanner", attempt);
        QSS_LOG("%s() devname[%s]\n", "QSS_OpenScanner", cur ? cur->device_name : "");
        if (!cur || !cur->device_name[0]) {
            status = SANE_STATUS_INVAL; /* nothing of that name to open */
        } else if (cur->camera_type == 1) {
            status = open_camera_device(cur->vendor_id, cur->product_id);
            if (status == 0) g_qss.camera_type = 1;
        } else {
            // The flag pairs one acquire with one release: retries skip the acquire, and
            // QSS_CloseScanner releases once.
            if (!g_qss.sane_inited) {
                qss_sane_acquire();
                g_qss.sane_inited = 1;
            }
            SANE_Handle h = nullptr;
            status = sane_open(cur->device_name, &h);
            if (status == SANE_STATUS_GOOD) g_qss.sane = h;
        }
        QSS_LOG("%s() sane_open status: %d\n", "QSS_OpenScanner", status);
        if (status == 0) break;
        ++attempt;
        sleep(1);
        const char *text = status > 0 ? sane_strstatus((SANE_Status)status) : "camera open failed";
        QSS_LOG("%s: open of device %s failed_%d: %s\n", "(null)", cur ? cur->device_name : "", attempt, text);
        if (attempt >= 10) {
            QSS_LOG("%s: open of device %s failed: %s\n", "(null)", cur ? cur->device_name : "", text);
            g_qss.current_device = nullptr;
            return QVXSS_ERRCODE_FAIL;
        }
        g_qss.current_device = nullptr;
        list_rc = qvx_get_device_list();
        if (list_rc != 0) QSS_LOG("sane_get_devices() failed: %d No device found!\n", list_rc);
        // A new listing may fill the table differently, so the entry is found again by scanner
        // name. The first entry that begins with the requested text wins.
        size_t n = strlen(deviceName);
        for (auto &e : g_devices) {
            if (!e.device_name[0]) break;
            if (strncmp(e.scanner_name, deviceName, n) == 0) {
                g_qss.current_device = &e;
                QSS_LOG("devname: %s\n", e.device_name);
                break;
            }
        }
        if (!g_qss.current_device) QSS_LOG("sane_get_devices() failed: %d No device found!\n", list_rc);
        QSS_LOG("[@%d] devname:%s\n", __LINE__, g_qss.current_device ? g_qss.current_device->device_name : "");
    }

    DeviceEntry *cur = g_qss.current_device;
    QSS_LOG("[@%d] devname:%s (%s)open success!!\n", __LINE__, cur->device_name, deviceName);
    // Kept as a copy because g_devices is listed anew on later calls; a second QSS_OpenScanner
    // compares against this text.
    qss_copy(g_open_device, sizeof g_open_device, cur->device_name);
    g_qss.device_open = 1;
    // The groups come from the name the caller passed, not from the table entry. A name with
    // "VT210" sets vtm_group and vtm2_group, one with "VT100" sets vtm_group alone, and "VT300"
    // sets fastpoll_group.
    g_qss.vtm_group = contains_any(deviceName, kModelList1) || contains_any(deviceName, kModelList2);
    g_qss.vtm2_group = contains_any(deviceName, kModelList2);
    g_qss.fastpoll_group = contains_any(deviceName, kModelList3);
    g_qss.sensor_quirk = g_qss.vtm_group;
    g_qss.read_buffer_size = 65536;
    start_background_threads();
    return 0;
}

// Refused while a batch runs. The handle is closed before the backend is released, because it
// belongs to that backend.
extern "C" QSS_API int QSS_CloseScanner(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    if (qss_batch_running()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    QSS_LOG("Call %s() \n", "QSS_CloseScanner");
    QSS_LOG("Call %s() \n", "scanner_exit");
    g_scan.autoscan = 0;
    /* The threads of this device end and are joined before the device goes,
     * so a reset never leaves two of them running. */
    stop_background_threads();
    if (g_qss.camera_type) {
        close_camera_device();
    } else {
        if (g_qss.sane) sane_close(g_qss.sane);
        g_qss.sane = nullptr;
        if (g_qss.sane_inited) qss_sane_release();
        g_qss.sane_inited = 0;
    }
    // While this is set, QSS_OpenScanner answers QVXSS_ERRCODE_NO_INIT. The option table goes too,
    // as its numbers belong to the closed handle.
    g_qss.reinit = 1;
    clear_options();
    g_open_device[0] = '\0';
    g_qss.device_open = 0;
    g_qss.camera_type = 0;
    g_qss.vtm_group = g_qss.vtm2_group = g_qss.fastpoll_group = 0;
    g_qss.sensor_quirk = 0;
    /* A reset opens the same device again: the terminal stays in its mode. */
    if (!g_qss.resetting) terminal_device_closed();
    return 0;
}

// Carries the settings across the restart as property text: QSS_GetProperty writes it,
// QSS_SetProperty reads it back. If the text cannot be made, for example because no filename
// format is set, the call ends before anything is closed.
extern "C" QSS_API int QSS_ResetScanner(void) {
    QSS_LOG("Call %s() \n", "QSS_ResetScanner");
    int rc = qss_guard_open();
    if (rc) return rc;
    if (qss_batch_running()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    std::vector<char> saved(QSS_PROPERTY_BUFFER_SIZE, 0);
    rc = QSS_GetProperty(saved.data());
    if (rc != 0) return rc;
    // The scanner name is copied out before QSS_DeInit, so the reopening does not depend on the
    // table or on current_device.
    char model[128] = {0};
    if (g_qss.current_device && g_devices[0].device_name[0]) {
        const char *cur = g_qss.current_device->device_name;
        for (auto &e : g_devices) {
            if (!e.device_name[0]) break;
            if (strncmp(e.device_name, cur, strlen(cur)) == 0) {
                qss_copy(model, sizeof model, e.scanner_name);
                break;
            }
        }
    }
    QSS_LOG("%s() scanner_name: %s\n", "QSS_ResetScanner", model);
    QSS_CALLBACK cb = g_qss.callback;
    g_qss.resetting = 1;
    QSS_DeInit();
    g_qss.resetting = 0;
    QSS_Init(cb);
    int open_rc = QSS_OpenScanner(model);
    printf("%s() QSS_OpenScanner ret: %d\n", "QSS_ResetScanner", open_rc);
    fflush(stdout);
    // The caller gets the result of applying the saved settings; the result of the reopening is
    // only printed.
    return QSS_SetProperty(saved.data());
}
