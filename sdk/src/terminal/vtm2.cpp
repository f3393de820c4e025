/* Terminal devices through fixed records: open and close, device status,
 * speeds and ejection, the scan of one sheet into caller-named files, the
 * paper-width check, calibration, firmware update and versions.
 *
 *   terminal state            open flag, applied scan record, narrow flag, work folder
 *   read_led, read_sensor, device_status   the device status code (StatusRet)
 *   QSS_VTM2_OpenScanner, QSS_VTM2_CloseScanner, QSS_VTM2_GetStatusInfo,
 *   QSS_VTM2_SetDeviceParam, VTM2_SetProperty, QSS_VTM2_Scan,
 *   QSS_VTM2_CheckPaperSize, QSS_VTM2_DoCalibration, QSS_VTM2_UpgradeFirmware,
 *   QSS_VTM2_GetVersionInfo, VTM2_CallbackFunc, QSS_VTM_DoSpeed
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "batch/qss_batch.h"
#include "qss_internal.h"
#include "results/barcode_results.h"
#include "terminal/terminal.h"
#include "zuvedezo.h"

namespace {

// Runs a terminal scanner through fixed records: it opens the first listed device, turns its LED
// and sensor options into one status code, and uses that code to allow or refuse scans and
// ejections. A scan checks the status, applies the record with VTM2_SetProperty, then runs the
// batch on the caller's thread. The paper-width check is built from that same scan and eject. The
// open flag, the applied record, the narrow flag and the work folder are shared state that the
// page pipeline reads through the terminal_ functions. The device must be open first, and
// terminal_device_closed takes the open flag, the record and the folder back.
std::atomic<int> g_vtm2_open{0};
// Set for the length of QSS_VTM2_CheckPaperSize; VTM2_SetProperty turns overscan off while it is
// set.
std::atomic<int> g_check{0};
// Taken from the scan record and read at the next ejection, where it selects the rule in
// vtm_eject_allowed.
std::atomic<int> g_narrow{0};

/* The applied scan record: its setting switches the acquisition into terminal mode. */
std::mutex g_applied_lock;
// VTM2_SetProperty fills a local copy and stores it here in one step once the record is accepted,
// so readers under the lock see a whole record. A refused record leaves the earlier one in force.
struct Applied {
    bool set = false;
    int source = 0, color = 0, format = 0;
    std::string front, rear, merged;
} g_applied;

std::mutex g_work_lock;
std::string g_work;

/* The names the strip files had in fixed /tmp places: a caller who still
 * names them gets the check's settings. */
const char *const kOldCheckFront = "/tmp/CheckPaperFront.pnm";
const char *const kOldCheckRear = "/tmp/CheckPaperRear.pnm";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Goes one level deep only: unlink does not remove subfolders, and rmdir then fails if something
// is left. That is enough for a work folder that holds plain files.
void remove_tree(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Keeps a folder that already exists, so repeated opens do not leave several behind.
void make_work_folder() {
    std::lock_guard<std::mutex> g(g_work_lock);
    if (!g_work.empty()) return;
    // TMPDIR counts only when it is an absolute path: /var/tmp gives /var/tmp/qvxterm-XXXXXX,
    // while an empty or relative value falls back to /tmp.
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qvxterm-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
    // terminating NUL. It creates the folder with mode 0700.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure g_work stays empty. Barcode copies are then skipped and the paper check fails,
    // but opening the scanner still goes on.
    if (mkdtemp(buf.data())) g_work = buf.data();
    else QSS_LOG("cannot make the terminal work folder\n");
}

void drop_work_folder() {
    std::lock_guard<std::mutex> g(g_work_lock);
    if (!g_work.empty()) remove_tree(g_work);
    g_work.clear();
}

// Reduces each non-zero code of the SDK's own check to the one code this interface has for it.
int guard() { return qss_guard_open() != 0 ? VTM2_RESULT_NOT_OPEN : 0; }

int map_sdk(int rc) {
    if (rc == 0) return 0;
    if (rc == QVXSS_ERRCODE_NO_INIT) return VTM2_RESULT_NOT_INIT;
    if (rc == QVXSS_ERRCODE_NO_DEVICES) return VTM2_RESULT_NO_DEVICE;
    return VTM2_RESULT_FAIL;
}

// Translates the final code of a batch, and also that of a calibration. A code without its own
// case becomes the general failure.
int map_batch(int rc) {
    switch (rc) {
    case 0: return 0;
    case -192: return VTM2_RESULT_DOUBLE_FEED;
    case -195: return VTM2_RESULT_FEEDING;
    case -194: return VTM2_RESULT_COVER_OPEN;
    case -196: return VTM2_RESULT_JAM;
    case QVXSS_ERRCODE_NO_DEVICES: return VTM2_RESULT_NO_DEVICE;
    default: return VTM2_RESULT_FAIL;
    }
}

/* ---- Device state ----------------------------------------------------------- */

struct Sensor {
    // Indexed by the VTM_STATUS_SENSOR_ constants; vtm_decode_sensor sets all six.
    int32_t w[6] = {0, 0, 0, 0, 0, 0};
    // The same sensors packed into one number, which is the row key in vtm_status_code.
    uint8_t bits = 0;
};

// Sets the value to 0 before trying, so a caller that goes on after a failure has a defined
// number. An entry of 0 in op_index means that the device lacks the option.
int read_word(int idx, int *value) {
    *value = 0;
    if (!op_index[idx]) return VTM2_RESULT_PARAM;
    SANE_Word w = 0;
    if (read_option_word(op_index[idx], &w) != SANE_STATUS_GOOD) return VTM2_RESULT_PARAM;
    *value = w;
    return 0;
}

/* A refused or missing option: 8. */
int set_word(int idx, int value) {
    if (!op_index[idx] || !g_qss.sane) return VTM2_RESULT_PARAM;
    SANE_Word w = value;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, op_index[idx]);
    // SANE_TYPE_FIXED holds 16.16 fixed-point numbers, so a plain 150 has to be sent as 150 *
    // 65536 = 9830400.
    if (d && d->type == SANE_TYPE_FIXED) w = SANE_FIX(value);
    if (d && d->type == SANE_TYPE_BOOL) w = value ? SANE_TRUE : SANE_FALSE;
    // A string option would take the address of the word as text, so it is refused here, as is an
    // option without a descriptor.
    if (!d || d->type == SANE_TYPE_STRING) return VTM2_RESULT_PARAM;
    return sane_control_option(g_qss.sane, op_index[idx], SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD
               ? 0
               : VTM2_RESULT_PARAM;
}

int set_text(int idx, const char *text) {
    if (!op_index[idx] || !g_qss.sane) return VTM2_RESULT_PARAM;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(g_qss.sane, op_index[idx]);
    if (!d || d->type != SANE_TYPE_STRING) return VTM2_RESULT_PARAM;
    // SANE exchanges strings in buffers of the size the descriptor gives, so the buffer has that
    // full size, filled with zeros, and not just the length of the text.
    std::vector<char> buf((size_t)(d->size > 0 ? d->size : 1), 0);
    qss_copy(buf.data(), buf.size(), text);
    return sane_control_option(g_qss.sane, op_index[idx], SANE_ACTION_SET_VALUE, buf.data(), nullptr) ==
                   SANE_STATUS_GOOD
               ? 0
               : VTM2_RESULT_PARAM;
}

// Values 1 to 4 pass through and others become 0. On a failed read the caller's LED value is left
// alone.
int read_led(int *led) {
    QSS_LOG("VTM2_GetLEDStatus Enter\n");
    int v = 0;
    if (read_word(OPTION_IDX_LED_STATUS, &v)) return VTM2_RESULT_PARAM;
    *led = v >= 1 && v <= 4 ? v : 0;
    QSS_LOG("GetLEDStatus success LEDStatus(%d)\n", *led);
    return 0;
}

}  // namespace

