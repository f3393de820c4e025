/* Multi-device handles and their life cycle.
 *
 *   multi_hold, multi_release       the registry of records the SDK handed out
 *   QSS_MultiInit, QSS_MultiDeInit, QSS_MultiDeInitEx
 *   QSS_MultiGetDeviceList, QSS_MultiGetDeviceListEx   the family's own device table
 *   QSS_MultiOpenScanner, QSS_MultiCloseScanner, QSS_MultiResetScanner
 *   multi_reopen_device   the reset the automatic scan makes on its own record */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <unordered_set>

#include "multi/multi_internal.h"

namespace {

/* Records handed out and not yet released; the pointer is looked up, never
 * followed, before it is found here. */
std::mutex g_registry_lock;
// g_registry_lock guards the users count of each record as well as this set, so finding a record
// and counting a user on it is one step.
std::unordered_set<ScanConf *> g_live;

// g_init_lock is held through all of QSS_MultiInit, including the QSS_MultiDeInit it may call. It
// is not recursive, so the release path must not take it.
std::mutex g_init_lock, g_list_lock;
// Counts initialised records: init_record adds one, deinit_record takes one off. It only decides
// whether the last release is logged.
std::atomic<int> g_instances{0};

DeviceEntry g_table_entries[QSS_MAX_DEVICES];
std::vector<SupportedId> g_table_ids;
MappingSlot g_table_slots[2];
bool g_table_serial_named[QSS_MAX_DEVICES];
/* Listings rewrite the table: readers copy under this lock. */
std::mutex g_table_lock;
// A view onto the arrays above, shared by all handles, so a listing made through one handle also
// serves an open through another.
DeviceTable g_table = {g_table_entries, &g_table_ids, g_table_slots, g_table_serial_named, ""};

// Tries up to 30 times with 100 ms between tries, so finding nothing costs about three seconds
// plus the listings themselves. The table lock is taken anew for each try and is free during the
// sleep, which lets copy_table run in between. The last error is returned.
int list_with_retries(void) {
    int rc = QVXSS_ERRCODE_FAIL;
    for (int i = 0; i < 30; ++i) {
        {
            std::lock_guard<std::mutex> g(g_table_lock);
            rc = device_table_list(g_table);
        }
        if (rc == 0) return 0;
        usleep(100 * 1000);
    }
    QSS_LOG("get_device_list() failed: %d No device found!\n", rc);
    return rc;
}

// The ids are read once per process. An empty vector means not read yet, so a failed read is tried
// again at the next listing.
int prepare_ids(void) {
    std::lock_guard<std::mutex> g(g_table_lock);
    if (!g_table_ids.empty()) return 0;
    if (device_table_read_ids(g_table) != 0) {
        QSS_LOG("get_device_id_list() failed!\n");
        return QVXSS_ERRCODE_FAIL;
    }
    return 0;
}

// The parameter is a reference to the whole array, so sizeof gives the full table and not the size
// of a pointer.
void copy_table(DeviceEntry (&out)[QSS_MAX_DEVICES]) {
    std::lock_guard<std::mutex> g(g_table_lock);
    memcpy(out, g_table_entries, sizeof out);
}

/* The id list, a listing with retries and a copy of the table; 0, -89 or -100. */
int listed_table(DeviceEntry (&table)[QSS_MAX_DEVICES]) {
    if (prepare_ids() != 0) return QVXSS_ERRCODE_FAIL;
    if (list_with_retries() != 0) return QVXSS_ERRCODE_FAIL;
    copy_table(table);
    // A listing can succeed and still hold no device; an empty name in the first entry marks that
    // case.
    if (!table[0].device_name[0]) {
        QSS_LOG("No Device found!\n");
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    return 0;
}

// Returns null when memory runs out, which QSS_MultiInit reports as an error code, so no bad_alloc
// leaves the C interface.
ScanConf *new_record(void) { return new (std::nothrow) ScanConf(); }

void register_record(ScanConf *c) {
    std::lock_guard<std::mutex> g(g_registry_lock);
    g_live.insert(c);
}

/* Takes a record out of the registry: no new call reaches it. */
ScanConf *unregister_record(ScanConf **handle) {
    // The handle is read, checked and erased under one lock, so when two threads release the same
    // record only one of them gets it and the other sees null.
    std::lock_guard<std::mutex> g(g_registry_lock);
    if (!handle) return nullptr;
    ScanConf *c = *handle;
    if (!c || !g_live.count(c)) return nullptr;
    g_live.erase(c);
    return c;
}

/* Waits until no other call holds the record (`own` holds of the caller). */
void wait_users(ScanConf *c, int own) {
    // The caller passes 0, which matches multi_release: it notifies when the count falls to zero.
    // A thread that still has a hold of its own on the record would wait here forever.
    std::unique_lock<std::mutex> g(g_registry_lock);
    c->users_cv.wait(g, [&] { return c->users <= own; });
}

void close_device(ScanConf *c) {
    /* Background threads end before the device goes. */
    c->s.autoscan = 0;
    c->s.buttoncheck = 0;
    multi_stop_batch_and_wait(c);
    multi_join_threads(c);
    // The handle may be null, since QSS_MultiCloseScanner comes here without checking that a
    // device is open. dev.sane is a second copy of the handle and has to be cleared with it.
    if (c->sane) {
        sane_close(c->sane);
        c->sane = nullptr;
        c->dev.sane = nullptr;
    }
    // The record stays registered and initialised, but QSS_MultiOpenScanner refuses it while this
    // is set. QSS_MultiInit then replaces the record; multi_reopen_device clears the flag itself.
    c->closed = 1;
    c->opened = 0;
    c->options_fetched = 0;
    for (auto &r : c->side_results) r.clear();
    c->vtm_group = 0;
    memset(c->opt, 0, sizeof c->opt);
}

/* Ends what DeInit ends; the record itself stays. */
void deinit_record(ScanConf *c) {
    if (c->opened) close_device(c);
    // Joined here too because close_device is skipped when no device is open.
    multi_join_threads(c);
    // Runs once per init_record, which keeps g_instances and the qss_sane_acquire and
    // qss_sane_release pair balanced when a record is released again after QSS_MultiDeInitEx.
    if (c->initialised) {
        c->initialised = 0;
        c->callback = nullptr;
        c->dev.callback = nullptr;
        if (c->il_registered_ok) qss_unregister_image_library();
        c->il_registered = c->il_registered_ok = 0;
        // fetch_sub returns the value before the subtraction, so 1 means this was the last
        // initialised record.
        if (g_instances.fetch_sub(1) == 1) QSS_LOG("%s() call sane_exit()\n", "QSS_MultiDeInit");
        qss_sane_release();
    }
}

// Must only run on a record that is not initialised, as each run takes one more SANE reference and
// instance count. QSS_MultiInit returns early or replaces the record otherwise.
int init_record(ScanConf *c, QSS_CALLBACK callback) {
    qss_sane_acquire();
    multi_reset_settings(c);
    c->initialised = 1;
    c->closed = 0;
    c->acquiring = 0;
    c->callback = callback;
    c->dev.callback = callback;
    g_instances.fetch_add(1);
    return 0;
}

// The order matters: the record leaves the registry first so that no new hold can start, then
// running work is told to stop, then existing holds drain, and only then is the device closed.
// Callers must have dropped their own MultiHold. A null, unknown or already released handle gives
// QVXSS_ERRCODE_NO_INIT.
int release_common(ScanConf **handle, bool keep, const char *fn) {
    ScanConf *c = unregister_record(handle);
    if (!c) return QVXSS_ERRCODE_NO_INIT;
    QSS_LOG("%s() hDevHandle: %p = ScanConf: %p\n", fn, (void *)handle, (void *)c);
    /* Calls in progress on other threads end first; a running batch is cancelled. */
    c->stop = 1;
    c->s.autoscan = 0;
    c->s.buttoncheck = 0;
    multi_stop_batch_and_wait(c);
    wait_users(c, 0);
    deinit_record(c);
    // The same record goes back into the registry uninitialised and *handle stays valid, so a
    // later QSS_MultiInit sets it up again in place.
    if (keep) {
        register_record(c);
        return 0;
    }
    *handle = nullptr;
    delete c;
    return 0;
}

}  // namespace

// Counting the user under the lock that found the record closes the gap in which a release could
// delete it. Each successful hold needs one multi_release, or release_common never gets past
// wait_users.
ScanConf *multi_hold(ScanConf **handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> g(g_registry_lock);
    ScanConf *c = *handle;
    if (!c || !g_live.count(c)) return nullptr;
    ++c->users;
    return c;
}

void multi_release(ScanConf *c) {
    std::lock_guard<std::mutex> g(g_registry_lock);
    // Notified with the lock still held: the waiter deletes the record, and its condition variable
    // with it, as soon as it can take the lock.
    if (--c->users <= 0) c->users_cv.notify_all();
}

// A record closed by close_device reports not yet open here, because closing clears opened but
// leaves initialised set.
int multi_guard_open(const ScanConf *c) {
    if (!c || !c->initialised) return QVXSS_ERRCODE_NO_INIT;
    if (!c->opened) return QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE;
    return 0;
}

// What happens depends on *handle. Null gets a new record. An initialised, unclosed record returns
// 0 unchanged, and the callback passed is ignored. A closed one is released and replaced by a new
// record. One kept by QSS_MultiDeInitEx is initialised again in place. Any other pointer is
// refused, so callers must set the variable to null before the first call.
extern "C" QSS_API int QSS_MultiInit(ScanConf **handle, QSS_CALLBACK callback) {
    g_qss.debug_level = read_debug_level();
    fprintf(stderr, "_NEW_LIB_PATH_ Defined!!!! \n");
    QSS_LOG("Call %s() \n", "QSS_MultiInit");
    QSS_LOG("%s() hDevHandle: %p\n", "QSS_MultiInit", (void *)handle);
    if (!handle) return QVXSS_ERRCODE_INVALID_PARAM;
    std::lock_guard<std::mutex> init(g_init_lock);
    bool replace = false;
    if (*handle) {
        MultiHold held(handle);
        if (!held) return QVXSS_ERRCODE_NO_INIT; /* not a record of ours: never touched */
        if (held->initialised && !held->closed) return 0;
        replace = held->initialised && held->closed;
    }
    // Called after the block above has dropped its hold, since the release waits for the user
    // count to reach zero.
    if (replace) QSS_MultiDeInit(handle);
    if (!*handle) {
        ScanConf *c = new_record();
        if (!c) return QVXSS_ERRCODE_FAIL;
        register_record(c);
        *handle = c;
        QSS_LOG("%s() hDevHandle: %p = ScanConfig: %p\n", "QSS_MultiInit", (void *)handle, (void *)c);
    }
    MultiHold held(handle);
    if (!held) return QVXSS_ERRCODE_NO_INIT;
    QSS_LOG("%s() hDevHandle: %p = pScanConf: %p\n", "QSS_MultiInit", (void *)handle, (void *)held.get());
    return init_record(held.get(), callback);
}

extern "C" QSS_API int QSS_MultiDeInit(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiDeInit");
    return release_common(handle, false, "QSS_MultiDeInit");
}

extern "C" QSS_API int QSS_MultiDeInitEx(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiDeInitEx");
    return release_common(handle, true, "QSS_MultiDeInitEx");
}

extern "C" QSS_API int QSS_MultiGetDeviceList(ScanConf **handle, SCAN_INFO devices[QSS_MAX_DEVICES]) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetDeviceList");
    MultiHold c(handle);
    if (!c || !c->initialised || c->closed) return QVXSS_ERRCODE_NO_INIT;
    if (!devices) return QVXSS_ERRCODE_INVALID_PARAM;
    // Cleared before listing, so a failed listing leaves the caller with empty entries.
    memset(devices, 0, sizeof(SCAN_INFO) * QSS_MAX_DEVICES);
    std::lock_guard<std::mutex> g(g_list_lock);
    DeviceEntry table[QSS_MAX_DEVICES];
    if (int rc = listed_table(table)) return rc;
    copy_device_list(table, devices);
    return 0;
}

