// Shared part of the reader fuzz targets: the input goes into an anonymous
// in-memory file, which the readers open by its /proc path.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "zuvedezo.h"

class MemFile {
  public:
    MemFile(const uint8_t *data, size_t size) {
        fd_ = memfd_create("fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        for (size_t off = 0; off < size;) {
            ssize_t n = write(fd_, data + off, size - off);
            if (n <= 0) break;
            off += (size_t)n;
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() {
        if (fd_ >= 0) close(fd_);
    }
    const char *path() const { return path_.c_str(); }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string path_;
};

inline void RegisterOnce() {
    static const bool done = [] {
        IL_VERSION v = {1, 112, {0, 0, 0, 0}};
        return IL_Register(&v) == 0;
    }();
    (void)done;
}

// Reads page 1 (and page 2 for TIFF) with both storage orders, and the header information.
inline int FuzzRead(const uint8_t *data, size_t size, int format) {
    RegisterOnce();
    MemFile f(data, size);
    if (!f.ok()) return 0;
    for (uint32_t flags : {0u, (uint32_t)(IL_FLAG_BGR | IL_FLAG_BOTTOMUP | IL_FLAG_PAD4)}) {
        for (uint32_t page = 1; page <= (format == IL_FORMAT_TIFF ? 2u : 1u); ++page) {
            IL_IMAGE img = nullptr;
            int code = format;
            if (IL_ReadImage(&img, f.path(), &code, page, flags, 0, nullptr, nullptr) == 0) IL_DestroyImage(img);
        }
    }
    IL_IMAGE_INFO info;
    int code = format == IL_FORMAT_PNM ? -1 : format;
    (void)IL_GetImageFileInfo(f.path(), &code, 1, &info);
    return 0;
}

// Little-endian 32-bit values and bytes taken from the front of a fuzz input; 0 once it runs out.
struct InputReader {
    const uint8_t *p;
    size_t n;
    int32_t Int() {
        int32_t v = 0;
        if (n >= 4) {
            std::memcpy(&v, p, 4);
            p += 4, n -= 4;
        }
        return v;
    }
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    IL_RECT Rect() { return IL_RECT{Int(), Int(), Int(), Int()}; }
};
