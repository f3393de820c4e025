// Page post-processing of the scan worker: the child's dispatcher and worker
// pool (1 and 4 workers, default words) over 50 raw A4 300-dpi pages from the
// simulated scanner, gray and colour, beside plain libjpeg-turbo encoding of
// the same pages at quality 75; and the whole pagetaker on a 50-page batch.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "worker.h"

namespace {

// Raw page files are numbered 1 to 50, and the per-page counters divide by this count times the
// iterations.
constexpr int kPages = 50;
const std::string kProgram = std::string(QVX_STAGE_DIR) + "/bin/pagetaker";

// Folder that all the benchmarks share. It is empty until MakeRawPages has run, and that emptiness
// is what tells MakeRawPages there is work to do.
std::string g_root;

std::string Folder(bool colour) { return g_root + (colour ? "/colour" : "/gray"); }

// Returns the program's exit status, 127 if execv fails, or -1 if a signal ended it. The
// environment is changed after fork, so this process keeps its own settings.
int RunPagetaker(const std::vector<std::string>& args, const std::string& scenario, int workers) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QVX_SIM_SCENARIO", scenario.c_str(), 1);
    setenv("TMPDIR", g_root.c_str(), 1);
    // execv keeps the pid, so each run gets its own key: pid 1000 gives 989856744, which is
    // 0x3b000000 + 1000. BM_WorkerPool counts from 0x3c000000 instead.
    setenv("QVX_STATUS_QUEUE_KEY", std::to_string(0x3b000000 + getpid()).c_str(), 1);
    setenv("QVX_WORKER_THREADS", std::to_string(workers).c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    // The pointers borrow from kProgram and args, which stay alive until execv replaces the
    // process image.
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    // _exit skips the atexit handlers inherited over fork. A plain exit here would run the one
    // that deletes g_root while the parent still needs it.
    _exit(127);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// The stream is closed when the function returns, so the file is complete before a caller hands
// its path to pagetaker.
std::string Scenario() {
  std::string path = g_root + "/bench.scn";
  std::ofstream f(path);
  f << "[device]\nmodel = QA410\nbackend = qvxadf\nbus = 1\naddress = 5\nvendor = quorvex\n"
       "product = 0x1001\nsources = ADF Front\nrefill = yes\n";
  // Seeds run from 1 to 50 and are the same on every run.
  for (int i = 0; i < kPages; ++i) f << "page = generated size=A4 color=yes seed=" << i + 1 << "\n";
  return path;
}

// The name has to match the --batch pattern used in MakeRawPages: page 7 is "/p_0007.pnm".
std::string Raw(bool colour, int i) {
  char name[64];
  snprintf(name, sizeof name, "/p_%04d.pnm", i);
  return Folder(colour) + name;
}

// Raw pages, made once by pagetaker in one process.
// BENCH_WORKER_DIR keeps them (and the pages written) in that folder for
// the next run, to profile or compare the output files.
void MakeRawPages() {
  if (!g_root.empty()) return;
  const char* keep = getenv("BENCH_WORKER_DIR");
  if (keep && *keep) {
    g_root = keep;
    mkdir(g_root.c_str(), 0755);
  } else {
    // mkdtemp fills in the X characters in place, so it needs a writable array and not a literal.
    char tmpl[] = "/tmp/bench-worker-XXXXXX";
    g_root = mkdtemp(tmpl);
    // Registered only for the temporary folder; one named by BENCH_WORKER_DIR stays.
    atexit([] { std::filesystem::remove_all(g_root); });
  }
  std::string scn = Scenario();
  for (bool colour : {false, true}) {
    // The last page stands for the whole set: if number 50 exists, the folder is taken as filled.
    if (keep && *keep && std::filesystem::exists(Raw(colour, kPages))) continue;
    mkdir(Folder(colour).c_str(), 0755);
    RunPagetaker({"-d", "qvxadf:libusb:001:005", "--resolution=300", colour ? "--mode=Color" : "--mode=Gray",
                  "--batch=" + Folder(colour) + "/p_%04d.pnm", "manual-eject-paper=Forward"},
                 scn, 1);
  }
}

// CPU time of the whole process (every thread), in ms.
double CpuMs() {
  // User plus system time: 1 s and 250000 us add 1250 ms. RUSAGE_SELF leaves out child processes,
  // so a forked pagetaker does not show up here.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (double)ru.ru_utime.tv_sec * 1e3 + (double)ru.ru_utime.tv_usec / 1e3 + (double)ru.ru_stime.tv_sec * 1e3 +
         (double)ru.ru_stime.tv_usec / 1e3;
}

// The machine is shared: the one-minute load beside each figure.
double Load() {
  double l[3] = {0, 0, 0};
  return getloadavg(l, 3) > 0 ? l[0] : 0;
}

// A high-water mark, in kilobytes on Linux. It never falls, so a benchmark that stays below an
// earlier peak reports a growth of 0.
long MaxRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Runs pagechild_main on a thread of this process, so that CpuMs and MaxRssKb see its work, and
// feeds it pages over a socket pair. The first argument picks gray or colour, the second the
// number of workers.
void BM_WorkerPool(benchmark::State& state) {
  MakeRawPages();
  bool colour = state.range(0) != 0;
  // The g_run settings must be in place before the thread starts, since it runs on this same
  // global.
  g_run.workers = (int)state.range(1);
  g_run.debug = true;  // keep the raw pages for the next round
  g_run.standalone = true;
  // as "--resolution=300" sets them: the raw files carry no resolution
  g_run.scan_resolution = g_run.exp_resolution = g_run.header_resolution = 300;
  snprintf(g_run.filepath, sizeof g_run.filepath, "%s", Folder(colour).c_str());
  // The doubled percent sign leaves a literal "p_%04d.pnm" in batch_word, as a pattern for page
  // numbers.
  snprintf(g_run.batch_word, sizeof g_run.batch_word, "%s/p_%%04d.pnm", Folder(colour).c_str());
  setenv("QVX_STATUS_QUEUE_KEY", std::to_string(0x3c000000 + getpid()).c_str(), 1);
  long rss_before = MaxRssKb();
  double ms = 0, cpu = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuMs();
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries and order, so one send is one PageMessage.
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
    std::thread child([&] { pagechild_main(sv[1]); });
    for (int i = 1; i <= kPages; ++i) {
      PageMessage m{};
      m.type = 2;
      m.page = i;
      snprintf(m.path, sizeof m.path, "%s", Raw(colour, i).c_str());
      // The socket buffer is finite: send blocks while it is full, so the reader paces this loop.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
      send(sv[0], &m, sizeof m, MSG_NOSIGNAL);
    }
    // Sent last, so it is read after all the page messages.
    PageMessage end{};
    end.type = 2;
    snprintf(end.path, sizeof end.path, "#EXIT");
    send(sv[0], &end, sizeof end, MSG_NOSIGNAL);
    // The timing covers thread start, all pages and shutdown. The sockets may be closed only after
    // the join, because the thread uses sv[1].
    child.join();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuMs() - c0;
    close(sv[0]);
    close(sv[1]);
  }
  double pages = (double)state.iterations() * kPages;
  state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsRate);
  state.counters["ms_per_page"] = ms / pages;
  state.counters["cpu_ms_per_page"] = cpu / pages;
  state.counters["load"] = Load();
  state.counters["maxrss_growth_kB"] = (double)(MaxRssKb() - rss_before);
}
// Four runs, gray and colour with 1 and 4 workers, each taking the 50 pages once.
BENCHMARK(BM_WorkerPool)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// libjpeg-turbo alone: read the same raw pages and encode them at quality 75.
void BM_LibjpegEncode(benchmark::State& state) {
  MakeRawPages();
  bool colour = state.range(0) != 0;
  // The files are loaded before the timed loop, so disk reads do not count.
  std::vector<std::string> pages;
  for (int i = 1; i <= kPages; ++i) {
    std::ifstream f(Raw(colour, i), std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  double ms = 0, cpu = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuMs();
    for (const std::string& p : pages) {
      int w = 0, h = 0, maxval = 0, n = 0;
      char kind[3] = {0};
      // %n stores the header length but is not counted in the result, hence 4 for a full match.
      if (sscanf(p.c_str(), "%2s # SANE data follows %d %d %d%n", kind, &w, &h, &maxval, &n) != 4) continue;
      // One whitespace byte separates the header from the pixels.
      const unsigned char* rows = (const unsigned char*)p.data() + n + 1;
      int comps = kind[1] == '6' ? 3 : 1;
      jpeg_compress_struct c;
      jpeg_error_mgr err;
      c.err = jpeg_std_error(&err);
      jpeg_create_compress(&c);
      // With a null buffer and size 0 the library allocates the output itself, and the caller
      // frees it.
      unsigned char* out = nullptr;
      unsigned long size = 0;
      jpeg_mem_dest(&c, &out, &size);
      c.image_width = (JDIMENSION)w;
      c.image_height = (JDIMENSION)h;
      c.input_components = comps;
      c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
      // The defaults depend on in_color_space, so that is set first; the quality follows because
      // the defaults would overwrite it.
      jpeg_set_defaults(&c);
      jpeg_set_quality(&c, 75, TRUE);
      jpeg_start_compress(&c, TRUE);
      while (c.next_scanline < c.image_height) {
        // Rows are packed without padding: a colour row 2480 pixels wide takes 7440 bytes.
        JSAMPROW row = const_cast<JSAMPROW>(rows + (size_t)c.next_scanline * (size_t)w * (size_t)comps);
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
      jpeg_destroy_compress(&c);
      free(out);
    }
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuMs() - c0;
  }
  double pages_done = (double)state.iterations() * kPages;
  state.counters["pages/s"] = benchmark::Counter(pages_done, benchmark::Counter::kIsRate);
  state.counters["ms_per_page"] = ms / pages_done;
  state.counters["cpu_ms_per_page"] = cpu / pages_done;
  state.counters["load"] = Load();
}
BENCHMARK(BM_LibjpegEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The whole program: scan 50 colour pages and post-process them.
void BM_WholeBatch(benchmark::State& state) {
  // Called for g_root; the raw pages themselves are not read here.
  MakeRawPages();
  std::string scn = Scenario();
  std::string out = g_root + "/whole";
  mkdir(out.c_str(), 0755);
  for (auto _ : state) {
    int rc = RunPagetaker({"-d", "qvxadf:libusb:001:005", "--resolution=300", "--mode=Color",
                           "--batch=" + out + "/w_%04d.pnm", "zeqQuality=75"},
                          scn, (int)state.range(0));
    // Covers a non-zero exit, a failed execv (127) and death by signal (-1).
    if (rc != 0) state.SkipWithError("pagetaker failed");
  }
  double pages = (double)state.iterations() * kPages;
  state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsRate);
  state.counters["load"] = Load();
}
BENCHMARK(BM_WholeBatch)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
