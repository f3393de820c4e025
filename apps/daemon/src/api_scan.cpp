// JSON API: scanning and page delivery.
//   LibKTZ_AsynchronizeScan, scan thread   batch in the background, END event
//   LibKTZ_SynchronizeScan                 batch on the service thread
//   svr_Callback                           the SDK's page reports
//   PageEventText                          LIBKTZ_NOTIFY_IMAGE_DONE
#include <pthread.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemon.h"

namespace ktz {

// Runs scan batches on a background thread or on the caller's thread and sends each page file the
// SDK reports to one of three places. svr_Callback picks the place: the synchronous page list
// while g_sync is set, the result file while g_action is nonzero, and otherwise the page queue. A
// background batch claims g_async_running, waits until ReleaseScanThread lets it go, scans, and
// queues its end event. PageEventText later turns a page name into the event text for the client.
std::atomic<int> g_action{0};

namespace {

std::atomic<bool> g_async_running{false};
// Written only by the request that has claimed g_async_running, so it stays fixed until that batch
// has addressed its end event.
std::atomic<int> g_scan_session{-1};  // client that started the running batch
// Tested before g_action in svr_Callback, so a synchronous batch takes the page even when g_action
// is nonzero.
std::atomic<int> g_sync{0};
std::mutex g_list_lock;
std::vector<std::string> g_sync_pages;
std::mutex g_result_lock;
std::string g_result_file;

// Held until the reply to the scan request is queued, so it goes out first.
std::mutex g_go_lock;
std::condition_variable g_go_cv;
// Remembers a release that comes before the thread has begun to wait; the notification alone would
// be lost.
bool g_go = false;

void AsynchronizeScan_thread() {
    {
        std::unique_lock<std::mutex> l(g_go_lock);
        g_go_cv.wait(l, [] { return g_go; });
        // Uses up the release, so the next batch has to wait for its own.
        g_go = false;
    }
    printf("Enter AsynchronizeScan_thread\n");
    g_scanning = 1;
    SetScannerStatus(1);
    WakeService();
    int rc = QSS_Scan();
    printf("scan ret:%d\n", rc);
    int code = MapErrorCode(rc);
    SetScannerStatus(code != 0 ? 3 : 2);
    printf("scanner_status:%d\n", code != 0 ? 3 : 2);
    g_scanning = 0;
    Json d;
    d["notify_code"] = code;
    d["message"] = "";
    // Queued before g_async_running is cleared: once it is false, a new request may overwrite
    // g_scan_session and the event would go to the wrong client.
    QueueText(WebApiEvent("LIBKTZ_NOTIFY_END", d.dump()), g_scan_session.load());
    g_async_running = false;
    WakeService();
}

// Decides by a substring of the whole path, not by its ending. With "jpg" stored, both a.jpg and
// a.jpeg pass and a.bmp does not; a format not listed here lets the page through, as does
// autoscan.
bool Passes(const std::string &file) {
    if (BeginsTrue(StoredField("autoscan", 7))) return true;
    std::string fmt = StoredField("imagefmt", 15);
    auto has = [&](const char *s) { return file.find(s) != std::string::npos; };
    if (fmt == "jpg" || fmt == "jpeg") return has(".jpg") || has(".jpeg");
    if (fmt == "pdf" || fmt == "multi-pdf") return has(".pdf");
    if (fmt == "ofd" || fmt == "multi-ofd") return has(".ofd");
    if (fmt == "bmp") return has(".bmp");
    if (fmt == "tif" || fmt == "multi-tif") return has(".tif");
    return true;
}

}  // namespace

bool ScanRunning() { return g_async_running.load(); }

void StoreResultFile(const std::string *text) {
    std::lock_guard<std::mutex> g(g_result_lock);
    g_result_file = text ? *text : "";
}

std::string ResultFile() {
    std::lock_guard<std::mutex> g(g_result_lock);
    return g_result_file;
}

int LibKTZ_AsynchronizeScan(const Json &, std::string &) {
    bool expected = false;
    // Test and claim are one atomic step, so two requests arriving together cannot both start a
    // batch.
    if (!g_async_running.compare_exchange_strong(expected, true)) {
        fprintf(LogStream(), "[LibKTZ_AsynchronizeScan]a scan is already running\n");
        return MapErrorCode(QVXSS_ERRCODE_PAPER_STATUS_SCANNING);
    }
    g_scan_session = CurrentSession();
    try {
        std::thread(AsynchronizeScan_thread).detach();
    } catch (const std::system_error &e) {
        // Without a thread nobody else would clear the claim, and later requests would be refused
        // as already running.
        g_async_running = false;
        perror("pthread");
        return e.code().value();
    }
    return 0;
}

// Called after the scan request's reply has been queued.
void ReleaseScanThread() {
    // Changing the flag under the lock keeps it from slipping in between the thread's test of g_go
    // and its sleep.
    std::lock_guard<std::mutex> l(g_go_lock);
    g_go = true;
    g_go_cv.notify_all();
}

// Collects pages through svr_Callback while QSS_Scan runs and returns them in one reply. A failing
// scan still delivers the pages gathered so far, together with its mapped error code.
int LibKTZ_SynchronizeScan(const Json &data, std::string &message) {
    g_sync = 1;
    {
        std::lock_guard<std::mutex> g(g_list_lock);
        g_sync_pages.clear();
    }
    std::string none;
    int rc = LibKTZ_SetProperty(data, none);
    if (rc != 0) {
        printf("[LibKTZ_SynchronizeScan]->LibKTZ_SetProperty error code: %d\n", rc);
        g_sync = 0;
        return -99999;
    }
    rc = QSS_Scan();
    std::vector<std::string> pages;
    {
        std::lock_guard<std::mutex> g(g_list_lock);
        pages.swap(g_sync_pages);
    }
    Json m;
    m["szScanImageList"] = Json::array();
    m["szOCRResultList"] = Json::array();
    for (std::string &p : pages) {
        m["szScanImageList"].push_back(std::move(p));
        // Keeps both lists the same length, one empty text per page.
        m["szOCRResultList"].push_back("");
    }
    m["szExceptionRet"] = "";
    m["szEventRet"] = nullptr;
    message = m.dump();
    KTZ_LOG("\n\n[LibKTZ_SynchronizeScan]len:%zu\n\n", message.size());
    g_sync = 0;
    return MapErrorCode(rc);
}

void svr_Callback(CB_INFO info) {
    info.szFileName[sizeof info.szFileName - 1] = '\0';
    std::string file = info.szFileName;
    printf("[svr_Callback]Counter: %d, Status: %d, EffectivePages: %d, File:%s\n", info.Counter, info.Status,
           info.EffectivePages, file.c_str());
    if (file.find(".txt") != std::string::npos) return;
    if (!Passes(file)) return;
    printf("[callback]isSynchronizeScan:%d\n", g_sync.load());
    if (file.empty()) return;
    if (g_sync) {
        int b64 = Base64Flag();
        printf("[callback]ifNeendBase64enc: %d\n", b64);
        if (b64 == 1) {
            char *text = nullptr;
            size_t len = 0;
            if (GetFileBase64Code(file.c_str(), &text, &len) != 0) printf("GetFileBase64Code error\n");
            std::lock_guard<std::mutex> g(g_list_lock);
            // A page that could not be read still gets an empty entry, so the list keeps its place
            // in the batch.
            g_sync_pages.push_back(text ? std::string(text, len) : "");
            free(text);
        }
        return;
    }
    if (g_action.load() != 0) {
        StoreResultFile(&file);
        printf("[callback]field:%s\n", file.c_str());
        return;
    }
    // Only the part after the last slash is queued: /x/y/a.jpg becomes a.jpg. A path without a
    // slash, or ending in one, gives no name and is dropped.
    size_t slash = file.rfind('/');
    std::string name = slash == std::string::npos ? "" : file.substr(slash + 1);
    if (name.empty()) {
        printf("[callback]No file!\n");
        return;
    }
    QueuePage(name, ScanRunning() ? g_scan_session.load() : -1);
}

std::string PageEventText(const std::string &name, int base64, std::string *delete_after) {
    std::string b64;
    std::string path = FileInSaveFolder(name);
    if (base64 == 1 && !path.empty()) {
        char *text = nullptr;
        size_t len = 0;
        if (GetFileBase64Code(path.c_str(), &text, &len) != 0) printf("GetFileBase64Code error\n");
        if (text) b64.assign(text, len);
        free(text);
    }
    // With "autoscan" the page goes once its image has been sent; without an
    // image it stays for the client to fetch.
    if (BeginsTrue(StoredField("autoscan", 7)) && !b64.empty() && delete_after) *delete_after = path;
    std::string shown = name;
    size_t j = shown.find(".jpeg");
    // Only the name told to the client changes, a.jpeg becoming a.jpg; the path above was built
    // from the real name.
    if (j != std::string::npos) shown = shown.substr(0, j) + ".jpg";
    std::string inner = "{\"name\":\"" + JsonEscape(shown) + "\",\"base64\":\"" + b64 + "\",\"recognizedata\":\"\"}";
    // The page object is escaped and sent as a string inside the outer object, so the client has
    // to parse twice.
    return WebApiEvent("LIBKTZ_NOTIFY_IMAGE_DONE",
                       "{\"notify_code\":0,\"message\":\"" + JsonEscape(inner) + "\"}");
}

}  // namespace ktz
