/* Buttons, automatic scanning and paper ejection of the open scanner.
 *
 *   QSS_GetButtonStatus     the pressed button
 *   QSS_ManualEjectPaper    moves a sheet out of the paper path
 *   auto_scan               starts a batch when paper is put in
 *   ButtonHandler           polls the button while "buttoncheck" is on
 *   start_button_thread     starts the poll once
 *   qss_background_sleep    sleeps that close can cut short */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "qss_internal.h"
#include "results/barcode_results.h"

namespace {

// The background loops pause through this lock, condition and counter. A sleeper notes the count
// when it starts and wakes early once the count differs, so a wake ends the sleeps already under
// way and has no effect on later ones.
std::mutex g_sleep_lock;
std::condition_variable g_sleep_cv;
unsigned long g_wake_count = 0;

// Splits the time for nanosleep: 200 becomes 0 seconds and 200,000,000 nanoseconds. Unlike
// qss_background_sleep, this pause is not shortened by qss_background_wake.
void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Clamps the setting to 0..60000, so -5 gives 0 and 90000 gives 60000. Zero means that auto_scan
// checks for paper without a pause.
int period_ms(void) {
    int ms = g_scan.paperdetectfreq.load();
    return ms < 0 ? 0 : ms > 60000 ? 60000 : ms;
}

/* Presses the poll read from the device, which reports each press once:
 * they wait here for QSS_GetButtonStatus, oldest first. */
std::mutex g_button_lock;
std::deque<unsigned char> g_held_presses;
// Once 32 presses wait, ButtonHandler drops newer ones and keeps the older, so the queue stays
// bounded when nobody reads it.
constexpr size_t kMostHeld = 32;

// Keeps the low byte of the option word, so 0x0103 is reported as 3. On failure *button is left as
// it was. Both callers check the option index first and hold g_button_lock during the read.
int read_device_button(unsigned char *button) {
    SANE_Word w = 0;
    if (read_option_word(op_index[OPTION_IDX_BUTTON_STATUS], &w) != SANE_STATUS_GOOD) return QVXSS_ERRCODE_FAIL;
    *button = (unsigned char)(w & 0xFF);
    return 0;
}

// auto_scan holds the same lock while it starts a batch and through the pause after it, so an
// ejection waits here until that is over.
void set_ejecting(int value) {
    pthread_mutex_lock(&g_qss.property_lock);
    g_qss.ejecting = value;
    pthread_mutex_unlock(&g_qss.property_lock);
}

}  // namespace

// The predicate sends spurious wakeups back to waiting. The caller isn't told whether the time ran
// out or a wake came, so the loops test their flags again after the call.
void qss_background_sleep(int ms) {
    std::unique_lock<std::mutex> g(g_sleep_lock);
    unsigned long seen = g_wake_count;
    g_sleep_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return g_wake_count != seen; });
}

void qss_background_wake(void) {
    {
        // The count changes under the sleepers' lock. Otherwise a wake could fall between a
        // sleeper's test of the count and its blocking, and be lost.
        std::lock_guard<std::mutex> g(g_sleep_lock);
        ++g_wake_count;
    }
    // auto_scan and ButtonHandler may both be asleep, so one notification would not be enough.
    g_sleep_cv.notify_all();
}