/* The sensor words and the sensor bit of a flag word. */
void vtm_decode_sensor(int flags, int32_t w[6], uint8_t *bits) {
    // Cover and front are the inverse of their flag bits, the other four words equal theirs. With
    // flags 0, cover and front are 1 and the rest are 0.
    auto bit = [flags](int n) { return (flags >> n) & 1; };
    w[VTM_STATUS_SENSOR_COVER] = !bit(2);
    w[VTM_STATUS_SENSOR_FRONT] = !bit(8);
    w[VTM_STATUS_SENSOR_BACK] = bit(7);
    w[VTM_STATUS_SENSOR_LEFT] = bit(6);
    w[VTM_STATUS_SENSOR_RIGHT] = bit(4);
    w[VTM_STATUS_SENSOR_SCAN] = bit(5);
    // Flag bit 2 becomes bit 0 and flag bit 8 becomes bit 1, so both together give 3. The
    // remaining four are packed inverted: flags 0 gives 0x04 + 0x08 + 0x10 + 0x20 = 0x3C, which is
    // row 60 of the status table.
    uint8_t b = (uint8_t)bit(2);
    if (bit(8)) b = bit(2) ? 3 : 2;
    if (!bit(7)) b |= 0x04;
    if (!bit(6)) b |= 0x08;
    if (!bit(4)) b |= 0x10;
    if (!bit(5)) b |= 0x20;
    *bits = b;
}

/* StatusRet of an LED status and a sensor bit; 0 for what the table leaves out. */
int vtm_status_code(int led, int bits) {
    struct Row {
        // bits is the packed sensor value and code is indexed by the LED status, 0 to 3.
        int bits, code[4];
    };
    // Sensor value 4 with LED 2 gives 37. Rows with an odd sensor value have a code under LED 1
    // alone; among the even rows only row 0 has one there.
    static const Row kRows[] = {
        {0, {1, 10, 35, 20}},  {1, {0, 11, 0, 0}},   {2, {2, 0, 36, 21}},  {3, {0, 12, 0, 0}},
        {4, {3, 0, 37, 22}},   {5, {0, 13, 0, 0}},   {34, {7, 0, 41, 26}}, {35, {0, 17, 0, 0}},
        {36, {9, 0, 43, 28}},  {37, {0, 19, 0, 0}},  {38, {8, 0, 42, 27}}, {39, {0, 18, 0, 0}},
        {42, {29, 0, 44, 33}}, {43, {0, 31, 0, 0}},  {50, {30, 0, 45, 34}}, {51, {0, 32, 0, 0}},
        {58, {4, 0, 38, 23}},  {59, {0, 14, 0, 0}},  {60, {5, 0, 39, 24}}, {61, {0, 15, 0, 0}},
        {62, {6, 0, 40, 25}},  {63, {0, 16, 0, 0}},
    };
    // read_led can return 4, which has no column, so the index is checked and the code becomes 0.
    if (led < 0 || led > 3) return 0;
    for (const Row &r : kRows)
        if (r.bits == bits) return r.code[led];
    return 0;
}

// For normal paper the two ranges are codes the table gives under LED 0 (2 to 9) and LED 3 (21 to
// 28). Status 0, the unknown combination, is refused; so are 1, 20, 29 and 30. For narrow paper
// the LED decides alone.
bool vtm_eject_allowed(bool narrow, int led, int status) {
    if (narrow) return led == 0;
    return (status >= 2 && status <= 9) || (status >= 21 && status <= 28);
}

// The forward case is tested first and takes precedence over narrow paper. The sensor words are
// used only for narrow paper, so the caller need not read them otherwise.
bool vtm_scan_allowed(const VTM_SCAN_PARAM &p, int led, bool sensor_ok, const int32_t w[6], int status) {
    if (p.iForward == 1) return status == 3;
    // Narrow paper is not judged by the status code: it needs LED 0, a successful sensor read, and
    // at least one of scan, left and right that is not 1.
    if (p.bNarrowPaper)
        return led == 0 && sensor_ok &&
               !(w[VTM_STATUS_SENSOR_SCAN] == 1 && w[VTM_STATUS_SENSOR_LEFT] == 1 && w[VTM_STATUS_SENSOR_RIGHT] == 1);
    // Status 2 is accepted only together with bSkipFeeding 1; the other four are enough by
    // themselves.
    return status == 4 || status == 7 || status == 29 || status == 30 || (status == 2 && p.bSkipFeeding == 1);
}

