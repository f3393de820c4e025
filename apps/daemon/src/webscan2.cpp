// The "webscan2" protocol: one registered client, whole requests read by a
// JSON parser, dispatch to the JSON API, one outgoing queue, and the writer
// that sends every text in frames of at most 4096 bytes.
//   callback_webscan2                 protocol callback
//   http_recvFun, parse step          one request
//   QueueText, QueuePage, writer      outgoing queue and frames
//   MapErrorCode, WebApiReply/Event   texts
#include <libwebsockets.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "daemon.h"

namespace ktz {

// While this is nonzero, page entries at the head of the queue are held back and the keep-alive
// timer is kept running. After it drops to zero, held pages move only when the service thread next
// looks at the queue, for example after WakeService.
std::atomic<int> g_scanning{0};

namespace {

struct OutMessage {
    std::string kind;  // "msg" or "cb"
    std::string name;  // "cb": page file name
    int base64 = 0;    // "cb": base64enc flag when queued
    std::string text;  // "msg": the ready text
};

// One text being written, cut into frames.
struct Writer {
    std::string text;
    size_t sent = 0;
    // Stays true between frames, so ClientWriteable goes on with this text and does not start
    // another in the middle of a message.
    bool busy = false;
    std::string delete_after;  // page file removed once its event is out
};

// libwebsockets hands this out as raw memory and runs no constructor or destructor, so it holds
// plain pointers: set to null at ESTABLISHED, deleted at CLOSED.
struct Pss {
    Writer *own;          // a refused connection's single reply
    std::string *gather;  // fragments of the request being received
};

// Guards g_queue alone. The writer, g_client and the due flags have no lock because they are used
// only from the protocol callback.
std::mutex g_qlock;
std::deque<OutMessage> g_queue;
// Copy of "g_client is set" that Enqueue can read from another thread, where g_client itself must
// not be touched.
std::atomic<bool> g_client_present{false};
lws *g_client = nullptr;  // service thread only
Writer g_writer;
bool g_deinit_due = false;

// Runs from a close, a wake and the start of each request. While a scan is running the flag stays
// set, and the next of these tries again; clearing it first gives one release per departed client.
void DeinitWhenIdle() {
    if (!g_deinit_due || ScanRunning()) return;
    g_deinit_due = false;
    std::string none;
    LibKTZ_Deinit(Json::object(), none);
}
bool g_keepalive_due = false;
bool g_timer_armed = false;
lws_context *g_ctx = nullptr;
constexpr lws_usec_t kKeepAliveUs = 10 * LWS_US_PER_SEC;

const char kKeepAlive[] = "{\"type\":\"callback\",\"func\":\"LIBKTZ_NOTIFY_IMAGE_PROCESSING\",\"data\":\"\"}";

std::atomic<int> g_session{0};  // counts registered clients

// A negative session means whoever is connected; otherwise the text is dropped unless that client
// is still the registered one. Asking for a writeable callback is left to the service thread,
// which WakeService brings to LWS_CALLBACK_EVENT_WAIT_CANCELLED.
void Enqueue(OutMessage m, int session) {
    // Texts of a client that has gone are not given to the next one.
    if (!g_client_present.load() || (session >= 0 && session != g_session.load())) return;
    {
        std::lock_guard<std::mutex> g(g_qlock);
        g_queue.push_back(std::move(m));
    }
    printf(">>enqueue\n");
    WakeService();
}

void DropQueue() {
    std::lock_guard<std::mutex> g(g_qlock);
    g_queue.clear();
}

// Takes the next text the writer may start; false when there is none.
bool NextText(Writer &w) {
    // The keep-alive passes the queue, since it is due just when a page at the head may be holding
    // everything behind it.
    if (g_keepalive_due) {
        g_keepalive_due = false;
        printf("t:%ld\tn:%ld\n", (long)time(nullptr), (long)time(nullptr));
        w.text = kKeepAlive;
        return true;
    }
    OutMessage m;
    {
        std::lock_guard<std::mutex> g(g_qlock);
        if (g_queue.empty()) return false;
        // Pages wait until the batch has ended; replies ahead of them go out.
        if (g_scanning && g_queue.front().kind == "cb") return false;
        // Moved out under the lock so that the page event below is built without holding up
        // threads that queue.
        m = std::move(g_queue.front());
        g_queue.pop_front();
    }
    printf(">>dequeue\n");
    if (m.kind == "msg") {
        w.text = std::move(m.text);
        return true;
    }
    if (m.kind == "cb") {
        w.text = PageEventText(m.name, m.base64, &w.delete_after);
        return true;
    }
    return false;
}

// Has to agree with NextText. If it said false where NextText would find a text, no writeable
// callback would be asked for and the text would wait for the next wake.
bool QueueHasWork() {
    if (g_keepalive_due) return true;
    std::lock_guard<std::mutex> g(g_qlock);
    return !g_queue.empty() && !(g_scanning && g_queue.front().kind == "cb");
}

// Writes one frame; returns 1 when the text is complete, 0 when more follows, -1 on error.
int WriteFrame(lws *wsi, Writer &w) {
    // libwebsockets writes the frame header into the LWS_PRE bytes in front of the payload. One
    // static buffer is enough because frames are written one at a time on the service thread.
    static unsigned char buf[LWS_PRE + kFrame];
    size_t n = w.text.size() - w.sent;
    if (n > kFrame) n = kFrame;
    memcpy(buf + LWS_PRE, w.text.data() + w.sent, n);
    // A text of 10000 bytes goes out as 4096, 4096 and 1808 bytes: the first frame carries the
    // text opcode, the next two are continuations, and only the last is marked final.
    int flags = lws_write_ws_flags(LWS_WRITE_TEXT, w.sent == 0, w.sent + n == w.text.size());
    if (lws_write(wsi, buf + LWS_PRE, n, (enum lws_write_protocol)flags) < (int)n) return -1;
    w.sent += n;
    return w.sent == w.text.size() ? 1 : 0;
}

void FinishText(Writer &w) {
    printf("Http write complete, total size=%zu\n", w.text.size());
    // The page file goes only after its last frame was written. A client that leaves halfway never
    // gets here, so its page file is kept.
    if (!w.delete_after.empty()) {
        unlink(w.delete_after.c_str());
        w.delete_after.clear();
    }
    w.text.clear();
    w.sent = 0;
    w.busy = false;
}

// Writer of the registered client.
int ClientWriteable(lws *wsi) {
    // One frame per writeable callback, as libwebsockets expects; the rest of a long text is sent
    // by asking for another callback each time.
    if (!g_writer.busy) {
        if (!NextText(g_writer)) return 0;
        g_writer.busy = true;
    }
    int r = WriteFrame(wsi, g_writer);
    if (r < 0) return -1;
    if (r == 1) {
        FinishText(g_writer);
        printf("[LWS_CALLBACK_SERVER_WRITEABLE]callback_end:%d\n", 1);
        if (QueueHasWork()) lws_callback_on_writable(wsi);
    } else {
        lws_callback_on_writable(wsi);
    }
    return 0;
}

// The timer fires once per setting. Without g_timer_armed every wake during a scan would start the
// ten seconds again, and frequent wakes could put the keep-alive off without end.
void ArmKeepAlive() {
    if (g_client && g_scanning && !g_timer_armed) {
        lws_set_timer_usecs(g_client, kKeepAliveUs);
        g_timer_armed = true;
    }
}

// Host must name this machine; Origin, when sent, must be allowed.
std::string HostPart(const std::string &hostport) {
    // Brackets are handled before the colon search, which would cut an IPv6 address short:
    // "[::1]:3026" gives "[::1]", and "localhost:3026" gives "localhost".
    if (!hostport.empty() && hostport[0] == '[') {
        size_t e = hostport.find(']');
        return e == std::string::npos ? hostport : hostport.substr(0, e + 1);
    }
    return hostport.substr(0, hostport.find(':'));
}

bool SameText(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool HeaderText(lws *wsi, enum lws_token_indexes t, std::string &out) {
    int n = lws_hdr_total_length(wsi, t);
    if (n <= 0) return false;
    // The extra byte is for the terminating zero that lws_hdr_copy writes; the resize below takes
    // it off again.
    out.assign((size_t)n + 1, '\0');
    if (lws_hdr_copy(wsi, out.data(), n + 1, t) < 0) return false;
    out.resize((size_t)n);
    return true;
}

}  // namespace

bool OriginAllowed(const std::string &origin) {
    size_t s = origin.find("://");
    std::string host = s == std::string::npos ? "" : HostPart(origin.substr(s + 3));
    for (const std::string &a : config().origins) {
        if (a.find("://") != std::string::npos ? SameText(a, origin) : (!host.empty() && SameText(a, host)))
            return true;
    }
    return false;
}

bool HandshakeAllowed(lws *wsi) {
    std::string host, origin;
    if (!HeaderText(wsi, WSI_TOKEN_HOST, host)) return false;
    std::string h = HostPart(host);
    // A web page served under another name that resolves to this machine still sends that name in
    // Host, so it is refused here.
    if (!SameText(h, "localhost") && h != "127.0.0.1" && h != "[::1]") {
        fprintf(LogStream(), "[webscan2]refused Host %s\n", host.c_str());
        return false;
    }
    // A client that sends no Origin, as programs other than browsers usually do, passes on the
    // Host check alone.
    if (HeaderText(wsi, WSI_TOKEN_ORIGIN, origin) && !OriginAllowed(origin)) {
        fprintf(LogStream(), "[webscan2]refused Origin %s\n", origin.c_str());
        return false;
    }
    return true;
}

void SetServiceContext(lws_context *ctx) { g_ctx = ctx; }
// lws_cancel_service is the call that other threads may make; the service thread then gets
// LWS_CALLBACK_EVENT_WAIT_CANCELLED. Before a context is set this does nothing.
void WakeService() {
    if (g_ctx) lws_cancel_service(g_ctx);
}

// Work that outlasts a request can take this number at its start and pass it to QueueText or
// QueuePage; Enqueue then drops the result if another client has registered since.
int CurrentSession() { return g_session.load(); }

void QueueText(std::string text, int session) {
    OutMessage m;
    m.kind = "msg";
    m.text = std::move(text);
    Enqueue(std::move(m), session);
}

void QueuePage(const std::string &name, int session) {
    OutMessage m;
    m.kind = "cb";
    m.name = name.substr(0, 255);
    // Taken now, so a later change of the flag does not alter pages already queued.
    m.base64 = Base64Flag();
    printf("new [cb] [%s]\n", m.name.c_str());
    Enqueue(std::move(m), session);
}

// Not reversible: -93 and -200 both give 16. Codes without a case, such as -92, become -99999.
int MapErrorCode(int sdk) {
    switch (sdk) {
        case 0: return 0;
        case -100: return 1;
        case -99: return 2;
        case -98: return 3;
        case -97: return 4;
        case -96: return 5;
        case -95: return 12;
        case -94: return 14;
        case -93: return 16;
        case -91: return 19;
        case -90: return 20;
        case -89: return 1004;
        case -88: return 1005;
        case -87: return 1006;
        case -86: return 1007;
        case -194: return 28;
        case -200: return 16;
        case -300: return 11;
        default: return -99999;
    }
}

std::string WebApiReply(const std::string &func, int err, const std::string &message) {
    Json msg = "";
    if (!message.empty()) {
        // A message that looks like JSON is embedded as a value, so {"a":1} arrives as an object.
        // If it does not parse, as with "[abc", it is sent as a plain string.
        if (message[0] == '[' || message[0] == '{') {
            msg = Json::parse(message, nullptr, false);
            if (msg.is_discarded()) msg = message;
        } else {
            msg = message;
        }
    }
    Json j;
    j["type"] = "return";
    j["func"] = func;
    j["data"] = Json{{"err_code", err}, {"message", msg}};
    // With the default handler dump throws on bytes that are not valid UTF-8; here they are
    // replaced instead.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// data_json is pasted in unchanged, so it must already be one complete JSON value, with quotes if
// it is a string. Only func is escaped.
std::string WebApiEvent(const std::string &func, const std::string &data_json) {
    return "{\"type\":\"callback\",\"func\":\"" + JsonEscape(func) + "\",\"data\":" + data_json + "}";
}

namespace {

// One whole request: parse, check, dispatch, queue or hold the reply.
void http_recvFun(lws *wsi, Pss *pss, const std::string &text) {
    printf("[http_recvFun]:%zu bytes\n", text.size());
    // Parsing without exceptions gives a discarded value for bad text; it is not an object, so
    // type and func stay empty and the registered client gets no reply.
    Json req = Json::parse(text, nullptr, false);
    std::string type, func;
    // Points into req, which therefore has to live until the handler has returned.
    const Json *data = nullptr;
    if (req.is_object()) {
        type = FieldText(req, "type", 15);
        func = FieldText(req, "func", 63);
        auto it = req.find("data");
        if (it != req.end()) data = &*it;
    }
    printf("\ntype:%s\nfunc:%s\n\n", type.c_str(), func.c_str());
    DeinitWhenIdle();
    // The reply has its own writer because g_writer and the queue belong to the registered client.
    // Registration happens only at ESTABLISHED, so a connection refused once gets code 18 even if
    // the other client has left meanwhile.
    if (wsi != g_client) {
        delete pss->own;
        pss->own = new Writer;
        pss->own->text = WebApiReply(func, 18, "There is already a client connected.");
        pss->own->busy = true;
        lws_callback_on_writable(wsi);
        return;
    }
    if (type.compare(0, 4, "call") != 0) {
        fprintf(stderr, "type is not 'call'\n");
        return;
    }
    std::string message;
    // Kept for an unknown function and for an entry without a handler; both are still answered.
    int err = -1;
    if (const ApiEntry *e = FindApi(func)) {
        printf("-->>%s\n", e->name);
        err = e->fn ? e->fn(DataObject(data), message) : -1;
    } else {
        printf("unknown function\n");
    }
    QueueText(WebApiReply(func, err, message));
    // The reply is queued before the scan thread is released, so what that thread queues comes
    // after it.
    if (func == "LibKTZ_AsynchronizeScan" && err == 0) ReleaseScanThread();
}

int callback_webscan2(lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len) {
    Pss *pss = (Pss *)user;
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return HandshakeAllowed(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED:
            pss->own = nullptr;
            pss->gather = nullptr;
            // Left open but unregistered, so that its first request can be answered with the
            // reason for the refusal.
            if (g_client && g_client != wsi) return 0;
            g_client = wsi;
            // Counted up before g_client_present turns true. The other way round, Enqueue could
            // see a client present under the old number and accept a text meant for the previous
            // one.
            ++g_session;
            g_client_present = true;
            SetConnectStatus(1);
            fprintf(LogStream(), "HTTP LWS_CALLBACK_ESTABLISHED: %s\n", "webscan2");
            return 0;
        case LWS_CALLBACK_CLOSED:
            delete pss->own;
            delete pss->gather;
            pss->own = nullptr;
            pss->gather = nullptr;
            if (wsi == g_client) {
                SetConnectStatus(0);
                g_client = nullptr;
                g_client_present = false;
                g_timer_armed = false;
                g_keepalive_due = false;
                // What was meant for this client goes with it; page files stay.
                DropQueue();
                g_writer = Writer();
                // A running batch is stopped; the SDK is released once it has ended.
                g_deinit_due = true;
                if (ScanRunning()) QSS_StopScan();
                DeinitWhenIdle();
                fprintf(LogStream(), "HTTP LWS_CALLBACK_CLOSED: %s\nconnect_status:%d\n", "webscan2",
                        ConnectStatus());
            }
            return 0;
        case LWS_CALLBACK_RECEIVE: {
            if (lws_frame_is_binary(wsi)) {
                // Requests are JSON texts; a binary message is never run.
                fprintf(LogStream(), "[webscan2]binary message closed\n");
                lws_close_reason(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, nullptr, 0);
                return -1;
            }
            if (!pss->gather) pss->gather = new std::string;
            // Checked before appending, so the gathered text never grows past the limit however
            // many fragments come; exactly kMaxRequest bytes are still accepted.
            if (pss->gather->size() + len > kMaxRequest) {
                fprintf(LogStream(), "[webscan2]request over %zu bytes closed\n", kMaxRequest);
                lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
                return -1;
            }
            pss->gather->append((const char *)in, len);
            // One frame may arrive in several calls, all of which report the final fragment, so
            // the request is whole only when no payload of that frame remains either.
            if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
            std::string text;
            text.swap(*pss->gather);
            if (wsi == g_client) SetConnectStatus(1);
            http_recvFun(wsi, pss, text);
            // Comes after the dispatch because the request may just have started a scan.
            if (wsi == g_client) ArmKeepAlive();
            if (wsi == g_client && QueueHasWork()) lws_callback_on_writable(wsi);
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE:
            if (wsi == g_client) return ClientWriteable(wsi);
            if (pss->own && pss->own->busy) {
                int r = WriteFrame(wsi, *pss->own);
                if (r < 0) return -1;
                if (r == 0) {
                    lws_callback_on_writable(wsi);
                    return 0;
                }
                FinishText(*pss->own);
                // The refused connection is closed after its reply, with a close frame.
                static const char kWhy[] = "one client at a time";
                lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, (unsigned char *)kWhy, sizeof kWhy - 1);
                return -1;
            }
            return 0;
        case LWS_CALLBACK_TIMER:
            if (wsi != g_client) return 0;
            // The timer has run out, so the flag is cleared before ArmKeepAlive sets it again.
            // Once scanning has ended the chain stops here.
            g_timer_armed = false;
            if (g_scanning) {
                g_keepalive_due = true;
                lws_callback_on_writable(wsi);
                ArmKeepAlive();
            }
            return 0;
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            DeinitWhenIdle();
            if (g_client) {
                ArmKeepAlive();
                if (QueueHasWork()) lws_callback_on_writable(g_client);
            }
            return 0;
        case LWS_CALLBACK_HTTP:
            fprintf(LogStream(), "HTTP LWS_CALLBACK_HTTP: %s\nconnect_status:%d\n", "webscan2", ConnectStatus());
            return -1;
        default:
            return 0;
    }
}

}  // namespace

// 30720 is the receive buffer size; a longer frame reaches LWS_CALLBACK_RECEIVE in pieces.
const struct lws_protocols kWebscan2Protocol = {"webscan2", callback_webscan2, sizeof(Pss), 30720, 0, nullptr, 0};

}  // namespace ktz
