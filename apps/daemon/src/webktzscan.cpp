// The URL-command protocol "webktzscan": one command per connection, run in
// arrival order on the command thread; every text and fragment goes through
// the connection's ring and is written by the service thread when writeable.
// The status thread forwards status-queue texts to the connection of the
// running command, else to the current client.
//   callback_webktzscan                  protocol callback
//   WS_send_text, send_image_by_path     ring producers
//   CommandThread, process_cmd           command table
//   StatusQueue_worker                   status thread
#include <libwebsockets.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "daemon.h"
#include "worker.h"

namespace ktz {

std::atomic<int> g_devcheck{0};

// One WebSocket frame waiting to be written. A text is a single element with first and final both
// set; a file is a run of elements where only the first starts the message and only the last ends
// it.
struct OutFragment {
    std::vector<unsigned char> payload;  // LWS_PRE head room, then the data
    bool binary, first, final;
};

// Counted in fragments, not bytes: at 2048 bytes each, the largest file that fits an empty ring is
// 512000 * 2048 = 1048576000 bytes.
constexpr size_t kRingSlots = 512000;
constexpr size_t kChunk = 2048;

// Shared by the command, status and service threads. m guards ring, closed and close_after; wsi is
// left to the service thread, because other threads may not call the library on a connection.
struct CmdConn {
    std::mutex m;
    std::deque<OutFragment> ring;
    lws *wsi = nullptr;  // service thread only
    bool closed = false;
    bool close_after = false;
    std::atomic<bool> error_told{false};  // an "error:" text of the status queue reached it
};

namespace {

// The library hands out this memory zeroed and runs no constructor or destructor on it, so it
// holds a plain pointer to a heap-allocated shared_ptr, made at ESTABLISHED and deleted at CLOSED.
struct Pss {
    std::shared_ptr<CmdConn> *conn;
};

std::mutex g_lock;                       // current client, running command, live set
std::shared_ptr<CmdConn> g_current;      // connection opened last
std::shared_ptr<CmdConn> g_running;      // connection of the running command
std::set<std::shared_ptr<CmdConn>> g_live;  // service thread only
lws_context *g_cmd_ctx = nullptr;

// Holds its own reference, so the CmdConn stays valid while the command waits or runs even if the
// client has gone.
struct Job {
    std::shared_ptr<CmdConn> conn;
    std::string path, args;
    bool args_ok;
};
std::mutex g_jobs_lock;
std::condition_variable g_jobs_cv;
std::deque<Job> g_jobs;

// lws_cancel_service is the library call meant for other threads. It raises EVENT_WAIT_CANCELLED
// on the service thread, and the callback there asks for the writeable events.
void Wake() {
    if (g_cmd_ctx) lws_cancel_service(g_cmd_ctx);
}

// Inserts elements; false (nothing queued) when the connection is closed or
// the ring has no room for all of them.
bool Push(CmdConn *c, std::vector<OutFragment> &&items) {
    {
        std::lock_guard<std::mutex> g(c->m);
        if (c->closed || c->ring.size() + items.size() > kRingSlots) return false;
        for (auto &i : items) c->ring.push_back(std::move(i));
    }
    Wake();
    return true;
}

OutFragment Fragment(const void *data, size_t n, bool binary, bool first, bool final) {
    // lws_write puts the frame header into the LWS_PRE bytes in front of the data, so each payload
    // must carry that room.
    OutFragment f{std::vector<unsigned char>(LWS_PRE + n), binary, first, final};
    if (n) memcpy(f.payload.data() + LWS_PRE, data, n);
    return f;
}

// Returns a counted reference, so the connection object stays alive after the lock is released
// even if it closes meanwhile.
std::shared_ptr<CmdConn> StatusTarget() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_running ? g_running : g_current;
}

struct Command {
    const char *name;
    bool whole;  // must be the whole path
    bool args;
    CmdFn fn;
    const char *toolong;  // error text for arguments that do not fit
};
// The first match wins and most entries match as a prefix, so a longer name must stand before a
// shorter one that begins it: "/RmFiles=*" after "/RmFiles" would never be reached. An entry with
// args set needs a toolong text, which process_cmd sends without a null check.
const Command kCommands[] = {
    {"/SetParams", false, true, cmd_SetParams, "error: invalid path"},
    {"/GetDevicesList", false, false, cmd_GetDevicesList, nullptr},
    {"/DoCalibrate", false, true, cmd_DoCalibrate, "error:SANE device not found"},
    {"/EjectPaper", false, true, cmd_EjectPaper, "error:SANE device not found"},
    {"/GetFileList", false, true, cmd_GetFileList, "error: invalid path"},
    {"/RmFiles=*", false, false, cmd_RmAll, nullptr},
    {"/RmFiles", false, true, cmd_RmFiles, "error: file not found"},
    {"/MergePdf", false, true, cmd_MergePdf, "error:failed"},
    {"/MergeOfd", false, true, cmd_MergeOfd, "error:failed"},
    {"/GetFileData", false, true, cmd_GetFileData, "error:invalid path"},
    {"/GetSerialNum", false, true, cmd_GetSerialNum, "None"},
    {"/OpenScanner", true, false, cmd_OpenScanner, nullptr},
    {"/SetProperty", false, true, cmd_SetPropertyCmd, "error:QSS_SetProperty failed"},
    {"/SecureScan", false, false, cmd_SecureScan, nullptr},
    {"/CloseScanner", false, false, cmd_CloseScanner, nullptr},
    {"/GetBarcodeMRZ", false, true, cmd_GetBarcodeMRZ, "error:neither Barcode_Info nor MRZ_Info exists"},
};

int process_cmd(CmdConn *c, const std::string &path, const std::string &args, bool args_ok) {
    for (const Command &k : kCommands) {
        size_t n = strlen(k.name);
        if (k.whole ? path != k.name : path.compare(0, n, k.name) != 0) continue;
        if (k.args && !args_ok) {
            printf("GetAllArgs: arguments over %d characters refused\n", 4095);
            WS_send_text(c, k.toolong);
            // A negative result closes the connection, but only after the text queued just above
            // has been written.
            return -1;
        }
        return k.fn(c, k.args ? args : std::string());
    }
    printf("invalid socket packet, %s\n", path.c_str());
    return -1;
}

// The only thread that runs commands, so they never overlap. A command whose client has already
// left still runs; its replies are then refused by Push.
void CommandThread() {
    for (;;) {
        Job j;
        {
            std::unique_lock<std::mutex> g(g_jobs_lock);
            g_jobs_cv.wait(g, [] { return !g_jobs.empty(); });
            j = std::move(g_jobs.front());
            g_jobs.pop_front();
        }
        {
            std::lock_guard<std::mutex> g(g_lock);
            // Set before the command starts, so status texts it causes reach its own client and
            // not one that connected later.
            g_running = j.conn;
        }
        printf("process_cmd: '%s'\n", j.path.c_str());
        int r = process_cmd(j.conn.get(), j.path, j.args, j.args_ok);
        {
            std::lock_guard<std::mutex> g(j.conn->m);
            // Only marks the connection. Writeable empties the ring first and then closes, so
            // replies queued by the command are not lost.
            if (r < 0) j.conn->close_after = true;
        }
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_running.reset();
        }
        // Needed even when the command queued nothing: without it an idle connection with
        // close_after set would get no writeable event and stay open.
        Wake();
    }
}

