// The web-scanning daemon beside minimal libwebsockets servers, servers and
// client in this process over loopback.
// JSON server: page delivery from the SDK's report of a saved page
// (svr_Callback) to a client holding the whole LIBKTZ_NOTIFY_IMAGE_DONE event
// with the page's Base64, for 1 and 10 A4 300-dpi colour JPEG pages, beside a
// server that reads the same files, encodes them with EVP_EncodeBlock and
// sends them in 4096-byte frames (goal: within 1.3 x).
// URL-command server: status-text latency from the status queue to the client
// (median and 99th percentile of 1,000 texts) beside a server that sends the
// same texts directly (goal: median within 2 ms); "/GetFileData" of a 20 MB
// file in 2048-byte fragments beside a server that sends it as one message
// (goal: at least 0.4 x its throughput).
// IdleCpu, IdleCpuCommand: the staged daemon with an idle client for 10 s, the
// CPU share of its JSON and of its URL-command process (goal: under 1 % of a
// core each).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libwebsockets.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon.h"
#include "daemon_test_util.h"
#include "worker.h"

namespace {

// BM_DaemonDelivery asks for page(i) with i below its argument and doesn't wrap, so this must stay
// at least as large as the largest Arg registered for it, now 10. The anchor server wraps with a
// modulus instead.
constexpr int kMaxPages = 10;

// 2480 x 3508 pixels is 210 x 297 mm at 300 dpi. The noise starts from a fixed seed, so each run
// works on the same picture and file sizes stay comparable.
void WriteA4Jpeg(const std::string &path) {
    const int w = 2480, h = 3508;
    FILE *f = fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(w * 3);
    unsigned seed = 7;
    while (c.next_scanline < (unsigned)h) {
        for (int x = 0; x < w; ++x) {
            // The top four bits of the generator give 0 to 15 of noise in the red channel, which
            // keeps the page from compressing like a flat drawing. The largest sum is 235 + 15 =
            // 250, so the byte doesn't overflow.
            seed = seed * 1103515245u + 12345u;
            // One 12-pixel column in seven is dark, and the pattern moves by one column every 40
            // rows: in row 0 the columns x = 0 to 11 are dark, in row 40 it is x = 72 to 83 (6 + 1
            // = 7).
            unsigned char ink = ((x / 12 + c.next_scanline / 40) % 7 == 0) ? 40 : 235;
            row[x * 3] = ink + (seed >> 28);
            row[x * 3 + 1] = ink;
            // A left-to-right ramp: x * 255 / w reaches 254 at the right edge and a sixteenth of
            // that is 15, so blue also stays at or below 250.
            row[x * 3 + 2] = ink + (x * 255 / w) / 16;
        }
        JSAMPROW r = row.data();
        // This call advances c.next_scanline, which ends the loop and also feeds the pattern
        // above.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

// A temporary folder tree with the page files, removed with everything in it when the object ends.
// The error_code overload keeps a failed removal from throwing out of the destructor.
struct Pages {
    std::string root, dir;
    Pages() {
        char t[] = "/tmp/qvx_bench_daemon_XXXXXX";
        root = mkdtemp(t);
        dir = root + "/bin/scandoc";
        std::filesystem::create_directories(dir);
        // Only the first page is compressed; the others are byte copies, so every page costs the
        // same to read, encode and send.
        WriteA4Jpeg(dir + "/PIC-1.jpg");
        for (int i = 2; i <= kMaxPages; ++i)
            std::filesystem::copy_file(dir + "/PIC-1.jpg", dir + "/PIC-" + std::to_string(i) + ".jpg");
    }
    ~Pages() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Turns a zero-based index into the one-based file name: page(0) is PIC-1.jpg, page(9) is
    // PIC-10.jpg.
    std::string page(int i) const { return dir + "/PIC-" + std::to_string(i + 1) + ".jpg"; }
};
// Built at the first call and shared by both delivery benchmarks, then removed at process exit.
Pages &pages() {
    static Pages p;
    return p;
}

// One server context served on a thread of its own.
struct Server {
    lws_context *ctx = nullptr;
    std::thread th;
    std::atomic<bool> stop{false};
    int port = 0;
    // Port 0 lets the system pick a free port, so runs don't collide; the port actually bound is
    // read back below for the client. All protocol callbacks of this context run on the thread
    // started here.
    Server(const lws_protocols *protocols) {
        lws_set_log_level(LLL_ERR, nullptr);
        lws_context_creation_info info;
        memset(&info, 0, sizeof info);
        info.port = 0;
        info.iface = "127.0.0.1";
        info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
        info.protocols = protocols;
        ctx = lws_create_context(&info);
        port = lws_get_vhost_listen_port(lws_get_vhost_by_name(ctx, "default"));
        th = std::thread([this] {
            while (!stop && lws_service(ctx, 0) >= 0) {
            }
        });
    }
    // The order matters: stop is set first, then the cancel wakes a service call that may be
    // waiting for events, so the loop sees the flag. The context is destroyed only after the join,
    // because the thread uses it until then.
    ~Server() {
        stop = true;
        lws_cancel_service(ctx);
        th.join();
        lws_context_destroy(ctx);
    }
};

// ---- the anchor server -----------------------------------------------------
std::atomic<int> g_anchor_due{0};
// The page being sent, as Base64, and how much of it has gone out. An empty text means that no
// page is in progress and the next one has to be loaded.
struct AnchorText {
    std::string text;
    size_t sent = 0;
};
AnchorText g_anchor_text;
int g_anchor_page = 0;
lws *g_anchor_client = nullptr;

int AnchorCallback(lws *wsi, enum lws_callback_reasons reason, void *, void *, size_t) {
    switch (reason) {
        case LWS_CALLBACK_ESTABLISHED:
            g_anchor_client = wsi;
            break;
        case LWS_CALLBACK_CLOSED:
            g_anchor_client = nullptr;
            break;
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            // A write may only be requested from the service thread. The benchmark thread
            // therefore raises g_anchor_due and calls lws_cancel_service, which arrives here.
            if (g_anchor_client && g_anchor_due > 0) lws_callback_on_writable(g_anchor_client);
            break;
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            AnchorText &t = g_anchor_text;
            if (t.text.empty()) {
                if (g_anchor_due <= 0) break;
                std::ifstream f(pages().page(g_anchor_page++ % kMaxPages), std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock
                // adds a terminating NUL, hence the + 1. For 4 bytes that is 6 / 3 * 4 + 1 = 9;
                // the call returns 8, and the resize below drops the NUL.
                t.text.resize((bytes.size() + 2) / 3 * 4 + 1);
                int n = EVP_EncodeBlock((unsigned char *)t.text.data(), (const unsigned char *)bytes.data(),
                                        (int)bytes.size());
                t.text.resize((size_t)n);
                t.sent = 0;
            }
            // libwebsockets writes the frame header into the LWS_PRE bytes in front of the
            // payload, so they must belong to the buffer.
            static unsigned char buf[LWS_PRE + 4096];
            size_t n = std::min<size_t>(4096, t.text.size() - t.sent);
            memcpy(buf + LWS_PRE, t.text.data() + t.sent, n);
            // The first frame carries the text opcode, later ones are continuations and only the
            // last has the final bit, so the client sees one message. 10,000 characters go out as
            // 4096, 4096 and 1808.
            int flags = lws_write_ws_flags(LWS_WRITE_TEXT, t.sent == 0, t.sent + n == t.text.size());
            lws_write(wsi, buf + LWS_PRE, n, (enum lws_write_protocol)flags);
            t.sent += n;
            if (t.sent == t.text.size()) {
                t.text.clear();
                --g_anchor_due;
            }
            // Each writable callback sends one frame, so another must be requested while this page
            // has a rest or further pages are due; otherwise sending would stall.
            if (!t.text.empty() || g_anchor_due > 0) lws_callback_on_writable(wsi);
            break;
        }
        default:
            break;
    }
    return 0;
}
const lws_protocols kAnchor[] = {{"webscan2", AnchorCallback, 0, 4096, 0, nullptr, 0},
                                 {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
const lws_protocols kDaemon[] = {ktz::kWebscan2Protocol, {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// Takes messages off the client until n have come, leaving its queue empty for the next iteration.
// The contents aren't examined, only the count; a timeout marks the benchmark as skipped with an
// error.
void Receive(benchmark::State &state, dtest::WsClient &c, int n) {
    int got = 0;
    c.WaitFor(
        [&] {
            while (!c.messages.empty()) {
                c.messages.pop_front();
                ++got;
            }
            return got == n;
        },
        60);
    if (got != n) state.SkipWithError("pages missing");
}

void BM_DaemonDelivery(benchmark::State &state) {
    const int n = (int)state.range(0);
    Pages &p = pages();
    setenv("QVX_DAEMON_ROOT", p.root.c_str(), 1);
    ktz::LoadConfig();
    ktz::StoreReplace("{\"savepath\":\"" + p.dir + "\",\"base64enc\":true}");
    Server server(kDaemon);
    ktz::SetServiceContext(server.ctx);
    dtest::WsClient c;
    if (!c.Connect(server.port)) return state.SkipWithError("no connection");
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            // The page file already exists, so the time covers the delivery and not the making of
            // the image.
            CB_INFO info{};
            info.Counter = i + 1;
            info.Status = 300;
            snprintf(info.szFileName, sizeof info.szFileName, "%s", p.page(i).c_str());
            ktz::svr_Callback(info);
        }
        Receive(state, c, n);
    }
    state.counters["ms_per_page"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Cleared before the Server goes out of scope, so the daemon code isn't left with a pointer to
    // a destroyed context.
    ktz::SetServiceContext(nullptr);
}

void BM_AnchorDelivery(benchmark::State &state) {
    const int n = (int)state.range(0);
    // Creates the page files before timing starts. If this benchmark is run alone, the JPEG would
    // otherwise be compressed inside the first timed send.
    pages();
    Server server(kAnchor);
    dtest::WsClient c;
    if (!c.Connect(server.port)) return state.SkipWithError("no connection");
    for (auto _ : state) {
        // The count is raised before the wake-up, so the service thread finds work when the cancel
        // event reaches it.
        g_anchor_due += n;
        lws_cancel_service(server.ctx);
        Receive(state, c, n);
    }
    state.counters["ms_per_page"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// User plus system CPU time of a process, in clock ticks, from fields 14 and 15 of its /proc stat
// line.
long Ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name in field 2 may itself hold spaces or parentheses, so the split starts after
    // the last ')'. Skipping ") " lands on field 3, which is why the loop counts from 3.
    size_t p = s.rfind(')');
    std::istringstream in(s.substr(p + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = atol(field.c_str());
        if (i == 15) stime = atol(field.c_str());
    }
    return utime + stime;
}

// ---- URL-command server ------------------------------------------------------

// The daemon's URL-command protocol served in this process, its status and
// command threads started once (they live as long as the process).
struct CommandServer {
    std::string root, dir, big;
    Server *server = nullptr;
    CommandServer() {
        char t[] = "/tmp/qvx_bench_cmd_XXXXXX";
        root = mkdtemp(t);
        dir = root + "/files";
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(dir);
        std::ofstream(root + "/bin/webktzscand.ini") << "\"allowed-folders\"=\"" << dir << "\"\n";
        big = dir + "/big.jpg";
        std::string bytes(20u << 20, '\0');
        // 2048 * 131 is a multiple of 256, so without the shift every 2048-byte block would be
        // identical. i >> 11 adds one per block: byte 0 is 0, byte 2048 is 1.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 131 + (i >> 11));
        std::ofstream(big, std::ios::binary) << bytes;
        setenv("QVX_DAEMON_ROOT", root.c_str(), 1);
        // The process id in the low 24 bits keeps the queue of this run apart from that of another
        // running process: pid 0x1234 gives 0x7d001234, passed as decimal text. It must be set
        // before the command threads start.
        setenv("QVX_STATUS_QUEUE_KEY", std::to_string(0x7d000000 | (getpid() & 0xffffff)).c_str(), 1);
        ktz::LoadConfig();
        server = new Server(kCommand);
        ktz::StartCommandThreads(server->ctx);
    }
    static const lws_protocols kCommand[];
};
const lws_protocols CommandServer::kCommand[] = {ktz::kWebktzscanProtocol, {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
CommandServer &command() {
    static CommandServer *c = new CommandServer;  // never ends: its threads outlive every benchmark
    return *c;
}

// The anchor: texts and files written straight from its service thread.
std::mutex g_direct_lock;
std::deque<std::pair<std::string, bool>> g_direct;  // text or file bytes, binary
lws *g_direct_client = nullptr;
int DirectCallback(lws *wsi, enum lws_callback_reasons reason, void *, void *, size_t) {
    switch (reason) {
        case LWS_CALLBACK_ESTABLISHED:
            g_direct_client = wsi;
            break;
        case LWS_CALLBACK_CLOSED:
            g_direct_client = nullptr;
            break;
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
            if (g_direct_client) lws_callback_on_writable(g_direct_client);
            break;
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            if (lws_send_pipe_choked(wsi)) {  // the rest of a large message is still going out
                lws_callback_on_writable(wsi);
                break;
            }
            // The message is moved out under the lock, and the lock is released before the copy
            // and the write, so queuing a text doesn't wait for a 20 MB send.
            std::pair<std::string, bool> m;
            {
                std::lock_guard<std::mutex> g(g_direct_lock);
                if (g_direct.empty()) break;
                m = std::move(g_direct.front());
                g_direct.pop_front();
            }
            std::vector<unsigned char> buf(LWS_PRE + m.first.size());
            memcpy(buf.data() + LWS_PRE, m.first.data(), m.first.size());
            lws_write(wsi, buf.data() + LWS_PRE, m.first.size(), m.second ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
            // Asks for another turn in case more is queued; the chain ends when a turn finds the
            // queue empty.
            lws_callback_on_writable(wsi);
            break;
        }
        default:
            break;
    }
    return 0;
}
const lws_protocols kDirect[] = {{"webktzscan", DirectCallback, 0, 4096, 0, nullptr, 0},
                                 {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

// The command travels in the path of the WebSocket request, so connecting is what issues it.
bool OpenCommand(dtest::WsClient &c, int port, const std::string &path) {
    dtest::WsClient::Options o;
    o.protocol = "webktzscan";
    o.path = path;
    return c.Connect(port, o);
}

// Sends 1,000 texts through `send` and times each until the client holds it.
void TextLatency(benchmark::State &state, dtest::WsClient &c, const std::function<void(const std::string &)> &send) {
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            std::string text = "status:" + std::to_string(i + 1) + ",/tmp/scan/PIC-" + std::to_string(i) + ".jpg";
            auto t0 = std::chrono::steady_clock::now();
            send(text);
            bool got = c.WaitFor([&] { return !c.messages.empty(); }, 10);
            auto t1 = std::chrono::steady_clock::now();
            // got is tested first because front() is not allowed on an empty queue. The number in
            // each text makes it unique within the 1,000, so a repeated or out-of-order one is
            // noticed.
            if (!got || c.messages.front().text != text) return state.SkipWithError("text missing");
            c.messages.pop_front();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    // With 1,000 sorted samples the median is element 500 and the 99th percentile element 990.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_StatusTextLatency(benchmark::State &state) {
    CommandServer &s = command();
    dtest::WsClient c;
    // A connection that stays open is the current client of the status thread.
    if (!OpenCommand(c, s.server->port, "/GetSerialNum?none") || !c.WaitFor([&] { return !c.messages.empty(); }, 10))
        return state.SkipWithError("no connection");
    // Drops the answer to the opening command; it would otherwise be taken for the first status
    // text and fail the comparison.
    c.messages.clear();
    TextLatency(state, c, [](const std::string &t) { sendStatusMessage(t.c_str()); });
}

void BM_StatusTextDirect(benchmark::State &state) {
    Server server(kDirect);
    dtest::WsClient c;
    if (!OpenCommand(c, server.port, "/")) return state.SkipWithError("no connection");
    TextLatency(state, c, [&](const std::string &t) {
        {
            std::lock_guard<std::mutex> g(g_direct_lock);
            g_direct.push_back({t, false});
        }
        lws_cancel_service(server.ctx);
    });
}

// bytes is the amount for one iteration; the counter multiplies it by the iterations and divides
// by the elapsed time. The 20 MiB file counts as 20.97 MB, since the divisor is 1e6.
void FileCounters(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
    state.counters["MB_per_s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GetFileData20MB(benchmark::State &state) {
    CommandServer &s = command();
    size_t size = std::filesystem::file_size(s.big);
    for (auto _ : state) {
        // A new client for each iteration, because the request is part of the connection. The
        // handshake is thus timed, here and in the direct variant alike.
        dtest::WsClient c;
        if (!OpenCommand(c, s.server->port, "/GetFileData?filename=" + s.big)) return state.SkipWithError("no connection");
        if (!c.WaitFor([&] { return !c.messages.empty(); }, 60) || c.messages.front().text.size() != size)
            return state.SkipWithError("file missing");
    }
    FileCounters(state, size);
}

void BM_FileDirect20MB(benchmark::State &state) {
    CommandServer &s = command();
    // This copy, read outside the timed loop, serves only to compare the received bytes. command()
    // is called just for the file it made.
    std::ifstream f(s.big, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Server server(kDirect);
    for (auto _ : state) {
        dtest::WsClient c;
        if (!OpenCommand(c, server.port, "/")) return state.SkipWithError("no connection");
        {
            // Read from the file each time, as the daemon does.
            std::ifstream in(s.big, std::ios::binary);
            std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::lock_guard<std::mutex> g(g_direct_lock);
            g_direct.push_back({std::move(b), true});
        }
        lws_cancel_service(server.ctx);
        if (!c.WaitFor([&] { return !c.messages.empty(); }, 60) || c.messages.front().text != bytes)
            return state.SkipWithError("file missing");
    }
    FileCounters(state, bytes.size());
}

// CPU share of one process of the staged daemon over 10 s with an idle client.
void IdleShare(benchmark::State &state, bool command_process) {
    dtest::Daemon d;
    if (!d.Start()) return state.SkipWithError("daemon did not start");
    int port = command_process ? d.cmd_port() : d.port;
    std::string out;
    // ss lists the process that listens on the port, with its id as "pid=123,"; atoi stops at the
    // comma. Looking it up by port tells the JSON process from the URL-command one. Without a
    // match pid is -1 and the benchmark is skipped.
    dtest::RunCommand("ss -ltnpH 'sport = :" + std::to_string(port) + "'", &out);
    size_t at = out.find("pid=");
    pid_t pid = at == std::string::npos ? -1 : atoi(out.c_str() + at + 4);
    dtest::WsClient c;
    bool open = command_process ? OpenCommand(c, port, "/GetSerialNum?none") : c.Connect(port);
    if (pid <= 0 || !open) return state.SkipWithError("no client");
    double share = 0;
    for (auto _ : state) {
        long t0 = Ticks(pid);
        auto w0 = std::chrono::steady_clock::now();
        c.WaitFor([] { return false; }, 10);  // the client stays idle for 10 s
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        // Ticks become seconds through the system's tick rate and are divided by the measured
        // time, not the nominal 10 s. At 100 ticks per second, 5 ticks over 10 s are 0.5 %, and
        // one tick is the smallest step, 0.1 %.
        share = 100.0 * (Ticks(pid) - t0) / sysconf(_SC_CLK_TCK) / secs;
    }
    state.counters["cpu_percent"] = share;
}

void BM_IdleCpu(benchmark::State &state) { IdleShare(state, false); }
void BM_IdleCpuCommand(benchmark::State &state) { IdleShare(state, true); }

}  // namespace

// The work happens on service threads while the benchmark thread waits, so wall-clock time is used
// here and below; CPU time of the waiting thread would say little.
BENCHMARK(BM_DaemonDelivery)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDelivery)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration already holds 1,000 samples, and TextLatency computes its own percentiles from
// them.
BENCHMARK(BM_StatusTextLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusTextDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetFileData20MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileDirect20MB)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration lasts the full 10 s of idling, so the count is fixed to keep the library from
// repeating it.
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuCommand)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