namespace {

// On a failed read the sensor record keeps the contents the caller gave it.
int read_sensor(Sensor &s) {
    QSS_LOG("VTM2_GetSensorStatus Enter\n");
    int flags = 0;
    if (read_word(OPTION_IDX_SSTATUS, &flags)) return VTM2_RESULT_PARAM;
    vtm_decode_sensor(flags, s.w, &s.bits);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_COVER](%d)\n", s.w[VTM_STATUS_SENSOR_COVER]);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_FRONT](%d)\n", s.w[VTM_STATUS_SENSOR_FRONT]);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_BACK](%d)\n", s.w[VTM_STATUS_SENSOR_BACK]);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_LEFT](%d)\n", s.w[VTM_STATUS_SENSOR_LEFT]);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_RIGHT](%d)\n", s.w[VTM_STATUS_SENSOR_RIGHT]);
    QSS_LOG("SensorStatus->wSensor[VTM_STATUS_SENSOR_SCAN](%d)\n", s.w[VTM_STATUS_SENSOR_SCAN]);
    QSS_LOG("SensorStatus->bySensorBit(0x%x)\n", s.bits);
    return 0;
}

/* StatusRet; on a failure it keeps its value. The LED goes to `led`. */
int device_status(int32_t *status, int *led_out = nullptr) {
    QSS_LOG("VTM2_GetDeviceStatus Enter\n");
    if (!g_qss.device_open.load()) {
        QSS_LOG("GetDeviceStatus no open scanner\n");
        return VTM2_RESULT_NOT_OPEN;
    }
    // op_index is filled from the device's option list, so the options are fetched before the LED
    // and sensor reads look them up.
    fetch_options_if_needed();
    int led = 0;
    if (int rc = read_led(&led)) return rc;
    Sensor s;
    if (int rc = read_sensor(s)) return rc;
    const int code = vtm_status_code(led, s.bits);
    // Both outputs are written after both reads have succeeded, so a failure leaves the caller's
    // earlier values in place. Either pointer may be null.
    if (status) *status = code;
    if (led_out) *led_out = led;
    QSS_LOG("GetDeviceStatus StatusRet(%d)\n", code);
    return 0;
}

// The search stops after 1024 bytes, so a field without a NUL is not read past that length. Later
// code builds strings from these fields and relies on this check.
bool name_fits(const char *name) { return memchr(name, '\0', 1024) != nullptr; }

/* A page file the caller names: a NUL inside its field, a file part, and a
 * folder that exists. */
bool page_name_ok(const char *name) {
    if (!name_fits(name) || !name[0]) return false;
    const char *slash = strrchr(name, '/');
    if (slash && !slash[1]) return false;
    // /a.jpg gives the folder /, /tmp/x/a.jpg gives /tmp/x, and a bare a.jpg gives the current
    // folder.
    std::string folder = slash ? std::string(name, slash == name ? 1 : size_t(slash - name)) : ".";
    struct stat st;
    // Tests that the folder exists and is a folder, not that it can be written to.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

/* ---- Terminal state as the rest of the SDK reads it ------------------------ */

bool terminal_open(void) { return g_vtm2_open.load() != 0; }

// Needs both the open flag and an applied record: after opening it stays false until the first
// record is accepted.
bool terminal_mode(void) {
    std::lock_guard<std::mutex> g(g_applied_lock);
    return g_vtm2_open.load() && g_applied.set;
}

// Gives 0 (front) when no record is applied, so a caller has to ask terminal_mode first to tell
// the two apart.
int terminal_side_mode(void) {
    std::lock_guard<std::mutex> g(g_applied_lock);
    return g_applied.source;
}

// Returns a copy made under the lock; a side other than 0 gets the rear name.
std::string terminal_page_name(int side) {
    std::lock_guard<std::mutex> g(g_applied_lock);
    return side == 0 ? g_applied.front : g_applied.rear;
}

std::string terminal_merged_name(void) {
    std::lock_guard<std::mutex> g(g_applied_lock);
    return g_applied.merged;
}

bool terminal_check_running(void) { return g_check.load() != 0; }

std::string terminal_work_folder(void) {
    std::lock_guard<std::mutex> g(g_work_lock);
    return g_work;
}

/* ---- Open and close ----------------------------------------------------------- */

extern "C" QSS_API VTM2_RESULT QSS_VTM2_OpenScanner(int32_t *StatusRet) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_OpenScanner");
    if (g_qss.device_open.load()) return VTM2_RESULT_ALREADY_OPEN;
    QSS_Init(VTM2_CallbackFunc);
    SCAN_INFO_EX list[QSS_MAX_DEVICES];
    memset(list, 0, sizeof list);
    int rc = QSS_GetDeviceListEx(list);
    if (rc != 0) return rc == QVXSS_ERRCODE_NO_DEVICES ? VTM2_RESULT_NO_DEVICE : map_sdk(rc);
    if (!list[0].scanner_name[0]) return VTM2_RESULT_NO_DEVICE;
    char model[sizeof list[0].scanner_name];
    qss_copy(model, sizeof model, list[0].scanner_name);
    rc = QSS_OpenScanner(model);
    if (rc != 0) {
        QSS_LOG("OpenScanner failed return mRet(%d)\n", rc);
        return map_sdk(rc);
    }
    int32_t status = 0;
    // A failed status read is returned to the caller, but the scanner stays open and the terminal
    // state below is still set up.
    const int mret = device_status(&status);
    if (mret == 0)
        QSS_LOG("OpenScanner GetDeviceStatus success\n");
    else
        QSS_LOG("OpenScanner GetDeviceStatus failed mRet(%d)\n", mret);
    if (StatusRet && mret == 0) *StatusRet = status;
    {
        std::lock_guard<std::mutex> g(g_applied_lock);
        // Drops the record of an earlier session, so the page pipeline does not use its file
        // names.
        g_applied = Applied();
    }
    // Made before the open flag is set, so code that sees an open terminal can already ask for the
    // folder.
    make_work_folder();
    g_vtm2_open = 1;
    free_side_barcode_tables();
    terminal_clear_side_paths();
    QSS_LOG("QSS_VTM2_OpenScanner(%s), mRet(%d)\n", model, mret);
    return mret;
}