// Flush marks: a record of the daemon's own kind; once the status thread
// reaches one, every text queued before it has been passed on.
constexpr int kFlushMark = 0x464c;
std::mutex g_flush_lock;
std::condition_variable g_flush_cv;
long g_flush_sent = 0, g_flushed = 0;
std::atomic<bool> g_status_alive{false};

// The maximum keeps the mark from moving back. Passing LONG_MAX releases every waiter in
// FlushStatus, whatever number it waits for.
void Flushed(long seq) {
    {
        std::lock_guard<std::mutex> g(g_flush_lock);
        g_flushed = std::max(g_flushed, seq);
    }
    g_flush_cv.notify_all();
}

// Replaces every "%d" of a pattern by the side number, as text.
std::string Side(const std::string &pattern, int side) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += std::to_string(side);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The path pattern follows the first comma, and the character at index 8 tells whether there are
// two sides. "preview:2,/tmp/p%d.jpg" sends /tmp/p1.jpg and then /tmp/p2.jpg; with '1' there, only
// the first. A refused side does not stop the other.
void Preview(CmdConn *c, const std::string &text) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return;
    std::string pattern = text.substr(comma + 1);
    bool two = text.size() > 8 && text[8] == '2';
    for (int side = 1; side <= (two ? 2 : 1); ++side) {
        std::string path = ConfinedFile(Side(pattern, side));
        if (path.empty()) {
            printf("preview path refused: %s\n", Side(pattern, side).c_str());
            continue;
        }
        send_image_by_path(c, path, true);
    }
}