extern "C" QSS_API int QSS_MultiGetDeviceListEx(ScanConf **handle, SCAN_INFO_EX devices[QSS_MAX_DEVICES]) {
    MultiHold c(handle);
    if (!c) return QVXSS_ERRCODE_NO_INIT;
    QSS_LOG("Call %s() \n", "QSS_MultiGetDeviceListEx");
    if (!c->initialised || c->closed) return QVXSS_ERRCODE_NO_INIT;
    if (!devices) return QVXSS_ERRCODE_INVALID_PARAM;
    DeviceEntry table[QSS_MAX_DEVICES];
    if (int rc = listed_table(table)) return rc;
    copy_device_list_ex(table, devices, true);
    return 0;
}

namespace {

/* A device of the table open in another handle. */
bool open_elsewhere(const ScanConf *self, const char *devname) {
    // Records are unregistered under this lock before they are deleted, so each one in the set
    // stays alive during the loop.
    std::lock_guard<std::mutex> g(g_registry_lock);
    for (const ScanConf *o : g_live)
        if (o != self && o->opened && strcmp(o->devname, devname) == 0) return true;
    return false;
}

// Accepts the SANE device name or the scanner name, compared in full, and skips entries without a
// scanner name. The result points into the caller's table copy and lives only as long as that
// does.
const DeviceEntry *find_by_name(const DeviceEntry (&t)[QSS_MAX_DEVICES], const char *name) {
    for (const auto &e : t)
        if (e.scanner_name[0] && (strcmp(e.device_name, name) == 0 || strcmp(e.scanner_name, name) == 0)) return &e;
    return nullptr;
}

}  // namespace

