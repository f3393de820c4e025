/* Status, buttons, calibration, ejection, versions and the terminal calls of
 * a handle, and its two background threads.
 *
 *   QSS_MultiGetPaperStatus, QSS_MultiGetFSensorStatus, QSS_MultiGetBSensorStatus,
 *   QSS_MultiGetDevStatus, QSS_MultiGetButtonStatus, QSS_MultiDoCalibration,
 *   QSS_MultiManualEjectPaper, QSS_MultiGetDriverVersion, QSS_MultiGetVersionInfo,
 *   QSS_MultiVTM_DoSpeed, QSS_MultiVTM_BarcodeRead
 *   m_auto_scan, mButtonHandler   one of each a handle, joined before it goes */
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "multi/multi_internal.h"
#include "results/page_results.h"
#include "zuvedezo.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A failed read comes back as the negated SANE status, for example -9 for SANE_STATUS_IO_ERROR. A
// good read returns the device's word unchanged, which may itself be negative.
int sensor_read(ScanConf *c, int idx, const char *fn) {
    SANE_Word w = 0;
    SANE_Status st = multi_read_word(c, idx, &w);
    int v = st != SANE_STATUS_GOOD ? -(int)st : (int)w;
    QSS_LOG("[@%d] %s val:%d\n", __LINE__, fn, v);
    return v;
}