// Start-up waits until stale records are gone, so none reaches a client.
std::mutex g_drain_lock;
std::condition_variable g_drain_cv;
bool g_drained = false;

void Drained() {
    {
        std::lock_guard<std::mutex> g(g_drain_lock);
        g_drained = true;
    }
    g_drain_cv.notify_all();
}

void StatusQueue_worker() {
    int qid = statusQueueOpen();
    if (qid < 0) {
        printf("fatal error,create message quque fail,webscan will be close\n");
        // Also called on failure, since StartCommandThreads waits without a time limit and would
        // otherwise never return.
        Drained();
        return;
    }
    char text[kRecordText];
    int func = 0;
    while (receiveStatusMessage(qid, 0, false, &func, text) > 0) {
    }
    printf("Web socket message queue create succes\n");
    g_status_alive = true;
    Drained();
    for (;;) {
        if (receiveStatusMessage(qid, 1, true, &func, text) < 0) {
            if (errno == EINTR) continue;
            printf("status queue receive failed: %s\n", strerror(errno));
            g_status_alive = false;
            Flushed(LONG_MAX);
            return;
        }
        // Handled before a target is looked up, so a flush completes even when no client is
        // connected.
        if (func == kFlushMark) {
            Flushed(atol(text));
            continue;
        }
        std::shared_ptr<CmdConn> c = StatusTarget();
        if (!c) {  // nobody connected: the record is lost
            printf("status record dropped: no client\n");
            continue;
        }
        std::string t = text;
        printf("data incoming:%s\n", text);
        if (func != 1) {
            printf("default case ,mq_func:%d\n", func);
            continue;
        }
        auto starts = [&t](const char *p) { return t.compare(0, strlen(p), p) == 0; };
        if (starts("check_dev_pass")) NoteDevCheck(1);
        if (starts("check_dev_fail")) NoteDevCheck(0);
        // "reset" counts as an error too, because the client is sent "error: -81" for it.
        if (starts("reset") || starts("error:")) c->error_told = true;
        if (starts("reset")) WS_send_text(c.get(), "error: -81");
        if (starts("status:")) {
            sync();
            printf("%s\n", t.c_str() + 7);
            WS_send_text(c.get(), t);
        } else if (starts("data:")) {
            printf("%s\n", t.c_str() + 5);
            WS_send_text(c.get(), t);
        } else if (starts("error:")) {
            WS_send_text(c.get(), t);
        } else if (starts("preview")) {
            Preview(c.get(), t);
        } else if (starts("info:")) {
            size_t colon = t.find(':');
            // Goes to the daemon log only; the client gets nothing. At most seven characters after
            // the colon are printed.
            fprintf(LogStream(), "Get Paper Hight:%s mm\n", t.substr(colon + 1, 7).c_str());
        }
    }
}

std::string Header(lws *wsi, enum lws_token_indexes t) {
    int n = lws_hdr_total_length(wsi, t);
    if (n <= 0) return "";
    // The copy needs room for a terminator, hence n + 1; the string is cut back to n afterwards.
    std::string out((size_t)n + 1, '\0');
    if (lws_hdr_copy(wsi, out.data(), n + 1, t) < 0) return "";
    out.resize((size_t)n);
    return out;
}

// The query as the library hands it, fragments joined with "&"; false when
// longer than 4095 characters.
bool GetAllArgs(lws *wsi, std::string &out) {
    out.clear();
    int total = lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_URI_ARGS);
    // Bounds the buffer before it is allocated. The 4095 limit is tested later on the joined text,
    // because the added "&" characters count towards it.
    if (total > 8192) return false;
    std::vector<char> buf((size_t)total + 2);
    int count = 0;
    for (int i = 0;; ++i) {
        int n = lws_hdr_copy_fragment(wsi, buf.data(), (int)buf.size(), WSI_TOKEN_HTTP_URI_ARGS, i);
        if (n <= 0) break;
        if (!out.empty()) out += '&';
        out.append(buf.data(), (size_t)n);
        ++count;
    }
    if (out.size() > 4095) return false;
    printf("GetAllArgs: count=%d, args=%s\n", count, out.c_str());
    return true;
}

