// Page delivery of the JSON server: from the SDK's report of a saved page
// (svr_Callback) to a client holding the whole LIBKTZ_NOTIFY_IMAGE_DONE event
// with the page's Base64, for 1 and 10 A4 300-dpi colour JPEG pages, beside
// the anchor: a minimal libwebsockets server that reads the same files,
// encodes them with EVP_EncodeBlock and sends them in 4096-byte frames. Both
// servers and the client run in this process over loopback. IdleCpu runs the
// staged daemon with an idle client for 10 s and reports its JSON process's
// CPU share (goal: under 1 % of a core).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libwebsockets.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon.h"
#include "daemon_test_util.h"

namespace {

constexpr int kMaxPages = 10;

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
            seed = seed * 1103515245u + 12345u;
            unsigned char ink = ((x / 12 + c.next_scanline / 40) % 7 == 0) ? 40 : 235;
            row[x * 3] = ink + (seed >> 28);
            row[x * 3 + 1] = ink;
            row[x * 3 + 2] = ink + (x * 255 / w) / 16;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

struct Pages {
    std::string root, dir;
    Pages() {
        char t[] = "/tmp/qvx_bench_daemon_XXXXXX";
        root = mkdtemp(t);
        dir = root + "/bin/scandoc";
        std::filesystem::create_directories(dir);
        WriteA4Jpeg(dir + "/PIC-1.jpg");
        for (int i = 2; i <= kMaxPages; ++i)
            std::filesystem::copy_file(dir + "/PIC-1.jpg", dir + "/PIC-" + std::to_string(i) + ".jpg");
    }
    ~Pages() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string page(int i) const { return dir + "/PIC-" + std::to_string(i + 1) + ".jpg"; }
};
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
    ~Server() {
        stop = true;
        lws_cancel_service(ctx);
        th.join();
        lws_context_destroy(ctx);
    }
};

// ---- the anchor server -----------------------------------------------------
std::atomic<int> g_anchor_due{0};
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
            if (g_anchor_client && g_anchor_due > 0) lws_callback_on_writable(g_anchor_client);
            break;
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            AnchorText &t = g_anchor_text;
            if (t.text.empty()) {
                if (g_anchor_due <= 0) break;
                std::ifstream f(pages().page(g_anchor_page++ % kMaxPages), std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                t.text.resize((bytes.size() + 2) / 3 * 4 + 1);
                int n = EVP_EncodeBlock((unsigned char *)t.text.data(), (const unsigned char *)bytes.data(),
                                        (int)bytes.size());
                t.text.resize((size_t)n);
                t.sent = 0;
            }
            static unsigned char buf[LWS_PRE + 4096];
            size_t n = std::min<size_t>(4096, t.text.size() - t.sent);
            memcpy(buf + LWS_PRE, t.text.data() + t.sent, n);
            int flags = lws_write_ws_flags(LWS_WRITE_TEXT, t.sent == 0, t.sent + n == t.text.size());
            lws_write(wsi, buf + LWS_PRE, n, (enum lws_write_protocol)flags);
            t.sent += n;
            if (t.sent == t.text.size()) {
                t.text.clear();
                --g_anchor_due;
            }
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
    ktz::SetServiceContext(nullptr);
}

void BM_AnchorDelivery(benchmark::State &state) {
    const int n = (int)state.range(0);
    pages();
    Server server(kAnchor);
    dtest::WsClient c;
    if (!c.Connect(server.port)) return state.SkipWithError("no connection");
    for (auto _ : state) {
        g_anchor_due += n;
        lws_cancel_service(server.ctx);
        Receive(state, c, n);
    }
    state.counters["ms_per_page"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

long Ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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

void BM_IdleCpu(benchmark::State &state) {
    dtest::Daemon d;
    if (!d.Start()) return state.SkipWithError("daemon did not start");
    std::string out;
    dtest::RunCommand("ss -ltnpH 'sport = :" + std::to_string(d.port) + "'", &out);
    size_t at = out.find("pid=");
    pid_t pid = at == std::string::npos ? -1 : atoi(out.c_str() + at + 4);
    dtest::WsClient c;
    if (pid <= 0 || !c.Connect(d.port)) return state.SkipWithError("no client");
    double share = 0;
    for (auto _ : state) {
        long t0 = Ticks(pid);
        auto w0 = std::chrono::steady_clock::now();
        c.WaitFor([] { return false; }, 10);  // the client stays idle for 10 s
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        share = 100.0 * (Ticks(pid) - t0) / sysconf(_SC_CLK_TCK) / secs;
    }
    state.counters["cpu_percent"] = share;
}

}  // namespace

BENCHMARK(BM_DaemonDelivery)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDelivery)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
