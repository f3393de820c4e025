/* File names of the SDK: the image extension of a page name, free names for
 * new files, and putting complete files in place without replacing others.
 *
 *   find_name_extension   leftmost known extension in a path's last component
 *   name_is_free, numbered_name, create_new_file
 *   make_temp_beside_file, publish_file */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "qss_internal.h"

namespace {
/* Numbered names tried before a creation gives up. */
constexpr int kMaxNumberedNames = 9999;
}  // namespace

long find_name_extension(const char *path, const char *const exts[], int count, int *which) {
    if (which) *which = -1;
    if (!path) return -1;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *best = nullptr;
    for (int i = 0; i < count; ++i) {
        const char *hit = strstr(name, exts[i]);
        if (hit && (!best || hit < best)) {
            best = hit;
            if (which) *which = i;
        }
    }
    return best ? (long)(best - path) : -1;
}

bool name_is_free(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string numbered_name(const std::string &stem, int k, const std::string &ext) {
    if (k < 2) return stem + ext;
    return stem + "(" + std::to_string(k) + ")" + ext;
}

int create_new_file(const std::string &stem, const std::string &ext, std::string &path, const char *also_free) {
    for (int k = 1; k <= kMaxNumberedNames; ++k) {
        if (also_free && !name_is_free(numbered_name(stem, k, also_free))) continue;
        std::string p = numbered_name(stem, k, ext);
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            path = p;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    path = stem + ext;
    return -1;
}

std::string make_temp_beside_file(const std::string &target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%d.%u.part", (int)getpid(), counter++);
        std::string name = target + suffix;
        /* 0666: the finished file gets what the umask gives any new file. */
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    return "";
}

int move_file_no_replace(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    /* File systems without the no-replace rename: a hard link also fails on
     * an existing name. */
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    unlink(from.c_str());
    return 0;
}

int publish_file(const std::string &temp, const std::string &target, bool may_replace) {
    if (may_replace) {
        if (rename(temp.c_str(), target.c_str()) == 0) return 0;
        unlink(temp.c_str());
        return -1;
    }
    int rc = move_file_no_replace(temp, target);
    if (rc != 0) unlink(temp.c_str());
    return rc;
}