// Sends at most one fragment per writeable event, as the library expects, and asks for another
// event while work remains.
int Writeable(lws *wsi, CmdConn *c) {
    OutFragment f;
    bool more, close_now;
    {
        std::lock_guard<std::mutex> g(c->m);
        if (c->ring.empty()) {
            if (!c->close_after) return 0;
            close_now = true;
        } else {
            // Taken out under the lock but written after its release, so producers are not held up
            // by the socket.
            f = std::move(c->ring.front());
            c->ring.pop_front();
            close_now = false;
        }
        // close_after counts as more work. With "finish" as the last element, this call writes it
        // and the next one finds the ring empty and closes.
        more = !c->ring.empty() || c->close_after;
    }
    if (close_now) {
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
    }
    size_t n = f.payload.size() - LWS_PRE;
    // Turns the flags into the frame type: fragments after the first become continuation frames,
    // and all but the last are marked as not final.
    int kind = lws_write_ws_flags(f.binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT, f.first, f.final);
    if (lws_write(wsi, f.payload.data() + LWS_PRE, n, (enum lws_write_protocol)kind) < (int)n) {
        lwsl_err("ERROR %d writing to ws socket\n", (int)n);
        return -1;
    }
    if (more) lws_callback_on_writable(wsi);
    return 0;
}

int callback_webktzscan(lws *wsi, enum lws_callback_reasons reason, void *user, void *, size_t) {
    Pss *pss = (Pss *)user;
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            // A nonzero result refuses the handshake, so ESTABLISHED and its allocations are not
            // reached.
            return HandshakeAllowed(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED: {
            auto conn = std::make_shared<CmdConn>();
            conn->wsi = wsi;
            pss->conn = new std::shared_ptr<CmdConn>(conn);
            g_live.insert(conn);
            {
                std::lock_guard<std::mutex> g(g_lock);
                g_current = conn;
            }
            std::string path = Header(wsi, WSI_TOKEN_GET_URI);
            // A GET path over 127 characters is treated as missing; the HTTP/2 style :path header
            // is then tried.
            if (path.size() > 127) path.clear();
            if (path.empty()) path = Header(wsi, WSI_TOKEN_HTTP_COLON_PATH);
            lwsl_notice("LWS_CALLBACK_ESTABLISHED, ret=%d, URL=%s\n", 0, path.c_str());
            printf("has value!\n");
            // No job is queued and close_after stays unset, so the connection remains open and,
            // while it is the current one, can still receive status texts.
            if (path.empty() || path[0] != '/') {
                lws_callback_on_writable(wsi);
                return 0;
            }
            Job j{conn, path, "", false};
            // The job is queued even when the arguments are too long, because process_cmd picks
            // the error text that belongs to the command.
            j.args_ok = GetAllArgs(wsi, j.args);
            if (!j.args_ok) j.args.clear();
            {
                std::lock_guard<std::mutex> g(g_jobs_lock);
                g_jobs.push_back(std::move(j));
            }
            g_jobs_cv.notify_one();
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return pss->conn ? Writeable(wsi, pss->conn->get()) : 0;
        case LWS_CALLBACK_CLOSED:
            lwsl_notice("LWS_CALLBACK_CLOSED\n");
            if (pss->conn) {
                // This local reference keeps the object, and the mutex inside it, alive until the
                // clean-up is done, though the one in pss is deleted below.
                std::shared_ptr<CmdConn> c = *pss->conn;
                {
                    std::lock_guard<std::mutex> g(c->m);
                    // From here on Push refuses new elements, so a command still running cannot
                    // fill the ring of a dead connection.
                    c->closed = true;
                    c->ring.clear();
                    c->wsi = nullptr;
                }
                {
                    std::lock_guard<std::mutex> g(g_lock);
                    // Cleared only if this is still the newest connection; an older one closing
                    // must not cut a newer client off from status texts.
                    if (g_current == c) g_current.reset();
                }
                g_live.erase(c);
                delete pss->conn;
                pss->conn = nullptr;
            }
            return 0;
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            // Walked without g_lock, which is sound because inserts and erases also happen on the
            // service thread alone.
            for (const auto &c : g_live) {
                bool due;
                {
                    std::lock_guard<std::mutex> g(c->m);
                    due = !c->ring.empty() || c->close_after;
                }
                if (due && c->wsi) lws_callback_on_writable(c->wsi);
            }
            return 0;
        case LWS_CALLBACK_HTTP:
            return -1;
        default:
            return 0;
    }
}

}  // namespace

