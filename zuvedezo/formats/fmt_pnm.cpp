/* PNM reader and writer (binary P4, P5, P6); PNM has no module, only a
 * capability query.
 *
 *   IL_PNM_GetInterface, IL_PNM_Read, IL_PNM_Write
 */
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "formats/fmt_common.h"

using namespace ilfmt;

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

/* Next header number: skips blanks and "#" comments (to the end of the line). */
bool read_number(FILE *f, uint64_t *value) {
    int c = std::fgetc(f);
    for (;;) {
        while (c != EOF && std::isspace(c)) c = std::fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = std::fgetc(f);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > 0xFFFFFFFFull) return false;
        c = std::fgetc(f);
    }
    // Exactly one blank separates the last header number from the pixel data.
    if (c != EOF && !std::isspace(c)) return false;
    *value = v;
    return true;
}

/* Pixel rows from `at` in the file straight into the image rows, many rows a
 * call, each batch handed to `done(first, count)` while it is still in the
 * cache; false when the data end early or cannot be read. */
template <class Done>
bool read_rows(int fd, off_t at, IL_IMAGE img, size_t row_bytes, Done done) {
    constexpr uint32_t kBatch = 32;
    iovec iov[kBatch];
    const uint32_t h = img->block->height;
    for (uint32_t y = 0; y < h;) {
        const uint32_t n = std::min(kBatch, h - y);
        for (uint32_t k = 0; k < n; ++k) iov[k] = {row(img, y + k), row_bytes};
        uint32_t first = 0;  // rows of the batch not yet filled whole
        while (first < n) {
            const ssize_t got = ::preadv(fd, iov + first, (int)(n - first), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            at += got;
            size_t left = (size_t)got;
            while (first < n && left >= iov[first].iov_len) left -= iov[first++].iov_len;
            if (first < n && left) {
                iov[first].iov_base = static_cast<uint8_t *>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
        }
        done(y, n);
        y += n;
    }
    return true;
}

}  // namespace

IL_API int IL_PNM_GetInterface(int major, int minor, IL_FORMAT_CAPS *caps) {
    if (!version_ok(major, minor)) return -32767;
    fill_caps(caps, {0, 3, 6}, 1, false);
    return 0;
}

IL_API int IL_PNM_Read(const char *path, IL_IMAGE *out, uint32_t flags) {
    if (!out || *out) return -32765;
    if (!path || !is_regular_file(path)) return -32767;
    File f(std::fopen(path, "rb"));
    if (!f) return -32767;
    char magic[2];
    if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P') return -32767;
    int type;
    switch (magic[1]) {
    case '4': type = IL_TYPE_BW; break;
    case '5': type = IL_TYPE_GRAY8; break;
    case '6': type = IL_TYPE_RGB24; break;
    default: return -32767;
    }
    uint64_t width = 0, height = 0, maxval = 255;
    if (!read_number(f.get(), &width) || !read_number(f.get(), &height)) return -32767;
    if (type != IL_TYPE_BW && (!read_number(f.get(), &maxval) || maxval < 1 || maxval > 255)) return -32767;
    if (!size_ok(type, (int64_t)width, (int64_t)height, IL_FLAG_PAD4)) return -32767;
    const size_t row_bytes = (size_t)((IL_BitsPerPixel(type) * width + 7) / 8);
    // Raw pixel data follow the header: a file shorter than its rows is refused before the block is made.
    struct stat st;
    const long data_at = std::ftell(f.get());
    if (data_at < 0 || ::fstat(fileno(f.get()), &st) != 0 || (uint64_t)st.st_size < (uint64_t)data_at ||
        ((uint64_t)st.st_size - (uint64_t)data_at) / row_bytes < height)
        return -32767;
    // Samples of a smaller maximum value are stretched to 0..255 (values above the maximum count as it).
    uint8_t scale[256];
    const bool scaled = maxval != 255;
    for (unsigned v = 0; scaled && v < 256; ++v)
        scale[v] = (uint8_t)((std::min<uint64_t>(v, maxval) * 255 + maxval / 2) / maxval);

    const uint32_t want = flags & (IL_FLAG_BGR | IL_FLAG_BOTTOMUP);
    // Every stored byte is written below (rows, then their padding).
    IL_IMAGE img = ilrec::create_uncleared(type, (uint32_t)width, (uint32_t)height, 100, 100, IL_FLAG_PAD4 | want);
    if (!img) return -1;
    IL_IMAGE_BLOCK *b = img->block;
    const bool bgr = (img->flags & IL_FLAG_BGR) != 0;
    const size_t pad = b->stride - row_bytes;
    const bool touch = type == IL_TYPE_BW || scaled || bgr || pad;
    auto finish = [&](uint32_t first, uint32_t count) {
        for (uint32_t y = first; touch && y < first + count; ++y) {
            uint8_t *r = row(img, y);
            if (pad) std::memset(r + row_bytes, 0, pad);
            if (type == IL_TYPE_BW) invert(r, row_bytes);
            if (scaled)
                for (size_t i = 0; i < row_bytes; ++i) r[i] = scale[r[i]];
            if (bgr) swap_rb24(r, b->width);
        }
    };
    if (!read_rows(fileno(f.get()), (off_t)data_at, img, row_bytes, finish)) {
        // Pixel data that end early are an error, not a half-blank page.
        IL_DestroyImage(img);
        return -32767;
    }
    *out = img;
    return 0;
}

namespace ilfmt {

/* Writes without consuming the image (the save dispatchers release it themselves). */
int pnm_write(const char *path, IL_IMAGE image) {
    if (!image || !image->block || !path) return -32765;
    const IL_IMAGE_BLOCK *b = image->block;
    const int type = (int)b->type;
    const char *magic = type == IL_TYPE_BW ? "P4" : type == IL_TYPE_GRAY8 ? "P5" : type == IL_TYPE_RGB24 ? "P6" : nullptr;
    // The type is checked before the file is created, so a refused image leaves no file.
    if (!magic) return -32767;
    File f(std::fopen(path, "wb"));
    if (!f) return -3;
    if (type == IL_TYPE_BW)
        std::fprintf(f.get(), "%s\n#Vel\n%u %u\n", magic, b->width, b->height);
    else
        std::fprintf(f.get(), "%s\n#Vel\n%u %u\n255\n", magic, b->width, b->height);
    const size_t row_bytes = ((size_t)IL_BitsPerPixel(type) * b->width + 7) / 8;
    std::vector<uint8_t> buf(row_bytes);
    const bool bgr = type == IL_TYPE_RGB24 && (image->flags & IL_FLAG_BGR);
    // Rows go out top row first, red first, black as 1 bits; the source stays as it is.
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint8_t *src = row(image, y);
        if (type == IL_TYPE_BW) {
            for (size_t i = 0; i < row_bytes; ++i) buf[i] = (uint8_t)~src[i];
        } else if (bgr) {
            copy_swap_rb24(buf.data(), src, b->width);
        } else {
            std::memcpy(buf.data(), src, row_bytes);
        }
        if (std::fwrite(buf.data(), 1, row_bytes, f.get()) != row_bytes) return -3;
    }
    if (std::fflush(f.get()) != 0 || std::fclose(f.release()) != 0) return -3;
    return 0;
}

}  // namespace ilfmt

IL_API int IL_PNM_Write(const char *path, IL_IMAGE image) {
    if (!image || !image->block) return -32765;
    int r = pnm_write(path, image);
    // A hand-over image is the writer's own working copy: it is gone on every path.
    if (image->flags & IL_FLAG_HANDOVER) IL_DestroyImage(image);
    return r;
}