extern "C" QSS_API int QSS_MultiOpenScanner(ScanConf **handle, const char *name) {
    QSS_LOG("Call %s() \n", "QSS_MultiOpenScanner");
    MultiHold c(handle);
    if (!c || !c->initialised || c->closed) return QVXSS_ERRCODE_NO_INIT;
    if (!name) return QVXSS_ERRCODE_INVALID_PARAM;
    DeviceEntry table[QSS_MAX_DEVICES];
    // This is the table of the last listing; none is made before the first try. A record with no
    // devname yet therefore needs a listing beforehand, or the call ends with
    // QVXSS_ERRCODE_NO_DEVICES. A record that has a devname falls back to it when the name is not
    // found.
    copy_table(table);
    if (c->opened && table[0].device_name[0]) {
        if (const DeviceEntry *e = find_by_name(table, name))
            return strcmp(e->device_name, c->devname) == 0 ? 0 : QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE;
    }
    char model[128] = {0};
    if (const DeviceEntry *e = find_by_name(table, name)) {
        qss_copy(c->devname, sizeof c->devname, e->device_name);
        qss_copy(model, sizeof model, e->scanner_name);
    } else if (!c->devname[0]) {
        QSS_LOG("No Device found!\n");
        return QVXSS_ERRCODE_NO_DEVICES;
    }
    /* One handle a device: another handle's device is refused at once. */
    if (open_elsewhere(c.get(), c->devname)) {
        QSS_LOG("[@%d] devname:%s is open in another handle\n", __LINE__, c->devname);
        return QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE;
    }
    QSS_LOG("[@%d] devname:%s\n", __LINE__, c->devname);
    // Ten tries at most. Each failure sleeps a second, the last one included, so giving up takes
    // at least ten seconds. The hold lasts throughout, and a release from another thread waits for
    // it.
    for (int attempt = 0;;) {
        QSS_LOG("%s() sane_open[%d]\n", "QSS_MultiOpenScanner", attempt);
        QSS_LOG("%s() pScanConf->global_var.devname[%s]\n", "QSS_MultiOpenScanner", c->devname);
        SANE_Status st = SANE_STATUS_INVAL;
        // In SANE an empty name asks for the first available device, which could be a different
        // scanner. When the new listing did not find ours, the try counts as failed without
        // calling sane_open.
        if (c->devname[0]) {
            SANE_Handle h = nullptr;
            st = sane_open(c->devname, &h);
            if (st == SANE_STATUS_GOOD) c->sane = h;
        }
        QSS_LOG("%s() sane_open status: %d\n", "QSS_MultiOpenScanner", (int)st);
        if (st == SANE_STATUS_GOOD) break;
        ++attempt;
        sleep(1);
        QSS_LOG("%s: open of device %s failed_%d: %s\n", "QSS_MultiOpenScanner", c->devname, attempt,
                sane_strstatus(st));
        if (attempt >= 10) {
            QSS_LOG("%s: open of device %s failed: %s\n", "QSS_MultiOpenScanner", c->devname, sane_strstatus(st));
            return QVXSS_ERRCODE_FAIL;
        }
        /* A device back under another USB address is found by its name. */
        c->devname[0] = '\0';
        int rc;
        {
            std::lock_guard<std::mutex> g(g_table_lock);
            rc = device_table_list(g_table);
        }
        copy_table(table);
        // Here the given name only has to be the start of the scanner name: "AB1" also matches
        // "AB12", and the first match in the table wins.
        size_t n = strlen(name);
        if (rc == 0)
            for (const auto &e : table)
                if (e.scanner_name[0] && strncmp(e.scanner_name, name, n) == 0) {
                    qss_copy(c->devname, sizeof c->devname, e.device_name);
                    QSS_LOG("devname: %s\n", c->devname);
                    break;
                }
        if (!c->devname[0]) QSS_LOG("sane_get_devices() failed: %d No device found!\n", rc);
    }
    QSS_LOG("[@%d] devname:%s open success!!\n", __LINE__, c->devname);
    c->opened = 1;
    c->options_fetched = 0;
    /* A device named by its SANE name is known by its model too. */
    c->vtm_group = name_in_model_list(name, 1) || name_in_model_list(model, 1);
    c->model3 = name_in_model_list(name, 3) || name_in_model_list(model, 3);
    c->dev.sane = c->sane;
    c->dev.vtm_group = c->vtm_group;
    c->dev.read_buffer_size = 65536;
    return 0;
}

