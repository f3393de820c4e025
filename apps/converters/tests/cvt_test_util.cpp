// Test helpers: see cvt_test_util.h.
#include "cvt_test_util.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <jpeglib.h>

// Gives the converter tests a way to run a program in a child process with controlled environment
// and captured output, and to create JPEG inputs with chosen size and density. RunProgram sends
// the child's output to files in a TempDir and reads them back before that folder is removed.
// MakeJpeg draws repeatable pixels and can add a resolution block built by ExifBlock. Setup
// failures in the file helpers throw, while RunProgram reports through the result code.
extern char** environ;

namespace cvt {
namespace {
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }
}  // namespace

TempDir::TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/cvt_test.XXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back('\0');
  if (!mkdtemp(b.data())) throw std::runtime_error("mkdtemp failed");
  path_ = b.data();
}

// Deletes contents before the folder itself and does not follow symbolic links out of it.
TempDir::~TempDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// The code is the exit status for a normal end, -1000 minus the signal number for a killed child
// (signal 11 gives -1011), and -2000 after a timeout. Output goes to files, so a child that prints
// a lot cannot block on a full pipe.
RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& cwd, int timeoutSec) {
  TempDir io;
  std::string outPath = io / "out", errPath = io / "err";
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Changes are laid over the parent's environment; an entry without a value removes the variable.
  for (auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> envs;
  for (auto& [k, v] : vars) envs.push_back(k + "=" + v);
  // These arrays point into envs and argv, so they are filled only once envs has stopped growing.
  std::vector<char*> cenv, cargv;
  for (auto& s : envs) cenv.push_back(const_cast<char*>(s.c_str()));
  cenv.push_back(nullptr);
  for (auto& s : argv) cargv.push_back(const_cast<char*>(s.c_str()));
  cargv.push_back(nullptr);
  // A program name that is only a name goes as it is (argv[0] tests).
  std::string file = argv.empty() ? "" : argv[0];

  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // 126 marks a failed setup and 127 a failed exec, so a test can tell them from most results of
    // the program itself.
    if (o < 0 || e < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Comes after the opens, so relative output paths still resolve from the parent's folder. A
    // relative program path is resolved from cwd, and execve does not search PATH.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(file.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  RunResult r;
  if (pid < 0) return r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // After the kill this blocking wait collects the child, so that no zombie is left and the
      // output files are complete.
      waitpid(pid, &status, 0);
      r.code = -2000;
      r.out = ReadFile(outPath);
      r.err = ReadFile(errPath);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

std::string StageBin(const std::string& name) { return std::string(QVX_STAGE_DIR) + "/bin/" + name; }
std::string StageLib() { return std::string(QVX_STAGE_DIR) + "/scansdk/lib"; }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

namespace {
// IFD0 of a big-endian TIFF block: XResolution, YResolution, ResolutionUnit (inch).
std::string ExifBlock(double dpi) {
  std::string t = "Exif";
  // The two NUL bytes are added separately, because a string literal appended as text would end at
  // the first one.
  t.push_back('\0');
  t.push_back('\0');
  auto u16 = [&](unsigned v) { t.push_back(char(v >> 8)); t.push_back(char(v & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
  t += "MM";
  u16(42);
  u32(8);
  u16(3);
  // 8 header bytes, 2 for the entry count, 36 for three entries and 4 for the next-directory
  // offset make 50. Offsets count from "MM", not from "Exif"; the X value lies at 50 and the Y
  // value at 58.
  const uint32_t dataOff = 8 + 2 + 3 * 12 + 4;
  u16(0x011A); u16(5); u32(1); u32(dataOff);
  u16(0x011B); u16(5); u32(1); u32(dataOff + 8);
  // A 16-bit value sits at the front of the four-byte value field, so two zero bytes fill the
  // rest.
  u16(0x0128); u16(3); u32(1); u16(2); u16(0);
  u32(0);
  // Stored as a fraction over 100 to keep two decimals: 200.5 becomes 20050/100.
  uint32_t num = uint32_t(dpi * 100 + 0.5);
  u32(num); u32(100);
  u32(num); u32(100);
  return t;
}
}  // namespace

void MakeJpeg(const std::string& path, const JpegSpec& s) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(s.width);
  c.image_height = JDIMENSION(s.height);
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  // Set after jpeg_set_defaults, which would otherwise overwrite these fields. Negative units
  // leave out the JFIF header altogether.
  c.write_JFIF_header = s.jfifUnits >= 0 ? TRUE : FALSE;
  if (s.jfifUnits >= 0) {
    c.density_unit = UINT8(s.jfifUnits);
    c.X_density = UINT16(s.densityX);
    c.Y_density = UINT16(s.densityY);
  }
  jpeg_start_compress(&c, TRUE);
  if (s.exifDpi > 0) {
    std::string exif = ExifBlock(s.exifDpi);
    // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), unsigned(exif.size()));
  }
  std::vector<unsigned char> row(size_t(s.width) * size_t(s.components));
  // The fixed seed makes the same spec produce the same pixels on each run; the noise adds 0 to 63
  // to a gradient.
  uint32_t rng = 12345;
  while (c.next_scanline < c.image_height) {
    unsigned y = c.next_scanline;
    for (int x = 0; x < s.width; ++x) {
      for (int k = 0; k < s.components; ++k) {
        rng = rng * 1103515245u + 12345u;
        row[size_t(x) * size_t(s.components) + size_t(k)] =
            (unsigned char)((x * (k + 1) + y * 2) / 3 + ((rng >> 16) & 63));
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace cvt
