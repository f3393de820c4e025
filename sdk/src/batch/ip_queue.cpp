/* Page queue of a batch and the end-message channel.
 *
 *   createIPQueue, addIPQueue, getCurrentIPQueue, popIPQueue, resetIPQueue
 *                                   512-slot ring between acquisition and dispatcher
 *   ip_queue_wait, ip_queue_wake    the queued semaphore, waited on with a bound
 *   end_channel_*, SendMQdoIP       end message of the acquisition, private to the process
 *   reset_page_state, merge_list_*  batch-wide page state of the workers
 *   insert_string                   text helper of the page names */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "batch/qss_batch.h"

// Queue items enter the ring at rear under its lock, and the semaphore is posted once the lock is
// free. A consumer waits on that semaphore, copies the front item and removes it with a separate
// pop. End messages travel apart from the ring, through a locked list with a condition variable.
// Which device's state a thread works on comes from a per-thread context pointer that a new thread
// inherits from its creator.
BatchState g_single_batch;

namespace {

DeviceContext g_single_context = {&g_single_scan, &g_single_batch, &g_qss, nullptr};
// Null means the thread has chosen no context, and qss_context then falls back to
// g_single_context.
thread_local DeviceContext *t_context = nullptr;

// Bundles context, function and argument, because pthread_create passes a single pointer to the
// new thread.
struct ThreadStart {
    DeviceContext *ctx;
    void *(*fn)(void *);
    void *arg;
};

void *context_trampoline(void *raw) {
    // The record is copied and freed before fn runs, so it does not leak however the thread ends.
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    t_context = start.ctx;
    return start.fn(start.arg);
}

// sem_timedwait wants an absolute CLOCK_REALTIME time. Both nanosecond parts are below one second,
// so one carry is enough: 1500 ms added to 10 s + 700000000 ns gives 11 s + 1200000000 ns, which
// becomes 12 s + 200000000 ns.
void deadline_in(struct timespec &ts, int ms) {
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
}

}  // namespace

DeviceContext &qss_context(void) { return t_context ? *t_context : g_single_context; }

// Scopes may nest, as each restores the context it found. A scope must end on the thread that
// opened it, since the pointer is thread-local.
ContextScope::ContextScope(DeviceContext *ctx) : saved_(t_context) { t_context = ctx; }
ContextScope::~ContextScope() { t_context = saved_; }

int qss_thread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    // qss_context() is evaluated here, on the creating thread. The context must outlive the new
    // thread, which keeps only a pointer to it.
    auto *start = new (std::nothrow) ThreadStart{&qss_context(), fn, arg};
    if (!start) return ENOMEM;
    int rc = pthread_create(thread, attr, context_trampoline, start);
    // The trampoline never ran, so the record still belongs to this function.
    if (rc != 0) delete start;
    return rc;
}

/* ---- IP queue ---------------------------------------------------------------- */

void createIPQueue(void) {
    // No thread may be waiting on the semaphore during this call, because an existing one is
    // destroyed and set up again.
    std::lock_guard<std::mutex> g(g_batch.ipq.lock);
    g_batch.ipq.front = 0;
    g_batch.ipq.rear = 0;
    if (g_batch.ipq.sem_ok) sem_destroy(&g_batch.ipq.queued);
    g_batch.ipq.sem_ok = sem_init(&g_batch.ipq.queued, 0, 0) == 0;
    if (g_batch.ipq.sem_ok)
        QSS_LOG("[%s][%d] create semaphore success\n", "createIPQueue", __LINE__);
    else
        QSS_LOG_T("IP create semaphore fail\n");
}

int addIPQueue(QSS_IP_ITEM item) {
    {
        std::lock_guard<std::mutex> g(g_batch.ipq.lock);
        // front is the slot before the oldest item and rear is the newest item, so equal indices
        // mean empty. One slot therefore stays unused: with front 0 and rear 511, next is 0 and
        // the item is refused, leaving 511 as the most the ring holds.
        int next = (g_batch.ipq.rear + 1) % kIpQueueSlots;
        if (next == g_batch.ipq.front) return 0;
        g_batch.ipq.slots[next] = item;
        g_batch.ipq.slots[next].path[sizeof item.path - 1] = '\0';
        g_batch.ipq.rear = next;
    }
    if (g_batch.ipq.sem_ok) sem_post(&g_batch.ipq.queued);
    return 1;
}

