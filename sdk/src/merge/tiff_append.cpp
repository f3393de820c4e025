/* Multi-page TIFF assembly in linear time: the output stays open, each page
 * (a complete one-page TIFF written by the image library) is added at its end
 * with its offsets moved, and the last directory of the file is linked to it.
 * Nothing is decoded or encoded again; strips are copied as they are.
 *
 *   TiffAppender::open     the output, empty or holding pages already
 *   TiffAppender::append   one page file
 *   TiffAppender::close */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "merge/qss_merge.h"

namespace {

constexpr uint64_t kClassicLimit = 0xFFFFFFFFULL;
/* A directory chain longer than this is taken as a loop. */
constexpr int kMaxDirectories = 1 << 20;

uint32_t type_size(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

/* Tags whose values are file offsets of data, moved with the page. */
bool offset_tag(uint16_t tag) { return tag == 273 || tag == 288 || tag == 324 || tag == 513; }
/* Tags pointing at further directories: not produced by the image library. */
bool directory_tag(uint16_t tag) { return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965; }

struct Bytes {
    std::vector<uint8_t> &d;
    bool le;
    bool fits(uint64_t at, uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
    uint16_t u16(uint64_t at) const {
        return le ? (uint16_t)(d[at] | d[at + 1] << 8) : (uint16_t)(d[at] << 8 | d[at + 1]);
    }
    uint32_t u32(uint64_t at) const {
        return le ? (uint32_t)d[at] | (uint32_t)d[at + 1] << 8 | (uint32_t)d[at + 2] << 16 | (uint32_t)d[at + 3] << 24
                  : (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 | (uint32_t)d[at + 3];
    }
    void put32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + (le ? i : 3 - i)] = (uint8_t)(v >> (8 * i));
    }
};

bool header_order(const uint8_t *h, bool &le) {
    if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) le = true;
    else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42) le = false;
    else return false;
    return true;
}

/* Moves every offset of the page by `base`; `last_link` gets the position
 * (within the page) of the last directory's next pointer. */
bool relocate(Bytes b, uint32_t base, uint64_t &last_link) {
    uint32_t ifd = b.u32(4);
    for (int count = 0; ifd != 0; ++count) {
        if (count > kMaxDirectories || (ifd & 1) || !b.fits(ifd, 2)) return false;
        uint16_t n = b.u16(ifd);
        if (!b.fits(ifd, 2 + 12ULL * n + 4)) return false;
        for (uint16_t i = 0; i < n; ++i) {
            uint64_t e = ifd + 2 + 12ULL * i;
            uint16_t tag = b.u16(e), type = b.u16(e + 2);
            uint32_t cnt = b.u32(e + 4);
            if (directory_tag(tag)) return false;
            uint64_t bytes = (uint64_t)type_size(type) * cnt;
            uint64_t values = bytes <= 4 ? e + 8 : b.u32(e + 8);
            if (!b.fits(values, bytes)) return false;
            if (offset_tag(tag)) {
                if (type != 4 && cnt != 0) return false; /* 16-bit offsets cannot move */
                for (uint32_t k = 0; k < cnt; ++k) b.put32(values + 4ULL * k, b.u32(values + 4ULL * k) + base);
            }
            if (bytes > 4) b.put32(e + 8, b.u32(e + 8) + base);
        }
        last_link = ifd + 2 + 12ULL * n;
        ifd = b.u32(last_link);
    }
    return true;
}

bool pread_all(int fd, void *buf, size_t n, uint64_t at) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, (off_t)at);
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
        at += (uint64_t)r;
    }
    return true;
}

bool pwrite_all(int fd, const void *buf, size_t n, uint64_t at) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, (off_t)at);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
        at += (uint64_t)w;
    }
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (uint64_t)st.st_size <= kClassicLimit;
    if (ok) {
        out.resize((size_t)st.st_size);
        ok = pread_all(fd, out.data(), out.size(), 0);
    }
    close(fd);
    return ok;
}

}  // namespace

TiffAppender::~TiffAppender() { close(); }

bool TiffAppender::open(const std::string &path) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0 || (uint64_t)st.st_size > kClassicLimit) return fail();
    size_ = (uint64_t)st.st_size;
    link_ = 0;
    if (size_ == 0) return true;
    /* Pages already there: find the next pointer of the last directory. */
    uint8_t h[8];
    if (size_ < 8 || !pread_all(fd_, h, 8, 0) || !header_order(h, le_)) return fail();
    std::vector<uint8_t> scratch(8);
    memcpy(scratch.data(), h, 8);
    Bytes b{scratch, le_};
    uint32_t ifd = b.u32(4);
    for (int count = 0; ifd != 0; ++count) {
        uint8_t cnt[2];
        if (count > kMaxDirectories || (uint64_t)ifd + 2 > size_ || !pread_all(fd_, cnt, 2, ifd)) return fail();
        uint16_t n = le_ ? (uint16_t)(cnt[0] | cnt[1] << 8) : (uint16_t)(cnt[0] << 8 | cnt[1]);
        link_ = ifd + 2 + 12ULL * n;
        uint8_t next[4];
        if (link_ + 4 > size_ || !pread_all(fd_, next, 4, link_)) return fail();
        memcpy(scratch.data(), next, 4);
        ifd = b.u32(0);
    }
    return link_ != 0 || fail();
}

bool TiffAppender::append(const std::string &page_path) {
    if (fd_ < 0) return false;
    std::vector<uint8_t> page;
    bool le = true;
    if (!read_file(page_path, page) || page.size() < 8 || !header_order(page.data(), le)) return false;
    if (size_ != 0 && le != le_) return false;
    uint64_t base = size_ + (size_ & 1); /* directories start on a word boundary */
    if (size_ == 0) base = 0;
    if (base + page.size() > kClassicLimit) return false;
    uint64_t last = 0;
    if (!relocate(Bytes{page, le}, (uint32_t)base, last)) return false;
    if (base > size_ && !pwrite_all(fd_, "", 1, size_)) return false;
    if (!pwrite_all(fd_, page.data(), page.size(), base)) return false;
    if (size_ != 0) {
        /* The previous last directory now leads to this page's first one. */
        std::vector<uint8_t> link(4);
        Bytes lb{link, le_};
        lb.put32(0, (uint32_t)(base + Bytes{page, le}.u32(4)));
        if (!pwrite_all(fd_, link.data(), 4, link_)) return false;
    }
    le_ = le;
    link_ = base + last;
    size_ = base + page.size();
    return true;
}

bool TiffAppender::close() {
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

bool TiffAppender::fail() {
    ::close(fd_);
    fd_ = -1;
    return false;
}