// Gives two answers: the paper state in *out and a result code as return value. *out stays -1 if
// the device has no paper option.
int paper_status(ScanConf *c, int *out) {
    *out = -1;
    multi_fetch_options(c);
    if (!c->opt[MO_PAPER_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    *out = 0;
    const int r = multi_raw_paper(c);
    int result;
    // Devices outside the terminal group report the raw state as it is, with result 0; a negative
    // state becomes -1 and QVXSS_ERRCODE_FAIL.
    if (!c->vtm_group) {
        if (r < 0) {
            *out = -1;
            result = QVXSS_ERRCODE_FAIL;
        } else {
            *out = r;
            result = 0;
        }
    } else {
        // Terminals combine the paper state r with the sensor state s. A value of -80 from either
        // one is reported as an I/O error before the other codes are looked at.
        const int s = multi_sensor_state(c);
        if (s == -80 || r == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        if (r == 0) return s == 1 ? 402 : 400;
        if (r == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        if (r == 5) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
        if (r == 1) {
            *out = 1;
            // The early returns in this branch leave *out at 1. With r = 1 and s = 12, the caller
            // gets 401 and a paper state of 1.
            if (s == 0 || s == 5 || s == 6 || s == 12 || s == 13) return 401;
            if (s == 8 || s == 9 || s == 14 || s == 15) return 403;
            if (s == 11) return -397;
            *out = 0;
            result = 0;
        } else {
            *out = r;
            result = r;
        }
    }
    QSS_LOG("Call %s() Paper_Status=%d, ret=%d\n", "QSS_MultiGetPaperStatus", *out, result);
    return result;
}

/* The closing checks of calibration and ejection. */
int paper_and_front(ScanConf *c, int *status) {
    // The return code is dropped here; the checks below go by *status.
    paper_status(c, status);
    if (*status == 5) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
    if (*status == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    // -91 lies outside the negated SANE statuses, so it can only be a word sent by the device
    // itself.
    if (sensor_read(c, MO_FS_STATUS, "QSS_MultiGetFSensorStatus") == -91) return -398;
    return 0;
}

}  // namespace

extern "C" QSS_API int QSS_MultiGetPaperStatus(ScanConf **handle, int *paperStatus) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetPaperStatus");
    MultiHold c(handle);
    if (!c) return QVXSS_ERRCODE_NO_INIT;
    int dummy;
    // Lets callers pass null when they want just the return code. The -1 stored next remains if
    // the guard refuses the handle, whereas a handle that cannot be held leaves the caller's
    // variable untouched.
    int *out = paperStatus ? paperStatus : &dummy;
    *out = -1;
    if (int rc = multi_guard_open(c.get())) return rc;
    return paper_status(c.get(), out);
}

// Folds a sensor word into two codes per side. A reading of 3 gives 401 for the front and 402 for
// the back, and 0 gives 400 for both. An open cover or a lost device is reported before the sensor
// is read.
static int sensor_status(ScanConf **handle, int idx, const char *fn, bool front) {
    QSS_LOG("Call %s() \n", fn);
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    const int raw = multi_raw_paper(c.get());
    if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    const int v = sensor_read(c.get(), idx, fn);
    // Every negative value ends here, whether it is a failed read or a negative word from the
    // device.
    if (v < 0) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    if (front) return 400 + (v != 0 ? 1 : 0);
    return v != 0 ? 402 : 400;
}

extern "C" QSS_API int QSS_MultiGetFSensorStatus(ScanConf **handle) {
    return sensor_status(handle, MO_FS_STATUS, "QSS_MultiGetFSensorStatus", true);
}

extern "C" QSS_API int QSS_MultiGetBSensorStatus(ScanConf **handle) {
    return sensor_status(handle, MO_BS_STATUS, "QSS_MultiGetBSensorStatus", false);
}

static int dev_status(ScanConf *c) {
    multi_fetch_options(c);
    if (!c->opt[MO_DEVICE_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    SANE_Word w = 0;
    SANE_Status st = multi_read_word(c, MO_DEVICE_STATUS, &w);
    QSS_LOG("[@%d] %s val:%d, sane_ret=%d\n", __LINE__, "QSS_MultiGetDevStatus", (int)w, (int)st);
    // A failed read returns the SANE status unnegated, unlike sensor_read.
    return st != SANE_STATUS_GOOD ? (int)st : (int)w;
}

extern "C" QSS_API int QSS_MultiGetDevStatus(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetDevStatus");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    return dev_status(c.get());
}

extern "C" QSS_API int QSS_MultiGetButtonStatus(ScanConf **handle, unsigned char *button) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetButtonStatus");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    if (!button) return QVXSS_ERRCODE_INVALID_PARAM;
    multi_fetch_options(c.get());
    if (!c->opt[MO_BUTTON_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    SANE_Word w = 0;
    int ret = multi_read_word(c.get(), MO_BUTTON_STATUS, &w) == SANE_STATUS_GOOD ? 0 : QVXSS_ERRCODE_FAIL;
    // Keeps the low byte, so 0x0102 gives 2. On failure the caller's byte is not written, which is
    // why mButtonHandler can preset it to 255.
    if (ret == 0) *button = (unsigned char)(w & 0xFF);
    QSS_LOG("Call %s() Button Code=%d, ret=%d\n", "QSS_MultiGetButtonStatus", (int)*button, ret);
    return ret;
}

namespace {

/* A terminal's wait while a sheet is in its path (paper state not 0, sensor
 * state not 10): up to 26 checks `period_ms` apart, then -196. 0 once the
 * path is clear (or, ejecting with direction 3, the sheet is held), else
 * what the device reported; a lost device ends the wait at once. */
int wait_path_clear(ScanConf *c, int period_ms, int direction) {
    int p = multi_raw_paper(c), s = multi_sensor_state(c);
    // The loop goes on while both readings say the path is occupied, so either one can end it.
    // Checks 1 to 26 each sleep first: a period of 200 gives up after about 5.2 seconds, 1000
    // after about 26.
    for (int check = 1; p != 0 && s != 10; ++check) {
        if (check > 26) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
        sleep_ms(period_ms);
        p = multi_raw_paper(c);
        s = multi_sensor_state(c);
        // Jam and open cover are tested before the sensor state, so they win when several
        // conditions hold at once.
        if (p == 5) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
        if (p == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        if (s == 7) return -399;
        if (p == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        // Direction 3 is "BackwardStop", where the sheet is meant to stay in the path; without
        // this exit the wait would run to its limit and report a jam.
        if (direction == 3 && (s == 5 || s == 6 || s == 12 || s == 13)) return 0;
    }
    return 0;
}

}  // namespace

// Runs in two stages. The device action is done with scanning set, which keeps batches out;
// terminals then also wait for the sheet to leave the path before the closing checks.
extern "C" QSS_API int QSS_MultiDoCalibration(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiDoCalibration");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    if (c->vtm_group) {
        const int raw = multi_raw_paper(c.get());
        if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
        const int s = multi_sensor_state(c.get());
        // On a terminal, sensor states 0 and 10 end the call with 400 before anything is started.
        if (s == 0 || s == 10) return 400;
    }
    multi_fetch_options(c.get());
    {
        std::lock_guard<std::mutex> g(c->state_lock);
        /* A batch holds the device; calibration does not take it away. */
        if (c->scanning) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
        // Uses the same flag as a batch: QSS_MultiScan refuses to start, and both background
        // threads leave the device alone until it is cleared.
        c->scanning = 1;
    }
    // This is the result when the device offers no calibration option.
    SANE_Status st = SANE_STATUS_UNSUPPORTED;
    if (c->opt[MO_CALIBRATE])
        st = sane_control_option(c->sane, c->opt[MO_CALIBRATE], SANE_ACTION_SET_VALUE, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(c->state_lock);
        c->scanning = 0;
        // multi_stop_batch_and_wait may be sleeping on this flag, although no batch was running.
        c->scan_cv.notify_all();
    }
    QSS_LOG("After Call %s(), ret=%d \n", "QSS_MultiDoCalibration", (int)st);
    if (!c->vtm_group) return (int)st;
    usleep(7);
    // Direction 0 means a held sheet does not end the wait early.
    if (int rc = wait_path_clear(c.get(), 1000, 0)) return rc;
    int status = 0;
    if (int rc = paper_and_front(c.get(), &status)) return rc;
    // An unexpected paper state is only logged; the return value stays the status of the
    // calibration action.
    if (status != 1 || st != 0)
        QSS_LOG("[%s] Return ret:%d, Paper_Status:%d\n", "QSS_MultiDoCalibration", (int)st, status);
    return (int)st;
}

// The guard, the option check and the state checks all come before the command is sent, so a
// refusal moves no paper. QSS_MultiManualEjectPaper wraps this call to keep the ejecting flag set
// throughout.
static int eject(ScanConf *c, int direction) {
    if (int rc = multi_guard_open(c)) return rc;
    multi_fetch_options(c);
    if (!c->opt[MO_MANUAL_EJECT]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    // The pointers that QSS_MultiVTM_BarcodeRead handed out lead into these tables, so callers
    // must have finished with them before ejecting.
    for (auto &r : c->side_results) r.clear();
    c->side_path[0][0] = c->side_path[1][0] = '\0';
    const int raw = multi_raw_paper(c);
    if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    const int s0 = multi_sensor_state(c);
    if (s0 == 10) return 400;
    if (s0 == 11) return -397;
    static const char *const kHow[] = {nullptr, "Forward", "Backward", "BackwardStop"};
    // Stays 1 when the direction is outside 1 to 3. No command is sent then, and the 1 is returned
    // at the end unless an earlier check reports something else.
    int remembered = 1;
    if (direction >= 1 && direction <= 3) {
        QSS_LOG("[%s]Direction=%d %s\n", "QSS_MultiManualEjectPaper", direction, kHow[direction]);
        // sane_control_option takes a writable pointer, so the constant text is copied into a
        // zero-filled buffer first.
        std::vector<char> text(256, 0);
        qss_copy(text.data(), text.size(), kHow[direction]);
        remembered = sane_control_option(c->sane, c->opt[MO_MANUAL_EJECT], SANE_ACTION_SET_VALUE, text.data(),
                                         nullptr);
    }
    // Gives the device time to act on the command before its state is read.
    sleep_ms(200);
    if (c->vtm_group)
        if (int rc = wait_path_clear(c, 200, direction)) return rc;
    int status = 0;
    if (int rc = paper_and_front(c, &status)) return rc;
    if (remembered != 0 || status != 1) {
        QSS_LOG("[%s]Direction=%d %s, Retrun Status:%d, Paper_Status:%d\n", "QSS_MultiManualEjectPaper", direction,
                direction >= 1 && direction <= 3 ? kHow[direction] : "", remembered, status);
        // This is 0 when the command was accepted and just the paper state differed from 1, so
        // that case is logged without becoming an error.
        return remembered;
    }
    return 0;
}

extern "C" QSS_API int QSS_MultiManualEjectPaper(ScanConf **handle, int direction) {
    MultiHold c(handle);
    // Tested here because eject_lock is used before eject reaches its own guard.
    if (!c) return QVXSS_ERRCODE_NO_INIT;
    QSS_LOG("%s() Direction=%d \n", "QSS_MultiManualEjectPaper", direction);
    {
        std::lock_guard<std::mutex> g(c->eject_lock);
        // m_auto_scan reads this flag and starts no batch while it is set, so a sheet on its way
        // out is not taken for a new one.
        c->ejecting = 1;
    }
    // All the early returns of eject come back to this point, so the flag is cleared on each of
    // them.
    const int rc = eject(c.get(), direction);
    std::lock_guard<std::mutex> g(c->eject_lock);
    c->ejecting = 0;
    return rc;
}

extern "C" QSS_API int QSS_MultiGetDriverVersion(ScanConf **handle, char *szVersion) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetDriverVersion");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    multi_fetch_options(c.get());
    if (!szVersion) {
        QSS_LOG("Call %s(), ERR: szVersion is null \n", "QSS_MultiGetDriverVersion");
        return -1;
    }
    // Limits the text to this buffer. No size is passed in, so szVersion must have room for 32
    // bytes.
    char version[32] = {0};
    // What the caller receives if the device has no firmware version option.
    std::string text = "NONE";
    if (c->opt[MO_FIRMWARE_VER]) multi_read_text(c.get(), MO_FIRMWARE_VER, text);
    qss_copy(version, sizeof version, text.c_str());
    QSS_LOG("[@%d] %s Version:%s\n", __LINE__, "QSS_MultiGetDriverVersion", version);
    memcpy(szVersion, version, strlen(version) + 1);
    QSS_LOG("Call %s() szVersion=%s\n", "QSS_MultiGetDriverVersion", szVersion);
    // The return value is the device status, so it can be non-zero although szVersion has been
    // filled.
    return dev_status(c.get());
}

extern "C" QSS_API int QSS_MultiGetVersionInfo(ScanConf **handle, int bufferSize, char *buffer, int *length) {
    QSS_LOG("Call %s() \n", "QSS_MultiGetVersionInfo");
    // The outputs are cleared before any check, so a refused call leaves an empty buffer and a
    // length of 0.
    if (buffer && bufferSize > 0) memset(buffer, 0, (size_t)bufferSize);
    if (length) *length = 0;
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    multi_fetch_options(c.get());
    // Past this test both pointers are known to be set, which the closing log line relies on.
    if (!buffer || !length || bufferSize < 128) {
        QSS_LOG("Call %s(), ERR: Buffer size is too small (<128) \n", "QSS_MultiGetVersionInfo");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }
    std::string bever, fwver = "NONE";
    SANE_Status st = multi_read_text(c.get(), MO_BACKEND_VER, bever);
    QSS_LOG("[@%d] %s OPTION_IDX_BEVER status[%d]\n", __LINE__, "QSS_MultiGetVersionInfo", (int)st);
    if (c->opt[MO_FIRMWARE_VER]) st = multi_read_text(c.get(), MO_FIRMWARE_VER, fwver);
    int result = (int)st;
    // Decided by the last read made. If it failed, the buffer stays empty and the SANE status is
    // returned in place of the device status.
    if (st == SANE_STATUS_GOOD) {
        *length = write_version_json(buffer, bufferSize, fwver, bever);
        result = dev_status(c.get());
    }
    QSS_LOG("[@%d] %s out_VerInfo_JsonString[%d]:%.*s\n", __LINE__, "QSS_MultiGetVersionInfo", *length, *length,
            buffer);
    return result;
}

extern "C" QSS_API int QSS_MultiVTM_DoSpeed(ScanConf **handle, QSS_VTM_SPEED speeds) {
    QSS_LOG("Call %s() \n", "QSS_MultiVTM_DoSpeed");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    if (!c->vtm_group) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    static const char *const kSpeeds[] = {"Fastest", "Fast", "Quick", "Standard", "Slow", "Slowest"};
    // Matches the six entries of kSpeeds, 0 to 5; a feed of 3 selects "Standard". All three
    // indices are tested before the first one is set, so a bad one cannot leave the speeds half
    // changed.
    auto ok = [](int i) { return i >= 0 && i <= 5; };
    /* An index outside the table sets nothing at all. */
    if (!ok(speeds.feed) || !ok(speeds.forward_eject) || !ok(speeds.backward_eject))
        return QVXSS_ERRCODE_INVALID_PARAM;
    multi_fetch_options(c.get());
    // The paper state is read just to find out whether the device still answers.
    if (multi_raw_paper(c.get()) == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    multi_set_text(c.get(), MO_FWD_EJECT_SPEED, kSpeeds[speeds.forward_eject]);
    multi_set_text(c.get(), MO_BWD_EJECT_SPEED, kSpeeds[speeds.backward_eject]);
    multi_set_text(c.get(), MO_FEED_SPEED, kSpeeds[speeds.feed]);
    // Says that the indices were valid and the device answered the probe.
    return 0;
}

/* ---- Background threads --------------------------------------------------- */

namespace {

// Polls for paper and runs batches on its own thread through the public calls. It ends when
// autoscan is switched off or the handle is stopped, and clears autoscan_alive as its last act.
void *m_auto_scan(void *arg) {
    ScanConf *c = static_cast<ScanConf *>(arg);
    QSS_LOG("Call %s() \n", "m_auto_scan");
    // The public calls take the address of a handle pointer, so the thread keeps one of its own.
    ScanConf *h = c;
    for (;;) {
        QSS_LOG("%s() pScanConf->global_var.bAutoScan: %d\n", "m_auto_scan", c->s.autoscan.load());
        if (c->s.autoscan.load() == 0 || c->stop.load()) {
            QSS_LOG("Called %s()\n", "m_auto_scan");
            break;
        }
        bool ejecting;
        {
            std::lock_guard<std::mutex> g(c->eject_lock);
            // The flags are copied and each lock is released before the device is used.
            // QSS_MultiScan takes state_lock itself and would deadlock if this thread still held
            // it.
            ejecting = c->ejecting;
        }
        bool idle;
        {
            std::lock_guard<std::mutex> g(c->state_lock);
            idle = !c->scanning;
        }
        if (!ejecting && idle) {
            int p = 0;
            int rc = QSS_MultiGetPaperStatus(&h, &p);
            QSS_LOG("[%s] p_status: %ld\n", "m_auto_scan", (long)p);
            if (rc == 0 && p == 1) {
                // Reads and clears the request in one step, so a cancelled page causes one
                // reopening, and a request made later is kept for the next round.
                if (c->reset_pending.exchange(0)) {
                    /* The record this thread runs on stays: the device is
                     * reopened in it and the settings come back. */
                    char saved[8192] = {0};
                    // Taken before the reopening, because the settings are put back from this text
                    // afterwards.
                    if (QSS_MultiGetProperty(&h, saved) == 0) printf("%s() szData: %s\n", "m_auto_scan", saved);
                    QSS_LOG("[%s] Call QSS_MultiResetScanner()\n", "m_auto_scan");
                    rc = multi_reopen_device(&h);
                    QSS_LOG("[%s] Called QSS_MultiResetScanner(), ret:%ld\n", "m_auto_scan", (long)rc);
                    QSS_LOG("[%s] Call QSS_MultiSetProperty()\n", "m_auto_scan");
                    QSS_MultiSetProperty(&h, saved);
                }
                QSS_LOG("[%s] Call QSS_MultiScan()\n", "m_auto_scan");
                // Runs the whole batch here, so polling pauses until it is done. If another caller
                // started a batch since the idle test, QSS_MultiScan refuses this one.
                rc = QSS_MultiScan(&h);
                QSS_LOG("[%s] Called QSS_MultiScan(), ret:%ld\n", "m_auto_scan", (long)rc);
            }
        }
        const int period = c->s.paperdetectfreq.load();
        // Sleeps in 20 ms slices so that a stop is noticed quickly: a period of 500 makes 25
        // slices. The period is read once per round, so a new value counts from the next round.
        for (int waited = 0; waited < period && c->s.autoscan.load() && !c->stop.load(); waited += 20) sleep_ms(20);
    }
    // From here on multi_start_autoscan may join this thread and start another, so nothing after
    // this line may use the handle.
    c->autoscan_alive = 0;
    return nullptr;
}

// Polls the button about twice a second while buttoncheck is 1. A press is written to the log and
// starts no batch.
void *mButtonHandler(void *arg) {
    ScanConf *c = static_cast<ScanConf *>(arg);
    ScanConf *h = c;
    while (c->s.buttoncheck.load() == 1 && !c->stop.load()) {
        bool idle;
        {
            std::lock_guard<std::mutex> g(c->state_lock);
            idle = !c->scanning;
        }
        unsigned char code = 255;
        // 255 means no button. It is also the preset value, so a call that writes nothing cannot
        // pass for a press.
        if (idle && QSS_MultiGetButtonStatus(&h, &code) == 0 && code != 255) {
            QSS_LOG("\n btn index=%d\n", (int)code);
            QSS_LOG("[%s] Load #NO(%d) configure settings \n", "mButtonHandler", (int)code);
        }
        for (int waited = 0; waited < 500 && c->s.buttoncheck.load() == 1 && !c->stop.load(); waited += 20)
            sleep_ms(20);
    }
    c->button_alive = 0;
    return nullptr;
}

// A thread cannot join itself, so the join code asks this first.
bool is_self(const pthread_t &t) { return pthread_equal(t, pthread_self()) != 0; }

}  // namespace

void multi_start_autoscan(ScanConf *c) {
    /* One a handle: a thread still running keeps serving the new settings. */
    if (c->autoscan_alive.load()) return;
    // The last thread has ended but was not joined yet. Joining it releases its resources before
    // its id is overwritten.
    if (c->autoscan_started && !is_self(c->autoscan_thread)) {
        pthread_join(c->autoscan_thread, nullptr);
        c->autoscan_started = 0;
    }
    // Still set only if the caller is that very thread, which could not be joined above.
    if (c->autoscan_started) return;
    // Set before the thread is created. Set afterwards, it could overwrite the 0 of a thread that
    // had already finished, and no later call would start a new one.
    c->autoscan_alive = 1;
    if (pthread_create(&c->autoscan_thread, nullptr, m_auto_scan, c) == 0)
        c->autoscan_started = 1;
    else
        c->autoscan_alive = 0;
}

// Follows the same steps as multi_start_autoscan: leave a live thread alone, join a finished one,
// then mark the new one alive before creating it.
void multi_start_buttons(ScanConf *c) {
    if (c->button_alive.load()) return;
    if (c->button_started) {
        pthread_join(c->button_thread, nullptr);
        c->button_started = 0;
    }
    c->button_alive = 1;
    if (pthread_create(&c->button_thread, nullptr, mButtonHandler, c) == 0)
        c->button_started = 1;
    else
        c->button_alive = 0;
}

// The caller must first end the loops, by setting stop or switching the features off, or the joins
// will not return. A batch running on the autoscan thread is waited for too. A thread that calls
// this itself is skipped and keeps its started flag, so a later call from elsewhere can join it.
void multi_join_threads(ScanConf *c) {
    if (c->autoscan_started && !is_self(c->autoscan_thread)) {
        pthread_join(c->autoscan_thread, nullptr);
        c->autoscan_started = 0;
    }
    if (c->button_started && !is_self(c->button_thread)) {
        pthread_join(c->button_thread, nullptr);
        c->button_started = 0;
    }
}

/* ---- Terminal barcodes ------------------------------------------------------ */

namespace {

// Values other than 1 to 3, including the document formats 4 and 5, are read as JPEG.
int side_read_format(int imagefmt) {
    switch (imagefmt) {
    case 1: return IL_FORMAT_BMP;
    case 2: return IL_FORMAT_TIFF;
    case 3: return IL_FORMAT_PNG;
    default: return IL_FORMAT_JPEG;
    }
}

/* Recognises one side's page into that side's table and its _BC.json. */
void recognize_side(ScanConf *c, int side, const std::string &path) {
    IL_IMAGE img = nullptr;
    int format = side_read_format(c->s.imagefmt);
    if (IL_ReadImage(&img, path.c_str(), &format, 0, 7, 0, nullptr, nullptr) != 0 || !img) {
        // Covers a read that reported an error but still produced an image.
        if (img) IL_FreeImage(img);
        QSS_LOG("[%d]IL_ReadImage %s Error!!\n", side, path.c_str());
        return;
    }
    QSS_LOG("Run Barcode Recognize\n");
    int32_t count = 0;
    IL_BARCODE_ITEM *items = nullptr;
    const int rc = IL_BARCODE_RECOGNIZE(img, &count, &items);
    // The image is released as soon as recognition is over, ahead of both error returns and the
    // work on the items.
    IL_FreeImage(img);
    if (rc != 0) {
        QSS_LOG("IL_BARCODE_RECOGNIZE Error!!\n");
    } else if (count <= 0) {
        QSS_LOG("IL_BARCODE_RECOGNIZE OK!! There is NO Barcode!!\n");
    } else {
        QSS_LOG("IL_BARCODE_RECOGNIZE ilResult:%d, uiBarcodeNum:%d\n", rc, (int)count);
        std::vector<QSS_BARCODE_INFO> table((size_t)count);
        for (int i = 0; i < count; ++i) {
            // Every entry carries the total, so QSS_MultiVTM_BarcodeRead can take it from the
            // first one: three barcodes give three entries, each with count 3.
            table[i].count = count;
            qss_copy(table[i].szType, sizeof table[i].szType, BarcodeResultName(items[i].iType));
            qss_copy(table[i].szText, sizeof table[i].szText, items[i].szText);
            QSS_LOG(side == 0 ? "FRONT_SIDE(%d), Type:%s, Text:%s\n" : "BACK_SIDE(%d), Type:%s, Text:%s\n", i,
                    table[i].szType, table[i].szText);
        }
        // Replaces the whole table of this side. The old entries move into the local vector and
        // are freed with it, so pointers from an earlier read end here.
        c->side_results[side].swap(table);
        /* At most 1023 characters: the entries that fit whole, still one JSON text. */
        const std::string json = BarcodeItemsJson(items, count, 1023);
        const std::string name = PageResultName(path, "_BC.json");
        QSS_LOG("recg_filename: %s\n", name.c_str());
        // A file that cannot be written is only logged; the table in the handle is already filled
        // and still reaches the caller.
        if (!json.empty() && WriteBarcodeJson(name, json) != 0) QSS_LOG("cannot write %s\n", name.c_str());
    }
    // Reached after a failure, an empty result and a success alike, so the items are released in
    // one place.
    IL_FreeBarcodeResult(&items);
}

}  // namespace

extern "C" QSS_API int QSS_MultiVTM_BarcodeRead(ScanConf **handle, QSS_VTM_BARCODE_DATA *out) {
    QSS_LOG("Call %s() \n", "QSS_MultiVTM_BarcodeRead");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    if (!out) return QVXSS_ERRCODE_INVALID_PARAM;
    // Cleared before the remaining checks, so an error from here on leaves zero counts and null
    // pointers.
    memset(out, 0, sizeof *out);
    if (!c->terminal_barcode) return QVXSS_ERRCODE_FILE_NO_EXIST;
    if (multi_raw_paper(c.get()) == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    std::string paths[2];
    {
        // The paths are copied so that the lock is not held during recognition; a running batch
        // needs it in multi_keep_side_path for its pages.
        std::lock_guard<std::mutex> g(c->side_lock);
        paths[0] = c->side_path[0];
        paths[1] = c->side_path[1];
    }
    for (int side = 0; side < 2; ++side) {
        // A side for which no page was kept is passed over.
        if (paths[side].empty()) continue;
        QSS_LOG(side == 0 ? "%s() Run RecognizeBarcode(0) %s \n" : "%s() Run RecognizeBarcode(1) %s \n",
                "QSS_MultiVTM_BarcodeRead", paths[side].c_str());
        recognize_side(c.get(), side, paths[side]);
    }
    // The caller gets pointers into the handle's own tables, not copies. They must not be freed,
    // and they last until a later read replaces that side's table or an ejection clears it.
    auto &front = c->side_results[0], &back = c->side_results[1];
    // The total comes from the first entry and is narrowed to 16 bits; an empty table gives 0 and
    // a null pointer.
    out->iicount1 = front.empty() ? 0 : (uint16_t)front[0].count;
    out->BarcodeInfo1 = front.empty() ? nullptr : front.data();
    out->iicount2 = back.empty() ? 0 : (uint16_t)back[0].count;
    out->BarcodeInfo2 = back.empty() ? nullptr : back.data();
    QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->iicount1: %d\n", (int)out->iicount1);
    if (out->BarcodeInfo1) QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->BarcodeInfo1->szText: %s\n", front[0].szText);
    QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->iicount2: %d\n", (int)out->iicount2);
    if (out->BarcodeInfo2) QSS_LOG("[QSS_VTM_BarcodeRead] pBarcodeData->BarcodeInfo2->szText: %s\n", back[0].szText);
    return 0;
}
