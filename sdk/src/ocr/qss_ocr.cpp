/* The OCR front library as the SDK uses it: loaded at run time by its path in
 * the install tree, started with one engine, and the full-text service that
 * writes "<page>_OCR.txt" beside each page of a batch.
 *   zeq_ocr_ex_load / zeq_ocr_ex_unload   library, entry table and engine start
 *   zeq_ocr_ex                            page list -> text, searchable PDF or OFD
 *   fulltext_queue_*                      ring of pages waiting for recognition
 *   do_Fulltext_Recognize_thread          its one consumer */
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "batch/qss_batch.h"
#include "results/page_results.h"
#include "merge/qss_merge.h"
#include "qss_internal.h"
#include "zcommon/zcommon.h"

namespace {

/* The entry points, resolved by name in this order. */
const char *const kEntryNames[17] = {
    "ZEQInitializeEngine2", "ZEQImage2File",      "ZEQImage2String",   "ZEQArSetImage",   "ZEQArGetSize",
    "ZEQArGetBuf",          "ZEQMultiImage2File", "ZEQTerminateEngine", "ZEQImage2Chars", "ZEQDestroyChars",
    "ZEQGetLanguage",       "ZEQFreeLanguage",    "ZEQImage2FileEx",   "ZEQImage2StringEx",
    "ZEQMultiImage2FileEx", "ZEQImage2Words",     "ZEQDestroyWords"};
enum { kInit = 0, kTerminate = 7, kImage2Chars = 8, kDestroyChars = 9, kMultiImage2FileEx = 14 };

using InitFn = int (*)(const char **, int *);
using TerminateFn = int (*)(void);
using MultiFileExFn = int (*)(int, const char *, const char *, int, const void *, const char *);

struct OcrApi {
    void *entry[17];
};

/* Users hold the lock shared while they call in; load and unload hold it alone,
 * so the table is never freed under a call. */
std::shared_mutex g_lock;
void *g_handle = nullptr;
OcrApi *g_table = nullptr;
int g_initialised = 0;
int g_idReaders = 0;  // 1 started, -1 failed: the ID readers' own start

std::string LibraryPath() { return std::string(ZC_InstallRoot()) + "scansdk/lib/libZEQOCR.so"; }

void unload_locked() {
    if (g_table) {
        if (g_table->entry[kTerminate]) {
            if (g_idReaders == 1) reinterpret_cast<TerminateFn>(g_table->entry[kTerminate])();
            if (g_initialised) reinterpret_cast<TerminateFn>(g_table->entry[kTerminate])();
        }
        g_initialised = 0;
        g_idReaders = 0;
        free(g_table);
        g_table = nullptr;
    }
    if (g_handle) {
        dlclose(g_handle);
        g_handle = nullptr;
    }
}

void load_locked() {
    std::string path = LibraryPath();
    g_handle = dlopen(path.c_str(), RTLD_LAZY);
    g_table = static_cast<OcrApi *>(calloc(1, sizeof(OcrApi)));
    if (!g_handle || !g_table) return;
    bool all = true;
    for (int i = 0; i < 17 && all; ++i) {
        g_table->entry[i] = dlsym(g_handle, kEntryNames[i]);
        all = g_table->entry[i] != nullptr;
    }
    QSS_LOG(all ? "SO is loaded.\n" : "Error to load API function pointers\n");
    if (!g_table->entry[kInit]) return;
    std::string root = ZC_InstallRoot();
    std::string engine;
    const char *paths[32] = {};
    int results[32] = {};
    if (g_qss.camera_type) {
        engine = root + "scansdk/lib";
        paths[2] = engine.c_str();
    } else {
        engine = root + "scansdk/lib/ocr/libZEQTessOCR.so";
        paths[4] = engine.c_str();
    }
    int rc = reinterpret_cast<InitFn>(g_table->entry[kInit])(paths, results);
    if (rc == 0) g_initialised = 1;
    QSS_LOG("init ret:%d\n", rc);
}

/* ---- full-text ring ---- */
constexpr int kRing = 512;
std::mutex g_ringLock;
std::condition_variable g_ringChanged;
QSS_IP_ITEM g_ring[kRing];
int g_front = 0, g_rear = 0;
constexpr int kPushWaitMs = 60000;

void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

/* Output name: the base name cut at a ".pnm" or ".jpeg" extension. */
std::string output_name(const char *path) {
    const char *slash = strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    for (size_t dot = base.find('.'); dot != std::string::npos; dot = base.find('.', dot + 1)) {
        if (base.compare(dot, 4, ".pnm") == 0 || base.compare(dot, 5, ".jpeg") == 0) return base.substr(0, dot);
    }
    return base;
}

}  // namespace

