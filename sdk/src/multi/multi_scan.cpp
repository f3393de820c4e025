/* Scanning and merging with a handle: the shared batch and page pipeline run
 * in the handle's context, one batch at a time in each backend family.
 *
 *   QSS_MultiScan, QSS_MultiStopScan
 *   QSS_MultiMergeImg, QSS_MultiMergeImgEx
 *   multi_stop_batch_and_wait   close and release of a scanning handle */
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "merge/qss_merge.h"
#include "multi/multi_internal.h"

namespace {

/* SANE backend names of the maker's five families, in order. */
const char *const kFamilies[5] = {"qvxadf", "qvxflat", "qvxsheet", "qvxterm", "qvxoem"};
/* One batch at a time in each family; a stop of the waiting handle ends its wait. */
struct Family {
    // Guards busy and pairs with cv. A thread that already holds a handle's state_lock may take
    // it, as multi_stop_batch_and_wait does through wake_family_waiter, so state_lock must not be
    // taken while holding it.
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
};
// Indexed by the result of multi_family_of, so its order has to match kFamilies.
Family g_families[5];

// Sensor states that refuse a new batch with 403; after a batch that ended in a jam, the same
// states turn the result into -400.
bool vtm_sensor_blocks(int s) { return s == 8 || s == 9 || s == 14 || s == 15; }

// Clearing the flag also wakes multi_stop_batch_and_wait, which sleeps on scan_cv until it reads
// 0.
void set_scanning(ScanConf *c, int value) {
    std::lock_guard<std::mutex> g(c->state_lock);
    c->scanning = value;
    if (!value) c->scan_cv.notify_all();
}

// Returns false when a stop ended the wait while another batch still had the family. A negative
// index means the device name matched no family, so there is nothing to wait for.
bool take_family(ScanConf *c, int family) {
    if (family < 0) return true;
    Family &f = g_families[family];
    {
        std::unique_lock<std::mutex> g(f.m);
        f.cv.wait(g, [&] { return !f.busy || c->stop.load(); });
        if (f.busy) return false;
        f.busy = true;
    }
    QSS_LOG("%s() family %s taken by hDevHandle %p\n", "QSS_MultiScan", kFamilies[family], (void *)c);
    return true;
}

// Formats 4 to 7 pass. Any non-zero result of qss_merge_pages is folded into QVXSS_ERRCODE_FAIL.
int merge_in_context(ScanConf *c, const char *fileList, char *outFile, int format, const char *lang, CB_INFO *tmpl,
                     int flag) {
    if (format < 4 || format > 7) {
        QSS_LOG("Call %s() ERROR!! File Format only support pdf and ofd!!\n", "QSS_MultiMergeImgEx");
        return QVXSS_ERRCODE_FORMAT_NOT_SUPPORT;
    }
    ContextScope scope(&c->ctx);
    if (!tmpl) c->batch.saved_count = -1;
    return qss_merge_pages(fileList, outFile, format, lang ? lang : "", tmpl, flag, true) == 0 ? 0
                                                                                             : QVXSS_ERRCODE_FAIL;
}

}  // namespace

// Compares prefixes, so a device named "qvxsheet:1" gives 2. A null or unmatched name gives -1,
// which take_family and give_family accept as "no family".
int multi_family_of(const char *devname) {
    for (int i = 0; i < 5; ++i) {
        size_t n = strlen(kFamilies[i]);
        if (devname && strncmp(devname, kFamilies[i], n) == 0) return i;
    }
    return -1;
}

static void give_family(int family) {
    if (family < 0) return;
    Family &f = g_families[family];
    {
        std::lock_guard<std::mutex> g(f.m);
        f.busy = false;
    }
    // Wakes every waiter, because each one tests its own handle's stop as well as busy; the first
    // to get the lock takes the family.
    f.cv.notify_all();
}

