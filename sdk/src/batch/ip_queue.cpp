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

#include "batch/qss_batch.h"

BatchState g_batch;

namespace {

struct IpQueue {
    QSS_IP_ITEM slots[kIpQueueSlots];
    /* Atomic so the SIGUSR1 handler can read them without the lock. */
    std::atomic<int> front{0}, rear{0};
    std::mutex lock;
    sem_t queued;
    bool sem_ok = false;
};
IpQueue g_ipq;

struct EndChannel {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::string> messages;
};
EndChannel g_end;

std::mutex g_merge_lock;
std::map<int, std::string> g_merge_entries;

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

/* ---- IP queue ---------------------------------------------------------------- */

void createIPQueue(void) {
    std::lock_guard<std::mutex> g(g_ipq.lock);
    g_ipq.front = 0;
    g_ipq.rear = 0;
    if (g_ipq.sem_ok) sem_destroy(&g_ipq.queued);
    g_ipq.sem_ok = sem_init(&g_ipq.queued, 0, 0) == 0;
    if (g_ipq.sem_ok)
        QSS_LOG("[%s][%d] create semaphore success\n", "createIPQueue", __LINE__);
    else
        QSS_LOG_T("IP create semaphore fail\n");
}

int addIPQueue(QSS_IP_ITEM item) {
    {
        std::lock_guard<std::mutex> g(g_ipq.lock);
        int next = (g_ipq.rear + 1) % kIpQueueSlots;
        if (next == g_ipq.front) return 0;
        g_ipq.slots[next] = item;
        g_ipq.slots[next].path[sizeof item.path - 1] = '\0';
        g_ipq.rear = next;
    }
    if (g_ipq.sem_ok) sem_post(&g_ipq.queued);
    return 1;
}

int getCurrentIPQueue(QSS_IP_ITEM *item) {
    std::lock_guard<std::mutex> g(g_ipq.lock);
    QSS_LOG("getCurrentIPQueue:Front:%d,Rear:%d\n", g_ipq.front.load(), g_ipq.rear.load());
    if (g_ipq.front == g_ipq.rear) return 0;
    if (item) *item = g_ipq.slots[(g_ipq.front + 1) % kIpQueueSlots];
    return 1;
}

int popIPQueue(void) {
    std::lock_guard<std::mutex> g(g_ipq.lock);
    if (g_ipq.front == g_ipq.rear) return 0;
    g_ipq.front = (g_ipq.front + 1) % kIpQueueSlots;
    return 1;
}

int resetIPQueue(void) {
    std::lock_guard<std::mutex> g(g_ipq.lock);
    g_ipq.front = 0;
    g_ipq.rear = 0;
    QSS_LOG("resetIPQueue:Front:%d,Rear:%d\n", 0, 0);
    return 1;
}

int ip_queue_count(void) {
    int f = g_ipq.front.load(), r = g_ipq.rear.load();
    return (r - f + kIpQueueSlots) % kIpQueueSlots;
}

void ip_queue_wait(int ms) {
    if (!g_ipq.sem_ok) {
        struct timespec ts = {0, 1000000L};
        nanosleep(&ts, nullptr);
        return;
    }
    struct timespec ts;
    deadline_in(ts, ms);
    while (sem_timedwait(&g_ipq.queued, &ts) != 0 && errno == EINTR) {
    }
}

void ip_queue_wake(void) {
    if (g_ipq.sem_ok) sem_post(&g_ipq.queued);
}

/* The handler may run on a thread that holds the ring lock, so it reads the
 * two indices without it and writes its lines with write(2) only. */
void sig_usr2(int signo) {
    if (signo != SIGUSR1) return;
    int f = g_ipq.front.load(std::memory_order_acquire), r = g_ipq.rear.load(std::memory_order_acquire);
    bool log = g_qss.debug_level.load(std::memory_order_relaxed) != 0;
    if (f != r) {
        static const char kKeep[] = "[QVX_SCANSDK][sig_usr2] IP Queue is NOT empty, Don't Kill it!!!\n";
        if (log) (void)!write(STDERR_FILENO, kKeep, sizeof kKeep - 1);
        return;
    }
    static const char kKill[] = "[QVX_SCANSDK][sig_usr2] IP Queue is empty, Kill it!!!\n";
    if (log) (void)!write(STDERR_FILENO, kKill, sizeof kKill - 1);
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
    std::lock_guard<std::mutex> g(g_end.lock);
    g_end.messages.clear();
}

int SendMQdoIP(const char *text) {
    char result[33];
    qss_copy(result, sizeof result, text ? text : "");
    QSS_LOG("[%s][%d] Info.result:%s\n", "SendMQdoIP", __LINE__, result);
    {
        std::lock_guard<std::mutex> g(g_end.lock);
        g_end.messages.emplace_back(result);
    }
    g_end.cv.notify_all();
    return 1;
}

bool end_channel_take(std::string &text, int ms) {
    std::unique_lock<std::mutex> g(g_end.lock);
    if (!g_end.cv.wait_for(g, std::chrono::milliseconds(ms), [] { return !g_end.messages.empty(); }))
        return false;
    text = g_end.messages.front();
    g_end.messages.pop_front();
    return true;
}

/* ---- Batch page state --------------------------------------------------------------- */

void reset_page_state(void) {
    for (int i = 0; i < kMaxPages; ++i) {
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
    std::lock_guard<std::mutex> g(g_merge_lock);
    g_merge_entries.clear();
}

void merge_list_put(int number, const char *entry) {
    std::lock_guard<std::mutex> g(g_merge_lock);
    g_merge_entries[number] = entry;
}

std::string merge_list_text(void) {
    std::lock_guard<std::mutex> g(g_merge_lock);
    std::string out;
    for (const auto &e : g_merge_entries) {
        if (!out.empty()) out += ',';
        out += e.second;
    }
    return out;
}

int merge_list_count(void) {
    std::lock_guard<std::mutex> g(g_merge_lock);
    return (int)g_merge_entries.size();
}

/* ---- Text helpers -------------------------------------------------------------------- */

char *insert_string(char *buffer, size_t size, const char *text, size_t position) {
    if (!buffer || !text || size == 0) return buffer;
    size_t blen = strnlen(buffer, size), tlen = strlen(text);
    if (blen + tlen + 1 > size) return buffer; /* would not fit: unchanged */
    if (position > blen) position = blen;
    memmove(buffer + position + tlen, buffer + position, blen - position + 1);
    memcpy(buffer + position, text, tlen);
    return buffer;
}

bool name_part_is_safe(const char *name) {
    if (!name) return false;
    return !strchr(name, '/') && !strstr(name, "..");
}
