/* Scan batch internals: the page queue between the acquisition thread and the
 * dispatcher, the in-process end-message channel, the batch-wide page state
 * the page workers share, and the entry points of the three batch threads.
 * Nothing here is exported. */
#ifndef QSS_BATCH_H
#define QSS_BATCH_H

#include <semaphore.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qss_internal.h"
#include "shared/page_files.h"

/* Page work item handed from the queue to a page worker. */
struct QSS_IP_ITEM {
    char path[1024];
    int32_t index;
};

/* ---- IP queue: 512-slot ring, at most 511 items ----------------------------- */

constexpr int kIpQueueSlots = 512;
void createIPQueue(void);
int addIPQueue(QSS_IP_ITEM item);            /* 1, or 0 when full */
int getCurrentIPQueue(QSS_IP_ITEM *item);    /* 1, or 0 when empty */
int popIPQueue(void);                        /* 1, or 0 when empty */
int resetIPQueue(void);                      /* 1 */
int ip_queue_count(void);
/* Waits for a put (or a wake-up) at most `ms` milliseconds. */
void ip_queue_wait(int ms);
void ip_queue_wake(void);

/* Full-text queue of the recognition code; optional. */
extern "C" int fulltext_queue_push(QSS_IP_ITEM item) __attribute__((weak));

/* ---- End message (in-process; never leaves the process) ------------------- */

void end_channel_clear(void);
int SendMQdoIP(const char *text);            /* 1 */
/* Takes the oldest end message; false when none came within `ms`. */
bool end_channel_take(std::string &text, int ms);

/* ---- Batch state ------------------------------------------------------------ */

constexpr int kMaxPages = 4096;
constexpr int kTurnFlags = 32;
/* Pages in flight must stay below the number of turn flags. */
constexpr int kMaxWorkers = kTurnFlags - 1;

/* One half of a split page: its number, the name part before the number,
 * the file in "sp" and its thumbnail in "sp_th" (empty when none). */
struct SplitHalf {
    int number;
    std::string prefix, file, thumb;
};

struct IpQueue {
    QSS_IP_ITEM slots[kIpQueueSlots];
    /* Atomic so the SIGUSR1 handler can read them without the lock. */
    std::atomic<int> front{0}, rear{0};
    std::mutex lock;
    sem_t queued;
    bool sem_ok = false;
};

struct EndChannel {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::string> messages;
};

struct BatchState {
    /* The page queue, the end channel and the merge list of this device's batch. */
    IpQueue ipq;
    EndChannel end;
    std::mutex merge_lock;
    std::map<int, std::string> merge_entries;
    std::atomic<int> exit_flag{0};
    std::atomic<int> error_exit{0};
    std::atomic<int> running{0};        /* scan-running flag */
    std::atomic<int> stop{0};           /* QSS_StopScan asked for the end */
    std::atomic<int> acq_done{0};       /* do_scan has sent its last message */
    std::atomic<int> acq_code{0};       /* final code of do_scan */
    std::atomic<int> page_number{0};    /* current page number of the acquisition */
    std::atomic<int32_t> numbers[kMaxPages];
    std::atomic<uint8_t> saved[kMaxPages];
    std::atomic<uint8_t> turn[kTurnFlags];
    std::atomic<int> split_counter{0};
    std::atomic<int> saved_count{0};
    /* Pages the feeder cut off (no documents in the middle of the read):
     * kept as read and reported as failures in their turn. */
    std::atomic<uint8_t> cut[kMaxPages];
    /* Outcomes of the batch's pages; a batch whose every page failed ends
     * with `fail_code`. */
    std::atomic<int> pages_ok{0};
    std::atomic<int> pages_failed{0};
    std::atomic<int> fail_code{0};
    /* Resolution the device scans at (its answer to the setting); 0 outside
     * a batch. */
    std::atomic<int> device_res{0};
    char output_name[1024];             /* batch output name, no folder or extension */
    /* Split halves this batch saved into "sp", for the end renumbering. */
    std::mutex halves_lock;
    std::vector<SplitHalf> halves;
    sem_t slots;
    int slots_ok = 0;
    int slot_count = 0;
};
extern BatchState g_single_batch;
#define g_batch (*qss_context().batch)

/* Resets the page-number table, saved flags and counters (batch start). */
void reset_page_state(void);
void clear_turn_flags(void);

/* Merge list of the batch, kept in page order whatever order pages finish in. */
void merge_list_clear(void);
void merge_list_put(int number, const char *entry);
std::string merge_list_text(void);   /* "e1,e2,..." in page order */
int merge_list_count(void);

/* ---- Threads and the page pipeline ---------------------------------------- */

/* One batch of this thread's device: queue, end channel, acquisition and
 * queue threads, the dispatcher on the calling thread and at most `workers`
 * page workers. Returns when every page has been handled, with the batch status. */
int qss_run_batch(int workers);
void *do_scan(void *code_out);
void *MQ_worker(void *);
/* 0 when the worker thread started; -1 when it could not (nothing reported). */
int do_IPprocessing(const QSS_IP_ITEM *item);
int image_processing_worker(const char *path, int index);
/* Calls the page callback (when there is one) with one report. */
void qss_report(int counter, int status, int effective, const char *file);
/* Reports a page that never reached a worker and settles its turn. */
void fail_undispatched_page(const QSS_IP_ITEM *item, int status);
/* Installs the SIGUSR1 handler; 0 or -1. */
int install_sig_usr2(void);
void sig_usr2(int signo);
unsigned long long free_memory(void);

/* ---- Names ------------------------------------------------------------------ */

/* Refuses a name part that would leave its folder ("/" or ".."). */
bool name_part_is_safe(const char *name);
/* Prefix of the filename-format pattern (before the stamp); the batch's check. */
bool filename_prefix_is_safe(void);

/* Moves the batch's split halves into the save folder in reading order and
 * reports each (batch end, `split` on); `reorder-type` 0 reports them in "sp". */
void split_reorder_pages(void);
/* New number of half n of `count` halves under `reorder-type` `type`; the
 * booklet orders count in whole sheets, so no number repeats. */
int booklet_number(int type, int n, int count);

char *insert_string(char *buffer, size_t size, const char *text, size_t position);


#endif