/* Wakes a batch of `c` waiting for its family so it sees the stop. */
static void wake_family_waiter(ScanConf *c) {
    const int family = multi_family_of(c->devname);
    if (family < 0) return;
    Family &f = g_families[family];
    // The stop flag is set without this mutex. Taking it here means the waiter has either not
    // tested its condition yet or is already asleep, so the wake cannot fall between the two.
    std::lock_guard<std::mutex> g(f.m);
    f.cv.notify_all();
}

// Must run on another thread than the batch, since the batch itself has to clear scanning. With
// nothing running it returns without setting the stop flags. Calibration sets scanning too, so it
// is waited for as well.
void multi_stop_batch_and_wait(ScanConf *c) {
    std::unique_lock<std::mutex> g(c->state_lock);
    if (!c->scanning) return;
    c->stop = 1;
    c->batch.stop = 1;
    if (c->sane && c->dev.scanning.load()) sane_cancel(c->sane);
    wake_family_waiter(c);
    // The wait releases state_lock, which set_scanning needs to clear the flag.
    c->scan_cv.wait(g, [&] { return c->scanning == 0; });
}

int multi_device_resolution(ScanConf *c) {
    multi_fetch_options(c);
    if (!c->opt[MO_RESOLUTION] || !c->sane) return 0;
    const SANE_Option_Descriptor *d = sane_get_option_descriptor(c->sane, c->opt[MO_RESOLUTION]);
    SANE_Word w = 0;
    if (!d || multi_read_word(c, MO_RESOLUTION, &w) != SANE_STATUS_GOOD) return 0;
    // A fixed-point value is rounded to the nearest whole number: 299.6 becomes 300.1 and is cut
    // to 300. An unreadable or out-of-range resolution is reported as 0.
    int dpi = d->type == SANE_TYPE_FIXED ? (int)(SANE_UNFIX(w) + 0.5) : (int)w;
    return dpi > 0 && dpi < 100000 ? dpi : 0;
}

void multi_keep_side_path(ScanConf *c, int side, const char *path) {
    if (!c->vtm_group || side < 0 || side > 1) return;
    // QSS_MultiVTM_BarcodeRead copies these paths under the same lock, so it cannot read a
    // half-written one.
    std::lock_guard<std::mutex> g(c->side_lock);
    qss_copy(c->side_path[side], sizeof c->side_path[side], path);
}