extern "C" QSS_API VTM2_RESULT QSS_VTM2_CloseScanner(void) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_CloseScanner");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    // The terminal state is not cleared here; that is the work of terminal_device_closed, which
    // belongs to the general close.
    const int rc = QSS_CloseScanner();
    return rc != 0 ? map_sdk(rc) : 0;
}

void terminal_device_closed(void) {
    // The flag goes first, so terminal_open and terminal_mode report false before the record and
    // the folder disappear.
    g_vtm2_open = 0;
    {
        std::lock_guard<std::mutex> g(g_applied_lock);
        g_applied = Applied();
    }
    free_side_barcode_tables();
    terminal_clear_side_paths();
    drop_work_folder();
}

/* ---- Status ---------------------------------------------------------------------- */

extern "C" QSS_API VTM2_RESULT QSS_VTM2_GetStatusInfo(VTM_STATUS_INFO *info, int32_t *StatusRet) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_GetStatusInfo");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    if (!info) return VTM2_RESULT_PARAM;
    fetch_options_if_needed();
    VTM_STATUS_INFO out;
    memset(&out, 0, sizeof out);
    int rc = 0;
    QSS_LOG("VTM2_GetSpeedStatus Enter\n");
    const int speeds[3] = {OPTION_IDX_FWD_EJECT_SPEED, OPTION_IDX_BWD_EJECT_SPEED, OPTION_IDX_PAPER_FEEDING_SPEED};
    for (int i = 0; i < 3 && rc == 0; ++i) {
        int v = 0;
        rc = read_word(speeds[i], &v);
        out.Speed.wSpeed[i] = v;
    }
    int led = 0;
    if (rc == 0) rc = read_led(&led);
    out.Led = led;
    Sensor s;
    if (rc == 0) rc = read_sensor(s);
    memcpy(out.Sensor.wSensor, s.w, sizeof s.w);
    out.Sensor.bySensorBit = s.bits;
    if (rc == 0) {
        QSS_LOG("VTM2_GetSkewStatus Enter\n");
        int ds = 0;
        // Read for the log alone: its result does not enter rc, so a device without this option
        // still gets a full report.
        const int dst = read_word(OPTION_IDX_DSTATUS, &ds);
        QSS_LOG("OPTION_IDX_DSTATUS status(%d)\n", dst);
        QSS_LOG("OPTION_IDX_DSTATUS value(%d)\n", ds);
        int skew = 0;
        rc = read_word(OPTION_IDX_SKEW_STATUS, &skew);
        // The value 14 is reported as 0 and other values as 1.
        out.Skew = skew == 14 ? 0 : 1;
        QSS_LOG("*SkewStatus(%d) 1: No skew. 0: Skew\n", out.Skew);
    }
    if (rc == 0) QSS_LOG("GetHardwareStatus success\n");
    *info = out;
    if (rc != 0) {
        QSS_LOG("VTM2_GetStatusInfo failed\n");
        return rc;
    }
    // Reads LED and sensors a second time to form the status code, and on failure leaves StatusRet
    // as it was.
    rc = device_status(StatusRet);
    if (rc != 0) {
        QSS_LOG("VTM2_GetDeviceStatus failed\n");
        return rc;
    }
    QSS_LOG("Speed(%d, %d, %d) Led(%d) Skew(%d) SensorBit(0x%x)\n", out.Speed.wSpeed[0], out.Speed.wSpeed[1],
            out.Speed.wSpeed[2], out.Led, out.Skew, out.Sensor.bySensorBit);
    return 0;
}

/* ---- Speeds and ejection ----------------------------------------------------------- */

extern "C" QSS_API VTM2_RESULT QSS_VTM2_SetDeviceParam(VTM_DEVICE_PARAM param, int32_t *StatusRet) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_SetDeviceParam");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    fetch_options_if_needed();
    QSS_LOG("DeviceParam.Type(%d)\n", param.Type);
    int rc = 0;
    if (param.Type == VTM_DEVICE_PARAM_SPEED) {
        QSS_LOG("SetDeviceParam VTM_DEVICE_PARAM_SPEED DeviceParam.info.Speed.Type(%d)\n", param.info.Speed.Type);
        static const int kIdx[3] = {OPTION_IDX_FWD_EJECT_SPEED, OPTION_IDX_BWD_EJECT_SPEED,
                                    OPTION_IDX_PAPER_FEEDING_SPEED};
        const int t = param.info.Speed.Type;
        // The type is also the index into kIdx, so it is checked before it is used: 0 forward
        // eject, 1 backward eject, 2 paper feeding.
        if (t < 0 || t > 2) rc = VTM2_RESULT_PARAM;
        else if (set_word(kIdx[t], param.info.Speed.wSpeed)) return VTM2_RESULT_PARAM;
    } else if (param.Type == VTM_DEVICE_PARAM_EJECT) {
        QSS_LOG("SetDeviceParam VTM_DEVICE_PARAM_EJECT\n");
        int32_t status = StatusRet ? *StatusRet : 0;
        int led = 0;
        if ((rc = device_status(&status, &led)) != 0) return rc;
        if (StatusRet) *StatusRet = status;
        // Stays null for an unknown eject type. The paper condition is tested first, so an unknown
        // type on a device that may not eject reports the general failure and not a parameter
        // error.
        const char *how = nullptr;
        switch (param.info.Eject.Type) {
        case VTM_EJECT_TYPE_FORWARD: how = "Forward"; break;
        case VTM_EJECT_TYPE_BACKWARD: how = "Backward"; break;
        case VTM_EJECT_TYPE_BACKWARD_STOP: how = "BackwardStop"; break;
        case VTM_EJECT_TYPE_FORWARD_STOP: how = "ForwardStop"; break;
        default: break;
        }
        // Uses the narrow flag of the last scan record, because the eject record carries no paper
        // kind of its own.
        if (!vtm_eject_allowed(g_narrow.load() != 0, led, status)) {
            QSS_LOG("IsPaperEjectCondition not allowed StatusRet(%d)\n", status);
            rc = VTM2_RESULT_FAIL;
        } else if (!how) {
            rc = VTM2_RESULT_PARAM;
        } else if (param.info.Eject.Type == VTM_EJECT_TYPE_FORWARD_STOP && status == 3) {
            device_status(StatusRet);
            rc = VTM2_RESULT_FAIL;
        } else {
            QSS_LOG("IsPaperEjectCondition allowed StatusRet(%d)\n", status);
            if (set_text(OPTION_IDX_MANUAL_EJECT, how)) return VTM2_RESULT_PARAM;
            /* The sheet has left: its barcodes go with it. */
            free_side_barcode_tables();
            // The result is not checked: the ejection was accepted, so the call succeeds even if
            // the new status cannot be read.
            device_status(StatusRet);
            rc = 0;
        }
    } else {
        QSS_LOG("SetDeviceParam Unknown type\n");
        rc = VTM2_RESULT_PARAM;
    }
    QSS_LOG("SetDeviceParam return mRet(%d)\n", rc);
    return rc;
}