void WS_send_text(CmdConn *c, const std::string &text) {
    if (!c) {
        printf("WS_send_text socket ERROR\n");
        return;
    }
    std::vector<OutFragment> v;
    v.push_back(Fragment(text.data(), text.size(), false, true, true));
    // The result is ignored: a text for a closed connection or a full ring is dropped.
    Push(c, std::move(v));
}

// Reads the whole file into memory and queues it with one Push. As that inserts all fragments
// under one lock, no status text can land between the frames of the binary message.
int send_image_by_path(CmdConn *c, const std::string &path, bool del) {
    printf("send_image_by_path:%s\n", path.c_str());
    int fd = OpenRegular(path.c_str());
    if (fd < 0) {
        printf("file not found:%s\n", path.c_str());
        WS_send_text(c, "error:file not found");
        return -1;
    }
    struct stat st;
    fstat(fd, &st);
    printf("%s file size: %lld\n", path.c_str(), (long long)st.st_size);
    size_t size = (size_t)st.st_size;
    if ((size + kChunk - 1) / kChunk > kRingSlots) {
        close(fd);
        WS_send_text(c, "error:file too large");
        return -1;
    }
    std::vector<OutFragment> v;
    std::vector<unsigned char> buf(kChunk);
    size_t done = 0;
    while (done < size) {
        // A file of 5000 bytes gives fragments of 2048, 2048 and 904; the first has the first flag
        // and the third the final flag. A short read only makes a smaller fragment.
        size_t want = std::min(kChunk, size - done);
        ssize_t n = read(fd, buf.data(), want);
        if (n <= 0) break;
        done += (size_t)n;
        v.push_back(Fragment(buf.data(), (size_t)n, true, v.empty(), done >= size));
    }
    close(fd);
    if (done < size) {
        WS_send_text(c, "error:file not found");
        return -1;
    }
    if (!v.empty() && !Push(c, std::move(v))) {
        WS_send_text(c, "error:file too large");
        return -1;
    }
    if (del) {
        // The ring holds its own copy by now, so the file can go before it is sent. The sibling
        // with "th" before its name goes too: /tmp/a.jpg takes /tmp/tha.jpg with it.
        RemoveOwnFile(path);
        size_t s = path.rfind('/');
        RemoveOwnFile(path.substr(0, s + 1) + "th" + path.substr(s + 1));
    }
    return 0;
}

int SendStatus(const std::string &text) {
    // Longer texts are refused whole, not cut.
    if (text.size() > 255) return -1;
    return sendStatusMessage(text.c_str());
}

bool ErrorTold(CmdConn *c) { return c && c->error_told.load(); }

bool FlushStatus(int ms) {
    if (!g_status_alive) return false;
    long seq;
    {
        std::lock_guard<std::mutex> g(g_flush_lock);
        seq = ++g_flush_sent;
    }
    if (sendStatusRecord(kFlushMark, std::to_string(seq).c_str()) < 0) return false;
    std::unique_lock<std::mutex> g(g_flush_lock);
    // Uses >= because a later caller's mark may already have been reached when this thread wakes.
    return g_flush_cv.wait_for(g, std::chrono::milliseconds(ms), [seq] { return g_flushed >= seq; });
}

void StartCommandThreads(lws_context *ctx) {
    // Set before either thread starts, so Wake finds the context from their first text on.
    g_cmd_ctx = ctx;
    std::thread(StatusQueue_worker).detach();
    {
        std::unique_lock<std::mutex> g(g_drain_lock);
        g_drain_cv.wait(g, [] { return g_drained; });
    }
    // Started only after the drain, otherwise status records of a first command could be thrown
    // away as stale.
    std::thread(CommandThread).detach();
}

const struct lws_protocols kWebktzscanProtocol = {"webktzscan", callback_webktzscan, sizeof(Pss), 30720, 0, nullptr, 0};

}  // namespace ktz
