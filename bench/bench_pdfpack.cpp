// pdfpack merging 100 A4 300-dpi JPEG pages into one PDF, measured against
// reading the same files once with cat (both from the page cache).
// Counters: ratio = merge time / read time (goal <= 2), overhead_per_page =
// (PDF size - sum of JPEG sizes) / pages in bytes (goal <= 2048).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

// POSIX leaves this declaration to the program; Spawn copies the list to build the child's
// environment.
extern char** environ;

namespace {

constexpr int kPages = 100;

// A4 at 300 dpi with text-like strokes on paper: the size of a scanned page.
void WritePage(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 2480;
  c.image_height = 3508;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that must be set before this call, while quality and
  // density must follow it or they would be overwritten.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  c.density_unit = 1;
  c.X_density = c.Y_density = 300;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(2480 * 3);
  uint32_t rng = 1;
  // libjpeg advances next_scanline with each row written, and that is what ends the loop.
  while (c.next_scanline < c.image_height) {
    unsigned y = c.next_scanline;
    for (unsigned x = 0; x < 2480; ++x) {
      rng = rng * 1103515245u + 12345u;
      // Strokes are 7 pixels wide, repeat every 35 and fill the upper 30 of every 60 rows, inside
      // side margins. In row 0, x = 210 gives 210 / 7 = 30, a multiple of 5, so it is ink; x = 217
      // gives 31 and is paper.
      bool ink = (y % 60) < 30 && ((x / 7 + y / 5) % 5 == 0) && x > 200 && x < 2280;
      // Paper varies between 235 and 250 so that it does not compress like a flat area; blue is
      // set 5 lower for a slightly yellow tint, while ink stays a neutral 30.
      unsigned char v = ink ? 30 : (unsigned char)(235 + ((rng >> 16) & 15));
      row[x * 3] = v;
      row[x * 3 + 1] = v;
      row[x * 3 + 2] = (unsigned char)(v - (ink ? 0 : 5));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

struct Pages {
  std::string dir;
  std::vector<std::string> files;
  long long bytes = 0;
  // Encodes a single page and writes its bytes out under numbered names, so all inputs are equal
  // in size. The total covers the numbered files only, not page.src.
  Pages() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/bench_pdfpack.XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why it is given the string's own
    // writable buffer.
    dir = mkdtemp(tmpl.data());
    WritePage(dir + "/page.src");
    std::ifstream in(dir + "/page.src", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    for (int i = 1; i <= kPages; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%04d.jpg", i);
      files.push_back(dir + name);
      std::ofstream(files.back(), std::ios::binary) << data;
      bytes += (long long)data.size();
    }
  }
  ~Pages() {
    // FTW_DEPTH visits the contents before their directory, which remove can delete only once it
    // is empty; FTW_PHYS keeps the walk from following symbolic links.
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// ReadOnce and Merge both call this before starting their clock, so creating the files at first
// use is not timed.
Pages& ThePages() {
  static Pages p;
  return p;
}

// Runs a program to its end and returns its exit status, or -1 if it could not be started or was
// ended by a signal. Only 0 therefore means success.
int Spawn(std::vector<std::string> args, bool libPath) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  if (libPath) envs.push_back(std::string("LD_LIBRARY_PATH=") + QVX_STAGE_DIR + "/scansdk/lib");
  // The pointers are taken only after envs is complete: a later push_back could move the strings
  // and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams go to /dev/null, so the contents of a hundred pages from cat do not land
  // in the benchmark's report.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // A bare name such as cat is looked up in PATH, while a path with a slash is used as given.
  // Errors come back as the return value.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting here makes the callers' timings cover the child's whole run, process start included.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ReadOnce() {
  std::vector<std::string> args = {"cat"};
  for (auto& f : ThePages().files) args.push_back(f);
  auto t0 = std::chrono::steady_clock::now();
  Spawn(args, false);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns the elapsed seconds and stores the PDF's size, or -1 if the program failed or left no
// file.
double Merge(long long* pdfBytes) {
  Pages& p = ThePages();
  std::string out = p.dir + "/out.pdf";
  std::vector<std::string> args = {std::string(QVX_STAGE_DIR) + "/bin/pdfpack", "0", out};
  for (auto& f : p.files) args.push_back(f);
  args.push_back("85");
  auto t0 = std::chrono::steady_clock::now();
  int rc = Spawn(args, true);
  // The clock stops before the size check and the removal, so neither counts as merge time.
  // Removing the file lets the next merge start without an existing output.
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct stat st;
  *pdfBytes = rc == 0 && stat(out.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  unlink(out.c_str());
  return s;
}

void BM_ReadPagesOnce(benchmark::State& state) {
  // With UseManualTime the reported time is the one set here, so the setup inside ReadOnce stays
  // out of it.
  for (auto _ : state) state.SetIterationTime(ReadOnce());
  state.counters["MB"] = double(ThePages().bytes) / 1e6;
}
BENCHMARK(BM_ReadPagesOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PdfpackMerge100(benchmark::State& state) {
  long long pdf = 0;
  for (auto _ : state) {
    state.SetIterationTime(Merge(&pdf));
    if (pdf < 0) state.SkipWithError("pdfpack failed");
  }
  // Uses the size from the last merge. A PDF 100000 bytes larger than its JPEGs would give 1000
  // per page.
  state.counters["overhead_per_page"] = double(pdf - ThePages().bytes) / kPages;
}
BENCHMARK(BM_PdfpackMerge100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both in one iteration, alternating, so the ratio compares like with like.
void BM_MergeOverRead(benchmark::State& state) {
  double merge = 0, read = 0;
  long long pdf = 0;
  for (auto _ : state) {
    read += ReadOnce();
    double m = Merge(&pdf);
    merge += m;
    // Only the merge is reported as iteration time; the read enters through the ratio of the two
    // sums. Merges totalling 0.3 s against reads of 0.2 s give 1.5.
    state.SetIterationTime(m);
  }
  state.counters["ratio"] = read > 0 ? merge / read : 0;
}
BENCHMARK(BM_MergeOverRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