/* ---- Scan ------------------------------------------------------------------------- */

extern "C" QSS_API VTM2_RESULT VTM2_SetProperty(void *, VTM_SCAN_PARAM p) {
    QSS_LOG("Call %s() \n", "VTM2_SetProperty");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    /* Names and area are checked before anything reaches the device. */
    const bool front_used = p.wSource == 0 || p.wSource == 2, rear_used = p.wSource == 1 || p.wSource == 2;
    if (!name_fits(p.szFileName) || !name_fits(p.szFileNameneg) || (front_used && !page_name_ok(p.szFileName)) ||
        (rear_used && !page_name_ok(p.szFileNameneg))) {
        QSS_LOG("ERR szFileName or szFileNameneg is not a file in an existing folder\n");
        return VTM2_RESULT_PARAM;
    }
    // An area without width or height is refused: left 100 with right 100 already fails.
    if (p.dwRight <= p.dwLeft || p.dwBottom <= p.dwTop) {
        QSS_LOG("ERR scan area is empty\n");
        return VTM2_RESULT_PARAM;
    }
    g_scan.autoscan = 0;
    init_scanParam();
    fetch_options_if_needed();
    Applied a;
    static const char *const kSource[3] = {"ADF Front", "ADF Back", "ADF Duplex"};
    // Checked before the value indexes kSource; the colour mode and file format below follow the
    // same pattern.
    if (p.wSource < 0 || p.wSource > 2) return VTM2_RESULT_PARAM;
    if (set_text(OPTION_IDX_SOURCE, kSource[p.wSource])) return VTM2_RESULT_PARAM;
    a.source = p.wSource;
    static const char *const kMode[3] = {"lineart", "gray", "color"};
    if (p.wColorMode < 0 || p.wColorMode > 2) return VTM2_RESULT_PARAM;
    // The device delivers grey for a black-and-white record too; the lineart flags in g_scan are
    // what set the two apart.
    if (set_text(OPTION_IDX_MODE, p.wColorMode == 2 ? "Color" : "Gray")) return VTM2_RESULT_PARAM;
    if (p.wColorMode == 0) g_scan.lineart = g_scan.lineart2 = 1;
    qss_copy(g_scan.mode, sizeof g_scan.mode, kMode[p.wColorMode]);
    a.color = p.wColorMode;
    // A resolution above 3600 is skipped without an error, so this step then sends no resolution
    // to the device.
    if (p.wResolution <= 3600) {
        const int r = p.wResolution;
        int scan = r;
        g_scan.req_resolution = r;
        if (g_qss.vtm_group && !g_qss.vtm2_group) {
            // On this device group a request for 200 is scanned at 300, while req_resolution keeps
            // the 200 the caller asked for.
            if (r == 200) scan = 300;
            set_word(OPTION_IDX_OVERSCAN, r == 150 ? 0 : 1);
        }
        g_scan.scan_resolution = g_scan.scan_resolution_work = scan;
        char text[16];
        snprintf(text, sizeof text, "%d", scan);
        apply_option_text(g_qss.sane, op_index[OPTION_IDX_RESOLUTION], text);
    }
    // The area comes in 1/300 inch and goes out in whole millimetres, cut and not rounded: 2550
    // gives 215.9 and is sent as 215, 150 gives 12.7 and is sent as 12.
    const uint32_t area[4] = {p.dwLeft, p.dwTop, p.dwRight, p.dwBottom};
    const int area_idx[4] = {OPTION_IDX_TL_X, OPTION_IDX_TL_Y, OPTION_IDX_BR_X, OPTION_IDX_BR_Y};
    for (int i = 0; i < 4; ++i) {
        char text[24];
        snprintf(text, sizeof text, "%d", (int)(area[i] * 25.4 / 300));
        if (op_index[area_idx[i]]) apply_option_text(g_qss.sane, op_index[area_idx[i]], text);
    }
    // Position is the record's format number and the value is the SDK's own, so PDF, number 3,
    // becomes 6.
    static const int kFormat[4] = {0, 1, 2, 6};
    static const char *const kFormatText[4] = {"jpeg", "bmp", "tif", "multi-pdf"};
    if (p.wFileFormat < 0 || p.wFileFormat > 3) {
        QSS_LOG("ERR wFileFormat only support JPG, BMP, TIF and PDF\n");
        return VTM2_RESULT_PARAM;
    }
    g_scan.imagefmt = a.format = kFormat[p.wFileFormat];
    qss_copy(g_scan.imagefmt_text, sizeof g_scan.imagefmt_text, kFormatText[p.wFileFormat]);
    QSS_LOG("Set imagefmt: %d\n", g_scan.imagefmt);

    a.front = p.szFileName;
    a.rear = p.szFileNameneg;
    QSS_LOG("scanParam->szFileName(%s)\n", a.front.c_str());
    QSS_LOG("scanParam->szFileNameneg(%s)\n", a.rear.c_str());
    // The front name decides folder and merged name when the front is scanned; the rear name
    // serves for a rear-only scan.
    const std::string &named = front_used ? a.front : a.rear;
    const size_t slash = named.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
    const std::string file = slash == std::string::npos ? named : named.substr(slash + 1);
    qss_copy(g_scan.savepath, sizeof g_scan.savepath, folder.c_str());
    QSS_LOG("fpath: %s\n", folder.c_str());
    QSS_LOG("g_szFilePath: %s\n", g_scan.savepath);
    const size_t dot = file.rfind('.');
    // Cuts at the last dot: scan.1.jpg gives scan.1, and a name without a dot is kept whole.
    a.merged = dot == std::string::npos ? file : file.substr(0, dot);
    QSS_LOG("fname: %s\n", file.c_str());
    QSS_LOG("g_szOutFileName: %s\n", a.merged.c_str());
    a.set = true;

    // The record holds gamma in hundredths: 100 gives 1.0 and 220 gives 2.2.
    g_scan.gamma = (float)(p.ImageParam.iGamma / 100.0);
    g_scan.thumbnail = 0;
    g_narrow = p.bNarrowPaper ? 1 : 0;
    // Brightness and contrast outside -100 to 100 are ignored, not clamped: a brightness of 150
    // leaves the current setting in place.
    if (p.ImageParam.iBrightness >= -100 && p.ImageParam.iBrightness <= 100)
        g_scan.brightness = g_scan.brightness_req = p.ImageParam.iBrightness;
    if (p.ImageParam.iContrast >= -100 && p.ImageParam.iContrast <= 100)
        g_scan.contrast = g_scan.contrast_req = p.ImageParam.iContrast;
    QSS_LOG("ImageParam.iGamma(%d) gf_Gamma(%f)\n", p.ImageParam.iGamma, (double)g_scan.gamma);
    if (p.wJpegQuality <= 100) {
        g_scan.quality = p.wJpegQuality;
        g_scan.quality_given = 1;
    }
    g_scan.swdeskew = p.iSwDeskew;
    QSS_LOG("Set swdeskew: %d\n", g_scan.swdeskew);
    // Has to come after the resolution step, which can switch overscan on at 300; the paper check
    // scans at 300 and needs it off.
    if (g_check.load() || a.front == kOldCheckFront || a.front == kOldCheckRear) set_word(OPTION_IDX_OVERSCAN, 0);

    g_scan.autodensity = p.iAutoDensity;
    QSS_LOG("Set autodensity: %d\n", g_scan.autodensity);
    // The record's value is a plain switch here: a non-zero number selects 7. The border fill
    // below does the same with 2.
    g_scan.remove_blankpage = p.iBlankRemoval ? 7 : 0;
    g_scan.remove_blankpage_used = g_scan.remove_blankpage > 0;
    QSS_LOG("Set remove-blankpage: %d\n", g_scan.remove_blankpage);
    g_scan.remove_background = p.iBackgroundRemoval;
    QSS_LOG("Set remove-background: %d\n", g_scan.remove_background);
    g_scan.remove_punchhole = p.iPunchHoleRemoval;
    QSS_LOG("Set remove-punchhole: %d\n", g_scan.remove_punchhole);
    g_scan.autoenhance = p.iAutoEnhance;
    QSS_LOG("Set autoenhance: %d\n", g_scan.autoenhance);
    g_scan.character_enhancement = p.iCharEnhance;
    QSS_LOG("Set character-enhancement: %d\n", g_scan.character_enhancement);
    g_scan.borderfill = p.iBorderFill ? 2 : 0;
    QSS_LOG("Set borderfill: %d\n", g_scan.borderfill);

    set_text(OPTION_IDX_AUTO_EJECT_PAPER, "Off");
    g_scan.vtm_barcode_mode = p.iBarcodeMode;
    // Barcode mode 1 gives class 0 and mode 2 gives class 1; other modes, including 0 for no
    // barcodes, give class 2.
    const int cls = p.iBarcodeMode == 1 ? 0 : p.iBarcodeMode == 2 ? 1 : 2;
    SetBarcodeType(cls);
    QSS_LOG("Set SetBarcodeType(%d)\n", cls);
    set_word(OPTION_IDX_DOUBLE_FEED, p.iMultiFeed);
    QSS_LOG("[@%d] set multifeed idx:%d\n", __LINE__, op_index[OPTION_IDX_DOUBLE_FEED]);
    g_scan.multifeed = p.iMultiFeed;
    {
        std::lock_guard<std::mutex> g(g_applied_lock);
        // Last step on purpose: the earlier returns leave the previous record in force, and the
        // pipeline cannot see a half-filled one.
        g_applied = a;
    }
    return 0;
}