// The item is copied but stays in the ring until popIPQueue, so ip_queue_count and sig_usr2 still
// see it while it is being worked on. A null item only tests for emptiness.
int getCurrentIPQueue(QSS_IP_ITEM *item) {
    std::lock_guard<std::mutex> g(g_batch.ipq.lock);
    QSS_LOG("getCurrentIPQueue:Front:%d,Rear:%d\n", g_batch.ipq.front.load(), g_batch.ipq.rear.load());
    if (g_batch.ipq.front == g_batch.ipq.rear) return 0;
    if (item) *item = g_batch.ipq.slots[(g_batch.ipq.front + 1) % kIpQueueSlots];
    return 1;
}

int popIPQueue(void) {
    std::lock_guard<std::mutex> g(g_batch.ipq.lock);
    if (g_batch.ipq.front == g_batch.ipq.rear) return 0;
    g_batch.ipq.front = (g_batch.ipq.front + 1) % kIpQueueSlots;
    return 1;
}

// Semaphore posts for the dropped items remain, so later waits may return at once with an empty
// ring.
int resetIPQueue(void) {
    std::lock_guard<std::mutex> g(g_batch.ipq.lock);
    g_batch.ipq.front = 0;
    g_batch.ipq.rear = 0;
    QSS_LOG("resetIPQueue:Front:%d,Rear:%d\n", 0, 0);
    return 1;
}

int ip_queue_count(void) {
    int f = g_batch.ipq.front.load(), r = g_batch.ipq.rear.load();
    // Adding the slot count keeps the difference from going negative after a wrap: front 510 and
    // rear 2 give (2 - 510 + 512) % 512 = 4.
    return (r - f + kIpQueueSlots) % kIpQueueSlots;
}

// Returning does not promise an item: the time may have run out, or the post came from
// ip_queue_wake. Callers must check the ring afterwards.
void ip_queue_wait(int ms) {
    if (!g_batch.ipq.sem_ok) {
        // Without a semaphore a 1 ms sleep replaces the wait, whatever ms says, so a polling
        // caller does not spin.
        struct timespec ts = {0, 1000000L};
        nanosleep(&ts, nullptr);
        return;
    }
    struct timespec ts;
    deadline_in(ts, ms);
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    while (sem_timedwait(&g_batch.ipq.queued, &ts) != 0 && errno == EINTR) {
    }
}

void ip_queue_wake(void) {
    if (g_batch.ipq.sem_ok) sem_post(&g_batch.ipq.queued);
}

/* The handler may run on a thread that holds the ring lock, so it reads the
 * two indices without it and writes its lines with write(2) only. */
void sig_usr2(int signo) {
    // Despite the function's name, the signal acted on is SIGUSR1, the one install_sig_usr2
    // registers.
    if (signo != SIGUSR1) return;
    const IpQueue &q = g_single_batch.ipq;
    int f = q.front.load(std::memory_order_acquire), r = q.rear.load(std::memory_order_acquire);
    bool log = g_qss.debug_level.load(std::memory_order_relaxed) != 0;
    if (f != r) {
        static const char kKeep[] = "[QVX_SCANSDK][sig_usr2] IP Queue is NOT empty, Don't Kill it!!!\n";
        if (log) (void)!write(STDERR_FILENO, kKeep, sizeof kKeep - 1);
        return;
    }
    static const char kKill[] = "[QVX_SCANSDK][sig_usr2] IP Queue is empty, Kill it!!!\n";
    if (log) (void)!write(STDERR_FILENO, kKill, sizeof kKill - 1);
    // _exit may be called from a signal handler; exit may not, as it runs atexit handlers and
    // flushes stdio.
    _exit(255);
}