extern "C" QSS_API void zeq_ocr_ex_load(void) {
    std::unique_lock<std::shared_mutex> lock(g_lock);
    if (g_handle) return;
    unload_locked();
    load_locked();
}

extern "C" QSS_API void zeq_ocr_ex_unload(void) {
    std::unique_lock<std::shared_mutex> lock(g_lock);
    unload_locked();
}

/* Called by QSS_DeInit after the background threads are joined. */
extern "C" void ocr_library_unload(void) { zeq_ocr_ex_unload(); }

extern "C" int zeq_ocr_ex(char *fileList, char *outPath, char *langList, unsigned format) {
    {
        std::unique_lock<std::shared_mutex> lock(g_lock);
        if (!g_handle) {
            QSS_LOG("%s did not open!\n", LibraryPath().c_str());
            unload_locked();
            load_locked();
        }
    }
    std::shared_lock<std::shared_mutex> lock(g_lock);
    if (!g_initialised || !g_table || !g_table->entry[kMultiImage2FileEx]) {
        QSS_LOG("SDK Not init\n");
        return -1;
    }
    QSS_LOG("[%s]() fileslist:%s, len: %ld\n", "zeq_ocr_ex", fileList ? fileList : "",
            (long)(fileList ? strlen(fileList) : 0));
    auto call = reinterpret_cast<MultiFileExFn>(g_table->entry[kMultiImage2FileEx]);
    int rc = format == 16 ? call(0, fileList, nullptr, 16, nullptr, outPath)
                          : call(16, fileList, langList, int(format), nullptr, outPath);
    QSS_LOG("MultiImage2FileEx ret: %d\n", rc);
    return rc;
}

extern "C" int fulltext_queue_push(QSS_IP_ITEM item) {
    std::unique_lock<std::mutex> lock(g_ringLock);
    /* A full ring holds the batch back; it never drops a page. */
    g_ringChanged.wait_for(lock, std::chrono::milliseconds(kPushWaitMs),
                           [] { return (g_rear + 1) % kRing != g_front; });
    if ((g_rear + 1) % kRing == g_front) return 0;
    g_rear = (g_rear + 1) % kRing;
    g_ring[g_rear] = item;
    g_ringChanged.notify_all();
    return 1;
}

int fulltext_queue_peek(QSS_IP_ITEM *item) {
    std::lock_guard<std::mutex> lock(g_ringLock);
    if (g_rear == g_front) return 0;
    *item = g_ring[(g_front + 1) % kRing];
    return 1;
}

int fulltext_queue_pop(void) {
    std::lock_guard<std::mutex> lock(g_ringLock);
    if (g_rear == g_front) return 0;
    g_front = (g_front + 1) % kRing;
    g_ringChanged.notify_all();
    return 1;
}

int resetRecognizeQueue(void) {
    std::lock_guard<std::mutex> lock(g_ringLock);
    g_front = g_rear = 0;
    g_ringChanged.notify_all();
    QSS_LOG("resetRecognizeQueue:Front:%d,Rear:%d\n", g_front, g_rear);
    return 1;
}

extern "C" void fulltext_queue_reset(void) { resetRecognizeQueue(); }