// Scans one sheet and returns when the batch has ended. StatusRet gets the status before the scan
// and then the one after it; if the second read fails, the first value stays.
extern "C" QSS_API VTM2_RESULT QSS_VTM2_Scan(int32_t *StatusRet, VTM_SCAN_PARAM param) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_Scan");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    if (StatusRet) *StatusRet = 0;
    int32_t status = 0;
    int led = 0;
    int mret = device_status(&status, &led);
    if (mret != 0) return mret;
    if (StatusRet) *StatusRet = status;
    Sensor s;
    // The sensor words are read only for narrow paper, the one case in which vtm_scan_allowed
    // looks at them.
    const bool sensor_ok = param.bNarrowPaper ? read_sensor(s) == 0 : true;
    if (!vtm_scan_allowed(param, led, sensor_ok, s.w, status)) {
        QSS_LOG("IsPaperScanCondition not allowed StatusRet(%d)\n", status);
        return VTM2_RESULT_FAIL;
    }
    QSS_LOG("IsPaperScanCondition allowed StatusRet(%d)\n", status);
    const std::string work = terminal_work_folder();
    if (!work.empty()) {
        // Removes the image copies of the previous sheet, so a barcode read after this scan does
        // not find them.
        unlink((work + "/BarcodeRecognizeFront.jpg").c_str());
        unlink((work + "/BarcodeRecognizeRear.jpg").c_str());
    }
    mret = VTM2_SetProperty(nullptr, param);
    if (mret != 0) {
        QSS_LOG("[%s][%s][%d] VTM2_SetProperty mRet(%d)\n", __FILE__, __func__, __LINE__, mret);
        return mret;
    }
    // Testing for a running batch and marking this one as running happen under one lock; otherwise
    // two callers could both pass the test and start.
    pthread_mutex_lock(&g_qss.running_lock);
    if (qss_batch_running()) {
        pthread_mutex_unlock(&g_qss.running_lock);
        return VTM2_RESULT_FAIL;
    }
    // The old tables are freed only when this scan is certain to start, so a refusal because of a
    // running batch keeps them.
    free_side_barcode_tables();
    g_batch.running = 1;
    pthread_mutex_unlock(&g_qss.running_lock);
    const int code = terminal_run_batch();
    QSS_LOG("[%s][%s][%d] do_scan qvxss_ret(%d)\n", __FILE__, __func__, __LINE__, code);
    mret = map_batch(code);
    if (mret == 0) QSS_LOG("Scan Scan success\n");
    // Read while the batch still counts as running, so another scan cannot start before the status
    // is taken.
    device_status(StatusRet);
    pthread_mutex_lock(&g_qss.running_lock);
    g_batch.running = 0;
    pthread_mutex_unlock(&g_qss.running_lock);
    QSS_LOG("[%s][%s][%d] Exit QSS_VTM2_Scan mRet(%d) StatusRet(%d)\n", __FILE__, __func__, __LINE__, mret,
            StatusRet ? *StatusRet : 0);
    return mret;
}

