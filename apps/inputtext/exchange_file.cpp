// Checked reads and writes of the two /tmp exchange files.
#include "exchange_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvx::exchange {
namespace {

// Reads and writes small exchange files. Both directions go through openChecked, which examines
// the descriptor it has opened and not the path, so the file checked is the file used. A failure
// comes back as -1, with the reason stored if the caller passed a string for it. parsePid turns a
// line read this way into a process id.
constexpr size_t kMaxRead = 1 << 20;

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// Opens `path` without following a link; refuses anything but a regular file
// owned by the effective user. Returns the descriptor or -1.
int openChecked(const char* path, int flags, std::string* why) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a peer; the mode only matters when
    // O_CREAT makes the file.
    int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        setWhy(why, std::string("open ") + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setWhy(why, std::string(path) + " is not a regular file");
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        setWhy(why, std::string(path) + " belongs to another user");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int writeFile(const char* path, const std::string& data, std::string* why) {
    int fd = openChecked(path, O_WRONLY | O_CREAT, why);
    if (fd < 0) return -1;
    int rc = 0;
    // The mode given to open does not touch an existing file, so fchmod brings a 0644 file down to
    // 0600.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        setWhy(why, std::string("truncate ") + path + ": " + std::strerror(errno));
        rc = -1;
    }
    size_t done = 0;
    while (rc == 0 && done < data.size()) {
        // A write may take only part of the data; the next round continues at done.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setWhy(why, std::string("write ") + path + ": " + std::strerror(errno));
            rc = -1;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A close error counts only if nothing failed before, so the first reason is kept.
    if (::close(fd) != 0 && rc == 0) {
        setWhy(why, std::string("close ") + path + ": " + std::strerror(errno));
        rc = -1;
    }
    return rc;
}

int readFirstLine(const char* path, std::string* line, std::string* why) {
    line->clear();
    int fd = openChecked(path, O_RDONLY, why);
    if (fd < 0) return -1;
    std::string text;
    char buf[4096];
    // The limit is tested before each read, so text can pass it by at most 4095 bytes.
    while (text.size() < kMaxRead) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    *line = text;
    return 0;
}

long parsePid(const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    // strtol would accept a sign, so "+5" and "-5" are turned away here.
    if (*s < '0' || *s > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    // The upper bound lets callers cast the result to pid_t without losing digits.
    if (errno != 0 || *end != '\0' || v <= 0 || v > INT_MAX) return -1;
    return v;
}

}  // namespace qvx::exchange