extern "C" QSS_API int QSS_MultiCloseScanner(ScanConf **handle) {
    MultiHold c(handle);
    if (!c) return QVXSS_ERRCODE_NO_INIT;
    QSS_LOG("Call %s() \n", "m_scanner_exit");
    QSS_LOG("%s() hDevHandle: %p\n", "QSS_MultiCloseScanner", (void *)handle);
    close_device(c.get());
    return 0;
}

namespace {

/* The scanner name the family's table gives the handle's device. */
void model_of(const ScanConf *c, char (&model)[128]) {
    model[0] = '\0';
    DeviceEntry table[QSS_MAX_DEVICES];
    copy_table(table);
    // The entry's device name has to begin with devname. An empty devname matches nothing and
    // leaves the model empty.
    size_t n = strlen(c->devname);
    for (const auto &e : table)
        if (e.device_name[0] && n && strncmp(e.device_name, c->devname, n) == 0) {
            qss_copy(model, sizeof model, e.scanner_name);
            break;
        }
}

}  // namespace

// Keeps the same record, and with it *handle and the callback, whereas QSS_MultiResetScanner puts
// a new record in its place. The hold ends with the inner block, and QSS_MultiOpenScanner takes
// its own.
int multi_reopen_device(ScanConf **handle) {
    char model[128];
    {
        MultiHold c(handle);
        if (!c || !c->initialised) return QVXSS_ERRCODE_NO_INIT;
        if (!c->opened) return QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE;
        model_of(c.get(), model);
        close_device(c.get());
        multi_reset_settings(c.get());
        // close_device set this, and QSS_MultiOpenScanner would otherwise return
        // QVXSS_ERRCODE_NO_INIT.
        c->closed = 0;
    }
    return QSS_MultiOpenScanner(handle, model);
}