/* ---- Paper width -------------------------------------------------------------------- */

namespace {

// Scans a short strip, works out the width in millimetres from its pixels, then returns the sheet.
// The width stays 0 when the scan or the reading of the strip fails.
int check_paper(uint16_t *width, int32_t *StatusRet) {
    *width = 0;
    const std::string work = terminal_work_folder();
    if (work.empty()) return VTM2_RESULT_FAIL;
    const std::string front = work + "/CheckPaperFront", rear = work + "/CheckPaperRear";
    VTM_SCAN_PARAM p;
    // Fields not set below are 0, which means no barcodes, normal paper and no forward scan, so
    // the ordinary status rule applies.
    memset(&p, 0, sizeof p);
    p.wSource = 0;
    p.wColorMode = 2;
    p.wResolution = 300;
    // In 1/300 inch, so the strip is 8.5 inches wide and half an inch high.
    p.dwRight = 2550;
    p.dwBottom = 150;
    p.wFileFormat = 0;
    qss_copy(p.szFileName, sizeof p.szFileName, (front + ".pnm").c_str());
    qss_copy(p.szFileNameneg, sizeof p.szFileNameneg, (rear + ".pnm").c_str());
    p.ImageParam.iGamma = 100;
    p.wJpegQuality = 75;
    p.iSwDeskew = 1;
    int rc = QSS_VTM2_Scan(StatusRet, p);
    if (rc == 0) {
        IL_IMAGE img = nullptr;
        int format = IL_FORMAT_JPEG;
        // The record names a .pnm file but asks for format 0, JPEG, so the strip is looked up
        // under the same base with .jpg.
        const std::string jpg = front + ".jpg";
        const int il = IL_ReadImage(&img, jpg.c_str(), &format, 0, 1, 0, nullptr, nullptr);
        // The resolution is the divisor below, so 0 is ruled out first. 2480 pixels at 300 per
        // inch give 209.97, reported as 209.
        if (il == 0 && img && img->block->xres > 0) {
            *width = (uint16_t)(img->block->width * 25.4 / img->block->xres);
            QSS_LOG("wPaperSizeWidth %d!!\n", *width);
        } else {
            fprintf(stderr, "IL_ReadImage %s Error!! ilResult(%d)\n", jpg.c_str(), il);
            QSS_LOG("IL_ReadImage %s Error!!\n", jpg.c_str());
        }
        if (img) IL_FreeImage(img);
    }
    /* The device's own pause before the strip files go and the sheet returns. */
    sleep_ms(1000);
    for (const char *ext : {".pnm", ".jpg"}) {
        for (const std::string *base : {&front, &rear}) {
            const std::string f = *base + ext;
            QSS_LOG("[%s][%s][%d] unlink(%s) ret(%d)\n", __FILE__, __func__, __LINE__, f.c_str(), unlink(f.c_str()));
        }
    }
    VTM_DEVICE_PARAM eject;
    memset(&eject, 0, sizeof eject);
    eject.Type = VTM_DEVICE_PARAM_EJECT;
    eject.info.Eject.Type = VTM_EJECT_TYPE_BACKWARD;
    // Runs after a failed scan as well, and its code replaces that of the scan. A failed scan
    // therefore shows as a width of 0.
    rc = QSS_VTM2_SetDeviceParam(eject, StatusRet);
    sleep_ms(1000);
    return rc;
}

}  // namespace

