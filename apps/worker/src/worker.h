/* Shared state of the scan worker: run settings, the page channel record and
 * the entry points of its parts.
 *
 *   RunSettings, g_run         settings of the words and options, set once at start
 *   PageMessage                record of the page channel between the two processes
 *   prescan_words              the additional words of the command line
 *   batch_pattern_ok           check of a page-name pattern
 *   scanner_main               the scanner process
 *   pagechild_main             the post-processing child
 *   zeq_Fix2Page               the per-page pipeline */
#ifndef PAGETAKER_WORKER_H
#define PAGETAKER_WORKER_H

#include <stdint.h>

#include <atomic>

constexpr int kRecordText = 256;  // text field of the queue records (255 characters)

struct RunSettings {
    char filepath[1024] = "";  // g_szFilePath
    bool no_split = true;
    std::atomic<int> quality{75};
    int exp_resolution = 0, scan_resolution = 0, header_resolution = 0;
    bool deskew = false, bw = false, crop = false, auto_rotate = false, pdf = false, ofd = false;
    int border_fill = 0;
    char device_label[64] = "";
    bool remove_blank = false, remove_punch = false, multifeed = false;
    int image_format = 0;
    bool auto_density = false, thumbnail = true, standalone = true;
    int contrast = 0, brightness = 0;
    bool deskew_content = false, fit_paper = false, remove_background = false, auto_enhance = false;
    int split = 0, reorder = 0;
    int rotate_front = 0, rotate_back = 0;
    bool debug = false;
    char batch_word[1024] = "";  // value of the last "--batch=" word
    int workers = 4;             // worker threads of the child
};
extern RunSettings g_run;

struct PageMessage {
    long type;  // always 2
    int32_t page;
    char path[kRecordText];
    uint16_t dpi;  // the device's resolution read back (0: unknown)
    uint8_t cut;   // 1: the feeder ran empty while the page was read; kept as read
    uint8_t pad;
};
static_assert(sizeof(PageMessage) == 272, "page record layout");

/* Pre-scan of the additional words; false and a message on stderr when a
 * value cannot be used (exit 1). */
bool prescan_words(int argc, char **argv);
/* True when `pattern` holds exactly one %[0][width]d conversion besides %%. */
bool batch_pattern_ok(const char *pattern);
/* True when `name` is what `pattern` gives for some page number. */
bool name_matches_pattern(const char *name, const char *pattern);

int scanner_main(int argc, char **argv, int page_fd, int child_pid);
int pagechild_main(int page_fd);
/* `dpi` (1..3599) tags the page, else the header resolution does. */
int zeq_Fix2Page(const char *raw_path, int page, int dpi = 0);
/* The JPEG path reported for a raw page (128-byte records hold it). */
void zeq_OutputPath(const char *raw_path, char *out, size_t size);

/* Pages under processing, reported in registration order. */
int ResultRing_register(const char *path, int page, bool cut = false);
int ResultRing_mark(int page, int done, int skip);
int ResultRing_fail(int page, const char *raw_path);
int ResultRing_flush();

/* Status queue (0600, owned by this user). */
int sendStatusMessage(const char *text);
/* A record of another kind than the status texts' 1 (the reader's own marks). */
int sendStatusRecord(int func, const char *text);
int sendStatusText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Reader side: the queue id (-1 on failure) and one record of `type` (0: any);
 * 1 when one was taken, -1 when none (or the queue failed). */
int statusQueueOpen();
int receiveStatusMessage(int qid, long type, bool wait, int *func, char text[kRecordText]);

#endif