// Releases the record and opens the same model on a new one, so on success *handle holds a new
// pointer and copies of the old one are dead. On failure *handle stays null, and the caller has to
// start again with QSS_MultiInit.
extern "C" QSS_API int QSS_MultiResetScanner(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiResetScanner");
    char model[128] = {0};
    QSS_CALLBACK cb = nullptr;
    {
        MultiHold c(handle);
        if (!c || !c->initialised) return QVXSS_ERRCODE_NO_INIT;
        if (!c->opened) return QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE;
        // Model and callback are copied out because QSS_MultiDeInit deletes the record they come
        // from. The device table is not part of the record, so the open below can still look the
        // model up.
        model_of(c.get(), model);
        cb = c->callback;
    }
    QSS_LOG("%s() scanner_name: %s\n", "QSS_MultiResetScanner", model);
    QSS_MultiDeInit(handle);
    printf("%s() hDevHandle: %p\n", "QSS_MultiResetScanner", (void *)handle);
    ScanConf *fresh = nullptr;
    QSS_MultiInit(&fresh, cb);
    printf("%s() hNewDevHandle: %p\n", "QSS_MultiResetScanner", (void *)fresh);
    int rc = QSS_MultiOpenScanner(&fresh, model);
    printf("%s() ret: %d\n", "QSS_MultiResetScanner", rc);
    if (rc != 0) {
        /* Nothing is left behind: the fresh record goes with the failure. */
        QSS_MultiDeInit(&fresh);
        return rc;
    }
    *handle = fresh;
    printf("%s() hDevHandle: %p, hNewDevHandle: %p\n", "QSS_MultiResetScanner", (void *)handle, (void *)fresh);
    fflush(stdout);
    return 0;
}