// One 20 ms step of waiting: true means automatic scanning is still on and nothing asked for a
// stop. The conditions are tested again after the sleep to catch a change made during it.
bool multi_wait_for_paper(ScanConf *c) {
    if (c->vtm_group || c->s.autoscan.load() != 1 || c->stop.load() || c->batch.stop.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c->s.autoscan.load() == 1 && !c->stop.load() && !c->batch.stop.load();
}

bool multi_stopping(ScanConf *c) { return c->stop.load() != 0; }

// The request is picked up by m_auto_scan, which reopens the device before its next batch.
void multi_cancelled_page(ScanConf *c) {
    if (c->model3) c->reset_pending = 1;
}

int multi_merge_page(ScanConf *c, const char *list, char *doc, int format, CB_INFO *tmpl) {
    return merge_in_context(c, list, doc, format, c->s.lang, tmpl, 1);
}

extern "C" QSS_API int QSS_MultiScan(ScanConf **handle) {
    QSS_LOG("Call %s() \n", "QSS_MultiScan");
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    {
        std::lock_guard<std::mutex> g(c->state_lock);
        /* A second batch is refused before the device is asked anything. */
        if (c->scanning) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    }
    const int paper = multi_paper_code(c.get());
    // A device that cannot report its paper state is still allowed to scan.
    if (paper != QVXSS_ERRCODE_PAPER_STATUS_READY && paper != QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT) return paper;
    if (c->vtm_group) {
        int s = multi_sensor_state(c.get());
        if (vtm_sensor_blocks(s)) return 403;
        if (s == 11) return -397;
    }
    if (!c->s.savepath[0]) return QVXSS_ERRCODE_INVALID_PARAM;
    {
        ContextScope scope(&c->ctx);
        if (!filename_prefix_is_safe()) {
            QSS_LOG("filename-format would leave the save folder\n");
            return QVXSS_ERRCODE_INVALID_PARAM;
        }
    }
    {
        std::lock_guard<std::mutex> g(c->state_lock);
        // The first test gave up the lock before the device was asked, so two callers can both get
        // past it. Testing and setting under one lock lets just one of them go on.
        if (c->scanning) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
        c->scanning = 1;
        // Cleared under the same lock that sets scanning, so a stop from multi_stop_batch_and_wait
        // comes after it and is not wiped out.
        c->stop = 0;
    }
    const int family = multi_family_of(c->devname);
    if (!take_family(c.get(), family)) {
        // Without this, a thread in multi_stop_batch_and_wait would go on waiting.
        set_scanning(c.get(), 0);
        return QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING;
    }
    int result;
    {
        ContextScope scope(&c->ctx);
        c->batch.running = 1;
        c->effective_pages = 0;
        {
            std::lock_guard<std::mutex> g(c->side_lock);
            // Drops the pages of the previous batch, so a barcode read does not pick them up.
            c->side_path[0][0] = c->side_path[1][0] = '\0';
        }
        result = qss_run_batch(4);
        c->batch.running = 0;
        QSS_LOG("[@%d] %s ret_scan:%d\n", __LINE__, "QSS_MultiScan", result);
        if (c->vtm_group && result == QVXSS_ERRCODE_PAPER_STATUS_JAM)
            result = vtm_sensor_blocks(multi_sensor_state(c.get())) ? -400 : QVXSS_ERRCODE_PAPER_STATUS_JAM;
        const int fmt = c->s.imagefmt;
        // Only a batch that ended with 0 is merged, and the merge result then replaces it. Formats
        // 6 and 7 pass merge_in_context but are not merged here.
        if (result == 0 && (fmt == 4 || fmt == 5)) {
            QSS_LOG("[@%d] %s call QSS_MultiMergeImg()\n", __LINE__, "QSS_MultiScan");
            std::string list = merge_list_text();
            char outname[1024];
            qss_copy(outname, sizeof outname, free_document_name(c->batch.output_name, fmt).c_str());
            result = merge_in_context(c.get(), list.c_str(), outname, fmt, c->s.lang, nullptr, 1);
        }
        QSS_LOG("[@%d] %s ret:%d\n", __LINE__, "QSS_MultiScan", result);
        end_channel_clear();
    }
    // The family is released before scanning is cleared, so whoever waited for this batch finds
    // the family already given back.
    give_family(family);
    set_scanning(c.get(), 0);
    return result;
}

// Asks the batch to stop and returns without waiting for it. The handle's own stop flag is left
// alone, so m_auto_scan keeps running.
extern "C" QSS_API int QSS_MultiStopScan(ScanConf **handle) {
    MultiHold c(handle);
    if (int rc = multi_guard_open(c.get())) return rc;
    c->batch.stop = 1;
    if (c->sane && c->dev.scanning.load()) {
        QSS_LOG("Canceling scan!!");
        sane_cancel(c->sane);
    }
    return 0;
}

extern "C" QSS_API int QSS_MultiMergeImgEx(ScanConf **handle, const char *fileList, char *outFile, int format,
                                           char *langList, CB_INFO *cbTemplate, int flag) {
    QSS_LOG("Call %s() \n", "QSS_MultiMergeImgEx");
    MultiHold c(handle);
    // Merging works on files, so an initialised handle is enough and the open-device guard is not
    // used.
    if (!c || !c->initialised) return QVXSS_ERRCODE_NO_INIT;
    return merge_in_context(c.get(), fileList, outFile, format, langList, cbTemplate, flag);
}

extern "C" QSS_API int QSS_MultiMergeImg(ScanConf **handle, const char *fileList, char *outFile, int format,
                                         char *langList, CB_INFO *cbTemplate) {
    return QSS_MultiMergeImgEx(handle, fileList, outFile, format, langList, cbTemplate, 1);
}