extern "C" QSS_API VTM2_RESULT QSS_VTM2_CheckPaperSize(uint16_t *widthMm, int32_t *StatusRet) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_CheckPaperSize");
    if (guard()) {
        QSS_LOG("CheckPaperSize OpenScanner failed\n");
        return VTM2_RESULT_NOT_OPEN;
    }
    uint16_t width = 0;
    // Set around the one call, with no return in between, so a finished check does not leave
    // overscan off for later scans.
    g_check = 1;
    int rc = check_paper(&width, StatusRet);
    g_check = 0;
    // Written on failure too, where it can be 0, so the return code alone does not tell whether a
    // width was measured.
    if (widthMm) *widthMm = width;
    if (rc == 0) {
        rc = device_status(StatusRet);
        QSS_LOG(rc == 0 ? "CheckPaperSize success\n" : "CheckPaperSize failed\n");
    }
    QSS_LOG("CheckPaperSize return mRet(%d) StatusRet(%d)\n", rc, StatusRet ? *StatusRet : 0);
    return rc;
}

/* ---- Calibration, firmware, versions ------------------------------------------------ */

extern "C" QSS_API VTM2_RESULT QSS_VTM2_DoCalibration(int32_t *StatusRet) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_DoCalibration");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    const int ret = QSS_DoCalibration();
    // Gives the device a moment after calibration before its status is asked for. A failed status
    // read does not change the result.
    sleep_ms(300);
    device_status(StatusRet);
    const int mret = map_batch(ret);
    QSS_LOG("VTM2_DoCalibration(), ret:%d > mRet(%d) StatusRet(%d)\n", ret, mret, StatusRet ? *StatusRet : 0);
    return mret;
}

extern "C" QSS_API VTM2_RESULT QSS_VTM2_UpgradeFirmware(void) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_UpgradeFirmware");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    fetch_options_if_needed();
    // Stands for a missing option or handle, so both end in the general failure without a call to
    // the device.
    SANE_Status st = SANE_STATUS_UNSUPPORTED;
    // The option is triggered by the set action itself and carries no value, hence the null
    // pointer.
    if (op_index[OPTION_IDX_UPDATING_FW] && g_qss.sane)
        st = sane_control_option(g_qss.sane, op_index[OPTION_IDX_UPDATING_FW], SANE_ACTION_SET_VALUE, nullptr, nullptr);
    QSS_LOG("set sane_control_option(updating-fw) return status(%d)\n", (int)st);
    return st == SANE_STATUS_GOOD ? 0 : VTM2_RESULT_FAIL;
}

// Fills what can be read and puts a fixed text where it cannot: NONE for the firmware, empty for
// the backend, 0 for the serial number. A missing part is not an error.
extern "C" QSS_API VTM2_RESULT QSS_VTM2_GetVersionInfo(VTM_VERSION_INFO *info) {
    QSS_LOG("Call %s() \n", "QSS_VTM2_GetVersionInfo");
    if (guard()) return VTM2_RESULT_NOT_OPEN;
    if (!info) return VTM2_RESULT_PARAM;
    fetch_options_if_needed();
    memset(info, 0, sizeof *info);
    std::string fw, be;
    if (!op_index[OPTION_IDX_FWVER] || read_option_text(op_index[OPTION_IDX_FWVER], fw) != SANE_STATUS_GOOD) fw = "NONE";
    qss_copy(info->szFirmware, sizeof info->szFirmware, fw.c_str());
    SANE_Status st = SANE_STATUS_UNSUPPORTED;
    if (op_index[OPTION_IDX_BEVER]) st = read_option_text(op_index[OPTION_IDX_BEVER], be);
    QSS_LOG("[@%d] %s OPTION_IDX_BEVER status[%d]\n", __LINE__, "QSS_VTM2_GetVersionInfo", (int)st);
    qss_copy(info->szBackend, sizeof info->szBackend, st == SANE_STATUS_GOOD ? be.c_str() : "");
    qss_copy(info->szSdk, sizeof info->szSdk, "2.5.9");
    SCAN_INFO_EX list[QSS_MAX_DEVICES];
    memset(list, 0, sizeof list);
    // The result is not checked: the list was zeroed, so after a failed call that wrote nothing
    // the serial number is empty and becomes 0.
    QSS_GetDeviceListEx(list);
    char serial[17];
    qss_copy(serial, sizeof serial, list[0].serial_number);
    qss_copy(info->szSerial, sizeof info->szSerial, serial[0] ? serial : "0");
    return 0;
}

// Logs the progress record and keeps its file name in g_scan.filename_format; a record without a
// name leaves that field empty.
extern "C" QSS_API void VTM2_CallbackFunc(CB_INFO info) {
    // The name may fill its field without a NUL, so its length is bounded here and the later steps
    // use n.
    const size_t n = strnlen(info.szFileName, sizeof info.szFileName);
    if (n)
        QSS_LOG("[Callback]Counter: %d, Status: %d, EffectivePages: %d, File: %.*s\n", info.Counter, info.Status,
                info.EffectivePages, (int)n, info.szFileName);
    else
        QSS_LOG("[Callback]Counter: %d, Status: %d, EffectivePages: %d\n", info.Counter, info.Status,
                info.EffectivePages);
    g_scan.filename_format[0] = '\0';
    if (n) qss_copy(g_scan.filename_format, sizeof g_scan.filename_format, std::string(info.szFileName, n).c_str());
}

// Sets the three speeds on devices of the vtm group. The backward speed comes from its own
// argument, not from the record.
extern "C" QSS_API int QSS_VTM_DoSpeed(VTM_SPEED speeds, int32_t iRejectSpeed) {
    if (int rc = qss_guard_open()) return rc;
    if (!g_qss.vtm_group) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    fetch_options_if_needed();
    if (raw_paper_state() == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    QSS_LOG("Call %s()\n", "QSS_VTM_DoSpeed");
    // The results of the three settings are not checked, so a speed the device refuses still ends
    // in 0.
    set_word(OPTION_IDX_FWD_EJECT_SPEED, speeds.iFejectSpeed);
    set_word(OPTION_IDX_BWD_EJECT_SPEED, iRejectSpeed);
    set_word(OPTION_IDX_PAPER_FEEDING_SPEED, speeds.iFeedSpeed);
    return 0;
}