extern "C" QSS_API int QSS_GetButtonStatus(unsigned char *button) {
    QSS_LOG("Call %s() \n", "QSS_GetButtonStatus");
    int rc = qss_guard_open();
    if (rc) return rc;
    if (!button) return QVXSS_ERRCODE_INVALID_PARAM;
    fetch_options_if_needed();
    if (!op_index[OPTION_IDX_BUTTON_STATUS]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    // Held over the device read as well. ButtonHandler keeps this lock from its read to its push,
    // so a press can't be missed here while it is on its way into the queue.
    std::lock_guard<std::mutex> g(g_button_lock);
    if (!g_held_presses.empty()) {
        *button = g_held_presses.front();
        g_held_presses.pop_front();
        return 0;
    }
    return read_device_button(button);
}

size_t qss_held_presses(void) {
    std::lock_guard<std::mutex> g(g_button_lock);
    return g_held_presses.size();
}

void qss_drop_held_presses(void) {
    std::lock_guard<std::mutex> g(g_button_lock);
    g_held_presses.clear();
}

namespace {

// The text is the value sent to the device. Another direction gives null: eject then sends no
// command, but still runs its checks with s left at 1.
const char *eject_text(int direction) {
    switch (direction) {
    case 1: return "Forward";
    case 2: return "Backward";
    case 3: return "BackwardStop";
    case 4: return "ForwardStop";
    default: return nullptr;
    }
}

/* Steps 3 to 6 of an ejection, with the ejecting flag set. */
int eject(int direction) {
    if (!op_index[OPTION_IDX_MANUAL_EJECT]) return QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT;
    int raw = raw_paper_state();
    if (raw == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
    if (raw == -80) return QVXSS_ERRCODE_SANE_STATUS_IO_ERROR;
    // These two sensor codes end the ejection before a command is sent.
    int d = decode_sensor_state();
    if (d == 10) return 400;
    if (d == 11) return -397;
    int s = 1;
    if (const char *text = eject_text(direction)) {
        QSS_LOG("[%s]Direction=%d %s\n", "QSS_ManualEjectPaper", direction, text);
        // sane_control_option takes a non-const pointer, so it gets a writable copy rather than
        // the string literal.
        char value[32];
        qss_copy(value, sizeof value, text);
        s = sane_control_option(g_qss.sane, op_index[OPTION_IDX_MANUAL_EJECT], SANE_ACTION_SET_VALUE, value, nullptr);
    }
    sleep_ms(200);
    int v = raw_paper_state();
    d = decode_sensor_state();
    // At most 26 passes with 200 ms each, about 5.2 seconds plus the time of the reads. A sheet
    // that has not settled by then is reported as a jam.
    for (int pass = 0; pass < 26; ++pass) {
        // Without sensor_quirk the first pass already decides. With it, the loop goes on until the
        // raw state is 0 or the decoded state is 10.
        if (v == 0 || d == 10 || !g_qss.sensor_quirk) {
            // Starts at -1, which matches none of the states tested below, in case the query
            // leaves it unset.
            int p = -1;
            QSS_GetPaperStatus(&p);
            int f = 0;
            if (op_index[OPTION_IDX_FSTATUS]) read_status(OPTION_IDX_FSTATUS, &f);
            if (p == 5) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
            if (p == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
            if (f == -91) return -398;
            if (p == 1 && s == 0) return 0;
            QSS_LOG("[%s]Direction=%d %s, Retrun Status:%d, Paper_Status:%d\n", "QSS_ManualEjectPaper", direction,
                    eject_text(direction) ? eject_text(direction) : "", s, p);
            return s;
        }
        sleep_ms(200);
        v = raw_paper_state();
        d = decode_sensor_state();
        if (v == 5) return QVXSS_ERRCODE_PAPER_STATUS_JAM;
        if (v == 7) return QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED;
        if (d == 7) return -399;
        // Direction 3 succeeds as soon as one of these sensor states shows up, without waiting for
        // the paper path to read empty.
        if (direction == 3 && (d == 5 || d == 6 || d == 12 || d == 13)) return 0;
    }
    return QVXSS_ERRCODE_PAPER_STATUS_JAM;
}

}  // namespace

extern "C" QSS_API int QSS_ManualEjectPaper(int direction) {
    QSS_LOG("Call %s() Direction=%d \n", "QSS_ManualEjectPaper", direction);
    /* The guard comes first: before QSS_Init there is no lock to take. */
    int rc = qss_guard_open();
    if (rc) return rc;
    if (qss_batch_running()) return QVXSS_ERRCODE_PAPER_STATUS_SCANNING;
    fetch_options_if_needed();
    // While the flag is set auto_scan skips its paper check, so the sheet being moved does not
    // start a batch.
    set_ejecting(1);
    rc = eject(direction);
    // eject has many ways out; clearing the flag here covers them all.
    set_ejecting(0);
    /* The sheet's barcodes leave with it. */
    free_side_barcode_tables();
    return rc;
}

extern "C" void *auto_scan(void *) {
    // fetch_add returns the count before this thread joined, so the first thread logs 0.
    int before = g_qss.autoscan_threads.fetch_add(1);
    QSS_LOG("[%lu] Call %s(), g_iAutoScan_ThreadCount:%d \n", (unsigned long)pthread_self(), "auto_scan", before);
    for (;;) {
        while (g_scan.autoscan.load() == 0 && !g_qss.autoscan_stop.load()) qss_background_sleep(1000);
        if (g_qss.autoscan_stop.load()) {
            QSS_LOG("Called %s() pthread_exit\n", "auto_scan");
            break;
        }
        if (!g_qss.ejecting.load()) {
            int c = check_paper_ready();
            /* An I/O error has lost the device. */
            if (c == QVXSS_ERRCODE_SANE_STATUS_IO_ERROR) break;
            // The stop flag is tested again because it may have been set during the paper check.
            if (c == QVXSS_ERRCODE_PAPER_STATUS_READY && !qss_batch_running() && !g_qss.autoscan_stop.load()) {
                QSS_LOG("[%s] Call QSS_Scan()\n", "auto_scan");
                pthread_mutex_lock(&g_qss.property_lock);
                g_qss.autoscan_batch = 1;
                long r = QSS_Scan();
                // Sleeps with the property lock held and autoscan_batch still set, which keeps an
                // ejection from raising its flag until the pause ends.
                qss_background_sleep(period_ms());
                g_qss.autoscan_batch = 0;
                pthread_mutex_unlock(&g_qss.property_lock);
                QSS_LOG("[%s] Called QSS_Scan(), ret:%ld\n", "auto_scan", r);
                if (r == QVXSS_ERRCODE_SANE_STATUS_IO_ERROR) {
                    QSS_LOG("[%s] pthread_exit\n", "auto_scan");
                    break;
                }
                // The period has already been slept above, so the pause at the end of the loop is
                // skipped.
                continue;
            }
        }
        qss_background_sleep(period_ms());
    }
    // Every exit from the loop is a break, so the count drops exactly once per thread.
    g_qss.autoscan_threads.fetch_sub(1);
    return nullptr;
}

extern "C" void *ButtonHandler(void *) {
    unsigned char button = 0xFF;
    bool first = true;
    while (g_scan.buttoncheck.load() != 0 && !g_qss.autoscan_stop.load()) {
        // The first pass polls at once; later ones wait half a second, including those that follow
        // a continue.
        if (!first) qss_background_sleep(500);
        first = false;
        if (g_scan.buttoncheck.load() == 0 || g_qss.autoscan_stop.load()) break;
        if (qss_batch_running()) continue;
        // 0xFF stands for no press and is not queued.
        button = 0xFF;
        if (qss_guard_open() != 0 || !op_index[OPTION_IDX_BUTTON_STATUS]) continue;
        std::lock_guard<std::mutex> g(g_button_lock);
        if (read_device_button(&button) == 0 && button != 0xFF) {
            QSS_LOG("\n btn index=%d\n", button);
            QSS_LOG("[%s] Load #NO(%d) configure settings \n", "ButtonHandler", button);
            /* Read here, the press is still the caller's to read. */
            if (g_held_presses.size() < kMostHeld) g_held_presses.push_back(button);
        }
    }
    // Last act of the thread: start_button_thread now knows that it can join it and start another.
    g_qss.button_alive = 0;
    return nullptr;
}

// button_running means there is a thread to join, button_alive that its loop has not ended. Both
// set: nothing to do. Running but not alive: the finished thread is joined before a new one
// starts.
void start_button_thread(void) {
    if (g_qss.button_running) {
        if (g_qss.button_alive.load()) return;
        pthread_join(g_qss.button_thread, nullptr);
        g_qss.button_running = 0;
    }
    // Set before the thread exists. A thread that ends at once clears the flag, and setting it
    // after pthread_create could overwrite that and block later starts.
    g_qss.button_alive = 1;
    if (pthread_create(&g_qss.button_thread, nullptr, ButtonHandler, nullptr) == 0)
        g_qss.button_running = 1;
    else
        g_qss.button_alive = 0;
}
