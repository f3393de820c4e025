/* Multi-device family internals: the per-handle record ScanConf, the registry
 * that hands records out and holds them during a call, the family's device
 * table and locks, and the per-handle option access. Nothing here is exported. */
#ifndef QSS_MULTI_INTERNAL_H
#define QSS_MULTI_INTERNAL_H

#include <pthread.h>
#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "batch/qss_batch.h"
#include "qss_internal.h"
#include "results/barcode_results.h"

/* Backend options of a handle, in this order (0 = the backend lacks it). */
enum MultiOpt {
    MO_RESOLUTION, MO_MODE, MO_SOURCE, MO_BRIGHTNESS, MO_CONTRAST, MO_OVERSCAN, MO_MANUAL_EJECT, MO_PAPER_SIZE,
    MO_FS_STATUS, MO_BS_STATUS, MO_CS_STATUS, MO_DS_STATUS, MO_PAPER_STATUS, MO_FIRMWARE_VER,
    MO_FWD_EJECT_SPEED, MO_BWD_EJECT_SPEED, MO_FEED_SPEED, MO_LED_STATUS, MO_SENSOR_STATUS, MO_CALIBRATE,
    MO_DOUBLE_FEED, MO_FEEDER_MODE, MO_LONGPAPER, MO_LENGTH_CONTROL, MO_MANUAL_FEED, MO_FEED_TIMEOUT,
    MO_FIT_TO_PAGE, MO_LANDSCAPE, MO_THRESHOLD, MO_AUTO_THRESHOLD, MO_HALFTONE, MO_AUTOSEPARATION,
    MO_WHITE_LEVEL, MO_NOISE_REDUCTION, MO_IMAGE_EMPHASIS, MO_GAMMA_TABLE, MO_RED_GAMMA, MO_GREEN_GAMMA,
    MO_BLUE_GAMMA, MO_LAMP_COLOR, MO_INVERSE, MO_MIRROR, MO_JPEG, MO_POWER_SAVE, MO_DROPOUT, MO_SWDESKEW,
    MO_SWCROP, MO_SWSKIP, MO_CALIBRATED, MO_BUTTON_STATUS, MO_DEVICE_STATUS, MO_DEFAULT_MAP, MO_TOP_OFFSET,
    MO_THUMBNAIL, MO_BACKEND_VER, MO_CHECK_UPDATE_FW, MO_UPDATING_FW, MO_COUNTER_TYPE, MO_DEF_COUNTER,
    MO_SCANNER_COUNTER, MO_CLEAN_COUNTER, MO_UDID, MO_SCANNER_SN, MO_DF_IMAGE_OUT, MO_CANCEL_SCAN,
    MO_AUTO_EJECT, MO_SCAN_COUNT,
    MO_COUNT
};
static_assert(MO_COUNT == 67, "option table of a handle");
extern const char *const kMultiOptionNames[MO_COUNT];

struct ScanConf {
    /* Life cycle (Part of the registry's rules: changed under `life`). */
    int initialised = 0, closed = 0, opened = 0;
    int options_fetched = 0;
    int vtm_group = 0, model3 = 0;
    int il_registered = 0, il_registered_ok = 0;
    char devname[128] = {0};   /* own copy: the family's table is rewritten by listings */
    SANE_Handle sane = nullptr;
    int opt[MO_COUNT] = {0};
    QSS_CALLBACK callback = nullptr;

    /* Settings, batch state and device of this handle: the context its
     * batch, page pipeline and merges run in. */
    ScanSettings s;
    BatchState batch;
    QssState dev;
    DeviceContext ctx{&s, &batch, &dev, this};
    int terminal_barcode = 0;
    int resolution = 0;
    std::atomic<int> reset_pending{0};  /* a cancelled page of a model-list-3 device */
    std::atomic<int> effective_pages{0};
    char side_path[2][1024] = {{0}, {0}};
    std::mutex side_lock;
    std::vector<QSS_BARCODE_INFO> side_results[2];

    /* Calls in progress; release waits for them. */
    int users = 0;
    std::condition_variable users_cv;

    /* State lock: the scanning flag; eject lock: the ejection-busy flag. */
    std::mutex state_lock, eject_lock;
    std::condition_variable scan_cv;  /* scanning went back to 0 */
    int scanning = 0;
    int ejecting = 0;
    std::atomic<int> acquiring{0};
    std::atomic<int> stop{0};

    /* Background threads, one of each, joined before the record goes. */
    pthread_t autoscan_thread{};
    int autoscan_started = 0;
    std::atomic<int> autoscan_alive{0};
    pthread_t button_thread{};
    int button_started = 0;
    std::atomic<int> button_alive{0};
};

/* ---- Registry ------------------------------------------------------------- */

/* The record of `handle` when the SDK handed it out and it is still live,
 * held until multi_release; null otherwise (nothing behind the pointer is read). */
ScanConf *multi_hold(ScanConf **handle);
void multi_release(ScanConf *c);
/* Holds a record for one call. */
class MultiHold {
public:
    explicit MultiHold(ScanConf **handle) : c_(multi_hold(handle)) {}
    ~MultiHold() {
        if (c_) multi_release(c_);
    }
    MultiHold(const MultiHold &) = delete;
    MultiHold &operator=(const MultiHold &) = delete;
    ScanConf *get() const { return c_; }
    ScanConf *operator->() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }

private:
    ScanConf *c_;
};

/* -99 / -98 guard of most calls: 0 when the record is initialised and open. */
int multi_guard_open(const ScanConf *c);

/* ---- Settings, options, status -------------------------------------------- */

void multi_reset_settings(ScanConf *c);
void multi_fetch_options(ScanConf *c);
SANE_Status multi_read_word(ScanConf *c, int idx, SANE_Word *value);
SANE_Status multi_read_text(ScanConf *c, int idx, std::string &text);
void multi_set_text(ScanConf *c, int idx, const char *text);
void multi_set_word(ScanConf *c, int idx, SANE_Word value);
/* Raw "paper-status" (the failing read's status instead), the paper-state
 * code of a batch check, the decoded sensor state. */
int multi_raw_paper(ScanConf *c);
int multi_paper_code(ScanConf *c);
int multi_sensor_state(ScanConf *c);

/* Background threads of a handle: stop flags cleared by the caller; these join. */
void multi_start_autoscan(ScanConf *c);
void multi_start_buttons(ScanConf *c);
void multi_join_threads(ScanConf *c);

/* The handle's device closed and opened again in the same record, settings
 * at their defaults: a reset that keeps the caller's pointer valid. */
int multi_reopen_device(ScanConf **handle);

/* Cancels a running batch of the handle and waits for its end. */
void multi_stop_batch_and_wait(ScanConf *c);

/* Backend families (one batch at a time in each). */
int multi_family_of(const char *devname);   /* 0..4, or -1 */

#endif