extern "C" void *do_Fulltext_Recognize_thread(void *) {
    for (;;) {
        QSS_IP_ITEM item;
        {
            /* Wakes at once for a new page, else polls for the stop flag. */
            std::unique_lock<std::mutex> lock(g_ringLock);
            g_ringChanged.wait_for(lock, std::chrono::milliseconds(100), [] { return g_rear != g_front; });
        }
        /* A stop ends the thread once the pages already queued are done:
         * the close that joins it loses none of them. */
        if (!fulltext_queue_peek(&item)) {
            if (g_qss.fulltext_stop.load()) break;
            continue;
        }
        long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0 && (long long)pages * size <= 1048576) {
            QSS_LOG("Available free mem less than %d\n", 1048576);
            if (g_qss.fulltext_stop.load()) break;
            sleep_ms(1000);
            continue;
        }
        std::string out = output_name(item.path);
        const char *slash = strrchr(item.path, '/');
        std::string list = std::string(slash ? slash + 1 : item.path).substr(0, 1029) + ",0";
        QSS_LOG("[%s]szFileList:%s, szOutFileName:%s, g_szRecognizeLangList:%s\n", "do_Fulltext_Recognize_thread",
                list.c_str(), out.c_str(), g_scan.recognize_lang);
        CB_INFO tmpl{};
        tmpl.Counter = item.index;
        merge_ocr_document(list.c_str(), out.c_str(), g_scan.recognize_lang, 0, 0, &tmpl);
        if (g_qss.debug_level.load() == 0) unlink(item.path);
        fulltext_queue_pop();
        sleep_ms(1);
    }
    QSS_LOG("(t=%d)close %s loop\n", (int)time(nullptr), "do_Fulltext_Recognize_thread");
    return nullptr;
}

/* Scanners start only the Tesseract slot; the ID readers get a start of their
 * own (slot 2 alone) the first time a page asks for its zone. */
int ocr_mrz_text(unsigned char *rows, const ZEQOCR_IMAGEINFO *info, std::string *zone) {
    {
        std::unique_lock<std::shared_mutex> lock(g_lock);
        if (!g_handle) {
            QSS_LOG("%s did not open!\n", LibraryPath().c_str());
            unload_locked();
            load_locked();
        }
        if (!g_table || !g_table->entry[kInit] || !g_table->entry[kImage2Chars] || !g_table->entry[kDestroyChars])
            return -1;
        if (g_idReaders == 0 && !g_qss.camera_type) {
            const std::string folder = std::string(ZC_InstallRoot()) + "scansdk/lib";
            const char *paths[32] = {};
            int results[32] = {};
            paths[2] = folder.c_str();
            const int rc = reinterpret_cast<InitFn>(g_table->entry[kInit])(paths, results);
            g_idReaders = rc == 0 && results[2] == 0 ? 1 : -1;
            if (rc == 0 && results[2] != 0) reinterpret_cast<TerminateFn>(g_table->entry[kTerminate])();
            QSS_LOG("ID readers init ret:%d (%d)\n", rc, results[2]);
        }
        if (g_idReaders < 0 || (g_qss.camera_type && !g_initialised)) return -1;
    }
    std::shared_lock<std::shared_mutex> lock(g_lock);
    if (!g_table) return -1;
    using CharsFn = int (*)(int, unsigned char *, const ZEQOCR_IMAGEINFO *, int, unsigned, const ZEQOCR_RECT *,
                            double *, ZEQOCR_CHARS **);
    using DestroyFn = int (*)(void **);
    ZEQOCR_CHARS *chars = nullptr;
    double angle = 0;
    const int rc = reinterpret_cast<CharsFn>(g_table->entry[kImage2Chars])(4, rows, info, ZEQOCR_KIND_MRZ, 6, nullptr,
                                                                          &angle, &chars);
    if (rc == 0 && chars) {
        for (int i = 0; i < chars->count && i < 255; ++i) *zone += chars->chars[i].candidates[0];
        reinterpret_cast<DestroyFn>(g_table->entry[kDestroyChars])(reinterpret_cast<void **>(&chars));
    }
    return rc;
}
