/* Scan batch: QSS_Scan runs one batch on the caller's thread as the
 * dispatcher of the page workers; QSS_StopScan ends it.
 *
 *   QSS_Scan, QSS_StopScan   exported batch control
 *   MQ_worker                learns how the acquisition ended
 *   dispatch_pages           queue -> page workers, bounded by the worker slots
 *   free_memory              available physical memory in bytes
 *   keep_page_memory         page buffers kept from page to page, handed back at the end */
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "batch/qss_batch.h"
#include "camera/cam_internal.h"
#include "terminal/terminal.h"
#include "merge/qss_merge.h"

namespace {

constexpr unsigned long long kLowMemory = 1048576ULL;

/* A page's buffers (tens of megabytes) are what the next page asks for.
 * Handed back to the kernel when a page ends, every page pays for mapping
 * and clearing them afresh, more than the steps cost: batches keep them on
 * the heap, and each batch's end hands what is free back. The thresholds stay
 * (putting fixed values back would end glibc's own adjustment for good), and
 * batches side by side set the same values. */
struct KeptPageMemory {
    KeptPageMemory() {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~KeptPageMemory() { malloc_trim(0); }
};

void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

/* Takes a worker slot; every worker gives its slot back when it ends. */
void take_slot(void) {
    if (!g_batch.slots_ok) return;
    while (sem_wait(&g_batch.slots) != 0 && errno == EINTR) {
    }
}

/* Stores what an end message says; true for an end message. */
bool take_end_message(const std::string &text) {
    if (text.compare(0, 5, "#EXIT") != 0) return false;
    if (text.size() > 5) g_batch.error_exit = 1;
    if (qss_dev().batch_status.load() != 2) qss_dev().batch_status = text.size() > 6 ? atoi(text.c_str() + 6) : 0;
    QSS_LOG("g_iScanStatus: %d\n", qss_dev().batch_status.load());
    if (!g_batch.error_exit.load()) g_batch.exit_flag = 1;
    QSS_LOG("received #EXIT\n");
    ip_queue_wake();
    return true;
}

void dispatch_pages(bool read_end) {
    for (;;) {
        if (qss_dev().fastpoll_group) sleep_ms(10);
        /* A stop ends the acquisition only: every page it fully delivered
         * is processed and reported. */
        QSS_IP_ITEM item;
        if (getCurrentIPQueue(&item)) {
            if (free_memory() <= kLowMemory) {
                QSS_LOG("Available free mem less than %d\n", 1048576);
                for (int i = 0; i < 20 && !g_batch.stop.load(); ++i) sleep_ms(50);
                continue;
            }
            take_slot();
            if (do_IPprocessing(&item) != 0) {
                /* No worker: the page still settles its turn and frees its slot. */
                fail_undispatched_page(&item, QVXSS_ERRCODE_FAIL);
                if (g_batch.slots_ok) sem_post(&g_batch.slots);
            } else if (g_scan.recognize_type == 3 && fulltext_queue_push) {
                fulltext_queue_push(item);
            }
            popIPQueue();
            sleep_ms(1);
            continue;
        }
        /* The end flags are set after the last page was queued: check the
         * queue again before leaving. */
        if (g_batch.error_exit.load() && ip_queue_count() == 0) {
            g_batch.exit_flag = 1;
            break;
        }
        if (g_batch.exit_flag.load() && ip_queue_count() == 0) break;
        if (read_end) {
            /* No reader thread: the dispatcher takes the end message itself. */
            std::string text;
            if (end_channel_take(text, 100)) take_end_message(text);
            continue;
        }
        ip_queue_wait(100);
    }
    QSS_LOG("close fork loop\n");
}

void wait_workers(int count) {
    if (!g_batch.slots_ok) return;
    for (;;) {
        int v = 0;
        sem_getvalue(&g_batch.slots, &v);
        if (v >= count) break;
        sleep_ms(qss_dev().fastpoll_group ? 30 : 100);
    }
    int rc = sem_destroy(&g_batch.slots);
    g_batch.slots_ok = 0;
    QSS_LOG("sem_destroy:%d\n", rc);
}

void set_running(int value) {
    pthread_mutex_lock(&qss_dev().running_lock);
    g_batch.running = value;
    pthread_mutex_unlock(&qss_dev().running_lock);
}

}  // namespace

bool qss_batch_running(void) { return g_batch.running.load() != 0; }

unsigned long long free_memory(void) {
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages < 0 || size < 0) return ~0ULL;
    return (unsigned long long)pages * (unsigned long long)size;
}