int install_sig_usr2(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sig_usr2;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &sa, nullptr) == 0 ? 0 : -1;
}

/* ---- End message ---------------------------------------------------------------- */

void end_channel_clear(void) {
    std::lock_guard<std::mutex> g(g_batch.end.lock);
    g_batch.end.messages.clear();
}

int SendMQdoIP(const char *text) {
    // Room for 32 characters and the terminator. A null text is still queued, as an empty message.
    char result[33];
    qss_copy(result, sizeof result, text ? text : "");
    QSS_LOG("[%s][%d] Info.result:%s\n", "SendMQdoIP", __LINE__, result);
    {
        std::lock_guard<std::mutex> g(g_batch.end.lock);
        g_batch.end.messages.emplace_back(result);
    }
    g_batch.end.cv.notify_all();
    return 1;
}

bool end_channel_take(std::string &text, int ms) {
    std::unique_lock<std::mutex> g(g_batch.end.lock);
    // The condition is tested before sleeping, so a message sent earlier is taken at once. On
    // timeout text is left untouched.
    if (!g_batch.end.cv.wait_for(g, std::chrono::milliseconds(ms), [] { return !g_batch.end.messages.empty(); }))
        return false;
    text = g_batch.end.messages.front();
    g_batch.end.messages.pop_front();
    return true;
}

/* ---- Batch page state --------------------------------------------------------------- */

void reset_page_state(void) {
    for (int i = 0; i < kMaxPages; ++i) {
        // Index 0 starts out numbered and saved, the others as -1 and unsaved. The turn flags and
        // the merge list are not touched here; they have their own clearing functions.
        g_batch.numbers[i].store(i == 0 ? 0 : -1);
        g_batch.saved[i].store(i == 0 ? 1 : 0);
        g_batch.cut[i].store(0);
    }
    g_batch.split_counter = 0;
    {
        std::lock_guard<std::mutex> g(g_batch.halves_lock);
        g_batch.halves.clear();
    }
    g_batch.saved_count = 0;
    g_batch.pages_ok = 0;
    g_batch.pages_failed = 0;
    g_batch.fail_code = 0;
}

void clear_turn_flags(void) {
    for (auto &t : g_batch.turn) t.store(0);
}

void merge_list_clear(void) {
    std::lock_guard<std::mutex> g(g_batch.merge_lock);
    g_batch.merge_entries.clear();
}

void merge_list_put(int number, const char *entry) {
    std::lock_guard<std::mutex> g(g_batch.merge_lock);
    // A second entry for the same number replaces the first.
    g_batch.merge_entries[number] = entry;
}

std::string merge_list_text(void) {
    std::lock_guard<std::mutex> g(g_batch.merge_lock);
    std::string out;
    for (const auto &e : g_batch.merge_entries) {
        if (!out.empty()) out += ',';
        out += e.second;
    }
    return out;
}

int merge_list_count(void) {
    std::lock_guard<std::mutex> g(g_batch.merge_lock);
    return (int)g_batch.merge_entries.size();
}

/* ---- Text helpers -------------------------------------------------------------------- */

char *insert_string(char *buffer, size_t size, const char *text, size_t position) {
    if (!buffer || !text || size == 0) return buffer;
    // A buffer with no terminator within size yields blen equal to size, so the fit test below
    // leaves it unchanged.
    size_t blen = strnlen(buffer, size), tlen = strlen(text);
    if (blen + tlen + 1 > size) return buffer; /* would not fit: unchanged */
    if (position > blen) position = blen;
    // The tail moves together with its terminator. Inserting "-a" at 4 into "page7" shifts two
    // bytes, "7" and the null, from 4 to 6 and gives "page-a7". A position past the end appends.
    memmove(buffer + position + tlen, buffer + position, blen - position + 1);
    memcpy(buffer + position, text, tlen);
    return buffer;
}

bool name_part_is_safe(const char *name) {
    if (!name) return false;
    // Two dots are refused anywhere, so "a..b" fails too, while an empty name passes.
    return !strchr(name, '/') && !strstr(name, "..");
}
