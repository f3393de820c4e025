// pdfpack <compress> <output.pdf> <image> ... [quality]
// Loads libPdfpack by name and makes one ConverToPDF call with the image
// arguments (those naming a .jpeg or .jpg file), each page its own argument.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libPdfpack.h"

namespace {

bool IsImage(const char* arg) { return std::strstr(arg, ".jpeg") || std::strstr(arg, ".jpg"); }

// The bare name resolves through LD_LIBRARY_PATH and the program's run path.
// The run path is tried again explicitly because a dlopen wrapper (sanitizer
// runtimes) can hide which object is asking.
void* LoadLibrary(std::string& error) {
  if (void* lib = dlopen("libPdfpack.so", RTLD_NOW)) return lib;
  error = dlerror();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  return dlopen((dir + "../scansdk/lib/libPdfpack.so").c_str(), RTLD_NOW);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  void* lib = LoadLibrary(error);
  if (!lib) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "DLL opened\n");
  dlerror();
  auto convert = reinterpret_cast<decltype(&ConverToPDF)>(dlsym(lib, "ConverToPDF"));
  if (!convert) {
    const char* e = dlerror();
    std::fprintf(stderr, "%s\n", e ? e : "ConverToPDF not found");
    return 2;
  }
  std::fprintf(stderr, "API ConverToPDF loaded\n");
  if (argc <= 2) {
    std::fprintf(stderr, "usage: %s IMGFILE ... OUTPDFFILE\n", argc > 0 && argv[0] ? argv[0] : "test");
    return 11;
  }

  std::vector<tagPDFLib_OBJECT> list(size_t(argc - 3));  // value-initialised: all zero
  int count = 0;
  bool allImages = true;
  for (int i = 3; i < argc; ++i) {
    if (!IsImage(argv[i])) {
      allImages = false;
      continue;
    }
    size_t len = std::strlen(argv[i]);
    if (len >= sizeof list[0].path) {
      std::fprintf(stderr, "path too long: %.64s...\n", argv[i]);
      std::fprintf(stderr, "pfnConverToPDF return %d (%s)\n", 0, "failed");
      return 3;
    }
    tagPDFLib_OBJECT& e = list[size_t(count++)];
    e.type = 2;
    std::memcpy(e.path, argv[i], len + 1);
    std::memcpy(e.path2, argv[i], len + 1);
    std::fprintf(stderr, "%s\n", argv[i]);
  }
  int quality = allImages ? 85 : std::atoi(argv[argc - 1]);
  char compress = static_cast<char>(static_cast<signed char>(std::atoi(argv[1])));

  signed char r = convert(count, list.data(), argv[2], quality, nullptr, nullptr, 0, compress);
  std::fprintf(stderr, "pfnConverToPDF return %d (%s)\n", int(r), r ? "success" : "failed");
  return r ? 0 : 3;
}