void *MQ_worker(void *) {
    QSS_LOG("[%s][%d] MQ_worker\n", "MQ_worker", __LINE__);
    QSS_LOG("[%s][%d] msgqIdP(%d) fExit(%d)\n", "MQ_worker", __LINE__, 0, g_batch.exit_flag.load());
    for (int count = 0;; ++count) {
        std::string text;
        if (!end_channel_take(text, 100)) {
            /* The acquisition always sends its end; this only guards a fault. */
            if (g_batch.acq_done.load() && !end_channel_take(text, 0)) {
                if (qss_dev().batch_status.load() != 2) qss_dev().batch_status = g_batch.acq_code.load();
                g_batch.exit_flag = 1;
                ip_queue_wake();
                break;
            }
            if (text.empty()) continue;
        }
        QSS_LOG("[%s][%d] msgbuf.result(%s) count(%d)\n", "MQ_worker", __LINE__, text.c_str(), count);
        if (take_end_message(text)) break;
    }
    QSS_LOG("[%s][%d] MQ_worker exit\n", "MQ_worker", __LINE__);
    return nullptr;
}

/* The flags, queue and end channel of a new batch. */
static void start_batch_state(void) {
    qss_dev().batch_status = 0;
    clear_turn_flags();
    g_batch.exit_flag = 0;
    g_batch.error_exit = 0;
    g_batch.stop = 0;
    g_batch.acq_done = 0;
    g_batch.acq_code = 0;
    createIPQueue();
    end_channel_clear();
}

int qss_run_batch(int workers) {
    start_batch_state();

    KeptPageMemory kept;
    g_batch.slot_count = workers;
    g_batch.slots_ok = sem_init(&g_batch.slots, 0, (unsigned)workers) == 0;
    if (!g_batch.slots_ok) QSS_LOG_T("Do IP create semaphore fail\n");

    pthread_t mq, scan;
    QSS_LOG("[%s][%d] create thread MQ_worker\n", "QSS_Scan", __LINE__);
    bool mq_ok = qss_thread_create(&mq, nullptr, MQ_worker, nullptr) == 0;
    QSS_LOG("[%s][%d] create thread MQ_worker done\n", "QSS_Scan", __LINE__);
    QSS_LOG("[%s][%d] create thread do_scan\n", "QSS_Scan", __LINE__);
    int scan_code = 0;
    bool scan_ok = qss_thread_create(&scan, nullptr, do_scan, &scan_code) == 0;
    if (!scan_ok) {
        QSS_LOG("[%s][%d] create thread do_scan fail\n", "QSS_Scan", __LINE__);
        qss_dev().batch_status = QVXSS_ERRCODE_FAIL;
        SendMQdoIP("#EXIT#-100");
        g_batch.acq_done = 1;
    }
    if (!mq_ok) QSS_LOG("[%s][%d] create thread MQ_worker fail\n", "QSS_Scan", __LINE__);
    dispatch_pages(!mq_ok);
    wait_workers(workers);
    if (scan_ok) pthread_join(scan, nullptr);
    if (mq_ok) pthread_join(mq, nullptr);

    g_batch.device_res = 0;

    int result = qss_dev().batch_status.load();
    /* Pages came, but none of them made it. */
    if (result == 0 && g_batch.pages_ok.load() == 0 && g_batch.pages_failed.load() > 0) result = g_batch.fail_code.load();
    return result;
}

