/* Disk-backed row cache: the rows of an image handed over (0x08) are parked
 * in a private file so that its memory can hold the result instead.
 *
 *   IL_RowCacheOpen        write the rows out, keep the first window, free the image
 *   IL_RowCacheClose       drop the window, close and delete the file
 *   IL_RowCacheLoadWindow  bring the window to a row
 *   IL_RowCacheGetRow, IL_RowCacheGetByte/Word/RGB/RGB16   readers
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/convert_internal.h"

namespace {

// Creates the cache file. An empty path gets a unique private file in the
// system temporary folder; a caller's path is created 0600, never followed
// through a symbolic link.
FILE *CreateCacheFile(IL_ROW_CACHE *c) {
    int fd = -1;
    if (c->path[0] == '\0') {
        const char *dir = std::getenv("TMPDIR");
        if (!dir || !*dir) dir = "/tmp";
        int n = std::snprintf(c->path, sizeof c->path, "%s/ilrowcache-XXXXXX", dir);
        if (n <= 0 || size_t(n) >= sizeof c->path) {
            c->path[0] = '\0';
            return nullptr;
        }
        fd = mkostemp(c->path, O_CLOEXEC);
        if (fd < 0) {
            c->path[0] = '\0';
            return nullptr;
        }
    } else {
        if (!memchr(c->path, '\0', sizeof c->path)) return nullptr;
        fd = open(c->path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
    }
    FILE *f = fdopen(fd, "w+b");
    if (!f) {
        close(fd);
        unlink(c->path);
    }
    return f;
}

void Discard(IL_ROW_CACHE *c) {
    std::free(c->window);
    c->window = nullptr;
    if (c->file) std::fclose(c->file);
    c->file = nullptr;
    if (c->path[0]) unlink(c->path);
}

}  // namespace

IL_API int IL_RowCacheOpen(IL_ROW_CACHE *c, IL_IMAGE img, uint32_t window_rows, IL_PROGRESS_CALLBACK progress,
                           void *user, uint32_t divisor) {
    if (!c || !ilc::Valid(img) || !ilc::Flagged(img)) return 0;
    c->file = nullptr;
    c->window = nullptr;
    c->rowBytes = c->rowCount = c->windowCapacity = c->windowRows = c->windowTop = 0;
    const IL_IMAGE_BLOCK *b = img->block;
    const uint32_t stride = b->stride, height = b->height;
    // Row offsets are 32-bit products: the cached rows must stay below 4 GiB.
    if (uint64_t(stride) * height >= 0x100000000ull || stride == 0) {
        IL_DestroyImage(img);
        return 0;
    }
    c->file = CreateCacheFile(c);
    if (!c->file) {
        IL_DestroyImage(img);
        return 0;
    }
    uint32_t n = window_rows < height ? window_rows : height;
    while (n > 0) {
        c->window = static_cast<uint8_t *>(std::malloc(size_t(n) * stride));
        if (c->window) break;
        n /= 2;
    }
    if (n == 0) {
        Discard(c);
        IL_DestroyImage(img);
        return 0;
    }
    if (divisor == 0) divisor = 1;
    for (uint32_t r = 0; r < height; r += n) {
        uint32_t rows = height - r < n ? height - r : n;
        size_t bytes = size_t(rows) * stride;
        if (std::fwrite(b->rows + size_t(r) * stride, 1, bytes, c->file) != bytes) {
            Discard(c);
            IL_DestroyImage(img);
            return 0;
        }
        if (progress && progress(int(height), int(r / divisor), user) == 0) {
            Discard(c);
            IL_DestroyImage(img);
            return 0;
        }
    }
    if (std::fflush(c->file) != 0) {
        Discard(c);
        IL_DestroyImage(img);
        return 0;
    }
    std::memcpy(c->window, b->rows, size_t(n) * stride);
    c->rowBytes = stride;
    c->rowCount = height;
    c->windowCapacity = c->windowRows = n;
    c->windowTop = 0;
    IL_DestroyImage(img);
    return 1;
}

IL_API int IL_RowCacheClose(IL_ROW_CACHE *c) {
    if (!c) return -1;
    std::free(c->window);
    c->window = nullptr;
    if (c->file) std::fclose(c->file);
    c->file = nullptr;
    int rc = c->path[0] ? unlink(c->path) : -1;
    c->windowRows = c->windowCapacity = 0;
    return rc;
}

IL_API int IL_RowCacheLoadWindow(IL_ROW_CACHE *c, uint32_t row) {
    if (!c || !c->file || !c->window) return 0;
    if (row >= c->windowTop && row - c->windowTop < c->windowRows) return 1;
    if (row >= c->rowCount) return 0;
    c->windowTop = row;
    uint32_t left = c->rowCount - row;
    c->windowRows = c->windowCapacity < left ? c->windowCapacity : left;
    if (std::fseek(c->file, long(uint32_t(row * c->rowBytes)), SEEK_SET) != 0) {
        c->windowRows = 0;
        return 0;
    }
    size_t want = size_t(c->windowRows) * c->rowBytes;
    size_t got = std::fread(c->window, 1, want, c->file);
    if (got == 0) {
        c->windowRows = 0;
        return 0;
    }
    // A short read leaves only the complete rows usable.
    if (got < want) c->windowRows = uint32_t(got / c->rowBytes);
    return c->windowRows > 0 && row - c->windowTop < c->windowRows;
}

IL_API uint8_t *IL_RowCacheGetRow(IL_ROW_CACHE *c, uint32_t row, uint32_t offset) {
    if (!IL_RowCacheLoadWindow(c, row)) return nullptr;
    return c->window + size_t(row - c->windowTop) * c->rowBytes + offset;
}

IL_API int IL_RowCacheGetByte(IL_ROW_CACHE *c, uint32_t row, uint32_t index, uint8_t *out) {
    const uint8_t *p = IL_RowCacheGetRow(c, row, index);
    if (!p || !out) return 0;
    *out = *p;
    return 1;
}

IL_API int IL_RowCacheGetWord(IL_ROW_CACHE *c, uint32_t row, uint32_t index, uint16_t *out) {
    const uint8_t *p = IL_RowCacheGetRow(c, row, 2 * index);
    if (!p || !out) return 0;
    std::memcpy(out, p, 2);
    return 1;
}

IL_API int IL_RowCacheGetRGB(IL_ROW_CACHE *c, uint32_t row, uint32_t index, uint8_t *out) {
    const uint8_t *p = IL_RowCacheGetRow(c, row, 3 * index);
    if (!p || !out) return 0;
    std::memcpy(out, p, 3);
    return 1;
}

IL_API int IL_RowCacheGetRGB16(IL_ROW_CACHE *c, uint32_t row, uint32_t index, uint16_t *out) {
    const uint8_t *p = IL_RowCacheGetRow(c, row, 6 * index);
    if (!p || !out) return 0;
    std::memcpy(out, p, 6);
    return 1;
}
