/* The page post-processing child: receives finished raw pages over the page
 * channel, runs up to four pipelines at once and reports the pages in order.
 *
 *   createIPQueue, IPQueue_push/front/pop   waiting pages (128 slots)
 *   ResultRing_register/mark/flush          pages under processing, in order
 *   sendPageStatus                          "status:<page>,<path>"
 *   pageReceiver, pageWorker, dispatcher    the threads
 *   sig_usr2                                SIGUSR1: ends an idle child
 *   renumberSplitPages                      booklet order of split halves */
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "page_files.h"
#include "worker.h"
#include "zuvedezo.h"

namespace {

// Both rings keep one slot free so that full and empty can be told apart, which leaves room for
// 127 waiting pages and 7 under processing. `front` is the slot before the oldest entry and `rear`
// the newest; equal values mean empty.
constexpr int kQueueSlots = 128, kRingSlots = 8;

struct IPItem {
    char path[kRecordText];
    int32_t page;
    uint16_t dpi;
    uint8_t cut;
};

struct {
    IPItem slots[kQueueSlots];
    int front = 0, rear = 0;
    std::mutex mutex;
    std::condition_variable room;  // the receiver waits here while the queue is full
    // Counts one post per queued page plus one for the end of input, so the dispatcher sleeps
    // until there is something to decide.
    sem_t items;
} g_ip;

struct RingSlot {
    char path[kRecordText];
    int32_t page;
    // `done` lets the slot be released, `skip` releases it without a page status, `failed` and
    // `cut` choose an error text instead.
    uint8_t done, skip, failed, cut;
};

struct {
    RingSlot slots[kRingSlots];
    int front = 0, rear = 0;
    std::mutex mutex;
    std::condition_variable room;
} g_ring;

// Cleared by the receiver before its last semaphore post. The dispatcher ends only when it finds
// this false and the queue empty, so pages queued before the end are still processed.
std::atomic<bool> g_running{true};
bool g_error = false;
char g_final[kRecordText] = "";
int g_last_page = 0;
std::mutex g_workers_mutex;
std::condition_variable g_workers_cv;
// Pages handed to workers and not yet finished, guarded by g_workers_mutex. The dispatcher raises
// it and pageWorker lowers it.
int g_busy = 0;
int g_page_fd = -1;
int g_sig_pipe[2] = {-1, -1};
std::string g_folder, g_pattern;  // where raw pages may come from

// `line` is a number given by the caller and `text` must bring its own newline. The flush matters
// because signal_watcher ends the process with _exit, which writes out no buffered output.
void child_log(const char *func, int line, const char *text) {
    printf("(t=%d)[%s][%s](%d)%s", (int)time(nullptr), "pagetaker", func, line, text);
    fflush(stdout);
}

// A handler may only use async-signal-safe calls, so it takes no lock and prints nothing: one byte
// in the pipe wakes signal_watcher.
void sig_usr2(int) {
    char b = 1;
    ssize_t r = write(g_sig_pipe[1], &b, 1);
    (void)r;
}

/* Decides on a SIGUSR1 outside the handler. */
void *signal_watcher(void *) {
    for (;;) {
        char b;
        ssize_t r = read(g_sig_pipe[0], &b, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        // The queue lock is held while g_busy is read, so no page can be queued or removed between
        // the two checks. Code that needs both locks must take them in this order.
        std::unique_lock<std::mutex> lock(g_ip.mutex);
        fprintf(stderr, "sig_usr2:Front:%d,Rear:%d\n", g_ip.front, g_ip.rear);
        bool busy;
        {
            std::lock_guard<std::mutex> w(g_workers_mutex);
            busy = g_busy > 0;
        }
        // Only an idle child ends here, with exit status 255. With pages waiting or in work the
        // signal has no further effect and is not remembered.
        if (g_ip.front == g_ip.rear && !busy) {
            child_log("sig_usr2", 4091, "IP Queue is empty, Kill it!!!\n");
            fflush(stderr);
            _exit(-1);
        }
        child_log("sig_usr2", 4096, "IP Queue is NOT empty, Don't Kill it!!!\n");
    }
}

/* A raw page of this batch: in the output folder, named by the pattern. */
bool page_path_allowed(const char *path) {
    // The batch word is split at its last slash in pagechild_main: "/data/b/x" gives the folder
    // "/data/b/" and the pattern "x". Without a pattern every page is refused. Banning further
    // slashes keeps subfolders and ".." steps out.
    if (g_pattern.empty()) return false;
    size_t n = g_folder.size();
    if (strncmp(path, g_folder.c_str(), n) != 0) return false;
    const char *name = path + n;
    if (strchr(name, '/')) return false;
    return name_matches_pattern(name, g_pattern.c_str());
}

void *pageReceiver(void *) {
    for (;;) {
        PageMessage m;
        ssize_t r = recv(g_page_fd, &m, sizeof m, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // Scanner process gone without an end message.
            g_error = true;
            snprintf(g_final, sizeof g_final, "ERR");
            break;
        }
        // Anything shorter than a full message is dropped, since its fields would be partly unset.
        // The terminator is then forced because the path comes from another process.
        if ((size_t)r < sizeof m) continue;
        m.path[sizeof m.path - 1] = 0;
        if (strncmp(m.path, "#EXIT", 5) == 0) {
            if (strncmp(m.path, "#EXIT#ERR", 9) == 0 || strncmp(m.path, "#EXIT#RST", 9) == 0) g_error = true;
            // The text after "#EXIT#" becomes the final status: "#EXIT#ERR" leaves "ERR", and a
            // bare "#EXIT" leaves it empty. Only ERR and RST count as errors.
            snprintf(g_final, sizeof g_final, "%s", strlen(m.path) > 6 ? m.path + 6 : "");
            break;
        }
        if (!page_path_allowed(m.path)) {
            fprintf(stderr, "pagetaker: page %d refused, not a page of this batch: %s\n", m.page, m.path);
            continue;
        }
        std::unique_lock<std::mutex> lock(g_ip.mutex);
        // With the queue full the receiver stops reading the channel until the dispatcher frees a
        // slot, so no page is dropped.
        g_ip.room.wait(lock, [] { return (g_ip.rear + 1) % kQueueSlots != g_ip.front; });
        g_ip.rear = (g_ip.rear + 1) % kQueueSlots;
        IPItem &it = g_ip.slots[g_ip.rear];
        snprintf(it.path, sizeof it.path, "%s", m.path);
        it.page = m.page;
        it.dpi = m.dpi;
        it.cut = m.cut;
        sem_post(&g_ip.items);
    }
    g_running = false;
    sem_post(&g_ip.items);
    return nullptr;
}

struct WorkItem {
    IPItem item;
};

void *pageWorker(void *arg) {
    WorkItem *w = static_cast<WorkItem *>(arg);
    // Any result other than 1 counts as failure. The flush is repeated because this page may have
    // been holding back later ones that are already done.
    if (zeq_Fix2Page(w->item.path, w->item.page, w->item.dpi) != 1) {
        // Marked done so that later pages are still reported; the raw file stays.
        ResultRing_fail(w->item.page, w->item.path);
        while (ResultRing_flush() == 1) {}
    }
    // The worker owns the item and frees it, also when the dispatcher calls this function
    // directly. Lowering g_busy comes last, after all reporting, because pagechild_main takes zero
    // to mean that every page is finished.
    delete w;
    {
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        --g_busy;
    }
    g_workers_cv.notify_all();
    return nullptr;
}

}  // namespace

/* ---- ResultRing ------------------------------------------------------------ */

int ResultRing_register(const char *path, int page, bool cut) {
    // Must be called in page order, because ResultRing_flush only ever looks at the oldest slot.
    // Blocks while seven pages are still unreported.
    std::unique_lock<std::mutex> lock(g_ring.mutex);
    g_ring.room.wait(lock, [] { return (g_ring.rear + 1) % kRingSlots != g_ring.front; });
    g_ring.rear = (g_ring.rear + 1) % kRingSlots;
    RingSlot &s = g_ring.slots[g_ring.rear];
    // Slots are reused, and a `done` left over from an earlier page would get this one reported
    // before it is processed.
    memset(&s, 0, sizeof s);
    snprintf(s.path, sizeof s.path, "%s", path);
    s.page = page;
    s.cut = cut ? 1 : 0;
    return 1;
}

int ResultRing_mark(int page, int done, int skip) {
    std::lock_guard<std::mutex> lock(g_ring.mutex);
    // An empty ring has to be caught first: the search below stops only at `rear` and would
    // otherwise walk through old slots. The result is 0 when the page isn't registered.
    if (g_ring.front == g_ring.rear) return 0;
    for (int i = (g_ring.front + 1) % kRingSlots;; i = (i + 1) % kRingSlots) {
        RingSlot &s = g_ring.slots[i];
        if (s.page == page) {
            s.done = (uint8_t)done;
            s.skip = (uint8_t)skip;
            return 1;
        }
        if (i == g_ring.rear) return 0;
    }
}

void sendPageStatus(const char *path, int page) {
    if (g_run.standalone) return;
    sendStatusText("status:%d,%s", page, path);
}

// Returns 1 after releasing a page, 0 while the oldest is unfinished and -1 when the ring is
// empty. If page 3 is done before page 2, nothing is sent until 2 is done; two calls then report 2
// and 3. Sending under the lock keeps that order between threads.
int ResultRing_flush() {
    std::lock_guard<std::mutex> lock(g_ring.mutex);
    if (g_ring.front == g_ring.rear) return -1;
    int oldest = (g_ring.front + 1) % kRingSlots;
    RingSlot &s = g_ring.slots[oldest];
    if (!s.done) return 0;
    // `failed` is tested first because ResultRing_fail sets `skip` as well, which would silence
    // the message.
    if (s.failed) sendStatusText("error: page %d failed, raw file kept: %s", s.page, s.path);
    else if (s.cut && !s.skip) sendStatusText("error: page %d cut short, kept: %s", s.page, s.path);
    else if (!s.skip) sendPageStatus(s.path, s.page);
    g_ring.front = oldest;
    g_ring.room.notify_all();
    return 1;
}

int ResultRing_fail(int page, const char *raw_path) {
    std::lock_guard<std::mutex> lock(g_ring.mutex);
    if (g_ring.front == g_ring.rear) return 0;
    for (int i = (g_ring.front + 1) % kRingSlots;; i = (i + 1) % kRingSlots) {
        RingSlot &s = g_ring.slots[i];
        // A page already marked done keeps its result. Otherwise the registered output path is
        // replaced by the raw one, since that is the file named in the error.
        if (s.page == page && !s.done) {
            s.done = s.skip = s.failed = 1;
            snprintf(s.path, sizeof s.path, "%s", raw_path);
            return 1;
        }
        if (i == g_ring.rear) return 0;
    }
}

void renumberSplitPages(int order) {
    std::string sp = std::string(g_run.filepath) + "/sp/";
    struct dirent **list = nullptr;
    int n = scandir(sp.c_str(), &list, nullptr, alphasort);
    if (n < 0) {
        perror("scandir");
        return;
    }
    // scandir also returns "." and "..", so two entries are taken off to get the number of halves.
    int N = n - 2;
    for (int i = 0; i < n; ++i) {
        const char *name = list[i]->d_name;
        if (name[0] != '.') {
            const char *us = strrchr(name, '_');
            const char *dot = strrchr(name, '.');
            if (us) {
                int v = atoi(us + 1), d = v % 4, e = 0;
                // With 8 halves, order 1 maps 1 to 8 onto 8, 1, 2, 7, 6, 3, 4, 5; the other order
                // gives 1, 8, 7, 2, 3, 6, 5, 4. Each new number occurs once.
                if (order == 1) e = d == 1 ? N - (v - 1) / 2 : d == 2 ? v / 2 : d == 3 ? (v + 1) / 2 : N + 1 - v / 2;
                else e = d == 1 ? (v + 1) / 2 : d == 2 ? N - v / 2 + 1 : d == 3 ? N - (v - 1) / 2 : v / 2;
                char suffix[64], renamed[kRecordText];
                snprintf(suffix, sizeof suffix, "%s%0*d%s", "_", 4, e, dot ? dot : "");
                snprintf(renamed, sizeof renamed, "%s", name);
                replace_string(renamed, sizeof renamed, us, suffix);
                std::string from = sp + name;
                std::string to = std::string(g_run.filepath) + (g_run.pdf || g_run.ofd ? "/tmp_pdf/" : "/") + renamed;
                // The new name lies in a different folder from the source, so it can't overwrite a
                // half that is still to be renamed. `us` and `dot` point into the directory entry,
                // which is therefore freed only afterwards.
                rename(from.c_str(), to.c_str());
            }
        }
        free(list[i]);
    }
    free(list);
}

int pagechild_main(int page_fd) {
    g_page_fd = page_fd;
    // A stop (Ctrl-C to the group, a hang-up, a terminate) is the scanner
    // process's: this one finishes the pages it was given and ends by itself
    // when that process ends.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) signal(sig, SIG_IGN);
    g_ip.front = g_ip.rear = 0;
    g_ring.front = g_ring.rear = 0;
    g_running = true;
    g_error = false;
    g_final[0] = 0;
    g_last_page = 0;
    {
        const char *slash = strrchr(g_run.batch_word, '/');
        g_folder = slash ? std::string(g_run.batch_word, (size_t)(slash - g_run.batch_word + 1)) : "";
        g_pattern = slash ? slash + 1 : g_run.batch_word;
    }
    static bool sem_made = false;
    if (sem_made) sem_destroy(&g_ip.items);
    sem_made = true;
    if (sem_init(&g_ip.items, 0, 0) != 0) child_log("createIPQueue", 461, "IP create semaphore fail\n");
    // Pipe and watcher are made once per process, and the handler is installed after them so that
    // it finds a valid descriptor to write to.
    if (g_sig_pipe[0] < 0 && pipe2(g_sig_pipe, O_CLOEXEC) == 0) {
        pthread_t t;
        pthread_create(&t, nullptr, signal_watcher, nullptr);
        pthread_detach(t);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = sig_usr2;
        sa.sa_flags = SA_RESTART;
        if (sigaction(SIGUSR1, &sa, nullptr) != 0) puts("Can't catch SIGUSR1");
    }
    // Page images are freed and made again for every page: keep their memory in
    // the heap for the next page instead of mapping fresh pages each time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    IL_VERSION version = {1, 112, {0, 0, 0, 0}};
    if (IL_Register(&version) != 0) return 255;
    pthread_t receiver;
    pthread_create(&receiver, nullptr, pageReceiver, nullptr);
    if (g_run.pdf || g_run.ofd) {
        std::string dir = std::string(g_run.filepath) + "/tmp_pdf";
        mkdir(dir.c_str(), 0777);
    }
    for (;;) {
        while (sem_wait(&g_ip.items) != 0 && errno == EINTR) {}
        IPItem item;
        {
            std::lock_guard<std::mutex> lock(g_ip.mutex);
            if (g_ip.front == g_ip.rear) {
                // Input has ended and each queued page has been taken, so this was the receiver's
                // extra post.
                if (!g_running) break;
                continue;
            }
            // The item is copied but stays queued until its worker is started. That way
            // signal_watcher sees either a filled queue or a raised g_busy, and never takes the
            // child for idle in between.
            item = g_ip.slots[(g_ip.front + 1) % kQueueSlots];
        }
        {
            std::unique_lock<std::mutex> lock(g_workers_mutex);
            g_workers_cv.wait(lock, [] { return g_busy < g_run.workers; });
            ++g_busy;
        }
        char out[kRecordText];
        zeq_OutputPath(item.path, out, sizeof out);
        ResultRing_register(out, item.page, item.cut != 0);  // in page order, before the worker starts
        g_last_page = item.page;
        WorkItem *w = new WorkItem{item};
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // If no thread can be made the page is processed right here, which delays the following
        // pages but loses none.
        if (pthread_create(&t, &attr, pageWorker, w) != 0) pageWorker(w);
        pthread_attr_destroy(&attr);
        std::lock_guard<std::mutex> lock(g_ip.mutex);
        g_ip.front = (g_ip.front + 1) % kQueueSlots;
        g_ip.room.notify_all();
    }
    // After the join g_error and g_final no longer change, so they can be read without a lock. The
    // workers are detached, so their end is awaited through g_busy instead.
    pthread_join(receiver, nullptr);
    {
        std::unique_lock<std::mutex> lock(g_workers_mutex);
        g_workers_cv.wait(lock, [] { return g_busy == 0; });
    }
    // Renumbering needs the full number of halves, so it must wait until the last worker has
    // finished.
    if (g_run.split && g_run.reorder) renumberSplitPages(g_run.reorder);
    // For PDF or OFD output no final messages are sent from here. Otherwise the final text goes
    // first and "finish" after it, and "status:0" appears only without an error.
    if (!g_run.pdf && !g_run.ofd) {
        if (g_error && g_last_page > 1) sleep(2);
        sendStatusMessage(g_final);
        sendStatusMessage("finish");
        if (!g_error) fputs("status:0\n", stderr);
    }
    fflush(stdout);
    fflush(stderr);
    IL_Unregister();
    return 1;
}