int terminal_run_batch(void) {
    start_batch_state();
    KeptPageMemory kept;
    int code = 0;
    do_scan(&code);
    g_batch.device_res = 0;
    end_channel_clear();
    /* Pages came, but none of them made it. */
    if (code == 0 && g_batch.pages_ok.load() == 0 && g_batch.pages_failed.load() > 0) code = g_batch.fail_code.load();
    return code;
}

extern "C" QSS_API int QSS_Scan(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    QSS_LOG("Call %s()\n", "QSS_Scan");
    /* A running batch is answered before anything touches the device or the
     * state of that batch. */
    if (g_batch.running.load()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    if (qss_dev().camera_type && !qss_multi_variant()) return camera_scan_batch();
    if (!qss_dev().sane) return QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE;

    int p_status = check_paper_ready();
    QSS_LOG("[%s][%d] p_status(%d)\n", "QSS_Scan", __LINE__, p_status);
    if (p_status != QVXSS_ERRCODE_PAPER_STATUS_READY && p_status != QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT) return p_status;
    if (qss_dev().vtm_group) {
        int s = decode_sensor_state();
        if (s == 8 || s == 9 || s == 14 || s == 15) return 403;
        if (s == 11) return -397;
    }
    if (!g_scan.savepath[0]) return QVXSS_ERRCODE_INVALID_PARAM;
    if (!filename_prefix_is_safe()) {
        QSS_LOG("filename-format would leave the save folder\n");
        return QVXSS_ERRCODE_INVALID_PARAM;
    }

    pthread_mutex_lock(&qss_dev().running_lock);
    if (g_batch.running.load()) {
        pthread_mutex_unlock(&qss_dev().running_lock);
        return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    }
    g_batch.running = 1;
    pthread_mutex_unlock(&qss_dev().running_lock);

    if (install_sig_usr2() != 0) QSS_LOG("Can't catch SIGUSR1\n");
    int result = qss_run_batch(std::clamp(g_scan.multi_thread, 1, kMaxWorkers));
    QSS_LOG("[@%d] %s ret_scan:%d\n", __LINE__, "QSS_Scan", result);
    if (qss_dev().vtm_group && result == QVXSS_ERRCODE_PAPER_STATUS_JAM) {
        int s = decode_sensor_state();
        if (s == 8 || s == 9 || s == 14 || s == 15) result = -400;
    }
    if (g_scan.split > 0) split_reorder_pages();
    int fmt = g_scan.imagefmt;
    if (result == 0 && (fmt == 4 || fmt == 5 || fmt == 12 || fmt == 13)) {
        if ((fmt == 12 || fmt == 13) && !g_scan.lang[0]) qss_copy(g_scan.lang, sizeof g_scan.lang, "English");
        std::string list = merge_list_text();
        char outname[1024];
        /* The document never replaces one of another batch. */
        qss_copy(outname, sizeof outname, free_document_name(g_batch.output_name, fmt).c_str());
        result = QSS_MergeImg(list.c_str(), outname, fmt, g_scan.lang, nullptr);
    }
    end_channel_clear();
    set_running(0);
    if (g_scan.autoscan.load() == 0 &&
        (result == QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED || result == QVXSS_ERRCODE_SANE_STATUS_IO_ERROR)) {
        if (qss_dev().fastpoll_group)
            QSS_LOG("[%s][%d] skip reset scanner\n", "QSS_Scan", __LINE__);
        else
            QSS_ResetScanner();
    }
    QSS_LOG("(t=%d)[@%d] %s ret:%d\n", (int)time(nullptr), __LINE__, "QSS_Scan", result);
    return result;
}

extern "C" QSS_API int QSS_StopScan(void) {
    int rc = qss_guard_open();
    if (rc) return rc;
    /* The status first, so the end message of the cancelled batch keeps it. */
    qss_dev().batch_status = 2;
    if (g_batch.running.load()) g_batch.stop = 1;
    if (qss_dev().sane && qss_dev().scanning.load()) {
        QSS_LOG("Canceling scan!!");
        sane_cancel(qss_dev().sane);
    }
    /* While a batch runs the pages already delivered are still processed. */
    if (!g_batch.running.load()) resetIPQueue();
    ip_queue_wake();
    return 0;
}
